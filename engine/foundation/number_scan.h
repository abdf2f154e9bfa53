#pragma once

// Numbers read from free-form text files (option and table files).

#include <cstddef>
#include <string_view>

// White space and digits as the C locale classifies them.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number scanning with the C scanner's prefix rule: leading white space, a
// sign, digits (and for reals a fraction and an exponent); the text after the
// number is left for the next scan.  Never depends on the process locale.
enum class ScanResult {
    Read,    // a number was read into the target
    Unfit,   // a number was there but does not fit the type or is not finite: target unchanged
    NoNumber // nothing that starts a number: target unchanged, nothing consumed
};
ScanResult ScanInt(std::string_view& text, int* target);
ScanResult ScanDouble(std::string_view& text, double* target);

// Index of the first character at or after i that is not white space (or a
// digit, for SkipDigits).
std::size_t SkipSpace(std::string_view text, std::size_t i);
std::size_t SkipDigits(std::string_view text, std::size_t i);
