/*
 * Builds the text the command-line tools print and the reasons they give for refusing a file.
 * Numbers go through integers and std::to_chars, so the process locale cannot change a decimal
 * point. Times are rounded once to whole milliseconds and then split by floor division, which
 * keeps the remainders from going negative. The functions keep no state between calls; the check
 * of standard output belongs after a program's last print.
 */
#include "host_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "nep/gps_processor.h"

namespace {

// Integer division rounding down, for times before an epoch.
long long FloorDiv(long long a, long long b) { return a / b - (a % b < 0 ? 1 : 0); }

// A longer number is never cut, and a minus sign counts towards the width: -5 at width 3 gives
// "0-5".
std::string Padded(long long v, std::size_t width)
{
    std::string text = std::to_string(v);
    return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
}

// Whole seconds, then the milliseconds without their trailing zeros.
std::string SecondsText(long long ms, std::size_t width)
{
    std::string text = Padded(FloorDiv(ms, 1000), width);
    // The floor keeps this in 0 to 999: 250 ms ends as .25, 5 ms as .005, and 0 ms loses all its
    // digits, so no point is written.
    std::string fraction = Padded(ms - FloorDiv(ms, 1000) * 1000, 3);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + '.' + fraction;
}

} // namespace

std::string HostTimeText(int week, double secondsOfWeek)
{
    // No calendar date for a week no receiver can hold: it would wrap.
    if (!std::isfinite(secondsOfWeek) || std::fabs(secondsOfWeek) > 1e12 || week < 0 || week > kHostMaxWeek)
        return "week " + std::to_string(week) + " second " + HostFixed(secondsOfWeek, 3);
    constexpr long long kWeekMs = 604800000, kDayMs = 86400000;
    // Rounding before the split lets a carry reach every part: week 5 second 604799.9996 becomes
    // week 6 second 0, and week 1 second -1 becomes week 0 second 604799.
    const long long total = week * kWeekMs + std::llround(secondsOfWeek * 1000.0);
    const long long weeks = FloorDiv(total, kWeekMs);
    const long long days = FloorDiv(total, kDayMs);
    const long long ofDay = total - days * kDayMs;
    using namespace std::chrono;
    const year_month_day date{sys_days{year{1980} / January / 6} + std::chrono::days{days}};
    return "week " + std::to_string(weeks) + " second " + SecondsText(total - weeks * kWeekMs, 1) + " (" +
           Padded(int(date.year()), 4) + '-' + Padded(unsigned(date.month()), 2) + '-' +
           Padded(unsigned(date.day()), 2) + ' ' + Padded(ofDay / 3600000, 2) + ':' +
           Padded(ofDay / 60000 % 60, 2) + ':' + SecondsText(ofDay % 60000, 2) + " GPS)";
}

std::string HostFixed(double v, int decimals)
{
    // Room for the largest finite double in full.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "nan";
    std::string text(buf, r.ptr);
    // -0.0004 at three decimals comes out as -0.000 and loses its sign; any other digit, or the
    // letters of -inf, keeps it.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string HostRunCauseText(RunCause cause, const char* file)
{
    const std::string name = file != nullptr ? file : "";
    switch (cause) {
    case RunCause::kReceiverFile: return "the engine could not open the receiver file '" + name + "'";
    case RunCause::kPassFile: return "the engine's run file '" + name + "' could not be written or read back";
    case RunCause::kNoNavigation: return "no navigation data in the receiver files";
    case RunCause::kNoEpochs: return "no epoch of both receivers lies in the time window";
    case RunCause::kAborted: return "stopped";
    // Here the string holds the whole message, not a file's name.
    case RunCause::kOptionFile: return name;
    case RunCause::kNone: break;
    }
    return "the engine gave no cause (" + std::to_string(static_cast<int>(cause)) + ")";
}

std::string HostCsvLine(const HostField* fields, int count)
{
    std::string line;
    for (int k = 0; k < count; ++k) {
        // Tests the index, not the line, so an empty first value still keeps its column.
        if (k > 0) line += ',';
        line += fields[k].value;
    }
    return line;
}

std::string HostTextLine(const HostField* fields, int count)
{
    std::string line;
    for (int k = 0; k < count; ++k) {
        if (fields[k].value.empty()) continue;
        if (!line.empty()) line += ' ';
        line += std::string(fields[k].name) + '=' + fields[k].value;
    }
    return line;
}

std::string HostInputFileProblem(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Follows links, and reports through ec instead of throwing.
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "";
    if (fs::is_directory(st)) return "it is a folder";
    if (fs::is_fifo(st)) return "it is a FIFO, not a regular file";
    if (fs::is_character_file(st) || fs::is_block_file(st)) return "it is a device, not a regular file";
    if (!fs::is_regular_file(st)) return "it is a socket, not a regular file";
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > static_cast<std::uintmax_t>(kHostMaxFileBytes))
        return "it holds " + std::to_string(size) + " bytes, over the 2 GiB (" + std::to_string(kHostMaxFileBytes) +
               " bytes) a file read here can hold";
    return "";
}

bool HostStdoutWritten(const char* name)
{
    // The flush pushes out what is still buffered; ferror catches an earlier print that failed
    // even when this flush succeeds.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    std::fprintf(stderr, "%s: standard output could not be written\n", name);
    return false;
}
