#pragma once

// Conversions between GPS week/seconds, MJD, calendar dates and days of year.
// The four-year leap rule only: valid for 1901 to 2099.

#include "nep/gps_time.h"

void MjdToGpsTime(int mjd, double dayFraction, int* week, double* secondsOfWeek);
void GpsTimeToMjd(int week, double seconds, int* mjd, double* dayFraction);
void DayFracToHms(double f, int* hour, int* minute, double* second);
void MjdToYearDoy(int mjd, double dayFraction, int* year, int* dayOfYear, int* hour, int* minute, double* second);
void GpsTimeToYearDoy(int week, double seconds, int* year, int* dayOfYear, int* hour, int* minute, double* second);
// Days since the start of the time's year (0 at 1 January 00:00), with the
// year when year is not null.
double GpsTimeToDaysIntoYear(int week, double seconds, int* year = nullptr);
void DoyToMonthDay(int year, int dayOfYear, int* month, int* day);
void MjdToDate(int mjd, double dayFraction, int* year, int* month, int* day, int* hour, int* minute, double* second);
void GpsTimeToDate(int week, double seconds, int* year, int* month, int* day, int* hour, int* minute, double* second);
void MjdToCalendarDate(int mjd, int* year, int* month, int* day);
int DayOfYear(int year, int month, int day);
int DateToMjd(int year, int month, int day);
void YearDoyToMjd(int year, int dayOfYear, int hour, int minute, double second, int* mjd, double* dayFraction);
void YearDoyToGpsTime(int year, int dayOfYear, int hour, int minute, double second, int* week, double* seconds);
void DateToGpsTime(int year, int month, int day, int hour, int minute, double second, int* week, double* seconds);

// Forms that round a time to an observation interval before it is printed.
void GpsTimeToDateRounded(int week, double seconds, double interval, int* year, int* month, int* day, int* hour,
                          int* minute, double* second);
void DayFracToHmsRounded(double f, double interval, int* hour, int* minute, double* second);
void MjdToYearDoyRounded(int mjd, double dayFraction, double interval, int* year, int* dayOfYear, int* hour,
                         int* minute, double* second);
void MjdToDateRounded(int mjd, double dayFraction, double interval, int* year, int* month, int* day, int* hour,
                      int* minute, double* second);

// GpsTime conveniences over the functions above.
GpsTime DateToGpsTime(int year, int month, int day, int hour, int minute, double second);

// Two epoch times that name one instant: half a millisecond absorbs the
// rounding of the seconds that files store.
bool SameEpochTime(const GpsTime& a, const GpsTime& b);

struct LeapSecondRow {
    int year;
    int month;
    int day;
    int gpsMinusUtc;
};
extern const LeapSecondRow LeapSecondTable[];
extern const int LeapSecondRowCount;

// GPS - UTC in force at the time; at the exact instant of a change the old value.
int GetLeapSeconds(int week, double seconds);
// Date of the first row with the given offset: returns its whole-day seconds of
// week; above the table's last value or below 0 returns the last value, a
// value no row holds returns last value + 1 (outputs stay 0 in both cases).
int GetLeapSecondDate(int* week, int* dayOfWeek, int leapSeconds);
