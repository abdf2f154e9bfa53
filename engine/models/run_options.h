#pragma once

// The option values a pass engine reads while it runs, besides its pass
// switches and its solver's settings: copied from the option sets when the
// run starts, so that option sets or files changed meanwhile reach only the
// next run.

struct RunOptions {
    // Reprocessing of epochs and screening of their residuals.
    int cantIsolateMode = 0;
    int postfitHandlingMode = 0;
    double postfitPhaseThreshold = 0.0;
    bool supplementaryData = false;
    int autoResetMode = 0;
    int autoResetInterval = 0;
    bool writePFile = false;
    double minAmbiguitySpan = 0.0;
    // The combination of two states of one epoch.
    bool josephForFp = false;
    bool outputGuard = false;
    double guardThreshold = 0.0;
    int guardMaxIterations = 0;
    double asInitThreshold = 0.0;
    double ambiguityDrift = 0.0;
    // Ambiguity fixing and its ratio threshold.
    bool estimateGlonassBiases = false;
    bool fixGlonass = false;
    int fixingReliability = 0;
    double ratioThresholdInit = 0.0;
    bool decreaseRatioThreshold = false;
    double smoothRatioThreshold = 0.0;
    // Solution segments and site changes.
    bool formSegment = false;
    bool useSegment = false;
    bool initFromWholeState = false;
    bool changeDynamicOnSiteName = false;
    // nep.ini's pass count as written, before it is bounded.
    int numberOfRuns = 0;
};
