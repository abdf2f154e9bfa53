/*
 * Converts times through two middle forms: a Modified Julian day with a fraction, and a count of
 * days from 1 January 1901 that splits into year and day of year. The way to a date runs from GPS
 * week to day number, day of year and month; the way back sums the same parts. The rounded forms
 * count whole intervals before splitting, so a carry passes from seconds into minutes and hours.
 * The leap second lookups turn table dates into GPS time with the same functions.
 */
#include "foundation/calendar.h"

#include <cmath>

namespace {

constexpr int kGpsEpochMjd = 44244;
constexpr int kMjd1901 = 15385;

constexpr int kCumulativeNormal[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kCumulativeLeap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

const int* CumulativeDays(int year) { return (year % 4 == 0) ? kCumulativeLeap : kCumulativeNormal; }

double Trunc(double x) { return std::trunc(x); }
long long Round(double x) { return static_cast<long long>(std::trunc(x + 0.5)); }

void DaysToYearDoy(long long n, int* year, int* dayOfYear)
{
    // n: days since 1901-01-01.
    const long long c = n % 1461;
    // The leap year comes last in each four-year block. On its final day c = 1460 and c / 365
    // gives 4; taking 1 back keeps r at 3 and the day of year at 366.
    const long long r = c / 365 - c / 1460;
    *year = static_cast<int>(1901 + 4 * (n / 1461) + r);
    *dayOfYear = static_cast<int>(c - 365 * r + 1);
}

} // namespace

// Rows must stay in date order, as the lookup stops at the first change not yet passed. The last
// row serves all later times, and the count follows the table's size.
const LeapSecondRow LeapSecondTable[] = {
    {1980, 1, 1, 0},  {1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},
    {1988, 1, 1, 5},  {1990, 1, 1, 6},  {1991, 1, 1, 7},  {1992, 7, 1, 8},  {1993, 7, 1, 9},
    {1994, 7, 1, 10}, {1996, 1, 1, 11}, {1997, 7, 1, 12}, {1999, 1, 1, 13}, {2006, 1, 1, 14},
    {2009, 1, 1, 15}, {2012, 7, 1, 16}, {2015, 7, 1, 17}, {2017, 1, 1, 18},
};
const int LeapSecondRowCount = static_cast<int>(sizeof LeapSecondTable / sizeof LeapSecondTable[0]);

void MjdToGpsTime(int mjd, double dayFraction, int* week, double* secondsOfWeek)
{
    const int d = mjd - kGpsEpochMjd;
    *week = d / 7;
    *secondsOfWeek = (d % 7 + dayFraction) * 86400.0;
}

void GpsTimeToMjd(int week, double seconds, int* mjd, double* dayFraction)
{
    // Seconds may run past one week: their whole days are added to the day number, so 700000 s
    // adds 8 days.
    const double b = Trunc(seconds / 86400.0);
    *dayFraction = (seconds - 86400.0 * b) / 86400.0;
    *mjd = 7 * week + static_cast<int>(b) + kGpsEpochMjd;
}

void DayFracToHms(double f, int* hour, int* minute, double* second)
{
    const double h = Trunc(24.0 * f);
    // Minutes are counted from the start of the day, and the second is what remains after that
    // count. For f = 0.51: h = 12, m1440 = 734, minute 14, second 24.
    const double m1440 = Trunc(1440.0 * f);
    *hour = static_cast<int>(h);
    *minute = static_cast<int>(m1440 - 60.0 * h);
    *second = 86400.0 * f - 60.0 * m1440;
}

void MjdToYearDoy(int mjd, double dayFraction, int* year, int* dayOfYear, int* hour, int* minute, double* second)
{
    DaysToYearDoy(mjd - kMjd1901, year, dayOfYear);
    DayFracToHms(dayFraction, hour, minute, second);
}

void GpsTimeToYearDoy(int week, double seconds, int* year, int* dayOfYear, int* hour, int* minute, double* second)
{
    int mjd = 0;
    double f = 0.0;
    GpsTimeToMjd(week, seconds, &mjd, &f);
    MjdToYearDoy(mjd, f, year, dayOfYear, hour, minute, second);
}

double GpsTimeToDaysIntoYear(int week, double seconds, int* year)
{
    int y = 0, doy = 0, hour = 0, minute = 0;
    double second = 0.0;
    GpsTimeToYearDoy(week, seconds, &y, &doy, &hour, &minute, &second);
    if (year != nullptr) *year = y;
    return (doy - 1) + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}

void DoyToMonthDay(int year, int dayOfYear, int* month, int* day)
{
    const int* cum = CumulativeDays(year);
    // 0.032 is slightly under 1/31, so for a valid day b is the right month index or one too low,
    // and a single comparison settles it. Day 60 of a common year: b = 1, 60 > 59, hence 1 March.
    int b = static_cast<int>(Trunc(dayOfYear * 0.032));
    // Out-of-range days of year would index past the month table.
    if (b < 0) b = 0;
    if (b > 11) b = 11;
    if (dayOfYear <= cum[b + 1]) {
        *month = b + 1;
        *day = dayOfYear - cum[b];
    } else {
        *month = b + 2;
        *day = dayOfYear - cum[b + 1];
    }
}

void MjdToDate(int mjd, double dayFraction, int* year, int* month, int* day, int* hour, int* minute, double* second)
{
    int doy = 0;
    MjdToYearDoy(mjd, dayFraction, year, &doy, hour, minute, second);
    // Must follow the call above, which stores the year that picks the leap or common table.
    DoyToMonthDay(*year, doy, month, day);
}

void GpsTimeToDate(int week, double seconds, int* year, int* month, int* day, int* hour, int* minute, double* second)
{
    int doy = 0;
    GpsTimeToYearDoy(week, seconds, year, &doy, hour, minute, second);
    DoyToMonthDay(*year, doy, month, day);
}

void MjdToCalendarDate(int mjd, int* year, int* month, int* day)
{
    int doy = 0;
    DaysToYearDoy(mjd - kMjd1901, year, &doy);
    DoyToMonthDay(*year, doy, month, day);
}

int DayOfYear(int year, int month, int day)
{
    // The clamp keeps the table index in range. The day is simply added, so day 0 of March is the
    // last day of February.
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    return day + CumulativeDays(year)[month - 1];
}

// Adds whole four-year blocks, then 365 for each earlier year of the block. 15384 is one less than
// kMjd1901 because days of year start at 1. For 6 January 1980: 6 + 27759 + 1095 + 15384 = 44244.
int DateToMjd(int year, int month, int day)
{
    return DayOfYear(year, month, day) + 1461 * ((year - 1901) / 4) + 365 * ((year - 1) % 4) + 15384;
}

// Day of year may run over: day 366 of 1981 gives the same day number as 1 January 1982.
void YearDoyToMjd(int year, int dayOfYear, int hour, int minute, double second, int* mjd, double* dayFraction)
{
    *dayFraction = (3600.0 * hour + 60.0 * minute + second) / 86400.0;
    *mjd = dayOfYear + 1461 * ((year - 1901) / 4) + 365 * ((year - 1) % 4) + 15384;
}

void YearDoyToGpsTime(int year, int dayOfYear, int hour, int minute, double second, int* week, double* seconds)
{
    int mjd = 0;
    double f = 0.0;
    YearDoyToMjd(year, dayOfYear, hour, minute, second, &mjd, &f);
    MjdToGpsTime(mjd, f, week, seconds);
}

void DateToGpsTime(int year, int month, int day, int hour, int minute, double second, int* week, double* seconds)
{
    const int mjd = DateToMjd(year, month, day);
    const double f = (3600.0 * hour + 60.0 * minute + second) / 86400.0;
    MjdToGpsTime(mjd, f, week, seconds);
}

GpsTime DateToGpsTime(int year, int month, int day, int hour, int minute, double second)
{
    int w = 0;
    double s = 0.0;
    DateToGpsTime(year, month, day, hour, minute, second, &w, &s);
    return GpsTime(w, s);
}

void GpsTimeToDateRounded(int week, double seconds, double interval, int* year, int* month, int* day, int* hour,
                          int* minute, double* second)
{
    // From here time is in whole intervals: g since the start of the week, then h, l and m per
    // day, hour and minute. The interval must be above 0 and at most 120, since a larger one makes
    // the divisor m zero.
    const long long g = Round(seconds / interval);
    const long long h = Round(86400.0 / interval);
    const long long l = Round(3600.0 / interval);
    const long long m = Round(60.0 / interval);
    const long long inDay = g % h;
    *hour = static_cast<int>(inDay / l);
    *minute = static_cast<int>((inDay % l) / m);
    *second = interval * static_cast<double>((inDay % l) % m);
    // 28859 is kGpsEpochMjd - kMjd1901. Rounding came first, so midnight carries into the date:
    // 86399.7 s at interval 1 gives g = 86400, which is 00:00:00 of the next day.
    const long long days = g / h + 7LL * week + 28859;
    int doy = 0;
    DaysToYearDoy(days, year, &doy);
    DoyToMonthDay(*year, doy, month, day);
}

void DayFracToHmsRounded(double f, double interval, int* hour, int* minute, double* second)
{
    const long long g = Round(86400.0 * f / interval);
    const long long l = Round(3600.0 / interval);
    const long long m = Round(60.0 / interval);
    *hour = static_cast<int>(g / l);
    *minute = static_cast<int>((g % l) / m);
    *second = interval * static_cast<double>((g % l) % m);
}

void MjdToYearDoyRounded(int mjd, double dayFraction, double interval, int* year, int* dayOfYear, int* hour,
                         int* minute, double* second)
{
    DaysToYearDoy(mjd - kMjd1901, year, dayOfYear);
    DayFracToHmsRounded(dayFraction, interval, hour, minute, second);
}

void MjdToDateRounded(int mjd, double dayFraction, double interval, int* year, int* month, int* day, int* hour,
                      int* minute, double* second)
{
    int doy = 0;
    MjdToYearDoyRounded(mjd, dayFraction, interval, year, &doy, hour, minute, second);
    DoyToMonthDay(*year, doy, month, day);
}

int GetLeapSeconds(int week, double seconds)
{
    // Compared as seconds in double: a week from a damaged file (INT_MIN) must
    // not overflow a difference of weeks.
    const double t = static_cast<double>(week) * GpsTime::kSecondsPerWeek + seconds;
    // Starting at row 1 leaves row 0 as the answer for times before the first change. Midnight on
    // 1 January 2017 still gives 17.
    for (int i = 1; i < LeapSecondRowCount; ++i) {
        const LeapSecondRow& r = LeapSecondTable[i];
        const GpsTime change = DateToGpsTime(r.year, r.month, r.day, 0, 0, 0.0);
        const double c = static_cast<double>(change.GetWeek()) * GpsTime::kSecondsPerWeek + change.GetSecOfWeek();
        if (c - t >= 0.0) return LeapSecondTable[i - 1].gpsMinusUtc;
    }
    return LeapSecondTable[LeapSecondRowCount - 1].gpsMinusUtc;
}

int GetLeapSecondDate(int* week, int* dayOfWeek, int leapSeconds)
{
    *week = 0;
    *dayOfWeek = 0;
    const int last = LeapSecondTable[LeapSecondRowCount - 1].gpsMinusUtc;
    if (leapSeconds > last || leapSeconds < 0) return last;
    for (int i = 0; i < LeapSecondRowCount; ++i) {
        const LeapSecondRow& r = LeapSecondTable[i];
        if (r.gpsMinusUtc != leapSeconds) continue;
        int w = 0;
        double sow = 0.0;
        DateToGpsTime(r.year, r.month, r.day, 0, 0, 0.0, &w, &sow);
        // The rows hold midnights, so s is a multiple of 86400. Offset 17 (1 July 2015) gives week
        // 1851, day 3 and returns 259200.
        const long long s = static_cast<long long>(std::trunc(sow));
        int dow = static_cast<int>(s / 86400);
        if (s % 86400 != 0) dow += 1;
        *week = w;
        *dayOfWeek = dow;
        return static_cast<int>(86400 * (s / 86400));
    }
    return last + 1;
}

// An invalid time matches nothing, not even another invalid time.
bool SameEpochTime(const GpsTime& a, const GpsTime& b)
{
    return a.IsValid() && b.IsValid() && std::fabs(a - b) < 0.0005;
}
