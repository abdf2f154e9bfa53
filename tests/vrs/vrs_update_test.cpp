// The network filter's measurement update against a dense textbook Kalman
// update written here, the published chi-square quantiles, and injected
// cycle slips and outliers.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dense_reference.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_update.h"

namespace vrs_vrs_update_tests {

namespace {

using namespace testsupport;


// Prior covariance, design rows, innovations and variances of one update, in plain dense form. The
// reference side works from this copy, which stays unchanged while the filter modifies its own
// matrices.
struct Problem {
    DenseRows P, H;
    std::vector<double> v, r;
};

// Builds a problem with n states and m rows. The seed and the order of the draws fix the numbers,
// so adding or moving a draw changes the problems that the tolerances below were met with.
Problem RandomProblem(size_t n, size_t m, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p;
    DenseRows a = DenseZeros(n, n);
    for (auto& row : a)
        for (double& e : row) e = u(gen);
    // A times its transpose is symmetric and positive semidefinite. Adding 1 to the diagonal makes
    // it positive definite, as a covariance must be.
    p.P = DenseMultiply(a, DenseTranspose(a));
    for (size_t i = 0; i < n; ++i) p.P[i][i] += 1.0;
    p.H = DenseZeros(m, n);
    for (auto& row : p.H)
        for (double& e : row) e = u(gen);
    for (size_t j = 0; j < m; ++j) {
        p.v.push_back(u(gen));
        // The draw lies in [-1, 1), so the variance lies in [0.1, 1.1). It never gets near zero,
        // which keeps the innovation covariance invertible.
        p.r.push_back(0.1 + 0.5 * (u(gen) + 1.0));
    }
    return p;
}

// The filter's matrices, filled from the dense problem.
struct Loaded {
    std::unique_ptr<VrsStateCovariance> P = std::make_unique<VrsStateCovariance>(0);
    std::unique_ptr<VrsDesignMatrix> H = std::make_unique<VrsDesignMatrix>(0, 0);
    VrsRowVector v{0};
    VrsRowVector variances{0};

    explicit Loaded(const Problem& p)
    {
        const unsigned n = static_cast<unsigned>(p.P.size()), m = static_cast<unsigned>(p.H.size());
        P->Resize(n);
        // Just the lower triangle, j <= i, is written. The tests read the covariance back with the
        // same index order.
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j <= i; ++j) (*P)(i, j) = p.P[i][j];
        H->Resize(m, n);
        v.Resize(m);
        variances.Resize(m);
        for (unsigned i = 0; i < m; ++i) {
            for (unsigned j = 0; j < n; ++j) (*H)(i, j) = p.H[i][j];
            v[i] = p.v[i];
            variances[i] = p.r[i];
        }
    }
};

} // namespace

TEST(VrsUpdate, Chi2TableIsThePublished99PercentTable)
{
    // Published 0.99 quantiles, three decimals.
    const double published[19] = {6.635,  9.210,  11.345, 13.277, 15.086, 16.812, 18.475, 20.090, 21.666, 23.209,
                                  24.725, 26.217, 27.688, 29.141, 30.578, 32.000, 33.409, 34.805, 36.191};
    const Chi2Table plain(1.0);
    // 5e-4 is half a unit in the third decimal, the rounding error of the published values.
    for (int dof = 1; dof <= 19; ++dof) EXPECT_NEAR(plain.ForDof(dof), published[dof - 1], 5e-4) << dof;
    // Degrees of freedom outside 1 to 19, whether zero, negative or too large, get the 19-degree
    // limit.
    EXPECT_EQ(plain.ForDof(0), plain.ForDof(19));
    EXPECT_EQ(plain.ForDof(25), plain.ForDof(19));
    EXPECT_EQ(plain.ForDof(-3), plain.ForDof(19));
    // The inflation factor acts on sigma, so it enters the limit squared: 2.0 gives 4 times the
    // plain value. The entry is a float widened to double, hence the exact comparison with
    // 6.6348f.
    EXPECT_EQ(Chi2Table(2.0).ForDof(1), 4.0 * static_cast<double>(6.6348f));
}

// x and P of the simple and the Joseph update against the textbook form
// K = P H' (H P H' + R)^-1, x = K v, P = P - K H P.
TEST(VrsUpdate, SimpleAndJosephEqualTheTextbookUpdate)
{
    // More states than rows in two sizes, and a square case. The seed follows from the size: 12 by
    // 6 gives 12 * 31 + 6 = 378.
    for (const auto& [n, m] : {std::pair<size_t, size_t>{12, 6}, {30, 11}, {5, 5}}) {
        const Problem p = RandomProblem(n, m, static_cast<unsigned>(n * 31 + m));
        DenseRows S = DenseMultiply(DenseMultiply(p.H, p.P), DenseTranspose(p.H));
        for (size_t j = 0; j < m; ++j) S[j][j] += p.r[j];
        const DenseRows K = DenseMultiply(DenseMultiply(p.P, DenseTranspose(p.H)), ReferenceInverse(S));
        const DenseRows KHP = DenseMultiply(DenseMultiply(K, p.H), p.P);

        for (const bool joseph : {false, true}) {
            // Loaded afresh for each form, because the update overwrites the covariance with its
            // result.
            Loaded l(p);
            UpdateWork work(*l.H, l.v);
            work.Prepare(*l.P, l.variances.begin());
            ASSERT_TRUE(work.valid);
            VrsStateStep dx(0);
            if (joseph) {
                JosephUpdate(work, dx, *l.P);
            } else {
                // This gain hides the reference K inside the branch. The comparison below is
                // outside it and uses the reference again.
                VrsGain K(0, 0);
                ComputeGain(work, K);
                SimpleUpdate(work, K, dx, *l.P);
            }
            double dxDev = 0.0, pDev = 0.0;
            for (size_t i = 0; i < n; ++i) {
                double expect = 0.0;
                for (size_t j = 0; j < m; ++j) expect += K[i][j] * p.v[j];
                dxDev = std::max(dxDev, std::fabs(dx[static_cast<unsigned>(i)] - expect));
                // The reference P - KHP is compared over the lower triangle, the part that was
                // loaded.
                for (size_t j = 0; j <= i; ++j)
                    pDev = std::max(pDev, std::fabs((*l.P)(static_cast<unsigned>(i), static_cast<unsigned>(j)) -
                                                    (p.P[i][j] - KHP[i][j])));
            }
            EXPECT_LT(dxDev, 1e-12) << n << "x" << m << (joseph ? " Joseph" : " simple");
            // The Joseph covariance is allowed 1e-9 against 1e-12 for the simple form. The state
            // is held to 1e-12 in both.
            EXPECT_LT(pDev, joseph ? 1e-9 : 1e-12) << n << "x" << m << (joseph ? " Joseph" : " simple");
        }
    }
}

// After a row is taken out, the kept inverse is that of the reduced
// innovation covariance, not the old inverse cut down.
TEST(VrsUpdate, RemovedRowLeavesTheInverseOfTheReducedInnovation)
{
    const Problem p = RandomProblem(9, 6, 7);
    Loaded l(p);
    UpdateWork work(*l.H, l.v);
    work.Prepare(*l.P, l.variances.begin());
    ASSERT_TRUE(work.valid);
    // Row numbers refer to the rows still present. Taking out 2 before 0 leaves index 0 unchanged;
    // in the opposite order the original row 2 would have become row 1.
    work.RemoveRow(2, l.variances);
    work.RemoveRow(0, l.variances);
    DenseRows h;
    std::vector<double> r;
    for (size_t j = 0; j < 6; ++j)
        if (j != 0 && j != 2) h.push_back(p.H[j]), r.push_back(p.r[j]);
    DenseRows S = DenseMultiply(DenseMultiply(h, p.P), DenseTranspose(h));
    for (size_t j = 0; j < r.size(); ++j) S[j][j] += r[j];
    const DenseRows expect = ReferenceInverse(S);
    ASSERT_EQ(work.Dinv.dim(), 4u);
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j <= i; ++j) EXPECT_NEAR(work.Dinv(i, j), expect[i][j], 1e-12);
    // The original rows 1, 3, 4 and 5 now stand at 0 to 3. The three checks show that variances,
    // innovations and design matrix were all closed up in the same way, so that new row 1 is old
    // row 3.
    EXPECT_EQ(l.variances[0], p.r[1]);
    EXPECT_EQ(l.v[1], p.v[3]);
    EXPECT_EQ((*l.H)(2, 0), p.H[4][0]);
}

// ------------------------------------------------------------ isolation

namespace {

// A geometry problem: 8 satellites seen through three position states and a
// clock, a loose prior, consistent innovations plus what a case injects.
struct IsolationCase {
    std::unique_ptr<VrsStateCovariance> P = std::make_unique<VrsStateCovariance>(4);
    std::unique_ptr<VrsDesignMatrix> H = std::make_unique<VrsDesignMatrix>(0, 0);
    VrsRowVector v{0}, variances{0};
    VrsSatSet obs;
    IsolationParams params;

    IsolationCase(int count, double sigma)
    {
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // A variance of 1e4 is a sigma of 100 per state, so the prior hardly constrains the
        // solution and the redundancy comes from the rows.
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = 0; j <= i; ++j) (*P)(i, j) = i == j ? 1e4 : 0.0;
        H->Resize(static_cast<unsigned>(count), 4);
        v.Resize(static_cast<unsigned>(count));
        variances.Resize(static_cast<unsigned>(count));
        const double truth[4] = {1.5, -2.0, 0.7, 3.0};
        for (int j = 0; j < count; ++j) {
            // The 0.2 added to the third component keeps the direction away from zero length
            // before it is normalised.
            double e[3] = {u(gen), u(gen), std::fabs(u(gen)) + 0.2};
            const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            double value = 0.0;
            for (unsigned k = 0; k < 4; ++k) {
                const double h = k < 3 ? e[k] / len : 1.0;
                (*H)(static_cast<unsigned>(j), k) = h;
                // The innovation is exactly the row times the true state, without noise. Whatever
                // misfit a test sees is therefore what it injected itself.
                value += h * truth[k];
            }
            v[static_cast<unsigned>(j)] = value;
            variances[static_cast<unsigned>(j)] = sigma * sigma;
            // Row j belongs to satellite 2j + 1, so rows and set members have the same ascending
            // order. A fault in v[2] must come out as satellite 5.
            obs.Insert(2 * j + 1);   // satellites 1, 3, 5, ...
        }
        // With four free parameters, 8 rows leave 4 degrees of freedom. The inflation of 1.0 below
        // keeps the plain table limits.
        params.numberOfFreeParam = 4;
        params.maxIsolate = 3;
        params.thresholdInflating = 1.0;
        params.trustWarningsInGuard = false;
    }
    // Returns the update's result and leaves the rejections visible in obs, H and v. The tests
    // expect the number of isolated rows, or -1 when everything was rejected and -2 when the
    // innovation covariance cannot be inverted. The final 2 is the record number seen in the log
    // lines.
    int Run(int type, const VrsSatSet& warned = VrsSatSet())
    {
        UpdateWork work(*H, v);
        work.Prepare(*P, variances.begin());
        return MeasurementUpdate(work, variances, obs, warned, params, type, 2);
    }
};

// Joins the log entries so that a comparison does not depend on how the text was split into
// pieces.
std::string Joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts) all += t;
    return all;
}

} // namespace

TEST(VrsUpdate, IsolatesInjectedSlipsAndOutliers)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    {
        IsolationCase c(8, 0.01);
        // 50 is 5000 sigma for the rows, yet well inside the prior's spread of about 141 for one
        // innovation, so the fault is left to the isolation step.
        c.v[2] += 50.0;   // satellite 5
        EXPECT_EQ(c.Run(kVrsL1Carrier), 1);
        EXPECT_FALSE(c.obs.Contains(5));
        EXPECT_EQ(c.obs.Count(), 7);
        EXPECT_EQ(Joined(log.Take()), "\n[carr1 cycle slip :  5 (rec:  2) ]");
    }
    {
        IsolationCase c(8, 0.01);   // two slips, one isolation allowed
        c.v[2] += 50.0;
        c.v[6] -= 70.0;
        c.params.maxIsolate = 1;
        EXPECT_EQ(c.Run(kVrsL1Carrier), -1);
        // Once the allowed isolation is used up and the test still fails, nothing is kept: the
        // satellite set and the design matrix are both emptied.
        EXPECT_TRUE(c.obs.Empty());
        EXPECT_EQ(c.H->nrows(), 0u);
        // Discards this case's lines, so the next block compares against its own output alone.
        log.Take();
    }
    {
        IsolationCase c(8, 1.0);
        c.v[5] += 30.0;   // satellite 11
        EXPECT_EQ(c.Run(kVrsL1Code), 1);
        EXPECT_FALSE(c.obs.Contains(11));
        // Code types are reported as an outlier, where carrier types say cycle slip.
        EXPECT_EQ(Joined(log.Take()), "\n[code1 outlier : 11 (rec:  2) ]");
    }
    {
        IsolationCase c(8, 1.0);   // no fault: nothing rejected
        EXPECT_EQ(c.Run(kVrsL2Code), 0);
        EXPECT_EQ(c.obs.Count(), 8);
        EXPECT_TRUE(log.Take().empty());
    }
}

// Rows of equal normalised residual: the lower satellite goes first.  A clock
// alone seen by every row makes two equal outliers tie exactly.
TEST(VrsUpdate, TieRemovesTheLowerSatelliteFirst)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    IsolationCase c(8, 1.0);
    for (unsigned j = 0; j < 8; ++j) {
        // Clearing the direction columns leaves the clock column of ones, so the rows become
        // identical.
        for (unsigned k = 0; k < 3; ++k) (*c.H)(j, k) = 0.0;
        c.v[j] = 0.0;
    }
    // The clock settles near 40 / 8 = 5, leaving 15 on both faulty rows and -5 on the other six.
    // The sum of squares is about 600 against a limit of 18.475 for 7 degrees of freedom.
    c.v[3] = c.v[6] = 20.0;   // satellites 7 and 13
    c.params.numberOfFreeParam = 1;
    c.params.maxIsolate = 1;
    // Satellite 13 still carries its 20 after the one allowed isolation, so the result is a full
    // rejection. The first log line tells which of the two went first.
    EXPECT_EQ(c.Run(kVrsL2Carrier), -1);
    const std::vector<std::string> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "\n[carr2 cycle slip :  7 (rec:  2) ]");
}

TEST(VrsUpdate, DegreesOfFreedomWarningsAndSwitches)
{
    testsupport::VrsLogScratch log;
    {
        // 24 rows, dof 23: the 19-degree limit (36.19) applies, below the
        // true 23-degree quantile (41.64); a sum of 38.5 must fail the test.
        IsolationCase c(24, 1.0);
        for (unsigned j = 0; j < 24; ++j) {
            for (unsigned k = 0; k < 3; ++k) (*c.H)(j, k) = 0.0;
            // The signs alternate over an even number of rows, so the innovations average to zero
            // and the clock absorbs nothing. The full 24 * 38.5 / 24 = 38.5 remains in the test
            // sum.
            c.v[j] = (j % 2 ? 1.0 : -1.0) * std::sqrt(38.5 / 24.0);
        }
        c.params.numberOfFreeParam = 1;
        c.params.maxIsolate = 0;
        EXPECT_EQ(c.Run(kVrsL1Code), -1);
    }
    {
        // Warnings count against the dof even for satellites not observed.
        IsolationCase c(3, 1.0);
        c.params.numberOfFreeParam = 1;
        c.params.trustWarningsInGuard = true;
        // Bits 20 to 22 are satellites 20 to 22, while 1, 3 and 5 are observed. 3 rows less 1
        // parameter less 3 warnings gives -1 degrees of freedom, so even consistent rows are
        // rejected.
        EXPECT_EQ(c.Run(kVrsL1Code, VrsSatSet(0x7u << 20, 0)), -1);
        IsolationCase d(8, 1.0);
        d.params.trustWarningsInGuard = true;
        // Satellite 3 is observed and 30 is not. 8 - 4 - 2 leaves 2 degrees of freedom, and the
        // result counts the one warned row that was there to remove.
        EXPECT_EQ(d.Run(kVrsL1Code, VrsSatSet((1u << 3) | (1u << 30), 0)), 1);
        EXPECT_FALSE(d.obs.Contains(3));
    }
    {
        // Isolation off: the prefit screen still rejects, the result is 0.
        IsolationCase c(8, 1.0);
        // The expected spread of this innovation is sqrt(2 * 1e4 + 1), about 141, so 20000 lies
        // some 141 sigma out, before any state is estimated.
        c.v[1] = 20000.0;
        c.params.maxIsolate = -1;
        EXPECT_EQ(c.Run(kVrsL1Code), 0);
        EXPECT_FALSE(c.obs.Contains(3));
        EXPECT_EQ(c.H->nrows(), 7u);
    }
    {
        // dof 1 cannot isolate: a failing test rejects everything.
        IsolationCase c(5, 0.01);
        // With a single redundant row the normalised residuals are practically equal in size, so
        // they cannot point to the faulty one.
        c.v[0] += 5.0;
        EXPECT_EQ(c.Run(kVrsL1Carrier), -1);
        EXPECT_TRUE(c.obs.Empty());
    }
    {
        IsolationCase c(4, 1.0);
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned k = 0; k < 4; ++k) (*c.H)(j, k) = 0.0;
        for (unsigned j = 0; j < 4; ++j) c.variances[j] = 0.0;   // D = 0 cannot be inverted
        // A failed inversion has its own code, distinct from the -1 of a failed test.
        EXPECT_EQ(c.Run(kVrsL1Code), -2);
    }
}

TEST(VrsUpdate, RejectionLineFormat)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    // Called without an UpdateWork object. The comparison is exact, including the two blanks after
    // code2 and the padding of the numbers.
    UpdateWork::LogRejection(kVrsL2Code, 12, 3);
    EXPECT_EQ(Joined(log.Take()), "\n[code2  outlier : 12 (rec:  3) ]");
}

}  // namespace vrs_vrs_update_tests
