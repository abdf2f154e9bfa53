/*
 * Takes a PPP solver through one epoch after another and keeps what comes out. Run calls the
 * solver's steps in a fixed order, feeds the code-bias filters from the post-fit groups and
 * appends to records and steps together, so that equal indices belong to the same epoch.
 * RunForwardPass repeats this over a manager's epochs.
 */
#include "support/ppp_epoch_loop.h"

#include "ppp/ppp_data_manager.h"
#include "services/aux_data_server.h"

namespace testsupport {

// The code filters take the code residuals of their band: C/A for SBAS and
// GLONASS L1, P for GLONASS L2, the iono-free code for its own filter.
void PppEpochLoop::FeedBiasFilters()
{
    const double t = solver_.rover.timeMs * 1e-3;
    const PostfitSection* g = solver_.postfit.group;
    if (g[kPppCA].sats.Any()) {
        solver_.sbasBias.Update(t, g[kPppCA]);
        solver_.glnCode1Bias.Update(t, g[kPppCA]);
    }
    if (g[kPppP].sats.Any()) solver_.glnCode2Bias.Update(t, g[kPppP]);
    if (g[kPppCodeIF].sats.Any()) solver_.glnIfBias.Update(t, g[kPppCodeIF]);
}

EpochSolutionPpp PppEpochLoop::Run(const EpochBlock& epoch, const GpsTime& t, AuxDataServerBase* services)
{
    EpochSolutionPpp out;
    Step step;
    step.positionSet = solver_.SetEpoch(epoch, &out);
    step.measured = solver_.UpdateMeasurements(&out, t, services);
    step.measuredFlag = out.valid;
    solver_.CollectSolution(&out);
    step.postfitOk = solver_.CheckPostfit();
    solver_.FinishEpoch(&out, services);
    FeedBiasFilters();
    records.push_back(out);
    steps.push_back(step);
    return out;
}

int PppEpochLoop::RunForwardPass(PppDataManager& manager, int maxEpochs)
{
    manager.StartForwardPass();
    int n = 0;
    EpochBlock epoch;
    for (; manager.epochAvailable && n < maxEpochs; ++n) {
        // A failed read ends the pass before the count goes up, so n is the number of epochs run,
        // not tried.
        if (!manager.GetEpoch(&epoch)) break;
        if (beforeEpoch) beforeEpoch(n, solver_);
        Run(epoch, manager.epochTime, &manager.services);
        manager.NextEpochForward();
    }
    return n;
}

} // namespace testsupport
