// Nerix container: names, lifecycle, reading, site queries and transfers.
// Every count and offset read from the file is checked against the bytes of
// its section before it is used, so a damaged or hostile container ends in a
// status, never in a read past a buffer.
#include "formats/nerix_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "foundation/ion_utc.h"
#include "foundation/met.h"
#include "foundation/sbas_store.h"
#include "foundation/text.h"
#include "formats/cut_epoch.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

using namespace nerix;

namespace {

constexpr int kReadMode = BufferedFile::kModeRead;

// Looks at n characters at most and stops early at a zero common to both. The magic text read from
// a file has no terminator, so n must not exceed the bytes either side holds.
bool EqualNoCase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// Epoch times are kept to the millisecond, as the container's writers meant them.
GpsTime RoundedTime(int32_t week, double seconds)
{
    // An invalid time is how callers learn of a damaged record head. The bound of 1e7 seconds also
    // keeps the product below in a range where milliseconds are exact enough: 12.3456 s becomes
    // 12.346.
    if (!std::isfinite(seconds) || seconds < -1e7 || seconds > 1e7) return GpsTime();
    return GpsTime(week, std::floor(seconds * 1000.0 + 0.5) * 0.001);
}

// Reads the body of an attribute record by its layout, never past its length.
class BodyReader {
public:
    // Keeps a reference, so the body must outlive the reader. After the first read that does not
    // fit, the reader gives zeros and empty texts, and the caller can read a whole layout and ask
    // ok() once at the end.
    BodyReader(const std::vector<uint8_t>& body) : body_(body) {}
    bool ok() const { return ok_; }
    double Double()
    {
        if (!Need(8)) return 0.0;
        const double v = le::Get<double>(body_.data() + at_);
        at_ += 8;
        return v;
    }
    int32_t Int()
    {
        if (!Need(4)) return 0;
        const int32_t v = le::Get<int32_t>(body_.data() + at_);
        at_ += 4;
        return v;
    }
    std::string String()
    {
        if (!Need(1)) return {};
        // One byte of length comes first, so a text holds at most 255 bytes.
        const std::size_t n = body_[at_++];
        if (!Need(n)) return {};
        std::string s(reinterpret_cast<const char*>(body_.data() + at_), n);
        at_ += n;
        // A stored NUL ends the text as the records hold it.
        return s.substr(0, s.find('\0'));
    }

private:
    bool Need(std::size_t n)
    {
        // at_ never passes the size of the body, so the subtraction cannot wrap. A failure sticks:
        // a later field that would fit is refused too, because its place is no longer known.
        if (!ok_ || n > body_.size() - at_) ok_ = false;
        return ok_;
    }
    const std::vector<uint8_t>& body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The values of one attribute record.
struct Attribute {
    uint8_t type = 0;
    GpsTime time;
    int32_t markerKind = 0;
    std::string text[4];
    double values[5] = {0, 0, 0, 0, 0};
};

// Decodes a known record; unknown types give false and are passed over.
bool DecodeAttribute(uint8_t type, const std::vector<uint8_t>& body, Attribute* a, bool* known)
{
    // A false result means a known record whose body is too short. Bytes beyond the known layout
    // are ignored, since the record's own length has already set where the next one begins.
    BodyReader r(body);
    a->type = type;
    *known = true;
    switch (type) {
    case kAttrMarker:
        a->markerKind = r.Int();
        a->text[0] = r.String();
        a->text[1] = r.String();
        break;
    case kAttrSiteText:
    case kAttrComment: a->text[0] = r.String(); break;
    case kAttrAntenna:
        for (double& v : a->values) v = r.Double();
        break;
    case kAttrMeteo:
    case kAttrPosition:
        for (int k = 0; k < 3; ++k) a->values[k] = r.Double();
        break;
    case kAttrReceiver:
        for (int k = 0; k < 4; ++k) a->text[k] = r.String();
        break;
    case kAttrAntennaId:
    case kAttrRunBy:
        for (int k = 0; k < 2; ++k) a->text[k] = r.String();
        break;
    case kAttrObserver:
        for (int k = 0; k < 3; ++k) a->text[k] = r.String();
        break;
    default: *known = false; return true;
    }
    return r.ok();
}

float ToFloat(double v)
{
    // Converting a double beyond the range of float is undefined, hence the clamp just inside it;
    // values that are not finite become 0.
    if (!std::isfinite(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -3.0e38, 3.0e38));
}

// Puts a header record's values into the header with the flag of its part.
void ApplyToHeader(const Attribute& a, ObsHeader* h)
{
    // Each part gets its flag together with its values, and readers of the header go by the flags.
    // A second record of the same type replaces the first.
    switch (a.type) {
    case kAttrMarker:
        h->markerKind = a.markerKind;
        CopyField(h->markerName, a.text[0]);
        CopyField(h->markerNumber, a.text[1]);
        h->flags |= ObsHeader::kMarker;
        break;
    case kAttrSiteText:
        CopyField(h->siteText, a.text[0]);
        h->flags |= ObsHeader::kSiteText;
        break;
    case kAttrAntenna:
        h->slantHeight = ToFloat(a.values[0]);
        h->antennaRadius = ToFloat(a.values[1]);
        h->verticalHeight = ToFloat(a.values[2]);
        h->eccentricity = ToFloat(a.values[3]);
        h->eccentricityAzimuth = ToFloat(a.values[4]);
        h->flags |= ObsHeader::kAntenna;
        break;
    case kAttrMeteo:
        h->temperature = ToFloat(a.values[0]);
        h->humidity = ToFloat(a.values[1]);
        h->pressure = ToFloat(a.values[2]);
        h->flags |= ObsHeader::kMeteo;
        break;
    case kAttrComment:
        CopyField(h->comments[0], a.text[0]);
        h->flags |= ObsHeader::kComments;
        break;
    case kAttrReceiver:
        CopyField(h->receiverType, a.text[0]);
        CopyField(h->receiverVersion, a.text[1]);
        CopyField(h->receiverOptions, a.text[2]);
        CopyField(h->receiverNumber, a.text[3]);
        h->flags |= ObsHeader::kReceiver;
        break;
    case kAttrAntennaId:
        CopyField(h->antennaType, a.text[0]);
        CopyField(h->antennaNumber, a.text[1]);
        h->flags |= ObsHeader::kAntennaId;
        break;
    case kAttrPosition:
        for (int k = 0; k < 3; ++k) h->approxPosition[k] = a.values[k];
        h->flags |= ObsHeader::kApproxPosition;
        break;
    case kAttrObserver:
        CopyField(h->operatorCode, a.text[0]);
        CopyField(h->observer, a.text[1]);
        CopyField(h->agency, a.text[2]);
        h->flags |= ObsHeader::kObserver;
        break;
    case kAttrRunBy:
        CopyField(h->siteCode, a.text[0]);
        CopyField(h->runBy, a.text[1]);
        h->flags |= ObsHeader::kRunBy;
        break;
    default: break;
    }
}

uint16_t QualityOf(double v)
{
    // Written as a negated test so that a value that is not a number gives 0 like zero and
    // negative ones. Fractions are cut: 3.9 becomes 3.
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

} // namespace

// The position table leads from a satellite id to its row, and -1 marks an id without one. Rows
// beyond count keep old contents and must not be read.
void nerix::SatStats::Reset()
{
    count = 0;
    std::fill(std::begin(position), std::end(position), static_cast<int8_t>(-1));
}

double nerix::SiteAntennaHeight(double slant, double radius, double vertical)
{
    if (slant != 0.0 && radius != 0.0 && slant > radius) return vertical + std::sqrt(slant * slant - radius * radius);
    if (radius == 0.0) return vertical + slant;
    return vertical;
}

// ---------------------------------------------------------------- lifecycle

NerixFile::NerixFile()
    : table_(std::make_unique<TypeTable>()), summaryTable_(std::make_unique<TypeTable>()),
      stats_(std::make_unique<SatStats[]>(kMaxSystems)), header_(std::make_unique<ObsHeader>()),
      siteHeader_(std::make_unique<ObsHeader>())
{
    ResetState();
}

NerixFile::~NerixFile() { Close(); }

// Clears what belongs to one file. The name, the status and the sinks are left alone, because
// Close still has to settle the last two itself.
void NerixFile::ResetState()
{
    in_.Close();
    inputOpen_ = inputReleased_ = false;
    savedPosition_ = 0;
    fileSize_ = 0;
    entries_.clear();
    // -1 stands for a section that the file does not have, or that Open found unreadable.
    std::fill(std::begin(sectionIndex_), std::end(sectionIndex_), -1);
    currentSection_ = -1;
    sectionStart_ = sectionEnd_ = sectionIndexBlock_ = 0;
    readPastEnd_ = false;
    written_ = 0;
    writeFailed_ = false;
    buffer_.clear();
    writtenSections_.clear();
    observationStarted_ = false;
    *table_ = TypeTable();
    *summaryTable_ = TypeTable();
    for (int k = 0; k < kMaxSystems; ++k) stats_[k].Reset();
    tableOffsets_.clear();
    epochOffsets_.clear();
    epochIndex_ = 0;
    tableInForce_ = -1;
    headTime_ = GpsTime();
    interval_ = 0.0;
    timeSystem_ = leapSeconds_ = 0;
    startTime_ = endTime_ = currentTime_ = GpsTime();
    currentKind_ = 0;
    hasEpoch_ = false;
    header_->Clear();
    siteHeader_->flags = 0;
    sites_.clear();
    currentSite_ = Site();
    siteCursor_ = 0;
    sitesLoaded_ = siteChangePending_ = false;
    navValid_ = glonassNavSeen_ = sbasNavSeen_ = false;
    positionSum_[0] = positionSum_[1] = positionSum_[2] = 0.0;
    positionCount_ = 0;
}

// The object only borrows the sinks and drops both pointers in Close. Open calls Close when an
// input is still open or the file is refused, so the sinks have to be set again after that.
void NerixFile::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    ephSink_ = eph;
    auxSink_ = aux;
}

void NerixFile::Close()
{
    if (out_ != plat::kInvalidHandle) {
        // The output is completed before the last flush, so what it adds to the buffer is written
        // too.
        CompleteOutput();
        if (!buffer_.empty() && !FlushOutput()) writeFailed_ = true;
        plat::Close(out_);
        out_ = plat::kInvalidHandle;
    }
    // A failed write stays visible after Close, so that the file is not taken
    // for complete.
    const bool failed = writeFailed_;
    // Clears writeFailed_, which is why the flag was copied just before.
    ResetState();
    ephSink_ = nullptr;
    auxSink_ = nullptr;
    status_ = failed ? kStatusWriteError : kStatusOk;
}

void NerixFile::SetFileName(int type, const char* name)
{
    if (type != NEP_FILE_NERIX) return;
    name_ = name != nullptr ? std::string(name) : std::string();
}

const char* NerixFile::GetFileName(int type) { return type == NEP_FILE_NERIX ? name_.c_str() : nullptr; }

// Replaces the name held so far and closes whatever the object had open. The status is fetched
// before Close, which overwrites it.
int NerixFile::CheckFile(int type, const char* name)
{
    if (type != NEP_FILE_NERIX) return 0;
    SetFileName(NEP_FILE_NERIX, name);
    Open();
    const int code = GetLastError();
    Close();
    return code;
}

int32_t NerixFile::GetFileSize()
{
    // While an output is open this is the number of bytes written so far, otherwise the size of
    // the input. Both stop at INT32_MAX.
    if (out_ != plat::kInvalidHandle) return static_cast<int32_t>(std::min<uint32_t>(written_, INT32_MAX));
    return static_cast<int32_t>(std::min<uint32_t>(fileSize_, INT32_MAX));
}

int32_t NerixFile::GetBytesRead() { return inputReleased_ ? savedPosition_ : (inputOpen_ ? in_.position : 0); }

// Gives the file handle back for a while and keeps everything already parsed. inputOpen_ stays
// true in the released state; ReadBytes refuses to work in it, and AccessSection opens the input
// again by itself.
void NerixFile::SetOpen(bool open)
{
    if (!open) {
        if (inputOpen_ && !inputReleased_) {
            savedPosition_ = in_.position;
            in_.Close();
            inputReleased_ = true;
        }
    } else if (inputReleased_) {
        ReopenInput();
    }
}

bool NerixFile::ReopenInput()
{
    // Opens by name and goes back to the saved position. If that fails the object stays released,
    // so a later call can try again.
    in_.OpenRead(name_.c_str(), kReadMode);
    if (!in_.IsOpen() || (in_.flags & BufferedFile::kOpenFailed)) return false;
    inputReleased_ = false;
    in_.flags = 0;
    in_.position = savedPosition_;
    return true;
}

const char* NerixFile::GetReceiverNumber()
{
    return (header_->flags & ObsHeader::kReceiver) ? header_->receiverNumber : nullptr;
}
const char* NerixFile::GetReceiverVersion()
{
    return (header_->flags & ObsHeader::kReceiver) ? header_->receiverVersion : nullptr;
}
const char* NerixFile::GetReceiverType()
{
    return (header_->flags & ObsHeader::kReceiver) ? header_->receiverType : nullptr;
}

bool NerixFile::HasTypeOfGroup(char letter, int group) const
{
    // Each group lists pairs of band and attribute, a blank attribute included: "1C1 " stands for
    // 1C and for band 1 without attribute. For letter C and group 2 an entry of band 2 and
    // attribute W matches the pair 2W.
    static const char* const kGroupCodes[kSignalGroupCount] = {"1C1 ", "1P1W1N1Y1M", "2P2W2 2N2Y2M", "2C2S2L2X"};
    if (group < 0 || group >= kSignalGroupCount) return false;
    const char* codes = kGroupCodes[group];
    // The summary's table is used, not the one in force for the current epoch, so the answer does
    // not change while epochs are read.
    const TypeTable& t = *summaryTable_;
    for (int s = 0; s < t.systemCount; ++s)
        for (int k = 0; k < t.systems[s].count; ++k) {
            const TypeEntry& e = t.systems[s].types[k];
            if (e.letter != letter) continue;
            for (const char* c = codes; *c != '\0'; c += 2)
                if (e.band == c[0] && e.attribute == c[1]) return true;
        }
    return false;
}

// Groups 0 and 1 hold the codes of band 1, groups 2 and 3 those of band 2; one of each side is
// needed.
bool NerixFile::IsDualFrequency() { return (HasCode(0) || HasCode(1)) && (HasCode(2) || HasCode(3)); }

// ---------------------------------------------------------------- byte access

uint32_t NerixFile::BytesLeft() const
{
    // The limit for the reads in this class, measured to the end of the current section and not of
    // the file. A position outside gives 0. The comparison is made in 64 bits because the position
    // is signed and the section end is not.
    const int64_t pos = in_.position;
    return pos >= 0 && pos < static_cast<int64_t>(sectionEnd_) ? static_cast<uint32_t>(sectionEnd_ - pos) : 0u;
}

// All or nothing: a request that goes past the section reads no byte. It also sets readPastEnd_,
// which a failed read inside the section does not do; WalkCutObservations tells a cut file from a
// damaged one by this.
bool NerixFile::ReadBytes(void* dst, uint32_t n)
{
    if (!inputOpen_ || inputReleased_) return false;
    if (n > BytesLeft()) {
        readPastEnd_ = true;
        return false;
    }
    if (n == 0) return true;
    in_.flags = 0;
    in_.Read(dst, n);
    return in_.flags == 0 && in_.lastCount == static_cast<int32_t>(n);
}

bool NerixFile::Skip(uint32_t n)
{
    // Only the position moves, so the length must be checked here; no later read would notice a
    // jump into the next section.
    if (n > BytesLeft()) {
        readPastEnd_ = true;
        return false;
    }
    in_.position += static_cast<int32_t>(n);
    return true;
}

bool NerixFile::SeekTo(uint32_t offset)
{
    // Offsets count from the start of the file but must lie in the current section, so the section
    // has to be entered first. Its very end is accepted, and a read there finds no bytes left.
    if (offset < sectionStart_ || offset > sectionEnd_ || offset > INT32_MAX) return false;
    in_.flags = 0;
    in_.position = static_cast<int32_t>(offset);
    return true;
}

bool NerixFile::ReadHead(double* seconds, int32_t* week, uint8_t* kind)
{
    // Seconds take bytes 0 to 7, the week 8 to 11 and the kind byte 12. The outputs are not
    // touched when the read fails.
    uint8_t b[kRecordHeadSize];
    if (!ReadBytes(b, sizeof b)) return false;
    *seconds = le::Get<double>(b);
    *week = le::Get<int32_t>(b + 8);
    *kind = b[12];
    return true;
}

// ---------------------------------------------------------------- opening

bool NerixFile::Open()
{
    // Tries the section table at the end of the file first and falls back to a walk through the
    // observations if there is none. It succeeds as soon as one section can be used.
    if (inputOpen_) Close();
    in_.OpenRead(name_.c_str(), kReadMode);
    if (!in_.IsOpen() || (in_.flags & BufferedFile::kOpenFailed)) {
        in_.Close();
        status_ = kStatusNerixOpen;
        return false;
    }
    inputOpen_ = true;
    fileSize_ = static_cast<uint32_t>(std::max<int32_t>(in_.fileSize, 0));
    header_->flags = 0;
    // Trailing bytes of a cut file may pass for a table that names no section.
    const bool framed = ReadFrame() && std::any_of(std::begin(sectionIndex_), std::end(sectionIndex_),
                                                   [](int i) { return i >= 0; });
    if (framed) {
        // A section that cannot be parsed is struck out and the others stay usable. Observations
        // come before attributes, because the attribute block supplies a first epoch only if none
        // is set yet.
        if (sectionIndex_[kObservation] >= 0 && !ReadObservationSection()) sectionIndex_[kObservation] = -1;
        if (sectionIndex_[kAttribute] >= 0 && !ReadAttributeHeaderBlock()) sectionIndex_[kAttribute] = -1;
        for (int s = 0; s < kSectionCount; ++s)
            if (sectionIndex_[s] >= 0) return true;
    } else if (WalkCutObservations()) {
        // The file counts as open although the status is set; GetInputCut depends on this very
        // status.
        status_ = kStatusObsFileCut;
        return true;
    }
    // Close sets the status to its own result, so the refusal must be stored after it.
    Close();
    status_ = kStatusNotNerix;
    return false;
}

bool NerixFile::ReadFrame()
{
    currentSection_ = -1;
    // SeekTo and ReadBytes work within section bounds, so for the frame the whole file is made the
    // section.
    sectionStart_ = 0;
    sectionEnd_ = fileSize_;
    if (fileSize_ < static_cast<uint32_t>(kMagicSize + kTrailerSize)) return false;
    char magic[kMagicSize];
    if (!SeekTo(0) || !ReadBytes(magic, sizeof magic)) return false;
    if (!EqualNoCase(magic, kMagicText, kMagicTextSize)) return false;
    uint8_t trailer[kTrailerSize];
    // The trailer closes the file and gives the offset of the section table and its number of
    // entries.
    if (!SeekTo(fileSize_ - kTrailerSize) || !ReadBytes(trailer, sizeof trailer)) return false;
    const uint32_t tableOffset = le::Get<uint32_t>(trailer);
    const uint32_t count = le::Get<uint32_t>(trailer + 4);
    if (tableOffset == 0 || tableOffset > fileSize_ - kTrailerSize) return false;
    // Dividing the space instead of multiplying the count cannot overflow, and it limits the
    // resize below. If entries took 20 bytes and 100 lay before the trailer, 5 entries would pass
    // and 6 would not.
    if (count > (fileSize_ - kTrailerSize - tableOffset) / kEntrySize) return false;
    if (!SeekTo(tableOffset)) return false;
    entries_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[kEntrySize];
        if (!ReadBytes(e, sizeof e)) return false;
        std::memcpy(entries_[i].name, e, kNameSize);
        // A name may fill its field without a terminator; the added zero gives strlen an end.
        entries_[i].name[kNameSize] = '\0';
        entries_[i].start = le::Get<uint32_t>(e + kNameSize);
        entries_[i].index = le::Get<uint32_t>(e + kNameSize + 4);
        for (int s = 0; s < kSectionCount; ++s)
            if (std::strlen(entries_[i].name) == std::strlen(kSectionNames[s]) &&
                EqualNoCase(entries_[i].name, kSectionNames[s], kNameSize))
                sectionIndex_[s] = static_cast<int>(i);   // the later entry wins
    }
    return true;
}

// Makes a section the current one: sets its bounds, checks its header against the table and leaves
// the position on its first record. Reading one section thus ends work in another, and LoadEpoch
// compares currentSection_ to see whether it must return.
bool NerixFile::AccessSection(int section)
{
    if (inputReleased_ && !ReopenInput()) return false;
    if (!inputOpen_ || section < 0 || section >= kSectionCount) return false;
    const int i = sectionIndex_[section];
    if (i < 0 || i >= static_cast<int>(entries_.size())) return false;
    const SectionEntry& e = entries_[i];
    // Entries hold no length. A section reaches to the start of the next entry and the last one to
    // the end of the file, so entries must follow the order of the sections.
    const uint32_t end = i + 1 < static_cast<int>(entries_.size()) ? entries_[i + 1].start : fileSize_;
    if (e.start > end || end > fileSize_ || end - e.start < static_cast<uint32_t>(kSectionHeaderSize)) return false;
    // Stays -1 until the header has been checked, so a failure half way cannot pass for the
    // section entered before.
    currentSection_ = -1;
    sectionStart_ = e.start;
    sectionEnd_ = end;
    // 0 means that the section has no index block, or that its offset lies outside the section.
    sectionIndexBlock_ = e.index >= e.start && e.index <= end ? e.index : 0;
    char head[kSectionHeaderSize + 1] = {};
    if (!SeekTo(e.start) || !ReadBytes(head, kSectionHeaderSize)) return false;
    if (!EqualNoCase(head, kSectionPrefix, kSectionPrefixSize)) return false;
    const char* name = head + kSectionPrefixSize;   // terminated by the array's extra byte
    if (std::strlen(name) != std::strlen(e.name) || !EqualNoCase(name, e.name, kNameSize)) return false;
    currentSection_ = section;
    return true;
}

// Reads the record that says how each epoch after it is laid out: the epoch items first, then for
// each system its letter and its value types with their widths. A wrong head leaves the caller's
// table alone, but a later failure leaves it half filled.
bool NerixFile::ReadTypeTable(TypeTable* table)
{
    double seconds;
    int32_t week;
    uint8_t kind;
    if (!ReadHead(&seconds, &week, &kind) || kind != kKindTypeTable) return false;
    *table = TypeTable();
    uint8_t items = 0;
    if (!ReadBytes(&items, 1)) return false;
    table->itemCount = items;
    for (int k = 0; k < items; ++k) {
        uint8_t pair[2];
        if (!ReadBytes(pair, 2)) return false;
        table->itemKind[k] = static_cast<char>(pair[0]);
        table->itemSize[k] = pair[1];
    }
    uint8_t b4[4];
    if (!ReadBytes(b4, 4)) return false;
    const int32_t systems = le::Get<int32_t>(b4);
    if (systems < 1 || systems > kMaxSystems) return false;
    table->systemCount = systems;
    for (int s = 0; s < systems; ++s) {
        SystemTypes& sys = table->systems[s];
        uint8_t head[5];
        if (!ReadBytes(head, sizeof head)) return false;
        sys.letter = static_cast<char>(head[0]);
        const int32_t m = le::Get<int32_t>(head + 1);
        // Tested against the bytes left before the loop, so a false count ends here and not after
        // many reads.
        if (m < 0 || static_cast<uint32_t>(m) > BytesLeft() / kTypeEntrySize) return false;
        // The count as the file has it, which may exceed what the table holds. The summary stores
        // one counter for each of these types, so ReadSummary needs this number to find the next
        // satellite.
        sys.fileCount = static_cast<uint32_t>(m);
        for (int32_t t = 0; t < m; ++t) {
            uint8_t e[kTypeEntrySize];
            if (!ReadBytes(e, sizeof e)) return false;
            // Types beyond the table's room are not kept, only their widths are summed: two of 8
            // and 1 bytes make 9 surplus bytes. They stand last in a satellite's block and can be
            // skipped in one step.
            if (t < kMaxTypesPerSystem) {
                sys.types[t] = TypeEntry{static_cast<char>(e[0]), static_cast<char>(e[1]), static_cast<char>(e[2]), e[3]};
                sys.count = t + 1;
            } else {
                sys.surplusBytes += e[3];   // skipped by their width
            }
        }
    }
    return true;
}

// The section starts with a type table followed by the first epoch, whose time becomes the start
// time. The summary then gives the offsets by which epochs are reached; without it the section is
// refused.
bool NerixFile::ReadObservationSection()
{
    if (!AccessSection(kObservation)) return false;
    if (!ReadTypeTable(table_.get())) return false;
    tableInForce_ = -1;
    double seconds;
    int32_t week;
    uint8_t kind;
    // Any kind other than a table or a block counts as an epoch here.
    if (!ReadHead(&seconds, &week, &kind) || kind == kKindTypeTable || kind == kKindBlock) return false;
    startTime_ = RoundedTime(week, seconds);
    if (!startTime_.IsValid()) return false;
    if (sectionIndexBlock_ == 0 || !ReadSummary()) return false;
    FillObservationHeader(true);
    return true;
}

// Copies times, type lists and counts into the header. The lists come from the last table and the
// number of each satellite's values from the summary; a cut file passes false for counted and gets
// no flag for the latter.
void NerixFile::FillObservationHeader(bool counted)
{
    ObsHeader& h = *header_;
    h.firstEpochWeek = startTime_.GetWeek();
    h.firstEpochSeconds = startTime_.GetSecOfWeek();
    h.flags |= ObsHeader::kFirstEpoch;
    const TypeTable& t = *summaryTable_;
    h.systemCount = t.systemCount;
    for (int s = 0; s < t.systemCount; ++s) {
        h.systemLetter[s] = t.systems[s].letter;
        h.systemTypeCount[s] = t.systems[s].count;
        for (int k = 0; k < t.systems[s].count; ++k) {
            h.systemTypeLetter[s][k] = t.systems[s].types[k].letter;
            h.systemTypeBand[s][k] = t.systems[s].types[k].band;
            h.systemTypeAttribute[s][k] = t.systems[s].types[k].attribute;
        }
        const SatStats& st = stats_[s];
        for (int i = 0; i < st.count; ++i) {
            const int sat = SatNumberOfId(t.systems[s].letter, st.ids[i]);
            // Ids that do not map to a number the header's array can hold are left out of the
            // counts.
            if (sat < 1 || sat > ObsHeader::kMaxSatNumber) continue;
            // Counter k belongs to type k of the same system, since both were read in the file's
            // order.
            for (int k = 0; k < t.systems[s].count; ++k)
                h.obsCountSystem[sat][k] = static_cast<int32_t>(std::min<uint32_t>(st.values[i][k], INT32_MAX));
        }
    }
    h.epochDataCount = table_->itemCount;
    for (int k = 0; k < table_->itemCount; ++k) h.epochDataKinds[k] = table_->itemKind[k];
    // The time system travels with the header: GLONASS code times hold the
    // leap seconds that the writers of other formats take off again.
    h.timeSystem = timeSystem_;
    h.leapSeconds = leapSeconds_;
    // Counts and the time system come from the summary, which a cut file lacks.
    h.flags |= ObsHeader::kTypeLists;
    if (counted) h.flags |= ObsHeader::kObsCounts | ObsHeader::kTimeSystem;
    // Comes last because it works on the lists filled above.
    h.BuildSystemObsTypes();
}

// Steps over one epoch without decoding it. It follows the same layout as ReadEpoch, so a change
// to the items or blocks there has to be made here too.
bool NerixFile::SkipEpochBody(const TypeTable& t)
{
    for (int k = 0; k < t.itemCount; ++k) {
        uint32_t values = 0;
        switch (t.itemKind[k]) {
        case 'W':
        case 'V':
        case 'S': values = 3; break;
        case 'L': values = 6; break;
        case 'T': values = 2; break;
        case 'P': values = 1; break;
        default:
            if (!Skip(t.itemSize[k])) return false;
            continue;
        }
        if (t.itemKind[k] != 'T' && t.itemKind[k] != 'P') {
            // These items start with a byte that is 0 when the values follow. An item L thus takes
            // 1 + 48 bytes when it is there and 1 byte when it is not.
            uint8_t absent = 1;
            if (!ReadBytes(&absent, 1)) return false;
            if (absent != 0) continue;
        }
        if (!Skip(8 * values)) return false;
    }
    for (int s = 0; s < t.systemCount; ++s) {
        const SystemTypes& sys = t.systems[s];
        // One byte of id and the widths of all types. With types of 10 and 8 bytes a satellite
        // takes 19 bytes, and 12 satellites take 228. The sum is kept in 64 bits so that the
        // comparison below sees the true size.
        uint64_t perSat = 1 + sys.surplusBytes;
        for (int k = 0; k < sys.count; ++k) perSat += sys.types[k].width;
        uint8_t n = 0;
        if (!ReadBytes(&n, 1)) return false;
        const uint64_t bytes = n * perSat;
        if (bytes > BytesLeft()) {
            readPastEnd_ = true;
            return false;
        }
        if (!Skip(static_cast<uint32_t>(bytes))) return false;
    }
    return true;
}

// Rebuilds what the missing summary would have given by reading the observation section from its
// start: the offsets of tables and epochs, the interval and the end time. Open uses it when the
// file has no usable section table.
bool NerixFile::WalkCutObservations()
{
    // The writer puts the observation section right after the magic.
    entries_.assign(1, SectionEntry());
    std::memcpy(entries_[0].name, kSectionNames[kObservation], std::strlen(kSectionNames[kObservation]));
    entries_[0].start = kMagicSize;
    std::fill(std::begin(sectionIndex_), std::end(sectionIndex_), -1);
    // The single made-up entry lets AccessSection and LoadEpoch work as in a whole file; with no
    // entry after it the section reaches to the end of the file.
    sectionIndex_[kObservation] = 0;
    char magic[kMagicSize];
    sectionStart_ = 0;
    sectionEnd_ = fileSize_;
    if (!SeekTo(0) || !ReadBytes(magic, sizeof magic) || !EqualNoCase(magic, kMagicText, kMagicTextSize)) return false;
    if (!AccessSection(kObservation)) return false;
    tableOffsets_.assign(1, static_cast<uint32_t>(in_.position));
    if (!ReadTypeTable(table_.get())) return false;
    auto next = std::make_unique<TypeTable>();
    // Cleared so that the test after the loop sees only what the walk itself ran into.
    readPastEnd_ = false;
    bool summaryMet = false;
    GpsTime last;
    // Every pass takes at least a record head, so the walk ends with the file.
    while (true) {
        const uint32_t at = static_cast<uint32_t>(in_.position);
        double seconds;
        int32_t week;
        uint8_t kind;
        if (!ReadHead(&seconds, &week, &kind)) break;
        // The summary follows the last epoch: the cut lies in what comes after.
        if (kind == kKindBlock) {
            summaryMet = true;
            break;
        }
        if (kind == kKindTypeTable) {
            // Goes back to the record head, which ReadTypeTable reads for itself. The table is
            // read into a second object, so one that breaks off does not spoil the one in force.
            if (!SeekTo(at) || !ReadTypeTable(next.get())) break;
            *table_ = *next;
            tableOffsets_.push_back(at);
            continue;
        }
        const GpsTime t = RoundedTime(week, seconds);
        if (!t.IsValid()) return false;
        if (!SkipEpochBody(*table_)) break;
        // The interval is the smallest positive step: epochs at 0, 30 and 45 s give 15.
        if (last.IsValid() && t - last > 0.0 && (interval_ == 0.0 || t - last < interval_)) interval_ = t - last;
        // Listed only after its whole body was stepped over, so the last epoch in the list is
        // complete.
        epochOffsets_.push_back(at);
        last = t;
    }
    // A record that could not be read although its bytes were there is damage.
    if ((!readPastEnd_ && !summaryMet) || epochOffsets_.empty()) return false;
    // The header lists the last table, as the summary would.
    *summaryTable_ = *table_;
    tableInForce_ = -1;
    if (tableOffsets_.size() >= 2 && (!SeekTo(tableOffsets_[0]) || !ReadTypeTable(table_.get()))) return false;
    // Sets currentTime_ to the first epoch, from which the start time is taken.
    if (!LoadEpoch(0)) return false;
    startTime_ = currentTime_;
    endTime_ = last;
    FillObservationHeader(false);
    return true;
}

// Reads the block that closes the observation section: end time, interval, table offsets, time
// system, leap seconds, the counts of each satellite and the epoch offsets. The parts follow each
// other without markers, so every one must be read at its full length to reach the next.
bool NerixFile::ReadSummary()
{
    if (!SeekTo(sectionIndexBlock_)) return false;
    double seconds;
    int32_t week;
    uint8_t kind;
    if (!ReadHead(&seconds, &week, &kind) || kind != kKindBlock) return false;
    endTime_ = RoundedTime(week, seconds);
    uint8_t b[8];
    if (!ReadBytes(b, 8)) return false;
    interval_ = le::Get<double>(b);
    // An interval that makes no sense is no reason to refuse the file; 0 stands for unknown.
    if (!std::isfinite(interval_) || interval_ < 0.0) interval_ = 0.0;
    if (!ReadBytes(b, 4)) return false;
    const uint32_t tables = le::Get<uint32_t>(b);
    // Each offset takes 4 bytes, so the bytes left bound the count before memory is taken for it.
    if (tables > BytesLeft() / 4) return false;
    tableOffsets_.resize(tables);
    for (uint32_t& o : tableOffsets_) {
        if (!ReadBytes(b, 4)) return false;
        o = le::Get<uint32_t>(b);
    }
    // LoadEpoch finds the table of an epoch by binary search, which needs ascending offsets.
    if (!std::is_sorted(tableOffsets_.begin(), tableOffsets_.end())) return false;
    if (tables != 0) {
        // The last table lies elsewhere in the section, so the place in the summary is kept and
        // restored after reading it.
        const int32_t after = in_.position;
        if (!SeekTo(tableOffsets_.back()) || !ReadTypeTable(summaryTable_.get())) return false;
        in_.position = after;
    } else {
        *summaryTable_ = *table_;
    }
    if (!ReadBytes(b, 8)) return false;
    timeSystem_ = le::Get<int32_t>(b);
    leapSeconds_ = le::Get<int32_t>(b + 4);
    for (int s = 0; s < summaryTable_->systemCount; ++s) {
        SatStats& st = stats_[s];
        st.Reset();
        const uint32_t types = summaryTable_->systems[s].fileCount;
        uint8_t n = 0;
        if (!ReadBytes(&n, 1)) return false;
        // An id and one counter for each type in the file: 3 types make 16 bytes. The file's count
        // is used here, and only the counters that fit the table are kept further down.
        const uint64_t perSat = 4ull + 4ull * types;
        if (n * perSat > BytesLeft()) return false;
        std::vector<uint8_t> rec(static_cast<std::size_t>(perSat));
        for (int i = 0; i < n; ++i) {
            if (!ReadBytes(rec.data(), static_cast<uint32_t>(perSat))) return false;
            const uint32_t id = le::Get<uint32_t>(rec.data());
            // Ids the statistics cannot hold are passed over.
            if (id > static_cast<uint32_t>(kMaxStatId) || st.position[id] >= 0 || st.count >= kMaxStatSatellites)
                continue;
            // A repeated id is passed over above, so the first row for a satellite stands.
            st.position[id] = static_cast<int8_t>(st.count);
            st.ids[st.count] = static_cast<int32_t>(id);
            const uint32_t held = std::min<uint32_t>(types, kMaxTypesPerSystem);
            for (uint32_t k = 0; k < held; ++k) st.values[st.count][k] = le::Get<uint32_t>(rec.data() + 4 + 4 * k);
            ++st.count;
        }
    }
    if (!ReadBytes(b, 4)) return false;
    const uint32_t epochs = le::Get<uint32_t>(b);
    if (epochs > BytesLeft() / 4) return false;
    // The offsets are not checked here; LoadEpoch has SeekTo refuse one outside the section when
    // that epoch is asked for.
    epochOffsets_.resize(epochs);
    for (uint32_t& o : epochOffsets_) {
        if (!ReadBytes(b, 4)) return false;
        o = le::Get<uint32_t>(b);
    }
    return true;
}

bool NerixFile::ReadAttributeRecord(double* seconds, int32_t* week, uint8_t* type, std::vector<uint8_t>* body)
{
    if (!ReadHead(seconds, week, type)) return false;
    // A block record has no length and body of this form. It is reported as success with body
    // unchanged, and the callers have to test the type.
    if (*type == kKindBlock) return true;
    uint8_t b[kAttributeLengthSize];
    if (!ReadBytes(b, sizeof b)) return false;
    const uint32_t length = le::Get<uint32_t>(b);
    // Compared with the bytes left before the resize, so a false length cannot ask for a huge
    // buffer.
    if (length > BytesLeft()) return false;
    body->resize(length);
    return ReadBytes(body->data(), length);
}

bool NerixFile::ReadAttributeHeaderBlock()
{
    if (!AccessSection(kAttribute) || sectionIndexBlock_ == 0 || !SeekTo(sectionIndexBlock_)) return false;
    double seconds;
    int32_t week;
    uint8_t kind;
    if (!ReadHead(&seconds, &week, &kind) || kind != kKindBlock) return false;
    // The count is a single byte, so the block holds at most 255 records.
    uint8_t count = 0;
    if (!ReadBytes(&count, 1)) return false;
    std::vector<uint8_t> body;
    for (int i = 0; i < count; ++i) {
        uint8_t type = 0;
        if (!ReadAttributeRecord(&seconds, &week, &type, &body) || type == kKindBlock) return false;
        Attribute a;
        bool known = false;
        if (!DecodeAttribute(type, body, &a, &known)) return false;
        // A record of an unknown type is skipped by its length, and reading goes on with the next.
        if (!known) continue;
        ApplyToHeader(a, header_.get());
        const GpsTime t = RoundedTime(week, seconds);
        // The observation section, read earlier, has the better claim; an attribute's time fills
        // in only when that section gave none. The first valid time wins.
        if (!(header_->flags & ObsHeader::kFirstEpoch) && t.IsValid()) {
            header_->firstEpochWeek = t.GetWeek();
            header_->firstEpochSeconds = t.GetSecOfWeek();
            header_->flags |= ObsHeader::kFirstEpoch;
        }
    }
    return true;
}

// ---------------------------------------------------------------- epoch walk

bool NerixFile::LoadEpoch(int index)
{
    // Leaves the position just behind the epoch's head, where ReadEpoch goes on, with the right
    // type table loaded. currentTime_ and currentKind_ change only on success.
    if (index < 0 || index >= static_cast<int>(epochOffsets_.size())) return false;
    if (currentSection_ != kObservation && !AccessSection(kObservation)) return false;
    const uint32_t offset = epochOffsets_[index];
    // With a single table the one read at opening holds for all epochs, and no search is needed.
    if (tableOffsets_.size() >= 2) {
        // The table in force is the last one listed before the epoch.
        const auto it = std::lower_bound(tableOffsets_.begin(), tableOffsets_.end(), offset);
        // With tables at 100 and 5000 an epoch at 3000 gets table 0 and one at 6200 table 1. An
        // epoch before the first table gets table 0.
        const int t = it == tableOffsets_.begin() ? 0 : static_cast<int>(it - tableOffsets_.begin()) - 1;
        if (t != tableInForce_) {
            // Marks the table as unknown during the read, so that after a failure the next call
            // reads it again instead of using a half-filled one.
            tableInForce_ = -1;
            if (!SeekTo(tableOffsets_[t]) || !ReadTypeTable(table_.get())) return false;
            tableInForce_ = t;
        }
    }
    double seconds;
    int32_t week;
    uint8_t kind;
    if (!SeekTo(offset) || !ReadHead(&seconds, &week, &kind)) return false;
    if (kind == kKindTypeTable || kind == kKindBlock) return false;
    const GpsTime t = RoundedTime(week, seconds);
    if (!t.IsValid()) return false;
    currentTime_ = t;
    currentKind_ = kind;
    return true;
}

// The result is 0 on every path; whether an epoch is ready shows in hasEpoch_, and damage in the
// status.
int NerixFile::Rewind(bool)
{
    hasEpoch_ = false;
    siteChangePending_ = false;
    if (sectionIndex_[kObservation] < 0 || epochOffsets_.empty()) return 0;
    epochIndex_ = 0;
    if (!LoadEpoch(0)) {
        status_ = kStatusNotNerix;
        return 0;
    }
    hasEpoch_ = true;
    // The site changes are reported again from the first one on.
    siteCursor_ = 0;
    return 0;
}

void NerixFile::NextEpoch(bool)
{
    // The last ReadEpoch delivered a site change in place of the epoch. This call only confirms
    // it, and the same epoch is still to be read; moving on would lose its observations.
    if (siteChangePending_) {
        siteChangePending_ = false;
        return;
    }
    if (!hasEpoch_) return;
    ++epochIndex_;
    hasEpoch_ = false;
    if (epochIndex_ >= static_cast<int>(epochOffsets_.size())) return;
    // An epoch the summary lists but the file does not hold is damage.
    if (!LoadEpoch(epochIndex_)) {
        status_ = kStatusNotNerix;
        return;
    }
    hasEpoch_ = true;
}

void NerixFile::SeekLastEpoch()
{
    hasEpoch_ = false;
    siteChangePending_ = false;
    if (sectionIndex_[kObservation] < 0 || epochOffsets_.empty()) return;
    // One past the last epoch, so that the step back lands on the last.
    epochIndex_ = static_cast<int>(epochOffsets_.size());
    PrevEpoch();
}

void NerixFile::PrevEpoch()
{
    hasEpoch_ = false;
    // At the first epoch the index stays at 0 and no epoch is ready.
    if (epochIndex_ <= 0) return;
    --epochIndex_;
    if (!LoadEpoch(epochIndex_)) {
        status_ = kStatusNotNerix;
        return;
    }
    hasEpoch_ = true;
}

// Delivers either a site change or the observations, never both. A site at 08:00 with an epoch at
// 08:00 takes two rounds: the first fills changes and gives no satellites, and after NextEpoch the
// second gives the epoch. Several sites due at once come one in each round. Without changes no
// site is reported.
void NerixFile::ReadEpoch(ObsEpoch* out, ObsHeader* changes)
{
    if (!hasEpoch_ || out == nullptr) return;
    out->Clear();
    out->time = currentTime_;
    if (changes != nullptr) {
        // The site list is read on first use, and this moves the position into the attribute
        // section.
        if (!sitesLoaded_) LoadSiteList();
        changes->flags = 0;
        if (siteCursor_ >= 0 && siteCursor_ < static_cast<int>(sites_.size()) &&
            sites_[siteCursor_].time <= currentTime_) {
            // The cursor moves on with the report, so a site is not given again until a rewind or
            // a site query sets it back.
            const Site& s = sites_[siteCursor_++];
            changes->markerKind = s.markerKind;
            CopyField(changes->markerName, s.markerName);
            CopyField(changes->markerNumber, s.markerNumber);
            changes->firstEpochWeek = s.time.GetWeek();
            changes->firstEpochSeconds = s.time.GetSecOfWeek();
            changes->flags |= ObsHeader::kMarker | ObsHeader::kFirstEpoch;
            if (s.hasSiteText) {
                CopyField(changes->siteText, s.siteText);
                changes->flags |= ObsHeader::kSiteText;
            }
            if (s.hasAntenna) {
                changes->slantHeight = ToFloat(s.antenna[0]);
                changes->antennaRadius = ToFloat(s.antenna[1]);
                changes->verticalHeight = ToFloat(s.antenna[2]);
                changes->eccentricity = ToFloat(s.antenna[3]);
                changes->eccentricityAzimuth = ToFloat(s.antenna[4]);
                changes->flags |= ObsHeader::kAntenna;
            }
            if (s.hasPosition) {
                for (int k = 0; k < 3; ++k) changes->approxPosition[k] = s.position[k];
                changes->flags |= ObsHeader::kApproxPosition;
            }
            out->satCount = 0;
            siteChangePending_ = true;
            return;
        }
    }
    // Site loading and transfers move the read position: read the head again.
    auto fail = [&] {
        out->satCount = 0;
        hasEpoch_ = false;
        status_ = kStatusNotNerix;
    };
    if (!LoadEpoch(epochIndex_)) return fail();
    const TypeTable& t = *table_;
    for (int k = 0; k < t.itemCount; ++k) {
        const char kind = t.itemKind[k];
        double* values = nullptr;
        int count = 0;
        uint8_t* present = nullptr;
        switch (kind) {
        case 'W': values = out->position; count = 3; present = &out->hasPosition; break;
        case 'V': values = out->velocity; count = 3; present = &out->hasVelocity; break;
        case 'S': values = out->localVelocity; count = 3; present = &out->hasLocalVelocity; break;
        case 'L': count = 6; present = &out->hasNavBlock; break;
        case 'T': count = 2; break;
        case 'P': count = 1; break;
        default:
            if (!Skip(t.itemSize[k])) return fail();
            continue;
        }
        if (present != nullptr) {
            // The byte tells absence, so 0 means that the values follow. It is turned round for
            // the fields of the epoch, where 1 means present.
            uint8_t p = 1;
            if (!ReadBytes(&p, 1)) return fail();
            *present = p == 0 ? 1 : 0;
            if (p != 0) continue;
        }
        // Room for six doubles, the largest item with values, which is L.
        uint8_t b[48];
        if (!ReadBytes(b, static_cast<uint32_t>(8 * count))) return fail();
        double v[6];
        for (int i = 0; i < count; ++i) v[i] = le::Get<double>(b + 8 * i);
        if (values != nullptr) {
            for (int i = 0; i < count; ++i) values[i] = v[i];
        } else if (kind == 'L') {
            for (int i = 0; i < 3; ++i) {
                out->navBlockA[i] = v[i];
                out->navBlockB[i] = v[i + 3];
            }
        } else if (kind == 'T') {
            out->clockOffset = v[0];
            out->clockDrift = v[1];
        } else {
            out->positionQuality = QualityOf(v[0]);
        }
    }
    for (int s = 0; s < t.systemCount; ++s) {
        const SystemTypes& sys = t.systems[s];
        // The bytes of one satellite after its id, surplus types included. This is what has to be
        // skipped when the satellite cannot be kept.
        uint64_t blockBytes = sys.surplusBytes;
        for (int k = 0; k < sys.count; ++k) blockBytes += sys.types[k].width;
        uint8_t n = 0;
        if (!ReadBytes(&n, 1)) return fail();
        for (int i = 0; i < n; ++i) {
            uint8_t id = 0;
            if (!ReadBytes(&id, 1)) return fail();
            const int sat = SatNumberOfId(sys.letter, id);
            SatObs* so = sat != 0 ? out->AddSat(sat) : nullptr;
            // No satellite number for the id, or no room left in the epoch. The loss is counted by
            // its cause, and the block is skipped in full so that the next id is read from the
            // right place.
            if (so == nullptr) {
                if (sat == 0 && (sys.letter == 'G' || sys.letter == 'R' || sys.letter == 'S'))
                    ++dropped_.numberNotHeld;
                else if (sat == 0)
                    ++dropped_.systemNotHeld;
                else
                    ++dropped_.overCapacity;
                if (blockBytes > BytesLeft() || !Skip(static_cast<uint32_t>(blockBytes))) return fail();
                continue;
            }
            for (int k = 0; k < sys.count; ++k) {
                const TypeEntry& e = sys.types[k];
                // Band and attribute name the signal, and types that differ only in their letter
                // share one value: C, L and D of signal 1C fill the code time, phase and range
                // rate of the same ObsValue.
                const char code[2] = {e.band, e.attribute};
                // A known letter with another width is not ours to read.
                ObsValue* v = nullptr;
                if (TypeWidth(e.letter) == e.width && e.width != 0) {
                    v = so->FindObs(code);
                    if (v == nullptr) v = so->AddObs(code);
                    if (v == nullptr) ++dropped_.values;
                }
                if (v == nullptr) {
                    // The width comes from the table, so an unknown type is stepped over without
                    // spoiling the types behind it.
                    if (!Skip(e.width)) return fail();
                    continue;
                }
                uint8_t b[16];   // the widest known type is 10 bytes
                if (!ReadBytes(b, e.width)) return fail();
                // Phase carries two more bytes behind its double, its status and its counter, and
                // type 1 carries one, the correction count. Types 2, S and X are single bytes.
                switch (e.letter) {
                case '1':
                    v->codeCorrection = le::Get<double>(b);
                    v->correctionCount = b[8];
                    break;
                case '2': v->flags = b[0]; break;
                case 'C': v->codeTime = le::Get<double>(b); break;
                case 'D': v->rangeRate = le::Get<double>(b); break;
                case 'I': v->extraValue = le::Get<double>(b); break;
                case 'L':
                    v->phase = le::Get<double>(b);
                    v->phaseStatus = b[8];
                    v->phaseCounter = b[9];
                    break;
                case 'S': v->snr = b[0]; break;
                case 'X': v->satelliteStatus = b[0]; break;
                default: break;
                }
            }
            if (sys.surplusBytes > BytesLeft() || !Skip(static_cast<uint32_t>(sys.surplusBytes))) return fail();
        }
    }
}

bool NerixFile::GetInputCut(InputCut* cut) const
{
    // Tied to the status of the opening: once another status has replaced it, the cut is no longer
    // reported.
    if (status_ != kStatusObsFileCut) return false;
    *cut = InputCutAfter(endTime_);
    return true;
}

// ---------------------------------------------------------------- sites

void NerixFile::LoadSiteList()
{
    // Set before anything can fail, so a file without attributes is not searched again at each
    // epoch.
    sitesLoaded_ = true;
    sites_.clear();
    currentSite_ = Site();
    if (sectionIndex_[kAttribute] < 0 || !AccessSection(kAttribute)) return;
    // Site records end at the header block.
    if (sectionIndexBlock_ != 0) sectionEnd_ = sectionIndexBlock_;
    std::vector<uint8_t> body;
    while (BytesLeft() > 0) {
        double seconds;
        int32_t week;
        uint8_t type = 0;
        if (!ReadAttributeRecord(&seconds, &week, &type, &body) || type == kKindBlock) break;
        Attribute a;
        bool known = false;
        if (!DecodeAttribute(type, body, &a, &known)) break;
        const GpsTime t = RoundedTime(week, seconds);
        switch (type) {
        case kAttrMarker:
            // A new marker closes the site before it. currentSite_ is not cleared, so antenna,
            // position and text carry over: marker A, an antenna and marker B give B the same
            // antenna until another antenna record comes. Records ahead of the first marker go to
            // the first site.
            if (currentSite_.hasMarker) sites_.push_back(currentSite_);
            currentSite_.hasMarker = true;
            currentSite_.markerKind = a.markerKind;
            currentSite_.markerName = a.text[0];
            currentSite_.markerNumber = a.text[1];
            currentSite_.time = t;
            break;
        case kAttrSiteText:
            currentSite_.hasSiteText = true;
            currentSite_.siteText = a.text[0];
            break;
        case kAttrAntenna:
            currentSite_.hasAntenna = true;
            std::copy(a.values, a.values + 5, currentSite_.antenna);
            break;
        case kAttrPosition:
            currentSite_.hasPosition = true;
            std::copy(a.values, a.values + 3, currentSite_.position);
            break;
        case kAttrMeteo:
            // A side effect of the single pass: weather records found here go to the sink once. A
            // sink set after the list was loaded does not get them.
            if (auxSink_ != nullptr && t.IsValid()) {
                MetRecord m;
                m.time = t;
                m.temperature = a.values[0];
                m.humidity = a.values[1];
                m.pressure = a.values[2];
                auxSink_->AddMetRecord(0, m);
            }
            break;
        default: break;
        }
    }
    // The last site has no marker after it and must be added here.
    if (currentSite_.hasMarker) sites_.push_back(currentSite_);
    currentSite_ = Site();
    currentSection_ = -1;   // its end was narrowed
}

bool NerixFile::GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription)
{
    if (!sitesLoaded_) LoadSiteList();
    // The cursor is shared with ReadEpoch. Going through the sites in the middle of an epoch walk
    // shifts which site change is reported next; Rewind sets it back to the first.
    siteCursor_ = -1;
    return GetNextSite(out, siteId, siteDescription);
}

bool NerixFile::GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription)
{
    ++siteCursor_;
    if (siteCursor_ < 0 || siteCursor_ >= static_cast<int>(sites_.size())) {
        // The cursor is held at the end, so repeated calls keep giving false and cannot overflow
        // it.
        siteCursor_ = static_cast<int>(sites_.size());
        if (out != nullptr) {
            *out = SiteOccupation();
            out->moving = true;
        }
        if (siteId != nullptr) siteId[0] = '\0';
        if (siteDescription != nullptr) siteDescription[0] = '\0';
        return false;
    }
    const Site& s = sites_[siteCursor_];
    if (out != nullptr) {
        out->start = s.time;
        // Marker kind 0 is a fixed point; any other kind counts as moving.
        out->moving = s.markerKind != 0;
        out->antennaHeight = s.hasAntenna ? SiteAntennaHeight(s.antenna[0], s.antenna[1], s.antenna[2]) : 0.0;
    }
    // The caller's buffers must hold kSiteIdBufferSize and kSiteDescriptionBufferSize characters;
    // null leaves the text out.
    if (siteId != nullptr) StrCopyN(siteId, s.markerName.c_str(), kSiteIdBufferSize);
    if (siteDescription != nullptr) StrCopyN(siteDescription, s.markerNumber.c_str(), kSiteDescriptionBufferSize);
    return true;
}

ObsHeader* NerixFile::GetFirstSiteHeader()
{
    if (!sitesLoaded_) LoadSiteList();
    siteCursor_ = -1;
    return GetNextSiteHeader();
}

// Returns the same header object each time, so a caller must copy what it wants to keep before
// asking for the next site. The object stays with this class.
ObsHeader* NerixFile::GetNextSiteHeader()
{
    ++siteCursor_;
    if (siteCursor_ < 0 || siteCursor_ >= static_cast<int>(sites_.size())) {
        siteCursor_ = static_cast<int>(sites_.size());
        return nullptr;
    }
    const Site& s = sites_[siteCursor_];
    ObsHeader& h = *siteHeader_;
    // Only the flags are cleared. Fields without their flag may still hold the previous site's
    // values.
    h.flags = 0;
    if (s.hasMarker) {
        h.firstEpochWeek = s.time.GetWeek();
        h.firstEpochSeconds = s.time.GetSecOfWeek();
        h.markerKind = s.markerKind;
        StrCopyN(h.markerName, s.markerName.c_str(), 11);
        StrCopyN(h.markerNumber, s.markerNumber.c_str(), 22);
        h.flags |= ObsHeader::kFirstEpoch | ObsHeader::kMarker;
    }
    if (s.hasAntenna) {
        h.slantHeight = ToFloat(s.antenna[0]);
        h.antennaRadius = ToFloat(s.antenna[1]);
        h.verticalHeight = ToFloat(s.antenna[2]);
        h.eccentricity = ToFloat(s.antenna[3]);
        h.eccentricityAzimuth = ToFloat(s.antenna[4]);
        h.flags |= ObsHeader::kAntenna;
    }
    if (s.hasPosition) {
        for (int k = 0; k < 3; ++k) h.approxPosition[k] = s.position[k];
        h.flags |= ObsHeader::kApproxPosition;
    }
    if (s.hasSiteText) {
        CopyField(h.siteText, s.siteText);
        h.flags |= ObsHeader::kSiteText;
    }
    return &h;
}

// ---------------------------------------------------------------- transfers

void NerixFile::TransferNavData()
{
    // Reads records until one does not fit or does not decode. There is no count, so the satellite
    // number in the first byte decides: outside 1 to 96 the list has ended.
    if (ephSink_ == nullptr || !AccessSection(kNavigation)) return;
    bool any = false;
    for (;;) {
        uint8_t rec[kNavRecordSize];
        if (!ReadBytes(rec, 1) || rec[0] < 1 || rec[0] > 96 || !ReadBytes(rec + 1, kNavRecordSize - 1)) break;
        EphemerisRecord r;
        if (!DecodeEphemerisBody(rec[0], rec + 1, &r)) break;
        // 33 to 64 are GLONASS satellites, 65 and above SBAS.
        if (rec[0] >= 33 && rec[0] <= 64) glonassNavSeen_ = true;
        if (rec[0] >= 65) sbasNavSeen_ = true;
        ephSink_->AddEphemeris(&r);
        any = true;
    }
    // True only if this pass handed over at least one ephemeris.
    navValid_ = any;
}

void NerixFile::TransferIonUtc()
{
    // The section is a plain run of records of one size, so reading ends when fewer bytes than one
    // record are left.
    if (auxSink_ == nullptr || !AccessSection(kIonUtc)) return;
    uint8_t rec[kIonUtcRecordSize];
    while (ReadBytes(rec, sizeof rec)) auxSink_->AddIonUtc(DecodeIonUtcRecord(rec));
}

void NerixFile::TransferMetData(int)
{
    if (auxSink_ == nullptr || !AccessSection(kMeteo)) return;
    uint8_t rec[kMetRecordSize];
    while (ReadBytes(rec, sizeof rec)) {
        const int32_t week = le::Get<int32_t>(rec);
        // The seconds start at byte 8; bytes 4 to 7 behind the week are not used.
        const double seconds = le::Get<double>(rec + 8);
        // A record without a usable time is passed over.
        if (week < 0 || week > 100000 || !std::isfinite(seconds) || seconds < 0.0 || seconds > 604800.0) continue;
        MetRecord m;
        m.time = GpsTime(week, seconds);
        m.temperature = le::Get<double>(rec + 16);
        m.humidity = le::Get<double>(rec + 24);
        m.pressure = le::Get<double>(rec + 32);
        auxSink_->AddMetRecord(0, m);
    }
}

// The section holds a stream with a header of its own, followed by items of a type byte, a length
// byte and a body. Only raw messages of the expected length are taken, and the others are skipped
// by their length.
void NerixFile::TransferSbasData()
{
    if (auxSink_ == nullptr || !AccessSection(kSbasCorrection)) return;
    uint8_t head[wfile::kHeaderSize];
    if (!ReadBytes(head, sizeof head) || !wfile::IsHeader(head)) return;
    // The header gives the week just once; the messages carry only their time of week, so the week
    // has to be counted on from here.
    int64_t week = wfile::HeaderWeek(head);
    bool first = true;
    int64_t previousMs = 0;
    for (;;) {
        uint8_t tl[2];
        if (!ReadBytes(tl, 2)) return;
        if (tl[0] != wfile::kRawMessage || tl[1] != kSbasRawLength) {
            if (!Skip(tl[1])) return;
            continue;
        }
        uint8_t rec[kSbasRawLength];
        if (!ReadBytes(rec, sizeof rec)) return;
        const int64_t ms = le::Get<int32_t>(rec + 1);
        if (!first) {
            // A fall of more than half a week means that a new week began: 604799000 ms followed
            // by 1000 ms adds one. The opposite jump is a message from before the turn and takes
            // one off.
            if (previousMs - ms > wfile::kHalfWeekMs) ++week;
            if (ms - previousMs > wfile::kHalfWeekMs) --week;
        }
        // The first message has no predecessor. Compared with the initial 0, one at 500000000 ms
        // would look like a jump and lose a week.
        first = false;
        previousMs = ms;
        SbasRecord r;
        r.geo = rec[0];
        r.week = static_cast<int16_t>(week);
        // Cut to whole seconds: 345600900 ms becomes 345600.
        r.timeOfWeek = static_cast<int32_t>(ms / 1000);
        // Byte 0 is the satellite and bytes 1 to 4 the time, so the message begins at byte 5.
        std::memcpy(r.message, rec + 5, sizeof r.message);
        auxSink_->AddSbasMessage(r);
    }
}
