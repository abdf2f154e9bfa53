/*
 * Keeps a run's streams in a temporary folder and walks the epoch lists that pair one pass with
 * the next. Open makes the folder on first use, while Write and Close add failures to a list
 * instead of stopping the run. EndRun moves what is left into the work folder and needs the
 * streams closed before it. The list functions rely on entries written in one time order.
 */
#include "passes/run_files.h"

#include <algorithm>
#include <limits>

#include "platform/platform.h"

RunFiles::~RunFiles()
{
    // A run that was never ended leaves nothing behind it.
    if (!runFolder_.empty()) {
        for (const std::string& name : plat::ListFiles(runFolder_)) plat::RemoveFile(plat::JoinPath(runFolder_, name));
        plat::RemoveFolder(runFolder_);
    }
}

std::string RunFiles::PathOf(const char* name) const
{
    return runFolder_.empty() ? std::string() : plat::JoinPath(runFolder_, name);
}

void RunFiles::RecordFailure(const std::string& name, const char* what) { failures_.push_back(name + ": " + what); }

const std::string& RunFiles::MakeRunFolder()
{
    if (runFolder_.empty()) {
        runFolder_ = plat::MakeTempFolder(folder_, ".nep-run-");
        keptFolder_.clear();
    }
    return runFolder_;
}

bool RunFiles::Open(RunFile& file, const std::string& name, const char* mode)
{
    // Closing comes before the new name is set, so a failed close is recorded under the old name.
    Close(file);
    file.name = name;
    MakeRunFolder();
    const std::string path = PathOf(name.c_str());
    const bool made = std::find(made_.begin(), made_.end(), name) != made_.end();
    if (mode[0] == 'w' && made) plat::RemoveFile(path);
    file.f = plat::OpenStream(path, mode);
    if (file.f != nullptr && mode[0] == 'w' && !made) made_.push_back(name);
    if (file.f == nullptr) {
        RecordFailure(name, "cannot be opened");
        return false;
    }
    file.openedBefore = true;
    return true;
}

std::vector<std::string> RunFiles::EndRun(const std::vector<std::string>& scratch)
{
    std::vector<std::string> left;
    if (runFolder_.empty()) return left;
    // Scratch files go first, so the listing below sees only files to keep.
    for (const std::string& name : scratch) plat::RemoveFile(PathOf(name.c_str()));
    for (const std::string& name : plat::ListFiles(runFolder_)) {
        // Whatever holds the name in the work folder (an input, a user's
        // file, an earlier run's output, a link) is not the run's to replace.
        if (!plat::RenameFileNoReplace(PathOf(name.c_str()), plat::JoinPath(folder_, name))) left.push_back(name);
    }
    if (!left.empty()) keptFolder_ = runFolder_;
    else plat::RemoveFolder(runFolder_);
    runFolder_.clear();
    made_.clear();
    return left;
}

void RunFiles::Close(RunFile& file)
{
    if (file.f == nullptr) return;
    // Buffered bytes may be written only here, so a full disk can show up first at the close. The
    // pointer is cleared either way, as the stream is gone after fclose even when that fails.
    if (std::fclose(file.f) != 0) RecordFailure(file.name, "write failed");
    file.f = nullptr;
}

bool RunFiles::Write(RunFile& file, const void* bytes, std::size_t size)
{
    if (file.f == nullptr) return false;
    if (std::fwrite(bytes, 1, size, file.f) != size) {
        RecordFailure(file.name, "write failed");
        return false;
    }
    return true;
}

int32_t EndOffset(std::FILE* f)
{
    if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long at = std::ftell(f);
    if (at < 0 || at > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(at);
}

std::string PassFileName(const char* stem, unsigned pass)
{
    return std::string(stem) + std::to_string(pass) + ".dat";
}

bool RunsBackInTime(const EpochIndexList& list)
{
    return !list.entries.empty() && list.entries.front().time > list.entries.back().time;
}

int FindEntryAt(const EpochIndexList& list, const GpsTime& t)
{
    const std::vector<EpochFileIndex>& e = list.entries;
    if (e.empty()) return -1;
    const bool forward = !RunsBackInTime(list);
    // Flipping the comparison lets one binary search serve both directions. With times 30, 20, 10
    // and t = 20, the entry 30 counts as before 20 and the search stops at index 1; with t = 25 it
    // stops there too, but the times differ and the result is -1.
    const auto before = [forward](const EpochFileIndex& entry, const GpsTime& at) {
        return forward ? entry.time < at : entry.time > at;
    };
    const auto it = std::lower_bound(e.begin(), e.end(), t, before);
    if (it == e.end() || !(it->time == t)) return -1;
    return static_cast<int>(it - e.begin());
}

bool TakePairedEntry(EpochIndexList& list, const GpsTime& t, EpochFileIndex* entry)
{
    // The position counts down because the other pass wrote its earliest epoch last. With times
    // 30, 20, 10, position 2 and t = 20, the first call takes 10 and the second takes 20; a third
    // finds 30 later than t and leaves the position at 0.
    const int at = list.readPosition;
    if (at < list.lowerBound || at < 0 || at >= list.Count() || list.entries[static_cast<std::size_t>(at)].time > t)
        return false;
    *entry = list.entries[static_cast<std::size_t>(at)];
    list.readPosition = at - 1;
    return true;
}
