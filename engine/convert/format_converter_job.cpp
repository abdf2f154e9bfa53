/*
 * Holds what a conversion job is told and what it reports: formats, file sets, output switches,
 * header texts and the results of each set. Stage, percentages and current set are published
 * through atomics, so a watcher can poll them without waiting for the run. Names, written words,
 * dropped data and input cuts are guarded by setsMutex_ instead, which is not recursive: a method
 * holding it may call only helpers that do not lock. The header setters fill header_ and raise a
 * flag for each group that has content, and the header getters read the same object back.
 */
#include "convert/format_converter_job.h"

#include <cmath>
#include <cstring>

#include "services/aux_data_server.h"
#include "convert/output_guard.h"
#include "convert/run_status.h"
#include "records/obs_screening.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "input/spp_solver.h"

namespace {

// Names are kept whole: cutting a long path would name another file.
std::string TakeName(const char* name) { return name == nullptr ? std::string() : std::string(name); }

// Writes nothing when there is no buffer or max is zero or less, so each text of a getter is
// optional. Paths go through NameFits first, because this copy is bounded by max.
void GiveName(const std::string& name, char* out, int max)
{
    if (out != nullptr && max > 0) StrCopyN(out, name.c_str(), max);
}

// A path that does not fit the caller's buffer is refused, never handed out cut.
bool NameFits(const std::string& name, const char* out, int max)
{
    // A null buffer fits, since that name is not wanted. Otherwise one place is kept for the
    // terminating zero: a name of 12 characters needs a max of at least 13. max > 0 is tested
    // before the cast, as a negative max would become a huge size_t and let long names through.
    return out == nullptr || (max > 0 && name.size() < static_cast<std::size_t>(max));
}

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

} // namespace

// Several members point to types the header only declares, so the constructor and destructor have
// to be defined here, where those types are complete.
FormatConverterJob::FormatConverterJob()
    : ephemeris_(std::make_unique<EphemerisStore>()),
      aux_(std::make_unique<AuxDataServer>()),
      epoch_(std::make_unique<ObsEpoch>()),
      header_(std::make_unique<ObsHeader>()),
      runHeader_(std::make_unique<ObsHeader>()),
      solver_(std::make_unique<SppSolver>())
{
    outputs_ = std::make_unique<OutputGuard>();
    // RINEX to raw set is also the pair in the member initialisers; keep the two in step.
    SetDirection(true);
}

FormatConverterJob::~FormatConverterJob()
{
    // The event file is closed by hand, before the members are destroyed.
    if (eventFile_ != plat::kInvalidHandle) plat::Close(eventFile_);
}

void FormatConverterJob::SetInputFormat(int format) { inputFormat_ = format; }
void FormatConverterJob::SetOutputFormat(int format) { outputFormat_ = format; }
void FormatConverterJob::SetAltMode(bool alt) { altMode_ = alt; }
int FormatConverterJob::GetStatus() { return status_.load(std::memory_order_acquire); }

float FormatConverterJob::GetTotalPercent()
{
    const float override = totalOverride_.load();
    // An override from 0 to 100, both ends included, wins over the total the run publishes. 42 is
    // returned as it is, while -1 or 101 falls through to totalPercent_.
    if (override >= 0.0f && override <= 100.0f) return override;
    return totalPercent_.load();
}

void FormatConverterJob::SetNotifyWindow(NepProgressCallback notify, void* context)
{
    notify_ = notify;
    notifyContext_ = context;
}

int FormatConverterJob::GetFileSetCount()
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    return static_cast<int>(sets_.size());
}

bool FormatConverterJob::GetFileSetNames(int set, char* in, char* out, int max)
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!CheckSetIndex(set)) return false;
    FileSet& fs = sets_[set];
    // Names are made when first asked for, under the lock already held, hence the Locked variant.
    // Names made here stay in the set even if the call then returns false for a buffer that is too
    // small.
    if (fs.in[0] == kGenerationNamePlaceholder || fs.out[0] == kGenerationNamePlaceholder) MakeOutputNamesLocked(set);
    // Both names are checked before either is copied, so a refusal leaves both buffers untouched.
    if (!NameFits(fs.in[0], in, max) || !NameFits(fs.out[0], out, max)) return false;
    GiveName(fs.in[0], in, max);
    GiveName(fs.out[0], out, max);
    return true;
}

void FormatConverterJob::SetAbort(bool abort) { abort_.store(abort); }

bool FormatConverterJob::SetFileSetNames(int set, const char* in, const char* out)
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!CheckSetIndex(set)) return false;
    FileSet& fs = sets_[set];
    // All slots go back to the placeholder before slot 0 is set, so no earlier name of the set
    // survives in slots 1 to 5.
    for (auto& n : fs.in) n = kGenerationNamePlaceholder;
    for (auto& n : fs.out) n = kGenerationNamePlaceholder;
    fs.in[0] = TakeName(in);
    fs.out[0] = TakeName(out);
    return true;
}

bool FormatConverterJob::AddFileSet(const char* in, const char* out)
{
    FileSet fs;
    for (auto& n : fs.in) n = kGenerationNamePlaceholder;
    for (auto& n : fs.out) n = kGenerationNamePlaceholder;
    fs.in[0] = TakeName(in);
    // Without an output name the slot keeps the placeholder, and a name is made later, for
    // instance by GetFileSetNames. The set is built before the lock is taken, so others wait only
    // for the push_back.
    if (!Empty(out)) fs.out[0] = TakeName(out);
    std::lock_guard<std::mutex> lock(setsMutex_);
    sets_.push_back(std::move(fs));
    return true;
}

bool FormatConverterJob::GetFileSetNames6(int set, char* in[6], char* out[6], int max)
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!CheckSetIndex(set)) return false;
    FileSet& fs = sets_[set];
    bool placeholder = false;
    for (int k = 0; k < kNameSlots; ++k) placeholder |= fs.in[k] == kGenerationNamePlaceholder;
    for (int k = 0; k < 4; ++k) placeholder |= fs.out[k] == kGenerationNamePlaceholder;
    if (placeholder) MakeOutputNamesLocked(set);
    // One pass tests every requested name and a second one copies, so a name that does not fit in
    // slot 5 leaves slots 0 to 4 unwritten too. Either array may be null, and so may single
    // entries.
    for (int k = 0; k < kNameSlots; ++k) {
        if ((in && !NameFits(fs.in[k], in[k], max)) || (out && !NameFits(fs.out[k], out[k], max))) return false;
    }
    for (int k = 0; k < kNameSlots; ++k) {
        if (in) GiveName(fs.in[k], in[k], max);
        if (out) GiveName(fs.out[k], out[k], max);
    }
    return true;
}

bool FormatConverterJob::SetFileSetNames6(int set, const char* const in[6], const char* const out[6])
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!CheckSetIndex(set)) return false;
    // Every slot is replaced: a null array or a null entry gives an empty name and does not keep
    // the former one.
    for (int k = 0; k < kNameSlots; ++k) {
        sets_[set].in[k] = TakeName(in ? in[k] : nullptr);
        sets_[set].out[k] = TakeName(out ? out[k] : nullptr);
    }
    return true;
}

bool FormatConverterJob::AddFileSet6(const char* const in[6], const char* const out[6])
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    sets_.emplace_back();
    for (int k = 0; k < kNameSlots; ++k) {
        sets_.back().in[k] = TakeName(in ? in[k] : nullptr);
        sets_.back().out[k] = TakeName(out ? out[k] : nullptr);
    }
    return true;
}

void FormatConverterJob::ClearFileSets()
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    sets_.clear();
    // clear() keeps the capacity, and this asks for it to be given back. The per-set results are
    // not cleared, but their lookups also test sets_.size(), so they return false while the list
    // is empty.
    sets_.shrink_to_fit();
}

bool FormatConverterJob::RemoveFileSet(int set)
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!CheckSetIndex(set)) return false;
    // The sets behind it move down by one: with sets 0 to 3, removing set 1 makes the former set 2
    // the new set 1.
    sets_.erase(sets_.begin() + set);
    return true;
}

void FormatConverterJob::SetRawOutputs(bool b, bool e, bool s, bool w, bool ion, bool d)
{
    // This order is the index order of rawOutputs_, and GetRawOutputs repeats it, so a change has
    // to be made in both.
    const bool v[6] = {b, e, s, w, ion, d};
    std::memcpy(rawOutputs_, v, sizeof v);
}

void FormatConverterJob::SetRinexOutputs(bool obs, bool nav, bool gloNav, bool geoNav, bool sbas, bool met)
{
    const bool v[6] = {obs, nav, gloNav, geoNav, sbas, met};
    std::memcpy(rinexOutputs_, v, sizeof v);
}

void FormatConverterJob::GetRawOutputs(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d)
{
    bool* p[6] = {b, e, s, w, ion, d};
    for (int k = 0; k < 6; ++k)
        if (p[k]) *p[k] = rawOutputs_[k];
}

void FormatConverterJob::GetRinexOutputs(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas, bool* met)
{
    bool* p[6] = {obs, nav, gloNav, geoNav, sbas, met};
    for (int k = 0; k < 6; ++k)
        if (p[k]) *p[k] = rinexOutputs_[k];
}

void FormatConverterJob::SetUseGps(bool use) { useGps_ = use; }
void FormatConverterJob::SetUseGlonass(bool use) { useGlonass_ = use; }
void FormatConverterJob::SetUseSbas(bool use) { useSbas_ = use; }

void FormatConverterJob::SetSplitting(unsigned intervalSeconds, int maxSegments)
{
    splitInterval_ = intervalSeconds;
    splitMaxSegments_ = maxSegments;
}

// True for this exact pair only; a run between equal formats or with another family gives false.
bool FormatConverterJob::IsRinexToRaw() { return inputFormat_ == kFormatRinex && outputFormat_ == kFormatRawSet; }

void FormatConverterJob::SetDirection(bool rinexToRaw)
{
    // Both formats are overwritten, so a format chosen earlier with SetInputFormat or
    // SetOutputFormat is lost.
    inputFormat_ = rinexToRaw ? kFormatRinex : kFormatRawSet;
    outputFormat_ = rinexToRaw ? kFormatRawSet : kFormatRinex;
}

void FormatConverterJob::GetStageValue(float* value)
{
    if (value) *value = stageValue_.load();
}

// Turns the published stage code into a stage number and a percentage. Stages that read the input
// are worked out from the share read, the others report the stage value as it stands. The acquire
// load of stage_ pairs with the release store in SetStage, so what the run stored before changing
// the stage is visible here.
void FormatConverterJob::GetProgress(int* stage, float* percent)
{
    // Only what the run published: the file objects belong to the run.
    int s = stage_.load(std::memory_order_acquire);
    // A stored 12 is kStageEpochs (2) plus kStageFinished (10), so s becomes 2 and finished is
    // true. This works only while the plain stage codes stay below 10.
    const bool finished = s > kStageFinished;
    if (finished) s -= kStageFinished;
    const float v = stageValue_.load();
    const double r = inputRead_.load();
    const FormatFamily* in = FindFormatFamily(inputFormat_);
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    // Evaluates one shape of the input family, chosen by member pointer. A base of 10 and a scale
    // of 80, say, give 50 at r = 0.5. A finished stage returns the published value, even when the
    // format has no family; a running one without a family gives 0.
    auto shaped = [&](ProgressShape FormatFamily::InputTraits::*shape) {
        if (finished) return static_cast<double>(v);
        if (in == nullptr) return 0.0;
        const ProgressShape& p = in->input.*shape;
        return p.base + p.scale * r;
    };
    int outStage = 0;
    double pct = 0.0;
    switch (s) {
    case kStageOpen:
        pct = shaped(&FormatFamily::InputTraits::open);
        break;
    case kStageEpochs:
        pct = shaped(&FormatFamily::InputTraits::epochs);
        break;
    case kStageKeloOpen:
        pct = shaped(&FormatFamily::InputTraits::statisticsOpen);
        break;
    case kStageKeloScan:
        pct = shaped(&FormatFamily::InputTraits::statisticsScan);
        break;
    case kStageSbas:
        // For an output family that does not report this stage, the percentage is not written at
        // all, so the caller's variable must already hold a value.
        if (out != nullptr && out->reportsSbasStage) {
            outStage = 3;
            pct = v;
        } else {
            // Left as the caller passed it.
            if (stage) *stage = 0;
            return;
        }
        break;
    // The navigation and met site stages end here, and so does the initial 0 before a stage has
    // been set.
    default:
        outStage = 2;
        pct = v;
        break;
    }
    if (stage) *stage = outStage;
    if (percent) *percent = static_cast<float>(pct);
}

void FormatConverterJob::SetTotalPercent(float percent)
{
    // A value outside 0 to 100, such as -1, lifts the override again. lastPercentSent_ takes the
    // whole part, so 42.7 is noted as 42.
    totalOverride_.store(percent);
    lastPercentSent_.store(static_cast<int>(percent));
}

// Common lookup of the four Get...Written methods, with -1 for the current set. It takes
// setsMutex_ itself, so a caller must not hold it. On false *word is left unchanged.
bool FormatConverterJob::WrittenWord(int set, unsigned* word) const
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    if (!written_valid_) return false;
    if (set == -1) set = currentSet_.load();
    // The index must lie in both lists, because sets_ can shrink while written_ keeps its size.
    if (set < 0 || set >= static_cast<int>(written_.size()) || set >= static_cast<int>(sets_.size())) return false;
    *word = written_[set];
    return true;
}

bool FormatConverterJob::GetRawOutputsWritten(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d, int set)
{
    unsigned word = 0;
    if (!WrittenWord(set, &word)) return false;
    const unsigned bits[6] = {kWrittenB, kWrittenE, kWrittenS, kWrittenW, kWrittenIon, kWrittenD};
    bool* p[6] = {b, e, s, w, ion, d};
    for (int k = 0; k < 6; ++k)
        if (p[k]) *p[k] = (word & bits[k]) != 0;
    return true;
}

bool FormatConverterJob::GetRinexOutputsWritten(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas,
                                                bool* met, int set)
{
    unsigned word = 0;
    if (!WrittenWord(set, &word)) return false;
    // The shift below needs six adjacent bits in this same order, starting at kWrittenRinexObs:
    // sbas has k = 4 and is read from kWrittenRinexObs << 4. The raw outputs avoid that condition
    // by listing their bits.
    bool* p[6] = {obs, nav, gloNav, geoNav, sbas, met};
    for (int k = 0; k < 6; ++k)
        if (p[k]) *p[k] = (word & (kWrittenRinexObs << k)) != 0;
    return true;
}

bool FormatConverterJob::GetKeloOutputWritten(bool* written, int set)
{
    unsigned word = 0;
    if (!WrittenWord(set, &word)) return false;
    if (written) *written = (word & kWrittenKelo) != 0;
    return true;
}

bool FormatConverterJob::GetNerixOutputWritten(bool* written, int set)
{
    unsigned word = 0;
    if (!WrittenWord(set, &word)) return false;
    if (written) *written = (word & kWrittenNerix) != 0;
    return true;
}

void FormatConverterJob::SetOutputFolder(const char* folder) { outputFolder_ = TakeName(folder); }

void FormatConverter::SetOutputFolder(const char* folder)
{
    // The cast reaches the job from the interface; on another implementation the call does
    // nothing.
    if (auto* job = dynamic_cast<FormatConverterJob*>(this)) job->SetOutputFolder(folder);
}

DroppedData FormatConverterJob::InputDropped() const
{
    // An input that does not implement DroppedDataSource, or no input at all, yields an empty
    // DroppedData, so callers need no test of their own.
    const auto* source = dynamic_cast<const DroppedDataSource*>(input_.get());
    return source != nullptr ? source->GetDroppedData() : DroppedData();
}

void FormatConverterJob::AddDropped(const DroppedData& since)
{
    // since is what InputDropped gave earlier. Only the difference is added, because the input's
    // counts keep running: 5 before and 8 now add 3.
    const DroppedData d = InputDropped() - since;
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(dropped_.size())) dropped_[set] += d;
}

// Replaces the set's refused records, where AddDropped accumulates, so it belongs after the last
// read of the set. The companion list is emptied even when the set index is out of range, so
// nothing carries over to the next set.
void FormatConverterJob::NoteRefused()
{
    DroppedData d = InputDropped();
    for (RefusedRecords& r : companionRefused_) d.refused.push_back(std::move(r));
    companionRefused_.clear();
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(dropped_.size())) dropped_[set].refused = std::move(d.refused);
}

void FormatConverterJob::NoteCompanionRefused(RefusedRecords r) { companionRefused_.push_back(std::move(r)); }

bool FormatConverterJob::RepeatsLastEpoch(const ObsEpoch& epoch)
{
    // An epoch without satellites is never a repeat and does not touch lastEpochTime_. Two epochs
    // with satellites at the same time therefore still count as repeated when an empty one lies
    // between them. Only the latest time is remembered: in the order t1, t2, t1 the third epoch is
    // kept.
    if (epoch.satCount <= 0) return false;
    if (!SameEpochTime(epoch.time, lastEpochTime_)) {
        lastEpochTime_ = epoch.time;
        return false;
    }
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(dropped_.size())) ++dropped_[set].duplicatedEpochs;
    return true;
}

void FormatConverterJob::DropUnmeasurableValues(ObsEpoch* epoch)
{
    // The values are removed in the epoch itself; the lock is taken only when there is something
    // to count.
    const int dropped = DropUnmeasurable(*epoch);
    if (dropped == 0) return;
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(dropped_.size())) dropped_[set].unmeasurable += dropped;
}

// Applies the rules of WrittenWord but does not lock. count is the size of the vector the caller
// will index, so the result fits that vector as well as sets_.
int FormatConverterJob::RunSetIndex(int set, std::size_t count) const
{
    if (!written_valid_) return -1;
    if (set == -1) set = currentSet_.load();
    if (set < 0 || set >= static_cast<int>(count) || set >= static_cast<int>(sets_.size())) return -1;
    return set;
}

bool FormatConverterJob::GetDroppedData(int set, DroppedData* out) const
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int k = RunSetIndex(set, dropped_.size());
    if (k < 0) return false;
    if (out) *out = dropped_[k];
    return true;
}

bool FormatConverter::GetDroppedData(int set, DroppedData* out)
{
    const auto* job = dynamic_cast<const FormatConverterJob*>(this);
    return job != nullptr && job->GetDroppedData(set, out);
}

void FormatConverterJob::NoteInputCut()
{
    InputCut cut;
    if (!InputCutOf(input_.get(), &cut)) return;
    // The cut comes from the input, while the number of epochs taken is known only to the job. The
    // call therefore has to come while input_ is still held and epochsWritten_ still counts this
    // set.
    cut.epochsConverted = epochsWritten_;
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(cuts_.size())) cuts_[set] = cut;
}

bool FormatConverterJob::GetInputCut(int set, InputCut* out) const
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int k = RunSetIndex(set, cuts_.size());
    // False means either that there is no such set or that its input was not cut; the caller
    // cannot tell the two apart.
    if (k < 0 || !cuts_[k]) return false;
    if (out) *out = *cuts_[k];
    return true;
}

bool FormatConverter::GetInputCut(int set, InputCut* out)
{
    const auto* job = dynamic_cast<const FormatConverterJob*>(this);
    return job != nullptr && job->GetInputCut(set, out);
}

void FormatConverterJob::SetCommentAgency(const char* comment, const char* agency)
{
    ObsHeader& h = *header_;
    // SetHeaderText uses comment 0, this method 1 and SetMarkerData 2, so the three comments stand
    // side by side. The agency field is shared with SetHeaderText.
    CopyField(h.comments[1], comment);
    if (!Empty(comment)) h.flags |= ObsHeader::kComments;
    CopyField(h.agency, agency);
    if (!Empty(agency)) h.flags |= ObsHeader::kObserver;
}

void FormatConverterJob::SetMarkerData(float pressure, float temperature, float humidity, int, int,
                                       const char* markerName, const char* comment, const char* runBy)
{
    ObsHeader& h = *header_;
    h.pressure = pressure;
    h.temperature = temperature;
    h.humidity = humidity;
    // Raised on every call, zero readings included, whereas the text flags need a non-empty text.
    h.flags |= ObsHeader::kMeteo;
    CopyField(h.markerName, markerName);
    if (!Empty(markerName)) h.flags |= ObsHeader::kMarker;
    CopyField(h.comments[2], comment);
    if (!Empty(comment)) h.flags |= ObsHeader::kComments;
    CopyField(h.runBy, runBy);
    if (!Empty(runBy)) h.flags |= ObsHeader::kObserver;
}

void FormatConverterJob::SetAntennaData(const char* antennaNumber, const char* antennaType, float verticalOffset,
                                        float east, float north, float radius, float slantHeight)
{
    ObsHeader& h = *header_;
    CopyField(h.antennaNumber, antennaNumber);
    CopyField(h.antennaType, antennaType);
    if (!Empty(antennaNumber) || !Empty(antennaType)) h.flags |= ObsHeader::kAntennaId;
    h.verticalHeight = verticalOffset;
    h.antennaRadius = radius;
    h.slantHeight = slantHeight;
    // The offsets are kept as distance and angle, the angle in radians from east towards north.
    // East 3 and north 4 give 5 and atan2(4, 3), about 0.927; GetAntennaData turns these back into
    // 4 and 3. Two zeros give 0 and 0.
    h.eccentricity = static_cast<float>(std::sqrt(static_cast<double>(east) * east + static_cast<double>(north) * north));
    h.eccentricityAzimuth = static_cast<float>(std::atan2(static_cast<double>(north), static_cast<double>(east)));
    // Zero offsets are stored but do not raise the flag; one value other than zero is enough.
    if (verticalOffset != 0.0f || east != 0.0f || north != 0.0f || radius != 0.0f || slantHeight != 0.0f)
        h.flags |= ObsHeader::kAntenna;
}

void FormatConverterJob::SetHeaderText(const char* runBy, const char* agency, const char* comment,
                                       const char* markerName, const char* markerNumber, const char* observer,
                                       const char* receiverNumber, bool statistics)
{
    ObsHeader& h = *header_;
    CopyField(h.runBy, runBy);
    if (!Empty(runBy)) h.flags |= ObsHeader::kRunBy;
    CopyField(h.observer, observer);
    CopyField(h.agency, agency);
    if (!Empty(observer) || !Empty(agency)) h.flags |= ObsHeader::kObserver;
    CopyField(h.comments[0], comment);
    if (!Empty(comment)) h.flags |= ObsHeader::kComments;
    CopyField(h.receiverNumber, receiverNumber);
    if (!Empty(receiverNumber)) h.flags |= ObsHeader::kReceiver;
    CopyField(h.markerName, markerName);
    CopyField(h.markerNumber, markerNumber);
    if (!Empty(markerName) || !Empty(markerNumber)) h.flags |= ObsHeader::kMarker;
    statistics_ = statistics;
}

// One max serves both buffers, so it must not exceed the smaller of them.
void FormatConverterJob::GetCommentAgency(char* comment, char* agency, int max)
{
    GiveName(header_->comments[1], comment, max);
    GiveName(header_->agency, agency, max);
}

void FormatConverterJob::GetMarkerData(float* pressure, float* temperature, float* humidity, int, std::time_t* now,
                                       char* markerName, char* comment, char* runBy, int max)
{
    if (pressure) *pressure = header_->pressure;
    if (temperature) *temperature = header_->temperature;
    if (humidity) *humidity = header_->humidity;
    // The clock at the moment of the call, not a stored time.
    if (now) *now = std::time(nullptr);
    GiveName(header_->markerName, markerName, max);
    GiveName(header_->comments[2], comment, max);
    GiveName(header_->runBy, runBy, max);
}

void FormatConverterJob::GetAntennaData(char* number, char* type, float* vertical, float* horizontal1,
                                        float* horizontal2, float* radius, float* slant, int max)
{
    const ObsHeader& h = *header_;
    GiveName(h.antennaNumber, number, max);
    GiveName(h.antennaType, type, max);
    if (vertical) *vertical = h.verticalHeight;
    // Distance·sin(azimuth) then distance·cos(azimuth): north before east.
    if (horizontal1) *horizontal1 = static_cast<float>(h.eccentricity * std::sin(h.eccentricityAzimuth));
    // Distance and angle went through float, so the result can differ from the offset that was set
    // in its last digits.
    if (horizontal2) *horizontal2 = static_cast<float>(h.eccentricity * std::cos(h.eccentricityAzimuth));
    if (radius) *radius = h.antennaRadius;
    if (slant) *slant = h.slantHeight;
}

void FormatConverterJob::GetHeaderText(char* runBy, char* agency, char* comment, char* markerName,
                                       char* markerNumber, char* observer, char* receiverNumber, bool* out, int max)
{
    // Reads the configured header, not the run's copy, so texts taken from an input file do not
    // show up here.
    const ObsHeader& h = *header_;
    GiveName(h.runBy, runBy, max);
    GiveName(h.agency, agency, max);
    GiveName(h.comments[0], comment, max);
    GiveName(h.markerName, markerName, max);
    GiveName(h.markerNumber, markerNumber, max);
    GiveName(h.observer, observer, max);
    GiveName(h.receiverNumber, receiverNumber, max);
    if (out) *out = true;
}
