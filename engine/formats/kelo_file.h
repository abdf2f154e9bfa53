#pragma once

// KeloFile: the Kelo raw-data file (G-file).  The engine never parses the
// file's bytes itself: the Kelo coder library turns them into decoded
// messages (kelo/kelo_layout.h) and back.  Reading walks the stream once in
// Open, remembering where every observation and attribute message starts and
// handing navigation, ionosphere/UTC and SBAS data to the sinks there and
// then; ReadEpoch later seeks back to one message and rebuilds full ranges
// and phases from its compact form.  Writing interleaves the sinks'
// navigation data with the caller's epochs in time order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/buffered_file.h"
#include "foundation/ephemeris_records.h"
#include "foundation/sbas_store.h"
#include "formats/kelo_library.h"
#include "kelo/kelo_layout.h"
#include "nep/dropped_data.h"
#include "nep/format_file.h"
#include "nep/input_cut.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

struct IonUtcRecord;

// The decoded time stamp of observation and site messages.
struct KeloTime {
    double fraction = 0.0;       // s
    uint16_t secondOfHour = 0;   // 0-3599
    uint8_t relative = 0;        // 0: hour and day valid
    uint8_t hour = 0;
    uint8_t day = 0;             // of the GPS week
};

KeloTime GetKeloTime(const KeloMessage& m, int offset);
void PutKeloTime(KeloMessage& m, int offset, const KeloTime& t);
// Milliseconds of the GPS week; a relative time is placed in the hour of
// referenceMs.
uint32_t KeloTimeToMs(const KeloTime& t, uint32_t referenceMs);
KeloTime MsToKeloTime(uint32_t ms);

// The multiple of step nearest to x, halves away from zero.
double NearestMultiple(double x, double step);

// Byte source of the coder library over a buffered file, with a byte limit
// (0: none) that the probe uses.
class KeloByteSource final : public KeloStreamServer {
public:
    explicit KeloByteSource(const char* path);
    bool ReadByte(uint8_t* out) override;
    void OnSkipped(int32_t) override {}
    void OnMessage(int32_t, int32_t) override {}
    void OnFrameRejected(int32_t, int32_t) override {}
    ~KeloByteSource() override = default;

    bool IsOpen() const { return file.IsOpen(); }
    int32_t Size() const { return size; }
    int32_t Position() const { return file.position; }
    void Seek(int32_t position);
    void SetLimit(int32_t bytes) { limit = bytes; }

private:
    BufferedFile file;
    int32_t size = 0;
    int32_t limit = 0;
};

// Writer state of one satellite, per SignalGroup.
struct KeloWriterSatState {
    uint8_t resetPending[4] = {0, 0, 0, 0};
    int32_t phaseOffset[4] = {-1, -1, -1, -1};
    int32_t lockCounter[4] = {0, 0, 0, 0};
};

class KeloFile : public FormatFile, public DroppedDataSource, public InputCutSource {
public:
    KeloFile();
    ~KeloFile() override;
    KeloFile(const KeloFile&) = delete;
    KeloFile& operator=(const KeloFile&) = delete;

    void SetDataSinks(EphemerisStore* eph, AuxDataServer* aux) override;
    bool Open() override;
    void Close() override;
    GpsTime GetStartTime() override { return startTime_; }
    GpsTime GetCurrentTime() override { return currentTime_; }
    int ScanFile(bool full) override;
    int Rewind(bool dataOnly) override;
    void NextEpoch(bool dataOnly) override;
    bool HasEpoch() override { return epochAvailable_; }
    ObsHeader* GetHeader() override { return header_.get(); }
    void ReadEpoch(ObsEpoch* out, ObsHeader* changes) override;
    bool Create(ObsHeader* header) override;
    bool WriteEpoch(ObsEpoch* epoch, ObsHeader* changes) override;
    void TransferNavData() override;
    bool HasNavData() override { return false; }
    bool HasCode(int) override { return false; }
    bool HasPhase(int) override { return false; }
    void TransferMetData(int) override {}
    void TransferIonUtc() override {}
    void TransferSbasData() override {}
    bool HasGlonassNav() override { return hasGlonassObs_; }
    bool HasSbasNav() override { return hasSbasObs_; }
    bool IsDualFrequency() override;
    const char* GetPath() override { return path_.c_str(); }
    int32_t GetFileSize() override { return fileSize_; }
    const char* GetReceiverNumber() override;
    const char* GetReceiverVersion() override;
    const char* GetReceiverType() override;
    int32_t GetBytesRead() override { return source_ ? source_->Position() : 0; }
    void SetOpen(bool) override {}
    GpsTime GetEndTime() override { return endTime_; }
    double GetInterval() override { return interval_; }
    void SeekLastEpoch() override {}
    void PrevEpoch() override {}
    bool GetFirstSite(SiteOccupation*, char*, char*) override { return false; }
    bool GetNextSite(SiteOccupation*, char*, char*) override { return false; }
    ObsHeader* GetFirstSiteHeader() override { return nullptr; }
    ObsHeader* GetNextSiteHeader() override { return nullptr; }
    void SetFileName(int type, const char* name) override;
    const char* GetFileName(int type) override;
    int CheckFile(int type, const char* name) override;
    int GetLastError() override { return status_; }

    DroppedData GetDroppedData() const override { return dropped_; }
    bool GetInputCut(InputCut* cut) const override;

    // Wavelength of a satellite's signal group; GLONASS from the channel
    // table that TransferNavData fills.
    double SignalWavelength(int sat, int group) const;
    // Uses the library at path instead of the one beside the engine.
    NepStatus UseLibrary(const std::string& path);

    // Signal counters of Open, each named by the type it announces.
    enum Counter : int {
        kC1, kP1, kP2, kC2, kL1, kD1, kL2, kD2, kL1P, kD1P, kL2C, kD2C, kS1, kS2, kS1P, kS2C, kW, kCounters
    };
    // Quantities of a signal group in the type lists.
    enum Quantity : int { kCode, kPhase, kDoppler, kStrength, kStatus, kCorrection, kFlags, kQuantities };

private:
    bool LoadLibrary();
    void ReleaseReader();

    // ---- reading ----
    // Byte source and decoder on path_, an earlier pair released first;
    // false with status 29.
    bool StartReader();
    // Seeks the byte source to an absolute position and resets the decoder.
    void SeekMessage(int32_t position);
    // Seeks to the index-th remembered message with the clock Open had there.
    void SeekPosition(int32_t index);
    // The next message at or after the source's position; kind 0 at the end.
    bool NextMessage(KeloMessage* m, int32_t* kind, int32_t* position);
    bool Probe();
    void CountSignals(const KeloMessage& m);
    void BuildTypeLists();
    void ApplyAttribute(const KeloMessage& m, ObsHeader* h);
    int HandleNavMessage(const KeloMessage& m);
    void HandleSbasMessage(const KeloMessage& m);
    void UnpackEpoch(const KeloMessage& m, ObsEpoch* e);
    // An observation message's time, placed by the clock currentTime_.
    GpsTime EpochTimeOf(const KeloMessage& m) const;
    // The bytes after the last whole frame (lastEnd) open a frame that the
    // file ends inside.
    bool EndsInsideFrame(int32_t lastEnd);
    // Status 49 and the last complete epoch; moves the read position.
    void NoteCut();
    // The time of t seconds of week taken in the week nearest currentTime.
    GpsTime NearCurrent(double t) const;
    void FinishScan(int gpsScale, int gloScale);

    // ---- writing ----
    void Append(int32_t kind, const KeloMessage& m, int32_t size);
    void WriteAttributes(const ObsHeader& h, bool creating);
    void WriteTimeMarker(int week, uint32_t seconds);
    void WriteEphemeris(const EphemerisRecord& r);
    void WriteIonUtc(const IonUtcRecord& r);
    void WriteSbasMessage(const SbasRecord& r);
    // The facade's next SBAS message becomes the pending one (its time
    // invalid when there is none).
    void AdvanceSbas();
    void UpdatePhaseOffsets(const ObsEpoch& e);
    void PackEpoch(const ObsEpoch& e, KeloMessage& m);

    std::string path_;
    int32_t status_ = 0;
    int32_t fileSize_ = 0;
    // The last complete epoch of a file that ends inside a frame.
    GpsTime cutAfter_;
    KeloLibrary library_;
    bool libraryTried_ = false;
    KeloDecoder* decoder_ = nullptr;
    std::unique_ptr<KeloByteSource> source_;
    KeloCoder* coder_ = nullptr;
    plat::FileHandle output_ = plat::kInvalidHandle;

    EphemerisStore* ephSink_ = nullptr;
    AuxDataServer* auxSink_ = nullptr;
    std::unique_ptr<ObsHeader> header_;

    GpsTime startTime_;
    GpsTime currentTime_;
    GpsTime endTime_;
    bool epochAvailable_ = false;
    double interval_ = 0.0;
    int32_t leapSeconds_ = 0;
    bool hasGlonassObs_ = false;
    bool hasSbasObs_ = false;
    int32_t gloChannel_[32] = {};
    std::vector<int32_t> messagePositions_;
    // The clock as Open met each of those messages: a time within the hour
    // is placed by the time markers and epochs before it, which a read that
    // seeks to the message does not see.
    std::vector<GpsTime> messageClock_;
    int32_t positionIndex_ = 0;
    int32_t lockCount_[97][4] = {};
    int32_t signalCount_[kCounters] = {};
    int32_t singleIndex_[4][kQuantities];
    int32_t systemIndex_[4][kQuantities];
    DroppedData dropped_;

    // Writer.
    bool virtualBase_ = false;
    int32_t outTimeSystem_ = -1;
    const EphemerisRecord* nextEphemeris_ = nullptr;
    GpsTime nextEphemerisTime_;
    const IonUtcRecord* lastIonUtc_ = nullptr;
    SbasRecord sbasRecord_{};
    GpsTime sbasTime_;
    int32_t sbasCount_ = 0;
    int32_t lastMarkerWeek_ = 0;
    uint32_t lastMarkerSeconds_ = 0;
    // A GLONASS ephemeris was written in this call (marks the later ones).
    bool glonassWritten_ = false;
    KeloWriterSatState satState_[97];
};
