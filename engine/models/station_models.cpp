#include "models/station_models.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "filter/arena_matrix.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "foundation/tropo_models.h"
#include "input/clock_jump_repair.h"
#include "models/slot_number.h"
#include "services/aux_data_server.h"

namespace {

bool Usable(const EpochSatRow& row, const SvSet& usable)
{
    return row.slot >= 0 && usable.Test(static_cast<std::uint16_t>(row.slot));
}

} // namespace

void ComputeGeometry(EpochBlock& block, const StationPosition& station, const SvSet& usable,
                     AuxDataServerBase* antennaServices)
{
    const Xyz at{station.x, station.y, station.z};
    ForEachOrdered(block, [&](EpochSatRow& row) {
        if (!Usable(row, usable)) return;
        const Xyz sat{row.satPosition[0], row.satPosition[1], row.satPosition[2]};
        const Xyz d = sat - at;
        const double range = std::sqrt(Dot(d, d));
        row.geometricRange = range;
        if (range > 0.0) {
            row.lineOfSight[0] = (sat.x - at.x) / range;
            row.lineOfSight[1] = (sat.y - at.y) / range;
            row.lineOfSight[2] = (sat.z - at.z) / range;
        }
        if (antennaServices) {
            double l1 = 0.0, l2 = 0.0;
            antennaServices->GetPcoRangeCorr(1, SatNumberOfSlot(row.slot), &l1, &l2,
                                             row.satClass == 1 || row.satClass == 3);
            row.carrier2RangeCorrection = l1 - l2;
        }
    });
}

void ApplyPhaseWindUp(EpochBlock& block, const SvSet& usable, AuxDataServerBase& services, WindUpTrack& track)
{
    ForEachOrdered(block, [&](EpochSatRow& row) {
        if (!Usable(row, usable) || row.slot >= WindUpTrack::kSlots) return;
        const auto slot = static_cast<std::uint16_t>(row.slot);
        const int number = SatNumberOfSlot(row.slot);
        services.SetSatPosition(number, row.satPosition[0], row.satPosition[1], row.satPosition[2]);
        double angle = 0.0;
        if (services.GetPhaseWindUp(1, number, &angle)) {
            double cycles = angle / gnss::kTwoPi;
            if (track.known[slot]) cycles += std::round(track.cycles[slot] - cycles);
            track.cycles[slot] = cycles;
            track.known[slot] = true;
        }
        if (!track.known[slot]) return;
        if (block.carrier1Set.Test(slot)) row.carrier1 -= track.cycles[slot];
        if (block.carrier2Set.Test(slot)) row.carrier2 -= track.cycles[slot];
    });
}

bool HasOwnSatelliteAntenna(AuxDataServerBase& services, int slot)
{
    return services.GetSatAntennaType(SatNumberOfSlot(slot)) == 2;
}

void ApplyConventionalGlonassOffset(EpochBlock& block, const SvSet& usable, AuxDataServerBase& services)
{
    static constexpr double kGlonassMOffset[3] = {-0.545, 0.0, 0.0};
    ForEachOrdered(block, [&](EpochSatRow& row) {
        if (!Usable(row, usable) || !IsGlonassSlot(row.slot) || HasOwnSatelliteAntenna(services, row.slot)) return;
        const int number = SatNumberOfSlot(row.slot);
        services.SetSatPosition(number, row.satPosition[0], row.satPosition[1], row.satPosition[2]);
        double range = 0.0;
        if (services.GetNominalOffsetRange(1, number, kGlonassMOffset, &range)) row.geometricRange += range;
    });
}

void ApplySagnac(EpochBlock& block, const StationPosition& station, const SvSet& usable)
{
    ForEachOrdered(block, [&](EpochSatRow& row) {
        if (!Usable(row, usable)) return;
        row.geometricRange +=
            (row.satPosition[0] * station.y - row.satPosition[1] * station.x) * gnss::kRotationOverC;
    });
}

double DryZenithDelay(AuxDataServerBase& services, const StationPosition& station)
{
    const double undulation = services.GetGeoidUndulation(station.latitude, station.longitude);
    return services.ZenithDryDelayStdAtm(station.height - undulation) * gnss::kSpeedOfLight;
}

double WetZenithDelay(AuxDataServerBase& services, const StationPosition& station)
{
    return services.HopfieldWetZenith(station.height, 293.0, 10.0, 12000.0);
}

void ApplyTroposphere(EpochBlock& block, const StationPosition& station, const SvSet& usable, double dryZenith,
                      double wetZenith, bool wetCompensation, AuxDataServerBase& services,
                      std::optional<double> niellDayOfYear)
{
    const double xyz[3] = {station.x, station.y, station.z};
    ForEachOrdered(block, [&](EpochSatRow& row) {
        if (!Usable(row, usable)) return;
        double wetMap = 0.0, dryMap = 0.0;
        if (niellDayOfYear)
            NiellMappingsOfSine(std::sin(row.elevation), station.latitude, station.height, *niellDayOfYear, &dryMap,
                                &wetMap);
        else
            dryMap = services.ChaoDryMapping(&wetMap, row.satPosition, xyz, row.geometricRange);
        row.wetDelay = wetMap * wetZenith;
        row.geometricRange += dryMap * dryZenith;
        if (wetCompensation) row.geometricRange += row.wetDelay;
    });
}

double StationIonoDelay(AuxDataServerBase& services, const GpsTime& t, double seconds, const StationPosition& station,
                        double elevation, double azimuth, double* broadcast, int* source)
{
    const StationPosition& p = station;
    *broadcast = services.IonoDelayBroadcastExp(seconds, p.latitude, p.longitude, elevation, azimuth, nullptr) *
                 services.IonoObliquity(elevation);
    double delay = 0.0, spare = 0.0, age = 0.0;
    if (services.IsIonexLoaded() &&
        services.GetIonexDelay(t, p.latitude, p.longitude, elevation, azimuth, 0, &delay, &spare)) {
        *source = kIonoIonex;
        return delay;
    }
    if (services.IsSbasLoaded() &&
        services.GetSbasIonoDelay(t, p.latitude, p.longitude, elevation, azimuth, &age, &delay, &spare)) {
        *source = kIonoSbas;
        return delay;
    }
    *source = kIonoBroadcast;
    return *broadcast;
}

void CorrectIonosphere(const EpochBlock& block, EpochSatRow& row, double delay, double f1, double f2, double gamma)
{
    const auto slot = static_cast<std::uint16_t>(row.slot);
    row.code1 -= delay;
    if (block.code2Set.Test(slot)) row.code2 -= gamma * delay;
    if (block.carrier1Set.Test(slot)) row.carrier1 += delay * f1 * gnss::kInvSpeedOfLight;
    if (block.carrier2Set.Test(slot)) row.carrier2 += gamma * delay * f2 * gnss::kInvSpeedOfLight;
}

namespace {

constexpr double kPdopNone = 200.0;
constexpr std::int64_t kHalfWeekMs = 302400000;
constexpr std::int64_t kWeekMs = 604800000;

} // namespace

double ComputePdop(const double (*lineOfSight)[3], int count)
{
    if (count < 4) return kPdopNone;
    ArenaSymMatrix n(4, 4);
    for (std::uint16_t i = 0; i < 4; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) *n.At(i, j) = 0.0;
    for (int k = 0; k < count; ++k) {
        const double a[4] = {lineOfSight[k][0], lineOfSight[k][1], lineOfSight[k][2], 1.0};
        for (std::uint16_t i = 0; i < 4; ++i)
            for (std::uint16_t j = 0; j <= i; ++j) *n.At(i, j) += a[i] * a[j];
    }
    if (!n.Invert()) return kPdopNone;
    const double q = n.Get(0, 0) + n.Get(1, 1) + n.Get(2, 2);
    return q >= 0.0 && std::isfinite(q) ? std::sqrt(q) : kPdopNone;
}

std::uint32_t ElapsedMs(std::int32_t nowMs, std::int32_t sinceMs)
{
    std::int64_t d = static_cast<std::int64_t>(nowMs) - sinceMs;
    if (d > kHalfWeekMs) d -= kWeekMs;
    else if (d < -kHalfWeekMs) d += kWeekMs;
    return static_cast<std::uint32_t>(std::llabs(d));
}

SlotCarriers CarriersOfSlot(int slot, const GlonassChannelTable* channels)
{
    if (!IsGlonassSlot(slot)) return {gnss::kFreqL1, gnss::kFreqL2, gnss::kGammaGps, true};
    int k = 0;
    const bool known = channels != nullptr && channels->Channel(slot, &k);
    const double f1 = GlonassChannelTable::L1Frequency(k);
    return {f1, gnss::kGloL2OverL1 * f1, gnss::kGammaGlo, known};
}

int RepairClockJump(const double* residuals, int count, ArenaVector& x, int clockIndex, double& clock,
                    void (*trace)(const char*))
{
    const int k = EstimateClockJumpMs(residuals, count);
    if (k == 0) return 0;
    clock += k * gnss::kMillisecondRange;
    if (clockIndex >= 0 && clockIndex < x.size())
        x[static_cast<std::uint16_t>(clockIndex)] += k * gnss::kMillisecondRange * gnss::kInvLambdaL1;
    trace(("\r\n[" + text::Int(k, 0) + " milisecond correction detected]").c_str());
    return k;
}
