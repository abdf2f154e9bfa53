#pragma once

// What the PPP solver remembers of its satellites from one epoch to the
// next.  The engine keeps a second copy as the snapshot it restores when an
// epoch is processed again.

#include <cstdint>

#include "filter/sv_set.h"
#include "models/epoch_block.h"

struct SatBookkeepingPpp {
    static constexpr int kSlots = 96;
    // No previous sigma: large enough that no degradation can be seen.
    static constexpr double kNoSigma = 999.0;

    // Restarts the code and lock memory; the sigma is left to the reset that
    // calls this.
    void Clear();

    // Last epoch whose code updates used satellites, ms of the GPS week; the
    // data-gap test runs from it, and not at all while it is −1.
    std::int32_t codeTimeMs = -1;
    SvSet codeSet{};  // the satellites of those updates
    // Their C1 codes (m), one per row of that epoch in row order.
    double codeC1[EpochBlock::kMaxRows] = {};
    // The previous epoch's loss-of-lock and slip counts per band (0 L1,
    // 1 L2) and slot: a changed count means the carrier was interrupted.
    std::uint8_t lock[2][kSlots] = {};
    std::uint8_t slip[2][kSlots] = {};
    // 3-D position sigma of the previous epoch (m) for the degradation test.
    double previousSigma = kNoSigma;
};
