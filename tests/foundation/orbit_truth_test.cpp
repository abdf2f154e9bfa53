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

namespace {

constexpr double kC = 299792458.0;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// GPS time of a date read as GPS time (no leap seconds).
GpsTime DateAsGps(int y, int mo, int d, int h, int mi, double s)
{
    const long days = DaysFromCivil(y, mo, d) - DaysFromCivil(1980, 1, 6);
    const int week = static_cast<int>(days / 7);
    return GpsTime(week, static_cast<double>(days % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s);
}

int FullYear(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

std::vector<std::string> ReadLines(const std::string& name)
{
    std::ifstream in(std::string(NEP_TEST_DATA_DIR) + "/" + name);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

size_t HeaderEnd(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("END OF HEADER") != std::string::npos) return i + 1;
    return lines.size();
}

double Orbit(const std::string& line, int k) { return text::ReadDouble(line, 3 + 19 * k, 19); }

std::vector<EphemerisRecord> ReadGpsNav(const std::string& name)
{
    const auto lines = ReadLines(name);
    std::vector<EphemerisRecord> out;
    const double pi = orbit::kNavPi;
    for (size_t i = HeaderEnd(lines); i + 8 <= lines.size(); i += 8) {
        const std::string& l0 = lines[i];
        EphemerisRecord r{};
        r.sat = static_cast<int32_t>(text::ReadInt(l0, 0, 2));
        GpsEphemeris& e = r.gps;
        const GpsTime toc = DateAsGps(FullYear(static_cast<int>(text::ReadInt(l0, 3, 2))),
                                      static_cast<int>(text::ReadInt(l0, 6, 2)),
                                      static_cast<int>(text::ReadInt(l0, 9, 2)),
                                      static_cast<int>(text::ReadInt(l0, 12, 2)),
                                      static_cast<int>(text::ReadInt(l0, 15, 2)), text::ReadDouble(l0, 17, 5));
        e.toc = static_cast<int32_t>(std::lround(toc.GetSecOfWeek()));
        e.af0 = static_cast<float>(text::ReadDouble(l0, 22, 19));
        e.af1 = static_cast<float>(text::ReadDouble(l0, 41, 19));
        e.af2 = static_cast<float>(text::ReadDouble(l0, 60, 19));
        const std::string* o = &lines[i + 1];
        e.iode = static_cast<int32_t>(Orbit(o[0], 0));
        e.crs = static_cast<float>(Orbit(o[0], 1));
        e.deltaN = static_cast<float>(Orbit(o[0], 2) / pi);
        e.m0 = Orbit(o[0], 3) / pi;
        e.cuc = static_cast<float>(Orbit(o[1], 0));
        e.e = Orbit(o[1], 1);
        e.cus = static_cast<float>(Orbit(o[1], 2));
        e.sqrtA = Orbit(o[1], 3);
        e.toe = static_cast<int32_t>(Orbit(o[2], 0));
        e.cic = static_cast<float>(Orbit(o[2], 1));
        e.omega0 = Orbit(o[2], 2) / pi;
        e.cis = static_cast<float>(Orbit(o[2], 3));
        e.i0 = Orbit(o[3], 0) / pi;
        e.crc = static_cast<float>(Orbit(o[3], 1));
        e.omega = Orbit(o[3], 2) / pi;
        e.omegaDot = static_cast<float>(Orbit(o[3], 3) / pi);
        e.idot = static_cast<float>(Orbit(o[4], 0) / pi);
        e.wn = static_cast<int16_t>(Orbit(o[4], 2));
        e.accuracy = static_cast<int16_t>(Orbit(o[5], 0));
        e.health = static_cast<int16_t>(Orbit(o[5], 1));
        e.tgd = static_cast<float>(Orbit(o[5], 2));
        e.iodc = static_cast<int32_t>(Orbit(o[5], 3));
        double tow = Orbit(o[6], 0);
        if (tow < 0) { tow += 604800; --e.wn; }
        if (tow >= 604800) { tow -= 604800; ++e.wn; }
        e.tow = static_cast<int32_t>(tow);
        out.push_back(r);
    }
    return out;
}

// GLONASS records as the RINEX conversion forms them: times of day in Moscow
// time, the record time on the GPS week without leap seconds.
std::vector<EphemerisRecord> ReadGloNav(const std::string& name)
{
    const auto lines = ReadLines(name);
    double tauC = 0;
    for (const auto& l : lines)
        if (l.find("CORR TO SYSTEM TIME") != std::string::npos) tauC = -text::ReadDouble(l, 21, 19);
    std::vector<EphemerisRecord> out;
    for (size_t i = HeaderEnd(lines); i + 4 <= lines.size(); i += 4) {
        const std::string& l0 = lines[i];
        EphemerisRecord r{};
        r.sat = static_cast<int32_t>(text::ReadInt(l0, 0, 2)) + 32;
        GloEphemeris& e = r.glo;
        const int h = static_cast<int>(text::ReadInt(l0, 12, 2)), mi = static_cast<int>(text::ReadInt(l0, 15, 2));
        const double s = text::ReadDouble(l0, 17, 5);
        const GpsTime t = DateAsGps(FullYear(static_cast<int>(text::ReadInt(l0, 3, 2))),
                                    static_cast<int>(text::ReadInt(l0, 6, 2)),
                                    static_cast<int>(text::ReadInt(l0, 9, 2)), h, mi, s);
        long tow = static_cast<long>(t.GetSecOfWeek() + 1e-6) + 10800;
        int week = t.GetWeek();
        if (tow > 604800) { tow -= 604800; ++week; }
        e.week = static_cast<uint16_t>(week);
        e.tow = static_cast<uint32_t>(tow);
        double tod = h * 3600.0 + mi * 60.0 + s + 10800.0;
        if (tod >= 86400.0) tod -= 86400.0;
        e.tb = tod;
        e.tk = static_cast<uint32_t>(tod);
        e.tauN = static_cast<float>(-text::ReadDouble(l0, 22, 19));
        e.gammaN = static_cast<float>(text::ReadDouble(l0, 41, 19));
        e.tauC = tauC;
        const std::string* o = &lines[i + 1];
        e.x = Orbit(o[0], 0) * 1000; e.vx = Orbit(o[0], 1) * 1000; e.ax = Orbit(o[0], 2) * 1000;
        e.y = Orbit(o[1], 0) * 1000; e.vy = Orbit(o[1], 1) * 1000; e.ay = Orbit(o[1], 2) * 1000;
        e.z = Orbit(o[2], 0) * 1000; e.vz = Orbit(o[2], 1) * 1000; e.az = Orbit(o[2], 2) * 1000;
        e.health = static_cast<uint16_t>(Orbit(o[0], 3));
        e.channel = static_cast<int8_t>(Orbit(o[1], 3));
        e.age = static_cast<uint8_t>(Orbit(o[2], 3));
        e.frequencyL1 = 1602000000.0 + e.channel * 562500.0;
        out.push_back(r);
    }
    return out;
}

struct Sp3Sample {
    GpsTime t;
    int sat;       // engine number
    Xyz position;  // m
    double clock;  // s; NaN when missing
};

std::vector<Sp3Sample> ReadSp3(const std::string& name)
{
    std::vector<Sp3Sample> out;
    GpsTime epoch;
    for (const auto& l : ReadLines(name)) {
        if (l.rfind("*  ", 0) == 0) {
            epoch = DateAsGps(static_cast<int>(text::ReadInt(l, 3, 4)), static_cast<int>(text::ReadInt(l, 8, 2)),
                              static_cast<int>(text::ReadInt(l, 11, 2)), static_cast<int>(text::ReadInt(l, 14, 2)),
                              static_cast<int>(text::ReadInt(l, 17, 2)), text::ReadDouble(l, 20, 11));
        } else if (l.size() > 46 && l[0] == 'P' && (l[1] == 'G' || l[1] == 'R')) {
            Sp3Sample s;
            s.t = epoch;
            s.sat = static_cast<int>(text::ReadInt(l, 2, 2)) + (l[1] == 'R' ? 32 : 0);
            s.position = Xyz{text::ReadDouble(l, 4, 14) * 1000, text::ReadDouble(l, 18, 14) * 1000,
                             text::ReadDouble(l, 32, 14) * 1000};
            const double c = text::ReadDouble(l, 46, 14);
            s.clock = c > 999999.0 ? std::nan("") : c * 1e-6;
            if (s.position.x == 0.0 && s.position.y == 0.0 && s.position.z == 0.0) continue;
            out.push_back(s);
        }
    }
    return out;
}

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
    const EphemerisRecord* latest = nullptr;
    const EphemerisRecord* first = nullptr;
    for (const auto& r : records) {
        if (r.sat != sat || r.gps.health != 0) continue;
        if (std::fabs(T - GpsTime(r.gps.wn, r.gps.toe)) > 7200.0) continue;
        const GpsTime sent(r.gps.wn, r.gps.tow);
        if (!first || sent - GpsTime(first->gps.wn, first->gps.tow) < 0) first = &r;
        if (sent - T > 0) continue;
        if (!latest || sent - GpsTime(latest->gps.wn, latest->gps.tow) > 0) latest = &r;
    }
    return latest ? latest : first;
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
