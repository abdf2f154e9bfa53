// The engine's run: preparation, the run-start adjustments of the settings,
// the passes (alternately backward and forward), the filter resets shared
// by the passes and the epoch loop, and the return to the constructed state.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter/trace_log.h"
#include "foundation/diagnostics.h"
#include "foundation/saturated_int.h"
#include "foundation/text.h"
#include "rtk/dgps_processor.h"
#include "rtk/filter_helpers.h"
#include "passes/pass_files.h"
#include "rtk/pass_context.h"

namespace {

void ResetRatioSmoother(ContrastRatioFilter& f)
{
    if (f.Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

std::string Fixed2(double v) { return text::Fixed(v, 0, 2); }

} // namespace

DGPSProcessor::PassSteps::PassSteps(DGPSProcessor& p, const RtkRunSettings& run, RtkEpochOverrides& overrides)
    : OptionSteps(p), p_(p), run_(run), overrides_(overrides)
{
}

void DGPSProcessor::PassSteps::StartPass(PassPlan& plan)
{
    RtkDataManager& dm = *p_.data_;
    const RunSwitches& lists = run_.passes;
    const int n = plan.pass;
    dm.ClearAmbiguityStructure(Listed(lists.clearAs, n));
    dm.asInUse = Listed(lists.useAsForRawData, n) && dm.asFormed;
    if (n == 1 && p_.settings.options.decreaseRatioThreshold) overrides_.ratioThresholdInit *= 0.5;
    p_.AdjustForSegments(run_, overrides_);
    plan.initFromStructure = plan.initFromStructure && dm.asFormed;
}

void DGPSProcessor::PassSteps::EndOwnPassFiles(const PassPlan& plan)
{
    // A compare.bin that cannot be read back is recorded as a file failure,
    // which fails the run; the pass's files are closed all the same.
    p_.FinishSmoothingPass(static_cast<unsigned>(plan.pass));
    // The handles keep the record that the files exist, so that a later
    // pass reopens the smoothed states instead of starting them anew.
    p_.files_.Close(p_.deltaDump_);
    p_.files_.Close(p_.smoothedState_);
}

void DGPSProcessor::PassSteps::FinishPass(const PassPlan& plan)
{
    if (plan.formStructure)
        p_.data_->FormAmbiguityStructure(p_.settings.options.fixingReliability, plan.pass, overrides_.ratioThresholdInit,
                                         p_.DebugOn());
    p_.ResetBetweenPasses(plan.resetFilter);
    p_.previousResidualsStored = false;
    p_.previousResidualsCounter = 2;
}

void DGPSProcessor::PassSteps::DeliverFinalSolutions()
{
    p_.smoothing.Run(
        p_.replay_, [this] { return p_.ReplayCompareFile(true); }, [this] { p_.AdvanceSolution(true); },
        [](const CompareRecord& r) { return BandSmoother::Vec3{r.afterFix[0], r.afterFix[1], r.afterFix[2]}; });
    p_.ReplayCompareFile(false);  // a compare.bin that cannot be read back is a recorded file failure
}

int DGPSProcessor::Process()
{
    WorkspaceBinding binding(*workspace_);
    const auto recording = outcome.Start();
    const std::size_t failuresBefore = files_.Failures().size();
    settings = PrepareRun();
    if (data_->receiverCount < data_->minReceiversPerEpoch || outcome.Read(nullptr) == RunCause::kOptionFile) return 0;
    RtkEpochOverrides overrides;
    PassSteps steps(*this, settings, overrides);
    const double interval = StartRun(settings, steps);
    overrides = StartingOverrides(settings, settings.options.ratioThresholdInit);
    ApplyIntervalSettings(settings, overrides, interval, false);
    biasCopies = std::make_unique<BiasCopies>(workspace_.get());
    PassRunner runner(steps, progress_, history);
    runner.RunPasses(PassListsOf(settings.passes), outcome);
    biasCopies.reset();
    return runner.FinishRun(files_, failuresBefore, outcome, "RTK");
}

double DGPSProcessor::StartRun(RtkRunSettings& run, PassEngine& steps)
{
    RtkDataManager& dm = *data_;
    segmentsUsed = settings.options.useSegment;
    segmentsFormed = settings.options.formSegment;
    TakeFileContents(run);
    if (staticOccupations == 0 && run.passes.passCount >= 4) run.adaptiveStaticDetection = false;

    run.glonassFixing =
        TakeGlonassChannels(run, workspace_->glonassChannels) && run.glonassData && run.solver.fixGlonass != 0;

    // The rover drives the synchronisation unless it stays on one static
    // site; a single short static occupation needs no base interpolation.
    dm.twoReceiverSync = run.multiStatic || run.solver.main.kinematicsModel != 0;
    const double interval = dm.GetCommonInterval();
    const double span = dm.dataStart.IsValid() && dm.dataEnd.IsValid() ? dm.dataEnd - dm.dataStart : 0.0;
    const bool oneShortOccupation = staticOccupations == 1 && kinematicOccupations <= 1 && interval > 0.0 &&
                                    span / interval >= 10.0;
    dm.allowBaseInterpolation = !oneShortOccupation;

    AdjustForSignals(run);
    StartPassDirection(steps, 0, outcome);
    SetUpBaseAndSites(run.solver.knownBaseline);
    // A virtual base station: its phases are questionable.
    if (dm.HasVirtualStation()) {
        run.solver.supp.phaseQuestionable = 'Y';
        run.solver.useSupplementaryData = 1;
    }
    return interval;
}

void DGPSProcessor::TakeFileContents(RtkRunSettings& run)
{
    // The L2 test takes the class the run assembles, so that the flag agrees
    // with the epochs the filter sees.
    const RtkDataManager& dm = *data_;
    const int l2Class = dm.l2CodeChoice;
    FormatFile* base = dm.slots.size() > 0 ? dm.slots[0].file.get() : nullptr;
    FormatFile* rover = dm.slots.size() > 1 ? dm.slots[1].file.get() : nullptr;
    run.bothL2 = base != nullptr && rover != nullptr && base->HasPhase(l2Class) && rover->HasPhase(l2Class);
    run.multiStatic = staticOccupations > 1;
    run.glonassData = (base != nullptr && base->HasGlonassNav()) || (rover != nullptr && rover->HasGlonassNav());
    run.sbasData = (base != nullptr && base->HasSbasNav()) || (rover != nullptr && rover->HasSbasNav());
    filesHaveGlonassNav = run.glonassData;
    filesHaveSbasNav = run.sbasData;
}

void DGPSProcessor::AdjustForSignals(RtkRunSettings& run)
{
    SuppSettings& supp = run.solver.supp;
    // Without GLONASS fixing the ratio is smoothed over twice the epochs.
    if (!run.glonassFixing) supp.ratioSmoothingInterval *= 2;
    AdjustForBands(supp, run.bothL2);
    if (run.bothL2) return;
    // A single-frequency run: slower segments too.
    run.segmentStabilityTime += 110.0;
    if (run.solver.main.fixingReliability != 0 && staticOccupations != 1) supp.cycleSlipWarning = 1;
}

void DGPSProcessor::SetUpBaseAndSites(VectorWithSigma& knownBaseline)
{
    RtkDataManager& dm = *data_;
    double b[3] = {baseCoord[0], baseCoord[1], baseCoord[2]};
    if (baseSource != -1) {
        // The filter works with the base antenna's phase centre.
        const TimeTaggedRecord* occ = baseOccupations.SeekTime(dm.currentTime);
        dm.services.SetStationPosition(0, b[0], b[1], b[2]);
        dm.services.GetStationPcoL1(0, occ->antennaHeight, &basePco[0], &basePco[1], &basePco[2]);
        for (int i = 0; i < 3; ++i) b[i] += basePco[i];
        if (knownBaselineOn) {
            knownBaseline.x -= basePco[0];
            knownBaseline.y -= basePco[1];
            knownBaseline.z -= basePco[2];
        }
        RtkSolver& solver = *solver_;
        const bool changed = solver.baseStation.Update(BaseCoordRecord{b[0], b[1], b[2], baseSource}, &dm.services);
        Trace("\n[Base coord changed: " + Fixed2(b[0]) + " " + Fixed2(b[1]) + " " + Fixed2(b[2]) +
              ", ID = " + std::to_string(baseSource) + " ]\n");
        if (changed) {
            solver.roverState.Clear();
            knownSite = 'N';
        } else if (solver.roverState.position.valid) {
            const double kb[3] = {knownBaseline.x, knownBaseline.y, knownBaseline.z};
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
    if (knownBaselineOn) HandKnownBaselineToRover(b, knownBaseline);
}

void DGPSProcessor::HandKnownBaselineToRover(const double base[3], VectorWithSigma& knownBaseline)
{
    RtkDataManager& dm = *data_;
    double kb[3] = {knownBaseline.x, knownBaseline.y, knownBaseline.z};
    if (baseSource != -1) {
        // From the rover's phase centre too.
        dm.services.SetStationPosition(1, base[0] + kb[0], base[1] + kb[1], base[2] + kb[2]);
        const TimeTaggedRecord* occ = roverOccupations.SeekTime(dm.currentTime);
        double pco[3] = {0, 0, 0};
        dm.services.GetStationPcoL1(1, occ->antennaHeight, &pco[0], &pco[1], &pco[2]);
        for (int i = 0; i < 3; ++i) kb[i] += pco[i];
        knownBaseline.x = kb[0];
        knownBaseline.y = kb[1];
        knownBaseline.z = kb[2];
    }
    RoverState& rs = solver_->roverState;
    for (int i = 0; i < 3; ++i) rs.knownBaseline[i] = kb[i];
    rs.knownBaselineSigma[0] = knownBaseline.sx;
    rs.knownBaselineSigma[1] = knownBaseline.sy;
    rs.knownBaselineSigma[2] = knownBaseline.sz;
    rs.knownBaselinePending = 1;
}

void DGPSProcessor::ResetBetweenPasses(bool wholeReset)
{
    RtkSolver& solver = *solver_;
    if (wholeReset) {
        // The bias filters outlive the reset.
        SaveBiasFilters();
        ResetFilter();
    }
    ResetRatioSmoother(workspace_->ratioSmoother1);
    ResetRatioSmoother(workspace_->ratioSmoother2);
    solver.filter.ClearMeasBlocks(true);
    if (wholeReset)
        RestoreBiasFilters();
    else
        ReverseFilterVelocity();  // the next pass runs the other way round
}

void DGPSProcessor::ApplyIntervalSettings(const RtkRunSettings& run, RtkEpochOverrides& o, double s, bool lastEpochValid)
{
    AdaptToDataStep(o, s);
    const int base = run.solver.supp.ratioSmoothingInterval;
    int ratio = s >= 1.0 ? SaturatedInt(base / s, base) : base;
    o.ratioSmoothingInterval = std::max(ratio, 6);

    if (lastEpochValid && !run.multiStatic && o.kinematicsModel == 0) {
        // A static rover: the stability interval follows the baseline length.
        const EpochSolution& last = solver_->solution;
        const double b = std::sqrt(last.baseline[0] * last.baseline[0] + last.baseline[1] * last.baseline[1] +
                                   last.baseline[2] * last.baseline[2]);
        const ObsInputManager& dm = *data_;
        const double span = dm.dataStart.IsValid() && dm.dataEnd.IsValid() ? dm.dataEnd - dm.dataStart : 0.0;
        const int stability = SaturatedInt(AmbiguityStabilityEpochs(s, b, run.bothL2, span), 0);
        o.stabilityInterval = stability;
        o.freeStabilityInterval = stability;
        double r = s >= 1.0 ? std::trunc(12.0 * base / s) : 12.0 * base;
        if (s >= 1.0 && r * s > 3600.0) r = std::trunc(3600.0 / s);
        o.ratioSmoothingInterval = std::max(SaturatedInt(r, 6), 6);
    }
}

void DGPSProcessor::SaveBiasFilters()
{
    if (!biasCopies) return;
    const RtkSolver& s = *solver_;
    biasCopies->waas = s.waasBias;
    biasCopies->gln1 = s.glnCode1Bias;
    biasCopies->gln2 = s.glnCode2Bias;
    biasCopies->carr1 = s.glnCarr1Bias;
    biasCopies->carr2 = s.glnCarr2Bias;
}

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
    if (type == 9 || type == 2) s.roverState.Clear();
}

void DGPSProcessor::ResetFilter()
{
    ResetBlock(9);
    autoReset.Restart();
    data_->ResetReferences();
    storedEpoch = EpochBlock{};
    previousResidualsStored = false;
}

int DGPSProcessor::Terminate()
{
    WorkspaceBinding binding(*workspace_);
    CloseRunFiles();
    CloseRun({"pFILEsmoothedState.LOG"});
    ForgetRun();
    baseSource = -1;
    segmentsFormed = segmentsUsed = segmentsLoaded = false;
    knownBaselineOn = false;
    settings.passes = RunSwitches();
    antennaGiven[0] = antennaGiven[1] = false;
    signalStatistics.Clear();
    mode = 0;
    sites.clear();
    baseOccupations.Clear();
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
    s.pendingReset = ResetRequest{};
    solverAntennaGiven[0] = solverAntennaGiven[1] = false;
    s.baseAntennaCorrection = s.roverAntennaCorrection = 0;
    // The smoothing-correction arrays of the final solutions are freed here.
    return 1;
}
