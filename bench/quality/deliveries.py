#!/usr/bin/python3
"""Every delivery of the bench programmes: targets -16, -14 and -23 LUFS, WAV 16/24-bit and MP3 at
128-320 kbps, each measured by ffmpeg's meter. A delivery passes when its integrated loudness is
within 0.3 LU of the target and its true peak at or under -1.0 dBTP (ffmpeg prints one decimal).

    bench/quality/deliveries.py [--cli build/cli/vantorell-cli] [--only show-hot,hot-master]
                                [--targets -16,-14,-23] [--formats wav16,wav24,mp3-128,...]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_programmes  # noqa: E402
import qlib  # noqa: E402
import score  # noqa: E402

FORMATS = {  # label: extra options, extension
    "wav24": (["--bit-depth", "24"], "wav"),
    "wav16": (["--bit-depth", "16"], "wav"),
    "mp3-128": (["--format", "mp3", "--bitrate", "128"], "mp3"),
    "mp3-192": (["--format", "mp3", "--bitrate", "192"], "mp3"),
    "mp3-256": (["--format", "mp3", "--bitrate", "256"], "mp3"),
    "mp3-320": (["--format", "mp3", "--bitrate", "320"], "mp3"),
}
LOUDNESS_TOLERANCE = 0.3  # LU
CEILING = -1.0  # dBTP


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=score.DEFAULT_CLI)
    ap.add_argument("--only", help="comma-separated programme names (default: all bench programmes)")
    ap.add_argument("--targets", default="-16,-14,-23")
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--minutes", type=float, default=3.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", default=os.path.join("/tmp", "vantorell-quality"))
    a = ap.parse_args()
    if not os.access(a.cli, os.X_OK):
        sys.exit("deliveries.py: no vantorell-cli at %s" % a.cli)
    names = a.only.split(",") if a.only else make_programmes.BENCH
    targets = [float(t) for t in a.targets.split(",")]
    formats = a.formats.split(",")

    def log(msg):
        print(msg, file=sys.stderr, flush=True)

    pdir, truths = score.prepare(a.work, names, a.minutes, a.seed, log)
    out = tempfile.mkdtemp(prefix="vantorell-deliveries-")
    print("%-14s %7s %-8s %7s %6s %6s %s" % ("programme", "target", "format", "I err", "TP", "time", ""))
    failures = total = 0
    started = time.time()
    for truth in truths:
        if len(truth["files"]) != 1:
            continue  # the multi-track pairs are scored by score.py
        src = os.path.join(pdir, truth["files"][0])
        for target in targets:
            for f in formats:
                extra, ext = FORMATS[f]
                dst = os.path.join(out, "%s_%g_%s.%s" % (truth["name"], target, f, ext))
                sec, report, error = score.run_ours(a.cli, [src], dst, ["--target", str(target)] + extra)
                total += 1
                if error:
                    failures += 1
                    print("%-14s %7g %-8s  failed: %s" % (truth["name"], target, f, error[-120:]))
                    continue
                m = qlib.ebur128(dst)
                err = m["I"] - target
                ok = abs(err) <= LOUDNESS_TOLERANCE + 1e-9 and m["TP"] <= CEILING + 1e-9
                failures += not ok
                print("%-14s %7g %-8s %+7.1f %6.1f %6.1f %s" % (truth["name"], target, f, err, m["TP"], sec,
                                                             "" if ok else "MISS"), flush=True)
                os.remove(dst)
    shutil.rmtree(out, ignore_errors=True)
    print("%d of %d deliveries on target and under the ceiling (%.0f s)" % (total - failures, total,
                                                                         time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
