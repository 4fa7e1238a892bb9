#!/usr/bin/python3 -B
"""Quality bars of the multi-track mix on a short real two-microphone pair (Czech voice acting):
speaker A at -20 and speaker B at -24 LUFS at their own microphones, each heard 12-20 dB down and
10-30 ms later at the other one, in rapid turns with overlaps; track 2 starts 0.8 s later.

Each voice track is leveled on its own; only where a track carries its own voice are its phrases.
The bars are today's figures with a margin: a change that makes any of them worse fails.
"""

import os
import shutil
import subprocess

import numpy as np

import qtest
from qtest import qlib, score

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
(truth,) = qtest.build(a.work, ["clip-twomic"])
files = [os.path.join(a.work, f) for f in truth["files"]]
c = qtest.Checks("quality mix")


def mix(out, extra=()):
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([a.cli, "mix"] + files + ["-o", out, "--align"] + list(extra), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        qtest.fail("vantorell-cli mix %s failed: %s" % (" ".join(extra), p.stderr))
    return out


def phrase_means(meter, shift_seconds):
    """Mean loudness of each speaker's overlap-free phrases, measured at truth time - shift_seconds."""
    shifted = dict(truth, segments=[dict(s, start=s["start"] - shift_seconds, end=s["end"] - shift_seconds)
                                    for s in truth["segments"]])
    stats = score.speaker_stats(meter, shifted)
    return {k: float(np.mean(v)) for k, v in stats.items()}


ref = qlib.decode(files[0], channels=2)
outputs = {"default": mix(os.path.join(a.work, "default.wav")),
           "maximum": mix(os.path.join(a.work, "maximum.wav"), ["--preset", "maximum"])}
f = {style: score.figures(truth, None, out, ref)[0] for style, out in outputs.items()}
before = {}
for s in score.phrases(truth):
    before.setdefault(s["speaker"], []).append(s["loudness"])
gap_in, spread_in = score.gap_and_spread(before)

# Today: 0.2 and 0.3 LU left of 4.3 LU (each voice's own speech at one level). Voice tracks given
# only their loudness step left -2.2 LU: the pickup on each track counted as its voice.
for style in ("default", "maximum"):
    c.check("%s: |speaker gap| in the mix (LU), %.1f in" % (style, gap_in), abs(f[style]["speakerGap"]), "<=", 0.6,
            "per-track leveling of each voice's own phrases and the own-speech trim")
# Today: 0.3 LU within a speaker, against 1.0 at the microphones and 0.6 with the loudness step alone.
c.check("default: phrase spread within a speaker (LU)", f["default"]["lineSpread"], "<=", 0.5,
        "phrase leveling inside each voice track")

# Bleed: track 2 alone in practice (track 1 24 dB down, track 2 12 dB up; a low target keeps the
# limiter out), so the mix is track 2's leveled voice with speaker A's pickup on it. Against the
# same mix without leveling (strength 0), A's pickup relative to B's own phrases must not rise:
# raised pickup is what phrase leveling does to bleed it takes for the track's quiet phrases.
offset = truth["offsets"][1]
inside = phrase_means(qlib.Meter(qlib.decode(files[1], channels=2)), offset)
solo = ["--volume", "1=-24", "--volume", "2=12", "--target", "-30"]
rise = {}
for name, extra in (("maximum", ["--preset", "maximum"]), ("unleveled", ["--strength", "0"])):
    out = phrase_means(qlib.Meter(qlib.decode(mix(os.path.join(a.work, "track2-%s.wav" % name), solo + extra),
                                              channels=2)), 0.0)
    rise[name] = (out["A"] - out["B"]) - (inside["A"] - inside["B"])
# Today: 0.0 dB (the pickup is held at the quieter neighbour's gain); leveled as phrases of the
# track (as `master` does to track 2 alone) it rises by about 12 dB.
c.check("maximum: A's pickup on track 2 against B, over unleveled (dB)", rise["maximum"] - rise["unleveled"], "<=",
        0.5, "bleed held like a pause instead of leveled as the track's quiet phrases")
c.finish()
