// The PPP host on two hours of a real station (ESBC, 2020-06-25 10:00-12:00
// at 30 s, GPS; and 08:00-10:00, GPS and GLONASS) with the final orbits and
// 30 s clocks of its day, cut at 12:00 as the products a user meets, and the
// shipped ini: the static and kinematic answers beside rnx2rtkp's on the
// same files, and the last hour before the products end served from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace tools_nepppp_real_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// rnx2rtkp (Debian rtklib 2.4.3) -p 7 static, GPS, L1+L2 iono-free,
// troposphere estimated, solid tide on, mask 10 degrees
// (rnx2rtkp_ppp_precise_tides.conf), on the day's 00:00-12:00 with the whole
// cut products: its answer at 12:00, ECEF m.
constexpr double kPeer12h[3] = {3582104.9172, 532590.1512, 5232755.3690};

// The same program and options on this excerpt and its cut products, 3-D
// distance from kPeer12h: the static answer at 12:00, and the median over
// the 241 epochs of the kinematic (-p 6) run, each epoch with a solution.
constexpr double kPeerStaticFinal = 0.0911;
constexpr double kPeerKinematicMedian = 0.3364;
constexpr std::size_t kEpochs = 241;

// The same program with GLONASS as well (pos1-navsys 5, the shipped ini's
// systems) on the GPS + GLONASS excerpt of 08:00-10:00 and its products.
constexpr double kPeerGpsGlonassStaticFinal = 0.1786;
constexpr double kPeerGpsGlonassKinematicMedian = 0.4815;

// 11:00 and 12:00 GPS of the day, seconds of week 2111.
constexpr double kLastHour = 385200.0;
constexpr double kProductsEnd = 388800.0;

double Distance(const double a[3], const double b[3])
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A CSV row of nepppp's output, its text kept whole.
struct Row {
    std::string kind;
    std::string pass;
    double tow = 0.0;
    bool solved = false;
    double xyz[3] = {0, 0, 0};
    double sigma[3] = {0, 0, 0};  // printed, final rows only
    std::string text;
};

std::vector<Row> ReadRows(const std::string& csv)
{
    std::ifstream in(csv);
    std::vector<Row> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const std::vector<std::string> f = testsupport::SplitCsv(line);
        EXPECT_EQ(f.size(), 16u) << line;
        if (f.size() != 16u) continue;
        Row r;
        r.kind = f[0];
        r.pass = f[1];
        r.tow = std::stod(f[3]);
        r.solved = !f[4].empty();
        if (r.solved)
            for (int k = 0; k < 3; ++k) r.xyz[k] = std::stod(f[static_cast<std::size_t>(4 + k)]);
        if (r.kind == "final")
            for (int k = 0; k < 3; ++k) r.sigma[k] = std::stod(f[static_cast<std::size_t>(7 + k)]);
        r.text = line;
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> OfKind(const std::vector<Row>& rows, const std::string& kind)
{
    std::vector<Row> out;
    for (const Row& r : rows)
        if (r.kind == kind) out.push_back(r);
    return out;
}

// The files of an excerpt: observations, navigation, products.
struct Excerpt {
    const char* obs;
    const char* glonassNav;  // empty: GPS only
    const char* orbits;
    const char* clocks;
};
constexpr Excerpt kGps{"esbc1770_1012.20o", "", "esbc1770_grg.sp3", "esbc1770_grg.clk"};
constexpr Excerpt kGpsGlonass{"esbc1770_0810.20o", "esbc1770_glo_0810.20n", "esbc1770_grg_gr.sp3",
                              "esbc1770_grg_gr.clk"};

// The excerpt as a raw set, the cut products and the shipped ini, each in a
// folder of its own.
struct Station {
    explicit Station(const Excerpt& e = kGps)
    {
        const std::string glonassNav = *e.glonassNav ? testsupport::DataFile(e.glonassNav) : std::string();
        rover = testsupport::ConvertRinexToRawSet(testsupport::DataFile(e.obs), testsupport::DataFile("esbc1770_gps.20n"),
                                                  raw.Path(), glonassNav);
        for (const char* name : {e.orbits, e.clocks})
            fs::copy_file(testsupport::DataFile(name), products.File(name));
        for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
            fs::copy_file(entry.path(), fs::path(ini.Path()) / entry.path().filename());
    }
    // nepppp's rows; the run's work folder is left in work for a look at its log.
    std::vector<Row> Run(const std::vector<std::string>& options, const ScratchDir& work) const
    {
        std::vector<std::string> args = {NEP_NEPPPP_PATH, "--ini", ini.Path(), "--work-dir", work.Path(), "--format",
                                         "csv"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(rover);
        EXPECT_EQ(testsupport::RunProgram(args, work.File("out.csv"), work.File("err.txt")), 0)
            << testsupport::ReadWhole(work.File("err.txt"));
        return ReadRows(work.File("out.csv"));
    }
    ScratchDir raw, products, ini;
    std::string rover;
};

// The run's static answers (one for a static occupation).
std::vector<Row> StaticFinals(const Station& s, const ScratchDir& work)
{
    return OfKind(s.Run({"--products", s.products.Path()}, work), "final");
}

// Median 3-D distance of the rows from kPeer12h; -1 without rows.
double MedianDistance(const std::vector<Row>& rows)
{
    std::vector<double> d;
    for (const Row& r : rows) d.push_back(Distance(r.xyz, kPeer12h));
    if (d.empty()) return -1.0;
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    return d[d.size() / 2];
}

// The one static answer within 1 cm of the peer's own answer on the same
// files (its 3-D distance from kPeer12h) and each axis's error within the
// printed sigma.
void ExpectStaticBesideThePeer(const std::vector<Row>& finals, const char* label, double peer)
{
    ASSERT_EQ(finals.size(), 1u);
    const double d = Distance(finals[0].xyz, kPeer12h);
    std::printf("%s static, 2 h: %.4f m from the peer's 12 h answer (the peer's own 2 h answer %.4f m)\n", label, d,
                peer);
    EXPECT_LE(d, peer + 0.01);
    for (int k = 0; k < 3; ++k) {
        const double error = finals[0].xyz[k] - kPeer12h[k];
        std::printf("axis %d: error %.4f m, printed sigma %.4f m\n", k, error, finals[0].sigma[k]);
        EXPECT_LE(std::fabs(error), finals[0].sigma[k]) << k;
    }
}

TEST(NeppppRealDay, StaticAnswerBesideThePeers)
{
    const Station s;
    ASSERT_FALSE(s.rover.empty());
    ScratchDir work;
    const std::vector<Row> finals = StaticFinals(s, work);
    ExpectStaticBesideThePeer(finals, "GPS", kPeerStaticFinal);
    // Two hours of float PPP leave decimetre errors that the filter's own
    // covariance understates: the printed sigma must still cover each
    // axis's error (above), yet stay below a metre.
    if (finals.size() == 1u) {
        for (int k = 0; k < 3; ++k) EXPECT_LT(finals[0].sigma[k], 1.0) << k;
    }
}

// The margin of 5 cm over the peer's median: the two runs differ in mask
// (the shipped ini's 5 degrees, the peer's 10) and weighting, and the
// peer's own kinematic medians on the whole day, GPS alone and with
// GLONASS, lie 4 cm apart.
TEST(NeppppRealDay, KinematicMedianBesideThePeers)
{
    const Station s;
    ASSERT_FALSE(s.rover.empty());
    ScratchDir work;
    const std::vector<Row> finals = OfKind(s.Run({"--products", s.products.Path(), "--kinematic"}, work), "final");
    EXPECT_EQ(finals.size(), kEpochs);
    const double median = MedianDistance(finals);
    ASSERT_GE(median, 0.0);
    std::printf("kinematic, 2 h: %zu solutions, median %.4f m from the peer's 12 h answer (the peer's %.4f m)\n",
                finals.size(), median, kPeerKinematicMedian);
    EXPECT_LE(median, kPeerKinematicMedian + 0.05);
}

// GLONASS with the shipped ini: its satellites' antennas sit off their body
// axes and the run knows no antenna offsets, which without a matching weight
// pulled two hours 20 cm east and up (the peer, without either, 18 cm).
TEST(NeppppRealDay, GpsAndGlonassBesideThePeers)
{
    const Station s(kGpsGlonass);
    ASSERT_FALSE(s.rover.empty());
    ScratchDir work, kinematicWork;
    ExpectStaticBesideThePeer(StaticFinals(s, work), "GPS + GLONASS", kPeerGpsGlonassStaticFinal);

    const std::vector<Row> path =
        OfKind(s.Run({"--products", s.products.Path(), "--kinematic"}, kinematicWork), "final");
    EXPECT_EQ(path.size(), kEpochs);
    const double median = MedianDistance(path);
    ASSERT_GE(median, 0.0);
    std::printf("GPS + GLONASS kinematic, 2 h: median %.4f m (the peer's %.4f m)\n", median,
                kPeerGpsGlonassKinematicMedian);
    EXPECT_LE(median, kPeerGpsGlonassKinematicMedian + 0.05);
}

std::string Key(const Row& r) { return r.pass + "@" + std::to_string(r.tow); }

// Seconds of week of the run's whole-filter resets, from its debug log.
std::vector<long> WholeResets(const std::string& log)
{
    const std::string text = testsupport::ReadWhole(log);
    const std::string line = ": Whole Kalman Filter reset";
    std::vector<long> at;
    for (std::size_t i = text.find(line); i != std::string::npos; i = text.find(line, i + 1)) {
        const std::size_t start = text.rfind('\n', i) + 1;
        at.push_back(std::stol(text.substr(start, i - start)));
    }
    return at;
}

// The last hour before the products end runs on them: no epoch row of it is
// the broadcast run's row, and no switch of orbit source resets the whole
// filter there.  The debug switch only opens the engine's log.
TEST(NeppppRealDay, LastHourBeforeTheProductsEndIsServedFromThem)
{
    Station s;
    ASSERT_FALSE(s.rover.empty());
    std::string nep = testsupport::ReadWhole(s.ini.File("nep.ini"));
    const std::string off = "< Allow Debug Output >\t:\tN";
    ASSERT_NE(nep.find(off), std::string::npos);
    nep.replace(nep.find(off), off.size(), "< Allow Debug Output >\t:\tY");
    std::ofstream(s.ini.File("nep.ini"), std::ios::binary) << nep;

    ScratchDir precise, broadcast;
    const std::vector<Row> withProducts = OfKind(s.Run({"--products", s.products.Path()}, precise), "epoch");
    std::map<std::string, std::string> broadcastRow;  // pass and time: row
    for (const Row& r : OfKind(s.Run({}, broadcast), "epoch")) broadcastRow[Key(r)] = r.text;
    int inHour = 0, same = 0;
    for (const Row& r : withProducts) {
        if (r.tow < kLastHour) continue;
        ++inHour;
        const auto other = broadcastRow.find(Key(r));
        const bool identical = other != broadcastRow.end() && other->second == r.text;
        same += identical ? 1 : 0;
        EXPECT_FALSE(identical) << r.text;
    }
    std::printf("last hour: %d epoch rows, %d of them the broadcast run's\n", inHour, same);
    EXPECT_GE(inHour, 121);
    for (long t : WholeResets(precise.File("PC_LOG.LOG")))
        EXPECT_FALSE(t >= kLastHour && t <= kProductsEnd) << "whole-filter reset at " << t;
}

}  // namespace

}  // namespace tools_nepppp_real_tests
