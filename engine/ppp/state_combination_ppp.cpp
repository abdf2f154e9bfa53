/*
 * Fuses two PPP filter states that may hold different satellites and different optional velocity
 * states. InitializeStatePpp checks both inputs, reverses the velocities of one, moves B's clock
 * and ambiguities to A's reference, and hands working copies with an alignment callback to the
 * shared fusion; WriteTarget runs only after a zero result. The order matters: the offsets are
 * read through each state's own indices, so they must be gone from B before the copies are taken
 * and expanded. The PPPProcessor members at the end forward to the free functions with options
 * gathered from the settings.
 */
#include "ppp/state_combination_ppp.h"

#include <algorithm>
#include <cmath>

#include "ppp/ppp_processor.h"
#include "ppp/ppp_workspace.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

bool Flag(std::int32_t v) { return v == 0 || v == 1; }

// The vectors have the size the lists and flags give.
bool LayoutHolds(const KfStatePpp& X) {
    // Both flags are multiplied into state counts and ORed together, so a value other than 0 or 1
    // would give wrong sizes.
    if (!Flag(X.posVelocity) || !Flag(X.clockVelocity)) return false;
    for (int l = 0; l < 3; ++l)
        if (X.ListCount(l) != X.ListSet(l).Count()) return false;
    const int n = X.AmbiguityCount() + kPppPosClockStates + 3 * X.posVelocity + X.clockVelocity;
    return X.P.n == n && X.x.size() == n && X.scales.size() == n;
}

// False when the union breaks a list's or the state vector's capacity.
bool BuildUnionLayout(const KfStatePpp& A, const KfStatePpp& B, PppUnionLayout& T) {
    int states = kPppPosClockStates + 3 * (A.posVelocity | B.posVelocity) + (A.clockVelocity | B.clockVelocity);
    for (int l = 0; l < 3; ++l) {
        SvSet::Union(&T.sets[l], &A.ListSet(l), &B.ListSet(l));
        T.count[l] = 0;
        for (int s = 0; s < 128; ++s) {
            if (!T.sets[l].Test(U(s))) continue;
            // Tested before the store: a list may fill up completely, but the next satellite fails
            // instead of being written past the array.
            if (T.count[l] == kMaxListedSatellites) return false;
            T.slots[l][T.count[l]++] = static_cast<std::uint8_t>(s);
        }
        states += T.count[l];
    }
    // Two states that each fit can still have a union that does not, when they hold different
    // satellites.
    return states <= kMaxFilterStates;
}

// A filter cannot tell a common offset of all carriers from its clock: B
// takes A's, read off one ambiguity both hold (iono-free first, then N1,
// then N2).
void RemoveCommonOffset(const KfStatePpp& A, KfStatePpp& B) {
    for (int l : {2, 0, 1}) {
        const int s = (A.ListSet(l) & B.ListSet(l)).LowestFrom(0);
        if (s < 0) continue;
        const double d = B.x[U(B.StateIndexOf(l, s))] - A.x[U(A.StateIndexOf(l, s))];
        // Moving d from the ambiguities to the clock keeps the sum of clock and ambiguity for
        // every carrier of B. With 12 in B and 5 in A for the shared ambiguity, d is 7: all of B's
        // ambiguities drop by 7 and its clock rises by 7.
        for (int i = 0; i < B.AmbiguityCount(); ++i) B.x[U(i)] -= d;
        B.x[U(B.ClockIndex())] += d;
        // One offset serves all three lists, so the first list with a shared satellite settles it.
        // Without any shared ambiguity B stays as it is.
        return;
    }
}

// With GLONASS biases estimated, the GLONASS carriers of a list carry an
// offset of their own against the GPS ones.
void RemoveGlonassOffsets(const KfStatePpp& A, KfStatePpp& B) {
    for (int l = 0; l < 3; ++l) {
        const SvSet shared = A.ListSet(l) & B.ListSet(l);
        const int glonass = shared.LowestFrom(64);
        // Slots from 64 up are the GLONASS ones. The list needs a shared satellite on both sides
        // of 64, else there is no GPS carrier in it to tell a GLONASS offset from the common one.
        if (shared.LowestFrom(0) >= 64 || glonass < 0) continue;
        // Read after RemoveCommonOffset, so e is only what the common offset left over. It is not
        // added to the clock, which the slots below 64 use as well.
        const double e = B.x[U(B.StateIndexOf(l, glonass))] - A.x[U(A.StateIndexOf(l, glonass))];
        for (int s = 64; s < 128; ++s)
            if (B.ListSet(l).Test(U(s))) B.x[U(B.StateIndexOf(l, s))] -= e;
    }
}

// T takes the fused estimate in the union layout; the ambiguity scales come
// from A where it has the state, else from B.  Scales are read before T is
// written, so T may be A or B.
void WriteTarget(const KfStatePpp& A, const KfStatePpp& B, const PppUnionLayout& L, const FusionCopies& c,
                 KfStatePpp& T) {
    double scales[kMaxFilterStates];
    const int n = c.xA.size();
    int k = 0;
    for (int l = 0; l < 3; ++l)
        for (int e = 0; e < L.count[l]; ++e) {
            const int s = L.slots[l][e];
            // Looked up by satellite rather than by index, because the same ambiguity can sit at
            // different places in A, B and the union.
            scales[k++] = (A.ListSet(l).Test(U(s)) ? A : B).ScaleOf(l, s);
        }
    // The states behind the ambiguities have no scale of their own to carry over.
    for (; k < n; ++k) scales[k] = 1.0;

    c.TakeFused(T.P, T.x);
    T.scales.SetSize(U(n));
    for (int i = 0; i < n; ++i) T.scales[U(i)] = scales[i];
    T.epochCorrection.SetSize(U(n));
    T.epochCorrection.Fill(0.0);
    for (int l = 0; l < 3; ++l) {
        std::copy_n(L.slots[l], L.count[l], T.List(l));
        T.ListCount(l) = static_cast<std::uint8_t>(L.count[l]);
        T.ListSet(l) = L.sets[l];
    }
    T.posVelocity = L.posVelocity;
    T.clockVelocity = L.clockVelocity;
}

}  // namespace

PppCombinationOptions::PppCombinationOptions() { trace = TraceLogPpp; }

int AlignStatesPpp(const KfStatePpp& A, const KfStatePpp& B, PppUnionLayout& T, ArenaSymMatrix& PA,
                   ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, const StateFusionOptions& options) {
    // The aligner's position b runs through the union in state order: the three ambiguity lists,
    // position and clock, then the optional velocities. Position and clock are in both states, so
    // they are only stepped over.
    StateAligner align(PA, PB, xA, xB);
    for (int l = 0; l < 3; ++l)
        align.SatelliteBlock(T.slots[l], T.count[l], T.sets[l], A.ListSet(l), B.ListSet(l), true);
    align.b += kPppPosClockStates;
    align.OptionalBlock(A.posVelocity != 0, B.posVelocity != 0, 3);
    T.posVelocity = A.posVelocity | B.posVelocity;
    align.OptionalBlock(A.clockVelocity != 0, B.clockVelocity != 0, 1);
    T.clockVelocity = A.clockVelocity | B.clockVelocity;
    DumpAlignment(options, PA, PB, xA, xB, T.posVelocity, T.clockVelocity, align.b);
    return align.broken ? -1 : align.b;
}

int InitializeStatePpp(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count, int* flags,
                       double* positionDifference, const PppCombinationOptions& options) {
    if (!LayoutHolds(A) || !LayoutHolds(B)) {
        *flags = 4;
        return -1;
    }
    // The entry value has to be used before it is cleared, since the same variable later returns
    // the status.
    if (*flags != 0)
        B.ReverseVelocity();
    else
        A.ReverseVelocity();
    *flags = 0;

    const double e = B.x[U(B.ClockIndex())] - A.x[U(A.ClockIndex())];
    // A clock difference above half a millisecond is taken as a millisecond jump between the two
    // passes, a smaller one as ordinary disagreement: 0.6 ms triggers the step, 0.4 ms does not.
    if (std::fabs(e) > 0.5 * kMillisecondCycles) MillisecondStep(B.x, B.ClockIndex(), B.AmbiguityCount(), e);
    DumpBeforeCombination(options, A.x, B.x);

    PppUnionLayout layout;
    if (!BuildUnionLayout(A, B, layout)) {
        *flags = 4;
        return -1;
    }
    RemoveCommonOffset(A, B);
    if (options.estimateGlonassBiases) RemoveGlonassOffsets(A, B);

    // The expansion works on copies, so A and B keep their own layout and WriteTarget can still
    // look up satellites and scales in them.
    FusionCopies c(A.P, A.x, B.P, B.x);
    // Besides expanding the copies, this stores the union's velocity flags in layout, which
    // BuildUnionLayout leaves at zero and WriteTarget passes on to T.
    const auto align = [&] { return AlignStatesPpp(A, B, layout, c.PA, c.PB, c.xA, c.xB, options); };
    // The states that follow the ambiguities. If only A has position velocity and only B clock
    // velocity, the union has both: 4 + 3 + 1 = 8.
    const int tail = 4 + 3 * (A.posVelocity | B.posVelocity) + (A.clockVelocity | B.clockVelocity);
    int i0 = 0;
    const int r = FuseAligned(c, align, tail, layout.count[0] + layout.count[1], statistic, count, flags,
                              positionDifference, &i0, options);
    if (r != 0) return r;

    WriteTarget(A, B, layout, c, T);
    DumpFused(options, T.x, i0);
    return 0;
}

// ------------------------------------------------------------ engine entries

namespace {

// A limit from an editable file; out of range it reads as −1, which the
// guard replaces by its default.
int IterationLimit(double v) {
    // The range test comes before the cast because converting NaN or a value beyond the int range
    // is undefined. A fraction is cut off, so 12.7 reads as 12.
    return std::isfinite(v) && v >= 0.0 && v <= 1e9 ? static_cast<int>(v) : -1;
}

}  // namespace

PppCombinationOptions PPPProcessor::CombinationOptions() const {
    PppCombinationOptions o;
    o.josephForFp = settings.options.josephForFp;
    o.outputGuard = settings.passes.outputGuard;
    o.guardThreshold = settings.passes.guardThreshold;
    o.guardMaxIterations = IterationLimit(settings.passes.guardMaxIterations);
    o.debugOutput = DebugOn();
    o.debugLog = logEnabled_ ? trace_.f : nullptr;
    o.deltaLog = deltaDump_.f;
    o.estimateGlonassBiases = settings.solver.estimateGlonassBiases != 0;
    return o;
}

int PPPProcessor::initializeState(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count,
                                  int* flags, double* positionDifference) {
    return InitializeStatePpp(A, B, T, statistic, count, flags, positionDifference, CombinationOptions());
}

int PPPProcessor::AlignStates(const KfStatePpp& A, const KfStatePpp& B, PppUnionLayout& T, ArenaSymMatrix& PA,
                              ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB) {
    return AlignStatesPpp(A, B, T, PA, PB, xA, xB, CombinationOptions());
}

int PPPProcessor::Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
                        int* count, int* flags, double* positionDifference, int i0) {
    // The leading :: is needed: inside the class the plain name would find this member instead of
    // the free function.
    return ::Guard(PA, PB, xA, xB, statistic, count, flags, positionDifference, i0, CombinationOptions());
}
