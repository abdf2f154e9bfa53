/*
 * Drives the smoothers through hand-computed epochs and checks states, gains, counters and exact
 * log text. Each slot keeps a value and a rate per satellite. An update predicts every active
 * satellite, estimates one offset shared by the measured ones, drops outliers and corrects the
 * rest by the residual left after the offset. The fixture tests run one slot this way, and the
 * order matters: predictions and rates used as references are read before the step that changes
 * them. The remaining tests cover the filter model against its closed form, and the four slots of
 * a base with their offset alignment and carrier conversion.
 */
#include "vrs/vrs_smoothers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support/vrs_log_scratch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_smoothers_tests {

namespace {

// Speed of light in m/s and the GPS L1 and L2 carrier frequencies in Hz. Cycles times kC / f gives
// metres: 1.1e8 cycles on L1 are about 2.093e7 m.
constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6;
constexpr double kF2 = 1227.60e6;

// A valid start epoch is needed because a slot that has never run carries an invalid default time.
const GpsTime kT0(2300, 3600.0);

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet s;
    for (const int id : ids) s.Insert(id);
    return s;
}

// Offset and weight begin at -1 so that a 0.0 written by the update can be told from an output
// that was never written.
struct Outcome {
    double offset = -1.0;
    double weight = -1.0;
    VrsSatSet outliers;
    VrsSatSet resets;
};

// Runs one epoch and gathers the four outputs. The array z is indexed by satellite number, so it
// has all 64 places even when few satellites are measured.
Outcome Step(SlotSmoother& slot, const GpsTime& t, const VrsSatSet& measured, const std::array<double, 64>& z)
{
    Outcome o;
    slot.Update(t, measured, z.data(), &o.offset, &o.weight, &o.outliers, &o.resets);
    return o;
}

// The value each satellite's smoother predicts at dt, plus extra.
std::array<double, 64> Predicted(const SlotSmoother& slot, double dt, const std::array<double, 64>& extra)
{
    // Call this before the step it feeds: dt counts from the state the slot holds now. When it is
    // written as an argument of Step it is still evaluated first, so the measurements have exactly
    // the residuals given in extra.
    std::array<double, 64> z{};
    for (int sv = 0; sv < 64; ++sv) {
        double var = 0.0;
        z[sv] = slot.Predict(sv, dt, &var) + extra[sv];
    }
    return z;
}

// Builds the expected log line. The %2d fields pad single digits, so satellite 3 of base 5 reads
// "Code L1 :  3 (recNum:  5)"; the blank before the colon belongs to the slot name.
std::string Excluded(const char* name, int sv, int rec)
{
    char line[128];
    std::snprintf(line, sizeof line, "\nSmoothers Guard excluded %s: %2d (recNum: %2d)", name, sv, rec);
    return line;
}

// Code L1 slot of base 5 with satellites 0-3 started at t0 from the values
// 10, 20, 30 and 40 m.
class VrsSlotSmoother : public testing::Test {
protected:
    void SetUp() override
    {
        VrsSetEcho(true);
        block.SetBaseIndex(5);
        for (int sv = 0; sv < 4; ++sv) start[sv] = 10.0 * (sv + 1);
        // No satellite is active yet, so each one starts from its own measurement. A start has no
        // residual, which is why offset and weight come out as 0.
        const Outcome o = Step(slot(), kT0, Sats({0, 1, 2, 3}), start);
        EXPECT_EQ(o.offset, 0.0);
        EXPECT_EQ(o.weight, 0.0);
        EXPECT_TRUE(o.outliers.Empty());
        // Drops whatever the start logged, so a test compares only the lines of its own steps.
        log.Take();
    }
    // Returns a reference into the block, so settings changed through it, such as clockCoping or
    // maxAge, hold for the rest of the test.
    SlotSmoother& slot() { return block.slots[kSmootherCodeL1]; }

    testsupport::VrsLogScratch log;
    BaseSmoothers block;
    std::array<double, 64> start{};
};

// Residuals 0.1, 0.2, 0.3 and 100 m one second after the start under the
// code defaults (r 9, a 1e-4, q 1e-9).
TEST_F(VrsSlotSmoother, ExcludesTheOutlierAndUpdatesTheRestAroundTheNewOffset)
{
    const std::array<double, 4> res = {0.1, 0.2, 0.3, 100.0};
    std::array<double, 64> z = start;
    for (int sv = 0; sv < 4; ++sv) z[sv] += res[sv];
    const Outcome o = Step(slot(), kT0 + 1.0, Sats({0, 1, 2, 3}), z);

    // Propagated covariance of a start (P00 = 9, P11 = 1e-4) over one second.
    const double q = 1e-9;
    // With dt = 1 the value variance gains P11·dt² and q·dt³/3, and the cross term P11·dt and
    // q·dt²/2. The start has no cross term of its own.
    const double p00 = 9.0 + 1e-4 + q / 3.0;
    const double p10 = 1e-4 + q / 2.0;
    // All four variances are equal, so the first offset is the plain mean, 100.6 / 4 = 25.15.
    // Satellite 3 is then 74.85 / 4.243 = 17.6 sigma off, above the ratio limit of 10, while the
    // others stay near 5.9. Without it the mean is 0.6 / 3 = 0.2.
    const double first = (0.1 + 0.2 + 0.3 + 100.0) / 4.0;
    EXPECT_NEAR(first, 25.15, 1e-12);
    EXPECT_NEAR((100.0 - first) / std::sqrt(9.0 + p00), 17.6, 0.05);

    EXPECT_EQ(log.Take(), std::vector<std::string>{Excluded("Code L1 ", 3, 5)});
    EXPECT_EQ(o.outliers, Sats({3}));
    EXPECT_TRUE(o.resets.Empty());
    EXPECT_NEAR(o.offset, 0.2, 1e-12);
    // The weight is the sum of 1 / (r + P00) over the satellites kept, here 3 / 18.0001.
    EXPECT_NEAR(o.weight, 3.0 / (9.0 + p00), 1e-15);

    const double k0 = p00 / (9.0 + p00);
    const double k1 = p10 / (9.0 + p00);
    // Residuals minus the final offset of 0.2. Satellite 0 ends at 10 + 0.2 - 0.5 · 0.1 = 10.15:
    // the offset is applied in full, the innovation only by the gain.
    const std::array<double, 3> innovation = {-0.1, 0.0, 0.1};
    for (int sv = 0; sv < 3; ++sv) {
        const SmootherEntry& e = slot().entries[sv];
        EXPECT_NEAR(e.x.x0, start[sv] + 0.2 + k0 * innovation[sv], 1e-12) << sv;
        EXPECT_NEAR(e.x.x1, k1 * innovation[sv], 1e-15) << sv;
        EXPECT_NEAR(e.P.P00, p00 * 9.0 / (9.0 + p00), 1e-12) << sv;
        EXPECT_EQ(slot().updateCount[sv], 1) << sv;
    }
    // The excluded satellite keeps running on prediction, shifted by the offset.
    const SmootherEntry& out = slot().entries[3];
    EXPECT_TRUE(slot().active.Contains(3));
    EXPECT_NEAR(out.x.x0, 40.0 + 0.2, 1e-12);
    EXPECT_EQ(out.skipCount, 1);
    // The zero gain matters later: AlignCommonOffset scales its shift by 1 - K0, so a satellite
    // that was not updated takes the whole shift.
    EXPECT_EQ(out.gain.K0, 0.0);
    EXPECT_EQ(slot().updateCount[3], 0);
}

TEST_F(VrsSlotSmoother, ThirdExclusionInARowIsWrongAndRestartsFromTheMeasurement)
{
    std::array<double, 64> extra{};
    extra[3] = 100.0;
    for (int epoch = 1; epoch <= 3; ++epoch) {
        // Measurements are rebuilt from the current prediction, so satellite 3 is 100 m off at
        // every epoch, whatever the earlier steps did to its state.
        const std::array<double, 64> z = Predicted(slot(), 1.0, extra);
        double rateVar = 0.0;
        double meanRate = 0.0;
        // Mean rate of the three good satellites, read before the step. It is the rate satellite 3
        // must get when it restarts.
        for (int sv = 0; sv < 3; ++sv) meanRate += slot().GetState(sv, &rateVar) / 3.0;
        const Outcome o = Step(slot(), kT0 + epoch, Sats({0, 1, 2, 3}), z);
        EXPECT_EQ(o.outliers, Sats({3})) << epoch;
        std::vector<std::string> expected = {Excluded("Code L1 ", 3, 5)};
        // maxSkipCount is 2, so skipCount may reach 1 and then 2; the third exclusion goes past it
        // and forces the restart.
        if (epoch < 3) {
            EXPECT_TRUE(o.resets.Empty());
            EXPECT_EQ(slot().entries[3].skipCount, epoch);
            EXPECT_EQ(log.Take(), expected);
            continue;
        }
        expected.push_back("\nSmoothers Guard WRONG  Code L1 :  3 (recNum:  5)");
        EXPECT_EQ(log.Take(), expected);
        EXPECT_EQ(o.resets, Sats({3}));
        const SmootherEntry& e = slot().entries[3];
        EXPECT_TRUE(slot().active.Contains(3));
        // The restart takes the raw measurement without the common offset, and the variance
        // returns to r = 9. The count of 2 below includes the start made in SetUp.
        EXPECT_EQ(e.x.x0, z[3]);
        EXPECT_NEAR(e.x.x1, meanRate, 1e-15);
        EXPECT_EQ(e.P.P00, 9.0);
        EXPECT_EQ(e.skipCount, 0);
        EXPECT_EQ(slot().initCount[3], 2);
        EXPECT_EQ(slot().updateCount[3], 0);
    }
}

TEST_F(VrsSlotSmoother, FourthExclusionMarksEveryMeasuredSatelliteAndUpdatesNone)
{
    // Four more satellites, started together with the first four.
    std::array<double, 64> z = start;
    for (int sv = 4; sv < 8; ++sv) z[sv] = 10.0 * (sv + 1);
    // The copy keeps the name and base number that appear in the log. Emptying the active set and
    // the time makes all eight satellites start together in the next step.
    SlotSmoother fresh = slot();
    fresh.active = VrsSatSet();
    fresh.time = GpsTime();
    Step(fresh, kT0, Sats({0, 1, 2, 3, 4, 5, 6, 7}), z);
    log.Take();

    std::array<double, 64> extra{};
    extra[4] = 1000.0;
    extra[5] = 2000.0;
    extra[6] = 3000.0;
    extra[7] = 4000.0;
    const std::array<double, 64> noJump = Predicted(fresh, 1.0, {});
    const Outcome o = Step(fresh, kT0 + 1.0, Sats({0, 1, 2, 3, 4, 5, 6, 7}), Predicted(fresh, 1.0, extra));

    // The worst satellite goes first and the offset is recomputed each time: the means 1250, 857,
    // 500 and 200 leave satellites 7, 6, 5 and 4 furthest off in turn. At the fourth exclusion the
    // epoch is given up, although satellites 0-3 agree.
    const std::vector<std::string> expected = {Excluded("Code L1 ", 7, 5), Excluded("Code L1 ", 6, 5),
                                               Excluded("Code L1 ", 5, 5), Excluded("Code L1 ", 4, 5),
                                               "\nSmoothers Guard: Unable to detect outliers Code L1 : (recNum:  5)"};
    EXPECT_EQ(log.Take(), expected);
    EXPECT_EQ(o.outliers, Sats({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(o.offset, 0.0);
    EXPECT_EQ(o.weight, 0.0);
    // The good satellites are treated like the bad ones: they run on prediction alone and their
    // skip count rises.
    for (int sv = 0; sv < 8; ++sv) {
        EXPECT_NEAR(fresh.entries[sv].x.x0, noJump[sv], 1e-12) << sv;
        EXPECT_EQ(fresh.entries[sv].skipCount, 1) << sv;
        EXPECT_EQ(fresh.updateCount[sv], 0) << sv;
    }
}

TEST_F(VrsSlotSmoother, WithoutClockCopingResidualsAreUsedAsTheyAre)
{
    slot().clockCoping = 0;
    std::array<double, 64> extra{};
    extra[0] = 1.0;
    extra[1] = 2.0;
    const std::array<double, 64> base = Predicted(slot(), 1.0, {});
    // Taken before the step, which overwrites P00. About 9.0001, so the gain below is close to one
    // half and the two states move by about 0.5 m and 1 m.
    const double p00 = slot().entries[0].P.P00 + 1e-4 + 1e-9 / 3.0;
    const Outcome o = Step(slot(), kT0 + 1.0, Sats({0, 1}), Predicted(slot(), 1.0, extra));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(o.offset, 0.0);
    // The weight is still reported while the offset is held at 0.
    EXPECT_NEAR(o.weight, 2.0 / (9.0 + p00), 1e-15);
    const double k0 = p00 / (9.0 + p00);
    EXPECT_NEAR(slot().entries[0].x.x0, base[0] + k0 * 1.0, 1e-12);
    EXPECT_NEAR(slot().entries[1].x.x0, base[1] + k0 * 2.0, 1e-12);
    // Not measured: moved by nothing.
    EXPECT_NEAR(slot().entries[2].x.x0, base[2], 1e-12);

    // A single satellite 50 m off has no others to be judged against.
    extra = {};
    // Satellite 2 has been predicted for two seconds, so its sigma is about 4.243 and 50 / 4.243 =
    // 11.8 exceeds the limit of 10.
    extra[2] = 50.0;
    const std::array<double, 64> before = Predicted(slot(), 1.0, {});
    const Outcome single = Step(slot(), kT0 + 2.0, Sats({2}), Predicted(slot(), 1.0, extra));
    EXPECT_EQ(log.Take(),
              std::vector<std::string>{"\nSmoothers Guard: Unable to detect outliers Code L1 : (recNum:  5)"});
    EXPECT_EQ(single.outliers, Sats({2}));
    for (int sv = 0; sv < 4; ++sv) EXPECT_NEAR(slot().entries[sv].x.x0, before[sv], 1e-12) << sv;
}

// Residuals +50 and -50 m: equal normalised residuals around offset 0, the
// lower index goes; the other is then its own offset.
TEST_F(VrsSlotSmoother, TieExcludesTheLowerIndex)
{
    std::array<double, 64> extra{};
    // Each residual is 11.8 sigma from the mean of 0, above the limit of 10, so either could be
    // excluded. The rates are still 0 and the values are whole numbers, which makes the tie exact.
    extra[1] = 50.0;
    extra[2] = -50.0;
    const Outcome o = Step(slot(), kT0 + 1.0, Sats({1, 2}), Predicted(slot(), 1.0, extra));
    EXPECT_EQ(log.Take(), std::vector<std::string>{Excluded("Code L1 ", 1, 5)});
    EXPECT_EQ(o.outliers, Sats({1}));
    EXPECT_NEAR(o.offset, -50.0, 1e-9);
}

// The mean of one residual is that residual, so nothing is left to compare with the limit. The
// same 50 m jump is rejected when clockCoping is 0.
TEST_F(VrsSlotSmoother, WithClockCopingASingleSatelliteNeverFails)
{
    std::array<double, 64> extra{};
    extra[2] = 50.0;
    const std::array<double, 64> before = Predicted(slot(), 1.0, {});
    const Outcome o = Step(slot(), kT0 + 1.0, Sats({2}), Predicted(slot(), 1.0, extra));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(o.outliers.Empty());
    EXPECT_NEAR(o.offset, 50.0, 1e-9);
    // Innovation 0: every active satellite moves by the offset.
    for (int sv = 0; sv < 4; ++sv) EXPECT_NEAR(slot().entries[sv].x.x0, before[sv] + 50.0, 1e-9) << sv;
}

// Without clock coping the smoothers learn the 0.5 m/s drift of satellites
// 0-2; satellite 3, unseen for 11 s (maxAge 10), restarts with their mean rate.
TEST_F(VrsSlotSmoother, SatelliteUnseenBeyondMaxAgeRestartsWithTheCommonRate)
{
    slot().maxAge = 10.0;
    // With clock coping on, a drift common to all satellites would go into the offset, the
    // innovations would be 0 and the rates would never leave 0.
    slot().clockCoping = 0;
    std::array<double, 64> z = start;
    for (int epoch = 1; epoch <= 10; ++epoch) {
        for (int sv = 0; sv < 3; ++sv) z[sv] = start[sv] + 0.5 * epoch;
        Step(slot(), kT0 + epoch, Sats({0, 1, 2}), z);
    }
    double rateVar = 0.0;
    double meanRate = 0.0;
    for (int sv = 0; sv < 3; ++sv) meanRate += slot().GetState(sv, &rateVar) / 3.0;
    EXPECT_GT(meanRate, 0.0);
    for (int sv = 0; sv < 3; ++sv) z[sv] = start[sv] + 0.5 * 11;
    // Far from the 40 m that satellite 3 started with, yet not judged as an outlier: at an age of
    // 11 s it is started anew rather than updated.
    z[3] = 77.0;
    Step(slot(), kT0 + 11.0, Sats({0, 1, 2, 3}), z);
    EXPECT_EQ(slot().initCount[3], 2);
    EXPECT_EQ(slot().initCount[0], 1);
    EXPECT_EQ(slot().entries[3].x.x0, 77.0);
    EXPECT_NEAR(slot().entries[3].x.x1, meanRate, 1e-15);
}

TEST_F(VrsSlotSmoother, FreshSatsEndsAtExactlyMaxAge)
{
    // The age must be strictly below maxAge, 120 s by default: 119.5 s still counts and 120.0 s
    // does not. A slot that has never run has no fresh satellites at any time.
    EXPECT_EQ(slot().FreshSats(kT0 + 119.5), Sats({0, 1, 2, 3}));
    EXPECT_TRUE(slot().FreshSats(kT0 + 120.0).Empty());
    EXPECT_TRUE(block.slots[kSmootherCodeL2].FreshSats(kT0).Empty());
    EXPECT_TRUE(slot().HasSat(kT0, 2));
    EXPECT_FALSE(block.slots[kSmootherCodeL2].HasSat(kT0, 2));
}

TEST_F(VrsSlotSmoother, UpdateCountSaturatesAndInitCountWraps)
{
    // The measurements match the predictions, so nothing is excluded and each epoch counts as an
    // update; 260 of them pass the ceiling of 255.
    for (int epoch = 1; epoch <= 260; ++epoch)
        Step(slot(), kT0 + epoch, Sats({0, 1, 2, 3}), Predicted(slot(), 1.0, {}));
    EXPECT_EQ(slot().updateCount[0], 255);
    EXPECT_EQ(slot().initCount[0], 1);
    // 256 more starts bring the count round to 1 again.
    for (int epoch = 261; epoch < 261 + 256; ++epoch) {
        // Removal makes the next step a start instead of an update. The count goes from 1 to 257,
        // which is 1 modulo 256, while satellite 1 stays at 255 after 516 updates.
        block.RemoveSat(0);
        Step(slot(), kT0 + epoch, Sats({0, 1, 2, 3}), Predicted(slot(), 1.0, {}));
    }
    EXPECT_EQ(slot().initCount[0], 1);
    EXPECT_EQ(slot().updateCount[0], 0);
    EXPECT_EQ(slot().updateCount[1], 255);
}

// Covariance of an integrated random walk: P' = F P F' + Q with F = [1 dt; 0 1]
// and Q = q [dt^3/3 dt^2/2; dt^2/2 dt]; update with H = [1 0].
TEST(VrsSmootherModel, PropagateAndUpdateFollowTheClosedForm)
{
    SmootherModel model;
    // The arguments are a, r and q: a becomes the rate variance P11 of a start, r the measurement
    // variance and q the process noise.
    model.SetParams(0.04, 0.25, 3e-3);
    SmootherState x;
    SmootherCov P;
    SmootherGain g;
    model.Init(12.5, 0.25, -0.3, x, P, g);
    // A start has gain 1 because the state is the measurement itself; AlignCommonOffset therefore
    // leaves a satellite started at this epoch where it is.
    EXPECT_EQ(g.K0, 1.0);
    EXPECT_EQ(g.K1, 0.0);
    const double dt = 7.0;
    const double q = 3e-3;
    const double p[2][2] = {{0.25, 0.0}, {0.0, 0.04}};
    const double f[2][2] = {{1.0, dt}, {0.0, 1.0}};
    const double qm[2][2] = {{q * dt * dt * dt / 3.0, q * dt * dt / 2.0}, {q * dt * dt / 2.0, q * dt}};
    double fp[2][2] = {};
    double expect[2][2] = {};
    // Plain matrix products, independent of the model's own formulas. For dt = 7 they give P00 =
    // 0.25 + 1.96 + 0.343 = 2.553, P01 = 0.3535 and P11 = 0.061.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) fp[i][j] += f[i][k] * p[k][j];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            expect[i][j] = qm[i][j];
            for (int k = 0; k < 2; ++k) expect[i][j] += fp[i][k] * f[j][k];
        }
    double var = 0.0;
    EXPECT_NEAR(model.Predict(x, P, dt, &var), 12.5 - 0.3 * dt, 1e-12);
    EXPECT_NEAR(var, expect[0][0], 1e-12);
    // Predict must leave the state alone, since Propagate starts from the same x and P next.
    EXPECT_EQ(x.x0, 12.5);

    model.Propagate(x, P, dt);
    EXPECT_NEAR(x.x0, 12.5 - 0.3 * dt, 1e-12);
    EXPECT_NEAR(P.P00, expect[0][0], 1e-12);
    EXPECT_NEAR(P.P01, expect[0][1], 1e-12);
    EXPECT_NEAR(P.P10, expect[1][0], 1e-12);
    EXPECT_NEAR(P.P11, expect[1][1], 1e-12);
    double rateVar = 0.0;
    EXPECT_EQ(model.GetState(x, P, &rateVar), -0.3);
    EXPECT_EQ(rateVar, P.P11);

    // K = P H' / (H P H' + r), P' = (I - K H) P.
    const double s = expect[0][0] + 0.25;
    const double k0 = expect[0][0] / s;
    const double k1 = expect[1][0] / s;
    // The third argument is the innovation, not the measurement. With k0 = 2.553 / 2.803 = 0.911
    // the value goes from 10.4 to about 11.13.
    model.Update(x, P, 0.8, g);
    EXPECT_NEAR(g.K0, k0, 1e-15);
    EXPECT_NEAR(g.K1, k1, 1e-15);
    EXPECT_NEAR(x.x0, 12.5 - 0.3 * dt + k0 * 0.8, 1e-12);
    EXPECT_NEAR(x.x1, -0.3 + k1 * 0.8, 1e-12);
    EXPECT_NEAR(P.P00, (1.0 - k0) * expect[0][0], 1e-12);
    EXPECT_NEAR(P.P10, expect[1][0] - k1 * expect[0][0], 1e-12);
    // Compared exactly: both off-diagonal terms must hold the same number, so rounding cannot make
    // the covariance asymmetric.
    EXPECT_EQ(P.P01, P.P10);
    EXPECT_NEAR(P.P11, expect[1][1] - k1 * expect[0][1], 1e-12);
    model.Clear(g);
    EXPECT_EQ(g.K0, 0.0);
    EXPECT_EQ(g.K1, 0.0);
}

TEST(VrsBaseSmoothers, DefaultsNamesAndIndex)
{
    BaseSmoothers b;
    b.SetBaseIndex(7);
    const char* names[] = {"Code L1 ", "Code L2 ", "Carr L1 ", "Carr L2 "};
    for (int s = 0; s < 4; ++s) {
        const SlotSmoother& slot = b.slots[s];
        // Slots 0 and 1 hold code, 2 and 3 carrier. The variances are in square metres: 9.0 is a
        // sigma of 3 m, 0.0001 one of 1 cm.
        const bool carrier = s >= 2;
        EXPECT_STREQ(slot.name, names[s]);
        EXPECT_EQ(slot.recNum, 7);
        EXPECT_EQ(slot.variance, carrier ? 0.0001 : 9.0);
        EXPECT_EQ(slot.maxAge, 120.0);
        EXPECT_EQ(slot.maxSkipCount, 2);
        EXPECT_EQ(slot.ratioThresh, 10.0);
        EXPECT_EQ(slot.clockCoping, 1);
        EXPECT_FALSE(slot.time.IsValid());
        // The last entry is checked to show that the parameters reach the whole array.
        EXPECT_EQ(slot.entries[63].model.a, 0.0001);
        EXPECT_EQ(slot.entries[63].model.r, carrier ? 0.0001 : 9.0);
        EXPECT_EQ(slot.entries[63].model.q, carrier ? 1.6e-8 : 1e-9);
    }
}

// Slot 0 at offset 1 (weight 2) and slot 1 at offset 4 (weight 1), both
// updated at t: the common offset is 2.  Slot 2 was not updated at t.
TEST(VrsBaseSmoothers, AlignCommonOffsetMovesEachSatelliteByItsGainsShare)
{
    BaseSmoothers b;
    const GpsTime t = kT0 + 30.0;
    for (int s = 0; s < 3; ++s) {
        SlotSmoother& slot = b.slots[s];
        slot.time = s < 2 ? t : kT0;
        slot.active = Sats({0, 1, 2});
        for (int sv = 0; sv < 3; ++sv) slot.entries[sv].x = SmootherState{100.0 + sv, 0.5};
        slot.entries[0].gain = SmootherGain{1.0, 0.0};   // started this epoch
        slot.entries[1].gain = SmootherGain{0.4, 0.01};  // updated this epoch
        slot.entries[2].gain = SmootherGain{};           // not updated
    }
    b.offsets = {1.0, 4.0, 7.0, 0.0};
    b.weights = {2.0, 1.0, 0.0, 0.0};
    b.AlignCommonOffset(t);
    const double common = (2.0 * 1.0 + 1.0 * 4.0) / 3.0;
    for (int s = 0; s < 2; ++s) {
        // The common offset is (2 · 1 + 1 · 4) / 3 = 2, so slot 0 shifts by +1 and slot 1 by -2.
        // Raising the offset by delta lowers the innovation by delta, hence the net move of delta
        // · (1 - K0) and the rate change of -delta · K1. Satellite 1 goes to 101.6 in slot 0 and
        // 99.8 in slot 1.
        const double delta = common - (s == 0 ? 1.0 : 4.0);
        const SlotSmoother& slot = b.slots[s];
        EXPECT_NEAR(slot.entries[0].x.x0, 100.0, 1e-12) << s;
        EXPECT_NEAR(slot.entries[1].x.x0, 101.0 + delta * (1.0 - 0.4), 1e-12) << s;
        EXPECT_NEAR(slot.entries[1].x.x1, 0.5 - delta * 0.01, 1e-12) << s;
        EXPECT_NEAR(slot.entries[2].x.x0, 102.0 + delta, 1e-12) << s;
        EXPECT_EQ(slot.entries[2].x.x1, 0.5) << s;
    }
    for (int sv = 0; sv < 3; ++sv) EXPECT_EQ(b.slots[2].entries[sv].x.x0, 100.0 + sv);
    // The pairs are cleared once used, so a second call cannot apply the same shift again.
    EXPECT_EQ(b.offsets, (std::array<double, 4>{}));
    EXPECT_EQ(b.weights, (std::array<double, 4>{}));

    // No weight: nothing moves, the pairs are still cleared.
    b.offsets = {5.0, 5.0, 5.0, 5.0};
    b.AlignCommonOffset(t);
    EXPECT_EQ(b.slots[0].entries[2].x.x0, 102.0 + (common - 1.0));
    EXPECT_EQ(b.offsets, (std::array<double, 4>{}));
}

// Carrier values in cycles become metres in the carrier slots; a GLONASS
// carrier without a channel is left out; a slot is never run backwards or
// twice at one epoch.
TEST(VrsBaseSmoothers, UpdateSlotsConvertsCarriersAndRunsEachSlotOncePerEpoch)
{
    BaseSmoothers b;
    VrsGloChannels channels{};
    // The table is indexed by satellite number minus 32, so these entries belong to satellites 33
    // and 34.
    channels[1] = -7;
    channels[2] = 99;  // not a channel
    std::array<double, 64> code{};
    std::array<double, 64> carr1{};
    std::array<double, 64> carr2{};
    code[3] = 2.0e7;
    carr1[3] = 1.1e8;
    carr2[3] = 0.9e8;
    carr1[33] = 1.2e8;
    carr2[33] = 0.7e8;
    carr2[34] = 0.8e8;
    // Code L2 has an empty set and a null value pointer, yet its slot must report that it ran.
    const std::array<VrsSatSet, 4> measured = {Sats({3}), VrsSatSet(), Sats({3, 33}), Sats({3, 33, 34})};
    const std::array<const double*, 4> values = {code.data(), nullptr, carr1.data(), carr2.data()};
    std::array<SmootherSlotReport, 4> reports;
    b.UpdateSlots(kT0, measured, values, &channels, &reports);
    for (const SmootherSlotReport& r : reports) EXPECT_TRUE(r.ran);

    // Channel -7 gives 1598.0625 MHz on L1; L2 is 7/9 of that, 1242.9375 MHz.
    const double gloF1 = 1602.0e6 - 7.0 * 0.5625e6;
    EXPECT_EQ(b.slots[0].entries[3].x.x0, 2.0e7);
    EXPECT_NEAR(b.slots[2].entries[3].x.x0, 1.1e8 * kC / kF1, 1e-6);
    EXPECT_NEAR(b.slots[3].entries[3].x.x0, 0.9e8 * kC / kF2, 1e-6);
    EXPECT_NEAR(b.slots[2].entries[33].x.x0, 1.2e8 * kC / gloF1, 1e-6);
    EXPECT_NEAR(b.slots[3].entries[33].x.x0, 0.7e8 * kC / (gloF1 * 7.0 / 9.0), 1e-6);
    EXPECT_EQ(b.slots[3].active, Sats({3, 33}));

    // L2 prediction back in cycles.
    double value = 0.0;
    double var = 0.0;
    ASSERT_TRUE(b.PredictCarr2(3, kT0, &channels, &value, &var));
    EXPECT_NEAR(value, 0.9e8, 1e-6);
    // A variance converts with the square of f / c, here 0.0001 · 4.0948² = 0.00168 square cycles.
    EXPECT_NEAR(var, 0.0001 * (kF2 / kC) * (kF2 / kC), 1e-12);
    ASSERT_TRUE(b.PredictCarr2(33, kT0, &channels, &value, &var));
    EXPECT_NEAR(value, 0.7e8, 1e-6);
    EXPECT_NEAR(var, 0.0001 * std::pow(gloF1 * 7.0 / 9.0 / kC, 2), 1e-12);
    // The preset -1 shows that a failed prediction leaves both outputs untouched. The three calls
    // lack the channel table, a usable channel and a started satellite.
    value = var = -1.0;
    EXPECT_FALSE(b.PredictCarr2(33, kT0, nullptr, &value, &var));
    EXPECT_FALSE(b.PredictCarr2(34, kT0, &channels, &value, &var));
    EXPECT_FALSE(b.PredictCarr2(5, kT0, &channels, &value, &var));
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(var, -1.0);

    // Same epoch and an earlier one: nothing runs, nothing changes.
    code[3] = 3.0e7;
    for (const GpsTime& t : {kT0, kT0 - 1.0}) {
        b.UpdateSlots(t, measured, values, &channels, &reports);
        for (const SmootherSlotReport& r : reports) EXPECT_FALSE(r.ran);
        EXPECT_EQ(b.slots[0].entries[3].x.x0, 2.0e7);
        EXPECT_EQ(b.slots[0].time, kT0);
    }
    // The code L2 slot, never measured, runs at the next epoch.
    b.UpdateSlots(kT0 + 1.0, measured, values, &channels, &reports);
    for (const SmootherSlotReport& r : reports) EXPECT_TRUE(r.ran);
}

}  // namespace

}  // namespace vrs_vrs_smoothers_tests
