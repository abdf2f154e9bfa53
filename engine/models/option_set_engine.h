#pragma once

// A pass engine with the five option sets of its ini folder (data.in,
// main.ini, supp.ini, pp.tst and nep.ini) and the residual plot file of its
// passes: the sets placed and read as the engine is built, read again and
// taken into the run's settings as a run starts, and the steps of a run
// that follow them alike in every engine.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "filter/filter_workspace.h"
#include "models/engine_option_sets.h"
#include "models/engine_options.h"
#include "models/engine_run_settings.h"
#include "models/residual_plot_file.h"
#include "passes/pass_engine_host.h"
#include "passes/pass_files.h"

class OptionSetEngine : public PassEngineHost {
public:
    // The option sets placed in the ini folder and read; what is wrong with
    // their files is said when a run starts and reads them again.
    explicit OptionSetEngine(const EngineFolders& folders);

    void SetElevationMask(double degrees) override;

    DataInOptions dataIn;
    MainIniOptions mainIni;
    SuppIniOptions suppIni;
    PpTstOptions ppTst;
    NepIniOptions nepIni;
    EngineOptionSets OptionSets() { return {dataIn, mainIni, suppIni, ppTst, nepIni}; }

    // The residual plot file of the pass that writes one.
    std::unique_ptr<PFileWriter> pFile;
    const PFileWriter* PFile() const { return pFile.get(); }
    // The plot file's write position, -1 without one.
    std::int32_t PFilePosition() const { return pFile ? pFile->Position() : -1; }
    // A P-file that could not be written fails the run.
    void ClosePFile() { ReleasePFile(pFile, files_); }

    // The residual plot file of a pass with nep.ini "Write P-file" Y, the
    // writer of an earlier pass closed first: named after the receivers'
    // files, with the bands of the rover's file (null: one band).
    void StartPassPFile(int pass, std::initializer_list<std::string> receiverFiles, FormatFile* rover,
                        const ActiveSatList& satellites, bool ionosphere);

    // The run's settings: made as a run starts, read by its passes.
    virtual const EngineRunSettings& RunSettings() const = 0;
    // The data step of the run's receivers (s): the common interval of base
    // and rover.
    virtual double DataInterval() { return HostInput().GetCommonInterval(); }

protected:
    // The steps of the pass runner that follow the option sets and the run's
    // settings alike in every engine.
    class OptionSteps : public HostedSteps {
    public:
        explicit OptionSteps(OptionSetEngine& engine) : HostedSteps(engine), engine_(engine) {}
        void TurnInput(PassDirection d) override { engine_.TurnPassInput(d); }
        AutoResetRule ResetRule() const override;
        void ClosePlotFile() override { engine_.ClosePFile(); }

    private:
        OptionSetEngine& engine_;
    };

    // The run's copy of the switch: option sets edited later reach the next run.
    bool DebugOn() const override { return RunSettings().solver.debugOutput != 0; }
    // After an epoch's solution, where the run's rules go back to the last
    // valid epoch (post-fit handling above 1, or a mode for epochs that
    // cannot be isolated): a valid epoch is saved as the snapshot, an
    // invalid one leaves none.
    template <class Save>
    void KeepSnapshot(PassEpochState& c, bool valid, Save save) const
    {
        const RunOptions& o = RunSettings().options;
        if (o.postfitHandlingMode <= 1 && o.cantIsolateMode == 0) return;
        if (valid)
            save();
        else
            c.snapshot = false;
    }
    // An epoch's solution record and state into the pass files of the
    // running direction, its trace line (made by line) after them with
    // debug output; the automatic reset counts from the epoch.
    template <class State, class Line>
    void WritePassRecord(std::int32_t timeMs, int pass, const State& state, const std::uint8_t* bytes,
                         std::size_t size, Line&& line)
    {
        autoReset.Written(timeMs);
        const PassInputManager& input = HostInput();
        WritePassEpoch(files_, PassFilesOf(), DirectionOf(input.direction),
                       Listed(RunSettings().passes.saveUpdatedState, pass), history, input.currentTime, state, bytes,
                       size);
        if (DebugOn()) Trace(line());
    }
    // A static rover occupation at the input's epoch works with the static
    // model, where the epoch still runs the moving model of the run's
    // settings.
    void FollowStaticOccupation(EpochOverrides& now);
    // The limits that follow a data step of interval seconds: the ages of
    // the epoch and the input's shortest ambiguity span; the solver takes
    // them with the epoch's next settings.
    void AdaptToDataStep(EpochOverrides& now, double interval);
    // The trace lines of the filter layers of a workspace go to this
    // engine's trace (on) or nowhere.
    void TraceFrom(FilterWorkspace& filter, bool on);
    // The run's files, the plot file and the trace closed and, without debug
    // output, the scratch files every engine leaves and its own (own)
    // removed.
    void CloseRun(std::initializer_list<const char*> own);
    // The option files again as a run starts; an elevation mask the host
    // set stays.  False, with why in *error, when a file cannot be used.
    bool RereadOptionSets(std::string* error);
    // kintable.par and clctable.par of the ini folder over the built-in
    // rows, so that a table changed by an earlier run never reaches this
    // one; with a log, what was read is listed in it.  Empty, or why the
    // first table that cannot be used cannot be.
    std::string ReadModelTableFiles(ModelTables& tables, std::string* log) const;
    // The tables read again as a run starts, listed in the trace when it is
    // open; empty, or why a table cannot be used.
    std::string RereadModelTables(ModelTables& tables);
    // PC_LOG.LOG opened for a run with debug output, the option sets listed
    // in it.
    void OpenTrace();
    // The option sets into the run's settings, the input's settings and the
    // filter's debug switch; the run reads its own copy of the switch from
    // here on.  More passes than the lists can name are said in the trace.
    void ApplyOptionSets(EngineRunSettings& run, FilterWorkspace& filter, bool debug);
    // The GLONASS frequency channels of the run's ephemerides into channels
    // when the run uses GLONASS; whether it does.
    bool TakeGlonassChannels(const EngineRunSettings& run, GlonassChannelTable& channels);
    // The input turned to a pass's direction, and pp.tst's direction with it.
    void TurnPassInput(PassDirection d);
    // Precise products and ionosphere maps from the product path, SBAS
    // messages from sbasFolder.
    void LoadCorrectionData(const std::string& sbasFolder);
};
