// The PPP phase-centre step: variations off the GPS carriers of the enabled
// observables, GLONASS carriers in GPS L1 cycles whenever they are present.

#include <gtest/gtest.h>

#include <vector>

#include "ppp/ppp_station.h"
#include "services/aux_data_server.h"

namespace ppp_ppp_antenna_pcv_tests {

namespace {

// Fixed variations per band; records the satellite numbers asked.
class FixedPcv : public AuxDataServer {
public:
    std::vector<int> asked;
    bool GetPcvCorr(int, int satellite, double* l1, double* l2, bool, const double*) override
    {
        asked.push_back(satellite);
        *l1 = 0.01;
        *l2 = 0.02;
        return true;
    }
};

EpochBlock Rows(const std::vector<int>& slots, SvSet* all)
{
    EpochBlock b;
    for (int slot : slots) {
        const int i = b.rowCount++;
        b.rows[i].slot = slot;
        b.rows[i].carrier1 = 1.0e8;
        b.rows[i].carrier2 = 0.8e8;
        b.rows[i].elevation = 0.5;
        b.order[b.orderCount++] = i;
        all->Set(static_cast<std::uint16_t>(slot));
    }
    return b;
}

} // namespace

TEST(PppAntennaPcv, GlonassCyclesAndGpsVariations)
{
    GlonassChannelTable channels;
    channels.channel[70 - 64] = -7;
    channels.channel[71 - 64] = 6;
    const double lambda1 = 299792458.0 / 1575.42e6, lambda2 = 299792458.0 / 1227.6e6;
    for (bool l2Carrier : {true, false}) {
        FixedPcv services;
        SvSet all{};
        EpochBlock epoch = Rows({3, 40, 70, 71}, &all);
        PppPcvInputs in;
        in.roverAntenna = true;
        in.useL1 = true;
        in.useP = true;
        in.useL2 = l2Carrier;
        in.services = &services;
        in.channels = &channels;
        ApplyAntennaPcvPpp(epoch, all, all, all, all, in);
        // GPS slot 3 is satellite 4, SBAS slot 40 satellite 73.
        EXPECT_EQ(services.asked, (std::vector<int>{4, 73}));
        EXPECT_NEAR(epoch.rows[0].carrier1, 1.0e8 - 0.01 / lambda1, 1e-6);
        EXPECT_NEAR(epoch.rows[0].carrier2, 0.8e8 - (l2Carrier ? 0.02 / lambda2 : 0.0), 1e-6);
        for (int i : {2, 3}) {
            const int k = i == 2 ? -7 : 6;
            const double f = 1602.0 + 0.5625 * k;   // MHz
            EXPECT_NEAR(epoch.rows[i].carrier1, 1.0e8 * 1575.42 / f, 1e-6) << k;
            EXPECT_NEAR(epoch.rows[i].carrier2, 0.8e8 * 1575.42 / f, 1e-6) << k;
        }
    }
    // A GLONASS slot without a usable channel leaves the carrier sets.
    channels.channel[70 - 64] = 99;
    SvSet all{};
    EpochBlock epoch = Rows({70}, &all);
    PppPcvInputs in;
    in.useL1 = in.useL2 = true;
    in.channels = &channels;
    ApplyAntennaPcvPpp(epoch, all, all, all, all, in);
    EXPECT_FALSE(epoch.carrier1Set.Test(70));
    EXPECT_FALSE(epoch.carrier2Set.Test(70));
    EXPECT_TRUE(epoch.code1Set.Test(70));
    EXPECT_EQ(epoch.rows[0].carrier1, 1.0e8);
}

}  // namespace ppp_ppp_antenna_pcv_tests
