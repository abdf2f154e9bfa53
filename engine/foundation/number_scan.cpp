/*
 * Takes one integer or real off the front of a string view and shortens the view past it. Each
 * scan first measures the longest prefix shaped like a number, using the two skip helpers, and
 * only then has that exact slice converted. The view therefore moves on even when the number
 * proves unfit.
 */
#include "foundation/number_scan.h"

#include <climits>
#include <cmath>

#include "foundation/text.h"

std::size_t SkipSpace(std::string_view text, std::size_t i)
{
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}
std::size_t SkipDigits(std::string_view text, std::size_t i)
{
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}

ScanResult ScanInt(std::string_view& text, int* target)
{
    std::size_t start = SkipSpace(text, 0);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = i;
    i = SkipDigits(text, i);
    // A sign without digits ends here, before the view is touched, so its blanks and sign stay for
    // the caller.
    if (i == digits) return ScanResult::NoNumber;
    std::string_view number = text.substr(start, i - start);
    text.remove_prefix(i);
    long long v = 0;
    if (!text::ParseInt(number, &v) || v < INT_MIN || v > INT_MAX) return ScanResult::Unfit;
    *target = static_cast<int>(v);
    return ScanResult::Read;
}

ScanResult ScanDouble(std::string_view& text, double* target)
{
    std::size_t start = SkipSpace(text, 0);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = i;
    i = SkipDigits(text, i);
    std::size_t intDigits = i - mantissa;
    std::size_t fracDigits = 0;
    if (i < text.size() && text[i] == '.') {
        std::size_t f = SkipDigits(text, i + 1);
        fracDigits = f - (i + 1);
        // A lone "." leaves i in front of the point and counts as no number, while "5." and ".5"
        // are taken whole.
        if (intDigits + fracDigits > 0) i = f;
    }
    if (intDigits + fracDigits == 0) return ScanResult::NoNumber;
    // An exponent counts only when digits follow its letter and sign.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        std::size_t expDigits = SkipDigits(text, e);
        // For "12em" i stays before the e: 12 is read and "em" remains in the view.
        if (expDigits > e) i = expDigits;
    }
    std::string_view number = text.substr(start, i - start);
    text.remove_prefix(i);
    double v = 0.0;
    if (!text::ParseDouble(number, &v) || !std::isfinite(v)) return ScanResult::Unfit;
    *target = v;
    return ScanResult::Read;
}
