// The PPP host on a low-latitude station under an active ionosphere (CN00,
// 2015-03-15 00:00-04:00 at 30 s, GPS) with the IGS final orbits and the
// orbit file's own 15-minute clocks, and the shipped ini: each two-hour
// window's static answer and its printed sigma, and the kinematic median,
// beside rnx2rtkp's on the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace tools_nepppp_active_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// rnx2rtkp (Debian rtklib 2.4.3) -p 7 static, GPS, L1+L2 iono-free,
// troposphere estimated, solid tide on, mask 10 degrees
// (rnx2rtkp_ppp_precise_tides.conf), on the whole half day 00:00-11:59:30
// with its products: its last answer, ECEF m.
constexpr double kPeer12h[3] = {2874042.9965, -5356829.4985, 1923453.6196};

// A two-hour window of the excerpt (seconds of GPS week 1836) with the
// same program's figures on the excerpt's files, 3-D distance from
// kPeer12h: its static answer (-p 7) and the median of its kinematic
// epochs (-p 6).
struct Window {
    double start;
    double end;
    double peerStatic;
    double peerKinematicMedian;
};
constexpr Window kWindows[] = {
    {0.0, 7170.0, 0.0606, 1.0138},
    {7200.0, 14370.0, 0.2014, 0.4893},
};

struct Row {
    double xyz[3] = {0, 0, 0};
    double sigma[3] = {0, 0, 0};
};

// The final rows of nepppp's CSV output.
std::vector<Row> Finals(const std::string& csv)
{
    std::vector<Row> rows;
    const std::string text = testsupport::ReadWhole(csv);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::vector<std::string> f = testsupport::SplitCsv(line);
        if (f.size() != 16u || f[0] != "final" || f[4].empty()) continue;
        Row r;
        for (std::size_t k = 0; k < 3; ++k) {
            r.xyz[k] = std::stod(f[4 + k]);
            r.sigma[k] = std::stod(f[7 + k]);
        }
        rows.push_back(r);
    }
    return rows;
}

double Distance(const double a[3], const double b[3]) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

struct Station {
    Station()
    {
        rover = testsupport::ConvertRinexToRawSet(testsupport::DataFile("cn000740.15o"),
                                                  testsupport::DataFile("cn000740.15n"), raw.Path());
        for (const char* name : {"igs18360_0004.sp3", "igs18360_0004.clk"})
            fs::copy_file(testsupport::DataFile(name), products.File(name));
    }
    std::vector<Row> Run(const Window& w, bool kinematic) const
    {
        ScratchDir work;
        std::vector<std::string> args = {NEP_NEPPPP_PATH, "--ini",     NEP_REFERENCE_INI_DIR, "--work-dir", work.Path(),
                                         "--format",      "csv",       "--products",          products.Path(),
                                         "--start",       "1836",      std::to_string(w.start), "--end",
                                         "1836",          std::to_string(w.end)};
        if (kinematic) args.push_back("--kinematic");
        args.push_back(rover);
        EXPECT_EQ(testsupport::RunProgram(args, work.File("out.csv"), work.File("err.txt")), 0)
            << testsupport::ReadWhole(work.File("err.txt"));
        return Finals(work.File("out.csv"));
    }
    ScratchDir raw, products;
    std::string rover;
};

// Each window's static answer no more than 5 cm worse than the peer's, and
// each axis's error within the printed sigma (three sigmas plus 3 cm): a
// filter that lost its solution must say so.
TEST(NeppppActiveIonosphere, StaticWindowsBesideThePeer)
{
    const Station s;
    ASSERT_FALSE(s.rover.empty());
    for (const Window& w : kWindows) {
        SCOPED_TRACE(w.start);
        const std::vector<Row> finals = s.Run(w, false);
        ASSERT_EQ(finals.size(), 1u);
        const double d = Distance(finals[0].xyz, kPeer12h);
        std::printf("window from %.0f s: static %.4f m from the peer's 12 h answer (the peer's %.4f m)\n", w.start, d,
                    w.peerStatic);
        EXPECT_LE(d, w.peerStatic + 0.05);
        for (int k = 0; k < 3; ++k) {
            const double error = finals[0].xyz[k] - kPeer12h[k];
            std::printf("  axis %d: error %.4f m, printed sigma %.4f m\n", k, error, finals[0].sigma[k]);
            EXPECT_LE(std::fabs(error), finals[0].sigma[k]) << k;
        }
    }
}

// The kinematic median no more than 3 cm above the peer's.  The peer
// delivers 150 and 214 of the 240 epochs; the engine must deliver each.
TEST(NeppppActiveIonosphere, KinematicMedianBesideThePeer)
{
    const Station s;
    ASSERT_FALSE(s.rover.empty());
    for (const Window& w : kWindows) {
        SCOPED_TRACE(w.start);
        const std::vector<Row> path = s.Run(w, true);
        EXPECT_EQ(path.size(), 240u);
        std::vector<double> d;
        for (const Row& r : path) d.push_back(Distance(r.xyz, kPeer12h));
        ASSERT_FALSE(d.empty());
        std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
        const double median = d[d.size() / 2];
        std::printf("window from %.0f s: kinematic median %.4f m (the peer's %.4f m)\n", w.start, median,
                    w.peerKinematicMedian);
        EXPECT_LE(median, w.peerKinematicMedian + 0.03);
    }
}

}  // namespace

}  // namespace tools_nepppp_active_tests
