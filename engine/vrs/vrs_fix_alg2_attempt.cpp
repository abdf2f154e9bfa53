// The second fixing algorithm: one attempt from the draw of the pair to the
// search, the smoothed ratio and the stored fixes.

#include <algorithm>
#include <cmath>
#include <vector>

#include "vrs/vrs_fix_alg2.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_search.h"

namespace {

// Searches the information matrix W (reduced and factorised in place): r0 is
// the ratio over its critical value, limited, and 0 when the search gives no
// best candidate; best receives that candidate in the coordinates of frac.
// False when W cannot be factorised.
bool SearchPair(Alg2Covariance& W, const double* frac, int ratioLevel, std::int32_t* best, double& r0)
{
    const unsigned R = W.dim();
    r0 = 0.0;
    Alg2Covariance ld(R);
    double reduced[kAlg2MaxFloat];
    std::vector<double> z(std::size_t{R} * R);
    // The search runs in reduced coordinates, so z is kept to carry the winning candidate back to
    // the order of frac.
    if (!PrepareSearch(W, ld, frac, reduced, z.data())) return false;
    std::vector<VrsCandidate> items(kAlg2Candidates);
    VrsCandidateList list;
    list.n = R;
    list.items = items.data();
    list.capacity = kAlg2Candidates;
    const double ratio = IntegerSearch(&list, &W, reduced);
    // No usable candidate is an outcome and not a failure: r0 stays 0 and the caller still feeds
    // it to the ratio filters.
    if (list.bestIndex < 0 || !CandidateToUnreduced(z.data(), items[list.bestIndex].z, R, best)) return true;
    const double r = ratio / RatioCriticalValue(R, static_cast<unsigned>(ratioLevel));
    // A ratio that is infinite or not a number counts as 0, not as the limit, so it lends no
    // support to a fix.
    r0 = std::isfinite(r) ? std::min(r, kAlg2RatioLimit) : 0.0;
    return true;
}

bool IsSat(int s) { return s >= 0 && s < kVrsSatCount; }
bool IsBase(int b) { return b >= 0 && b < kVrsMaxBases; }

}  // namespace

// Failures come back as codes, a completed attempt as its smoothed ratio. The steps share one pair
// record: K holds the bases the differences lean on, L the bases to fix, and the anchor is drawn
// from K.
double VrsFixAlg2::FixAmbiguities(VrsState& st, char useCodes, char ionoModel, char useWaasLong,
                                  const double elevSin[kVrsSatCount], const VrsSatSet excludeA[kVrsMaxBases],
                                  const VrsSatSet excludeB[kVrsMaxBases], int ratioLevel, LcgRandom& rng)
{
    // Upkeep precedes the null check, so the sets are pruned even when no attempt follows.
    // Untracked fixes go first because their loss can leave a lone satellite for the consolidation
    // to remove; the base sets are then judged by the final counts.
    DropUntrackedFixes(st);
    ConsolidateFixedSets();
    UpdateFixedBaseSets();
    if (!elevSin) return kAlg2NoReference;
    VrsSatSet usable[kVrsMaxBases];
    Alg2UsableSets(st, excludeA, excludeB, usable);
    Alg2Pair pair;
    VrsSatSet fixedBases, floatBases;
    pair.M = SelectReferenceSatellite(usable, elevSin, rng, fixedBases, floatBases);
    if (pair.M < 0) return kAlg2NoReference;
    pair.N = SelectSecondSatellite(usable, elevSin, pair.M, fixedBases, floatBases, rng, pair.K, pair.L);
    if (pair.K.Empty()) return kAlg2NoAnchor;
    if (pair.L.Empty()) return kAlg2NoBaseToFix;

    Alg2Covariance P;
    Alg2Float f;
    const Alg2Models models{ionoModel, useWaasLong};
    const double code = useCodes == 'Y' ? CodeCarrierFloat(st, models, elevSin, rng, pair, P, f)
                                        : CarrierFloat(st, models, elevSin, rng, pair, P, f);
    if (code < 0.0) return code;
    // Afterwards P and f cover only the bases of L, L1 entries before L2, which is the order
    // StoreFixedValues reads.
    if (!ConditionOnFixed(P, pair.K, pair.L, pair.M, pair.N, pair.anchor, f)) return kAlg2ConditioningFailed;
    if (!P.Invert()) return kAlg2FloatNotInverted;
    std::int32_t best[kAlg2MaxFloat] = {};
    double r0 = 0.0;
    if (!SearchPair(P, f.frac, ratioLevel, best, r0)) return kAlg2SearchNotFactored;
    const double v = SmoothRatio(pair.M, pair.N, r0);
    if (v >= 1.0 && StoreFixedValues(best, f.pInt, pair.L, pair.M, pair.N, pair.anchor)) {
        // The evidence gathered so far is spent once the values are stored, so both satellites
        // start again from 0. v was taken before the reset and is still returned.
        for (int s : {pair.M, pair.N}) {
            ratioFilter[s].Reset(0.0);
            VrsLogMessage(ContrastRatioFilter::kResetTrace, false);
        }
    }
    return v;
}

// Both satellites' filters take r0; the pair is as sure as its less sure one.
double VrsFixAlg2::SmoothRatio(int M, int N, double r0)
{
    // Each satellite keeps its filter across attempts, so ratios from its earlier pairs count too.
    const double vM = ratioFilter[M].Update(r0);
    const double vN = ratioFilter[N].Update(r0);
    return std::min(vM, vN);
}

bool VrsFixAlg2::StoreFixedValues(const std::int32_t* c, const double* pInt, const VrsSatSet& L, int M, int N,
                                  int anchor)
{
    if (!c || !pInt || !Alg2BasesInRange(L) || !IsSat(M) || !IsSat(N) || !IsBase(anchor)) return false;
    double(&v1)[kVrsMaxBases][kVrsSatCount] = alg2FixedValueL1;
    double(&v2)[kVrsMaxBases][kVrsSatCount] = alg2FixedValueL2;
    const int a = anchor;
    // The level of a base's values cancels in a double difference, so an anchor without M may
    // start it at 0. N then starts at the value of M, which needs M set first, and the sets may
    // grow only after these tests.
    if (!alg2FixedL1[a].Contains(M)) v1[a][M] = 0.0;
    if (!alg2FixedL2[a].Contains(M)) v2[a][M] = 0.0;
    if (!alg2FixedL1[a].Contains(N)) v1[a][N] = v1[a][M];
    if (!alg2FixedL2[a].Contains(N)) v2[a][N] = v2[a][M];
    for (VrsSatSet* set : {&alg2FixedL1[a], &alg2FixedL2[a]}) set->Insert(M), set->Insert(N);
    // c and pInt hold the L1 entries of L, then its L2 entries, so the j-th base has its L2 entry
    // at n + j.
    const unsigned n = static_cast<unsigned>(L.Count());
    unsigned j = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!L.Contains(b)) continue;
        if (!alg2FixedL1[b].Contains(M)) v1[b][M] = v1[a][M];
        // Solves the double difference against the anchor for the value of N at b. With c + pInt =
        // 7, anchor values M = 2 and N = 5, and M = 2 at b, N becomes 7 + 3 + 2 = 12, and 12 - 5 -
        // 2 + 2 gives 7 back.
        v1[b][N] = c[j] + pInt[j] + (v1[a][N] - v1[a][M]) + v1[b][M];
        if (!alg2FixedL2[b].Contains(M)) v2[b][M] = v2[a][M];
        v2[b][N] = c[n + j] + pInt[n + j] + (v2[a][N] - v2[a][M]) + v2[b][M];
        for (VrsSatSet* set : {&alg2FixedL1[b], &alg2FixedL2[b]}) set->Insert(M), set->Insert(N);
        ++j;
    }
    return true;
}
