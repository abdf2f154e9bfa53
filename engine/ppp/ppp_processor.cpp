// The PPP engine object: its construction with its folders, option sets and
// model tables, and the host's setters and queries.

#include "ppp/ppp_processor.h"

#include "ppp/ppp_pass_context.h"

PPPProcessor::PPPProcessor(const EngineFolders& folders)
    : OptionSetEngine(folders),
      workspace_(std::make_unique<PppWorkspace>()),
      data_(std::make_unique<PppDataManager>(workspace_->filter.activeSats)),
      solver_(std::make_unique<RtkSolverPpp>(workspace_.get()))
{
    TraceFrom(workspace_->filter, true);
    // No trace is open yet: a missing table is not reported, and what is
    // wrong with a table is said when a run reads it again.
    ReadModelTableFiles(workspace_->filter.modelTables, nullptr);
    // Until a run makes its own, the switch is the option sets'.
    settings.solver.debugOutput = dataIn.allowDebugOutput == 'Y' ? 1 : 0;
}

PPPProcessor::~PPPProcessor()
{
    CloseRun({});
    TraceFrom(workspace_->filter, false);
}

// ---- setters ---------------------------------------------------------------

void PPPProcessor::SetInputFile(int receiver, const char* path)
{
    if (receiver == 1 && path != nullptr) roverFile = path;
}

void PPPProcessor::AddOccupation(int receiver, const TimeTaggedRecord* occupation)
{
    if (receiver == 1 && occupation != nullptr) AddRoverOccupation(*occupation);
}

void PPPProcessor::SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type)
{
    if (receiver != 1 || info == nullptr) return;
    // The rover's models read its antenna as station 1.
    data_->services.SetStationAntenna(1, info, type);
    solver_->roverAntenna = 1;
}
