#!/usr/bin/python3 -B
"""Scores vantorell-cli on real-recording programmes against free peers run in the same session.

    score.py [--cli PATH] [--only NAME,...] [--minutes N] [--seed S] [--work DIR] [--out DIR]
             [--fold-models DIR] [--held-out-only]

Builds the programmes (make_programmes.py) unless they are already in the work folder, masters
each with vantorell-cli (default settings, each --preset, MP3 at 128 and 320 kbps) and with three
ffmpeg chains (loudnorm two-pass; dynaudnorm then loudnorm; speechnorm then loudnorm), measures
every output with ffmpeg's ebur128 filter (integrated loudness, true peak) and the numpy BS.1770
meter of qlib.py (phrase loudness, pauses, gain), and prints one table. It writes results.json
and results.md to --out and a PNG of short-term loudness per dialogue programme.

Held-out labels: programmes labelled by fold models of tools/train-content (weights files in
--fold-models, written by train.py) that did not train on the programmes' speech or music
packages, each also 20 dB louder and quieter (float WAV copies), with the built-in model beside
them for the level shifts; --held-out-only prints that table alone.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import scipy.signal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_programmes  # noqa: E402
import qlib  # noqa: E402
from qlib import HOP, RATE, TARGET  # noqa: E402
from tables import fmt, held_out_table, table  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_CLI = os.path.join(REPO, "build", "cli", "vantorell-cli")
CEILING = -1.0

OURS = [  # label, extra options, extension
    ("ours default", [], "wav"),
    ("ours balanced", ["--preset", "balanced"], "wav"),
    ("ours gentle", ["--preset", "gentle"], "wav"),
    ("ours maximum", ["--preset", "maximum"], "wav"),
    ("ours mp3 128", ["--format", "mp3", "--bitrate", "128"], "mp3"),
    ("ours mp3 320", ["--format", "mp3", "--bitrate", "320"], "mp3"),
]
PEERS = [  # label, filter before loudnorm
    ("loudnorm 2-pass", ""),
    ("dynaudnorm+loudnorm", "dynaudnorm"),
    ("speechnorm+loudnorm", "speechnorm"),
]
BURIED_DB = 6.0  # a voice window less than this over the room's or the bed's median level is not audible
LABELS = ["Speech", "Music", "Mixed", "Effects", "Quiet / ambience", "Uncertain"]
RIGHT = {"speech": "Speech", "music": "Music", "mixed": "Mixed", "effect": "Effects",
         "pause": "Quiet / ambience", "bed": "Music"}

# ---------------------------------------------------------------------------------------------
# Running


def timed(cmd, **kw):
    t = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    return time.perf_counter() - t, p


def ebur128_timed(path):
    t = time.perf_counter()
    m = qlib.ebur128(path)
    return time.perf_counter() - t, m


def run_ours(cli, inputs, out, extra, mix_args=None):
    """vantorell-cli master (or mix for several inputs) -> (seconds, JSON report or None, error)."""
    if os.path.exists(out):
        os.remove(out)
    if len(inputs) == 1:
        cmd = [cli, "master", inputs[0], "-o", out] + extra + ["--json"]
    else:
        cmd = [cli, "mix"] + inputs + ["-o", out, "--align"] + (mix_args or []) + extra + ["--json"]
    sec, p = timed(cmd)
    if p.returncode != 0:
        return sec, None, (p.stderr.strip() or p.stdout.strip())[-300:]
    try:
        return sec, json.loads(p.stdout)["results"][0], None
    except (ValueError, KeyError, IndexError):
        return sec, None, "unreadable JSON"


def _graph(inputs, offsets, chain):
    """ffmpeg arguments feeding inputs (delayed by offsets, summed) through chain."""
    args = []
    for f in inputs:
        args += ["-i", f]
    if len(inputs) == 1:
        return args, "[0:a]" + chain + "[out]"
    parts = []
    for i, off in enumerate(offsets):
        parts.append("[%d:a]adelay=%d:all=1[d%d]" % (i, int(round(off * 1000)), i))
    mix = "".join("[d%d]" % i for i in range(len(inputs)))
    return args, ";".join(parts) + ";%samix=inputs=%d:normalize=0:duration=longest,%s[out]" % (
        mix, len(inputs), chain)


def run_peer(inputs, offsets, pre, out):
    """Two-pass loudnorm (after `pre`), -16 LUFS, -1 dBTP, LRA 11, 48 kHz 24-bit WAV
    -> (seconds, None (no report), error)."""
    if os.path.exists(out):
        os.remove(out)
    head = (pre + ",") if pre else ""
    base = "loudnorm=I=%g:TP=%g:LRA=11" % (TARGET, CEILING)
    args, graph = _graph(inputs, offsets, head + base + ":print_format=json")
    t1, p = timed(["ffmpeg", "-nostdin", "-hide_banner", "-nostats"] + args +
                  ["-filter_complex", graph, "-map", "[out]", "-f", "null", "-"])
    if p.returncode != 0:
        return t1, None, p.stderr[-300:]
    js = p.stderr[p.stderr.rfind("{"):p.stderr.rfind("}") + 1]
    m = json.loads(js)
    second = (base + ":measured_I=%s:measured_TP=%s:measured_LRA=%s:measured_thresh=%s:offset=%s"
              ":linear=true" % (m["input_i"], m["input_tp"], m["input_lra"], m["input_thresh"],
                                m["target_offset"]))
    args, graph = _graph(inputs, offsets, head + second)
    t2, p = timed(["ffmpeg", "-nostdin", "-v", "error"] + args +
                  ["-filter_complex", graph, "-map", "[out]", "-ar", str(RATE), "-c:a", "pcm_s24le", out])
    return t1 + t2, None, (p.stderr[-300:] if p.returncode != 0 else None)


def analyze(cli, path, model=None):
    sec, p = timed([cli, "analyze", path, "--content", "--windows", "--json"] +
                   (["--content-model", model] if model else []))
    if p.returncode != 0:
        return sec, None
    return sec, json.loads(p.stdout)["results"][0]


def align(cli, files, hint):
    cmd = [cli, "align"] + files + ["--json"]
    if hint:
        cmd += ["--offset", "2=%g" % hint]
    sec, p = timed(cmd)
    if p.returncode != 0:
        return sec, {"error": p.stderr.strip()[-300:]}
    return sec, json.loads(p.stdout)


# ---------------------------------------------------------------------------------------------
# Measuring


def find_lag(ref, out, max_lag=2.0, span=90.0):
    """Samples by which out is late against ref (cross-correlation of 8 kHz mono mixes)."""
    n = int(span * RATE)
    a = scipy.signal.resample_poly(ref[:n].mean(axis=1), 1, 6)
    b = scipy.signal.resample_poly(out[:n].mean(axis=1), 1, 6)
    c = scipy.signal.correlate(b, a, mode="full", method="fft")
    lags = np.arange(-len(a) + 1, len(b))
    keep = np.abs(lags) <= max_lag * RATE / 6
    return int(lags[keep][np.argmax(c[keep])]) * 6


def shift(x, lag):
    """out delayed by lag samples -> aligned with the reference."""
    if lag > 0:
        return x[lag:]
    if lag < 0:
        return np.concatenate([np.zeros((-lag, x.shape[1])), x])
    return x


def phrases(truth, min_len=0.0):
    return [s for s in truth["segments"] if s["class"] in ("speech", "mixed") and "speaker" in s
            and s["end"] - s["start"] >= min_len]


def speaker_stats(meter, truth, overlap_free=True):
    """Per speaker phrase loudness list (LUFS) measured with meter on the truth's phrase spans."""
    ph = phrases(truth)
    if overlap_free:  # phrases that overlap another speaker's say nothing about one speaker
        spans = [(s["start"], s["end"]) for s in ph]
        ph = [s for s in ph if not any(a < s["end"] and b > s["start"] and (a, b) != (s["start"], s["end"])
                                       for a, b in spans)]
    out = {}
    for s in ph:
        v = meter.loudness(s["start"], s["end"])
        if np.isfinite(v):
            out.setdefault(s["speaker"], []).append(v)
    return out


def gap_and_spread(stats):
    if "A" not in stats or "B" not in stats:
        return None, None
    gap = float(np.mean(stats["A"]) - np.mean(stats["B"]))
    spread = float(np.mean([np.std(stats[k]) for k in ("A", "B")]))
    return gap, spread


def music_relation(meter, truth):
    """Loudness of the music segments (not beds) minus the median speech phrase loudness (of the
    phrases over a bed where none stands alone)."""
    music = [s for s in truth["segments"] if s["class"] == "music" and not s.get("bed")]
    speech = [s for s in truth["segments"] if s["class"] == "speech"]
    if not speech:  # every phrase over a bed: the phrases as heard, bed and all
        speech = [s for s in truth["segments"] if s["class"] == "mixed"]
    if not music or not speech:
        return None
    z = np.concatenate([meter.block_powers(s["start"], s["end"]) for s in music])
    return qlib.gated(z) - float(np.median([meter.loudness(s["start"], s["end"]) for s in speech]))


def room_tone(meter, truth):
    """Mean over pauses of (pause level - mean loudness of the two neighbouring phrases), dB."""
    ph = sorted(phrases(truth), key=lambda s: s["start"])
    values = []
    for p in truth["segments"]:
        if p["class"] != "pause" or p["end"] - p["start"] < 0.5:
            continue
        before = [s for s in ph if s["end"] <= p["start"] + 1e-3]
        after = [s for s in ph if s["start"] >= p["end"] - 1e-3]
        if not before or not after:
            continue
        level = meter.level(p["start"] + 0.15, p["end"] - 0.1)
        near = np.mean([meter.loudness(before[-1]["start"], before[-1]["end"]),
                        meter.loudness(after[0]["start"], after[0]["end"])])
        values.append(level - near)
    return float(np.mean(values)) if values else None


def pumping(m_in, m_out, truth):
    """Mean over phrases of the standard deviation of the 100 ms gain (out over in) inside them."""
    pin, pout = m_in.window_powers(), m_out.window_powers()
    n = min(len(pin), len(pout))
    values = []
    for s in phrases(truth, 1.0):
        a, b = int(np.ceil(s["start"] / HOP)), int(np.floor(s["end"] / HOP))
        a, b = min(a, n), min(b, n)
        if b - a < 5:
            continue
        wi, wo = pin[a:b], pout[a:b]
        active = wi > np.max(wi) * 10 ** (-20 / 10)
        if active.sum() < 5:
            continue
        g = 10 * np.log10(np.maximum(wo[active], 1e-20) / wi[active])
        values.append(np.std(g))
    return float(np.mean(values)) if values else None


def limiting(report, truth):
    """The limiter's work as vantorell-cli reports it: largest reduction (dB) and share of the
    programme (%) reduced by more than 3 dB. Empty for an output without a report."""
    lim = (report or {}).get("limiting")
    if not lim:
        return {}
    out = {"limitDb": lim.get("maxReductionDb"), "peakCompDb": lim.get("peakCompressionDb")}
    if lim.get("heavySeconds") is not None and truth.get("duration"):
        out["limitOver3Share"] = 100.0 * lim["heavySeconds"] / truth["duration"]
    return out


def figures(truth, m_in, out_path, ref_audio):
    """Every figure of one output. ref_audio: the input on the truth's timeline (48 kHz stereo)."""
    loud = qlib.ebur128(out_path)
    out = qlib.decode(out_path, channels=2)
    lag = find_lag(ref_audio, out)
    m_out = qlib.Meter(shift(out, lag))
    gap, spread = gap_and_spread(speaker_stats(m_out, truth))
    f = {"I": loud["I"], "loudnessError": loud["I"] - TARGET, "TP": loud["TP"], "LRA": loud["LRA"],
         "lagMs": lag * 1000.0 / RATE, "speakerGap": gap, "lineSpread": spread}
    if truth["kind"] != "pair":
        mr_in, mr_out = music_relation(m_in, truth), music_relation(m_out, truth)
        f["musicRelation"] = (mr_out - mr_in) if mr_in is not None and mr_out is not None else None
        rt_in, rt_out = room_tone(m_in, truth), room_tone(m_out, truth)
        f["roomToneRise"] = (rt_out - rt_in) if rt_in is not None and rt_out is not None else None
        f["pumping"] = pumping(m_in, m_out, truth)
    return f, (m_out, lag)


def segment_class(segment):
    """A truth segment's class, with music under speech between phrases told apart as "bed"."""
    return "bed" if segment.get("bed") else segment["class"]


def label_shares(truth, report):
    """Share of each truth class's 100 ms windows given each label; protected share of music.

    A speech window whose input level lies less than BURIED_DB over the room (the median level of
    the pause windows), or a window of speech over a bed less than BURIED_DB over the bed between
    the phrases (the median level of the bed windows), holds a phrase's decay sunk in the room tone
    or the music, not an audible voice: it is left out of its class and counted in "buried"."""
    windows = report.get("windows", [])
    spans = []
    for s in truth["segments"]:
        spans.append((s["start"], s["end"], segment_class(s)))

    def truth_class(w):
        a = w["start"]
        inside = {cls for s, e, cls in spans if s <= a and a + HOP <= e}
        return inside.pop() if len(inside) == 1 else None  # None: on a boundary or in an overlap

    classes = [truth_class(w) for w in windows]

    def median_level(cls):
        levels = sorted(w["rmsDb"] for w, c in zip(windows, classes) if c == cls)
        return levels[len(levels) // 2] if levels else None

    # What a voice must stand over to be heard: the room for speech, the bed for speech over it.
    background = {"speech": median_level("pause"), "mixed": median_level("bed")}

    def is_buried(w, cls):
        return background.get(cls) is not None and w["rmsDb"] < background[cls] + BURIED_DB

    counts, protected, buried = {}, {}, 0
    for w, cls in zip(windows, classes):
        if cls is None:
            continue
        if is_buried(w, cls):
            buried += 1
            continue
        counts.setdefault(cls, {}).setdefault(w["contentLabel"], 0)
        counts[cls][w["contentLabel"]] += 1
        protected.setdefault(cls, [0, 0])
        protected[cls][0] += bool(w.get("isProtected"))
        protected[cls][1] += 1
    shares = {cls: {lab: n / sum(c.values()) for lab, n in c.items()} for cls, c in counts.items()}
    prot = {cls: p / n for cls, (p, n) in protected.items() if n}
    return {"shares": shares, "protected": prot, "buried": buried,
            "windows": {c: sum(v.values()) for c, v in counts.items()},
            "longPauses": long_pauses_quiet(truth, windows),
            "boundaries": boundaries_found(truth, windows, lambda w, seg: is_buried(w, segment_class(seg)))}


GROUP = {"Speech": "voice", "Mixed": "voice", "Music": "music", "Quiet / ambience": "quiet",
         "Effects": "effect", "Uncertain": "uncertain"}
TRUTH_GROUP = {"speech": "voice", "mixed": "voice", "music": "music", "bed": "music", "pause": "quiet",
               "effect": "effect"}
LONG_PAUSE = 1.0      # s: the shortest pause that pause shortening works on
PAUSE_EDGE = 0.3      # s: at each end of a long pause the label may still be the phrase's
REGION = 1.0          # s: segments at least this long on both sides of a boundary make a region boundary
BOUNDARY_ERROR = 0.5  # s: a region boundary is found when the labels change this close to it


def label_runs(windows):
    """[start, end, group] runs of the windows' labels."""
    runs = []
    for w in windows:
        g = GROUP.get(w["contentLabel"], "uncertain")
        if runs and runs[-1][2] == g:
            runs[-1][1] = w["start"] + HOP
        else:
            runs.append([w["start"], w["start"] + HOP, g])
    return runs


def long_pauses_quiet(truth, windows):
    """[found, all]: pauses of LONG_PAUSE or more that one Quiet run covers but for PAUSE_EDGE at each end."""
    quiet = [(a, b) for a, b, g in label_runs(windows) if g == "quiet"]
    pauses = [s for s in truth["segments"] if s["class"] == "pause" and s["end"] - s["start"] >= LONG_PAUSE]
    found = sum(any(a <= p["start"] + PAUSE_EDGE and p["end"] - PAUSE_EDGE <= b for a, b in quiet) for p in pauses)
    return [found, len(pauses)]


def boundaries_found(truth, windows, buried=lambda w, segment: False):
    """[found, all]: boundaries between truth regions (REGION or longer, of different groups) that
    have a change between the same two label groups within BOUNDARY_ERROR.

    A voice's segment may end in a decay sunk in the room or the bed (buried(window, segment)
    true): the change may then lie anywhere from the voice's last audible window to the segment's
    end (and likewise at its start), within BOUNDARY_ERROR."""
    runs = label_runs(windows)
    changes = [(b[0], a[2], b[2]) for a, b in zip(runs, runs[1:])]
    segs = sorted(truth["segments"], key=lambda s: s["start"])

    def audible(segment):
        heard = [w["start"] for w in windows if segment["start"] <= w["start"] and w["start"] + HOP <= segment["end"]
                 and not buried(w, segment)]
        return (heard[0], heard[-1] + HOP) if heard else (segment["start"], segment["end"])

    found = total = 0
    for x, y in zip(segs, segs[1:]):
        gx, gy = TRUTH_GROUP[segment_class(x)], TRUTH_GROUP[segment_class(y)]
        if gx == gy or abs(y["start"] - x["end"]) > HOP / 2 or min(x["end"] - x["start"], y["end"] - y["start"]) < REGION:
            continue
        total += 1
        lo, hi = y["start"], y["start"]
        if gx == "voice":
            lo = min(lo, audible(x)[1])
        if gy == "voice":
            hi = max(hi, audible(y)[0])
        found += any(lo - BOUNDARY_ERROR <= t <= hi + BOUNDARY_ERROR and a == gx and b == gy for t, a, b in changes)
    return [found, total]


# ---------------------------------------------------------------------------------------------
# One programme


def score_programme(cli, truth, pdir, odir, log, peers=True):
    name = truth["name"]
    files = [os.path.join(pdir, f) for f in truth["files"]]
    os.makedirs(odir, exist_ok=True)
    res = {"name": name, "kind": truth["kind"], "rows": {}}
    base_t, base = ebur128_timed(files[0])
    res["input"] = {"I": base["I"], "TP": base["TP"], "LRA": base["LRA"], "ebur128Seconds": base_t}

    if truth["kind"] == "pair":
        ref = qlib.decode(files[0], channels=2)
        offsets = truth["offsets"]
        meters = [qlib.Meter(qlib.decode(f, channels=2)) for f in files]
        # Before: each speaker at their own microphone (the truth's loudness).
        stats = {}
        for s in phrases(truth):
            stats.setdefault(s["speaker"], []).append(s["loudness"])
        g, sp = gap_and_spread(stats)
        res["before"] = {"speakerGap": g, "lineSpread": sp}
        sec, al = align(cli, files, truth.get("alignHint"))
        est = None
        if "tracks" in al:
            est = al["tracks"][1]["offsetAfter"] - al["tracks"][0]["offsetAfter"]
        drift = al["tracks"][1].get("driftPpm") if "tracks" in al else None
        res["alignment"] = {
            "trueOffset": offsets[1], "hint": truth.get("alignHint"), "estimated": est,
            "errorMs": (est - offsets[1]) * 1000.0 if est is not None else None,
            "aligned": al.get("aligned"), "message": al.get("message", al.get("error")),
            "driftPpmTrue": truth.get("driftPpm", 0), "driftFound": drift, "timeRatio": sec / base_t}
        log("  align: estimated %s s, true %.3f s (%s)" % (
            "%.4f" % est if est is not None else "-", offsets[1], res["alignment"]["message"]))
        hint = ["--offset", "2=%g" % truth["alignHint"]] if truth.get("alignHint") else []
        runs = [("ours mix --align", lambda out: run_ours(cli, files, out, [], hint), "wav")]
        for label, pre in PEERS if peers else []:
            runs.append((label + " (true offsets)",
                         lambda out, pre=pre: run_peer(files, offsets, pre, out), "wav"))
        m_in = None
    else:
        ref = qlib.decode(files[0], channels=2)
        m_in = qlib.Meter(ref)
        g, sp = gap_and_spread(speaker_stats(m_in, truth))
        res["before"] = {"speakerGap": g, "lineSpread": sp,
                         "musicRelation": music_relation(m_in, truth), "roomTone": room_tone(m_in, truth)}
        sec, rep = analyze(cli, files[0])
        if rep is not None:
            res["labels"] = label_shares(truth, rep)
            res["labels"]["timeRatio"] = sec / base_t
        runs = []
        for label, extra, ext in OURS:
            runs.append((label, lambda out, extra=extra: run_ours(cli, files, out, extra), ext))
        for label, pre in PEERS if peers else []:
            runs.append((label, lambda out, pre=pre: run_peer(files, [0.0], pre, out), "wav"))

    curves = {}
    for label, fn, ext in runs:
        out = os.path.join(odir, label.split(" (")[0].replace(" ", "_").replace("+", "_") + "." + ext)
        sec, report, err = fn(out)
        row = {"seconds": sec, "timeRatio": sec / base_t}
        row.update(limiting(report, truth))
        if err or not os.path.exists(out):
            row["error"] = err or "no output"
            log("  %-22s FAILED: %s" % (label, row["error"]))
        else:
            f, (m_out, lag) = figures(truth, m_in, out, ref)
            row.update(f)
            curves[label] = m_out
            log("  %-22s I %6.1f  TP %5.1f  gap %s  %.1fs" % (
                label, f["I"], f["TP"], fmt(f["speakerGap"]), sec))
        res["rows"][label] = row
    if truth["kind"] == "dialogue" or truth["kind"] == "pair":
        res["plot"] = plot(truth, ref, curves, os.path.join(os.path.dirname(os.path.dirname(odir)),
                                                            name + ".png"))
    return res


# ---------------------------------------------------------------------------------------------
# Held-out labels

# programme, fold of tools/train-content/train.py (BENCH_FOLDS) that left its sources out, gains
HELD_OUT = [
    ("dialogue12", "fillets", (0, -20, 20)),
    ("dialogue18", "fillets", (0,)),
    ("quiet-field", "menardi-es", (0, -20, 20)),
    ("field45", "menardi-es", (0, -20, 20)),
    ("hot-master", "fr-ru-wesnoth-fretsonfire", (0,)),
    ("heldout-show", "fr-ru-wesnoth-fretsonfire", (0, -20, 20)),
]
DEFAULT_FOLDS = "/tmp/vantorell-train-content/models"


def gain_copy(path, gain_db, folder):
    """A copy of path gain_db louder as a 32-bit float WAV (nothing clips), made once."""
    import soundfile
    out = os.path.join(folder, "%s%+gdB.wav" % (os.path.splitext(os.path.basename(path))[0], gain_db))
    if not os.path.exists(out):
        x, rate = soundfile.read(path, dtype="float64", always_2d=True)
        soundfile.write(out + ".tmp.wav", x * 10 ** (gain_db / 20), rate, subtype="FLOAT")
        os.replace(out + ".tmp.wav", out)
    return out


def held_out_figures(truth, report):
    """The figures of the held-out table from one analysis: speech present / Speech / protected as
    music or effects (speech windows), speech over a bed present and Music, music Music or protected,
    effects Speech, long pauses Quiet, and the shares of every class and label (for the movement)."""
    lab = label_shares(truth, report)
    sh, prot = lab["shares"], lab["protected"]
    windows = report.get("windows", [])
    # Speech windows protected as music or effects (leveling leaves them alone).
    spans = [(s["start"], s["end"]) for s in truth["segments"] if segment_class(s) == "speech"]
    hit = tot = 0
    for w in windows:
        if any(a <= w["start"] and w["start"] + HOP <= b for a, b in spans):
            tot += 1
            hit += bool(w.get("isProtected")) and w["contentLabel"] in ("Music", "Effects")
    f = {"shares": sh, "longPauses": lab["longPauses"], "boundaries": lab["boundaries"]}
    if "speech" in sh:
        f["speechPresent"] = sh["speech"].get("Speech", 0) + sh["speech"].get("Mixed", 0)
        f["speech"] = sh["speech"].get("Speech", 0)
        f["speechProtected"] = hit / tot if tot else None
    if "mixed" in sh:
        f["mixedPresent"] = sh["mixed"].get("Speech", 0) + sh["mixed"].get("Mixed", 0)
        f["mixedMusic"] = sh["mixed"].get("Music", 0)
    if "music" in prot:
        f["musicKept"] = max(prot["music"], sh["music"].get("Music", 0))
    if "effect" in sh:
        f["effectsSpeech"] = sh["effect"].get("Speech", 0)
    return f


def movement(a, b):
    """Largest change (points) of any label's share of any truth class between two figures."""
    worst = 0.0
    for cls in set(a["shares"]) | set(b["shares"]):
        x, y = a["shares"].get(cls, {}), b["shares"].get(cls, {})
        for lab in set(x) | set(y):
            worst = max(worst, abs(x.get(lab, 0) - y.get(lab, 0)) * 100)
    return worst


def held_out(cli, work, folds, minutes, seed, log):
    """Rows of the held-out table: every HELD_OUT programme and gain, by its fold model and by the
    built-in model."""
    names = [n for n, _, _ in HELD_OUT]
    pdir, truths = prepare(work, names, minutes, seed, log)
    copies = os.path.join(work, "gain-copies-m%g-s%d" % (minutes, seed))
    os.makedirs(copies, exist_ok=True)
    rows = []
    for (name, fold, gains), truth in zip(HELD_OUT, truths):
        models = [("built-in", None)]
        if folds != "none":
            model = os.path.join(folds, "bench-%s.model" % fold)
            if not os.path.exists(model):
                sys.exit("score.py: no fold model %s (tools/train-content/train.py writes it; --fold-models DIR)"
                         % model)
            models.insert(0, ("fold " + fold, model))
        src = os.path.join(pdir, truth["files"][0])
        base = {}
        for gain in gains:
            path = src if gain == 0 else gain_copy(src, gain, copies)
            for who, m in models:
                sec, rep = analyze(cli, path, m)
                if rep is None:
                    log("  %s %+d dB (%s): analysis failed" % (name, gain, who))
                    continue
                f = held_out_figures(truth, rep)
                if gain == 0:
                    base[who] = f
                elif who in base:
                    f["movement"] = movement(base[who], f)
                rows.append({"name": name, "gain": gain, "model": who, **f})
                log("  %s %+d dB (%s)" % (name, gain, who))
    return rows


# ---------------------------------------------------------------------------------------------
# Plot


def plot(truth, ref, curves, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection

    show = [("input (track 1)" if truth["kind"] == "pair" else "input", qlib.Meter(ref))]
    for label in ("ours default", "ours maximum", "ours mix --align", "dynaudnorm+loudnorm",
                  "dynaudnorm+loudnorm (true offsets)"):
        if label in curves:
            show.append((label, curves[label]))
    colours = {"A": "tab:blue", "B": "tab:orange", None: "0.7"}
    ph = phrases(truth)
    fig, axes = plt.subplots(len(show), 1, figsize=(12, 2.2 * len(show)), sharex=True, squeeze=False)
    sts = [m.short_term()[1] for _, m in show]
    low = min(np.percentile(st[np.isfinite(st)], 2) for st in sts) - 6
    high = max(np.max(st) for st in sts) + 4
    for ax, (label, m) in zip(axes[:, 0], show):
        t, st = m.short_term()
        t = t - 1.5  # centre of the 3 s window
        who = np.full(len(t), None, dtype=object)
        for s in ph:
            who[(t >= s["start"]) & (t < s["end"])] = s["speaker"]
        pts = np.stack([t, np.maximum(st, -70)], axis=1)
        seg = np.stack([pts[:-1], pts[1:]], axis=1)
        ax.add_collection(LineCollection(seg, colors=[colours[w] for w in who[:-1]], linewidths=1.4))
        for s in ph:
            v = m.loudness(s["start"], s["end"])
            ax.plot([s["start"], s["end"]], [v, v], color=colours[s["speaker"]], linewidth=3, alpha=0.5)
        if not label.startswith("input"):
            ax.axhline(TARGET, color="0.3", linewidth=0.6, linestyle="--")
        ax.set_ylim(max(-70, low), min(0, high))
        ax.set_xlim(0, t[-1])
        ax.set_ylabel("LUFS")
        ax.set_title("%s: %s" % (truth["name"], label), fontsize=9, loc="left")
    axes[-1, 0].set_xlabel("seconds (line: short-term loudness, bars: phrase loudness; "
                           "blue speaker A, orange speaker B, grey no speech)")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)
    return os.path.basename(path)


# ---------------------------------------------------------------------------------------------


def prepare(work, names, minutes, seed, log):
    pdir = os.path.join(work, "programmes-v%d-m%g-s%d" % (make_programmes.VERSION, minutes, seed))
    truths = []
    for name in names:
        path = os.path.join(pdir, name + ".json")
        if os.path.exists(path):
            truths.append(qlib.load_json(path))
            continue
        log("building %s ..." % name)
        truths += make_programmes.build(pdir, [name], minutes, seed)
    return pdir, truths


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=DEFAULT_CLI, help="vantorell-cli to score (default: %(default)s)")
    ap.add_argument("--only", help="comma-separated programme names (default: all bench programmes)")
    ap.add_argument("--minutes", type=float, default=3.0, help="programme length (default 3)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", default=os.path.join("/tmp", "vantorell-quality"),
                    help="where programmes and outputs go (default: %(default)s)")
    ap.add_argument("--out", help="where results.json/.md and the PNGs go (default: WORK/results)")
    ap.add_argument("--no-peers", action="store_true", help="score ours only (quicker, while iterating)")
    ap.add_argument("--fold-models", default=DEFAULT_FOLDS,
                    help="tools/train-content's weights files for the held-out rows (default: %(default)s;"
                    " none: the built-in model alone, for a build without --content-model)")
    ap.add_argument("--held-out-only", action="store_true", help="print the held-out label table alone")
    a = ap.parse_args()
    if not os.access(a.cli, os.X_OK):
        sys.exit("score.py: no vantorell-cli at %s (build it, or pass --cli PATH)" % a.cli)
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            sys.exit("score.py: %s is missing (bench/quality/get-data.sh installs it)" % tool)
    names = a.only.split(",") if a.only else make_programmes.BENCH
    out = a.out or os.path.join(a.work, "results")
    os.makedirs(out, exist_ok=True)

    def log(msg):
        print(msg, file=sys.stderr, flush=True)

    held = None
    if a.held_out_only or os.path.isdir(a.fold_models) or a.fold_models == "none":
        try:
            held = held_out(a.cli, a.work, a.fold_models, a.minutes, a.seed, log)
        except qlib.MissingMaterial as e:
            sys.exit("score.py: " + str(e))
        if a.held_out_only:
            print(held_out_table(held))
            with open(os.path.join(out, "held-out.json"), "w") as f:
                json.dump(held, f, indent=1)
            return
    else:
        log("no fold models in %s: the held-out rows are left out (tools/train-content/train.py)" % a.fold_models)
    try:
        pdir, truths = prepare(a.work, names, a.minutes, a.seed, log)
    except qlib.MissingMaterial as e:
        sys.exit("score.py: " + str(e))
    started = time.time()
    results = []
    for truth in truths:
        log("%s (%s, %.0f s)" % (truth["name"], truth["kind"], truth["duration"]))
        results.append(score_programme(a.cli, truth, pdir, os.path.join(out, "outputs", truth["name"]), log,
                                       peers=not a.no_peers))
    text, md = table(results)
    if held is not None:
        text += "\n\nHeld-out labels (fold models that did not train on the programme's sources)\n" + held_out_table(held)
        md += "\n\nHeld-out labels (fold models that did not train on the programme's sources)\n\n" + held_out_table(held)
    print(text)
    meta = {"cli": os.path.abspath(a.cli), "minutes": a.minutes, "seed": a.seed,
            "programmes": pdir, "seconds": round(time.time() - started, 1),
            "ffmpeg": subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE,
                                     text=True).stdout.split("\n")[0]}
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"meta": meta, "programmes": results, "heldOut": held}, f, indent=1)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write("Quality bench: %g-minute programmes, seed %d, %s\n\n" % (a.minutes, a.seed, meta["ffmpeg"]))
        f.write(md + "\n")
    log("wrote %s/results.json, results.md and the PNGs (%.0f s)" % (out, meta["seconds"]))


if __name__ == "__main__":
    main()
