// The automatic reset's time-out, with the figures of the engines' option
// files: "Time out interval, seconds" 600.

#include <gtest/gtest.h>

#include "passes/auto_reset.h"

namespace passes_auto_reset_tests {

namespace {

TEST(AutoResetClock, TimeOutRunsEitherWayFromTheFirstEpochWritten)
{
    constexpr int kOn = 1, kOff = 0, kInterval = 600;
    const struct {
        const char* what;
        int mode;
        std::int64_t writtenMs;  // the first epoch written after the reset, -1 none
        std::int64_t epochMs;
        bool due;
    } cases[] = {
        // Nothing written yet: the clock reads -1 s.
        {"first epoch at 598.999 s", kOn, -1, 598999, true},
        {"first epoch at 598.998 s", kOn, -1, 598998, false},
        {"off", kOff, -1, 598999, false},
        // The clock runs from the whole second of the epoch written.
        {"599.999 s after", kOn, 1000500, 1599999, true},
        {"599.998 s after", kOn, 1000500, 1599998, false},
        {"back in time 599.999 s", kOn, 1000500, 400001, true},
        {"back in time 599.998 s", kOn, 1000500, 400002, false},
        {"off after", kOff, 1000500, 5000000, false},
    };
    for (const auto& c : cases) {
        AutoResetClock clock;
        if (c.writtenMs >= 0) clock.Written(c.writtenMs);
        EXPECT_EQ(clock.Due(c.mode, kInterval, c.epochMs), c.due) << c.what;
    }
}

TEST(AutoResetClock, OnlyTheFirstEpochAfterARestartSetsTheClock)
{
    AutoResetClock clock;
    EXPECT_EQ(clock.FirstSecond(), -1);
    clock.Written(30999);
    clock.Written(60000);
    EXPECT_EQ(clock.FirstSecond(), 30);
    clock.Restart();
    EXPECT_EQ(clock.FirstSecond(), -1);
    clock.Written(90000);
    EXPECT_EQ(clock.FirstSecond(), 90);
}

} // namespace

}  // namespace passes_auto_reset_tests
