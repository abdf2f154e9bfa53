/*
 * Prepares simulated receivers, services and options for the VRS base models. An epoch is taken
 * from the simulator, given smoothing counts, and then has its channels' orbit terms filled from
 * the simulator's truth. Bases are placed from the truth of epoch 0. The option builders layer on
 * one another: the tight-code set starts from the model-exact one, while the network set starts
 * from the plain defaults.
 */
#include "support/vrs_base_feed.h"

#include <algorithm>

#include "nep/ion_utc_record.h"
#include "support/reference_network.h"
#include "vrs/vrs_geodesy.h"

namespace testsupport {

void GiveRinexSmoothingCounts(ObsEpoch& epoch)
{
    for (int i = 0; i < epoch.UsedSatellites(); ++i) {
        SatObs& channel = epoch.sats[i];
        // obsCount is capped at the array's size, so a larger count cannot run past obs. A zero
        // phase marks a signal without carrier, whose count stays as it was.
        for (int j = 0; j < std::min(channel.obsCount, SatObs::kMaxValues); ++j)
            if (channel.obs[j].phase != 0.0) channel.obs[j].correctionCount = 255;
    }
}

ObsEpoch SimulatedBaseEpoch(const sim::ReceiverSimulator& sim, int receiver, int epoch)
{
    ObsEpoch obs;
    sim.FillEpoch(receiver, epoch, &obs);
    GiveRinexSmoothingCounts(obs);
    const sim::EpochTruth& truth = sim.Truth(receiver, epoch);
    for (int ch = 0; ch < obs.UsedSatellites(); ++ch) {
        SatObs& so = obs.sats[ch];
        const sim::SatTruth* st = sim::FindSatTruth(sim, receiver, epoch, so.satellite);
        // A satellite without truth stays in the epoch, but its orbit terms are not filled here.
        if (st == nullptr) continue;
        // Transmission instant: reception (tag less the receiver clock) less the flight.
        const GpsTime tx = truth.tag + (-truth.clock - st->range / sim::kC);
        double position[3], velocity[3], clock = 0.0;
        if (!sim.SatelliteState(so.satellite, tx, position, velocity, &clock)) continue;
        for (int i = 0; i < 3; ++i) {
            so.satPosition[i] = st->satPosition[i];
            so.satVelocity[i] = velocity[i];
        }
        so.satClock = st->satClock;
        so.groupDelay = st->groupDelay;
    }
    return obs;
}

std::unique_ptr<AuxDataServer> SimulatedServices(const sim::ScenarioConfig& scenario)
{
    auto services = std::make_unique<AuxDataServer>();
    IonUtcRecord r{};
    for (int i = 0; i < 4; ++i) {
        r.alpha[i] = scenario.ionAlpha[i];
        r.beta[i] = scenario.ionBeta[i];
    }
    r.week = static_cast<int16_t>(scenario.start.GetWeek());
    // The cast drops any fraction of a second from the scenario start.
    r.secondsOfWeek = static_cast<uint32_t>(scenario.start.GetSecOfWeek());
    services->AddIonUtc(r);
    return services;
}

void PlaceSimulatedBase(const sim::ReceiverSimulator& sim, int receiver, int id, VrsBase& base)
{
    base.id = id;
    const double* p = sim.Truth(receiver, 0).position;
    base.position = Xyz{p[0], p[1], p[2]};
    // The geodetic form is derived from position, so the two must be set together.
    EcefToGeodetic(base.position, base.geodetic);
}

void UseModelAtmosphere(sim::ScenarioConfig& scenario, AuxDataServer& models)
{
    scenario.ionosphere = false;
    AuxDataServer* m = &models;
    // The closure keeps a pointer to models, not a copy. It ignores the time it is given and
    // returns the sum of the dry and wet slant delays; the mapping value is not needed.
    scenario.troposphereModel = [m](const double rx[3], const double sat[3], const GpsTime&) {
        double dry = 0.0, wet = 0.0, map = 0.0;
        m->SlantDelayStdAtm(0, rx, sat, &dry, &wet, &map);
        return dry + wet;
    };
}

VrsOptions ModelExactOptions()
{
    VrsOptions o;
    o.klobucharIonoEstimation = 'N';
    o.wetTropoCompensation = 'Y';
    o.computationalTropoModel = 'N';
    o.useCodeSmoothingCorrections = 'N';
    o.applySNRInformation = 'N';
    o.weightingMultipathByElevation = 'N';
    return o;
}

VrsOptions TightCodeOptions(bool glonass)
{
    VrsOptions o = ModelExactOptions();
    o.sigmaCodeL1Noise = o.sigmaCodeL2Noise = 1e-4;
    o.codeL1Sigma = o.codeL2Sigma = 1e-4;
    if (glonass) {
        o.useGlonass = 'Y';
        o.glnCodeBiasRms = 1e-4;
    }
    return o;
}

VrsOptions NetworkOptions(bool glonass)
{
    VrsOptions o;
    o.troposphereEstimation = 'Y';
    o.klobucharIonoEstimation = 'Y';
    // Without glonass the default setting stays; it is not forced to 'N'.
    if (glonass) o.useGlonass = 'Y';
    return o;
}

std::unique_ptr<VrsBase> SimulatedBase(const sim::ReceiverSimulator& sim, int receiver, int id)
{
    auto base = std::make_unique<VrsBase>();
    PlaceSimulatedBase(sim, receiver, id, *base);
    return base;
}

} // namespace testsupport
