"""The quality bench's tables: the scores of every programme and processor, the labels, the
alignment of multi-track pairs and the held-out labels, as plain text and as markdown, with the
legend that explains every column.
"""

from qlib import TARGET


def fmt(v, places=1, signed=False):
    if v is None:
        return "-"
    return ("%+.*f" if signed else "%.*f") % (places, v)


COLUMNS = [("programme", 14), ("processor", 34), ("I err", 6), ("TP", 5), ("gap", 5), ("spread", 6),
           ("music", 6), ("room", 6), ("pump", 5), ("pk dB", 5), ("lim dB", 6), (">3dB %", 6),
           ("time x", 6)]


def table(results):
    lines = []
    head = " ".join(n.ljust(w) if i < 2 else n.rjust(w) for i, (n, w) in enumerate(COLUMNS))
    lines.append(head)
    lines.append("-" * len(head))
    md = ["| " + " | ".join(n for n, _ in COLUMNS) + " |", "|" + "|".join(
        "---" if i < 2 else "---:" for i in range(len(COLUMNS))) + "|"]
    for r in results:
        b = r["before"]
        before = ["%s" % r["name"], "input (before)", "%+.1f" % (r["input"]["I"] - TARGET),
                  "%.1f" % r["input"]["TP"], fmt(b.get("speakerGap")), fmt(b.get("lineSpread")),
                  fmt(b.get("musicRelation"), signed=True), fmt(b.get("roomTone")), "", "", "", "", ""]
        rows = [before]
        for label, row in r["rows"].items():
            if "error" in row:
                rows.append(["", label, "FAIL", "", "", "", "", "", "", "", "", "", fmt(row["timeRatio"])])
                continue
            rows.append(["", label, fmt(row["loudnessError"], signed=True), fmt(row["TP"]),
                         fmt(row["speakerGap"]), fmt(row["lineSpread"]),
                         fmt(row.get("musicRelation"), signed=True), fmt(row.get("roomToneRise"), signed=True),
                         fmt(row.get("pumping"), 2), fmt(row.get("peakCompDb")), fmt(row.get("limitDb")),
                         fmt(row.get("limitOver3Share"), 2),
                         fmt(row["timeRatio"])])
        for cells in rows:
            lines.append(" ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, (_, w)) in
                                  enumerate(zip(cells, COLUMNS))))
            md.append("| " + " | ".join(cells) + " |")
    lines.append("")
    md.append("")

    lab = [r for r in results if "labels" in r]
    if lab:
        classes = ["speech", "pause", "music", "bed", "mixed", "effect"]
        h = ("%-14s " % "labels" + " ".join("%-22s" % c for c in classes) +
             " music protected, buried, long pauses Quiet, boundaries")
        lines.append(h)
        lines.append("-" * len(h))
        md.append("| labels | " + " | ".join(classes) + " | music protected | buried | long pauses Quiet | boundaries |")
        md.append("|---|" + "---|" * len(classes) + "---:|---:|---:|---:|")
        for r in lab:
            cells = []
            for c in classes:
                s = r["labels"]["shares"].get(c)
                if not s:
                    cells.append("-")
                    continue
                top = sorted(s.items(), key=lambda kv: -kv[1])[:2]
                cell = " ".join("%s %d%%" % (short(k), round(100 * v)) for k, v in top)
                if c in ("speech", "mixed"):
                    # The targets: speech present (Speech or Mixed), and never Music over a bed.
                    cell += " (present %.1f%%" % (100 * (s.get("Speech", 0) + s.get("Mixed", 0)))
                    cell += ", Mu %.1f%%)" % (100 * s["Music"]) if c == "mixed" and s.get("Music") else ")"
                cells.append(cell)
            p = r["labels"]["protected"].get("music")
            prot = "-" if p is None else "%.1f%%" % (100 * p)
            buried = str(r["labels"].get("buried", 0))
            pauses = "%d/%d" % tuple(r["labels"]["longPauses"])
            bounds = "%d/%d" % tuple(r["labels"]["boundaries"])
            lines.append("%-14s " % r["name"] + " ".join("%-22s" % c for c in cells) +
                         " %s %s %s %s" % (prot, buried, pauses, bounds))
            md.append("| %s | " % r["name"] + " | ".join(cells) + " | %s | %s | %s | %s |" % (prot, buried, pauses, bounds))
        lines.append("")
        md.append("")

    pairs = [r for r in results if "alignment" in r]
    if pairs:
        h = "%-14s %9s %6s %9s %10s %7s %7s  %s" % ("alignment", "true s", "hint", "found s", "error ms",
                                                    "drift", "found", "message")
        lines.append(h)
        lines.append("-" * len(h))
        md.append("| alignment | true s | hint | found s | error ms | drift ppm | drift found | message |")
        md.append("|---|---:|---:|---:|---:|---:|---:|---|")
        for r in pairs:
            a = r["alignment"]
            cells = [r["name"], "%.3f" % a["trueOffset"], fmt(a["hint"]), fmt(a["estimated"], 3),
                     fmt(a["errorMs"], 1), "%g" % a["driftPpmTrue"],
                     "-" if a["driftFound"] is None else "%.1f" % a["driftFound"], str(a["message"])]
            lines.append("%-14s %9s %6s %9s %10s %7s %7s  %s" % tuple(cells))
            md.append("| " + " | ".join(cells) + " |")
        lines.append("")
        md.append("")
    legend = ("I err: integrated loudness minus the -16 LUFS target (LU, ffmpeg ebur128); TP: true peak "
              "(dBTP, ffmpeg ebur128); gap: mean phrase loudness of speaker A minus speaker B (LU); "
              "spread: standard deviation of phrase loudness within a speaker (LU, mean of both); "
              "music: music loudness relative to median speech, after minus before (LU); room: pause "
              "level relative to neighbouring phrases, after minus before (dB); pump: standard "
              "deviation of the 100 ms gain inside phrases (dB); time x: wall time over one ffmpeg "
              "ebur128 pass of the input; pk dB: the largest reduction of the peak compressor ahead of the "
              "limiter (limiting.peakCompressionDb); lim dB: the limiter's largest gain reduction and >3dB %: the "
              "share of the programme it reduced by more than 3 dB, both as vantorell-cli's JSON "
              "reports them (limiting.maxReductionDb, limiting.heavySeconds; - for the peers, whose "
              "limiter reports nothing). The input row gives the values before processing (music "
              "and room there are the absolute relations). Labels: the two most frequent labels of "
              "each truth class's 100 ms windows (Sp Speech, Mu Music, Mx Mixed, Fx Effects, Q Quiet, "
              "U Uncertain); bed is music under speech between phrases; present: Speech or Mixed; buried: "
              "voice windows left out because their level lies less than 6 dB over the median level of the "
              "pauses (speech) or of the bed between phrases (speech over a bed): a decay sunk in the room "
              "tone or the music; long pauses Quiet: pauses of 1 s or more one Quiet run "
              "covers but for 0.3 s at each end; boundaries: boundaries between truth regions of 1 s or "
              "more with a label change between the same kinds (voice, music, quiet, effect) within 0.5 s "
              "(of the segment's edge or of the voice's last or first window that is not buried).")
    lines.append(legend)
    md.append(legend)
    return "\n".join(lines), "\n".join(md)


def short(label):
    return {"Speech": "Sp", "Music": "Mu", "Mixed": "Mx", "Effects": "Fx", "Quiet / ambience": "Q",
            "Uncertain": "U"}.get(label, label)


def held_out_table(rows):
    def pc(v):
        return "-" if v is None else "%.1f %%" % (100 * v)
    head = ("| programme | gain | model | speech present | Speech | speech protected | over bed present | "
            "over bed Music | music Music or protected | effects Speech | long pauses Quiet | boundaries | "
            "movement (points) |")
    out = [head, "|---|---:|---|" + "---:|" * 10]
    for r in rows:
        out.append("| %s | %+d dB | %s | %s | %s | %s | %s | %s | %s | %s | %d/%d | %d/%d | %s |" % (
            r["name"], r["gain"], r["model"], pc(r.get("speechPresent")), pc(r.get("speech")),
            pc(r.get("speechProtected")), pc(r.get("mixedPresent")), pc(r.get("mixedMusic")),
            pc(r.get("musicKept")), pc(r.get("effectsSpeech")), r["longPauses"][0], r["longPauses"][1],
            r["boundaries"][0], r["boundaries"][1], "-" if "movement" not in r else "%.1f" % r["movement"]))
    return "\n".join(out)
