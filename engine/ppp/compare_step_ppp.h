#pragma once

// One turn of a PPP smoothing pass's epoch solution step: the epoch's
// solution and state of the running pass beside the other direction's, the
// state their combination leaves, and the compare record made of it.

#include <functional>

#include "nep/gps_time.h"
#include "ppp/kf_state_ppp.h"
#include "records/compare_record_ppp.h"

struct CompareTurnPpp {
    GpsTime t;
    EpochSolutionPpp current;  // valid 0: absent
    EpochSolutionPpp other;    // valid 0: absent
    bool otherOnly = false;    // an epoch the running pass lacks
    // The combination's figures; false leaves them 0 in the record.
    bool fusionFigures = true;
    double statistic = -1.0;
    double distance = 0.0;  // m × λ1
    int count = 0;          // N1 and N2 states of a fused state
};

struct TurnCombination {
    // Both passes saved updated states: a pair is fused.
    bool fuse = false;
    // The running pass runs backward.
    bool backward = false;
    // "Convert for FP in Position only" for this pass and the previous one.
    bool positionOnly = false;
};

// The state combination (A the running pass's, B the other's, into T) with
// the in-out figures of InitializeStatePpp; 0 when T was written.
using StateFusion = std::function<int(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count,
                                      int* flags, double* distance)>;

// Leaves the turn's state in combined: the fusion of a pair, else the state
// that stands for the epoch.  A pair far apart reduces both states to their
// position first.  A failed fusion leaves the running pass's own state.
void CombineTurnPpp(CompareTurnPpp& turn, KfStatePpp& state, KfStatePpp& other, KfStatePpp& combined,
                    const TurnCombination& how, const StateFusion& fuse);
CompareRecordPpp MakeCompareRecordPpp(const CompareTurnPpp& turn, const KfStatePpp& combined, bool positionOnly);
