/*
 * Loads the engine's option files from one folder and turns their contents into the settings that
 * the input, the solver and the passes take. PlaceOptionSets comes first because it gives the
 * files their paths; ReadOptionFiles or RereadOptionFiles then reads and range-checks them, and
 * the conversion functions work on the result. Four switches exist in both the nep options and the
 * data-in set: TakeNepSwitches copies them across, and the conversions look at the data-in copy.
 */
#include "models/engine_option_sets.h"

#include <initializer_list>

#include "foundation/constants.h"
#include "input/obs_input_manager.h"
#include "platform/platform.h"

namespace {

constexpr double kWeekSeconds = 604800.0;

// Capital 'Y' alone means yes; 'y', 'N' or a blank all count as no.
bool Yes(char c) { return c == 'Y'; }

bool RereadFiles(const EngineOptionSets& s, std::string* error);

void TakeNepSwitches(DataInOptions& dataIn, const NepIniOptions& nep)
{
    dataIn.useP1 = nep.useP1;
    dataIn.useP2 = nep.useP2;
    dataIn.allowDebugOutput = nep.allowDebugOutput;
    dataIn.useSupplementaryData = nep.useSupplementaryData;
}

} // namespace

void PlaceOptionSets(const EngineOptionSets& s, const std::string& iniFolder)
{
    DataInOptions& dataIn = s.dataIn;
    // This switch keeps its value when the files are read, while the four below are replaced by
    // those of the nep options.
    dataIn.changeDynamicOnSiteName = 'Y';
    dataIn.useP1 = 'N';
    dataIn.useP2 = 'Y';
    dataIn.allowDebugOutput = 'N';
    dataIn.useSupplementaryData = 'Y';

    const auto iniFile = [&iniFolder](const char* name) { return plat::JoinPath(iniFolder, name); };
    dataIn.mainIniFile = iniFile("main.ini");
    dataIn.suppIniFile = iniFile("supp.ini");
    dataIn.ppTstFile = iniFile("pp.tst");
    dataIn.baseCoordFile = iniFile("base.coo");
    dataIn.baselineFile = iniFile("baseline.in");
    s.nepIni.SetPath(iniFile("nep.ini"));
    s.mainIni.SetPath(dataIn.mainIniFile);
    s.suppIni.SetPath(dataIn.suppIniFile);
    s.ppTst.SetPath(dataIn.ppTstFile);
}

bool ReadOptionFiles(const EngineOptionSets& s, std::string* error)
{
    // The chain stops at the first failure, leaving later files unread and the ranges unchecked.
    // The switches are copied even then, so the data-in set matches whatever the nep options hold.
    const bool read = s.mainIni.Read(error) && s.suppIni.Read(error) && s.ppTst.Read(error) &&
                      s.nepIni.Read(error) && CheckOptionRanges(s, error);
    TakeNepSwitches(s.dataIn, s.nepIni);
    return read;
}

bool RereadOptionFiles(const EngineOptionSets& s, bool keepMask, std::string* error)
{
    // The ranges are those of the files; a mask the host set is its own.
    const int mask = s.mainIni.values.elevationMask;
    const bool read = RereadFiles(s, error) && CheckOptionRanges(s, error);
    // Put back after the range check, and on failure too: with 15 set by the host and 10 in the
    // file, 10 is checked and 15 stays in force.
    if (keepMask) s.mainIni.values.elevationMask = mask;
    return read;
}

namespace {

bool RereadFiles(const EngineOptionSets& s, std::string* error)
{
    // A failure here returns before the pass lists are cleared, so the nep options and the data-in
    // switches keep their earlier values.
    if (!s.mainIni.Read(error) || !s.suppIni.Read(error) || !s.ppTst.Read(error)) return false;
    // A list only gains passes while a file is read.
    NepIniOptions& nep = s.nepIni;
    // Without the clearing, a pass deleted from the file since the last read would stay set. If
    // the file is missing, the lists are left as they were.
    if (plat::FileExists(nep.Path())) {
        for (SvBits* list : {&nep.useAsForRawData, &nep.formAs, &nep.initFromAs, &nep.smoothSolution,
                             &nep.positionOnly, &nep.saveProjectedState, &nep.saveUpdatedState, &nep.clearAs,
                             &nep.clearFp, &nep.resetRtk})
            list->reset();
    }
    const bool nepRead = nep.Read(error);
    TakeNepSwitches(s.dataIn, nep);
    return nepRead;
}

} // namespace

bool CheckOptionRanges(const EngineOptionSets& s, std::string* error)
{
    // The element type is spelled out because pointers to different option classes do not deduce a
    // common one. The first refusal ends the check, so error names a single file even when several
    // are out of range.
    for (const OptionFile* set : std::initializer_list<const OptionFile*>{&s.mainIni, &s.suppIni, &s.ppTst, &s.nepIni}) {
        if (const std::string refused = set->RangeProblem(); !refused.empty()) {
            *error = "the option file '" + set->Path() + "': " + refused;
            return false;
        }
    }
    return true;
}

std::string OptionSetsListing(const EngineOptionSets& s)
{
    std::string text;
    for (const OptionFile* set :
         std::initializer_list<const OptionFile*>{&s.dataIn, &s.mainIni, &s.suppIni, &s.ppTst, &s.nepIni})
        text += set->Listing();
    return text;
}

RunSettings InputSettingsOf(const DataInOptions& dataIn, const MainSettings& main, const SuppSettings& supp,
                            const NepIniOptions& nep)
{
    RunSettings settings;
    settings.useGlonass = Yes(main.useGlonass);
    settings.useSbas = Yes(main.useWaas);
    settings.excluded = dataIn.forbiddenSvs;
    settings.epochInterval = dataIn.epochInterval;
    settings.startWeek = -1;
    settings.startSeconds = dataIn.startTime;
    settings.endWeek = -1;
    settings.endSeconds = dataIn.endTime;
    // Smoothing needs both switches: with supplementary data off, the one in the supp options has
    // no effect.
    settings.codeSmoothing = Yes(dataIn.useSupplementaryData) && Yes(supp.codeSmoothing);
    settings.residualsThreshold = nep.residualsThreshold;
    settings.minAmbiguitySpan = nep.minAmbiguitySpan;
    settings.maxEquivalentBaseline = nep.maxEquivalentBaseline;
    return settings;
}

void MoveEndPastStart(DataInOptions& dataIn)
{
    // Handles a session that runs over the end of the week: start 600000 and end 3600 give an end
    // of 608400. A negative end is left alone, as is one equal to the start.
    if (dataIn.endTime >= 0.0 && dataIn.endTime < dataIn.startTime) dataIn.endTime += kWeekSeconds;
}

RunSwitches PassSwitchesOf(const NepIniOptions& nep)
{
    RunSwitches run;
    run.guardThreshold = nep.guardThreshold;
    run.guardMaxIterations = static_cast<double>(nep.guardMaxIterations);
    run.useAmbiguityInit = Yes(nep.useAmbiguityInit);
    run.ambiguityInitOnce = Yes(nep.ambiguityInitOnce);
    run.outputGuard = Yes(nep.outputGuard);
    // The number of runs is bounded here, whereas RunOptionsOf passes it on as read.
    run.passCount = BoundedPassCount(nep.numberOfRuns);
    run.useAsForRawData = nep.useAsForRawData;
    run.formAs = nep.formAs;
    run.initFromAs = nep.initFromAs;
    run.smoothSolution = nep.smoothSolution;
    run.positionOnly = nep.positionOnly;
    run.saveProjectedState = nep.saveProjectedState;
    run.saveUpdatedState = nep.saveUpdatedState;
    run.clearAs = nep.clearAs;
    run.clearFp = nep.clearFp;
    run.resetRtk = nep.resetRtk;
    return run;
}

void TakeSolverSwitches(SolverSettings& solver, const EngineOptionSets& s)
{
    const NepIniOptions& nep = s.nepIni;
    solver.main = s.mainIni.values;
    solver.supp = s.suppIni.values;
    solver.debugOutput = Yes(s.dataIn.allowDebugOutput) ? 1 : 0;
    solver.useSupplementaryData = Yes(s.dataIn.useSupplementaryData) ? 1 : 0;
    solver.useClockSteering = Yes(nep.clockSteering) ? 1 : 0;
    solver.useAdaptiveDynamic = Yes(nep.adaptiveDynamic) ? 1 : 0;
    solver.estimateDynamic = Yes(nep.estimateDynamic) ? 1 : 0;
    solver.useNewCovariation = Yes(nep.newCovariation) ? 1 : 0;
    solver.estimateGlonassBiases = Yes(nep.estimateGlonassBiases) ? 1 : 0;
    solver.fixGlonass = Yes(nep.fixGlonass) ? 1 : 0;
}

NoiseLevels NoiseLevelsOf(const NepIniOptions& nep)
{
    // Code noise is divided by the L1 wavelength, about 0.19 m, before squaring: 0.38 m becomes
    // about 2 cycles and a level of about 4. Carrier noise is squared as it stands.
    const double code1 = nep.code1Noise / gnss::kLambdaL1;
    const double code2 = nep.code2Noise / gnss::kLambdaL1;
    return {code1 * code1, code2 * code2, nep.carr1Noise * nep.carr1Noise, nep.carr2Noise * nep.carr2Noise};
}

RunOptions RunOptionsOf(const EngineOptionSets& s)
{
    const NepIniOptions& nep = s.nepIni;
    RunOptions o;
    o.cantIsolateMode = nep.cantIsolateMode;
    o.postfitHandlingMode = nep.postfitHandlingMode;
    o.postfitPhaseThreshold = nep.postfitPhaseThreshold;
    o.supplementaryData = Yes(s.dataIn.useSupplementaryData);
    o.autoResetMode = s.ppTst.autoResetMode;
    o.autoResetInterval = s.ppTst.autoResetInterval;
    o.writePFile = Yes(nep.writePFile);
    o.minAmbiguitySpan = nep.minAmbiguitySpan;
    o.josephForFp = Yes(nep.josephForFp);
    o.outputGuard = Yes(nep.outputGuard);
    o.guardThreshold = nep.guardThreshold;
    o.guardMaxIterations = nep.guardMaxIterations;
    o.asInitThreshold = nep.asInitThreshold;
    o.ambiguityDrift = s.suppIni.values.independentAmbiguityDrift;
    o.estimateGlonassBiases = Yes(nep.estimateGlonassBiases);
    o.fixGlonass = Yes(nep.fixGlonass);
    o.fixingReliability = nep.fixingReliability;
    o.ratioThresholdInit = nep.ratioThresholdInit;
    o.decreaseRatioThreshold = Yes(nep.decreaseRatioThreshold);
    o.smoothRatioThreshold = nep.smoothRatioThreshold;
    o.formSegment = Yes(nep.formSegment);
    o.useSegment = Yes(nep.useSegment);
    o.initFromWholeState = Yes(nep.initFromWholeState);
    o.changeDynamicOnSiteName = Yes(s.dataIn.changeDynamicOnSiteName);
    o.numberOfRuns = nep.numberOfRuns;
    return o;
}

void ChooseSessionSignals(const DataInOptions& dataIn, ObsInputManager& input)
{
    // Group and preference of a frequency come from one switch, so they cannot disagree. With 'N'
    // and 'Y', L1 takes C/A and L2 takes P.
    const bool p1 = Yes(dataIn.useP1), p2 = Yes(dataIn.useP2);
    input.sessionL1Group = p1 ? kGroupL1P : kGroupL1CA;
    input.sessionL2Group = p2 ? kGroupL2P : kGroupL2Civil;
    input.preferL1P = p1;
    input.preferL2P = p2;
}

std::string RoverEFileOf(const std::string& roverFile)
{
    const std::string name = plat::FileNameOf(roverFile);
    // A path without a file name comes back unchanged; substr(1) on an empty name would throw.
    if (name.empty()) return roverFile;
    // The folder is kept and the first character of the name replaced: data/rover.obs gives
    // data/Eover.obs.
    return roverFile.substr(0, roverFile.size() - name.size()) + 'E' + name.substr(1);
}
