#include "vrs/vrs_filt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_filt_tests {

namespace {

using testsupport::VrsSats;
using testsupport::VrsValues;

// The per-base inputs of the process model, owned by the test.
struct Geometry {
    double lonLat[16][2] = {};
    Xyz ecef[16];
    double height[16] = {};
    double elev[16][64] = {};
    VrsBaseGeometry View() const { return {lonLat, ecef, height, elev}; }
};

// The outputs of one process-model build, taken from the pool.
struct Model {
    VrsTransition d{0};
    VrsProcessNoise q{0};
    VrsIonoPairs phi21{0};
    VrsIonoPairs phi12{0};
    VrsIonoDiagonal diag2{0};
    void Build(const VrsFilt& f, double dt, const Geometry& g) { f.BuildProcessModel(dt, d, q, phi21, phi12, diag2, g.View()); }
};

// rho written out here rather than taken from the library.
double Rho(double d) { return (1.0 + d) * std::exp(-d); }

// ---- a 2 x 2 matrix exponential for the second-order transition, by scaling
// and squaring of a long Taylor series in long double.
using M2 = std::array<long double, 4>;
M2 Mul(const M2& a, const M2& b)
{
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}
M2 Expm(M2 a)
{
    int squarings = 0;
    long double norm = std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]) + std::fabs(a[3]);
    while (norm > 0.01L && squarings < 200) {
        for (long double& v : a) v /= 2.0L;
        norm /= 2.0L;
        ++squarings;
    }
    EXPECT_LT(squarings, 200);
    M2 sum{1, 0, 0, 1}, term{1, 0, 0, 1};
    for (int k = 1; k < 30; ++k) {
        term = Mul(term, a);
        for (long double& v : term) v /= k;
        for (int i = 0; i < 4; ++i) sum[i] += term[i];
    }
    for (int i = 0; i < squarings; ++i) sum = Mul(sum, sum);
    return sum;
}

class VrsFiltTest : public testing::Test {
protected:
    void SetUp() override { f_ = std::make_unique<VrsFilt>(); }
    VrsStateSpace& S() { return f_->space; }
    void OpenIono(int base, int sv) { ASSERT_TRUE(testsupport::VrsOpenIono(S(), base, sv, 1.0, 0.0)); }

    testsupport::VrsLogScratch log_;
    std::unique_ptr<VrsFilt> f_;
};

// ------------------------------------------------------------ first-order model

// Every block's transition and noise on a small network, against the
// formulas written out here: ambiguity random walk, elevation-dependent
// ionosphere correlated between two bases, one-state orbits with a fresh
// satellite, correlated troposphere, clock, position and code-bias drift.
TEST_F(VrsFiltTest, FirstOrderBlocksByHand)
{
    VrsFiltParams& p = f_->params;
    p.tauIono = 300.0;
    p.sigmaIono = 2.0;
    p.initialSigmaIonoAngle = 0.0;  // 1 / sin E
    p.initialTauIonoAngle = 10.0;   // tau sin(a0 + E (pi/2 - a0) / (pi/2))
    p.independentPosDrift = 0.01;
    VrsStateSpace& s = S();
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    s.SetCodeBias(true);
    s.EnsureN1(0, VrsSats({3, 5}), VrsValues({0.0, 0.0}), 10.0);
    OpenIono(0, 5);
    OpenIono(1, 5);
    OpenIono(0, 7);
    s.EnsureOrbit(VrsSats({5}), 3.0, 3.0, 0.5, VrsSatSet());
    s.EnsureOrbit(VrsSats({7}), 3.0, 3.0, 0.5, VrsSats({7}));  // created this epoch
    for (int b : {0, 1}) {
        s.EnsureTroposphere(b, 0.1, 0.0);
        s.EnsureClock(b, 1.0, 0.0);
    }
    s.EnsurePosResidual(0, 1.0, 0.0);
    s.EnsureCodeBias(1, 1.0, 0.0);
    ASSERT_EQ(s.P.dim(), 2u + 3 + 2 + 2 + 2 + 3 + 1);

    Geometry g;
    g.lonLat[0][0] = 10.0, g.lonLat[0][1] = 45.0;
    g.lonLat[1][0] = 12.0, g.lonLat[1][1] = 46.0;
    g.elev[0][5] = 0.5, g.elev[1][5] = 0.9, g.elev[0][7] = 1.2;
    g.ecef[0] = Xyz{4.0e6, 1.0e6, 4.8e6};
    g.ecef[1] = Xyz{4.1e6, 1.05e6, 4.7e6};
    g.height[0] = 200.0, g.height[1] = 950.0;
    const double dt = 5.0;
    Model m;
    m.Build(*f_, dt, g);

    const double a0 = 10.0 * std::numbers::pi / 180.0;
    auto tau = [&](double e) { return 300.0 * std::sin(a0 + e * (std::numbers::pi / 2 - a0) / (std::numbers::pi / 2)); };
    auto fIono = [&](double e) { return std::exp(-dt / tau(e)); };
    auto sr = [&](double e) { return 2.0 / std::sin(e) * std::sqrt(1.0 - fIono(e) * fIono(e)); };
    const double fBias = std::exp(-dt / 18000.0);
    const double fTropo = std::exp(-dt / 600.0);
    const std::vector<double> transition = {1, 1, fIono(0.5), fIono(1.2), fIono(0.9), fBias, fBias, fTropo, fTropo,
                                            1, 1, 1, 1, 1, 1};
    ASSERT_EQ(m.d.dim(), transition.size());
    for (unsigned i = 0; i < transition.size(); ++i) EXPECT_NEAR(m.d[i], transition[i], 1e-15) << "state " << i;
    EXPECT_EQ(m.phi21.dim(), 0u);

    // Expected noise, lower triangle by (row, column).
    std::vector<std::vector<double>> q(15, std::vector<double>(15, 0.0));
    q[0][0] = q[1][1] = dt * 1e-12;
    const double dIono = std::hypot(2.0 / 30.0, 1.0 / 30.0);
    q[2][2] = sr(0.5) * sr(0.5);
    q[3][3] = sr(1.2) * sr(1.2);
    q[4][4] = sr(0.9) * sr(0.9);
    q[4][2] = Rho(dIono) * sr(0.5) * sr(0.9);
    q[5][5] = 0.25 * (1.0 - fBias * fBias);
    q[6][6] = 0.0036 * (1.0 - fBias * fBias);
    const double tropoVar = 0.01 * (1.0 - fTropo * fTropo);
    const Xyz dx = g.ecef[1] - g.ecef[0];
    const double dTropo = std::sqrt(Dot(dx, dx) / 1e12 + 750.0 * 750.0 / 1e8);
    q[7][7] = q[8][8] = tropoVar;
    q[8][7] = tropoVar * Rho(dTropo);
    q[9][9] = q[10][10] = dt * 100.0;
    q[11][11] = q[12][12] = q[13][13] = dt * 0.01;
    q[14][14] = dt * 1e-10;
    for (unsigned i = 0; i < 15; ++i)
        for (unsigned j = 0; j <= i; ++j)
            EXPECT_NEAR(m.q(i, j), q[i][j], 1e-12 * std::max(1.0, std::fabs(q[i][j]))) << i << "," << j;
}

// The angle rules of the ionosphere sigma: -2 the thin-shell mapping, -1 none,
// 0 the sine rule with a0 = 0, i.e. 1 / sin E.
TEST_F(VrsFiltTest, IonoSigmaFactorByAngleRule)
{
    VrsFiltParams p;
    const double e = 0.3;
    const struct {
        double angle;
        double factor;
    } cases[] = {{-2.0, 1.0 / std::sqrt(1.0 - std::pow(6378137.0 / 6728137.0 * std::cos(e), 2))},
                 {-1.0, 1.0},
                 {-3.5, 1.0},
                 {0.0, 1.0 / std::sin(e)},
                 {90.0, 1.0}};
    for (const auto& c : cases) {
        p.initialSigmaIonoAngle = c.angle;
        EXPECT_NEAR(VrsIonoSigmaFactor(p, e), c.factor, 1e-12) << c.angle;
    }
    EXPECT_DOUBLE_EQ(Rho(0.0), 1.0);
}

// With the troposphere block on but no base in it nothing is written; a
// four-state orbit takes the small fixed noise once, when fresh.
TEST_F(VrsFiltTest, OrbitNoiseOfFreshAndOldSatellitesAndNoTropoWithoutBases)
{
    VrsStateSpace& s = S();
    s.SetTroposphere(true);
    s.SetOrbitFourStates(true);
    s.EnsureOrbit(VrsSats({2}), 3.0, 2.0, 0.5, VrsSatSet());
    s.EnsureOrbit(VrsSats({40}), 3.0, 2.0, 0.5, VrsSats({40}));
    Geometry g;
    Model m;
    const double dt = 30.0;
    m.Build(*f_, dt, g);
    const double f = std::exp(-dt / 18000.0);
    const double k = 1.0 - f * f;
    const double expected[8] = {144.0 * k, 9.0 * k, 9.0 * k, 9.0 * k, 0.0025 * k, 0.0025 * k, 0.0025 * k, 0.0009 * k};
    ASSERT_EQ(m.q.dim(), 8u);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_NEAR(m.q(i, i), expected[i], 1e-15) << i;
        EXPECT_NEAR(m.d[i], f, 1e-15);
        for (unsigned j = 0; j < i; ++j) EXPECT_EQ(m.q(i, j), 0.0);
    }
}

// ------------------------------------------------------------ second-order model

// The damped second-order model against its stationary closed form: with
// P = diag(sigmaX^2, sigmaV^2) the exact discretisation has
// Q = P - Phi P Phi^T, and Phi = exp(A dt) for A = [[0, 1], [-w0^2, -2 zeta w0]].
// The integrated random walk 'R' takes sigmaV^2 [dt^2/3, dt/2, 1].
TEST_F(VrsFiltTest, SecondOrderIonoMatchesTheClosedForms)
{
    VrsStateSpace& s = S();
    OpenIono(0, 5);
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    VrsFiltParams& p = f_->params;
    p.initialSigmaIonoAngle = -1.0;
    Geometry g;
    double worstPhi = 0.0, worstQ = 0.0;
    const struct {
        double tau, sx, sv, dt;
    } cases[] = {{0.999, 10.0, 0.001, 1.0}, {0.999, 10.0, 0.001, 30.0}, {0.5, 2.0, 0.01, 60.0},
                 {0.2, 1.0, 0.05, 600.0}, {2.0, 10.0, 0.001, 30.0}, {5.0, 3.0, 0.02, 120.0}};
    for (const auto& c : cases) {
        p.ionoSecondOrderModel = 'G';
        p.tauIonoForSecondOrder = c.tau;
        p.sigmaIonoX = c.sx;
        p.sigmaIonoV = c.sv;
        Model m;
        m.Build(*f_, c.dt, g);
        const long double w0 = c.sv / c.sx;
        const long double zeta = (c.tau > 0 && c.tau < 1) ? c.tau : c.sx / (std::max(c.tau, c.sx / c.sv + 0.01) * c.sv);
        const M2 phi = Expm({0.0L, c.dt, -w0 * w0 * c.dt, -2.0L * zeta * w0 * c.dt});
        const double got[4] = {m.diag2[0], m.phi12[0], m.phi21[0], m.diag2[1]};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], static_cast<double>(phi[i]), 1e-12 * std::max(1.0, std::fabs(static_cast<double>(phi[i]))))
                << "dt " << c.dt << " element " << i;
            worstPhi = std::max(worstPhi, std::fabs(got[i] - static_cast<double>(phi[i])));
        }
        const long double px = c.sx * c.sx, pv = c.sv * c.sv;
        const long double q11 = px - (phi[0] * phi[0] * px + phi[1] * phi[1] * pv);
        const long double q12 = -(phi[0] * phi[2] * px + phi[1] * phi[3] * pv);
        const long double q22 = pv - (phi[2] * phi[2] * px + phi[3] * phi[3] * pv);
        // The formulas difference nearly equal terms for short steps: the
        // tolerance is a fraction of the stationary variances.
        const double values[3] = {m.q(0, 0), m.q(1, 0), m.q(1, 1)};
        const long double closed[3] = {q11, q12, q22};
        const double scale[3] = {c.sx * c.sx, c.sx * c.sv, c.sv * c.sv};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(values[i], static_cast<double>(closed[i]), 1e-9 * scale[i]) << "dt " << c.dt << " q" << i;
            worstQ = std::max(worstQ, std::fabs(values[i] - static_cast<double>(closed[i])) / scale[i]);
        }
    }
    p.ionoSecondOrderModel = 'R';
    p.sigmaIonoV = 0.004;
    Model r;
    r.Build(*f_, 20.0, g);
    const double v2 = 0.004 * 0.004;
    EXPECT_NEAR(r.q(0, 0), v2 * 400.0 / 3.0, 1e-18);
    EXPECT_NEAR(r.q(1, 0), v2 * 10.0, 1e-18);
    EXPECT_NEAR(r.q(1, 1), v2, 1e-18);
    EXPECT_EQ(r.diag2[0], 1.0);
    EXPECT_EQ(r.phi12[0], 20.0);
    EXPECT_EQ(r.phi21[0], 0.0);
    EXPECT_EQ(r.diag2[1], 1.0);
    std::printf("second-order model: largest deviation of Phi %.3g, of Q %.3g of the stationary variance\n", worstPhi,
                worstQ);
    RecordProperty("phi_deviation", std::to_string(worstPhi));
    RecordProperty("q_relative_deviation", std::to_string(worstQ));
}

// Two bases carrying one satellite: delay noise correlated by rho(d), rate
// noise by rho(d / ionoDerCorrelation) or not at all with 0; the rate states
// then take v times their delay state.
TEST_F(VrsFiltTest, SecondOrderRatesCorrelateByTheirOwnDistance)
{
    VrsStateSpace& s = S();
    OpenIono(0, 9);
    OpenIono(1, 9);
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    VrsFiltParams& p = f_->params;
    p.initialSigmaIonoAngle = -1.0;
    p.tauIonoForSecondOrder = 0.5;
    p.sigmaIonoX = 2.0;
    p.sigmaIonoV = 0.01;
    Geometry g;
    g.lonLat[0][0] = 350.0, g.lonLat[0][1] = 10.0;  // 20 degrees from base 1 across the meridian
    g.lonLat[1][0] = 10.0, g.lonLat[1][1] = 13.0;
    const double d = std::hypot(20.0 / 30.0, 3.0 / 30.0);
    const int x0 = s.IonoIndex(0, 9), x1 = s.IonoIndex(1, 9), r0 = s.Iono2Index(0, 9), r1 = s.Iono2Index(1, 9);
    for (double der : {0.0, 2.0}) {
        p.ionoDerCorrelation = der;
        Model m;
        m.Build(*f_, 60.0, g);
        const double q11 = m.q(x0, x0), q12 = m.q(r0, x0), q22 = m.q(r0, r0);
        const double v = q12 / q11;
        const double c = 1.0 - q12 * q12 / (q11 * q22);
        EXPECT_NEAR(m.q(x1, x0), Rho(d) * q11, 1e-15);
        EXPECT_NEAR(m.q(r1, x0), v * Rho(d) * q11, 1e-15);
        const double rates = (der > 0 ? Rho(d / der) * c * q22 : 0.0) + v * v * Rho(d) * q11;
        EXPECT_NEAR(m.q(r1, r0), rates, 1e-15 + 1e-12 * std::fabs(rates)) << "der " << der;
    }
}

// Random networks: the process noise is a covariance (positive semi-definite),
// checked by a long-double Cholesky factorisation with a tiny ridge.
TEST_F(VrsFiltTest, ProcessNoiseIsPositiveSemiDefinite)
{
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 12; ++trial) {
        f_ = std::make_unique<VrsFilt>();
        VrsStateSpace& s = S();
        s.SetTroposphere(true);
        Geometry g;
        for (int b = 0; b < 6; ++b) {
            g.lonLat[b][0] = 360.0 * u(rng) - 180.0;
            g.lonLat[b][1] = 20.0 * u(rng) + 30.0;
            g.ecef[b] = Xyz{4e6 + 3e5 * u(rng), 1e6 + 3e5 * u(rng), 4.8e6 + 3e5 * u(rng)};
            g.height[b] = 2000.0 * u(rng);
            for (int sv = 0; sv < 12; ++sv) {
                g.elev[b][sv] = 0.1 + 1.4 * u(rng);
                if (u(rng) < 0.6) OpenIono(b, sv);
            }
            s.EnsureTroposphere(b, 0.1, 0.0);
            s.EnsureClock(b, 1.0, 0.0);
        }
        if (trial % 2) s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
        f_->params.initialSigmaIonoAngle = trial % 3 == 0 ? -2.0 : 5.0;
        f_->params.initialTauIonoAngle = trial % 3 == 1 ? 15.0 : -1.0;
        f_->params.tauIono = 200.0;
        f_->params.ionoDerCorrelation = trial % 4 == 1 ? 0.0 : 0.7;
        Model m;
        m.Build(*f_, 1.0 + 100.0 * u(rng), g);
        const unsigned n = m.q.dim();
        double top = 0.0;
        for (unsigned i = 0; i < n; ++i) top = std::max(top, m.q(i, i));
        std::vector<long double> l(static_cast<std::size_t>(n) * n, 0.0L);
        bool ok = true;
        for (unsigned i = 0; i < n && ok; ++i)
            for (unsigned j = 0; j <= i; ++j) {
                long double sum = m.q(i, j) + (i == j ? 1e-12L * top : 0.0L);
                for (unsigned k = 0; k < j; ++k) sum -= l[i * n + k] * l[j * n + k];
                if (i == j) {
                    ok = sum > 0;
                    l[i * n + i] = ok ? std::sqrt(sum) : 0;
                } else {
                    l[i * n + j] = sum / l[j * n + j];
                }
            }
        EXPECT_TRUE(ok) << "trial " << trial << " of dimension " << n;
    }
}

// ------------------------------------------------------------ reset

// The filter's own part of a reset, by flag word: which ages, skip counts and
// contrast ratio it clears and the log lines it writes (the state space's
// part is tested with the state space).
TEST_F(VrsFiltTest, ResetClearsItsBookkeepingByFlags)
{
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    auto fill = [&](VrsFilt& f) {
        for (int b = 0; b < 16; ++b) {
            for (int k = 0; k < 2; ++k) {
                std::fill(std::begin(f.ambAge[k][b].age), std::end(f.ambAge[k][b].age), 7u);
                std::fill(std::begin(f.skipCount[k][b].count), std::end(f.skipCount[k][b].count), 3);
            }
            std::fill(std::begin(f.ionoAge[b].age), std::end(f.ionoAge[b].age), 7u);
            f.tropoAge[b].age = f.clockAge[b].age = f.codeBiasAge[b].age = 7u;
        }
        std::fill(std::begin(f.orbitAge.age), std::end(f.orbitAge.age), 7u);
        f.contrastRatio.Reset(2.5);
    };
    const std::string line = "\n[Reset Contrast Ratio Filter]";
    const struct {
        int flags, index;
        std::string log;
        double ratio;
        // ages after: L1 and L2 of base 1, iono, tropo, clock, code bias of base 1, orbit of satellite 4 and 5
        unsigned l1, l2, iono, tropo, clock, codeBias, orbit4, orbit5;
        int skipL1, skipL2;
    } cases[] = {
        {0, 1, "", 2.5, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3},
        {8, 4, "", 2.5, 7, 7, 7, 7, 7, 7, 0, 7, 3, 3},
        {8, -1, "", 2.5, 7, 7, 7, 7, 7, 7, 0, 0, 3, 3},
        {255, -1, "\n[-ALL]", 2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {256, 1, line, 0.0, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3},
        {2, 1, line + line, 0.0, 7, 0, 7, 7, 7, 7, 7, 7, 0, 0},
        {1 | 4 | 0x20, 1, line + line, 0.0, 0, 7, 0, 7, 0, 7, 7, 7, 0, 0},
        {255, 1, line + line, 0.0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0},
    };
    for (const auto& c : cases) {
        VrsFilt& f = *f_;
        fill(f);
        const std::size_t logged = testsupport::ReadWhole("vrs.log").size();
        f.Reset(c.flags, c.index);
        const std::string where = "flags " + std::to_string(c.flags) + " index " + std::to_string(c.index);
        EXPECT_EQ(testsupport::ReadWhole("vrs.log").substr(logged), c.log) << where;
        EXPECT_EQ(f.contrastRatio.Value(), c.ratio) << where;
        EXPECT_EQ(f.ambAge[0][1].age[9], c.l1) << where;
        EXPECT_EQ(f.ambAge[1][1].age[9], c.l2) << where;
        EXPECT_EQ(f.ionoAge[1].age[9], c.iono) << where;
        EXPECT_EQ(f.tropoAge[1].age, c.tropo) << where;
        EXPECT_EQ(f.clockAge[1].age, c.clock) << where;
        EXPECT_EQ(f.codeBiasAge[1].age, c.codeBias) << where;
        EXPECT_EQ(f.orbitAge.age[4], c.orbit4) << where;
        EXPECT_EQ(f.orbitAge.age[5], c.orbit5) << where;
        EXPECT_EQ(f.skipCount[0][1].count[9], c.skipL1) << where;
        EXPECT_EQ(f.skipCount[1][1].count[9], c.skipL2) << where;
        // Other bases keep theirs unless the reset is for all.
        const bool all = c.flags == 255 && c.index == -1;
        EXPECT_EQ(f.ambAge[0][2].age[9], all ? 0u : 7u) << where;
        EXPECT_EQ(f.skipCount[1][2].count[9], all ? 0 : 3) << where;
    }
}

// Flag 256 returns every fix of the base to the float form with the rebuild
// variance qAfc, after the state space's inflation.
TEST_F(VrsFiltTest, AmbiguityResetUnfixesTheBaseWithTheRebuildVariance)
{
    VrsStateSpace& s = S();
    VrsSatSet n1[16], n2[16], f1[16], f2[16];
    int t1[64] = {}, t2[64] = {};
    for (int b = 0; b < 3; ++b) {
        s.EnsureClock(b, 1.0, 0.0);
        for (int sv : {1, 2, 33, 34}) {
            f1[b].Insert(sv);
            f2[b].Insert(sv);
            ++t1[sv];
            ++t2[sv];
            s.fixedIntL1[b][sv] = 100 + sv;
            s.fixedIntL2[b][sv] = 200 + sv;
        }
    }
    VrsDatumRefs refs;
    refs.l1Gps = refs.l1Glo = refs.l2Gps = refs.l2Glo = 0;
    // 4 + 4 satellite terms, 2 x 2 x 2 receiver terms, 3 clocks
    const unsigned n = 8 + 8 + 3;
    VrsStateCovariance& p = s.P;
    auto next = std::make_unique<VrsStateCovariance>(n);
    auto x = std::make_unique<VrsStateVector>(static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j < i; ++j) (*next)(i, j) = 0.0;
        (*next)(i, i) = 1.0;
        (*x)[i] = 0.01 * i;
    }
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, *next, *x);
    f_->params.qAfc = 6.0;
    f_->Reset(256, 2);
    EXPECT_TRUE(s.fixedL1[2].Empty());
    EXPECT_TRUE(s.fixedL2[2].Empty());
    EXPECT_EQ(s.n1Sets[2], VrsSats({1, 2, 33, 34}));
    for (int sv : {1, 2, 33, 34}) {
        EXPECT_EQ(p(s.N1Index(2, sv), s.N1Index(2, sv)), 6.0);
        EXPECT_EQ(p(s.N2Index(2, sv), s.N2Index(2, sv)), 6.0);
    }
    EXPECT_EQ(s.fixedL1[1], VrsSats({1, 2, 33, 34}));
    EXPECT_EQ(f_->contrastRatio.Value(), 0.0);
}

// ------------------------------------------------------------ time update

// Records the retired ambiguities as the first pass of a run would.
struct EventRecorder : VrsAmbiguityEventSink {
    void WriteEvent(int satellite, int base, int type) override
    {
        events.push_back(std::to_string(satellite) + "/" + std::to_string(base) + "/" + std::to_string(type));
    }
    std::vector<std::string> events;
};

// A step that is 0, negative or not a number changes nothing, ages included.
TEST_F(VrsFiltTest, TimeUpdateWithoutAStepChangesNothing)
{
    S().EnsureClock(0, 2.0, 0.5);
    f_->clockAge[0].age = 10;
    Geometry g;
    for (double dt : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(f_->TimeUpdate(dt, g.View(), nullptr), 0) << dt;
        EXPECT_EQ(f_->clockAge[0].age, 10u);
        EXPECT_EQ(f_->orbitAge.age[3], 0u);
        EXPECT_EQ(S().P(0, 0), 4.0);
    }
}

// Ages saturate at all ones instead of wrapping; the clock's variance grows by
// its random walk over the step.
TEST_F(VrsFiltTest, TimeUpdateAgesSaturateAndPropagates)
{
    S().EnsureClock(0, 2.0, 0.5);
    f_->clockAge[0].limit = kVrsAgeSaturated;
    f_->clockAge[0].age = 4294967290u;
    f_->orbitAge.age[7] = 4294967290u;
    f_->orbitAge.limit = kVrsAgeSaturated;
    Geometry g;
    EXPECT_EQ(f_->TimeUpdate(0.01, g.View(), nullptr), 1);
    EXPECT_EQ(f_->clockAge[0].age, kVrsAgeSaturated);
    EXPECT_EQ(f_->orbitAge.age[7], kVrsAgeSaturated);
    EXPECT_EQ(f_->orbitAge.age[8], 10u);
    EXPECT_EQ(f_->ambAge[1][15].age[63], 10u);
    EXPECT_EQ(f_->TimeUpdate(0.01, g.View(), nullptr), 1);
    EXPECT_EQ(f_->clockAge[0].age, kVrsAgeSaturated);
    EXPECT_NEAR(S().P(0, 0), 4.0 + 2 * 0.01 * 100.0, 1e-12);
    EXPECT_EQ(S().x[0], 0.5);
    // A step too long for the millisecond count saturates too.
    EXPECT_EQ(f_->TimeUpdate(1e12, g.View(), nullptr), 1);
    EXPECT_EQ(f_->orbitAge.age[8], kVrsAgeSaturated);
}

// With the matrix dump on, one step appends the process noise to "q.mat" and
// the covariance before and after to "update.mat" and "project.mat".
TEST_F(VrsFiltTest, TimeUpdateDumpsItsMatrices)
{
    S().EnsureClock(0, 2.0, 0.0);
    S().EnsureClock(3, 2.0, 0.0);
    Geometry g;
    VrsSetMatrixDump(true);
    EXPECT_EQ(f_->TimeUpdate(1.0, g.View(), nullptr), 1);
    VrsSetMatrixDump(false);
    auto words = [](const std::string& bytes, std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto value = [](const std::string& bytes, std::size_t k) {
        double v;
        std::memcpy(&v, bytes.data() + 12 + 8 * k, 8);
        return v;
    };
    const std::string q = testsupport::ReadWhole("q.mat");
    const std::string before = testsupport::ReadWhole("update.mat");
    const std::string after = testsupport::ReadWhole("project.mat");
    for (const std::string* file : {&q, &before, &after}) {
        ASSERT_EQ(file->size(), 12u + 8 * 3 + 4);
        EXPECT_EQ(words(*file, 0), -1);
        EXPECT_EQ(words(*file, 4), 2);
        EXPECT_EQ(words(*file, 8), 3);
        EXPECT_EQ(words(*file, 12 + 24), 3);
    }
    EXPECT_EQ(value(q, 0), 100.0);
    EXPECT_EQ(value(before, 2), 4.0);
    EXPECT_EQ(value(after, 2), 104.0);
}

// Retirement in its order (clock, code bias, troposphere, orbit, ionosphere,
// L2, L1) with its lines; an L2 ambiguity both too old and skipped too often
// is logged and recorded once; a state that does not exist is not logged.
TEST_F(VrsFiltTest, AgedStatesLeaveInOrderWithTheirLines)
{
    VrsStateSpace& s = S();
    s.SetTroposphere(true);
    s.SetCodeBias(true);
    s.EnsureN1(1, VrsSats({4}), VrsValues({0.0}), 10.0);
    s.EnsureN2(1, VrsSats({4, 6}), VrsValues({0.0, 0.0}), 10.0);
    OpenIono(1, 4);
    s.EnsureOrbit(VrsSats({4}), 3.0, 3.0, 0.5, VrsSatSet());
    s.EnsureTroposphere(1, 0.1, 0.0);
    s.EnsureClock(1, 1.0, 0.0);
    s.EnsureCodeBias(1, 1.0, 0.0);
    VrsFilt& f = *f_;
    f.clockAge[1].age = f.codeBiasAge[1].age = f.tropoAge[1].age = 600000;
    f.clockAge[2].age = 600000;  // no clock at base 2: no line
    f.orbitAge.age[4] = 600000;
    f.ionoAge[1].age[4] = 600000;
    f.ambAge[1][1].age[4] = 31000;
    f.skipCount[1][1].count[4] = 5;
    f.skipCount[1][1].count[6] = 5;
    f.ambAge[0][1].age[4] = 31000;
    VrsSetEcho(true);
    log_.console.clear();
    EventRecorder recorder;
    Geometry g;
    EXPECT_EQ(f.TimeUpdate(0.001, g.View(), &recorder), 1);
    const std::vector<std::string> expected = {
        "\n[old clock : -1 (rec:  1) ]",      "\n[-Clock :  1]",
        "\n[old code bias : -1 (rec:  1) ]",  "\n[-Code Bias :  1]",
        "\n[old tropo : -1 (rec:  1) ]",      "\n[-Troposphere scaling factor :  1]",
        "\n[old Orbit :  4 (rec: -1) ]",      "\n[-Orbit :  4]",
        "\n[old Iono :  4 (rec:  1) ]",       "\n[-Iono :  4 ( 1)]",
        "\n[old L2 ambiguity :  4 (rec:  1) ]", "\n[-N2 :  4 ( 1)] covar = 0",
        "\n[wrong L2 ambiguity :  6 (rec:  1) ]", "\n[-N2 :  6 ( 1)] covar = 0",
        "\n[old L1 ambiguity :  4 (rec:  1) ]", "\n[-N1 :  4 ( 1)] covar = 0",
    };
    EXPECT_EQ(log_.Texts(), expected);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"4/1/2", "6/1/2", "4/1/1"}));
    EXPECT_EQ(s.P.dim(), 0u);
    // Ages are not reset by the removal.
    EXPECT_GT(f.clockAge[1].age, f.clockAge[1].limit);
}

// ------------------------------------------------------------ ambiguity events

// New ambiguities, per-base events and satellite-level changes accumulate
// between reports: a base's first fix in a half marks that whole half.
TEST_F(VrsFiltTest, AmbiguityEventsAccumulateFromTheSets)
{
    VrsFilt& f = *f_;
    VrsStateSpace& s = S();
    s.EnsureN1(2, VrsSats({3, 40}), VrsValues({0.0, 0.0}), 10.0);
    f.UpdateAmbiguitySets();
    EXPECT_EQ(f.ambNewL1, VrsSats({3, 40}));
    EXPECT_EQ(f.ambEventsL1[2], VrsSats({3, 40}));
    EXPECT_TRUE(f.ambChangedL1.Empty());
    EXPECT_TRUE(f.ambNewL2.Empty());

    // The same sets again: nothing new.
    f.ambNewL1 = {};
    f.ambEventsL1[2] = {};
    f.UpdateAmbiguitySets();
    EXPECT_TRUE(f.ambNewL1.Empty());
    EXPECT_TRUE(f.ambEventsL1[2].Empty());

    // Fixing: the fixed satellites come as new, the GPS half of the base turns
    // from no fix to fixes and the satellites with a satellite term change.
    VrsSatSet n1[16], n2[16], f1[16], f2[16];
    int t1[64] = {}, t2[64] = {};
    n1[2] = VrsSats({40});
    f1[2] = VrsSats({3, 5});
    f1[4] = VrsSats({3, 5});
    t1[3] = t1[5] = 2;
    VrsDatumRefs refs;
    refs.l1Gps = 2;
    auto p = std::make_unique<VrsStateCovariance>(1 + 2 + 1);
    auto x = std::make_unique<VrsStateVector>(4);
    for (unsigned i = 0; i < 4; ++i) (*p)(i, i) = 1.0;
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, *p, *x);
    f.UpdateAmbiguitySets();
    EXPECT_EQ(f.ambNewL1, VrsSats({3, 5}));
    EXPECT_EQ(f.ambEventsL1[2].lo, 0xFFFFFFFFu);
    EXPECT_EQ(f.ambEventsL1[2].hi, 0u);
    EXPECT_EQ(f.ambEventsL1[4].lo, 0xFFFFFFFFu);
    EXPECT_EQ(f.ambChangedL1, VrsSats({3, 5}));
    EXPECT_TRUE(f.ambEventsL1[7].Contains(3) && f.ambEventsL1[7].Contains(5));
    EXPECT_EQ(f.ambPresentL1, VrsSats({3, 5}));
}

// ------------------------------------------------------------ parameters

// The option records reach the parameters, the millisecond limits and the
// block switches; selective availability picks the "_SA" orbit values.
TEST_F(VrsFiltTest, SetParametersCopiesOptionsLimitsAndSwitches)
{
    VrsOptions vrs;
    FltOptions flt;
    vrs.isSelectiveAvailOn = 'Y';
    vrs.trueOrbitBiasEstimation = 'Y';
    vrs.troposphereEstimation = 'Y';
    vrs.codeBiasEstimation = 'N';
    vrs.modelPositionResiduals = 'Y';
    vrs.fixReferenceAmbigs = 'Y';
    vrs.ambigRatioSmoothInterval = 4;
    vrs.maxAgeToFix = 77;
    vrs.minCountToFix = 12;
    flt.tauOrbitXYZ = 1.0, flt.tauOrbitXYZ_SA = 2.0;
    flt.sigmaSatBias = 3.0, flt.sigmaSatBias_SA = 4.0;
    flt.maxAmbigAge = 45;
    flt.maxOrbitAge = 100000;
    flt.maxCarrSkipCount = 9;
    flt.useSecondOrderIono = 'Y';
    flt.trustWarningsInGuard = 'N';
    flt.maxCycleSlipsIsolate = 6;
    flt.josephUpdate = 'Y';
    OpenIono(3, 8);
    f_->SetParameters(vrs, flt);
    const VrsFilt& f = *f_;
    EXPECT_EQ(f.params.tauOrbitXYZ, 2.0);
    EXPECT_EQ(f.params.sigmaSatBias, 4.0);
    EXPECT_EQ(f.params.qAfc, flt.qAfc);
    EXPECT_TRUE(f.params.josephUpdate);
    EXPECT_FALSE(f.params.carrierIsolation.trustWarningsInGuard);
    EXPECT_EQ(f.params.carrierIsolation.maxIsolate, 6);
    EXPECT_EQ(f.contrastRatio.Gain(), 0.25);
    EXPECT_EQ(f.ambAge[1][15].limit, 45000u);
    EXPECT_EQ(f.ambAge[0][0].fixLimit, 77000u);
    EXPECT_EQ(f.ambContinuity[1][3].limit, 12000u);
    EXPECT_EQ(f.skipCount[0][7].limit, 9);
    EXPECT_EQ(f.orbitAge.limit, 100000000u);
    EXPECT_TRUE(f.space.orbitFourStates && f.space.tropoOn && f.space.posResOn && f.space.fixReferenceAmbigs);
    EXPECT_FALSE(f.space.codeBiasOn);
    ASSERT_TRUE(f.space.secondOrderIono);
    const int rate = f.space.Iono2Index(3, 8);
    EXPECT_DOUBLE_EQ(f.space.P(rate, rate), 0.001 * 0.001);
}

// A slip or break of a fixed ambiguity returns it to the float form with the
// rebuild variance; float ambiguities take qSlip for a slip and dt qAfc for a
// break (the break wins).
TEST_F(VrsFiltTest, BaseSlipsUnfixAndInflate)
{
    VrsStateSpace& s = S();
    VrsSatSet n1[16], n2[16], f1[16], f2[16];
    int t1[64] = {}, t2[64] = {};
    for (int b = 0; b < 2; ++b)
        for (int sv : {1, 2, 3}) {
            f1[b].Insert(sv);
            f2[b].Insert(sv);
            ++t1[sv];
            ++t2[sv];
        }
    n1[1] = VrsSats({8, 9, 10});
    VrsDatumRefs refs;
    refs.l1Gps = refs.l2Gps = 0;
    const unsigned n = 3 + 3 + 3 + 1 + 1;
    auto p = std::make_unique<VrsStateCovariance>(n);
    auto x = std::make_unique<VrsStateVector>(static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i) (*p)(i, i) = 1.0;
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, *p, *x);
    f_->params.qAfc = 5.0;
    f_->params.qSlip = 0.5;
    EXPECT_EQ(f_->HandleBaseSlips(2.0, 1, VrsSats({1, 8, 9}), VrsSats({1, 8, 9}), VrsSats({9, 10}), VrsSatSet()), 1);
    // Satellite 1 leaves the fixes of base 1 on both signals; two fixes remain.
    EXPECT_FALSE(s.fixedL1[1].Contains(1));
    EXPECT_FALSE(s.fixedL2[1].Contains(1));
    EXPECT_EQ(s.fixedL1[1], VrsSats({2, 3}));
    // The unfixed L1 ambiguity of satellite 1 was then stepped as a slip.
    EXPECT_EQ(s.P(s.N1Index(1, 1), s.N1Index(1, 1)), 5.0 + 0.5);
    EXPECT_EQ(s.P(s.N1Index(1, 8), s.N1Index(1, 8)), 1.0 + 0.5);
    EXPECT_EQ(s.P(s.N1Index(1, 9), s.N1Index(1, 9)), 1.0 + 2.0 * 5.0);
    EXPECT_EQ(s.P(s.N1Index(1, 10), s.N1Index(1, 10)), 1.0 + 2.0 * 5.0);
}

// ------------------------------------------------------------ snapshot

// A fixed network on three bases: each published ambiguity plus its
// satellite's published term is the ambiguity itself (integer + satellite
// term + receiver term), so every double difference of the published values
// equals the state's; a satellite never fixed has term 0 outside the set.
TEST_F(VrsFiltTest, SnapshotAmbiguitiesKeepTheStatesDoubleDifferences)
{
    VrsStateSpace& s = S();
    VrsSatSet n1[16], n2[16], f1[16], f2[16];
    int t1[64] = {}, t2[64] = {};
    const int sats[] = {2, 6, 9, 35, 36};
    for (int b = 0; b < 3; ++b) {
        s.EnsureClock(b, 1.0, 0.0);
        for (int sv : sats) {
            f1[b].Insert(sv);
            f2[b].Insert(sv);
            ++t1[sv];
            ++t2[sv];
            s.fixedIntL1[b][sv] = 10 * b - sv;
            s.fixedIntL2[b][sv] = 3 * b + sv;
        }
    }
    VrsDatumRefs refs;
    refs.l1Gps = refs.l2Gps = 1;
    refs.l1Glo = refs.l2Glo = 0;
    s.shift.l1Gps = 0.75;
    s.shift.l1Glo = -0.5;
    const unsigned n = 5 + 5 + 4 + 4 + 3;
    auto p = std::make_unique<VrsStateCovariance>(n);
    auto x = std::make_unique<VrsStateVector>(static_cast<int>(n));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j < i; ++j) (*p)(i, j) = 0.0;
        (*p)(i, i) = 1.0;
        (*x)[i] = u(rng);
    }
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, *p, *x);
    auto state = std::make_unique<VrsState>();
    f_->FillVrsState(*state);

    auto truth = [&](int b, int sv) {
        const int rec = s.RecTermIndex(0, b, VrsHalfOf(sv));
        return s.fixedIntL1[b][sv] + s.x[s.SatTermIndex(0, sv)] + (rec < 0 ? 0.0 : s.x[rec]);
    };
    auto published = [&](int b, int sv) { return state->filterBlocks[b].ambiguities.ambL1[sv] + state->satTermL1[sv]; };
    for (int b = 0; b < 3; ++b)
        for (int sv : sats) EXPECT_NEAR(published(b, sv), truth(b, sv), 1e-12) << b << "/" << sv;
    for (int b = 1; b < 3; ++b)
        for (int sv : {6, 9, 36}) {
            const int ref = sv < 32 ? 2 : 35;
            const double dd = (truth(b, sv) - truth(b, ref)) - (truth(0, sv) - truth(0, ref));
            const double ddPublished = (state->filterBlocks[b].ambiguities.ambL1[sv] - state->filterBlocks[b].ambiguities.ambL1[ref]) -
                                       (state->filterBlocks[0].ambiguities.ambL1[sv] - state->filterBlocks[0].ambiguities.ambL1[ref]);
            EXPECT_NEAR(ddPublished, dd, 1e-12);
        }
    EXPECT_EQ(state->satTermSetL1, VrsSats({2, 6, 9, 35, 36}));
    EXPECT_FALSE(state->satTermSetL1.Contains(4));
    EXPECT_EQ(state->satTermL1[4], 0.0);
}

// A satellite whose satellite-level ambiguity comes and goes in every report
// counts each report; the counter wraps from 255 to 0.
TEST_F(VrsFiltTest, SnapshotEventCountersWrapAfter256Reports)
{
    VrsStateSpace& s = S();
    auto state = std::make_unique<VrsState>();
    VrsSatSet none[16];
    VrsSatSet fixed[16];
    fixed[0] = fixed[1] = VrsSats({4, 7});
    int zero[64] = {}, two[64] = {};
    two[4] = two[7] = 2;
    VrsDatumRefs refs;
    refs.l1Gps = 0;
    refs.l2Gps = 0;
    auto p = std::make_unique<VrsStateCovariance>(6);
    auto x = std::make_unique<VrsStateVector>(6);
    for (unsigned i = 0; i < 6; ++i) (*p)(i, i) = 1.0;
    auto empty = std::make_unique<VrsStateCovariance>(0);
    auto nothing = std::make_unique<VrsStateVector>(0);
    for (int report = 1; report <= 256; ++report) {
        if (report % 2) s.SetAmbiguityStructure(none, none, fixed, fixed, two, two, refs, 0, *p, *x);
        else s.SetAmbiguityStructure(none, none, none, none, zero, zero, VrsDatumRefs(), 0, *empty, *nothing);
        f_->FillVrsState(*state);
        ASSERT_EQ(state->satEventCountL1[4], report % 256) << report;
        ASSERT_EQ(state->filterBlocks[1].baseEventCountL2[7], report % 256) << report;
        ASSERT_TRUE(state->ambChangedL1.Contains(7));
    }
    EXPECT_EQ(state->satEventCountL1[5], 0);
    f_->FillVrsState(*state);
    EXPECT_TRUE(state->ambChangedL1.Empty());
    EXPECT_EQ(state->satEventCountL1[4], 0);
}

}  // namespace

}  // namespace vrs_vrs_filt_tests
