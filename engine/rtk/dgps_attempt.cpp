// The attempts of one epoch: measurement updates, the reprocessing of an
// epoch whose outliers the filter could not isolate, the ambiguity search
// and the post-fit handling with its single-point cross-check.

#include <cmath>
#include <cstring>
#include <string>

#include "filter/trace_log.h"
#include "foundation/text.h"
#include "input/spp_solver.h"
#include "rtk/dgps_pass_context.h"
#include "rtk/dgps_processor.h"

namespace {

// More attempts than the post-fit handling and the reprocessing can ask for.
constexpr int kAttemptGuard = 16;
constexpr int kMaxPostfitAttempts = 5;
// Attempts are counted jointly by both kinds of retry, so post-fit retries also use up this
// allowance.
constexpr int kMaxReprocessAttempts = 2;

} // namespace

// Records what an attempt may change, so that it can be undone. The filter state goes to the
// workspace, the counters, smoothers and flags to the pass context. c.snapshot is raised last, and
// RunAttempts restores only when it is set.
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

// Puts the filter back to where SaveEpochSnapshot found it. The snapshot is copied, not consumed,
// so one save serves several retries of the epoch. Settings and sigmas are not part of it;
// RunAttempts handles those itself.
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
    // The blocks still describe the abandoned attempt and do not belong to the restored state.
    f.ClearMeasBlocks(false);
    engine.RestoreBiasFilters();
}

// Repeats the epoch until a solution is accepted or the limits are reached. A retry restores the
// snapshot, adjusts settings or requests resets, reloads the epoch through retry and starts the
// loop again. The ambiguity search runs only while c.attempt is 0; later attempts report ratio 0.
void DGPSProcessor::RunAttempts(PassContext& c)
{
    RtkDataManager& dm = *data_;
    RtkSolver& solver = *solver_;
    FilterWorkspace& ws = *workspace_;
    SuppSettings& supp = live.supp;
    // M = 1 lets failed code blocks trigger reprocessing, M >= 2 failed carriers as well. P = 0
    // skips the residual screening, and P >= 2 permits retries after it.
    const int M = nepIni.cantIsolateMode;
    const int P = nepIni.postfitHandlingMode;
    const bool supplementary = dataIn.useSupplementaryData == 'Y';
    const GpsTime epochTime(dm.currentTime.GetWeek(), c.epochMs * 0.001);

    c.attempt = 0;
    c.postfitOk = true;
    c.ratio = 0.0;

    // Called only while c.attempt is still 0, before any scaling, so that step 10 brings back the
    // epoch's own values.
    const auto saveSigmas = [&] {
        c.savedSigmas[0] = supp.code1Sigma;
        c.savedSigmas[1] = supp.carr1Sigma;
        c.savedSigmas[2] = supp.code2Sigma;
        c.savedSigmas[3] = supp.carr2Sigma;
        c.savedSigmas[4] = supp.maxCarrierResidualNorm;
    };
    // The single-point check of the epoch: true when it finds code outliers.
    const auto codeOutliers = [&] {
        // A local solver keeps this check apart from the base station's own single-point context.
        SppSolver spp;
        spp.Reset();
        const StationPosition& bp = solver.baseStation.position;
        const double basePos[3] = {bp.x, bp.y, bp.z};
        spp.LoadDiffEpoch(epochBlocks[0], epochBlocks[1], basePos);
        spp.Solve(true);
        return spp.rejectMask.any();
    };
    const auto retry = [&] {
        // A retry works on the epoch as it came, with the settings it was
        // given for the retry.
        if (run.settingsChanged) {
            solver.ApplySettings(live);
            run.settingsChanged = false;
        }
        solver.SetEpoch(epochBlocks[0], epochBlocks[1], nullptr);
    };

    // Going back to the configured kinematics model in step 4 does not raise c.attempt, so the
    // loop needs a bound of its own.
    for (int guard = 0; guard < kAttemptGuard; ++guard) {
        // 1. A stored position at a segment boundary.
        LoadSegmentBoundary(c);
        // 2. Measurement updates.
        const bool updated = solver.UpdateMeasurements(&c.status, epochTime, &dm.services, mode, 0);
        if (!updated) {
            // No rover position: nothing to update or resolve.
            c.status = solver.solution;
            return;
        }
        // Blocks 0 and 1 are the L1 and L2 carriers, 2 and 3 the first and second code. A positive
        // status counts skipped satellites; below -1, an empty block is not treated as failed.
        const int u0 = c.status.updateSatellites[0], u1 = c.status.updateSatellites[1];
        const int u2 = c.status.updateSatellites[2], u3 = c.status.updateSatellites[3];
        const int s0 = c.status.updateStatus[0], s1 = c.status.updateStatus[1];
        const int s2 = c.status.updateStatus[2], s3 = c.status.updateStatus[3];
        const bool noL1 = u0 == 0;

        // 3. Baseline constraint.
        if (c.attempt == 0 || live.main.kinematicsModel == 0) solver.ApplyArrow(&c.status);

        // 4. Outliers the filter could not isolate: back to the snapshot.
        if (c.snapshot && c.attempt < kMaxReprocessAttempts) {
            // True while the live kinematics model differs from the configured one.
            const bool staticMode = live.main.kinematicsModel != mainIni.values.kinematicsModel;
            const bool carrierL1Failed = M >= 2 && u0 == 0 && s0 >= -1;
            const bool carrierL2Failed = bothL2 && M >= 2 && u1 == 0 && s1 >= -1;
            // A block has failed when it used no satellite although its status is -1 or higher.
            // While the live model differs and multiStatic is set, two or more skipped satellites
            // in first code or L1 carrier are enough.
            const bool reprocess = (M >= 1 && u2 == 0 && s2 >= -1) || carrierL1Failed ||
                                   (bothL2 && M >= 1 && u3 == 0 && s3 >= -1) || carrierL2Failed ||
                                   (staticMode && multiStatic && (s2 > 1 || s0 > 1));
            if (reprocess) {
                if (staticMode && multiStatic) {
                    // Only the model changes here and the attempt is not counted. Afterwards
                    // staticMode is false, so the next failure takes the other branch.
                    live.main.kinematicsModel = mainIni.values.kinematicsModel;
                } else {
                    if (c.attempt == 0) saveSigmas();
                    ++c.attempt;
                    const bool carrierReason = (M >= 2 && u0 == 0) || (bothL2 && M >= 2 && u1 == 0);
                    if (!carrierReason && !c.postfitOk) {
                        // The loop multiplies once per attempt. After a failed post-fit check on
                        // attempt 0, a code failure on attempt 1 raises c.attempt to 2, and a code
                        // sigma of 0.5 becomes 0.5 * 3 * 3 = 4.5.
                        for (int k = 0; k < c.attempt; ++k) {
                            supp.code1Sigma *= 3.0;
                            supp.code2Sigma *= 3.0;
                            // Carrier limits are widened only if L1 contributed nothing; otherwise
                            // the carrier keeps its weight.
                            if (u0 == 0) {
                                supp.carr1Sigma *= 3.0;
                                supp.carr2Sigma *= 3.0;
                                supp.maxCarrierResidualNorm *= 3.0;
                            }
                        }
                    }
                }
                run.settingsChanged = true;
                // Has to precede the resets below, because restoring afterwards would bring the
                // discarded ambiguities back.
                RestoreEpochSnapshot(*this, c);
                Trace("\nreprocess Epoch");
                if ((M >= 2 && u0 == 0 && s0 > 0) || (bothL2 && M >= 2 && u1 == 0 && s1 > 0)) {
                    ResetBlock(11);
                    solver.filter.Reset(ResetN1 | ResetN2);
                }
                retry();
                continue;
            }
        }

        // 5. No L1 carrier: reset what the failed blocks leave unusable.
        if (noL1 && M == 1) {
            const bool allPassed = (u0 != 0 || s0 < -1) && (u2 != 0 || s2 < -1) &&
                                   (!bothL2 || ((u1 != 0 || s1 < -1) && (u3 != 0 || s3 < -1)));
            if (!allPassed) {
                // The choice is 10 only when both carriers are in use and the L2 carrier or second
                // code used no satellite.
                ResetBlock(!bothL2 || (u1 != 0 && u3 != 0) ? 2 : 10);
                Trace("\nno L1 carr measur\n");
            }
        }

        // 6. Segment start from a stored filter state.
        StartSegmentFromState(c);

        // 7. Ambiguities of the structure formed by an earlier pass.
        if (c.initFromStructure) {
            // The structure is tried on a copy, which replaces the filter state only on success.
            KfState& work = ws.kfInitState2;
            solver.filter.kalman.CopyTo(&work);
            SvSet l1 = l1Exempt, l2 = l2Exempt;
            solver.filter.kalman.GetCorrectedAmbiguities(l1, l2);
            if (live.fixGlonass == 0)
                for (std::uint16_t slot = 64; slot < 96; ++slot) {
                    // With GLONASS fixing off, slots 64 to 95 are taken out of both sets before
                    // they are offered to the structure.
                    l1.Reset(slot);
                    l2.Reset(slot);
                }
            if (dm.UseAmbiguityStructure(&c.status, &work, mainIni.values.fixingStrategy, &l1, &l2,
                                         suppIni.values.independentAmbiguityDrift, nepIni.asInitThreshold,
                                         run.ambiguityInitOnce, !c.formStructure)) {
                solver.filter.kalman.CopyFrom(work);
                Trace("\nset init State\n");
            }
        }

        // 8, 9.
        c.ratio = c.attempt != 0 ? 0.0
                                 : solver.ResolveAmbiguities(c.status, c.formStructure ? &ws.kfAmbState : nullptr);
        solver.CollectSolution(&c.status);

        // 10. A repeated attempt goes back to the epoch's own sigmas.
        if (c.attempt != 0) {
            // Widened sigmas hold for a single attempt. Applying them here also delivers other
            // pending changes, so settingsChanged can be cleared.
            supp.code1Sigma = c.savedSigmas[0];
            supp.carr1Sigma = c.savedSigmas[1];
            supp.code2Sigma = c.savedSigmas[2];
            supp.carr2Sigma = c.savedSigmas[3];
            supp.maxCarrierResidualNorm = c.savedSigmas[4];
            solver.ApplySettings(live);
            run.settingsChanged = false;
        }

        // 12. Without post-fit handling, or after enough attempts.
        if (P == 0 || c.attempt >= kMaxPostfitAttempts) {
            // Tested ahead of the retry rules, so the last permitted attempt is kept whatever its
            // post-fit result.
            c.postfitOk = solver.CheckPostfit();
            return;
        }

        // 11a. Code outliers behind a poor solution.
        if (c.snapshot && supplementary && P > 1 && s2 != 0 && c.status.positionSigma > 10.0 && s2 + u2 > 4 &&
            codeOutliers()) {
            // Reached only with at least five code satellites, used and skipped together: 3 used
            // and 2 skipped pass, 3 and 1 do not. The single-point solve stands last in the
            // condition because it costs the most. The reset is requested after the restore so
            // that it acts on the restored state.
            RestoreEpochSnapshot(*this, c);
            solver.RequestReset(2, 7);
            if (c.attempt == 0) saveSigmas();
            ++c.attempt;
            retry();
            continue;
        }

        // 11b.
        const int k = ScreenPostfitResiduals(epochBlocks[1], solver.postfit, c.status);
        const bool r = solver.CheckPostfit();
        // Kept in the context because step 4 of the next attempt reads it when deciding whether to
        // widen the sigmas.
        c.postfitOk = r;
        const int kin = live.main.kinematicsModel;
        // A solution is accepted when screening finds nothing and the check passes, except under
        // model 0 with two or more skipped and at most four used code satellites. With kin = 0, s2
        // = 2 and u2 = 4 it goes on to the single-point check; with u2 = 5 it returns.
        if (!c.snapshot || !supplementary || P < 2 || (k < 1 && r && (kin != 0 || s2 < 2 || u2 > 4))) return;

        // 11c.
        if (!codeOutliers()) return;
        // From here on the attempt is given up; k, r, kin, s2 and u2 still describe it and steer
        // the retry.
        RestoreEpochSnapshot(*this, c);
        if (k != 0 && !r) solver.RequestReset(0, 0);
        const std::string codeMessage = "\nreprocess Epoch due to code1 outliers: SkipNum=" + std::to_string(s2) +
                                        " UsedNum=" + std::to_string(u2) + "\n";
        // kin is the model the rejected attempt ran with, whereas the test further down reads the
        // live model, which may have changed by then.
        if (kin != 0 && s2 > 1 && u2 < 5) {
            if (r) solver.RequestReset(2, 7);
            Trace(codeMessage);
        }
        const int configured = mainIni.values.kinematicsModel;
        if (configured != live.main.kinematicsModel && multiStatic) {
            live.main.kinematicsModel = configured;
            run.settingsChanged = true;
        }
        // Still true after a switch under multiStatic only if the configured model is itself 0.
        if (live.main.kinematicsModel == 0 && s2 > 1 && u2 < 5) {
            live.main.kinematicsModel = configured;
            run.settingsChanged = true;
            Trace(codeMessage);
        }
        Trace("\nreprocess Epoch due to postfit residuals k=" + std::to_string(k) + " ret=" + std::to_string(r ? 1 : 0) +
              "\n");
        if (c.attempt == 0) {
            // Must come before the increment, since step 10 of the next attempt copies these
            // values back.
            saveSigmas();
            if (!r) run.settingsChanged = true;
        }
        ++c.attempt;
        retry();
    }
    // The guard is far above what the rules above can ask for.
    c.postfitOk = solver.CheckPostfit();
}
