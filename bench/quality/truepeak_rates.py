#!/usr/bin/python3
"""Bright, noisy speech at 8, 11.025, 22.05, 44.1 and 48 kHz mastered very loud (-6 LUFS by default):
the master's true peak as our own report gives it, as ffmpeg's meter reads it, and by an 8x
oversampled check in numpy. Our report must never read lower than either, and all must stay at or
under the ceiling.

    bench/quality/truepeak_rates.py --cli build/cli/vantorell-cli [--target -6] [--out DIR]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlib  # noqa: E402

RATES = [8000, 11025, 22050, 44100, 48000]
SECONDS = 20.0
# Hiss 24 dB under the speech and a first-difference boost of the highs: the brightest kind of
# voice recording, whose crests fall between the samples most often.
NOISE_DB = -24.0
TREBLE = 0.8


def bright_speech(rate):
    files = qlib.pool("allison-en")
    parts, total = [], 0
    for path in files:
        x = qlib.decode(path, channels=1, rate=rate)[:, 0]
        parts.append(x)
        total += len(x)
        if total >= SECONDS * rate:
            break
    x = np.concatenate(parts)[: int(SECONDS * rate)]
    x = x + TREBLE * np.concatenate([[0.0], np.diff(x)])
    rng = np.random.default_rng(7)
    rms = np.sqrt(np.mean(x ** 2))
    x = x + rng.standard_normal(len(x)) * rms * 10 ** (NOISE_DB / 20)
    return 0.5 * x / np.max(np.abs(x))


def oversampled_peak_db(path):
    y, _ = soundfile.read(path, dtype="float64", always_2d=True)
    z = scipy.signal.resample_poly(y, 8, 1, axis=0)
    return float(20 * np.log10(max(1e-12, np.max(np.abs(z)))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", required=True)
    ap.add_argument("--target", type=float, default=-6.0)
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="vantorell-tp-")
    os.makedirs(out, exist_ok=True)

    print("%8s %9s %9s %9s %9s %8s" % ("rate", "I", "ours TP", "ffmpeg", "8x", "verdict"))
    failures = 0
    for rate in RATES:
        src = os.path.join(out, "bright-%d.wav" % rate)
        soundfile.write(src, bright_speech(rate), rate, subtype="PCM_24")
        dst = os.path.join(out, "bright-%d-master.wav" % rate)
        if os.path.exists(dst):
            os.remove(dst)
        p = subprocess.run([args.cli, "master", src, "-o", dst, "--target", str(args.target), "--json"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            print("%8d  failed: %s" % (rate, p.stderr.strip()[-200:]))
            failures += 1
            continue
        ours = json.loads(p.stdout)["results"][0]["processed"]["truePeakDb"]
        ff = qlib.ebur128(dst)
        eight = oversampled_peak_db(dst)
        ok = ours >= ff["TP"] - 0.05 and ours >= eight - 0.05 and max(ff["TP"], eight) <= -1.0 + 0.05
        failures += not ok
        print("%8d %9.2f %9.2f %9.2f %9.2f %8s" % (rate, ff["I"], ours, ff["TP"], eight, "ok" if ok else "FAIL"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
