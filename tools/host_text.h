#pragma once

// Texts the command-line hosts share: numbers that read the same under every
// locale, GPS times for messages, and why a file cannot be an input.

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

// The largest file the engine's files read: their offsets are 32-bit.
inline constexpr std::int64_t kHostMaxFileBytes = 2147483647;

// Why an input file that is there cannot be read, before anything opens it:
// "it is a folder", "it is a FIFO, not a regular file" (a FIFO blocks the
// open, a device never ends), or its size over 2 GiB.  Empty when it can be opened, and when nothing is there (the host's
// own open names that).
std::string HostInputFileProblem(const std::string& path);

// Flushes standard output; false, after saying so on stderr with the
// program's name, when what was printed there could not be written (a full
// disk, a closed pipe): a report that did not reach its reader is no success.
bool HostStdoutWritten(const char* name);
