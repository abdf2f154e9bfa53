/*
 * Writes SBAS messages as a RINEX text file, one record each, from either a W-file or a services
 * facade. Write gets a W-file header from the source first, since both the output header and the
 * starting week depend on it, and then makes the output. Messages from the facade are packed into
 * the same record image that the W-file holds, so WriteMessage formats both alike. A W-file stores
 * only the time within the week, so the reading loop follows the week itself as it goes.
 */
#include "convert/rinex_sbas_writer.h"

#include <cstring>
#include <string>

#include "convert/sbas_facade_messages.h"
#include "services/aux_data_server.h"
#include "nep/obs_records.h"
#include "foundation/sbas_decode.h"
#include "foundation/sbas_store.h"
#include "nep/status.h"
#include "foundation/byte_order.h"
#include "foundation/calendar.h"
#include "foundation/met.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"
#include "records/program_name.h"

namespace {

// A full 32-byte message therefore takes two lines, of 18 and 14 bytes.
constexpr int kBytesPerLine = 18;
constexpr int kRawHeadSize = wfile::kRecordHeadSize;

std::string Label(int id) { return text::Left(SbasIdToLabel(id), kRinexLabelWidth); }

// A text field of the W-file header: up to its terminator within the field.
std::string FieldText(const uint8_t* field, int size)
{
    const char* s = reinterpret_cast<const char*>(field);
    return std::string(s, strnlen(s, static_cast<std::size_t>(size)));
}

// Two upper-case digits of the low eight bits: 198 gives "C6".
std::string Hex2(int value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string{kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

void SetPercent(float* percent, double value)
{
    if (percent) *percent = static_cast<float>(value);
}

} // namespace

SbasBFileWriter::SbasBFileWriter() = default;

// A null name becomes an empty string, as a std::string cannot be built from null.
SbasBFileWriter::SbasBFileWriter(const char* wName, const char* bName)
    : bFileName(bName ? bName : ""), wFileName(wName ? wName : "")
{
}

SbasBFileWriter::~SbasBFileWriter()
{
    if (out_.IsOpen()) out_.CloseWrite();
    wfile_.Close();
}

bool SbasBFileWriter::WriteHeader(const uint8_t wHeader[])
{
    std::string h;
    // The fields before the label must fill 60 columns: 9 + 11 + 40 here, and 3 + 3 + 14 + 20 + 20
    // in the receiver line.
    h += text::Fixed(2.1, 9, 2) + std::string(11, ' ') + text::Left(kRinexSbasData, 40) + Label(kSbasVersionType) + "\n";
    h += text::Right(kProgramName, 20) + text::Left("", 20) + RinexRunDateText() + " " + Label(kSbasPgmRunByDate) + "\n";
    h += "   " + text::Int(1, 3) + std::string(14, ' ') +
         text::Left(FieldText(wHeader + wfile::kReceiverTypeOffset, wfile::kReceiverTypeSize), 20) +
         text::Left(FieldText(wHeader + wfile::kReceiverVersionOffset, wfile::kReceiverVersionSize), 20) +
         Label(kSbasRecIndexTypeVers) + "\n";
    h += std::string(60, ' ') + Label(kSbasEndOfHeader) + "\n";
    out_.WriteString(h);
    // Write errors show in the stream's flags, so they are tested after the whole header is out.
    return (out_.flags & BufferedFile::kIoError) == 0;
}

void SbasBFileWriter::WriteMessage(const uint8_t* record, int messageBytes, int week)
{
    // Zeroed first, so a message shorter than the full size leaves defined bytes behind it when
    // the filler bits are masked.
    uint8_t message[kSbasMessageBytes + 1] = {};
    std::memcpy(message, record + kRawHeadSize, static_cast<std::size_t>(messageBytes));
    message[kSbasMessageBytes - 1] &= 0xC0;   // the 6 filler bits
    const int32_t ms = le::Get<int32_t>(record + 3);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    GpsTimeToDateRounded(week, ms * 0.001, 0.001, &year, &month, &day, &hour, &minute, &second);

    std::string s;
    // The satellite is printed as the GEO byte plus 55, so 65 appears as 120.
    s += text::Int(record[2] + 55, 3) + " " + text::Int(year % 100, 2, true) + " " + text::Int(month, 2, true) + " " +
         text::Int(day, 2, true) + " " + text::Int(hour, 2, true) + " " + text::Int(minute, 2, true) +
         text::Fixed(second, 5, 1) + "  L1   " + text::Int(messageBytes, 3) + "     1   SBA\n";
    for (int first = 0; first < messageBytes; first += kBytesPerLine) {
        // The message type is the upper six bits of the second byte: 0x48 gives 18. This lead is 1
        // + 2 + 3 characters, the same width as the six blanks on later lines, which keeps the
        // bytes aligned.
        s += first == 0 ? " " + text::Int(message[1] >> 2, 2) + "   " : std::string(6, ' ');
        for (int k = first; k < messageBytes && k < first + kBytesPerLine; ++k) s += " " + Hex2(message[k]);
        s += "\n";
    }
    out_.WriteString(s);
}

int SbasBFileWriter::Write(float* percent, AuxDataServer* source, ObsHeader* header)
{
    uint8_t wHeader[wfile::kHeaderSize];
    if (source == nullptr) {
        wfile_.OpenRead(wFileName.c_str(), BufferedFile::kModeRead);
        if (!wfile_.IsOpen()) return kStatusWFileOpen;
        wfile_.Read(wHeader, sizeof wHeader);
        // A header cut short is as invalid as a read error.
        if (wfile_.flags != 0 || wfile_.lastCount != wfile::kHeaderSize) return kStatusInvalidWFile;
    } else if (!BuildFacadeWFileHeader(header, false, wHeader)) {
        return kStatusKeloNoEpoch;
    }

    // Made only after the input header is in hand, so a bad W-file or missing header data leaves
    // no output.
    out_.OpenWrite(bFileName.c_str(), BufferedFile::kModeWrite);
    if (!out_.IsOpen()) return kStatusSbasFileOpen;
    if (!WriteHeader(wHeader)) {
        out_.Close();
        return kStatusWriteError;
    }

    uint8_t record[kRawHeadSize + kSbasMessageBytes];
    if (source != nullptr) {
        ForEachFacadeSbasMessage(*source, percent, nullptr, [&](const SbasRecord& m, int geo, int64_t ms) {
            record[0] = wfile::kRawMessage;
            // The length byte counts what follows the first two bytes: 5 more head bytes plus 32
            // of message give 37.
            record[1] = static_cast<uint8_t>(sizeof record - 2);
            record[2] = static_cast<uint8_t>(geo);
            le::Put<int32_t>(record + 3, static_cast<int32_t>(ms));
            std::memcpy(record + kRawHeadSize, m.message, kSbasMessageBytes);
            WriteMessage(record, kSbasMessageBytes, m.week);
            return true;
        });
    } else {
        // The header's week is only the start; the loop below moves it at week crossings.
        int64_t week = wfile::HeaderWeek(wHeader);
        bool havePrevious = false;
        int64_t previousMs = 0;
        int messages = 0;
        for (;;) {
            wfile_.Read(record, kRawHeadSize);
            // An incomplete head ends the data and is not reported as an error.
            if (wfile_.flags != 0 || wfile_.lastCount != kRawHeadSize) break;
            const int type = record[0];
            const int length = record[1];
            if (type == wfile::kRawMessage) {
                // Five of the counted bytes belong to the head, so less than 6 leaves no message
                // byte.
                if (length < 6) break;
                // At most 32 message bytes are kept; longer bodies are passed over.
                const int bytes = length - 5;
                const int kept = bytes < kSbasMessageBytes ? bytes : kSbasMessageBytes;
                // Clears the bytes of the previous message, which a shorter one would not
                // overwrite.
                std::memset(record + kRawHeadSize, 0, kSbasMessageBytes);
                wfile_.Read(record + kRawHeadSize, static_cast<unsigned>(kept));
                if (wfile_.flags != 0 || wfile_.lastCount != kept) break;
                // Moves to the next head: with length 45 the body has 40 bytes, 32 are kept and 8
                // skipped.
                if (bytes > kept) wfile_.position += bytes - kept;
                const int64_t ms = le::Get<int32_t>(record + 3);
                if (havePrevious) {
                    // A fall from 604799000 to 0 ms is more than half a week and means a new week;
                    // a jump up of that size is a message from before the crossing, so the week
                    // goes back.
                    if (previousMs - ms > wfile::kHalfWeekMs) ++week;
                    else if (ms - previousMs > wfile::kHalfWeekMs) --week;
                }
                previousMs = ms;
                havePrevious = true;
                // Counted before the range checks, so the no-data status means that the file held
                // no raw message, not that none could be written.
                ++messages;
                // The GEO byte names the PRN; the time must lie within the week.
                if (record[2] < kFirstSbasSat || record[2] > kLastSbasSat || ms < 0 || ms >= wfile::kWeekMs) continue;
                // Bounds the 64-bit week before it is narrowed to int.
                if (week < 0 || week > 100000) continue;
                WriteMessage(record, kept, static_cast<int>(week));
            } else {
                const int size = wfile::RecordSize(type);
                // An unknown record is passed by its length byte, which must cover its own head.
                if (size == 0 && length < 5) break;
                // The head is already read, so only the rest is skipped: the known size less the
                // head, or the length byte less its 5 head bytes.
                wfile_.position += size != 0 ? size - kRawHeadSize : length - 5;
            }
            if (wfile_.fileSize > 0) SetPercent(percent, 100.0 * wfile_.position / wfile_.fileSize);
        }
        if (messages == 0) {
            out_.CloseWrite();
            return kStatusNoSbasData;
        }
    }
    out_.CloseWrite();
    // Single message writes are not tested; their errors are picked up here, after the close.
    if (out_.flags & BufferedFile::kIoError) return kStatusWriteError;
    return kStatusOk;
}
