// The walk over a session's common epochs: the epochs that at least two of
// its files observe.

#include "session/dgps_preprocessor.h"

int PreProcJob::CollectCommonEpoch() { return 0; }

int PreProcJob::AdvanceToCommonEpoch() { return 0; }

void PreProcJob::CloseCandidate(int) {}
