#pragma once

// One input file of the session engine: its identity, its observation store
// and its site occupations (the record list it derives from, in start-time
// order), with the cursors through which a host walks occupations and
// positions.  The job makes one per added file, keeps it for its own life
// and reaches its station table through it.

#include <cstdint>
#include <string>

#include "formats/dfile.h"
#include "foundation/met.h"
#include "nep/gps_time.h"
#include "nep/pre_proc_file.h"
#include "session/observation_store.h"
#include "session/station_table.h"

class FormatFile;
struct MeteoDefaults;

// The interval the job estimates from the file's epochs, with the runner-up.
struct IntervalEstimate {
    double interval = 0.0;        // s
    int32_t votes = 0;
    double candidate = 0.0;       // s
    int32_t candidateVotes = 0;
    double tolerance = 0.0;       // s
};

class PreProcFile : public PreProcFileBase, public DFileRecordList {
public:
    // stations: the job's station table, which occupation positions snap to;
    // may be null (no snapping).  It must outlive the file.
    explicit PreProcFile(const StationTable* stations);
    PreProcFile(const StationTable* stations, const std::string& path);
    ~PreProcFile() override;

    // ---- host interface ----
    GpsTime GetFirstPositionTime() const override;
    GpsTime GetLastPositionTime() const override;
    bool FirstOccupation(int computePosition, bool useInputPosition) override;
    bool NextOccupation(int computePosition, bool useInputPosition) override;
    bool FirstPosition(bool useInputPosition) override;
    bool NextPosition(bool useInputPosition) override;
    int GetPositionWeek() const override;
    double GetPositionSeconds() const override;
    double GetX() const override { return position_[0]; }
    double GetY() const override { return position_[1]; }
    double GetZ() const override { return position_[2]; }
    double GetSigmaX() const override { return sigma_[0]; }
    double GetSigmaY() const override { return sigma_[1]; }
    double GetSigmaZ() const override { return sigma_[2]; }
    int GetPositionCount() const override { return positionCount_; }
    void SetTimeWindow(int startWeek, double startSeconds, int endWeek, double endSeconds) override;
    void ComputeMeanPosition(int startWeek, double startSeconds, int endWeek, double endSeconds,
                             bool useInputPosition) override;
    int Reserved18() override { return 0; }
    bool HasPositions() const override { return !observations.epochs.empty(); }
    const char* GetSiteDescription() const override { return current.description; }
    int GetOccupationStartWeek() const override { return current.start.GetWeek(); }
    int GetOccupationEndWeek() const override { return current.end.GetWeek(); }
    double GetOccupationStartSeconds() const override { return current.start.GetSecOfWeek(); }
    double GetOccupationEndSeconds() const override { return current.end.GetSecOfWeek(); }
    const char* GetSiteName() const override { return current.siteName; }
    double GetRecordValue1() const override { return current.slantHeight; }
    double GetRecordValue2() const override { return current.antennaRadius; }
    double GetRecordValue3() const override { return current.verticalHeight; }
    const char* GetAntennaName() const override { return aniType; }
    // The record list keeps an occupation's moving flag and mode in the two
    // copies of its kind.
    int IsMovingOccupation() const override { return current.kindCopy1; }
    int GetOccupationMode() const override { return current.kindCopy2; }
    bool HasAntennaRecord() const override { return current.hasInbCode; }
    const char* GetAntennaId() const override { return current.inbCode.chars; }
    const char* GetCompanionFileName(char typeLetter) override;
    const char* MakeFileName(const char* name, const char* extension) override;
    const char* GetFileNameUpper() override;
    int GetFileTime() const override { return fileTime_; }
    int GetFileSize() const override { return fileSize_; }
    double GetInterval() const override;
    int GetEpochCount() const override { return epochCount_; }
    const char* GetReceiverNumber() const override { return receiverNumber_; }
    const char* GetReceiverVersion() const override { return receiverVersion_; }
    const char* GetReceiverType() const override { return receiverType_; }
    bool IsVisited() const override { return visited_; }
    bool HasGlonassNav() const override { return glonassNav_; }
    bool HasSbasNav() const override { return sbasNav_; }
    bool IsDualFrequency() const override { return dualFrequency_; }
    double GetRecordValue0() const override { return current.ftrValue; }
    bool IsSessionPosition() const override { return sessionPosition_; }

    // ---- for the job ----

    // Takes the path and its parts; size and time come from the file system
    // and keep their values when the file cannot be examined.
    void SetPath(const std::string& path);
    const std::string& Path() const { return path_; }
    // Copies at most 20, 10 and 10 characters; null reads as empty.
    void SetReceiverInfo(const char* number, const char* version, const char* type);
    // Two signals when dual.
    void SetDualFrequency(bool dual);
    int Signals() const { return observations.signals; }
    void SetVisited(bool visited) { visited_ = visited; }
    void SetGlonassNav(bool present) { glonassNav_ = present; }
    void SetSbasNav(bool present) { sbasNav_ = present; }
    int SessionNumber() const { return sessionNumber_; }
    void SetSessionNumber(int number) { sessionNumber_ = number; }
    bool IsFinished() const { return finished_; }
    void SetFinished(bool finished) { finished_ = finished; }
    // Occupations of all files before this one.
    int OccupationOffset() const { return occupationOffset_; }
    void SetOccupationOffset(int offset) { occupationOffset_ = offset; }
    // Epochs the job prepared for the file.
    void SetEpochCount(int count) { epochCount_ = count; }

    // Counted once: later calls return the first count.  At least 1.
    int CountOccupations();
    bool SiteNameChanged() const { return siteNameChanged_; }
    int MovingOccupationCount() const { return movingOccupations_; }

    // Position and sigmas of the current occupation.
    void ComputeOccupationPosition(bool useInputPosition);
    // Sigmas of an occupation of duration seconds: 50 m under 900 s, else
    // scaled down with the duration and raised by 10 m.
    void InflateSigmas(double duration);

    // Before the session solution: the session's epoch count and the
    // satellite-to-history table are taken from the store.
    void ResetSolutionState();
    // Epoch count and averaging offset to 0, and the screening's phase-minus-code
    // values cleared.
    void ClearEpochCounters();

    // Once the epochs are read: decides which segments stay static, names
    // them from siteRecords (may be null), the file's own sites or by
    // generated names (namingMode 2), and enters them into stations.  file
    // and meteo may be null.
    void BuildSiteOccupations(int fileIndex, FormatFile* file, const MeteoDefaults* meteo, int namingMode,
                              DFileRecordList* siteRecords, StationTable& stations);
    // Enters segment segmentIndex, still unregistered, into stations with
    // the session positions inside the static record.
    void RegisterStation(StationTable& stations, const DFileRecord& record, int segmentIndex);
    // After a session: the occupation list rebuilt from the segments and
    // the site information (siteRecords, the receiver's site records, may
    // be null; without them the file's own sites are read), then tidied.
    // The site-record list is shared by the receiver's files and changed
    // here: a leading unknown record when it starts after the data, and its
    // last record left open (invalid end).  meteo may be null.
    void UpdateSiteOccupations(int fileIndex, FormatFile* file, const MeteoDefaults* meteo, int namingMode,
                               DFileRecordList* siteRecords, StationTable& stations);
    // Drops short excluded records, joins neighbours and, unless static
    // occupations are kept, turns short stops into moving stretches.
    void MergeShortSegments();

    // Written by the job while it reads the epochs.
    IntervalEstimate intervals;
    PreProcObservations observations;

    // Set while the occupations are built from the site information.
    bool stopAndGoSeen = false;
    bool allSiteRecordsMoving = false;
    int32_t firstSiteRecord = 0;
    int32_t lastSiteRecord = 0;

private:
    // Sigma of a position that rests on fewer than two epochs or a short span, m.
    static constexpr double kCoarseSigma = 50.0;

    struct MeanPosition {
        double position[3] = {};
        double sigma[3] = {kCoarseSigma, kCoarseSigma, kCoarseSigma};
        int32_t count = 0;
        bool session = false;   // from session solutions
    };
    // Mean of the epoch records from first that lie before end: the session
    // solutions, or every position when there is none.  With a centre, only
    // records closer than sqrt(limit) to it count.
    MeanPosition MeanOfRecords(int32_t first, const GpsTime& end, bool useInputPosition, const double* centre,
                               double limit) const;
    // Sums of the positions from the search hint to end, as differences from
    // the first: the session solutions only, or every solved epoch.
    struct PositionSums {
        double base[3] = {};
        double sum[3] = {};
        double squares[3] = {};
        int32_t count = 0;
    };
    PositionSums SumPositions(const GpsTime& end, bool sessionOnly, bool useInputPosition) const;
    // Position of epoch record i: the input's when asked for and it agrees
    // with the single-point solution, else the solution.
    void RecordPosition(int32_t i, bool useInputPosition, double p[3]) const;
    void SetPositionFromRecord(int32_t i, bool useInputPosition);
    int32_t LastEpochIndex() const { return static_cast<int32_t>(observations.epochs.size()) - 1; }
    GpsTime EpochTime(int32_t i) const;
    // The occupation search starts from the hint moved to the first epoch
    // record not before start (past the last record when there is none).
    void MoveSearchHint(const GpsTime& start);
    // Skips excluded occupations; the result of the last list step.
    bool SkipExcluded(bool found);
    void WindowEnds();

    const StationTable* stations_;

    // Position cursor.
    int32_t positionIndex_ = -1;
    int32_t averagingOffset_ = 0;
    double windowLength_ = 0.0;   // s
    int32_t searchHint_ = 0;

    double position_[3] = {};
    double sigma_[3] = {};
    int32_t positionCount_ = 0;
    bool sessionPosition_ = false;

    bool windowActive_ = false;
    GpsTime windowStart_;
    GpsTime windowEnd_;

    int32_t occupationCount_ = 0;  // 0 until counted
    bool siteNameChanged_ = false;
    int32_t movingOccupations_ = 0;

    int32_t fileSize_ = 0;
    int32_t fileTime_ = 0;
    std::string path_;
    std::string folder_;
    std::string name_;
    std::string extension_;       // with its dot
    std::string nameBuffer_;      // what the name operations return

    int32_t epochCount_ = 0;
    int32_t sessionNumber_ = 0;
    bool finished_ = false;
    int32_t occupationOffset_ = 0;

    char receiverType_[11] = {};
    char receiverVersion_[11] = {};
    char receiverNumber_[21] = {};
    bool dualFrequency_ = false;
    bool visited_ = false;
    bool glonassNav_ = false;
    bool sbasNav_ = false;
};
