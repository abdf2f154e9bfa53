#pragma once

// Simulated networks fixed epoch by epoch through the network loop by the
// real core: every fixed double difference checked against the simulator's
// integer, and the atmosphere after the first fix against the simulator's.
// Shared by the fixing tests and the benchmark of many noise seeds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/receiver_simulator.h"
#include "support/reference_network.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"

namespace testsupport::fixruns {

constexpr int kHour = 120;                // epochs at 30 s
constexpr int kGpsSats = 32;
constexpr double kIonoRmsBound = 0.02;    // m, DD ionosphere after the first fix
constexpr double kTropoRmsBound = 0.03;   // m, between-base slant troposphere

using Stats = ErrorStats;

struct Figures {
    int first = -1;        // epoch of the first fix
    int after = 0;         // epochs from the first fix on
    int fixedEpochs = 0;   // of those, with a code >= 1.0
    int complete = 0;      // of those, with no float ambiguity left that the call did not mask
    long fixedDds = 0;     // double differences fixed by the calls
    DdCheck dd;
    Stats iono;            // DD ionosphere less the truth, m on GPS L1
    Stats tropo;           // between-base slant troposphere less the truth, m
};

struct Network {
    int stations = 4;
    bool glonass = false;
    std::uint64_t seed = 1;
    int epochs = kHour;
    double ionoGradient = 0.2;        // mm/km
    double tropoDifferential = 0.001;
    double codeNoise = 0.3;      // m
    double carrierNoise = 0.003; // m
    std::function<void(sim::ReferenceNetwork&)> edit;
};

std::unique_ptr<sim::ReceiverSimulator> MakeSim(const Network& n);

// Runs every epoch through the real core; each epoch's fixed double differences
// must be the simulator's unless wrongAllowed.  perEpoch sees the loop after
// each epoch.
Figures RunFixing(const sim::ReceiverSimulator& sim, VrsNetworkLoop& loop, int stations, bool wrongAllowed,
                  const std::function<void(int)>& perEpoch = {});

void Print(const std::string& name, const Figures& f);

// A quiet hour with realistic noise: no wrong integer, and the atmosphere
// after the first fix within the bounds.
Figures QuietHour(bool glonass, int stations, std::uint64_t seed);

} // namespace testsupport::fixruns
