#!/usr/bin/python3 -B
"""Noise and hum bench: clean dialogues with noise added at known levels, cleaned by Vantorell's
noise and hum stage at each strength and by three free peers in the same run, scored against the
clean voice.

    denoise.py [--bench PATH] [--work DIR] [--seconds S] [--only hiss,hum50] [--snr 10,20,30]

--bench is `vantorell-bench-denoise` (default build/bench/vantorell-bench-denoise), which runs the
program's content analysis and the stage alone and writes float WAVs. Peers: ffmpeg `afftdn`
(its defaults, with the noise sampled from the first pause), ffmpeg `anlmdn` (defaults) and sox
`noisered` (default amount 0.5, profile from the first pause).

Programmes (48 kHz stereo, 24-bit): two voice pairs (fillets-ng-data-cs big and small fish;
asterisk Allison en and Carlo it), phrases with pauses, no room tone; the noise is scaled so
that the voice's RMS over its phrases stands SNR dB over the noise's RMS. Noises: hiss (white,
brighter than the voice), fan (pink broadband to 5 kHz plus a blade tone at 147 Hz and its
harmonics, wobbling), rumble (brown noise under 120 Hz), hum50 / hum60 (a buzz of eight
harmonics drifting by 0.3 Hz, over a hiss 25 dB under it), change (pink noise that turns into a
6 dB louder white hiss halfway), and mix (hiss, fan, hum and rumble together).

Scores, each against the clean voice (mono mix): SI-SDR and its change from the noisy input,
STOI (stoi.py) and its change, the log-spectral distance over speech frames (50 Hz-8 kHz),
the pause noise reduction (RMS over the pauses, input minus output), the hum reduction (mean over
the hum's harmonics of the tone level in the pauses, input minus output) and the change of the
voice's spectrum below 300 Hz (one-third-octave bands 63-250 Hz over speech frames, output against
the clean voice, mean absolute dB; in the programmes at 30 dB SNR without rumble only, where the
noise does not own those bands).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_programmes as mp  # noqa: E402
import stoi as stoi_module  # noqa: E402
from qlib import RATE  # noqa: E402

VERSION = 1
NOISES = ["hiss", "fan", "rumble", "hum50", "hum60", "change", "mix"]
PAIRS = {"fish": ("fillets-big", "fillets-small"), "allison": ("allison-en", "carlo-it"),
         "june": ("june-fr", "ivr-ru")}
OURS = ["light", "medium", "strong"]
PEERS = ["afftdn", "anlmdn", "noisered"]


# ---------------------------------------------------------------------------------------------
# Programmes

def clean_dialogue(pair, seconds, seed):
    rng = np.random.default_rng(seed)
    voices = {"A": mp.Voice(PAIRS[pair][0], rng), "B": mp.Voice(PAIRS[pair][1], rng)}
    tl = mp.Timeline()
    end = mp.conversation(tl, voices, {"A": -21.0, "B": -25.0}, rng, 1.5, seconds - 1.0,
                          turn_pause=(0.6, 1.4), long_pause=0.2)
    mp.add_pauses(tl, 0.0, end)
    return tl.render(seconds), tl.segments


def coloured(rng, n, kind):
    w = rng.standard_normal((n, 2)) * 0.6 + rng.standard_normal(n)[:, None] * 0.8
    if kind == "white":
        return scipy.signal.sosfilt(scipy.signal.butter(2, 15000, "low", fs=RATE, output="sos"), w, axis=0)
    if kind == "hiss":  # brighter than the voice: white with a lift above 3 kHz
        lifted = scipy.signal.sosfilt(scipy.signal.butter(2, 3000, "high", fs=RATE, output="sos"), w, axis=0)
        return w * 0.5 + lifted
    if kind == "pink":
        b = [0.049922035, -0.095993537, 0.050612699, -0.004408786]
        a = [1.0, -2.494956002, 2.017265875, -0.522189400]
        p = scipy.signal.lfilter(b, a, w, axis=0)
        return scipy.signal.sosfilt(scipy.signal.butter(2, 5000, "low", fs=RATE, output="sos"), p, axis=0)
    if kind == "brown":
        p = scipy.signal.lfilter([1.0], [1.0, -0.998], w, axis=0)
        return scipy.signal.sosfilt(scipy.signal.butter(4, [15, 120], "band", fs=RATE, output="sos"), p, axis=0)
    raise ValueError(kind)


def tones(n, f0, levels, drift=0.0, wobble=0.0, seed=0):
    t = np.arange(n) / RATE
    f = f0 + drift * np.sin(2 * np.pi * t / max(1.0, n / RATE))  # one slow swing over the programme
    phase = 2 * np.pi * np.cumsum(f) / RATE
    rng = np.random.default_rng(seed)
    x = np.zeros(n)
    for k, level in enumerate(levels, start=1):
        amp = 10 ** (level / 20) * (1 + wobble * np.sin(2 * np.pi * 0.37 * k * t + rng.uniform(0, 6)))
        x += amp * np.sin(k * phase + rng.uniform(0, 6))
    return np.stack([x, x * 0.9], axis=1)


def rms_db(x):
    return 10 * np.log10(np.mean(np.square(x)) + 1e-30)


def scaled(x, db):
    return x * 10 ** ((db - rms_db(x)) / 20)


BUZZ = [0, -6, -4, -14, -8, -18, -12, -22]  # hum harmonics 1..8 relative to the fundamental, dB
HUM_DRIFT = 0.3  # Hz: the hum's fundamental swings this far either side of its nominal value


def noise(kind, n, seed):
    rng = np.random.default_rng(seed)
    if kind == "hiss":
        return coloured(rng, n, "hiss")
    if kind == "fan":
        broad = scaled(coloured(rng, n, "pink"), 0.0)
        return broad + scaled(tones(n, 147.0, [0, -5, -9, -15], wobble=0.3, seed=seed), -6.0)
    if kind == "rumble":
        return coloured(rng, n, "brown")
    if kind in ("hum50", "hum60"):
        f0 = 50.05 if kind == "hum50" else 59.96
        return scaled(tones(n, f0, BUZZ, drift=HUM_DRIFT, seed=seed), 0.0) + \
            scaled(coloured(rng, n, "white"), -25.0)
    if kind == "change":
        a = scaled(coloured(rng, n, "pink"), 0.0)
        b = scaled(coloured(rng, n, "white"), 6.0)
        x = a.copy()
        x[n // 2:] = b[n // 2:]
        return x
    if kind == "mix":
        return (scaled(coloured(rng, n, "hiss"), -3.0) + scaled(noise("fan", n, seed + 1), -3.0)
                + scaled(noise("hum50", n, seed + 2), -4.0) + scaled(coloured(rng, n, "brown"), -6.0))
    raise ValueError(kind)


def spans(segments, cls):
    return [(s["start"], s["end"]) for s in segments if s["class"] == cls]


def mask(spans_, n):
    m = np.zeros(n, bool)
    for a, b in spans_:
        m[int(a * RATE): int(b * RATE)] = True
    return m


def build(work, pair, kind, snr, seconds, seed):
    name = "%s-%s-%d" % (pair, kind, snr)
    path = os.path.join(work, name + ".wav")
    clean_path = os.path.join(work, "%s-clean.wav" % pair)
    truth_path = os.path.join(work, "%s-clean.json" % pair)
    if not os.path.exists(clean_path):
        clean, segments = clean_dialogue(pair, seconds, seed)
        soundfile.write(clean_path, clean, RATE, subtype="FLOAT")
        with open(truth_path, "w") as f:
            json.dump(segments, f)
    clean, _ = soundfile.read(clean_path)
    segments = json.load(open(truth_path))
    if not os.path.exists(path):
        speech = mask(spans(segments, "speech"), len(clean))
        n = noise(kind, len(clean), seed + 17 * NOISES.index(kind))
        n = scaled(n, rms_db(clean[speech]) - snr)
        soundfile.write(path, mp.quantize(clean + n), RATE, subtype="PCM_24")
    return name, path, clean, segments


# ---------------------------------------------------------------------------------------------
# Runs

def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], r.stderr[-2000:]))
    return r.stdout


def first_pause(segments, least=0.5):
    for a, b in spans(segments, "pause"):
        if b - a >= least:
            return a + 0.05, b - 0.05
    return 0.0, 1.0


def process(method, bench, src, out, segments):
    a, b = first_pause(segments)
    if method in OURS:
        return json.loads(run([bench, "--clean", src, out, "--denoise", method, "--dehum", "auto",
                               "--highpass", "off"]))
    if method == "afftdn":
        run(["ffmpeg", "-hide_banner", "-nostats", "-y", "-i", src, "-af",
             "asendcmd=c='%.3f afftdn sn start; %.3f afftdn sn stop',afftdn" % (a, b),
             "-c:a", "pcm_f32le", out])
    elif method == "anlmdn":
        run(["ffmpeg", "-hide_banner", "-nostats", "-y", "-i", src, "-af", "anlmdn", "-c:a", "pcm_f32le", out])
    elif method == "noisered":
        prof = out + ".prof"
        run(["sox", src, "-n", "trim", "%.3f" % a, "%.3f" % (b - a), "noiseprof", prof])
        run(["sox", src, "-e", "floating-point", "-b", "32", out, "noisered", prof, "0.5"])
        os.remove(prof)
    return {}


# ---------------------------------------------------------------------------------------------
# Scores

def si_sdr(ref, est):
    ref = ref - ref.mean()
    est = est - est.mean()
    alpha = np.dot(est, ref) / (np.dot(ref, ref) + 1e-20)
    target = alpha * ref
    return 10 * np.log10(np.sum(target ** 2) / (np.sum((est - target) ** 2) + 1e-20))


def power_frames(x, size=2048):
    f, t, z = scipy.signal.stft(x, RATE, nperseg=size, noverlap=size // 2, boundary=None, padded=False)
    return f, np.abs(z) ** 2


def speech_frames(clean_mono, speech_mask, size=2048):
    hop = size // 2
    n = (len(clean_mono) - size) // hop + 1
    energy = np.array([np.sum(clean_mono[i * hop: i * hop + size] ** 2) for i in range(n)])
    inside = np.array([speech_mask[i * hop + size // 2] for i in range(n)])
    loud = 10 * np.log10(energy + 1e-30) > 10 * np.log10(np.max(energy) + 1e-30) - 30
    return inside & loud


def lsd(clean_mono, out_mono, frames):
    f, pc = power_frames(clean_mono)
    _, po = power_frames(out_mono)
    band = (f >= 50) & (f <= 8000)
    n = min(pc.shape[1], po.shape[1], len(frames))
    d = 10 * np.log10(pc[band, :n] + 1e-12) - 10 * np.log10(po[band, :n] + 1e-12)
    per_frame = np.sqrt(np.mean(d ** 2, axis=0))
    return float(np.mean(per_frame[frames[:n]]))


def low_band_change(clean_mono, out_mono, frames):
    f, pc = power_frames(clean_mono, 8192)
    _, po = power_frames(out_mono, 8192)
    fr = speech_frames(clean_mono, np.ones(len(clean_mono), bool), 8192) & frames_any(frames, pc.shape[1])
    changes = []
    for centre in [63, 80, 100, 125, 160, 200, 250]:
        band = (f >= centre * 2 ** -(1 / 6)) & (f < centre * 2 ** (1 / 6))
        changes.append(10 * np.log10(np.sum(po[band][:, fr]) / np.sum(pc[band][:, fr])))
    return float(np.mean(np.abs(changes)))


def voice_low_change(clean_mono, out_mono, frames):
    """How far the processing moved the voice's own spectrum below 300 Hz: per one-third-octave band
    63-250 Hz over speech frames, the output's projection on the clean voice (the least-squares gain
    of the clean voice's short-time spectrum in the output's), in dB; the largest absolute value over
    the bands the voice fills (within 30 dB of its strongest low band). Noise, uncorrelated with
    the voice, adds only a small scatter (the noisy input's own figure shows it)."""
    f, _, zc = scipy.signal.stft(clean_mono, RATE, nperseg=8192, noverlap=4096, boundary=None, padded=False)
    _, _, zo = scipy.signal.stft(out_mono, RATE, nperseg=8192, noverlap=4096, boundary=None, padded=False)
    n = min(zc.shape[1], zo.shape[1])
    fr = speech_frames(clean_mono, np.ones(len(clean_mono), bool), 8192)[:n] & frames_any(frames, n)
    zc, zo = zc[:, :n][:, fr], zo[:, :n][:, fr]
    bands = []
    for centre in [63, 80, 100, 125, 160, 200, 250]:
        band = (f >= centre * 2 ** -(1 / 6)) & (f < centre * 2 ** (1 / 6))
        energy = np.sum(np.abs(zc[band]) ** 2)
        gain = np.real(np.sum(zo[band] * np.conj(zc[band]))) / (energy + 1e-30)
        bands.append((energy, 20 * np.log10(max(gain, 1e-6))))
    strongest = max(e for e, _ in bands)
    return float(max(abs(g) for e, g in bands if e >= strongest * 1e-3))


def frames_any(frames, n):
    # Speech frames of the 2048-point grid mapped onto the 8192-point grid: any speech frame inside.
    out = np.zeros(n, bool)
    for j in range(n):
        a, b = j * 4, j * 4 + 7
        out[j] = np.any(frames[a: min(b, len(frames))])
    return out


def tone_level(x, harmonic, f0, pauses):
    """Mean power of the hum's harmonic over the pauses of 0.6 s or more: the fundamental as built
    (f0 swinging 0.3 Hz once over the programme, see tones()) at each pause's centre."""
    vals = []
    for a, b in pauses:
        if b - a < 0.6:
            continue
        hz = harmonic * (f0 + HUM_DRIFT * np.sin(2 * np.pi * 0.5 * (a + b) / (len(x) / RATE)))
        seg = x[int((a + 0.1) * RATE): int((b - 0.1) * RATE)]
        t = np.arange(len(seg)) / RATE
        w = np.hanning(len(seg))
        # The strongest tone within +-1.5 Hz of hz (the fundamental moves within a pause), by a
        # fine search over the signal moved down by hz and summed over 1 ms blocks (the phase of
        # a 1.5 Hz offset turns by 0.01 rad within one).
        y = w * seg * np.exp(-2j * np.pi * hz * t)
        block = RATE // 1000
        m = len(y) // block
        sums = y[: m * block].reshape(m, block).sum(axis=1)
        centres = (np.arange(m) * block + (block - 1) / 2) / RATE
        offsets = np.arange(-1.5, 1.5, 0.05)
        c = np.exp(-2j * np.pi * offsets[:, None] * centres[None, :]) @ sums
        vals.append(np.max(np.abs(c) ** 2) / np.sum(w) ** 2)
    return 10 * np.log10(np.mean(vals) + 1e-30) if vals else float("nan")


def aligned(noisy, out, seconds=20.0):
    """out shifted to line up with noisy (ffmpeg's filters delay their output), by cross-correlation."""
    m = int(min(len(noisy), len(out), seconds * RATE))
    size = 1 << int(np.ceil(np.log2(2 * m)))
    c = np.fft.irfft(np.fft.rfft(noisy[:m].mean(axis=1), size) * np.conj(np.fft.rfft(out[:m].mean(axis=1), size)))
    lag = int(np.argmax(np.abs(c)))
    lag = lag if lag < size // 2 else lag - size
    if lag < 0:  # out is late
        out = np.concatenate([out[-lag:], np.zeros((-lag, out.shape[1]))])
    elif lag > 0:
        out = np.concatenate([np.zeros((lag, out.shape[1])), out[:-lag]])
    return out


def score(clean, noisy, out, segments, kind):
    out = aligned(noisy, out)
    n = min(len(clean), len(out))
    c = clean[:n].mean(axis=1)
    y = noisy[:n].mean(axis=1)
    o = out[:n].mean(axis=1)
    speech = mask(spans(segments, "speech"), n)
    pauses = [(a, b) for a, b in spans(segments, "pause") if b * RATE <= n]
    pmask = mask([(a + 0.05, b - 0.05) for a, b in pauses], n)
    frames = speech_frames(c, speech)
    s = {
        "sisdr": si_sdr(c, o), "stoi": stoi_module.stoi(c, o, RATE), "lsd": lsd(c, o, frames),
        "pauseDb": rms_db(y[pmask]) - rms_db(o[pmask]),
    }
    if kind in ("hum50", "hum60", "mix"):
        f0 = 50.05 if kind != "hum60" else 59.96
        s["humDb"] = float(np.mean([tone_level(y, k, f0, pauses) - tone_level(o, k, f0, pauses)
                                    for k in range(1, 9)]))
    s["low300Db"] = low_band_change(c, o, frames)
    s["voiceLowDb"] = voice_low_change(c, o, frames)
    return s


def read(path):
    x, rate = soundfile.read(path, always_2d=True)
    assert rate == RATE, path
    return x


# ---------------------------------------------------------------------------------------------

def spectrogram(path_png, items, seconds=12.0, top_hz=4000.0):
    """Before/after spectrograms, one titled panel per item from top to bottom: the first `seconds`
    of each, 0-`top_hz` Hz, -130..-40 dB per bin (needs python3-matplotlib)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(items), 1, figsize=(8, 1.5 * len(items)), sharex=True)
    for ax, (title, x) in zip(axes, items):
        f, t, z = scipy.signal.stft(x.mean(axis=1)[: int(seconds * RATE)], RATE, nperseg=4096, noverlap=3072)
        keep = f <= top_hz
        ax.pcolormesh(t, f[keep], 10 * np.log10(np.abs(z[keep]) ** 2 + 1e-14), vmin=-130, vmax=-40,
                      shading="auto", cmap="magma", rasterized=True)
        ax.set_ylabel("Hz", fontsize=7)
        ax.tick_params(labelsize=7)
        ax.set_title(title, fontsize=8, loc="left")
    axes[-1].set_xlabel("s", fontsize=7)
    fig.tight_layout()
    fig.savefig(path_png, dpi=60)
    plt.close(fig)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(root, "build/bench/vantorell-bench-denoise"))
    ap.add_argument("--work", default="/tmp/vantorell-denoise")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--only", default=",".join(NOISES))
    ap.add_argument("--pairs", default=",".join(PAIRS))
    ap.add_argument("--snr", default="10,20,30")
    ap.add_argument("--methods", default=",".join(OURS + PEERS))
    ap.add_argument("--plots", help="folder for the before/after spectrograms (PNG)")
    ap.add_argument("--table-only", action="store_true", help="print the table of the last results.json")
    args = ap.parse_args()
    work = os.path.join(args.work, "v%d-s%d-%gs" % (VERSION, args.seed, args.seconds))
    os.makedirs(work, exist_ok=True)
    outdir = os.path.join(work, "out")
    os.makedirs(outdir, exist_ok=True)
    methods = args.methods.split(",")
    if args.table_only:
        rows = json.load(open(os.path.join(work, "results.json")))
        print(table(rows, [m for m in methods if m in rows[0]]))
        return
    if "noisered" in methods and shutil.which("sox") is None:
        methods.remove("noisered")

    rows = []
    for pair in args.pairs.split(","):
        for kind in args.only.split(","):
            for snr in [int(v) for v in args.snr.split(",")]:
                name, path, clean, segments = build(work, pair, kind, snr, args.seconds, args.seed)
                noisy = read(path)
                kept = os.path.join(outdir, name + ".input.score.json")
                if os.path.exists(kept):
                    base = json.load(open(kept))
                else:
                    base = score(clean, noisy, noisy, segments, kind)
                    json.dump(base, open(kept, "w"))
                row = {"programme": name, "pair": pair, "noise": kind, "snr": snr, "input": base}
                for m in methods:
                    out = os.path.join(outdir, "%s.%s.wav" % (name, m))
                    kept = out + ".score.json"
                    if m in PEERS and os.path.exists(kept):
                        row[m] = json.load(open(kept))  # the peers do not change between runs
                        continue
                    report = process(m, args.bench, path, out, segments)
                    s = score(clean, noisy, read(out), segments, kind)
                    s["dSisdr"] = s["sisdr"] - base["sisdr"]
                    s["dStoi"] = s["stoi"] - base["stoi"]
                    if report:
                        s["report"] = report
                    row[m] = s
                    if m in PEERS:
                        json.dump(s, open(kept, "w"))
                rows.append(row)
                print(line(row, methods), flush=True)
                if snr == 20 and args.plots:
                    os.makedirs(args.plots, exist_ok=True)
                    spectrogram(os.path.join(args.plots, name + ".png"),
                                [("clean", clean), ("noisy " + name, noisy)] +
                                [(m, aligned(noisy, read(os.path.join(outdir, "%s.%s.wav" % (name, m)))))
                                 for m in ("medium", "afftdn", "noisered") if m in methods])
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(rows, f, indent=1)
    with open(os.path.join(work, "results.md"), "w") as f:
        f.write(table(rows, methods))
    print(table(rows, methods))
    print("results in", work)


def line(row, methods):
    parts = ["%-20s in: SI-SDR %5.1f STOI %.3f LSD %4.1f low %.2f" % (
        row["programme"], row["input"]["sisdr"], row["input"]["stoi"], row["input"]["lsd"],
        row["input"]["voiceLowDb"])]
    for m in methods:
        s = row[m]
        parts.append("%s dSDR %+5.1f dSTOI %+.3f LSD %4.1f pause %4.1f%s low %.2f" % (
            m, s["dSisdr"], s["dStoi"], s["lsd"], s["pauseDb"],
            " hum %4.1f" % s["humDb"] if "humDb" in s else "", s["voiceLowDb"]))
    return "\n    ".join(parts)


def ours_at(row, pause):
    """Our SI-SDR change at a pause-noise reduction, linear between our strengths (None outside)."""
    pts = sorted((row[m]["pauseDb"], row[m]["dSisdr"]) for m in OURS if m in row)
    if not pts or pause < pts[0][0] - 0.5 or pause > pts[-1][0] + 0.5:
        return None
    return float(np.interp(pause, [p for p, _ in pts], [d for _, d in pts]))


def table(rows, methods):
    out = ["| programme | input SI-SDR / STOI / LSD | " + " | ".join(methods) + " |",
           "|---|---|" + "---|" * len(methods)]
    for r in rows:
        cells = ["%.1f / %.3f / %.1f" % (r["input"]["sisdr"], r["input"]["stoi"], r["input"]["lsd"])]
        for m in methods:
            s = r[m]
            cells.append("%+.1f / %+.3f / %.1f / %.1f%s" % (
                s["dSisdr"], s["dStoi"], s["lsd"], s["pauseDb"], " / %.0f" % s["humDb"] if "humDb" in s else ""))
        out.append("| %s | %s |" % (r["programme"], " | ".join(cells)))
    out.append("")
    out.append("Cells: SI-SDR change (dB) / STOI change / log-spectral distance on speech (dB) / "
               "pause noise reduction (dB) [/ hum harmonics reduction (dB)].")
    out.append("")
    out += checks(rows, methods)
    return "\n".join(out) + "\n"


def checks(rows, methods):
    """The targets, programme by programme: what misses and the tallies."""
    ours = [m for m in OURS if m in methods]
    peers = [m for m in PEERS if m in methods]
    tally = {}
    misses = []

    def check(name, ok, what):
        t = tally.setdefault(name, [0, 0])
        t[0] += bool(ok)
        t[1] += 1
        if not ok:
            misses.append("- %s: %s" % (name, what))

    for r in rows:
        p = r["programme"]
        for m in ours:
            s = r[m]
            check("pause reduction >= strength", s["pauseDb"] >= {"light": 6, "medium": 12, "strong": 18}[m] - 0.05,
                  "%s %s %.1f dB" % (p, m, s["pauseDb"]))
            check("STOI not below input by > 0.01", s["dStoi"] >= -0.01, "%s %s %+.3f" % (p, m, s["dStoi"]))
            check("voice below 300 Hz within 1 dB", s["voiceLowDb"] < 1.0,
                  "%s %s %.2f dB (input %.2f)" % (p, m, s["voiceLowDb"], r["input"]["voiceLowDb"]))
            if "humDb" in s:
                check("hum harmonics >= 30 dB", s["humDb"] >= 30.0, "%s %s %.1f dB" % (p, m, s["humDb"]))
        if "medium" in ours:
            need = {10: 3.0, 20: 1.5}.get(r["snr"])
            if need is not None:
                check("SI-SDR gain (medium) at 10/20 dB SNR", r["medium"]["dSisdr"] >= need,
                      "%s %+.1f dB (needs %+.1f)" % (p, r["medium"]["dSisdr"], need))
        for q in peers:
            if r[q]["pauseDb"] < 1.0:
                continue
            at = ours_at(r, r[q]["pauseDb"])
            if at is not None:
                check("SI-SDR over the peer's at its pause reduction", at > r[q]["dSisdr"],
                      "%s ours %+.1f vs %s %+.1f at %.1f dB" % (p, at, q, r[q]["dSisdr"], r[q]["pauseDb"]))
        if ours and peers:
            best = min(r[m]["lsd"] for m in ours)
            worst_peer = min(r[q]["lsd"] for q in peers)
            check("LSD lower than every peer's (our best strength)", best < worst_peer,
                  "%s ours %.2f vs peers' best %.2f" % (p, best, worst_peer))
    out = ["Targets (passed / checked):", ""]
    out += ["- %s: %d / %d" % (k, v[0], v[1]) for k, v in tally.items()]
    if misses:
        out += ["", "Misses:", ""] + misses
    return out


if __name__ == "__main__":
    main()
