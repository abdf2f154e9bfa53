#pragma once

// Texts the command-line hosts share: numbers that read the same under every
// locale and GPS times for messages.

#include <cstdint>
#include <string>

enum class RunCause : int32_t;

// The last GPS week a receiver's file can hold.
inline constexpr int kHostMaxWeek = 9999;

// v rounded to `decimals` digits after a '.'; a value that rounds to zero
// never shows a minus sign.
std::string HostFixed(double v, int decimals);

// A GPS time for messages: "week W second S (YYYY-MM-DD hh:mm:ss GPS)", to
// the millisecond, trailing zeros of the fraction left out.  The calendar
// form counts GPS days from 1980-01-06, so no leap-second table is needed.
// A week outside 0 to kHostMaxWeek gets no date.
std::string HostTimeText(int week, double secondsOfWeek);

// Why an engine's run failed, from the cause it gives and the file that
// cause concerns.
std::string HostRunCauseText(RunCause cause, const char* file);

// One output field of a host's line.
struct HostField {
    const char* name;
    std::string value;
};

// The values joined by commas, empty ones kept.
std::string HostCsvLine(const HostField* fields, int count);
// The fields as name=value joined by spaces, empty ones left out.
std::string HostTextLine(const HostField* fields, int count);
