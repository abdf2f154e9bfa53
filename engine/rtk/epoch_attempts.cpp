// The attempts of one epoch: measurement updates, the reprocessing of an
// epoch whose outliers the filter could not isolate, the ambiguity search
// and the post-fit handling with its single-point cross-check.

#include <cmath>
#include <cstring>
#include <string>

#include "filter/trace_log.h"
#include "foundation/text.h"
#include "input/spp_solver.h"
#include "rtk/dgps_processor.h"
#include "rtk/pass_context.h"

namespace {

// Runs one epoch through update, ambiguity search and post-fit check, and repeats it when outliers
// spoil the result. A snapshot of the filter and its counters is taken first; each attempt either
// ends the epoch or goes back to that snapshot with changed settings and asks for another turn.
// The pass context carries the snapshot, the overrides and the attempt counter between turns. Both
// kinds of retry share that counter, each with its own limit.
constexpr int kMaxPostfitAttempts = 5;
constexpr int kMaxReprocessAttempts = 2;

} // namespace

// The Kalman state goes to the workspace, the counters and smoothers to the context, and the bias
// filters are saved by the engine. State that an attempt changes must be handled both here and in
// RestoreEpochSnapshot, or a retry starts from a mixture of old and new. The snapshot flag is set
// last and permits the retries.
void SaveEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c)
{
    RtkSolver& s = engine.Solver();
    RtkFilter& f = s.filter;
    FilterWorkspace& ws = engine.Workspace();
    f.kalman.CopyTo(&ws.kfEpochSnapshot);
    f.SaveAmbInfo(&c.age, &c.reject, &c.idle, &c.codeDriftAge, &c.pcoAge);
    c.smoother[0] = ws.ratioSmoother1.Value();
    c.smoother[1] = ws.ratioSmoother2.Value();
    c.smootherGain[0] = ws.ratioSmoother1.Gain();
    c.smootherGain[1] = ws.ratioSmoother2.Gain();
    std::memcpy(c.flags, s.previousFlags, sizeof c.flags);
    c.lastUpdateMs = f.lastUpdateMs;
    c.epochCount = f.epochCount;
    c.lastFixMs = f.lastFixMs;
    c.lastFixEpoch = f.lastFixEpoch;
    c.solverMs = s.currentMs;
    c.validEpochCount = s.validEpochCount;
    c.epoch = engine.storedEpoch;
    engine.SaveBiasFilters();
    c.snapshot = true;
}

// The snapshot flag stays set, so several attempts in a row can return to the same state.
void RestoreEpochSnapshot(DGPSProcessor& engine, DGPSProcessor::PassContext& c)
{
    RtkSolver& s = engine.Solver();
    RtkFilter& f = s.filter;
    FilterWorkspace& ws = engine.Workspace();
    f.kalman.CopyFrom(ws.kfEpochSnapshot);
    f.RestoreAmbInfo(&c.age, &c.reject, &c.idle, &c.codeDriftAge, &c.pcoAge);
    ws.ratioSmoother1.Reset(c.smoother[0]);
    ws.ratioSmoother2.Reset(c.smoother[1]);
    ws.ratioSmoother1.SetGain(c.smootherGain[0]);
    ws.ratioSmoother2.SetGain(c.smootherGain[1]);
    std::memcpy(s.previousFlags, c.flags, sizeof c.flags);
    f.lastUpdateMs = c.lastUpdateMs;
    f.epochCount = c.epochCount;
    f.lastFixMs = c.lastFixMs;
    f.lastFixEpoch = c.lastFixEpoch;
    s.validEpochCount = c.validEpochCount;
    engine.storedEpoch = c.epoch;
    f.ClearMeasBlocks(false);
    engine.RestoreBiasFilters();
}

// Whenever this returns Again, the snapshot has already been restored.
AttemptTurn DGPSProcessor::RunAttempt(PassContext& c)
{
    RtkSolver& solver = *solver_;
    RtkEpochOverrides& o = c.overrides;
    // The epoch is kept in milliseconds of the week and GpsTime takes seconds: 345600500 becomes
    // 345600.5.
    const GpsTime epochTime(data_->currentTime.GetWeek(), c.epochMs * 0.001);
    LoadSegmentBoundary(c);
    if (!solver.UpdateMeasurements(&c.status, epochTime, &data_->services, mode, 0)) {
        // No rover position: nothing to update or resolve.
        c.status = solver.solution;
        return AttemptTurn::Done;
    }
    // The counts are copied because later calls get &c.status to work on, and the decisions below
    // must rest on what the update itself reported.
    const BlockCounts k = BlockCounts::Of(c.status);
    if (c.attempt == 0 || o.kinematicsModel == 0) solver.ApplyArrow(&c.status);
    // Decided before the segment start and the ambiguity search, so a discarded attempt never
    // reaches them.
    if (c.snapshot && c.attempt < kMaxReprocessAttempts && ReprocessUnisolated(c, k)) return AttemptTurn::Again;
    if (k.u[0] == 0 && settings.options.cantIsolateMode == 1) ResetAfterMissingL1(c.run, k);
    StartSegmentFromState(c);
    if (c.initFromStructure) InitFromStructure(c);
    // Only the first attempt searches for ambiguities; a repeated one reports a ratio of 0.
    c.ratio = c.attempt != 0 ? 0.0
                             : solver.ResolveAmbiguities(c.status, c.formStructure ? &workspace_->kfAmbState : nullptr);
    solver.CollectSolution(&c.status);
    if (c.attempt != 0) {
        // A repeated attempt goes back to the epoch's own sigmas.
        c.savedSigmas.PutBack(o);
        HandSettingsToSolver(c.run, o);
    }
    // From attempt 5 on the result stands even if the check fails; postfitOk records the outcome.
    if (settings.options.postfitHandlingMode == 0 || c.attempt >= kMaxPostfitAttempts) {
        c.postfitOk = solver.CheckPostfit();
        return AttemptTurn::Done;
    }
    return PostfitAsksRetry(c, k) ? AttemptTurn::Again : AttemptTurn::Done;
}

// Index 0 and 1 are the L1 and L2 carrier blocks, 2 and 3 the code blocks. u counts satellites
// used; a positive s counts those skipped, and an s below -1 keeps an empty block from being
// treated as failed.
DGPSProcessor::BlockCounts DGPSProcessor::BlockCounts::Of(const EpochSolution& s)
{
    BlockCounts k;
    for (int i = 0; i < 4; ++i) {
        k.u[i] = s.updateSatellites[i];
        k.s[i] = s.updateStatus[i];
    }
    return k;
}

void DGPSProcessor::HandEpochToSolver(PassContext& c)
{
    // Each attempt works on the epoch as it came, with the settings it was
    // given for the attempt.
    if (c.overrides.changed) HandSettingsToSolver(c.run, c.overrides);
    solver_->SetEpoch(epochBlocks[0], epochBlocks[1], nullptr);
}

bool DGPSProcessor::ReprocessUnisolated(PassContext& c, const BlockCounts& k)
{
    // Outliers the filter could not isolate: back to the snapshot of the
    // last valid epoch, with wider sigmas or the configured model.
    RtkEpochOverrides& o = c.overrides;
    // At 0 only the static fallback below can trigger a retry, at 1 an empty code block also does,
    // and from 2 on an empty carrier block too.
    const int M = settings.options.cantIsolateMode;
    const bool bothL2 = c.run.bothL2;
    const int configured = c.run.solver.main.kinematicsModel;
    const bool staticMode = o.kinematicsModel != configured;
    // With M = 2 and no satellite used, a status of 3 marks the block as failed, while -2 does
    // not.
    const bool carrierL1Failed = M >= 2 && k.u[0] == 0 && k.s[0] >= -1;
    const bool carrierL2Failed = bothL2 && M >= 2 && k.u[1] == 0 && k.s[1] >= -1;
    const bool reprocess = (M >= 1 && k.u[2] == 0 && k.s[2] >= -1) || carrierL1Failed ||
                           (bothL2 && M >= 1 && k.u[3] == 0 && k.s[3] >= -1) || carrierL2Failed ||
                           (staticMode && c.run.multiStatic && (k.s[2] > 1 || k.s[0] > 1));
    if (!reprocess) return false;
    if (staticMode && c.run.multiStatic) {
        // Going back to the configured model does not count as an attempt and leaves the sigmas
        // alone.
        o.UseModel(configured);
    } else {
        // Kept before the first widening, so RunAttempt can later put the epoch's own sigmas back.
        // Every place that raises the counter from 0 must do this first.
        if (c.attempt == 0) c.savedSigmas = KeptSigmas::Of(c.overrides);
        ++c.attempt;
        const bool carrierReason = (M >= 2 && k.u[0] == 0) || (bothL2 && M >= 2 && k.u[1] == 0);
        if (!carrierReason && !c.postfitOk) {
            // The factor builds on sigmas already widened: a code sigma of 1 becomes 3 on the
            // first attempt, and on the second is multiplied by 9 to reach 27.
            for (int n = 0; n < c.attempt; ++n) {
                o.code1Sigma *= 3.0;
                o.code2Sigma *= 3.0;
                // Reached with an empty L1 carrier block only when M is 1, because from 2 on that
                // is a carrier reason and skips the widening.
                if (k.u[0] == 0) {
                    o.carr1Sigma *= 3.0;
                    o.carr2Sigma *= 3.0;
                    o.maxCarrierResidualNorm *= 3.0;
                }
            }
        }
    }
    // Without this flag HandEpochToSolver would not pass the new overrides on.
    o.changed = true;
    // Must precede the resets below, which would otherwise be undone by the restored filter state.
    RestoreEpochSnapshot(*this, c);
    Trace("\nreprocess Epoch");
    if ((M >= 2 && k.u[0] == 0 && k.s[0] > 0) || (bothL2 && M >= 2 && k.u[1] == 0 && k.s[1] > 0)) {
        ResetBlock(11);
        solver_->filter.Reset(ResetN1 | ResetN2);
    }
    return true;
}

void DGPSProcessor::ResetAfterMissingL1(const RtkRunSettings& run, const BlockCounts& k)
{
    // Reset what the failed blocks leave unusable.
    const bool allPassed = (k.u[0] != 0 || k.s[0] < -1) && (k.u[2] != 0 || k.s[2] < -1) &&
                           (!run.bothL2 || ((k.u[1] != 0 || k.s[1] < -1) && (k.u[3] != 0 || k.s[3] < -1)));
    if (allPassed) return;
    ResetBlock(!run.bothL2 || (k.u[1] != 0 && k.u[3] != 0) ? 2 : 10);
    Trace("\nno L1 carr measur\n");
}

void DGPSProcessor::InitFromStructure(PassContext& c)
{
    // Ambiguities of the structure an earlier pass formed.
    RtkSolver& solver = *solver_;
    // The structure is applied to a copy, and the filter takes it over only on success, so a
    // refusal leaves the filter's state as it was.
    KfState& work = workspace_->kfInitState2;
    solver.filter.kalman.CopyTo(&work);
    // Local copies, so clearing slots 64 to 95 when GLONASS is not fixed leaves the engine's own
    // exempt sets intact.
    SvSet l1 = l1Exempt, l2 = l2Exempt;
    solver.filter.kalman.GetCorrectedAmbiguities(l1, l2);
    if (c.overrides.fixGlonass == 0)
        for (std::uint16_t slot = 64; slot < 96; ++slot) {
            l1.Reset(slot);
            l2.Reset(slot);
        }
    const SolverSettings& set = c.run.solver;
    if (data_->UseAmbiguityStructure(&c.status, &work, set.main.fixingStrategy, &l1, &l2,
                                     set.supp.independentAmbiguityDrift, settings.options.asInitThreshold,
                                     c.run.passes.ambiguityInitOnce, !c.formStructure)) {
        solver.filter.kalman.CopyFrom(work);
        Trace("\nset init State\n");
    }
}

// Solves the epoch from its raw blocks with a fresh solver, independently of the filter. Only the
// reject mask decides the answer. It costs a full solution, so callers test their cheaper
// conditions first.
bool DGPSProcessor::CodeOutliersFound() const
{
    // The single-point check of the epoch.
    SppSolver spp;
    spp.Reset();
    const StationPosition& bp = solver_->baseStation.position;
    const double basePos[3] = {bp.x, bp.y, bp.z};
    spp.LoadDiffEpoch(epochBlocks[0], epochBlocks[1], basePos);
    spp.Solve(true);
    return spp.rejectMask.any();
}

bool DGPSProcessor::PostfitAsksRetry(PassContext& c, const BlockCounts& k)
{
    RtkSolver& solver = *solver_;
    RtkEpochOverrides& o = c.overrides;
    // At 1 the residuals are screened and checked but no retry follows; retries need 2 or more.
    const int P = settings.options.postfitHandlingMode;
    const bool supplementary = settings.options.supplementaryData;
    // Skipped and used satellites of the first code block. The early test needs more than 4
    // together: 2 skipped and 3 used qualify, 2 and 2 do not.
    const int s2 = k.s[2], u2 = k.u[2];
    // Code outliers behind a poor solution.
    if (c.snapshot && supplementary && P > 1 && s2 != 0 && c.status.positionSigma > 10.0 && s2 + u2 > 4 &&
        CodeOutliersFound()) {
        RestoreEpochSnapshot(*this, c);
        solver.RequestReset(2, 7);
        if (c.attempt == 0) c.savedSigmas = KeptSigmas::Of(c.overrides);
        ++c.attempt;
        return true;
    }
    const int rejected = ScreenPostfitResiduals(epochBlocks[1], solver.postfit, c.status);
    const bool r = solver.CheckPostfit();
    // Stored before any return below, because ReprocessUnisolated widens sigmas in a later attempt
    // only if this check failed.
    c.postfitOk = r;
    const int kin = o.kinematicsModel;
    // Even with a passed check and nothing rejected, model 0 with 2 skipped and 4 used goes on to
    // the single-point check; with 5 used the epoch is accepted.
    if (!c.snapshot || !supplementary || P < 2 || (rejected < 1 && r && (kin != 0 || s2 < 2 || u2 > 4))) return false;
    if (!CodeOutliersFound()) return false;

    RestoreEpochSnapshot(*this, c);
    if (rejected != 0 && !r) solver.RequestReset(0, 0);
    const std::string codeMessage = "\nreprocess Epoch due to code1 outliers: SkipNum=" + std::to_string(s2) +
                                    " UsedNum=" + std::to_string(u2) + "\n";
    if (kin != 0 && s2 > 1 && u2 < 5) {
        if (r) solver.RequestReset(2, 7);
        Trace(codeMessage);
    }
    const int configured = c.run.solver.main.kinematicsModel;
    if (configured != o.kinematicsModel && c.run.multiStatic) o.UseModel(configured);
    // Reads the model anew, since the line above may have changed it, whereas kin is still the
    // model this attempt ran with.
    if (o.kinematicsModel == 0 && s2 > 1 && u2 < 5) {
        o.UseModel(configured);
        Trace(codeMessage);
    }
    Trace("\nreprocess Epoch due to postfit residuals k=" + std::to_string(rejected) + " ret=" +
          std::to_string(r ? 1 : 0) + "\n");
    if (c.attempt == 0) {
        c.savedSigmas = KeptSigmas::Of(c.overrides);
        if (!r) o.changed = true;
    }
    ++c.attempt;
    return true;
}
