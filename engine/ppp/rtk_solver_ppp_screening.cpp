// The PPP measurement step's front: adaptive dynamics with the single-point
// position, and the screening of the carriers by their lock and slip flags.

#include <cmath>
#include <cstdio>

#include "models/station_models.h"
#include "ppp/ppp_workspace.h"
#include "ppp/rtk_solver_ppp.h"

namespace {

// Single-point positions closer in time than this move by their noise more
// than by a slow receiver's motion: a static receiver at 1 s would look like
// a vehicle.
constexpr std::uint32_t kSppSpeedSpanMs = 10000;
constexpr std::uint8_t kPhaseQuestionable = 0x20;

bool Yes(char c) { return c == 'Y' || c == 'y'; }

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

bool InSet(const SvSet& set, const EpochSatRow& row)
{
    return row.slot >= 0 && row.slot < RtkSolverPpp::kSlots && set.Test(U(row.slot));
}

const std::uint8_t* GroupOf(const EpochSatRow& row, int band) { return band == 0 ? row.l1Group : row.l2Group; }

void TraceSlot(const char* format, int slot)
{
    char text[48];
    std::snprintf(text, sizeof text, format, slot + 1);
    TraceLogPpp(text);
}

// The estimated-dynamics row of model `model` from the receiver's own
// velocity (ECEF m/s), seen in the local frame whose axes are the columns of
// R: its north, east and up speeds bound the motion.
void EstimateKinRow(KinModel& row, int model, const double velocity[3], const double (&R)[3][3])
{
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = std::fabs(velocity[i]) < 0.001 ? 0.001 : velocity[i];
    double neu[3];
    for (int k = 0; k < 3; ++k) neu[k] = R[0][k] * v[0] + R[1][k] * v[1] + R[2][k] * v[2];
    const bool slow = model < 3;
    const double horizontal = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
    const double vertical = std::fabs(neu[2]) * (slow ? 0.1 : 0.5);
    const double ecef = slow ? 0.25 : 0.05;
    const double values[10] = {horizontal,
                               vertical,
                               horizontal * (slow ? 0.25 : 0.1),
                               vertical * (slow ? 0.5 : 0.1),
                               std::fabs(neu[0]),
                               std::fabs(neu[1]),
                               vertical,
                               std::fabs(v[0]) * ecef,
                               std::fabs(v[1]) * ecef,
                               std::fabs(v[2]) * ecef};
    SetKinValues(row, values);
}

// The speed (m/s) from the reference position to xyz once at least
// kSppSpeedSpanMs have passed since it, xyz then becoming the reference;
// -1 before.
double SpeedFromReference(const double xyz[3], std::int32_t timeMs, double reference[3], std::int32_t& referenceMs)
{
    double speed = -1.0;
    if (referenceMs != -1) {
        const std::uint32_t dt = ElapsedMs(timeMs, referenceMs);
        if (dt < kSppSpeedSpanMs) return speed;
        const double d[3] = {xyz[0] - reference[0], xyz[1] - reference[1], xyz[2] - reference[2]};
        speed = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 1000.0 / dt;
    }
    referenceMs = timeMs;
    for (int i = 0; i < 3; ++i) reference[i] = xyz[i];
    return speed;
}

bool Finite(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

} // namespace

// The receiver's speed picks the kinematic model: its own velocity when the
// epoch carries one, else the single-point positions at least 10 s apart.
bool RtkSolverPpp::AdaptDynamics(PppEpochWork& e)
{
    double xyz[3];
    const bool placed = station.ComputeSppPosition(rover, xyz);
    KinModel* const rows = workspace_.filter.modelTables.kin.data();
    if (!settings.useAdaptiveDynamic || settings.main.kinematicsModel == 0) {
        // A static occupation stays static: the moving model would let the
        // antenna wander with velocity noise and never settle.
        const bool staticOccupation = settings.main.kinematicsModel == 0;
        settings.main.kinematicsModel = kinematicModel = staticOccupation ? 0 : kKinModelWithoutSpeed;
        previousAdaptiveMs = -1;
        filter.ApplyOptions(settings, settings.useClockSteering != 0);
        if (settings.estimateDynamic) SetKinValues(rows[kKinModelWithoutSpeed], kKinValuesWithoutSpeed);
        return placed;
    }

    double speed = -1.0;
    if (e.epochFlag) {
        if (previousAdaptiveMs != -1 && ElapsedMs(rover.timeMs, previousAdaptiveMs) != 0) speed = rover.speed;
        // A later stretch without the receiver's velocity starts its own span.
        previousSppMs = -1;
    } else if (placed) {
        speed = SpeedFromReference(xyz, rover.timeMs, previousSppPosition, previousSppMs);
    }
    previousAdaptiveMs = rover.timeMs;
    // No speed, or none a receiver can have: the model holds.
    if (!(speed >= 0.0) || !std::isfinite(speed)) return placed;

    const int model = KinematicModelForSpeed(speed);
    // New settings may have replaced the copy's model since the last choice.
    if (model != settings.main.kinematicsModel || model != kinematicModel) {
        settings.main.kinematicsModel = kinematicModel = model;
        filter.ApplyOptions(settings, settings.useClockSteering != 0);
    }
    if (settings.estimateDynamic && e.epochFlag && Finite(rover.velocity))
        EstimateKinRow(rows[model], model, rover.velocity, station.position.localToEcef);
    return placed;
}

void RtkSolverPpp::ScreenCarriers(PppEpochWork& e, SvSet loosen[4])
{
    SvSet* const carriers[2] = {&rover.carrier1Set, &rover.carrier2Set};
    static constexpr const char* kNoLock[2] = {"\ncarr1#%d: pl", "\ncarr2#%d: pl"};
    ForEachOrdered(rover, [&](const EpochSatRow& row) {
        for (int band = 0; band < 2; ++band) {
            if (!InSet(*carriers[band], row) || GroupOf(row, band)[kGroupMarker] != 0) continue;
            carriers[band]->Reset(U(row.slot));
            TraceSlot(kNoLock[band], row.slot);
        }
    });

    for (int i = 0; i < 4; ++i) loosen[i].Clear();
    // Every epoch judges its own carriers: the L1 block adds the satellites
    // the code refused, which must not outlive the epoch even when no flags
    // are read.
    SvSet* const questionable[2] = {&l1Questionable, &l2Questionable};
    for (SvSet* q : questionable) q->Clear();
    if (!e.useSupplementary) return;
    const SuppSettings& supp = settings.supp;
    for (int band = 0; band < 2; ++band) {
        e.slip[band].Clear();
        e.lockChange[band].Clear();
    }
    ForEachOrdered(rover, [&](const EpochSatRow& row) {
        for (int band = 0; band < 2; ++band) {
            if (!InSet(*carriers[band], row)) continue;
            const std::uint8_t* group = GroupOf(row, band);
            if (group[kGroupSlipCount] != bookkeeping.slip[band][row.slot]) e.slip[band].Set(U(row.slot));
            if (group[kGroupLossOfLockCount] != bookkeeping.lock[band][row.slot]) e.lockChange[band].Set(U(row.slot));
        }
    });
    if (supp.cycleSlipWarning == 0)
        for (SvSet& s : e.slip) s.Clear();

    // Both bands' questionable phases are traced with the first band's text.
    static constexpr const char* kSlipWarned[2] = {"\ncarr1#%d: cs", "\ncarr2#%d: cs"};
    ForEachOrdered(rover, [&](const EpochSatRow& row) {
        if (!InSet(rover.code1Set, row)) return;
        for (int band = 0; band < 2; ++band) {
            if (!InSet(*carriers[band], row)) continue;
            if (Yes(supp.phaseQuestionable) && (GroupOf(row, band)[kGroupFlags] & kPhaseQuestionable)) {
                questionable[band]->Set(U(row.slot));
                TraceSlot("\ncarr1#%d: qu", row.slot);
            }
            if (e.slip[band].Test(U(row.slot))) TraceSlot(kSlipWarned[band], row.slot);
        }
    });

    loosen[2] = l1Questionable;
    loosen[3] = l2Questionable;
    if (supp.cycleSlipWarning == 2) {
        loosen[0] = e.slip[0];
        loosen[1] = e.slip[1];
    }
}
