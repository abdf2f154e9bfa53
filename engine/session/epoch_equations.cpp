// A file's single differences at one common epoch of the static adjustment.

#include "session/epoch_equations.h"

#include "session/observation_store.h"

void PreProcObservations::AddEpochEquations(StaticEpochBlock&, int32_t, EquationContext&) {}

void PreProcObservations::CloseEpoch(NetworkEquations&, const SessionStage&) {}

double TroposphereDelay(AuxDataServer&, const EpochSatObs&, const double[3]) { return 0.0; }

double ElevationFactor(double) { return 1.0; }
