#pragma once

// The RINEX SBAS broadcast ("B") file writer (RINEX 2.11 layout): the raw
// messages of a W-file, or the messages held by a services facade, one
// record each.

#include <cstdint>
#include <string>

#include "foundation/buffered_file.h"

class AuxDataServer;
struct ObsHeader;

class SbasBFileWriter {
public:
    // No names: the caller stores the b-file name into bFileName.
    SbasBFileWriter();
    SbasBFileWriter(const char* wFileName, const char* bFileName);
    // Closes the output file and the W-file.
    virtual ~SbasBFileWriter();
    SbasBFileWriter(const SbasBFileWriter&) = delete;
    SbasBFileWriter& operator=(const SbasBFileWriter&) = delete;

    // Without a source the messages are read from the W-file, with one from
    // the facade (and the header data from header).  0 or a status: 13/14
    // W-file, 25 b-file not made, 30 header missing, 31 a write failed,
    // 39 the W-file holds no raw message.
    int Write(float* percent, AuxDataServer* source, ObsHeader* header);

    std::string bFileName;
    std::string wFileName;

private:
    bool WriteHeader(const uint8_t wHeader[]);
    // One record image: type, length byte, GEO, time of week (ms), message bytes.
    void WriteMessage(const uint8_t* record, int messageBytes, int week);

    BufferedFile out_;
    BufferedFile wfile_;
};
