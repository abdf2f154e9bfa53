// Site information of simulated receivers: serial, antenna set-up and site
// records in the raw set's D-file, and the marks and stops behind them.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/dfile.h"
#include "formats/tav_file_set.h"
#include "nep/nep.h"
#include "session/antenna_height.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/trajectories.h"

namespace sim_receiver_simulator_site_tests {

using namespace testsupport;

namespace {

// A station in Japan (ECEF, m).
constexpr double kBase[3] = {-3978241.958, 3382840.234, 3649900.853};

sim::ScenarioConfig Scenario(int epochs, double interval)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.epochs = epochs;
    s.interval = interval;
    return s;
}

sim::ReceiverConfig Still(const std::string& name)
{
    sim::ReceiverConfig r;
    r.name = name;
    for (int i = 0; i < 3; ++i) r.position[i] = kBase[i];
    return r;
}

// Unit normal of the WGS-84 ellipsoid scaled through p: the gradient of
// x²/a² + y²/a² + z²/b².  Within 1e-7 rad of the geodetic up a few hundred
// metres above the ellipsoid.
void EllipsoidNormal(const double p[3], double n[3])
{
    const double a = 6378137.0, b = a * (1.0 - 1.0 / 298.257223563);
    const double g[3] = {p[0] / (a * a), p[1] / (a * a), p[2] / (b * b)};
    const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    for (int i = 0; i < 3; ++i) n[i] = g[i] / len;
}

void ExpectMarkBelow(const double antenna[3], double height, const double mark[3])
{
    double n[3];
    EllipsoidNormal(antenna, n);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mark[i], antenna[i] - height * n[i], 1e-6) << i;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
    return lines;
}

struct WantRecord {
    double start;
    int kind;
    const char* name;
    const char* description;
};

} // namespace

// A stop-and-go receiver's site records, serial and antenna values come back
// through the engine's D-file reader as written; gaps and the time after the
// last record read as unnamed moving records.
TEST(ReceiverSimulatorSites, DFileReadsBackTheSiteRecords)
{
    ScratchDir dir;
    const sim::ScenarioConfig sc = Scenario(21, 30.0);   // 0 .. 600 s
    sim::ReceiverConfig rover = Still("ROVR");
    rover.serial = "SG-4711";
    rover.antenna = {1.5, 0.132, 0.0};
    rover.sites = {{0.0, 150.0, false, "MARK01", "Pillar"},
                   {150.0, 300.0, true, "ROVR", ""},
                   {300.0, 420.0, false, "MARK02", ""},
                   {450.0, 500.0, false, "MARK03", "Bolt"}};
    sim::ReceiverConfig base = Still("BASE");
    base.site = "BASE01";
    base.antenna = {0.0, 0.0, 1.2};
    sim::ReceiverSimulator sim(sc, {rover, base});
    ASSERT_TRUE(sim.WriteRawSet(0, dir.Path(), "ROVR182.10"));
    ASSERT_TRUE(sim.WriteRawSet(1, dir.Path(), "BASE182.10"));

    const WantRecord want[] = {{0.0, 0, "MARK01", "Pillar"}, {150.0, 1, "ROVR", ""},   {300.0, 0, "MARK02", ""},
                               {420.0, 1, "????", ""},        {450.0, 0, "MARK03", "Bolt"}, {500.0, 1, "????", ""}};
    DFileReader reader;
    ASSERT_NE(reader.Open(dir.File("DROVR182.10").c_str()), 0);
    reader.Rewind();
    EXPECT_STREQ(reader.ridSerial, "SG-4711");
    EXPECT_STREQ(reader.ridType, "SIMULATOR");
    const double vertical = std::sqrt(1.5 * 1.5 - 0.132 * 0.132);
    const std::size_t count = std::size(want);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            ASSERT_TRUE(reader.ReadNextRecord());
        }
        const DFileRecord& r = reader.current;
        EXPECT_EQ(r.start, sc.start + want[i].start);
        if (i + 1 < count) {
            EXPECT_EQ(r.end, sc.start + want[i + 1].start);
        } else {
            EXPECT_FALSE(r.end.IsValid());
        }
        EXPECT_EQ(r.kind, want[i].kind);
        EXPECT_STREQ(r.siteName, want[i].name);
        EXPECT_EQ(std::string(r.site.chars, 4), std::string(want[i].name).substr(0, 4));
        EXPECT_STREQ(r.description, want[i].description);
        EXPECT_FLOAT_EQ(r.slantHeight, 1.5f);
        EXPECT_FLOAT_EQ(r.antennaRadius, 0.132f);
        EXPECT_FLOAT_EQ(r.verticalHeight, 0.0f);
        EXPECT_NEAR(RecordVerticalHeight(r), vertical, 1e-6);
    }
    EXPECT_FALSE(reader.ReadNextRecord());
    reader.Close();

    ASSERT_NE(reader.Open(dir.File("DBASE182.10").c_str()), 0);
    reader.Rewind();
    EXPECT_STREQ(reader.ridSerial, "2");
    EXPECT_STREQ(reader.current.siteName, "BASE01");
    EXPECT_EQ(reader.current.kind, 0);
    EXPECT_FLOAT_EQ(reader.current.verticalHeight, 1.2f);
    EXPECT_FLOAT_EQ(reader.current.slantHeight, 0.0f);
    EXPECT_FALSE(reader.ReadNextRecord());
    reader.Close();

    // The raw set itself: the serial in its header, and its sites from the
    // D-file with the vertical height of the raw set's own rule.
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, dir.File("BROVR182.10").c_str());
    ASSERT_TRUE(set.Open()) << set.GetLastError();
    EXPECT_STREQ(set.GetReceiverNumber(), "SG-4711");
    SiteOccupation occ;
    char id[kSiteIdBufferSize], description[kSiteDescriptionBufferSize];
    std::size_t sites = 0;
    for (bool more = set.GetFirstSite(&occ, id, description); more && sites < 10;
         more = set.GetNextSite(&occ, id, description), ++sites) {
        SCOPED_TRACE(sites);
        ASSERT_LT(sites, count);
        EXPECT_EQ(occ.start, sc.start + want[sites].start);
        EXPECT_EQ(occ.moving, want[sites].kind != 0);
        EXPECT_EQ(std::string(id).substr(0, 4), std::string(want[sites].name).substr(0, 4));
        EXPECT_NEAR(occ.antennaHeight, vertical, 1e-6);
    }
    EXPECT_EQ(sites, count);
}

// A receiver configured as before writes the D-file it always wrote: its
// number as serial, its name as site, no antenna line.
TEST(ReceiverSimulatorSites, DefaultsWriteTheHeaderSiteAlone)
{
    ScratchDir dir;
    const sim::ScenarioConfig sc = Scenario(3, 30.0);
    sim::ReceiverConfig moving = Still("SIM2");
    moving.trajectory = sim::Circle(kBase, 50.0, 1.0);
    sim::ReceiverSimulator sim(sc, {Still("SIM1"), moving});
    ASSERT_TRUE(sim.WriteRawSet(0, dir.Path(), "SIM1.10"));
    ASSERT_TRUE(sim.WriteRawSet(1, dir.Path(), "SIM2.10"));
    const std::string time = "C 349200.000000,1590";
    EXPECT_EQ(Lines(dir.File("DSIM1.10")),
              (std::vector<std::string>{"%VER=1", "%RID=SIMULATOR,1.0,,1", time, "%FTR=0,SIM1,", "%ANI=SIMULATED,0",
                                        "%OPR=,TEST"}));
    EXPECT_EQ(Lines(dir.File("DSIM2.10")),
              (std::vector<std::string>{"%VER=1", "%RID=SIMULATOR,1.0,,2", time, "%FTR=1,SIM2,", "%ANI=SIMULATED,0",
                                        "%OPR=,TEST"}));
}

// The mark of a still receiver lies below its antenna along the ellipsoid's
// normal by the vertical height of the set-up.
TEST(ReceiverSimulatorSites, MarkIsTheAntennaLoweredByTheVerticalHeight)
{
    struct Case {
        sim::AntennaSetup antenna;
        double vertical;  // m, by hand
    };
    const Case cases[] = {
        {{1.5, 0.132, 0.0}, std::sqrt(2.25 - 0.017424)},
        {{1.5, 0.132, 0.3}, std::sqrt(2.25 - 0.017424)},   // a slant height rules over the vertical one
        {{0.0, 0.0, 1.2}, 1.2},
        {{1.0, 0.0, 0.0}, 1.0},
        {{0.0, 0.0, 0.0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertical);
        EXPECT_NEAR(sim::VerticalAntennaHeightTruth(c.antenna), c.vertical, 1e-12);
        sim::ReceiverConfig r = Still("MRK1");
        r.antenna = c.antenna;
        sim::ReceiverSimulator sim(Scenario(2, 30.0), {r});
        double mark[3];
        ASSERT_TRUE(sim.Mark(0, mark));
        ExpectMarkBelow(kBase, c.vertical, mark);
        const std::vector<sim::StopTruth> still = sim.Stops(0);
        ASSERT_EQ(still.size(), 1u);
        EXPECT_EQ(still[0].firstEpoch, 0);
        EXPECT_EQ(still[0].lastEpoch, 1);
    }
}

// Stops of a stop-and-go receiver: the epochs within each, its antenna
// where the simulator put the receiver, and the mark below it.
TEST(ReceiverSimulatorSites, StopsOfAStopAndGoReceiver)
{
    sim::ReceiverConfig r = Still("ROVR");
    const sim::StopAndGo sg = sim::MakeStopAndGo(kBase, 200.0, 2.0, {60.0, 60.0, 60.0});
    r.trajectory = sg.trajectory;
    r.stops = sg.stops;
    r.antenna = {0.0, 0.0, 2.0};
    sim::ReceiverSimulator sim(Scenario(19, 10.0), {r});   // 0 .. 180 s
    double mark[3];
    EXPECT_FALSE(sim.Mark(0, mark));
    const std::vector<sim::StopTruth> stops = sim.Stops(0);
    ASSERT_EQ(stops.size(), 2u);
    const int epochs[2][2] = {{0, 6}, {12, 18}};
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_DOUBLE_EQ(stops[s].start, 120.0 * s);
        EXPECT_DOUBLE_EQ(stops[s].end, 120.0 * s + 60.0);
        EXPECT_EQ(stops[s].firstEpoch, epochs[s][0]);
        EXPECT_EQ(stops[s].lastEpoch, epochs[s][1]);
        for (int k = epochs[s][0]; k <= epochs[s][1]; ++k)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(stops[s].antenna[i], sim.Truth(0, k).position[i], 1e-9);
        ExpectMarkBelow(stops[s].antenna, 2.0, stops[s].mark);
    }
    // Between the stops the receiver ran 120 m along the circle.
    double d = 0.0;
    for (int i = 0; i < 3; ++i) d += std::pow(stops[1].antenna[i] - stops[0].antenna[i], 2);
    EXPECT_NEAR(std::sqrt(d), 2.0 * 200.0 * std::sin(0.3), 1e-6);
}

// Site information that no receiver could record is refused before any
// file is made.
TEST(ReceiverSimulatorSites, ImpossibleSiteInformationIsRefused)
{
    struct Case {
        const char* what;
        void (*edit)(sim::ReceiverConfig&);
    };
    const Case cases[] = {
        {"serial of the other receiver", [](sim::ReceiverConfig& r) { r.serial = "2"; }},
        {"serial longer than 20", [](sim::ReceiverConfig& r) { r.serial = std::string(21, 'S'); }},
        {"slant below the radius", [](sim::ReceiverConfig& r) { r.antenna = {0.1, 0.132, 0.0}; }},
        {"negative vertical height", [](sim::ReceiverConfig& r) { r.antenna = {0.0, 0.0, -1.0}; }},
        {"records overlap",
         [](sim::ReceiverConfig& r) { r.sites = {{0, 100, false, "AAAA", ""}, {90, 200, false, "BBBB", ""}}; }},
        {"record ends before it starts", [](sim::ReceiverConfig& r) { r.sites = {{100, 100, false, "AAAA", ""}}; }},
        {"record after the last epoch", [](sim::ReceiverConfig& r) { r.sites = {{301, 400, false, "AAAA", ""}}; }},
        {"static record without a name", [](sim::ReceiverConfig& r) { r.sites = {{0, 100, false, "", ""}}; }},
        {"name of 11 characters", [](sim::ReceiverConfig& r) { r.sites = {{0, 100, false, "ABCDEFGHIJK", ""}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        sim::ReceiverConfig r = Still("SIM1");
        c.edit(r);
        sim::ReceiverSimulator sim(Scenario(11, 30.0), {r, Still("SIM2")});   // 0 .. 300 s
        EXPECT_FALSE(sim.WriteRawSet(0, dir.Path(), "SIM1.10"));
        EXPECT_FALSE(std::ifstream(dir.File("BSIM1.10")).good());
        EXPECT_FALSE(std::ifstream(dir.File("DSIM1.10")).good());
    }
}

}  // namespace sim_receiver_simulator_site_tests
