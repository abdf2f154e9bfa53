#pragma once

// The filter wrapper of the PPP engine: the PPP float filter with the
// settings its updates read, the prediction between epochs with its process
// noise and motion models, the six measurement updates with slip and outlier
// isolation, and the expiry of old or rejected ambiguities.  Everything
// inside the filter is in L1 cycles; times are GPS milliseconds of the week.

#include <cstdint>

#include "filter/block_screening.h"
#include "filter/motion_models.h"
#include "models/solver_settings.h"
#include "ppp/kalman_filter_ppp.h"

struct PppFilterSettings {
    OutlierTestParams codeTest{1, 3, 2.0, 0};
    OutlierTestParams carrierTest{1, 3, 2.0, 1};
    std::int32_t kinematicModel = 3;
    std::int32_t clockModel = 3;
    // Its low byte is the rejection limit of an ambiguity.
    std::int32_t carrierSkipLimit = 5;
    double maxAgeMs = 120000.0;
    double code1Sigma = 1.0;      // m
    double code2Sigma = 1.0;      // m
    double code3Sigma = 1.0;
    double carrier1Sigma = 0.02;  // cycles
    double carrier2Sigma = 0.02;
    double carrier3Sigma = 0.02;
    double troposphereSigma = 1.0;
    double tau = 600.0;           // s, decay of the common state
    double sigmaA = 1e-5;         // cycles/s: each ambiguity
    double sigmaB = 0.001;        // common to one list
    double sigmaC = 1e-5;         // common to one list's GLONASS members
    std::uint8_t josephUpdate = 1;
    std::uint8_t exactJumps = 0;
    std::int32_t elevationWeighting = 1;
    double carrierSigma = 1.0;    // per-satellite terms
    double codeSigma = 1.0;

    std::uint8_t MaxRejects() const { return static_cast<std::uint8_t>(carrierSkipLimit & 0xFF); }
};

// The wrapper reads its options from the engine's settings block, as the
// RTK filter does, with no copy of its own in between.
using PppFilterOptions = SolverSettings;

// One block of an epoch.  Per satellite of sats (ascending slot order):
// residuals in cycles, the common-state factor, three line-of-sight
// coefficients, for carriers the code part in m (may be null: new states
// then start at the residual), variances in cycles².  status (may be null)
// receives 254 for an empty block, 255 when S does not invert or the block is
// larger than 24, else the screening's result (bit 7: isolation failed);
// redundancy (may be null) the block's redundancy.
struct PppBlockInput {
    std::int32_t timeMs = 0;
    SvSet sats{};
    SvSet exclusion{};
    const double* residuals = nullptr;
    const double* factors = nullptr;
    const double* los = nullptr;
    const double* codeM = nullptr;
    const double* variances = nullptr;
    std::uint8_t* status = nullptr;
    int* redundancy = nullptr;
};

class RtkFilterPpp {
public:
    // Builds in the workspace (null: the one bound to this thread), takes
    // the defaults and resets with 31.
    explicit RtkFilterPpp(PppWorkspace* workspace = nullptr);
    RtkFilterPpp(const RtkFilterPpp&) = delete;
    RtkFilterPpp& operator=(const RtkFilterPpp&) = delete;

    void SetDefaults();
    void ApplyOptions(const PppFilterOptions& o, bool steering);
    int Reset(int flags);

    const KinModel& Kinematic() const;
    const ClockModel& Clock() const;

    // R's columns are the local north, east and up axes in the earth-fixed
    // frame; estimate: the kinematic row's further values give the velocity
    // terms.
    void BuildTransition(const double R[3][3], const KfStatePpp& state, StateTransition& F, ArenaSymMatrix& Q,
                         double dt, bool estimate, const KinModel& kin, const ClockModel& clock) const;
    // A and B: N1 / N2 ambiguities loosened moderately, C and D strongly.
    void BuildProcessNoise(double dt, StateTransition& F, ArenaSymMatrix& Q, const SvSet& A, const SvSet& B,
                           const SvSet& C, const SvSet& D) const;
    void ApplyDynamicModels(const double R[3][3]);
    // 1 when a prediction was made; posClock (m) is written whenever an
    // earlier update exists.
    int TimeUpdate(const double R[3][3], std::int32_t timeMs, double posClock[4], const SvSet& A, const SvSet& B,
                   const SvSet& C, const SvSet& D, bool estimate);
    void ValidateAmbiguities();
    void GetPosClock(double out[4]) const { kalman.GetPosClock(out); }

    // The measurement updates; each returns the satellites left in its
    // block after an update, 0 otherwise.
    int UpdateCA(const PppBlockInput& in);
    int UpdateP(const PppBlockInput& in);
    int UpdateCodeIF(const PppBlockInput& in);
    int UpdateL1(const PppBlockInput& in);
    int UpdateL2(const PppBlockInput& in);
    int UpdateIF(const PppBlockInput& in);

    // Every block forgets its epoch; with restartEpochs the ambiguity
    // epoch counts restart at 0.
    void ClearMeasBlocks(bool restartEpochs);
    void InitAmbInfo(double epochs);
    void SaveAmbInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& ages) const;
    void RestoreAmbInfo(const ArenaVector& epochs, const ArenaVector& rejects, const ArenaVector& ages);

    PppFilterSettings settings;
    KalmanFilterPpp kalman;

private:
    struct Plan;
    static const Plan& PlanOf(PppBlock b);
    int RunUpdate(const Plan& plan, const PppBlockInput& in);
    void AddNewAmbiguities(const Plan& plan, const PppBlockInput& in);
    void RemoveCommonJump(const Plan& plan, MeasBlockPpp& block);
    void AddSatelliteTerms(const Plan& plan, const MeasBlockPpp& block, ArenaVector& E) const;
    int Screen(const Plan& plan, const PppBlockInput& in, ArenaVector& E);
};
