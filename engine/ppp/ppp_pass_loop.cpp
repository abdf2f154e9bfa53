// The PPP engine's parts of the pass runner's epoch loop: its epoch from the
// data manager, the settings kept in step with the data, and the solver's
// steps and records of an epoch.

#include "filter/satellite_tables.h"
#include "passes/epoch_source.h"
#include "ppp/ppp_pass_context.h"
#include "ppp/ppp_processor.h"

std::unique_ptr<PassEpochState> PPPProcessor::PassSteps::OpenEpochs(const PassPlan& plan)
{
    // Of() casts the runner's record back to PassContext unchecked, so this must stay the type
    // made here.
    auto c = std::make_unique<PassContext>(*p_.workspace_, plan);
    if (plan.pass == 1) p_.WritePFile(0);
    return c;
}

void PPPProcessor::PassSteps::ReadEpoch(PassEpochState& c) { p_.data_->GetEpoch(&Of(c).epoch); }

void PPPProcessor::PassSteps::EmptyEpoch(PassEpochState& base, std::int32_t epochMs)
{
    // No stale observation is processed at the new time.
    PassContext& c = Of(base);
    c.time = c.timeline.current;
    ClearToEmptyEpoch(c.epoch, PppDataManager::kReceiver, epochMs);
}

void PPPProcessor::PassSteps::FillMissingReceivers(PassEpochState& base)
{
    PassContext& c = Of(base);
    // A negative time marks an epoch that was not delivered; one with data is left as read.
    if (c.epoch.timeMs < 0) ClearToEmptyEpoch(c.epoch, PppDataManager::kReceiver, c.epochMs);
    c.time = c.timeline.current;
}

void PPPProcessor::PassSteps::ResetFilterAt(std::int32_t epochMs)
{
    // ResetFilter takes no time, so the rover's clock is set to the epoch first.
    p_.solver_->rover.timeMs = epochMs;
    p_.ResetFilter();
}

void PPPProcessor::PassSteps::SteadyStep(PassEpochState&, double seconds, bool firstSteady)
{
    if (firstSteady || p_.epoch_.changed) p_.AdaptToDataStep(p_.epoch_, seconds);
}

void PPPProcessor::PassSteps::PrepareSolve(PassEpochState& c)
{
    p_.FollowStaticOccupation(p_.epoch_);
    FollowSignalStatistics(p_.signals_, Of(c).epoch, p_.settings.solver, p_.epoch_);
}

void PPPProcessor::PassSteps::StartAttempt(PassEpochState& base)
{
    PassContext& c = Of(base);
    // RetryAfterPostfit can switch the kinematics model and set changed; the repeated attempt
    // picks that up here, before the epoch is loaded again.
    if (p_.epoch_.changed) p_.ReapplySettings(p_.epoch_);
    p_.solver_->SetEpoch(c.epoch, &c.status);
}

AttemptTurn PPPProcessor::PassSteps::Attempt(PassEpochState& base)
{
    PassContext& c = Of(base);
    const bool measured = p_.solver_->UpdateMeasurements(&c.status, c.time, &p_.data_->services);
    // Again means the snapshot was restored and the attempt count raised. Counting from 0, a retry
    // is still possible at attempt 4 and refused at 5, which ends the loop.
    return p_.RunAttempt(c, p_.epoch_, measured) ? AttemptTurn::Again : AttemptTurn::Done;
}

void PPPProcessor::FinishEpoch(PassContext& c)
{
    RtkSolverPpp& solver = *solver_;
    solver.FinishEpoch(&c.status, &data_->services);
    // An epoch run again from the last valid one's snapshot took that
    // epoch's time with it; its record still belongs to this epoch.
    c.status.timeMs = c.epochMs;
    // Must come before the snapshot, whose SaveBiasFilters is to copy the filters with this
    // epoch's residuals in them.
    UpdateBiasFilters();

    const bool valid = c.status.valid != 0;
    KeepSnapshot(c, valid, [&] { SaveSnapshot(c); });
    // Work(4) carries the state to be written and smoothed; the snapshot has Work(3), so neither
    // overwrites the other.
    KalmanFilterPpp& kept = workspace_->Work(4);
    if (c.plan.keepState) KeepPassState(c);
    if (c.plan.positionOnly && c.plan.updatedForSmoothing) kept.KeepPositionOnly();
    WriteEpochSolution(c.status, kept, c.plan.pass);
    // After an invalid epoch the residuals of the last valid one stay, and the next screening
    // compares with those.
    if (valid) RememberResiduals();
    if (c.plan.smooth) ProcessEpochSolution(c.status, kept, c.plan.pass, c.filling);
}

void PPPProcessor::UpdateBiasFilters()
{
    RtkSolverPpp& s = *solver_;
    const double t = s.rover.timeMs * 0.001;
    const PostfitSection* g = s.postfit.group;
    UpdateCodeBiasFilters(t, roverData_.sbas, roverData_.glonass, s.sbasBias, g[kPppCA],
                          {{&s.glnCode1Bias, &g[kPppCA]}, {&s.glnCode2Bias, &g[kPppP]}, {&s.glnIfBias, &g[kPppCodeIF]}});
}

void PPPProcessor::KeepPassState(PassContext& c)
{
    RtkSolverPpp& s = *solver_;
    KalmanFilterPpp& kept = workspace_->Work(4);
    // Satellites are removed from this copy only; the live filter goes on with its full state.
    kept.CopyFrom(s.filter.kalman);
    SvSet n1 = s.l1Questionable, n2 = s.l2Questionable, nIf;
    SvSet::Union(&nIf, &n1, &n2);
    s.filter.kalman.GetCorrectedAmbiguities(n1, n2, nIf);
    // Without GLONASS fixing its slots leave both sets, so RemoveSvs is not given them.
    if (settings.solver.fixGlonass == 0) {
        ClearGlonassSlots(n1);
        ClearGlonassSlots(n2);
    }
    if (!c.filling) kept.RemoveSvs(n1, n2);
}

void PPPProcessor::RememberResiduals()
{
    const PostfitSection* g = solver_->postfit.group;
    KeepResiduals(previousL1_, g[kPppL1], SvSet{});
    KeepResiduals(previousL2_, g[kPppL2], SvSet{});
    // Until this is set, ScreenPostfitResiduals passes no previous residuals to its carrier
    // checks; Terminate clears it again.
    previousEpochValid_ = true;
}
