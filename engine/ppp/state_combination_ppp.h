#pragma once

// Combination of two PPP filter states of one epoch: the running pass's (A)
// and the one the pass in the other direction kept (B).  The states carry no
// ambiguity references, so before they can be fused B is brought to A's
// receiver-clock millisecond and to A's common carrier offset (and, with
// GLONASS biases estimated, to A's GLONASS offset per list); then both are
// expanded to the union of their states, tested and fused by the guard.

#include <cstdint>

#include "filter/state_fusion.h"
#include "ppp/kf_state_ppp.h"

struct PppCombinationOptions : StateFusionOptions {
    PppCombinationOptions();
    bool estimateGlonassBiases = false;
};

// The ambiguity lists (N1, N2, IF; each in slot order) of the union of two
// states, and its velocity flags.
struct PppUnionLayout {
    std::uint8_t slots[3][kMaxListedSatellites] = {};
    int count[3] = {};
    SvSet sets[3] = {};
    std::int32_t posVelocity = 0;
    std::int32_t clockVelocity = 0;
};

// Expands PA, PB, xA, xB in place to T's layout, whose lists the caller has
// built, and sets T's velocity flags.  Returns the number of states of that
// layout, or −1 when the copies cannot take it.
int AlignStatesPpp(const KfStatePpp& A, const KfStatePpp& B, PppUnionLayout& T, ArenaSymMatrix& PA,
                   ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, const StateFusionOptions& options);

// Combines A and B into T; A and B are changed on the way (velocity sign,
// and B's clock and ambiguity offsets).  flags on entry: non-zero reverses
// B's velocities, zero A's; it is cleared, then carries the status.
// count receives the number of N1 and N2 states of the union.  Returns 0
// when T was written; −1 with status 4 when the states break their own
// layout or cannot be brought to a common one; else the guard's non-zero
// result.  T is written only on success and may be A or B.
int InitializeStatePpp(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count, int* flags,
                       double* positionDifference, const PppCombinationOptions& options);
