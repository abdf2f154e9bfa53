/*
 * Checks the integer least-squares search behind ambiguity fixing against a published example, a
 * brute-force enumeration and hand-computed small cases. Most search tests store an information
 * matrix, optionally decorrelate it together with the float vector, factor it, run the search and
 * carry the candidates back to the original order. The transform and the random generator live in
 * the fixture's workspace, so state left by one call is there for the next and has to be set
 * again. The last tests cover the ratio thresholds, the clamp on the candidate count, the random
 * sequence and the random satellite choice.
 */
#include "filter/ambiguity_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "filter/kf_state.h"
#include "filter_fixture.h"

namespace filter_integer_search_tests {

namespace {

using IntegerSearchTest = FilterTest;

// de Jonge and Tiberius (1996), the LAMBDA method's worked example.
const double kFloat[3] = {5.45, 3.10, 2.97};
// This is the covariance. The search works on its inverse, so the tests pass it through
// GaussJordanInverse before storing it.
const double kCov[3][3] = {{6.290, 5.978, 0.544}, {5.978, 6.292, 2.340}, {0.544, 2.340, 6.288}};

Dense PublishedCov() {
    Dense q(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q(i, j) = kCov[i][j];
    return q;
}

// (z − a)ᵀ W (z − a), written out.
long double Norm(const Dense& w, const std::vector<long double>& d) {
    // d is the difference z − a, already formed. The loops visit (i, j) and (j, i) separately, so
    // w has to be filled on both sides of the diagonal.
    long double s = 0;
    for (int i = 0; i < w.rows; ++i)
        for (int j = 0; j < w.rows; ++j) s += d[i] * w(i, j) * d[j];
    return s;
}

// A ratio of 0 means the search gave no result, and then both lists are empty. Otherwise norms[k]
// belongs to values[k].
struct Found {
    double ratio = 0;
    std::vector<std::vector<int>> values;  // carried back to the float order, sorted by norm
    std::vector<double> norms;
};

// Searches the information matrix w around a, with or without the
// decorrelation, and carries the candidates back with Zᵀ.
Found Search(FilterWorkspace& ws, const Dense& w, const double* a, int capacity, bool decorrelate) {
    const int n = w.rows;
    ArenaSymMatrix info(54, 0);
    Store(w, info);
    // Decorrelate overwrites the float vector with its transformed values, so it works on a copy
    // and the caller's a stays usable for the brute-force check.
    std::vector<double> z(a, a + n);
    // Decorrelate transforms a second vector along with the floats; nothing reads it here.
    std::vector<double> other(n, 0.0);
    ZTransform& zt = ws.decorrelationTransform;
    zt.n = static_cast<std::uint16_t>(n);
    zt.rowBytes = static_cast<std::uint16_t>(4 * n);
    // The transform is kept in the workspace between calls, so it is set back each time. With
    // decorrelate off it stays the identity, and the mapping back below leaves the candidates
    // unchanged.
    zt.SetIdentity();
    if (decorrelate) {
        ArenaSymMatrix ld(54, static_cast<std::uint16_t>(n));
        EXPECT_TRUE(ld.Decorrelate(info, zt, z.data(), other.data()));
    }
    // The search takes the LDL factor, while Decorrelate reads and leaves the unfactored matrix,
    // so the factoring has to come last.
    EXPECT_TRUE(info.FactorLdl(nullptr));
    std::vector<SearchCandidate> items(kMaxSearchCandidates);
    CandidateList list;
    list.n = n;
    list.items = items.data();
    list.capacity = capacity;
    Found out;
    out.ratio = RtkIntegerSearch(&list, &info, z.data());
    // Without a result the candidate list must not be read: bestIndex is then −1.
    if (out.ratio == 0) return out;
    std::vector<int> order(list.count);
    for (int k = 0; k < list.count; ++k) order[k] = k;
    // The search leaves its candidates unsorted and names only the best one, so an index array is
    // sorted and the items stay where bestIndex points.
    std::sort(order.begin(), order.end(), [&](int p, int q) { return items[p].norm < items[q].norm; });
    EXPECT_EQ(order[0], list.bestIndex);
    for (int k : order) {
        std::vector<int> v(n);
        for (int i = 0; i < n; ++i) {
            long long s = 0;
            // The floats were transformed with Z⁻ᵀ, so the way back is Zᵀ: the row index j of Z
            // runs with the candidate's entries. The sum is kept in 64 bits until it is complete.
            for (int j = 0; j < n; ++j) s += static_cast<long long>(zt.Z[j][i]) * items[k].values[j];
            v[i] = static_cast<int>(s);
        }
        out.values.push_back(v);
        out.norms.push_back(items[k].norm);
    }
    return out;
}

TEST_F(IntegerSearchTest, PublishedLambdaExampleWithAndWithoutDecorrelation) {
    const Dense w = GaussJordanInverse(PublishedCov());
    // Both passes must give the same vectors and norms, because a unimodular transform maps
    // integer vectors one to one and keeps the norm.
    for (bool decorrelate : {false, true}) {
        SCOPED_TRACE(decorrelate ? "decorrelated" : "plain");
        // Two candidates are enough for the ratio, the second-best norm over the best: about
        // 0.3073 / 0.2183 = 1.41.
        const Found f = Search(Workspace(), w, kFloat, 2, decorrelate);
        ASSERT_EQ(f.values.size(), 2u);
        EXPECT_EQ(f.values[0], (std::vector<int>{5, 3, 4}));
        EXPECT_EQ(f.values[1], (std::vector<int>{6, 4, 4}));
        EXPECT_NEAR(f.norms[0], 0.2183, 5e-5);
        EXPECT_NEAR(f.norms[1], 0.3073, 5e-5);
        EXPECT_NEAR(f.ratio, 1.4074, 5e-4);
        // The norms are the published metric, written out here.
        EXPECT_NEAR(f.norms[0], static_cast<double>(Norm(w, {5 - 5.45L, 3 - 3.10L, 4 - 2.97L})), 1e-12);
    }
}

TEST_F(IntegerSearchTest, DecorrelationOfThePublishedExampleIsUnimodularAndReducesTheMatrix) {
    FilterWorkspace& ws = Workspace();
    const Dense q = PublishedCov();
    const Dense w = GaussJordanInverse(q);
    ArenaSymMatrix info(54, 0);
    Store(w, info);
    double a[3] = {kFloat[0], kFloat[1], kFloat[2]};
    // An integer vector sent through the same transform as the floats; it must come out as
    // integers again.
    double f[3] = {5, 3, 2};
    ZTransform& zt = ws.decorrelationTransform;
    zt.n = 3;
    zt.rowBytes = 12;
    zt.SetIdentity();
    {
        ArenaSymMatrix ld(54, 3);
        ASSERT_TRUE(ld.Decorrelate(info, zt, a, f));
    }
    Dense Z(3, 3), Zi(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Z(i, j) = zt.Z[i][j], Zi(i, j) = zt.Zinv[i][j];
    // Zinv holds the inverse transpose, hence the Transpose here. The comparison is exact, with no
    // tolerance for rounding.
    const Dense ident = Multiply(Z, Transpose(Zi));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(ident(i, j), i == j ? 1 : 0);
    // The information matrix goes over to Z·W·Zᵀ, the covariance below to Zinv·Q·Zinvᵀ, so the two
    // stay inverses of each other.
    EXPECT_TRUE(NearNormwise(Load(info), Multiply(Multiply(Z, w), Transpose(Z)), w, 1e-12));
    const Dense qz = Multiply(Multiply(Zi, q), Transpose(Zi));
    std::array<double, 3> zhat{};
    for (int i = 0; i < 3; ++i) {
        long double s = 0;
        for (int k = 0; k < 3; ++k) s += Zi(i, k) * kFloat[k];
        zhat[i] = static_cast<double>(s);
        // The floats must have been transformed in place by the same matrix that Zinv reports.
        EXPECT_NEAR(a[i], zhat[i], 1e-12);
        long double fl = 0;
        for (int k = 0; k < 3; ++k) fl += Zi(i, k) * (k == 0 ? 5 : k == 1 ? 3 : 2);
        EXPECT_EQ(f[i], static_cast<double>(fl));
    }
    // The published transform, up to order and sign, gives these values.
    const double pubZ[3] = {-4.57, 10.02, 2.35};
    const double pubDiag[3] = {4.476, 1.146, 0.626};
    // Rows may come in another order or with flipped signs, so magnitudes are compared. The
    // published 4.57, 10.02 and 2.35 lie far apart against the 0.006 tolerance, so no value can
    // match two of them, and each match must also carry its own variance.
    int matched = 0;
    for (int i = 0; i < 3; ++i)
        for (int p = 0; p < 3; ++p)
            if (std::fabs(std::fabs(zhat[i]) - std::fabs(pubZ[p])) < 0.006) {
                EXPECT_NEAR(static_cast<double>(qz(i, i)), pubDiag[p], 6e-4) << "z " << i;
                ++matched;
            }
    EXPECT_EQ(matched, 3) << zhat[0] << " " << zhat[1] << " " << zhat[2];
}

TEST_F(IntegerSearchTest, PublishedExampleFailsTheRatioTestAtEveryLevelWithoutSubset) {
    FilterWorkspace& ws = Workspace();
    const Dense q = PublishedCov();
    KfState state;
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE(level);
        // FixAmbiguitiesPartial takes its problem from the workspace, so everything is filled in
        // again for each level, whatever the previous call left there.
        ws.searchCount = 3;
        ws.otherCount = 0;
        ws.basisTransform.n = 0;
        Store(GaussJordanInverse(q), ws.searchInfo);
        Store(q, ws.workCov);
        ws.workState.SetSize(3);
        for (int i = 0; i < 3; ++i) ws.workState[static_cast<std::uint16_t>(i)] = kFloat[i];
        ws.fixGain.Resize(0, 3);
        double frac[3], fl[3];
        // Splits each float into whole part and fraction: 2.97 becomes 2 and 0.97. The filter sees
        // only the fractions here, and its integers count from the floor.
        for (int i = 0; i < 3; ++i) fl[i] = std::floor(kFloat[i]), frac[i] = kFloat[i] - fl[i];
        const double before[3] = {frac[0], frac[1], frac[2]};
        double ratio = 0, dimension = 0, full = -1, norm = 0;
        // Starts at the opposite of the expected result, so the check below fails if the call does
        // not write it.
        bool partial = true;
        int fix[3] = {};
        ASSERT_EQ(state.FixAmbiguitiesPartial(level, &ratio, &dimension, 0.01, 1.5, 4, &partial, &full, &norm, fix,
                                              frac, nullptr, nullptr, nullptr),
                  1.0);
        EXPECT_NEAR(ratio, 1.4074, 5e-4);
        EXPECT_EQ(dimension, 3.0);
        EXPECT_NEAR(norm, ratio / GetRatioThreshold(3, level), 1e-12);
        // The reported norm is the ratio over the threshold, and below 1 the test fails. At level
        // 1 that is 1.4074 / 3.4 = 0.4139.
        if (level == 1) {
            EXPECT_NEAR(norm, 0.4139, 5e-5);
        }
        EXPECT_LT(norm, 1.0);
        EXPECT_FALSE(partial);
        for (int i = 0; i < 3; ++i) {
            // For the third ambiguity the floor is 2 and the integer 4, so fix must be 2. The best
            // integers are reported although the ratio test fails.
            EXPECT_EQ(fl[i] + fix[i], (std::array<double, 3>{5, 3, 4})[i]);
            EXPECT_EQ(frac[i], before[i]);
        }
    }
}

// Well and badly conditioned covariances: Q = U·diag(λ)·Uᵀ with a random
// rotation and eigenvalues spread log-evenly over the condition number.
Dense RandomCovariance(int n, double condition, double largest, std::mt19937& rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    Dense u(n, n);
    for (int c = 0; c < n; ++c) {
        std::vector<long double> v(n);
        for (auto& e : v) e = g(rng);
        // Gram-Schmidt: takes out the part along each finished column, using the already reduced v
        // each time, so the columns come out orthogonal.
        for (int p = 0; p < c; ++p) {
            long double d = 0;
            for (int i = 0; i < n; ++i) d += v[i] * u(i, p);
            for (int i = 0; i < n; ++i) v[i] -= d * u(i, p);
        }
        long double len = 0;
        for (auto e : v) len += e * e;
        len = std::sqrt(len);
        for (int i = 0; i < n; ++i) u(i, c) = v[i] / len;
    }
    Dense q(n, n);
    for (int k = 0; k < n; ++k) {
        // Eigenvalues fall from largest to largest / condition in equal factors: n = 3, largest 4
        // and condition 1e6 give 4, 4e-3 and 4e-6. The max keeps n = 1 from dividing by zero.
        const long double lambda = largest * std::pow(condition, -static_cast<long double>(k) / std::max(n - 1, 1));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) q(i, j) += u(i, k) * lambda * u(j, k);
    }
    return q;
}

// Every integer vector of the box that holds {z : (z − a)ᵀQ⁻¹(z − a) ≤ chi2}
// (half-widths sqrt(chi2·Q_ii)), with its norm, best first.
std::vector<std::pair<long double, std::vector<int>>> BruteForce(const Dense& q, const Dense& w, const double* a,
                                                               long double chi2, long long* boxSize) {
    const int n = q.rows;
    std::vector<int> lo(n), hi(n);
    *boxSize = 1;
    for (int i = 0; i < n; ++i) {
        // The half-width is the ellipsoid's full reach along axis i. With chi2 = 0.3, Q_ii = 6.29
        // and a = 5.45 it is 1.374, so the range 4.076 to 6.824 leaves the integers 5 and 6.
        const long double h = std::sqrt(chi2 * q(i, i));
        lo[i] = static_cast<int>(std::ceil(a[i] - h));
        hi[i] = static_cast<int>(std::floor(a[i] + h));
        *boxSize *= std::max(hi[i] - lo[i] + 1, 1);
    }
    std::vector<std::pair<long double, std::vector<int>>> out;
    // A box of more than a million points is not enumerated. The empty result tells the caller to
    // try a smaller covariance.
    if (*boxSize > 1000000) return out;
    std::vector<int> z(lo);
    std::vector<long double> d(n);
    while (true) {
        for (int i = 0; i < n; ++i) d[i] = z[i] - static_cast<long double>(a[i]);
        const long double s = Norm(w, d);
        // The caller passes the norm of its worst candidate as chi2, so that vector lies right on
        // the boundary; the small slack keeps rounding from dropping it.
        if (s <= chi2 * (1 + 1e-9)) out.push_back({s, z});
        // Counts through the box like an odometer: a coordinate that passes its upper bound
        // returns to the lower one and carries into the next. With ranges 5 to 6 and 3 to 4 the
        // order is (5,3), (6,3), (5,4), (6,4). When the last one wraps, i reaches n and the loop
        // ends.
        int i = 0;
        while (i < n && ++z[i] > hi[i]) z[i] = lo[i], ++i;
        if (i == n) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(IntegerSearchTest, KeepsTheSameBestCandidatesAsABruteForceSearch) {
    struct Case {
        int n;
        double condition;
        int capacity;
        bool decorrelate;
    };
    std::vector<Case> cases;
    for (int n = 2; n <= 6; ++n)
        for (double condition : {10.0, 1e3, 1e6})
            for (int capacity : {2, 4, 125})
                for (bool decorrelate : {true, false}) {
                    // A box around 125 candidates of a thin 4-D or larger
                    // ellipsoid is too big to enumerate.
                    if (condition > 1e3 && (n > 5 || (capacity == 125 && n > 3))) continue;
                    // At condition 1e6 the plain search runs only with 2 or 4 candidates; the
                    // 125-candidate cases there are decorrelated.
                    if (decorrelate || condition <= 1e3 || capacity <= 4) cases.push_back({n, condition, capacity, decorrelate});
                }
    std::mt19937 rng(46);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    int compared = 0;
    for (const Case& c : cases) {
        // The box must stay enumerable: shrink the covariance until it is.
        double largest = 4.0;
        bool done = false;
        // Each attempt draws a new covariance and new floats at half the size of the last, and the
        // continue statements below take that step too. The condition number stays as the case
        // asks.
        for (int attempt = 0; attempt < 40 && !done; ++attempt, largest *= 0.5) {
            const Dense q = RandomCovariance(c.n, c.condition, largest, rng);
            const Dense w = GaussJordanInverse(q);
            double a[6];
            for (int i = 0; i < c.n; ++i) a[i] = u(rng);
            const Found f = Search(Workspace(), w, a, c.capacity, c.decorrelate);
            if (f.ratio == 0) continue;  // stopped at the step limit: no result to compare
            long long box = 0;
            // The worst kept norm is the radius, so the enumeration finds each vector that should
            // have been kept in place of one that was.
            const auto truth = BruteForce(q, w, a, f.norms.back(), &box);
            if (truth.empty()) continue;
            SCOPED_TRACE(::testing::Message() << "n " << c.n << " cond " << c.condition << " cap " << c.capacity
                                              << " decorrelate " << c.decorrelate << " box " << box);
            ASSERT_GE(truth.size(), f.values.size());
            for (std::size_t k = 0; k < f.values.size(); ++k) {
                EXPECT_NEAR(f.norms[k], static_cast<double>(truth[k].first), 1e-9 * static_cast<double>(truth[k].first));
                // Equal norms could swap places; they do not occur with random floats.
                EXPECT_EQ(f.values[k], truth[k].second) << "candidate " << k;
            }
            EXPECT_NEAR(f.ratio, static_cast<double>(truth[1].first / truth[0].first), 1e-9 * f.ratio);
            done = true;
            ++compared;
        }
        EXPECT_TRUE(done) << "no enumerable case for n " << c.n << " cond " << c.condition << " cap " << c.capacity;
    }
    // Guards against cases that pass because nothing was compared.
    EXPECT_EQ(compared, static_cast<int>(cases.size()));
}

TEST_F(IntegerSearchTest, SingleLevelVisitsNearestThenZigZags) {
    ArenaSymMatrix d(54, 1);
    // The matrix is handed over already in factored form; for one level it is just the single
    // diagonal entry.
    d.rows[0][0] = 1.0;
    const double a = 0.3;
    SearchCandidate items[2];
    CandidateList list;
    list.n = 1;
    list.items = items;
    list.capacity = 2;
    // From 0.3 the nearest integer 0 has norm 0.09 and the next, 1, has norm 0.49. Going the other
    // way, −1 would cost 1.69.
    EXPECT_NEAR(RtkIntegerSearch(&list, &d, &a), 0.49 / 0.09, 1e-12);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(items[list.bestIndex].values[0], 0);
    EXPECT_EQ(items[1 - list.bestIndex].values[0], 1);
}

TEST_F(IntegerSearchTest, FloatsOnAnIntegerGiveALargeFiniteRatio) {
    ArenaSymMatrix d(54, 2);
    d.rows[0][0] = 1.0;
    d.rows[1][0] = 0.0;
    d.rows[1][1] = 1.0;
    // The best vector is the float itself with norm 0 and its nearest neighbours have norm 1, so a
    // plain quotient would be infinite.
    const double a[2] = {3.0, -2.0};
    SearchCandidate items[4];
    CandidateList list;
    list.n = 2;
    list.items = items;
    list.capacity = 4;
    const double r = RtkIntegerSearch(&list, &d, a);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GT(r, 1e9);
    EXPECT_EQ(items[list.bestIndex].values[0], 3);
    EXPECT_EQ(items[list.bestIndex].values[1], -2);
}

// A long, thin 12-D ellipsoid: without decorrelation the search needs more
// than 99,999 steps and gives no result; decorrelated it finishes.
TEST_F(IntegerSearchTest, StopsAtTheStepLimitWithoutResult) {
    const int n = 12;
    std::mt19937 rng(1204);
    // The eigenvalues run from 1e3 down to 1e-6.
    const Dense q = RandomCovariance(n, 1e9, 1e3, rng);
    const Dense w = GaussJordanInverse(q);
    double a[n];
    for (int i = 0; i < n; ++i) a[i] = 0.37 * i + 0.11;
    ArenaSymMatrix info(54, 0);
    Store(w, info);
    ASSERT_TRUE(info.FactorLdl(nullptr));
    std::vector<SearchCandidate> items(kMaxSearchCandidates);
    CandidateList list;
    list.n = n;
    list.items = items.data();
    list.capacity = kMaxSearchCandidates;
    // Calls the search directly because Search does not hand out bestIndex, which must be −1 next
    // to the ratio 0.
    EXPECT_EQ(RtkIntegerSearch(&list, &info, a), 0.0);
    EXPECT_EQ(list.bestIndex, -1);
    // The same problem finishes once decorrelated, so it was the shape of the ellipsoid that used
    // up the steps.
    EXPECT_GT(Search(Workspace(), w, a, kMaxSearchCandidates, true).ratio, 1.0);
}

TEST(RatioThreshold, TableValuesAndEdges) {
    struct Row {
        int n, level;
        double expected;
    };
    // The rows include counts of 0 and 17, which share 1.44 at level 2, and the levels 0 and 5 on
    // either side of the four used above.
    const Row rows[] = {
        {17, 2, 1.44},           {0, 2, 1.44}, {3, 0, 45.5}, {16, 4, 1.88}, {5, 3, 4.7},
        {1, 1, 7.300000190734863}, {2, 5, 365.0}, {10, 2, 1.81},
    };
    for (const Row& r : rows) {
        const double v = GetRatioThreshold(r.n, r.level);
        // The thresholds have float precision: 7.3 comes back as 7.300000190734863, so the
        // expected value is rounded through float before the exact comparison.
        EXPECT_EQ(v, static_cast<double>(static_cast<float>(r.expected))) << r.n << " " << r.level;
    }
    EXPECT_EQ(GetRatioThreshold(1, 1), 7.300000190734863);
    // The count is held between 2, the least a ratio can be formed from, and 125.
    EXPECT_EQ(ClampSearchCandidates(1), 2);
    EXPECT_EQ(ClampSearchCandidates(200), 125);
    EXPECT_EQ(ClampSearchCandidates(4), 4);
}

TEST_F(IntegerSearchTest, GeneratorFollowsTheLinearCongruentialSequence) {
    FilterWorkspace& w = Workspace();
    EXPECT_EQ(w.random.state, 0x12345678u);
    // The generator seeded with 1 gives 41, 18467, 6334, 26500 (the widely
    // published first values of this generator).
    w.SeedRandom(1);
    // By hand: 1 · 214013 + 2531011 = 2745024, and its bits from 16 up, masked to 15, are 41.
    EXPECT_EQ(w.NextRandom(), 41);
    EXPECT_EQ(w.NextRandom(), 18467);
    EXPECT_EQ(w.NextRandom(), 6334);
    EXPECT_EQ(w.NextRandom(), 26500);
}

TEST_F(IntegerSearchTest, PickRandomSatelliteDrawsAmongPivotsPreferredOrAll) {
    FilterWorkspace& w = Workspace();
    auto mask = [](std::initializer_list<int> bits) {
        SvMask m{};
        for (int b : bits) m.Set(b);
        return m;
    };
    // The k-th member for k = the next draw modulo the count, with the
    // generator stepped here by hand.
    auto expected = [&](std::initializer_list<int> members, int offset) {
        // Works out the next draw without moving the generator, so it must run before the call it
        // predicts.
        std::uint32_t s = w.random.state * 214013u + 2531011u;
        const int k = static_cast<int>((s >> 16) & 0x7FFF) % static_cast<int>(members.size());
        return offset + *(members.begin() + k);
    };
    const SvMask none{};
    const SvMask cand = mask({2, 5, 9, 30, 40});
    w.SeedRandom(FilterWorkspace::kRandomSeed);
    for (int round = 0; round < 5; ++round) {
        // Satellite 50 is a pivot but no candidate, so the choice is between 5 and 40 only.
        const SvMask pivots = mask({5, 40, 50});
        int e = expected({5, 40}, 0);
        EXPECT_EQ(PickRandomSatellite(&cand, &pivots, &none, 0), e);
        const SvMask pref = mask({9, 30, 60});
        // Without pivots the preferred candidates come next, here 9 and 30; the offset 64 is added
        // to the chosen member.
        e = expected({9, 30}, 64);
        EXPECT_EQ(PickRandomSatellite(&cand, &none, &pref, 64), e);
        e = expected({2, 5, 9, 30, 40}, 0);
        EXPECT_EQ(PickRandomSatellite(&cand, &none, &none, 0), e);
    }
    const SvMask one = mask({7});
    const SvMask otherPivots = mask({1});
    // A lone candidate, or pivots with none among the candidates, must give −1 without using up a
    // draw; otherwise later choices would shift.
    const std::uint32_t state = w.random.state;
    EXPECT_EQ(PickRandomSatellite(&one, &none, &none, 0), -1);
    EXPECT_EQ(PickRandomSatellite(&cand, &otherPivots, &none, 0), -1);
    EXPECT_EQ(w.random.state, state);
}

}  // namespace

}  // namespace filter_integer_search_tests
