/*
 * Checks BandSmoother against an independent least-squares solve and against cases that can be
 * worked out by hand. Smooth feeds the solutions in with Add, calls Finish and only then are
 * corrections and covariances read. DenseSolve sets up the same problem with full matrices and
 * returns a Truth, which ExpectMatchesDense compares with the smoother's results solution by
 * solution. RandomSolutions supplies a seeded trajectory with gaps and enough length to make the
 * local frame move. The other tests cover two solutions, three solutions with a closed form, and
 * repeated or reversed times.
 */
#include "passes/band_smoother.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace passes_band_smoother_tests {

namespace {

using Vec3 = BandSmoother::Vec3;
using Cov6 = BandSmoother::Cov6;

// One input to the smoother: time in seconds, earth-centred position in metres, and the covariance
// as the upper triangle by rows, so c[0], c[3] and c[5] are the variances.
struct Solution {
    double t;
    Vec3 p;
    Cov6 c;
};

// East, north, up rows at an earth-centred point (WGS-84), iterated here.
void LocalRotation(const Vec3& x, double r[3][3])
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lon = std::atan2(x[1], x[0]);
    const double p = std::hypot(x[0], x[1]);
    // This start value is exact for a point on the ellipsoid; the loop corrects it for height.
    // Each pass shrinks the error by roughly e2, about 0.007, so twenty are ample without a
    // convergence test.
    double lat = std::atan2(x[2], p * (1.0 - e2));
    for (int i = 0; i < 20; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        lat = std::atan2(x[2] + e2 * n * std::sin(lat), p);
    }
    // The matrix turns earth-centred differences into local ones. Being orthogonal, its transpose
    // turns them back, which the closed-form test uses to build positions.
    const double rows[3][3] = {{-std::sin(lon), std::cos(lon), 0.0},
                               {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                               {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
    std::copy(&rows[0][0], &rows[0][0] + 9, &r[0][0]);
}

using Dense = std::vector<std::vector<double>>;

// Inverse by Gauss-Jordan with partial pivoting; false when singular.
bool Invert(Dense m, Dense* inv)
{
    // The matrix is taken by value, so the elimination works on a copy while the same row
    // operations turn the identity into the inverse.
    const std::size_t n = m.size();
    *inv = Dense(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) (*inv)[i][i] = 1.0;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t piv = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        // Only a pivot of exactly zero counts as singular. DenseSolve therefore tests the
        // determinant before it relies on this.
        if (m[piv][col] == 0.0) return false;
        std::swap(m[col], m[piv]);
        std::swap((*inv)[col], (*inv)[piv]);
        // Saved first, because the division overwrites m[col][col] with 1 at c == col. The factor
        // f below is saved for the same reason.
        const double d = m[col][col];
        for (std::size_t c = 0; c < n; ++c) {
            m[col][c] /= d;
            (*inv)[col][c] /= d;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == col || m[r][col] == 0.0) continue;
            const double f = m[r][col];
            for (std::size_t c = 0; c < n; ++c) {
                m[r][c] -= f * m[col][c];
                (*inv)[r][c] -= f * (*inv)[col][c];
            }
        }
    }
    return true;
}

double Det(const Dense& m)
{
    // Product of the pivots of an elimination without pivoting (3 x 3 only).
    Dense a = m;
    double det = 1.0;
    for (int i = 0; i < 3; ++i) {
        int piv = i;
        for (int r = i + 1; r < 3; ++r)
            if (std::fabs(a[r][i]) > std::fabs(a[piv][i])) piv = r;
        if (a[piv][i] == 0.0) return 0.0;
        if (piv != i) {
            std::swap(a[piv], a[i]);
            // Each row swap flips the sign of the determinant: {{0,1,0},{1,0,0},{0,0,1}} needs one
            // swap and gives -1.
            det = -det;
        }
        det *= a[i][i];
        for (int r = i + 1; r < 3; ++r) {
            const double f = a[r][i] / a[i][i];
            for (int c = i; c < 3; ++c) a[r][c] -= f * a[i][c];
        }
    }
    return det;
}

struct Truth {
    // Three values per solution, x, y, z of solution k at 3k to 3k + 2.
    std::vector<double> corrections;
    std::vector<Cov6> banded;  // band-limited product of the inverse factor
    std::vector<Cov6> inverse; // blocks of the whole inverse
};

// The least-squares problem written out densely: observations c = 0 weighted
// by the inverse covariances, conditions R (p - c)(k) - V R (p - c)(k-1) + U R (p - c)(k-2) = 0
// weighted in the local frame.
Truth DenseSolve(const std::vector<Solution>& sols, bool moveFrame = true)
{
    const std::size_t n = 3 * sols.size();
    Dense N(n, std::vector<double>(n, 0.0));
    std::vector<double> rhs(n, 0.0);
    for (std::size_t k = 0; k < sols.size(); ++k) {
        const Cov6& c = sols[k].c;
        Dense cov = {{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}};
        // Written as a negation so that a NaN determinant is caught along with zero and negative
        // ones.
        if (!(Det(cov) > 0.0)) {
            for (int a = 0; a < 3; ++a) cov[a][a] += 1e-4;
        }
        Dense info;
        // A covariance that is still not positive adds no information; such a solution is held
        // only by the conditions it shares with its neighbours.
        if (!(Det(cov) > 0.0) || !Invert(cov, &info)) continue;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) N[3 * k + a][3 * k + b] += info[a][b];
    }
    Vec3 origin = sols[0].p;
    double r[3][3];
    LocalRotation(origin, r);
    for (std::size_t k = 2; k < sols.size(); ++k) {
        bool far = false;
        // The limit of 100 km applies to each earth-centred axis on its own, not to the distance.
        // The test looks at the oldest point of the three, and the new frame stays in use until a
        // later one is too far again.
        for (int a = 0; a < 3; ++a) far = far || std::fabs(sols[k - 2].p[a] - origin[a]) > 100000.0;
        if (far && moveFrame) {
            origin = sols[k - 2].p;
            LocalRotation(origin, r);
        }
        const double dt1 = sols[k - 1].t - sols[k - 2].t, dt2 = sols[k].t - sols[k - 1].t;
        // A repeated or backward time gives no condition for this triple, which also keeps dt1 out
        // of the divisor when it is zero.
        if (!(dt1 > 0.0 && dt2 > 0.0)) continue;
        const double y = std::exp(-0.05 * (dt1 + dt2));
        // For two steps of 1 s, y = exp(-0.1) = 0.905, so u = 0.905, v = 1.905 and q = 1 -
        // exp(-0.2) = 0.181. Since u - v + 1 = 0, a shift common to all three points cancels.
        const double u = dt2 * y / dt1, v = u + 1.0, q = dt2 * dt2 * (1.0 - y * y);
        // East and north share a variance of 900 q and up has 100 q, so vertical departures are
        // weighted nine times as much.
        const double w[3] = {1.0 / (900.0 * q), 1.0 / (900.0 * q), 1.0 / (100.0 * q)};
        // B = R A, three rows over all unknowns.
        Dense B(3, std::vector<double>(n, 0.0));
        const double coef[3] = {u, -v, 1.0};
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) B[a][3 * (k - 2 + j) + b] = coef[j] * r[a][b];
        // The condition B (p - c) = 0 is solved for c, so B p becomes the right-hand side.
        double e[3] = {};
        for (int a = 0; a < 3; ++a)
            for (int j = 0; j < 3; ++j)
                for (int b = 0; b < 3; ++b) e[a] += B[a][3 * (k - 2 + j) + b] * sols[k - 2 + j].p[b];
        // A condition touches nine neighbouring unknowns, which is why nothing in N lies further
        // than eight columns from the diagonal.
        const std::size_t lo = 3 * (k - 2), hi = 3 * k + 3;
        for (std::size_t i = lo; i < hi; ++i) {
            for (std::size_t j = lo; j < hi; ++j)
                for (int a = 0; a < 3; ++a) N[i][j] += B[a][i] * w[a] * B[a][j];
            for (int a = 0; a < 3; ++a) rhs[i] += B[a][i] * w[a] * e[a];
        }
    }
    // N = Uᵀ U, dense (products with an exact zero are skipped, nothing else).
    Dense U(n, std::vector<double>(n, 0.0));
    // Row i of U needs the finished rows above it. Here s holds row i from the diagonal onwards,
    // so s[0] is the pivot, which must be positive for the square root.
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> s(N[i].begin() + static_cast<std::ptrdiff_t>(i), N[i].end());
        for (std::size_t m = 0; m < i; ++m) {
            if (U[m][i] == 0.0) continue;
            for (std::size_t j = i; j < n; ++j) s[j - i] -= U[m][i] * U[m][j];
        }
        U[i][i] = std::sqrt(s[0]);
        for (std::size_t j = i + 1; j < n; ++j) U[i][j] = s[j - i] / U[i][i];
    }
    Truth t;
    std::vector<double> y(n);
    // Forward substitution with the transposed factor, Uᵀ y = rhs; the loop after it solves U c =
    // y from the bottom up.
    for (std::size_t i = 0; i < n; ++i) {
        double s = rhs[i];
        for (std::size_t m = 0; m < i; ++m) s -= U[m][i] * y[m];
        y[i] = s / U[i][i];
    }
    t.corrections.assign(n, 0.0);
    // The decrement inside the test lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double s = y[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= U[i][j] * t.corrections[j];
        t.corrections[i] = s / U[i][i];
    }
    // W = U⁻¹ (upper), row by row from the bottom: W[i][j] = -sum U[i][m] W[m][j] / U[i][i].
    Dense W(n, std::vector<double>(n, 0.0));
    for (std::size_t i = n; i-- > 0;) {
        std::vector<double> s(n, 0.0);
        for (std::size_t m = i + 1; m < n; ++m) {
            if (U[i][m] == 0.0) continue;
            for (std::size_t j = m; j < n; ++j) s[j] += U[i][m] * W[m][j];
        }
        W[i][i] = 1.0 / U[i][i];
        for (std::size_t j = i + 1; j < n; ++j) W[i][j] = -s[j] / U[i][i];
    }
    for (std::size_t k = 0; k < sols.size(); ++k) {
        const std::size_t r0 = 3 * k;
        // The inverse of N is W Wᵀ. W is upper triangular, so terms before max(a, b) are zero, and
        // last decides how much of the row is counted.
        auto sum = [&](std::size_t a, std::size_t b, std::size_t last) {
            double s = 0.0;
            for (std::size_t m = std::max(a, b); m < last; ++m) s += W[a][m] * W[b][m];
            return s;
        };
        // The band covers a solution's own block and the next two. For the last three solutions it
        // reaches the end, so there the banded and the full sums are the same.
        const std::size_t bandEnd = std::min(r0 + 9, n);
        auto six = [&](std::size_t last) {
            return Cov6{sum(r0, r0, last),         sum(r0, r0 + 1, last),     sum(r0, r0 + 2, last),
                        sum(r0 + 1, r0 + 1, last), sum(r0 + 1, r0 + 2, last), sum(r0 + 2, r0 + 2, last)};
        };
        t.banded.push_back(six(bandEnd));
        t.inverse.push_back(six(n));
    }
    return t;
}

// The order matters: all solutions in sequence, then Finish, then the results.
BandSmoother Smooth(const std::vector<Solution>& sols)
{
    BandSmoother s;
    for (const Solution& x : sols) s.Add(x.t, x.p, x.c);
    s.Finish();
    return s;
}

// A trajectory of solutions: 1 s steps, a gap of 120 s, then 30 s steps, at
// 30 m/s eastwards and a little north, so it runs well past 100 km.
std::vector<Solution> RandomSolutions(int count)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const double lat = 48.1 * M_PI / 180.0, lon = 11.6 * M_PI / 180.0;
    const Vec3 start = {4177000.0 * std::cos(lon), 4177000.0 * std::sin(lon), 4730000.0};
    const Vec3 east = {-std::sin(lon), std::cos(lon), 0.0};
    const Vec3 north = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    std::vector<Solution> sols;
    double t = 345600.0;
    for (int k = 0; k < count; ++k) {
        // With 300 solutions this gives 149 s, the gap of 120 s and 149 · 30 s, in all 4739 s, or
        // about 142 km at 30 m/s.
        if (k > 0) t += (k < count / 2) ? 1.0 : (k == count / 2 ? 120.0 : 30.0);
        const double s = t - 345600.0;
        Solution x;
        x.t = t;
        // L with a positive diagonal: C = L Lᵀ is positive definite, variances below 1 m².
        double L[3][3] = {{0.05 + 0.45 * std::fabs(uni(rng)), 0.0, 0.0},
                          {0.3 * uni(rng), 0.05 + 0.45 * std::fabs(uni(rng)), 0.0},
                          {0.3 * uni(rng), 0.3 * uni(rng), 0.05 + 0.45 * std::fabs(uni(rng))}};
        double C[3][3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int m = 0; m < 3; ++m) C[a][b] += L[a][m] * L[b][m];
        x.c = {C[0][0], C[0][1], C[0][2], C[1][1], C[1][2], C[2][2]};
        for (int a = 0; a < 3; ++a)
            x.p[a] = start[a] + 30.0 * s * east[a] + 2.0 * s * north[a] + 5.0 * std::sin(s / 300.0) * north[a] +
                     0.5 * uni(rng);
        sols.push_back(x);
    }
    return sols;
}

double MaxAbs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

void ExpectMatchesDense(const BandSmoother& s, const Truth& truth)
{
    const double scale = MaxAbs(truth.corrections);
    // Guards the comparison: with corrections of zero the tolerance below would be zero as well.
    ASSERT_GT(scale, 0.0);
    double worst = 0.0, worstCov = 0.0;
    for (std::size_t k = 0; k < s.Count(); ++k) {
        const Vec3 c = s.Correction(k);
        for (int a = 0; a < 3; ++a) worst = std::max(worst, std::fabs(c[a] - truth.corrections[3 * k + a]));
        const Cov6 cov = s.Covariance(k);
        for (int i = 0; i < 6; ++i) {
            // Covariances between axes can be close to zero, so their error is measured against at
            // least the first variance of the block.
            const double ref = std::max(std::fabs(truth.banded[k][i]), std::fabs(truth.banded[k][0]));
            worstCov = std::max(worstCov, std::fabs(cov[i] - truth.banded[k][i]) / ref);
        }
    }
    EXPECT_LT(worst, 1e-9 * scale);
    EXPECT_LT(worstCov, 1e-9);
}

TEST(BandSmoother, MatchesADenseLeastSquaresSolve)
{
    std::vector<Solution> sols = RandomSolutions(300);
    // Exactly singular (the small variance added makes it an observation) and
    // one that stays singular (no observation at all).
    sols[100].c = {0.25, 0.25, 0.0, 0.25, 0.0, 0.25};
    // Its determinant is 0.25 · (0.0625 - 0.25), clearly negative, and adding 1e-4 to the diagonal
    // does not change the sign.
    sols[200].c = {0.25, 0.5, 0.0, 0.25, 0.0, 0.25};
    // The trajectory leaves the first frame's reach.
    ASSERT_GT(std::fabs(sols.back().p[1] - sols.front().p[1]), 100000.0);

    const BandSmoother s = Smooth(sols);
    ASSERT_EQ(s.Count(), sols.size());
    const Truth truth = DenseSolve(sols);
    ExpectMatchesDense(s, truth);

    // The band keeps nearly all of the inverse when the observations are good.
    for (std::size_t k = 0; k < sols.size(); ++k) {
        if (k == 100 || k == 200) continue;
        const Cov6 cov = s.Covariance(k);
        // Entries 0, 3 and 5 are the variances; cross terms may be near zero, where a relative
        // bound says little.
        for (int i : {0, 3, 5}) EXPECT_NEAR(cov[i], truth.inverse[k][i], 0.01 * truth.inverse[k][i]) << k;
    }

    // Keeping the first frame would give other corrections: the frame did move.
    const Truth fixedFrame = DenseSolve(sols, false);
    double diff = 0.0;
    for (std::size_t i = 0; i < fixedFrame.corrections.size(); ++i)
        diff = std::max(diff, std::fabs(fixedFrame.corrections[i] - truth.corrections[i]));
    // This is a thousand times the tolerance used for the match above, so a smoother that kept its
    // first frame could not pass both.
    EXPECT_GT(diff, 1e-6 * MaxAbs(truth.corrections));
}

// A condition needs three solutions, so two are left with their own observations: corrections of
// exactly zero, and covariances that only pass through an inversion and back.
TEST(BandSmoother, TwoSolutionsKeepTheirPositionsAndCovariances)
{
    const std::vector<Solution> sols = {
        {100.0, {4e6, 1e6, 4.8e6}, {0.04, 0.01, -0.005, 0.09, 0.002, 0.16}},
        {101.0, {4e6 + 3, 1e6 - 2, 4.8e6 + 1}, {1.0, 0.2, 0.1, 2.0, -0.3, 3.0}},
    };
    const BandSmoother s = Smooth(sols);
    for (std::size_t k = 0; k < 2; ++k) {
        for (double c : s.Correction(k)) EXPECT_EQ(c, 0.0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(s.Covariance(k)[i], sols[k].c[i], 1e-12 * sols[k].c[5]);
    }
}

TEST(BandSmoother, OneSecondStepsUseTheClosedFormWeights)
{
    // Three solutions with unit covariances: the correction is Aᵀ (S⁻¹ + A Aᵀ)⁻¹ d
    // with A = [U, -V, 1], which splits into the local axes.
    const double Y = std::exp(-0.1), U = Y, V = U + 1.0;
    // East: 900 · 0.1813 = 163.1, and norm is 5.447. With dEast = 3.0 - 1.905 · 1.2 = 0.714, fEast
    // is 0.714 / 168.6 = 0.00424, so the middle point moves by about -8 mm.
    const double horizontalVariance = 900.0 * (1.0 - std::exp(-0.2)); // inverse weight
    const double upVariance = 100.0 * (1.0 - std::exp(-0.2));
    const Vec3 origin = {4177000.0, 856000.0, 4730000.0};
    double r[3][3];
    LocalRotation(origin, r);
    // Nothing moves north, so no north term appears in the expected correction.
    const double east[3] = {0.0, 1.2, 3.0}, up[3] = {0.0, 0.0, 0.4};
    std::vector<Solution> sols;
    for (int k = 0; k < 3; ++k) {
        Solution x{10.0 + k, origin, {1.0, 0.0, 0.0, 1.0, 0.0, 1.0}};
        for (int a = 0; a < 3; ++a) x.p[a] += east[k] * r[0][a] + up[k] * r[2][a];
        sols.push_back(x);
    }
    const double dEast = east[2] - V * east[1] + U * east[0];
    const double dUp = up[2] - V * up[1] + U * up[0];
    const double norm = U * U + V * V + 1.0;
    const double fEast = dEast / (horizontalVariance + norm), fUp = dUp / (upVariance + norm);
    const double coef[3] = {U, -V, 1.0};
    const BandSmoother s = Smooth(sols);
    for (int k = 0; k < 3; ++k) {
        const Vec3 c = s.Correction(k);
        for (int a = 0; a < 3; ++a)
            // Earth-centred positions near 4e6 m leave about 1e-9 m of rounding in the misclosure.
            EXPECT_NEAR(c[a], coef[k] * (fEast * r[0][a] + fUp * r[2][a]), 1e-9) << k << " " << a;
    }
}

TEST(BandSmoother, RepeatedTimesStayFinite)
{
    std::vector<Solution> sols = RandomSolutions(12);
    // Only 2.5, 4, 5 has two forward steps in a row, so a single condition remains. It also gives
    // the non-zero corrections that ExpectMatchesDense requires.
    const double times[12] = {0, 1, 1, 2, 2, 2, 3, 2.5, 4, 5, 5, 6};
    for (int k = 0; k < 12; ++k) sols[k].t = times[k];
    const BandSmoother s = Smooth(sols);
    // Checked separately because std::max keeps the old value when compared with a NaN, so the
    // maxima in ExpectMatchesDense would not show one.
    for (std::size_t k = 0; k < s.Count(); ++k) {
        for (double c : s.Correction(k)) EXPECT_TRUE(std::isfinite(c));
        for (double c : s.Covariance(k)) EXPECT_TRUE(std::isfinite(c));
    }
    ExpectMatchesDense(s, DenseSolve(sols));
}

} // namespace

}  // namespace passes_band_smoother_tests
