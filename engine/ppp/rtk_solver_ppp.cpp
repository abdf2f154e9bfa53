#include "ppp/rtk_solver_ppp.h"

#include <cmath>
#include <cstdio>

#include "foundation/calendar.h"
#include "foundation/constants.h"
#include "models/station_models.h"
#include "ppp/ppp_workspace.h"
#include "services/aux_data_server.h"

namespace {

bool Yes(char c) { return c == 'Y' || c == 'y'; }

// The filter holds the station's mark; the antenna the satellites see rides
// on the solid Earth, whose tide moves it by up to some decimetres over a day.
StationPosition WithSolidTide(const StationPosition& mark, AuxDataServerBase* services)
{
    StationPosition moved = mark;
    double d[3] = {0.0, 0.0, 0.0};
    if (services != nullptr && services->GetSolidTide(1, &d[0], &d[1], &d[2])) {
        moved.x += d[0];
        moved.y += d[1];
        moved.z += d[2];
    }
    return moved;
}

PppWorkspace& ResolveWorkspace(PppWorkspace* w)
{
    if (w == nullptr) w = BoundPppWorkspace();
    return *w;
}

} // namespace

MeasWeighting PppMeasWeighting(const SolverSettings& settings, const NoiseLevels& noise)
{
    MeasWeighting w(settings, noise);
    // What is left on a geodetic receiver's strong signals is the models'
    // error (orbit, clock, satellite antenna), not tracking noise: weighted
    // by strength, the one or two satellites near the zenith carry the
    // height alone.  PPP weights by elevation only.
    w.flags &= ~kWeightSnr;
    return w;
}

RtkSolverPpp::RtkSolverPpp(PppWorkspace* workspace)
    : workspace_(ResolveWorkspace(workspace)),
      sbasBias(nullptr, 1.0, &workspace_.filter),
      glnCode1Bias("glnbias1.cod", 1.0, &workspace_.filter),
      glnCode2Bias("glnbias2.cod", 1.0, &workspace_.filter),
      glnIfBias("glnbiasIF.cod", 1.0, &workspace_.filter),
      filter(&workspace_)
{
}

void RtkSolverPpp::ApplySettings(const SolverSettings& engineSettings, const NoiseLevels& levels)
{
    settings = engineSettings;
    noise = levels;
}

std::uint8_t RtkSolverPpp::SetEpoch(const EpochBlock& epoch, EpochSolutionPpp* out)
{
    if (pendingReset.type != 0) {
        const ResetRequest r = pendingReset.Take();
        Reset(r.type, r.reason);
    }
    solution.valid = 0;
    if (out != nullptr) out->valid = 0;
    rover = epoch;
    if (bookkeeping.codeTimeMs != -1) {
        const std::uint32_t gap = ElapsedMs(rover.timeMs, bookkeeping.codeTimeMs);
        if (static_cast<double>(gap) >= 1000.0 * settings.supp.maxDataHole) {
            char text[64];
            std::snprintf(text, sizeof text, "\ntoo large prediction interval: %ld\n", static_cast<long>(gap));
            TraceLogPpp(text);
            Reset(9, 5);
        }
    }
    return station.position.valid;
}

bool RtkSolverPpp::UpdateMeasurements(EpochSolutionPpp* out, const GpsTime& t, AuxDataServerBase* services)
{
    PppEpochWork e;
    e.time = t;
    e.services = services;
    e.epochFlag = rover.velocityKnown != 0 || rover.localFrame != 0;
    e.useSupplementary = settings.useSupplementaryData != 0;
    e.glonassBiases = settings.estimateGlonassBiases != 0;
    e.weighting = PppMeasWeighting(settings, noise);
    for (std::int32_t& r : workspace_.blockRedundancy) r = 0;
    // A block switched off this epoch reports no data rather than the
    // previous epoch's counts: a failed update it is not.
    for (int b = 0; b < kPppBlockCount; ++b) {
        solution.used[b] = 0;
        solution.status[b] = kPppBlockNoData;
    }
    if (elapsedReferenceMs == -1) elapsedReferenceMs = rover.timeMs;

    if (!AdaptDynamics(e)) return false;
    if (station.position.valid == 0) PlaceStationAtSinglePoint(e);
    SvSet loosen[4]{};
    ScreenCarriers(e, loosen);
    ApplyModels(e, loosen);
    CorrectClockJump(e);
    ComputeCodeVariances(e);

    const MainSettings& m = settings.main;
    UpdateCodeIFBlock(e);
    solution.valid = 1;
    if (Yes(m.l1Carrier)) UpdateIFCarrierBlock(e);
    UpdateCABlock(e);
    KeepCodeBookkeeping(e);
    if (Yes(m.l1Carrier)) UpdateL1Block(e);
    if (Yes(m.l2Code)) UpdatePBlock(e);
    if (Yes(m.l2Carrier)) UpdateL2Block(e);

    solution.timeMs = rover.timeMs;
    if (out != nullptr) *out = solution;
    return true;
}

void RtkSolverPpp::PlaceStationAtSinglePoint(const PppEpochWork& e)
{
    // Nothing else places a station that was never placed or whose position
    // a reset dropped: without it the models would look from the Earth's
    // centre.  The filter starts there too, loosely, keeping its common state.
    const SppPosition& p = station.spp.pos;
    KalmanFilterPpp& kf = filter.kalman;
    const int common = kf.CommonIndex();
    const double commonValue = common >= 0 ? kf.x[static_cast<std::uint16_t>(common)] * gnss::kLambdaL1 : 0.0;
    kf.SetPosClock(p.X, p.Y, p.Z, kSeedVariance, kSeedVariance, kSeedVariance, p.clockBias, commonValue);
    station.position.SetEcef(p.X, p.Y, p.Z);
    station.position.valid = 1;
    station.clock = p.clockBias;
    if (e.services != nullptr) e.services->SetStationPosition(1, p.X, p.Y, p.Z);
}

void RtkSolverPpp::ApplyModels(PppEpochWork& e, const SvSet loosen[4])
{
    const MainSettings& m = settings.main;
    PredictStationPpp(filter, station, rover.timeMs, loosen[0], loosen[1], loosen[2], loosen[3],
                      settings.estimateDynamic != 0, e.services);
    if (e.services != nullptr) e.services->SetEpoch(e.time);

    SvSet usable = rover.code1Set;
    const GlonassChannelTable* channels = &workspace_.filter.glonassChannels;
    const PppIonoInputs iono{e.time, rover.timeMs, m.elevationMask * gnss::kDegToRad, e.services, channels};
    ApplyIonospherePpp(rover, station.position, usable, iono, filter.kalman.svWeight, filter.kalman.ionoDelay);
    const StationPosition antenna = WithSolidTide(station.position, e.services);
    ComputeGeometry(rover, antenna, usable, roverAntenna ? e.services : nullptr);
    if (e.services != nullptr) ApplyConventionalGlonassOffset(rover, usable, *e.services);
    ApplySagnac(rover, antenna, usable);
    if (e.services != nullptr) {
        ApplyTroposphere(rover, station.position, usable, DryZenithDelay(*e.services, station.position),
                         WetZenithDelay(*e.services, station.position), Yes(m.wetTroposphere), *e.services,
                         1.0 + GpsTimeToDaysIntoYear(e.time.GetWeek(), e.time.GetSecOfWeek()));
    }
    const SvSet pSet = rover.code2Set & usable;
    const PppPcvInputs pcv{roverAntenna != 0, Yes(m.l1Carrier), Yes(m.l2Code), Yes(m.l2Carrier), e.services,
                           channels};
    ApplyAntennaPcvPpp(rover, usable, pSet, rover.carrier1Set, rover.carrier2Set, pcv);
    if (e.services != nullptr) ApplyPhaseWindUp(rover, usable, *e.services, windUp);
    e.usable = usable;
    e.l1Carrier = rover.carrier1Set;
    e.l2Code = rover.code2Set;
    e.l2Carrier = rover.carrier2Set;
}

void RtkSolverPpp::CorrectClockJump(PppEpochWork& e)
{
    double residuals[EpochBlock::kMaxRows];
    double los[EpochBlock::kMaxRows][3];
    int n = 0;
    ForEachOrdered(rover, [&](EpochSatRow& row) {
        if (!e.usable.Test(static_cast<std::uint16_t>(row.slot))) return;
        residuals[n] = row.code1 - (station.clock + row.geometricRange);
        for (int k = 0; k < 3; ++k) los[n][k] = row.lineOfSight[k];
        ++n;
    });
    CorrectClockJumpPpp(filter, station, residuals, n);
    solution.pdop = ComputePdop(los, n);
}
