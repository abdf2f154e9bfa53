// The geometry-free watch against series made in the test: a smooth
// ionosphere (a drift and a slow curve) with small noise, and slips of both
// carriers written as the combination's own move, 1 − 154/120 cycles per
// cycle on each GPS carrier.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "filter/geometry_free_watch.h"

namespace geometry_free_watch_tests {

namespace {

constexpr double kLimit = 0.15;  // cycles
constexpr std::int32_t kStepMs = 30000;
constexpr int kEpochs = 40;

// The combination's move for n1 cycles on L1 and n2 on L2 (GPS).
double SlipMove(int n1, int n2) { return n1 - n2 * 154.0 / 120.0; }

// Ionosphere: 0.004 cycles/s of drift bending by 2e-6 cycles/s², noise
// alternating ±0.02 cycles.
double Value(int k)
{
    const double t = k * 30.0;
    return 12.5 + 0.004 * t + 2e-6 * t * t + (k % 2 == 0 ? 0.02 : -0.02);
}

struct Case {
    const char* name;
    int n1, n2;     // slip from epoch kSlipEpoch on
    bool seen;
};

constexpr int kSlipEpoch = 20;

} // namespace

TEST(GeometryFreeWatch, SlipsOfBothCarriersAreSeenOnce)
{
    const Case cases[] = {
        {"no slip", 0, 0, false},
        {"one cycle on each", 1, 1, true},
        {"minus one on each", -1, -1, true},
        {"two on each", 2, 2, true},
        {"one on L1 only", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryFreeWatch w;
        std::vector<int> jumps;
        for (int k = 0; k < kEpochs; ++k) {
            const double v = Value(k) + (k >= kSlipEpoch ? SlipMove(c.n1, c.n2) : 0.0);
            double jump = 0.0;
            if (!w.Jumped(5, k * kStepMs, v, kLimit, &jump)) continue;
            jumps.push_back(k);
            // The noise moves the predicted value by less than 0.1 cycles.
            EXPECT_NEAR(jump, SlipMove(c.n1, c.n2), 0.1);
        }
        if (c.seen) {
            ASSERT_EQ(jumps.size(), 1u);
            EXPECT_EQ(jumps[0], kSlipEpoch);
        } else {
            EXPECT_TRUE(jumps.empty());
        }
    }
}

// An epoch run again gives the same answer; the passes' turn of direction,
// a missed epoch, a long gap and a value that is not a number start the line
// anew without a slip; slots outside the table are refused.
TEST(GeometryFreeWatch, RepeatsTurnsGapsAndBadValues)
{
    GeometryFreeWatch w;
    for (int k = 0; k < 10; ++k) EXPECT_FALSE(w.Jumped(3, k * kStepMs, Value(k), kLimit));
    const double slipped = Value(10) + SlipMove(1, 1);
    EXPECT_TRUE(w.Jumped(3, 10 * kStepMs, slipped, kLimit));
    EXPECT_TRUE(w.Jumped(3, 10 * kStepMs, slipped, kLimit)) << "the same epoch run again";
    EXPECT_FALSE(w.Jumped(3, 11 * kStepMs, Value(11) + SlipMove(1, 1), kLimit));

    // Backwards from the last epoch, the value there shifted by a slip's size:
    // a new line, not a slip.
    EXPECT_FALSE(w.Jumped(3, 10 * kStepMs, Value(10), kLimit));
    EXPECT_FALSE(w.Jumped(3, 9 * kStepMs, Value(9), kLimit));

    GeometryFreeWatch g;
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(g.Jumped(4, k * kStepMs, Value(k), kLimit));
    // One epoch missed: too far ahead of the line to judge.
    EXPECT_FALSE(g.Jumped(4, 6 * kStepMs, Value(6) + 3.0, kLimit));
    EXPECT_FALSE(g.Jumped(4, 7 * kStepMs, Value(7) + 3.0, kLimit));
    EXPECT_FALSE(g.Jumped(4, 7 * kStepMs + GeometryFreeWatch::kMaxGapMs + 1000, Value(4) + 5.0, kLimit));
    EXPECT_FALSE(g.Jumped(4, 20 * kStepMs, std::numeric_limits<double>::quiet_NaN(), kLimit));
    double predicted = 0.0;
    EXPECT_FALSE(g.Predict(4, 21 * kStepMs, &predicted));
    EXPECT_FALSE(g.Jumped(4, 21 * kStepMs, Value(21) + 5.0, kLimit));

    EXPECT_FALSE(g.Jumped(-1, 0, 1.0, kLimit));
    EXPECT_FALSE(g.Jumped(GeometryFreeWatch::kSlots, 0, 1.0, kLimit));
    EXPECT_FALSE(g.Predict(GeometryFreeWatch::kSlots, 0, &predicted));
}

}  // namespace geometry_free_watch_tests
