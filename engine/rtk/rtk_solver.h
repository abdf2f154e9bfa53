#pragma once

// The per-epoch processing object of the DGPS/RTK engine.  Each epoch the
// engine calls SetEpoch with the base and rover epochs, then the measurement
// screening and updates, then the completion steps; this object holds what
// carries from epoch to epoch (bias filters, filter, base and rover places,
// settings) and the per-epoch geometry and corrections.  Times are
// milliseconds of the GPS week, clocks metres, filter quantities L1 cycles.

#include <cstdint>
#include <cstdio>
#include <string>

#include "filter/contrast_ratio_filter.h"
#include "filter/kalman_filter.h"
#include "filter/reset_request.h"
#include "filter/sv_set.h"
#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "rtk/base_station.h"
#include "filter/bias_filters.h"
#include "models/epoch_block.h"
#include "rtk/gst_estimator.h"
#include "rtk/pass_records.h"
#include "rtk/rover_state.h"
#include "rtk/rtk_filter.h"
#include "filter/sbf_tracker.h"
#include "filter/geometry_free_watch.h"
#include "models/solver_settings.h"

class AuxDataServerBase;
class FilterWorkspace;

class RtkSolver {
public:
    // Range of one millisecond of receiver clock.
    static constexpr double kClockJumpRange = 299792.458;
    static constexpr double kMaxBaselineJumpSq = 1e6;  // (1000 m)²

    // Builds in the workspace (null: the one bound to this thread).
    explicit RtkSolver(FilterWorkspace* workspace = nullptr);
    RtkSolver(const RtkSolver&) = delete;
    RtkSolver& operator=(const RtkSolver&) = delete;

    // Takes the engine's settings block at a pass start or after a change:
    // bias-filter variances and correlation times, the adaptive kinematics
    // level, the filter options.
    void ApplySettings(const SolverSettings& engineSettings);

    // Runs a pending reset, copies the epoch pair and resets the whole
    // filter after too long a gap; clears *flag.  Returns the rover's
    // position-available flag.
    std::uint8_t SetEpoch(const EpochBlock& baseEpoch, const EpochBlock& roverEpoch, bool* flag);
    // Filter prediction and the predicted rover position; false when the
    // prediction failed or was implausible.
    bool PredictEpoch(const SvSet& l1Questionable, const SvSet& l2Questionable, const SvSet& l1SlipWarn,
                      const SvSet& l2SlipWarn, AuxDataServerBase* services);
    void ApplyIonosphere(SvSet& codeSet, const GpsTime& t, AuxDataServerBase* services, int receiverMode);
    void ComputeBaseGeometry(const SvSet& codeSet, AuxDataServerBase* services);
    void ComputeRoverGeometry(const SvSet& codeSet, AuxDataServerBase* services);
    void ApplyEarthRotation(const SvSet& codeSet);
    void ApplyTroposphere(const SvSet& codeSet, AuxDataServerBase* services);
    void FormSingleDifferences(const SvSet& codeSet, const SvSet& pSet, const SvSet& l1Set, const SvSet& l2Set,
                               AuxDataServerBase* services);
    // Moves the clock by whole milliseconds of range that the raw code-1
    // residuals (m) show.
    void CorrectMillisecondJumps(const double* residuals, int count);
    // The epoch's measurement step: base and rover positions, kinematics
    // level, choice of satellites and signals, slip and quality flags, time
    // update and corrections, then the block updates CA, L1, P and one of
    // SBF, iono-free or L2.  False, out untouched, when the rover position
    // cannot be formed; else out = the epoch's solution record.
    bool UpdateMeasurements(EpochSolution* out, const GpsTime& t, AuxDataServerBase* services, int receiverMode,
                            int reserved = 0);

    // After the updates: stores the filter's baseline and clock and fills
    // the epoch's solution record.
    void UpdatePosition(AuxDataServerBase* services);
    // 0..4: how many satellites of this epoch's carriers have their
    // ambiguities resolved.
    int GetSolutionClass();

    // Records type and reason in the solution and resets the filter blocks
    // the type names.
    void Reset(int type, int reason);
    // Requests a reset for the next SetEpoch.
    void RequestReset(int type, int reason)
    {
        pendingReset = {type, reason};
    }

    const EpochSolution& Solution() const { return solution; }

    // Epoch completion, after UpdateMeasurements and in this order.
    // Optional baseline constraint; out = the epoch's record.
    bool ApplyArrow(EpochSolution* out);
    // Adds the rover's L1 carrier satellites above 10°.
    void GetSvsAboveMask(SvSet* out) const;
    // The gated ambiguity search and fix; rec gives the carrier counts.
    double ResolveAmbiguities(const EpochSolution& rec, KfState* tentative);
    // Post-fit statistics, position sigma and GST.
    bool CollectSolution(EpochSolution* out);
    // Plausibility of the solution; false when it requested a reset.
    bool CheckPostfit();
    // Ambiguity counts, position, solution class and the estimate logs.
    bool FinishEpoch(EpochSolution* out, AuxDataServerBase* services);
    // The rover's local axes (north, east, up) as columns in the
    // earth-centred frame.
    void RoverLocalFrame(ArenaMatrix& out) const;

private:
    // Rewrites the kinematic-model row of level from the rover's velocity.
    void EstimateDynamics(int level);

    // The pieces of the measurement step, in their order.  Band 0 is the
    // first frequency, band 1 the second.
    struct MeasurementEpoch;
    struct BlockRows;
    void PlaceBase(AuxDataServerBase* services);
    bool InitializeRover(AuxDataServerBase* services);
    void FindCarriers(MeasurementEpoch& e);
    void ReadTrackingWarnings(MeasurementEpoch& e);
    void PredictAndCorrect(MeasurementEpoch& e, const GpsTime& t, AuxDataServerBase* services);
    void CorrectClockFromCodes(const SvSet& codeSet);
    void UpdateCodeBlock(MeasurementEpoch& e, int band);
    void UpdateFirstCarrier(MeasurementEpoch& e);
    void UpdateSecondCarrier(MeasurementEpoch& e);
    void RestartAmbiguities(MeasurementEpoch& e, int band);
    void StoreTrackingCounters(int band);
    BlockRows CarrierRows(const MeasurementEpoch& e, int band);
    void TrackSbfContinuity(const MeasurementEpoch& e);
    void RestartGeometryFreeJumps(const MeasurementEpoch& e);
    int UpdateSbfBlock(const MeasurementEpoch& e);
    int UpdateIonoFreeBlock(const MeasurementEpoch& e);
    bool CodeBias(int slot, int band, double* bias, double* var);
    void AddCarrierVariance(const MeasurementEpoch& e, const EpochSatRow& row, int band, double* var) const;
    std::uint8_t* StatusByte(int block);
    SvSet& Questionable(int band) { return band == 0 ? l1Questionable : l2Questionable; }
    const SvSet& Questionable(int band) const { return band == 0 ? l1Questionable : l2Questionable; }

    // First, so that every member below can be built in it.
    FilterWorkspace& workspace_;

public:
    ResetRequest pendingReset;
    WaasBiasFilter waasBias;
    GlnBiasFilter glnCode1Bias;
    GlnBiasFilter glnCode2Bias;
    GlnCarrBiasFilter glnCarr1Bias;
    GlnCarrBiasFilter glnCarr2Bias;
    std::int32_t firstEpochMs = -1;
    EpochSolution solution;
    PostfitStats postfit;
    EpochBlock base;
    EpochBlock rover;
    std::int32_t kinematicsLevel = -1;
    std::int32_t previousRoverMs = -1;
    // Continuity of the range- and clock-free carrier combination per slot.
    SbfTracker sbfTracker;
    // Slips both carriers share, seen in the geometry-free combination.
    GeometryFreeWatch geometryFreeWatch;
    BaseStation baseStation;
    RoverState roverState;
    SolverSettings settings;
    RtkFilter filter;
    std::uint8_t baseAntennaCorrection = 0;
    std::uint8_t roverAntennaCorrection = 0;
    SvSet l1Questionable{};
    SvSet l2Questionable{};
    std::int32_t currentMs = -1;
    std::int32_t validEpochCount = 0;
    // The last epoch whose CA update succeeded on a non-empty set.
    std::int32_t codeSnapshotMs = -1;
    SvSet codeSnapshotSet{};
    // Carrier residual smoothers of the engine's checks.
    ContrastRatioFilter carr1ResidSmoother{5};
    ContrastRatioFilter carr2ResidSmoother{5};
    // Smoothed rover-minus-base SBAS ionosphere difference per slot, m,
    // with the epochs it has been used.
    double sbasIonoDiff[96] = {};
    std::int32_t sbasIonoUses[96] = {};
    // Previous continuity and slip-warning counters per slot, written after
    // the carrier blocks: [receiver 0 base, 1 rover][band][0 continuity,
    // 1 slip warning][slot].
    std::uint8_t previousFlags[2][2][2][96] = {};
    // clob.LOG, open only with debug output; not owned.
    std::FILE* ionoTrace = nullptr;

    // Epoch completion state.  gst.out opens in gstFolder on the first GST
    // line with debug output on (never without a folder).
    struct OwnedFile {
        OwnedFile() = default;
        OwnedFile(const OwnedFile&) = delete;
        OwnedFile& operator=(const OwnedFile&) = delete;
        ~OwnedFile()
        {
            if (file) std::fclose(file);
        }
        std::FILE* file = nullptr;
    };
    OwnedFile gstLog;
    GstSet gst{&gstLog.file, std::string(), &workspace_};
    // Position sigma of the previous epoch, m; 999 after a reset.
    double prevSigma3d = 999.0;
    // The filter's epoch count when the solution was last collected.
    std::int32_t solutionCounter = 0;

private:
    // Rover position = base + stored baseline, with its rotations; the
    // services learn where station 1 stands.
    void PlaceRover(AuxDataServerBase* services);
};
