#pragma once

// The PPP engine's rover station and the model steps it runs on the rows of
// one epoch before the measurement blocks are formed.

#include "filter/satellite_tables.h"
#include "filter/sbf_tracker.h"
#include "filter/sv_set.h"
#include "input/spp_solver.h"
#include "input/station_position.h"
#include "models/epoch_block.h"
#include "nep/gps_time.h"

class AuxDataServerBase;

class RtkFilterPpp;

struct PppStation {
    StationPosition position;
    // Receiver clock offset (m) kept beside the filter; 0 before the first
    // prediction.
    double clock = 0.0;
    // Continuity of each satellite's geometry-free carrier combination.
    SbfTracker sbf;
    SppSolver spp;

    // The station's single-point position from the epoch's own code into
    // xyz (ECEF m); when the whole epoch gives none it is tried with GPS
    // alone, and then no other system's code stays usable.  Satellites the
    // solution rejected leave the code sets.  False, the epoch unchanged,
    // when neither gives a position.
    bool ComputeSppPosition(EpochBlock& epoch, double xyz[3]);
};

// A common whole-millisecond jump k in the code residuals (m) moves the
// filter's clock state by k ms of L1 cycles and the station's clock term by
// k ms of range, with one trace line; returns k.
int CorrectClockJumpPpp(RtkFilterPpp& filter, PppStation& station, const double* residuals, int count);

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

// What the phase-centre step needs besides the epoch and its sets.
struct PppPcvInputs {
    bool roverAntenna = false;   // an antenna was given: its variations apply
    bool useL1 = false, useP = false, useL2 = false;   // "L1 carrier", "L2 code", "L2 carrier"
    AuxDataServerBase* services = nullptr;
    const GlonassChannelTable* channels = nullptr;
};

// Per usable row: the rover antenna's phase-centre variations come off the
// GPS and SBAS carriers of the enabled observables; GLONASS carriers present
// become cycles of the GPS L1 frequency whatever the observable switches say,
// so that later combinations never mix units (a GLONASS satellite without a
// usable channel leaves the carrier sets).  The epoch's code set becomes
// usable, and each enabled observable's set the one given.
void ApplyAntennaPcvPpp(EpochBlock& epoch, const SvSet& usable, const SvSet& pSet, SvSet l1Set, SvSet l2Set,
                        const PppPcvInputs& in);

// The filter's time update (sets A, B loosened moderately, C, D strongly);
// when it predicts, the station moves to the predicted position, its clock
// term to the predicted clock within half a millisecond of the last term,
// and the services learn the position.  Returns the time update's result.
int PredictStationPpp(RtkFilterPpp& filter, PppStation& station, int timeMs, const SvSet& A, const SvSet& B,
                      const SvSet& C, const SvSet& D, bool estimateDynamics, AuxDataServerBase* services);

