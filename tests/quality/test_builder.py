#!/usr/bin/python3 -B
"""The bench's builder is deterministic and its truth matches the audio.

- The same seed gives byte-identical programme and truth files; another seed gives other audio.
- Every phrase's loudness in the truth agrees with ffmpeg's ebur128 meter on that cut of the file
  within 0.2 LU, and with the numpy meter re-reading the file, so the bench's speaker figures
  rest on a truth that is what a listener hears.
"""

import filecmp
import os
import shutil

import numpy as np

import qtest
from qtest import qlib

a = qtest.args()
work = a.work
shutil.rmtree(work, ignore_errors=True)
names = ["clip-dialogue12", "clip-show-hot"]
first = qtest.build(os.path.join(work, "a"), names, seed=1)
qtest.build(os.path.join(work, "b"), names, seed=1)
qtest.build(os.path.join(work, "c"), ["clip-dialogue12"], seed=2)
c = qtest.Checks("quality builder")

# Determinism: the same seed, byte for byte.
for t in first:
    for f in t["files"] + [t["name"] + ".json"]:
        same = filecmp.cmp(os.path.join(work, "a", f), os.path.join(work, "b", f), shallow=False)
        c.require("same seed gives identical %s" % f, same)
c.require("another seed gives other audio", not filecmp.cmp(
    os.path.join(work, "a", "clip-dialogue12.wav"), os.path.join(work, "c", "clip-dialogue12.wav"), shallow=False))

# Truth against the meters.
dialogue, show = first
path = os.path.join(work, "a", dialogue["files"][0])
meter = qlib.Meter(qlib.decode(path, channels=2))
by_speaker = {}
worst_ffmpeg, worst_numpy = 0.0, 0.0
for s in dialogue["segments"]:
    if s["class"] != "speech":
        continue
    ff = qlib.ebur128(path, s["start"], s["end"])["I"]
    worst_ffmpeg = max(worst_ffmpeg, abs(ff - s["loudness"]))
    worst_numpy = max(worst_numpy, abs(meter.loudness(s["start"], s["end"]) - s["loudness"]))
    by_speaker.setdefault(s["speaker"], []).append((s["loudness"], ff))
c.require("both speakers have at least 3 phrases", all(len(by_speaker.get(k, [])) >= 3 for k in "AB"),
          str({k: len(v) for k, v in by_speaker.items()}))
# ffmpeg prints one decimal, so 0.05 of the 0.2 LU is rounding.
c.check("phrase loudness, truth vs ffmpeg ebur128 (LU)", worst_ffmpeg, "<=", 0.2,
        "truth loudness that is not what the meter hears")
c.check("phrase loudness, truth vs numpy meter (LU)", worst_numpy, "<=", 0.02,
        "truth measured on other samples than those written")
gap_truth = np.mean([t for t, _ in by_speaker["A"]]) - np.mean([t for t, _ in by_speaker["B"]])
gap_ffmpeg = np.mean([f for _, f in by_speaker["A"]]) - np.mean([f for _, f in by_speaker["B"]])
c.check("speaker gap, truth minus ffmpeg (LU)", abs(gap_truth - gap_ffmpeg), "<=", 0.2,
        "a speaker gap figure resting on a wrong truth")
c.check("speaker gap as built (LU)", abs(gap_truth - dialogue["speakerGapDb"]), "<=", 1.0,
        "the builder placing speaker B at another level than asked")

spath = os.path.join(work, "a", show["files"][0])
music = [s for s in show["segments"] if s["class"] == "music" and not s.get("bed")]
c.check("music segment, truth vs ffmpeg ebur128 (LU)",
        max(abs(qlib.ebur128(spath, s["start"], s["end"])["I"] - s["loudness"]) for s in music), "<=", 0.2,
        "music loudness in the truth that is not what the meter hears")
c.check("hot show true peak (ffmpeg, dBTP)", qlib.ebur128(spath)["TP"], ">=", 0.0,
        "the clipped show no longer being clipped above 0 dBTP")
c.check("dialogue true peak (ffmpeg, dBTP)", qlib.ebur128(path)["TP"], "<=", -1.0,
        "the dialogue clipping where it should not")
c.finish()
