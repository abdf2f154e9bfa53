// Continuity of the per-satellite range- and clock-free carrier combination.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "filter/satellite_tables.h"
#include "filter/sbf_tracker.h"

namespace filter_sbf_tracker_tests {

namespace {

// One millisecond of range in L1 cycles: 1e-3 s × 1575.42 MHz.
constexpr double kMs = 1575420.0;

TEST(SbfTracker, StartsWithTheEngineDefaults)
{
    SbfTracker t;
    EXPECT_EQ(t.LargestCount(), 60);
    EXPECT_EQ(t.Tolerance(), 0.5);
    EXPECT_EQ(t.MinCount(), 1);
    for (int slot = 0; slot < 96; ++slot) EXPECT_EQ(t.Count(slot), 0);
}

TEST(SbfTracker, FollowsJumpsByWholeMilliseconds)
{
    using O = SbfTracker::Outcome;
    const double last = 12345.25;
    struct Case {
        const char* name;
        double value;  // next value after `last`
        O outcome;
        int count;          // after the call
        double kept;        // last value after the call
    };
    const Case cases[] = {
        {"within tolerance", last - 0.3, O::kAccepted, 2, last - 0.3},
        {"exactly one ms", last - kMs, O::kRealigned, 2, last},
        {"one ms the other way", last + kMs + 0.2, O::kRealigned, 2, last + 0.2},
        {"three ms and a bit", last + 3 * kMs - 0.4, O::kRealigned, 2, last - 0.4},
        {"nine and a half ms", last + 9.4 * kMs, O::kMismatch, 0, 0.0},
        {"ten ms", last + 10 * kMs, O::kLongJump, 0, 0.0},
        {"ten ms down", last - 10 * kMs - 3.0, O::kLongJump, 0, 0.0},
        {"off after realignment", last + kMs + 2.0, O::kMismatch, 0, 0.0},
        {"off without a jump", last + 0.6, O::kMismatch, 0, 0.0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), O::kInvalid, 0, 0.0},
        {"infinite", std::numeric_limits<double>::infinity(), O::kInvalid, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SbfTracker t;
        double aligned = 0.0;
        EXPECT_EQ(t.Track(7, last, 0.5, &aligned), O::kStarted);
        EXPECT_EQ(t.Count(7), 1);
        EXPECT_EQ(t.Track(7, c.value, 0.5, &aligned), c.outcome);
        EXPECT_EQ(t.Count(7), c.count);
        EXPECT_NEAR(t.Last(7), c.kept, 1e-6);
        if (c.outcome == O::kRealigned) {
            EXPECT_NEAR(aligned, c.kept, 1e-6);
        }
        // A cleared entry starts again with the next value.
        if (c.count == 0) {
            EXPECT_EQ(t.Track(7, 5.0, 0.5, &aligned), O::kStarted);
            EXPECT_EQ(t.Count(7), 1);
        }
        EXPECT_EQ(t.Count(8), 0);
    }
}

TEST(SbfTracker, TolerancesWidenWithTheCallersValue)
{
    SbfTracker t;
    t.Track(3, 100.0, 0.5, nullptr);
    EXPECT_EQ(t.Track(3, 101.9, 2.0, nullptr), SbfTracker::Outcome::kAccepted);
    EXPECT_EQ(t.Track(3, 103.9, 2.0, nullptr), SbfTracker::Outcome::kMismatch);
}

TEST(SbfTracker, CountStopsAtTheLargestAndClearRestarts)
{
    SbfTracker t;
    for (int i = 0; i < 75; ++i) t.Add(95, 1.0 + i);
    EXPECT_EQ(t.Count(95), 60);
    EXPECT_EQ(t.Last(95), 75.0);
    t.Clear(95);
    EXPECT_EQ(t.Count(95), 0);
    EXPECT_EQ(t.Last(95), 0.0);
    // Slots outside the table are ignored.
    t.Add(96, 1.0);
    t.Add(-1, 1.0);
    t.Clear(200);
    EXPECT_EQ(t.Count(96), 0);
    EXPECT_EQ(t.Track(96, 1.0, 0.5, nullptr), SbfTracker::Outcome::kInvalid);
}

TEST(SbfTracker, CopiesOnlyTheActiveSlots)
{
    SbfTracker a, b;
    a.Add(4, 10.0);
    a.Add(4, 11.0);
    a.Add(70, 20.0);
    b.Add(9, 30.0);
    ActiveSatList active;
    active.Insert(70);
    active.Insert(4);
    b.CopyActive(a, active);
    EXPECT_EQ(b.Count(4), 2);
    EXPECT_EQ(b.Last(4), 11.0);
    EXPECT_EQ(b.Count(70), 1);
    EXPECT_EQ(b.Last(70), 20.0);
    EXPECT_EQ(b.Count(9), 1);  // not listed: kept
    EXPECT_EQ(b.Last(9), 30.0);
}

// A combination moving 0.9 cycles per 30 s epoch, smoothly, as a setting
// satellite's under an active ionosphere does: each step is beyond the
// tolerance of 0.5, its change from the step before is not.  A real jump of
// two cycles on top of the drift restarts the entry; the next epoch is
// judged with the rate of before, forward and backward in time.
TEST(SbfTracker, FollowsASmoothDriftAndStillFindsJumps)
{
    using O = SbfTracker::Outcome;
    for (const double step : {30.0, -30.0}) {
        SCOPED_TRACE(step);
        SbfTracker t;
        const double rate = 0.9 / 30.0;  // cycles per second
        double time = 1000.0;
        double value = 50.0;
        EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kStarted);
        // The first step has no rate yet: within the tolerance it passes.
        time += step;
        value += 0.4 * step / std::fabs(step);
        EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kAccepted);
        // The rate grows by 0.25 cycles per epoch at first, then holds.
        double perEpoch = 0.4;
        for (int i = 0; i < 12; ++i) {
            perEpoch = std::min(perEpoch + 0.25, rate * 30.0);
            time += step;
            value += perEpoch * step / std::fabs(step);
            EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kAccepted) << i;
            // A second look at the same epoch changes nothing.
            EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kAccepted) << i;
        }
        EXPECT_EQ(t.Count(5), 26);  // each second look counts, as the engine's two blocks do
        time += step;
        value += perEpoch * step / std::fabs(step) + 2.0;
        EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kMismatch);
        EXPECT_EQ(t.Count(5), 0);
        EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kStarted);
        time += step;
        value += perEpoch * step / std::fabs(step);
        EXPECT_EQ(t.TrackDrift(5, value, time, 0.5, nullptr), O::kAccepted);
        EXPECT_EQ(t.Count(5), 2);
    }
}

// Without a recent rate the step is judged as Track judges it: after a gap
// beyond the drift span, a clear, or through the untimed Track.
TEST(SbfTracker, DriftNeedsARecentRate)
{
    using O = SbfTracker::Outcome;
    SbfTracker t;
    t.TrackDrift(2, 0.0, 0.0, 0.5, nullptr);
    t.TrackDrift(2, 0.45, 30.0, 0.5, nullptr);
    t.TrackDrift(2, 0.9, 60.0, 0.5, nullptr);
    // 0.45 per 30 s would predict 0.9 + 0.45 × 11 here; the gap is too long.
    const double gap = 30.0 * 11.0;
    ASSERT_GT(gap, SbfTracker::kMaxDriftSpan);
    EXPECT_EQ(t.TrackDrift(2, 0.9 + 0.45 * 11.0, 60.0 + gap, 0.5, nullptr), O::kMismatch);

    SbfTracker u;
    u.TrackDrift(3, 0.0, 0.0, 0.5, nullptr);
    u.TrackDrift(3, 0.45, 30.0, 0.5, nullptr);
    u.Clear(3);
    u.TrackDrift(3, 0.9, 60.0, 0.5, nullptr);
    EXPECT_EQ(u.TrackDrift(3, 1.8, 90.0, 0.5, nullptr), O::kMismatch);

    SbfTracker v;
    v.TrackDrift(4, 0.0, 0.0, 0.5, nullptr);
    v.TrackDrift(4, 0.45, 30.0, 0.5, nullptr);
    EXPECT_EQ(v.Track(4, 0.9, 0.5, nullptr), O::kAccepted);
    EXPECT_EQ(v.TrackDrift(4, 1.5, 90.0, 0.5, nullptr), O::kMismatch);
}

} // namespace

}  // namespace filter_sbf_tracker_tests
