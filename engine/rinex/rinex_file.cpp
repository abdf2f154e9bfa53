/*
 * Joins one observation file, its companion file names and an output writer behind a single
 * object. Setting the observation name clears the state of the previous input and derives the
 * companion names; Open then reads the header, maps it into header_, settles the interval and
 * rewinds. From there NextEpoch leaves one record at a time in epochRecord_, with hasEpoch_
 * telling whether there is one. Output goes through Create, WriteEpoch and Close, which hand the
 * work to writer_ and keep its error codes. Input and output share header_, systemListIndex_ and
 * status_, so a reset of the input has to respect an output still being written.
 */
#include "rinex/rinex_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/calendar.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "rinex/rinex_sbas_reader.h"

namespace {

using rnxtext::Upper;

// An input companion that exists under another letter case is taken as it
// stands on disk; otherwise the derived name is kept (it may be an output).
// folder: the path's folder.
std::string OnDisk(const std::string& path, plat::NoCaseFolder& folder)
{
    const auto slash = path.find_last_of("/\\");
    // The prefix keeps its closing separator, so just the last part of the path can change its
    // letter case.
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string found = folder.Find(plat::FileNameOf(path));
    return found.empty() ? path : prefix + found;
}

// How far TIME OF FIRST OBS may lie from the first epoch line: excerpts of a
// day's file keep the day's header.
constexpr double kFirstObsTolerance = 86400.0;
// Epoch times that differ by less than this are the same instant.
constexpr double kEpochOrderTolerance = 0.0005;

} // namespace

// writer_ receives the address of header_, so header_ has to be constructed first. The order of
// the members in the class decides that, not the order of this list.
RinexFile::RinexFile()
    : header_(std::make_unique<ObsHeader>()),
      fileHeader_(std::make_unique<RinexObsHeaderRecord>()),
      epochRecord_(std::make_unique<RinexEpochRecord>()),
      writer_(header_.get())
{
    fileHeader_->Clear();
    epochRecord_->Clear();
}

// Close stores a failure of the writer in status_, which goes away with the object. A caller who
// needs that result calls Close first and then GetLastError.
RinexFile::~RinexFile() { Close(); }

// The sinks are borrowed, not owned: Close drops both pointers without deleting them, so they have
// to be set again for work after a Close.
void RinexFile::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    eph_ = eph;
    aux_ = aux;
}

// ---- Input side.

void RinexFile::ResetInput()
{
    FreeNavReaders();
    navHeader_ = RinexNavHeader();
    gloNavHeader_ = RinexGloNavHeader();
    geoNavHeader_ = RinexGeoNavHeader();
    for (bool& p : navPending_) p = false;
    metReader_.reset();
    metHeader_ = RinexMetHeader();
    startTime_ = GpsTime();
    currentTime_ = GpsTime();
    interval_ = 0.0;
    step_ = 0.0;
    firstEpoch_ = true;
    passedEvents_ = false;
    hasEpoch_ = false;
    hasGlonassNav_ = false;
    hasSbasNav_ = false;
    leapOfFirstEpoch_ = 0;
    droppedSatellites_ = 0;
    droppedValues_ = 0;
    droppedSystems_ = 0;
    droppedNumbers_ = 0;
    companionStatus_ = 0;
    for (int32_t& n : refusedRecords_) n = 0;
    for (std::string& first : firstRefused_) first.clear();
    eventRefusedLines_ = 0;
    firstEventRefused_.clear();
    lastEpochTime_ = GpsTime();
    epochsWithData_ = 0;
    epochsDelivered_ = 0;
    for (int32_t& c : glonassChannel_) c = 0;
    fileHeader_->Clear();
    epochRecord_->Clear();
    // The header of the previous input must not lend its texts to this one;
    // an output being written keeps its header until it is closed.
    if (!writer_.IsOpen()) {
        header_->Clear();
        // -1 stands for a system without a type list; 0 would already be the position of a list.
        for (int32_t& i : systemListIndex_) i = -1;
        duplicateL1_ = false;
        duplicateL2_ = false;
    }
}

// The estimate of the interval reads epochs forwards, so the header has to be read and mapped
// before it and the reader rewound after it. On success no epoch is loaded yet: Rewind or
// NextEpoch fetches the first one. On failure status_ holds the reason.
bool RinexFile::Open()
{
    status_ = kStatusOk;
    hasEpoch_ = false;
    const std::string& name = NameOf(kFirstType);
    if (name.empty()) {
        status_ = kStatusObsFileOpen;
        return false;
    }
    // The compact decoder passes from file to file: making it afresh cost
    // more than reading a short file.
    auto keepDecoder = [this] {
        // Has to run before reader_ is reset or replaced, since a decoder still inside the reader
        // would be destroyed with it. When the reader has none to give, the spare one stays as it
        // is.
        if (reader_ == nullptr) return;
        if (auto decoder = reader_->ReleaseDecoder()) spareDecoder_ = std::move(decoder);
    };
    // Nothing stays open after a failure.
    auto fail = [this, &keepDecoder](int status) {
        // status comes by value, so a code fetched from reader_ in the call is still good after
        // the reset below.
        status_ = status;
        keepDecoder();
        reader_.reset();
        return false;
    };
    keepDecoder();
    reader_ = std::make_unique<RinexCompactReader>();
    reader_->AdoptDecoder(std::move(spareDecoder_));
    if (reader_->Open(name.c_str()) != 0) return fail(kStatusObsFileOpen);
    const int headerStatus = reader_->ReadHeader(-1);
    if (headerStatus != 0) return fail(headerStatus);

    fileSize_ = 0;
    const plat::FileHandle h = plat::OpenRead(name);
    if (h != plat::kInvalidHandle) {
        const int64_t size = plat::FileSize(h);
        // The size stays 0 when the file cannot be opened here, is empty, or is larger than an
        // int32_t can hold.
        fileSize_ = size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
        plat::Close(h);
    }
    reader_->GetFileHeader(fileHeader_.get());
    duplicateL1_ = false;
    duplicateL2_ = false;
    // The mapping below adds bits with |= and clears none, so a bit left from an earlier file
    // would announce fields this file does not have.
    header_->flags = 0;
    startTime_ = GpsTime();
    MapFileHeader();

    // The interval: the smallest step between the first epochs, else the
    // file's value.
    interval_ = (fileHeader_->flags & RinexObsHeaderRecord::kInterval) ? fileHeader_->interval : 0.0;
    double estimate = 0.0;
    // The header's TIME OF FIRST OBS dates the output's week, so it must
    // agree with the first epoch line; the epoch lines are the data.
    const GpsTime headerStart = startTime_;
    // The estimate sets the start time only while it is not valid. With the header's time left in
    // place the first epoch line would not be taken, and the comparison below would set the header
    // against itself.
    startTime_ = GpsTime();
    const int found = EstimateRinexInterval(reader_.get(), epochRecord_.get(), &startTime_, &estimate);
    if (headerStart.IsValid() || (fileHeader_->flags & RinexObsHeaderRecord::kFirstObs)) {
        // Without a valid first epoch there is nothing to compare, and the result of the estimate
        // is judged further down. The negated comparison also refuses a difference that is not a
        // number. A header time of 00:00 passes with a first epoch at 23:00 the same day (82800 s)
        // but not at 01:00 the next day (90000 s).
        if (startTime_.IsValid() && !(std::fabs(startTime_ - headerStart) <= kFirstObsTolerance)) {
            Diagnostic("TIME OF FIRST OBS disagrees with the first epoch");
            return fail(kStatusInvalidWeek);
        }
        // Within the tolerance the epoch line dates the output: a header of
        // the day before a week's start would give the week before.
        if (startTime_.IsValid()) {
            header_->firstEpochWeek = startTime_.GetWeek();
            header_->firstEpochSeconds = startTime_.GetSecOfWeek();
        }
    }
    if (found == kRinexNoIntervalFound) {
        // Epochs without a usable difference, such as a file of one epoch, are no error: the
        // header's interval stands, or 1 s when it gives none.
        if (interval_ == 0.0) interval_ = 1.0;
        status_ = kStatusOk;
    } else if (found == kStatusNoObsData) {
        // A file whose first epoch cannot be read says why.
        return fail(reader_->GetStatus() != 0 ? reader_->GetStatus() : kStatusNoObsData);
    } else if (found != kStatusOk) {
        return fail(found);
    } else {
        interval_ = estimate;
    }
    // Catches a zero, negative or non-finite value before the rounding divides by it.
    if (!(interval_ > 0.0) || !std::isfinite(interval_)) interval_ = 1.0;
    // Above 0.75 s the interval becomes whole seconds, so 29.98 gives 30. At or below it becomes
    // one over a whole rate: 0.099 gives 1 / 0.099 = 10.1, rounded to 10, hence 0.1. The limit
    // keeps both results usable: 0.76 still rounds up to 1, and 1 / 0.75 = 1.33 still gives a
    // divisor of 1, so neither branch ends in 0 or divides by 0.
    if (interval_ > 0.75)
        interval_ = std::floor(interval_ + 0.5);
    else
        interval_ = 1.0 / std::floor(1.0 / interval_ + 0.5);
    leapOfFirstEpoch_ = startTime_.IsValid() ? GetLeapSeconds(startTime_.GetWeek(), startTime_.GetSecOfWeek()) : 0;

    header_->flags |= ObsHeader::kMarker;
    header_->interval = static_cast<float>(interval_);
    reader_->Rewind();
    firstEpoch_ = true;
    return true;
}

// Each group is copied only when its flag says that the file gave it; otherwise the fields of h
// keep what they held.
void MapRinexAntenna(const RinexObsHeaderRecord& f, ObsHeader* h)
{
    using R = RinexObsHeaderRecord;
    if (f.flags & R::kAntenna) {
        StrCopyN(h->antennaType, f.antennaType, ObsHeader::kTextSize);
        StrCopyN(h->antennaNumber, f.antennaNumber, ObsHeader::kTextSize);
        h->flags |= ObsHeader::kAntennaId;
    }
    if (f.flags & R::kDeltaHen) {
        // The offsets come in the order height, east, north. East 0.3 and north 0.4 give an
        // eccentricity of sqrt(0.09 + 0.16) = 0.5.
        const double east = f.antennaDeltaHen[1];
        const double north = f.antennaDeltaHen[2];
        h->verticalHeight = static_cast<float>(f.antennaDeltaHen[0]);
        h->eccentricity = static_cast<float>(std::sqrt(east * east + north * north));
        h->eccentricityAzimuth = static_cast<float>(RinexEccentricityAzimuth(east, north));
        // The height is already vertical, so slant height and radius are set to zero rather than
        // left with older values.
        h->slantHeight = 0.0f;
        h->antennaRadius = 0.0f;
        h->flags |= ObsHeader::kAntenna;
    }
}

// The single name of the file fills two fields: the marker name takes its beginning, under a limit
// of 5, and the marker number takes the text up to kTextSize.
void MapRinexMarker(const char* name, ObsHeader* h)
{
    StrCopyN(h->markerName, name, 5);
    StrCopyN(h->markerNumber, name, ObsHeader::kTextSize);
}

// Adds to header_ what the flags of the file header announce. The caller clears the flags first,
// and the marker name has to be mapped before the test for a moving antenna at the end, which
// reads it back.
void RinexFile::MapFileHeader()
{
    using R = RinexObsHeaderRecord;
    const R& f = *fileHeader_;
    ObsHeader& h = *header_;
    const int n = ObsHeader::kTextSize;
    MapRinexAntenna(f, &h);
    if (f.flags & R::kReceiver) {
        StrCopyN(h.receiverNumber, f.receiverNumber, n);
        StrCopyN(h.receiverType, f.receiverType, n);
        StrCopyN(h.receiverVersion, f.receiverVersion, n);
        h.flags |= ObsHeader::kReceiver;
    }
    if (f.flags & R::kObserver) {
        StrCopyN(h.observer, f.observer, n);
        StrCopyN(h.agency, f.agency, n);
        h.flags |= ObsHeader::kObserver;
    }
    if (f.flags & R::kApproxPosition) {
        for (int i = 0; i < 3; ++i) h.approxPosition[i] = f.approxPosition[i];
        h.flags |= ObsHeader::kApproxPosition;
    }
    BuildRinexTypeRows(f, &h, systemListIndex_, &duplicateL1_, &duplicateL2_);
    h.epochDataCount = 0;
    h.flags |= ObsHeader::kTypeLists;

    if (f.flags & R::kFirstObs) {
        const RinexTimeTag& t = f.firstObs;
        int week = 0;
        double sow = 0.0;
        DateToGpsTime(rnxtext::FullYear(t.year), t.month, t.day, t.hour, t.minute, t.seconds, &week, &sow);
        h.firstEpochWeek = week;
        h.firstEpochSeconds = sow;
        h.flags |= ObsHeader::kFirstEpoch;
        // Provisional: Open puts this time aside for its comparison and takes the start time from
        // the epoch lines.
        startTime_ = GpsTime(week, sow);
    }
    if (f.flags & R::kMarkerName) MapRinexMarker(f.markerName, &h);
    // Our own writer below version 2.8 marked a moving antenna only by the
    // marker name "????".
    h.markerKind = ObsHeader::kMarkerNewSite;
    static constexpr char kOwnProgram[] = "FMTIODLL  DLL";
    // sizeof counts the closing zero, so one less compares exactly the text and lets the version
    // follow it.
    if (std::strncmp(f.program, kOwnProgram, sizeof kOwnProgram - 1) == 0) {
        // The version is read after the last V of the program text. A text ending in V2.7 counts
        // as old, V2.8 does not, and one without a V gives 0 and leaves the marker a new site.
        const char* v = std::strrchr(f.program, 'V');
        const double version = v != nullptr ? rnxtext::LeadingNumber(v + 1) : 0.0;
        if (version > 0.0 && version < 2.8 && std::strcmp(h.markerName, "????") == 0)
            h.markerKind = ObsHeader::kMarkerMoving;
    }
}

// Goes back to the start and already loads the first epoch. The result is 0 even without a ready
// reader, so the caller has to ask HasEpoch.
int RinexFile::Rewind(bool dataOnly)
{
    if (!ReaderReady()) {
        hasEpoch_ = false;
        return 0;
    }
    reader_->Rewind();
    // A time left from the previous pass would make the first epochs look out of order and have
    // them skipped. The counters restart with it because NextEpoch judges a whole pass by them.
    lastEpochTime_ = GpsTime();
    epochsWithData_ = 0;
    epochsDelivered_ = 0;
    // Alignment starts afresh: the previous epoch is no longer the one before.
    firstEpoch_ = true;
    NextEpoch(dataOnly);
    return 0;
}

// Reads on until there is something to deliver: an observation epoch in time order, or an event
// record unless skipEvents is set. Since an event also sets hasEpoch_, the caller has to look at
// the event flag before taking the record for observations. passedEvents_ tells that this call
// skipped at least one event.
void RinexFile::NextEpoch(bool skipEvents)
{
    passedEvents_ = false;
    hasEpoch_ = false;
    if (!ReaderReady()) return;
    for (;;) {
        hasEpoch_ = reader_->ReadEpoch(epochRecord_.get()) == 0;
        if (!hasEpoch_) {
            // A whole pass without one satellite the records can hold
            // converts nothing: the file has no observation data for us.
            if (epochsDelivered_ > 0 && epochsWithData_ == 0 && reader_->GetStatus() == 0 && status_ == 0)
                status_ = kStatusNoObsData;
            return;
        }
        const int flag = epochRecord_->eventFlag;
        // Flag 1 marks a power failure before the epoch; its record carries observations just as
        // flag 0 does.
        if (flag == 0 || flag == 1) {
            if (!TakeEpochInOrder()) continue;
            return;
        }
        if (flag >= 2 && flag <= 5) {
            if (!skipEvents) return;
            passedEvents_ = true;
        }
        // Cycle-slip records (6) are always passed over.
    }
}

// Decides whether the record just read is delivered. A refused epoch leaves lastEpochTime_ alone,
// so the following ones are measured against the last accepted epoch.
bool RinexFile::TakeEpochInOrder()
{
    const RinexEpochRecord& e = *epochRecord_;
    const GpsTime t = DateToGpsTime(rnxtext::FullYear(e.year), e.month, e.day, e.hour, e.minute, e.seconds);
    // Out of order: dating it would need a week the file does not give, and
    // the outputs' epochs run forwards; it is left out and the run told.
    if (lastEpochTime_.IsValid() && t - lastEpochTime_ < -kEpochOrderTolerance) {
        // The first error is kept, and reading goes on with the next record.
        if (status_ == 0) status_ = kStatusInvalidWeek;
        return false;
    }
    lastEpochTime_ = t;
    ++epochsDelivered_;
    // Satellites are tried only until one in the pass can be converted. The counter then leaves 0
    // and the probe is skipped for later epochs, so it serves as a yes or no and not as a number
    // of epochs.
    if (epochsWithData_ == 0) {
        SatObs probe;
        // The count is bounded before it is used as a limit for satellite indexes.
        const int count = std::clamp(e.satCount, 0, kRinexMaxSatellites);
        for (int i = 0; i < count; ++i) {
            if (ConvertSatellite(i, 0.0, &probe, true)) {
                ++epochsWithData_;
                break;
            }
        }
    }
    return true;
}

bool RinexFile::HasNavData() { return navPending_[kNavGps] || navPending_[kNavGlonass] || navPending_[kNavGeo]; }

int32_t RinexFile::GetBytesRead()
{
    if (reader_ == nullptr) return 0;
    const int64_t p = reader_->GetPosition();
    // A position beyond the range stays at INT32_MAX instead of wrapping to a negative number. The
    // file size reports 0 for such a file, so progress worked out from both needs a check for 0.
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

// Tests with a reader of its own, so an input already open keeps its position. A plain file given
// as compact, or the reverse, is refused; the type that goes by extension accepts both kinds.
int RinexFile::CheckObservationFile(int type, const char* name)
{
    RinexCompactReader reader(name != nullptr ? name : "");
    const int status = reader.GetStatus();
    if (status != kStatusOk) return status;
    if (type == NEP_FILE_RINEX_OBS && reader.GetKind() == RinexObsReader::kCompact) return kStatusOtherRinexKind;
    if (type == NEP_FILE_COMPACT_OBS && reader.GetKind() == RinexObsReader::kPlain) return kStatusOtherRinexKind;
    return kStatusOk;
}

// The result is what the matching reader's Open returns. A type without a companion reader is
// reported as good without touching the file.
int RinexFile::CheckCompanionFile(int type, const char* name)
{
    std::unique_ptr<RinexTextReader> reader;
    switch (type) {
    case NEP_FILE_RINEX_NAV: reader = std::make_unique<RinexNavReader>(); break;
    case NEP_FILE_RINEX_GLO_NAV: reader = std::make_unique<RinexGloNavReader>(); break;
    case NEP_FILE_RINEX_GEO_NAV: reader = std::make_unique<RinexGeoNavReader>(); break;
    case NEP_FILE_RINEX_MET: reader = std::make_unique<RinexMetReader>(); break;
    case NEP_FILE_RINEX_SBAS: reader = std::make_unique<SbasBReader>(); break;
    default: return kStatusOk;
    }
    return reader->Open(name != nullptr ? name : "");
}

// ---- Output side.

bool RinexFile::Create(ObsHeader* header)
{
    status_ = kStatusOk;
    hasEpoch_ = false;
    if (header == nullptr || NameOf(kFirstType).empty()) {
        status_ = kStatusObsFileOpen;
        return false;
    }
    const int status = writer_.Create(NameOf(kFirstType), *header);
    if (status != kStatusOk) {
        status_ = status;
        return false;
    }
    // The writer settles where each system's type list stands. Its positions go into the same
    // array that the header mapping fills for an input.
    for (int i = 0; i < ObsHeader::kMaxSystems; ++i) systemListIndex_[i] = writer_.SystemListIndex(i);
    return true;
}

bool RinexFile::WriteEpoch(ObsEpoch* epoch, ObsHeader* changes)
{
    if (epoch == nullptr) return false;
    const int status = writer_.WriteEpoch(*epoch, changes);
    // Only positive codes are kept as the error. A negative result still returns false but leaves
    // status_ alone, and a later success does not wipe out an earlier error.
    if (status > 0) status_ = status;
    return status == kStatusOk;
}

// Closes the output; the reader stays as it is. status_ changes only on failure, so an error from
// an earlier WriteEpoch can still be asked for afterwards.
void RinexFile::Close()
{
    const int status = writer_.Close();
    if (status != kStatusOk) status_ = status;
    hasEpoch_ = false;
    eph_ = nullptr;
    aux_ = nullptr;
}

// ---- Queries.

GpsTime RinexFile::GetStartTime() { return startTime_; }
GpsTime RinexFile::GetCurrentTime() { return currentTime_; }
int RinexFile::ScanFile(bool) { return 0; }
bool RinexFile::HasEpoch() { return hasEpoch_; }
ObsHeader* RinexFile::GetHeader() { return header_.get(); }
bool RinexFile::HasCode(int) { return false; }
bool RinexFile::HasPhase(int) { return false; }
bool RinexFile::HasGlonassNav() { return hasGlonassNav_; }
bool RinexFile::HasSbasNav() { return hasSbasNav_; }

// Goes by the type lists of the header, not by observations, and pools the bands of all its
// systems. The counts are held within the array sizes before they serve as loop limits.
bool RinexFile::IsDualFrequency()
{
    bool l1 = false;
    bool l2 = false;
    const int systems = header_->systemCount < 0 ? 0 : std::min<int>(header_->systemCount, ObsHeader::kMaxSystems);
    for (int s = 0; s < systems; ++s) {
        const int n = header_->systemTypeCount[s] < 0
                          ? 0
                          : std::min<int>(header_->systemTypeCount[s], ObsHeader::kMaxTypes);
        for (int i = 0; i < n; ++i) {
            l1 = l1 || header_->systemTypeBand[s][i] == '1';
            l2 = l2 || header_->systemTypeBand[s][i] == '2';
        }
    }
    return l1 && l2;
}

const char* RinexFile::GetPath() { return NameOf(kFirstType).c_str(); }
int32_t RinexFile::GetFileSize() { return fileSize_; }
const char* RinexFile::GetReceiverNumber() { return header_->receiverNumber; }
const char* RinexFile::GetReceiverVersion() { return header_->receiverVersion; }
const char* RinexFile::GetReceiverType() { return header_->receiverType; }
void RinexFile::SetOpen(bool) {}
GpsTime RinexFile::GetEndTime() { return endTime_; }
double RinexFile::GetInterval() { return interval_; }
void RinexFile::SeekLastEpoch() {}
void RinexFile::PrevEpoch() {}
bool RinexFile::GetFirstSite(SiteOccupation*, char*, char*) { return false; }
bool RinexFile::GetNextSite(SiteOccupation*, char*, char*) { return false; }
ObsHeader* RinexFile::GetFirstSiteHeader() { return nullptr; }
ObsHeader* RinexFile::GetNextSiteHeader() { return nullptr; }

// Returns false and leaves *cut untouched unless the input was cut. A true result with default
// values means that no complete epoch came before the cut.
bool RinexFile::GetInputCut(InputCut* cut) const
{
    // An open that found the file cut inside its first epoch keeps no reader.
    const int status = reader_ != nullptr ? reader_->GetStatus() : status_;
    if (status != kStatusObsFileCut) return false;
    *cut = InputCut();
    RinexTimeTag t;
    if (reader_ != nullptr && reader_->GetLastCompleteEpoch(&t)) {
        cut->year = rnxtext::FullYear(t.year);
        cut->month = t.month;
        cut->day = t.day;
        cut->hour = t.hour;
        cut->minute = t.minute;
        cut->seconds = t.seconds;
    }
    return true;
}

// The object's own status goes before that of the reader, which is asked only when nothing was
// recorded here.
int RinexFile::GetLastError()
{
    if (status_ != kStatusOk) return status_;
    return reader_ != nullptr ? reader_->GetStatus() : kStatusOk;
}

// ---- Names.

void RinexFile::SetFileName(int type, const char* name)
{
    if (type < kFirstType || type > kLastType) return;
    // A copy of its own, so name may point into one of the stored names, as GetFileName returns
    // them, although those are overwritten below.
    const std::string value = name != nullptr ? name : "";
    NameOf(type) = value;
    // Companion names set earlier are lost here, so a caller with names of its own has to set the
    // observation name first and the others after it.
    if (type == kFirstType) {
        // A new observation file: nothing of the previous set carries over.
        ResetInput();
        DeriveCompanions(value);
    }
}

// Short names (.yyO or .yyD) give .yyN .yyG .yyH .yyM .yyB; ".obs" names give
// ".nav" and ".met"; any other name has no companions.
void RinexFile::DeriveCompanions(const std::string& observation)
{
    // Cleared before any return below, so a name without a known extension does not keep the
    // companions of the previous one.
    for (int t = kFirstType + 1; t <= kLastType; ++t) NameOf(t).clear();
    const auto slash = observation.find_last_of("/\\");
    const auto dot = observation.rfind('.');
    // A dot inside a folder name, as in data.v2/site, is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    const std::size_t ext = observation.size() - dot;  // with the dot

    plat::NoCaseFolder folder(plat::FolderOf(observation));
    auto replaced = [&](std::size_t at, const char* letters) {
        std::string s = observation;
        // Letters are replaced in place, each passed with the one it replaces for its case:
        // abcd0010.24o gives abcd0010.24n. The length stays the same, so the extension checks
        // below have to make sure that the positions exist.
        for (std::size_t i = 0; letters[i] != '\0'; ++i) s[at + i] = text::InCaseOf(s[at + i], letters[i]);
        return OnDisk(s, folder);
    };
    // ext counts the dot, so 4 is the least for which dot + 3 exists. Only the third letter is
    // tested, not the digits before it; .rnx matches neither this test nor the next and gets no
    // companions.
    if (ext >= 4 && (Upper(observation[dot + 3]) == 'O' || Upper(observation[dot + 3]) == 'D')) {
        NameOf(NEP_FILE_RINEX_NAV) = replaced(dot + 3, "N");
        NameOf(NEP_FILE_RINEX_GLO_NAV) = replaced(dot + 3, "G");
        NameOf(NEP_FILE_RINEX_GEO_NAV) = replaced(dot + 3, "H");
        NameOf(NEP_FILE_RINEX_MET) = replaced(dot + 3, "M");
        NameOf(NEP_FILE_RINEX_SBAS) = replaced(dot + 3, "B");
        return;
    }
    if (ext >= 4 && Upper(observation[dot + 1]) == 'O' && Upper(observation[dot + 2]) == 'B' &&
        Upper(observation[dot + 3]) == 'S') {
        NameOf(NEP_FILE_RINEX_NAV) = replaced(dot + 1, "NAV");
        NameOf(NEP_FILE_RINEX_MET) = replaced(dot + 1, "MET");
    }
}

// An unknown type gives nullptr, a known one without a name gives an empty text. The pointer
// belongs to the stored name and is good only until that name changes.
const char* RinexFile::GetFileName(int type)
{
    if (type < kFirstType || type > kLastType) return nullptr;
    return NameOf(type).c_str();
}

// Sends the name to the check for its kind of file and returns that status. Types not listed here
// count as good without being looked at.
int RinexFile::CheckFile(int type, const char* name)
{
    switch (type) {
    case NEP_FILE_RINEX_OBS:
    case NEP_FILE_COMPACT_OBS:
    case NEP_FILE_OBS_BY_EXTENSION: return CheckObservationFile(type, name);
    case NEP_FILE_RINEX_NAV:
    case NEP_FILE_RINEX_GLO_NAV:
    case NEP_FILE_RINEX_GEO_NAV:
    case NEP_FILE_RINEX_MET:
    case NEP_FILE_RINEX_SBAS: return CheckCompanionFile(type, name);
    default: return kStatusOk;
    }
}
