/*
 * Keeps time marks ascending without repeats and interpolates a solution at a mark; the binary
 * search in FirstMarkAfter relies on the order InsertTimeMark keeps.
 */
#include "passes/delivery.h"

#include <algorithm>

void InsertTimeMark(std::vector<GpsTime>& marks, const GpsTime& t)
{
    auto at = std::find_if(marks.begin(), marks.end(), [&t](const GpsTime& m) { return m >= t; });
    if (at == marks.end() || *at > t) marks.insert(at, t);
}

std::size_t FirstMarkAfter(const std::vector<GpsTime>& marks, const GpsTime& t)
{
    return static_cast<std::size_t>(std::upper_bound(marks.begin(), marks.end(), t) - marks.begin());
}

bool PositionAtMark(const GpsTime& mark, const DeliveredPosition& before, const DeliveredPosition& after,
                    DeliveredPosition* out)
{
    const double a = mark - before.time;
    const double b = after.time - mark;
    // Both distances must be positive, which also keeps the divisor a + b above zero.
    if (a <= 0.0 || b <= 0.0) return false;
    DeliveredPosition m;
    m.time = mark;
    for (int i = 0; i < 3; ++i) {
        m.position[i] = (b * before.position[i] + a * after.position[i]) / (a + b);
        const double slope = (before.position[i] - after.position[i]) / (a + b);
        // Entries 0, 3 and 5 are the variances. With a = 1, b = 3 and coordinates 10 and 14, the
        // position is 11 and the variance grows by 1² · 1² = 1.
        const int v = i == 0 ? 0 : i == 1 ? 3 : 5;
        m.covariance[v] = (b * before.covariance[v] + a * after.covariance[v]) / (a + b) +
                          std::min(a, b) * std::min(a, b) * slope * slope;
    }
    *out = m;
    return true;
}
