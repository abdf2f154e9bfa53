// The engine's run: preparation, the run-start adjustments of the settings,
// the passes (alternately backward and forward), the filter resets shared
// by the passes and the epoch loop, and the return to the constructed state.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter/trace_log.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "rtk/dgps_processor.h"
#include "rtk/filter_helpers.h"

namespace {

// Takes a run from its preparation through the passes to its result, and holds the resets and
// interval settings that the epoch loop calls as well. Process first adjusts the settings to what
// the files hold, then starts each pass, hands it to ProcessPass and prepares the filter for the
// opposite direction. The order of the adjustments matters, because later ones build on values
// changed by earlier ones. Terminate undoes the run's state and is also the way out after an
// abort. Success is judged by the pass files; other causes go into outcome.
bool Bit(const SvBits& list, int pass) { return pass >= 0 && static_cast<std::size_t>(pass) < list.size() && list.test(static_cast<std::size_t>(pass)); }

// The trace line is written only when the smoother reports that its reset did something.
void ResetRatioSmoother(ContrastRatioFilter& f)
{
    if (f.Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

std::string Fixed2(double v) { return text::Fixed(v, 0, 2); }

} // namespace

int DGPSProcessor::Process()
{
    WorkspaceBinding binding(*workspace_);
    const auto recording = outcome.Start();
    // Remembered so that the end of the run reports only the failures added since this point.
    const std::size_t failuresBefore = fileFailures_.size();

    // 1. Preparation; the run needs both receivers.
    PrepareRun();
    RtkDataManager& dm = *data_;
    if (dm.receiverCount < dm.minReceiversPerEpoch) return 0;

    // 2. Segment switches.
    segmentsUsed = nepIni.useSegment == 'Y';
    segmentsFormed = nepIni.formSegment == 'Y';

    // 3. What the two files hold.  The L2 test takes the class the run
    // assembles, so that the flag agrees with the epochs the filter sees.
    const int l2Class = dm.l2CodeChoice;
    FormatFile* base = dm.slots.size() > 0 ? dm.slots[0].file.get() : nullptr;
    FormatFile* rover = dm.slots.size() > 1 ? dm.slots[1].file.get() : nullptr;
    // Both files must have the phase class; L2 in one of them alone gives a single-frequency run.
    bothL2 = base != nullptr && rover != nullptr && base->HasPhase(l2Class) && rover->HasPhase(l2Class);
    if (!bothL2 && nepIni.useP2 == 'Y' && base != nullptr && rover != nullptr && base->HasPhase(3) &&
        rover->HasPhase(3))
        Trace("\nNo L2 used: the files record only civil L2 phase and \"Use P2 slot\" is Y\n");
    multiStatic = staticOccupations > 1;
    glonassData = (base != nullptr && base->HasGlonassNav()) || (rover != nullptr && rover->HasGlonassNav());
    sbasData = (base != nullptr && base->HasSbasNav()) || (rover != nullptr && rover->HasSbasNav());
    filesHaveGlonassNav = glonassData;
    filesHaveSbasNav = sbasData;

    int passCount = run.passCount;
    if (passCount > RunSwitches::kMaxPasses) {
        Trace("\nWhole Number of Runs " + std::to_string(passCount) + " limited to " +
              std::to_string(RunSwitches::kMaxPasses) + "\n");
        passCount = RunSwitches::kMaxPasses;
        // Written back because ReportProgress divides by run.passCount; with the old number the
        // percentage would not reach 100.
        run.passCount = passCount;
    }
    if (staticOccupations == 0 && passCount >= 4) nepIni.adaptiveStaticDetection = 'N';

    // 4. GLONASS ambiguity fixing.
    glonassFixing = false;
    if (live.main.useGlonass == 'Y' && useGlonass) {
        GlonassChannelTable& channels = workspace_->glonassChannels;
        // Entry i of the table belongs to satellite number 33 + i. The table is filled even if
        // fixing stays off.
        for (int i = 0; i < GlonassChannelTable::kEntries; ++i) channels.channel[i] = dm.ephemeris.GetGloChannel(33 + i);
        if (glonassData && live.fixGlonass != 0) glonassFixing = true;
    }

    // 5. Synchronisation and base interpolation.
    dm.twoReceiverSync = multiStatic || live.main.kinematicsModel != 0;
    const double interval = dm.GetCommonInterval();
    // Without valid data bounds the span is 0, so the ten-interval test below fails and base
    // interpolation stays allowed.
    const double span = dm.dataStart.IsValid() && dm.dataEnd.IsValid() ? dm.dataEnd - dm.dataStart : 0.0;
    // True for one static occupation, at most one kinematic one and at least ten intervals of
    // data, for example 300 s at 30 s. The interval is tested first, which also keeps the division
    // away from 0.
    const bool oneShortOccupation = staticOccupations == 1 && kinematicOccupations <= 1 && interval > 0.0 &&
                                    span / interval >= 10.0;
    dm.allowBaseInterpolation = !oneShortOccupation;

    // 6. Without GLONASS fixing the ratio is smoothed over twice the epochs.
    if (!glonassFixing) {
        // Has to come before ratioSmoothingBase is taken from suppIni below, since all later
        // smoothing lengths are derived from that base.
        suppIni.values.ratioSmoothingInterval *= 2;
        live.supp.ratioSmoothingInterval *= 2;
    }

    // 7. Single- or dual-frequency run.
    if (bothL2) {
        // The first-frequency sigmas take the values of the second. Configured and live values are
        // changed alike here and in the other branch, so the two stay in step.
        live.supp.code1Sigma = live.supp.code2Sigma;
        suppIni.values.code1Sigma = suppIni.values.code2Sigma;
        live.supp.carr1Sigma = live.supp.carr2Sigma;
        suppIni.values.carr1Sigma = suppIni.values.carr2Sigma;
    } else {
        // These changes add to or scale the present values, so the result depends on the block
        // running once for each preparation of the settings.
        live.supp.ionoPpmFactor += 1.0;
        suppIni.values.ionoPpmFactor += 1.0;
        nepIni.segmentStabilityTime += 110.0;
        live.supp.maxCarrierResidualNorm *= 1.5;
        suppIni.values.maxCarrierResidualNorm *= 1.5;
        if (live.main.fixingReliability != 0 && staticOccupations != 1) {
            live.supp.cycleSlipWarning = 1;
            suppIni.values.cycleSlipWarning = 1;
        }
    }

    // 8. The first pass runs backward.
    ppTst.backwardProcessing = 'Y';
    dm.StartBackwardPass();
    // This start only shows whether there is an epoch at all. The failure is recorded and the run
    // goes on; the loop below starts pass 0 again.
    if (!dm.epochAvailable) outcome.Fail(RunCause::kNoEpochs);
    CloseRunFile(backwardState_);
    backwardList.Clear();

    // 9. A virtual base station: its phases are questionable.
    if (dm.HasVirtualStation()) {
        live.supp.phaseQuestionable = 'Y';
        live.useSupplementaryData = 1;
    }

    // 10. Settings that follow the data interval.
    ratioSmoothingBase = suppIni.values.ratioSmoothingInterval;
    // No epoch has been solved yet, so false keeps the baseline-dependent part out. The call also
    // raises run.settingsChanged, which gets the adjusted settings to the solver at the first
    // processed epoch.
    ApplyIntervalSettings(interval, false);

    // 11.
    biasCopies = std::make_unique<BiasCopies>(workspace_.get());

    // 12. The passes.
    for (int n = 0; n < passCount; ++n) {
        // Even passes run backward and odd ones forward. Each direction has one list and one state
        // file, so pass 2 replaces what pass 0 left in its list.
        if (n % 2 == 0) {
            ppTst.backwardProcessing = 'Y';
            dm.StartBackwardPass();
            CloseRunFile(backwardState_);
            backwardList.Clear();
        } else {
            ppTst.backwardProcessing = 'N';
            dm.StartForwardPass();
            CloseRunFile(forwardState_);
            forwardList.Clear();
        }

        // Done in the first pass only, because the antenna offsets are worked into
        // live.knownBaseline in place and would be counted twice if this ran again.
        if (n == 0) {
            double b[3] = {baseCoord[0], baseCoord[1], baseCoord[2]};
            if (baseSource != -1) {
                const TimeTaggedRecord* occ = baseOccupations.SeekTime(dm.currentTime);
                dm.services.SetStationPosition(0, b[0], b[1], b[2]);
                dm.services.GetStationPcoL1(0, occ->antennaHeight, &basePco[0], &basePco[1], &basePco[2]);
                for (int i = 0; i < 3; ++i) b[i] += basePco[i];
                if (knownBaselineOn) {
                    // Moving the base from its mark to the antenna must not move the rover. On one
                    // axis, an offset of 0.1 m turns a baseline of 50.0 m into 49.9 m.
                    live.knownBaseline.x -= basePco[0];
                    live.knownBaseline.y -= basePco[1];
                    live.knownBaseline.z -= basePco[2];
                }
                RtkSolver& solver = *solver_;
                const bool changed = solver.baseStation.Update(BaseCoordRecord{b[0], b[1], b[2], baseSource},
                                                               &dm.services);
                Trace("\n[Base coord changed: " + Fixed2(b[0]) + " " + Fixed2(b[1]) + " " + Fixed2(b[2]) +
                      ", ID = " + std::to_string(baseSource) + " ]\n");
                // A different base makes the rover position found from the old one useless, so it
                // is dropped. With the same base a valid position is set anew from the corrected
                // base and baseline.
                if (changed) {
                    solver.roverState.Clear();
                    knownSite = 'N';
                } else if (solver.roverState.position.valid) {
                    const double kb[3] = {live.knownBaseline.x, live.knownBaseline.y, live.knownBaseline.z};
                    solver.roverState.SetPosition(b, kb, &dm.services);
                }
            }
            // Sites the host only named are dropped unless one names the base.
            const bool anyBaseKey = std::any_of(sites.begin(), sites.end(), [](const SiteRecord& s) {
                return s.flags == 0 && s.type == SiteRecord::kAdded;
            });
            if (!anyBaseKey)
                sites.erase(std::remove_if(sites.begin(), sites.end(),
                                           [](const SiteRecord& s) { return s.type == SiteRecord::kAdded; }),
                            sites.end());
            if (knownBaselineOn) {
                double kb[3] = {live.knownBaseline.x, live.knownBaseline.y, live.knownBaseline.z};
                if (baseSource != -1) {
                    // The base offset cancels here: b includes it and kb has it taken off, so the
                    // sum is the rover's position without antenna offsets.
                    dm.services.SetStationPosition(1, b[0] + kb[0], b[1] + kb[1], b[2] + kb[2]);
                    const TimeTaggedRecord* occ = roverOccupations.SeekTime(dm.currentTime);
                    double pco[3] = {0, 0, 0};
                    dm.services.GetStationPcoL1(1, occ->antennaHeight, &pco[0], &pco[1], &pco[2]);
                    // Completes the baseline from antenna to antenna. With 49.9 m from above and a
                    // rover offset of 0.15 m, it becomes 50.05 m.
                    for (int i = 0; i < 3; ++i) kb[i] += pco[i];
                    live.knownBaseline.x = kb[0];
                    live.knownBaseline.y = kb[1];
                    live.knownBaseline.z = kb[2];
                }
                RoverState& rs = solver_->roverState;
                // The solver's rover state gets the corrected baseline and its sigmas first; the
                // pending flag is set last, when they are complete.
                for (int i = 0; i < 3; ++i) rs.knownBaseline[i] = kb[i];
                rs.knownBaselineSigma[0] = live.knownBaseline.sx;
                rs.knownBaselineSigma[1] = live.knownBaseline.sy;
                rs.knownBaselineSigma[2] = live.knownBaseline.sz;
                rs.knownBaselinePending = 1;
            }
        }

        dm.ClearAmbiguityStructure(Bit(run.clearAs, n));
        OpenPassFiles(static_cast<unsigned>(n));
        // The structure is formed after a pass has ended, so a pass can use only one left by an
        // earlier pass.
        dm.asInUse = Bit(run.useAsForRawData, n) && dm.asFormed;
        // Halved once, before the second pass; the lower value also holds for the passes after it
        // and for forming the ambiguity structure.
        if (n == 1 && nepIni.decreaseRatioThreshold == 'Y') nepIni.ratioThresholdInit *= 0.5;
        AdjustForSegments();

        const bool saveProjected = Bit(run.saveProjectedState, n);
        const bool saveUpdated = Bit(run.saveUpdatedState, n);
        const bool smooth = Bit(run.smoothSolution, n);
        const bool formAs = Bit(run.formAs, n);
        // A smoothing pass asks for the kind of state the previous pass did not save: after
        // updated states it wants projected ones, and the other way round. Saving updated states,
        // smoothing or forming the structure each require the filter state to be kept.
        ProcessPass(saveProjected, Bit(run.initFromAs, n) && dm.asFormed, formAs, saveUpdated || smooth || formAs,
                    Bit(run.positionOnly, n), saveProjected || (smooth && previousPassSavedUpdated),
                    saveUpdated || (smooth && previousPassSavedProjected), smooth, n);

        // An aborted pass is not finished and forms no ambiguity structure. The flag stays set for
        // the check after the loop.
        if (abort_.load()) {
            ClosePFile();
            break;
        }
        FinishPass(n);
        if (formAs) dm.FormAmbiguityStructure(nepIni.fixingReliability, n, nepIni.ratioThresholdInit, DebugOn());

        RtkSolver& solver = *solver_;
        if (Bit(run.resetRtk, n)) {
            // The bias filters are put aside around the reset, so the next pass starts with the
            // biases this pass found even though everything else begins afresh.
            SaveBiasFilters();
            ResetFilter();
            ResetRatioSmoother(workspace_->ratioSmoother1);
            ResetRatioSmoother(workspace_->ratioSmoother2);
            solver.filter.ClearMeasBlocks(true);
            RestoreBiasFilters();
        } else {
            ResetRatioSmoother(workspace_->ratioSmoother1);
            ResetRatioSmoother(workspace_->ratioSmoother2);
            solver.filter.ClearMeasBlocks(true);
            // The next pass runs the other way round.
            ReverseFilterVelocity();
        }
        previousPassSavedProjected = saveProjected;
        previousPassSavedUpdated = saveUpdated;
        // Residuals from the end of this pass are not handed to the next one as its previous
        // epoch. The counter at 2 also keeps the snapshot's slots out of the new exclusions.
        previousResidualsStored = false;
        previousResidualsCounter = 2;
    }

    // 13. The run's end.
    biasCopies.reset();
    // Read before Terminate, which sets the flag back to false.
    const bool aborted = abort_.load();
    if (aborted) {
        outcome.Fail(RunCause::kAborted);
        Terminate();
    } else {
        SmoothSolutions();
        ReplayCompareFile(false);  // a compare.bin that cannot be read back is a recorded file failure
    }
    // 14.
    ClosePFile();
    // Compared after smoothing, replay and the last close, so failures recorded there count too.
    // The result 1 means that no pass file failed; an abort without such a failure also returns 1,
    // with its cause in outcome.
    if (fileFailures_.size() > failuresBefore) {
        std::string text = "RTK run: a pass file failed:";
        for (std::size_t i = failuresBefore; i < fileFailures_.size(); ++i) text += " " + fileFailures_[i] + ";";
        Diagnostic(text + "\n", DiagStream::Err);
        return 0;
    }
    return 1;
}

// Takes the interval s in seconds. It runs at the start of the run and again from the epoch loop
// whenever a step settles or the settings changed.
void DGPSProcessor::ApplyIntervalSettings(double s, bool lastEpochValid)
{
    SuppSettings& supp = live.supp;
    const int limit = static_cast<int>(std::trunc(2.5 * s));
    // A limit no longer than one interval would expire between two epochs, so it is raised to 2.5
    // intervals. At 30 s, a limit of 20 becomes 75 and one of 60 stays. Raised values remain when
    // the interval later gets shorter.
    for (int* v : {&supp.maxDataHole, &supp.maxAmbiguityAge, &supp.maxIonosphereAge, &supp.maxCodeBiasAge})
        if (*v <= s) *v = limit;
    // Below 0.4 s the truncated limit is 0, so these two ages are held at 1 or more.
    supp.maxAmbiguityAge = std::max(supp.maxAmbiguityAge, 1);
    supp.maxIonosphereAge = std::max(supp.maxIonosphereAge, 1);
    const int base = ratioSmoothingBase;
    // Starts from the stored base each time, so repeated calls do not shrink the value further. A
    // base of 100 gives 20 epochs at 5 s; at 30 s it gives 3, which the next line lifts to 6.
    // Intervals under 1 s use the base as it is.
    int ratio = s >= 1.0 ? static_cast<int>(std::trunc(base / s)) : base;
    supp.ratioSmoothingInterval = std::max(ratio, 6);
    // The configured span is multiplied by the interval, so it covers the same number of epochs at
    // any data rate.
    data_->settings.minAmbiguitySpan = s * nepIni.minAmbiguitySpan;

    // Only for a single static baseline, where the length of the last valid solution also holds
    // for the coming epochs.
    if (lastEpochValid && !multiStatic && live.main.kinematicsModel == 0) {
        const EpochSolution& last = solver_->solution;
        const double b = std::sqrt(last.baseline[0] * last.baseline[0] + last.baseline[1] * last.baseline[1] +
                                   last.baseline[2] * last.baseline[2]);
        const ObsInputManager& dm = *data_;
        const double span = dm.dataStart.IsValid() && dm.dataEnd.IsValid() ? dm.dataEnd - dm.dataStart : 0.0;
        const int stability = static_cast<int>(std::trunc(AmbiguityStabilityEpochs(s, b, bothL2, span)));
        supp.stabilityInterval = stability;
        suppIni.values.stabilityInterval = stability;
        // Replaces the length set above with one twelve times as long, limited to 3600 s of data
        // from 1 s intervals upward. A base of 400 at 10 s gives 480 epochs or 4800 s, which is
        // cut to 360.
        double r = s >= 1.0 ? std::trunc(12.0 * base / s) : 12.0 * base;
        if (s >= 1.0 && r * s > 3600.0) r = std::trunc(3600.0 / s);
        supp.ratioSmoothingInterval = std::max(static_cast<int>(r), 6);
    }
    run.settingsChanged = true;
}

void DGPSProcessor::ReportProgress(int pass)
{
    const int count = std::max(run.passCount, 1);
    // Each pass has an equal share of the whole: half way through pass 1 of two gives (50 + 100) /
    // 2 = 75.
    const int percent = (data_->GetProgressPercent() + 100 * pass) / count;
    progress_.store(percent);
    // The host is called only when the whole percentage changes; progress_ is already up to date
    // for anyone who polls it.
    if (percent == lastPercent || notify_ == nullptr) return;
    lastPercent = percent;
    // A non-zero answer from the host asks for a stop. The epoch loop sees the flag before its
    // next epoch.
    if (notify_(notifyContext_, static_cast<int>(static_cast<int16_t>(percent))) != 0) abort_.store(true);
}

void DGPSProcessor::SaveBiasFilters()
{
    // The copies exist only while Process runs its passes; outside that time saving and restoring
    // do nothing.
    if (!biasCopies) return;
    const RtkSolver& s = *solver_;
    biasCopies->waas = s.waasBias;
    biasCopies->gln1 = s.glnCode1Bias;
    biasCopies->gln2 = s.glnCode2Bias;
    biasCopies->carr1 = s.glnCarr1Bias;
    biasCopies->carr2 = s.glnCarr2Bias;
}

// Has to mirror SaveBiasFilters field by field; a filter added to one of the two must be added to
// the other.
void DGPSProcessor::RestoreBiasFilters()
{
    if (!biasCopies) return;
    RtkSolver& s = *solver_;
    s.waasBias = biasCopies->waas;
    s.glnCode1Bias = biasCopies->gln1;
    s.glnCode2Bias = biasCopies->gln2;
    s.glnCarr1Bias = biasCopies->carr1;
    s.glnCarr2Bias = biasCopies->carr2;
}

void DGPSProcessor::ResetBlock(int type)
{
    // The solver's reset clears the residual smoothers, restarts the GST
    // estimators and the solution counter, traces the type, forgets the
    // rover's place for types 2, 7 and 9 and resets the filter's blocks.  It
    // is applied at once: a request left for the next epoch would only
    // repeat it.
    RtkSolver& s = *solver_;
    s.Reset(type, 0);
    // Only types 2 and 9 clear the rover state here, so Terminate, which uses type 7, clears it
    // itself.
    if (type == 9 || type == 2) s.roverState.Clear();
}

// Shared by the automatic reset in the epoch loop and the reset between passes. The signal means
// and the live settings are left as they are.
void DGPSProcessor::ResetFilter()
{
    ResetBlock(9);
    // The value -1 means that no epoch has been written since the reset; it drops the old
    // reference for the time-out.
    firstEpochSecond = -1;
    data_->ResetReferences();
    storedEpoch = EpochBlock{};
    previousResidualsStored = false;
}

int DGPSProcessor::Terminate()
{
    WorkspaceBinding binding(*workspace_);
    // The files are closed before the scratch files are removed, since some platforms refuse to
    // delete an open file. A debug run keeps them.
    CloseRunFiles();
    if (!DebugOn()) RemoveScratchFiles();
    logEnabled_ = false;
    baseSource = -1;
    firstEpochSecond = -1;
    segmentsFormed = segmentsUsed = segmentsLoaded = false;
    knownBaselineOn = false;
    run = RunSwitches();
    previousPassSavedUpdated = previousPassSavedProjected = false;
    replaying = false;
    staticOccupations = kinematicOccupations = 0;
    antennaGiven[0] = antennaGiven[1] = false;
    preciseType = 0;
    productPath.clear();
    progress_.store(0);
    // Cleared so that the next run does not stop at its first epoch; Process has taken its own
    // copy by then.
    abort_.store(false);
    snrMean = smoothingMean = 0.0;
    // With the count at 0, the first epoch of the next run sets both means by itself.
    statCount = 0;
    startSet = endSet = false;
    startTime = endTime = GpsTime();
    mode = 0;
    useGps = useGlonass = useSbas = true;
    sites.clear();
    forwardList = EpochIndexList();
    backwardList = EpochIndexList();
    compareList = EpochIndexList();
    baseOccupations.Clear();
    roverOccupations.Clear();
    timeMarks.clear();
    // The segment lists, the static periods and the ambiguity structure
    // are emptied here by their owners' clear steps.
    data_->ResetReferences();
    data_->CloseAll();

    // A whole reset of the RTK core (the trace is off by now).
    RtkSolver& s = *solver_;
    ResetBlock(7);
    s.roverState.Clear();
    storedEpoch = EpochBlock{};
    s.carr1ResidSmoother.Reset(0.0);
    s.carr2ResidSmoother.Reset(0.0);
    s.filter.Reset(ResetAll);
    // Drops a reset that was requested but not yet carried out, such as one from the
    // known-baseline check, so that it does not hit the next run.
    s.pendingResetType = s.pendingResetReason = 0;
    solverAntennaGiven[0] = solverAntennaGiven[1] = false;
    s.baseAntennaCorrection = s.roverAntennaCorrection = 0;
    // The smoothing-correction arrays of the final solutions are freed here.
    return 1;
}
