#pragma once

// The Nerix container: one file with the observations of a session and
// everything a conversion carries beside them (ionosphere/UTC, ephemerides,
// site and antenna attributes, raw SBAS messages, meteorological records), in
// named sections found through a table at the end.  Read forwards and
// backwards by the stored epoch offsets, written epoch by epoch with the
// other sections completed at Close from the data sinks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/buffered_file.h"
#include "formats/nerix_layout.h"
#include "nep/dropped_data.h"
#include "nep/format_file.h"
#include "nep/gps_time.h"
#include "nep/input_cut.h"
#include "platform/platform.h"

namespace nerix {

struct TypeEntry {
    char letter = 0;
    char band = 0;
    char attribute = 0;
    uint8_t width = 0;
};

struct SystemTypes {
    char letter = 0;
    int count = 0;               // entries held (at most kMaxTypesPerSystem)
    uint32_t fileCount = 0;      // entries the file lists
    uint64_t surplusBytes = 0;   // bytes per satellite of the entries beyond those held
    TypeEntry types[kMaxTypesPerSystem];
};

struct TypeTable {
    int itemCount = 0;
    char itemKind[kMaxItems] = {};
    uint8_t itemSize[kMaxItems] = {};
    int systemCount = 0;
    SystemTypes systems[kMaxSystems];
};

// Values per satellite and type that were not zero, by system.
struct SatStats {
    int count = 0;
    int32_t ids[kMaxStatSatellites] = {};
    // Rows are filled when their satellite is first met.
    uint32_t values[kMaxStatSatellites][kMaxTypesPerSystem];
    int8_t position[kMaxStatId + 1];   // id -> index, -1 unused

    SatStats() { Reset(); }
    void Reset();
};

// One site occupation.
struct Site {
    GpsTime time;
    bool hasMarker = false;
    int32_t markerKind = 0;
    std::string markerName;
    std::string markerNumber;
    bool hasSiteText = false;
    std::string siteText;
    bool hasAntenna = false;
    double antenna[5] = {0, 0, 0, 0, 0};   // slant, radius, vertical, eccentricity, its azimuth
    bool hasPosition = false;
    double position[3] = {0, 0, 0};
};

// Antenna height of a site: the vertical height, plus the slant height (less
// the radius part when both are given and the slant exceeds it).
double SiteAntennaHeight(double slant, double radius, double vertical);

} // namespace nerix

// Per-system observation types for a container written from a version-2
// observation list: the systems G, R, S with the list's types, then per
// system a flags entry (and a signal-strength entry when the list has none)
// for each band that carries phase, so that loss-of-lock flags and signal
// strength travel with the phases.  Nothing changes when the header already
// has per-system lists.
void BuildNerixSystemObsTypes(ObsHeader* header);

class NerixFile : public FormatFile, public DroppedDataSource, public InputCutSource {
public:
    NerixFile();
    ~NerixFile() override;
    NerixFile(const NerixFile&) = delete;
    NerixFile& operator=(const NerixFile&) = delete;

    void SetDataSinks(EphemerisStore* eph, AuxDataServer* aux) override;
    bool Open() override;
    void Close() override;
    GpsTime GetStartTime() override { return startTime_; }
    GpsTime GetCurrentTime() override { return currentTime_; }
    int ScanFile(bool) override { return 0; }
    int Rewind(bool dataOnly) override;
    void NextEpoch(bool dataOnly) override;
    bool HasEpoch() override { return hasEpoch_; }
    ObsHeader* GetHeader() override { return header_.get(); }
    void ReadEpoch(ObsEpoch* out, ObsHeader* changes) override;
    bool Create(ObsHeader* header) override;
    bool WriteEpoch(ObsEpoch* epoch, ObsHeader* changes) override;
    void TransferNavData() override;
    bool HasNavData() override { return navValid_; }
    bool HasCode(int group) override { return HasTypeOfGroup('C', group); }
    bool HasPhase(int group) override { return HasTypeOfGroup('L', group); }
    void TransferMetData(int station) override;
    void TransferIonUtc() override;
    void TransferSbasData() override;
    bool HasGlonassNav() override { return glonassNavSeen_; }
    bool HasSbasNav() override { return sbasNavSeen_; }
    bool IsDualFrequency() override;
    const char* GetPath() override { return name_.c_str(); }
    int32_t GetFileSize() override;
    const char* GetReceiverNumber() override;
    const char* GetReceiverVersion() override;
    const char* GetReceiverType() override;
    int32_t GetBytesRead() override;
    void SetOpen(bool open) override;
    GpsTime GetEndTime() override { return endTime_; }
    double GetInterval() override { return interval_; }
    void SeekLastEpoch() override;
    void PrevEpoch() override;
    bool GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    bool GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    ObsHeader* GetFirstSiteHeader() override;
    ObsHeader* GetNextSiteHeader() override;
    void SetFileName(int type, const char* name) override;
    const char* GetFileName(int type) override;
    int CheckFile(int type, const char* name) override;
    int GetLastError() override { return status_; }

    DroppedData GetDroppedData() const override { return dropped_; }
    bool GetInputCut(InputCut* cut) const override;

private:
    struct SectionEntry {
        char name[nerix::kNameSize + 1] = {};
        uint32_t start = 0;
        uint32_t index = 0;
    };

    // ---- reading ----
    bool ReadFrame();
    // Makes a section current: start, end, index block, header checked.
    bool AccessSection(int section);
    // Reads n bytes at the read position; fails (and stays failed for the
    // call) when they would end past the current section.
    bool ReadBytes(void* dst, uint32_t n);
    bool Skip(uint32_t n);
    bool SeekTo(uint32_t offset);
    uint32_t BytesLeft() const;
    bool ReadHead(double* seconds, int32_t* week, uint8_t* kind);
    bool ReadTypeTable(nerix::TypeTable* table);
    bool ReadObservationSection();
    // The header parts the observation section gives, from the tables read.
    void FillObservationHeader(bool counted);
    // A container cut short has no section table: its epochs are walked from
    // the start of the observation section.  False when it holds no complete
    // epoch or is damaged before the cut.
    bool WalkCutObservations();
    // Passes over the body of an epoch written with the table.
    bool SkipEpochBody(const nerix::TypeTable& table);
    bool ReadAttributeHeaderBlock();
    bool ReadSummary();
    // Reads the head of the epoch of index, first reading the type table in
    // force for it; false ends the walk.
    bool LoadEpoch(int index);
    void LoadSiteList();
    bool ReadAttributeRecord(double* seconds, int32_t* week, uint8_t* type, std::vector<uint8_t>* body);
    bool ReopenInput();

    // ---- writing ----
    template <class T>
    void PutLe(T value);
    void Put(const void* src, uint32_t n);
    bool FlushOutput();
    bool PutHead(const GpsTime& t, uint8_t kind);
    void RegisterSection(int section, uint32_t index);
    bool PutSectionHeader(int section);
    bool PutTypeTable(const nerix::TypeTable& table, const GpsTime& t);
    void ApplyChanges(const ObsHeader& changes);
    void CompleteOutput();
    bool PutSiteRecords();
    bool PutHeaderBlock(const GpsTime& t);

    bool HasTypeOfGroup(char letter, int group) const;
    void ResetState();

    std::string name_;
    int status_ = 0;
    EphemerisStore* ephSink_ = nullptr;
    AuxDataServer* auxSink_ = nullptr;

    // Input.
    BufferedFile in_;
    bool inputOpen_ = false;
    bool inputReleased_ = false;
    int32_t savedPosition_ = 0;
    uint32_t fileSize_ = 0;
    std::vector<SectionEntry> entries_;
    int sectionIndex_[nerix::kSectionCount];
    int currentSection_ = -1;
    uint32_t sectionStart_ = 0;
    uint32_t sectionEnd_ = 0;
    uint32_t sectionIndexBlock_ = 0;
    bool readPastEnd_ = false;   // a read asked for bytes beyond the section

    // Output.
    plat::FileHandle out_ = plat::kInvalidHandle;
    uint32_t written_ = 0;
    bool writeFailed_ = false;
    std::vector<uint8_t> buffer_;   // the record being written
    struct WrittenSection {
        int section;
        uint32_t start;
        uint32_t index;
    };
    std::vector<WrittenSection> writtenSections_;
    bool observationStarted_ = false;

    std::unique_ptr<nerix::TypeTable> table_;          // in force for the current epoch / being written
    std::unique_ptr<nerix::TypeTable> summaryTable_;
    std::unique_ptr<nerix::SatStats[]> stats_;          // per system of the summary table
    std::vector<uint32_t> tableOffsets_;
    std::vector<uint32_t> epochOffsets_;
    int epochIndex_ = 0;
    int tableInForce_ = -1;
    GpsTime headTime_;
    double interval_ = 0.0;
    int32_t timeSystem_ = 0;
    int32_t leapSeconds_ = 0;

    GpsTime startTime_;
    GpsTime endTime_;
    GpsTime currentTime_;
    uint8_t currentKind_ = 0;
    bool hasEpoch_ = false;

    std::unique_ptr<ObsHeader> header_;
    std::unique_ptr<ObsHeader> siteHeader_;
    std::vector<nerix::Site> sites_;
    nerix::Site currentSite_;
    int siteCursor_ = 0;
    bool sitesLoaded_ = false;
    bool siteChangePending_ = false;

    bool navValid_ = false;
    bool glonassNavSeen_ = false;
    bool sbasNavSeen_ = false;

    double positionSum_[3] = {0, 0, 0};
    int32_t positionCount_ = 0;

    DroppedData dropped_;
};
