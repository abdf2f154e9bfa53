#pragma once

// Reader of RINEX SBAS broadcast ("B") files: one record per received
// message, the message bytes kept as the hexadecimal text of the file.

#include <cstdint>

#include "foundation/dyn_array.h"
#include "rinex/rinex_text_reader.h"

struct SbasBHeaderItem {
    int32_t index = 0;
    char type[21] = {};
    char version[21] = {};
};

struct SbasBHeader : RinexHeaderCommon {
    static constexpr uint32_t kReceiver = 0x08;
    static constexpr uint32_t kEndOfHeader = 0x10;

    DynArray<SbasBHeaderItem> receivers{64, 64};
};

struct SbasBRecord {
    // Message bytes kept of one record: the text holds two characters a byte.
    static constexpr int kMaxMessageBytes = 128;

    int32_t prn = 0;
    int32_t year = 0;   // four digits
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double second = 0.0;
    char band[3] = {};
    char message[2 * kMaxMessageBytes + 1] = {};
    int32_t messageType = 0;
    int32_t channel = 0;
    char source[4] = {};
};

class SbasBReader : public RinexTextReader {
public:
    bool Probe() override;
    // 0 with a record; 3 a read error; 4 the end of the file before a
    // complete record.
    int ReadRecord(SbasBRecord* out);
    const SbasBHeader& GetHeader() const { return header_; }
    // Read position and file size, for progress figures.
    int32_t Position() const { return file_.position; }
    int32_t Size() const { return file_.fileSize; }

protected:
    RinexHeaderCommon& Common() override { return header_; }
    void ClearHeader() override { header_ = SbasBHeader(); }
    int LabelId(const char* text) const override;
    int EndOfHeaderId() const override;
    uint32_t EndOfHeaderFlag() const override { return SbasBHeader::kEndOfHeader; }
    char KindLetter() const override { return 'B'; }
    bool KindLine(int id, const std::string& line) override;

private:
    SbasBHeader header_;
};

// Year and day of year of the first record of a RINEX SBAS broadcast file;
// 1 on success, 0 when the file cannot be read or has no record.
int GetSbasFileDate(const char* bFileName, int* dayOfYear, int* year);
