#pragma once

// A float least-squares truth solver for the simulated RTK pair in tests/data
// (rtk_sim_*), written apart from the engine: per satellite the L1 and L2
// single-difference ambiguities and the baseline, from the codes and phases
// of a run of epochs, with the receiver clocks removed as double
// differencing would.  Tests hand its state to the filter code and check
// what comes out against the simulator's exact coordinates.

#include <vector>

#include "filter/kf_state.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"

class EphemerisStore;

namespace testsupport::rtksim {

// The pair's epochs, base and rover alike, with the store of their orbits.
struct PairEpochs {
    EphemerisStore& store;
    const std::vector<ObsEpoch>& base;
    const std::vector<ObsEpoch>& rover;
};

// Receive time of a station's epoch: the receiver clock from its codes at
// the station's position r (the satellite clocks added back).
GpsTime ReceiveTime(EphemerisStore& store, const ObsEpoch& ep, const double r[3]);

// Satellites above minElevationDeg at the base's first epoch measured on
// both bands at both stations in each of the first `epochs` epochs, in
// ascending order (the order of the filter's state lists).
std::vector<int> CommonSatellites(const PairEpochs& pair, int epochs, double minElevationDeg);

// Per satellite and band, the integer taken out of the single-difference
// phase so that the float ambiguities stay small (the codes of the first
// epoch decide it; any integer keeps the double differences integer).
void PhaseOffsets(const PairEpochs& pair, const std::vector<int>& sats, std::vector<double>* offset1,
                  std::vector<double>* offset2);

// True single-difference ambiguities (cycles, offsets taken out): the phase
// less the exact range at the true coordinates, averaged over the first
// `epochs` epochs.
void TrueSingleDifferences(const PairEpochs& pair, int epochs, const std::vector<int>& sats,
                           const std::vector<double>& offset1, const std::vector<double>& offset2,
                           std::vector<double>* sd1, std::vector<double>* sd2);

// The float batch over epochs [first, last) into s: N1 and N2·λ2/λ1 per
// satellite, the baseline in λ1 cycles, linearised a few metres off the
// rover's true position, and a loose receiver clock state the batch leaves
// out.  Weights fall with elevation as 1 + 1/sin²e.  Fails the calling test
// when a measurement or a range is missing.
void FloatBatch(const PairEpochs& pair, int first, int last, const std::vector<int>& sats,
                const std::vector<double>& offset1, const std::vector<double>& offset2, KfState& s);

} // namespace testsupport::rtksim
