// The measurement step of one epoch: base and rover positions, the
// kinematics level, which satellites and signals enter the filter, slip and
// quality flags, and the block updates CA, L1, P and the second carrier.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "rtk/measurement_weighting.h"
#include "rtk/rtk_solver.h"
#include "rtk/slot_number.h"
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
// Speeds (m/s) from which the kinematics levels 1..6 apply.
constexpr double kLevelSpeeds[6] = {0.0, 0.1, 2.0, 20.0, 60.0, 90.0};
constexpr int kLevelWithoutDisplacement = 4;
constexpr double kLevelFourFields[10] = {30, 10, 3, 1, 20, 20, 10, 2, 2, 1};
constexpr char kCodeQualityLetters[4] = {' ', 's', 'b', 'b'};
// Positions of the block updates in the solution's count and result bytes.
constexpr int kStatusL1 = 0;
constexpr int kStatusL2 = 1;
constexpr int kStatusCa = 2;
constexpr int kStatusP = 3;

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

int KinematicsLevel(double speed)
{
    int level = 0;
    for (double threshold : kLevelSpeeds) {
        if (!(threshold <= speed)) break;
        ++level;
    }
    return level < 1 ? 1 : level;
}

int MsDifference(int a, int b)
{
    long long dt = std::llabs(static_cast<long long>(a) - b);
    if (dt > 302400000LL) dt = 604800000LL - dt;
    return static_cast<int>(dt);
}

// The ten fields of a kinematic-model row after its name and order.
void SetKinFields(KinModel& m, const double f[10])
{
    m.maxHorVel = f[0];
    m.maxVertVel = f[1];
    m.maxHorAcc = f[2];
    m.maxVerAcc = f[3];
    for (int i = 0; i < 6; ++i) m.reserved[i] = f[4 + i];
}

// Rows of one block, in ascending slot order.
struct BlockRows {
    int count = 0;
    SvSet set{};
    int slots[kRows] = {};
    double values[kRows] = {};
    double codeResid[kRows] = {};
    double third[kRows] = {};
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
};

} // namespace

bool RtkSolver::UpdateMeasurements(EpochSolution* out, const GpsTime& t, AuxDataServerBase* services,
                                   int receiverMode, int /*reserved*/)
{
    const MainSettings& main = settings.main;
    const SuppSettings& supp = settings.supp;

    // 1. Set-up.
    const FilterWorkspace::NoiseVariances& nv = workspace_.noise;
    const MeasWeighting weighting(settings, NoiseLevels{nv.code1, nv.code2, nv.carrier1, nv.carrier2});
    const bool penalties = (weighting.flags & kWeightPenalties) != 0;
    for (std::int32_t& cell : workspace_.epochRedundancy) cell = 0;
    currentMs = rover.timeMs;
    if (firstEpochMs == -1) firstEpochMs = currentMs;
    l1Questionable.Clear();
    l2Questionable.Clear();

    // 2. Base position: a given one is never replaced by a code solution,
    // but the satellites that solution rejects still leave the base epoch.
    double xyz[3];
    if (baseStation.id != 0) {
        const bool given = baseStation.source == BaseStation::kSourceGiven;
        if (!given) {
            baseStation.id = -1;
            baseStation.source = BaseStation::kSourceUnknown;
        }
        if (baseStation.ComputeFromSpp(base, xyz) && !given)
            baseStation.SetPosition(xyz[0], xyz[1], xyz[2], BaseStation::kSourceComputed, services, 0);
    } else {
        baseStation.ComputeFromSpp(base, xyz);
    }

    // 3. Rover position and kinematics level.
    const int minSats = supp.minSatsOtf;
    bool roverReady = false;
    if (settings.useAdaptiveDynamic && main.kinematicsModel != 0) {
        const bool haveVelocity = rover.velocityKnown != 0 || rover.localFrame != 0;
        const bool fromVelocity = settings.estimateDynamic && haveVelocity;
        bool displacementValid = false;
        double displacement[4] = {0, 0, 0, 0};
        double speed = 0.0;
        if (fromVelocity) {
            roverReady = roverState.Initialize(0, base, rover, baseStation, minSats, &displacementValid, services);
            speed = rover.speed;
        } else {
            roverReady = roverState.Initialize(0, base, rover, baseStation, minSats, &displacementValid, services,
                                               displacement);
        }
        if (fromVelocity || displacementValid) {
            const int dt = previousRoverMs == -1 ? 0 : MsDifference(rover.timeMs, previousRoverMs);
            if (dt != 0) {
                if (!fromVelocity)
                    speed = std::sqrt(displacement[0] * displacement[0] + displacement[1] * displacement[1] +
                                      displacement[2] * displacement[2]) *
                            1000.0 / dt;
                const int level = KinematicsLevel(speed);
                if (level != settings.main.kinematicsModel) {
                    settings.main.kinematicsModel = level;
                    kinematicsLevel = level;
                    filter.ApplyOptions(settings.main, settings.supp, settings.useClockSteering != 0);
                }
                if (fromVelocity) EstimateDynamics(level);
            }
            previousRoverMs = rover.timeMs;
        } else {
            settings.main.kinematicsModel = kLevelWithoutDisplacement;
            kinematicsLevel = kLevelWithoutDisplacement;
            previousRoverMs = -1;
            filter.ApplyOptions(settings.main, settings.supp, settings.useClockSteering != 0);
            if (settings.estimateDynamic)
                SetKinFields(workspace_.modelTables.kin[kLevelWithoutDisplacement], kLevelFourFields);
        }
    } else {
        roverReady = roverState.Initialize(0, base, rover, baseStation, minSats, nullptr, services);
    }
    if (!roverReady) return false;

    const int roverRows = rover.orderCount < kRows ? rover.orderCount : kRows;
    auto roverRow = [&](int i) -> EpochSatRow& { return rover.rows[rover.order[i]]; };
    auto forRows = [](EpochBlock& block, auto&& f) {
        const int n = block.orderCount < kRows ? block.orderCount : kRows;
        for (int i = 0; i < n; ++i) {
            const int index = block.order[i];
            if (index >= 0 && index < kRows) f(block.rows[index]);
        }
    };

    // 4. Carrier presence.
    SvSet l1Set = base.carrier1Set & rover.carrier1Set;
    SvSet l2Set = base.carrier2Set & rover.carrier2Set;
    forRows(rover, [&](const EpochSatRow& row) {
        if (l1Set.Test(U(row.slot)) && row.l1Group[kGroupMarker] == 0) {
            l1Set.Reset(U(row.slot));
            TraceSlot("\ncarr1#%d: pl", row.slot);
        }
        if (l2Set.Test(U(row.slot)) && row.l2Group[kGroupMarker] == 0) {
            l2Set.Reset(U(row.slot));
            TraceSlot("\ncarr2#%d: pl", row.slot);
        }
    });

    // 5. Slip warnings, continuity losses and questionable phases.
    SvSet l1Slip{}, l2Slip{}, l1Loss{}, l2Loss{};
    const bool useSupplementary = settings.useSupplementaryData != 0;
    if (useSupplementary) {
        for (int receiver = 0; receiver < 2; ++receiver) {
            EpochBlock& block = receiver == 0 ? base : rover;
            forRows(block, [&](const EpochSatRow& row) {
                const int s = row.slot;
                if (s < 0 || s >= 96) return;
                std::uint8_t(&prev)[2][2][96] = previousFlags[receiver];
                if (l1Set.Test(U(s))) {
                    if (row.l1Group[kGroupSlipCount] != prev[0][1][s]) l1Slip.Set(U(s));
                    if (row.l1Group[kGroupLossOfLockCount] != prev[0][0][s]) l1Loss.Set(U(s));
                }
                if (l2Set.Test(U(s))) {
                    if (row.l2Group[kGroupSlipCount] != prev[1][1][s]) l2Slip.Set(U(s));
                    if (row.l2Group[kGroupLossOfLockCount] != prev[1][0][s]) l2Loss.Set(U(s));
                }
            });
        }
        if (supp.cycleSlipWarning == 0) {
            l1Slip.Clear();
            l2Slip.Clear();
        }
        const bool questionable = Yes(supp.phaseQuestionable);
        forRows(rover, [&](const EpochSatRow& row) {
            const auto s = U(row.slot);
            if (l1Set.Test(s)) {
                if (questionable && (row.l1Group[kGroupFlags] & 0x20)) {
                    l1Questionable.Set(s);
                    TraceSlot("\ncarr1#%d: qu", row.slot);
                }
                if (l1Slip.Test(s)) TraceSlot("\ncarr1#%d: cs", row.slot);
            }
            if (l2Set.Test(s)) {
                if (questionable && (row.l2Group[kGroupFlags] & 0x20)) l2Questionable.Set(s);
                if (l2Slip.Test(s)) TraceSlot("\ncarr2#%d: cs", row.slot);
            }
        });
        forRows(base, [&](const EpochSatRow& row) {
            const auto s = U(row.slot);
            if (!questionable) return;
            if (l1Set.Test(s) && (row.l1Group[kGroupFlags] & 0x20)) {
                l1Questionable.Set(s);
                TraceSlot("\ncarr1#%d: qu", row.slot);
            }
            if (l2Set.Test(s) && (row.l2Group[kGroupFlags] & 0x20)) l2Questionable.Set(s);
        });
    }

    // 6. Time update and corrections.
    const SvSet none{};
    const bool inflate = supp.cycleSlipWarning == 2;
    PredictEpoch(l1Questionable, l2Questionable, inflate ? l1Slip : none, inflate ? l2Slip : none, services);
    SvSet codeSet = base.code1Set & rover.code1Set;
    if (services != nullptr) services->SetEpoch(t);
    ApplyIonosphere(codeSet, t, services, receiverMode);
    ComputeBaseGeometry(codeSet, services);
    ComputeRoverGeometry(codeSet, services);
    ApplyEarthRotation(codeSet);
    ApplyTroposphere(codeSet, services);
    const SvSet pSet = base.code2Set & rover.code2Set;
    FormSingleDifferences(codeSet, pSet, l1Set, l2Set, services);

    // 7. Screens.
    const double* bl = roverState.baseline;
    const double baselineSq = bl[0] * bl[0] + bl[1] * bl[1] + bl[2] * bl[2];
    const double q = baselineSq * gnss::kInvLambdaL1Sq * kIonoVarPerBaselineSq;
    double ionoVar[96] = {};
    int classCount = 0, highCount = 0;
    for (int i = 0; i < roverRows; ++i) {
        const EpochSatRow& row = roverRow(i);
        if (row.slot < 0 || row.slot >= 96 || !codeSet.Test(U(row.slot))) continue;
        ionoVar[row.slot] = (IsGlonassBiasSlot(row.slot) ? 625.0 : 4.0) * q;
        if (IsPreciseClass(row.satClass)) ++classCount;
        if (row.elevation >= kTwentyDegrees) ++highCount;
    }
    const bool ionoPenalty = classCount >= 4;
    const bool classScreen = classCount >= 6;
    const bool lowScreen = highCount >= 6 && baselineSq > kLongBaselineSq;
    auto screened = [&](const EpochSatRow& row) {
        if (lowScreen && row.elevation < kTwentyDegrees) return true;
        return classScreen && !IsPreciseClass(row.satClass) && ionoVar[row.slot] > kMaxIonoVar;
    };
    auto addIonoPenalty = [&](const EpochSatRow& row, double* var) {
        if (ionoPenalty && !IsPreciseClass(row.satClass)) *var += ionoVar[row.slot];
    };

    // 8. Whole-millisecond clock jumps.
    {
        double raw[kRows];
        int n = 0;
        for (int i = 0; i < roverRows; ++i) {
            const EpochSatRow& row = roverRow(i);
            if (row.slot < 0 || row.slot >= 96 || !codeSet.Test(U(row.slot))) continue;
            raw[n++] = row.code1 - (roverState.clock + row.geometricRange);
        }
        CorrectMillisecondJumps(raw, n);
    }
    const double clock = roverState.clock;

    // 9. CA block.
    BlockRows ca;
    for (int i = 0; i < roverRows; ++i) {
        const EpochSatRow& row = roverRow(i);
        if (row.slot < 0 || row.slot >= 96 || !codeSet.Test(U(row.slot)) || screened(row)) continue;
        const int k = ca.Add(row);
        ca.values[k] = (row.code1 - (clock + row.geometricRange)) / kLambda1;
        double var = weighting.CodeVariance(row, row.slot, 0);
        if (penalties) {
            int quality = (row.l1Group[kGroupFlags] >> 6) & 3;
            if (quality == 1 && (weighting.flags & kWeightHandheld2)) quality = 2;
            if (quality != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "\ncode1#%d: %c", row.slot + 1,
                              kCodeQualityLetters[quality]);
                TraceLog(text);
            }
        }
        double bias = 0.0, biasVar = 0.0;
        if (IsSbasSlot(row.slot)) {
            waasBias.GetBias(row.slot, &bias, &biasVar);
            ca.values[k] -= bias;
            var += biasVar;
        } else if (IsGlonassBiasSlot(row.slot)) {
            glnCode1Bias.GetBias(row.slot, &bias, &biasVar);
            ca.values[k] -= bias;
            var += biasVar;
        }
        ca.variances[k] = var;
    }
    solution.quality = ca.count >= 4 ? ComputePdop(reinterpret_cast<const double(*)[3]>(ca.los), ca.count) : 200.0;
    {
        int redundancy = 0;
        const int left = filter.UpdateCA(static_cast<std::uint32_t>(currentMs), ca.set, none, ca.slots, ca.values,
                                         ca.tropo, ca.los, ca.variances,
                                         reinterpret_cast<std::uint8_t*>(&solution.updateStatus[kStatusCa]),
                                         &redundancy);
        solution.updateSatellites[kStatusCa] = static_cast<std::uint8_t>(left);
        if (left != 0 && ca.set.Any()) {
            codeSnapshotMs = rover.timeMs;
            codeSnapshotSet = ca.set;
        }
    }

    // 10.
    solution.valid = 1;

    // Ambiguities of slip-warned or discontinuous satellites restart.
    auto restartAmbiguities = [&](SvSet& carrierSet, const SvSet& loss, const SvSet& slip, const SvSet& questionable,
                                  int band, SvSet* becameQuestionable) {
        const SvSet& ambiguities = band == 0 ? filter.kalman.n1Set : filter.kalman.n2Set;
        const SvSet& fixed = band == 0 ? filter.kalman.fixedL1 : filter.kalman.fixedL2;
        SvSet had{};
        SvSet::Union(&had, &ambiguities, &fixed);
        had = had & carrierSet;
        if (useSupplementary) {
            for (int s = 0; s < 96; ++s) {
                const bool lost = loss.Test(U(s));
                const bool warned = supp.cycleSlipWarning == 1 && slip.Test(U(s)) && !questionable.Test(U(s));
                if (!lost && !warned) continue;
                if (lost && carrierSet.Test(U(s))) TraceSlot(band == 0 ? "\ncarr1#%d: lc" : "\ncarr2#%d: lc", s);
                if (band == 0)
                    filter.kalman.RemoveN1(s);
                else
                    filter.kalman.RemoveN2(s);
            }
        }
        carrierSet = carrierSet & ca.set;
        if (becameQuestionable != nullptr) {
            SvSet still{};
            SvSet::Union(&still, &ambiguities, &fixed);
            had.Subtract(still);
            const SvSet lost = had & carrierSet;
            SvSet::Union(becameQuestionable, becameQuestionable, &lost);
        }
    };
    auto storeFlags = [&](int band) {
        for (int receiver = 0; receiver < 2; ++receiver) {
            EpochBlock& block = receiver == 0 ? base : rover;
            const SvSet& own = band == 0 ? block.carrier1Set : block.carrier2Set;
            forRows(block, [&](const EpochSatRow& row) {
                if (row.slot < 0 || row.slot >= 96 || !own.Test(U(row.slot))) return;
                const std::uint8_t* group = band == 0 ? row.l1Group : row.l2Group;
                previousFlags[receiver][band][0][row.slot] = group[kGroupLossOfLockCount];
                previousFlags[receiver][band][1][row.slot] = group[kGroupSlipCount];
            });
        }
    };
    auto l1ListPenalty = [&](const EpochSatRow& row, double* var) {
        if (penalties) weighting.AddListPenalty(l1Questionable, l1Slip, row, row.slot, var);
    };
    auto l2ListPenalty = [&](const EpochSatRow& row, double* var) {
        if (penalties) weighting.AddListPenalty(l2Questionable, l2Slip, row, row.slot, var);
    };
    const bool glonassBiases = settings.estimateGlonassBiases != 0;

    // 11. L1 carrier.
    if (Yes(main.l1Carrier)) {
        restartAmbiguities(l1Set, l1Loss, l1Slip, l1Questionable, 0, &l1Questionable);
        BlockRows l1;
        for (int i = 0; i < roverRows; ++i) {
            const EpochSatRow& row = roverRow(i);
            if (row.slot < 0 || row.slot >= 96 || !l1Set.Test(U(row.slot))) continue;
            const int k = l1.Add(row);
            l1.codeResid[k] = row.code1 - (clock + row.geometricRange);
            l1.values[k] = row.carrier1 - (clock + row.geometricRange) / kLambda1;
            double var = 0.0;
            weighting.AddL1Variance(row, row.slot, &var);
            l1ListPenalty(row, &var);
            double bias = 0.0, biasVar = 0.0;
            if (IsSbasSlot(row.slot)) {
                waasBias.GetBias(row.slot, &bias, &biasVar);
                l1.codeResid[k] -= kLambda1 * bias;
                if (row.extraSigma > 100.0) var += std::fmin(biasVar, kMaxBiasVar);
            } else if (IsGlonassBiasSlot(row.slot)) {
                glnCode1Bias.GetBias(row.slot, &bias, &biasVar);
                l1.codeResid[k] -= kLambda1 * bias;
                if (glonassBiases) {
                    glnCarr1Bias.GetBias(row.slot, &bias, &biasVar);
                    l1.values[k] -= bias;
                    var += std::fmin(biasVar, kMaxBiasVar);
                }
            }
            addIonoPenalty(row, &var);
            l1.variances[k] = var;
        }
        int redundancy = 0;
        const int left = filter.UpdateL1(static_cast<std::uint32_t>(currentMs), l1.set, none, l1.slots, l1.values,
                                         l1.tropo, l1.los, l1.codeResid, l1.variances,
                                         reinterpret_cast<std::uint8_t*>(&solution.updateStatus[kStatusL1]),
                                         &redundancy);
        solution.updateSatellites[kStatusL1] = static_cast<std::uint8_t>(left);
        storeFlags(0);
    }

    // 12. P code.
    if (Yes(main.l2Code)) {
        const SvSet set = pSet & ca.set;
        BlockRows p;
        for (int i = 0; i < roverRows; ++i) {
            const EpochSatRow& row = roverRow(i);
            if (row.slot < 0 || row.slot >= 96 || !set.Test(U(row.slot))) continue;
            const int k = p.Add(row);
            p.values[k] = (row.code2 - (clock + row.carrier2RangeCorrection + row.geometricRange)) / kLambda1;
            double var = weighting.CodeVariance(row, row.slot, 1);
            if (penalties) {
                const int quality = (row.l2Group[kGroupFlags] >> 6) & 3;
                if (quality != 0) {
                    char text[32];
                    std::snprintf(text, sizeof text, "\ncode2#%d: %c", row.slot + 1,
                                  kCodeQualityLetters[quality]);
                    TraceLog(text);
                }
            }
            if (IsGlonassBiasSlot(row.slot)) {
                double bias = 0.0, biasVar = 0.0;
                glnCode2Bias.GetBias(row.slot, &bias, &biasVar);
                p.values[k] -= bias;
                var += biasVar;
            }
            p.variances[k] = var;
        }
        int redundancy = 0;
        const int left = filter.UpdateP(static_cast<std::uint32_t>(currentMs), p.set, none, p.slots, p.values, p.tropo,
                                        p.los, p.variances,
                                        reinterpret_cast<std::uint8_t*>(&solution.updateStatus[kStatusP]),
                                        &redundancy);
        solution.updateSatellites[kStatusP] = static_cast<std::uint8_t>(left);
    }

    // 13. Second carrier.
    if (Yes(main.l2Carrier)) {
        restartAmbiguities(l2Set, l2Loss, l2Slip, l2Questionable, 1, nullptr);
        const double baselineLength = std::sqrt(baselineSq);
        const double tolerance = kSbfBaselineTolerance * baselineLength + sbfTracker.Tolerance();
        for (int i = 0; i < roverRows; ++i) {
            const EpochSatRow& row = roverRow(i);
            if (row.slot < 0 || row.slot >= 96 || !l2Set.Test(U(row.slot))) continue;
            double r = row.slot < 64 ? kGpsL2Ratio : kGloL2Ratio;
            if (IsGlonassBiasSlot(row.slot) && receiverMode == 2) r *= 2.0;
            const double sbf = row.carrier1 - row.carrier2 / r;
            const SbfTracker::Outcome o = sbfTracker.Track(row.slot, sbf, tolerance, nullptr);
            if (o == SbfTracker::Outcome::kLongJump)
                TraceSlot("\n[sbf reset - long jump : %d]", row.slot);
            else if (o == SbfTracker::Outcome::kMismatch || o == SbfTracker::Outcome::kInvalid)
                TraceSlot("\n[sbf reset : %d]", row.slot);
            if (sbfTracker.Count(row.slot) < sbfTracker.MinCount()) filter.kalman.RemoveN2(row.slot);
        }

        std::uint8_t* result = reinterpret_cast<std::uint8_t*>(&solution.updateStatus[kStatusL2]);
        int redundancy = 0;
        int left = 0;
        BlockRows b;
        const int combination = supp.carriersCombination;
        if (combination == 4) {
            for (int i = 0; i < roverRows; ++i) {
                const EpochSatRow& row = roverRow(i);
                if (row.slot < 0 || row.slot >= 96 || !l2Set.Test(U(row.slot))) continue;
                if (sbfTracker.Count(row.slot) < sbfTracker.MinCount()) continue;
                const int k = b.Add(row);
                b.codeResid[k] = row.code2 - (clock + row.carrier2RangeCorrection + row.geometricRange);
                b.values[k] = row.carrier1 - (clock + row.geometricRange) / kLambda1;
                b.third[k] = sbfTracker.Last(row.slot);
                double var = 0.0;
                weighting.AddL1Variance(row, row.slot, &var);
                l1ListPenalty(row, &var);
                weighting.AddL2Variance(row, row.slot, &var);
                l2ListPenalty(row, &var);
                if (IsGlonassBiasSlot(row.slot)) {
                    double bias = 0.0, biasVar = 0.0;
                    glnCode2Bias.GetBias(row.slot, &bias, &biasVar);
                    b.codeResid[k] -= kLambda1 * bias;
                    if (glonassBiases) {
                        double b1 = 0.0, v1 = 0.0, b2 = 0.0, v2 = 0.0;
                        glnCarr1Bias.GetBias(row.slot, &b1, &v1);
                        glnCarr2Bias.GetBias(row.slot, &b2, &v2);
                        b.values[k] -= b1;
                        b.third[k] -= b1 - b2 / kGloL2Ratio;
                        var += std::fmin(v1 + v2 / kGloL2Ratio, kMaxBiasVar);
                    }
                }
                b.variances[k] = var;
            }
            left = filter.UpdateSBF(static_cast<std::uint32_t>(currentMs), b.set, b.third, b.set, b.values,
                                    b.codeResid, none, b.variances, result, &redundancy);
        } else if (combination == 3) {
            const SvSet set = l1Set & l2Set;
            double carrier2[kRows] = {};
            for (int i = 0; i < roverRows; ++i) {
                const EpochSatRow& row = roverRow(i);
                if (row.slot < 0 || row.slot >= 96 || !set.Test(U(row.slot))) continue;
                const double a = row.slot >= 64 ? kGloL2Ratio : kGpsL2Ratio;
                const double gamma = 1.0 - a * a;
                const double rho = clock + row.carrier2RangeCorrection + row.geometricRange;
                const int k = b.Add(row);
                b.codeResid[k] = row.code2 - rho;
                // Receiver mode 2 delivers GLONASS second carriers doubled.
                const double halve = IsGlonassBiasSlot(row.slot) && receiverMode == 2 ? 0.5 : 1.0;
                const double c2 = halve * row.carrier2 - a * rho / kLambda1;
                carrier2[k] = c2;
                b.values[k] = row.carrier1 - (clock + row.geometricRange) / kLambda1 - a * c2;
                b.tropo[k] = row.wetDelay * gamma;
                for (int m = 0; m < 3; ++m) b.rows4[4 * k + m] = -row.lineOfSight[m] * gamma;
                b.rows4[4 * k + 3] = gamma;
                double var2 = 0.0;
                weighting.AddL2Variance(row, row.slot, &var2);
                weighting.AddListPenalty(l2Questionable, l2Slip, row, row.slot, &var2);
                double var1 = 0.0;
                weighting.AddL1Variance(row, row.slot, &var1);
                l1ListPenalty(row, &var1);
                b.variances[k] = var2 * a + var1;
            }
            left = filter.UpdateIF(static_cast<std::uint32_t>(currentMs), b.set, none, carrier2, b.values, b.tropo,
                                   b.rows4, b.codeResid, b.variances, result, &redundancy);
        } else {
            for (int i = 0; i < roverRows; ++i) {
                const EpochSatRow& row = roverRow(i);
                if (row.slot < 0 || row.slot >= 96 || !l2Set.Test(U(row.slot))) continue;
                double g = row.slot >= 64 ? kGloL2Scale : kGpsL2Scale;
                if (IsGlonassBiasSlot(row.slot) && receiverMode == 2) g *= 0.5;
                const double rho = clock + row.carrier2RangeCorrection + row.geometricRange;
                const int k = b.Add(row);
                b.codeResid[k] = row.code2 - rho;
                b.values[k] = g * row.carrier2 - rho / kLambda1;
                double var = 0.0;
                weighting.AddL2Variance(row, row.slot, &var);
                l2ListPenalty(row, &var);
                if (IsGlonassBiasSlot(row.slot)) {
                    double bias = 0.0, biasVar = 0.0;
                    glnCode2Bias.GetBias(row.slot, &bias, &biasVar);
                    b.codeResid[k] -= kLambda1 * bias;
                    if (glonassBiases) {
                        glnCarr2Bias.GetBias(row.slot, &bias, &biasVar);
                        b.values[k] -= bias;
                        var += std::fmin(biasVar, kMaxBiasVar);
                    }
                }
                addIonoPenalty(row, &var);
                b.variances[k] = var;
            }
            left = filter.UpdateL2(static_cast<std::uint32_t>(currentMs), b.set, none, b.slots, b.values, b.tropo,
                                   b.los, b.codeResid, b.variances, result, &redundancy, receiverMode);
        }
        solution.updateSatellites[kStatusL2] = static_cast<std::uint8_t>(left);
        storeFlags(1);
    }

    // 14.
    *out = solution;
    out->timeMs = static_cast<std::uint32_t>(rover.timeMs);
    return true;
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
    SetKinFields(workspace_.modelTables.kin[static_cast<std::size_t>(level)], fields);
}
