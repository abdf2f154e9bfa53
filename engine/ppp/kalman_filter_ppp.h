#pragma once

// The PPP float filter: the filter state extended by what one measurement
// update needs (six measurement blocks, the innovation work objects, the
// per-ambiguity bookkeeping) with the operations that add, remove and reset
// states, the prediction step and the post-fit statistics.  Everything is in
// L1 cycles; times are GPS milliseconds of the week.
//
// The per-ambiguity vectors are indexed by state index (N1, then N2, then
// IF); ambAgeMs carries five more entries after the ambiguities that nothing
// reads.

#include <cstdint>
#include <cstdio>

#include "filter/arena_matrix.h"
#include "filter/block_screening.h"
#include "filter/correction_map.h"
#include "filter/postfit_section.h"
#include "filter/row_blocks.h"
#include "filter/sv_set.h"
#include "ppp/kf_state_ppp.h"
#include "ppp/ppp_workspace.h"

// By PppBlock: CA, P, IF code, L1, L2, IF carrier.
struct PostfitRecordPpp {
    PostfitSection group[kPppBlockCount];
};

// The layout of a state: its three ambiguity lists, Pos/Clock and the two
// velocity blocks.
StateLayout LayoutOf(const KfStatePpp& s);

class MeasBlockPpp {
public:
    // Empty sets, no epoch, four absent rows of dimension 4.
    MeasBlockPpp(LifoArena* arena);
    MeasBlockPpp(const MeasBlockPpp&) = delete;
    MeasBlockPpp& operator=(const MeasBlockPpp&) = delete;

    void Forget() {
        timeMs = -1;
        sats.Clear();
    }
    // count residuals (one per member of satellites, slot order).
    void Load(std::int32_t time, int count, const double* residuals, const SvSet& satellites);
    // out[i] = values[i] − valuesM[i]/λ1.
    void InitAmbiguityValues(ArenaVector& out, const double* valuesM) const;
    // One row per member of satellites: factors[i]·common + los[3i..3i+2]·xyz
    // + clock; carrier rows add 1.0 on the satellite's state of the list.
    void BuildCodeRows(const SvSet& satellites, int common, int posVel, int clockVel, const double* factors,
                       const double* los);
    void BuildCarrierRows(const SvSet& satellites, const SvSet& ambiguities, int firstAmbiguity, int list, int common,
                          int posVel, int clockVel, const double* factors, const double* los);
    void TakeLayout(const KfStatePpp& s);
    void SetVariances(const ArenaVector& v);
    // For the block's epoch: values −= rows·dx, dx given in layout current
    // and mapped onto the layout the rows were built for.
    void RecomputeResiduals(std::int32_t time, const StateLayout& current, const ArenaVector& dx);
    // The block's weighted RMS (cycles) for the epoch time; fills out's set
    // and residuals.
    double WeightedRms(int divisor, std::int32_t time, PostfitSection& out) const;

    SvSet sats{};
    SvSet n1Set{};
    SvSet n2Set{};
    SvSet ifSet{};
    std::int32_t posVelocity = 0;
    std::int32_t clockVelocity = 0;
    ObsRowBlock rows{};
    ArenaVector values;
    std::int32_t timeMs = -1;
    ArenaVector variances;
};

// The transition of one prediction of the state: identity on the
// ambiguities, the common state decaying by its factor (factors[0], 1 until
// set) and the dense block from x on.
StateTransition TransitionOf(const KfStatePpp& s);

// Flag words of Reset; All and Soft are whole values.
enum PppResetFlags : int {
    kPppResetN1 = 1,
    kPppResetN2 = 2,
    kPppResetIF = 4,
    kPppResetPosClock = 16,
    kPppResetAll = 31,
    kPppResetSoft = 32,
};

class KalmanFilterPpp : public KfStatePpp {
public:
    // Builds in the workspace's arena (null: the one bound to this thread).
    explicit KalmanFilterPpp(PppWorkspace* workspace = nullptr);
    KalmanFilterPpp(const KalmanFilterPpp&) = delete;
    KalmanFilterPpp& operator=(const KalmanFilterPpp&) = delete;

    PppWorkspace& Workspace() const { return *workspace_; }
    MeasBlockPpp& Block(PppBlock b) { return *blocks_[b]; }
    const MeasBlockPpp& Block(PppBlock b) const { return *blocks_[b]; }

    int Reset(int flags);
    // The slot's counter after the removal (low byte), 0 when the slot has
    // no such state.
    int RemoveN1(int slot);
    int RemoveN2(int slot);
    int RemoveIF(int slot);
    int RemoveSvs(const SvSet& a, const SvSet& b);
    // New states of list (0 N1, 1 N2, 2 IF) for the satellites of observed
    // that owned lacks, in slot order; values holds one value per member of
    // observed.  A state is refused (trace line, counted) when its list is
    // full, the state vector is full or a GLONASS channel is unknown.
    void AddAmbiguityStates(const SvSet& observed, const ArenaVector& values, SvSet& owned, int stateIndex,
                            double variance, int list);
    void InflateAmbiguities();
    void CountAmbiguityResets(const SvSet& n1, const SvSet& n2, const SvSet& iF);
    // As KfStatePpp's, with the per-ambiguity vectors restarted.
    void KeepPositionOnly();
    bool Read(std::FILE* f);

    bool ComputeInnovation(ArenaVector& variances, ObsRowBlock& rows, ArenaVector& residuals);
    int TestOutlier(ArenaVector& variances, MeasBlockPpp& block, const SvSet& exclusion, const OutlierTestParams& prm,
                    int type, int* redundancy);
    double ComputeRedundancy(int n) const;
    void UpdateJoseph(ArenaVector& dx);
    void UpdateSimple(ArenaVector& dx);
    void PropagateCorrection(const ArenaVector& dx, std::int32_t time);
    void ApplyTimeUpdate(const StateTransition& F, const ArenaSymMatrix& Q);

    // Bookkeeping of list l (0 N1, 1 N2, 2 IF).
    void CountRejects(int l, const SvSet& observed, const SvSet& accepted);
    SvSet RejectedSet(int l) const;
    void ResetAge(int l, const SvSet& accepted);
    SvSet AgedSet(int l) const;
    // Satellites whose ambiguity began after the last time update.
    SvSet NewSet(int l) const;
    void GetCorrectedAmbiguities(SvSet& n1, SvSet& n2, SvSet& iF) const;

    // divisors by PppBlock.
    void StorePostfitRms(const int divisors[kPppBlockCount], std::int32_t time, PostfitRecordPpp& out) const;
    void ComputePostfit(const KfStatePpp& other, std::int32_t time, PostfitRecordPpp& out);

private:
    PppWorkspace* workspace_;

public:
    double svWeight[96];
    double ionoDelay[96] = {};
    ArenaSymMatrix S;
    ArenaMatrix K;
    ObsRowBlock* currentRows = nullptr;
    ArenaVector* currentResiduals = nullptr;
    ArenaVector workVariances;
    std::uint8_t innovationInverted = 0;

private:
    MeasBlockPpp caBlock_, pBlock_, codeIfBlock_, l1Block_, l2Block_, carrierIfBlock_;
    MeasBlockPpp* blocks_[kPppBlockCount];

public:
    ArenaVector ambEpochs;
    ArenaVector ambRejects;
    ArenaVector ambAgeMs;
    std::int32_t predictionCount = 0;
    std::int32_t lastUpdateMs = -1;
    std::uint32_t refusedStates = 0;

private:
    BlockUpdate<ObsRowBlock> Update() { return {P, S, K, workVariances, currentRows, currentResiduals, innovationInverted}; }
    int RemoveAmbiguity(int l, int slot);
    bool AmbiguityScale(int slot, int list, double* scale) const;
    std::uint8_t* ResetCounts(int l) const;
    void RestartAmbiguityInfo();
};
