// Filling the single-point solver from assembled epochs, and the base
// position from its own code.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "filter/filter_workspace.h"
#include "input/spp_solver.h"
#include "rtk/base_position_spp.h"
#include "models/epoch_block.h"
#include "nep/obs_records.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/synthetic_sky.h"

namespace rtk_spp_epoch_loading_tests {

namespace {

// Compares raw bytes, padding included, so it suits a set and an earlier copy of it, as in the
// tests below.
bool SameSet(const SvSet& a, const SvSet& b) { return std::memcmp(&a, &b, sizeof(SvSet)) == 0; }

// Looks only at the first count ids. A satellite's second code is listed under its number plus 96,
// so satellite 4 can appear as 4 and as 100.
bool HasId(const SppSolver& s, int id)
{
    for (int i = 0; i < s.input.count; ++i)
        if (s.input.ids[i] == id) return true;
    return false;
}

// Gives each test a bound filter workspace, a station to serve as base and a fresh solver, and
// collects the trace text in a string.
class SppEpochLoadingTest : public ::testing::Test {
protected:
    SppEpochLoadingTest() : binding_(workspace_)
    {
        // The string comes back through the context pointer, so traceContext must point at a
        // std::string.
        workspace_.traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        workspace_.traceContext = &trace_;
        sky::Station(47.4, 8.5, 480.0, base_);
    }
    // Declared before the binding that refers to it, so it is built first and destroyed last.
    FilterWorkspace workspace_;
    WorkspaceBinding binding_;
    std::string trace_;
    double base_[3];
    SppSolver spp_;
};

TEST_F(SppEpochLoadingTest, SlotsBecomeSatelliteNumbersOfTheirSystem)
{
    struct Case {
        int slot, number, system;
    };
    // The ends of the three slot ranges. Slots 0-31 add 1, slots 32-63 add 33 (32 becomes 65) and
    // slots 64-95 subtract 31 (64 becomes 33). The first two ranges share system 0.
    const Case cases[] = {{0, 1, 0}, {31, 32, 0}, {32, 65, 0}, {63, 96, 0}, {64, 33, 1}, {95, 64, 1}};
    std::vector<sky::Sat> sats;
    for (const Case& c : cases) sats.push_back({c.slot, 60.0 * (c.slot % 6), 40.0});
    EpochBlock b = sky::Block(sats, base_, base_, 0.0);
    // Without second codes each satellite enters once, which gives the count of 6 and a single
    // frequency.
    b.code2Set.Clear();
    bool sbas = false;
    spp_.LoadEpoch(b, &sbas, true);
    EXPECT_TRUE(sbas);
    ASSERT_EQ(spp_.input.count, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(cases[i].slot);
        EXPECT_EQ(spp_.input.ids[i], cases[i].number);
        const SppSatRecord& sat = spp_.input.sat[cases[i].number];
        EXPECT_EQ(sat.system, cases[i].system);
        EXPECT_EQ(sat.status, kSppNotUsable);
        EXPECT_EQ(sat.x, b.rows[i].satPosition[0]);
        // The solver keeps elevations in degrees, while the rows of the block hold radians.
        EXPECT_NEAR(sat.elevation, 40.0, 1e-4);
        EXPECT_EQ(spp_.input.Obs(cases[i].number)->pseudorange, b.rows[i].code1);
        EXPECT_EQ(spp_.input.Obs(cases[i].number)->extraSigma, 20.0);
    }
    EXPECT_EQ(spp_.input.systemCount[0], 4);
    EXPECT_EQ(spp_.input.systemCount[1], 2);
    EXPECT_EQ(spp_.nFreq, 1);
}

TEST_F(SppEpochLoadingTest, LoadEpochLeavesSbasOutButReportsIt)
{
    const std::vector<sky::Sat> sats = {{3, 0, 50}, {40, 90, 30}, {70, 180, 40}};
    EpochBlock b = sky::Block(sats, base_, base_, 0.0);
    // Slot 70 keeps its first code only, so 39 is loaded and 39 + 96 is not.
    b.code2Set.Reset(70);
    b.rows[0].code2 = 0.0;  // listed in the second code set, no value
    bool sbas = false;
    spp_.LoadEpoch(b, &sbas, false);
    EXPECT_TRUE(sbas);
    // 73 is the SBAS satellite in slot 40. It is left out because the last argument is false, yet
    // the flag still reports it.
    EXPECT_FALSE(HasId(spp_, 73));
    EXPECT_TRUE(HasId(spp_, 4));
    EXPECT_TRUE(HasId(spp_, 4 + 96));
    // Membership of the set decides, not the value: a listed second code of zero is loaded as it
    // is and still counts as a second frequency.
    EXPECT_EQ(spp_.input.Obs(4 + 96)->pseudorange, 0.0);
    EXPECT_TRUE(HasId(spp_, 39));
    EXPECT_FALSE(HasId(spp_, 39 + 96));
    EXPECT_EQ(spp_.input.count, 3);
    EXPECT_EQ(spp_.nFreq, 2);

    // Without SBAS in the epoch the flag stays down; a slot outside the first
    // code set never enters.
    EpochBlock gps = sky::Block({{3, 0, 50}, {9, 90, 30}}, base_, base_, 0.0);
    // Slot 9 stays in the second code set, but LoadEpoch takes no second code without the first.
    // LoadDiffEpoch differs here, as a later test shows.
    gps.code1Set.Reset(9);
    // The flag is still true from the load above, so the call itself must lower it.
    spp_.LoadEpoch(gps, &sbas, true);
    EXPECT_FALSE(sbas);
    EXPECT_EQ(spp_.input.count, 2);  // 4 and 4 + 96
    EXPECT_FALSE(HasId(spp_, 10));
}

TEST_F(SppEpochLoadingTest, IdenticalEpochsGiveGeometricRangesFromTheBase)
{
    EpochBlock b = sky::Block(sky::GpsSky(), base_, base_, 1234.5);
    // Plants an old solution, which loading a differential epoch must discard.
    spp_.stored.marker = kSppSolvedPosition;
    spp_.stored.count = 4;
    // With one block as both base and rover, the 1234.5 m clock cancels and only the geometric
    // range from the base is left.
    spp_.LoadDiffEpoch(b, b, base_);
    EXPECT_EQ(spp_.stored.marker, kSppNoPosition);
    EXPECT_EQ(spp_.stored.count, 0);
    ASSERT_EQ(spp_.input.count, 16);
    for (int i = 0; i < b.rowCount; ++i) {
        const double* s = b.rows[i].satPosition;
        const double dx = s[0] - base_[0], dy = s[1] - base_[1], dz = s[2] - base_[2];
        // The second term is the Earth's rotation during the signal's travel. It can reach tens of
        // metres, so the 1e-6 m check fails without it.
        const double rho = std::sqrt(dx * dx + dy * dy + dz * dz) +
                           (s[0] * base_[1] - s[1] * base_[0]) * 7.2921151467e-5 / 299792458.0;
        const int number = b.rows[i].slot + 1;
        EXPECT_NEAR(spp_.input.Obs(number)->pseudorange, rho, 1e-6);
        EXPECT_NEAR(spp_.input.Obs(number + 96)->pseudorange, rho, 1e-6);
        EXPECT_EQ(spp_.input.Obs(number)->extraSigma, 20.0);
        // Only the first code carries the extra sigma of 20. The second code is loaded with none.
        EXPECT_EQ(spp_.input.Obs(number + 96)->extraSigma, 0.0);
    }
    EXPECT_EQ(spp_.nFreq, 2);
}

// A satellite with code on the second frequency but no base code on the first
// is corrected with its own base range, not the one of the satellite before.
TEST_F(SppEpochLoadingTest, SecondCodeWithoutBaseFirstCodeUsesItsOwnBaseRow)
{
    double rover[3] = {base_[0] + 900.0, base_[1] - 400.0, base_[2] + 250.0};
    const std::vector<sky::Sat> sats = {{2, 30, 70}, {6, 200, 15}};
    EpochBlock b = sky::Block(sats, base_, base_, 100.0);
    EpochBlock r = sky::Block(sats, base_, rover, -50.0);
    // Slot 6 loses the base's first code but keeps its second, so the loader must look up the base
    // row for the second code separately.
    b.code1Set.Reset(6);
    spp_.LoadDiffEpoch(b, r, base_);
    EXPECT_TRUE(HasId(spp_, 3));
    EXPECT_TRUE(HasId(spp_, 3 + 96));
    EXPECT_FALSE(HasId(spp_, 7));
    ASSERT_TRUE(HasId(spp_, 7 + 96));
    // Row 1 is slot 6. The rover's code holds its range and a clock of -50 m, and the base's
    // correction takes off another 100 m, so the result is the range less 150 m.
    const double expected = sky::Range(r.rows[1].satPosition, rover) - 50.0 - 100.0;
    EXPECT_NEAR(spp_.input.Obs(7 + 96)->pseudorange, expected, 1e-6);
    // Three ids are loaded but one satellite is counted: the second codes add nothing to the
    // system count.
    EXPECT_EQ(spp_.input.systemCount[0], 1);
}

TEST_F(SppEpochLoadingTest, DifferentialCodeSolutionLandsOnTheRover)
{
    double rover[3] = {base_[0] + 1200.0, base_[1] - 800.0, base_[2] + 300.0};
    EpochBlock b = sky::Block(sky::GpsSky(), base_, base_, 3000.0);
    EpochBlock r = sky::Block(sky::GpsSky(), base_, rover, -1500.0);
    spp_.LoadDiffEpoch(b, r, base_);
    spp_.Solve(true);
    ASSERT_EQ(spp_.ok, 1);
    EXPECT_NEAR(spp_.pos.X, rover[0], 1e-3);
    EXPECT_NEAR(spp_.pos.Y, rover[1], 1e-3);
    EXPECT_NEAR(spp_.pos.Z, rover[2], 1e-3);
    // The solved clock is the rover's less the base's, in metres: -1500 - 3000 = -4500.
    EXPECT_NEAR(spp_.pos.clockBias, -4500.0, 1e-3);
}

TEST_F(SppEpochLoadingTest, BasePositionFromItsOwnCode)
{
    EpochBlock b = sky::Block(sky::GpsSky(), base_, base_, 800.0);
    // The call may take satellites out of the block it is given, so a copy is kept to show that
    // consistent codes leave both sets as they were.
    const EpochBlock before = b;
    double xyz[3] = {0, 0, 0};
    ASSERT_TRUE(ComputeBasePositionFromSpp(spp_, b, xyz));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], base_[i], 1e-3);
    EXPECT_NE(trace_.find("\nbase coord computed: "), std::string::npos);
    EXPECT_TRUE(SameSet(b.code1Set, before.code1Set));
    EXPECT_TRUE(SameSet(b.code2Set, before.code2Set));
}

TEST_F(SppEpochLoadingTest, RejectedBaseSatelliteLeavesBothCodeSets)
{
    std::vector<sky::Sat> sats = sky::GpsSky();
    // One more satellite adds redundancy, without which a wrong range cannot be told from a
    // shifted position.
    sats.push_back({30, 120, 65});
    EpochBlock b = sky::Block(sats, base_, base_, 800.0);
    // Rows follow the order of the satellites and are not indexed by slot, so the row is looked
    // up.
    const int bad = sky::RowOf(b, 15);
    // Both codes shift by the same 400 m, which makes this a range error of the satellite and not
    // a difference between its frequencies.
    b.rows[bad].code1 += 400.0;
    b.rows[bad].code2 += 400.0;
    double xyz[3];
    ASSERT_TRUE(ComputeBasePositionFromSpp(spp_, b, xyz));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], base_[i], 1e-2);
    // The rejection is written back into the caller's block, so later users of the epoch do not
    // see the satellite either.
    EXPECT_FALSE(b.code1Set.Test(15));
    EXPECT_FALSE(b.code2Set.Test(15));
    for (const sky::Sat& s : sats) {
        if (s.slot == 15) continue;
        EXPECT_TRUE(b.code1Set.Test(static_cast<uint16_t>(s.slot))) << s.slot;
        EXPECT_TRUE(b.code2Set.Test(static_cast<uint16_t>(s.slot))) << s.slot;
    }
}

TEST_F(SppEpochLoadingTest, SolutionOnlyWithoutSbasTakesEverySbasSatelliteOut)
{
    // Four GPS satellites fix the solution exactly; the SBAS ranges are far
    // off, so the solution with them fails and the retry without them holds.
    std::vector<sky::Sat> sats = {{1, 0, 75}, {8, 100, 20}, {15, 200, 30}, {23, 300, 25}, {40, 150, 35}, {44, 250, 30}};
    EpochBlock b = sky::Block(sats, base_, base_, 800.0);
    // Rows 4 and 5 are the SBAS slots 40 and 44. Their errors differ in size and sign, so a common
    // receiver clock cannot absorb them.
    b.rows[4].code1 += 30000.0;
    b.rows[5].code1 -= 45000.0;
    b.code2Set.Clear();
    // Only slot 40 has a second code, which lets the test see that the removal reaches the second
    // set as well as the first.
    b.code2Set.Set(40);
    double xyz[3];
    ASSERT_TRUE(ComputeBasePositionFromSpp(spp_, b, xyz));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], base_[i], 1e-2);
    EXPECT_FALSE(b.code1Set.Test(40));
    EXPECT_FALSE(b.code1Set.Test(44));
    EXPECT_FALSE(b.code2Set.Test(40));
    for (int slot : {1, 8, 15, 23}) EXPECT_TRUE(b.code1Set.Test(static_cast<uint16_t>(slot))) << slot;
}

TEST_F(SppEpochLoadingTest, NoSolutionLeavesTheEpochAlone)
{
    // Three satellites cannot fix four unknowns, three coordinates and a clock, even with the SBAS
    // one counted.
    EpochBlock b = sky::Block({{1, 0, 75}, {8, 100, 20}, {40, 150, 35}}, base_, base_, 0.0);
    const EpochBlock before = b;
    double xyz[3] = {1, 2, 3};
    EXPECT_FALSE(ComputeBasePositionFromSpp(spp_, b, xyz));
    EXPECT_TRUE(SameSet(b.code1Set, before.code1Set));
    EXPECT_TRUE(SameSet(b.code2Set, before.code2Set));
    // On failure the output keeps what the caller had in it, so the return value must be checked
    // before xyz is used.
    EXPECT_EQ(xyz[0], 1.0);
}

// A simulated pair 2 km apart with 0.3 m code noise and the same atmosphere:
// the differential code solution lands within code noise of the rover.
TEST_F(SppEpochLoadingTest, SimulatedPairPlacesTheRoverWithinCodeNoise)
{
    sim::ScenarioConfig scenario;
    scenario.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    scenario.start = GpsTime(1590, 349200.0);
    scenario.epochs = 3;
    scenario.commonAtmosphere = true;
    // A fixed seed makes the noise, and with it the outcome of the test, repeatable.
    scenario.seed = 45;
    sim::ReceiverConfig base, rover;
    for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = testsupport::kStation[i];
    rover.position[1] += 2000.0;
    rover.name = "ROVR";
    // Clock offsets in seconds. Their difference of -5e-4 s is about -149.9 km of range, which the
    // solution must put into the clock and not into the position.
    base.clockOffset = 2e-4;
    rover.clockOffset = -3e-4;
    base.noise.code = rover.noise.code = 0.3;
    // The order in the list fixes the receiver indices used below: 0 is the base, 1 the rover.
    sim::ReceiverSimulator simulator(scenario, {base, rover});

    // Rows as the epoch assembly makes them: code with the satellite clock
    // taken out, satellite at transmission.
    auto block = [&](int receiver, int epoch) {
        ObsEpoch e;
        simulator.FillEpoch(receiver, epoch, &e);
        const sim::EpochTruth& truth = simulator.Truth(receiver, epoch);
        EpochBlock b;
        for (const sim::SatTruth& t : truth.sats) {
            // Keeps satellites 1 to 32, whose slot is the number less one, and skips the rest once
            // the rows are full.
            if (t.sat < 1 || t.sat > 32 || b.rowCount == EpochBlock::kMaxRows) continue;
            const SatObs* so = nullptr;
            for (int i = 0; i < e.UsedSatellites(); ++i)
                if (e.sats[i].satellite == t.sat) so = &e.sats[i];
            // A satellite in the truth need not have been observed. Without a 1C code it is passed
            // over before any row is touched.
            const ObsValue* v = so ? so->FindObs("1C") : nullptr;
            if (v == nullptr) continue;
            EpochSatRow& row = b.rows[b.rowCount];
            row.slot = t.sat - 1;
            // A satellite clock that runs ahead shortens the measured code, so its offset is added
            // back: 1e-4 s is about 29979 m.
            row.code1 = v->codeTime * sky::kC + t.satClock * sky::kC;
            for (int k = 0; k < 3; ++k) row.satPosition[k] = t.satPosition[k];
            row.elevation = t.elevation * sky::kPi / 180.0;
            row.extraSigma = 20.0;
            b.code1Set.Set(static_cast<uint16_t>(row.slot));
            // The row counts from here on. The order list gets its index, and then both counters
            // move up together.
            b.order[b.orderCount++] = b.rowCount++;
        }
        return b;
    };
    for (int epoch = 0; epoch < scenario.epochs; ++epoch) {
        SCOPED_TRACE(epoch);
        const EpochBlock b = block(0, epoch);
        const EpochBlock r = block(1, epoch);
        // Five satellites leave at least one more than the four unknowns need.
        ASSERT_GE(r.rowCount, 5);
        const double* truthBase = simulator.Truth(0, epoch).position;
        const double* truthRover = simulator.Truth(1, epoch).position;
        spp_.LoadDiffEpoch(b, r, truthBase);
        spp_.Solve(true);
        ASSERT_EQ(spp_.ok, 1);
        const double d[3] = {spp_.pos.X - truthRover[0], spp_.pos.Y - truthRover[1], spp_.pos.Z - truthRover[2]};
        // Three sigma of the differenced code, whose noise is 0.3 m times the square root of 2
        // because both receivers contribute, scaled by the geometry. A PDOP of 2 allows about 2.5
        // m.
        EXPECT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 3.0 * 0.3 * std::sqrt(2.0) * spp_.pdop);
        // The clock is the rover's less the base's.
        EXPECT_NEAR(spp_.pos.clockBias, (simulator.Truth(1, epoch).clock - simulator.Truth(0, epoch).clock) * sky::kC,
                    3.0);
    }
}

} // namespace

}  // namespace rtk_spp_epoch_loading_tests
