#pragma once

// The RTK baseline Kalman filter: a filter state extended by what one
// measurement update needs (six measurement blocks, gain work matrices,
// per-ambiguity bookkeeping, the corrections applied since the last
// prediction), with the operations that add, remove and reset state blocks
// and the prediction step.  Everything is in L1 cycles.
//
// The per-ambiguity vectors are indexed by list position: N1 ambiguity i is
// entry i (position in n1Slots), N2 ambiguity j entry n1Count + j; ambIdleTime
// continues with the ionosphere states at n1Count + n2Count + k.

#include <cstdint>
#include <cstdio>
#include <string>

#include "filter/arena_matrix.h"
#include "filter/block_screening.h"
#include "filter/correction_map.h"
#include "filter/kf_state.h"
#include "filter/postfit_section.h"
#include "filter/row_blocks.h"
#include "filter/sv_set.h"

class FilterWorkspace;

// State blocks in state-vector order; All names the whole filter in logs.
enum class KfBlock : int {
    N1 = 0,
    N2 = 1,
    Iono = 2,
    CodeDrift = 3,
    PhaseCenterOffset = 4,
    Troposphere = 5,
    PosClock = 6,
    PosVelocity = 7,
    ClockVelocity = 8,
    All = 9,
};

// Flag words of KalmanFilter::Reset.  ResetAll and ResetSoft are whole
// values; any other word is read bit by bit.
enum KfResetFlags : int {
    ResetN1 = 1,
    ResetN2 = 2,
    ResetIonoTropo = 4,
    ResetDriftPco = 8,
    ResetPosClock = 16,
    ResetAll = 31,
    ResetSoft = 32,
};

// Kinds of AddAmbiguityStates.
inline constexpr int kAmbiguityN1 = 0;
inline constexpr int kAmbiguityN2 = 1;
inline constexpr int kAmbiguityN2Half = 2;

// Names of the blocks that TestOutlier screens (the kind argument).
enum OutlierKind : int {
    OutlierCode1 = 0,
    OutlierCarrier1 = 1,
    OutlierCode2 = 2,
    OutlierCarrier2 = 3,
    OutlierSbf = 4,
    OutlierIonoFree = 5,
};

struct PostfitStats {
    PostfitSection ca;
    PostfitSection p;
    PostfitSection l1;
    PostfitSection l2;
    PostfitSection iono;
    double codeDrift = 0.0;
};

// The six estimate files of the filter, open only with debug output.
class KfLogFiles {
public:
    enum File { PosCov, VelCov, ClockEst, VelEst, TropoEst, AntOffEst, kCount };
    static constexpr const char* kNames[kCount] = {"pos.cov",   "vel.cov",   "clock.est",
                                                   "vel.est",   "tropo.est", "antoff.est"};

    KfLogFiles() = default;
    ~KfLogFiles();
    KfLogFiles(const KfLogFiles&) = delete;
    KfLogFiles& operator=(const KfLogFiles&) = delete;

    // Closes the open files, then creates the six in folder (none when it is
    // empty); a file that cannot be created stays null.
    void Open(const std::string& folder);
    void Close();

    std::FILE* file[kCount] = {};
};

// The rows of one observable and what the filter looked like when they were
// built.
class MeasBlock {
public:
    // Empty sets, zero flags, no epoch, four absent rows of dimension 4.
    explicit MeasBlock(LifoArena* arena = nullptr);
    MeasBlock(const MeasBlock&) = delete;
    MeasBlock& operator=(const MeasBlock&) = delete;

    // Forgets the block's epoch: tag −1, no satellites.
    void Forget() {
        epochTag = -1;
        sats.Clear();
    }

    // Reduces the values of the epoch timeMs by the rows times the state
    // correction dx of the filter's current layout, mapped onto the layout
    // the rows were built for.
    void ApplyCorrection(std::uint32_t timeMs, const StateLayout& current, const ArenaVector& dx);
    // Weighted residual RMS (cycles) of the epoch epochMs; fills s with the
    // satellites and residuals.  0 for another epoch or a block whose values
    // do not match its satellites.
    double PostfitRms(int dof, int epochMs, PostfitSection& s) const;

    SvSet sats{};
    SvSet n1Set{};
    SvSet n2Set{};
    SvSet ionoSet{};
    std::int32_t codeDriftOn = 0;
    std::int32_t pcoOn = 0;
    std::int32_t tropoOn = 0;
    std::int32_t posVelOn = 0;
    std::int32_t clkVelOn = 0;
    FilterRowBlock rows{};
    ArenaVector values;
    std::int32_t epochTag = -1;
    ArenaVector variances;
};

class KalmanFilter : public KfState {
public:
    // Builds in the workspace's arena (null: the workspace bound to this
    // thread) and ends with Reset(ResetAll).
    explicit KalmanFilter(FilterWorkspace* workspace = nullptr);
    KalmanFilter(const KalmanFilter&) = delete;
    KalmanFilter& operator=(const KalmanFilter&) = delete;

    // One trace line for an added ('+') or removed ('-') block.
    void LogBlock(char sign, KfBlock block, int slot) const;

    // Adds float ambiguity states for the measured satellites that known
    // lacks, in the order of the engine's active-satellite list; initial
    // holds one value per measured satellite in that order.  Satellites
    // added join blockSet; a satellite refused (full list, full state
    // vector, unknown GLONASS channel) stays out of it and is counted.
    void AddAmbiguityStates(const SvSet* measured, const ArenaVector* initial, const SvSet* known, SvSet* blockSet,
                            int firstIndex, double variance, int kind);
    // An ionosphere state for every satellite of the L1 block without one.
    void AddIonoStates(double ppmFactor, bool elevationWeighted);
    bool AddCodeDrift(int index, double sigma);
    bool SetClockVelocity(double variance, double value);
    bool RemoveClockVelocity();
    // cov3 is 3 × 3 in cycles²/s².
    bool SetPosVelocity(const ArenaSymMatrix& cov3);
    bool AddPosVelocity(const double var[3]);
    bool RemovePosVelocity();
    // Metres and m²; the clock variance is 1e4 m².
    void SetPosClock(double x, double y, double z, double varX, double varY, double varZ, double clock);
    // Position covariance in cycles², copied unchanged; nothing is logged.
    void SetPosClockCov(double x, double y, double z, double clock, const ArenaSymMatrix& cov3);
    void NoteSlipsAndAge(const SvSet* n1Slips, const SvSet* n2Slips);
    void Predict(const StateTransition& F, const ArenaSymMatrix& Q);

    void Reset(int flags);
    void RemoveN1(int slot);
    void RemoveN2(int slot);
    void RemoveAllN1();
    void RemoveAllN2();
    void RemoveIono(int slot);
    void SoftenAmbiguities();

    // Measurement update of one block: gain terms, screening, Joseph form.
    // PrepareGain multiplies the caller's variances by 10 for fewer than
    // five rows and inverts S into innovCov; false when S does not invert.
    bool PrepareGain(ArenaVector& variances, FilterRowBlock& rows, ArenaVector& innov);
    // m − trace(H·K) of the current block.
    double Redundancy(int m) const;
    // Removes gross errors, suspects and statistical outliers from the
    // current block (rows, S⁻¹, G, innovations, variances, sats in step).
    // Returns the satellites removed, 0 with the statistical stage off, −1
    // when the block cannot be made consistent.
    int TestOutlier(ArenaVector& variances, SvSet& sats, const SvSet& suspects, const OutlierTestParams& prm,
                    int epoch, int kind, int* redundancy);
    void UpdateJoseph(ArenaVector& dx);
    // The block update over this filter's work objects.
    BlockUpdate<FilterRowBlock> CurrentUpdate() {
        return {P, innovCov, gainRows, measVar, currentRows, currentInnov, gainValid};
    }
    // Carrier values of satellites held in the fixed structure become
    // values against their group's reference.
    void ApplyHeldL1(int count, const int* slots, double* values, const SvSet& measured, double* refScale);
    void ApplyHeldL2(int count, const int* slots, double* values, const SvSet& measured, double* refScale);

    // Baseline constraints; 1 when applied, 0 with the filter unchanged.
    int KinInitArrowUpdate(double length, double sigma, int maxIter, double varFactor, const ArenaMatrix& localFrame,
                           double tiltDeg, ArenaVector& dx, bool joseph);
    int PseudoArrowUpdate(double bx, double by, double bz, double sx, double sy, double sz, int maxIter,
                          double varFactor, ArenaVector& dx, bool joseph);

    // Post-fit residuals and ambiguity bookkeeping.
    void PropagateCorrection(const ArenaVector& dx, int epochMs);
    void CollectPostfit(int dofCa, int dofP, int dofL1, int dofL2, int epochMs, PostfitStats& out);
    // Statistics of the blocks re-evaluated at ref; ref is aligned to this
    // filter's references and may have ambiguities unfixed.
    void ComputePostfit(KfState& ref, int epochMs, PostfitStats& out);
    // The same statistics at ref with ref and the blocks left as they were.
    void PostfitAt(const KfState& ref, int epochMs, PostfitStats& out);
    void GetIonoStates(PostfitSection& out) const;
    void UpdateRejectCountsN1(const SvSet& offered, const SvSet& accepted);
    void UpdateRejectCountsN2(const SvSet& offered, const SvSet& accepted);
    SvSet GetRejectedN1() const;
    SvSet GetRejectedN2() const;
    void MarkUsedN1(const SvSet& used);
    void MarkUsedN2(const SvSet& used);
    void MarkUsedIono(const SvSet& used);
    SvSet GetIdleN1() const;
    SvSet GetIdleN2() const;
    // Satellites whose ambiguity began after the last time update.
    SvSet GetNewN1() const;
    SvSet GetNewN2() const;
    SvSet GetIdleIono() const;
    // Adds the listed satellites whose idle time or reject count is not 0.
    void GetStaleAmbiguities(SvSet& l1Sats, SvSet& l2Sats) const;
    void GetCorrectedAmbiguities(SvSet& l1Sats, SvSet& l2Sats) const { GetStaleAmbiguities(l1Sats, l2Sats); }
    // Drops ambiguities younger than minAge from the sets, then counts the
    // unresolved ones of the basis.
    int DropYoungAmbiguities(SvSet& l1Sats, SvSet& l2Sats, int minDd, int minAge);
    // Classifies the satellites with an ambiguity (float or fixed) by how
    // far the basis resolves them, leaving out the skip sets.
    void GetUnresolved(const SvSet* skipL1, const SvSet* skipL2, SvSet* onlyResolved, SvSet* halfResolved,
                       SvSet* unresolved) const;

    // One line per open estimate file at timeS (s); R's columns are the
    // rover's local axes in the earth-centred frame.
    void WriteEstimateLogs(const ArenaMatrix& R, double timeS);

    FilterWorkspace& Workspace() const { return *workspace_; }

private:
    FilterWorkspace* workspace_;

public:
    KfLogFiles logFiles;
    ArenaVector accumCorrection;
    double sinElev[96];
    // Rover-minus-base ionospheric delay of each slot, m, from the epoch's
    // corrections.
    double ionoDifference[96] = {};
    ArenaSymMatrix innovCov;
    ArenaMatrix gainRows;
    FilterRowBlock* currentRows = nullptr;
    ArenaVector* currentInnov = nullptr;
    ArenaVector measVar;
    std::uint8_t gainValid = 0;
    double epochDistance = 0.0;
    int measMode = 0;
    MeasBlock caBlock;
    MeasBlock pBlock;
    MeasBlock l1Block;
    MeasBlock l2Block;
    MeasBlock sbfBlock;
    MeasBlock ifBlock;
    ArenaVector ambAge;
    ArenaVector ambRejectCount;
    ArenaVector ambIdleTime;

    // How often each satellite's N1 / N2 ambiguity was restarted (removed or
    // slipped), by slot; the engine driver reads them.
    std::uint8_t n1ResetCount[96] = {};
    std::uint8_t n2ResetCount[96] = {};
    // New ambiguity and ionosphere states refused for lack of room or of a
    // usable GLONASS channel.
    std::uint32_t refusedStates = 0;

private:
    void ResetRatioSmoothers();
    // Scale of a new ambiguity state; false when none can be formed.
    bool AmbiguityScale(int slot, int kind, double* scale) const;
    void ApplyHeld(int band, int count, const int* slots, double* values, const SvSet& measured, double* refScale);
    void ApplyBlockCorrection(const KfState& layout, const ArenaVector& d, int epochMs);
    void FillSections(int dofCa, int dofP, int dofL1, int dofL2, int epochMs, PostfitStats& out);
    // Commits an Arrow update: P := Pc, x and accumCorrection += dx.
    void CommitArrow(const ArenaSymMatrix& Pc, const ArenaVector& dx);
};
