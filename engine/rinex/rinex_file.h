#pragma once

// The FormatFile of the RINEX family (object kind 1): one RINEX observation
// file together with its companions (GPS, GLONASS and GEO navigation,
// meteorological, SBAS broadcast), named by NepFileType 6 to 11.  As an
// input it reads the observation file (plain or compact) through the
// observation reader, turns its header into the ObsHeader and its epochs into
// ObsEpoch records aligned to the interval, and hands the companions' contents
// to the data sinks.  As an output it writes the observation file through
// RinexObsWriter; the companions are written by their own writers on the
// conversion job's request.

#include <cstdint>
#include <memory>
#include <string>

#include "nep/dropped_data.h"
#include "nep/format_file.h"
#include "nep/input_cut.h"
#include "foundation/ephemeris_records.h"
#include "rinex/rinex_epoch_convert.h"
#include "rinex/rinex_met_reader.h"
#include "rinex/rinex_nav_reader.h"
#include "rinex/rinex_obs_reader.h"
#include "rinex/rinex_obs_writer.h"

// The antenna of a RINEX observation header record into h, by the record's
// flags: its id and its offset from the marker.  The file header and the
// header records of events both carry it.
void MapRinexAntenna(const RinexObsHeaderRecord& f, ObsHeader* h);
// A RINEX marker name into h: its first four characters name the site, the
// whole of it is the marker number.
void MapRinexMarker(const char* name, ObsHeader* h);

class RinexFile : public FormatFile, public DroppedDataSource, public InputCutSource {
public:
    // Companion names by NepFileType, in the order of the types 6 to 11.
    static constexpr int kFirstType = 6;   // observation
    static constexpr int kLastType = 11;   // SBAS broadcast
    static constexpr int kNameCount = kLastType - kFirstType + 1;
    static constexpr int kGlonassSlots = 32;

    RinexFile();
    ~RinexFile() override;
    RinexFile(const RinexFile&) = delete;
    RinexFile& operator=(const RinexFile&) = delete;

    void SetDataSinks(EphemerisStore* eph, AuxDataServer* aux) override;
    bool Open() override;
    void Close() override;
    GpsTime GetStartTime() override;
    GpsTime GetCurrentTime() override;
    int ScanFile(bool full) override;
    int Rewind(bool dataOnly) override;
    void NextEpoch(bool dataOnly) override;
    bool HasEpoch() override;
    ObsHeader* GetHeader() override;
    void ReadEpoch(ObsEpoch* out, ObsHeader* changes) override;
    bool Create(ObsHeader* header) override;
    bool WriteEpoch(ObsEpoch* epoch, ObsHeader* changes) override;
    void TransferNavData() override;
    bool HasNavData() override;
    bool HasCode(int group) override;
    bool HasPhase(int group) override;
    void TransferMetData(int station) override;
    void TransferIonUtc() override;
    void TransferSbasData() override;
    bool HasGlonassNav() override;
    bool HasSbasNav() override;
    bool IsDualFrequency() override;
    const char* GetPath() override;
    int32_t GetFileSize() override;
    const char* GetReceiverNumber() override;
    const char* GetReceiverVersion() override;
    const char* GetReceiverType() override;
    int32_t GetBytesRead() override;
    void SetOpen(bool open) override;
    GpsTime GetEndTime() override;
    double GetInterval() override;
    void SeekLastEpoch() override;
    void PrevEpoch() override;
    bool GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    bool GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription) override;
    ObsHeader* GetFirstSiteHeader() override;
    ObsHeader* GetNextSiteHeader() override;
    void SetFileName(int type, const char* name) override;
    const char* GetFileName(int type) override;
    int CheckFile(int type, const char* name) override;
    int GetLastError() override;

    // Satellites and values of the input that an ObsEpoch could not hold.
    int32_t GetDroppedSatellites() const { return droppedSatellites_; }
    int32_t GetDroppedValues() const { return droppedValues_; }
    DroppedData GetDroppedData() const override;
    // The "invalid" status of the first companion file that is there but
    // could not be read (its data are missing from the conversion); 0 if none.
    int GetCompanionStatus() const { return companionStatus_; }
    // The observation file ends inside an epoch: its last complete epoch
    // into cut (the count is the caller's); false when it does not.
    bool GetInputCut(InputCut* cut) const override;

private:
    std::string& NameOf(int type) { return names_[type - kFirstType]; }
    void DeriveCompanions(const std::string& observation);

    // Probes of the observation kinds (6, 12, 13) and of the companions (7-11).
    static int CheckObservationFile(int type, const char* name);
    static int CheckCompanionFile(int type, const char* name);

    // Input state of one observation file and its companions, cleared for
    // a new observation name.
    void ResetInput();
    void MapFileHeader();
    bool ReaderReady() const { return reader_ != nullptr && reader_->GetKind() != RinexObsReader::kUnknown; }
    // NextEpoch's check of a data epoch: false for one dated before the last.
    bool TakeEpochInOrder();
    // Keeps status as the companion status when the named file exists.
    void NoteUnreadableCompanion(int type, int status);

    // Navigation companions: readers made on first use, records fetched in
    // the order GPS file, GLONASS file, GEO file.
    void RewindNavReaders();
    void FetchNavRecord();
    void FreeNavReaders();
    bool ConvertNavRecord(int slot, EphemerisRecord* out) const;
    // What a companion reader refused in its last pass over the records.
    void NoteRefusedRecords(int type, const RinexTextReader& reader);
    int LeapSecondsOfObservationFile();
    // GPS - UTC by the table at the data's start (or first ephemeris); 0
    // without either.
    int LeapSecondsOfDataDate();

    // Epoch conversion.
    void ReportEvent(ObsEpoch* out, ObsHeader* changes);
    void ConvertEpoch(ObsEpoch* out);
    bool ConvertSatellite(int index, double shift, SatObs* sat, bool countOnly);
    int LeapSecondsForCodes() const;

    std::string names_[kNameCount];
    bool hasGlonassNav_ = false;
    bool hasSbasNav_ = false;
    GpsTime startTime_;
    GpsTime currentTime_;
    GpsTime endTime_;  // stays invalid: RINEX files are not scanned to their end
    int32_t glonassChannel_[kGlonassSlots] = {};
    bool hasEpoch_ = false;
    bool acceptSbasSatellites_ = false;
    bool duplicateL1_ = false;
    bool duplicateL2_ = false;
    int32_t fileSize_ = 0;
    // About 210 KB: kept off the stack, as the probes build a RinexFile there.
    std::unique_ptr<ObsHeader> header_;
    // Position of G, R, S, E in header_'s per-system lists, -1 when absent.
    int32_t systemListIndex_[ObsHeader::kMaxSystems] = {-1, -1, -1, -1};
    double interval_ = 0.0;
    double step_ = 0.0;
    bool firstEpoch_ = true;
    // NextEpoch read past event records to reach the current epoch.
    bool passedEvents_ = false;
    // Leap seconds of the first epoch's date, for files whose headers give none.
    int32_t leapOfFirstEpoch_ = 0;
    int32_t droppedSatellites_ = 0;
    int32_t droppedValues_ = 0;
    // Satellites the observation reader read past, of epochs delivered.
    int32_t droppedSystems_ = 0;
    int32_t droppedNumbers_ = 0;
    int32_t status_ = 0;
    int32_t companionStatus_ = 0;
    // Time of the last epoch delivered in this pass; epochs of a pass that
    // carried satellites.  An epoch dated before the last one is passed over.
    GpsTime lastEpochTime_;
    int32_t epochsWithData_ = 0;
    int32_t epochsDelivered_ = 0;
    EphemerisStore* eph_ = nullptr;
    AuxDataServer* aux_ = nullptr;

    // The observation input (made by Open) and its parsed records.
    std::unique_ptr<RinexCompactReader> reader_;
    // The compact decoder between a failed open and the next one.
    std::unique_ptr<crinex::CompactDecoder> spareDecoder_;
    std::unique_ptr<RinexObsHeaderRecord> fileHeader_;
    std::unique_ptr<RinexEpochRecord> epochRecord_;

    // Navigation readers (GPS, GLONASS, GEO), their header copies, current
    // records and pending flags.
    static constexpr int kNavGps = 0;
    static constexpr int kNavGlonass = 1;
    static constexpr int kNavGeo = 2;
    std::unique_ptr<RinexNavReader> navReader_;
    std::unique_ptr<RinexGloNavReader> gloNavReader_;
    std::unique_ptr<RinexGeoNavReader> geoNavReader_;
    RinexNavHeader navHeader_;
    RinexGloNavHeader gloNavHeader_;
    RinexGeoNavHeader geoNavHeader_;
    RinexNavRecord navRecord_;
    RinexGloNavRecord gloNavRecord_;
    RinexGeoNavRecord geoNavRecord_;
    bool navPending_[3] = {false, false, false};
    // Version 3 files of one system in the GLONASS and GEO slots (RN, SN):
    // read as the GPS slot's files are, each record by its own system.
    std::unique_ptr<RinexNavReader> v3NavReader_[2];
    RinexNavHeader v3NavHeader_[2];
    RinexNavRecord v3NavRecord_[2];

    // Records refused by the last pass of each companion reader (types 7-11
    // by name slot), and where the first stands.
    int32_t refusedRecords_[kNameCount] = {};
    std::string firstRefused_[kNameCount];
    // Header lines of event records refused for a field that is not a number.
    int32_t eventRefusedLines_ = 0;
    std::string firstEventRefused_;

    // Meteorological reader: made by TransferMetData, kept to destruction.
    std::unique_ptr<RinexMetReader> metReader_;
    RinexMetHeader metHeader_;

    RinexObsWriter writer_;
};
