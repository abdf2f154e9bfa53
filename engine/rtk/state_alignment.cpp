// Expansion of the working copies of two states to one common layout: the
// N1, N2 and ionosphere blocks, then the optional blocks of the RTK state.

#include <algorithm>

#include "rtk/state_combination.h"

namespace {

bool SameSet(const SvSet& a, const SvSet& b) {
    return a.mask[0].word[0] == b.mask[0].word[0] && a.mask[0].word[1] == b.mask[0].word[1] &&
           a.mask[1].word[0] == b.mask[1].word[0] && a.mask[1].word[1] == b.mask[1].word[1];
}

}  // namespace

int AlignStates(const KfState& A, const KfState& B, KfState& C, ArenaSymMatrix& PA, ArenaSymMatrix& PB,
                ArenaVector& xA, ArenaVector& xB, const StateCombinationOptions& options) {
    StateAligner align(PA, PB, xA, xB);
    const int n1 = std::min<int>(C.n1Count, kMaxListedSatellites);
    const int n2 = std::min<int>(C.n2Count, kMaxListedSatellites);
    const int ni = std::min<int>(C.ionoCount, kMaxListedSatellites);
    align.SatelliteBlock(C.n1Slots, n1, C.n1Set, A.n1Set, B.n1Set, true);
    align.SatelliteBlock(C.n2Slots, n2, C.n2Set, A.n2Set, B.n2Set, true);
    if (SameSet(A.ionoSet, B.ionoSet))
        align.b += C.ionoSet.Count();
    else
        align.SatelliteBlock(C.ionoSlots, ni, C.ionoSet, A.ionoSet, B.ionoSet, false);

    align.OptionalBlock(A.codeDriftOn != 0, B.codeDriftOn != 0, 1);
    C.codeDriftOn = A.codeDriftOn == B.codeDriftOn ? A.codeDriftOn : 1;
    align.OptionalBlock(A.pcoOn != 0, B.pcoOn != 0, 1);
    C.pcoOn = A.pcoOn == B.pcoOn ? A.pcoOn : 1;
    align.OptionalBlock(A.tropoOn != 0, B.tropoOn != 0, 1);
    C.tropoOn = A.tropoOn == B.tropoOn ? A.tropoOn : 1;
    align.b += 4;
    align.OptionalBlock(A.posVelOn != 0, B.posVelOn != 0, 3);
    C.posVelOn = B.posVelOn ? B.posVelOn : A.posVelOn;
    // The clock velocity is the last state: it is counted once, in n below.
    const int bBeforeClockVelocity = align.b;
    align.OptionalBlock(A.clkVelOn != 0, B.clkVelOn != 0, 1);
    C.clkVelOn = A.clkVelOn == B.clkVelOn ? A.clkVelOn : 1;
    align.b = bBeforeClockVelocity;
    const int n = align.b + C.clkVelOn;

    DumpAlignment(options, PA, PB, xA, xB, C.posVelOn, C.clkVelOn, n);
    return align.broken ? -1 : n;
}
