#pragma once

// The network Kalman filter: its parameters, the age bookkeeping that retires
// states gone without data, the reset by block flags and the process model of
// every state block.  The state itself lives in the state space.

#include <cstdint>

#include "filter/contrast_ratio_filter.h"
#include "foundation/lcg_random.h"
#include "foundation/xyz.h"
#include "vrs/vrs_asf_history.h"
#include "vrs/vrs_dd_search.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_partial_fix.h"
#include "vrs/vrs_postfit.h"
#include "vrs/vrs_select.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_state_space.h"
#include "vrs/vrs_update.h"

inline constexpr const char* kVrsFiltUnit = "VrsFilt";
// The second-order pairs are sized by what the state space can hold (a rate
// state for every ionosphere state), not by a smaller fixed count that real
// networks of many bases and satellites would pass.
inline constexpr int kVrsMaxIonoPairs = kVrsMaxStates / 2;

struct IsolationParams {
    std::int32_t numberOfFreeParam = 1;
    bool trustWarningsInGuard = true;
    std::int32_t maxIsolate = 3;
    double thresholdInflating = 2.0;
};

struct VrsFiltParams {
    IsolationParams codeIsolation;
    IsolationParams carrierIsolation;
    double qAfc = 4.0;
    double qSlip = 0.25;
    double xIono = 30.0;
    double yIono = 30.0;
    double tauIono = 0.01;
    double sigmaIono = 3.0;
    double initialSigmaIonoAngle = -2.0;
    double initialTauIonoAngle = -1.0;
    char ionoSecondOrderModel = 'G';
    double tauIonoForSecondOrder = 0.999;
    double sigmaIonoX = 10.0;
    double sigmaIonoV = 0.001;
    double ionoDerCorrelation = 1.0;
    double tauOrbitXYZ = 18000.0;
    double sigmaOrbitXYZ = 3.0;
    double tauOrbitT = 18000.0;
    double sigmaOrbitT = 3.0;
    double tauSatBias = 18000.0;
    double sigmaSatBias = 0.5;
    double tauTropo = 600.0;
    double sigmaTropo = 0.1;
    bool useCorrelatedTropo = true;
    double tropoDistCorr = 1000000.0;
    double tropoHeightCorr = 10000.0;
    double initialClockSigma = 50.0;
    double initialCodeBiasSigma = 5.0;
    double clockDrift = 100.0;
    double codeBiasDrift = 1e-10;
    double independentAmbigDrift = 1e-12;
    double initialL1AmbigSigma = 1000.0;
    double initialL2AmbigSigma = 1000.0;
    double initialPosSigma = 1.0;
    double inflatingPosSigma = 0.0;
    double independentPosDrift = 0.0;
    double initialPosCommonSigma = 1.0;
    double posSpaceCorr = 1000000.0;
    bool josephUpdate = false;
};

// Ages in unsigned milliseconds; all ones marks an age past the largest count.
inline constexpr std::uint32_t kVrsAgeSaturated = 0xFFFFFFFFu;

struct AgeRecord {
    std::uint32_t limit = 0;
    std::uint32_t fixLimit = 0;
    std::uint32_t age[kVrsSatCount] = {};
};

struct BaseAgeRecord {
    std::uint32_t limit = 0;
    std::uint32_t age = 0;
};

// Carrier epochs in which a carried ambiguity got no observation.
struct SkipRecord {
    std::uint8_t limit = 0;
    std::uint8_t count[kVrsSatCount] = {};
};

// How long each ambiguity has existed.
struct ContinuityRecord {
    std::uint32_t limit = 0;
    std::uint32_t time[kVrsSatCount] = {};
};

// Reads back the fixed integers of a first pass (two-pass runs); the run's
// first-run files (VrsFirstRun) are the one in use.
class VrsFirstRunReadBack {
public:
    virtual ~VrsFirstRunReadBack() = default;
    // Brings the stored integers onto this epoch's fixed sets and integers;
    // FixedInteger then gives them.
    virtual void AlignFixedSets(const VrsSatSet fixedL1[kVrsMaxBases], const VrsSatSet fixedL2[kVrsMaxBases],
                                const int intL1[kVrsMaxBases][kVrsSatCount],
                                const int intL2[kVrsMaxBases][kVrsSatCount]) = 0;
    // The stored double-difference integer of one ambiguity (signal 0 L1, 1 L2).
    virtual int FixedInteger(int signal, int base, int svId) const = 0;
};

// What one fixing call reports beside its code.
struct VrsFixReport {
    unsigned ddCount = 0;          // searched, then fixed on acceptance
    double rawRatio = 0.0;
    double ratioCriteria = 1.0;
    int deselectedCount = 0;       // non-zero: a partial fix
    double ratioCode = 0.0;        // rawRatio / ratioCriteria before smoothing
    int eligiblePerBase[kVrsMaxBases] = {};
};

// Per-base inputs of the process model, kept by the engine core.
struct VrsBaseGeometry {
    const double (*lonLatDeg)[2];     // 16 bases: longitude, latitude in degrees (3600: unknown)
    const Xyz* ecef;                  // 16 base positions
    const double* height;             // 16 ellipsoidal heights
    const double (*elevation)[kVrsSatCount];  // 16 x 64 elevations in radians
};

// Receives the ambiguities that the time update retires (the first pass of a
// two-pass run records them); type 1 is L1, 2 is L2.
class VrsAmbiguityEventSink {
public:
    virtual ~VrsAmbiguityEventSink() = default;
    virtual void WriteEvent(int satellite, int base, int type) = 0;
};

// Kinds of LogStateEvent, by number.
enum VrsStateEventKind {
    kOldL1Ambiguity = 0,
    kOldL2Ambiguity = 1,
    kWrongL1Ambiguity = 2,
    kWrongL2Ambiguity = 3,
    kOldIono = 4,
    kOldOrbit = 5,
    kL1SkipCounter = 6,
    kL2SkipCounter = 7,
    kOldClock = 8,
    kOldCodeBias = 9,
    kOldTropo = 10,
};

// "\n[%s : %2d (rec: %2d) ]" with console echo, only when the state concerned
// exists; base-level kinds print satellite -1, the orbit kind base -1.
void LogStateEvent(int type, int satellite, int base, const VrsStateSpace& space);

using VrsTransition = TpoolVector<kVrsMaxStates>;
using VrsProcessNoise = TsymMatrix<kVrsMaxStates, PoolStore>;
using VrsIonoPairs = TpoolVector<kVrsMaxIonoPairs>;
using VrsIonoDiagonal = TpoolVector<2 * kVrsMaxIonoPairs>;

// One base's batch of one observable, one entry per member of obs in
// ascending index (three for the partials).
struct VrsBaseBatch {
    VrsSatSet obs;
    VrsSatSet warned;      // slip, loss-of-lock or polarity warnings
    double* values = nullptr;            // observed minus modelled; fixed integers come out in place
    const double* tropoMap = nullptr;
    const double* orbitPartials = nullptr;
    const double* posPartials = nullptr;
    const double* ionoCoeffs = nullptr;
    const double* predicted = nullptr;   // carriers: the predicted values that start new ambiguities
    const double* variances = nullptr;
    VrsSatSet tightOrbit;
    VrsSatSet ionoMarks;
};

// The rows a driver keeps of a batch: the satellites that have every state
// they need.
struct VrsRows {
    VrsSatSet sats;
    double values[kVrsMaxRows] = {};
    double tropoMap[kVrsMaxRows] = {};
    double orbitPartials[3 * kVrsMaxRows] = {};
    double posPartials[3 * kVrsMaxRows] = {};
    double ionoCoeffs[kVrsMaxRows] = {};
    double variances[kVrsMaxRows] = {};
    VrsRowModel Model() const { return VrsRowModel{tropoMap, orbitPartials, posPartials, ionoCoeffs}; }
};

class VrsFilt {
public:
    VrsFilt();
    VrsFilt(const VrsFilt&) = delete;
    VrsFilt& operator=(const VrsFilt&) = delete;

    void SetDefaultParameters();
    // Copies the option records into the parameters and limits, then sets the
    // state space's block switches from them.
    void SetParameters(const VrsOptions& vrs, const FltOptions& flt);
    // The ionosphere's process parameters (first-order sigma and correlation,
    // second-order sigmas and correlation) until the next scaling or
    // SetParameters.
    void SetIonoScaling(double sigma, double tau, double sigmaX, double sigmaV, double tau2);
    double GetIonoSigma() const { return params.sigmaIono; }
    // Read-only view of the states for the bias dumps of a debugging host.
    const VrsStateSpace& Space() const { return space; }
    void Reset(int flags, int base);
    // Fills transition, process noise and the second-order ionosphere pairs for
    // a step of dt seconds; sizes them from the state space.
    void BuildProcessModel(double dt, VrsTransition& transition, VrsProcessNoise& q, VrsIonoPairs& phi21,
                           VrsIonoPairs& phi12, VrsIonoDiagonal& diag2, const VrsBaseGeometry& geometry) const;
    // 0 without any change for a step that is 0, negative or not a number.
    int TimeUpdate(double dt, const VrsBaseGeometry& geometry, VrsAmbiguityEventSink* firstRun);
    void RemoveAgedStates(VrsAmbiguityEventSink* firstRun);
    void UpdateAmbiguitySets();
    int HandleBaseSlips(double dt, int base, const VrsSatSet& slipL1, const VrsSatSet& slipL2,
                        const VrsSatSet& breakL1, const VrsSatSet& breakL2);
    void MarkBaseEvents(int base, VrsSatSet l1, VrsSatSet l2);
    // Writes the filter's part of a snapshot and reports the ambiguity events
    // gathered since the last one.
    void FillVrsState(VrsState& state);
    void CorrectOrbit(int satellite, double dRange, const double posA[3], const double posB[3],
                      const double frameA[9], const double frameB[9], double clockA, double clockB);
    // Postfit residuals of one base against the current state: lines to the
    // ".pfr" files while debug files are on; the carriers also feed their
    // track.  The carriers take the fixed integers off values in place.
    // Return the number of satellites, 0 for none or a base out of range.
    int PostfitL1Carrier(const VrsSatSet& sats, double* values, const double* tropoMap, const double* orbitPartials,
                         const double* posPartials, const double* ionoCoeffs, int base);
    int PostfitL2Carrier(const VrsSatSet& sats, double* values, const double* tropoMap, const double* orbitPartials,
                         const double* posPartials, const double* ionoCoeffs, int base);
    int PostfitCode(const VrsSatSet& sats, const double* values, const double* tropoMap, const double* orbitPartials,
                    const double* posPartials, const double* ionoCoeffs, int base, bool withIono, int signal);

    // ---- measurement updates: one base, one observable; the number of
    // satellites kept in the update, 0 when nothing was updated.
    int ProcessL1Carrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                         bool noPosRes, int base);
    int ProcessL2Carrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                         bool noPosRes, int base);
    int ProcessCode(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos, bool noPosRes,
                    int base, bool withIono, int signal);
    void ApplyUpdate(UpdateWork& work, bool carrier);

    // Fixes the network's double-difference ambiguities on a copy of the
    // state and commits the accepted integers.  Returns the ratio code:
    // 0 nothing to fix, -1 the DD covariance not invertible, -2 the reduced
    // matrix not factorisable, 0.5 not confirmed by the history, else the
    // smoothed ratio (1 or more: fixed).  The masks only grow.
    double ResolveAmbiguities(const double satWeight[kVrsSatCount], const Xyz baseXyz[kVrsMaxBases],
                              char whatToSelectForFix, VrsFixMasks& fixMaskL1, VrsFixMasks& fixMaskL2,
                              int maxAmbigNumForSearch, int minDDNumForSearch, int ambiguityFixingReliability,
                              int numOfIntegersSearched, int minDDforPartialFix, int maxAmbigToDeselectInPartialFix,
                              double inflatThreshForPartialFix, VrsFirstRunReadBack* firstRun, VrsFixReport& report);
    // The contrast-ratio filter's first-order smoothing; returns the new value.
    double SmoothContrastRatio(double x);

    VrsStateSpace space;
    VrsFiltParams params;
    ContrastRatioFilter contrastRatio{1};
    AgeRecord ambAge[2][kVrsMaxBases];
    AgeRecord ionoAge[kVrsMaxBases];
    BaseAgeRecord tropoAge[kVrsMaxBases];
    BaseAgeRecord clockAge[kVrsMaxBases];
    BaseAgeRecord codeBiasAge[kVrsMaxBases];
    AgeRecord orbitAge;
    SkipRecord skipCount[2][kVrsMaxBases];
    ContinuityRecord ambContinuity[2][kVrsMaxBases];

    // Ambiguity events since the last snapshot, and what the sets were then.
    VrsSatSet ambChangedL1, ambChangedL2;
    VrsSatSet ambNewL1, ambNewL2;
    VrsSatSet ambEventsL1[kVrsMaxBases], ambEventsL2[kVrsMaxBases];
    std::uint8_t satEventCountL1[kVrsSatCount] = {}, satEventCountL2[kVrsSatCount] = {};
    std::uint8_t baseEventCountL1[kVrsMaxBases][kVrsSatCount] = {};
    std::uint8_t baseEventCountL2[kVrsMaxBases][kVrsSatCount] = {};
    VrsSatSet prevN1[kVrsMaxBases], prevN2[kVrsMaxBases], prevFixedL1[kVrsMaxBases], prevFixedL2[kVrsMaxBases];
    VrsSatSet ambPresentL1, ambPresentL2;

    // The integer ambiguities of the last epochs that reached the fix check.
    AsfHistory asfHistory;
    // Random choices of the selection and the datum; the job reseeds it per run.
    LcgRandom rng;
    // Tests only: changes the chosen candidate (corrections in the DD order)
    // before it is written, so that a wrong integer can be forced past the
    // ratio test.
    using CandidateHook = void (*)(std::int32_t* corrections, unsigned m);
    CandidateHook candidateHook = nullptr;

    // ---- postfit residuals and design rows
    VrsDesign design;
    PostfitTrack postfitL1{0.2}, postfitL2{0.2};

private:
    int ProcessCarrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos, bool noPosRes,
                       int base, int signal);
    VrsSatSet OpenStates(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                         bool noPosRes, int base, int ambiguitySignal);
    VrsRows KeepRows(const VrsBaseBatch& batch, const VrsSatSet& keep, int base) const;
    int Update(const VrsRows& rows, const VrsSatSet& warned, int type, int base);
    void FollowClockStep(int base);
    void ShiftClock(int base, int clock, double offset);
    void AgeAll(std::uint32_t step);
    void RemoveAgedAmbiguities(int signal, VrsAmbiguityEventSink* firstRun);
    void UpdateSignalSets(int signal);
    void FillSatelliteTerms(VrsState& state) const;
    void FillOrbitAndBases(VrsState& state) const;
    void ReportEvents(VrsState& state);
    void ResetBase(int flags, int base);
    void ResetAmbiguityBlocks(int base);
};

// Conditions every state after the first e = We.dim() on those fixed:
// x_r -= P_re We d and P_rr -= P_re We P_er, d (e values) being float less
// fixed and We the information matrix of the fixed entries.
void VrsConditionOnFixed(const VrsDdInformation& We, const double* d, VrsWorkCovariance& Ps, VrsWorkVector& xs);

// Elevation factor of the ionosphere sigma, and the ionosphere correlation
// time at an elevation, by the parameter block's angle rules.
double VrsIonoSigmaFactor(const VrsFiltParams& params, double elevation);
double VrsIonoTau(const VrsFiltParams& params, double elevation);
