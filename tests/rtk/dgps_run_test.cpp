// Whole runs of the RTK engine over simulated raw sets: run control, the
// order of the passes, gap filling, the automatic reset, progress and abort.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nep/nep.h"
#include "rtk/dgps_processor.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_dgps_run_tests {

namespace {

using testsupport::ScratchDir;

constexpr std::size_t kRecord = 144;  // bytes of one stored epoch solution
const GpsTime kSimStart(1590, 349200.0);

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr auto& Bytes = testsupport::ReadBytes;

// The time field (ms of the week, bytes 16..19) of each stored record.
std::vector<uint32_t> RecordTimes(const std::vector<uint8_t>& file)
{
    std::vector<uint32_t> t;
    for (std::size_t at = 0; at + kRecord <= file.size(); at += kRecord) {
        uint32_t ms;
        std::memcpy(&ms, file.data() + at + 16, sizeof ms);
        t.push_back(ms);
    }
    return t;
}

struct SimData {
    double interval = 1.0;
    int epochs = 20;
    std::vector<int> unrecorded;  // epochs missing from both files
    unsigned signals = sim::kDualFrequency;
};

// A static base and a rover 800 m east of it, clean observations.
struct SimPair {
    ScratchDir dir;
    std::string base, rover;
    double basePos[3];
    explicit SimPair(const SimData& d)
    {
        sim::ScenarioConfig s;
        s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
        s.start = kSimStart;
        s.interval = d.interval;
        s.epochs = d.epochs;
        s.signals = d.signals;
        s.troposphere = false;
        s.ionosphere = false;
        s.seed = 5;
        std::vector<sim::ReceiverConfig> r(2);
        r[0].name = "BASE";
        r[1].name = "ROVR";
        for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
        r[1].position[0] += 800.0;
        r[0].clockOffset = 2e-4;
        r[1].clockOffset = -3e-4;
        for (sim::ReceiverConfig& c : r) c.unrecorded = d.unrecorded;
        sim::ReceiverSimulator simulator(s, r);
        EXPECT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
        EXPECT_TRUE(simulator.WriteRawSet(1, dir.Path(), "ROVR1.182"));
        base = dir.File("BBASE1.182");
        rover = dir.File("BROVR1.182");
        for (int i = 0; i < 3; ++i) basePos[i] = testsupport::kStation[i];
    }
};

// An engine on scratch ini and work folders with the given option files.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    explicit Engine(const std::string& nepIni, const std::string& ppTst = "")
    {
        if (!nepIni.empty()) WriteText(ini.File("nep.ini"), nepIni);
        if (!ppTst.empty()) WriteText(ini.File("pp.tst"), ppTst);
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    DGPSProcessor* operator->() { return engine.get(); }
    std::string Work(const char* name) const { return work.RunFile(name); }
};

// Progress messages as the host sees them, with where the input stood.
struct ProgressLog {
    DGPSProcessor* engine = nullptr;
    int abortAt = -1;  // reply non-zero from this percent on
    std::vector<int> percents;
    std::vector<bool> backward;
    std::vector<double> times;
    static int Callback(void* context, int percent)
    {
        auto* log = static_cast<ProgressLog*>(context);
        log->percents.push_back(percent);
        log->backward.push_back(log->engine->Data().direction);
        log->times.push_back(log->engine->Data().currentTime - kSimStart);
        return log->abortAt >= 0 && percent >= log->abortAt ? 1 : 0;
    }
};

TEST(DGPSRunTest, RunControl)
{
    SimPair data(SimData{1.0, 5, {}});
    struct Case {
        const char* name;
        const char* nepIni;
        int files;  // 2 base and rover, 1 base only, 0 the base twice
        int result;
        bool passFile;
    };
    const Case cases[] = {
        // No nep.ini: no pass to run, which the run names as the file's fault.
        {"no option files", "", 2, 0, false},
        {"one pass", "Whole Number of Runs : 1\nSave Updated State : 1\n", 2, 1, true},
        {"one receiver file", "Whole Number of Runs : 1\nSave Updated State : 1\n", 1, 0, false},
        {"one file twice", "Whole Number of Runs : 1\nSave Updated State : 1\n", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(c.nepIni);
        const std::string second = c.files == 2 ? data.rover : c.files == 0 ? data.base : std::string();
        testsupport::PrepareEngineForPasses(*e.engine, data.base, second);
        ProgressLog log;
        log.engine = e.engine.get();
        e->SetNotifyWindow(&ProgressLog::Callback, &log);
        EXPECT_EQ(DGPSProcessThreadProc(static_cast<NepObject*>(e.engine.get())), static_cast<unsigned>(c.result));
        EXPECT_EQ(testsupport::Exists(e.Work("pFILEBw.sol")), c.passFile);
        if (!c.passFile) {
            EXPECT_TRUE(log.percents.empty());
        }
        EXPECT_TRUE(e->FileFailures().empty());
        const char* why = nullptr;
        if (std::string(c.name) == "no option files") {
            EXPECT_EQ(e->GetRunCause(&why), RunCause::kOptionFile);
            EXPECT_NE(std::string(why).find("option '< Whole Number of Runs >' is 0, outside its range"),
                      std::string::npos)
                << why;
        }
    }
}

TEST(DGPSRunTest, PassFileThatCannotBeWrittenFailsTheRun)
{
    SimPair data(SimData{1.0, 5, {}});
    // The P-file of the second pass fails as a pass file does.
    {
        Engine e("Whole Number of Runs : 2\nSave Updated State : 1 2\nWrite P-file : Y\n");
        const std::string name =
            std::filesystem::path(PFileName(e.work.Path(), data.base, data.rover, 0)).filename().string();
        SCOPED_TRACE(name);
        // A folder where the file should go cannot be opened as a file.
        std::filesystem::create_directory(e.work.File(name));
        testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
        testsupport::DiagCapture messages;
        EXPECT_EQ(e->Process() & 0xFF, 0);
        ASSERT_FALSE(e->FileFailures().empty());
        EXPECT_NE(e->FileFailures()[0].find(name), std::string::npos);
        // The option files this engine lacks are reported too; the failure once.
        const auto aboutFile = std::count_if(messages.texts.begin(), messages.texts.end(),
                                             [&](const std::string& t) { return t.find(name) != std::string::npos; });
        EXPECT_EQ(aboutFile, 1);
    }
}

// The run's files are its own: files of the work folder named like them,
// a symbolic link among them, are neither read, written through nor
// removed, and the run gives what it gives in an empty folder.
TEST(DGPSRunTest, WorkFolderFilesNamedLikeTheRunsAreNotItsOwn)
{
    SimPair data(SimData{1.0, 20, {}});
    const char* nep = "Whole Number of Runs : 2\nSave Updated State : 1 2\n";
    // The backward pass's records, read while the engine lives.
    auto rows = [&](Engine& e) {
        testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
        e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
        EXPECT_EQ(e->Process() & 0xFF, 1);
        return Bytes(e.Work("pFILEBw.sol"));
    };
    Engine clean(nep);
    const std::vector<uint8_t> alone = rows(clean);
    ASSERT_FALSE(alone.empty());

    Engine e(nep);
    ScratchDir elsewhere;
    WriteText(e.work.File("compare.bin"), "an input");
    WriteText(elsewhere.File("target"), "kept");
    for (const char* link : {"pFILEBw.sol", "pFILEFw.sol"})
        std::filesystem::create_symlink(elsewhere.File("target"), e.work.File(link));
    EXPECT_EQ(rows(e), alone);
    e.engine.reset();
    EXPECT_EQ(testsupport::ReadWhole(e.work.File("compare.bin")), "an input");
    EXPECT_EQ(testsupport::ReadWhole(elsewhere.File("target")), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(e.work.File("pFILEBw.sol")));
}

TEST(DGPSRunTest, PassesAlternateBackwardAndForward)
{
    SimPair data(SimData{1.0, 40, {}});
    Engine e("Whole Number of Runs : 4\nSave Updated State : 1 2 3 4\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
    ProgressLog log;
    log.engine = e.engine.get();
    e->SetNotifyWindow(&ProgressLog::Callback, &log);
    ASSERT_EQ(e->Process() & 0xFF, 1);

    // Runs of equal direction, each walking the data one way.
    std::vector<bool> runs;
    for (std::size_t i = 0; i < log.backward.size(); ++i) {
        if (runs.empty() || i == 0 || log.backward[i] != log.backward[i - 1]) runs.push_back(log.backward[i]);
        if (i > 0 && log.backward[i] == log.backward[i - 1]) {
            if (log.backward[i])
                EXPECT_LE(log.times[i], log.times[i - 1]);
            else
                EXPECT_GE(log.times[i], log.times[i - 1]);
        }
    }
    EXPECT_EQ(runs, (std::vector<bool>{true, false, true, false}));
    // Each message tells of a change, and the run ends near 100 %.
    for (std::size_t i = 1; i < log.percents.size(); ++i) EXPECT_GT(log.percents[i], log.percents[i - 1]);
    ASSERT_FALSE(log.percents.empty());
    EXPECT_GE(log.percents.back(), 97);
    EXPECT_EQ(e->GetProgress(), log.percents.back());
    // The last backward pass stored every epoch, latest first.
    const std::vector<uint32_t> t = RecordTimes(Bytes(e.Work("pFILEBw.sol")));
    ASSERT_EQ(t.size(), 40u);
    for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i], static_cast<uint32_t>(std::lround((kSimStart.GetSecOfWeek() + 39 - i) * 1000)));
}

TEST(DGPSRunTest, ShortGapsAreFilledWithVirtualEpochs)
{
    struct Case {
        const char* name;
        SimData data;
        int virtualEpochs;
    };
    std::vector<int> sixtyMissing;
    for (int k = 10; k < 70; ++k) sixtyMissing.push_back(k);  // a 61 s step
    const Case cases[] = {
        {"1 s data, one epoch missing", {1.0, 20, {12}}, 1},
        {"1 s data, two epochs missing", {1.0, 20, {5, 6}}, 2},
        {"1 s data, a 61 s step", {1.0, 80, sixtyMissing}, 0},
        {"30 s data, a 90 s step", {30.0, 20, {8, 9}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPair data(c.data);
        Engine e("Whole Number of Runs : 1\nSave Updated State : 1\n");
        testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
        e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
        ASSERT_EQ(e->Process() & 0xFF, 1);
        EXPECT_EQ(e->history.gapEpochs, c.virtualEpochs);

        const int real = c.data.epochs - static_cast<int>(c.data.unrecorded.size());
        const std::vector<uint8_t> file = Bytes(e.Work("pFILEBw.sol"));
        EXPECT_EQ(file.size(), kRecord * static_cast<std::size_t>(real + c.virtualEpochs));
        // Filled gaps continue the data step; the times never repeat.
        const std::vector<uint32_t> t = RecordTimes(file);
        std::set<uint32_t> expected;
        const int stepMs = static_cast<int>(c.data.interval * 1000);
        for (int k = 0; k < c.data.epochs; ++k) {
            const bool missing = std::count(c.data.unrecorded.begin(), c.data.unrecorded.end(), k) != 0;
            if (!missing || c.virtualEpochs > 0)
                expected.insert(static_cast<uint32_t>(kSimStart.GetSecOfWeek() * 1000) + k * stepMs);
        }
        EXPECT_EQ(std::set<uint32_t>(t.begin(), t.end()), expected);
        EXPECT_TRUE(std::is_sorted(t.rbegin(), t.rend()));
    }
}

TEST(DGPSRunTest, AutomaticResetAfterTheTimeOut)
{
    // 30 s data over 22 minutes, run backward: the first epoch written after
    // a reset starts the time-out.
    SimPair data(SimData{30.0, 45, {}});
    Engine e("Whole Number of Runs : 1\nSave Updated State : 1\nAllow Debug Output : Y\n",
             "Auto reset mode : 1\nTime out interval, seconds : 600\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
    ASSERT_EQ(e->Process() & 0xFF, 1);
    e->CloseRunFiles();

    std::vector<long> resets;
    for (const std::string& line : testsupport::ReadLines(e.Work("PC_LOG.LOG"))) {
        const std::size_t at = line.find(": Whole Kalman Filter reset");
        if (at != std::string::npos) resets.push_back(std::stol(line.substr(0, at)));
    }
    const long last = static_cast<long>(kSimStart.GetSecOfWeek()) + 44 * 30;
    // The first epoch resets (its time of week is far beyond the time-out
    // from −1 s); then every first epoch at least 599.999 s from the last
    // reset's first written epoch.
    EXPECT_EQ(resets, (std::vector<long>{last, last - 600, last - 1200}));
}

// The run reads its option values once, when it starts: option sets and
// option files changed while it runs reach the next run only.  Without the
// automatic reset, or with the other changes, the records would differ.
TEST(DGPSRunTest, OptionsChangedDuringTheRunDoNotReachIt)
{
    SimPair data(SimData{30.0, 45, {}});
    const std::string nep = "Whole Number of Runs : 1\nSave Updated State : 1\n";
    const std::string ppTst = "Auto reset mode : 1\nTime out interval, seconds : 600\n";
    struct Edit {
        Engine* e = nullptr;
        int calls = 0;
        static int Callback(void* context, int)
        {
            auto& d = *static_cast<Edit*>(context);
            if (d.e == nullptr || d.calls++ > 0) return 0;
            DGPSProcessor& p = *d.e->engine;
            p.ppTst.autoResetMode = 0;
            p.nepIni.postfitHandlingMode = 0;
            p.nepIni.cantIsolateMode = 0;
            p.nepIni.fixingReliability = 0;
            p.nepIni.smoothRatioThreshold = 1000.0;
            p.nepIni.minAmbiguitySpan = 1000.0;
            p.dataIn.useSupplementaryData = 'N';
            WriteText(d.e->ini.File("pp.tst"), "Auto reset mode : 0\n");
            WriteText(d.e->ini.File("nep.ini"), "Whole Number of Runs : 1\nPostfit phase handling mode : 0\n");
            return 0;
        }
    };
    const auto run = [&](bool edit, int* calls) {
        Engine e(nep, ppTst);
        testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
        e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
        Edit d;
        d.e = edit ? &e : nullptr;
        e->SetNotifyWindow(&Edit::Callback, &d);
        EXPECT_EQ(e->Process() & 0xFF, 1);
        e->CloseRunFiles();
        *calls = d.calls;
        return Bytes(e.Work("pFILEBw.sol"));
    };
    int calls = 0;
    const std::vector<uint8_t> untouched = run(false, &calls);
    const std::vector<uint8_t> edited = run(true, &calls);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(untouched.size(), 45 * kRecord);
    EXPECT_EQ(edited, untouched);
}

TEST(DGPSRunTest, ProgressAbortStopsTheRunAndTerminates)
{
    SimPair data(SimData{1.0, 60, {}});
    Engine e("Whole Number of Runs : 2\nSave Updated State : 1 2\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
    ProgressLog log;
    log.engine = e.engine.get();
    log.abortAt = 30;
    e->SetNotifyWindow(&ProgressLog::Callback, &log);
    // An abort keeps the run's result.
    EXPECT_EQ(e->Process() & 0xFF, 1);
    ASSERT_FALSE(log.percents.empty());
    // The epoch that got the non-zero reply was the last one.
    EXPECT_GE(log.percents.back(), 30);
    EXPECT_LT(log.percents.back(), 50);
    EXPECT_EQ(std::count_if(log.percents.begin(), log.percents.end(), [](int p) { return p >= 30; }), 1);
    // Terminate ran: progress and files back to the constructed state.
    EXPECT_EQ(e->GetProgress(), 0);
    for (const char* name : {"pFILEBw.sol", "pFILEstateBw.LOG", "compare.bin", "pFILEsmoothedState.LOG"})
        EXPECT_FALSE(testsupport::Exists(e.Work(name))) << name;
}

TEST(DGPSRunTest, ProgressCountsThePasses)
{
    // Three passes: the input at 50 % in the second pass gives 50 %.
    SimPair data(SimData{1.0, 101, {}});
    Engine e("Whole Number of Runs : 3\nSave Updated State : 1 2 3\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    ProgressLog log;
    log.engine = e.engine.get();
    e->SetNotifyWindow(&ProgressLog::Callback, &log);
    ASSERT_EQ(e->Process() & 0xFF, 1);
    EXPECT_NE(std::find(log.percents.begin(), log.percents.end(), 50), log.percents.end());
    for (std::size_t i = 0; i < log.percents.size(); ++i) {
        // The second (forward) pass reports 33..66 %.
        if (!log.backward[i]) {
            EXPECT_GE(log.percents[i], 33);
            EXPECT_LE(log.percents[i], 66);
        }
        if (i > 0) {
            EXPECT_NE(log.percents[i], log.percents[i - 1]);
        }
    }
}

} // namespace

namespace {

TEST(DGPSRunTest, ResetsBetweenPassesAndOfTheFilter)
{
    // "Reset RTK" after the first pass: a whole filter reset between the
    // passes, traced with the time of the last epoch of the pass.
    SimPair data(SimData{1.0, 10, {}});
    Engine e("Whole Number of Runs : 2\nSave Updated State : 1 2\nReset RTK : 1\nAllow Debug Output : Y\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    e->settings.passes.resetRtk = e->nepIni.resetRtk;
    e->SetBaseCoord(data.basePos[0], data.basePos[1], data.basePos[2]);
    ASSERT_EQ(e->Process() & 0xFF, 1);
    e->CloseRunFiles();
    int resets = 0;
    for (const std::string& line : testsupport::ReadLines(e.Work("PC_LOG.LOG")))
        if (line.rfind(std::to_string(static_cast<long>(kSimStart.GetSecOfWeek())) + ": Whole Kalman Filter reset", 0) == 0)
            ++resets;
    EXPECT_EQ(resets, 1);

    // The filter reset forgets the time-out's start, the stored residuals
    // and the rover's place.
    DGPSProcessor& p = *e.engine;
    WorkspaceBinding bind(p.Workspace());
    p.autoReset.Written(1234000);
    p.previousResidualsStored = true;
    p.Solver().roverState.position.valid = 1;
    p.Solver().roverState.knownBaselinePending = 1;
    p.ResetFilter();
    EXPECT_EQ(p.autoReset.FirstSecond(), -1);
    EXPECT_FALSE(p.previousResidualsStored);
    EXPECT_EQ(p.Solver().roverState.position.valid, 0);
    EXPECT_EQ(p.Solver().roverState.knownBaselinePending, 0);
    EXPECT_EQ(p.Solver().solution.resetType, 9);
}

} // namespace

namespace {

TEST(DGPSRunTest, BothReceiversRecordTheL2PhaseTheRunUses)
{
    struct Case {
        const char* name;
        unsigned signals;
        bool bothL2;
    };
    // "Use P2 slot" Y prefers the P family; receivers that record only civil
    // L2 phase run on that.
    const Case cases[] = {{"L1 and L2 P", sim::kDualFrequency, true},
                          {"L1 and L2 civil", sim::kL1CA | sim::kL2C, true},
                          {"L1 only", sim::kL1CA, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPair data(SimData{1.0, 3, {}, c.signals});
        Engine e("Whole Number of Runs : 1\nSave Updated State : 1\nAllow Debug Output : Y\nUse P2 slot : Y\n");
        testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
        ASSERT_EQ(e->Process() & 0xFF, 1);
        e->CloseRunFiles();
        EXPECT_EQ(e->settings.bothL2, c.bothL2);
    }
}

} // namespace

namespace {

TEST(DGPSRunTest, PassCountIsLimitedTo128)
{
    // The per-pass lists hold 128 passes; a run asking for more runs 128
    // (each pass leaves its delta dump with debug output) and says so.
    SimData d;
    d.epochs = 2;
    SimPair data(d);
    Engine e("Whole Number of Runs : 130\nAllow Debug Output : Y\n");
    testsupport::PrepareEngineForPasses(*e.engine, data.base, data.rover);
    ASSERT_EQ(e->Process() & 0xFF, 1);
    e->CloseRunFiles();
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(e->RunFolder()))
        if (entry.path().filename().string().rfind("delta", 0) == 0) ++dumps;
    EXPECT_EQ(dumps, 128);
    EXPECT_NE(testsupport::ReadWhole(e.Work("PC_LOG.LOG")).find("Whole Number of Runs 130 limited to 128"),
              std::string::npos);
}

} // namespace

}  // namespace rtk_dgps_run_tests
