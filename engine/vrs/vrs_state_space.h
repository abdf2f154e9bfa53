#pragma once

// The network filter's state vector and covariance with the bookkeeping that
// says which parameter every state stands for.  States come and go epoch by
// epoch; the vector is always the concatenation of thirteen blocks in a fixed
// order (float N1, float N2, L1 and L2 satellite datum terms, L1 and L2
// receiver datum terms, ionosphere, second-order ionosphere, orbit,
// troposphere, clock, position residuals, code bias), each block ordered by
// base and then satellite index.  The block starts are derived from the sets
// after every change, so they cannot drift from what the sets hold.
//
// A fixed ambiguity has no state of its own:
//   N(b, s) = integer(b, s) + satellite term(s) + receiver term(b, system half),
// where the reference base of a signal and half has receiver term zero.

#include <array>
#include <cstdint>

#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_tmatrix.h"

struct Xyz;

inline constexpr const char* kVrsStateSpaceUnit = "VrsStateSpace";
inline constexpr int kVrsMaxStates = 1888;
inline constexpr int kVrsMaxBases = 16;
inline constexpr int kVrsHalfGps = 0;
inline constexpr int kVrsHalfGlo = 1;

using VrsStateVector = Tvector<kVrsMaxStates>;
using VrsStateCovariance = TsymMatrix<kVrsMaxStates>;
using VrsSatValues = Tvector<kVrsSatCount>;

// Event types of PrintEvent.
enum VrsEventType : unsigned {
    kVrsEventN1 = 0,
    kVrsEventN2 = 1,
    kVrsEventIono = 2,
    kVrsEventOrbit = 3,
    kVrsEventTropo = 4,
    kVrsEventClock = 5,
    kVrsEventPosRes = 6,
    kVrsEventCodeBias = 7,
    kVrsEventAll = 8,
};

// Reference base of the datum terms per signal and system half; -1: none.
struct VrsDatumRefs {
    int l1Gps = -1;
    int l1Glo = -1;
    int l2Gps = -1;
    int l2Glo = -1;
};

// The reference base of a signal (0 L1, 1 L2) and system half.
inline int& VrsRefOf(VrsDatumRefs& refs, int signal, int half)
{
    if (signal == 0) return half == kVrsHalfGps ? refs.l1Gps : refs.l1Glo;
    return half == kVrsHalfGps ? refs.l2Gps : refs.l2Glo;
}
inline int VrsRefOf(const VrsDatumRefs& refs, int signal, int half)
{
    return VrsRefOf(const_cast<VrsDatumRefs&>(refs), signal, half);
}

// Datum shift accumulated by reference moves, in cycles.
struct VrsDatumShifts {
    double l1Gps = 0.0;
    double l1Glo = 0.0;
    double l2Gps = 0.0;
    double l2Glo = 0.0;
};

// One base's published ambiguities (sets and values in cycles).
struct VrsAmbiguityBlock {
    VrsSatSet ambFixedL1;
    VrsSatSet ambDatumL1;
    VrsSatSet ambFreeL1;
    VrsSatSet ambFixedL2;
    VrsSatSet ambDatumL2;
    VrsSatSet ambFreeL2;
    double ambL1[kVrsSatCount] = {};
    double ambL2[kVrsSatCount] = {};
};

inline bool VrsValidBase(int base) { return base >= 0 && base < kVrsMaxBases; }

// Signal 0 is L1, 1 is L2; half 0 is GPS (indexes 0-31), 1 GLONASS (32-63).
inline int VrsHalfOf(int svId) { return svId < 32 ? kVrsHalfGps : kVrsHalfGlo; }
inline VrsSatSet VrsHalfSet(const VrsSatSet& set, int half)
{
    return half == kVrsHalfGps ? VrsSatSet(set.lo, 0u) : VrsSatSet(0u, set.hi);
}

class VrsStateSpace {
public:
    VrsStateSpace();
    VrsStateSpace(const VrsStateSpace&) = delete;
    VrsStateSpace& operator=(const VrsStateSpace&) = delete;

    // ---- events and elementary removal
    static void PrintEvent(char sign, unsigned type, int id, int base, double covar);
    int RemoveFromBlock(int svId, VrsSatSet& set, int start);
    int RemoveFromBlockPair(int svId, VrsSatSet& set, int offset1, int offset2);

    // ---- switches
    void SetSecondOrderIono(bool on, const double (*baseLonLatDeg)[2], double a, double b, double c, double d,
                            double e);
    void SetOrbitFourStates(bool on);
    void SetPositionResiduals(bool on);
    void SetTroposphere(bool on);
    void SetCodeBias(bool on);
    // Opens one uncorrelated rate state per ionosphere state; with positions,
    // rate states of one satellite at two bases are correlated by distance.
    // False, with nothing opened, when the block does not fit.
    bool EnableSecondOrderIono(double sigma, double xLen, double yLen, const double (*lonLat)[2]);

    // ---- reset, removal, inflation
    void Reset(int flags, int base);
    void RemoveSatellite(int svId);
    void InflateAmbiguities(int base);
    void InflateBase(int base);
    void InflateFloatAll();
    void InflatePosResidual(int base, double add);
    void ZeroPositionResiduals(int base);
    void RegularizeDiagonal();

    int TotNumOfAmbiguity() const { return ionoStart[0]; }
    const int* TotalFixedL1() const { return totalFixedL1; }
    const int* TotalFixedL2() const { return totalFixedL2; }

    // ---- hand-over from the ambiguity search; refs in the search's order
    // (L1 GPS, L1 GLONASS, L2 GPS, L2 GLONASS) become the named struct here.
    template <class Sym, class Vec>
    void SetAmbiguityStructure(const VrsSatSet newN1[16], const VrsSatSet newN2[16], const VrsSatSet newFixedL1[16],
                               const VrsSatSet newFixedL2[16], const int newTotalL1[64], const int newTotalL2[64],
                               const VrsDatumRefs& refs, int removed, const Sym& newP, const Vec& newX);

    // ---- opening states; each returns what it opened.  A full state space
    // opens nothing more and logs one line; callers drop what lacks a state.
    VrsSatSet EnsureN1(int base, const VrsSatSet& sats, const VrsSatValues& values, double sigma);
    VrsSatSet EnsureN2(int base, const VrsSatSet& sats, const VrsSatValues& values, double sigma);
    VrsSatSet AddFloatAmbiguities(const VrsSatSet& sats, const VrsSatValues& values, VrsSatSet& floatSet, int start,
                                  double sigma, const VrsSatSet& fixedSet, int base, int signal);
    VrsSatSet AddFloatAmbiguitiesAt(const VrsSatSet& sats, const double values[64], VrsSatSet& floatSet, int start,
                                    const double variances[64], const VrsSatSet& fixedSet, int base, int signal);
    VrsSatSet EnsureOrbit(const VrsSatSet& sats, double sigmaXyz, double sigmaT, double sigmaBias,
                          const VrsSatSet& tight);
    bool EnsureTroposphere(int base, double sigma, double value);
    bool EnsureClock(int base, double sigma, double value);
    bool EnsurePosResidual(int base, double sigma, double value);
    bool EnsureCodeBias(int base, double sigma, double value);

    // ---- correlated opening: a new state regressed on the same parameter at
    // the other bases, so that it starts with the correlation of the process
    // model.  Positions per base: lon/lat in degrees (3600: unknown), ECEF,
    // ellipsoidal height.  A full state space opens nothing more and logs once.
    // Marks reducedSigmaSats for the epoch; opens the ionosphere of what obs
    // holds and the base lacks.  Returns the states added.
    int AddIonoStates(int base, const VrsSatSet& obs, double sigmaIono, const double (*lonLat)[2], double xIono,
                      double yIono, double sigmaIonoX, double sigmaIonoV, const VrsSatSet& reducedSigmaSats);
    int InitIono(int base, const VrsSatSet& obs, double sigmaIono, const double (*lonLat)[2], double xIono,
                 double yIono, double sigmaIonoX, double sigmaIonoV, const VrsSatSet& reducedSigmaSats);
    // True when the base's state was opened.
    bool InitTropo(int base, double sigmaTropo, const Xyz* ecef, const double* height, double tropoDistCorr,
                   double tropoHeightCorr);
    bool InitPos(int base, double initialPosCommonSigma, const Xyz* ecef, double posSpaceCorr);
    // Regression of the last state of the model covariance C on the leading
    // ones: g = C_oo^-1 c and rest = prior - c'g (prior: the unloaded last
    // diagonal), by the determinant ratio when that cancels, prior when it is
    // not positive.  False when C_oo cannot be inverted.  Logs for the block
    // (kVrsEventIono, kVrsEventTropo or kVrsEventPosRes) of base and svId.
    static bool RegressNewState(const TsymMatrix<17, PoolStore>& C, double prior, TpoolVector<16>& g, double& rest,
                                unsigned block, int base, int svId);

    // ---- closing single states
    void RemoveIono(int svId, int base);
    void RemovePosResidual(int base);
    void RemoveCodeBias(int base);

    // ---- propagation and noise
    template <class Vec, class Sym, class Pair, class Diag>
    void TimeUpdate(const Vec& D, const Sym& Q, const Pair& left, const Pair& right, const Diag& diag);
    void AmbiguityNoise(double dt, int base, const VrsSatSet& stepL1, const VrsSatSet& stepL2,
                        const VrsSatSet& rateL1, const VrsSatSet& rateL2, double step, double rate);
    void CorrectOrbit(int svId, double dRange, const double posA[3], const double posB[3], const double frameA[9],
                      const double frameB[9], double clockA, double clockB);

    // ---- fixed ambiguities
    void RemoveN1(int svId, int base);
    void RemoveN2(int svId, int base);
    void UnfixAmbiguities(const VrsSatSet& l1, const VrsSatSet& l2, int base, double variance);
    void RestoreBlock(double variance);
    void SubtractFixedL1(int base, double* values, const VrsSatSet& sats) const;
    void SubtractFixedL2(int base, double* values, const VrsSatSet& sats) const;
    void CopyAmbiguitiesTo(const std::array<VrsAmbiguityBlock*, kVrsMaxBases>& blocks, char mode) const;
    void FillAmbiguityState(const std::array<VrsAmbiguityBlock*, kVrsMaxBases>& blocks) const;

    // ---- block bookkeeping
    // Derives every start from the sets and switches; checks that the blocks
    // add up to the dimension of x and P.
    void UpdateStarts();
    // Inserts one state (zero covariance with the rest); false when full.
    bool InsertState(int index, double variance, double value);
    void RemoveState(int index);
    bool HasRoom(int count) const { return static_cast<int>(P.dim()) + count <= kVrsMaxStates; }
    void LogFull(const char* what, int id) const;

    // Index of a parameter by the block rule; -1 when it has no state.
    int N1Index(int base, int svId) const;
    int N2Index(int base, int svId) const;
    int IonoIndex(int base, int svId) const;
    int Iono2Index(int base, int svId) const;
    int OrbitIndex(int svId) const;
    int TropoIndex(int base) const;
    int ClockIndex(int base) const;
    int PosResIndex(int base) const;
    int CodeBiasIndex(int base) const;
    int SatTermIndex(int signal, int svId) const;
    int RecTermIndex(int signal, int base, int half) const;
    bool HasRecTerm(int signal, int base, int half) const;

    // Per-signal views of the paired fields.
    VrsSatSet* FloatSets(int signal) { return signal == 0 ? n1Sets : n2Sets; }
    const VrsSatSet* FloatSets(int signal) const { return signal == 0 ? n1Sets : n2Sets; }
    VrsSatSet* FixedSets(int signal) { return signal == 0 ? fixedL1 : fixedL2; }
    const VrsSatSet* FixedSets(int signal) const { return signal == 0 ? fixedL1 : fixedL2; }
    int* TotalFixed(int signal) { return signal == 0 ? totalFixedL1 : totalFixedL2; }
    const int* TotalFixed(int signal) const { return signal == 0 ? totalFixedL1 : totalFixedL2; }
    int (*FixedInts(int signal))[kVrsSatCount] { return signal == 0 ? fixedIntL1 : fixedIntL2; }
    const int (*FixedInts(int signal) const)[kVrsSatCount] { return signal == 0 ? fixedIntL1 : fixedIntL2; }
    int& RefBase(int signal, int half);
    int RefBase(int signal, int half) const;
    double& Shift(int signal, int half);
    double Shift(int signal, int half) const;

    // ---- fields
    VrsSatSet n1Sets[kVrsMaxBases];
    VrsSatSet n2Sets[kVrsMaxBases];
    VrsSatSet fixedL1[kVrsMaxBases];
    VrsSatSet fixedL2[kVrsMaxBases];
    VrsSatSet ionoSats[kVrsMaxBases];
    VrsSatSet epochSats[kVrsMaxBases];
    int totalFixedL1[kVrsSatCount] = {};
    int totalFixedL2[kVrsSatCount] = {};
    bool secondOrderIono = false;
    VrsSatSet orbitSats;
    bool orbitFourStates = false;
    VrsSatSet epochOrbitSats;
    VrsSatSet tropoBases;
    bool tropoOn = false;
    VrsSatSet clockBases;
    bool posResOn = false;
    VrsSatSet posResBases;
    bool codeBiasOn = false;
    VrsSatSet codeBiasBases;
    int n1Start[kVrsMaxBases] = {};
    int n2Start[kVrsMaxBases] = {};
    int satL1Start = 0;
    int satL2Start = 0;
    int recL1Start = 0;
    int recL2Start = 0;
    int ionoStart[kVrsMaxBases] = {};
    int iono2Start[kVrsMaxBases] = {};
    int orbitStart = 0;
    int tropoStart = 0;
    int clockStart = 0;
    int posResStart = 0;
    int codeBiasStart = 0;
    VrsDatumRefs refBase;
    VrsDatumShifts shift;
    int fixedIntL1[kVrsMaxBases][kVrsSatCount] = {};
    int fixedIntL2[kVrsMaxBases][kVrsSatCount] = {};
    VrsStateCovariance P;
    VrsStateVector x;
    bool fixReferenceAmbigs = false;

private:
    void EndTimeUpdate();
    void RemoveFloat(int signal, int svId, int base);
    void RemoveFixed(int signal, int svId, int base);
    void MoveReference(int signal, int half, int newRef);
    void UnfixSignal(int signal, const VrsSatSet& sats, int base, double variance);
    VrsSatSet SinglyFixed(int signal, int base) const;
    void KeepLargestGroup(int half, double variance);
    void RemoveOrbitOf(int svId);
    void RemoveBaseBlock(VrsSatSet& bases, int start, int base, int width, unsigned event);
    void SubtractFixed(int signal, int base, double* values, const VrsSatSet& sats) const;
};

// ------------------------------------------------------------ templates

template <class Sym, class Vec>
void VrsStateSpace::SetAmbiguityStructure(const VrsSatSet newN1[16], const VrsSatSet newN2[16],
                                          const VrsSatSet newFixedL1[16], const VrsSatSet newFixedL2[16],
                                          const int newTotalL1[64], const int newTotalL2[64],
                                          const VrsDatumRefs& refs, int /*removed*/, const Sym& newP,
                                          const Vec& newX)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        n1Sets[b] = newN1[b];
        n2Sets[b] = newN2[b];
        fixedL1[b] = newFixedL1[b];
        fixedL2[b] = newFixedL2[b];
    }
    for (int s = 0; s < kVrsSatCount; ++s) {
        totalFixedL1[s] = newTotalL1[s];
        totalFixedL2[s] = newTotalL2[s];
    }
    refBase = refs;
    P.Resize(newP.dim());
    x.Resize(newX.dim());
    P = newP;
    x = newX;
    UpdateStarts();
}

template <class Vec, class Sym, class Pair, class Diag>
void VrsStateSpace::TimeUpdate(const Vec& D, const Sym& Q, const Pair& left, const Pair& right, const Diag& diag)
{
    x.ScaleBy(D);
    P.ScaleBy(D);
    if (secondOrderIono) {
        const unsigned start = static_cast<unsigned>(ionoStart[0]);
        x.ApplyBlockTransition(diag, left, right, start);
        P.ApplyBlockTransition(diag, left, right, start, P);  // the in-place congruence needs no work matrix
    }
    P += Q;
    EndTimeUpdate();
}
