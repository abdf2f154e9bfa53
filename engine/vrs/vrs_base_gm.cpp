// The correction generator's station record: construction and placement.

#include "vrs/vrs_base_gm.h"

#include "foundation/geodesy.h"

// Zeroes position and line of sight and sizes the interpolation workspace to 0; SetStation places
// the record afterwards.
VrsBaseGM::VrsBaseGM()
{
    position = Xyz{};
    losRadial = losAlong = losCross = 0.0;
    los = Xyz{};
    ionoMat.Resize(0);
    ionoVec1.Resize(0);
    ionoVec2.Resize(0);
    ionoVec3.Resize(0);
}

void VrsBaseGM::SetStation(std::int32_t stationIndex, const Xyz& stationPosition)
{
    station = stationIndex;
    position = stationPosition;
    double geodetic[3];
    // Latitude, longitude and height are derived only here, so writing position directly leaves
    // them stale.
    EcefToGeodetic(position, geodetic);
    latitude = geodetic[0];
    longitude = geodetic[1];
    height = geodetic[2];
}
