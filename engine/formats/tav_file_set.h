#pragma once

// The Tavrune raw file set: one receiver session stored as up to six files
// that share one name and differ by a type letter.  B-file observations,
// E-file ephemerides, S-file site text, D-file tagged changes, W-file SBAS
// messages and the ION-file of ionosphere/UTC records.  The B-file is read
// forwards and backwards, scanned for header statistics, and written; the
// companions are read and handed to the data sinks.

#include <cstdint>
#include <memory>
#include <string>

#include "formats/bfile.h"
#include "nep/dropped_data.h"
#include "nep/format_file.h"
#include "nep/input_cut.h"
#include "records/site.h"
#include "foundation/buffered_file.h"
#include "foundation/dyn_array.h"
#include "foundation/ephemeris_records.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

class DFileReader;

class TavFileSet : public FormatFile, public DroppedDataSource, public InputCutSource {
public:
    static constexpr int kFileTypes = 6;   // NepFileType 0..5

    TavFileSet();
    ~TavFileSet() override;
    TavFileSet(const TavFileSet&) = delete;
    TavFileSet& operator=(const TavFileSet&) = delete;

    void SetDataSinks(EphemerisStore* eph, AuxDataServer* aux) override;
    bool Open() override;
    void Close() override;
    GpsTime GetStartTime() override { return startTime_; }
    GpsTime GetCurrentTime() override { return currentTime_; }
    int ScanFile(bool full) override;
    int Rewind(bool dataOnly) override;
    void NextEpoch(bool dataOnly) override;
    bool HasEpoch() override { return hasEpoch_; }
    ObsHeader* GetHeader() override { return header_.get(); }
    void ReadEpoch(ObsEpoch* out, ObsHeader* changes) override;
    bool Create(ObsHeader* header) override;
    bool WriteEpoch(ObsEpoch* epoch, ObsHeader* changes) override;
    void TransferNavData() override;
    bool HasNavData() override { return navRemains_; }
    bool HasCode(int group) override;
    bool HasPhase(int group) override;
    void TransferMetData(int station) override;
    void TransferIonUtc() override;
    void TransferSbasData() override;
    bool HasGlonassNav() override { return glonassNavSeen_; }
    bool HasSbasNav() override { return sbasNavSeen_; }
    bool IsDualFrequency() override { return bHeader_.blockCount > 1; }
    const char* GetPath() override { return names_[0].c_str(); }
    int32_t GetFileSize() override { return fileSystemSize_; }
    const char* GetReceiverNumber() override { return bHeader_.serial; }
    const char* GetReceiverVersion() override { return bHeader_.navFirmware; }
    const char* GetReceiverType() override { return bHeader_.receiverType; }
    int32_t GetBytesRead() override;
    void SetOpen(bool open) override;
    GpsTime GetEndTime() override;
    double GetInterval() override;
    void SeekLastEpoch() override;
    void PrevEpoch() override;
    bool GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    bool GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    ObsHeader* GetFirstSiteHeader() override { return nullptr; }
    ObsHeader* GetNextSiteHeader() override { return nullptr; }
    void SetFileName(int type, const char* name) override;
    const char* GetFileName(int type) override;
    int CheckFile(int type, const char* name) override;
    int GetLastError() override { return status_; }

    // E-file walk.  RewindNav opens the E-file (or goes back to its start)
    // and reads the first record: 0, or 7 when the file cannot be opened.
    int RewindNav();
    // navRemains := whether another record could be read.
    void NextNav();
    // The current record: satellite and the body of its system.
    void GetNav(EphemerisRecord* out) const;
    void CloseNav();
    // Reference week and time of week from the first E-file record with a
    // plausible time: 0 found, 7 no E-file, 8 no such record.  The reference
    // is changed only when one is found.
    int FindNavReference();

    int32_t GetReferenceWeek() const { return refWeek_; }
    double GetReferenceTime() const { return refTime_; }
    // Satellite records that did not fit the 24 of an epoch, over the reads.
    int32_t GetDroppedSatellites() const { return droppedSatellites_; }
    DroppedData GetDroppedData() const override
    {
        DroppedData d;
        d.overCapacity = droppedSatellites_;
        d.unmeasurable = unmeasurable_;
        return d;
    }
    bool GetInputCut(InputCut* cut) const override;

private:
    enum class EpochLoad { Ok, End, Invalid, Cut };

    // ---- names ----
    void DeriveCompanions();
    static std::string IonName(const std::string& name);
    static std::string ResolveCompanion(const std::string& derived);
    static std::string ResolveCompanion(const std::string& derived, plat::NoCaseFolder& folder);

    // ---- B-file reading ----
    bool ReadBHeader();
    // Reads the epoch record at offset and checks that its satellite records
    // are all in the file.  Invalid (damage) sets status 6, Cut (the file
    // ends inside the record) 49.
    EpochLoad LoadEpochAt(int64_t offset, bfile::EpochRecord* out);
    int64_t EpochBytes(const bfile::EpochRecord& e) const;
    static double RoundMs(double t);
    static int NextWeek(int week);
    static int PrevWeek(int week);
    // The week of an epoch at t after one at last; false (status 44) for an
    // epoch out of time order.
    bool StepWeek(double last, double t, int* week);
    // A record that is damage: status 6, out cleared unless null.
    EpochLoad Damaged(bfile::EpochRecord* out);
    // A record the file ends inside: status 49.
    EpochLoad Cut();
    // The end scan: epoch offsets, end time and interval.  The read position
    // is kept.  False when the file holds no complete epoch.
    bool EndScan();
    // Walks the epochs from the first, dating each across week steps and
    // recording its offset and the smallest interval (interval_ starts
    // fresh); visit(record, offset, time) sees each epoch in turn.  Stops at
    // the first damaged or misdated epoch.  False when no epoch was read;
    // *last is the last epoch's time.
    template <class Visit>
    bool WalkEpochs(GpsTime* last, Visit visit);
    // No further epoch: end time (first time only), site list completed.
    void ReachEnd();
    void StartSiteList(const GpsTime& t, const char site[4]);
    void TrackSite(const GpsTime& t, const char site[4]);
    void CompleteSiteList();
    void ApplyOldDFile();
    bool ReportSite(int index, SiteOccupation* out, char* siteId, char* siteDescription);
    bool ReportDRecord(const GpsTime& start, SiteOccupation* out, char* siteId, char* siteDescription);
    void ScanSatRecords(const bfile::EpochRecord& rec, int64_t offset, double expectedLeap, int32_t* histogram,
                        int32_t* gpsVotes, int32_t* gloVotes, bool* gloSeen, bool* sbasSeen);
    void FinishTypeLists(bool gloSeen, bool sbasSeen);

    // ---- companions ----
    void ReadSiteFileHeader();
    void CloseOutputs();

    // Names by NepFileType.
    std::string names_[kFileTypes];

    BufferedFile bReader_;
    BufferedFile eReader_;
    std::unique_ptr<DFileReader> dReader_;
    std::unique_ptr<DFileReader> dWriter_;
    std::unique_ptr<DFileReader> dSites_;   // site occupations, apart from the change reader
    plat::FileHandle outHandle_ = plat::kInvalidHandle;

    EphemerisStore* ephSink_ = nullptr;
    AuxDataServer* auxSink_ = nullptr;

    uint8_t bHeaderBytes_[bfile::kHeaderSize] = {};
    bfile::Header bHeader_;
    const bfile::ModeInfo* mode_ = nullptr;
    bfile::EpochRecord epoch_;        // current epoch record (reading) / template (writing)
    int64_t epochOffset_ = 0;         // offset of the current epoch record
    std::unique_ptr<ObsHeader> header_;

    int32_t refWeek_ = -1;
    double refTime_ = -1.0;

    GpsTime startTime_;
    GpsTime currentTime_;
    GpsTime endTime_;
    double interval_ = 604800.0;
    bool endTimeKnown_ = false;
    bool intervalKnown_ = false;
    bool endReached_ = false;
    // The last complete epoch before the record the file ends inside;
    // invalid when the file ends inside its first epoch.
    GpsTime cutAfter_;

    DynArray<SiteChange> sites_;
    DynArray<int32_t> epochOffsets_;
    bool offsetsBuilt_ = false;
    int32_t epochIndex_ = 0;
    SiteId currentSite_;
    int32_t siteCursor_ = 0;
    bool sitesFromDFile_ = false;

    // E-file walk: the current satellite and one body buffer per system.
    int navSat_ = 0;
    uint8_t navBody_[3][kEphemerisBodySize] = {};

    bool hasEpoch_ = false;
    bool navRemains_ = false;
    bool glonassNavSeen_ = false;
    bool sbasNavSeen_ = false;
    bool trackSites_ = false;
    bool dFileInUse_ = false;
    bool dRecordCurrent_ = false;
    bool repeatEpoch_ = false;
    bool satRecordsUnread_ = false;
    bool heldClosed_ = false;         // SetOpen(false) released the B-file

    int64_t bFileSize_ = 0;
    int32_t fileSystemSize_ = 0;
    int32_t savedPosition_ = 0;
    int64_t bytesWritten_ = 0;
    int32_t droppedSatellites_ = 0;
    int64_t unmeasurable_ = 0;
    int32_t status_ = 0;
};
