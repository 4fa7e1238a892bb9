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
# Today: -6.1 dBTP (the music is protected, so nothing pushes it into the limiter); the input is
# at +0.1 dBTP.
c.check("default: true peak (dBTP)", f["TP"], "<=", -0.95, "the limiter on clipped music")
# Today: -0.3 LU; with no leveling (--strength 0) 2.85 LU.
c.check("default: speaker gap (LU)", f["speakerGap"], "<=", 1.5, "the leveling envelope")
# Today: -1.0 LU. Music is labelled and protected, and protected music keeps the gain of the
# speech around it, so its relation to the speech hardly changes.
c.check("default: music relation change (LU)", f["musicRelation"], ">=", -2.0,
        "music and effects left alone (protection, the envelope's treatment of music)")
# Today: 93 %.
c.check("speech windows labelled Speech", lab["speech"].get("Speech", 0.0), ">=", 0.90,
        "the classifier finding speech next to music")
# Today: 95 % labelled Music, 96 % protected.
c.check("music windows protected", labels["protected"].get("music", 0.0), ">=", 0.85,
        "the classifier recognising music")
c.finish()
