/*
 * Registers observation files, gathers the site records that belong to them and steps a cursor
 * over the files. Adding a file enters it in the input manager and in files_, and one index then
 * serves both. Site records come from site files in the same folder or from the file's own
 * container, and are kept in lists by receiver serial and source, from which the lookups choose.
 * The walk starts with FirstFile; NextFile moves the cursor that the two current-file getters
 * read.
 */
#include "session/dgps_preprocessor.h"

#include <algorithm>
#include <filesystem>

#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"

namespace {

// The input manager starts with room for two receivers and grows.
constexpr int kInitialReceivers = 2;
// Stored receiver texts keep at most these many characters.
constexpr int kSerialLength = 20;
constexpr int kVersionLength = 10;
constexpr int kTypeLength = 10;

// The equal sizes turn the prefix test into a test of the whole text.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && text::StartsWithNoCase(a.c_str(), b.c_str());
}

// Only the first letter is tested, so other files pass too; ReadSiteFile drops those that do not
// open as site files.
bool IsSiteFileName(const std::string& name) { return !name.empty() && (name[0] == 'd' || name[0] == 'D'); }

bool SameFile(const std::string& a, const std::string& b)
{
    // With the error code, equivalent() answers false for a path that does not exist instead of
    // throwing. Equal text is tested first, so such paths can still match by name.
    std::error_code ec;
    return a == b || (!a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec));
}

// The site code of a file's marker, or of its first own site when the
// header names none; empty when neither names a site.
std::string MarkerOf(FormatFile& file)
{
    SiteId code;
    const ObsHeader* h = file.GetHeader();
    if (h != nullptr && (h->flags & ObsHeader::kMarker)) code.Assign(h->markerName);
    // A leading '?' is taken as no site code, so a header marker that yields one also leads to the
    // file's first site.
    if (code.chars[0] == '?') {
        SiteOccupation site;
        char id[kSiteIdBufferSize] = {};
        char description[kSiteDescriptionBufferSize] = {};
        if (file.GetFirstSite(&site, id, description)) code.Assign(id);
    }
    return code.chars[0] == '?' ? std::string() : std::string(code.chars);
}

// A record of the list is at the site of that code (letter case ignored).
bool NamesSite(const DFileRecordList& list, const std::string& code)
{
    for (int32_t k = 0; k < list.Count(); ++k) {
        const DFileRecord* r = list.records[k];
        if (r != nullptr && EqualNoCase(r->site.chars, code)) return true;
    }
    return false;
}

// One site change of a container into a record, by the parts it sets.  The
// change carries no end: the list fits it when the next record comes.
void ApplySiteChange(const ObsHeader& change, DFileRecord& r)
{
    // Parts without their flag keep what the record already holds, so a change that sets only the
    // antenna leaves site and start time alone.
    if (change.flags & ObsHeader::kFirstEpoch) r.start.Set(change.firstEpochWeek, change.firstEpochSeconds);
    if (change.flags & ObsHeader::kMarker) {
        r.site.Assign(change.markerName);
        CopyField(r.siteName, change.markerName);
        CopyField(r.description, change.markerNumber);
        r.kind = r.kindCopy1 = r.kindCopy2 = change.markerKind;
    }
    if (change.flags & ObsHeader::kSiteText) {
        r.inbCode.Assign(change.siteText);
        r.hasInbCode = true;
    }
    if (change.flags & ObsHeader::kAntenna) {
        r.slantHeight = change.slantHeight;
        r.antennaRadius = change.antennaRadius;
        r.verticalHeight = change.verticalHeight;
        r.eccentricity = change.eccentricity;
        r.eccentricityAzimuth = change.eccentricityAzimuth;
    }
}

} // namespace

PreProcJob::PreProcJob() : input_(kInitialReceivers)
{
    input_.SetMinReceiversPerEpoch(1);
    ambiguityParameters_.fill(kNoParameter);
}

PreProcJob::~PreProcJob() = default;

// ---- adding files ----

int PreProcJob::AddFile(const char* path, int withSiteFiles)
{
    // Result: 3 for a null path or a failed add, 0 when the input manager answers -2, 1 for an
    // added file with navigation data, 2 for one without.
    if (path == nullptr) return 3;
    const std::string name = path;
    // Done before the add, so these records stay even when the file itself is then refused, and
    // their lists stand ahead of the file's container list in first-match searches.
    if (withSiteFiles != 0) ReadSiteFilesBeside(name);
    const int slot = input_.AddReceiverFile(name.c_str(), true);
    if (slot == -2) return 0;
    if (slot < 0) return 3;

    // Later methods use a files_ index for InputFile and input_.slots as well, so the slot must
    // equal the position the new entry gets at the end of files_.
    FormatFile& file = *InputFile(slot);
    auto pre = std::make_unique<PreProcFile>(&stations_);
    pre->SetPath(name);
    pre->SetDualFrequency(file.IsDualFrequency());
    pre->SetReceiverInfo(file.GetReceiverNumber(), file.GetReceiverVersion(), file.GetReceiverType());
    files_.push_back(std::move(pre));
    if (file.GetFileName(NEP_FILE_NERIX) != nullptr) FileContainerSites(file);
    return file.HasNavData() ? 1 : 2;
}

void PreProcJob::ReadSiteFilesBeside(const std::string& path)
{
    const std::string folder = plat::FolderOf(path);
    for (const std::string& name : plat::ListFiles(folder))
        if (IsSiteFileName(name)) ReadSiteFile(plat::JoinPath(folder, name));
}

void PreProcJob::ReadSiteFile(const std::string& path)
{
    // Several data files in one folder each trigger a scan of it; this keeps a site file's records
    // from being entered twice.
    for (const SiteFile& f : siteFiles_)
        if (EqualNoCase(f.path, path)) return;
    auto reader = std::make_unique<DFileReader>();
    if (reader->Open(path.c_str()) == 0) return;   // no site file: dropped
    reader->Rewind();
    DFileRecordList& list = SiteRecordsFor(reader->ridSerial, path);
    // An invalid start skips only the first record; those that follow are still read.
    if (reader->current.start.IsValid()) list.AddFromReader(*reader);
    while (reader->ReadNextRecord()) list.Insert(new DFileRecord(reader->current));
    reader->Close();
    siteFiles_.push_back({path, std::move(reader)});
}

DFileRecordList& PreProcJob::SiteRecordsFor(const char* serial, const std::string& source)
{
    char wanted[kSerialLength + 1];
    CopyField(wanted, serial);
    // Both serial and source must match, so one receiver read from two files gets two lists. The
    // returned reference outlasts growth of siteRecords_, because each list lives on the heap
    // behind its own pointer.
    for (SiteRecordList& list : siteRecords_)
        if (EqualNoCase(list.serial, wanted) && list.source == source) return *list.records;
    SiteRecordList list;
    CopyField(list.serial, wanted);
    list.source = source;
    list.records = std::make_unique<DFileRecordList>();
    siteRecords_.push_back(std::move(list));
    return *siteRecords_.back().records;
}

const DFileRecordList* PreProcJob::SiteRecords(const char* serial) const { return FindSiteRecords(serial); }

DFileRecordList* PreProcJob::FindSiteRecords(const char* serial) const
{
    char wanted[kSerialLength + 1];
    CopyField(wanted, serial);
    // The source is not looked at: of several lists with this serial, the one created first is
    // returned.
    for (const SiteRecordList& list : siteRecords_)
        if (EqualNoCase(list.serial, wanted)) return list.records.get();
    return nullptr;
}

DFileRecordList* PreProcJob::SiteRecordsOfFile(int i)
{
    PreProcFile& pre = *files_[static_cast<std::size_t>(i)];
    // The surest match comes first: a list made from this very file needs no serial. After it come
    // the companion site file and then the marker, both only with an equal serial.
    for (const SiteRecordList& list : siteRecords_)
        if (SameFile(list.source, pre.Path())) return list.records.get();
    const char* serial = InputFile(i)->GetReceiverNumber();
    if (serial == nullptr || serial[0] == '\0') return nullptr;
    char wanted[kSerialLength + 1];
    CopyField(wanted, serial);
    const std::string companion = pre.GetCompanionFileName('D');
    for (const SiteRecordList& list : siteRecords_)
        if (EqualNoCase(list.serial, wanted) && SameFile(list.source, companion)) return list.records.get();
    // A serial alone does not decide, since a receiver may have occupied other sites; a list must
    // also name this file's marker.
    const std::string marker = MarkerOf(*InputFile(i));
    if (marker.empty()) return nullptr;
    for (const SiteRecordList& list : siteRecords_)
        if (EqualNoCase(list.serial, wanted) && NamesSite(*list.records, marker)) return list.records.get();
    return nullptr;
}

std::vector<std::string> PreProcJob::SiteFileNames() const
{
    std::vector<std::string> names;
    for (const SiteFile& f : siteFiles_) names.push_back(f.path);
    return names;
}

void PreProcJob::FileContainerSites(FormatFile& file)
{
    const ObsHeader* change = file.GetFirstSiteHeader();
    // Leaving before SiteRecordsFor avoids creating an empty list for a container without site
    // changes.
    if (change == nullptr) return;
    const char* path = file.GetFileName(NEP_FILE_NERIX);
    DFileRecordList& list = SiteRecordsFor(file.GetReceiverNumber(), path != nullptr ? path : "");
    // This reader is never opened. It only carries the header's receiver and antenna fields,
    // together with the first change, into AddFromReader.
    DFileReader first;
    if (const ObsHeader* h = file.GetHeader()) {
        if (h->flags & ObsHeader::kReceiver) {
            StrCopyN(first.ridType, h->receiverType, kTypeLength + 1);
            StrCopyN(first.ridVersion, h->receiverVersion, kVersionLength + 1);
            CopyField(first.ridOptions, h->receiverOptions);
            StrCopyN(first.ridSerial, h->receiverNumber, kSerialLength + 1);
        }
        if (h->flags & ObsHeader::kAntennaId) {
            CopyField(first.aniType, h->antennaType);
            CopyField(first.aniNumber, h->antennaNumber);
        }
    }
    ApplySiteChange(*change, first.current);
    list.AddFromReader(first);
    while ((change = file.GetNextSiteHeader()) != nullptr) {
        auto record = std::make_unique<DFileRecord>();
        ApplySiteChange(*change, *record);
        // release() gives up the record to the list, so it must not be used or deleted here
        // afterwards.
        list.Insert(record.release());
    }
}

void PreProcJob::SetNotifyWindow(NepProgressCallback notify, void* context)
{
    // A null callback turns progress reports off, as the epoch walk tests it before reporting.
    notify_.callback = notify;
    notify_.context = context;
}

// ---- the walk over the files ----

bool PreProcJob::MarkCurrentFile()
{
    // False ends the walk, and an empty job ends it at FirstFile.
    if (currentFile_ < 0 || currentFile_ >= FileCount()) return false;
    PreProcFile& f = *files_[static_cast<std::size_t>(currentFile_)];
    FormatFile* input = InputFile(currentFile_);
    f.SetVisited(true);
    f.SetSbasNav(input != nullptr && input->HasSbasNav());
    f.SetGlonassNav(input != nullptr && input->HasGlonassNav());
    return true;
}

bool PreProcJob::FirstFile()
{
    currentFile_ = 0;
    return MarkCurrentFile();
}

bool PreProcJob::NextFile()
{
    // The cursor stops one past the last file: with two files it goes 0, 1, 2 and stays at 2
    // however often this is called.
    if (currentFile_ < FileCount()) ++currentFile_;
    return MarkCurrentFile();
}

PreProcFileBase* PreProcJob::GetCurrentFile()
{
    if (currentFile_ < 0 || currentFile_ >= FileCount()) return nullptr;
    return files_[static_cast<std::size_t>(currentFile_)].get();
}

const SessionStats* PreProcJob::GetCurrentFileResult()
{
    if (currentFile_ < 0 || currentFile_ >= FileCount()) return nullptr;
    // Points into the input manager's slot, not to a copy.
    return &input_.slots[static_cast<std::size_t>(currentFile_)].sessionStats;
}
