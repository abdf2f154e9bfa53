#pragma once

#include <cstdint>

#include "nep/export.h"

// GPS week (not folded modulo 1024) and seconds into the week.  Values are
// stored as given; only += and -= correct the week, and only once per call.
class NEP_API GpsTime {
public:
    static constexpr double kSecondsPerWeek = 604800.0;

    GpsTime();
    GpsTime(int week, double secondsOfWeek);

    void Set(int week, double secondsOfWeek);
    bool IsValid() const;
    int GetWeek() const;
    double GetSecOfWeek() const;

    GpsTime& operator=(const GpsTime& other);
    GpsTime(const GpsTime& other);

    double operator-(const GpsTime& other) const;
    bool operator==(const GpsTime& other) const;
    bool operator!=(const GpsTime& other) const;
    // > and < order by the seconds difference, >= and <= by week first: two
    // spellings of one instant (w, 604800) and (w+1, 0) compare differently.
    bool operator>(const GpsTime& other) const;
    bool operator<(const GpsTime& other) const;
    bool operator>=(const GpsTime& other) const;
    bool operator<=(const GpsTime& other) const;

    const GpsTime& operator+=(double seconds);
    const GpsTime& operator-=(double seconds);
    GpsTime operator+(double seconds) const;
    GpsTime operator-(double seconds) const;

private:
    int32_t week_;
    double secondsOfWeek_;
};
