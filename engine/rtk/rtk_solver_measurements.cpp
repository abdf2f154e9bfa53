// The measurement step of one epoch: base and rover positions, the
// kinematics level, which satellites and signals enter the filter, slip and
// quality flags, and the block updates CA, L1, P and the second carrier.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "models/measurement_weighting.h"
#include "models/station_models.h"
#include "rtk/rtk_solver.h"
#include "models/slot_number.h"
#include "services/aux_data_server.h"

namespace {

constexpr int kRows = EpochBlock::kMaxRows;
constexpr double kLambda1 = gnss::kLambdaL1;
constexpr double kTwentyDegrees = 0.3490658503988659;
// Squared baseline above which low satellites are left out (50 km).
constexpr double kLongBaselineSq = 2.5e9;
constexpr double kIonoVarPerBaselineSq = 1.6e-15;
// Largest class-screen ionosphere variance, and the cap of added bias variances.
constexpr double kMaxIonoVar = 0.25;
constexpr double kMaxBiasVar = 0.25;
// Ratios f2/f1 of the carriers, and their inverse squares' companions.
constexpr double kGpsL2Ratio = 0.7792207792207793;   // 120/154
constexpr double kGloL2Ratio = 0.7777777777777778;   // 7/9
constexpr double kGpsL2Scale = 1.2833333333333334;   // 154/120
constexpr double kGloL2Scale = 1.2857142857142858;   // 9/7
constexpr double kSbfBaselineTolerance = 2e-5;       // cycles per metre of baseline
// A geometry-free value further than this from its predicted one is a slip
// of both carriers: half of what one cycle on each moves it (0.283 cycles),
// three times the scatter that satellites above 15 degrees show on a short
// real baseline at 30 s.  The ionosphere's curvature grows with the baseline.
constexpr double kGeometryFreeJumpLimit = 0.15;      // L1 cycles
constexpr double kGeometryFreeJumpPerMetre = 5e-6;   // cycles per metre of baseline
// A jump of a cycle or more is a slip that one carrier's screening isolates
// on its own; below it hide the slips both carriers share.
constexpr double kGeometryFreeJumpCeiling = 1.0;     // L1 cycles
constexpr char kCodeQualityLetters[4] = {' ', 's', 'b', 'b'};
// Positions of the block updates in the solution's count and result bytes.
constexpr int kStatusL1 = 0;
constexpr int kStatusL2 = 1;
constexpr int kStatusCa = 2;
constexpr int kStatusP = 3;
// The signal group flag of a questionable phase.
constexpr std::uint8_t kPhaseQuestionable = 0x20;

// Trace texts of the two carriers.
constexpr const char* kNoCarrierTrace[2] = {"\ncarr1#%d: pl", "\ncarr2#%d: pl"};
constexpr const char* kSlipWarnTrace[2] = {"\ncarr1#%d: cs", "\ncarr2#%d: cs"};
constexpr const char* kLockLossTrace[2] = {"\ncarr1#%d: lc", "\ncarr2#%d: lc"};

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

bool Yes(char c) { return c == 'Y' || c == 'y'; }

// GLONASS slots whose biases the calibration filters keep.
bool IsGlonassBiasSlot(int slot) { return slot >= 64 && slot <= 94; }

// The satellite classes whose positions come from precise products.
bool IsPreciseClass(int satClass) { return satClass == 1 || satClass == 3; }

void TraceSlot(const char* format, int slot)
{
    char text[64];
    std::snprintf(text, sizeof text, format, slot + 1);
    TraceLog(text);
}

int MsDifference(int a, int b)
{
    long long dt = std::llabs(static_cast<long long>(a) - b);
    if (dt > 302400000LL) dt = 604800000LL - dt;
    return static_cast<int>(dt);
}

// The rows of a receiver's epoch in ascending slot order.
template <typename Block, typename F>
void ForEachRow(Block& block, F&& f)
{
    const int n = block.orderCount < kRows ? block.orderCount : kRows;
    for (int i = 0; i < n; ++i) {
        const int index = block.order[i];
        if (index >= 0 && index < kRows) f(block.rows[index]);
    }
}

bool InSet(const SvSet& set, const EpochSatRow& row)
{
    return row.slot >= 0 && row.slot < 96 && set.Test(U(row.slot));
}

const std::uint8_t* SignalGroup(const EpochSatRow& row, int band) { return band == 0 ? row.l1Group : row.l2Group; }

const SvSet& CarrierSetOf(const EpochBlock& block, int band) { return band == 0 ? block.carrier1Set : block.carrier2Set; }

// Clock and range of a row's signal on a band; the second band's signals
// carry the antenna's range correction between the carriers.
double ModelledRange(const EpochSatRow& row, int band, double clock)
{
    return band == 0 ? clock + row.geometricRange : clock + row.carrier2RangeCorrection + row.geometricRange;
}

double CodeOf(const EpochSatRow& row, int band) { return band == 0 ? row.code1 : row.code2; }

// The carrier of a band in L1 cycles; receiver mode 2 delivers GLONASS second
// carriers doubled.
double CarrierInL1Cycles(const EpochSatRow& row, int band, int receiverMode)
{
    if (band == 0) return row.carrier1;
    double g = row.slot >= 64 ? kGloL2Scale : kGpsL2Scale;
    if (IsGlonassBiasSlot(row.slot) && receiverMode == 2) g *= 0.5;
    return g * row.carrier2;
}

// Satellites a long baseline or a sky of precisely known orbits leaves out
// of the code and carrier blocks, and the ionosphere variance the others
// carry into the carrier blocks.
struct Screens {
    double ionoVar[96] = {};
    bool ionoPenalty = false;
    bool classScreen = false;
    bool lowScreen = false;

    bool Excludes(const EpochSatRow& row) const
    {
        if (lowScreen && row.elevation < kTwentyDegrees) return true;
        return classScreen && !IsPreciseClass(row.satClass) && ionoVar[row.slot] > kMaxIonoVar;
    }
    void AddIonoPenalty(const EpochSatRow& row, double* var) const
    {
        if (ionoPenalty && !IsPreciseClass(row.satClass)) *var += ionoVar[row.slot];
    }
};

Screens ComputeScreens(const EpochBlock& rover, const SvSet& codeSet, double baselineSq)
{
    Screens screens;
    const double q = baselineSq * gnss::kInvLambdaL1Sq * kIonoVarPerBaselineSq;
    int classCount = 0, highCount = 0;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(codeSet, row)) return;
        screens.ionoVar[row.slot] = (IsGlonassBiasSlot(row.slot) ? 625.0 : 4.0) * q;
        if (IsPreciseClass(row.satClass)) ++classCount;
        if (row.elevation >= kTwentyDegrees) ++highCount;
    });
    screens.ionoPenalty = classCount >= 4;
    screens.classScreen = classCount >= 6;
    screens.lowScreen = highCount >= 6 && baselineSq > kLongBaselineSq;
    return screens;
}

// One carrier band's satellites of the epoch and what the receivers' tracking
// counters say about them.
struct CarrierBand {
    SvSet present{};
    SvSet slipWarned{};
    SvSet lockLost{};
};

} // namespace

// What the blocks of one epoch share.
struct RtkSolver::MeasurementEpoch {
    MeasWeighting weighting;
    bool penalties = false;
    bool useSupplementary = false;
    bool glonassBiases = false;
    int receiverMode = 0;
    CarrierBand carrier[2];
    SvSet codeSet{};
    SvSet pSet{};
    // The code-block satellites, which every later block is cut to.
    SvSet caSet{};
    double baselineSq = 0.0;
    Screens screens;
    double clock = 0.0;
};

// Rows of one block, in ascending slot order.
struct RtkSolver::BlockRows {
    int count = 0;
    SvSet set{};
    int slots[kRows] = {};
    double values[kRows] = {};
    double codeResid[kRows] = {};
    // SBF: the tracker's combination value; iono-free: the second carrier.
    double extra[kRows] = {};
    double tropo[kRows] = {};
    double los[3 * kRows] = {};
    double rows4[4 * kRows] = {};
    double variances[kRows] = {};

    int Add(const EpochSatRow& row)
    {
        const int i = count++;
        slots[i] = row.slot;
        tropo[i] = row.wetDelay;
        // The range shrinks as the rover moves towards the satellite: the
        // position coefficients are the negated line of sight.
        for (int k = 0; k < 3; ++k) los[3 * i + k] = -row.lineOfSight[k];
        set.Set(U(row.slot));
        return i;
    }

    BlockMeasurements Measurements(std::int32_t timeMs, std::uint8_t* result)
    {
        return {.timeMs = static_cast<std::uint32_t>(timeMs),
                .measured = set,
                .slots = slots,
                .values = values,
                .tropo = tropo,
                .los = los,
                .codeResid = codeResid,
                .variances = variances,
                .result = result};
    }
};

bool RtkSolver::UpdateMeasurements(EpochSolution* out, const GpsTime& t, AuxDataServerBase* services,
                                   int receiverMode, int /*reserved*/)
{
    const FilterWorkspace::NoiseVariances& nv = workspace_.noise;
    MeasurementEpoch e;
    e.weighting = MeasWeighting(settings, NoiseLevels{nv.code1, nv.code2, nv.carrier1, nv.carrier2});
    e.penalties = (e.weighting.flags & kWeightPenalties) != 0;
    e.useSupplementary = settings.useSupplementaryData != 0;
    e.glonassBiases = settings.estimateGlonassBiases != 0;
    e.receiverMode = receiverMode;
    for (std::int32_t& cell : workspace_.epochRedundancy) cell = 0;
    currentMs = rover.timeMs;
    if (firstEpochMs == -1) firstEpochMs = currentMs;
    l1Questionable.Clear();
    l2Questionable.Clear();

    PlaceBase(services);
    if (!InitializeRover(services)) return false;
    FindCarriers(e);
    if (e.useSupplementary) ReadTrackingWarnings(e);
    PredictAndCorrect(e, t, services);
    const double* bl = roverState.baseline;
    e.baselineSq = bl[0] * bl[0] + bl[1] * bl[1] + bl[2] * bl[2];
    e.screens = ComputeScreens(rover, e.codeSet, e.baselineSq);
    CorrectClockFromCodes(e.codeSet);
    e.clock = roverState.clock;

    UpdateCodeBlock(e, 0);
    // The code block has placed the rover: the epoch has a solution whatever
    // the carriers give.
    solution.valid = 1;
    const MainSettings& main = settings.main;
    if (Yes(main.l1Carrier)) UpdateFirstCarrier(e);
    if (Yes(main.l2Code)) UpdateCodeBlock(e, 1);
    if (Yes(main.l2Carrier)) UpdateSecondCarrier(e);

    *out = solution;
    out->timeMs = static_cast<std::uint32_t>(rover.timeMs);
    return true;
}

// A given base position is never replaced by a code solution, but the
// satellites that solution rejects still leave the base epoch.
void RtkSolver::PlaceBase(AuxDataServerBase* services)
{
    double xyz[3];
    if (baseStation.id == 0) {
        baseStation.ComputeFromSpp(base, xyz);
        return;
    }
    const bool given = baseStation.source == BaseStation::kSourceGiven;
    if (!given) {
        baseStation.id = -1;
        baseStation.source = BaseStation::kSourceUnknown;
    }
    if (baseStation.ComputeFromSpp(base, xyz) && !given)
        baseStation.SetPosition(xyz[0], xyz[1], xyz[2], BaseStation::kSourceComputed, services, 0);
}

// The rover's position; with adaptive dynamics also the kinematics level
// from the rover's speed (its velocity, or its displacement since the last
// epoch).  False when the rover cannot be placed.
bool RtkSolver::InitializeRover(AuxDataServerBase* services)
{
    const int minSats = settings.supp.minSatsOtf;
    if (!settings.useAdaptiveDynamic || settings.main.kinematicsModel == 0)
        return roverState.Initialize(0, base, rover, baseStation, minSats, nullptr, services);

    const bool haveVelocity = rover.velocityKnown != 0 || rover.localFrame != 0;
    const bool fromVelocity = settings.estimateDynamic && haveVelocity;
    bool displacementValid = false;
    double displacement[4] = {0, 0, 0, 0};
    double speed = 0.0;
    bool ready = false;
    if (fromVelocity) {
        ready = roverState.Initialize(0, base, rover, baseStation, minSats, &displacementValid, services);
        speed = rover.speed;
    } else {
        ready = roverState.Initialize(0, base, rover, baseStation, minSats, &displacementValid, services,
                                      displacement);
    }
    if (!fromVelocity && !displacementValid) {
        // Without a speed the level that suits most vehicles holds.
        settings.main.kinematicsModel = kKinModelWithoutSpeed;
        kinematicsLevel = kKinModelWithoutSpeed;
        previousRoverMs = -1;
        filter.ApplyOptions(settings.main, settings.supp, settings.useClockSteering != 0);
        if (settings.estimateDynamic)
            SetKinValues(workspace_.modelTables.kin[kKinModelWithoutSpeed], kKinValuesWithoutSpeed);
        return ready;
    }
    const int dt = previousRoverMs == -1 ? 0 : MsDifference(rover.timeMs, previousRoverMs);
    if (dt != 0) {
        if (!fromVelocity)
            speed = std::sqrt(displacement[0] * displacement[0] + displacement[1] * displacement[1] +
                              displacement[2] * displacement[2]) *
                    1000.0 / dt;
        const int level = KinematicModelForSpeed(speed);
        if (level != settings.main.kinematicsModel) {
            settings.main.kinematicsModel = level;
            kinematicsLevel = level;
            filter.ApplyOptions(settings.main, settings.supp, settings.useClockSteering != 0);
        }
        if (fromVelocity) EstimateDynamics(level);
    }
    previousRoverMs = rover.timeMs;
    return ready;
}

// A carrier enters only when both receivers have it and the rover's
// observation was really there.
void RtkSolver::FindCarriers(MeasurementEpoch& e)
{
    for (int band = 0; band < 2; ++band)
        e.carrier[band].present = CarrierSetOf(base, band) & CarrierSetOf(rover, band);
    ForEachRow(rover, [&](const EpochSatRow& row) {
        for (int band = 0; band < 2; ++band) {
            SvSet& present = e.carrier[band].present;
            if (present.Test(U(row.slot)) && SignalGroup(row, band)[kGroupMarker] == 0) {
                present.Reset(U(row.slot));
                TraceSlot(kNoCarrierTrace[band], row.slot);
            }
        }
    });
}

// Slip warnings and continuity losses (the receivers' counters moved since
// the last epoch) and questionable phases.
void RtkSolver::ReadTrackingWarnings(MeasurementEpoch& e)
{
    const SuppSettings& supp = settings.supp;
    for (int receiver = 0; receiver < 2; ++receiver) {
        ForEachRow(receiver == 0 ? base : rover, [&](const EpochSatRow& row) {
            const int s = row.slot;
            if (s < 0 || s >= 96) return;
            for (int band = 0; band < 2; ++band) {
                CarrierBand& c = e.carrier[band];
                if (!c.present.Test(U(s))) continue;
                const std::uint8_t* group = SignalGroup(row, band);
                const std::uint8_t(&previous)[2][96] = previousFlags[receiver][band];
                if (group[kGroupSlipCount] != previous[1][s]) c.slipWarned.Set(U(s));
                if (group[kGroupLossOfLockCount] != previous[0][s]) c.lockLost.Set(U(s));
            }
        });
    }
    if (supp.cycleSlipWarning == 0)
        for (CarrierBand& c : e.carrier) c.slipWarned.Clear();

    const bool questionable = Yes(supp.phaseQuestionable);
    auto markQuestionable = [&](const EpochSatRow& row, int band) {
        if (!(SignalGroup(row, band)[kGroupFlags] & kPhaseQuestionable)) return;
        Questionable(band).Set(U(row.slot));
        if (band == 0) TraceSlot("\ncarr1#%d: qu", row.slot);
    };
    ForEachRow(rover, [&](const EpochSatRow& row) {
        for (int band = 0; band < 2; ++band) {
            if (!e.carrier[band].present.Test(U(row.slot))) continue;
            if (questionable) markQuestionable(row, band);
            if (e.carrier[band].slipWarned.Test(U(row.slot))) TraceSlot(kSlipWarnTrace[band], row.slot);
        }
    });
    if (!questionable) return;
    ForEachRow(base, [&](const EpochSatRow& row) {
        for (int band = 0; band < 2; ++band)
            if (e.carrier[band].present.Test(U(row.slot))) markQuestionable(row, band);
    });
}

// Time update, then the geometry and corrections of the code satellites and
// the single differences.
void RtkSolver::PredictAndCorrect(MeasurementEpoch& e, const GpsTime& t, AuxDataServerBase* services)
{
    const SvSet none{};
    const bool inflate = settings.supp.cycleSlipWarning == 2;
    PredictEpoch(l1Questionable, l2Questionable, inflate ? e.carrier[0].slipWarned : none,
                 inflate ? e.carrier[1].slipWarned : none, services);
    e.codeSet = base.code1Set & rover.code1Set;
    if (services != nullptr) services->SetEpoch(t);
    ApplyIonosphere(e.codeSet, t, services, e.receiverMode);
    ComputeBaseGeometry(e.codeSet, services);
    ComputeRoverGeometry(e.codeSet, services);
    ApplyEarthRotation(e.codeSet);
    ApplyTroposphere(e.codeSet, services);
    e.pSet = base.code2Set & rover.code2Set;
    FormSingleDifferences(e.codeSet, e.pSet, e.carrier[0].present, e.carrier[1].present, services);
}

// Whole milliseconds of receiver clock that the raw code residuals show.
void RtkSolver::CorrectClockFromCodes(const SvSet& codeSet)
{
    double raw[kRows];
    int n = 0;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (InSet(codeSet, row)) raw[n++] = row.code1 - (roverState.clock + row.geometricRange);
    });
    CorrectMillisecondJumps(raw, n);
}

std::uint8_t* RtkSolver::StatusByte(int block)
{
    return reinterpret_cast<std::uint8_t*>(&solution.updateStatus[block]);
}

// The calibrated bias of a row's code on a band (cycles) and its variance;
// false for a satellite the calibration filters do not keep.
bool RtkSolver::CodeBias(int slot, int band, double* bias, double* var)
{
    if (band == 0 && IsSbasSlot(slot)) {
        waasBias.GetBias(slot, bias, var);
        return true;
    }
    if (!IsGlonassBiasSlot(slot)) return false;
    (band == 0 ? glnCode1Bias : glnCode2Bias).GetBias(slot, bias, var);
    return true;
}

void RtkSolver::AddCarrierVariance(const MeasurementEpoch& e, const EpochSatRow& row, int band, double* var) const
{
    if (band == 0)
        e.weighting.AddL1Variance(row, row.slot, var);
    else
        e.weighting.AddL2Variance(row, row.slot, var);
    if (e.penalties) e.weighting.AddListPenalty(Questionable(band), e.carrier[band].slipWarned, row, row.slot, var);
}

// The code block of a band: CA (band 0), whose satellites every later block
// is cut to, or P (band 1).
void RtkSolver::UpdateCodeBlock(MeasurementEpoch& e, int band)
{
    const MeasWeighting& weighting = e.weighting;
    const SvSet set = band == 0 ? e.codeSet : e.pSet & e.caSet;
    BlockRows rows;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(set, row) || e.screens.Excludes(row)) return;
        const int k = rows.Add(row);
        rows.values[k] = (CodeOf(row, band) - ModelledRange(row, band, e.clock)) / kLambda1;
        double var = weighting.CodeVariance(row, row.slot, band);
        if (e.penalties) {
            int quality = (SignalGroup(row, band)[kGroupFlags] >> 6) & 3;
            if (band == 0 && quality == 1 && (weighting.flags & kWeightHandheld2)) quality = 2;
            if (quality != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "\ncode%d#%d: %c", band + 1, row.slot + 1,
                              kCodeQualityLetters[quality]);
                TraceLog(text);
            }
        }
        double bias = 0.0, biasVar = 0.0;
        if (CodeBias(row.slot, band, &bias, &biasVar)) {
            rows.values[k] -= bias;
            var += biasVar;
        }
        rows.variances[k] = var;
    });
    const int status = band == 0 ? kStatusCa : kStatusP;
    const BlockMeasurements in = rows.Measurements(currentMs, StatusByte(status));
    if (band == 1) {
        solution.updateSatellites[kStatusP] = static_cast<std::uint8_t>(filter.UpdateP(in));
        return;
    }
    solution.quality =
        rows.count >= 4 ? ComputePdop(reinterpret_cast<const double(*)[3]>(rows.los), rows.count) : 200.0;
    const int left = filter.UpdateCA(in);
    solution.updateSatellites[kStatusCa] = static_cast<std::uint8_t>(left);
    e.caSet = rows.set;
    // The prediction interval of the next epochs counts from here.
    if (left != 0 && rows.set.Any()) {
        codeSnapshotMs = rover.timeMs;
        codeSnapshotSet = rows.set;
    }
}

// Ambiguities of slip-warned or discontinuous satellites restart; the band's
// carriers are cut to the code block's satellites.  First carriers that lost
// their ambiguity become questionable.
void RtkSolver::RestartAmbiguities(MeasurementEpoch& e, int band)
{
    KalmanFilter& kalman = filter.kalman;
    CarrierBand& c = e.carrier[band];
    const SvSet& ambiguities = band == 0 ? kalman.n1Set : kalman.n2Set;
    const SvSet& fixed = band == 0 ? kalman.fixedL1 : kalman.fixedL2;
    SvSet had{};
    SvSet::Union(&had, &ambiguities, &fixed);
    had = had & c.present;
    if (band == 0) RestartGeometryFreeJumps(e);
    if (e.useSupplementary) {
        const bool restartWarned = settings.supp.cycleSlipWarning == 1;
        for (int s = 0; s < 96; ++s) {
            const bool lost = c.lockLost.Test(U(s));
            const bool warned = restartWarned && c.slipWarned.Test(U(s)) && !Questionable(band).Test(U(s));
            if (!lost && !warned) continue;
            if (lost && c.present.Test(U(s))) TraceSlot(kLockLossTrace[band], s);
            if (band == 0)
                kalman.RemoveN1(s);
            else
                kalman.RemoveN2(s);
        }
    }
    c.present = c.present & e.caSet;
    if (band != 0) return;
    SvSet still{};
    SvSet::Union(&still, &ambiguities, &fixed);
    had.Subtract(still);
    const SvSet lost = had & c.present;
    SvSet::Union(&l1Questionable, &l1Questionable, &lost);
}

// The receivers' tracking counters of a band's carriers, for the next
// epoch's slip warnings.
void RtkSolver::StoreTrackingCounters(int band)
{
    for (int receiver = 0; receiver < 2; ++receiver) {
        EpochBlock& block = receiver == 0 ? base : rover;
        const SvSet& own = CarrierSetOf(block, band);
        ForEachRow(block, [&](const EpochSatRow& row) {
            if (!InSet(own, row)) return;
            const std::uint8_t* group = SignalGroup(row, band);
            previousFlags[receiver][band][0][row.slot] = group[kGroupLossOfLockCount];
            previousFlags[receiver][band][1][row.slot] = group[kGroupSlipCount];
        });
    }
}

// Rows of a plain carrier block: the code residual (m) that starts new
// ambiguities, and the carrier residual (cycles) with its calibrated biases.
RtkSolver::BlockRows RtkSolver::CarrierRows(const MeasurementEpoch& e, int band)
{
    BlockRows rows;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(e.carrier[band].present, row)) return;
        const double rho = ModelledRange(row, band, e.clock);
        const int k = rows.Add(row);
        rows.codeResid[k] = CodeOf(row, band) - rho;
        rows.values[k] = CarrierInL1Cycles(row, band, e.receiverMode) - rho / kLambda1;
        double var = 0.0;
        AddCarrierVariance(e, row, band, &var);
        double bias = 0.0, biasVar = 0.0;
        if (CodeBias(row.slot, band, &bias, &biasVar)) {
            rows.codeResid[k] -= kLambda1 * bias;
            if (IsSbasSlot(row.slot)) {
                if (row.extraSigma > 100.0) var += std::fmin(biasVar, kMaxBiasVar);
            } else if (e.glonassBiases) {
                (band == 0 ? glnCarr1Bias : glnCarr2Bias).GetBias(row.slot, &bias, &biasVar);
                rows.values[k] -= bias;
                var += std::fmin(biasVar, kMaxBiasVar);
            }
        }
        e.screens.AddIonoPenalty(row, &var);
        rows.variances[k] = var;
    });
    return rows;
}

void RtkSolver::UpdateFirstCarrier(MeasurementEpoch& e)
{
    RestartAmbiguities(e, 0);
    BlockRows rows = CarrierRows(e, 0);
    const int left = filter.UpdateL1(rows.Measurements(currentMs, StatusByte(kStatusL1)));
    solution.updateSatellites[kStatusL1] = static_cast<std::uint8_t>(left);
    StoreTrackingCounters(0);
}

// The second carrier enters alone, in the geometry-free combination with the
// first (SBF) or in the ionosphere-free one, as the settings choose.
void RtkSolver::UpdateSecondCarrier(MeasurementEpoch& e)
{
    RestartAmbiguities(e, 1);
    TrackSbfContinuity(e);
    int left = 0;
    const int combination = settings.supp.carriersCombination;
    if (combination == 4) {
        left = UpdateSbfBlock(e);
    } else if (combination == 3) {
        left = UpdateIonoFreeBlock(e);
    } else {
        BlockRows rows = CarrierRows(e, 1);
        left = filter.UpdateL2(rows.Measurements(currentMs, StatusByte(kStatusL2)), e.receiverMode);
    }
    solution.updateSatellites[kStatusL2] = static_cast<std::uint8_t>(left);
    StoreTrackingCounters(1);
}

// A satellite whose geometry-free combination left the line of its recent
// values by less than a cycle slipped on both carriers: both of its
// ambiguities start again, held or not.
void RtkSolver::RestartGeometryFreeJumps(const MeasurementEpoch& e)
{
    // Only the code block's satellites hold single differences of both carriers.
    const SvSet both = e.carrier[0].present & e.carrier[1].present & e.caSet;
    const double limit = kGeometryFreeJumpLimit + kGeometryFreeJumpPerMetre * std::sqrt(e.baselineSq);
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(both, row)) return;
        double r = row.slot < 64 ? kGpsL2Ratio : kGloL2Ratio;
        if (IsGlonassBiasSlot(row.slot) && e.receiverMode == 2) r *= 2.0;
        double jump = 0.0;
        if (!geometryFreeWatch.Jumped(row.slot, rover.timeMs, row.carrier1 - row.carrier2 / r, limit, &jump) ||
            std::fabs(jump) >= kGeometryFreeJumpCeiling)
            return;
        TraceSlot("\n[geometry-free jump : %d]", row.slot);
        filter.kalman.RemoveN1(row.slot);
        filter.kalman.RemoveN2(row.slot);
    });
}

// The SBF combination of every second-carrier satellite must continue the
// last one within the baseline's tolerance; a broken one restarts the
// satellite's second ambiguity.
void RtkSolver::TrackSbfContinuity(const MeasurementEpoch& e)
{
    const double baselineLength = std::sqrt(e.baselineSq);
    const double tolerance = kSbfBaselineTolerance * baselineLength + sbfTracker.Tolerance();
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(e.carrier[1].present, row)) return;
        double r = row.slot < 64 ? kGpsL2Ratio : kGloL2Ratio;
        if (IsGlonassBiasSlot(row.slot) && e.receiverMode == 2) r *= 2.0;
        const double sbf = row.carrier1 - row.carrier2 / r;
        const SbfTracker::Outcome o = sbfTracker.Track(row.slot, sbf, tolerance, nullptr);
        if (o == SbfTracker::Outcome::kLongJump)
            TraceSlot("\n[sbf reset - long jump : %d]", row.slot);
        else if (o == SbfTracker::Outcome::kMismatch || o == SbfTracker::Outcome::kInvalid)
            TraceSlot("\n[sbf reset : %d]", row.slot);
        if (sbfTracker.Count(row.slot) < sbfTracker.MinCount()) filter.kalman.RemoveN2(row.slot);
    });
}

int RtkSolver::UpdateSbfBlock(const MeasurementEpoch& e)
{
    BlockRows b;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(e.carrier[1].present, row)) return;
        if (sbfTracker.Count(row.slot) < sbfTracker.MinCount()) return;
        const int k = b.Add(row);
        b.codeResid[k] = row.code2 - ModelledRange(row, 1, e.clock);
        b.values[k] = row.carrier1 - ModelledRange(row, 0, e.clock) / kLambda1;
        b.extra[k] = sbfTracker.Last(row.slot);
        double var = 0.0;
        AddCarrierVariance(e, row, 0, &var);
        AddCarrierVariance(e, row, 1, &var);
        double bias = 0.0, biasVar = 0.0;
        if (CodeBias(row.slot, 1, &bias, &biasVar)) {
            b.codeResid[k] -= kLambda1 * bias;
            if (e.glonassBiases) {
                double b1 = 0.0, v1 = 0.0, b2 = 0.0, v2 = 0.0;
                glnCarr1Bias.GetBias(row.slot, &b1, &v1);
                glnCarr2Bias.GetBias(row.slot, &b2, &v2);
                b.values[k] -= b1;
                b.extra[k] -= b1 - b2 / kGloL2Ratio;
                var += std::fmin(v1 + v2 / kGloL2Ratio, kMaxBiasVar);
            }
        }
        b.variances[k] = var;
    });
    BlockMeasurements in = b.Measurements(currentMs, StatusByte(kStatusL2));
    in.values = b.extra;
    return filter.UpdateSBF(in, b.set, b.values);
}

// The ionosphere-free combination scales the geometry by γ = 1 − a² and
// carries the second carrier's residual for new ambiguities.
int RtkSolver::UpdateIonoFreeBlock(const MeasurementEpoch& e)
{
    const SvSet set = e.carrier[0].present & e.carrier[1].present;
    BlockRows b;
    ForEachRow(rover, [&](const EpochSatRow& row) {
        if (!InSet(set, row)) return;
        const double a = row.slot >= 64 ? kGloL2Ratio : kGpsL2Ratio;
        const double gamma = 1.0 - a * a;
        const double rho = ModelledRange(row, 1, e.clock);
        const int k = b.Add(row);
        b.codeResid[k] = row.code2 - rho;
        // Receiver mode 2 delivers GLONASS second carriers doubled.
        const double halve = IsGlonassBiasSlot(row.slot) && e.receiverMode == 2 ? 0.5 : 1.0;
        const double c2 = halve * row.carrier2 - a * rho / kLambda1;
        b.extra[k] = c2;
        b.values[k] = row.carrier1 - ModelledRange(row, 0, e.clock) / kLambda1 - a * c2;
        b.tropo[k] = row.wetDelay * gamma;
        for (int m = 0; m < 3; ++m) b.rows4[4 * k + m] = -row.lineOfSight[m] * gamma;
        b.rows4[4 * k + 3] = gamma;
        double var2 = 0.0;
        AddCarrierVariance(e, row, 1, &var2);
        double var1 = 0.0;
        AddCarrierVariance(e, row, 0, &var1);
        b.variances[k] = var2 * a + var1;
    });
    return filter.UpdateIF(b.Measurements(currentMs, StatusByte(kStatusL2)), b.extra, b.rows4);
}

void RtkSolver::EstimateDynamics(int level)
{
    if (level < 0 || level >= kKinModelRows) return;
    const double floor = settings.handheld2 ? 0.25 : 0.001;
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = std::fabs(rover.velocity[i]) < floor ? floor : rover.velocity[i];
    double a = v[0], b = v[1], c = v[2];
    if (rover.localFrame) {
        const double(&r)[3][3] = roverState.position.localToEcef;
        a = r[0][0] * v[0] + r[1][0] * v[1] + r[2][0] * v[2];
        b = r[0][1] * v[0] + r[1][1] * v[1] + r[2][1] * v[2];
        c = r[0][2] * v[0] + r[1][2] * v[1] + r[2][2] * v[2];
    }
    const double h = std::sqrt(a * a + b * b);
    const bool known = rover.velocityKnown != 0;
    if (known) {
        a = std::fmax(std::fabs(a), h / 4.0);
        b = std::fmax(std::fabs(b), h / 4.0);
    }
    const bool slow = level < 3;
    const double vertical = known ? std::fabs(c) : std::fabs(c) * (slow ? 0.1 : 0.5);
    const double fields[10] = {h,
                               vertical,
                               h * (slow ? 0.25 : 0.1),
                               vertical * (slow ? 0.5 : 0.1),
                               std::fabs(a),
                               std::fabs(b),
                               vertical,
                               std::fabs(v[0]) * (slow ? 0.25 : 0.05),
                               std::fabs(v[1]) * (slow ? 0.25 : 0.05),
                               std::fabs(v[2]) * (slow ? 0.25 : 0.05)};
    SetKinValues(workspace_.modelTables.kin[static_cast<std::size_t>(level)], fields);
}
