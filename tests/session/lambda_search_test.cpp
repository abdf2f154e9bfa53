/*
 * Tests the integer least-squares search LambdaResolve, its decorrelation step and the small
 * matrix helpers beneath it. A problem is a real vector a with a weight matrix w, the inverse of
 * the covariance q, and the task is to find the integer vectors nearest to a under that weight.
 * Resolve, BruteForce and RtkSearch all answer in the form of Best, so the search under test can
 * be compared directly with an exhaustive count and with a second search routine. ProvableBox has
 * to run first where its limits feed BruteForce, because the count is only conclusive inside a box
 * that holds the true best two. Norms for the count come from the untransformed weight,
 * independent of any factorisation.
 */
#include "session/lambda_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filter/ambiguity_search.h"
#include "filter/filter_fixture.h"

namespace session_lambda_search_tests {

namespace {

// de Jonge and Tiberius (1996), the LAMBDA method's worked example.
const double kFloat[3] = {5.45, 3.10, 2.97};
// A covariance, not a weight: the tests invert it before they hand it to a search.
const double kCov[3][3] = {{6.290, 5.978, 0.544}, {5.978, 6.292, 2.340}, {0.544, 2.340, 6.288}};

using IntVector = std::vector<long long>;

// The two vectors run in parallel: norms[k] is the squared weighted distance of values[k]. Order
// matters to the tests, which compare whole value lists.
struct Best {
    std::vector<IntVector> values;  // best first
    std::vector<double> norms;
};

// Narrows the reference matrix to double in its storage order. The weights passed here are
// symmetric up to rounding, so reading them by rows or by columns comes to the same.
std::vector<double> Flat(const Dense& d) {
    std::vector<double> out(d.v.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<double>(d.v[k]);
    return out;
}

// (z - a)^T W (z - a), written out.
long double Norm(const Dense& w, const IntVector& z, const std::vector<double>& a) {
    // The sum runs over the full square, so an off-diagonal weight enters twice, as w(i, j) and as
    // w(j, i). With unit weights, a = (0.5, 0.5) and z = (1, 1) it is 0.25 + 0.25 = 0.5.
    long double s = 0;
    for (int i = 0; i < w.rows; ++i)
        for (int j = 0; j < w.rows; ++j) s += (z[i] - static_cast<long double>(a[i])) * w(i, j) * (z[j] - a[j]);
    return s;
}

// Returns the candidates in the order LambdaResolve wrote them, without sorting, so that the
// callers also test the order.
Best Resolve(const Dense& w, const std::vector<double>& a, int count) {
    const int n = w.rows;
    const std::vector<double> W = Flat(w);
    // No positive definite weight gives a norm of -1, so a norm left unwritten shows up in the
    // later comparisons.
    std::vector<double> candidates(static_cast<std::size_t>(count) * n, -1.0);
    std::vector<double> norms(count, -1.0);
    Best out;
    // An ASSERT_ macro needs a function returning void. Here a failure is only recorded, and the
    // unpacking below goes on with whatever the buffers hold.
    EXPECT_EQ(LambdaResolve(W.data(), a.data(), candidates.data(), n, norms.data(), count), 0);
    for (int c = 0; c < count; ++c) {
        IntVector v(n);
        for (int i = 0; i < n; ++i) {
            // Candidates lie one after another, n elements each: with n = 3, element 1 of
            // candidate 1 is at 1 * 3 + 1 = 4.
            const double x = candidates[static_cast<std::size_t>(c) * n + i];
            // Compared exactly, without a tolerance: the values must be whole numbers, so that the
            // conversion to long long below loses nothing.
            EXPECT_EQ(x, std::round(x)) << "candidate " << c << " element " << i;
            v[i] = std::llround(x);
        }
        out.values.push_back(v);
        out.norms.push_back(norms[c]);
    }
    return out;
}

// Every integer vector of the box lo..hi, best two kept.
Best BruteForce(const Dense& w, const std::vector<double>& a, const IntVector& lo, const IntVector& hi) {
    const int n = w.rows;
    // Needs lo[i] <= hi[i] for every i. The stepping below recognises the end of a range only by
    // equality with hi[i], so an inverted range would not end.
    IntVector z = lo;
    Best best;
    for (;;) {
        const double norm = static_cast<double>(Norm(w, z, a));
        // Finds the place behind all norms that are smaller or equal, so of two equal norms the
        // one counted first stays ahead. With norms {0.2, 0.5} a new 0.3 gets place 1, and the 0.5
        // is then pushed out; place 2 means the vector beats neither.
        std::size_t place = 0;
        while (place < best.norms.size() && best.norms[place] <= norm) ++place;
        if (place < 2) {
            best.values.insert(best.values.begin() + static_cast<std::ptrdiff_t>(place), z);
            best.norms.insert(best.norms.begin() + static_cast<std::ptrdiff_t>(place), norm);
            if (best.norms.size() > 2) best.values.pop_back(), best.norms.pop_back();
        }
        // Steps like an odometer with element 0 fastest: elements at their upper limit go back to
        // lo, and the next one moves up. For lo = (0, 0) and hi = (1, 1) the order is (0, 0), (1,
        // 0), (0, 1), (1, 1). When all have wrapped, i reaches n and the count is complete.
        int i = 0;
        while (i < n && z[i] == hi[i]) z[i] = lo[i], ++i;
        if (i == n) return best;
        ++z[i];
    }
}

// A box that holds every vector whose norm is at most that of the second
// best among the rounded floats and their n one-element neighbours:
// |z_i - a_i| <= sqrt(R * Q_ii) for every z with norm <= R.
void ProvableBox(const Dense& w, const Dense& q, const std::vector<double>& a, IntVector& lo, IntVector& hi) {
    const int n = w.rows;
    IntVector rounded(n);
    for (int i = 0; i < n; ++i) rounded[i] = std::llround(a[i]);
    // The n + 1 vectors gathered here are all different, so the second smallest of their norms
    // cannot be below the norm of the true second best.
    std::vector<long double> norms = {Norm(w, rounded, a)};
    for (int i = 0; i < n; ++i) {
        IntVector other = rounded;
        // Steps to the other side of the float: 2.4 rounds to 2 and gets the neighbour 3, 2.6
        // rounds to 3 and gets 2. The choice only affects how tight the box is, since any other
        // integer vector gives a valid bound.
        other[i] += a[i] > rounded[i] ? 1 : -1;
        norms.push_back(Norm(w, other, a));
    }
    std::sort(norms.begin(), norms.end());
    // The small relative margin keeps a vector lying exactly on the limit from being lost to
    // rounding. Index 1 exists because n is at least 1.
    const long double r = norms[1] * (1 + 1e-9L);
    lo.resize(n);
    hi.resize(n);
    for (int i = 0; i < n; ++i) {
        // Uses the diagonal of q, so q must be the inverse of w. For one ambiguity with a = 2.4
        // and q = 1 the norms are 0.16 and 0.36, half is just above 0.6, and the box runs from
        // ceil(1.8) = 2 to floor(3.0) = 3.
        const long double half = std::sqrt(r * q(i, i));
        lo[i] = static_cast<long long>(std::ceil(a[i] - half));
        hi[i] = static_cast<long long>(std::floor(a[i] + half));
    }
}

// The RTK engine's search on the undecorrelated information matrix.
Best RtkSearch(const Dense& w, const std::vector<double>& a) {
    const int n = w.rows;
    ArenaSymMatrix info(54, 0);
    Store(w, info);
    // The search below takes the factored matrix, so the weight has to be stored first and
    // factored before the call.
    EXPECT_TRUE(info.FactorLdl(nullptr));
    std::vector<SearchCandidate> items(kMaxSearchCandidates);
    CandidateList list;
    list.n = n;
    list.items = items.data();
    list.capacity = 2;
    // The search takes a mutable pointer, so it gets a copy and the caller's vector stays as it
    // was.
    std::vector<double> floats = a;
    Best out;
    EXPECT_GT(RtkIntegerSearch(&list, &info, floats.data()), 0.0);
    // Sorts indices instead of the items, so the result is best first whatever order the search
    // left them in, and each norm stays with its values.
    std::vector<int> order(list.count);
    for (int k = 0; k < list.count; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](int p, int r) { return items[p].norm < items[r].norm; });
    for (int k : order) {
        out.values.emplace_back(items[k].values, items[k].values + n);
        out.norms.push_back(items[k].norm);
    }
    return out;
}

// Exact integer determinant (Bareiss).
long long Determinant(std::vector<std::vector<long long>> m) {
    const int n = static_cast<int>(m.size());
    // Dividing by the pivot of the step before (1 at first) leaves no remainder, so the
    // elimination stays in whole numbers and needs no tolerance. For {{1, 2}, {3, 4}} the one step
    // gives (4 * 1 - 3 * 2) / 1 = -2, the determinant.
    long long sign = 1, previous = 1;
    for (int k = 0; k < n - 1; ++k) {
        // A zero pivot is replaced by a row from below, which flips the sign. If the rest of the
        // column is zero as well, the matrix is singular.
        if (m[k][k] == 0) {
            int p = k + 1;
            while (p < n && m[p][k] == 0) ++p;
            if (p == n) return 0;
            std::swap(m[k], m[p]);
            sign = -sign;
        }
        for (int i = k + 1; i < n; ++i)
            for (int j = k + 1; j < n; ++j) m[i][j] = (m[i][j] * m[k][k] - m[i][k] * m[k][j]) / previous;
        previous = m[k][k];
    }
    return sign * m[n - 1][n - 1];
}

Dense PublishedCov() {
    Dense q(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q(i, j) = kCov[i][j];
    return q;
}

TEST(SessionLambda, PublishedExampleGivesThePublishedCandidates) {
    const Dense w = GaussJordanInverse(PublishedCov());
    const std::vector<double> a(kFloat, kFloat + 3);
    const Best found = Resolve(w, a, 2);
    EXPECT_EQ(found.values[0], (IntVector{5, 3, 4}));
    EXPECT_EQ(found.values[1], (IntVector{6, 4, 4}));
    // The expected norms have four decimals, so the tolerance is half a unit of the last one. The
    // check against Norm below is far tighter, as both sides are computed.
    EXPECT_NEAR(found.norms[0], 0.2183, 5e-5);
    EXPECT_NEAR(found.norms[1], 0.3073, 5e-5);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(found.norms[c], static_cast<double>(Norm(w, found.values[c], a)), 1e-12);
}

TEST(SessionLambda, SingleAmbiguityTakesTheNearestIntegersInTurn) {
    struct Case {
        double zhat;
        int count;
        std::vector<long long> values;
        std::vector<double> norms;
    };
    // With unit weight the norm is the squared distance. From 2.4 the integers 2, 3 and 1 are 0.4,
    // 0.6 and 1.4 away, giving 0.16, 0.36 and 1.96. The tie rows also fix how halves round:
    // upwards, so -0.5 starts at 0, where std::round would give -1.
    const Case cases[] = {
        {2.4, 2, {2, 3}, {0.16, 0.36}},
        {2.4, 1, {2}, {0.16}},
        {2.4, 3, {2, 3, 1}, {0.16, 0.36, 1.96}},
        {-0.7, 2, {-1, 0}, {0.09, 0.49}},
        // Equal norms keep the order found: the nearest integer first.
        {2.5, 2, {3, 2}, {0.25, 0.25}},
        {-0.5, 2, {0, -1}, {0.25, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zhat << " count " << c.count);
        const double w = 1.0;
        std::vector<double> candidates(c.count), norms(c.count);
        ASSERT_EQ(LambdaResolve(&w, &c.zhat, candidates.data(), 1, norms.data(), c.count), 0);
        for (int k = 0; k < c.count; ++k) {
            EXPECT_EQ(candidates[k], static_cast<double>(c.values[k])) << k;
            EXPECT_NEAR(norms[k], c.norms[k], 1e-12) << k;
        }
    }
}

TEST(SessionLambda, EqualNormsKeepTheOrderFound) {
    // Unit weights, floats halfway: the four corners share the norm 0.5.
    // The last ambiguity is searched first, each from its nearest integer.
    Dense w(2, 2);
    w(0, 0) = w(1, 1) = 1;
    const Best found = Resolve(w, {0.5, 0.5}, 4);
    // Element 1 is settled first, so both values of element 0 appear under element 1 = 1 before
    // element 1 drops to 0.
    const std::vector<IntVector> expected = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    EXPECT_EQ(found.values, expected);
    for (double norm : found.norms) EXPECT_NEAR(norm, 0.5, 1e-15);
}

// The covariance and the floats of one problem; a must have q.rows elements.
struct DecorrelationCase {
    const char* name;
    Dense q;
    std::vector<double> a;
};

// Problems on which the decorrelation has work to do: the test using them requires a
// transformation other than the identity.
std::vector<DecorrelationCase> DecorrelationCases() {
    std::vector<DecorrelationCase> cases;
    cases.push_back({"published", PublishedCov(), {kFloat, kFloat + 3}});
    Dense pair(2, 2);
    // In the weight, the off-diagonal element is -9.97 / 10 = -0.997 of the diagonal one. That
    // factor is beyond 1/2 in size and has to be reduced by its nearest integer, -1.
    pair(0, 0) = 10.0, pair(0, 1) = pair(1, 0) = 9.97, pair(1, 1) = 10.0;
    cases.push_back({"correlated pair", pair, {1.3, -0.4}});
    // Three near-dependent ambiguities with unequal scales.
    Dense three(3, 3);
    const long double b[3][3] = {{3.1, 1.0, 0.2}, {2.9, 1.1, 0.25}, {6.0, 2.05, 0.44}};
    // Adds up B B^T in place, which relies on a new Dense starting at zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) three(i, j) += b[i][k] * b[j][k];
    // B B^T has no negative eigenvalue, so this addition keeps them all at 0.01 or more and the
    // matrix invertible, however close to dependent the rows of b are.
    for (int i = 0; i < 3; ++i) three(i, i) += 0.01L;
    cases.push_back({"near dependent", three, {12.6, -3.3, 7.8}});
    return cases;
}

TEST(SessionLambda, DecorrelationReducesSwapsAndStaysUnimodular) {
    for (const DecorrelationCase& c : DecorrelationCases()) {
        SCOPED_TRACE(c.name);
        const int n = c.q.rows;
        const Dense w = GaussJordanInverse(c.q);
        // Input and output at once, like zhat: after the call W holds D on its diagonal and L
        // below it, and zhat the transformed floats. The originals stay in w and c.a for the
        // checks that follow.
        std::vector<double> W = Flat(w);
        std::vector<double> zhat = c.a;
        std::vector<double> Z(static_cast<std::size_t>(n) * n);
        ASSERT_TRUE(LambdaDecorrelate(W.data(), zhat.data(), Z.data(), n));

        Dense z(n, n);
        std::vector<std::vector<long long>> zi(n, std::vector<long long>(n));
        bool identity = true;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double e = Z[static_cast<std::size_t>(i) * n + j];
                ASSERT_EQ(e, std::round(e));
                z(i, j) = e;
                zi[i][j] = std::llround(e);
                identity = identity && e == (i == j ? 1.0 : 0.0);
            }
        EXPECT_FALSE(identity);
        // An integer matrix of determinant 1 or -1 has an integer inverse, so integer vectors map
        // one to one in both directions and no candidate is lost or invented.
        EXPECT_EQ(std::llabs(Determinant(zi)), 1);

        // Reduced: |L(i, j)| <= 1/2, and every neighbour pair passes the
        // swap test.
        auto L = [&](int i, int j) { return i == j ? 1.0L : static_cast<long double>(W[i * n + j]); };
        auto D = [&](int k) { return static_cast<long double>(W[k * n + k]); };
        for (int i = 1; i < n; ++i) {
            for (int j = 0; j < i; ++j) {
                EXPECT_LE(std::fabs(L(i, j)), 0.5L + 1e-12L) << i << " " << j;
                // The upper triangle is an exact mirror of L, not zero, which the sums over L
                // further down must allow for.
                EXPECT_EQ(W[i * n + j], W[j * n + i]);
            }
            // The swap test with factor 3/4. D = (4, 1) with L = 0.5 would fail it, 4 * 0.25 + 1 =
            // 2 being less than 3, and the pair would have to be swapped. The last factor leaves
            // room for rounding at equality.
            EXPECT_GE(D(i - 1) * L(i, i - 1) * L(i, i - 1) + D(i), 0.75L * D(i - 1) * (1 - 1e-12L)) << i;
        }

        // L D L^T is the transformed weight Z W Z^T.
        const Dense wz = Multiply(Multiply(z, w), Transpose(z));
        Dense ldl(n, n);
        // The inner sum stops at min(i, j) because L is zero above its diagonal, while W holds
        // mirrored values there; going further would add them in.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k <= std::min(i, j); ++k) ldl(i, j) += L(i, k) * D(k) * L(j, k);
        EXPECT_TRUE(NearNormwise(ldl, wz, wz, 1e-10));

        // a = zhat * Z.
        for (int j = 0; j < n; ++j) {
            // The floats act as a row vector, so element j combines zhat with column j of Z. Z
            // thus leads from the transformed values back to the original ones.
            long double s = 0;
            for (int i = 0; i < n; ++i) s += zhat[i] * z(i, j);
            EXPECT_NEAR(static_cast<double>(s), c.a[j], 1e-9) << j;
        }

        // The back-transformed candidates are integers (checked in Resolve)
        // and the best two of a box search.
        IntVector lo, hi;
        ProvableBox(w, c.q, c.a, lo, hi);
        const Best truth = BruteForce(w, c.a, lo, hi);
        const Best found = Resolve(w, c.a, 2);
        EXPECT_EQ(found.values, truth.values);
        // The tolerance is absolute for small norms and grows in proportion for large ones.
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(found.norms[k], truth.norms[k], 1e-9 * (1 + truth.norms[k]));
    }
}

using SessionLambdaPeerTest = FilterTest;

TEST_F(SessionLambdaPeerTest, RandomProblemsAgreeWithBruteForceAndTheRtkSearch) {
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<double> offset(-20.0, 20.0);
    std::uniform_real_distribution<double> scale(0.01, 0.5);
    int problems = 0;
    for (int n = 1; n <= 10; ++n) {
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            Dense q = RandomSpd(n, rng);
            // Shrinking the covariance as n grows holds down the sides of the box, whose product
            // is the number of vectors to count.
            const long double s = scale(rng) / n;
            for (auto& x : q.v) x *= s;
            const Dense w = GaussJordanInverse(q);
            std::vector<double> a(n);
            for (double& x : a) x = offset(rng);

            IntVector lo, hi;
            ProvableBox(w, q, a, lo, hi);
            // Multiplied in double, so a huge box gives a large number instead of an integer
            // overflow.
            double boxSize = 1;
            for (int i = 0; i < n; ++i) boxSize *= static_cast<double>(hi[i] - lo[i] + 1);
            // Checked before the count starts, to bound its time. Four values for each of ten
            // elements make 1048576 vectors and pass; five make 9765625 and do not.
            ASSERT_LE(boxSize, 2e6);
            const Best truth = BruteForce(w, a, lo, hi);
            // A box with a single vector would give only one norm, and the loops below read two.
            ASSERT_EQ(truth.values.size(), 2u);

            const Best found = Resolve(w, a, 2);
            EXPECT_EQ(found.values, truth.values);
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(found.norms[k], truth.norms[k], 1e-9 * (1 + truth.norms[k]));

            const Best peer = RtkSearch(w, a);
            ASSERT_EQ(peer.values.size(), 2u);
            EXPECT_EQ(peer.values, truth.values);
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(peer.norms[k], found.norms[k], 1e-9 * (1 + found.norms[k]));
            ++problems;
        }
    }
    EXPECT_EQ(problems, 30);
}

TEST_F(SessionLambdaPeerTest, StronglyCorrelatedRandomProblemsAgreeWithBruteForceAndTheRtkSearch) {
    // Q = B B^T + 0.02 I: correlations near 1, so the decorrelation swaps.
    // The box is bounded by the written-out norm of the second vector found:
    // the true best two cannot lie outside it.
    std::mt19937 rng(76);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> offset(-20.0, 20.0);
    int problems = 0;
    for (int n = 2; n <= 6; ++n) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            Dense b(n, n);
            for (auto& x : b.v) x = u(rng);
            Dense q = Multiply(b, Transpose(b));
            // Keeps the eigenvalues of q at 0.02 or more, so the inverse exists even when b is
            // almost singular.
            for (int i = 0; i < n; ++i) q(i, i) += 0.02L;
            const Dense w = GaussJordanInverse(q);
            std::vector<double> a(n);
            for (double& x : a) x = offset(rng);

            const Best found = Resolve(w, a, 2);
            ASSERT_EQ(found.values.size(), 2u);
            // Recomputed from w instead of taken from found.norms, so a wrongly reported norm
            // cannot shrink the box and hide a better vector.
            const long double r = Norm(w, found.values[1], a) * (1 + 1e-9L);
            IntVector lo(n), hi(n);
            double boxSize = 1;
            for (int i = 0; i < n; ++i) {
                const long double half = std::sqrt(r * q(i, i));
                lo[i] = static_cast<long long>(std::ceil(a[i] - half));
                hi[i] = static_cast<long long>(std::floor(a[i] + half));
                boxSize *= static_cast<double>(hi[i] - lo[i] + 1);
            }
            ASSERT_LE(boxSize, 2e6);
            const Best truth = BruteForce(w, a, lo, hi);
            EXPECT_EQ(found.values, truth.values);
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(found.norms[k], truth.norms[k], 1e-8 * (1 + truth.norms[k]));

            const Best peer = RtkSearch(w, a);
            ASSERT_EQ(peer.values.size(), 2u);
            EXPECT_EQ(peer.values, truth.values);
            ++problems;
        }
    }
    EXPECT_EQ(problems, 20);
}

TEST(SessionLambda, UnusableInputsLeaveTheOutputs) {
    // The second pivot is 1 - 2 * 2 / 1 = -3.
    const double notDefinite[4] = {1.0, 2.0, 2.0, 1.0};
    const double nan = std::nan("");
    // Ordered comparisons with NaN are false, so a test for pivot <= 0 would not catch this one by
    // itself.
    const double withNan[4] = {1.0, 0.0, 0.0, nan};
    const double unit[4] = {1.0, 0.0, 0.0, 1.0};
    const double a[2] = {0.2, 0.3};
    const double aNan[2] = {0.2, nan};
    struct Case {
        const char* name;
        const double* w;
        const double* a;
        int n, count;
    };
    const Case cases[] = {{"not positive definite", notDefinite, a, 2, 2},
                          {"weight not finite", withNan, a, 2, 2},
                          {"float not finite", unit, aNan, 2, 2},
                          {"no candidates", unit, a, 2, 0},
                          {"no ambiguities", unit, a, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill value 7 shows any write: a refused problem must return -1 with both buffers
        // untouched, including when count or n is 0.
        double candidates[4] = {7, 7, 7, 7};
        double norms[2] = {7, 7};
        EXPECT_EQ(LambdaResolve(c.w, c.a, candidates, c.n, norms, c.count), -1);
        for (double x : candidates) EXPECT_EQ(x, 7.0);
        for (double x : norms) EXPECT_EQ(x, 7.0);
    }
}

TEST(SessionLambda, SmallHelpers) {
    double m[6] = {5, 5, 5, 5, 5, 5};
    // The last argument selects the content: 2 leaves the values alone, 1 writes ones on the
    // diagonal and zeros elsewhere, also for a matrix that is not square, and 0 clears it.
    InitMatrixValues(m, 2, 3, 2);
    for (double x : m) EXPECT_EQ(x, 5.0);
    InitMatrixValues(m, 2, 3, 1);
    EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    InitMatrixValues(m, 2, 3, 0);
    for (double x : m) EXPECT_EQ(x, 0.0);

    // Row by row, with zeros above the diagonal that the mirroring must replace by 2, 4 and 5 from
    // below it.
    double s[9] = {1, 0, 0, 2, 3, 0, 4, 5, 6};
    MirrorLowerToUpper(s, 3);
    EXPECT_EQ(std::vector<double>(s, s + 9), (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));

    struct Rounding {
        double x, mu, rest;
        bool changed;
    };
    // Splits x into the nearest integer mu and the rest, halves going up: 2.5 becomes 3 and -0.5,
    // while -0.5 becomes 0 and keeps its value. The result is true only when mu is not 0.
    for (const Rounding& r : {Rounding{2.5, 3, -0.5, true}, Rounding{-0.5, 0, -0.5, false},
                              Rounding{-1.6, -2, 0.4, true}, Rounding{0.49, 0, 0.49, false}}) {
        // Starting mu at 99 shows that it is written even when x stays unchanged.
        double x = r.x, mu = 99;
        EXPECT_EQ(RoundGaussFactor(x, mu), r.changed) << r.x;
        EXPECT_EQ(mu, r.mu) << r.x;
        EXPECT_NEAR(x, r.rest, 1e-15) << r.x;
    }

    double rows[6] = {1, 2, 3, 10, 20, 30};
    // The pointer gives the row to change; twice the row three elements before it is subtracted,
    // as in 10 - 2 * 1 = 8 and 30 - 2 * 3 = 24.
    ApplyGaussFactor(rows + 3, 3, 2.0, 3);
    EXPECT_EQ(std::vector<double>(rows, rows + 6), (std::vector<double>{1, 2, 3, 8, 16, 24}));
    // Only the first two elements are exchanged, so 3 and 24 keep their places.
    SwapRows(rows, rows + 3, 2);
    EXPECT_EQ(std::vector<double>(rows, rows + 6), (std::vector<double>{8, 16, 3, 1, 2, 24}));
}

}  // namespace

}  // namespace session_lambda_search_tests
