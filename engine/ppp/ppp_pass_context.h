#pragma once

// What one pass of the PPP epoch loop keeps from epoch to epoch: its plan,
// the times of the step check and the gap filling, the epoch's record and
// the snapshot of the last valid epoch that a reprocessed epoch goes back
// to (the filter state itself is kept in the fifth work filter).

#include <cstdint>
#include <memory>

#include "filter/arena_matrix.h"
#include "filter/bias_filters.h"
#include "models/epoch_block.h"
#include "nep/gps_time.h"
#include "passes/epoch_source.h"
#include "passes/epoch_timeline.h"
#include "passes/pass_list.h"
#include "ppp/ppp_processor.h"

// The bias filters saved around whole resets and with each snapshot.
struct PPPProcessor::BiasCopies {
    explicit BiasCopies(const RtkSolverPpp& s)
        : sbas(s.sbasBias), code1(s.glnCode1Bias), code2(s.glnCode2Bias), codeIf(s.glnIfBias)
    {
    }
    WaasBiasFilter sbas;
    GlnBiasFilter code1, code2, codeIf;
};

struct PPPProcessor::PassContext final : PassEpochState {
    static constexpr std::uint16_t kAmbiguityValues = 98;

    PassContext(PppWorkspace& ws, const PassPlan& p)
        : PassEpochState(p), epochs(kAmbiguityValues, 0, &ws.filter.arena), rejects(kAmbiguityValues, 0, &ws.filter.arena),
          ages(kAmbiguityValues, 0, &ws.filter.arena)
    {
    }

    EpochBlock epoch;
    EpochSolutionPpp status;
    GpsTime time;

    // Noise values an exceptional or reprocessed epoch raised; put back by
    // the next epoch that collects its solution.
    bool noiseSaved = false;
    KeptSigmas savedNoise;

    // Snapshot of the last valid epoch.
    ArenaVector epochs;
    ArenaVector rejects;
    ArenaVector ages;
    std::uint8_t n1ResetCount[96] = {};
    std::uint8_t n2ResetCount[96] = {};
    std::int32_t keptMs = -1;
    std::int32_t consecutiveEpochs = 0;
    SatBookkeepingPpp bookkeeping;
    SlotValueTablePpp slotValues;
};

// The engine's steps of the pass runner.
class PPPProcessor::PassSteps final : public OptionSteps {
public:
    explicit PassSteps(PPPProcessor& p) : OptionSteps(p), p_(p) {}

    void TurnInput(PassDirection d) override;
    void StartPass(PassPlan&) override {}
    std::unique_ptr<PassEpochState> OpenEpochs(const PassPlan& plan) override;
    void ReadEpoch(PassEpochState& c) override;
    void EmptyEpoch(PassEpochState& c, std::int32_t epochMs) override;
    void FillMissingReceivers(PassEpochState& c) override;
    void ResetFilterAt(std::int32_t epochMs) override;
    void SteadyStep(PassEpochState& c, double seconds, bool firstSteady) override;
    EpochTurn TurnOfEpoch(PassEpochState&) override { return EpochTurn::Solve; }
    void PrepareSolve(PassEpochState& c) override;
    void StartAttempt(PassEpochState& c) override;
    AttemptTurn Attempt(PassEpochState& c) override;
    void FinishSolve(PassEpochState& c) override { p_.FinishEpoch(Of(c)); }
    void OpenOwnPassFiles(const PassPlan& plan, bool compareOpen) override;
    void EndOwnPassFiles(const PassPlan& plan) override;
    void FinishPass(const PassPlan& plan) override;
    void DeliverFinalSolutions() override;

private:
    // The runner hands back the record this engine made.
    static PassContext& Of(PassEpochState& c) { return static_cast<PassContext&>(c); }

    PPPProcessor& p_;
};
