#include "session/phase_arcs.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"

namespace {

using gnss::kMillisecondRange;

constexpr double kHalfMillisecondRange = 149896.229;   // m
constexpr double kTwoMillisecondRange = 599584.916;
constexpr double kTenMillisecondRange = 2997924.58;
// Largest change of an arc's offset that is still the same arc; a cycle
// slip of a few cycles passes, a receiver clock reset does not.
constexpr double kArcJump = 60.0;   // m
// Arcs of fewer epochs are started again rather than kept.
constexpr int kShortArc = 5;

// A sample's screening spans its epoch and the two before.
void StartArc(PhaseArc& arc, int epoch, double value)
{
    arc.firstEpoch = std::max(epoch - 2, 0);
    arc.lastEpoch = epoch;
    arc.meanOffset = value;
}

} // namespace

double ArcOffsetAt(PhaseArcList& list, int epoch)
{
    const int count = static_cast<int>(list.arcs.size());
    for (list.cursor = std::max(list.cursor, 0); list.cursor < count; ++list.cursor) {
        const PhaseArc& arc = list.arcs[list.cursor];
        if (epoch < arc.firstEpoch) return 0.0;
        if (epoch <= arc.lastEpoch) {
            list.current = list.cursor;
            list.active = true;
            return arc.meanOffset;
        }
    }
    return 0.0;
}

void AddArcSample(PhaseArcList& list, int epoch, double value)
{
    if (list.current >= 0 && list.current < static_cast<int>(list.arcs.size())) {
        PhaseArc& arc = list.arcs[list.current];
        if (epoch == arc.lastEpoch + 1 && IsClockJump(arc, value)) return;
        if (arc.lastEpoch - arc.firstEpoch < kShortArc) {
            StartArc(arc, epoch, value);
            return;
        }
    }
    StartArc(list.arcs.emplace_back(), epoch, value);
    list.current = static_cast<int32_t>(list.arcs.size()) - 1;
    list.active = true;
}

bool IsClockJump(PhaseArc& arc, double value)
{
    double d = value - arc.meanOffset;
    if (std::fabs(d) > kHalfMillisecondRange && std::fabs(d) < kTwoMillisecondRange)
        d -= kMillisecondRange * std::round(d / kMillisecondRange);
    if (!(std::fabs(d) <= kArcJump)) return false;
    arc.meanOffset += d / (arc.lastEpoch - arc.firstEpoch + 1);
    ++arc.lastEpoch;
    return true;
}

double WrapToHalfMillisecond(double metres)
{
    if (!(std::fabs(metres) > kHalfMillisecondRange && std::fabs(metres) < kTenMillisecondRange)) return metres;
    while (std::fabs(metres) > kHalfMillisecondRange) metres -= std::copysign(kMillisecondRange, metres);
    return metres;
}
