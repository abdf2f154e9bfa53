/*
 * Tests three small filter helpers on plain numbers, without an engine: the epoch count for
 * ambiguity stability, the per-satellite counters and a recursive smoothing filter. The tests are
 * independent of one another and share no state.
 */
#include "rtk/filter_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace rtk_filter_helpers_tests {

namespace {

TEST(FilterHelpers, AmbiguityStabilityEpochs)
{
    struct Case { double dt, length; bool dual; double span, want; };
    // The result is the smaller of a term growing with length and a fifth of the whole epochs in
    // the span, held between 6 and 3600 / dt. With 30 s and a span of 1000 s, 33 epochs give 6.6,
    // below the length term of 27.
    const Case cases[] = {
        {1.0, 1000.0, true, 1000.0, 27.0},          // 12 + 0.015 * 1000
        {1.0, 1000.0, true, 100.0, 20.0},           // a fifth of 100 epochs
        {1.0, 1000.0, false, 1000.0, 60.0},         // 30 + 0.03 * 1000
        {1.0, 1000.0, false, 200.0, 40.0},
        {30.0, 1000.0, true, 1000.0, 6.6},          // 0.2 * floor(33.3)
        {30.0, 1000.0, true, 50.0, 6.0},            // at least 6
        {30.0, 1.0e6, true, 1.0e6, 120.0},          // at most an hour
        {1.0, 5.0e6, false, 1.0e7, 3600.0},
        {0.0, 1000.0, true, 1000.0, 6.0},           // no interval
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(AmbiguityStabilityEpochs(c.dt, c.length, c.dual, c.span), c.want, 1e-9)
            << c.dt << " " << c.length << " " << c.dual << " " << c.span;
    }
    for (double length : {0.0, 1e3, 1e4, 1e5, 1e6}) {
        for (double span : {10.0, 600.0, 3600.0, 86400.0}) {
            const double n = AmbiguityStabilityEpochs(30.0, length, true, span);
            EXPECT_GE(n, 6.0);
            EXPECT_LE(n, 120.0);
        }
    }
}

TEST(FilterHelpers, IncrementSatCounterWrapsAndChecksTheSlot)
{
    // Slots run from 0 to 95; the extra element exposes a write through slot 96.
    std::uint8_t counters[97] = {};
    counters[0] = 255;
    counters[5] = 7;
    IncrementSatCounter(counters, 0, true);
    IncrementSatCounter(counters, 5, true);
    IncrementSatCounter(counters, 6, false);
    IncrementSatCounter(counters, 96, true);
    IncrementSatCounter(counters, -1, true);
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[5], 8);
    EXPECT_EQ(counters[6], 0);
    EXPECT_EQ(counters[96], 0);
}

TEST(FilterHelpers, ContrastRatioFilterSmoothsAndResets)
{
    ContrastRatioFilter f(5);
    EXPECT_EQ(f.Value(), 0.0);
    EXPECT_EQ(f.Gain(), 0.2);
    // A step input approaches it as 1 - (1 - 1/n)^k.
    double v = 0.0;
    // The gain is 1/5, so the value goes 2.0, 3.6 and on to about 8.93 after ten updates.
    for (int k = 1; k <= 10; ++k) v = f.Update(10.0);
    EXPECT_NEAR(v, 10.0 * (1.0 - std::pow(0.8, 10)), 1e-12);
    EXPECT_TRUE(f.Reset(3.0));
    EXPECT_EQ(f.Value(), 3.0);
    // The value is already 3.0, so the repeated reset reports false.
    EXPECT_FALSE(f.Reset(3.0));
}

} // namespace

}  // namespace rtk_filter_helpers_tests
