#pragma once

// A run's settings, made once when the run is prepared and read by const
// reference from then on, and the few values the passes and the epochs
// change on top of them.  The solver takes the two together.

#include <cstdint>

#include "models/run_options.h"
#include "models/run_switches.h"
#include "models/solver_settings.h"

struct RtkRunSettings {
    // main.ini and supp.ini with the host's choices and the run-start rules
    // (receiver models, L2, virtual base), the known baseline and the solver
    // switches, as the solver starts the run.
    SolverSettings solver;
    RunSwitches passes;
    RunOptions options;
    // What the receiver files hold.
    bool bothL2 = false;       // both receivers record the run's L2 phase
    bool multiStatic = false;  // the rover has more than one static occupation
    bool glonassData = false;
    bool sbasData = false;
    bool glonassFixing = false;
    // nep.ini values the run start adjusts.
    bool adaptiveStaticDetection = false;
    double segmentStabilityTime = 0.0;
};

// What changes during a run: the kinematics model of the rover's occupation,
// switches that follow the signal and the baseline length, sigmas inflated
// while an epoch is reprocessed, ages and intervals that follow the data
// step or a point site, the site constraint, and the ratio threshold later
// passes ease.
struct EpochOverrides {
    // The model changes only through UseModel, which has the solver take it.
    void UseModel(int model)
    {
        kinematicsModel = model;
        changed = true;
    }
    int kinematicsModel = 0;
    char ionosphereEstimation = 'Y';
    char snrInformation = 'Y';
    char codeSmoothing = 'Y';
    std::uint8_t fixGlonass = 0;
    std::uint8_t estimateGlonassBiases = 0;
    double code1Sigma = 0.0;
    double carr1Sigma = 0.0;
    double code2Sigma = 0.0;
    double carr2Sigma = 0.0;
    double maxCarrierResidualNorm = 0.0;
    int maxDataHole = 0;
    int maxAmbiguityAge = 0;
    int maxIonosphereAge = 0;
    int maxCodeBiasAge = 0;
    int ratioSmoothingInterval = 0;
    int stabilityInterval = 0;
    int integersSearched = 0;
    int minDdPartialFix = 0;
    // The stability interval a point site's constraint gives way to.
    int freeStabilityInterval = 0;
    ArrowRecord arrow;
    double ratioThresholdInit = 0.0;
    // The solver takes the settings again before the next epoch.
    bool changed = true;
};

// The overrides as the run starts: every value the run settings' own.
EpochOverrides StartingOverrides(const RtkRunSettings& run, double ratioThresholdInit);
// What the solver is handed: the run settings with the overrides on top.
SolverSettings SolverSettingsFor(const RtkRunSettings& run, const EpochOverrides& overrides);
