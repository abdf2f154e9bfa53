#include "vrs/vrs_dd_search.h"

// Choice of the ambiguities and reference bases for one search.

namespace {

constexpr double kDrawScale = 3.051944088384301e-05;  // 1/32766
constexpr double kRunningFloor = 1e-10;

VrsSatSet OtherHalf(const VrsSatSet& set, int half) { return VrsHalfSet(set, 1 - half); }

int HalfCount(const VrsBaseSets& sets, int half)
{
    int count = 0;
    for (const VrsSatSet& set : sets) count += VrsHalfSet(set, half).Count();
    return count;
}

// The satellites of one half of set, replaced by keep.
void ReplaceHalf(VrsSatSet& set, const VrsSatSet& keep, int half)
{
    set = VrsSatSetUnion(OtherHalf(set, half), VrsHalfSet(keep, half));
}

// A new datum needs bases that share at least two satellites: the base that
// shares most with the others becomes the reference.
int ChooseNewReference(int& ref, VrsBaseSets& search, int half)
{
    int best = 0;
    ref = -1;
    for (int i = 0; i < kVrsMaxBases; ++i) {
        int sum = 0;
        for (int j = 0; j < kVrsMaxBases; ++j) {
            const int shared = VrsHalfSet(VrsSatSetBoth(search[i], search[j]), half).Count();
            if (j != i && shared >= 2) sum += shared;
        }
        if (sum > best) {
            best = sum;
            ref = i;
        }
    }
    VrsSatSet kept;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (b == ref) continue;
        VrsSatSet shared = ref < 0 ? VrsSatSet() : VrsHalfSet(VrsSatSetBoth(search[b], search[ref]), half);
        if (shared.Count() < 2) shared = VrsSatSet();
        ReplaceHalf(search[b], shared, half);
        kept |= shared;
    }
    if (ref >= 0) ReplaceHalf(search[ref], kept, half);
    return HalfCount(search, half);
}

bool InOtherFixedSearch(int svId, int base, const VrsSatSet fixed[kVrsMaxBases], const VrsBaseSets& search,
                        int half)
{
    for (int c = 0; c < kVrsMaxBases; ++c)
        if (c != base && !VrsHalfSet(fixed[c], half).Empty() && search[c].Contains(svId)) return true;
    return false;
}

// An existing datum: a satellite new to it needs two bases that can refer it
// to their receiver terms; a base new to it needs two satellites with terms.
int KeepWhatTheDatumHolds(const int totalFixed[kVrsSatCount], const VrsSatSet fixed[kVrsMaxBases],
                          VrsBaseSets& search, int half)
{
    const int first = VrsHalfFirst(half);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const bool hasFixed = !VrsHalfSet(fixed[b], half).Empty();
        VrsSatSet withTerm;
        for (int s = first; s < first + 32; ++s) {
            if (!search[b].Contains(s)) continue;
            if (totalFixed[s] > 0) withTerm.Insert(s);
            else if (!hasFixed || !InOtherFixedSearch(s, b, fixed, search, half)) search[b].Remove(s);
        }
        if (!hasFixed && withTerm.Count() < 2) ReplaceHalf(search[b], VrsSatSet(), half);
    }
    return HalfCount(search, half);
}

}  // namespace

int WeightedRandomSatellite(unsigned members, const double weights[kVrsSatCount], int offset, LcgRandom& rng)
{
    const int count = BitCount32(members);
    if (count < 2) return -1;
    double sum = 0.0;
    for (int i = 0; i < 32; ++i)
        if ((members >> i) & 1u) sum += weights[offset + i];
    if (sum > 0.0) {
        const double threshold = rng.Next() * sum * kDrawScale;
        double running = kRunningFloor;
        for (int i = 0; i < 32; ++i) {
            if (!((members >> i) & 1u)) continue;
            running += weights[offset + i];
            if (running >= threshold) return offset + i;
        }
    }
    int pick = rng.Next() % count;
    for (int i = 0; i < 32; ++i)
        if (((members >> i) & 1u) && pick-- == 0) return offset + i;
    return -1;
}

int ChooseReferenceBase(int& ref, int currentRef, const int totalFixed[kVrsSatCount],
                        const VrsSatSet fixed[kVrsMaxBases], VrsBaseSets& search, int half)
{
    if (currentRef < 0) return ChooseNewReference(ref, search, half);
    ref = currentRef;
    return KeepWhatTheDatumHolds(totalFixed, fixed, search, half);
}

bool PrepareSearchSets(VrsBaseSets& searchL1, VrsBaseSets& searchL2, const VrsBaseSets& fixMaskL1,
                       const VrsBaseSets& fixMaskL2, int minDD, const VrsStateSpace& stateSpace,
                       VrsDatumRefs& refs)
{
    for (int signal = 0; signal < 2; ++signal) {
        VrsBaseSets& search = signal == 0 ? searchL1 : searchL2;
        const VrsBaseSets& fixMask = signal == 0 ? fixMaskL1 : fixMaskL2;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            const VrsSatSet& floats = stateSpace.FloatSets(signal)[b];
            VrsSatSet mask = fixMask[b];
            // A base whose every fixed satellite of a half is masked has no
            // usable datum there this epoch.
            for (int half = 0; half < 2; ++half) {
                const VrsSatSet fixedHalf = VrsHalfSet(stateSpace.FixedSets(signal)[b], half);
                if (!fixedHalf.Empty() && VrsSatSetMinus(fixedHalf, mask).Empty()) mask |= VrsHalfSet(floats, half);
            }
            search[b] = VrsSatSetMinus(floats, mask);
        }
    }
    // Order of the choices: L1 GPS, L1 GLONASS, L2 GPS, L2 GLONASS.
    int count = 0;
    for (int signal = 0; signal < 2; ++signal) {
        for (int half = 0; half < 2; ++half) {
            count += ChooseReferenceBase(VrsRefOf(refs, signal, half), stateSpace.RefBase(signal, half),
                                         stateSpace.TotalFixed(signal), stateSpace.FixedSets(signal),
                                         signal == 0 ? searchL1 : searchL2, half);
        }
    }
    const VrsDatumRefs& held = stateSpace.refBase;
    const bool noDatum = held.l1Gps < 0 && held.l1Glo < 0 && held.l2Gps < 0 && held.l2Glo < 0;
    return !(count < minDD && noDatum);
}
