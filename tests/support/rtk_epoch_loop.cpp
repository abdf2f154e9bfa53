#include "support/rtk_epoch_loop.h"

#include "filter/filter_workspace.h"
#include "filter/kf_state.h"
#include "nep/gps_time.h"

namespace testsupport {

namespace {

FilterWorkspace& Bound()
{
    return *BoundWorkspace();
}

} // namespace

RtkEpochLoop::RtkEpochLoop(RtkSolver& solver)
    : solver_(solver),
      age_(kMaxFilterStates, 0, &Bound().arena),
      reject_(kMaxFilterStates, 0, &Bound().arena),
      idle_(kMaxFilterStates, 0, &Bound().arena)
{
}

void RtkEpochLoop::Save()
{
    RtkFilter& f = solver_.filter;
    FilterWorkspace& w = f.kalman.Workspace();
    f.kalman.CopyTo(&w.kfEpochSnapshot);
    f.SaveAmbInfo(&age_, &reject_, &idle_, &codeDriftAge_, &pcoAge_);
    smoother1_ = w.ratioSmoother1.Value();
    smoother2_ = w.ratioSmoother2.Value();
    // The filter's clock of epochs goes with the state, so that a re-run
    // predicts over its real interval.
    lastUpdateMs_ = f.lastUpdateMs;
    epochCount_ = f.epochCount;
    lastFixMs_ = f.lastFixMs;
    lastFixEpoch_ = f.lastFixEpoch;
    haveSnapshot_ = true;
}

void RtkEpochLoop::Restore()
{
    RtkFilter& f = solver_.filter;
    FilterWorkspace& w = f.kalman.Workspace();
    f.kalman.CopyFrom(w.kfEpochSnapshot);
    f.RestoreAmbInfo(&age_, &reject_, &idle_, &codeDriftAge_, &pcoAge_);
    w.ratioSmoother1.Reset(smoother1_);
    w.ratioSmoother2.Reset(smoother2_);
    f.lastUpdateMs = lastUpdateMs_;
    f.epochCount = epochCount_;
    f.lastFixMs = lastFixMs_;
    f.lastFixEpoch = lastFixEpoch_;
    f.ClearMeasBlocks(false);
}

bool RtkEpochLoop::RunOnce(const EpochBlock& base, const EpochBlock& rover, int week, AuxDataServerBase* services,
                           int receiverMode, EpochSolution* out)
{
    bool flag = false;
    solver_.SetEpoch(base, rover, &flag);
    if (!solver_.UpdateMeasurements(out, GpsTime(week, rover.timeMs * 1e-3), services, receiverMode, 0)) {
        *out = solver_.solution;
        return true;
    }
    solver_.ApplyArrow(out);
    solver_.ResolveAmbiguities(*out, nullptr);
    solver_.CollectSolution(out);
    const bool ok = solver_.CheckPostfit();
    solver_.FinishEpoch(out, services);
    return ok;
}

EpochSolution RtkEpochLoop::Run(const EpochBlock& base, const EpochBlock& rover, int week,
                                AuxDataServerBase* services, int receiverMode)
{
    EpochSolution out;
    if (!RunOnce(base, rover, week, services, receiverMode, &out) && haveSnapshot_) {
        ++replays;
        Restore();
        // The engine's own request for a re-run replaces the check's.
        solver_.RequestReset(2, 7);
        RunOnce(base, rover, week, services, receiverMode, &out);
    }
    if (out.valid) Save();
    return out;
}

} // namespace testsupport
