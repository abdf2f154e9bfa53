// The RTK data manager's passes: the run settings with the processing window,
// the start of a pass in either direction and the base/rover epoch pair of
// each step.

#include "rtk/rtk_data_manager.h"

void RtkDataManager::ApplySettings(const RunSettings& s)
{
    excludedSatellites = s.excluded;
    PassInputManager::ApplySettings(s);
    reference = KnownBaselineRecord();
}

bool RtkDataManager::GetEpochPair(EpochBlock blocks[2], int mode)
{
    bool both = true;
    for (int r : {kBase, kRover}) {
        ObsEpoch& epoch = r == kBase ? baseEpoch : roverEpoch;
        const bool read = GetReceiverEpoch(r, &epoch, 0);
        if (!read) epoch.Clear();
        AssembleEpoch(epoch, &blocks[r], r == kBase, mode);
        if (!read) blocks[r].timeMs = -1;
        both = both && read;
    }
    TakeReference(roverEpoch);
    return both;
}
