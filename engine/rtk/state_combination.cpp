// Combination of the current state with the state that the pass in the
// other direction stored for the same epoch.  Before the two estimates can be
// fused they must describe the same quantities: the same velocity direction,
// receiver clocks within half a millisecond, the same reference satellites,
// no satellite float in one and fixed in the other, and the common carrier
// and ionosphere offsets that a filter cannot observe removed from B.

#include <cmath>

#include "rtk/ambiguity_init.h"
#include "rtk/state_combination.h"
#include "foundation/constants.h"

namespace {

constexpr double kGammaGps = gnss::kGammaGps;
constexpr double kGammaGlo = gnss::kGammaGlo;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

bool WordAny(const SvSet& set, int word) { return (set.mask[word].word[0] | set.mask[word].word[1]) != 0; }

SvSet Union(const SvSet& a, const SvSet& b) {
    SvSet out{};
    SvSet::Union(&out, &a, &b);
    return out;
}

int ClockIndex(const KfState& X) { return X.P.n - 3 * X.posVelOn - X.clkVelOn - 1; }
int N1Index(const KfState& X, int s) { return X.n1Set.IndexOf(U(s)); }
int N2Index(const KfState& X, int s) { return X.n1Set.Count() + X.n2Set.IndexOf(U(s)); }
int IonoIndex(const KfState& X, int s) { return X.n1Set.Count() + X.n2Set.Count() + X.ionoSet.IndexOf(U(s)); }

// The four reference groups: GPS L1, GLONASS L1, GPS L2, GLONASS L2.
struct Group {
    int band;  // 0 L1, 1 L2
    int word;  // 0 GPS/SBAS, 1 GLONASS
};
constexpr Group kGroups[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

std::int32_t& Ref(KfState& X, const Group& g) {
    if (g.band == 0) return g.word == 0 ? X.refGpsL1 : X.refGlnL1;
    return g.word == 0 ? X.refGpsL2 : X.refGlnL2;
}
const SvSet& Fixed(const KfState& X, int band) { return band == 0 ? X.fixedL1 : X.fixedL2; }
void SetRef(KfState& X, const Group& g, int slot) {
    if (g.band == 0)
        X.SetRefN1(slot, nullptr);
    else
        X.SetRefN2(slot, nullptr);
}

// Lowest slot of a GPS/SBAS group word, highest of a GLONASS one; −1 if empty.
int PickReference(const SvSet& set, int word) {
    if (word == 0) {
        for (int s = 0; s < 64; ++s)
            if (set.Test(U(s))) return s;
    } else {
        for (int s = 127; s >= 64; --s)
            if (set.Test(U(s))) return s;
    }
    return -1;
}

bool LayoutHolds(const KfState& X) {
    const int ambiguities = X.n1Set.Count() + X.n2Set.Count() + X.ionoSet.Count();
    return X.x.size() == X.P.n && X.scale.size() == X.P.n && ClockIndex(X) >= 3 &&
           ambiguities + 4 <= ClockIndex(X) + 1;
}

// One whole-millisecond step of B's receiver clock towards A's, with B's
// carrier ambiguities.
void MillisecondStep(KfState& B, double e) {
    ::MillisecondStep(B.x, ClockIndex(B), B.n1Set.Count() + B.n2Set.Count(), e);
}

double ClockDifference(const KfState& A, const KfState& B) {
    return B.x[U(ClockIndex(B))] - A.x[U(ClockIndex(A))];
}

// Both states' fixed ambiguities of the group refer to different, unshared
// references: B's are released, C keeps A's reference.
void ReleaseGroup(KfState& B, const SvSet& aFixed, const Group& g, const ActiveSatList& active) {
    for (int k = 0; k < active.count; ++k) {
        const int s = active.slots[k];
        if ((s >= 64) != (g.word == 1)) continue;
        if (!Fixed(B, g.band).Test(U(s)) || aFixed.Test(U(s))) continue;
        if (g.band == 0)
            B.UnfixN1(s, nullptr);
        else
            B.UnfixN2(s, nullptr);
    }
}

void CombineReferences(KfState& A, KfState& B, KfState& C, const ActiveSatList& active) {
    const SvSet aFixed[2] = {A.fixedL1, A.fixedL2};
    const SvSet bFixed[2] = {B.fixedL1, B.fixedL2};
    for (const Group& g : kGroups) {
        if (WordAny(aFixed[g.band], g.word))
            Ref(C, g) = Ref(A, g);
        else if (WordAny(bFixed[g.band], g.word))
            Ref(C, g) = Ref(B, g);
    }
    for (const Group& g : kGroups) {
        if (!WordAny(aFixed[g.band], g.word) || !WordAny(bFixed[g.band], g.word)) continue;
        const int refA = Ref(A, g);
        const int refB = Ref(B, g);
        if (refA == refB) continue;
        SvSet shared = aFixed[g.band] & bFixed[g.band];
        shared.mask[1 - g.word] = SvMask{};
        if (shared.Any()) {
            if (refA >= 0 && shared.Test(U(refA))) {
                SetRef(B, g, refA);
                Ref(C, g) = refA;
            } else if (refB >= 0 && shared.Test(U(refB))) {
                SetRef(A, g, refB);
                Ref(C, g) = refB;
            } else {
                const int s = PickReference(shared, g.word);
                Ref(C, g) = s;
                SetRef(B, g, s);
                SetRef(A, g, s);
            }
        } else {
            Ref(C, g) = refA;
            ReleaseGroup(B, aFixed[g.band], g, active);
        }
    }
}

bool IsCReference(const KfState& C, int band, int s) {
    if (band == 0) return s == C.refGpsL1 || s == C.refGlnL1;
    return s == C.refGpsL2 || s == C.refGlnL2;
}

// Float states of X whose satellite the other state has fixed, except C's
// references (they carry the anchor of their group).
void RemoveFloatFixedElsewhere(KfState& X, const KfState& other, const KfState& C, int band) {
    const SvSet drop = (band == 0 ? X.n1Set : X.n2Set) & Fixed(other, band);
    for (int s = 0; s < 128; ++s) {
        if (!drop.Test(U(s)) || IsCReference(C, band, s)) continue;
        int entry = -1;
        if (band == 0)
            X.RemoveN1(s, &entry, nullptr);
        else
            X.RemoveN2(s, &entry, nullptr);
    }
}

// The union layout must fit the lists and the working copies; each state
// does, their union need not.
bool UnionFits(const KfState& A, const KfState& B) {
    const int l1 = Union(Union(A.n1Set, B.n1Set), Union(A.fixedL1, B.fixedL1)).Count();
    const int l2 = Union(Union(A.n2Set, B.n2Set), Union(A.fixedL2, B.fixedL2)).Count();
    const int iono = Union(A.ionoSet, B.ionoSet).Count();
    if (l1 > kMaxListedSatellites || l2 > kMaxListedSatellites || iono > kMaxListedSatellites) return false;
    const int states = Union(A.n1Set, B.n1Set).Count() + Union(A.n2Set, B.n2Set).Count() + iono +
                       ((A.codeDriftOn || B.codeDriftOn) ? 1 : 0) + ((A.pcoOn || B.pcoOn) ? 1 : 0) +
                       ((A.tropoOn || B.tropoOn) ? 1 : 0) + 4 + ((A.posVelOn || B.posVelOn) ? 3 : 0) +
                       ((A.clkVelOn || B.clkVelOn) ? 1 : 0);
    return states <= kMaxFilterStates;
}

void BuildUnionLayout(const KfState& A, const KfState& B, KfState& C, const ActiveSatList& active) {
    C.n1Set = Union(A.n1Set, B.n1Set);
    C.n2Set = Union(A.n2Set, B.n2Set);
    C.ionoSet = Union(A.ionoSet, B.ionoSet);
    C.fixedL1 = Union(A.fixedL1, B.fixedL1);
    C.fixedL2 = Union(A.fixedL2, B.fixedL2);
    C.basis.Clear();
    C.ddValue.SetSize(0);
    C.ddScale.SetSize(0);
    C.n1Count = C.n2Count = C.ionoCount = 0;
    for (int k = 0; k < active.count; ++k) {
        const std::uint16_t s = active.slots[k];
        if (C.n1Set.Test(s) || C.fixedL1.Test(s)) C.n1Slots[C.n1Count++] = static_cast<std::uint8_t>(s);
        if (C.n2Set.Test(s) || C.fixedL2.Test(s)) C.n2Slots[C.n2Count++] = static_cast<std::uint8_t>(s);
        if (C.ionoSet.Test(s)) C.ionoSlots[C.ionoCount++] = static_cast<std::uint8_t>(s);
    }
}

// Removes from B the offsets a filter cannot tell from its ambiguities: the
// ionosphere of a common satellite, the common carrier offset and, with
// GLONASS biases estimated, the GLONASS-GPS carrier offset.
void AlignBiases(const KfState& A, KfState& B, const KfState& C, const StateCombinationOptions& options) {
    const SvSet shared1 = A.n1Set & B.n1Set;
    const SvSet shared2 = A.n2Set & B.n2Set;
    if (!shared1.Any() && !shared2.Any()) return;
    const int n1 = B.n1Set.Count();
    const int n2 = B.n2Set.Count();
    const int n2Gps = PopCount64(B.n2Set.mask[0].word[0], B.n2Set.mask[0].word[1]);

    const SvSet sharedIono = A.ionoSet & B.ionoSet;
    if (sharedIono.Any()) {
        const int s = sharedIono.LowestFrom(0);
        const double d = B.x[U(IonoIndex(B, s))] - A.x[U(IonoIndex(A, s))];
        const double k = options.mode == 2 ? 2.0 : 1.0;
        for (int i = 0; i < n1; ++i) B.x[U(i)] -= d;
        for (int i = n1; i < n1 + n2Gps; ++i) B.x[U(i)] -= kGammaGps * d;
        for (int i = n1 + n2Gps; i < n1 + n2; ++i) B.x[U(i)] -= k * kGammaGlo * d;
        for (int i = n1 + n2; i < n1 + n2 + B.ionoSet.Count(); ++i) B.x[U(i)] -= d;
    }

    {
        double d = 0.0;
        if (shared1.Any()) {
            const int s = shared1.LowestFrom(0);
            d = B.x[U(N1Index(B, s))] - A.x[U(N1Index(A, s))];
        } else {
            const int s = shared2.LowestFrom(0);
            d = B.x[U(N2Index(B, s))] - A.x[U(N2Index(A, s))];
        }
        for (int i = 0; i < n1 + n2; ++i) B.x[U(i)] -= d;
        B.x[U(ClockIndex(B))] += d;
    }

    if (!options.estimateGlonassBiases) return;
    for (int band = 0; band < 2; ++band) {
        const SvSet& G = band == 0 ? shared1 : shared2;
        if (!WordAny(G, 0) || !WordAny(G, 1)) continue;
        const int ref = band == 0 ? C.refGlnL1 : C.refGlnL2;
        const int s = ref >= 64 && G.Test(U(ref)) ? ref : G.LowestFrom(64);
        const int ia = band == 0 ? N1Index(A, s) : N2Index(A, s);
        const int ib = band == 0 ? N1Index(B, s) : N2Index(B, s);
        const double d = B.x[U(ib)] - A.x[U(ia)];
        const int from = band == 0 ? PopCount64(B.n1Set.mask[0].word[0], B.n1Set.mask[0].word[1]) : n1 + n2Gps;
        const int to = band == 0 ? n1 : n1 + n2;
        for (int i = from; i < to; ++i) B.x[U(i)] -= d;
    }
}

void WriteScales(const KfState& A, const KfState& B, KfState& C) {
    C.scale.SetSize(C.x.size());
    int k = 0;
    for (int band = 0; band < 2; ++band) {
        const std::uint8_t* slots = band == 0 ? C.n1Slots : C.n2Slots;
        const int count = band == 0 ? C.n1Count : C.n2Count;
        const SvSet& cSet = band == 0 ? C.n1Set : C.n2Set;
        for (int e = 0; e < count && k < C.scale.size(); ++e) {
            const int s = slots[e];
            if (!cSet.Test(U(s))) continue;
            const bool inA = (band == 0 ? A.n1Set : A.n2Set).Test(U(s));
            const KfState& X = inA ? A : B;
            C.scale[U(k++)] = X.scale[U(band == 0 ? N1Index(X, s) : N2Index(X, s))];
        }
    }
    for (; k < C.scale.size(); ++k) C.scale[U(k)] = 1.0;
}

void WriteFixedEntries(const KfState& A, const KfState& B, KfState& C) {
    int k = 0;
    for (int band = 0; band < 2; ++band) {
        const std::uint8_t* slots = band == 0 ? C.n1Slots : C.n2Slots;
        const int count = band == 0 ? C.n1Count : C.n2Count;
        for (int e = 0; e < count; ++e) {
            const int s = slots[e];
            if (!Fixed(C, band).Test(U(s))) continue;
            std::int32_t& ref = Ref(C, kGroups[2 * band + (s >= 64 ? 1 : 0)]);
            if (ref == -1) ref = s;
            const KfState& X = Fixed(A, band).Test(U(s)) ? A : B;
            const auto fixed = [&](int slot) {
                return band == 0 ? X.GetFixedL1(U(slot)) : X.GetFixedL2(U(slot));
            };
            const double value = s == ref ? 0.0 : fixed(s) - fixed(ref);
            const double scale = band == 0 ? X.GetN1Scale(U(s)) : X.GetN2Scale(U(s));
            C.ddScale.Insert(U(k), scale);
            C.ddValue.Insert(U(k), value);
            ++k;
        }
    }
}

// Carries each state's fixed ambiguities over to the other: B learns A's,
// then A learns B's as B holds them after that.  Each side is given a copy
// of the other's basis, taken just before it is used.
void CarryOverFixedAmbiguities(KfState& A, KfState& B, int* directionFlag, const StateCombinationOptions& options) {
    AmbiguityBasis fixed;
    fixed.CopyFrom(A.basis);
    InitializeAmbiguities(B, &A, directionFlag, options.ambiguityDrift, options.asInitThreshold, &fixed);
    fixed.CopyFrom(B.basis);
    InitializeAmbiguities(A, &B, directionFlag, options.ambiguityDrift, options.asInitThreshold, &fixed);
}

}  // namespace

int InitializeState(KfState& A, KfState& B, KfState& C, double* statistic, int* ambiguityCount,
                    int* directionFlag, double* positionDifference, int* fixedL1Count, int* fixedL2Count,
                    const ActiveSatList& activeSats, const StateCombinationOptions& options) {
    if (!LayoutHolds(A) || !LayoutHolds(B)) {
        *directionFlag = 4;
        return -1;
    }
    A.SyncBasisRefs();
    A.basis.Normalize();
    B.SyncBasisRefs();
    B.basis.Normalize();

    if (*directionFlag != 0)
        B.ReverseVelocity();
    else
        A.ReverseVelocity();
    *directionFlag = 0;

    const double e = ClockDifference(A, B);
    if (std::fabs(e) > 0.5 * kMillisecondCycles) MillisecondStep(B, e);

    DumpBeforeCombination(options, A.x, B.x);

    CarryOverFixedAmbiguities(A, B, directionFlag, options);
    CombineReferences(A, B, C, activeSats);
    RemoveFloatFixedElsewhere(A, B, C, 0);
    RemoveFloatFixedElsewhere(A, B, C, 1);
    RemoveFloatFixedElsewhere(B, A, C, 0);
    RemoveFloatFixedElsewhere(B, A, C, 1);

    if (!UnionFits(A, B)) {
        if (*directionFlag == 0) *directionFlag = 4;
        return -1;
    }
    BuildUnionLayout(A, B, C, activeSats);
    AlignBiases(A, B, C, options);

    constexpr double kMs = kMillisecondCycles;
    for (double d = ClockDifference(A, B); std::fabs(d) > 0.5 * kMs && std::fabs(d) < 15.0 * kMs;
         d = ClockDifference(A, B))
        MillisecondStep(B, d);

    FusionCopies c(A.P, A.x, B.P, B.x);
    const auto align = [&] { return AlignStates(A, B, C, c.PA, c.PB, c.xA, c.xB, options); };
    const int tail = 4 + 3 * (A.posVelOn | B.posVelOn) + (A.clkVelOn | B.clkVelOn);
    int i0 = 0;
    const int r = FuseAligned(c, align, tail, C.n1Count + C.n2Count, statistic, ambiguityCount, directionFlag,
                              positionDifference, &i0, options);
    if (r != 0) return r;

    c.TakeFused(C.P, C.x);
    DumpFused(options, C.x, i0);

    WriteScales(A, B, C);
    WriteFixedEntries(A, B, C);
    *fixedL1Count = C.fixedL1.Count();
    *fixedL2Count = C.fixedL2.Count();
    return 0;
}
