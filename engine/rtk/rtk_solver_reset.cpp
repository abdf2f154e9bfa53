// The reset dispatcher of the epoch solver: every restart of the filter that
// the solver decides on or the engine requests goes through Reset.

#include <cstring>
#include <string>

#include "filter/trace_log.h"
#include "foundation/text.h"
#include "rtk/rtk_solver.h"

namespace {

void ResetSmoother(ContrastRatioFilter& f)
{
    if (f.Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

struct ResetKind {
    int type;
    const char* line;
    int flags;
};

constexpr ResetKind kResetKinds[] = {
    {2, ": Kalman Filter Ambiguities and Pos/Clock reset", ResetN1 | ResetN2 | ResetPosClock},
    {7, ": Whole RTK reset", ResetAll},
    {8, ": Kalman Filter Soft reset", ResetSoft},
    {9, ": Whole Kalman Filter reset", ResetAll},
    {10, ": Kalman Filter L2 reset", ResetN2},
    {11, ": Kalman Filter L1&L2 reset", ResetN1 | ResetN2},
};

} // namespace

void RtkSolver::Reset(int type, int reason)
{
    solution.resetType = type;
    solution.resetReason = reason;
    // The elapsed time handed to the ambiguity search restarts here.
    firstEpochMs = currentMs;
    ResetSmoother(carr1ResidSmoother);
    ResetSmoother(carr2ResidSmoother);
    prevSigma3d = 999.0;
    validEpochCount = 0;
    gst.Restart();
    TraceLog(("\nRESET TYPE: " + text::Int(type, 0) + "\n").c_str());

    const ResetKind* kind = nullptr;
    for (const ResetKind& k : kResetKinds)
        if (k.type == type) kind = &k;
    if (!kind) return;

    // Whole seconds of the week as the 32-bit time gives them.
    TraceLog(("\r\n" + text::Int(currentMs / 1000, 0) + kind->line).c_str());
    if (type == 2 || type == 7 || type == 9 || type == 11) ResetSmoother(carr1ResidSmoother);
    if (type == 2 || type == 7 || type == 9 || type == 10 || type == 11) ResetSmoother(carr2ResidSmoother);

    if (type == 7) {
        waasBias.header.activeMask = 0;
        for (GlnBiasFilter* f : {static_cast<GlnBiasFilter*>(&glnCode1Bias), static_cast<GlnBiasFilter*>(&glnCode2Bias),
                                 static_cast<GlnBiasFilter*>(&glnCarr1Bias), static_cast<GlnBiasFilter*>(&glnCarr2Bias)})
            f->header.activeMask = 0;
        if (baseStation.source != BaseStation::kSourceGiven) {
            baseStation.id = -1;
            baseStation.source = BaseStation::kSourceUnknown;
        }
    }
    if (type == 2 || type == 7 || type == 9) {
        roverState.positionAvailable = 0;
        roverState.position.valid = 0;
    }
    // A whole-filter reset restarts the filter first: the snapshot and flag
    // tables must not survive into the re-initialised epoch either way.
    if (type == 9) filter.Reset(kind->flags);
    if (type == 7 || type == 9) {
        codeSnapshotMs = -1;
        codeSnapshotSet.Clear();
        std::memset(previousFlags, 0, sizeof previousFlags);
    }
    if (type != 9) filter.Reset(kind->flags);
}
