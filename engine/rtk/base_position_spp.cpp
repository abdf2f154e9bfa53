#include "rtk/base_position_spp.h"

#include "filter/trace_log.h"
#include "models/slot_number.h"
#include "models/spp_position.h"
#include "rtk/base_station.h"

bool ComputeBasePositionFromSpp(SppSolver& spp, EpochBlock& epoch, double xyz[3])
{
    // SBAS ranges are the first suspects; they are not judged one by one.
    static constexpr SppRetryRule kRule{IsSbasSlot, IsSbasSlot};
    return SolveEpochPosition(spp, epoch, kRule, TraceLog, xyz);
}

bool BaseStation::ComputeFromSpp(EpochBlock& epoch, double xyz[3])
{
    return ComputeBasePositionFromSpp(spp, epoch, xyz);
}
