/*
 * Checks the RTK filter's prediction side against references worked out independently here, in
 * long double or as dense matrices, and then its bookkeeping: ageing of states, options, resets,
 * model tables and log files. A test sets the filter's model fields or calls Build to lay out
 * states, then runs Noise or TimeUpdate and compares matrices, state values and the trace text.
 * The fixture's workspace holds the model tables, active satellites, ratio smoothers and trace
 * sink, so editing a table row there changes what the filter predicts. Layout changes must come
 * before matrices are sized, since the number of states follows from the chosen models. The
 * closing test drops the fixture and gives each of two threads its own workspace.
 */
#include "rtk/rtk_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter_fixture.h"
#include "models/engine_options.h"
#include "support/test_support.h"

namespace rtk_rtk_filter_tests {

namespace {

// States are held in L1 cycles while the model tables are in metres, so expected values divide by
// this before squaring: 0.1 m is about 0.5255 cycles, a variance of about 0.276. TimeUpdate
// multiplies by it again when it hands back position and clock.
constexpr double kLambda = 299792458.0 / 1575.42e6; // L1 wavelength, m
// The references use this copy so that, where long double is wider than double, their own rounding
// stays well below the tolerances of 1e-12 and tighter.
constexpr long double kLambdaL = 299792458.0L / 1575.42e6L;

// Filter vectors and sets are indexed by 16-bit unsigned values. A negative argument would wrap,
// -1 becoming 65535, so callers must pass real indices.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Slots are zero-based here, while the filter's trace prints slot plus one, so slot 6 shows up as
// 7 in the expected texts below.
SvSet Set(std::initializer_list<int> slots)
{
    SvSet s{};
    for (int v : slots) s.Set(U(v));
    return s;
}

// Stands for "no satellite concerned" in the four set arguments of the noise and time update
// calls; it is also the default for those arguments in Noise.
const SvSet kNone{};

struct Rotation {
    // The row is the Earth-fixed axis and the column the local axis, so a local vector is turned
    // into Earth-fixed axes by R times the vector. The filter takes the bare array, hence the R.r
    // in the calls.
    double r[3][3];
};

// Columns east, north, up at a latitude and longitude (degrees).
Rotation LocalToEcef(double latDeg, double lonDeg)
{
    // At latitude 0 and longitude 0 the columns come out as east (0, 1, 0), north (0, 0, 1) and up
    // (1, 0, 0), a quick check of signs and column order.
    const double f = latDeg * 3.141592653589793 / 180.0, l = lonDeg * 3.141592653589793 / 180.0;
    const double e[3] = {-std::sin(l), std::cos(l), 0.0};
    const double n[3] = {-std::sin(f) * std::cos(l), -std::sin(f) * std::sin(l), std::cos(f)};
    const double u[3] = {std::cos(f) * std::cos(l), std::cos(f) * std::sin(l), std::sin(f)};
    Rotation R{};
    for (int i = 0; i < 3; ++i) {
        R.r[i][0] = e[i];
        R.r[i][1] = n[i];
        R.r[i][2] = u[i];
    }
    return R;
}

// With the identity, axes 0 and 1 are horizontal and axis 2 is vertical, so entries of Q can be
// read directly as per-axis variances. The Tokyo rotation mixes the axes and makes the
// off-diagonal entries matter.
const Rotation kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const Rotation kTokyo = LocalToEcef(35.7, 139.7);

// R·diag(h, h, v)·Rᵀ entry (i, j), long double.
long double Rotated(const Rotation& R, long double h, long double v, int i, int j)
{
    // The arguments h and v are variances, so callers holding standard deviations square them
    // first. Equal h and v give h times the identity whatever the rotation, which is why the tests
    // need different horizontal and vertical figures to notice a wrong rotation.
    const long double d[3] = {h, h, v};
    long double s = 0;
    for (int k = 0; k < 3; ++k) s += static_cast<long double>(R.r[i][k]) * d[k] * R.r[j][k];
    return s;
}

// Composite Simpson rule in long double.
long double Simpson(const std::function<long double(long double)>& g, long double a, long double b, int n)
{
    // The number of intervals n must be even for the 4, 2, 4 weights to fit. Polynomials up to the
    // third degree come out exact apart from rounding: s² over 0 to 1 with n = 2 gives (0 + 1 + 4
    // · 0.25) · 0.5 / 3 = 1/3.
    const long double h = (b - a) / n;
    long double s = g(a) + g(b);
    for (int k = 1; k < n; ++k) s += (k % 2 ? 4 : 2) * g(a + k * h);
    return s * h / 3;
}

// Cholesky of the test's own: true when every pivot is positive.
bool PositiveDefinite(Dense a)
{
    // Works on its own copy and reads just the lower triangle. The negated comparison rejects NaN
    // pivots as well as zero ones: for rows (4, 2) and (2, 1) the second pivot is 1 − 1 = 0, so a
    // merely semidefinite matrix fails.
    for (int j = 0; j < a.rows; ++j) {
        long double d = a(j, j);
        for (int k = 0; k < j; ++k) d -= a(j, k) * a(j, k);
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        a(j, j) = d;
        for (int i = j + 1; i < a.rows; ++i) {
            long double s = a(i, j);
            for (int k = 0; k < j; ++k) s -= a(i, k) * a(j, k);
            a(i, j) = s / d;
        }
    }
    return true;
}

// Common ground for the tests: it collects the filter's trace text in a string and offers Noise,
// which assembles the process noise for whatever states the filter currently has.
class RtkFilterTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // The sink is a lambda without captures, so it can serve as a plain function pointer. The
        // string to append to therefore travels through the separate context pointer.
        Workspace().traceSink = [](void* context, const char* text) {
            static_cast<std::string*>(context)->append(text);
        };
        Workspace().traceContext = &trace;
    }

    // Q of one prediction over dt for the filter's current layout.
    Dense Noise(RtkFilter& f, const Rotation& R, double dt, StateTransition* F = nullptr,
                const SvSet& q1 = kNone, const SvSet& q2 = kNone, const SvSet& w1 = kNone, const SvSet& w2 = kNone)
    {
        // The model states must be settled first, because this call may add or remove velocity and
        // clock drift states and Q is sized from P.n right after it. The transition is cleared so
        // that a caller's F holds nothing from an earlier prediction. Both builders then add to
        // the same F and Q, and the result is returned as a dense copy.
        f.UpdateModelStates(R.r);
        StateTransition local{};
        if (!F) F = &local;
        F->Clear();
        ArenaSymMatrix Q(kMaxFilterStates, f.kalman.P.n);
        f.BuildStateNoise(dt, *F, Q, q1, q2, w1, w2);
        f.BuildDynamicNoise(R.r, *F, Q, dt);
        return Load(Q);
    }

    // Text piles up here over a whole test, so a test that checks messages clears it just before
    // the step it is interested in.
    std::string trace;
};

// ---------------------------------------------------------------- dynamic noise

TEST_F(RtkFilterTest, StaticAndQuasiStaticRowsGrowThePositionByVelocityTimesInterval)
{
    struct Case {
        int row;
        double dt;
        const Rotation* R;
    };
    const Case cases[] = {{0, 1.0, &kIdentity}, {0, 30.0, &kTokyo}, {1, 1.0, &kIdentity},
                          {1, 1.0, &kTokyo},    {1, 3.0, &kTokyo}};
    // Figures in m/s for kinematic rows 0 and 1, horizontal and vertical. They are repeated here
    // instead of being read from the model table, so an altered table entry makes the test fail.
    const long double hv[2] = {0.0L, 0.1L}, vv[2] = {0.0L, 0.02L};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " dt " << c.dt);
        RtkFilter f;
        f.kinematicModel = c.row;
        // Clock row 3 has no drift state and kinematic rows 0 and 1 have no velocity states, which
        // leaves three position states and the clock at index 3.
        f.clockModel = 3;
        const Dense Q = Noise(f, *c.R, c.dt);
        ASSERT_EQ(Q.rows, 4) << "no velocity or drift states";
        const long double h = hv[c.row] / kLambdaL, v = vv[c.row] / kLambdaL;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(static_cast<double>(Q(i, j)),
                            static_cast<double>(c.dt * c.dt * Rotated(*c.R, h * h, v * v, i, j)), 1e-12);
        // The growth is quadratic in the interval: a 30 s step adds 900 times the variance of a 1
        // s step, since the figure is treated as a velocity acting over the whole interval and not
        // as a random walk.
        EXPECT_DOUBLE_EQ(static_cast<double>(Q(3, 3)), c.dt * c.dt * (100.0 / kLambda) * (100.0 / kLambda));
    }
    // The figures per axis before rotation, written out.
    RtkFilter f;
    // The clock row keeps its default here, which does no harm because only position entries are
    // read. Expected values are about 0.276 cycles² horizontally and 0.0110 cycles² vertically.
    f.kinematicModel = 1;
    const Dense Q = Noise(f, kIdentity, 1.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(Q(0, 0)), (0.1 / 0.1902936727983649) * (0.1 / 0.1902936727983649));
    EXPECT_DOUBLE_EQ(static_cast<double>(Q(2, 2)), (0.02 / 0.1902936727983649) * (0.02 / 0.1902936727983649));
}

// The density itself contains dt, so the position, cross and velocity terms come to a²·dt⁴/3,
// a²·dt³/2 and a²·dt². For dt = 7 the position term is 2401/3, about 800.3 times a².
TEST_F(RtkFilterTest, WhiteAccelerationEqualsTheContinuousModel)
{
    // Φ(s) = [[I, sI], [0, I]], G = [0; I], density a²·dt: Q = ∫₀^dt Φ G q Gᵀ Φᵀ ds.
    for (int row = 2; row <= 7; ++row)
        for (double dt : {0.5, 1.0, 7.0}) {
            SCOPED_TRACE(testing::Message() << "row " << row << " dt " << dt);
            RtkFilter f;
            f.kinematicModel = row;
            f.clockModel = 1;
            StateTransition F{};
            const Dense Q = Noise(f, kTokyo, dt, &F);
            // Position takes indices 0 to 2, the clock 3 and velocity 4 to 6. Clock row 1 adds no
            // drift, so velocity component i sits at 4 + i, the offset used in the checks below.
            ASSERT_EQ(Q.rows, 7);
            const KinModel& k = Workspace().modelTables.kin[U(row)];
            const long double ah = k.maxHorAcc / kLambdaL, av = k.maxVerAcc / kLambdaL;
            // Eight intervals are enough here because the integrands are s², s and 1, for which
            // Simpson's rule has no truncation error.
            const long double pp = Simpson([](long double s) { return s * s; }, 0, dt, 8);
            const long double pv = Simpson([](long double s) { return s; }, 0, dt, 8);
            const long double vvv = Simpson([](long double) { return 1.0L; }, 0, dt, 8);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(F.dense[i][4 + i], dt);
                for (int j = 0; j < 3; ++j) {
                    const long double q = Rotated(kTokyo, ah * ah, av * av, i, j) * dt;
                    // The position term grows with dt⁴, so the tolerance follows it: the factor is
                    // 2401 at dt = 7 and is held at 1 for intervals of a second or less.
                    const double tol = 1e-12 * static_cast<double>(ah * ah + av * av) * std::max(1.0, std::pow(dt, 4));
                    EXPECT_NEAR(static_cast<double>(Q(i, j)), static_cast<double>(pp * q), tol);
                    EXPECT_NEAR(static_cast<double>(Q(4 + i, j)), static_cast<double>(pv * q), tol);
                    EXPECT_NEAR(static_cast<double>(Q(4 + i, 4 + j)), static_cast<double>(vvv * q), tol);
                }
            }
        }
}

TEST_F(RtkFilterTest, GaussMarkovRowMatchesIntegratedNoiseFromTinyToLargeBetaDt)
{
    // Φ(s) = [[1, (1 − e^{−βs})/β], [0, e^{−βs}]] per axis, G = [0, 1]ᵀ,
    // q = 2βσ²; the row's velocity variance is σ².
    const double hv = 4.0, vv = 1.5, dt = 2.0;
    // For small beta·dt the closed forms subtract nearly equal numbers; 1 − e^(−x) at x = 1e-8
    // computed directly in double keeps only about half its digits. The three values around 0.1
    // would show a jump between neighbouring results, and the upper end reaches velocities that
    // have almost forgotten their start.
    for (double x : {1e-8, 1e-6, 1e-5, 1e-3, 0.05, 0.0999, 0.1, 0.1001, 0.5, 1.0, 3.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << "beta*dt " << x);
        const long double beta = static_cast<long double>(x) / dt;
        KinModel& row = Workspace().modelTables.kin[9];
        // The acceleration figure is chosen so that half of it over the velocity variance gives
        // back beta: beta·dt = 1 with dt = 2 means beta = 0.5, a figure of 2 · 0.5 · 4 = 4, and
        // 0.5 · 4 / 4 = 0.5 again. For an order 2 row the velocity fields hold variances, not
        // speeds.
        row = KinModel{"gm", 2, hv, vv, static_cast<double>(2 * beta * hv), 0.3, {}};
        RtkFilter f;
        f.kinematicModel = 9;
        f.clockModel = 3;
        StateTransition F{};
        const Dense Q = Noise(f, kIdentity, dt, &F);
        ASSERT_EQ(Q.rows, 7);
        // Beta is derived again from the stored doubles, so the reference uses the rounded figure
        // the filter reads. The same beta serves the vertical axis; there, only the velocity
        // variance differs.
        const long double b = 0.5L * row.maxHorAcc / row.maxHorVel;
        // Using expm1 keeps the digits of 1 − e^(−bs) for tiny arguments, without which the
        // reference itself would be too coarse for a relative check of 1e-9.
        auto p12 = [b](long double s) { return -std::expm1(-b * s) / b; };
        auto p22 = [b](long double s) { return std::exp(-b * s); };
        const int n = 4000;
        // The factor 2b is the density for a unit velocity variance, so the three integrals are
        // scaled by each axis's sigma2 when compared.
        const long double ipp = Simpson([&](long double s) { return 2 * b * p12(s) * p12(s); }, 0, dt, n);
        const long double ipv = Simpson([&](long double s) { return 2 * b * p12(s) * p22(s); }, 0, dt, n);
        const long double ivv = Simpson([&](long double s) { return 2 * b * p22(s) * p22(s); }, 0, dt, n);
        EXPECT_NEAR(F.dense[4][4], std::exp(-0.5 * row.maxHorAcc / row.maxHorVel * dt), 1e-15);
        EXPECT_NEAR(F.dense[0][4], static_cast<double>(p12(dt)), 1e-15 * dt);
        const long double sigma2[3] = {(hv / kLambdaL) * (hv / kLambdaL), (hv / kLambdaL) * (hv / kLambdaL),
                                       (vv / kLambdaL) * (vv / kLambdaL)};
        for (int i = 0; i < 3; ++i) {
            // Ratios are compared because the values span many orders of magnitude: the unit
            // position integral is about 2.7e-8 at beta·dt = 1e-8 and about 0.68 at beta·dt = 10.
            // An absolute tolerance would say nothing at the small end.
            EXPECT_NEAR(static_cast<double>(Q(i, i) / (ipp * sigma2[i])), 1.0, 1e-9);
            EXPECT_NEAR(static_cast<double>(Q(4 + i, i) / (ipv * sigma2[i])), 1.0, 1e-9);
            EXPECT_NEAR(static_cast<double>(Q(4 + i, 4 + i) / (ivv * sigma2[i])), 1.0, 1e-9);
            // The 2 by 2 position and velocity block of an axis must stay positive definite. In
            // the limit of small beta·dt its determinant is (2b)²·dt⁴/12, so errors in the three
            // terms could turn it negative although each looks plausible alone.
            EXPECT_GT(Q(i, i) * Q(4 + i, 4 + i) - Q(4 + i, i) * Q(4 + i, i), 0.0L);
        }
        EXPECT_TRUE(PositiveDefinite(Q));
    }
}

TEST_F(RtkFilterTest, ClockRowsWithDriftAndWithSteering)
{
    struct Case {
        int row;
        bool steering;
        double dt;
    };
    const Case cases[] = {{0, false, 1.0}, {0, false, 5.0}, {2, true, 2.0}, {3, false, 3.0},
                          {4, true, 0.5},  {4, true, 1.0},  {4, true, 30.0}, {4, false, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clock row " << c.row << " dt " << c.dt);
        RtkFilter f;
        f.kinematicModel = 0;
        f.clockModel = c.row;
        f.clockSteering = c.steering;
        StateTransition F{};
        const Dense Q = Noise(f, kIdentity, c.dt, &F);
        const ClockModel& m = Workspace().modelTables.clock[U(c.row)];
        const double cv = m.maxClockVel / kLambda, ca = m.maxClockAcc / kLambda;
        // A row with nonzero order brings a drift state behind the clock, making five states.
        // Steering does not enter the expected values of this branch, whatever the case sets.
        if (m.order != 0) {
            ASSERT_EQ(Q.rows, 5);
            EXPECT_DOUBLE_EQ(static_cast<double>(Q(3, 3)), std::pow(c.dt, 4) / 3 * ca * ca);
            EXPECT_DOUBLE_EQ(static_cast<double>(Q(4, 3)), std::pow(c.dt, 3) / 2 * ca * ca);
            EXPECT_DOUBLE_EQ(static_cast<double>(Q(4, 4)), c.dt * c.dt * ca * ca);
            EXPECT_EQ(F.dense[3][4], c.dt);
            // A drift state that has just been added starts at zero.
            EXPECT_EQ(f.kalman.x[U(4)], 0.0);
        } else {
            ASSERT_EQ(Q.rows, 4);
            // With steering the clock variance no longer depends on the interval. Row 4 at 30 s is
            // expected to give cv² with steering and 900 · cv² without it.
            const double want = c.steering ? cv * cv : c.dt * c.dt * cv * cv;
            EXPECT_DOUBLE_EQ(static_cast<double>(Q(3, 3)), want);
        }
    }
    RtkFilter f;
    f.kinematicModel = 0;
    f.clockModel = 4;
    f.clockSteering = 1;
    // An interval of 17 s gives the same bare square, confirming that steering removes the
    // interval from the result.
    EXPECT_DOUBLE_EQ(static_cast<double>(Noise(f, kIdentity, 17.0)(3, 3)),
                     (300 / 0.1902936727983649) * (300 / 0.1902936727983649));
}

// ---------------------------------------------------------------- state layout

struct Layout {
    // Satellite slots for the N1, N2 and ionosphere states; a slot may appear in several lists.
    // The defaults describe the smallest filter, three position states and a clock.
    std::vector<int> n1, n2, iono;
    bool drift = false, pco = false, tropo = false;
    int kin = 0;
    int clock = 3;
};

// Builds the layout's states through the filter's own block operations.
void Build(RtkFilter& f, FilterWorkspace& w, const Layout& L, const Rotation& R)
{
    // Expects a freshly constructed filter, whose four Pos/Clock states are already there and get
    // pushed back by what is inserted. The resulting order is N1, N2, ionosphere, code drift,
    // phase centre offset, troposphere, Pos/Clock, then velocity and clock drift if the models
    // have them.
    KalmanFilter& k = f.kalman;
    for (int s : L.n1) w.activeSats.Insert(s);
    for (int s : L.n2) w.activeSats.Insert(s);
    for (int s : L.iono) w.activeSats.Insert(s);
    SvSet m1{}, m2{}, mi{};
    for (int s : L.n1) m1.Set(U(s));
    for (int s : L.n2) m2.Set(U(s));
    for (int s : L.iono) mi.Set(U(s));
    const SvSet none{};
    k.AddAmbiguityStates(&m1, nullptr, &none, &k.n1Set, 0, 100.0, kAmbiguityN1);
    k.AddAmbiguityStates(&m2, nullptr, &none, &k.n2Set, k.n1Set.Count(), 100.0, kAmbiguityN2);
    // AddIonoStates is given no list of satellites; those that are to get a state are named
    // through the L1 block beforehand.
    k.l1Block.sats = mi;
    k.AddIonoStates(1.5, false);
    // From here i is the index at which the next optional state goes. With four N1, two N2 and two
    // ionosphere states it starts at 8, giving drift 8, offset 9, troposphere 10 and Pos/Clock
    // from 11.
    int i = k.n1Set.Count() + k.n2Set.Count() + k.ionoSet.Count();
    if (L.drift) k.AddCodeDrift(i++, 1.0);
    if (L.pco) {
        k.InsertState(i++, 1.0, 0.0, 1.0);
        // The accumulated corrections run parallel to the states, so a state inserted by hand
        // needs its entry at the same index. It is i − 1 because i has already moved on.
        k.accumCorrection.Insert(U(i - 1), 0.0);
        k.pcoOn = 1;
    }
    if (L.tropo) {
        k.InsertState(i++, 1.0, 0.0, 1.0);
        k.accumCorrection.Insert(U(i - 1), 0.0);
        k.tropoOn = 1;
    }
    f.kinematicModel = L.kin;
    f.clockModel = L.clock;
    // Applied last, so that the velocity and clock drift states are settled behind the finished
    // front part of the layout.
    f.UpdateModelStates(R.r);
}

TEST_F(RtkFilterTest, StateNoiseLayout)
{
    struct Case {
        int ppmByElevation;
        double dt;
    };
    for (const Case c : {Case{1, 1.0}, Case{0, 1.0}, Case{1, 5.0}}) {
        SCOPED_TRACE(testing::Message() << "ppm by elevation " << c.ppmByElevation << " dt " << c.dt);
        RtkFilter f;
        Layout L;
        L.n1 = {3, 7, 66, 70};
        L.n2 = {3, 66};
        L.iono = {3, 66};
        L.drift = L.pco = L.tropo = true;
        Build(f, Workspace(), L, kIdentity);
        KalmanFilter& k = f.kalman;
        ASSERT_EQ(k.P.n, 4 + 2 + 2 + 3 + 4);
        f.ppmByElevation = c.ppmByElevation;
        f.estimateTropo = 1;
        // The sines are indexed by satellite slot, while the entries of Q checked below are
        // indexed by state.
        k.sinElev[3] = 0.25;
        k.sinElev[66] = 0.64;
        k.epochDistance = 1000.0;
        const int pc = f.PosClockIndex();
        k.x[U(pc)] = 3000.0;
        k.x[U(pc + 1)] = -4000.0;
        k.x[U(pc + 2)] = 12000.0;
        // The first and third sets concern N1, the second and fourth N2. Slot 7 is in both N1 sets
        // and gets 4·dt alone, not the sum; slot 66 is just in the first and gets a fixed 0.25. At
        // dt = 5 these are 20 and 0.25. The fourth set gives the N2 state of slot 66 its 4·dt.
        const Dense Q = Noise(f, kIdentity, c.dt, nullptr, Set({7, 66}), Set({}), Set({7}), Set({66}));
        const double dt = c.dt;
        // Three drifts make up the ambiguity noise: qi is private to a state, qc is shared by
        // states of the same frequency, and qg is shared by GLONASS states on top. Hence entry (1,
        // 0) is qc, entry (3, 2) is qc + qg, and N1 and N2 are not correlated with each other.
        const double qi = std::pow(dt * 1e-5, 2), qc = std::pow(dt * 1e-3, 2), qg = std::pow(dt * 1e-5, 2);
        // N1 states 0..3 = slots 3, 7 (GPS), 66, 70 (GLONASS); N2 4, 5 = slots 3, 66.
        const double want[6][6] = {
            {qi + qc, 0, 0, 0, 0, 0},
            {qc, qi + qc + 4 * dt, 0, 0, 0, 0},
            {qc, qc, qi + qc + qg + 0.25, 0, 0, 0},
            {qc, qc, qc + qg, qi + qc + qg, 0, 0},
            {0, 0, 0, 0, qi + qc, 0},
            {0, 0, 0, 0, qc, qi + qc + qg + 4 * dt},
        };
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j <= i; ++j) EXPECT_DOUBLE_EQ(static_cast<double>(Q(i, j)), want[i][j]) << i << "," << j;
        // The squared distance in cycles, with epochDistance joining the three position
        // components: 170e6, a length of about 13038 cycles. The ionosphere and troposphere noise
        // both scale with it, so the position states must be set before Noise runs.
        const double b2 = 3000.0 * 3000.0 + 4000.0 * 4000.0 + 12000.0 * 12000.0 + 1000.0 * 1000.0;
        const double e = std::exp(-dt / 200.0);
        // With the elevation option on, the ionosphere variance is divided by the sine, four times
        // larger at 0.25. With it off the divisor is 1 and both satellites get the same noise.
        const double sin3 = c.ppmByElevation ? 0.25 : 1.0, sin66 = c.ppmByElevation ? 0.64 : 1.0;
        // The factor 1 − e² tops up a decaying state to a constant variance: with a correlation
        // time of 200 s and dt = 1 it is about 0.00995, and for long intervals it approaches 1.
        EXPECT_NEAR(static_cast<double>(Q(6, 6)) / ((1 - e * e) * 1.5 * 1.5 / sin3 * b2 * 1e-12), 1.0, 1e-12);
        EXPECT_NEAR(static_cast<double>(Q(7, 7)) / ((1 - e * e) * 1.5 * 1.5 / sin66 * b2 * 1e-12), 1.0, 1e-12);
        EXPECT_EQ(Q(7, 6), 0.0L);
        EXPECT_DOUBLE_EQ(static_cast<double>(Q(8, 8)), std::pow(dt * 0.001 / kLambda, 2));
        EXPECT_DOUBLE_EQ(static_cast<double>(Q(9, 9)), std::pow(dt * 1e-5 / kLambda, 2));
        const double et = std::exp(-dt / 600.0);
        const double t = std::sqrt(b2) * kLambda * 1e-5 * 1.0 * 0.2;
        // The troposphere follows the same decaying pattern with 600 s. Its row must hold nothing
        // towards the states in front of it.
        EXPECT_NEAR(static_cast<double>(Q(10, 10)) / (t * t * (1 - et * et)), 1.0, 1e-12);
        for (int j = 0; j < 10; ++j) EXPECT_EQ(Q(10, j), 0.0L);
    }
}

// ---------------------------------------------------------------- prediction

class RtkPredictionTest : public RtkFilterTest {
protected:
    // Runs one prediction on random contents and compares state, covariance and returned position
    // with dense algebra. It overwrites x and P, so it can be called again on the same filter
    // after a model change.
    void ExpectPrediction(RtkFilter& f, const Rotation& R, std::mt19937& rng, double dt);
};

// x⁺ = F·x, P⁺ = F·P·Fᵀ + Q with F written from the models, densely.
void RtkPredictionTest::ExpectPrediction(RtkFilter& f, const Rotation& R, std::mt19937& rng, double dt)
{
    KalmanFilter& k = f.kalman;
    const int n = k.P.n;
    // A full random covariance makes cross terms between the blocks nonzero, so a block that the
    // sparse prediction skipped would show.
    Store(RandomSpd(n, rng), k.P);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int i = 0; i < n; ++i) k.x[U(i)] = u(rng);
    const Dense P0 = Load(k.P);
    Dense x0(n, 1);
    for (int i = 0; i < n; ++i) x0(i, 0) = k.x[U(i)];
    // Taken after x is filled and before TimeUpdate changes it, because the ionosphere and
    // troposphere noise depend on the baseline held in x. The layout must already be settled,
    // since n was read earlier and Q is added to an n by n matrix.
    const Dense Q = Noise(f, R, dt);

    Dense F(n, n);
    for (int i = 0; i < n; ++i) F(i, i) = 1;
    const int a = k.n1Set.Count() + k.n2Set.Count(), m = k.ionoSet.Count();
    // Ambiguities, code drift and phase centre offset keep the factor 1 set above; the ionosphere
    // states and the troposphere decay towards zero.
    for (int i = a; i < a + m; ++i) F(i, i) = std::exp(-dt / f.ionoCorrTime);
    if (k.tropoOn) F(a + m + k.codeDriftOn + k.pcoOn, a + m + k.codeDriftOn + k.pcoOn) = std::exp(-dt / f.tropoCorrTime);
    // Start of the Pos/Clock block, counted from the end. For the white acceleration case n is 19:
    // eleven states in front, four for position and clock, three velocities and one drift, so p =
    // 19 − 4 − 3 − 1 = 11.
    const int p = n - 4 - 3 * k.posVelOn - k.clkVelOn;
    const KinModel& kin = k.Workspace().modelTables.kin[U(f.kinematicModel)];
    if (k.posVelOn) {
        for (int i = 0; i < 3; ++i) {
            if (kin.order >= 2) {
                const long double b = 0.5L * kin.maxHorAcc / kin.maxHorVel;
                F(p + i, p + 4 + i) = (1 - std::exp(-b * dt)) / b;
                F(p + 4 + i, p + 4 + i) = std::exp(-b * dt);
            } else {
                F(p + i, p + 4 + i) = dt;
            }
        }
    }
    // The clock drift is the last state whether or not velocity states precede it, so n − 1 finds
    // it in both layouts.
    if (k.clkVelOn) F(p + 3, n - 1) = dt;

    const int lastMs = 200000;
    // A stored time is needed for a prediction to happen, as -1 marks a filter without an earlier
    // update. From 200000 ms the 2.5 s step leads to 202500 ms.
    f.lastUpdateMs = lastMs;
    double posClock[4] = {};
    // A failed ASSERT in this helper leaves just the helper; the calling test goes on with its
    // next step.
    ASSERT_EQ(f.TimeUpdate(R.r, static_cast<std::uint32_t>(lastMs + dt * 1000), posClock, kNone, kNone, kNone, kNone),
              1);
    ASSERT_EQ(k.P.n, n);
    const Dense xRef = Multiply(F, x0);
    Dense pRef = Multiply(Multiply(F, P0), Transpose(F));
    for (std::size_t e = 0; e < pRef.v.size(); ++e) pRef.v[e] += Q.v[e];
    Dense x1(n, 1);
    for (int i = 0; i < n; ++i) x1(i, 0) = k.x[U(i)];
    EXPECT_TRUE(NearNormwise(x1, xRef, xRef, 1e-13));
    EXPECT_TRUE(NearNormwise(Load(k.P), pRef, pRef, 1e-13));
    // The filter returns position and clock in metres although the states are in cycles.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(posClock[i], static_cast<double>(xRef(p + i, 0) * kLambdaL), 1e-9);
    EXPECT_EQ(f.lastUpdateMs, static_cast<std::int32_t>(lastMs + dt * 1000));
}

TEST_F(RtkPredictionTest, PredictionMatchesDenseReferenceAndFollowsModelChanges)
{
    KinModel& gm = Workspace().modelTables.kin[10];
    // Row 10 becomes an order 2 row for this test. One case starts from it and another switches to
    // it, so the decaying velocity is covered both from the start and after a change.
    gm = KinModel{"gm", 2, 3.0, 1.0, 0.4, 0.1, {}};
    struct Case {
        const char* what;
        Layout layout;
        int nextKin;
        int nextClock;
    };
    std::vector<Case> cases(5);
    cases[0] = {"position and clock only", {}, 3, 0};
    cases[0].layout.kin = 0;
    cases[1] = {"everything, white acceleration", {}, 0, 3};
    cases[1].layout = Layout{{3, 7, 66}, {3, 66}, {3, 7, 66}, true, true, true, 3, 0};
    cases[2] = {"everything, Gauss-Markov", {}, 1, 2};
    cases[2].layout = Layout{{2, 9, 40, 70}, {9, 70}, {2, 9}, true, true, true, 10, 2};
    cases[3] = {"ambiguities and iono, quasi-static, steering", {}, 4, 4};
    cases[3].layout = Layout{{1, 2, 3}, {}, {1, 3}, false, false, false, 1, 4};
    cases[4] = {"troposphere and drift only", {}, 10, 3};
    cases[4].layout = Layout{{}, {}, {}, true, false, true, 4, 0};
    std::mt19937 rng(42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtkFilter f;
        f.clockSteering = c.layout.clock == 4;
        Build(f, Workspace(), c.layout, kTokyo);
        const double dt = 2.5;
        {
            SCOPED_TRACE("first prediction");
            ExpectPrediction(f, kTokyo, rng, dt);
        }
        // The flags and the state count are recorded before the switch, since the checks below are
        // about the difference.
        const int velBefore = f.kalman.posVelOn, driftBefore = f.kalman.clkVelOn;
        const int nBefore = f.kalman.P.n;
        f.kinematicModel = c.nextKin;
        f.clockModel = c.nextClock;
        trace.clear();
        f.UpdateModelStates(kTokyo.r);
        const int velAfter = Workspace().modelTables.kin[U(c.nextKin)].order != 0;
        const int driftAfter = Workspace().modelTables.clock[U(c.nextClock)].order != 0;
        EXPECT_EQ(f.kalman.posVelOn, velAfter);
        EXPECT_EQ(f.kalman.clkVelOn, driftAfter);
        // Velocity counts three states and clock drift one. In the case going from kinematic row 3
        // and clock row 0 to rows 0 and 3, 19 states shrink to 19 − 3 − 1 = 15.
        EXPECT_EQ(f.kalman.P.n, nBefore + 3 * (velAfter - velBefore) + (driftAfter - driftBefore));
        if (velAfter != velBefore) {
            EXPECT_NE(trace.find(velAfter ? "[+Pos velocity]" : "[-Pos velocity]"), std::string::npos) << trace;
        }
        if (driftAfter != driftBefore) {
            EXPECT_NE(trace.find(driftAfter ? "[+Clock Velocity]" : "[-Clock Velocity]"), std::string::npos) << trace;
        }
        SCOPED_TRACE("after the model change");
        // A second prediction on the changed layout shows that indices and flags still agree after
        // states have been removed or added.
        ExpectPrediction(f, kTokyo, rng, dt);
    }
}

TEST_F(RtkFilterTest, ModelChangeTakesEffectAtTheNextTimeUpdate)
{
    RtkFilter f;
    f.kinematicModel = 0;
    f.clockModel = 3;
    f.lastUpdateMs = 1000;
    double pc[4];
    // Nothing but TimeUpdate is called here, so the changed model fields must be picked up by that
    // call itself.
    ASSERT_EQ(f.TimeUpdate(kIdentity.r, 2000, pc, kNone, kNone, kNone, kNone), 1);
    EXPECT_EQ(f.kalman.P.n, 4);
    f.kinematicModel = 4;
    f.clockModel = 0;
    ASSERT_EQ(f.TimeUpdate(kIdentity.r, 3000, pc, kNone, kNone, kNone, kNone), 1);
    // Three positions, the clock, three velocities and the drift. The clock index stays 3 because
    // the new states go behind it.
    EXPECT_EQ(f.kalman.P.n, 8);
    EXPECT_EQ(f.ClockIndex(), 3);
    f.kinematicModel = 1;
    ASSERT_EQ(f.TimeUpdate(kIdentity.r, 4000, pc, kNone, kNone, kNone, kNone), 1);
    // The velocity states leave while the clock row is still 0, so position, clock and drift
    // remain. The drift has to move up from index 7 to 4.
    EXPECT_EQ(f.kalman.P.n, 5);
}

// ---------------------------------------------------------------- time update

TEST_F(RtkFilterTest, TimeUpdateCases)
{
    struct Case {
        const char* what;
        std::function<void(RtkFilter&)> setUp;
        std::uint32_t timeMs;
        int result;
        std::function<void(RtkFilter&, const double*, const std::string&)> check;
    };
    // An improbable value placed in the output array beforehand, so that an untouched output can
    // be told from one that was written.
    const double sentinel = -777.0;
    auto withAmbiguities = [this](RtkFilter& f) {
        Layout L;
        // The resulting indices, used by the cases below: N1 0 to 2 for slots 1, 6 and 20, N2 3
        // and 4 for slots 6 and 20, ionosphere 5 to 7, drift 8, offset 9, troposphere 10,
        // Pos/Clock 11 to 14.
        L.n1 = {1, 6, 20};
        L.n2 = {6, 20};
        L.iono = {1, 6, 20};
        L.drift = L.pco = true;
        L.tropo = true;
        Build(f, Workspace(), L, kIdentity);
        for (int i = 0; i < f.kalman.P.n; ++i) f.kalman.x[U(i)] = 100.0 + i; // tells the states apart
        f.lastUpdateMs = 10000;
    };
    const std::vector<Case> cases = {
        {"first epoch after the full reset",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.Reset(ResetAll);
             f.kalman.accumCorrection.Fill(3.0);
         },
         11000, 0,
         [&](RtkFilter& f, const double* pc, const std::string&) {
             // After a full reset there is no earlier time to predict from. The call returns 0,
             // leaves the output and the epoch count alone, but still zeroes the accumulated
             // corrections.
             EXPECT_EQ(pc[0], sentinel);
             EXPECT_EQ(f.epochCount, 0);
             for (int i = 0; i < f.kalman.accumCorrection.size(); ++i) EXPECT_EQ(f.kalman.accumCorrection[U(i)], 0.0);
         }},
        {"no time passed",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.kalman.accumCorrection.Fill(3.0);
             f.epochCount = 4;
         },
         10000, 0,
         [&](RtkFilter& f, const double* pc, const std::string&) {
             // With a zero interval nothing is predicted or aged and the result is 0, yet the
             // epoch counts, the corrections are zeroed and the output is filled from the current
             // states.
             EXPECT_EQ(f.epochCount, 5);
             EXPECT_DOUBLE_EQ(pc[0], f.kalman.x[U(f.PosClockIndex())] * kLambda);
             EXPECT_DOUBLE_EQ(pc[3], f.kalman.x[U(f.ClockIndex())] * kLambda);
             EXPECT_EQ(f.kalman.accumCorrection[0], 0.0);
             EXPECT_EQ(f.kalman.ambIdleTime[0], 0.0);
         }},
        {"across the week end",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             // One second before the end of a week of 604800000 ms. The plain difference to 1000
             // is −604798000, and adding a week gives the 2000 ms that the ages must show.
             f.lastUpdateMs = 604799000;
         },
         1000, 1,
         [&](RtkFilter& f, const double*, const std::string&) {
             for (int i = 0; i < f.kalman.ambIdleTime.size(); ++i) EXPECT_EQ(f.kalman.ambIdleTime[U(i)], 2000.0);
             EXPECT_EQ(f.codeDriftAgeMs, 2000.0);
             EXPECT_EQ(f.pcoAgeMs, 2000.0);
             EXPECT_EQ(f.lastUpdateMs, 1000);
             EXPECT_EQ(f.epochCount, 1);
         }},
        {"ages exactly at their limits stay",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.codeDriftAgeMs = f.maxCodeDriftAgeMs - 1000;
             f.pcoAgeMs = f.maxPcoAgeMs - 1000;
             // After the 1000 ms step the idle times are exactly 120000, and five rejections equal
             // the default limit. Removal needs a value above the limit, so the full layout
             // survives.
             for (int i = 0; i < f.kalman.ambIdleTime.size(); ++i) f.kalman.ambIdleTime[U(i)] = 119000.0;
             for (int i = 0; i < f.kalman.ambRejectCount.size(); ++i) f.kalman.ambRejectCount[U(i)] = 5.0;
         },
         11000, 1,
         [&](RtkFilter& f, const double*, const std::string& t) {
             EXPECT_EQ(f.kalman.P.n, 3 + 2 + 3 + 3 + 4) << t;
             EXPECT_EQ(f.kalman.codeDriftOn, 1);
             EXPECT_EQ(f.kalman.pcoOn, 1);
         }},
        {"two neighbouring stale ionosphere entries",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             // Entries 5 and 6, slots 1 and 6, end at 120500 and 120001 ms, both over the limit.
             // Removing the first moves the second into its place, so a scan that stepped on after
             // a removal would miss it.
             const int first = f.kalman.n1Count + f.kalman.n2Count;
             f.kalman.ambIdleTime[U(first)] = 119500.0;
             f.kalman.ambIdleTime[U(first + 1)] = 119001.0;
         },
         11000, 1,
         [&](RtkFilter& f, const double*, const std::string& t) {
             EXPECT_EQ(f.kalman.ionoCount, 1);
             EXPECT_TRUE(f.kalman.ionoSet.Test(20));
             EXPECT_NE(t.find("[-Iono :  2]"), std::string::npos) << t;
             EXPECT_NE(t.find("[-Iono :  7]"), std::string::npos) << t;
             // The remaining iono state is slot 20's, value 100 + 7.
             EXPECT_DOUBLE_EQ(f.kalman.x[U(5)] / std::exp(-1.0 / 200.0), 107.0);
         }},
        {"old and wrong N2 of slot 6",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.kalman.ambIdleTime[U(3)] = 120000.0; // N2 of slot 6: 121 s after the update
             f.kalman.ambRejectCount[U(4)] = 6.0;   // N2 of slot 20: skipped 6 times
         },
         11000, 1,
         [&](RtkFilter& f, const double*, const std::string& t) {
             EXPECT_NE(t.find("\n[N2 is old: 7]"), std::string::npos) << t;
             EXPECT_NE(t.find("\n[N2 is wrong: 21]"), std::string::npos) << t;
             EXPECT_EQ(t.find("N1 is"), std::string::npos) << t;
             // Both N2 states go in one call for different reasons, although the first removal
             // shifts the entry of the second.
             EXPECT_EQ(f.kalman.n2Count, 0);
             EXPECT_EQ(f.kalman.n1Count, 3);
         }},
        {"old and wrong N1 at once writes both lines",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.kalman.ambIdleTime[U(1)] = 125000.0;
             f.kalman.ambRejectCount[U(1)] = 255.0 + 256.0; // low 8 bits: 255
         },
         11000, 1,
         [&](RtkFilter& f, const double*, const std::string& t) {
             EXPECT_NE(t.find("\n[N1 is old: 7]\n[N1 is wrong: 7]"), std::string::npos) << t;
             // Both reasons are reported for one removal, and the N2 state of the same satellite
             // is left in place.
             EXPECT_FALSE(f.kalman.n1Set.Test(6));
             EXPECT_TRUE(f.kalman.n2Set.Test(6));
         }},
        {"Code Drift and Phase Center Offset age out in one call",
         [&](RtkFilter& f) {
             withAmbiguities(f);
             f.codeDriftAgeMs = f.maxCodeDriftAgeMs;
             f.pcoAgeMs = f.maxPcoAgeMs;
         },
         11000, 1,
         [&](RtkFilter& f, const double*, const std::string& t) {
             EXPECT_EQ(f.kalman.codeDriftOn, 0);
             EXPECT_EQ(f.kalman.pcoOn, 0);
             EXPECT_NE(t.find("\n[-Code Drift]"), std::string::npos) << t;
             EXPECT_NE(t.find("\n[-Phase Center Offset]"), std::string::npos) << t;
             // States 8 (drift) and 9 (offset) went; the troposphere (10)
             // follows the iono states, then Pos/Clock (11).
             const int tropo = 8;
             EXPECT_DOUBLE_EQ(f.kalman.x[U(tropo)] / std::exp(-1.0 / 600.0), 110.0);
             // With two states removed in front of it, Pos/Clock moves from 11 to 9. Dividing out
             // the decay of one second shows that the troposphere kept its own value, 110.
             EXPECT_EQ(f.PosClockIndex(), 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtkFilter f;
        c.setUp(f);
        // Preparing a case may itself write trace text, so the string is emptied before the call
        // under test.
        trace.clear();
        double pc[4] = {sentinel, sentinel, sentinel, sentinel};
        EXPECT_EQ(f.TimeUpdate(kIdentity.r, c.timeMs, pc, kNone, kNone, kNone, kNone), c.result);
        c.check(f, pc, trace);
    }
}

TEST_F(RtkFilterTest, SlipsAndQuestionablePhasesCountRestarts)
{
    RtkFilter f;
    Build(f, Workspace(), Layout{{1, 6}, {6}, {}, false, false, false, 0, 3}, kIdentity);
    f.lastUpdateMs = 0;
    double pc[4];
    // Slot 1 is named in the first N1 set and slot 6 in the second N2 set; either kind counts as a
    // restart, on its own frequency only. The counters are indexed by slot, the ages by state. A
    // stored time of 0 is a valid earlier update here, unlike -1.
    ASSERT_EQ(f.TimeUpdate(kIdentity.r, 1000, pc, Set({1}), kNone, kNone, Set({6})), 1);
    EXPECT_EQ(f.kalman.n1ResetCount[1], 1);
    EXPECT_EQ(f.kalman.n1ResetCount[6], 0);
    EXPECT_EQ(f.kalman.n2ResetCount[6], 1);
    EXPECT_EQ(f.kalman.ambAge[0], 1.0);
}

// ---------------------------------------------------------------- options

TEST_F(RtkFilterTest, ConstructionTakesTheDefaults)
{
    RtkFilter f;
    EXPECT_EQ(f.maxCarrierSkip, 5);
    EXPECT_EQ(f.maxAmbAgeMs, 120000.0);
    EXPECT_EQ(f.maxIonoAgeMs, 120000.0);
    EXPECT_EQ(f.maxCodeDriftAgeMs, 1000000.0);
    EXPECT_EQ(f.kinematicModel, 3);
    EXPECT_EQ(f.clockModel, 3);
    EXPECT_EQ(f.kalman.basis.strategy, 1);
    // The value -1 stands for "not yet", which leaves 0 free as a real time of week.
    EXPECT_EQ(f.lastUpdateMs, -1);
    EXPECT_EQ(f.lastFixMs, -1);
    EXPECT_EQ(f.slipTest.useLsm, 1);
    EXPECT_EQ(f.outlierTest.useLsm, 0);
    EXPECT_EQ(f.outlierTest.maxExclusions, 3);
    EXPECT_EQ(f.slipTest.sigmaScale, 2.0);
    EXPECT_EQ(f.kalman.P.n, 4);
}

TEST_F(RtkFilterTest, ApplyOptionsAndReset)
{
    struct Case {
        const char* what;
        std::function<void(MainSettings&, SuppSettings&)> edit;
        std::function<void(const RtkFilter&, const std::string&)> check;
    };
    const std::vector<Case> cases = {
        {"kinematics model 25 and clock model 7 are ignored",
         [](MainSettings& m, SuppSettings&) {
             m.kinematicsModel = 25;
             m.clockModel = 7;
         },
         [](const RtkFilter& f, const std::string&) {
             // The filter keeps the rows it had before the call, 6 and 2, rather than falling back
             // to its construction default of 3.
             EXPECT_EQ(f.kinematicModel, 6);
             EXPECT_EQ(f.clockModel, 2);
         }},
        {"models in range are taken",
         [](MainSettings& m, SuppSettings&) {
             m.kinematicsModel = 17;
             m.clockModel = 0;
         },
         [](const RtkFilter& f, const std::string&) {
             EXPECT_EQ(f.kinematicModel, 17);
             EXPECT_EQ(f.clockModel, 0);
         }},
        {"ages in milliseconds",
         [](MainSettings&, SuppSettings& s) {
             s.maxAmbiguityAge = 90;
             s.maxIonosphereAge = 45;
             s.maxCodeBiasAge = 2000;
             s.antennaMaxAge = 600;
             s.maxCarrierSkip = 9;
         },
         [](const RtkFilter& f, const std::string&) {
             // The settings are in seconds and the filter compares milliseconds, so 90 becomes
             // 90000. The carrier skip limit is a count and is taken over unscaled.
             EXPECT_EQ(f.maxAmbAgeMs, 90000.0);
             EXPECT_EQ(f.maxIonoAgeMs, 45000.0);
             EXPECT_EQ(f.maxCodeDriftAgeMs, 2000000.0);
             EXPECT_EQ(f.maxPcoAgeMs, 600000.0);
             EXPECT_EQ(f.maxCarrierSkip, 9);
         }},
        {"carriers combination to the measurement mode",
         [](MainSettings&, SuppSettings& s) { s.carriersCombination = 3; },
         [](const RtkFilter& f, const std::string&) { EXPECT_EQ(f.kalman.measMode, 3); }},
        {"smoothing interval 10",
         [](MainSettings&, SuppSettings& s) { s.ratioSmoothingInterval = 10; },
         [this](const RtkFilter&, const std::string& t) {
             // The gain is the reciprocal of the interval, and an ordinary interval writes nothing
             // to the trace.
             EXPECT_DOUBLE_EQ(Workspace().ratioSmoother1.Gain(), 0.1);
             EXPECT_DOUBLE_EQ(Workspace().ratioSmoother2.Gain(), 0.1);
             EXPECT_EQ(t, "");
         }},
        {"smoothing interval 0 means no smoothing",
         [](MainSettings&, SuppSettings& s) { s.ratioSmoothingInterval = 0; },
         [this](const RtkFilter&, const std::string& t) {
             // Zero has no reciprocal, so it becomes gain 1, meaning a new value replaces the old
             // one, and a single line reports it. Negative intervals end at the same gain.
             EXPECT_EQ(Workspace().ratioSmoother1.Gain(), 1.0);
             EXPECT_EQ(Workspace().ratioSmoother2.Gain(), 1.0);
             EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
             EXPECT_NE(t.find("smoothing"), std::string::npos) << t;
         }},
        {"smoothing interval -3 means no smoothing",
         [](MainSettings&, SuppSettings& s) { s.ratioSmoothingInterval = -3; },
         [this](const RtkFilter&, const std::string&) { EXPECT_EQ(Workspace().ratioSmoother1.Gain(), 1.0); }},
        {"switches and noise figures",
         [](MainSettings& m, SuppSettings& s) {
             m.interBandCodeBias = 'N';
             m.troposphereEstimation = 'Y';
             m.antennaOffsetEstimation = 'Y';
             m.fixingStrategy = 2;
             s.ppmByElevation = 'N';
             s.lsmDetection = 'N';
             s.maxOutliers = 4;
             s.outlierInflation = 3.5;
             s.maxCycleSlips = 6;
             s.cycleSlipInflation = 2.5;
             s.tropoCorrelation = 900;
             s.glnGpsAmbiguityDrift = 2e-5;
             s.josephForArrow = 'N';
         },
         [](const RtkFilter& f, const std::string&) {
             EXPECT_EQ(f.estimateCodeDrift, 0);
             EXPECT_EQ(f.estimateTropo, 1);
             EXPECT_EQ(f.estimatePco, 1);
             EXPECT_EQ(f.kalman.basis.strategy, 2);
             EXPECT_EQ(f.ppmByElevation, 0);
             EXPECT_EQ(f.slipTest.useLsm, 0);
             EXPECT_EQ(f.outlierTest.maxExclusions, 4);
             EXPECT_EQ(f.outlierTest.sigmaScale, 3.5);
             EXPECT_EQ(f.slipTest.maxExclusions, 6);
             EXPECT_EQ(f.slipTest.sigmaScale, 2.5);
             EXPECT_EQ(f.tropoCorrTime, 900.0);
             EXPECT_EQ(f.maxGlnGpsAmbDrift, 2e-5);
             EXPECT_EQ(f.josephArrow, 0);
             // Switching off the Joseph form for the arrow update leaves the setting of the other
             // update as it was.
             EXPECT_EQ(f.josephUpdate, 1);
             EXPECT_EQ(f.clockSteering, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtkFilter f;
        // Set apart from the default row 3, so that a model number that is ignored can be told
        // from one that is reset.
        f.kinematicModel = 6;
        f.clockModel = 2;
        MainSettings main;
        SuppSettings supp;
        c.edit(main, supp);
        trace.clear();
        f.ApplyOptions(main, supp, true);
        c.check(f, trace);
    }
}

TEST_F(RtkFilterTest, ResetClearsTheWrapperBookkeepingByFlags)
{
    struct Case {
        // Flags may be combined. In this table the epoch count survives just the soft reset, the
        // update and fix times fall with the full reset alone, and the smoothers react to the
        // soft, full, N1 and N2 resets.
        int flags;
        bool epochCountCleared;
        bool updateCleared;
        bool agesCleared;
        bool smoothersCleared;
    };
    const Case cases[] = {
        {ResetSoft, false, false, false, true}, {ResetAll, true, true, true, true},
        {ResetDriftPco, true, false, true, false}, {ResetN1, true, false, false, true},
        {ResetN2, true, false, false, true},      {ResetPosClock | ResetIonoTropo, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        RtkFilter f;
        f.epochCount = 12;
        f.lastUpdateMs = 5000;
        f.lastFixMs = 4000;
        f.lastFixEpoch = 9;
        f.codeDriftAgeMs = 700.0;
        f.pcoAgeMs = 800.0;
        // The first smoother holds a value and the second is at zero, so a reset that reaches both
        // is expected to write one line, not two.
        Workspace().ratioSmoother1.Reset(2.5);
        Workspace().ratioSmoother2.Reset(0.0);
        trace.clear();
        f.Reset(c.flags);
        EXPECT_EQ(f.epochCount, c.epochCountCleared ? 0 : 12);
        EXPECT_EQ(f.lastUpdateMs, c.updateCleared ? -1 : 5000);
        EXPECT_EQ(f.lastFixMs, c.updateCleared ? -1 : 4000);
        // The epoch number of the last fix is left alone by all the flag sets tried here, even
        // where the time of that fix is cleared.
        EXPECT_EQ(f.lastFixEpoch, 9);
        EXPECT_EQ(f.codeDriftAgeMs, c.agesCleared ? 0.0 : 700.0);
        EXPECT_EQ(f.pcoAgeMs, c.agesCleared ? 0.0 : 800.0);
        EXPECT_EQ(Workspace().ratioSmoother1.Value(), c.smoothersCleared ? 0.0 : 2.5);
        // Only the smoother that held a value writes the line.
        std::size_t lines = 0;
        for (std::size_t at = trace.find("[Reset Contrast Ratio Filter]"); at != std::string::npos;
             at = trace.find("[Reset Contrast Ratio Filter]", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.smoothersCleared ? 1u : 0u) << trace;
    }
}

// ---------------------------------------------------------------- rotation

TEST_F(RtkFilterTest, RotateDiagCovMatchesTheProductWrittenOut)
{
    // The output starts with size 0 and room for 3; the rotation itself must set the size, which
    // is checked before the entries are read.
    ArenaSymMatrix out(3, 0);
    ArenaMatrix R(3, 3, 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R.rows[i][j] = kTokyo.r[i][j];
    const double d[3] = {4.0, 4.0, 0.25};
    RotateDiagCov(R, d, out);
    ASSERT_EQ(out.n, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(out.Get(U(i), U(j)), static_cast<double>(Rotated(kTokyo, 4.0L, 0.25L, i, j)), 1e-15);
    // The local vertical keeps its own variance.
    long double up = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) up += kTokyo.r[i][2] * out.Get(U(i), U(j)) * kTokyo.r[j][2];
    // Projecting the result back onto the up column must return the 0.25 put in. Any horizontal
    // variance leaking in would raise it, as that is 4.0.
    EXPECT_NEAR(static_cast<double>(up), 0.25, 1e-14);
}

// ---------------------------------------------------------------- tables and engines

TEST_F(RtkFilterTest, RestoredTablesAreBuiltInAgain)
{
    KinModel& row = Workspace().modelTables.kin[4];
    row.maxHorVel = 30.0; // as a dynamic estimation rewrites it
    row.reserved[0] = 10.0;
    Workspace().modelTables.clock[3].maxClockVel = 1.0;
    // Both tables are rewritten, including the reserved fields, so edits made during a run do not
    // carry over.
    Workspace().modelTables.RestoreBuiltIn();
    EXPECT_EQ(Workspace().modelTables.kin[4].maxHorVel, 50.0);
    EXPECT_EQ(Workspace().modelTables.kin[4].reserved[0], 0.0);
    EXPECT_EQ(Workspace().modelTables.clock[3].maxClockVel, 100.0);
    RtkFilter f;
    f.kinematicModel = 1;
    EXPECT_DOUBLE_EQ(static_cast<double>(Noise(f, kIdentity, 1.0)(0, 0)), (0.1 / kLambda) * (0.1 / kLambda));
}

TEST_F(RtkFilterTest, EstimateFilesOpenInTheGivenFolderOnly)
{
    testsupport::ScratchDir one, two;
    RtkFilter f;
    EXPECT_FALSE(f.OpenEstimateFiles(""));
    // An open that was refused must leave the handles null, with no file half open.
    for (std::FILE* file : f.kalman.logFiles.file) EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(f.OpenEstimateFiles(one.Path()));
    {
        // The second filter opens its files while those of the first are still open, so handles
        // shared between filters would mix up the two texts. Leaving the scope ends g, after which
        // its text must be on disk.
        RtkFilter g;
        EXPECT_TRUE(g.OpenEstimateFiles(two.Path()));
        std::fputs("g", g.kalman.logFiles.file[KfLogFiles::ClockEst]);
    }
    std::fputs("f", f.kalman.logFiles.file[KfLogFiles::ClockEst]);
    // The first filter is still alive, so its files are closed explicitly; otherwise the text
    // could still sit in the stream buffer when it is read back.
    f.kalman.logFiles.Close();
    for (const char* name : KfLogFiles::kNames) {
        EXPECT_TRUE(std::ifstream(one.File(name)).good()) << name;
        EXPECT_TRUE(std::ifstream(two.File(name)).good()) << name;
    }
    std::string a, b;
    std::ifstream(one.File("clock.est")) >> a;
    std::ifstream(two.File("clock.est")) >> b;
    EXPECT_EQ(a, "f");
    EXPECT_EQ(b, "g");
}

} // namespace

// Two engines, each with its own workspace and tables, predicting at once.
TEST(ThreadsRtkFilter, TwoFiltersWithDifferentTablesPredictIndependently)
{
    auto run = [](double horVel, double* variance, int* steps) {
        FilterWorkspace w;
        // The workspace is bound before the filter is constructed and lives in the same thread, so
        // the edited table row belongs to this filter alone.
        WorkspaceBinding bind(w);
        w.modelTables.kin[1].maxHorVel = horVel;
        RtkFilter f;
        f.kinematicModel = 1;
        f.clockModel = 3;
        f.lastUpdateMs = 0;
        double pc[4];
        for (int k = 1; k <= 200; ++k) {
            f.TimeUpdate(kIdentity.r, static_cast<std::uint32_t>(k * 1000), pc, kNone, kNone, kNone, kNone);
            ++*steps;
            // Giving up the processor after each step makes it likelier that the two loops
            // interleave, which is when shared state would disturb the results.
            std::this_thread::yield();
        }
        *variance = f.kalman.P.Get(0, 0);
    };
    double v1 = 0, v2 = 0;
    int s1 = 0, s2 = 0;
    std::thread a(run, 0.5, &v1, &s1);
    std::thread b(run, 2.0, &v2, &s2);
    a.join();
    b.join();
    // The results are read after both joins, and the checks run on the main thread. The step
    // counts confirm that both loops ran to their end.
    ASSERT_EQ(s1, 200);
    ASSERT_EQ(s2, 200);
    // 200 one-second steps of (v/λ1)² on a zero start.
    EXPECT_NEAR(v1 / (200 * (0.5 / kLambda) * (0.5 / kLambda)), 1.0, 1e-12);
    // Equal steps add up linearly: a speed of 0.5 gives about 1381 cycles² and 2.0 gives sixteen
    // times that, about 22092. A table shared between the threads would pull the two figures
    // together.
    EXPECT_NEAR(v2 / (200 * (2.0 / kLambda) * (2.0 / kLambda)), 1.0, 1e-12);
}

}  // namespace rtk_rtk_filter_tests
