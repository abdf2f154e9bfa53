/*
 * Checks an auxiliary data server through its public calls: broadcast ionosphere delays, weather
 * per station, SBAS messages, antenna offsets and IONEX maps. An independent Klobuchar computation
 * supplies the expected ionosphere values, and small builders supply records for the server. Each
 * test starts with a server of its own, so no state passes between tests. Within a test the order
 * of calls matters: records are added, SetEpoch picks the current ones, and queries then read that
 * choice. Clear is checked to empty what was loaded, and for weather also to leave the server
 * usable.
 */
#include "services/aux_data_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "support/test_support.h"

namespace services_aux_data_server_tests {

namespace fs = std::filesystem;

namespace {

using testsupport::ReadWhole;
using testsupport::ScratchDir;

// The angle constants turn degrees into the radians the server takes, and kC turns delays in
// seconds into metres.
constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;
constexpr double kDeg = kPi / 180.0;

// The broadcast ionosphere algorithm of IS-GPS-200 (20.3.3.5.2.5),
// written out here on its own: all angles in semicircles, slant delay in s.
struct Iono {
    double vertical;   // m
    double slant;      // m
    double obliquity;
    double phiM;       // semicircles
};

Iono IcdKlobuchar(const double a[4], const double b[4], double tow, double latRad, double lonRad, double elRad,
                  double azRad, bool exponential)
{
    // Inputs arrive in radians, but the coefficients below expect semicircles, so 90 degrees of
    // elevation becomes 0.5.
    const double el = elRad / kPi;
    const double phiU = latRad / kPi;
    const double lamU = lonRad / kPi;
    const double psi = 0.0137 / (el + 0.11) - 0.022;
    // The pierce point latitude is clamped before its cosine divides the longitude shift; at 0.416
    // semicircles (about 75 degrees) the divisor is still about 0.26.
    double phiI = phiU + psi * std::cos(azRad);
    if (phiI > 0.416) phiI = 0.416;
    if (phiI < -0.416) phiI = -0.416;
    const double lamI = lamU + psi * std::sin(azRad) / std::cos(phiI * kPi);
    const double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * kPi);
    // A semicircle of longitude is worth 43200 s of local time. At 140 degrees east and tow
    // 176400, ignoring the small pierce point shift, 33600 + 176400 = 210000 s, which two day
    // subtractions reduce to 37200 s.
    double t = 4.32e4 * lamI + tow;
    while (t >= 86400.0) t -= 86400.0;
    while (t < 0.0) t += 86400.0;
    const double f = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
    double per = 0.0, amp = 0.0;
    // Both cubics are evaluated at the geomagnetic latitude in semicircles; the n = 0 terms are
    // the plain coefficients b[0] and a[0].
    for (int n = 0; n < 4; ++n) {
        per += b[n] * std::pow(phiM, n);
        amp += a[n] * std::pow(phiM, n);
    }
    // Both floors are reached by the 70 N, 150 W case of the test table: phiM is about 0.408, the
    // period comes out near 44000 s and the amplitude near -1.1e-8 s. Without the second floor,
    // the daytime term could pull the delay below the 5 ns night value.
    if (per < 72000.0) per = 72000.0;
    if (amp < 0.0) amp = 0.0;
    double tIono = 5.0e-9;
    if (exponential) {
        // The time is held at 14400 s from below, so the hours from midnight to 04:00 share one
        // value. At 50400 s the exponent is zero and the full amplitude applies.
        const double tt = t < 14400.0 ? 14400.0 : t;
        tIono += amp * std::exp(-0.5 * std::pow(std::fabs(7.0 * (tt - 50400.0) / per), 3.0));
    } else {
        const double x = 2.0 * kPi * (t - 50400.0) / per;
        // The series stands in for a cosine and holds near the peak; from 1.57 on, about a quarter
        // period from 14:00, the constant night term remains alone.
        if (std::fabs(x) < 1.57) tIono += amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
    }
    // The 5 ns night term is inside tIono, so the obliquity factor scales it along with the
    // daytime part.
    return {tIono * kC, tIono * kC * f, f, phiM};
}

IonUtcRecord IonRecord(int week, uint32_t sow)
{
    // Value initialisation zeroes the fields not set below, so records from this builder differ in
    // week and second alone.
    IonUtcRecord r{};
    const float alpha[4] = {0.1118e-7f, 0.1490e-7f, -0.1192e-6f, -0.1192e-6f};
    const float beta[4] = {0.9011e5f, 0.3277e5f, -0.1966e6f, -0.3932e6f};
    for (int i = 0; i < 4; ++i) {
        r.alpha[i] = alpha[i];
        r.beta[i] = beta[i];
    }
    r.dtLs = 15;
    r.week = static_cast<int16_t>(week);
    r.secondsOfWeek = sow;
    return r;
}

MetRecord Met(int week, double sow, double t, double h, double p)
{
    MetRecord r;
    r.time = GpsTime(week, sow);
    r.temperature = t;
    r.humidity = h;
    r.pressure = p;
    return r;
}

} // namespace

TEST(Klobuchar, PublishedCase)
{
    // 2007-01-16 01:00 GPST (Tuesday: 2 days + 1 h into the week), 35 N 140 E,
    // azimuth 60, elevation 75: a slant L1 delay of 6.7359 m.
    const float alpha[4] = {0.2e-7f, -0.8e-8f, -0.5e-7f, 0.1e-6f};
    const float beta[4] = {0.2e6f, 0.2e6f, -0.1e6f, -0.1e7f};
    double f = 0.0;
    const double vertical = KlobucharVerticalDelay(alpha, beta, 2 * 86400.0 + 3600.0, 35 * kDeg, 140 * kDeg,
                                                   75 * kDeg, 60 * kDeg, false, &f, nullptr);
    // The product is the slant delay, and the tolerance is half a unit of the last digit of the
    // reference value.
    EXPECT_NEAR(vertical * f, 6.7359, 5e-5);
    // A zero tolerance demands the identical double from the delay function's output and the
    // separate obliquity function.
    EXPECT_NEAR(f, KlobucharObliquity(75 * kDeg), 0.0);
}

TEST(AuxDataServer, BroadcastIonosphereAgainstTheIcdAlgorithm)
{
    AuxDataServer aux;
    // Without parameters: no delay, a variance that says "unknown".
    double variance = -1.0, vertical = -1.0, f = -1.0;
    EXPECT_EQ(aux.IonoDelayBroadcast(3600.0, 0.5, 0.5, 0.5, 0.5, &variance), 0.0);
    EXPECT_EQ(variance, 100.0);
    // Reset to an impossible value, so that the second call has to write the variance itself.
    variance = -1.0;
    EXPECT_EQ(aux.IonoDelayBroadcastExp(3600.0, 0.5, 0.5, 0.5, 0.5, &variance), 0.0);
    EXPECT_EQ(variance, 100.0);
    // This variant takes the angles first and the time last. Without parameters it still has to
    // deliver the obliquity, with the elevation of 0.5 rad converted to semicircles.
    EXPECT_EQ(aux.IonoDelayBroadcastEx(0.5, 0.5, 0.5, 0.5, 0.0, 3600.0, &vertical, &f), 0.0);
    EXPECT_EQ(vertical, 0.0);
    EXPECT_DOUBLE_EQ(f, 1.0 + 16.0 * std::pow(0.53 - 0.5 / kPi, 3.0));

    const IonUtcRecord rec = IonRecord(1500, 0);
    // Two records a week apart make SetEpoch choose: for week 1500, second 100, the later one must
    // become current.
    aux.AddIonUtc(IonRecord(1499, 0));
    aux.AddIonUtc(rec);   // the second record of the packed array
    aux.SetEpoch(GpsTime(1500, 100.0));
    ASSERT_TRUE(aux.HasIonUtc());
    ASSERT_NE(aux.GetCurrentIonUtc(), nullptr);
    // The braces copy the field into a temporary, since the assertion macro binds references and a
    // packed member may be misaligned.
    ASSERT_EQ(int{aux.GetCurrentIonUtc()->week}, 1500);
    double a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        // The coefficients are copied back from the float fields, so the reference computation
        // starts from the same rounded values as the server.
        a[i] = rec.alpha[i];
        b[i] = rec.beta[i];
    }

    struct Case {
        double tow, latDeg, lonDeg, elDeg, azDeg;
    } cases[] = {
        {50400.0, 0.0, 0.0, 90.0, 0.0},    {0.0, 0.0, 0.0, 90.0, 0.0},       {176400.0, 35.0, 140.0, 75.0, 60.0},
        {7200.0, 52.0, 4.4, 20.0, 300.0},  {43200.0, -33.9, 18.4, 5.0, 180.0}, {86000.0, 70.0, -150.0, 45.0, 90.0},
        {604000.0, -80.0, 170.0, 10.0, 10.0},
    };
    // The cases vary latitude band, time of day, elevation and azimuth. The last one, at 604000 s
    // and 170 degrees east, needs seven day subtractions before its local time lies within one
    // day.
    for (const Case& c : cases) {
        const double lat = c.latDeg * kDeg, lon = c.lonDeg * kDeg, el = c.elDeg * kDeg, az = c.azDeg * kDeg;
        const Iono cosine = IcdKlobuchar(a, b, c.tow, lat, lon, el, az, false);
        const Iono expo = IcdKlobuchar(a, b, c.tow, lat, lon, el, az, true);
        SCOPED_TRACE(c.tow);
        EXPECT_NEAR(aux.IonoDelayBroadcast(c.tow, lat, lon, el, az, &variance), cosine.vertical, 1e-9);
        // Variance: the larger of 20 % of the delay and 0.2 F tau, squared.
        const double latM = std::fabs(cosine.phiM) * 180.0;
        // The zenith value tau depends on the geomagnetic latitude in degrees. For the 70 N case
        // that is about 73, so tau is 6; with an obliquity of 1.351 the second term is 1.62 m,
        // beats 20 % of the 1.5 m delay, and gives a variance near 2.63.
        const double tau = latM < 20.0 ? 9.0 : latM < 55.0 ? 4.5 : 6.0;
        const double sigma = std::max(0.2 * cosine.vertical, 0.2 * cosine.obliquity * tau);
        EXPECT_NEAR(variance, sigma * sigma, 1e-9);
        EXPECT_NEAR(aux.IonoDelayBroadcastExp(c.tow, lat, lon, el, az, nullptr), expo.vertical, 1e-9);
        // The expected values ignore the fifth argument, so the arbitrary 123.0 must not influence
        // the result.
        EXPECT_NEAR(aux.IonoDelayBroadcastEx(lat, lon, el, az, 123.0, c.tow, &vertical, &f), expo.slant, 1e-9);
        EXPECT_NEAR(vertical, expo.vertical, 1e-9);
        EXPECT_NEAR(f, expo.obliquity, 1e-12);
        EXPECT_NEAR(aux.IonoObliquity(el), cosine.obliquity, 1e-12);
    }

    // Local 14:00 at the pierce point (zenith over 0 N 0 E at 50400 s): the full
    // amplitude; local midnight: the night value only.
    const double psi = 0.0137 / (0.5 + 0.11) - 0.022;
    // With azimuth 0 the pierce point moves north by psi and its longitude stays 0, so local time
    // equals tow exactly.
    const double phiM = psi + 0.064 * std::cos(-1.617 * kPi);
    const double amp = a[0] + a[1] * phiM + a[2] * phiM * phiM + a[3] * phiM * phiM * phiM;
    EXPECT_NEAR(aux.IonoDelayBroadcast(50400.0, 0.0, 0.0, kPi / 2, 0.0, nullptr), (5e-9 + amp) * kC, 1e-9);
    // The period here is about 90800 s, so x at midnight is about -3.5, well outside the 1.57
    // limit.
    EXPECT_NEAR(aux.IonoDelayBroadcast(0.0, 0.0, 0.0, kPi / 2, 0.0, nullptr), 5e-9 * kC, 1e-12);
    // The exponential shape holds the 04:00 value through the early morning.
    EXPECT_EQ(aux.IonoDelayBroadcastExp(7200.0, 0.0, 0.0, kPi / 2, 0.0, nullptr),
              aux.IonoDelayBroadcastExp(14400.0, 0.0, 0.0, kPi / 2, 0.0, nullptr));

    // An elevation of 90 degrees is 0.5 semicircles, leaving 0.53 - 0.5 = 0.03 to be cubed.
    EXPECT_DOUBLE_EQ(aux.IonoObliquity(kPi / 2), 1.0 + 16.0 * 0.03 * 0.03 * 0.03);
    EXPECT_DOUBLE_EQ(aux.IonoObliquity(0.0), 1.0 + 16.0 * 0.53 * 0.53 * 0.53);
}

TEST(AuxDataServer, StationsAndMetValues)
{
    AuxDataServer aux;
    // The starting values differ from the defaults, so a record left untouched would be noticed.
    MetRecord out = Met(1234, 5678.0, 1.0, 2.0, 3.0);
    // No stations: the defaults, the caller's time kept.
    EXPECT_EQ(aux.GetMetRecord(0, &out), &out);
    EXPECT_EQ(out.temperature, 20.0);
    EXPECT_EQ(out.humidity, 50.0);
    EXPECT_EQ(out.pressure, 1010.0);
    EXPECT_EQ(out.time.GetWeek(), 1234);
    EXPECT_EQ(out.time.GetSecOfWeek(), 5678.0);
    EXPECT_EQ(aux.GetFirstMetRecord(0), nullptr);
    EXPECT_EQ(aux.GetNextMetRecord(-1), nullptr);
    EXPECT_FALSE(aux.HasMetData(0));

    aux.AddMetRecord(3, Met(1500, 1000.0, 15.0, 60.0, 1000.0));
    aux.AddMetRecord(-1, Met(1500, 1000.0, 15.0, 60.0, 1000.0));   // ignored
    // Adding to index 3 of an empty list creates the stations below it as well. Station 1
    // therefore exists without data, whereas station 4 lies outside the list.
    EXPECT_EQ(aux.Tropo().stations.Count(), 4);
    EXPECT_FALSE(aux.HasMetData(1));
    EXPECT_TRUE(aux.HasMetData(3));
    EXPECT_FALSE(aux.HasMetData(4));
    ASSERT_NE(aux.GetFirstMetRecord(3), nullptr);
    EXPECT_EQ(aux.GetFirstMetRecord(3)->pressure, 1000.0);
    EXPECT_EQ(aux.GetNextMetRecord(3), nullptr);
    // An existing station without a current record gives the defaults too.
    aux.GetMetRecord(1, &out);
    EXPECT_EQ(out.pressure, 1010.0);

    // SetEpoch moves every station to its nearest record.
    aux.AddMetRecord(3, Met(1500, 5000.0, 25.0, 40.0, 990.0));
    aux.AddMetRecord(0, Met(1500, 1000.0, 5.0, 90.0, 1020.0));
    aux.AddMetRecord(0, Met(1500, 9000.0, 6.0, 91.0, 1021.0));
    // At 1200 s both stations have their record of 1000 s as the nearest.
    aux.SetEpoch(GpsTime(1500, 1200.0));
    EXPECT_EQ(aux.GetMetRecord(3, &out)->temperature, 15.0);
    EXPECT_EQ(aux.GetMetRecord(0, &out)->temperature, 5.0);
    // At 8000 s station 3 takes 5000 s, and station 0 takes 9000 s, which is 1000 s ahead against
    // 7000 s behind: a later record may win.
    aux.SetEpoch(GpsTime(1500, 8000.0));
    EXPECT_EQ(aux.GetMetRecord(3, &out)->temperature, 25.0);
    EXPECT_EQ(aux.GetMetRecord(0, &out)->temperature, 6.0);
    // A real record brings its own time along, unlike the defaults, which keep the caller's.
    EXPECT_EQ(out.time.GetSecOfWeek(), 9000.0);
    EXPECT_EQ(aux.Models().epoch, GpsTime(1500, 8000.0));
}

TEST(AuxDataServer, MetOutputsOfStations)
{
    ScratchDir dir;
    AuxDataServer aux;
    ObsHeader h;
    EXPECT_EQ(aux.WriteSiteFile(0, dir.File("s").c_str(), &h), kStatusNoMetStation);
    EXPECT_FALSE(fs::exists(dir.File("s")));
    // No station and no meteorological values in the header.
    EXPECT_EQ(aux.WriteRinexMet(0, dir.File("a.09m").c_str(), &h), kStatusNoMetStation);
    h.flags = ObsHeader::kMeteo;   // values without a first-epoch time
    EXPECT_EQ(aux.WriteRinexMet(0, dir.File("a.09m").c_str(), &h), kStatusNoMetStation);
    EXPECT_FALSE(fs::exists(dir.File("a.09m")));

    // The header's values make the station (2009-01-05 12:30:00 = week 1513, 131400 s).
    h.flags = ObsHeader::kMeteo | ObsHeader::kFirstEpoch;
    h.firstEpochWeek = 1513;
    // 131400 s is one day (86400) plus 12 h 30 min (45000), hence the Monday.
    h.firstEpochSeconds = 131400.0;
    h.temperature = 21.5f;
    h.humidity = 45.0f;
    h.pressure = 1013.2f;
    const std::string path = dir.File("a.09m");
    // Writing also changes the server: the header's values are stored as a record of station 1,
    // and station 0 stays without data.
    ASSERT_EQ(aux.WriteRinexMet(1, path.c_str(), &h), kStatusOk);
    EXPECT_TRUE(aux.HasMetData(1));
    EXPECT_FALSE(aux.HasMetData(0));
    const std::string text = ReadWhole(path);
    // The values appear as pressure, temperature, humidity. They end at column 39, and 41 blanks
    // fill the line to 80.
    EXPECT_NE(text.find("\n 09  1  5 12 30  0 1013.2   21.5   45.0" + std::string(41, ' ') + "\n"), std::string::npos);
    // This succeeds because the preceding call created station 1.
    EXPECT_EQ(aux.WriteSiteFile(1, dir.File("s").c_str(), &h), kStatusOk);
}

TEST(AuxDataServer, SbasMessagesAndClear)
{
    AuxDataServer aux;
    SbasRecord r{};
    EXPECT_FALSE(aux.GetFirstSbasMessage(&r));
    EXPECT_EQ(aux.GetSbasMessageCount(), 0);
    EXPECT_FALSE(aux.IsSbasLoaded());
    EXPECT_FALSE(aux.IsIonexLoaded());
    EXPECT_EQ(aux.GetSbasPrnValue(0), -1);
    aux.SetSbasMode(1);   // no store yet: nothing happens
    EXPECT_EQ(aux.Sbas(), nullptr);

    for (int i = 0; i < 3; ++i) {
        SbasRecord m{};
        m.geo = 65;
        m.week = 1500;
        m.timeOfWeek = 100 + i;
        // A different first byte per message identifies each one; the third carries 0x55.
        m.message[0] = static_cast<uint8_t>(0x53 + i);
        aux.AddSbasMessage(m);
    }
    // The store comes into being with the first added message; before that the pointer was null.
    SbasStore* store = aux.Sbas();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(aux.GetSbasMessageCount(), 3);
    ASSERT_TRUE(aux.GetFirstSbasMessage(&r));
    EXPECT_EQ(int32_t{r.timeOfWeek}, 100);
    ASSERT_TRUE(aux.GetNextSbasMessage(&r));
    ASSERT_TRUE(aux.GetNextSbasMessage(&r));
    EXPECT_EQ(int{r.message[0]}, 0x55);
    EXPECT_FALSE(aux.GetNextSbasMessage(&r));
    // Asking again after the end must keep failing and not start over.
    EXPECT_FALSE(aux.GetNextSbasMessage(&r));
    aux.SetSbasMode(1);
    EXPECT_EQ(store->readFastCorrections, 1);
    // The fields are set by hand, so the accessors are tested without decoding any message.
    store->loaded = 1;
    store->geoOfIndex[0] = 68;
    EXPECT_TRUE(aux.IsSbasLoaded());
    EXPECT_EQ(aux.GetSbasPrnValue(0), 68);
    EXPECT_EQ(aux.GetSbasPrnValue(32), -1);
    EXPECT_EQ(aux.GetSbasPrnFlag(-1), 0);

    // Every kind of data gets some content first, so that the checks after Clear can fail.
    aux.AddIonUtc(IonRecord(1500, 0));
    aux.AddMetRecord(2, Met(1500, 0.0, 10.0, 10.0, 1000.0));
    aux.Models().attitudeNeeded = true;
    ModelRecord station;
    aux.Models().stations.Add(station);

    aux.Clear();
    EXPECT_EQ(aux.Sbas(), store);   // kept, emptied
    EXPECT_EQ(aux.GetSbasMessageCount(), 0);
    EXPECT_FALSE(aux.IsSbasLoaded());
    EXPECT_EQ(aux.GetSbasPrnValue(0), -1);
    // Clear also resets the mode, so a caller has to set it again; this now takes effect at once
    // because the store still exists.
    EXPECT_EQ(store->readFastCorrections, 0);
    aux.SetSbasMode(1);
    EXPECT_EQ(store->readFastCorrections, 1);
    EXPECT_FALSE(aux.HasIonUtc());
    EXPECT_EQ(aux.GetCurrentIonUtc(), nullptr);
    EXPECT_EQ(aux.IonoDelayBroadcast(0.0, 0.0, 0.0, 1.0, 0.0, nullptr), 0.0);
    EXPECT_EQ(aux.Tropo().stations.Count(), 0);
    EXPECT_FALSE(aux.HasMetData(2));
    EXPECT_FALSE(aux.Models().attitudeNeeded);
    EXPECT_EQ(aux.Models().StationCount(), 0);
    // Usable again after Clear.
    aux.AddMetRecord(0, Met(1500, 0.0, 10.0, 10.0, 1000.0));
    EXPECT_TRUE(aux.HasMetData(0));
}

TEST(AuxDataServerModels, SatelliteAntennaOffsetReachesPrecisePositions)
{
    AuxDataServer s;
    Xyz p{26.56e6, 0.0, 0.0};
    // Without an antenna record the position stays as given.
    EXPECT_FALSE(s.ApplySatelliteAntennaOffset(5, GpsTime(1560, 43200.0), &p));
    EXPECT_EQ(p.x, 26.56e6);

    SatAntennaInfo body{};
    body.offsetL1[2] = 1.2;   // along the body z axis, towards the earth
    s.SetSatAntenna(5, &body, 2);
    s.SetEpoch(GpsTime(1560, 43200.0));
    ASSERT_TRUE(s.ApplySatelliteAntennaOffset(5, GpsTime(1560, 43200.0), &p));
    EXPECT_NEAR(p.x, 26.56e6 - 1.2, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    EXPECT_NEAR(p.z, 0.0, 1e-6);
    double x = 0, y = 0, z = 0;
    // The offset comes back rotated out of the body frame: 1.2 along body z is reported as -1.2 in
    // x.
    EXPECT_TRUE(s.GetSatPcoL1(5, &x, &y, &z));
    EXPECT_NEAR(x, -1.2, 1e-9);
}

TEST(AuxDataServerModels, TroposphereIonexAndClearForward)
{
    AuxDataServer s;
    EXPECT_NEAR(s.TropoStdAtmDelay(0.0, kPi / 2), 2.4644042, 1e-9);
    EXPECT_EQ(s.GetGeoidUndulation(90 * kDeg, 0.0), 14.0);
    // Station-bound delays read the station's weather; a station without
    // records uses the defaults, as does one the list does not hold.
    const double sta[3] = {4331297.0, 567555.0, 4633133.0};
    // Scaling the station vector by four puts the satellite almost at the zenith, where the slant
    // delay is close to the vertical one.
    const double sat[3] = {sta[0] * 4.0, sta[1] * 4.0, sta[2] * 4.0};
    const double none = s.SlantDelayHopfield(3, sta, sat, nullptr, nullptr, nullptr);
    MetRecord r;
    r.time = GpsTime(1560, 0.0);
    // Temperature and humidity equal the defaults, leaving pressure as the sole difference: 900
    // against 1010 hPa. At roughly 2.3 mm per hPa the delay shrinks by about 0.25 m, clear of the
    // 0.1 m margin.
    r.temperature = 20.0;
    r.humidity = 50.0;
    r.pressure = 900.0;
    s.AddMetRecord(0, r);
    s.SetEpoch(GpsTime(1560, 0.0));
    EXPECT_LT(s.SlantDelayHopfield(0, sta, sat, nullptr, nullptr, nullptr), none - 0.1);

    double d = 0, rms = 0;
    EXPECT_FALSE(s.GetIonexDelay(GpsTime(1612, 518400.0), 0, 0, kPi / 2, 0, 0, &d, &rms));
    ScratchDir dir;
    // The folder loader gets a scratch directory holding this one map file, so other test data
    // cannot affect the result.
    fs::copy_file(std::string(NEP_TEST_DATA_DIR) + "/igrg3380.10i", dir.File("igrg3380.10i"));
    s.LoadIonexFolder(dir.Path().c_str(), nullptr, nullptr);
    EXPECT_TRUE(s.IsIonexLoaded());
    // 2010-12-04 00:00 GPS is week 1612, day 6.
    EXPECT_TRUE(s.GetIonexDelay(GpsTime(1612, 518400.0), 50 * kDeg, 10 * kDeg, kPi / 2, 0, 0, &d, &rms));
    double bias = 0;
    EXPECT_TRUE(s.GetIonexSatDcb(GpsTime(1612, 518400.0), 1, &bias, &rms));

    // Setting index 2 extends the empty list to three stations.
    s.SetStationPosition(2, sta[0], sta[1], sta[2]);
    EXPECT_EQ(s.Models().StationCount(), 3);
    s.Clear();
    EXPECT_FALSE(s.IsIonexLoaded());
    EXPECT_EQ(s.Models().StationCount(), 0);
}

}  // namespace services_aux_data_server_tests
