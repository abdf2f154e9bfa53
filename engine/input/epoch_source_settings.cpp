#include "input/epoch_source_settings.h"

#include <cmath>

#include "input/obs_input_manager.h"

namespace {

bool Given(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

// A window end at seconds of week.  Without a week the seconds belong to the
// week of the first (last) common epoch, which a start of a pass from that
// end finds; without files the data limit stands in for it.
GpsTime WindowEnd(ObsInputManager& input, bool first, int week, double seconds)
{
    if (week >= 0) return GpsTime(week, seconds);
    first ? input.StartForward() : input.StartBackward();
    const GpsTime anchor = input.epochAvailable ? input.currentTime : (first ? input.dataStart : input.dataEnd);
    if (!anchor.IsValid()) return GpsTime();
    return anchor + (seconds - anchor.GetSecOfWeek());
}

} // namespace

void ApplyRunSettings(ObsInputManager& input, const RunSettings& s)
{
    // The data limits are known once the files are open; the input manager
    // learns them on its first backward start.
    if (input.receiverCount > 0 && !input.dataEnd.IsValid()) input.StartBackward();
    if (input.dataStart.IsValid()) input.windowStart = input.dataStart;
    if (input.dataEnd.IsValid()) input.windowEnd = input.dataEnd;
    if (Given(s.startSeconds)) input.SetStartTime(WindowEnd(input, true, s.startWeek, s.startSeconds));
    if (Given(s.endSeconds)) input.SetEndTime(WindowEnd(input, false, s.endWeek, s.endSeconds));
    for (int k = 1; k <= static_cast<int>(s.excluded.size()); ++k) {
        if (s.excluded.test(static_cast<std::size_t>(k - 1))) input.ExcludeSatellite(k, nullptr, nullptr);
    }
}
