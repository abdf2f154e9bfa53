/*
 * Manages the raw file set as a whole: its names, quick checks of single files, and opening and
 * closing. Setting the B-file name derives the companions' names, which Open then uses. Open fills
 * header_ from the S-file, B-file and D-file in turn and settles the week of the first epoch with
 * the help of the E-file. Close returns the reading state to its start but keeps names_ and
 * status_, so a set can be opened again and a failed Open still explained. It also drops the data
 * sinks, which must then be set anew.
 */
#include "formats/tav_file_set.h"

#include <cctype>
#include <cstring>
#include <new>

#include "formats/dfile.h"
#include "foundation/sbas_store.h"
#include "formats/tav_text.h"
#include "foundation/ion_utc.h"
#include "foundation/text.h"
#include "nep/nep.h"

namespace {

constexpr int kReadMode = 0xA1;

// Accepts both kinds of separator, so "raw\B1.DAT" gives 4. A path ending in a separator gives its
// own length, meaning an empty file name.
std::size_t NameStart(const std::string& path)
{
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

} // namespace

TavFileSet::TavFileSet()
    : dReader_(std::make_unique<DFileReader>()),
      header_(std::make_unique<ObsHeader>()),
      sites_(2, 64),
      epochOffsets_(64, 64)
{
    header_->Clear();
}

TavFileSet::~TavFileSet() { Close(); }

// ---------------------------------------------------------------- names

std::string TavFileSet::IonName(const std::string& name)
{
    // The last 12 characters are taken as a file name: its first six give way to ION and the last
    // six stay, so "B1234567.89A" becomes "ION67.89A". The case of ION follows the first replaced
    // character. Shorter names come back unchanged.
    const std::size_t n = name.size();
    if (n < 12) return name;
    return name.substr(0, n - 12) + (text::InCaseOf(name[n - 12], 'I') == 'i' ? "ion" : "ION") + name.substr(n - 6);
}

std::string TavFileSet::ResolveCompanion(const std::string& derived)
{
    plat::NoCaseFolder folder(plat::FolderOf(derived));
    return ResolveCompanion(derived, folder);
}

// Takes the folder lookup from the caller so that several names in one folder can share it.
// Without a match the derived name is returned, so a companion that does not exist still has a
// name.
std::string TavFileSet::ResolveCompanion(const std::string& derived, plat::NoCaseFolder& folder)
{
    // The file system is case-sensitive while the names were made on one that
    // was not: take the companion as it stands on disk when one matches.
    const std::size_t start = NameStart(derived);
    const std::string file = derived.substr(start);
    if (file.empty()) return derived;
    const std::string found = folder.Find(file);
    if (found.empty()) return derived;
    return derived.substr(0, start) + found;
}

// Two naming rules apply. If the extension begins with B, that letter is exchanged: "x.B01" gives
// "x.E01" and, for ION, "x.I01". Otherwise the first letter of the file name is exchanged,
// "B1234567.89A" giving "E1234567.89A", and IonName makes the ION name.
void TavFileSet::DeriveCompanions()
{
    const std::string& b = names_[NEP_FILE_B];
    const std::size_t start = NameStart(b);
    const std::size_t dot = b.find_last_of('.');
    // The dot must lie in the file name and have something after it: the dot in "dir.x/B1" belongs
    // to the folder, and "B1." has no extension.
    const bool hasExt = dot != std::string::npos && dot >= start && dot + 1 < b.size();
    // Every companion lies in the B-file's folder.
    plat::NoCaseFolder folder(plat::FolderOf(b));

    // E, S, D, W (types 1..4), then ION.
    static constexpr char kLetters[] = {'E', 'S', 'D', 'W'};
    if (hasExt && std::toupper(static_cast<unsigned char>(b[dot + 1])) == 'B') {
        for (int i = 0; i < 4; ++i) {
            std::string c = b;
            c[dot + 1] = text::InCaseOf(b[dot + 1], kLetters[i]);
            names_[i + 1] = ResolveCompanion(c, folder);
        }
        std::string ion = b;
        ion[dot + 1] = text::InCaseOf(b[dot + 1], 'I');
        names_[NEP_FILE_ION] = ResolveCompanion(ion, folder);
        return;
    }
    // A name that is empty or starts with its last dot, such as ".X12", has no first letter to
    // exchange, so its E, S, D and W names are cleared.
    const bool hasBase = start < b.size() && (dot == std::string::npos || dot < start || dot > start);
    for (int i = 0; i < 4; ++i) {
        if (!hasBase) {
            names_[i + 1].clear();
            continue;
        }
        std::string c = b;
        c[start] = text::InCaseOf(b[start], kLetters[i]);
        names_[i + 1] = ResolveCompanion(c, folder);
    }
    // A short name's ION name reaches into the folder part.
    const std::string ion = IonName(b);
    // The shared lookup covers just the B-file's folder; an ION name that falls elsewhere gets a
    // lookup of its own.
    names_[NEP_FILE_ION] =
        plat::FolderOf(ion) == plat::FolderOf(b) ? ResolveCompanion(ion, folder) : ResolveCompanion(ion);
}

// Setting the B-file name overwrites the companions' names, so a companion with a name of its own
// must be set afterwards. An E-file name derives the ION name only while that is still empty.
void TavFileSet::SetFileName(int type, const char* name)
{
    if (type < 0 || type >= kFileTypes) return;
    std::string text = name ? name : "";
    names_[type] = text;
    if (type == NEP_FILE_B) {
        DeriveCompanions();
    } else if (type == NEP_FILE_E && names_[NEP_FILE_ION].empty()) {
        const std::size_t start = NameStart(text);
        const std::size_t dot = text.find_last_of('.');
        if (dot != std::string::npos && dot >= start && dot + 1 < text.size() &&
            std::toupper(static_cast<unsigned char>(text[dot + 1])) == 'E') {
            std::string ion = text;
            ion[dot + 1] = text::InCaseOf(text[dot + 1], 'I');
            names_[NEP_FILE_ION] = ResolveCompanion(ion);
        } else {
            names_[NEP_FILE_ION] = ResolveCompanion(IonName(text));
        }
    }
}

const char* TavFileSet::GetFileName(int type)
{
    if (type < 0 || type >= kFileTypes) return nullptr;
    // The pointer refers to the stored string and is valid only until that name changes.
    return names_[type].c_str();
}

// ---------------------------------------------------------------- probes

int TavFileSet::CheckFile(int type, const char* name)
{
    // Answers 0 for a usable file, and also for a type it does not know; otherwise the status that
    // describes the failure.
    if (type < 0 || type >= kFileTypes) return 0;
    if (name == nullptr) name = "";
    switch (type) {
    case NEP_FILE_B: {
        // The check runs a full Open on a temporary set, so this set's own files and position are
        // not disturbed. The probe closes its files when it is destroyed.
        std::unique_ptr<TavFileSet> probe(new (std::nothrow) TavFileSet());
        if (!probe) return kStatusBFileOpen;
        probe->SetFileName(NEP_FILE_B, name);
        return probe->Open() ? 0 : probe->GetLastError();
    }
    case NEP_FILE_E: {
        std::unique_ptr<TavFileSet> probe(new (std::nothrow) TavFileSet());
        if (!probe) return kStatusEFileOpen;
        probe->SetFileName(NEP_FILE_E, name);
        return probe->FindNavReference();
    }
    case NEP_FILE_S: {
        BufferedFile f(name, kReadMode);
        if (f.flags & BufferedFile::kOpenFailed) return kStatusSFileOpen;
        std::string line1, line2;
        if (!tavtext::ReadLine(f, &line1) || !tavtext::ReadLine(f, &line2)) return kStatusInvalidSFile;
        return tavtext::IsSiteFileTitleLine(line2) ? 0 : kStatusInvalidSFile;
    }
    case NEP_FILE_D: {
        DFileReader reader;
        return reader.OpenForHeader(name, *header_) ? 0 : kStatusInvalidDFile;
    }
    case NEP_FILE_W: {
        BufferedFile f(name, kReadMode);
        if (f.flags & BufferedFile::kOpenFailed) return kStatusWFileOpen;
        uint8_t head[wfile::kHeaderSize];
        f.Read(head, sizeof head);
        // A file too short for the header counts as one that cannot be opened; a full header with
        // the wrong content is an invalid W-file.
        if (f.flags != 0 || f.lastCount != static_cast<int32_t>(sizeof head)) return kStatusWFileOpen;
        return wfile::IsHeader(head) ? 0 : kStatusInvalidWFile;
    }
    case NEP_FILE_ION: {
        BufferedFile f(name, kReadMode);
        if (f.flags & BufferedFile::kOpenFailed) return kStatusIonFileOpen;
        uint8_t bytes[kIonUtcRecordSize];
        f.Read(bytes, sizeof bytes);
        if (f.flags != 0 || f.lastCount != static_cast<int32_t>(sizeof bytes)) return kStatusIonFileOpen;
        const IonUtcRecord r = DecodeIonUtcRecord(bytes);
        if (r.week < 0 || r.week > 3000 || r.secondsOfWeek > 604800u) return kStatusInvalidIonFile;
        // Records whose coefficients are no number, or no broadcast's, give
        // the store nothing: a file of only such is as good as a missing one.
        for (;;) {
            if (IonCoefficientsPlausible(DecodeIonUtcRecord(bytes))) return 0;
            f.Read(bytes, sizeof bytes);
            if (f.flags != 0 || f.lastCount != static_cast<int32_t>(sizeof bytes)) return kStatusInvalidIonFile;
        }
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- lifecycle

void TavFileSet::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    // The set keeps plain pointers and does not delete the sinks, so they must live until Close or
    // until they are replaced.
    ephSink_ = eph;
    auxSink_ = aux;
}

bool TavFileSet::Open()
{
    // Reopening goes through Close, which also clears the sinks; set them after Open in that case.
    if (bReader_.IsOpen() || heldClosed_) Close();
    if (names_[NEP_FILE_B].empty()) {
        status_ = kStatusBFileOpen;
        return false;
    }
    bReader_.OpenRead(names_[NEP_FILE_B].c_str(), kReadMode);
    if (!bReader_.IsOpen() || (bReader_.flags & BufferedFile::kOpenFailed)) {
        bReader_.Close();
        status_ = kStatusBFileOpen;
        return false;
    }
    bFileSize_ = bReader_.fileSize;

    // Must come before the S-file is read: a kMarker left from an earlier file would suppress the
    // site name taken from the first epoch below.
    header_->flags = 0;
    ReadSiteFileHeader();
    if (!ReadBHeader()) {
        Close();
        status_ = kStatusInvalidBFile;
        return false;
    }

    trackSites_ = true;
    // A missing or empty E-file is no failure of the set: its status is not kept.
    const bool navReference = FindNavReference() == 0;
    // Without a navigation reference the B-file header's week stands in.
    if (!navReference) refWeek_ = bHeader_.week;
    if (!bfile::IsPlausibleWeek(refWeek_)) {
        Close();
        status_ = kStatusInvalidWeek;
        return false;
    }
    CloseNav();
    navRemains_ = false;

    // First epoch: its time picks the week next to the reference.
    // An epoch whose satellite records are cut short still names the start.
    bfile::EpochRecord first;
    LoadEpochAt(bfile::kHeaderSize, &first);
    const bool firstRead = bReader_.lastCount == bfile::kEpochRecordSize;
    if (!firstRead) {
        first = bfile::EpochRecord();
        std::memcpy(first.site, "????", 4);
    }
    if (first.satCount < 0) first.satCount = 0;   // a damaged count never sizes a skip
    const double t = firstRead ? RoundMs(first.time) : 0.0;
    int week = refWeek_;
    // The reference and the first epoch may lie on either side of a week's end, so the nearer week
    // is chosen. With a reference time of 100 and an epoch at 604000, the difference of 603900
    // exceeds half a week, 302400, and the epoch belongs to the week before. With the two
    // exchanged it belongs to the week after.
    if (refTime_ >= 0.0) {
        if (t - refTime_ > 302400.0) week = PrevWeek(week);
        else if (t - refTime_ < -302400.0) week = NextWeek(week);
    }
    // The header names the first epoch's week; navigation of another time
    // must not re-date the observations.
    if (navReference && firstRead && week != bHeader_.week) {
        Close();
        status_ = kStatusDateMismatch;
        return false;
    }
    startTime_.Set(week, t);
    currentTime_ = startTime_;
    epoch_ = first;
    epochOffset_ = bfile::kHeaderSize;
    satRecordsUnread_ = true;

    // The B-file header's receiver data takes the place of what the S-file gave.
    ObsHeader& h = *header_;
    StrCopyN(h.receiverType, bHeader_.receiverType, ObsHeader::kTextSize);
    tavtext::ComposeReceiverVersion(bHeader_.navFirmware, bHeader_.channelFirmware, h.receiverVersion);
    StrCopyN(h.receiverNumber, bHeader_.serial, ObsHeader::kTextSize);
    h.flags |= ObsHeader::kReceiver;

    if (!names_[NEP_FILE_D].empty() && dReader_->OpenForHeader(names_[NEP_FILE_D].c_str(), h)) {
        dFileInUse_ = true;
        bool more = dReader_->ReadNextChange(h);
        // Passes over D-file records that ended at or before the first epoch, while each read
        // still updates h. A record without a valid end stops the search and becomes the current
        // one.
        while (more && dReader_->current.end.IsValid() && dReader_->current.end <= startTime_)
            more = dReader_->ReadNextChange(h);
        dRecordCurrent_ = more;
    }

    // Set after the S-file and D-file were read, so the time of the first observed epoch has the
    // last word.
    h.firstEpochSeconds = t;
    h.firstEpochWeek = week;
    h.flags |= ObsHeader::kFirstEpoch;

    // Last resort when neither a current D-file record nor a marker flag is there: the marker is
    // named after the epoch's site. Those four bytes have no terminator, hence the copy.
    if (!dRecordCurrent_ && !(h.flags & ObsHeader::kMarker)) {
        char text[5];
        std::memcpy(text, first.site, 4);
        text[4] = '\0';
        currentSite_.Assign(text);
        std::memset(h.markerName, 0, sizeof h.markerName);
        std::memcpy(h.markerName, currentSite_.chars, 4);
        h.markerNumber[0] = '\0';
        h.markerKind = currentSite_.unnamed ? ObsHeader::kMarkerMoving : ObsHeader::kMarkerNewSite;
        h.flags |= ObsHeader::kMarker;
    }

    fileSystemSize_ = bReader_.fileSize;
    // Positioned on the first epoch.
    Rewind(true);
    return true;
}

// Each output is tested and then reset, so a second call does nothing. Create uses this after a
// failure, and Close as part of its work.
void TavFileSet::CloseOutputs()
{
    if (outHandle_ != plat::kInvalidHandle) {
        plat::Close(outHandle_);
        outHandle_ = plat::kInvalidHandle;
    }
    if (dWriter_) {
        dWriter_->Close();
        dWriter_.reset();
    }
}

void TavFileSet::Close()
{
    bReader_.Close();
    heldClosed_ = false;
    CloseOutputs();
    if (dReader_) dReader_->Close();
    dSites_.reset();
    eReader_.Close();
    hasEpoch_ = false;
    navRemains_ = false;
    dRecordCurrent_ = false;
    savedPosition_ = 0;
    ephSink_ = nullptr;
    auxSink_ = nullptr;
    // Negative values mean no reference; Open corrects the week only when refTime_ is 0 or more.
    refWeek_ = -1;
    refTime_ = -1.0;
    sites_.Clear();
    epochOffsets_.Clear();
    // What belonged to the closed file.
    offsetsBuilt_ = false;
    endTimeKnown_ = false;
    intervalKnown_ = false;
    endReached_ = false;
    interval_ = 604800.0;
    dFileInUse_ = false;
    trackSites_ = false;
    repeatEpoch_ = false;
    sitesFromDFile_ = false;
    siteCursor_ = 0;
    epochIndex_ = 0;
}

bool TavFileSet::HasCode(int group)
{
    // Answers false while no mode is known, and for a group outside the table, which would
    // otherwise index past its end.
    return mode_ != nullptr && group >= 0 && group < kSignalGroupCount && mode_->code[group];
}

bool TavFileSet::HasPhase(int group)
{
    return mode_ != nullptr && group >= 0 && group < kSignalGroupCount && mode_->phase[group];
}

int32_t TavFileSet::GetBytesRead()
{
    // While the file is held closed, the position saved by SetOpen is reported; after Close that
    // is 0.
    if (heldClosed_ || !bReader_.IsOpen()) return savedPosition_;
    return bReader_.position;
}

// Gives up the B-file's handle for a while and later resumes at the same position. Unlike Close,
// it leaves the header, epoch and indexes in place. Passing true does nothing unless the file was
// held closed.
void TavFileSet::SetOpen(bool open)
{
    if (!open) {
        if (bReader_.IsOpen()) {
            savedPosition_ = bReader_.position;
            bReader_.Close();
            heldClosed_ = true;
        }
        return;
    }
    if (!heldClosed_) return;
    // Cleared before the attempt, so after a failed reopening another call does not try again; a
    // new Open is needed.
    heldClosed_ = false;
    bReader_.OpenRead(names_[NEP_FILE_B].c_str(), kReadMode);
    if (!bReader_.IsOpen() || (bReader_.flags & BufferedFile::kOpenFailed)) {
        bReader_.Close();
        status_ = kStatusBFileOpen;
        hasEpoch_ = false;
        return;
    }
    // The size is taken again because the file may have changed while it was closed.
    bFileSize_ = bReader_.fileSize;
    bReader_.position = savedPosition_;
}
