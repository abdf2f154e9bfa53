/*
 * Checks the integer search, which finds the integer vectors z nearest to a float vector f under a
 * weight matrix W, and the lattice reduction that can precede it. Slow long-double references
 * supply the truth: ReferenceFactors builds the factors the search takes, and BruteForce ranks
 * every vector in a box by Norm. The reduction tests hide a random matrix behind integer row
 * operations, reduce it, and compare the result with exact or long-double recomputation. The
 * end-to-end path is PrepareSearch, IntegerSearch, then CandidateToUnreduced, whose output must
 * agree with brute force on the original matrix. Hand-built diagonal cases cover ties, bounds,
 * stale state and rejected input.
 */
#include "vrs/vrs_search.h"

#include "vrs/vrs_tmatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vrs_vrs_search_tests {

namespace {

// The library's symmetric matrix, cleared on construction and copied whole.
class PackedSym : public TsymMatrix<16> {
public:
    // One triangle with its diagonal is stored, n(n+1)/2 values, so n = 3 clears 6. Helpers that
    // fill part of a matrix rely on the rest being zero.
    explicit PackedSym(unsigned n) : TsymMatrix<16>(n) { std::fill(begin(), begin() + n * (n + 1) / 2, 0.0); }
    PackedSym(const PackedSym&) = default;
    PackedSym& operator=(const PackedSym& other) {
        // Resizing comes first because the element count on the next line is taken from this
        // object's own dim().
        Resize(other.dim());
        std::copy(other.begin(), other.begin() + dim() * (dim() + 1) / 2, begin());
        return *this;
    }
};

using Dense = std::vector<std::vector<long double>>;

Dense ToDense(const PackedSym& w) {
    Dense d(w.dim(), std::vector<long double>(w.dim()));
    for (unsigned i = 0; i < w.dim(); ++i)
        for (unsigned j = 0; j < w.dim(); ++j) d[i][j] = w(i, j);
    return d;
}

// Factors through a long-double Cholesky: W = C Cᵀ, D = diag(C)², L = C / diag.
PackedSym ReferenceFactors(const PackedSym& w) {
    const unsigned n = w.dim();
    Dense c(n, std::vector<long double>(n, 0.0L));
    for (unsigned j = 0; j < n; ++j) {
        long double s = w(j, j);
        for (unsigned k = 0; k < j; ++k) s -= c[j][k] * c[j][k];
        c[j][j] = std::sqrt(s);
        for (unsigned i = j + 1; i < n; ++i) {
            long double t = w(i, j);
            for (unsigned k = 0; k < j; ++k) t -= c[i][k] * c[j][k];
            c[i][j] = t / c[j][j];
        }
    }
    PackedSym f(n);
    for (unsigned i = 0; i < n; ++i) {
        f(i, i) = static_cast<double>(c[i][i] * c[i][i]);
        for (unsigned j = 0; j < i; ++j) f(i, j) = static_cast<double>(c[i][j] / c[j][j]);
    }
    return f;
}

// Gauss-Jordan inverse in long double.
Dense Inverse(Dense a) {
    const size_t n = a.size();
    Dense inv(n, std::vector<long double>(n, 0.0L));
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0L;
    for (size_t c = 0; c < n; ++c) {
        // Partial pivoting: the row with the largest absolute entry in column c, at or below the
        // diagonal, becomes the pivot row. The same swap is applied to inv so that both sides stay
        // in step.
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        // The pivot is copied because the loop below overwrites a[c][c] at k = c while later
        // columns still need the old value. The multiplier m is copied for the same reason.
        const long double d = a[c][c];
        for (size_t k = 0; k < n; ++k) a[c][k] /= d, inv[c][k] /= d;
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const long double m = a[r][c];
            for (size_t k = 0; k < n; ++k) a[r][k] -= m * a[c][k], inv[r][k] -= m * inv[c][k];
        }
    }
    return inv;
}

// Evaluates (z − f)ᵀ W (z − f) over the full square, so an off-diagonal weight counts twice, once
// as (i, j) and once as (j, i). Each difference is formed in long double to keep the reference
// more exact than the doubles under test.
long double Norm(const PackedSym& w, const std::vector<int>& z, const std::vector<double>& f) {
    long double s = 0.0L;
    for (unsigned i = 0; i < w.dim(); ++i)
        for (unsigned j = 0; j < w.dim(); ++j) s += (z[i] - (long double)f[i]) * w(i, j) * (z[j] - (long double)f[j]);
    return s;
}

struct Ranked {
    std::vector<int> z;
    long double norm;
};

// Every integer vector within the box that must hold the `keep` best ones,
// sorted by norm.  The box comes from norm ≤ R ⇒ |z_i − f_i| ≤ sqrt(R (W⁻¹)_ii),
// with R the keep-th norm among round(f), its unit neighbours and any other
// distinct vectors given (they only narrow the box).
std::vector<Ranked> BruteForce(const PackedSym& w, const std::vector<double>& f, unsigned keep,
                               const std::vector<std::vector<int>>& more = {}) {
    const unsigned n = w.dim();
    std::vector<int> centre(n);
    for (unsigned i = 0; i < n; ++i) centre[i] = static_cast<int>(std::lround(f[i]));
    std::vector<long double> seeds{Norm(w, centre, f)};
    for (const auto& z : more)
        if (z != centre) seeds.push_back(Norm(w, z, f));
    for (unsigned i = 0; i < n; ++i)
        for (int d : {-1, 1}) {
            auto z = centre;
            z[i] += d;
            seeds.push_back(Norm(w, z, f));
        }
    std::sort(seeds.begin(), seeds.end());
    // There must be at least `keep` seeds. The centre and its neighbours give 2n + 1, so n = 1
    // with keep = 3 uses exactly all of them.
    const long double r = seeds[keep - 1];
    const Dense inv = Inverse(ToDense(w));
    std::vector<int> lo(n), hi(n);
    long double points = 1.0L;
    for (unsigned i = 0; i < n; ++i) {
        // The extra 1 and the outward rounding below widen the box past the theoretical limit, so
        // rounding in r or in the inverse cannot cut off a vector on its edge.
        const long double h = std::sqrt(r * inv[i][i]) + 1.0L;
        lo[i] = static_cast<int>(std::floor(f[i] - h));
        hi[i] = static_cast<int>(std::ceil(f[i] + h));
        points *= hi[i] - lo[i] + 1;
    }
    // The size is checked before anything is enumerated. An oversized box records a failure and
    // returns an empty list, which the callers catch by asserting on the size before they index
    // it.
    EXPECT_LT(points, 2e5L) << "enumeration box too large: " << static_cast<double>(points);
    if (points >= 2e5L) return {};
    std::vector<Ranked> all;
    std::vector<int> z = lo;
    // Counts like an odometer with z[0] turning fastest: a component that passes hi returns to lo
    // and carries into the next. With lo = (0, 0) and hi = (1, 1) the order is (0,0), (1,0),
    // (0,1), (1,1). The carry out of the last component ends the loop.
    for (;;) {
        all.push_back({z, Norm(w, z, f)});
        unsigned i = 0;
        while (i < n && ++z[i] > hi[i]) z[i] = lo[i], ++i;
        if (i == n) break;
    }
    std::sort(all.begin(), all.end(), [](const Ranked& a, const Ranked& b) { return a.norm < b.norm; });
    return all;
}

PackedSym RandomSpd(unsigned n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    for (auto& row : a)
        for (double& x : row) x = u(rng);
    PackedSym w(n);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= i; ++j) {
            double s = i == j ? 0.05 : 0.0;
            for (unsigned k = 0; k < n; ++k) s += a[i][k] * a[j][k];
            w(i, j) = s;
        }
    return w;
}

std::vector<double> RandomFloats(unsigned n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<double> f(n);
    for (double& x : f) x = u(rng);
    return f;
}

// A candidate store with its own storage.
struct Store {
    explicit Store(unsigned n, unsigned capacity) : items(capacity) {
        list.n = n;
        list.items = items.data();
        list.capacity = capacity;
    }
    std::vector<VrsCandidate> items;
    VrsCandidateList list;
    // Valid when bestIndex is not negative. The search leaves -1 when it has no result, and the
    // cast would turn that into a huge index.
    const VrsCandidate& Best() const { return items[static_cast<size_t>(list.bestIndex)]; }
};

// A diagonal matrix is its own factor form, since L is then the identity with nothing below the
// diagonal. The result therefore serves both as W and as the factors given to IntegerSearch.
PackedSym Diagonal(std::vector<double> d) {
    PackedSym w(static_cast<unsigned>(d.size()));
    for (unsigned i = 0; i < d.size(); ++i) w(i, i) = d[i];
    return w;
}

// Gives smallest/median/largest. The median is the element at size / 2, index 20 of 40 values, and
// v must not be empty.
std::string Summary(std::vector<unsigned long> v) {
    std::sort(v.begin(), v.end());
    return std::to_string(v.front()) + "/" + std::to_string(v[v.size() / 2]) + "/" + std::to_string(v.back());
}

}  // namespace

TEST(RatioCriticalValue, IndexRuleAndSinglePrecision) {
    // The expected values are floats widened to double, and the comparison is exact: 1.88f widened
    // differs from the double 1.88, so a result computed from double constants would fail.
    EXPECT_EQ(RatioCriticalValue(0, 0), static_cast<double>(1.88f));
    EXPECT_EQ(RatioCriticalValue(16, 4), static_cast<double>(1.88f));
    EXPECT_EQ(RatioCriticalValue(17, 2), static_cast<double>(1.44f));
    // This literal is 7.3f written out as a double.
    EXPECT_EQ(RatioCriticalValue(1, 1), 7.300000190734863);
    EXPECT_EQ(RatioCriticalValue(3, 5), static_cast<double>(45.5f));
    EXPECT_EQ(RatioCriticalValue(4, 2), static_cast<double>(5.2f));
}

TEST(IntegerSearch, MatchesBruteForceOnRandomProblems) {
    std::mt19937 rng(20261216);
    for (unsigned n = 1; n <= 4; ++n) {
        std::vector<unsigned long> nodes;
        for (int trial = 0; trial < 40; ++trial) {
            const PackedSym w = RandomSpd(n, rng);
            const std::vector<double> f = RandomFloats(n, rng);
            const PackedSym factors = ReferenceFactors(w);
            Store store(n, 3);
            VrsSearchStats stats;
            const double ratio = IntegerSearch(&store.list, &factors, f.data(), &stats);
            // keep equals the store's capacity, so the whole list can be compared and not just the
            // best entry.
            const std::vector<Ranked> truth = BruteForce(w, f, 3);
            ASSERT_GE(truth.size(), 3u);
            SCOPED_TRACE("n " + std::to_string(n) + " trial " + std::to_string(trial));
            // A search that ran out of nodes returns 0 and proves nothing about the optimum, so
            // this is ruled out before the results are compared.
            ASSERT_LT(stats.nodes, kVrsSearchNodeBudget);
            nodes.push_back(stats.nodes);
            ASSERT_EQ(store.list.count, 3u);
            ASSERT_GE(store.list.bestIndex, 0);
            // The tolerance scales with the largest norm compared, and the small constant keeps it
            // above zero when the norms are tiny.
            const double tol = 1e-9 * static_cast<double>(truth[2].norm) + 1e-12;
            EXPECT_NEAR(store.Best().norm, static_cast<double>(truth[0].norm), tol);
            // When the two best norms nearly tie, rounding may decide which vector wins, so the
            // components are compared just when the gap is clear.
            if (truth[1].norm - truth[0].norm > 1e-9L) {
                for (unsigned i = 0; i < n; ++i) EXPECT_EQ(store.Best().z[i], truth[0].z[i]);
            }
            // The returned ratio is the second-best norm over the best, so it is at least 1 and
            // grows as the best vector stands out.
            EXPECT_NEAR(ratio, static_cast<double>(truth[1].norm / truth[0].norm), 1e-9 * ratio);
            std::vector<double> kept;
            for (const auto& c : store.items) kept.push_back(c.norm);
            // The store is not kept in order of norm, so the norms are sorted before they are
            // matched with the ranked truth.
            std::sort(kept.begin(), kept.end());
            for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(kept[k], static_cast<double>(truth[k].norm), tol);
        }
        // Goes into the test report as information; no check depends on it.
        testing::Test::RecordProperty("nodes_n" + std::to_string(n), Summary(nodes));
    }
}

TEST(IntegerSearch, HalfFractionMeetsOneThenZeroWithRatioOne) {
    const PackedSym factors = Diagonal({2.0});
    const double f = 0.5;
    Store store(1, 2);
    // Both 1 and 0 lie 0.5 away and have norm 2 · 0.25 = 0.5. The half rounds up, so 1 is met
    // first, and the equal norm of 0 must not take over bestIndex.
    EXPECT_EQ(IntegerSearch(&store.list, &factors, &f), 1.0);
    EXPECT_EQ(store.items[0].z[0], 1);
    EXPECT_EQ(store.items[1].z[0], 0);
    EXPECT_EQ(store.list.bestIndex, 0);
    EXPECT_EQ(store.items[0].norm, 0.5);
}

TEST(IntegerSearch, ExhaustedNodeBudgetGivesZeroEvenWithCandidates) {
    // Norms stay below the shrink floor for about 30 values, so the bound
    // never tightens and the zig-zag would walk about 2e9 values; the worse
    // paths met meanwhile must not replace the two best.
    const PackedSym factors = Diagonal({1e-12});
    const double f = 0.3;
    Store store(1, 2);
    VrsSearchStats stats;
    // Running out of nodes means the candidates are not proven best, so the ratio is 0 and
    // bestIndex is -1. The count and the two nearest values, 0 at distance 0.3 and 1 at distance
    // 0.7, still remain in the store.
    EXPECT_EQ(IntegerSearch(&store.list, &factors, &f, &stats), 0.0);
    EXPECT_EQ(stats.nodes, kVrsSearchNodeBudget);
    EXPECT_EQ(store.list.count, 2u);
    EXPECT_EQ(store.list.bestIndex, -1);
    EXPECT_EQ(store.items[0].z[0], 0);
    EXPECT_EQ(store.items[1].z[0], 1);
}

TEST(IntegerSearch, InitialBoundLimitsNorms) {
    struct Case {
        double d;
        unsigned count;
    };
    // f = 0.5 puts every candidate at 0.25 d or more.
    for (const Case c : {Case{4e6, 2u}, Case{4.0000004e6, 0u}}) {
        const PackedSym factors = Diagonal({c.d});
        const double f = 0.5;
        Store store(1, 2);
        const double ratio = IntegerSearch(&store.list, &factors, &f);
        EXPECT_EQ(store.list.count, c.count) << c.d;
        EXPECT_EQ(ratio, c.count == 2 ? 1.0 : 0.0) << c.d;
    }
}

TEST(IntegerSearch, StaleListStateIsReset) {
    const PackedSym factors = Diagonal({1.0, 1.0});
    const double f[2] = {0.1, 3.2};
    Store store(2, 4);
    // The leftovers claim a nearly full list with its best entry at index 2. If the search trusted
    // any of them, the count, the best index or the stored vectors would come out wrong.
    store.list.count = 3;
    store.list.bestIndex = 2;
    store.list.current = store.items.data() + 3;
    const double ratio = IntegerSearch(&store.list, &factors, f);
    ASSERT_EQ(store.list.count, 4u);
    ASSERT_EQ(store.list.bestIndex, 0);
    EXPECT_EQ(store.Best().z[0], 0);
    EXPECT_EQ(store.Best().z[1], 3);
    // The best vector (0, 3) has norm 0.01 + 0.04 = 0.05 and the runner-up (0, 4) has 0.01 + 0.64
    // = 0.65, so the ratio is 13.
    EXPECT_NEAR(ratio, (0.1 * 0.1 + 0.8 * 0.8) / (0.1 * 0.1 + 0.2 * 0.2), 1e-12);

    // Too few candidates: the old best index must not survive either.
    const PackedSym tight = Diagonal({1e7});
    const double g = 0.0;
    Store one(1, 2);
    one.list.bestIndex = 1;
    one.list.count = 2;
    EXPECT_EQ(IntegerSearch(&one.list, &tight, &g), 0.0);
    EXPECT_EQ(one.list.count, 1u);
    EXPECT_EQ(one.list.bestIndex, -1);
}

TEST(IntegerSearch, ZeroBestNormGivesLargeFiniteRatio) {
    const PackedSym factors = Diagonal({1.0});
    const double f = 0.0;
    Store store(1, 2);
    const double ratio = IntegerSearch(&store.list, &factors, &f);
    // The best norm is 0 and the second is 1, so a plain division would give infinity; the result
    // is the fixed maximum instead.
    EXPECT_EQ(ratio, kVrsMaxRatio);
    EXPECT_EQ(store.Best().z[0], 0);
    EXPECT_EQ(store.Best().norm, 0.0);
}

TEST(IntegerSearch, BadInputLeavesListUntouched) {
    const PackedSym factors = Diagonal({1.0, 1.0});
    const double f[2] = {0.2, 0.4};
    std::vector<VrsCandidate> items(2);
    struct Case {
        unsigned n, capacity;
        bool items;
        const char* what;
    };
    for (const Case c : {Case{0, 2, true, "n 0"}, Case{769, 2, true, "n 769"}, Case{2, 1, true, "capacity 1"},
                         Case{2, 2, false, "no items"}, Case{1, 2, true, "dimension mismatch"}}) {
        VrsCandidateList list;
        list.n = c.n;
        list.capacity = c.capacity;
        list.items = c.items ? items.data() : nullptr;
        // The values 7 and 5 are impossible for these capacities, so a reset or a partial write by
        // the search would show up below.
        list.count = 7;
        list.bestIndex = 5;
        EXPECT_EQ(IntegerSearch(&list, &factors, f), 0.0) << c.what;
        EXPECT_EQ(list.count, 7u) << c.what;
        EXPECT_EQ(list.bestIndex, 5) << c.what;
    }
    EXPECT_EQ(IntegerSearch(static_cast<VrsCandidateList*>(nullptr), &factors, f), 0.0);
}

namespace {

// Z W Zᵀ for Z given row-major.
Dense Congruence(const std::vector<double>& z, const PackedSym& w) {
    const unsigned m = w.dim();
    Dense out(m, std::vector<long double>(m, 0.0L));
    for (unsigned a = 0; a < m; ++a)
        for (unsigned b = 0; b < m; ++b)
            for (unsigned i = 0; i < m; ++i)
                for (unsigned j = 0; j < m; ++j) out[a][b] += z[a * m + i] * w(i, j) * z[b * m + j];
    return out;
}

// |Z| |W| |Z|ᵀ: the scale of the rounding a congruence in doubles collects.
Dense AbsoluteCongruence(const std::vector<double>& z, const PackedSym& w) {
    const unsigned m = w.dim();
    Dense out(m, std::vector<long double>(m, 0.0L));
    for (unsigned a = 0; a < m; ++a)
        for (unsigned b = 0; b < m; ++b)
            for (unsigned i = 0; i < m; ++i)
                for (unsigned j = 0; j < m; ++j)
                    out[a][b] += std::fabs(z[a * m + i] * w(i, j) * z[b * m + j]);
    return out;
}

// Exact determinant by cofactor expansion over 128-bit integers.
__int128 Determinant(const std::vector<std::vector<std::int64_t>>& a) {
    const size_t n = a.size();
    if (n == 1) return a[0][0];
    __int128 det = 0;
    for (size_t c = 0; c < n; ++c) {
        std::vector<std::vector<std::int64_t>> minor;
        for (size_t r = 1; r < n; ++r) {
            std::vector<std::int64_t> row;
            for (size_t k = 0; k < n; ++k)
                if (k != c) row.push_back(a[r][k]);
            minor.push_back(row);
        }
        const __int128 term = a[0][c] * Determinant(minor);
        det += c % 2 == 0 ? term : -term;
    }
    return det;
}

// A well-conditioned lattice hidden behind integer row operations, so the
// reduction has work to do.
PackedSym CorrelatedSpd(unsigned m, std::mt19937& rng, int maxStep = 3) {
    const PackedSym base = RandomSpd(m, rng);
    std::vector<double> u(m * m, 0.0);
    for (unsigned i = 0; i < m; ++i) u[i * m + i] = 1.0;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(m) - 1), mu(-maxStep, maxStep);
    for (int op = 0; op < 3 * static_cast<int>(m) && m > 1; ++op) {
        const unsigned k = pick(rng), j = pick(rng);
        // Adding s times a row to itself would scale it by 1 + s and change the determinant, so
        // such a pick is skipped.
        if (k == j) continue;
        const int s = mu(rng);
        for (unsigned c = 0; c < m; ++c) u[k * m + c] += s * u[j * m + c];
    }
    const Dense hidden = Congruence(u, base);
    PackedSym w(m);
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j <= i; ++j) w(i, j) = static_cast<double>(hidden[i][j]);
    return w;
}

}  // namespace

TEST(IntegerSearchReduction, IntegerUnimodularCongruence) {
    std::mt19937 rng(7);
    for (unsigned m = 1; m <= 6; ++m)
        for (int trial = 0; trial < 10; ++trial) {
            SCOPED_TRACE("m " + std::to_string(m) + " trial " + std::to_string(trial));
            const PackedSym unreduced = CorrelatedSpd(m, rng);
            const std::vector<double> f = RandomFloats(m, rng);
            // ReduceLattice works in place on w and fr, so both are copies and the originals stay
            // available for the checks. ld is scratch of the same dimension.
            PackedSym w = unreduced, ld(m);
            std::vector<double> fr = f, z(m * m);
            ASSERT_TRUE(ReduceLattice(w, ld, fr.data(), z.data()));
            std::vector<std::vector<std::int64_t>> zi(m, std::vector<std::int64_t>(m));
            for (unsigned i = 0; i < m * m; ++i) {
                // Z is held in doubles, but its entries must be whole numbers exactly. That makes
                // the cast below lossless and the integer determinant meaningful.
                ASSERT_EQ(z[i], std::round(z[i]));
                zi[i / m][i % m] = static_cast<std::int64_t>(z[i]);
            }
            const __int128 det = Determinant(zi);
            // A determinant of 1 or −1 gives Z an integer inverse, so integer vectors before and
            // after the reduction correspond one to one and no candidate is lost or added.
            EXPECT_TRUE(det == 1 || det == -1);
            const Dense expect = Congruence(z, unreduced);
            const Dense bound = AbsoluteCongruence(z, unreduced);
            for (unsigned i = 0; i < m; ++i)
                for (unsigned j = 0; j < m; ++j)
                    EXPECT_NEAR(w(i, j), static_cast<double>(expect[i][j]), 1e-12 * static_cast<double>(bound[i][j]));
            // The floats move with the lattice: Zᵀ f' = f.
            for (unsigned i = 0; i < m; ++i) {
                long double back = 0.0L;
                for (unsigned j = 0; j < m; ++j) back += z[j * m + i] * fr[j];
                EXPECT_NEAR(static_cast<double>(back), f[i], 1e-9 * (1.0 + std::fabs(f[i])));
            }
            // The result is reduced: factors of Z W Zᵀ meet both conditions.
            const PackedSym lr = ReferenceFactors(w);
            for (unsigned k = 1; k < m; ++k) {
                for (unsigned j = 0; j < k; ++j) EXPECT_LE(std::fabs(lr(k, j)), 0.5 + 1e-9);
                const double lambda = lr(k, k - 1);
                // Each pivot must not fall too far below the one before it: with lambda = 0.5 the
                // factor is 0.75 − 0.25, so at least half the previous pivot is required. The last
                // term allows for rounding.
                EXPECT_GE(lr(k, k), (0.75 - lambda * lambda) * lr(k - 1, k - 1) * (1.0 - 1e-9));
            }
        }
}

// The input already meets both conditions: L(1,0) = 0.3 / 4 = 0.075, and the second pivot 3.5 −
// 0.0225 = 3.4775 exceeds 0.744375 · 4 = 2.9775. Nothing should be touched, so the comparisons are
// exact.
TEST(IntegerSearchReduction, ReducedMatrixKeepsIdentity) {
    PackedSym w = Diagonal({4.0, 3.5, 3.2});
    w(1, 0) = 0.3;
    w(2, 1) = -0.2;
    const PackedSym before = w;
    PackedSym ld(3);
    double f[3] = {0.2, -1.4, 2.7};
    std::vector<double> z(9);
    ASSERT_TRUE(ReduceLattice(w, ld, f, z.data()));
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(z[i], i % 4 == 0 ? 1.0 : 0.0);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(w(i, j), before(i, j));
    EXPECT_EQ(f[1], -1.4);
}

TEST(IntegerSearchReduction, BackTransformedBestMatchesUnreducedBruteForce) {
    std::mt19937 rng(11);
    int transformed = 0;
    for (unsigned m = 1; m <= 4; ++m)
        for (int trial = 0; trial < 10; ++trial) {
            SCOPED_TRACE("m " + std::to_string(m) + " trial " + std::to_string(trial));
            // Mild hiding keeps the brute-force box small.
            const PackedSym unreduced = CorrelatedSpd(m, rng, 1);
            const std::vector<double> f = RandomFloats(m, rng);
            PackedSym w = unreduced, ld(m);
            std::vector<double> fr(m), z(m * m);
            // PrepareSearch takes the matrix in w and leaves the factors of the reduced matrix
            // there, which is why w goes straight into IntegerSearch below. The input f is kept
            // and the transformed floats go to fr.
            ASSERT_TRUE(PrepareSearch(w, ld, f.data(), fr.data(), z.data()));
            // Counts entries of Z that differ from the identity, whose ones sit at multiples of m
            // + 1. The check after the loops fails if no trial was changed, because the
            // back-transformation would then have gone untested.
            for (unsigned i = 0; i < m * m; ++i) transformed += z[i] != (i % (m + 1) == 0 ? 1.0 : 0.0);
            Store store(m, 2);
            IntegerSearch(&store.list, &w, fr.data());
            ASSERT_GE(store.list.bestIndex, 0);
            std::vector<std::vector<int>> back(2, std::vector<int>(m));
            for (unsigned c = 0; c < 2; ++c) {
                std::vector<std::int32_t> out(m);
                // The search ran in reduced coordinates, so each candidate must pass through Z
                // before it can be compared with vectors of the original problem.
                ASSERT_TRUE(CandidateToUnreduced(z.data(), store.items[c].z, m, out.data()));
                std::copy(out.begin(), out.end(), back[c].begin());
            }
            const std::vector<Ranked> truth = BruteForce(unreduced, f, 2, back);
            ASSERT_GE(truth.size(), 2u);
            ASSERT_GT(truth[1].norm - truth[0].norm, 1e-9L);
            EXPECT_EQ(back[static_cast<size_t>(store.list.bestIndex)], truth[0].z);
            // The change of basis preserves norms, so the value found in reduced coordinates is
            // compared directly with the brute-force norm on the original matrix.
            EXPECT_NEAR(store.Best().norm, static_cast<double>(truth[0].norm), 1e-8 * (1.0 + store.Best().norm));
        }
    EXPECT_GT(transformed, 0);
}

TEST(IntegerSearchReduction, NotPositiveDefiniteFails) {
    struct Case {
        std::vector<double> diag;
        double offDiagonal;
        const char* what;
    };
    // With unit diagonals the second pivot is 1 − 1 = 0 for the singular case and 1 − 4 = −3 for
    // the indefinite one. The tiny diagonal is positive, yet 1e-16 beside 1 must still be
    // rejected.
    for (const Case& c : {Case{{1.0, 1.0}, 1.0, "singular"}, Case{{1.0, 1.0}, 2.0, "indefinite"},
                          Case{{1.0, 1e-16}, 0.0, "tiny diagonal"}, Case{{-2.0, 1.0}, 0.0, "negative"}}) {
        PackedSym w = Diagonal(c.diag), ld(2);
        w(1, 0) = c.offDiagonal;
        const double f[2] = {0.1, 0.2};
        double fr[2], z[4];
        EXPECT_FALSE(PrepareSearch(w, ld, f, fr, z)) << c.what;
    }
    // The matrix itself is fine here; the call must fail just because ld has dimension 3 and w has
    // 2.
    PackedSym w = Diagonal({1.0, 1.0}), ld(3);
    const double f[2] = {0.1, 0.2};
    double fr[2], z[4];
    EXPECT_FALSE(PrepareSearch(w, ld, f, fr, z)) << "scratch of another size";
}

}  // namespace vrs_vrs_search_tests
