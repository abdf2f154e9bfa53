#pragma once

// From a receiver's prepared input epoch to the table its observation store
// solves and stores: satellites with positions, code and phase in metres,
// elevations and code sigmas.  Also the per-file interval estimate and the
// session numbering of the files read together.

#include <vector>

#include "foundation/ephemeris_store.h"
#include "nep/obs_records.h"
#include "services/aux_data_server.h"
#include "session/observation_store.h"
#include "session/pre_proc_file.h"
#include "session/satellite_signals.h"

// What the table of one file's epoch depends on besides the epoch itself.
struct EpochTableContext {
    EphemerisSource& ephemeris;   // GLONASS frequency channels
    AuxDataServer& services;      // troposphere model, SBAS presence
    bool handheld = false;        // IsHandheldReceiver of the file's receiver type
    SigmaMaxima& maxima;          // the job's
};

// Fills the store's solver table from epoch; SBAS satellites only with
// withSbas.  Delays and sigmas need the store's position (marker 0x5555).
// Returns the number of table entries.
int BuildEpochObservations(PreProcObservations& store, const ObsEpoch& epoch, const EpochTableContext& context,
                           bool withSbas);

// Troposphere delay (m) of the standard atmosphere at height (m) and
// elevation (degrees).  The table takes no ionosphere model; the static
// network's single differences take the broadcast one.
double ModelDelay(AuxDataServer& services, double height, double elevationDeg);

// Whether a receiver position the input gave may seed a store that found no
// solution: its distance from the Earth's centre lies strictly between
// 5,740,323.3 m and 7,015,950.7 m.
bool IsPlausibleInputPosition(const double xyz[3]);

// One step dt (s) between a file's prepared epochs into its interval
// estimate.  Steps that are not positive and finite change nothing.
void EstimateInterval(IntervalEstimate& estimate, double dt);

// Session numbers of the files that hold the current epoch (active, file
// indices into numbers): the smallest non-zero number among them, else a new
// one after current.  Returns the current session number afterwards.
int NumberSession(const std::vector<int>& active, std::vector<int>& numbers, int current);
