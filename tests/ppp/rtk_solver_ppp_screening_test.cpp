// The PPP epoch's front: the gap reset at the epoch's start, the carriers
// screened by their lock, slip and quality flags with the loosening sets
// they give, and the kinematic model chosen from the receiver's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "filter/filter_workspace.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/rtk_solver_ppp.h"
#include "ppp_fixture.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/synthetic_sky.h"
#include "support/test_support.h"

namespace ppp_rtk_solver_ppp_screening_tests {

namespace {

// 7 * 86400 * 1000 ms, the span after which the time of week starts again; it still fits a 32-bit
// int.
constexpr int kWeekMs = 604800000;

// Tests share one solver and one epoch work object on the base fixture's workspace, so a test that
// steps twice sees what the first step left. The solver is built before the constructor body runs,
// which lets the body drop whatever its construction traced.
class PppScreening : public PppTest {
protected:
    PppScreening()
    {
        sky::Station(47.4, 8.5, 480.0, station_);
        trace.clear();  // the filter's start
    }

    // The GPS sky with both carriers tracked and every flag count at 0.
    EpochBlock TrackedEpoch()
    {
        EpochBlock b = sky::Block(sky::GpsSky(), station_, station_, 0.0);
        sky::AddCarriers(b, 100);
        return b;
    }

    EpochSatRow& Row(int slot) { return solver.rover.rows[sky::RowOf(solver.rover, slot)]; }

    // SetEpoch has to come first, because the screening works on the epoch the solver holds. The
    // four sets come in band pairs: loosen[0] and loosen[1] are the moderate ones for L1 and L2,
    // loosen[2] and loosen[3] the strong ones.
    void Screen(SvSet loosen[4])
    {
        // Copied at each call, so a test may change the setting right up to the screening.
        e.useSupplementary = solver.settings.useSupplementaryData != 0;
        solver.ScreenCarriers(e, loosen);
    }

    // Slots count from 0 but the trace numbers satellites from 1: slot 4 is searched for as
    // "carr1#5". The format must take exactly one integer.
    bool Traced(const char* format, int slot) const
    {
        return trace.find(testsupport::Format(format, slot + 1)) != std::string::npos;
    }

    double station_[3];
    RtkSolverPpp solver{&ws};
    PppEpochWork e;
};

// Flattens a row in a fixed order, the four limits and then reserved[0] to reserved[5], so that
// whole rows compare with one ==. The expected arrays below rely on this order.
std::array<double, 10> Values(const KinModel& m)
{
    const double* r = m.reserved;
    return {m.maxHorVel, m.maxVertVel, m.maxHorAcc, m.maxVerAcc, r[0], r[1], r[2], r[3], r[4], r[5]};
}

// Slots come out in ascending order, so the expected lists must be sorted too.
std::vector<int> Members(const SvSet& s)
{
    std::vector<int> out;
    for (int slot = 0; slot < 96; ++slot)
        if (s.Test(static_cast<std::uint16_t>(slot))) out.push_back(slot);
    return out;
}

// The limit is inclusive and the gap has no sign: with 60 s allowed, 60000 ms resets and 59999 ms
// does not, forwards or backwards in time. Across the week's end the shorter way counts: from
// 604770000 to 30000 the plain difference is -604740000, and one week added gives 60000.
TEST_F(PppScreening, GapFromTheLastCodeEpochResetsTheFilterFromMaxDataHole)
{
    struct Case {
        int codeMs, epochMs;
        int gap;  // -1: no reset
    };
    const Case cases[] = {
        {100000, 160000, 60000}, {100000, 159999, -1},          {160000, 100000, 60000},
        {kWeekMs - 30000, 30000, 60000}, {kWeekMs - 30000, 29999, -1}, {30000, kWeekMs - 30000, 60000},
    };
    for (const Case& c : cases) {
        // A new solver for each case, so no reset or code time carries over from the case before.
        RtkSolverPpp s(&ws);
        s.settings.supp.maxDataHole = 60;
        // Set directly, as if the last epoch with codes had been at this time; no earlier epoch
        // has to be run.
        s.bookkeeping.codeTimeMs = c.codeMs;
        trace.clear();
        // Only the time is filled in, so the outcome hangs on the two times alone.
        EpochBlock b;
        b.timeMs = c.epochMs;
        s.SetEpoch(b, nullptr);
        const bool reset = c.gap >= 0;
        // For a case without a reset the text searched for ends in -1, which no real gap gives;
        // there the zero type and reason below are the real check.
        EXPECT_EQ(trace.find("\ntoo large prediction interval: " + std::to_string(c.gap) + "\n") !=
                      std::string::npos,
                  reset)
            << c.codeMs << " " << c.epochMs << " " << trace;
        // The gap reset is recorded as type 9 with reason 5, while 0 in both means that no reset
        // took place.
        EXPECT_EQ(s.Solution().resetType, reset ? 9 : 0) << c.codeMs << " " << c.epochMs;
        EXPECT_EQ(s.Solution().resetReason, reset ? 5 : 0) << c.codeMs << " " << c.epochMs;
    }
}

// Lock is judged per band: slot 4 loses only its first carrier and slot 19 only its second.
TEST_F(PppScreening, CarrierWithoutPhaseLockLeavesTheEpochButItsCodesStay)
{
    EpochBlock b = TrackedEpoch();
    b.rows[sky::RowOf(b, 4)].l1Group[kGroupMarker] = 0;
    b.rows[sky::RowOf(b, 19)].l2Group[kGroupMarker] = 0;
    const SvSet code1 = b.code1Set, code2 = b.code2Set;
    // The lock marker is honoured even with the supplementary data switched off, unlike the slip
    // and quality flags.
    solver.settings.useSupplementaryData = 0;
    solver.SetEpoch(b, nullptr);
    SvSet loosen[4];
    Screen(loosen);

    for (const EpochSatRow& row : b.rows) {
        if (row.code1 == 0.0) continue;
        const auto s = static_cast<std::uint16_t>(row.slot);
        EXPECT_EQ(solver.rover.carrier1Set.Test(s), row.slot != 4) << row.slot;
        EXPECT_EQ(solver.rover.carrier2Set.Test(s), row.slot != 19) << row.slot;
        EXPECT_EQ(solver.rover.code1Set.Test(s), code1.Test(s)) << row.slot;
        EXPECT_EQ(solver.rover.code2Set.Test(s), code2.Test(s)) << row.slot;
    }
    EXPECT_TRUE(Traced("\ncarr1#%d: pl", 4));
    EXPECT_TRUE(Traced("\ncarr2#%d: pl", 19));
    // Each report starts with a newline, so counting newlines counts reports: the two lost
    // carriers and nothing else.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
    // A carrier without lock is taken out of the epoch, so there is nothing left to loosen.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(loosen[i].Any()) << i;
}

TEST_F(PppScreening, SlipWarningsByTheCycleSlipSetting)
{
    // Slot 8's L1 slip count and slot 23's L2 slip count moved since the
    // remembered epoch, slot 11 lost L1 lock; slot 27's L1 slip count moved
    // but it has no L1 carrier this epoch, slot 1's but its code is gone.
    struct Case {
        int warning;
        bool slipSets;      // the slips are kept
        bool moderate;      // and become the moderate loosening sets
    };
    // Setting 0 discards the slips, 1 keeps and traces them, and 2 also passes them on as moderate
    // loosening.
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        EpochBlock b = TrackedEpoch();
        b.rows[sky::RowOf(b, 8)].l1Group[kGroupSlipCount] = 3;
        b.rows[sky::RowOf(b, 23)].l2Group[kGroupSlipCount] = 1;
        b.rows[sky::RowOf(b, 11)].l1Group[kGroupLossOfLockCount] = 1;
        b.rows[sky::RowOf(b, 27)].l1Group[kGroupSlipCount] = 1;
        // Clearing the marker removes slot 27's first carrier, and its slip has to disappear with
        // it.
        b.rows[sky::RowOf(b, 27)].l1Group[kGroupMarker] = 0;
        b.code1Set.Reset(1);
        // The remembered count is 2 and the epoch brings 3, so slot 8 has slipped. Slot 1 is
        // remembered with 5 and comes with 0: a count that goes down is a change as well.
        solver.bookkeeping.slip[0][8] = 2;
        solver.bookkeeping.slip[0][1] = 5;
        solver.settings.supp.cycleSlipWarning = c.warning;
        solver.SetEpoch(b, nullptr);
        // Cleared after SetEpoch, so what is searched below comes from the screening alone.
        trace.clear();
        SvSet loosen[4];
        Screen(loosen);

        const std::vector<int> none;
        // Slot 1 belongs to the slip set although its code is gone, since its carrier is still
        // there; only the trace leaves it out.
        const std::vector<int> l1Slips = c.slipSets ? std::vector<int>{1, 8} : none;
        const std::vector<int> l2Slips = c.slipSets ? std::vector<int>{23} : none;
        EXPECT_EQ(Members(e.slip[0]), l1Slips) << c.warning;
        EXPECT_EQ(Members(e.slip[1]), l2Slips) << c.warning;
        // Changes of the loss-of-lock count are collected under every setting, also under 0, where
        // slips are dropped.
        EXPECT_EQ(Members(e.lockChange[0]), std::vector<int>{11}) << c.warning;
        EXPECT_FALSE(e.lockChange[1].Any()) << c.warning;
        EXPECT_EQ(Members(loosen[0]), c.moderate ? l1Slips : none) << c.warning;
        EXPECT_EQ(Members(loosen[1]), c.moderate ? l2Slips : none) << c.warning;
        // Slips never reach the strong sets, whatever the setting.
        EXPECT_FALSE(loosen[2].Any() || loosen[3].Any()) << c.warning;
        // Only a usable satellite's slip is reported.
        EXPECT_EQ(Traced("\ncarr1#%d: cs", 8), c.slipSets) << c.warning;
        EXPECT_EQ(Traced("\ncarr2#%d: cs", 23), c.slipSets) << c.warning;
        EXPECT_FALSE(Traced("\ncarr1#%d: cs", 1)) << c.warning;
    }
}

// Strong loosening needs three things together: the setting at 'Y', the 0x20 bit in that band's
// flags, and a usable code.
TEST_F(PppScreening, PhaseQuestionableCarriersAreLoosenedStrongly)
{
    EpochBlock b = TrackedEpoch();
    // The bit is tested by itself: 0x40 set beside it must not hide 0x20.
    b.rows[sky::RowOf(b, 4)].l1Group[kGroupFlags] = 0x20 | 0x40;
    b.rows[sky::RowOf(b, 15)].l2Group[kGroupFlags] = 0x20;
    b.rows[sky::RowOf(b, 19)].l1Group[kGroupFlags] = 0xC0;  // code quality only
    b.rows[sky::RowOf(b, 23)].l1Group[kGroupFlags] = 0x20;  // but its code is not usable
    b.code1Set.Reset(23);
    for (const char use : {'Y', 'N'}) {
        solver.settings.supp.phaseQuestionable = use;
        // A mark from an earlier epoch must not survive. Slot 1 is missing from the expected lists
        // for both settings, so the set is emptied even when the flag is ignored.
        solver.l1Questionable.Set(1);  // last epoch's
        solver.SetEpoch(b, nullptr);
        trace.clear();
        SvSet loosen[4];
        Screen(loosen);
        const std::vector<int> l1 = use == 'Y' ? std::vector<int>{4} : std::vector<int>{};
        const std::vector<int> l2 = use == 'Y' ? std::vector<int>{15} : std::vector<int>{};
        EXPECT_EQ(Members(solver.l1Questionable), l1) << use;
        EXPECT_EQ(Members(solver.l2Questionable), l2) << use;
        EXPECT_EQ(Members(loosen[2]), l1) << use;
        EXPECT_EQ(Members(loosen[3]), l2) << use;
        EXPECT_FALSE(loosen[0].Any() || loosen[1].Any()) << use;
        // The second band's questionable phase is traced with the first's text.
        EXPECT_EQ(Traced("\ncarr1#%d: qu", 4), use == 'Y');
        EXPECT_EQ(Traced("\ncarr1#%d: qu", 15), use == 'Y');
        // Two reports with 'Y', none with 'N'; slots 19 and 23 must leave no text in either case.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), use == 'Y' ? 2 : 0) << trace;
    }
}

TEST_F(PppScreening, WithoutSupplementaryDataNoFlagIsRead)
{
    EpochBlock b = TrackedEpoch();
    b.rows[sky::RowOf(b, 4)].l1Group[kGroupFlags] = 0x20;
    b.rows[sky::RowOf(b, 8)].l1Group[kGroupSlipCount] = 3;
    b.rows[sky::RowOf(b, 11)].l2Group[kGroupLossOfLockCount] = 1;
    solver.settings.useSupplementaryData = 0;
    // The setting that reacts most strongly to slips, so a flag read by mistake would show up in
    // the sets.
    solver.settings.supp.cycleSlipWarning = 2;
    // Left by the previous epoch's blocks: they belong to that epoch only.
    solver.l1Questionable.Set(15);
    solver.l2Questionable.Set(19);
    solver.SetEpoch(b, nullptr);
    SvSet loosen[4];
    Screen(loosen);
    // Even the lock changes stay empty here, though they are collected under every slip setting
    // when the data is in use.
    for (int band = 0; band < 2; ++band) EXPECT_FALSE(e.slip[band].Any() || e.lockChange[band].Any()) << band;
    EXPECT_FALSE(solver.l1Questionable.Any());
    EXPECT_FALSE(solver.l2Questionable.Any());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(loosen[i].Any()) << i;
    // The trace was last cleared in the constructor, so SetEpoch must have been silent as well.
    EXPECT_EQ(trace, "");
}

// ---------------------------------------------------------------- dynamics

class PppAdaptiveDynamics : public PppScreening {
protected:
    // Starting from model 5 makes an untouched model easy to tell: a test sees 5 until a step has
    // really chosen one.
    PppAdaptiveDynamics()
    {
        SolverSettings s;
        s.useAdaptiveDynamic = 1;
        s.main.kinematicsModel = 5;
        solver.ApplySettings(s, NoiseLevels{});
    }

    // The adaptive step on an epoch that carries the receiver's velocity.
    void StepWithVelocity(int timeMs, double speed, const double velocity[3])
    {
        // The block carries a time and a velocity but no satellites. Speed and vector are given
        // separately and need not agree, which lets a test vary the speed with a zero vector.
        EpochBlock b;
        b.timeMs = timeMs;
        b.velocityKnown = 1;
        b.speed = speed;
        for (int i = 0; i < 3; ++i) b.velocity[i] = velocity[i];
        solver.SetEpoch(b, nullptr);
        e.epochFlag = true;
        solver.AdaptDynamics(e);
    }

    // ECEF velocity of north, east and up speeds at the fixture's station.
    static void Local(double n, double e, double u, double v[3])
    {
        // The same latitude and longitude as in the PppScreening constructor; the two places must
        // change together, or the local axes no longer fit the station.
        const double lat = 47.4 * sky::kPi / 180.0, lon = 8.5 * sky::kPi / 180.0;
        const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
        const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
        const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
        // The three axes are orthogonal unit vectors, so the sum keeps the length: 3 north, 4 east
        // and 0 up give a vector of 5 m/s.
        for (int i = 0; i < 3; ++i) v[i] = n * north[i] + e * east[i] + u * up[i];
    }

    // The model is held in three places, the solver, its settings and the filter's settings, and a
    // step must leave them equal.
    void ExpectModel(int model, double speed)
    {
        EXPECT_EQ(solver.kinematicModel, model) << speed;
        EXPECT_EQ(solver.settings.main.kinematicsModel, model) << speed;
        EXPECT_EQ(solver.filter.settings.kinematicModel, model) << speed;
    }
};

// Each lower bound belongs to the higher model: 0.1, 2, 20, 60 and 90 m/s begin models 2 to 6, and
// anything slower than 0.1 is model 1. There is no upper bound, as 50000 m/s still gives 6.
TEST_F(PppAdaptiveDynamics, ModelFromTheEpochsSpeed)
{
    struct Case {
        double speed;
        int model;
    };
    const Case cases[] = {{0.0, 1},  {0.0999, 1}, {0.1, 2},  {1.999, 2}, {2.0, 3},   {19.99, 3},  {20.0, 4},
                          {59.9, 4}, {60.0, 5},   {89.9, 5}, {90.0, 6},  {300.0, 6}, {1000.0, 6}, {5.0e4, 6}};
    const double v[3] = {0, 0, 0};
    StepWithVelocity(1000, 35.0, v);  // the first step has no interval yet
    // 35 m/s would be model 4, so the 5 shows that the first step chose nothing.
    EXPECT_EQ(solver.settings.main.kinematicsModel, 5);
    int t = 1000;
    for (const Case& c : cases) {
        StepWithVelocity(t += 1000, c.speed, v);
        ExpectModel(c.model, c.speed);
    }
    // The same epoch again: no interval, the model holds.
    StepWithVelocity(t, 0.0, v);
    ExpectModel(6, 0.0);
    // A speed no receiver has leaves it too.
    StepWithVelocity(t += 1000, -1.0, v);
    ExpectModel(6, -1.0);
    StepWithVelocity(t += 1000, std::nan(""), v);
    ExpectModel(6, 0.0);
}

TEST_F(PppAdaptiveDynamics, EstimatedRowGoesToThisEnginesTableOnly)
{
    // A second workspace that no solver here touches; its rows show whether an estimate leaks into
    // tables outside this engine's own.
    FilterWorkspace rtk;
    solver.settings.estimateDynamic = 1;
    // The velocity is given along the earth axes, so the estimate needs the station's position to
    // split it into north, east and up.
    solver.station.position.SetEcef(station_[0], station_[1], station_[2]);
    // 3 m/s north, 4 m/s east and 0.2 m/s up at the station: model 3.
    double v[3];
    Local(3.0, 4.0, 0.2, v);
    // Keeps every component above the 1 mm/s floor, so that the expected values are plain
    // multiples of the velocity.
    for (double c : v) ASSERT_GT(std::fabs(c), 0.001);
    // The first step only supplies the start of an interval; the second one chooses the model and
    // writes the row.
    StepWithVelocity(1000, 5.0, v);
    StepWithVelocity(2000, 5.0, v);
    ExpectModel(3, 5.0);

    // A fast model: horizontal acceleration a tenth of the speed, the
    // vertical terms half the up speed and a tenth of that.
    const std::array<double, 10> expected = {
        5.0, 0.1, 0.5, 0.01, 3.0, 4.0, 0.1, std::fabs(v[0]) * 0.05, std::fabs(v[1]) * 0.05, std::fabs(v[2]) * 0.05};
    // Worked through: horizontal speed 5 from 3 and 4, vertical limit 0.5 * 0.2 = 0.1,
    // accelerations 0.1 * 5 = 0.5 and 0.1 * 0.1 = 0.01. The reserved part holds north, east and
    // the vertical limit, then each earth-axis component times 0.05.
    const std::array<double, 10> got = Values(ws.filter.modelTables.kin[3]);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
    const ModelTables builtIn;
    for (int r = 0; r < kKinModelRows; ++r) {
        EXPECT_EQ(Values(rtk.modelTables.kin[r]), Values(builtIn.kin[r])) << r;
        // Row 3 is the chosen model's; the estimate must leave the other rows at their built-in
        // values.
        if (r != 3) {
            EXPECT_EQ(Values(ws.filter.modelTables.kin[r]), Values(builtIn.kin[r])) << r;
        }
    }
}

TEST_F(PppAdaptiveDynamics, EstimatedRowOfASlowModel)
{
    solver.settings.estimateDynamic = 1;
    solver.station.position.SetEcef(station_[0], station_[1], station_[2]);
    double v[3];
    Local(0.6, 0.8, 0.3, v);
    StepWithVelocity(1000, 1.0, v);
    StepWithVelocity(2000, 1.0, v);
    ExpectModel(2, 1.0);
    // Horizontal acceleration a quarter of the speed, the vertical terms a
    // tenth of the up speed and half of that.
    const std::array<double, 10> expected = {
        1.0, 0.03, 0.25, 0.015, 0.6, 0.8, 0.03, std::fabs(v[0]) * 0.25, std::fabs(v[1]) * 0.25, std::fabs(v[2]) * 0.25};
    // Here the vertical limit is 0.1 * 0.3 = 0.03, the accelerations are 0.25 * 1 = 0.25 and 0.5 *
    // 0.03 = 0.015, and the earth-axis factor is 0.25 instead of 0.05.
    const std::array<double, 10> got = Values(ws.filter.modelTables.kin[2]);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;

    // Earth-axis components below a millimetre per second count as +1 mm/s.
    const double along[3] = {1.0, 0.0, -0.0005};
    StepWithVelocity(3000, 1.0, along);
    const KinModel& row = ws.filter.modelTables.kin[2];
    EXPECT_DOUBLE_EQ(row.reserved[3], 0.25);
    // 0.001 * 0.25, the same for the zero component as for the -0.0005 one, so these terms do not
    // fall to zero.
    EXPECT_DOUBLE_EQ(row.reserved[4], 0.00025);
    EXPECT_DOUBLE_EQ(row.reserved[5], 0.00025);
}

// With adaptation off the step sets model 4, in place of the configured 5 and of the 6 that 100
// m/s would give.
TEST_F(PppAdaptiveDynamics, WithoutAdaptationTheVehicleModelHolds)
{
    solver.settings.useAdaptiveDynamic = 0;
    solver.settings.estimateDynamic = 1;
    const double v[3] = {100, 0, 0};
    StepWithVelocity(1000, 100.0, v);
    StepWithVelocity(2000, 100.0, v);
    ExpectModel(4, 100.0);
    // -1 stands for no adaptive step so far: neither epoch time was remembered.
    EXPECT_EQ(solver.previousAdaptiveMs, -1);
    const std::array<double, 10> expected = {30, 10, 3, 1, 20, 20, 10, 2, 2, 1};
    // The estimate is switched on too but has no effect without adaptation; from 100 m/s it would
    // have changed these numbers.
    EXPECT_EQ(Values(ws.filter.modelTables.kin[4]), expected);
}

// A simulated receiver at 1 s, its epochs through the data manager and the
// adaptive step, which starts from model 5; the model after each epoch.
std::vector<int> ModelsOverRun(PppWorkspace& ws, double speed, double codeNoise, int epochs)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = 1.0;
    sky.epochs = epochs;
    // Both atmospheric delays are left out, so that the scatter of the positions comes mainly from
    // the code noise.
    sky.troposphere = false;
    sky.ionosphere = false;
    sky.seed = 11;
    sim::ReceiverConfig r;
    r.name = "SCRA";
    r.noise.code = codeNoise;
    const double* p = testsupport::kStation;
    const double lon = std::atan2(p[1], p[0]);
    // (-sin lon, cos lon, 0) is the unit vector east, so the receiver moves along a straight
    // horizontal line at exactly the given speed.
    r.trajectory = [=](double t, double xyz[3]) {
        xyz[0] = p[0] - std::sin(lon) * speed * t;
        xyz[1] = p[1] + std::cos(lon) * speed * t;
        xyz[2] = p[2];
    };
    const sim::ReceiverSimulator s(sky, {r});
    testsupport::ScratchDir dir;
    EXPECT_TRUE(s.WriteRawSet(0, dir.Path(), "SCRA1.182"));
    ActiveSatList active;
    PppDataManager mgr{active};
    EXPECT_EQ(mgr.AddReceiverFile(dir.File("BSCRA1.182").c_str(), true), 0);

    // A new solver on the caller's workspace at each call, so every run begins at model 5 with no
    // position remembered.
    RtkSolverPpp solver(&ws);
    SolverSettings settings;
    settings.useAdaptiveDynamic = 1;
    settings.main.kinematicsModel = 5;
    solver.ApplySettings(settings, NoiseLevels{});
    std::vector<int> models;
    EpochBlock b;
    mgr.StartForwardPass();
    // The guard ends the loop should the data never run out; the check after it then fails,
    // because epochs would still be available.
    for (int guard = 0; mgr.epochAvailable && guard < epochs; ++guard) {
        EXPECT_TRUE(mgr.GetEpoch(&b));
        solver.SetEpoch(b, nullptr);
        PppEpochWork e;
        // The step reports success even in the first ten epochs, when it leaves the model as it
        // was.
        EXPECT_TRUE(solver.AdaptDynamics(e)) << models.size();
        models.push_back(solver.settings.main.kinematicsModel);
        mgr.NextEpochForward();
    }
    EXPECT_FALSE(mgr.epochAvailable);
    // The filter must have received the last model chosen. The -1 avoids back() on an empty list,
    // since a failed EXPECT does not stop the function.
    EXPECT_EQ(solver.filter.settings.kinematicModel, models.empty() ? -1 : models.back());
    EXPECT_EQ(models.size(), static_cast<std::size_t>(epochs));
    return models;
}

TEST_F(PppAdaptiveDynamics, StaticReceiverStaysLowThroughCodeNoise)
{
    // 0.3 m of code noise with a PDOP near 2 scatters single-point positions
    // by about 0.6 m, their differences by about 0.85 m: 0.85 m/s a second
    // apart (model 2 nearly always), 0.085 m/s ten seconds apart, below the
    // 0.1 m/s of model 2 more often than not.
    const std::vector<int> models = ModelsOverRun(ws, 0.0, 0.3, 300);
    // Has to stop the test on failure, because the indexing and begin() + 10 below need the full
    // length.
    ASSERT_EQ(models.size(), 300u);
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(models[k], 5) << k;
    for (std::size_t k = 10; k < models.size(); ++k) EXPECT_LE(models[k], 2) << k;
    // Of the 290 epochs after the start, more than 145 must be at model 1.
    const auto quasiStatic = std::count(models.begin() + 10, models.end(), 1);
    EXPECT_GT(quasiStatic, (300 - 10) / 2);
}

TEST_F(PppAdaptiveDynamics, MovingReceiverTakesTheModelOfItsSpeed)
{
    struct Case {
        double speed;  // m/s
        int model;
    };
    // Each speed lies well inside its model's range, so an error near 0.085 m/s cannot carry it
    // over a bound: 1.0 lies between 0.1 and 2, 75 between 60 and 90.
    for (const Case c : {Case{1.0, 2}, Case{8.0, 3}, Case{35.0, 4}, Case{75.0, 5}, Case{150.0, 6}}) {
        // 31 epochs one second apart: ten that keep model 5, then 21 that must all show the
        // expected one.
        const std::vector<int> models = ModelsOverRun(ws, c.speed, 0.3, 31);
        ASSERT_EQ(models.size(), 31u);
        // Nothing is known before the first ten seconds have passed.
        for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(models[k], 5) << c.speed << " " << k;
        for (std::size_t k = 10; k < models.size(); ++k) EXPECT_EQ(models[k], c.model) << c.speed << " " << k;
    }
}

// Nearly every option gets a value of its own, so two settings wired the wrong way round would
// show.
TEST(PppFilterOptions, EachOptionFromItsSetting)
{
    SolverSettings s;
    SuppSettings& p = s.supp;
    s.main.kinematicsModel = 6;
    s.main.clockModel = 2;
    p.maxOutliers = 4;
    p.outlierInflation = 2.5;
    p.maxCycleSlips = 5;
    p.cycleSlipInflation = 3.5;
    p.lsmDetection = 'N';
    p.maxCarrierSkip = 7;
    p.maxAmbiguityAge = 90;
    p.code1Sigma = 1.1;
    p.code2Sigma = 1.2;
    p.carr1Sigma = 0.03;
    p.carr2Sigma = 0.04;
    p.tropoScaleSigma = 0.7;
    p.tropoCorrelation = 900;
    p.independentAmbiguityDrift = 2e-5;
    p.commonAmbiguityDrift = 3e-3;
    p.glnGpsAmbiguityDrift = 4e-5;
    p.josephForFilter = 'N';
    p.ppmByElevation = 'N';
    PppWorkspace ws;
    // Declared between workspace and filter, so it is in place while the filter exists and is gone
    // before the workspace is destroyed.
    PppWorkspaceBinding binding{ws};
    RtkFilterPpp f(&ws);
    f.ApplyOptions(s, false);
    // A reference, so the checks after the second ApplyOptions see the new values.
    const PppFilterSettings& o = f.settings;
    EXPECT_EQ(o.kinematicModel, 6);
    EXPECT_EQ(o.clockModel, 2);
    EXPECT_EQ(o.codeTest.maxExclusions, 4);
    EXPECT_EQ(o.codeTest.sigmaScale, 2.5);
    // One detection setting drives both the code test and the carrier test.
    EXPECT_EQ(o.codeTest.useLsm, 0);
    EXPECT_EQ(o.carrierTest.maxExclusions, 5);
    EXPECT_EQ(o.carrierTest.sigmaScale, 3.5);
    EXPECT_EQ(o.carrierTest.useLsm, 0);
    EXPECT_EQ(o.carrierSkipLimit, 7);
    // The age is set in seconds and kept in milliseconds: 90 becomes 90000.
    EXPECT_EQ(o.maxAgeMs, 90000.0);
    EXPECT_EQ(o.code1Sigma, 1.1);
    EXPECT_EQ(o.code2Sigma, 1.2);
    EXPECT_EQ(o.carrier1Sigma, 0.03);
    EXPECT_EQ(o.carrier2Sigma, 0.04);
    EXPECT_EQ(o.troposphereSigma, 0.7);
    EXPECT_EQ(o.tau, 900.0);
    EXPECT_EQ(o.sigmaA, 2e-5);
    EXPECT_EQ(o.sigmaB, 3e-3);
    EXPECT_EQ(o.sigmaC, 4e-5);
    EXPECT_EQ(o.josephUpdate, 0);
    EXPECT_EQ(o.elevationWeighting, 0);
    // The switches go through both letters, so a default that happened to match one of them could
    // not pass.
    p.lsmDetection = p.josephForFilter = p.ppmByElevation = 'Y';
    f.ApplyOptions(s, false);
    EXPECT_TRUE(o.carrierTest.useLsm == 1 && o.josephUpdate == 1 && o.elevationWeighting == 1);
}

} // namespace

}  // namespace ppp_rtk_solver_ppp_screening_tests
