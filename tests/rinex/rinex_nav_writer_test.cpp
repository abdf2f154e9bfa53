// RINEX navigation output of the ephemeris store, checked line by line against
// the RINEX 2.11 / 3.00 format tables, read back by a reader of the standard
// layout written here, and read by the distribution's RTKLIB tools.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "foundation/ion_utc.h"
#include "foundation/text.h"
#include "support/test_support.h"

namespace rinex_rinex_nav_writer_tests {

namespace fs = std::filesystem;

namespace {

using testsupport::DataFile;
using testsupport::FileSizeLimit;
using testsupport::ReadWhole;
using testsupport::ScratchDir;
using testsupport::SplitLines;

// RealRecords and GpsRecordsOf divide a file's radians by this value and ExpectedValues multiplies
// by it again, so both directions have to share one constant for the angles to cancel out.
constexpr double kNavPi = 3.1415926535898;   // semicircles to radians, navigation message value

// Freezes the clock for as long as the object lives and releases it on destruction. The PGM / RUN
// BY / DATE lines can then be compared as fixed text: this instant is the source of "03 - FEB - 09
// 04:05" in kPgmLine and of "20090203 040506 UTC" in kPgmLine3.
struct ClockFixer {
    ClockFixer() { FixClock(UtcDateTime{2009, 2, 3, 4, 5, 6}); }
    ~ClockFixer() { ReleaseClock(); }
};

// ---------------------------------------------------------------- records

// A GPS record whose values print exactly (powers of two, short decimals).
EphemerisRecord GoldenGps()
{
    // The braces zero every field, so whatever is not set below is expected as zero in the output.
    // Angles are in semicircles: m0 = 0.5 has to come out as half of pi, .157079632679D+01.
    EphemerisRecord r{};
    r.sat = 1;
    GpsEphemeris& g = r.gps;
    g.wn = 1590;
    // Second 341670 of the week is Wednesday 22:54:30, 3930 s before the toe. SelectionAndStatuses
    // measures its four-hour margin from this transmission time, not from toe.
    g.tow = 341670;
    // The hexadecimal powers of two are exact in a float, so no rounding of the stored value blurs
    // the expected digits: -2^-26 is -.149011611938D-07 in the golden line.
    g.tgd = -0x1p-26f;
    g.iodc = 63;
    g.toc = 345600;   // 2010-07-01 00:00:00
    g.af2 = 0.0f;
    g.af1 = -0x1p-38f;
    g.af0 = -0x1p-13f;
    g.iode = 63;
    // Negative zero on purpose of the check: the golden lines expect .000000000000D+00 without a
    // minus sign in this field.
    g.deltaN = -0.0f;
    g.m0 = 0.5;
    g.e = 0.00483528291807;
    g.sqrtA = 5153.5;
    g.toe = 345600;
    g.cic = 0x1p-27f;
    g.crc = 278.4375f;
    g.cis = 0.0f;
    g.crs = -89.75f;
    g.cuc = 0x1p-20f;
    g.cus = 0x1p-17f;
    g.omega0 = -0.25;
    g.omega = -0.125;
    g.i0 = 0.3;
    g.omegaDot = 0.0f;
    g.idot = 0.0f;
    g.accuracy = 2;
    g.health = 0;
    return r;
}

// GLONASS slot 2 at 2009-04-01 00:15 UTC (tb in Moscow time, tow in GPS time).
EphemerisRecord GoldenGlo()
{
    EphemerisRecord r{};
    // GLONASS satellites are numbered from 33 in the store, so slot 2 is 32 + 2 = 34. The files
    // carry the slot number.
    r.sat = 34;
    GloEphemeris& g = r.glo;
    g.week = 1525;
    // Wednesday starts at second 259200; 900 s is the quarter hour in UTC and 15 s is the lead of
    // GPS time over UTC in 2009. The expected epoch line reads 0 15 0.0, so the writer has to take
    // the 15 s off again.
    g.tow = 259200 + 900 + 15;
    g.dayOfFourYears = 456;
    // Moscow time is three hours ahead of UTC: 900 + 10800 = 11700. The frame time in the file is
    // back in UTC, .900000000000D+03.
    g.tk = 11700;
    g.tb = 11700.0;
    // The file holds the clock bias with the opposite sign, so +2^-16 is expected as
    // -.152587890625D-04. tauC below is turned round in the same way for the CORR TO SYSTEM TIME
    // line.
    g.tauN = 0x1p-16f;
    g.gammaN = 0x1p-40f;
    g.tauC = -0x1p-23;
    g.x = 9364739.25;
    g.y = -15908797.5;
    g.z = -17614389.5;
    g.vx = -267.5;
    g.vy = 2398.5;
    g.vz = -2307.5;
    // In kilometres this is 1.5e-108, printed .150000000000D-107. The exponent needs one more
    // character than usual, and the number still has to fit its 19 columns so that the following
    // fields do not shift.
    g.ax = 1.5e-105;   // a three-digit exponent once in km
    g.ay = 0.0;
    g.az = 0.0;
    g.frequencyL1 = 1602.5625e6;
    g.channel = 1;
    g.age = 0;
    g.health = 0;
    return r;
}

// SBAS PRN 120 (SatNumber 65): reference time 01:00 of 2010-07-01.
EphemerisRecord GoldenGeo()
{
    EphemerisRecord r{};
    r.sat = 65;
    GeoEphemeris& g = r.geo;
    g.week = 1590;
    g.tow = 349100;
    g.iodn = 17;
    g.ura = 4;
    // Seconds of the day, not of the week. The day comes from tow: 349100 lies in the day starting
    // at 345600, so the reference time is 345600 + 3600 = 349200, which is the last value expected
    // on the epoch line.
    g.t0 = 3600;
    g.x = 40625000.0;
    g.y = -11265000.0;
    g.z = 12500.0;
    g.vx = 0.5;
    g.vy = -1.25;
    g.vz = 0.25;
    g.agf0 = 0x1p-27f;
    g.agf1 = -0x1p-40f;
    return r;
}

// Ionosphere and UTC parameters for the header tests. The alpha and beta values have four
// significant digits because that is all their header fields print, while a0 and a1 carry twelve
// for version 2 and are expected rounded to fewer digits in the version 3 GPUT line.
IonUtcRecord GoldenIon()
{
    IonUtcRecord ion{};
    const float alpha[4] = {0.4657e-8f, 0.1490e-7f, -0.5960e-7f, -0.1192e-6f};
    const float beta[4] = {0.8192e5f, 0.8192e5f, -0.6554e5f, -0.5243e6f};
    for (int i = 0; i < 4; ++i) {
        ion.alpha[i] = alpha[i];
        ion.beta[i] = beta[i];
    }
    ion.a0 = -0.838190317154e-8;
    ion.a1 = -0.213162820728e-13;
    ion.tot = 503808;
    ion.wnt = 1590;
    ion.dtLs = 15;
    ion.week = 1590;
    ion.secondsOfWeek = 345600;
    return ion;
}

// Real broadcast values (IGS brdc 2010-07-01, GPS PRN 1, 2, 3; GLONASS
// 2009-04-01 slots 2, 3, 4), stored as the receivers deliver them.
std::vector<EphemerisRecord> RealRecords()
{
    // The table keeps the units of a navigation file, with angles in radians and rates in radians
    // per second. The loop below turns them into the semicircles of the record. Fields narrowed to
    // float lose digits here, so expected values have to be computed from the finished record, as
    // ExpectedValues does, and not from this table.
    struct Gps {
        int prn, iode;
        double af0, af1, crs, dn, m0, cuc, e, cus, sqrtA, cic, om0, cis, i0, crc, omega, omd, idot, tgd, tow;
    } gps[] = {
        {1, 63, -0.136290676892e-03, -0.397903932026e-11, -0.897500000000e+02, 0.468055210664e-08,
         -0.307674634178e+01, -0.476092100143e-05, 0.483528291807e-02, 0.545941293240e-05, 0.515480139732e+04,
         0.558793544769e-08, 0.292603518708e+01, -0.931322574615e-07, 0.965451250348e+00, 0.278437500000e+03,
         0.884778937154e+00, -0.813998192006e-08, -0.171792870148e-09, -0.190921127796e-07, 341670},
        {2, 85, 0.269108917564e-03, 0.318323145621e-11, 0.414375000000e+02, 0.525557597442e-08, 0.165772167412e+01,
         0.232271850109e-05, 0.960697804112e-02, 0.617466866970e-05, 0.515359739113e+04, -0.558793544769e-08,
         -0.127458719764e+01, 0.167638063431e-06, 0.939349150611e+00, 0.249937500000e+03, 0.309739903949e+01,
         -0.838784952606e-08, -0.232152526369e-10, -0.172294676304e-07, 338418},
        {3, 104, 0.575506128371e-03, 0.500222085975e-11, -0.604687500000e+02, 0.522307470488e-08,
         0.157167576585e+01, -0.311806797981e-05, 0.132494390709e-01, 0.109523534775e-04, 0.515372566032e+04,
         -0.344589352608e-06, -0.242775621333e+01, -0.745058059692e-07, 0.927468231129e+00, 0.155968750000e+03,
         0.100494248983e+01, -0.836963434315e-08, 0.528593446610e-10, -0.4e-8, 340000},
    };
    std::vector<EphemerisRecord> out;
    for (const Gps& s : gps) {
        EphemerisRecord r{};
        r.sat = s.prn;
        GpsEphemeris& g = r.gps;
        g.wn = 1590;
        g.tow = static_cast<int32_t>(s.tow);
        g.toc = g.toe = 345600;
        g.iode = s.iode;
        // One number serves as both issues, as these rows have a single issue column.
        g.iodc = s.iode;
        g.af0 = static_cast<float>(s.af0);
        g.af1 = static_cast<float>(s.af1);
        g.crs = static_cast<float>(s.crs);
        g.deltaN = static_cast<float>(s.dn / kNavPi);
        g.m0 = s.m0 / kNavPi;
        g.cuc = static_cast<float>(s.cuc);
        g.e = s.e;
        g.cus = static_cast<float>(s.cus);
        g.sqrtA = s.sqrtA;
        g.cic = static_cast<float>(s.cic);
        g.omega0 = s.om0 / kNavPi;
        g.cis = static_cast<float>(s.cis);
        g.i0 = s.i0 / kNavPi;
        g.crc = static_cast<float>(s.crc);
        g.omega = s.omega / kNavPi;
        g.omegaDot = static_cast<float>(s.omd / kNavPi);
        g.idot = static_cast<float>(s.idot / kNavPi);
        g.tgd = static_cast<float>(s.tgd);
        g.accuracy = 2;
        out.push_back(r);
    }
    // Positions, velocities and accelerations are in kilometres, and clk has the sign of the file.
    // The loop below multiplies by 1000 for the record's metres and negates clk for tauN.
    struct Glo {
        int slot;
        double clk, gam, x, vx, ax, y, vy, ay, z, vz, az;
        int ch;
    } glo[] = {
        {2, 0.206762924790e-04, -0.272848410532e-11, 0.936473925781e+04, -0.267867088318e+00, 0.0,
         -0.159087973633e+05, 0.239853191376e+01, 0.186264514923e-08, -0.176143896484e+05, -0.230765628815e+01,
         0.186264514923e-08, 1},
        {3, -0.342596322298e-04, -0.272848410532e-11, 0.256211230469e+04, -0.189046859741e+00, -0.186264514923e-08,
         -0.253048676758e+05, 0.253620147705e+00, -0.931322574616e-09, -0.194164404297e+04, -0.356233310700e+01,
         0.279396772385e-08, 5},
        {4, 0.640042126179e-04, -0.727595761418e-11, -0.474700830078e+04, -0.485153198242e-01, -0.279396772385e-08,
         -0.222375849609e+05, -0.159294605255e+01, -0.279396772385e-08, 0.114767636719e+05, -0.307211017609e+01,
         0.186264514923e-08, 6},
    };
    for (const Glo& s : glo) {
        EphemerisRecord r{};
        r.sat = 32 + s.slot;
        GloEphemeris& g = r.glo;
        g.week = 1525;
        // All three slots get the same transmission time, 260115 s.
        // MixedRecordsMergeByTransmissionTime relies on this tie to check how equal times are
        // ordered.
        g.tow = 259200 + 900 + 15;
        g.tk = 11700;
        g.tb = 11700.0;
        g.tauN = static_cast<float>(-s.clk);
        g.gammaN = static_cast<float>(s.gam);
        g.tauC = -0.158790498972e-06;
        g.x = s.x * 1000.0;
        g.vx = s.vx * 1000.0;
        g.ax = s.ax * 1000.0;
        g.y = s.y * 1000.0;
        g.vy = s.vy * 1000.0;
        g.ay = s.ay * 1000.0;
        g.z = s.z * 1000.0;
        g.vz = s.vz * 1000.0;
        g.az = s.az * 1000.0;
        g.channel = static_cast<int8_t>(s.ch);
        // Channels are 0.5625 MHz apart from 1602 MHz: channel 5 gives 1602 + 2.8125 = 1604.8125
        // MHz.
        g.frequencyL1 = 1602e6 + s.ch * 0.5625e6;
        out.push_back(r);
    }
    EphemerisRecord geo = GoldenGeo();
    // The golden GEO record has round values; these replace a few with ones that need more digits,
    // so the round trip also exercises rounding for SBAS.
    geo.geo.x = 40624921.12;
    geo.geo.vx = 0.0321;
    geo.geo.agf0 = 1.2345e-8f;
    out.push_back(geo);
    return out;
}

// ---------------------------------------------------------------- a reader of the standard layout

struct NavRecord {
    // 'G', 'R' or 'S'. A version 2 record line shows a bare satellite number, so there ReadNav
    // derives the letter from the file type.
    char system = 0;
    // As printed in the file: the GPS PRN, the GLONASS slot, or the SBAS PRN less 100, so PRN 120
    // is 20.
    int number = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    std::vector<double> values;   // the three epoch-line values, then four per orbit line
};

// A parsed file. The header keeps its lines untouched, END OF HEADER included, so tests can
// compare columns directly.
struct NavFile {
    double version = 0.0;
    char type = 0;
    std::vector<std::string> header;
    std::vector<NavRecord> records;
};

// Number of lines that follow the epoch line. With three values on the epoch line and four on each
// orbit line, a GPS record has 3 + 7 * 4 = 31 values and a three-line GLONASS or SBAS record has
// 15.
int OrbitLines(char system, double version)
{
    if (system == 'G') return 7;
    return version >= 3.05 && system == 'R' ? 4 : 3;
}

// Reads by fixed columns and by counted lines: the system letter decides how many lines a record
// takes, and the next record is assumed to start right after them. One line too many or too few in
// the writer's output therefore garbles the records that follow. A last record cut short is kept
// with fewer values, so callers compare the size of values before indexing.
NavFile ReadNav(const std::string& text)
{
    NavFile f;
    const std::vector<std::string> lines = SplitLines(text);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        f.header.push_back(lines[i]);
        if (i == 0) {
            f.version = text::ReadDouble(lines[i], 0, 9);
            // Column 20 starts the file type text: N for "NAVIGATION DATA", G for "GLONASS NAVMESS
            // DATA", H for "H GEO NAV DATA". A short first line gives 0.
            f.type = lines[i].size() > 20 ? lines[i][20] : 0;
        }
        // If the label does not turn up, the whole text ends in the header and no record is read,
        // which the tests see as a wrong record count.
        if (text::Trim(text::Column(lines[i], 60, 20)) == "END OF HEADER") {
            ++i;
            break;
        }
    }
    const bool v3 = f.version >= 3.0;
    while (i < lines.size()) {
        const std::string& l = lines[i];
        NavRecord r;
        // Start of the first value on the epoch line. Version 3 has a system letter in front and a
        // four-digit year, but whole seconds without a fraction, so its values begin one column
        // later, at 23.
        int col = 22;
        if (v3) {
            r.system = l[0];
            r.number = static_cast<int>(text::ReadInt(l, 1, 2));
            r.year = static_cast<int>(text::ReadInt(l, 4, 4));
            r.month = static_cast<int>(text::ReadInt(l, 9, 2));
            r.day = static_cast<int>(text::ReadInt(l, 12, 2));
            r.hour = static_cast<int>(text::ReadInt(l, 15, 2));
            r.minute = static_cast<int>(text::ReadInt(l, 18, 2));
            r.second = text::ReadDouble(l, 21, 2);
            col = 23;
        } else {
            // In version 2 the letter G means a GLONASS file, while as a system letter it means
            // GPS, hence the crossed mapping. Other types are taken as SBAS.
            r.system = f.type == 'N' ? 'G' : f.type == 'G' ? 'R' : 'S';
            r.number = static_cast<int>(text::ReadInt(l, 0, 2));
            const int yy = static_cast<int>(text::ReadInt(l, 3, 2));
            // Two-digit years run from 1980 to 2079: 09 is 2009 and 98 is 1998.
            r.year = yy < 80 ? 2000 + yy : 1900 + yy;
            r.month = static_cast<int>(text::ReadInt(l, 6, 2));
            r.day = static_cast<int>(text::ReadInt(l, 9, 2));
            r.hour = static_cast<int>(text::ReadInt(l, 12, 2));
            r.minute = static_cast<int>(text::ReadInt(l, 15, 2));
            r.second = text::ReadDouble(l, 17, 5);
        }
        // Three fields of 19 columns: they start at 22, 41 and 60 in version 2 and at 23, 42 and
        // 61 in version 3.
        for (int k = 0; k < 3; ++k) r.values.push_back(text::ReadDouble(l, col + 19 * k, 19));
        const int n = OrbitLines(r.system, f.version);
        // Orbit lines are indented by three columns in version 2 and four in version 3. The second
        // bound stops at the end of the text for a truncated file.
        for (int j = 1; j <= n && i + j < lines.size(); ++j)
            for (int k = 0; k < 4; ++k) r.values.push_back(text::ReadDouble(lines[i + j], (v3 ? 4 : 3) + 19 * k, 19));
        f.records.push_back(r);
        i += static_cast<std::size_t>(n) + 1;
    }
    return f;
}

// The values a record stands for, in the order of the file's fields.
std::vector<double> ExpectedValues(const EphemerisRecord& r)
{
    // The result has the same order and indices as NavRecord::values, so the two can be compared
    // element by element. Units are those of the file: radians, kilometres, and clock terms with
    // the file's sign.
    switch (SatNumber::FromNumber(r.sat).system()) {
    case kSystemGps: {
        const GpsEphemeris& g = r.gps;
        // Index 11 is toe, 21 the week and 27 the transmission time. Indices 20 and 22 are the L2
        // codes and the L2 P flag, which the record does not carry, so zero is expected. The week
        // and tow are taken over unchanged, which holds when toe lies in the week of transmission;
        // WeekBoundaries covers the other case.
        return {g.af0, g.af1, g.af2,
                static_cast<double>(g.iode), g.crs, g.deltaN * kNavPi, g.m0 * kNavPi,
                g.cuc, g.e, g.cus, g.sqrtA,
                static_cast<double>(g.toe), g.cic, g.omega0 * kNavPi, g.cis,
                g.i0 * kNavPi, g.crc, g.omega * kNavPi, g.omegaDot * kNavPi,
                g.idot * kNavPi, 0.0, static_cast<double>(g.wn), 0.0,
                static_cast<double>(g.accuracy), static_cast<double>(g.health), g.tgd, static_cast<double>(g.iodc),
                static_cast<double>(g.tow), 0.0, 0.0, 0.0};
    }
    case kSystemGlonass: {
        const GloEphemeris& g = r.glo;
        // Moscow time of day back to UTC, wrapped into one day: 11700 becomes 900, and 3600
        // becomes -7200 and then 79200, 22:00 of the day before.
        double frame = g.tk - 10800.0;
        if (frame < 0) frame += 86400.0;
        return {-static_cast<double>(g.tauN), g.gammaN, frame,
                g.x / 1000, g.vx / 1000, g.ax / 1000, static_cast<double>(g.health),
                g.y / 1000, g.vy / 1000, g.ay / 1000, static_cast<double>(g.channel),
                g.z / 1000, g.vz / 1000, g.az / 1000, static_cast<double>(g.age)};
    }
    default: {
        const GeoEphemeris& g = r.geo;
        // The third value is the start of the transmission day plus the reference time of day: for
        // tow 349100 and t0 3600 it is 4 * 86400 + 3600 = 349200.
        return {g.agf0, g.agf1, g.t0 + std::floor(g.tow / 86400.0) * 86400.0,
                g.x / 1000, g.vx / 1000, g.ax / 1000, 0.0,
                g.y / 1000, g.vy / 1000, g.ay / 1000, static_cast<double>(g.ura),
                g.z / 1000, g.vz / 1000, g.az / 1000, static_cast<double>(g.iodn)};
    }
    }
}

// Twelve significant digits are printed.
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    // A record may hold more values than wanted, but not fewer, since the loop indexes both. The
    // assertion returns from this helper alone; the calling test goes on, marked as failed.
    ASSERT_GE(got.size(), want.size()) << what;
    // The mantissa runs from .1 to 1 with twelve decimals, so rounding costs at most half a unit
    // of the last place, 5e-13, which against .1 is 5e-12 of the value. The factor 6e-12 leaves a
    // little room, and 1e-300 keeps the tolerance above zero where zero is wanted.
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], std::fabs(want[k]) * 6e-12 + 1e-300) << what << " field " << k;
}

// GoogleTest builds a new object for each test, so every test starts with an empty store, a
// scratch folder and a stopped clock. Within one test the records accumulate: each Write sees
// everything added before it, and the type letter and the system switches select from that.
class RinexNavWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The agency shows up in the PGM / RUN BY / DATE line. The golden headers expect one
        // COMMENT line from the second comment slot in GPS and mixed files, and none in version 2
        // GLONASS and GEO files.
        StrCopyN(header.agency, "AGENCY", sizeof header.agency);
        StrCopyN(header.comments[1], "nav comment", sizeof header.comments[1]);
    }

    // A record the store refuses fails the test, though the test body carries on because the
    // assertion returns from Add alone. Tests that load whole broadcast files call AddEphemeris
    // directly and so accept refusals.
    void Add(const EphemerisRecord& r) { ASSERT_TRUE(store.AddEphemeris(&r)); }

    // With the default arguments the time span is open and all three systems are enabled, so
    // records from weeks 1525 and 1590 can land in one file. The status is returned unchecked, as
    // several tests expect a failure.
    int Write(const std::string& path, bool v2, char type, const IonUtcRecord* ion = nullptr, bool gps = true,
              bool glo = true, bool sbas = true, GpsTime start = GpsTime(), GpsTime end = GpsTime())
    {
        return store.WriteRinexNav(path.c_str(), start, end, v2, type, &header, ion, gps, glo, sbas);
    }

    ClockFixer clock;
    ScratchDir dir;
    ObsHeader header;
    EphemerisStore store;
};

// The program name stands at the right end of its 20 columns in GPS version 2 files, and also in
// version 3.
const std::string kPgmLine = "       NEP.DLL V3.00AGENCY              03 - FEB - 09 04:05 PGM / RUN BY / DATE ";
// Version 3 dates the file "yyyymmdd hhmmss zone".
const std::string kPgmLine3 = "       NEP.DLL V3.00AGENCY              20090203 040506 UTC PGM / RUN BY / DATE ";
// Version 2 GLONASS and GEO files have the program name at the left end of the same 20 columns
// instead.
const std::string kPgmLineLeft = "NEP.DLL V3.00       AGENCY              03 - FEB - 09 04:05 PGM / RUN BY / DATE ";
// Sixty blanks and a label padded to 20 columns, 80 in total. ExpectLines also uses this line to
// tell where the header stops.
const std::string kEndLine = std::string(60, ' ') + "END OF HEADER       ";

// Compares the complete text: bare newlines, a newline after the last line, the exact number of
// lines, and then each line with its width. Padding blanks count, so a trimmed line fails. The
// end-of-header line itself is still measured as a header line, because the flag changes after the
// width check.
void ExpectLines(const std::string& text, const std::vector<std::string>& expected, std::size_t recordWidth)
{
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = SplitLines(text);
    // This has to stop the helper, since the loop below indexes expected by the line number of the
    // text.
    ASSERT_EQ(lines.size(), expected.size()) << text;
    bool inHeader = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        EXPECT_EQ(lines[i].size(), inHeader ? 80u : recordWidth) << "line " << i;
        if (lines[i] == kEndLine) inHeader = false;
    }
}

} // namespace

// ---------------------------------------------------------------- golden lines

TEST_F(RinexNavWriter, Rinex2GpsGoldenLines)
{
    // The expected lines can be recomputed from GoldenGps: af0 = -2^-13 gives -.122070312500D-03,
    // i0 = 0.3 semicircles gives .942477796077D+00, and omega = -0.125 gives -.392699081699D+00.
    // Numbers have no digit before the point, and the last line is padded with zero fields to full
    // length.
    Add(GoldenGps());
    const IonUtcRecord ion = GoldenIon();
    const std::string path = dir.File("site1820.10n");
    ASSERT_EQ(Write(path, true, 'N', &ion), kStatusOk);
    ExpectLines(ReadWhole(path),
                {
                    "     2.10           NAVIGATION DATA                         RINEX VERSION / TYPE",
                    kPgmLine,
                    "nav comment                                                 COMMENT             ",
                    "     .4657D-08   .1490D-07  -.5960D-07  -.1192D-06          ION ALPHA           ",
                    "     .8192D+05   .8192D+05  -.6554D+05  -.5243D+06          ION BETA            ",
                    "    -.838190317154D-08 -.213162820728D-13   503808     1590 DELTA-UTC: A0,A1,T,W",
                    "    15                                                      LEAP SECONDS        ",
                    kEndLine,
                    " 1 10  7  1  0  0  0.0 -.122070312500D-03 -.363797880709D-11  .000000000000D+00 ",
                    "     .630000000000D+02 -.897500000000D+02  .000000000000D+00  .157079632679D+01 ",
                    "     .953674316406D-06  .483528291807D-02  .762939453125D-05  .515350000000D+04 ",
                    "     .345600000000D+06  .745058059692D-08 -.785398163397D+00  .000000000000D+00 ",
                    "     .942477796077D+00  .278437500000D+03 -.392699081699D+00  .000000000000D+00 ",
                    "     .000000000000D+00  .000000000000D+00  .159000000000D+04  .000000000000D+00 ",
                    "     .200000000000D+01  .000000000000D+00 -.149011611938D-07  .630000000000D+02 ",
                    "     .341670000000D+06  .000000000000D+00  .000000000000D+00  .000000000000D+00 ",
                },
                80);
}

// Both records sit in one store and the type letter alone picks which is written. No ionosphere
// record is passed, so neither header has UTC or leap-second lines. The two files also differ in
// version number: 2.01 for GLONASS and 2.10 for GEO.
TEST_F(RinexNavWriter, Rinex2GlonassAndGeoGoldenLines)
{
    Add(GoldenGlo());
    Add(GoldenGeo());
    const std::string gpath = dir.File("site0910.09g");
    ASSERT_EQ(Write(gpath, true, 'G'), kStatusOk);
    ExpectLines(ReadWhole(gpath),
                {
                    "     2.01           GLONASS NAVMESS DATA                    RINEX VERSION / TYPE",
                    kPgmLineLeft,
                    "  2009     4     1     .119209289551D-06                    CORR TO SYSTEM TIME ",
                    kEndLine,
                    " 2  9  4  1  0 15  0.0 -.152587890625D-04  .909494701773D-12  .900000000000D+03 ",
                    "     .936473925000D+04 -.267500000000D+00 .150000000000D-107  .000000000000D+00 ",
                    "    -.159087975000D+05  .239850000000D+01  .000000000000D+00  .100000000000D+01 ",
                    "    -.176143895000D+05 -.230750000000D+01  .000000000000D+00  .000000000000D+00 ",
                },
                80);

    // The GEO epoch is the reference time, 01:00:00, although the record was sent at second
    // 349100, 100 s earlier. PRN 120 is written as 20.
    const std::string hpath = dir.File("site1820.10h");
    ASSERT_EQ(Write(hpath, true, 'H'), kStatusOk);
    ExpectLines(ReadWhole(hpath),
                {
                    "     2.10           H GEO NAV DATA                          RINEX VERSION / TYPE",
                    kPgmLineLeft,
                    kEndLine,
                    "20 10  7  1  1  0  0.0  .745058059692D-08 -.909494701773D-12  .349200000000D+06 ",
                    "     .406250000000D+05  .500000000000D-03  .000000000000D+00  .000000000000D+00 ",
                    "    -.112650000000D+05 -.125000000000D-02  .000000000000D+00  .400000000000D+01 ",
                    "     .125000000000D+02  .250000000000D-03  .000000000000D+00  .170000000000D+02 ",
                },
                80);
}

// One file with all three systems. The records come out by transmission time: GPS at 341670 s,
// GLONASS at 346515 s and GEO at 349100 s of week 1590. Compared with version 2, the satellite has
// its system letter, the seconds have no fraction and every value sits one column further right.
TEST_F(RinexNavWriter, Rinex3MixedGoldenLines)
{
    Add(GoldenGps());
    EphemerisRecord glo = GoldenGlo();
    glo.glo.week = 1590;   // 2010-07-01 00:15 UTC
    // Moves the record into the week of the other two. GoldenGlo is from week 1525 and would
    // otherwise be sorted before the GPS record.
    glo.glo.tow = 345600 + 900 + 15;
    Add(glo);
    Add(GoldenGeo());
    const IonUtcRecord ion = GoldenIon();
    // The name's last letter becomes 'P' (mixed) in the case of the one it replaces.
    ASSERT_EQ(Write(dir.File("site1820.10x"), false, 'M', &ion), kStatusOk);
    const std::string path = dir.File("site1820.10p");
    ASSERT_TRUE(fs::exists(path));
    ExpectLines(ReadWhole(path),
                {
                    "     3.00           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE",
                    kPgmLine3,
                    "nav comment                                                 COMMENT             ",
                    "GPSA    .4657D-08   .1490D-07  -.5960D-07  -.1192D-06       IONOSPHERIC CORR    ",
                    "GPSB    .8192D+05   .8192D+05  -.6554D+05  -.5243D+06       IONOSPHERIC CORR    ",
                    "GPUT -.83819031715D-08 -.213162821D-13 503808 1590          TIME SYSTEM CORR    ",
                    "    15                                                      LEAP SECONDS        ",
                    kEndLine,
                    "G01 2010 07 01 00 00 00 -.122070312500D-03 -.363797880709D-11  .000000000000D+00",
                    "      .630000000000D+02 -.897500000000D+02  .000000000000D+00  .157079632679D+01",
                    "      .953674316406D-06  .483528291807D-02  .762939453125D-05  .515350000000D+04",
                    "      .345600000000D+06  .745058059692D-08 -.785398163397D+00  .000000000000D+00",
                    "      .942477796077D+00  .278437500000D+03 -.392699081699D+00  .000000000000D+00",
                    "      .000000000000D+00  .000000000000D+00  .159000000000D+04  .000000000000D+00",
                    "      .200000000000D+01  .000000000000D+00 -.149011611938D-07  .630000000000D+02",
                    "      .341670000000D+06  .000000000000D+00  .000000000000D+00  .000000000000D+00",
                    "R02 2010 07 01 00 15 00 -.152587890625D-04  .909494701773D-12  .900000000000D+03",
                    "      .936473925000D+04 -.267500000000D+00 .150000000000D-107  .000000000000D+00",
                    "     -.159087975000D+05  .239850000000D+01  .000000000000D+00  .100000000000D+01",
                    "     -.176143895000D+05 -.230750000000D+01  .000000000000D+00  .000000000000D+00",
                    "S20 2010 07 01 01 00 00  .745058059692D-08 -.909494701773D-12  .349200000000D+06",
                    "      .406250000000D+05  .500000000000D-03  .000000000000D+00  .000000000000D+00",
                    "     -.112650000000D+05 -.125000000000D-02  .000000000000D+00  .400000000000D+01",
                    "      .125000000000D+02  .250000000000D-03  .000000000000D+00  .170000000000D+02",
                },
                80);
}

// Three header shapes: with full parameters but no UTC reference week, the same in version 3, and
// with no parameters at all.
TEST_F(RinexNavWriter, HeaderWithoutUtcParameters)
{
    Add(GoldenGps());
    IonUtcRecord ion = GoldenIon();
    // A zero reference week stands for absent UTC parameters. The line is still expected, with its
    // label and 60 blanks, and the leap seconds after it are kept because dtLs is still 15.
    ion.wnt = 0;
    ASSERT_EQ(Write(dir.File("a.10n"), true, 'N', &ion), kStatusOk);
    std::vector<std::string> lines = SplitLines(ReadWhole(dir.File("a.10n")));
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[5], std::string(60, ' ') + "DELTA-UTC: A0,A1,T,W");
    EXPECT_EQ(lines[6], "    15" + std::string(54, ' ') + "LEAP SECONDS        ");
    ASSERT_EQ(Write(dir.File("a.rnx"), false, 'G', &ion), kStatusOk);
    lines = SplitLines(ReadWhole(dir.File("a.rnx")));
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[0].substr(40, 20), "G: GPS              ");
    EXPECT_EQ(lines[5], std::string(60, ' ') + "TIME SYSTEM CORR    ");
    EXPECT_EQ(lines[6], "    15" + std::string(54, ' ') + "LEAP SECONDS        ");
    // Without parameters: no ionosphere, UTC or leap-second lines at all.
    ASSERT_EQ(Write(dir.File("b.10n"), true, 'N'), kStatusOk);
    lines = SplitLines(ReadWhole(dir.File("b.10n")));
    // With no parameters the header ends straight after version, program and comment.
    EXPECT_EQ(lines[3], kEndLine);
}

// The record stores the week of transmission, while toe, toc and t0 may belong to the week before.
// The writer has to notice this and shift the epoch, the week and the transmission time together.
TEST_F(RinexNavWriter, WeekBoundaries)
{
    // toe and toc at the end of the previous week, sent just after the week start.
    EphemerisRecord gps = GoldenGps();
    gps.gps.wn = 1591;
    gps.gps.tow = 1000;
    // Read in week 1591 this would lie 603000 s after the transmission; in week 1590 it lies
    // 604800 + 1000 - 604000 = 1800 s before it, which is the reading expected.
    gps.gps.toc = gps.gps.toe = 604000;
    Add(gps);
    // A GEO whose reference time is late on Saturday, sent after the week start.
    EphemerisRecord geo = GoldenGeo();
    geo.geo.week = 1591;
    geo.geo.tow = 100;
    // Second 86000 of the day against a transmission at second 100 of Sunday: the previous day is
    // 500 s back, the same day 85900 s ahead. Saturday is expected, at 6 * 86400 + 86000 = 604400
    // s of the week.
    geo.geo.t0 = 86000;
    Add(geo);
    ASSERT_EQ(Write(dir.File("a.10n"), true, 'N'), kStatusOk);
    NavFile f = ReadNav(ReadWhole(dir.File("a.10n")));
    ASSERT_EQ(f.records.size(), 1u);
    const NavRecord& r = f.records[0];
    // 2010-07-03 23:46:40 (week 1590, 604000 s); toe week 1590, tx time 604800 + 1000.
    EXPECT_EQ(r.year * 10000 + r.month * 100 + r.day, 20100703);
    EXPECT_EQ(r.hour * 3600 + r.minute * 60 + r.second, 23 * 3600 + 46 * 60 + 40);
    EXPECT_EQ(r.values[21], 1590.0);
    // The week field is that of toe, so a transmission in the following week is written as more
    // than 604800 s and no information is lost. GpsRecordsOf undoes this.
    EXPECT_EQ(r.values[27], 605800.0);

    ASSERT_EQ(Write(dir.File("a.10h"), true, 'H'), kStatusOk);
    f = ReadNav(ReadWhole(dir.File("a.10h")));
    ASSERT_EQ(f.records.size(), 1u);
    // Saturday 2010-07-03 23:53:20 of the previous week.
    EXPECT_EQ(f.records[0].year * 10000 + f.records[0].month * 100 + f.records[0].day, 20100703);
    EXPECT_EQ(f.records[0].hour * 3600 + f.records[0].minute * 60 + f.records[0].second, 86000.0);
    EXPECT_EQ(f.records[0].values[2], 604400.0);
}

// ---------------------------------------------------------------- selection and statuses

TEST_F(RinexNavWriter, SelectionAndStatuses)
{
    Add(GoldenGps());   // transmitted 2010-06-30 22:54:30 (week 1590, 341670 s)
    const IonUtcRecord ion = GoldenIon();

    // Only records more than 4 h outside [start, end]: nothing, and no file.
    EXPECT_EQ(Write(dir.File("late.10n"), true, 'N', &ion, true, true, true, GpsTime(1590, 341670.0 + 14400.5),
                    GpsTime(1590, 400000.0)),
              kStatusNoNavData);
    EXPECT_EQ(Write(dir.File("early.10n"), true, 'N', &ion, true, true, true, GpsTime(1590, 100000.0),
                    GpsTime(1590, 341670.0 - 14400.5)),
              kStatusNoNavData);
    EXPECT_FALSE(fs::exists(dir.File("late.10n")));
    EXPECT_FALSE(fs::exists(dir.File("early.10n")));
    // Exactly 4 h away still counts.
    EXPECT_EQ(Write(dir.File("edge.10n"), true, 'N', &ion, true, true, true, GpsTime(1590, 341670.0 + 14400.0),
                    GpsTime(1590, 400000.0)),
              kStatusOk);

    // The store holds one GPS record at this point. A type letter valid for the version but
    // without data gives the status of that system; a letter the version does not know, such as M
    // in version 2 or N in version 3, gives 1. In neither case may a file be left behind.
    struct Case {
        bool v2;
        char type;
        int status;
    } missing[] = {
        {true, 'G', kStatusNoGlonassNav}, {true, 'H', kStatusNoSbasData}, {false, 'R', kStatusNoGlonassNav},
        {false, 'S', kStatusNoSbasData},  {true, 'M', 1},                 {true, 'R', 1},
        {false, 'N', 1},                  {false, 'H', 1},                {false, 'x', 1},
    };
    for (const Case& c : missing) {
        EXPECT_EQ(Write(dir.File("x.10x"), c.v2, c.type, &ion), c.status) << c.type;
        EXPECT_FALSE(fs::exists(dir.File("x.10x"))) << c.type;
    }
    // A mixed file with GPS switched off has nothing to write even though a GPS record is stored,
    // so the switches count and not just the contents of the store.
    EXPECT_EQ(Write(dir.File("m.10x"), false, 'M', &ion, false, false, false), kStatusNoNavData);
    EXPECT_EQ(Write(dir.File("m.10x"), false, 'M', &ion, false, true, true), kStatusNoNavData);

    // An existing output: the status of the file kind, the file untouched.
    Add(GoldenGlo());
    Add(GoldenGeo());
    // Version 2 reports a taken name with a status for each kind of file, while version 3 uses the
    // same status for every system. The GLONASS and GEO records were added just above so that the
    // calls do not stop earlier for lack of data.
    struct Exists {
        bool v2;
        char type;
        int status;
    } exists[] = {{true, 'N', kStatusNavFileOpen}, {true, 'G', kStatusGloNavFileOpen},
                  {true, 'H', kStatusGeoNavFileOpen}, {false, 'G', kStatusNavFileOpen},
                  {false, 'R', kStatusNavFileOpen}, {false, 'S', kStatusNavFileOpen}};
    const std::string taken = dir.File("taken");
    std::ofstream(taken) << "keep";
    for (const Exists& c : exists) {
        EXPECT_EQ(Write(taken, c.v2, c.type, &ion), c.status) << c.type;
        EXPECT_EQ(ReadWhole(taken), "keep");
    }
    // A mixed request with one system replaces the last letter by N, which here gives the same
    // name again. The second, identical call then meets the file written by the first.
    EXPECT_EQ(Write(dir.File("site.10N"), false, 'M', &ion, true, false, false), kStatusOk);   // name ends in 'N'
    EXPECT_EQ(Write(dir.File("site.10N"), false, 'M', &ion, true, false, false), kStatusNavFileOpen);
}

// GLONASS is requested but the store has none and SBAS is switched off, which leaves GPS alone.
// The output is then a plain GPS file: its header says G and the name's X becomes N, in upper case
// as the letter it replaces.
TEST_F(RinexNavWriter, MixedFileWithoutGlonassData)
{
    Add(GoldenGps());
    const IonUtcRecord ion = GoldenIon();
    ASSERT_EQ(Write(dir.File("SITE1820.10X"), false, 'M', &ion, true, true, false), kStatusOk);
    EXPECT_FALSE(fs::exists(dir.File("SITE1820.10P")));
    const std::string path = dir.File("SITE1820.10N");
    ASSERT_TRUE(fs::exists(path));
    const NavFile f = ReadNav(ReadWhole(path));
    EXPECT_EQ(f.header[0].substr(40, 20), "G: GPS              ");
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].system, 'G');
    // One system only: the letter of that system's version 2 file.
    EphemerisStore gloOnly;
    // A store of its own, as the fixture's already holds a GPS record. All systems are enabled
    // here, so it is the data and not the switches that reduce the file to GLONASS.
    const EphemerisRecord glo = GoldenGlo();
    ASSERT_TRUE(gloOnly.AddEphemeris(&glo));
    ASSERT_EQ(gloOnly.WriteRinexNav(dir.File("g.10x").c_str(), GpsTime(), GpsTime(), false, 'M', &header, &ion, true,
                                    true, true),
              kStatusOk);
    EXPECT_TRUE(fs::exists(dir.File("g.10g")));
    EXPECT_EQ(SplitLines(ReadWhole(dir.File("g.10g")))[0].substr(40, 20), "R: GLONASS          ");
}

// The mixed file interleaves the systems by week and transmission time, not by satellite or order
// of adding. In week 1590 that is G2 at 338418 s, G3 at 340000 s, G1 at 341670 s and S20 at 349100
// s.
TEST_F(RinexNavWriter, MixedRecordsMergeByTransmissionTime)
{
    const std::vector<EphemerisRecord> recs = RealRecords();
    for (const EphemerisRecord& r : recs) Add(r);
    // A GPS record sent at the same time as a GLONASS one comes first.
    EphemerisRecord same = GoldenGps();
    // A number not used by RealRecords, so the record is easy to find in the order string. It is
    // added last, which shows that its first place comes from the tie rule and not from insertion.
    same.sat = 7;
    same.gps.wn = 1525;
    same.gps.tow = 259200 + 900 + 15;
    same.gps.toc = same.gps.toe = 259200;
    Add(same);
    ASSERT_EQ(Write(dir.File("all.09p"), false, 'M'), kStatusOk);
    const NavFile f = ReadNav(ReadWhole(dir.File("all.09p")));
    ASSERT_EQ(f.records.size(), recs.size() + 1);
    std::string order;
    for (const NavRecord& r : f.records) order += r.system + std::to_string(r.number) + " ";
    // 2009 week: G07 and the three GLONASS records share one transmission time.
    EXPECT_EQ(order, "G7 R2 R3 R4 G2 G3 G1 S20 ");
}

// ---------------------------------------------------------------- values read back

TEST_F(RinexNavWriter, ValuesReadBackFromEveryFileKind)
{
    const std::vector<EphemerisRecord> recs = RealRecords();
    for (const EphemerisRecord& r : recs) Add(r);
    // One row for each single-system file in both versions, with the system whose records it
    // should contain. The same store feeds all of them, so a record of another system slipping in
    // changes the count.
    struct Kind {
        bool v2;
        char type;
        const char* name;
        int system;
    } kinds[] = {{true, 'N', "k.10n", kSystemGps},     {true, 'G', "k.09g", kSystemGlonass},
                 {true, 'H', "k.10h", kSystemSbas},    {false, 'G', "k3g.rnx", kSystemGps},
                 {false, 'R', "k3r.rnx", kSystemGlonass}, {false, 'S', "k3s.rnx", kSystemSbas}};
    for (const Kind& k : kinds) {
        ASSERT_EQ(Write(dir.File(k.name), k.v2, k.type), kStatusOk) << k.name;
        const NavFile f = ReadNav(ReadWhole(dir.File(k.name)));
        std::vector<const EphemerisRecord*> want;
        for (const EphemerisRecord& r : recs)
            if (SatNumber::FromNumber(r.sat).system() == k.system) want.push_back(&r);
        ASSERT_EQ(f.records.size(), want.size()) << k.name;
        for (const NavRecord& got : f.records) {
            const EphemerisRecord* match = nullptr;
            for (const EphemerisRecord* r : want) {
                // Turns the store's number into the file's: GPS unchanged, slot = number - 32, and
                // SBAS 65 - 45 = 20. RealRecords has one record per satellite, so the number alone
                // identifies the match.
                const int number = k.system == kSystemGps ? r->sat : k.system == kSystemGlonass ? r->sat - 32 : r->sat - 45;
                if (number == got.number) match = r;
            }
            ASSERT_NE(match, nullptr) << k.name << " " << got.number;
            ExpectValues(got.values, ExpectedValues(*match), std::string(k.name) + " " + std::to_string(got.number));
        }
    }
}

// A write that stops part way has to be reported and must not leave the store in a state that
// spoils the next call.
TEST_F(RinexNavWriter, ShortWriteIsAnError)
{
    for (const EphemerisRecord& r : RealRecords()) Add(r);
    const IonUtcRecord ion = GoldenIon();
    // Limits are in bytes. The header here has eight lines of 81 bytes, 648 in all, so 300 and 200
    // cut it short, while 1000 and 2000 are reached among the records.
    struct Case {
        bool v2;
        char type;
        rlim_t limit;
    } cases[] = {{true, 'N', 300}, {true, 'N', 1000}, {false, 'M', 200}, {false, 'M', 2000}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("short" + std::to_string(n++) + ".10p");
        int status = 0;
        {
            // The inner block confines the limit to this one call; the complete write after the
            // loop needs it lifted.
            FileSizeLimit limit(c.limit);
            status = Write(path, c.v2, c.type, &ion);
        }
        EXPECT_EQ(status, kStatusWriteError) << c.limit;
    }
    // The walks were restarted: a later call writes everything.
    ASSERT_EQ(Write(dir.File("full.10n"), true, 'N', &ion), kStatusOk);
    EXPECT_EQ(ReadNav(ReadWhole(dir.File("full.10n"))).records.size(), 3u);
}

// ---------------------------------------------------------------- a standard reader

namespace {

// The tests that run RTKLIB skip themselves when this fails, so they pass on machines without the
// tool.
bool HaveRnx2rtkp() { return access("/usr/bin/rnx2rtkp", X_OK) == 0; }


// GPS records from a version 2 navigation file of the standard layout.
std::vector<EphemerisRecord> GpsRecordsOf(const NavFile& f)
{
    // Reverses the GPS branch of ExpectedValues, index for index: radians are divided back into
    // semicircles and narrow fields return to float. Values 20, 22 and 28 to 30 have no place in
    // the record and are dropped.
    std::vector<EphemerisRecord> out;
    for (const NavRecord& n : f.records) {
        // Records cut short at the end of a file are skipped, since index 27 and others are read
        // below without further checks.
        if (n.values.size() < 31) continue;
        const std::vector<double>& v = n.values;
        EphemerisRecord r{};
        r.sat = n.number;
        GpsEphemeris& g = r.gps;
        int week = 0;
        double toc = 0.0;
        // The epoch line gives toc. The week found here is not used, as the record's week comes
        // from the week field and the transmission time below.
        DateToGpsTime(n.year, n.month, n.day, n.hour, n.minute, n.second, &week, &toc);
        g.toc = static_cast<int32_t>(std::lround(toc));
        g.af0 = static_cast<float>(v[0]);
        g.af1 = static_cast<float>(v[1]);
        g.af2 = static_cast<float>(v[2]);
        g.iode = static_cast<int32_t>(v[3]);
        g.crs = static_cast<float>(v[4]);
        g.deltaN = static_cast<float>(v[5] / kNavPi);
        g.m0 = v[6] / kNavPi;
        g.cuc = static_cast<float>(v[7]);
        g.e = v[8];
        g.cus = static_cast<float>(v[9]);
        g.sqrtA = v[10];
        g.toe = static_cast<int32_t>(v[11]);
        g.cic = static_cast<float>(v[12]);
        g.omega0 = v[13] / kNavPi;
        g.cis = static_cast<float>(v[14]);
        g.i0 = v[15] / kNavPi;
        g.crc = static_cast<float>(v[16]);
        g.omega = v[17] / kNavPi;
        g.omegaDot = static_cast<float>(v[18] / kNavPi);
        g.idot = static_cast<float>(v[19] / kNavPi);
        g.accuracy = static_cast<int16_t>(std::lround(v[23]));
        g.health = static_cast<int16_t>(v[24]);
        g.tgd = static_cast<float>(v[25]);
        g.iodc = static_cast<int32_t>(v[26]);
        int wn = static_cast<int>(v[21]);
        double tow = v[27];
        // The file's week belongs to toe, the record's to the transmission, so the time is brought
        // into 0 to 604800 and the week follows it: week 1590 with 605800 s becomes week 1591 with
        // 1000 s, and -600 s becomes 604200 s of the week before.
        while (tow < 0) {
            tow += 604800.0;
            --wn;
        }
        while (tow >= 604800.0) {
            tow -= 604800.0;
            ++wn;
        }
        g.wn = static_cast<int16_t>(wn);
        g.tow = static_cast<int32_t>(tow);
        out.push_back(r);
    }
    return out;
}

// GLONASS records from a version 2 GLONASS navigation file (epochs in UTC).
std::vector<EphemerisRecord> GloRecordsOf(const NavFile& f, int leapSeconds)
{
    // Reverses the GLONASS branch of ExpectedValues: kilometres become metres and the clock bias
    // changes sign. The caller supplies the leap seconds that fit the date of the file.
    std::vector<EphemerisRecord> out;
    for (const NavRecord& n : f.records) {
        if (n.values.size() < 15) continue;
        const std::vector<double>& v = n.values;
        EphemerisRecord r{};
        r.sat = 32 + n.number;
        GloEphemeris& g = r.glo;
        int week = 0;
        double sow = 0.0;
        DateToGpsTime(n.year, n.month, n.day, n.hour, n.minute, n.second, &week, &sow);
        const double utcOfDay = n.hour * 3600.0 + n.minute * 60.0 + n.second;
        // UTC time of day to Moscow time of day: 00:15 gives 11700, and 22:00 gives 79200 + 10800
        // = 90000, wrapped to 3600.
        g.tb = std::fmod(utcOfDay + 10800.0, 86400.0);
        // The epoch, moved from UTC to GPS time, also serves as the transmission time: 260100 + 15
        // = 260115. One carry into the next week is enough because the shift is a few seconds.
        sow += leapSeconds;
        if (sow >= 604800.0) {
            sow -= 604800.0;
            ++week;
        }
        g.week = static_cast<uint16_t>(week);
        g.tow = static_cast<uint32_t>(sow);
        // The inner remainder reduces a frame time given in seconds of the week to the day; then
        // follow the three hours to Moscow time and a second wrap: 260100 gives 900 and then
        // 11700.
        g.tk = static_cast<uint32_t>(std::fmod(std::fmod(v[2], 86400.0) + 10800.0, 86400.0));
        g.tauN = static_cast<float>(-v[0]);
        g.gammaN = static_cast<float>(v[1]);
        g.x = v[3] * 1000.0;
        g.vx = v[4] * 1000.0;
        g.ax = v[5] * 1000.0;
        g.health = static_cast<uint16_t>(v[6]);
        g.y = v[7] * 1000.0;
        g.vy = v[8] * 1000.0;
        g.ay = v[9] * 1000.0;
        // Negative channels stand as their unsigned byte in some files (253 for -3).
        g.channel = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int>(v[10]) & 0xFF));
        g.z = v[11] * 1000.0;
        g.vz = v[12] * 1000.0;
        g.az = v[13] * 1000.0;
        g.age = static_cast<uint8_t>(v[14]);
        g.frequencyL1 = 1602e6 + g.channel * 0.5625e6;
        out.push_back(r);
    }
    return out;
}

// A RINEX 2.11 observation file of C1 pseudoranges that a receiver at rx
// would see from the satellites of one system above 20 degrees, from the
// store's orbits.
std::string SimulatedObservations(EphemerisStore& store, const Xyz& rx, const std::vector<GpsTime>& epochs,
                                  char system = 'G')
{
    // Speed of light in m/s and the Earth's rotation rate in rad/s, as GPS and its users take
    // them. They must agree with what the positioning program uses, or the simulated ranges would
    // not lead back to rx.
    constexpr double c = 299792458.0;
    constexpr double omega = 7.2921151467e-5;
    std::string s;
    s += "     2.11           OBSERVATION DATA    " + std::string(1, system) + std::string(19, ' ') +
         "RINEX VERSION / TYPE\n";
    s += text::Left("SIM", 60) + "MARKER NAME         \n";
    s += text::Fixed(rx.x, 14, 4) + text::Fixed(rx.y, 14, 4) + text::Fixed(rx.z, 14, 4) + std::string(18, ' ') +
         "APPROX POSITION XYZ \n";
    s += "     1    C1" + std::string(48, ' ') + "# / TYPES OF OBSERV \n";
    s += std::string(60, ' ') + "END OF HEADER       \n";
    const double r = std::sqrt(Dot(rx, rx));
    for (const GpsTime& t : epochs) {
        std::vector<int> sats;
        std::vector<double> ranges;
        // Satellites base + 1 to base + 32 are tried; those the store cannot place are left out.
        const int base = system == 'G' ? 0 : 32;
        for (int sat = base + 1; sat <= base + 32; ++sat) {
            // First guess of the travel time, worth about 22500 km. The loop replaces it.
            double tau = 0.075, clk = 0.0, tgd = 0.0, rho = 0.0;
            Xyz rotated;
            bool ok = true;
            // The travel time depends on where the satellite was at transmission, and that in turn
            // on the travel time. Each pass asks for the orbit at t - tau, measures the range and
            // derives a new tau; the range changes so little within the error of tau that five
            // passes are ample.
            for (int it = 0; it < 5 && ok; ++it) {
                Xyz p;
                clk = 0.0;
                // These go in by address, so they are set afresh for each pass. An issue of 1024
                // asks for no particular one, as issues below that do.
                int source = 0, issue = 1024;
                ok = store.GetSatPosition(sat, t - tau, &p, nullptr, &clk, &tgd, &source, &issue, false, nullptr,
                                          nullptr);
                // The Earth turns while the signal travels, so the position is rotated into the
                // frame of the moment of reception. For 0.075 s the angle is about 5.5e-6 rad,
                // some 145 m at the radius of a GPS orbit.
                const double th = omega * tau;
                rotated = Xyz{p.x * std::cos(th) + p.y * std::sin(th), -p.x * std::sin(th) + p.y * std::cos(th), p.z};
                const Xyz d = rotated - rx;
                rho = std::sqrt(Dot(d, d));
                tau = rho / c;
            }
            // The scalar product of the line of sight and the direction from the Earth's centre is
            // the sine of the elevation. The 20 degree limit stays well above the 10 degrees set
            // for rnx2rtkp, so the program does not drop satellites simulated here.
            if (!ok || Dot(rotated - rx, rx) / (rho * r) < std::sin(20.0 * kNavPi / 180.0)) continue;
            sats.push_back(sat - base);
            // A satellite clock ahead by 1e-4 s shortens the measured range by about 29979 m. The
            // group delay is added because a single-frequency user corrects for it. There is no
            // receiver clock error and no atmosphere, matching the options switched off in
            // Rnx2rtkp.
            ranges.push_back(rho - c * clk + c * tgd);
        }
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        double second = 0.0;
        GpsTimeToDate(t.GetWeek(), t.GetSecOfWeek(), &year, &month, &day, &hour, &minute, &second);
        s += " " + text::Int(year % 100, 2, true) + text::Int(month, 3) + text::Int(day, 3) + text::Int(hour, 3) +
             text::Int(minute, 3) + text::Fixed(second, 11, 7) + "  0" + text::Int(static_cast<long long>(sats.size()), 3);
        for (std::size_t k = 0; k < sats.size(); ++k) {
            // An epoch line holds twelve satellites; more go on a continuation line that starts
            // after 32 blanks.
            if (k > 0 && k % 12 == 0) s += "\n" + std::string(32, ' ');
            s += std::string(1, system) + text::Int(sats[k], 2, true);
        }
        s += "\n";
        // The two blanks are the loss-of-lock and signal-strength columns of the observation.
        for (double p : ranges) s += text::Fixed(p, 14, 3) + "  \n";
    }
    return s;
}

// Single-point positions (ECEF) that rnx2rtkp computes from the files.
std::vector<Xyz> Rnx2rtkp(const ScratchDir& dir, const std::string& obs, const std::string& nav, const std::string& tag,
                          int navsys = 1)
{
    // Runs the program in single-point mode (-p 0) with ECEF output (-e). navsys selects the
    // constellations, 1 for GPS and 4 for GLONASS. The configuration is rewritten on each call,
    // and tag keeps the result files of one test apart.
    const std::string conf = dir.File("rtk.conf");
    std::ofstream(conf) << "pos1-navsys=" << navsys << "\npos1-elmask=10\npos1-ionoopt=off\npos1-tropopt=off\n";
    const std::string out = dir.File(tag + ".pos");
    const std::string cmd = "/usr/bin/rnx2rtkp -k '" + conf + "' -p 0 -e -o '" + out + "' '" + obs + "' '" + nav +
                            "' >/dev/null 2>&1";
    std::vector<Xyz> pos;
    // A failed run gives an empty list, which the callers catch by comparing its size with the
    // number of epochs.
    if (std::system(cmd.c_str()) != 0) return pos;
    for (const std::string& l : SplitLines(ReadWhole(out))) {
        // Lines starting with % are the header of the solution file. The rest begin with date,
        // time and the three coordinates.
        if (l.empty() || l[0] == '%') continue;
        std::istringstream in(l);
        std::string date, time;
        Xyz p;
        if (in >> date >> time >> p.x >> p.y >> p.z) pos.push_back(p);
    }
    return pos;
}

} // namespace

// Checks that what the store writes is found in the original file. It does not demand the reverse:
// an original record the store did not keep passes unnoticed, as long as more than 300 come back.
TEST_F(RinexNavWriter, RealNavigationFilesReadBack)
{
    // Every record of a day of IGS broadcast orbits through the store and back.
    const NavFile original = ReadNav(ReadWhole(DataFile("brdc1820.10n")));
    const std::vector<EphemerisRecord> gps = GpsRecordsOf(original);
    ASSERT_GT(gps.size(), 300u);
    for (const EphemerisRecord& r : gps) store.AddEphemeris(&r);
    ASSERT_EQ(Write(dir.File("all.10n"), true, 'N'), kStatusOk);
    const NavFile back = ReadNav(ReadWhole(dir.File("all.10n")));
    ASSERT_GT(back.records.size(), 300u);
    std::size_t matched = 0;
    for (const NavRecord& b : back.records) {
        for (const NavRecord& o : original.records) {
            // Satellite, toe (11) and IODE (3) identify a broadcast. They are whole numbers, so
            // exact comparison of the doubles is sound. The first match is used and the search
            // stops.
            if (o.number != b.number || o.values[11] != b.values[11] || o.values[3] != b.values[3]) continue;
            EXPECT_EQ(o.year * 10000 + o.month * 100 + o.day, b.year * 10000 + b.month * 100 + b.day);
            EXPECT_EQ(o.hour * 3600 + o.minute * 60 + o.second, b.hour * 3600 + b.minute * 60 + b.second);
            // Values held as floats keep float precision, the others all twelve
            // digits.  The record carries neither the L2 codes nor the L2 P flag,
            // and the accuracy in whole metres.
            for (std::size_t k = 0; k < 28; ++k) {
                if (k == 20 || k == 22) continue;
                // Rounding to float costs up to about 6e-8 of a value, hence 1e-7. Index 23 is the
                // accuracy, which may move by half a metre in rounding to whole metres.
                const double tolerance = k == 23 ? 0.5 : std::fabs(o.values[k]) * 1e-7 + 1e-30;
                EXPECT_NEAR(b.values[k], o.values[k], tolerance) << b.number << " " << k;
            }
            ++matched;
            break;
        }
    }
    EXPECT_EQ(matched, back.records.size());
}

// The ranges are simulated from the store's orbits, then solved with the original file and with
// the two written ones. The first solution checks the simulation against the known position; the
// others are compared with that solution, so what remains is the difference between the files.
TEST_F(RinexNavWriter, RtklibReadsTheFiles)
{
    if (!HaveRnx2rtkp()) GTEST_SKIP() << "RTKLIB rnx2rtkp not installed";
    const std::string original = DataFile("brdc1820.10n");
    for (const EphemerisRecord& r : GpsRecordsOf(ReadNav(ReadWhole(original)))) store.AddEphemeris(&r);
    // GLONASS and GEO records between the GPS ones of the mixed file.
    for (const EphemerisRecord& r : RealRecords())
        if (SatNumber::FromNumber(r.sat).system() != kSystemGps) store.AddEphemeris(&r);
    // Places a GLONASS record at second 346515 of the GPS records' own week, as the one from
    // RealRecords is from 2009 and would not fall between them.
    EphemerisRecord glo = GoldenGlo();
    glo.glo.week = 1590;
    glo.glo.tow = 345600 + 900 + 15;
    store.AddEphemeris(&glo);

    const IonUtcRecord ion = GoldenIon();
    ASSERT_EQ(Write(dir.File("ours.10n"), true, 'N', &ion), kStatusOk);
    ASSERT_EQ(Write(dir.File("ours.10x"), false, 'M', &ion), kStatusOk);
    ASSERT_TRUE(fs::exists(dir.File("ours.10p")));

    // A receiver near Delft, observing 2010-07-01 00:30 to 00:31 GPST.
    const Xyz rx{3924687.702, 301132.766, 5001910.775};
    std::vector<GpsTime> epochs;
    for (int k = 0; k < 3; ++k) epochs.push_back(GpsTime(1590, 345600.0 + 1800.0 + 30.0 * k));
    const std::string obs = dir.File("sim0010.10o");
    std::ofstream(obs) << SimulatedObservations(store, rx, epochs);

    // The reference: the program reads the original broadcast file, which has not been through the
    // store.
    const std::vector<Xyz> ref = Rnx2rtkp(dir, obs, original, "ref");
    ASSERT_EQ(ref.size(), epochs.size()) << "rnx2rtkp gave no solution with the original file";
    // RTKLIB's orbits from the IGS file put the simulated receiver where it is.
    for (const Xyz& p : ref) EXPECT_LT(std::sqrt(Dot(p - rx, p - rx)), 1.0);
    for (const char* name : {"ours.10n", "ours.10p"}) {
        const std::vector<Xyz> pos = Rnx2rtkp(dir, obs, dir.File(name), name);
        ASSERT_EQ(pos.size(), ref.size()) << name;
        // Float-held broadcast values move a solution by millimetres at most.
        for (std::size_t k = 0; k < pos.size(); ++k)
            EXPECT_LT(std::sqrt(Dot(pos[k] - ref[k], pos[k] - ref[k])), 0.02) << name << " epoch " << k;
    }
}

// The same comparison for GLONASS, in a version 2 and a version 3 file. A version 3 file of type R
// keeps the name it is given.
TEST_F(RinexNavWriter, RtklibReadsTheGlonassFiles)
{
    if (!HaveRnx2rtkp()) GTEST_SKIP() << "RTKLIB rnx2rtkp not installed";
    const std::string original = DataFile("brdc0910.09g");
    // Fifteen leap seconds apply to this file's date, 2009-04-01.
    const std::vector<EphemerisRecord> glo = GloRecordsOf(ReadNav(ReadWhole(original)), 15);
    ASSERT_GT(glo.size(), 100u);
    for (const EphemerisRecord& r : glo) store.AddEphemeris(&r);
    ASSERT_EQ(Write(dir.File("ours.09g"), true, 'G'), kStatusOk);
    ASSERT_EQ(Write(dir.File("ours3.09g"), false, 'R'), kStatusOk);

    // 2009-04-01 00:30 to 00:31 GPST.
    const Xyz rx{3924687.702, 301132.766, 5001910.775};
    std::vector<GpsTime> epochs;
    for (int k = 0; k < 3; ++k) epochs.push_back(GpsTime(1525, 259200.0 + 1800.0 + 30.0 * k));
    const std::string obs = dir.File("sim0910.09o");
    std::ofstream(obs) << SimulatedObservations(store, rx, epochs, 'R');

    // Solutions with GLONASS alone. The absolute limit below is wide, but the written files are
    // held to 2 cm of this result, because there the same program integrates the orbits on both
    // sides.
    const std::vector<Xyz> ref = Rnx2rtkp(dir, obs, original, "ref", 4);
    ASSERT_EQ(ref.size(), epochs.size()) << "rnx2rtkp gave no solution with the original file";
    // The two GLONASS orbit integrations (step sizes, frames) differ by metres.
    for (const Xyz& p : ref) EXPECT_LT(std::sqrt(Dot(p - rx, p - rx)), 10.0);
    for (const char* name : {"ours.09g", "ours3.09g"}) {
        const std::vector<Xyz> pos = Rnx2rtkp(dir, obs, dir.File(name), name, 4);
        ASSERT_EQ(pos.size(), ref.size()) << name;
        for (std::size_t k = 0; k < pos.size(); ++k)
            EXPECT_LT(std::sqrt(Dot(pos[k] - ref[k], pos[k] - ref[k])), 0.02) << name << " epoch " << k;
    }
}

}  // namespace rinex_rinex_nav_writer_tests
