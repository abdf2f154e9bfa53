#include "session/observation_store.h"

#include <algorithm>

bool EpochSatObs::HasPhaseAndCode(int) const { return code != 0.0 && phase != 0.0; }
bool EpochSatObs::IsUsable() const { return HasPhaseAndCode(0); }
bool EpochSatObs::HasCode() const { return code != 0.0; }
double EpochSatObs::Phase(int) const { return phase; }
double EpochSatObs::Code(int) const { return code; }

int EpochSatObs::ClearCode(int)
{
    code = 0.0;
    return 0;
}

int EpochSatObs::ClearPhase(int)
{
    phase = 0.0;
    return 0;
}

void EpochSatObs::SubtractPhase(int, double metres) { phase -= metres; }

bool DualEpochSatObs::HasPhaseAndCode(int signal) const
{
    return signal == 0 ? EpochSatObs::HasPhaseAndCode(0) : (code2 != 0.0 && phase2 != 0.0);
}

bool DualEpochSatObs::IsUsable() const { return HasPhaseAndCode(0) || HasPhaseAndCode(1); }
bool DualEpochSatObs::HasCode() const { return code != 0.0 || code2 != 0.0; }
double DualEpochSatObs::Phase(int signal) const { return signal == 0 ? phase : phase2; }
double DualEpochSatObs::Code(int signal) const { return signal == 0 ? code : code2; }

int DualEpochSatObs::ClearCode(int signal)
{
    (signal == 0 ? code : code2) = 0.0;
    return 0;
}

int DualEpochSatObs::ClearPhase(int signal)
{
    (signal == 0 ? phase : phase2) = 0.0;
    return 0;
}

void DualEpochSatObs::SubtractPhase(int signal, double metres) { (signal == 0 ? phase : phase2) -= metres; }

PreProcObservations::PreProcObservations()
{
    std::fill(std::begin(sessionHistoryIndex), std::end(sessionHistoryIndex), -1);
    std::fill(std::begin(historyIndex), std::end(historyIndex), -1);
}
