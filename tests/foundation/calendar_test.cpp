#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>

#include "foundation/calendar.h"

namespace foundation_calendar_tests {

namespace {

// Julian day number of a Gregorian date (Fliegel & Van Flandern), written here
// independently of the code under test.
long JulianDay(int y, int m, int d)
{
    return (1461L * (y + 4800 + (m - 14) / 12)) / 4 + (367L * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
           (3L * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
}

} // namespace

TEST(Calendar, EveryDayFrom1980To2099RoundTripsAgainstJulianDays)
{
    std::tm tmv{};
    tmv.tm_year = 80;
    tmv.tm_mon = 0;
    tmv.tm_mday = 6;
    std::time_t t = timegm(&tmv);
    const long jdEpoch = JulianDay(1980, 1, 6);
    int checked = 0;
    for (;; t += 86400) {
        std::tm d{};
        gmtime_r(&t, &d);
        const int y = d.tm_year + 1900, m = d.tm_mon + 1, day = d.tm_mday;
        if (y > 2099) break;
        const long days = JulianDay(y, m, day) - jdEpoch;
        int week = 0;
        double sow = 0;
        DateToGpsTime(y, m, day, 12, 30, 15.5, &week, &sow);
        ASSERT_EQ(week, days / 7) << y << "-" << m << "-" << day;
        ASSERT_DOUBLE_EQ(sow, (days % 7) * 86400.0 + 45015.5);
        ASSERT_EQ(DateToMjd(y, m, day), JulianDay(y, m, day) - 2400001);
        int yy, mm, dd, hh, mi;
        double ss;
        GpsTimeToDate(week, sow, &yy, &mm, &dd, &hh, &mi, &ss);
        ASSERT_EQ(yy, y);
        ASSERT_EQ(mm, m);
        ASSERT_EQ(dd, day);
        ASSERT_EQ(hh, 12);
        ASSERT_EQ(mi, 30);
        ASSERT_NEAR(ss, 15.5, 1e-6);
        ASSERT_EQ(DayOfYear(y, m, day), d.tm_yday + 1);
        ++checked;
    }
    EXPECT_GT(checked, 43000);
}

TEST(Calendar, PublishedEpochs)
{
    struct Case {
        int y, m, d, week;
        double sow;
    };
    // GPS week and seconds of published epochs.
    const Case cases[] = {
        {1980, 1, 6, 0, 0}, {2010, 7, 1, 1590, 345600}, {2009, 4, 1, 1525, 259200}, {2021, 1, 1, 2138, 432000},
        {1999, 8, 22, 1024, 0}, {2019, 4, 7, 2048, 0},
    };
    for (const auto& c : cases) {
        int w;
        double s;
        DateToGpsTime(c.y, c.m, c.d, 0, 0, 0, &w, &s);
        EXPECT_EQ(w, c.week) << c.y;
        EXPECT_DOUBLE_EQ(s, c.sow) << c.y;
    }
    int w;
    double s;
    MjdToGpsTime(44244, 0.5, &w, &s);
    EXPECT_EQ(w, 0);
    EXPECT_DOUBLE_EQ(s, 43200);
}

TEST(Calendar, MjdAndDayOfYear)
{
    EXPECT_EQ(DateToMjd(1901, 1, 1), 15385);
    EXPECT_EQ(DateToMjd(2000, 3, 1), 51604);
    EXPECT_EQ(DateToMjd(2100, 3, 1), 88129);  // four-year rule only, one more than the calendar
    struct Doy {
        int year, doy, month, day;
    };
    const Doy cases[] = {{2004, 60, 2, 29}, {2004, 61, 3, 1}, {2004, 366, 12, 31}, {2005, 60, 3, 1},
                         {2005, 1, 1, 1},   {2005, 365, 12, 31}, {2004, 31, 1, 31}, {2004, 32, 2, 1}};
    for (const auto& c : cases) {
        int m, d;
        DoyToMonthDay(c.year, c.doy, &m, &d);
        EXPECT_EQ(m, c.month) << c.year << " " << c.doy;
        EXPECT_EQ(d, c.day) << c.year << " " << c.doy;
    }
    int y, doy, h, mi;
    double s;
    YearDoyToMjd(2010, 182, 6, 0, 0, &doy, &s);
    EXPECT_EQ(doy, DateToMjd(2010, 7, 1));
    EXPECT_DOUBLE_EQ(s, 0.25);
    MjdToYearDoy(DateToMjd(2012, 12, 31), 0.75, &y, &doy, &h, &mi, &s);
    EXPECT_EQ(y, 2012);
    EXPECT_EQ(doy, 366);
    EXPECT_EQ(h, 18);
    MjdToCalendarDate(51604, &y, &h, &mi);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(mi, 1);
}

TEST(Calendar, RoundedForms)
{
    int y, mo, d, h, mi;
    double s;
    GpsTimeToDateRounded(1590, 604799.9996, 0.001, &y, &mo, &d, &h, &mi, &s);
    // Saturday 2010-07-03 ends the week: carry into Sunday 2010-07-04.
    EXPECT_EQ(y, 2010);
    EXPECT_EQ(mo, 7);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(mi, 0);
    EXPECT_DOUBLE_EQ(s, 0.0);

    GpsTimeToDateRounded(1590, 345600 + 3723.0012, 30, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(mi, 2);
    EXPECT_DOUBLE_EQ(s, 0.0);

    DayFracToHmsRounded(0.9999999, 1.0, &h, &mi, &s);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(mi, 0);
    EXPECT_DOUBLE_EQ(s, 0.0);
    MjdToDateRounded(55378, 0.9999999, 1.0, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(d, 1);  // no carry on the MJD forms
    EXPECT_EQ(h, 24);
}

TEST(Calendar, LeapSecondsAtEachChange)
{
    for (int i = 1; i < LeapSecondRowCount; ++i) {
        const LeapSecondRow& r = LeapSecondTable[i];
        const GpsTime change = DateToGpsTime(r.year, r.month, r.day, 0, 0, 0);
        EXPECT_EQ(GetLeapSeconds(change.GetWeek(), change.GetSecOfWeek()), r.gpsMinusUtc - 1) << r.year;
        const GpsTime before = change - 1.0;
        EXPECT_EQ(GetLeapSeconds(before.GetWeek(), before.GetSecOfWeek()), r.gpsMinusUtc - 1) << r.year;
        const GpsTime after = change + 1.0;
        EXPECT_EQ(GetLeapSeconds(after.GetWeek(), after.GetSecOfWeek()), r.gpsMinusUtc) << r.year;
    }
    const GpsTime t2021 = DateToGpsTime(2021, 1, 1, 0, 0, 0);
    EXPECT_EQ(GetLeapSeconds(t2021.GetWeek(), t2021.GetSecOfWeek()), 18);
    EXPECT_EQ(GetLeapSeconds(0, 1000), 0);
    const GpsTime t2009 = DateToGpsTime(2009, 1, 1, 0, 0, 0);
    EXPECT_EQ(GetLeapSeconds(t2009.GetWeek(), t2009.GetSecOfWeek()), 14);
    EXPECT_EQ(GetLeapSeconds(t2009.GetWeek(), t2009.GetSecOfWeek() + 1), 15);
    // Weeks from damaged files: before the table, after it, and no time at all.
    EXPECT_EQ(GetLeapSeconds(INT_MIN, 0.0), 0);
    EXPECT_EQ(GetLeapSeconds(-1, 604799.0), 0);
    EXPECT_EQ(GetLeapSeconds(INT_MAX, 604800.0), 18);
    EXPECT_EQ(GetLeapSeconds(2138, std::nan("")), 18);
}

TEST(Calendar, LeapSecondDate)
{
    int week = 99, dow = 99;
    // 0 s refers to 1980-01-01, five days before the GPS epoch.
    EXPECT_EQ(GetLeapSecondDate(&week, &dow, 0), -5 * 86400);
    EXPECT_EQ(week, 0);
    EXPECT_EQ(dow, -5);
    // 15 s: 2009-01-01 is a Thursday of week 1512.
    EXPECT_EQ(GetLeapSecondDate(&week, &dow, 15), 4 * 86400);
    EXPECT_EQ(week, 1512);
    EXPECT_EQ(dow, 4);
    EXPECT_EQ(GetLeapSecondDate(&week, &dow, 18), 0);  // 2017-01-01 is a Sunday
    EXPECT_EQ(week, 1930);
    EXPECT_EQ(GetLeapSecondDate(&week, &dow, 19), 18);
    EXPECT_EQ(week, 0);
    EXPECT_EQ(dow, 0);
    EXPECT_EQ(GetLeapSecondDate(&week, &dow, -1), 18);
}

}  // namespace foundation_calendar_tests
