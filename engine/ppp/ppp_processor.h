#pragma once

// The precise-point-positioning engine on the GPSProcessor interface: one
// receiver (the host's receiver 1, the rover), its option sets read from the
// same ini folder as the RTK engine's, and the preparation of a run over
// the rover's raw set with precise products, ionosphere maps and SBAS data.
// PPPProcessor leaves the site and mode operations to a concrete engine;
// PppEngine is the one the library hands out.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dyn_array.h"
#include "models/engine_run_settings.h"
#include "models/option_set_engine.h"
#include "models/postfit_screening.h"
#include "models/signal_statistics.h"
#include "models/solver_settings.h"
#include "nep/gps_processor.h"
#include "passes/auto_reset.h"
#include "passes/compare_replay.h"
#include "passes/delivery_smoothing.h"
#include "passes/ini_folder.h"
#include "passes/pass_runner.h"
#include "passes/run_cause_record.h"
#include "passes/run_files.h"
#include "records/compare_record_ppp.h"
#include "ppp/compare_step_ppp.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/ppp_workspace.h"
#include "ppp/rtk_solver_ppp.h"
#include "ppp/state_combination_ppp.h"

class PPPProcessor : public OptionSetEngine {
public:
    explicit PPPProcessor(const EngineFolders& folders = {});
    ~PPPProcessor() override;
    PPPProcessor(const PPPProcessor&) = delete;
    PPPProcessor& operator=(const PPPProcessor&) = delete;

    // Receiver 1 only; other receivers are ignored.
    void SetInputFile(int receiver, const char* path) override;
    void AddOccupation(int receiver, const TimeTaggedRecord* occupation) override;
    void SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type) override;
    // There is no base: the coordinates are dropped.
    void SetBaseCoord(double, double, double) override {}
    // Prepares the run and runs the passes of nep.ini over the rover; 0 when
    // the rover cannot be opened or a pass file fails, else 1 (an abort
    // included: the run cause tells it).
    int Process() override;
    int Terminate() override;
    bool GetNextSolution(SolutionRecord* out) override;

    // Re-reads the tables and option files, opens the rover, applies the
    // options and loads the correction data into run.  False, with nothing
    // loaded, when the rover cannot be opened.  Runs on the thread the
    // engine's workspace is bound to.
    bool PrepareRun(EngineRunSettings& run);
    void ApplyOptions(EngineRunSettings& run);
    // "CORVANE500…" rovers: GLONASS biases fixed rather than estimated.
    static void ApplyReceiverModelRule(const char* roverType, SolverSettings& solver);

    struct PassContext;
    // The whole filter reset of the run (type 9).
    void ResetFilter();
    // Before a pass in the other direction.
    void ReverseFilterVelocity();
    // Rejects the epoch's outlying residuals from its sets; the number of
    // rejected satellite measurements.
    int ScreenPostfitResiduals(EpochBlock& epoch, const PostfitRecordPpp& residuals);
    // Keeps the epoch's carrier residuals for the next epoch's screening.
    void RememberResiduals();
    // The entries of the satellites in the active list, with the record's
    // other members.
    void CopyBookkeeping(const SatBookkeepingPpp& from, SatBookkeepingPpp& to) const;
    void CopySlotValues(const SlotValueTablePpp& from, SlotValueTablePpp& to) const;

    // The engine's steps of the pass frame.
    class PassSteps;
    // 1; a failed write is recorded and fails the run.
    int WriteEpochSolution(const EpochSolutionPpp& solution, const KfStatePpp& state, int pass);
    // The record of the entry from the other direction's files (the state
    // only when the previous pass saved updated states); false when the
    // record cannot be read.
    bool ReadEpochRecord(const EpochFileIndex& entry, EpochSolutionPpp* solution, KfStatePpp* state);
    // The epoch of a smoothing pass with the record the other direction
    // kept for it: their states are combined and the epoch's compare.bin
    // record is written, or rewritten in place by a later smoothing pass.
    // Epochs only the other direction has are taken on the way.  state is
    // the epoch's kept state; a pair far apart reduces it to its position.
    void ProcessEpochSolution(const EpochSolutionPpp& solution, KfStatePpp& state, int pass, bool filling);
    // compare.bin is reopened and the first records fill the solution ring;
    // with addTimeMarks records without a solution become time marks.  A
    // record cut short, of a foreign size or not where the index has it ends
    // the replay with the solutions read so far, and fails the run.  False
    // when compare.bin cannot be reopened.
    bool ReplayCompareFile(bool addTimeMarks);
    // The next solution: one interpolated at a time mark before the next
    // record, else the next record.
    void NextCompareSolution(bool addTimeMarks);
    bool HasMoreSolutions() const { return replay_.HasMore(); }
    // The solution the replay is at.
    const CompareRecordPpp& CurrentSolution() const { return replay_.Current(); }
    // Whether the current solution is interpolated at a time mark.
    bool AtTimeMark() const { return replay_.AtMark(); }

    // The residual plot file of a pass, in the work folder, with nep.ini
    // "Write P-file" Y; the writer of an earlier pass is closed first.
    void WritePFile(int pass);
    // The epoch's points from a post-fit record; the number of satellites
    // processed, 0 without a P-file.
    int WritePlotPoints(double secondsOfWeek, const PostfitRecordPpp& residuals);

    // The combination of two states of one epoch (InitializeStatePpp and
    // its steps) with this engine's guard values, switches and trace.
    int initializeState(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count, int* flags,
                        double* positionDifference);
    int AlignStates(const KfStatePpp& A, const KfStatePpp& B, PppUnionLayout& T, ArenaSymMatrix& PA,
                    ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB);
    int Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
              int* count, int* flags, double* positionDifference, int i0);
    PppCombinationOptions CombinationOptions() const;

    PppWorkspace& Workspace() { return *workspace_; }
    PppDataManager& Data() { return *data_; }
    RtkSolverPpp& Solver() { return *solver_; }

    EngineRunSettings settings;
    const EngineRunSettings& RunSettings() const override { return settings; }
    // One receiver: the rover's own interval (0 before it is open), where
    // the common interval needs two.
    double DataInterval() override;

    // The rover's receiver index of the run, -1 none.
    int roverIndex = -1;

private:
    PassInputManager& HostInput() override { return *data_; }
    // The data of the run's rover, from its file.
    struct RoverData {
        bool dualPhase = false;
        bool glonass = false;
        bool sbas = false;
        bool manyStatic = false;
        bool virtualStation = false;
    };
    struct BiasCopies;
    void StartRun(EngineRunSettings& run, PassEngine& steps);
    void ReapplySettings(EpochOverrides& now);
    void SaveBiasFilters();
    void RestoreBiasFilters();

    // The solver's last steps, the pass files and the smoothing, for one
    // epoch.
    void FinishEpoch(PassContext& c);
    // Steps of an epoch's attempt; true when the epoch runs again.
    bool RunAttempt(PassContext& c, EpochOverrides& now, bool measured);
    // True when the epoch could not be isolated: it keeps the snapshot's
    // state.
    bool HandleExceptionalEpoch(PassContext& c, EpochOverrides& now);
    bool RetryAfterPostfit(PassContext& c, EpochOverrides& now);
    // The single-point check of the epoch: true when it rejects a code.
    static bool SinglePointRejects(const EpochBlock& epoch);
    void SaveNoise(PassContext& c, const EpochOverrides& now);
    void RestoreNoise(PassContext& c, EpochOverrides& now);
    void UpdateBiasFilters();
    void SaveSnapshot(PassContext& c);
    void RestoreSnapshot(PassContext& c);
    void KeepPassState(PassContext& c);

    CompareTurnPpp PairWithOther(const EpochSolutionPpp& solution, KfStatePpp& other);
    // Writes or rewrites the turn's record; false when a later smoothing
    // pass has no record left to rewrite for it.
    bool DeliverCompareRecord(const CompareTurnPpp& turn, const CompareRecordPpp& record);
    void PlotCombined(const CompareTurnPpp& turn, const KfStatePpp& combined);
    // compare.bin of a smoothing pass read back whole (dumped with debug
    // output) and marked complete for later passes; a short file fails the
    // run.
    bool ReadBackCompareFile();
    // The current solution with its smoothing correction and covariance.
    CompareRecordPpp SmoothedCurrent() const;
    // The current solution and the following ones of the same static
    // occupation averaged into r; the replay is left at the last one.
    void AverageStaticOccupation(CompareRecordPpp& r, SolutionRecord* out);
    void FillSolution(const CompareRecordPpp& r, bool isMark, SolutionRecord* out);

    void ChooseSignals();
    bool OpenRover();

    // Built first, destroyed last: the data manager and the solver take
    // their storage from it.
    std::unique_ptr<PppWorkspace> workspace_;
    std::unique_ptr<PppDataManager> data_;
    std::unique_ptr<RtkSolverPpp> solver_;
    RoverData roverData_;
    std::unique_ptr<BiasCopies> biasCopies_;
    EpochOverrides epoch_;
    // The engine's kinematic model before the occupations changed it.
    int32_t mainKinematicsModel_ = 0;
    SignalStatistics signals_;
    // The last valid epoch's residuals, for the next epoch's screening.
    bool previousEpochValid_ = false;
    PreviousResiduals previousL1_, previousL2_;
    uint8_t l2CarrierOutliers_[96] = {};
    CompareReplay<CompareRecordPpp> replay_;
    // The smoothing of the replayed solutions, applied by solution handed out.
    DeliverySmoothing smoothing_;
};

// The engine the library creates: PPPProcessor with the site and mode
// operations, which a run over one receiver does not use, doing nothing.
class PppEngine final : public PPPProcessor {
public:
    using PPPProcessor::PPPProcessor;
    // No site list: every key is unknown.
    int AddSite(int, double, double, double) override { return -1; }
    void SetSiteCoord(int, int, double, double, double, double, double, double) override {}
    void SetSiteParam(int, double, double) override {}
    void SetMode(bool) override {}
};
