// The end of a pass.

#include <cstdio>

#include "rtk/dgps_processor.h"

void DGPSProcessor::FinishPass(int pass)
{
    // A compare.bin that cannot be read back is recorded as a file failure,
    // which fails the run; the pass's files are closed all the same.
    if (pass >= 0) FinishSmoothingPass(static_cast<unsigned>(pass));

    // The handles keep the record that the files exist, so that a later
    // pass reopens the smoothed states instead of starting them anew.
    files_.Close(compareDump_);
    files_.Close(deltaDump_);
    files_.Close(smoothedState_);
    // The pass's records are complete on disk once the pass is over.
    for (RunFile* f : {&forwardSol_, &backwardSol_, &forwardState_, &backwardState_})
        if (f->f != nullptr && std::fflush(f->f) != 0) files_.RecordFailure(f->name, "write failed");
}
