#pragma once

// The files a run keeps in its work folder: C streams whose failures are
// recorded rather than ending the run, and the index lists that locate each
// epoch's records in the files of a pass so the next pass can pair them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "nep/gps_time.h"
#include "passes/pass_list.h"

// A stream of the run.  openedBefore stays set after a close, so a later
// pass can tell a file it made earlier in the run.
struct RunFile {
    std::FILE* f = nullptr;
    bool openedBefore = false;
    std::string name;
};

// A run keeps its files in a folder of its own inside the work folder, made
// anew when the run opens its first file: two runs in one work folder never
// meet in a file, and no name of the run meets a file the user keeps there.
// Only the end of the run moves what it keeps into the work folder.
class RunFiles {
public:
    explicit RunFiles(std::string folder) : folder_(std::move(folder)) {}
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // The work folder.
    const std::string& Folder() const { return folder_; }
    // The run's own folder; "" while the run has opened no file.  After the
    // run, the folder that keeps files the work folder had no room for.
    const std::string& RunFolder() const { return runFolder_.empty() ? keptFolder_ : runFolder_; }
    // The run's own folder, made when it is not there yet ("" when it cannot
    // be made).
    const std::string& MakeRunFolder();
    // A file of the run, in the run's own folder.
    std::string PathOf(const char* name) const;
    // Closes the file first; false, with the failure recorded, when it
    // cannot be opened.  A mode that writes anew replaces a file of that
    // name the run made, and nothing else: whatever else is there, a link
    // above all, fails the open.
    bool Open(RunFile& file, const std::string& name, const char* mode);
    // The end of the run, its files closed: the files named in scratch are
    // removed, the others take their names in the work folder, and the run's
    // folder is removed.  A name the work folder holds already is never
    // replaced: that file stays in the run's folder, which then stays too
    // (RunFolder names it until the next run); the names left there.
    std::vector<std::string> EndRun(const std::vector<std::string>& scratch);
    // A failed close of a written file is recorded.
    void Close(RunFile& file);
    // False when the file is not open or the write failed (recorded).
    bool Write(RunFile& file, const void* bytes, std::size_t size);
    void RecordFailure(const std::string& name, const char* what);
    // Files whose open, write or close failed, in order, as "name: what".
    const std::vector<std::string>& Failures() const { return failures_; }

private:
    std::string folder_;
    std::string runFolder_;
    std::string keptFolder_;  // an ended run's folder that keeps files
    std::vector<std::string> made_;  // names of the files the run created
    std::vector<std::string> failures_;
};

// A file of one pass: the stem and the pass index ("delta3.dat"); from pass
// 10 on the index is written whole, where one character after '0' would
// give ':' and, from pass 80, bytes that are no text.
std::string PassFileName(const char* stem, unsigned pass);

// The end of a file as a record offset; -1 without a file or past 2 GB.
int32_t EndOffset(std::FILE* f);

// Where an epoch's records lie: offsets in two files of a pass.  -1: no
// record was stored.
struct EpochFileIndex {
    int32_t first = -1;
    int32_t second = -1;
    GpsTime time;
};

// An index list with a read position and a lower bound.
struct EpochIndexList {
    void Clear()
    {
        entries.clear();
        entries.shrink_to_fit();
    }
    int Count() const { return static_cast<int>(entries.size()); }

    std::vector<EpochFileIndex> entries;
    int32_t readPosition = 0;
    int32_t lowerBound = 0;
};

// Whether a list was written back in time (by a backward pass); a list of
// one time, or none, runs forward.
bool RunsBackInTime(const EpochIndexList& list);

// The entry of time t in a list written in one time order, forward or back
// in time; -1 when there is none.
int FindEntryAt(const EpochIndexList& list, const GpsTime& t);

// The list the other direction wrote is walked from its earliest epoch on:
// its next entry into entry, when there is one not later than t (one
// earlier than t is an epoch the running pass lacks).
bool TakePairedEntry(EpochIndexList& list, const GpsTime& t, EpochFileIndex* entry);

// The record the pass in the other direction kept for the epoch at *t of a
// smoothing pass, from its list: whether it is there and can be read (read
// takes an entry and the record to fill, and reads the entry's state too
// where states were saved).  An entry before *t is an epoch the running
// pass lacks: *storedOnly is set and *t becomes its time.
template <class Solution, class Read>
bool PairStoredEpoch(EpochIndexList& list, GpsTime* t, Solution* stored, bool* storedOnly, Read read)
{
    EpochFileIndex entry;
    if (!TakePairedEntry(list, *t, &entry)) return false;
    const bool present = read(entry, stored) && stored->valid != 0;
    if (entry.time < *t) {
        *storedOnly = true;
        *t = entry.time;
    }
    return present;
}

// The epoch's entry (the ends of its solution and state files, its time)
// joins the list; then its state, when given, and its record are written.
// Failures are recorded.
template <class State>
void WriteIndexedEpoch(RunFiles& files, EpochIndexList& list, RunFile& solution, RunFile& stateFile, const GpsTime& t,
                       const State* state, const std::uint8_t* record, std::size_t size)
{
    EpochFileIndex entry;
    entry.first = EndOffset(solution.f);
    entry.second = EndOffset(stateFile.f);
    entry.time = t;
    list.entries.push_back(entry);
    if (state != nullptr && stateFile.f != nullptr && !state->Write(stateFile.f))
        files.RecordFailure(stateFile.name, "write failed");
    files.Write(solution, record, size);
}

// The record of the entry, decoded, and its state when one is asked for;
// false when either cannot be read (the record is then Solution{}).
template <std::size_t kSize, class Solution, class State>
bool ReadIndexedEpoch(const EpochFileIndex& entry, RunFile& solutionFile, RunFile& stateFile, Solution* solution,
                      State* state, Solution (*decode)(const std::uint8_t*))
{
    bool ok = true;
    if (state != nullptr)
        ok = entry.second >= 0 && stateFile.f != nullptr && std::fseek(stateFile.f, entry.second, SEEK_SET) == 0 &&
             state->Read(stateFile.f);
    if (solution == nullptr) return ok;
    *solution = Solution();
    std::uint8_t bytes[kSize];
    if (entry.first < 0 || solutionFile.f == nullptr || std::fseek(solutionFile.f, entry.first, SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof bytes, solutionFile.f) != sizeof bytes)
        return false;
    *solution = decode(bytes);
    return ok;
}

// The solution and state files of the passes of one direction with the list
// of their epochs, as an engine holds them.
struct DirectionFiles {
    RunFile* solution = nullptr;
    RunFile* state = nullptr;
    EpochIndexList* list = nullptr;
};

struct PassFileSet {
    DirectionFiles backward, forward;
    const DirectionFiles& Of(PassDirection d) const { return d == PassDirection::Backward ? backward : forward; }
};

// compare.bin of the smoothing passes, its index and its dump; rewrite once
// an earlier smoothing pass wrote it whole.
struct CompareFileSet {
    RunFile* file = nullptr;
    RunFile* dump = nullptr;
    EpochIndexList* list = nullptr;
    bool rewrite = false;
};
