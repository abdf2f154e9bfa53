#pragma once

// Datum and double differences of the network ambiguity search.  Undifferenced
// ambiguities are not integers; only double differences between two bases and
// two satellites are.  Per signal and system half one reference base is held
// at zero, every satellite gets a satellite term (its ambiguity at the first
// base that fixes it) and every other base a receiver term (the ambiguity of
// one reference satellite there).  The searched ambiguities become double
// differences against those terms, on a working copy of the state, and stand
// at its front; after an accepted search the integers are written and the
// reduced state goes back to the state space.

#include <array>
#include <cstdint>
#include <span>

#include "foundation/lcg_random.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"
#include "vrs/vrs_tmatrix.h"

inline constexpr const char* kVrsSearchUnit = "VrsSearch";

// One satellite set per base.
using VrsBaseSets = std::array<VrsSatSet, kVrsMaxBases>;
// The working copy of the filter state that the search rearranges.
using VrsWorkCovariance = TsymMatrix<kVrsMaxStates, PoolStore>;
using VrsWorkVector = Tvector<kVrsMaxStates, PoolStore>;

// First satellite index of a system half.
inline int VrsHalfFirst(int half) { return half == kVrsHalfGps ? 0 : kVrsFirstGloIndex; }


// A member of a 32-bit half drawn with probability by weight (weights from
// position offset on), uniformly when the weights give nothing.  Returns
// offset + bit, or -1 with fewer than two members.
int WeightedRandomSatellite(unsigned members, const double weights[kVrsSatCount], int offset, LcgRandom& rng);

// Narrows one signal's search sets in one half to what a datum with the
// reference `currentRef` (-1: none yet, one is chosen into ref) can hold.
// Returns the members left in that half over all bases.
int ChooseReferenceBase(int& ref, int currentRef, const int totalFixed[kVrsSatCount],
                        const VrsSatSet fixed[kVrsMaxBases], VrsBaseSets& search, int half);

// Search sets from the float sets less the fix masks, and the epoch's
// reference bases.  False when too few ambiguities remain for a first datum.
bool PrepareSearchSets(VrsBaseSets& searchL1, VrsBaseSets& searchL2, const VrsBaseSets& fixMaskL1,
                       const VrsBaseSets& fixMaskL2, int minDD, const VrsStateSpace& stateSpace,
                       VrsDatumRefs& refs);

// One search call's view of the ambiguity bookkeeping.  The state space
// changes only through the integer arrays and CommitFixedAmbiguities; the
// copies here follow the working copy as it is rearranged.
class VrsSearch {
public:
    VrsSearch(VrsStateSpace& space, const VrsBaseSets& searchSetsL1, const VrsBaseSets& searchSetsL2,
              const VrsDatumRefs& epochRefs);

    void SetUpDatum(const double satWeight[kVrsSatCount], LcgRandom& rng, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void FormDoubleDifferences(VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void IsolateSearchBlock(VrsWorkCovariance& Ps, VrsWorkVector& xs);
    // False, with nothing written, when a leading entry is no integer of 32 bits.
    bool WriteIntegers(const VrsWorkVector& xs);
    void CollectFixedSets(VrsBaseSets& setsL1, VrsBaseSets& setsL2) const;
    int CountSearchAmbiguities() const;
    void CommitFixedAmbiguities(VrsWorkCovariance& Ps, VrsWorkVector& xs);
    // After an accepted partial fix: the deselected entries (flag 1, one flag
    // per searched entry in their order) become float ambiguities again, and
    // datum terms made this epoch that no longer serve a fixed ambiguity are
    // released.  False, with nothing changed, when the search block is not
    // isolated or the flags do not cover it.
    bool ApplyPartialFix(std::span<const std::uint8_t> flags, VrsWorkCovariance& Ps, VrsWorkVector& xs);

    // Positions in the working copy as it stands; -1 when there is none.
    int FloatIndex(int signal, int base, int svId) const;
    int SatTermIndex(int signal, int svId) const;
    int RecTermIndex(int signal, int base, int half) const;

    VrsBaseSets& Search(int signal) { return signal == 0 ? searchL1 : searchL2; }
    const VrsBaseSets& Search(int signal) const { return signal == 0 ? searchL1 : searchL2; }
    VrsBaseSets& Floats(int signal) { return signal == 0 ? n1Sets : n2Sets; }
    const VrsBaseSets& Floats(int signal) const { return signal == 0 ? n1Sets : n2Sets; }
    VrsBaseSets& Fixed(int signal) { return signal == 0 ? fixedL1 : fixedL2; }
    const VrsBaseSets& Fixed(int signal) const { return signal == 0 ? fixedL1 : fixedL2; }
    int* Total(int signal) { return signal == 0 ? totalFixedL1 : totalFixedL2; }
    const int* Total(int signal) const { return signal == 0 ? totalFixedL1 : totalFixedL2; }

    VrsDatumRefs refBase;  // chosen for this epoch
    VrsStateSpace& stateSpace;
    VrsBaseSets searchL1{}, searchL2{};
    VrsBaseSets n1Sets{}, n2Sets{};
    VrsBaseSets fixedL1{}, fixedL2{};
    int totalFixedL1[kVrsSatCount] = {};
    int totalFixedL2[kVrsSatCount] = {};
    VrsDatumRefs stateRef;  // the datum the working copy is arranged for
    // The searched entries stand at the front (after IsolateSearchBlock);
    // before that they sit in their bases' float blocks.
    bool isolated = false;

private:
    void FixReferenceBase(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void FixReferenceSatellites(int signal, const double satWeight[kVrsSatCount], LcgRandom& rng,
                                VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void FixNewSatellites(int signal, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void MakeTerm(int signal, int base, int svId, bool receiverTerm, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void ReturnDeselected(int signal, std::span<const std::uint8_t> flags, int& k, int& front,
                          VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void ReleaseTerm(int signal, int base, int svId, bool receiverTerm, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void ReleaseNewSatelliteTerms(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    void ReleaseNewReceiverTerms(int signal, int half, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    int OccurrenceCount(int signal, int svId) const;
    VrsSatSet Held(int signal, int base) const;
    int HeldCount(int signal) const;
    int SearchFront() const;
    int TermsStart(int signal) const;
    bool HasRecTerm(int signal, int base, int half) const;
};
