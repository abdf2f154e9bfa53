// Working copies of two states, their expansion to one layout, the clock
// step and the dumps of a combination.

#include "filter/state_fusion.h"

#include <algorithm>
#include <cmath>

#include "filter/kf_state.h"

namespace {

// Multiplies the donor's variance for an inserted state, and also the excess beyond the threshold
// when two ambiguities disagree.
constexpr double kInsertFactor = 100.0;
constexpr double kDisagreement = 30.0;

// Narrows without a range check, so callers test for negative or too large indices first.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

bool Dumping(const StateFusionOptions& options) { return options.debugOutput && options.debugLog != nullptr; }

void DumpVector(std::FILE* f, const ArenaVector& x) {
    for (std::uint16_t i = 0; i < x.size(); ++i) std::fprintf(f, " %.3f", x[i]);
}

}  // namespace

FusionCopies::FusionCopies(const ArenaSymMatrix& PA0, const ArenaVector& xA0, const ArenaSymMatrix& PB0,
                           const ArenaVector& xB0)
    : PA(kMaxFilterStates, PA0.n, PA0.arena),
      PB(kMaxFilterStates, PB0.n, PA0.arena),
      xA(kMaxFilterStates, xA0.size(), PA0.arena),
      xB(kMaxFilterStates, xB0.size(), PA0.arena) {
    // The element copies rely on the constructors above having given each copy the order of its
    // source. Only the capacity is larger, which leaves room for inserted states.
    std::copy(PA0.data.begin, PA0.data.end, PA.data.begin);
    std::copy(PB0.data.begin, PB0.data.end, PB.data.begin);
    xA = xA0;
    xB = xB0;
}

void FusionCopies::TakeFused(ArenaSymMatrix& P, ArenaVector& x) const {
    // The target takes the fused order first, since the alignment may have made it larger than it
    // was before.
    P.Resize(PA.n);
    std::copy(PA.data.begin, PA.data.end, P.data.begin);
    x.SetSize(xA.size());
    x = xA;
}

int FuseAligned(FusionCopies& c, const std::function<int()>& align, int tail, int ambiguities, double* statistic,
                int* count, int* flags, double* positionDifference, int* i0, const StateFusionOptions& options) {
    DumpCopies(options, c);
    // The callback changes the copies held by c and returns their common size. A result of -1
    // fails the order test below just as a wrong size does.
    const int n = align();
    if (!c.HaveOrder(n)) {
        // A flag set earlier is kept, so the first cause of failure stays visible.
        if (*flags == 0) *flags = 4;
        return -1;
    }
    DumpCopies(options, c);
    *count = ambiguities;
    *i0 = n - tail;
    return Guard(c.PA, c.PB, c.xA, c.xB, statistic, count, flags, positionDifference, *i0, options);
}

void StateAligner::InsertFrom(ArenaSymMatrix& fromP, ArenaVector& fromX, ArenaSymMatrix& toP, ArenaVector& toX,
                              int at) {
    // The donor must already hold the state, while the receiver may also take it at its end, where
    // the index equals its size. A failure only sets the broken flag, which the caller has to look
    // at.
    if (at >= fromP.n || at >= fromX.size() || at > toP.n || at > toX.size() || toP.n >= toP.maxN ||
        toX.size() >= toX.capacity) {
        broken = true;
        return;
    }
    const auto i = U(at);
    // A donor variance of 4 becomes 400 on the receiving side. As both sides then hold the same
    // value, the insertion itself adds no difference between them.
    toP.InsertRowCol(i, kInsertFactor * fromP.rows[i][i]);
    toX.Insert(i, fromX[i]);
}

// A disagreement beyond the threshold becomes extra variance, shared in
// proportion to the two variances.
void StateAligner::Inflate(int at) {
    if (at >= PA_.n || at >= PB_.n || at >= xA_.size() || at >= xB_.size()) {
        broken = true;
        return;
    }
    const auto i = U(at);
    const double d = std::fabs(xB_[i] - xA_[i]);
    if (!(d > kDisagreement)) return;
    double& pa = PA_.rows[i][i];
    double& pb = PB_.rows[i][i];
    // The share is taken before either variance changes. With variances 1 for A and 3 for B and a
    // difference of 40, w is 0.75, so B gains 10 * 0.75 * 100 = 750 and A gains 250.
    const double w = pb / (pb + pa);
    pb += (d - kDisagreement) * w * kInsertFactor;
    pa += (d - kDisagreement) * (1.0 - w) * kInsertFactor;
}

void StateAligner::SatelliteBlock(const std::uint8_t* slots, int count, const SvSet& commonSet, const SvSet& aSet,
                                  const SvSet& bSet, bool inflate) {
    for (int k = 0; k < count; ++k) {
        const std::uint16_t s = slots[k];
        // Slots outside the common set use up no state, so b moves only for members. A common slot
        // must belong to at least one side, because one missing from A is taken from B without a
        // further test.
        if (!commonSet.Test(s)) continue;
        if (!aSet.Test(s))
            IntoA(b);
        else if (!bSet.Test(s))
            IntoB(b);
        else if (inflate)
            Inflate(b);
        ++b;
    }
}

void StateAligner::OptionalBlock(bool aOn, bool bOn, int states) {
    if (aOn != bOn)
        for (int k = 0; k < states; ++k) {
            // Exactly one side has the block here. States go in by rising index, so each insertion
            // lands right behind the previous one.
            if (bOn) IntoA(b + k);
            if (aOn) IntoB(b + k);
        }
    if (aOn || bOn) b += states;
}

void MillisecondStep(ArenaVector& x, int clockIndex, int ambiguities, double difference) {
    // Each call moves by one millisecond only, and a difference of zero takes the same branch as a
    // negative one.
    const double step = difference > 0.0 ? kMillisecondCycles : -kMillisecondCycles;
    x[U(clockIndex)] -= step;
    for (int i = 0; i < ambiguities; ++i) x[U(i)] += step;
}

void DumpBeforeCombination(const StateFusionOptions& options, const ArenaVector& xA, const ArenaVector& xB) {
    if (!Dumping(options)) return;
    std::FILE* f = options.debugLog;
    std::fputs("\nbefore initializeState\n", f);
    DumpVector(f, xB);
    std::fputs("\n", f);
    DumpVector(f, xA);
    std::fputs("\nbefore initializeState\n", f);
}

void DumpCopies(const StateFusionOptions& options, const FusionCopies& c) {
    if (!Dumping(options)) return;
    std::FILE* f = options.debugLog;
    std::fprintf(f, "\n%d %d %d, %d", c.xB.size(), c.xA.size(), c.PB.n, c.PA.n);
    std::fputs("\n", f);
    DumpVector(f, c.xB);
    std::fputs("\n", f);
    DumpVector(f, c.xA);
}

void DumpAlignment(const StateFusionOptions& options, const ArenaSymMatrix& PA, const ArenaSymMatrix& PB,
                   const ArenaVector& xA, const ArenaVector& xB, int posVelocity, int clockVelocity, int n) {
    if (!Dumping(options)) return;
    std::FILE* f = options.debugLog;
    std::fprintf(f, "\n%d %d %d, %d, %d,", xB.size(), xA.size(), PB.n, PA.n, n);
    // Counts back from the end of A's copy: 30 states with both velocity flags set give 30 - 3 - 1
    // - 4 = 22.
    const int j = PA.n - 3 * posVelocity - clockVelocity - 4;
    for (const ArenaVector* x : {&xB, &xA}) {
        if (j < 0 || j + 4 > x->size()) continue;
        const auto i = U(j);
        std::fprintf(f, "\n%d %.3f, %.3f, %.3f, %.3f,", j, (*x)[i], (*x)[i + 1], (*x)[i + 2], (*x)[i + 3]);
    }
}

void DumpFused(const StateFusionOptions& options, const ArenaVector& x, int i0) {
    if (!Dumping(options)) return;
    std::FILE* f = options.debugLog;
    // The four values are printed only if all lie inside the vector; the full dump follows either
    // way.
    if (i0 >= 0 && i0 + 4 <= x.size())
        std::fprintf(f, "\n%d %d %.3f, %.3f, %.3f, %.3f,", x.size(), i0, x[U(i0)], x[U(i0 + 1)], x[U(i0 + 2)],
                     x[U(i0 + 3)]);
    std::fputs("\n", f);
    DumpVector(f, x);
}
