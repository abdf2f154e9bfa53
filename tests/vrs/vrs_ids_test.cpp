// Satellite numbers across the VRS engine's boundary.

#include <gtest/gtest.h>

#include "vrs/vrs_ids.h"

namespace vrs_vrs_ids_tests {

TEST(VrsIds, SatelliteNumbersConvertBothWays)
{
    const struct {
        int index, host;
    } both[] = {{0, 1}, {31, 32}, {32, 33}, {63, 64}};
    for (const auto& c : both) {
        EXPECT_EQ(VrsHostSatNumber(c.index), c.host) << c.index;
        EXPECT_EQ(VrsSatIndex(c.host), c.index) << c.host;
    }
    // No host number for indexes outside the engine's range, no index for
    // SBAS or invalid numbers.
    for (int index : {-1, 64, 65, 255}) EXPECT_EQ(VrsHostSatNumber(index), 0) << index;
    for (int host : {0, 65, 96, -3}) EXPECT_EQ(VrsSatIndex(host), -1) << host;
}

}  // namespace vrs_vrs_ids_tests
