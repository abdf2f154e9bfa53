// Precise-product loading of the ephemeris store.  Until the product readers
// exist no provider can be made, and the store answers from the broadcast
// records; this file is where the readers are wired in.

#include "foundation/ephemeris_store.h"

#include "foundation/satellite_antenna.h"

void EphemerisStore::LoadPreciseFolder(const char* /*folder*/)
{
    if (preciseKind == kPreciseSp3Clock) {
        LogEvent(kEventNoPreciseClock, -1, GpsTime());
        preciseKind = kPreciseSp3;
    }
    LogEvent(kEventOrbitProblem, -1, GpsTime());
    preciseKind = kPreciseNone;
}

void EphemerisStore::ApplySatelliteAntenna(int sat, const GpsTime& t, Xyz* precise)
{
    if (services != nullptr && precise != nullptr) services->ApplySatelliteAntennaOffset(sat, t, precise);
}
