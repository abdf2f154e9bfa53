#include "rtk/pass_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "filter/filter_workspace.h"

namespace rtk_solution_segment_tests {

namespace {

// Segment lists grow by copying their elements; each copy must own its own
// bias-filter snapshots and keep the ones the source does not have.
TEST(SolutionSegmentTest, CopiesOwnTheirSnapshotsAndKeepMissingOnes)
{
    FilterWorkspace ws;
    WorkspaceBinding bind(ws);
    ws.activeSats.Insert(40);

    SolutionSegment a;
    a.start = GpsTime(2200, 100.0);
    a.end = GpsTime(2200, 160.0);
    a.state = 2;
    a.startStatePosition = 1234;
    a.endInitialised = 1;
    a.sbasStart = std::make_unique<WaasBiasFilter>("sbas", 1.0, &ws);
    a.sbasStart->entries[40 - WaasBiasFilter::kFirstSlot].bias = 3.5;
    a.glnCarrEndL2 = std::make_unique<GlnCarrBiasFilter>("l2", 0.1, false, &ws);
    a.glnCarrEndL2->header.tau = 77.0;

    SolutionSegment b(a);
    ASSERT_TRUE(b.sbasStart && b.glnCarrEndL2);
    EXPECT_NE(b.sbasStart.get(), a.sbasStart.get());
    EXPECT_EQ(b.sbasStart->entries[8].bias, 3.5);
    EXPECT_EQ(b.glnCarrEndL2->header.tau, 77.0);
    EXPECT_FALSE(b.glnCarrEndL2->isL1);
    EXPECT_FALSE(b.sbasEnd || b.glnCodeStartL1);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.state, 2);
    EXPECT_EQ(b.startStatePosition, 1234);
    EXPECT_EQ(b.endInitialised, 1);

    // Changing the copy leaves the original alone.
    b.sbasStart->entries[8].bias = -1.0;
    EXPECT_EQ(a.sbasStart->entries[8].bias, 3.5);

    // A snapshot the source lacks stays in the target.
    SolutionSegment c;
    c.glnCodeEndL1 = std::make_unique<GlnBiasFilter>("l1", 1.0, &ws);
    c.glnCodeEndL1->header.tau = 5.0;
    c = a;
    ASSERT_TRUE(c.glnCodeEndL1);
    EXPECT_EQ(c.glnCodeEndL1->header.tau, 5.0);
    EXPECT_EQ(c.sbasStart->entries[8].bias, 3.5);

    // Growing a list copies every element with its snapshots.
    std::vector<SolutionSegment> list;
    for (int i = 0; i < 70; ++i) list.push_back(a);
    for (const SolutionSegment& s : list) {
        ASSERT_TRUE(s.sbasStart);
        EXPECT_EQ(s.sbasStart->entries[8].bias, 3.5);
    }
}

}  // namespace

}  // namespace rtk_solution_segment_tests
