#pragma once

// The observation equations of one file at one common epoch of the static
// adjustment: single differences of code and carrier phase against the
// epoch's first file, reduced by the job into the network equations.

#include <cstdint>
#include <vector>

#include "session/network_equations.h"
#include "session/session_stage.h"
#include "session/station_table.h"

class AuxDataServer;
class EpochSatObs;
struct PreProcObservations;

// The work of one common epoch: the epoch clocks (one per file after the
// first) and the network parameters the epoch's equations reach.
struct StaticEpochBlock {
    int32_t clocks = 0;                 // files of the epoch - 1
    std::vector<double> clockNormals;   // clocks x clocks
    std::vector<double> coupling;       // touched position x clocks, row-major
    std::vector<double> clockRhs;       // clocks
    std::vector<double> residuals;      // per touched position: own arc's phase residual
    std::vector<double> weights;        // and its weight
    std::vector<int32_t> touched;       // global indices in order of first use
    int32_t touchedCount = 0;

    // Sizes for files and a bound on the touched parameters, all cleared.
    // Storage only grows, in steps of 16.
    void Prepare(int32_t files, int32_t boundParameters);
};

// What the equations of a file read and write besides the file's own store.
struct EquationContext {
    NetworkEquations& network;
    StationTable& stations;
    AuxDataServer& services;
    const SessionStage& stage;
    int32_t* keyTable;                  // kKeyTableSize entries into network.firstObservations
};

// Tropospheric delay (m) of the observation's satellite seen from position
// (ECEF m): the modified Hopfield model in a fixed atmosphere (1010 hPa,
// 20 C, 50 %); 0 above 15 km height or with the satellite not above the
// horizon.
double TroposphereDelay(AuxDataServer& services, const EpochSatObs& obs, const double position[3]);

// Slant delay (m on the GPS first frequency) of the broadcast ionosphere of
// the file's own record (store), seen from position (ECEF m; latitude and
// longitude in rad) at secondOfWeek; 0 when the file has no record or the
// satellite is not above the horizon.  Both ends of a single difference take
// it, so their vector loses the model's part of the differential delay.
double BroadcastIonosphere(const PreProcObservations& store, const EpochSatObs& obs, const double position[3],
                           double latitude, double longitude, double secondOfWeek);

// Scale of a first-frequency delay on the satellite's signal: (f1 / f)^2,
// GLONASS at its channel-0 frequencies; 0 for an unknown satellite or signal.
double IonosphereFactor(int32_t satIndex, int signal);

// Weight factor of an elevation (degrees): 1 from 30 degrees, sin(el)/sin(30)
// from 20, 0.01 below.
double ElevationFactor(double elevationDeg);
