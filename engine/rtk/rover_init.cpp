// The rover's approximate position relative to the base, and the start of
// the filter's position and clock states from it or from a known baseline.

#include <cmath>
#include <cstdio>

#include "filter/arena_matrix.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "foundation/geodesy.h"
#include "input/spp_solver.h"
#include "rtk/base_station.h"
#include "models/epoch_block.h"
#include "rtk/rover_state.h"
#include "rtk/rtk_filter.h"
#include "models/slot_number.h"
#include "services/aux_data_server.h"

namespace {

constexpr double kDefaultVariance = 10000.0;  // m² on each local axis
// An SBAS satellite whose range through its correction disagrees by more
// than this between base and solution is not trusted for the rover.
constexpr double kGeoCorrectionTolerance = 0.005;  // m

// Makes the base's place look like an earlier solution of the solver, in ECEF and geodetic form
// alike so that the two agree. It only prepares s: the callers load the epoch before it and call
// Solve after it. The stored clock bias is not touched.
void SeedWithBase(SppSolver& s, const double basePos[3])
{
    s.stored.marker = kSppSolvedPosition;
    s.stored.count = 1;
    s.stored.lastPos.X = basePos[0];
    s.stored.lastPos.Y = basePos[1];
    s.stored.lastPos.Z = basePos[2];
    double llh[3];
    EcefToGeodeticWgs84(basePos, llh);
    s.stored.lastPos.lat = llh[0];
    s.stored.lastPos.lon = llh[1];
    s.stored.lastPos.h = llh[2];
}

double Distance(const double a[3], const double b[3])
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const EpochSatRow* RowOfSlot(const EpochBlock& block, int slot)
{
    // The row count is capped at the array's size, so a larger rowCount cannot lead the search
    // past rows.
    const int rows = block.rowCount < EpochBlock::kMaxRows ? block.rowCount : EpochBlock::kMaxRows;
    for (int i = 0; i < rows; ++i)
        if (block.rows[i].slot == slot) return &block.rows[i];
    return nullptr;
}

// Satellites of the solution: with both frequencies a satellite gives two
// observations, but the minimum is one of satellites.
int UsedSatellites(const SppSolver& s)
{
    // Indexed by satellite number from 1, hence the extra element; entry 0 stays unused.
    bool seen[kSppMaxSatellite + 1] = {};
    int n = 0;
    const int used = s.usedCount < kSppMaxUsed ? s.usedCount : kSppMaxUsed;
    for (int i = 0; i < used; ++i) {
        int id = s.usedIds[i];
        // A second-frequency id is the satellite's number plus kSppSecondFrequency. Taking that
        // off brings both observations to one entry of seen, so 5 and kSppSecondFrequency + 5
        // count as one satellite.
        if (id > kSppSecondFrequency) id -= kSppSecondFrequency;
        if (id < 1 || id > kSppMaxSatellite || seen[id]) continue;
        seen[id] = true;
        ++n;
    }
    return n;
}

} // namespace

// False has two meanings. With no solution at all, out and lastCodeClock keep their old values;
// with a solution from fewer than minSats satellites, both are already overwritten and the rover's
// code sets may have lost members.
bool RoverState::ComputeCodePosition(const EpochBlock& base, EpochBlock& rover, const double basePos[3], int minSats,
                                     double out[4])
{
    // The attempts run from best to worst, and each starts only if the one before left ok at 0:
    // the pair from the solver's stored state, the pair seeded with the base, the base's code
    // alone, and the base's code seeded. The epoch is loaded again before each new attempt.
    SppSolver& s = spp[current];
    s.LoadDiffEpoch(base, rover, basePos);
    s.Solve(true);
    if (s.ok == 0) {
        s.LoadDiffEpoch(base, rover, basePos);
        SeedWithBase(s, basePos);
        s.Solve(true);
    }
    if (s.ok == 0) {
        // The base's own code: at least the rover starts near the base.
        bool sbas = false;
        s.LoadEpoch(base, &sbas, false);
        s.Solve(false);
        if (s.ok == 0) {
            s.LoadEpoch(base, &sbas, false);
            SeedWithBase(s, basePos);
            s.Solve(false);
        }
    }
    if (s.ok == 0) return false;

    const SppPosition& p = s.stored.lastPos;
    out[0] = p.X - basePos[0];
    out[1] = p.Y - basePos[1];
    out[2] = p.Z - basePos[2];
    out[3] = p.clockBias;
    lastCodeClock = p.clockBias;

    const double solution[3] = {p.X, p.Y, p.Z};
    const int count = s.input.count < kSppTableIds ? s.input.count : kSppTableIds;
    for (int i = 0; i < count; ++i) {
        const int id = s.input.ids[i];
        if (id < 65 || id > 96) continue;
        const int slot = SlotOfSatNumber(id);
        const EpochSatRow* row = RowOfSlot(rover, slot);
        if (row == nullptr) continue;
        const SppSatRecord& sat = s.input.sat[id];
        const double S[3] = {sat.x, sat.y, sat.z};
        const double C[3] = {sat.x + row->geoCorrection[0], sat.y + row->geoCorrection[1],
                             sat.z + row->geoCorrection[2]};
        // Each difference is the range from the solution minus the range from the base, so what
        // the correction adds to both ranges cancels and only its change along the baseline
        // remains. A 100 m correction on a satellite 40,000 km away alters the difference by at
        // most about 5 mm over a 2 km baseline, which is just the tolerance.
        const double d1 = Distance(S, solution) - Distance(S, basePos);
        const double d2 = Distance(C, solution) - Distance(C, basePos);
        if (std::fabs(d1 - d2) > kGeoCorrectionTolerance) rover.code1Set.Reset(static_cast<uint16_t>(slot));
    }
    // Fewer used than loaded means the solver left observations out; only then are the status bits
    // searched for the rejected ones.
    if (s.usedCount < s.input.count) {
        for (int i = 0; i < count; ++i) {
            const int id = s.input.ids[i];
            if (id < 1 || id > kSppMaxId) continue;
            const bool second = id > kSppSecondFrequency;
            const int number = second ? id - kSppSecondFrequency : id;
            const int slot = SlotOfSatNumber(number);
            if (slot < 0) continue;
            // Both frequencies share the record under the plain satellite number, with separate
            // rejection bits, so a rejected second frequency leaves the first one's code in use.
            const uint32_t status = s.input.sat[number].status;
            if (!second && (status & kSppRejectedBits) != 0) rover.code1Set.Reset(static_cast<uint16_t>(slot));
            if (second && (status & kSppRejectedSecond) != 0) rover.code2Set.Reset(static_cast<uint16_t>(slot));
        }
    }
    return UsedSatellites(s) >= minSats;
}

bool RoverState::Initialize(int /*reserved*/, const EpochBlock& base, EpochBlock& rover, const BaseStation& station,
                            int minSats, bool* displacementValid, AuxDataServerBase* services, double* displacement)
{
    // With the base unknown, an earlier rover position and a waiting known baseline are both
    // forgotten, so the start is made afresh once the base is known.
    if (station.source == BaseStation::kSourceUnknown) {
        Clear();
        return false;
    }
    double variance[3] = {kDefaultVariance, kDefaultVariance, kDefaultVariance};
    const double basePos[3] = {station.position.x, station.position.y, station.position.z};
    double solution[4] = {0, 0, 0, 0};

    // The filter has already been started and no displacement is asked for, so the code solution
    // runs only for its effects on lastCodeClock, the solver and the rover's code sets. Its result
    // is dropped: baseline and clock stay, and a failed solution still returns true.
    if (positionAvailable && displacement == nullptr) {
        ComputeCodePosition(base, rover, basePos, minSats, solution);
        return true;
    }
    if (displacement != nullptr) {
        // The index flips between 0 and 1, leaving the last epoch's result untouched in
        // spp[previous] for the subtraction below. Copying stored and pos lets the other solver
        // start from that latest place instead of its own older one.
        previous = current;
        current = current ^ 1;
        spp[current].stored = spp[previous].stored;
        spp[current].pos = spp[previous].pos;
    }
    const bool solved = ComputeCodePosition(base, rover, basePos, minSats, solution);

    if (displacement != nullptr) {
        // Before the first start there is no earlier place to subtract, so the output is the
        // baseline and clock themselves, and displacementValid is set to false further down.
        for (int i = 0; i < 4; ++i) displacement[i] = solution[i];
        if (positionAvailable) {
            if (displacementValid != nullptr) *displacementValid = solved;
            const SppPosition& now = spp[current].stored.lastPos;
            const SppPosition& before = spp[previous].stored.lastPos;
            displacement[0] = now.X - before.X;
            displacement[1] = now.Y - before.Y;
            displacement[2] = now.Z - before.Z;
            displacement[3] = now.clockBias - before.clockBias;
            // True here only says that a rover position exists; whether this epoch's change can be
            // used is told by displacementValid.
            return true;
        }
    }
    if (displacementValid != nullptr) *displacementValid = false;

    // Reached only while no position was available on entry. With neither a solution nor a pending
    // baseline nothing is stored, and the next epoch tries again.
    if (solved || knownBaselinePending) {
        if (solved) {
            for (int i = 0; i < 3; ++i) baseline[i] = solution[i];
            clock = solution[3];
        } else {
            clock = lastCodeClock;
        }
        // A known baseline replaces the code solution's baseline but not its clock. Clearing the
        // flag makes it count once, and its sigmas are squared into variances: 0.02 m gives 0.0004
        // m².
        if (knownBaselinePending) {
            knownBaselinePending = 0;
            for (int i = 0; i < 3; ++i) {
                baseline[i] = knownBaseline[i];
                variance[i] = knownBaselineSigma[i] * knownBaselineSigma[i];
            }
            char text[160];
            std::snprintf(text, sizeof text, "\n\n[Known Baseline Init: %.2f %.2f %.2f, sigma: %.2f %.2f %.2f]",
                          knownBaseline[0], knownBaseline[1], knownBaseline[2], knownBaselineSigma[0],
                          knownBaselineSigma[1], knownBaselineSigma[2]);
            TraceLog(text);
        }
        // Must come before the covariance block, which reads position.localToEcef.
        position.SetEcef(basePos[0] + baseline[0], basePos[1] + baseline[1], basePos[2] + baseline[2]);
        if (services != nullptr) services->SetStationPosition(1, position.x, position.y, position.z);
        position.valid = 1;

        if (filter != nullptr) {
            LifoArena* arena = filter->kalman.x.arena;
            ArenaSymMatrix cov(3, 3, arena);
            {
                ArenaMatrix rotation(3, 3, 3, 3, arena);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) rotation.rows[r][c] = position.localToEcef[r][c];
                // Turns m² into squared L1 cycles. With a wavelength of about 0.19 m the factor is
                // about 27.6, so the default 10000 m² (100 m sigma) becomes roughly 276,000.
                const double d[3] = {variance[0] * gnss::kInvLambdaL1Sq, variance[1] * gnss::kInvLambdaL1Sq,
                                     variance[2] * gnss::kInvLambdaL1Sq};
                RotateDiagCov(rotation, d, cov);
            }
            filter->kalman.SetPosClockCov(baseline[0], baseline[1], baseline[2], clock, cov);
        }
        positionAvailable = 1;
    }
    return positionAvailable != 0 && station.source != BaseStation::kSourceUnknown && position.valid != 0;
}
