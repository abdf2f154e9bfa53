// The PPP engine's code rows of a real station epoch against the broadcast
// model computed here from the RINEX text alone: Kepler orbit at transmission,
// clock polynomial with its relativistic term, and the group delay that an
// undifferenced L1 or L2 code carries beside the iono-free broadcast clock.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/ppp_file_run.h"

namespace ppp_ppp_station_codes_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kMu = 3.986005e14;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kPi = 3.1415926535898;
constexpr double kRelativity = -4.442807633e-10;   // s/√m
constexpr double kGamma = (77.0 / 60.0) * (77.0 / 60.0);
// 2020-06-25 is the Thursday of GPS week 2111.
constexpr double kDayStart = 4 * 86400.0;

struct Broadcast {
    double toc, af0, af1, af2;
    double crs, dn, m0, cuc, e, cus, sqrtA, toe, cic, omega0, cis, i0, crc, omega, omegaDot, idot, tgd;
};

double SecondsOfWeek(const std::string& line, std::size_t hourColumn)
{
    return kDayStart + text::ReadInt(line, hourColumn, 2) * 3600.0 + text::ReadInt(line, hourColumn + 3, 2) * 60.0 +
           text::ReadDouble(line, hourColumn + 6, 10);
}

// GPS records of a RINEX 3 navigation file of that day, by satellite.
std::multimap<int, Broadcast> ReadNavigation(const std::string& path)
{
    const std::vector<std::string> lines = testsupport::ReadLines(path);
    std::size_t i = 0;
    while (i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos) ++i;
    std::multimap<int, Broadcast> out;
    for (++i; i + 7 < lines.size(); i += 8) {
        const std::string& l = lines[i];
        EXPECT_EQ(l[0], 'G') << l;
        auto orbit = [&](int row, int k) { return text::ReadDouble(lines[i + row], 4 + 19 * k, 19); };
        Broadcast b{};
        b.toc = kDayStart + text::ReadInt(l, 15, 2) * 3600.0 + text::ReadInt(l, 18, 2) * 60.0 + text::ReadInt(l, 21, 2);
        b.af0 = text::ReadDouble(l, 23, 19), b.af1 = text::ReadDouble(l, 42, 19), b.af2 = text::ReadDouble(l, 61, 19);
        b.crs = orbit(1, 1), b.dn = orbit(1, 2), b.m0 = orbit(1, 3);
        b.cuc = orbit(2, 0), b.e = orbit(2, 1), b.cus = orbit(2, 2), b.sqrtA = orbit(2, 3);
        b.toe = orbit(3, 0), b.cic = orbit(3, 1), b.omega0 = orbit(3, 2), b.cis = orbit(3, 3);
        b.i0 = orbit(4, 0), b.crc = orbit(4, 1), b.omega = orbit(4, 2), b.omegaDot = orbit(4, 3);
        b.idot = orbit(5, 0), b.tgd = orbit(6, 2);
        out.emplace(static_cast<int>(text::ReadInt(l, 1, 2)), b);
    }
    return out;
}

// Earth-fixed position (at t) and eccentric anomaly of IS-GPS-200's
// user algorithm.
double Kepler(const Broadcast& b, double t, double p[3])
{
    const double tk = t - b.toe;
    const double a = b.sqrtA * b.sqrtA;
    const double m = b.m0 + (std::sqrt(kMu / (a * a * a)) + b.dn) * tk;
    double e = m;
    for (int k = 0; k < 30; ++k) e = m + b.e * std::sin(e);
    const double phi = std::atan2(std::sqrt(1 - b.e * b.e) * std::sin(e), std::cos(e) - b.e) + b.omega;
    const double u = phi + b.cus * std::sin(2 * phi) + b.cuc * std::cos(2 * phi);
    const double r = a * (1 - b.e * std::cos(e)) + b.crs * std::sin(2 * phi) + b.crc * std::cos(2 * phi);
    const double i = b.i0 + b.idot * tk + b.cis * std::sin(2 * phi) + b.cic * std::cos(2 * phi);
    const double node = b.omega0 + (b.omegaDot - kOmegaE) * tk - kOmegaE * b.toe;
    const double x = r * std::cos(u), y = r * std::sin(u);
    p[0] = x * std::cos(node) - y * std::cos(i) * std::sin(node);
    p[1] = x * std::sin(node) + y * std::cos(i) * std::cos(node);
    p[2] = y * std::sin(i);
    return e;
}

struct Expected {
    double position[3];
    double code1, code2;   // m, with the satellite clock of each code's frequency removed
};

// The satellite at the transmission of a code received at tag: the record
// whose toe lies nearest, position and clock with the clock's own time shift.
Expected Model(const std::multimap<int, Broadcast>& nav, int prn, double tag, double c1, double p2)
{
    const double tx = tag - c1 / kC;
    const Broadcast* b = nullptr;
    for (auto [it, end] = nav.equal_range(prn); it != end; ++it)
        if (!b || std::fabs(it->second.toe - tx) < std::fabs(b->toe - tx)) b = &it->second;
    Expected out{};
    EXPECT_NE(b, nullptr) << prn;
    if (!b) return out;
    double clock = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double t = tx - clock;
        const double e = Kepler(*b, t, out.position);
        const double dt = t - b->toc;
        clock = b->af0 + b->af1 * dt + b->af2 * dt * dt + kRelativity * b->e * b->sqrtA * std::sin(e);
    }
    out.code1 = c1 + kC * (clock - b->tgd);
    out.code2 = p2 + kC * (clock - kGamma * b->tgd);
    return out;
}

// The observation lines of the epoch at "hh mm ss" of the RINEX 3 file:
// prn, C1C and C2W.
std::map<int, std::pair<double, double>> ReadEpoch(const std::string& path, const std::string& time, double* tag)
{
    const std::vector<std::string> lines = testsupport::ReadLines(path);
    std::map<int, std::pair<double, double>> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("> 2020 06 25 " + time, 0) != 0) continue;
        *tag = SecondsOfWeek(lines[i], 13);
        const auto n = static_cast<std::size_t>(text::ReadInt(lines[i], 32, 3));
        for (std::size_t k = i + 1; k <= i + n && k < lines.size(); ++k)
            out[static_cast<int>(text::ReadInt(lines[k], 1, 2))] = {text::ReadDouble(lines[k], 3, 14),
                                                                     text::ReadDouble(lines[k], 3 + 48, 14)};
        break;
    }
    return out;
}

} // namespace

// Every satellite's position and both codes of the station's first epoch:
// a group delay left in a code shows as metres, different per satellite.
TEST(PppStationCodes, RowsAreTheBroadcastModelOfTheRinexText)
{
    const std::string obs = testsupport::DataFile("esbc1770_1012.20o");
    const std::string navFile = testsupport::DataFile("esbc1770_gps.20n");
    double tag = 0.0;
    const auto epoch = ReadEpoch(obs, "10 00  0.0000000", &tag);
    ASSERT_EQ(epoch.size(), 11u);
    const auto nav = ReadNavigation(navFile);

    testsupport::ScratchDir dir;
    const std::string rover = pppengine::ConvertToRawSet(obs, navFile, dir.Path(), "esbc1770.20");
    ASSERT_FALSE(rover.empty());
    ActiveSatList active;
    PppDataManager mgr(active);
    ASSERT_EQ(mgr.AddReceiverFile(rover.c_str(), true), 0);
    mgr.ApplySettings(RunSettings());
    mgr.StartForwardPass();
    EpochBlock b;
    ASSERT_TRUE(mgr.GetEpoch(&b));
    EXPECT_EQ(b.timeMs, static_cast<int32_t>(std::lround(tag * 1000.0)));
    ASSERT_EQ(b.rowCount, 11);
    for (int i = 0; i < b.rowCount; ++i) {
        const EpochSatRow& row = b.rows[i];
        const int prn = row.slot + 1;
        ASSERT_EQ(epoch.count(prn), 1u) << prn;
        const auto [c1, p2] = epoch.at(prn);
        const Expected e = Model(nav, prn, tag, c1, p2);
        // The raw set keeps the codes as travel times in doubles: well under 1 mm.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(row.satPosition[k], e.position[k], 1e-3) << "G" << prn;
        EXPECT_NEAR(row.code1, e.code1, 1e-3) << "G" << prn;
        EXPECT_NEAR(row.code2, e.code2, 1e-3) << "G" << prn;
    }
}

}  // namespace ppp_ppp_station_codes_tests
