// The reading phase of the session job: session numbers of files read
// together, the interval estimate, and whole runs over simulated receivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "input/obs_input_manager.h"
#include "session/dgps_preprocessor.h"
#include "session/epoch_table.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace session_epoch_gathering_tests {

namespace {

using testsupport::ScratchDir;

// ---------------------------------------------------------------- sessions

TEST(EpochGathering, SessionNumbering)
{
    struct Case {
        const char* what;
        std::vector<int> numbers;               // before the first epoch
        int counter;
        std::vector<std::vector<int>> epochs;   // files holding each epoch
        std::vector<int> expected;
        int expectedCounter;
    };
    const Case cases[] = {
        {"overlapping files share a session", {0, 0}, 0, {{0, 1}, {0, 1}, {1}}, {1, 1}, 1},
        {"a late joiner joins", {0, 0, 0}, 0, {{0}, {0}, {0, 1}, {1, 2}}, {1, 1, 1}, 1},
        {"disjoint files get 1 and 2", {0, 0}, 0, {{0}, {0}, {1}, {1}}, {1, 2}, 2},
        {"three disjoint files", {0, 0, 0}, 0, {{0}, {1}, {2}}, {1, 2, 3}, 3},
        {"a higher number is lowered", {1, 2}, 2, {{0, 1}}, {1, 1}, 1},
        {"the lowest of several is taken", {3, 0, 2}, 3, {{0, 1, 2}}, {2, 2, 2}, 2},
        {"an idle file keeps its number", {1, 2}, 2, {{0}}, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        std::vector<int> numbers = c.numbers;
        int counter = c.counter;
        for (const auto& active : c.epochs) counter = NumberSession(active, numbers, counter);
        EXPECT_EQ(numbers, c.expected) << c.what;
        EXPECT_EQ(counter, c.expectedCounter) << c.what;
    }
}

// ---------------------------------------------------------------- interval

TEST(EpochGathering, IntervalEstimate)
{
    struct Case {
        const char* what;
        std::vector<double> steps;   // s between prepared epochs
        double interval;
        int votes;
        double tolerance;
    };
    const Case cases[] = {
        {"0.5 s", {0.5, 0.5, 0.5}, 0.5, 3, 0.0625},
        {"0.98 s rounds to 1 s", {0.98}, 1.0, 1, 0.25},
        {"1.4 s rounds to 1 s", {1.4}, 1.0, 1, 0.25},
        {"30 s", {30.0, 30.0}, 30.0, 2, 0.25},
        {"0.2 s", {0.2}, 0.2, 1, 0.01},
        {"a shorter step restarts the estimate", {2.0, 2.0, 1.0}, 1.0, 1, 0.25},
        // Exact steps only: 0.98 is not the estimate of 1 s, it becomes the
        // candidate.
        {"alternating 1 s and 2 s keeps 1 s", {1.0, 2.0, 1.0, 2.0, 1.0, 1.0}, 1.0, 4, 0.25},
        {"a third step hands over to the more frequent candidate", {1.0, 2.0, 2.0, 2.0, 3.0}, 2.0, 3, 0.25},
        {"the more frequent estimate stays", {1.0, 1.0, 1.0, 2.0, 3.0}, 1.0, 3, 0.25},
        {"steps that are no steps change nothing", {1.0, 0.0, -1.0, NAN, INFINITY}, 1.0, 1, 0.25},
        {"no step: no interval", {}, 0.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        IntervalEstimate e;
        for (double dt : c.steps) EstimateInterval(e, dt);
        EXPECT_DOUBLE_EQ(e.interval, c.interval) << c.what;
        EXPECT_EQ(e.votes, c.votes) << c.what;
        EXPECT_DOUBLE_EQ(e.tolerance, c.tolerance) << c.what;
    }
    IntervalEstimate e;
    for (double dt : {1.0, 2.0, 2.0, 2.0, 3.0}) EstimateInterval(e, dt);
    EXPECT_EQ(e.candidate, 3.0);
    EXPECT_EQ(e.candidateVotes, 1);
}

// ---------------------------------------------------------------- table

TEST(EpochGathering, InputPositionRadius)
{
    const struct {
        double radius;
        bool plausible;
    } cases[] = {{0.0, false},         {5740323.3, false}, {5740323.31, true}, {6378137.0, true},
                 {7015950.69, true},   {7015950.7, false}, {-6378137.0, true}, {1e300, false}};
    for (const auto& c : cases) {
        const double onAxis[3] = {c.radius, 0.0, 0.0};
        EXPECT_EQ(IsPlausibleInputPosition(onAxis), c.plausible) << c.radius;
    }
    const double nan[3] = {NAN, 0.0, 0.0};
    EXPECT_FALSE(IsPlausibleInputPosition(nan));
}

SatObs Satellite(int number, std::vector<const char*> codes, double x)
{
    SatObs s;
    s.satellite = number;
    s.satPosition[0] = x, s.satPosition[1] = 1e6, s.satPosition[2] = 0.0;
    s.satClock = 1e-5;
    for (const char* code : codes) {
        ObsValue* v = s.AddObs(code);
        v->codeTime = 0.0700001234 + number * 1e-6;
        v->phase = 1.1e8;
        v->codeCorrection = code[0] == '1' ? 2.0 : 31.0;
        v->snr = 45;
    }
    return s;
}

// Which satellites and signals enter the table, their status words, and the
// code range: the fraction of the code time plus the satellite clock in
// metres, less a trusted receiver correction and, once the store has a
// position, the troposphere.
TEST(EpochGathering, EpochTable)
{
    constexpr double kC = 299792458.0;
    constexpr double kR = 6378137.0;
    ObsInputManager input(1);
    SigmaMaxima maxima;
    const EpochTableContext context{input.ephemeris, input.services, false, maxima};
    ObsEpoch epoch;
    epoch.sats[0] = Satellite(3, {"1C", "2W"}, kR + 2e7);
    epoch.sats[0].satPosition[1] = 0.0;                     // overhead of (R, 0, 0)
    epoch.sats[1] = Satellite(5, {"1 "}, -kR - 2e7);        // below the horizon
    epoch.sats[2] = Satellite(6, {"2P"}, kR + 2e7);         // no first-frequency code
    epoch.sats[3] = Satellite(40, {"1C", "2P"}, 1.9e7);     // GLONASS on a bad orbit
    epoch.sats[4] = Satellite(70, {"1C"}, kR + 3.5e7);      // SBAS
    epoch.sats[5] = Satellite(7, {"1C"}, kR + 2e7);
    epoch.sats[5].obs[0].codeTime = 0.0;                    // no code measured
    epoch.satCount = 6;

    const auto ids = [](const PreProcObservations& s) {
        return std::vector<int>(s.solver.table->ids, s.solver.table->ids + s.solver.table->count);
    };
    PreProcObservations store;
    store.signals = 2;
    EXPECT_EQ(BuildEpochObservations(store, epoch, context, false), 5);
    EXPECT_EQ(ids(store), (std::vector<int>{3, 3 + 96, 5, 40, 40 + 96}));
    EXPECT_EQ(BuildEpochObservations(store, epoch, context, true), 6);
    EXPECT_EQ(ids(store), (std::vector<int>{3, 3 + 96, 5, 40, 40 + 96, 70}));
    const SppInput& table = *store.solver.table;
    EXPECT_EQ(table.systemCount[0], 3);
    EXPECT_EQ(table.systemCount[1], 1);
    // Without a position: no elevations, no delay, no sigma (not handheld).
    EXPECT_EQ(table.sat[5].status, 0x20000u);
    EXPECT_EQ(table.sat[40].status, 0x20009u);
    EXPECT_EQ(table.sat[3].elevation, 0.0f);
    const double frac3 = 0.0700001234 + 3e-6;
    EXPECT_NEAR(table.Obs(3)->pseudorange, (frac3 + 1e-5) * kC - 2.0, 1e-6);
    EXPECT_NEAR(table.Obs(3 + 96)->pseudorange, (frac3 + 1e-5) * kC, 1e-6);   // 31 m is not trusted
    EXPECT_NEAR(table.Obs(3)->phase, 1.1e8 * kC / 1575.42e6, 1e-6);
    EXPECT_NEAR(table.Obs(3 + 96)->phase, 1.1e8 * kC / 1227.6e6, 1e-6);
    EXPECT_EQ(table.Obs(3)->extraSigma, 0.0);
    EXPECT_EQ(table.Obs(5 + 96)->pseudorange, 0.0);

    // At (R, 0, 0), height 0: satellite 3 straight overhead gets the
    // standard atmosphere's zenith delay, 2162 + 324.8 - 22.3958 mm.
    store.solver.stored.marker = kSppSolvedPosition;
    store.solver.stored.lastPos.X = kR;
    store.solver.stored.lastPos.h = 0.0;
    BuildEpochObservations(store, epoch, context, true);
    EXPECT_NEAR(table.sat[3].elevation, 90.0f, 1e-3);
    EXPECT_LT(table.sat[5].elevation, 0.0f);
    EXPECT_EQ(table.sat[5].status, 0x20001u);
    EXPECT_GT(table.sat[70].elevation, 0.0f);
    EXPECT_NEAR(table.Obs(3)->pseudorange, (frac3 + 1e-5) * kC - 2.0 - 2.4644042, 1e-6);
    // 25 m plus the URA of index 0, times the smoothing maximum for a count
    // of 0, times sqrt(45 / 45) once the signal maximum rose to 45.
    EXPECT_NEAR(table.Obs(3)->extraSigma, (25.0 + 2.4) * 30.0, 1e-9);
    EXPECT_EQ(maxima.snr, 45);
}

// ---------------------------------------------------------------- runs

sim::ScenarioConfig Sky(int epochs)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = 1.0;
    sky.epochs = epochs;
    sky.signals = sim::kDualFrequency;
    sky.oneRecordPerSatellite = true;
    // Nearer the 02:00 broadcast records than the 00:00 ones for every
    // epoch: a change of orbit records would look like motion.
    sky.start = GpsTime(1590, 349800.0);
    return sky;
}

sim::ReceiverConfig Still(const char* name, double east)
{
    sim::ReceiverConfig rc;
    rc.name = name;
    std::copy(testsupport::kStation, testsupport::kStation + 3, rc.position);
    rc.position[1] += east;
    rc.clockOffset = 1e-4;
    rc.noise.code = 0.3;
    rc.noise.phase = 0.001;
    return rc;
}

std::vector<PreProcFile*> Files(PreProcJob& job)
{
    std::vector<PreProcFile*> files;
    for (bool more = job.FirstFile(); more && files.size() < 10; more = job.NextFile())
        files.push_back(dynamic_cast<PreProcFile*>(job.GetCurrentFile()));
    return files;
}

std::unique_ptr<PreProcJob> RunJob(const std::vector<std::string>& paths, int withSiteFiles = 0)
{
    auto job = std::make_unique<PreProcJob>();
    for (const std::string& p : paths) EXPECT_GT(job->AddFile(p.c_str(), withSiteFiles), 0) << p;
    EXPECT_EQ(job->Process(), 0);
    return job;
}

// Two receivers over the whole run and one that recorded a single epoch:
// every file joins session 1, the result blocks count the stored epochs, the
// single record is emptied, and a second job over the same files stores the
// same epochs.
TEST(EpochGathering, JobOverTwoRawSetsAndASingleEpoch)
{
    constexpr int kEpochs = 40;
    std::vector<sim::ReceiverConfig> receivers = {Still("BASE", 0.0), Still("ROVR", 600.0), Still("ONCE", -400.0)};
    for (int k = 0; k < kEpochs; ++k)
        if (k != 7) receivers[2].unrecorded.push_back(k);
    const sim::ReceiverSimulator simulator(Sky(kEpochs), receivers);
    ScratchDir dir;
    const char* names[] = {"BASE1.182", "ROVR1.182", "ONCE1.182"};
    std::vector<std::string> paths;
    for (int r = 0; r < 3; ++r) {
        ASSERT_TRUE(simulator.WriteRawSet(r, dir.Path(), names[r]));
        paths.push_back(dir.File(std::string("B") + names[r]));
    }
    auto first = RunJob(paths);
    const std::vector<PreProcFile*> files = Files(*first);
    ASSERT_EQ(files.size(), 3u);
    const int prepared[] = {kEpochs, kEpochs, 1};
    const int stored[] = {kEpochs, kEpochs, 0};
    int i = 0;
    for (bool more = first->FirstFile(); more && i < 3; more = first->NextFile(), ++i) {
        const PreProcFile& f = *files[static_cast<std::size_t>(i)];
        ASSERT_NE(&f, nullptr);
        EXPECT_EQ(f.SessionNumber(), 1) << i;
        EXPECT_EQ(f.GetEpochCount(), prepared[i]) << i;
        EXPECT_EQ(static_cast<int>(f.observations.epochs.size()), stored[i]) << i;
        EXPECT_EQ(first->GetCurrentFileResult()->fileResult, stored[i]) << i;
    }
    // The first epoch of a file gives no step: 39 steps of 1 s.
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(files[r]->intervals.interval, 1.0);
        EXPECT_EQ(files[r]->intervals.votes, kEpochs - 1);
        EXPECT_EQ(files[r]->intervals.tolerance, 0.25);
        EXPECT_EQ(files[r]->intervals.candidateVotes, 0);
    }
    EXPECT_EQ(files[2]->intervals.interval, 0.0);
    EXPECT_EQ(files[2]->intervals.votes, 0);

    // Stored positions near the truth: the modelled troposphere is taken out.
    for (int r = 0; r < 2; ++r)
        for (const auto& e : files[r]->observations.epochs) {
            const double* truth = receivers[r].position;
            EXPECT_LT(std::hypot(e->solution[0] - truth[0], e->solution[1] - truth[1], e->solution[2] - truth[2]),
                      15.0);
        }

    auto second = RunJob(paths);
    const std::vector<PreProcFile*> again = Files(*second);
    ASSERT_EQ(again.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        const PreProcObservations& a = files[r]->observations;
        const PreProcObservations& b = again[r]->observations;
        ASSERT_EQ(a.epochs.size(), b.epochs.size());
        for (std::size_t k = 0; k < a.epochs.size(); ++k) {
            const PreProcEpoch& x = *a.epochs[k];
            const PreProcEpoch& y = *b.epochs[k];
            EXPECT_EQ(x.time - y.time, 0.0);
            for (int j = 0; j < 16; ++j) EXPECT_EQ(x.solution[j], y.solution[j]) << r << " " << k << " " << j;
            ASSERT_EQ(x.satellites.size(), y.satellites.size());
            for (std::size_t s = 0; s < x.satellites.size(); ++s) {
                EXPECT_EQ(x.satellites[s]->code, y.satellites[s]->code);
                EXPECT_EQ(x.satellites[s]->phase, y.satellites[s]->phase);
            }
        }
        ASSERT_EQ(a.segments.size(), b.segments.size());
        for (std::size_t s = 0; s < a.segments.size(); ++s) {
            EXPECT_EQ(a.segments[s]->type, b.segments[s]->type);
            EXPECT_EQ(a.segments[s]->firstEpoch, b.segments[s]->firstEpoch);
            EXPECT_EQ(a.segments[s]->lastEpoch, b.segments[s]->lastEpoch);
        }
    }
}

// A still receiver read by the job: the run starts with its -3 segment, then
// stays still to the end.  Alone in its session it is placed on no station,
// so the session's end keeps the shared boundary epoch 2.
TEST(EpochGathering, StillReceiverThroughTheJob)
{
    constexpr int kEpochs = 60;
    const sim::ReceiverSimulator simulator(Sky(kEpochs), {Still("STIL", 0.0)});
    ScratchDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "STIL1.182"));
    auto job = RunJob({dir.File("BSTIL1.182")});
    const std::vector<PreProcFile*> files = Files(*job);
    ASSERT_EQ(files.size(), 1u);
    const PreProcObservations& store = files[0]->observations;
    ASSERT_EQ(static_cast<int>(store.epochs.size()), kEpochs);
    ASSERT_EQ(store.segments.size(), 2u);
    EXPECT_EQ(store.segments[0]->type, -3);
    EXPECT_EQ(store.segments[0]->firstEpoch, 0);
    EXPECT_EQ(store.segments[0]->lastEpoch, 2);
    EXPECT_EQ(store.segments[1]->type, 0);
    EXPECT_EQ(store.segments[1]->firstEpoch, 2);
    EXPECT_EQ(store.segments[1]->lastEpoch, kEpochs - 1);
    EXPECT_EQ(files[0]->SessionNumber(), 1);
}

} // namespace

// Two still receivers, with or without the site files of their raw sets:
// one still stretch each, named from the marker name and entered as its own
// station near the truth; the occupation slots read the file's site record.
TEST(EpochGathering, StillReceiversBecomeTwoStations)
{
    constexpr int kEpochs = 60;
    const std::vector<sim::ReceiverConfig> receivers = {Still("BASE", 0.0), Still("ROVR", 600.0)};
    const sim::ReceiverSimulator simulator(Sky(kEpochs), receivers);
    ScratchDir dir;
    const char* names[] = {"BASE1.182", "ROVR1.182"};
    std::vector<std::string> paths;
    for (int r = 0; r < 2; ++r) {
        ASSERT_TRUE(simulator.WriteRawSet(r, dir.Path(), names[r]));
        paths.push_back(dir.File(std::string("B") + names[r]));
    }
    for (const int withSiteFiles : {0, 1}) {
        SCOPED_TRACE(withSiteFiles);
        auto job = RunJob(paths, withSiteFiles);
        const std::vector<PreProcFile*> files = Files(*job);
        ASSERT_EQ(files.size(), 2u);
        const StationTable& stations = job->Stations();
        // The occupation update after the session may add stations of its
        // own; the first two are the ones the reading made.
        ASSERT_GE(stations.Count(), 2);
        const char* sites[] = {"BASE", "ROVR"};
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            PreProcFile& f = *files[static_cast<std::size_t>(r)];
            const PreProcObservations& store = f.observations;
            ASSERT_EQ(store.segments.size(), 2u);
            EXPECT_EQ(store.segments[1]->type, 0);
            const int32_t own = store.segments[1]->stationIndex;
            ASSERT_GE(own, 0);
            ASSERT_LT(own, stations.Count());
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(stations[own].position[k], stations[r].position[k], 1e-6);
            EXPECT_FALSE(store.movingFile);
            EXPECT_TRUE(store.hasStaticSegment);
            EXPECT_STREQ(stations[r].name, sites[r]);
            EXPECT_EQ(stations[r].splitNumber, 0);
            // Epoch records 2 .. 58 of the still stretch.
            EXPECT_EQ(stations[r].epochCount, kEpochs - 3);
            const double* truth = receivers[static_cast<std::size_t>(r)].position;
            EXPECT_LT(std::hypot(stations[r].position[0] - truth[0], stations[r].position[1] - truth[1],
                                 stations[r].position[2] - truth[2]),
                      15.0);

            EXPECT_STREQ(f.GetAntennaName(), "SIMULATED");
            if (withSiteFiles == 0) continue;
            // The simulator numbers its receivers from 1.
            const DFileRecordList* records = job->SiteRecords(std::to_string(r + 1).c_str());
            ASSERT_NE(records, nullptr);
            ASSERT_GT(records->Count(), 0);
            const DFileRecord& site = *records->records[0];
            EXPECT_EQ(std::string(f.GetSiteName()).substr(0, 4), sites[r]);
            EXPECT_STREQ(f.GetSiteDescription(), site.description);
            EXPECT_EQ(f.GetOccupationStartWeek(), site.start.GetWeek());
            EXPECT_EQ(f.GetOccupationStartSeconds(), site.start.GetSecOfWeek());
            EXPECT_EQ(f.GetRecordValue1(), site.slantHeight);
            EXPECT_EQ(f.GetRecordValue2(), site.antennaRadius);
            EXPECT_EQ(f.GetRecordValue3(), site.verticalHeight);
            EXPECT_FALSE(records->records[records->Count() - 1]->end.IsValid());   // left open
        }
        EXPECT_EQ(files[0]->OccupationOffset(), 0);
        EXPECT_EQ(files[1]->OccupationOffset(), files[0]->CountOccupations());
    }
}

}  // namespace session_epoch_gathering_tests
