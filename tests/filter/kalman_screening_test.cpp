// Block screening, gain terms, Joseph update and the baseline constraints,
// against dense references written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kalman_fixture.h"
#include "nep/obs_records.h"

namespace filter_kalman_screening_tests {

namespace {

using namespace kalmantest;
using Screening = KalmanTest;

// Metres per cycle of the 1575.42 MHz carrier, about 0.1903 m. The tests divide lengths by it
// because the filter holds its position states in cycles.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// Regularised lower incomplete gamma P(a, x) by its series.
double GammaP(double a, double x) {
    // The terms are x^n / (a(a+1)...(a+n)). They grow while x > a + n and shrink afterwards, so
    // the stop test can fire only once the peak is passed.
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 1000; ++n) {
        term *= x / (a + n);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    // The factor x^a e^-x / Gamma(a) is formed in logarithms, so neither the power nor the gamma
    // function can overflow on its own. It needs x > 0, which holds for the bisection midpoints.
    return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Inverts the chi-square distribution for k degrees of freedom by bisection, using CDF(x) = P(k/2,
// x/2). The bracket 0 to 200 must contain the answer; for k = 36 that is about 58.62. Two hundred
// halvings go well past double resolution, so no convergence test is needed.
double ChiSquareQuantile99(int k) {
    double lo = 0.0, hi = 200.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (GammaP(0.5 * k, 0.5 * mid) < 0.99 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(ScreeningTable, ChiSquareThresholds) {
    // Entry k - 1 belongs to k degrees of freedom. The tolerance is wider than half a unit of the
    // fourth decimal because the table is not rounded that strictly: for k = 2 the exact value is
    // -2 ln 0.01 = 9.21034, while the table has 9.2104.
    for (int k = 1; k <= kChiSquareEntries; ++k)
        EXPECT_NEAR(kChiSquare99[k - 1], ChiSquareQuantile99(k), 1.5e-4) << k;
    EXPECT_EQ(kChiSquare99[0], 6.6349f);
    EXPECT_EQ(kChiSquare99[1], 9.2104f);
    EXPECT_EQ(kChiSquare99[35], 58.6192f);
}

// A filter with one N1 state per satellite and a converged position: rows
// are line of sight, clock and the own ambiguity.
struct Block {
    // Zero-based satellite slots in row order: row i of the block belongs to slots[i]. The tests
    // use this to turn row numbers into satellite bits.
    std::vector<int> slots;
    FilterRowBlock rows{};
    SvSet sats{};
};

// Adds m ambiguity states to f and builds matching rows; the innovations and their variances are
// left to the caller. Slots are 1, 3, 5 and so on, so a mix-up of row number and slot shows up in
// the tests. posVar also goes to the clock state, the fourth of the position block.
Block MakeBlock(KalmanFilter& f, int m, std::mt19937& rng, double posVar = 1e-2, double ambVar = 1e-4) {
    Block b;
    for (int s = 0; s < m; ++s) b.slots.push_back(2 * s + 1);
    for (int s : b.slots) b.sats.Set(U(s)), f.Workspace().activeSats.Insert(s);
    SvSet known{};
    ArenaVector initial(kMaxDesignRows, U(m), &f.Workspace().arena);
    initial.Fill(0.0);
    f.AddAmbiguityStates(&b.sats, &initial, &known, &f.n1Set, 0, ambVar, kAmbiguityN1);
    // Read after the ambiguity states are in place: the rows address those states as 0 to m - 1,
    // and blockStart must point at the position block as it lies now. The same holds for dim
    // below.
    const int pc = f.PositionIndex();
    for (int k = 0; k < 4; ++k) *f.P.At(U(pc + k), U(pc + k)) = posVar;
    std::uniform_real_distribution<double> u(-1, 1);
    // 0xFFFF marks a state index as not used, here and in idx2 and idx3, so a row has nonzero
    // coefficients only for the position block and its own ambiguity.
    b.rows.commonIndex = b.rows.secondIndex = b.rows.thirdIndex = 0xFFFF;
    b.rows.blockStart = U(pc);
    b.rows.rowCount = U(m);
    b.rows.dim = f.P.n;
    for (int i = 0; i < m; ++i) {
        FilterRowBlock::Row& r = b.rows.row[i];
        // The third component is at least 0.3, which keeps the norm away from zero and puts all
        // satellites on the same side of the receiver.
        double los[3] = {u(rng), u(rng), 0.3 + std::fabs(u(rng))};
        const double norm = std::sqrt(los[0] * los[0] + los[1] * los[1] + los[2] * los[2]);
        for (int k = 0; k < 3; ++k) r.block[k] = los[k] / norm;
        r.block[3] = 1.0;
        r.idx1 = U(i);
        r.coef1 = 1.0;
        r.idx2 = r.idx3 = 0xFFFF;
    }
    return b;
}

// Rebuilds a removal line as the filter traces it, with the slot printed one higher. Slot 7 with
// value 700 at stage 0 gives "[carr1 cycle slip :  8 700.000  0]" after a newline. Spacing counts,
// since the trace is compared as a whole string.
std::string StageLine(const char* name, int slot, double value, int stage) {
    char line[96];
    std::snprintf(line, sizeof line, "\n[%s : %2d %.3f %2d]", name, slot + 1, value, stage);
    return line;
}

// The clustering of innovations far beyond the gross-error limit.
TEST_F(Screening, GrossErrorStage) {
    // The gross-error limit is 100 m, or 525.5 cycles, which is why values such as 700 fall to
    // this stage.
    EXPECT_NEAR(100.0 / kLambda1, 525.5035, 5e-5);
    struct Case {
        // Signal kind as passed to TestOutlier, and also the index into names: 1 is carrier, 0 and
        // 2 are code.
        int kind;
        std::vector<double> v;
        std::vector<int> removed;  // row indices
    };
    // The limit in cycles before its multipliers. They combine: code with three rows gets 10 * 100
    // = 1000 times t, so 999 t stays and 1001 t goes.
    const double t = 100.0 / kLambda1;
    // The rows kept are those of the winning cluster, not simply the small values. With two rows
    // against two, the pair 700 and 700.5 stays and 0.1 and 0.2 go; with three against three, the
    // cluster near 0.2 stays.
    const Case cases[] = {
        {1, {0.1, 0.2, 0.15, 700, 701}, {3, 4}},
        {1, {0.3, 700, 1400, 2100}, {1, 2, 3}},
        {1, {0.1, 0.2, 700, 700.5}, {0, 1}},                     // two of two: the later
        {1, {0.1, 0.2, 0.3, 700, 700.2, 700.4}, {3, 4, 5}},      // three of three: smaller |mean|
        {1, {5, 5.5, 6, 700, 700.2, 700.4, 1400}, {3, 4, 5, 6}},
        {1, {0, 0, 0, 0, t * 0.99}, {}},
        {1, {0, 0, 0, 0, t * 1.01}, {4}},
        {0, {0, 0, 0, 0, t * 9.9}, {}},                          // code: ten times
        {2, {0, 0, 0, 0, t * 10.1}, {4}},
        {1, {0, 0, t * 99}, {}},                                 // fewer than four rows: a hundred times
        {1, {0, 0, t * 101}, {2}},
        {0, {0, 0, t * 999}, {}},
        {0, {0, 0, t * 1001}, {2}},
    };
    const char* names[] = {"code1 outlier", "carr1 cycle slip", "code2  outlier"};
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case with " << c.v.size() << " rows, kind " << c.kind);
        KalmanFilter f(&Workspace());
        const int m = static_cast<int>(c.v.size());
        Block b = MakeBlock(f, m, rng);
        ArenaVector var(kMaxDesignRows, U(m), &Arena());
        ArenaVector innov(kMaxDesignRows, U(m), &Arena());
        var.Fill(1.0);
        for (int i = 0; i < m; ++i) innov[U(i)] = c.v[static_cast<std::size_t>(i)];
        // TestOutlier takes neither the rows nor the innovations as arguments. It works on those
        // given here, so PrepareGain must come first, and b.rows and innov must stay alive until
        // the checks are done.
        ASSERT_TRUE(f.PrepareGain(var, b.rows, innov));
        OutlierTestParams prm;
        // With -1 the statistical stage is skipped altogether, unlike 0, where it runs but may not
        // exclude a row.
        prm.maxExclusions = -1;
        int red = -5;
        trace.clear();
        SvSet sats = b.sats;
        // The result is 0 even in the cases that lose rows. Stage-0 removals are visible in the
        // trace, the satellite set and the reduced sizes.
        EXPECT_EQ(f.TestOutlier(var, sats, SvSet{}, prm, 0, c.kind, &red), 0);
        std::string expect;
        for (int j : c.removed) expect += StageLine(names[c.kind], b.slots[static_cast<std::size_t>(j)], c.v[static_cast<std::size_t>(j)], 0);
        EXPECT_EQ(trace, expect);
        // The satellite set, the rows, the inverse covariance and the innovations must shrink
        // together, otherwise later steps would pair a row with the wrong satellite or variance.
        EXPECT_EQ(sats.Count(), m - static_cast<int>(c.removed.size()));
        EXPECT_EQ(f.currentRows->rowCount, sats.Count());
        EXPECT_EQ(f.innovCov.n, sats.Count());
        EXPECT_EQ(innov.size(), sats.Count());
        EXPECT_EQ(red, -5);  // the statistical stage did not run
    }
}

// Dense checks of the gain terms: S⁻¹ after each removal, the redundancy
// and the Joseph update.
TEST_F(Screening, GainTermsMatchDenseAlgebra) {
    std::mt19937 rng(11);
    KalmanFilter f(&Workspace());
    const int m = 7;
    Block b = MakeBlock(f, m, rng);
    const int n = f.P.n;
    // A full random covariance replaces the diagonal one, so that errors in the cross terms
    // between states cannot hide.
    Store(RandomSpd(n, rng), f.P);
    std::uniform_real_distribution<double> u(-1, 1);
    ArenaVector var(kMaxDesignRows, U(m), &Arena());
    ArenaVector innov(kMaxDesignRows, U(m), &Arena());
    for (int i = 0; i < m; ++i) var[U(i)] = 0.5 + std::fabs(u(rng)), innov[U(i)] = u(rng);
    // Copies in the original row order, needed because TestOutlier compacts var and innov in
    // place.
    std::vector<double> variances(var.begin, var.end), v(innov.begin, innov.end);
    const Dense P0 = Load(f.P);
    Dense H(m, n);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < n; ++k) H(i, k) = b.rows.Coef(U(i), U(k));
    // Row 0 has its own ambiguity in column 0 and none of its neighbour's, which confirms the
    // state order MakeBlock relies on.
    EXPECT_EQ(b.rows.Coef(0, 0), 1.0);
    EXPECT_EQ(b.rows.Coef(0, 1), 0.0);
    ASSERT_TRUE(f.PrepareGain(var, b.rows, innov));

    // Rows kept so far, in order.
    std::vector<int> kept;
    for (int i = 0; i < m; ++i) kept.push_back(i);
    // Builds H and S = H P0 H^T + R from scratch for the rows now in kept. The capture is by
    // reference, so changing kept is enough to check the reduced system.
    auto denseS = [&] {
        const int k = static_cast<int>(kept.size());
        Dense Hk(k, n);
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < n; ++c) Hk(r, c) = H(kept[static_cast<std::size_t>(r)], c);
        Dense S = Multiply(Multiply(Hk, P0), Transpose(Hk));
        for (int r = 0; r < k; ++r) S(r, r) += variances[static_cast<std::size_t>(kept[static_cast<std::size_t>(r)])];
        return std::make_pair(Hk, S);
    };
    // Compares the filter's terms with the dense ones. innovCov holds the inverse of S at this
    // point, gainRows holds H P, and the redundancy is the number of rows less the trace of H K.
    auto checkGain = [&] {
        auto [Hk, S] = denseS();
        const Dense Sinv = GaussJordanInverse(S);
        EXPECT_TRUE(NearNormwise(Load(f.innovCov), Sinv, Sinv, 1e-10));
        const Dense K = Multiply(Multiply(P0, Transpose(Hk)), Sinv);
        const Dense HK = Multiply(Hk, K);
        long double tr = 0;
        for (int r = 0; r < HK.rows; ++r) tr += HK(r, r);
        EXPECT_NEAR(f.Redundancy(HK.rows), static_cast<double>(HK.rows - tr), 1e-9);
        EXPECT_TRUE(NearNormwise(Load(f.gainRows), Multiply(Hk, P0), Multiply(Hk, P0), 1e-12));
    };
    checkGain();
    // Remove two suspects, one after the other.
    OutlierTestParams prm;
    prm.dropSuspects = 1;
    // No statistical exclusions are allowed and the huge sigmaScale keeps that test from failing,
    // so the removals come from the suspects alone and the result must be exactly 2.
    prm.maxExclusions = 0;
    prm.sigmaScale = 1e6;  // the statistical stage passes
    int red = 0;
    SvSet sats = b.sats;
    const SvSet suspects = Set({b.slots[2], b.slots[5]});
    EXPECT_EQ(f.TestOutlier(var, sats, suspects, prm, 0, 1, &red), 2);
    kept = {0, 1, 3, 4, 6};
    checkGain();
    // The redundancy is reported rounded to the nearest integer, computed after the removals.
    EXPECT_EQ(red, static_cast<int>(std::floor(f.Redundancy(5) + 0.5)));
    EXPECT_EQ(innov.size(), 5);
    // Removal closes the gaps and keeps the order: with rows 2 and 5 gone, position 2 holds the
    // old row 3 and position 4 the old row 6.
    EXPECT_EQ(innov[2], v[3]);
    EXPECT_EQ(var[4], variances[6]);

    // Joseph update against the dense Joseph and standard forms.
    auto [Hk, S] = denseS();
    const Dense Sinv = GaussJordanInverse(S);
    const Dense K = Multiply(Multiply(P0, Transpose(Hk)), Sinv);
    Dense A = Multiply(K, Hk);
    for (int i = 0; i < n; ++i) A(i, i) -= 1;
    Dense R(5, 5);
    for (int r = 0; r < 5; ++r) R(r, r) = variances[static_cast<std::size_t>(kept[static_cast<std::size_t>(r)])];
    Dense joseph = Multiply(Multiply(A, P0), Transpose(A));
    const Dense KRK = Multiply(Multiply(K, R), Transpose(K));
    for (std::size_t e = 0; e < joseph.v.size(); ++e) joseph.v[e] += KRK.v[e];
    Dense standard = Multiply(Multiply(K, Hk), P0);
    for (std::size_t e = 0; e < standard.v.size(); ++e) standard.v[e] = P0.v[e] - standard.v[e];
    Dense vk(5, 1);
    for (int r = 0; r < 5; ++r) vk(r, 0) = v[static_cast<std::size_t>(kept[static_cast<std::size_t>(r)])];
    const Dense dxExpect = Multiply(K, vk);
    std::vector<double> x0(f.x.begin, f.x.end);
    // Starts with size 0 and room for the largest state; the update has to give it its length.
    ArenaVector dx(kMaxFilterStates, 0, &Arena());
    // Taken after dx is allocated, so the comparison below covers just the scratch memory of the
    // update, which must all be released.
    const double* top = Arena().dataTop;
    f.UpdateJoseph(dx);
    EXPECT_EQ(Arena().dataTop, top);
    EXPECT_TRUE(NearNormwise(Load(f.P), joseph, P0, 1e-9));
    EXPECT_TRUE(NearNormwise(Load(f.P), standard, P0, 1e-9));
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(dx[U(i)], static_cast<double>(dxExpect(i, 0)), 1e-9);
        // Exact equality is intended: the state must be the old value plus the very dx returned.
        // accumCorrection equals dx because this is the first update of this filter.
        EXPECT_EQ(f.x[U(i)], x0[static_cast<std::size_t>(i)] + dx[U(i)]);
        EXPECT_EQ(f.accumCorrection[U(i)], dx[U(i)]);
    }
}

// Two equal rows with zero variance: S is singular; the dump is written and
// the retry with 1e-10 on the diagonal inverts.
TEST_F(Screening, SingularInnovationCovarianceIsDumpedAndRetried) {
    std::mt19937 rng(5);
    KalmanFilter f(&Workspace());
    Block b = MakeBlock(f, 2, rng);
    b.rows.row[1] = b.rows.row[0];
    const int n = f.P.n;
    // With P as the identity, a row gives 1 for its ambiguity, 1 for the unit line of sight and 1
    // for the clock. Equal rows and zero variances then make all four entries of S equal to 3, so
    // its determinant is 0.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) *f.P.At(U(i), U(j)) = i == j ? 1.0 : 0.0;
    ArenaVector var(kMaxDesignRows, 2, &Arena());
    ArenaVector innov(kMaxDesignRows, 2, &Arena());
    var.Fill(0.0);
    innov.Fill(1.0);
    trace.clear();
    EXPECT_TRUE(f.PrepareGain(var, b.rows, innov));
    // One separator goes with each of the five dumped blocks and contains two newlines, which is
    // the 5 * 2 term in the line count below.
    const std::string sep = "\n------------------------------------------------\n";
    std::size_t separators = 0;
    for (std::size_t at = trace.find(sep); at != std::string::npos; at = trace.find(sep, at + 1)) ++separators;
    EXPECT_EQ(separators, 5u);
    // Rows of H, P, G, the variances and S: 2 + n + 2 + 1 + 2 lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n')), 7 + n + 5 * 2 + 0u);
    // The first row of S as computed by hand above, printed before the small diagonal term is
    // added.
    EXPECT_NE(trace.find("3.000000  3.000000  \n"), std::string::npos);
    EXPECT_EQ(f.gainValid, 1);
}

// A converged carrier block of eight satellites: a 10-cycle slip is found
// and only that satellite goes.
TEST_F(Screening, StatisticalStageIsolatesSlips) {
    struct Case {
        std::vector<int> slipped;  // rows
        int maxExclusions;
        int result;
        int removed;
    };
    // The result is the number of exclusions, or -1 if the test still fails when the allowance is
    // used up. With slips in rows 2 and 6 and one exclusion allowed, one satellite is removed and
    // the result is still -1.
    const Case cases[] = {
        {{}, 3, 0, 0}, {{4}, 3, 1, 1}, {{2, 6}, 3, 2, 2}, {{2, 6}, 1, -1, 1}, {{4}, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slipped.size() << " slips, " << c.maxExclusions << " exclusions");
        // Seeded anew in each pass, so all cases share the same geometry and noise and differ just
        // in slips and allowance.
        std::mt19937 rng(21);
        std::normal_distribution<double> noise(0.0, 0.02);
        KalmanFilter f(&Workspace());
        Block b = MakeBlock(f, 8, rng, 1e-4, 1e-6);
        ArenaVector var(kMaxDesignRows, 8, &Arena());
        ArenaVector innov(kMaxDesignRows, 8, &Arena());
        var.Fill(0.02 * 0.02);
        for (int i = 0; i < 8; ++i) innov[U(i)] = noise(rng);
        // Ten cycles are 500 times the noise of 0.02 but far below the gross limit of 525.5
        // cycles, so the slip reaches the statistical stage.
        for (int j : c.slipped) innov[U(j)] += 10.0;
        ASSERT_TRUE(f.PrepareGain(var, b.rows, innov));
        OutlierTestParams prm;
        prm.maxExclusions = c.maxExclusions;
        prm.sigmaScale = 1.0;
        int red = 0;
        SvSet sats = b.sats;
        trace.clear();
        const double* top = Arena().dataTop;
        EXPECT_EQ(f.TestOutlier(var, sats, SvSet{}, prm, 0, 1, &red), c.result);
        EXPECT_EQ(Arena().dataTop, top);
        EXPECT_EQ(sats.Count(), 8 - c.removed);
        // Skipped when the allowance is too small for the slips, since which of two slipped
        // satellites goes first is not fixed by this test.
        if (c.removed == static_cast<int>(c.slipped.size())) {
            for (int j : c.slipped) EXPECT_FALSE(sats.Test(U(b.slots[static_cast<std::size_t>(j)])));
        }
        if (c.removed) {
            // A trace line ends with the stage number, so this shows that stage 2 made the
            // removal.
            EXPECT_NE(trace.find(" 2]"), std::string::npos);
        }
        EXPECT_EQ(red, static_cast<int>(std::floor(f.Redundancy(sats.Count()) + 0.5)));
    }
}

// One epoch of simulated receivers: rows from the real geometry, innovations
// from the simulated single-difference phases against the true integers.
TEST_F(Screening, SimulatedEpochSlipIsIsolated) {
    sim::ScenarioConfig sc;
    sc.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    sc.start = GpsTime(1590, 349200.0);
    sc.epochs = 1;
    sc.seed = 29;
    // Both receivers, 2.1 km apart, see the same atmosphere, so it drops out of the difference and
    // needs no term in the innovation.
    sc.commonAtmosphere = true;
    sim::ReceiverConfig base, rover;
    const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
    for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = xyz[i];
    rover.position[1] += 2100.0;
    rover.name = "ROVR";
    base.clockOffset = 3e-4;
    rover.clockOffset = -2e-4;
    base.noise.phase = rover.noise.phase = 0.002;
    sim::ReceiverSimulator simulator(sc, {base, rover});
    auto eb = std::make_unique<ObsEpoch>(), er = std::make_unique<ObsEpoch>();
    simulator.FillEpoch(0, 0, eb.get());
    simulator.FillEpoch(1, 0, er.get());
    const sim::EpochTruth& tb = simulator.Truth(0, 0);
    const sim::EpochTruth& tr = simulator.Truth(1, 0);
    struct Row {
        int slot;
        double los[3];
        double value;  // cycles, the receiver clocks still in it
    };
    std::vector<Row> rows;
    for (const sim::SatTruth& r : tr.sats)
        for (const sim::SatTruth& b : tb.sats) {
            // Keeps satellites that both receivers observed. The bound of 32 keeps the slot,
            // number less one, within 0 to 31.
            if (r.sat != b.sat || r.sat > 32 || !er->FindSat(r.sat) || !eb->FindSat(r.sat)) continue;
            const double lambda = r.wavelength[0];
            // Phase expected from the true range and satellite clock, in cycles. Subtracting it
            // per receiver matters because the two ranges differ.
            const double gr = (r.range - sim::kC * r.satClock) / lambda;
            const double gb = (b.range - sim::kC * b.satClock) / lambda;
            const double sd = (er->FindSat(r.sat)->FindObs("1C")->phase - gr) -
                              (eb->FindSat(r.sat)->FindObs("1C")->phase - gb);
            // Innovation at the true state: less the true integers and the
            // true receiver clocks.
            const double clocks = sim::kC * (tr.clock - tb.clock) / lambda;
            Row row{r.sat - 1, {0, 0, 0}, sd - static_cast<double>(r.ambiguity[0] - b.ambiguity[0]) - clocks};
            double norm = 0;
            for (int k = 0; k < 3; ++k) row.los[k] = r.satPosition[k] - tr.position[k], norm += row.los[k] * row.los[k];
            // The minus sign turns the vector to point from satellite to receiver, the derivative
            // of range with respect to the receiver position.
            for (int k = 0; k < 3; ++k) row.los[k] /= -std::sqrt(norm);
            rows.push_back(row);
        }
    ASSERT_GE(rows.size(), 6u);
    // Confirms that just noise is left before a slip is added, so a failure further down points to
    // the screening and not to the simulated data.
    for (const Row& r : rows) ASSERT_LT(std::fabs(r.value), 0.1) << r.slot;
    const int m = static_cast<int>(rows.size());
    // The value is a row index after sorting; -1 matches no row and gives the clean run.
    for (int slipped : {-1, 2}) {
        SCOPED_TRACE(slipped);
        KalmanFilter f(&Workspace());
        SvSet sats{};
        for (const Row& r : rows) sats.Set(U(r.slot)), Workspace().activeSats.Insert(r.slot);
        SvSet known{};
        ArenaVector initial(kMaxDesignRows, U(m), &Arena());
        initial.Fill(0.0);
        f.AddAmbiguityStates(&sats, &initial, &known, &f.n1Set, 0, 1e-6, kAmbiguityN1);
        const int pc = f.PositionIndex();
        for (int k = 0; k < 3; ++k) *f.P.At(U(pc + k), U(pc + k)) = 1e-4;
        *f.P.At(U(pc + 3), U(pc + 3)) = 1.0;
        FilterRowBlock block{};
        block.commonIndex = block.secondIndex = block.thirdIndex = 0xFFFF;
        block.blockStart = U(pc);
        block.rowCount = U(m);
        block.dim = f.P.n;
        ArenaVector var(kMaxDesignRows, U(m), &Arena());
        ArenaVector innov(kMaxDesignRows, U(m), &Arena());
        // Row i refers to ambiguity state i, and the states follow the slots in ascending order,
        // so the rows must be sorted before they are filled. The check on rows[2] at the end
        // relies on the same order.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.slot < b.slot; });
        for (int i = 0; i < m; ++i) {
            FilterRowBlock::Row& r = block.row[i];
            for (int k = 0; k < 3; ++k) r.block[k] = rows[static_cast<std::size_t>(i)].los[k];
            r.block[3] = 1.0;
            r.idx1 = U(i);
            r.coef1 = 1.0;
            r.idx2 = r.idx3 = 0xFFFF;
            // Phase noise of 0.002 m is about 0.0105 cycles per receiver; the difference of two
            // has sqrt(2) times that, about 0.015.
            var[U(i)] = 0.015 * 0.015;
            innov[U(i)] = rows[static_cast<std::size_t>(i)].value + (i == slipped ? 10.0 : 0.0);
        }
        ASSERT_TRUE(f.PrepareGain(var, block, innov));
        OutlierTestParams prm;
        prm.maxExclusions = 3;
        prm.sigmaScale = 1.0;
        int red = 0;
        trace.clear();
        EXPECT_EQ(f.TestOutlier(var, sats, SvSet{}, prm, 0, 1, &red), slipped < 0 ? 0 : 1);
        EXPECT_EQ(sats.Count(), slipped < 0 ? m : m - 1);
        if (slipped >= 0) {
            EXPECT_FALSE(sats.Test(U(rows[2].slot)));
            EXPECT_NE(trace.find(" 2]"), std::string::npos);
        }
    }
}

// Stage-0 removals and suspects that are gone, or a redundancy that falls to
// 0, end cleanly.
TEST_F(Screening, DegenerateBlocksEndCleanly) {
    std::mt19937 rng(8);
    {
        KalmanFilter f(&Workspace());
        Block b = MakeBlock(f, 5, rng);
        ArenaVector var(kMaxDesignRows, 5, &Arena());
        ArenaVector innov(kMaxDesignRows, 5, &Arena());
        var.Fill(1e-4);
        // Row 3 lies above the 525.5-cycle limit for five rows, so it is gone before the suspects
        // are handled.
        const double v[5] = {0, 0.1, 0, 900, 0};
        for (int i = 0; i < 5; ++i) innov[U(i)] = v[i];
        ASSERT_TRUE(f.PrepareGain(var, b.rows, innov));
        OutlierTestParams prm;
        prm.dropSuspects = 1;
        prm.maxExclusions = 2;
        int red = 0;
        SvSet sats = b.sats;
        // The suspect slot 7 was removed at stage 0; slot 40 never had a row.
        const int result = f.TestOutlier(var, sats, Set({b.slots[3], 40, b.slots[4]}), prm, 0, 1, &red);
        // A lower bound, because the statistical stage may add exclusions of its own.
        EXPECT_GE(result, 2);
        EXPECT_FALSE(sats.Test(U(b.slots[3])));
        EXPECT_FALSE(sats.Test(U(b.slots[4])));
    }
    {
        // Each satellite has its own ambiguity and the position is free:
        // the redundancy is about 0 from the start.
        KalmanFilter f(&Workspace());
        // With prior variances of 1e8 against a noise of 1e-4, each row adds roughly 1e-12 or less
        // to the redundancy. It rounds to 0, so large innovations cannot be tested and all five
        // rows stay.
        Block b = MakeBlock(f, 5, rng, 1e8, 1e8);
        ArenaVector var(kMaxDesignRows, 5, &Arena());
        ArenaVector innov(kMaxDesignRows, 5, &Arena());
        var.Fill(1e-4);
        for (int i = 0; i < 5; ++i) innov[U(i)] = 50.0 * i;
        ASSERT_TRUE(f.PrepareGain(var, b.rows, innov));
        OutlierTestParams prm;
        prm.maxExclusions = 5;
        // Starts at a value the result cannot have, so the 0 below proves that it was written.
        int red = 9;
        SvSet sats = b.sats;
        EXPECT_EQ(f.TestOutlier(var, sats, SvSet{}, prm, 0, 1, &red), 0);
        EXPECT_EQ(red, 0);
        EXPECT_EQ(sats.Count(), 5);
    }
}

// ------------------------------------------------------------------ Arrow

struct ArrowSetUp {
    std::vector<double> x, p, acc;
};

// Makes deep copies of the state, the stored covariance and the accumulated correction, the three
// things a failed arrow update must leave alone.
ArrowSetUp Snapshot(const KalmanFilter& f) {
    return {std::vector<double>(f.x.begin, f.x.end), std::vector<double>(f.P.data.begin, f.P.data.end),
            std::vector<double>(f.accumCorrection.begin, f.accumCorrection.end)};
}

// Compares bytes rather than values, so even a change from 0.0 to -0.0 counts. The 8 is the size
// of a double.
bool Same(const ArrowSetUp& a, const ArrowSetUp& b) {
    return std::memcmp(a.x.data(), b.x.data(), a.x.size() * 8) == 0 && a.x.size() == b.x.size() &&
           std::memcmp(a.p.data(), b.p.data(), a.p.size() * 8) == 0 && a.p.size() == b.p.size() &&
           std::memcmp(a.acc.data(), b.acc.data(), a.acc.size() * 8) == 0;
}

TEST_F(Screening, KinInitArrow) {
    struct Case {
        double length;   // m
        double east, north, up;  // filter baseline, m
        int expect;
    };
    // In the first case the filter baseline is about 9.908 m long, 0.092 m short of the known 10
    // m, and can be pulled in. A known length of 0 is out of reach from there, so the update has
    // to give up.
    const Case cases[] = {
        {10.0, 9.9, 0.4, 0.03, 1},
        {10.0, 10.0, 0.0, 0.0, 1},
        {0.0, 9.9, 0.4, 0.03, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        KalmanFilter f(&Workspace());
        std::mt19937 rng(2);
        Block b = MakeBlock(f, 3, rng);
        // Takes metres and square metres, while the state is read back in cycles: 10 m becomes
        // about 52.55.
        f.SetPosClock(c.east, c.north, c.up, 0.04, 0.04, 0.09, 1.0);
        ArenaMatrix frame(3, 3, 3, 3, &Arena());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) frame.rows[i][j] = i == j ? 1.0 : 0.0;
        ArenaVector dx(kMaxFilterStates, f.P.n, &Arena());
        // Cleared beforehand because the update adds the corrections of its iterations to dx; the
        // comparison with accumCorrection below depends on a zero start.
        dx.Fill(0.0);
        const ArrowSetUp before = Snapshot(f);
        trace.clear();
        const double* top = Arena().dataTop;
        const int result = f.KinInitArrowUpdate(c.length, 0.01, 5, 5.0, frame, 45, dx, true);
        EXPECT_EQ(Arena().dataTop, top);
        EXPECT_EQ(result, c.expect);
        if (!result) {
            EXPECT_TRUE(Same(before, Snapshot(f)));
            EXPECT_NE(trace.find("can't converge, len diff"), std::string::npos);
            continue;
        }
        const int pc = f.PositionIndex();
        const double len = std::sqrt(f.x[U(pc)] * f.x[U(pc)] + f.x[U(pc + 1)] * f.x[U(pc + 1)] +
                                     f.x[U(pc + 2)] * f.x[U(pc + 2)]);
        // The loosest length tolerance is 18 sigma, here 0.18 m or about 0.95 cycles.
        EXPECT_NEAR(len, c.length / kLambda1, 18 * 0.01 / kLambda1);
        EXPECT_NE(trace.find("KinInit Arrow block updated, len diff"), std::string::npos);
        for (int i = 0; i < f.P.n; ++i) EXPECT_EQ(f.accumCorrection[U(i)], dx[U(i)]);
        EXPECT_TRUE(PositiveSemidefinite(f.P));
    }
}

// The length tolerance shows in the final line; a first hit does not use up
// an iteration.
TEST_F(Screening, KinInitArrowTolerancesAndIterations) {
    struct Case {
        double dCycles;
        int maxIter;
        const char* tolerance;
    };
    // With sigma at 0.05 cycles, the printed tolerances are 10 sigma = 0.5 and 18 sigma = 0.9. The
    // start error of 5 cycles ends with the tight one, those of 50 and 0.2 with the wide one.
    const Case cases[] = {{5.0, 5, "(0.5000)"}, {50.0, 5, "(0.9000)"}, {0.2, 1, "(0.9000)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dCycles);
        KalmanFilter f(&Workspace());
        const double sigma = 0.05 * kLambda1;  // 0.05 cycles
        // The error lies along one axis, so the baseline is short by exactly dCycles.
        f.SetPosClock(10.0 - c.dCycles * kLambda1, 0.0, 0.0, 0.04, 0.04, 0.04, 0.0);
        ArenaMatrix frame(3, 3, 3, 3, &Arena());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) frame.rows[i][j] = i == j ? 1.0 : 0.0;
        ArenaVector dx(kMaxFilterStates, f.P.n, &Arena());
        dx.Fill(0.0);
        trace.clear();
        f.KinInitArrowUpdate(10.0, sigma, c.maxIter, 5.0, frame, 45, dx, false);
        EXPECT_NE(trace.find(c.tolerance), std::string::npos) << trace;
        if (c.maxIter == 1) {
            std::size_t lines = 0;
            for (std::size_t at = trace.find("iteration # 1"); at != std::string::npos; at = trace.find("iteration # 1", at + 1))
                ++lines;
            // One iteration is allowed, yet its line appears twice: the first pass is already
            // within tolerance and the count is not advanced, so a second pass still runs and ends
            // in success.
            EXPECT_EQ(lines, 2u);
            EXPECT_NE(trace.find("KinInit Arrow block updated, len diff"), std::string::npos);
        }
    }
}

// One Pseudo iteration is the update by three direct observations of the
// position; Joseph and standard forms agree for this optimal gain.
TEST_F(Screening, PseudoArrowIsADenseThreeObservationUpdate) {
    for (int joseph = 0; joseph < 2; ++joseph) {
        KalmanFilter f(&Workspace());
        std::mt19937 rng(17);
        // Called for the three ambiguity states it adds; the rows are not needed. They let the
        // test check that a position observation also corrects correlated states.
        MakeBlock(f, 3, rng);
        const int n = f.P.n;
        Dense P0 = RandomSpd(n, rng);
        for (auto& e : P0.v) e *= 1e-4;
        Store(P0, f.P);
        const int pc = f.PositionIndex();
        f.x[U(pc)] = 10.0 / kLambda1;
        const double b[3] = {10.004, 0.003, -0.002}, s[3] = {0.01, 0.02, 0.03};
        Dense H(3, n), R(3, 3), r(3, 1);
        for (int k = 0; k < 3; ++k) {
            H(k, pc + k) = 1;
            // Sigmas are given in metres and converted to cycles; the factor 2.0 is the variance
            // scale passed to the update. For 0.01 m this gives about 0.0055 square cycles.
            R(k, k) = 2.0 * (s[k] / kLambda1) * (s[k] / kLambda1);
            r(k, 0) = b[k] / kLambda1 - f.x[U(pc + k)];
        }
        Dense S = Multiply(Multiply(H, P0), Transpose(H));
        for (std::size_t e = 0; e < S.v.size(); ++e) S.v[e] += R.v[e];
        const Dense K = Multiply(Multiply(P0, Transpose(H)), GaussJordanInverse(S));
        const Dense dxExpect = Multiply(K, r);
        Dense Pexpect = Multiply(Multiply(K, H), P0);
        for (std::size_t e = 0; e < Pexpect.v.size(); ++e) Pexpect.v[e] = P0.v[e] - Pexpect.v[e];
        ArenaVector dx(kMaxFilterStates, U(n), &Arena());
        dx.Fill(0.0);
        const std::vector<double> x0(f.x.begin, f.x.end);
        // A single iteration, so the result can be compared with one linear update; more would
        // apply the same observations again.
        EXPECT_EQ(f.PseudoArrowUpdate(b[0], b[1], b[2], s[0], s[1], s[2], 1, 2.0, dx, joseph), 1);
        EXPECT_TRUE(NearNormwise(Load(f.P), Pexpect, P0, 1e-9));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(f.x[U(i)] - x0[static_cast<std::size_t>(i)], static_cast<double>(dxExpect(i, 0)), 1e-9);
    }
    {
        // A singular 3 × 3 system: nothing changes and nothing is logged
        // beyond the iteration line.
        KalmanFilter f(&Workspace());
        const ArrowSetUp before = Snapshot(f);  // zero covariance after the reset
        ArenaVector dx(kMaxFilterStates, f.P.n, &Arena());
        dx.Fill(0.0);
        trace.clear();
        const double* top = Arena().dataTop;
        // Zero covariance plus zero sigmas gives an all-zero matrix to invert. The update returns
        // 0 in the first of its three allowed iterations, which is why the trace holds one line.
        EXPECT_EQ(f.PseudoArrowUpdate(1, 2, 3, 0, 0, 0, 3, 1.0, dx, false), 0);
        EXPECT_EQ(Arena().dataTop, top);
        EXPECT_EQ(trace, "\nPseudo Arrow block iteration # 1");
        EXPECT_TRUE(Same(before, Snapshot(f)));
    }
}

}  // namespace

}  // namespace filter_kalman_screening_tests
