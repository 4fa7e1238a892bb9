#!/usr/bin/python3 -B
"""Alignment bars on short real two-microphone pairs (Czech voice acting): each microphone hears
its own speaker and the other 12-20 dB down and 10-30 ms later (the same time each way). The near pair starts 0.8 s apart;
the drifting pair 3 s apart with the second recorder 40 ppm fast over 90 s.

With bleed both ways the correlation peaks once per direction and `align` takes their midpoint,
which is the true offset when sound takes equally long each way (the allowance keeps half any
difference of the two delays, should the builder ever draw them apart).
"""

import json
import os
import shutil
import subprocess

import qtest

a = qtest.args()
shutil.rmtree(a.work, ignore_errors=True)
near, drifting = qtest.build(a.work, ["clip-twomic", "clip-twomic-drift"])
c = qtest.Checks("quality align")

for truth in (near, drifting):
    files = [os.path.join(a.work, f) for f in truth["files"]]
    p = subprocess.run([a.cli, "align"] + files + ["--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if p.returncode != 0:
        qtest.fail("%s: align failed: %s" % (truth["name"], p.stderr.strip()[-300:]))
    r = json.loads(p.stdout)
    name = truth["name"]
    c.require("%s: aligned" % name, r["aligned"] == 1, r["message"])
    second = r["tracks"][1]
    error = (second["offsetAfter"] - r["tracks"][0]["offsetAfter"] - truth["offsets"][1]) * 1000.0
    delays = truth["bleedDelayMs"]
    allowed = abs(delays["A"] - delays["B"]) / 2.0 + 1.0
    c.check("%s: |offset error| (ms), allowed %.1f" % (name, allowed), abs(error), "<=", allowed,
            "the two-way bleed midpoint (one peak alone is a whole delay off)")
    c.check("%s: |drift error| (ppm)" % name, abs(second["driftPpm"] - truth["driftPpm"]), "<=", 3.0,
            "the drift fit (and no drift reported for a pair without)")
    c.check("%s: confidence" % name, second["confidence"], ">=", 0.5, "agreement of the excerpts")
c.finish()
