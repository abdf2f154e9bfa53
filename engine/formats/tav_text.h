#pragma once

// Text reading of the raw set's companions (S-file, old-style D-file): whole
// lines from a BufferedFile, and a cursor that takes fields the way the
// site-file formats were written to be read back (blank-separated fields
// with maximum widths, numbers in C notation), without the C locale.

#include <cstddef>
#include <string>
#include <string_view>

class BufferedFile;

namespace tavtext {

inline constexpr unsigned kLineSize = 256;

// Next line without its LF (and a CR before it).  A last line without LF
// counts; false at the end of the file.
bool ReadLine(BufferedFile& file, std::string* line);

// Fields of a line from a starting column.  Every field but Char skips the
// blanks before it; a failed field leaves the cursor where it was.
class Cursor {
public:
    explicit Cursor(std::string_view line, std::size_t start = 0)
        : text_(line), pos_(start < line.size() ? start : line.size()) {}

    // Blanks in the literal match any run of blanks (also none); other
    // characters must match exactly.
    bool Literal(std::string_view literal);
    // Up to width (0: any) non-blank characters, at least one.
    bool Token(std::string* out, std::size_t width = 0);
    // Integer with optional sign, at most width characters (0: any).
    bool Integer(long long* out, std::size_t width = 0);
    // Real number in C notation (sign, digits, point, exponent).
    bool Real(double* out);
    // One character, blanks included.
    bool Char();
    void SkipBlanks();
    bool AtEnd() const { return pos_ >= text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_;
};

// Sixth blank-separated token of the column-title line begins with "R".
bool IsSiteFileTitleLine(std::string_view line);

// receiverVersion of a header: navigation firmware in characters 1-10
// (blank-filled when a channel firmware follows), channel firmware from 11 on.
void ComposeReceiverVersion(const char* nav, const char* channel, char* out);

} // namespace tavtext
