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
    const double seconds = secondsOfWeek_ - other.secondsOfWeek_;
    const int weeks = week_ - other.week_;
    return static_cast<double>(weeks) * kSecondsPerWeek + seconds;
}

bool GpsTime::operator==(const GpsTime& other) const
{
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

const GpsTime& GpsTime::operator+=(double seconds)
{
    const double s = secondsOfWeek_ + seconds;
    secondsOfWeek_ = s;
    if (s < 0.0) {
        secondsOfWeek_ = s + kSecondsPerWeek;
        --week_;
    } else if (s > kSecondsPerWeek) {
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
