/*
 * Checks the epoch solver stage by stage, from the 144-byte solution record and the satellite
 * geometry to ionosphere corrections, single differences, epoch set-up, prediction, position
 * update and solution class. Expected values come from outside the solver: hand-worked bytes, a
 * local east/north/up rotation, a stub that hands out fixed delays, or a simulator's truth. Where
 * the chain runs as a whole, SetEpoch loads the two blocks first, then ionosphere, geometry, Earth
 * rotation and troposphere are applied before the differences are formed in the rover rows. The
 * solver fixtures hand their filter workspace to the solver.
 */
#include "models/station_models.h"
#include "rtk/rtk_solver.h"
#include "input/station_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "filter/filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "foundation/geodesy.h"
#include "services/aux_data_server.h"
#include "support/epoch_pair_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_rtk_solver_tests {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kC = 299792458.0;
// Metres per cycle, about 0.1903 on L1 and 0.2442 on L2. The filter's position and clock states
// are in L1 cycles, so this factor turns up wherever a test reads or writes them.
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.6e6;
// The distance light travels in one millisecond, 299792.458 m: the step by which receiver clocks
// jump in the tests below.
constexpr double kMs = kC * 1e-3;
// Rotation rate of the Earth in radians per second.
constexpr double kOmega = 7.2921151467e-5;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// ---------------------------------------------------------------- record

TEST(EpochSolutionRecord, MatchesTheTypedImage)
{
    // Distinct values in fields spread over the record, so that a swapped offset shows. The
    // doubles are exact in binary, which lets their bytes be written down by hand.
    EpochSolution s;
    s.valid = 1;
    s.resetType = 9;
    s.resetReason = 5;
    s.solutionType = 4;
    s.timeMs = 345678901u;
    s.runCount = 17;
    s.updateSatellites[0] = 7;
    s.updateSatellites[3] = 9;
    s.updateStatus[0] = -2;  // no measurements: byte 254
    s.updateStatus[1] = -1;
    s.updateStatus[2] = 3;
    s.baseline[0] = 1.5;
    s.baseline[2] = -2.0;
    s.positionSigma = 0.25;
    s.l1Ambiguities = 8;
    s.l2BasisKeys = 6;
    s.ratio = 3.0;
    s.groupFit[1] = 0.5;
    s.clock = 1024.0;
    s.searchResult[1] = 12.0;
    s.quality = 200.0;

    // Starts as zeros, so the fields left unset above and the gaps between fields are expected as
    // zero bytes.
    std::uint8_t want[144] = {};
    // Writes a run of bytes from a given offset; at is a copy, so each call names its own place.
    auto put = [&](int at, std::initializer_list<int> bytes) {
        for (int b : bytes) want[at++] = static_cast<std::uint8_t>(b);
    };
    put(0, {1});
    put(4, {9, 0, 0, 0});
    put(8, {5, 0, 0, 0});
    put(12, {4, 0, 0, 0});
    // Integers are stored low byte first: 345678901 is 0x149AA435.
    put(16, {0x35, 0xA4, 0x9A, 0x14});  // 345678901
    put(20, {17, 0, 0, 0});
    // The four satellite counts are single bytes, so index 0 lands at 24 and index 3 at 27.
    put(24, {7, 0, 0, 9});
    put(28, {254, 255, 3, 0});
    // Doubles are low byte first as well: 1.5 is 0x3FF8000000000000, so the two bytes that are not
    // zero come last.
    put(32, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});  // 1.5
    put(48, {0, 0, 0, 0, 0, 0, 0x00, 0xC0});  // -2.0
    put(56, {0, 0, 0, 0, 0, 0, 0xD0, 0x3F});  // 0.25
    put(64, {8, 0, 0, 6});
    put(72, {0, 0, 0, 0, 0, 0, 0x08, 0x40});   // 3.0
    put(88, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});   // 0.5
    put(112, {0, 0, 0, 0, 0, 0, 0x90, 0x40});  // 1024.0
    put(128, {0, 0, 0, 0, 0, 0, 0x28, 0x40});  // 12.0
    put(136, {0, 0, 0, 0, 0, 0, 0x69, 0x40});  // 200.0

    std::uint8_t got[144];
    // The fill pattern makes a byte that the encoder does not write fail, gaps between the fields
    // included.
    std::memset(got, 0xAA, sizeof got);
    EncodeEpochSolution(s, got);
    for (int i = 0; i < 144; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

// ---------------------------------------------------------------- geometry

struct Enu {
    double e, n, u;
};

// Local east/north/up of d at (lat, lon), from the textbook rotation.
Enu ToEnu(double lat, double lon, const double d[3])
{
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // The argument is a difference vector, so it is only turned and no station is subtracted.
    // Latitude and longitude are in radians.
    return {-so * d[0] + co * d[1], -sl * co * d[0] - sl * so * d[1] + cl * d[2],
            cl * co * d[0] + cl * so * d[1] + sl * d[2]};
}

// A point at distance r from the station in local direction (az, el).
Xyz Towards(const double llh[3], double azDeg, double elDeg, double r)
{
    double s[3];
    // The station is given as latitude and longitude in radians and height in metres.
    GeodeticToEcefWgs84(llh, s);
    const double lat = llh[0], lon = llh[1], az = azDeg * kPi / 180, el = elDeg * kPi / 180;
    // Azimuth counts from north towards east: 90 degrees puts the horizontal part wholly on e.
    // With r = 2.0e7 and 30 degrees of elevation, u is 1.0e7.
    const double e = r * std::cos(el) * std::sin(az), n = r * std::cos(el) * std::cos(az), u = r * std::sin(el);
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // Applies the transpose of the rotation in ToEnu, which is its inverse, and adds the station.
    return Xyz{s[0] - so * e - sl * co * n + cl * co * u, s[1] + co * e - sl * so * n + cl * so * u,
               s[2] + cl * n + sl * u};
}

TEST(SolverGeometry, AzimuthAndElevationAgainstALocalFrame)
{
    struct Case {
        const char* name;
        double latDeg, lonDeg, azDeg, elDeg;
    };
    // The table includes the spots where the formulas degenerate or change sign: the zenith, the
    // pole, a satellite below the horizon and azimuths beyond 180 degrees.
    const Case cases[] = {
        {"north", 45, 10, 0, 30},       {"east", 45, 10, 90, 20},   {"zenith", -30, 120, 0, 90},
        {"below horizon", 10, -70, 200, -5}, {"south", 52, 5, 180, 45}, {"north pole", 90, 0, 135, 60},
        {"west low", -60, -150, 270, 2},
    };
    for (const Case& c : cases) {
        const double llh[3] = {c.latDeg * kPi / 180, c.lonDeg * kPi / 180, 100.0};
        double st[3];
        GeodeticToEcefWgs84(llh, st);
        const Xyz station{st[0], st[1], st[2]};
        const Xyz sat = Towards(llh, c.azDeg, c.elDeg, 2.0e7);
        double el = 0, az = 0;
        ComputeAzEl(std::cos(llh[0]), std::sin(llh[0]), std::cos(llh[1]), std::sin(llh[1]), station, sat, &el, &az);
        const double d[3] = {sat.x - station.x, sat.y - station.y, sat.z - station.z};
        const Enu enu = ToEnu(llh[0], llh[1], d);
        // Elevation is checked twice: tightly against the rotated vector, and more loosely against
        // the angle the satellite was placed at, which carries the rounding of Towards.
        EXPECT_NEAR(el, std::atan2(enu.u, std::hypot(enu.e, enu.n)), 1e-12) << c.name;
        EXPECT_NEAR(el, c.elDeg * kPi / 180, 1e-9) << c.name;
        // At the zenith the horizontal part vanishes and azimuth has no meaning. Elsewhere it must
        // lie in [0, 2 pi), so west comes out as 270 degrees and not as -90.
        if (c.elDeg < 90) {
            EXPECT_NEAR(az, c.azDeg * kPi / 180, 1e-9) << c.name;
            EXPECT_GE(az, 0.0);
            EXPECT_LT(az, 2 * kPi);
        }
    }
}

TEST(SolverGeometry, RotationRowsAreOrthonormalAndConsistent)
{
    for (double latDeg : {-89.0, -33.0, 0.0, 47.5, 90.0})
        for (double lonDeg : {-179.0, -20.0, 0.0, 100.0}) {
            StationPosition p;
            p.latitude = latDeg * kPi / 180;
            p.longitude = lonDeg * kPi / 180;
            // The angles are set directly, so the matrices hold nothing for them until this call.
            p.UpdateRotation();
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // The sums are dot products of rows i and j, which must give the identity
                    // matrix: 1 for a row with itself, 0 for two different rows.
                    double a = 0, b = 0;
                    for (int k = 0; k < 3; ++k) {
                        a += p.ecefToLocal[i][k] * p.ecefToLocal[j][k];
                        b += p.localToEcef[i][k] * p.localToEcef[j][k];
                    }
                    EXPECT_NEAR(a, i == j ? 1.0 : 0.0, 1e-15);
                    EXPECT_NEAR(b, i == j ? 1.0 : 0.0, 1e-15);
                }
            // Row r of local-to-ECEF holds the north, east, up parts of axis r.
            const double axisDirs[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            // The two matrices order their local axes differently: localToEcef has columns north,
            // east, up, while ecefToLocal has rows east, north, up. They are therefore not plain
            // transposes of each other; the first two axes change places.
            for (int r = 0; r < 3; ++r) {
                const Enu enu = ToEnu(p.latitude, p.longitude, axisDirs[r]);
                EXPECT_NEAR(p.localToEcef[r][0], enu.n, 1e-15);
                EXPECT_NEAR(p.localToEcef[r][1], enu.e, 1e-15);
                EXPECT_NEAR(p.localToEcef[r][2], enu.u, 1e-15);
                EXPECT_NEAR(p.ecefToLocal[0][r], enu.e, 1e-15);
                EXPECT_NEAR(p.ecefToLocal[1][r], enu.n, 1e-15);
                EXPECT_NEAR(p.ecefToLocal[2][r], enu.u, 1e-15);
            }
        }
}

class SolverTest : public FilterTest {
protected:
    // Built in the constructor, which runs before SetUp, so the workspace address has to be
    // available by then.
    SolverTest() : solver(std::make_unique<RtkSolver>(&Workspace())) {}

    std::unique_ptr<RtkSolver> solver;
};

TEST_F(SolverTest, PdopOfASymmetricConstellation)
{
    // One satellite overhead and three on the horizon, 120 degrees apart. With the clock as fourth
    // unknown the position variances are 2/3, 2/3 and 4/3, which add up to 8/3.
    const double s = std::sqrt(3.0) / 2;
    const double rows[4][3] = {{0, 0, 1}, {1, 0, 0}, {-0.5, s, 0}, {-0.5, -s, 0}};
    EXPECT_NEAR(ComputePdop(rows, 4), std::sqrt(8.0 / 3.0), 1e-12);
    // Three rows cannot determine three coordinates and a clock, and four equal rows give a
    // singular matrix. Both end in the fixed value 200.0 rather than in a division by zero.
    EXPECT_EQ(ComputePdop(rows, 3), 200.0);
    const double same[4][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    EXPECT_EQ(ComputePdop(same, 4), 200.0);
}

TEST_F(SolverTest, EarthRotationTermMatchesARotatedSatellite)
{
    const double baseLlh[3] = {0.8, 0.3, 200.0}, roverLlh[3] = {0.8001, 0.3002, 150.0};
    double b[3], r[3];
    GeodeticToEcefWgs84(baseLlh, b);
    GeodeticToEcefWgs84(roverLlh, r);
    // Both positions must be set before the geometry calls, which measure from them.
    solver->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
    solver->roverState.position.SetEcef(r[0], r[1], r[2]);

    const double azEl[][2] = {{10, 80}, {100, 15}, {200, 40}, {300, 5}};
    EpochBlock* blocks[2] = {&solver->base, &solver->rover};
    SvSet code{};
    for (EpochBlock* blk : blocks) {
        blk->rowCount = blk->orderCount = 4;
        for (int i = 0; i < 4; ++i) {
            const Xyz sat = Towards(baseLlh, azEl[i][0], azEl[i][1], 2.2e7);
            EpochSatRow& row = blk->rows[i];
            // Slots 1, 3, 5 and 7, so that a slot is not mistaken for a row index.
            row.slot = 2 * i + 1;
            row.satPosition[0] = sat.x;
            row.satPosition[1] = sat.y;
            row.satPosition[2] = sat.z;
            blk->order[i] = i;
            code.Set(U(row.slot));
        }
    }
    // The ranges have to be formed before ApplyEarthRotation, which corrects them.
    solver->ComputeBaseGeometry(code, nullptr);
    solver->ComputeRoverGeometry(code, nullptr);
    solver->ApplyEarthRotation(code);
    const double* stations[2] = {b, r};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i) {
            const EpochSatRow& row = blocks[k]->rows[i];
            const double* st = stations[k];
            // Light time, then the satellite turned with the Earth meanwhile.
            double range = std::hypot(row.satPosition[0] - st[0], row.satPosition[1] - st[1],
                                      row.satPosition[2] - st[2]);
            // The angle depends on the range and the range on the angle, so the loop starts from
            // the unturned range and repeats. For 2.2e7 m the light takes 0.073 s, in which the
            // Earth turns 5.35e-6 rad.
            for (int it = 0; it < 3; ++it) {
                const double th = kOmega * range / kC;
                const double x = row.satPosition[0] * std::cos(th) + row.satPosition[1] * std::sin(th);
                const double y = -row.satPosition[0] * std::sin(th) + row.satPosition[1] * std::cos(th);
                range = std::hypot(x - st[0], y - st[1], row.satPosition[2] - st[2]);
            }
            EXPECT_NEAR(row.geometricRange, range, 1e-3) << k << " " << i;
            // Keeps the check above honest: the correction must exceed 0.1 m, so a solver that
            // skipped it could not pass.
            EXPECT_GT(std::fabs(row.geometricRange -
                                std::hypot(row.satPosition[0] - st[0], row.satPosition[1] - st[1],
                                           row.satPosition[2] - st[2])),
                      0.1);
        }
    // The rover rows carry the unit vector towards the satellite.
    const EpochSatRow& row = solver->rover.rows[2];
    // The expected direction uses the satellite as stored, not the turned one. The tolerance is
    // tight enough to tell them apart, since the turn is of the order of 1e-6 rad.
    const double d[3] = {row.satPosition[0] - r[0], row.satPosition[1] - r[1], row.satPosition[2] - r[2]};
    const double n = std::hypot(d[0], d[1], d[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(row.lineOfSight[k], d[k] / n, 1e-12);
}

// Both receivers near each other; rows at chosen elevations seen from the
// base.  SBAS satellites may be used below the cut-off, never below the
// horizon.
TEST_F(SolverTest, ElevationCutOff)
{
    const double llh[3] = {0.5, 0.2, 50.0};
    double b[3];
    GeodeticToEcefWgs84(llh, b);
    solver->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
    // Ten metres apart, so both receivers see practically the same elevations.
    solver->roverState.position.SetEcef(b[0] + 10.0, b[1], b[2]);
    solver->settings.main.elevationMask = 5;
    struct Case {
        int slot;
        double elDeg;
        bool kept;
    };
    // Slots 40 and 41 are the SBAS satellites: 2 degrees is kept despite the mask of 5, -1 is
    // dropped. The other slots are placed on both sides of the mask, the closest pair at 4.9 and
    // 5.1 degrees.
    const Case cases[] = {{40, 2.0, true}, {41, -1.0, false}, {3, 4.0, false}, {4, 6.0, true},
                          {70, 4.9, false}, {71, 5.1, true}};
    SvSet code{};
    int i = 0;
    for (const Case& c : cases) {
        // The azimuths are 30 degrees apart, the elevation is the one seen from the base.
        const Xyz sat = Towards(llh, 30.0 * i, c.elDeg, 3.0e7);
        for (EpochBlock* blk : {&solver->base, &solver->rover}) {
            EpochSatRow& row = blk->rows[i];
            row.slot = c.slot;
            row.satPosition[0] = sat.x;
            row.satPosition[1] = sat.y;
            row.satPosition[2] = sat.z;
            blk->order[i] = i;
            blk->rowCount = blk->orderCount = i + 1;
        }
        code.Set(U(c.slot));
        ++i;
    }
    // Works without services too: the elevations are still computed and satellites under the
    // cut-off are taken out of the set that is passed in.
    solver->ApplyIonosphere(code, GpsTime(1600, 1000.0), nullptr, 0);
    for (const Case& c : cases) EXPECT_EQ(code.Test(U(c.slot)) != 0, c.kept) << c.slot;
    // Elevations are stored in radians, and the base row keeps the angle seen from the base.
    EXPECT_NEAR(solver->base.rows[0].elevation, 2.0 * kPi / 180, 1e-9);
}

// ---------------------------------------------------------------- services

// The services with ionosphere sources chosen per receiver; the receiver is
// told apart by its latitude.
class StubServices : public AuxDataServer {
public:
    // What the stub answers for one receiver: whether each source is available, its slant delay,
    // and the vertical delay of the broadcast model.
    struct Station {
        double latitude = 0;
        bool ionex = false, sbas = false;
        double ionexDelay = 0, sbasDelay = 0, vertical = 0;
    };
    Station stations[2];
    bool ionexLoaded = false, sbasLoaded = false;
    // Slant delays by (receiver, elevation, azimuth) when set.
    struct Known {
        int receiver;
        double el, az, delay;
    };
    // When this table has entries it replaces the IONEX values of the stations, and the IONEX
    // source then reports success in each call.
    std::vector<Known> known;
    // Counts the IONEX requests, so that a test can prove the services were used.
    int calls = 0;

    // The service calls carry no receiver, so the nearer latitude decides; a tie goes to station
    // 0. The two latitudes must therefore differ clearly from each other.
    int Which(double lat) const
    {
        return std::fabs(lat - stations[0].latitude) <= std::fabs(lat - stations[1].latitude) ? 0 : 1;
    }
    double Lookup(double lat, double el, double az) const
    {
        const int rx = Which(lat);
        double best = 1e9, delay = 0;
        for (const Known& k : known) {
            if (k.receiver != rx) continue;
            // The remainder folds the azimuth difference across north: 359 and 1 degrees are 2
            // apart, not 358. The entry with the smallest sum of both differences wins, and a
            // receiver without entries gets 0.
            const double d = std::fabs(k.el - el) + std::fabs(std::remainder(k.az - az, 2 * kPi));
            if (d < best) {
                best = d;
                delay = k.delay;
            }
        }
        return delay;
    }

    bool IsIonexLoaded() override { return ionexLoaded; }
    bool IsSbasLoaded() override { return sbasLoaded; }
    bool GetIonexDelay(GpsTime, double lat, double, double el, double az, int, double* delay, double*) override
    {
        ++calls;
        const Station& s = stations[Which(lat)];
        *delay = known.empty() ? s.ionexDelay : Lookup(lat, el, az);
        return known.empty() ? s.ionex : true;
    }
    bool GetSbasIonoDelay(GpsTime, double lat, double, double, double, double*, double* delay, double*) override
    {
        // The delay is written even if the source is unavailable, so a caller that ignored the
        // return value would get a wrong, non-zero number.
        const Station& s = stations[Which(lat)];
        *delay = s.sbasDelay;
        return s.sbas;
    }
    double IonoDelayBroadcastExp(double, double lat, double, double, double, double*) override
    {
        return stations[Which(lat)].vertical;
    }
    // A fixed factor of 2 makes the broadcast slant delay easy to follow: a vertical delay of 1.25
    // becomes 2.5.
    double IonoObliquity(double) override { return 2.0; }
    double ChaoDryMapping(double* wet, const double*, const double*, double) override
    {
        *wet = 0.0;
        return 0.0;
    }
};

// One satellite in view of two receivers, with the ionosphere sources switched on and off per
// station. The station delays are all different, so a result tells which source it came from.
class IonoSources : public SolverTest {
protected:
    void SetUp() override
    {
        SolverTest::SetUp();
        const double bl[3] = {0.6, 0.1, 0.0}, rl[3] = {0.61, 0.1, 0.0};
        GeodeticToEcefWgs84(bl, b);
        GeodeticToEcefWgs84(rl, r);
        solver->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
        solver->roverState.position.SetEcef(r[0], r[1], r[2]);
        // In order: latitude, IONEX available, SBAS available, IONEX delay, SBAS delay, vertical
        // delay. Index 0 is the base, index 1 the rover.
        services.stations[0] = {0.6, false, false, 4.0, 5.0, 1.0};
        services.stations[1] = {0.61, false, false, 3.0, 6.0, 1.25};
        // These say that the sources are loaded at all; the station flags decide whether one has a
        // value for that receiver.
        services.ionexLoaded = services.sbasLoaded = true;
        const Xyz sat = Towards(bl, 45.0, 60.0, 2.2e7);
        for (EpochBlock* blk : {&solver->base, &solver->rover}) {
            *blk = EpochBlock();
            EpochSatRow& row = blk->rows[0];
            row.slot = 7;
            row.code1 = 2.2e7;
            row.code2 = 2.2e7;
            row.carrier1 = 1e8;
            row.carrier2 = 8e7;
            row.satPosition[0] = sat.x;
            row.satPosition[1] = sat.y;
            row.satPosition[2] = sat.z;
            blk->rowCount = blk->orderCount = 1;
            // The satellite is in all four sets of both blocks, so codes and carriers can be
            // corrected on either frequency.
            blk->code1Set.Set(7);
            blk->carrier1Set.Set(7);
            blk->code2Set.Set(7);
            blk->carrier2Set.Set(7);
        }
        code.Set(7);
    }
    // The delays taken off rover and base codes.
    std::pair<double, double> Run()
    {
        const double r0 = solver->rover.rows[0].code1, b0 = solver->base.rows[0].code1;
        const double rc0 = solver->rover.rows[0].carrier2, bc0 = solver->base.rows[0].carrier2;
        // Works on a copy, since ApplyIonosphere may remove satellites from its set and the next
        // run needs the full one.
        SvSet c = code;
        solver->ApplyIonosphere(c, GpsTime(1600, 3600.0), &services, 0);
        const double rd = r0 - solver->rover.rows[0].code1, bd = b0 - solver->base.rows[0].code1;
        // L2 carrier by the same delay, scaled to L2.
        const double g = (154.0 / 120.0) * (154.0 / 120.0);
        // The ionosphere advances the carrier, so the correction is added where the code's is
        // subtracted. It grows with the square of the frequency ratio: 6 m on L1 is 9.88 m on L2,
        // or 40.46 cycles.
        EXPECT_NEAR(solver->rover.rows[0].carrier2 - rc0, g * rd / kLambda2, 1e-6);
        EXPECT_NEAR(solver->base.rows[0].carrier2 - bc0, g * bd / kLambda2, 1e-6);
        EXPECT_NEAR(solver->filter.kalman.ionoDifference[7], rd - bd, 1e-8);
        // Puts back the two observables that are measured here, so that the corrections of
        // successive runs do not add up.
        for (EpochBlock* blk : {&solver->base, &solver->rover}) {
            blk->rows[0].code1 = 2.2e7;
            blk->rows[0].carrier2 = 8e7;
        }
        return {rd, bd};
    }

    double b[3], r[3];
    StubServices services;
    SvSet code{};
};

TEST_F(IonoSources, FourSourceCombinations)
{
    struct Case {
        const char* name;
        bool roverIonex, roverSbas, baseIonex, baseSbas;
        double rover, base;
    };
    // A broadcast value at the base pulls the rover down to broadcast as well, even if the rover
    // has SBAS: 2 * 1.25 = 2.5 instead of 6. IONEX and SBAS may be mixed between the receivers.
    const Case cases[] = {
        {"rover SBAS, base IONEX: both kept", false, true, true, false, 6.0, 4.0},
        {"rover SBAS, base broadcast: rover broadcast too", false, true, false, false, 2.5, 2.0},
        {"rover IONEX, base SBAS: both kept", true, false, false, true, 3.0, 5.0},
        {"both broadcast", false, false, false, false, 2.5, 2.0},
        {"both SBAS, first valid epoch: difference taken", false, true, false, true, 6.0, 5.0},
    };
    for (const Case& c : cases) {
        services.stations[1].ionex = c.roverIonex;
        services.stations[1].sbas = c.roverSbas;
        services.stations[0].ionex = c.baseIonex;
        services.stations[0].sbas = c.baseSbas;
        const auto [rd, bd] = Run();
        EXPECT_NEAR(rd, c.rover, 1e-9) << c.name;
        EXPECT_NEAR(bd, c.base, 1e-9) << c.name;
    }
    // Both from SBAS later on: the base follows the rover through the
    // smoothed difference 0.1 new + 0.9 old.
    solver->validEpochCount = 3;
    services.stations[0].sbasDelay = 5.5;
    const auto [rd, bd] = Run();
    EXPECT_NEAR(rd, 6.0, 1e-9);
    // The new difference is 6 - 5.5 = 0.5, smoothed to 0.05 + 0.9 = 0.95, so the base gets 5.05
    // and not its own 5.5.
    EXPECT_NEAR(bd, 6.0 - (0.1 * 0.5 + 0.9 * 1.0), 1e-9);
    // Counts the runs with SBAS at both ends: the last table row and this one.
    EXPECT_EQ(solver->sbasIonoUses[7], 2);
}

// ---------------------------------------------------------------- simulator

// Single differences of a simulated baseline after the solver's steps, with
// services that hand out the simulator's own slant delays, against the
// simulator's truth: code = geometry + clock, carrier = the same + the
// integer ambiguity difference (GLONASS carriers in L1 cycles).
class SimulatedDifferences : public SolverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SimulatedDifferences, MatchTheTruth)
{
    const bool glonass = GetParam();
    sim::ScenarioConfig s = sim::PublicSky(glonass);
    // The second epoch, index 1, is the one used below.
    s.epochs = 2;
    // The stub returns 0 for the troposphere mapping, so the simulated signals must not contain
    // that delay.
    s.troposphere = false;
    s.ionoScale = 3.0;
    s.seed = 5;
    sim::ReceiverConfig base, rover;
    const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
    for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = xyz[i];
    // Moves the rover 3700 m away from the base: the root of 3500 squared plus 1200 squared.
    rover.position[0] += 3500.0;
    rover.position[2] -= 1200.0;
    // The clocks differ by -5.5e-4 s, about -164886 m, which would swamp the range difference if
    // its sign or scale were wrong.
    base.clockOffset = 2.0e-4;
    rover.clockOffset = -3.5e-4;
    rover.name = "ROVR";
    sim::ReceiverSimulator simulator(s, {base, rover});
    // Satellites 33 to 64 fill channel entries 0 to 31. The solver needs them to scale the GLONASS
    // carriers.
    for (int sat = 33; sat <= 64; ++sat)
        Workspace().glonassChannels.channel[sat - 33] = simulator.Store().GetGloChannel(sat);

    const sim::EpochTruth& tb = simulator.Truth(0, 1);
    const sim::EpochTruth& tr = simulator.Truth(1, 1);
    solver->baseStation.SetPosition(tb.position[0], tb.position[1], tb.position[2], BaseStation::kSourceGiven, nullptr,
                                    1);
    // The true positions are used, so the geometry brings no position error into the differences.
    solver->roverState.position.SetEcef(tr.position[0], tr.position[1], tr.position[2]);
    solver->settings.main.elevationMask = 5;

    StubServices services;
    services.ionexLoaded = true;
    services.stations[0].latitude = solver->baseStation.position.latitude;
    services.stations[1].latitude = solver->roverState.position.latitude;
    // Both receivers' true delays go into the stub, with the simulator's degrees turned into
    // radians. Lookup then finds them again by the angles that the solver computes.
    for (int rx = 0; rx < 2; ++rx)
        for (const sim::SatTruth& st : simulator.Truth(rx, 1).sats)
            services.known.push_back({rx, st.elevation * kPi / 180, st.azimuth * kPi / 180, st.ionoL1});

    const testsupport::EpochBlockPair pair = testsupport::BuildEpochPair(simulator, 1);
    bool flag = true;
    solver->SetEpoch(pair.base, pair.rover, &flag);
    EXPECT_FALSE(flag);
    // Copies of the rover's sets; the steps below work on them and may drop satellites.
    SvSet code = solver->rover.code1Set;
    SvSet p = solver->rover.code2Set, l1 = solver->rover.carrier1Set, l2 = solver->rover.carrier2Set;
    const int before = code.Count();
    // Guards against passing on an empty sky, where the loops below would check next to nothing.
    ASSERT_GE(before, 5);
    solver->ApplyIonosphere(code, tr.tag, &services, 0);
    solver->ComputeBaseGeometry(code, &services);
    solver->ComputeRoverGeometry(code, &services);
    solver->ApplyEarthRotation(code);
    solver->ApplyTroposphere(code, &services);
    // From here on the rover rows hold rover minus base, which is what the loop below reads.
    solver->FormSingleDifferences(code, p, l1, l2, &services);
    EXPECT_EQ(code.Count(), before);

    // Rover minus base as well, in metres, to match the differences.
    const double clock = kC * (tr.clock - tb.clock);
    int checked = 0;
    for (const sim::SatTruth& r : tr.sats)
        for (const sim::SatTruth& bt : tb.sats) {
            // Both truth lists are searched for common satellites, because they need not have the
            // same order or content.
            if (r.sat != bt.sat) continue;
            const int slot = testsupport::SlotOfSatellite(r.sat);
            const EpochSatRow* row = nullptr;
            for (int i = 0; i < solver->rover.rowCount; ++i)
                if (solver->rover.rows[i].slot == slot) row = &solver->rover.rows[i];
            ASSERT_NE(row, nullptr);
            const double rho = r.range - bt.range;
            // Integer subtraction keeps the ambiguity difference exact, however large the single
            // values are.
            const std::int64_t n1 = r.ambiguity[0] - bt.ambiguity[0], n2 = r.ambiguity[1] - bt.ambiguity[1];
            EXPECT_NEAR(row->geometricRange, rho, 1e-3) << r.sat;
            EXPECT_NEAR(row->code1, rho + clock, 1e-3) << r.sat;
            EXPECT_NEAR(row->code2, rho + clock, 1e-3) << r.sat;
            if (glonass) {
                // Own-channel cycles scaled by 1575.42 MHz / f_k.
                const double lk = r.wavelength[0];
                // After the scaling one own-channel cycle counts as lk / kLambda1 L1 cycles, so
                // back in metres the ambiguity weighs lk.
                EXPECT_NEAR(row->carrier1 * kLambda1, rho + clock + n1 * lk, 1e-3) << r.sat;
                // L2 is at 7/9 of the satellite's L1 frequency but scaled with the same factor, so
                // the metric part shrinks to 7/9 while each ambiguity cycle still counts lk.
                EXPECT_NEAR(row->carrier2 * kLambda1, (rho + clock) * 7.0 / 9.0 + n2 * lk, 1e-3) << r.sat;
            } else {
                EXPECT_NEAR(row->carrier1 * kLambda1, rho + clock + n1 * kLambda1, 1e-3) << r.sat;
                EXPECT_NEAR(row->carrier2 * kLambda2, rho + clock + n2 * kLambda2, 1e-3) << r.sat;
            }
            // The row must not claim more than the lower of the two elevations, with 1e-3 rad to
            // spare.
            EXPECT_LE(row->elevation, std::min(r.elevation, bt.elevation) * kPi / 180 + 1e-3);
            ++checked;
        }
    // Every satellite in the code set was found in both truth lists, so none escaped the
    // comparisons.
    EXPECT_EQ(checked, before);
    EXPECT_GT(services.calls, 0);
    EXPECT_EQ(solver->rover.code1Set.Count(), before);
    EXPECT_EQ(solver->rover.carrier1Set.Count(), before);
}

INSTANTIATE_TEST_SUITE_P(Systems, SimulatedDifferences, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Glonass" : "Gps"; });

// A GLONASS satellite whose channel is unusable keeps its code but leaves
// both carrier sets.
TEST_F(SolverTest, UnusableGlonassChannelLeavesTheCarrierSets)
{
    // Entry 6 of the channel table belongs to slot 70. The value 30 is one the solver does not
    // accept.
    Workspace().glonassChannels.channel[70 - 64] = 30;
    const double llh[3] = {0.5, 0.2, 50.0};
    double b[3];
    GeodeticToEcefWgs84(llh, b);
    solver->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
    solver->roverState.position.SetEcef(b[0] + 10.0, b[1], b[2]);
    const Xyz sat = Towards(llh, 10.0, 50.0, 2.5e7);
    for (EpochBlock* blk : {&solver->base, &solver->rover}) {
        EpochSatRow& row = blk->rows[0];
        row.slot = 70;
        row.carrier1 = 5.0;
        row.satPosition[0] = sat.x;
        row.satPosition[1] = sat.y;
        row.satPosition[2] = sat.z;
        blk->rowCount = blk->orderCount = 1;
        // The satellite starts in all four sets of both blocks, so an absence at the end is the
        // work of the calls below.
        for (SvSet* set : {&blk->code1Set, &blk->carrier1Set, &blk->code2Set, &blk->carrier2Set}) set->Set(70);
    }
    SvSet code = solver->rover.code1Set, p = code, l1 = code, l2 = code;
    solver->ApplyIonosphere(code, GpsTime(1600, 10.0), nullptr, 0);
    solver->FormSingleDifferences(code, p, l1, l2, nullptr);
    EXPECT_TRUE(solver->rover.code1Set.Test(70));
    EXPECT_TRUE(solver->rover.code2Set.Test(70));
    EXPECT_FALSE(solver->rover.carrier1Set.Test(70));
    EXPECT_FALSE(solver->rover.carrier2Set.Test(70));
    // The base block loses the carrier too, not just the rover's sets.
    EXPECT_FALSE(solver->base.carrier1Set.Test(70));
}

// ---------------------------------------------------------------- set-up

TEST_F(SolverTest, PredictionIntervalResets)
{
    struct Case {
        const char* name;
        int maxHoleS;
        std::int32_t snapshotMs, roverMs;
        bool reset;
    };
    // The limit itself already resets: 61000 - 1000 ms is exactly 60 s. Across the week end
    // 604800000 ms are added: 59000 - 604799000 becomes 60000. A difference of 302400001 ms is
    // over half a week and folds to -302399999, so it stays below the maximum. A snapshot time of
    // -1 means there is none.
    const Case cases[] = {
        {"gap of exactly the maximum", 60, 1000, 61000, true},
        {"one ms less", 60, 1000, 60999, false},
        {"across the week", 60, 604799000, 59000, true},
        {"across the week, short", 60, 604799000, 58999, false},
        {"half a week folds", 302400, 0, 302400001, false},
        {"no snapshot", 60, -1, 500000, false},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<RtkSolver>(&Workspace());
        s->settings.supp.maxDataHole = c.maxHoleS;
        s->codeSnapshotMs = c.snapshotMs;
        EpochBlock base, rover;
        base.timeMs = rover.timeMs = c.roverMs;
        // The flag pointer may be null.
        s->SetEpoch(base, rover, nullptr);
        EXPECT_EQ(s->solution.resetType, c.reset ? 9 : 0) << c.name;
        EXPECT_EQ(s->solution.resetReason, c.reset ? 5 : 0) << c.name;
        // The reset also forgets the snapshot, so the same gap cannot trigger again at the next
        // epoch.
        EXPECT_EQ(s->codeSnapshotMs, c.reset ? -1 : c.snapshotMs) << c.name;
        EXPECT_EQ(s->currentMs, c.roverMs);
    }
}

TEST_F(SolverTest, PendingResetRunsFirst)
{
    solver->RequestReset(11, 7);
    solver->solution.valid = 1;
    // One second before the epoch, so that a data gap does not replace the requested reset by one
    // of type 9.
    solver->codeSnapshotMs = 5000;
    EpochBlock base, rover;
    rover.timeMs = base.timeMs = 6000;
    // The row count serves as a marker: finding it in the solver shows that the new block was
    // taken over after the reset.
    rover.rowCount = 3;
    bool flag = true;
    solver->SetEpoch(base, rover, &flag);
    EXPECT_EQ(solver->solution.resetType, 11);
    EXPECT_EQ(solver->solution.resetReason, 7);
    EXPECT_EQ(solver->pendingReset.type, 0);
    EXPECT_EQ(solver->pendingReset.reason, 0);
    EXPECT_EQ(solver->solution.valid, 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(solver->rover.rowCount, 3);
    EXPECT_EQ(solver->codeSnapshotMs, 5000);  // only types 7 and 9 clear it
}

// A filter that has been updated once, at the given baseline and clock.
void PrimeFilter(RtkSolver& s, const double baseline[3], double clock, std::int32_t lastMs)
{
    KalmanFilter& k = s.filter.kalman;
    const int pc = s.filter.PosClockIndex();
    // Metres become L1 cycles: 120 m is 630.6 cycles. The clock follows the three coordinates in
    // the state vector.
    for (int i = 0; i < 3; ++i) k.x[U(pc + i)] = baseline[i] / kLambda1;
    k.x[U(pc + 3)] = clock / kLambda1;
    s.filter.lastUpdateMs = lastMs;
}

TEST_F(SolverTest, PredictionAlignsTheClockToTheStoredOne)
{
    const double llh[3] = {0.7, 0.4, 100.0};
    double b[3];
    GeodeticToEcefWgs84(llh, b);
    struct Case {
        double stateClockMs;
        double storedMs;
    };
    // Exactly half a millisecond stays; more moves by whole milliseconds.
    for (const Case c : {Case{1.2, 0.2}, Case{0.5, 0.5}, Case{-0.5, -0.5}, Case{-1.2, -0.2}, Case{3.7, -0.3},
                         Case{0.2, 0.2}, Case{1.5, 0.5}}) {
        auto s = std::make_unique<RtkSolver>(&Workspace());
        s->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
        const double baseline[3] = {120.0, -40.0, 15.0};
        // Ten metres off on each axis, so the checks below can tell that the filter's baseline
        // replaced the stored one.
        for (int i = 0; i < 3; ++i) s->roverState.baseline[i] = baseline[i] + 10.0;
        s->roverState.clock = 0.0;
        PrimeFilter(*s, baseline, c.stateClockMs * kMs, 1000);
        s->currentMs = 2000;
        // No satellites take part, so the result rests on the state alone.
        const SvSet none{};
        ASSERT_TRUE(s->PredictEpoch(none, none, none, none, nullptr)) << c.stateClockMs;
        EXPECT_NEAR(s->roverState.clock, c.storedMs * kMs, 1e-6) << c.stateClockMs;
        EXPECT_NEAR(s->roverState.baseline[0], 120.0, 1e-6);
        // The rover position is rebuilt as base plus predicted baseline.
        EXPECT_NEAR(s->roverState.position.x, b[0] + 120.0, 1e-6);
        EXPECT_NEAR(s->roverState.position.z, b[2] + 15.0, 1e-6);
        EXPECT_EQ(s->roverState.position.valid, 1);
    }
}

TEST_F(SolverTest, ImplausiblePredictionsAreRefused)
{
    const double baseline[3] = {120.0, -40.0, 15.0};
    struct Case {
        const char* name;
        double jump;
        double clock;
        int source;
        bool ok;
    };
    // The limit of 1000 m is itself refused. Source 0 leaves the base without a position, and the
    // NaN clock comes with a jump of 0, so nothing else can cause that refusal.
    const Case cases[] = {
        {"999.99 m", 999.99, 0.0, 2, true},
        {"1000 m", 1000.0, 0.0, 2, false},
        {"no base position", 0.0, 0.0, 0, false},
        {"non-finite clock", 0.0, std::nan(""), 2, false},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<RtkSolver>(&Workspace());
        if (c.source) s->baseStation.SetPosition(4e6, 3e6, 3.5e6, c.source, nullptr, 1);
        s->roverState.positionAvailable = 1;
        s->roverState.position.valid = 1;
        for (int i = 0; i < 3; ++i) s->roverState.baseline[i] = baseline[i];
        double moved[3] = {baseline[0], baseline[1] + c.jump, baseline[2]};
        PrimeFilter(*s, moved, c.clock, 1000);
        s->currentMs = 2000;
        const SvSet none{};
        EXPECT_EQ(s->PredictEpoch(none, none, none, none, nullptr), c.ok) << c.name;
        // A refused prediction must leave the stored baseline as it was. The row with the 1000 m
        // jump is the one where the two values differ.
        EXPECT_EQ(s->roverState.baseline[1], c.ok ? moved[1] : baseline[1]) << c.name;
        // The rover position is withdrawn only when the base has none; the other refusals keep it
        // available.
        EXPECT_EQ(s->roverState.positionAvailable, c.source ? 1 : 0) << c.name;
    }
}

TEST_F(SolverTest, MillisecondClockJump)
{
    solver->roverState.clock = 1234.5;
    const int ci = solver->filter.ClockIndex();
    solver->filter.kalman.x[U(ci)] = 1000.0;
    // Six differences close to minus one millisecond, scattered by up to a metre like real
    // measurements.
    const double jumps[6] = {-kMs + 0.3, -kMs - 0.2, -kMs + 1.0, -kMs, -kMs - 0.7, -kMs + 0.1};
    solver->CorrectMillisecondJumps(jumps, 6);
    // Stored clock and filter state move together by exactly one millisecond, without the scatter:
    // 299792.458 m, or 1575420 L1 cycles. If one of them stayed behind, the next prediction would
    // see a false jump.
    EXPECT_NEAR(solver->roverState.clock, 1234.5 - 299792.458, 1e-9);
    EXPECT_NEAR(solver->filter.kalman.x[U(ci)], 1000.0 - 1575420.0, 1e-6);
    // Decimetre differences are ordinary noise and must change nothing.
    const double none[3] = {0.1, -0.2, 0.05};
    solver->CorrectMillisecondJumps(none, 3);
    EXPECT_NEAR(solver->roverState.clock, 1234.5 - 299792.458, 1e-9);
}

TEST_F(SolverTest, UpdatePositionStoresOrRefuses)
{
    const double llh[3] = {0.7, 0.4, 100.0};
    double b[3];
    GeodeticToEcefWgs84(llh, b);
    const double stored[3] = {500.0, 200.0, -100.0};
    struct Case {
        const char* name;
        int validCount;
        std::uint8_t valid;
        double jump;
        bool stores;
        bool resetRequested;
        int runCount;
        int counterAfter;
    };
    // The 1000 m limit applies to the first epoch alone: there it refuses the position and asks
    // for a reset of type 2, while a later epoch accepts the same jump. An epoch that is not valid
    // sets the counter back from 4 to 0.
    const Case cases[] = {
        {"first epoch, 999.9 m", 0, 1, 999.9, true, false, 0, 1},
        {"first epoch, 1000 m", 0, 1, 1000.0, false, true, 0, 0},
        {"later epoch, 1000 m", 4, 1, 1000.0, true, false, 4, 5},
        {"invalid epoch", 4, 0, 1.0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<RtkSolver>(&Workspace());
        s->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
        for (int i = 0; i < 3; ++i) s->roverState.baseline[i] = stored[i];
        const double now[3] = {stored[0], stored[1], stored[2] + c.jump};
        PrimeFilter(*s, now, 42.0, 1000);
        KalmanFilter& k = s->filter.kalman;
        const int pc = s->filter.PosClockIndex();
        // Variances of 1, 2 and 3 square metres, written in cycles squared. Their sum gives the
        // position sigma of sqrt(6) checked below.
        for (int i = 0; i < 3; ++i) *k.P.At(U(pc + i), U(pc + i)) = (i + 1.0) / (kLambda1 * kLambda1);
        s->postfit.l1.rms = 0.01;
        s->postfit.ca.rms = 0.5;
        s->postfit.l2.rms = 0.02;
        s->postfit.p.rms = 0.7;
        s->validEpochCount = c.validCount;
        s->solution.valid = c.valid;
        s->currentMs = 777000;
        s->UpdatePosition(nullptr);
        EXPECT_EQ(s->roverState.baseline[2], c.stores ? now[2] : stored[2]) << c.name;
        // A refused first position also takes back the epoch's valid mark.
        EXPECT_EQ(s->solution.valid, c.stores ? 1 : 0) << c.name;
        EXPECT_EQ(s->pendingReset.type, c.resetRequested ? 2 : 0) << c.name;
        EXPECT_EQ(s->pendingReset.reason, c.resetRequested ? 6 : 0) << c.name;
        // The record reports the count before this epoch is added: 4 in the record, 5 in the
        // solver.
        EXPECT_EQ(s->solution.runCount, c.runCount) << c.name;
        EXPECT_EQ(s->validEpochCount, c.counterAfter) << c.name;
        // The record is filled whether or not the position was stored, so these checks stand
        // outside the condition.
        EXPECT_EQ(s->solution.timeMs, 777000u);
        EXPECT_NEAR(s->solution.baseline[2], now[2], 1e-9);
        EXPECT_NEAR(s->solution.clock, 42.0, 1e-9);
        EXPECT_NEAR(s->solution.positionSigma, std::sqrt(6.0), 1e-12);
        // The fits are ordered L1 carrier, C/A code, L2 carrier, P code.
        EXPECT_EQ(s->solution.groupFit[0], 0.01);
        EXPECT_EQ(s->solution.groupFit[1], 0.5);
        EXPECT_EQ(s->solution.groupFit[2], 0.02);
        EXPECT_EQ(s->solution.groupFit[3], 0.7);
        if (c.stores) {
            EXPECT_NEAR(s->roverState.position.x, b[0] + now[0], 1e-6);
            EXPECT_NEAR(s->roverState.position.z, b[2] + now[2], 1e-6);
        }
    }
}

TEST_F(SolverTest, SolutionClass)
{
    auto set = [](std::initializer_list<int> slots) {
        SvSet s{};
        for (int v : slots) s.Set(U(v));
        return s;
    };
    struct Case {
        const char* name;
        SvSet n1, n2, pivot1, pivot2, q1, q2;
        int want;
        SvSet gone{};  // state satellites without a carrier this epoch
    };
    // Every class above 0 needs four different satellites in view, questionable ones included. A
    // satellite named in several sets counts once: {1, 2} with 2 questionable on both frequencies
    // makes two, so class 0. With four, the pivots separate resolved (4) from float (2),
    // unresolved L2 states beside resolved L1 ones give 3, and needing a questionable satellite
    // gives 1.
    const Case cases[] = {
        {"four resolved", set({1, 2, 3, 4}), {}, set({1, 2, 3, 4}), {}, {}, {}, 4},
        {"resolved plus half", set({1, 2, 3, 4}), set({1, 2}), set({1, 2, 3, 4}), {}, {}, {}, 3},
        {"float only", set({1, 2, 3, 4}), {}, {}, {}, {}, {}, 2},
        {"questionable fills up", set({1, 2, 3}), {}, {}, {}, set({9}), {}, 1},
        {"questionable skipped", set({1, 2, 3, 4}), {}, {}, {}, set({4}), {}, 1},
        {"three satellites", set({1, 2, 3}), {}, {}, {}, {}, {}, 0},
        {"L2 questionable", set({1, 2}), {}, {}, {}, set({2}), set({2}), 0},
        {"L2 questionable, four", set({1, 2, 3}), {}, {}, {}, {}, set({7}), 1},
        // Held ambiguities of satellites out of view fix nothing at this epoch.
        {"four resolved, one out of view", set({1, 2, 3, 4}), {}, set({1, 2, 3, 4}), {}, {}, {}, 0, set({4})},
        {"five resolved, one out of view", set({1, 2, 3, 4, 5}), {}, set({1, 2, 3, 4, 5}), {}, {}, {}, 4, set({5})},
        {"resolved in view on L2 only", set({1, 2, 3, 4}), set({1, 2, 3, 4}), set({1, 2, 3, 4}), set({1, 2, 3, 4}),
         {}, {}, 4, set({1, 2})},
    };
    for (const Case& c : cases) {
        KalmanFilter& k = solver->filter.kalman;
        // The solver is shared by all rows, so every set that matters is overwritten each time.
        k.n1Set = c.n1;
        k.n2Set = c.n2;
        k.basis.pivotL1 = c.pivot1;
        k.basis.pivotL2 = c.pivot2;
        solver->l1Questionable = c.q1;
        solver->l2Questionable = c.q2;
        solver->rover.carrier1Set = c.n1;
        // The satellite keeps its filter state and loses just its L1 carrier. Its L2 carrier
        // stays, which is why the last row still reaches class 4.
        solver->rover.carrier1Set.Subtract(c.gone);
        solver->rover.carrier2Set = c.n2;
        EXPECT_EQ(solver->GetSolutionClass(), c.want) << c.name;
    }
}

// Two solvers on two threads with workspaces of their own give the same
// results as one alone.
TEST(ThreadsSolver, TwoSolversAgree)
{
    auto run = [](double* out) {
        FilterWorkspace ws;
        // Declared after the workspace and before the solver, so on leaving the solver goes first,
        // then the binding, then the workspace.
        WorkspaceBinding bind(ws);
        auto s = std::make_unique<RtkSolver>(&ws);
        const double llh[3] = {0.7, 0.4, 100.0};
        double b[3];
        GeodeticToEcefWgs84(llh, b);
        s->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 1);
        for (int e = 0; e < 50; ++e) {
            const double baseline[3] = {100.0 + e, 50.0, -20.0};
            // The state is written anew for each epoch, one second before the time it is predicted
            // to.
            PrimeFilter(*s, baseline, 1.7 * kMs + e, 1000 * e);
            s->currentMs = 1000 * e + 1000;
            const SvSet none{};
            s->PredictEpoch(none, none, none, none, nullptr);
            s->solution.valid = 1;
            s->UpdatePosition(nullptr);
        }
        out[0] = s->roverState.clock;
        out[1] = s->roverState.position.x;
        out[2] = s->solution.positionSigma;
    };
    double alone[3], a[3], b[3];
    // The reference run is finished before the threads start, so nothing runs beside it.
    run(alone);
    std::thread t1(run, a), t2(run, b);
    // Both threads must be joined before their arrays are read, and before the arrays go out of
    // scope.
    t1.join();
    t2.join();
    for (int i = 0; i < 3; ++i) {
        // Compared without tolerance: the same steps on the same numbers must agree to the last
        // bit, so any state shared between the threads could show up here.
        EXPECT_EQ(a[i], alone[i]);
        EXPECT_EQ(b[i], alone[i]);
    }
}

} // namespace

}  // namespace rtk_rtk_solver_tests
