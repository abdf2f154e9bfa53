#pragma once

// Simulated networks of reference stations and the truth a network
// processor is checked against: double-difference ambiguities and the
// atmosphere's differences between stations.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/receiver_simulator.h"

namespace sim {

struct NetworkConfig {
    // Centre: a land point on Zealand, Denmark, under the 2020 sky's GLONASS
    // records (satellites seen from Denmark).
    double latitude = 55.45;   // degrees
    double longitude = 11.80;  // degrees
    double height = 40.0;      // m, ellipsoidal
    int stations = 4;          // reference stations, 3-5
    // Stations at equal azimuth steps on a circle of this radius around the
    // centre: pairwise 25-50 km for 3-5 stations at the default.
    double radius = 25e3;      // m
    // One more station, not a reference, kHeldOutOffset north-east of the
    // centre (inside the network).
    bool heldOut = false;
    bool glonass = false;      // GPS + GLONASS instead of GPS
    int epochs = 10;
    double interval = 30.0;    // s
    uint64_t seed = 1;
};
inline constexpr double kHeldOutOffset = 8e3;   // m

struct ReferenceNetwork {
    ScenarioConfig scenario;   // PublicSky2020's, noise-free receivers
    std::vector<ReceiverConfig> receivers;   // reference stations "REF1".., then the held-out "HOLD"
    int heldOut = -1;          // its receiver index, -1 without
};

// Stations on the ground (heights of tens to hundreds of metres) under the
// 2020 public sky; an empty network for a station count outside 3-5.
ReferenceNetwork MakeReferenceNetwork(const NetworkConfig& config);

// A network's weather and receivers: the vertical ionosphere grows northwards
// by ionoGradient (mm per km) about the centre, the odd stations see the
// relative troposphere differential, and every receiver gets white code and
// phase noise (m).
void SetNetworkAtmosphere(ReferenceNetwork& net, const NetworkConfig& config, double ionoGradient,
                          double tropoDifferential, double codeNoise, double phaseNoise);

// Truth of sat in receiver's epoch, or null when the receiver did not see it.
const SatTruth* FindSatTruth(const ReceiverSimulator& sim, int receiver, int epoch, int sat);

// (N_b^s - N_b^t) - (N_r^s - N_r^t) in cycles of band (1 or 2) at epoch;
// empty when a satellite is missing at either station or an index is out
// of range.
std::optional<int64_t> DdAmbiguity(const ReceiverSimulator& sim, int b, int r, int s, int t, int band, int epoch);
// Between-base differences of one satellite at epoch (base b less base r):
// the ionosphere on the GPS L1 frequency and the troposphere, in metres.
std::optional<double> BetweenBaseIono(const ReceiverSimulator& sim, int b, int r, int sat, int epoch);
std::optional<double> BetweenBaseTropo(const ReceiverSimulator& sim, int b, int r, int sat, int epoch);
// Double difference (as DdAmbiguity's) of the atmosphere a carrier of band
// carries, troposphere less the band's ionosphere, in metres.
std::optional<double> DdCarrierAtmosphere(const ReceiverSimulator& sim, int b, int r, int s, int t, int band,
                                          int epoch);

} // namespace sim
