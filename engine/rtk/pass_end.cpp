// The end of a pass.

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
}
