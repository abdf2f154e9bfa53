// Precise orbit and clock products: the readers against the files' own
// numbers, the interpolation against a Lagrange interpolation written here,
// and the ephemeris store's precise answers against the broadcast orbits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "foundation/orbit.h"
#include "foundation/precise_ephemeris.h"
#include "foundation/precise_files.h"
#include "foundation/satellite_antenna.h"
#include "foundation/text.h"
#include "support/test_support.h"

namespace foundation_precise_products_tests {

namespace fs = std::filesystem;

namespace {

// Metres per second, for the term -2 r.v / c^2, which comes out in seconds when r is in metres and
// v in metres per second.
constexpr double kLight = 299792458.0;

using testsupport::DataFile;
using testsupport::DateAsGps;
using testsupport::Sp3Sample;

// Value at x of the polynomial through (xs[i], ys[i]).
double Lagrange(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    // Sums one basis polynomial per sample. The abscissas must all differ, since each pair's
    // difference is a divisor, and ys must be at least as long as xs.
    double sum = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        double w = 1;
        // At a node x = xs[i] the weight of sample i is a product of ones and each other weight
        // holds a factor of zero, so the sum returns ys[i] itself and node comparisons carry no
        // interpolation error.
        for (std::size_t j = 0; j < xs.size(); ++j)
            if (j != i) w *= (x - xs[j]) / (xs[i] - xs[j]);
        sum += w * ys[i];
    }
    return sum;
}

// Puts a test data file into a scratch folder, under its own name unless `as` gives another. The
// new name matters because a product's extension changes how it is treated: igs15904.sp3 copied as
// igs15904.apc counts as an antenna-phase-centre product. Copying over an existing file replaces
// it, and a failed copy throws, which ends the test.
void Copy(const std::string& data, const std::string& folder, const std::string& as = "")
{
    fs::copy_file(DataFile(data), fs::path(folder) / (as.empty() ? data : as), fs::copy_options::overwrite_existing);
}

// Binary mode keeps "\n" as one byte, so column positions and cut lengths are the same on each
// platform. The stream is a temporary that closes at the end of the statement, so a reader opened
// on the next line finds the whole text.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// AddFile takes the reader by unique_ptr, so the manager owns it from then on and a test that
// wants to inspect a file itself builds a second Sp3File.
std::unique_ptr<PreciseFile> Sp3(const std::string& path) { return std::make_unique<Sp3File>(path.c_str()); }

// A query's status together with its position. p carries an answer only when status is at least
// kPreciseOk; the near-start and near-end statuses count as answers too.
struct Pos {
    int status;
    Xyz p;
};
// Lets the manager write into a local buffer through a SampleVector and copies the result out by
// value, as the buffer dies on return. The buffer starts at zero, so a query that writes nothing
// yields the origin and not stray memory.
Pos Position(PreciseEphemeris& e, int sat, const GpsTime& t)
{
    double v[3] = {};
    SampleVector sv{v, 3, 0, 3};
    const int r = e.GetPosition(sat, t, sv);
    return {r, Xyz{v[0], v[1], v[2]}};
}

// Per satellite, the tabulated positions of both days in time order.
std::map<int, std::vector<Sp3Sample>> TabulatedBySat()
{
    // The files are read in day order and appended, which leaves each satellite's samples
    // ascending in time. Reference depends on that for both its search and its spacing check.
    std::map<int, std::vector<Sp3Sample>> by;
    for (const char* f : {"igs15904.sp3", "igs15905.sp3"})
        for (const auto& s : testsupport::ReadSp3(DataFile(f))) by[s.sat].push_back(s);
    return by;
}

// Lagrange reference from the 17 tabulated samples centred on t.
bool Reference(const std::vector<Sp3Sample>& tab, const GpsTime& t, Xyz* out)
{
    // Walks to the last sample not later than t. A time before the table leaves i at 0, and the
    // window check below then refuses it.
    int i = 0;
    while (i + 1 < static_cast<int>(tab.size()) && tab[static_cast<std::size_t>(i) + 1].t <= t) ++i;
    // The window runs from sample i-7 to i+9, so t lies between its eighth and ninth samples. For
    // a time 7200 s after the first sample, i is 8, the window is samples 1 to 17 and x below is
    // 6300 s.
    const int b = i - 7;
    // Refuses a window that sticks out of the table instead of shifting it, so the reference is a
    // centred one or none. That limits t to 7 steps after the first sample up to, but not
    // including, 8 steps before the last.
    if (b < 0 || b + 16 >= static_cast<int>(tab.size())) return false;
    std::vector<double> xs, px, py, pz;
    for (int k = b; k <= b + 16; ++k) {
        const auto& s = tab[static_cast<std::size_t>(k)];
        // Each sample must sit at its exact multiple of 900 s from the window's start. A satellite
        // with an epoch left out therefore has no reference there, rather than one that quietly
        // bridges the hole.
        if (std::fabs((s.t - tab[static_cast<std::size_t>(b)].t) - 900.0 * (k - b)) > 1e-6) return false;
        // Times count from the window's first sample and stay between 0 and 14400 s, which keeps
        // the products in Lagrange moderate.
        xs.push_back(s.t - tab[static_cast<std::size_t>(b)].t);
        px.push_back(s.position.x);
        py.push_back(s.position.y);
        pz.push_back(s.position.z);
    }
    const double x = t - tab[static_cast<std::size_t>(b)].t;
    *out = Xyz{Lagrange(xs, px, x), Lagrange(xs, py, x), Lagrange(xs, pz, x)};
    return true;
}

} // namespace

// ---------------------------------------------------------------- polynomial

TEST(PreciseInterpolation, ReproducesPolynomialsAndEqualsLagrange)
{
    // A fixed seed repeats the same draws in each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    std::vector<double> xs;
    for (int i = 0; i < 17; ++i) xs.push_back(i);
    // Seventeen samples fix one polynomial of degree 16 at most, so each degree up to 16 must come
    // back exactly but for rounding. A lower degree checks that the surplus coefficients vanish.
    for (int degree = 0; degree <= 16; ++degree) {
        std::vector<double> c(static_cast<std::size_t>(degree) + 1);
        for (double& v : c) v = coef(rng);
        // Centred argument keeps the values of order one.
        const auto poly = [&](double x) {
            // p holds the running power of (x - 8) / 8, which stays within -1 and 1 on the nodes 0
            // to 16. With at most 17 coefficients below 1 in size the sum stays below 17, so an
            // absolute tolerance of 1e-9 is a fair test.
            double s = 0, p = 1;
            for (double v : c) { s += v * p; p *= (x - 8) / 8; }
            return s;
        };
        const auto dpoly = [&](double x) {
            double s = 0, p = 1;
            // Derivative term by term: coefficient k contributes k times the power k-1, and the
            // division by 8 is the chain rule for the scaled argument. For a straight line with
            // coefficients a and b the result is b / 8.
            for (std::size_t k = 1; k < c.size(); ++k) { s += k * c[k] * p / 8; p *= (x - 8) / 8; }
            return s;
        };
        EqualStepInterpolator f;
        // Samples go in by ascending time without an abscissa; the interpolator counts its
        // argument in steps from the window's first sample, so x = 8 is the middle one.
        for (double x : xs) f.Insert(poly(x), true, 0);
        ASSERT_TRUE(f.FitWindow(0));
        // Steps of 0.37 start on a node and then fall between nodes up to 15.91, so the loop tests
        // interpolation and not just the return of stored samples.
        for (double x = 0; x <= 16; x += 0.37) {
            EXPECT_NEAR(f.Evaluate(x), poly(x), 1e-9) << "degree " << degree << " at " << x;
            EXPECT_NEAR(f.Derivative(x), dpoly(x), 1e-8) << "degree " << degree << " at " << x;
        }
    }
    // Random samples: the one polynomial through them, as Lagrange has it.
    std::uniform_real_distribution<double> value(-2.6e7, 2.6e7);
    // Rough samples have no smoothness to hide behind: agreement with Lagrange shows that the fit
    // is the one polynomial through the points. Both bounds below come to the same 0.026, since
    // 1e-6 * 2.6e7 * 1e-3 equals 1e-9 * 2.6e7.
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> ys;
        EqualStepInterpolator f;
        for (int i = 0; i < 17; ++i) {
            ys.push_back(value(rng));
            f.Insert(ys.back(), true, 0);
        }
        ASSERT_TRUE(f.FitWindow(0));
        for (double x = 7.0; x <= 9.0; x += 0.05)
            EXPECT_NEAR(f.Evaluate(x), Lagrange(xs, ys, x), 1e-6 * 2.6e7 * 1e-3) << x;
        // Far from the centre the power form loses digits on rough data (tau^16 ~ 3e14).
        for (int i = 0; i < 17; ++i) EXPECT_NEAR(f.Evaluate(i), ys[static_cast<std::size_t>(i)], 1e-9 * 2.6e7);
    }
    // Fewer than 17 samples never fit.
    EqualStepInterpolator few;
    for (int i = 0; i < 16; ++i) few.Insert(i, true, 0);
    EXPECT_FALSE(few.FitWindow(0));
}

// ---------------------------------------------------------------- SP3 orbits

TEST(PreciseInterpolation, Sp3DaysAtThirtySecondSteps)
{
    // The second argument is the window length in samples. The first picks the kind of product: in
    // these tests 4 goes with SP3 files, 3 makes a manager that gives no clocks, and 1 goes with
    // clock files and gives no positions.
    PreciseEphemeris e(4, 17);
    ASSERT_EQ(e.AddFile(Sp3(DataFile("igs15904.sp3"))), kPreciseOk);
    ASSERT_EQ(e.AddFile(Sp3(DataFile("igs15905.sp3"))), kPreciseOk);
    auto tab = TabulatedBySat();
    const GpsTime day1 = DateAsGps(2010, 7, 1, 0, 0, 0);
    const GpsTime end2 = DateAsGps(2010, 7, 2, 5, 45, 0);
    EXPECT_TRUE(e.GetSpanStart() == day1);
    EXPECT_TRUE(e.GetSpanEnd() == end2);

    double worstNode = 0, worstBetween = 0;
    int nodes = 0, between = 0;
    for (int sat : {2, 5, 8, 17, 32}) {
        // SamplesRead is a running total over all queries, so the cost of one satellite is the
        // difference taken around its loop.
        const long readBefore = e.SamplesRead();
        int moves = 0;
        // These limits are the range in which Reference finds a centred window: 7 epochs after the
        // first sample and 8 before the last. Widening them makes the ASSERT on Reference fail,
        // not the code under test.
        for (GpsTime t = day1 + 7 * 900.0; t < end2 - 8 * 900.0; t += 30.0) {
            const Pos p = Position(e, sat, t);
            ASSERT_EQ(p.status, kPreciseOk) << "G" << sat << " at " << (t - day1);
            Xyz ref;
            ASSERT_TRUE(Reference(tab[sat], t, &ref));
            const double d = Norm(p.p - ref);
            // Whole seconds are exact in double, so the comparison with 0.0 reliably picks each
            // thirtieth step as a tabulated epoch.
            const double frac = std::fmod(t - day1, 900.0);
            if (frac == 0.0) {
                worstNode = std::max(worstNode, d);
                ++nodes;
                // On a node the interpolation should return the tabulated value, hence 1 mm;
                // between nodes the bound is ten times wider.
                ASSERT_LT(d, 1e-3) << "G" << sat << " node at " << (t - day1);
            } else {
                worstBetween = std::max(worstBetween, d);
                ++between;
                ASSERT_LT(d, 1e-2) << "G" << sat << " at " << (t - day1);
            }
            if (frac == 0.0) ++moves;
        }
        // The window moves one epoch at a time and reads only the epoch that enters it.
        EXPECT_EQ(e.SamplesRead() - readBefore, 17 + moves - 1) << "G" << sat;
    }
    // The span is 119 steps long, so the nodes visited are epochs 7 to 110, which is 104 moves.
    // The first of them is the initial load of 17 samples, so the expected reads are 17 + 104 - 1
    // = 120, each of the two files' epochs once. A window that reloaded itself would read far
    // more.
    std::printf("SP3: %d nodes (worst %.2e m), %d between (worst %.2e m)\n", nodes, worstNode, between, worstBetween);

    // Going back in time moves the window backwards.
    const Pos back = Position(e, 5, day1 + 3 * 3600.0 + 10.0);
    ASSERT_EQ(back.status, kPreciseOk);
    Xyz ref;
    ASSERT_TRUE(Reference(tab[5], day1 + 3 * 3600.0 + 10.0, &ref));
    EXPECT_LT(Norm(back.p - ref), 1e-2);

    // 23:50 straddles the two days; velocity is the derivative of the position.
    const GpsTime late = DateAsGps(2010, 7, 1, 23, 50, 0);
    // The reference window here runs from 22:00 to 02:00: eight samples come from the first file
    // and nine from the second, so a jump at the file boundary would show in the result.
    const Pos straddle = Position(e, 5, late);
    ASSERT_EQ(straddle.status, kPreciseOk);
    ASSERT_TRUE(Reference(tab[5], late, &ref));
    EXPECT_LT(Norm(straddle.p - ref), 1e-2);
    double v[3];
    SampleVector sv{v, 3, 0, 3};
    ASSERT_EQ(e.GetVelocity(5, late, sv), kPreciseOk);
    // A central difference over two seconds, compared with the velocity in metres per second. Both
    // neighbouring positions come from the same manager, so this tests that velocity and position
    // belong together, not that either is true.
    const Xyz numeric = (1.0 / 2.0) * (Position(e, 5, late + 1.0).p - Position(e, 5, late - 1.0).p);
    EXPECT_LT(Norm(Xyz{v[0], v[1], v[2]} - numeric), 1e-4);

    // Edges, outside, missing satellite, orbit-only manager asked for clocks.
    // Edge windows serve up to the data's first and last epochs.
    EXPECT_EQ(Position(e, 5, day1).status, kPreciseNearStart);
    // Up to 20 minutes from either end no centred window exists, yet the query is answered and
    // only the status says so. Callers that accept nothing but kPreciseOk would drop these
    // answers.
    EXPECT_EQ(Position(e, 5, day1 + 600.0).status, kPreciseNearStart);
    EXPECT_EQ(Position(e, 5, day1 + 1200.0).status, kPreciseNearStart);
    EXPECT_EQ(Position(e, 5, end2 - 600.0).status, kPreciseNearEnd);
    EXPECT_EQ(Position(e, 5, end2 - 1200.0).status, kPreciseNearEnd);
    EXPECT_EQ(Position(e, 5, end2).status, kPreciseNearEnd);
    // One second off the data is outside. The allowance for signal transmission times is much
    // smaller; EdgeWindowsKeepTheProductsAccuracy tests it with 0.07 s.
    EXPECT_EQ(Position(e, 5, day1 - 1.0).status, kPreciseOutsideSpan);
    EXPECT_EQ(Position(e, 5, end2 + 1.0).status, kPreciseOutsideSpan);
    EXPECT_EQ(Position(e, 40, late).status, kPreciseNoSatellite);
    PreciseEphemeris orbitsOnly(3, 17);
    ASSERT_EQ(orbitsOnly.AddFile(Sp3(DataFile("igs15904.sp3"))), kPreciseOk);
    double c = 0;
    // The SP3 file does hold clocks; the kind given at construction is what withholds them.
    EXPECT_EQ(orbitsOnly.GetClock(5, late, c), kPreciseNoClock);
    PreciseEphemeris none(4, 17);
    EXPECT_EQ(Position(none, 5, late).status, kPreciseNoFile);
}

namespace {

// The second day starting an hour late (four epochs missing), as late.sp3.
void WriteLateDay(const std::string& folder)
{
    // The header has to agree with the shortened body, so the first two lines are rewritten along
    // with dropping the epochs. Fields are replaced in place by column, which keeps the widths of
    // all the others.
    auto lines = testsupport::ReadLines(DataFile("igs15905.sp3"));
    std::string out;
    int epoch = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        // Columns 14 and 15 take the start hour 1, and columns 37 and 38 the epoch count: the 24
        // epochs from 00:00 to 05:45 less four leave 20.
        if (i == 0) l = l.substr(0, 14) + " 1" + l.substr(16, 21) + "20" + l.substr(39);
        // The start as seconds of the week: the second day begins at 5 * 86400 = 432000 s, and one
        // hour later is 435600 s.
        if (i == 1) l = l.substr(0, 8) + "435600.00000000" + l.substr(23);
        if (l.rfind("*  ", 0) == 0) ++epoch;
        // epoch stays -1 through the header, so header lines pass. Epochs 0 to 3 are dropped with
        // their records, and the end marker passes because epoch is past 3 by then.
        if (epoch >= 0 && epoch < 4) continue;
        out += l + "\n";
    }
    WriteText(folder + "/late.sp3", out);
}

} // namespace

// The first day ends at 23:45 and the late file starts at 01:00, a hole of 75 minutes inside the
// overall span. A query there must be refused without spoiling the answers on either side.
TEST(PreciseInterpolation, GapBetweenDaysAnswersNearEnd)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    WriteLateDay(folder);
    PreciseEphemeris e(4, 17);
    ASSERT_EQ(e.AddFile(Sp3(DataFile("igs15904.sp3"))), kPreciseOk);
    ASSERT_EQ(e.AddFile(Sp3(folder + "/late.sp3")), kPreciseOk);
    // The span reaches from the first file's start to the last file's end and does not show the
    // hole. That is why 23:50 answers kPreciseNoInterpolation and not kPreciseOutsideSpan.
    EXPECT_TRUE(e.GetSpanEnd() == DateAsGps(2010, 7, 2, 5, 45, 0));
    // 23:50 lies beyond the first file's last epoch (23:45): not served.
    EXPECT_EQ(Position(e, 5, DateAsGps(2010, 7, 1, 23, 50, 0)).status, kPreciseNoInterpolation);
    EXPECT_EQ(Position(e, 5, DateAsGps(2010, 7, 1, 23, 25, 0)).status, kPreciseNearEnd);
    // The later file still answers on its own span, from its own epochs.
    const GpsTime t = DateAsGps(2010, 7, 2, 3, 7, 30);
    // The centred window for 03:07:30 runs from 01:15 to 05:15 and lies wholly within the late
    // file. None of the four removed epochs belongs to it, so the uncut day can serve as
    // reference.
    const Pos p = Position(e, 5, t);
    ASSERT_EQ(p.status, kPreciseOk);
    Xyz ref;
    ASSERT_TRUE(Reference(TabulatedBySat()[5], t, &ref));
    EXPECT_LT(Norm(p.p - ref), 1e-2);
}

// A file's first and last two hours are served by windows at its edge, its
// outermost interval by the polynomial through the 11 samples at the edge.
// Truth: the centred 17-sample Lagrange polynomial over both days' samples.
// Bound: SP3 rounds to 1 mm; the 11 samples at an edge amplify that
// rounding by at most 30 in the outermost interval (the Lebesgue function of
// 11 equal nodes), so each position within 5 cm and their RMS within 1 cm.  The
// velocity there is the derivative of the positions served.
TEST(PreciseInterpolation, EdgeWindowsKeepTheProductsAccuracy)
{
    const auto tab = TabulatedBySat();
    // One end of one file. Multiplying distances by toward lets a single loop walk into the data
    // from either end.
    struct Edge {
        const char* file;
        GpsTime from;   // the data's first or last epoch
        double toward;  // +1: into the data after from, -1: before it
    };
    // Each file is loaded alone, so its end at midnight is a real edge for the manager, while the
    // reference draws on both days and still has a centred window there.
    const Edge edges[] = {{"igs15904.sp3", DateAsGps(2010, 7, 1, 23, 45, 0), -1.0},
                          {"igs15905.sp3", DateAsGps(2010, 7, 2, 0, 0, 0), +1.0}};
    for (const Edge& edge : edges) {
        PreciseEphemeris e(4, 17);
        ASSERT_EQ(e.AddFile(Sp3(DataFile(edge.file))), kPreciseOk);
        double sum2 = 0.0, worst = 0.0;
        int served = 0;
        for (int sat : {5, 12, 24}) {
            // Steps of 150 s from the edge to two hours inside give 49 times per satellite, 147
            // per edge when each has a reference.
            for (double d = 0.0; d <= 7200.0; d += 150.0) {
                const GpsTime t = edge.from + edge.toward * d;
                const Pos p = Position(e, sat, t);
                // Strictly inside the outermost interval only: at d = 0 the difference below would
                // need a position one second beyond the data, which is refused.
                if (d > 0.0 && d < 900.0) {
                    double v[3];
                    SampleVector sv{v, 3, 0, 3};
                    ASSERT_GE(e.GetVelocity(sat, t, sv), kPreciseOk);
                    const Xyz numeric = 0.5 * (Position(e, sat, t + 1.0).p - Position(e, sat, t - 1.0).p);
                    EXPECT_LT(Norm(Xyz{v[0], v[1], v[2]} - numeric), 1e-4) << edge.file << " G" << sat << " " << d;
                }
                Xyz ref;
                // Times without a reference are not judged. The ASSERT on served below keeps the
                // test from passing with next to nothing compared.
                if (!Reference(tab.at(sat), t, &ref)) continue;
                EXPECT_TRUE(p.status == kPreciseNearStart || p.status == kPreciseNearEnd || p.status == kPreciseOk)
                    << edge.file << " " << d;
                const double err = Norm(p.p - ref);
                EXPECT_LT(err, 0.05) << edge.file << " G" << sat << " " << d;
                sum2 += err * err;
                worst = std::max(worst, err);
                ++served;
            }
        }
        // Signals sent a tenth of a second beyond the data's end are still
        // served; a second beyond it is outside the products.
        for (int sat : {5, 12, 24}) {
            // 0.07 s past the edge, on the side without data. The reference is interpolated there
            // from the other day's samples, so the prolonged edge polynomial is held to an
            // independent value.
            const Pos beyond = Position(e, sat, edge.from - edge.toward * 0.07);
            Xyz ref;
            ASSERT_TRUE(Reference(tab.at(sat), edge.from - edge.toward * 0.07, &ref));
            EXPECT_GE(beyond.status, kPreciseOk) << edge.file << " G" << sat;
            EXPECT_LT(Norm(beyond.p - ref), 0.05) << edge.file << " G" << sat;
            EXPECT_EQ(Position(e, sat, edge.from - edge.toward * 1.0).status, kPreciseOutsideSpan) << edge.file;
        }
        std::printf("%s edge: %d served, RMS %.2e m, worst %.2e m\n", edge.file, served, std::sqrt(sum2 / served), worst);
        ASSERT_GT(served, 100) << edge.file;
        EXPECT_LT(std::sqrt(sum2 / served), 0.01) << edge.file;
    }
}

// ---------------------------------------------------------------- clocks

TEST(PreciseClocks, ClockFileAtItsNodesAndAgainstSp3)
{
    ClockFile f(DataFile("igs15904.clk").c_str());
    // ReadHeader fills the epoch count, the interval and the satellite list, and ReadEpoch's index
    // refers to them, so it has to come first.
    ASSERT_EQ(f.ReadHeader(), kPreciseOk);
    EXPECT_EQ(f.epochCount, 12);
    EXPECT_DOUBLE_EQ(f.interval, 300.0);
    EXPECT_EQ(f.satellites.count, 32);
    char pcv[40];
    ASSERT_TRUE(f.GetPcvModel(pcv));
    EXPECT_STREQ(pcv, "igs05_1585.atx");
    // Every AS record of the file, at its own epoch.
    const GpsTime first = DateAsGps(2010, 7, 1, 0, 0, 0);
    int checked = 0;
    for (const auto& l : testsupport::ReadLines(DataFile("igs15904.clk"))) {
        if (l.rfind("AS G", 0) != 0) continue;
        // Satellite and minute are read by column. The hour can be ignored because 12 epochs of
        // 300 s end at 00:55, and dividing the minute by 5 gives the epoch index: minute 55 is
        // epoch 11.
        const int sat = static_cast<int>(text::ReadInt(l, 4, 2));
        const int minute = static_cast<int>(text::ReadInt(l, 21, 3));
        PreciseSample s;
        ASSERT_EQ(f.ReadEpoch(minute / 5, sat, &s), kPreciseOk) << l;
        // Both sides parse the same decimal text, so the doubles must be identical; a tolerance
        // would hide a field read one column off.
        EXPECT_EQ(s.clock, text::ReadDouble(l, 40, 20)) << l;
        ++checked;
    }
    // Guards against a loop that matched nothing. 32 listed satellites over 12 epochs could give
    // 384 records, so being listed does not mean having a clock at each epoch.
    EXPECT_EQ(checked, 360);
    EXPECT_TRUE(f.EpochTime(11) == first + 3300.0);

    // SP3 and clock file of the same day agree at the common epochs.
    Sp3File sp3(DataFile("igs15904.sp3").c_str());
    ASSERT_EQ(sp3.ReadHeader(), kPreciseOk);
    double worst = 0;
    int compared = 0;
    for (int sat = 2; sat <= 32; ++sat) {
        // The clock file covers just under an hour, which leaves the SP3 epochs 00:00 to 00:45.
        // Epoch i of 15 minutes is epoch 3 * i of 5 minutes, the last pair being 3 and 9.
        for (int i = 0; i < 4; ++i) {
            double xyz[3];
            PreciseSample a, b;
            // A sample for an SP3 file needs a buffer for the position; a clock file fills in the
            // clock alone, so b goes without one.
            a.position = SampleVector{xyz, 3, 0, 3};
            // The SP3 reader hands out a clock marked as missing as 0.0, which would otherwise
            // enter the comparison as a real value.
            if (sp3.ReadEpoch(i, sat, &a) != kPreciseOk || a.clock == 0.0) continue;
            ASSERT_EQ(f.ReadEpoch(3 * i, sat, &b), kPreciseOk);
            // This reader leaves SP3 clocks in microseconds, while the clock file's are in
            // seconds.
            worst = std::max(worst, std::fabs(a.clock * 1e-6 - b.clock));
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_LT(worst, 0.3e-9);
    std::printf("SP3 against clock file: %d clocks, worst %.3f ns\n", compared, worst * 1e9);
}

namespace {

// igs15904.clk as a later version writes it: 3.02 keeps the 3.00 layout,
// 3.04 moves the header labels to column 66, the type to column 22, widens
// a record's name to nine characters and separates its date fields.
std::string ClockFileAsVersion(const std::string& version)
{
    // Only 3.04 changes the layout. For 3.02 just the version number is replaced and each other
    // line is copied as it is.
    const bool wide = version == "3.04";
    std::string out;
    bool header = true;
    for (const std::string& l : testsupport::ReadLines(DataFile("igs15904.clk"))) {
        // In the wide form the version's 4 characters and 17 blanks put the type at column 22, and
        // 43 blanks more put the label at column 66: 4 + 17 + 1 + 43 = 65 characters before it.
        if (header && l.find("RINEX VERSION / TYPE") != std::string::npos) {
            out += wide ? version + std::string(17, ' ') + "C" + std::string(43, ' ') + "RINEX VERSION / TYPE\n"
                        : "     " + version + l.substr(9) + "\n";
            continue;
        }
        if (header) {
            // The flag drops on the END OF HEADER line itself, but that line still goes through
            // the header branch and has its label moved like the rest.
            header = l.find("END OF HEADER") == std::string::npos;
            // The body is padded to 60 columns before five blanks are added, so a label ends up at
            // column 66 even where the line carries little text.
            std::string body = l.substr(0, std::min<std::size_t>(60, l.size()));
            body.resize(60, ' ');
            out += (wide && l.size() > 60 ? body + "     " + l.substr(60) : l) + "\n";
            continue;
        }
        if (!wide || l.rfind("AS ", 0) != 0) {
            out += l + "\n";
            continue;
        }
        // Bias and sigma are read as strings and written back unchanged, which is what lets the
        // test demand equal doubles. A record without a sigma leaves that string empty and prints
        // as blanks.
        std::istringstream in(l);
        std::string kind, name, bias, sigma;
        int y, mo, d, h, mi, n;
        double sec;
        in >> kind >> name >> y >> mo >> d >> h >> mi >> sec >> n >> bias >> sigma;
        char line[128];
        // The name's nine columns push the year from offset 8 to offset 13 and the rest of the
        // record with it. The whole line takes 85 characters, well within the buffer.
        std::snprintf(line, sizeof line, "%-2s %-9s %4d %2d %2d %2d %2d %9.6f %2d   %19s  %19s", kind.c_str(),
                      name.c_str(), y, mo, d, h, mi, sec, n, bias.c_str(), sigma.c_str());
        out += std::string(line) + "\n";
    }
    return out;
}

} // namespace

// Later versions of both formats give the same samples as the files they
// were written from.
TEST(PreciseReaders, LaterVersionsReadAsTheirLayoutsSay)
{
    const testsupport::ScratchDir scratch;
    ClockFile base(DataFile("igs15904.clk").c_str());
    ASSERT_EQ(base.ReadHeader(), kPreciseOk);
    for (const char* version : {"3.02", "3.04"}) {
        SCOPED_TRACE(version);
        const std::string path = scratch.Path() + "/v" + version + ".clk";
        WriteText(path, ClockFileAsVersion(version));
        ClockFile f(path.c_str());
        ASSERT_EQ(f.ReadHeader(), kPreciseOk);
        EXPECT_EQ(f.epochCount, base.epochCount);
        EXPECT_EQ(f.satellites.count, base.satellites.count);
        // The clocks must match bit for bit, as the digits in the rewritten files are those of the
        // original.
        for (int sat : {2, 5, 32})
            for (int i = 0; i < base.epochCount; ++i) {
                PreciseSample a, b;
                ASSERT_EQ(base.ReadEpoch(i, sat, &a), kPreciseOk);
                ASSERT_EQ(f.ReadEpoch(i, sat, &b), kPreciseOk) << sat << " " << i;
                EXPECT_EQ(a.clock, b.clock);
            }
    }
    // SP3-d: the version letter is all that differs for a list of up to 85.
    std::string sp3;
    for (const std::string& l : testsupport::ReadLines(DataFile("igs15904.sp3"))) sp3 += l + "\n";
    // The second character of the first line is the version letter, so one byte turns the file
    // into SP3-d.
    sp3[1] = 'd';
    const std::string dPath = scratch.Path() + "/d.sp3";
    WriteText(dPath, sp3);
    Sp3File c(DataFile("igs15904.sp3").c_str()), d(dPath.c_str());
    ASSERT_EQ(c.ReadHeader(), kPreciseOk);
    ASSERT_EQ(d.ReadHeader(), kPreciseOk);
    EXPECT_EQ(d.epochCount, c.epochCount);
    // Each seventh epoch is enough to show that records are found at the same places throughout
    // the file.
    for (int i = 0; i < c.epochCount; i += 7) {
        double p[3], q[3];
        PreciseSample a, b;
        a.position = SampleVector{p, 3, 0, 3};
        b.position = SampleVector{q, 3, 0, 3};
        ASSERT_EQ(c.ReadEpoch(i, 5, &a), kPreciseOk);
        ASSERT_EQ(d.ReadEpoch(i, 5, &b), kPreciseOk);
        EXPECT_EQ(p[0], q[0]);
        EXPECT_EQ(p[2], q[2]);
        EXPECT_EQ(a.clock, b.clock);
    }
}

namespace {

// A RINEX clock 3.00 file of the SP3 clocks (s) of sats, one epoch each
// 15 min, leaving out the epochs in skip.
std::string ClockFileFromSp3(const std::vector<int>& skip = {}, const std::vector<int>& sats = {5, 8})
{
    std::string h;
    // Header lines hold 60 columns of content and a 20-column label; the padding matters because
    // the reader finds labels by position.
    const auto label = [&](const std::string& body, const char* lab) { h += text::Left(body, 60) + text::Left(lab, 20) + "\n"; };
    label("     3.00           C", "RINEX VERSION / TYPE");
    label(text::Int(static_cast<long>(sats.size()), 6), "# OF SOLN SATS");
    // Each entry such as "G05 " takes four characters, so 15 of them fill the 60 columns exactly
    // and longer lists continue on a further line.
    for (std::size_t j = 0; j < sats.size(); j += 15) {
        std::string list;
        for (std::size_t i = j; i < std::min(sats.size(), j + 15); ++i) list += "G" + text::Int(sats[i], 2, true) + " ";
        label(list, "PRN LIST");
    }
    label("", "END OF HEADER");
    int epoch = -1;
    for (const auto& s : testsupport::ReadSp3(DataFile("igs15904.sp3"))) {
        // Clocks the SP3 file marks as missing arrive as NaN and must not be written, so the clock
        // file simply has no record for them.
        if (std::find(sats.begin(), sats.end(), s.sat) == sats.end() || std::isnan(s.clock)) continue;
        int y, mo, d, hh, mi;
        double sec;
        GpsTimeToDate(s.t.GetWeek(), s.t.GetSecOfWeek(), &y, &mo, &d, &hh, &mi, &sec);
        epoch = static_cast<int>((s.t - DateAsGps(2010, 7, 1, 0, 0, 0)) / 900.0);
        // A skipped epoch leaves no trace in the header. The reader has to notice the hole from
        // the record times, which is what the gap test needs.
        if (std::find(skip.begin(), skip.end(), epoch) != skip.end()) continue;
        // One record in the 3.00 column layout. The one-epoch file in
        // InterpolatedClocksAndMissingEpochs is cut by searching for this exact spacing, so
        // changing a blank here breaks that search.
        h += "AS G" + text::Int(s.sat, 2, true) + "  " + text::Int(y, 4) + " " + text::Int(mo, 2, true) + " " +
             text::Int(d, 2, true) + " " + text::Int(hh, 2, true) + " " + text::Int(mi, 2, true) + " " +
             text::Fixed(sec, 9, 6) + "  1   " + text::Exp(s.clock, 19, 12) + "\n";
    }
    return h;
}

} // namespace

// Clocks are joined by straight lines between neighbouring samples and not by the 17-sample
// polynomial of the orbits. A missing sample therefore costs two intervals and not a whole window.
TEST(PreciseClocks, InterpolatedClocksAndMissingEpochs)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    WriteText(folder + "/g0508.clk", ClockFileFromSp3());
    std::vector<double> xs, ys;
    const auto samples = testsupport::ReadSp3(DataFile("igs15904.sp3"));
    const GpsTime day = DateAsGps(2010, 7, 1, 0, 0, 0);
    for (const auto& s : samples)
        if (s.sat == 5) {
            xs.push_back(s.t - day);
            ys.push_back(s.clock);
        }
    // One clock per quarter hour of the day. The lines below index xs and ys by epoch number,
    // which holds only while none is missing.
    ASSERT_EQ(xs.size(), 96u);

    PreciseEphemeris e(1, 17);
    ASSERT_EQ(e.AddFile(std::make_unique<ClockFile>((folder + "/g0508.clk").c_str())), kPreciseOk);
    double c = 0;
    double worst = 0;
    for (double x = 7 * 900.0; x < 87 * 900.0; x += 30.0) {
        ASSERT_EQ(e.GetClock(5, day + x, c), kPreciseOk) << x;
        const auto i = static_cast<std::size_t>(x / 900.0);
        // For x = 6330 s, i is 7 and the weight of the next sample is 30 / 900. On a node the
        // weight is zero, so the clock is the sample itself and gets the tighter bound of 1e-15.
        const double ref = ys[i] + (x - xs[i]) / (xs[i + 1] - xs[i]) * (ys[i + 1] - ys[i]);
        worst = std::max(worst, std::fabs(c - ref));
        if (std::fmod(x, 900.0) == 0.0) {
            EXPECT_NEAR(c, ys[static_cast<std::size_t>(i)], 1e-15) << x;
        }
    }
    EXPECT_LT(worst, 1e-13);
    double xyz[3];
    SampleVector sv{xyz, 3, 0, 3};
    // The satellite is known to the clock file but has no orbit in it, and a clock manager reports
    // that as a missing satellite.
    EXPECT_EQ(e.GetPosition(5, day + 20000.0, sv), kPreciseNoSatellite);

    // Epoch 40 missing: the spacing stays 15 min and every other epoch keeps
    // its time; only the two intervals beside epoch 40 give no clock.
    WriteText(folder + "/gap.clk", ClockFileFromSp3({40}));
    ClockFile gap((folder + "/gap.clk").c_str());
    ASSERT_EQ(gap.ReadHeader(), kPreciseOk);
    // One double step must not change the spacing, and the empty slot still counts as an epoch.
    // Otherwise epoch 41 and all later ones would be read 15 minutes off.
    EXPECT_DOUBLE_EQ(gap.interval, 900.0);
    EXPECT_EQ(gap.epochCount, 96);
    ASSERT_TRUE(gap.Open());
    PreciseSample s;
    EXPECT_EQ(gap.ReadEpoch(40, 5, &s), kPreciseReadFailed);
    ASSERT_EQ(gap.ReadEpoch(41, 5, &s), kPreciseOk);
    EXPECT_NEAR(s.clock, ys[41], 1e-18);
    PreciseEphemeris eg(1, 17);
    ASSERT_EQ(eg.AddFile(std::make_unique<ClockFile>((folder + "/gap.clk").c_str())), kPreciseOk);
    // first: the sample starting the line that serves x (41 for a time just
    // before epoch 41, which has no earlier sample); -1: not served.
    struct Near { double x; int first; };
    // Times from 39 * 900 to 41 * 900 s touch epoch 40 on one side and are refused. Shortly before
    // epoch 41 the line through 41 and 42 is prolonged backwards: 0.07 s early gives the small
    // negative weight -0.07 / 900.
    for (const Near& k : {Near{38 * 900.0 + 100.0, 38}, Near{39 * 900.0 + 100.0, -1}, Near{40 * 900.0 - 0.07, -1},
                          Near{40 * 900.0 + 100.0, -1}, Near{41 * 900.0 - 0.07, 41}, Near{41 * 900.0 + 100.0, 41}}) {
        const int r = eg.GetClock(5, day + k.x, c);
        if (k.first < 0) {
            EXPECT_LT(r, kPreciseOk) << k.x;
            continue;
        }
        ASSERT_EQ(r, kPreciseOk) << k.x;
        const auto i = static_cast<std::size_t>(k.first);
        EXPECT_NEAR(c, ys[i] + (k.x - xs[i]) / 900.0 * (ys[i + 1] - ys[i]), 1e-15) << k.x;
    }
    ASSERT_EQ(eg.GetClock(5, day + 60 * 900.0, c), kPreciseOk);
    EXPECT_NEAR(c, ys[60], 1e-15);

    // One epoch: no spacing, nothing to interpolate, never a division by zero.
    std::string one = ClockFileFromSp3();
    // The text is cut at the 00:15 record of each satellite in turn, so whichever comes first in
    // the file, only the header and the 00:00 records remain.
    one = one.substr(0, one.find("AS G08  2010 07 01 00 15"));
    one = one.substr(0, one.find("AS G05  2010 07 01 00 15"));
    WriteText(folder + "/one.clk", one);
    ClockFile single((folder + "/one.clk").c_str());
    ASSERT_EQ(single.ReadHeader(), kPreciseOk);
    EXPECT_EQ(single.epochCount, 1);
    // Without a spacing a time cannot be turned into an index, so any such lookup has to answer -1
    // before it divides.
    EXPECT_EQ(single.IndexOfEpoch(day + 900.0), -1);
    PreciseEphemeris eo(1, 17);
    // The header reads well, yet the manager refuses the file, because a line needs two epochs.
    EXPECT_EQ(eo.AddFile(std::make_unique<ClockFile>((folder + "/one.clk").c_str())), kPreciseNoInterpolation);
}

// A real 30 s clock excerpt: between two samples the clock is the straight
// line through them, in the data's outermost intervals too and at the
// signals' transmission times just before an epoch, the first one's included
// (the line of the first interval, prolonged); a second off the data is not
// served.
TEST(PreciseClocks, RealClocksFollowTheLineBetweenSamples)
{
    // The inner map is ordered by time, which makes the neighbours of any time a matter of one
    // upper_bound.
    std::map<int, std::map<double, double>> bySat;   // seconds after 09:59:30 -> clock
    const GpsTime first = DateAsGps(2020, 6, 25, 9, 59, 30.0);
    for (const std::string& l : testsupport::ReadLines(DataFile("esbc1770_grg.clk"))) {
        // Only GPS satellite records are kept. The text after "AS G" starts with the satellite
        // number, so stream extraction can read the fields in order.
        if (l.rfind("AS G", 0) != 0) continue;
        std::istringstream in(l.substr(4));
        int prn, y, mo, d, h, mi, n;
        double sec, clk;
        in >> prn >> y >> mo >> d >> h >> mi >> sec >> n >> clk;
        bySat[prn][DateAsGps(y, mo, d, h, mi, sec) - first] = clk;
    }
    ASSERT_EQ(bySat.size(), 17u);
    PreciseEphemeris e(1, 17);
    ASSERT_EQ(e.AddFile(std::make_unique<ClockFile>(DataFile("esbc1770_grg.clk").c_str())), kPreciseOk);
    // The data run from 09:59:30 to 12:00:00, which is 7230 s.
    const double last = 7230.0;
    struct Case { int prn; double x; };
    // Times inside intervals, 0.07 s either side of samples, in the outermost intervals, just
    // before the first sample and a full second off each end.
    const Case cases[] = {
        {8, 15.0}, {8, 45.0}, {8, 30.0 - 0.07}, {8, 30.0 + 0.07}, {8, 3615.0}, {8, 3630.0 - 0.07},
        {8, last - 15.0}, {8, last - 45.0}, {8, last - 0.07}, {21, 0.07}, {21, 15.0}, {21, last - 15.0},
        {8, -0.07}, {21, -0.09}, {8, -1.0}, {8, last + 1.0},
    };
    for (const Case& k : cases) {
        double c = 0.0;
        const int r = e.GetClock(k.prn, first + k.x, c);
        // Half a second separates the two groups of cases: those 0.07 or 0.09 s early are
        // prolonged, those a whole second off are refused.
        if (k.x < -0.5 || k.x > last + 0.5) {
            EXPECT_EQ(r, kPreciseOutsideSpan) << k.prn << " " << k.x;
            continue;
        }
        const auto& samples = bySat.at(k.prn);
        // upper_bound finds the first sample later than x, and the one before it starts the line.
        // For x = -0.07 there is none before, so the iterator moves on by one and the line runs
        // through the samples at 0 and 30 s with weight -0.07 / 30.
        auto hi = samples.upper_bound(k.x);
        if (hi == samples.begin()) ++hi;
        ASSERT_TRUE(hi != samples.end()) << k.x;
        const auto lo = std::prev(hi);
        // Neighbours further apart would mean the excerpt has a hole here, and the division by 30
        // below would be wrong.
        ASSERT_DOUBLE_EQ(hi->first - lo->first, 30.0);
        const double line = lo->second + (k.x - lo->first) / 30.0 * (hi->second - lo->second);
        // The outermost intervals may answer with a near-start or near-end status, so a range of
        // served statuses is accepted.
        ASSERT_GE(r, kPreciseOk) << k.prn << " " << k.x;
        ASSERT_LE(r, kPreciseNearEnd) << k.prn << " " << k.x;
        EXPECT_NEAR(c, line, 1e-15) << k.prn << " " << k.x;
    }
}

// ---------------------------------------------------------------- reader edge cases

namespace {

// A binary orbit file: header of 44 blocks, then n records per epoch.
std::vector<uint8_t> BinaryOrbit(const std::vector<int8_t>& sats, int epochs, uint8_t flag = 0)
{
    // 44 blocks of 18 bytes make the 792-byte header. Bytes not set below stay zero, and numbers
    // are stored little-endian whatever the platform.
    std::vector<uint8_t> b(792 + 18 * sats.size() * static_cast<std::size_t>(epochs), 0);
    le::Put<uint16_t>(&b[0], 2010);
    b[2] = 7; b[3] = 1; b[4] = 0; b[5] = 0;
    le::Put<double>(&b[6], 0.0);
    le::Put<int32_t>(&b[14], epochs);
    le::Put<double>(&b[46], 900.0);
    b[66] = static_cast<uint8_t>(sats.size());
    for (std::size_t s = 0; s < sats.size(); ++s) b[72 + s] = static_cast<uint8_t>(sats[s]);
    for (int e = 0; e < epochs; ++e)
        for (std::size_t s = 0; s < sats.size(); ++s) {
            // Records are ordered by epoch and then by place in the satellite list. With two
            // satellites, the second one at epoch 1 starts at 792 + 18 * 3 = 846.
            uint8_t* r = &b[792 + 18 * (sats.size() * static_cast<std::size_t>(e) + s)];
            r[0] = flag;
            // The first coordinate encodes satellite and epoch, so a record read from the wrong
            // place gives itself away.
            le::Put<int32_t>(r + 2, 1000 * sats[s] + e);
            le::Put<int32_t>(r + 6, -20);
            le::Put<int32_t>(r + 10, 7);
            le::Put<int32_t>(r + 14, 10000);
        }
    return b;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b)
{
    // Unlike WriteText this passes a length, and the temporary stream is closed before the reader
    // opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace

// A table of small inputs with the status each must give. The rows run in order and share
// variables and file names, so a row that checks a value has to follow the one that fills it.
TEST(PreciseReaders, EdgeCases)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    struct Case {
        const char* what;
        std::function<int()> run;
        int want;
    };
    // Number 0 stops after the header; any other asks for that satellite at epoch 1, so that both
    // the record stride and the place in the list matter.
    const auto binary = [&](const std::vector<uint8_t>& bytes, int number, PreciseSample* out = nullptr) {
        const std::string p = folder + "/o.bin";
        WriteBytes(p, bytes);
        BinOrbitFile f(p.c_str());
        const int r = f.ReadHeader();
        if (r != kPreciseOk || number == 0) return r;
        double xyz[3];
        PreciseSample s;
        s.position = SampleVector{xyz, 3, 0, 3};
        const int e = f.ReadEpoch(1, number, &s);
        // The position refers to the local array xyz, which ends with this call, so the copy
        // handed out must not keep the pointer. Its clock remains usable.
        if (out) *out = s, out->position.data = nullptr;
        if (e == kPreciseOk) {
            // Coordinates are scaled by 0.05: satellite 8 at epoch 1 was stored as 8001 and must
            // read 400.05.
            EXPECT_EQ(xyz[0], 0.05 * (1000 * (number == 57 ? 0 : number) + 1)) << number;
        }
        return e;
    };
    // Gives 0 for a refused date, 1 for the wanted second of the week and -1 for a wrong one, so a
    // bad conversion cannot pass for a refusal. In rows that expect a refusal wantSow has no
    // effect.
    const auto date = [](int y, int mo, int d, int h, int mi, double s, double wantSow) {
        GpsTime t;
        if (!ProductDateToGpsTime(y, mo, d, h, mi, s, &t)) return 0;
        return t.GetSecOfWeek() == wantSow ? 1 : -1;
    };
    // Replaces one line of a real file and returns the status of reading its header. Satellite
    // records are not read through ReadEpoch here.
    const auto sp3Edited = [&](int line, const std::string& text) {
        auto lines = testsupport::ReadLines(DataFile("igs15904.sp3"));
        lines[static_cast<std::size_t>(line)] = text;
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        WriteText(folder + "/e.sp3", out);
        Sp3File f((folder + "/e.sp3").c_str());
        return f.ReadHeader();
    };
    // Builds a minimal file of two satellites and one epoch under the given version line.
    // Satellite 0 stops after the header; otherwise the clock comes back through bias.
    const auto clockHeader = [&](const std::string& first, int sat, double* bias) {
        std::string t = text::Left(first, 60) + "RINEX VERSION / TYPE\n" + text::Left("     2", 60) + "# OF SOLN SATS      \n" +
                        text::Left("G01 G02", 60) + "PRN LIST            \n" + text::Left("", 60) + "END OF HEADER       \n" +
                        "AS G01  2010 07 01 00 00  0.000000  1    1.000000000000e-06\n" +
                        "AS G02  2010 07 01 00 00  0.000000  1    2.000000000000e-06\n";
        WriteText(folder + "/c.clk", t);
        ClockFile f((folder + "/c.clk").c_str());
        const int r = f.ReadHeader();
        if (r != kPreciseOk || sat == 0) return r;
        PreciseSample s;
        const int e = f.ReadEpoch(0, sat, &s);
        *bias = s.clock;
        return e;
    };
    double bias = 0;
    const std::vector<int8_t> sats{5, 8};
    // One 18-byte block short of the header. The next two inputs have a size that is no multiple
    // of 18, and a header that promises four epochs where the size holds three.
    std::vector<uint8_t> shortFile(18 * 43, 0);
    std::vector<uint8_t> odd = BinaryOrbit(sats, 3);
    odd.push_back(0);
    std::vector<uint8_t> wrongCount = BinaryOrbit(sats, 3);
    le::Put<int32_t>(&wrongCount[14], 4);
    PreciseSample binSample;

    // The row on the clock value reads binSample, which the row before it fills, so these two must
    // stay in this order.
    const Case cases[] = {
        {"binary of 43 blocks", [&] { return binary(shortFile, 0); }, kPreciseNotThisFormat},
        {"binary not a multiple of 18", [&] { return binary(odd, 0); }, kPreciseNotThisFormat},
        {"binary header against its size", [&] { return binary(wrongCount, 0); }, kPreciseReadFailed},
        {"binary record", [&] { return binary(BinaryOrbit(sats, 3), 8, &binSample); }, kPreciseOk},
        {"binary clock 10000 is 1 us", [&] { return binSample.clock == 1.0 ? 1 : 0; }, 1},
        {"binary first flag byte", [&] { return binary(BinaryOrbit(sats, 3, 1), 8); }, kPreciseBadFlag},
        {"binary satellite missing", [&] { return binary(BinaryOrbit(sats, 3), 9); }, kPreciseNoSatellite},
        // R25 (57) does not fit the table: skipped, and G08 after it still read at its own place.
        {"binary R25 skipped", [&] { return binary(BinaryOrbit({57, 8}, 3), 8); }, kPreciseOk},
        {"SP3 first clock 999999.999999 of one satellite", [&] { return sp3Edited(30, "PZ99"), sp3Edited(0, testsupport::ReadLines(DataFile("igs15904.sp3"))[0]); }, kPreciseOk},
        {"SP3 version d read", [&] { return sp3Edited(0, "#dP2010  7  1  0  0  0.00000000      96 ORBIT IGS05 HLM  IGS"); }, kPreciseOk},
        {"SP3 version e refused", [&] { return sp3Edited(0, "#eP2010  7  1  0  0  0.00000000      96 ORBIT IGS05 HLM  IGS"); }, kPreciseNotThisFormat},
        {"SP3 no epoch count", [&] { return sp3Edited(0, "#cP2010  7  1  0  0  0.00000000         ORBIT IGS05 HLM  IGS"); }, kPreciseNotThisFormat},
        {"SP3 year 2100", [&] { return sp3Edited(0, "#cP2100  7  1  0  0  0.00000000      96 ORBIT IGS05 HLM  IGS"); }, kPreciseReadFailed},
        {"clock 2.00 type C, G01 offset", [&] { return clockHeader("     2.00           C", 1, &bias) == kPreciseOk && bias == 1e-6 + 3.4123606938771e-9; }, 1},
        {"clock 2.00 G02 unchanged", [&] { return clockHeader("     2.00           C", 2, &bias) == kPreciseOk && bias == 2e-6; }, 1},
        {"clock 2.00 other type", [&] { return clockHeader("     2.00           O", 0, &bias); }, kPreciseNotThisFormat},
        {"clock 3.00 any type", [&] { return clockHeader("     3.00           X", 1, &bias) == kPreciseOk && bias == 1e-6; }, 1},
        {"clock 4.00 refused", [&] { return clockHeader("     4.00           C", 1, &bias); }, kPreciseNotThisFormat},
        {"59.6 s rounds to the next minute", [&] { return date(2010, 7, 1, 0, 0, 59.6, 4 * 86400.0 + 60); }, 1},
        {"29 Feb 2000", [&] { return date(2000, 2, 29, 0, 0, 0, 2 * 86400.0); }, 1},
        {"29 Feb 1900", [&] { return date(1900, 2, 29, 0, 0, 0, 0); }, 0},
        {"year 2100", [&] { return date(2100, 1, 1, 0, 0, 0, 0); }, 0},
    };
    // The lambdas run only here, after all captured variables have been set.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;

    // All clocks of the first epoch marked: a product without clocks.
    {
        auto lines = testsupport::ReadLines(DataFile("igs15904.sp3"));
        std::string out;
        bool firstEpoch = false;
        int epochs = 0;
        for (auto l : lines) {
            // True from the first epoch line up to the second, so only the first epoch loses its
            // clocks. That alone must make the file count as one without clocks, though later
            // epochs still hold some.
            if (l.rfind("*  ", 0) == 0) firstEpoch = ++epochs == 1;
            // Keeps the name and the three coordinates, 46 columns in all, and puts the mark in
            // the 14 columns of the clock.
            if (firstEpoch && l.rfind("PG", 0) == 0) l = l.substr(0, 46) + " 999999.999999";
            out += l + "\n";
        }
        WriteText(folder + "/noclk.sp3", out);
        Sp3File f((folder + "/noclk.sp3").c_str());
        EXPECT_EQ(f.ReadHeader(), kPreciseNoClock);
    }
    // G01's own first clock is the mark: read as 0, the file keeps its clocks.
    {
        Sp3File f(DataFile("igs15904.sp3").c_str());
        ASSERT_EQ(f.ReadHeader(), kPreciseOk);
        double xyz[3];
        PreciseSample s;
        s.position = SampleVector{xyz, 3, 0, 3};
        ASSERT_EQ(f.ReadEpoch(0, 1, &s), kPreciseOk);
        EXPECT_EQ(s.clock, 0.0);
        // Positions come out in metres, while the file tabulates kilometres.
        EXPECT_EQ(xyz[0], 18392619.117);
        char pcv[40];
        ASSERT_TRUE(f.GetPcvModel(pcv));
        EXPECT_STREQ(pcv, ":IGS05_1585");
    }
}

TEST(PreciseReaders, FolderSetsAndNames)
{
    EXPECT_FALSE(GPSFile("x/igs15000.sp3").isApc);
    // Only the all-lower and all-upper spelling of the extension marks a phase-centre product;
    // mixed case does not.
    EXPECT_TRUE(GPSFile("x/orb.apc").isApc);
    EXPECT_TRUE(GPSFile("x/ORB.APC").isApc);
    EXPECT_FALSE(GPSFile("x/orb.Apc").isApc);

    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    // The later day is copied first, and the checks below still expect the days in name order.
    Copy("igs15905.sp3", folder);
    Copy("igs15904.sp3", folder);
    Copy("igs15904.clk", folder);
    Copy("brdc1820.10n", folder);
    // A folder with a product's extension must be neither opened as a product nor listed among the
    // rejected files.
    fs::create_directories(fs::path(folder) / "sub.sp3");
    const Sp3FileSet sp3(FileName(folder.c_str()));
    ASSERT_EQ(sp3.GetCount(), 2);
    EXPECT_EQ(sp3.FileAt(0).name.name, folder + "/igs15904.sp3");
    EXPECT_EQ(sp3.FileAt(1).name.name, folder + "/igs15905.sp3");
    // Find compares bare file names without regard to case.
    EXPECT_EQ(sp3.Find(FileName("IGS15904.SP3")), sp3.Find(FileName("igs15904.sp3")));
    EXPECT_GE(sp3.Find(FileName("IGS15904.SP3")), 0);
    // Files are judged by reading them and not by extension, so whatever proves to be no orbit
    // file is recorded as rejected.
    EXPECT_EQ(sp3.rejected.size(), 2u);   // the clock and navigation files; never the folder
    const ClockFileSet clk(FileName((folder + "/").c_str()));
    EXPECT_EQ(clk.GetCount(), 1);
    const BinOrbitFileSet bin(FileName(folder.c_str()));
    EXPECT_EQ(bin.GetCount(), 0);
    // A folder that does not exist gives an empty set and no exception.
    const Sp3FileSet missing(FileName((folder + "/none").c_str()));
    EXPECT_EQ(missing.GetCount(), 0);
}

// Products in a folder whose paths are 300 characters long are found, read
// and named whole.
TEST(PreciseReaders, LongPathsAreKeptWhole)
{
    testsupport::ScratchDir dir;
    // The length asked for covers the folder and the file name together, as the size check on
    // PathAt shows.
    const std::string folder = dir.DeepFolder(300, "igs15904.sp3");
    Copy("igs15904.sp3", folder);
    Copy("igs15904.clk", folder);
    const Sp3FileSet sp3(FileName(folder.c_str()));
    ASSERT_EQ(sp3.GetCount(), 1);
    EXPECT_EQ(sp3.rejected.size(), 1u);   // the clock file, read and found no orbit file
    EXPECT_EQ(sp3.PathAt(0), folder + "/igs15904.sp3");
    EXPECT_EQ(sp3.PathAt(0).size(), 300u);
    GPSFile file(sp3.PathAt(0).c_str());
    // Opening and reading the file proves that the kept path works; comparing strings alone would
    // not.
    ASSERT_TRUE(file.Open());
    std::string line;
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(line.substr(0, 2), "#c");
    const ClockFileSet clk(FileName(folder.c_str()));
    ASSERT_EQ(clk.GetCount(), 1);
    EXPECT_EQ(clk.PathAt(0), folder + "/igs15904.clk");
}

// ---------------------------------------------------------------- through the store

namespace {

// Shifts each position by the same vector, whatever the satellite and time, so the test can
// subtract the shift exactly.
struct FakeAntenna : SatelliteAntennaModel {
    bool ApplySatelliteAntennaOffset(int, const GpsTime&, Xyz* p) override {
        *p += Xyz{1.0, -2.0, 0.5};
        return true;
    }
};

// One answer of the store. The defaults stand when the store leaves a field alone: source -1 is
// none of the sources expected here.
struct Answer {
    bool ok = false;
    Xyz p;
    double clock = 0;
    int source = -1;
    int issue = 0;
};
// issue goes in as the request and comes back as what was used. A value below kPreciseIssue also
// sets the flag that asks for exactly that broadcast issue. t goes straight in as the signal time,
// without the clock iteration of an arrival at true time.
Answer Ask(EphemerisStore& s, int sat, const GpsTime& t, int issue = kPreciseIssue)
{
    Answer a;
    a.issue = issue;
    a.ok = s.GetSatPosition(sat, t, &a.p, nullptr, &a.clock, nullptr, &a.source, &a.issue, issue < kPreciseIssue,
                            nullptr, nullptr);
    return a;
}

std::vector<int> EventCodes(EphemerisStore& s)
{
    // Walks the store's event list in its own order; an empty result means that nothing was
    // reported.
    std::vector<int> codes;
    ProductEvent e;
    for (bool more = s.GetFirstEvent(&e); more; more = s.GetNextEvent(&e)) codes.push_back(e.code);
    return codes;
}

} // namespace

TEST(PreciseStore, BroadcastAgainstPreciseProducts)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    Copy("igs15904.sp3", folder);
    Copy("igs15905.sp3", folder);
    const auto records = testsupport::ReadGpsNav(DataFile("brdc1820.10n"));
    // Both stores hold the same broadcast records and only one loads products, so any difference
    // between their answers comes from the products.
    EphemerisStore plain, precise;
    for (const auto& r : records) {
        ASSERT_TRUE(plain.AddEphemeris(&r));
        ASSERT_TRUE(precise.AddEphemeris(&r));
    }
    ASSERT_TRUE(precise.LoadPreciseProducts(folder.c_str(), kPreciseSp3));
    ASSERT_EQ(precise.GetPreciseKind(), kPreciseSp3);
    EXPECT_TRUE(EventCodes(precise).empty());

    struct Row { int sat; int iode; Xyz broadcast, precise; };
    std::vector<Row> rows;
    std::map<int, double> radialSum;
    std::map<int, int> radialCount;
    const GpsTime day = DateAsGps(2010, 7, 1, 0, 0, 0);
    // G01: broadcast unhealthy but for one stray record, and without precise clocks.
    for (int sat = 2; sat <= 32; ++sat) {
        // From the first centred window on (the orbit is asked a clock earlier).
        for (GpsTime t = day + 8 * 900.0; t < day + 86400.0; t += 300.0) {
            // Both stores are asked for the issue a receiver would hold at t. Where there is no
            // such record, or the broadcast store refuses, the time is left out.
            const EphemerisRecord* current = testsupport::CurrentGpsRecord(records, sat, t);
            if (!current) continue;
            const Answer b = Ask(plain, sat, t, current->gps.iode);
            if (!b.ok) continue;
            const Answer p = Ask(precise, sat, t, current->gps.iode);
            ASSERT_TRUE(p.ok);
            ASSERT_EQ(p.source, kSourceSp3Orbit) << "G" << sat << " at " << (t - day);
            // A broadcast issue was asked for, but the answer is precise and has to say so.
            ASSERT_EQ(p.issue, kPreciseIssue);
            // Products of kind kPreciseSp3 replace the orbit alone; the clock remains the
            // broadcast one, to the last bit.
            EXPECT_EQ(p.clock, b.clock);
            rows.push_back({sat, current->gps.iode, b.p, p.p});
            // Projects the difference onto the unit vector from the Earth's centre. Its mean per
            // satellite is the offset between antenna and centre of mass, which is no orbit error.
            radialSum[sat] += Dot(b.p - p.p, (1.0 / Norm(b.p)) * b.p);
            radialCount[sat] += 1;
        }
    }
    double worst = 0;
    // A second pass is needed because each satellite's mean offset is known only after all its
    // rows have been gathered.
    for (const Row& r : rows) {
        const double offset = radialSum[r.sat] / radialCount[r.sat];
        const double err = Norm(r.broadcast - r.precise - (offset / Norm(r.broadcast)) * r.broadcast);
        worst = std::max(worst, err);
        EXPECT_LT(err, r.sat == 8 && r.iode == 95 ? 5.5 : 5.0) << "G" << r.sat << " iode " << r.iode;
    }
    std::printf("Store: %zu precise answers, broadcast within %.2f m\n", rows.size(), worst);
    // 31 satellites at 264 times each could give 8184 rows, so the bound leaves room for
    // satellites without a usable record.
    EXPECT_GT(rows.size(), 7000u);

    // The antenna model moves the precise answer; without one nothing is added.
    const GpsTime t = day + 43200.0;
    const Answer before = Ask(precise, 5, t);
    FakeAntenna antenna;
    precise.SetServices(&antenna);
    const Answer moved = Ask(precise, 5, t);
    EXPECT_LT(Norm(moved.p - before.p - Xyz{1.0, -2.0, 0.5}), 1e-9);
    // The store keeps a pointer to the model, and the model is declared after the store and so
    // destroyed before it. Detaching it also shows that the shift was applied per query and not
    // stored.
    precise.SetServices(nullptr);
    EXPECT_LT(Norm(Ask(precise, 5, t).p - before.p), 1e-9);

    // An antenna-phase-centre product answers with source 4.
    const testsupport::ScratchDir apcDir;
    const std::string apc = apcDir.Path();
    // The content is the same as before; the extension alone makes the store report the other
    // source.
    Copy("igs15904.sp3", apc, "igs15904.apc");
    EphemerisStore apcStore;
    for (const auto& r : records) apcStore.AddEphemeris(&r);
    apcStore.LoadPreciseProducts(apc.c_str(), kPreciseSp3);
    EXPECT_EQ(Ask(apcStore, 5, t).source, kSourceSp3OrbitApc);
}

TEST(PreciseStore, OutsideTheProductsFallsBackToBroadcast)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    // Only the second day is loaded while the query falls on the first, so the products exist but
    // do not reach the time asked for.
    Copy("igs15905.sp3", folder);
    const auto records = testsupport::ReadGpsNav(DataFile("brdc1820.10n"));
    EphemerisStore store;
    for (const auto& r : records) store.AddEphemeris(&r);
    store.LoadPreciseProducts(folder.c_str(), kPreciseSp3);
    const GpsTime t = DateAsGps(2010, 7, 1, 12, 0, 0);
    const Answer a = Ask(store, 5, t);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.source, kSourceBroadcast);
    // The fallback reports the broadcast issue it used, so a caller can tell it from a precise
    // answer by the issue as well as by the source.
    EXPECT_NE(a.issue, kPreciseIssue);
    ProductEvent e;
    // One failed query leaves two events in this order: first the reason for the satellite, then
    // the general notice with satellite -1 and the time of the query.
    ASSERT_TRUE(store.GetFirstEvent(&e));
    EXPECT_EQ(e.code, kPreciseOutsideSpan);
    EXPECT_EQ(e.sat, 5);
    ASSERT_TRUE(store.GetNextEvent(&e));
    EXPECT_EQ(e.code, kEventOutsideSpan);
    EXPECT_EQ(e.sat, -1);
    EXPECT_TRUE(e.time == t);

    // At 23:50 with a gap after the first day: near the end, broadcast.
    const testsupport::ScratchDir oneDir;
    const std::string one = oneDir.Path();
    Copy("igs15904.sp3", one);
    WriteLateDay(one);
    EphemerisStore late;
    for (const auto& r : records) late.AddEphemeris(&r);
    late.LoadPreciseProducts(one.c_str(), kPreciseSp3);
    const GpsTime t2 = DateAsGps(2010, 7, 1, 23, 50, 0);
    EXPECT_EQ(Ask(late, 5, t2).source, kSourceBroadcast);
    // The overall span covers 23:50, so only the interpolation failure is reported, without the
    // general notice of leaving the span.
    EXPECT_EQ(EventCodes(late), std::vector<int>{kPreciseNoInterpolation});
    // Twenty minutes before the first day's last epoch the edge window serves.
    EXPECT_EQ(Ask(late, 5, DateAsGps(2010, 7, 1, 23, 25, 0)).source, kSourceSp3Orbit);
}

TEST(PreciseStore, PreciseClocksFromAClockFile)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    Copy("igs15904.sp3", folder);
    // Clocks for satellites 5 and 8 only, so the same store can also be asked for a satellite with
    // a precise orbit and no precise clock.
    WriteText(folder + "/g0508.clk", ClockFileFromSp3());
    const auto records = testsupport::ReadGpsNav(DataFile("brdc1820.10n"));
    EphemerisStore store;
    for (const auto& r : records) store.AddEphemeris(&r);
    ASSERT_TRUE(store.LoadPreciseProducts(folder.c_str(), kPreciseSp3Clock));
    EXPECT_EQ(store.GetPreciseKind(), kPreciseSp3Clock);
    EXPECT_TRUE(EventCodes(store).empty());
    const GpsTime day = DateAsGps(2010, 7, 1, 0, 0, 0);
    const auto samples = testsupport::ReadSp3(DataFile("igs15904.sp3"));
    const auto tabulated = TabulatedBySat();
    int checked = 0;
    for (const auto& s : samples) {
        // From epoch 8 and not 7: the reference half a second before epoch 7 would already need a
        // sample before the day's first. Epochs 8 to 86 are the 79 expected below.
        if (s.sat != 5 || s.t - day < 8 * 900.0 || s.t - day > 86 * 900.0) continue;
        // The clock is asked at the signal time t + k with k = 0 here; the
        // product clock gains the periodic relativistic term -2 r.v / c^2.
        const Answer a = Ask(store, 5, s.t);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.source, kSourcePreciseOrbitClock);
        EXPECT_EQ(a.issue, kPreciseIssue);
        Xyz before, after;
        ASSERT_TRUE(Reference(tabulated.at(5), s.t - 0.5, &before));
        ASSERT_TRUE(Reference(tabulated.at(5), s.t + 0.5, &after));
        // The two positions are one second apart, so their difference is already the velocity in
        // metres per second.
        const double term = -2.0 * Dot(s.position, after - before) / (kLight * kLight);
        EXPECT_NEAR(a.clock, s.clock + term, 1e-14);
        ++checked;
    }
    EXPECT_EQ(checked, 79);
    // G02 has no precise clock here: the orbit is precise, the clock broadcast.
    const Answer g02 = Ask(store, 2, day + 43200.0);
    // A missing clock does not cost the orbit: the answer mixes a precise position with a
    // broadcast clock and reports that by source and by event.
    EXPECT_EQ(g02.source, kSourceSp3Orbit);
    EXPECT_EQ(EventCodes(store), std::vector<int>{kEventNoPreciseClock});
}

namespace {

// Amplitude of the sinusoid of angular rate n in a least-squares fit of
// bias, drift and that sinusoid to (t, y).
double SinusoidAmplitude(const std::vector<double>& ts, const std::vector<double>& ys, double n)
{
    // Normal equations of the four unknowns, with the right-hand side as fifth column.
    double N[4][5] = {};
    for (std::size_t i = 0; i < ts.size(); ++i) {
        // Time enters the drift column in days, which keeps its sums near the size of the others.
        // In seconds they would be larger by factors of 86400 and its square.
        const double row[4] = {1.0, ts[i] / 86400.0, std::cos(n * ts[i]), std::sin(n * ts[i])};
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) N[a][b] += row[a] * row[b];
            N[a][4] += row[a] * ys[i];
        }
    }
    // Elimination without row exchanges. It works because the matrix is symmetric and positive
    // definite once the times tell the four functions apart; with no samples the first pivot would
    // be zero, so the caller checks for that beforehand.
    for (int c = 0; c < 4; ++c)
        for (int r = c + 1; r < 4; ++r) {
            const double f = N[r][c] / N[c][c];
            for (int k = c; k < 5; ++k) N[r][k] -= f * N[c][k];
        }
    double x[4];
    for (int r = 3; r >= 0; --r) {
        double sum = N[r][4];
        for (int k = r + 1; k < 4; ++k) sum -= N[r][k] * x[k];
        x[r] = sum / N[r][r];
    }
    // The phase is unknown, so cosine and sine are fitted separately. Coefficients 3 and 4 mean
    // one sinusoid of amplitude 5.
    return std::hypot(x[2], x[3]);
}

} // namespace

// The broadcast clock carries the periodic relativistic term, a product clock
// does not: the store adds -2 r.v / c^2 to the product clock, so that what it
// hands out follows the broadcast clock without an orbit-periodic swing.
TEST(PreciseStore, RelativisticTermOnRealFiles)
{
    constexpr double kF = 4.442807633e-10;   // s/sqrt(m), IS-GPS-200
    constexpr double kMu = 3.986005e14;
    const auto records = testsupport::ReadGpsNav(DataFile("brdc1820.10n"));
    const GpsTime day = DateAsGps(2010, 7, 1, 0, 0, 0);
    // Satellites with a broadcast record at noon; the same record later supplies eccentricity and
    // mean motion for the whole day.
    std::vector<int> sats;
    for (int sat = 2; sat <= 32; ++sat)
        if (testsupport::CurrentGpsRecord(records, sat, day + 43200.0)) sats.push_back(sat);

    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    Copy("igs15904.sp3", folder);
    WriteText(folder + "/day.clk", ClockFileFromSp3({}, sats));
    EphemerisStore precise;
    for (const auto& r : records) precise.AddEphemeris(&r);
    ASSERT_TRUE(precise.LoadPreciseProducts(folder.c_str(), kPreciseSp3Clock));
    // The product clocks as read, interpolated without the store.
    PreciseEphemeris asRead(1, 17);
    ASSERT_EQ(asRead.AddFile(std::make_unique<ClockFile>((folder + "/day.clk").c_str())), kPreciseOk);

    int fitted = 0;
    for (int sat : sats) {
        const GpsEphemeris& eph = testsupport::CurrentGpsRecord(records, sat, day + 43200.0)->gps;
        // The swing grows with the eccentricity: with a sqrtA near 5153.6, an eccentricity of 0.01
        // gives about 23 ns. Smaller swings would be harder to tell from other clock differences.
        if (eph.e <= 0.01) continue;
        const double expected = kF * eph.e * eph.sqrtA;
        // Mean motion from Kepler's third law, where the cube of sqrtA is the semi-major axis to
        // the power 1.5. deltaN is stored in semicircles per second, hence the factor pi.
        const double n = std::sqrt(kMu) / (eph.sqrtA * eph.sqrtA * eph.sqrtA) + eph.deltaN * 3.1415926535898;
        // One record's broadcast clock all day: the steps between uploads
        // would blur the fit; its polynomial goes into bias and drift.
        std::vector<double> ts, without, with, reversed;
        for (double x = 8 * 900.0; x <= 86 * 900.0; x += 300.0) {
            const GpsTime t = day + x;
            double broadcast = 0.0;
            // Only the clock is wanted, so the other outputs are null.
            ComputeGpsOrbit(eph, t, nullptr, nullptr, &broadcast, nullptr);
            const Answer p = Ask(precise, sat, t);
            double c = 0.0;
            // Times the store answered from broadcast data would compare that clock with itself
            // and pull the amplitude towards zero.
            if (!p.ok || p.source != kSourcePreciseOrbitClock || asRead.GetClock(sat, t, c) != kPreciseOk) continue;
            ts.push_back(x);
            without.push_back(c - broadcast);
            with.push_back(p.clock - broadcast);
            // p.clock - c is the term the store added. Taking it away instead of adding it leaves
            // the difference with twice the swing, which shows that the test can tell a wrong
            // sign.
            reversed.push_back(c - (p.clock - c) - broadcast);
        }
        // At least one whole orbit, or the sinusoid and the drift blur.
        ASSERT_FALSE(ts.empty()) << "G" << sat;
        // The times can span up to 70200 s, and a GPS revolution takes about 43080 s.
        ASSERT_GT(ts.back() - ts.front(), 2.0 * 3.1415926535898 / n) << "G" << sat;
        const double aWithout = SinusoidAmplitude(ts, without, n);
        const double aWith = SinusoidAmplitude(ts, with, n);
        const double aReversed = SinusoidAmplitude(ts, reversed, n);
        // Without the term the swing must have the theoretical size, with it less than a sixth of
        // that, and with the sign turned about double.
        EXPECT_NEAR(aWithout, expected, 0.2 * expected) << "G" << sat;
        EXPECT_LT(aWith, expected / 6.0) << "G" << sat;
        EXPECT_GT(aReversed, 1.6 * expected) << "G" << sat;
        EXPECT_LT(aReversed, 2.4 * expected) << "G" << sat;
        char line[160];
        std::snprintf(line, sizeof line, "e %.4f  F.e.sqrtA %.3f ns  without %.3f ns  with %.3f ns  reversed %.3f ns",
                      eph.e, expected * 1e9, aWithout * 1e9, aWith * 1e9, aReversed * 1e9);
        RecordProperty("G" + text::Int(sat, 2, true), line);
        std::printf("G%02d %s\n", sat, line);
        ++fitted;
    }
    EXPECT_GT(fitted, 3);
}

TEST(PreciseReaders, TruncatedFilesGiveAStatus)
{
    const testsupport::ScratchDir scratch;
    const std::string folder = scratch.Path();
    const std::string sp3 = testsupport::ReadWhole(DataFile("igs15904.sp3"));
    const std::string clk = testsupport::ReadWhole(DataFile("igs15904.clk"));
    const GpsTime t = DateAsGps(2010, 7, 1, 12, 0, 0);
    // The cuts fall in the header, in the first records and far into the data. A length beyond the
    // end of the text takes the whole text.
    for (std::size_t cut : {0ul, 40ul, 700ul, 2500ul, 20000ul, 125000ul, 250000ul}) {
        WriteText(folder + "/cut.sp3", sp3.substr(0, cut));
        PreciseEphemeris e(4, 17);
        const int added = e.AddFile(Sp3(folder + "/cut.sp3"));
        // Refusing a cut file is allowed; what matters is that an accepted one does not claim a
        // centred answer it has no samples for.
        if (added == kPreciseOk) {
            const int r = Position(e, 5, t).status;
            // Only the whole file reaches noon with a centred window.
            EXPECT_EQ(r == kPreciseOk, cut == 250000ul) << cut << " " << r;
        }
        WriteText(folder + "/cut.clk", clk.substr(0, std::min(cut, clk.size())));
        ClockFile c((folder + "/cut.clk").c_str());
        const int r = c.ReadHeader();
        // Whatever the cut, reading ends with one of these three statuses.
        EXPECT_TRUE(r == kPreciseOk || r == kPreciseReadFailed || r == kPreciseNotThisFormat) << cut << " " << r;
    }
}

}  // namespace foundation_precise_products_tests

namespace foundation_precise_products_tests {

namespace {

// The text up to the line that starts with `mark`, that line, `records`
// whole lines after it and `part` characters of the next: a download that
// stopped there.
std::string CutAfter(const std::string& text, const std::string& mark, int records, std::size_t part)
{
    // The leading line break ties the mark to the start of a line. With 5 records and 30
    // characters the result ends inside the sixth line after the mark.
    std::size_t at = text.find("\n" + mark);
    EXPECT_NE(at, std::string::npos) << mark;
    at = text.find('\n', at + 1);
    for (int k = 0; k < records; ++k) at = text.find('\n', at + 1);
    return text.substr(0, at + 1 + part);
}

// The record line of `sat` (as "PG05" or "AS G05") in the epoch that starts
// at `mark`; its position in text.
std::size_t RecordAt(const std::string& text, const std::string& mark, const std::string& sat)
{
    // The epoch is found first and the record searched from there. The search does not stop at the
    // next epoch, so the satellite must be present in the one asked for.
    const std::size_t epoch = text.find(mark);
    EXPECT_NE(epoch, std::string::npos) << mark;
    const std::size_t at = text.find("\n" + sat, epoch);
    EXPECT_NE(at, std::string::npos) << sat;
    return at + 1;
}

// The SP3 record's position in metres, read here by the format's columns.
Xyz RecordPosition(const std::string& text, const std::string& mark, const std::string& sat)
{
    // Three fields of 14 columns from offset 4, in kilometres. Reading them apart from the Sp3File
    // reader keeps the expected value independent of the code under test.
    const std::string l = text.substr(RecordAt(text, mark, sat), 60);
    return Xyz{std::stod(l.substr(4, 14)) * 1000, std::stod(l.substr(18, 14)) * 1000, std::stod(l.substr(32, 14)) * 1000};
}

} // namespace

// Cut files serve their whole epochs; positions marked missing are left out
// and counted.  Truth: the records of the uncut files.
TEST(PreciseReaders, CutFilesAndMissingPositionsServeWhatTheyHold)
{
    const testsupport::ScratchDir scratch;
    const std::string sp3 = testsupport::ReadWhole(DataFile("esbc1770_grg.sp3"));
    const std::string clk = testsupport::ReadWhole(DataFile("esbc1770_grg.clk"));
    const auto at = [](int h, int m, int s) { return DateAsGps(2020, 6, 25, h, m, s); };
    const std::string e0900 = "*  2020  6 25  9  0", e1000 = "*  2020  6 25 10  0", e1045 = "*  2020  6 25 10 45";

    // SP3 cut in the sixth record of 11:00: served to 10:45, the last whole epoch.
    const std::string cutSp3 = scratch.File("cut.sp3");
    WriteText(cutSp3, CutAfter(sp3, "*  2020  6 25 11  0", 5, 30));
    Sp3File cut(cutSp3.c_str());
    ASSERT_EQ(cut.ReadHeader(), kPreciseOk);
    EXPECT_TRUE(cut.IsCut());
    // lastEpoch follows what the file holds, while statedLastEpoch keeps what its header promised.
    // The two differ only because the file is cut.
    EXPECT_EQ(cut.lastEpoch, at(10, 45, 0));
    EXPECT_EQ(cut.statedLastEpoch, at(12, 0, 0));
    PreciseEphemeris e(4, 17);
    ASSERT_EQ(e.AddFile(Sp3(cutSp3)), kPreciseOk);
    for (const auto& [mark, t] : {std::pair{e0900, at(9, 0, 0)}, std::pair{e1045, at(10, 45, 0)}}) {
        const Pos p = Position(e, 1, t);
        EXPECT_GE(p.status, kPreciseOk) << mark;
        EXPECT_LT(Norm(p.p - RecordPosition(sp3, mark, "PG01")), 1e-3) << mark;
    }
    // The five whole records of 11:00 are dropped with the broken one: an epoch counts only when
    // it is complete.
    EXPECT_EQ(Position(e, 1, at(11, 0, 0)).status, kPreciseOutsideSpan);

    // G05 at 10:00 all zero, G07 there not a number: both counted, neither
    // interpolated through; G01 of that epoch served as written.
    std::string marked = sp3;
    // The replacement is as wide as the three coordinate fields, 3 * 14 = 42 characters, so the
    // clock behind them keeps its columns.
    marked.replace(RecordAt(marked, e1000, "PG05") + 4, 42, "      0.000000      0.000000      0.000000");
    marked.replace(RecordAt(marked, e1000, "PG07") + 4, 42, "           nan           nan           nan");
    const std::string markedSp3 = scratch.File("marked.sp3");
    WriteText(markedSp3, marked);
    Sp3File m(markedSp3.c_str());
    ASSERT_EQ(m.ReadHeader(), kPreciseOk);
    // Pairs of satellite number and epoch index; 10:00 is epoch 16 of this file.
    const std::set<std::pair<int, int>> expected = {{5, 16}, {7, 16}};
    EXPECT_EQ(m.missingPositions, expected);
    PreciseEphemeris em(4, 17);
    ASSERT_EQ(em.AddFile(Sp3(markedSp3)), kPreciseOk);
    EXPECT_LT(Position(em, 5, at(10, 0, 0)).status, kPreciseOk);
    EXPECT_LT(Position(em, 7, at(10, 0, 0)).status, kPreciseOk);
    // The marks are per satellite: others of the same epoch must not suffer from them.
    const Pos g01 = Position(em, 1, at(10, 0, 0));
    EXPECT_GE(g01.status, kPreciseOk);
    EXPECT_LT(Norm(g01.p - RecordPosition(sp3, e1000, "PG01")), 1e-3);

    // Every position zero: no orbit file at all.
    std::string zeros;
    // Only the coordinates become zero, and the clocks behind them remain, so clocks alone do not
    // save the file.
    for (const std::string& l : testsupport::ReadLines(DataFile("esbc1770_grg.sp3")))
        zeros += (l.rfind("PG", 0) == 0 ? l.substr(0, 4) + "      0.000000      0.000000      0.000000" + l.substr(46) : l) +
                 "\n";
    WriteText(scratch.File("zeros.sp3"), zeros);
    EXPECT_EQ(Sp3File(scratch.File("zeros.sp3").c_str()).ReadHeader(), kPreciseBadFlag);

    // Clock file cut in the fourth record of 11:15:00: served to 11:14:30.
    const std::string cutClk = scratch.File("cut.clk");
    // The mark is itself a record, G05 at 11:15:00, so with two more whole ones the cut falls in
    // the fourth.
    WriteText(cutClk, CutAfter(clk, "AS G05  2020  6 25 11 15  0.000000", 2, 50));
    ClockFile c(cutClk.c_str());
    ASSERT_EQ(c.ReadHeader(), kPreciseOk);
    EXPECT_TRUE(c.IsCut());
    EXPECT_EQ(c.lastEpoch, at(11, 14, 30));
    PreciseEphemeris ec(1, 17);
    ASSERT_EQ(ec.AddFile(std::make_unique<ClockFile>(cutClk.c_str())), kPreciseOk);
    double bias = 0.0;
    EXPECT_GE(ec.GetClock(5, at(11, 14, 30), bias), kPreciseOk);
    // G05's clock at 11:14:30 in seconds, as the uncut file writes it.
    EXPECT_NEAR(bias, -0.153506898035E-04, 1e-15);
    // The record of G05 for this time survived the cut whole, but its epoch did not, so it must
    // not be served.
    EXPECT_LT(ec.GetClock(5, at(11, 15, 0), bias), kPreciseOk);
}

}  // namespace foundation_precise_products_tests
