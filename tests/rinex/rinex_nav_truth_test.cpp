// Navigation companions read through the RINEX file class and handed to the
// ephemeris store, checked against the precise orbits of the analysis
// centres and against a second file of the same broadcasts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/test_support.h"

namespace rinex_rinex_nav_truth_tests {

using testsupport::DataFile;

namespace {

// The records a RinexFile hands over for the given navigation names.
std::vector<EphemerisRecord> Transfer(EphemerisStore* store, const char* gps, const char* glonass)
{
    RinexFile f;
    // An observation name in a folder of its own: no companion is found by it.
    f.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0010.10o");
    if (gps != nullptr) f.SetFileName(NEP_FILE_RINEX_NAV, DataFile(gps).c_str());
    if (glonass != nullptr) f.SetFileName(NEP_FILE_RINEX_GLO_NAV, DataFile(glonass).c_str());
    f.SetDataSinks(store, nullptr);
    f.TransferNavData();
    std::vector<EphemerisRecord> out;
    for (const EphemerisRecord* r = store->BeginIteration(true, true, true); r != nullptr; r = store->NextEphemeris())
        out.push_back(*r);
    return out;
}

// Position at true time T (the store's time argument is the signal time,
// from which it removes the clock).  issue below 1024 asks for that issue.
bool PositionAt(EphemerisStore& store, int sat, const GpsTime& T, int issue, Xyz* p)
{
    double c = 0;
    Xyz v;
    for (int i = 0; i < 3; ++i) {
        double clock = 0;
        int source = -1, used = issue;
        if (!store.GetSatPosition(sat, T + c, p, &v, &clock, nullptr, &source, &used, issue < kPreciseIssue, nullptr,
                                  nullptr))
            return false;
        c = clock;
    }
    return true;
}

} // namespace

TEST(RinexNavTruth, GpsFileAgreesWithPreciseOrbits)
{
    EphemerisStore store;
    const auto records = Transfer(&store, "brdc1820.10n", nullptr);
    ASSERT_GT(records.size(), 300u);
    for (const auto& r : records) {
        ASSERT_GE(r.sat, 1);
        ASSERT_LE(r.sat, 32);
        // 2010-07-01 is GPS week 1590.
        EXPECT_TRUE(r.gps.wn == 1590 || r.gps.wn == 1589) << r.sat;
    }
    const auto samples = testsupport::ReadSp3(DataFile("igs15904.sp3"));
    ASSERT_GT(samples.size(), 2900u);

    // The record a receiver holds at T: the latest transmitted by then within
    // two hours of its toe (the first one transmitted at the start of the day).
    auto current = [&](int sat, const GpsTime& T) { return testsupport::CurrentGpsRecord(records, sat, T); };

    // Broadcast orbits refer to the antenna phase centre, SP3 to the centre
    // of mass: each satellite's mean radial difference is taken out.
    struct Row { int sat; int iode; double sow; Xyz broadcast, truth; };
    std::vector<Row> rows;
    std::map<int, double> radialSum;
    std::map<int, int> radialCount;
    // G01 was unhealthy all day but for one stray record, and the precise
    // products give it no clock: satellites without precise clocks are left out.
    std::map<int, bool> hasPreciseClock;
    for (const auto& s : samples)
        if (!std::isnan(s.clock)) hasPreciseClock[s.sat] = true;
    EXPECT_FALSE(hasPreciseClock[1]);
    for (const auto& s : samples) {
        if (!hasPreciseClock[s.sat]) continue;
        const EphemerisRecord* r = current(s.sat, s.t);
        if (r == nullptr) continue;
        Xyz p;
        ASSERT_TRUE(PositionAt(store, s.sat, s.t, r->gps.iode, &p)) << "G" << s.sat << " " << s.t.GetSecOfWeek();
        rows.push_back({s.sat, r->gps.iode, s.t.GetSecOfWeek(), p, s.position});
        radialSum[s.sat] += Dot(p - s.position, (1.0 / Norm(p)) * p);
        radialCount[s.sat] += 1;
    }
    double worst = 0;
    for (const auto& row : rows) {
        const double offset = radialSum[row.sat] / radialCount[row.sat];
        ASSERT_LT(std::fabs(offset), 3.0) << "G" << row.sat;
        const double err = Norm(row.broadcast - row.truth - (offset / Norm(row.broadcast)) * row.broadcast);
        worst = std::max(worst, err);
        // G08's upload with IODE 95 is 5.4 m off along the track for the hour it
        // was broadcast; every other record is within 5 m.
        EXPECT_LT(err, row.sat == 8 && row.iode == 95 ? 5.5 : 5.0) << "G" << row.sat << " at " << row.sow;
    }
    std::printf("GPS from brdc1820.10n: %zu positions, worst %.2f m\n", rows.size(), worst);
    EXPECT_GT(rows.size(), 2800u);
}

TEST(RinexNavTruth, GlonassFileAgreesWithPreciseOrbits)
{
    EphemerisStore store;
    const auto records = Transfer(&store, nullptr, "brdc0910.09g");
    ASSERT_GT(records.size(), 300u);
    const auto samples = testsupport::ReadSp3(DataFile("igl15253.sp3"));
    ASSERT_GT(samples.size(), 1500u);
    // GLONASS reference times lie on the GPS week without leap seconds (15 s
    // in 2009): a GPS instant is asked for 15 s earlier.
    int compared = 0;
    double worst = 0;
    for (const auto& s : samples) {
        Xyz p;
        if (!PositionAt(store, s.sat, s.t - 15.0, kPreciseIssue, &p)) continue;
        const double err = Norm(p - s.position);
        // R03's broadcast orbits run 18-23 m behind along the track all day.
        if (s.sat != 35) {
            worst = std::max(worst, err);
            EXPECT_LT(err, 15.0) << "R" << s.sat - 32 << " at " << s.t.GetSecOfWeek();
        } else {
            EXPECT_LT(err, 25.0) << "R03 at " << s.t.GetSecOfWeek();
        }
        ++compared;
    }
    std::printf("GLONASS from brdc0910.09g: %d positions, worst %.2f m (R03 aside)\n", compared, worst);
    EXPECT_GT(compared, 1650);
}

}  // namespace rinex_rinex_nav_truth_tests
