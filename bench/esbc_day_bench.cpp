// Throughput on a real station day: 24 hours of 30-second GPS+GLONASS data
// (bench/data/, compact RINEX 3, gzipped).  Compact expansion, RINEX -> raw
// set and raw set -> RINEX 2.11 / 3.00, in bytes of plain RINEX text per second.
// The file is expanded once at start; without it the benchmarks skip.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "convert/format_converter_job.h"
#include "bench_support.h"
#include "rinex/rinex_obs_reader.h"
#include "support/test_support.h"

#ifdef NEP_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

namespace fs = std::filesystem;

// Prepares one real day of observations and times three kinds of work on it: reading the compact
// file, RINEX to raw set, and raw set to RINEX in two versions. A shared Day object does the
// preparation once, in a chain: gunzip, a plain RINEX file written from the expanded records, then
// a raw set converted from that file. Each benchmark first looks at the object's error string and
// skips with that message if it is set. Inside the loops, folder creation, job setup and clean-up
// run with the clock paused.
constexpr const char* kDayFile = NEP_BENCH_DATA_DIR "/ESBC00DNK_R_20201770000_01D_30S_GR.crx.gz";

bool Gunzip(const std::string& from, const std::string& to)
{
#ifdef NEP_BENCH_HAVE_ZLIB
    gzFile in = gzopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    std::ofstream out(to, std::ios::binary);
    char buf[1 << 16];
    int n = 0;
    while ((n = gzread(in, buf, sizeof buf)) > 0) out.write(buf, n);
    const bool ok = n == 0 && gzclose(in) == Z_OK && out.good();
    return ok;
#else
    // The shell creates the target file even when gzip fails, so the exit status decides, not the
    // file's presence.
    const std::string cmd = "gzip -dc '" + from + "' > '" + to + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
#endif
}

// format must take exactly one double; a result longer than 63 characters would be cut.
std::string Fmt(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Turns the reader's satellite number into a RINEX identifier: 1 to 32 are G, 33 to 64 are R less
// 32, and higher ones S less 45. So 33 gives R01 and 65 gives S20.
std::string SatId(int sat)
{
    char buf[16];
    if (sat <= 32) std::snprintf(buf, sizeof buf, "G%02d", sat);
    else if (sat <= 64) std::snprintf(buf, sizeof buf, "R%02d", sat - 32);
    else std::snprintf(buf, sizeof buf, "S%02d", sat - 45);
    return buf;
}

// The ranges must stay those of SatId, or a line would carry one system's letter and another's
// number of values.
int ListOf(int sat) { return sat <= 32 ? 0 : sat <= 64 ? 1 : 2; }  // G, R, S of kRinexSystemLetters

struct Day {
    testsupport::ScratchDir dir;
    std::string error;
    std::string compact, plain, raw;
    int64_t compactBytes = 0, plainBytes = 0;
    int epochs = 0;

    // Each stage needs the file of the one before, so the constructor returns at the first that
    // fails. The paths and sizes of later stages then keep their empty or zero defaults.
    Day()
    {
        if (!fs::exists(kDayFile)) {
            error = std::string("missing ") + kDayFile;
            return;
        }
        compact = dir.File("ESBC1770.20d");
        plain = dir.File("ESBC1770.20o");
        if (!Gunzip(kDayFile, compact)) {
            error = "cannot expand the day file";
            return;
        }
        // Taken after gunzip, so compact_MB is compact RINEX text and not the size of the gzip
        // file.
        compactBytes = static_cast<int64_t>(fs::file_size(compact));
        if (!MakePlain()) return;
        plainBytes = static_cast<int64_t>(fs::file_size(plain));
        raw = dir.File("BESBC020.177");
        FormatConverterJob job;
        job.SetDirection(true);
        job.SetRawOutputs(true, false, false, false, false, true);
        const char* in[6] = {plain.c_str(), "", "", "", "", ""};
        const char* out[6] = {raw.c_str(), kGenerationNamePlaceholder, "", "", "", ""};
        job.AddFileSet6(in, out);
        if (job.Run() != 1 || !fs::exists(raw)) error = "cannot make the raw set";
    }

    // The plain RINEX 3 file the compact one stands for: the header as it is,
    // the epochs written back from the expanded records.
    bool MakePlain()
    {
        std::ifstream text(compact, std::ios::binary);
        std::ofstream out(plain, std::ios::binary);
        std::string line;
        for (int n = 0; std::getline(text, line); ++n) {
            if (n < 2) continue;  // the compact format lines
            out << line << "\n";
            // Header labels begin at column 60 counted from 0. The test follows the write, so the
            // END OF HEADER line itself is copied.
            if (line.find("END OF HEADER") == 60) break;
        }
        RinexCompactReader reader;
        auto e = std::make_unique<RinexEpochRecord>();
        auto h = std::make_unique<RinexObsHeaderRecord>();
        if (reader.Open(compact.c_str()) != 0 || reader.ReadHeader(-1) != 0) {
            error = "cannot read the compact header";
            return false;
        }
        // The header record supplies the number of observation types per system, which sets how
        // many values each satellite line gets below.
        reader.GetCurrentHeader(h.get());
        while (reader.ReadEpoch(e.get()) == 0) {
            char head[64];
            std::snprintf(head, sizeof head, "> %04d %02d %02d %02d %02d%11.7f  %d%3d", e->year, e->month, e->day,
                          e->hour, e->minute, e->seconds, e->eventFlag, e->satCount);
            out << head;
            // A zero offset counts as absent. The head is 35 characters long, so six blanks put
            // the clock at column 41, where RINEX 3 has it.
            if (e->clockOffset != 0.0) out << "      " << Fmt("%15.12f", e->clockOffset);
            out << "\n";
            for (int i = 0; i < e->satCount; ++i) {
                const int sat = e->satellites[i];
                std::string l = SatId(sat);
                const int n = h->systemTypeCount[ListOf(sat)];
                for (int k = 0; k < n && k < kRinexMaxTypes; ++k) {
                    const double v = e->values[i][k];
                    // Zero stands for a missing value and becomes 14 blanks, so the fields after
                    // it keep their columns.
                    l += v == 0.0 ? std::string(14, ' ') : Fmt("%14.3f", v);
                    // Flag bytes at or below a blank, zero included, are written as a blank to
                    // keep control characters out of the text.
                    l += e->lli[i][k] > ' ' ? e->lli[i][k] : ' ';
                    l += e->ssi[i][k] > ' ' ? e->ssi[i][k] : ' ';
                }
                // Drops the trailing blanks of missing values. The identifier at the start is
                // never blank, so the search always finds a character.
                l.erase(l.find_last_not_of(' ') + 1);
                out << l << "\n";
            }
            ++epochs;
        }
        // The read loop ends alike at the end of the file and on a read error. A full day has 2880
        // epochs, so a count under 2000 shows that reading stopped early.
        if (epochs < 2000) {
            error = "the day file gave too few epochs";
            return false;
        }
        return out.good();
    }
};

Day& TheDay()
{
    // Preparation runs once; a failure is kept as well, so every later benchmark skips with the
    // same message.
    static Day day;
    return day;
}

void Counters(benchmark::State& state, const Day& day)
{
    state.counters["epochs"] = day.epochs;
    state.counters["plain_MB"] = static_cast<double>(day.plainBytes) / 1e6;
    state.counters["compact_MB"] = static_cast<double>(day.compactBytes) / 1e6;
}

void BM_DayCompactExpansion(benchmark::State& state)
{
    Day& day = TheDay();
    if (!day.error.empty()) {
        state.SkipWithError(day.error.c_str());
        return;
    }
    auto e = std::make_unique<RinexEpochRecord>();
    for (auto _ : state) {
        // The expected count comes from MakePlain's own pass over the same file. A read error
        // gives -1, which never matches.
        if (bench::ReadAllEpochs(day.compact, e.get()) != day.epochs) state.SkipWithError("read failed");
    }
    // Credited with the plain size although the compact file is read, so the rate compares with
    // those of the plain text benchmarks.
    state.SetBytesProcessed(state.iterations() * day.plainBytes);
    Counters(state, day);
}
BENCHMARK(BM_DayCompactExpansion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DayRinexToRawSet(benchmark::State& state)
{
    Day& day = TheDay();
    if (!day.error.empty()) {
        state.SkipWithError(day.error.c_str());
        return;
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = day.dir.File("toraw" + std::to_string(run++));
        fs::create_directory(folder);
        const std::string b = folder + "/BESBC020.177";
        FormatConverterJob job;
        job.SetDirection(true);
        job.SetRawOutputs(true, false, false, false, false, true);
        const char* in[6] = {day.plain.c_str(), "", "", "", "", ""};
        const char* out[6] = {b.c_str(), kGenerationNamePlaceholder, "", "", "", ""};
        job.AddFileSet6(in, out);
        state.ResumeTiming();
        if (job.Run() != 1) state.SkipWithError("conversion failed");
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * day.plainBytes);
    Counters(state, day);
}
BENCHMARK(BM_DayRinexToRawSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared body of the two raw-set-to-RINEX benchmarks; rinex3 goes to the job through SetAltMode
// and is their only difference.
void RawSetToRinex(benchmark::State& state, bool rinex3)
{
    Day& day = TheDay();
    if (!day.error.empty()) {
        state.SkipWithError(day.error.c_str());
        return;
    }
    int run = 0;
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string obs = day.dir.File("back" + std::to_string(run++) + ".20o");
        FormatConverterJob job;
        job.SetDirection(false);
        job.SetAltMode(rinex3);
        job.SetRinexOutputs(true, false, false, false, false, false);
        const char* in[6] = {day.raw.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                             kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        const char* out[6] = {obs.c_str(), "", "", "", "", ""};
        job.AddFileSet6(in, out);
        state.ResumeTiming();
        if (job.Run() != 1) state.SkipWithError("conversion failed");
        state.PauseTiming();
        // The size must be read before the file is removed. The last iteration's size stands for
        // all of them in the rate, as each converts the same input.
        written = static_cast<int64_t>(fs::file_size(obs));
        fs::remove(obs);
        state.ResumeTiming();
    }
    // Bytes of the RINEX text written.
    state.SetBytesProcessed(state.iterations() * written);
    state.counters["rinex_MB"] = static_cast<double>(written) / 1e6;
    state.counters["epochs"] = day.epochs;
}

void BM_DayRawSetToRinex211(benchmark::State& state) { RawSetToRinex(state, false); }
void BM_DayRawSetToRinex300(benchmark::State& state) { RawSetToRinex(state, true); }
BENCHMARK(BM_DayRawSetToRinex211)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayRawSetToRinex300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
