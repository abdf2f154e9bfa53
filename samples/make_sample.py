#!/usr/bin/env python3
"""Cuts the README sample out of a station's daily files.

    make_sample.py OBS.crx.gz NAV.rnx.gz START_HOUR OUT_OBS OUT_NAV

OBS is a gzip'd compact RINEX 3 observation file, NAV a gzip'd RINEX 3 mixed
navigation file of the same station and day.  OUT_OBS gets the plain RINEX 3
epochs from START_HOUR for one hour (GPS, GLONASS and SBAS satellites, the
systems the raw file set keeps); OUT_NAV the GPS and GLONASS records whose
reference times lie within two hours of that window, so that every satellite
of the window has its orbit.
"""
import gzip
import sys

KEEP = "GRS"


def apply_diff(old, diff):
    """Compact-RINEX text difference: blank keeps, '&' blanks, others replace."""
    out = list(old)
    for i, c in enumerate(diff):
        if i >= len(out):
            out.append(" " if c == "&" else c)
        elif c == "&":
            out[i] = " "
        elif c != " ":
            out[i] = c
    return "".join(out)


class Arc:
    """One observable's differenced arc: values are integers of 0.001."""

    def __init__(self, order, value):
        self.order = order
        self.terms = [value]

    def next(self, difference):
        if len(self.terms) <= self.order:
            self.terms.append(difference)
        else:
            self.terms[-1] = difference
        for j in range(len(self.terms) - 2, -1, -1):
            self.terms[j] += self.terms[j + 1]
        return self.terms[0]


def fixed3(v):
    sign = "-" if v < 0 else ""
    a = abs(v)
    return (sign + "%d.%03d" % (a // 1000, a % 1000)).rjust(14)


def expand(lines):
    """Yields (header lines, then one list of lines per epoch with its time)."""
    it = iter(lines)
    if not next(it).startswith("3.0"):
        raise SystemExit("not compact RINEX 3")
    next(it)  # program line
    header = []
    types = {}
    for line in it:
        header.append(line)
        label = line[60:].strip()
        if label == "SYS / # / OBS TYPES":
            if line[0] != " ":
                sys_letter = line[0]
                types[sys_letter] = []
            types[sys_letter] += line[7:60].split()
        if label == "END OF HEADER":
            break
    yield header, types
    epoch_line = ""
    arcs = {}
    flags = {}
    for line in it:
        epoch_line = line if line.startswith(">") else apply_diff(epoch_line, line)
        epoch_line = epoch_line.rstrip()
        clock = next(it)
        if clock.strip():
            raise SystemExit("receiver clock lines are not handled")
        if int(epoch_line[31]) > 1:
            raise SystemExit("event records are not handled")
        count = int(epoch_line[32:35])
        sats = [epoch_line[41 + 3 * k:44 + 3 * k] for k in range(count)]
        out = []
        for sat in sats:
            data = next(it)
            n = len(types[sat[0]])
            fields = []
            pos = 0
            for _ in range(n):
                if pos > len(data):
                    fields.append("")
                    continue
                sp = data.find(" ", pos)
                if sp < 0:
                    fields.append(data[pos:])
                    pos = len(data) + 1
                else:
                    fields.append(data[pos:sp])
                    pos = sp + 1
            flag_diff = data[pos:] if pos <= len(data) else ""
            flags[sat] = apply_diff(flags.get(sat, ""), flag_diff)
            values = []
            for k, f in enumerate(fields):
                key = (sat, k)
                if f == "":
                    arcs.pop(key, None)
                    values.append(None)
                elif "&" in f:
                    order, v = f.split("&")
                    arcs[key] = Arc(int(order), int(v))
                    values.append(int(v))
                else:
                    values.append(arcs[key].next(int(f)))
            fl = flags[sat].ljust(2 * n)
            text = sat
            for k, v in enumerate(values):
                text += " " * 16 if v is None else fixed3(v) + fl[2 * k:2 * k + 2]
            out.append(text.rstrip())
        yield epoch_line[:35], sats, out


def epoch_hour(epoch_line):
    return int(epoch_line[13:15])


def main():
    obs, nav, start, out_obs, out_nav = sys.argv[1:6]
    start = int(start)
    with gzip.open(obs, "rt") as f:
        lines = [l.rstrip("\r\n") for l in f]
    gen = expand(lines)
    header, types = next(gen)
    epochs = []
    for epoch_line, sats, data in gen:
        if epoch_hour(epoch_line) < start:
            continue
        if epoch_hour(epoch_line) >= start + 1:
            break
        kept = [(s, d) for s, d in zip(sats, data) if s[0] in KEEP]
        epochs.append((epoch_line, kept))
    def time_line(e, label):
        return "  %s    %s    %s    %s    %s   %s     GPS         %s" % (
            e[2:6], e[7:9].lstrip("0").rjust(2), e[10:12].lstrip("0").rjust(2), e[13:15].rjust(2),
            e[16:18].rjust(2), ("%.7f" % float(e[18:29])).rjust(10), label)

    body = []
    system = " "
    for line in header:
        label = line[60:].strip()
        if label in ("SYS / # / OBS TYPES", "SYS / PHASE SHIFT") and line[0] != " ":
            system = line[0]
        if label in ("SYS / # / OBS TYPES", "SYS / PHASE SHIFT") and system not in KEEP:
            continue
        # Counts of the whole day would be wrong for the excerpt.
        if label == "# OF SATELLITES" or line.startswith("GFZRNX.NUM_EPOCHS"):
            continue
        if label == "TIME OF FIRST OBS":
            line = time_line(epochs[0][0], label)
        if label == "TIME OF LAST OBS":
            line = time_line(epochs[-1][0], label)
        body.append(line)
    with open(out_obs, "w", newline="\n") as f:
        for line in body:
            f.write(line + "\n")
        for epoch_line, kept in epochs:
            f.write(epoch_line[:32] + ("%3d" % len(kept)) + "\n")
            for _, d in kept:
                f.write(d + "\n")

    # Navigation: the header, then the records of the systems kept whose
    # reference time lies within two hours of the window.
    with gzip.open(nav, "rt") as f:
        lines = [l.rstrip("\r\n") for l in f]
    end = lines.index(next(l for l in lines if l[60:].strip() == "END OF HEADER"))
    out = lines[:end + 1]
    # A record starts with its satellite and runs to the next one (GLONASS
    # records of version 3.05 have a line more than those before).
    starts = [i for i in range(end + 1, len(lines)) if lines[i][:1].isalpha() and lines[i][1:3].isdigit()]
    starts.append(len(lines))
    lo, hi = (start - 2) * 60, (start + 3) * 60
    for a, b in zip(starts, starts[1:]):
        line = lines[a]
        minute = int(line[15:17]) * 60 + int(line[18:20])
        same_day = line[4:14] == epochs[0][0][2:12]
        if line[0] in "GR" and same_day and lo <= minute <= hi:
            out += lines[a:b]
    with open(out_nav, "w", newline="\n") as f:
        for line in out:
            f.write(line + "\n")


if __name__ == "__main__":
    main()
