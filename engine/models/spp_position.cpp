#include "models/spp_position.h"

#include <cstdio>

#include "input/spp_solver.h"
#include "models/epoch_block.h"
#include "models/slot_number.h"

namespace {

// A solution that had to leave a group out says its ranges do not fit: none
// of them may enter the filter either.
void DropGroup(EpochBlock& epoch, bool (*group)(int slot))
{
    const int rows = epoch.rowCount < EpochBlock::kMaxRows ? epoch.rowCount : EpochBlock::kMaxRows;
    for (int i = 0; i < rows; ++i) {
        const int slot = epoch.rows[i].slot;
        if (!group(slot)) continue;
        epoch.code1Set.Reset(static_cast<uint16_t>(slot));
        epoch.code2Set.Reset(static_cast<uint16_t>(slot));
    }
}

void DropRejected(const SppSolver& spp, EpochBlock& epoch, bool (*kept)(int slot))
{
    const int count = spp.input.count < kSppTableIds ? spp.input.count : kSppTableIds;
    if (count == spp.usedCount) return;
    for (int i = 0; i < count; ++i) {
        const int id = spp.input.ids[i];
        if (id < 1 || id > kSppMaxId) continue;
        const bool second = id > kSppSecondFrequency;
        const int number = second ? id - kSppSecondFrequency : id;
        const int slot = SlotOfSatNumber(number);
        if (slot < 0 || (kept != nullptr && kept(slot))) continue;
        const uint32_t status = spp.input.sat[number].status;
        if (!second && (status & kSppRejectedBits) != 0) epoch.code1Set.Reset(static_cast<uint16_t>(slot));
        if (second && (status & kSppRejectedSecond) != 0) epoch.code2Set.Reset(static_cast<uint16_t>(slot));
    }
}

} // namespace

bool SolveEpochPosition(SppSolver& spp, EpochBlock& epoch, const SppRetryRule& rule, void (*trace)(const char*),
                        double xyz[3])
{
    bool groupPresent = false;
    LoadSppRows(spp, epoch, rule.leftOutOnRetry, &groupPresent, true);
    spp.Solve(false);
    bool retried = false;
    if (spp.ok == 0) {
        if (!groupPresent) return false;
        LoadSppRows(spp, epoch, rule.leftOutOnRetry, &groupPresent, false);
        spp.Solve(false);
        if (spp.ok == 0) return false;
        retried = true;
    }
    xyz[0] = spp.pos.X;
    xyz[1] = spp.pos.Y;
    xyz[2] = spp.pos.Z;
    char text[128];
    std::snprintf(text, sizeof text, "\nbase coord computed: %.3f %.3f %.3f\n", xyz[0], xyz[1], xyz[2]);
    trace(text);
    if (retried) DropGroup(epoch, rule.leftOutOnRetry);
    DropRejected(spp, epoch, rule.keptWhenRejected);
    return true;
}
