#pragma once

// The network engine's station geometry is the foundation's: the WGS-84
// conversions (EcefToGeodetic, GeodeticToEcefWgs84) and the look angles
// (ElevationAngle, AzimuthAngle).
#include "foundation/geodesy.h"
#include "foundation/geometry.h"
