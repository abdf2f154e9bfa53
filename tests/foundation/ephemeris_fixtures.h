#pragma once

// Plausible broadcast records for the ephemeris tests (values of real
// broadcasts: G02 of 2010-07-01, R02 of 2009-04-01, a GEO at 15.5° W).

#include "foundation/ephemeris_records.h"
#include "foundation/orbit.h"

namespace fixtures {

// GPS record with reference time (week, toe); transmitted 2 h before toe.
inline EphemerisRecord GpsRecord(int sat, int week, int toe, int iode = 85)
{
    const double pi = orbit::kNavPi;
    EphemerisRecord r{};
    r.sat = sat;
    GpsEphemeris& e = r.gps;
    e.wn = static_cast<int16_t>(week);
    e.tow = toe >= 7200 ? toe - 7200 : toe;
    e.toc = toe;
    e.toe = toe;
    e.af0 = 2.69108917564e-4f;
    e.af1 = 3.18323145621e-12f;
    e.af2 = 0.0f;
    e.iode = iode;
    e.iodc = iode;
    e.crs = 41.4375f;
    e.deltaN = static_cast<float>(5.25557597442e-9 / pi);
    e.m0 = 1.65772167412 / pi;
    e.cuc = 2.32271850109e-6f;
    e.e = 9.60697804112e-3;
    e.cus = 6.17466866970e-6f;
    e.sqrtA = 5153.59739113;
    e.cic = -5.58793544769e-9f;
    e.omega0 = -1.27458719764 / pi;
    e.cis = 1.67638063431e-7f;
    e.i0 = 0.950497726 / pi;
    e.crc = 268.0f;
    e.omega = -2.4213 / pi;
    e.omegaDot = static_cast<float>(-8.2e-9 / pi);
    e.idot = static_cast<float>(-1.7e-10 / pi);
    e.tgd = -1.07e-8f;
    e.accuracy = 2;
    e.health = 0;
    return r;
}

// GLONASS record whose reference time is UTC secondsOfDay on day `day` of
// GPS week `week`; transmitted at that time.
inline EphemerisRecord GloRecord(int sat, int week, int day, int secondsOfDay, uint8_t age = 0)
{
    EphemerisRecord r{};
    r.sat = sat;
    GloEphemeris& e = r.glo;
    e.week = static_cast<uint16_t>(week);
    e.tow = static_cast<uint32_t>(day * 86400 + secondsOfDay);
    e.tb = (secondsOfDay + 10800) % 86400;
    e.tk = static_cast<uint32_t>(e.tb);
    e.dayOfFourYears = 100;
    e.tauN = -2.06762924790e-5f;
    e.gammaN = -2.72848410532e-12f;
    e.tauC = -1.58790498972e-7;
    e.x = 9364739.25781;
    e.y = -15908797.3633;
    e.z = -17614389.6484;
    e.vx = -267.867088318;
    e.vy = 2398.53191376;
    e.vz = -2307.65628815;
    e.ax = 0.0;
    e.ay = 1.86264514923e-6;
    e.az = 1.86264514923e-6;
    e.channel = 1;
    e.frequencyL1 = 1602000000.0 + 562500.0;
    e.age = age;
    e.health = 0;
    return r;
}

// SBAS GEO record with reference time t0 (s of day) on day `day` of `week`.
inline EphemerisRecord GeoRecord(int sat, int week, int day, int t0, uint8_t ura = 14, uint8_t iodn = 7)
{
    EphemerisRecord r{};
    r.sat = sat;
    GeoEphemeris& e = r.geo;
    e.week = static_cast<int16_t>(week);
    e.tow = day * 86400 + t0;
    e.t0 = t0;
    e.iodn = iodn;
    e.ura = ura;
    e.x = 40608770.0;
    e.y = -11247690.0;
    e.z = 18860.0;
    e.vx = 0.8;
    e.vy = 2.9;
    e.vz = -3.5;
    e.ax = 1.25e-5;
    e.ay = -2.5e-6;
    e.az = 5.0e-5;
    e.agf0 = 1.2e-8f;
    e.agf1 = 9.1e-12f;
    return r;
}

} // namespace fixtures
