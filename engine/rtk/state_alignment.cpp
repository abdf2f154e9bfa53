// Expansion of the working copies of two states to one common layout.  A
// state that one side lacks is given the other side's value with a variance
// so large that it carries no weight; ambiguities that disagree by more than
// a few tens of cycles get their variances inflated, so that the fusion does
// not average two different integers.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rtk/state_combination.h"

namespace {

constexpr double kInsertFactor = 100.0;
constexpr double kDisagreement = 30.0;

class Aligner {
public:
    Aligner(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB)
        : PA_(PA), PB_(PB), xA_(xA), xB_(xB) {}

    // Gives `to` the state b of `from` with 100 times its variance.
    void InsertFrom(ArenaSymMatrix& fromP, ArenaVector& fromX, ArenaSymMatrix& toP, ArenaVector& toX, int b) {
        if (b >= fromP.n || b >= fromX.size() || b > toP.n || b > toX.size() || toP.n >= toP.maxN ||
            toX.size() >= toX.capacity) {
            broken = true;
            return;
        }
        const auto i = static_cast<std::uint16_t>(b);
        toP.InsertRowCol(i, kInsertFactor * fromP.rows[i][i]);
        toX.Insert(i, fromX[i]);
    }
    void IntoA(int b) { InsertFrom(PB_, xB_, PA_, xA_, b); }
    void IntoB(int b) { InsertFrom(PA_, xA_, PB_, xB_, b); }

    // Both hold state b: a disagreement beyond the threshold becomes extra
    // variance, shared in proportion to the two variances.
    void Inflate(int b) {
        if (b >= PA_.n || b >= PB_.n || b >= xA_.size() || b >= xB_.size()) {
            broken = true;
            return;
        }
        const auto i = static_cast<std::uint16_t>(b);
        const double d = std::fabs(xB_[i] - xA_[i]);
        if (!(d > kDisagreement)) return;
        double& pa = PA_.rows[i][i];
        double& pb = PB_.rows[i][i];
        const double w = pb / (pb + pa);
        pb += (d - kDisagreement) * w * kInsertFactor;
        pa += (d - kDisagreement) * (1.0 - w) * kInsertFactor;
    }

    // One satellite block: slots of C's list that are members of C's set.
    void SatelliteBlock(const std::uint8_t* slots, int count, const SvSet& cSet, const SvSet& aSet,
                        const SvSet& bSet, bool inflate) {
        for (int k = 0; k < count; ++k) {
            const std::uint16_t s = slots[k];
            if (!cSet.Test(s)) continue;
            if (!aSet.Test(s))
                IntoA(b);
            else if (!bSet.Test(s))
                IntoB(b);
            else if (inflate)
                Inflate(b);
            ++b;
        }
    }

    // An optional block of `states` states that A has when aOn and B when
    // bOn: the side without it receives it.
    void OptionalBlock(bool aOn, bool bOn, int states) {
        if (aOn != bOn)
            for (int k = 0; k < states; ++k) {
                if (bOn) IntoA(b + k);
                if (aOn) IntoB(b + k);
            }
        if (aOn || bOn) b += states;
    }

    int b = 0;
    bool broken = false;

private:
    ArenaSymMatrix& PA_;
    ArenaSymMatrix& PB_;
    ArenaVector& xA_;
    ArenaVector& xB_;
};

bool SameSet(const SvSet& a, const SvSet& b) {
    return a.mask[0].word[0] == b.mask[0].word[0] && a.mask[0].word[1] == b.mask[0].word[1] &&
           a.mask[1].word[0] == b.mask[1].word[0] && a.mask[1].word[1] == b.mask[1].word[1];
}

void Dump(const StateCombinationOptions& options, const ArenaSymMatrix& PA, const ArenaSymMatrix& PB,
          const ArenaVector& xA, const ArenaVector& xB, const KfState& C, int n) {
    if (!options.debugOutput || options.debugLog == nullptr) return;
    std::FILE* f = options.debugLog;
    std::fprintf(f, "\n%d %d %d, %d, %d,", xB.size(), xA.size(), PB.n, PA.n, n);
    const int j = PA.n - 3 * C.posVelOn - C.clkVelOn - 4;
    for (const ArenaVector* x : {&xB, &xA}) {
        if (j < 0 || j + 4 > x->size()) continue;
        const auto i = static_cast<std::uint16_t>(j);
        std::fprintf(f, "\n%d %.3f, %.3f, %.3f, %.3f,", j, (*x)[i], (*x)[i + 1], (*x)[i + 2], (*x)[i + 3]);
    }
}

}  // namespace

int AlignStates(const KfState& A, const KfState& B, KfState& C, ArenaSymMatrix& PA, ArenaSymMatrix& PB,
                ArenaVector& xA, ArenaVector& xB, const StateCombinationOptions& options) {
    Aligner align(PA, PB, xA, xB);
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

    Dump(options, PA, PB, xA, xB, C, n);
    return align.broken ? -1 : n;
}
