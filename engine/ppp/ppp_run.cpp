// The PPP run: preparation, the run-start adjustments of the settings, the
// passes (alternately backward and forward) and the filter resets shared by
// the passes and the epoch loop.

#include <string>

#include "foundation/text.h"
#include "passes/pass_files.h"
#include "ppp/ppp_pass_context.h"
#include "ppp/ppp_processor.h"

void PPPProcessor::PassSteps::TurnInput(PassDirection d)
{
    OptionSteps::TurnInput(d);
    FormatFile* rover = p_.ReceiverFile(p_.roverIndex);
    p_.roverData_.virtualStation = rover != nullptr && text::StartsWithNoCase(rover->GetReceiverType(), "TETHER_VBS");
}

void PPPProcessor::PassSteps::OpenOwnPassFiles(const PassPlan&, bool compareOpen)
{
    if (compareOpen && p_.DebugOn()) p_.files_.Open(p_.deltaDump_, "delta.dat", "wb");
}

void PPPProcessor::PassSteps::EndOwnPassFiles(const PassPlan& plan)
{
    if (plan.smooth && p_.compare_.f != nullptr) p_.ReadBackCompareFile();
    p_.files_.Close(p_.deltaDump_);
}

void PPPProcessor::PassSteps::FinishPass(const PassPlan& plan)
{
    RtkFilterPpp& filter = p_.solver_->filter;
    if (plan.resetFilter) {
        // The bias filters outlive the reset.
        p_.SaveBiasFilters();
        p_.ResetFilter();
        filter.ClearMeasBlocks(true);
        p_.RestoreBiasFilters();
    } else {
        filter.ClearMeasBlocks(true);
        p_.ReverseFilterVelocity();  // the next pass runs the other way round
    }
    p_.previousEpochValid_ = false;
}

void PPPProcessor::PassSteps::DeliverFinalSolutions()
{
    p_.smoothing_.Run(
        p_.replay_, [this] { return p_.ReplayCompareFile(true); }, [this] { p_.NextCompareSolution(true); },
        [](const CompareRecordPpp& r) { return BandSmoother::Vec3{r.position[0], r.position[1], r.position[2]}; });
    p_.ReplayCompareFile(false);
    // The pass files are whole on disk for a host that reads them now.
    FlushDirectionFiles(p_.files_, p_.PassFilesOf());
}

int PPPProcessor::Process()
{
    PppWorkspaceBinding binding(*workspace_);
    const auto recording = outcome.Start();
    const std::size_t failuresBefore = files_.Failures().size();
    settings = EngineRunSettings{};
    if (!PrepareRun(settings)) return outcome.Fail(RunCause::kReceiverFile, roverFile);
    PassSteps steps(*this);
    StartRun(settings, steps);
    biasCopies_ = std::make_unique<BiasCopies>(*solver_);
    PassRunner runner(steps, progress_, history);
    runner.RunPasses(PassListsOf(settings.passes), outcome);
    biasCopies_.reset();
    return runner.FinishRun(files_, failuresBefore, outcome, "PPP");
}

void PPPProcessor::StartRun(EngineRunSettings& run, PassEngine& steps)
{
    FormatFile* rover = ReceiverFile(roverIndex);
    // Dual phase is L2 phase of the class the run assembles: a C/A + L2
    // receiver is dual-phase.
    roverData_ = RoverData{};
    roverData_.dualPhase = rover != nullptr && data_->useL2 && rover->HasPhase(data_->sessionL2Group);
    roverData_.glonass = rover != nullptr && rover->HasGlonassNav();
    roverData_.sbas = rover != nullptr && rover->HasSbasNav();
    roverData_.manyStatic = staticOccupations > 1;
    if (staticOccupations == 0) nepIni.adaptiveStaticDetection = 'N';

    TakeGlonassChannels(run, workspace_->filter.glonassChannels);
    AdjustForBands(run.solver.supp, roverData_.dualPhase);

    // From here on the run settings are only read.
    epoch_ = StartingOverrides(run);
    StartPassDirection(steps, 0, outcome);
    mainKinematicsModel_ = run.solver.main.kinematicsModel;
    autoReset.Restart();
    history.savedProjected = history.savedUpdated = false;
    previousEpochValid_ = false;
    signals_.Clear();
    AdaptToDataStep(epoch_, DataInterval());
}

double PPPProcessor::DataInterval()
{
    FormatFile* rover = ReceiverFile(roverIndex);
    return rover != nullptr ? rover->GetInterval() : 0.0;
}

void PPPProcessor::ReapplySettings(EpochOverrides& now)
{
    const SolverSettings s = SolverSettingsFor(settings, now);
    SetCodeBiasNoise(s.supp, solver_->sbasBias, {&solver_->glnCode1Bias, &solver_->glnCode2Bias, &solver_->glnIfBias});
    // A moving rover keeps the model its speed chose.
    SolverSettings applied = s;
    if (applied.main.kinematicsModel != 0 && solver_->kinematicModel >= 0)
        applied.main.kinematicsModel = solver_->kinematicModel;
    solver_->ApplySettings(applied, solver_->noise);
    solver_->filter.ApplyOptions(applied, applied.useClockSteering != 0);
    now.changed = false;
}

void PPPProcessor::SaveBiasFilters()
{
    if (!biasCopies_) return;
    const RtkSolverPpp& s = *solver_;
    if (roverData_.sbas) biasCopies_->sbas = s.sbasBias;
    if (!roverData_.glonass) return;
    biasCopies_->code1 = s.glnCode1Bias;
    biasCopies_->code2 = s.glnCode2Bias;
    biasCopies_->codeIf = s.glnIfBias;
}

void PPPProcessor::RestoreBiasFilters()
{
    if (!biasCopies_) return;
    RtkSolverPpp& s = *solver_;
    if (roverData_.sbas) s.sbasBias = biasCopies_->sbas;
    if (!roverData_.glonass) return;
    s.glnCode1Bias = biasCopies_->code1;
    s.glnCode2Bias = biasCopies_->code2;
    s.glnIfBias = biasCopies_->codeIf;
}

void PPPProcessor::ResetFilter()
{
    autoReset.Restart();
    data_->ResetReferences();
    // The solver's whole filter reset: the bookkeeping with reason 1, the
    // trace, the station's place, the satellite bookkeeping, the three
    // contrast-ratio filters and every filter block.
    solver_->Reset(9, 1);
    previousEpochValid_ = false;
}

void PPPProcessor::ReverseFilterVelocity() { solver_->filter.kalman.ReverseVelocity(); }
