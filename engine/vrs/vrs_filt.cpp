/*
 * Configures the filter and resets the records kept beside its state space, such as ages and skip
 * counts. The constructor installs built-in defaults; SetParameters replaces them from clamped
 * copies of the option records and sets the switches of the state space. Reset hands its flags to
 * the state space first and then clears the matching records, so that a restarted state does not
 * carry an old age. Time limits are held in milliseconds, while the options give seconds.
 */
#include "vrs/vrs_filt.h"

#include <algorithm>

#include "vrs/vrs_log.h"

namespace {

// Only the ages go to zero; the limits in the same record are configuration and survive a reset.
template <class Record>
void ClearAges(Record& record)
{
    std::fill(std::begin(record.age), std::end(record.age), 0u);
}

void ClearCounts(SkipRecord& record) { std::fill(std::begin(record.count), std::end(record.count), 0); }

void LogContrastReset() { VrsLogMessage(ContrastRatioFilter::kResetTrace, false); }

}  // namespace

VrsFilt::VrsFilt() { SetDefaultParameters(); }

void VrsFilt::SetDefaultParameters()
{
    params = VrsFiltParams();
    // SetParameters uses the reciprocal of the smoothing interval as the gain, so 1.0 corresponds
    // to an interval of 1.
    contrastRatio.SetGain(1.0);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int signal = 0; signal < 2; ++signal) {
            // In milliseconds: 31 s for the age, 120 s for the fix limit and 10 s for the
            // continuity limit. The skip limit is a plain count.
            ambAge[signal][b].limit = 31000;
            ambAge[signal][b].fixLimit = 120000;
            skipCount[signal][b].limit = 5;
            ambContinuity[signal][b].limit = 10000;
        }
        // Ten minutes for each of the remaining state kinds, the orbit included.
        ionoAge[b].limit = 600000;
        tropoAge[b].limit = 600000;
        clockAge[b].limit = 600000;
        codeBiasAge[b].limit = 600000;
    }
    orbitAge.limit = 600000;
}

namespace {

void CopyFltParameters(const FltOptions& flt, bool selectiveAvailability, VrsFiltParams& p)
{
    p.qAfc = flt.qAfc;
    p.qSlip = flt.qSlip;
    p.xIono = flt.xIono;
    p.yIono = flt.yIono;
    p.tauIono = flt.tauIono;
    p.sigmaIono = flt.sigmaIono;
    p.initialSigmaIonoAngle = flt.initialSigmaIonoAngle;
    p.initialTauIonoAngle = flt.initialTauIonoAngle;
    p.ionoSecondOrderModel = flt.ionoSecondOrderModel;
    p.tauIonoForSecondOrder = flt.tauIonoForSecondOrder;
    p.sigmaIonoX = flt.sigmaIonoX;
    p.sigmaIonoV = flt.sigmaIonoV;
    p.ionoDerCorrelation = flt.ionoDerCorrelation;
    // The flag picks the second set of time constants and sigmas for the orbit axes, the orbit
    // time part and the satellite bias; the ionosphere and troposphere values do not depend on it.
    p.tauOrbitXYZ = selectiveAvailability ? flt.tauOrbitXYZ_SA : flt.tauOrbitXYZ;
    p.sigmaOrbitXYZ = selectiveAvailability ? flt.sigmaOrbitXYZ_SA : flt.sigmaOrbitXYZ;
    p.tauOrbitT = selectiveAvailability ? flt.tauOrbitT_SA : flt.tauOrbitT;
    p.sigmaOrbitT = selectiveAvailability ? flt.sigmaOrbitT_SA : flt.sigmaOrbitT;
    p.tauSatBias = selectiveAvailability ? flt.tauSatBias_SA : flt.tauSatBias;
    p.sigmaSatBias = selectiveAvailability ? flt.sigmaSatBias_SA : flt.sigmaSatBias;
    p.tauTropo = flt.tauTropo;
    p.sigmaTropo = flt.sigmaTropo;
    // Option switches are characters, and only a capital Y turns one on.
    p.useCorrelatedTropo = flt.useCorrelatedTropo == 'Y';
    p.tropoDistCorr = flt.tropoDistCorr;
    p.tropoHeightCorr = flt.tropoHeightCorr;
    p.initialClockSigma = flt.initialClockSigma;
    p.initialCodeBiasSigma = flt.initialCodeBiasSigma;
    p.clockDrift = flt.clockDrift;
    p.codeBiasDrift = flt.codeBiasDrift;
    p.independentAmbigDrift = flt.independentAmbigDrift;
    p.initialL1AmbigSigma = flt.initialL1AmbigSigma;
    p.initialL2AmbigSigma = flt.initialL2AmbigSigma;
    p.initialPosSigma = flt.initialPosSigma;
    p.inflatingPosSigma = flt.inflatingPosSigma;
    p.independentPosDrift = flt.independentPosDrift;
    p.initialPosCommonSigma = flt.initialPosCommonSigma;
    p.posSpaceCorr = flt.posSpaceCorr;
    p.josephUpdate = flt.josephUpdate == 'Y';
    const bool trust = flt.trustWarningsInGuard == 'Y';
    // Code and carrier isolation share the free parameter count and the trust flag but have their
    // own maximum and threshold. The values are given by position, so their order must follow the
    // members of the isolation record.
    p.codeIsolation = {flt.numberOfFreeParam, trust, flt.maxOutliersIsolate, flt.outliersDetectionThresholdInflating};
    p.carrierIsolation = {flt.numberOfFreeParam, trust, flt.maxCycleSlipsIsolate, flt.cycleSlipsThreshInflating};
}

// Option seconds as milliseconds; the option ranges keep every product
// within 32 bits.
std::uint32_t Milliseconds(std::int32_t seconds) { return static_cast<std::uint32_t>(seconds) * 1000u; }

}  // namespace

void VrsFilt::SetParameters(const VrsOptions& vrsIn, const FltOptions& fltIn)
{
    // The divisions and millisecond limits below rely on the option ranges; a
    // record filled in code gets them here as a file's would.
    VrsOptions vrs = vrsIn;
    FltOptions flt = fltIn;
    ClampVrsOptions(vrs);
    ClampFltOptions(flt);
    CopyFltParameters(flt, vrs.isSelectiveAvailOn == 'Y', params);
    // An interval of 20 gives a gain of 0.05.
    contrastRatio.SetGain(1.0 / vrs.ambigRatioSmoothInterval);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int signal = 0; signal < 2; ++signal) {
            ambAge[signal][b].limit = Milliseconds(flt.maxAmbigAge);
            ambAge[signal][b].fixLimit = Milliseconds(vrs.maxAgeToFix);
            // The cast keeps only the low eight bits, so the limit must not exceed 255.
            skipCount[signal][b].limit = static_cast<std::uint8_t>(flt.maxCarrSkipCount);
            // Despite its name the option is used as seconds here: 10 becomes a limit of 10000 ms.
            ambContinuity[signal][b].limit = Milliseconds(vrs.minCountToFix);
        }
        ionoAge[b].limit = Milliseconds(flt.maxIonoAge);
        tropoAge[b].limit = Milliseconds(flt.maxTropoAge);
        clockAge[b].limit = Milliseconds(flt.maxClockAge);
        codeBiasAge[b].limit = Milliseconds(flt.maxCodeBiasAge);
    }
    orbitAge.limit = Milliseconds(flt.maxOrbitAge);
    space.SetOrbitFourStates(vrs.trueOrbitBiasEstimation == 'Y');
    space.SetTroposphere(vrs.troposphereEstimation == 'Y');
    space.SetCodeBias(vrs.codeBiasEstimation == 'Y');
    space.SetPositionResiduals(vrs.modelPositionResiduals == 'Y');
    space.fixReferenceAmbigs = vrs.fixReferenceAmbigs == 'Y';
    // The rate states start uncorrelated with a fixed small sigma, whatever
    // the second-order options say.
    space.SetSecondOrderIono(flt.useSecondOrderIono == 'Y', nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
}

// Overrides only these five values in params. A later SetParameters call writes all of them again
// from the options.
void VrsFilt::SetIonoScaling(double sigma, double tau, double sigmaX, double sigmaV, double tau2)
{
    params.sigmaIono = sigma;
    params.tauIono = tau;
    params.sigmaIonoX = sigmaX;
    params.sigmaIonoV = sigmaV;
    params.tauIonoForSecondOrder = tau2;
}

// Bits 1 and 2 stand for the L1 and L2 ambiguities, 4 for the ionosphere, 8 for the orbit, 0x10
// for the troposphere, 0x20 for the clock and 0x80 for the code bias. The base is a slot number or
// -1 for all, except with flags 8.
void VrsFilt::Reset(int flags, int base)
{
    if (flags == 0) return;
    space.Reset(flags, base);
    if (flags == 8) {
        // For the orbit flag the second argument is a satellite index, not a base, hence the check
        // against kVrsSatCount.
        if (base == -1) ClearAges(orbitAge);
        else if (base >= 0 && base < kVrsSatCount) orbitAge.age[base] = 0;
        return;
    }
    if (flags == 255 && base == -1) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            tropoAge[b].age = clockAge[b].age = codeBiasAge[b].age = 0;
            ClearAges(ambAge[0][b]);
            ClearAges(ambAge[1][b]);
            ClearAges(ionoAge[b]);
            ClearCounts(skipCount[0][b]);
            ClearCounts(skipCount[1][b]);
        }
        ClearAges(orbitAge);
        return;
    }
    // This value leaves the age records alone: it turns fixes back into float ambiguities and
    // restarts the contrast ratio, which described the fixes just given up.
    if (flags == 256) {
        ResetAmbiguityBlocks(base);
        contrastRatio.Reset(0.0);
        LogContrastReset();
        return;
    }
    // Other flag values clear records for a single valid base only; with -1 just the state space
    // has been reset.
    if (VrsValidBase(base)) ResetBase(flags, base);
}

// Every fix of the base (of all bases with -1) goes back to the float form
// with the rebuild variance; one base's remaining structure is then made
// estimable again.
void VrsFilt::ResetAmbiguityBlocks(int base)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (base != -1 && b != base) continue;
        // Copies, so that the sets handed over stay unchanged while the state space gives up its
        // own fixed sets.
        const VrsSatSet l1 = space.fixedL1[b];
        const VrsSatSet l2 = space.fixedL2[b];
        space.UnfixAmbiguities(l1, l2, b, params.qAfc);
    }
    if (base != -1) space.RestoreBlock(params.qAfc);
}

// The base must be valid, which Reset has checked. Only the ages depend on the flags: both skip
// counts and the contrast ratio are cleared on each call, so a reset of the ionosphere alone
// (flags 4) clears them too.
void VrsFilt::ResetBase(int flags, int base)
{
    if (flags & 1) ClearAges(ambAge[0][base]);
    ClearCounts(skipCount[0][base]);
    contrastRatio.Reset(0.0);
    LogContrastReset();
    if (flags & 2) ClearAges(ambAge[1][base]);
    ClearCounts(skipCount[1][base]);
    contrastRatio.Reset(0.0);
    LogContrastReset();
    if (flags & 4) ClearAges(ionoAge[base]);
    if (flags & 0x10) tropoAge[base].age = 0;
    if (flags & 0x20) clockAge[base].age = 0;
    if (flags & 0x80) codeBiasAge[base].age = 0;
}
