// Averaging of a static occupation's solutions by clusters.

#include "models/static_averaging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace models_static_averaging_tests {

namespace {

// Builds a solution with equal, uncorrelated variances. The covariance is the upper triangle by
// rows (xx, xy, xz, yy, yz, zz), so entries 0, 3 and 5 are the diagonal.
AveragedSolution At(double x, double y, double z, double variance, int status)
{
    AveragedSolution s;
    s.position[0] = x;
    s.position[1] = y;
    s.position[2] = z;
    s.covariance[0] = s.covariance[3] = s.covariance[5] = variance;
    s.status = status;
    s.satellites = 7;
    s.quality = 2.0;
    return s;
}

// With variances 0.01, 0.04 and 0.02 the weights are 100, 25 and 50, so the mean x is (1000 + 260
// + 510) / 175, about 10.114, and its variance is 1/175.
TEST(StaticClusters, TheLargestClusterGivesTheInformationWeightedMean)
{
    StaticClusters clusters;
    // Three near one place, two 5 m away.
    const double xs[] = {10.0, 10.4, 10.2};
    const double vs[] = {0.01, 0.04, 0.02};
    for (int i = 0; i < 3; ++i) clusters.Add(At(xs[i], 20.0, 30.0 + 0.1 * i, vs[i], 6));
    // These two carry a weight of 1000 each against 175 for the other three together, so the test
    // shows that the number of members picks the cluster, not its information.
    clusters.Add(At(15.0, 20.0, 30.0, 0.001, 6));
    clusters.Add(At(15.1, 20.0, 30.0, 0.001, 6));
    const StaticCluster* c = clusters.Output();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 3);
    double inverse[6], mean[3];
    // The cluster keeps summed information w and information times position wp; the weighted mean
    // only appears after solving w · mean = wp.
    ASSERT_TRUE(InvertSym3(c->w, inverse));
    MulSym3(inverse, c->wp, mean);
    double sw = 0, swx = 0, swz = 0;
    for (int i = 0; i < 3; ++i) {
        sw += 1 / vs[i];
        swx += xs[i] / vs[i];
        swz += (30.0 + 0.1 * i) / vs[i];
    }
    EXPECT_NEAR(mean[0], swx / sw, 1e-9);
    EXPECT_NEAR(mean[1], 20.0, 1e-9);
    EXPECT_NEAR(mean[2], swz / sw, 1e-9);
    EXPECT_NEAR(inverse[0], 1 / sw, 1e-12);
}

// Status 0 is preferred over a larger cluster of status 6, and status 3 gives no output even when
// it is all there is.
TEST(StaticClusters, AFixedClusterWinsAndNoSolutionNeverDoes)
{
    StaticClusters fixedFirst;
    for (int i = 0; i < 4; ++i) fixedFirst.Add(At(1.0, 2.0, 3.0, 0.01, 6));
    // Same place and variance as the four before it, so only the status can keep it apart, which
    // the count of 1 confirms.
    fixedFirst.Add(At(1.0, 2.0, 3.0, 0.01, 0));
    ASSERT_NE(fixedFirst.Output(), nullptr);
    EXPECT_EQ(fixedFirst.Output()->status, 0);
    EXPECT_EQ(fixedFirst.Output()->count, 1);

    StaticClusters none;
    none.Add(At(1.0, 2.0, 3.0, 0.01, 3));
    EXPECT_EQ(none.Output(), nullptr);
}

TEST(StaticClusters, ASingularSolutionJoinsOnlyWhereTheEngineAllowsIt)
{
    for (const bool drop : {false, true}) {
        StaticClusters clusters(drop);
        clusters.Add(At(1.0, 2.0, 3.0, 0.01, 6));
        AveragedSolution singular = At(1.5, 2.0, 3.0, 0.0, 6);
        // A covariance of zeros alone would be regularised and become invertible; the negative
        // variance keeps it unusable even then.
        singular.covariance[0] = -1.0;
        clusters.Add(singular);
        const StaticCluster* c = clusters.Output();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->count, drop ? 1 : 2);
        // The plain mean takes in the singular member, (1.0 + 1.5) / 2 = 1.25, while the
        // information below stays at 1 / 0.01 = 100 from the first one.
        EXPECT_DOUBLE_EQ(c->mean[0], drop ? 1.0 : 1.25);
        // Its information never counts.
        EXPECT_NEAR(c->w[0], 100.0, 1e-9);
    }
}

TEST(StaticClusters, ASingularCovarianceIsRegularisedOnce)
{
    const double singular[6] = {0, 0, 0, 0, 0, 0};
    double out[6];
    ASSERT_TRUE(InvertSym3(singular, out));
    // An inverse of 1e4 means 1e-4 was added to each diagonal element. That cannot rescue the
    // matrix below, whose determinant stays negative.
    EXPECT_NEAR(out[0], 1e4, 1e-6);
    const double negative[6] = {-1, 0, 0, 1, 0, 1};
    EXPECT_FALSE(InvertSym3(negative, out));
}

TEST(PassDisagreement, TheVarianceFactorWeighsEachEpochByTheDataOnEitherSide)
{
    // Epochs at 0, 30, 60 s at 30 s: the passes hold fractions 1/4, 1/2,
    // 3/4 of the 120 s, so f·(1 − f) = 3/16, 1/4, 3/16; the covariance's
    // trace is 3e-4 m².
    const double covariance[6] = {1e-4, 0, 0, 1e-4, 0, 1e-4};
    struct Case {
        const char* what;
        std::vector<double> distances;  // at 0, 30, 60 s; 0 where only one pass solved
        double factor;
    };
    const Case cases[] = {
        // (3/16·0.01 + 1/4·0.04 + 3/16·0.01) / 3 / 3e-4 = 0.01375 / 9e-4
        {"passes apart by decimetres", {0.1, 0.2, 0.1}, 0.01375 / 9e-4},
        {"passes closer than their covariance", {0.001, 0.001, 0.001}, 1.0},
        {"one pass alone everywhere", {0.0, 0.0, 0.0}, 1.0},
        // Only the middle epoch counts, alone in its span: f = 1/2.
        {"one epoch with both passes", {0.0, 0.2, 0.0}, 0.25 * 0.04 / 3e-4},
    };
    for (const Case& c : cases) {
        PassDisagreement d;
        for (std::size_t i = 0; i < c.distances.size(); ++i) d.Add(30.0 * static_cast<double>(i), c.distances[i]);
        // The factor never falls below 1: distances of 1 mm would give about 7e-4, yet 1.0 is
        // expected.
        EXPECT_NEAR(d.VarianceFactor(covariance, 30.0), c.factor, 1e-9 * c.factor) << c.what;
    }
    PassDisagreement none;
    EXPECT_EQ(none.VarianceFactor(covariance, 30.0), 1.0);
    PassDisagreement nan;
    nan.Add(0.0, std::nan(""));
    nan.Add(30.0, 0.2);
    const double zero[6] = {};
    // The NaN distance is left out like an epoch solved by one pass, and a zero trace gives 1
    // instead of a division by zero.
    EXPECT_EQ(nan.VarianceFactor(zero, 30.0), 1.0);
    EXPECT_NEAR(nan.VarianceFactor(covariance, 30.0), 0.25 * 0.04 / 3e-4, 1e-9);
}

}  // namespace

}  // namespace models_static_averaging_tests
