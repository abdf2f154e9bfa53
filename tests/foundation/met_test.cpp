/*
 * Checks a store of weather records and the text it writes: which records it takes in and in what
 * order, which one is current, how vapour pressure follows from that one, and what the RINEX and
 * site files hold. Rec builds the records, and their differing temperatures serve as labels that
 * tell which one is current. Appending, SelectNearest, GetFirst and GetNext all move the current
 * record, so the steps within a test depend on their order. The file tests write into a scratch
 * directory and compare text; the RINEX one also holds the clock, because the header carries the
 * run time.
 */
#include "foundation/met.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "support/test_support.h"

namespace foundation_met_tests {

namespace fs = std::filesystem;

namespace {

using testsupport::FileSizeLimit;
using testsupport::ReadWhole;
using testsupport::ScratchDir;
using testsupport::SplitLines;

// Week and seconds go to GpsTime as given, with no range check here, so that a test can also build
// times the store must refuse. The defaults let a test name just the values it depends on.
MetRecord Rec(int week, double sow, double t = 20.0, double h = 50.0, double p = 1013.0)
{
    MetRecord r;
    r.time = GpsTime(week, sow);
    r.temperature = t;
    r.humidity = h;
    r.pressure = p;
    return r;
}

// Holds the clock for one scope. The release sits in the destructor because a failing ASSERT
// returns from the test early, and later tests would otherwise go on with the held time.
struct ClockFixer {
    explicit ClockFixer(const UtcDateTime& t) { FixClock(t); }
    ~ClockFixer() { ReleaseClock(); }
};

} // namespace

TEST(MetStore, AddRejectsImplausibleTimes)
{
    // Both ends count as plausible: week 3000 is kept, and so is second 604800.0, although it
    // equals second 0 of the next week. NaN needs its own case because every ordered comparison
    // with it is false, so a check for "too small or too large" would let it in.
    struct Case {
        int week;
        double sow;
        bool kept;
    } cases[] = {
        {3000, 1000.0, true}, {3001, 1000.0, false}, {-1, 1000.0, false},
        {1500, 604800.0, true}, {1500, -0.5, false}, {1500, 604800.5, false}, {1500, std::nan(""), false},
    };
    for (const Case& c : cases) {
        // A new store for each case makes HasData speak for that one record.
        MetStore s;
        s.Add(Rec(c.week, c.sow));
        EXPECT_EQ(s.HasData(), c.kept) << c.week << " " << c.sow;
    }
}

// The 600 s gap is asked of records inserted before an existing one. A record later than the last
// needs no gap, which is how 10000 and 10001 come to stand side by side.
TEST(MetStore, InsertionKeeps600SecondsFromNeighbours)
{
    MetStore s;
    s.Add(Rec(1500, 10000.0));
    s.Add(Rec(1500, 10000.0));    // same time: dropped
    EXPECT_EQ(s.Count(), 1);
    s.Add(Rec(1500, 10001.0));    // later: appended whatever the gap
    EXPECT_EQ(s.Count(), 2);
    s.Add(Rec(1500, 9401.0));     // 599 s before the first: dropped
    EXPECT_EQ(s.Count(), 2);
    s.Add(Rec(1500, 9400.0));     // 600 s before: inserted at the front
    ASSERT_EQ(s.Count(), 3);
    EXPECT_EQ(s.At(0)->time.GetSecOfWeek(), 9400.0);
    // Between two records: 600 s from both needed.
    s.Add(Rec(1500, 12000.0));
    s.Add(Rec(1500, 11401.0));    // 599 s before 12000: dropped
    EXPECT_EQ(s.Count(), 4);
    s.Add(Rec(1500, 11000.0));    // 999 s after 10001, 1000 s before 12000: inserted
    ASSERT_EQ(s.Count(), 5);
    // Strictly greater, so this covers both the order and the absence of equal times.
    for (int i = 1; i < s.Count(); ++i) EXPECT_GT(s.At(i)->time - s.At(i - 1)->time, 0.0);
    // A record across the week boundary orders by time, not by seconds.
    s.Add(Rec(1501, 100.0));
    // Second 100 is smaller than 12000, yet the record belongs last because its week is later.
    EXPECT_EQ(s.At(s.Count() - 1)->time.GetWeek(), 1501);
}

TEST(MetStore, CurrentRecordSurvivesAnInsertionInFront)
{
    MetStore s;
    s.Add(Rec(1500, 20000.0, 10.0));
    s.Add(Rec(1500, 30000.0, 25.0));
    ASSERT_NE(s.GetCurrent(), nullptr);
    // An appended record becomes the current one without any call to SelectNearest.
    EXPECT_EQ(s.GetCurrent()->temperature, 25.0);
    s.Add(Rec(1500, 1000.0, 5.0));   // in front of both, storage may move
    ASSERT_NE(s.GetCurrent(), nullptr);
    // The store must follow the record, not its place: the insertion moves the 25.0 record from
    // index 1 to 2, and an index left at 1 would now give 10.0. Unlike an appended record, the
    // inserted one does not become current.
    EXPECT_EQ(s.GetCurrent()->temperature, 25.0);
    EXPECT_EQ(s.GetCurrent()->time.GetSecOfWeek(), 30000.0);
}

TEST(MetStore, SaturationVapourPressureMatchesPublishedValues)
{
    // Saturation vapour pressure over water (WMO tables): 6.11 hPa at 0 C,
    // 12.27 at 10 C, 23.37 at 20 C, 42.43 at 30 C.
    const double published[][2] = {{0.0, 6.11}, {10.0, 12.27}, {20.0, 23.37}, {30.0, 42.43}};
    for (const auto& p : published) {
        // The function works in place: e goes in as degrees Celsius and comes back as hPa, hence
        // the copy of the table value.
        double e = p[0];
        SatVapourPressure(&e);
        EXPECT_NEAR(e, p[1], 0.012) << p[0];
    }
}

TEST(MetStore, VapourPressureOfCurrentRecord)
{
    MetStore s;
    s.Add(Rec(1500, 1000.0, 20.0, 50.0));
    // Humidity is a percentage: 50 % of 23.37 hPa gives 11.685.
    EXPECT_NEAR(s.VapourPressure(), 23.37 * 0.5, 0.01);
    // The cut-off includes 0 C itself. Saturation pressure there is 6.11 hPa, so 80 % would
    // otherwise come to about 4.9.
    s.Add(Rec(1500, 2000.0, 0.0, 80.0));     // at 0 C: none
    EXPECT_EQ(s.VapourPressure(), 0.0);
    s.Add(Rec(1500, 3000.0, -5.0, 80.0));
    EXPECT_EQ(s.VapourPressure(), 0.0);
}

TEST(MetStore, SelectNearestFollowsTheEpoch)
{
    MetStore s;
    // Record i lies at 1000 (i + 1) s with temperature 10 + i, so a current temperature of 13.0
    // means the record at 4000 s.
    for (int i = 0; i < 5; ++i) s.Add(Rec(1500, 1000.0 * (i + 1), 10.0 + i));
    // The last record added is current; a query near the first walks back.
    s.SelectNearest(GpsTime(1500, 1400.0));
    EXPECT_EQ(s.GetCurrent()->temperature, 10.0);
    // 3600 is 400 s from the record at 4000 and 600 s from the one at 3000.
    s.SelectNearest(GpsTime(1500, 3600.0));
    EXPECT_EQ(s.GetCurrent()->temperature, 13.0);
    // Equal distance: a forward walk moves on to the later record.
    s.SelectNearest(GpsTime(1500, 4500.0));
    EXPECT_EQ(s.GetCurrent()->temperature, 14.0);
    // A move within 0.03 s of the last query changes nothing...
    s.SelectNearest(GpsTime(1500, 4499.98));
    // 4499.98 is nearer to 4000 (499.98 s) than to 5000 (500.02 s), so a new search would end on
    // 13.0. Staying at 14.0 shows that the search was skipped.
    EXPECT_EQ(s.GetCurrent()->temperature, 14.0);
    // ...a larger one walks back, ties ending on the earlier record.
    s.SelectNearest(GpsTime(1500, 3500.0));
    // 3500 lies midway between 12.0 at 3000 s and 13.0 at 4000 s. The result of a tie thus depends
    // on the direction of the walk, and so on the query before it.
    EXPECT_EQ(s.GetCurrent()->temperature, 12.0);
    // Vapour pressure comes from the record just selected, not from the last one added.
    EXPECT_NEAR(s.VapourPressure(), [] { double e = 12.0; SatVapourPressure(&e); return e * 0.5; }(), 1e-12);
    // Beyond either end the end record stays.
    s.SelectNearest(GpsTime(1501, 0.0));
    EXPECT_EQ(s.GetCurrent()->temperature, 14.0);
}

TEST(MetStore, IterationAndClear)
{
    MetStore s;
    EXPECT_EQ(s.GetFirst(), nullptr);
    EXPECT_EQ(s.GetNext(), nullptr);
    s.Add(Rec(1500, 1000.0, 1.0));
    s.Add(Rec(1500, 2000.0, 2.0));
    ASSERT_NE(s.GetFirst(), nullptr);
    // GetFirst starts the walk over at each call, so calling it twice still yields the first
    // record.
    EXPECT_EQ(s.GetFirst()->temperature, 1.0);
    ASSERT_NE(s.GetNext(), nullptr);
    // Read through GetCurrent, because another GetNext would already step past the end.
    EXPECT_EQ(s.GetCurrent()->temperature, 2.0);
    EXPECT_EQ(s.GetNext(), nullptr);
    // The end is lasting: a further GetNext neither wraps round nor brings a record back.
    EXPECT_EQ(s.GetNext(), nullptr);
    EXPECT_EQ(s.GetCurrent(), nullptr);
    // After an exhausted walk the epoch cursor restarts from the first record.
    s.SelectNearest(GpsTime(1500, 1900.0));
    EXPECT_EQ(s.GetCurrent()->temperature, 2.0);

    MetStore copy = s;   // deep copy
    s.Clear();
    EXPECT_FALSE(s.HasData());
    EXPECT_EQ(s.GetCurrent(), nullptr);
    // The copy keeps its own records and its own current position when the source is cleared.
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetCurrent()->temperature, 2.0);
}

TEST(FormatRinexDouble, Fields)
{
    // The mantissa starts at the point, so 1.5 becomes .15 with exponent 1, and precision 11 gives
    // twelve digits. Width comes before precision: in the last case sign, point, eleven digits and
    // D-100 would need 18 columns, so one digit is given up to stay within 17.
    struct Case {
        double x;
        int width, precision;
        const char* expected;
    } cases[] = {
        {1.5, 19, 11, "  .150000000000D+01"},
        {-1.5, 19, 11, " -.150000000000D+01"},
        {0.0, 19, 11, "  .000000000000D+00"},
        {-0.0, 19, 11, "  .000000000000D+00"},
        {1.234e-120, 19, 11, " .123400000000D-119"},
        {-9.87654321e150, 19, 11, "-.987654321000D+151"},
        {0.2e-7, 12, 3, "   .2000D-07"},
        {-0.8e-8, 12, 3, "  -.8000D-08"},
        {123456.0, 12, 3, "   .1235D+06"},
        {-1e-101, 17, 10, "-.1000000000D-100"},
    };
    for (const Case& c : cases) {
        const std::string s = FormatRinexDouble(c.x, c.width, c.precision);
        EXPECT_EQ(s, c.expected) << c.x;
        EXPECT_EQ(s.size(), static_cast<std::size_t>(c.width)) << s;
        double back = 0.0;
        ASSERT_TRUE(text::ParseDouble(s, &back)) << s;
        // The relative tolerance suits the short fields: 123456 comes back as 123500, 44 off where
        // 123 is allowed. For zero the tolerance is zero too, so the value must come back exactly.
        EXPECT_NEAR(back, c.x, std::fabs(c.x) * 1e-3) << s;
        // signbit is also true for -0.0, which is printed without a sign, hence the second
        // condition.
        EXPECT_EQ(s[s.find_first_not_of(' ')] == '-', std::signbit(c.x) && c.x != 0.0) << s;
    }
    // Full precision: twelve significant digits survive.
    const double v = -2.718281828459045e-5;
    double back = 0.0;
    ASSERT_TRUE(text::ParseDouble(FormatRinexDouble(v, 19, 11), &back));
    // The text is .271828182846D-04, about 1e-17 off, against a tolerance of 2.7e-17. Another
    // value could miss it, since half a unit of the twelfth digit is 5e-17 at this exponent.
    EXPECT_NEAR(back, v, 1e-12 * std::fabs(v));
}

TEST(MetStore, RinexMetFile)
{
    ScratchDir dir;
    // This gives the header its run time, 03 - FEB - 09 04:05; the seconds are not printed.
    ClockFixer clock(UtcDateTime{2009, 2, 3, 4, 5, 6});
    ObsHeader h;
    StrCopyN(h.agency, "AGENCY NAME", sizeof h.agency);
    StrCopyN(h.markerName, "SITE", sizeof h.markerName);
    // The first two comment slots stay empty, and the expected header has a single COMMENT line:
    // empty slots produce no line.
    StrCopyN(h.comments[2], "met comment", sizeof h.comments[2]);

    MetStore s;
    // An empty store counts as success and creates no file.
    EXPECT_EQ(s.WriteRinexMet(dir.File("empty.09m").c_str(), &h), kStatusOk);
    EXPECT_FALSE(fs::exists(dir.File("empty.09m")));

    int week = 0;
    double sow = 0.0;
    DateToGpsTime(2009, 1, 5, 12, 30, 15.2, &week, &sow);
    s.Add(Rec(week, sow, 21.5, 45.0, 1013.2));
    // The file orders the values as pressure, temperature, humidity, unlike Rec. They are rounded
    // to one decimal, so 999.94 prints as 999.9 and -3.24 as -3.2.
    s.Add(Rec(week, sow + 3600.0, -3.24, 100.0, 999.94));
    const std::string path = dir.File("site0050.09m");
    ASSERT_EQ(s.WriteRinexMet(path.c_str(), &h), kStatusOk);

    const std::string text = ReadWhole(path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> lines = SplitLines(text);
    const std::vector<std::string> expected = {
        "     2.10           METEOROLOGICAL DATA                     RINEX VERSION / TYPE",
        "       NEP.DLL V3.00AGENCY NAME         03 - FEB - 09 04:05 PGM / RUN BY / DATE ",
        "met comment                                                 COMMENT             ",
        "SITE                                                        MARKER NAME         ",
        "     3    PR    TD    HR                                    # / TYPES OF OBSERV ",
        "                                                            END OF HEADER       ",
        " 09  1  5 12 30 15 1013.2   21.5   45.0" + std::string(41, ' '),
        " 09  1  5 13 30 15  999.9   -3.2  100.0" + std::string(41, ' '),
    };
    // Must stop the test on a mismatch, because the loop below indexes expected by the length of
    // lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << i;
        EXPECT_EQ(lines[i].size(), 80u) << i;
    }

    // An existing file is neither replaced nor touched.
    EXPECT_EQ(s.WriteRinexMet(path.c_str(), &h), kStatusMetFileOpen);
    EXPECT_EQ(ReadWhole(path), text);
}

TEST(MetStore, RinexMetShortWriteIsAnError)
{
    ScratchDir dir;
    MetStore s;
    // Twenty data lines of 80 characters and a line feed come to 1620 bytes, well over the limit
    // set below.
    for (int i = 0; i < 20; ++i) s.Add(Rec(1500, 1000.0 + 600.0 * i));
    const std::string path = dir.File("short.09m");
    int status = 0;
    {
        // The limit ends with this block, before the expectation may have a message to write.
        FileSizeLimit limit(600);   // header and a few data lines
        status = s.WriteRinexMet(path.c_str(), nullptr);
    }
    EXPECT_EQ(status, kStatusWriteError);
}

TEST(MetStore, SiteFile)
{
    ScratchDir dir;
    ObsHeader h;
    StrCopyN(h.markerName, "ABCD", sizeof h.markerName);
    h.firstEpochWeek = 1525;
    h.firstEpochSeconds = 259200.0;   // 2009-04-01 00:00
    // Several fields are cut to their columns: this number appears as 123 and the receiver type as
    // RCVTYP. The version holds two names of ten characters each, split into the Nav and Channel
    // entries.
    StrCopyN(h.receiverNumber, "123456", sizeof h.receiverNumber);
    StrCopyN(h.receiverType, "RCVTYPE1", sizeof h.receiverType);
    StrCopyN(h.receiverVersion, "NAVFW-1.23CHANFW-4.5", sizeof h.receiverVersion);
    StrCopyN(h.receiverOptions, "OPTS", sizeof h.receiverOptions);
    StrCopyN(h.siteCode, "CODE", sizeof h.siteCode);
    h.slantHeight = 1.5f;

    MetStore s;
    // With a single record, BEFORE and AFTER both come from it.
    s.Add(Rec(1525, 259200.0, 20.0, 50.0, 1013.0));
    const std::string path = dir.File("s.txt");
    ASSERT_EQ(s.WriteSiteFile(path.c_str(), &h), kStatusOk);
    const std::vector<std::string> lines = SplitLines(ReadWhole(path));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "************ SITE INFORMATION *********************************");
    EXPECT_EQ(lines[1], "NAME  WORDS   WEEK   TIME    SES RCR ANT MMDD OPR CODE             TYPE");
    EXPECT_EQ(lines[2], "ABCD       0 1525   259200    _  123 ___ 0401 ___          CODE UNKNOWN");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "          HI   T-DRY T-WET  HUMIDITY  PRESSURE");
    // Dew point of 20 C at 50 %: 9.3 C (psychrometric tables).
    EXPECT_EQ(lines[5], "BEFORE  1.5000  20.0  09.3    50.0      1013.0");
    EXPECT_EQ(lines[6], "AFTER   1.5000  20.0  09.3    50.0      1013.0");
    EXPECT_EQ(lines[8], "RECEIVER Type: RCVTYP Nav: NAVFW-1.23 Channel: CHANFW-4.5 Options:       OPTS");
    EXPECT_EQ(lines[9], std::string(63, '*'));

    // Below freezing the dew point is the temperature itself; first and last differ.
    s.Add(Rec(1525, 262800.0, -5.0, 80.0, 990.0));
    // Unlike WriteRinexMet, this call replaces an existing file. BEFORE is taken from the first
    // record and AFTER from the last.
    ASSERT_EQ(s.WriteSiteFile(path.c_str(), &h), kStatusOk);
    const std::vector<std::string> again = SplitLines(ReadWhole(path));
    ASSERT_GE(again.size(), 7u);
    EXPECT_EQ(again[5], "BEFORE  1.5000  20.0  09.3    50.0      1013.0");
    EXPECT_EQ(again[6], "AFTER   1.5000  -5.0  -5.0    80.0      990.0");

    // Missing directories are not created; the open fails and has its own status.
    EXPECT_EQ(s.WriteSiteFile(dir.File("no/such/dir/s.txt").c_str(), &h), kStatusSFileOpen);
}

}  // namespace foundation_met_tests
