#pragma once

// A receiver's place: earth-centred and geodetic coordinates with the
// rotations between the earth-centred frame and the local level frame there.

#include <cstdint>

#include "foundation/geometry.h"
#include "foundation/xyz.h"

struct StationPosition {
    // Rebuilds both rotations from latitude and longitude.
    void UpdateRotation();
    // Takes x, y, z, derives latitude, longitude and height (WGS-84) and
    // the rotations.
    void SetEcef(double px, double py, double pz);

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double latitude = 0.0;   // rad
    double longitude = 0.0;  // rad
    double height = 0.0;     // m
    // Row r holds the north, east and up components of earth axis r.
    double localToEcef[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Rows east, north, up.
    double ecefToLocal[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::uint8_t valid = 0;
};
