/*
 * Screens the recorded heights for non-finite values, then reduces the slant height by Pythagoras
 * or falls back.
 */
#include "session/antenna_height.h"

#include <cmath>
#include <string>

#include "foundation/diagnostics.h"

namespace {

double Given(float value) { return std::isfinite(value) ? static_cast<double>(value) : 0.0; }

} // namespace

double RecordVerticalHeight(const DFileRecord& record, bool say)
{
    const double slant = Given(record.slantHeight);
    const double radius = Given(record.antennaRadius);
    const double vertical = Given(record.verticalHeight);
    if (slant == 0.0) return vertical;
    // Comparing the squares first keeps the root's argument from going negative; equal values give
    // 0. A slant of 1.0 with radius 0.6 gives sqrt(1.0 - 0.36), about 0.8.
    if (slant * slant >= radius * radius) return std::sqrt(slant * slant - radius * radius);
    if (say)
        Diagnostic("site " + std::string(record.site.chars) + " at week " + std::to_string(record.start.GetWeek()) +
                   " second " + std::to_string(record.start.GetSecOfWeek()) +
                   ": slant antenna height below the antenna radius, " +
                   (vertical != 0.0 ? "vertical height taken" : "slant height taken as vertical"));
    return vertical != 0.0 ? vertical : slant;
}
