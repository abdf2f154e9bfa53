#include "filter/running_mean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Both orders reach the plain mean of every prefix of a sequence, the mean
// formed here as a long double sum over the count.
TEST(RunningMean, EveryOrderFollowsThePlainMean)
{
    const std::vector<double> values = {1523.25, 1523.5, 1522.75, 1524.0, 1523.125, -0.5, 1e-3, 2.9, 0.2, 1e6 / 3};
    for (MeanOrder order : {MeanOrder::kFractionsFirst, MeanOrder::kScaledMeanFirst}) {
        double mean = values[0];
        long double sum = values[0];
        for (std::size_t n = 1; n < values.size(); ++n) {
            mean = JoinMean(mean, static_cast<int>(n), values[n], order);
            sum += values[n];
            const long double exact = sum / static_cast<long double>(n + 1);
            EXPECT_NEAR(mean, static_cast<double>(exact), 1e-12 * 1e6) << n;
        }
    }
}

// The orders round apart in the last bit: a loop cannot swap one for the
// other without moving its results.
TEST(RunningMean, OrdersRoundApart)
{
    struct Case {
        double mean;
        int n;
        double value;
    };
    const Case cases[] = {{2.9, 2, 0.2}, {0.1, 4, 0.2}};
    for (const Case& c : cases) {
        const double fractions = JoinMean(c.mean, c.n, c.value, MeanOrder::kFractionsFirst);
        const double scaled = JoinMean(c.mean, c.n, c.value, MeanOrder::kScaledMeanFirst);
        const double exact = (c.mean * c.n + c.value) / (c.n + 1);
        EXPECT_NE(fractions, scaled) << c.mean;
        EXPECT_NEAR(fractions, exact, 1e-15 * 4);
        EXPECT_NEAR(scaled, exact, 1e-15 * 4);
    }
}

} // namespace
