// The end of a pass.

#include <cstdio>

#include "rtk/dgps_processor.h"

void DGPSProcessor::FinishPass(int /*pass*/)
{
    // The segment closing and the compare.bin pass of smoothing passes come
    // before this step.

    // The handles keep the record that the files exist, so that a later
    // pass reopens the smoothed states instead of starting them anew.
    CloseRunFile(compareDump_);
    CloseRunFile(deltaDump_);
    CloseRunFile(smoothedState_);
    // The pass's records are complete on disk once the pass is over.
    for (RunFile* f : {&forwardSol_, &backwardSol_, &forwardState_, &backwardState_})
        if (f->f != nullptr && std::fflush(f->f) != 0) RecordFailure(f->name, "write failed");
}
