#include "rtk/run_settings.h"

namespace {

// Each override beside the solver setting it replaces: one list for both
// directions.
template <class Visit>
void PairOverrides(SolverSettings& s, EpochOverrides& o, Visit visit)
{
    visit(s.main.kinematicsModel, o.kinematicsModel);
    visit(s.main.ionosphereEstimation, o.ionosphereEstimation);
    visit(s.supp.snrInformation, o.snrInformation);
    visit(s.supp.codeSmoothing, o.codeSmoothing);
    visit(s.fixGlonass, o.fixGlonass);
    visit(s.estimateGlonassBiases, o.estimateGlonassBiases);
    visit(s.supp.code1Sigma, o.code1Sigma);
    visit(s.supp.carr1Sigma, o.carr1Sigma);
    visit(s.supp.code2Sigma, o.code2Sigma);
    visit(s.supp.carr2Sigma, o.carr2Sigma);
    visit(s.supp.maxCarrierResidualNorm, o.maxCarrierResidualNorm);
    visit(s.supp.maxDataHole, o.maxDataHole);
    visit(s.supp.maxAmbiguityAge, o.maxAmbiguityAge);
    visit(s.supp.maxIonosphereAge, o.maxIonosphereAge);
    visit(s.supp.maxCodeBiasAge, o.maxCodeBiasAge);
    visit(s.supp.ratioSmoothingInterval, o.ratioSmoothingInterval);
    visit(s.supp.stabilityInterval, o.stabilityInterval);
    visit(s.supp.integersSearched, o.integersSearched);
    visit(s.supp.minDdPartialFix, o.minDdPartialFix);
    visit(s.arrow, o.arrow);
}

} // namespace

EpochOverrides StartingOverrides(const RtkRunSettings& run, double ratioThresholdInit)
{
    SolverSettings s = run.solver;
    EpochOverrides o;
    PairOverrides(s, o, [](const auto& setting, auto& override) { override = setting; });
    o.freeStabilityInterval = s.supp.stabilityInterval;
    o.ratioThresholdInit = ratioThresholdInit;
    return o;
}

SolverSettings SolverSettingsFor(const RtkRunSettings& run, const EpochOverrides& overrides)
{
    SolverSettings s = run.solver;
    EpochOverrides o = overrides;
    PairOverrides(s, o, [](auto& setting, const auto& override) { setting = override; });
    return s;
}
