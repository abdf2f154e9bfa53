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
    std::string error = RereadModelTables(workspace_->filter.modelTables);
    if (!error.empty() || !RereadOptionSets(&error)) {
        outcome.Fail(RunCause::kOptionFile, error);
        return false;
    }
    ChooseSignals();
    if (!OpenRover()) return false;
    data_->FitL2GroupToFiles();

    ApplyOptions(run);
    FormatFile* rover = ReceiverFile(roverIndex);
    ApplyReceiverModelRule(rover != nullptr ? rover->GetReceiverType() : nullptr, run.solver);
    solver_->ApplySettings(run.solver, NoiseLevelsOf(nepIni));

    if (startSet) data_->SetStartTime(startTime);
    if (endSet) data_->SetEndTime(endTime);
    // SBAS messages are looked for beside the rover's files.
    const std::string roverFolder = roverFile.substr(0, roverFile.size() - plat::FileNameOf(roverFile).size());
    LoadCorrectionData(roverFolder.empty() ? "." : roverFolder);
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
    const bool debug = Yes(dataIn.allowDebugOutput);
    if (debug) OpenTrace();
    ApplyOptionSets(run, workspace_->filter, debug);
}

void PPPProcessor::ApplyReceiverModelRule(const char* roverType, SolverSettings& solver)
{
    if (!text::StartsWithNoCase(roverType, "CORVANE500")) return;
    solver.estimateGlonassBiases = 0;
    solver.fixGlonass = 1;
}
