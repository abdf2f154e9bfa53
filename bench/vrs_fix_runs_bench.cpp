// Ten noise seeds of every quiet-hour set-up (GPS or GPS + GLONASS, four or
// five stations), each an hour of a simulated network fixed epoch by epoch
// through the real core: the largest run RMS of the DD ionosphere and of the
// between-base slant troposphere after the first fix, against the bounds the
// suite holds one seed of a set-up to, and the fixed double differences that
// disagree with the simulator's integers.  Figures rather than speed: each
// set-up runs once and takes minutes.

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "support/vrs_fix_runs.h"
#include "support/vrs_log_scratch.h"

namespace {

using namespace testsupport::fixruns;

constexpr int kSeeds = 10;

// Check failures so far outside a test (the suite's checks inside the runs).
int FailedChecks()
{
    const ::testing::TestResult& r = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
    int n = 0;
    for (int i = 0; i < r.total_part_count(); ++i) n += r.GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

void BM_VrsQuietHourSeeds(benchmark::State& state)
{
    const bool glonass = state.range(0) != 0;
    const int stations = static_cast<int>(state.range(1));
    const int failedBefore = FailedChecks();
    Stats iono, tropo;
    long checked = 0, wrong = 0;
    for (auto _ : state) {
        // The core's log and files in a folder of their own.
        testsupport::VrsLogScratch log;
        for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
            const Figures f = QuietHour(glonass, stations, seed);
            iono.Add(f.iono.Rms());
            tropo.Add(f.tropo.Rms());
            checked += f.dd.checked;
            wrong += f.dd.wrong;
        }
    }
    std::printf("%s, %d stations: largest run RMS DD iono %.4f m (bound %.2f), slant tropo %.4f m (bound %.2f); "
                "%ld fixed DDs checked, %ld wrong\n",
                glonass ? "GPS+GLONASS" : "GPS", stations, iono.worst, kIonoRmsBound, tropo.worst, kTropoRmsBound,
                checked, wrong);
    // In mm: the counters print with SI prefixes, "m" would read as milli.
    state.counters["iono_rms_max_mm"] = 1000.0 * iono.worst;
    state.counters["tropo_rms_max_mm"] = 1000.0 * tropo.worst;
    state.counters["wrong_dds"] = static_cast<double>(wrong);
    // The run's checks (a fix by every seed, no wrong integer, the bounds)
    // print their failures; a set-up with any is marked.
    if (FailedChecks() > failedBefore) state.SkipWithError("a seed failed the suite's checks (printed above)");
}
BENCHMARK(BM_VrsQuietHourSeeds)
    ->ArgsProduct({{0, 1}, {4, 5}})
    ->ArgNames({"glonass", "stations"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
