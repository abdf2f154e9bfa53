#pragma once

// Broadcast ephemeris records of GPS, GLONASS and SBAS GEO satellites.  The
// 128-byte bodies are the records of the raw set's E-file, so their layout is
// a file format: packed, little-endian, fixed offsets.  Encode/Decode below
// turn a record into its stored bytes and back field by field, so the bytes
// never depend on the host.  Members are unaligned: read and write them by
// value, never bind a reference to one (std::max, range-for, EXPECT_EQ).

#include <cstddef>
#include <cstdint>

#include "foundation/sat_number.h"
#include "nep/gps_time.h"


inline constexpr std::size_t kEphemerisBodySize = 128;
inline constexpr std::size_t kEphemerisRecordSize = 132;   // int32 sat + body
inline constexpr std::size_t kEphemerisFileRecordSize = 129;   // E-file: uint8 sat + body

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "stored records need IEEE single and double");

#pragma pack(push, 1)

// Angles and rates in semicircles and semicircles/s as broadcast; times in
// GPS seconds.
struct GpsEphemeris {
    int16_t wn;          // full GPS week of tow
    int32_t tow;         // transmission time, s of week
    float tgd;           // group delay, s
    int32_t iodc;
    int32_t toc;         // clock reference time, s of week
    float af2;           // s/s²
    float af1;           // s/s
    float af0;           // s
    int32_t iode;
    float deltaN;        // semicircles/s
    double m0;           // semicircles
    double e;
    double sqrtA;        // m^½
    int32_t toe;         // ephemeris reference time, s of week
    float cic;           // rad
    float crc;           // m
    float cis;           // rad
    float crs;           // m
    float cuc;           // rad
    float cus;           // rad
    double omega0;       // semicircles, at the week epoch
    double omega;        // semicircles
    double i0;           // semicircles
    float omegaDot;      // semicircles/s
    float idot;          // semicircles/s
    int16_t accuracy;    // as delivered by the source
    int16_t health;      // 0 = healthy
    int16_t reserved;    // carried unchanged
};

// Times of day (tk, tb) are Moscow time; the day of tow anchors them.
struct GloEphemeris {
    uint16_t week;
    uint32_t tow;             // s of week
    int32_t dayOfFourYears;   // 1-1461 in the four-year interval starting with a leap year
    uint32_t tk;              // message frame time, s of day
    double tb;                // ephemeris reference time, s of day
    float tauN;               // satellite clock offset, s
    float gammaN;             // relative frequency offset
    double tauC;              // GLONASS system time to UTC(SU), s
    double x, y, z;           // m, PZ-90
    double vx, vy, vz;        // m/s
    double ax, ay, az;        // lunisolar acceleration, m/s²
    double frequencyL1;       // Hz
    int8_t channel;           // frequency channel k
    uint8_t age;              // En, days; the issue key of the store
    uint16_t health;          // 0 = healthy
    uint8_t reserved[6];      // carried unchanged (the RINEX reader sets byte 124 of the body to 2)
};

struct GeoEphemeris {
    int16_t week;        // GPS week of tow
    int32_t tow;         // GPS time of week of the message, s
    uint8_t iodn;
    uint8_t ura;         // 15 = do not use
    int32_t t0;          // reference time, s of the GPS day
    double x, y, z;      // m, WGS84
    double vx, vy, vz;   // m/s
    double ax, ay, az;   // m/s²
    float agf0;          // s
    float agf1;          // s/s
    uint8_t reserved[36];
};

// The unit in which every reader hands an ephemeris to the store: the body is
// read as gps, glo or geo by the system of sat.
struct EphemerisRecord {
    int32_t sat;
    union {
        GpsEphemeris gps;
        GloEphemeris glo;
        GeoEphemeris geo;
        uint8_t body[kEphemerisBodySize];
    };
};

#pragma pack(pop)

static_assert(sizeof(GpsEphemeris) == kEphemerisBodySize);
static_assert(sizeof(GloEphemeris) == kEphemerisBodySize);
static_assert(sizeof(GeoEphemeris) == kEphemerisBodySize);
static_assert(sizeof(EphemerisRecord) == kEphemerisRecordSize);
static_assert(offsetof(GpsEphemeris, m0) == 38 && offsetof(GpsEphemeris, toe) == 62 &&
              offsetof(GpsEphemeris, omega0) == 90 && offsetof(GpsEphemeris, accuracy) == 122);
static_assert(offsetof(GloEphemeris, tb) == 14 && offsetof(GloEphemeris, x) == 38 &&
              offsetof(GloEphemeris, frequencyL1) == 110 && offsetof(GloEphemeris, health) == 120);
static_assert(offsetof(GeoEphemeris, t0) == 8 && offsetof(GeoEphemeris, x) == 12 &&
              offsetof(GeoEphemeris, agf0) == 84 && offsetof(GeoEphemeris, reserved) == 92);
static_assert(offsetof(EphemerisRecord, body) == 4);

// Stored bytes of the body, by the system of r.sat.  A number outside 1-96
// has no layout: its body bytes are copied as they are.
void EncodeEphemerisBody(const EphemerisRecord& r, uint8_t out[kEphemerisBodySize]);
// Fills out (sat and body) from stored bytes; false for a sat outside 1-96
// (out->sat is set and the body copied as it is).
bool DecodeEphemerisBody(int sat, const uint8_t in[kEphemerisBodySize], EphemerisRecord* out);

// The 132-byte form (int32 sat, then the body) of the container formats.
void EncodeEphemerisRecord(const EphemerisRecord& r, uint8_t out[kEphemerisRecordSize]);
bool DecodeEphemerisRecord(const uint8_t in[kEphemerisRecordSize], EphemerisRecord* out);

// Transmission time (wn/week, tow) of a record; it orders the walks across
// satellites and systems.  Invalid for a sat outside 1-96.
GpsTime TransmissionTime(const EphemerisRecord& r);
