/*
 * Turns one receiver epoch into the satellite and signal records of the store's solver table, and
 * keeps two small estimates for the files, the epoch interval and the session number.
 * BuildEpochObservations empties the table, then fills a satellite record for each satellite with
 * a first-signal code and an observation record per signal. A solved position in the store decides
 * how much is filled: without it elevations, azimuths and model delays stay out, so a caller
 * builds again once a position is found. The second signal shares the satellite record but has an
 * id of its own, offset by kSppSecondFrequency.
 */
#include "session/epoch_table.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "foundation/geometry.h"
#include "foundation/sat_number.h"

namespace {

using gnss::kSpeedOfLight;

// A GLONASS orbit radius this far from the nominal one marks a bad orbit.
constexpr double kGlonassNominalRadius = 25500000.0;
constexpr double kGlonassRadiusSpread = 5000000.0;
constexpr uint32_t kBadGlonassOrbit = 0x9;
// Larger receiver-side code corrections are not trusted.
constexpr double kLargestCodeCorrection = 30.0;
constexpr double kLowestInputRadius = 5740323.3;
constexpr double kHighestInputRadius = 7015950.7;

// The signal's preferred code entry, when it holds a code.
const ObsValue* MeasuredCode(const SatObs& sat, int signal)
{
    const ObsValue* found = sat.FindGroupObs(signal == 0 ? kGroupL1CA : kGroupL2P);
    return found && found->HasCodeMeasurement() ? found : nullptr;
}

// Bits are only added to kSppNotUsable. A GLONASS radius of 20,000 km is 5,500 km from the nominal
// one and gets the bad-orbit bits; one of 25,000 km does not.
uint32_t SatelliteStatus(SatNumber number, const SatObs& sat)
{
    uint32_t status = kSppNotUsable;
    if (number.IsGlonass()) {
        const double radius = std::hypot(sat.satPosition[0], sat.satPosition[1], sat.satPosition[2]);
        if (std::fabs(radius - kGlonassNominalRadius) > kGlonassRadiusSpread) status |= kBadGlonassOrbit;
    }
    return status;
}

struct Position {
    bool known;
    const SppPosition& at;
};

void FillSatellite(SppSatRecord& record, SatNumber number, const SatObs& sat, const Position& position)
{
    record = SppSatRecord{};
    record.system = number.IsGlonass() ? 1 : 0;
    record.number = number.number();
    record.status = SatelliteStatus(number, sat);
    record.x = sat.satPosition[0], record.y = sat.satPosition[1], record.z = sat.satPosition[2];
    record.vx = sat.satVelocity[0], record.vy = sat.satVelocity[1], record.vz = sat.satVelocity[2];
    record.clock = sat.satClock;
    record.groupDelay = sat.groupDelay;
    if (!position.known) return;
    const SppPosition& p = position.at;
    const double elevation = ComputeElevation(p.X, p.Y, p.Z, record.x, record.y, record.z) * gnss::kRadToDeg;
    record.elevation = static_cast<float>(elevation);
    record.azimuth = static_cast<float>(ComputeAzimuth(p.X, p.Y, p.Z, record.x, record.y, record.z));
    if (elevation <= 0.0 && !number.IsSbas()) record.status |= kSppBelowMask;
}

// Whole seconds of codeTime drop out: 12.07 s and 0.07 s both give about 20,985,472 m with a zero
// satellite clock. A correction of 30 m or more is left out, but the code is still used; a zero
// phase leaves the record's phase as it was.
void FillSignal(SppObsRecord& record, const SatObs& sat, const ObsValue& obs, double wavelength, double delay,
                double sigma)
{
    if (obs.phase != 0.0) record.phase = obs.phase * wavelength;
    record.pseudorange = (obs.codeTime - std::floor(obs.codeTime) + sat.satClock) * kSpeedOfLight;
    if (std::fabs(obs.codeCorrection) < kLargestCodeCorrection) record.pseudorange -= obs.codeCorrection;
    record.pseudorange -= delay;
    record.extraSigma = sigma;
}

} // namespace

int BuildEpochObservations(PreProcObservations& store, const ObsEpoch& epoch, const EpochTableContext& context,
                           bool withSbas)
{
    SppSolver& solver = store.solver;
    SppInput& table = *solver.table;
    table.count = 0;
    table.systemCount[0] = table.systemCount[1] = 0;
    solver.nFreq = store.signals;
    const Position position{solver.stored.marker == kSppSolvedPosition, solver.stored.lastPos};
    const bool sbasLoaded = context.services.IsSbasLoaded();
    for (int i = 0; i < epoch.UsedSatellites(); ++i) {
        const SatObs& sat = epoch.sats[i];
        if (sat.satellite < 1 || sat.satellite > kSppMaxSatellite) continue;
        const SatNumber number = SatNumber::FromNumber(sat.satellite);
        // Without a first-signal code the whole satellite is passed over, even when its second
        // signal has one.
        if (!MeasuredCode(sat, 0) || (number.IsSbas() && !withSbas)) continue;
        FillSatellite(table.sat[sat.satellite], number, sat, position);
        if (!table.AddId(sat.satellite)) continue;
        ++table.systemCount[number.IsGlonass() ? 1 : 0];
        if (store.signals == 2 && MeasuredCode(sat, 1)) table.AddId(sat.satellite + kSppSecondFrequency);
        const int channel = number.IsGlonass() ? context.ephemeris.GetGloChannel(sat.satellite) : 0;
        for (int signal = 0; signal < store.signals; ++signal) {
            SppObsRecord& record = *table.Obs(sat.satellite + signal * kSppSecondFrequency);
            // Cleared before the code test, so that a signal without a code keeps nothing from the
            // last epoch.
            record = SppObsRecord{};
            const ObsValue* obs = MeasuredCode(sat, signal);
            if (!obs) continue;
            const float elevation = table.sat[sat.satellite].elevation;
            const double delay =
                position.known ? ModelDelay(context.services, position.at.h, elevation) : 0.0;
            const double sigma =
                CodeSigma(sat, *obs, position.known, sbasLoaded, context.handheld, context.maxima);
            FillSignal(record, sat, *obs, SignalWavelength(number, signal, channel), delay, sigma);
        }
    }
    return table.count;
}

double ModelDelay(AuxDataServer& services, double height, double elevationDeg)
{
    return services.TropoStdAtmDelay(height, elevationDeg / gnss::kRadToDeg);
}

bool IsPlausibleInputPosition(const double xyz[3])
{
    const double r = std::hypot(xyz[0], xyz[1], xyz[2]);
    return r > kLowestInputRadius && r < kHighestInputRadius;
}

// Steps vote by exact equality, and a candidate takes over only when yet another value arrives:
// with interval 1 at one vote and candidate 2 at three, a step of 5 makes the interval 2 and 5 the
// new candidate.
void EstimateInterval(IntervalEstimate& e, double dt)
{
    if (!(dt > 0.0) || !std::isfinite(dt)) return;
    if (e.interval > 0.0 && dt + e.tolerance >= e.interval) {
        if (dt == e.interval) {
            ++e.votes;
        } else if (dt == e.candidate) {
            ++e.candidateVotes;
        } else {
            if (e.candidateVotes > e.votes) {
                e.interval = e.candidate;
                e.votes = e.candidateVotes;
            }
            e.candidate = dt;
            e.candidateVotes = 1;
        }
        return;
    }
    // Reached by the first step and by one shorter than the interval by more than the tolerance,
    // which starts the estimate again. A step of 29.9 s gives 30 s; 0.19 s gives 1 / 5 = 0.2 s
    // with a tolerance of 0.01 s.
    e.votes = 1;
    if (dt >= 1.0) {
        e.interval = std::floor(dt + 0.5);
        e.tolerance = 0.25;
    } else {
        e.interval = 1.0 / std::floor(1.0 / dt + 0.5);
        e.tolerance = e.interval * e.interval * 0.25;
    }
}

// With numbers {0, 3, 2}, all active, and current 4, every file gets 2 and 2 is returned; with {0,
// 0} both get 5 and 5 is returned.
int NumberSession(const std::vector<int>& active, std::vector<int>& numbers, int current)
{
    int taken = 0;
    for (int i : active) {
        const int n = numbers[static_cast<std::size_t>(i)];
        if (n != 0 && (taken == 0 || n < taken)) taken = n;
    }
    if (taken == 0) taken = ++current;
    current = std::min(current, taken);
    for (int i : active) numbers[static_cast<std::size_t>(i)] = taken;
    return current;
}
