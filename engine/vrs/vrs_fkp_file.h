#pragma once

// Area-correction (FKP) records and their binary file, the fFile: a table of
// station positions followed by time-ordered records of any of the stations.
// A reader selects one station by its position and asks for the latest record
// of that station that is at most a minute old at a requested time.
//
// Little-endian, no padding:
//   header   "fFile", int16 version 2, int16 n
//   stations n times double x, y, z (ECEF metres)
//   records  int32 week, double tow, int16 station (0 .. n-1), uint32 mask,
//            k entries of int32 iod and float orbitNorth, orbitEast,
//            ionoNorth, ionoEast (k = bits set in the mask), int16 k

#include <cstdint>
#include <vector>

#include "foundation/xyz.h"
#include "vrs/vrs_record_file.h"

inline constexpr int kFkpMaxEntries = 12;

struct FkpEntry {
    std::int32_t iod = 0;
    float orbitNorth = 0.0f;
    float orbitEast = 0.0f;
    float ionoNorth = 0.0f;
    float ionoEast = 0.0f;
};

// The mask is one word of GPS satellites (VRS index 0-31); the entries follow
// its set bits in ascending order.  GLONASS satellites have no place in it.
struct FkpRecord {
    std::int32_t week = 0;
    double tow = 0.0;
    std::uint32_t mask = 0;
    FkpEntry entries[kFkpMaxEntries] = {};
};

int FkpEntryCount(const FkpRecord& record);

// Puts the entry of satellite svId at its place in the record.  False, and
// the record unchanged, for a satellite outside 0-31, one the record holds
// already, or a full record.
bool AddFkpEntry(FkpRecord& record, int svId, const FkpEntry& entry);

class FkpFileBase {
public:
    virtual ~FkpFileBase() = default;
    virtual bool Create(const char* path, std::int16_t n) = 0;
    virtual bool SetStation(double x, double y, double z, std::int16_t i) = 0;
    virtual bool WriteEpoch(std::int16_t station, const FkpRecord* record) = 0;
    virtual bool Open(const char* path) = 0;
    virtual bool SelectStationByGeodetic(double latitude, double longitude) = 0;
    virtual bool SelectStationByXyz(double x, double y, double z) = 0;
    virtual std::int16_t GetStationCount() = 0;
    virtual bool GetStation(double xyz[3], std::int16_t i) = 0;
    virtual bool ReadEpochAt(FkpRecord* out, double tow, int week) = 0;
    virtual std::int16_t ReadNextRecord(FkpRecord* out) = 0;
};

// An object is idle, writing (after Create: station slots, no table) or
// reading (after Open: the station table loaded).  A reader that meets a
// damaged record stops reading the file; the table stays.
class FkpFile final : public FkpFileBase {
public:
    // A record older than this is not returned by ReadEpochAt.
    static constexpr double kMaxAge = 60.0;

    // Writes the header with n zeroed stations; n must be positive.
    bool Create(const char* path, std::int16_t n) override;
    // Fills station slot i of a file being written.
    bool SetStation(double x, double y, double z, std::int16_t i) override;
    // Appends a record of at most 12 satellites.
    bool WriteEpoch(std::int16_t station, const FkpRecord* record) override;
    bool Open(const char* path) override;
    // Latitude and longitude in radians; a station within about 6 m matches.
    bool SelectStationByGeodetic(double latitude, double longitude) override;
    // The first station closer than 1 m.
    bool SelectStationByXyz(double x, double y, double z) override;
    std::int16_t GetStationCount() override { return stationCount_; }
    bool GetStation(double xyz[3], std::int16_t i) override;
    // Reads forward up to (week, tow); week < 0 takes the week of the records.
    bool ReadEpochAt(FkpRecord* out, double tow, int week) override;
    // The station index of the next record, -1 at the end or at damage.
    std::int16_t ReadNextRecord(FkpRecord* out) override;

private:
    enum class Step { Read, End, Damage };
    struct RecordTime {
        std::int32_t week = 0;
        double tow = 0.0;
        std::int64_t start = -1;  // file position of the record
    };

    void Reset();
    bool IsReading() const { return file_.IsReading() && !stations_.empty(); }
    Step ReadTime(RecordTime& time);
    Step ReadBody(std::int16_t& station, FkpRecord& body);
    bool ReadTable();

    VrsRecordFile file_;
    std::int16_t stationCount_ = 0;
    std::int16_t selected_ = -1;
    std::vector<Xyz> stations_;  // only while reading
    FkpRecord current_;
    std::int64_t currentPos_ = -1;
};

// Kind 0 gives a new idle object; any other kind, or no memory, null.
FkpFile* CreateFkpFile(int kind);
// Kind 0 deletes the object; any other kind leaves it.
void DeleteFkpFile(int kind, FkpFileBase* file);
