/*
 * Derives geodetic coordinates from an earth-centred position and rebuilds both rotation matrices
 * to match; code that writes latitude or longitude directly has to call UpdateRotation itself, or
 * the matrices keep the old orientation.
 */
#include "input/station_position.h"

#include "foundation/geodesy.h"

void StationPosition::UpdateRotation()
{
    EastNorthUpRows(latitude, longitude, ecefToLocal);
    // The transpose, with the columns in the order north, east, up.
    for (int r = 0; r < 3; ++r) {
        localToEcef[r][0] = ecefToLocal[1][r];
        localToEcef[r][1] = ecefToLocal[0][r];
        localToEcef[r][2] = ecefToLocal[2][r];
    }
}

void StationPosition::SetEcef(double px, double py, double pz)
{
    x = px;
    y = py;
    z = pz;
    const double xyz[3] = {px, py, pz};
    double llh[3];
    EcefToGeodeticWgs84(xyz, llh);
    latitude = llh[0];
    longitude = llh[1];
    height = llh[2];
    UpdateRotation();
}
