#pragma once

// The session job: the receiver files of one run with their site records,
// read together through one input manager, and everything the run builds
// from them.  All of it lives in the job, so two jobs never meet; each job
// starts as the first of its process would.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/dfile.h"
#include "input/obs_input_manager.h"
#include "nep/dgps_preprocessor.h"
#include "nep/gps_time.h"
#include "session/site_occupations.h"
#include "session/pre_proc_file.h"
#include "session/network_equations.h"
#include "session/epoch_equations.h"
#include "session/satellite_signals.h"
#include "session/session_stage.h"
#include "session/session_progress.h"
#include "session/station_table.h"

// Per-file sums of the static adjustment, one entry per file.
struct SolutionSums {
    std::vector<double> degreesOfFreedom;
    std::vector<double> residualSum;
    std::vector<double> savedResidualSum;
};

class PreProcJob final : public DGPSPreProcessor {
public:
    PreProcJob();
    ~PreProcJob() override;
    PreProcJob(const PreProcJob&) = delete;
    PreProcJob& operator=(const PreProcJob&) = delete;

    int AddFile(const char* path, int withSiteFiles) override;
    void SetNotifyWindow(NepProgressCallback notify, void* context) override;
    int Process() override;
    void Abort() override { stop_.store(true, std::memory_order_relaxed); }
    void Reserved5() override {}
    int64_t GetProgress() override { return progress_.Percent(); }
    bool FirstFile() override;
    bool NextFile() override;
    PreProcFileBase* GetCurrentFile() override;
    const SessionStats* GetCurrentFileResult() override;

    int FileCount() const { return static_cast<int>(files_.size()); }
    // Site records filed under a receiver serial number (its first 20
    // characters, letter case ignored); null when none were filed.
    const DFileRecordList* SiteRecords(const char* serial) const;
    const StationTable& Stations() const { return stations_; }
    int SiteRecordListCount() const { return static_cast<int>(siteRecords_.size()); }
    // Site files read and kept, in the order read.
    std::vector<std::string> SiteFileNames() const;
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
    // Work units of the last run, against which its percentage counts.
    double ProgressTotal() const { return progress_.Total(); }
    // After a session: the occupations of its files (of every file outside
    // a session) rebuilt from their segments and site information.
    void UpdateOccupations();

private:
    // Tests build stores by hand and drive the session steps one by one.
    friend struct PreProcJobTestAccess;

    struct SiteFile {
        std::string path;
        std::unique_ptr<DFileReader> reader;
    };
    // The records of one site file or one container: receivers that report
    // the same serial (converted logs often say 00000) keep their own.
    struct SiteRecordList {
        char serial[21] = {};
        std::string source;
        std::unique_ptr<DFileRecordList> records;
    };

    // ---- adding files ----
    void ReadSiteFilesBeside(const std::string& path);
    void ReadSiteFile(const std::string& path);
    DFileRecordList& SiteRecordsFor(const char* serial, const std::string& source);
    DFileRecordList* FindSiteRecords(const char* serial) const;
    // The site records of file i: a container's own, else those of its
    // receiver's serial that come from its companion site file or name its
    // marker; null when none do.
    DFileRecordList* SiteRecordsOfFile(int i);
    // The weather defaults of file j.
    MeteoDefaults FileMeteo(int j);
    // A container's own site changes, filed like a site file's records.
    void FileContainerSites(FormatFile& file);

    // ---- the run ----
    void LoadSbasData();
    void ProcessAll();
    // A file holds the input's current epoch.
    bool HasActiveFile() const;
    // Reads all files together into their stores, epoch by epoch.
    void GatherEpochs();
    // The next epoch of all files, with the session numbers of the files
    // that hold it; how many do.
    int ReadNextEpoch();
    void PrepareEpoch();
    void PrepareFileEpoch(int i);
    // The file's epoch corrected with SBAS at its store's position.
    void CorrectWithSbas(int i);
    int BuildTable(int i, bool withSbas);
    // Table built and solved; true when the store's solver found a solution.
    bool BuildAndLoad(int i, bool withSbas);
    bool HasEpoch(int i) const
    {
        const ReceiverSlot& slot = input_.slots[static_cast<std::size_t>(i)];
        return slot.delivered && slot.file;
    }
    void DropSingleEpochStores();
    void InitSolution();
    // Each file's broadcast ionosphere: a record of its own time or none,
    // said on the way.
    void ChooseIonospheres();
    int BuildOccupations();
    bool NextSession();
    void ProcessSession();
    // Unfinished static and moving files of the current session.
    struct SessionCounts {
        int32_t staticFiles = 0;
        int32_t movingFiles = 0;
        int32_t unfinishedStatic = 0;
        int32_t unfinishedMoving = 0;
    };
    SessionCounts CountSessionFiles() const;
    bool InSession(int i) const { return files_[static_cast<std::size_t>(i)]->SessionNumber() == sessionCounter_; }
    // Still files of a session: a static segment and not treated as moving.
    bool IsStaticFile(int i) const;

    // ---- common epochs ----
    // The session's first common epoch; the number of files in the epoch
    // list (fewer than two when the session has none).
    int CollectCommonEpoch();
    // The next epoch at least two files observe; 0 when the session ends.
    int AdvanceToCommonEpoch();
    // A candidate reaches its last record and leaves the walk.
    void CloseCandidate(int i);
    // Candidates at the current time step on; those run out are closed and
    // leave.  earliest becomes the earliest current epoch time of the rest.
    void StepCandidates(GpsTime& earliest);
    // Up to the next start: candidates are brought to it and the files that
    // start there join.  False when the session's walk has ended.
    bool ReachNextStart();
    // Files of the session not yet begun whose data start by the current
    // time join; the next start is the earliest of the others.
    void JoinStartedFiles();
    // Session files with epochs left.
    int FilesWithEpochsLeft();
    // Every candidate closed; the walk ends with 0.
    int EndWalk();
    void RemoveCandidate(int position);
    // The epoch list: candidates positioned at the current time.
    void ListEpochFiles();
    // Network right-hand sides cleared; the network stage starts afresh.
    void ClearNetworkForWalk();
    PreProcObservations& Store(int i) { return files_[static_cast<std::size_t>(i)]->observations; }

    // ---- kinematic passes ----
    // The session's three passes, when it has a static and a moving file;
    // reads sessionCounts_.
    void RunKinematicPasses();
    void RunKinematicPass();
    // The first (next) epoch of the pass: two or more files, some but not
    // all of them reference candidates.  Its file count, 0 at the end.
    int FirstKinematicEpoch();
    int NextKinematicEpoch();
    void AddKinematicEpoch();
    // The file holds a usable still epoch that can serve as a reference.
    bool IsReferenceCandidate(int i);
    bool IsKinematicEpoch();
    // Files of the epoch list, those out of range left out.
    std::vector<int32_t> EpochListFiles() const;
    // The epoch's reference candidates in the order their records go in:
    // the remembered reference first, each file once.
    std::vector<int32_t> EpochReferences();
    // The epoch's files that get moving equations.
    std::vector<int32_t> EpochMovingFiles();
    int32_t referenceFile_ = -1;   // remembered reference of the passes

    // ---- static network adjustment ----
    void AdjustStaticNetwork();
    int FirstStaticEpoch();
    int NextStaticEpoch();
    // Moving segments leave the epoch list; the files left.
    int DropMovingFromEpoch();
    void AddStaticEpoch();
    // Sizes of the network before an epoch's equations go in; its rows and
    // right-hand sides are kept in networkBackup_ until the epoch proves
    // solvable.
    struct NetworkMark {
        int32_t total = 0;
        int32_t active = 0;
    };
    NetworkMark SaveNetwork();
    void RestoreNetwork(NetworkMark mark);
    // The epoch after its equations: clocks reduced out, the network solved
    // and the corrections handed to the files.  An epoch whose clocks cannot
    // be solved goes back out of the network.
    void FoldEpoch(NetworkMark mark);
    // Epoch clocks from the network solution into the epoch's records.
    void ApplyEpochClocks();
    // Solves the network and moves the stations; false when the solve fails
    // (nothing changed).
    bool UpdateStations();
    // Station s with two or more occupations: split far ones, tie the rest.
    void SplitOrTie(int32_t s);
    EquationContext Equations();

    // ---- network ambiguity fixing ----
    // Fixes the network's carrier ambiguities from the normals the static
    // adjustment left, and hands the fixed solution to the session's static
    // files and stations.  Any failed inversion changes nothing.
    void FixAmbiguities();
    // Files of the current session give their parameters' current values.
    std::vector<double> CollectParameterValues();
    // The fixed solution into the session's static files and the stations.
    void ApplyFixedNetwork(std::vector<double>& values, const std::vector<char>& states);
    void AssignOccupationOffsets();
    void ResetProgress();
    // Work done so far in progress units: bytes read while reading, then
    // the sessions' epochs scaled to their share.
    double WorkDone();
    int64_t ReportProgress();

    bool MarkCurrentFile();
    FormatFile* InputFile(int i) { return input_.slots[static_cast<std::size_t>(i)].file.get(); }

    ObsInputManager input_;
    std::vector<SiteFile> siteFiles_;
    std::vector<SiteRecordList> siteRecords_;
    StationTable stations_;
    std::vector<std::unique_ptr<PreProcFile>> files_;

    ProgressNotify notify_;
    std::atomic<bool> stop_{false};
    SessionProgress progress_;

    GpsTime currentTime_;
    int currentFile_ = 0;
    int sessionCounter_ = 0;
    int highestSession_ = 0;
    SessionStage stage_;
    // Files of the current epoch and candidates of a session.
    std::vector<int32_t> epochFiles_;
    std::vector<int32_t> sessionCandidates_;
    int epochFileCount_ = 0;
    // Scales of the code sigmas; each run starts from the same values.
    SigmaMaxima sigmaMaxima_;
    SolutionSums sums_;
    // Network parameter of each satellite and signal's ambiguity (96
    // satellites, 4 signals); kNoParameter when it has none.
    static constexpr int32_t kNoParameter = 384;
    std::array<int32_t, 384> ambiguityParameters_;
    std::array<int32_t, 384> epochWork_{};

    // ---- sessions ----
    SessionCounts sessionCounts_;
    GpsTime nextTime_;
    // No further file starts: the next time is unset.
    bool noFurtherStart_ = false;
    int32_t candidateCount_ = 0;
    std::vector<uint8_t> joined_;           // per file: joined the session's candidates
    NetworkEquations network_;
    StaticEpochBlock epochBlock_;
    std::vector<double> networkMatrix_;     // m x m of the network solve
    std::vector<double> networkVector_;
    std::vector<double> solutionCopy_;      // by global index
    std::vector<double> networkBackup_;     // see SaveNetwork
    // Statistics of the last ambiguity fixing.
    struct AmbiguityFixingStats {
        int32_t differenced = 0;        // ambiguities differenced to their reference
        int32_t candidatesLeft = 0;     // left as candidates by the validation
        int32_t fixed = 0;
        double validationPercent = 1.0; // 1.0 until the validation ran
    };
    AmbiguityFixingStats fixingStats_;
    // Common epochs of the adjustment taken when the network converged; -1
    // while it has not.
    int32_t convergedAtEpoch_ = -1;
};
