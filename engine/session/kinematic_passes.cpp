// The three kinematic passes of a session: moving files placed against
// still ones, epoch by epoch.

#include "session/dgps_preprocessor.h"

void PreProcJob::RunKinematicPass() {}

int PreProcJob::FirstKinematicEpoch() { return 0; }

int PreProcJob::NextKinematicEpoch() { return 0; }

void PreProcJob::AddKinematicEpoch() {}

bool PreProcJob::IsReferenceCandidate(int) { return false; }
