/*
 * Gives a host read access to what a core has published, as counts or as text dumps, and passes
 * the logging calls straight on to the log service. The readers start at StateOf, which folds a
 * null core and an unpublished state into one null, and then hand the state to a file member's
 * Write when the debug-files switch is on. Only WriteStat acts on the core: it ends by resetting
 * it. The file members keep their handles between calls, so successive dumps append to one open
 * file.
 */
#include "vrs/vrs_debug.h"

#include <new>

#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"

namespace {

struct MeasCounts {
    int l1All = 0;
    int l2All = 0;
    int l1Fixed = 0;
    int l2Fixed = 0;
};

// The three sets are merged before counting, so a satellite present in more than one of them
// counts once.
VrsSatSet AllL1(const VrsAmbiguityBlock& a)
{
    VrsSatSet all = a.ambFixedL1;
    all |= a.ambDatumL1;
    all |= a.ambFreeL1;
    return all;
}

VrsSatSet AllL2(const VrsAmbiguityBlock& a)
{
    VrsSatSet all = a.ambFixedL2;
    all |= a.ambDatumL2;
    all |= a.ambFreeL2;
    return all;
}

MeasCounts CountsOf(const VrsAmbiguityBlock& a)
{
    return {AllL1(a).Count(), AllL2(a).Count(), a.ambFixedL1.Count(), a.ambFixedL2.Count()};
}

void Store(int* out, int value)
{
    if (out != nullptr) *out = value;
}

const VrsState* StateOf(const VrsCore* core) { return core != nullptr ? core->PeekCurrentState() : nullptr; }

// Free blocks carry id -1, so -1 is never a base's id.
MeasCounts CountsOfBase(const VrsState& state, int baseId)
{
    for (int b = 0; baseId != -1 && b < kVrsMaxBases; ++b)
        if (state.baseBlocks[b].baseId == baseId) return CountsOf(state.filterBlocks[b].ambiguities);
    return {};
}

// The first four numbers add up over the bases, the last two count satellites common to all of
// them. Two bases with L1 sets {1,2,3} and {2,3,4} give an L1 sum of 6 and a common count of 2.
void WriteStatLine(std::FILE* file, const VrsState& state, int epoch, double seconds)
{
    MeasCounts sum;
    // Full sets are the neutral start for the intersections below. With no occupied block they
    // would stay full, which is why `any` forces the printed common counts to 0.
    VrsSatSet commonL1(~0u, ~0u), commonL2(~0u, ~0u);
    bool any = false;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (state.baseBlocks[b].baseId == -1) continue;
        const VrsAmbiguityBlock& a = state.filterBlocks[b].ambiguities;
        const MeasCounts c = CountsOf(a);
        sum.l1All += c.l1All;
        sum.l2All += c.l2All;
        sum.l1Fixed += c.l1Fixed;
        sum.l2Fixed += c.l2Fixed;
        commonL1 &= AllL1(a);
        commonL2 &= AllL2(a);
        any = true;
    }
    std::fprintf(file, "%05d %7.0lf ", epoch, seconds);
    std::fprintf(file, " %2d %2d %2d %2d", sum.l1All, sum.l2All, sum.l1Fixed, sum.l2Fixed);
    std::fprintf(file, "      %2d %2d", any ? commonL1.Count() : 0, any ? commonL2.Count() : 0);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace

// The switch is tested before the handle: switching off yields null but leaves an open file open,
// and switching on again continues it without truncation. A failed open leaves the handle empty,
// so the next call tries again.
std::FILE* VrsOpenDebugFile(VrsDebugFile& file, const char* name)
{
    if (!VrsIsDebugFiles()) return nullptr;
    if (!file) file.reset(std::fopen(VrsFilePath(name).c_str(), "w"));
    return file.get();
}

void VrsDebug::GetMeasCounts(const VrsCore* core, int baseId, int* l1All, int* l2All, int* l1First, int* l2First)
{
    const VrsState* state = StateOf(core);
    const MeasCounts c = state != nullptr ? CountsOfBase(*state, baseId) : MeasCounts{};
    Store(l1All, c.l1All);
    Store(l2All, c.l2All);
    Store(l1First, c.l1Fixed);
    Store(l2First, c.l2Fixed);
}

char* VrsDebug::GetMessageBuffer() { return VrsLogMessageBuffer(); }
int* VrsDebug::GetEpoch() { return VrsLogEpoch(); }
bool VrsDebug::GetMatrixDump() { return VrsIsMatrixDump(); }
bool VrsDebug::GetDebugFiles() { return VrsIsDebugFiles(); }
int VrsDebug::OpenLog(const char* path) { return VrsOpenLog(path); }
void VrsDebug::SetEcho(bool on) { VrsSetEcho(on); }
void VrsDebug::SetFileLog(bool on) { VrsSetFileLog(on); }
void VrsDebug::SetMatrixDump(bool on) { VrsSetMatrixDump(on); }
void VrsDebug::SetDebugFiles(bool on) { VrsSetDebugFiles(on); }
void VrsDebug::Message(const char* text, bool echo) { VrsLogMessage(text, echo); }
void VrsDebug::Error(const char* text) { VrsLogError(text); }

void VrsDebug::WriteEstimates(const VrsCore* core, unsigned count)
{
    const VrsState* state = StateOf(core);
    if (state != nullptr && VrsIsDebugFiles()) estimates.Write(*state, count);
}

void VrsDebug::WriteAmbiguitiesL1(const VrsCore* core, unsigned count)
{
    const VrsState* state = StateOf(core);
    // A state that is not null implies a core that is not null, so core can be dereferenced here.
    if (state != nullptr && VrsIsDebugFiles()) ambiguities[0].Write(*state, core->currentTime, count);
}

void VrsDebug::WriteAmbiguitiesL2(const VrsCore* core, unsigned count)
{
    const VrsState* state = StateOf(core);
    if (state != nullptr && VrsIsDebugFiles()) ambiguities[1].Write(*state, core->currentTime, count);
}

void VrsDebug::WriteBiases(const VrsCore* core)
{
    const VrsState* state = StateOf(core);
    if (state != nullptr && VrsIsDebugFiles()) biases.Write(*state, core->filt);
}

// The reset happens even when no line is written; only a null core skips it. The line has to come
// first, because it reads the state that the core published before the reset.
void VrsDebug::WriteStat(VrsCore* core, int epoch, double seconds, int flags)
{
    if (core == nullptr) return;
    const VrsState* state = core->PeekCurrentState();
    std::FILE* file = VrsIsFileLog() && state != nullptr ? VrsOpenDebugFile(stat, "stat.out") : nullptr;
    if (file != nullptr) WriteStatLine(file, *state, epoch, seconds);
    core->Reset(flags);
}

VrsDebugInterface* CreateVrsDebug() { return new (std::nothrow) VrsDebug(); }

// The interface's virtual destructor lets this delete reach the file members, which close their
// files. Null is accepted, as delete ignores it.
void DeleteVrsDebug(VrsDebugInterface* debug) { delete debug; }
