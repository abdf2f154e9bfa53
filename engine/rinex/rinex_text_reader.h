#pragma once

// Common ground of the RINEX companion readers (GPS, GLONASS and GEO
// navigation, meteorological, SBAS broadcast): the line input over a
// BufferedFile, the first-line probe and the header lines every kind shares.
// Each reader recognises its file by the first line, parses the header into a
// record with a flags word and hands out data records one by one, values as
// written in the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/buffered_file.h"

// Header fields every companion kind has.
struct RinexHeaderCommon {
    // Flag bits shared by every kind; the others are the kind's own.
    static constexpr uint32_t kVersion = 0x01;
    static constexpr uint32_t kProgram = 0x02;
    static constexpr uint32_t kComment = 0x04;

    double version = 0.0;
    char program[21] = {};
    char runBy[21] = {};
    char date[21] = {};
    uint32_t flags = 0;
    // Lines of the kind with a field that is not a number: their values are
    // absent (the flag stays clear).  The label of the first.
    int32_t refusedLines = 0;
    char firstRefusedLine[21] = {};
};

class RinexTextReader {
public:
    // status
    static constexpr int kReady = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kOtherKind = 2;
    // ReadHeader
    static constexpr int kHeaderValid = 0;
    static constexpr int kHeaderInvalid = 2;
    // ReadRecord
    static constexpr int kRecordOk = 0;
    static constexpr int kRecordOtherSystem = 2;   // RINEX 3 navigation: read past
    static constexpr int kRecordReadError = 3;
    static constexpr int kRecordEnd = 4;
    // A field of the record is not a number: the record is read past whole.
    static constexpr int kRecordRefused = 5;

    static constexpr std::size_t kMaxLine = 511;
    static constexpr std::size_t kRecordWidth = 80;

    RinexTextReader() = default;
    virtual ~RinexTextReader() = default;
    RinexTextReader(const RinexTextReader&) = delete;
    RinexTextReader& operator=(const RinexTextReader&) = delete;

    // The opening sequence: keeps the path, opens the file for reading and
    // probes it.  Returns the status: 0, 1 (cannot be opened) or 2 (not of
    // the reader's kind).
    int Open(const char* path);
    // True when the first line is the kind's version line.  The read
    // position is kept.
    virtual bool Probe() = 0;
    // Reads the header up to END OF HEADER: 0 valid, 2 not valid.
    int ReadHeader();
    void Close();
    // Back to the first record; the refused records are counted afresh.
    void Rewind();

    // Records refused (kRecordRefused) since the header was read or the
    // reader rewound, and where the first stands ("G05 2010-07-01 02:00:00").
    int32_t GetRefusedRecords() const { return refusedRecords_; }
    const std::string& GetFirstRefused() const { return firstRefused_; }

    int GetStatus() const { return status_; }
    int32_t GetDataStart() const { return dataStart_; }
    const char* GetPath() const { return path_.c_str(); }

protected:
    enum LineResult { kLineOk, kLineEnd, kLineError };

    // One line without its line end (LF; a CR before it dropped), at most
    // kMaxLine characters: the rest of a longer line is read past.
    LineResult ReadLine(std::string* line);
    // A record line: blank lines where a record starts are passed over by
    // the callers; the line is padded with blanks to kRecordWidth.
    LineResult ReadRecordLine(std::string* line);
    // A line of a record: header lines of the kind (a second header of a
    // joined file) are passed over, and at the start of a record blank lines
    // too; the line is padded as by ReadRecordLine.
    LineResult ReadDataLine(std::string* line, bool recordStart);
    static int RecordResult(LineResult r) { return r == kLineError ? kRecordReadError : kRecordEnd; }
    // A record of fixed length: its first line and the count lines after it,
    // read as by ReadDataLine.  kRecordOk, or RecordResult of the line that failed.
    int ReadDataLines(std::string* first, std::string* rest, int count);
    int32_t Tell() const { return file_.position; }
    void Seek(int32_t position);

    // The probe of every kind: line longer than 60 characters, version label,
    // and (upper-cased) a leading number of at least minVersion and the
    // kind's letter in column 21.
    bool ProbeFirstLine(char letter, double minVersion);

    // Kind hooks of ReadHeader.
    virtual RinexHeaderCommon& Common() = 0;
    virtual void ClearHeader() = 0;
    virtual int LabelId(const char* text) const = 0;
    virtual int EndOfHeaderId() const = 0;
    virtual uint32_t EndOfHeaderFlag() const = 0;
    virtual char KindLetter() const = 0;
    // A label of the kind other than the common ones and END OF HEADER;
    // false makes the header not valid.
    virtual bool KindLine(int id, const std::string& line) = 0;
    virtual void FinishHeader() {}

    // A header line of the kind with a field that is not a number.
    void RefuseHeaderLine(const std::string& line);
    // Counts a refused record; where names it.  Returns kRecordRefused.
    int RefuseRecord(const std::string& where);

    int status_ = kCannotOpen;
    BufferedFile file_;
    std::string path_;
    int32_t dataStart_ = 0;
    int32_t refusedRecords_ = 0;
    std::string firstRefused_;
};

namespace rnxtext {

// The label text of a header line: at most 20 characters from column 61;
// empty for a line of 60 characters or less.
std::string LabelOf(const std::string& line);
// The number a line starts with (after blanks), as atof reads it; 0 when none.
double LeadingNumber(const std::string& line);
// Copy of columns [start, start + width) with the blanks around removed.
void CopyField(char* dst, int size, std::string_view line, std::size_t start, std::size_t width);
// Year of a record as the files write it: two digits become 2000 + y below 80,
// else 1900 + y; four digits stay.
int FullYear(int year);
char Upper(char c);
// Where a record stands for a report: the satellite id (may be empty) and
// the record's time, "G05 2010-07-01 02:00:00"; timeRead false when the
// time fields were not numbers.  Two-digit years are made full.
std::string RecordWhere(const std::string& satellite, int year, int month, int day, int hour, int minute,
                        double second, bool timeRead);
// A satellite id of a SatNumber, "G05"; empty for an invalid number.
std::string SatelliteId(int satNumber);

} // namespace rnxtext
