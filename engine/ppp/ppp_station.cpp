/*
 * Prepares the rover's rows of an epoch and keeps the station's place and clock in step with the
 * filter. The ionosphere step narrows the usable set and writes each surviving row's elevation,
 * which the phase-centre step then reads, so it has to run first. That second step also publishes
 * the final code and carrier sets into the epoch. Prediction and clock-jump repair both work on
 * PppStation's clock, the reference against which the filter's clock is unwrapped.
 */
#include "ppp/ppp_station.h"

#include <cmath>
#include <cstdint>

#include "foundation/constants.h"
#include "models/slot_number.h"
#include "models/spp_position.h"
#include "models/station_models.h"
#include "ppp/ppp_workspace.h"
#include "ppp/rtk_filter_ppp.h"
#include "services/aux_data_server.h"

namespace {

// With a mask of 0.17 rad, a GPS satellite at 0.10 rad is refused while an SBAS one at the same
// height passes; at or below 0 both are refused.
bool Visible(int slot, double elevation, double cutoff)
{
    // Written as a negated comparison so that a NaN elevation is refused as well.
    if (!(elevation > 0.0)) return false;
    return IsSbasSlot(slot) || elevation > cutoff;
}

} // namespace

// The two output arrays are written only for rows that survive the elevation test; the entries of
// other slots keep whatever the caller had in them.
void ApplyIonospherePpp(EpochBlock& epoch, const StationPosition& station, SvSet& usable, const PppIonoInputs& in,
                        double sinElevation[96], double ionoDelay[96])
{
    const double seconds = in.timeMs * 0.001;
    const double cosLat = std::cos(station.latitude), sinLat = std::sin(station.latitude);
    const double cosLon = std::cos(station.longitude), sinLon = std::sin(station.longitude);
    const Xyz at{station.x, station.y, station.z};
    ForEachOrdered(epoch, [&](EpochSatRow& row) {
        const int slot = row.slot;
        // The range test comes first because the slot indexes the 96-entry arrays and would wrap
        // in the cast if negative.
        if (slot < 0 || slot >= 96 || !usable.Test(static_cast<std::uint16_t>(slot))) return;
        const Xyz sat{row.satPosition[0], row.satPosition[1], row.satPosition[2]};
        ComputeAzEl(cosLat, sinLat, cosLon, sinLon, at, sat, &row.elevation, &row.azimuth);
        if (!Visible(slot, row.elevation, in.cutoff)) {
            usable.Reset(static_cast<std::uint16_t>(slot));
            return;
        }
        double delay = 0.0, broadcast = 0.0;
        int source = kIonoBroadcast;
        // Without services the delay stays 0, but the angles, the sine and the elevation test
        // still take effect.
        if (in.services)
            delay = StationIonoDelay(*in.services, in.time, seconds, station, row.elevation, row.azimuth, &broadcast,
                                     &source);
        const SlotCarriers f = CarriersOfSlot(slot, in.channels);
        // Only the carriers are withdrawn; the slot stays in usable, so its code can still serve.
        if (!f.known) {
            epoch.carrier1Set.Reset(static_cast<std::uint16_t>(slot));
            epoch.carrier2Set.Reset(static_cast<std::uint16_t>(slot));
        }
        CorrectIonosphere(epoch, row, delay, f.f1, f.f2, f.gamma);
        sinElevation[slot] = std::sin(row.elevation + 1e-9);
        ionoDelay[slot] = delay;
    });
}

// Filter clock and station clock are passed together: if only the filter's moved, the rounding in
// PredictStationPpp would take the whole milliseconds out again.
int CorrectClockJumpPpp(RtkFilterPpp& filter, PppStation& station, const double* residuals, int count)
{
    KalmanFilterPpp& kf = filter.kalman;
    return RepairClockJump(residuals, count, kf.x, kf.ClockIndex(), station.clock, TraceLogPpp);
}

// The carrier sets come by value, so removals inside the loop stay local until the sets are stored
// at the end.
void ApplyAntennaPcvPpp(EpochBlock& epoch, const SvSet& usable, const SvSet& pSet, SvSet l1Set, SvSet l2Set,
                        const PppPcvInputs& in)
{
    ForEachOrdered(epoch, [&](EpochSatRow& row) {
        const int slot = row.slot;
        if (slot < 0 || slot >= 96 || !usable.Test(static_cast<std::uint16_t>(slot))) return;
        const auto s = static_cast<std::uint16_t>(slot);
        // GLONASS rows return from this branch and get no phase-centre correction.
        if (IsGlonassSlot(slot)) {
            const SlotCarriers f = CarriersOfSlot(slot, in.channels);
            if (!f.known) {
                l1Set.Reset(s);
                l2Set.Reset(s);
                return;
            }
            const double toL1 = gnss::kFreqL1 / f.f1;
            // The range is unchanged, only the cycle length differs: 1,000,000 cycles at 1602 MHz
            // become about 983,408 at 1575.42 MHz.
            if (l1Set.Test(s)) row.carrier1 *= toL1;
            if (l2Set.Test(s)) row.carrier2 *= toL1;
            return;
        }
        double pcv[2] = {0.0, 0.0};
        if (in.services && in.roverAntenna) {
            const double el = row.elevation * gnss::kRadToDeg;
            in.services->GetPcvCorr(1, SatNumberOfSlot(slot), &pcv[0], &pcv[1], row.satClass == 1 || row.satClass == 3,
                                    &el);
        }
        // The correction is a length and the carrier counts cycles, so 2 mm on L1 is about 0.0105
        // cycle.
        if (in.useL1 && l1Set.Test(s)) row.carrier1 -= pcv[0] * gnss::kInvLambdaL1;
        if (in.useL2 && l2Set.Test(s)) row.carrier2 -= pcv[1] / gnss::kLambdaL2;
    });
    // The code set is replaced unconditionally, whereas a disabled observable leaves the epoch's
    // own set as it was.
    epoch.code1Set = usable;
    if (in.useL1) epoch.carrier1Set = l1Set;
    if (in.useP) epoch.code2Set = pSet;
    if (in.useL2) epoch.carrier2Set = l2Set;
}

int PredictStationPpp(RtkFilterPpp& filter, PppStation& station, int timeMs, const SvSet& A, const SvSet& B,
                      const SvSet& C, const SvSet& D, bool estimateDynamics, AuxDataServerBase* services)
{
    double pc[4] = {0.0, 0.0, 0.0, 0.0};
    const int predicted = filter.TimeUpdate(station.position.localToEcef, timeMs, pc, A, B, C, D, estimateDynamics);
    // A zero also covers a repeated epoch, for which pc was filled; the station still stays where
    // it is.
    if (predicted == 0) return 0;
    StationPosition& p = station.position;
    p.SetEcef(pc[0], pc[1], pc[2]);
    // The receiver keeps its clock by whole milliseconds: the term follows
    // the last one, not the filter's wrap.
    const double steps = std::round((pc[3] - station.clock) * gnss::kInvMillisecondRange);
    // With a last term of 100 m and a predicted clock of 299,900 m, one step of 299,792.458 m
    // comes off and 107.542 m remains.
    station.clock = pc[3] - steps * gnss::kMillisecondRange;
    if (services) services->SetStationPosition(1, p.x, p.y, p.z);
    p.valid = 1;
    return predicted;
}

namespace {

// Slot 31 is still kept in the GPS-only retry, slot 32 is not.
bool IsNonGpsSlot(int slot) { return slot >= 32; }

} // namespace

bool PppStation::ComputeSppPosition(EpochBlock& epoch, double xyz[3])
{
    // One bad GLONASS or SBAS clock should not cost the epoch: GPS alone
    // still places the station.
    static constexpr SppRetryRule kRule{IsNonGpsSlot, nullptr};
    return SolveEpochPosition(spp, epoch, kRule, TraceLogPpp, xyz);
}
