#pragma once

// The records the chip decoder hands out.  They are packed little-endian byte
// images read at fixed offsets by the host, so their layouts are an interface
// format between the two libraries.  Members are unaligned: read them by
// value, never bind a reference to one.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "nep/ion_utc_record.h"

static_assert(std::endian::native == std::endian::little, "the records are stored as little-endian images");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "the records need IEEE single and double");

inline constexpr std::size_t kVimoEphemerisRecordSize = 133;
inline constexpr std::size_t kVimoEpochRecordSize = 624;
inline constexpr int kVimoMaxChannels = 12;

#pragma pack(push, 1)

// One satellite's broadcast ephemeris; angles in semicircles as broadcast.
struct VimoEphemerisRecord {
    uint32_t sat;
    uint8_t zero;
    uint16_t week;         // full GPS week of subframe 1
    uint32_t tow;          // time of week of subframe 1, s
    float tgd;             // s
    uint32_t iodc;
    uint32_t toc;          // s
    float af2;             // s/s²
    float af1;             // s/s
    float af0;             // s
    uint32_t iode;
    float deltaN;          // semicircles/s
    double m0;             // semicircles
    double e;
    double sqrtA;          // m^½
    uint32_t toe;          // s
    float cic;             // rad
    float crc;             // m
    float cis;             // rad
    float crs;             // m
    float cuc;             // rad
    float cus;             // rad
    double omega0;         // semicircles
    double omega;          // semicircles
    double i0;             // semicircles
    float omegaDot;        // semicircles/s
    float idot;            // semicircles/s
    uint16_t ura;          // URA index
    uint16_t health;       // the six health bits of subframe 1
    uint16_t fitInterval;  // fit interval flag
};

struct VimoChannelEntry {
    uint32_t sat;             // PRN
    double travelTime;        // signal travel time, s
    double phase;             // carrier phase, cycles
    uint8_t one;              // always 1
    uint8_t restartCount;     // restarts of the satellite's phase (mod 256)
    double doppler;           // Hz
    uint8_t cn0;              // dB-Hz
    uint8_t channel;          // receiver channel
    uint8_t zero[8];
    uint16_t restartCount16;  // the same count again
    uint8_t phaseFlags;       // 0x80 restarted, 0x14 restarted with no delta range, 0x40 phase errors
    uint8_t signalFlags;      // 0x01 low power, 0x02 not synchronised, 0x04 sync flag 0x08 without 0x10
};

struct VimoEpochRecord {
    uint32_t week;              // clock status week
    double tow;                 // whole seconds
    uint16_t navValidity;       // 2 when the epoch had no navigation solution
    uint16_t navType;
    double latitude;            // degrees
    double longitude;           // degrees
    double heightEllipsoid;     // m
    double heightMsl;           // m
    uint8_t mapDatum;
    double clockBias;           // m
    double clockDrift;          // m/s
    uint16_t positionQuality;   // always 0
    uint8_t clockRestart;       // 1 when the clock-jump check restarted the phases
    double speed;               // m/s over ground
    double course;              // degrees
    double climbRate;           // m/s
    uint32_t count;             // valid channel entries
    VimoChannelEntry channels[kVimoMaxChannels];
};

#pragma pack(pop)

static_assert(sizeof(VimoEphemerisRecord) == kVimoEphemerisRecordSize);
static_assert(offsetof(VimoEphemerisRecord, week) == 5 && offsetof(VimoEphemerisRecord, iode) == 35 &&
              offsetof(VimoEphemerisRecord, m0) == 43 && offsetof(VimoEphemerisRecord, toe) == 67 &&
              offsetof(VimoEphemerisRecord, omega0) == 95 && offsetof(VimoEphemerisRecord, omegaDot) == 119 &&
              offsetof(VimoEphemerisRecord, ura) == 127 && offsetof(VimoEphemerisRecord, fitInterval) == 131);
static_assert(sizeof(VimoChannelEntry) == 44);
static_assert(offsetof(VimoChannelEntry, doppler) == 22 && offsetof(VimoChannelEntry, restartCount16) == 40);
static_assert(sizeof(VimoEpochRecord) == kVimoEpochRecordSize);
static_assert(offsetof(VimoEpochRecord, mapDatum) == 48 && offsetof(VimoEpochRecord, clockDrift) == 57 &&
              offsetof(VimoEpochRecord, clockRestart) == 67 && offsetof(VimoEpochRecord, count) == 92 &&
              offsetof(VimoEpochRecord, channels) == 96);
