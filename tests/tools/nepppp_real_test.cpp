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

namespace tools_nepppp_real_tests {

namespace {

// Product folders with one fault each, cut from the excerpt's products.
struct FaultFolders {
    explicit FaultFolders(const ScratchDir& root) : root(root) {}
    // A folder of the given files (name, content).
    std::string Make(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const
    {
        const std::string dir = root.File(name);
        fs::create_directories(dir);
        for (const auto& [file, text] : files) std::ofstream(dir + "/" + file, std::ios::binary) << text;
        return dir;
    }
    const ScratchDir& root;
};

// The text up to the line that starts with `mark`, that line and `records`
// whole lines after it, then `part` characters of the next.
std::string CutAfter(const std::string& text, const std::string& mark, int records, std::size_t part)
{
    std::size_t at = text.find("\n" + mark);
    EXPECT_NE(at, std::string::npos) << mark;
    at = text.find('\n', at + 1);
    for (int k = 0; k < records; ++k) at = text.find('\n', at + 1);
    return text.substr(0, at + 1 + part);
}

// Every occurrence of `from` replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The x, y, z fields of one record (as "PG05") of the epoch starting at mark.
std::string WithPosition(std::string text, const std::string& mark, const std::string& sat, const std::string& xyz)
{
    const std::size_t at = text.find("\n" + sat, text.find(mark));
    EXPECT_NE(at, std::string::npos) << sat;
    text.replace(at + 1 + 4, 42, xyz);
    return text;
}

} // namespace

// Product folders a user meets: each fault gets its exit status, its
// message, and what was served.  A cut file serves exactly what a whole file
// of its whole epochs serves: the same rows.
TEST(NeppppRealDay, ProductFolderFaultsAreNamed)
{
    const Station s;
    ASSERT_FALSE(s.rover.empty());
    const std::string sp3 = testsupport::ReadWhole(testsupport::DataFile("esbc1770_grg.sp3"));
    const std::string clk = testsupport::ReadWhole(testsupport::DataFile("esbc1770_grg.clk"));
    ScratchDir root;
    const FaultFolders f(root);
    const std::string kSp3 = "esbc1770_grg.sp3", kClk = "esbc1770_grg.clk";
    const std::string e1100 = "*  2020  6 25 11  0", e1115 = "*  2020  6 25 11 15";
    const std::string c1115 = "AS G05  2020  6 25 11 15  0.000000";
    const std::string zero = "      0.000000      0.000000      0.000000";

    // The whole files of the epochs the cut ones hold whole.
    std::string sp3To1100 = Replaced(CutAfter(sp3, e1100, 30, 0), "0.00000000      25 ", "0.00000000      21 ");
    sp3To1100 += "EOF\n";
    const std::string clkTo1114 = clk.substr(0, clk.find("\n" + c1115) + 1);
    std::string zeros;
    for (std::size_t a = 0, b; a < sp3.size(); a = b + 1) {
        b = sp3.find('\n', a);
        const std::string l = sp3.substr(a, b - a);
        zeros += (l.rfind("PG", 0) == 0 ? l.substr(0, 4) + zero + l.substr(46) : l) + "\n";
    }
    std::string compressed = "\x1f\x9d\x90";
    compressed += sp3.substr(0, 200);

    struct Case {
        std::string folder;
        int exit;
        std::vector<std::string> messages;
        std::string sameRowsAs;  // a folder whose run prints the same rows
    };
    const std::vector<Case> cases = {
        {f.Make("cutsp3", {{kSp3, CutAfter(sp3, e1115, 5, 30)}, {kClk, clk}}),
         0,
         {"an SP3 file of --products breaks off after its epoch at week 2111 second 385200",
          "(2020-06-25 11:00:30 GPS) to week 2111 second 387000"},
         f.Make("sp3to1100", {{kSp3, sp3To1100}, {kClk, clk}})},
        {f.Make("cutclk", {{kSp3, sp3}, {kClk, CutAfter(clk, c1115, 2, 50)}}),
         0,
         {"a RINEX clock file of --products breaks off after its epoch at week 2111 second 386070",
          "no usable precise clock for G", "from week 2111 second 386100",
          "(2020-06-25 11:30:00 GPS): their broadcast clocks used there"},
         f.Make("clkto1114", {{kSp3, sp3}, {kClk, clkTo1114}})},
        {f.Make("otherday", {{kSp3, sp3}, {kClk, Replaced(clk, "  2020  6 25 ", "  2020  6 24 ")}}),
         1,
         {"has no epoch within the SP3 files' span (another day): it is not used",
          "no clock of --products was used"},
         ""},
        {f.Make("compressed", {{kSp3 + ".Z", compressed}, {kClk, clk}}),
         1,
         {"holds no SP3 file: 'esbc1770_grg.sp3.Z' is compressed (compress): gunzip them first"},
         ""},
        {f.Make("sp3alone", {{kSp3, sp3}}), 1, {"holds no RINEX clock file: the SP3 file's own clocks are not used"}, ""},
        {f.Make("marked", {{kSp3, WithPosition(WithPosition(sp3, e1100, "PG05", zero), e1100, "PG07",
                                               "           nan           nan           nan")},
                           {kClk, clk}}),
         0,
         {"the SP3 files mark 2 positions as missing (0.000000 or nan): G05 1, G07 1",
          "no precise orbit for G05 G07 at some epochs"},
         ""},
        {f.Make("allzero", {{kSp3, zeros}, {kClk, clk}}),
         1,
         {"every position in it is marked missing (0.000000 or nan)", "no value of --products was used"},
         ""},
    };
    // 10:45 to 11:30.
    const std::vector<std::string> window = {"--start", "2111", "384300", "--end", "2111", "387000"};
    const auto run = [&](const std::string& folder, const ScratchDir& work) {
        std::vector<std::string> args = {NEP_NEPPPP_PATH, "--ini", s.ini.Path(), "--work-dir", work.Path(),
                                         "--format", "csv", "--products", folder};
        args.insert(args.end(), window.begin(), window.end());
        args.push_back(s.rover);
        return testsupport::RunProgram(args, work.File("out.csv"), work.File("err.txt"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ScratchDir work;
        EXPECT_EQ(run(c.folder, work), c.exit);
        const std::string err = testsupport::ReadWhole(work.File("err.txt"));
        for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;
        EXPECT_EQ(err.find("usage:"), std::string::npos) << err;
        // Refused before the run: no rows; a run prints its rows.
        const bool before = c.folder.find("compressed") != std::string::npos || c.folder.find("sp3alone") != std::string::npos;
        EXPECT_EQ(ReadRows(work.File("out.csv")).empty(), before);
        if (c.sameRowsAs.empty()) continue;
        ScratchDir whole;
        EXPECT_EQ(run(c.sameRowsAs, whole), 0) << testsupport::ReadWhole(whole.File("err.txt"));
        EXPECT_EQ(testsupport::ReadWhole(work.File("out.csv")), testsupport::ReadWhole(whole.File("out.csv")));
    }
}

// Orbits that start with the data (08:00) and hold no GLONASS: the first
// epoch's signals are served, and GLONASS, asked in its own time scale, is
// named as without orbits, not as a span before the products.
TEST(NeppppRealDay, ProductsStartingWithTheDataLeaveNoSpan)
{
    const Station s(kGpsGlonass);
    ASSERT_FALSE(s.rover.empty());
    const std::string sp3 = testsupport::ReadWhole(testsupport::DataFile("esbc1770_grg.sp3"));
    const std::string header = sp3.substr(0, sp3.find("\n*  2020  6 25  6  0") + 1);
    const std::string body = sp3.substr(sp3.find("\n*  2020  6 25  8  0") + 1);
    ScratchDir products, work;
    std::ofstream(products.File("from0800.sp3"), std::ios::binary)
        << Replaced(Replaced(header, "#cP2020  6 25  6  0  0.00000000      25", "#cP2020  6 25  8  0  0.00000000      17"),
                    "## 2111 367200.00000000   900.00000000 59025 0.2500000000000",
                    "## 2111 374400.00000000   900.00000000 59025 0.3333333333333") +
               body;
    fs::copy_file(testsupport::DataFile("esbc1770_grg_gr.clk"), products.File("esbc1770_grg_gr.clk"));
    const std::vector<std::string> args = {NEP_NEPPPP_PATH, "--ini", s.ini.Path(), "--work-dir", work.Path(),
                                           "--format", "csv", "--products", products.Path(), "--end", "2111", "375300",
                                           s.rover};
    EXPECT_EQ(testsupport::RunProgram(args, work.File("out.csv"), work.File("err.txt")), 0);
    const std::string err = testsupport::ReadWhole(work.File("err.txt"));
    EXPECT_EQ(err.find("do not cover"), std::string::npos) << err;
    EXPECT_NE(err.find("no precise orbit for G04 R"), std::string::npos) << err;
}

}  // namespace tools_nepppp_real_tests
