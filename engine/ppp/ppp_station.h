#pragma once

// The PPP engine's rover station and the model steps it runs on the rows of
// one epoch before the measurement blocks are formed.

#include "filter/satellite_tables.h"
#include "filter/sv_set.h"
#include "input/station_position.h"
#include "models/epoch_block.h"
#include "nep/gps_time.h"

class AuxDataServerBase;

struct PppStation {
    StationPosition position;
};

// What the ionosphere step needs besides the epoch.
struct PppIonoInputs {
    GpsTime time;
    int timeMs = 0;              // ms of the GPS week
    double cutoff = 0.0;         // elevation mask, rad
    AuxDataServerBase* services = nullptr;
    const GlonassChannelTable* channels = nullptr;
};

// Per usable row: elevation and azimuth from the station; a satellite not
// above the horizon, or (but for SBAS) not above the mask, leaves usable.
// The slant delay (IONEX, else SBAS, else broadcast) comes off the codes and
// onto the carriers; sinElevation and ionoDelay of the slot receive
// sin(elevation) and the delay.  A GLONASS satellite without a usable
// channel leaves the carrier sets.
void ApplyIonospherePpp(EpochBlock& epoch, const StationPosition& station, SvSet& usable, const PppIonoInputs& in,
                        double sinElevation[96], double ionoDelay[96]);
