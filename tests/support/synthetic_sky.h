#pragma once

// Hand-made epochs for the RTK solver's single-point steps: satellites placed
// by azimuth and elevation around a station, with code ranges written from
// the textbook model (geometric range, the Earth's turn during the flight and
// the receiver clock), so that expected values come from the test itself.

#include <cmath>
#include <vector>

#include "foundation/geodesy.h"
#include "models/epoch_block.h"

namespace sky {

inline constexpr double kC = 299792458.0;
inline constexpr double kOmega = 7.2921151467e-5;
inline constexpr double kPi = 3.141592653589793;

struct Sat {
    int slot;
    double azimuthDeg;
    double elevationDeg;
};

// ECEF of a geodetic point (degrees, m).
inline void Station(double latDeg, double lonDeg, double h, double xyz[3])
{
    const double llh[3] = {latDeg * kPi / 180.0, lonDeg * kPi / 180.0, h};
    GeodeticToEcefWgs84(llh, xyz);
}

// A satellite 21000 km from the station in the given direction.
inline void SatellitePosition(const double station[3], double azDeg, double elDeg, double out[3])
{
    const double p = std::sqrt(station[0] * station[0] + station[1] * station[1]);
    const double lat = std::atan2(station[2], p * (1.0 - 0.0066943799901413));
    const double lon = std::atan2(station[1], station[0]);
    const double az = azDeg * kPi / 180.0, el = elDeg * kPi / 180.0;
    const double e = std::cos(el) * std::sin(az), n = std::cos(el) * std::cos(az), u = std::sin(el);
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    const double d[3] = {-so * e - sl * co * n + cl * co * u, co * e - sl * so * n + cl * so * u, cl * n + sl * u};
    for (int i = 0; i < 3; ++i) out[i] = station[i] + 21.0e6 * d[i];
}

// |S − R| + (Sx·Ry − Rx·Sy)·ω/c.
inline double Range(const double s[3], const double r[3])
{
    const double dx = s[0] - r[0], dy = s[1] - r[1], dz = s[2] - r[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) + (s[0] * r[1] - r[0] * s[1]) * kOmega / kC;
}

inline int RowOf(const EpochBlock& b, int slot)
{
    for (int i = 0; i < b.rowCount; ++i)
        if (b.rows[i].slot == slot) return i;
    return -1;
}

// Rows in ascending slot order (sats must ascend), satellites placed from
// `geometryOrigin`, ranges measured at `receiver` with its clock (m); both
// codes present, both carriers absent.
inline EpochBlock Block(const std::vector<Sat>& sats, const double geometryOrigin[3], const double receiver[3],
                        double clock, int timeMs = 345600000)
{
    EpochBlock b;
    b.timeMs = timeMs;
    for (const Sat& s : sats) {
        EpochSatRow& row = b.rows[b.rowCount];
        row.slot = s.slot;
        SatellitePosition(geometryOrigin, s.azimuthDeg, s.elevationDeg, row.satPosition);
        row.code1 = Range(row.satPosition, receiver) + clock;
        row.code2 = row.code1;  // no ionosphere
        row.elevation = s.elevationDeg * kPi / 180.0;
        row.azimuth = s.azimuthDeg * kPi / 180.0;
        row.extraSigma = 20.0;
        b.code1Set.Set(static_cast<uint16_t>(s.slot));
        b.code2Set.Set(static_cast<uint16_t>(s.slot));
        b.order[b.orderCount++] = b.rowCount;
        ++b.rowCount;
    }
    return b;
}

// Carriers of both bands from the codes (no ionosphere): code/λ plus an
// integer ambiguity per slot and receiver; carrier markers set.
inline void AddCarriers(EpochBlock& b, int ambiguitySeed)
{
    const double lambda1 = kC / 1575.42e6, lambda2 = kC / 1227.6e6;
    for (int i = 0; i < b.rowCount; ++i) {
        EpochSatRow& row = b.rows[i];
        row.carrier1 = row.code1 / lambda1 + (ambiguitySeed + 7 * row.slot);
        row.carrier2 = row.code2 / lambda2 + (ambiguitySeed - 3 * row.slot);
        row.l1Group[kGroupMarker] = 128;
        row.l2Group[kGroupMarker] = 128;
        row.snr = 45;
        b.carrier1Set.Set(static_cast<uint16_t>(row.slot));
        b.carrier2Set.Set(static_cast<uint16_t>(row.slot));
    }
}

// A spread sky of GPS satellites.
inline std::vector<Sat> GpsSky()
{
    return {{1, 0, 75}, {4, 40, 35}, {8, 100, 20}, {11, 150, 55}, {15, 200, 30}, {19, 250, 45}, {23, 300, 25},
            {27, 340, 60}};
}

} // namespace sky
