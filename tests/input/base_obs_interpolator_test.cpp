// The base-observation history: ring, arcs, windows, Neville interpolation,
// clock-jump invariance, withheld real epochs, and two interpolators at once.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/ephemeris_fixtures.h"
#include "foundation/ephemeris_store.h"
#include "input/base_obs_interpolator.h"
#include "input/clock_jump_repair.h"
#include "input/obs_test_epochs.h"

namespace input_base_obs_interpolator_tests {

using obstest::kC;
using obstest::kLambda1;
using obstest::kLambda2;

namespace {

const GpsTime kT0(2245, 36000.0);
const int32_t kNoFlags[96][4] = {};

// Code (travel time, s) and phase (cycles) of one satellite as functions of
// the epoch time offset from kT0.
using Signal = std::function<double(double)>;

ObsEpoch SyntheticEpoch(double dt, const std::vector<int>& sats, const Signal& code, const Signal& phase)
{
    ObsEpoch ep;
    ep.time = kT0 + dt;
    for (int s : sats) {
        SatObs* so = ep.AddSat(s);
        ObsValue* v = so->AddObs("1C");
        v->codeTime = code(dt) + s * 1e-4;
        v->phase = phase(dt) + s * 1000.0;
        v->phaseStatus = kPhaseStateValid;
    }
    return ep;
}

std::unique_ptr<BaseObsInterpolator> Filled(const std::vector<double>& offsets, const std::vector<int>& sats,
                                            const Signal& code, const Signal& phase,
                                            const std::function<void(int, int32_t (*)[4])>& flagsOf = {})
{
    auto h = std::make_unique<BaseObsInterpolator>();
    h->baseL1Group = kGroupL1CA;
    for (size_t k = 0; k < offsets.size(); ++k) {
        int32_t flags[96][4] = {};
        if (flagsOf) flagsOf(static_cast<int>(k), flags);
        h->AddEpoch(SyntheticEpoch(offsets[k], sats, code, phase), 0, 0, flags, 0.0);
    }
    return h;
}

std::vector<double> Seconds(int n, double step = 1.0)
{
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(k * step);
    return v;
}

const Signal kSmoothCode = [](double t) { return 0.07 + 2e-6 * t + 1e-10 * t * t; };
const Signal kSmoothPhase = [](double t) { return 1.1e8 + 4000.0 * t - 0.5 * t * t; };

TEST(BaseHistory, CentralIntervalAndWindowOfSixteenEpochs)
{
    auto h = Filled(Seconds(16), {5}, kSmoothCode, kSmoothPhase);
    EXPECT_EQ(h->Count(), 16);
    GpsTime t7, t8;
    h->CentralInterval(&t7, &t8);
    EXPECT_EQ(t7, kT0 + 7.0);
    EXPECT_EQ(t8, kT0 + 8.0);
    EphemerisStore eph;
    ObsEpoch out;
    EXPECT_EQ(h->InterpolateEpoch(out, kT0 + 7.5, eph), 0);
    EXPECT_EQ(h->Ring().nearest, 7);
    EXPECT_EQ(h->Series(5, kHistoryL1Code).windowFirst, 3);
    EXPECT_EQ(h->Series(5, kHistoryL1Phase).windowFirst, 3);
    ASSERT_EQ(out.satCount, 1);
    EXPECT_EQ(out.time, kT0 + 7.5);
    // Both L1 signals carry the values; the phase state follows the samples.
    for (const char* code : {"1C", "1P"}) {
        const ObsValue* v = out.sats[0].FindObs(code);
        ASSERT_NE(v, nullptr) << code;
        EXPECT_NEAR(v->codeTime, kSmoothCode(7.5) + 5e-4, 1e-15);
        EXPECT_NEAR(v->phase, kSmoothPhase(7.5) + 5000.0, 1e-6);
        EXPECT_EQ(v->phaseStatus, kPhaseStateValid);
    }
    EXPECT_EQ(out.sats[0].FindObs("2P"), nullptr);
}

// A polynomial of degree up to 7 comes back to rounding, also at uneven
// spacing.
TEST(BaseHistory, PolynomialsUpToDegreeSevenAreReproduced)
{
    const double coef[8] = {3.0e7, 700.0, -0.4, 2e-3, -3e-5, 4e-7, -2e-9, 5e-12};
    EphemerisStore eph;
    for (int degree = 0; degree <= 7; ++degree) {
        for (double step : {1.0, 0.5, 30.0}) {
            const Signal poly = [&](double t) {
                double y = 0;
                for (int i = degree; i >= 0; --i) y = y * t + coef[i];
                return y;
            };
            const Signal code = [&](double t) { return poly(t) / kC; };
            auto h = Filled(Seconds(16, step), {9}, code, poly);
            for (double frac : {0.0, 0.1, 0.5, 0.93, 1.0}) {
                const double t = (7 + frac) * step;
                ObsEpoch out;
                h->InterpolateEpoch(out, kT0 + t, eph);
                ASSERT_EQ(out.satCount, 1);
                const double scale = std::fabs(poly(t)) * 1e-14 + 1e-9;
                EXPECT_NEAR(out.sats[0].obs[0].phase, poly(t) + 9000.0, scale) << degree << " " << step << " " << t;
                EXPECT_NEAR(out.sats[0].obs[0].codeTime * kC, poly(t) + 9e-4 * kC, 1e-6) << degree;
            }
        }
    }
}

TEST(BaseHistory, GapsRestartTheHistoryOrStartAnArc)
{
    // 1, 1, 1, then 20 s: the history restarts.
    auto h = Filled({0, 1, 2, 3, 23}, {5}, kSmoothCode, kSmoothPhase);
    EXPECT_EQ(h->Count(), 1);
    // 1, 1, 1, then 6 s: a new arc in the phase series only.
    h = Filled({0, 1, 2, 3, 9}, {5}, kSmoothCode, kSmoothPhase);
    EXPECT_EQ(h->Count(), 5);
    EXPECT_TRUE(h->Ring().gapFlag);
    const HistorySeries& phase = h->Series(5, kHistoryL1Phase);
    const HistorySeries& code = h->Series(5, kHistoryL1Code);
    EXPECT_EQ(phase.arcs[4], phase.arcs[3] + 1);
    EXPECT_EQ(code.arcs[4], code.arcs[3]);
    // 1, 1, 1, then 5 s: neither.
    h = Filled({0, 1, 2, 3, 8}, {5}, kSmoothCode, kSmoothPhase);
    EXPECT_FALSE(h->Ring().gapFlag);
    EXPECT_EQ(h->Series(5, kHistoryL1Phase).arcs[4], h->Series(5, kHistoryL1Phase).arcs[3]);
}

// After a restart the old slots are no samples: nothing is interpolated
// until the history has refilled.
TEST(BaseHistory, RestartedHistoryInterpolatesNothingFromOldSlots)
{
    std::vector<double> t = Seconds(16);
    t.push_back(40);
    for (int k = 1; k <= 4; ++k) t.push_back(40 + k);
    auto h = Filled(t, {5}, kSmoothCode, kSmoothPhase);
    EXPECT_EQ(h->Count(), 5);
    EphemerisStore eph;
    ObsEpoch out;
    h->InterpolateEpoch(out, kT0 + 42.5, eph);
    EXPECT_EQ(out.satCount, 0);
}

TEST(BaseHistory, MissingEpochsEmptyASeries)
{
    struct Case {
        int missing;
        bool empty;
    };
    for (const Case c : {Case{8, false}, Case{9, true}}) {
        auto h = std::make_unique<BaseObsInterpolator>();
        for (int k = 0; k < 4 + c.missing; ++k) {
            std::vector<int> sats = {5, 7};
            if (k >= 4) sats = {7};
            h->AddEpoch(SyntheticEpoch(k, sats, kSmoothCode, kSmoothPhase), 0, 0, kNoFlags, 0.0);
        }
        EXPECT_EQ(h->Series(5, kHistoryL1Code).count == 0, c.empty) << c.missing;
        EXPECT_EQ(h->Series(5, kHistoryL1Phase).count == 0, c.empty) << c.missing;
        EXPECT_EQ(h->Series(7, kHistoryL1Code).count, 4 + c.missing);
    }
}

// A flagged phase sample at epoch 10 starts a new arc: phase windows over
// epochs 9 and 10 are impossible, code windows are not affected.
TEST(BaseHistory, FlaggedSampleStartsAnArc)
{
    auto h = Filled(Seconds(16), {5}, kSmoothCode, kSmoothPhase, [](int k, int32_t (*flags)[4]) {
        if (k == 10) flags[4][1] = 1;
    });
    EphemerisStore eph;
    struct Case {
        double t;
        bool phase;
    };
    for (const Case c : {Case{7.5, true}, Case{9.5, false}, Case{10.5, false}}) {
        ObsEpoch out;
        h->InterpolateEpoch(out, kT0 + c.t, eph);
        ASSERT_EQ(out.satCount, 1) << c.t;
        EXPECT_NEAR(out.sats[0].obs[0].codeTime, kSmoothCode(c.t) + 5e-4, 1e-16) << c.t;
        EXPECT_EQ(out.sats[0].obs[0].phase != 0.0, c.phase) << c.t;
    }
}

TEST(BaseHistory, DuplicateTimeIsIgnored)
{
    auto h = Filled(Seconds(10), {5}, kSmoothCode, kSmoothPhase);
    const Signal other = [](double) { return 0.5; };
    h->AddEpoch(SyntheticEpoch(9, {5}, other, other), 0, 0, kNoFlags, 0.0);
    h->AddEpoch(SyntheticEpoch(4, {5}, other, other), 0, 0, kNoFlags, 0.0);
    EXPECT_EQ(h->Count(), 10);
    EXPECT_EQ(h->Series(5, kHistoryL1Code).count, 10);
    EXPECT_EQ(h->Ring().head, 9);
    EXPECT_DOUBLE_EQ(h->Series(5, kHistoryL1Phase).values[9], kSmoothPhase(9) + 5000.0);
}

// Samples of a receiver whose clock jumps by +1 ms between epochs 7 and 8,
// built from a smooth range at the true reception time (tag minus clock).
// Once the phase jumps with the code, once it does not (its clock term stays
// smooth).  The interpolation equals what a receiver whose clock stays as at
// the nearest epoch measures: < 0.1 mm of range.  GPS 5 on L1/L2 and GLONASS
// 40 on channel -7.
TEST(BaseHistory, ClockJumpChangesNeitherCodeNorPhase)
{
    EphemerisStore eph;
    EphemerisRecord glo = fixtures::GloRecord(40, 2245, 1, 36000);
    glo.glo.channel = -7;
    eph.AddEphemeris(&glo);
    const double f1Glo = 1598.0625e6;
    struct Sat {
        int number;
        double lambda1, lambda2;
    };
    const Sat sats[] = {{5, kLambda1, kLambda2}, {40, kC / f1Glo, kC / (f1Glo * 7 / 9)}};
    const double clock0 = 2.3e-4;
    auto range = [](int sat, double trueTime) {
        const double x = trueTime - 7.5;
        return 2.2e7 + 150 * sat + 650.0 * x - 0.12 * x * x + 3e-4 * x * x * x + 4.0 * std::sin(0.05 * x);
    };
    for (bool phaseJumps : {true, false}) {
        for (double t : {7.3, 7.7, 6.1, 9.0}) {
            BaseObsInterpolator h;
            h.baseL1Group = kGroupL1CA;
            h.baseL2Group = kGroupL2P;
            for (int k = 0; k < 16; ++k) {
                const int jump = k >= 8 ? 1 : 0;
                const double clock = clock0 + jump * 1e-3;
                ObsEpoch ep;
                ep.time = kT0 + k;
                for (const Sat& s : sats) {
                    const double rho = range(s.number, k - clock);
                    const double code = rho + kC * clock;
                    const double carrier = rho + kC * (phaseJumps ? clock : clock0);
                    obstest::AddSignal(ep, s.number, "1C", code, carrier / s.lambda1);
                    obstest::AddSignal(ep, s.number, "2P", code, carrier / s.lambda2);
                }
                // The base repair counts code jumps and jumps of code minus carrier.
                h.AddEpoch(ep, jump, phaseJumps ? 0 : jump, kNoFlags, 0.0);
            }
            ObsEpoch out;
            h.InterpolateEpoch(out, kT0 + t, eph);
            ASSERT_EQ(out.satCount, 2);
            const double clockR = clock0 + (h.Ring().nearest >= 8 ? 1e-3 : 0.0);
            EXPECT_EQ(h.Ring().nearest, static_cast<int>(std::floor(t + 0.5)));
            for (int i = 0; i < 2; ++i) {
                const Sat& s = sats[i];
                ASSERT_EQ(out.sats[i].satellite, s.number);
                const double rho = range(s.number, t - clockR);
                const double code = rho + kC * clockR;
                const double carrier = rho + kC * (phaseJumps ? clockR : clock0);
                const ObsValue* l1 = out.sats[i].FindObs("1C");
                const ObsValue* l2 = out.sats[i].FindObs("2P");
                ASSERT_NE(l1, nullptr);
                ASSERT_NE(l2, nullptr);
                const char* kind = phaseJumps ? "code and phase jump" : "code jumps";
                EXPECT_NEAR(l1->codeTime * kC, code, 1e-4) << kind << " t " << t << " sat " << s.number;
                EXPECT_NEAR(l2->codeTime * kC, code, 1e-4) << kind << " t " << t << " sat " << s.number;
                EXPECT_NEAR(l1->phase * s.lambda1, carrier, 1e-4) << kind << " t " << t << " sat " << s.number;
                EXPECT_NEAR(l2->phase * s.lambda2, carrier, 1e-4) << kind << " t " << t << " sat " << s.number;
            }
        }
    }
}

// The rtk-sim base kept at every 5th second, interpolated at the seconds
// between against the recorded values.  Returns the worst code and phase
// errors (m) and the number of values compared; the base goes through its
// repair in base-history mode on the way in, as the input manager feeds it.
struct WithheldResult {
    double code = 0, phase = 0;
    int compared = 0;
    bool finite = true;
    std::vector<double> values;
};

WithheldResult InterpolateWithheld(int firstKept)
{
    const std::vector<ObsEpoch>& all = obstest::RtkSimBase();
    EphemerisStore eph;
    ClockJumpRepair repair;
    repair.EnterBaseHistoryMode();
    repair.l1Group = kGroupL1CA;
    repair.l2Group = kGroupL2Civil;
    repair.frequencyCount = 2;
    auto h = std::make_unique<BaseObsInterpolator>();
    h->baseL1Group = kGroupL1CA;
    h->baseL2Group = kGroupL2Civil;
    WithheldResult r;
    for (size_t k = firstKept; k < all.size(); k += 5) {
        ObsEpoch ep = all[k];
        repair.Apply(ep, eph);
        h->AddEpoch(ep, repair.codeJumpTotalMs, repair.phaseJumpTotalMs, repair.satFlags, 0.0);
        if (h->Count() < 16) continue;
        GpsTime t7, t8;
        h->CentralInterval(&t7, &t8);
        for (size_t j = 0; j < all.size(); ++j) {
            const ObsEpoch& truth = all[j];
            if (!(truth.time > t7 && truth.time < t8)) continue;
            ObsEpoch out;
            h->InterpolateEpoch(out, truth.time, eph);
            for (int i = 0; i < truth.satCount; ++i) {
                const SatObs& ts = truth.sats[i];
                SatObs* os = out.FindSat(ts.satellite);
                if (os == nullptr) {
                    r.finite = false;
                    continue;
                }
                const struct {
                    const char* code;
                    double lambda;
                } bands[2] = {{"1C", kLambda1}, {"2X", kLambda2}};
                for (const auto& b : bands) {
                    const ObsValue* tv = ts.FindObs(b.code);
                    const ObsValue* ov = os->FindPreferredObs(b.code[0] == '1' ? kGroupL1CA : kGroupL2Civil);
                    if (tv == nullptr || ov == nullptr || !std::isfinite(ov->codeTime) || !std::isfinite(ov->phase)) {
                        r.finite = false;
                        continue;
                    }
                    r.code = std::max(r.code, std::fabs(ov->codeTime - tv->codeTime) * kC);
                    r.phase = std::max(r.phase, std::fabs(ov->phase - tv->phase) * b.lambda);
                    r.values.push_back(ov->phase);
                    ++r.compared;
                }
            }
        }
    }
    return r;
}

TEST(BaseHistory, WithheldRtkSimEpochsAreRecovered)
{
    const WithheldResult r = InterpolateWithheld(0);
    EXPECT_TRUE(r.finite);
    // 25 kept epochs give 10 central intervals of 4 withheld seconds, 12
    // satellites on two bands.
    EXPECT_EQ(r.compared, 10 * 4 * 12 * 2);
    EXPECT_LT(r.phase, 0.002);
    EXPECT_LT(r.code, 0.05);
}

// Each interpolator keeps its own ring: two at once on two threads give
// what each gives alone.
TEST(ThreadsBaseHistory, TwoInterpolatorsAtOnce)
{
    const WithheldResult aloneA = InterpolateWithheld(0);
    const WithheldResult aloneB = InterpolateWithheld(2);
    ASSERT_GT(aloneA.compared, 0);
    ASSERT_GT(aloneB.compared, 0);
    WithheldResult a, b;
    std::thread ta([&] { a = InterpolateWithheld(0); });
    std::thread tb([&] { b = InterpolateWithheld(2); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.values, aloneA.values);
    EXPECT_EQ(b.values, aloneB.values);
    EXPECT_NE(a.values, b.values);
}

} // namespace

}  // namespace input_base_obs_interpolator_tests
