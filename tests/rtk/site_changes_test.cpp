// The base station record, the rover's known position and the site changes
// of the occupation lists, against formulas written here.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "rtk/dgps_processor.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace rtk_site_changes_tests {

namespace {

using testsupport::ScratchDir;

// WGS84 semi-major axis in metres and first eccentricity squared, written out here so the expected
// coordinates do not come from the code under test.
constexpr double kA = 6378137.0;
constexpr double kE2 = 6.69437999014e-3;
constexpr double kDeg = M_PI / 180.0;

// Closed-form conversion to earth-centred coordinates: angles in radians, h in metres above the
// ellipsoid, not above the geoid.
void GeodeticToEcef(double lat, double lon, double h, double xyz[3])
{
    // Radius of curvature in the prime vertical, from kA at the equator to about 6399594 m at the
    // poles.
    const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    // Only n is scaled by 1 - kE2. The height runs along the ellipsoid normal and keeps its full
    // length.
    xyz[2] = (n * (1.0 - kE2) + h) * std::sin(lat);
}

TEST(BaseStationTest, UpdateTakesTheCoordinatesWithLocalAxesAndDryDelay)
{
    AuxDataServer services;
    const double lat = 45.0 * kDeg, lon = 10.0 * kDeg;
    // On the geoid: orthometric height 0, standard sea-level pressure.
    const double h = services.GetGeoidUndulation(lat, lon);
    double xyz[3];
    GeodeticToEcef(lat, lon, h, xyz);

    BaseStation b;
    // The return value tells whether anything changed: the first record does, its repeat does not,
    // and the same coordinates under id 3 do again.
    EXPECT_TRUE(b.Update(BaseCoordRecord{xyz[0], xyz[1], xyz[2], 0}, &services));
    EXPECT_FALSE(b.Update(BaseCoordRecord{xyz[0], xyz[1], xyz[2], 0}, &services));
    EXPECT_TRUE(b.Update(BaseCoordRecord{xyz[0], xyz[1], xyz[2], 3}, &services));
    EXPECT_EQ(b.source, BaseStation::kSourceGiven);
    EXPECT_EQ(b.id, 3);
    EXPECT_NEAR(b.position.latitude, lat, 1e-9);
    EXPECT_NEAR(b.position.longitude, lon, 1e-9);
    EXPECT_NEAR(b.position.height, h, 1e-4);

    // The expected unit axes in earth-centred components. The rows of ecefToLocal are east, north,
    // up, in that order.
    const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.position.ecefToLocal[0][i], east[i], 1e-12);
        EXPECT_NEAR(b.position.ecefToLocal[1][i], north[i], 1e-12);
        EXPECT_NEAR(b.position.ecefToLocal[2][i], up[i], 1e-12);
    }
    // The engine's standard-atmosphere zenith profile at orthometric height
    // 0 (a quadratic below 1000 m, seconds), and Saastamoinen's dry delay at
    // sea level and 45° (0.0022768 m/hPa × 1013.25 hPa) beside it: the
    // profile runs 0.16 m above it.
    const auto profile = [](double H) { return (8.22036762359015e-9 - H * 1.083416181203598e-12 + H * H * 7.470429579749452e-17) * 299792458.0; };
    EXPECT_NEAR(b.dryZenithDelay, profile(0.0), 1e-6);
    // The profile gives 2.464 m here and Saastamoinen 2.307 m, so the 0.2 m tolerance only just
    // admits their known difference and still catches a wrong unit or scale.
    EXPECT_NEAR(b.dryZenithDelay, 0.0022768 * 1013.25, 0.2);
    // 500 m above the geoid.
    GeodeticToEcef(lat, lon, h + 500.0, xyz);
    // The undulation depends on latitude and longitude alone, so 500 m more ellipsoidal height is
    // 500 m more orthometric height. The profile then drops to about 2.308 m.
    b.Update(BaseCoordRecord{xyz[0], xyz[1], xyz[2], 3}, &services);
    EXPECT_NEAR(b.dryZenithDelay, profile(500.0), 1e-5);
    // The single-point context starts from the given place.
    EXPECT_EQ(b.spp.stored.marker, 0x5555);
    // xyz now holds the raised point, so this also shows that the latest Update refreshed the
    // single-point context and not just the first one.
    EXPECT_DOUBLE_EQ(b.spp.stored.lastPos.X, xyz[0]);
    EXPECT_NEAR(b.spp.pos.lat, lat, 1e-9);
}

TEST(RoverStateTest, SetPositionIsBasePlusBaseline)
{
    AuxDataServer services;
    const double lat = -33.9 * kDeg, lon = 151.2 * kDeg;
    double base[3];
    GeodeticToEcef(lat, lon, 40.0, base);
    const double baseline[3] = {120.0, -35.5, 8.25};
    RoverState r;
    EXPECT_TRUE(r.SetPosition(base, baseline, &services));
    EXPECT_EQ(r.position.valid, 1);
    EXPECT_DOUBLE_EQ(r.position.x, base[0] + baseline[0]);
    EXPECT_DOUBLE_EQ(r.position.z, base[2] + baseline[2]);
    // The expected axes use the rover's own latitude and longitude, not the base's: the baseline
    // is about 125 m long and turns the local axes by up to 2e-5 rad, far more than the 1e-12
    // allowed below.
    const double la = r.position.latitude, lo = r.position.longitude;
    EXPECT_NEAR(la, lat, 1e-4);
    // The columns are north, east, up. This order differs from the rows of the base's ecefToLocal,
    // which start with east, so the two matrices are not transposes of each other even at one
    // place.
    const double rows[3][3] = {{-std::sin(la) * std::cos(lo), -std::sin(lo), std::cos(la) * std::cos(lo)},
                               {-std::sin(la) * std::sin(lo), std::cos(lo), std::cos(la) * std::sin(lo)},
                               {std::cos(la), 0.0, std::sin(la)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.position.localToEcef[i][j], rows[i][j], 1e-12);
    r.Clear();
    EXPECT_EQ(r.position.valid, 0);
}

// An engine whose base and rover occupy one record each from t = 0.
struct SiteEngine {
    // The folders are declared before the processor, so they are destroyed after it and outlive
    // everything it may still do with them.
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> p;
    // The two flags mark the base or rover occupation as moving. The site key goes to the rover's
    // occupation only.
    SiteEngine(bool baseKinematic, bool roverKinematic, int roverKey)
    {
        testsupport::DiagCapture quiet;
        p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
        // The configured values must be in place before StartingOverrides reads the settings. The
        // tests below count on model 3 and on 4 integers as the values that hold when no site case
        // replaces them.
        p->settings.solver.main.kinematicsModel = 3;
        p->settings.solver.supp.integersSearched = 4;
        o = StartingOverrides(p->settings, 0.0);
        TimeTaggedRecord b, r;
        b.time = r.time = GpsTime(1590, 0.0);
        b.flag = baseKinematic ? 1 : 0;
        r.flag = roverKinematic ? 1 : 0;
        r.siteKey = roverKey;
        p->AddOccupation(0, &b);
        p->AddOccupation(1, &r);
        // 100 s after both occupations start, so they are in force, and so is one that a test adds
        // at 50 s.
        p->Data().currentTime = GpsTime(1590, 100.0);
    }
    // Works on the same overrides at each call, so a second call sees what the first one left in
    // them.
    void Change(bool noCount, bool force) { p->HandleSiteChange(p->settings, o, noCount, force); }
    RtkEpochOverrides o;
};

TEST(SiteChangesTest, SiteCases)
{
    {
        SCOPED_TRACE("a rover key the list does not know");
        SiteEngine e(false, false, 7);
        e.Change(false, true);
        ASSERT_EQ(e.p->sites.size(), 1u);
        const SiteRecord& s = e.p->sites[0];
        EXPECT_EQ(s.key, 7);
        // An unknown key is not an error: the list gains a record of type kNew, which becomes the
        // current site at once although its use count is still zero.
        EXPECT_EQ(s.type, SiteRecord::kNew);
        EXPECT_EQ(s.sx, 1e10);
        EXPECT_EQ(s.useCount, 0);
        EXPECT_TRUE(e.p->siteInUse);
        EXPECT_EQ(e.p->currentSite, 0);
        EXPECT_TRUE(e.o.changed);
    }
    {
        SCOPED_TRACE("a site added by key becomes a constraint once counted");
        SiteEngine e(false, false, 7);
        e.p->AddSite(7, 100.0, 200.0, 300.0);
        e.Change(true, true);  // not counted: no constraint yet
        EXPECT_EQ(e.p->sites[0].useCount, 0);
        EXPECT_EQ(e.o.arrow.pseudo, 0);
        EXPECT_EQ(e.p->knownSite, 'N');
        e.Change(false, true);
        const SiteRecord& s = e.p->sites[0];
        EXPECT_EQ(s.useCount, 1);
        EXPECT_EQ(s.type, SiteRecord::kGiven);  // moved to the phase centres once
        const ArrowRecord& a = e.o.arrow;
        EXPECT_EQ(a.pseudo, 1);
        // Compared with the record and not with the 100 passed to AddSite, because the counted
        // change has moved the site to the phase centres.
        EXPECT_EQ(a.baseline[0], s.x);
        EXPECT_EQ(a.baseline[2], s.z);
        EXPECT_EQ(a.baselineSigma[1], s.sy);
        EXPECT_EQ(a.varianceFactor, 5.0);
        EXPECT_EQ(a.maxIterations, 5);
        EXPECT_EQ(e.p->knownSite, 'Y');
    }
    {
        SCOPED_TRACE("an occupation the engine made never takes a host site of its key");
        SiteEngine e(false, false, 7);
        e.p->AddSite(7, 100.0, 200.0, 300.0);
        TimeTaggedRecord own;
        own.time = GpsTime(1590, 50.0);
        // This mark alone sets the occupation apart from one of the host. It starts at 50 s, after
        // the rover's first one, and so is the one in force at 100 s. Key 7 then gets a second
        // record instead of the host's.
        own.reserved[0] = DGPSProcessor::kEngineOccupation;
        own.siteKey = 7;
        e.p->AddOccupation(1, &own);
        e.Change(false, true);
        ASSERT_EQ(e.p->sites.size(), 2u);
        EXPECT_EQ(e.p->sites[0].useCount, 0);
        EXPECT_EQ(e.p->sites[1].type, SiteRecord::kNew);
        EXPECT_EQ(e.p->currentSite, 1);
        EXPECT_EQ(e.o.arrow.pseudo, 0);
    }
    // The first two fields go into SetSiteParam, the others are the expected arrow length, tilt in
    // whole degrees and number of integers searched.
    struct DistanceCase {
        double distance, height;
        double length;
        int tilt, integers;
    };
    // 0.2 m is a point: the tight search settings of a known point.
    const DistanceCase distanceCases[] = {{0.2, 0.0, 0.2, 1, 125},
                                          {5.0, 1.0, 5.0, static_cast<int>(std::asin(1.01 / 5.0) / kDeg), 4}};
    for (const DistanceCase& d : distanceCases) {
        SCOPED_TRACE("distance site " + std::to_string(d.distance));
        SiteEngine e(false, false, 9);
        e.p->SetSiteParam(9, d.distance, d.height);
        e.Change(false, true);
        const ArrowRecord& a = e.o.arrow;
        EXPECT_EQ(e.p->knownSite, 'Y');
        EXPECT_EQ(a.length, d.length);
        // For the 5 m site, asin(1.01 / 5) is 11.65 degrees, cut to 11. The 0.2 m site does not
        // follow this formula, which would give 2, but has a fixed tilt of 1.
        EXPECT_EQ(a.tiltDeg, d.tilt);
        // A distance site constrains the length of the baseline and not its components, so no
        // pseudo-observation of the coordinates is switched on.
        EXPECT_EQ(a.pseudo, 0);
        EXPECT_EQ(e.o.integersSearched, d.integers);
        // Still one record: the rover's key 9 found the site made by SetSiteParam, and none was
        // added.
        EXPECT_EQ(e.p->sites.size(), 1u);
    }
}

TEST(SiteChangesTest, KinematicModelFollowsTheRoverAndBase)
{
    struct Case {
        bool roverKinematic;
        int liveModel;
        int expected;
    };
    // The static model only replaces the configured one (3).
    const Case cases[] = {{false, 3, 0}, {false, 2, 2}, {true, 0, 3}, {true, 3, 3}};
    for (const Case& c : cases) {
        SiteEngine e(false, c.roverKinematic, 1);
        // Set after the engine is built, so the live model can differ from the configured 3. A
        // static rover turns 3 into 0 but leaves 2 alone, and a moving rover brings 0 back to 3.
        e.o.kinematicsModel = c.liveModel;
        e.Change(false, true);
        EXPECT_EQ(e.o.kinematicsModel, c.expected) << c.roverKinematic << " " << c.liveModel;
    }
    // A base that moves forgets a position it did not get from the host.
    for (int source : {BaseStation::kSourceComputed, BaseStation::kSourceGiven}) {
        SiteEngine e(true, false, 1);
        BaseStation& b = e.p->Solver().baseStation;
        b.id = 0;
        b.source = source;
        e.Change(false, true);
        // An id of -1 marks the base position as forgotten. A given position keeps its id 0.
        EXPECT_EQ(b.id, source == BaseStation::kSourceGiven ? 0 : -1);
        EXPECT_FALSE(e.p->siteInUse);
    }
    // Nothing moved and no force: nothing happens.
    SiteEngine e(false, false, 1);
    // The forced call settles the site first. With the flag then lowered by hand, only the
    // unforced call could raise it again.
    e.Change(false, true);
    e.o.changed = false;
    e.Change(false, false);
    EXPECT_FALSE(e.o.changed);
}

} // namespace

}  // namespace rtk_site_changes_tests
