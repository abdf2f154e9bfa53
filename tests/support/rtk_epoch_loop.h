#pragma once

// The engine's epoch loop for tests: one RTK epoch from a prepared epoch
// pair through the solver's steps in the engine's order, the bias filters fed
// from the epoch's post-fit residuals, the snapshot after a completed epoch
// and the single re-run of an epoch whose post-fit check failed.

#include <cstdint>
#include <vector>

#include "filter/arena_matrix.h"
#include "rtk/rtk_solver.h"

class AuxDataServerBase;

namespace testsupport {

class RtkEpochLoop {
public:
    // The solver must outlive the loop (both live in the bound workspace's
    // arena, the loop's vectors above the solver's).
    explicit RtkEpochLoop(RtkSolver& solver);

    // Runs the pair at GPS week `week`; returns the epoch's record.  With
    // services (the engine hands its data manager's), their epoch is set to
    // the pair's first, as the data manager does at each synchronised epoch;
    // without them the solver models no troposphere and no ionosphere.
    EpochSolution Run(const EpochBlock& base, const EpochBlock& rover, int week, AuxDataServerBase* services,
                      int receiverMode = 0);

    int replays = 0;
    // The attempts of the last epoch: the filter time the prediction started
    // from (after SetEpoch) and the filter's epoch count after the updates.
    struct Attempt {
        std::int32_t predictedFromMs;
        std::int32_t epochCount;
    };
    std::vector<Attempt> attempts;

private:
    // SetEpoch … FinishEpoch; false when the post-fit check failed.
    bool RunOnce(const EpochBlock& base, const EpochBlock& rover, int week, AuxDataServerBase* services,
                 int receiverMode, EpochSolution* out);
    void Save();
    void Restore();
    void FeedBiasFilters();

    RtkSolver& solver_;
    bool haveSnapshot_ = false;
    ArenaVector age_;
    ArenaVector reject_;
    ArenaVector idle_;
    double codeDriftAge_ = 0.0;
    double pcoAge_ = 0.0;
    double smoother1_ = 0.0;
    double smoother2_ = 0.0;
    std::int32_t lastUpdateMs_ = -1;
    std::int32_t epochCount_ = 0;
    std::int32_t lastFixMs_ = -1;
    std::int32_t lastFixEpoch_ = 0;
    WaasBiasFilter waasBias_;
    GlnBiasFilter glnCode1Bias_;
    GlnBiasFilter glnCode2Bias_;
    GlnCarrBiasFilter glnCarr1Bias_;
    GlnCarrBiasFilter glnCarr2Bias_;
};

} // namespace testsupport
