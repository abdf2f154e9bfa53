#pragma once

#include <cstdint>

// Antenna record as hosts supply it.  Stations: north, east, up offsets per
// frequency and 19 variation entries per frequency (entry j at elevation
// 90 - 5 j degrees).  Satellites use the same layout along the body axes.
struct StationAntennaInfo {
    uint8_t unused[16];
    double offsetL1[3];
    double offsetL2[3];
    double pcvL1[19];
    double pcvL2[19];
};
using SatAntennaInfo = StationAntennaInfo;

static_assert(sizeof(StationAntennaInfo) == 16 + 44 * 8);
