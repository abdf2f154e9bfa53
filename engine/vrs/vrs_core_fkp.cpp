// The FKP query: area correction parameters around one base from the state
// published for a time.

#include <algorithm>

#include "vrs/vrs_core.h"

namespace {

// The state's base block of id; -1 when no block in use holds it.
int BaseBlockOf(const VrsState& state, int id)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (state.baseBlocks[b].baseId != -1 && state.baseBlocks[b].baseId == id) return b;
    return -1;
}

}  // namespace

void VrsCore::ComputeFkp(const GpsTime& t, FkpRecord* out, const char switches[kCorrectionSwitchCount], int id)
{
    if (out == nullptr) return;
    *out = FkpRecord{};
    if (id == -1 || stateHolder == nullptr) return;
    // Before the first publication a ring holder has no state: an empty record.
    const VrsAcquiredState state(*stateHolder, t);
    if (!state || !state->time.IsValid()) return;
    const int row = BaseBlockOf(*state, id);
    if (row < 0) return;

    // The state's switches are those of its epoch; the caller's valid letters
    // override them for this call only.
    char sw[kCorrectionSwitchCount];
    std::copy_n(state->options.correctionSwitches, kCorrectionSwitchCount, sw);
    ApplyCorrectionOptions(sw, switches);
    VrsBaseGM model;
    model.gloChannels = &gloChannels;
    model.FkpForBase(out, state.get(), sw, row);
}
