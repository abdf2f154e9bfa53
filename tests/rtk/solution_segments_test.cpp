#include "rtk/solution_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "filter/filter_fixture.h"
#include "filter/kf_state.h"

namespace rtk_solution_segments_tests {

// Segments over scripted status sequences at 1 s, and static periods over
// scripted positions, with the expected lists and means worked out here.

namespace {

constexpr int kWeek = 2210;

GpsTime At(double sow) { return GpsTime(kWeek, sow); }

struct StatusRun {
    int status;
    int epochs;
};

struct Expected {
    int state;
    double start, end;
};

class SolutionSegmentsTest : public FilterTest {};

TEST_F(SolutionSegmentsTest, StatusSequencesGiveTheirSegmentLists)
{
    struct Case {
        const char* name;
        std::vector<StatusRun> runs;
        std::vector<Expected> list;  // after the last run opened its segment
    };
    const Case cases[] = {
        {"20 s fixed before status 1 becomes 1",
         {{0, 21}, {1, 40}, {0, 40}, {2, 1}},
         {{1, 0, 60}, {0, 61, 100}}},
        {"40 s fixed stays fixed", {{0, 40}, {1, 10}, {2, 1}}, {{0, 0, 39}, {1, 40, 49}}},
        {"one float epoch splits two fixed stretches", {{0, 40}, {1, 1}, {0, 40}, {2, 1}},
         {{0, 0, 39}, {1, 40, 40}, {0, 41, 80}}},
        {"a short fixed stretch joins the neighbouring state-1 entry", {{0, 40}, {1, 10}, {0, 10}, {1, 10}, {0, 40}, {2, 1}},
         {{0, 0, 39}, {1, 40, 69}, {0, 70, 109}}},
        {"a short fixed stretch after a rejected one is rejected", {{2, 40}, {0, 10}, {6, 5}, {0, 40}, {2, 1}},
         {{2, 0, 39}, {6, 40, 54}, {0, 55, 94}}},
        {"a short first fixed stretch before status 2 is rejected", {{0, 10}, {2, 40}, {1, 1}},
         {{6, 0, 9}, {2, 10, 49}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KfState working;
        SolutionSegmentBook book;
        SegmentContext context;
        double t = 0.0;
        int last = -1;
        for (const StatusRun& r : c.runs)
            for (int k = 0; k < r.epochs; ++k, t += 1.0) {
                ASSERT_TRUE(book.Update(At(t), r.status, working, working, false, context));
                last = r.status;
            }
        ASSERT_EQ(book.segments.size(), c.list.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(book.segments[i].state, c.list[i].state) << i;
            EXPECT_EQ(book.segments[i].start, At(c.list[i].start)) << i;
            EXPECT_EQ(book.segments[i].end, At(c.list[i].end)) << i;
        }
        EXPECT_EQ(book.current.state, last);
        EXPECT_EQ(book.current.end, At(t - 1.0));
    }
}

// A closing segment saves the states of its latest epoch where it records
// them; the next segment starts with the states of its first epoch.
TEST_F(SolutionSegmentsTest, SegmentEndsPointAtTheStatesOfTheirEpochs)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        KfState latest, latestBackup, working, backup, read;
        SegmentContext context;
        context.stateFile = f;
        context.writable = true;
        context.formSegment = true;
        context.latest = &latest;
        context.latestBackup = &latestBackup;
        SolutionSegmentBook book;
        // The short fixed stretch 3-6 is rejected when status 2 returns.
        const int statuses[] = {2, 2, 2, 0, 0, 0, 0, 2};
        for (int k = 0; k < 8; ++k) {
            working.x[0] = 100.0 + k;
            backup.x[0] = 200.0 + k;
            ASSERT_TRUE(book.Update(At(k), statuses[k], working, backup, k % 2 == 1, context));
        }
        ASSERT_EQ(book.segments.size(), 2u);
        auto stateAt = [&](int32_t position, int which) {
            EXPECT_EQ(std::fseek(f, position, SEEK_SET), 0);
            for (int i = 0; i <= which; ++i) EXPECT_TRUE(read.Read(f));
            return read.x[0];
        };
        // Segment of epochs 0-2 and of 3-6; the open one starts at 7.
        EXPECT_EQ(stateAt(book.segments[0].startStatePosition, 0), 100.0);
        EXPECT_EQ(stateAt(book.segments[0].endStatePosition, 0), 102.0);
        EXPECT_EQ(stateAt(book.segments[0].endStatePosition, 1), 202.0);
        EXPECT_EQ(stateAt(book.segments[1].startStatePosition, 1), 203.0);
        EXPECT_EQ(stateAt(book.segments[1].endStatePosition, 0), 106.0);
        EXPECT_EQ(stateAt(book.current.startStatePosition, 0), 107.0);
        EXPECT_EQ(book.segments[1].endInitialised, 0);  // epoch 6
        EXPECT_EQ(latest.x[0], 107.0);
        EXPECT_EQ(latestBackup.x[0], 207.0);
        EXPECT_EQ(book.lastEpochInitialised, 1);
    }
    std::fclose(f);
}

// While compare.bin is replayed, a fixed segment of the earlier pass lends
// its saved states to the epochs at its ends and its end times to the
// current segment; a current segment of another state is filed first.
TEST_F(SolutionSegmentsTest, AReplayedFixedSegmentLendsItsSavedStatesAtItsEnds)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        KfState latest, latestBackup, working, saved;
        saved.x[0] = 555.0;
        const long atStart = std::ftell(f);
        ASSERT_TRUE(saved.Write(f));
        saved.x[0] = 556.0;
        const long atEnd = std::ftell(f);
        ASSERT_TRUE(saved.Write(f));
        SegmentContext context;
        context.stateFile = f;
        context.writable = true;
        context.replaying = true;
        context.latest = &latest;
        context.latestBackup = &latestBackup;
        working.x[0] = 1.0;

        SolutionSegmentBook book;
        book.replayed.state = 0;
        book.replayed.start = At(10.0);
        book.replayed.end = At(20.0);
        book.replayed.startStatePosition = static_cast<int32_t>(atStart);
        book.replayed.endStatePosition = static_cast<int32_t>(atEnd);
        book.current.state = 0;
        book.current.start = At(10.0);
        book.current.end = At(15.0);
        ASSERT_TRUE(book.Update(At(16.0), 0, working, working, false, context));
        EXPECT_EQ(book.current.end, At(20.0));
        EXPECT_EQ(book.current.endStatePosition, atEnd);
        EXPECT_EQ(latest.x[0], 1.0);  // between the ends nothing is read
        ASSERT_TRUE(book.Update(At(20.0), 0, working, working, false, context));
        EXPECT_EQ(latest.x[0], 556.0);
        EXPECT_TRUE(book.segments.empty());

        SolutionSegmentBook other;
        other.replayed.Assign(book.replayed);
        other.current.state = 2;
        other.current.start = At(0.0);
        other.current.end = At(9.0);
        latest.x[0] = 9.0;
        ASSERT_TRUE(other.Update(At(10.0), 0, working, working, false, context));
        ASSERT_EQ(other.segments.size(), 1u);
        EXPECT_EQ(other.segments[0].state, 2);
        EXPECT_GE(other.segments[0].endStatePosition, atEnd);  // written after the replayed states
        EXPECT_EQ(other.current.start, At(10.0));
        EXPECT_EQ(latest.x[0], 555.0);

        // A pass that begins at the far end of the fixed stretch (everything
        // before it stepped over) still files the whole stretch.
        SolutionSegmentBook fresh;
        fresh.replayed.Assign(book.replayed);
        fresh.StartPass();
        context.stabilityTime = 5.0;  // ten seconds of fixes are a stable stretch here
        ASSERT_TRUE(fresh.Update(At(20.0), 0, working, working, false, context));
        fresh.replayed.state = 6;
        ASSERT_TRUE(fresh.Update(At(21.0), 6, working, working, false, context));
        ASSERT_EQ(fresh.segments.size(), 1u);
        EXPECT_EQ(fresh.segments[0].state, 0);
        EXPECT_EQ(fresh.segments[0].start, At(10.0));
        EXPECT_EQ(fresh.segments[0].end, At(20.0));
    }
    std::fclose(f);
}

// 3 × 3 inverse by cofactors, full storage.
void Inverse3(const double a[3][3], double out[3][3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
}

struct Scripted {
    std::vector<StaticPeriodList::Epoch> epochs;
};

// Epochs at 1 s standing at p (centimetre noise) with random covariances,
// then one epoch 10 m away.
Scripted Standing(int count, double gapBeforeLast, std::mt19937& rng)
{
    std::uniform_real_distribution<double> noise(-0.01, 0.01), scale(0.5, 2.0);
    Scripted s;
    const double p[3] = {1200.0, -340.0, 75.0};
    for (int k = 0; k < count; ++k) {
        StaticPeriodList::Epoch e{At(500.0 + k), {}, {}};
        for (int i = 0; i < 3; ++i) e.position[i] = p[i] + noise(rng);
        const double a = scale(rng) * 1e-4, b = scale(rng) * 1e-4, c = scale(rng) * 3e-4;
        // xx, xy, xz, yy, yz, zz
        const double cov[6] = {a, 0.3 * std::sqrt(a * b), 0.1 * std::sqrt(a * c), b, -0.2 * std::sqrt(b * c), c};
        for (int i = 0; i < 6; ++i) e.covariance[i] = cov[i];
        s.epochs.push_back(e);
    }
    StaticPeriodList::Epoch moved = s.epochs.back();
    moved.time = moved.time + gapBeforeLast;
    moved.position[0] += 10.0;
    s.epochs.push_back(moved);
    return s;
}

StaticPeriodList RunScript(const Scripted& s, double threshold = 0.15, bool unit = false)
{
    StaticPeriodList list;
    StaticPeriodList::Epoch previous{GpsTime(), {}, {}};
    for (const auto& e : s.epochs) {
        list.Update(previous, e, threshold, unit);
        previous = e;
    }
    return list;
}

TEST_F(SolutionSegmentsTest, StandingStillGivesOnePeriodWithTheInformationWeightedMean)
{
    std::mt19937 rng(3);
    const Scripted s = Standing(60, 1.0, rng);
    const StaticPeriodList list = RunScript(s);
    ASSERT_EQ(list.periods.size(), 2u);
    const StaticPeriod& p = list.periods[0];
    EXPECT_EQ(p.moving, 0);
    EXPECT_EQ(p.count, 60);
    EXPECT_EQ(p.start, At(500.0));
    EXPECT_EQ(list.periods[1].moving, 1);
    EXPECT_EQ(list.periods[1].start, At(560.0));

    // Σ N_k p_k and Σ N_k over the standing epochs, N_k = C_k⁻¹.
    double info[3][3] = {}, sums[3] = {};
    for (int k = 0; k < 60; ++k) {
        const double* c = s.epochs[static_cast<std::size_t>(k)].covariance;
        const double C[3][3] = {{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}};
        double N[3][3];
        Inverse3(C, N);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                info[i][j] += N[i][j];
                sums[i] += N[i][j] * s.epochs[static_cast<std::size_t>(k)].position[j];
            }
    }
    double cov[3][3];
    Inverse3(info, cov);
    for (int i = 0; i < 3; ++i) {
        double mean = 0.0;
        for (int j = 0; j < 3; ++j) mean += cov[i][j] * sums[j];
        EXPECT_NEAR(p.mean[i], mean, 1e-9) << i;
    }
    // Scaled by the epochs over the span (59 s) in 300 s units.
    const double e = 60.0 * 300.0 / (59.0 + 300.0);
    const double expected[6] = {cov[0][0], cov[1][1], cov[2][2], cov[0][1], cov[1][2], cov[0][2]};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(p.information[k], expected[k] * e, 1e-12 * e) << k;

    const StaticPeriodList unit = RunScript(s, 0.15, true);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(unit.periods[0].information[k], expected[k], 1e-12) << k;
}

TEST_F(SolutionSegmentsTest, GapsAndShortPeriods)
{
    struct Case {
        const char* name;
        int standing;
        double gap;          // before the moved epoch
        bool keepsPosition;  // the last epoch stands where the others do
        std::vector<int> counts;  // per record; -1 a movement marker
    };
    const Case cases[] = {
        {"a gap of 119 s still links", 30, 119.0, true, {31}},
        {"a gap of 120 s ends the period", 30, 120.0, true, {30, -1}},
        {"5 epochs alone become a marker", 5, 1.0, false, {-1}},
        {"6 epochs over 5 s alone become a marker", 6, 1.0, false, {-1}},
        {"7 epochs over 6 s are kept", 7, 1.0, false, {7, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        Scripted s = Standing(c.standing, c.gap, rng);
        if (c.keepsPosition) s.epochs.back().position[0] -= 10.0;
        const StaticPeriodList list = RunScript(s);
        ASSERT_EQ(list.periods.size(), c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(list.periods[i].moving, c.counts[i] < 0 ? 1 : 0) << i;
            if (c.counts[i] >= 0) {
                EXPECT_EQ(list.periods[i].count, c.counts[i]) << i;
            }
        }
    }
}

// A short period after others is dropped when movement starts; the marker
// before it stays the last record.
TEST_F(SolutionSegmentsTest, AShortPeriodAfterOthersIsDropped)
{
    std::mt19937 rng(9);
    Scripted s = Standing(20, 1.0, rng);
    Scripted second = Standing(5, 1.0, rng);
    for (auto& e : second.epochs) {
        e.time = e.time + 100.0;
        e.position[1] += 50.0;
    }
    s.epochs.insert(s.epochs.end(), second.epochs.begin(), second.epochs.end());
    const StaticPeriodList list = RunScript(s);
    ASSERT_EQ(list.periods.size(), 2u);
    EXPECT_EQ(list.periods[0].count, 20);
    EXPECT_EQ(list.periods[1].moving, 1);
    EXPECT_EQ(list.periods[1].start, At(520.0));
}

}  // namespace

}  // namespace rtk_solution_segments_tests
