#pragma once

// What a pass engine keeps of the host's requests before a run, and the
// setters and queries that take them the same way in every engine; its
// folders, its trace, the files its passes hand on to the next pass and the
// cause of its last run.  An engine names the input its satellite choices
// and product events go to, and whether it writes debug output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/dyn_array.h"
#include "input/pass_input_manager.h"
#include "nep/gps_processor.h"
#include "passes/auto_reset.h"
#include "passes/compare_replay.h"
#include "passes/epoch_source.h"
#include "passes/pass_files.h"
#include "passes/ini_folder.h"
#include "passes/pass_progress.h"
#include "passes/pass_runner.h"
#include "passes/run_cause_record.h"
#include "passes/run_files.h"
#include "passes/system_switches.h"

class PassEngineHost : public GPSProcessor {
public:
    explicit PassEngineHost(const EngineFolders& folders)
        : iniFolder_(EngineIniFolder(folders.ini)), files_(AbsoluteWorkFolder(folders.work))
    {
    }

    void SetPreciseProductType(int type) override { preciseType = type; }
    void SetProductPath(const char* path) override { productPath = path != nullptr ? path : ""; }
    void Reserved5(int, int) override {}
    void SetSatelliteAntenna(int prn, const SatAntennaInfo* info, int type) override;
    void AddTimeMark(GpsTime t) override;
    void Reserved13(int) override {}
    void SetStartTime(int week, double secondsOfWeek) override;
    void SetEndTime(int week, double secondsOfWeek) override;
    void SetUseL2(bool use) override;
    void EnableSatellite(int sv, bool enable) override;
    void Reserved19(int, int) override {}
    void AddSatelliteSpan(const SatelliteSpan* span) override;
    void EnableSystem(int system, bool enable) override;
    void Abort() override { progress_.Abort(); }
    int GetProgress() override { return progress_.Percent(); }
    bool GetFirstProductStatus(ProductEvent* out) override;
    bool GetNextProductStatus(ProductEvent* out) override;
    void SetNotifyWindow(NepProgressCallback notify, void* context) override { progress_.SetNotify(notify, context); }
    RunCause GetRunCause(const char** file) override { return outcome.Read(file); }

    const std::string& IniFolder() const { return iniFolder_; }
    const std::string& WorkFolder() const { return files_.Folder(); }
    // The folder of the running (or last) run's own files; "" before one.
    const std::string& RunFolder() const { return files_.RunFolder(); }
    // The same, made when the run has not made it yet.
    const std::string& MakeRunFolder() { return files_.MakeRunFolder(); }
    // A line into this engine's trace (with debug output and the trace open).
    void Trace(const std::string& text);

    std::string roverFile;
    TimeOrderedArray roverOccupations;
    std::int32_t staticOccupations = 0;
    std::int32_t kinematicOccupations = 0;
    std::vector<GpsTime> timeMarks;
    GpsTime lastTimeMark;
    SystemSwitches systems;
    GpsTime startTime, endTime;
    bool startSet = false, endSet = false;
    bool elevationMaskSet = false;
    std::string productPath;
    std::int32_t preciseType = 0;

    // The index lists of the pass files of each direction (entries:
    // solution-file offset, state-file offset, epoch time) and of
    // compare.bin (plot-file offset, compare.bin offset, epoch time).
    EpochIndexList forwardList, backwardList, compareList;
    const EpochIndexList& PassIndex(PassDirection d) const
    {
        return d == PassDirection::Backward ? backwardList : forwardList;
    }
    const EpochIndexList& CompareIndex() const { return compareList; }
    // The time marks the replay of compare.bin may add: each filler epoch of
    // the last pass may have left a record without a solution, beside the
    // marks already held.
    std::size_t ReplayMarkLimit() const
    {
        return static_cast<std::size_t>(std::max(history.gapEpochs, 0)) + timeMarks.size();
    }
    // The L1 phase-centre offset of a station (0 the base, 1 the rover) at
    // its occupation in force, into pco; the services take the station's
    // position first unless it stays on a static occupation.
    void StationPhaseCentre(int station, const TimeOrderedArray& occupations, const double position[3], double pco[3]);
    // The index list of the direction the running pass pairs with.
    EpochIndexList& PairedList() { return HostInput().direction ? forwardList : backwardList; }
    // compare.bin was written whole by an earlier smoothing pass: later ones
    // rewrite its records.
    bool replaying = false;
    // compare.bin of a smoothing pass read back, each record of size bytes
    // handed to onRecord; only a whole file is rewritten by later smoothing
    // passes.  False when it was not whole.
    template <class OnRecord>
    bool ReadBackCompare(std::size_t size, OnRecord&& onRecord)
    {
        if (!ReadCompareFileBack(files_, {&compare_, &compareDump_, &compareList, false}, size, onRecord)) return false;
        replaying = true;
        return true;
    }
    // A line of the compare.bin dump, when one is open.
    void DumpCompareLine(const std::string& line)
    {
        if (compareDump_.f != nullptr) files_.Write(compareDump_, line.data(), line.size());
    }
    // What the replay of compare.bin reads for an engine's record format:
    // the file with its index, and the time marks a record without a
    // solution joins.
    template <class Record>
    typename CompareReplay<Record>::Source ReplaySourceOf(const CompareRecordFormat<Record>& format)
    {
        const auto addMark = [this](const GpsTime& t) { AddTimeMark(t); };
        return {format, DebugOn(), files_, compare_, compareList, timeMarks, addMark};
    }
    // What the pass before kept.
    PassHistory history;
    const PassHistory& History() const { return history; }
    // Observation-free epochs inserted into gaps by the last pass.
    int FillerEpochs() const { return history.gapEpochs; }
    AutoResetClock autoReset;
    RunCauseRecord outcome;

protected:
    // The steps of the pass runner every engine takes from its host alike:
    // the input, the run's files, the debug switch and the return to the
    // constructed state.
    class HostedSteps : public PassEngine {
    public:
        explicit HostedSteps(PassEngineHost& host) : host_(host), input_(host.HostInput()) {}
        PassInput& Input() override { return input_; }
        RunFiles& Files() override { return host_.files_; }
        bool DebugOutput() const override { return host_.DebugOn(); }
        int Terminate() override { return host_.Terminate(); }
        PassFileSet PassFiles() override { return host_.PassFilesOf(); }
        CompareFileSet CompareFiles() override { return host_.CompareFilesOf(); }

    private:
        PassEngineHost& host_;
        ObsPassInput input_;
    };

    // The file of the input's receiver index; null when none is open there.
    FormatFile* ReceiverFile(int index)
    {
        const auto& slots = HostInput().slots;
        if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) return nullptr;
        return slots[static_cast<std::size_t>(index)].file.get();
    }
    // A rover occupation in time order, counted as static (flag 0) or moving.
    void AddRoverOccupation(const TimeTaggedRecord& occupation)
    {
        roverOccupations.InsertByTime(&occupation);
        ++(occupation.flag == 0 ? staticOccupations : kinematicOccupations);
    }
    // A terminated engine forgets the occupations, the time marks, the
    // product type and path, the time window, the system switches and the
    // progress the host gave or the run reached; the notify window stays.
    void ForgetHostRequests();
    // The pass files of both directions.
    PassFileSet PassFilesOf()
    {
        return {{&backwardSol_, &backwardState_, &backwardList}, {&forwardSol_, &forwardState_, &forwardList}};
    }
    CompareFileSet CompareFilesOf() { return {&compare_, &compareDump_, &compareList, replaying}; }
    // The pass files, compare.bin with its dumps and the trace closed.
    void ClosePassFiles();
    // The host's requests forgotten, the trace off, and the lists, the pass
    // history and the reset clock as before a first run.
    void ForgetRun();
    // The input the host's satellite choices and product events go to.
    virtual PassInputManager& HostInput() = 0;
    virtual bool DebugOn() const = 0;
    // The trace sink the filter layers write through; engine is the engine.
    static void TraceSinkOf(void* engine, const char* text);

    std::string iniFolder_;
    RunFiles files_;
    PassProgress progress_;
    bool logEnabled_ = false;
    RunFile trace_;
    RunFile forwardSol_, backwardSol_, forwardState_, backwardState_;
    RunFile compare_, compareDump_, deltaDump_;
};
