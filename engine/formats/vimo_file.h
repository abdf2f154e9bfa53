#pragma once

// Chip-binary logs: the raw binary message stream of a handheld receiver built
// on the chip family that the Vimo library decodes.  Input only.  The log's
// bytes go to a decoder through a byte source of our own; its epoch records
// become ObsEpoch records after a per-satellite plausibility screen, its
// ephemerides and ionosphere/UTC records reach the data sinks, and a companion
// text file (the log's name with the extension "crw") of site occupations
// becomes site events of the observation header.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/chip_library.h"
#include "foundation/buffered_file.h"
#include "nep/format_file.h"
#include "nep/gps_time.h"
#include "nep/input_cut.h"
#include "nep/ion_utc_record.h"
#include "vimo/vimo_records.h"
#include "vimo/vimodec.h"

class EphemerisStore;

// The byte source a decoder pulls the log through.
class VimoStreamServer : public vimodec_StreamServerClass {
public:
    explicit VimoStreamServer(const char* path);
    ~VimoStreamServer() override = default;

    bool ReadByte(uint8_t* out) override;
    void OnByte(uint8_t) override {}
    void OnStreamEvent(int32_t, int32_t) override {}

    bool IsOpen() const { return file_.IsOpen(); }
    int32_t FileSize() const { return size_; }
    // At most this many bytes are delivered; 0: no limit.
    void SetLimit(int32_t bytes) { limit_ = bytes; }
    int32_t Position() const { return file_.position; }
    // The log's last byte was delivered (not a limit's).
    bool AtEnd() const { return file_.position >= size_ && (limit_ == 0 || file_.position < limit_); }
    // Back to the first byte, end and error forgotten.
    void Restart();

private:
    BufferedFile file_;
    int32_t size_ = 0;
    int32_t limit_ = 0;
};

// One line of the companion site file.
struct VimoSiteItem {
    int32_t week = 0;
    int32_t tow = 0;          // whole seconds
    double x = 0, y = 0, z = 0;
    int32_t duration = 0;     // s; 0 while the antenna moves
    double height = 0;        // antenna vertical height, m
    double eccentricity = 0;  // m
    double azimuth = 0;       // rad

    GpsTime Time() const { return GpsTime(week, tow); }
};

// Items of the companion text, in file order.  A line yields an item only
// with at least four commas; fields 1-5 left out keep the previous item's
// value, fields 6-9 left out are 0.
std::vector<VimoSiteItem> ParseVimoSiteText(std::string_view text);

// How a VimoFile obtains its decoders: the chip library unless a caller (a
// test) hands it another source.
class VimoDecoderSource {
public:
    virtual ~VimoDecoderSource() = default;
    virtual vimodec_EngineClass* Create(vimodec_StreamServerClass* source) = 0;
    virtual void Delete(vimodec_EngineClass* decoder) = 0;
};

class VimoFile : public FormatFile, public InputCutSource {
public:
    static constexpr const char* kDefaultVersion = "KFW 3.2.5";
    static constexpr const char* kReceiverType = "PocketSurvey 6";
    // Bytes a probe looks through for a first record.
    static constexpr int32_t kProbeLimit = 200000;

    VimoFile();
    ~VimoFile() override;
    VimoFile(const VimoFile&) = delete;
    VimoFile& operator=(const VimoFile&) = delete;

    // Borrowed; null returns to the chip library.
    void SetDecoderSource(VimoDecoderSource* source) { decoderSource_ = source; }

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
    bool Create(ObsHeader*) override { return false; }
    bool WriteEpoch(ObsEpoch*, ObsHeader*) override { return false; }
    void TransferNavData() override {}
    bool HasNavData() override { return false; }
    bool HasCode(int group) override { return group == kGroupL1CA; }
    bool HasPhase(int group) override { return group == kGroupL1CA; }
    void TransferMetData(int) override {}
    void TransferIonUtc() override {}
    void TransferSbasData() override {}
    bool HasGlonassNav() override { return false; }
    bool HasSbasNav() override { return false; }
    bool IsDualFrequency() override { return false; }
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
    bool GetInputCut(InputCut* cut) const override;

    // What the screen keeps of one satellite between epochs.
    struct Screen {
        double lastTravelTime = 0.0;   // s; 0 = none
        int32_t lastFlags = 0;         // signal flags that came with it
        GpsTime lastTime;
        double meanChange = 0.0;       // travel-time change per epoch, s
        int32_t changeSamples = 0;
        GpsTime changeTime;
        double meanCodePhase = 0.0;    // code minus phase, m
        int32_t codePhaseSamples = 0;
        int32_t codePhaseRestart = 0;  // restart counter the mean began at
        GpsTime codePhaseTime;
        int32_t lastRestart = 0;       // restart counter of the last epoch
        int32_t jumps = 0;             // code-minus-phase jumps seen
    };
    const Screen& ScreenOf(int sat) const { return screen_[sat]; }
    const std::vector<VimoSiteItem>& SiteItems() const { return items_; }

private:
    // Byte source and decoder on the log; status 47 when either is missing.
    int Attach();
    int Probe(const char* name);
    void Detach();
    bool EnsureLibrary();
    void ClearScreens();
    void ConvertEpoch(ObsEpoch* out);
    // Runs the screen on one channel; false drops it.  phaseFailed tells a
    // code-minus-phase jump.
    bool ScreenChannel(const VimoChannelEntry& ch, bool* phaseFailed);
    void StoreEphemeris(const VimoEphemerisRecord& r);
    // The pending epoch record becomes the current epoch; false when it is
    // unreadable or not later than the last.
    bool TakeEpoch();
    // Builds the second the log ends with and notes a log cut inside a frame.
    void EndOfLog();
    GpsTime NextStaticFrom(const VimoSiteItem& item) const;
    void StartSite(ObsHeader* h, int32_t markerKind) const;

    std::string path_;
    std::string sitePath_;
    ChipLibrary library_;
    VimoDecoderSource* decoderSource_ = nullptr;
    std::unique_ptr<VimoStreamServer> source_;
    vimodec_EngineClass* decoder_ = nullptr;
    EphemerisStore* ephSink_ = nullptr;
    AuxDataServer* auxSink_ = nullptr;
    std::unique_ptr<EphemerisStore> ownStore_;
    IonUtcRecord lastIonUtc_{};
    VimoEpochRecord epoch_{};
    int32_t fileSize_ = 0;
    int32_t status_ = 0;
    GpsTime startTime_, currentTime_, endTime_;
    GpsTime cutAfter_;
    bool logEnded_ = false;
    double interval_ = 0.0;
    bool ionUtcDone_ = false;
    bool ephemeridesDone_ = false;
    bool epochAvailable_ = false;
    bool hold_ = false;
    std::vector<VimoSiteItem> items_;
    int nextItem_ = -1;
    int previousItem_ = -1;
    GpsTime nextStatic_;
    std::vector<GpsTime> marked_;
    std::size_t markedIndex_ = 0;
    bool insideMarked_ = false;
    Screen screen_[33];
    std::unique_ptr<ObsHeader> header_;
};
