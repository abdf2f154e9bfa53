/*
 * Computes one satellite range in closed form, without iterating.
 */
#include "session/session_range.h"

#include <cmath>

#include "foundation/constants.h"

double SessionRange(const double s[3], const double r[3])
{
    const double dx = s[0] - r[0], dy = s[1] - r[1], dz = s[2] - r[2];
    // The turn term vanishes when both points share a meridian.
    return std::sqrt(dx * dx + dy * dy + dz * dz) + (s[0] * r[1] - s[1] * r[0]) * gnss::kRotationOverC;
}
