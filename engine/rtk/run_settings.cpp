/*
 * Carries a baseline run's solver settings into its per-epoch overrides and lays the overrides
 * back over those settings for the solver, both ways through one list of field pairs.
 */
#include "rtk/run_settings.h"

namespace {

// The shared pairs, then the baseline run's own.
const auto kPairs = [](SolverSettings& s, RtkEpochOverrides& o, auto visit) {
    PairOverrides(s, o, visit);
    visit(s.main.ionosphereEstimation, o.ionosphereEstimation);
    visit(s.fixGlonass, o.fixGlonass);
    visit(s.estimateGlonassBiases, o.estimateGlonassBiases);
    visit(s.supp.ratioSmoothingInterval, o.ratioSmoothingInterval);
    visit(s.supp.stabilityInterval, o.stabilityInterval);
    visit(s.supp.integersSearched, o.integersSearched);
    visit(s.supp.minDdPartialFix, o.minDdPartialFix);
    visit(s.arrow, o.arrow);
};

} // namespace

RtkEpochOverrides StartingOverrides(const RtkRunSettings& run, double ratioThresholdInit)
{
    RtkEpochOverrides o = OverridesFrom<RtkEpochOverrides>(run.solver, kPairs);
    // Kept apart from stabilityInterval, which a known point site sets to 1 and which takes this
    // value back once no site constrains the rover.
    o.freeStabilityInterval = run.solver.supp.stabilityInterval;
    o.ratioThresholdInit = ratioThresholdInit;
    return o;
}

SolverSettings SolverSettingsFor(const RtkRunSettings& run, const RtkEpochOverrides& overrides)
{
    return SettingsWith(run.solver, overrides, kPairs);
}
