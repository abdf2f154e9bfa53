#pragma once

// Text helpers shared by every reader and writer.  Numbers are read and written
// without the C locale, so a decimal-comma environment never changes a byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bounded copy that always terminates: at most n - 1 characters of src, the
// rest of dst up to n padded with NULs.  n < 1 writes nothing.
char* StrCopyN(char* dst, const char* src, int n);

// StrCopyN into a fixed array, bounded by the array itself.
template <std::size_t N>
char* CopyField(char (&dst)[N], const char* src)
{
    return StrCopyN(dst, src, static_cast<int>(N));
}
template <std::size_t N>
char* CopyField(char (&dst)[N], const std::string& src)
{
    return StrCopyN(dst, src.c_str(), static_cast<int>(N));
}

// First and one-past-last non-blank positions within the first 256 characters.
void GetTrimmedRange(const char* s, int* start, int* end);

namespace text {

// A derived name takes its new letter in the case of the letter it replaces
// (site1230.05o gives site1230.05n, SITE1230.05O gives SITE1230.05N).  A
// replaced character without case (a digit, a '?' of a template) keeps the
// letter as the caller gives it.  ASCII only, so the locale never matters.
// Whether text starts with prefix, ignoring the case of ASCII letters; false
// for null text.
bool StartsWithNoCase(const char* text, const char* prefix);

constexpr char InCaseOf(char replaced, char letter)
{
    const bool replacedLower = replaced >= 'a' && replaced <= 'z';
    const bool replacedUpper = replaced >= 'A' && replaced <= 'Z';
    if (replacedLower && letter >= 'A' && letter <= 'Z') return static_cast<char>(letter - 'A' + 'a');
    if (replacedUpper && letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
    return letter;
}

// A line of nothing but blanks and tabs (or nothing).
bool IsBlank(std::string_view line);

// Columns past the end of a short line read as blanks.
std::string_view Column(std::string_view line, std::size_t start, std::size_t width);
std::string_view Trim(std::string_view s);

// Reads a number from a fixed column range: all blanks give 0 with ok = true,
// D/d exponents read like E.  ok is false (value 0) when the field holds
// something that is not a finite number (NaN and infinity included).
double ReadDouble(std::string_view line, std::size_t start, std::size_t width, bool* ok = nullptr);
long long ReadInt(std::string_view line, std::size_t start, std::size_t width, bool* ok = nullptr);
// Whole-field parse, used by the column readers.
bool ParseDouble(std::string_view field, double* value);
bool ParseInt(std::string_view field, long long* value);

// The fields of one record or header line, read as by ReadDouble and
// ReadInt.  A field that is not a number reads 0 here but marks the whole
// group, so that the caller refuses the record instead of keeping the 0.
class CheckedFields {
public:
    double Double(std::string_view line, std::size_t start, std::size_t width);
    long long Int(std::string_view line, std::size_t start, std::size_t width);
    // For fields of at most nine columns, which an int always holds.
    int SmallInt(std::string_view line, std::size_t start, std::size_t width)
    {
        return static_cast<int>(Int(line, start, width));
    }
    bool AllNumbers() const { return allNumbers_; }

private:
    bool allNumbers_ = true;
};

// Fixed-point like printf "%W.Pf".  A value that does not fit the width is
// clamped to the largest (or smallest) value that does, so a fixed-column
// line never grows.
std::string Fixed(double value, int width, int precision);
// Exponent form like printf "%W.PE" with at least two exponent digits; with
// exponentLetter 'D' it is the FORTRAN D form.  leadingZero false gives
// "0.1234D+01"-style mantissa when the caller asks for it (see FortranExp).
std::string Exp(double value, int width, int precision, char exponentLetter = 'E');
// FORTRAN-style "0.dddD+ee" (mantissa below 1) right-justified in width.
std::string FortranExp(double value, int width, int precision, char exponentLetter = 'D');
// printf's "%g" (six significant digits) without the process locale.
std::string General(double value);
// Integer right-justified in width ("%Wd"), or zero-padded ("%0Wd").
std::string Int(long long value, int width, bool zeroPad = false);
// String left-justified and cut to width ("%-W.Ws"), or right-justified ("%W.Ws").
std::string Left(std::string_view s, int width);
std::string Right(std::string_view s, int width);

} // namespace text
