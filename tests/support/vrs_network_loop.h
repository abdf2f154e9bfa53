#pragma once

// What the network engine's epoch processing does with simulated reference
// stations, one network epoch at a time: the filter's time update, each
// base's per-base step on its newest epoch, the core's snapshot (published
// through its holder after the second algorithm's offsets), then the
// smoother dump (written only while debug files are on), without fixing;
// with `alg2` on, the second fixing algorithm runs on the snapshot.  Fixing
// is the real core's own (`realCore`).  A test can change an epoch
// before its base takes it (slips, faults) or hold a base back so that it
// goes stale.

#include <functional>
#include <memory>

#include "nep/obs_records.h"
#include "services/aux_data_server.h"
#include "support/receiver_simulator.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"

namespace testsupport {

class VrsNetworkLoop {
public:
    // Receivers 0..stations-1 of sim become bases 0..stations-1.  The
    // simulator must outlive the loop.
    VrsNetworkLoop(const sim::ReceiverSimulator& sim, int stations, const VrsOptions& vrs, const FltOptions& flt);

    // Changes base r's epoch k (simulator satellite numbers) before the
    // record takes it.
    std::function<void(int base, int epoch, ObsEpoch& obs)> editEpoch;
    // True: base r keeps the epoch it holds at network epoch k and is
    // processed stale.  A base without an epoch always takes one.
    std::function<bool(int base, int epoch)> holdBack;
    // With realCore: true when base r has no epoch at network epoch k (a gap
    // of that base alone, as the job meets one); the others go on.
    std::function<bool(int base, int epoch)> absent;


    // The second algorithm's attempt, with FixAmbiguities' arguments
    // (&VrsFixAlg2::FixAmbiguities is the algorithm's own).
    using Alg2Attempt = std::function<double(VrsFixAlg2&, VrsState&, char, char, char, const double*,
                                             const VrsSatSet*, const VrsSatSet*, int, LcgRandom&)>;
    // After the snapshot: the algorithm's model constants, its attempt (a
    // test may watch or replace it; none while unset), then the base offsets
    // into the snapshot.
    // The ratio filters start afresh at the first such epoch; the code of the
    // latest attempt is kept.
    bool alg2 = false;
    Alg2Attempt alg2Attempt = &VrsFixAlg2::FixAmbiguities;
    double alg2Code = 0.0;

    // The epoch goes through the real core as the job feeds it: every base's
    // epoch to NewBaseEpoch (id = base), then ProcessEpoch, whose fixing (at
    // the next epoch's boundary), second algorithm and smoother dump are its
    // own; fixCode and fixReport are its latest fixing step's.  holdBack,
    // alg2 and alg2Attempt are then not used.
    bool realCore = false;
    double fixCode = 0.0;
    VrsFixReport fixReport;

    // Network epoch k, later than the last one run; false when k is out of
    // order or out of the simulator's range, or a base's step gave no record
    // (with realCore: a base epoch was refused).
    bool Step(int epoch);

    VrsCore& Core() { return *core_; }
    // The core's published state.
    const VrsState& State() const { return *core_->PeekCurrentState(); }
    AuxDataServer& Services() { return *services_; }

private:
    // The base's record takes epoch k of its receiver.
    void Feed(int base, int epoch);
    void FixSecondAlgorithm(VrsState& state);
    bool StepCore(int epoch);

    const sim::ReceiverSimulator& sim_;
    int stations_;
    std::unique_ptr<AuxDataServer> services_;
    std::unique_ptr<VrsCore> core_;   // large: on the heap
    int last_ = -1;                   // the last network epoch run
    bool alg2Started_ = false;
};

} // namespace testsupport
