// The pass frame on a small engine of its own: the passes run in the order
// and direction the lists give, the epoch loop fills gaps, resets when the
// time-out is due and bounds an epoch's attempts, a stop in the middle of a
// pass ends the run there and returns the engine to its constructed state,
// the final solutions come from a compare file that must be read as it was
// written, and a file that failed fails the run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "passes/compare_replay.h"
#include "passes/pass_files.h"
#include "passes/pass_runner.h"
#include "support/test_support.h"

namespace passes_pass_runner_tests {

using testsupport::Exists;
using testsupport::ScratchDir;

namespace {

constexpr int kWeek = 2100;
constexpr std::int32_t kSolved = 6;
constexpr std::int32_t kNoSolution = 3;
constexpr std::size_t kRecordSize = 20;  // seconds of week, status, x
constexpr std::size_t kDebugSize = 4;    // what a run with debug output writes ahead

struct Record {
    GpsTime time;
    std::int32_t status = kSolved;
    double position[3] = {0, 0, 0};
    double covariance[6] = {};
};

Record Decode(const std::uint8_t* b)
{
    Record r;
    double sow = 0.0;
    std::memcpy(&sow, b, 8);
    std::memcpy(&r.status, b + 8, 4);
    std::memcpy(&r.position[0], b + 12, 8);
    r.time = GpsTime(kWeek, sow);
    return r;
}
const double* PositionOf(const Record& r) { return r.position; }
Record MarkAt(const Record&, const DeliveredPosition& at)
{
    Record m;
    m.time = at.time;
    return m;
}
constexpr CompareRecordFormat<Record> kFormat{kRecordSize, kDebugSize, kNoSolution, Decode, PositionOf, MarkAt,
                                              nullptr};

// Epochs at whole seconds of the week, walked either way.
class FakeInput final : public PassInput {
public:
    void Start(PassDirection direction)
    {
        index_ = direction == PassDirection::Backward ? static_cast<int>(seconds.size()) - 1 : 0;
        Settle();
    }
    bool EpochAvailable() const override { return available_; }
    GpsTime& Time() override { return time_; }
    void Advance(PassDirection direction) override
    {
        index_ += direction == PassDirection::Backward ? -1 : 1;
        Settle();
    }
    int Percent() override { return 0; }

    std::vector<double> seconds{1000, 1001, 1002, 1003};

private:
    void Settle()
    {
        available_ = index_ >= 0 && index_ < static_cast<int>(seconds.size());
        if (available_) time_ = GpsTime(kWeek, seconds[static_cast<std::size_t>(index_)]);
    }
    int index_ = 0;
    bool available_ = false;
    GpsTime time_;
};

// What the loop did with one epoch.
struct Solved {
    double second = 0.0;
    bool filling = false;
    int attempts = 0;
    bool operator==(const Solved&) const = default;
};

// An engine over a few epochs a pass.  Its smoothing passes write compare.bin
// with or without the debug bytes; it replays compare.bin with its current
// debug switch.  Without debug output its scratch files go with a stop and
// with the engine; the rest reach the work folder then.
class FakeEngine final : public PassEngine {
public:
    explicit FakeEngine(const std::string& folder) : files(folder) {}
    ~FakeEngine() override
    {
        CloseAll();
        EndRunFiles(files, debugReplay, {});
    }

    void TurnInput(PassDirection d) override { input.Start(d); }
    void StartPass(PassPlan& plan) override
    {
        const bool backward = DirectionOfPass(plan.pass) == PassDirection::Backward;
        log.push_back("start " + std::to_string(plan.pass) + (backward ? " backward" : " forward"));
    }
    std::unique_ptr<PassEpochState> OpenEpochs(const PassPlan& plan) override
    {
        epochsInPass = 0;
        return std::make_unique<PassEpochState>(plan);
    }
    PassInput& Input() override { return input; }
    void ReadEpoch(PassEpochState&) override {}
    void EmptyEpoch(PassEpochState&, std::int32_t) override {}
    void FillMissingReceivers(PassEpochState&) override {}
    AutoResetRule ResetRule() const override { return {resetMode, resetInterval, &clock}; }
    void ResetFilterAt(std::int32_t epochMs) override
    {
        resets.push_back(epochMs / 1000.0);
        clock.Restart();
    }
    void SteadyStep(PassEpochState&, double, bool) override {}
    RunFiles& Files() override { return files; }
    PassFileSet PassFiles() override
    {
        return {{&backwardSol, &backwardState, &backwardList}, {&forwardSol, &forwardState, &forwardList}};
    }
    CompareFileSet CompareFiles() override { return {&compare, &compareDump, &index, false}; }
    bool DebugOutput() const override { return debugWrite; }
    void OpenOwnPassFiles(const PassPlan&, bool) override {}
    EpochTurn TurnOfEpoch(PassEpochState&) override { return EpochTurn::Solve; }
    void PrepareSolve(PassEpochState&) override { attemptsStarted = 0; }
    void StartAttempt(PassEpochState&) override { ++attemptsStarted; }
    AttemptTurn Attempt(PassEpochState& c) override
    {
        const auto wanted = retries.find(c.epochMs / 1000);
        if (wanted == retries.end() || c.attempt >= wanted->second) return AttemptTurn::Done;
        ++c.attempt;
        return AttemptTurn::Again;
    }
    void FinishSolve(PassEpochState& c) override
    {
        const double sow = c.timeline.current.GetSecOfWeek();
        solved.push_back({sow, c.filling, attemptsStarted});
        clock.Written(c.epochMs);
        ++epochsRun;
        if (c.plan.smooth) WriteCompare(sow);
        if (c.plan.pass == stopPass && epochsInPass == stopEpoch) progress.Abort();
        ++epochsInPass;
    }
    void EndOwnPassFiles(const PassPlan&) override {}
    void FinishPass(const PassPlan& plan) override { log.push_back("finish " + std::to_string(plan.pass)); }
    void DeliverFinalSolutions() override
    {
        log.push_back("deliver");
        files.Close(compare);
        const auto addMark = [](const GpsTime&) {};
        const CompareReplay<Record>::Source s{kFormat, debugReplay, files, compare, index, marks, addMark};
        if (!replay.Start(s, false, CompareReplay<Record>::kNoMarkLimit)) return;
        for (int guard = 0; replay.HasMore() && guard < 100; ++guard, replay.Next(s, false))
            delivered.push_back(replay.Current().time.GetSecOfWeek());
    }
    int Terminate() override
    {
        log.push_back("terminate");
        CloseAll();
        EndRunFiles(files, debugReplay, {});
        return 1;
    }
    void ClosePlotFile() override { log.push_back("close plot"); }

    void WriteCompare(double sow)
    {
        EpochFileIndex e;
        e.second = compare.f != nullptr ? EndOffset(compare.f) : -1;
        e.time = GpsTime(kWeek, sow);
        index.entries.push_back(e);
        std::uint8_t b[kDebugSize + kRecordSize] = {};
        std::memset(b, 0xEE, kDebugSize);
        std::uint8_t* r = debugWrite ? b + kDebugSize : b;
        std::memcpy(r, &sow, 8);
        std::memcpy(r + 8, &kSolved, 4);
        files.Write(compare, b, kRecordSize + (debugWrite ? kDebugSize : 0));
    }
    void CloseAll()
    {
        for (RunFile* f : {&backwardSol, &forwardSol, &backwardState, &forwardState, &compare, &compareDump})
            files.Close(*f);
    }

    RunFiles files;
    RunFile backwardSol, forwardSol, backwardState, forwardState, compare, compareDump;
    EpochIndexList index, backwardList, forwardList;
    std::vector<GpsTime> marks;
    CompareReplay<Record> replay;
    PassProgress progress;
    PassHistory history;
    FakeInput input;
    int stopPass = -1, stopEpoch = -1;
    bool debugWrite = false, debugReplay = false;
    int epochsRun = 0, epochsInPass = 0;
    std::vector<Solved> solved;
    // The automatic reset, and the attempts the engine asks for by second.
    int resetMode = 0, resetInterval = 0;
    AutoResetClock clock;
    std::vector<double> resets;
    std::map<int, int> retries;
    int attemptsStarted = 0;
    std::vector<std::string> log;
    std::vector<double> delivered;
};

PassLists Lists(int passes)
{
    PassLists l;
    l.passCount = passes;
    for (int n = 0; n < passes; ++n) l.saveUpdated.set(static_cast<std::size_t>(n));
    l.smooth.set(static_cast<std::size_t>(passes - 1));
    return l;
}

int RunOn(FakeEngine& e, const PassLists& lists, RunCauseRecord& outcome)
{
    const auto recording = outcome.Start();
    PassRunner runner(e, e.progress, e.history);
    runner.RunPasses(lists, outcome);
    testsupport::DiagCapture quiet;
    return runner.FinishRun(e.files, 0, outcome, "Fake");
}

TEST(PassRunner, PassesAlternateFromBackwardAndDeliverAtTheEnd)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    FakeEngine e(dir.Path());
    EXPECT_EQ(RunOn(e, Lists(3), outcome), 1);
    EXPECT_EQ(e.log, (std::vector<std::string>{"start 0 backward", "finish 0", "start 1 forward", "finish 1",
                                               "start 2 backward", "finish 2", "deliver", "close plot"}));
    EXPECT_EQ(e.epochsRun, 12);
    // The last pass ran backward; its solutions come forward in time.
    EXPECT_EQ(e.delivered, (std::vector<double>{1000, 1001, 1002, 1003}));
    EXPECT_TRUE(e.history.savedUpdated);
    EXPECT_EQ(outcome.Read(nullptr), RunCause::kNone);
}

TEST(PassRunner, PlansFollowTheListsAndThePassBefore)
{
    PassLists l;
    l.passCount = 3;
    l.saveProjected.set(0);
    l.smooth.set(1);
    l.formStructure.set(2);
    l.resetFilter.set(2);
    PassHistory previous;
    const PassPlan first = PlanOfPass(l, 0, previous);
    EXPECT_TRUE(first.saveProjected);
    EXPECT_FALSE(first.keepState);
    previous.savedProjected = true;
    const PassPlan second = PlanOfPass(l, 1, previous);
    // Smoothing after a pass that saved its projected states uses updated ones.
    EXPECT_TRUE(second.smooth && second.keepState && second.updatedForSmoothing);
    const PassPlan third = PlanOfPass(l, 2, PassHistory{});
    EXPECT_TRUE(third.formStructure && third.keepState && third.resetFilter);
    EXPECT_FALSE(third.updatedForSmoothing);
    // Passes beyond the lists' range are named by none.
    const PassPlan far = PlanOfPass(l, 200, previous);
    EXPECT_FALSE(far.saveProjected || far.smooth || far.keepState);
}

TEST(PassRunner, AStopInAPassEndsTheRunThereAndTheScratchFilesGo)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    {
        FakeEngine e(dir.Path());
        e.stopPass = 1;
        e.stopEpoch = 1;
        EXPECT_EQ(RunOn(e, Lists(3), outcome), 1);
        EXPECT_EQ(e.log, (std::vector<std::string>{"start 0 backward", "finish 0", "start 1 forward", "close plot",
                                                   "terminate", "close plot"}));
        // The epoch in hand is finished, no other.
        EXPECT_EQ(e.epochsRun, 6);
        EXPECT_TRUE(e.delivered.empty());
        EXPECT_FALSE(Exists(dir.File("pFILEBw.sol")));
    }
    EXPECT_EQ(outcome.Read(nullptr), RunCause::kAborted);
}

TEST(PassRunner, ACompareFileOfTheOtherDebugSizeIsRefused)
{
    for (const bool debugWrite : {false, true}) {
        ScratchDir dir;
        RunCauseRecord outcome;
        {
            FakeEngine e(dir.Path());
            e.debugWrite = debugWrite;
            e.debugReplay = !debugWrite;
            EXPECT_EQ(RunOn(e, Lists(2), outcome), 0) << debugWrite;
            EXPECT_TRUE(e.delivered.empty()) << debugWrite;
            const char* file = nullptr;
            EXPECT_EQ(outcome.Read(&file), RunCause::kPassFile) << debugWrite;
            EXPECT_STREQ(file, "compare.bin");
        }
        // A run without debug output leaves no scratch file, failed or not.
        if (!debugWrite) {
            EXPECT_TRUE(Exists(dir.File("compare.bin")));
        } else {
            EXPECT_FALSE(Exists(dir.File("compare.bin")));
            EXPECT_FALSE(Exists(dir.File("pFILEBw.sol")));
        }
    }
}

TEST(PassRunner, AfterASuccessfulRunTheScratchFilesGoWithTheEngine)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    {
        FakeEngine e(dir.Path());
        // The forward pass keeps the backward pass's updated states but
        // saves its own projected ones.
        PassLists lists = Lists(2);
        lists.saveProjected.set(1);
        EXPECT_EQ(RunOn(e, lists, outcome), 1);
        EXPECT_EQ(e.delivered.size(), 4u);
        // The host may read them in the run's own folder while the engine lives.
        EXPECT_TRUE(Exists(e.files.PathOf("compare.bin")));
        EXPECT_TRUE(Exists(e.files.PathOf("pFILEFw.sol")));
        EXPECT_FALSE(Exists(dir.File("compare.bin")));
    }
    EXPECT_FALSE(Exists(dir.File("compare.bin")));
    EXPECT_FALSE(Exists(dir.File("pFILEBw.sol")));
    EXPECT_TRUE(Exists(dir.File("pFILEFw.sol")));
}

TEST(PassRunner, ASmoothingPassWritesItsCompareFileEvenWhenItsDumpCannotBeMade)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    FakeEngine e(dir.Path());
    e.debugWrite = e.debugReplay = true;
    // A folder where the first pass's dump would go, in the run's own folder.
    std::filesystem::create_directory(e.files.MakeRunFolder() + "/compare0.dat");
    EXPECT_EQ(RunOn(e, Lists(1), outcome), 0);
    // The dump's failure fails the run, but the solutions still come
    // smoothed from compare.bin.
    const char* file = nullptr;
    EXPECT_EQ(outcome.Read(&file), RunCause::kPassFile);
    EXPECT_STREQ(file, "compare0.dat");
    EXPECT_EQ(e.delivered, (std::vector<double>{1000, 1001, 1002, 1003}));
}

TEST(PassRunner, ABackwardPassWithoutEpochsIsRecorded)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    FakeEngine e(dir.Path());
    e.input.seconds.clear();
    EXPECT_EQ(RunOn(e, Lists(2), outcome), 1);
    EXPECT_EQ(e.epochsRun, 0);
    EXPECT_EQ(outcome.Read(nullptr), RunCause::kNoEpochs);
}

TEST(PassRunner, AGapIsFilledAtTheSteadyStepAndTheResetFallsWhereTheTimeOutRunsOut)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    FakeEngine e(dir.Path());
    // One backward pass; the step back from 1003 s to 1000 s is three
    // steady steps, so 1002 s and 1001 s are filled without observations.
    e.input.seconds = {1000, 1003, 1004, 1005, 1006};
    e.resetMode = 1;
    e.resetInterval = 2;
    EXPECT_EQ(RunOn(e, Lists(1), outcome), 1);
    const std::vector<Solved> expected = {{1006, false, 1}, {1005, false, 1}, {1004, false, 1}, {1003, false, 1},
                                          {1002, true, 1},  {1001, true, 1},  {1000, false, 1}};
    EXPECT_EQ(e.solved, expected);
    EXPECT_EQ(e.history.gapEpochs, 2);
    // The clock starts at the first epoch written after a reset (the run's
    // first epoch is due at once) and runs backward as the pass does.  The
    // reset is judged on the epoch read from the input before its step shows
    // a gap: 1000 s is due after 1004 s and the reset comes with the gap's
    // first epoch, which starts the clock at 1002 s, so 1000 s is due again.
    EXPECT_EQ(e.resets, (std::vector<double>{1006, 1004, 1000, 1000}));
}

TEST(PassRunner, AnEpochIsTriedAgainAsTheEngineAsksUpToTheGuard)
{
    ScratchDir dir;
    RunCauseRecord outcome;
    FakeEngine e(dir.Path());
    // An engine that would never stop asking still gets its epoch finished.
    e.retries = {{1001, 3}, {1002, 1000}};
    EXPECT_EQ(RunOn(e, Lists(1), outcome), 1);
    const std::vector<Solved> expected = {
        {1003, false, 1}, {1002, false, PassRunner::kAttemptGuard}, {1001, false, 4}, {1000, false, 1}};
    EXPECT_EQ(e.solved, expected);
    EXPECT_TRUE(e.resets.empty());
}

} // namespace

}  // namespace passes_pass_runner_tests
