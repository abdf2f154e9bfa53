// The epoch's measurement step of the RTK solver on hand-made epoch pairs:
// base and rover positions, satellite and signal choice, warnings, the block
// sequence and the kinematics level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/rtk_solver.h"
#include "support/synthetic_sky.h"

namespace rtk_rtk_solver_measurements_tests {

namespace {

constexpr double kLambda1 = 299792458.0 / 1575.42e6;
// Start time in milliseconds of the week: 345600 s, exactly four days in. Epoch k lies 1000 · k ms
// later.
constexpr int kStartMs = 345600000;

// Advances by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Drives the solver through complete epochs. A test changes the sky, the positions or the
// settings, calls Start, then Epoch once or more, and reads the filter blocks, the output record
// and the trace.
class SolverMeasurementsTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
        sky::Station(47.4, 8.5, 480.0, basePos_);
        for (int i = 0; i < 3; ++i) roverPos_[i] = basePos_[i];
        // The rover stands about 2052 m from the base, √(1800² + 900² + 400²), a short baseline.
        roverPos_[0] += 1800.0;
        roverPos_[1] -= 900.0;
        roverPos_[2] += 400.0;
        sats_ = sky::GpsSky();
        solver_ = std::make_unique<RtkSolver>();
        // Combination 4 uses the SBF block for the second carrier; tests that want another one
        // change it before Start.
        settings_.supp.carriersCombination = 4;
    }
    void TearDown() override
    {
        solver_.reset();
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }

    // The arena is last in, first out: the old solver goes before the new one comes.
    void Fresh()
    {
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
    }

    void Start()
    {
        // Settings go in first, then the base position marked as given. A test that wants the base
        // computed from its own code calls ApplySettings alone.
        solver_->ApplySettings(settings_);
        solver_->baseStation.SetPosition(basePos_[0], basePos_[1], basePos_[2], BaseStation::kSourceGiven, nullptr, 0);
    }

    // One epoch k seconds after the start, with the rover's clock 300 m
    // behind; edit may change the pair before it is handed over.
    bool Epoch(int k, EpochSolution* out, int receiverMode = 0,
               const std::function<void(EpochBlock&, EpochBlock&)>& edit = {})
    {
        const int ms = kStartMs + 1000 * k;
        // Both blocks place the satellites relative to the base position, so base and rover see
        // the same sky; they differ in the receiver position and in the clock offset.
        EpochBlock base = sky::Block(sats_, basePos_, basePos_, 150.0, ms);
        EpochBlock rover = sky::Block(sats_, basePos_, roverPos_, -300.0, ms);
        sky::AddCarriers(base, 1000);
        sky::AddCarriers(rover, 4000);
        // Runs last, after codes and carriers are filled in, so an edit can override anything. The
        // blocks are rebuilt for each epoch, so an edit does not carry over to the next one.
        if (edit) edit(base, rover);
        // What the engine's epoch assembly does for every satellite it sees.
        for (int i = 0; i < rover.rowCount; ++i) Workspace().activeSats.Insert(rover.rows[i].slot);
        bool flag = true;
        solver_->SetEpoch(base, rover, &flag);
        return solver_->UpdateMeasurements(out, GpsTime(1590, ms * 1e-3), nullptr, receiverMode, 0);
    }

    KalmanFilter& Kalman() { return solver_->filter.kalman; }

    std::string trace_;
    double basePos_[3];
    double roverPos_[3];
    std::vector<sky::Sat> sats_;
    SolverSettings settings_;
    std::unique_ptr<RtkSolver> solver_;
};

TEST_F(SolverMeasurementsTest, BlocksRunInOrderAndTheCombinationPicksTheSecondCarrier)
{
    // An epoch tag equal to the epoch's time shows that a block has run. CA, L1 and P run for all
    // three settings, and of the three second-carrier blocks just the one that was chosen.
    struct Case {
        int combination;
        const char* name;
    };
    for (const Case c : {Case{4, "sbf"}, Case{3, "iono-free"}, Case{0, "l2"}}) {
        SCOPED_TRACE(c.name);
        settings_.supp.carriersCombination = c.combination;
        Fresh();
        Start();
        EpochSolution out;
        // Fills the record with a recognisable pattern, so that a byte the solver did not write
        // can be told from a result.
        std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
        ASSERT_TRUE(Epoch(0, &out));
        const KalmanFilter& k = Kalman();
        EXPECT_EQ(k.caBlock.epochTag, kStartMs);
        EXPECT_EQ(k.l1Block.epochTag, kStartMs);
        EXPECT_EQ(k.pBlock.epochTag, kStartMs);
        EXPECT_EQ(k.sbfBlock.epochTag == kStartMs, c.combination == 4);
        EXPECT_EQ(k.ifBlock.epochTag == kStartMs, c.combination == 3);
        EXPECT_EQ(k.l2Block.epochTag == kStartMs, c.combination == 0);
        EXPECT_EQ(out.timeMs, static_cast<std::uint32_t>(kStartMs));
        EXPECT_EQ(out.valid, 1);
        EXPECT_EQ(out.updateSatellites[2], 8);  // CA
        EXPECT_EQ(out.updateSatellites[3], 8);  // P
        EXPECT_EQ(out.updateSatellites[0], 8);  // L1
        // The second-carrier byte is the outcome of the update that ran, not
        // a value left from before.
        EXPECT_NE(static_cast<std::uint8_t>(out.updateStatus[1]), 0x5A);
        // 254 is the status -2 read as an unsigned byte.
        EXPECT_NE(static_cast<std::uint8_t>(out.updateStatus[1]), 254);
    }
}

TEST_F(SolverMeasurementsTest, PdopFromTheCodeRowsOr200BelowFour)
{
    Start();
    EpochSolution out;
    ASSERT_TRUE(Epoch(0, &out));
    // PDOP written out: normal matrix of [u, 1] rows at the rover, inverted.
    double n[4][4] = {};
    for (const sky::Sat& s : sats_) {
        double sp[3];
        sky::SatellitePosition(basePos_, s.azimuthDeg, s.elevationDeg, sp);
        const double d[3] = {sp[0] - roverPos_[0], sp[1] - roverPos_[1], sp[2] - roverPos_[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double row[4] = {d[0] / r, d[1] / r, d[2] / r, 1.0};
        // Sums the products of each row with itself into the 4×4 normal matrix; the last column,
        // all ones, stands for the receiver clock.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) n[i][j] += row[i] * row[j];
    }
    // Gauss–Jordan inverse.
    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // No pivot search is needed: with enough satellites in different directions the normal matrix
    // is positive definite, so the pivots stay above zero.
    for (int c = 0; c < 4; ++c) {
        const double p = n[c][c];
        for (int j = 0; j < 4; ++j) {
            n[c][j] /= p;
            inv[c][j] /= p;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // The factor is copied first, because the loop below overwrites n[r][c] when j reaches
            // c.
            const double f = n[r][c];
            for (int j = 0; j < 4; ++j) {
                n[r][j] -= f * n[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    // PDOP takes the three position terms of the inverse; the clock term inv[3][3] is left out.
    EXPECT_NEAR(out.quality, std::sqrt(inv[0][0] + inv[1][1] + inv[2][2]), 1e-3);

    // Three satellites cannot determine three coordinates and a clock, so the quality becomes the
    // fixed 200, yet the epoch itself still succeeds.
    sats_.resize(3);
    ASSERT_TRUE(Epoch(1, &out));
    EXPECT_EQ(out.quality, 200.0);
}

TEST_F(SolverMeasurementsTest, MissingCarrierLeavesOnlyTheCarrierBlocks)
{
    Start();
    EpochSolution out;
    // Clearing the marker takes the L1 carrier of slot 11 away while its codes stay. The trace
    // counts satellites from 1, hence #12 for slot 11.
    ASSERT_TRUE(Epoch(0, &out, 0, [](EpochBlock&, EpochBlock& rover) {
        rover.rows[sky::RowOf(rover, 11)].l1Group[kGroupMarker] = 0;
    }));
    // Exactly one warning is expected, so the same satellite may not be reported again later in
    // the epoch.
    EXPECT_EQ(Count(trace_, "\ncarr1#12: pl"), 1u) << trace_;
    EXPECT_TRUE(Kalman().caBlock.sats.Test(11));
    EXPECT_FALSE(Kalman().l1Block.sats.Test(11));
    EXPECT_TRUE(Kalman().l1Block.sats.Test(15));
    EXPECT_EQ(out.updateSatellites[2], 8);
    EXPECT_EQ(out.updateSatellites[0], 7);
}

TEST_F(SolverMeasurementsTest, GivenBaseKeepsItsCoordinates)
{
    Start();
    EpochSolution out;
    // Base codes that put the base's own solution 30 m away.
    ASSERT_TRUE(Epoch(0, &out, 0, [&](EpochBlock& base, EpochBlock&) {
        const double off[3] = {basePos_[0] + 30.0, basePos_[1], basePos_[2]};
        // Recomputes the base's ranges as seen from a point 30 m further along x. A solver that
        // took its own code solution would move the base there; a given position has to stay equal
        // to the last bit.
        for (int i = 0; i < base.rowCount; ++i) base.rows[i].code1 = sky::Range(base.rows[i].satPosition, off);
    }));
    EXPECT_EQ(solver_->baseStation.position.x, basePos_[0]);
    EXPECT_EQ(solver_->baseStation.source, BaseStation::kSourceGiven);
}

TEST_F(SolverMeasurementsTest, UnknownBaseIsComputedFromItsCode)
{
    // No SetPosition here, so the base has to be solved from its codes. Its 150 m clock offset is
    // estimated along with the coordinates, which is why they can still agree within 1 mm.
    solver_->ApplySettings(settings_);
    EpochSolution out;
    ASSERT_TRUE(Epoch(0, &out));
    EXPECT_EQ(solver_->baseStation.source, BaseStation::kSourceComputed);
    EXPECT_EQ(solver_->baseStation.id, 0);
    EXPECT_NEAR(solver_->baseStation.position.x, basePos_[0], 1e-3);
    EXPECT_NE(trace_.find("\nbase coord computed: "), std::string::npos);
}

TEST_F(SolverMeasurementsTest, NoRoverPositionEndsTheEpochWithOutUntouched)
{
    solver_->ApplySettings(settings_);
    EpochSolution out;
    std::memset(static_cast<void*>(&out), 0x33, sizeof out);
    // With no given base position and the base's code set emptied, the base cannot be placed. The
    // epoch must stop before it writes to the record or runs a block: the time still reads as four
    // 0x33 bytes and the CA tag as -1.
    EXPECT_FALSE(Epoch(0, &out, 0, [](EpochBlock& base, EpochBlock&) { base.code1Set.Clear(); }));
    EXPECT_EQ(out.timeMs, 0x33333333u);
    EXPECT_EQ(Kalman().caBlock.epochTag, -1);
}

// Slip warnings and questionable phases, one satellite flagged on L1.
TEST_F(SolverMeasurementsTest, WarningsFollowTheSlipWarningOption)
{
    struct Case {
        int option;
        bool questionable;
        bool csLine;
        bool ambiguityKept;
        bool inQuestionableSet;
    };
    // Option 0 prints no slip line, options 1 and 2 do. Under option 1 the slip also puts the
    // satellite in the questionable set, even without the phase flag. A phase flagged questionable
    // is in the set under all three options, and its ambiguity is kept.
    const Case cases[] = {
        {0, false, false, true, false}, {0, true, false, true, true},  {1, false, true, false, true},
        {1, true, true, true, true},    {2, false, true, true, false}, {2, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " questionable " << c.questionable);
        settings_.supp.cycleSlipWarning = c.option;
        Fresh();
        Start();
        EpochSolution out;
        ASSERT_TRUE(Epoch(0, &out));
        // The ambiguity must exist before the slip, otherwise a trace without its removal line
        // would prove nothing.
        ASSERT_TRUE(Kalman().n1Set.Test(15));
        trace_.clear();
        ASSERT_TRUE(Epoch(1, &out, 0, [&](EpochBlock&, EpochBlock& rover) {
            EpochSatRow& row = rover.rows[sky::RowOf(rover, 15)];
            // A slip shows as a change of the counter since the previous epoch; its size as such
            // means nothing.
            row.l1Group[kGroupSlipCount] = 1;
            if (c.questionable) row.l1Group[kGroupFlags] |= 0x20;
        }));
        EXPECT_EQ(trace_.find("\ncarr1#16: cs") != std::string::npos, c.csLine) << trace_;
        EXPECT_EQ(trace_.find("\ncarr1#16: qu") != std::string::npos, c.questionable);
        EXPECT_EQ(solver_->l1Questionable.Test(15) != 0, c.inQuestionableSet);
        // The ambiguity either survived or was restarted by the update.
        if (c.ambiguityKept) {
            EXPECT_EQ(trace_.find("[-N1 : 16]"), std::string::npos);
        }
        // The counters are remembered: the next epoch warns no more.
        trace_.clear();
        // The counter has to be set to 1 again because Epoch builds new blocks. Left at its
        // default it would differ from the remembered value.
        ASSERT_TRUE(Epoch(2, &out, 0, [&](EpochBlock&, EpochBlock& rover) {
            rover.rows[sky::RowOf(rover, 15)].l1Group[kGroupSlipCount] = 1;
        }));
        EXPECT_EQ(trace_.find("\ncarr1#16: cs"), std::string::npos);
    }
}

TEST_F(SolverMeasurementsTest, ContinuityLossRestartsTheAmbiguity)
{
    Start();
    EpochSolution out;
    ASSERT_TRUE(Epoch(0, &out));
    // The loss of lock is put on the base side: a break at either receiver spoils the difference
    // between them. Slot 4 prints as #5, and slot 8 checks that its neighbours stay out of the
    // set.
    ASSERT_TRUE(Epoch(1, &out, 0, [&](EpochBlock& base, EpochBlock&) {
        base.rows[sky::RowOf(base, 4)].l1Group[kGroupLossOfLockCount] = 1;
    }));
    EXPECT_NE(trace_.find("\ncarr1#5: lc"), std::string::npos);
    EXPECT_TRUE(solver_->l1Questionable.Test(4));
    EXPECT_FALSE(solver_->l1Questionable.Test(8));
}

TEST_F(SolverMeasurementsTest, LowSatellitesLeaveEveryBlockOnALongBaseline)
{
    // Each entry gives slot, azimuth and elevation. Slot 8 at 19° is the low one; the others stand
    // at 30° or more.
    sats_ = {{1, 0, 75}, {4, 40, 35}, {8, 100, 19}, {11, 150, 55}, {15, 200, 30}, {19, 250, 45}, {27, 340, 60}};
    // 60 km east, level.
    const double lon = std::atan2(basePos_[1], basePos_[0]);
    // (-sin lon, cos lon, 0) is the unit vector pointing east at the base, so the rover moves 60
    // km without a height component.
    roverPos_[0] = basePos_[0] - 60000.0 * std::sin(lon);
    roverPos_[1] = basePos_[1] + 60000.0 * std::cos(lon);
    roverPos_[2] = basePos_[2];
    Start();
    EpochSolution out;
    ASSERT_TRUE(Epoch(0, &out));
    ASSERT_TRUE(Epoch(1, &out));
    const KalmanFilter& k = Kalman();
    EXPECT_FALSE(k.caBlock.sats.Test(8));
    EXPECT_FALSE(k.l1Block.sats.Test(8));
    EXPECT_FALSE(k.pBlock.sats.Test(8));
    EXPECT_FALSE(k.sbfBlock.sats.Test(8));
    EXPECT_TRUE(k.caBlock.sats.Test(4));

    // On a short baseline it stays.
    roverPos_[0] = basePos_[0] - 6000.0 * std::sin(lon);
    roverPos_[1] = basePos_[1] + 6000.0 * std::cos(lon);
    Fresh();
    Start();
    ASSERT_TRUE(Epoch(0, &out));
    EXPECT_TRUE(Kalman().caBlock.sats.Test(8));
}

TEST_F(SolverMeasurementsTest, SpeedChoosesTheKinematicsLevel)
{
    settings_.useAdaptiveDynamic = 1;
    settings_.estimateDynamic = 1;
    struct Case {
        double speed;
        int level;
    };
    // The speeds fall into four different classes. The rover's position is the same in both
    // epochs, so the level has to come from the reported velocity and not from a displacement.
    for (const Case c : {Case{0.05, 1}, Case{1.0, 2}, Case{50.0, 4}, Case{100.0, 6}}) {
        SCOPED_TRACE(c.speed);
        Fresh();
        Start();
        auto moving = [&](EpochBlock&, EpochBlock& rover) {
            rover.velocityKnown = 1;
            rover.speed = c.speed;
            rover.velocity[0] = c.speed;
        };
        EpochSolution out;
        ASSERT_TRUE(Epoch(0, &out, 0, moving));
        // The second epoch is the one that counts: after the first there is no previous rover time
        // yet, and the level would be 4 with default limits.
        ASSERT_TRUE(Epoch(1, &out, 0, moving));
        EXPECT_EQ(solver_->kinematicsLevel, c.level);
        EXPECT_EQ(solver_->settings.main.kinematicsModel, c.level);
        EXPECT_EQ(solver_->filter.kinematicModel, c.level);
        // The limits are written into the workspace's shared table, in the row of the chosen
        // level.
        const KinModel& m = Workspace().modelTables.kin[static_cast<std::size_t>(c.level)];
        // East-west motion only: h = speed, the other axes at the floor.
        const double h = std::hypot(c.speed, 0.001);
        EXPECT_NEAR(m.maxHorVel, c.speed == 0.05 ? std::hypot(0.05, 0.001) : h, 1e-9);
        EXPECT_NEAR(m.maxVertVel, 0.001, 1e-12);  // velocity known: |c| itself
    }
}

TEST_F(SolverMeasurementsTest, WithoutDisplacementTheLevelIsFourWithDefaults)
{
    settings_.useAdaptiveDynamic = 1;
    settings_.estimateDynamic = 1;
    Start();
    EpochSolution out;
    ASSERT_TRUE(Epoch(0, &out));
    EXPECT_EQ(solver_->kinematicsLevel, 4);
    // -1 means that no earlier rover time is known, so no speed can be formed from two positions.
    EXPECT_EQ(solver_->previousRoverMs, -1);
    const KinModel& m = Workspace().modelTables.kin[4];
    const double fields[10] = {m.maxHorVel,   m.maxVertVel,  m.maxHorAcc,   m.maxVerAcc,   m.reserved[0],
                               m.reserved[1], m.reserved[2], m.reserved[3], m.reserved[4], m.reserved[5]};
    // Default limits in the order of the fields above: horizontal and vertical velocity 30 and 10,
    // the accelerations 3 and 1, then the six reserved values.
    const double expected[10] = {30, 10, 3, 1, 20, 20, 10, 2, 2, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fields[i], expected[i]) << i;
    // The next epoch has a displacement: the previous time is taken.
    ASSERT_TRUE(Epoch(1, &out));
    EXPECT_EQ(solver_->previousRoverMs, kStartMs + 1000);
}

TEST_F(SolverMeasurementsTest, TwoRunsGiveTheSameBytes)
{
    // Each run starts from a new solver, so anything that differs must come from state outside it
    // or from unset memory.
    auto run = [&](std::vector<EpochSolution>* outs) {
        Fresh();
        Start();
        for (int k = 0; k < 4; ++k) {
            EpochSolution out;
            ASSERT_TRUE(Epoch(k, &out));
            outs->push_back(out);
        }
    };
    std::vector<EpochSolution> a, b;
    run(&a);
    run(&b);
    // An ASSERT inside the lambda leaves just the lambda, so one run may have stored fewer epochs;
    // the sizes are compared before b is indexed by a's length.
    ASSERT_EQ(a.size(), b.size());
    // memcmp looks at padding bytes as well, which asks for more than equal fields.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(EpochSolution)), 0) << i;
}

// The SBF value of one satellite jumps between two epochs.
TEST_F(SolverMeasurementsTest, SbfJumpsAreRealignedOrRestartTheL2Ambiguity)
{
    constexpr double kMs = 1575420.0;  // one millisecond of L1 cycles
    // Ratio of the L2 to the L1 frequency. A jump of one millisecond, 1575420 L1 cycles, thus
    // needs carrier 2 lowered by 1227600 cycles, which is one millisecond of L2.
    constexpr double kRatio = 120.0 / 154.0;
    struct Case {
        const char* name;
        double sbfJump;  // cycles
        const char* line;
        int count;       // tracker count after the jump
    };
    // A whole millisecond is absorbed and the tracker counts on from 1 to 2. Ten milliseconds are
    // too long to realign. Two milliseconds plus 3 cycles leave those 3 cycles over after
    // realignment. Both of the latter restart the tracker at 0.
    const Case cases[] = {{"one millisecond", kMs, nullptr, 2},
                          {"ten milliseconds", 10.0 * kMs + 0.3, "\n[sbf reset - long jump : 16]", 0},
                          {"off after realignment", 2.0 * kMs + 3.0, "\n[sbf reset : 16]", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Start();
        EpochSolution out;
        ASSERT_TRUE(Epoch(0, &out));
        // One epoch must already be tracked and the L2 ambiguity must exist, or the second epoch
        // would have nothing to compare with or restart.
        ASSERT_EQ(solver_->sbfTracker.Count(15), 1);
        ASSERT_TRUE(Kalman().n2Set.Test(15));
        trace_.clear();
        // sbf = carrier 1 − carrier 2 / r: lowering carrier 2 by r·J raises sbf by J.
        ASSERT_TRUE(Epoch(1, &out, 0, [&](EpochBlock&, EpochBlock& rover) {
            rover.rows[sky::RowOf(rover, 15)].carrier2 -= c.sbfJump * kRatio;
        }));
        EXPECT_EQ(solver_->sbfTracker.Count(15), c.count);
        if (c.line != nullptr) {
            EXPECT_NE(trace_.find(c.line), std::string::npos) << trace_;
            // After a reset the satellite sits out this epoch's SBF block, so the broken value
            // does not reach the filter.
            EXPECT_FALSE(Kalman().sbfBlock.sats.Test(15));
        } else {
            EXPECT_EQ(trace_.find("[sbf reset"), std::string::npos) << trace_;
            EXPECT_TRUE(Kalman().sbfBlock.sats.Test(15));
        }
        // The other satellites are not affected by the jump of one.
        EXPECT_TRUE(Kalman().sbfBlock.sats.Test(4));
    }
}

} // namespace

}  // namespace rtk_rtk_solver_measurements_tests
