/*
 * Fixes the arithmetic of a time kept as a week number and seconds of week, where the pair is
 * stored as given and one instant can be spelled in two ways. Sums carry at most one week,
 * differences are plain seconds across weeks, and the comparison operators don't all treat the two
 * spellings alike. Code that relies on a normalised pair has to allow for these cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nep/gps_time.h"

namespace foundation_gps_time_tests {

// Week -1 marks an unset time, while week 0 with 0 seconds is a valid one.
TEST(GpsTime, DefaultIsInvalidAndSetMakesValid)
{
    GpsTime t;
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.GetWeek(), -1);
    t.Set(0, 0.0);
    EXPECT_TRUE(t.IsValid());
}

// 700000 is more than the 604800 seconds of a week, yet the constructor must not carry it over.
TEST(GpsTime, ConstructorStoresUnnormalised)
{
    GpsTime t(5, 700000.0);
    EXPECT_EQ(t.GetWeek(), 5);
    EXPECT_EQ(t.GetSecOfWeek(), 700000.0);
}

struct AddCase {
    int week;
    double sow;
    double add;
    int expWeek;
    double expSow;
};

TEST(GpsTime, AdditionCorrectsWeekOnce)
{
    // 604000 + 1000 = 605000 exceeds 604800, so the week goes up and 200 s remain. A sum of
    // exactly 604800 does not exceed it and stays. Adding 1209600 takes off one week and leaves
    // 604800; subtracting as much adds one back and leaves -604800.
    const AddCase cases[] = {
        {1000, 604000, 1000, 1001, 200},
        {1000, 100, -200, 999, 604700},
        {1000, 604000, 800, 1000, 604800},  // exactly one week stays
        {1000, 0, 1209600, 1001, 604800},   // one correction only
        {1000, 0, -1209600, 999, -604800},
        {1000, 0, -0.5, 999, 604799.5},
    };
    for (const auto& c : cases) {
        GpsTime t(c.week, c.sow);
        GpsTime sum = t + c.add;
        EXPECT_EQ(sum.GetWeek(), c.expWeek) << c.week << " " << c.sow << " + " << c.add;
        EXPECT_DOUBLE_EQ(sum.GetSecOfWeek(), c.expSow);
        // - is + of the negation; += changes in place and returns the object.
        GpsTime u(c.week, c.sow);
        const GpsTime& r = (u -= -c.add);
        EXPECT_EQ(&r, &u);
        // Equality here is exact in both fields, so the two routes must reach the same spelling
        // and not just the same instant.
        EXPECT_EQ(u, sum);
    }
    GpsTime t(1000, 100);
    EXPECT_EQ((t - 200.0).GetWeek(), 999);
    EXPECT_EQ(t.GetWeek(), 1000);  // operator- leaves the original
}

TEST(GpsTime, DifferenceAcrossWeeks)
{
    // One week back plus ten seconds: -604800 + 10 = -604790.
    EXPECT_DOUBLE_EQ(GpsTime(1000, 10) - GpsTime(1001, 0), -604790.0);
    // The two spellings of a week boundary are zero seconds apart, though the comparison table
    // below expects them to be unequal.
    EXPECT_DOUBLE_EQ(GpsTime(1001, 0) - GpsTime(1000, 604800), 0.0);
    EXPECT_DOUBLE_EQ(GpsTime(2138, 432000) - GpsTime(1590, 345600), (2138 - 1590) * 604800.0 + 86400.0);
}

// The last week an int holds against an unset time (week -1), and steps
// past either end, stay defined.
TEST(GpsTime, ExtremeWeeksNeitherOverflowNorWrap)
{
    const int last = 2147483647;
    // The week difference is 2147483647 - (-1) = 2147483648, one more than an int can hold, so it
    // must be formed in a wider type.
    EXPECT_DOUBLE_EQ(GpsTime(last, 0) - GpsTime(), 2147483648.0 * 604800.0);
    EXPECT_DOUBLE_EQ(GpsTime() - GpsTime(last, 0), -2147483648.0 * 604800.0);
    EXPECT_TRUE(GpsTime() < GpsTime(last, 0));
    EXPECT_TRUE(GpsTime(-last - 1, 0) < GpsTime(last, 0));
    // 605000 s would normally carry into the next week. No later week fits an int, so the week
    // stays and the seconds remain above 604800.
    const GpsTime later = GpsTime(last, 604000) + 1000.0;
    EXPECT_EQ(later.GetWeek(), last);
    EXPECT_DOUBLE_EQ(later.GetSecOfWeek(), 605000.0);
    // The same at the lower end: 10 - 20 = -10 stays negative because no earlier week can be
    // borrowed from.
    const GpsTime earlier = GpsTime(-last - 1, 10) - 20.0;
    EXPECT_EQ(earlier.GetWeek(), -last - 1);
    EXPECT_DOUBLE_EQ(earlier.GetSecOfWeek(), -10.0);
}

// The six comparisons are defined one by one; two spellings of one instant
// tell them apart.
TEST(GpsTime, ComparisonTable)
{
    struct Cmp {
        GpsTime a, b;
        bool eq, ne, gt, lt, ge, le;
    };
    const double s = 345600.125;
    // In the first two rows the instants coincide but the fields differ: ==, > and < are all
    // false, while >= and <= follow the week number. Deriving one operator from another would
    // therefore change a result.
    const Cmp cases[] = {
        {GpsTime(1000, 604800), GpsTime(1001, 0), false, true, false, false, false, true},
        {GpsTime(1001, 0), GpsTime(1000, 604800), false, true, false, false, true, false},
        {GpsTime(1000, s), GpsTime(1000, s), true, false, false, false, true, true},
        {GpsTime(1000, s), GpsTime(1000, std::nextafter(s, 1e9)), false, true, false, true, false, true},
        {GpsTime(1001, 1), GpsTime(1000, 604000), false, true, true, false, true, false},
        {GpsTime(999, 604799), GpsTime(1000, 0), false, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.GetWeek() << "/" << c.a.GetSecOfWeek() << " vs " << c.b.GetWeek() << "/"
                                        << c.b.GetSecOfWeek());
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a >= c.b, c.ge);
        EXPECT_EQ(c.a <= c.b, c.le);
    }
}

}  // namespace foundation_gps_time_tests
