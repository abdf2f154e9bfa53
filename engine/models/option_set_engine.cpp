/*
 * Ties the option sets of the ini folder to the settings and files of a run. The sets are read at
 * construction and again through RereadOptionSets; ApplyOptionSets then turns them into the run's
 * settings. Steps such as StartPassPFile and AdaptToDataStep read those settings through
 * RunSettings() and not the sets, so ApplyOptionSets has to come before them. Other methods manage
 * the trace and plot file, load model tables and correction data, and adjust single epochs.
 */
#include "models/option_set_engine.h"

#include <algorithm>
#include <cmath>

#include "filter/model_table_files.h"
#include "passes/pass_files.h"
#include "foundation/saturated_int.h"
#include "platform/platform.h"

OptionSetEngine::OptionSetEngine(const EngineFolders& folders) : PassEngineHost(folders)
{
    PlaceOptionSets(OptionSets(), iniFolder_);
    std::string ignored;
    ReadOptionFiles(OptionSets(), &ignored);
}

void OptionSetEngine::SetElevationMask(double degrees)
{
    // std::clamp would let a NaN through, so non-finite input leaves here with mask and flag
    // untouched. Finite input is limited, 95 becoming 90, and the flag tells RereadOptionSets that
    // the host chose the mask.
    if (!std::isfinite(degrees)) return;
    mainIni.values.elevationMask = SaturatedInt(std::clamp(degrees, -90.0, 90.0), mainIni.values.elevationMask);
    elevationMaskSet = true;
}

void OptionSetEngine::TraceFrom(FilterWorkspace& filter, bool on)
{
    filter.traceSink = on ? &PassEngineHost::TraceSinkOf : nullptr;
    filter.traceContext = on ? static_cast<PassEngineHost*>(this) : nullptr;
}

void OptionSetEngine::CloseRun(std::initializer_list<const char*> own)
{
    ClosePassFiles();
    ClosePFile();
    EndRunFiles(files_, DebugOn(), own);
    logEnabled_ = false;
}

bool OptionSetEngine::RereadOptionSets(std::string* error)
{
    return RereadOptionFiles(OptionSets(), elevationMaskSet, error);
}

std::string OptionSetEngine::ReadModelTableFiles(ModelTables& tables, std::string* log) const
{
    tables.RestoreBuiltIn();
    std::string kin, clock;
    ReadKinModelTable(tables.kin, plat::JoinPath(iniFolder_, "kintable.par"), log, &kin);
    ReadClockModelTable(tables.clock, plat::JoinPath(iniFolder_, "clctable.par"), log, &clock);
    // Both tables are read even when the first has a problem; if both have one, the message for
    // kintable.par is returned.
    return kin.empty() ? clock : kin;
}

void OptionSetEngine::StartPassPFile(int pass, std::initializer_list<std::string> receiverFiles, FormatFile* rover,
                                     const ActiveSatList& satellites, bool ionosphere)
{
    // Closed before the switch is tested, so a pass that writes no plot file does not keep the
    // writer of an earlier pass.
    ClosePFile();
    if (!RunSettings().options.writePFile) return;
    PassInputManager& input = HostInput();
    PlotLines lines;
    lines.satellites = &satellites;
    lines.bands = PlotBandsOf(rover);
    lines.ionosphere = ionosphere;
    lines.interval = DataInterval();
    lines.week = input.currentTime.GetWeek();
    pFile = StartPFile(PFileNamesOf(WorkFolder(), receiverFiles), pass, lines);
}

void OptionSetEngine::AdaptToDataStep(EpochOverrides& now, double interval)
{
    AdaptAgeLimits(now, interval);
    // Scaled from the run's option and not from the input's present value, so repeated calls do
    // not compound: an option of 10 at a step of 0.5 s gives 5 each time.
    HostInput().settings.minAmbiguitySpan = interval * RunSettings().options.minAmbiguitySpan;
    now.changed = true;
}

void OptionSetEngine::FollowStaticOccupation(EpochOverrides& now)
{
    const int model = now.kinematicsModel;
    // Model 0 needs no change, and an epoch whose model already differs from the run's keeps it.
    if (model == 0 || model != RunSettings().solver.main.kinematicsModel) return;
    if (roverOccupations.SeekTime(HostInput().currentTime)->flag == 0) now.UseModel(0);
}

std::string OptionSetEngine::RereadModelTables(ModelTables& tables)
{
    std::string log;
    // Text is collected only while the trace is open, so OpenTrace has to come first if the tables
    // are to be listed.
    std::string error = ReadModelTableFiles(tables, logEnabled_ && trace_.f != nullptr ? &log : nullptr);
    Trace(log);
    return error;
}

void OptionSetEngine::OpenTrace()
{
    files_.Open(trace_, "PC_LOG.LOG", "w+b");
    logEnabled_ = true;
    Trace(OptionSetsListing(OptionSets()));
}

void OptionSetEngine::ApplyOptionSets(EngineRunSettings& run, FilterWorkspace& filter, bool debug)
{
    PassInputManager& input = HostInput();
    run.passes = PassSwitchesOf(nepIni);
    // Has to come before InputSettingsOf, which takes its values from dataIn.
    MoveEndPastStart(dataIn);
    input.ApplySettings(InputSettingsOf(dataIn, mainIni.values, suppIni.values, nepIni));
    logEnabled_ = debug;
    if (nepIni.numberOfRuns > kMaxPasses)
        Trace("\nWhole Number of Runs " + std::to_string(nepIni.numberOfRuns) + " limited to " +
              std::to_string(kMaxPasses) + "\n");
    filter.debugOutput = debug ? 1 : 0;
    // Changes mainIni itself, and does so before the solver switches and run options are taken
    // from the sets, so that both see L2 switched off when the input does not use it.
    if (!input.useL2) mainIni.values.l2Carrier = mainIni.values.l2Code = 'N';
    TakeSolverSwitches(run.solver, OptionSets());
    run.options = RunOptionsOf(OptionSets());
}

AutoResetRule OptionSetEngine::OptionSteps::ResetRule() const
{
    const RunOptions& o = engine_.RunSettings().options;
    // The rule points at the engine's own counter, the one WritePassRecord advances, so it must
    // not outlive the engine.
    return {o.autoResetMode, o.autoResetInterval, &engine_.autoReset};
}

bool OptionSetEngine::TakeGlonassChannels(const EngineRunSettings& run, GlonassChannelTable& channels)
{
    if (run.solver.main.useGlonass != 'Y' || !systems.glonass) return false;
    // Entry 0 comes from number 33, entry 5 from 38. When the function returns false the table is
    // left as it was.
    for (int i = 0; i < GlonassChannelTable::kEntries; ++i) channels.channel[i] = HostInput().ephemeris.GetGloChannel(33 + i);
    return true;
}

void OptionSetEngine::TurnPassInput(PassDirection d)
{
    const bool backward = d == PassDirection::Backward;
    ppTst.backwardProcessing = backward ? 'Y' : 'N';
    backward ? HostInput().StartBackwardPass() : HostInput().StartForwardPass();
}

void OptionSetEngine::LoadCorrectionData(const std::string& sbasFolder)
{
    PassInputManager& input = HostInput();
    if (!productPath.empty()) {
        if (preciseType != 0) input.LoadPreciseProducts(productPath.c_str(), preciseType);
        input.LoadIonexFile(productPath.c_str());
    }
    // SBAS data is loaded with or without a product path; the path only governs the precise
    // products and ionosphere maps above.
    input.LoadSbasData(sbasFolder.c_str(), 0);
    input.services.SetSbasMode(0);
    input.applySbasCorrections = true;
}
