"""Shared helpers of the quality bench: the source material on disk, decoding through ffmpeg,
a BS.1770 K-weighted meter in numpy, and ffmpeg's ebur128 filter as the independent meter.

Nothing here calls Vantorell's own code: every figure the bench reports about an output comes
from ffmpeg or from the numpy meter below (which is checked against ffmpeg by the tests).
"""

import glob
import json
import os
import re
import subprocess

import numpy as np
import scipy.signal

RATE = 48000
HOP = 0.1  # seconds between meter blocks, and the length of one analysis window
TARGET = -16.0  # LUFS: vantorell-cli's default (podcast) target; the peers get the same

# ---------------------------------------------------------------------------------------------
# Source material (Debian packages only; see get-data.sh)

FILLETS = "/usr/share/games/fillets-ng/sound"
ASTERISK = "/usr/share/asterisk/sounds"
DRASCULA = "/usr/share/scummvm/drascula/audio"
WESNOTH = "/usr/share/games/wesnoth/1.16/data/core/music"
WZ_MUSIC = "/usr/share/games/warzone2100/music"
WZ_DATA = "/usr/share/games/warzone2100/base.wz"
FOF = "/usr/share/games/fretsonfire/data/songs/sectoid"
HEDGEWARS = "/usr/share/games/hedgewars/Data/Sounds"

# Which package provides each pool, for clear messages when material is missing.
PACKAGES = {
    "fillets-big": "fillets-ng-data-cs",
    "fillets-small": "fillets-ng-data-cs",
    "allison-en": "asterisk-core-sounds-en-g722",
    "carlo-it": "asterisk-core-sounds-it-g722",
    "june-fr": "asterisk-core-sounds-fr-g722",
    "ivr-ru": "asterisk-core-sounds-ru-g722",
    "allison-es": "asterisk-core-sounds-es-g722",
    "menardi-it": "asterisk-prompt-it-menardi-wav",
    "drascula": "drascula-music",
    "wesnoth": "wesnoth-1.16-music",
    "warzone": "warzone2100-music",
    "fretsonfire": "fretsonfire-songs-sectoid",
    "hedgewars-fx": "hedgewars-data",
}


class MissingMaterial(RuntimeError):
    pass


def _sorted(paths):
    return sorted(set(paths))


def pool(name):
    """Sorted list of the source files of one pool. Raises MissingMaterial naming the package."""
    if name == "fillets-big":  # the big fish: "-v-" lines (velka ryba)
        files = glob.glob(os.path.join(FILLETS, "*", "cs", "*-v-*.ogg"))
    elif name == "fillets-small":  # the small fish: "-m-" lines (mala ryba)
        files = glob.glob(os.path.join(FILLETS, "*", "cs", "*-m-*.ogg"))
    elif name in ("allison-en", "carlo-it", "june-fr", "ivr-ru", "allison-es", "menardi-it"):
        folder = {"allison-en": "en_US_f_Allison", "carlo-it": "it_IT_m_Carlo",
                  "june-fr": "fr_CA_f_June", "ivr-ru": "ru_RU_f_IvrvoiceRU",
                  "allison-es": "es_MX_f_Allison", "menardi-it": "it_IT_f_Menardi"}[name]
        # Whole prompts only (letters, digits and the silence files are too short to be
        # phrases); the 16 kHz G.722 versions of the core voices, the 8 kHz WAV of the prompts.
        ext = "*.wav" if name == "menardi-it" else "*.g722"
        files = glob.glob(os.path.join(ASTERISK, folder, ext))
    elif name == "drascula":
        files = glob.glob(os.path.join(DRASCULA, "track*.ogg"))
    elif name == "wesnoth":
        files = [f for f in glob.glob(os.path.join(WESNOTH, "*.ogg"))
                 if os.path.basename(f) != "silence.ogg"]
    elif name == "warzone":
        files = glob.glob(os.path.join(WZ_MUSIC, "albums", "*", "*.opus"))
    elif name == "fretsonfire":
        files = glob.glob(os.path.join(FOF, "*", "song.ogg"))
    elif name == "hedgewars-fx":
        # Non-voice sounds only (the voices live in the voices/ sub-folder).
        skip = {"hell_growl.ogg", "hell_ooff.ogg", "hell_ow.ogg", "hell_ugh.ogg", "Yoohoo.ogg",
                "Kiss.ogg", "hogchant3.ogg", "Hellish.ogg", "ride_of_the_valkyries.ogg"}
        files = [f for f in glob.glob(os.path.join(HEDGEWARS, "*.ogg"))
                 if os.path.basename(f) not in skip]
    else:
        raise ValueError("unknown pool " + name)
    files = _sorted(files)
    if not files:
        raise MissingMaterial("no source files for '%s': install the Debian package %s "
                              "(bench/quality/get-data.sh installs all of them)"
                              % (name, PACKAGES.get(name, "?")))
    return files


def _wz_extract(member_glob, cache):
    """Extracts warzone2100-data members (inside the base.wz zip) into cache, sorted list."""
    import zipfile
    if not os.path.exists(WZ_DATA):
        raise MissingMaterial("warzone2100-data is not installed (bench/quality/get-data.sh)")
    out = []
    with zipfile.ZipFile(WZ_DATA) as z:
        for n in sorted(z.namelist()):
            if re.fullmatch(member_glob, n):
                dest = os.path.join(cache, n.replace("/", "_"))
                if not os.path.exists(dest):
                    os.makedirs(cache, exist_ok=True)
                    with z.open(n) as src, open(dest + ".tmp", "wb") as dst:
                        dst.write(src.read())
                    os.replace(dest + ".tmp", dest)
                out.append(dest)
    return out


def warzone_pool(kind, cache):
    """'voice': spoken mission messages; 'fx': non-voice sound effects."""
    if kind == "voice":
        return _wz_extract(r"audio/memressp/(missmesg|cmndrvoc|research|detect)/.*\.ogg", cache)
    return _wz_extract(r"audio/sfx/(explons|vehicle|building|misc)/.*\.ogg", cache)


# ---------------------------------------------------------------------------------------------
# Decoding and ffmpeg


def decode(path, start=None, duration=None, channels=1, rate=RATE):
    """Decodes (a part of) any file ffmpeg reads to float64 [frames, channels] at rate."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error"]
    if start is not None:
        cmd += ["-ss", "%.6f" % start]
    if duration is not None:
        cmd += ["-t", "%.6f" % duration]
    # The guitar part of a Frets on Fire song sits beside song.ogg: mix both for the full song.
    extra = []
    if path.endswith("/song.ogg") and os.path.exists(path[:-8] + "guitar.ogg"):
        extra = [path[:-8] + "guitar.ogg"]
    cmd += ["-i", path]
    for e in extra:
        if start is not None:
            cmd += ["-ss", "%.6f" % start]
        if duration is not None:
            cmd += ["-t", "%.6f" % duration]
        cmd += ["-i", e]
    if extra:
        cmd += ["-filter_complex", "amix=inputs=%d:normalize=0" % (1 + len(extra))]
    cmd += ["-ac", str(channels), "-ar", str(rate), "-f", "f32le", "-"]
    raw = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, channels)


def duration_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", path], check=True, stdout=subprocess.PIPE, text=True)
    return float(out.stdout.strip())


_SUMMARY = re.compile(r"I:\s+(-?[\d.]+|-inf|nan) LUFS.*?LRA:\s+(-?[\d.]+) LU.*?Peak:\s+(-?[\d.]+|-inf) dBFS",
                      re.S)


def ebur128(path, start=None, end=None):
    """ffmpeg's ebur128 meter with true peak: dict(I, LRA, TP). start/end cut the file first."""
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", path]
    af = "ebur128=peak=true:framelog=verbose"
    if start is not None:
        af = "atrim=start=%.6f:end=%.6f,asetpts=PTS-STARTPTS," % (start, end) + af
    cmd += ["-af", af, "-f", "null", "-"]
    err = subprocess.run(cmd, check=True, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         text=True).stderr
    m = _SUMMARY.search(err[err.rfind("Summary:"):])
    if not m:
        raise RuntimeError("cannot read ebur128 summary for %s:\n%s" % (path, err[-2000:]))
    return {"I": float(m.group(1)), "LRA": float(m.group(2)), "TP": float(m.group(3))}


# ---------------------------------------------------------------------------------------------
# BS.1770 meter in numpy (K-weighting, 400 ms blocks every 100 ms, two gates)


def k_filter(rate):
    """The two K-weighting biquads at rate (same design as libebur128 and ffmpeg's ebur128)."""
    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh = 10 ** (gain / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    b1 = np.array([(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0])
    a1 = np.array([1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0])
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    d = 1.0 + k / q + k * k
    b2 = np.array([1.0, -2.0, 1.0])
    a2 = np.array([1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / q + k * k) / d])
    return (b1, a1), (b2, a2)


def k_weighted_power(x, rate=RATE):
    """Per-sample K-weighted power summed over channels (channel weights 1)."""
    (b1, a1), (b2, a2) = k_filter(rate)
    y = scipy.signal.lfilter(b1, a1, x, axis=0)
    y = scipy.signal.lfilter(b2, a2, y, axis=0)
    return np.sum(y * y, axis=1)


class Meter:
    """K-weighted power of one signal, with fast loudness of any span of it."""

    def __init__(self, x, rate=RATE):
        self.rate = rate
        p = k_weighted_power(np.atleast_2d(x.T).T if x.ndim == 1 else x, rate)
        self.cum = np.concatenate([[0.0], np.cumsum(p)])
        self.n = len(p)

    def mean_power(self, a, b):
        a = max(0, min(self.n, a))
        b = max(a, min(self.n, b))
        return (self.cum[b] - self.cum[a]) / max(1, b - a)

    def block_powers(self, start, end, block=0.4, hop=HOP):
        """Powers of the blocks of `block` seconds every `hop` seconds inside [start, end)."""
        a, b = int(round(start * self.rate)), int(round(end * self.rate))
        w, h = int(round(block * self.rate)), int(round(hop * self.rate))
        if b - a < w:
            return np.array([self.mean_power(a, b)])
        starts = np.arange(a, b - w + 1, h)
        return (self.cum[np.minimum(starts + w, self.n)] - self.cum[np.minimum(starts, self.n)]) / w

    def loudness(self, start, end):
        """Gated (BS.1770: -70 LUFS absolute, -10 LU relative) loudness of [start, end) in LUFS."""
        z = self.block_powers(start, end)
        return gated(z)

    def level(self, start, end):
        """Ungated K-weighted level of [start, end) (for quiet spans such as pauses), LUFS."""
        a, b = int(round(start * self.rate)), int(round(end * self.rate))
        return power_db(self.mean_power(a, b))

    def short_term(self, hop=HOP):
        """Short-term loudness (3 s window) every hop seconds: (times, LUFS)."""
        h, w = int(round(hop * self.rate)), int(round(3.0 * self.rate))
        ends = np.arange(h, self.n + 1, h)
        starts = np.maximum(0, ends - w)
        p = (self.cum[ends] - self.cum[starts]) / np.maximum(1, ends - starts)
        return ends / self.rate, power_db(p)

    def window_powers(self, hop=HOP):
        """Mean power of consecutive hop-second windows."""
        h = int(round(hop * self.rate))
        ends = np.arange(h, self.n + 1, h)
        return (self.cum[ends] - self.cum[ends - h]) / h


def power_db(p):
    return -0.691 + 10.0 * np.log10(np.maximum(p, 1e-20))


def gated(z):
    z = np.asarray(z, dtype=float)
    z = z[power_db(z) > -70.0]
    if len(z) == 0:
        return float("-inf")
    rel = power_db(np.mean(z)) - 10.0
    z = z[power_db(z) > rel]
    return float(power_db(np.mean(z)))


def integrated(x, rate=RATE):
    m = Meter(x, rate)
    return m.loudness(0, m.n / rate)


def true_peak_db(x, rate=RATE):
    """4x oversampled peak, dBTP (used by the builder to confirm a clipped master is over 0)."""
    y = scipy.signal.resample_poly(x, 4, 1, axis=0)
    return float(20 * np.log10(max(1e-12, np.max(np.abs(y)))))


def load_json(path):
    with open(path) as f:
        return json.load(f)
