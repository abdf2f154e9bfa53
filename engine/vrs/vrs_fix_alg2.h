#pragma once

// The network's second ambiguity fixing.  Each call draws one GPS satellite
// pair, forms the float double differences of that pair between bases from
// the snapshot's smoothed code and carrier, conditions them on the pair's
// earlier fixes, searches, and keeps per base and satellite integer L1 and L2
// values whose double differences are the fixes.  After it, the per-base
// common terms and carrier offsets that the corrections read.
//
// What it reads of the snapshot: per base the base block (baseId, longitude
// and latitude, the model tables, observedSet for the satellites with models)
// and the four smoothed slots of the filter block; a satellite's slot value at
// t is value + rate (t - slot time).

#include <array>
#include <cstdint>
#include <utility>

#include "filter/contrast_ratio_filter.h"
#include "foundation/lcg_random.h"
#include "nep/gps_time.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_tmatrix.h"

inline constexpr int kAlg2GpsSats = 32;
inline constexpr unsigned kAlg2Candidates = 16;
inline constexpr double kAlg2RatioLimit = 1.1;
inline constexpr unsigned kAlg2RatioSmoothing = 3;  // the filters' gain is 1/3
// Four blocks (N1, N2, ionosphere, range) of at most 16 bases.
inline constexpr unsigned kAlg2MaxFloat = 4 * kVrsMaxBases;
inline constexpr unsigned kAlg2MaxBases = kVrsMaxBases + 1;

// Return codes of FixAmbiguities (non-negative: the smoothed ratio).
inline constexpr double kAlg2NoReference = -20.0;
inline constexpr double kAlg2NoAnchor = -21.0;
inline constexpr double kAlg2NoBaseToFix = -22.0;
inline constexpr double kAlg2SearchNotFactored = -32.0;
inline constexpr double kAlg2FloatNotInverted = -31.0;
inline constexpr double kAlg2ConditioningFailed = -33.0;
inline constexpr double kAlg2UpdateFailed = -58.0;

using Alg2Covariance = TsymMatrix<kAlg2MaxFloat, PoolStore>;
using Alg2Vector = Tvector<kAlg2MaxFloat, PoolStore>;
using Alg2BaseCorrelation = TsymMatrix<kAlg2MaxBases, PoolStore>;

// A satellite's smoothed value in slot (kVrsStateCodeL1 ...) of base at t.
double Alg2SlotValue(const VrsState& st, int base, int slot, int s, const GpsTime& t);
// s has smoothed values in all four slots of base, each slot with a valid time.
bool Alg2Tracked(const VrsState& st, int base, int s);

// Per base the satellites an attempt may use: tracked in all four slots, in
// neither exclusion set, at a base in use.  Null exclusion arrays exclude
// nothing.
void Alg2UsableSets(const VrsState& st, const VrsSatSet excludeA[kVrsMaxBases],
                    const VrsSatSet excludeB[kVrsMaxBases], VrsSatSet usable[kVrsMaxBases]);
// A base set holds base indexes only.
inline bool Alg2BasesInRange(const VrsSatSet& bases) { return bases.hi == 0 && (bases.lo >> kVrsMaxBases) == 0; }
// A member of set drawn uniformly (the n-th of rng.Next() mod its size); -1,
// with no draw, when the set is empty.
int Alg2DrawMember(const VrsSatSet& set, LcgRandom& rng);

// The pair of one attempt: M the reference and N the second satellite; K the
// bases whose double differences of the pair are fixed (the anchor is drawn
// from it), L the bases to fix.  Base sets hold base indexes.
struct Alg2Pair {
    int M = -1;
    int N = -1;
    VrsSatSet K;
    VrsSatSet L;
    int anchor = -1;
};

// Float double differences (b - anchor, N - M) of one attempt: L1 entries
// first, then L2, one per base; value = pInt + frac.
struct Alg2Float {
    unsigned count = 0;
    double pInt[kAlg2MaxFloat] = {};
    double frac[kAlg2MaxFloat] = {};
};

// The option letters of an attempt that shape its single differences.
struct Alg2Models {
    char ionoModel = 'N';
    char useWaasLong = 'N';
};

// The single differences N - M at a base, corrected by the models: carrier
// in cycles, code in metres.
struct Alg2Single {
    double phi1 = 0.0;
    double phi2 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
};
Alg2Single Alg2SingleDifferences(const VrsState& st, int base, int M, int N, const Alg2Models& models);

// A GPS satellite drawn with probability proportional to weight times
// elevSin; -1 when no weight is positive or the draw reaches none (a draw of
// 32767).  The weights are not changed.
int PickWeightedSatellite(const double weights[kVrsSatCount], const double elevSin[kVrsSatCount], LcgRandom& rng);

// sigma^2 (1 + d) e^-d between the bases of the set, ascending, with d from
// their longitude and latitude differences over one scale.
void FillBaseCorrelation(Alg2BaseCorrelation& C, const VrsState& st, const VrsSatSet& bases, double sigma,
                         double scale);

// Every row and column of every block becomes the difference to the anchor's
// of the same block, then the anchor's rows leave: blocks of |K u L| become
// blocks of |K u L| - 1.  False, nothing changed, when the matrix does not
// hold two or four such blocks or the anchor is not in K u L.
bool DifferenceToAnchor(Alg2Covariance& P, const VrsSatSet& K, const VrsSatSet& L, int anchor);

// One group of n observations z[first, first + n) on the four blocks of the
// state (h0 ... h3 at each row's base); z takes the innovations.  False when
// the innovation covariance cannot be inverted.
bool UpdateDdFloat(Alg2Covariance& P, Alg2Vector& x, double* z, unsigned n, unsigned first, double a, double h0,
                   double h1, double h2, double h3);

// Per base a term common to its satellites (m), from the smoothed L1 codes
// with the satellites' errors correlated between bases; 16 zeros when
// nothing can be estimated.
void EstimateBaseCommonTerms(const GpsTime& t, double out[kVrsMaxBases], const VrsState& st);

class VrsFixAlg2 {
public:
    // Every ratio filter back to 0, with one log line each.
    void ResetRatioFilters();

    // One attempt; the smoothed ratio of the pair (>= 0) or a negative code.
    double FixAmbiguities(VrsState& st, char useCodes, char ionoModel, char useWaasLong,
                          const double elevSin[kVrsSatCount], const VrsSatSet excludeA[kVrsMaxBases],
                          const VrsSatSet excludeB[kVrsMaxBases], int ratioLevel, LcgRandom& rng);
    void UpdateBaseOffsets(const VrsState& st);
    // The fixed sets and values, the terms and the base flags into each
    // base's filter block.
    void PublishInto(VrsState& st) const;

    // Steps of a call, open to tests.
    void DropUntrackedFixes(const VrsState& st);
    void ConsolidateFixedSets();
    void UpdateFixedBaseSets();
    // The reference satellite, or -1; the bases where it is usable and fixed,
    // and those where it is usable with no GPS fix at all.
    int SelectReferenceSatellite(const VrsSatSet usable[kVrsMaxBases], const double elevSin[kVrsSatCount],
                                 LcgRandom& rng, VrsSatSet& fixedBases, VrsSatSet& floatBases) const;
    // The second satellite and the sets K and L; -1 when no second satellite
    // was drawn.  K and L stay empty when no anchor can be had, and when an
    // anchor without a fix of N would give the pair values that disagree with
    // its fixes elsewhere.
    int SelectSecondSatellite(const VrsSatSet usable[kVrsMaxBases], const double elevSin[kVrsSatCount], int M,
                              const VrsSatSet& fixedBases, const VrsSatSet& floatBases, LcgRandom& rng,
                              VrsSatSet& K, VrsSatSet& L) const;
    // Carrier-only covariance of the single differences at the bases: the L1
    // block, then the L2 block.
    void BuildCarrierCovariance(Alg2Covariance& P, const VrsState& st, const VrsSatSet& bases, double elevSinM,
                                double elevSinN) const;
    // The float values of L given the fixed double differences of the bases
    // of K (K ends empty); P and f keep the 2|L| entries of L.  False when
    // the shapes disagree or the fixed block cannot be inverted.
    bool ConditionOnFixed(Alg2Covariance& P, VrsSatSet& K, const VrsSatSet& L, int M, int N, int anchor,
                          Alg2Float& f) const;
    // Candidate c (L1 entries of L, then L2) added to pInt becomes the fixed
    // double differences of the bases of L against the anchor.  False, nothing
    // stored, for a satellite or base out of range.
    bool StoreFixedValues(const std::int32_t* c, const double* pInt, const VrsSatSet& L, int M, int N, int anchor);

    double alg2FixedValueL1[kVrsMaxBases][kVrsSatCount] = {};
    double alg2FixedValueL2[kVrsMaxBases][kVrsSatCount] = {};
    VrsSatSet alg2FixedL1[kVrsMaxBases];
    VrsSatSet alg2FixedL2[kVrsMaxBases];
    double commonTerm[kVrsMaxBases] = {};
    double offsetL1[kVrsMaxBases] = {};
    double offsetL2[kVrsMaxBases] = {};
    VrsSatSet baseFixedL1;  // bit b: base b
    VrsSatSet baseFixedL2;
    std::array<ContrastRatioFilter, kVrsSatCount> ratioFilter = MakeRatioFilters();

    // Model constants; the core sets them before every call.
    double ionoSigma = 10.0;
    double rangeSigma = 1.1;
    double ionoScale = 30.0;
    double ionoScaleY = 30.0;
    double rangeScale = 30.0;
    double rangeScaleY = 30.0;
    double carrierSigmaL1 = 0.05;
    double carrierSigmaL2 = 0.05;

private:
    double CodeCarrierFloat(const VrsState& st, const Alg2Models& models, const double elevSin[kVrsSatCount],
                            LcgRandom& rng, Alg2Pair& pair, Alg2Covariance& P, Alg2Float& f) const;
    double CarrierFloat(const VrsState& st, const Alg2Models& models, const double elevSin[kVrsSatCount],
                        LcgRandom& rng, Alg2Pair& pair, Alg2Covariance& P, Alg2Float& f) const;
    double SmoothRatio(int M, int N, double r0);

    static std::array<ContrastRatioFilter, kVrsSatCount> MakeRatioFilters();
};
