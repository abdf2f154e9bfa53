#pragma once

// The RTK run's settings and per-epoch overrides: the pass engines' shared
// ones with what only a baseline run adds.

#include <cstdint>

#include "models/engine_run_settings.h"

struct RtkRunSettings : EngineRunSettings {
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

// Besides the shared overrides: switches that follow the baseline length,
// intervals that follow the data step or a point site, the site constraint,
// and the ratio threshold later passes ease.
struct RtkEpochOverrides : EpochOverrides {
    char ionosphereEstimation = 'Y';
    std::uint8_t fixGlonass = 0;
    std::uint8_t estimateGlonassBiases = 0;
    int ratioSmoothingInterval = 0;
    int stabilityInterval = 0;
    int integersSearched = 0;
    int minDdPartialFix = 0;
    // The stability interval a point site's constraint gives way to.
    int freeStabilityInterval = 0;
    ArrowRecord arrow;
    double ratioThresholdInit = 0.0;
};

// The overrides as the run starts: every value the run settings' own.
RtkEpochOverrides StartingOverrides(const RtkRunSettings& run, double ratioThresholdInit);
// What the solver is handed: the run settings with the overrides on top.
SolverSettings SolverSettingsFor(const RtkRunSettings& run, const RtkEpochOverrides& overrides);
