#pragma once

// A run's settings, made once when the run starts and read by const
// reference from then on, and the per-epoch value of what the passes and
// the epochs change on top of them.  The solver takes the two together.

#include <cstdint>
#include <initializer_list>

#include "filter/bias_filters.h"

#include "models/run_options.h"
#include "models/run_switches.h"
#include "models/solver_settings.h"

// The option sets with the host's choices and the run-start rules, as the
// solver starts the run, the pass switches of nep.ini and the option values
// the passes and the epochs read.  The option sets are not read again until
// the next run, whatever happens to them or to their files meanwhile.
struct EngineRunSettings {
    SolverSettings solver;
    RunSwitches passes;
    RunOptions options;
};

// What changes during a run in every pass engine: the kinematics model of
// the rover's occupation, the switches that follow the signal, the sigmas
// raised while an epoch is reprocessed, and the ages that follow the data
// step.
struct EpochOverrides {
    // The model changes only through UseModel, which has the solver take it.
    void UseModel(int model)
    {
        kinematicsModel = model;
        changed = true;
    }
    int kinematicsModel = 0;
    char snrInformation = 'Y';
    char codeSmoothing = 'Y';
    double code1Sigma = 0.0;
    double carr1Sigma = 0.0;
    double code2Sigma = 0.0;
    double carr2Sigma = 0.0;
    double maxCarrierResidualNorm = 0.0;
    int maxDataHole = 0;
    int maxAmbiguityAge = 0;
    int maxIonosphereAge = 0;
    int maxCodeBiasAge = 0;
    // The solver takes the settings again, and the interval rules apply
    // again, before the next attempt.  The overrides carry what earlier
    // epochs turned (a model, a floor crossed, a raised sigma), so they
    // live across epochs and this mark says when they moved.
    bool changed = true;
};

// The sigmas an epoch's reprocessing raises, as they were before it raised
// them: put back once the epoch is done with its attempts.
struct KeptSigmas {
    static KeptSigmas Of(const EpochOverrides& o)
    {
        return {o.code1Sigma, o.carr1Sigma, o.code2Sigma, o.carr2Sigma, o.maxCarrierResidualNorm};
    }
    void PutBack(EpochOverrides& o) const
    {
        o.code1Sigma = code1;
        o.carr1Sigma = carr1;
        o.code2Sigma = code2;
        o.carr2Sigma = carr2;
        o.maxCarrierResidualNorm = carrierNorm;
    }
    double code1 = 0.0, carr1 = 0.0, code2 = 0.0, carr2 = 0.0, carrierNorm = 0.0;
};

// Each override beside the solver setting it replaces: one list for both
// directions.
template <class Visit>
void PairOverrides(SolverSettings& s, EpochOverrides& o, Visit visit)
{
    visit(s.main.kinematicsModel, o.kinematicsModel);
    visit(s.supp.snrInformation, o.snrInformation);
    visit(s.supp.codeSmoothing, o.codeSmoothing);
    visit(s.supp.code1Sigma, o.code1Sigma);
    visit(s.supp.carr1Sigma, o.carr1Sigma);
    visit(s.supp.code2Sigma, o.code2Sigma);
    visit(s.supp.carr2Sigma, o.carr2Sigma);
    visit(s.supp.maxCarrierResidualNorm, o.maxCarrierResidualNorm);
    visit(s.supp.maxDataHole, o.maxDataHole);
    visit(s.supp.maxAmbiguityAge, o.maxAmbiguityAge);
    visit(s.supp.maxIonosphereAge, o.maxIonosphereAge);
    visit(s.supp.maxCodeBiasAge, o.maxCodeBiasAge);
}

// Both directions over an engine's list of pairs (PairOverrides or an
// engine's longer list): the overrides as the settings give them, and the
// settings with the overrides on top.
template <class Overrides, class Pairs>
Overrides OverridesFrom(SolverSettings s, Pairs pairs)
{
    Overrides o;
    pairs(s, o, [](const auto& setting, auto& override) { override = setting; });
    return o;
}

template <class Overrides, class Pairs>
SolverSettings SettingsWith(SolverSettings s, Overrides o, Pairs pairs)
{
    pairs(s, o, [](auto& setting, const auto& override) { setting = override; });
    return s;
}

// The overrides as the run starts: every value the run settings' own.
EpochOverrides StartingOverrides(const EngineRunSettings& run);
// What the solver is handed: the run settings with the overrides on top.
SolverSettings SolverSettingsFor(const EngineRunSettings& run, const EpochOverrides& overrides);
// The data-hole and age limits for a data step of interval seconds: a limit
// not above the step becomes two and a half steps, and the ambiguity and
// ionosphere ages are at least 1 s.
void AdaptAgeLimits(EpochOverrides& o, double interval);
// The noise of a run over both bands, whose first-band code and carrier
// take the second band's sigmas; over one band, more ionosphere and looser
// carrier residuals.
void AdjustForBands(SuppSettings& supp, bool dualBand);
// The code-bias filters' steady-state variance and correlation time as
// supp.ini gives them, the SBAS filter's and the GLONASS ones'.
void SetCodeBiasNoise(const SuppSettings& supp, WaasBiasFilter& sbas, std::initializer_list<GlnBiasFilter*> glonass);
// A code-bias filter with the residuals of its code group.
struct CodeBiasUpdate {
    GlnBiasFilter* filter;
    const PostfitSection* group;
};
// The code-bias filters after an epoch at t (s): the SBAS filter from the
// C/A residuals when the files carry SBAS data, and with GLONASS data each
// GLONASS one from its group when the group has satellites.
void UpdateCodeBiasFilters(double t, bool sbasData, bool glonassData, WaasBiasFilter& sbas, const PostfitSection& ca,
                           std::initializer_list<CodeBiasUpdate> glonass);
