#pragma once

// The PPP engine's epoch loop for tests: one receiver's epochs, read by the
// engine's data manager, through the solver's steps in the engine's order,
// with the code-bias filters fed from each epoch's post-fit residuals.

#include <cstdint>
#include <functional>
#include <vector>

#include "nep/gps_time.h"
#include "records/epoch_solution_ppp.h"
#include "ppp/rtk_solver_ppp.h"

class AuxDataServerBase;
class PppDataManager;

namespace testsupport {

class PppEpochLoop {
public:
    // The solver must outlive the loop.
    explicit PppEpochLoop(RtkSolverPpp& solver) : solver_(solver) {}

    // What one epoch went through besides its record.
    struct Step {
        std::uint8_t positionSet = 0;  // SetEpoch's result
        bool measured = false;         // UpdateMeasurements found a position
        // The solution flag as the measurement step handed it out, before
        // the checks.
        std::uint8_t measuredFlag = 0;
        bool postfitOk = false;
    };

    // One epoch at time t: SetEpoch, UpdateMeasurements, CollectSolution,
    // CheckPostfit, FinishEpoch; returns the epoch's record.
    EpochSolutionPpp Run(const EpochBlock& epoch, const GpsTime& t, AuxDataServerBase* services);
    // A forward pass over the manager's window, at most maxEpochs epochs
    // (the manager's settings applied and its receiver added); the number
    // of epochs run.
    int RunForwardPass(PppDataManager& manager, int maxEpochs);

    // Called before each epoch of a pass with its index (from 0).
    std::function<void(int, RtkSolverPpp&)> beforeEpoch;
    // Per epoch run, in order.
    std::vector<EpochSolutionPpp> records;
    std::vector<Step> steps;

private:
    void FeedBiasFilters();

    RtkSolverPpp& solver_;
};

} // namespace testsupport
