/*
 * Builds the filter's option block from the main and supplementary parts of the solver settings:
 * numbers are copied without scaling, Y/N characters become booleans, and the block is returned by
 * value, so later settings changes need a new call.
 */
#include "ppp/ppp_filter_options.h"

namespace {

// Anything but Y or y, a blank or a zero byte included, counts as no.
bool Yes(char c) { return c == 'Y' || c == 'y'; }

} // namespace

PppFilterOptions PppFilterOptionsOf(const SolverSettings& s)
{
    const MainSettings& m = s.main;
    const SuppSettings& p = s.supp;
    PppFilterOptions o;
    o.maxOutliers = p.maxOutliers;
    o.outlierThreshold = p.outlierInflation;
    o.maxSlips = p.maxCycleSlips;
    o.slipThreshold = p.cycleSlipInflation;
    o.lsmDetection = Yes(p.lsmDetection);
    o.kinematicsModel = m.kinematicsModel;
    o.clockModel = m.clockModel;
    o.carrierSkip = p.maxCarrierSkip;
    o.maxAmbiguityAgeS = p.maxAmbiguityAge;
    o.gpsCode1Sigma = p.code1Sigma;
    o.gpsCode2Sigma = p.code2Sigma;
    o.gpsCarrier1Sigma = p.carr1Sigma;
    o.gpsCarrier2Sigma = p.carr2Sigma;
    o.troposphereSigma = p.tropoScaleSigma;
    o.troposphereCorrelationS = p.tropoCorrelation;
    o.independentDrift = p.independentAmbiguityDrift;
    o.commonDrift = p.commonAmbiguityDrift;
    o.glonassGpsDrift = p.glnGpsAmbiguityDrift;
    o.joseph = Yes(p.josephForFilter);
    o.ppmByElevation = Yes(p.ppmByElevation);
    return o;
}
