#pragma once

// The engine-independent part of combining two filter states of one epoch
// (the running pass's, A, and the one the pass in the other direction stored,
// B): the guard that tests and fuses two aligned estimates, the expansion of
// working copies to a common layout, the whole-millisecond clock step and the
// dumps.  Each engine brings its own layout, offsets and target state.

#include <cstdio>
#include <functional>

#include "filter/arena_matrix.h"
#include "filter/sv_set.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

struct StateFusionOptions {
    bool josephForFp = true;          // guarded mode
    bool outputGuard = true;          // Guard messages into the trace
    double guardThreshold = 30.0;
    int guardMaxIterations = 100;
    // Dumps go to debugLog (state vectors) and deltaLog (the differences the
    // guarded fusion sees), each only when debugOutput is set and it is open.
    bool debugOutput = false;
    std::FILE* debugLog = nullptr;
    std::FILE* deltaLog = nullptr;
    // Where the engine's trace lines go.
    void (*trace)(const char* text) = TraceLog;
};

inline constexpr double kDefaultGuardThreshold = 30.0;
inline constexpr int kDefaultGuardMaxIterations = 100;

// Fuses (xA, PA) and (xB, PB) into xA and PA.  Returns 0 on success, 1 when
// an inversion fails (flag 4), −1 in the guarded mode when there are fewer
// than 4 states or i0 does not name a Pos/Clock block inside them (flag 4).
// ambiguityCount is read as the number of ambiguity states and left as the
// number of down-weighting passes; directionFlag becomes 7 when a non-clock
// state from i0 on had to be down-weighted.
int Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
          int* ambiguityCount, int* directionFlag, double* positionDifference, int i0,
          const StateFusionOptions& options);

// Working copies of two states' covariances and vectors, taken from A's
// arena with room for the common layout.
struct FusionCopies {
    FusionCopies(const ArenaSymMatrix& PA0, const ArenaVector& xA0, const ArenaSymMatrix& PB0,
                 const ArenaVector& xB0);
    FusionCopies(const FusionCopies&) = delete;
    FusionCopies& operator=(const FusionCopies&) = delete;
    // All four have n states.
    bool HaveOrder(int n) const { return n >= 0 && xB.size() == n && xA.size() == n && PB.n == n && PA.n == n; }
    // The fused estimate (A's copies after the guard) into P and x.
    void TakeFused(ArenaSymMatrix& P, ArenaVector& x) const;

    ArenaSymMatrix PA;
    ArenaSymMatrix PB;
    ArenaVector xA;
    ArenaVector xB;
};

// The end of a combination that both engines share, once the engine has
// made A and B comparable: align expands the copies to the union layout and
// returns its size (−1 when they do not take it); tail is the number of
// states of that layout from the Pos/Clock block on; ambiguities goes to the
// guard as its count.  Returns 0 with the fused estimate in c's A side, −1
// (flag 4 unless one is set) when the copies do not take one layout, or the
// guard's non-zero result.  i0 receives the Pos/Clock index.
int FuseAligned(FusionCopies& c, const std::function<int()>& align, int tail, int ambiguities, double* statistic,
                int* count, int* flags, double* positionDifference, int* i0, const StateFusionOptions& options);

// Expands the copies, block by block from state 0, to a layout in which
// every state of either side exists on both.  A state that one side lacks
// is given the other side's value with a variance so large that it carries
// no weight; ambiguities that disagree by more than a few tens of cycles get
// their variances inflated, so that the fusion does not average two
// different integers.
class StateAligner {
public:
    StateAligner(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB)
        : PA_(PA), PB_(PB), xA_(xA), xB_(xB) {}

    // One satellite block: the slots of the common list that are members of
    // its set, with the two sides' sets.
    void SatelliteBlock(const std::uint8_t* slots, int count, const SvSet& commonSet, const SvSet& aSet,
                        const SvSet& bSet, bool inflate);
    // A block of `states` states that A has when aOn and B when bOn: the
    // side without it receives it.
    void OptionalBlock(bool aOn, bool bOn, int states);

    void IntoA(int b) { InsertFrom(PB_, xB_, PA_, xA_, b); }
    void IntoB(int b) { InsertFrom(PA_, xA_, PB_, xB_, b); }
    void Inflate(int b);

    int b = 0;  // the next state of the common layout
    bool broken = false;  // a state index outside a copy, or a full copy

private:
    void InsertFrom(ArenaSymMatrix& fromP, ArenaVector& fromX, ArenaSymMatrix& toP, ArenaVector& toX, int b);

    ArenaSymMatrix& PA_;
    ArenaSymMatrix& PB_;
    ArenaVector& xA_;
    ArenaVector& xB_;
};

// L1 cycles per millisecond of range.
inline constexpr double kMillisecondCycles = gnss::kMillisecondRange / gnss::kLambdaL1;

// One whole-millisecond step of a clock state towards the other state's
// (difference = this clock − the other's); the carrier ambiguities, states
// 0 to ambiguities − 1, take the opposite step, so the phases they explain
// stay put.
void MillisecondStep(ArenaVector& x, int clockIndex, int ambiguities, double difference);

// The dumps of a combination, each only with debugOutput and debugLog.
void DumpBeforeCombination(const StateFusionOptions& options, const ArenaVector& xA, const ArenaVector& xB);
void DumpCopies(const StateFusionOptions& options, const FusionCopies& c);
// After the alignment: the sizes, the layout size n and the four Pos/Clock
// values from index x of both sides, the index taken from A's copy and the
// common velocity flags.
void DumpAlignment(const StateFusionOptions& options, const ArenaSymMatrix& PA, const ArenaSymMatrix& PB,
                   const ArenaVector& xA, const ArenaVector& xB, int posVelocity, int clockVelocity, int n);
// The fused vector with its four values from index i0.
void DumpFused(const StateFusionOptions& options, const ArenaVector& x, int i0);
