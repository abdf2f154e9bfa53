// Fusion and alignment of two filter states of one epoch, against dense
// long-double references written here and closed forms worked by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/state_combination.h"

namespace rtk_state_fusion_tests {

namespace {

// Sizes and indices of the arena types are passed as 16-bit values here, so the cast is explicit;
// a negative argument would wrap to a large index.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// L1 cycles per millisecond of range: f_L1 · 1 ms.
constexpr double kMsCycles = 1575420.0;

class StateFusion : public FilterTest {
protected:
    // Routes the workspace's trace text into the trace member, so a test can search for the
    // messages a call wrote. The text accumulates over calls, so tests clear it between cases.
    void SetUp() override {
        FilterTest::SetUp();
        // The lambda captures nothing, so it converts to a plain function pointer; the string to
        // append to reaches it through the context pointer instead.
        Workspace().traceSink = [](void* context, const char* text) {
            static_cast<std::string*>(context)->append(text);
        };
        Workspace().traceContext = &trace;
    }
    void TearDown() override {
        // The sink is detached while trace still exists. The fixture's members are destroyed after
        // TearDown, and a sink left in place could then append to a dead string.
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }
    std::string trace;
};

// Widening double to long double is exact, so comparing the copy adds no rounding of its own.
std::vector<long double> Vec(const ArenaVector& v) { return {v.begin, v.end}; }

// Information form: P = (PA⁻¹ + PB⁻¹)⁻¹, x = P·(PA⁻¹xA + PB⁻¹xB).
void InformationFusion(const Dense& PA, const Dense& PB, const std::vector<long double>& xA,
                       const std::vector<long double>& xB, Dense* P, std::vector<long double>* x) {
    // This reference inverts each covariance separately, so both must be regular on their own.
    // With PA = PB = 4, xA = 0 and xB = 2, the information sums to 0.5, P is 2, y is 0.5 and x is
    // 1.
    const int n = PA.rows;
    const Dense IA = GaussJordanInverse(PA), IB = GaussJordanInverse(PB);
    Dense S(n, n);
    for (int i = 0; i < n * n; ++i) S.v[i] = IA.v[i] + IB.v[i];
    *P = GaussJordanInverse(S);
    // y collects the information vectors of both sides and becomes a state only after the
    // multiplication by the fused P, so P has to be ready first.
    std::vector<long double> y(n, 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) y[i] += IA(i, j) * xA[j] + IB(i, j) * xB[j];
    x->assign(n, 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) (*x)[i] += (*P)(i, j) * y[j];
}

// Joseph form with K = PA·(PA + PB)⁻¹.
void JosephFusion(const Dense& PA, const Dense& PB, const std::vector<long double>& xA,
                  const std::vector<long double>& xB, Dense* P, std::vector<long double>* x) {
    // Only the sum PA + PB is inverted here, not either covariance alone. That makes this route
    // arithmetically independent of the information form, which is what gives the agreement of the
    // two references its value.
    const int n = PA.rows;
    Dense S(n, n);
    for (int i = 0; i < n * n; ++i) S.v[i] = PA.v[i] + PB.v[i];
    const Dense K = Multiply(PA, GaussJordanInverse(S));
    x->assign(xA.begin(), xA.end());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) (*x)[i] += K(i, j) * (xB[j] - xA[j]);
    Dense IK(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) IK(i, j) = (i == j ? 1.0L : 0.0L) - K(i, j);
    // P is (I − K)·PA·(I − K)ᵀ + K·PB·Kᵀ. This form holds for whatever gain K was used, not just
    // the optimal one, and stays symmetric up to rounding.
    const Dense a = Multiply(Multiply(IK, PA), Transpose(IK));
    const Dense b = Multiply(Multiply(K, PB), Transpose(K));
    *P = Dense(n, n);
    for (int i = 0; i < n * n; ++i) P->v[i] = a.v[i] + b.v[i];
}

// Turns a vector into an n×1 matrix, so that states can go through the same normwise comparison as
// covariances.
Dense Column(const std::vector<long double>& v) {
    Dense d(static_cast<int>(v.size()), 1);
    for (std::size_t i = 0; i < v.size(); ++i) d.v[i] = v[i];
    return d;
}

// The size is set before the elements are written, because the target may arrive empty, as in the
// alignment test. Values are rounded from long double to double here.
void StoreVector(const std::vector<long double>& v, ArenaVector& out) {
    out.SetSize(U(static_cast<int>(v.size())));
    for (std::size_t i = 0; i < v.size(); ++i) out[U(static_cast<int>(i))] = static_cast<double>(v[i]);
}

// Outputs of one Guard call. The statistic starts at −1 and the distance at −5, values that a sum
// of squares and a length cannot take, so a test can tell an output that was left alone from one
// that was written.
struct FusionResult {
    int result = 0, flag = 0, count = 0;
    double statistic = -1.0, distance = -5.0;
    Dense P{0, 0};
    std::vector<long double> x;
};

// Runs Guard on arena copies of dense inputs. Guard leaves the fused covariance and state in its
// first matrix and first vector, so the copies keep PA and xA intact for the references. A
// negative i0 selects n − 4, the start of the Pos/Clock block when that block comes last.
FusionResult RunGuard(const Dense& PA, const Dense& PB, const std::vector<long double>& xA,
                      const std::vector<long double>& xB, const StateCombinationOptions& options, int ambiguities = 0,
                      int i0 = -1) {
    const int n = PA.rows;
    ArenaSymMatrix pa(kMaxFilterStates, U(n)), pb(kMaxFilterStates, U(n));
    ArenaVector xa(kMaxFilterStates, U(n)), xb(kMaxFilterStates, U(n));
    Store(PA, pa);
    Store(PB, pb);
    StoreVector(xA, xa);
    StoreVector(xB, xb);
    FusionResult r;
    // The count works in both directions: it goes in as the number of ambiguity states and is read
    // afterwards as the number of down-weighting passes.
    r.count = ambiguities;
    r.result = Guard(pa, pb, xa, xb, &r.statistic, &r.count, &r.flag, &r.distance, i0 < 0 ? n - 4 : i0, options);
    r.P = Load(pa);
    r.x = Vec(xa);
    return r;
}

// Turning josephForFp off selects the information form, which the tests call the plain mode;
// default options give the guarded Joseph form.
StateCombinationOptions Plain() {
    StateCombinationOptions o;
    o.josephForFp = false;
    return o;
}

TEST_F(StateFusion, BothModesMatchTheDenseFusionOnRandomPairs) {
    // The fixed seed makes every run draw the same matrices and states, so a failure can be
    // repeated.
    std::mt19937 rng(49);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    // The smallest size, 4, holds just the Pos/Clock block with nothing before it.
    for (int n : {4, 5, 9, 17, 28, 40}) {
        SCOPED_TRACE(n);
        const Dense PA = RandomSpd(n, rng), PB = RandomSpd(n, rng);
        std::vector<long double> xA(n), xB(n);
        for (int i = 0; i < n; ++i) {
            // Differences stay within 10 cycles, far below half a millisecond of range (787710
            // cycles), so no millisecond reduction disturbs the comparison.
            xA[i] = u(rng);
            xB[i] = u(rng);
        }
        Dense Pi(0, 0), Pj(0, 0);
        std::vector<long double> xi, xj;
        InformationFusion(PA, PB, xA, xB, &Pi, &xi);
        JosephFusion(PA, PB, xA, xB, &Pj, &xj);
        // The references are checked against each other first and a thousand times tighter than
        // Guard is, so a mismatch further down points to Guard and not to the references.
        ASSERT_TRUE(NearNormwise(Pi, Pj, Pi, 1e-12));  // the two references agree

        const FusionResult plain = RunGuard(PA, PB, xA, xB, Plain());
        EXPECT_EQ(plain.result, 0);
        EXPECT_EQ(plain.flag, 0);
        EXPECT_EQ(plain.distance, -5.0);  // the plain mode leaves it alone
        EXPECT_TRUE(NearNormwise(plain.P, Pi, Pi, 1e-9));
        EXPECT_TRUE(NearNormwise(Column(plain.x), Column(xi), Column(xi), 1e-9));

        // RunGuard passes zero ambiguity states by default, so no state is down-weighted however
        // large χ² is, and the result must equal the undisturbed Joseph reference.
        const FusionResult guarded = RunGuard(PA, PB, xA, xB, StateCombinationOptions{});
        EXPECT_EQ(guarded.result, 0);
        EXPECT_EQ(guarded.count, 0);
        EXPECT_TRUE(NearNormwise(guarded.P, Pj, Pj, 1e-9));
        EXPECT_TRUE(NearNormwise(Column(guarded.x), Column(xj), Column(xj), 1e-9));
        EXPECT_TRUE(NearNormwise(guarded.P, plain.P, Pi, 1e-9));

        // χ² = dᵀ(PA + PB)⁻¹d and the position difference in metres.
        Dense S(n, n);
        for (int i = 0; i < n * n; ++i) S.v[i] = PA.v[i] + PB.v[i];
        const Dense Q = GaussJordanInverse(S);
        long double chi2 = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) chi2 += (xB[i] - xA[i]) * Q(i, j) * (xB[j] - xA[j]);
        // The tolerance scales with χ² itself, since its size varies with n and the random draw.
        EXPECT_NEAR(guarded.statistic, static_cast<double>(chi2), 1e-9 * static_cast<double>(chi2));
        long double d2 = 0;
        // The sum covers the first three of the last four states; the fourth, at n − 1, is left
        // out of the distance.
        for (int i = n - 4; i < n - 1; ++i) d2 += (xB[i] - xA[i]) * (xB[i] - xA[i]);
        // The states are in L1 cycles, and the speed of light over the L1 frequency, about 0.1903
        // m, converts them to metres.
        EXPECT_NEAR(guarded.distance, 299792458.0 / 1575.42e6 * std::sqrt(static_cast<double>(d2)), 1e-12);
    }
}

// Worked by hand: P = 1/(1/4 + 1/4) = 2 and x = 2·(0/4 + 2/4) = 1. The plain mode accepts a single
// state, whereas the guarded mode rejects three.
TEST_F(StateFusion, OneStateInInformationForm) {
    Dense PA(1, 1), PB(1, 1);
    PA(0, 0) = 4;
    PB(0, 0) = 4;
    const FusionResult r = RunGuard(PA, PB, {0.0L}, {2.0L}, Plain());
    EXPECT_EQ(r.result, 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(r.x[0]), 1.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(r.P(0, 0)), 2.0);
}

// Writes just the diagonal and relies on Dense starting out as zeros.
Dense Diagonal(std::vector<double> d) {
    Dense D(static_cast<int>(d.size()), static_cast<int>(d.size()));
    for (std::size_t i = 0; i < d.size(); ++i) D(static_cast<int>(i), static_cast<int>(i)) = d[i];
    return D;
}

// Tells the two failures apart by return value: 1 when the sum cannot be inverted, −1 when there
// are too few states. Both report flag 4.
TEST_F(StateFusion, SingularPairsAndTooFewStates) {
    Dense ones(4, 4);
    for (auto& v : ones.v) v = 0.5L;  // PA + PB is the rank-one all-ones matrix
    const std::vector<long double> zero(4, 0.0L);
    // The guarded mode retries with 1e-5 on the diagonal and succeeds.
    FusionResult r = RunGuard(ones, ones, zero, zero, StateCombinationOptions{});
    // With 1e-5 added to the diagonal, the all-ones matrix has eigenvalues 1e-5 three times and
    // 4.00001 once, so the second inversion goes through.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.flag, 0);
    // The plain mode gives up at once.
    r = RunGuard(ones, ones, zero, zero, Plain());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.flag, 4);
    // PA + PB = −1e-5·I: the retry meets a zero matrix.
    r = RunGuard(Diagonal({-2e-5, -2e-5, -2e-5, -2e-5}), Diagonal({1e-5, 1e-5, 1e-5, 1e-5}), zero, zero,
                 StateCombinationOptions{});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.flag, 4);
    // Three states: no Pos/Clock block to test.
    r = RunGuard(Diagonal({1, 1, 1}), Diagonal({1, 1, 1}), {0, 0, 0}, {1, 1, 1}, StateCombinationOptions{}, 0, 0);
    // The start index is given as 0 here because the default n − 4 would be −1 for three states.
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.flag, 4);
}

// Eight states (Pos/Clock at 4..7), unit variances on both sides and one
// state of B 50 off.  Q = (PA + PB)⁻¹ = I/2, u = Q·d, r = u²/Q = 1250 > T =
// 8·30, so one pass leaves Q at 0.5·0.001·T/r on that state and χ² below T.
TEST_F(StateFusion, BadStateIsDownWeighted) {
    // Index of the state that is 50 off and the flag expected for it.
    struct Case {
        int bad;
        int flag;
    };
    // A disagreement on position states 4 and 6 raises flag 7, while one on ambiguity state 2 or
    // on the last state, 7, is down-weighted just the same but leaves the flag at 0.
    for (const Case& c : {Case{2, 0}, Case{4, 7}, Case{6, 7}, Case{7, 0}}) {
        SCOPED_TRACE(c.bad);
        // The trace would otherwise still hold the lines of the previous case.
        trace.clear();
        std::vector<long double> xA(8, 0.0L), xB(8, 0.0L);
        xB[c.bad] = 50.0L;
        const Dense I = Diagonal(std::vector<double>(8, 1.0));
        const FusionResult r = RunGuard(I, I, xA, xB, StateCombinationOptions{}, 4);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_EQ(r.count, 1);
        const double T = 8 * 30.0;
        const double ratio = 1250.0;
        // In numbers q = 0.5·0.001·240/1250 = 9.6e-5. The fused bad state is then 0.0048,
        // practically A's value, its variance 0.999808 instead of 0.5, and χ² falls from 1250 to
        // 2500·9.6e-5 = 0.24.
        const double q = 0.5 * 0.001 * T / ratio;
        const double K = q;  // PA = I
        EXPECT_NEAR(static_cast<double>(r.x[c.bad]), K * 50.0, 1e-12);
        EXPECT_NEAR(static_cast<double>(r.P(c.bad, c.bad)), (1 - K) * (1 - K) + K * K, 1e-12);
        // A state that agrees keeps K = 1/2, so its variance is 1/4 + 1/4 = 0.5; down-weighting
        // one state must not touch the others.
        EXPECT_NEAR(static_cast<double>(r.P(0, 0)), c.bad == 0 ? 0 : 0.5, 1e-12);
        EXPECT_NEAR(r.statistic, 2500.0 * q, 1e-9);
        // The figures follow from the setup: χ² and r are both 1250, u = 0.5·50 = 25, d = 50 and Q
        // = 0.5.
        EXPECT_NE(trace.find("\n[Guard bad state: " + std::to_string(c.bad) + " 1250.00 1250.00 25.000 50.000 0.5]"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("\n[Guard bad state: " + std::to_string(c.bad) + " 1250.00 0.24]"), std::string::npos);
    }
    // Without ambiguity states the test passes: a plain Joseph fusion, no lines.
    trace.clear();
    std::vector<long double> xB(8, 0.0L);
    xB[2] = 50.0L;
    const Dense I = Diagonal(std::vector<double>(8, 1.0));
    const FusionResult r = RunGuard(I, I, std::vector<long double>(8, 0.0L), xB, StateCombinationOptions{}, 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(r.x[2]), 25.0);
    EXPECT_EQ(trace.find("bad state"), std::string::npos);
    // The messages follow the option.
    StateCombinationOptions quiet;
    // Ambiguity states are passed again, so down-weighting applies as in the cases above and the
    // option alone accounts for the silence. The trace is not cleared in between, since the check
    // before has just shown it free of such lines.
    quiet.outputGuard = false;
    RunGuard(I, I, std::vector<long double>(8, 0.0L), xB, quiet, 4);
    EXPECT_EQ(trace.find("bad state"), std::string::npos);
}

// Two states far off need two passes; the iteration limit ends the loop
// after limit + 2 passes, and limits from a bad option file fall back.
TEST_F(StateFusion, IterationLimitEndsTheLoop) {
    // State 1 has r = 60²/2 = 1800 and state 2 has r = 1250. The first pass takes the larger one,
    // which leaves χ² near 1250.24, still above 240, so a second pass is needed.
    std::vector<long double> xB(8, 0.0L);
    xB[1] = 60.0L;
    xB[2] = 50.0L;
    const Dense I = Diagonal(std::vector<double>(8, 1.0));
    const std::vector<long double> xA(8, 0.0L);
    FusionResult r = RunGuard(I, I, xA, xB, StateCombinationOptions{}, 4);
    EXPECT_EQ(r.count, 2);  // unlimited: both states down-weighted
    // The down-weighted values are 60·0.5·0.001·240/1800 = 0.004 and, for state 2, 0.0048, well
    // inside the bound of 0.05.
    EXPECT_LT(std::fabs(static_cast<double>(r.x[1])), 0.05);
    EXPECT_LT(std::fabs(static_cast<double>(r.x[2])), 0.05);

    StateCombinationOptions limited;
    // A limit of 0 allows two passes. The second is counted but makes no update, so the count of 2
    // matches the unlimited run and only the state values tell the two apart.
    limited.guardMaxIterations = 0;
    r = RunGuard(I, I, xA, xB, limited, 4);
    EXPECT_EQ(r.count, 2);                                 // the second pass stops before its update
    EXPECT_LT(std::fabs(static_cast<double>(r.x[1])), 0.05);  // the first pass took the worst
    EXPECT_NEAR(static_cast<double>(r.x[2]), 25.0, 1e-9);  // the second never happened
    // The statistic holds the factor of the pass that stopped: state 2 with
    // r = 1250 and Q = 0.5 untouched by the first pass.
    EXPECT_NEAR(r.statistic, (1.0 - 0.001 * 240.0 / 1250.0) / 0.5, 1e-12);

    // Option pairs that have to be replaced by the defaults. NaN needs a case of its own because
    // each ordered comparison with it is false, so a test for values at or below zero does not
    // catch it.
    struct Bad {
        double threshold;
        int iterations;
    };
    for (const Bad& b : {Bad{std::nan(""), 100}, Bad{-3.0, 100}, Bad{0.0, 100}, Bad{INFINITY, 100}, Bad{30.0, -1}}) {
        // Only the threshold is printed on failure; the value 30 identifies the case with the
        // negative iteration limit.
        SCOPED_TRACE(b.threshold);
        trace.clear();
        StateCombinationOptions o;
        o.guardThreshold = b.threshold;
        o.guardMaxIterations = b.iterations;
        r = RunGuard(I, I, xA, xB, o, 4);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.count, 2);  // as with the defaults
        // The second search begins one character after the first hit, so the warning must appear
        // exactly once although the run makes more than one pass.
        const auto first = trace.find("Guard options out of range");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(trace.find("Guard options out of range", first + 1), std::string::npos);
    }
}

// Differences between half a millisecond and 15 ms lose their whole
// milliseconds before the test; the fused value is the mean of A (0) and the
// reduced difference.
TEST_F(StateFusion, MillisecondReduction) {
    // The difference put in and what should remain after the nearest whole number of milliseconds
    // is removed: 3.7 loses 4 and becomes −0.3. Exactly 15.0 is already outside the range and
    // stays as it is.
    struct Case {
        double ms, reduced;
    };
    const Case cases[] = {{1.2, 0.2}, {-1.2, -0.2}, {3.7, -0.3}, {0.4, 0.4}, {14.9, -0.1}, {15.0, 15.0}, {20.0, 20.0}};
    const Dense I = Diagonal(std::vector<double>(4, 1.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        trace.clear();
        std::vector<long double> xB(4, 0.0L);
        xB[0] = c.ms * kMsCycles;
        const FusionResult r = RunGuard(I, I, std::vector<long double>(4, 0.0L), xB, StateCombinationOptions{});
        // Unit variances on both sides give K = 1/2. For 1.2 ms the remaining 0.2 ms is 315084
        // cycles, so the fused value is 157542.
        EXPECT_NEAR(static_cast<double>(r.x[0]), c.reduced * kMsCycles / 2, 1e-3);
        // Unreduced cases repeat the same literal in both fields, so the exact comparison of
        // doubles is reliable here.
        EXPECT_EQ(trace.find("msec_correction") != std::string::npos, c.ms != c.reduced);
    }
}

// ---- alignment ----------------------------------------------------------

struct Layout {
    // Satellite slots that have an N1, N2 or ionosphere state. The order of the members matters,
    // because the test table fills them by position.
    std::vector<int> n1{}, n2{}, iono{};
    // Flags of 0 or 1 for the optional blocks. The four P states have no flag since each layout
    // has them.
    int codeDrift = 0, pco = 0, tropo = 0, posVel = 0, clkVel = 0;
};

using Key = std::pair<std::string, int>;

// Lists the states of a layout in filter order, so that a key's place in the list is its row in
// the covariance. Slots {3, 5} in n1 alone give N1 3, N1 5 and the four P states: six in all.
std::vector<Key> Keys(const Layout& l) {
    std::vector<Key> k;
    for (const char* name : {"N1", "N2", "I"}) {
        std::vector<int> s = name[0] == 'I' ? l.iono : name[1] == '1' ? l.n1 : l.n2;
        // Sorting makes the state order independent of how the table writes its slots; SetLists
        // sorts the same way, and the two must stay in step.
        std::sort(s.begin(), s.end());
        for (int v : s) k.push_back({name, v});
    }
    if (l.codeDrift) k.push_back({"CD", 0});
    if (l.pco) k.push_back({"PCO", 0});
    if (l.tropo) k.push_back({"TR", 0});
    for (int i = 0; i < 4; ++i) k.push_back({"P", i});
    if (l.posVel)
        for (int i = 0; i < 3; ++i) k.push_back({"V", i});
    if (l.clkVel) k.push_back({"CV", 0});
    return k;
}

// A state belongs to the union if either side has it. Slots held by both are entered once, and the
// flags, being 0 or 1, combine with a bitwise or.
Layout UnionOf(const Layout& a, const Layout& b) {
    auto u = [](std::vector<int> x, const std::vector<int>& y) {
        for (int v : y)
            if (std::find(x.begin(), x.end(), v) == x.end()) x.push_back(v);
        std::sort(x.begin(), x.end());
        return x;
    };
    return {u(a.n1, b.n1),           u(a.n2, b.n2),         u(a.iono, b.iono),
            a.codeDrift | b.codeDrift, a.pco | b.pco,         a.tropo | b.tropo,
            a.posVel | b.posVel,     a.clkVel | b.clkVel};
}

SvSet SetOf(const std::vector<int>& slots) {
    SvSet s{};
    for (int v : slots) s.Set(U(v));
    return s;
}

// Writes a layout into a filter state. Each slot list, its count and its set describe the same
// satellites and have to be written together.
void SetLists(KfState& s, const Layout& l) {
    const std::vector<int>* lists[3] = {&l.n1, &l.n2, &l.iono};
    std::uint8_t* out[3] = {s.n1Slots, s.n2Slots, s.ionoSlots};
    std::uint8_t* count[3] = {&s.n1Count, &s.n2Count, &s.ionoCount};
    for (int k = 0; k < 3; ++k) {
        std::vector<int> sorted = *lists[k];
        std::sort(sorted.begin(), sorted.end());
        *count[k] = static_cast<std::uint8_t>(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) out[k][i] = static_cast<std::uint8_t>(sorted[i]);
    }
    s.n1Set = SetOf(l.n1);
    s.n2Set = SetOf(l.n2);
    s.ionoSet = SetOf(l.iono);
    s.codeDriftOn = static_cast<std::uint8_t>(l.codeDrift);
    s.pcoOn = l.pco;
    s.tropoOn = l.tropo;
    s.posVelOn = l.posVel;
    s.clkVelOn = l.clkVel;
}

// A side of the table: its layout, values by key (0 elsewhere), and a
// covariance with variance 1 + i/10 on state i and 0.3 between neighbours.
struct Side {
    Layout layout;
    std::map<Key, double> values;
    // Variances differ from state to state, so a row moved to the wrong place shows up in the
    // comparison.
    double Variance(int i) const { return 1.0 + i / 10.0; }
    // The matrix is positive definite: each diagonal element is at least 1, while its neighbours
    // add up to 0.6 at most. The off-diagonal 0.3 reveals whether rows and columns are moved
    // together.
    Dense Cov() const {
        const int n = static_cast<int>(Keys(layout).size());
        Dense P(n, n);
        for (int i = 0; i < n; ++i) {
            P(i, i) = Variance(i);
            if (i > 0) P(i, i - 1) = P(i - 1, i) = 0.3;
        }
        return P;
    }
    // Lists the values in the order of Keys, so element i belongs to row i of Cov.
    std::vector<long double> X() const {
        std::vector<long double> x;
        for (const Key& k : Keys(layout)) x.push_back(values.count(k) ? values.at(k) : 0.0);
        return x;
    }
};

// The expected aligned covariance and vector of side X against side Y,
// written from the rules: a state X lacks takes Y's value and 100 times Y's
// variance, uncorrelated; N1/N2 states both hold that differ by more than 30
// get (d − 30)·100 more variance, split by the variance shares.
void ExpectedAligned(const Side& X, const Side& Y, bool xIsA, Dense* P, std::vector<long double>* x) {
    const std::vector<Key> keys = Keys(UnionOf(X.layout, Y.layout));
    const std::vector<Key> kx = Keys(X.layout), ky = Keys(Y.layout);
    const Dense PX = X.Cov(), PY = Y.Cov();
    const std::vector<long double> vx = X.X(), vy = Y.X();
    // Returns the size of the list when the key is absent, which is how the loop recognises a
    // state that one side lacks.
    auto index = [](const std::vector<Key>& ks, const Key& k) {
        return static_cast<int>(std::find(ks.begin(), ks.end(), k) - ks.begin());
    };
    const int n = static_cast<int>(keys.size());
    *P = Dense(n, n);
    x->assign(n, 0.0L);
    for (int i = 0; i < n; ++i) {
        const int ix = index(kx, keys[i]), iy = index(ky, keys[i]);
        const bool inX = ix < static_cast<int>(kx.size()), inY = iy < static_cast<int>(ky.size());
        // Skipping the rest of the row leaves its covariances at zero. The matching column entries
        // stay zero too, because rows of states X holds skip columns it lacks.
        if (!inX) {
            (*P)(i, i) = 100.0L * PY(iy, iy);
            (*x)[i] = vy[iy];
            continue;
        }
        (*x)[i] = vx[ix];
        for (int j = 0; j < n; ++j) {
            const int jx = index(kx, keys[j]);
            if (jx < static_cast<int>(kx.size())) (*P)(i, j) = PX(ix, jx);
        }
        const long double d = std::fabs(vx[ix] - (inY ? vy[iy] : 0.0L));
        // The comparison is strict, so a difference of exactly 30 adds nothing, and ionosphere
        // states are exempt however far apart they are.
        if (inY && (keys[i].first == "N1" || keys[i].first == "N2") && d > 30) {
            // The share w is B's part of the summed variance, taken from the original covariances
            // whichever side is being computed. In the 40-cycle table case N1 of slot 9 has
            // variance 1.1 on both sides, so the extra 1000 splits into 500 each.
            const long double pa = xIsA ? PX(ix, ix) : PY(iy, iy);
            const long double pb = xIsA ? PY(iy, iy) : PX(ix, ix);
            const long double w = pb / (pa + pb);
            (*P)(i, i) += (d - 30) * 100 * (xIsA ? 1 - w : w);
        }
    }
}

TEST_F(StateFusion, AlignmentTable) {
    struct Case {
        const char* name;
        Side a, b;
    };
    const Case cases[] = {
        {"N1 only in A", {{{3, 5}}, {{{"N1", 3}, 7.0}, {{"N1", 5}, 1.0}}}, {{{5}}, {{{"N1", 5}, 1.0}}}},
        {"N1 only in B", {{{5}}, {{{"N1", 5}, 2.0}}}, {{{3, 5, 7}}, {{{"N1", 3}, 4.0}, {{"N1", 7}, -9.0}}}},
        {"difference of 30 untouched", {{{3}}, {{{"N1", 3}, 0.0}}}, {{{3}}, {{{"N1", 3}, 30.0}}}},
        {"difference of 40 inflated", {{{3, 9}, {9}}, {{{"N2", 9}, 5.0}}}, {{{3, 9}, {9}}, {{{"N1", 9}, -40.0}, {{"N2", 9}, 55.0}}}},
        {"N2 and iono differ", {{{2}, {2}, {2, 4}}, {{{"I", 4}, 0.5}}}, {{{2}, {2, 4}, {4}}, {{{"N2", 4}, 3.0}}}},
        {"equal iono sets", {{{2}, {}, {1, 6}}, {{{"I", 1}, 100.0}}}, {{{2}, {}, {1, 6}}, {{{"I", 1}, -100.0}}}},
        {"GLONASS and GPS", {{{2, 70}, {70}}, {{{"N1", 70}, 1.0}}}, {{{70, 80}, {66, 70}}, {{{"N1", 80}, 2.0}}}},
        {"blocks united", {{{1}, {}, {}, 1, 0, 1}, {{{"CD", 0}, 0.7}}}, {{{1}, {}, {}, 0, 1, 0}, {{{"PCO", 0}, 0.2}}}},
        {"velocities only in A", {{{1}, {}, {}, 0, 0, 0, 1, 1}, {{{"V", 1}, 0.1}, {{"CV", 0}, 3.0}}},
         {{{1}, {}, {}, 0, 0, 0, 0, 0}, {}}},
        {"clock velocity only in B", {{{1}, {}, {}, 0, 0, 0, 1, 0}, {}},
         {{{1}, {}, {}, 0, 0, 0, 1, 1}, {{{"CV", 0}, -2.0}}}},
        {"clock velocity on both", {{{1}, {}, {}, 0, 0, 0, 0, 1}, {{{"CV", 0}, 1.0}}},
         {{{1}, {}, {}, 0, 0, 0, 0, 1}, {{{"CV", 0}, 1.5}}}},
        {"position velocity in B, clock velocity in A", {{{1}, {}, {}, 1, 0, 0, 0, 1}, {}},
         {{{1}, {}, {}, 0, 0, 0, 1, 0}, {{{"V", 2}, 4.0}}}},
    };
    // In the first case B lacks N1 of slot 3. It grows from five states to six, takes the value 7
    // with variance 100·1.0, and its own N1 of slot 5 moves from row 0 to row 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout u = UnionOf(c.a.layout, c.b.layout);
        KfState A(&Arena()), B(&Arena()), C(&Arena());
        SetLists(A, c.a.layout);
        SetLists(B, c.b.layout);
        // C must already carry the united slot lists when the alignment is called; its flags, in
        // contrast, are results.
        SetLists(C, u);
        // The value 7 is neither 0 nor 1, so a flag that the alignment failed to write cannot pass
        // by accident.
        C.codeDriftOn = 7;  // the alignment sets all five flags
        C.pcoOn = C.tropoOn = C.posVelOn = C.clkVelOn = 7;
        const Dense PA0 = c.a.Cov(), PB0 = c.b.Cov();
        ArenaSymMatrix PA(kMaxFilterStates, U(PA0.rows)), PB(kMaxFilterStates, U(PB0.rows));
        ArenaVector xA(kMaxFilterStates, 0), xB(kMaxFilterStates, 0);
        Store(PA0, PA);
        Store(PB0, PB);
        StoreVector(c.a.X(), xA);
        StoreVector(c.b.X(), xB);

        // Resizes and reorders both covariances and both vectors in place to the layout of C, and
        // returns the common number of states.
        const int n = AlignStates(A, B, C, PA, PB, xA, xB, StateCombinationOptions{});

        const int expectedN = static_cast<int>(Keys(u).size());
        EXPECT_EQ(n, expectedN);
        EXPECT_EQ(xA.size(), n);
        EXPECT_EQ(xB.size(), n);
        EXPECT_EQ(PA.n, n);
        EXPECT_EQ(PB.n, n);
        EXPECT_EQ(std::tie(C.codeDriftOn, C.pcoOn, C.tropoOn, C.posVelOn, C.clkVelOn),
                  std::make_tuple(static_cast<std::uint8_t>(u.codeDrift), u.pco, u.tropo, u.posVel, u.clkVel));
        // A wrong size has already been recorded as a failure above; going on would compare
        // matrices of different dimensions.
        if (n != expectedN || PA.n != n || PB.n != n) continue;
        Dense EA(0, 0), EB(0, 0);
        std::vector<long double> ea, eb;
        // Each side is computed against the other from the original inputs. The boolean says which
        // one is A, since the split of the extra variance depends on it.
        ExpectedAligned(c.a, c.b, true, &EA, &ea);
        ExpectedAligned(c.b, c.a, false, &EB, &eb);
        // Aligned entries are copies or simple products of the inputs, so agreement close to
        // double precision can be demanded.
        EXPECT_TRUE(NearNormwise(Load(PA), EA, EA, 1e-15));
        EXPECT_TRUE(NearNormwise(Load(PB), EB, EB, 1e-15));
        EXPECT_TRUE(NearNormwise(Column(Vec(xA)), Column(ea), Column(ea), 1e-15));
        EXPECT_TRUE(NearNormwise(Column(Vec(xB)), Column(eb), Column(eb), 1e-15));
    }
}

// The worked figures of the 40-cycle case: 1000 more variance in all, 750 to
// B (variance 3) and 250 to A (variance 1).
TEST_F(StateFusion, DisagreementSplitsByShares) {
    KfState A(&Arena()), B(&Arena()), C(&Arena());
    // One N1 slot and the four P states make the five states used below, with the ambiguity in row
    // 0.
    const Layout l{{3}};
    SetLists(A, l);
    SetLists(B, l);
    SetLists(C, l);
    ArenaSymMatrix PA(kMaxFilterStates, 5), PB(kMaxFilterStates, 5);
    ArenaVector xA(kMaxFilterStates, 5), xB(kMaxFilterStates, 5);
    Store(Diagonal({1, 1, 1, 1, 1}), PA);
    Store(Diagonal({3, 1, 1, 1, 1}), PB);
    xA.Fill(0.0);
    xB.Fill(0.0);
    xB[0] = 40.0;
    EXPECT_EQ(AlignStates(A, B, C, PA, PB, xA, xB, StateCombinationOptions{}), 5);
    // The extra variance is (40 − 30)·100 = 1000. A's share is 1/4 and B's 3/4, which gives 1 +
    // 250 and 3 + 750.
    EXPECT_DOUBLE_EQ(PA.Get(0, 0), 251.0);
    EXPECT_DOUBLE_EQ(PB.Get(0, 0), 753.0);
}

}  // namespace

namespace {

// Two engines fuse at once, each in its own workspace, and get what one
// engine gets alone.
TEST(ThreadsStateFusion, TwoWorkspacesFuseIndependently) {
    // Each call builds its own workspace and generator, so its output depends on the seed alone.
    // The binding is declared after the workspace and is therefore released before it.
    auto run = [](unsigned seed, std::vector<double>* out) {
        FilterWorkspace workspace;
        WorkspaceBinding binding(workspace);
        std::mt19937 rng(seed);
        for (int round = 0; round < 20; ++round) {
            const int n = 12;
            const Dense PA = RandomSpd(n, rng), PB = RandomSpd(n, rng);
            ArenaSymMatrix pa(kMaxFilterStates, U(n)), pb(kMaxFilterStates, U(n));
            ArenaVector xa(kMaxFilterStates, U(n)), xb(kMaxFilterStates, U(n));
            Store(PA, pa);
            Store(PB, pb);
            for (int i = 0; i < n; ++i) {
                xa[U(i)] = 0.0;
                // States 0, 3, 6 and 9 are 80 off and the rest 1, a much larger disagreement than
                // in the random pairs above, and six ambiguity states are passed along with it.
                xb[U(i)] = i % 3 == 0 ? 80.0 : 1.0;
            }
            double statistic = 0, distance = 0;
            int count = 6, flag = 0;
            Guard(pa, pb, xa, xb, &statistic, &count, &flag, &distance, n - 4, StateCombinationOptions{});
            // The fused states of 20 rounds with 12 states each are collected, 240 numbers per
            // run.
            out->insert(out->end(), xa.begin, xa.end);
        }
    };
    std::vector<double> alone1, alone2, together1, together2;
    // The runs on their own come first and serve as the reference for the same seeds run side by
    // side.
    run(1, &alone1);
    run(2, &alone2);
    // Each thread writes to a vector of its own, and both are joined before the vectors are read,
    // so the test itself shares no data between them.
    std::thread t1(run, 1u, &together1), t2(run, 2u, &together2);
    t1.join();
    t2.join();
    // Exact equality is intended: the same operations on the same inputs give the same bits, so
    // any difference would mean that one run influenced the other.
    EXPECT_EQ(together1, alone1);
    EXPECT_EQ(together2, alone2);
}

}  // namespace

}  // namespace rtk_state_fusion_tests
