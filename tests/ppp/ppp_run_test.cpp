// The PPP run over the passes of nep.ini: the directions of the passes, the
// pass files and their records, the filling of short gaps, the automatic
// reset, the abort and the repeatability of a run.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "records/epoch_solution_ppp.h"
#include "ppp/kalman_filter_ppp.h"
#include "ppp/kf_state_ppp.h"
#include "ppp/ppp_engine_fixture.h"
#include "ppp/ppp_processor.h"

namespace ppp_ppp_run_tests {

namespace {

using namespace pppengine;

constexpr double kStart = 349200.0;  // 01:00 GPS

std::vector<EpochSolutionPpp> Records(const std::string& path)
{
    std::vector<EpochSolutionPpp> records;
    EXPECT_TRUE(ReadEpochSolutionFile(path, records)) << path;
    return records;
}

std::vector<std::int32_t> TimesOf(const std::vector<EpochSolutionPpp>& records)
{
    std::vector<std::int32_t> t;
    for (const EpochSolutionPpp& r : records) t.push_back(r.timeMs);
    return t;
}

// The ms of the week of epochs first.. of a 1 s or 30 s rover, the
// unrecorded ones included, in the given order.
std::vector<std::int32_t> EpochTimes(int epochs, double interval, bool backward)
{
    std::vector<std::int32_t> t;
    for (int i = 0; i < epochs; ++i) t.push_back(static_cast<std::int32_t>(std::llround((kStart + i * interval) * 1000)));
    if (backward) std::reverse(t.begin(), t.end());
    return t;
}

// An engine on the rover with nep.ini and, when given, pp.tst.
struct RoverEngine : Engine {
    RoverEngine(const SimulatedRover& rover, const std::string& nep, const std::string& ppTst = "")
        : Engine(ppTst.empty() ? Files{{"nep.ini", nep}} : Files{{"nep.ini", nep}, {"pp.tst", ppTst}})
    {
        engine->SetInputFile(1, rover.path.c_str());
    }
};

TEST(PppRunPasses, EvenPassesRunBackwardOddOnesForward)
{
    const SimulatedRover rover(kStart, 12);
    const auto backward = EpochTimes(12, 30.0, true);
    const auto forward = EpochTimes(12, 30.0, false);
    struct Case {
        int runs;
        bool forwardFile;
    } cases[] = {{1, false}, {2, true}};
    for (const Case& c : cases) {
        RoverEngine e(rover, "Whole Number of Runs : " + std::to_string(c.runs) +
                                          "\nSave Projected State : 1, 2\n");
        ASSERT_EQ(e.Process(), 1) << c.runs;
        // 144 bytes an epoch, in the pass's order of time.
        EXPECT_EQ(std::filesystem::file_size(e.work.RunFile("pFILEBw.sol")), 144u * 12u);
        EXPECT_EQ(TimesOf(Records(e.work.RunFile("pFILEBw.sol"))), backward) << c.runs;
        const std::set<std::string> files = testsupport::WorkFolderFiles(e.work.Path());
        ASSERT_EQ(files.count("pFILEFw.sol"), c.forwardFile ? 1u : 0u) << c.runs;
        if (c.forwardFile) {
            EXPECT_EQ(TimesOf(Records(e.work.RunFile("pFILEFw.sol"))), forward);
        }
        int valid = 0;
        for (const EpochSolutionPpp& r : Records(e.work.RunFile("pFILEBw.sol"))) valid += r.valid;
        EXPECT_GT(valid, 6) << c.runs;
    }
}

TEST(PppRunPasses, RecordsAndStatesReadBackThroughTheirIndex)
{
    const SimulatedRover rover(kStart, 10);
    RoverEngine e(rover, "Whole Number of Runs : 2\nSave Updated State : 1\nSave Projected State : 2\n");
    // In the forward pass the backward pass's records and states are read
    // back: a state belongs to its record when its position is the record's.
    struct Probe {
        PppEngine* engine;
        int checked = 0;
        int matched = 0;
    } probe{e.engine.get()};
    e->SetNotifyWindow(
        [](void* context, int percent) {
            auto& p = *static_cast<Probe*>(context);
            if (percent <= 50 || p.checked > 0) return 0;
            KfStatePpp state;
            for (const EpochFileIndex& entry : p.engine->PassIndex(PassDirection::Backward).entries) {
                EpochSolutionPpp record;
                ++p.checked;
                if (!p.engine->ReadEpochRecord(entry, &record, &state)) continue;
                double pc[4];
                state.GetPosClock(pc);
                const bool same = std::fabs(pc[0] - record.position[0]) < 1e-6 &&
                                  std::fabs(pc[1] - record.position[1]) < 1e-6 &&
                                  std::fabs(pc[2] - record.position[2]) < 1e-6 &&
                                  record.timeMs == static_cast<std::int32_t>(std::llround(entry.time.GetSecOfWeek() * 1000));
                p.matched += same ? 1 : 0;
            }
            return 0;
        },
        &probe);
    ASSERT_EQ(e.Process(), 1);
    EXPECT_EQ(probe.checked, 10);
    EXPECT_EQ(probe.matched, 10);
    // After the run the forward pass reads the backward records as written.
    const std::vector<EpochSolutionPpp> written = Records(e.work.RunFile("pFILEBw.sol"));
    const auto& entries = e->PassIndex(PassDirection::Backward).entries;
    ASSERT_EQ(entries.size(), written.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EpochSolutionPpp back;
        ASSERT_TRUE(e->ReadEpochRecord(entries[i], &back, nullptr));
        std::uint8_t a[kEpochSolutionPppSize], b[kEpochSolutionPppSize];
        EncodeEpochSolutionPpp(back, a);
        EncodeEpochSolutionPpp(written[i], b);
        EXPECT_EQ(std::vector<std::uint8_t>(a, a + sizeof a), std::vector<std::uint8_t>(b, b + sizeof b)) << i;
    }
}

TEST(PppRunPasses, ShortGapsAreFilledWithEmptyEpochs)
{
    struct Case {
        int epochs;
        std::vector<int> unrecorded;
        int fillers;
    } cases[] = {
        // 3 intervals at 1 s: two fillers at the missing times.
        {20, {8, 9}, 2},
        // 61 intervals are more than 60 s: no filling.
        {80, [] {
             std::vector<int> v;
             for (int i = 10; i < 70; ++i) v.push_back(i);
             return v;
         }(),
         0},
    };
    for (const Case& c : cases) {
        const SimulatedRover rover(kStart, c.epochs, 1.0, [&](sim::ReceiverConfig& r) { r.unrecorded = c.unrecorded; });
        RoverEngine e(rover, "Whole Number of Runs : 1\nSave Projected State : 1\n");
        ASSERT_EQ(e.Process(), 1);
        EXPECT_EQ(e->FillerEpochs(), c.fillers);
        std::vector<std::int32_t> expected;
        const std::set<int> missing(c.unrecorded.begin(), c.unrecorded.end());
        const auto all = EpochTimes(c.epochs, 1.0, true);
        for (int i = 0; i < c.epochs; ++i)
            if (c.fillers > 0 || missing.count(c.epochs - 1 - i) == 0) expected.push_back(all[static_cast<std::size_t>(i)]);
        const std::vector<EpochSolutionPpp> records = Records(e.work.RunFile("pFILEBw.sol"));
        EXPECT_EQ(TimesOf(records), expected);
        // The fillers carry no observation: no block used a satellite.
        for (const EpochSolutionPpp& r : records) {
            const int index = static_cast<int>(std::llround((r.timeMs * 0.001 - kStart)));
            if (missing.count(index) == 0) continue;
            for (int b = 0; b < kPppBlockCount; ++b) EXPECT_EQ(r.used[b], 0) << r.timeMs;
        }
    }
}

TEST(PppRunPasses, AutomaticResetEveryTimeOut)
{
    // An hour at 30 s, backward: resets at the last epoch and every 600 s
    // before it.
    const SimulatedRover rover(kStart, 121);
    RoverEngine e(rover, "Whole Number of Runs : 1\nSave Projected State : 1\nAllow Debug Output : Y\n",
                           "Auto reset mode : 2\nTime out interval, seconds : 600\n");
    ASSERT_EQ(e.Process(), 1);
    e->Terminate();
    const std::string log = testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG"));
    std::vector<long> resets;
    const std::string line = ": Whole Kalman Filter reset";
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        const std::size_t start = log.rfind('\n', at) + 1;
        resets.push_back(std::stol(log.substr(start, at - start)));
    }
    const long last = static_cast<long>(kStart) + 120 * 30;
    EXPECT_EQ(resets, (std::vector<long>{last, last - 600, last - 1200, last - 1800, last - 2400, last - 3000,
                                         last - 3600}));
}

// The run reads its option values once, when it starts: option sets and
// option files changed while it runs reach the next run only.  The changes
// here (no automatic reset, no P-file for the second pass, another
// threshold and post-fit handling, no SNR weighting) would change the
// hour's records or files.
TEST(PppRunSettings, OptionsChangedDuringTheRunDoNotReachIt)
{
    const SimulatedRover rover(kStart, 121);
    const std::string nep = "Whole Number of Runs : 2\nSave Projected State : 1, 2\nWrite P-file : Y\n";
    const std::string ppTst = "Auto reset mode : 2\nTime out interval, seconds : 600\n";
    const char* files[] = {"pFILEBw.sol", "pFILEFw.sol", "pSIMR0010.182"};
    std::vector<std::string> untouched;
    {
        RoverEngine e(rover, nep, ppTst);
        ASSERT_EQ(e.Process(), 1);
        for (const char* f : files) untouched.push_back(testsupport::ReadWhole(e.work.RunFile(f)));
    }
    RoverEngine e(rover, nep, ppTst);
    struct Edit {
        RoverEngine* e;
        int calls = 0;
    } edit{&e};
    e->SetNotifyWindow(
        [](void* context, int) {
            auto& d = *static_cast<Edit*>(context);
            if (d.calls++ > 0) return 0;
            PppEngine& p = *d.e->engine;
            p.ppTst.autoResetMode = 0;
            p.nepIni.postfitHandlingMode = 0;
            p.nepIni.cantIsolateMode = 0;
            p.nepIni.postfitPhaseThreshold = 0.001;
            p.nepIni.minAmbiguitySpan = 1000.0;
            p.nepIni.writePFile = 'N';
            p.suppIni.values.snrInformation = 'N';
            WriteText(d.e->ini.File("pp.tst"), "Auto reset mode : 0\n");
            WriteText(d.e->ini.File("nep.ini"), "Whole Number of Runs : 1\nPostfit phase handling mode : 0\n");
            return 0;
        },
        &edit);
    ASSERT_EQ(e.Process(), 1);
    EXPECT_GT(edit.calls, 1);
    EXPECT_EQ(untouched[0].size(), 144u * 121u);
    EXPECT_FALSE(untouched[2].empty());
    for (std::size_t i = 0; i < untouched.size(); ++i)
        EXPECT_EQ(testsupport::ReadWhole(e.work.RunFile(files[i])), untouched[i]) << files[i];
}

// One receiver has no common interval: the run's data step is the rover's
// own, from the first epoch on (two epochs give it no steady step to learn
// it from).  A data-hole limit at or below the step becomes 2.5 steps, the
// shortest ambiguity span is counted in steps and the P-file names the step.
TEST(PppRunSettings, TheRoversIntervalIsTheDataStep)
{
    const SimulatedRover rover(kStart, 2, 15.0);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 2\nMinimal ambiguity span : 6\nWrite P-file : Y\n"},
                   {"supp.ini", "Max data hole, seconds : 10\n"}});
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    EXPECT_EQ(e->Solver().settings.supp.maxDataHole, 37);
    EXPECT_DOUBLE_EQ(e->Data().settings.minAmbiguitySpan, 90.0);
    const std::string plot = testsupport::ReadWhole(e.work.RunFile("pSIMR0010.182"));
    EXPECT_NE(plot.find("(Epoch 15.00 Seconds)"), std::string::npos);
}

TEST(PppRunPasses, AbortEndsTheRunAndRemovesItsScratchFiles)
{
    const SimulatedRover rover(kStart, 12);
    RoverEngine e(rover, "Whole Number of Runs : 2\nSave Updated State : 1, 2\nSave Projected State : 1, 2\n");
    // A data-folder look-alike of the engine's names stays.
    WriteText(e.work.File("pSIMR0010.182"), "decoy");
    int calls = 0;
    e->SetNotifyWindow([](void* context, int) { return ++*static_cast<int*>(context) >= 3 ? 1 : 0; }, &calls);
    ASSERT_EQ(e.Process(), 1);
    const char* file = nullptr;
    EXPECT_EQ(e->GetRunCause(&file), RunCause::kAborted);
    EXPECT_EQ(calls, 3);
    const std::set<std::string> files = testsupport::WorkFolderFiles(e.work.Path());
    EXPECT_EQ(files.count("pFILEBw.sol"), 0u);
    EXPECT_EQ(files.count("pFILEstateBw.LOG"), 0u);
    EXPECT_EQ(files.count("pFILEFw.sol"), 0u);
    EXPECT_EQ(files.count("pSIMR0010.182"), 1u);
}

TEST(PppRunPasses, TwoRunsWriteTheSameBytesInAnyLocale)
{
    const SimulatedRover rover(kStart, 12);
    const std::string nep = "Whole Number of Runs : 2\nSave Projected State : 1, 2\nAllow Debug Output : Y\n";
    std::string first[2], second[2];
    {
        RoverEngine e(rover, nep);
        ASSERT_EQ(e.Process(), 1);
        first[0] = testsupport::ReadWhole(e.work.RunFile("pFILEBw.sol"));
        first[1] = testsupport::ReadWhole(e.work.RunFile("pFILEFw.sol"));
    }
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Where the locale is not installed the second run repeats the first.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    {
        RoverEngine e(rover, nep);
        ASSERT_EQ(e.Process(), 1);
        second[0] = testsupport::ReadWhole(e.work.RunFile("pFILEBw.sol"));
        second[1] = testsupport::ReadWhole(e.work.RunFile("pFILEFw.sol"));
    }
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(first[0].size(), 144u * 12u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
}

TEST(PppRunPasses, OccupationsAndPassCountShapeTheRun)
{
    const SimulatedRover rover(kStart, 4);
    // Without a static occupation there is nothing to detect.
    for (const bool staticOccupation : {false, true}) {
        RoverEngine e(rover, "Whole Number of Runs : 1\n");
        if (staticOccupation) {
            TimeTaggedRecord occupation{};
            occupation.time = GpsTime(kWeek, kStart);
            e->AddOccupation(1, &occupation);
        }
        ASSERT_EQ(e.Process(), 1);
        EXPECT_EQ(e->nepIni.adaptiveStaticDetection, staticOccupation ? 'Y' : 'N');
    }
    // More passes than the lists can name run as many as they can, with a
    // trace line.
    RoverEngine e(rover, "Whole Number of Runs : 200\nAllow Debug Output : Y\n");
    ASSERT_EQ(e.Process(), 1);
    EXPECT_EQ(e->settings.passes.passCount, kMaxPasses);
    e->Terminate();
    EXPECT_NE(testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG")).find("\nWhole Number of Runs 200 limited to 128\n"),
              std::string::npos);
}

TEST(PppRunPasses, AFileThatCannotBeWrittenFailsTheRun)
{
    const SimulatedRover rover(kStart, 4);
    RoverEngine e(rover, "Whole Number of Runs : 1\nSave Projected State : 1\n");
    std::filesystem::create_directory(e->MakeRunFolder() + "/pFILEBw.sol");
    testsupport::DiagCapture diag;
    EXPECT_EQ(e->Process() & 0xFF, 0);
    const char* file = nullptr;
    EXPECT_EQ(e->GetRunCause(&file), RunCause::kPassFile);
    EXPECT_STREQ(file, "pFILEBw.sol");
    std::string text;
    for (const std::string& t : diag.texts) text += t;
    EXPECT_NE(text.find("pFILEBw.sol"), std::string::npos) << text;
}

// An epoch whose carriers the filter cannot use while the last valid one
// left its snapshot is run again from that snapshot: a moving rover's record
// repeats the previous position, under the epoch's own time.
TEST(PppRunPasses, AnExceptionalEpochRepeatsThePreviousPosition)
{
    constexpr int kFaulty = 33;
    const SimulatedRover rover(kStart, 40, 30.0, [](sim::ReceiverConfig& r) {
        r.trajectory = [](double t, double xyz[3]) {
            for (int i = 0; i < 3; ++i) xyz[i] = testsupport::kStation[i];
            xyz[0] += 2.0 * t;
            xyz[1] += 1.0 * t;
        };
        // Every carrier of one epoch off by its own tens of cycles.
        r.editEpoch = [](int epoch, ObsEpoch& obs) {
            if (epoch != kFaulty) return;
            for (int i = 0; i < obs.satCount; ++i)
                for (int k = 0; k < obs.sats[i].obsCount; ++k)
                    if (obs.sats[i].obs[k].phase != 0.0) obs.sats[i].obs[k].phase += 20.0 + 7.3 * i + 3.1 * k;
        };
    }, sim::kL1CA);
    RoverEngine e(rover, "Whole Number of Runs : 1\nSave Projected State : 1\nCan't isolate exception handling mode : 2\n"
                         "Allow Debug Output : Y\n");
    TimeTaggedRecord moving{};
    moving.time = GpsTime(kWeek, kStart);
    moving.flag = 1;
    e->AddOccupation(1, &moving);
    ASSERT_EQ(e.Process(), 1);
    const std::vector<EpochSolutionPpp> records = Records(e.work.RunFile("pFILEBw.sol"));
    EXPECT_EQ(TimesOf(records), EpochTimes(40, 30.0, true));
    // Backward: the faulty epoch follows the one after it in time.
    const std::int32_t faultyMs = static_cast<std::int32_t>(std::llround((kStart + kFaulty * 30.0) * 1000));
    const auto at = std::find_if(records.begin(), records.end(), [&](const EpochSolutionPpp& r) { return r.timeMs == faultyMs; });
    ASSERT_TRUE(at != records.end() && at != records.begin());
    const EpochSolutionPpp& before = *(at - 1);
    const EpochSolutionPpp& faulty = *at;
    ASSERT_EQ(before.valid, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(faulty.position[i], before.position[i]) << i;
    EXPECT_EQ(faulty.positionSigma, before.positionSigma);
    // The rover moved 67 m in the interval: the repeated position is not its own.
    const double* truth = rover.simulator->Truth(0, kFaulty).position;
    EXPECT_GT(std::hypot(faulty.position[0] - truth[0], faulty.position[1] - truth[1], faulty.position[2] - truth[2]), 50.0);
    e->Terminate();
    EXPECT_NE(testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG")).find("\nreprocess Epoch\n"), std::string::npos);
}

// Carriers switched off in main.ini leave their blocks without data, not
// failed: the codes alone carry a static receiver to its place.
TEST(PppRunPasses, CodesAloneConvergeWhenTheCarriersAreSwitchedOff)
{
    const SimulatedRover rover(kStart, 40, 30.0, [](sim::ReceiverConfig& r) { r.noise = {0.3, 0.002, 0.0}; });
    RoverEngine e(rover, "Whole Number of Runs : 1\nSave Projected State : 1\n");
    WriteText(e.ini.File("main.ini"), "L1 carrier : N\nL2 carrier : N\n");
    TimeTaggedRecord still{};
    still.time = GpsTime(kWeek, kStart);
    e->AddOccupation(1, &still);
    ASSERT_EQ(e.Process(), 1);
    const std::vector<EpochSolutionPpp> records = Records(e.work.RunFile("pFILEBw.sol"));
    ASSERT_EQ(records.size(), 40u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const EpochSolutionPpp& r = records[i];
        EXPECT_EQ(r.valid, 1) << i;
        EXPECT_EQ(r.resetType, 0) << i;
        EXPECT_EQ(r.used[kPppL1], 0) << i;
        EXPECT_GT(r.used[kPppCodeIF], 3) << i;
        if (i < 20) continue;
        const double* p = r.position;
        const double* t = testsupport::kStation;
        EXPECT_LT(std::hypot(p[0] - t[0], p[1] - t[1], p[2] - t[2]), 1.0) << i;
    }
}

// Residuals of one epoch against the limits: 120 m for codes, the nep.ini
// threshold for carriers and for their change since the last valid epoch.
TEST(PppRunScreening, OutliersLeaveTheirSetsAndCountAgainstTheirSatellite)
{
    Engine e;
    e->settings.options.postfitPhaseThreshold = 0.1;
    EpochBlock epoch;
    const int slots[] = {3, 7, 70};
    for (int s : slots) {
        EpochSatRow& row = epoch.rows[epoch.rowCount++];
        row.slot = s;
        for (SvSet* set : {&epoch.code1Set, &epoch.code2Set, &epoch.carrier1Set, &epoch.carrier2Set})
            set->Set(static_cast<std::uint16_t>(s));
    }
    PostfitRecordPpp r;
    const auto put = [&](PppBlock b, int slot, double v) {
        PostfitSection& g = r.group[b];
        g.sats.Set(static_cast<std::uint16_t>(slot));
        g.value[g.sats.IndexOf(static_cast<std::uint16_t>(slot))] = v;
    };
    for (int s : slots) put(kPppL1, s, s == 7 ? 0.15 : 0.05);  // 7: an L1 carrier outlier
    for (int s : slots) put(kPppCA, s, s == 3 ? -150.0 : 30.0);  // 3: a C/A outlier
    put(kPppCodeIF, 70, 121.0);                                  // 70: an iono-free code outlier
    put(kPppL2, 3, 0.099);                                       // just inside
    // The bias filters keep their entries by frequency channel.
    int k = 0;
    ASSERT_TRUE(e->Workspace().filter.glonassChannels.Channel(70, &k));
    const int entry = k + GlnBiasFilter::kChannelOffset;
    const int before = e->Solver().glnIfBias.entries[entry].rejectCount;

    EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r), 4);
    EXPECT_FALSE(epoch.code1Set.Test(3));
    EXPECT_TRUE(epoch.code2Set.Test(3));
    EXPECT_FALSE(epoch.code1Set.Test(70));
    EXPECT_FALSE(epoch.code2Set.Test(70));
    EXPECT_TRUE(epoch.code1Set.Test(7));
    EXPECT_EQ(epoch.rows[1].l1Group[kGroupLossOfLockCount], 1);
    EXPECT_EQ(epoch.rows[0].l1Group[kGroupLossOfLockCount], 0);
    EXPECT_EQ(epoch.rows[0].l2Group[kGroupLossOfLockCount], 0);
    EXPECT_EQ(e->Data().slipCounters[0][0][7], 1);
    EXPECT_EQ(e->Solver().glnIfBias.entries[entry].rejectCount, before + 1);
}

// The iono-free carrier's post-fit residual restarts nothing, however far
// out: it carries the products' error (a clock interpolated between
// 15-minute samples), which a fixed threshold takes for slips; its slips are
// left to the lock flags, the geometry-free check and the update's isolation.
// GPS and GLONASS (slot 70); the one-band carriers are still screened.
TEST(PppRunScreening, TheIonoFreeCarrierResidualRestartsNothing)
{
    for (int slot : {5, 70}) {
        for (double residual : {0.5, -5.0}) {
            SCOPED_TRACE(testing::Message() << slot << " " << residual);
            Engine e;
            e->settings.options.postfitPhaseThreshold = 0.1;
            const auto u = static_cast<std::uint16_t>(slot);
            EpochBlock epoch;
            epoch.rows[epoch.rowCount++].slot = slot;
            for (SvSet* set : {&epoch.code1Set, &epoch.code2Set, &epoch.carrier1Set, &epoch.carrier2Set}) set->Set(u);
            PostfitRecordPpp& r = e->Solver().postfit;
            r.group[kPppCarrierIF].sats.Set(u);
            r.group[kPppCarrierIF].value[0] = residual;
            EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r), 0);
            EXPECT_EQ(epoch.rows[0].l1Group[kGroupLossOfLockCount], 0);
            EXPECT_EQ(epoch.rows[0].l2Group[kGroupLossOfLockCount], 0);
            r.group[kPppL1].sats.Set(u);
            r.group[kPppL1].value[0] = 0.15;
            EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r), 1);
        }
    }
}

// The change since the last valid epoch is measured against the same
// ambiguity.  One restarted this epoch (here after residuals of 0.15 cycles)
// has a first residual near 0: set against the residual of the ambiguity it
// replaced it would be rejected, and so restarted, once more.  A continuing
// ambiguity's change is still screened, and so is the new one's from the
// epoch after.
TEST(PppRunScreening, ARestartedAmbiguityIsNotMeasuredAgainstTheOneItReplaced)
{
    Engine e;
    e->settings.options.postfitPhaseThreshold = 0.1;
    RtkSolverPpp& solver = e->Solver();
    KalmanFilterPpp& kf = solver.filter.kalman;
    const auto u = [](int s) { return static_cast<std::uint16_t>(s); };
    const int slots[] = {7, 9};
    SvSet both{}, restarted{}, kept{};
    for (int s : slots) both.Set(u(s));
    restarted.Set(u(7));
    kept.Set(u(9));
    ArenaVector zeros(2, 2, kf.P.arena);
    zeros.Fill(0.0);
    // N1 states first, then the iono-free ones.
    SvSet owned[2] = {};
    kf.AddAmbiguityStates(both, zeros, owned[0], 0, 1e6, 0);
    kf.AddAmbiguityStates(both, zeros, owned[1], 2, 1e6, 2);
    const auto screen = [&](double r7, double r9) {
        EpochBlock epoch;
        for (int s : slots) {
            epoch.rows[epoch.rowCount++].slot = s;
            for (SvSet* set : {&epoch.code1Set, &epoch.code2Set, &epoch.carrier1Set, &epoch.carrier2Set})
                set->Set(u(s));
        }
        PostfitRecordPpp& r = solver.postfit;
        // The same iono-free residuals, which are not screened.
        for (PppBlock b : {kPppL1, kPppCarrierIF}) {
            r.group[b].sats = both;
            r.group[b].value[0] = r7;
            r.group[b].value[1] = r9;
        }
        const int rejected = e->ScreenPostfitResiduals(epoch, r);
        e->RememberResiduals();
        return rejected;
    };
    const std::uint8_t* lossCounts = e->Data().slipCounters[0][0];
    EXPECT_EQ(screen(0.15, 0.15), 2);  // L1 of both satellites
    ASSERT_EQ(lossCounts[7], 1);
    ASSERT_EQ(lossCounts[9], 1);

    // Next epoch: satellite 7's lost lock restarts its ambiguities.
    kf.CountAmbiguityResets(SvSet{}, SvSet{}, SvSet{});
    kf.RemoveN1(7);
    kf.RemoveIF(7);
    kf.AddAmbiguityStates(restarted, zeros, kept, 0, 1e6, 0);
    SvSet keptIf = kept;
    keptIf.Reset(u(7));
    kf.AddAmbiguityStates(restarted, zeros, keptIf, 2, 1e6, 2);
    for (int list : {0, 2}) {
        ASSERT_TRUE(kf.NewSet(list).Test(u(7))) << list;
        ASSERT_EQ(kf.NewSet(list).Count(), 1) << list;
    }
    EXPECT_EQ(screen(0.002, 0.002), 1);  // 9 moved by 0.148 on its own ambiguity
    EXPECT_EQ(lossCounts[7], 1);
    EXPECT_EQ(lossCounts[9], 2);

    // The epoch after: the new ambiguity's own change is screened.
    kf.CountAmbiguityResets(SvSet{}, SvSet{}, SvSet{});
    EXPECT_FALSE(kf.NewSet(2).Any());
    EXPECT_EQ(screen(0.05, 0.01), 0);
    EXPECT_EQ(screen(-0.08, 0.01), 1);  // a change of 0.13
    EXPECT_EQ(lossCounts[7], 2);
}

} // namespace

}  // namespace ppp_ppp_run_tests
