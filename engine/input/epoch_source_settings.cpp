#include "input/epoch_source_settings.h"

#include <cmath>

#include "input/obs_input_manager.h"

namespace {

// seconds of week in the week of anchor; invalid without an anchor.
GpsTime InWeekOf(const GpsTime& anchor, double seconds)
{
    if (!anchor.IsValid()) return GpsTime();
    return anchor + (seconds - anchor.GetSecOfWeek());
}

bool Given(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

} // namespace

void ApplyRunSettings(ObsInputManager& input, const RunSettings& s)
{
    // The data limits are known once the files are open; the input manager
    // learns them on its first backward start.
    if (input.receiverCount > 0 && !input.dataEnd.IsValid()) input.StartBackward();
    if (input.dataStart.IsValid()) input.windowStart = input.dataStart;
    if (input.dataEnd.IsValid()) input.windowEnd = input.dataEnd;
    // Seconds without a week belong to the week of the first (last) common
    // epoch, which a start of a pass in that direction finds.  Without files
    // the data limits stand in for it.
    if (Given(s.startSeconds)) {
        GpsTime t(s.startWeek, s.startSeconds);
        if (s.startWeek < 0) {
            input.StartForward();
            t = InWeekOf(input.epochAvailable ? input.currentTime : input.dataStart, s.startSeconds);
        }
        input.SetStartTime(t);
    }
    if (Given(s.endSeconds)) {
        GpsTime t(s.endWeek, s.endSeconds);
        if (s.endWeek < 0) {
            input.StartBackward();
            t = InWeekOf(input.epochAvailable ? input.currentTime : input.dataEnd, s.endSeconds);
        }
        input.SetEndTime(t);
    }
    for (int k = 1; k <= static_cast<int>(s.excluded.size()); ++k) {
        if (s.excluded.test(static_cast<std::size_t>(k - 1))) input.ExcludeSatellite(k, nullptr, nullptr);
    }
}
