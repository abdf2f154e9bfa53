// The per-epoch geometry and corrections of the RTK solver: elevations,
// ionosphere, ranges, Earth rotation, troposphere, single differences and the
// dilution of precision.

#include <cmath>
#include <string>

#include "filter/arena_matrix.h"
#include "filter/filter_workspace.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "input/station_position.h"
#include "models/station_models.h"
#include "rtk/rtk_solver.h"
#include "models/slot_number.h"
#include "services/aux_data_server.h"

namespace {

constexpr int kFirstSbasSlot = 32;
constexpr int kFirstGlonassSlot = 64;

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

// The row of a slot, or null.
EpochSatRow* RowOf(EpochBlock& b, int slot)
{
    // Slots are not row indexes, so the block's used rows are searched one by one. The pointer
    // leads into the block itself, which lets callers write corrections straight into the epoch's
    // row.
    const int n = RowCount(b);
    for (int i = 0; i < n; ++i)
        if (b.rows[i].slot == slot) return &b.rows[i];
    return nullptr;
}

Xyz SatXyz(const EpochSatRow& row) { return Xyz{row.satPosition[0], row.satPosition[1], row.satPosition[2]}; }
Xyz StationXyz(const StationPosition& p) { return Xyz{p.x, p.y, p.z}; }

double Distance(const Xyz& a, const Xyz& b)
{
    const Xyz d = a - b;
    return std::sqrt(Dot(d, d));
}

// Both angles come back in radians and go straight into the row fields the callers pass. The
// elevation mask is converted to radians to match, while the antenna pattern lookups convert back
// to degrees.
void AzEl(const StationPosition& p, const EpochSatRow& row, double* el, double* az)
{
    ComputeAzEl(std::cos(p.latitude), std::sin(p.latitude), std::cos(p.longitude), std::sin(p.longitude),
                StationXyz(p), SatXyz(row), el, az);
}

bool Yes(char c) { return c == 'Y' || c == 'y'; }

} // namespace

// Runs before the other geometry steps because it fills the elevations and cuts the shared code
// set by reference. PredictAndCorrect hands that reduced set on, so a satellite dropped here gets
// no range, troposphere or single difference.
void RtkSolver::ApplyIonosphere(SvSet& codeSet, const GpsTime& t, AuxDataServerBase* services, int receiverMode)
{
    const StationPosition& rp = roverState.position;
    const StationPosition& bp = baseStation.position;
    const double cutoff = settings.main.elevationMask * gnss::kDegToRad;
    const double seconds = currentMs * 0.001;

    ForEachOrdered(rover, [&](EpochSatRow& rr) {
        const int slot = rr.slot;
        // The slot indexes the per-slot arrays further down, so anything outside 0 to 95 must
        // leave first.
        if (slot < 0 || slot >= 96 || !codeSet.Test(U(slot))) return;
        EpochSatRow* br = RowOf(base, slot);
        // A single difference needs both receivers. Without a base row the satellite leaves the
        // code set, although its rover row stays in the block.
        if (!br) {
            codeSet.Reset(U(slot));
            return;
        }
        AzEl(rp, rr, &rr.elevation, &rr.azimuth);
        AzEl(bp, *br, &br->elevation, &br->azimuth);
        bool keep = rr.elevation > 0.0 && br->elevation > 0.0;
        // SBAS satellites only need to be above both horizons; others must clear the mask at both
        // ends. With a 10 degree mask, a GPS satellite at 12 degrees from the rover and 9.9 from
        // the base is dropped, while an SBAS satellite at the same angles stays.
        if (keep && !IsSbasSlot(slot)) keep = rr.elevation > cutoff && br->elevation > cutoff;
        if (!keep) {
            codeSet.Reset(U(slot));
            return;
        }

        // Without services these defaults hold: both delays are zero, the sources count as
        // broadcast, the grid handling is skipped and the stored ionosphere difference is zero.
        double roverDelay = 0.0, roverBroadcast = 0.0, baseDelay = 0.0, baseBroadcast = 0.0;
        int roverSource = kIonoBroadcast, baseSource = kIonoBroadcast;
        if (services) {
            roverDelay = StationIonoDelay(*services, t, seconds, rp, rr.elevation, rr.azimuth, &roverBroadcast,
                                          &roverSource);
            baseDelay = StationIonoDelay(*services, t, seconds, bp, br->elevation, br->azimuth, &baseBroadcast,
                                         &baseSource);
        }
        if (roverSource == kIonoSbas) {
            // The base has no grid value here, so the rover falls back to its own broadcast value.
            // Mixing the two models would put their disagreement into the single difference.
            if (baseSource == kIonoBroadcast) {
                roverDelay = roverBroadcast;
            } else if (baseSource == kIonoSbas) {
                // The grids seen from the two receivers differ by a slowly
                // varying amount: the base follows the rover through a
                // smoothed difference.
                const double diff = roverDelay - baseDelay;
                // Until there is a valid epoch the raw difference is taken as it is. After that a
                // new one counts for a tenth: with 0.50 stored and 0.70 measured, the result is
                // 0.07 + 0.45 = 0.52, and the base delay becomes the rover delay less 0.52.
                if (validEpochCount == 0) {
                    sbasIonoDiff[slot] = diff;
                    sbasIonoUses[slot] = 0;
                } else {
                    sbasIonoDiff[slot] = 0.1 * diff + 0.9 * sbasIonoDiff[slot];
                }
                ++sbasIonoUses[slot];
                baseDelay = roverDelay - sbasIonoDiff[slot];
            }
        }

        // Carrier corrections need the satellite's frequency; a GLONASS
        // satellite without a usable channel leaves the carrier sets.
        const SlotCarriers f = CarriersOfSlot(slot, &workspace_.glonassChannels);
        if (!f.known) {
            for (EpochBlock* b : {&rover, &base}) {
                b->carrier1Set.Reset(U(slot));
                b->carrier2Set.Reset(U(slot));
            }
        }
        // Receiver mode 2 delivers GLONASS second carriers doubled, so the frequency given to the
        // correction is doubled to match them.
        const double f2 = IsGlonassSlot(slot) && receiverMode == 2 ? 2.0 * f.f2 : f.f2;
        CorrectIonosphere(rover, rr, roverDelay, f.f1, f2, f.gamma);
        CorrectIonosphere(base, *br, baseDelay, f.f1, f2, f.gamma);
        filter.kalman.sinElev[slot] = std::sin(rr.elevation + 1e-9);
        // When both delays came from the grid this equals the smoothed difference, not the raw
        // one, because the base delay was rebuilt from it above.
        filter.kalman.ionoDifference[slot] = roverDelay - baseDelay;

        if (ionoTrace) {
            // The delays written are those after the fallback and smoothing; the broadcast values
            // and sources are as the services returned them.
            const std::string line = "\n" + text::Int(currentMs, 0) + " " + text::Int(validEpochCount, 0) + " " +
                                     text::Int(slot, 0) + " " + text::Fixed(roverDelay, 0, 3) + " " +
                                     text::Fixed(roverBroadcast, 0, 3) + " " + text::Fixed(baseDelay, 0, 3) + " " +
                                     text::Fixed(baseBroadcast, 0, 3) + " " + text::Int(roverSource, 0) + " " +
                                     text::Int(baseSource, 0);
            std::fputs(line.c_str(), ionoTrace);
        }
    });
}

void RtkSolver::ComputeBaseGeometry(const SvSet& codeSet, AuxDataServerBase* services)
{
    const Xyz station = StationXyz(baseStation.position);
    ForEachOrdered(base, [&](EpochSatRow& row) {
        if (row.slot < 0 || !codeSet.Test(U(row.slot))) return;
        const Xyz sat = SatXyz(row);
        // The straight-line range is stored before the services check, so single differences have
        // a base range even without services. ApplyEarthRotation works on it afterwards.
        row.geometricRange = Distance(sat, station);
        if (!services) return;
        const int number = SatNumberOfSlot(row.slot);
        services->SetSatPosition(number, sat.x, sat.y, sat.z);
        if (baseAntennaCorrection) {
            double l1 = 0.0, l2 = 0.0;
            services->GetPcoRangeCorr(0, number, &l1, &l2, row.satClass == 1 || row.satClass == 3);
            // Only the difference between the two carriers' corrections is kept. ModelledRange
            // adds it to the second band alone.
            row.carrier2RangeCorrection = l1 - l2;
        }
    });
}

void RtkSolver::ComputeRoverGeometry(const SvSet& codeSet, AuxDataServerBase* services)
{
    // The rover's services are passed on only when its antenna correction is switched on;
    // otherwise the geometry is computed with a null pointer.
    ComputeGeometry(rover, roverState.position, codeSet, roverAntennaCorrection ? services : nullptr);
}

// Must follow both geometry steps, since they overwrite the ranges, and precede the single
// differences, which replace the rover's range by rover minus base.
void RtkSolver::ApplyEarthRotation(const SvSet& codeSet)
{
    ApplySagnac(base, baseStation.position, codeSet);
    ApplySagnac(rover, roverState.position, codeSet);
}

void RtkSolver::ApplyTroposphere(const SvSet& codeSet, AuxDataServerBase* services)
{
    if (!services) return;
    const StationPosition& rp = roverState.position;
    const StationPosition& bp = baseStation.position;
    const double roverWet = WetZenithDelay(*services, rp);
    const double baseWet = WetZenithDelay(*services, bp);
    const double roverDry = DryZenithDelay(*services, rp);
    // The base's dry delay is read from the station, whereas the rover's is computed anew on each
    // call for its current position.
    const double baseDry = baseStation.dryZenithDelay;
    const bool wet = Yes(settings.main.wetTroposphere);
    ::ApplyTroposphere(base, bp, codeSet, baseDry, baseWet, wet, *services);
    ::ApplyTroposphere(rover, rp, codeSet, roverDry, roverWet, wet, *services);
}

// Differences are formed in place: rover rows become rover minus base, while base rows stay whole.
// It must therefore run once per epoch, after all corrections; a second pass would subtract the
// base again.
void RtkSolver::FormSingleDifferences(const SvSet& codeSet, const SvSet& pSet, const SvSet& l1Set,
                                      const SvSet& l2Set, AuxDataServerBase* services)
{
    const bool useL1 = Yes(settings.main.l1Carrier);
    const bool useP = Yes(settings.main.l2Code);
    const bool useL2 = Yes(settings.main.l2Carrier);
    SvSet l1 = l1Set, l2 = l2Set;

    ForEachOrdered(rover, [&](EpochSatRow& rr) {
        const int slot = rr.slot;
        if (slot < 0 || slot >= 96 || !codeSet.Test(U(slot))) return;
        EpochSatRow* br = RowOf(base, slot);
        if (!br) return;
        rr.code1 -= br->code1;
        rr.geometricRange -= br->geometricRange;
        rr.carrier2RangeCorrection -= br->carrier2RangeCorrection;
        rr.wetDelay -= br->wetDelay;

        double basePcv[2] = {0, 0}, roverPcv[2] = {0, 0};
        const int number = SatNumberOfSlot(slot);
        const bool withSat = rr.satClass == 1 || rr.satClass == 3;
        if (services && baseAntennaCorrection) {
            const double el = br->elevation * gnss::kRadToDeg;
            services->GetPcvCorr(0, number, &basePcv[0], &basePcv[1], withSat, &el);
        }
        if (services && roverAntennaCorrection) {
            const double el = rr.elevation * gnss::kRadToDeg;
            services->GetPcvCorr(1, number, &roverPcv[0], &roverPcv[1], withSat, &el);
        }
        // Base minus rover, because a correction taken off each receiver's phase changes sign for
        // the base in the difference. With 0.003 m at the base and 0.005 m at the rover this is
        // -0.002 m, about -0.0105 L1 cycles.
        const double deltaL1 = basePcv[0] - roverPcv[0];
        const double deltaL2 = basePcv[1] - roverPcv[1];
        // From here the row carries the lower of the two elevations, which the later screens read.
        // It has to come after the rover's pattern lookup, which needs the rover's own angle: 25
        // degrees at the rover and 19 at the base leave 19, below the 20 degree screen.
        if (br->elevation < rr.elevation) rr.elevation = br->elevation;

        // GLONASS carriers become L1 cycles of the common frequency.
        double glonassToL1 = 0.0;
        if (IsGlonassSlot(slot)) {
            const SlotCarriers f = CarriersOfSlot(slot, &workspace_.glonassChannels);
            if (f.known) {
                // One factor serves both carriers. On a 1602 MHz channel it is about 0.9834, so
                // 1000 cycles become 983.4; the second carrier keeps its 7/9 ratio to the first,
                // which CarrierInL1Cycles removes later.
                glonassToL1 = gnss::kFreqL1 / f.f1;
            } else {
                l1.Reset(U(slot));
                l2.Reset(U(slot));
            }
        }
        if (useL1 && l1.Test(U(slot))) {
            rr.carrier1 -= br->carrier1;
            if (IsGlonassSlot(slot))
                rr.carrier1 *= glonassToL1;
            else
                rr.carrier1 += deltaL1 / (gnss::kSpeedOfLight / gnss::kFreqL1);
        }
        if (useP && pSet.Test(U(slot))) rr.code2 -= br->code2;
        if (useL2 && l2.Test(U(slot))) {
            rr.carrier2 -= br->carrier2;
            if (IsGlonassSlot(slot))
                rr.carrier2 *= glonassToL1;
            else
                rr.carrier2 += deltaL2 / gnss::kLambdaL2;
        }
    });

    // A signal switched off in the settings keeps its previous rover set, and its values in the
    // rows remain undifferenced.
    rover.code1Set = codeSet;
    if (useL1) rover.carrier1Set = l1;
    if (useP) rover.code2Set = pSet;
    if (useL2) rover.carrier2Set = l2;
}
