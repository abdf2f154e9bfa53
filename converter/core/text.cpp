/*
 * Reads, cuts and formats text without the C locale and without handing a format to printf. Cuts
 * to a byte limit go through CutUtf8, which steps back to a character boundary. The scanners skip
 * white space, limit values that are too large, and can report how many bytes they read, so that a
 * caller can go on behind the number. FillFields builds on these parts: it walks a format once and
 * writes each value through the number formatters, the scanners or CutUtf8, as the field's kind
 * asks.
 */
#include "converter/core/text.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace fmconv {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsContinuation(unsigned char c)
{
    // Bytes of the form 10xxxxxx follow a lead byte: "é" is C3 A9, where A9 is the continuation.
    return (c & 0xC0) == 0x80;
}

// The high bits of a lead byte tell the length of its sequence: E2 is 1110 0010 and starts three
// bytes.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1; // a stray byte stands for itself
}

// Start of the character that holds byte end - 1.
std::size_t LastCharStart(std::string_view text)
{
    // The text must not be empty, or size() - 1 wraps round; both callers test for that first.
    std::size_t i = text.size() - 1;
    // A sequence is at most four bytes: never walk further back than that.
    for (int n = 0; n < 3 && i > 0 && IsContinuation(static_cast<unsigned char>(text[i])); ++n) --i;
    return i;
}

std::string_view SkipSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return text.substr(i);
}

} // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes)
{
    // A text that fits is kept as it is, so that a stored name that is not
    // UTF-8 reads back the same every time.
    if (text.size() <= maxBytes) return text;
    std::string_view cut = text.substr(0, maxBytes);
    if (cut.empty()) return cut;
    const std::size_t start = LastCharStart(cut);
    const auto lead = static_cast<unsigned char>(cut[start]);
    // Drops a last character whose bytes run past the cut. "aé" (61 C3 A9) cut to 2 bytes leaves
    // 61 C3; C3 at index 1 needs two bytes, 1 + 2 > 2, so "a" remains. Where the walk back ended
    // on a continuation byte the text is not valid UTF-8, and the plain byte cut stands.
    if (!IsContinuation(lead) && start + SequenceLength(lead) > cut.size()) cut = cut.substr(0, start);
    return cut;
}

char* CopyString(char* dst, std::string_view src, std::size_t size)
{
    if (dst == nullptr || size == 0) return dst;
    // One byte is held back for the terminator, so the memset below writes at least one NUL. "abc"
    // into 8 bytes gives 3 bytes and 5 NULs. src must not overlap dst, as memcpy requires.
    const std::string_view part = CutUtf8(src, size - 1);
    std::memcpy(dst, part.data(), part.size());
    std::memset(dst + part.size(), 0, size - part.size());
    return dst;
}

std::string TrimLeft(std::string_view text)
{
    return std::string(SkipSpace(text));
}

std::string Trim(std::string_view text)
{
    text = SkipSpace(text);
    std::size_t n = text.size();
    while (n > 0 && IsSpace(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

bool IsBlank(std::string_view text)
{
    return SkipSpace(text).empty();
}

void SetLastChar(std::string& text, char c)
{
    if (text.empty()) return;
    // Removes the whole last sequence before appending, so no continuation bytes stay behind; the
    // text may become shorter.
    text.resize(LastCharStart(text));
    text += c;
}

std::optional<int> ScanInt(std::string_view text, std::size_t* consumed)
{
    const std::size_t full = text.size();
    text = SkipSpace(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Failure leaves *consumed untouched, so callers must test the result before using it.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Holding v at 2147483648 prevents overflow on long digit runs and still lets
        // "-2147483648" come out exactly. The remaining digits are read and counted as consumed.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    // full - text.size() is the white space skipped, i the sign and digits: "  -42x" gives 6 - 4 +
    // 3 = 5.
    if (consumed != nullptr) *consumed = full - text.size() + i;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int ReadInt(std::string_view text)
{
    return ScanInt(text).value_or(0);
}

std::optional<float> ScanFloat(std::string_view text, std::size_t* consumed)
{
    const std::size_t full = text.size();
    text = SkipSpace(text);
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading '+'.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only a decimal number counts; from_chars would also take "inf" and "nan".
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // A lone "." passes the test above but holds no digits, and ends here.
    if (r.ec == std::errc::invalid_argument) return std::nullopt;
    if (consumed != nullptr) *consumed = full - text.size() + static_cast<std::size_t>(r.ptr - text.data());
    if (r.ec == std::errc::result_out_of_range || !std::isfinite(v)) v = std::fabs(v) < 1 ? 0.0 : FLT_MAX;
    // Converting a double beyond float's range is undefined, so "1e39" becomes FLT_MAX. v has no
    // sign yet, which makes the upper limit enough.
    v = std::min(v, static_cast<double>(FLT_MAX));
    return static_cast<float>(negative ? -v : v);
}

namespace {

// The width counts bytes, not characters: "é" padded to 3 gets one blank. A longer text is not
// cut.
std::string Pad(std::string s, int width, bool left)
{
    if (width > 0 && static_cast<std::size_t>(width) > s.size()) {
        const std::string fill(static_cast<std::size_t>(width) - s.size(), ' ');
        s = left ? s + fill : fill + s;
    }
    return s;
}

} // namespace

std::string FormatInt(long long value, int width)
{
    // A long long needs at most 20 characters, so to_chars cannot run out of room.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Pad(std::string(buf, r.ptr), width, false);
}

std::string FormatFixed(double value, int width, int precision)
{
    if (!std::isfinite(value)) return Pad(std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"), width, false);
    char buf[512];
    // The limit of 60 decimals keeps the text within buf: 309 digits before the point, a sign, the
    // point and 60 decimals make 371. A negative precision counts as 0.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(precision, 0, 60));
    if (r.ec != std::errc()) return Pad("*", width, false);
    return Pad(std::string(buf, r.ptr), width, false);
}

std::string FillFields(std::string_view format, const std::vector<FieldValue>& values)
{
    // Widths and precisions of a translated text are bounded so that it cannot
    // ask for a huge line.
    constexpr int kMaxWidth = 1000;
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // start keeps the place of the '%', so that an unknown field can be copied out whole.
        const std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            continue;
        }
        bool left = false, zero = false;
        // A blank is a flag too, so "100% done" contains the field "% d" and takes a value; a
        // literal percent sign must be written "%%". Only '-' and '0' change the output.
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
            left |= format[i] == '-';
            zero |= format[i++] == '0';
        }
        int width = 0;
        // Limiting after each digit keeps the product small however many digits follow: 99999 runs
        // 9, 99, 999, 1000, 1000.
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            width = std::min(kMaxWidth, width * 10 + (format[i++] - '0'));
        // -1 stands for "not given"; a bare "." means 0, as in printf.
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            precision = 0;
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                precision = std::min(kMaxWidth, precision * 10 + (format[i++] - '0'));
        }
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) ++i;
        if (i >= format.size() || std::strchr("dfs", format[i]) == nullptr) {
            // Not a field this helper fills: the text stays as written.
            out += format.substr(start, i < format.size() ? i - start + 1 : i - start);
            continue;
        }
        const char kind = format[i];
        // A field without a value adds nothing, not even the blanks of its width.
        if (next >= values.size()) continue;
        const FieldValue& v = values[next++];
        std::string text;
        if (kind == 'd') {
            // A double is cut toward zero, after limiting it to a range that long long can hold; a
            // value that is not finite gives 0. Text goes through ReadInt and is thus limited to
            // int.
            long long n = 0;
            if (const auto* p = std::get_if<long long>(&v)) n = *p;
            else if (const auto* d = std::get_if<double>(&v))
                n = std::isfinite(*d) ? static_cast<long long>(std::clamp(*d, -9.0e18, 9.0e18)) : 0;
            else n = ReadInt(std::get<std::string>(v));
            // "%05d" with -42 starts as "-42" and gets two zeros at index 1: "-0042". Pad then
            // finds the width already filled.
            text = FormatInt(n);
            // "%02d": zeros after the sign fill the width.
            if (zero && !left && width > static_cast<int>(text.size()))
                text.insert(n < 0 ? 1 : 0, static_cast<std::size_t>(width) - text.size(), '0');
        } else if (kind == 'f') {
            // Text is read through ScanFloat and so carries float precision, about seven digits.
            double d = 0;
            if (const auto* p = std::get_if<double>(&v)) d = *p;
            else if (const auto* n = std::get_if<long long>(&v)) d = static_cast<double>(*n);
            else d = ScanFloat(std::get<std::string>(v)).value_or(0.0f);
            text = FormatFixed(d, 0, precision < 0 ? 6 : precision);
        } else {
            if (const auto* s = std::get_if<std::string>(&v)) text = *s;
            else if (const auto* n = std::get_if<long long>(&v)) text = FormatInt(*n);
            else text = FormatFixed(std::get<double>(v), 0, 6);
            // For "%s" the precision is a byte limit that respects characters: "%.1s" with "é"
            // gives an empty text.
            if (precision >= 0) text = std::string(CutUtf8(text, static_cast<std::size_t>(precision)));
        }
        out += Pad(std::move(text), width, left);
    }
    return out;
}

} // namespace fmconv
