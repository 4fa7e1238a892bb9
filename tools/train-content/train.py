#!/usr/bin/python3 -B
"""Trains the content model (speech present, music present per 100 ms window) and writes it as C++.

    tools/train-content/train.py [--write | --check] [--cli build/cli/vantorell-cli] [--work DIR]
                                 [--sessions N] [--seconds S] [--seed S] [--jobs N]
                                 [--no-validate] [--movement]

1. Builds labelled sessions (a minute each) from the quality bench's Debian packages only: speech
   phrases, music, speech over music, effects and quiet stretches over a noise floor, each session
   through its own random recording chain (level, floor, band limits, reverberation, lossy codecs,
   sample rate, mono or stereo).
2. Reads the engine's own model inputs with `vantorell-cli features FILE --json`, so training and
   the product compute the same features.
3. Trains the model: MEMBERS small perceptrons with their own seeds, averaged in the logit domain
   and written as one wider perceptron (the engine evaluates it as one model). numpy only, one BLAS
   thread, fixed seeds: the same command, material and package versions give the same bytes.
4. With --write, writes engine/src/measure/ContentModelWeights.cpp (its header: the command, the
   data manifest, the seeds, the tool versions and the weights' digest) and
   tests/ContentModelReference.h; with --check, compares what it would write with the files in the
   tree and exits 1 when they differ.
5. Writes every model also as a weights file for `vantorell-cli --content-model` (MODELS folder):
   final.model, fold-PACKAGE.model (leave one package out) and bench-NAME.model (the folds the
   quality bench's held-out rows are scored with).
6. Leave-one-package-out validation made of the engine's own decisions: every session holding a
   package is analysed by `vantorell-cli analyze --content --windows --json --content-model` with the
   model that did not train on that package, and its labels are counted against the truth.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

# One BLAS thread: a threaded matrix product may sum in another order from run to run, and the
# weights must come out the same for the same command.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"
os.environ["MKL_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
import scipy  # noqa: E402
import scipy.signal  # noqa: E402
import soundfile  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "quality"))
import qlib  # noqa: E402
from perceptron import (BATCH, EPOCHS, HIDDEN, L2, LEARNING_RATE, MEMBERS, digest, fit,  # noqa: E402
                        scores, usable, write_model_file)

RATE = qlib.RATE
WIN = RATE // 10

# Package -> pools of the quality bench (qlib.pool names; warzone-* come from base.wz).
SPEECH = {
    "fillets-ng-data-cs": ["fillets-big", "fillets-small"],
    "asterisk-core-sounds-en-g722": ["allison-en"],
    "asterisk-core-sounds-it-g722": ["carlo-it"],
    "asterisk-core-sounds-fr-g722": ["june-fr"],
    "asterisk-core-sounds-ru-g722": ["ivr-ru"],
    "asterisk-core-sounds-es-g722": ["allison-es"],
    "asterisk-prompt-it-menardi-wav": ["menardi-it"],
    "warzone2100-data": ["warzone-voice"],
}
MUSIC = {
    "drascula-music": ["drascula"],
    "wesnoth-1.16-music": ["wesnoth"],
    "warzone2100-music": ["warzone"],
    "fretsonfire-songs-sectoid": ["fretsonfire"],
}
EFFECTS = ["hedgewars-fx", "warzone-fx"]

# The folds the quality bench scores its held-out programmes with (bench/quality/score.py): each
# leaves out every speech and music package of those programmes.
BENCH_FOLDS = {
    "fillets": ["fillets-ng-data-cs"],
    "menardi-es": ["asterisk-prompt-it-menardi-wav", "asterisk-core-sounds-es-g722"],
    "fr-ru-wesnoth-fretsonfire": ["asterisk-core-sounds-fr-g722", "asterisk-core-sounds-ru-g722",
                                  "wesnoth-1.16-music", "fretsonfire-songs-sectoid"],
}


# ---------------------------------------------------------------------------------------------
# Material


def files_of(pool, cache):
    if pool == "warzone-voice":
        return qlib.warzone_pool("voice", cache)
    if pool == "warzone-fx":
        return qlib.warzone_pool("fx", cache)
    return qlib.pool(pool)


def decode(path, start=None, duration=None, channels=1):
    """(A part of) a source file as float64 [frames, channels] at RATE: read by libsndfile and
    resampled here (many times quicker than a decoder process per phrase); G.722 through ffmpeg."""
    if path.endswith(".g722"):
        return qlib.decode(path, start=start, duration=duration, channels=channels)
    with soundfile.SoundFile(path) as f:
        rate = f.samplerate
        if start:
            f.seek(min(int(start * rate), f.frames))
        x = f.read(frames=-1 if duration is None else int(duration * rate), dtype="float64", always_2d=True)
    if path.endswith("/song.ogg") and os.path.exists(path[:-8] + "guitar.ogg"):
        # The guitar part of a Frets on Fire song sits beside song.ogg: mix both for the full song.
        g = decode(path[:-8] + "guitar.ogg", start, duration, channels)
    x = x.mean(axis=1, keepdims=True) if channels == 1 else (np.repeat(x, 2, axis=1) if x.shape[1] == 1 else x[:, :2])
    if rate != RATE:
        k = np.gcd(rate, RATE)
        x = scipy.signal.resample_poly(x, RATE // k, rate // k, axis=0)
    if path.endswith("/song.ogg") and os.path.exists(path[:-8] + "guitar.ogg"):
        n = min(len(x), len(g))
        x = x[:n] + g[:n]
    return x


def duration_of(path):
    if path.endswith(".g722"):
        return qlib.duration_of(path)
    return soundfile.info(path).duration


def trim(x, below=45.0):
    f = 480
    n = len(x) // f
    if n < 3:
        return x
    e = 10 * np.log10(np.mean(x[: n * f].reshape(n, f) ** 2, axis=1) + 1e-12)
    on = np.nonzero(e > max(e.max() - below, -65.0))[0]
    if len(on) == 0:
        return x[:0]
    return x[max(0, (on[0] - 2) * f): min(len(x), (on[-1] + 3) * f)]


def window_db(x):
    """Level (dBFS) of every 100 ms window of x (mono or stereo)."""
    n = len(x) // WIN
    y = x[: n * WIN].reshape(n, WIN, -1)
    return 10 * np.log10(np.mean(y ** 2, axis=(1, 2)) + 1e-30)


def active_rms_db(x):
    """RMS of the 100 ms windows within 30 dB of the loudest one (the level while sounding)."""
    n = len(x) // WIN
    if n == 0:
        return -100.0
    e = np.mean(x[: n * WIN].reshape(n, WIN, -1) ** 2, axis=(1, 2))
    db = 10 * np.log10(e + 1e-20)
    return float(10 * np.log10(np.mean(e[db > db.max() - 30]) + 1e-20))


def at_level(x, db):
    return x * 10 ** ((db - active_rms_db(x)) / 20)


def rms_db(x):
    return 10 * np.log10(np.mean(x ** 2) + 1e-20)


def band(rng, x, lo, hi, order=2):
    sos = scipy.signal.butter(order, [lo, hi], "band", fs=RATE, output="sos")
    return scipy.signal.sosfilt(sos, x, axis=0)


FLOOR_KINDS = ["hiss", "room", "fan", "hvac", "brown", "hum", "hum+hiss", "brown+hum", "fan+hum", "hvac+hiss"]


def noise(rng, n, kind):
    """Stereo noise of one kind at unit RMS: hiss, room tone (pink), fan, HVAC rumble, brown field
    noise, 50/60 Hz mains hum with harmonics, or two of them together ("hum+hiss")."""
    t = np.arange(n) / RATE
    parts = []
    for k in kind.split("+"):
        w = rng.standard_normal((n, 2))
        if k == "room":
            w = scipy.signal.lfilter([0.049922035, -0.095993537, 0.050612699, -0.004408786],
                                     [1.0, -2.494956002, 2.017265875, -0.522189400], w, axis=0)
        elif k == "brown":
            w = band(rng, scipy.signal.lfilter([1.0], [1.0, -0.995], w, axis=0), 40, rng.uniform(1500, 5000))
        elif k == "fan":
            w = band(rng, w, 80, rng.uniform(400, 1500)) * (1 + 0.3 * np.sin(2 * np.pi * rng.uniform(10, 40) * t))[:, None]
        elif k == "hvac":
            w = band(rng, scipy.signal.lfilter([1.0], [1.0, -0.98], w, axis=0), 25, rng.uniform(150, 400), 3)
            w *= (1 + 0.15 * np.sin(2 * np.pi * rng.uniform(0.2, 1.0) * t))[:, None]
        elif k == "hum":
            f0 = rng.choice([50.0, 60.0])
            h = sum(rng.uniform(0.1, 1.0) / j * np.sin(2 * np.pi * f0 * j * t + rng.uniform(0, 6)) for j in range(1, 8))
            w = np.stack([h, h], axis=1)
        parts.append(w / np.sqrt(np.mean(w ** 2) + 1e-30))
    return sum(parts) / np.sqrt(len(parts))


def reverb(rng, x, wet=None):
    rt60 = rng.uniform(0.2, 0.9)
    n = int(rt60 * RATE)
    ir = rng.standard_normal(n) * np.exp(-6.9 * np.arange(n) / n)
    ir /= np.sqrt(np.sum(ir ** 2))
    wet = rng.uniform(0.1, 0.4) if wet is None else wet
    y = scipy.signal.fftconvolve(x, ir[:, None], axes=0)[: len(x)]
    return (1 - wet) * x + wet * y


def phrases(rng, files, seconds, level, speakers_gap):
    """Phrases of one package, one or two speakers' levels, short pauses between them."""
    out = []
    total = 0
    while total < seconds * RATE:
        path = files[rng.integers(len(files))]
        x = trim(decode(path)[:, 0])
        if not 0.5 <= len(x) / RATE <= 8.0:
            continue
        lv = level - (speakers_gap if rng.uniform() < 0.5 else 0.0) + rng.normal(0, 1.0)
        x = at_level(x, lv)
        gap = np.zeros(int(rng.uniform(0.15, 1.2) * RATE))
        out += [x, gap]
        total += len(x) + len(gap)
    y = np.concatenate(out)[: int(seconds * RATE)]
    return np.stack([y, y], axis=1)


def music_excerpt(rng, files, seconds):
    path = files[rng.integers(len(files))]
    total = duration_of(path)
    start = float(rng.uniform(5.0, total - seconds - 2.0)) if total > seconds + 10 else 0.0
    x = decode(path, start=start, duration=seconds, channels=2)
    if len(x) < int(seconds * RATE):
        x = np.concatenate([x] * int(np.ceil(seconds * RATE / max(1, len(x)))))
    return x[: int(seconds * RATE)]


def fade(x, a, b):
    n, m = int(a * RATE), int(b * RATE)
    x = x.copy()
    if n:
        x[:n] *= np.linspace(0, 1, n)[:, None]
    if m:
        x[-m:] *= np.linspace(1, 0, m)[:, None]
    return x


def ffmpeg_roundtrip(x, rate, encode, container):
    """x (48 kHz float) through an ffmpeg encoder and back: (audio at rate, channels kept)."""
    channels = x.shape[1]
    with tempfile.TemporaryDirectory(prefix="train-content-") as tmp:
        src, enc = os.path.join(tmp, "in.wav"), os.path.join(tmp, "coded." + container)
        soundfile.write(src, np.clip(x, -1, 1), RATE, subtype="FLOAT")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", src, "-ar", str(rate)] + encode +
                       ["-fflags", "+bitexact", "-flags:a", "+bitexact", enc], check=True)
        y = qlib.decode(enc, channels=channels, rate=rate)
    n = int(round(len(x) * rate / RATE))
    return np.concatenate([y, np.zeros((max(0, n - len(y)), channels))])[:n]


def resample(x, rate_out):
    if rate_out == RATE:
        return x
    g = np.gcd(int(rate_out), RATE)
    return scipy.signal.resample_poly(x, int(rate_out) // g, RATE // g, axis=0)


def chain(rng, x):
    """One recording chain over the whole session: reverberation, band limits, EQ tilt, mono, and
    one of: as recorded (48 or 44.1 kHz), a low sample rate, MP3 at 64-128 kbps, G.722 (16 kHz)
    or telephone (300-3400 Hz, 8 kHz mu-law). Returns (audio, rate, what was done)."""
    info = {}
    if rng.uniform() < 0.35:
        info["reverb"] = True
        x = reverb(rng, x)
    if rng.uniform() < 0.45:
        top = rng.uniform(3400, 11000)
        info["lowpass"] = round(top)
        x = scipy.signal.sosfilt(scipy.signal.butter(int(rng.choice([4, 6, 8])), top, "low", fs=RATE,
                                                     output="sos"), x, axis=0)
    if rng.uniform() < 0.4:
        bottom = rng.uniform(50, 300)
        info["highpass"] = round(bottom)
        x = scipy.signal.sosfilt(scipy.signal.butter(2, bottom, "high", fs=RATE, output="sos"), x, axis=0)
    if rng.uniform() < 0.4:
        tilt = rng.uniform(-0.6, 1.0)
        info["tilt"] = round(tilt, 2)
        x = x + tilt * scipy.signal.sosfilt(scipy.signal.butter(1, 1500, "high", fs=RATE, output="sos"), x, axis=0)
    if rng.uniform() < 0.35:
        x = x.mean(axis=1, keepdims=True)
        info["mono"] = True
    peak = np.max(np.abs(x))
    if peak > 0.99:  # a recorder does not clip the whole session: it was set lower
        x = x * 0.99 / peak
        info["lowered"] = round(20 * np.log10(peak / 0.99), 1)
    kind = rng.choice(["plain", "lowrate", "mp3", "g722", "telephone"], p=[0.45, 0.12, 0.25, 0.1, 0.08])
    info["codec"] = str(kind)
    if kind == "plain":
        rate = int(rng.choice([48000, 44100]))
        return resample(x, rate), rate, info
    if kind == "lowrate":
        rate = int(rng.choice([11025, 16000, 22050, 32000]))
        return resample(x, rate), rate, info
    if kind == "mp3":
        kbps = int(rng.choice([64, 80, 96, 112, 128]))
        rate = 44100 if kbps >= 96 else int(rng.choice([44100, 22050]))
        info["kbps"] = kbps
        return ffmpeg_roundtrip(x, rate, ["-c:a", "libmp3lame", "-b:a", "%dk" % kbps], "mp3"), rate, info
    if kind == "g722":
        return ffmpeg_roundtrip(x.mean(axis=1, keepdims=True), 16000, ["-c:a", "g722", "-f", "g722"],
                                "g722"), 16000, info
    phone = scipy.signal.sosfilt(scipy.signal.butter(4, [300, 3400], "band", fs=RATE, output="sos"),
                                 x.mean(axis=1, keepdims=True), axis=0)
    return ffmpeg_roundtrip(phone, 8000, ["-c:a", "pcm_mulaw"], "wav"), 8000, info


def build_session(args):
    """Builds session index with its speech and music package; writes NAME.wav and NAME.json."""
    work, index, seed, speech_pkg, music_pkg, seconds = args
    name = "s%03d" % index
    wav, meta = os.path.join(work, name + ".wav"), os.path.join(work, name + ".json")
    if os.path.exists(wav) and os.path.exists(meta):
        return name
    rng = np.random.default_rng([seed, index, zlib.crc32(name.encode())])
    cache = os.path.join(work, "_sources")
    sfiles = [f for p in SPEECH[speech_pkg] for f in files_of(p, cache)]
    mfiles = [f for p in MUSIC[music_pkg] for f in files_of(p, cache)]
    fxfiles = [f for p in EFFECTS for f in files_of(p, cache)]

    n = int(seconds * RATE)
    speech_t, music_t, fx_t, other_t = (np.zeros((n, 2)) for _ in range(4))
    # The level the voice is recorded at, and the floor under it: every class gets both.
    speech_level = rng.uniform(-50, -10)
    gap = rng.uniform(0, 12)
    floor_kind = None if rng.uniform() < 0.12 else str(rng.choice(FLOOR_KINDS))
    floor_db = speech_level - rng.uniform(10, 45) if floor_kind else -200.0
    kinds = ["speech", "speech", "music", "mixed", "mixed", "quiet", "effects", "speech", "music"]
    rng.shuffle(kinds)
    t = 0
    log = []
    music_ref = np.full(n // WIN + 1, -200.0)

    def put(track, x, at):
        b = min(n, at + len(x))
        if b > at:
            track[at:b] += x[: b - at]
        return b

    for kind in kinds:
        if t >= n - RATE:
            break
        length = {"speech": (5, 12), "music": (4, 10), "mixed": (6, 14), "quiet": (2, 6), "effects": (2, 5)}[kind]
        sec = float(rng.uniform(*length))
        if kind in ("speech", "mixed"):
            x = phrases(rng, sfiles, sec, speech_level, gap)
            if kind == "mixed":
                rel = rng.uniform(-25, -8)
                bed = music_excerpt(rng, mfiles, sec)
                if rng.uniform() < 0.3:
                    bed = reverb(rng, bed, wet=rng.uniform(0.2, 0.5))
                bed = fade(at_level(bed, speech_level + rel), 0.3, 0.3)
                put(music_t, bed, t)
                music_ref[t // WIN: (t + len(bed)) // WIN] = speech_level + rel
                log.append([kind, t / RATE, sec, round(rel, 1)])
            else:
                log.append([kind, t / RATE, sec])
            put(speech_t, x, t)
        elif kind == "music":
            lv = speech_level + rng.uniform(-10, 4)
            x = fade(at_level(music_excerpt(rng, mfiles, sec), lv), 0.2, 0.5)
            if rng.uniform() < 0.2:  # mastered hot and clipped
                top = np.max(np.abs(x)) * 10 ** (-rng.uniform(3, 10) / 20)
                x = np.clip(x, -top, top)
            put(music_t, x, t)
            music_ref[t // WIN: (t + len(x)) // WIN] = lv
            log.append([kind, t / RATE, sec])
        elif kind == "effects":
            u = t
            while u < min(t + sec * RATE, n):
                path = fxfiles[rng.integers(len(fxfiles))]
                x = trim(decode(path, channels=2).mean(axis=1), below=50)
                if not 0.2 <= len(x) / RATE <= 3.0:
                    continue
                x = x * 10 ** ((speech_level + rng.uniform(0, 20)) / 20) / max(1e-9, np.max(np.abs(x)))
                u = put(fx_t, np.stack([x, x], axis=1), u) + int(rng.uniform(0.1, 0.8) * RATE)
            log.append([kind, t / RATE, sec])
        else:  # a quiet stretch: the floor alone, or another noise over it for a while
            what = "floor"
            if rng.uniform() < 0.4 or not floor_kind:
                what = str(rng.choice(FLOOR_KINDS))
                lv = (floor_db + rng.uniform(0, 6)) if floor_kind else speech_level - rng.uniform(20, 45)
                put(other_t, fade(noise(rng, int(sec * RATE), what) * 10 ** (lv / 20), 0.05, 0.05), t)
            log.append([kind, t / RATE, sec, what])
        t += int(sec * RATE)
    n = min(t, n)
    mix = (speech_t + music_t + fx_t + other_t)[:n]
    if floor_kind:
        mix = mix + noise(rng, n, floor_kind) * 10 ** (floor_db / 20)
    audio, rate_out, info = chain(rng, mix)

    # Labels per 100 ms window from the clean components as placed (1, 0, or -1 = not used): a
    # voice (or music) counts where it stands over the floor, not where it sinks under it.
    windows = n // WIN
    heard = floor_db + 3.0
    sp_db = window_db(speech_t[: windows * WIN, :1])
    peak = sp_db.max() if windows else -100
    speech = np.where(sp_db > max(peak - 35, heard), 1, np.where(sp_db < min(peak - 50, floor_db - 10), 0, -1))
    mu_db = window_db(music_t[: windows * WIN])
    ref = music_ref[:windows]
    music = np.where(mu_db > np.maximum(ref - 40, heard), 1,
                     np.where(mu_db < min(speech_level - 70, floor_db - 10), 0, -1))
    fx_db = window_db(fx_t[: windows * WIN])
    effects = np.where(fx_db > max(speech_level - 40, heard), 1, 0)
    soundfile.write(wav, np.clip(audio, -1, 1), rate_out, subtype="PCM_24")
    with open(meta, "w") as f:
        json.dump({"speechPackage": speech_pkg, "musicPackage": music_pkg, "segments": log,
                   "speechLevel": round(speech_level, 1), "floor": [floor_kind, round(floor_db, 1)],
                   "chain": info, "speech": speech.tolist(), "music": music.tolist(),
                   "effects": effects.tolist(), "rate": rate_out}, f)
    return name


def plan(sessions):
    """Sessions cycle through the pairings of speech and music packages."""
    # The two-speaker voice-acting package counts twice: its expressive voices are the hardest.
    sp, mu = sorted(SPEECH) + ["fillets-ng-data-cs"], sorted(MUSIC)
    return [(sp[i % len(sp)], mu[(i // len(sp) + i) % len(mu)]) for i in range(sessions)]


# ---------------------------------------------------------------------------------------------
# Model inputs


def run_cli(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def load(work, cli, names, jobs):
    """The engine's inputs of every session's windows (cached beside the session per CLI build)."""
    stamp = "%d" % os.path.getmtime(cli)

    def one(name):
        cache = os.path.join(work, name + ".features.json")
        if os.path.exists(cache):
            f = json.load(open(cache))
            if f.get("cliStamp") == stamp:
                return f
        f = json.loads(run_cli([cli, "features", os.path.join(work, name + ".wav"), "--json"]))
        f = {"cliStamp": stamp, "names": f["names"],
             "inputs": [w["inputs"] for w in f["windows"]], "valid": [w["valid"] for w in f["windows"]]}
        with open(cache + ".tmp", "w") as out:
            json.dump(f, out)
        os.replace(cache + ".tmp", cache)
        return f

    with ThreadPoolExecutor(jobs) as ex:
        feats = list(ex.map(one, names))
    rows = []
    for name, f in zip(names, feats):
        meta = json.load(open(os.path.join(work, name + ".json")))
        x = np.array(f["inputs"], dtype=np.float64)
        m = min(len(x), len(meta["speech"]))
        rows.append({"name": name, "x": x[:m], "valid": np.array(f["valid"][:m], dtype=bool),
                     "speech": np.array(meta["speech"][:m]), "music": np.array(meta["music"][:m]),
                     "effects": np.array(meta["effects"][:m]),
                     "speechPackage": meta["speechPackage"], "musicPackage": meta["musicPackage"],
                     "names": f["names"]})
    return rows


# ---------------------------------------------------------------------------------------------
# Weights files


def c_float(x):
    """A float literal of x that C++ reads back to the same float32 ("0.0f", not "0f")."""
    t = "%.9g" % x
    return t + (".0f" if t.lstrip("-").isdigit() else "f")


def c_array(name, values):
    v = np.asarray(values, dtype=np.float32).ravel()
    body = ",\n    ".join(", ".join(c_float(x) for x in v[i: i + 6]) for i in range(0, len(v), 6))
    return "float const %s[%d] = {\n    %s\n};\n" % (name, len(v), body)


def package_versions():
    out = []
    for p in sorted(set(SPEECH) | set(MUSIC) | {"hedgewars-data", "warzone2100-data"}):
        v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", p], capture_output=True, text=True).stdout
        out.append("%s %s" % (p, v or "(not installed)"))
    return out


def tool_versions():
    def dpkg(p):
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", p], capture_output=True, text=True).stdout or "?"
    ff = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.split("\n")[0]
    return ["python3-numpy %s, python3-scipy %s, python3-soundfile %s, libblas3 %s, libmp3lame0 %s" % (
        np.__version__, scipy.__version__, soundfile.__version__, dpkg("libblas3"), dpkg("libmp3lame0")),
        ff.split(" Copyright")[0]]


def data_list(work):
    """Per pool: the number of source files and a digest of their sorted names and sizes."""
    cache = os.path.join(work, "_sources")
    out = []
    for pool in sorted({p for v in list(SPEECH.values()) + list(MUSIC.values()) for p in v} | set(EFFECTS)):
        files = files_of(pool, cache)
        names = sorted("%s %d" % (os.path.relpath(f, "/usr/share") if f.startswith("/usr/share")
                                  else os.path.basename(f), os.path.getsize(f)) for f in files)
        out.append("%s: %d files, sha1 %s" % (pool, len(names), hashlib.sha1("\n".join(names).encode()).hexdigest()[:16]))
    return out


def material_stamp(seed, seconds):
    """Names the session folder after the code that builds the material, the seed and the length,
    so that a changed builder never reuses sessions built by an older one."""
    src = open(os.path.abspath(__file__)).read()
    material = src[src.index("# Material"): src.index("# Model")]
    return "m%08x-seed%d-%gs" % (zlib.crc32(material.encode()), seed, seconds)


def session_digest(work, names):
    """One digest of every session's audio and labels: the material the model was trained on."""
    h = hashlib.sha256()
    for name in names:
        for ext in (".wav", ".json"):
            with open(os.path.join(work, name + ext), "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:16]


def weights_source(model, command, sessions, seconds, seed, work, rows, names):
    w1, b1, w2, b2, w3, b3 = model["layers"]
    d = digest(model)
    header = ["// Generated by tools/train-content/train.py; do not edit. Rebuilt byte for byte (after",
              "// bench/quality/get-data.sh and a build of vantorell-cli) by:",
              "//   " + command,
              "// `train.py --check` reruns it and compares. Weights digest (contentModelDigest): " + d,
              "// Model: %d perceptrons %s (seeds %s), ReLU, two logistic outputs, averaged in the" % (
                  MEMBERS, "-".join(map(str, HIDDEN)), ", ".join(str(seed * 100 + i) for i in range(MEMBERS))),
              "// logit domain as one %d-%d perceptron; %d epochs, batch %d, Adam %g, L2 %g." % (
                  w1.shape[1], w2.shape[1], EPOCHS, BATCH, LEARNING_RATE, L2),
              "// Material: %d sessions of %g s (seed %d, folder %s, digest %s), %d windows;" % (
                  sessions, seconds, seed, os.path.basename(work), session_digest(work, names),
                  sum(len(r["x"]) for r in rows)),
              "// inputs from `vantorell-cli features` of the same tree.",
              "// Tools: " + tool_versions()[0] + ";",
              "//   " + tool_versions()[1],
              "// Training material (Debian packages, the quality bench's list):"]
    header += ["//   " + p for p in package_versions()]
    header += ["// Data list (source pools: files, digest of their names and sizes):"]
    header += ["//   " + p for p in data_list(work)]
    src = "\n".join(header) + "\n"
    src += '#include "measure/ContentModel.h"\n\nnamespace vantorell::detail\n{\nnamespace\n{\n'
    src += "// Inputs: " + ", ".join(rows[0]["names"]) + "\n"
    src += c_array("inputMean", model["mean"]) + c_array("inputScale", model["scale"])
    src += c_array("weights1", w1) + c_array("bias1", b1) + c_array("weights2", w2) + c_array("bias2", b2)
    src += c_array("weights3", w3) + c_array("bias3", b3)
    src += "} // namespace\n\n"
    src += "static_assert (%d == contentInputCount, \"the model was trained on another input list\");\n\n" % w1.shape[0]
    src += ("ContentModelWeights const contentModel{ %d, %d, %d, inputMean, inputScale, weights1, bias1,\n"
            "                                        weights2, bias2, weights3, bias3 };\n" % (
                w1.shape[0], w1.shape[1], w2.shape[1]))
    src += "\nchar const contentModelStoredDigest[] = \"%s\";\n" % d
    src += "\n} // namespace vantorell::detail\n"
    return src


def reference_source(model, rows, seed):
    """Reference scores for the C++ test: a spread of windows from every class, scored here in
    float64 with the float32 weights the engine holds."""
    rng = np.random.default_rng(seed)
    picks = []
    for r in rows[:12]:
        u = np.nonzero(usable(r))[0]
        for i in rng.choice(u, min(4, len(u)), replace=False):
            picks.append(r["x"][i].astype(np.float32).astype(np.float64))
    x = np.array(picks)
    p = scores(model, x)
    ref = ["// Generated by tools/train-content/train.py with the model in",
           "// engine/src/measure/ContentModelWeights.cpp (weights digest %s); do not edit." % digest(model),
           "#pragma once", "", "#include <array>", "", "namespace vantorell::test", "{",
           "/** Stored model inputs of real windows and the training tool's probabilities for them. */",
           "struct ContentReference", "{", "    std::array<float, %d> inputs;" % x.shape[1],
           "    double speech;", "    double music;", "};", "",
           "inline ContentReference const contentReferences[] = {"]
    for xi, pi in zip(x, p):
        ref.append("    { { " + ", ".join(c_float(v) for v in xi.astype(np.float32)) + " }, %.12g, %.12g }," % (
            pi[0], pi[1]))
    ref += ["};", "} // namespace vantorell::test", ""]
    return "\n".join(ref)


# ---------------------------------------------------------------------------------------------
# Validation on the engine's decisions

LABEL_SPEECH, LABEL_MUSIC, LABEL_MIXED = "Speech", "Music", "Mixed"
LABEL_EFFECTS, LABEL_QUIET = "Effects", "Quiet / ambience"


def engine_labels(cli, model_path, wav, cache):
    """(labels, protected) of every window as `vantorell-cli analyze` decides them with the model."""
    if os.path.exists(cache):
        return json.load(open(cache))
    cmd = [cli, "analyze", wav, "--content", "--windows", "--json"]
    if model_path:
        cmd += ["--content-model", model_path]
    rep = json.loads(run_cli(cmd))["results"][0]
    out = {"labels": [w["contentLabel"] for w in rep["windows"]],
           "protected": [bool(w["isProtected"]) for w in rep["windows"]]}
    with open(cache + ".tmp", "w") as f:
        json.dump(out, f)
    os.replace(cache + ".tmp", cache)
    return out


def count(rows, decided):
    """Counts of the table's figures over rows, with decided[name] = engine labels."""
    c = {k: [0, 0] for k in ("speech", "present", "protected", "music", "musicProt", "mixedPresent",
                             "mixedMusic", "effectsSpeech", "quiet")}
    for r in rows:
        d = decided[r["name"]]
        m = min(len(d["labels"]), len(r["speech"]))
        lab = np.array(d["labels"][:m])
        prot = np.array(d["protected"][:m])
        sp, mu, fx = r["speech"][:m], r["music"][:m], r["effects"][:m]
        only_speech = (sp == 1) & (mu == 0)
        only_music = (mu == 1) & (sp == 0)
        mixed = (sp == 1) & (mu == 1)
        neither = (sp == 0) & (mu == 0)

        def add(key, mask, hit):
            c[key][0] += int(np.sum(mask & hit))
            c[key][1] += int(np.sum(mask))
        present = (lab == LABEL_SPEECH) | (lab == LABEL_MIXED)
        add("speech", only_speech, lab == LABEL_SPEECH)
        add("present", only_speech, present)
        add("protected", only_speech, prot & ((lab == LABEL_MUSIC) | (lab == LABEL_EFFECTS)))
        add("music", only_music, lab == LABEL_MUSIC)
        add("musicProt", only_music, prot)
        add("mixedPresent", mixed, present)
        add("mixedMusic", mixed, lab == LABEL_MUSIC)
        add("effectsSpeech", neither & (fx == 1), lab == LABEL_SPEECH)
        add("quiet", neither & (fx == 0), lab == LABEL_QUIET)
    return c


TABLE = [("speech", "Speech"), ("present", "present"), ("protected", "prot."), ("music", "Music"),
         ("musicProt", "mus. prot."), ("mixedPresent", "over music present"), ("mixedMusic", "over music Music"),
         ("effectsSpeech", "effects Speech"), ("quiet", "pauses Quiet")]


def table_line(title, c):
    cells = ["%.1f %%" % (100.0 * a / b) if b else "-" for a, b in (c[k] for k, _ in TABLE)]
    return "| %s | %d | %s |" % (title, c["speech"][1] + c["music"][1] + c["mixedPresent"][1] + c["quiet"][1],
                                 " | ".join(cells))


def table_head():
    return ("| held out | windows | " + " | ".join(t for _, t in TABLE) + " |\n|---|---:|" +
            "---:|" * len(TABLE))


# ---------------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "vantorell-cli"))
    ap.add_argument("--work", default="/tmp/vantorell-train-content")
    ap.add_argument("--models", help="folder for the weights files (default: WORK/models)")
    ap.add_argument("--sessions", type=int, default=72, help="labelled sessions to build (default 72)")
    ap.add_argument("--seconds", type=float, default=60.0, help="length of one session (default 60)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--no-validate", action="store_true", help="skip the leave-one-package-out validation")
    ap.add_argument("--movement", action="store_true",
                    help="also train with other seeds and report how much the model moves")
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--write", action="store_true", help="write the C++ weights and the test reference")
    group.add_argument("--check", action="store_true",
                       help="compare what --write would write with the files in the tree (exit 1 if they differ)")
    a = ap.parse_args()
    root_work = a.work
    a.work = os.path.join(a.work, material_stamp(a.seed, a.seconds))
    models = a.models or os.path.join(root_work, "models")
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(models, exist_ok=True)
    cli = os.path.abspath(a.cli)
    if not os.access(cli, os.X_OK):
        sys.exit("train.py: no vantorell-cli at %s (build it, or pass --cli PATH)" % cli)

    # The pools are read (and warzone2100's members extracted) once here, not by two workers at once.
    for pool in sorted({p for v in list(SPEECH.values()) + list(MUSIC.values()) for p in v} | set(EFFECTS)):
        files_of(pool, os.path.join(a.work, "_sources"))
    pairs = plan(a.sessions)
    jobs = [(a.work, i, a.seed, sp, mu, a.seconds) for i, (sp, mu) in enumerate(pairs)]
    print("building %d sessions in %s ..." % (len(jobs), a.work), flush=True)
    with ProcessPoolExecutor(a.jobs) as ex:
        names = list(ex.map(build_session, jobs))
    print("reading the engine's features ...", flush=True)
    rows = load(a.work, cli, names, a.jobs)

    model = fit(rows, a.seed)
    write_model_file(os.path.join(models, "final.model"), model, "all packages, seed %d" % a.seed)
    command = "tools/train-content/train.py --write --sessions %d --seconds %g --seed %d" % (
        a.sessions, a.seconds, a.seed)
    src = weights_source(model, command, a.sessions, a.seconds, a.seed, a.work, rows, names)
    ref = reference_source(model, rows, a.seed)
    weights_path = os.path.join(ROOT, "engine", "src", "measure", "ContentModelWeights.cpp")
    ref_path = os.path.join(ROOT, "tests", "ContentModelReference.h")
    print("final model: weights digest %s, file sha256 %s" % (
        digest(model), hashlib.sha256(src.encode()).hexdigest()), flush=True)
    if a.write:
        for path, text in ((weights_path, src), (ref_path, ref)):
            with open(path, "w") as f:
                f.write(text)
        print("wrote engine/src/measure/ContentModelWeights.cpp and tests/ContentModelReference.h", flush=True)
    if a.check:
        shipped = open(weights_path).read()
        same = shipped == src and open(ref_path).read() == ref
        print("shipped weights: file sha256 %s: %s" % (
            hashlib.sha256(shipped.encode()).hexdigest(), "identical" if same else "DIFFERENT"), flush=True)
        if not same:
            sys.exit(1)

    if a.movement:
        # How much one training moves with its seeds alone (same material): decisions that flip.
        x = np.concatenate([r["x"][usable(r)] for r in rows])
        base = scores(model, x) >= 0.5
        for label, other in (("ensemble, seeds +1000", fit(rows, a.seed + 10, MEMBERS)),
                             ("one member, seed 100", fit(rows, a.seed, 1)),
                             ("one member, seed 1100", fit(rows, a.seed + 10, 1))):
            flips = np.mean((scores(other, x) >= 0.5) != base, axis=0)
            print("movement against the final model (%s): speech decisions differ in %.2f %%, music in %.2f %%"
                  % (label, 100 * flips[0], 100 * flips[1]), flush=True)
        single = [scores(fit(rows, s, 1), x) >= 0.5 for s in (a.seed, a.seed + 10)]
        flips = np.mean(single[0] != single[1], axis=0)
        print("movement between two single members: speech %.2f %%, music %.2f %%" % (
            100 * flips[0], 100 * flips[1]), flush=True)

    # Fold models: leave one package out, and the quality bench's folds.
    folds = {("fold-" + p): [p] for p in sorted(SPEECH) + sorted(MUSIC)}
    folds.update({("bench-" + k): v for k, v in BENCH_FOLDS.items()})
    fold_paths = {}
    for name, held in folds.items():
        path = os.path.join(models, name + ".model")
        train = [r for r in rows if r["speechPackage"] not in held and r["musicPackage"] not in held]
        write_model_file(path, fit(train, a.seed), "trained without " + ", ".join(held))
        fold_paths[name] = path
    print("wrote %d weights files to %s" % (len(folds) + 1, models), flush=True)
    if a.no_validate:
        return

    print("\nleave-one-package-out, the engine's labels (vantorell-cli analyze --content-model):")
    print(table_head())
    evaldir = os.path.join(a.work, "eval")
    os.makedirs(evaldir, exist_ok=True)
    total = None
    for pkg in sorted(SPEECH) + sorted(MUSIC):
        test = [r for r in rows if pkg in (r["speechPackage"], r["musicPackage"])]
        path = fold_paths["fold-" + pkg]
        dg = open(path).read().split("digest ")[1].split()[0].split(":")[1]

        # Cached per model and per build of the program: another build may decide otherwise.
        def one(r, path=path, dg=dg):
            return r["name"], engine_labels(cli, path, os.path.join(a.work, r["name"] + ".wav"),
                                            os.path.join(evaldir, "%s-%s-%d.json" % (
                                                r["name"], dg, os.path.getmtime(cli))))
        with ThreadPoolExecutor(a.jobs) as ex:
            decided = dict(ex.map(one, test))
        c = count(test, decided)
        print(table_line(pkg, c), flush=True)
        if pkg in SPEECH:  # each session once: by its speech package's fold
            total = c if total is None else {k: [total[k][0] + c[k][0], total[k][1] + c[k][1]] for k in c}
    print(table_line("all sessions (by speech fold)", total), flush=True)


if __name__ == "__main__":
    main()
