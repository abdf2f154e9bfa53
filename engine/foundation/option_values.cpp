/*
 * Turns the text of an option into a number and words the messages for refused values and files.
 * The two readers trim the text, let the prefix scan take a number off its front and accept only
 * if nothing is left over. The message builders share one number format and one way of shortening
 * long values, and they return text for the caller to report.
 */
#include "foundation/option_values.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "foundation/number_scan.h"
#include "platform/platform.h"

namespace {

std::string_view Trimmed(std::string_view text)
{
    // Text of blanks alone becomes an empty view here, which the scans then answer with NoNumber.
    text.remove_prefix(SkipSpace(text, 0));
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string Shown(std::string_view value)
{
    // A long value is named by its start, so that the message stays a line.
    constexpr std::size_t kShown = 60;
    return value.size() > kShown ? std::string(value.substr(0, kShown)) + "..." : std::string(value);
}

} // namespace

bool ReadWholeNumber(std::string_view text, int* out)
{
    std::string_view rest = Trimmed(text);
    int v = 0;
    // For "45.5" the integer scan reads 45 and leaves ".5", so the text is refused; v keeps such a
    // partial result away from the caller's variable.
    if (ScanInt(rest, &v) != ScanResult::Read || !rest.empty()) return false;
    *out = v;
    return true;
}

bool ReadFiniteNumber(std::string_view text, double* out)
{
    std::string_view rest = Trimmed(text);
    double v = 0.0;
    if (ScanDouble(rest, &v) != ScanResult::Read || !rest.empty()) return false;
    *out = v;
    return true;
}

std::string OptionNumberText(double v)
{
    char buf[64];
    // Twelve significant digits in general form write 604800 without a fraction and 0.1 as "0.1".
    // to_chars ignores the locale and adds no terminator, so the string is cut at res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 12);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("?");
}

std::string OptionRangeText(OptionRange range)
{
    return " from " + OptionNumberText(range.min) + " to " + OptionNumberText(range.max);
}

std::string UnreadableOptionText(std::string_view subject, std::string_view value, std::string_view kind,
                                 const OptionRange* range)
{
    std::string text(subject);
    text += " has the value '" + Shown(value) + "', which is not ";
    text += kind;
    if (range != nullptr) text += OptionRangeText(*range);
    return text;
}

std::string OutOfRangeOptionText(std::string_view subject, std::string_view value, OptionRange range)
{
    return std::string(subject) + " has the value '" + Shown(value) + "', outside its range" + OptionRangeText(range);
}

std::string OptionFileText(std::string_view path, std::string_view what)
{
    std::string text = "the option file '";
    text += path;
    text += "': ";
    text += what;
    return text;
}

std::string OptionFileAccessProblem(const std::string& path)
{
    // A folder opens as a stream that reads nothing: it would pass for an
    // empty file; a FIFO blocks the open and a device never ends.  Neither
    // is opened.
    switch (plat::KindOf(path)) {
    case plat::PathKind::kFolder: return "the option file '" + path + "' is a folder";
    case plat::PathKind::kOther:
        return "the option file '" + path + "' is not a regular file (a FIFO, a device or a socket)";
    case plat::PathKind::kNone: {
        // This overload of exists reports a failed lookup in ec instead of throwing.
        std::error_code ec;
        // A link that leads nowhere is no file there either.
        if (!std::filesystem::exists(path, ec)) return {};
        return "the option file '" + path + "' cannot be read";
    }
    case plat::PathKind::kRegular: break;
    }
    // Opening is the test of read access, which the kind of the path doesn't tell; the handle is
    // closed again at once.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return {};
    }
    return "the option file '" + path + "' cannot be read";
}

std::string NotThatOptionFileText(const std::string& path, std::string_view why)
{
    return OptionFileText(path, "not a " + plat::FileNameOf(path) + " file: " + std::string(why));
}
