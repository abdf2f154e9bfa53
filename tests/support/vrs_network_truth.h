#pragma once

// A simulated network's state against the simulator's truth: the fixed
// double-difference integers, and the atmosphere the published snapshot
// gives (the models the base records subtract plus the states).

#include <algorithm>
#include <cmath>
#include <functional>

#include "support/reference_network.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_state.h"

namespace testsupport {

// Errors against truth: their RMS and the largest in size.
struct ErrorStats {
    long count = 0;
    double sumSquares = 0.0;
    double worst = 0.0;
    void Add(double e)
    {
        ++count;
        sumSquares += e * e;
        worst = std::max(worst, std::fabs(e));
    }
    double Rms() const { return count > 0 ? std::sqrt(sumSquares / static_cast<double>(count)) : 0.0; }
};

struct DdCheck {
    long checked = 0;
    long wrong = 0;
};

// Every double difference of four members of sets (bases b < r, satellites
// t < s of one system) at epoch against the simulator's integer of band (1
// or 2); value(b, s) is the stored integer.
DdCheck CheckDdAgainstTruth(const sim::ReceiverSimulator& sim, const VrsSatSet sets[kVrsMaxBases],
                            const std::function<double(int, int)>& value, int stations, int band, int epoch);

// Every double difference of four fixed ambiguities (bases b < r,
// satellites t < s of one system, both bands) at epoch against the
// simulator's integer; the datum terms cancel in it.
DdCheck CheckFixedAgainstTruth(const sim::ReceiverSimulator& sim, const VrsStateSpace& space, int stations, int epoch);

// The ionosphere on GPS L1 and the slant troposphere of base's satellite s
// (index from 0) that the models leave, and that the snapshot gives, in m.
double IonoModelL1(const VrsCore& core, int base, int s);
double TropoModel(const VrsCore& core, int base, int s);
double IonoL1(const VrsCore& core, const VrsState& state, int base, int s);
double SlantTropo(const VrsCore& core, const VrsState& state, int base, int s);

} // namespace testsupport
