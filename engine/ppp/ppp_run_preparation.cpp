// The start of a PPP run: the tables and option files read again, the rover
// opened, the options applied and the correction data loaded.

#include <string>

#include "foundation/text.h"
#include "models/engine_option_sets.h"
#include "platform/platform.h"
#include "ppp/ppp_processor.h"

namespace {

bool Yes(char c) { return c == 'Y'; }

} // namespace

bool PPPProcessor::PrepareRun(EngineRunSettings& run)
{
    // Every run draws the same random sequence.
    workspace_->filter.SeedRandom(FilterWorkspace::kRandomSeed);
    std::string tableLog;
    std::string error = ReadModelTables(logEnabled_ && trace_.f != nullptr ? &tableLog : nullptr);
    Trace(tableLog);
    if (!error.empty() ||
        !RereadOptionFiles({dataIn, mainIni, suppIni, ppTst, nepIni}, elevationMaskSet, &error)) {
        outcome.Fail(RunCause::kOptionFile, error);
        return false;
    }
    ChooseSignals();
    if (!OpenRover()) return false;
    data_->FitL2GroupToFiles();

    ApplyOptions(run);
    FormatFile* rover = data_->slots[static_cast<std::size_t>(roverIndex)].file.get();
    ApplyReceiverModelRule(rover != nullptr ? rover->GetReceiverType() : nullptr, run.solver);
    solver_->ApplySettings(run.solver, NoiseLevelsOf(nepIni));

    if (startSet) data_->SetStartTime(startTime);
    if (endSet) data_->SetEndTime(endTime);
    LoadCorrectionData();
    return true;
}

void PPPProcessor::ChooseSignals()
{
    ChooseSessionSignals(dataIn, *data_);
}

bool PPPProcessor::OpenRover()
{
    // Only a raw set or a container is a rover; a name that is empty, of a
    // missing file or of another kind of file stops the run here.
    dataIn.roverBFile = roverFile;
    roverIndex = data_->AddReceiverFile(roverFile.c_str(), true);
    if (roverIndex < 0 || static_cast<std::size_t>(roverIndex) >= data_->slots.size()) {
        roverIndex = -1;
        return false;
    }
    dataIn.roverEFile = RoverEFileOf(roverFile);
    return true;
}

void PPPProcessor::ApplyOptions(EngineRunSettings& run)
{
    // The run reads its own copy of the switch from here on.
    const bool debug = Yes(dataIn.allowDebugOutput);
    if (debug) {
        files_.Open(trace_, "PC_LOG.LOG", "w+b");
        logEnabled_ = true;
        Trace(OptionSetsListing({dataIn, mainIni, suppIni, ppTst, nepIni}));
    }
    run.passes = PassSwitchesOf(nepIni);
    MoveEndPastStart(dataIn);
    data_->ApplySettings(InputSettingsOf(dataIn, mainIni.values, suppIni.values, nepIni));

    logEnabled_ = debug;
    workspace_->filter.debugOutput = debug ? 1 : 0;
    if (!data_->useL2) mainIni.values.l2Carrier = mainIni.values.l2Code = 'N';

    TakeSolverSwitches(run.solver, {dataIn, mainIni, suppIni, ppTst, nepIni});
    run.options = RunOptionsOf({dataIn, mainIni, suppIni, ppTst, nepIni});
}

void PPPProcessor::ApplyReceiverModelRule(const char* roverType, SolverSettings& solver)
{
    if (!text::StartsWithNoCase(roverType, "CORVANE500")) return;
    solver.estimateGlonassBiases = 0;
    solver.fixGlonass = 1;
}

void PPPProcessor::LoadCorrectionData()
{
    if (!productPath.empty()) {
        if (preciseType != 0) data_->LoadPreciseProducts(productPath.c_str(), preciseType);
        data_->LoadIonexFile(productPath.c_str());
    }
    // SBAS messages are looked for beside the rover's files.
    const std::string roverFolder = roverFile.substr(0, roverFile.size() - plat::FileNameOf(roverFile).size());
    data_->LoadSbasData(roverFolder.empty() ? "." : roverFolder.c_str(), 0);
    data_->services.SetSbasMode(0);
    data_->applySbasCorrections = true;
}
