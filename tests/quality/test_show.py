#!/usr/bin/python3 -B
"""Quality bars on a 36 s real show whose music is mastered hot and clipped (true peak above
0 dBTP): music intro, two speakers (Czech voice acting), speech over a music bed, music outro.
Masters it at default settings and measures the output with ffmpeg's ebur128 and the bench's
numpy meter.

The bars are today's figures with a small margin: a change that makes any of them worse fails.
Tighten them as the content-classifier and limiter issues land (the content labels have their
own bars in test_content.py).
"""

import os
import shutil

import qtest

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
(truth,) = qtest.build(a.work, ["clip-show-hot"])
src = os.path.join(a.work, truth["files"][0])
c = qtest.Checks("quality show")

out = qtest.master(a.cli, src, os.path.join(a.work, "default.wav"))
f = qtest.measure(truth, src, out)
labels = qtest.labels(a.cli, src, truth)
lab = labels["shares"]

# Today: +0.0 LU. Clipped music must not pull the result under the target.
c.check("default: |integrated - target| (LU)", abs(f["loudnessError"]), "<=", 0.5,
        "the gain step to the target on a clipped input")
# Today: -3.0 dBTP; the input is at +0.1 dBTP.
c.check("default: true peak (dBTP)", f["TP"], "<=", -0.95, "the limiter on clipped music")
# Today: 1.05 LU (3.1 LU before); with no leveling (--strength 0) 2.85 LU.
c.check("default: speaker gap (LU)", f["speakerGap"], "<=", 1.5, "the leveling envelope")
# Today: -6.5 LU: music comes out 6.5 LU lower against speech than it went in. No music window is
# labelled Music yet, so the phrase leveler takes the hot music for a loud voice and brings it
# towards the speech. Protected music keeps the gain of the speech around it (the unit test
# Envelope.ProtectedMusicKeepsTheProgrammeGain), so this closes to about 0 once music is labelled;
# tighten the bar then.
c.check("default: music relation change (LU)", f["musicRelation"], ">=", -7.0,
        "music and effects left alone (protection, the envelope's treatment of music)")
# Today: 99 %.
c.check("speech windows labelled Speech", lab["speech"].get("Speech", 0.0), ">=", 0.90,
        "the classifier finding speech next to music")
print("info music windows labelled Music: %.2f, protected: %.2f (no bar yet)" % (
    lab.get("music", {}).get("Music", 0.0), labels["protected"].get("music", 0.0)))
c.finish()
