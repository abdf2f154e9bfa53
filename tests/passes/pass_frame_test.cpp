// The pieces of the pass frame an engine's run takes as they are: the pass
// list, progress and abort, the run's files and the delivery at time marks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "passes/delivery.h"
#include "passes/pass_files.h"
#include "passes/run_files.h"
#include "passes/pass_list.h"
#include "passes/pass_progress.h"
#include "support/test_support.h"

namespace passes_pass_frame_tests {

namespace {

TEST(PassList, DirectionsListsAndCount)
{
    EXPECT_EQ(DirectionOfPass(0), PassDirection::Backward);
    EXPECT_EQ(DirectionOfPass(1), PassDirection::Forward);
    EXPECT_EQ(DirectionOfPass(2), PassDirection::Backward);
    PassBits list;
    list.set(0);
    list.set(2);
    list.set(127);
    const struct {
        int pass;
        bool listed;
    } cases[] = {{-1, false}, {0, true}, {1, false}, {2, true}, {127, true}, {128, false}, {1000, false}};
    // Numbers outside 0 to 127 must answer false; indexing the bit set with them directly would
    // not be valid.
    for (const auto& c : cases) EXPECT_EQ(Listed(list, c.pass), c.listed) << c.pass;
    // The count is clamped at both ends: -3 becomes 0, and 200 becomes 128, the number of passes a
    // list can hold.
    EXPECT_EQ(BoundedPassCount(-3), 0);
    EXPECT_EQ(BoundedPassCount(4), 4);
    EXPECT_EQ(BoundedPassCount(200), 128);
}

struct Sent {
    std::vector<int> percents;
    // The default of -1 equals no percent that is sent, so the run goes on until a test sets
    // another value.
    int abortAt = -1;  // the reply to this percent is "stop"
};

// Records each percent that arrives; a reply other than 0 asks the run to stop.
int Notify(void* context, int percent)
{
    Sent& s = *static_cast<Sent*>(context);
    s.percents.push_back(percent);
    return percent == s.abortAt ? 1 : 0;
}

TEST(PassProgress, EachWholePercentOnceAndAnAbortingReply)
{
    PassProgress progress;
    Sent sent;
    progress.SetNotify(&Notify, &sent);
    progress.StartPass();
    // Three passes, the input half way through the second: (50 + 100) / 3.
    progress.Report(50, 1, 3);
    EXPECT_EQ(progress.Percent(), 50);
    progress.Report(51, 1, 3);  // 151 / 3 is still 50
    // 153 / 3 is 51, a new whole percent, so the list holds two entries after three reports.
    progress.Report(53, 1, 3);
    EXPECT_EQ(sent.percents, (std::vector<int>{50, 51}));
    EXPECT_FALSE(progress.Aborted());

    sent.abortAt = 60;
    // (80 + 100) / 3 is 60, the percent at which Notify replies 1. Clear below must take back both
    // the abort and the percent.
    progress.Report(80, 1, 3);
    EXPECT_TRUE(progress.Aborted());
    progress.Clear();
    EXPECT_FALSE(progress.Aborted());
    EXPECT_EQ(progress.Percent(), 0);

    // A pass starting at the percent the run is at does not send it again;
    // no pass count counts as one pass.
    PassProgress quiet;
    Sent none;
    quiet.SetNotify(&Notify, &none);
    quiet.StartPass();
    quiet.Report(0, 0, 0);
    EXPECT_TRUE(none.percents.empty());
    // With a pass count of 0 taken as one, the input's 40 percent is the run's 40 percent.
    quiet.Report(40, 0, 0);
    EXPECT_EQ(none.percents, (std::vector<int>{40}));
}

TEST(RunFiles, FailuresAreRecordedByName)
{
    testsupport::ScratchDir dir;
    RunFiles files(dir.Path());
    RunFile a;
    ASSERT_TRUE(files.Open(a, "a.bin", "wb"));
    EXPECT_TRUE(a.openedBefore);
    const char bytes[3] = {1, 2, 3};
    EXPECT_TRUE(files.Write(a, bytes, sizeof bytes));
    EXPECT_EQ(EndOffset(a.f), 3);
    files.Close(a);
    EXPECT_EQ(a.f, nullptr);
    // The flag outlives the close: it tells that the file was opened at some time, not that it is
    // open now.
    EXPECT_TRUE(a.openedBefore);
    EXPECT_FALSE(files.Write(a, bytes, sizeof bytes));  // closed: nothing written, nothing failed

    RunFile b;
    // Opening for writing creates a file but not its folder, so this must fail. The single failure
    // counted next also shows that the write to the closed file above recorded none.
    EXPECT_FALSE(files.Open(b, "missing/b.bin", "wb"));
    ASSERT_EQ(files.Failures().size(), 1u);
    EXPECT_EQ(files.Failures()[0], "missing/b.bin: cannot be opened");
    EXPECT_EQ(EndOffset(nullptr), -1);
    EXPECT_EQ(PassFileName("delta", 3), "delta3.dat");
    EXPECT_EQ(PassFileName("delta", 10), "delta10.dat");
    EXPECT_EQ(PassFileName("compare", 127), "compare127.dat");
}

// With records of 4 bytes, 12 bytes are three records. Listing four or two of them is a mismatch,
// and 14 bytes leave a tail of 2 that is no record. The records are handed over in these cases
// too, so a caller must judge by the return value and not by having received them.
TEST(CompareReadBack, WholeOnlyWithEveryListedRecordAndNothingMore)
{
    constexpr std::size_t kSize = 4;
    const struct {
        std::size_t bytes;
        int listed;
        int handed;
        bool whole;
    } cases[] = {
        {0, 0, 0, true}, {12, 3, 3, true}, {12, 4, 3, false}, {12, 2, 3, false}, {14, 3, 3, false},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        RunFiles files(dir.Path());
        RunFile compare, dump;
        EpochIndexList list;
        // Only the number of entries matters to this test; their contents stay at the defaults.
        list.entries.resize(static_cast<std::size_t>(c.listed));
        ASSERT_TRUE(files.Open(compare, "compare.bin", "w+b"));
        const std::vector<std::uint8_t> bytes(c.bytes, 7);
        if (!bytes.empty()) files.Write(compare, bytes.data(), bytes.size());
        int handed = 0;
        const bool whole = ReadCompareFileBack(files, {&compare, &dump, &list, false}, kSize,
                                               [&](const std::uint8_t* r) { handed += r[kSize - 1] == 7 ? 1 : 0; });
        EXPECT_EQ(whole, c.whole) << c.bytes << " " << c.listed;
        EXPECT_EQ(handed, c.handed) << c.bytes << " " << c.listed;
        // The read-back closes the file whether or not it was whole.
        EXPECT_EQ(compare.f, nullptr);
        const std::vector<std::string> failed = c.whole ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"compare.bin: cannot be read back"};
        EXPECT_EQ(files.Failures(), failed);
    }
}

TEST(Delivery, MarksInOrderAndPositionsBetweenSolutions)
{
    std::vector<GpsTime> marks;
    // The times come unordered and 10 comes twice; the list must end up sorted with three marks.
    for (double t : {30.0, 10.0, 20.0, 10.0}) InsertTimeMark(marks, GpsTime(2100, t));
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0], GpsTime(2100, 10.0));
    EXPECT_EQ(marks[2], GpsTime(2100, 30.0));
    // "After" is strict: a mark at the given time is passed over. Past the last mark the index
    // equals the size, 3, so it must be checked before use.
    EXPECT_EQ(FirstMarkAfter(marks, GpsTime(2100, 10.0)), 1u);
    EXPECT_EQ(FirstMarkAfter(marks, GpsTime(2100, 5.0)), 0u);
    EXPECT_EQ(FirstMarkAfter(marks, GpsTime(2100, 30.0)), 3u);

    DeliveredPosition a, b;
    a.time = GpsTime(2100, 100.0);
    b.time = GpsTime(2100, 104.0);
    const double pa[3] = {1.0, 2.0, 3.0}, pb[3] = {5.0, 2.0, -1.0};
    const double va[3] = {0.01, 0.02, 0.03}, vb[3] = {0.03, 0.02, 0.01};
    for (int i = 0; i < 3; ++i) {
        a.position[i] = pa[i];
        b.position[i] = pb[i];
    }
    // The covariance holds the upper triangle row by row, xx, xy, xz, yy, yz, zz, which puts the
    // diagonal at 0, 3 and 5.
    const int diagonal[3] = {0, 3, 5};
    for (int i = 0; i < 3; ++i) {
        a.covariance[diagonal[i]] = va[i];
        b.covariance[diagonal[i]] = vb[i];
    }
    a.covariance[1] = b.covariance[1] = 0.5;
    DeliveredPosition m;
    // One second after a, three before b: a quarter of the way, and the
    // variance widened by (1 s × the motion per second)².
    ASSERT_TRUE(PositionAtMark(GpsTime(2100, 101.0), a, b, &m));
    for (int i = 0; i < 3; ++i) {
        const double rate = (pb[i] - pa[i]) / 4.0;
        EXPECT_NEAR(m.position[i], pa[i] + rate, 1e-12) << i;
        // For x the motion is (5 - 1) / 4 = 1 m/s, so the variance is 0.75 × 0.01 + 0.25 × 0.03 +
        // 1 = 1.015. For y there is no motion and the weighted mean of 0.02 remains.
        EXPECT_NEAR(m.covariance[diagonal[i]], 0.75 * va[i] + 0.25 * vb[i] + rate * rate, 1e-12) << i;
    }
    // Both inputs have 0.5 here, so the zero shows that the covariance between axes is dropped,
    // not interpolated.
    EXPECT_EQ(m.covariance[1], 0.0);
    EXPECT_EQ(m.time, GpsTime(2100, 101.0));
    // A mark exactly at the earlier solution is refused, as is one past the later solution.
    EXPECT_FALSE(PositionAtMark(a.time, a, b, &m));
    EXPECT_FALSE(PositionAtMark(GpsTime(2100, 105.0), a, b, &m));
}

} // namespace

}  // namespace passes_pass_frame_tests
