#pragma once

// Direction of a point s seen from a point r, both earth-centred (metres).
// Both angles refer to the geocentric horizon: the plane through r normal to
// the line from the Earth's centre.

// Elevation in radians, -pi/2 .. pi/2; 0 when r is the Earth's centre.
double ComputeElevation(double rx, double ry, double rz, double sx, double sy, double sz);

// Azimuth in degrees, [0, 360), clockwise from north.  Where no horizontal
// direction exists (s straight above or below r, or r at the centre) the
// result is 0.  At a pole, north is taken along the meridian of longitude 0.
double ComputeAzimuth(double rx, double ry, double rz, double sx, double sy, double sz);
