"""Shared helpers of the quality tests: build a clip with the bench's builder, run the CLI,
and check figures against regression bars with a message naming what each bar guards."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench", "quality")
sys.path.insert(0, BENCH)

import make_programmes  # noqa: E402
import qlib  # noqa: E402
import score  # noqa: E402


class Checks:
    def __init__(self, title):
        self.title = title
        self.passed = 0
        self.failed = []

    def check(self, what, value, op, bar, guards):
        """Asserts `value op bar` (op '<=' or '>='); guards names the regression the bar catches."""
        ok = value is not None and (value <= bar if op == "<=" else value >= bar)
        shown = "None" if value is None else "%.3f" % value
        print("%s %-48s %9s %s %7.3f   (guards: %s)" % ("ok  " if ok else "FAIL", what, shown, op, bar, guards),
              flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)

    def require(self, what, ok, detail=""):
        print("%s %s %s" % ("ok  " if ok else "FAIL", what, detail), flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)

    def finish(self):
        print("%s: %d passed, %d failed" % (self.title.replace(" ", "-"), self.passed, len(self.failed)))
        sys.exit(1 if self.failed else 0)


def fail(message):
    print("FAIL " + message, flush=True)
    sys.exit(1)


def build(work, names, seed=1):
    """Builds clips with the bench's builder; a missing data package fails the test loudly."""
    for tool in ("ffmpeg", "ffprobe"):
        if subprocess.run(["which", tool], stdout=subprocess.DEVNULL).returncode != 0:
            fail("%s is missing: scripts/install-deps.sh installs it" % tool)
    try:
        return make_programmes.build(work, names, seed=seed)
    except qlib.MissingMaterial as e:
        fail("quality data missing (scripts/install-deps.sh installs fillets-ng-data-cs and "
             "drascula-music): %s" % e)


def master(cli, src, out, extra=()):
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([cli, "master", src, "-o", out] + list(extra), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        fail("vantorell-cli master %s %s failed: %s" % (os.path.basename(src), " ".join(extra), p.stderr))
    return out


def labels(cli, src, truth):
    sec, report = score.analyze(cli, src)
    if report is None:
        fail("vantorell-cli analyze failed on %s" % src)
    return score.label_shares(truth, report)


def measure(truth, src, out):
    """The bench's figures of one output (ffmpeg ebur128 and the numpy meter, never our code)."""
    ref = qlib.decode(src, channels=2)
    f, _ = score.figures(truth, qlib.Meter(ref), out, ref)
    return f


def pause_hold(truth, src, out):
    """Largest rise (dB) of a pause's gain over the gain of its quieter neighbouring phrase: gain is
    output over input level (the pause's interior, the phrases' gated loudness), the output aligned
    to the input first. Pauses shorter than 0.5 s and pauses without a phrase on both sides are
    skipped; None when none is left."""
    ref = qlib.decode(src, channels=2)
    out_audio = qlib.decode(out, channels=2)
    m_in = qlib.Meter(ref)
    m_out = qlib.Meter(score.shift(out_audio, score.find_lag(ref, out_audio)))
    ph = sorted(score.phrases(truth), key=lambda s: s["start"])
    rises = []
    for p in truth["segments"]:
        if p["class"] != "pause" or p["end"] - p["start"] < 0.5:
            continue
        before = [s for s in ph if s["end"] <= p["start"] + 1e-3]
        after = [s for s in ph if s["start"] >= p["end"] - 1e-3]
        if not before or not after:
            continue
        a, b = p["start"] + 0.15, p["end"] - 0.1
        pause_gain = m_out.level(a, b) - m_in.level(a, b)
        quieter = min(m_out.loudness(s["start"], s["end"]) - m_in.loudness(s["start"], s["end"])
                      for s in (before[-1], after[0]))
        rises.append(pause_gain - quieter)
    return max(rises) if rises else None


def same_audio(a, b):
    """True when two audio files decode to identical samples."""
    x, y = qlib.decode(a, channels=2), qlib.decode(b, channels=2)
    return x.shape == y.shape and bool((x == y).all())


def args():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli")
    ap.add_argument("--work", required=True)
    return ap.parse_args()
