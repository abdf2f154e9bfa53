#include "rtk/run_settings.h"

EpochOverrides StartingOverrides(const RtkRunSettings& run, double ratioThresholdInit)
{
    const SolverSettings& s = run.solver;
    EpochOverrides o;
    o.kinematicsModel = s.main.kinematicsModel;
    o.ionosphereEstimation = s.main.ionosphereEstimation;
    o.snrInformation = s.supp.snrInformation;
    o.codeSmoothing = s.supp.codeSmoothing;
    o.fixGlonass = s.fixGlonass;
    o.estimateGlonassBiases = s.estimateGlonassBiases;
    o.code1Sigma = s.supp.code1Sigma;
    o.carr1Sigma = s.supp.carr1Sigma;
    o.code2Sigma = s.supp.code2Sigma;
    o.carr2Sigma = s.supp.carr2Sigma;
    o.maxCarrierResidualNorm = s.supp.maxCarrierResidualNorm;
    o.maxDataHole = s.supp.maxDataHole;
    o.maxAmbiguityAge = s.supp.maxAmbiguityAge;
    o.maxIonosphereAge = s.supp.maxIonosphereAge;
    o.maxCodeBiasAge = s.supp.maxCodeBiasAge;
    o.ratioSmoothingInterval = s.supp.ratioSmoothingInterval;
    o.stabilityInterval = s.supp.stabilityInterval;
    o.integersSearched = s.supp.integersSearched;
    o.minDdPartialFix = s.supp.minDdPartialFix;
    o.freeStabilityInterval = s.supp.stabilityInterval;
    o.arrow = s.arrow;
    o.ratioThresholdInit = ratioThresholdInit;
    return o;
}

SolverSettings SolverSettingsFor(const RtkRunSettings& run, const EpochOverrides& o)
{
    SolverSettings s = run.solver;
    s.main.kinematicsModel = o.kinematicsModel;
    s.main.ionosphereEstimation = o.ionosphereEstimation;
    s.supp.snrInformation = o.snrInformation;
    s.supp.codeSmoothing = o.codeSmoothing;
    s.fixGlonass = o.fixGlonass;
    s.estimateGlonassBiases = o.estimateGlonassBiases;
    s.supp.code1Sigma = o.code1Sigma;
    s.supp.carr1Sigma = o.carr1Sigma;
    s.supp.code2Sigma = o.code2Sigma;
    s.supp.carr2Sigma = o.carr2Sigma;
    s.supp.maxCarrierResidualNorm = o.maxCarrierResidualNorm;
    s.supp.maxDataHole = o.maxDataHole;
    s.supp.maxAmbiguityAge = o.maxAmbiguityAge;
    s.supp.maxIonosphereAge = o.maxIonosphereAge;
    s.supp.maxCodeBiasAge = o.maxCodeBiasAge;
    s.supp.ratioSmoothingInterval = o.ratioSmoothingInterval;
    s.supp.stabilityInterval = o.stabilityInterval;
    s.supp.integersSearched = o.integersSearched;
    s.supp.minDdPartialFix = o.minDdPartialFix;
    s.arrow = o.arrow;
    return s;
}
