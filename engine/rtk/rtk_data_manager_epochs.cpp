// The RTK data manager's passes: the run settings with the processing window,
// the start of a pass in either direction and the base/rover epoch pair of
// each step.

#include <cmath>

#include "rtk/rtk_data_manager.h"

namespace {

// seconds of week in the week of anchor; invalid without an anchor.
GpsTime InWeekOf(const GpsTime& anchor, double seconds)
{
    if (!anchor.IsValid()) return GpsTime();
    return anchor + (seconds - anchor.GetSecOfWeek());
}

bool Given(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

} // namespace

void RtkDataManager::ApplySettings(const RunSettings& s)
{
    settings = s;
    excludedSatellites = s.excluded;
    // The data limits are known once the files are open; the input manager
    // learns them on its first backward start.
    if (receiverCount > 0 && !dataEnd.IsValid()) StartBackward();
    if (dataStart.IsValid()) windowStart = dataStart;
    if (dataEnd.IsValid()) windowEnd = dataEnd;
    // Seconds without a week belong to the week of the first (last) common
    // epoch, which a start of a pass in that direction finds.  Without files
    // the data limits stand in for it.
    if (Given(s.startSeconds)) {
        GpsTime t(s.startWeek, s.startSeconds);
        if (s.startWeek < 0) {
            StartForward();
            t = InWeekOf(epochAvailable ? currentTime : dataStart, s.startSeconds);
        }
        SetStartTime(t);
    }
    if (Given(s.endSeconds)) {
        GpsTime t(s.endWeek, s.endSeconds);
        if (s.endWeek < 0) {
            StartBackward();
            t = InWeekOf(epochAvailable ? currentTime : dataEnd, s.endSeconds);
        }
        SetEndTime(t);
    }
    reference = KnownBaselineRecord();
    for (int k = 1; k <= static_cast<int>(s.excluded.size()); ++k) {
        if (s.excluded.test(static_cast<std::size_t>(k - 1))) ExcludeSatellite(k, nullptr, nullptr);
    }
}

void RtkDataManager::StartForwardPass()
{
    direction = false;
    StartForward();
    UpdateVirtualStations();
}

void RtkDataManager::StartBackwardPass()
{
    direction = true;
    StartBackward();
    UpdateVirtualStations();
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
