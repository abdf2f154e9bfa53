#pragma once

// What neprtk prints: its usage text and one line per final solution, as
// comma-separated values or labelled text.  Numbers read the same under every
// locale.

#include <cstdint>
#include <string>

struct SolutionRecord;
enum class RunCause : int32_t;

// The first line of the comma-separated output.
extern const char* const kNeprtkCsvHeader;

std::string NeprtkUsage();
std::string NeprtkCsvLine(const SolutionRecord& s);
std::string NeprtkTextLine(const SolutionRecord& s);

// Why the engine's run failed, from the cause it gives and the file that
// cause concerns.
std::string NeprtkRunCauseText(RunCause cause, const char* file);

// v rounded to `decimals` digits after a '.'; a value that rounds to zero
// never shows a minus sign.
std::string NeprtkFixed(double v, int decimals);

// A GPS time for messages: "week W second S (YYYY-MM-DD hh:mm:ss GPS)", to
// the millisecond, trailing zeros of the fraction left out.  The calendar
// form counts GPS days from 1980-01-06, so no leap-second table is needed.
std::string NeprtkTimeText(int week, double secondsOfWeek);
