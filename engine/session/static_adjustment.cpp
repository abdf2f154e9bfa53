// The static network adjustment of a session's still receivers.

#include "session/dgps_preprocessor.h"

void PreProcJob::AdjustStaticNetwork() {}

int PreProcJob::FirstStaticEpoch() { return 0; }

int PreProcJob::NextStaticEpoch() { return 0; }

int PreProcJob::DropMovingFromEpoch() { return 0; }

void PreProcJob::AddStaticEpoch() {}

void PreProcJob::UpdateStations() {}

void PreProcJob::SplitOrTie(int32_t) {}

EquationContext PreProcJob::Equations()
{
    return EquationContext{network_, stations_, input_.services, stage_, epochWork_.data()};
}
