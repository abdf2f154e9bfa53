#pragma once

// The part of the RINEX SBAS broadcast ("B") file that the W-file writer
// needs: the probe of the first line, the header's end and the message
// records with their date and bytes.

#include <cstdint>
#include <string>

#include "foundation/buffered_file.h"

namespace sbas_bfile {

inline constexpr int kMaxMessageBytes = 128;

struct Record {
    int32_t prn = 0;
    int32_t year = 0;          // four digits
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double second = 0.0;
    int32_t length = 0;        // message bytes the record announces
    int32_t byteCount = 0;     // bytes kept in message (at most kMaxMessageBytes)
    int32_t messageType = 0;
    uint8_t message[kMaxMessageBytes] = {};
};

class Reader {
public:
    static constexpr int kReady = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kWrongKind = 2;

    static constexpr int kRecord = 0;
    static constexpr int kReadError = 3;
    static constexpr int kEnd = 4;

    // Opens the file and probes its first line; returns the status.
    int Open(const char* path);
    // 0 when the header up to "END OF HEADER" is valid, 2 otherwise.
    int ReadHeader();
    // 0 a record, 4 the end of the file before a complete record, 3 a read error.
    int ReadRecord(Record* out);
    // Back to the first record.
    void Rewind();
    void Close() { file_.Close(); }

    int status() const { return status_; }
    int32_t Position() const { return file_.position; }
    int32_t Size() const { return file_.fileSize; }

private:
    // 0 a line, kEnd, kReadError.
    int ReadLine(std::string* line);
    bool Probe();

    BufferedFile file_;
    int status_ = kCannotOpen;
    int32_t dataStart_ = 0;
};

} // namespace sbas_bfile
