#include "foundation/met.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/text.h"

namespace {

const char* const kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};








} // namespace

std::string TwoDigitYear(int year)
{
    std::string y = text::Int(year, 4, true);
    return y.substr(y.size() - 2);
}

void SatVapourPressure(double* temperature)
{
    const double t = *temperature + 273.15;
    const double b = 373.15 / t;
    const double lnRatio = 5.02808 * std::log(b) -
                           3.1813e-7 * (std::exp(26.1205 * (1.0 - t * 0.0026798874447273215)) - 1.0) +
                           0.0187265 * (std::exp(-8.03945 * (b - 1.0)) - 1.0) - 18.19728 * (b - 1.0);
    *temperature = 1013.246 * std::exp(lnRatio);
}

std::string FormatRinexDouble(double x, int width, int precision)
{
    if (!std::isfinite(x)) x = 0.0;
    double scaled = x * 10.0;
    if (!std::isfinite(scaled)) scaled = 0.0;
    std::string out;
    // A value whose exponent needs three digits may not fit a narrow field:
    // give up mantissa digits rather than columns.
    for (int p = precision < 0 ? 0 : precision; p >= 0; --p) {
        out = text::Exp(scaled, width, p, 'e');
        if (static_cast<int>(out.size()) <= width || p == 0) break;
    }

    std::size_t start = out.find_first_not_of(' ');
    if (start == std::string::npos) return out;
    if (out[start] == '-') {
        bool zero = true;
        for (std::size_t i = start + 1; i < out.size() && out[i] != 'e'; ++i)
            if (out[i] >= '1' && out[i] <= '9') zero = false;
        if (zero) out[start] = ' ';
    }

    const std::size_t e = out.find('e');
    if (e != std::string::npos) {
        out[e] = 'D';
        // Runtimes that print three exponent digits: drop the leading zero
        // and keep the width with a blank in front.
        if (out.size() - e >= 5 && out[e + 2] == '0') {
            out.erase(e + 2, 1);
            out.insert(out.begin(), ' ');
        }
    }

    const std::size_t point = out.find('.');
    if (point != std::string::npos && point > 0) std::swap(out[point], out[point - 1]);
    return out;
}

std::string RinexRunDateText()
{
    const UtcDateTime now = CurrentUtc();
    const int month = (now.month >= 1 && now.month <= 12) ? now.month : 1;
    std::string s;
    s += text::Int(now.day, 2, true);
    s += " - ";
    s += kMonthNames[month - 1];
    s += " - ";
    s += TwoDigitYear(now.year);
    s += ' ';
    s += text::Int(now.hour, 2, true);
    s += ':';
    s += text::Int(now.minute, 2, true);
    return s;
}

MetStore::MetStore()
    : currentTime(), hasCurrent(false), currentIndex(0), records(64, 64), vapourPressure(0.0)
{
}

void MetStore::UpdateVapourPressure()
{
    vapourPressure = 0.0;
    if (!hasCurrent) return;
    const MetRecord& r = records[currentIndex];
    if (r.temperature > 0.0) {
        double e = r.temperature;
        SatVapourPressure(&e);
        vapourPressure = e * r.humidity * 0.01;
    }
}

void MetStore::MakeCurrent(int32_t index)
{
    hasCurrent = true;
    currentIndex = index;
    currentTime = records[index].time;
    UpdateVapourPressure();
}

void MetStore::Add(MetRecord record)
{
    const int week = record.time.GetWeek();
    const double sow = record.time.GetSecOfWeek();
    if (week < 0 || week > 3000 || !(sow >= 0.0 && sow <= 604800.0)) return;

    const int32_t count = records.Count();
    if (count > 0) {
        if (!hasCurrent) MakeCurrent(count - 1);
        if (record.time - records[count - 1].time <= 0.0) {
            for (int32_t i = 0; i < count; ++i) {
                const double d = records[i].time - record.time;
                if (d == 0.0) return;
                if (d < 0.0) continue;
                if (d < kMinSpacing) return;
                if (i > 0 && record.time - records[i - 1].time < kMinSpacing) return;
                if (!records.InsertAt(i, record)) return;
                // The current record stays the one it was.
                if (hasCurrent && currentIndex >= i) ++currentIndex;
                return;
            }
            return;
        }
    }
    if (!records.Add(record)) return;
    MakeCurrent(records.Count() - 1);
}

void MetStore::SelectNearest(const GpsTime& t)
{
    const int32_t count = records.Count();
    if (!hasCurrent) {
        if (count == 0) return;
        MakeCurrent(0);
    }
    const int32_t previous = currentIndex;
    const double d = t - currentTime;
    if (d > 0.03) {
        double best = std::fabs(t - records[currentIndex].time);
        for (int32_t j = currentIndex + 1; j < count; ++j) {
            const double dj = std::fabs(t - records[j].time);
            if (dj > best) break;
            best = dj;
            currentIndex = j;
        }
        currentTime = t;
    } else if (d < -0.03) {
        double best = std::fabs(t - records[currentIndex].time);
        for (int32_t j = currentIndex - 1; j >= 0; --j) {
            const double dj = std::fabs(t - records[j].time);
            if (dj > best) break;
            best = dj;
            currentIndex = j;
        }
        currentTime = t;
    }
    if (currentIndex != previous) UpdateVapourPressure();
}

const MetRecord* MetStore::GetFirst()
{
    if (records.Count() == 0) {
        hasCurrent = false;
        return nullptr;
    }
    currentIndex = 0;
    hasCurrent = true;
    return records.At(0);
}

const MetRecord* MetStore::GetNext()
{
    const int32_t count = records.Count();
    if (count == 0) {
        hasCurrent = false;
        return nullptr;
    }
    if (currentIndex < count - 1) {
        ++currentIndex;
        hasCurrent = true;
        return records.At(currentIndex);
    }
    // Past the end; the index stays just beyond the last record.
    currentIndex = count;
    hasCurrent = false;
    return nullptr;
}

const MetRecord* MetStore::GetCurrent() const { return hasCurrent ? records.At(currentIndex) : nullptr; }

void MetStore::Clear()
{
    records.Clear();
    hasCurrent = false;
    currentIndex = 0;
    vapourPressure = 0.0;
}

