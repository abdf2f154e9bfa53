// One turn of the PPP smoothing step: which state stands for the epoch, the
// reduction of a pair far apart, a fusion that fails, and the record's
// combination figures.

#include "ppp/compare_step_ppp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ppp/ppp_fixture.h"
#include "ppp/state_combination_ppp.h"

namespace ppp_compare_step_ppp_tests {

namespace {

// The GPS L1 wavelength in metres, about 0.1903.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Holds the three states of a turn: the epoch's own, the one from the pass run the other way, and
// the target that receives the result. The tests that loop over cases place state and other afresh
// each time, because a turn may change them.
class PppCompareTurn : public PppTest {
protected:
    // A state at (x, y, z) with diagonal variance var, clock 5 m, and an
    // x velocity of vx m/s.
    static void Place(KfStatePpp& s, double x, double y, double z, double var, double vx = 0.0)
    {
        s.SetPosClock(x, y, z, var, var, var, 5.0, 0.0);
        const double v[3] = {1e-2, 1e-2, 1e-2};
        s.AddPosVelocity(v);
        // The x velocity sits four places after the first position state and is held in
        // wavelengths per second, hence the division; the record gives it back in m/s.
        s.x[U(s.PosIndex() + 4)] = vx / kLambda1;
    }
    // A valid solution with a PDOP of 2.0. The satellite count can be set to 0 to act as an epoch
    // without code observations.
    static EpochSolutionPpp Solution(double x, double y, double z, int codeSats = 8)
    {
        EpochSolutionPpp s;
        s.valid = 1;
        s.position[0] = x;
        s.position[1] = y;
        s.position[2] = z;
        s.used[kPppCA] = static_cast<std::uint8_t>(codeSats);
        s.pdop = 2.0;
        return s;
    }
    // An ambiguity at the end of the N1 (list 0) or N2 (list 1) list.
    static void AddAmbiguity(KfStatePpp& s, int list, int slot, double value, double var)
    {
        std::uint8_t* entries = list == 0 ? s.n1Slots : s.n2Slots;
        std::uint8_t& count = list == 0 ? s.n1Count : s.n2Count;
        // N2 states follow the N1 states, so an N2 entry goes in at n1Count + n2Count: with N1
        // slots 1, 3, 5 present, the first N2 lands at index 3. The index is taken before the
        // count grows, and state, slot list, count and set must change together.
        s.InsertState(list == 0 ? s.n1Count : s.n1Count + s.n2Count, var, value, 1.0);
        entries[count++] = static_cast<std::uint8_t>(slot);
        (list == 0 ? s.n1Set : s.n2Set).Set(U(slot));
    }
    // k is 0 to 2 for the position and 3 for the clock.
    static double PosClock(const KfStatePpp& s, int k)
    {
        double pc[4];
        s.GetPosClock(pc);
        return pc[k];
    }

    KfStatePpp state, other, combined;
};

TEST_F(PppCompareTurn, APairBeyondThirtyWavelengthsIsReducedToItsPositionsFirst)
{
    // The two gaps lie just either side of the limit: times kLambda1 they give 29.990 and 30.009,
    // and 30 / kLambda1 is about 157.65.
    for (const double apart : {157.6, 157.7}) {
        Place(state, 1000.0, 2000.0, 3000.0, 1.0);
        Place(other, 1000.0 + apart, 2000.0, 3000.0, 1.0);
        CompareTurnPpp turn;
        turn.current = Solution(1000.0, 2000.0, 3000.0);
        turn.other = Solution(1000.0 + apart, 2000.0, 3000.0);
        double clocksSeen[2] = {-1, -1};
        // Stands in for the fusion and notes the clocks it is handed, which shows whether the
        // states were reduced before the call. Returning 0 reports success.
        const StateFusion fuse = [&](KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double*, int*, int*, double*) {
            clocksSeen[0] = PosClock(A, 3);
            clocksSeen[1] = PosClock(B, 3);
            T.CopyFrom(A);
            return 0;
        };
        CombineTurnPpp(turn, state, other, combined, {true, false, false}, fuse);
        EXPECT_NEAR(turn.distance, apart * kLambda1, 1e-9);
        // A reduced state restarts its clock at 0.
        const double clock = apart > 157.65 ? 0.0 : 5.0;
        EXPECT_NEAR(clocksSeen[0], clock, 1e-9) << apart;
        EXPECT_NEAR(clocksSeen[1], clock, 1e-9) << apart;
    }
}

TEST_F(PppCompareTurn, AFailedFusionLeavesTheEpochsOwnStateAndNoFigures)
{
    // Any result but 0 counts as a failure here, positive ones too, in both directions.
    struct Case {
        int result;
        bool backward;
    } cases[] = {{-1, false}, {-1, true}, {3, false}, {1, true}};
    for (const Case& c : cases) {
        Place(state, 10.0, 20.0, 30.0, 1.0, 0.5);
        Place(other, 11.0, 21.0, 31.0, 1.0, 0.5);
        CompareTurnPpp turn;
        turn.current = Solution(10.0, 20.0, 30.0);
        turn.other = Solution(11.0, 21.0, 31.0);
        // A fusion that gives up half-way has written the target.
        const StateFusion fuse = [&](KfStatePpp&, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count, int*,
                                     double* distance) {
            // The target now holds the other state at 11, 21, 31, so the 10, 20, 30 expected below
            // can come only from the epoch's own state put back over it.
            T.CopyFrom(B);
            *statistic = 7.5;
            *count = 4;
            *distance = 0.3;
            return c.result;
        };
        CombineTurnPpp(turn, state, other, combined, {true, c.backward, false}, fuse);
        const CompareRecordPpp r = MakeCompareRecordPpp(turn, combined, false);
        EXPECT_NEAR(r.position[0], 10.0, 1e-9);
        EXPECT_NEAR(r.position[1], 20.0, 1e-9);
        EXPECT_NEAR(r.combined[2], 30.0, 1e-9);
        // In a backward pass the velocity changes sign in the record, so 0.5 becomes -0.5.
        EXPECT_NEAR(r.velocity[0], c.backward ? -0.5 : 0.5, 1e-9);
        std::uint8_t bytes[kCompareRecordPppSize];
        EncodeCompareRecordPpp(r, bytes);
        // These 20 bytes carry the combination figures, the fused count at byte 112 among them.
        // They must be zero although the fusion had set 7.5, 4 and 0.3.
        for (std::size_t i = 96; i < 116; ++i) EXPECT_EQ(bytes[i], 0) << i << " " << c.result;
        // A failed fusion still leaves a solved epoch; 3 would mark one without a solution.
        EXPECT_EQ(r.status, 6);
    }
}

TEST_F(PppCompareTurn, APairFusesToTheInformationWeightedMean)
{
    // The weights are 1 / 0.04 = 25 and 1 / 0.09 = 11.11, so the other state pulls the mean 0.3077
    // of the way: x is 100.0923, with a variance of 1 / 36.11 = 0.0277.
    const double va = 0.04, vb = 0.09;
    Place(state, 100.0, 200.0, 300.0, va);
    Place(other, 100.3, 199.8, 300.5, vb);
    CompareTurnPpp turn;
    turn.current = Solution(100.0, 200.0, 300.0);
    turn.other = Solution(100.3, 199.8, 300.5);
    turn.other.pdop = 1.5;
    PppCombinationOptions options;
    const StateFusion fuse = [&](KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count,
                                 int* flags, double* distance) {
        return InitializeStatePpp(A, B, T, statistic, count, flags, distance, options);
    };
    CombineTurnPpp(turn, state, other, combined, {true, false, false}, fuse);
    const CompareRecordPpp r = MakeCompareRecordPpp(turn, combined, false);
    const auto mean = [&](double a, double b) { return (a / va + b / vb) / (1 / va + 1 / vb); };
    EXPECT_NEAR(r.position[0], mean(100.0, 100.3), 1e-6);
    EXPECT_NEAR(r.position[1], mean(200.0, 199.8), 1e-6);
    EXPECT_NEAR(r.position[2], mean(300.0, 300.5), 1e-6);
    EXPECT_NEAR(r.covariance[0], 1 / (1 / va + 1 / vb), 1e-9);
    EXPECT_NEAR(r.covariance[1], 0.0, 1e-12);
    EXPECT_GE(r.statistic, 0.0);
    // The other solution's 1.5 is reported, not the current one's 2.0.
    EXPECT_EQ(r.pdop, 1.5);
    // Both sides have 8 satellites and the record keeps 8, not their sum.
    EXPECT_EQ(r.satellites, 8);
}

// The record counts the N1 and N2 states of the fused state (the union of
// both sides' lists), not the guard's down-weighting passes.
TEST_F(PppCompareTurn, AFusedRecordCountsTheCombinedN1AndN2States)
{
    Place(state, 100.0, 200.0, 300.0, 0.04);
    Place(other, 100.01, 200.0, 300.0, 0.04);
    // Slots found on both sides get equal values, so the ambiguities agree and the guard has
    // nothing to down-weight.
    for (int slot : {1, 3, 5}) AddAmbiguity(state, 0, slot, 10.0 + slot, 0.01);
    for (int slot : {3, 5, 8}) AddAmbiguity(other, 0, slot, 10.0 + slot, 0.01);
    for (int slot : {1, 3}) {
        AddAmbiguity(state, 1, slot, 20.0 + slot, 0.01);
        AddAmbiguity(other, 1, slot, 20.0 + slot, 0.01);
    }
    CompareTurnPpp turn;
    turn.current = Solution(100.0, 200.0, 300.0);
    turn.other = Solution(100.01, 200.0, 300.0);
    PppCombinationOptions options;
    // Starts at -1 so that the check for 0 also proves the fusion was called.
    int guardCount = -1;
    const StateFusion fuse = [&](KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count,
                                 int* flags, double* distance) {
        const int r = InitializeStatePpp(A, B, T, statistic, count, flags, distance, options);
        guardCount = *count;
        return r;
    };
    CombineTurnPpp(turn, state, other, combined, {true, false, false}, fuse);
    EXPECT_EQ(guardCount, 0);
    const CompareRecordPpp r = MakeCompareRecordPpp(turn, combined, false);
    // Adding up the four lists would give 10; slots shared by both sides count once.
    EXPECT_EQ(r.fusedCount, 4 + 2);  // N1 1, 3, 5, 8; N2 1, 3
    std::uint8_t bytes[kCompareRecordPppSize];
    EncodeCompareRecordPpp(r, bytes);
    EXPECT_EQ(bytes[112], 6);
}

TEST_F(PppCompareTurn, ALoneSolutionStandsWithItsOwnState)
{
    // With one valid solution its state stands unfused, and the statistic is -1 as a mark, or 0
    // without code satellites. With none, the epoch's own state still fills the record.
    struct Case {
        bool current, other;
        int codeSats;
        double x;          // of the state that stands
        double vx;         // its velocity
        double statistic;  // in the record
    } cases[] = {
        {true, false, 8, 10.0, 0.5, -1.0},
        {true, false, 0, 10.0, 0.5, 0.0},   // no code satellites
        {false, true, 8, 40.0, -0.25, -1.0},  // the other state runs the other way
        {false, false, 8, 10.0, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        Place(state, 10.0, 20.0, 30.0, 1.0, 0.5);
        Place(other, 40.0, 50.0, 60.0, 1.0, 0.25);
        CompareTurnPpp turn;
        // A side left out keeps its default-constructed solution, which must not count as valid.
        if (c.current) turn.current = Solution(10.0, 20.0, 30.0, c.codeSats);
        if (c.other) turn.other = Solution(40.0, 50.0, 60.0, c.codeSats);
        const StateFusion fuse = [](KfStatePpp&, KfStatePpp&, KfStatePpp&, double*, int*, int*, double*) {
            ADD_FAILURE() << "nothing to fuse";
            return 0;
        };
        CombineTurnPpp(turn, state, other, combined, {true, false, false}, fuse);
        const CompareRecordPpp r = MakeCompareRecordPpp(turn, combined, false);
        EXPECT_NEAR(r.position[0], c.x, 1e-9);
        EXPECT_NEAR(r.velocity[0], c.vx, 1e-9);
        EXPECT_EQ(r.statistic, c.statistic);
        EXPECT_EQ(r.distance, 0.0);
        EXPECT_EQ(r.fusedCount, 0);
        // 20.0 is the PDOP written when neither side has a solution.
        EXPECT_EQ(r.pdop, c.current || c.other ? 2.0 : 20.0);
        // Without any solution the record is marked as such, not delivered.
        EXPECT_EQ(r.status, c.current || c.other ? 6 : 3);
    }
}

TEST_F(PppCompareTurn, PositionOnlyPassesCountTheSolutionsAmbiguities)
{
    Place(state, 10.0, 20.0, 30.0, 1.0);
    CompareTurnPpp turn;
    turn.current = Solution(10.0, 20.0, 30.0);
    turn.other = Solution(10.0, 20.0, 30.0);
    turn.current.ambiguities[0] = 6;
    turn.other.ambiguities[0] = 9;
    turn.other.ambiguities[1] = 4;
    combined.CopyFrom(state);
    // Only the counts are read.
    combined.n1Count = 3;
    combined.n2Count = 2;
    // With the last argument true the counts come from the solutions: N1 is 9, the larger of 6 and
    // 9 and not their sum. With false, as below, they come from the combined state's lists, 3 and
    // 2.
    const CompareRecordPpp reduced = MakeCompareRecordPpp(turn, combined, true);
    EXPECT_EQ(reduced.n1, 9);
    EXPECT_EQ(reduced.n2, 4);
    const CompareRecordPpp own = MakeCompareRecordPpp(turn, combined, false);
    EXPECT_EQ(own.n1, 3);
    EXPECT_EQ(own.n2, 2);
}

}  // namespace

}  // namespace ppp_compare_step_ppp_tests
