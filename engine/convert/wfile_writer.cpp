/*
 * Writes a W-file by putting each accepted SBAS message out as a raw record and then passing it to
 * the decoder, whose sink appends the derived records to the same output. WriteWFile runs the
 * whole job: it settles the week of the header, creates the output, feeds the messages from the
 * facade or the b-file, and ends in Finish, or in Fail once a write or the decoder reports an
 * error. The steps share the output and the decoder's state, so a message's raw record has to be
 * written before the message is decoded.
 */
#include "convert/wfile_writer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "convert/sbas_facade_messages.h"
#include "services/aux_data_server.h"
#include "nep/obs_records.h"
#include "nep/status.h"
#include "foundation/byte_order.h"
#include "foundation/calendar.h"
#include "foundation/diagnostics.h"
#include "platform/platform.h"

namespace {

void SetPercent(float* percent, double value)
{
    if (percent) *percent = static_cast<float>(value);
}

// Time of week in ms of a seconds value, as the writer has always rounded it.
int64_t ToMilliseconds(double seconds) { return static_cast<int64_t>(std::floor(seconds * 1000.0 + 0.0005)); }

bool ValidTimeOfWeekMs(int64_t ms) { return ms >= 0 && ms < wfile::kWeekMs; }

// The bytes of a record's hexadecimal message text; false unless it holds
// exactly one W-file message.  A character that is no hex digit reads as 0.
bool MessageBytes(const SbasBRecord& rec, uint8_t out[kSbasMessageBytes])
{
    // The length is tested before the conversion because out holds one message and no more: 32
    // bytes need exactly 64 characters.
    if (std::strlen(rec.message) != 2 * static_cast<std::size_t>(kSbasMessageBytes)) return false;
    SbasHexToBytes(rec.message, out);
    return true;
}

} // namespace

WFileWriter::WFileWriter()
{
    // The sink captures this and so ties the decoder to this object's out_. A short write or an
    // I/O error is reported to the decoder as false.
    decoder_.SetSink([this](const uint8_t* record, int length) {
        out_.Write(record, static_cast<unsigned>(length));
        return (out_.flags & BufferedFile::kIoError) == 0 && out_.lastCount == length;
    });
}

// The delegated constructor installs the sink first. An open error is only kept in status_ here;
// WriteWFile returns it before it touches the output.
WFileWriter::WFileWriter(const char* bFileName) : WFileWriter()
{
    haveReader_ = true;
    const int s = reader_.Open(bFileName);
    if (s == RinexTextReader::kCannotOpen)
        status_ = kStatusSbasFileOpen;
    else if (s != RinexTextReader::kReady)
        status_ = kStatusInvalidSbasFile;
}

WFileWriter::~WFileWriter()
{
    if (decoder_.recordsWritten > 0) {
        Diagnostic("W-file records information ", DiagStream::Err);
        for (int type = 0; type < 256; ++type) {
            if (decoder_.recordsByType[type] == 0) continue;
            Diagnostic("\t" + std::to_string(type) + "\t" + std::to_string(decoder_.recordsByType[type]),
                       DiagStream::Err);
        }
        Diagnostic("Total\t\t" + std::to_string(decoder_.recordsWritten), DiagStream::Err);
    }
    if (out_.IsOpen()) out_.CloseWrite();
    reader_.Close();
}

bool WFileWriter::CreateOutput(const char* wFileName, const uint8_t header[])
{
    // Kept before the open, so that Fail knows which file to delete.
    outName_ = wFileName ? wFileName : "";
    out_.OpenWrite(wFileName, BufferedFile::kModeWrite);
    if (!out_.IsOpen()) return false;
    out_.Write(header, wfile::kHeaderSize);
    return true;
}

bool WFileWriter::WriteRaw(int geo, int64_t timeOfWeekMs, const uint8_t message[kSbasMessageBytes])
{
    uint8_t record[39];
    record[0] = wfile::kRawMessage;
    // The length byte leaves out the type byte and itself: 39 - 2 = 37.
    record[1] = static_cast<uint8_t>(sizeof record - 2);
    record[2] = static_cast<uint8_t>(SbasMessageDecoder::MapGeo(geo));
    le::Put<int32_t>(record + 3, static_cast<int32_t>(timeOfWeekMs));
    std::memcpy(record + 7, message, kSbasMessageBytes);
    static_assert(sizeof record == 7 + kSbasMessageBytes);
    out_.Write(record, sizeof record);
    return (out_.flags & BufferedFile::kIoError) == 0 && out_.lastCount == static_cast<int32_t>(sizeof record);
}

// Closes the output before deleting it, because not every platform lets an open file be removed.
int WFileWriter::Fail(int status)
{
    status_ = status;
    out_.Close();
    if (!outName_.empty()) plat::RemoveFile(outName_);
    return status;
}

int WFileWriter::Finish()
{
    out_.CloseWrite();
    // Tested after the close, so that an error raised while closing also ends in Fail.
    if (out_.flags & BufferedFile::kIoError) return Fail(kStatusWriteError);
    return kStatusOk;
}

int WFileWriter::WriteWFile(float* percent, const char* wFileName, AuxDataServer* source, ObsHeader* header)
{
    uint8_t head[wfile::kHeaderSize];
    decoder_.status = 0;

    if (source != nullptr) {
        if (!BuildFacadeWFileHeader(header, true, head)) return status_ = kStatusKeloNoEpoch;
        if (!CreateOutput(wFileName, head)) return status_ = kStatusWFileOpen;
        decoder_.writeRecords = 1;
        int result = kStatusOk;
        // The walk's own return value is not needed: result tells why it stopped. There is a
        // single pass here, with record output switched on from the start.
        ForEachFacadeSbasMessage(*source, percent, &refusedInputs_, [&](const SbasRecord& m, int, int64_t ms) {
            if (!WriteRaw(m.geo, ms, m.message)) result = kStatusWriteError;
            else {
                decoder_.SetTimeOfWeekMs(static_cast<int32_t>(ms));
                decoder_.DecodeMessage(m.geo, m.message);
                result = decoder_.status;
            }
            return result == kStatusOk;
        });
        return result != kStatusOk ? Fail(result) : Finish();
    }

    if (!haveReader_) return status_ = kStatusSbasFileOpen;
    if (status_ == kStatusSbasFileOpen || status_ == kStatusInvalidSbasFile) return status_;
    if (reader_.ReadHeader() != RinexTextReader::kHeaderValid) return status_ = kStatusInvalidSbasFile;
    SbasBRecord rec;
    // Read ahead only to date the header: the first record that is not refused gives the week.
    // Rewind below brings the walk back to it.
    int first = reader_.ReadRecord(&rec);
    while (first == RinexTextReader::kRecordRefused) first = reader_.ReadRecord(&rec);
    if (first != RinexTextReader::kRecordOk) return status_ = kStatusNoSbasData;
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second, &week, &sow);
    wfile::BuildHeader(head, week, nullptr, nullptr, nullptr);
    if (!CreateOutput(wFileName, head)) return status_ = kStatusWFileOpen;

    for (int pass = 0; pass < 2; ++pass) {
        decoder_.writeRecords = pass;
        reader_.Rewind();
        for (int r = reader_.ReadRecord(&rec); r == RinexTextReader::kRecordOk || r == RinexTextReader::kRecordRefused;
             r = reader_.ReadRecord(&rec)) {
            if (r == RinexTextReader::kRecordRefused) continue;
            const double p = reader_.Size() > 0 ? 100.0 * reader_.Position() / reader_.Size() : 0.0;
            // The first pass covers 0 to 30 percent and the second 30 to 100: halfway through the
            // file they show 15 and 65.
            SetPercent(percent, pass == 0 ? 0.3 * p : 30.0 + 0.7 * p);
            const int geo = rec.prn - 55;
            DateToGpsTime(rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second, &week, &sow);
            // The bound keeps the conversion to a 64-bit integer defined. A time that is not
            // finite or is too large becomes -1, which ValidTimeOfWeekMs refuses.
            const int64_t ms = std::isfinite(sow) && std::fabs(sow) < 1e9 ? ToMilliseconds(sow) : -1;
            // A message of another length, GEO or time cannot be a W-file record.
            uint8_t message[kSbasMessageBytes];
            if (!MessageBytes(rec, message) || SbasMessageDecoder::MapGeo(geo) < 0 || !ValidTimeOfWeekMs(ms)) {
                // Both passes meet the same records, so counting in the second alone keeps a
                // refused message from counting twice.
                if (pass == 1) ++refusedInputs_;
                continue;
            }
            // The first pass writes no raw record either; it runs the decoder only for the state
            // that it leaves behind.
            if (pass == 1 && !WriteRaw(geo, ms, message)) return Fail(kStatusWriteError);
            decoder_.SetTimeOfWeekMs(static_cast<int32_t>(ms));
            decoder_.DecodeMessage(geo, message);
            if (decoder_.status != 0) return Fail(decoder_.status);
        }
    }
    return Finish();
}
