#pragma once

// The W-file writer: every SBAS message becomes a raw record and is decoded
// into the correction records that follow it.  The messages come either from
// a RINEX SBAS broadcast file, which is read twice (the first pass only
// learns the masks, so corrections before the file's first mask message are
// decoded too), or from the message list of a services facade.

#include <cstdint>
#include <string>

#include "foundation/sbas_decode.h"
#include "foundation/buffered_file.h"
#include "rinex/rinex_sbas_reader.h"

class AuxDataServer;
struct ObsHeader;

class WFileWriter {
public:
    // A writer for the messages of a services facade.
    WFileWriter();
    // A writer of the RINEX SBAS broadcast file; Status() 25 when it cannot
    // be opened, 26 when it is no SBAS broadcast file.
    explicit WFileWriter(const char* bFileName);
    // Prints the record statistics; closes the output and the b-file.
    ~WFileWriter();
    WFileWriter(const WFileWriter&) = delete;
    WFileWriter& operator=(const WFileWriter&) = delete;

    // Writes the whole W-file from source (header gives the header data) or,
    // without a source, from the b-file.  0 or a status: 13 output not made,
    // 25/26 b-file, 30 header missing, 31 a write failed (the output is
    // deleted), 39 b-file without records.
    int WriteWFile(float* percent, const char* wFileName, AuxDataServer* source, ObsHeader* header);
    // Decodes one message line ("GEO,64 hex digits"); 0 when refused.
    int DecodeLine(char* line) { return decoder_.DecodeLine(line); }

    int Status() const { return status_; }
    const SbasMessageDecoder& Decoder() const { return decoder_; }
    // Input messages refused before decoding (GEO, length or time out of range).
    int32_t RefusedInputs() const { return refusedInputs_; }
    // Records of the b-file's last pass refused for a field that is not a
    // number, and where the first stands.
    int32_t RefusedRecords() const { return reader_.GetRefusedRecords(); }
    const std::string& FirstRefused() const { return reader_.GetFirstRefused(); }

private:
    bool CreateOutput(const char* wFileName, const uint8_t header[]);
    bool WriteRaw(int geo, int64_t timeOfWeekMs, const uint8_t message[kSbasMessageBytes]);
    int Fail(int status);
    int Finish();

    SbasMessageDecoder decoder_;
    BufferedFile out_;
    std::string outName_;
    int32_t status_ = 0;
    int32_t refusedInputs_ = 0;
    SbasBReader reader_;
    bool haveReader_ = false;
};
