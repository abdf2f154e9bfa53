#include "rtk/base_position_spp.h"

#include <cstdio>

#include "filter/trace_log.h"
#include "input/spp_solver.h"
#include "rtk/base_station.h"
#include "models/epoch_block.h"
#include "models/slot_number.h"

namespace {

// Slot of a satellite number (inverse of SatNumberOfSlot); -1 outside 1..96.
int SlotOfNumber(int number)
{
    if (number >= 1 && number <= 32) return number - 1;
    if (number >= 33 && number <= 64) return number + 31;
    if (number >= 65 && number <= 96) return number - 33;
    return -1;
}

} // namespace

bool ComputeBasePositionFromSpp(SppSolver& spp, EpochBlock& epoch, double xyz[3])
{
    bool sbasPresent = false;
    spp.LoadEpoch(epoch, &sbasPresent, true);
    spp.Solve(false);
    bool withoutSbas = false;
    if (spp.ok == 0) {
        if (!sbasPresent) return false;
        spp.LoadEpoch(epoch, &sbasPresent, false);
        spp.Solve(false);
        if (spp.ok == 0) return false;
        withoutSbas = true;
    }
    xyz[0] = spp.pos.X;
    xyz[1] = spp.pos.Y;
    xyz[2] = spp.pos.Z;
    char text[128];
    std::snprintf(text, sizeof text, "\nbase coord computed: %.3f %.3f %.3f\n", xyz[0], xyz[1], xyz[2]);
    TraceLog(text);

    // A solution that had to leave SBAS out says their ranges do not fit: none
    // of them may enter the filter either.
    if (withoutSbas) {
        const int rows = epoch.rowCount < EpochBlock::kMaxRows ? epoch.rowCount : EpochBlock::kMaxRows;
        for (int i = 0; i < rows; ++i) {
            const int slot = epoch.rows[i].slot;
            if (!IsSbasSlot(slot)) continue;
            epoch.code1Set.Reset(static_cast<uint16_t>(slot));
            epoch.code2Set.Reset(static_cast<uint16_t>(slot));
        }
    }

    const int count = spp.input.count < kSppTableIds ? spp.input.count : kSppTableIds;
    if (count == spp.usedCount) return true;
    for (int i = 0; i < count; ++i) {
        const int id = spp.input.ids[i];
        if (id < 1 || id > kSppMaxId) continue;
        const bool second = id > kSppSecondFrequency;
        const int number = second ? id - kSppSecondFrequency : id;
        const int slot = SlotOfNumber(number);
        if (slot < 0 || IsSbasSlot(slot)) continue;
        const uint32_t status = spp.input.sat[number].status;
        if (!second && (status & kSppRejectedBits) != 0) epoch.code1Set.Reset(static_cast<uint16_t>(slot));
        if (second && (status & kSppRejectedSecond) != 0) epoch.code2Set.Reset(static_cast<uint16_t>(slot));
    }
    return true;
}

bool BaseStation::ComputeFromSpp(EpochBlock& epoch, double xyz[3])
{
    return ComputeBasePositionFromSpp(spp, epoch, xyz);
}
