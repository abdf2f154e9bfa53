// Read throughput of the RINEX observation readers, in bytes of plain RINEX
// text per second, on 24-hour 30-second files.  The files are made from a
// public excerpt: its epochs repeated with shifted times up to 2880 epochs,
// written as plain RINEX, and compressed here to compact RINEX (third-order
// differences, as the usual compressor does) so that both readers see the
// same observations.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/scratch_dir.h"
#include "rinex/rinex_obs_reader.h"

namespace {

namespace fs = std::filesystem;

// Builds a day-long plain RINEX file and its compact twin from a short excerpt, then times reading
// either one. Parse cuts the excerpt into text fields, and Make repeats those epochs with shifted
// times, writing both files in one pass so that they carry the same observations. Files keeps one
// pair per RINEX version and makes it on first request. Before timing, Read walks both files in
// step and skips the benchmark if their contents differ. Rates count plain bytes for both forms,
// so they can be compared directly.
fs::path DataDir()
{
    return fs::path(__FILE__).parent_path().parent_path() / "tests" / "data";
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        // Drops the carriage return of CRLF files, which would otherwise end up in the last field
        // of a line.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Returns exactly width characters, padded with blanks when the line ends early or before start:
// Col("ab", 1, 3) gives "b" and two blanks. Trimmed RINEX lines can thus be cut by column without
// length checks.
std::string Col(const std::string& s, std::size_t start, std::size_t width)
{
    if (start >= s.size()) return std::string(width, ' ');
    std::string r = s.substr(start, width);
    r.resize(width, ' ');
    return r;
}

// One epoch of the source file as text: the epoch line's time and flag
// fields, its clock text, and per satellite its identifier, value fields
// (14 columns each) and flag pairs.
struct SatText {
    std::string id;
    std::vector<std::string> values;
    std::vector<std::string> flags;
};
struct EpochText {
    double offset = 0.0;  // seconds since the first epoch
    std::string clock;
    std::vector<SatText> sats;
};

struct Source {
    bool v3 = false;
    std::vector<std::string> header;
    std::map<char, int> typeCount;  // v3 per system; v2 under ' '
    std::vector<EpochText> epochs;
    // Overwritten at each epoch, so the last epoch's date remains; Make puts it on every epoch it
    // writes. Two digits of the year for version 2, four for version 3.
    int year = 0, month = 0, day = 0;
};

// Expects a well-formed excerpt: the numeric fields go straight to stoi and stod, which throw on
// text that is not a number.
Source Parse(const std::string& path)
{
    Source src;
    const auto lines = Lines(path);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        src.header.push_back(l);
        const std::string label = Col(l, 60, 20);
        if (label.rfind("RINEX VERSION / TYPE", 0) == 0) src.v3 = l[5] == '3';
        // Continuation lines of the type list leave the count columns blank; the test keeps them
        // from being parsed as a count. The next line does the same by the system letter.
        if (label.rfind("# / TYPES OF OBSERV", 0) == 0 && l[5] != ' ') src.typeCount[' '] = std::stoi(l.substr(0, 6));
        if (label.rfind("SYS / # / OBS TYPES", 0) == 0 && l[0] != ' ') src.typeCount[l[0]] = std::stoi(l.substr(1, 5));
        if (label.rfind("END OF HEADER", 0) == 0) {
            // The END OF HEADER line is already stored, so step past it to the first epoch line.
            ++i;
            break;
        }
    }
    // Negative means no epoch seen yet; the first one sets the origin of all offsets.
    double first = -1;
    while (i < lines.size()) {
        const std::string& l = lines[i++];
        EpochText e;
        int n, h, m;
        double s;
        if (src.v3) {
            src.year = std::stoi(l.substr(2, 4));
            src.month = std::stoi(l.substr(7, 2));
            src.day = std::stoi(l.substr(10, 2));
            h = std::stoi(l.substr(13, 2));
            m = std::stoi(l.substr(16, 2));
            s = std::stod(l.substr(18, 11));
            n = std::stoi(l.substr(32, 3));
            e.clock = Col(l, 41, 15);
        } else {
            src.year = std::stoi(l.substr(0, 3));
            src.month = std::stoi(l.substr(3, 3));
            src.day = std::stoi(l.substr(6, 3));
            h = std::stoi(l.substr(9, 3));
            m = std::stoi(l.substr(12, 3));
            s = std::stod(l.substr(15, 11));
            n = std::stoi(l.substr(29, 3));
            e.clock = Col(l, 68, 12);
        }
        const double t = h * 3600.0 + m * 60.0 + s;
        if (first < 0) first = t;
        e.offset = t - first;
        std::vector<std::string> ids;
        if (!src.v3) {
            std::string cur = l;
            for (int k = 0; k < n; ++k) {
                // Version 2 lists 12 satellites per line. At k = 12 the next line is taken, and k
                // = 13 is read from its column 35.
                if (k > 0 && k % 12 == 0) cur = lines[i++];
                ids.push_back(Col(cur, 32 + 3 * (k % 12), 3));
            }
        }
        for (int k = 0; k < n; ++k) {
            SatText sat;
            std::string cur = lines[i++];
            int types;
            std::size_t start;
            if (src.v3) {
                sat.id = cur.substr(0, 3);
                // A system the header does not declare gets a count of 0 here and so no values.
                types = src.typeCount[sat.id[0]];
                start = 3;
            } else {
                sat.id = ids[k];
                types = src.typeCount[' '];
                start = 0;
            }
            for (int j = 0; j < types; ++j) {
                // Version 2 wraps after five values, so j = 5 moves to the next line.
                if (!src.v3 && j > 0 && j % 5 == 0) cur = lines[i++];
                // A value takes 16 columns, 14 of number and 2 of flags. For j = 7 version 2 reads
                // column 32 of the second line; version 3 reads column 3 + 112 = 115 of its single
                // line.
                const std::size_t c = src.v3 ? start + 16 * j : 16 * (j % 5);
                sat.values.push_back(Col(cur, c, 14));
                sat.flags.push_back(Col(cur, c + 14, 2));
            }
            e.sats.push_back(sat);
        }
        src.epochs.push_back(e);
    }
    return src;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool Blank(const std::string& s)
{
    return s.find_first_not_of(' ') == std::string::npos;
}

// The digits of a fixed-point field without its decimal point.
long long Digits(const std::string& field)
{
    // Dropping the point turns a field into an exact integer, so differences carry no rounding:
    // 1234.567 becomes 1234567 and -0.123 becomes -123. Blank fields give 0.
    std::string d;
    for (char c : field) {
        if (c != ' ' && c != '.') d += c;
    }
    if (d == "-" || d.empty()) return 0;
    return std::stoll(d);
}

// Third-order difference arc of the compressor.
struct Arc {
    // Cleared by Make when a value is missing, so the next value starts a new arc.
    bool active = false;
    // Earlier values usable since the arc began, at most 3. It limits the order of the difference,
    // so history left from an older arc is never used.
    int count = 0;
    long long hist[4] = {0, 0, 0, 0};  // x(t-1), x(t-2), x(t-3)
    // Returns the compact text for x and takes x into the history. The order rises from first to
    // third as values arrive: 100, 103, 109, 120 give 3&100, 3, 3, 2, the last from 120 - 327 +
    // 309 - 100.
    std::string Next(long long x)
    {
        std::string out;
        if (!active) {
            active = true;
            count = 0;
            out = "3&" + std::to_string(x);
        } else {
            if (count < 3) ++count;
            long long d = x - hist[0];
            if (count >= 2) d = x - 2 * hist[0] + hist[1];
            if (count >= 3) d = x - 3 * hist[0] + 3 * hist[1] - hist[2];
            out = std::to_string(d);
        }
        // Oldest entry first, or a value would be overwritten before it has moved on.
        hist[2] = hist[1];
        hist[1] = hist[0];
        hist[0] = x;
        return out;
    }
};

// Marks only what changed: a blank means the same character as before, and & means it became a
// blank. Both texts count as padded with blanks. From "G0127" to "G01 5" the result is three
// blanks, then &5; equal texts give an empty string.
std::string TextDiff(const std::string& now, const std::string& before)
{
    std::string d(std::max(now.size(), before.size()), ' ');
    for (std::size_t i = 0; i < d.size(); ++i) {
        const char a = i < now.size() ? now[i] : ' ';
        const char b = i < before.size() ? before[i] : ' ';
        if (a != b) d[i] = a == ' ' ? '&' : a;
    }
    return Trimmed(d);
}

struct Made {
    testsupport::ScratchDir dir;  // removed at exit
    std::string plainPath, compactPath;
    std::size_t plainBytes = 0;
    // Epochs really written; Read checks its counts against this number.
    int epochs = 0;
};

// Writes the 24-hour plain and compact files built from a source excerpt.
void Make(Made* out, const std::string& sourceName, const std::string& tag)
{
    const Source src = Parse((DataDir() / sourceName).string());
    Made& made = *out;
    made.plainPath = made.dir.File("nep_bench_" + tag + ".obs");
    made.compactPath = made.dir.File("nep_bench_" + tag + ".crx");
    std::ofstream plain(made.plainPath, std::ios::binary | std::ios::trunc);
    std::ofstream compact(made.compactPath, std::ios::binary | std::ios::trunc);
    if (src.v3) {
        compact << "3.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n";
    } else {
        compact << "1.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n";
    }
    compact << "nep bench                               01-Jan-21 00:00     CRINEX PROG / DATE\n";
    for (const auto& l : src.header) {
        plain << l << "\n";
        compact << l << "\n";
    }
    // Time shift from one repetition to the next, with 30 seconds between the last epoch and the
    // following copy. Ten epochs at 30 seconds end at offset 270 and give a span of 300.
    const double span = src.epochs.back().offset + 30.0;
    std::map<std::string, Arc> arcs;
    std::map<std::string, std::string> flagsBefore;
    Arc clockArc;
    std::string epochBefore;
    const int total = 2880;
    for (int k = 0; k < total; ++k) {
        const EpochText& e = src.epochs[k % src.epochs.size()];
        // The integer division counts finished repetitions. With ten epochs, k = 25 takes epoch 5
        // at 150 s plus two spans of 300 s, which is 750 s. The offset serves as time of day, so
        // the files start at midnight.
        const double t = e.offset + span * static_cast<double>(k / src.epochs.size());
        if (t >= 86400.0) break;
        const int h = static_cast<int>(t / 3600);
        const int m = static_cast<int>((t - h * 3600) / 60);
        const double s = t - h * 3600 - m * 60;
        char head[64];
        const int n = static_cast<int>(e.sats.size());
        std::string ids;
        for (const auto& sat : e.sats) ids += sat.id;
        std::string epochLine;  // compact form: all satellites on one line
        if (src.v3) {
            std::snprintf(head, sizeof head, "> %04d %02d %02d %02d %02d%11.7f  0%3d", src.year, src.month, src.day, h, m,
                          s, n);
            plain << head << (Blank(e.clock) ? "" : "      " + e.clock) << "\n";
            epochLine = std::string(head) + "      " + ids;
        } else {
            std::snprintf(head, sizeof head, " %02d %2d %2d %2d %2d%11.7f  0%3d", src.year, src.month, src.day, h, m, s, n);
            for (int i = 0; i < n; i += 12) {
                // The version 2 head fills 32 columns, and continuation lines replace it with
                // blanks. Each line takes 36 characters of identifiers, that is 12 satellites.
                std::string l = (i == 0 ? std::string(head) : std::string(32, ' ')) + ids.substr(3 * i, 36);
                if (i == 0 && !Blank(e.clock)) l = Col(l, 0, 68) + e.clock;
                plain << l << "\n";
            }
            epochLine = std::string(head) + ids;
        }
        if (epochBefore.empty()) {
            std::string full = epochLine;
            // The first epoch line is written in full, with the mark that tells a reader to start
            // afresh; the later ones are differences.
            full[0] = src.v3 ? '>' : '&';
            compact << full << "\n";
        } else {
            compact << TextDiff(epochLine, epochBefore) << "\n";
        }
        // Kept without the & mark of version 2, so the mark does not show up in the next
        // difference.
        epochBefore = epochLine;
        // The clock line is written even without a clock, as an empty line, because the compact
        // format expects it after each epoch line.
        compact << (Blank(e.clock) ? "" : clockArc.Next(Digits(e.clock))) << "\n";
        if (Blank(e.clock)) clockArc.active = false;

        std::map<std::string, std::string> flagsNow;
        for (const auto& sat : e.sats) {
            std::string fields;
            std::string flags;
            std::string line;
            for (std::size_t j = 0; j < sat.values.size(); ++j) {
                Arc& arc = arcs[sat.id + "/" + std::to_string(j)];
                // One blank follows each field, so a missing value shows as two blanks in a row
                // and later values keep their place.
                if (j > 0) fields += ' ';
                if (Blank(sat.values[j])) {
                    arc.active = false;
                } else {
                    fields += arc.Next(Digits(sat.values[j]));
                }
                flags += sat.flags[j];
                if (src.v3) {
                    line += sat.values[j] + sat.flags[j];
                } else {
                    if (j > 0 && j % 5 == 0) {
                        plain << Trimmed(line) << "\n";
                        line.clear();
                    }
                    line += sat.values[j] + sat.flags[j];
                }
            }
            // Version 3 starts the line with the identifier; version 2 has it only in the epoch
            // line.
            plain << (src.v3 ? sat.id : "") << Trimmed(line) << "\n";
            std::string before = flagsBefore.count(sat.id) ? flagsBefore[sat.id] : std::string(flags.size(), ' ');
            if (!src.v3) {
                // Version 1.0 readers blank the flags of a missing value.
                for (std::size_t j = 0; j < sat.values.size(); ++j) {
                    if (Blank(sat.values[j])) before.replace(2 * j, 2, "  ");
                }
            }
            const std::string diff = TextDiff(flags, before);
            // With a flag difference the fields stay untrimmed, since trailing blanks mark missing
            // values and a reader counts them to find where the flags begin.
            compact << (diff.empty() ? Trimmed(fields) : fields + " " + diff) << "\n";
            flagsNow[sat.id] = flags;
        }
        // Replaced, not merged: a satellite absent from this epoch is dropped, and on its return
        // its flags are compared with blanks.
        flagsBefore = flagsNow;
        ++made.epochs;
    }
    // Closing flushes the buffers; before that the size on disk could fall short.
    plain.close();
    compact.close();
    made.plainBytes = static_cast<std::size_t>(fs::file_size(made.plainPath));
}

const Made& Files(int which)
{
    // Made once, removed at exit.
    static Made v3, v2;
    // An empty path means not made yet, so only the version asked for is built.
    if (which == 3 && v3.plainPath.empty()) Make(&v3, "ACOR00ESP_R_20213550000_01D_30S_MO.rnx", "v3");
    if (which == 2 && v2.plainPath.empty()) Make(&v2, "zegv0010.21o", "v2");
    return which == 3 ? v3 : v2;
}

void Read(benchmark::State& state, int version, bool compact)
{
    const Made& m = Files(version);
    const std::string& path = compact ? m.compactPath : m.plainPath;
    auto e = std::make_unique<RinexEpochRecord>();
    // The compact file must give what the plain file gives.
    {
        auto p = std::make_unique<RinexEpochRecord>();
        RinexCompactReader a, b;
        if (a.Open(m.plainPath.c_str()) || a.ReadHeader(-1) || b.Open(m.compactPath.c_str()) || b.ReadHeader(-1)) {
            state.SkipWithError("cannot read the generated files");
            return;
        }
        int n = 0;
        while (a.ReadEpoch(p.get()) == 0) {
            // Values are compared byte for byte, for the rows of the satellites present; the flag
            // arrays are compared whole, unused rows included.
            if (b.ReadEpoch(e.get()) != 0 || e->satCount != p->satCount ||
                std::memcmp(e->values, p->values, sizeof(double) * kRinexMaxTypes * p->satCount) != 0 ||
                std::memcmp(e->lli, p->lli, sizeof e->lli) != 0 || std::memcmp(e->ssi, p->ssi, sizeof e->ssi) != 0) {
                state.SkipWithError("compact and plain files differ");
                return;
            }
            ++n;
        }
        // The loop above also ends on a read error of the plain file, which the count reveals.
        if (n != m.epochs) {
            state.SkipWithError("epoch count differs");
            return;
        }
    }
    for (auto _ : state) {
        const int n = bench::ReadAllEpochs(path, e.get());
        benchmark::DoNotOptimize(n);
        if (n != m.epochs) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.plainBytes));
    state.counters["epochs"] = m.epochs;
    state.counters["plain_MB"] = static_cast<double>(m.plainBytes) / 1e6;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void BM_RinexRead3Plain(benchmark::State& s) { Read(s, 3, false); }
void BM_RinexRead3Compact(benchmark::State& s) { Read(s, 3, true); }
void BM_RinexRead2Plain(benchmark::State& s) { Read(s, 2, false); }
void BM_RinexRead2Compact(benchmark::State& s) { Read(s, 2, true); }

} // namespace

// Without UseRealTime these rates are based on the CPU time of the reading thread, not on wall
// time.
BENCHMARK(BM_RinexRead3Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RinexRead3Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RinexRead2Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RinexRead2Compact)->Unit(benchmark::kMillisecond);
