#!/usr/bin/python3 -B
"""Short-time objective intelligibility (STOI), after Taal, Hendriks, Heusdens and Jensen, "An
algorithm for intelligibility prediction of time-frequency weighted noisy speech", IEEE TASLP 19(7),
2011: 10 kHz, 256-sample Hann frames at 50 % overlap (512-point transform), silent frames (40 dB
under the loudest clean frame) removed from both signals, 15 one-third-octave bands from 150 Hz,
384 ms segments (30 frames), the processed envelope scaled to the clean one's energy and clipped at
-15 dB signal-to-distortion, then the mean correlation of the envelopes."""

import numpy as np
import scipy.signal

FS = 10000
FRAME = 256
NFFT = 512
BANDS = 15
LOWEST_CENTRE = 150.0
SEGMENT = 30
BETA = -15.0
DYNAMIC_RANGE = 40.0


def third_octave_matrix():
    f = np.linspace(0, FS, NFFT + 1)[: NFFT // 2 + 1]
    k = np.arange(BANDS)
    centres = LOWEST_CENTRE * 2.0 ** (k / 3.0)
    lo = LOWEST_CENTRE * 2.0 ** ((2 * k - 1) / 6.0)
    hi = LOWEST_CENTRE * 2.0 ** ((2 * k + 1) / 6.0)
    m = np.zeros((BANDS, len(f)))
    for i in range(BANDS):
        a = np.argmin((f - lo[i]) ** 2)
        b = np.argmin((f - hi[i]) ** 2)
        m[i, a:b] = 1.0
    return m, centres


def frames(x):
    w = np.hanning(FRAME + 2)[1:-1]
    n = (len(x) - FRAME) // (FRAME // 2) + 1
    idx = np.arange(FRAME)[None, :] + (FRAME // 2) * np.arange(max(n, 0))[:, None]
    return x[idx] * w, w


def remove_silent_frames(x, y):
    fx, w = frames(x)
    fy, _ = frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = energy > np.max(energy) - DYNAMIC_RANGE
    fx, fy = fx[keep], fy[keep]
    n = len(fx)
    out_x = np.zeros((n - 1) * (FRAME // 2) + FRAME) if n else np.zeros(0)
    out_y = np.zeros_like(out_x)
    for i in range(n):
        out_x[i * FRAME // 2: i * FRAME // 2 + FRAME] += fx[i]
        out_y[i * FRAME // 2: i * FRAME // 2 + FRAME] += fy[i]
    return out_x, out_y


def stft_bands(x, matrix):
    f, _ = frames(x)
    spec = np.fft.rfft(f, NFFT, axis=1)
    return np.sqrt(matrix @ (np.abs(spec) ** 2).T)  # bands x frames


def stoi(clean, processed, rate):
    """STOI of processed against clean (mono float arrays of equal length at `rate`), 0..1."""
    n = min(len(clean), len(processed))
    clean, processed = clean[:n], processed[:n]
    if rate != FS:
        g = np.gcd(int(rate), FS)
        clean = scipy.signal.resample_poly(clean, FS // g, int(rate) // g)
        processed = scipy.signal.resample_poly(processed, FS // g, int(rate) // g)
    clean, processed = remove_silent_frames(clean, processed)
    matrix, _ = third_octave_matrix()
    X = stft_bands(clean, matrix)
    Y = stft_bands(processed, matrix)
    if X.shape[1] < SEGMENT:
        raise ValueError("too short for STOI (fewer than 30 speech frames)")
    clip = 10 ** (-BETA / 20)
    scores = []
    for m in range(SEGMENT, X.shape[1] + 1):
        x = X[:, m - SEGMENT: m]
        y = Y[:, m - SEGMENT: m]
        scale = np.linalg.norm(x, axis=1, keepdims=True) / (np.linalg.norm(y, axis=1, keepdims=True) + 1e-20)
        y = np.minimum(y * scale, x * (1 + clip))
        x = x - x.mean(axis=1, keepdims=True)
        y = y - y.mean(axis=1, keepdims=True)
        num = np.sum(x * y, axis=1)
        den = np.linalg.norm(x, axis=1) * np.linalg.norm(y, axis=1) + 1e-20
        scores.append(num / den)
    return float(np.mean(scores))


def _self_check():
    rng = np.random.default_rng(1)
    t = np.arange(5 * 16000) / 16000.0
    # A speech-like test signal: a harmonic complex with a syllable-rate envelope (one that never
    # falls to nothing: the clipping step would then copy the clean envelope into pure noise).
    env = 0.2 + np.sin(2 * np.pi * 3.0 * t) ** 2
    x = env * sum(np.sin(2 * np.pi * 140 * k * t) / k for k in range(1, 20))
    same = stoi(x, x, 16000)
    noise = stoi(x, rng.standard_normal(len(x)), 16000)
    louder = stoi(x, 3.0 * x, 16000)
    noisy = stoi(x, x + 2.0 * np.std(x) * rng.standard_normal(len(x)), 16000)
    assert same > 0.999, same
    assert louder > 0.999, louder
    assert noise < 0.1, noise
    assert noise < noisy < same, (noise, noisy, same)
    return same, noise, noisy


if __name__ == "__main__":
    s, n, m = _self_check()
    print("STOI self-check: identical %.4f, pure noise %.4f, 6 dB under noise %.4f" % (s, n, m))
