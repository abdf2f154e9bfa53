#include "foundation/user_range_accuracy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace foundation_user_range_accuracy_tests {

namespace {

// Upper bounds of the URA ranges of the GPS interface specification's
// table: explicit for indices 0..5, 24 m doubling per index from 6 to 14.
double IcdUpperBound(int index)
{
    static constexpr double kFirst[6] = {2.40, 3.40, 4.85, 6.85, 9.65, 13.65};
    return index < 6 ? kFirst[index] : 24.0 * std::ldexp(1.0, index - 6);
}

TEST(UserRangeAccuracy, FollowsTheIcdBoundsAndCapsAtTheLast)
{
    for (int index = 0; index <= 14; ++index) EXPECT_EQ(UserRangeAccuracy(index), IcdUpperBound(index)) << index;
    EXPECT_EQ(UserRangeAccuracy(11), 768.0);
    EXPECT_EQ(UserRangeAccuracy(12), 1536.0);
    // No prediction, or an index no record can hold: the worst bound.
    for (int index : {15, 16, 32767, -1, -32768}) EXPECT_EQ(UserRangeAccuracy(index), 6144.0) << index;
}

} // namespace

}  // namespace foundation_user_range_accuracy_tests
