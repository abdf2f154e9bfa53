#pragma once

// What the ephemeris store needs of the services facade: the satellite
// antenna offsets that move a precise (centre-of-mass) position to the
// antenna phase centre.  Declared here so the store, below the facade,
// can reach it.

class GpsTime;
struct Xyz;

class SatelliteAntennaModel {
public:
    virtual ~SatelliteAntennaModel() = default;
    // Adds the phase-centre offset of sat at t to position (ECEF, m); false,
    // position unchanged, when the model knows no offset for sat.
    virtual bool ApplySatelliteAntennaOffset(int sat, const GpsTime& t, Xyz* position) = 0;
};
