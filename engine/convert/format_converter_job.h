#pragma once

// The one implementation of FormatConverter (factory kind 8).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nep/format_converter.h"
#include "nep/obs_records.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

class AuxDataServer;
class EphemerisStore;
class FormatFile;
class OutputGuard;
class SppSolver;

// The output name of the n-th piece of a split run: the set's own name with
// "_nnnn" before its extension, so that the pieces of different sets never
// share a name.
std::string SplitPieceName(const std::string& name, int n);
// The highest piece number a split run gives.
inline constexpr int kMaxSplitPiece = 9998;
// One line of the event file of the raw-set output, from a marker record.
std::string EventFileLine(const ObsHeader& header);

class FormatConverterJob : public FormatConverter {
public:
    // Six names a set on each side.
    static constexpr int kNameSlots = 6;

    // Stage codes of GetProgress; kStageFinished is added when a set ends.
    enum Stage : int {
        kStageOpen = 1,
        kStageEpochs = 2,
        kStageNavigation = 3,
        kStageMetSite = 4,
        kStageSbas = 5,
        kStageKeloOpen = 6,
        kStageKeloScan = 7,
        kStageFinished = 10,
    };

    struct FileSet {
        std::array<std::string, kNameSlots> in;
        std::array<std::string, kNameSlots> out;
    };

    FormatConverterJob();
    ~FormatConverterJob() override;

    void SetInputFormat(int format) override;
    void SetOutputFormat(int format) override;
    void SetAltMode(bool alt) override;
    int GetStatus() override;
    float GetTotalPercent() override;
    void SetNotifyWindow(NepProgressCallback notify, void* context) override;
    int GetFileSetCount() override;
    bool GetFileSetNames(int set, char* in, char* out, int max) override;
    void SetAbort(bool abort) override;
    bool SetFileSetNames(int set, const char* in, const char* out) override;
    bool AddFileSet(const char* in, const char* out) override;
    bool GetFileSetNames6(int set, char* in[6], char* out[6], int max) override;
    bool SetFileSetNames6(int set, const char* const in[6], const char* const out[6]) override;
    bool AddFileSet6(const char* const in[6], const char* const out[6]) override;
    void ClearFileSets() override;
    bool RemoveFileSet(int set) override;
    void SetRawOutputs(bool b, bool e, bool s, bool w, bool ion, bool d) override;
    void SetRinexOutputs(bool obs, bool nav, bool gloNav, bool geoNav, bool sbas, bool met) override;
    void GetRawOutputs(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d) override;
    void GetRinexOutputs(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas, bool* met) override;
    void SetUseGps(bool use) override;
    void SetUseGlonass(bool use) override;
    void SetUseSbas(bool use) override;
    void SetSplitting(unsigned intervalSeconds, int maxSegments) override;
    bool IsRinexToRaw() override;
    void SetDirection(bool rinexToRaw) override;
    void GetStageValue(float* value) override;
    void GetProgress(int* stage, float* percent) override;
    void SetTotalPercent(float percent) override;
    int Run() override;
    bool GetRawOutputsWritten(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d, int set) override;
    bool GetRinexOutputsWritten(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas, bool* met,
                                int set) override;
    bool GetKeloOutputWritten(bool* written, int set) override;
    bool GetNerixOutputWritten(bool* written, int set) override;
    void SetCommentAgency(const char* comment, const char* agency) override;
    void SetMarkerData(float pressure, float temperature, float humidity, int unused1, int unused2,
                       const char* markerName, const char* comment, const char* runBy) override;
    void SetAntennaData(const char* antennaNumber, const char* antennaType, float verticalOffset, float east,
                        float north, float radius, float slantHeight) override;
    void SetHeaderText(const char* runBy, const char* agency, const char* comment, const char* markerName,
                       const char* markerNumber, const char* observer, const char* receiverNumber,
                       bool statistics) override;
    void GetCommentAgency(char* comment, char* agency, int max) override;
    void GetMarkerData(float* pressure, float* temperature, float* humidity, int unused, std::time_t* now,
                       char* markerName, char* comment, char* runBy, int max) override;
    void GetAntennaData(char* number, char* type, float* vertical, float* horizontal1, float* horizontal2,
                        float* radius, float* slant, int max) override;
    void GetHeaderText(char* runBy, char* agency, char* comment, char* markerName, char* markerNumber,
                       char* observer, char* receiverNumber, bool* out, int max) override;

    // Outside the slot table: the folder of the outputs the job names itself.
    void SetOutputFolder(const char* folder);
    // Outside the slot table: existing outputs may be replaced (default: never).
    void SetOverwrite(bool allow);
    // Outside the slot table: the index-th output of a set that is switched on
    // and exists already, with the status a run gives for it; false past the last.
    bool GetExistingOutput(int set, int index, char* name, int max, int* status);
    // Outside the slot table: what a set's input dropped (see FormatConverter).
    bool GetDroppedData(int set, DroppedData* out) const;
    // Outside the slot table: where a set's input was cut (see FormatConverter).
    bool GetInputCut(int set, InputCut* out) const;

    // Fills the slots that still hold the placeholder, for one set or (-1) all.
    void MakeOutputNames(int set);

    // Epoch steps, public for the tests.
    void DropUnusedSystems(ObsEpoch* epoch) const;
    static void ClearPhases(ObsEpoch* epoch);
    static void DropPhaseTypes(ObsHeader* header);
    void MergeHeader(ObsHeader* job, ObsHeader* input) const;
    void ApproximatePosition(ObsEpoch* epoch, bool chipInput);
    // The header as the host configured it; a run works on a copy per set.
    ObsHeader& JobHeader() { return *header_; }
    EphemerisStore& Ephemerides() { return *ephemeris_; }
    AuxDataServer& AuxData() { return *aux_; }
    SppSolver& Solver() { return *solver_; }

private:
    friend struct FormatConverterJobTestAccess;
    friend struct FormatFamilyBranches;

    int RunSets();
    void PrepareRun();
    // Branches of the output families (named by their table entries); each
    // returns the set's result and sets *stop when the run must end after it.
    int RawOutputBranch(int set, bool* stop);
    int RinexOutputBranch(int set, bool* stop);
    int NerixOutputBranch(int set, bool* stop);
    // Nerix to Nerix: each input split into segments of the splitting interval.
    int NerixSameFormatRun();
    int KeloOutputBranch(int set, bool* stop);
    // Kelo to Kelo: the input split into segments by time.
    int KeloSplitRun();
    // Raw-set output of an input with site records: the antenna offsets
    // kept between site changes (keptOffsets) and the event file.  False
    // when the event file cannot be made or written.
    bool RawOutputSiteSteps(ObsHeader* header, bool keptOffsets);
    void CloseEventFile(bool complete);
    // SBAS outputs of the messages an input handed to the facade.
    bool HasFacadeSbas() const;
    int WriteFacadeSbasRinex(const std::string& path, ObsHeader* header);
    void WriteFacadeSbasWFile(const std::string& path, ObsHeader* header);
    bool IsHandheldInput();
    // containerMovingKind: for the container outputs, what a moving marker
    // of an input whose family does not start a site with it becomes (-1:
    // not a container output; an input that starts sites with it then
    // reports a new site).
    void EpochLoop(bool handheld, bool rawOutput, int32_t containerMovingKind = -1);
    // The input has met a fault since a loop over its epochs began with
    // faultBefore: the loop ends there, so an output holds only the epochs
    // before the fault, never those a damaged input delivers after it.
    bool InputFaultSince(int faultBefore);
    // A moving marker of an input that has no site changes of its own starts
    // a moving site in a container.
    static constexpr int32_t kContainerMovingSite = 2;
    // Takes set i as the run's set: names, sinks and header; false past the
    // last set.
    bool TakeSet(int i, int inFormat, int outFormat);
    // Ends a run: drops its files and publishes the result (1 on success).
    int FinishRun(int result);
    void StartSetHeader();
    void SendProgress();
    // What the run publishes for watchers; called on the run's thread only.
    void SetStage(int stage) { stage_.store(stage, std::memory_order_release); }
    void SetStageValue(float value);
    void PublishInputRead();
    void PublishTotal();
    void SetStageValueFromInput();
    // Marks outputs of the current set as written.
    void MarkWritten(unsigned bits);
    // What the input has dropped so far; the drops since then, added to the set's.
    DroppedData InputDropped() const;
    void AddDropped(const DroppedData& since);
    // The input's refused records as its last reads left them, at the end of a
    // set, with those of companions the job reads itself.
    void NoteRefused();
    void NoteCompanionRefused(RefusedRecords r);
    // An epoch with satellites at the time of the one before it: counted into
    // the set's dropped data, and the caller leaves it out.
    bool RepeatsLastEpoch(const ObsEpoch& epoch);
    // Codes and phases of the epoch no receiver measures (finite or not) are
    // written as missing, and counted into the set's dropped data.
    void DropUnmeasurableValues(ObsEpoch* epoch);
    // The current set's input ends inside an epoch: where, with the epochs
    // its output took.
    void NoteInputCut();
    // The index of a set of the last run (-1: the current set) in its
    // per-set records of size count, or -1; under setsMutex_.
    int RunSetIndex(int set, std::size_t count) const;
    bool FillSolverTable(ObsEpoch* epoch, bool computePositions, bool includeSbas, bool weighting);
    static void ApplySetNames(FormatFile* file, int format, const std::array<std::string, kNameSlots>& names);
    void MakeOutputNamesLocked(int set);
    // The session letter of a set's raw-set name of a long input name: name
    // (the bare name) as this input had it before, else the first free.
    void ChooseSessionLetter(int set, const std::string& folder, std::string* name);
    bool CheckSetIndex(int set) const { return set >= 0 && set < static_cast<int>(sets_.size()); }
    bool WrittenWord(int set, unsigned* word) const;
    // Before a writer makes the output of a slot of the output family: 0 and
    // the name to write it under until the set ends, or the family's open
    // status when the file exists and may not be replaced.
    int ClaimOutput(int slot, const std::string& path, std::string* writeTo);
    // The output (by its own name) is complete.
    void KeepOutput(const std::string& path);
    // The raw set's ION-file, which every set of a day shares: one that is
    // there and may not be replaced is kept.  0, or the refusal status.
    int WriteDayIonFile(const std::string& path);
    // Each output slot's switch and the names its writer will use.
    void PlannedOutputs(const FileSet& fs, bool on[kNameSlots], std::array<std::string, kNameSlots>* names);

    int inputFormat_ = kFormatRinex;
    int outputFormat_ = kFormatRawSet;
    bool altMode_ = false;
    NepProgressCallback notify_ = nullptr;
    void* notifyContext_ = nullptr;
    std::string outputFolder_;
    // Claims of the outputs; settled at the end of every set.
    std::unique_ptr<OutputGuard> outputs_;
    // Epochs with satellites the current set's output took.
    int epochsWritten_ = 0;
    std::atomic<bool> abort_{false};
    // Touched by the run's thread only.
    std::unique_ptr<FormatFile> input_;
    std::unique_ptr<FormatFile> output_;
    std::unique_ptr<EphemerisStore> ephemeris_;
    std::unique_ptr<AuxDataServer> aux_;
    std::unique_ptr<ObsEpoch> epoch_;
    // The header as the host configured it: every set starts from it, so
    // nothing merged from one set's input reaches the next set's outputs.
    std::unique_ptr<ObsHeader> header_;
    // The header of the set being converted.
    std::unique_ptr<ObsHeader> runHeader_;
    // B, E, S, W, ION, D then obs, nav, GLONASS nav, GEO nav, SBAS, met.
    bool rawOutputs_[6] = {true, true, true, true, true, true};
    bool rinexOutputs_[6] = {true, true, true, true, true, true};
    // The names and the written words; watchers read them during a run.
    mutable std::mutex setsMutex_;
    std::vector<FileSet> sets_;
    std::vector<unsigned> written_;
    std::vector<DroppedData> dropped_;
    GpsTime lastEpochTime_;
    std::vector<RefusedRecords> companionRefused_;   // of the current set
    std::vector<std::optional<InputCut>> cuts_;
    bool written_valid_ = false;
    // The run's copy of the current set's names and written word.
    FileSet runSet_;
    unsigned runWritten_ = 0;
    bool useGps_ = true;
    bool useGlonass_ = true;
    bool useSbas_ = true;
    unsigned splitInterval_ = 0;
    int splitMaxSegments_ = 0;
    std::atomic<int> status_{-1};
    std::vector<float> inputSizes_;   // run's thread only
    std::atomic<float> totalOverride_{0.0f};
    std::atomic<float> totalPercent_{0.0f};
    std::atomic<float> inputRead_{0.0f};   // share of the set's input read
    std::atomic<int> currentSet_{0};
    std::atomic<float> stageValue_{0.0f};
    std::atomic<int> lastPercentSent_{0};
    std::atomic<int> stage_{0};
    plat::FileHandle eventFile_ = plat::kInvalidHandle;
    int64_t eventBytes_ = 0;
    std::string eventPath_;
    bool eventFailed_ = false;
    std::unique_ptr<SppSolver> solver_;
    GpsTime previousEpochTime_;
    bool statistics_ = false;
    int lastSegment_ = 0;
    // What the run remembers of markers between epochs (raw-set output).
    int32_t rememberedMarkerKind_ = 0;
    std::string rememberedMarkerName_;
    std::string rememberedMarkerNumber_;
    bool keptOffsetsValid_ = false;
    float keptOffsets_[5] = {0, 0, 0, 0, 0};
};
