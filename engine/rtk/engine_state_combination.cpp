// The engine's entry points to the state combination: its options, its
// debug files and its satellite list.

#include "rtk/dgps_processor.h"
#include "rtk/state_combination.h"

// Gathers the run's settings, the mode and the log handles into one options object and passes it
// to the free functions that combine filter states. The options are built anew for each call, so a
// changed setting takes effect at the next one. The member functions add no computation and return
// the free function's result unchanged.
StateCombinationOptions DGPSProcessor::CombinationOptions() const {
    StateCombinationOptions o;
    o.josephForFp = settings.options.josephForFp;
    o.outputGuard = settings.options.outputGuard;
    o.guardThreshold = settings.options.guardThreshold;
    o.guardMaxIterations = settings.options.guardMaxIterations;
    o.debugOutput = DebugOn();
    // With logging off the combination gets a null log, while the delta log is handed over
    // regardless of logEnabled_.
    o.debugLog = logEnabled_ ? trace_.f : nullptr;
    o.deltaLog = deltaDump_.f;
    o.ambiguityDrift = settings.options.ambiguityDrift;
    o.asInitThreshold = settings.options.asInitThreshold;
    o.estimateGlonassBiases = settings.options.estimateGlonassBiases;
    o.mode = mode;
    return o;
}

int DGPSProcessor::initializeState(KfState& current, KfState& stored, KfState& combined, double* statistic,
                                   int* ambiguityCount, int* directionFlag, double* positionDifference,
                                   int* fixedL1Count, int* fixedL2Count, int /*fixingStrategy*/) {
    return ::InitializeState(current, stored, combined, statistic, ambiguityCount, directionFlag,
                             positionDifference, fixedL1Count, fixedL2Count, workspace_->activeSats,
                             CombinationOptions());
}

int DGPSProcessor::AlignStates(const KfState& A, const KfState& B, KfState& C, ArenaSymMatrix& PA,
                               ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB) {
    // The leading :: is needed: without it the name would resolve to this member, which takes no
    // options argument.
    return ::AlignStates(A, B, C, PA, PB, xA, xB, CombinationOptions());
}

int DGPSProcessor::Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
                         int* ambiguityCount, int* directionFlag, double* positionDifference, int i0) {
    return ::Guard(PA, PB, xA, xB, statistic, ambiguityCount, directionFlag, positionDifference, i0,
                   CombinationOptions());
}
