#pragma once

// What one pass of the PPP epoch loop keeps from epoch to epoch: its plan,
// the times of the step check and the gap filling, the epoch's record and
// the snapshot of the last valid epoch that a reprocessed epoch goes back
// to (the filter state itself is kept in the fifth work filter).

#include <cstdint>

#include "filter/arena_matrix.h"
#include "filter/bias_filters.h"
#include "models/epoch_block.h"
#include "nep/gps_time.h"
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

struct PPPProcessor::PassContext {
    static constexpr std::uint16_t kAmbiguityValues = 98;

    PassContext(PppWorkspace& ws, const PassPlan& p)
        : plan(p), epochs(kAmbiguityValues, 0, &ws.filter.arena), rejects(kAmbiguityValues, 0, &ws.filter.arena),
          ages(kAmbiguityValues, 0, &ws.filter.arena)
    {
    }

    const PassPlan plan;
    PassDirection direction = PassDirection::Backward;

    EpochBlock epoch;
    EpochSolutionPpp status;
    std::int32_t epochMs = 0;
    GpsTime time;
    EpochTimeline timeline;
    bool filling = false;      // an observation-free epoch inside a gap
    bool stepChecked = true;   // false for the real epoch read again after a gap

    // Attempts of the epoch.
    int attempt = 0;
    bool postfitOk = true;
    // Noise values an exceptional or reprocessed epoch raised; put back by
    // the next epoch that collects its solution.
    bool noiseSaved = false;
    double savedNoise[5] = {0, 0, 0, 0, 0};

    // Snapshot of the last valid epoch.
    bool snapshot = false;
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
