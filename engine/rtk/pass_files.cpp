// The RTK run's files in the work folder: the trace and debug outputs, the
// solution and state files of each pass with their index lists, and
// compare.bin, the record of every smoothed epoch.

#include "rtk/dgps_processor.h"

#include <cstdio>
#include <string>

#include "foundation/text.h"
#include "models/engine_option_sets.h"
#include "passes/pass_files.h"

namespace {

std::string Number(long long v) { return std::to_string(v); }

} // namespace

void DGPSProcessor::CloseRunFiles()
{
    ClosePassFiles();
    for (RunFile* f : {&smoothedState_, &codeBias_, &ionoLog_}) files_.Close(*f);
    // The filter's estimate files and the GST log end with the run whose
    // folder holds them.
    Solver().filter.kalman.logFiles.Close();
    if (Solver().gstLog.file != nullptr) std::fclose(Solver().gstLog.file);
    Solver().gstLog.file = nullptr;
}

void DGPSProcessor::OpenDebugFiles()
{
    files_.Open(codeBias_, "codebias.est", "w");
    files_.Open(ionoLog_, "clob.LOG", "w+b");
    OpenTrace();
}

void DGPSProcessor::OpenOwnPassFiles(const PassPlan& plan, bool compareOpen)
{
    const int pass = plan.pass;
    if (compareOpen) {
        if (settings.adaptiveStaticDetection) lastStaticDetection = GpsTime();
        if (0 < pass && pass + 1 < settings.passes.passCount) {
            smoothedWritable = files_.Open(smoothedState_, "pFILEsmoothedState.LOG",
                                           smoothedState_.openedBefore ? "r+b" : "wb");
        } else if (smoothedState_.openedBefore) {
            files_.Open(smoothedState_, "pFILEsmoothedState.LOG", "rb");
            smoothedWritable = false;
        }
    } else if (!plan.smooth && smoothedState_.openedBefore) {
        files_.Open(smoothedState_, "pFILEsmoothedState.LOG", "rb");
        smoothedWritable = false;
    }
    if (DebugOn()) files_.Open(deltaDump_, PassFileName("delta", static_cast<unsigned>(pass)), "wb");
}

namespace {

// The trace line of a written epoch.
std::string EpochLine(const EpochSolution& s)
{
    using text::Fixed;
    std::string line = "\n## " + Fixed(s.timeMs * 0.001, 0, 2) + " " + Number(s.runCount);
    for (int i : {0, 2, 1, 3}) line += " " + Number(s.updateSatellites[i]);
    line += " ";
    for (double v : {s.baseline[0], s.baseline[1], s.baseline[2], s.clock}) line += Fixed(v, 0, 3) + " ";
    line += Fixed(s.positionSigma, 0, 2) + " ";
    for (int v : {s.l1Ambiguities, s.l1BasisKeys, s.l2Ambiguities, s.l2BasisKeys}) line += Number(v) + " ";
    line += Fixed(s.ratio, 0, 2) + " ";
    const bool v = s.valid != 0;
    line += Fixed(v ? s.groupFit[0] : 0.0, 0, 3) + " " + Fixed(v ? s.groupFit[1] : 0.0, 0, 2) + " " +
            Fixed(v ? s.groupFit[2] : 0.0, 0, 3) + " " + Fixed(v ? s.groupFit[3] : 0.0, 0, 2);
    return line;
}

} // namespace

int DGPSProcessor::WriteEpochSolution(const EpochSolution& solution, const KfState& state, unsigned pass)
{
    uint8_t bytes[kEpochSolutionSize];
    EncodeEpochSolution(solution, bytes);
    WritePassRecord(solution.timeMs, static_cast<int>(pass), state, bytes, sizeof bytes,
                    [&] { return EpochLine(solution); });
    return 1;
}

bool DGPSProcessor::ReadStoredEpoch(const EpochFileIndex& entry, EpochSolution* solution, KfState* state)
{
    return ReadPairedEpoch<kEpochSolutionSize>(PassFilesOf(), DirectionOf(data_->direction), history, entry, solution, state,
                                               &DecodeEpochSolution);
}

bool DGPSProcessor::WriteCompareRecord(const CompareRecord& record, const EpochSolution& current,
                                       const EpochSolution& stored)
{
    uint8_t bytes[kCompareDebugSize + kCompareRecordSize];
    std::size_t n = 0;
    if (DebugOn()) {
        EncodeEpochSolution(current, bytes);
        EncodeEpochSolution(stored, bytes + kEpochSolutionSize);
        n = kCompareDebugSize;
    }
    EncodeCompareRecord(record, bytes + n);
    // The index keeps no P-file position: a replay plots after the points
    // of the earlier pass.
    return PutCompareRecord(files_, CompareFilesOf(), record.time, 0, bytes, n + kCompareRecordSize);
}
