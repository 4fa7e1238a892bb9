#!/usr/bin/python3 -B
"""Quality bars on a 30 s real dialogue: two speakers (Czech voice acting), the second 12 dB
quieter, room tone under both. Masters it with each leveling style and measures the outputs with
ffmpeg's ebur128 and the bench's numpy meter.

The bars are today's figures with a small margin: a change that makes any of them worse fails.
"""

import os
import shutil

import qtest

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
(truth,) = qtest.build(a.work, ["clip-dialogue12"])
src = os.path.join(a.work, truth["files"][0])
c = qtest.Checks("quality dialogue")

outputs = {}
for style, extra in (("default", []), ("gentle", ["--preset", "gentle"]), ("maximum", ["--preset", "maximum"])):
    outputs[style] = qtest.master(a.cli, src, os.path.join(a.work, style + ".wav"), extra)
f = {style: qtest.measure(truth, src, out) for style, out in outputs.items()}
lab = qtest.labels(a.cli, src, truth)["shares"]

# Today: -0.0 LU. The final gain step and its measurement loop.
c.check("default: |integrated - target| (LU)", abs(f["default"]["loudnessError"]), "<=", 0.5,
        "the gain step to the target")
# Today: -1.3 dBTP against the -1 dBTP ceiling (ffmpeg prints one decimal).
c.check("default: true peak (dBTP)", f["default"]["TP"], "<=", -0.95, "the look-ahead limiter and the peak check")
c.check("maximum: true peak (dBTP)", f["maximum"]["TP"], "<=", -0.95, "the limiter under strong leveling")
# Today: 1.55, 3.2 and 0.3 LU left of 11.7 LU; with --strength 0 about 11.4 LU are left. Each style
# closes its share of a gap between voices: Balanced (default) about nine tenths, Gentle about
# three quarters, Maximum all of it.
c.check("default: speaker gap (LU)", f["default"]["speakerGap"], "<=", 2.0, "phrase leveling at the default strength")
c.check("gentle: speaker gap (LU)", f["gentle"]["speakerGap"], "<=", 4.0, "the gentle style's strength and range")
c.check("maximum: speaker gap (LU)", f["maximum"]["speakerGap"], "<=", 1.0, "the maximum style's strength and range")
# Today: -4.1 and -4.6 dB (pauses come out lower against the phrases than they went in).
# Pauses hold the gain of the quieter neighbour instead of riding up with the quiet voice.
for style in ("default", "maximum"):
    c.check("%s: room-tone rise (dB)" % style, f[style]["roomToneRise"], "<=", 1.0,
            "pauses held at the quieter side (room tone pumped up between phrases)")
# Today: 0.13 and 0.15 dB. No pause gets more gain than its quieter neighbouring phrase.
for style in ("default", "maximum"):
    c.check("%s: pause gain over the quieter phrase's (dB)" % style, qtest.pause_hold(truth, src, outputs[style]),
            "<=", 1.0, "the hold rule in pauses (near-silence boosted with a quiet voice)")
# Today: 0.13 and 0.28 dB. Gain that moves inside a phrase.
c.check("default: pumping inside phrases (dB)", f["default"]["pumping"], "<=", 0.4,
        "gain held per phrase, changes in pauses")
c.check("maximum: pumping inside phrases (dB)", f["maximum"]["pumping"], "<=", 0.6,
        "gain held per phrase at full strength")
# The same input and settings give the same samples.
again = qtest.master(a.cli, src, os.path.join(a.work, "default-again.wav"))
c.require("default: a second run writes identical audio", qtest.same_audio(outputs["default"], again))
# Today: 96 % and 81 %.
c.check("speech windows labelled Speech", lab["speech"].get("Speech", 0.0), ">=", 0.90,
        "the classifier finding speech")
c.check("pause windows labelled Quiet / ambience", lab["pause"].get("Quiet / ambience", 0.0), ">=", 0.65,
        "the classifier telling pauses from speech (a classifier that says Speech everywhere)")
c.finish()
