/*
 * Feeds DGPSProcessor::ScreenPostfitResiduals hand-built epochs and residual sections, then checks
 * how many measurements it rejects, which availability bits and counters change, and what happens
 * to the residuals stored from the previous epoch. Epoch() lays satellites out in row order while
 * Fill() packs residuals in slot order, so the tests also pin how the two are matched. The last
 * test covers RestoreFilterState and ReverseFilterVelocity; the restore clears the exemption sets
 * and the previous-residual flag that the screening tests set up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rtk/dgps_processor.h"
#include "support/test_support.h"

namespace rtk_postfit_screening_tests {

namespace {

using testsupport::ScratchDir;

// The folders are declared before the engine, so they exist when the processor is built from their
// paths and are destroyed after it. The DiagCapture lives only as long as the constructor body.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    Engine()
    {
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    DGPSProcessor* operator->() { return engine.get(); }
};

// A rover epoch with rows for the slots, in the given (use) order, every
// slot in all four sets.
EpochBlock Epoch(const std::vector<int>& slots)
{
    EpochBlock b;
    b.receiver = 1;
    for (int s : slots) {
        // The row index is the position in the list, not the slot: Epoch({9, 2}) puts slot 9 in
        // row 0 and slot 2 in row 1.
        EpochSatRow& row = b.rows[b.rowCount++];
        row.slot = s;
        const auto u = static_cast<std::uint16_t>(s);
        b.code1Set.Set(u);
        b.carrier1Set.Set(u);
        b.code2Set.Set(u);
        b.carrier2Set.Set(u);
    }
    return b;
}

// A section with the members and residuals, given in slot order.
void Fill(PostfitSection& section, const std::vector<std::pair<int, double>>& members)
{
    section.rms = 1.0;
    int k = 0;
    // Residuals are packed without their slot: value[k] belongs to the k-th member of sats in
    // ascending order. Members must therefore be passed in ascending slot order, or a value would
    // belong to another satellite. {{11, 0.05}, {20, 0.9}} stores 0.05 at index 0 and 0.9 at index
    // 1.
    for (const auto& [slot, value] : members) {
        section.sats.Set(static_cast<std::uint16_t>(slot));
        section.value[k++] = value;
    }
}

TEST(PostfitScreening, ThresholdsAndTheirEdges)
{
    // L of a valid solution, written apart from the engine.
    const double L = std::sqrt(3000.0 * 3000.0 + 4000.0 * 4000.0 + 1200.0 * 1200.0);
    const double T0 = 0.1, C0 = 120.0;
    // L is about 5142 m here, so a valid solution widens the carrier limit from 0.1 to about
    // 0.1514 and the code limit from 120 to about 120.51.
    const double T1 = 0.1 + 1e-5 * L, C1 = 120.0 + 1e-4 * L;
    struct Case {
        bool valid;
        char section;  // '1' carrier L1, '2' carrier L2, 'c' code L1, 'p' code L2
        double value;
        int rejected;
    } cases[] = {
        {false, '1', T0, 0},        {false, '1', T0 + 1e-9, 1}, {false, '1', -(T0 + 1e-9), 1},
        {false, '2', T0, 0},        {false, '2', T0 + 1e-9, 1}, {true, '1', T1, 0},
        {true, '1', T1 + 1e-9, 1},  {true, '1', T0 + 1e-3, 0},  {false, 'c', C0, 0},
        {false, 'c', C0 + 1e-9, 1}, {true, 'c', C1, 0},         {true, 'c', C1 + 1e-9, 1},
        {false, 'p', C0 + 1e-9, 1}, {true, 'p', C1, 0},
    };
    for (const Case& c : cases) {
        Engine e;
        EpochBlock epoch = Epoch({4});
        PostfitStats r;
        PostfitSection& s = c.section == '1' ? r.l1 : c.section == '2' ? r.l2 : c.section == 'c' ? r.ca : r.p;
        Fill(s, {{4, c.value}});
        EpochSolution sol;
        // The baseline is filled in for invalid solutions too, so those cases show that its length
        // widens the limits only when the solution is valid. One component is negative to make
        // sure that the length counts, not the sum.
        sol.valid = c.valid ? 1 : 0;
        sol.baseline[0] = 3000.0;
        sol.baseline[1] = -4000.0;
        sol.baseline[2] = 1200.0;
        const std::string label = std::string(1, c.section) + " " + std::to_string(c.value) + (c.valid ? " valid" : "");
        // The limit itself still passes: T0 gives 0 rejections and T0 + 1e-9 gives 1. The case
        // with -(T0 + 1e-9) shows that the magnitude is compared.
        EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), c.rejected) << label;
        // A rejected code loses its availability bit in the epoch, so the bit must be the inverse
        // of the count. Rejected carriers show up in counters instead, which the next test checks.
        if (c.section == 'c') {
            EXPECT_EQ(epoch.code1Set.Test(4), c.rejected ? 0 : 1) << label;
        }
        if (c.section == 'p') {
            EXPECT_EQ(epoch.code2Set.Test(4), c.rejected ? 0 : 1) << label;
        }
    }
}

TEST(PostfitScreening, CarrierRejectCountsForTheSatellite)
{
    Engine e;
    EpochBlock epoch = Epoch({9, 2});
    PostfitStats r;
    // Slot order here is 2, 9 while the rows are 9, 2. Matching residuals to rows by position
    // would charge the 0.5 to slot 2.
    Fill(r.l1, {{2, 0.0}, {9, 0.5}});
    Fill(r.l2, {{9, -0.4}});
    EpochSolution sol;
    // The return value counts measurements, not satellites: slot 9 fails once on L1 with 0.5 and
    // once on L2 with -0.4.
    EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), 2);
    // Row 0 is slot 9: its L1 loss-of-lock counter and the data manager's
    // moved together; its L2 rejection is counted by the engine.
    EXPECT_EQ(epoch.rows[0].l1Group[kGroupLossOfLockCount], 1);
    EXPECT_EQ(e->Data().SlipCounter(RtkDataManager::kRover, 0, 7, 9), 1);
    EXPECT_EQ(epoch.rows[0].l2Group[kGroupLossOfLockCount], 1);
    EXPECT_EQ(e->l2CarrierOutliers[9], 1);
    EXPECT_EQ(epoch.rows[1].l1Group[kGroupLossOfLockCount], 0);
    EXPECT_EQ(e->Data().SlipCounter(RtkDataManager::kRover, 0, 7, 2), 0);
    EXPECT_EQ(e->l2CarrierOutliers[2], 0);
}

TEST(PostfitScreening, MissingFromCarrierL1SetSkipsTheSatelliteWhole)
{
    Engine e;
    EpochBlock epoch = Epoch({5});
    // With slot 5 out of the L1 carrier set, its L2 outlier of 1.0 makes the screening pass over
    // the satellite altogether. Its code residual of 500 is far beyond the limit but is neither
    // counted nor removed, and the L2 outlier counter stays at 0.
    epoch.carrier1Set.Reset(5);
    PostfitStats r;
    Fill(r.l2, {{5, 1.0}});
    Fill(r.ca, {{5, 500.0}});
    EpochSolution sol;
    EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), 0);
    EXPECT_TRUE(epoch.code1Set.Test(5));
    EXPECT_EQ(e->l2CarrierOutliers[5], 0);

    // Without a carrier outlier its code is still screened.
    EpochBlock plain = Epoch({5});
    plain.carrier1Set.Reset(5);
    PostfitStats code;
    Fill(code.ca, {{5, 500.0}});
    // The carrier bit is missing as before, but there is no L2 residual this time. The skip thus
    // needs the carrier outlier as well as the missing bit.
    EXPECT_EQ(e->ScreenPostfitResiduals(plain, code, sol), 1);
    EXPECT_FALSE(plain.code1Set.Test(5));
}

TEST(PostfitScreening, AbsentSatelliteDoesNotShiftTheOthers)
{
    Engine e;
    // Rows in use order, not slot order; slot 3 has no L1 residual.
    EpochBlock epoch = Epoch({20, 3, 11});
    PostfitStats r;
    // Slot 3 has a row but no entry in this section. If its row used up a packed value, 0.05 and
    // 0.9 would move to the wrong satellites; the walk has to follow the section's own members.
    Fill(r.l1, {{11, 0.05}, {20, 0.9}});
    Fill(r.ca, {{3, 0.0}, {11, 300.0}, {20, 1.0}});
    EpochSolution sol;
    // The two rejections are slot 20 on L1 with 0.9 and slot 11 on code with 300.
    EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), 2);
    EXPECT_EQ(epoch.rows[0].l1Group[kGroupLossOfLockCount], 1);  // slot 20
    EXPECT_EQ(epoch.rows[1].l1Group[kGroupLossOfLockCount], 0);  // slot 3
    EXPECT_EQ(epoch.rows[2].l1Group[kGroupLossOfLockCount], 0);  // slot 11
    EXPECT_FALSE(epoch.code1Set.Test(11));
    // Slot 20 lost its carrier but its code residual is 1.0, so the code stays in use: a carrier
    // rejection does not take the code along.
    EXPECT_TRUE(epoch.code1Set.Test(20));
    EXPECT_TRUE(epoch.code1Set.Test(3));
}

TEST(PostfitScreening, GlonassRejectsGoToTheirBiasFilters)
{
    Engine e;
    const int s = 70;
    RtkSolver& solver = e->Solver();
    const int entry = solver.glnCarr1Bias.EntryOf(s);
    // The entry is used as an array index below, so a negative one has to stop the test here.
    ASSERT_GE(entry, 0);
    struct Case {
        char section;
        GlnBiasFilter* filter;
    } cases[] = {
        {'1', &solver.glnCarr1Bias},
        {'2', &solver.glnCarr2Bias},
        {'c', &solver.glnCode1Bias},
        {'p', &solver.glnCode2Bias},
    };
    for (const Case& c : cases) {
        EpochBlock epoch = Epoch({s, 1});
        PostfitStats r;
        PostfitSection& sec = c.section == '1' ? r.l1 : c.section == '2' ? r.l2 : c.section == 'c' ? r.ca : r.p;
        // Code limits are above 100, so the 1.0 that fails a carrier would pass as a code; codes
        // need the larger value.
        const double big = c.section == '1' || c.section == '2' ? 1.0 : 1000.0;
        Fill(sec, {{1, big}, {s, big}});  // GPS slot 1 rejected too, counted nowhere
        EpochSolution sol;
        EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), 2) << c.section;
        // All four filters are compared in every case, so a reject booked to the wrong signal is
        // noticed. The count is 1 although two satellites fail, because GPS slot 1 has no part in
        // it.
        for (const Case& other : cases)
            EXPECT_EQ(other.filter->entries[other.filter->EntryOf(s)].rejectCount, other.filter == c.filter ? 1 : 0)
                << c.section;
        // The cases share one engine. Without this reset the next case would find a 1 in a filter
        // that it expects at 0.
        c.filter->entries[c.filter->EntryOf(s)].rejectCount = 0;
    }
}

// A residual of 0.09 passes the absolute limit of 0.1, so these rejections come from the jump
// against the stored value: from 0.05 it is 0.04 and passes, from -0.05 it is 0.14 and fails.
TEST(PostfitScreening, ExemptSatellitesAndChangesSinceThePreviousEpoch)
{
    struct Case {
        double r1;
        double previous;  // stored L1 residual of slot 6
        bool stored;      // previous residuals kept
        bool exempt;
        bool excluded;
        int rejected;
        double previousAfter;
        int ambiguityAge = -1;  // epochs of slot 6's N1 state; -1 none
    } cases[] = {
        {0.09, 0.05, true, false, false, 0, 0.05},    // d = 0.04
        {0.09, -0.05, true, false, false, 1, 0.0},    // d = 0.14: rejected, stored cleared
        {0.09, -0.05, false, false, false, 0, -0.05}, // nothing stored
        {0.09, -0.05, true, false, true, 0, -0.05},   // excluded from the comparison
        {0.5, 0.0, true, true, false, 0, 0.0},        // exempt
        // A restarted ambiguity is not measured against the one it replaced;
        // a continuing one is.
        {0.09, -0.05, true, false, false, 0, -0.05, 0},
        {0.09, -0.05, true, false, false, 1, 0.0, 1},
    };
    for (const Case& c : cases) {
        Engine e;
        EpochBlock epoch = Epoch({6});
        e->previousResidualsStored = c.stored;
        e->previousL1.sats.Set(2);
        // Slots 2 and 6 are stored, so slot 6 is the second packed residual, at index 1. Slot 2 at
        // index 0 is there to show that clearing one residual leaves its neighbour alone.
        e->previousL1.sats.Set(6);
        e->previousL1.residuals[0] = 0.3;
        e->previousL1.residuals[1] = c.previous;
        if (c.excluded) e->previousL1.excluded.Set(6);
        if (c.exempt) e->l1Exempt.Set(6);
        if (c.ambiguityAge >= 0) {
            KalmanFilter& kalman = e->Solver().filter.kalman;
            e->Workspace().activeSats.Insert(6);
            SvSet measured{}, known{};
            // Slot 6 is measured but not yet known to the filter, so exactly one N1 state is added
            // for it; the assertion below confirms that.
            measured.Set(6);
            ArenaVector initial(1, 1, &e->Workspace().arena);
            initial.Fill(0.0);
            kalman.AddAmbiguityStates(&measured, &initial, &known, &kalman.n1Set, 0, 1e6, kAmbiguityN1);
            ASSERT_EQ(kalman.n1Count, 1);
            // An age of 0 skips the loop and leaves the ambiguity as just started; an age of 1
            // makes it one that continues from the previous epoch.
            for (int i = 0; i < c.ambiguityAge; ++i) kalman.NoteSlipsAndAge(&known, &known);
        }
        PostfitStats r;
        Fill(r.l1, {{6, c.r1}});
        EpochSolution sol;
        EXPECT_EQ(e->ScreenPostfitResiduals(epoch, r, sol), c.rejected) << c.r1 << " " << c.previous;
        // A rejection zeroes the stored residual. Otherwise it keeps its old value, 0.05 and not
        // the new 0.09: the screening does not store the current residuals.
        EXPECT_DOUBLE_EQ(e->previousL1.residuals[1], c.previousAfter);
        EXPECT_DOUBLE_EQ(e->previousL1.residuals[0], 0.3);
    }
}

TEST(PostfitScreening, RestoreAndReverseTheFilterState)
{
    for (bool backward : {false, true}) {
        Engine e;
        KalmanFilter& kalman = e->Solver().filter.kalman;
        // The saved state draws on the engine's arena. Being declared after the engine, it is
        // destroyed before that arena goes away.
        KfState saved(&e->Workspace().arena);
        // The saved state with a clock velocity of 2.5.
        {
            WorkspaceBinding bind(e->Workspace());
            KalmanFilter source(&e->Workspace());
            source.SetClockVelocity(1.0, 2.5);
            source.CopyTo(&saved);
        }
        // The direction has to be set before the restore, which reads it to choose the sign of the
        // clock velocity.
        e->Data().direction = backward;
        // These four fields get non-default values so that the checks after the restore prove that
        // they were cleared.
        e->l1Exempt.Set(3);
        e->l2Exempt.Set(4);
        e->previousResidualsStored = true;
        e->previousResidualsCounter = 2;
        {
            WorkspaceBinding bind(e->Workspace());
            e->RestoreFilterState(saved);
        }
        ASSERT_EQ(kalman.P.n, saved.P.n);
        ASSERT_EQ(kalman.clkVelOn, 1);
        // The clock velocity is the last state, hence index n - 1. Restoring for a backward pass
        // turns the saved 2.5 into -2.5, because time then runs the other way.
        EXPECT_DOUBLE_EQ(kalman.x[static_cast<std::uint16_t>(kalman.P.n - 1)], backward ? -2.5 : 2.5);
        EXPECT_EQ(kalman.accumCorrection.size(), saved.P.n);
        EXPECT_FALSE(e->l1Exempt.Any());
        EXPECT_FALSE(e->l2Exempt.Any());
        EXPECT_FALSE(e->previousResidualsStored);
        EXPECT_EQ(e->previousResidualsCounter, 0);

        // The reversal flips the sign whatever the direction is: -2.5 becomes 2.5 in the backward
        // case, and 2.5 becomes -2.5 in the forward one.
        e->ReverseFilterVelocity();
        EXPECT_DOUBLE_EQ(kalman.x[static_cast<std::uint16_t>(kalman.P.n - 1)], backward ? 2.5 : -2.5);
    }
}

} // namespace

}  // namespace rtk_postfit_screening_tests
