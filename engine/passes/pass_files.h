#pragma once

// The solution and state files of the passes as each pass starts, opens and
// ends them, and the scratch files a run leaves for its next pass.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "passes/pass_list.h"
#include "passes/pass_runner.h"
#include "passes/run_cause_record.h"
#include "passes/run_files.h"

// A pass's direction starts: the engine turns its input, a backward pass
// without epochs fails the run, and the direction's state file is closed
// and its list cleared.
void StartPassDirection(PassEngine& engine, int pass, RunCauseRecord& outcome);

// A pass in direction d starts: the state file of the direction is closed
// and its list cleared.
void StartDirectionFiles(RunFiles& files, const PassFileSet& set, PassDirection d);

// The pass's own pair opened when it saves states (a forward pass after one
// that saved its updated states keeps those), its list cleared, and the
// other direction's list read back from its last entry.
void OpenDirectionFiles(RunFiles& files, const PassFileSet& set, PassDirection d, bool saveProjected, bool saveUpdated,
                        const PassHistory& previous);

// The files of a pass as it starts: its direction's pair, compare.bin of a
// smoothing pass with its dump, then the engine's own.
void OpenPassFiles(PassEngine& engine, const PassPlan& plan, const PassHistory& previous);

// An epoch's record into the files of a pass in direction d: its index
// entry and record, and its state when the pass saves updated states.  A
// forward pass after one that saved its updated states keeps those.
template <class State>
void WritePassEpoch(RunFiles& files, const PassFileSet& set, PassDirection d, bool saveUpdated,
                    const PassHistory& previous, const GpsTime& t, const State& state, const std::uint8_t* record,
                    std::size_t size)
{
    if (d == PassDirection::Forward && previous.savedUpdated && saveUpdated) return;
    const DirectionFiles& own = set.Of(d);
    WriteIndexedEpoch(files, *own.list, *own.solution, *own.state, t, saveUpdated ? &state : nullptr, record, size);
}

// The record of an entry from the files of the direction a pass in d pairs
// with, and its state when the previous pass saved updated states.
template <std::size_t kSize, class Solution, class State>
bool ReadPairedEpoch(const PassFileSet& set, PassDirection d, const PassHistory& previous, const EpochFileIndex& entry,
                     Solution* solution, State* state, Solution (*decode)(const std::uint8_t*))
{
    const DirectionFiles& other = set.Of(d == PassDirection::Backward ? PassDirection::Forward : PassDirection::Backward);
    return ReadIndexedEpoch<kSize>(entry, *other.solution, *other.state, solution,
                                   previous.savedUpdated ? state : nullptr, decode);
}

// The end of a pass's files after its last epoch: the engine's own end,
// then the compare dump its read-back wrote closed.
void EndPassFiles(PassEngine& engine, const PassPlan& plan);

// compare.bin for a smoothing pass: rewritten in place from its first record
// after an earlier smoothing pass wrote it (nothing to rewrite without
// records), else made anew with an empty index.  Whether it is open.
bool OpenCompareFile(RunFiles& files, const CompareFileSet& compare);

// A smoothing pass's record of the epoch at t into compare.bin: appended,
// with its index entry (plotPosition, the record's offset, t), while the
// pass writes the file anew; written over the earlier smoothing pass's
// record at t (a backward pass wrote them back in time) while it rewrites
// the file, *rewritten then that record's entry.  False without the file,
// without a record of the earlier pass at t, or when the record could not
// be written (recorded as failed).
bool PutCompareRecord(RunFiles& files, const CompareFileSet& compare, const GpsTime& t, std::int32_t plotPosition,
                      const std::uint8_t* record, std::size_t size, EpochFileIndex* rewritten = nullptr);

// Where the plot points that followed the last rewritten record's began: the
// plot position of the index entry written after it, -1 after the last.
std::int32_t NextPlotPosition(const CompareFileSet& compare);

// compare.bin of a finished smoothing pass read back from its start, each
// record of size bytes handed to onRecord, and closed.  Whole when it holds
// every record its index lists and nothing more; a file that cannot be read
// back whole is recorded as failed.
template <class OnRecord>
bool ReadCompareFileBack(RunFiles& files, const CompareFileSet& compare, std::size_t size, OnRecord&& onRecord)
{
    RunFile& file = *compare.file;
    files.Close(file);
    if (!files.Open(file, "compare.bin", "rb")) return false;
    std::vector<std::uint8_t> bytes(size);
    int count = 0;
    std::size_t got = 0;
    while ((got = std::fread(bytes.data(), 1, size, file.f)) == size) {
        ++count;
        onRecord(bytes.data());
    }
    const bool whole = got == 0 && std::feof(file.f) != 0 && count == compare.list->Count();
    files.Close(file);
    if (!whole) files.RecordFailure("compare.bin", "cannot be read back");
    return whole;
}

// The pass's records whole on disk; a failed flush is recorded.
void FlushDirectionFiles(RunFiles& files, const PassFileSet& set);

// The end of a run's files: the scratch files every pass engine leaves, and
// the engine's own, removed unless the run writes debug output; the rest
// moved into the work folder, or, where a file there has the name, kept in
// the run's folder and named on the error stream.
void EndRunFiles(RunFiles& files, bool debug, std::initializer_list<const char*> own);
