#include "models/engine_run_settings.h"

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
