#pragma once

// The DGPS/RTK baseline engine: the host-facing setters, the site list, the
// engine's own folders, option sets and model tables, and the pass files
// that carry per-epoch results from one pass to the next.

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_workspace.h"
#include "filter/kf_state.h"
#include "foundation/dyn_array.h"
#include "nep/gps_processor.h"
#include "passes/auto_reset.h"
#include "passes/compare_replay.h"
#include "passes/delivery_smoothing.h"
#include "passes/delivery.h"
#include "passes/ini_folder.h"
#include "passes/pass_engine_host.h"
#include "passes/pass_runner.h"
#include "passes/run_cause_record.h"
#include "passes/run_files.h"
#include "rtk/model_tables.h"
#include "rtk/pass_records.h"
#include "rtk/plot_files.h"
#include "rtk/rtk_data_manager.h"
#include "models/option_set_engine.h"
#include "models/postfit_screening.h"
#include "models/signal_statistics.h"
#include "rtk/rtk_solver.h"
#include "rtk/run_settings.h"
#include "rtk/solution_segments.h"
#include "rtk/state_combination.h"

struct SiteRecord {
    static constexpr int kGiven = 0;      // coordinates given by the host
    static constexpr int kAngle = 1;      // distance and angle given by the host
    static constexpr int kRefined = 2;    // coordinates from this run's solution
    static constexpr int kAdded = 3;      // added with a key only
    static constexpr int kNew = 4;        // a rover site the host did not name

    int32_t flags = 0;
    int32_t key = 0;
    double x = 0.0, y = 0.0, z = 0.0;     // ECEF m
    double sx = 0.01, sy = 0.01, sz = 0.01;
    int32_t type = kAdded;
    int32_t useCount = 0;
    double distance = 0.0;
    double distanceSigma = 0.0;
    double angle = 0.0;                   // degrees
};

class DGPSProcessor : public OptionSetEngine {
public:
    explicit DGPSProcessor(const EngineFolders& folders = {});
    ~DGPSProcessor() override;
    DGPSProcessor(const DGPSProcessor&) = delete;
    DGPSProcessor& operator=(const DGPSProcessor&) = delete;

    void SetInputFile(int receiver, const char* path) override;
    void AddOccupation(int receiver, const TimeTaggedRecord* occupation) override;
    void SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type) override;
    void SetBaseCoord(double x, double y, double z) override;
    int AddSite(int key, double x, double y, double z) override;
    void SetSiteCoord(int flags, int key, double x, double y, double z, double sx, double sy, double sz) override;
    void SetSiteParam(int key, double distance, double height) override;
    void SetMode(bool mode2) override;
    int Process() override;
    int Terminate() override;
    bool GetNextSolution(SolutionRecord* out) override;

    // The engine's own files of a pass: the smoothed states beside
    // compare.bin, and the delta dump with debug output.
    void OpenOwnPassFiles(const PassPlan& plan, bool compareOpen);
    // Appends the epoch's index entry and writes its solution (and its
    // state when the pass saves updated states).  Always 1.
    int WriteEpochSolution(const EpochSolution& solution, const KfState& state, unsigned pass);
    // Reads the other direction's records of an entry.  False, with the
    // solution cleared, when no record was stored there or it is short;
    // the state is read only when the previous pass saved updated states.
    bool ReadStoredEpoch(const EpochFileIndex& entry, EpochSolution* solution, KfState* state);
    // One compare.bin record (with the two solutions in front when debug
    // output is on): appended with its compare-list entry, or written over
    // the record of the same time while replaying.  False when it was not
    // written.
    bool WriteCompareRecord(const CompareRecord& record, const EpochSolution& current, const EpochSolution& stored);
    // Closes every file of the run (a failed close of a written file is recorded).
    void CloseRunFiles();
    // With debug output: the code-bias, ionosphere and trace files, and the
    // option sets printed to the trace.
    void OpenDebugFiles();

    std::string WorkPath(const char* name) const;
    // Files whose open, write or close failed, in order, as "name: what".
    const std::vector<std::string>& FileFailures() const { return files_.Failures(); }

    // The engine's members as the run reads them.
    FilterWorkspace& Workspace() { return *workspace_; }
    RtkDataManager& Data() { return *data_; }
    RtkSolver& Solver() { return *solver_; }
    // The run's settings: made by PrepareRun and the run start, read by the
    // passes, the epoch loop and the delivery.  The option sets below stay
    // as their files and the host give them.
    RtkRunSettings settings;
    const EngineRunSettings& RunSettings() const override { return settings; }
    ModelTables tables;
    GstParams gst;
    std::vector<SiteRecord> sites;
    TimeOrderedArray baseOccupations;
    bool antennaGiven[2] = {false, false};
    bool solverAntennaGiven[2] = {false, false};
    double baseCoord[3] = {0, 0, 0};
    int32_t baseSource = -1;
    int32_t mode = 0;
    std::string baseFile;

    bool smoothedWritable = false;
    GpsTime lastStaticDetection;

private:
    PassInputManager& HostInput() override { return *data_; }

    // Built first, destroyed last: the data manager and every filter
    // object of the engine take their storage from it.
    std::unique_ptr<FilterWorkspace> workspace_;
    std::unique_ptr<RtkDataManager> data_;
    std::unique_ptr<RtkSolver> solver_;

    RunFile codeBias_, ionoLog_, smoothedState_;

public:
    // Forward/backward state combination with this engine's options, debug
    // log, delta file and satellite list (state_combination.h).
    StateCombinationOptions CombinationOptions() const;
    int initializeState(KfState& current, KfState& stored, KfState& combined, double* statistic,
                        int* ambiguityCount, int* directionFlag, double* positionDifference, int* fixedL1Count,
                        int* fixedL2Count, int fixingStrategy);
    int AlignStates(const KfState& A, const KfState& B, KfState& C, ArenaSymMatrix& PA, ArenaSymMatrix& PB,
                    ArenaVector& xA, ArenaVector& xB);
    int Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
              int* ambiguityCount, int* directionFlag, double* positionDifference, int i0);

public:
    // ---- run preparation ----
    // Re-reads the option sets and tables, opens the receiver files and the
    // debug outputs and makes the run's settings.
    RtkRunSettings PrepareRun();
    void ApplyOptions(RtkRunSettings& run);
    // The handheld receiver's settings (noisier carrier, no code smoothing,
    // wider outlier thresholds) when the rover's receiver type names one.
    void ApplyHandheldRules(RtkRunSettings& run, const char* roverType);
    static bool IsHandheldReceiver(const char* receiverType);
    void ReadModelTables();
    void ChooseSignals();
    void ApplyReceiverModelRules(RtkRunSettings& run);
    // base.coo unless the host gave the base, and baseline.in.
    void ReadBaseFiles(VectorWithSigma& knownBaseline);
    // What AddReceiverFile gave for the base and the rover (-1 none).
    int receiverOpenResult[2] = {-1, -1};
    // baseline.in was read: the known baseline waits in the run settings.
    bool knownBaselineRead = false;
    // (end of run preparation)

public:
    // ---- passes, resets and the epoch loop ----
    // The rules the run start applies to the prepared settings; the
    // common data interval.
    double StartRun(RtkRunSettings& run, PassEngine& steps);
    void TakeFileContents(RtkRunSettings& run);
    // Single- or dual-frequency run, with or without GLONASS fixing.
    void AdjustForSignals(RtkRunSettings& run);
    // The base at its phase centre, the site list cleaned, the known
    // baseline handed to the rover reference.
    void SetUpBaseAndSites(VectorWithSigma& knownBaseline);
    void HandKnownBaselineToRover(const double base[3], VectorWithSigma& knownBaseline);
    // The engine's steps of the pass frame.
    class PassSteps;
    // wholeReset: the pass list asks for a filter reset; else the filter
    // turns round for the next pass.
    void ResetBetweenPasses(bool wholeReset);
    // Whole filter reset before a pass or after the automatic time-out; the
    // next written epoch starts the time-out again.
    void ResetFilter();
    // A filter reset of the given type (2, 7, 9, 10 or 11) with its trace.
    void ResetBlock(int type);
    // The interval-dependent settings for a data step of s seconds.
    void ApplyIntervalSettings(const RtkRunSettings& run, RtkEpochOverrides& overrides, double s, bool lastEpochValid);
    bool Aborted() const { return progress_.Aborted(); }

    // Run members of the passes and the epoch loop.
    bool segmentsUsed = false;
    bool segmentsFormed = false;
    bool segmentsLoaded = false;   // a segment list of an earlier pass is in use
    bool knownBaselineOn = false;  // a known baseline (baseline.in) is set
    bool ratioHalvedForSegments = false;
    char knownSite = 'N';
    bool siteInUse = false;
    int currentSite = -1;          // index into sites of the rover's site, -1 none
    SignalStatistics signalStatistics;
    int removedStates = 0;
    double basePco[3] = {0, 0, 0};
    EpochBlock epochBlocks[2];
    EpochBlock storedEpoch;
    // Save copies of the bias filters around a reset between passes and for
    // the epoch snapshot.
    struct BiasCopies {
        explicit BiasCopies(const FilterWorkspace* w)
            : waas("waasbias.cod", 1.0, w), gln1("glnbias1.cod", 1.0, w), gln2("glnbias2.cod", 1.0, w),
              carr1("glnbias1.car", 0.1, true, w), carr2("glnbias2.car", 0.1, false, w)
        {
        }
        WaasBiasFilter waas;
        GlnBiasFilter gln1, gln2;
        GlnCarrBiasFilter carr1, carr2;
    };
    std::unique_ptr<BiasCopies> biasCopies;
    void SaveBiasFilters();
    void RestoreBiasFilters();
    // The epoch's attempts: measurement updates, reprocessing, ambiguity
    // resolution and post-fit handling (state of the pass in ctx).
    struct PassContext;
    AttemptTurn RunAttempt(PassContext& ctx);
    // Steps of the epoch's attempts: the used counts (u) and skip codes (s)
    // of the four measurement blocks (L1 carrier, L2 carrier, L1 code, L2 code).
    struct BlockCounts {
        int u[4] = {0, 0, 0, 0};
        int s[4] = {0, 0, 0, 0};
        static BlockCounts Of(const EpochSolution& status);
    };
    void HandEpochToSolver(PassContext& c);
    // True when the epoch goes back to the snapshot for another attempt.
    bool ReprocessUnisolated(PassContext& c, const BlockCounts& k);
    void ResetAfterMissingL1(const RtkRunSettings& run, const BlockCounts& k);
    void InitFromStructure(PassContext& c);
    bool CodeOutliersFound() const;
    // Post-fit handling: true when the epoch is tried again.
    bool PostfitAsksRetry(PassContext& c, const BlockCounts& k);
    // The solver's last steps, the pass files and the switches that follow
    // the solution, for one epoch.
    void FinishEpoch(PassContext& c);
    // The one place the solver takes the run's settings with the overrides.
    void HandSettingsToSolver(const RtkRunSettings& run, RtkEpochOverrides& overrides);
    void UpdateBiasFilters(const RtkRunSettings& run, const RtkEpochOverrides& overrides, double t);
    void CheckKnownBaseline(PassContext& c);
    void KeepPassState(PassContext& c);
    void RememberResiduals();
    void RefineSite(const EpochSolution& status, bool valid);
    void FollowBaselineLength(const RtkRunSettings& run, RtkEpochOverrides& overrides, const EpochSolution& status);
    // (end of passes, resets and the epoch loop)

public:
    // ---- site changes, base station and filter helpers ----
    // Post-fit screening of the epoch's rows (rover block); the number of
    // rejected measurements.
    int ScreenPostfitResiduals(EpochBlock& epoch, const PostfitStats& residuals, EpochSolution& sol);
    void ReverseFilterVelocity();
    // The filter continues from a saved state.
    void RestoreFilterState(KfState& saved);

    // Screening state kept by the epoch loop.
    using PreviousResiduals = ::PreviousResiduals;
    SvSet l1Exempt{};
    SvSet l2Exempt{};
    PreviousResiduals previousL1, previousL2;
    bool previousResidualsStored = false;
    int previousResidualsCounter = 2;
    std::uint8_t l2CarrierOutliers[96] = {};
    // Follows the base and rover occupation lists to the current epoch:
    // static or kinematic model, known sites and distance sites as filter
    // constraints.  noCount: a known site's use is not counted again.
    void HandleSiteChange(const RtkRunSettings& run, RtkEpochOverrides& overrides, bool noCount, bool force);
    // What a site change found: the distance site (-1 none), whether the
    // constraint is still to be set, whether anything changed.
    struct SiteTurn {
        int distanceSite = -1;
        bool apply = true;
        bool change = false;
    };
    static constexpr int kNoConstraint = -2;
    void FollowRoverSite(const TimeTaggedRecord& roverRec, RtkEpochOverrides& overrides, bool noCount, SiteTurn& turn);
    void UseSiteAsConstraint(SiteRecord& site, double antennaHeight, ArrowRecord& arrow);
    // True when the kinematics model changed.
    bool FollowRoverModel(const RtkRunSettings& run, RtkEpochOverrides& overrides, bool roverKinematic);
    // distanceSite: the site list's distance site, -1 a known point,
    // kNoConstraint when the constraint was set from a counted site.
    void ApplySiteConstraint(const RtkRunSettings& run, RtkEpochOverrides& overrides, int distanceSite);
    // (end of site changes, base station and filter helpers)

public:
    // ---- diagnostic and plot files ----
    // The residual plot file of a pass (written at pass index 1).
    void WritePFile(int pass, bool ionosphereStates);
    int WritePlotPoints(double secondsOfWeek, const PostfitStats& residuals);
    // "%.2f  %.4f\n" when the file is open.
    static void WriteTimeValueLine(std::FILE* f, double t, double v);
    // codebias.est, open only with debug output.
    std::FILE* CodeBiasFile() const { return codeBias_.f; }
    // (end of diagnostic and plot files)

public:
    // ---- ambiguity structure, epoch solution step, segments ----
    // Segment bookkeeping of one epoch of the smoothing pass (not for the
    // epochs inserted into gaps): status is the epoch's compare.bin status,
    // working and backup the states the epoch solution step ended with,
    // initialised whether the epoch's state came from the stored pass.
    // False when a state could not be written to or read from the
    // smoothed-state file.
    bool UpdateSolutionSegments(const GpsTime& t, int status, const KfState& working, const KfState& backup,
                                bool initialised);
    // The static-period update of one turn (second pass, adaptive static
    // detection on, status not 3) against the previous turn that ran it;
    // then the turn becomes lastRecord.  False when it did not run.
    bool UpdateStaticPeriods(int pass, const EpochSolution& current, const EpochSolution& stored,
                             const CompareRecord& record);
    // The latest turn that ran the static-period update; its time is
    // lastStaticDetection.
    struct LastEpochRecord {
        EpochSolution current;
        EpochSolution stored;
        CompareRecord record;
    };
    LastEpochRecord lastRecord;
    SolutionSegmentBook segmentBook;
    StaticPeriodList staticPeriods;
    // The working state of the latest epoch and, with "Form Segment", its
    // backup: what a closing segment saves at its end.
    KfState segmentState{&workspace_->arena};
    KfState segmentBackup{&workspace_->arena};
    // Whether either receiver file carries SBAS (GLONASS) navigation data:
    // segment ends then keep snapshots of those bias filters.
    bool filesHaveSbasNav = false;
    bool filesHaveGlonassNav = false;
    // The epoch's final record in a smoothing pass: pairs the epoch with the
    // record the previous pass (the other direction) stored for it, starts
    // from the stored state where the pass lists ask for it, tries a second
    // fix, gives the epoch its status and writes its compare.bin record (or
    // rewrites it in place while compare.bin is replayed).  An epoch that
    // only the previous pass has gets its own turn first.  passState is the
    // filter's state after this epoch's update; it may be cut to position
    // only or combined.  Returns 1 when the last turn was a stored-only
    // epoch's, else 0.
    int ProcessEpochSolution(const RtkEpochOverrides& overrides, const EpochSolution& current, KfState& passState, const KnownBaselineRecord& reference,
                             int pass, bool gap);
    // Steps of one turn of the epoch solution step.
    struct SmoothingTurn;
    SmoothingTurn PairWithStored(const EpochSolution& current, KfState& stored);
    // The two states combined into work, or the reason they are not.
    void CombineWithStored(SmoothingTurn& turn, KfState& passState, KfState& stored, KfState& work, bool combine);
    void StartCompareRecord(SmoothingTurn& turn, const KfState& work);
    static void CountAmbiguities(CompareRecord& record, const KfState& work, const SvSet& aboveMask);
    void FixCombinedState(const RtkEpochOverrides& overrides, SmoothingTurn& turn, KfState& stored, KfState& work,
                          const SvSet& aboveMask);
    int32_t SmoothingStatus(const SmoothingTurn& turn, const KfState& work, const SvSet& aboveMask, int pass);
    bool FixFitsCarriers(const SmoothingTurn& turn, const KfState& work, SvSet* misfits);
    void WithdrawUnfitFix(SmoothingTurn& turn, const SvSet& misfits);
    void FinishCompareRecord(SmoothingTurn& turn, const KnownBaselineRecord& reference, int pass);
    // The compare record written (or rewritten while replaying), and whether
    // the turn's residuals are plotted or the step ends here.
    enum class TurnOutput { Plot, NoPlot, Done };
    TurnOutput DeliverTurn(const SmoothingTurn& turn);
    // Ratio threshold of that second fix for a working state.
    double SmoothFixThreshold(const KfState& state) const;
    // GPS/SBAS ambiguity states the epoch loop dropped from the pass state
    // at this epoch (it sets the count before the step runs).
    int32_t droppedAmbiguityStates = 0;

    // Passes after a segment-forming pass follow its finished list
    // ("USE Segment "): segmentBook.replayed is the segment the epoch is in
    // (a copy, with its bias snapshots), replayedIndex its place in the list.
    int replayedIndex = -1;
    bool SegmentModeOn() const;
    // Once per run, before the first pass that follows a segment list: the
    // initialisation ratio threshold and the stability interval are eased.
    void AdjustForSegments(const RtkRunSettings& run, RtkEpochOverrides& overrides);
    // Pass start: the last segment in a backward pass, the first forward.
    void StartSegmentFollowing();
    // What the epoch loop does with the current epoch after following the
    // segment list to it.
    enum class SegmentTurn {
        Process,       // the epoch is processed
        Skipped,       // a fixed segment was stepped over: the next epoch is read
        NotProcessed,  // the epoch lies inside a fixed segment: on to the next
    };
    SegmentTurn FollowSegments(PassContext& ctx);
    // At a segment boundary: the stored state there becomes the pending
    // known-baseline check and the rover reference's baseline.
    void LoadSegmentBoundary(PassContext& ctx);
    // At a segment boundary with "Init from whole KF State": the filter
    // continues from the state stored there.
    void StartSegmentFromState(const PassContext& ctx);
    // The stored state at position of the smoothed-state file (the second
    // record there when twice) into into.  False, with into unchanged, when
    // it cannot be read.
    bool ReadSegmentState(int32_t position, bool twice, KfState* into);
    // (end of ambiguity structure, epoch solution step, segments)

public:
    // ---- end of pass and final solutions ----
    // Reopens compare.bin for reading and fills the delivery ring; with
    // addMarks the mark records (epochs without a solution) become time
    // marks.  False when compare.bin cannot be reopened or read back whole.
    bool ReplayCompareFile(bool addMarks);
    // Moves to the next delivery: a solution interpolated at a time mark
    // between the current and the next record, else the next record.
    void AdvanceSolution(bool addMarks);
    bool HasMoreSolutions() const { return replay_.HasMore(); }

    // Steps of the end of a smoothing pass before its files are closed: the
    // open segment is filed, long static periods of pass 1 become static
    // rover occupations, compare.bin is read once (dumped with debug output)
    // and later passes rewrite it.  False when compare.bin cannot be reopened
    // or read back whole: the run fails.
    bool FinishSmoothingPass(unsigned pass);
    // reserved[0] of a rover occupation the engine made from a static
    // period; a host site of the same key is no match for it.
    static constexpr uint8_t kEngineOccupation = 1;
    // The smoothing of the whole delivery sequence, applied by delivery.
    DeliverySmoothing smoothing;

private:
    bool SegmentsInUse() const;
    void SelectReplaySegment(const GpsTime& t);
    // Steps common to every record of a delivery: segment status, withdrawn
    // fixes, smoothing correction.
    void PrepareDeliveryRecord(CompareRecord* r, bool* isMark);
    bool StaticAveragingOn() const;
    bool StaticTest(const CompareRecord& r, double mean[3], int* n) const;
    void FillSolution(const CompareRecord& r, bool isMark, SolutionRecord* out);
    // Without the multi-pass segment run a static period stands for its
    // epochs: its mean and covariance replace the record's.
    void ApplyStaticPeriod(CompareRecord* r, SolutionRecord* out);
    // The handheld receiver's own position at the time of the last solution,
    // when its file holds one: the last solution again with that position.
    bool DeliverHandheldPosition(SolutionRecord* out);
    void CloseSegmentsOfPass(unsigned pass);
    void FileCurrentSegment();
    void MakeStaticOccupations();
    void SnapshotBiases(SolutionSegment& s, bool endSide);
    static std::string CompareDumpLine(const EpochSolution& current, const EpochSolution& stored,
                                       const CompareRecord& r);

    CompareReplay<CompareRecord> replay_;
    std::size_t staticPeriodIndex_ = 0;
    SolutionRecord lastSolution_{};
    GpsTime handheldTime_;
    // The parts of the rover file's current site header that the handheld
    // delivery reads; the file's own record changes with every call.
    struct SiteHeaderCopy {
        bool present = false;
        uint32_t flags = 0;
        int32_t kind = 0;
        GpsTime time;
        double position[3] = {};
        float sigma[3] = {};
    };
    void TakeSiteHeader(const ObsHeader* h);
    FormatFile* RoverFile();
    SiteHeaderCopy siteHeader_;

public:
    // (end of end of pass and final solutions)
};
