#pragma once

// The values of a broadcast navigation record, one table per record kind:
// where each value stands in the record, its unit in the file, and which
// member of the stored ephemeris it is.  The reader places values by these
// tables, the writer fills records from them and the transfer into the
// ephemeris store takes values back through them, so the three cannot drift.
//
// Line 0 is the record's first line: its three values follow the epoch.
// Lines 1.. are the broadcast-orbit lines of four values each.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "foundation/constants.h"
#include "foundation/ephemeris_records.h"
#include "foundation/orbit.h"
#include "rinex/rinex_nav_reader.h"

namespace navfields {

inline constexpr std::size_t kValueWidth = 19;
inline constexpr int kValuesPerLine = 4;
inline constexpr int kGpsOrbitLines = 7;
inline constexpr int kStateOrbitLines = 3;   // GLONASS and GEO

// Column of a first-line value (version 2: after I2,5I3,F5.1; version 3:
// after A1,I2,I5,5I3).  Orbit lines start where the reader finds them.
constexpr std::size_t FirstLineColumn(int slot, bool version3)
{
    return (version3 ? 23 : 22) + kValueWidth * static_cast<std::size_t>(slot);
}
constexpr std::size_t OrbitColumn(std::size_t lineStart, int slot)
{
    return lineStart + kValueWidth * static_cast<std::size_t>(slot);
}

// Files write angles in radians and states in kilometres; the stored
// records keep semicircles and metres.
enum class Unit { kPlain, kSemicircles, kKilometres };

constexpr double ToFile(Unit unit, double stored)
{
    switch (unit) {
    case Unit::kSemicircles: return stored * orbit::kNavPi;
    case Unit::kKilometres: return stored * 0.001;
    default: return stored;
    }
}
constexpr double FromFile(Unit unit, double value)
{
    switch (unit) {
    case Unit::kSemicircles: return value / orbit::kNavPi;
    case Unit::kKilometres: return value * 1000.0;
    default: return value;
    }
}

// A file value cut toward zero into T's range (a file's NaN gives 0).
template <class T>
T Truncated(double v)
{
    if (!(v == v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

// One value of a record.  get is null for a value that is not stored (the
// writer derives it from the record's times or writes 0); set is null for a
// value the transfer derives otherwise or does not keep.  file names the
// reader's member for record kinds that have one per value.
template <class Stored, class FileRecord>
struct Field {
    int line;
    int slot;
    Unit unit;
    double FileRecord::*file;
    double (*get)(const Stored&);
    void (*set)(Stored&, double);
};

using GpsField = Field<GpsEphemeris, RinexGpsNavBody>;
using GloField = Field<GloEphemeris, RinexGloNavRecord>;
using GeoField = Field<GeoEphemeris, RinexGeoNavRecord>;

// GPS values are read line by line into the record's clock values and its
// orbit array in file order; the orbit array holds no member per value.
inline double GpsFileValue(const RinexGpsNavBody& b, int line, int slot)
{
    if (line == 0) return slot == 0 ? b.clockBias : slot == 1 ? b.clockDrift : b.clockDriftRate;
    return b.orbit[kValuesPerLine * (line - 1) + slot];
}

constexpr Unit kPlain = Unit::kPlain;
constexpr Unit kSemi = Unit::kSemicircles;
constexpr Unit kKm = Unit::kKilometres;

// Members of the packed records are read and written by value only.
inline constexpr GpsField kGpsFields[] = {
    {0, 0, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.af0; },
     [](GpsEphemeris& e, double v) { e.af0 = static_cast<float>(v); }},
    {0, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.af1; },
     [](GpsEphemeris& e, double v) { e.af1 = static_cast<float>(v); }},
    {0, 2, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.af2; },
     [](GpsEphemeris& e, double v) { e.af2 = static_cast<float>(v); }},
    {1, 0, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.iode; },
     [](GpsEphemeris& e, double v) { e.iode = Truncated<int32_t>(v) & 0xFF; }},
    {1, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.crs; },
     [](GpsEphemeris& e, double v) { e.crs = static_cast<float>(v); }},
    {1, 2, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.deltaN; },
     [](GpsEphemeris& e, double v) { e.deltaN = static_cast<float>(v); }},
    {1, 3, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.m0; },
     [](GpsEphemeris& e, double v) { e.m0 = v; }},
    {2, 0, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.cuc; },
     [](GpsEphemeris& e, double v) { e.cuc = static_cast<float>(v); }},
    {2, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.e; },
     [](GpsEphemeris& e, double v) { e.e = v; }},
    {2, 2, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.cus; },
     [](GpsEphemeris& e, double v) { e.cus = static_cast<float>(v); }},
    {2, 3, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.sqrtA; },
     [](GpsEphemeris& e, double v) { e.sqrtA = v; }},
    {3, 0, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.toe; },
     [](GpsEphemeris& e, double v) { e.toe = Truncated<int32_t>(v); }},
    {3, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.cic; },
     [](GpsEphemeris& e, double v) { e.cic = static_cast<float>(v); }},
    {3, 2, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.omega0; },
     [](GpsEphemeris& e, double v) { e.omega0 = v; }},
    {3, 3, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.cis; },
     [](GpsEphemeris& e, double v) { e.cis = static_cast<float>(v); }},
    {4, 0, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.i0; },
     [](GpsEphemeris& e, double v) { e.i0 = v; }},
    {4, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.crc; },
     [](GpsEphemeris& e, double v) { e.crc = static_cast<float>(v); }},
    {4, 2, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.omega; },
     [](GpsEphemeris& e, double v) { e.omega = v; }},
    {4, 3, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.omegaDot; },
     [](GpsEphemeris& e, double v) { e.omegaDot = static_cast<float>(v); }},
    {5, 0, kSemi, nullptr, [](const GpsEphemeris& e) -> double { return e.idot; },
     [](GpsEphemeris& e, double v) { e.idot = static_cast<float>(v); }},
    {5, 1, kPlain, nullptr, nullptr, nullptr},   // codes on L2
    {5, 2, kPlain, nullptr, nullptr, nullptr},   // week of Toe
    {5, 3, kPlain, nullptr, nullptr, nullptr},   // L2 P data flag
    {6, 0, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.accuracy; },
     [](GpsEphemeris& e, double v) { e.accuracy = Truncated<int16_t>(v); }},
    {6, 1, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.health; },
     [](GpsEphemeris& e, double v) { e.health = Truncated<int16_t>(v); }},
    {6, 2, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.tgd; },
     [](GpsEphemeris& e, double v) { e.tgd = static_cast<float>(v); }},
    {6, 3, kPlain, nullptr, [](const GpsEphemeris& e) -> double { return e.iodc; },
     [](GpsEphemeris& e, double v) { e.iodc = Truncated<int32_t>(v) & 0x3FF; }},
    {7, 0, kPlain, nullptr, nullptr, nullptr},   // transmission time
};

inline constexpr GloField kGloFields[] = {
    {0, 0, kPlain, &RinexGloNavRecord::clockBias,
     [](const GloEphemeris& e) { return -static_cast<double>(e.tauN); },
     [](GloEphemeris& e, double v) { e.tauN = static_cast<float>(-v); }},
    {0, 1, kPlain, &RinexGloNavRecord::relFrequencyBias, [](const GloEphemeris& e) -> double { return e.gammaN; },
     [](GloEphemeris& e, double v) { e.gammaN = static_cast<float>(v); }},
    {0, 2, kPlain, &RinexGloNavRecord::frameTime, nullptr, nullptr},   // from tk
    {1, 0, kKm, &RinexGloNavRecord::x, [](const GloEphemeris& e) -> double { return e.x; },
     [](GloEphemeris& e, double v) { e.x = v; }},
    {1, 1, kKm, &RinexGloNavRecord::vx, [](const GloEphemeris& e) -> double { return e.vx; },
     [](GloEphemeris& e, double v) { e.vx = v; }},
    {1, 2, kKm, &RinexGloNavRecord::ax, [](const GloEphemeris& e) -> double { return e.ax; },
     [](GloEphemeris& e, double v) { e.ax = v; }},
    {1, 3, kPlain, &RinexGloNavRecord::health, [](const GloEphemeris& e) -> double { return e.health; },
     [](GloEphemeris& e, double v) { e.health = Truncated<uint16_t>(v); }},
    {2, 0, kKm, &RinexGloNavRecord::y, [](const GloEphemeris& e) -> double { return e.y; },
     [](GloEphemeris& e, double v) { e.y = v; }},
    {2, 1, kKm, &RinexGloNavRecord::vy, [](const GloEphemeris& e) -> double { return e.vy; },
     [](GloEphemeris& e, double v) { e.vy = v; }},
    {2, 2, kKm, &RinexGloNavRecord::ay, [](const GloEphemeris& e) -> double { return e.ay; },
     [](GloEphemeris& e, double v) { e.ay = v; }},
    {2, 3, kPlain, &RinexGloNavRecord::frequencyNumber, [](const GloEphemeris& e) -> double { return e.channel; },
     [](GloEphemeris& e, double v) {
         // Some files write a negative channel as its unsigned byte (254 for -2).
         const auto channel = static_cast<int8_t>(static_cast<uint8_t>(Truncated<int32_t>(v) & 0xFF));
         e.frequencyL1 = gnss::kGloL1Base + channel * gnss::kGloL1Step;
         e.channel = channel;
     }},
    {3, 0, kKm, &RinexGloNavRecord::z, [](const GloEphemeris& e) -> double { return e.z; },
     [](GloEphemeris& e, double v) { e.z = v; }},
    {3, 1, kKm, &RinexGloNavRecord::vz, [](const GloEphemeris& e) -> double { return e.vz; },
     [](GloEphemeris& e, double v) { e.vz = v; }},
    {3, 2, kKm, &RinexGloNavRecord::az, [](const GloEphemeris& e) -> double { return e.az; },
     [](GloEphemeris& e, double v) { e.az = v; }},
    {3, 3, kPlain, &RinexGloNavRecord::age, [](const GloEphemeris& e) -> double { return e.age; },
     [](GloEphemeris& e, double v) { e.age = Truncated<uint8_t>(v); }},
};

inline constexpr GeoField kGeoFields[] = {
    {0, 0, kPlain, &RinexGeoNavRecord::clockBias, [](const GeoEphemeris& e) -> double { return e.agf0; },
     [](GeoEphemeris& e, double v) { e.agf0 = static_cast<float>(v); }},
    {0, 1, kPlain, &RinexGeoNavRecord::relFrequencyBias, [](const GeoEphemeris& e) -> double { return e.agf1; },
     [](GeoEphemeris& e, double v) { e.agf1 = static_cast<float>(v); }},
    // Written from t0 on the record's day; read as the time of week.
    {0, 2, kPlain, &RinexGeoNavRecord::transmissionTime, nullptr,
     [](GeoEphemeris& e, double v) { e.tow = Truncated<int32_t>(v); }},
    {1, 0, kKm, &RinexGeoNavRecord::x, [](const GeoEphemeris& e) -> double { return e.x; },
     [](GeoEphemeris& e, double v) { e.x = v; }},
    {1, 1, kKm, &RinexGeoNavRecord::vx, [](const GeoEphemeris& e) -> double { return e.vx; },
     [](GeoEphemeris& e, double v) { e.vx = v; }},
    {1, 2, kKm, &RinexGeoNavRecord::ax, [](const GeoEphemeris& e) -> double { return e.ax; },
     [](GeoEphemeris& e, double v) { e.ax = v; }},
    {1, 3, kPlain, &RinexGeoNavRecord::health, nullptr, nullptr},   // not kept
    {2, 0, kKm, &RinexGeoNavRecord::y, [](const GeoEphemeris& e) -> double { return e.y; },
     [](GeoEphemeris& e, double v) { e.y = v; }},
    {2, 1, kKm, &RinexGeoNavRecord::vy, [](const GeoEphemeris& e) -> double { return e.vy; },
     [](GeoEphemeris& e, double v) { e.vy = v; }},
    {2, 2, kKm, &RinexGeoNavRecord::ay, [](const GeoEphemeris& e) -> double { return e.ay; },
     [](GeoEphemeris& e, double v) { e.ay = v; }},
    {2, 3, kPlain, &RinexGeoNavRecord::ura, [](const GeoEphemeris& e) -> double { return e.ura; },
     [](GeoEphemeris& e, double v) { e.ura = Truncated<uint8_t>(v); }},
    {3, 0, kKm, &RinexGeoNavRecord::z, [](const GeoEphemeris& e) -> double { return e.z; },
     [](GeoEphemeris& e, double v) { e.z = v; }},
    {3, 1, kKm, &RinexGeoNavRecord::vz, [](const GeoEphemeris& e) -> double { return e.vz; },
     [](GeoEphemeris& e, double v) { e.vz = v; }},
    {3, 2, kKm, &RinexGeoNavRecord::az, [](const GeoEphemeris& e) -> double { return e.az; },
     [](GeoEphemeris& e, double v) { e.az = v; }},
    {3, 3, kPlain, &RinexGeoNavRecord::iodn, [](const GeoEphemeris& e) -> double { return e.iodn; },
     [](GeoEphemeris& e, double v) { e.iodn = Truncated<uint8_t>(v); }},
};

// The stored values of a record placed on its file lines; the caller's
// zeroed array keeps 0 wherever no stored value stands.
template <class Stored, class FileRecord, std::size_t N>
void FileValues(const Field<Stored, FileRecord> (&fields)[N], const Stored& stored,
                double values[][kValuesPerLine])
{
    for (const auto& f : fields)
        if (f.get) values[f.line][f.slot] = ToFile(f.unit, f.get(stored));
}

} // namespace navfields
