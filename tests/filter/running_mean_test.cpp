#include "filter/running_mean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace filter_running_mean_tests {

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

// Grouping by closeness: a value joins the first cluster within the radius;
// with every cluster open the smallest, the last among equals, makes room; a
// cluster opened beforehand (empty, at zero) takes values near zero.
TEST(RunningMean, GroupByCloseness)
{
    struct Case {
        std::vector<double> values;
        int opened, maxClusters;
        std::vector<double> means;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {{0.1, 5.0, 0.3, 100.0, 5.2}, 0, 25, {0.2, 5.1, 100.0}, {2, 2, 1}},
        {{0.1, 5.0, 0.3}, 1, 25, {0.2, 5.0}, {2, 1}},
        {{0.0, 10.0, 10.5, 20.0}, 0, 2, {20.0, 10.25}, {1, 2}},
        {{0.0, 10.0, 20.0}, 0, 2, {0.0, 20.0}, {1, 1}},
        {{}, 0, 25, {}, {}},
    };
    for (const Case& c : cases) {
        double mean[25] = {0.0};
        int count[25] = {0};
        const int n = GroupByCloseness(c.values.data(), static_cast<int>(c.values.size()), 1.0,
                                       MeanOrder::kSumFirst, mean, count, c.opened, c.maxClusters);
        ASSERT_EQ(n, static_cast<int>(c.means.size()));
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(mean[k], c.means[static_cast<std::size_t>(k)], 1e-12) << k;
            EXPECT_EQ(count[k], c.counts[static_cast<std::size_t>(k)]) << k;
        }
    }
}

} // namespace

}  // namespace filter_running_mean_tests
