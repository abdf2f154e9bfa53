// Precise-product loading of the ephemeris store.  Until the product readers
// exist no provider can be made, and the store answers from the broadcast
// records; this file is where the readers are wired in.

#include "foundation/ephemeris_store.h"

void EphemerisStore::LoadPreciseFolder(const char* /*folder*/)
{
    if (preciseKind == kPreciseSp3Clock) {
        LogEvent(kEventNoPreciseClock, -1, GpsTime());
        preciseKind = kPreciseSp3;
    }
    LogEvent(kEventOrbitProblem, -1, GpsTime());
    preciseKind = kPreciseNone;
}

void EphemerisStore::ApplySatelliteAntenna(int /*sat*/, Xyz* /*precise*/)
{
    // The services facade's satellite antenna model joins here.
}
