#include "rinex/rinex_file.h"

#include <algorithm>
#include <cctype>

#include "nep/nep.h"
#include "platform/platform.h"

namespace {

// The letter c in the case of the letter it replaces.
char InCaseOf(char replaced, char c)
{
    const auto r = static_cast<unsigned char>(replaced);
    const auto u = static_cast<unsigned char>(c);
    return static_cast<char>(std::islower(r) ? std::tolower(u) : std::toupper(u));
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// An input companion that exists under another letter case is taken as it
// stands on disk; otherwise the derived name is kept (it may be an output).
std::string OnDisk(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string found = plat::FindFileNoCase(plat::FolderOf(path), plat::FileNameOf(path));
    return found.empty() ? path : prefix + found;
}

} // namespace

RinexFile::RinexFile() : header_(std::make_unique<ObsHeader>()), writer_(header_.get()) {}

RinexFile::~RinexFile() { Close(); }

void RinexFile::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    eph_ = eph;
    aux_ = aux;
}

// ---- Input side: the observation reader and the epoch conversion plug in here.

bool RinexFile::Open()
{
    // No reader is built into this object yet: the file is refused like one
    // that cannot be read, never taken for an empty one.
    status_ = kStatusObsFileOpen;
    hasEpoch_ = false;
    return false;
}

int RinexFile::Rewind(bool dataOnly)
{
    NextEpoch(dataOnly);
    return 0;
}

void RinexFile::NextEpoch(bool) { hasEpoch_ = false; }

void RinexFile::ReadEpoch(ObsEpoch*, ObsHeader* changes)
{
    if (changes != nullptr) changes->flags = 0;
}

void RinexFile::TransferNavData() {}
void RinexFile::TransferMetData(int) {}
void RinexFile::TransferIonUtc() {}
void RinexFile::TransferSbasData() {}
bool RinexFile::HasNavData() { return false; }
int32_t RinexFile::GetBytesRead() { return 0; }

// Until the readers verify content, no file is accepted as of a kind; only
// "cannot be opened" is told apart for the companions.
int RinexFile::CheckObservationFile(int, const char*) { return kStatusInvalidObsFile; }

int RinexFile::CheckCompanionFile(int, const char* name)
{
    const plat::FileHandle h = plat::OpenRead(name != nullptr ? name : "");
    if (h == plat::kInvalidHandle) return kStatusCompanionOpen;
    plat::Close(h);
    return kStatusCompanionKind;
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
    for (int i = 0; i < ObsHeader::kMaxSystems; ++i) systemListIndex_[i] = writer_.SystemListIndex(i);
    return true;
}

bool RinexFile::WriteEpoch(ObsEpoch* epoch, ObsHeader* changes)
{
    if (epoch == nullptr) return false;
    const int status = writer_.WriteEpoch(*epoch, changes);
    if (status > 0) status_ = status;
    return status == kStatusOk;
}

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

int RinexFile::GetLastError() { return status_; }

// ---- Names.

void RinexFile::SetFileName(int type, const char* name)
{
    if (type < kFirstType || type > kLastType) return;
    const std::string value = name != nullptr ? name : "";
    NameOf(type) = value;
    if (type == kFirstType) DeriveCompanions(value);
}

// Short names (.yyO or .yyD) give .yyN .yyG .yyH .yyM .yyB; ".obs" names give
// ".nav" and ".met"; any other name has no companions.
void RinexFile::DeriveCompanions(const std::string& observation)
{
    for (int t = kFirstType + 1; t <= kLastType; ++t) NameOf(t).clear();
    const auto slash = observation.find_last_of("/\\");
    const auto dot = observation.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    const std::size_t ext = observation.size() - dot;  // with the dot

    auto replaced = [&](std::size_t at, const char* letters) {
        std::string s = observation;
        for (std::size_t i = 0; letters[i] != '\0'; ++i) s[at + i] = InCaseOf(s[at + i], letters[i]);
        return OnDisk(s);
    };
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

const char* RinexFile::GetFileName(int type)
{
    if (type < kFirstType || type > kLastType) return nullptr;
    return NameOf(type).c_str();
}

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
