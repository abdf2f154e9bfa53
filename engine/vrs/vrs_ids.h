#pragma once

// Satellite numbering at the VRS engine's boundary.  Inside the engine a
// satellite is its VRS index 0-63 (0-31 GPS PRN - 1, 32-63 GLONASS slot + 31);
// the host, its ephemerides and its services count satellites 1-96 (SBAS
// 65-96), with 0 for no satellite.  Every crossing goes through these
// conversions, so that no caller spells "+ 1" or "- 1" on its own.

#include "vrs/vrs_sat_set.h"

// Host number of "no satellite".
inline constexpr int kVrsNoHostSat = 0;

// What a channel whose satellite number has no VRS index holds in its place:
// outside 0-63, so that every reader passes it by.
inline constexpr int kVrsNoSatIndex = 255;

// VRS index of a host satellite number: 0-63, or -1 outside 1-64 (SBAS and
// invalid numbers have none).
inline int VrsSatIndex(int satNumber) { return satNumber >= 1 && satNumber <= kVrsSatCount ? satNumber - 1 : -1; }

// Host satellite number of a VRS index: 1-64, or kVrsNoHostSat for an index
// outside 0-63 (a marker such as kVrsNoSatIndex included).
inline int VrsHostSatNumber(int vrsIndex)
{
    return vrsIndex >= 0 && vrsIndex < kVrsSatCount ? vrsIndex + 1 : kVrsNoHostSat;
}

// True for a GLONASS VRS index (32-63).
inline bool VrsIsGlonassIndex(int vrsIndex) { return vrsIndex >= kVrsFirstGloIndex && vrsIndex < kVrsSatCount; }
