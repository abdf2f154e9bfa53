#!/usr/bin/env python3
"""Cuts the GPS and GLONASS part out of a compact RINEX 3 file.

usage: cut_gps_glonass.py IN.crx.gz OUT.crx.gz

Header lines of other systems and the per-satellite counts (which would no
longer match) are left out.  Every epoch line is written whole ('>' line), the
clock lines and the data lines of the kept satellites are copied unchanged:
their difference arcs belong to each satellite alone.
"""
import gzip
import sys

KEEP = "GR"
SYSTEM_LABELS = ("SYS / # / OBS TYPES", "SYS / PHASE SHIFT", "SYS / SCALE FACTOR",
                 "SYS / DCBS APPLIED", "SYS / PCVS APPLIED")
DROPPED_LABELS = ("# OF SATELLITES", "PRN / # OF OBS")


def main(src, dst):
    with gzip.open(src, "rt", encoding="ascii", newline="") as f:
        lines = [l.rstrip("\r\n") for l in f]
    out = []
    i = 0
    system = " "
    while True:
        line = lines[i]
        i += 1
        label = line[60:].strip()
        if label in SYSTEM_LABELS:
            if line[0] != " ":
                system = line[0]
            if system in KEEP:
                out.append(line)
        elif label not in DROPPED_LABELS:
            out.append(line)
        if label == "END OF HEADER":
            break
    epoch = ""
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith(">"):
            epoch = " " + line[1:]
        else:
            if len(line) > len(epoch):
                epoch = epoch.ljust(len(line))
            e = list(epoch)
            for k, c in enumerate(line):
                if c != " ":
                    e[k] = " " if c == "&" else c
            epoch = "".join(e)
        flag = int(epoch[31])
        count = int(epoch[32:35])
        if 2 <= flag <= 5:
            out.append(">" + epoch[1:].rstrip())
            out.extend(lines[i:i + count])
            i += count
            continue
        clock = lines[i]
        i += 1
        sats = [epoch[41 + 3 * k:44 + 3 * k] for k in range(count)]
        data = lines[i:i + count]
        i += count
        kept = [(s, d) for s, d in zip(sats, data) if s[0] in KEEP]
        out.append(">" + epoch[1:32] + "%3d" % len(kept) + epoch[35:41] + "".join(s for s, _ in kept))
        out.append(clock)
        out.extend(d for _, d in kept)
    with gzip.open(dst, "wt", encoding="ascii", newline="") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
