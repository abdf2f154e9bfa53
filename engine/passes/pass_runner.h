#pragma once

// The run frame of a pass engine: the passes in the order the per-pass lists
// give (even passes backward in time, odd ones forward), each started, run
// over its epochs and finished; a stop between two epochs; and the run's
// end: the final solutions of a finished run, the return to the constructed
// state of a stopped one, and the failure of a run whose files failed.  An
// engine plugs in only what it does at each of these steps.

#include <cstddef>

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

class PassEngine {
public:
    virtual ~PassEngine() = default;
    // The pass's direction, input and files; may narrow the plan.
    virtual void StartPass(PassPlan& plan) = 0;
    // The epochs of the pass, until the input ends or the run stops.
    virtual void ProcessPass(const PassPlan& plan) = 0;
    // After a pass that ran to its end: its files, then the filter for the
    // next pass.
    virtual void FinishPass(const PassPlan& plan) = 0;
    // The final solutions of a run that was not stopped.
    virtual void DeliverFinalSolutions() = 0;
    // A stopped run goes back to the constructed state.
    virtual int Terminate() = 0;
    virtual void ClosePlotFile() = 0;
};

class PassRunner {
public:
    PassRunner(PassEngine& engine, const PassProgress& progress, PassHistory& history)
        : engine_(engine), progress_(progress), history_(history)
    {
    }
    // Every pass of the lists; a stop ends the run after the epoch in hand.
    void RunPasses(const PassLists& lists);
    // The end of the run: 1, or 0 (the first failed file recorded as the
    // cause, all of them said under the engine's name) when a file of the
    // run failed since failuresBefore.
    int FinishRun(RunFiles& files, std::size_t failuresBefore, RunCauseRecord& outcome, const char* engineName);

private:
    PassEngine& engine_;
    const PassProgress& progress_;
    PassHistory& history_;
};
