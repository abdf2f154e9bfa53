#pragma once

// Reader of RINEX meteorological ("M") files: the header with its observation
// types and sensors, then one record per epoch with the values in the order
// of the types.

#include <cstdint>

#include "rinex/rinex_text_reader.h"

inline constexpr int kRinexMetMaxTypes = 30;

struct RinexMetSensor {
    char code[3] = {};                  // two-letter observation type
    double position[4] = {0, 0, 0, 0};  // x, y, z, height
    char model[21] = {};
    char type[21] = {};
    double accuracy = 0.0;
};

struct RinexMetHeader : RinexHeaderCommon {
    static constexpr uint32_t kMarkerName = 0x08;
    static constexpr uint32_t kMarkerNumber = 0x10;
    static constexpr uint32_t kTypes = 0x20;
    static constexpr uint32_t kSensorModel = 0x40;
    static constexpr uint32_t kSensorPosition = 0x80;
    static constexpr uint32_t kEndOfHeader = 0x100;

    int32_t typeCount = 0;   // 1-30 once the types line was read
    char markerName[61] = {};
    char markerNumber[21] = {};
    RinexMetSensor sensors[kRinexMetMaxTypes];
};

struct RinexMetRecord {
    int32_t year = 0;   // as written (two digits in version 2)
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    double values[kRinexMetMaxTypes] = {};   // in the order of the header's types; 0 when blank
};

class RinexMetReader : public RinexTextReader {
public:
    bool Probe() override;
    // 0 with a record; 3 a read error; 4 the end of the file before a
    // complete record; 5 a record with a value that is not a number, read past.
    int ReadRecord(RinexMetRecord* out);
    const RinexMetHeader& GetHeader() const { return header_; }

protected:
    RinexHeaderCommon& Common() override { return header_; }
    void ClearHeader() override;
    int LabelId(const char* text) const override;
    int EndOfHeaderId() const override;
    uint32_t EndOfHeaderFlag() const override { return RinexMetHeader::kEndOfHeader; }
    char KindLetter() const override { return 'M'; }
    bool KindLine(int id, const std::string& line) override;
    void FinishHeader() override;

private:
    struct PendingSensorLine {
        char code[3];
        char model[21];
        char type[21];
        double accuracy;
        double position[4];
    };

    RinexMetHeader header_;
    // Sensor lines wait for END OF HEADER, where they find their type.
    PendingSensorLine models_[kRinexMetMaxTypes] = {};
    PendingSensorLine positions_[kRinexMetMaxTypes] = {};
    int modelCount_ = 0;
    int positionCount_ = 0;
};

bool GetMetFileDate(const char* path, int* dayOfYear, int* year);
