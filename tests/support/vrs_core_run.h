#pragma once

// Simulated reference networks driven through the real network core the way
// the job feeds it: every base's epoch through NewBaseEpoch, then
// ProcessEpoch, with the passes framed as the job frames them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/aux_data_server.h"
#include "support/reference_network.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_options.h"

namespace testsupport {

struct NetworkSpec {
    int stations = 4;
    int epochs = 40;
    double interval = 30.0;     // s
    std::uint64_t seed = 1;
    double radius = 30e3;       // m: pairwise 35-60 km for 3-5 stations
    double ionoGradient = 1.0;  // mm/km
    double tropoTilt = 0.01;    // troposphere scale at the network's edge
    bool orbitErrors = true;
    double codeNoise = 0.3;     // m
    double phaseNoise = 0.003;  // m
    // One more receiver inside the network, not a base (the network's heldOut).
    bool heldOut = false;
    // A last change to the network before the simulator is built.
    std::function<void(sim::ReferenceNetwork&)> adjust;
};

// Each station's troposphere scale from one plane over the network: 0 at
// the centre, +-tilt on the circle of the stations.
void SetPlanarTroposphere(sim::ReferenceNetwork& net, const sim::NetworkConfig& c, double tilt);

// Decimetre errors of the true orbits of every third GPS satellite.
void SetOrbitErrors(sim::ScenarioConfig& scenario);

std::unique_ptr<sim::ReceiverSimulator> MakeNetwork(const NetworkSpec& spec);

// A core registered with the simulator's stations under ids 10, 11, ...
// (records 0, 1, ...), fed the way the job feeds it.
class CoreRun {
    const sim::ReceiverSimulator& sim_;
    int stations_;

public:
    CoreRun(const sim::ReceiverSimulator& sim, int stations, const VrsOptions& options, const std::string& folder,
            bool ring = false, const FltOptions& flt = FltOptions());
    static int Id(int r) { return 10 + r; }

    // As the job feeds the core: the receivers' epochs as recorded, the
    // simulator's store with each, so that the core takes every satellite
    // from the store at the transmission its code gives.  Without: each
    // channel carries the simulator's true orbit terms (issue 0) and the
    // core sees no store.
    bool withStore = false;

    void Feed(int r, int k);
    void Epoch(int k);
    // As the job frames each pass.
    void StartPass(int pass);
    GpsTime Time(int k) const { return sim_.Truth(0, k).tag; }

    std::unique_ptr<AuxDataServer> services;
    std::unique_ptr<VrsCore> core;
};

} // namespace testsupport
