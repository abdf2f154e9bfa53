/*
 * Builds simulated reference networks and runs them through a network core. MakeNetwork lays out
 * the stations, then applies atmosphere, orbit errors and the caller's own change before the
 * simulator is made. CoreRun registers the stations at their true positions, and Epoch feeds every
 * base before the core processes that epoch. The simulator is held by reference and must outlive
 * the run.
 */
#include "support/vrs_core_run.h"

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "foundation/geodesy.h"
#include "support/vrs_base_feed.h"

namespace testsupport {

namespace {

constexpr int kGpsSats = 32;
constexpr double kPi = 3.141592653589793;

} // namespace

void SetPlanarTroposphere(sim::ReferenceNetwork& net, const sim::NetworkConfig& c, double tilt)
{
    const double lat0 = c.latitude * kPi / 180.0, lon0 = c.longitude * kPi / 180.0;
    for (sim::ReceiverConfig& rc : net.receivers) {
        double llh[3];
        EcefToGeodeticWgs84(rc.position, llh);
        // A small-area flat approximation on a sphere, good for offsets of tens of kilometres; c
        // must be the configuration the network was laid out from.
        const double north = (llh[0] - lat0) * 6371e3;
        const double east = (llh[1] - lon0) * 6371e3 * std::cos(lat0);
        // (0.6, 0.8) is a unit vector, so the scale cannot exceed tilt on the circle. With tilt
        // 0.01, a station one radius due north gets 0.006, one due east 0.008.
        rc.tropoDifferential = tilt * (0.6 * north + 0.8 * east) / c.radius;
    }
}

void SetOrbitErrors(sim::ScenarioConfig& scenario)
{
    // Takes satellites 1, 4, 7 up to 31. The first component varies from 0.1 to 0.4: satellite 1
    // gets 0.2, satellite 4 gets 0.1.
    for (int sat = 1; sat <= kGpsSats; sat += 3)
        scenario.orbitErrors[sat] = sim::OrbitError{0.1 * (sat % 4 + 1), -0.2, 0.15};
}

std::unique_ptr<sim::ReceiverSimulator> MakeNetwork(const NetworkSpec& spec)
{
    sim::NetworkConfig c;
    c.stations = spec.stations;
    c.epochs = spec.epochs;
    c.interval = spec.interval;
    c.seed = spec.seed;
    c.radius = spec.radius;
    c.heldOut = spec.heldOut;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    sim::SetNetworkAtmosphere(net, c, spec.ionoGradient, 0.0, spec.codeNoise, spec.phaseNoise);
    SetPlanarTroposphere(net, c, spec.tropoTilt);
    if (spec.orbitErrors) SetOrbitErrors(net.scenario);
    // Runs last, so it can override everything set above.
    if (spec.adjust) spec.adjust(net);
    return std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
}

CoreRun::CoreRun(const sim::ReceiverSimulator& sim, int stations, const VrsOptions& options,
                 const std::string& folder, bool ring, const FltOptions& flt)
    : sim_(sim),
      stations_(stations),
      services(SimulatedServices(sim.Scenario())),
      core(std::make_unique<VrsCore>(ring, folder))
{
    core->SetOptions(options, flt);
    // Only the first stations_ receivers become bases; a held-out receiver after them is not
    // registered.
    for (int r = 0; r < stations_; ++r) {
        const double* p = sim.Truth(r, 0).position;
        EXPECT_EQ(core->SetBaseCoord(Id(r), Xyz{p[0], p[1], p[2]}, 0, *services), 0);
    }
}

void CoreRun::Feed(int r, int k)
{
    ObsEpoch epoch;
    if (withStore) {
        sim_.FillEpoch(r, k, &epoch);
        // The other branch needs no such call, as SimulatedBaseEpoch sets the counts itself.
        GiveRinexSmoothingCounts(epoch);
    } else {
        epoch = SimulatedBaseEpoch(sim_, r, k);
    }
    EXPECT_GE(core->NewBaseEpoch(Id(r), epoch, withStore ? &sim_.Store() : nullptr, *services), 0);
}

void CoreRun::Epoch(int k)
{
    for (int r = 0; r < stations_; ++r) Feed(r, k);
    core->ProcessEpoch(withStore ? &sim_.Store() : nullptr, *services);
}

void CoreRun::StartPass(int pass)
{
    // No epoch is fed here: the caller runs Epoch for the pass afterwards.
    core->Reset(255);
    core->SetPass(pass, true);
}

} // namespace testsupport
