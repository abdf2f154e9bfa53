/*
 * Converts meteorological records to and from their text line. One direction goes from record to
 * local time to MetFields to text, the other from text to MetFields to a 32-bit time. MetFields
 * sits in the middle so that an editor can change single values without touching the text. Both
 * directions use the local time zone, so they must be changed together.
 */
#include "converter/core/header_data.h"

#include "converter/core/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>

namespace fmconv {

namespace {

std::int32_t Now()
{
    const std::time_t t = std::time(nullptr);
    // A failed clock reading of -1 becomes 0, and a time beyond the 32-bit range stays at
    // INT32_MAX instead of wrapping.
    return static_cast<std::int32_t>(std::clamp<std::time_t>(t, 0, INT32_MAX));
}

// Reads what "%d" or "%f" of scanf reads at the cursor and moves it on.
bool TakeInt(std::string_view& s, int* out)
{
    std::size_t used = 0;
    const auto v = ScanInt(s, &used);
    if (!v) return false;
    // The cursor moves only on success, so the next read starts right behind the number just
    // taken.
    s.remove_prefix(used);
    *out = *v;
    return true;
}

bool TakeFloat(std::string_view& s, float* out)
{
    std::size_t used = 0;
    const auto v = ScanFloat(s, &used);
    if (!v) return false;
    s.remove_prefix(used);
    *out = *v;
    return true;
}

} // namespace

dataMetCurrent::dataMetCurrent() : time(Now()) {}

std::string FormatMetFields(const MetFields& f, std::string_view format)
{
    // The values go in the same order in which ParseMetLine reads them back, which the format has
    // to keep for a line to be parsed again.
    return FillFields(format, {FieldValue(static_cast<long long>(f.year)), FieldValue(static_cast<long long>(f.month)),
                               FieldValue(static_cast<long long>(f.day)), FieldValue(static_cast<long long>(f.hour)),
                               FieldValue(static_cast<long long>(f.minute)),
                               FieldValue(static_cast<long long>(f.second)), FieldValue(double(f.pressure)),
                               FieldValue(double(f.dryTemperature)), FieldValue(double(f.relativeHumidity)),
                               FieldValue(double(f.zwet))});
}

std::optional<std::string> FormatMetLine(const dataMetCurrent& record, std::string_view format)
{
    const std::time_t t = record.time;
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    MetFields f;
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    f.pressure = record.pressure;
    f.dryTemperature = record.dryTemperature;
    f.relativeHumidity = record.relativeHumidity;
    f.zwet = record.zwet;
    return FormatMetFields(f, format);
}

std::optional<MetFields> ParseMetLine(std::string_view line)
{
    std::string text(line);
    // Without this, a date such as "2007: 7: 1" would stop the integer reads at the first colon.
    std::replace(text.begin(), text.end(), ':', ' ');
    std::string_view s = text;
    MetFields f;
    // The && chain runs left to right and stops at the first failure, so its order is the column
    // order. Text after the tenth value is ignored.
    if (TakeInt(s, &f.year) && TakeInt(s, &f.month) && TakeInt(s, &f.day) && TakeInt(s, &f.hour) &&
        TakeInt(s, &f.minute) && TakeInt(s, &f.second) && TakeFloat(s, &f.pressure) &&
        TakeFloat(s, &f.dryTemperature) && TakeFloat(s, &f.relativeHumidity) && TakeFloat(s, &f.zwet))
        return f;
    return std::nullopt;
}

std::optional<dataMetCurrent> MetRecordFromFields(const MetFields& f)
{
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative value makes mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime normalises fields that are out of range instead of failing: 30 February 2023 becomes
    // 2 March 2023 and is accepted.
    if (t == static_cast<std::time_t>(-1) || t < 0 || t > INT32_MAX) return std::nullopt;
    dataMetCurrent r(static_cast<std::int32_t>(t));
    r.pressure = f.pressure;
    r.dryTemperature = f.dryTemperature;
    r.relativeHumidity = f.relativeHumidity;
    r.zwet = f.zwet;
    return r;
}

} // namespace fmconv
