#!/usr/bin/python3 -B
"""Quality bars on a 30 s real dialogue: two speakers (Czech voice acting), the second 12 dB
quieter, room tone under both. Masters it at default settings and with "maximum" leveling and
measures the outputs with ffmpeg's ebur128 and the bench's numpy meter.

The bars are today's figures with a small margin: a change that makes any of them worse fails.
Tighten them as the speaker-leveling and classifier issues land.
"""

import os
import shutil

import qtest

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
(truth,) = qtest.build(a.work, ["clip-dialogue12"])
src = os.path.join(a.work, truth["files"][0])
c = qtest.Checks("quality dialogue")

default = qtest.measure(truth, src, qtest.master(a.cli, src, os.path.join(a.work, "default.wav")))
maximum = qtest.measure(truth, src, qtest.master(a.cli, src, os.path.join(a.work, "maximum.wav"),
                                                 ["--preset", "maximum"]))
lab = qtest.labels(a.cli, src, truth)["shares"]

# Today: -0.1 LU. The final gain step and its measurement loop.
c.check("default: |integrated - target| (LU)", abs(default["loudnessError"]), "<=", 0.5,
        "the gain step to the target")
# Today: -1.3 dBTP against the -1 dBTP ceiling (ffmpeg prints one decimal).
c.check("default: true peak (dBTP)", default["TP"], "<=", -0.95, "the look-ahead limiter and the peak check")
# Today: 9.5 LU left of 11.7 LU. An envelope that applies no gain (like --strength 0: 11.4 LU)
# leaves nearly all of it.
c.check("default: speaker gap (LU)", default["speakerGap"], "<=", 10.0, "the leveling envelope")
# Today: 4.9 LU (11.2 LU with --strength 0). Maximum leveling must close most of the gap.
c.check("maximum: speaker gap (LU)", maximum["speakerGap"], "<=", 5.5, "the maximum preset's envelope")
c.check("maximum: true peak (dBTP)", maximum["TP"], "<=", -0.95, "the limiter under strong leveling")
# Today: +1.2 dB. Pauses lifted with the quiet speaker (room tone pumped up between phrases).
c.check("default: room-tone rise (dB)", default["roomToneRise"], "<=", 2.0,
        "leveling that rides pauses up (quiet windows taken for speech)")
# Today: 0.57 dB. Gain that moves inside a phrase.
c.check("default: pumping inside phrases (dB)", default["pumping"], "<=", 0.8,
        "envelope attack/release and smoothing")
# Today: 96 % and 81 %.
c.check("speech windows labelled Speech", lab["speech"].get("Speech", 0.0), ">=", 0.90,
        "the classifier finding speech")
c.check("pause windows labelled Quiet / ambience", lab["pause"].get("Quiet / ambience", 0.0), ">=", 0.65,
        "the classifier telling pauses from speech (a classifier that says Speech everywhere)")
c.finish()
