#pragma once

// What one pass of the epoch loop keeps from epoch to epoch: its switches,
// the times of the step check and the gap filling, the epoch's status and
// the snapshot of the last valid epoch that a reprocessed epoch goes back to.

#include <cstdint>
#include <memory>

#include "filter/arena_matrix.h"
#include "filter/filter_workspace.h"
#include "nep/gps_time.h"
#include "passes/epoch_source.h"
#include "passes/epoch_timeline.h"
#include "passes/pass_list.h"
#include "passes/pass_runner.h"
#include "rtk/dgps_processor.h"

struct DGPSProcessor::PassContext final : PassEpochState {
    PassContext(FilterWorkspace& ws, const RtkRunSettings& settings, RtkEpochOverrides& changes, const PassPlan& p)
        : PassEpochState(p), run(settings), overrides(changes), initFromStructure(p.initFromStructure),
          formStructure(p.formStructure), pass(p.pass), age(kMaxFilterStates, 0, &ws.arena),
          reject(kMaxFilterStates, 0, &ws.arena), idle(kMaxFilterStates, 0, &ws.arena)
    {
    }

    const RtkRunSettings& run;
    RtkEpochOverrides& overrides;
    bool initFromStructure = false;
    bool formStructure = false;
    int pass = 0;

    EpochSolution status;

    // Attempts of the epoch.
    double ratio = 0.0;
    KeptSigmas savedSigmas;

    // Known-baseline check after a stored position was loaded.
    bool kbiPending = false;
    double kbiPosition[3] = {0, 0, 0};
    double kbiSigma[3] = {0, 0, 0};

    bool lastValid = false;

    // Snapshot of the last valid epoch (the filter state itself is kept in
    // the workspace's kfEpochSnapshot).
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

// The engine's steps of the pass runner, over the run's settings and the
// overrides of its epochs.
class DGPSProcessor::PassSteps final : public OptionSteps {
public:
    PassSteps(DGPSProcessor& p, const RtkRunSettings& run, RtkEpochOverrides& overrides);

    void StartPass(PassPlan& plan) override;
    std::unique_ptr<PassEpochState> OpenEpochs(const PassPlan& plan) override;
    void ReadEpoch(PassEpochState& c) override;
    void EmptyEpoch(PassEpochState& c, std::int32_t epochMs) override;
    void FillMissingReceivers(PassEpochState& c) override;
    void ResetFilterAt(std::int32_t epochMs) override;
    void SteadyStep(PassEpochState& c, double seconds, bool firstSteady) override;
    EpochTurn TurnOfEpoch(PassEpochState& c) override;
    void PrepareSolve(PassEpochState& c) override;
    void StartAttempt(PassEpochState& c) override;
    AttemptTurn Attempt(PassEpochState& c) override;
    void FinishSolve(PassEpochState& c) override;
    void OpenOwnPassFiles(const PassPlan& plan, bool compareOpen) override { p_.OpenOwnPassFiles(plan, compareOpen); }
    void EndOwnPassFiles(const PassPlan& plan) override;
    void FinishPass(const PassPlan& plan) override;
    void DeliverFinalSolutions() override;

private:
    // The runner hands back the record this engine made.
    static PassContext& Of(PassEpochState& c) { return static_cast<PassContext&>(c); }

    DGPSProcessor& p_;
    const RtkRunSettings& run_;
    RtkEpochOverrides& overrides_;
};

// The snapshot of a valid epoch, and the way back to it (the measurement
// blocks forget the epoch, the bias filters come from the save copies).
void SaveEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c);
void RestoreEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c);
