// The second fixing algorithm: upkeep of its fixed sets and the draw of the
// satellite pair and bases of an attempt.

#include <cmath>

#include "vrs/vrs_fix_alg2.h"

namespace {

// The last draw value of the generator: one short of it reaches the whole
// weight, the value itself reaches none.
constexpr double kDrawFull = 32766.0;

// One base's sets: a system half holding a single satellite cannot form a
// double difference and is emptied on both frequencies; L1 and L2 keep only
// what they share.  True when something changed.
bool TrimBase(VrsSatSet& l1, VrsSatSet& l2)
{
    const VrsSatSet before1 = l1, before2 = l2;
    const bool gps = BitCount32(l1.lo) == 1 || BitCount32(l2.lo) == 1;
    const bool glo = BitCount32(l1.hi) == 1 || BitCount32(l2.hi) == 1;
    if (gps) l1.lo = l2.lo = 0;
    if (glo) l1.hi = l2.hi = 0;
    if (!(l1 == l2)) l1 = l2 = VrsSatSetBoth(l1, l2);
    return !(l1 == before1 && l2 == before2);
}

// The satellites of the network tied to the base with the most fixes through
// shared GPS fixes; empty when nothing is fixed.
VrsSatSet AnchorNetwork(const VrsSatSet fixed[kVrsMaxBases])
{
    int anchor = -1, most = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (fixed[b].Count() > most) most = fixed[b].Count(), anchor = b;
    if (anchor < 0) return {};
    VrsSatSet network = fixed[anchor];
    for (bool grew = true; grew;) {
        grew = false;
        for (int b = 0; b < kVrsMaxBases; ++b)
            if ((fixed[b].lo & network.lo) != 0 && (fixed[b].lo & ~network.lo) != 0) {
                network |= fixed[b];
                grew = true;
            }
    }
    return network;
}

int CountBases(const VrsSatSet usable[kVrsMaxBases], const VrsSatSet* fixed, int s)
{
    int n = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (usable[b].Contains(s) && (!fixed || fixed[b].Contains(s))) ++n;
    return n;
}

struct BaseSplit {
    VrsSatSet fixedAt[kVrsSatCount];  // bases where s is usable and fixed on L1
    VrsSatSet floatAt[kVrsSatCount];  // bases where s is usable and not fixed
};

void SplitBases(const VrsSatSet usable[kVrsMaxBases], const VrsSatSet fixed[kVrsMaxBases], BaseSplit& split)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int s = 0; s < kVrsSatCount; ++s)
            if (usable[b].Contains(s)) (fixed[b].Contains(s) ? split.fixedAt : split.floatAt)[s].Insert(b);
}

// Pairs in fixed mode extend fixed bases by N; in float mode they bring float
// bases in against bases that have N fixed (or against each other when no
// base has M fixed).
double SecondWeight(bool fixedMode, const VrsSatSet& fixedBases, const VrsSatSet& floatBases,
                    const BaseSplit& split, int s)
{
    const int fixedFix = VrsSatSetBoth(fixedBases, split.fixedAt[s]).Count();
    if (fixedMode) {
        const int f = VrsSatSetBoth(fixedBases, split.floatAt[s]).Count();
        return static_cast<double>(f) * (f + fixedFix);
    }
    const int floatFloat = VrsSatSetBoth(floatBases, split.floatAt[s]).Count();
    return fixedBases.Empty() ? floatFloat : static_cast<double>(fixedFix) * floatFloat;
}

bool FixedAnywhere(const VrsSatSet fixed[kVrsMaxBases], int s)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (fixed[b].Contains(s)) return true;
    return false;
}

// An anchor without a fix of N starts N's values from its value of M.  Where
// M and N are both fixed somewhere in the network already (at bases this
// attempt cannot use), those fixes tie N to M another way, and the new values
// would give wrong double differences against them.
bool StartsConflictingValues(const VrsSatSet fixed[kVrsMaxBases], int M, int N)
{
    return FixedAnywhere(fixed, M) && FixedAnywhere(fixed, N);
}

VrsSatSet Single(int base)
{
    VrsSatSet set;
    if (base >= 0) set.Insert(base);
    return set;
}

}  // namespace

void Alg2UsableSets(const VrsState& st, const VrsSatSet excludeA[kVrsMaxBases],
                    const VrsSatSet excludeB[kVrsMaxBases], VrsSatSet usable[kVrsMaxBases])
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        usable[b] = {};
        if (st.baseBlocks[b].baseId == -1) continue;
        for (int s = 0; s < kVrsSatCount; ++s) {
            const bool excluded = (excludeA && excludeA[b].Contains(s)) || (excludeB && excludeB[b].Contains(s));
            if (!excluded && Alg2Tracked(st, b, s)) usable[b].Insert(s);
        }
    }
}

int Alg2DrawMember(const VrsSatSet& set, LcgRandom& rng)
{
    const int count = set.Count();
    if (count == 0) return -1;
    int n = rng.Next() % count;
    for (int id = 0; id < kVrsSatCount; ++id)
        if (set.Contains(id) && n-- == 0) return id;
    return -1;
}

int PickWeightedSatellite(const double weights[kVrsSatCount], const double elevSin[kVrsSatCount], LcgRandom& rng)
{
    double w[kAlg2GpsSats] = {};
    double total = 0.0;
    for (int s = 0; s < kAlg2GpsSats; ++s) {
        if (weights[s] == 0.0) continue;
        const double x = weights[s] * elevSin[s];
        w[s] = std::isfinite(x) ? x : 0.0;
        total += w[s];
    }
    if (!(total > 0.0)) return -1;
    // Scaled so that the full draw reaches exactly the running sum's end.
    const double level = total * (static_cast<double>(rng.Next()) / kDrawFull);
    double sum = 0.0;
    for (int s = 0; s < kAlg2GpsSats; ++s) {
        sum += w[s];
        if (w[s] > 0.0 && sum >= level) return s;
    }
    return -1;
}

void VrsFixAlg2::DropUntrackedFixes(const VrsState& st)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSmoothedSlot& l1 = st.filterBlocks[b].smoothed[kVrsStateCarrL1];
        const VrsSmoothedSlot& l2 = st.filterBlocks[b].smoothed[kVrsStateCarrL2];
        alg2FixedL1[b] = l1.time.IsValid() ? VrsSatSetBoth(alg2FixedL1[b], l1.set) : VrsSatSet();
        alg2FixedL2[b] = l2.time.IsValid() ? VrsSatSetBoth(alg2FixedL2[b], l2.set) : VrsSatSet();
    }
}

void VrsFixAlg2::ConsolidateFixedSets()
{
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < kVrsMaxBases; ++b) changed = TrimBase(alg2FixedL1[b], alg2FixedL2[b]) || changed;
    }
    const VrsSatSet network = AnchorNetwork(alg2FixedL1);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        alg2FixedL1[b] &= network;
        alg2FixedL2[b] &= network;
    }
}

void VrsFixAlg2::UpdateFixedBaseSets()
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (alg2FixedL1[b].Count() < 2) baseFixedL1.Remove(b);
        if (alg2FixedL2[b].Count() < 2) baseFixedL2.Remove(b);
    }
}

int VrsFixAlg2::SelectReferenceSatellite(const VrsSatSet usable[kVrsMaxBases], const double elevSin[kVrsSatCount],
                                         LcgRandom& rng, VrsSatSet& fixedBases, VrsSatSet& floatBases) const
{
    fixedBases = floatBases = {};
    double count[kVrsSatCount] = {};
    bool anyFixed = false;
    for (int s = 0; s < kAlg2GpsSats; ++s) anyFixed = (count[s] = CountBases(usable, alg2FixedL1, s)) > 0 || anyFixed;
    if (!anyFixed)
        for (int s = 0; s < kAlg2GpsSats; ++s) count[s] = CountBases(usable, nullptr, s);
    const int M = PickWeightedSatellite(count, elevSin, rng);
    if (M < 0) return -1;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!usable[b].Contains(M)) continue;
        if (alg2FixedL1[b].Contains(M)) fixedBases.Insert(b);
        else if (alg2FixedL1[b].lo == 0) floatBases.Insert(b);
    }
    return M;
}

int VrsFixAlg2::SelectSecondSatellite(const VrsSatSet usable[kVrsMaxBases], const double elevSin[kVrsSatCount],
                                      int M, const VrsSatSet& fixedBases, const VrsSatSet& floatBases,
                                      LcgRandom& rng, VrsSatSet& K, VrsSatSet& L) const
{
    K = L = {};
    const int total = fixedBases.Count() + floatBases.Count();
    if (M < 0 || M >= kAlg2GpsSats || total == 0) return -1;
    const bool fixedMode = rng.Next() % total < fixedBases.Count();
    BaseSplit split;
    SplitBases(usable, alg2FixedL1, split);
    double weights[kVrsSatCount] = {};
    for (int s = 0; s < kVrsSatCount; ++s)
        if (s != M) weights[s] = SecondWeight(fixedMode, fixedBases, floatBases, split, s);
    const int N = PickWeightedSatellite(weights, elevSin, rng);
    if (N < 0) return -1;
    K = VrsSatSetBoth(fixedBases, split.fixedAt[N]);
    if (K.Empty()) {
        const VrsSatSet& drawFrom = fixedBases.Empty() ? floatBases : fixedBases;
        K = Single(Alg2DrawMember(VrsSatSetBoth(drawFrom, split.floatAt[N]), rng));
        if (StartsConflictingValues(alg2FixedL1, M, N)) K = {};
    }
    if (K.Empty()) return N;
    const VrsSatSet& modeBases = fixedMode ? fixedBases : floatBases;
    L = VrsSatSetMinus(VrsSatSetBoth(modeBases, split.floatAt[N]), K);
    return N;
}
