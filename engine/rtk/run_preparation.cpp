// The start of a run: the option sets and tables read again, the receiver
// files opened, the debug outputs, the known base and baseline, and the
// engine's working settings with the rules of the receiver models.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "platform/platform.h"
#include "models/engine_option_sets.h"
#include "rtk/dgps_processor.h"

namespace {

bool Yes(char c) { return c == 'Y'; }

std::string Numbers2(const double* v, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? " " : "") + text::Fixed(v[i], 0, 2);
    return s;
}

} // namespace

bool DGPSProcessor::IsHandheldReceiver(const char* receiverType)
{
    return text::StartsWithNoCase(receiverType, "PS6") || text::StartsWithNoCase(receiverType, "PocketSurvey 6");
}

void DGPSProcessor::ApplyHandheldRules(RtkRunSettings& run, const char* roverType)
{
    SolverSettings& solver = run.solver;
    solver.handheld1 = solver.handheld2 = 0;
    if (!IsHandheldReceiver(roverType)) return;
    nepIni.carr1Noise *= 10.0;
    Workspace().noise.carrier1 *= 100.0;
    solver.supp.codeSmoothing = 'N';
    solver.supp.outlierInflation *= 2.0;
    solver.useNewSnrZ = 1;
    solver.handheld1 = solver.handheld2 = 1;
}

RtkRunSettings DGPSProcessor::PrepareRun()
{
    // Every run draws the same random sequence.
    Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
    ReadModelTables();
    // An elevation mask the host set stays; one edited in main.ini since the
    // engine was built takes effect.
    std::string error;
    if (!RereadOptionSets(&error)) outcome.Fail(RunCause::kOptionFile, error);
    ChooseSignals();

    // The receiver files, base first.
    dataIn.baseBFile = baseFile;
    dataIn.roverBFile = roverFile;
    receiverOpenResult[0] = Data().AddReceiverFile(baseFile.c_str(), true);
    receiverOpenResult[1] = Data().AddReceiverFile(roverFile.c_str(), true);
    for (int r : {0, 1}) if (receiverOpenResult[r] < 0) outcome.Fail(RunCause::kReceiverFile, r ? roverFile : baseFile);
    if (Data().FitL2GroupToFiles()) Data().l2CodeChoice = Data().sessionL2Group;
    dataIn.roverEFile = RoverEFileOf(roverFile);

    RtkRunSettings run;
    ApplyOptions(run);
    ApplyReceiverModelRules(run);
    FormatFile* rover = ReceiverFile(receiverOpenResult[1]);
    ApplyHandheldRules(run, rover != nullptr ? rover->GetReceiverType() : nullptr);

    if (mode == 0) mode = 2;
    if (startSet) Data().SetStartTime(startTime);
    if (endSet) Data().SetEndTime(endTime);
    LoadCorrectionData(IniFolder());
    if (!Data().ephemeris.BeginIteration(true, true, true) && (preciseType == 0 || productPath.empty()))
        outcome.Fail(RunCause::kNoNavigation);
    return run;
}

void DGPSProcessor::ReadModelTables()
{
    std::string error = RereadModelTables(Workspace().modelTables);
    if (!error.empty()) outcome.Fail(RunCause::kOptionFile, error);
    ReadGstParams(plat::JoinPath(IniFolder(), "gstparam.par"), &gst, &error);
    if (!error.empty()) outcome.Fail(RunCause::kOptionFile, error);
    Solver().gst.SetParams(gst);
    // The debug outputs are the run's, in its own folder with its other files.
    const std::string debugFolder = Yes(dataIn.allowDebugOutput) ? MakeRunFolder() : std::string();
    Solver().gst.folder = debugFolder;
    data_->dumpFolder = debugFolder;
}

void DGPSProcessor::ChooseSignals()
{
    ChooseSessionSignals(dataIn, Data());
    Data().l1CodeChoice = Data().sessionL1Group;
    Data().l2CodeChoice = Data().sessionL2Group;
    // The filter masks by main.ini on the elevations it computes itself; the
    // input's whole-degree mask would only hide what the filter may want.
    Data().SetElevationMask(0);
}

void DGPSProcessor::ApplyReceiverModelRules(RtkRunSettings& run)
{
    SolverSettings& solver = run.solver;
    const bool glonass = Yes(mainIni.values.useGlonass) && systems.glonass;
    if (Data().IsSameFamilyPair()) {
        if (glonass) {
            solver.estimateGlonassBiases = 0;
            solver.fixGlonass = 1;
            if (mode == 0 && Data().CheckModelPairFirmware()) mode = 1;
            if (!Data().CheckModelPairFirmware2()) solver.supp.code2Sigma *= 3.0;
        }
        if (Yes(dataIn.useP1)) solver.useNewSnrZ = 1;
        if (Yes(dataIn.useP2)) solver.useNewSnrZP2 = 1;
    } else if (glonass) {
        solver.supp.glnGpsAmbiguityDrift = 1.0;
    }
}

void DGPSProcessor::ApplyOptions(RtkRunSettings& run)
{
    // Debug outputs, all in the run's own folder; the run reads its own copy
    // of the switch from here on.
    const bool debug = Yes(dataIn.allowDebugOutput);
    if (debug) {
        OpenDebugFiles();
        Solver().filter.kalman.logFiles.Open(MakeRunFolder());
    }
    // Never a handle an earlier run closed.
    Solver().ionoTrace = ionoLog_.f;
    ReadBaseFiles(run.solver.knownBaseline);
    const NoiseLevels levels = NoiseLevelsOf(nepIni);
    Workspace().noise = {levels.code1, levels.code2, levels.carrier1, levels.carrier2};
    ApplyOptionSets(run, Workspace(), debug);

    SolverSettings& solver = run.solver;
    solver.useNewSnrZ = Yes(nepIni.newSnrZ) ? 1 : 0;
    solver.useNewSnrZP2 = Yes(nepIni.newSnrZP2) ? 1 : 0;
    run.adaptiveStaticDetection = Yes(nepIni.adaptiveStaticDetection);
    run.segmentStabilityTime = nepIni.segmentStabilityTime;
}

void DGPSProcessor::ReadBaseFiles(VectorWithSigma& knownBaseline)
{
    // Base coordinates from base.coo unless the host gave them.
    if (baseSource == -1) {
        double v[3];
        bool read = false;
        // A file that is there and not a base position would leave the run
        // without the base position its user meant to give.
        if (const std::string problem = ReadBasePositionFile(dataIn.baseCoordFile, v, &read); !problem.empty())
            outcome.Fail(RunCause::kOptionFile, problem);
        if (read) {
            std::copy(v, v + 3, baseCoord);
            baseSource = 0;
            Trace("\nBase coord read from file " + dataIn.baseCoordFile + " : " + Numbers2(v, 3) + "\n");
        }
    }
    // A known baseline: three numbers at least, then up to three sigmas.
    if (!Yes(mainIni.values.kpiInitialisation)) return;
    double v[6] = {knownBaseline.x, knownBaseline.y, knownBaseline.z, knownBaseline.sx, knownBaseline.sy, knownBaseline.sz};
    if (ReadNumberFile(dataIn.baselineFile, v, 6) <= 2) return;
    knownBaseline = {v[0], v[1], v[2], v[3], v[4], v[5]};
    knownBaselineRead = true;
    knownBaselineOn = true;
    RoverState& rover = Solver().roverState;
    std::copy(v, v + 3, rover.knownBaseline);
    std::copy(v + 3, v + 6, rover.knownBaselineSigma);
    rover.knownBaselinePending = 1;
    Trace("\nBase Line read from file " + dataIn.baselineFile + " : " + Numbers2(v, 6) + "\n");
}
