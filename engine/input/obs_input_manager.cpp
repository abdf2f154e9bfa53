/*
 * Opens the receivers' observation files, passes their navigation, ionosphere and meteorological
 * data to the shared stores, and keeps the settings that a pass over the epochs obeys. A path goes
 * through the duplicate test and the format check into AddReceiverObject, which opens the file,
 * transfers its data and fills the next slot; receiverCount says how many slots are in use.
 * Receiver 0 also supplies the base signal groups. Signal preferences must be set before files are
 * added, because the groups are chosen there. CloseAll drops the files and times for a new set,
 * while CloseFiles and RewindAll keep the receivers.
 */
#include "input/obs_input_manager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <system_error>

#include "formats/nerix_file.h"
#include "formats/tav_file_set.h"
#include "nep/nep.h"

namespace {

// Error codes of Open after which the file's navigation data are unusable.
constexpr int kNavDataUnreadable[] = {7, 8};

bool StartsWithNoCase(const char* text, const char* prefix)
{
    // A missing string matches no prefix, so a file that names no receiver type is not taken for
    // the affected handheld.
    if (text == nullptr) return false;
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The path as the file system resolves it (links and "./" removed), so that
// two spellings of one file compare equal.
std::string ResolvedPath(const char* path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    return ec ? std::string(path) : p.string();
}

// The handheld whose firmware writes unusable ephemerides.
bool IsAffectedHandheld(FormatFile& f)
{
    const char* type = f.GetReceiverType();
    return (StartsWithNoCase(type, "PS6") || StartsWithNoCase(type, "PocketSurvey 6")) &&
           StartsWithNoCase(f.GetReceiverVersion(), "KFW 3.2.5");
}

bool ValidSatellite(int sat) { return sat >= 1 && sat <= kInputSatellites; }

} // namespace

ObsInputManager::ObsInputManager(int maxReceivers)
{
    ephemeris.SetServices(&services);
    // This reserves memory without creating slots; AddReceiverObject appends them. The clamp to 0
    // keeps a negative count from becoming a huge size_t.
    slots.reserve(static_cast<size_t>(std::max(maxReceivers, 0)));
    exclusionWindows.reserve(64);
    ClearSatelliteExclusions();
}

bool ObsInputManager::IsOpenPath(const char* path)
{
    const std::string wanted = ResolvedPath(path);
    for (int i = 0; i < receiverCount; ++i) {
        FormatFile* f = slots[i].file.get();
        if (f == nullptr || f->GetPath() == nullptr) continue;
        // Two files that both exist are the same only when they are one file;
        // case-sensitive names that differ in case are two files.
        std::error_code ec;
        if (std::filesystem::exists(path, ec) && std::filesystem::exists(f->GetPath(), ec)) {
            if (std::filesystem::equivalent(f->GetPath(), path, ec) && !ec) return true;
            continue;
        }
        // Reached when at least one of the two paths cannot be found on disk, so the names are
        // what is left to compare: "Rover.obs" and "rover.obs" then count as one file.
        if (EqualNoCase(f->GetPath(), path) || EqualNoCase(ResolvedPath(f->GetPath()), wanted)) return true;
    }
    return false;
}

int ObsInputManager::AddReceiverFile(const char* path, bool keepNavData)
{
    if (path == nullptr || *path == '\0') return -1;
    if (IsOpenPath(path)) return -2;
    std::unique_ptr<FormatFile> file;
    if (TavFileSet().CheckFile(NEP_FILE_B, path) == 0) {
        file = std::make_unique<TavFileSet>();
        file->SetFileName(NEP_FILE_B, path);
    } else if (NerixFile().CheckFile(NEP_FILE_NERIX, path) == 0) {
        file = std::make_unique<NerixFile>();
        file->SetFileName(NEP_FILE_NERIX, path);
    } else {
        return -1;
    }
    return AddReceiverObject(std::move(file), keepNavData);
}

int ObsInputManager::AddReceiverObject(std::unique_ptr<FormatFile> file, bool keepNavData)
{
    if (!file) return -1;
    if (file->GetPath() != nullptr && IsOpenPath(file->GetPath())) return -2;
    // The sinks are members of this manager declared before slots; members are destroyed in
    // reverse order, so the slots' files go first.
    file->SetDataSinks(&ephemeris, &services);
    if (!file->Open()) return -1;

    // Open can succeed and still leave an error code. With 7 or 8 the receiver is added without
    // navigation data, even when keepNavData is set; keepNavData overrides the handheld test
    // alone.
    const int error = file->GetLastError();
    const bool navUnreadable = std::find(std::begin(kNavDataUnreadable), std::end(kNavDataUnreadable), error) !=
                               std::end(kNavDataUnreadable);
    if (!navUnreadable && (keepNavData || !IsAffectedHandheld(*file))) file->TransferNavData();
    file->TransferIonUtc();
    // receiverCount has not been raised yet, so it is the index this file is about to get.
    file->TransferMetData(receiverCount);

    const GpsTime first = file->GetStartTime();
    if (first.IsValid()) {
        if (!earliestFirstEpoch.IsValid() || first < earliestFirstEpoch) earliestFirstEpoch = first;
        if (!latestFirstEpoch.IsValid() || latestFirstEpoch < first) latestFirstEpoch = first;
    }

    const int index = receiverCount;
    // A slot left by an earlier set of files is reused. Appending may move the whole vector, so
    // references to slots taken before this call may dangle; the one below is taken after it.
    if (static_cast<int>(slots.size()) <= index) slots.emplace_back();
    ReceiverSlot& slot = slots[index];
    slot.file = std::move(file);
    // A new file starts from a fresh signal choice and repair: the previous
    // file's choice or milliseconds must not carry over.
    slot.clockRepair = ClockJumpRepair();
    slot.sessionStats = SessionStats();
    std::fill(std::begin(slot.satelliteSeen), std::end(slot.satelliteSeen), false);
    ++receiverCount;

    FormatFile& f = *slot.file;
    ClockJumpRepair& r = slot.clockRepair;
    // The second frequency is used when the file has phase of either L2 group. The preference
    // decides when both are present; a file with P phase alone gets kGroupL2P even with preferL2P
    // false.
    if (useL2 && (f.HasPhase(kGroupL2P) || f.HasPhase(kGroupL2Civil))) {
        r.frequencyCount = 2;
        if (f.HasPhase(kGroupL2P) && (preferL2P || !f.HasPhase(kGroupL2Civil))) r.l2Group = kGroupL2P;
    }
    if (f.HasPhase(kGroupL1P) && (preferL1P || !f.HasPhase(kGroupL1CA))) r.l1Group = kGroupL1P;
    // The first receiver is the base, and its groups are copied for the base history. A
    // single-frequency base gets kGroupL2P as its L2 group.
    if (index == 0) {
        baseL1Group = r.l1Group;
        baseL2Group = r.frequencyCount > 1 ? r.l2Group : kGroupL2P;
        baseFrequencyCount = r.frequencyCount;
    }
    if (keepFilesClosed) f.SetOpen(false);
    return index;
}

bool ObsInputManager::FitL2GroupToFiles()
{
    const int other = sessionL2Group == kGroupL2P ? kGroupL2Civil : kGroupL2P;
    // allOther starts false without receivers, so nothing changes then. With the session on P, one
    // file holding both groups and one holding civil alone switch to civil; a P-only file beside a
    // civil-only file changes nothing.
    bool allPreferred = true, allOther = receiverCount > 0;
    for (int i = 0; i < receiverCount && i < static_cast<int>(slots.size()); ++i) {
        FormatFile* f = slots[static_cast<std::size_t>(i)].file.get();
        if (f == nullptr) return false;
        allPreferred = allPreferred && f->HasPhase(sessionL2Group);
        allOther = allOther && f->HasPhase(other);
    }
    if (allPreferred || !allOther) return false;
    sessionL2Group = other;
    preferL2P = other == kGroupL2P;
    return true;
}

// Out-of-range masks fall back to 10 degrees instead of the nearest limit: 95 gives 10, not 90.
void ObsInputManager::SetElevationMask(int deg) { elevationMaskDeg = deg < 0 || deg > 90 ? 10 : deg; }

void ObsInputManager::SetDecimationInterval(double seconds)
{
    // 0 turns decimation off in PassesDecimation; NaN, infinite and negative intervals end up
    // there too.
    decimationInterval = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void ObsInputManager::SetMinReceiversPerEpoch(int n) { minReceiversPerEpoch = n <= 0 ? 1 : n; }

bool ObsInputManager::LoadPreciseProducts(const char* path, int kind)
{
    return kind >= 0 && ephemeris.LoadPreciseProducts(path, static_cast<unsigned>(kind));
}

void ObsInputManager::LoadTimes(GpsTime*& start, GpsTime*& end)
{
    // With one end of the window set, the loaders still get the earliest first epoch and a null
    // end.
    if (windowStart.IsValid() && windowEnd.IsValid()) {
        start = &windowStart;
        end = &windowEnd;
    } else {
        start = &earliestFirstEpoch;
        end = nullptr;
    }
}

bool ObsInputManager::LoadIonexFile(const char* folder)
{
    GpsTime* start;
    GpsTime* end;
    LoadTimes(start, end);
    services.LoadIonexFolder(folder, start, end);
    return services.IsIonexLoaded();
}

bool ObsInputManager::LoadSbasData(const char* folder, int geo)
{
    GpsTime* start;
    GpsTime* end;
    LoadTimes(start, end);
    services.LoadSbasFiles(folder, geo, start, end);
    return services.IsSbasLoaded();
}

void ObsInputManager::SetStartTime(const GpsTime& t)
{
    // A time outside the data span leaves the old window start in place. While dataStart or
    // dataEnd is not valid, that side is not checked; StartBackward fills them.
    if (!t.IsValid() || (dataStart.IsValid() && t < dataStart) || (dataEnd.IsValid() && dataEnd < t)) return;
    windowStart = t;
}

void ObsInputManager::SetEndTime(const GpsTime& t)
{
    if (!t.IsValid() || (dataStart.IsValid() && t < dataStart) || (dataEnd.IsValid() && dataEnd < t)) return;
    windowEnd = t;
}

void ObsInputManager::ExcludeSatellite(int sat, const GpsTime* from, const GpsTime* to)
{
    if (!ValidSatellite(sat)) return;
    if (from == nullptr && to == nullptr) {
        excluded[sat - 1] = true;
        return;
    }
    ExclusionWindow w;
    w.svIndex = sat - 1;
    // One time: from then on, or up to then.
    w.from = from != nullptr ? *from : GpsTime(0, 0.0);
    w.to = to != nullptr ? *to : GpsTime(1 << 30, 0.0);
    exclusionWindows.push_back(w);
    hasExclusionWindows[sat - 1] = true;
}

void ObsInputManager::IncludeSatellite(int sat)
{
    // Windows set by ExcludeSatellite stay in force; ClearSatelliteExclusions removes them.
    if (ValidSatellite(sat)) excluded[sat - 1] = false;
}

void ObsInputManager::ClearSatelliteExclusions()
{
    std::fill(std::begin(excluded), std::end(excluded), false);
    std::fill(std::begin(hasExclusionWindows), std::end(hasExclusionWindows), false);
    exclusionWindows.clear();
}

bool ObsInputManager::IsExcluded(int sat, const GpsTime& t) const
{
    // A number outside 1-96 counts as excluded, which also keeps the array indexes in range.
    if (!ValidSatellite(sat)) return true;
    if (excluded[sat - 1]) return true;
    if (!hasExclusionWindows[sat - 1]) return false;
    for (const ExclusionWindow& w : exclusionWindows)
        if (w.svIndex == sat - 1 && !(t < w.from) && !(w.to < t)) return true;
    return false;
}

void ObsInputManager::CloseAll()
{
    for (int i = 0; i < receiverCount; ++i) {
        ReceiverSlot& s = slots[i];
        s.file.reset();
        s.delivered = false;
        s.readInSync = false;
        s.clockRepair.Reset();
        s.sbas.Reset();
        std::fill(&s.slipAccumulator[0][0], &s.slipAccumulator[0][0] + sizeof s.slipAccumulator, uint8_t{0});
        std::fill(&s.slipCarry[0][0], &s.slipCarry[0][0] + sizeof s.slipCarry, uint8_t{0});
    }
    epochAvailable = false;
    decimationInterval = 0.0;
    receiverCount = 0;
    forward = false;
    ephemeris.Clear();
    ResetTimes();
    services.Clear();
    applySbasCorrections = false;
}

void ObsInputManager::ResetTimes()
{
    dataStart = dataEnd = windowStart = windowEnd = currentTime = GpsTime();
    earliestFirstEpoch = latestFirstEpoch = GpsTime();
}

void ObsInputManager::CloseFiles()
{
    for (int i = 0; i < receiverCount; ++i) {
        ReceiverSlot& s = slots[i];
        // The file objects, receiverCount and the times survive, unlike in CloseAll.
        if (s.file) s.file->Close();
        s.delivered = false;
        s.clockRepair.Reset();
        std::fill(&s.slipAccumulator[0][0], &s.slipAccumulator[0][0] + sizeof s.slipAccumulator, uint8_t{0});
        std::fill(&s.slipCarry[0][0], &s.slipCarry[0][0] + sizeof s.slipCarry, uint8_t{0});
    }
}

void ObsInputManager::RewindAll()
{
    for (int i = 0; i < receiverCount; ++i) {
        ReceiverSlot& s = slots[i];
        if (s.file) {
            if (keepFilesClosed) s.file->SetOpen(true);
            s.file->Rewind(true);
            if (keepFilesClosed) s.file->SetOpen(false);
        }
        s.delivered = false;
        s.readInSync = false;
    }
}

int ObsInputManager::GetProgressPercent()
{
    double percent = 0.0;
    if (windowStart.IsValid() && windowEnd.IsValid()) {
        const double span = windowEnd - windowStart;
        if (!(span > 0.0)) return currentTime.IsValid() && !epochAvailable ? 100 : 0;
        // In a 3600 s window with currentTime 900 s after its start, a forward pass is at 25
        // percent and a backward pass at 75.
        percent = forward ? 100.0 * (currentTime - windowStart) / span : 100.0 * (windowEnd - currentTime) / span;
        if (!currentTime.IsValid() || !std::isfinite(percent)) return 0;
    } else {
        int64_t size = 0, read = 0;
        for (int i = 0; i < receiverCount; ++i) {
            if (!slots[i].file) continue;
            size += std::max<int64_t>(slots[i].file->GetFileSize(), 0);
            read += std::max<int64_t>(slots[i].file->GetBytesRead(), 0);
        }
        if (size <= 0) return 0;
        percent = static_cast<double>(100 * read / size);
    }
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

double ObsInputManager::GetCommonInterval()
{
    if (receiverCount < 2 || !slots[0].file || !slots[1].file) return 0.0;
    const double a = slots[0].file->GetInterval();
    const double b = slots[1].file->GetInterval();
    if (a == b) return a;
    // One interval below 1 s yields the other: 0.5 and 30 give 30. Two below 1 s yield the larger.
    if ((a < 1.0) != (b < 1.0)) return a < 1.0 ? b : a;
    if (a < 1.0) return std::max(a, b);
    // Whole-second intervals give their least common multiple: 20 and 30 have gcd 10, so 20 / 10 *
    // 30 = 60. The cap at 1e9 keeps the product within int64_t.
    const int64_t ia = static_cast<int64_t>(std::floor(std::min(a, 1e9) + 0.5));
    const int64_t ib = static_cast<int64_t>(std::floor(std::min(b, 1e9) + 0.5));
    return static_cast<double>(ia / std::gcd(ia, ib) * ib);
}
