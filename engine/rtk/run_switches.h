#pragma once

// The engine's switches for one run, filled when the run is prepared from
// nep.ini and the other option sets, read by the passes and the epoch loop.
// The switches the RTK solver itself reads live in the engine's
// SolverSettings copy; these are the driver's own.

#include <cstdint>

#include "rtk/option_file.h"

struct RunSwitches {
    bool settingsChanged = false;  // the epoch loop re-applies the settings before its next epoch
    double guardThreshold = 20.0;
    double guardMaxIterations = 100.0;
    bool useAmbiguityInit = false;
    bool ambiguityInitOnce = false;
    bool outputGuard = false;
    int passCount = 0;  // "Whole Number of Runs", at most kMaxPasses
    // Per-pass lists; bit n is pass index n (list entry n + 1).
    SvBits useAsForRawData;
    SvBits formAs;
    SvBits initFromAs;
    SvBits smoothSolution;
    SvBits positionOnly;
    SvBits saveProjectedState;
    SvBits saveUpdatedState;
    SvBits clearAs;
    SvBits clearFp;
    SvBits resetRtk;

    static constexpr int kMaxPasses = 128;
};
