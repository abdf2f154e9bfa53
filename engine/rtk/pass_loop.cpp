// The engine's parts of the pass runner's epoch loop: its epoch pair from
// the data manager, the settings kept in step with the data and the
// segments, and the solver's steps and records of an epoch.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filter/satellite_tables.h"
#include "filter/trace_log.h"
#include "foundation/text.h"
#include "models/signal_statistics.h"
#include "passes/epoch_source.h"
#include "rtk/dgps_processor.h"
#include "rtk/pass_context.h"

namespace {

// Added to three times the summed variance in CheckKnownBaseline, so even a stored position with
// zero sigmas may differ from the solution by about 3.16 m.
constexpr double kKbiTolerance = 10.0;      // m²

} // namespace

// The returned PassContext is the state that the runner hands back to every later step as a
// PassEpochState, and Of turns it into a PassContext again. The site check made here differs from
// the one in TurnOfEpoch only in its last argument.
std::unique_ptr<PassEpochState> DGPSProcessor::PassSteps::OpenEpochs(const PassPlan& plan)
{
    auto c = std::make_unique<PassContext>(*p_.workspace_, run_, overrides_, plan);
    if (plan.smooth) p_.segmentBook.StartPass();
    if (plan.pass == 1) p_.WritePFile(0, overrides_.ionosphereEstimation == 'Y');
    p_.StartSegmentFollowing();
    if (p_.settings.options.changeDynamicOnSiteName) p_.HandleSiteChange(run_, overrides_, plan.pass != 0, true);
    return c;
}

void DGPSProcessor::PassSteps::ReadEpoch(PassEpochState&) { p_.data_->GetEpochPair(p_.epochBlocks, p_.mode); }

void DGPSProcessor::PassSteps::EmptyEpoch(PassEpochState&, std::int32_t epochMs)
{
    ClearToEmptyEpoch(p_.epochBlocks[0], 0, epochMs);
    ClearToEmptyEpoch(p_.epochBlocks[1], 1, epochMs);
}

void DGPSProcessor::PassSteps::FillMissingReceivers(PassEpochState& c)
{
    // A negative time marks a receiver without data for this epoch. Its block is emptied at the
    // epoch's own time, while a block with time 0 or later keeps its content.
    for (int r = 0; r < 2; ++r)
        if (p_.epochBlocks[r].timeMs < 0) ClearToEmptyEpoch(p_.epochBlocks[r], r, c.epochMs);
}

void DGPSProcessor::PassSteps::ResetFilterAt(std::int32_t epochMs)
{
    // The time is set before the reset so that the reset already finds the solver at the new
    // epoch.
    p_.solver_->currentMs = epochMs;
    p_.ResetFilter();
}

// An override changed while the last epoch was finished, for example by FollowBaselineLength,
// brings the settings up to date here even when the interval has stayed the same.
void DGPSProcessor::PassSteps::SteadyStep(PassEpochState& c, double seconds, bool firstSteady)
{
    // The interval settings follow a steady step.
    if (firstSteady || overrides_.changed) p_.ApplyIntervalSettings(run_, overrides_, seconds, Of(c).lastValid);
}

EpochTurn DGPSProcessor::PassSteps::TurnOfEpoch(PassEpochState& c)
{
    // The site is followed before the segments are asked, so an epoch that is then skipped or
    // passed over still moves the current site along.
    if (p_.settings.options.changeDynamicOnSiteName) p_.HandleSiteChange(run_, overrides_, c.plan.pass != 0, false);
    switch (p_.FollowSegments(Of(c))) {
    case SegmentTurn::Skipped:
        return EpochTurn::Skip;
    case SegmentTurn::NotProcessed:
        // Fixed stretches of the segment list are not processed again.
        return EpochTurn::PassOver;
    default:
        return EpochTurn::Solve;
    }
}

void DGPSProcessor::PassSteps::PrepareSolve(PassEpochState& base)
{
    PassContext& c = Of(base);
    p_.FollowStaticOccupation(overrides_);
    // Running means over the rover's L1 code rows.
    FollowSignalStatistics(p_.signalStatistics, p_.epochBlocks[1], run_.solver, overrides_);
    // KeepPassState does not set the count while filling, and may not run at all. Without this
    // reset FinishEpoch would report the removals of an earlier epoch.
    p_.removedStates = 0;
    // Zero stands for no search result: KeepPassState then tracks from the stored state.
    c.ratio = 0.0;
}

void DGPSProcessor::PassSteps::StartAttempt(PassEpochState& c) { p_.HandEpochToSolver(Of(c)); }

AttemptTurn DGPSProcessor::PassSteps::Attempt(PassEpochState& c) { return p_.RunAttempt(Of(c)); }

void DGPSProcessor::PassSteps::FinishSolve(PassEpochState& base)
{
    p_.FinishEpoch(Of(base));
}

// Closes a solved epoch. The solver completes the status first, as all later steps read it, and
// the stored state must be final before it is written and handed to smoothing.
void DGPSProcessor::FinishEpoch(PassContext& c)
{
    RtkDataManager& dm = *data_;
    RtkSolver& solver = *solver_;
    FilterWorkspace& ws = *workspace_;
    RtkEpochOverrides& o = c.overrides;
    solver.FinishEpoch(&c.status, &dm.services);
    const double t = c.epochMs * 0.001;
    UpdateBiasFilters(c.run, o, t);
    if (c.kbiPending) CheckKnownBaseline(c);

    // Taken only now because CheckKnownBaseline may have cleared the flag.
    const bool valid = c.status.valid != 0;
    KeepSnapshot(c, valid, [&] { SaveEpochSnapshot(*this, c); });
    if (c.plan.keepState) KeepPassState(c);
    // This must follow KeepPassState, whose copy of the filter would bring the full state back.
    if (c.plan.positionOnly && c.plan.updatedForSmoothing) ws.kfStoredState.KeepPositionOnly();
    WriteEpochSolution(c.status, ws.kfStoredState, static_cast<unsigned>(c.pass));
    // The residuals are replaced after KeepPassState has compared this epoch with the earlier
    // ones. An invalid epoch leaves the last valid residuals in place.
    if (valid) RememberResiduals();
    if (DebugOn()) WriteTimeValueLine(codeBias_.f, t, solver.postfit.codeDrift);
    if (c.plan.smooth) {
        droppedAmbiguityStates = removedStates;
        ProcessEpochSolution(o, c.status, ws.kfStoredState, dm.GetReferenceInfo(), c.pass, c.filling);
    }
    if (settings.options.changeDynamicOnSiteName && knownBaselineOn) RefineSite(c.status, valid);
    // Comes after the epoch is solved and written, so a changed override affects later epochs
    // only.
    if (valid) FollowBaselineLength(c.run, o, c.status);
    c.lastValid = valid;
}

void DGPSProcessor::HandSettingsToSolver(const RtkRunSettings& run, RtkEpochOverrides& overrides)
{
    solver_->ApplySettings(SolverSettingsFor(run, overrides));
    // The solver now has the overrides; a flag left set would make each steady step apply the
    // settings again.
    overrides.changed = false;
}

void DGPSProcessor::UpdateBiasFilters(const RtkRunSettings& run, const RtkEpochOverrides& o, double t)
{
    RtkSolver& solver = *solver_;
    const PostfitStats& pf = solver.postfit;
    UpdateCodeBiasFilters(t, run.sbasData, run.glonassData, solver.waasBias, pf.ca,
                          {{&solver.glnCode1Bias, &pf.ca}, {&solver.glnCode2Bias, &pf.p}});
    // The override governs the carrier filters only; the code filters above depend on the run's
    // data alone. A band without satellites in the postfit figures leaves its filter untouched.
    if (run.glonassData && o.estimateGlonassBiases != 0) {
        if (pf.l1.sats.Any()) solver.glnCarr1Bias.UpdateFromState(t, pf.l1, solver.filter.kalman);
        if (pf.l2.sats.Any()) solver.glnCarr2Bias.UpdateFromState(t, pf.l2, solver.filter.kalman);
    }
}

void DGPSProcessor::CheckKnownBaseline(PassContext& c)
{
    // A stored position was loaded at a segment boundary: the solution
    // that continues from it must stay near it.
    c.kbiPending = false;
    double d2 = 0.0, s2 = 0.0;
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = c.kbiPosition[i] - c.status.baseline[i];
        d2 += d[i] * d[i];
        s2 += c.kbiSigma[i] * c.kbiSigma[i];
    }
    Trace("\ncheck KBI: " + text::Fixed(d[0], 0, 3) + "," + text::Fixed(d[1], 0, 3) + ", " + text::Fixed(d[2], 0, 3) +
          ", " + text::Fixed(s2, 0, 3));
    // With sigmas of 1 m on each axis s2 is 3 and the limit 19 m²: a difference of (4, 1, 0) m
    // gives 17 and passes, (4, 2, 0) m gives 20 and fails.
    if (d2 > 3.0 * s2 + kKbiTolerance) {
        solver_->RequestReset(2, 6);
        // FinishEpoch then treats the epoch as unsolved, so neither its residuals nor its baseline
        // length are used further.
        c.status.valid = 0;
        Trace("\ncheck KBI failed");
    }
}

void DGPSProcessor::KeepPassState(PassContext& c)
{
    RtkSolver& solver = *solver_;
    FilterWorkspace& ws = *workspace_;
    solver.filter.kalman.CopyTo(&ws.kfStoredState);
    // Working copies, so that clearing slots below leaves the engine's exempt sets as they are.
    SvSet l1 = l1Exempt, l2 = l2Exempt;
    solver.filter.kalman.GetCorrectedAmbiguities(l1, l2);
    if (c.overrides.fixGlonass == 0) {
        ClearGlonassSlots(l1);
        ClearGlonassSlots(l2);
    }
    if (c.formStructure) {
        // A search result in (0, 1] is tracked from the searched state.
        const bool searched = c.ratio > 0.0 && c.ratio <= 1.0;
        const CarrierValueSet p1{previousL1.residuals, &previousL1.sats, &previousL1.excluded};
        const CarrierValueSet p2{previousL2.residuals, &previousL2.sats, &previousL2.excluded};
        const PostfitStats& pf = solver.postfit;
        // A ratio of 0.8 tracks from kfAmbState, one of 2.5 from kfStoredState with the flag true,
        // and 0 from kfStoredState with the flag false.
        data_->TrackAmbiguities(c.status, searched ? ws.kfAmbState : ws.kfStoredState, pf.l1, pf.l2,
                                previousResidualsStored, p1, p2, c.run.solver.main.fixingStrategy, l1, l2,
                                c.ratio > 1.0, c.pass);
    }
    // Removal comes after tracking, which still needs the full stored state. While filling, the
    // state keeps its ambiguities and the count stays 0.
    if (!c.filling) removedStates = ws.kfStoredState.RemoveSvs(&l1, &l2);
}

void DGPSProcessor::RememberResiduals()
{
    const PostfitStats& pf = solver_->postfit;
    KeepResiduals(previousL1, pf.l1, l1Exempt);
    KeepResiduals(previousL2, pf.l2, l2Exempt);
    // From a counter of 0, the first two valid epochs add the snapshot's ambiguities to the
    // excluded sets and the third no longer does; the cap below holds the counter at 2.
    if (previousResidualsCounter < 2) {
        // Just after a restored state the snapshot's ambiguities are new.
        const KfState& snap = workspace_->kfEpochSnapshot;
        for (int i = 0; i < snap.n1Count; ++i) previousL1.excluded.Set(snap.n1Slots[i]);
        for (int i = 0; i < snap.n2Count; ++i) previousL2.excluded.Set(snap.n2Slots[i]);
    }
    previousResidualsStored = true;
    previousResidualsCounter = std::min(previousResidualsCounter + 1, 2);
}

void DGPSProcessor::RefineSite(const EpochSolution& status, bool valid)
{
    // A negative or out-of-range index means that there is no site to refine.
    if (currentSite < 0 || static_cast<std::size_t>(currentSite) >= sites.size()) return;
    SiteRecord& site = sites[static_cast<std::size_t>(currentSite)];
    PosState ps{};
    solver_->filter.kalman.GetPosition(&ps);
    const int keys = status.l1BasisKeys + status.l2BasisKeys;
    const auto take = [&](int type) {
        site.x = status.baseline[0];
        site.y = status.baseline[1];
        site.z = status.baseline[2];
        site.sx = ps.sigma[0];
        site.sy = ps.sigma[1];
        site.sz = ps.sigma[2];
        site.type = type;
    };
    // More than four basis keys over both bands are needed, for example 3 on L1 and 2 on L2. A new
    // site is then taken at once, a refined one only for a smaller x sigma; sites of other types
    // stay unchanged.
    if (valid && keys > 4) {
        if ((site.type == SiteRecord::kRefined && site.sx > ps.sigma[0]) || site.type == SiteRecord::kNew)
            take(SiteRecord::kRefined);
    } else if (keys <= 4 && site.type == SiteRecord::kNew && site.sx > ps.sigma[0]) {
        // The type stays new, so a later epoch with enough keys replaces this position whatever
        // its sigma.
        take(SiteRecord::kNew);
    }
}

void DGPSProcessor::FollowBaselineLength(const RtkRunSettings& run, RtkEpochOverrides& o, const EpochSolution& status)
{
    // Short baselines need no ionosphere states; long ones no GLONASS
    // fixing or carrier biases.
    const double b2 = status.baseline[0] * status.baseline[0] + status.baseline[1] * status.baseline[1] +
                      status.baseline[2] * status.baseline[2];
    const double dKm = run.solver.supp.ionoMinBaselineKm;
    const bool vbs = data_->HasVirtualStation();
    // The squares are compared in m², and the factor of two between the limits keeps the setting
    // from flipping near one length. With a minimum of 10 km the states go off below 10 km and
    // come back above about 14.1 km, the latter only with L2 on both receivers.
    if (dKm * dKm * 1e6 > b2 && o.ionosphereEstimation == 'Y' && !vbs) {
        o.ionosphereEstimation = 'N';
        o.changed = true;
    } else if (dKm * dKm * 2e6 < b2 && o.ionosphereEstimation == 'N' && !vbs && run.bothL2) {
        o.ionosphereEstimation = 'Y';
        o.changed = true;
    }
    // Both options must be on in the settings; otherwise the length of the baseline changes
    // neither override.
    if (!settings.options.fixGlonass || !settings.options.estimateGlonassBiases) return;
    // Squared lengths: GLONASS comes on below 20 km with L2 on both receivers, else below about
    // 3.16 km, and goes off beyond about 28.3 km or 4.47 km. Between the two it stays as it is.
    const double limit = run.bothL2 ? 4e8 : 1e7;
    // The two overrides switch together; a pair with only one of them set matches neither case and
    // is left alone.
    const bool on = o.fixGlonass != 0 && o.estimateGlonassBiases != 0;
    const bool off = o.fixGlonass == 0 && o.estimateGlonassBiases == 0;
    if (on && b2 > 2.0 * limit) {
        o.fixGlonass = o.estimateGlonassBiases = 0;
        o.changed = true;
    } else if (off && b2 < limit) {
        o.fixGlonass = o.estimateGlonassBiases = 1;
        o.changed = true;
    }
}
