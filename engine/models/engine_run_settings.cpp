#include "models/engine_run_settings.h"

#include <algorithm>

#include "foundation/saturated_int.h"

namespace {

const auto kPairs = [](SolverSettings& s, EpochOverrides& o, auto visit) { PairOverrides(s, o, visit); };

} // namespace

EpochOverrides StartingOverrides(const EngineRunSettings& run)
{
    return OverridesFrom<EpochOverrides>(run.solver, kPairs);
}

SolverSettings SolverSettingsFor(const EngineRunSettings& run, const EpochOverrides& overrides)
{
    return SettingsWith(run.solver, overrides, kPairs);
}

void AdaptAgeLimits(EpochOverrides& o, double interval)
{
    const int limit = SaturatedInt(2.5 * interval, 0);
    for (int* v : {&o.maxDataHole, &o.maxAmbiguityAge, &o.maxIonosphereAge, &o.maxCodeBiasAge})
        if (*v <= interval) *v = limit;
    o.maxAmbiguityAge = std::max(o.maxAmbiguityAge, 1);
    o.maxIonosphereAge = std::max(o.maxIonosphereAge, 1);
}
