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

// Two values per slot in each of two tables, with a flag per slot; a
// snapshot of the pass loop carries them back with the filter state.
struct SlotValueTablePpp {
    static constexpr int kSlots = 96;

    // Every flagged slot unflagged, its values 0.
    void Clear();

    double values[2][kSlots][2] = {};
    std::uint8_t flag[kSlots] = {};
    double interval = 60.0;
    double weight = 0.5;
    std::uint8_t on = 1;
};
