// The PPP station follows the filter's prediction; its clock term keeps to
// the receiver's millisecond.

#include <cmath>

#include "ppp/ppp_fixture.h"
#include "ppp/ppp_station.h"
#include "services/aux_data_server.h"

namespace ppp_ppp_predict_station_tests {

namespace {

// Calls PredictStationPpp on a filter with a hand-set position and clock, and checks the station
// it writes and the position it passes to the services. The one test makes two calls in a fixed
// order: the first, with lastUpdateMs at -1, must leave the station alone, so the second starts
// from the same 1000 m clock. The recorder stands in for the real services.
constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};
constexpr double kMs = 299792.458;

class StationRecorder : public AuxDataServer {
public:
    // Stays -1 until SetStationPosition is called, so a call that never came can be told apart.
    int station = -1;
    double xyz[3] = {0, 0, 0};
    void SetStationPosition(int s, double x, double y, double z) override
    {
        station = s;
        xyz[0] = x, xyz[1] = y, xyz[2] = z;
    }
};

class PppPredictStation : public PppTest {};

} // namespace

TEST_F(PppPredictStation, FollowsThePredictionOrStays)
{
    RtkFilterPpp filter(&ws);
    // The clock is three whole milliseconds of light travel plus 1020 m, that is 900397.374 m, far
    // from the station's 1000 m.
    filter.kalman.SetPosClock(kStation[0], kStation[1], kStation[2], 1.0, 1.0, 1.0, 3 * kMs + 1020.0, 0.0);
    PppStation station;
    station.position.SetEcef(1.0, 2.0, 3.0);
    station.clock = 1000.0;
    StationRecorder services;
    const SvSet none{};

    // No earlier update: nothing moves.
    filter.kalman.lastUpdateMs = -1;
    EXPECT_EQ(PredictStationPpp(filter, station, 2000, none, none, none, none, false, &services), 0);
    EXPECT_EQ(station.position.x, 1.0);
    EXPECT_EQ(station.clock, 1000.0);
    EXPECT_EQ(station.position.valid, 0);
    EXPECT_EQ(services.station, -1);

    filter.kalman.lastUpdateMs = 1000;
    ASSERT_EQ(PredictStationPpp(filter, station, 2000, none, none, none, none, false, &services), 1);
    double pc[4];
    filter.GetPosClock(pc);
    EXPECT_EQ(station.position.x, pc[0]);
    EXPECT_EQ(station.position.z, pc[2]);
    EXPECT_NEAR(station.position.x, kStation[0], 1.0);
    // Taking off the three milliseconds leaves about 1020 m, the value within half a millisecond
    // of the old clock.
    EXPECT_NEAR(station.clock, pc[3] - 3 * kMs, 1e-6);
    EXPECT_LT(std::fabs(station.clock - 1000.0), kMs / 2);
    EXPECT_EQ(station.position.valid, 1);
    EXPECT_EQ(services.station, 1);
    EXPECT_EQ(services.xyz[1], pc[1]);
    // The rotation follows the new place: up is the geodetic vertical.
    const double up[3] = {station.position.localToEcef[0][2], station.position.localToEcef[1][2],
                          station.position.localToEcef[2][2]};
    EXPECT_NEAR(up[2], std::sin(station.position.latitude), 1e-12);
}

}  // namespace ppp_ppp_predict_station_tests
