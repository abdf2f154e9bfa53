// The per-file object of the session engine on hand-filled stores: occupation
// and position walks, mean positions and their sigmas, station snapping,
// names beside the file and the file's identity.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "session/pre_proc_file.h"
#include "support/test_support.h"

namespace session_pre_proc_file_tests {

namespace {

constexpr int kWeek = 2200;
constexpr double kT0 = 100000.0;                        // seconds of week of the first record
const double kSite[3] = {4027894.0, 307045.0, 4919474.0};   // an ECEF point on the ground, m

struct Fix {
    double solution[3];
    int32_t code = session::kSinglePointSolution;
    double input[3] = {};
    bool agrees = false;
};

void AddEpoch(PreProcFile& f, double seconds, const Fix& fix)
{
    auto e = std::make_unique<PreProcEpoch>();
    e->time = GpsTime(kWeek, seconds);
    std::copy(fix.solution, fix.solution + 3, e->solution);
    e->x = fix.input[0];
    e->y = fix.input[1];
    e->z = fix.input[2];
    e->agrees = fix.agrees;
    e->code = fix.code;
    f.observations.epochs.push_back(std::move(e));
}

// A record of the site at offset (dx, dy, dz) from kSite.
void AddEpochAt(PreProcFile& f, double seconds, double dx, double dy = 0.0, double dz = 0.0,
                int32_t code = session::kSinglePointSolution)
{
    Fix fix{{kSite[0] + dx, kSite[1] + dy, kSite[2] + dz}, code};
    AddEpoch(f, seconds, fix);
}

void AddOccupation(PreProcFile& f, double startSeconds, double endSeconds, const char* site, int moving,
                   int32_t state = 0)
{
    auto* r = new DFileRecord();
    r->start = GpsTime(kWeek, startSeconds);
    r->end = GpsTime(kWeek, endSeconds);
    r->site.Assign(site);
    CopyField(r->siteName, site);
    r->kind = state;
    r->kindCopy1 = moving;
    r->kindCopy2 = moving;
    f.Insert(r);
}

struct Walked {
    double seconds;
    double x;
    double sigma;
};

// Every position of the current occupation or window; the walk must end well
// before the cap.
std::vector<Walked> WalkPositions(PreProcFile& f, bool useInputPosition = false)
{
    std::vector<Walked> out;
    for (bool ok = f.FirstPosition(useInputPosition); ok && out.size() < 10000; ok = f.NextPosition(useInputPosition)) {
        EXPECT_EQ(f.GetPositionWeek(), kWeek);
        out.push_back({f.GetPositionSeconds(), f.GetX(), f.GetSigmaX()});
    }
    EXPECT_LT(out.size(), 10000u);
    return out;
}

// x of the records of the moving tests: curved, so that an interpolated value
// differs from the curve.
double CurveX(double t) { return kSite[0] + 0.5 * t * t; }

} // namespace

// ---- moving positions ----

struct GapCase {
    double interval;
    double gap;
    int filled;   // positions interpolated inside the gap
};

class PreProcFileGap : public ::testing::TestWithParam<GapCase> {};

// A gap no longer than the window (20 s, at least three intervals) is filled
// at every interval; a longer one is passed over.
TEST_P(PreProcFileGap, FillsGapsUpToTheWindowLength)
{
    const GapCase c = GetParam();
    PreProcFile f(nullptr);
    f.intervals.interval = c.interval;
    AddEpochAt(f, kT0, CurveX(0.0) - kSite[0]);
    AddEpochAt(f, kT0 + c.gap, CurveX(c.gap) - kSite[0]);
    AddOccupation(f, kT0, kT0 + c.gap + 100.0, "MOVE", 1);
    ASSERT_TRUE(f.FirstOccupation(0, false));

    const std::vector<Walked> walked = WalkPositions(f);
    ASSERT_EQ(walked.size(), static_cast<std::size_t>(c.filled + 2));
    EXPECT_EQ(walked.front().seconds, kT0);
    EXPECT_EQ(walked.back().seconds, kT0 + c.gap);
    const double x0 = CurveX(0.0);
    const double x1 = CurveX(c.gap);
    for (int k = 1; k <= c.filled; ++k) {
        const double dt = k * c.interval;
        EXPECT_DOUBLE_EQ(walked[k].seconds, kT0 + dt) << k;
        EXPECT_NEAR(walked[k].x, x0 + (x1 - x0) * dt / c.gap, 1e-6) << k;
        EXPECT_EQ(walked[k].sigma, 50.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PreProcFileGap,
    ::testing::Values(GapCase{1.0, 5.0, 4}, GapCase{1.0, 20.0, 19}, GapCase{1.0, 21.0, 0}, GapCase{1.0, 25.0, 0},
                      GapCase{10.0, 30.0, 2}, GapCase{10.0, 31.0, 0}, GapCase{0.5, 20.0, 39},
                      GapCase{0.5, 20.5, 0}, GapCase{1.0, 1.0, 0},
                      // No usable interval: no window, no filling.
                      GapCase{0.0, 2.0, 0}, GapCase{-1.0, 2.0, 0},
                      GapCase{std::numeric_limits<double>::infinity(), 2.0, 0},
                      GapCase{std::numeric_limits<double>::quiet_NaN(), 2.0, 0},
                      GapCase{std::numeric_limits<double>::denorm_min(), 2.0, 0}));

TEST(PreProcFile, MovingWalkFillsShortGapsAndSkipsLongOnes)
{
    PreProcFile f(nullptr);
    f.intervals.interval = 1.0;
    const std::vector<double> times = {0, 1, 2, 3, 8, 9, 34, 35};
    for (double t : times) AddEpochAt(f, kT0 + t, CurveX(t) - kSite[0]);
    AddOccupation(f, kT0, kT0 + 100.0, "MOVE", 1);
    ASSERT_TRUE(f.FirstOccupation(0, false));

    std::vector<double> seconds;
    for (const Walked& w : WalkPositions(f)) seconds.push_back(w.seconds - kT0);
    EXPECT_EQ(seconds, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 34, 35}));
    EXPECT_FALSE(f.NextPosition(false));
}

struct WindowCase {
    double start;
    double end;
    std::vector<double> expected;   // seconds after kT0
};

// Records every second from 0 to 9 s.  The record at the window's end is left
// out unless it is the file's last record.
TEST(PreProcFile, TimeWindowBoundsThePositionWalk)
{
    const std::vector<WindowCase> cases = {
        {2.0, 5.0, {2, 3, 4}},                  // ends before the last record
        {2.0, 100.0, {2, 3, 4, 5, 6, 7, 8, 9}},  // ends after it
        {7.0, 9.0, {7, 8, 9}},                  // ends at it
        {2.5, 4.0, {3}},
        {9.5, 20.0, {}},                        // starts after the last record
        {4.0, 4.0, {}},
    };
    for (const WindowCase& c : cases) {
        PreProcFile f(nullptr);
        f.intervals.interval = 1.0;
        for (int t = 0; t < 10; ++t) AddEpochAt(f, kT0 + t, CurveX(t) - kSite[0]);
        AddOccupation(f, kT0, kT0 + 3.0, "STAT", 0);   // a static occupation outside the window
        ASSERT_TRUE(f.FirstOccupation(1, false));
        f.SetTimeWindow(kWeek, kT0 + c.start, kWeek, kT0 + c.end);
        std::vector<double> seconds;
        for (const Walked& w : WalkPositions(f)) {
            seconds.push_back(w.seconds - kT0);
            EXPECT_NEAR(w.x, CurveX(w.seconds - kT0), 1e-6);
        }
        EXPECT_EQ(seconds, c.expected) << c.start << " " << c.end;
        // The window ended with the walk: the occupation's own span is back.
        const std::vector<Walked> again = WalkPositions(f);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].seconds, kT0);
    }
}

// A static occupation without a window gives its mean once.
TEST(PreProcFile, StaticOccupationGivesItsMeanOnce)
{
    PreProcFile f(nullptr);
    f.intervals.interval = 1.0;
    for (int t = 0; t < 10; ++t) AddEpochAt(f, kT0 + t, t % 2 == 0 ? 1.0 : -1.0);
    AddOccupation(f, kT0, kT0 + 10.0, "STAT", 0);
    ASSERT_TRUE(f.FirstOccupation(1, false));
    EXPECT_EQ(f.GetPositionCount(), 10);

    ASSERT_TRUE(f.FirstPosition(false));
    EXPECT_NEAR(f.GetX(), kSite[0], 1e-9);
    EXPECT_EQ(f.GetSigmaX(), 50.0);   // 10 s is short
    EXPECT_EQ(f.GetPositionSeconds(), kT0);
    EXPECT_FALSE(f.NextPosition(false));
}

// ---- occupation positions ----

// Occupation position and sigma against the occupation's records, computed
// here: raw sigma = sqrt(population variance / (n - 1)), then 50 m below
// 900 s or raw / sqrt(duration / 600) + 10.
TEST(PreProcFile, OccupationPositionAndSigmas)
{
    struct Case {
        double duration;
        std::vector<double> dx;   // offsets of the records from kSite, m
        double sigma;             // expected sigma x
    };
    const double spread[] = {0.3, -0.1, 0.7, 0.2, -0.4, 0.0, 0.5, -0.2};
    std::vector<double> eight(std::begin(spread), std::end(spread));
    double mean = 0.0;
    for (double d : eight) mean += d / 8.0;
    double variance = 0.0;
    for (double d : eight) variance += (d - mean) * (d - mean) / 8.0;
    const double raw = std::sqrt(variance / 7.0);
    const std::vector<Case> cases = {
        {2400.0, {0.0, 0.04}, 10.01},        // raw sigma 0.02 over 2400 s
        {600.0, {0.0, 0.04}, 50.0},           // shorter than 900 s
        {899.0, {0.0, 0.04}, 50.0},
        {900.0, {0.0, 0.04}, 0.02 / std::sqrt(1.5) + 10.0},
        {2400.0, eight, raw / 2.0 + 10.0},
        {2400.0, {0.25}, 50.0 / 2.0 + 10.0},  // one record
        {2400.0, {1.0, 1.0, 1.0}, 10.0},      // no spread: 0, never NaN
    };
    for (const Case& c : cases) {
        PreProcFile f(nullptr);
        const double step = c.duration / static_cast<double>(c.dx.size());
        for (std::size_t i = 0; i < c.dx.size(); ++i) AddEpochAt(f, kT0 + i * step, c.dx[i], c.dx[i], c.dx[i]);
        AddEpochAt(f, kT0 + c.duration, 100.0);   // at the end: not part of it
        AddOccupation(f, kT0, kT0 + c.duration, "SITE", 0);
        ASSERT_TRUE(f.FirstOccupation(1, false));
        double m = 0.0;
        for (double d : c.dx) m += d / static_cast<double>(c.dx.size());
        EXPECT_NEAR(f.GetX(), kSite[0] + m, 1e-8) << c.duration;
        EXPECT_NEAR(f.GetZ(), kSite[2] + m, 1e-8);
        EXPECT_NEAR(f.GetSigmaX(), c.sigma, 1e-8) << c.duration;
        EXPECT_NEAR(f.GetSigmaY(), c.sigma, 1e-8);
        EXPECT_EQ(f.GetPositionCount(), static_cast<int>(c.dx.size()));
    }
}

// An occupation over a stretch that was a station and one that was not: the
// session solutions alone make its position and count.
TEST(PreProcFile, OccupationPositionRestsOnItsSessionSolutions)
{
    PreProcFile f(nullptr);
    for (int t = 0; t < 4; ++t) AddEpochAt(f, kT0 + t, 0.4, 0.0, -0.3);   // single-point stretch
    for (int t = 4; t < 10; ++t) AddEpochAt(f, kT0 + t, t % 2 == 0 ? 0.01 : -0.01, 0.0, 0.0, session::kSessionSolution);
    AddOccupation(f, kT0, kT0 + 10.0, "SITE", 0);
    ASSERT_TRUE(f.FirstOccupation(1, false));
    EXPECT_NEAR(f.GetX(), kSite[0], 1e-9);
    EXPECT_NEAR(f.GetZ(), kSite[2], 1e-9);
    EXPECT_EQ(f.GetPositionCount(), 6);
}

// Without session solutions the position snaps to the nearest station of the
// site's name chain within 300 m; letter case of the name does not matter.
TEST(PreProcFile, OccupationPositionSnapsToAStationOfItsName)
{
    StationTable stations;
    const auto station = [&](const char* name, double dx) {
        PreProcStation s;
        CopyField(s.name, name);
        s.position[0] = kSite[0] + dx;
        s.position[1] = kSite[1];
        s.position[2] = kSite[2];
        return stations.Append(s);
    };
    EXPECT_EQ(station("XY12", 10.0), 0);
    EXPECT_EQ(station("AB12", 1000.0), 1);
    EXPECT_EQ(station("AB12", 299.0), 2);
    EXPECT_EQ(station("ab12", 100.0), 3);
    EXPECT_EQ(stations[1].splitNumber, 0);
    EXPECT_EQ(stations[2].splitNumber, 1);
    EXPECT_EQ(stations[3].splitNumber, 2);
    EXPECT_EQ(stations[1].nextSameName, 2);
    EXPECT_EQ(stations[2].nextSameName, 3);

    struct Case {
        const char* site;
        int32_t code;
        double x;   // expected, offset from kSite
    };
    const Case cases[] = {
        {"AB12", session::kSinglePointSolution, 299.0},   // first of the chain within 300 m
        {"ab12xyz", session::kSinglePointSolution, 299.0},
        {"QQ99", session::kSinglePointSolution, 0.0},     // no station of the name
        {"AB12", session::kSessionSolution, 0.0},         // a session solution stands
    };
    for (const Case& c : cases) {
        PreProcFile f(&stations);
        AddEpochAt(f, kT0, 0.0, 0.0, 0.0, c.code);
        AddEpochAt(f, kT0 + 1.0, 0.0, 0.0, 0.0, session::kSinglePointSolution);
        AddOccupation(f, kT0, kT0 + 2.0, c.site, 0);
        ASSERT_TRUE(f.FirstOccupation(1, false));
        EXPECT_EQ(f.GetX(), kSite[0] + c.x) << c.site;
        EXPECT_EQ(f.GetSigmaX(), 50.0);
    }

    // Beyond 300 m of every station of the chain nothing snaps.
    PreProcFile far(&stations);
    AddEpochAt(far, kT0, -300.0);
    AddOccupation(far, kT0, kT0 + 2.0, "AB12", 0);
    ASSERT_TRUE(far.FirstOccupation(1, false));
    EXPECT_EQ(far.GetX(), kSite[0] - 300.0);
}

// ---- mean positions ----

TEST(PreProcFile, MeanPositionOfASpan)
{
    // One usable record: its position with 50 m sigmas.
    {
        PreProcFile f(nullptr);
        AddEpochAt(f, kT0, 1.25, 2.5, -3.75, session::kNoPosition);
        AddEpochAt(f, kT0 + 1.0, 1.25, 2.5, -3.75);
        AddEpochAt(f, kT0 + 2.0, 9.0);
        f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 2.0, false);
        EXPECT_EQ(f.GetX(), kSite[0] + 1.25);
        EXPECT_EQ(f.GetY(), kSite[1] + 2.5);
        EXPECT_EQ(f.GetZ(), kSite[2] - 3.75);
        EXPECT_EQ(f.GetSigmaZ(), 50.0);
        EXPECT_EQ(f.GetPositionCount(), 1);
    }
    // Session solutions only, when there are any; sigma = sqrt(variance + 1 m^2),
    // over 2400 s halved and raised by 10 m.
    {
        PreProcFile f(nullptr);
        const double dx[] = {-2.0, 1.0, 3.0, 6.0};
        for (int i = 0; i < 4; ++i) AddEpochAt(f, kT0 + 600.0 * i, dx[i], 0.0, 0.0, session::kSessionSolution);
        AddEpochAt(f, kT0 + 100.0, 500.0);   // single-point: left out
        f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 2400.0, false);
        const double mean = 2.0;
        const double variance = (16.0 + 1.0 + 1.0 + 16.0) / 4.0;
        EXPECT_NEAR(f.GetX(), kSite[0] + mean, 1e-6);
        EXPECT_NEAR(f.GetSigmaX(), std::sqrt(variance + 1.0) / 2.0 + 10.0, 0.01);
        EXPECT_NEAR(f.GetSigmaY(), 1.0 / 2.0 + 10.0, 0.01);
        EXPECT_EQ(f.GetPositionCount(), 4);
    }
    // Identical positions far off the earth, as a failed solution may give:
    // rounding takes their variance below 0, and the spread is the 1 m added.
    {
        PreProcFile f(nullptr);
        for (int i = 0; i < 5; ++i) {
            Fix fix{{438439397.2260028, kSite[1], kSite[2]}, session::kSessionSolution};
            AddEpoch(f, kT0 + 600.0 * i, fix);
        }
        f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 3000.0, false);
        EXPECT_NEAR(f.GetSigmaX(), 1.0 / std::sqrt(5.0) + 10.0, 1e-9);
        EXPECT_NEAR(f.GetX(), 438439397.2260028, 1e-6);
    }
    // No record: nothing, and nothing that is not a number.
    {
        PreProcFile f(nullptr);
        f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 2400.0, true);
        EXPECT_EQ(f.GetX(), 0.0);
        EXPECT_EQ(f.GetPositionCount(), 0);
        EXPECT_FALSE(std::isnan(f.GetSigmaX()));
    }
}

// Input positions are used only where they agree with the single-point
// solution, and screening drops positions far from the mean.
TEST(PreProcFile, MeanPositionScreensInputPositions)
{
    const double noise[] = {0.4, -0.3, 0.1, -0.5, 0.2, 0.0, -0.1, 0.3, -0.2, 0.1};
    PreProcFile f(nullptr);
    double sum = 0.0;
    for (int i = 0; i < 10; ++i) {
        Fix fix{{kSite[0] + 5.0, kSite[1], kSite[2]}, session::kSessionSolution,
                {kSite[0] + noise[i], kSite[1], kSite[2]}, true};
        AddEpoch(f, kT0 + i, fix);
        sum += noise[i];
    }
    Fix outlier{{kSite[0] + 5.0, kSite[1], kSite[2]}, session::kSessionSolution,
                {kSite[0] + 1000.0, kSite[1], kSite[2]}, true};
    AddEpoch(f, kT0 + 10.0, outlier);
    Fix disagreeing{{kSite[0] + 1.0, kSite[1], kSite[2]}, session::kSessionSolution,
                    {kSite[0] + 1.0e5, kSite[1], kSite[2]}, false};
    AddEpoch(f, kT0 + 11.0, disagreeing);

    f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 12.0, true);
    EXPECT_NEAR(f.GetX(), kSite[0] + (sum + 1.0) / 11.0, 1e-6);   // the outlier is gone
    EXPECT_EQ(f.GetPositionCount(), 11);
    EXPECT_EQ(f.GetSigmaX(), 50.0);

    // Solution positions throughout.
    f.ComputeMeanPosition(kWeek, kT0, kWeek, kT0 + 12.0, false);
    EXPECT_NEAR(f.GetX(), kSite[0] + (11 * 5.0 + 1.0) / 12.0, 1e-6);
    EXPECT_EQ(f.GetPositionCount(), 12);

    // The position walk follows the same rule.
    AddOccupation(f, kT0, kT0 + 12.0, "MOVE", 1);
    ASSERT_TRUE(f.FirstOccupation(0, true));
    const std::vector<Walked> walked = WalkPositions(f, true);
    ASSERT_EQ(walked.size(), 12u);
    EXPECT_EQ(walked[0].x, kSite[0] + noise[0]);
    EXPECT_EQ(walked[10].x, kSite[0] + 1000.0);
    EXPECT_EQ(walked[11].x, kSite[0] + 1.0);
}

// ---- occupations ----

TEST(PreProcFile, OccupationWalkPassesOverExcludedOnes)
{
    PreProcFile f(nullptr);
    AddOccupation(f, kT0, kT0 + 10.0, "SKP1", 0, DFileRecord::kSkip);
    AddOccupation(f, kT0 + 20.0, kT0 + 30.0, "AAA1", 0);
    AddOccupation(f, kT0 + 40.0, kT0 + 50.0, "SKP2", 1, DFileRecord::kSkip);
    AddOccupation(f, kT0 + 60.0, kT0 + 70.0, "BBB2", 1);
    AddOccupation(f, kT0 + 80.0, kT0 + 90.0, "SKP3", 0, DFileRecord::kSkip);
    std::vector<std::string> names;
    for (bool ok = f.FirstOccupation(0, false); ok && names.size() < 10; ok = f.NextOccupation(0, false))
        names.push_back(f.GetSiteName());
    EXPECT_EQ(names, (std::vector<std::string>{"AAA1", "BBB2"}));
    EXPECT_EQ(f.observations.occupationOrdinal, 2);

    // Positions computed on the way belong to each occupation in turn, also
    // when the walk starts again.
    PreProcFile two(nullptr);
    for (int t = 0; t < 20; ++t) AddEpochAt(two, kT0 + t, t < 10 ? 1.0 : 2.0);
    AddOccupation(two, kT0, kT0 + 10.0, "AAA1", 0);
    AddOccupation(two, kT0 + 10.0, kT0 + 20.0, "BBB2", 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(two.FirstOccupation(1, false));
        EXPECT_EQ(two.GetX(), kSite[0] + 1.0);
        EXPECT_EQ(two.GetPositionCount(), 10);
        ASSERT_TRUE(two.NextOccupation(1, false));
        EXPECT_EQ(two.GetX(), kSite[0] + 2.0);
        EXPECT_EQ(two.GetPositionCount(), 10);
        EXPECT_FALSE(two.NextOccupation(0, false));
    }
    // Out of order, as a host may ask.
    two.ComputeOccupationPosition(false);
    EXPECT_EQ(two.GetX(), kSite[0] + 2.0);
    ASSERT_TRUE(two.First());
    two.ComputeOccupationPosition(false);
    EXPECT_EQ(two.GetX(), kSite[0] + 1.0);

    // A file without occupations still answers true once.
    PreProcFile empty(nullptr);
    EXPECT_TRUE(empty.FirstOccupation(1, false));
    EXPECT_FALSE(empty.NextOccupation(1, false));
    EXPECT_EQ(empty.CountOccupations(), 1);
}

TEST(PreProcFile, CountOccupationsFlagsAChangeOfSiteName)
{
    struct Occupation {
        const char* site;
        int moving;
    };
    struct Case {
        std::vector<Occupation> occupations;
        int count;
        int moving;
        bool changed;
    };
    const std::vector<Case> cases = {
        {{{"AB12", 0}, {"CD34", 0}}, 2, 0, true},
        {{{"AB12", 0}, {"ab12", 0}}, 2, 0, false},   // letter case does not count
        {{{"MV00", 1}, {"AB12", 0}, {"CD34", 0}}, 3, 1, false},
        {{{"AB12", 0}, {"MV00", 1}}, 2, 1, false},
        {{{"AB12", 0}, {"AB12", 1}, {"CD34", 0}}, 3, 1, false},   // only the second one is compared
        {{{"AB12", 0}}, 1, 0, false},
    };
    for (const Case& c : cases) {
        PreProcFile f(nullptr);
        double t = kT0;
        for (const Occupation& o : c.occupations) {
            AddOccupation(f, t, t + 10.0, o.site, o.moving);
            t += 20.0;
        }
        EXPECT_EQ(f.CountOccupations(), c.count) << c.occupations[0].site;
        EXPECT_EQ(f.MovingOccupationCount(), c.moving);
        EXPECT_EQ(f.SiteNameChanged(), c.changed) << c.occupations[0].site << " " << c.occupations[1 % c.count].site;
        // Counted once.
        AddOccupation(f, t, t + 10.0, "ZZ99", 0);
        EXPECT_EQ(f.CountOccupations(), c.count);
    }
}

// ---- records that are not there ----

TEST(PreProcFile, PositionTimesWithoutTheirRecord)
{
    PreProcFile f(nullptr);
    EXPECT_FALSE(f.HasPositions());
    EXPECT_EQ(f.GetFirstPositionTime().GetWeek(), -1);
    EXPECT_EQ(f.GetLastPositionTime().GetWeek(), -1);
    EXPECT_EQ(f.GetPositionWeek(), -1);
    EXPECT_EQ(f.GetPositionSeconds(), 0.0);
    EXPECT_FALSE(f.NextPosition(false));
    EXPECT_FALSE(f.FirstPosition(false));
    EXPECT_EQ(f.GetPositionWeek(), -1);

    for (int t = 0; t < 3; ++t) AddEpochAt(f, kT0 + t, 0.0);
    EXPECT_EQ(f.GetFirstPositionTime().GetSecOfWeek(), kT0);
    EXPECT_EQ(f.GetLastPositionTime().GetWeek(), -1);   // before the session solution starts
    f.ResetSolutionState();
    EXPECT_EQ(f.GetLastPositionTime().GetSecOfWeek(), kT0 + 2.0);

    AddOccupation(f, kT0, kT0 + 3.0, "MOVE", 1);
    ASSERT_TRUE(f.FirstOccupation(0, false));
    ASSERT_TRUE(f.FirstPosition(false));
    ASSERT_TRUE(f.NextPosition(false));
    ASSERT_TRUE(f.NextPosition(false));
    EXPECT_EQ(f.GetPositionSeconds(), kT0 + 2.0);
    f.observations.epochs.clear();
    EXPECT_EQ(f.GetPositionWeek(), -1);
    EXPECT_EQ(f.GetPositionSeconds(), 0.0);
    EXPECT_EQ(f.GetLastPositionTime().GetWeek(), -1);
    EXPECT_FALSE(f.NextPosition(false));
}

TEST(PreProcFile, SolutionStateTakesTheStoreSnapshot)
{
    PreProcFile f(nullptr);
    for (int sat : {5, 40, 200, -1, 95}) {
        auto h = std::make_unique<SatelliteHistory>();
        h->satIndex = sat;
        f.observations.histories.push_back(std::move(h));
    }
    for (int t = 0; t < 4; ++t) AddEpochAt(f, kT0 + t, 0.0);
    f.ResetSolutionState();
    EXPECT_EQ(f.observations.sessionEpochCount, 4);
    for (int s = 0; s < session::kSatellites; ++s) {
        const int expected = s == 5 ? 0 : s == 40 ? 1 : s == 95 ? 4 : -1;
        EXPECT_EQ(f.observations.sessionHistoryIndex[s], expected) << s;
    }

    f.SetEpochCount(7);
    f.observations.screening[95][1].phaseMinusCode = 3.0;
    f.observations.screening[95][1].phaseMinusRange = 4.0;
    f.ClearEpochCounters();
    EXPECT_EQ(f.GetEpochCount(), 0);
    EXPECT_EQ(f.observations.screening[95][1].phaseMinusCode, 0.0);
    EXPECT_EQ(f.observations.screening[95][1].phaseMinusRange, 4.0);
}

// ---- identity and names ----

TEST(PreProcFile, CompanionAndDerivedNames)
{
    struct Case {
        const char* path;
        char letter;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/BSITE.123", 'D', "/data/DSITE.123"},
        {"/data/SITE.B23", 'D', "/data/SITE.D23"},
        {"/data/bsite.123", 'D', "/data/dsite.123"},   // the new letter takes the case of the old
        {"/data/site.b23", 'E', "/data/site.e23"},
        {"/data/SITE.b23", 'd', "/data/SITE.d23"},
        {"/data/BSITE.123", 'B', "/data/BSITE.123"},   // the file itself
        {"/data/bsite.123", 'B', "/data/bsite.123"},
        {"BSITE", 'W', "WSITE"},
        {"/data/.B23", 'S', "/data/.S23"},
    };
    for (const Case& c : cases) {
        PreProcFile f(nullptr, c.path);
        EXPECT_STREQ(f.GetCompanionFileName(c.letter), c.expected) << c.path;
    }

    PreProcFile f(nullptr, "/data/bsite.123");
    EXPECT_STREQ(f.GetFileNameUpper(), "BSITE.123");
    EXPECT_STREQ(f.MakeFileName("out", "txt"), "/data/out.txt");
    EXPECT_STREQ(f.MakeFileName("out", ".txt"), "/data/out.txt");
    EXPECT_STREQ(f.MakeFileName("out", nullptr), "/data/out");

    // Long paths fit.
    const std::string folder = "/data/" + std::string(280, 'f');
    PreProcFile longPath(nullptr, folder + "/BSITE.123");
    EXPECT_EQ(std::string(longPath.GetCompanionFileName('D')), folder + "/DSITE.123");
    EXPECT_EQ(std::string(longPath.MakeFileName("NAME", "EXT")), folder + "/NAME.EXT");
    EXPECT_STREQ(longPath.GetFileNameUpper(), "BSITE.123");
}

// A companion that exists in another letter case is found as it is written.
TEST(PreProcFile, CompanionFoundInAnyLetterCase)
{
    testsupport::ScratchDir dir;
    for (const char* name : {"BSITE.123", "dsite.123", "SITE.B23"}) {
        std::FILE* fp = std::fopen(dir.File(name).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    PreProcFile f(nullptr, dir.File("BSITE.123"));
    EXPECT_EQ(std::string(f.GetCompanionFileName('D')), dir.File("dsite.123"));
    EXPECT_EQ(std::string(f.GetCompanionFileName('E')), dir.File("ESITE.123"));   // none: the derived name
}

TEST(PreProcFile, FileIdentity)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.File("BSITE.123");
    {
        std::FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(std::fwrite("0123456789", 1, 10, fp), 10u);
        std::fclose(fp);
    }
    const long now = static_cast<long>(std::time(nullptr));
    PreProcFile f(nullptr, path);
    EXPECT_EQ(f.GetFileSize(), 10);
    EXPECT_NEAR(f.GetFileTime(), now, 60);
    EXPECT_EQ(f.Path(), path);

    // A file that cannot be examined keeps what was known.
    f.SetPath(dir.File("missing.123"));
    EXPECT_EQ(f.GetFileSize(), 10);
    EXPECT_NEAR(f.GetFileTime(), now, 60);
    EXPECT_STREQ(f.GetFileNameUpper(), "MISSING.123");

    // Sizes beyond the int range are clamped (a sparse file takes no room).
    const std::string big = dir.File("big.123");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (int64_t{1} << 32) + 10), 0);
    ::close(fd);
    f.SetPath(big);
    EXPECT_EQ(f.GetFileSize(), std::numeric_limits<int32_t>::max());
}

TEST(PreProcFile, ReceiverTextsAndFlags)
{
    PreProcFile f(nullptr);
    f.SetReceiverInfo("123456789012345678901234567890", "V1.234567890", "TYPE567890XYZ");
    EXPECT_STREQ(f.GetReceiverNumber(), "12345678901234567890");
    EXPECT_STREQ(f.GetReceiverVersion(), "V1.2345678");
    EXPECT_STREQ(f.GetReceiverType(), "TYPE567890");
    f.SetReceiverInfo(nullptr, "", nullptr);
    EXPECT_STREQ(f.GetReceiverNumber(), "");
    EXPECT_STREQ(f.GetReceiverType(), "");

    EXPECT_EQ(f.Signals(), 1);
    f.SetDualFrequency(true);
    EXPECT_TRUE(f.IsDualFrequency());
    EXPECT_EQ(f.Signals(), 2);

    f.intervals = {1.0, 5, 2.0, 5, 0.25};
    EXPECT_EQ(f.GetInterval(), 1.0);
    f.intervals.candidateVotes = 6;
    EXPECT_EQ(f.GetInterval(), 2.0);

    // Through the host's interface.
    PreProcFileBase* host = &f;
    EXPECT_EQ(host->Reserved18(), 0);
    EXPECT_FALSE(host->IsVisited());
    f.SetVisited(true);
    f.SetSbasNav(true);
    EXPECT_TRUE(host->IsVisited());
    EXPECT_TRUE(host->HasSbasNav());
    EXPECT_FALSE(host->HasGlonassNav());
}

// The job deletes its files through the host's interface: epoch records with
// their satellites and the occupation records go with the file.
TEST(PreProcFile, DeletedThroughTheHostInterface)
{
    std::unique_ptr<PreProcFileBase> host;
    {
        auto f = std::make_unique<PreProcFile>(nullptr, "/data/BSITE.123");
        for (int t = 0; t < 3; ++t) {
            AddEpochAt(*f, kT0 + t, 0.0);
            f->observations.epochs.back()->satellites.push_back(std::make_unique<EpochSatObs>());
            f->observations.epochs.back()->satellites.push_back(std::make_unique<DualEpochSatObs>());
        }
        f->observations.segments.push_back(std::make_unique<OccupationSegment>());
        AddOccupation(*f, kT0, kT0 + 3.0, "AB12", 0);
        host = std::move(f);
    }
    EXPECT_TRUE(host->FirstOccupation(1, false));
    EXPECT_STREQ(host->GetSiteName(), "AB12");
    host.reset();
}

// What the store asks of a satellite entry, per signal.
TEST(PreProcFile, SatelliteEntriesAnswerPerSignal)
{
    EpochSatObs single;
    single.code = 2.0e7;
    single.phase = 2.1e7;
    EXPECT_TRUE(single.HasPhaseAndCode(1));   // one signal: the argument is not looked at
    EXPECT_TRUE(single.IsUsable());
    single.SubtractPhase(1, 1.0e6);
    EXPECT_EQ(single.Phase(0), 2.0e7);
    EXPECT_EQ(single.ClearCode(1), 0);
    EXPECT_FALSE(single.IsUsable());
    EXPECT_FALSE(single.HasCode());

    DualEpochSatObs dual;
    dual.code2 = 2.0e7;
    dual.phase2 = 2.2e7;
    EpochSatObs& entry = dual;
    EXPECT_FALSE(entry.HasPhaseAndCode(0));
    EXPECT_TRUE(entry.HasPhaseAndCode(1));
    EXPECT_TRUE(entry.IsUsable());   // on the second signal alone
    EXPECT_TRUE(entry.HasCode());
    entry.SubtractPhase(1, 2.0e6);
    EXPECT_EQ(entry.Phase(1), 2.0e7);
    EXPECT_EQ(entry.Phase(0), 0.0);
    EXPECT_EQ(entry.Code(1), 2.0e7);
    entry.ClearPhase(1);
    EXPECT_FALSE(entry.IsUsable());
    EXPECT_TRUE(entry.HasCode());
    entry.ClearCode(1);
    EXPECT_FALSE(entry.HasCode());
}

}  // namespace session_pre_proc_file_tests
