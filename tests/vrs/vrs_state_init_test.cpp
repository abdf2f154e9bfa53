/*
 * Checks how new ionosphere, troposphere and position states are opened in the filter's state
 * space. A new state should be a weighted sum of the same kind of state at other bases plus
 * independent noise. The tests snapshot covariance and values, call the Init or Add method, work
 * out weights and leftover variance in long double with Regress, and let ExpectRegressed compare
 * the whole result with A P A' plus noise. Captured log lines are compared as well, so Take is
 * called before the step under test to drop what the setup logged.
 */
#include "vrs/vrs_state_space.h"
#include "support/vrs_state_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/xyz.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_state_init_tests {

namespace {

using Texts = std::vector<std::string>;
using Space = std::unique_ptr<VrsStateSpace>;
using Real = long double;
using Dense = std::vector<std::vector<Real>>;

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet set;
    for (int id : ids) set.Insert(id);
    return set;
}

// ------------------------------------------------------------ dense truth

// The model covariances, written from their definition: rho(d) = (1 + d) e^-d
// of a normalised base distance, the new base last, the diagonal loaded.
Real Rho(Real d) { return (1 + d) * std::exp(-d); }

// Builds the normalised ionosphere covariance from longitude and latitude pairs in degrees. The
// prior variance is 1 here, so the diagonal is 1.000025 and callers scale the leftover by the
// variance they expect.
Dense IonoModel(const std::vector<std::pair<double, double>>& lonLat, Real xLen, Real yLen)
{
    const size_t n = lonLat.size();
    Dense c(n, std::vector<Real>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // Longitudes may lie on either side of the date line: 179 and -179 differ by 358 here,
            // and the next line turns that into the short way, 2 degrees.
            Real dLon = std::fmod(std::fabs(Real(lonLat[i].first) - lonLat[j].first), Real(360));
            dLon = std::min(dLon, 360 - dLon);
            const Real dLat = std::fabs(Real(lonLat[i].second) - lonLat[j].second);
            c[i][j] = Rho(std::sqrt((dLon / xLen) * (dLon / xLen) + (dLat / yLen) * (dLat / yLen)));
            if (i == j) c[i][j] += Real(0.000025);
        }
    return c;
}

// Converts to long double before subtracting, so coordinates of millions of metres lose nothing in
// the difference.
Real Distance(const Xyz& a, const Xyz& b)
{
    const Real dx = Real(a.x) - b.x, dy = Real(a.y) - b.y, dz = Real(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance and height difference are scaled by their own correlation lengths and then combined
// into one normalised distance. Sigma squared is already inside, so with sigma 0.05 the diagonal
// is 0.0025 + 0.000001.
Dense TropoModel(const std::vector<Xyz>& ecef, const std::vector<double>& height, Real sigma, Real distCorr,
                 Real heightCorr)
{
    const size_t n = ecef.size();
    Dense c(n, std::vector<Real>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const Real dd = Distance(ecef[i], ecef[j]) / distCorr;
            const Real dh = (Real(height[i]) - height[j]) / heightCorr;
            c[i][j] = sigma * sigma * Rho(std::sqrt(dd * dd + dh * dh)) + (i == j ? Real(1e-6) : 0);
        }
    return c;
}

// Covariance of one position component between bases. Position states use the same matrix for x, y
// and z, which is why one regression serves all three. With sigma 0.02 the diagonal is 0.0004 +
// 0.0001.
Dense PosModel(const std::vector<Xyz>& ecef, Real sigma, Real corr)
{
    const size_t n = ecef.size();
    Dense c(n, std::vector<Real>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            c[i][j] = sigma * sigma * Rho(Distance(ecef[i], ecef[j]) / corr) + (i == j ? Real(0.0001) : 0);
    return c;
}

// Result of regressing a new state on the existing ones: g holds one weight per existing base, in
// the row order of the covariance passed in, and rest is the variance those bases leave
// unexplained.
struct Regression {
    std::vector<Real> g;
    Real rest;  // prior - c'g
};

// g = C_oo^-1 c by Gauss-Jordan elimination with partial pivoting.
Regression Regress(const Dense& c, Real prior)
{
    // The last row and column belong to the new base, so c needs at least one row. With no other
    // base m is 0, the loops do nothing, and the result is an empty g with rest equal to the
    // prior.
    const size_t m = c.size() - 1;
    Dense a(m, std::vector<Real>(m + 1));
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j < m; ++j) a[i][j] = c[i][j];
        a[i][m] = c[m][i];
    }
    for (size_t k = 0; k < m; ++k) {
        size_t p = k;
        for (size_t i = k + 1; i < m; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        // Swapping rows reorders the equations but not the unknowns, so weight i can still be read
        // from row i at the end.
        std::swap(a[k], a[p]);
        for (size_t i = 0; i < m; ++i) {
            if (i == k) continue;
            const Real f = a[i][k] / a[k][k];
            // Starting at column k is enough, since earlier steps have already cleared the columns
            // to its left in the pivot row.
            for (size_t j = k; j <= m; ++j) a[i][j] -= f * a[k][j];
        }
    }
    Regression r{std::vector<Real>(m), prior};
    for (size_t i = 0; i < m; ++i) {
        r.g[i] = a[i][m] / a[i][i];
        // The prior comes in without the diagonal loading. For two bases at one place in the
        // ionosphere model, g is 1 / 1.000025 and rest is 1 - g, about 0.000025, rather than 0.
        r.rest -= c[m][i] * r.g[i];
    }
    return r;
}

// Copies the full square covariance, so that the expected result can be computed from the state
// before the call under test changes it.
Dense DenseOf(const VrsStateSpace& s)
{
    const unsigned n = s.P.dim();
    Dense p(n, std::vector<Real>(n));
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) p[i][j] = s.P(i, j);
    return p;
}

std::vector<Real> ValuesOf(const VrsStateSpace& s)
{
    std::vector<Real> x(s.x.dim());
    for (unsigned i = 0; i < s.x.dim(); ++i) x[i] = s.x[i];
    return x;
}

// A new state at `index` (new layout): sum of g times old states, plus noise.
struct NewState {
    // Position in the enlarged state vector, counted after all additions of the same call; the
    // entries of from count in the vector before it.
    int index;
    std::vector<int> from;  // old indexes
    // Weights parallel to from. Both are empty for a state that opens uncorrelated.
    std::vector<Real> g;
    // Variance added on the diagonal only, so the noises of several new states are expected to be
    // independent of each other.
    Real noise;
};

// With the new states y = A x_old + w: P must be A P_old A' + diag(noise) and
// x must be A x_old, every other state keeping its covariance and value.
void ExpectRegressed(const Dense& oldP, const std::vector<Real>& oldX, const VrsStateSpace& s,
                     const std::vector<NewState>& added)
{
    const size_t n = oldP.size() + added.size();
    ASSERT_EQ(s.P.dim(), n);
    // Row i of A expresses state i of the new layout in terms of the old states: a unit row for a
    // state that was there before, the regression weights for a new one.
    Dense a(n, std::vector<Real>(oldP.size()));
    std::vector<Real> noise(n);
    size_t old = 0;
    for (size_t i = 0; i < n; ++i) {
        const NewState* y = nullptr;
        for (const NewState& candidate : added)
            if (candidate.index == static_cast<int>(i)) y = &candidate;
        if (y == nullptr) {
            // Old states keep their relative order, so each row without a new state takes the next
            // old one. With a new state at 1, rows 0, 2 and 3 map to old states 0, 1 and 2.
            a[i][old++] = 1;
            continue;
        }
        for (size_t l = 0; l < y->from.size(); ++l) a[i][y->from[l]] = y->g[l];
        noise[i] = y->noise;
    }
    // The unit rows must have used up the old states exactly; otherwise the list of added states
    // does not fit the layout, and the comparison below would mean nothing.
    ASSERT_EQ(old, oldP.size());
    Real scale = 1;
    for (const auto& row : oldP)
        for (Real e : row) scale = std::max(scale, std::fabs(e));
    // The tolerance grows with the largest old covariance entry but never falls below 1e-10, so
    // small matrices are not held to less than the rounding error.
    const Real tol = 1e-10 * scale;
    for (size_t i = 0; i < n; ++i) {
        Real xi = 0;
        for (size_t k = 0; k < old; ++k) xi += a[i][k] * oldX[k];
        EXPECT_NEAR(s.x[i], xi, tol) << "x " << i;
        for (size_t j = 0; j <= i; ++j) {
            Real pij = i == j ? noise[i] : 0;
            // Sums row i of A times the old covariance times row j of A. This also checks the
            // covariance of a new state with states of other blocks, not just its own variance.
            for (size_t k = 0; k < old; ++k)
                for (size_t l = 0; l < old; ++l) pij += a[i][k] * oldP[k][l] * a[j][l];
            EXPECT_NEAR(s.P(i, j), pij, tol) << "P " << i << "," << j;
        }
    }
}

// A random positive-definite covariance and random values for all states.
void Randomise(VrsStateSpace& s, std::mt19937& rng)
{
    // Works on the dimension found here, so all states have to be open before the call; the values
    // and covariances set on opening are overwritten.
    const unsigned n = s.P.dim();
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> f(n, std::vector<double>(n));
    for (auto& row : f)
        for (double& e : row) e = normal(rng);
    for (unsigned i = 0; i < n; ++i) {
        s.x[i] = normal(rng);
        for (unsigned j = 0; j <= i; ++j) {
            // The matrix is F F' / n plus 0.1 on the diagonal. The first part alone could come
            // close to singular; the 0.1 keeps each eigenvalue at 0.1 or more.
            double sum = i == j ? 0.1 : 0.0;
            for (unsigned k = 0; k < n; ++k) sum += f[i][k] * f[j][k] / n;
            s.P(i, j) = sum;
        }
    }
}

// Scatters sites up to 50 km each way per coordinate around one point. Separations are then of the
// order of the 30 and 40 km correlation lengths used below, so the correlations are neither all
// near 0 nor all near 1.
std::vector<Xyz> RandomSites(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<double> u(-50000.0, 50000.0);
    std::vector<Xyz> sites;
    for (int i = 0; i < count; ++i) sites.push_back(Xyz{3.9e6 + u(rng), 1.0e6 + u(rng), 4.9e6 + u(rng)});
    return sites;
}

// ------------------------------------------------------------ fixture

class VrsStateInitTest : public testing::Test {
protected:
    // The log epoch is set to 7 here because the expected error lines quote it. The pool count is
    // read last, as the baseline for TearDown.
    void SetUp() override
    {
        VrsSetEcho(true);
        ASSERT_GT(VrsOpenLog("vrs.log"), 2);
        VrsSetFileLog(true);
        *VrsLogEpoch() = 7;
        SetPoolPoisoning(true);
        poolInUse_ = TmatrixPool::InUse();
    }
    void TearDown() override
    {
        // s_ is built before SetUp takes the baseline and is still alive here, so its construction
        // does not shift the comparison. A pool matrix taken during a test and not returned shows
        // up as a difference.
        EXPECT_EQ(TmatrixPool::InUse(), poolInUse_);
        SetPoolPoisoning(false);
    }
    Texts Take() { return log_.Take(); }

    testsupport::VrsLogScratch log_;
    Space s_ = std::make_unique<VrsStateSpace>();
    std::ptrdiff_t poolInUse_ = 0;
};

// ------------------------------------------------------------ ionosphere

constexpr double kXIono = 3.0;
// Both lengths are in degrees, as they divide longitude and latitude differences. They are
// unequal, so exchanging the two axes would change the expected covariance.
constexpr double kYIono = 2.0;

// Satellite 7 at bases 0, 1, 3 and 4 (4 without a latitude), 9 at base 1,
// 5 at base 2, and states of other blocks around them.  Layout:
//   N1 (0) 1 2 | iono (0)7 (1)7 9 (2)5 (3)7 (4)7 | [rates likewise] | tropo (0)(1) | clock (2)
Space IonoFixture(bool secondOrder, double lonLat[16][2], std::mt19937& rng)
{
    Space s = std::make_unique<VrsStateSpace>();
    s->EnsureN1(0, Sats({1, 2}), VrsSatValues(2), 3.0);
    // Switched on before the ionosphere states are opened, so that each of them gets a rate state
    // and the layout has its block of rates.
    if (secondOrder) s->SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.0, 0.0, 0.001);
    for (auto [b, sv] : std::initializer_list<std::pair<int, int>>{{0, 7}, {1, 7}, {1, 9}, {2, 5}, {3, 7}, {4, 7}})
        testsupport::VrsOpenIono(*s, b, sv, 1.0, 0.0);
    s->SetTroposphere(true);
    s->EnsureTroposphere(0, 0.1, 0.0);
    s->EnsureTroposphere(1, 0.1, 0.0);
    s->EnsureClock(2, 1.0, 0.0);
    // Longitudes across the date line exercise the shorter-way-round rule.
    std::uniform_real_distribution<double> lon(170.0, 190.0), lat(40.0, 50.0);
    for (int b = 0; b < 16; ++b) {
        const double l = lon(rng);
        // Brings the draw back into the usual range: 185 becomes -175, which puts bases on both
        // sides of the date line.
        lonLat[b][0] = l > 180.0 ? l - 360.0 : l;
        lonLat[b][1] = lat(rng);
    }
    // 3600 marks an unknown coordinate. Base 4 has a state of satellite 7 but must not contribute
    // to the regression for a new base.
    lonLat[4][1] = 3600.0;
    // Comes last because it needs the final dimension. Random correlations between all blocks make
    // a wrong index visible in the comparison.
    Randomise(*s, rng);
    return s;
}

TEST_F(VrsStateInitTest, IonoStatesCarryTheRegressionOnTheOtherBases)
{
    for (bool secondOrder : {false, true}) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(testing::Message() << "second order " << secondOrder << " seed " << seed);
            std::mt19937 rng(seed);
            double lonLat[16][2];
            Space s = IonoFixture(secondOrder, lonLat, rng);
            const Dense p = DenseOf(*s);
            const std::vector<Real> x = ValuesOf(*s);
            auto at = [&](int b) { return std::pair{lonLat[b][0], lonLat[b][1]}; };
            // Existing bases come in ascending order with the new base 2 at the end, as Regress
            // expects. Base 4 is left out for its unknown latitude, and satellite 9 has base 1 as
            // its one neighbour.
            const Regression r7 = Regress(IonoModel({at(0), at(1), at(3), at(2)}, kXIono, kYIono), 1);
            const Regression r9 = Regress(IonoModel({at(1), at(2)}, kXIono, kYIono), 1);
            const double sigma = 0.3, sigmaX = 0.4, sigmaV = 0.002;
            Take();

            // Satellite 5 already has a state at base 2, so two satellites are new. The return
            // value counts states, not satellites: two without rates, four with them.
            EXPECT_EQ(s->AddIonoStates(2, Sats({5, 7, 9}), sigma, lonLat, kXIono, kYIono, sigmaX, sigmaV, {}),
                      secondOrder ? 4 : 2);

            EXPECT_EQ(s->ionoSats[2], Sats({5, 7, 9}));
            EXPECT_EQ(Take(), (Texts{"\n[+Iono :  7 ( 2)]", "\n[+Iono :  9 ( 2)]"}));
            // The second-order model takes its value variance from sigmaX, 0.4 * 0.4 = 0.16, and
            // the first-order one from sigma, 0.3 * 0.3 = 0.09.
            const Real v = secondOrder ? sigmaX * sigmaX : sigma * sigma;
            // Old ionosphere values sit at 2 (base 0), 3 and 4 (base 1), 5 (base 2), 6 (base 3)
            // and 7 (base 4). Base 2 keeps satellite 5 at 5, so the new 7 and 9 go to 6 and 7. The
            // leftover is relative to a prior of 1 and is therefore scaled by v.
            std::vector<NewState> added{{6, {2, 3, 6}, r7.g, v * r7.rest}, {7, {4}, r9.g, v * r9.rest}};
            if (secondOrder) {
                // Rates: (0) 10, (1) 11 12, (2) 13 14 15, ...; old rates (0) 8, (1) 9 10, (3) 12.
                added.push_back({14, {8, 9, 12}, r7.g, Real(sigmaV) * sigmaV * r7.rest});
                // Rates reuse the weights of the values but refer to old rates alone, and their
                // noise is scaled by sigmaV squared.
                added.push_back({15, {10}, r9.g, Real(sigmaV) * sigmaV * r9.rest});
            }
            ExpectRegressed(p, x, *s, added);
        }
    }
}

TEST_F(VrsStateInitTest, FirstBaseOfASatelliteStartsUncorrelatedWithTheFullSigma)
{
    VrsStateSpace& s = *s_;
    s.EnsureN1(0, Sats({1}), VrsSatValues(1), 3.0);
    testsupport::VrsOpenIono(s, 1, 4, 1.0, 0.5);
    double lonLat[16][2] = {};
    std::mt19937 rng(11);
    Randomise(s, rng);
    const Dense p = DenseOf(s);
    const std::vector<Real> x = ValuesOf(s);
    Take();

    // 4 is reduced only at base 0, where it is new; 20 is marked but not observed.
    EXPECT_EQ(s.AddIonoStates(0, Sats({3, 4}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, Sats({4, 20})), 2);
    // The marks take over the whole set passed in, including satellite 20, for which no state is
    // opened.
    EXPECT_EQ(s.epochSats[0], Sats({4, 20}));
    // N1 (0) | iono (0) 3 4 (1) 4: 3 is new to every base; 4 is regressed on
    // base 1's state (both bases at 0, 0).
    const Regression r4 = Regress(IonoModel({{0, 0}, {0, 0}}, kXIono, kYIono), 1);
    // Satellite 3 gets 0.5 * 0.5 = 0.25. Satellite 4 is both marked and new, so its prior variance
    // is 0.01 instead, multiplied by the leftover of the regression on old state 1.
    ExpectRegressed(p, x, s, {{1, {}, {}, 0.25}, {2, {1}, r4.g, 0.01L * r4.rest}});

    // Nothing new: only the marks grow.
    EXPECT_EQ(s.AddIonoStates(0, Sats({3}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, Sats({21})), 0);
    EXPECT_EQ(s.epochSats[0], Sats({4, 20, 21}));
    EXPECT_EQ(s.P.dim(), p.size() + 2);
}

// Two or three bases at one place: rho = 1, and the loading eps alone keeps
// C_oo = J + eps I invertible.  The leftover 1 - c'g is eps / (m + eps),
// far above the threshold of the determinant ratio (which would give eps +
// eps / (m + eps) instead).
TEST_F(VrsStateInitTest, ColocatedBasesLeaveTheLoadingAsTheNewVariance)
{
    const Real eps = 0.000025;
    for (int m : {1, 2}) {
        SCOPED_TRACE(m);
        Space s = std::make_unique<VrsStateSpace>();
        double lonLat[16][2];
        for (auto& site : lonLat) site[0] = 12.5, site[1] = 47.25;
        for (int b = 0; b < m; ++b) testsupport::VrsOpenIono(*s, b, 3, 0.7 - 0.3 * b, 1.5 + b);
        // Correlates the two existing states, so that the expected variance below has to include
        // the cross terms of g'Pg.
        if (m == 2) s->P(1, 0) = 0.1;
        const Dense p = DenseOf(*s);
        Take();

        EXPECT_EQ(s->InitIono(m, Sats({3}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 1);

        // By symmetry all weights are equal, and (J + eps I) g = 1 gives 1 / (m + eps). For m = 2
        // that is about 0.499994, with a leftover of about 0.0000125.
        const Real g = 1 / (m + eps);
        const Real coef = eps / (m + eps);
        Real gPg = 0;
        for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) gPg += g * g * p[k][l];
        // C_oo has condition 1 + m / eps: about 1e-11 of rounding in g.
        EXPECT_NEAR(s->P(m, m), 0.25 * coef + gPg, 1e-10);
        EXPECT_NEAR(s->x[m], g * (m == 1 ? 1.5 : 1.5 + 2.5), 1e-10);
        EXPECT_NEAR(s->P(m, 0), g * (p[0][0] + (m == 2 ? p[1][0] : 0)), 1e-10);
        EXPECT_EQ(Take(), Texts{"\n[+Iono :  3 ( " + std::to_string(m) + ")]"});
    }
}

// Unknown positions never make a base an existing one, nor does a base of
// unknown position receive a correlated state.  Lengths of 1e5 degrees would
// make even the 3600 markers look close.
TEST_F(VrsStateInitTest, BasesOfUnknownPositionStayApart)
{
    VrsStateSpace& s = *s_;
    double lonLat[16][2];
    for (auto& site : lonLat) site[0] = 10.0, site[1] = 50.0;
    // One unknown coordinate is enough to rule a base out: base 0 lacks its longitude and base 2
    // its latitude.
    lonLat[0][0] = 3600.0;
    lonLat[2][1] = 3600.0;
    testsupport::VrsOpenIono(s, 0, 6, 1.0, 2.0);
    testsupport::VrsOpenIono(s, 1, 6, 1.0, 2.0);
    s.P(1, 0) = 0.5;
    const Dense p = DenseOf(s);

    // Against 50 degrees the latitude marker gives 3550 / 1e5 = 0.0355 and a correlation of about
    // 0.9994. Distance alone would not keep base 2 apart, so the marker itself has to be
    // recognised.
    EXPECT_EQ(s.InitIono(2, Sats({6}), 0.5, lonLat, 1e5, 1e5, 0.4, 0.002, {}), 1);
    ExpectRegressed(p, {2.0, 2.0}, s, {{2, {}, {}, 0.25}});

    // Base 3 is placed: only base 1 counts, at the same place.
    const Dense p3 = DenseOf(s);
    EXPECT_EQ(s.InitIono(3, Sats({6}), 0.5, lonLat, 1e5, 1e5, 0.4, 0.002, {}), 1);
    const Regression r = Regress(IonoModel({{10, 50}, {10, 50}}, 1e5, 1e5), 1);
    // States 0, 1 and 2 belong to bases 0, 1 and 2. The weight rests on state 1 alone, although
    // the other two also carry satellite 6.
    ExpectRegressed(p3, {2.0, 2.0, 0.0}, s, {{3, {1}, r.g, 0.25L * r.rest}});
}

// A position that is not a number would put NaN into the covariance; the
// state opens uncorrelated instead, with the line of a singular model.
TEST_F(VrsStateInitTest, UnusablePositionsOpenAnUncorrelatedState)
{
    VrsStateSpace& s = *s_;
    double lonLat[16][2] = {};
    lonLat[0][0] = std::nan("");
    testsupport::VrsOpenIono(s, 0, 6, 1.0, 2.0);
    const Dense p = DenseOf(s);
    Take();

    EXPECT_EQ(s.InitIono(1, Sats({6}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 1);
    ExpectRegressed(p, {2.0}, s, {{1, {}, {}, 0.25}});
    // The failed inversion is logged first and the usual opening line still follows, since the
    // state is opened all the same.
    EXPECT_EQ(Take(), (Texts{"\n[UNABLE TO INVERT (Saved) IONO: Rec: 1 svId: 6\n", "\n[+Iono :  6 ( 1)]"}));
}

// Value and rate go in together at their block places: values (0)3 (1)3 (2)3,
// then rates (0)3 (1)3 (2)3; base 1's new pair lands at 1 and 4.
TEST_F(VrsStateInitTest, SecondOrderOpensValueAndRateTogether)
{
    VrsStateSpace& s = *s_;
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.0, 0.0, 0.001);
    testsupport::VrsOpenIono(s, 0, 3, 1.0, 1.0, 0.01, 0.1);
    testsupport::VrsOpenIono(s, 2, 3, 2.0, -1.0, 0.02, 0.2);
    double lonLat[16][2];
    for (int b = 0; b < 16; ++b) lonLat[b][0] = 8.0 + b, lonLat[b][1] = 48.0;
    const Dense p = DenseOf(s);
    // Base 1 lies midway between the two others, 1 degree from each, so both weights come out
    // equal.
    const Regression r = Regress(IonoModel({{8, 48}, {10, 48}, {9, 48}}, kXIono, kYIono), 1);
    Take();

    EXPECT_EQ(s.InitIono(1, Sats({3}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 2);

    EXPECT_EQ(s.P.dim(), 6u);
    EXPECT_EQ(s.IonoIndex(1, 3), 1);
    EXPECT_EQ(s.Iono2Index(1, 3), 4);
    // Old values are at 0 and 1, old rates at 2 and 3. The value noise comes from 0.4 squared and
    // the rate noise from 0.002 squared; the 0.5 plays no part in the second-order model.
    ExpectRegressed(p, {1.0, -1.0, 0.1, 0.2}, s,
                    {{1, {0, 1}, r.g, 0.16L * r.rest}, {4, {2, 3}, r.g, 0.002L * 0.002L * r.rest}});
}

// ------------------------------------------------------------ troposphere and position

// Tropo (0)(2)(5) gets base 3.  Layout before:
//   N1 (0) 1 2 | iono (1)4 | tropo (0) (2) (5) | clock (1) | pos (0) xyz
TEST_F(VrsStateInitTest, TropoStateCarriesTheRegressionOnTheOtherBases)
{
    for (unsigned seed : {21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Space s = std::make_unique<VrsStateSpace>();
        s->EnsureN1(0, Sats({1, 2}), VrsSatValues(2), 3.0);
        testsupport::VrsOpenIono(*s, 1, 4, 1.0, 0.0);
        s->SetTroposphere(true);
        for (int b : {0, 2, 5}) s->EnsureTroposphere(b, 0.1, 0.0);
        s->EnsureClock(1, 1.0, 0.0);
        s->SetPositionResiduals(true);
        s->EnsurePosResidual(0, 0.1, 0.0);
        Randomise(*s, rng);
        const std::vector<Xyz> ecef = RandomSites(rng, 16);
        std::vector<double> height(16);
        std::uniform_real_distribution<double> h(0.0, 800.0);
        for (double& e : height) e = h(rng);
        const Dense p = DenseOf(*s);
        const std::vector<Real> x = ValuesOf(*s);
        // The prior passed here is already sigma squared, so rest is used directly as the noise,
        // unlike the ionosphere case with its prior of 1.
        const Regression r = Regress(TropoModel({ecef[0], ecef[2], ecef[5], ecef[3]},
                                                {height[0], height[2], height[5], height[3]}, 0.05, 40000, 500),
                                     0.05L * 0.05L);
        Take();

        EXPECT_TRUE(s->InitTropo(3, 0.05, ecef.data(), height.data(), 40000.0, 500.0));

        EXPECT_EQ(s->tropoBases, Sats({0, 2, 3, 5}));
        EXPECT_EQ(Take(), Texts{"\n[+Troposphere scaling factor :  3]"});
        // Troposphere states of bases 0, 2 and 5 are at 3, 4 and 5. Base 3 sorts between 2 and 5,
        // so it takes index 5 and pushes base 5 to 6.
        ExpectRegressed(p, x, *s, {{5, {3, 4, 5}, r.g, r.rest}});
    }
}

// Pos (1)(4) gets base 2, each component on the same component of the others.
//   N1 (0) 1 | tropo (0) | pos (1) xyz (4) xyz | code bias (0)
TEST_F(VrsStateInitTest, PositionStatesCarryTheRegressionPerComponent)
{
    for (unsigned seed : {31u, 32u, 33u, 34u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Space s = std::make_unique<VrsStateSpace>();
        s->EnsureN1(0, Sats({1}), VrsSatValues(1), 3.0);
        s->SetTroposphere(true);
        s->EnsureTroposphere(0, 0.1, 0.0);
        s->SetPositionResiduals(true);
        s->EnsurePosResidual(1, 0.1, 0.0);
        s->EnsurePosResidual(4, 0.1, 0.0);
        s->SetCodeBias(true);
        s->EnsureCodeBias(0, 1.0, 0.0);
        Randomise(*s, rng);
        const std::vector<Xyz> ecef = RandomSites(rng, 16);
        const Dense p = DenseOf(*s);
        const std::vector<Real> x = ValuesOf(*s);
        const Regression r = Regress(PosModel({ecef[1], ecef[4], ecef[2]}, 0.02, 30000), 0.02L * 0.02L);
        Take();

        EXPECT_TRUE(s->InitPos(2, 0.02, ecef.data(), 30000.0));

        EXPECT_EQ(s->posResBases, Sats({1, 2, 4}));
        EXPECT_EQ(Take(), Texts{"\n[+Pos Residual :  2]"});
        std::vector<NewState> added;
        // Base 1 occupies 2 to 4 and base 4 occupies 5 to 7 before the call. Base 2 goes between
        // them at 5 to 7, and its component c depends on old states 2 + c and 5 + c.
        for (int c = 0; c < 3; ++c) added.push_back({5 + c, {2 + c, 5 + c}, r.g, r.rest});
        ExpectRegressed(p, x, *s, added);
    }
}

TEST_F(VrsStateInitTest, FirstTropoAndPositionStatesAreUncorrelated)
{
    VrsStateSpace& s = *s_;
    testsupport::VrsOpenIono(s, 0, 4, 1.0, 0.5);
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    const std::vector<Xyz> ecef(16, Xyz{4e6, 1e6, 4.9e6});
    const std::vector<double> height(16, 100.0);
    const Dense p = DenseOf(s);

    EXPECT_TRUE(s.InitTropo(4, 0.05, ecef.data(), height.data(), 40000.0, 500.0));
    EXPECT_TRUE(s.InitPos(4, 0.02, ecef.data(), 30000.0));

    // With no other base the variance is plain sigma squared, 0.0025 and 0.0004, without the
    // diagonal loading of the model. Both calls are checked in one comparison.
    ExpectRegressed(p, {0.5}, s,
                    {{1, {}, {}, 0.0025L}, {2, {}, {}, 0.0004L}, {3, {}, {}, 0.0004L}, {4, {}, {}, 0.0004L}});
}

TEST_F(VrsStateInitTest, SwitchedOffOrPresentBlocksAndBadArgumentsOpenNothing)
{
    VrsStateSpace& s = *s_;
    const std::vector<Xyz> ecef(16, Xyz{4e6, 1e6, 4.9e6});
    const std::vector<double> height(16, 100.0);
    double lonLat[16][2] = {};
    testsupport::VrsOpenIono(s, 0, 4, 1.0, 0.5);
    Take();

    EXPECT_FALSE(s.InitTropo(1, 0.05, ecef.data(), height.data(), 40000.0, 500.0));  // switched off
    EXPECT_FALSE(s.InitPos(1, 0.02, ecef.data(), 30000.0));
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    ASSERT_TRUE(s.InitTropo(1, 0.05, ecef.data(), height.data(), 40000.0, 500.0));
    ASSERT_TRUE(s.InitPos(1, 0.02, ecef.data(), 30000.0));
    Take();
    const Dense p = DenseOf(s);

    EXPECT_FALSE(s.InitTropo(1, 0.05, ecef.data(), height.data(), 40000.0, 500.0));  // present
    EXPECT_FALSE(s.InitPos(1, 0.02, ecef.data(), 30000.0));
    // The nearest values outside the valid base range of 0 to 15.
    for (int base : {-1, 16}) {
        EXPECT_FALSE(s.InitTropo(base, 0.05, ecef.data(), height.data(), 40000.0, 500.0));
        EXPECT_FALSE(s.InitPos(base, 0.02, ecef.data(), 30000.0));
        EXPECT_EQ(s.InitIono(base, Sats({4}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 0);
        EXPECT_EQ(s.AddIonoStates(base, Sats({4}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, Sats({4})), 0);
    }
    EXPECT_FALSE(s.InitTropo(2, 0.05, nullptr, height.data(), 40000.0, 500.0));
    EXPECT_FALSE(s.InitTropo(2, 0.05, ecef.data(), nullptr, 40000.0, 500.0));
    EXPECT_FALSE(s.InitPos(2, 0.02, nullptr, 30000.0));
    EXPECT_EQ(s.InitIono(0, Sats({4}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 0);  // present

    // Compared exactly, without a tolerance: a refused call must leave the covariance untouched,
    // and the next check requires that it logs nothing either.
    EXPECT_EQ(DenseOf(s), p);
    EXPECT_TRUE(Take().empty());
}

// 1887 states: one more fits, a pair (second-order ionosphere) or a position triple does not.
TEST_F(VrsStateInitTest, FullStateSpaceOpensNoPartialParameter)
{
    VrsStateSpace& s = *s_;
    const VrsSatSet all(0xFFFFFFFFu, 0xFFFFFFFFu);
    // 16 * 64 = 1024 N1 states, 13 * 64 = 832 N2 states and 31 more at base 13 add up to 1887, one
    // below the capacity of 1888.
    for (int b = 0; b < 16; ++b) s.EnsureN1(b, all, VrsSatValues(64), 1.0);
    for (int b = 0; b < 13; ++b) s.EnsureN2(b, all, VrsSatValues(64), 1.0);
    s.EnsureN2(13, VrsSatSet(0x7FFFFFFFu, 0u), VrsSatValues(31), 1.0);
    ASSERT_EQ(s.P.dim(), 1887u);
    // Both blocks are switched on so that the refusals below come from the lack of room, not from
    // a disabled block.
    s.SetPositionResiduals(true);
    s.SetTroposphere(true);
    double lonLat[16][2] = {};
    const std::vector<Xyz> ecef(16, Xyz{4e6, 1e6, 4.9e6});
    Take();

    EXPECT_FALSE(s.InitPos(2, 0.02, ecef.data(), 30000.0));
    EXPECT_EQ(Take(), Texts{"\nState space full (1888 states): Pos Residual  2 not opened"});
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.0, 0.0, 0.001);
    EXPECT_EQ(s.InitIono(0, Sats({7, 9}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 0);
    // Satellite 9 has no line of its own: opening stops at the first satellite that does not fit.
    EXPECT_EQ(Take(), Texts{"\nState space full (1888 states): Iono  7 not opened"});
    EXPECT_EQ(s.P.dim(), 1887u);
    s.SetSecondOrderIono(false, nullptr, 30.0, 30.0, 0.0, 0.0, 0.001);
    EXPECT_EQ(s.InitIono(0, Sats({7, 9}), 0.5, lonLat, kXIono, kYIono, 0.4, 0.002, {}), 1);
    // With single states satellite 7 takes the last place and satellite 9 is refused, so a call
    // can succeed in part, but never with half a parameter.
    EXPECT_EQ(Take(), (Texts{"\n[+Iono :  7 ( 0)]", "\nState space full (1888 states): Iono  9 not opened"}));
    EXPECT_EQ(s.ionoSats[0], Sats({7}));
    EXPECT_FALSE(s.InitTropo(0, 0.05, ecef.data(), std::vector<double>(16).data(), 40000.0, 500.0));
    EXPECT_EQ(Take(), Texts{"\nState space full (1888 states): Troposphere scaling factor  0 not opened"});
    EXPECT_EQ(s.P.dim(), 1888u);
}

// ------------------------------------------------------------ the regression on hand matrices

TEST_F(VrsStateInitTest, RegressionFallbacksAndTheirLines)
{
    // 1 + 2^-34 is exact in a double, so the determinant ratio can be expected to give 2^-34 with
    // no rounding.
    const double tiny = std::ldexp(1.0, -34);
    // One hand-made covariance with the new state in its last row, and what RegressNewState should
    // return, leave in g and rest, and log for it.
    struct Case {
        const char* what;
        std::vector<std::vector<double>> lower;  // rows of the lower triangle
        double prior;
        unsigned block;
        bool inverted;
        std::vector<double> g;
        double rest;
        Texts lines;
    };
    // The plain case solves g = 1 / 2 and rest = 3 - 0.5 * 1 = 2.5. When that difference is not
    // usable, the determinant ratio steps in, and when the full matrix is singular too, the prior
    // is kept: 1 - 2 * 2 = -3 is logged as coef and rest becomes 1. A singular matrix of the old
    // states returns false, with g emptied and rest at the prior.
    const Case cases[] = {
        {"plain", {{2.0}, {1.0, 3.0}}, 3.0, kVrsEventIono, true, {0.5}, 2.5, {}},
        {"no neighbour", {{1.000025}}, 1.0, kVrsEventIono, true, {}, 1.0, {}},
        // 1 - c'g cancels to 0; det(C) / det(C_oo) = 2^-34.
        {"determinant ratio", {{1.0}, {1.0, 1.0 + tiny}}, 1.0, kVrsEventIono, true, {1.0}, tiny, {}},
        {"singular C, iono",
         {{1.0}, {1.0, 1.0}},
         1.0,
         kVrsEventIono,
         true,
         {1.0},
         1.0,
         {"\nUnable to create UDU in init Iono (epoch: 7)",
          "\nIono Error:\n  Epoch: 7 \n svId:  5   recNum:  3   numberOfIono:  1  coef: 0.000000000000000e+00\n"}},
        {"negative rest, tropo",
         {{1.0}, {2.0, 4.0}},
         1.0,
         kVrsEventTropo,
         true,
         {2.0},
         1.0,
         {"\nUnable to create UDU in init Tropo (epoch: 7)",
          "\nTropo Error:\n  Epoch: 7 \n recNum:  3   numberOfTropo:  1  coef: -3.000000000000000e+00\n"}},
        {"singular C, pos",
         {{4.0}, {4.0, 4.0}},
         4.0,
         kVrsEventPosRes,
         true,
         {1.0},
         4.0,
         {"\nUnable to create UDU in init Pos (epoch: 7)",
          "\nPos Error:\n  Epoch: 7 \n recNum:  3   numberOfPos:  1  coef: 0.000000000000000e+00\n"}},
        {"singular C_oo, iono", {{0.0}, {0.0, 1.0}}, 1.0, kVrsEventIono, false, {}, 1.0,
         {"\n[UNABLE TO INVERT (Saved) IONO: Rec: 3 svId: 5\n"}},
        {"singular C_oo, pos", {{1.0}, {1.0, 1.0}, {0.5, 0.5, 2.0}}, 2.0, kVrsEventPosRes, false, {}, 2.0,
         {"\n[UNABLE TO INVERT (Saved) POS: Rec: 3 \n"}},
        {"singular C_oo, tropo", {{1.0}, {1.0, 1.0}, {0.5, 0.5, 2.0}}, 2.0, kVrsEventTropo, false, {}, 2.0, {}},
    };
    Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TsymMatrix<17, PoolStore> C(static_cast<unsigned>(c.lower.size()));
        for (unsigned i = 0; i < C.dim(); ++i)
            for (unsigned j = 0; j <= i; ++j) C(i, j) = c.lower[i][j];
        TpoolVector<16> g(static_cast<int>(C.dim()) - 1);
        // Starts at a value that no case expects, so a call that leaves rest unset fails.
        double rest = -1.0;
        EXPECT_EQ(VrsStateSpace::RegressNewState(C, c.prior, g, rest, c.block, 3, 5), c.inverted);
        ASSERT_EQ(g.dim(), c.g.size());
        for (unsigned l = 0; l < g.dim(); ++l) EXPECT_NEAR(g[l], c.g[l], 1e-15);
        // The tolerance is relative because one expected value is about 5.8e-11, where a fixed
        // bound would check far less strictly.
        EXPECT_NEAR(rest, c.rest, 1e-15 * c.rest);
        EXPECT_EQ(Take(), c.lines);
    }
}

}  // namespace

}  // namespace vrs_vrs_state_init_tests
