/*
 * Stores ambiguity segments in an RtkDataManager, imposes them on a KfState through
 * UseAmbiguityStructure, and checks which segment covers the epoch, which ambiguities become fixed
 * and how the segments are marked. The imposing tests fill asSegments, reset asSegmentIndex and
 * set epochTime before they build a state with ambiguities near the stored values and make the
 * call. A satellite is fixed relative to the reference of its group, so the expected values are
 * differences of two segment values. The lookup by slot, band and time is also tested alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filter/kf_state.h"
#include "filter/satellite_tables.h"
#include "rtk/ambiguity_state_fixture.h"
#include "rtk/rtk_data_manager.h"

namespace rtk_rtk_data_manager_as_tests {

// Stored segments imposed on a filter state: which segment is current, which
// satellites are held at which value, and how the segments are marked.

namespace {

using namespace ambiguitytest;

// Segments from 900 to 1100 s cover this epoch; those from 500 to 800 s ended before it.
const GpsTime kEpoch(2200, 1000.0);

// Both times lie in week 2200. A mark of 0 is a segment not yet applied and 2 one that has been
// imposed; band is 0 for L1 and 1 for L2.
AsSegment Segment(int slot, int band, double start, double end, double value, int status = 1, int mark = 0) {
    AsSegment s;
    s.slot = slot;
    s.band = static_cast<std::uint8_t>(band);
    s.start = GpsTime(2200, start);
    s.end = GpsTime(2200, end);
    s.status = status;
    s.value = value;
    s.useMark = mark;
    return s;
}

// The manager is built on active_, which therefore has to be declared before it. The restart
// counts belong to the fixture, one row per band and 96 slots in each; a test binds them to the
// manager and changes them to simulate filter restarts.
class UseAmbiguityStructureTest : public TracedFilterTest {
protected:
    ActiveSatList active_;
    RtkDataManager mgr_{active_};
    std::uint8_t restarts_[2][96] = {};
};

TEST_F(UseAmbiguityStructureTest, SegmentsAreLookedUpMarkedAndRefreshed) {
    // L1: 1 (reference), 4 (its indexed segment ended; a later one covers
    // the epoch), 7 (no covering segment), 9; L2: 1 and 4.
    enum { kSeg1, kSeg4Old, kSeg4, kSeg7, kSeg9, kSeg1L2, kSeg4L2 };
    struct Case {
        const char* name;
        // Passes over segments already marked 2, unless the filter has restarted the satellite
        // since the counts were copied: its old fix is gone then, and the segment has to be
        // imposed again.
        bool onlyNew;
        int mark1, mark4;
        bool restart4;  // the filter restarted 4 on both bands since the copy
        bool copyCounts;
        int mode;
        // In the last case 1e-9 is far below the offsets between state and segments, so nothing
        // can be held. The restart has already set the mark of 4 back from 2, which is why it ends
        // at 1.
        double tolerance;
        bool ok;
        bool fixed4;
        int mark4After;
        int copyL1, copyL2;  // restart-count copies of 4 afterwards
    } cases[] = {
        {"plain", false, 0, 0, false, false, 0, 10.0, true, true, 2, 0, 0},
        {"only new skips applied", true, 2, 2, false, false, 0, 10.0, true, false, 2, 0, 0},
        {"restart reopens", true, 2, 2, true, true, 0, 10.0, true, true, 2, 1, 1},
        {"mode 2 keeps the L1 copy", true, 2, 2, true, true, 2, 10.0, true, true, 2, 0, 1},
        {"no copies without copyCounts", false, 0, 2, true, false, 0, 10.0, true, true, 2, 0, 0},
        {"failed hold marks nothing", false, 0, 2, true, true, 0, 1e-9, false, false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mgr_.asSegments = {Segment(1, 0, 900, 1100, 10, 1, c.mark1), Segment(4, 0, 500, 800, 99),
                           Segment(4, 0, 900, 1200, -3, 1, c.mark4), Segment(7, 0, 500, 800, 25),
                           Segment(9, 0, 900, 1100, 5),         Segment(1, 1, 900, 1100, 8),
                           Segment(4, 1, 900, 1100, -2)};
        // The index table has one entry for each slot and band: the slot itself for L1, 96 + slot
        // for L2, and -1 for no current segment.
        mgr_.asSegmentIndex.fill(-1);
        // Slots 4 and 7 start on segments that ended at 800 s. The call has to move 4 on to the
        // one that covers 1000 s and set 7 to -1, since nothing replaces its segment.
        mgr_.asSegmentIndex[4] = kSeg4Old;
        mgr_.asSegmentIndex[7] = kSeg7;
        mgr_.epochTime = kEpoch;
        std::memset(mgr_.asRestartCopy, 0, sizeof mgr_.asRestartCopy);
        // The manager's copies were just zeroed, so a count of 1 differs from its copy and reads
        // as a restart on both bands.
        restarts_[0][4] = restarts_[1][4] = c.restart4 ? 1 : 0;
        mgr_.BindRestartCounts(restarts_[0], restarts_[1]);

        KfState s;
        MakeState(s, {{1, 10.125}, {4, -2.75}, {7, 25.0}, {9, 5.0625}}, {{1, 8.125}, {4, -1.75}}, 31);
        const bool ok = mgr_.UseAmbiguityStructure(nullptr, &s, c.mode, nullptr, nullptr, kSigma, c.tolerance,
                                                   c.onlyNew, c.copyCounts);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(mgr_.asSegmentIndex[4], kSeg4);
        EXPECT_EQ(mgr_.asSegmentIndex[7], -1);
        EXPECT_EQ(mgr_.asSegmentIndex[96 + 4], kSeg4L2);
        EXPECT_EQ(mgr_.asSegments[kSeg4].useMark, c.mark4After);
        EXPECT_EQ(mgr_.asRestartCopy[0][4], c.copyL1);
        EXPECT_EQ(mgr_.asRestartCopy[1][4], c.copyL2);
        EXPECT_EQ(mgr_.asSegments[kSeg7].useMark, 0);
        // After a failed hold no segment may be marked as imposed, and there are no fixes to
        // examine, so the remaining checks do not apply.
        if (!c.ok) {
            EXPECT_EQ(mgr_.asSegments[kSeg9].useMark, 0);
            EXPECT_EQ(mgr_.asSegments[kSeg1L2].useMark, 0);
            continue;
        }
        // Element 0 is the GPS L1 reference and element 2 the GPS L2 one. Satellite 1 is the
        // lowest GPS slot on both bands.
        EXPECT_EQ(mgr_.asReference[0], 1);
        EXPECT_EQ(mgr_.asReference[2], 1);
        // Satellite 7 has no segment at this epoch, so it stays in the state as a float ambiguity.
        EXPECT_TRUE(s.n1Set.Test(7) && !s.fixedL1.Test(7));
        // Segment value of 9 minus that of the reference: 5 - 10 = -5.
        EXPECT_EQ(s.GetFixedL1(9), 5.0 - 10.0);
        EXPECT_EQ(s.fixedL1.Test(4) != 0, c.fixed4);
        if (c.fixed4) {
            EXPECT_EQ(s.GetFixedL1(4), -3.0 - 10.0);
        }
        // L2 has its own segments, so its difference is formed from them: -2 - 8 = -10. This holds
        // even where L1 of satellite 4 was passed over.
        EXPECT_EQ(s.GetFixedL2(4), -2.0 - 8.0);
        for (int seg : {kSeg1, kSeg9, kSeg1L2, kSeg4L2}) EXPECT_EQ(mgr_.asSegments[seg].useMark, 2) << seg;
        EXPECT_TRUE(s.InvariantsHold());
    }
}

// The acceptance limit on |state − target| and the targets of each group.
TEST_F(UseAmbiguityStructureTest, TargetsAreImposedWithinTheTolerance) {
    struct Case {
        const char* name;
        double offset4;  // float error of 4 relative to the reference's (cycles)
        bool preFixed;   // four independent fixed GPS L1 in the basis already
        // Once four fixed L1 differences exist, a hundredth of this applies: 10 becomes 0.1, which
        // refuses an offset of 0.25 and accepts 0.0625. The comparison is strict, so an offset of
        // 0.5 at a tolerance of 0.5 is refused.
        double tolerance;
        bool imposed;
    } cases[] = {
        {"equal to the tolerance", 0.5, false, 0.5, false},
        {"just inside", 0.4990234375, false, 0.5, true},
        {"loose without fixes", 0.25, false, 10.0, true},
        {"a hundredth with four fixed differences", 0.25, true, 10.0, false},
        {"inside the hundredth", 0.0625, true, 10.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mgr_.asSegments = {Segment(1, 0, 900, 1100, 10), Segment(4, 0, 900, 1100, -3), Segment(9, 0, 900, 1100, 5),
                           Segment(20, 0, 900, 1100, 100)};
        mgr_.asSegmentIndex.fill(-1);
        mgr_.epochTime = kEpoch;
        KfState s;
        std::vector<Amb> l1 = {{1, 10.125}, {4, -3.0}, {9, 5.0}};
        // The expected reference and its segment value. With fixes already anchored on 20, that
        // satellite stays the reference although 1 is the lowest slot.
        const int r = c.preFixed ? 20 : 1;
        const double vr = c.preFixed ? 100.0 : 10.0;
        if (c.preFixed) {
            // Five satellites give four independent differences against slot 20, which is what the
            // assertion on the basis needs.
            for (int k = 0; k < 5; ++k) l1.push_back({20 + k, 100.0 + k + 0.1});
            MakeState(s, l1, {}, 41);
            Fix(s, {{20, 100}, {21, 101}, {22, 102}, {23, 103}, {24, 104}}, {}, 20, -1);
            ASSERT_GT(s.basis.NumOfL1(), 3);
        } else {
            MakeState(s, l1, {}, 41);
        }
        // Floats at the stored values relative to the reference's state, off
        // by exactly representable amounts.
        const double xr = s.x[U(s.n1Set.IndexOf(U(r)))];
        const struct {
            int slot;
            double value, offset;
        } floats[] = {{1, 10.0, -0.015625}, {4, -3.0, c.offset4}, {9, 5.0, 0.015625}};
        // Sets the difference to the reference to the stored one plus the offset. With reference 1
        // and an offset of 0.5, slot 4 becomes xr - 12.5 against a target of xr - 13. The
        // reference itself is left alone, since xr was read from it.
        for (const auto& f : floats)
            if (f.slot != r) s.x[U(s.n1Set.IndexOf(U(f.slot)))] = xr - vr + f.value + f.offset;
        // Refusing satellite 4 does not make the call fail. Slot 9 is off by 1/64, which is inside
        // every limit used here.
        ASSERT_TRUE(mgr_.UseAmbiguityStructure(nullptr, &s, 0, nullptr, nullptr, kSigma, c.tolerance, false, false));
        // The reference: the satellite already anchoring fixes, else the
        // lowest GPS slot.
        EXPECT_EQ(mgr_.asReference[0], r);
        const double v4 = -3.0 - vr;
        EXPECT_EQ(s.fixedL1.Test(4) != 0, c.imposed);
        if (c.imposed) {
            EXPECT_EQ(s.GetFixedL1(4), v4);
        }
        EXPECT_TRUE(s.InvariantsHold());
    }
}

// GLONASS takes its highest slot as reference and its targets through each
// state's own scale; GPS L2 targets carry the 154/120 ratio; values are
// checked against the integers written out here.
TEST_F(UseAmbiguityStructureTest, GroupReferencesAndScaledTargets) {
    mgr_.asSegments = {Segment(3, 0, 900, 1100, 7),   Segment(6, 0, 900, 1100, -12), Segment(66, 0, 900, 1100, 41),
                       Segment(72, 0, 900, 1100, -37), Segment(80, 0, 900, 1100, 55), Segment(3, 1, 900, 1100, 30),
                       Segment(6, 1, 900, 1100, -44)};
    mgr_.asSegmentIndex.fill(-1);
    mgr_.epochTime = kEpoch;
    KfState s;
    MakeState(s, {{3, 7.2}, {6, -11.9}, {66, 41.1}, {72, -36.95}, {80, 55.05}}, {{3, 30.1}, {6, -43.85}}, 51);
    ASSERT_TRUE(mgr_.UseAmbiguityStructure(nullptr, &s, 0, nullptr, nullptr, kSigma, 1.0, false, false));
    EXPECT_EQ(mgr_.asReference[0], 3);
    // The highest of the GLONASS slots 66, 72 and 80, whereas GPS takes its lowest, 3. There is no
    // GLONASS segment or state on L2, so element 3 stays at -1.
    EXPECT_EQ(mgr_.asReference[1], 80);
    EXPECT_EQ(mgr_.asReference[2], 3);
    EXPECT_EQ(mgr_.asReference[3], -1);
    EXPECT_EQ(s.refGlnL1, 80);
    // The values read back are whole cycles, free of the scaling inside the filter: -12 - 7 = -19
    // here, and -44 - 30 = -74 on L2.
    EXPECT_EQ(s.GetFixedL1(6), -19.0);
    EXPECT_EQ(s.GetFixedL1(66), 41.0 - 55.0);
    EXPECT_EQ(s.GetFixedL1(72), -37.0 - 55.0);
    EXPECT_EQ(s.GetFixedL2(6), -74.0);
    EXPECT_TRUE(s.InvariantsHold());
}

TEST_F(UseAmbiguityStructureTest, FindAsSegmentTakesTheFirstCoveringSegment) {
    // 192 entries are two bands of 96 slots. A new manager must start with none assigned, because
    // 0 would already name the first segment.
    for (int key = 0; key < 192; ++key) ASSERT_EQ(mgr_.asSegmentIndex[static_cast<std::size_t>(key)], -1) << key;
    // Segments 1 and 2 overlap from 150 to 200 s. At 200 s the answer is 1, so the end belongs to
    // a segment and the earlier one in the list wins; at 250 s only 2 is left, and 300.5 s is past
    // its end.
    mgr_.asSegments = {Segment(5, 1, 100, 200, 1), Segment(5, 0, 100, 200, 2), Segment(5, 0, 150, 300, 3)};
    struct Case {
        int slot, band;
        double t;
        int expect;
    } cases[] = {{5, 0, 100, 1}, {5, 0, 200, 1}, {5, 0, 250, 2}, {5, 0, 300.5, -1}, {5, 1, 150, 0}, {6, 0, 150, -1}};
    for (const Case& c : cases) EXPECT_EQ(mgr_.FindAsSegment({c.slot, c.band, GpsTime(2200, c.t)}), c.expect) << c.t;
    mgr_.asSegments.clear();
    // An empty list is a valid input and gives -1, like a time that no segment covers.
    EXPECT_EQ(mgr_.FindAsSegment({5, 0, GpsTime(2200, 150.0)}), -1);
}

}  // namespace

}  // namespace rtk_rtk_data_manager_as_tests
