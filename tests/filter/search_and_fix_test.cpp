/*
 * Runs the ambiguity search and fix on simulated float solutions whose integers are known, and
 * checks what gets fixed, when, and which state receives it. MakeTruth draws the integers,
 * BatchFloatState turns them into a filter state with estimate and covariance, and each test
 * copies that state before a run, since a fix changes it. The search also draws on the random
 * generator of the shared workspace, so runs whose ratios must agree reseed it first.
 * ExpectTrueIntegers and ExpectRowsHold then compare the fixed structures with the simulated
 * integers. Several tests pin the exact boundary of a threshold by moving it one double up or
 * down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/ambiguity_search.h"
#include "filter/contrast_ratio_filter.h"
#include "filter/kf_state.h"
#include "filter_fixture.h"
#include "support/traced_filter_test.h"

namespace filter_search_and_fix_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Speed of light in m/s and the L1 frequency in Hz, which make the wavelength about 0.1903 m.
// Lengths in metres are divided by it to get the cycles the states use.
constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6;
constexpr double kLambda1 = kC / kF1;

// A short static baseline observed by GPS and GLONASS on L1 and L2 for a
// while, solved as one float least-squares batch written here: code and
// phase in L1 cycles, phase = geometry + clock + ambiguity state, where an
// ambiguity state is the integer times its wavelength over λ1 (the state's
// scale).  The result is a filter state with the batch's estimate and
// covariance and the integers it was simulated with.
struct Satellite {
    // GPS slots lie below 64 and GLONASS slots from 64 up, and ExpectTrueIntegers separates the
    // groups by that limit.
    int slot;
    double az, el;        // at the start, radians
    double azRate, elRate;  // radians per epoch
    // In metres. They differ from one GLONASS satellite to the next because of the frequency
    // channels.
    double lambda1, lambda2;
};

// The baseline is in metres. The integers are indexed by position in Constellation(), not by slot.
struct Truth {
    double baseline[3];
    std::vector<int> n1, n2;  // per satellite
};

// The order matters: six GPS satellites come first, then four GLONASS, both with ascending slots.
// BatchFloatState finds the last of each group by position (5 and 9) and uses the position as the
// state index.
std::vector<Satellite> Constellation() {
    std::vector<Satellite> sats;
    const int gps[] = {2, 5, 9, 14, 21, 27};
    const int gln[] = {65, 68, 72, 79};
    const int channel[] = {-3, 1, 4, 6};
    for (int k = 0; k < 6; ++k)
        sats.push_back({gps[k], 0.9 * k + 0.2, 0.35 + 0.12 * k, 0.004, 0.003 * (k % 2 ? 1 : -1), kLambda1,
                        kC / 1227.6e6});
    for (int k = 0; k < 4; ++k) {
        // Channel -3, for example, gives 1602 - 3 · 0.5625 = 1600.3125 MHz. The L2 wavelength is
        // 9/7 of the L1 wavelength on every channel.
        const double f1 = 1602e6 + channel[k] * 0.5625e6;
        sats.push_back({gln[k], 1.3 * k + 0.7, 0.5 + 0.15 * k, -0.003, 0.004 * (k % 2 ? -1 : 1), kC / f1,
                        kC / f1 * 9.0 / 7.0});
    }
    return sats;
}

// noisyPhaseSigma, when given, is the phase noise of the last GPS and the
// last GLONASS satellite; the other phases may be weighted more cautiously
// than their noise (phaseNoiseShare of the sigma), as filters do.
void BatchFloatState(KfState& s, const Truth& t, double codeSigma, double phaseSigma, std::mt19937& rng,
                     double noisyPhaseSigma = 0.0, double phaseNoiseShare = 1.0) {
    const std::vector<Satellite> sats = Constellation();
    const int ns = static_cast<int>(sats.size());
    // With ten satellites this makes 24 states: N1 at 0–9, N2 at 10–19, position at 20–22 and
    // clock at 23.
    const int n = 2 * ns + 4;  // N1, N2, x y z (λ1 units), clock
    Dense normal(n, n);
    std::vector<long double> rhs(n, 0.0L);
    std::normal_distribution<double> g(0.0, 1.0);
    // Adds one observation to the normal equations AᵀWA and AᵀWy with weight 1/σ². The row is
    // sparse, given as pairs of state index and coefficient, and y and σ are in L1 cycles like the
    // states.
    auto add = [&](const std::vector<std::pair<int, double>>& row, double y, double sigma) {
        const double w = 1.0 / (sigma * sigma);
        for (auto [i, a] : row) {
            rhs[i] += w * a * y;
            for (auto [j, b] : row) normal(i, j) += w * a * b;
        }
    };
    // The satellites move a little each epoch, 0.004 · 39 = 0.156 rad in azimuth for GPS. Without
    // that motion each epoch would repeat the same rows, and position and ambiguities would be
    // harder to separate.
    const int epochs = 40;
    for (int e = 0; e < epochs; ++e)
        for (int k = 0; k < ns; ++k) {
            const Satellite& sv = sats[k];
            const double az = sv.az + e * sv.azRate, el = sv.el + e * sv.elRate;
            // Unit vector to the satellite as east, north and up. It is also the position part of
            // the row, because both range and position are in units of λ1.
            const double u[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
            double geo = 0;  // metres
            for (int c = 0; c < 3; ++c) geo += u[c] * t.baseline[c];
            std::vector<std::pair<int, double>> row = {{2 * ns, u[0]}, {2 * ns + 1, u[1]}, {2 * ns + 2, u[2]},
                                                        {2 * ns + 3, 1.0}};
            const double rangeCycles = geo / kLambda1;
            // Two code observations with independent noise, one for each frequency. No clock
            // offset is simulated, so the true clock state is zero.
            add(row, rangeCycles + codeSigma * g(rng), codeSigma);
            add(row, rangeCycles + codeSigma * g(rng), codeSigma);
            const bool noisy = noisyPhaseSigma > 0 && (k == 5 || k == ns - 1);
            // sigma sets the weight and noise the error really added. With a sigma of 0.01 and a
            // share of 0.05 the phase is wrong by about 0.0005 cycles, so the covariance
            // overstates the error.
            const double sigma = noisy ? noisyPhaseSigma : phaseSigma;
            const double noise = noisy ? noisyPhaseSigma : phaseSigma * phaseNoiseShare;
            // The integer enters as integer · λ / λ1. On GPS L2 the factor is 1575.42 / 1227.6 ≈
            // 1.2833, so an integer of 3 shifts the phase by about 3.85 L1 cycles.
            auto phase = [&](int state, double lambda, int integer) {
                auto r = row;
                r.push_back({state, 1.0});
                add(r, rangeCycles + integer * lambda / kLambda1 + noise * g(rng), sigma);
            };
            phase(k, sv.lambda1, t.n1[k]);
            phase(ns + k, sv.lambda2, t.n2[k]);
        }
    // A loose prior fixes the common level of clock and ambiguities.
    for (int i = 0; i < 2 * ns; ++i) normal(i, i) += 1e-6;
    const Dense cov = GaussJordanInverse(normal);
    std::vector<long double> est(n, 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) est[i] += cov(i, j) * rhs[j];

    // Counts, slot lists and sets must describe the same satellites in the same order as the
    // states: state k belongs to n1Slots[k] and state ns + k to n2Slots[k].
    s.n1Count = s.n2Count = static_cast<std::uint8_t>(ns);
    s.n1Set.Clear();
    s.n2Set.Clear();
    for (int k = 0; k < ns; ++k) {
        s.n1Slots[k] = s.n2Slots[k] = static_cast<std::uint8_t>(sats[k].slot);
        s.n1Set.Set(U(sats[k].slot));
        s.n2Set.Set(U(sats[k].slot));
    }
    s.x.SetSize(U(n));
    s.scale.SetSize(U(n));
    for (int i = 0; i < n; ++i) {
        s.x[U(i)] = static_cast<double>(est[i]);
        // Dividing an ambiguity state by its scale gives back the number of whole cycles. Position
        // and clock have scale 1.
        s.scale[U(i)] = i < ns ? sats[i].lambda1 / kLambda1 : i < 2 * ns ? sats[i - ns].lambda2 / kLambda1 : 1.0;
    }
    Store(cov, s.P);
}

// Ten integers per frequency, matching the size of Constellation(), each from -40 to 40. The N1
// and N2 draws alternate, and BatchFloatState goes on with the same generator, so an extra draw
// here changes all the noise that follows.
Truth MakeTruth(std::mt19937& rng) {
    Truth t{{312.4, -87.25, 14.6}, {}, {}};
    std::uniform_int_distribution<int> d(-40, 40);
    for (int k = 0; k < 10; ++k) t.n1.push_back(d(rng)), t.n2.push_back(d(rng));
    return t;
}

AmbiguityFixSettings GlonassOn() {
    AmbiguityFixSettings s;
    s.fixGlonass = true;
    return s;
}

class SearchAndFixTest : public testsupport::TracedFilterTest {};

// Fixed DD value of a satellite against its group's reference, from the
// fixed structure.
double FixedDd(const KfState& s, int f, int slot) {
    const SvSet& set = f ? s.fixedL2 : s.fixedL1;
    // ddValue holds the L1 values first, then the L2 values, each in slot order. With eight slots
    // in fixedL1, the third slot of fixedL2 is at 8 + 2 = 10. The slot must be in the set, so
    // callers test that first.
    const int k = (f ? s.fixedL1.Count() : 0) + set.IndexOf(U(slot));
    return s.ddValue[U(k)];
}

// Goes through the four groups, GPS and GLONASS on each frequency, and compares every fixed
// satellite with the simulated difference to its group's reference. With requireAll a missing
// reference or satellite fails; without it only what was fixed is judged, so a state with nothing
// fixed passes.
void ExpectTrueIntegers(const KfState& s, const Truth& t, bool requireAll) {
    const std::vector<Satellite> sats = Constellation();
    int fixedCount = 0;
    for (int f = 0; f < 2; ++f)
        for (int g = 0; g < 2; ++g) {
            const int ref = f ? (g ? s.refGlnL2 : s.refGpsL2) : (g ? s.refGlnL1 : s.refGpsL1);
            if (requireAll) {
                // A failed ASSERT leaves only this helper, and the calling test carries on.
                ASSERT_GE(ref, 0) << "frequency " << f << " group " << g;
            }
            if (ref < 0) continue;
            int refIndex = -1;
            for (std::size_t k = 0; k < sats.size(); ++k)
                if (sats[k].slot == ref) refIndex = static_cast<int>(k);
            const std::vector<int>& truth = f ? t.n2 : t.n1;
            for (std::size_t k = 0; k < sats.size(); ++k) {
                const int slot = sats[k].slot;
                // Skips the other system and the reference itself, whose difference would be zero
                // by definition.
                if ((slot >= 64) != (g == 1) || slot == ref) continue;
                const bool fixed = (f ? s.fixedL2 : s.fixedL1).Test(U(slot));
                if (requireAll) {
                    EXPECT_TRUE(fixed) << slot;
                }
                if (!fixed) continue;
                ++fixedCount;
                // A satellite with integer 12 and a reference with -5 must give 17.
                EXPECT_EQ(FixedDd(s, f, slot), truth[k] - truth[refIndex]) << "slot " << slot << " L" << f + 1;
            }
        }
    if (requireAll) {
        // Each frequency gives 5 GPS and 3 GLONASS differences, since one satellite per group is
        // the reference: 2 · 8 = 16.
        EXPECT_EQ(fixedCount, 16);
    }
}

TEST_F(SearchAndFixTest, ShortBaselineFixesEveryDoubleDifferenceAtItsInteger) {
    std::mt19937 rng(1);
    const Truth t = MakeTruth(rng);
    KfState s;
    // Code noise of 0.3 m is about 1.6 cycles and phase noise 0.01 cycles, good enough for the
    // whole set to pass the ratio test.
    BatchFloatState(s, t, 0.3 / kLambda1, 0.01, rng);
    const AmbiguityFixSettings settings = GlonassOn();
    SvSet prefer;
    SvSet::Union(&prefer, &s.n1Set, &s.n2Set);
    double ratio = 0, dimension = 0;
    int newL1 = -1, newL2 = -1, searched = -1;
    const double q = s.TryFixAmbiguities(&settings, &prefer, 0, 2, &ratio, &dimension, 0.001, 1.0, 4, 8, &newL1,
                                         &newL2, &searched, true);
    EXPECT_GT(q, 1.0);
    EXPECT_EQ(searched, 16);
    EXPECT_EQ(dimension, 16.0);
    EXPECT_EQ(newL1, 10);
    EXPECT_EQ(newL2, 10);
    ExpectTrueIntegers(s, t, true);
    // Only the four references keep float states, plus position and clock.
    EXPECT_EQ(s.x.size(), 8);
    const int p = s.PositionIndex();
    // The position states are in L1 cycles, so they are turned into metres before the 5 mm
    // comparison.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.x[U(p + c)] * kLambda1, t.baseline[c], 0.005) << c;
}

// Every basis row holds for the simulated integers.
void ExpectRowsHold(const KfState& s, const Truth& t) {
    const std::vector<Satellite> sats = Constellation();
    for (std::uint32_t r = 0; r < s.basis.rowCount; ++r) {
        long long sum = 0;
        for (std::uint32_t c = 0; c < s.basis.keyCount; ++c) {
            const int key = s.basis.keys[c];
            // A key is the slot for L1 and the slot plus 96 for L2, so key 101 means slot 5 on L2.
            // The sum is formed in integers, which makes the comparison with the stored value
            // exact.
            for (std::size_t k = 0; k < sats.size(); ++k)
                if (sats[k].slot == key % 96) sum += static_cast<long long>(s.basis.rows[r][c]) * (key < 96 ? t.n1[k] : t.n2[k]);
        }
        EXPECT_EQ(static_cast<double>(sum), s.basis.values[r]) << "row " << r;
    }
}

TEST_F(SearchAndFixTest, NoisyDataFixesOnlyTrueIntegersThroughASubset) {
    // Two satellites with phase noise of several cycles, the others weighted
    // more cautiously than their noise: the whole set fails the ratio test,
    // the subset that the candidates agree on is fixed, and every integer
    // relation fixed is the simulated one.
    int partialFixes = 0;
    int failedFull = 0;
    for (int seed = 1; seed <= 10; ++seed) {
        std::mt19937 rng(seed);
        const Truth t = MakeTruth(rng);
        KfState base;
        BatchFloatState(base, t, 3.0 / kLambda1, 0.01, rng, 4.0, 0.05);
        const AmbiguityFixSettings settings = GlonassOn();
        SvSet prefer;
        SvSet::Union(&prefer, &base.n1Set, &base.n2Set);
        double ratio = 0, dimension = 0;
        int newL1 = 0, newL2 = 0, searched = 0;
        // Reseeding gives the full and the subset run the same random draws, and clearing the
        // trace makes the later text search see this run alone.
        auto run = [&](KfState& s, int minPartial) {
            Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
            trace_.clear();
            return s.TryFixAmbiguities(&settings, &prefer, 0, 2, &ratio, &dimension, 0.001, 1.0, 125, minPartial,
                                       &newL1, &newL2, &searched, true);
        };
        KfState full;
        full.CopyFrom(base);
        // A smallest subset of 100 is more than the 16 differences available, so this run can only
        // fix the whole set.
        if (run(full, 100) > 1.0) continue;  // the whole set passed: not this test's case
        ++failedFull;
        EXPECT_FALSE(full.fixedL1.Any() || full.fixedL2.Any());
        KfState s;
        s.CopyFrom(base);
        run(s, 2);
        // The trace text is what tells that a subset was fixed. Seeds without one are skipped here
        // and show up only in the final counts.
        if (trace_.find("Ambiguity fixed partial") == std::string::npos) continue;
        ++partialFixes;
        SCOPED_TRACE(seed);
        EXPECT_GE(s.basis.rowCount, 1u);
        ExpectRowsHold(s, t);
        ExpectTrueIntegers(s, t, false);
    }
    // Seeds fixed: six of ten fail as a whole, four of those fix 12 of 16.
    EXPECT_EQ(failedFull, 6);
    EXPECT_EQ(partialFixes, 4);
}

TEST_F(SearchAndFixTest, ReliabilityOutsideTheTableSearchesNothing) {
    std::mt19937 rng(2);
    const Truth t = MakeTruth(rng);
    KfState s;
    BatchFloatState(s, t, 0.3 / kLambda1, 0.01, rng);
    for (int level : {0, 5}) {
        AmbiguityFixSettings settings = GlonassOn();
        settings.fixingReliability = level;
        ContrastRatioFilter smoother(1);
        // The values -1 and 77 are markers: the outputs must be overwritten with 0 and 1, while an
        // untouched searchCount shows that no search was set up.
        double ratio = -1, dimension = -1;
        Workspace().searchCount = 77;
        EXPECT_EQ(s.SearchAndFixAmbiguities(&settings, nullptr, nullptr, nullptr, nullptr, 0, 1.0, &ratio, &dimension,
                                            0.001, &smoother, true, nullptr, SearchFilterLink{}),
                  0.0);
        EXPECT_EQ(ratio, 0.0);
        EXPECT_EQ(dimension, 1.0);
        EXPECT_EQ(Workspace().searchCount, 77u);
        EXPECT_FALSE(s.fixedL1.Any());
        int newL1 = 0, newL2 = 0, searched = 0;
        // TryFixAmbiguities gets the level as an argument, and must refuse it as the other entry
        // does.
        const double q = s.TryFixAmbiguities(&settings, nullptr, 0, level, &ratio, &dimension, 0.001, 1.0, 4, 8,
                                             &newL1, &newL2, &searched, true);
        EXPECT_EQ(q, 0.0);
    }
}

TEST_F(SearchAndFixTest, PerEpochFixResetsTheSmootherAndTentativeStateTakesWeakFixes) {
    std::mt19937 rng(3);
    const Truth t = MakeTruth(rng);
    KfState base;
    BatchFloatState(base, t, 0.3 / kLambda1, 0.01, rng);
    const AmbiguityFixSettings settings = GlonassOn();
    SvSet prefer;
    SvSet::Union(&prefer, &base.n1Set, &base.n2Set);

    // Smoothing over one epoch passes the normalised ratio through: a fix.
    {
        KfState s;
        s.CopyFrom(base);
        ContrastRatioFilter smoother(1);
        double ratio = 0, dimension = 0;
        const double q = s.SearchAndFixAmbiguities(&settings, &prefer, nullptr, nullptr, nullptr, 0, 1.0, &ratio,
                                                   &dimension, 0.001, &smoother, true, nullptr, SearchFilterLink{});
        EXPECT_GE(q, 1.0);
        // The result is the raw ratio divided by the threshold for 16 differences at level 2, so 1
        // is the limit for a fix.
        EXPECT_NEAR(q, ratio / GetRatioThreshold(16, 2), 1e-9 * q);
        // A fix clears the smoother, so the next epoch does not build on the ratio that led to it.
        EXPECT_EQ(smoother.Value(), 0.0);
        ExpectTrueIntegers(s, t, true);
    }
    // Smoothed over many epochs the same ratio stays below 1: the float state
    // stays float, the tentative state gets the fix.
    {
        KfState s, tentative;
        s.CopyFrom(base);
        // With so long a span one epoch moves the smoothed value only a tiny part of the way from
        // zero to the ratio, so it stays positive but far below 1.
        ContrastRatioFilter smoother(100000);
        double ratio = 0, dimension = 0;
        const double q = s.SearchAndFixAmbiguities(&settings, &prefer, nullptr, nullptr, nullptr, 0, 1.0, &ratio,
                                                   &dimension, 0.001, &smoother, true, &tentative, SearchFilterLink{});
        EXPECT_GT(q, 0.0);
        EXPECT_LT(q, 1.0);
        EXPECT_EQ(smoother.Value(), q);
        EXPECT_FALSE(s.fixedL1.Any() || s.fixedL2.Any());
        EXPECT_EQ(s.x.size(), base.x.size());
        ExpectTrueIntegers(tentative, t, true);
    }
    // The young-ambiguity screen of the filter can stop the search.
    {
        KfState s;
        s.CopyFrom(base);
        ContrastRatioFilter smoother(1);
        double ratio = 0, dimension = 0;
        SearchFilterLink link;
        // Returns false, which stops the search, only for the arguments 6 and 30. With other
        // limits the search would go on and fix, so the test also checks what is passed in.
        link.dropYoungAmbiguities = [](void*, SvSet*, SvSet*, int minDd, int minAge) {
            return minDd == 6 && minAge == 30 ? false : true;
        };
        EXPECT_EQ(s.SearchAndFixAmbiguities(&settings, &prefer, nullptr, nullptr, nullptr, 0, 1.0, &ratio, &dimension,
                                            0.001, &smoother, true, nullptr, link),
                  0.0);
        EXPECT_FALSE(s.fixedL1.Any());
    }
}

// The comparison with the threshold is strict: a ratio equal to it does not fix, and one a single
// step above does. The limit is placed at the ratio that a first run measures.
TEST_F(SearchAndFixTest, TryFixAtTheThresholdDoesNotFix) {
    std::mt19937 rng(4);
    const Truth t = MakeTruth(rng);
    KfState base;
    BatchFloatState(base, t, 0.3 / kLambda1, 0.01, rng);
    const AmbiguityFixSettings settings = GlonassOn();
    double ratio = 0, dimension = 0;
    int a = 0, b = 0, c = 0;
    auto run = [&](KfState& s, double threshold) {
        // The ratio has to repeat to the last bit, which needs the same random draws in each run.
        // The subset size of 100 keeps partial fixing out.
        Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
        return s.TryFixAmbiguities(&settings, nullptr, 0, 2, &ratio, &dimension, 0.001, threshold, 4, 100, &a, &b,
                                   &c, true);
    };
    KfState probe;
    probe.CopyFrom(base);
    // No ratio reaches 1e300, so this run reports the value without fixing anything.
    const double q = run(probe, 1e300);
    ASSERT_GT(q, 0.0);
    EXPECT_FALSE(probe.fixedL1.Any());
    KfState at;
    at.CopyFrom(base);
    EXPECT_EQ(run(at, q), q);
    EXPECT_FALSE(at.fixedL1.Any());
    KfState below;
    below.CopyFrom(base);
    // nextafter gives the largest double below q, the closest threshold that q still exceeds.
    EXPECT_EQ(run(below, std::nextafter(q, 0.0)), q);
    EXPECT_TRUE(below.fixedL1.Any());
}

}  // namespace

namespace {

TEST_F(SearchAndFixTest, KnownBaselineScreensTheCandidates) {
    std::mt19937 rng(6);
    const Truth t = MakeTruth(rng);
    KfState base;
    BatchFloatState(base, t, 0.3 / kLambda1, 0.01, rng);
    const double length = std::sqrt(t.baseline[0] * t.baseline[0] + t.baseline[1] * t.baseline[1] +
                                    t.baseline[2] * t.baseline[2]);
    // Elevation of the baseline in whole degrees, rounded up: asin(14.6 / 324.7) is about 2.58°,
    // which gives 3.
    const int angle = static_cast<int>(std::ceil(std::asin(t.baseline[2] / length) * 180.0 / 3.141592653589793));
    struct Case {
        double knownLength;
        double tolerance;  // m
        const char* expect;  // "one", "none" or "all"
    };
    // The true length with a narrow tolerance leaves one candidate, a length wrong by 5 m leaves
    // none, and a tolerance of 1000 km lets all of them through.
    const Case cases[] = {{length, 0.02, "one"}, {length + 5.0, 0.02, "none"}, {length, 1e6, "all"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        KfState s;
        s.CopyFrom(base);
        FilterWorkspace& w = Workspace();
        w.SeedRandom(FilterWorkspace::kRandomSeed);
        // Has to come before FixAmbiguitiesPartial, because it fills the workspace with the float
        // ambiguities and their count, which are read just below.
        ASSERT_TRUE(s.BuildSearchSystem(nullptr, nullptr, nullptr, nullptr));
        const int m = static_cast<int>(w.searchCount);
        double frac[kMaxSearchAmbiguities];
        // floor makes the fraction fall in [0, 1) for negative values too: -2.3 gives 0.7.
        for (int i = 0; i < m; ++i) frac[i] = w.workState[U(i)] - std::floor(w.workState[U(i)]);
        AmbiguityFixSettings settings = GlonassOn();
        settings.arrowOperation = true;
        settings.knownLength = c.knownLength;
        settings.knownAngle = angle;
        settings.lengthToleranceFactor1 = c.tolerance;
        settings.lengthToleranceFactor2 = 1.0;
        ArenaMatrix axes(3, 3, 3, 3);
        // Identity axes leave the baseline unrotated, so the known angle can be taken straight
        // from its components.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) axes.rows[r][k] = r == k ? 1.0 : 0.0;
        double ratio = 0, dimension = 0, full = 0, q = 0;
        bool partial = false;
        int fix[kMaxSearchAmbiguities];
        // The call returns 1 in all three cases, so the outcome of the screening shows only in q.
        ASSERT_EQ(s.FixAmbiguitiesPartial(2, &ratio, &dimension, 0.001, 1.5, 4, &partial, &full, &q, fix, frac,
                                          nullptr, &axes, &settings),
                  1.0);
        if (std::string(c.expect) == "one") {
            // A single surviving candidate has no runner-up to form a ratio with, and q is set to
            // the fixed value 1.01, just above the limit. With no survivor it is 0.01, and with
            // several it is the usual normalised ratio.
            EXPECT_EQ(q, 1.01);
        } else if (std::string(c.expect) == "none") {
            EXPECT_EQ(q, 0.01);
        } else {
            EXPECT_NEAR(q, ratio / GetRatioThreshold(m, 2), 1e-12 * q);
        }
    }
}

}  // namespace

namespace {

// Here the limit is inclusive: a smoothed value of exactly 1 fixes, unlike the strict threshold of
// TryFixAmbiguities.
TEST_F(SearchAndFixTest, SmoothedRatioOfExactlyOneFixes) {
    std::mt19937 rng(3);
    const Truth t = MakeTruth(rng);
    KfState base;
    BatchFloatState(base, t, 3.0 / kLambda1, 0.01, rng, 2.0, 0.05);
    const AmbiguityFixSettings settings = GlonassOn();
    double ratio = 0, dimension = 0;
    int a = 0, b = 0, c = 0;
    KfState probe;
    probe.CopyFrom(base);
    // The same references in every run, so that the ratios agree to the bit.
    Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
    const double q = probe.TryFixAmbiguities(&settings, nullptr, 0, 2, &ratio, &dimension, 0.001, 1e300, 4, 100, &a,
                                             &b, &c, true);
    // With two-epoch smoothing from 2 − q the smoothed value is 1 exactly
    // (every step of v + (q − v)/2 is exact for q in [1, 2]).
    ASSERT_GE(q, 1.0);
    // The two bounds are what make the smoothing step exact. Outside them the sum could round and
    // miss 1.
    ASSERT_LE(q, 2.0);
    for (bool exactlyOne : {true, false}) {
        SCOPED_TRACE(exactlyOne);
        KfState s;
        s.CopyFrom(base);
        ContrastRatioFilter smoother(2);
        // For q = 1.4 the start is 0.6, and 0.6 + 0.8 / 2 = 1. Starting 1e-9 lower ends about
        // 5e-10 below 1, which must not fix.
        const double start = exactlyOne ? 2.0 - q : 2.0 - q - 1e-9;
        smoother.Reset(start);
        const double smoothed = start + (q - start) * 0.5;
        // Confirms that the arithmetic lands on the intended side before the search is judged by
        // it.
        ASSERT_EQ(smoothed == 1.0, exactlyOne);
        Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
        const double got = s.SearchAndFixAmbiguities(&settings, nullptr, nullptr, nullptr, nullptr, 0, 1.0, &ratio,
                                                     &dimension, 0.001, &smoother, true, nullptr, SearchFilterLink{});
        EXPECT_EQ(got, smoothed);
        EXPECT_EQ(s.fixedL1.Any(), exactlyOne);
        // After a fix the smoother is back at zero; without one it keeps the value for the next
        // epoch.
        EXPECT_EQ(smoother.Value(), exactlyOne ? 0.0 : smoothed);
    }
}

}  // namespace

namespace {

TEST_F(SearchAndFixTest, CandidateCountsAreClampedInBothEntries) {
    std::mt19937 rng(4);
    const Truth t = MakeTruth(rng);
    KfState base;
    BatchFloatState(base, t, 0.3 / kLambda1, 0.01, rng);
    double ratio = 0, dimension = 0;
    // Hands the candidate count over as an argument, while perEpoch below passes it through the
    // settings. Both work on a fresh copy with the same seed, so the count is all that differs
    // between calls.
    auto tryFix = [&](int candidates) {
        KfState s;
        s.CopyFrom(base);
        const AmbiguityFixSettings settings = GlonassOn();
        int a = 0, b = 0, c = 0;
        Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
        return s.TryFixAmbiguities(&settings, nullptr, 0, 2, &ratio, &dimension, 0.001, 1e300, candidates, 100, &a,
                                   &b, &c, true);
    };
    auto perEpoch = [&](int candidates) {
        KfState s;
        s.CopyFrom(base);
        AmbiguityFixSettings settings = GlonassOn();
        settings.integersSearched = candidates;
        ContrastRatioFilter smoother(1);
        Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
        return s.SearchAndFixAmbiguities(&settings, nullptr, nullptr, nullptr, nullptr, 0, 1.0, &ratio, &dimension,
                                         0.001, &smoother, true, nullptr, SearchFilterLink{});
    };
    // Without subset fixing the ratio does not depend on how many candidates
    // are kept, so 1 must behave as 2 and 200 as 125 (not fail).
    for (auto run : {std::function<double(int)>(tryFix), std::function<double(int)>(perEpoch)}) {
        const double two = run(2);
        ASSERT_GT(two, 0.0);
        EXPECT_EQ(run(1), two);
        EXPECT_EQ(run(200), run(125));
        EXPECT_EQ(run(125), two);
    }
}

}  // namespace

namespace {

// The limit for a subset is inclusive. A first run finds the subset's ratio, a second uses it as
// the threshold and must still fix, and a third uses the next larger double and must leave the
// state alone.
TEST_F(SearchAndFixTest, SubsetRatioEqualToThePartialThresholdIsFixed) {
    const AmbiguityFixSettings settings = GlonassOn();
    struct Result {
        double returned, q, full;
        bool partial;
        std::vector<double> x;
    };
    auto run = [&](const KfState& base, double partialThreshold) {
        KfState s;
        s.CopyFrom(base);
        FilterWorkspace& w = Workspace();
        w.SeedRandom(FilterWorkspace::kRandomSeed);
        // partial starts as true, so if the search system cannot be built the seed is not skipped
        // as unsuitable but fails the expectations further down.
        Result r{0, 0, 0, true, {}};
        if (!s.BuildSearchSystem(nullptr, nullptr, nullptr, nullptr)) return r;
        const int m = static_cast<int>(w.searchCount);
        double frac[kMaxSearchAmbiguities];
        for (int i = 0; i < m; ++i) frac[i] = w.workState[U(i)] - std::floor(w.workState[U(i)]);
        double ratio = 0, dimension = 0;
        int fix[kMaxSearchAmbiguities];
        r.returned = s.FixAmbiguitiesPartial(2, &ratio, &dimension, 0.001, partialThreshold, 125, &r.partial, &r.full,
                                             &r.q, fix, frac, nullptr, nullptr, &settings);
        // The states are copied out because s ends with the lambda, and the last check compares
        // them with the float states.
        r.x.assign(s.x.begin, s.x.end);
        return r;
    };
    int checked = 0;
    // Stops at the first seed whose data lead to a subset fix.
    for (int seed = 1; seed <= 10 && checked == 0; ++seed) {
        std::mt19937 rng(seed);
        const Truth t = MakeTruth(rng);
        KfState base;
        BatchFloatState(base, t, 3.0 / kLambda1, 0.01, rng, 4.0, 0.05);
        const Result first = run(base, 1.0);
        if (!first.partial) continue;
        ++checked;
        SCOPED_TRACE(seed);
        const Result equal = run(base, first.q);
        EXPECT_TRUE(equal.partial);
        EXPECT_EQ(equal.q, first.q);
        const Result above = run(base, std::nextafter(first.q, 1e300));
        EXPECT_EQ(above.returned, 1.0);
        EXPECT_FALSE(above.partial);
        // When the subset is refused, q falls back to the ratio of the whole set, which is below 1
        // here.
        EXPECT_EQ(above.q, above.full);
        EXPECT_LT(above.q, 1.0);
        // Compared for equality without a tolerance, so a refused subset must leave every state
        // value as it was.
        EXPECT_EQ(above.x, std::vector<double>(base.x.begin, base.x.end));
    }
    // Without this the test would pass without checking anything if no seed gave a subset fix.
    EXPECT_EQ(checked, 1);
}

}  // namespace

}  // namespace filter_search_and_fix_tests
