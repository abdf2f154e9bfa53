// Raw set -> RINEX throughput of the conversion job on a 24-hour, 30-second
// set with 20 satellites an epoch.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "convert/format_converter_job.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

namespace {

// Times the conversion job in both directions on one synthetic day of data. A single raw set,
// built on first use in a scratch folder, feeds the raw-to-RINEX benchmark directly and, converted
// once to RINEX, feeds the opposite direction. Each iteration prepares its job and output paths
// with the clock paused, times the run, then deletes what was written with the clock paused again.
// Byte rates count input bytes, and items are epochs.
struct DaySet {
    testsupport::ScratchDir dir;
    testsupport::RawSet set;
    int epochs = 2880;
    DaySet() { set = testsupport::MakeRawSet(dir.Path(), "BNCHA10.182", epochs, 30.0, -1.0, 20, false); }
};

DaySet& Day()
{
    // Built on the first call and shared by both benchmarks. The library may call a benchmark
    // function several times while it settles on an iteration count, and the set is not rebuilt
    // for that.
    static DaySet day;
    return day;
}

void BM_RawSetToRinex(benchmark::State& state)
{
    DaySet& day = Day();
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(day.set.b));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string obs = day.dir.File("BNCH" + std::to_string(run) + ".10O");
        const std::string nav = day.dir.File("BNCH" + std::to_string(run) + ".10N");
        ++run;
        FormatConverterJob job;
        job.SetDirection(false);
        const char* in[6] = {day.set.b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                             kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        const char* out[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
        job.AddFileSet6(in, out);
        state.ResumeTiming();
        if (job.Run() != 1) state.SkipWithError("conversion failed");
        state.PauseTiming();
        std::filesystem::remove(obs);
        std::filesystem::remove(nav);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * day.epochs);
}
// Rates use wall time rather than the main thread's CPU time, so file waits and any work in other
// threads count.
BENCHMARK(BM_RawSetToRinex)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// The day set as RINEX, made once from the raw set.
struct DayRinex {
    std::string obs, nav;
    int64_t bytes = 0;
    // Day() completes before this constructor does, so the scratch folder outlives the static
    // instance, which holds only paths into it.
    DayRinex()
    {
        DaySet& day = Day();
        obs = day.dir.File("bnch1820.10o");
        nav = day.dir.File("bnch1820.10n");
        FormatConverterJob job;
        job.SetDirection(false);
        const char* in[6] = {day.set.b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                             kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        const char* out[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
        job.AddFileSet6(in, out);
        job.Run();
        // Observation file only: the navigation file is an input too, but stays out of the byte
        // rate.
        bytes = static_cast<int64_t>(std::filesystem::file_size(obs));
    }
};

void BM_RinexToRawSet(benchmark::State& state)
{
    static DayRinex rinex;
    DaySet& day = Day();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // run restarts at 0 on each call of the function; names can recur because every iteration
        // removes its folder.
        const std::string folder = day.dir.File("raw" + std::to_string(run++));
        std::filesystem::create_directory(folder);
        FormatConverterJob job;
        job.SetDirection(true);
        const std::string b = folder + "/Bbnch010.182";
        const char* in[6] = {rinex.obs.c_str(), rinex.nav.c_str(), "", "", "", ""};
        const char* out[6] = {b.c_str(), kGenerationNamePlaceholder, "", "", "", ""};
        job.AddFileSet6(in, out);
        job.SetRawOutputs(true, true, false, false, false, true);
        state.ResumeTiming();
        if (job.Run() != 1) state.SkipWithError("conversion failed");
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * rinex.bytes);
    state.SetItemsProcessed(state.iterations() * day.epochs);
}
BENCHMARK(BM_RinexToRawSet)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
