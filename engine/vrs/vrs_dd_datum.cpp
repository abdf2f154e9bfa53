#include <cmath>
#include <cstdint>

#include "foundation/saturated_int.h"
#include "vrs/vrs_dd_search.h"

// The datum terms, double differences and write-back of one search, on the
// working copy.  Positions are derived from the sets held here, the same
// block rule as the state space's, so they follow every move.

namespace {

void MoveState(VrsWorkCovariance& Ps, VrsWorkVector& xs, int from, int to)
{
    VRS_CHECK(from >= 0 && to >= 0, "from >= 0 && to >= 0", kVrsSearchUnit, 1);
    Ps.MoveRowColumn(from, to);
    const double value = xs[static_cast<unsigned>(from)];
    xs.RemoveAt(static_cast<unsigned>(from));
    xs.InsertAt(to, &value);
}

// State k becomes k - l.  A missing term is a broken datum, never "the last
// state" of the matrix primitive.
void SubtractState(VrsWorkCovariance& Ps, VrsWorkVector& xs, int k, int l)
{
    VRS_CHECK(k >= 0 && l >= 0, "k >= 0 && l >= 0", kVrsSearchUnit, 2);
    Ps.SubtractRowColumn(k, l);
    xs[static_cast<unsigned>(k)] -= xs[static_cast<unsigned>(l)];
}

// State k becomes k + l: the inverse of SubtractState.
void AddState(VrsWorkCovariance& Ps, VrsWorkVector& xs, int k, int l)
{
    VRS_CHECK(k >= 0 && l >= 0, "k >= 0 && l >= 0", kVrsSearchUnit, 6);
    Ps.CombineRowColumn(k, l, 1.0);
    xs[static_cast<unsigned>(k)] += xs[static_cast<unsigned>(l)];
}

}  // namespace

VrsSearch::VrsSearch(VrsStateSpace& space, const VrsBaseSets& searchSetsL1, const VrsBaseSets& searchSetsL2,
                     const VrsDatumRefs& epochRefs)
    : refBase(epochRefs), stateSpace(space), searchL1(searchSetsL1), searchL2(searchSetsL2),
      stateRef(space.refBase)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        n1Sets[b] = space.n1Sets[b];
        n2Sets[b] = space.n2Sets[b];
        fixedL1[b] = space.fixedL1[b];
        fixedL2[b] = space.fixedL2[b];
        // Only float ambiguities can be searched.
        searchL1[b] = VrsSatSetBoth(searchL1[b], n1Sets[b]);
        searchL2[b] = VrsSatSetBoth(searchL2[b], n2Sets[b]);
    }
    for (int s = 0; s < kVrsSatCount; ++s) {
        totalFixedL1[s] = space.totalFixedL1[s];
        totalFixedL2[s] = space.totalFixedL2[s];
    }
}

// ------------------------------------------------------------ positions

VrsSatSet VrsSearch::Held(int signal, int base) const
{
    const VrsSatSet floats = Floats(signal)[base];
    return isolated ? floats : VrsSatSetUnion(floats, Search(signal)[base]);
}

int VrsSearch::HeldCount(int signal) const
{
    int count = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) count += Held(signal, b).Count();
    return count;
}

int VrsSearch::SearchFront() const { return isolated ? CountSearchAmbiguities() : 0; }

int VrsSearch::FloatIndex(int signal, int base, int svId) const
{
    if (!VrsValidBase(base) || !Held(signal, base).Contains(svId)) return -1;
    int index = SearchFront() + (signal == 0 ? 0 : HeldCount(0));
    for (int b = 0; b < base; ++b) index += Held(signal, b).Count();
    return index + Held(signal, base).Ordinal(svId);
}

int VrsSearch::TermsStart(int signal) const
{
    int index = SearchFront() + HeldCount(0) + HeldCount(1);
    if (signal == 1)
        for (int s = 0; s < kVrsSatCount; ++s) index += totalFixedL1[s] > 0;
    return index;
}

int VrsSearch::SatTermIndex(int signal, int svId) const
{
    const int* total = Total(signal);
    if (svId < 0 || svId >= kVrsSatCount || total[svId] <= 0) return -1;
    int index = TermsStart(signal);
    for (int s = 0; s < svId; ++s) index += total[s] > 0;
    return index;
}

bool VrsSearch::HasRecTerm(int signal, int base, int half) const
{
    return !VrsHalfSet(Fixed(signal)[base], half).Empty() && VrsRefOf(stateRef, signal, half) != base;
}

int VrsSearch::RecTermIndex(int signal, int base, int half) const
{
    if (!VrsValidBase(base) || !HasRecTerm(signal, base, half)) return -1;
    int index = TermsStart(1);
    for (int s = 0; s < kVrsSatCount; ++s) index += totalFixedL2[s] > 0;
    if (signal == 1)
        for (int b = 0; b < kVrsMaxBases; ++b) index += HasRecTerm(0, b, kVrsHalfGps) + HasRecTerm(0, b, kVrsHalfGlo);
    for (int b = 0; b < base; ++b) index += HasRecTerm(signal, b, kVrsHalfGps) + HasRecTerm(signal, b, kVrsHalfGlo);
    if (half == kVrsHalfGlo) index += HasRecTerm(signal, base, kVrsHalfGps);
    return index;
}

// ------------------------------------------------------------ datum

// The ambiguity of (base, svId) becomes a datum term of integer 0: it leaves
// the float block for its place among the satellite or receiver terms.
void VrsSearch::MakeTerm(int signal, int base, int svId, bool receiverTerm, VrsWorkCovariance& Ps,
                         VrsWorkVector& xs)
{
    const int from = FloatIndex(signal, base, svId);
    Floats(signal)[base].Remove(svId);
    Search(signal)[base].Remove(svId);
    Fixed(signal)[base].Insert(svId);
    ++Total(signal)[svId];
    stateSpace.FixedInts(signal)[base][svId] = 0;
    const int to = receiverTerm ? RecTermIndex(signal, base, VrsHalfOf(svId)) : SatTermIndex(signal, svId);
    MoveState(Ps, xs, from, to);
}

void VrsSearch::FixReferenceBase(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    const int ref = VrsRefOf(refBase, signal, half);
    if (VrsRefOf(stateRef, signal, half) >= 0 || !VrsValidBase(ref)) return;
    VrsRefOf(stateRef, signal, half) = ref;
    const int first = VrsHalfFirst(half);
    for (int s = first; s < first + 32; ++s)
        if (Search(signal)[ref].Contains(s)) MakeTerm(signal, ref, s, false, Ps, xs);
}

void VrsSearch::FixReferenceSatellites(int signal, const double satWeight[kVrsSatCount], LcgRandom& rng,
                                       VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int half = 0; half < 2; ++half) {
            const VrsSatSet searched = VrsHalfSet(Search(signal)[b], half);
            if (searched.Empty() || !VrsHalfSet(Fixed(signal)[b], half).Empty()) continue;
            const unsigned word = half == kVrsHalfGps ? searched.lo : searched.hi;
            const int refSv = WeightedRandomSatellite(word, satWeight, VrsHalfFirst(half), rng);
            VRS_CHECK(refSv >= 0, "refSv != UINT_MAX", kVrsSearchUnit, 3);
            SubtractState(Ps, xs, FloatIndex(signal, b, refSv), SatTermIndex(signal, refSv));
            MakeTerm(signal, b, refSv, true, Ps, xs);
        }
    }
}

void VrsSearch::FixNewSatellites(int signal, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!Search(signal)[b].Contains(s) || Total(signal)[s] > 0) continue;
            const int half = VrsHalfOf(s);
            if (VrsRefOf(stateRef, signal, half) != b)
                SubtractState(Ps, xs, FloatIndex(signal, b, s), RecTermIndex(signal, b, half));
            MakeTerm(signal, b, s, false, Ps, xs);
        }
    }
}

void VrsSearch::SetUpDatum(const double satWeight[kVrsSatCount], LcgRandom& rng, VrsWorkCovariance& Ps,
                           VrsWorkVector& xs)
{
    // Order: L1 GPS, L1 GLONASS, L2 GPS, L2 GLONASS.
    for (int signal = 0; signal < 2; ++signal)
        for (int half = 0; half < 2; ++half) FixReferenceBase(signal, half, Ps, xs);
    for (int signal = 0; signal < 2; ++signal) FixReferenceSatellites(signal, satWeight, rng, Ps, xs);
    for (int signal = 0; signal < 2; ++signal) FixNewSatellites(signal, Ps, xs);
}

// ------------------------------------------------------------ double differences

void VrsSearch::FormDoubleDifferences(VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    for (int signal = 0; signal < 2; ++signal) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (!Search(signal)[b].Contains(s)) continue;
                const int k = FloatIndex(signal, b, s);
                SubtractState(Ps, xs, k, SatTermIndex(signal, s));
                const int half = VrsHalfOf(s);
                if (VrsRefOf(stateRef, signal, half) != b) SubtractState(Ps, xs, k, RecTermIndex(signal, b, half));
                Floats(signal)[b].Remove(s);
            }
        }
    }
}

void VrsSearch::IsolateSearchBlock(VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    if (isolated) return;
    const int floatsEnd = HeldCount(0) + HeldCount(1);
    int at = 0;
    for (int signal = 0; signal < 2; ++signal) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (Search(signal)[b].Contains(s)) ++at;
                else if (Floats(signal)[b].Contains(s)) MoveState(Ps, xs, at, floatsEnd - 1);
            }
        }
    }
    isolated = true;
}

// ------------------------------------------------------------ write-back

bool VrsSearch::WriteIntegers(const VrsWorkVector& xs)
{
    const int m = CountSearchAmbiguities();
    if ((m > 0 && !isolated) || static_cast<int>(xs.dim()) < m) return false;
    for (int k = 0; k < m; ++k) {
        const double v = xs[static_cast<unsigned>(k)];
        if (!(std::fabs(v) <= INT32_MAX)) return false;
    }
    int k = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                if (Search(signal)[b].Contains(s))
                    stateSpace.FixedInts(signal)[b][s] =
                        SaturatedInt(std::round(xs[static_cast<unsigned>(k++)]), 0);
    return true;
}

void VrsSearch::CollectFixedSets(VrsBaseSets& setsL1, VrsBaseSets& setsL2) const
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        setsL1[b] = VrsSatSetUnion(fixedL1[b], searchL1[b]);
        setsL2[b] = VrsSatSetUnion(fixedL2[b], searchL2[b]);
    }
}

int VrsSearch::CountSearchAmbiguities() const
{
    int count = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) count += searchL1[b].Count() + searchL2[b].Count();
    return count;
}

void VrsSearch::CommitFixedAmbiguities(VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    VRS_CHECK(isolated || CountSearchAmbiguities() == 0, "isolated", kVrsSearchUnit, 5);
    int offsetNum = 0;
    for (int signal = 0; signal < 2; ++signal) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (!Search(signal)[b].Contains(s)) continue;
                Ps.RemoveRowColumn(0);
                xs.RemoveAt(0);
                ++Total(signal)[s];
                ++offsetNum;
            }
            Fixed(signal)[b] |= Search(signal)[b];
        }
    }
    refBase = stateRef;
    VRS_CHECK(stateSpace.TotNumOfAmbiguity() >= offsetNum, "stateSpace.TotNumOfAmbiguity() >= offsetNum",
              kVrsSearchUnit, 4);
    stateSpace.SetAmbiguityStructure(n1Sets.data(), n2Sets.data(), fixedL1.data(), fixedL2.data(), totalFixedL1,
                                     totalFixedL2, stateRef, offsetNum, Ps, xs);
}

// ------------------------------------------------------------ partial fix

namespace {
constexpr const char* kPartFixUnit = "VrsPartFix";
}

int VrsSearch::OccurrenceCount(int signal, int svId) const
{
    int count = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        count += Fixed(signal)[b].Contains(svId) || Search(signal)[b].Contains(svId);
    return count;
}

// A datum term made this epoch becomes the float ambiguity it was made from.
void VrsSearch::ReleaseTerm(int signal, int base, int svId, bool receiverTerm, VrsWorkCovariance& Ps,
                            VrsWorkVector& xs)
{
    const int half = VrsHalfOf(svId);
    const int from = receiverTerm ? RecTermIndex(signal, base, half) : SatTermIndex(signal, svId);
    Fixed(signal)[base].Remove(svId);
    --Total(signal)[svId];
    Floats(signal)[base].Insert(svId);
    const int to = FloatIndex(signal, base, svId);
    MoveState(Ps, xs, from, to);
    if (receiverTerm) AddState(Ps, xs, to, SatTermIndex(signal, svId));
    else if (VrsRefOf(stateRef, signal, half) != base) AddState(Ps, xs, to, RecTermIndex(signal, base, half));
}

void VrsSearch::ReturnDeselected(int signal, std::span<const std::uint8_t> flags, int& k, int& front,
                                 VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!Search(signal)[b].Contains(s)) continue;
            if (!flags[static_cast<size_t>(k++)]) {
                ++front;
                continue;
            }
            Search(signal)[b].Remove(s);
            Floats(signal)[b].Insert(s);
            const int to = FloatIndex(signal, b, s);
            MoveState(Ps, xs, front, to);
            const int half = VrsHalfOf(s);
            if (VrsRefOf(stateRef, signal, half) != b) AddState(Ps, xs, to, RecTermIndex(signal, b, half));
            AddState(Ps, xs, to, SatTermIndex(signal, s));
        }
    }
}

// Satellite terms of this epoch left at a single base serve no double
// difference.  Under an existing datum they were made at that base.
void VrsSearch::ReleaseNewSatelliteTerms(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    const bool newDatum = VrsRefOf(stateSpace.refBase, signal, half) < 0;
    const int first = VrsHalfFirst(half);
    for (int s = first; s < first + 32; ++s) {
        if (Total(signal)[s] <= 0 || OccurrenceCount(signal, s) != 1) continue;
        if (newDatum) {
            VRS_CHECK(Total(signal)[s] == 1, signal == 0 ? "totalFixedL1[ svId ] == 1" : "totalFixedL2[ svId ] == 1",
                      kPartFixUnit, 5);
        } else {
            VRS_CHECK(Total(signal)[s] == 1 && !stateSpace.TotalFixed(signal)[s],
                      signal == 0 ? "totalFixedL1[ svId ] == 1 && !stateSpace.TotalFixedL1()[ svId ]"
                                  : "totalFixedL2[ svId ] == 1 && !stateSpace.TotalFixedL2()[ svId ]",
                      kPartFixUnit, 3);
        }
        for (int b = 0; b < kVrsMaxBases; ++b)
            if (Fixed(signal)[b].Contains(s)) ReleaseTerm(signal, b, s, false, Ps, xs);
    }
}

// A base that joined the datum this epoch and keeps no double difference
// gives its receiver term back.
void VrsSearch::ReleaseNewReceiverTerms(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSatSet fixedHalf = VrsHalfSet(Fixed(signal)[b], half);
        if (b == VrsRefOf(stateRef, signal, half) || !VrsHalfSet(Search(signal)[b], half).Empty() ||
            fixedHalf.Count() != 1 || !VrsHalfSet(stateSpace.FixedSets(signal)[b], half).Empty())
            continue;
        for (int s = VrsHalfFirst(half); s < VrsHalfFirst(half) + 32; ++s)
            if (fixedHalf.Contains(s)) ReleaseTerm(signal, b, s, true, Ps, xs);
    }
}

bool VrsSearch::ApplyPartialFix(std::span<const std::uint8_t> flags, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    if (!isolated || flags.size() < static_cast<size_t>(CountSearchAmbiguities())) return false;
    int k = 0, front = 0;
    for (int signal = 0; signal < 2; ++signal) ReturnDeselected(signal, flags, k, front, Ps, xs);
    for (int signal = 0; signal < 2; ++signal)
        for (int half = 0; half < 2; ++half)
            if (VrsRefOf(stateSpace.refBase, signal, half) >= 0) ReleaseNewSatelliteTerms(signal, half, Ps, xs);
    for (int signal = 0; signal < 2; ++signal)
        for (int half = 0; half < 2; ++half) ReleaseNewReceiverTerms(signal, half, Ps, xs);
    for (int signal = 0; signal < 2; ++signal) {
        for (int half = 0; half < 2; ++half) {
            if (VrsRefOf(stateSpace.refBase, signal, half) >= 0) continue;
            ReleaseNewSatelliteTerms(signal, half, Ps, xs);
            // A datum of this epoch that keeps no fixed ambiguity is no datum:
            // left standing it would bar the half from every later search.
            bool anyFixed = false;
            for (int b = 0; b < kVrsMaxBases; ++b) anyFixed |= !VrsHalfSet(Fixed(signal)[b], half).Empty();
            if (!anyFixed) VrsRefOf(stateRef, signal, half) = -1;
        }
    }
    return true;
}
