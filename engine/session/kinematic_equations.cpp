// A moving file's equations in the kinematic passes, against the still
// files' records of the epoch, in normal equations of its own.

#include "session/epoch_equations.h"
#include "session/observation_store.h"

void PreProcObservations::AddReferenceEpoch(int32_t, EquationContext&) {}

int32_t PreProcObservations::RegisterLocalParameter(int32_t) { return -1; }

void PreProcObservations::MovingEpochPosition(int32_t, EquationContext&) {}

void PreProcObservations::AddMovingEpoch(int32_t, EquationContext&) {}

void PreProcObservations::AddMovingArcEpoch(PhaseArcList&, int32_t, int32_t, double) {}
