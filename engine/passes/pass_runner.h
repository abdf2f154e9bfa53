#pragma once

// The run frame of a pass engine: the passes in the order the per-pass lists
// give (even passes backward in time, odd ones forward), each started, run
// over its epochs (each taken from the input or filling a gap, the automatic
// reset, the data step, the solve with its attempts) and finished; a stop
// between two epochs; and the run's end: the final solutions of a finished
// run, the return to the constructed state of a stopped one, and the failure
// of a run whose files failed.  An engine plugs in only what it does at each
// of these steps.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nep/gps_time.h"
#include "passes/auto_reset.h"
#include "passes/epoch_timeline.h"
#include "passes/pass_list.h"
#include "passes/pass_progress.h"
#include "passes/run_cause_record.h"
#include "passes/run_files.h"

// The per-pass lists of nep.ini the frame reads; bit n is pass n.
struct PassLists {
    int passCount = 0;
    PassBits saveProjected, saveUpdated, smooth, formStructure, initFromStructure, positionOnly, resetFilter;
};

// What the previous pass kept, which the next one pairs with.
struct PassHistory {
    bool savedProjected = false;
    bool savedUpdated = false;
    // The observation-free epochs that filled gaps in the last pass run.
    int gapEpochs = 0;
};

// What a pass does with its epochs.
struct PassPlan {
    int pass = 0;
    bool saveProjected = false;
    bool saveUpdated = false;
    // The engine clears it when it has no structure to start from.
    bool initFromStructure = false;
    bool formStructure = false;
    bool keepState = false;
    bool positionOnly = false;
    bool updatedForSmoothing = false;
    bool smooth = false;
    // A whole filter reset after the pass; else the filter turns round.
    bool resetFilter = false;
};

PassPlan PlanOfPass(const PassLists& lists, int pass, const PassHistory& previous);

// The input a pass walks, seen from the epoch loop.
class PassInput {
public:
    virtual ~PassInput() = default;
    virtual bool EpochAvailable() const = 0;
    // The time of the epoch in hand; the loop moves it into a gap and back.
    virtual GpsTime& Time() = 0;
    virtual void Advance(PassDirection direction) = 0;
    virtual int Percent() = 0;
};

// What a pass keeps from epoch to epoch that the loop itself reads and
// writes; an engine's own pass record extends it.
struct PassEpochState {
    explicit PassEpochState(const PassPlan& p) : plan(p) {}
    virtual ~PassEpochState() = default;

    const PassPlan plan;
    PassDirection direction = PassDirection::Backward;
    EpochTimeline timeline;
    std::int32_t epochMs = 0;
    bool filling = false;      // an observation-free epoch inside a gap
    bool stepChecked = true;   // false for the real epoch read again after a gap
    // The epoch's attempts: how many went back for another, and whether the
    // last post-fit check passed.
    int attempt = 0;
    bool postfitOk = true;
    // A valid epoch's snapshot is held, which a reprocessed epoch goes back to.
    bool snapshot = false;
};

// What the engine does with an epoch it was handed.
enum class EpochTurn {
    Solve,
    Skip,      // not processed, the input stays where it is
    PassOver,  // not processed, the input moves on
};

enum class AttemptTurn { Done, Again };

// The automatic whole reset: the pp.tst rule and the clock it runs on.
struct AutoResetRule {
    int mode = 0;
    int intervalSeconds = 0;
    const AutoResetClock* clock = nullptr;
};

class PassEngine {
public:
    virtual ~PassEngine() = default;
    // The input turned to a pass's direction, at that direction's first
    // epoch.
    virtual void TurnInput(PassDirection d) = 0;
    // What the engine does as a pass starts, after the runner turned the
    // input and opened the pass files; may narrow the plan.
    virtual void StartPass(PassPlan& plan) = 0;

    // The epoch loop's parts.  The pass's record, made as the pass's epochs
    // start and kept until they end.
    virtual std::unique_ptr<PassEpochState> OpenEpochs(const PassPlan& plan) = 0;
    virtual PassInput& Input() = 0;
    // The input's epoch into the engine's epoch record, or an empty one at
    // epochMs; then the receivers the input had nothing for made empty.
    virtual void ReadEpoch(PassEpochState& c) = 0;
    virtual void EmptyEpoch(PassEpochState& c, std::int32_t epochMs) = 0;
    virtual void FillMissingReceivers(PassEpochState& c) = 0;
    virtual AutoResetRule ResetRule() const = 0;
    virtual void ResetFilterAt(std::int32_t epochMs) = 0;
    // A steady data step of seconds; firstSteady after a change of step.
    virtual void SteadyStep(PassEpochState& c, double seconds, bool firstSteady) = 0;
    virtual EpochTurn TurnOfEpoch(PassEpochState& c) = 0;
    // Solving an epoch: the settings that follow the data, then attempts,
    // each started by handing the epoch as it came to the solver with the
    // settings the attempt runs on, then the solution's records.
    virtual void PrepareSolve(PassEpochState& c) = 0;
    virtual void StartAttempt(PassEpochState& c) = 0;
    virtual AttemptTurn Attempt(PassEpochState& c) = 0;
    virtual void FinishSolve(PassEpochState& c) = 0;
    // The files of the run, and the pass files among them.
    virtual RunFiles& Files() = 0;
    virtual PassFileSet PassFiles() = 0;
    virtual CompareFileSet CompareFiles() = 0;
    virtual bool DebugOutput() const = 0;
    // The engine's own files of a pass, after compare.bin of a smoothing
    // pass was opened or not.
    virtual void OpenOwnPassFiles(const PassPlan& plan, bool compareOpen) = 0;
    // After a pass that ran to its end: the engine's end of the pass's files
    // (compare.bin of a smoothing pass read back, its own files closed),
    // then the filter for the next pass; the runner closes the compare dump
    // between the two and flushes the pass files after.
    virtual void EndOwnPassFiles(const PassPlan& plan) = 0;
    virtual void FinishPass(const PassPlan& plan) = 0;
    // The final solutions of a run that was not stopped.
    virtual void DeliverFinalSolutions() = 0;
    // A stopped run goes back to the constructed state.
    virtual int Terminate() = 0;
    virtual void ClosePlotFile() = 0;
};

class PassRunner {
public:
    PassRunner(PassEngine& engine, PassProgress& progress, PassHistory& history)
        : engine_(engine), progress_(progress), history_(history)
    {
    }
    // Every pass of the lists; a stop ends the run after the epoch in hand.
    // A backward pass without epochs is recorded in outcome.
    void RunPasses(const PassLists& lists, RunCauseRecord& outcome);
    // More attempts than an engine's rules can ask for in one epoch.
    static constexpr int kAttemptGuard = 16;
    // The end of the run: 1, or 0 (the first failed file recorded as the
    // cause, all of them said under the engine's name) when a file of the
    // run failed since failuresBefore.
    int FinishRun(RunFiles& files, std::size_t failuresBefore, RunCauseRecord& outcome, const char* engineName);

private:
    // The epochs of one pass, until the input ends or the run stops.
    void ProcessPass(const PassPlan& plan, int passCount);
    void TakeEpoch(PassInput& input, PassEpochState& c);
    void CheckStep(PassInput& input, PassEpochState& c);
    void SolveEpoch(PassEpochState& c);

    PassEngine& engine_;
    PassProgress& progress_;
    PassHistory& history_;
};
