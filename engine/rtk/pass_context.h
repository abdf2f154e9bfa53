#pragma once

// What one pass of the epoch loop keeps from epoch to epoch: its switches,
// the times of the step check and the gap filling, the epoch's status and
// the snapshot of the last valid epoch that a reprocessed epoch goes back to.

#include <cstdint>

#include "filter/arena_matrix.h"
#include "filter/filter_workspace.h"
#include "nep/gps_time.h"
#include "passes/epoch_timeline.h"
#include "passes/pass_list.h"
#include "passes/pass_runner.h"
#include "rtk/dgps_processor.h"

struct DGPSProcessor::PassContext {
    PassContext(FilterWorkspace& ws, const RtkRunSettings& settings, EpochOverrides& changes, const PassPlan& p)
        : run(settings), overrides(changes), plan(p), initFromStructure(p.initFromStructure),
          formStructure(p.formStructure), pass(p.pass), age(kMaxFilterStates, 0, &ws.arena),
          reject(kMaxFilterStates, 0, &ws.arena), idle(kMaxFilterStates, 0, &ws.arena)
    {
    }

    const RtkRunSettings& run;
    EpochOverrides& overrides;
    const PassPlan plan;
    bool initFromStructure = false;
    bool formStructure = false;
    int pass = 0;
    PassDirection direction = PassDirection::Backward;

    EpochSolution status;
    std::int32_t epochMs = 0;
    EpochTimeline timeline;
    bool filling = false;  // the epoch is a virtual one inside a gap

    // Attempts of the epoch.
    int attempt = 0;
    bool postfitOk = true;
    double ratio = 0.0;
    double savedSigmas[5] = {0, 0, 0, 0, 0};

    // Known-baseline check after a stored position was loaded.
    bool kbiPending = false;
    double kbiPosition[3] = {0, 0, 0};
    double kbiSigma[3] = {0, 0, 0};

    bool lastValid = false;

    // Snapshot of the last valid epoch (the filter state itself is kept in
    // the workspace's kfEpochSnapshot).
    bool snapshot = false;
    ArenaVector age;
    ArenaVector reject;
    ArenaVector idle;
    double codeDriftAge = 0.0;
    double pcoAge = 0.0;
    double smoother[2] = {0, 0};
    double smootherGain[2] = {0, 0};
    std::uint8_t flags[2][2][2][96] = {};
    std::int32_t lastUpdateMs = -1;
    std::int32_t epochCount = 0;
    std::int32_t lastFixMs = -1;
    std::int32_t lastFixEpoch = 0;
    std::int32_t solverMs = -1;
    std::int32_t validEpochCount = 0;
    EpochBlock epoch;
};

// The snapshot of a valid epoch, and the way back to it (the measurement
// blocks forget the epoch, the bias filters come from the save copies).
void SaveEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c);
void RestoreEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c);
