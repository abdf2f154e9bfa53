#pragma once

// Readers of RINEX navigation files: GPS ("N", version 2, and version 3 files
// of GPS, GLONASS and SBAS, mixed ones included), GLONASS ("G", version 2)
// and GEO ("H", version 2).  Records hold the values as written (two-digit
// years in version 2, kilometres, the file's signs); turning them into
// ephemeris records is the RINEX file class's business.

#include <cstdint>

#include "rinex/rinex_text_reader.h"

struct RinexNavHeader : RinexHeaderCommon {
    static constexpr uint32_t kAlpha = 0x08;
    static constexpr uint32_t kBeta = 0x10;
    static constexpr uint32_t kUtc = 0x20;
    static constexpr uint32_t kLeapSeconds = 0x40;
    static constexpr uint32_t kEndOfHeader = 0x80;

    double alpha[4] = {0, 0, 0, 0};
    double beta[4] = {0, 0, 0, 0};
    double a0 = 0.0;
    double a1 = 0.0;
    int32_t tot = 0;
    int32_t wnt = 0;
    int32_t leapSeconds = 0;
};

struct RinexGloNavHeader : RinexHeaderCommon {
    static constexpr uint32_t kLeapSeconds = 0x08;
    static constexpr uint32_t kCorrection = 0x10;
    static constexpr uint32_t kEndOfHeader = 0x20;

    int32_t corrYear = 0;
    int32_t corrMonth = 0;
    int32_t corrDay = 0;
    double corrToSystemTime = 0.0;   // as written: -tauC
    int32_t leapSeconds = 0;
};

struct RinexGeoNavHeader : RinexHeaderCommon {
    static constexpr uint32_t kLeapSeconds = 0x08;
    static constexpr uint32_t kEndOfHeader = 0x10;

    int32_t leapSeconds = 0;
};

// One GLONASS record (version 2 "G" files, "R" records of version 3 files).
struct RinexGloNavRecord {
    int32_t slot = 0;
    int32_t year = 0;   // as written
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double second = 0.0;
    double clockBias = 0.0;          // -tauN
    double relFrequencyBias = 0.0;   // gammaN
    double frameTime = 0.0;
    double x = 0, y = 0, z = 0;      // km
    double vx = 0, vy = 0, vz = 0;   // km/s
    double ax = 0, ay = 0, az = 0;   // km/s²
    double health = 0.0;
    double frequencyNumber = 0.0;
    double age = 0.0;
};

// One GEO record (version 2 "H" files, "S" records of version 3 files).
struct RinexGeoNavRecord {
    int32_t sat = 0;   // SatNumber: the file's number (PRN - 100) + 45
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double second = 0.0;
    double clockBias = 0.0;          // aGf0
    double relFrequencyBias = 0.0;   // aGf1
    double transmissionTime = 0.0;
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double ax = 0, ay = 0, az = 0;
    double health = 0.0;
    double ura = 0.0;
    double iodn = 0.0;
};

struct RinexGpsNavBody {
    // The largest double: the transmission time field was blank.
    static constexpr double kNoTransmissionTime = 1.7976931348623157e308;

    int32_t prn = 0;
    int32_t year = 0;   // as written: two digits in version 2, four in version 3
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double second = 0.0;
    double clockBias = 0.0;
    double clockDrift = 0.0;
    double clockDriftRate = 0.0;
    // The six broadcast-orbit lines in file order: IODE, Crs, dn, M0; Cuc, e,
    // Cus, sqrtA; Toe, Cic, OMEGA0, Cis; i0, Crc, omega, OMEGADOT; IDOT, codes
    // on L2, GPS week, L2 P flag; accuracy, health, TGD, IODC.
    double orbit[24] = {};
    double transmissionTime = 0.0;
};

// A record of a GPS navigation file: the body named by system is filled.
struct RinexNavRecord {
    static constexpr int kGps = 0;
    static constexpr int kGlonass = 1;
    static constexpr int kSbas = 2;

    int32_t sat = 0;   // SatNumber
    int32_t system = kGps;
    RinexGpsNavBody gps;
    RinexGloNavRecord glo;
    RinexGeoNavRecord geo;
};

class RinexNavReader : public RinexTextReader {
public:
    bool Probe() override;
    // 0 with a record; 2 a record of another system (version 3) or a GPS
    // number outside 1-32, read past; 3 a read error; 4 the end of the file
    // before a complete record; 5 a record with a field that is not a
    // number, read past whole.
    int ReadRecord(RinexNavRecord* out);
    const RinexNavHeader& GetHeader() const { return header_; }

protected:
    RinexHeaderCommon& Common() override { return header_; }
    void ClearHeader() override { header_ = RinexNavHeader(); }
    int LabelId(const char* text) const override;
    int EndOfHeaderId() const override;
    uint32_t EndOfHeaderFlag() const override { return RinexNavHeader::kEndOfHeader; }
    char KindLetter() const override { return 'N'; }
    bool KindLine(int id, const std::string& line) override;

private:
    int ReadVersion2(RinexNavRecord* out);
    int ReadVersion3(RinexNavRecord* out);
    // Reads past the lines of a version 3 record that follow its last
    // expected one (lines that do not start a record).
    int SkipContinuation();

    RinexNavHeader header_;
};

class RinexGloNavReader : public RinexTextReader {
public:
    bool Probe() override;
    // 0 with a record; 3 a read error; 4 the end of the file before a
    // complete record; 5 a record with a field that is not a number, read past.
    int ReadRecord(RinexGloNavRecord* out);
    const RinexGloNavHeader& GetHeader() const { return header_; }

protected:
    RinexHeaderCommon& Common() override { return header_; }
    void ClearHeader() override { header_ = RinexGloNavHeader(); }
    int LabelId(const char* text) const override;
    int EndOfHeaderId() const override;
    uint32_t EndOfHeaderFlag() const override { return RinexGloNavHeader::kEndOfHeader; }
    char KindLetter() const override { return 'G'; }
    bool KindLine(int id, const std::string& line) override;

private:
    RinexGloNavHeader header_;
};

class RinexGeoNavReader : public RinexTextReader {
public:
    bool Probe() override;
    // As RinexGloNavReader::ReadRecord.
    int ReadRecord(RinexGeoNavRecord* out);
    const RinexGeoNavHeader& GetHeader() const { return header_; }

protected:
    RinexHeaderCommon& Common() override { return header_; }
    void ClearHeader() override { header_ = RinexGeoNavHeader(); }
    int LabelId(const char* text) const override;
    int EndOfHeaderId() const override;
    uint32_t EndOfHeaderFlag() const override { return RinexGeoNavHeader::kEndOfHeader; }
    char KindLetter() const override { return 'H'; }
    bool KindLine(int id, const std::string& line) override;

private:
    RinexGeoNavHeader header_;
};

// Year (four digits) and day of year of a file's first record.  False, with
// both outputs untouched, when the file cannot be read as its kind or has no
// record.
bool GetNavFileDate(const char* path, int* dayOfYear, int* year);
bool GetGloNavFileDate(const char* path, int* dayOfYear, int* year);
bool GetGeoNavFileDate(const char* path, int* dayOfYear, int* year);
