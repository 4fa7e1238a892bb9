#!/usr/bin/python3 -B
"""Content estimation on real clips: the 36 s show with hot, clipped music (music intro, two
speakers, speech over a music bed, music outro) and the 30 s dialogue with room tone. Checks the
labels of every truth class, the region boundaries, the confidence of speech, and the manual
override (--protect, --speech) as `vantorell-cli master --json` reports it.

The bars are today's figures with a small margin: a change that makes any of them worse fails.
"""

import json
import os
import shutil
import subprocess

import qtest

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
show, dialogue = qtest.build(a.work, ["clip-show-hot", "clip-dialogue12"])
c = qtest.Checks("quality content")


def report(truth):
    src = os.path.join(a.work, truth["files"][0])
    p = subprocess.run([a.cli, "analyze", src, "--windows", "--json"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        qtest.fail("vantorell-cli analyze failed on %s: %s" % (src, p.stderr))
    return json.loads(p.stdout)["results"][0]


def share(labels, cls, names):
    return sum(labels["shares"].get(cls, {}).get(n, 0.0) for n in names)


rep = report(show)
lab = qtest.score.label_shares(show, rep)
music_ok = 0
music_all = 0
spans = [(s["start"], s["end"]) for s in show["segments"] if s["class"] == "music" and not s.get("bed")]
for w in rep["windows"]:
    if any(s <= w["start"] and w["start"] + 0.1 <= e for s, e in spans):
        music_all += 1
        music_ok += w["content"] == "music" or (w["content"] == "mixed" and w["isProtected"])
# Today: 97 %.
c.check("show: music windows Music or protected Mixed", music_ok / max(1, music_all), ">=", 0.90,
        "the trained music decision on clipped music")
# Today: 100 % and 100 %.
c.check("show: speech windows with speech present", share(lab, "speech", ["Speech", "Mixed"]), ">=", 0.90,
        "the trained speech decision next to music")
c.check("show: speech windows labelled Speech", share(lab, "speech", ["Speech"]), ">=", 0.85,
        "speech alone not taken for speech over music")
# Today: 70 % and 13 % of the windows where the voice stands 6 dB or more over the bed: these
# voice-acting lines over this bed are the hardest case (the bench's show reaches 100 % and 0 %);
# the target is 95 % and none.
c.check("show: speech over the bed with speech present", share(lab, "mixed", ["Speech", "Mixed"]), ">=", 0.65,
        "a voice over a music bed stays a voice")
c.check("show: speech over the bed labelled Music", share(lab, "mixed", ["Music"]), "<=", 0.2,
        "a voice over a bed is never protected as music")

# Region boundaries: every music block of the truth starts and ends within 0.5 s of a boundary
# between a music region and another one.
edges = []
regions = rep["regions"]
for r, n in zip(regions, regions[1:]):
    if (r["content"] == "music") != (n["content"] == "music"):
        edges.append(r["end"])
worst = 0.0
for s, e in spans:
    for t in (s, e):
        if 0.5 < t < rep["duration"] - 0.5:
            worst = max(worst, min((abs(t - x) for x in edges), default=99.0))
# Today: 0.43 s.
c.check("show: music boundary error (s)", worst, "<=", 0.5, "region boundaries of the smoothed decisions")

rep = report(dialogue)
lab = qtest.score.label_shares(dialogue, rep)
# Today: 100 % and 100 %.
c.check("dialogue: speech windows labelled Speech", share(lab, "speech", ["Speech"]), ">=", 0.88,
        "the classifier finding speech")
c.check("dialogue: pause windows labelled Quiet / ambience", share(lab, "pause", ["Quiet / ambience"]), ">=", 0.9,
        "pauses told from speech (a classifier that says Speech everywhere fails)")
conf = [w["confidence"] for w in rep["windows"] if w["content"] == "speech"]
# Today: 0.84. Speech counts as speech time from 0.6.
c.check("dialogue: mean confidence of Speech windows", sum(conf) / max(1, len(conf)), ">=", 0.8,
        "confident speech decisions")
long_pauses = [s for s in dialogue["segments"] if s["class"] == "pause" and s["end"] - s["start"] >= 0.8]
quiet_runs = [(r["start"], r["end"]) for r in rep["regions"] if r["content"] == "quiet"]
found = sum(any(a0 <= p["start"] + 0.3 and p["end"] - 0.3 <= b0 for a0, b0 in quiet_runs) for p in long_pauses)
c.require("dialogue: pauses of 0.8 s or more Quiet but for 0.3 s at each end", found == len(long_pauses) > 0,
          "(%d of %d; pause shortening finds every long pause)" % (found, len(long_pauses)))

# The manual override, as master reports the analysis it leveled with.
src = os.path.join(a.work, show["files"][0])
music = max(spans, key=lambda s: s[1] - s[0])
speech = next(s for s in show["segments"] if s["class"] == "speech" and s["end"] - s["start"] > 1.5)
out = os.path.join(a.work, "override.wav")
p = subprocess.run([a.cli, "master", src, "-o", out, "--json",
                    "--speech", "%.2f-%.2f" % (music[0] + 0.3, music[1] - 0.3),
                    "--protect", "0:%05.2f-0:%05.2f" % (speech["start"], speech["end"])],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
if p.returncode != 0:
    qtest.fail("vantorell-cli master with an override failed: %s" % p.stderr)
regions = json.loads(p.stdout)["results"][0]["original"]["regions"]


def covered(a0, b0, test):
    inside = [r for r in regions if r["end"] > a0 and r["start"] < b0]
    return bool(inside) and all(test(r) for r in inside)


c.require("override: --speech span all Speech",
          covered(music[0] + 0.35, music[1] - 0.35, lambda r: r["content"] == "speech"),
          "(--speech forces speech over music)")
c.require("override: --protect span all protected",
          covered(speech["start"] + 0.05, speech["end"] - 0.05, lambda r: r["isProtected"]),
          "(--protect protects speech like music)")
c.finish()
