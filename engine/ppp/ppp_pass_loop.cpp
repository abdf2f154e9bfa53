// The PPP epoch loop of one pass: epochs from the data manager in the
// pass's direction, short gaps filled with observation-free epochs, the
// settings kept in step with the data, the solver's steps, the pass files
// and the progress to the host.

#include "filter/satellite_tables.h"
#include "passes/epoch_source.h"
#include "ppp/ppp_pass_context.h"
#include "ppp/ppp_processor.h"

void PPPProcessor::ProcessPass(const PassPlan& plan)
{
    PppRunSettings& run = settings;
    PassContext c(*workspace_, plan);
    c.direction = DirectionOfPass(plan.pass);
    fillerEpochs_ = 0;
    if (plan.pass == 1) WritePFile(0);
    c.timeline.Start(data_->currentTime);
    progress_.StartPass();
    while (data_->epochAvailable && !progress_.Aborted()) {
        TakeNextEpoch(c);
        if (autoReset_.Due(ppTst.autoResetMode, ppTst.autoResetInterval, c.epochMs)) {
            solver_->rover.timeMs = c.epochMs;  // the reset is this epoch's
            ResetFilter();
        }
        if (!c.filling) CheckDataStep(c, run);
        SolveEpoch(c, run);
        if (!c.filling) AdvanceInput(*data_, c.direction);
        ReportProgress(plan.pass);
    }
}

void PPPProcessor::TakeNextEpoch(PassContext& c)
{
    const TakenEpoch taken = TakePassEpoch(
        c.timeline, data_->currentTime, [&] { data_->GetEpoch(&c.epoch); },
        [&](std::int32_t ms) { ClearToEmptyEpoch(c.epoch, PppDataManager::kReceiver, ms); });
    c.filling = taken.filling;
    c.stepChecked = taken.stepChecked;
    c.epochMs = taken.epochMs;
    // A receiver without an observation here takes part as an empty epoch.
    if (c.epoch.timeMs < 0) ClearToEmptyEpoch(c.epoch, PppDataManager::kReceiver, c.epochMs);
    c.time = c.timeline.current;
}

void PPPProcessor::CheckDataStep(PassContext& c, PppRunSettings& run)
{
    if (!c.stepChecked) {
        c.timeline.Shift();
        return;
    }
    const EpochTimeline::Step step = c.timeline.CheckStep();
    if (step.kind == EpochTimeline::Step::Steady) {
        if (step.firstSteady || optionsChanged_) AdaptLimits(run, step.seconds);
        return;
    }
    if (step.kind != EpochTimeline::Step::Gap) return;
    // The gap's first observation-free epoch is processed now; no stale
    // observation is processed at the new time.
    c.filling = true;
    fillerEpochs_ += step.virtualEpochs;
    c.time = c.timeline.current;
    c.epochMs = MsOfWeek(c.time);
    data_->currentTime = c.time;
    ClearToEmptyEpoch(c.epoch, PppDataManager::kReceiver, c.epochMs);
}

void PPPProcessor::FollowOccupations(PppRunSettings& run)
{
    int& model = run.solver.main.kinematicsModel;
    const auto staticHere = [&] {
        const TimeTaggedRecord* occ = roverOccupations.SeekTime(data_->currentTime);
        return occ != nullptr && occ->flag == 0;
    };
    // A static rover occupation works with the static model.
    for (const bool test : {roverData_.manyStatic, true}) {
        if (test && model == mainKinematicsModel_ && model != 0 && staticHere()) {
            model = 0;
            optionsChanged_ = true;
        }
    }
}

void PPPProcessor::FollowSignalStatistics(const EpochBlock& epoch, PppRunSettings& run)
{
    signals_.Add(epoch);
    bool changed = false;
    if (suppIni.values.snrInformation == 'Y')
        FollowFloor(run.solver.supp.snrInformation, signals_.snrMean, SignalStatistics::kSnrFloor, changed);
    if (suppIni.values.codeSmoothing == 'Y')
        FollowFloor(run.solver.supp.codeSmoothing, signals_.smoothingMean, SignalStatistics::kSmoothingFloor, changed);
    if (changed) optionsChanged_ = true;
}

void PPPProcessor::SolveEpoch(PassContext& c, PppRunSettings& run)
{
    RtkSolverPpp& solver = *solver_;
    FollowOccupations(run);
    FollowSignalStatistics(c.epoch, run);
    c.attempt = 0;
    c.postfitOk = true;
    for (;;) {
        if (optionsChanged_) ReapplySettings(run);
        solver.SetEpoch(c.epoch, &c.status);
        const bool measured = solver.UpdateMeasurements(&c.status, c.time, &data_->services);
        if (!RunAttempt(c, run, measured)) break;
    }
    solver.FinishEpoch(&c.status, &data_->services);
    // An epoch run again from the last valid one's snapshot took that
    // epoch's time with it; its record still belongs to this epoch.
    c.status.timeMs = c.epochMs;
    UpdateBiasFilters();

    const bool valid = c.status.valid != 0;
    if (nepIni.postfitHandlingMode > 1 || nepIni.cantIsolateMode != 0) {
        if (valid)
            SaveSnapshot(c);
        else
            c.snapshot = false;
    }
    KalmanFilterPpp& kept = workspace_->Work(4);
    if (c.plan.keepState) KeepPassState(c);
    if (c.plan.positionOnly && c.plan.updatedForSmoothing) kept.KeepPositionOnly();
    WriteEpochSolution(c.status, kept, c.plan.pass);
    if (valid) RememberResiduals();
    if (c.plan.smooth) ProcessEpochSolution(c.status, kept, c.plan.pass, c.filling);
}

void PPPProcessor::UpdateBiasFilters()
{
    RtkSolverPpp& s = *solver_;
    const double t = s.rover.timeMs * 0.001;
    const PostfitSection* g = s.postfit.group;
    if (roverData_.sbas) s.sbasBias.Update(t, g[kPppCA]);
    if (!roverData_.glonass) return;
    if (g[kPppCA].sats.Any()) s.glnCode1Bias.Update(t, g[kPppCA]);
    if (g[kPppP].sats.Any()) s.glnCode2Bias.Update(t, g[kPppP]);
    if (g[kPppCodeIF].sats.Any()) s.glnIfBias.Update(t, g[kPppCodeIF]);
}

void PPPProcessor::KeepPassState(PassContext& c)
{
    RtkSolverPpp& s = *solver_;
    KalmanFilterPpp& kept = workspace_->Work(4);
    kept.CopyFrom(s.filter.kalman);
    SvSet n1 = s.l1Questionable, n2 = s.l2Questionable, nIf;
    SvSet::Union(&nIf, &n1, &n2);
    s.filter.kalman.GetCorrectedAmbiguities(n1, n2, nIf);
    if (settings.solver.fixGlonass == 0) {
        ClearGlonassSlots(n1);
        ClearGlonassSlots(n2);
    }
    if (!c.filling) kept.RemoveSvs(n1, n2);
}

void PPPProcessor::RememberResiduals()
{
    const auto refill = [](PreviousResiduals& r, const PostfitSection& s) {
        r.value = s.rms;
        for (int i = 0; i < 24 && i < kMaxListedSatellites; ++i) r.residuals[i] = s.value[i];
        r.sats = s.sats;
        r.excluded = SvSet{};
    };
    const PostfitSection* g = solver_->postfit.group;
    refill(previousL1_, g[kPppL1]);
    refill(previousL2_, g[kPppL2]);
    refill(previousIf_, g[kPppCarrierIF]);
    previousEpochValid_ = true;
}
