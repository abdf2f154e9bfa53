// The PPP ionosphere step on rows built around a station: source order,
// horizon and mask, and the corrections of codes and carriers per system.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ppp/ppp_station.h"
#include "foundation/calendar.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace ppp_ppp_ionosphere_tests {

namespace {

constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};
constexpr double kC = 299792458.0;
constexpr double kDeg = 3.141592653589793 / 180.0;

// Services whose ionosphere sources answer fixed delays and can be withheld.
class FixedIono : public AuxDataServer {
public:
    bool ionex = false, ionexAnswers = true, sbas = false;
    bool IsIonexLoaded() override { return ionex; }
    bool GetIonexDelay(GpsTime, double, double, double, double, int, double* delay, double*) override
    {
        *delay = 3.0;
        return ionexAnswers;
    }
    bool IsSbasLoaded() override { return sbas; }
    bool GetSbasIonoDelay(GpsTime, double, double, double, double, double* age, double* delay, double*) override
    {
        *age = 99.0;   // never a delay
        *delay = 4.0;
        return true;
    }
    double IonoDelayBroadcastExp(double, double, double, double, double, double*) override { return 5.0; }
    double IonoObliquity(double) override { return 2.0; }
};

// A satellite 20000 km from the station at elevation el and azimuth az (deg).
void Place(const StationPosition& p, double el, double az, double out[3])
{
    const double sp = std::sin(p.latitude), cp = std::cos(p.latitude);
    const double sl = std::sin(p.longitude), cl = std::cos(p.longitude);
    const double e = std::cos(el * kDeg) * std::sin(az * kDeg), n = std::cos(el * kDeg) * std::cos(az * kDeg),
                 u = std::sin(el * kDeg);
    const double d[3] = {-sl * e - sp * cl * n + cp * cl * u, cl * e - sp * sl * n + cp * sl * u, cp * n + sp * u};
    for (int i = 0; i < 3; ++i) out[i] = kStation[i] + 2e7 * d[i];
}

struct Rows {
    EpochBlock block;
    StationPosition station;
    SvSet usable{};
};

// Rows of slots at elevations (deg), each with codes and carriers in every set.
Rows MakeRows(const std::vector<std::pair<int, double>>& slots)
{
    Rows r;
    r.station.SetEcef(kStation[0], kStation[1], kStation[2]);
    for (const auto& [slot, el] : slots) {
        const int i = r.block.rowCount++;
        EpochSatRow& row = r.block.rows[i];
        row.slot = slot;
        Place(r.station, el, 30.0 * i, row.satPosition);
        row.code1 = 2.2e7;
        row.code2 = 2.2e7 + 1.0;
        row.carrier1 = 1.1e8;
        row.carrier2 = 0.9e8;
        r.block.order[r.block.orderCount++] = i;
        for (SvSet* s : {&r.usable, &r.block.code2Set, &r.block.carrier1Set, &r.block.carrier2Set})
            s->Set(static_cast<std::uint16_t>(slot));
    }
    return r;
}

} // namespace

TEST(PppIonosphere, SourceOrder)
{
    struct Case {
        bool ionex, ionexAnswers, sbas;
        double delay;
    };
    const Case cases[] = {
        {true, true, true, 3.0},    // IONEX first
        {true, false, true, 4.0},   // IONEX without an answer: SBAS
        {false, true, true, 4.0},   // no IONEX: SBAS
        {false, true, false, 10.0}, // neither: broadcast times obliquity
        {true, false, false, 10.0},
    };
    for (const Case& c : cases) {
        FixedIono services;
        services.ionex = c.ionex;
        services.ionexAnswers = c.ionexAnswers;
        services.sbas = c.sbas;
        Rows r = MakeRows({{4, 45.0}});
        double sinEl[96] = {}, iono[96] = {};
        const PppIonoInputs in{GpsTime(1590, 3600.0), 3600000, 10 * kDeg, &services, nullptr};
        ApplyIonospherePpp(r.block, r.station, r.usable, in, sinEl, iono);
        EXPECT_DOUBLE_EQ(iono[4], c.delay);
        EXPECT_DOUBLE_EQ(r.block.rows[0].code1, 2.2e7 - c.delay);
        EXPECT_NEAR(sinEl[4], std::sin(45.0 * kDeg), 1e-9);
    }
}

TEST(PppIonosphere, HorizonMaskAndCarrierUnits)
{
    FixedIono services;   // broadcast: 10 m
    GlonassChannelTable channels;
    channels.channel[70 - 64] = -7;
    channels.channel[71 - 64] = 6;
    // GPS 4 at the mask (set below), SBAS 40 under the mask above the
    // horizon, SBAS 41 under the horizon, GPS 5 and GLONASS 70 and 71 high.
    Rows r = MakeRows({{4, 12.0}, {40, 5.0}, {41, -2.0}, {5, 60.0}, {70, 50.0}, {71, 40.0}});
    double el = 0.0, az = 0.0;
    const EpochSatRow& atMask = r.block.rows[0];
    ComputeAzEl(std::cos(r.station.latitude), std::sin(r.station.latitude), std::cos(r.station.longitude),
                std::sin(r.station.longitude), Xyz{kStation[0], kStation[1], kStation[2]},
                Xyz{atMask.satPosition[0], atMask.satPosition[1], atMask.satPosition[2]}, &el, &az);
    double sinEl[96] = {}, iono[96] = {};
    const PppIonoInputs in{GpsTime(1590, 3600.0), 3600000, el, &services, &channels};
    ApplyIonospherePpp(r.block, r.station, r.usable, in, sinEl, iono);
    EXPECT_FALSE(r.usable.Test(4));
    EXPECT_TRUE(r.usable.Test(40));
    EXPECT_FALSE(r.usable.Test(41));
    EXPECT_TRUE(r.usable.Test(5));

    const double I = 10.0;
    const double gGps = (77.0 / 60.0) * (77.0 / 60.0), gGlo = (9.0 / 7.0) * (9.0 / 7.0);
    const EpochSatRow& gps = r.block.rows[3];
    EXPECT_NEAR(gps.code2, 2.2e7 + 1.0 - gGps * I, 1e-6);
    EXPECT_NEAR(gps.carrier1, 1.1e8 + I * 1575.42e6 / kC, 1e-6);
    EXPECT_NEAR(gps.carrier2, 0.9e8 + gGps * I * 1227.6e6 / kC, 1e-6);
    for (int i : {4, 5}) {
        const int k = i == 4 ? -7 : 6;
        const double f = 1602e6 + 0.5625e6 * k;
        const EpochSatRow& glo = r.block.rows[i];
        EXPECT_NEAR(glo.code2, 2.2e7 + 1.0 - gGlo * I, 1e-6) << k;
        EXPECT_NEAR(glo.carrier1, 1.1e8 + I * f / kC, 1e-6) << k;
        EXPECT_NEAR(glo.carrier2, 0.9e8 + gGlo * I * (7.0 / 9.0) * f / kC, 1e-6) << k;
    }
}

namespace {

// The real services with an SBAS answer that can be switched on (no SBAS
// messages ship with the test data).
class RealWithSbas : public AuxDataServer {
public:
    bool sbas = false;
    bool IsSbasLoaded() override { return sbas; }
    bool GetSbasIonoDelay(GpsTime, double, double, double, double, double*, double* delay, double*) override
    {
        *delay = 4.0;
        return true;
    }
};

} // namespace

// igrg3380.10i holds maps at 00:00 and 02:00 of 2010-12-04.  At 01:00 a
// station on the equator at 10 degrees east looking straight up reads both
// maps with equal weight, each turned by 15 degrees with the Sun.
TEST(PppIonosphere, IonexFileBeforeSbasBeforeBroadcast)
{
    testsupport::ScratchDir dir;
    std::filesystem::copy_file(std::string(NEP_TEST_DATA_DIR) + "/igrg3380.10i", dir.File("igrg3380.10i"));
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(2010, 12, 4, 1, 0, 0, &week, &sow);
    const GpsTime t(week, sow);
    // TEC units x 10 at latitude 0: map 1 at 25 E, map 2 at 5 W.
    const double tecu = 0.5 * (101 + 118) * 0.1;
    const double ionex = tecu * 40.25e16 / (1575.42e6 * 1575.42e6);

    const double a = 6378137.0, lon = 10.0 * kDeg;
    const double station[3] = {a * std::cos(lon), a * std::sin(lon), 0.0};
    auto run = [&](AuxDataServer& services) {
        Rows r;
        r.station.SetEcef(station[0], station[1], station[2]);
        EpochSatRow& row = r.block.rows[r.block.rowCount++];
        row.slot = 4;
        for (int i = 0; i < 3; ++i) row.satPosition[i] = station[i] * 4.2;
        row.code1 = 2.2e7;
        r.block.order[r.block.orderCount++] = 0;
        r.usable.Set(4);
        double sinEl[96] = {}, iono[96] = {};
        const PppIonoInputs in{t, static_cast<int>(sow * 1000.0), 10 * kDeg, &services, nullptr};
        ApplyIonospherePpp(r.block, r.station, r.usable, in, sinEl, iono);
        EXPECT_DOUBLE_EQ(r.block.rows[0].code1, 2.2e7 - iono[4]);
        return iono[4];
    };

    RealWithSbas loaded;
    loaded.LoadIonexFolder(dir.Path().c_str(), nullptr, nullptr);
    ASSERT_TRUE(loaded.IsIonexLoaded());
    loaded.sbas = true;
    EXPECT_NEAR(run(loaded), ionex, 1e-6);

    RealWithSbas withheld;   // no IONEX
    withheld.sbas = true;
    EXPECT_DOUBLE_EQ(run(withheld), 4.0);
    withheld.sbas = false;
    double unused = 0.0;
    const double broadcast =
        withheld.IonoDelayBroadcastExp(sow, 0.0, lon, 90.0 * kDeg, 0.0, &unused) * withheld.IonoObliquity(90.0 * kDeg);
    EXPECT_NEAR(run(withheld), broadcast, 1e-3);
    EXPECT_GT(std::fabs(broadcast - ionex), 0.1);
}

}  // namespace ppp_ppp_ionosphere_tests
