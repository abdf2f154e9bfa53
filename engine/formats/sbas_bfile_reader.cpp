/*
 * Reads SBAS broadcast files of RINEX type "B" line by line and turns each message record into a
 * Record with date and bytes. Open probes the first line and sets the status; ReadHeader needs a
 * ready status and notes where the data start, which Rewind relies on. ReadRecord then runs from
 * the current position, so the order is Open, ReadHeader, ReadRecord until it stops returning
 * kRecord.
 */
#include "formats/sbas_bfile_reader.h"

#include <cctype>
#include <string_view>

#include "foundation/text.h"
#include "rinex/rinex_labels.h"

namespace sbas_bfile {

namespace {

constexpr std::size_t kLabelColumn = 60;
constexpr std::size_t kTypeColumn = 20;
constexpr unsigned kLineBuffer = 512;   // 511 characters a line
constexpr int kBytesPerLine = 18;

int LabelId(const std::string& line)
{
    if (line.size() <= kLabelColumn) return -1;
    return SbasLabelToId(line.c_str() + kLabelColumn);
}

char TypeLetter(const std::string& line)
{
    return line.size() > kTypeColumn ? static_cast<char>(std::toupper(static_cast<unsigned char>(line[kTypeColumn])))
                                     : ' ';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Clamped so that a wide or damaged field cannot overflow the int it is narrowed to.
int Int(std::string_view line, std::size_t column, std::size_t width)
{
    const long long v = text::ReadInt(line, column, width);
    return v < -1000000 ? -1000000 : (v > 1000000 ? 1000000 : static_cast<int>(v));
}

} // namespace

int Reader::ReadLine(std::string* line)
{
    char buf[kLineBuffer];
    file_.ReadLine(buf, sizeof buf, '\n');
    if (file_.flags & BufferedFile::kIoError) return kReadError;
    // The end counts only when no character came with it, so a last line without a newline is
    // still delivered.
    if ((file_.flags & BufferedFile::kEof) && file_.lastCount == 0) return kEnd;
    if (file_.flags & BufferedFile::kOpenFailed) return kReadError;
    line->assign(buf, static_cast<std::size_t>(file_.lastCount));
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return kRecord;
}

bool Reader::Probe()
{
    const int32_t saved = file_.position;
    file_.flags = 0;
    file_.position = 0;
    std::string line;
    const bool read = ReadLine(&line) == kRecord;
    file_.flags = 0;
    file_.position = saved;
    if (!read || LabelId(line) != kSbasVersionType) return false;
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The version is the line's leading number.
    const std::size_t from = upper.find_first_not_of(' ');
    // On a blank line both positions are npos; the first test below then short-circuits before
    // substr could throw.
    const std::size_t to = upper.find(' ', from);
    double version = 0.0;
    if (from == std::string::npos ||
        !text::ParseDouble(std::string_view(upper).substr(from, to == std::string::npos ? std::string::npos : to - from),
                           &version))
        return false;
    return version >= 2.0 && TypeLetter(upper) == 'B';
}

int Reader::Open(const char* path)
{
    file_.OpenRead(path, BufferedFile::kModeRead);
    if (!file_.IsOpen()) return status_ = kCannotOpen;
    return status_ = Probe() ? kReady : kWrongKind;
}

int Reader::ReadHeader()
{
    if (status_ != kReady) return kWrongKind;
    file_.flags = 0;
    file_.position = 0;
    std::string line;
    char letter = ' ';
    for (;;) {
        if (ReadLine(&line) != kRecord) return kWrongKind;
        const int id = LabelId(line);
        if (id == kSbasVersionType) {
            letter = TypeLetter(line);
            if (letter != 'B') return kWrongKind;
        } else if (id == kSbasEndOfHeader) {
            // The letter is still blank when no version line came before this label, so such a
            // header is refused.
            if (letter != 'B') return kWrongKind;
            dataStart_ = file_.position;
            return 0;
        }
    }
}

void Reader::Rewind()
{
    file_.flags = 0;
    file_.position = dataStart_;
}

int Reader::ReadRecord(Record* out)
{
    std::string line;
    int r = ReadLine(&line);
    if (r != kRecord) return r;
    if (line.size() < 80) line.resize(80, ' ');
    Record rec;
    rec.prn = Int(line, 0, 3);
    const int y = Int(line, 3, 3);
    // Two-digit years turn at 80: 24 gives 2024 and 98 gives 1998.
    rec.year = y < 80 ? 2000 + y : 1900 + y;
    rec.month = Int(line, 6, 3);
    rec.day = Int(line, 9, 3);
    rec.hour = Int(line, 12, 3);
    rec.minute = Int(line, 15, 3);
    rec.second = text::ReadDouble(line, 18, 5);
    rec.length = Int(line, 30, 3);
    // Runs over the announced length, even past the bytes that message can hold, so that the file
    // ends up at the next record. A length of 32 takes two lines, 18 bytes and 14; a length of
    // zero or less takes none.
    for (int done = 0, lineNo = 0; done < rec.length; ++lineNo) {
        r = ReadLine(&line);
        if (r != kRecord) return r == kEnd ? kEnd : kReadError;
        if (lineNo == 0) rec.messageType = Int(line, 1, 3);
        for (int k = 0; k < kBytesPerLine && done < rec.length; ++k, ++done) {
            // Byte k has its two digits at 7 + 3k, so the last of a line, k = 17, sits in columns
            // 58 and 59. Missing columns read as blanks, which HexValue turns into 0.
            const std::size_t at = 7 + 3 * static_cast<std::size_t>(k);
            const char hi = at < line.size() ? line[at] : ' ';
            const char lo = at + 1 < line.size() ? line[at + 1] : ' ';
            if (done < kMaxMessageBytes) {
                rec.message[done] = static_cast<uint8_t>(16 * HexValue(hi) + HexValue(lo));
                rec.byteCount = done + 1;
            }
        }
    }
    // Copied once the record is complete; after an end or an error the caller's record is
    // unchanged.
    if (out) *out = rec;
    return kRecord;
}

} // namespace sbas_bfile
