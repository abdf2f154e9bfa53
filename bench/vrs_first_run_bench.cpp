// A day at 1 s of a four-base network fixing eight GPS satellites, as pass 1
// of the first run writes it: pass 2 loading the fixed-DD file, and one epoch
// of its six-hour read-ahead from the loaded index against the naive re-read
// of the file from the saved position.  Each epoch is sampled at the start of
// the day, where the window holds 21600 records; day_s scales the epoch's time
// to the records walked over the whole day.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/diagnostics.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_naive_read_ahead.h"
#include "vrs/vrs_first_run.h"
#include "vrs/vrs_log.h"

namespace {

constexpr int kWeek = 2150;
constexpr double kStart = 100000.0;
constexpr int kEpochs = 86400;
constexpr int kWindow = 21600;  // records of six hours at 1 s
constexpr int kSample = 20;     // epochs timed

GpsTime T(int k) { return GpsTime(kWeek, kStart + k); }

// Records the read-ahead walks over the day: a full window but for the last
// six hours.
constexpr double kWalked = double{kWindow} * (kEpochs - kWindow) + double{kWindow} * (kWindow + 1) / 2.0;

// Seconds of one sampled epoch scaled to the day.
benchmark::Counter DaySeconds()
{
    return benchmark::Counter(kWindow / kWalked, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The day's files in a scratch folder, written once per process.
class Day {
public:
    Day()
    {
        VrsSetFileLog(true);
        VrsFirstRun w;
        w.SetPass(1, Path());
        VrsSatSet l1[kVrsMaxBases]{}, l2[kVrsMaxBases]{};
        VrsIntRow i1[kVrsMaxBases]{}, i2[kVrsMaxBases]{};
        for (int b = 0; b < 4; ++b)
            for (int s : {1, 3, 5, 8, 12, 17, 21, 28}) {
                l1[b].Insert(s);
                l2[b].Insert(s);
                i1[b][s] = 37 * b - 11 * s;
                i2[b][s] = 1000 + 37 * b - 11 * s;
            }
        for (int k = 0; k < kEpochs; ++k) {
            w.BeginEpoch(T(k));
            w.WriteFixedDD(l1, l2, i1, i2);
        }
        w.Clear();
        // The engine's console lines would only slow the timed loops.
        SetDiagnosticSink([](std::string_view, DiagStream) {});
    }
    const std::string& Path() const { return scratch_.Path(); }

private:
    testsupport::VrsLogScratch scratch_;
};

const Day& TheDay()
{
    static const Day day;
    return day;
}

void Step(VrsFirstRun& f, int k)
{
    f.BeginEpoch(T(k));
    f.ReadAheadFixedDD();
}

void BM_VrsFirstRunLoad(benchmark::State& state)
{
    const Day& day = TheDay();
    for (auto _ : state) {
        VrsFirstRun f;
        f.SetPass(2, day.Path());
        benchmark::DoNotOptimize(f.fixedRecords.size());
    }
}
BENCHMARK(BM_VrsFirstRunLoad)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VrsFirstRunIndexedEpoch(benchmark::State& state)
{
    const Day& day = TheDay();
    VrsFirstRun indexed;
    indexed.SetPass(2, day.Path());
    int k = 0;
    for (auto _ : state) Step(indexed, k++);
    state.counters["day_s"] = DaySeconds();
}
BENCHMARK(BM_VrsFirstRunIndexedEpoch)->Iterations(kSample)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VrsFirstRunNaiveEpoch(benchmark::State& state)
{
    const Day& day = TheDay();
    VrsFirstRun naive;
    naive.SetPass(2, day.Path());
    testsupport::NaiveReader reader(day.Path() + "/" + kVrsFixedFileName, kWeek);
    auto r = std::make_unique<testsupport::FileRecord>();
    int k = 0;
    for (auto _ : state) {
        naive.BeginEpoch(T(k++));
        testsupport::NaiveReadAhead(naive, reader, *r);
    }
    state.counters["day_s"] = DaySeconds();
    // Both ways hold the same sets after the same epochs.
    VrsFirstRun indexed;
    indexed.SetPass(2, day.Path());
    for (int e = 0; e < k; ++e) Step(indexed, e);
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (!(indexed.mergedL1[b] == naive.mergedL1[b]) || !(indexed.mergedL2[b] == naive.mergedL2[b]))
            state.SkipWithError("the naive re-read holds other sets than the index");
}
BENCHMARK(BM_VrsFirstRunNaiveEpoch)->Iterations(kSample)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
