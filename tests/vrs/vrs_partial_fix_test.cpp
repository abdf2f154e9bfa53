/*
 * Checks the deselection search, marginalisation and partial fixing of integer candidates against
 * slow dense algebra. MakeProblem draws an information matrix, floats and candidates from a seed,
 * SearchView lays them out as the packed matrix, norm table and flags that the calls take, and
 * DenseNorm and DenseMarginal work out the expected results from the covariance. Partial fixing
 * changes the matrix and flags in place, so a test that goes on from one call to the next depends
 * on what the earlier call left, while the dense side starts again from the full matrix.
 */
#include "vrs/vrs_partial_fix.h"

#include "../support/dense_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vrs_vrs_partial_fix_tests {

namespace {

using testsupport::DenseRows;

// Information matrix AᵀA + I of random A: positive definite, fully coupled.
DenseRows RandomInformation(unsigned m, std::mt19937& gen)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DenseRows a = testsupport::DenseZeros(m, m);
    for (auto& row : a)
        for (double& v : row) v = u(gen);
    DenseRows w = testsupport::DenseMultiply(testsupport::DenseTranspose(a), a);
    // Lifts each eigenvalue of AᵀA, none of which is negative, by 1, so the inverse exists even
    // when A is close to rank deficient.
    for (unsigned i = 0; i < m; ++i) w[i][i] += 1.0;
    return w;
}

// Copies the lower triangle only, j <= i, which is also the part ExpectMatrix reads back. d must
// be square and symmetric, or its upper half would be lost silently.
void Pack(const DenseRows& d, VrsDdInformation& M)
{
    M.Resize(static_cast<unsigned>(d.size()));
    for (unsigned i = 0; i < d.size(); ++i)
        for (unsigned j = 0; j <= i; ++j) M(i, j) = d[i][j];
}

// Candidate minus float in the original entry numbering. f sets the length, because z has room for
// more entries than a problem uses.
std::vector<double> Residual(const VrsCandidate& c, const std::vector<double>& f)
{
    std::vector<double> r(f.size());
    for (size_t j = 0; j < f.size(); ++j) r[j] = c.z[j] - f[j];
    return r;
}

// Q_kk⁻¹ for the kept entries.
DenseRows DenseMarginal(const DenseRows& w, const std::vector<bool>& keep)
{
    // Inverting, cutting and inverting again marginalises the dropped entries. Cutting W itself
    // would hold them fixed instead, which gives another result when entries are coupled: for W =
    // [[2,1],[1,2]] the variance of entry 0 is 2/3, so its marginal information is 1.5, not 2.
    const DenseRows q = testsupport::ReferenceInverse(w);
    std::vector<size_t> idx;
    for (size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) idx.push_back(i);
    DenseRows sub = testsupport::DenseZeros(idx.size(), idx.size());
    for (size_t a = 0; a < idx.size(); ++a)
        for (size_t b = 0; b < idx.size(); ++b) sub[a][b] = q[idx[a]][idx[b]];
    return testsupport::ReferenceInverse(sub);
}

// rᵀ Q_kk⁻¹ r over the kept entries, Q = W⁻¹: the norm after the others are
// given up, straight from the covariance.
double DenseNorm(const DenseRows& w, const std::vector<double>& r, const std::vector<bool>& keep)
{
    // inv is numbered by position among the kept entries and r by original entry, so idx
    // translates between them: with entry 2 of 6 dropped, row 2 of inv belongs to r[3].
    const DenseRows inv = DenseMarginal(w, keep);
    std::vector<size_t> idx;
    for (size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) idx.push_back(i);
    double norm = 0.0;
    for (size_t a = 0; a < idx.size(); ++a)
        for (size_t b = 0; b < idx.size(); ++b) norm += r[idx[a]] * inv[a][b] * r[idx[b]];
    return norm;
}

void ExpectMatrix(const VrsDdInformation& M, const DenseRows& expected)
{
    // Compared first, because a mismatch would send the loop outside expected. A failed ASSERT
    // leaves only this helper; the calling test runs on.
    ASSERT_EQ(M.dim(), expected.size());
    for (unsigned i = 0; i < M.dim(); ++i)
        for (unsigned j = 0; j <= i; ++j)
            EXPECT_NEAR(M(i, j), expected[i][j], 1e-9 * (1.0 + std::fabs(expected[i][j]))) << i << "," << j;
}

// K candidates: candidate 0 rounds the floats down, the others round each
// entry down or up at random; norms are the full rᵀ W r.
struct Problem {
    DenseRows w;
    std::vector<double> f;
    std::vector<VrsCandidate> cands;
};

Problem MakeProblem(unsigned m, int K, unsigned seed, double fraction)
{
    // One generator serves the matrix first and the candidate steps after it, so a change in the
    // number or order of draws changes the candidates too.
    std::mt19937 gen(seed);
    Problem p;
    p.w = RandomInformation(m, gen);
    std::uniform_int_distribution<int> step(0, 1);
    // The floats cycle through three integers plus fraction: 0.3 gives -0.7, 0.3, 1.3 and then
    // -0.7 again. The fraction must stay below 0.5, or lround in the loop below no longer rounds
    // down.
    for (unsigned j = 0; j < m; ++j) p.f.push_back(static_cast<double>(j % 3) - 1.0 + fraction);
    p.cands.resize(static_cast<size_t>(K));
    for (int k = 0; k < K; ++k) {
        // With fraction 0.3 an entry has residual -0.3 when rounded down and 0.7 when stepped up.
        // Nothing stops two random candidates from being equal.
        for (unsigned j = 0; j < m; ++j) p.cands[k].z[j] = static_cast<std::int32_t>(std::lround(p.f[j])) + (k ? step(gen) : 0);
        p.cands[k].norm = DenseNorm(p.w, Residual(p.cands[k], p.f), std::vector<bool>(m, true));
    }
    return p;
}

// What the search hands partial fixing: the information matrix, the norm
// table with each candidate's current norm, and cleared flags.
struct SearchView {
    // Row k of the table has m + 1 columns: column j takes the norm with entry j left out, column
    // m the current norm. With m = 6, candidate 2 has its current norm at 2 * 7 + 6 = 20. Only
    // that last column is filled here; the search writes the others.
    SearchView(const Problem& p, unsigned m, int K) : M(m), norms(static_cast<size_t>(K) * (m + 1)), flags(m, 0)
    {
        Pack(p.w, M);
        for (int k = 0; k < K; ++k) norms[static_cast<size_t>(k) * (m + 1) + m] = p.cands[k].norm;
    }
    // The tests unpack these fields with structured bindings, which go by declaration order, so
    // reordering them changes what each name refers to.
    VrsDdInformation M;
    std::vector<double> norms;
    std::vector<std::uint8_t> flags;
};

TEST(VrsPartialFix, MarginalNormsEqualDenseDeletions)
{
    const unsigned m = 6;
    const int K = 5;
    const Problem p = MakeProblem(m, K, 7, 0.3);
    SearchView v(p, m, K);
    auto& [M, norms, flags] = v;
    int index = -1;
    double ratio = -1.0;
    FindBestDeselection(m, K, M, p.f.data(), p.cands.data(), norms.data(), flags.data(), &index, &ratio);
    for (int k = 0; k < K; ++k)
        for (unsigned j = 0; j < m; ++j) {
            std::vector<bool> keep(m, true);
            keep[j] = false;
            const double expected = DenseNorm(p.w, Residual(p.cands[k], p.f), keep);
            EXPECT_NEAR(norms[k * (m + 1) + j], expected, 1e-9 * (1.0 + expected)) << k << "," << j;
        }

    // Entry 2 given up: M marginalised, the norms without 2 become current,
    // and the next deletions are of two entries.
    const unsigned gone = 2;
    // From here M has 5 rows while the norm table, floats and candidates keep the original
    // numbering of 6; flags tells the next search which entry has no row.
    MarginaliseEntry(M, gone);
    std::vector<bool> keep(m, true);
    keep[gone] = false;
    ExpectMatrix(M, DenseMarginal(p.w, keep));
    flags[gone] = 1;
    // Column 2 already holds the norms without entry 2, so it only has to be copied into the
    // current column, and this must happen before the next search starts from that column.
    for (int k = 0; k < K; ++k) norms[k * (m + 1) + m] = norms[k * (m + 1) + gone];
    FindBestDeselection(m, K, M, p.f.data(), p.cands.data(), norms.data(), flags.data(), &index, &ratio);
    EXPECT_NE(index, static_cast<int>(gone));
    for (int k = 0; k < K; ++k)
        for (unsigned j = 0; j < m; ++j) {
            if (j == gone) continue;
            std::vector<bool> both = keep;
            both[j] = false;
            const double expected = DenseNorm(p.w, Residual(p.cands[k], p.f), both);
            EXPECT_NEAR(norms[k * (m + 1) + j], expected, 1e-9 * (1.0 + expected)) << k << "," << j;
        }
}

TEST(VrsPartialFix, CandidatesDifferingInOneEntryFixTheRest)
{
    const unsigned m = 5;
    const int K = 3;
    // One candidate is built and two are derived from it. f[3] is -0.8, so the three hold -1, 0
    // and -2 in entry 3 and agree elsewhere.
    Problem p = MakeProblem(m, 1, 11, 0.2);
    p.cands.resize(K);
    for (int k = 1; k < K; ++k) {
        p.cands[k] = p.cands[0];
        p.cands[k].z[3] += k == 1 ? 1 : -1;
        p.cands[k].norm = DenseNorm(p.w, Residual(p.cands[k], p.f), std::vector<bool>(m, true));
    }
    SearchView v(p, m, K);
    auto& [M, norms, flags] = v;
    int index = -1;
    double ratio = -1.0;
    // With entry 3 out, all three candidates are the same solution and no rival is left to form a
    // ratio. The call shows this by returning K, which is no candidate index, and a ratio just
    // above 1.
    EXPECT_EQ(FindBestDeselection(m, K, M, p.f.data(), p.cands.data(), norms.data(), flags.data(), &index, &ratio),
              K);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(ratio, 1.1);

    ratio = -1.0;
    // Three deselections are allowed but one is enough, as the flags show. Unlike the search
    // above, this call returns a usable candidate index, 0.
    EXPECT_EQ(PartialFix(1.1, 2, K, 3, M, p.f.data(), p.cands.data(), &ratio, flags.data()), 0);
    EXPECT_EQ(ratio, 1.1);
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));
    std::vector<bool> keep(m, true);
    keep[3] = false;
    ExpectMatrix(M, DenseMarginal(p.w, keep));
}

// Floats near .5 keep the candidates close, so no iteration passes: each
// further iteration leaves one more entry out, keeps the earlier ones out,
// and divides by factor^iteration.  Expected ratio from the dense norms of
// the entries left: best, then the best of those that differ from it.
TEST(VrsPartialFix, EachIterationRaisesTheMargin)
{
    const unsigned m = 9;
    const int K = 6;
    const Problem p = MakeProblem(m, K, 5, 0.45);
    struct Case {
        int iterations;
        double critical;  // level 2 at the dimension left
        double margin;    // 1.1^iterations
    };
    // The f suffixes matter: a float can be off from its decimal by about 1e-7, more than the 1e-9
    // relative tolerance on the ratio below. In the first case the divisor is 2.13 * 1.1 = 2.343,
    // so a norm quotient of 2 gives 0.854 and fails.
    const Case cases[] = {{1, 2.13f, 1.1}, {2, 2.4f, 1.21}, {3, 2.83f, 1.331}};
    std::vector<std::uint8_t> previous(m, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        // Matrix and flags are made afresh for each case because PartialFix alters both. A longer
        // run must therefore repeat the choices of the shorter one, which is what previous checks.
        VrsDdInformation M(m);
        Pack(p.w, M);
        std::vector<std::uint8_t> flags(m, 0);
        double ratio = -1.0;
        const int chosen = PartialFix(1.1, 2, K, c.iterations, M, p.f.data(), p.cands.data(), &ratio, flags.data());
        std::vector<bool> keep(m);
        int out = 0;
        for (unsigned j = 0; j < m; ++j) {
            keep[j] = flags[j] == 0;
            out += flags[j];
            if (previous[j]) {
                EXPECT_EQ(flags[j], 1) << "entry " << j << " came back";
            }
        }
        previous = flags;
        ASSERT_EQ(out, c.iterations);
        ExpectMatrix(M, DenseMarginal(p.w, keep));

        std::vector<double> n(K);
        int best = 0;
        for (int k = 0; k < K; ++k) {
            n[k] = DenseNorm(p.w, Residual(p.cands[k], p.f), keep);
            if (n[k] < n[best]) best = k;
        }
        // Marks that no rival has been found; a true norm cannot be negative here, since the
        // matrix is positive definite.
        double second = -1.0;
        for (int k = 0; k < K; ++k) {
            bool differs = false;
            // A candidate that agrees with the best one on the kept entries has the same norm, and
            // counting it as the rival would pull the quotient down to 1.
            for (unsigned j = 0; j < m; ++j) differs = differs || (keep[j] && p.cands[k].z[j] != p.cands[best].z[j]);
            if (differs && (second < 0.0 || n[k] < second)) second = n[k];
        }
        ASSERT_GT(second, 0.0);
        const double expected = second / n[best] / (c.critical * c.margin);
        ASSERT_LE(expected, 1.0) << "the case needs a failing ratio";
        EXPECT_EQ(chosen, best);
        EXPECT_NEAR(ratio, expected, 1e-9 * expected);
    }
}

TEST(VrsPartialFix, BestOnTheFloatsGivesAFiniteRatio)
{
    const unsigned m = 4;
    const int K = 3;
    // Fraction 0 puts the floats on integers, so candidate 0 equals them and its norm is exactly
    // 0. The two others, rewritten below, each differ from it in two entries, so leaving out one
    // entry cannot make them equal to it.
    Problem p = MakeProblem(m, K, 3, 0.0);
    p.cands[1] = p.cands[0];
    p.cands[1].z[0] += 1;
    p.cands[1].z[2] -= 1;
    p.cands[2] = p.cands[0];
    p.cands[2].z[1] += 1;
    p.cands[2].z[3] += 1;
    // The copies still carry candidate 0's norm of 0 until this loop works out their own.
    for (auto& c : p.cands) c.norm = DenseNorm(p.w, Residual(c, p.f), std::vector<bool>(m, true));
    ASSERT_EQ(p.cands[0].norm, 0.0);
    SearchView v(p, m, K);
    auto& [M, norms, flags] = v;
    int index = -1;
    double ratio = -1.0;
    EXPECT_EQ(FindBestDeselection(m, K, M, p.f.data(), p.cands.data(), norms.data(), flags.data(), &index, &ratio),
              0);
    // Whichever entry goes, the best norm stays 0 and the ratio is capped, so the four deletions
    // tie and the first one is kept.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ratio, kVrsMaxRatio);

    ratio = -1.0;
    EXPECT_EQ(PartialFix(1.1, 2, K, 2, M, p.f.data(), p.cands.data(), &ratio, flags.data()), 0);
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_GT(ratio, 1.0);
}

TEST(VrsPartialFix, FewerThanTwoCandidatesDeselectNothing)
{
    const unsigned m = 4;
    const Problem p = MakeProblem(m, 1, 9, 0.4);
    for (int K : {0, 1}) {
        VrsDdInformation M(m);
        Pack(p.w, M);
        std::vector<std::uint8_t> flags(m, 0);
        // No quotient of norms is negative, so finding -7 afterwards shows that the ratio was not
        // written.
        double ratio = -7.0;
        EXPECT_EQ(PartialFix(1.1, 2, K, 3, M, p.f.data(), p.cands.data(), &ratio, flags.data()), K);
        EXPECT_EQ(ratio, -7.0);
        EXPECT_EQ(flags, std::vector<std::uint8_t>(m, 0));
        EXPECT_EQ(M.dim(), m);
    }
}

TEST(VrsPartialFix, DifferencesCountOnlyInKeptEntries)
{
    VrsCandidate a{}, b{};
    const std::uint8_t none[3] = {0, 0, 0}, middle[3] = {0, 1, 0};
    EXPECT_FALSE(CandidatesDiffer(3, a, b, none));
    // Entry 1 is now the only difference: none lets it count, while the set flag in middle hides
    // it.
    b.z[1] = 2;
    EXPECT_TRUE(CandidatesDiffer(3, a, b, none));
    EXPECT_FALSE(CandidatesDiffer(3, a, b, middle));
    b.z[3] = 5;  // beyond m
    EXPECT_FALSE(CandidatesDiffer(3, a, b, middle));
}

}  // namespace

// A matrix that has lost its positive diagonal (rounding in a long run)
// gives finite norms and ratios, never inf or NaN.
TEST(VrsPartialFix, NonPositivePivotGivesFiniteNorms)
{
    const unsigned m = 4;
    const int K = 3;
    Problem p = MakeProblem(m, K, 5, 0.2);
    SearchView v(p, m, K);
    auto& [M, norms, flags] = v;
    // Changed after SearchView has stored norms from the intact matrix, so the table starts finite
    // and only this pivot is bad. The zero is still in M when PartialFix runs below. Only
    // finiteness is checked, not the values.
    M(2, 2) = 0.0;
    int index = -1;
    double ratio = -1.0;
    FindBestDeselection(m, K, M, p.f.data(), p.cands.data(), norms.data(), flags.data(), &index, &ratio);
    for (const double n : norms) EXPECT_TRUE(std::isfinite(n));
    EXPECT_TRUE(std::isfinite(ratio));
    ratio = -1.0;
    PartialFix(1.1, 2, K, 3, M, p.f.data(), p.cands.data(), &ratio, flags.data());
    EXPECT_TRUE(std::isfinite(ratio));
    for (unsigned i = 0; i < M.dim(); ++i)
        for (unsigned j = 0; j <= i; ++j) EXPECT_TRUE(std::isfinite(M(i, j)));
}

TEST(VrsPartialFix, DeselectLimit)
{
    struct Case {
        int limit, m, minDD, expected;
    };
    // The expected value is the smaller of limit and m - minDD + 1: 20 - 8 + 1 = 13 cuts 30 down
    // but leaves 3 alone, and 5 - 2 + 1 gives 4.
    for (const Case c : {Case{3, 20, 8, 3}, Case{30, 20, 8, 13}, Case{30, 8, 8, 1}, Case{30, 5, 2, 4},
                         Case{1, 2, 2, 1}})
        EXPECT_EQ(PartialFixDeselectLimit(c.limit, c.m, c.minDD), c.expected) << c.limit << " " << c.m << " " << c.minDD;
}

}  // namespace vrs_vrs_partial_fix_tests
