/*
 * Keeps the state, solution and compare files through which one pass reads what an earlier one
 * wrote. Each direction owns a solution file, a state file and an index list; a pass clears its
 * own list and walks the other direction's from the last entry back. For a pass that is not
 * stopped, the runner goes through StartPassDirection, OpenPassFiles, EndPassFiles and
 * FlushDirectionFiles in that order. File failures gather in RunFiles, where the end of the run
 * finds them.
 */
#include "passes/pass_files.h"

#include <cstdio>

#include "foundation/diagnostics.h"
#include "platform/platform.h"

void StartPassDirection(PassEngine& engine, int pass, RunCauseRecord& outcome)
{
    const PassDirection d = DirectionOfPass(pass);
    engine.TurnInput(d);
    // The input has to be turned first, as the check is about this direction's first epoch. Only
    // the cause is recorded here; the pass itself goes on.
    if (d == PassDirection::Backward && !engine.Input().EpochAvailable()) outcome.Fail(RunCause::kNoEpochs);
    StartDirectionFiles(engine.Files(), engine.PassFiles(), d);
}

void StartDirectionFiles(RunFiles& files, const PassFileSet& set, PassDirection d)
{
    const DirectionFiles& own = set.Of(d);
    files.Close(*own.state);
    own.list->Clear();
}

void OpenDirectionFiles(RunFiles& files, const PassFileSet& set, PassDirection d, bool saveProjected, bool saveUpdated,
                        const PassHistory& previous)
{
    const bool backward = d == PassDirection::Backward;
    const DirectionFiles& own = set.Of(d);
    // If pass 0 saved updated states and pass 1 saves only updated ones, pass 1 opens nothing,
    // which matches WritePassEpoch returning early for it.
    const bool keepEarlier = !backward && previous.savedUpdated;
    if (saveProjected || (saveUpdated && !keepEarlier)) {
        files.Open(*own.state, backward ? "pFILEstateBw.LOG" : "pFILEstateFw.LOG", "w+b");
        files.Open(*own.solution, backward ? "pFILEBw.sol" : "pFILEFw.sol", "w+b");
    }
    own.list->Clear();
    EpochIndexList& other = *set.Of(backward ? PassDirection::Forward : PassDirection::Backward).list;
    // The other direction ran the opposite way in time, so its last entry is this pass's earliest
    // need: 5 entries give lowerBound 0 and readPosition 4.
    if (other.Count() > 0) {
        other.lowerBound = 0;
        other.readPosition = other.Count() - 1;
    }
}

void OpenPassFiles(PassEngine& engine, const PassPlan& plan, const PassHistory& previous)
{
    RunFiles& files = engine.Files();
    OpenDirectionFiles(files, engine.PassFiles(), DirectionOfPass(plan.pass), plan.saveProjected, plan.saveUpdated,
                       previous);
    bool compareOpen = false;
    if (plan.smooth) {
        const CompareFileSet compare = engine.CompareFiles();
        // A dump that cannot be made costs only the dump.
        if (engine.DebugOutput())
            files.Open(*compare.dump, PassFileName("compare", static_cast<unsigned>(plan.pass)), "wb");
        compareOpen = OpenCompareFile(files, compare);
    }
    engine.OpenOwnPassFiles(plan, compareOpen);
}

void EndPassFiles(PassEngine& engine, const PassPlan& plan)
{
    engine.EndOwnPassFiles(plan);
    engine.Files().Close(*engine.CompareFiles().dump);
}

bool OpenCompareFile(RunFiles& files, const CompareFileSet& compare)
{
    EpochIndexList& list = *compare.list;
    // A new file and a new index go together, since old entries would point at offsets that "w+b"
    // has cut away.
    if (!compare.rewrite) {
        list = EpochIndexList();
        return files.Open(*compare.file, "compare.bin", "w+b");
    }
    if (list.Count() == 0) return false;
    // The bounds are the reverse of those in OpenDirectionFiles: 5 entries give readPosition 0 and
    // lowerBound 4. "r+b" keeps the records to be overwritten.
    list.readPosition = 0;
    list.lowerBound = list.Count() - 1;
    return files.Open(*compare.file, "compare.bin", "r+b");
}

bool PutCompareRecord(RunFiles& files, const CompareFileSet& compare, const GpsTime& t, std::int32_t plotPosition,
                      const std::uint8_t* record, std::size_t size, EpochFileIndex* rewritten)
{
    RunFile& file = *compare.file;
    if (file.f == nullptr) return false;
    EpochIndexList& list = *compare.list;
    if (!compare.rewrite) {
        EpochFileIndex entry;
        entry.first = plotPosition;
        // Taken before the write, so it is where the record will begin: with 100-byte records the
        // third entry gets 200.
        entry.second = EndOffset(file.f);
        entry.time = t;
        list.entries.push_back(entry);
        return files.Write(file, record, size);
    }
    const int at = FindEntryAt(list, t);
    if (at < 0) return false;
    // NextPlotPosition counts on from this position, so it must be set for each rewritten record.
    list.readPosition = at;
    const EpochFileIndex& entry = list.entries[static_cast<std::size_t>(at)];
    // Copied before the seek, so the caller has the entry even when the rewrite then fails.
    if (rewritten != nullptr) *rewritten = entry;
    if (entry.second < 0 || std::fseek(file.f, entry.second, SEEK_SET) != 0) {
        files.RecordFailure(file.name, "cannot be rewritten");
        return false;
    }
    return files.Write(file, record, size);
}

std::int32_t NextPlotPosition(const CompareFileSet& compare)
{
    const EpochIndexList& list = *compare.list;
    const int next = list.readPosition + 1;
    // With 3 entries, readPosition 1 gives the plot position of entry 2, and readPosition 2 gives
    // -1.
    return next > 0 && next < list.Count() ? list.entries[static_cast<std::size_t>(next)].first : -1;
}

void FlushDirectionFiles(RunFiles& files, const PassFileSet& set)
{
    // A failure does not end the loop, so every open file is still flushed.
    for (RunFile* f : {set.forward.solution, set.backward.solution, set.forward.state, set.backward.state})
        if (f->f != nullptr && std::fflush(f->f) != 0) files.RecordFailure(f->name, "write failed");
}

void EndRunFiles(RunFiles& files, bool debug, std::initializer_list<const char*> own)
{
    std::vector<std::string> scratch;
    // A debug run passes an empty list to EndRun, so no file is named for removal.
    if (!debug) {
        scratch = {"compare.bin", "pFILEBw.sol", "pFILEstateBw.LOG"};
        scratch.insert(scratch.end(), own.begin(), own.end());
    }
    const std::vector<std::string> left = files.EndRun(scratch);
    if (left.empty()) return;
    std::string text = "Files of the run kept in " + files.RunFolder() + ", their names being taken in the work folder:";
    for (const std::string& name : left) text += " " + name;
    Diagnostic(text + "\n", DiagStream::Err);
}
