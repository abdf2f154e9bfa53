// The epoch assembly's copy of a satellite's SBAS position correction into
// its row, where the rover's code screening looks for it.

#include <gtest/gtest.h>

#include "rtk/rtk_data_manager.h"

namespace rtk_rtk_data_manager_sbas_tests {

namespace {

constexpr double kC = 299792458.0;

TEST(RtkDataManagerSbas, RowsCarryTheirSatellitesPositionCorrection)
{
    struct Sat {
        int number;
        double correction[3];
    };
    // An SBAS satellite with its correction, a GPS one without, and a
    // second SBAS satellite whose record had none.
    const Sat sats[] = {{5, {0.0, 0.0, 0.0}}, {70, {1.5, -2.25, 40000.0}}, {88, {0.0, 0.0, 0.0}}};
    ObsEpoch e;
    e.Clear();
    e.time = GpsTime(2100, 1000.0);
    for (const Sat& s : sats) {
        SatObs* so = e.AddSat(s.number);
        ASSERT_NE(so, nullptr);
        for (int k = 0; k < 3; ++k) {
            so->satPosition[k] = 1.0e7 * (k + 1);
            so->geoCorrection[k] = s.correction[k];
        }
        ObsValue* v = so->AddObs("1C");
        ASSERT_NE(v, nullptr);
        v->codeTime = 2.2e7 / kC;
        v->phase = 1.0e8;
    }
    ActiveSatList active;
    RtkDataManager mgr{active};
    EpochBlock block;
    ASSERT_EQ(mgr.AssembleEpoch(e, &block, false, 1), 3);
    for (const Sat& s : sats) {
        const int slot = s.number <= 32 ? s.number - 1 : s.number - 33;
        const EpochSatRow* row = nullptr;
        for (int i = 0; i < block.rowCount; ++i)
            if (block.rows[i].slot == slot) row = &block.rows[i];
        ASSERT_NE(row, nullptr) << s.number;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(row->geoCorrection[k], s.correction[k]) << s.number << " " << k;
            EXPECT_EQ(row->satPosition[k], 1.0e7 * (k + 1)) << s.number << " " << k;
            // The line of sight is the geometry step's, not a place for it.
            EXPECT_EQ(row->lineOfSight[k], 0.0) << s.number << " " << k;
        }
    }
}

} // namespace

}  // namespace rtk_rtk_data_manager_sbas_tests
