#pragma once

// The driver's switches for one run from nep.ini: the guard, the ambiguity
// initialisation and what each pass does.  Part of the run settings.

#include <cstdint>

#include "passes/pass_list.h"
#include "models/option_file.h"

struct RunSwitches {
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
};
