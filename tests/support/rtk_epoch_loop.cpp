/*
 * Runs one RTK epoch at a time through a solver and keeps a copy of the solver's state from the
 * last valid epoch, so that an epoch failing its post-fit check can be run once more from there.
 * Run drives it all: RunOnce performs the solver steps, Restore puts the copy back before a second
 * attempt, and FeedBiasFilters and Save close a valid epoch. The Kalman state is kept in the bound
 * workspace, the rest in the loop object.
 */
#include "support/rtk_epoch_loop.h"

#include "filter/filter_workspace.h"
#include "filter/kf_state.h"
#include "nep/gps_time.h"
#include "services/aux_data_server.h"

namespace testsupport {

namespace {

// A workspace must be bound before a loop is constructed, since the constructor takes its arena
// through here.
FilterWorkspace& Bound()
{
    return *BoundWorkspace();
}

} // namespace

// The bias filter copies are only starting values: haveSnapshot_ is false until Save has
// overwritten them.
RtkEpochLoop::RtkEpochLoop(RtkSolver& solver)
    : solver_(solver),
      age_(kMaxFilterStates, 0, &Bound().arena),
      reject_(kMaxFilterStates, 0, &Bound().arena),
      idle_(kMaxFilterStates, 0, &Bound().arena),
      waasBias_(solver.waasBias),
      glnCode1Bias_(solver.glnCode1Bias),
      glnCode2Bias_(solver.glnCode2Bias),
      glnCarr1Bias_(solver.glnCarr1Bias),
      glnCarr2Bias_(solver.glnCarr2Bias)
{
}

// Restore has to put back whatever is taken here, so a field added to one belongs in the other
// too.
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
    waasBias_ = solver_.waasBias;
    glnCode1Bias_ = solver_.glnCode1Bias;
    glnCode2Bias_ = solver_.glnCode2Bias;
    glnCarr1Bias_ = solver_.glnCarr1Bias;
    glnCarr2Bias_ = solver_.glnCarr2Bias;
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
    solver_.waasBias = waasBias_;
    solver_.glnCode1Bias = glnCode1Bias_;
    solver_.glnCode2Bias = glnCode2Bias_;
    solver_.glnCarr1Bias = glnCarr1Bias_;
    solver_.glnCarr2Bias = glnCarr2Bias_;
    f.ClearMeasBlocks(false);
}

// The code filters take the code residuals of both bands, the carrier filters
// the carrier residuals with the state they were formed in.
void RtkEpochLoop::FeedBiasFilters()
{
    // Milliseconds to seconds: 345600000 becomes 345600.
    const double t = solver_.currentMs * 1e-3;
    const PostfitStats& r = solver_.postfit;
    solver_.waasBias.Update(t, r.ca);
    solver_.glnCode1Bias.Update(t, r.ca);
    solver_.glnCode2Bias.Update(t, r.p);
    solver_.glnCarr1Bias.UpdateFromState(t, r.l1, solver_.filter.kalman);
    solver_.glnCarr2Bias.UpdateFromState(t, r.l2, solver_.filter.kalman);
}

bool RtkEpochLoop::RunOnce(const EpochBlock& base, const EpochBlock& rover, int week, AuxDataServerBase* services,
                           int receiverMode, EpochSolution* out)
{
    bool flag = false;
    solver_.SetEpoch(base, rover, &flag);
    attempts.push_back({solver_.filter.lastUpdateMs, 0});
    const bool measured =
        solver_.UpdateMeasurements(out, GpsTime(week, rover.timeMs * 1e-3), services, receiverMode, 0);
    attempts.back().epochCount = solver_.filter.epochCount;
    // With no measurement update the solver's standing solution is handed out, and true keeps Run
    // from starting a re-run.
    if (!measured) {
        *out = solver_.solution;
        return true;
    }
    solver_.ApplyArrow(out);
    solver_.ResolveAmbiguities(*out, nullptr);
    solver_.CollectSolution(out);
    // The verdict is held back because FinishEpoch runs for a failed attempt too.
    const bool ok = solver_.CheckPostfit();
    solver_.FinishEpoch(out, services);
    return ok;
}

EpochSolution RtkEpochLoop::Run(const EpochBlock& base, const EpochBlock& rover, int week,
                                AuxDataServerBase* services, int receiverMode)
{
    EpochSolution out;
    attempts.clear();
    if (services != nullptr) services->SetEpoch(GpsTime(week, rover.timeMs * 1e-3));
    // Without a snapshot a failed attempt stands as it is. The second attempt's verdict is not
    // looked at, so attempts ends with one or two entries.
    if (!RunOnce(base, rover, week, services, receiverMode, &out) && haveSnapshot_) {
        ++replays;
        Restore();
        // The engine's own request for a re-run replaces the check's.
        solver_.RequestReset(2, 7);
        RunOnce(base, rover, week, services, receiverMode, &out);
    }
    if (out.valid) {
        // Feeding comes before Save, so the snapshot holds bias filters that already include this
        // epoch.
        FeedBiasFilters();
        Save();
    }
    return out;
}

} // namespace testsupport
