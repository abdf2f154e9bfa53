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
#include "filter/kalman_filter.h"
#include "filter/sv_set.h"

struct MainSettings;
struct SuppSettings;
struct KinModel;
struct ClockModel;
class FilterWorkspace;

// out = R·diag(d)·Rᵀ for a 3 × 3 R; out's order becomes 3.
void RotateDiagCov(const ArenaMatrix& R, const double d[3], ArenaSymMatrix& out);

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

private:
    void ResetRatioSmoothers();
};
