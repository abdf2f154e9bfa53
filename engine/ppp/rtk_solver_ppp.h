#pragma once

// The PPP engine's per-epoch object: one receiver's assembled epoch through
// screening, the observation models and the six measurement blocks of the
// filter (iono-free code, iono-free carrier, C/A, L1, P, L2), then the
// post-fit checks, the epoch's solution record and the resets the checks
// ask for at the next epoch.  Everything entering the filter is in GPS L1
// cycles; ranges are metres and times GPS milliseconds of the week.

#include <cstdint>

#include "filter/bias_filters.h"
#include "filter/contrast_ratio_filter.h"
#include "filter/reset_request.h"
#include "filter/sv_set.h"
#include "models/epoch_block.h"
#include "models/measurement_weighting.h"
#include "models/solver_settings.h"
#include "models/station_models.h"
#include "nep/gps_time.h"
#include "records/epoch_solution_ppp.h"
#include "ppp/kalman_filter_ppp.h"
#include "ppp/ppp_station.h"
#include "ppp/rtk_filter_ppp.h"
#include "ppp/solver_records_ppp.h"

class AuxDataServerBase;
class PppWorkspace;

// The PPP rows' weighting: the settings' own, signal strength left out.
MeasWeighting PppMeasWeighting(const SolverSettings& settings, const NoiseLevels& noise);

// What one epoch's measurement step works with, from the screening to the
// last block.  Sets hold filter slots.
struct PppEpochWork {
    GpsTime time;
    AuxDataServerBase* services = nullptr;
    bool epochFlag = false;   // the epoch block carries its own velocity
    bool useSupplementary = false;
    bool glonassBiases = false;
    MeasWeighting weighting;
    // Satellites the models kept (U) and the observable sets restricted to
    // them by the phase-centre step.
    SvSet usable{};
    SvSet l1Carrier{};
    SvSet l2Code{};
    SvSet l2Carrier{};
    // By band (0 L1, 1 L2): slip counts and loss-of-lock counts that changed
    // since the previous epoch.
    SvSet slip[2]{};
    SvSet lockChange[2]{};
    // Code variances (L1 cycles²) of code 1 and code 2 per epoch row.
    double codeVariance[EpochBlock::kMaxRows][2] = {};
    // The iono-free code value (cycles) per epoch row, the code part of the
    // iono-free carrier.
    double ifCode[EpochBlock::kMaxRows] = {};
    // ---- The six blocks (steps from the code variances on) ----
    // One block's rows as its update is given them, in ascending slot order:
    // residuals (cycles), common-state factors, position coefficients, for
    // carriers the code part (m), variances (cycles²).
    struct BlockRows {
        int count = 0;
        SvSet sats{};
        double residuals[EpochBlock::kMaxRows] = {};
        double factors[EpochBlock::kMaxRows] = {};
        double los[3 * EpochBlock::kMaxRows] = {};
        double codeM[EpochBlock::kMaxRows] = {};
        double variances[EpochBlock::kMaxRows] = {};
    };
    // By PppBlock: the rows of the epoch's update and the satellites the
    // update kept (empty when the block had no rows or did not run); later
    // blocks are cut to or judged by the code blocks' sets.
    BlockRows blocks[kPppBlockCount];
    SvSet accepted[kPppBlockCount]{};
    // ---- end of the six blocks ----
};

class RtkSolverPpp {
public:
    static constexpr int kSlots = 96;

    // Builds in the workspace (null: the one bound to this thread).
    explicit RtkSolverPpp(PppWorkspace* workspace = nullptr);
    RtkSolverPpp(const RtkSolverPpp&) = delete;
    RtkSolverPpp& operator=(const RtkSolverPpp&) = delete;

    // Takes the run's settings block and the code and carrier noise levels
    // (the SNR base variances, L1 cycles²); the filter takes its options.
    void ApplySettings(const SolverSettings& engineSettings, const NoiseLevels& noise);

    // Runs a pending reset, copies the epoch and resets the whole filter
    // after too long a gap since the last epoch with code; clears the
    // solution flag here and in out.  Returns the station's position-set
    // byte.
    std::uint8_t SetEpoch(const EpochBlock& epoch, EpochSolutionPpp* out);
    // The epoch's measurement step.  False, out untouched but for its flag,
    // when no single-point position could be formed; else out = the
    // epoch's solution record.
    bool UpdateMeasurements(EpochSolutionPpp* out, const GpsTime& t, AuxDataServerBase* services);

    // Epoch completion, after UpdateMeasurements and in this order.
    // Post-fit statistics and position sigma into the record and out.
    bool CollectSolution(EpochSolutionPpp* out);
    // Plausibility of the solution; false when it requested a reset.
    bool CheckPostfit();
    // Ambiguity counts, station position, out = the epoch's record.
    int FinishEpoch(EpochSolutionPpp* out, AuxDataServerBase* services);
    void UpdateStationPosition(AuxDataServerBase* services);

    // Records type and reason and resets what the type names.
    int Reset(int type, int reason);
    void RequestReset(int type, int reason) { pendingReset = {type, reason}; }

    const EpochSolutionPpp& Solution() const { return solution; }

    // ---- The measurement step's pieces, in their order ----
    // Adaptive dynamics and the single-point position; false when there is
    // none.
    bool AdaptDynamics(PppEpochWork& e);
    // The station and the filter's position and clock at the epoch's
    // single-point solution, while the station has no position.
    void PlaceStationAtSinglePoint(const PppEpochWork& e);
    static constexpr double kSeedVariance = 1e4;  // m² per axis
    // Phase-lock and flag screening of the carriers; the loosening sets of
    // the time update (A, B moderate, C, D strong).
    void ScreenCarriers(PppEpochWork& e, SvSet loosen[4]);
    // Prediction, the services' epoch and the observation models; the
    // receiver clock jump; the epoch's PDOP.
    void ApplyModels(PppEpochWork& e, const SvSet loosen[4]);
    void CorrectClockJump(PppEpochWork& e);
    // Code variances of both codes per row.
    void ComputeCodeVariances(PppEpochWork& e);
    // The six blocks; each writes its used count and status into the record.
    void UpdateCodeIFBlock(PppEpochWork& e);
    void UpdateIFCarrierBlock(PppEpochWork& e);
    void UpdateCABlock(PppEpochWork& e);
    void KeepCodeBookkeeping(PppEpochWork& e);
    void UpdateL1Block(PppEpochWork& e);
    void UpdatePBlock(PppEpochWork& e);
    void UpdateL2Block(PppEpochWork& e);
    // ---- end of the measurement step's pieces ----

private:
    // First, so that every member below can be built in it.
    PppWorkspace& workspace_;

public:
    ResetRequest pendingReset;
    WaasBiasFilter sbasBias;
    GlnBiasFilter glnCode1Bias;
    GlnBiasFilter glnCode2Bias;
    GlnBiasFilter glnIfBias;
    // Epoch time of the last reset (ms); -1 none.
    std::int32_t elapsedReferenceMs = -1;
    EpochSolutionPpp solution;
    PostfitRecordPpp postfit;
    EpochBlock rover;
    WindUpTrack windUp;
    // Smoothed post-fit RMS of the L1, L2 and iono-free carrier blocks.
    ContrastRatioFilter carr1Smoother{5};
    ContrastRatioFilter carr2Smoother{5};
    ContrastRatioFilter carrIfSmoother{5};
    PppStation station;
    SolverSettings settings;
    RtkFilterPpp filter;
    SatBookkeepingPpp bookkeeping;
    SlotValueTablePpp slotValues;

    // An antenna was given for the receiver: its offsets and variations apply.
    std::uint8_t roverAntenna = 0;
    SvSet l1Questionable{};
    SvSet l2Questionable{};
    // Epochs in a row with a solution.
    std::int32_t consecutiveEpochs = 0;
    // Time of the previous adaptive-dynamics step (ms), -1 none, and the
    // kinematic model it chose.
    std::int32_t previousAdaptiveMs = -1;
    std::int32_t kinematicModel = 4;
    // Single-point position of that step, for the speed between steps.
    double previousSppPosition[3] = {0, 0, 0};
    std::int32_t previousSppMs = -1;
    // The SNR base variances of the codes and carriers (L1 cycles²).
    NoiseLevels noise;
};
