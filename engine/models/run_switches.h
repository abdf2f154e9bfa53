#pragma once

// The driver's switches for one run from nep.ini: the guard, the ambiguity
// initialisation and what each pass does.  Part of the run settings.

#include <cstdint>

#include "passes/pass_list.h"
#include "passes/pass_runner.h"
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

// The lists the pass frame reads.
inline PassLists PassListsOf(const RunSwitches& s)
{
    PassLists l;
    l.passCount = s.passCount;
    l.saveProjected = s.saveProjectedState;
    l.saveUpdated = s.saveUpdatedState;
    l.smooth = s.smoothSolution;
    l.formStructure = s.formAs;
    l.initFromStructure = s.initFromAs;
    l.positionOnly = s.positionOnly;
    l.resetFilter = s.resetRtk;
    return l;
}
