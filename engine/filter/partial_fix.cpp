/*
 * Resolves the float ambiguities in the filter workspace to integers. The set is decorrelated into
 * z-space and searched; if its ratio misses the threshold, the ambiguities on which the candidates
 * agree may be searched again and fixed alone by FixSubset, which also updates the filter state.
 * Otherwise the integers go back to the caller, optionally chosen by a known baseline length and
 * inclination. The workspace's state, covariance, search matrix and fix gain must be prepared for
 * the same ambiguity order beforehand.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "filter/ambiguity_groups.h"
#include "filter/ambiguity_search.h"
#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

using namespace ambiguity;

namespace {

// Normalised ratio that the agreeing ambiguities must exceed before a second search is worth
// running.
constexpr double kMinReducedRatio = 6.0;
constexpr int kMaxTransformRowLength = 20;
constexpr double kDiagonalLoad = 1e-10;
constexpr double kMaxRatio = 1e12;
// Ratios reported when known geometry leaves one candidate or none: just above and far below 1.0,
// the value at which a normalised ratio meets its threshold.
constexpr double kOnePassing = 1.01;
constexpr double kNonePassing = 0.01;

double NormRatio(double second, double best) {
    const double r = second / best;
    // A zero best norm gives infinity or NaN; both fail the comparison and become the cap.
    return r < kMaxRatio ? r : kMaxRatio;
}

// kNotFixed is returned before the workspace state and covariance are rewritten, so the caller can
// go on with the full set; kFailed makes the caller return 0.
enum class SubsetResult { kFailed, kNotFixed, kFixed };

// Fixes the kept z-space ambiguities of the decorrelated search on the spot:
// carries the workspace into z-space, conditions everything else on a
// second search over the kept ones, carries it back and runs the hold steps.
SubsetResult FixSubset(KfState& s, int level, double sigma, double partialThreshold, int capacity, const bool* excluded,
                       const double* a, const double* f, const std::int32_t* z, double* ratioNorm,
                       ArenaVector* companion) {
    FilterWorkspace& w = Workspace();
    const int n = w.workCov.n;
    const int m = static_cast<int>(w.searchCount);
    const ZTransform& dt = w.decorrelationTransform;
    const int bt = w.basisTransform.n;
    int kept[kMaxSearchAmbiguities];
    int others[kMaxFilterStates];
    int nk = 0;
    int ne = 0;
    // With m = 5 and ambiguity 1 excluded, kept is 0, 2, 3, 4 and others starts with 1, followed
    // by every state from m on.
    for (int j = 0; j < m; ++j) (excluded[j] ? others[ne++] : kept[nk++]) = j;
    for (int p = m; p < n; ++p) others[ne++] = p;

    ArenaSymMatrix C(kMaxFilterStates, U16(n));
    ArenaVector y(kMaxFilterStates, U16(n));
    // C and y are working copies, so giving up before the back-transformation leaves the workspace
    // values as they were. States from m on are outside the transform and are copied.
    TransformCovariance(dt, ZDirection::IntoSearch, m, n, w.workCov, C);
    TransformLeading(dt, ZDirection::IntoSearch, m, w.workState.begin, y.begin);
    for (int i = m; i < n; ++i) y[U16(i)] = w.workState[U16(i)];

    ArenaSymMatrix info(kMaxSearchAmbiguities, U16(nk));
    auto loadKept = [&](double load) {
        for (int i = 0; i < nk; ++i)
            for (int j = 0; j <= i; ++j) info.rows[i][j] = C.Get(U16(kept[i]), U16(kept[j]));
        for (int i = 0; i < nk; ++i) info.rows[i][i] += load;
    };
    loadKept(0.0);
    if (!info.Invert()) {
        // Invert works in place, so the covariance is loaded afresh before the retry with a
        // slightly raised diagonal.
        loadKept(kDiagonalLoad);
        if (!info.Invert()) {
            s.SyncBasisRefs();
            return SubsetResult::kFailed;
        }
    }
    // The gain is the covariance of the others with the kept, times the inverse of the kept
    // covariance. It must be formed before FactorLdl replaces that inverse by its factors.
    ArenaMatrix gain(kMaxFilterStates - 1, kMaxSearchAmbiguities, U16(ne), U16(nk));
    for (int p = 0; p < ne; ++p)
        for (int k = 0; k < nk; ++k) {
            double sum = 0.0;
            for (int l = 0; l < nk; ++l) sum += C.Get(U16(others[p]), U16(kept[l])) * info.Get(U16(l), U16(k));
            gain.rows[p][k] = sum;
        }

    double d[kMaxSearchAmbiguities];
    // The second search runs relative to the first one's integers: a = 3.2 with z = 3 gives d =
    // 0.2, and a result b = 0 confirms 3.
    for (int k = 0; k < nk; ++k) d[k] = a[kept[k]] - z[kept[k]];
    if (!info.FactorLdl(nullptr)) {
        s.SyncBasisRefs();
        return SubsetResult::kFailed;
    }
    SearchCandidate items[kMaxSearchCandidates];
    CandidateList list;
    list.n = nk;
    list.items = items;
    list.capacity = capacity;
    const double r2 = RtkIntegerSearch(&list, &info, d);
    if (r2 == 0.0) {
        s.SyncBasisRefs();
        return SubsetResult::kFailed;
    }
    const double subsetNorm = r2 / GetRatioThreshold(nk, level);
    if (subsetNorm < partialThreshold) return SubsetResult::kNotFixed;
    *ratioNorm = subsetNorm;

    const std::int32_t* b = items[list.bestIndex].values;
    double diff[kMaxSearchAmbiguities];
    for (int k = 0; k < nk; ++k) {
        diff[k] = d[k] - b[k];
        // The kept states become whole numbers: floor part, first integer and second-search offset
        // together.
        y[U16(kept[k])] = f[kept[k]] + z[kept[k]] + b[k];
    }
    // Combinations from m up to bt are held at the fixed variance below, so their values are not
    // shifted by the gain.
    auto isFixedCombination = [&](int p) { return bt > 0 && p >= m && p < bt; };
    for (int p = 0; p < ne; ++p) {
        if (isFixedCombination(others[p])) continue;
        double sum = 0.0;
        for (int k = 0; k < nk; ++k) sum += diff[k] * gain.rows[p][k];
        y[U16(others[p])] -= sum;
    }
    // Takes from the others the covariance explained by the kept. It reads the kept rows of C and
    // so must run before hold zeroes them.
    for (int p = 0; p < ne; ++p)
        for (int q = 0; q <= p; ++q) {
            double sum = 0.0;
            for (int k = 0; k < nk; ++k) sum += gain.rows[p][k] * C.Get(U16(kept[k]), U16(others[q]));
            *C.At(U16(others[p]), U16(others[q])) -= sum;
        }
    const double variance = sigma * sigma;
    auto hold = [&](int j) {
        // Zeroing covers the diagonal too, so the variance is set afterwards.
        for (int k = 0; k < n; ++k) *C.At(U16(j), U16(k)) = 0.0;
        C.rows[j][j] = variance;
    };
    for (int k = 0; k < nk; ++k) hold(kept[k]);
    if (bt > 0)
        for (int j = m; j < bt; ++j) hold(j);

    TransformCovariance(dt, ZDirection::BackFromSearch, m, n, C, w.workCov);
    TransformLeading(dt, ZDirection::BackFromSearch, m, y.begin, w.workState.begin);
    for (int i = m; i < n; ++i) w.workState[U16(i)] = y[U16(i)];

    TraceLog(("\n[Ambiguity fixed partial : " + Int(nk) + " from " + Int(m) + "; ambRatio= " + Fix3(*ratioNorm) +
              "]\n")
                 .c_str());
    s.RestoreStateSpace();
    // The workspace already holds the fixed solution here; rows are added and the fix applied only
    // if the position check passes.
    if (!s.CheckPositionJump(true)) return SubsetResult::kFailed;
    s.AddFixedRows(nk, kept, &y);
    s.ApplyFixedAmbiguities(companion);
    s.CheckBasisRows(sigma);
    return SubsetResult::kFixed;
}

}  // namespace

// Returns 0 on failure and 1 when the search succeeded, even if the ratio is too low, so callers
// must judge by *ratioNorm. *partial asks for a subset attempt on entry and on success tells
// whether one was applied.
double KfState::FixAmbiguitiesPartial(int level, double* ratio, double* dimension, double sigma,
                                      double partialThreshold, int candidates, bool* partial, double* fullRatioNorm,
                                      double* ratioNorm, int* fixInt, double* frac, ArenaVector* companion,
                                      const ArenaMatrix* axes, const AmbiguityFixSettings* settings) {
    FilterWorkspace& w = Workspace();
    const int m = static_cast<int>(w.searchCount);
    if (m < 1 || m > kMaxSearchAmbiguities) {
        SyncBasisRefs();
        return 0.0;
    }
    candidates = ClampSearchCandidates(candidates);
    double a[kMaxSearchAmbiguities];
    double f[kMaxSearchAmbiguities];
    for (int i = 0; i < m; ++i) {
        a[i] = frac[i];
        // Splitting off the floor makes the integers found offsets: a float of 12.3 with fraction
        // 0.3 and offset 0 means 12.
        f[i] = std::floor(w.workState[U16(i)]);
    }
    ZTransform& dt = w.decorrelationTransform;
    dt.n = U16(m);
    dt.rowBytes = U16(4 * m);
    // The decorrelation records its steps in dt, so it has to start from identity.
    dt.SetIdentity();

    bool ok = false;
    {
        ArenaSymMatrix factors(kMaxSearchAmbiguities, U16(m));
        ok = factors.Decorrelate(w.searchInfo, dt, a, f);
    }
    ok = ok && w.searchInfo.FactorLdl(nullptr);
    if (!ok) {
        SyncBasisRefs();
        return 0.0;
    }

    SearchCandidate items[kMaxSearchCandidates];
    CandidateList list;
    list.n = m;
    list.items = items;
    list.capacity = candidates;
    const double r = RtkIntegerSearch(&list, &w.searchInfo, a);
    if (r == 0.0) {
        SyncBasisRefs();
        return 0.0;
    }
    const double t = GetRatioThreshold(m, level);
    *ratioNorm = r / t;
    *ratio = r;
    *dimension = m;
    std::int32_t z[kMaxSearchAmbiguities];
    std::copy_n(items[list.bestIndex].values, m, z);

    // The request is read before *partial is cleared for its role as result. A ratio of 2.4
    // against a threshold of 3 gives 0.8 and allows the attempt.
    const bool tryPartial = *partial && *ratioNorm < 1.0;
    *partial = false;
    if (tryPartial) {
        bool excluded[kMaxSearchAmbiguities] = {};
        int e = 0;
        for (int j = 0; j < m; ++j) {
            // An ambiguity is dropped when any candidate disagrees with the best one: (3, 1, 5)
            // and (3, 2, 5) drop the middle one.
            for (int c = 0; c < list.count && !excluded[j]; ++c) excluded[j] = items[c].values[j] != z[j];
            long long length = 0;
            for (int k = 0; k < m; ++k) length += std::llabs(dt.Zinv[j][k]);
            // Long combinations are dropped too: a row 12, −6, 4 has length 22, above the limit of
            // 20.
            if (length > kMaxTransformRowLength) excluded[j] = true;
            e += excluded[j];
        }
        if (e < m) {
            *fullRatioNorm = *ratioNorm;
            // The listed candidates agree on the kept values, so the worst norm replaces the
            // second best. Norms 2, 3 and 50 give 25; against a threshold of 3 that is 8.3, enough
            // to go on.
            double worst = items[0].norm;
            for (int c = 1; c < list.count; ++c) worst = std::max(worst, items[c].norm);
            *ratioNorm = NormRatio(worst, items[list.bestIndex].norm) / GetRatioThreshold(m - e, level);
            // The negated test also turns away NaN.
            if (!(*ratioNorm > kMinReducedRatio)) {
                *ratioNorm = *fullRatioNorm;
            } else {
                switch (FixSubset(*this, level, sigma, partialThreshold, candidates, excluded, a, f, z, ratioNorm,
                                  companion)) {
                    case SubsetResult::kFailed: return 0.0;
                    case SubsetResult::kNotFixed: *ratioNorm = *fullRatioNorm; break;
                    case SubsetResult::kFixed: *partial = true; break;
                }
            }
        }
    }

    // Back to the search order: fractional parts as given, integers as
    // offsets to the floor of each float ambiguity.
    auto toSearchOrder = [&dt, m](const std::int32_t* zs, int* out) {
        for (int i = 0; i < m; ++i) {
            long long sum = 0;
            // Applies the transpose of Z: rows (1, 0) and (2, 1) with zs = (3, −1) give (1, −1).
            for (int j = 0; j < m; ++j) sum += static_cast<long long>(dt.Z[j][i]) * zs[j];
            out[i] = static_cast<int>(sum);
        }
    };
    // Decorrelation changed a, while fixGain below expects search order. fixInt receives the full
    // search's integers, also after a partial fix.
    for (int i = 0; i < m; ++i) a[i] = frac[i];
    toSearchOrder(z, fixInt);

    if (settings && settings->arrowOperation && !*partial && axes) {
        const double tolLen = settings->lengthToleranceFactor1 * settings->lengthToleranceFactor2;
        // Largest height difference the known inclination permits: 2 m at 30° with a 0.05 m
        // tolerance allows 1.05 m.
        const double tolAng =
            std::fabs(std::sin(settings->knownAngle * gnss::kPi / 180.0)) * settings->knownLength + tolLen;
        // End of the position and clock states, with x, y, z at b − 4 to b − 2. The loop's bounds
        // on b keep row − m from going negative; if they fail, no candidate passes.
        const int b = P.n - 3 * posVelOn - clkVelOn;
        int best = -1;
        int second = -1;
        int bestInt[kMaxSearchAmbiguities];
        int candidate[kMaxSearchAmbiguities];
        for (int c = 0; c < list.count && b >= 4 && b - 4 >= m; ++c) {
            toSearchOrder(items[c].values, candidate);
            double dx[3];
            for (int p = 0; p < 3; ++p) {
                const int row = b - 4 + p;
                double sum = 0.0;
                // Moves the float position to where it would lie with this candidate's integers.
                for (int j = 0; j < m; ++j) sum += (a[j] - candidate[j]) * w.fixGain.rows[row - m][j];
                dx[p] = w.workState[U16(row)] - sum;
            }
            const double length = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]) * gnss::kLambdaL1;
            double vertical = 0.0;
            for (int p = 0; p < 3; ++p) vertical += dx[p] * axes->rows[p][2];
            vertical *= gnss::kLambdaL1;
            if (std::fabs(length - settings->knownLength) > tolLen || std::fabs(vertical) > tolAng) continue;
            if (best < 0 || items[c].norm < items[best].norm) {
                // The old best becomes second: passing norms 5, 3, 4 end with 3 as best and 4 as
                // second.
                second = best;
                best = c;
                std::copy_n(candidate, m, bestInt);
            } else if (second < 0 || items[c].norm < items[second].norm) {
                second = c;
            }
        }
        // The ratio is now taken among passing candidates only. If none passes, fixInt keeps the
        // full search's integers and the low ratio marks them.
        if (second >= 0) {
            *ratioNorm = NormRatio(items[second].norm, items[best].norm) / t;
            std::copy_n(bestInt, m, fixInt);
        } else if (best >= 0) {
            *ratioNorm = kOnePassing;
            std::copy_n(bestInt, m, fixInt);
        } else {
            *ratioNorm = kNonePassing;
        }
    }
    return 1.0;
}
