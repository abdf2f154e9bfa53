/*
 * Checks the bookkeeping and the prediction step of the PPP filter: what a reset removes, how
 * ambiguity states age out or are refused, and which transition and process noise a time step
 * applies. The tests build a filter on the fixture's workspace, plant states, variances or ages by
 * hand, run an operation and compare counts, matrix entries and the text gathered in trace. States
 * are held in L1 cycles, so expectations given in metres are divided by kLambda1. List numbers 0,
 * 1 and 2 select N1, N2 and IF. The trace and the reset counters outlast a single operation, so
 * they are cleared where an exact text or count matters.
 */
#include "ppp/kalman_filter_ppp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ppp/ppp_fixture.h"

namespace ppp_kalman_filter_ppp_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Slots count from zero while the trace prints slot plus one, so slot 5 shows up as 6 in the
// expected texts. An empty list gives an empty set.
SvSet SetOf(std::vector<int> slots) {
    SvSet s{};
    for (int v : slots) s.Set(U(v));
    return s;
}

// With no rotation the horizontal noise falls on x and y and the vertical noise on z, so expected
// entries can be written down axis by axis.
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

class KalmanFilterPppTest : public PppTest {
protected:
    // N1 3, 70; N2 3, 70; IF 5, 71; Pos velocity and Clock Velocity.
    void Populate(KalmanFilterPpp& kf) {
        // Gives 15 states: six ambiguities, the five of the Pos/Clock block, three velocities and
        // one clock velocity. The ambiguity variances are overwritten only after the states exist,
        // since adding a state sets its variance too.
        kf.Reset(kPppResetAll);
        AddStates(kf, 0, {3, 70});
        AddStates(kf, 1, {3, 70});
        AddStates(kf, 2, {5, 71});
        const double var[3] = {1.0, 1.0, 1.0};
        kf.AddPosVelocity(var);
        kf.AddClockVelocity(1.0, 0.0);
        for (int i = 0; i < kf.AmbiguityCount(); ++i) *kf.P.At(U(i), U(i)) = 2.0;
    }
};

TEST_F(KalmanFilterPppTest, ResetFlags) {
    const double il2 = 1.0 / (kLambda1 * kLambda1);
    struct Case {
        int flags;
        int n1, n2, nIf, states;
    };
    // Starting from 15 states, flags 1, 2 and 4 each drop one list of two and leave 13. Flags 8,
    // 16 and 32 keep the layout, and 31, all five low bits together, leaves just the five-state
    // block.
    for (const Case& c : {Case{1, 0, 2, 2, 13}, Case{2, 2, 0, 2, 13}, Case{4, 2, 2, 0, 13}, Case{8, 2, 2, 2, 15},
                          Case{16, 2, 2, 2, 15}, Case{31, 0, 0, 0, 5}, Case{32, 2, 2, 2, 15}}) {
        KalmanFilterPpp kf(&ws);
        Populate(kf);
        // The counters live in the workspace and may already have moved while Populate ran, so
        // they start from zero for the reset under test.
        std::fill(std::begin(ws.n1ResetCount), std::end(ws.n1ResetCount), 0);
        std::fill(std::begin(ws.n2ResetCount), std::end(ws.n2ResetCount), 0);
        std::fill(std::begin(ws.ifResetCount), std::end(ws.ifResetCount), 0);
        // Any value other than -1 marks the block as filled; the reset has to turn it back to -1,
        // even for flags that remove no state.
        kf.Block(kPppL1).timeMs = 7;
        trace.clear();
        kf.Reset(c.flags);
        EXPECT_EQ(kf.n1Count, c.n1) << c.flags;
        EXPECT_EQ(kf.n2Count, c.n2) << c.flags;
        EXPECT_EQ(kf.ifCount, c.nIf) << c.flags;
        EXPECT_EQ(kf.n1Set.Count() + kf.n2Set.Count() + kf.ifSet.Count(), kf.AmbiguityCount()) << c.flags;
        EXPECT_EQ(kf.P.n, c.states) << c.flags;
        EXPECT_EQ(kf.x.size(), c.states) << c.flags;
        EXPECT_EQ(kf.epochCorrection.size(), c.states) << c.flags;
        EXPECT_EQ(kf.ambRejects.size(), kf.AmbiguityCount()) << c.flags;
        // Ages cover the ambiguities and the five-state block but not the velocity states: with
        // all 15 states present there are 11 ages.
        EXPECT_EQ(kf.ambAgeMs.size(), kf.AmbiguityCount() + 5) << c.flags;
        EXPECT_EQ(kf.Block(kPppL1).timeMs, -1) << c.flags;
        // A full reset has the N1 bit set as well, yet it leaves the per-satellite counters at
        // zero. The counter of slot 3 therefore moves for flags 1 and 32 only.
        const bool removesN1 = c.flags != 32 && c.flags != 31 && (c.flags & 1);
        EXPECT_EQ(ws.n1ResetCount[3], removesN1 || c.flags == 32 ? 1 : 0) << c.flags;
        EXPECT_EQ(ws.ifResetCount[71], (c.flags != 32 && c.flags != 31 && (c.flags & 4)) || c.flags == 32 ? 1 : 0)
            << c.flags;
        if (c.flags == 31) {
            // The whole trace is compared, so a full reset must write this one entry and no line
            // for single satellites.
            EXPECT_EQ(trace, "\n[-ALL]");
            EXPECT_EQ(kf.posVelocity + kf.clockVelocity, 0);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(kf.scales[U(i)], 1.0);
        }
        if (c.flags == 32) {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(kf.P.Get(U(i), U(i)), 6.0) << i;
            for (int i = 0; i < 6; ++i) EXPECT_EQ(kf.ambEpochs[U(i)], 1.0);
        }
        if (c.flags == 16) {
            // The block starts with the common state, followed by x, y, z and the clock. After
            // flag 16 each has a variance of 1e4 square metres, expressed in cycles, and no
            // correlation left with ambiguity state 0.
            const int p = kf.CommonIndex();
            for (int k = 0; k < 5; ++k) {
                EXPECT_NEAR(kf.P.Get(U(p + k), U(p + k)), 1e4 * il2, 1e-6) << k;
                EXPECT_EQ(kf.x[U(p + k)], 0.0);
                EXPECT_EQ(kf.P.Get(U(p + k), 0), 0.0);
            }
            EXPECT_EQ(trace, "\n[+Pos/Clock : 0.00 0.00 0.00 0.00]");
        }
    }
}

TEST_F(KalmanFilterPppTest, ListsHoldAtMost29States) {
    KalmanFilterPpp kf(&ws);
    kf.Reset(kPppResetAll);
    std::vector<int> slots;
    // Slots 0 to 29 make one more than a list holds. The last, slot 29, is refused, counted and
    // printed as 30, while the 29 accepted states and the block of five give an order of 34.
    for (int s = 0; s < 30; ++s) slots.push_back(s);
    AddStates(kf, 2, slots);
    EXPECT_EQ(kf.ifCount, 29);
    EXPECT_EQ(kf.P.n, 34);
    EXPECT_EQ(kf.refusedStates, 1u);
    EXPECT_NE(trace.find("\n[no state for IF : 30]"), std::string::npos);
    EXPECT_FALSE(kf.ifSet.Test(29));
}

// IF is scanned before N1, and an erase moves the next satellite into the freed place, which this
// pass then steps over. So 5 goes as too old, 6 slides into its place unseen, 7 goes for its
// rejections, and 6 is caught only by the second pass. The trace labels entries of the IF list N2.
TEST_F(KalmanFilterPppTest, ValidationTextsAndTheSkipAfterAnErase) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    AddStates(kf, 0, {2, 4});
    AddStates(kf, 2, {5, 6, 7});
    f.settings.maxAgeMs = 1000.0;
    // Taken whole, 0x103 is 259 and four rejections would pass; the erasures below show that just
    // the low byte is compared.
    f.settings.carrierSkipLimit = 0x103;  // the low byte: 3 rejections
    kf.ambAgeMs[U(kf.StateIndexOf(2, 5))] = 1001.0;
    kf.ambAgeMs[U(kf.StateIndexOf(2, 6))] = 1001.0;  // moves into the erased place: waits
    kf.ambRejects[U(kf.StateIndexOf(2, 7))] = 4.0;
    kf.ambRejects[U(kf.StateIndexOf(0, 2))] = 4.0;
    kf.ambAgeMs[U(kf.StateIndexOf(0, 4))] = 1000.0;  // not beyond the limit
    trace.clear();
    f.ValidateAmbiguities();
    EXPECT_EQ(trace, "\n[N2 is old: 6]\n[N2 is wrong: 8]\n[N1 is wrong: 3]");
    EXPECT_TRUE(kf.ifSet.Test(6));
    EXPECT_EQ(kf.ifCount, 1);
    EXPECT_EQ(kf.n1Count, 1);
    trace.clear();
    f.ValidateAmbiguities();
    EXPECT_EQ(trace, "\n[N2 is old: 7]");
}

TEST_F(KalmanFilterPppTest, ALostSatelliteAgesOut) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    // These two models carry no velocity states, so the prediction leaves the layout at the
    // ambiguities plus five.
    f.settings.kinematicModel = 0;
    f.settings.clockModel = 1;
    AddStates(kf, 2, {5, 6});
    // The filter needs an earlier epoch to predict from; with lastUpdateMs at -1, TimeUpdate
    // returns 0 and predicts nothing.
    kf.lastUpdateMs = 0;
    double pos[4];
    EXPECT_EQ(f.TimeUpdate(kIdentity, 61000, pos, {}, {}, {}, {}, false), 1);
    // This call sits between two gaps of 61 s and makes the difference: 5 carries its age across
    // both, 6 starts again after the first.
    kf.ResetAge(2, SetOf({6}));  // 6 is measured, 5 is not
    EXPECT_EQ(kf.ifCount, 2);
    f.TimeUpdate(kIdentity, 122000, pos, {}, {}, {}, {}, false);
    EXPECT_EQ(kf.ifCount, 1);
    EXPECT_TRUE(kf.ifSet.Test(6));
    EXPECT_NE(trace.find("\n[N2 is old: 6]"), std::string::npos);
}

TEST_F(KalmanFilterPppTest, AmbiguityNoiseByHand) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    AddStates(kf, 0, {3, 70});
    AddStates(kf, 1, {3});
    AddStates(kf, 2, {70, 71});
    const double dt = 2.0;
    // For 2 s, qa is 4e-10 and qb is 4e-6. qa belongs to a single ambiguity, qb is shared by all
    // members of a list, and qc is shared by the GLONASS members, slots 64 and up. Off-diagonal
    // entries hold only the shared parts.
    const double qa = (dt * 1e-5) * (dt * 1e-5), qb = (dt * 0.001) * (dt * 0.001), qc = qa;
    StateTransition F = TransitionOf(kf);
    ArenaSymMatrix Q(kMaxFilterStates, kf.P.n, kf.P.arena);
    // 70 is in A and C: the strong loosening alone.  3 is in B only.
    f.BuildProcessNoise(dt, F, Q, SetOf({70}), SetOf({3}), SetOf({70}), {});
    EXPECT_DOUBLE_EQ(Q.Get(0, 0), qa + qb);                      // N1 3: not loosened (A lacks it)
    EXPECT_DOUBLE_EQ(Q.Get(1, 1), qa + qb + qc + 4.0 * dt);      // N1 70
    EXPECT_DOUBLE_EQ(Q.Get(1, 0), qb);                           // GPS with GLONASS: common part only
    EXPECT_DOUBLE_EQ(Q.Get(2, 2), qa + qb + 0.25);               // N2 3 in B
    EXPECT_DOUBLE_EQ(Q.Get(2, 1), 0.0);                          // lists do not share noise
    EXPECT_DOUBLE_EQ(Q.Get(3, 3), qa + qb + qc + 4.0 * dt);      // IF 70: in C
    EXPECT_DOUBLE_EQ(Q.Get(4, 4), qa + qb + qc);                 // IF 71
    EXPECT_DOUBLE_EQ(Q.Get(4, 3), qb + qc);                      // two GLONASS members
    // The troposphere scale (sigma 1, 600 s) keeps its variance as it decays.
    const double d = std::exp(-dt / 600.0);
    // The noise makes up exactly what the decay takes away: d² V + (1 - d²) V = V, with V one
    // square metre in cycles. For 2 s against 600 s, 1 - d² is about 0.00664.
    EXPECT_DOUBLE_EQ(Q.Get(5, 5), (1.0 - d * d) / (kLambda1 * kLambda1));
    EXPECT_DOUBLE_EQ(Q.Get(5, 4), 0.0);
    EXPECT_DOUBLE_EQ(F.factors[0], d);
}

TEST_F(KalmanFilterPppTest, CommonStateDecaysAcrossTheWeekEnd) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    f.settings.kinematicModel = 0;
    f.settings.clockModel = 1;
    kf.x[0] = 10.0;
    *kf.P.At(0, 0) = 4.0;
    *kf.P.At(2, 0) = 1.0;
    *kf.P.At(2, 2) = 3.0;
    // One second before the end of the week of 604800 s. Epoch 1000 ms then lies 2 s ahead, not
    // almost a week back, and the decay below is worked for those 2 s.
    kf.lastUpdateMs = 604799000;
    double pos[4];
    ASSERT_EQ(f.TimeUpdate(kIdentity, 1000, pos, {}, {}, {}, {}, false), 1);
    const double d = std::exp(-2.0 / 600.0);
    EXPECT_DOUBLE_EQ(kf.x[0], 10.0 * d);
    EXPECT_DOUBLE_EQ(kf.P.Get(0, 0), 4.0 * d * d + (1.0 - d * d) / (kLambda1 * kLambda1));
    // Only one of the two states in this covariance decays, so d enters once; the variance of the
    // common state takes it twice.
    EXPECT_DOUBLE_EQ(kf.P.Get(2, 0), 1.0 * d);
    EXPECT_DOUBLE_EQ(kf.P.Get(2, 2), 3.0);  // static model: no position noise
    const double cv = 10.0 / kLambda1;      // "1: stable adjusted": 10 m/s
    EXPECT_NEAR(kf.P.Get(4, 4), 4.0 * cv * cv, 1e-6);
    EXPECT_EQ(kf.predictionCount, 1);
    EXPECT_EQ(kf.lastUpdateMs, 1000);
}

TEST_F(KalmanFilterPppTest, MotionBlockWithAndWithoutVelocity) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    const double dt = 2.0, il = 1.0 / kLambda1;
    // The four numbers are horizontal and vertical speed, then horizontal and vertical
    // acceleration. Without velocity states the speeds drive the position noise; with them the
    // accelerations do.
    KinModel k{"test", 1, 3.0, 1.5, 0.5, 0.25, {}};
    const ClockModel c{"clock", 0, 4.0, 0.0};
    for (int velocity : {0, 1}) {
        kf.Reset(kPppResetAll);
        if (velocity) {
            const double var[3] = {1, 1, 1};
            kf.AddPosVelocity(var);
        }
        // F and Q are sized for the current order, so they are built anew after the reset and the
        // optional velocity states, and go out of scope before the next pass changes the layout.
        StateTransition F = TransitionOf(kf);
        ArenaSymMatrix Q(kMaxFilterStates, kf.P.n, kf.P.arena);
        // Zeros beforehand let the last check of the pass show that the motion model puts no noise
        // on the common state.
        Q.data.Fill(0.0);
        f.BuildTransition(kIdentity, kf, F, Q, dt, false, k, c);
        const double h = 3.0 * il, v = 1.5 * il, ha = 0.5 * il, va = 0.25 * il;
        if (!velocity) {
            EXPECT_DOUBLE_EQ(Q.Get(1, 1), dt * dt * h * h);
            EXPECT_DOUBLE_EQ(Q.Get(3, 3), dt * dt * v * v);
            EXPECT_EQ(F.dense[0][0], 1.0);
        } else {
            // The dense part starts at x, not at the common state, so its indices are one below
            // the state indices here: dense[0][4] couples x, state 1, to its velocity, state 5.
            EXPECT_EQ(F.dense[0][4], dt);
            EXPECT_EQ(F.dense[2][6], dt);
            EXPECT_NEAR(Q.Get(1, 1), std::pow(dt, 4) / 3.0 * ha * ha, 1e-9);
            EXPECT_NEAR(Q.Get(3, 3), std::pow(dt, 4) / 3.0 * va * va, 1e-9);
            EXPECT_NEAR(Q.Get(5, 1), std::pow(dt, 3) / 2.0 * ha * ha, 1e-9);
            EXPECT_NEAR(Q.Get(7, 7), dt * dt * va * va, 1e-9);
        }
        EXPECT_NEAR(Q.Get(4, 4), dt * dt * 4.0 * il * 4.0 * il, 1e-6);
        EXPECT_EQ(Q.Get(0, 0), 0.0);
    }
    // The estimated speeds replace the velocity terms.
    k.order = 0;
    // One speed for each axis, used when the flag passed to BuildTransition is true. With 2 s, x
    // gets 4 · 36 square metres instead of the 4 · 9 that the model's speed of 3 would give.
    k.reserved[0] = 6.0, k.reserved[1] = 7.0, k.reserved[2] = 8.0;
    kf.Reset(kPppResetAll);
    StateTransition F = TransitionOf(kf);
    ArenaSymMatrix Q(kMaxFilterStates, kf.P.n, kf.P.arena);
    f.BuildTransition(kIdentity, kf, F, Q, dt, true, k, c);
    EXPECT_NEAR(Q.Get(1, 1), dt * dt * 36.0 * il * il, 1e-6);
    EXPECT_NEAR(Q.Get(2, 2), dt * dt * 49.0 * il * il, 1e-6);
    EXPECT_NEAR(Q.Get(3, 3), dt * dt * 64.0 * il * il, 1e-6);
}

TEST_F(KalmanFilterPppTest, VelocityBlocksFollowTheModels) {
    RtkFilterPpp f(&ws);
    KalmanFilterPpp& kf = f.kalman;
    f.settings.kinematicModel = 2;  // walking: order 1
    f.settings.clockModel = 0;      // order 1
    // Order 1 in both models adds three velocities and a clock velocity to the five states. Their
    // variances are squared speeds: 2 m/s horizontal, 0.5 m/s vertical and 10 m/s for the clock.
    // Applying order 0 models afterwards takes all four states out again.
    f.ApplyDynamicModels(kIdentity);
    EXPECT_EQ(kf.P.n, 9);
    EXPECT_NEAR(kf.P.Get(5, 5), 4.0 / (kLambda1 * kLambda1), 1e-6);
    EXPECT_NEAR(kf.P.Get(7, 7), 0.25 / (kLambda1 * kLambda1), 1e-6);
    EXPECT_NEAR(kf.P.Get(8, 8), 100.0 / (kLambda1 * kLambda1), 1e-6);
    f.settings.kinematicModel = 0;
    f.settings.clockModel = 1;
    f.ApplyDynamicModels(kIdentity);
    EXPECT_EQ(kf.P.n, 5);
    EXPECT_EQ(kf.posVelocity + kf.clockVelocity, 0);
}

TEST_F(KalmanFilterPppTest, WrapperResetKeepsOrClearsTheClock) {
    RtkFilterPpp f(&ws);
    f.kalman.lastUpdateMs = 5000;
    f.kalman.predictionCount = 4;
    // A soft reset keeps both the prediction count and the last epoch, removing one list clears
    // the count alone, and a full reset also forgets the epoch.
    f.Reset(kPppResetSoft);
    EXPECT_EQ(f.kalman.lastUpdateMs, 5000);
    EXPECT_EQ(f.kalman.predictionCount, 4);
    f.Reset(kPppResetN1);
    EXPECT_EQ(f.kalman.predictionCount, 0);
    EXPECT_EQ(f.kalman.lastUpdateMs, 5000);
    f.Reset(kPppResetAll);
    EXPECT_EQ(f.kalman.lastUpdateMs, -1);
    // The sevens are markers: a TimeUpdate with nothing to predict from returns 0 and must leave
    // the first output untouched.
    double pos[4] = {7, 7, 7, 7};
    EXPECT_EQ(f.TimeUpdate(kIdentity, 9000, pos, {}, {}, {}, {}, false), 0);
    EXPECT_EQ(pos[0], 7.0);
}

TEST_F(KalmanFilterPppTest, OptionsAreCopiedWithinTheirRanges) {
    RtkFilterPpp f(&ws);
    SolverSettings o;
    // 18 and, further down, -1 lie outside the model range, so the 4 set below survives both
    // calls. Clock model 5 ends as 3 whereas 4 is accepted, so a value out of range is not clamped
    // to the nearest valid one.
    o.main.kinematicsModel = 18;
    o.main.clockModel = 5;
    o.supp.tropoCorrelation = 600;
    o.supp.maxAmbiguityAge = 30;
    o.supp.lsmDetection = 'n';
    f.settings.kinematicModel = 4;
    f.ApplyOptions(o, true);
    EXPECT_EQ(f.settings.kinematicModel, 4);
    EXPECT_EQ(f.settings.clockModel, 3);
    EXPECT_EQ(f.settings.tau, 600.0);
    EXPECT_EQ(f.settings.maxAgeMs, 30000.0);
    EXPECT_EQ(f.settings.carrierTest.useLsm, 0);
    EXPECT_EQ(f.settings.exactJumps, 1);
    o.main.kinematicsModel = -1;
    o.main.clockModel = 4;
    f.ApplyOptions(o, false);
    EXPECT_EQ(f.settings.kinematicModel, 4);
    EXPECT_EQ(f.settings.clockModel, 4);
}

}  // namespace

}  // namespace ppp_kalman_filter_ppp_tests
