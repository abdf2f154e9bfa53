#pragma once

// Small text helpers of the converter: bounded copies into fixed slots,
// trimming, locale-free number reading and writing, and filling the fields of
// a text that acts as a format without handing it to printf.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fmconv {

// Copies at most size - 1 bytes of src into dst without splitting a UTF-8
// sequence, terminates it and fills the rest of the buffer with NUL bytes.
// Returns dst.  Nothing happens for a null dst or a size of 0.
char* CopyString(char* dst, std::string_view src, std::size_t size);

// text when it has at most maxBytes bytes; else its longest prefix of at
// most maxBytes bytes that does not split a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);
// True for a text that holds nothing but white space.
bool IsBlank(std::string_view text);

// Replaces the first byte of the text's last character (a whole UTF-8
// sequence) by c; an empty text stays as it is.
void SetLastChar(std::string& text, char c);

// An integer read as the C library's atoi reads it (leading white space, a
// sign, digits up to the first other character), 0 when there are no digits;
// values beyond int are clamped instead of overflowing.
int ReadInt(std::string_view text);
// The leading integer as ReadInt reads it, or nothing when the text (after
// white space) does not start with one.
std::optional<int> ScanInt(std::string_view text, std::size_t* consumed = nullptr);
// A float read as scanf's "%f" reads it: leading white space, then a decimal
// or exponent number; nothing when the text does not start with a finite one.
std::optional<float> ScanFloat(std::string_view text, std::size_t* consumed = nullptr);
// consumed, when given, receives the number of bytes read (white space included).

// printf's "%<width>d" and "%<width>.<precision>f", independent of the locale.
std::string FormatInt(long long value, int width = 0);
std::string FormatFixed(double value, int width, int precision);

// Fills the %d, %f and %s fields of a text with the given values in order,
// each written with the field's width and precision ("%-20s" is left
// justified, "%02d" filled with zeros).  "%%" gives "%".  A field without a value becomes empty, a value
// of another kind is written as the field's kind; nothing is ever read beyond
// the values given.
using FieldValue = std::variant<long long, double, std::string>;
std::string FillFields(std::string_view format, const std::vector<FieldValue>& values);

} // namespace fmconv
