#pragma once

// The filter wrapper of the DGPS/RTK engine: the one Kalman filter of the
// engine with the options that main.ini and supp.ini set, the motion models
// taken from the engine's kinematic and clock tables, the ages of the slowly
// varying states and the epoch-to-epoch prediction.  Everything inside the
// filter is in L1 cycles; times are milliseconds of the GPS week.

#include <cstdint>
#include <string>

#include "filter/arena_matrix.h"
#include "filter/kalman_filter.h"
#include "filter/motion_noise.h"
#include "filter/sv_set.h"
#include "rtk/design_rows.h"

struct MainSettings;
struct SuppSettings;
struct SolverSettings;
struct KinModel;
struct ClockModel;
class FilterWorkspace;
class GstSet;

// One block of measurements for an update.  Per row i (the measured
// satellites in ascending slot order): values in cycles, tropo the
// Troposphere coefficient, los three line-of-sight coefficients (clock 1.0),
// codeResid the code residual in m, variances in cycles².  result (may be
// null) receives 254 for an empty block, 255 when the update was abandoned,
// else the satellites the screening removed; redundancy (may be null)
// receives the block's redundancy, which also goes to the engine's
// epoch-redundancy cell of the block.
struct BlockMeasurements {
    std::uint32_t timeMs = 0;
    SvSet measured{};
    SvSet suspects{};
    const int* slots = nullptr;
    double* values = nullptr;
    const double* tropo = nullptr;
    const double* los = nullptr;
    const double* codeResid = nullptr;
    const double* variances = nullptr;
    std::uint8_t* result = nullptr;
    int* redundancy = nullptr;
};

class RtkFilter {
public:
    // Builds in the workspace (null: the one bound to this thread), takes the
    // defaults and ends with Reset(ResetAll).
    explicit RtkFilter(FilterWorkspace* workspace = nullptr);
    RtkFilter(const RtkFilter&) = delete;
    RtkFilter& operator=(const RtkFilter&) = delete;

    void SetDefaults();
    void ApplyOptions(const MainSettings& main, const SuppSettings& supp, bool clockSteering);
    void Reset(int flags);

    // The estimate files go to folder; false (nothing opened) for an empty
    // folder, so that two engines never share the current folder's files.
    bool OpenEstimateFiles(const std::string& folder);

    // R turns a local level covariance (east, north, up) into the
    // earth-centred frame at the rover.
    void UpdateModelStates(const double R[3][3]);
    void BuildDynamicNoise(const double R[3][3], StateTransition& F, ArenaSymMatrix& Q, double dt);
    void BuildStateNoise(double dt, StateTransition& F, ArenaSymMatrix& Q, const SvSet& l1Questionable,
                         const SvSet& l2Questionable, const SvSet& l1SlipWarn, const SvSet& l2SlipWarn);

    // 1 when a prediction was made.  posClock receives the Pos/Clock block in
    // metres unless no earlier update exists.
    int TimeUpdate(const double R[3][3], std::uint32_t timeMs, double posClock[4], const SvSet& l1Questionable,
                   const SvSet& l2Questionable, const SvSet& l1SlipWarn, const SvSet& l2SlipWarn);
    void AgeOutStates();
    void GetPosClock(double posClock[4]) const;
    int PosClockIndex() const { return kalman.PositionIndex(); }
    int ClockIndex() const { return kalman.PositionIndex() + 3; }
    void RemoveStateAt(int i);

    const KinModel& Kinematic() const;
    const ClockModel& Clock() const;

    // Measurement updates, one block per observable and epoch, in the order
    // CA, L1, P, then one of SBF, iono-free or L2 (see BlockMeasurements).
    // Each returns the satellites left in its block after an update, 0
    // otherwise.
    int UpdateCA(const BlockMeasurements& in);
    // Held satellites' values are turned into values against their group's
    // reference in place.
    int UpdateL1(const BlockMeasurements& in);
    int UpdateP(const BlockMeasurements& in);
    // As UpdateL1; receiverMode: the kind of new N2 states.
    int UpdateL2(const BlockMeasurements& in, int receiverMode);
    // carrier2: the second-frequency carrier value per row; rows4: x, y, z,
    // clock coefficients per row (in.slots and in.los are not read).
    int UpdateIF(const BlockMeasurements& in, const double* carrier2, const double* rows4);
    // The block is measured ∩ eligible ∩ (n1Set ∪ fixedL1); in.values (the
    // SBF values) and in.variances hold one value per member of measured,
    // carrier1Resid and in.codeResid one per member of eligible.
    int UpdateSBF(const BlockMeasurements& in, const SvSet& eligible, const double* carrier1Resid);
    void AddToClock(double d);
    // The GST statistic of the epoch from the blocks updated at
    // lastUpdateMs and their redundancies.
    double ComputeGst(GstSet& gst, std::uint32_t redCA, std::uint32_t redP, std::uint32_t redL1,
                      std::uint32_t redL2);

    OutlierTestParams outlierTest{};
    OutlierTestParams slipTest{};
    std::int32_t kinematicModel = 3;
    std::int32_t clockModel = 3;
    std::int32_t maxCarrierSkip = 5;
    double maxAmbAgeMs = 120000.0;
    double maxIonoAgeMs = 120000.0;
    double maxCodeDriftAgeMs = 1000000.0;
    double maxPcoAgeMs = 1800000.0;
    double codeDriftAgeMs = 0.0;
    double pcoAgeMs = 0.0;
    KalmanFilter kalman;
    std::int32_t estimateCodeDrift = 1;
    std::int32_t estimateIono = 1;
    std::int32_t estimateTropo = 0;
    std::int32_t ionoForCode = 1;
    std::int32_t tropoForCode = 1;
    double ionoPpm = 1.5;
    std::int32_t ppmByElevation = 1;
    double ionoCorrTime = 200.0;
    double code1Sigma = 1.0;
    double code2Sigma = 1.0;
    double carr1Sigma = 0.02;
    double carr2Sigma = 0.02;
    double codeDriftRms = 1.0;
    double maxCodeDriftRate = 0.001;
    std::int32_t estimatePco = 0;
    double maxPcoRate = 1e-5;
    double pcoRms = 0.03;
    double tropoSigma = 1.0;
    double tropoCorrTime = 600.0;
    double maxIndepAmbDrift = 1e-5;
    double maxCommonAmbDrift = 0.001;
    double maxGlnGpsAmbDrift = 1e-5;
    std::uint8_t josephUpdate = 1;
    std::uint8_t josephArrow = 1;
    std::uint8_t clockSteering = 0;
    std::int32_t epochCount = 0;
    std::int32_t lastUpdateMs = -1;
    std::int32_t lastFixMs = -1;
    std::int32_t lastFixEpoch = 0;

    // Epoch completion and the engine's epoch snapshots.
    // The gated search and fix of the epoch: ratio 0 without a search;
    // elapsedMs is the time since the solver's last reset.
    double FixAmbiguities(const SolverSettings& settings, const SvSet* prefer, const SvSet* l1Questionable,
                          const SvSet* l2Questionable, const ArenaMatrix* axes, std::uint32_t elapsedMs, double gst,
                          double* ratio, double* dimension, KfState* tentative);
    // Baseline constraints; 1 when applied (the correction then reaches
    // the measurement blocks), 0 with the filter unchanged.
    int ApplyKinInitArrow(double length, double sigma, int maxIter, double varFactor, const ArenaMatrix& localFrame,
                          double tiltDeg);
    int ApplyPseudoArrow(double bx, double by, double bz, double sx, double sy, double sz, int maxIter,
                         double varFactor);
    // Every block forgets its epoch; with clearAge the ambiguity ages
    // restart at 0.
    void ClearMeasBlocks(bool clearAge);
    // Fresh bookkeeping for a state loaded from elsewhere.
    void InitAmbInfo(int age);
    void SaveAmbInfo(ArenaVector* age, ArenaVector* reject, ArenaVector* idle, double* codeDriftAge,
                     double* pcoAge) const;
    void RestoreAmbInfo(const ArenaVector* age, const ArenaVector* reject, const ArenaVector* idle,
                        const double* codeDriftAge, const double* pcoAge);
    // The engine's GLONASS fixing switch (USE GLONASS, GLONASS data, bias
    // estimation and fixing all on), set at a run's start.
    std::uint8_t glonassSwitch = 0;

private:
    void ResetRatioSmoothers();
    // The steps shared by the six measurement updates, in their order.
    struct UpdatePlan;
    int RunUpdate(const UpdatePlan& plan);
    void AddOptionalStates(RowKind kind);
    void EnterValues(const UpdatePlan& plan, const SvSet& rowsSet, ArenaVector& sbfVariances);
    void AddNewAmbiguities(const UpdatePlan& plan);
    void ApplyHeldCombination(MeasBlock& block, ArenaVector& refScale, ArenaVector& refScale2);
    void BuildRows(const UpdatePlan& plan, const ArenaVector& refScale, const ArenaVector& refScale2);
    void FormInnovations(MeasBlock& block);
    void RemoveCommonJump(const UpdatePlan& plan);
    void AddUnmodelledVariances(const UpdatePlan& plan, const ArenaVector& sbfVariances);
    int ScreenAndUpdate(const UpdatePlan& plan);
};
