// Broadcast orbits and clocks against the precise orbits of the analysis
// centres: an error in week handling, Earth rotation or the constants shows
// as kilometres.  The RINEX and SP3 files are read with a few lines here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "foundation/orbit.h"
#include "foundation/text.h"
#include "support/test_support.h"

namespace foundation_orbit_truth_tests {

namespace {

constexpr double kC = 299792458.0;

using testsupport::DateAsGps;
using testsupport::Sp3Sample;

std::vector<EphemerisRecord> ReadGpsNav(const std::string& name) { return testsupport::ReadGpsNav(testsupport::DataFile(name)); }
std::vector<EphemerisRecord> ReadGloNav(const std::string& name) { return testsupport::ReadGloNav(testsupport::DataFile(name)); }
std::vector<Sp3Sample> ReadSp3(const std::string& name) { return testsupport::ReadSp3(testsupport::DataFile(name)); }

// Position and clock at true time T: the store's time argument is the
// satellite's signal time, from which it removes the clock.  issue < 1024
// asks for that issue of data.
bool QueryAt(EphemerisStore& store, int sat, const GpsTime& T, int issue, Xyz* p, Xyz* v, double* clk)
{
    double c = 0;
    for (int i = 0; i < 3; ++i) {
        double clock = 0;
        int source = -1, used = issue;
        if (!store.GetSatPosition(sat, T + c, p, v, &clock, nullptr, &source, &used, issue < kPreciseIssue, nullptr,
                                  nullptr))
            return false;
        EXPECT_EQ(source, kSourceBroadcast);
        c = clock;
    }
    *clk = c;
    return true;
}

// The record a receiver holds at T: the latest one transmitted by then,
// while T lies in its four-hour fit interval (at the start of the file, where
// the previous day's records are missing, the first one transmitted).
const EphemerisRecord* CurrentRecord(const std::vector<EphemerisRecord>& records, int sat, const GpsTime& T)
{
    return testsupport::CurrentGpsRecord(records, sat, T);
}

} // namespace

TEST(OrbitTruth, GpsBroadcastAgreesWithIgsFinalOrbitsAndClocks)
{
    EphemerisStore store;
    const auto records = ReadGpsNav("brdc1820.10n");
    ASSERT_GT(records.size(), 300u);
    for (const auto& r : records) ASSERT_TRUE(store.AddEphemeris(&r));
    const auto samples = ReadSp3("igs15904.sp3");
    ASSERT_GT(samples.size(), 2900u);
    // G01 was set unhealthy all day (one stray healthy record aside) and the
    // precise products give it no clock: it is left out.
    std::map<int, bool> hasPreciseClock;
    for (const auto& s : samples)
        if (!std::isnan(s.clock)) hasPreciseClock[s.sat] = true;
    EXPECT_FALSE(hasPreciseClock[1]);

    // G25 broadcast "unhealthy" all day: the store keeps none of its records.
    std::map<int, bool> healthy;
    for (const auto& r : records)
        if (r.gps.health == 0) healthy[r.sat] = true;
    EXPECT_FALSE(healthy[25]);

    // Broadcast orbits refer to the antenna phase centre, SP3 orbits to the
    // centre of mass: the offset lies along the nadir, so each satellite's
    // mean radial difference (0 to 1.7 m here) is taken out before the
    // comparison.
    struct Compared { int sat; int iode; double secondsOfWeek; Xyz current, nearest, truth; };
    std::vector<Compared> rows;
    std::map<int, double> radialSum;
    std::map<int, int> radialCount;
    int clocksCompared = 0;
    double worstClock = 0;
    for (const auto& s : samples) {
        Xyz p, v, pn, vn;
        double clk = 0, clkn = 0;
        if (!healthy[s.sat]) {
            EXPECT_FALSE(QueryAt(store, s.sat, s.t, kPreciseIssue, &p, &v, &clk));
            continue;
        }
        if (!hasPreciseClock[s.sat]) continue;
        const EphemerisRecord* current = CurrentRecord(records, s.sat, s.t);
        ASSERT_NE(current, nullptr) << "G" << s.sat << " at " << s.t.GetSecOfWeek();
        ASSERT_TRUE(QueryAt(store, s.sat, s.t, current->gps.iode, &p, &v, &clk))
            << "G" << s.sat << " at " << s.t.GetSecOfWeek();
        ASSERT_TRUE(QueryAt(store, s.sat, s.t, kPreciseIssue, &pn, &vn, &clkn));
        rows.push_back({s.sat, current->gps.iode, s.t.GetSecOfWeek(), p, pn, s.position});
        radialSum[s.sat] += Dot(p - s.position, (1.0 / std::sqrt(Dot(p, p))) * p);
        radialCount[s.sat] += 1;
        if (!std::isnan(s.clock)) {
            // SP3 clocks leave out the periodic relativistic term -2 r.v / c².
            const double relativistic = -2.0 * Dot(p, v) / (kC * kC);
            const double clockErr = std::fabs(clk - relativistic - s.clock);
            worstClock = std::max(worstClock, clockErr);
            EXPECT_LT(clockErr, 30e-9) << "G" << s.sat << " at " << s.t.GetSecOfWeek();
            ++clocksCompared;
        }
    }
    double worstPos = 0, worstNearest = 0, worstOffset = 0;
    for (const auto& r : rows) {
        const double offset = radialSum[r.sat] / radialCount[r.sat];
        worstOffset = std::max(worstOffset, std::fabs(offset));
        ASSERT_LT(std::fabs(offset), 3.0) << "G" << r.sat;
        const auto error = [&](const Xyz& p) {
            const Xyz d = p - r.truth - (offset / std::sqrt(Dot(p, p))) * p;
            return std::sqrt(Dot(d, d));
        };
        worstPos = std::max(worstPos, error(r.current));
        // One upload of this day is worse than 5 m: G08's IODE 95, 5.4 m
        // along the track during the hour it was broadcast.
        const bool g08Upload95 = r.sat == 8 && r.iode == 95;
        EXPECT_LT(error(r.current), g08Upload95 ? 5.5 : 5.0) << "G" << r.sat << " at " << r.secondsOfWeek;
        // The nearest reference time may pick an older upload with the same
        // toe as a fresher one (G08, G27 on this day).
        worstNearest = std::max(worstNearest, error(r.nearest));
        EXPECT_LT(error(r.nearest), 6.0) << "G" << r.sat << " at " << r.secondsOfWeek;
    }
    const int compared = static_cast<int>(rows.size());
    std::printf("GPS: %d positions, worst %.2f m (nearest record: %.2f m, antenna offsets up to %.2f m); "
                "%d clocks, worst %.1f ns\n",
                compared, worstPos, worstNearest, worstOffset, clocksCompared, worstClock * 1e9);
    EXPECT_GT(compared, 2800);
}

TEST(OrbitTruth, GlonassBroadcastAgreesWithIgsFinalOrbits)
{
    EphemerisStore store;
    const auto records = ReadGloNav("brdc0910.09g");
    ASSERT_GT(records.size(), 300u);
    for (const auto& r : records) ASSERT_TRUE(store.AddEphemeris(&r));
    const auto samples = ReadSp3("igl15253.sp3");
    ASSERT_GT(samples.size(), 1500u);

    // GLONASS reference times lie on the GPS week without leap seconds (the
    // code values carry them), so a GPS instant is asked for 15 s earlier.
    const double leapSeconds = 15.0;
    int compared = 0, missing = 0;
    double worst = 0, worstR03 = 0;
    for (const auto& s : samples) {
        Xyz p, v;
        double clk = 0;
        if (!QueryAt(store, s.sat, s.t - leapSeconds, kPreciseIssue, &p, &v, &clk)) {
            ++missing;
            continue;
        }
        const Xyz d = p - s.position;
        const double err = std::sqrt(Dot(d, d));
        double& w = s.sat == 35 ? worstR03 : worst;
        w = std::max(w, err);
        // R03's broadcast orbits run 18-23 m behind along the track all day.
        EXPECT_LT(err, s.sat == 35 ? 25.0 : 15.0) << "R" << s.sat - 32 << " at " << s.t.GetSecOfWeek();
        ++compared;
    }
    std::printf("GLONASS: %d positions, worst %.2f m (R03: %.2f m), %d epochs without a record\n", compared,
                worst, worstR03, missing);
    // Unanswered: the first epoch of all 18 satellites (GPS 00:00 is 23:59:45
    // UTC, 915 s before the file's first records) and four epochs of R18,
    // broadcast unhealthy for an hour.
    EXPECT_EQ(missing, 22);
    EXPECT_EQ(compared, 1706);
}

}  // namespace foundation_orbit_truth_tests
