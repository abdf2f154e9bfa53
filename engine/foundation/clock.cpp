#include "foundation/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {
std::mutex g_clockMutex;
bool g_fixed = false;
UtcDateTime g_fixedValue;
} // namespace

UtcDateTime CurrentUtc()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_fixed) return g_fixedValue;
    }
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    UtcDateTime d;
    d.year = tmv.tm_year + 1900;
    d.month = tmv.tm_mon + 1;
    d.day = tmv.tm_mday;
    d.hour = tmv.tm_hour;
    d.minute = tmv.tm_min;
    d.second = tmv.tm_sec;
    return d;
}

void FixClock(const UtcDateTime& when)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = true;
    g_fixedValue = when;
}

void ReleaseClock()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = false;
}
