/*
 * Holds a GPS instant as a week number and seconds into that week, with its arithmetic and
 * ordering. A negative week marks an unset time, which is what the default constructor makes.
 * Differences come out in seconds, and every shift by seconds ends in operator+=, the one place
 * that carries between weeks. The constructors and Set store their arguments without normalising
 * them.
 */
#include "nep/gps_time.h"

GpsTime::GpsTime() : week_(-1), secondsOfWeek_(0.0) {}

GpsTime::GpsTime(int week, double secondsOfWeek) : week_(week), secondsOfWeek_(secondsOfWeek) {}

GpsTime::GpsTime(const GpsTime& other) = default;

GpsTime& GpsTime::operator=(const GpsTime& other) = default;

void GpsTime::Set(int week, double secondsOfWeek)
{
    week_ = week;
    secondsOfWeek_ = secondsOfWeek;
}

bool GpsTime::IsValid() const { return week_ >= 0; }
int GpsTime::GetWeek() const { return week_; }
double GpsTime::GetSecOfWeek() const { return secondsOfWeek_; }

double GpsTime::operator-(const GpsTime& other) const
{
    // Weeks differ by more than an int holds when one time is unset (-1) and
    // the other the last week there is.
    const double seconds = secondsOfWeek_ - other.secondsOfWeek_;
    const int64_t weeks = static_cast<int64_t>(week_) - other.week_;
    return static_cast<double>(weeks) * kSecondsPerWeek + seconds;
}

bool GpsTime::operator==(const GpsTime& other) const
{
    // Compares the stored pair, not the instant: second 604800 of one week and second 0 of the
    // next are unequal.
    return week_ == other.week_ && secondsOfWeek_ == other.secondsOfWeek_;
}

bool GpsTime::operator!=(const GpsTime& other) const { return !(*this == other); }
bool GpsTime::operator>(const GpsTime& other) const { return (*this - other) > 0.0; }
bool GpsTime::operator<(const GpsTime& other) const { return (*this - other) < 0.0; }

bool GpsTime::operator>=(const GpsTime& other) const
{
    if (week_ != other.week_) return week_ > other.week_;
    return secondsOfWeek_ >= other.secondsOfWeek_;
}

bool GpsTime::operator<=(const GpsTime& other) const
{
    if (week_ != other.week_) return week_ < other.week_;
    return secondsOfWeek_ <= other.secondsOfWeek_;
}

// Carries one week at most per call, so a shift should stay below a week for the result to be
// normalised. 604799 s plus 2 s becomes 1 s of the next week; a sum of exactly one week is not
// carried.
const GpsTime& GpsTime::operator+=(double seconds)
{
    const double s = secondsOfWeek_ + seconds;
    secondsOfWeek_ = s;
    // The first and last weeks an int holds stay unnormalised.
    if (s < 0.0 && week_ != INT32_MIN) {
        secondsOfWeek_ = s + kSecondsPerWeek;
        --week_;
    } else if (s > kSecondsPerWeek && week_ != INT32_MAX) {
        secondsOfWeek_ = s - kSecondsPerWeek;
        ++week_;
    }
    return *this;
}

const GpsTime& GpsTime::operator-=(double seconds) { return *this += -seconds; }

GpsTime GpsTime::operator+(double seconds) const
{
    GpsTime t(*this);
    t += seconds;
    return t;
}

GpsTime GpsTime::operator-(double seconds) const
{
    GpsTime t(*this);
    t -= seconds;
    return t;
}
