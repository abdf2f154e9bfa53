// The PPP station's single-point position: the whole mixed epoch first, GPS
// alone when that fails, and rejected satellites out of the code sets.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppp/ppp_station.h"
#include "ppp_fixture.h"
#include "support/synthetic_sky.h"

namespace ppp_ppp_spp_position_tests {

namespace {

class PppSppPosition : public PppTest {
protected:
    PppSppPosition() { sky::Station(47.4, 8.5, 480.0, station_); }

    // Nine GPS, one SBAS and the GLONASS satellites given, codes from the
    // station with a 800 m receiver clock.
    EpochBlock MixedEpoch(const std::vector<sky::Sat>& glonass)
    {
        std::vector<sky::Sat> sats = sky::GpsSky();
        sats.push_back({30, 120, 65});
        sats.push_back({40, 150, 35});
        for (const sky::Sat& s : glonass) sats.push_back(s);
        return sky::Block(sats, station_, station_, 800.0);
    }

    void Offset(EpochBlock& b, int slot, double metres)
    {
        EpochSatRow& row = b.rows[sky::RowOf(b, slot)];
        row.code1 += metres;
        row.code2 += metres;
    }

    void ExpectAtStation(const double xyz[3])
    {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], station_[i], 1e-2) << i;
    }

    double station_[3];
    PppStation ppp_;
};

TEST_F(PppSppPosition, GlonassSatelliteTheSolutionRejectsLeavesTheEpoch)
{
    EpochBlock b = MixedEpoch({{66, 70, 40}, {72, 190, 50}, {80, 280, 30}, {85, 20, 25}, {90, 120, 60}});
    Offset(b, 72, 5000.0);
    double xyz[3];
    ASSERT_TRUE(ppp_.ComputeSppPosition(b, xyz));
    ExpectAtStation(xyz);
    EXPECT_NE(trace.find("\nbase coord computed: "), std::string::npos);
    for (int i = 0; i < b.rowCount; ++i) {
        const auto slot = static_cast<std::uint16_t>(b.rows[i].slot);
        EXPECT_EQ(b.code1Set.Test(slot), slot != 72) << slot;
    }
}

TEST_F(PppSppPosition, BadGlonassClockSendsTheEpochToGpsAlone)
{
    // A GLONASS clock milliseconds off leaves the whole epoch without a
    // solution; GPS alone gives one, and the GPS code it rejects goes too.
    EpochBlock b = MixedEpoch({{66, 70, 40}, {72, 190, 50}, {80, 280, 30}});
    Offset(b, 72, 1.0e6);
    Offset(b, 15, 400.0);
    double xyz[3];
    ASSERT_TRUE(ppp_.ComputeSppPosition(b, xyz));
    ExpectAtStation(xyz);
    for (int i = 0; i < b.rowCount; ++i) {
        const int slot = b.rows[i].slot;
        const bool kept = slot < 32 && slot != 15;
        EXPECT_EQ(b.code1Set.Test(static_cast<std::uint16_t>(slot)), kept) << slot;
        EXPECT_EQ(b.code2Set.Test(static_cast<std::uint16_t>(slot)), kept) << slot;
    }
}

TEST_F(PppSppPosition, NoPositionLeavesTheEpochAlone)
{
    EpochBlock b = sky::Block({{1, 0, 75}, {8, 100, 20}, {66, 150, 35}}, station_, station_, 0.0);
    const SvSet code1 = b.code1Set, code2 = b.code2Set;
    double xyz[3] = {1, 2, 3};
    EXPECT_FALSE(ppp_.ComputeSppPosition(b, xyz));
    EXPECT_EQ(std::memcmp(&code1, &b.code1Set, sizeof code1), 0);
    EXPECT_EQ(std::memcmp(&code2, &b.code2Set, sizeof code2), 0);
    EXPECT_EQ(xyz[0], 1.0);
}

} // namespace

}  // namespace ppp_ppp_spp_position_tests
