#include "passes/pass_files.h"

#include <cstdio>

#include "platform/platform.h"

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
    const bool keepEarlier = !backward && previous.savedUpdated;
    if (saveProjected || (saveUpdated && !keepEarlier)) {
        files.Open(*own.state, backward ? "pFILEstateBw.LOG" : "pFILEstateFw.LOG", "w+b");
        files.Open(*own.solution, backward ? "pFILEBw.sol" : "pFILEFw.sol", "w+b");
    }
    own.list->Clear();
    EpochIndexList& other = *set.Of(backward ? PassDirection::Forward : PassDirection::Backward).list;
    if (other.Count() > 0) {
        other.lowerBound = 0;
        other.readPosition = other.Count() - 1;
    }
}

void FlushDirectionFiles(RunFiles& files, const PassFileSet& set)
{
    for (RunFile* f : {set.forward.solution, set.backward.solution, set.forward.state, set.backward.state})
        if (f->f != nullptr && std::fflush(f->f) != 0) files.RecordFailure(f->name, "write failed");
}

void RemoveScratchFiles(const RunFiles& files, std::initializer_list<const char*> own)
{
    for (const char* name : {"compare.bin", "pFILEBw.sol", "pFILEstateBw.LOG"}) plat::RemoveFile(files.PathOf(name));
    for (const char* name : own) plat::RemoveFile(files.PathOf(name));
}
