/*
 * Converts between text and numbers for fixed-column records, with bounded copying, trimming and
 * padding beside it. On the way in, Column cuts a field out of a line, Trim strips it and
 * ParseDouble or ParseInt turns it into a number; ReadDouble and ReadInt chain these steps, and
 * CheckedFields remembers a bad field across many reads. On the way out, the formatters build the
 * digits first and PadLeft then right-justifies them. The views returned by Column and Trim point
 * into the caller's text, which must outlive them.
 */
#include "foundation/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

char* StrCopyN(char* dst, const char* src, int n)
{
    if (dst == nullptr || n < 1) return dst;
    if (src == nullptr) src = "";
    // strncpy fills the unused rest of dst with NULs but leaves a long src unterminated, so the
    // last byte is overwritten afterwards: n = 4 and "abcdef" give "abc".
    std::strncpy(dst, src, static_cast<std::size_t>(n));
    dst[n - 1] = '\0';
    return dst;
}

// Null counts as an empty text. A text of blanks alone gives start = end = its length, so end -
// start is the trimmed length there too; "  ab " gives 2 and 4.
void GetTrimmedRange(const char* s, int* start, int* end)
{
    int len = 0;
    if (s != nullptr) {
        while (len < 256 && s[len] != '\0') ++len;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    int b = 0;
    while (b < len && blank(s[b])) ++b;
    int e = len;
    while (e > b && blank(s[e - 1])) --e;
    if (start) *start = b;
    if (end) *end = e;
}

namespace text {

std::string_view Column(std::string_view line, std::size_t start, std::size_t width)
{
    if (start >= line.size()) return {};
    return line.substr(start, std::min(width, line.size() - start));
}

bool IsBlank(std::string_view line)
{
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool ParseDouble(std::string_view field, double* value)
{
    std::string_view t = Trim(field);
    *value = 0.0;
    if (t.empty()) return true;
    // from_chars accepts neither a leading '+' nor a D exponent; a small copy
    // fixes both without touching the locale.
    char buf[64];
    if (t.size() >= sizeof buf) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == 'D' || c == 'd') c = 'E';
        // A '+' is dropped in front of the number but kept later on: "+1.5D+03" becomes "1.5E+03".
        if (c == '+' && n == 0) continue;
        buf[n++] = c;
    }
    if (n == 0) return false;
    // Fortran writers may leave blanks inside a field ("1.5 E+03" never, but
    // "-.5D+01" yes): from_chars handles a missing leading digit.
    double v = 0.0;
    const char* first = buf;
    const char* last = buf + n;
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    // The whole field must be consumed, so "12abc" fails here and again in the retry, as does a
    // number too large for a double.
    if (res.ec != std::errc() || res.ptr != last) {
        // "-.5" is rejected by some implementations: retry with a zero.
        char buf2[66];
        std::size_t m = 0;
        std::size_t i = 0;
        // The sign is copied first so that the zero lands behind it: "-.5E+01" becomes "-0.5E+01".
        // buf2 has room for the extra character.
        if (buf[0] == '-') buf2[m++] = buf[i++];
        if (i < n && buf[i] == '.') buf2[m++] = '0';
        std::memcpy(buf2 + m, buf + i, n - i);
        m += n - i;
        res = std::from_chars(buf2, buf2 + m, v, std::chars_format::general);
        if (res.ec != std::errc() || res.ptr != buf2 + m) return false;
    }
    // from_chars reads "nan", "inf" and "infinity"; no file field means them.
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseInt(std::string_view field, long long* value)
{
    std::string_view t = Trim(field);
    *value = 0;
    if (t.empty()) return true;
    if (t.front() == '+') t.remove_prefix(1);
    long long v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // Leftover characters ("12.5") and values beyond long long are both refused, and *value stays
    // 0.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
    *value = v;
    return true;
}

double ReadDouble(std::string_view line, std::size_t start, std::size_t width, bool* ok)
{
    double v = 0.0;
    bool good = ParseDouble(Column(line, start, width), &v);
    if (ok) *ok = good;
    return good ? v : 0.0;
}

long long ReadInt(std::string_view line, std::size_t start, std::size_t width, bool* ok)
{
    long long v = 0;
    bool good = ParseInt(Column(line, start, width), &v);
    if (ok) *ok = good;
    return good ? v : 0;
}

// The flag can fall from true to false but nothing here raises it again, so each record needs its
// own CheckedFields object.
double CheckedFields::Double(std::string_view line, std::size_t start, std::size_t width)
{
    bool ok = true;
    const double v = ReadDouble(line, start, width, &ok);
    allNumbers_ = allNumbers_ && ok;
    return v;
}

long long CheckedFields::Int(std::string_view line, std::size_t start, std::size_t width)
{
    bool ok = true;
    const long long v = ReadInt(line, start, width, &ok);
    allNumbers_ = allNumbers_ && ok;
    return v;
}

namespace {

// A text already at or beyond the width comes back whole; cutting is left to the callers.
std::string PadLeft(std::string s, int width)
{
    if (width > 0 && static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

std::string FixedRaw(double value, int precision)
{
    // The largest double has 309 digits before the point, so with sign and point about 200
    // decimals still fit; beyond that the result falls back to "0".
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    if (res.ec != std::errc()) return "0";
    std::string s(buf, res.ptr);
    return s;
}

} // namespace

std::string General(double value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

std::string Fixed(double value, int width, int precision)
{
    if (!std::isfinite(value)) value = 0.0;
    std::string s = FixedRaw(value, precision);
    // Tests the rounded text, not the value: 999.996 at width 6 and precision 2 prints as
    // "1000.00", one too long, and becomes "999.99". A minus sign costs one digit, so -12345
    // becomes "-99.99". A width of 0 switches the clamp off.
    if (width > 0 && static_cast<int>(s.size()) > width) {
        // Largest magnitude that fits: all nines.
        int intDigits = width - (precision > 0 ? precision + 1 : 0) - (value < 0 ? 1 : 0);
        if (intDigits < 1) intDigits = 1;
        std::string nines(static_cast<std::size_t>(intDigits), '9');
        if (precision > 0) nines += "." + std::string(static_cast<std::size_t>(precision), '9');
        s = (value < 0 ? "-" : "") + nines;
        if (static_cast<int>(s.size()) > width) s = s.substr(0, static_cast<std::size_t>(width));
    }
    return PadLeft(s, width);
}

std::string Exp(double value, int width, int precision, char exponentLetter)
{
    if (!std::isfinite(value)) value = 0.0;
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
    std::string s(buf, res.ptr);
    // to_chars writes e+05 / e-100; printf writes at least two exponent digits too.
    auto e = s.find('e');
    if (e != std::string::npos) s[e] = exponentLetter;
    return PadLeft(s, width);
}

std::string FortranExp(double value, int width, int precision, char exponentLetter)
{
    if (!std::isfinite(value)) value = 0.0;
    // 0.dddd form: scale the %E mantissa down by one decade.
    std::string mant;
    int exponent = 0;
    if (value != 0.0) {
        char buf[128];
        auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
        std::string s(buf, res.ptr);
        auto e = s.find('e');
        long long ex = 0;
        ParseInt(std::string_view(s).substr(e + 1), &ex);
        // The exponent is read from the rounded text, so a carry is already in it. 1500 at
        // precision 4 gives "1.500e+03", hence the digits 1500, the exponent 3 + 1 and
        // "0.1500D+04".
        exponent = static_cast<int>(ex) + 1;
        std::string digits = s.substr(0, e);
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
        mant = "0." + digits;
    } else {
        mant = "0." + std::string(static_cast<std::size_t>(precision), '0');
    }
    std::string out = (std::signbit(value) ? "-" : "") + mant;
    out += exponentLetter;
    out += exponent < 0 ? '-' : '+';
    int a = exponent < 0 ? -exponent : exponent;
    std::string ed = std::to_string(a);
    if (ed.size() < 2) ed.insert(0, 2 - ed.size(), '0');
    out += ed;
    return PadLeft(out, width);
}

std::string Int(long long value, int width, bool zeroPad)
{
    std::string s = std::to_string(value < 0 ? -value : value);
    if (zeroPad && width > 0) {
        // The sign takes one of the columns and goes in front of the zeros: -7 at width 4 is
        // padded to "007", then becomes "-007".
        int digits = width - (value < 0 ? 1 : 0);
        if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
    }
    if (value < 0) s.insert(0, 1, '-');
    return PadLeft(s, width);
}

std::string Left(std::string_view s, int width)
{
    std::string r(s.substr(0, std::min<std::size_t>(s.size(), width < 0 ? 0 : static_cast<std::size_t>(width))));
    if (static_cast<int>(r.size()) < width) r.append(static_cast<std::size_t>(width) - r.size(), ' ');
    return r;
}

std::string Right(std::string_view s, int width)
{
    // Cutting keeps the first characters: "abcdef" at width 4 gives "abcd".
    std::string r(s.substr(0, std::min<std::size_t>(s.size(), width < 0 ? 0 : static_cast<std::size_t>(width))));
    return PadLeft(r, width);
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    if (text == nullptr) return false;
    for (; *prefix; ++prefix, ++text) {
        if (*text == '\0') return false;
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can have, hence the casts.
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

} // namespace text
