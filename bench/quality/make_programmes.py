#!/usr/bin/python3 -B
"""Builds the quality bench's programmes from real recordings, deterministically from a seed.

    make_programmes.py OUTDIR [--minutes N] [--seed S] [--only NAME,NAME...] [--list]

Each programme is a 24-bit 48 kHz stereo WAV (the low-rate one an MP3; a two-microphone pair is
two WAVs) with a truth file NAME.json: every segment's start and end (seconds), content class
(speech, pause, music, mixed, effect), speaker and loudness as mixed (BS.1770, gated, LUFS), plus
the pair's offsets. The same seed gives byte-identical files. The clip-* programmes are the
short cuts the CTest quality tests use; they need only fillets-ng-data-cs and drascula-music.
"""

import argparse
import json
import os
import subprocess
import sys
import zlib

import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlib  # noqa: E402
from qlib import RATE  # noqa: E402

# Raised whenever what the builder writes changes, so that programmes built before are rebuilt.
VERSION = 3

# ---------------------------------------------------------------------------------------------
# Material


class Voice:
    """A speaker: phrases from one pool, taken in a seeded shuffled order, trimmed of silence."""

    def __init__(self, pool_name, rng, files=None):
        self.name = pool_name
        files = list(files if files is not None else qlib.pool(pool_name))
        rng.shuffle(files)
        self.files = files
        self.next = 0

    def phrase(self, min_len=0.7, max_len=7.0):
        for _ in range(len(self.files)):
            path = self.files[self.next % len(self.files)]
            self.next += 1
            x = trim(qlib.decode(path)[:, 0])
            if min_len <= len(x) / RATE <= max_len:
                return x, path
        raise RuntimeError("no phrase of %.1f-%.1f s in %s" % (min_len, max_len, self.name))


def trim(x, below=45.0):
    """Cuts leading and trailing silence (10 ms frames more than `below` dB under the loudest)."""
    f = 480
    n = len(x) // f
    if n < 3:
        return x
    e = 10 * np.log10(np.mean(x[: n * f].reshape(n, f) ** 2, axis=1) + 1e-12)
    on = np.nonzero(e > max(e.max() - below, -65.0))[0]
    if len(on) == 0:
        return x[:0]
    a = max(0, (on[0] - 2) * f)
    b = min(len(x), (on[-1] + 3) * f)
    return fade(x[a:b].copy(), 0.005)


def fade(x, seconds, out_seconds=None):
    n = min(len(x) // 2, int(seconds * RATE))
    m = min(len(x) // 2, int((seconds if out_seconds is None else out_seconds) * RATE))
    if n > 0:
        x[:n] *= np.linspace(0.0, 1.0, n)[:, None] if x.ndim == 2 else np.linspace(0.0, 1.0, n)
    if m > 0:
        x[-m:] *= np.linspace(1.0, 0.0, m)[:, None] if x.ndim == 2 else np.linspace(1.0, 0.0, m)
    return x


def stereo(x):
    return np.stack([x, x], axis=1) if x.ndim == 1 else x


def set_loudness(x, lufs):
    """Scales x (mono or stereo, measured as the stereo signal it becomes) to lufs."""
    s = stereo(x)
    now = qlib.integrated(s)
    return x * 10 ** ((lufs - now) / 20.0)


def music(rng, files, seconds, lufs, fade_in=0.5, fade_out=1.0):
    """An excerpt of `seconds` from one of files, stereo, at lufs (gated)."""
    path = files[rng.integers(len(files))]
    total = qlib.duration_of(path)
    start = 0.0
    if total > seconds + 20:
        start = float(rng.uniform(10.0, total - seconds - 5.0))
    x = qlib.decode(path, start=start, duration=seconds, channels=2)
    if len(x) < int(seconds * RATE) - RATE // 10:  # a short track: loop it
        reps = int(np.ceil(seconds * RATE / max(1, len(x))))
        x = np.concatenate([x] * reps)
    x = x[: int(seconds * RATE)].copy()
    return fade(set_loudness(x, lufs), fade_in, fade_out), path


def effect(rng, files, peak_db=-6.0):
    for _ in range(20):
        path = files[rng.integers(len(files))]
        x = trim(qlib.decode(path, channels=2).mean(axis=1), below=50)
        if 0.3 <= len(x) / RATE <= 3.0:
            x = stereo(x[: int(2.5 * RATE)])
            return x * 10 ** (peak_db / 20) / max(1e-9, np.max(np.abs(x))), path
    raise RuntimeError("no effect of 0.3-3 s")


def room_tone(rng, seconds, lufs, colour="pink"):
    """Stereo room tone: pink (or brown, for the field recording) noise, partly correlated."""
    n = int(round(seconds * RATE))
    common = rng.standard_normal(n)
    side = rng.standard_normal((n, 2))
    w = np.stack([common, common], axis=1) * 0.8 + side * 0.6
    if colour == "pink":
        b = [0.049922035, -0.095993537, 0.050612699, -0.004408786]
        a = [1.0, -2.494956002, 2.017265875, -0.522189400]
        w = scipy.signal.lfilter(b, a, w, axis=0)
        sos = scipy.signal.butter(2, 7000, "low", fs=RATE, output="sos")
    else:  # brown noise with wind-like rumble, the floor of a field recording
        w = scipy.signal.lfilter([1.0], [1.0, -0.995], w, axis=0)
        sos = scipy.signal.butter(2, [40, 3000], "band", fs=RATE, output="sos")
    w = scipy.signal.sosfilt(sos, w, axis=0)
    m = qlib.Meter(w)
    return w * 10 ** ((lufs - m.level(0, seconds)) / 20.0)


# ---------------------------------------------------------------------------------------------
# Timeline


class Timeline:
    """Events placed on a stereo timeline, with the truth segments that describe them."""

    def __init__(self):
        self.events = []  # (start sample, stereo array)
        self.segments = []

    def add(self, x, start):
        self.events.append((int(round(start * RATE)), stereo(x)))
        return start + len(x) / RATE

    def segment(self, start, end, cls, speaker=None, source=None, **extra):
        s = {"start": round(start, 4), "end": round(end, 4), "class": cls}
        if speaker is not None:
            s["speaker"] = speaker
        if source is not None:
            s["source"] = source
        s.update(extra)
        self.segments.append(s)

    def render(self, seconds):
        out = np.zeros((int(round(seconds * RATE)), 2))
        for a, x in self.events:
            b = min(len(out), a + len(x))
            if b > a:
                out[a:b] += x[: b - a]
        return out


def add_pauses(tl, start, end, cls="pause"):
    """Truth segments for the gaps of at least 0.25 s between the phrases inside [start, end)."""
    # Segment times are stored rounded: compare them with the bounds rounded alike, or a phrase
    # starting exactly at `start` may fall out and a pause be laid over it.
    lo, hi = round(start, 4), round(end, 4)
    spoken = sorted((s["start"], s["end"]) for s in tl.segments
                    if s["class"] in ("speech", "mixed") and lo <= s["start"] < hi)
    t = start
    for a, b in spoken + [(end, end)]:
        if a - t >= 0.25:
            tl.segment(t, a, cls)
        t = max(t, b)


def conversation(tl, voices, levels, rng, t, end, *, turn_pause=(0.5, 1.3), inner_pause=(0.25, 0.7),
                 long_pause=0.12, phrases=(1, 3), overlap=0.0, cls="speech", jitter=1.0):
    """Alternating turns of the speakers from t until end; returns the time after the last phrase."""
    who = 0
    names = sorted(voices)
    while True:
        spk = names[who % len(names)]
        for _ in range(int(rng.integers(phrases[0], phrases[1] + 1))):
            lv = levels[spk] + float(np.clip(rng.normal(0.0, jitter), -2 * jitter, 2 * jitter))
            for _ in range(30):  # a phrase that stays under -1 dBFS at its level: nothing clips
                x, src = voices[spk].phrase()
                x = set_loudness(x, lv)
                if np.max(np.abs(x)) < 10 ** (-1.0 / 20):
                    break
            if t + len(x) / RATE > end:
                return t
            e = tl.add(x, t)
            tl.segment(t, e, cls, speaker=spk, source=os.path.relpath(src, "/usr/share"),
                       placedLufs=round(lv, 2))
            t = e + float(rng.uniform(*inner_pause))
        who += 1
        if overlap and rng.uniform() < overlap:
            t = max(0.0, e - float(rng.uniform(0.2, 0.6)))
        else:
            t = e + float(rng.uniform(*turn_pause))
            if rng.uniform() < long_pause:
                t += float(rng.uniform(1.8, 3.0))


# ---------------------------------------------------------------------------------------------
# Output


def quantize(x):
    """24-bit PCM values as floats, so that the truth is measured on exactly what is written."""
    return np.clip(np.round(x * 8388608.0), -8388608, 8388607) / 8388608.0


def measure_truth(x, segments):
    m = qlib.Meter(x)
    for s in segments:
        if s["class"] in ("speech", "mixed", "music", "effect"):
            s["loudness"] = round(m.loudness(s["start"], s["end"]), 3)
        else:
            s["loudness"] = round(m.level(s["start"], s["end"]), 3)
    return segments


def write_wav(path, x):
    soundfile.write(path, x, RATE, subtype="PCM_24", format="WAV")


def finish(outdir, name, x, tl, truth):
    x = quantize(x)
    write_wav(os.path.join(outdir, name + ".wav"), x)
    truth.update({
        "name": name, "files": [name + ".wav"], "sampleRate": RATE, "channels": 2,
        "duration": round(len(x) / RATE, 4),
        "integratedLufs": round(qlib.integrated(x), 3),
        "truePeakDb": round(qlib.true_peak_db(x), 2),
        "segments": measure_truth(x, tl.segments),
    })
    return truth


def write_truth(outdir, truth):
    with open(os.path.join(outdir, truth["name"] + ".json"), "w") as f:
        json.dump(truth, f, indent=1, sort_keys=True)
        f.write("\n")


# ---------------------------------------------------------------------------------------------
# Programmes


def dialogue(outdir, name, rng, seconds, gap, pools=("fillets-big", "fillets-small")):
    """Two speakers alternating in phrases with natural pauses, B `gap` dB under A, room tone."""
    voices = {"A": Voice(pools[0], rng), "B": Voice(pools[1], rng)}
    levels = {"A": -21.0, "B": -21.0 - gap}
    tl = Timeline()
    end = conversation(tl, voices, levels, rng, 1.0, seconds - 1.0)
    add_pauses(tl, 0.0, end)
    x = tl.render(seconds) + room_tone(rng, seconds, -64.0)
    return finish(outdir, name, x, tl, {"kind": "dialogue", "speakerGapDb": gap,
                                        "speakers": {"A": pools[0], "B": pools[1]}})


def show(outdir, name, rng, seconds, hot, voices=("allison-en", "carlo-it"),
         music_pools=("wesnoth", "warzone", "fretsonfire", "drascula"), stings=True, wz_cache=None):
    """Music intro, speech, stings, speech over a music bed, music between segments, outro."""
    v = {"A": Voice(voices[0], rng), "B": Voice(voices[1], rng)}
    levels = {"A": -20.0, "B": -23.0}
    tunes = sorted(f for p in music_pools for f in qlib.pool(p))
    fx = []
    if stings:
        fx = sorted(qlib.pool("hedgewars-fx") + qlib.warzone_pool("fx", wz_cache))
    music_lufs = -10.0 if hot else -20.0
    scale = seconds / 180.0
    tl = Timeline()

    def music_block(t, length, fin, fout):
        x, src = music(rng, tunes, length, music_lufs, fin, fout)
        if hot:  # mastered hot and clipped: every sample at most full scale, true peak above 0
            x = np.clip(x * 10 ** (3.0 / 20), -1.0, 1.0)
        e = tl.add(x, t)
        tl.segment(t, e, "music", source=os.path.relpath(src, "/usr/share"))
        return e

    def sting(t):
        x, src = effect(rng, fx)
        e = tl.add(x, t)
        tl.segment(t, e, "effect", source=os.path.relpath(src, "/usr/share"))
        return e + 0.4

    t = music_block(0.0, max(6.0, 12.0 * scale), 1.0, 1.5) + 0.5
    outro = max(6.0, 14.0 * scale)
    while True:
        block = max(12.0, 40.0 * scale)
        if t + block + outro > seconds:
            break
        a = t
        t = conversation(tl, v, levels, rng, t, t + block)
        add_pauses(tl, a, t)
        t += 0.5
        if fx:
            t = sting(t)
        block = max(10.0, 35.0 * scale)
        if t + block + outro > seconds:
            break
        bed_lufs = -20.0 - float(rng.uniform(15.0, 20.0))
        bed, src = music(rng, tunes, block, bed_lufs, 1.5, 1.5)
        tl.add(bed, t)
        a = t
        e = conversation(tl, v, levels, rng, t + 1.5, t + block - 1.5, cls="mixed")
        add_pauses(tl, a, t + block, cls="music")
        for s in tl.segments:
            if s["class"] == "music" and a <= s["start"] < t + block and "source" not in s:
                s["bed"] = True
                s["bedPlacedLufs"] = round(bed_lufs, 2)
        t += block + 0.3
        block = max(5.0, 12.0 * scale)
        if t + block + outro > seconds:
            break
        t = music_block(t, block, 0.5, 1.0) + 0.4
    if fx:
        t = sting(t)
    end = music_block(t, outro, 0.5, 3.0)
    x = tl.render(end + 0.5) + room_tone(rng, end + 0.5, -66.0)
    return finish(outdir, name, x, tl, {"kind": "show", "hotMusic": hot,
                                        "speakers": {"A": voices[0], "B": voices[1]}})


def show_bed(outdir, name, rng, seconds, voices=("june-fr", "allison-en"),
             music_pools=("wesnoth", "warzone", "fretsonfire", "drascula"), levels=(-22.0, -24.0),
             bed_under=12.0):
    """A finished show whose every phrase lies over a music bed: an intro song, talk over one bed,
    a song between, talk over another bed, an outro song; the beds `bed_under` dB under the voices."""
    v = {"A": Voice(voices[0], rng), "B": Voice(voices[1], rng)}
    lv = {"A": levels[0], "B": levels[1]}
    tunes = sorted(f for p in music_pools for f in qlib.pool(p))
    song_lufs = float(np.mean(levels))  # the songs sit at about the voices' level
    bed_lufs = song_lufs - bed_under
    scale = seconds / 180.0
    tl = Timeline()

    def song(t, length, fin, fout):
        x, src = music(rng, tunes, length, song_lufs, fin, fout)
        e = tl.add(x, t)
        tl.segment(t, e, "music", source=os.path.relpath(src, "/usr/share"))
        return e

    def talk(t, length):
        """Speech over a bed from t for length s: the bed starts and ends 1.5 s beyond the talk."""
        bed, src = music(rng, tunes, length, bed_lufs, 1.0, 1.5)
        tl.add(bed, t)
        a = t
        conversation(tl, v, lv, rng, t + 1.5, t + length - 1.5, cls="mixed")
        add_pauses(tl, a, t + length, cls="music")
        for s in tl.segments:
            if s["class"] == "music" and a <= s["start"] < t + length and "source" not in s:
                s["bed"] = True
                s["bedPlacedLufs"] = round(bed_lufs, 2)
        return t + length

    intro, between, outro = max(6.0, 12.0 * scale), max(5.0, 10.0 * scale), max(6.0, 14.0 * scale)
    block = (seconds - intro - between - outro - 2.0) / 2.0
    t = song(0.0, intro, 1.0, 1.0)
    t = talk(t - 0.5, block)  # the bed comes in under the intro's fade
    t = song(t - 0.5, between, 0.5, 0.5)
    t = talk(t - 0.5, block)
    end = song(t - 0.5, outro, 0.5, 3.0)
    x = tl.render(end + 0.5) + room_tone(rng, end + 0.5, -66.0)
    return finish(outdir, name, x, tl, {"kind": "show", "hotMusic": False, "allOverBed": True,
                                        "speakers": {"A": voices[0], "B": voices[1]}})


def hot_master(outdir, name, rng, seconds, target=-6.0):
    """A talk over a music bed pushed into a clipper until it is about -6 LUFS."""
    v = {"A": Voice("june-fr", rng), "B": Voice("ivr-ru", rng)}
    tl = Timeline()
    end = conversation(tl, v, {"A": -20.0, "B": -21.0}, rng, 1.0, seconds - 1.0, cls="mixed")
    add_pauses(tl, 0.0, end, cls="music")  # the bed runs under the whole talk
    for s in tl.segments:
        if s["class"] == "music":
            s["bed"] = True
    bed, src = music(rng, qlib.pool("wesnoth"), seconds, -36.0, 1.0, 2.0)
    x = tl.render(seconds) + bed + room_tone(rng, seconds, -66.0)
    lo, hi = 0.0, 30.0
    for _ in range(30):  # the gain that brings the clipped result to the target
        g = (lo + hi) / 2
        if qlib.integrated(np.clip(x * 10 ** (g / 20), -1.0, 1.0)) < target:
            lo = g
        else:
            hi = g
    x = np.clip(x * 10 ** (lo / 20), -1.0, 1.0)
    return finish(outdir, name, x, tl, {"kind": "dialogue", "hotMaster": True, "clipGainDb": round(lo, 2),
                                        "speakers": {"A": "june-fr", "B": "ivr-ru"}})


def quiet_field(outdir, name, rng, seconds):
    """An interview recorded far too quietly (about -40 LUFS) over an audible noise floor."""
    v = {"A": Voice("menardi-it", rng), "B": Voice("allison-es", rng)}
    tl = Timeline()
    end = conversation(tl, v, {"A": -39.0, "B": -42.0}, rng, 1.0, seconds - 1.0)
    add_pauses(tl, 0.0, end)
    x = tl.render(seconds) + room_tone(rng, seconds, -58.0, colour="brown")
    return finish(outdir, name, x, tl, {"kind": "dialogue", "field": True,
                                        "speakers": {"A": "menardi-it", "B": "allison-es"}})


def field_mono(outdir, name, rng, seconds, voice_lufs=-45.0, floor_db=-65.0, rate=44100):
    """A quiet field recording delivered as it came off the recorder: an interview with the voices
    about voice_lufs over a brown-noise floor at floor_db, as a 44.1 kHz mono 24-bit WAV."""
    v = {"A": Voice("menardi-it", rng), "B": Voice("allison-es", rng)}
    tl = Timeline()
    end = conversation(tl, v, {"A": voice_lufs + 1.0, "B": voice_lufs - 1.0}, rng, 1.0, seconds - 1.0)
    add_pauses(tl, 0.0, end)
    x = quantize(tl.render(seconds) + room_tone(rng, seconds, floor_db, colour="brown"))
    mono = scipy.signal.resample_poly(x.mean(axis=1), rate // 300, RATE // 300)
    soundfile.write(os.path.join(outdir, name + ".wav"), mono, rate, subtype="PCM_24", format="WAV")
    return {"name": name, "files": [name + ".wav"], "kind": "dialogue", "field": True,
            "sampleRate": rate, "channels": 1, "duration": round(len(x) / RATE, 4),
            "integratedLufs": round(qlib.integrated(x), 3),
            "speakers": {"A": "menardi-it", "B": "allison-es"},
            "segments": measure_truth(x, tl.segments),
            "note": "segment loudness is measured on the stereo 48 kHz mix before it was made mono"}


def lowrate_mp3(outdir, name, rng, seconds, wz_cache):
    """A dialogue delivered as a 22.05 kHz mono 48 kbps MPEG-2 Layer III file with ID3v2.4 tags."""
    voices = {"A": Voice("warzone-voice", rng, qlib.warzone_pool("voice", wz_cache)),
              "B": Voice("june-fr", rng)}
    tl = Timeline()
    end = conversation(tl, voices, {"A": -18.0, "B": -22.0}, rng, 1.0, seconds - 1.0)
    add_pauses(tl, 0.0, end)
    x = quantize(tl.render(seconds) + room_tone(rng, seconds, -62.0))
    tmp = os.path.join(outdir, name + ".source.wav")
    write_wav(tmp, x)
    mp3 = os.path.join(outdir, name + ".mp3")
    if os.path.exists(mp3):
        os.remove(mp3)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", tmp, "-ac", "1", "-ar", "22050",
                    "-c:a", "libmp3lame", "-b:a", "48k", "-id3v2_version", "4",
                    "-metadata", "title=Quality bench low-rate dialogue", "-metadata", "artist=Vantorell bench",
                    "-metadata", "album=Quality bench", "-metadata", "date=2024",
                    "-fflags", "+bitexact", "-flags:a", "+bitexact", mp3], check=True)
    os.remove(tmp)
    truth = {"name": name, "files": [name + ".mp3"], "kind": "dialogue", "lowRateMp3": True,
             "sampleRate": 22050, "channels": 1, "duration": round(len(x) / RATE, 4),
             "integratedLufs": round(qlib.integrated(x), 3),
             "speakers": {"A": "warzone2100 spoken messages", "B": "june-fr"},
             "segments": measure_truth(x, tl.segments),
             "note": "segment loudness is measured on the stereo 48 kHz mix before encoding"}
    return truth


def two_mics(outdir, name, rng, seconds, offset, drift_ppm, hint):
    """Two microphone tracks of one conversation, each with the other speaker's bleed."""
    voices = {"A": Voice("fillets-big", rng), "B": Voice("fillets-small", rng)}
    own = {"A": -20.0, "B": -24.0}  # each speaker at their own microphone
    tl = Timeline()
    conv_len = seconds + offset
    conversation(tl, voices, own, rng, 1.0 + offset, conv_len - 1.0, turn_pause=(0.1, 0.5),
                 inner_pause=(0.15, 0.4), long_pause=0.05, phrases=(1, 2), overlap=0.2)
    bleed_db = {"A": -float(rng.uniform(12, 20)), "B": -float(rng.uniform(12, 20))}
    # Sound takes the same time from each speaker to the other's microphone.
    path = float(rng.uniform(0.010, 0.030))
    delay = {"A": path, "B": path}
    lp = scipy.signal.butter(2, 5000, "low", fs=RATE, output="sos")
    mics = {"A": np.zeros((int(conv_len * RATE) + RATE, 2)), "B": np.zeros((int(conv_len * RATE) + RATE, 2))}
    clock = {"A": 1.0, "B": 1.0 + drift_ppm * 1e-6}
    start = {"A": 0.0, "B": offset}  # conversation time of each file's first sample
    for (a, x), s in zip(tl.events, tl.segments):
        t = a / RATE
        spk = s["speaker"]
        other = "B" if spk == "A" else "A"
        for mic, gain_db, d, y in ((spk, 0.0, 0.0, x),
                                   (other, bleed_db[spk], delay[spk], scipy.signal.sosfilt(lp, x, axis=0))):
            pos = int(round((t + d - start[mic]) * clock[mic] * RATE))
            if pos < 0:
                y, pos = y[-pos:], 0
            buf = mics[mic]
            b = min(len(buf), pos + len(y))
            buf[pos:b] += y[: b - pos] * 10 ** (gain_db / 20)
    n = int(round(seconds * RATE))
    files = []
    for i, mic in enumerate(("A", "B")):
        x = quantize(mics[mic][:n] + room_tone(rng, seconds, -63.0))
        f = "%s-%d.wav" % (name, i + 1)
        write_wav(os.path.join(outdir, f), x)
        files.append(f)
        mics[mic] = x
    # Segments in conversation time (track 1's time); loudness of each phrase at its own microphone.
    meters = {m: qlib.Meter(mics[m]) for m in mics}
    segs = []
    for s in tl.segments:
        spk = s["speaker"]
        a = (s["start"] - start[spk]) * clock[spk]
        b = (s["end"] - start[spk]) * clock[spk]
        if a < 0 or b > seconds or s["end"] > seconds:
            continue
        s = dict(s)
        s["loudness"] = round(meters[spk].loudness(a, b), 3)
        segs.append(s)
    return {"name": name, "files": files, "kind": "pair", "sampleRate": RATE, "channels": 2,
            "duration": round(seconds, 4), "segments": segs,
            "offsets": [0.0, round(offset, 4)], "driftPpm": drift_ppm, "alignHint": hint,
            "bleedDb": {k: round(v, 2) for k, v in bleed_db.items()},
            "bleedDelayMs": {k: round(v * 1000, 1) for k, v in delay.items()},
            "speakers": {"A": "fillets-big (track 1)", "B": "fillets-small (track 2)"},
            "note": "track 2 starts `offsets[1]` s after track 1: aligning delays it by that much"}


# name -> (builder, needs the warzone cache)
def programmes(minutes):
    s = minutes * 60.0
    return {
        "dialogue6": lambda o, r, c: dialogue(o, "dialogue6", r, s, 6.0),
        "dialogue12": lambda o, r, c: dialogue(o, "dialogue12", r, s, 12.0),
        "dialogue18": lambda o, r, c: dialogue(o, "dialogue18", r, s, 18.0),
        "show": lambda o, r, c: show(o, "show", r, s, False, wz_cache=c),
        "show-hot": lambda o, r, c: show(o, "show-hot", r, s, True, wz_cache=c),
        "show-bed": lambda o, r, c: show_bed(o, "show-bed", r, s),
        "hot-master": lambda o, r, c: hot_master(o, "hot-master", r, s),
        "quiet-field": lambda o, r, c: quiet_field(o, "quiet-field", r, s),
        "twomic": lambda o, r, c: two_mics(o, "twomic", r, s, 1.35, 0, 0.0),
        "twomic-drift": lambda o, r, c: two_mics(o, "twomic-drift", r, s, 6.7, 40, 6.0),
        "lowrate-mp3": lambda o, r, c: lowrate_mp3(o, "lowrate-mp3", r, s, c),
        # Held-out programmes: labels only, scored by models that did not train on their sources.
        "field45": lambda o, r, c: field_mono(o, "field45", r, s),
        "heldout-show": lambda o, r, c: show(o, "heldout-show", r, s, False, voices=("june-fr", "ivr-ru"),
                                             music_pools=("wesnoth", "fretsonfire"), wz_cache=c),
        # The CTest clips: 30-40 s, from fillets-ng-data-cs and drascula-music only.
        "clip-dialogue12": lambda o, r, c: dialogue(o, "clip-dialogue12", r, 30.0, 12.0),
        # Two-microphone pairs for the alignment quality test: a near pair and a drifting one.
        "clip-twomic": lambda o, r, c: two_mics(o, "clip-twomic", r, 40.0, 0.8, 0, 0.0),
        "clip-twomic-drift": lambda o, r, c: two_mics(o, "clip-twomic-drift", r, 90.0, 3.0, 40, 0.0),
        "clip-show-hot": lambda o, r, c: show(o, "clip-show-hot", r, 40.0, True,
                                              voices=("fillets-big", "fillets-small"),
                                              music_pools=("drascula",), stings=False),
    }


# Labelled by the held-out rows of score.py only (not mastered).
HELD_OUT = ["field45", "heldout-show"]

BENCH = ["dialogue6", "dialogue12", "dialogue18", "show", "show-hot", "show-bed", "hot-master", "quiet-field",
         "twomic", "twomic-drift", "lowrate-mp3"]


def build(outdir, names, minutes=3.0, seed=1):
    os.makedirs(outdir, exist_ok=True)
    table = programmes(minutes)
    cache = os.path.join(outdir, "_sources")
    out = []
    for name in names:
        if name not in table:
            raise SystemExit("unknown programme %s (known: %s)" % (name, ", ".join(table)))
        rng = np.random.default_rng([seed, zlib.crc32(name.encode())])
        truth = table[name](outdir, rng, cache)
        truth["seed"] = seed
        truth["minutes"] = minutes if not name.startswith("clip-") else None
        write_truth(outdir, truth)
        out.append(truth)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--minutes", type=float, default=3.0, help="length of each programme (default 3)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", help="comma-separated programme names (default: every bench programme)")
    ap.add_argument("--list", action="store_true", help="list the programme names and exit")
    a = ap.parse_args()
    if a.list:
        print("\n".join(programmes(1)))
        return
    names = a.only.split(",") if a.only else BENCH
    try:
        for t in build(a.outdir, names, a.minutes, a.seed):
            # A pair of tracks has no one loudness.
            lufs = "%6.1f LUFS" % t["integratedLufs"] if "integratedLufs" in t else "%11s" % "-"
            print("%-16s %6.1f s  %s  %3d segments  %s" % (
                t["name"], t["duration"], lufs, len(t["segments"]), " ".join(t["files"])))
    except qlib.MissingMaterial as e:
        sys.exit("make_programmes.py: " + str(e))


if __name__ == "__main__":
    main()
