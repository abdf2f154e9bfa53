/*
 * Turns a RINEX companion file into lines, a parsed header and counted refusals, leaving the
 * record layout to derived readers. Open probes the first line, ReadHeader walks the labelled
 * lines and stores the position after the end label in dataStart_, and from there derived readers
 * pull record lines through ReadDataLine. The position and flags of file_ are the shared reading
 * state: Seek resets both, and ReadLine stops on an error or end flag left by an earlier call. The
 * rnxtext functions hold the column, number and year rules the readers share.
 */
#include "rinex/rinex_text_reader.h"

#include <cctype>
#include <cstring>

#include "foundation/sat_number.h"
#include "foundation/text.h"

namespace rnxtext {

std::string LabelOf(const std::string& line)
{
    if (line.size() <= 60) return {};
    return line.substr(60, 20);
}

double LeadingNumber(const std::string& line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The scan below tests for a zero character itself, since strchr also finds the terminator of
    // its own list.
    std::size_t end = i;
    while (end < line.size() && std::strchr("0123456789+-.eEdD", line[end]) != nullptr && line[end] != '\0') ++end;
    // Like atof: the longest beginning that is a number.
    for (std::size_t n = end; n > i; --n) {
        double v = 0.0;
        if (text::ParseDouble(std::string_view(line).substr(i, n - i), &v)) return v;
    }
    return 0.0;
}

void CopyField(char* dst, int size, std::string_view line, std::size_t start, std::size_t width)
{
    const std::string field(text::Trim(text::Column(line, start, width)));
    StrCopyN(dst, field.c_str(), size);
}

int FullYear(int year)
{
    // 79 becomes 2079 and 80 becomes 1980; a negative year is returned unchanged.
    if (year >= 0 && year < 100) return year < 80 ? 2000 + year : 1900 + year;
    return year;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string RecordWhere(const std::string& satellite, int year, int month, int day, int hour, int minute,
                        double second, bool timeRead)
{
    std::string where = satellite;
    if (!where.empty()) where += ' ';
    if (!timeRead) return where + "(its time is not a number)";
    // Converting a double outside the range of int is undefined, so such seconds, and NaN, which
    // fails both comparisons, are shown as 00; 59.9 is cut to 59.
    const int whole = second > -1e9 && second < 1e9 ? static_cast<int>(second) : 0;
    return where + text::Int(FullYear(year), 4, true) + '-' + text::Int(month, 2, true) + '-' +
           text::Int(day, 2, true) + ' ' + text::Int(hour, 2, true) + ':' + text::Int(minute, 2, true) + ':' +
           text::Int(whole, 2, true);
}

std::string SatelliteId(int satNumber)
{
    const SatNumber sat = SatNumber::FromNumber(satNumber);
    if (!sat.IsValid()) return {};
    return std::string(1, sat.letter()) + text::Int(sat.rinexNumber(), 2, true);
}


} // namespace rnxtext

int RinexTextReader::Open(const char* path)
{
    path_ = path != nullptr ? path : "";
    dataStart_ = 0;
    file_.OpenRead(path_.c_str(), BufferedFile::kModeRead);
    if (!file_.IsOpen()) {
        status_ = kCannotOpen;
        return status_;
    }
    status_ = Probe() ? kReady : kOtherKind;
    return status_;
}

void RinexTextReader::Close()
{
    file_.Close();
}

void RinexTextReader::Rewind()
{
    // Until a valid header has been read dataStart_ is 0, so this goes back to the start of the
    // file.
    Seek(dataStart_);
    refusedRecords_ = 0;
    firstRefused_.clear();
}

void RinexTextReader::RefuseHeaderLine(const std::string& line)
{
    RinexHeaderCommon& h = Common();
    if (h.refusedLines++ == 0) rnxtext::CopyField(h.firstRefusedLine, sizeof h.firstRefusedLine, line, 60, 20);
}

int RinexTextReader::RefuseRecord(const std::string& where)
{
    if (refusedRecords_++ == 0) firstRefused_ = where;
    return kRecordRefused;
}

void RinexTextReader::Seek(int32_t position)
{
    // An end flag left standing would make ReadLine report the end at once, even after moving
    // back.
    file_.flags = 0;
    file_.position = position;
}

RinexTextReader::LineResult RinexTextReader::ReadLine(std::string* line)
{
    line->clear();
    if (!file_.IsOpen()) return kLineError;
    if (file_.flags & (BufferedFile::kIoError | BufferedFile::kOpenFailed)) return kLineError;
    if (file_.flags & BufferedFile::kEof) return kLineEnd;
    char buf[kMaxLine + 1];
    // A line feed that was read moves the position one further than the stored count: "ABC" and
    // its line feed give 4 against 3. Equal figures without the end flag mean the line was cut at
    // 511 characters.
    const int32_t before = file_.position;
    file_.ReadLine(buf, sizeof buf, '\n');
    const int32_t stored = file_.lastCount;
    if (file_.flags & (BufferedFile::kIoError | BufferedFile::kOpenFailed)) return kLineError;
    if ((file_.flags & BufferedFile::kEof) && stored == 0) return kLineEnd;
    line->assign(buf, static_cast<std::size_t>(stored));
    // The buffer filled up before the line feed: read past the rest.
    if (file_.position - before == stored && !(file_.flags & BufferedFile::kEof)) {
        for (;;) {
            const int c = file_.ReadChar();
            if (c < 0 || c == '\n') break;
        }
        if (file_.flags & BufferedFile::kIoError) return kLineError;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return kLineOk;
}

RinexTextReader::LineResult RinexTextReader::ReadRecordLine(std::string* line)
{
    const LineResult r = ReadLine(line);
    if (r == kLineOk && line->size() < kRecordWidth) line->resize(kRecordWidth, ' ');
    return r;
}

RinexTextReader::LineResult RinexTextReader::ReadDataLine(std::string* line, bool recordStart)
{
    for (;;) {
        const LineResult r = ReadLine(line);
        if (r != kLineOk) return r;
        if (line->size() > 60 && LabelId(rnxtext::LabelOf(*line).c_str()) >= 0) continue;
        // Inside a record a blank line is kept, as it may be a line whose fields are all empty.
        if (recordStart && text::IsBlank(*line)) continue;
        // The padding lets callers index columns up to 79 directly, as the SBAS ReadRecord does
        // with the message digits.
        if (line->size() < kRecordWidth) line->resize(kRecordWidth, ' ');
        return kLineOk;
    }
}

int RinexTextReader::ReadDataLines(std::string* first, std::string* rest, int count)
{
    LineResult r = ReadDataLine(first, true);
    if (r != kLineOk) return RecordResult(r);
    for (int k = 0; k < count; ++k) {
        r = ReadDataLine(&rest[k], false);
        if (r != kLineOk) return RecordResult(r);
    }
    return kRecordOk;
}

bool RinexTextReader::ProbeFirstLine(char letter, double minVersion)
{
    if (!file_.IsOpen()) return false;
    const int32_t saved = Tell();
    Seek(0);
    std::string line;
    bool ok = false;
    // Label id 0 is the version line; the length test also keeps upper[20] inside the string.
    if (ReadLine(&line) == kLineOk && line.size() > 60 && LabelId(rnxtext::LabelOf(line).c_str()) == 0) {
        std::string upper = line;
        for (char& c : upper) c = rnxtext::Upper(c);
        ok = rnxtext::LeadingNumber(upper) >= minVersion && upper[20] == letter;
    }
    Seek(saved);
    return ok;
}

int RinexTextReader::ReadHeader()
{
    ClearHeader();
    refusedRecords_ = 0;
    firstRefused_.clear();
    RinexHeaderCommon& h = Common();
    char letter = '\0';
    std::string line;
    for (;;) {
        // A file that ends before the end label also makes the header invalid.
        if (ReadLine(&line) != kLineOk) return kHeaderInvalid;
        if (line.size() <= 60) continue;
        const int id = LabelId(rnxtext::LabelOf(line).c_str());
        if (id < 0) continue;
        if (id == 0) {
            h.version = rnxtext::LeadingNumber(line);
            letter = rnxtext::Upper(line[20]);
            if (letter != KindLetter()) return kHeaderInvalid;
            h.flags |= RinexHeaderCommon::kVersion;
        } else if (id == 1) {
            rnxtext::CopyField(h.program, sizeof h.program, line, 0, 20);
            rnxtext::CopyField(h.runBy, sizeof h.runBy, line, 20, 20);
            rnxtext::CopyField(h.date, sizeof h.date, line, 40, 20);
            h.flags |= RinexHeaderCommon::kProgram;
        } else if (id == 2) {
            h.flags |= RinexHeaderCommon::kComment;
        } else if (id == EndOfHeaderId()) {
            // letter is still zero when no version line came first, so a header without one is not
            // valid.
            if (letter != KindLetter()) return kHeaderInvalid;
            // Has to be taken here, right after the end label was read; Rewind returns to it.
            dataStart_ = Tell();
            h.flags |= EndOfHeaderFlag();
            FinishHeader();
            return kHeaderValid;
        } else if (!KindLine(id, line)) {
            return kHeaderInvalid;
        }
    }
}
