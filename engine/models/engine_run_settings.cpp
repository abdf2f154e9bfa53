/*
 * Moves a run's settings between the fixed EngineRunSettings and the per-epoch overrides, and
 * applies the rules that depend on bands and data step. Both directions walk the same pair list,
 * and the merge works on a copy, so the run's own settings stay as they were.
 */
#include "models/engine_run_settings.h"

#include <algorithm>

#include "foundation/saturated_int.h"

namespace {

// PairOverrides is a template and cannot be passed by name alone; this generic lambda lets each
// direction supply its own visitor.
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

void AdjustForBands(SuppSettings& supp, bool dualBand)
{
    if (dualBand) {
        supp.code1Sigma = supp.code2Sigma;
        supp.carr1Sigma = supp.carr2Sigma;
        return;
    }
    // Changes supp in place, so a second call compounds: a norm limit of 10 becomes 15, then 22.5.
    supp.ionoPpmFactor += 1.0;
    supp.maxCarrierResidualNorm *= 1.5;
}

void SetCodeBiasNoise(const SuppSettings& supp, WaasBiasFilter& sbas, std::initializer_list<GlnBiasFilter*> glonass)
{
    sbas.header.steadyVar = supp.waasCodeSigma * supp.waasCodeSigma;
    sbas.header.tau = supp.waasCodeCorrelation;
    for (GlnBiasFilter* f : glonass) {
        f->header.steadyVar = supp.glnCodeSigma * supp.glnCodeSigma;
        f->header.tau = supp.glnCodeCorrelation;
    }
}

void UpdateCodeBiasFilters(double t, bool sbasData, bool glonassData, WaasBiasFilter& sbas, const PostfitSection& ca,
                           std::initializer_list<CodeBiasUpdate> glonass)
{
    if (sbasData) sbas.Update(t, ca);
    if (!glonassData) return;
    for (const CodeBiasUpdate& u : glonass)
        if (u.group->sats.Any()) u.filter->Update(t, *u.group);
}

void AdaptAgeLimits(EpochOverrides& o, double interval)
{
    // With a 30 s step the limit is 75: a value of 20 or 30 becomes 75, while 31 stays.
    const int limit = SaturatedInt(2.5 * interval, 0);
    for (int* v : {&o.maxDataHole, &o.maxAmbiguityAge, &o.maxIonosphereAge, &o.maxCodeBiasAge})
        if (*v <= interval) *v = limit;
    o.maxAmbiguityAge = std::max(o.maxAmbiguityAge, 1);
    o.maxIonosphereAge = std::max(o.maxIonosphereAge, 1);
}
