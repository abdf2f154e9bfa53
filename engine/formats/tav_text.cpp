/*
 * Fetches lines and reads blank-separated fields from them by advancing one position through the
 * text. A field reader that fails puts the cursor back, so a caller can try another reading from
 * the same place. Two helpers at the end recognise the site text's title line and lay out the
 * version field of a header.
 */
#include "formats/tav_text.h"

#include <cctype>

#include "nep/obs_records.h"
#include "foundation/buffered_file.h"
#include "foundation/text.h"

namespace tavtext {

namespace {

// isspace is undefined for most negative values, so a char above 127 must be made unsigned first.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool ReadLine(BufferedFile& file, std::string* line)
{
    char buf[kLineSize];
    file.ReadLine(buf, sizeof buf, '\n');
    if ((file.flags & BufferedFile::kIoError) || (file.flags & BufferedFile::kOpenFailed)) return false;
    if ((file.flags & BufferedFile::kEof) && file.lastCount == 0) return false;
    line->assign(buf, static_cast<std::size_t>(file.lastCount));
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

void Cursor::SkipBlanks()
{
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

bool Cursor::Literal(std::string_view literal)
{
    std::size_t p = pos_;
    for (char c : literal) {
        if (IsBlank(c)) {
            while (p < text_.size() && IsBlank(text_[p])) ++p;
            continue;
        }
        if (p >= text_.size() || text_[p] != c) return false;
        ++p;
    }
    pos_ = p;
    return true;
}

bool Cursor::Token(std::string* out, std::size_t width)
{
    const std::size_t save = pos_;
    SkipBlanks();
    // Width 3 on "ABCDE" yields "ABC" and leaves the cursor at "DE".
    std::size_t end = pos_;
    while (end < text_.size() && !IsBlank(text_[end]) && (width == 0 || end - pos_ < width)) ++end;
    if (end == pos_) {
        pos_ = save;
        return false;
    }
    if (out) out->assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
}

bool Cursor::Integer(long long* out, std::size_t width)
{
    const std::size_t save = pos_;
    SkipBlanks();
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    // The sign uses up width too: width 3 on "-123" reads -12 and leaves the 3.
    auto room = [&] { return p < text_.size() && (width == 0 || p - begin < width); };
    if (room() && (text_[p] == '+' || text_[p] == '-')) ++p;
    const std::size_t digits = p;
    while (room() && IsDigit(text_[p])) ++p;
    long long v = 0;
    if (p == digits || !text::ParseInt(text_.substr(begin, p - begin), &v)) {
        pos_ = save;
        return false;
    }
    if (out) *out = v;
    pos_ = p;
    return true;
}

bool Cursor::Real(double* out)
{
    const std::size_t save = pos_;
    SkipBlanks();
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    const std::size_t n = text_.size();
    if (p < n && (text_[p] == '+' || text_[p] == '-')) ++p;
    // Digits on both sides of the point are counted together, so "5." and ".5" have a mantissa but
    // "." has none.
    std::size_t mantissaDigits = 0;
    while (p < n && IsDigit(text_[p])) { ++p; ++mantissaDigits; }
    if (p < n && text_[p] == '.') {
        ++p;
        while (p < n && IsDigit(text_[p])) { ++p; ++mantissaDigits; }
    }
    if (mantissaDigits == 0) {
        pos_ = save;
        return false;
    }
    if (p < n && (text_[p] == 'e' || text_[p] == 'E')) {
        // An exponent is taken only with a digit in it; "1.5E" reads as 1.5 and leaves the E for
        // the next field.
        std::size_t q = p + 1;
        if (q < n && (text_[q] == '+' || text_[q] == '-')) ++q;
        if (q < n && IsDigit(text_[q])) {
            while (q < n && IsDigit(text_[q])) ++q;
            p = q;
        }
    }
    double v = 0.0;
    if (!text::ParseDouble(text_.substr(begin, p - begin), &v)) {
        pos_ = save;
        return false;
    }
    if (out) *out = v;
    pos_ = p;
    return true;
}

bool Cursor::Char()
{
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
}

bool IsSiteFileTitleLine(std::string_view line)
{
    Cursor c(line);
    std::string token;
    for (int i = 0; i < 6; ++i) {
        if (!c.Token(&token)) return false;
    }
    // A successful Token yields at least one character, so token[0] exists.
    return token[0] == 'R';
}

void ComposeReceiverVersion(const char* nav, const char* channel, char* out)
{
    std::string v(nav ? nav : "");
    if (v.size() > 10) v.resize(10);
    if (channel != nullptr && channel[0] != '\0') {
        // With "AB12" and "C3" the result is AB12, six blanks, then C3 from character 11; without
        // a channel part no blanks are added.
        v.resize(10, ' ');
        v += channel;
    }
    StrCopyN(out, v.c_str(), ObsHeader::kTextSize);
}

} // namespace tavtext
