// The PPP run's pass files in the work folder: the solution and state files
// of each direction with their index lists, and the return of the engine to
// its constructed state.

#include <cstdio>
#include <string>

#include "foundation/text.h"
#include "passes/pass_files.h"
#include "ppp/ppp_processor.h"

namespace {

std::string Number(long long v) { return std::to_string(v); }

// The trace line of a written epoch.
std::string EpochLine(const EpochSolutionPpp& s)
{
    using text::Fixed;
    std::string line = "\n## " + Fixed(s.timeMs * 0.001, 0, 2) + " " + Number(s.runCount);
    constexpr int kOrder[kPppBlockCount] = {kPppL1, kPppCA, kPppL2, kPppP, kPppCarrierIF, kPppCodeIF};
    for (int b : kOrder) line += " " + Number(s.used[b]);
    line += " ";
    for (double v : {s.position[0], s.position[1], s.position[2], s.clock}) line += Fixed(v, 0, 3) + " ";
    line += Fixed(s.positionSigma, 0, 2) + " ";
    for (int v : s.ambiguities) line += Number(v) + " ";
    const bool valid = s.valid != 0;
    for (int i = 0; i < kPppBlockCount; ++i)
        line += (i > 0 ? " " : "") + Fixed(valid ? s.rms[kOrder[i]] : 0.0, 0, i % 2 == 0 ? 3 : 2);
    return line;
}

} // namespace

int PPPProcessor::WriteEpochSolution(const EpochSolutionPpp& solution, const KfStatePpp& state, int pass)
{
    std::uint8_t bytes[kEpochSolutionPppSize];
    EncodeEpochSolutionPpp(solution, bytes);
    WritePassRecord(solution.timeMs, pass, state, bytes, sizeof bytes, [&] { return EpochLine(solution); });
    return 1;
}

bool PPPProcessor::ReadEpochRecord(const EpochFileIndex& entry, EpochSolutionPpp* solution, KfStatePpp* state)
{
    return ReadPairedEpoch<kEpochSolutionPppSize>(PassFilesOf(), DirectionOf(data_->direction), history, entry,
                                                  solution, state, &DecodeEpochSolutionPpp);
}

int PPPProcessor::Terminate()
{
    PppWorkspaceBinding binding(*workspace_);
    CloseRun({});
    ForgetRun();
    settings.passes = RunSwitches();
    replay_.Stop();
    smoothing_.Clear();
    previousEpochValid_ = false;
    signals_.Clear();
    data_->ResetReferences();
    data_->CloseAll();

    // A whole PPP reset (the trace is off by now): the code-bias filters,
    // the station's place, the satellite bookkeeping, the contrast-ratio
    // filters and every filter block.
    RtkSolverPpp& s = *solver_;
    s.Reset(7, 1);
    s.roverAntenna = 0;
    return 1;
}
