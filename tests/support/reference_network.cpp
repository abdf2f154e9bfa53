/*
 * Places reference stations on a circle around a centre, then reads from a simulator's truth the
 * differences a network processor should arrive at. MakeReferenceNetwork builds configurations
 * only, and SetNetworkAtmosphere edits them in place, so both come before the ReceiverSimulator is
 * constructed, which keeps its own copies. The query functions all go through FindSatTruth and
 * turn a missing satellite or a bad index into an empty result, so a test can loop over epochs
 * without checking visibility first.
 */
#include "support/reference_network.h"

#include <array>
#include <cmath>
#include <string>

#include "foundation/geodesy.h"

namespace sim {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kGpsL1 = 1575.42e6;
constexpr double kPlaneRadius = 6371e3;   // m, metres to degrees near the centre
// First station's azimuth from the centre, so that no side runs due east.
constexpr double kFirstAzimuth = 15.0;   // degrees
constexpr double kLowestHeight = 40.0;   // m, the first station; each next one higher
constexpr double kHeightStep = 60.0;
constexpr double kHeldOutHeight = 120.0;

// North and east are metres from the centre, turned into radians on a sphere. East is divided by
// cos(latitude) because meridians converge: at 55.45 degrees the cosine is about 0.567, so a metre
// east spans about 1.76 times the angle of a metre north.
ReceiverConfig StationAt(const NetworkConfig& c, const std::string& name, double north, double east, double height)
{
    ReceiverConfig rc;
    rc.name = name;
    const double lat = c.latitude * kDeg + north / kPlaneRadius;
    const double llh[3] = {lat, c.longitude * kDeg + east / (kPlaneRadius * std::cos(c.latitude * kDeg)), height};
    GeodeticToEcefWgs84(llh, rc.position);
    return rc;
}

bool ValidEpoch(const ReceiverSimulator& sim, int receiver, int epoch)
{
    return receiver >= 0 && receiver < sim.ReceiverCount() && epoch >= 0 && epoch < sim.EpochCount();
}

// The ionosphere on band (1 or 2) of a satellite, in metres.
double BandIono(const SatTruth& st, int band)
{
    // The ratio is f_L1 / f_band, since f = c / wavelength, and the delay grows with its square.
    // For GPS band 2 (0.2442 m) it is about 1.283, giving 1.647 times the L1 delay. Using each
    // satellite's own wavelength keeps this right for GLONASS channels too.
    const double ratio = kGpsL1 * st.wavelength[band - 1] / kC;
    return st.ionoL1 * ratio * ratio;
}

} // namespace

ReferenceNetwork MakeReferenceNetwork(const NetworkConfig& config)
{
    ReferenceNetwork net;
    if (config.stations < 3 || config.stations > 5) return net;
    // Replaces the whole scenario, so it has to precede the settings taken from config.
    net.scenario = PublicSky2020(config.glonass);
    net.scenario.epochs = config.epochs;
    net.scenario.interval = config.interval;
    net.scenario.seed = config.seed;
    for (int i = 0; i < config.stations; ++i) {
        // Four stations stand at azimuths 15, 105, 195 and 285 degrees with heights 40, 100, 160
        // and 220 m.
        const double az = (kFirstAzimuth + 360.0 * i / config.stations) * kDeg;
        net.receivers.push_back(StationAt(config, "REF" + std::to_string(i + 1), config.radius * std::cos(az),
                                          config.radius * std::sin(az), kLowestHeight + kHeightStep * i));
    }
    if (config.heldOut) {
        // Equal north and east parts of about 5657 m put the station 8 km out at azimuth 45
        // degrees.
        const double side = kHeldOutOffset / std::sqrt(2.0);
        net.heldOut = static_cast<int>(net.receivers.size());
        net.receivers.push_back(StationAt(config, "HOLD", side, side, kHeldOutHeight));
    }
    return net;
}

// The pointer leads into the simulator's own truth and must not outlive it.
const SatTruth* FindSatTruth(const ReceiverSimulator& sim, int receiver, int epoch, int sat)
{
    if (!ValidEpoch(sim, receiver, epoch)) return nullptr;
    for (const SatTruth& st : sim.Truth(receiver, epoch).sats)
        if (st.sat == sat) return &st;
    return nullptr;
}

namespace {

// Truths of s and t at bases b and r (bs, bt, rs, rt), or empty when one is missing.
std::optional<std::array<const SatTruth*, 4>> DdTruths(const ReceiverSimulator& sim, int b, int r, int s, int t,
                                                       int epoch)
{
    const std::array<const SatTruth*, 4> four = {FindSatTruth(sim, b, epoch, s), FindSatTruth(sim, b, epoch, t),
                                                 FindSatTruth(sim, r, epoch, s), FindSatTruth(sim, r, epoch, t)};
    for (const SatTruth* st : four)
        if (st == nullptr) return std::nullopt;
    return four;
}

// The order is bs, bt, rs, rt: values 12, 5, 9, 4 give (12 - 5) - (9 - 4) = 2. The result has the
// type value returns, so ambiguities stay exact integers while delays are doubles.
template <class F>
auto DoubleDifference(const std::array<const SatTruth*, 4>& f, F value)
{
    return (value(*f[0]) - value(*f[1])) - (value(*f[2]) - value(*f[3]));
}

} // namespace

std::optional<int64_t> DdAmbiguity(const ReceiverSimulator& sim, int b, int r, int s, int t, int band, int epoch)
{
    if (band != 1 && band != 2) return std::nullopt;
    const auto four = DdTruths(sim, b, r, s, t, epoch);
    if (!four) return std::nullopt;
    return DoubleDifference(*four, [band](const SatTruth& st) { return st.ambiguity[band - 1]; });
}

std::optional<double> BetweenBaseIono(const ReceiverSimulator& sim, int b, int r, int sat, int epoch)
{
    const SatTruth* bs = FindSatTruth(sim, b, epoch, sat);
    const SatTruth* rs = FindSatTruth(sim, r, epoch, sat);
    if (!bs || !rs) return std::nullopt;
    return bs->ionoL1 - rs->ionoL1;
}

std::optional<double> BetweenBaseTropo(const ReceiverSimulator& sim, int b, int r, int sat, int epoch)
{
    const SatTruth* bs = FindSatTruth(sim, b, epoch, sat);
    const SatTruth* rs = FindSatTruth(sim, r, epoch, sat);
    if (!bs || !rs) return std::nullopt;
    return bs->tropo - rs->tropo;
}

std::optional<double> DdCarrierAtmosphere(const ReceiverSimulator& sim, int b, int r, int s, int t, int band,
                                          int epoch)
{
    if (band != 1 && band != 2) return std::nullopt;
    const auto four = DdTruths(sim, b, r, s, t, epoch);
    if (!four) return std::nullopt;
    // The ionosphere is subtracted because it advances the carrier phase, whereas the troposphere
    // delays it.
    return DoubleDifference(*four, [band](const SatTruth& st) { return st.tropo - BandIono(st, band); });
}

void SetNetworkAtmosphere(ReferenceNetwork& net, const NetworkConfig& config, double ionoGradient,
                          double tropoDifferential, double codeNoise, double phaseNoise)
{
    net.scenario.ionoField.enabled = true;
    net.scenario.ionoField.latitude = config.latitude;
    net.scenario.ionoField.longitude = config.longitude;
    net.scenario.ionoField.north = ionoGradient;
    for (std::size_t r = 0; r < net.receivers.size(); ++r) {
        net.receivers[r].noise.code = codeNoise;
        net.receivers[r].noise.phase = phaseNoise;
        // Odd means the zero-based index, so REF2 and REF4 get the differential. The held-out
        // receiver counts as well: it has index 3 after three stations and gets it, index 4 after
        // four and does not.
        net.receivers[r].tropoDifferential = r % 2 == 1 ? tropoDifferential : 0.0;
    }
}

} // namespace sim
