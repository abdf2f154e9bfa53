/*
 * Drives RinexFile through Create, WriteEpoch and Close, then reads the output back and compares
 * it with expected lines of RINEX 2.11 and 3.00 observation files. A test fills an ObsHeader,
 * creates the file from it, reduces the header's flags to the parts that change, and passes epochs
 * of satellites and signal values to WriteEpoch. Header lines such as the position, the last time
 * and the satellite system depend on the epochs, so they are checked after Close. The fixture
 * fixes the clock and supplies a scratch folder, which makes the output repeatable. Refused
 * creation, failed writes, event records and field widths have their own tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/text.h"
#include "nep/status.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "rinex_writer_support.h"

namespace rinex_rinex_obs_writer_tests {

using namespace rnxtest;

namespace {

// 2021-01-01 00:00:00 GPS time is week 2138, 432000 s (published GPS calendar).
constexpr int kWeek = 2138;
// Five days of 86400 s, so this is midnight, and what a test adds to it is the time of day: kSow +
// 60.0 is written as hour 0, minute 1, second 0.
constexpr double kSow = 432000.0;

class RinexWriterTest : public ::testing::Test {
protected:
    // The header carries the creation date, so the clock must stand still: this time appears as
    // "04 - MAR - 21 05:06" in the version 2 file and as "20210304 050607 UTC" in the version 3
    // file. Changing it means changing both golden lists.
    void SetUp() override { FixClock(UtcDateTime{2021, 3, 4, 5, 6, 7}); }
    // Googletest calls this after a failed ASSERT too, so the fixed time does not leak into later
    // tests of the same program.
    void TearDown() override { ReleaseClock(); }

    // Creates the output through the file class as the conversion job does.
    std::unique_ptr<RinexFile> Start(const std::string& name, ObsHeader* h)
    {
        auto f = std::make_unique<RinexFile>();
        f->SetFileName(NEP_FILE_RINEX_OBS, dir.File(name).c_str());
        // EXPECT rather than ASSERT, because ASSERT leaves the function without a value and this
        // one has to return the file. If Create fails, the test goes on with a file whose
        // WriteEpoch returns false.
        EXPECT_TRUE(f->Create(h)) << f->GetLastError();
        return f;
    }

    // Googletest builds a new fixture for each test, so the folder is not shared between tests
    // through this member. That matters because Create refuses a file that already exists.
    ScratchDir dir;
};

// Adds a signal with a code only. The range is stored as a time, metres divided by kC, and
// extraSeconds shifts that time, which lets a test build codes that are off by the leap seconds or
// too short to count.
void AddCode(SatObs* s, const char* code, double rangeMetres, double extraSeconds = 0.0)
{
    AddValue(s, code)->codeTime = rangeMetres / kC + extraSeconds;
}

// Builds the header of the version 2 golden file. Each flag set here makes Create take the
// matching fields, so a new field needs its flag as well, and the expected header lines in
// Version211GoldenFile have to follow.
std::unique_ptr<ObsHeader> Version2Header()
{
    auto h = NewHeader();
    h->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna | ObsHeader::kComments |
               ObsHeader::kReceiver | ObsHeader::kAntennaId | ObsHeader::kObserver | ObsHeader::kRunBy |
               ObsHeader::kTypeLists | ObsHeader::kObsCounts | ObsHeader::kTimeSystem | ObsHeader::kInterval |
               ObsHeader::kWavelengthLine;
    h->firstEpochWeek = kWeek;
    h->firstEpochSeconds = kSow;
    SetText(h->runBy, "TESTER");
    SetText(h->comments[0], "OBS COMMENT");
    SetText(h->markerName, "SITE A MONUMENT");
    SetText(h->markerNumber, "13504M003");
    h->markerKind = 0;
    SetText(h->observer, "OBS");
    SetText(h->agency, "AGENCY");
    SetText(h->receiverNumber, "RX123");
    SetText(h->receiverType, "RXTYPE");
    SetText(h->receiverVersion, "1.2");
    SetText(h->antennaNumber, "ANT9");
    SetText(h->antennaType, "ANTTYPE");
    // H = 1.5 + sqrt(0.5^2 - 0.3^2) = 1.9; E = 2 cos 0.5 = 1.7552; N = 2 sin 0.5 = 0.9589.
    h->verticalHeight = 1.5f;
    h->slantHeight = 0.5f;
    h->antennaRadius = 0.3f;
    h->eccentricity = 2.0f;
    h->eccentricityAzimuth = 0.5f;
    h->interval = 30.0f;
    // 0 is labelled GPS in the time lines, and 1, used in the version 3 test, is labelled GLO.
    // With GPS time the leap seconds below are taken off GLONASS codes.
    h->timeSystem = 0;
    h->leapSeconds = 18;
    h->wavelengthFactorL1 = 1;
    h->wavelengthFactorL2 = 1;
    const char* types[10] = {"C1", "P1", "L1", "D1", "S1", "P2", "L2", "C2", "D2", "S2"};
    // One type more than the nine that fit on a version 2 type line, so the list needs a
    // continuation line, and so do the counts of each satellite.
    h->typeCount = 10;
    for (int i = 0; i < 10; ++i) {
        h->typeLetter[i] = types[i][0];
        h->typeBand[i] = types[i][1];
    }
    for (int i = 0; i < 10; ++i) {
        // The first index is the satellite number that AddSat also takes: 5 is G05, 33 is R01 and
        // 65 is S20. The second index follows the type list, so G05 has 100 for C1 down to 91 for
        // S2.
        h->obsCountSingle[5][i] = 100 - i;  // G05
        h->obsCountSingle[33][i] = i + 1;   // R01
    }
    // The count field is six columns wide, so the expected value is 999999.
    h->obsCountSingle[33][9] = 1234567;  // wider than the field: clamped
    h->obsCountSingle[65][0] = 5;        // S20
    return h;
}

// G01: the full set of signals.
void FillG01(SatObs* s, double l1)
{
    s->satellite = 1;
    ObsValue* c = AddValue(s, "1C");
    c->codeTime = 21000000.125 / kC;
    c->phase = l1;
    // Serves two outputs: the S1 field, 45.000, and the signal digit behind the L1 phase, which is
    // 6 for this value.
    c->snr = 45;
    // The Doppler field is -1e-4 times the range rate: -12345678.0 becomes 1234.5678, which is
    // written as 1234.568.
    c->rangeRate = -12345678.0;
    // Differs from the 1C code by 0.125 m, so that C1 and P1 cannot be mixed up without the test
    // noticing.
    AddCode(s, "1P", 21000000.250);
    ObsValue* p2 = AddValue(s, "2P");
    p2->codeTime = 21000003.5 / kC;
    p2->phase = 85990000.25;
    p2->snr = 38;
    // The two flags add up in the digit behind the phase: 1 for loss of lock plus 4 for
    // anti-spoofing gives 5. The signal digit for 38 is also 5, so the field ends in "55".
    p2->flags = ObsValue::kLossOfLock | ObsValue::kAntiSpoofing;
}

} // namespace

// Compares a whole version 2 file line by line. Three epochs cover satellite continuation lines,
// phase offsets, leap seconds, blank against zero fields, the patched header lines and a change of
// site in the middle of the file.
TEST_F(RinexWriterTest, Version211GoldenFile)
{
    auto h = Version2Header();
    auto f = Start("gold0010.21o", h.get());
    h->flags = 0;  // the job passes its header with only the changing parts set

    ObsEpoch e1;
    e1.time = GpsTime(kWeek, kSow);
    e1.position[0] = 1.0;  // no position flag: must not reach the header
    // Twelve GPS satellites fill the epoch line, and number 33 (R01) then has to go to a
    // continuation line. Those without signals still take two blank data lines each, since ten
    // types at five to a line need two.
    for (int i = 0; i < 12; ++i) e1.AddSat(i + 1);
    e1.AddSat(33);
    FillG01(&e1.sats[0], 110354236.789);
    {
        SatObs& g02 = e1.sats[1];  // phase beyond 1e9 cycles: offset taken, slip flagged
        ObsValue* v = AddValue(&g02, "1C");
        // The offset is 1e9 cycles, so the field shows 234567890.500 followed by 1 for the slip
        // and 0 for the unset signal strength. The L2 phase below stays under 1e9 and is written
        // unchanged.
        v->phase = 1234567890.5;
        ObsValue* l2 = AddValue(&g02, "2P");
        l2->phase = 962000000.0;
        AddCode(&e1.sats[2], "1C", 0.0, 5e-5);  // G03: a code of 5e-5 s counts as none
        e1.sats[2].obs[0].phase = 0.0;
        SatObs& r01 = e1.sats[12];  // GLONASS in a GPS-time file: leap seconds come off
        ObsValue* r = AddValue(&r01, "1C");
        // The stored time holds 18 s too much. With the leap seconds removed, 19100000.500 m is
        // left; without that step the range would be wrong by 18 light seconds.
        r->codeTime = 19100000.5 / kC + 18.0;
        r->phase = 102000000.125;
        r->snr = 50;
    }
    ASSERT_TRUE(f->WriteEpoch(&e1, h.get()));

    ObsEpoch e2;
    e2.time = GpsTime(kWeek, kSow + 30.0);
    e2.hasPosition = 1;
    // Good enough to be used, so the position of this epoch is the one expected in APPROX POSITION
    // XYZ. The first epoch has no position flag and the third has a quality value that is too
    // high.
    e2.positionQuality = 100;
    e2.position[0] = 3924698.75;
    e2.position[1] = 301125.625;
    e2.position[2] = 5001904.875;
    // Twelve satellites fill the line without a continuation. 64 and 65 are neighbours across a
    // system border: the last GLONASS number, R32, and the first SBAS number, S20.
    const int sats2[12] = {1, 2, 33, 64, 65, 4, 5, 6, 7, 8, 9, 10};
    for (int s : sats2) e2.AddSat(s);
    FillG01(&e2.sats[0], 110355236.789);
    // Continues from the first epoch: the offset of 1e9 is kept in the file object, giving
    // 234567990.500, and the slip digit becomes blank because no new offset was taken.
    AddValue(&e2.sats[1], "1C")->phase = 1234567990.5;  // same offset, no slip
    AddValue(&e2.sats[1], "2P")->phase = 962000100.0;
    {
        ObsValue* r = AddValue(&e2.sats[2], "1C");
        r->codeTime = 19100000.5 / kC + 18.0;
        r->phase = 102000000.125;
        r->snr = 50;
    }
    ASSERT_TRUE(f->WriteEpoch(&e2, h.get()));

    // A new site with a new antenna height, and a position of poor quality.
    ObsEpoch e3;
    e3.time = GpsTime(kWeek, kSow + 60.0);
    e3.hasPosition = 1;
    e3.positionQuality = 2500;
    e3.position[0] = 7.0;
    AddCode(e3.AddSat(5), "1C", 22000000.0);
    // Both parts changed, so an event with flag 3 and three records (marker name, new-site
    // comment, antenna) comes before the data of the same epoch. The data then follow under a
    // second epoch line with flag 0.
    h->flags = ObsHeader::kMarker | ObsHeader::kAntenna;
    SetText(h->markerName, "NEWS");
    h->markerKind = 0;
    // With slant height and radius 0 the root term vanishes, so the height in the event record is
    // 2.0000, and zero eccentricity gives 0.0000 for east and north.
    h->verticalHeight = 2.0f;
    h->slantHeight = 0.0f;
    h->antennaRadius = 0.0f;
    h->eccentricity = 0.0f;
    h->eccentricityAzimuth = 0.0f;
    ASSERT_TRUE(f->WriteEpoch(&e3, h.get()));
    // The file has to be closed before it is read: system, position and last time in the expected
    // header come from epochs written after the header was created.
    f->Close();
    EXPECT_EQ(f->GetLastError(), 0);

    const std::string c1g01 = "  21000000.125  ";
    const std::string p1g01 = "  21000000.250  ";
    const std::string d1g01 = "      1234.568  ";
    const std::string s1g01 = "        45.000  ";
    // Fields are 16 columns: 14 for the number, one for the flag digit and one for the signal
    // digit. The 16 blanks are C2, for which G01 has no signal. D2 is 0.000 because the 2P signal
    // exists but has no range rate.
    const std::string line2g01 = "  21000003.500    85990000.25055" + Blank(16) + "         0.000          38.000  ";
    // A signal that is present with a value of 0 gives "0.000", whereas a signal the satellite
    // lacks gives blanks. The data lines below depend on this difference.
    const std::string zero = "         0.000  ";
    const std::string zeroPhase = "         0.000 0";
    const std::string r01a = "  19100000.500  " + Blank(16) + " 102000000.125 7" + zero + "        50.000  ";
    // The number of satellites, 3, follows from the counts given for G05, R01 and S20 and not from
    // the epochs, which hold many more. The last time, 00:01:00, is that of the third epoch,
    // although its position was rejected.
    const std::vector<std::string> expected = {
        Hdr("     2.11           OBSERVATION DATA    M (MIXED)           ", "RINEX VERSION / TYPE"),
        Hdr("NEP.DLL V3.00       TESTER              04 - MAR - 21 05:06 ", "PGM / RUN BY / DATE"),
        Hdr("OBS COMMENT                                                 ", "COMMENT"),
        Hdr("SITE A MONUMENT                                             ", "MARKER NAME"),
        Hdr("13504M003                                                   ", "MARKER NUMBER"),
        Hdr("OBS                 AGENCY                                  ", "OBSERVER / AGENCY"),
        Hdr("RX123               RXTYPE              1.2                 ", "REC # / TYPE / VERS"),
        Hdr("ANT9                ANTTYPE                                 ", "ANT # / TYPE"),
        Hdr("  3924698.7500   301125.6250  5001904.8750                  ", "APPROX POSITION XYZ"),
        Hdr("        1.9000        1.7552        0.9589                  ", "ANTENNA: DELTA H/E/N"),
        Hdr("     1     1                                                ", "WAVELENGTH FACT L1/2"),
        Hdr("    10    C1    P1    L1    D1    S1    P2    L2    C2    D2", "# / TYPES OF OBSERV"),
        Hdr(Blank(10) + "S2" + Blank(48), "# / TYPES OF OBSERV"),
        Hdr("    30.000                                                  ", "INTERVAL"),
        Hdr("    18                                                      ", "LEAP SECONDS"),
        Hdr("  2021     1     1     0     0    0.0000000     GPS         ", "TIME OF FIRST OBS"),
        Hdr("  2021     1     1     0     1    0.0000000     GPS         ", "TIME OF LAST OBS"),
        Hdr("     3                                                      ", "# OF SATELLITES"),
        Hdr("   G05   100    99    98    97    96    95    94    93    92", "PRN / # OF OBS"),
        Hdr(Blank(10) + "91" + Blank(48), "PRN / # OF OBS"),
        Hdr("   R01     1     2     3     4     5     6     7     8     9", "PRN / # OF OBS"),
        Hdr(Blank(6) + "999999" + Blank(48), "PRN / # OF OBS"),
        Hdr("   S20     5     0     0     0     0     0     0     0     0", "PRN / # OF OBS"),
        Hdr(Blank(11) + "0" + Blank(48), "PRN / # OF OBS"),
        Hdr("                                                            ", "END OF HEADER"),
        // Epoch 1: 13 satellites, the 13th on a continuation line.
        " 21  1  1  0  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12",
        Blank(32) + "R01",
        c1g01 + p1g01 + " 110354236.789 6" + d1g01 + s1g01,
        line2g01,
        zero + Blank(16) + " 234567890.50010" + zero + zero,
        zero + " 962000000.000 0" + Blank(16) + zero + zero,
        zero + Blank(16) + zeroPhase + zero + zero,
        Blank(80),
        Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80),
        Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80),
        Blank(80), Blank(80),
        r01a,
        Blank(80),
        // Epoch 2: exactly 12 satellites on one line, R32 and S20 (PRN 120) among them.
        " 21  1  1  0  0 30.0000000  0 12G01G02R01R32S20G04G05G06G07G08G09G10",
        c1g01 + p1g01 + " 110355236.789 6" + d1g01 + s1g01,
        line2g01,
        zero + Blank(16) + " 234567990.500 0" + zero + zero,
        zero + " 962000100.000 0" + Blank(16) + zero + zero,
        r01a,
        Blank(80),
        Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80),
        Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80), Blank(80),
        // Epoch 3: new site event with its records, then the data.
        " 21  1  1  0  1  0.0000000  3  3",
        Hdr("NEWS                                                        ", "MARKER NAME"),
        Hdr("         -->  THIS IS THE START OF A NEW SITE  <---         ", "COMMENT"),
        Hdr("        2.0000        0.0000        0.0000                  ", "ANTENNA: DELTA H/E/N"),
        " 21  1  1  0  1  0.0000000  0  1G05",
        "  22000000.000  " + Blank(16) + zeroPhase + zero + zero,
        Blank(80),
    };
    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("gold0010.21o")));
    // Stops the test when the numbers of lines differ, since the loop below indexes both lists
    // with the same i.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

namespace {

// Fills one system's type list from three-character codes such as "C1W": letter C, band 1,
// attribute W. Strings must have at least these three characters.
void SetList(ObsHeader* h, int list, char system, const std::vector<const char*>& types)
{
    h->systemLetter[list] = system;
    h->systemTypeCount[list] = static_cast<int32_t>(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        h->systemTypeLetter[list][i] = types[i][0];
        h->systemTypeBand[list][i] = types[i][1];
        h->systemTypeAttribute[list][i] = types[i][2];
    }
    // The count is only raised, so lists can be set in any order, and setting an earlier one again
    // does not drop a later one.
    if (h->systemCount < list + 1) h->systemCount = list + 1;
}

} // namespace

// Compares a whole version 3 file. It differs from the version 2 test in using GLONASS time, type
// lists per system, satellites that have no list, and an antenna that starts to move between two
// epochs.
TEST_F(RinexWriterTest, Version300GoldenFile)
{
    auto h = NewHeader();
    h->flags = ObsHeader::kMarker | ObsHeader::kTypeLists | ObsHeader::kObsCounts | ObsHeader::kTimeSystem;
    SetText(h->markerName, "V3SITE");
    // The label changes to GLO, but epoch times are written as given: kSow still appears as
    // 00:00:00. Only the code times are corrected.
    h->timeSystem = 1;  // GLONASS time: GPS codes get the leap seconds back
    h->leapSeconds = 18;
    // 14 listed types and one ("X1C") that no RINEX 3 list may carry.
    SetList(h.get(), 0, 'G',
            {"C1C", "L1C", "X1C", "D1C", "S1C", "C1W", "L1W", "S1W", "C2W", "L2W", "D2W", "S2W", "C2L", "L2L",
             "S2L"});
    SetList(h.get(), 1, 'R', {"C1C", "L1C", "D1C", "S1C", "C1P", "L1P", "C2P", "L2P"});
    // The count of a dropped type is dropped with it. X1C is at index 2 with 12, so the expected
    // line runs 10, 11, 13 and on to 24, leaving 14 counts on two lines.
    for (int i = 0; i < 15; ++i) h->obsCountSystem[5][i] = 10 + i;  // G05
    for (int i = 0; i < 8; ++i) h->obsCountSystem[39][i] = i + 1;   // R07
    auto f = Start("V3GOLD.rnx", h.get());
    // kFirstEpoch was not set at creation, so TIME OF FIRST OBS in the expected header matches the
    // time of e1, the first epoch written.
    h->flags = 0;

    ObsEpoch e1;
    e1.time = GpsTime(kWeek, kSow);
    e1.hasPosition = 1;
    // This position is from before the antenna moves, yet the expected header has zeros: a later
    // move also keeps an earlier position out.
    e1.position[0] = 4000000.0;
    {
        SatObs* g = e1.AddSat(5);
        ObsValue* c = AddValue(g, "1C");
        // Stored 18 s short. In GLONASS time the leap seconds are added to GPS codes, which brings
        // the range back to 21000000.125 m, while the code of R07 below is stored without a shift.
        c->codeTime = 21000000.125 / kC - 18.0;
        c->phase = 110354236.789;
        c->snr = 45;
        c->rangeRate = -12345678.0;
        ObsValue* w = AddValue(g, "1W");
        w->codeTime = 21000000.25 / kC - 18.0;
        w->phase = 110354236.5;
        w->snr = 41;
        // Written as digit 1 behind L1W. The 2W signal has no flag, so its phase field has a blank
        // in that place.
        w->flags = ObsValue::kLossOfLock;
        ObsValue* w2 = AddValue(g, "2W");
        w2->codeTime = 21000003.5 / kC - 18.0;
        w2->phase = 85990000.25;
        w2->snr = 38;
        SatObs* r = e1.AddSat(39);
        ObsValue* rc = AddValue(r, "1C");
        rc->codeTime = 19100000.5 / kC;
        rc->phase = 102000000.125;
        rc->snr = 50;
        // The satellite is left out of the count as well, which is why the epoch line says 2 and
        // not 3.
        AddCode(e1.AddSat(65), "1C", 38000000.0);  // no SBAS list: not written
    }
    ASSERT_TRUE(f->WriteEpoch(&e1, h.get()));

    // The antenna starts to move: later positions must not reach the header.
    ObsEpoch e2;
    e2.time = GpsTime(kWeek, kSow + 30.0);
    e2.hasPosition = 1;
    e2.position[0] = 5000000.0;
    AddCode(e2.AddSat(5), "1C", 21000001.0, -18.0);
    h->flags = ObsHeader::kMarker;
    // Kind 1 gives two events before the data: flag 2 with the epoch time, then flag 4 with a
    // blank date and one comment record. The marker name itself does not appear in the file.
    h->markerKind = 1;
    SetText(h->markerName, "????");
    ASSERT_TRUE(f->WriteEpoch(&e2, h.get()));

    // Only a satellite without a type list: no trace, not even the time.
    ObsEpoch e3;
    e3.time = GpsTime(kWeek, kSow + 60.0);
    // WriteEpoch returns true although nothing is written. TIME OF LAST OBS must stay at 30 s and
    // not move to 60 s.
    AddCode(e3.AddSat(70), "1C", 38000000.0);
    h->flags = 0;
    ASSERT_TRUE(f->WriteEpoch(&e3, h.get()));
    f->Close();
    EXPECT_EQ(f->GetLastError(), 0);

    const std::string zero = "         0.000  ";
    const std::vector<std::string> expected = {
        Hdr("     3.00           OBSERVATION DATA    M (MIXED)           ", "RINEX VERSION / TYPE"),
        Hdr("NEP.DLL V3.00                           20210304 050607 UTC ", "PGM / RUN BY / DATE"),
        Hdr("V3SITE                                                      ", "MARKER NAME"),
        Hdr(Blank(60), "MARKER NUMBER"),
        Hdr("        0.0000        0.0000        0.0000                  ", "APPROX POSITION XYZ"),
        Hdr("G   14 C1C L1C D1C S1C C1W L1W S1W C2W L2W D2W S2W C2L L2L  ", "SYS / # / OBS TYPES"),
        Hdr("       S2L                                                  ", "SYS / # / OBS TYPES"),
        Hdr("R    8 C1C L1C D1C S1C C1P L1P C2P L2P                      ", "SYS / # / OBS TYPES"),
        Hdr("    18                                                      ", "LEAP SECONDS"),
        Hdr("  2021     1     1     0     0    0.0000000     GLO         ", "TIME OF FIRST OBS"),
        Hdr("  2021     1     1     0     0   30.0000000     GLO         ", "TIME OF LAST OBS"),
        Hdr("     2                                                      ", "# OF SATELLITES"),
        Hdr("   G05    10    11    13    14    15    16    17    18    19", "PRN / # OF OBS"),
        Hdr("          20    21    22    23    24                        ", "PRN / # OF OBS"),
        Hdr("   R07     1     2     3     4     5     6     7     8      ", "PRN / # OF OBS"),
        Hdr(Blank(60), "END OF HEADER"),
        "> 2021 01 01 00 00  0.0000000  0  2",
        "G05  21000000.125   110354236.789 6      1234.568          45.000    21000000.250  "
        " 110354236.50016        41.000    21000003.500    85990000.250 5         0.000          38.000  " +
            Blank(48),
        "R07  19100000.500   102000000.125 7         0.000          50.000  " + Blank(64),
        "> 2021 01 01 00 00 30.0000000  2",
        ">" + Blank(28) + "  4  1",  // blank date; flag in columns 30-32, count in 33-35
        Hdr("               ***  ANTENNA IS NOW MOVING  ***              ", "COMMENT"),
        "> 2021 01 01 00 00 30.0000000  0  1",
        "G05  21000001.000  " + std::string("         0.000 0") + zero + zero + Blank(160),
    };
    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("V3GOLD.rnx")));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

namespace {

// The smallest version 2 header: a type list and no other flag. Tests add the flags they need with
// |=, so that the list stays switched on.
std::unique_ptr<ObsHeader> SmallV2Header(const std::vector<const char*>& types = {"C1", "L1"})
{
    auto h = NewHeader();
    h->flags = ObsHeader::kTypeLists;
    h->typeCount = static_cast<int32_t>(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        h->typeLetter[i] = types[i][0];
        h->typeBand[i] = types[i][1];
    }
    return h;
}

// An epoch whose satellites each have a 1C code of 20000000 m, with no phase and no position. An
// empty list gives an epoch without satellites.
ObsEpoch EpochWith(double sow, const std::vector<int>& sats)
{
    ObsEpoch e;
    e.time = GpsTime(kWeek, sow);
    for (int s : sats) AddCode(e.AddSat(s), "1C", 20000000.0);
    return e;
}

// Finds the first header line whose label begins in column 61. The size test keeps short data
// lines away from compare, which throws when its start lies beyond the end. If nothing matches,
// the returned text names the label, so a failed comparison shows what was absent.
std::string Line(const std::vector<std::string>& lines, const std::string& label)
{
    for (const std::string& l : lines) {
        if (l.size() == 80 && l.compare(60, label.size(), label) == 0) return l;
    }
    return "(no " + label + ")";
}

} // namespace

TEST_F(RinexWriterTest, NothingPatchedWhenNoEpochWasWritten)
{
    auto h = NewHeader();
    h->flags = ObsHeader::kTypeLists | ObsHeader::kTimeSystem;
    h->leapSeconds = 18;
    SetList(h.get(), 0, 'G', {"C1C", "L1C"});
    auto f = Start("none.rnx", h.get());
    // Read while the file is still open, so the complete header must be on disk as soon as Create
    // returns. This copy is the reference for the comparison after Close.
    const std::string created = ReadAll(dir.File("none.rnx"));
    h->flags = 0;
    // Neither epoch has anything to write: the first has no satellites, and the second has only
    // R08 while the header lists GPS types. Both calls must still succeed.
    ObsEpoch empty = EpochWith(kSow, {});
    ObsEpoch glonassOnly = EpochWith(kSow + 1.0, {40});  // no R list
    EXPECT_TRUE(f->WriteEpoch(&empty, h.get()));
    EXPECT_TRUE(f->WriteEpoch(&glonassOnly, h.get()));
    f->Close();
    EXPECT_EQ(f->GetLastError(), 0);
    const std::string closed = ReadAll(dir.File("none.rnx"));
    EXPECT_EQ(closed, created);
    const std::vector<std::string> lines = CrlfLines(closed);
    ASSERT_EQ(closed.size(), lines.size() * 82u);  // header lines only, 80 + CR LF each
    EXPECT_EQ(lines[0], Hdr("     3.00           OBSERVATION DATA" + Blank(24), "RINEX VERSION / TYPE"));
    EXPECT_EQ(Line(lines, "APPROX POSITION XYZ"),
              Hdr("        0.0000        0.0000        0.0000" + Blank(18), "APPROX POSITION XYZ"));
    // Blank although leapSeconds is 18: this line, like the last time, is filled in only when an
    // epoch has been written.
    EXPECT_EQ(Line(lines, "LEAP SECONDS"), Hdr(Blank(60), "LEAP SECONDS"));
    EXPECT_EQ(Line(lines, "TIME OF LAST OBS"), Hdr(Blank(60), "TIME OF LAST OBS"));
}

TEST_F(RinexWriterTest, VersionLineNamesTheSystemsSeen)
{
    struct Case {
        bool version2;
        bool counts;
        std::vector<int> sats;
        const char* system;
    };
    // The version 2 rows use the first and last numbers of a system: 33 and 64 are both GLONASS,
    // 65 and 96 both SBAS. The pair 1 and 65 crosses systems and gives "M (MIXED)".
    const Case cases[] = {
        {true, false, {1, 2}, "G (GPS)"},        {true, false, {33, 64}, "R (GLONASS)"},
        {true, false, {65, 96}, "S (GEO)"},      {true, false, {1, 65}, "M (MIXED)"},
        {false, false, {1}, "M (MIXED)"},  // version 3 learns systems from the counts only
        {false, true, {1}, "G (GPS)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto h = c.version2 ? SmallV2Header() : NewHeader();
        if (!c.version2) {
            h->flags = ObsHeader::kTypeLists;
            SetList(h.get(), 0, 'G', {"C1C", "L1C"});
        }
        if (c.counts) {
            h->flags |= ObsHeader::kObsCounts;
            // One count for satellite 1 is enough for version 3 to name GPS. The row without
            // counts stays at mixed, although its only satellite is a GPS one.
            h->obsCountSystem[1][0] = 1;
        }
        const std::string name = "sys" + std::to_string(n++) + ".obs";
        auto f = Start(name, h.get());
        ObsEpoch e = EpochWith(kSow, c.sats);
        ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
        f->Close();
        const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File(name)));
        const std::string version = c.version2 ? "     2.11" : "     3.00";
        EXPECT_EQ(lines[0], Hdr(version + Blank(11) + "OBSERVATION DATA    " + text::Left(c.system, 20),
                                "RINEX VERSION / TYPE"));
        // Leap seconds 0: the line stays blank.
        EXPECT_EQ(Line(lines, "LEAP SECONDS"), Hdr(Blank(60), "LEAP SECONDS"));
        EXPECT_EQ(Line(lines, "TIME OF LAST OBS"),
                  Hdr("  2021     1     1     0     0    0.0000000     GPS         ", "TIME OF LAST OBS"));
    }
}

// Each refusal must set its own status, leave existing data alone and keep the object usable:
// WriteEpoch returns false and Close may still be called.
TEST_F(RinexWriterTest, CreateRefusals)
{
    { std::ofstream(dir.File("exists.21o")) << "keep me"; }
    struct Case {
        std::string name;
        int32_t timeSystem;
        int status;
    };
    // The refused names are a file that exists, a path in a folder that does not exist and an
    // empty name. The last row has a usable name but a time system of -1, so it must fail with a
    // different status.
    const Case cases[] = {
        {dir.File("exists.21o"), 0, kStatusObsFileOpen},
        {dir.File("no/such/folder/x.21o"), 0, kStatusObsFileOpen},
        {"", 0, kStatusObsFileOpen},
        {dir.File("tsys.21o"), -1, kStatusTimeSystemUnknown},
    };
    for (const Case& c : cases) {
        auto h = SmallV2Header();
        h->flags |= ObsHeader::kTimeSystem;
        h->timeSystem = c.timeSystem;
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, c.name.c_str());
        EXPECT_FALSE(f.Create(h.get())) << c.name;
        EXPECT_EQ(f.GetLastError(), c.status) << c.name;
        ObsEpoch e = EpochWith(kSow, {1});
        EXPECT_FALSE(f.WriteEpoch(&e, h.get()));
        f.Close();
    }
    // Shows that the existing file was neither truncated nor overwritten by the refused Create.
    EXPECT_EQ(ReadAll(dir.File("exists.21o")), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.File("tsys.21o")));  // refused before creating
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, dir.File("null.21o").c_str());
    EXPECT_FALSE(f.Create(nullptr));
}

namespace {

// Limits the size of files this process writes; a write past it fails (the
// signal that would end the process is ignored for the test).
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered. With the default action, SIGXFSZ would
    // end the process at the first write past the limit; once ignored, the write returns an error
    // instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved_;
        // Only the soft limit is lowered. The hard limit keeps its old value, which is what allows
        // the destructor to raise the soft limit again without special rights.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Undoes the constructor in reverse: first the limit, then the signal handler. The limit
    // applies to the whole process, so an object should live only as long as the writes that are
    // meant to fail.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_);
    }

private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
};

} // namespace

TEST_F(RinexWriterTest, FailedWritesAreReported)
{
    auto h = SmallV2Header();
    {
        // Header lines take 82 bytes with CR LF, so 500 bytes end inside the seventh line and
        // Create fails partway through the header.
        FileSizeLimit limit(500);  // less than the header
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, dir.File("hdr.21o").c_str());
        EXPECT_FALSE(f.Create(h.get()));
        EXPECT_EQ(f.GetLastError(), kStatusWriteError);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("hdr.21o")));  // no half header left behind

    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, dir.File("data.21o").c_str());
    ASSERT_TRUE(f.Create(h.get()));
    // Relies on Create having put the whole header on disk; otherwise the limit below would be too
    // low and the epoch line would not fit either.
    const auto headerBytes = std::filesystem::file_size(dir.File("data.21o"));
    {
        // The epoch line is 32 columns plus 3 for each of the two satellites plus CR LF, which
        // makes exactly 40 bytes. The first data line is therefore the one that fails.
        FileSizeLimit limit(headerBytes + 40);  // the epoch line fits, its data do not
        ObsEpoch e = EpochWith(kSow, {1, 2});
        EXPECT_FALSE(f.WriteEpoch(&e, h.get()));
        EXPECT_EQ(f.GetLastError(), kStatusWriteError);
    }
    // The limit has been lifted by now, so this write would fit. It must still be refused, because
    // the file already ends in an incomplete epoch, and Close must keep the first error.
    ObsEpoch e = EpochWith(kSow + 1.0, {1});
    EXPECT_FALSE(f.WriteEpoch(&e, h.get()));  // the output is dead
    f.Close();
    EXPECT_EQ(f.GetLastError(), kStatusWriteError);
}

TEST_F(RinexWriterTest, EventRecords)
{
    auto h = SmallV2Header();
    h->flags |= ObsHeader::kMarker | ObsHeader::kAntennaId;
    SetText(h->markerName, "BASE");
    SetText(h->antennaNumber, "A1");
    SetText(h->antennaType, "TYPE1");
    auto f = Start("evnt0010.21o", h.get());

    // The antenna type changes alone: a header-records event, on every epoch
    // while it still differs from the header as created.
    h->flags = ObsHeader::kAntennaId;
    SetText(h->antennaType, "TYPE2");
    // No satellites, yet the changed antenna is written. Events do not depend on data, unlike the
    // empty epoch in NothingPatchedWhenNoEpochWasWritten, which had no change to report.
    ObsEpoch e1 = EpochWith(kSow, {});
    ASSERT_TRUE(f->WriteEpoch(&e1, h.get()));
    ASSERT_TRUE(f->WriteEpoch(&e1, h.get()));
    // An external event named by its site.
    h->flags = ObsHeader::kMarker;
    // Kind 3 gives event flag 5 with the epoch time and two records, the marker name and the
    // new-site comment. The expected name has two blanks in front of "EV".
    h->markerKind = 3;
    SetText(h->markerName, "EV");
    ObsEpoch e2 = EpochWith(kSow + 1.5, {});
    ASSERT_TRUE(f->WriteEpoch(&e2, h.get()));
    f->Close();

    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("evnt0010.21o")));
    // Finds the end of the header, so the comparison starts with the first line after it and does
    // not depend on how many header lines there are.
    std::size_t end = 0;
    while (end < lines.size() && lines[end].compare(60, 13, "END OF HEADER") != 0) ++end;
    const std::string antenna = Hdr("A1                  TYPE2" + Blank(35), "ANT # / TYPE");
    const std::vector<std::string> expected = {
        Blank(26) + "  4  1", antenna, Blank(26) + "  4  1", antenna,
        " 21  1  1  0  0  1.5000000  5  2",
        Hdr("  EV" + Blank(56), "MARKER NAME"),
        Hdr("         -->  THIS IS THE START OF A NEW SITE  <---         ", "COMMENT"),
    };
    // The exact number of lines also proves that the epochs without satellites left no epoch line
    // of their own behind the events.
    ASSERT_EQ(lines.size(), end + 1 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[end + 1 + i], expected[i]) << i;
}

TEST_F(RinexWriterTest, TypeListLineBreaks)
{
    // Nine version-2 types fill one line exactly.
    auto h2 = SmallV2Header({"C1", "P1", "L1", "D1", "S1", "P2", "L2", "D2", "S2"});
    Start("nine.21o", h2.get())->Close();
    std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("nine.21o")));
    // Six columns for the count and nine times six for the types make 60, so the content reaches
    // right up to the label.
    EXPECT_EQ(Line(lines, "# / TYPES OF OBSERV"),
              Hdr("     9    C1    P1    L1    D1    S1    P2    L2    D2    S2", "# / TYPES OF OBSERV"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("# / TYPES OF OBSERV") == 60; }),
              1);

    // Thirteen listed types and one that is not listed: still one line.
    auto h3 = NewHeader();
    h3->flags = ObsHeader::kTypeLists;
    SetList(h3.get(), 0, 'G',
            {"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "S1W", "C2W", "L2W", "D2W", "S2W", "C2L", "L2L", "X2L"});
    // The type that is not listed has to be removed before the lines are split. Counted as a
    // fourteenth type it would start a second line, and the header would say 14 instead of 13.
    Start("thirteen.rnx", h3.get())->Close();
    lines = CrlfLines(ReadAll(dir.File("thirteen.rnx")));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("SYS / # / OBS TYPES") == 60; }),
              1);
    EXPECT_EQ(Line(lines, "SYS / # / OBS TYPES"),
              Hdr("G   13 C1C L1C D1C S1C C1W L1W S1W C2W L2W D2W S2W C2L L2L  ", "SYS / # / OBS TYPES"));
}

TEST_F(RinexWriterTest, OversizedHeaderValuesKeepEightyColumns)
{
    auto h = SmallV2Header();
    h->flags |= ObsHeader::kMarker | ObsHeader::kReceiver | ObsHeader::kAntenna | ObsHeader::kInterval |
                ObsHeader::kComments | ObsHeader::kTimeSystem;
    // CR and LF become one blank each, hence the two blanks after "WITH", and the text is then cut
    // at 60 columns. Left in place, the line break would split the header record in two.
    SetText(h->markerName, "A MARKER NAME WITH\r\nA LINE BREAK AND FAR MORE THAN SIXTY CHARACTERS OF TEXT IN IT");
    SetText(h->receiverType, "A RECEIVER TYPE LONGER THAN TWENTY");
    SetText(h->comments[0], "tab\there");
    h->verticalHeight = 3.0e12f;
    h->interval = 1.0e12f;
    // The field has six columns and one goes to the minus sign, so the value is limited to -99999.
    h->leapSeconds = -2000000;
    auto f = Start("wide.21o", h.get());
    ObsEpoch e = EpochWith(kSow, {1});
    e.hasPosition = 1;
    // Limited to the largest number of its 14 columns, 999999999.9999. The negative value next to
    // it loses one digit to the sign and becomes -99999999.9999.
    e.position[0] = 1.0e15;
    e.position[1] = -1.0e15;
    ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
    f->Close();
    const std::string bytes = ReadAll(dir.File("wide.21o"));
    const std::vector<std::string> lines = CrlfLines(bytes);
    std::size_t i = 0;
    // Checks the width of each line before END OF HEADER, which also covers the oversized antenna
    // height, for which no exact text is compared below.
    for (; i < lines.size() && lines[i].compare(60, 13, "END OF HEADER") != 0; ++i) {
        EXPECT_EQ(lines[i].size(), 80u) << lines[i];
    }
    EXPECT_EQ(Line(lines, "MARKER NAME"),
              Hdr("A MARKER NAME WITH  A LINE BREAK AND FAR MORE THAN SIXTY CHA", "MARKER NAME"));
    EXPECT_EQ(Line(lines, "REC # / TYPE / VERS"), Hdr(Blank(20) + "A RECEIVER TYPE LONG" + Blank(20),
                                                      "REC # / TYPE / VERS"));
    EXPECT_EQ(Line(lines, "COMMENT"), Hdr("tab here" + Blank(52), "COMMENT"));
    EXPECT_EQ(Line(lines, "APPROX POSITION XYZ"),
              Hdr("999999999.9999-99999999.9999        0.0000" + Blank(18), "APPROX POSITION XYZ"));
    EXPECT_EQ(Line(lines, "LEAP SECONDS"), Hdr("-99999" + Blank(54), "LEAP SECONDS"));
    EXPECT_EQ(Line(lines, "INTERVAL"), Hdr("999999.999" + Blank(50), "INTERVAL"));
}

TEST_F(RinexWriterTest, PhaseFlagsAndOffsets)
{
    auto h = SmallV2Header({"L1"});
    auto f = Start("phas0010.21o", h.get());
    struct Step {
        double phase;
        uint8_t flags;
        const char* field;
    };
    // Offsets are whole 1e9 cycles; a move of more than 1e9 from the offset
    // takes a new one and marks the slip.
    const Step steps[] = {
        {500.25, ObsValue::kAntiSpoofing, "       500.2504"},
        {1600000000.0, 0, "-400000000.0001"},  // offset 2e9
        {1700000000.0, ObsValue::kAntiSpoofing, "-300000000.0004"},
        {2600000000.5, 0, " 600000000.500 "},
        {2700000000.5, ObsValue::kLossOfLock | ObsValue::kAntiSpoofing, " 700000000.5005"},
        {-1200000000.0, 0, "-200000000.0001"},  // offset -1e9
    };
    for (int k = 0; k < 6; ++k) {
        ObsEpoch e;
        e.time = GpsTime(kWeek, kSow + k);
        ObsValue* v = AddValue(e.AddSat(7), "1C");
        v->phase = steps[k].phase;
        v->flags = steps[k].flags;
        v->snr = 60;  // above 55: digit 9
        ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
    }
    f->Close();
    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("phas0010.21o")));
    // Guards the subtraction below: the size is unsigned, and with fewer than 12 lines the index
    // would wrap around.
    ASSERT_GE(lines.size(), 12u);
    for (int k = 0; k < 6; ++k) {
        // Each step wrote two lines, the epoch line and one data line, so the last 12 lines belong
        // to the six steps and the odd ones hold the phase.
        EXPECT_EQ(lines[lines.size() - 12 + 2 * k + 1], std::string(steps[k].field) + "9") << k;
    }
}

TEST_F(RinexWriterTest, MovingMarkerAtCreateKeepsApproxPosition)
{
    auto h = SmallV2Header();
    h->flags |= ObsHeader::kMarker;
    // The marker is already moving when the file is created, so the position of the epoch must not
    // replace the zeros. The version line is still updated to GPS, which shows that only the
    // position is held back.
    h->markerKind = 1;
    SetText(h->markerName, "????");
    auto f = Start("kine0010.21o", h.get());
    h->flags = 0;
    ObsEpoch e = EpochWith(kSow, {1});
    e.hasPosition = 1;
    e.position[0] = 1234.5;
    ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
    f->Close();
    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("kine0010.21o")));
    EXPECT_EQ(Line(lines, "APPROX POSITION XYZ"),
              Hdr("        0.0000        0.0000        0.0000" + Blank(18), "APPROX POSITION XYZ"));
    EXPECT_EQ(Line(lines, "RINEX VERSION / TYPE"),
              Hdr("     2.11           OBSERVATION DATA    G (GPS)             ", "RINEX VERSION / TYPE"));
}

TEST_F(RinexWriterTest, DualFrequencyFromTheTypeLists)
{
    auto h = NewHeader();
    h->flags = ObsHeader::kTypeLists;
    SetList(h.get(), 0, 'G', {"C1C", "L1C"});
    auto f = Start("dual1.rnx", h.get());
    EXPECT_FALSE(f->IsDualFrequency());
    f->Close();
    // One type of band 2 in a second list is enough; the GPS list still has band 1 only. SetList
    // also raises the number of systems to 2, so the new list is seen.
    SetList(h.get(), 1, 'R', {"C2P"});
    auto g = Start("dual2.rnx", h.get());
    EXPECT_TRUE(g->IsDualFrequency());
    EXPECT_EQ(g->GetHeader()->systemTypeCount[1], 1);
}

TEST_F(RinexWriterTest, ApproxPositionOnlyFromEpochsWithAGoodFix)
{
    auto h = SmallV2Header();
    auto f = Start("appr0010.21o", h.get());
    struct Step {
        bool hasPosition;
        uint16_t quality;
        double x;
    };
    // The last epoch with a position below quality 2000 wins.
    const Step steps[] = {{true, 100, 1111.0}, {false, 0, 2222.0}, {true, 2000, 3333.0}, {true, 1999, 4444.0},
                          {false, 0, 5555.0}};
    for (int k = 0; k < 5; ++k) {
        ObsEpoch e = EpochWith(kSow + k, {1});
        e.hasPosition = steps[k].hasPosition;
        e.positionQuality = steps[k].quality;
        e.position[0] = steps[k].x;
        ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
    }
    f->Close();
    EXPECT_EQ(Line(CrlfLines(ReadAll(dir.File("appr0010.21o"))), "APPROX POSITION XYZ"),
              Hdr("     4444.0000        0.0000        0.0000" + Blank(18), "APPROX POSITION XYZ"));
}

TEST_F(RinexWriterTest, Version2HeaderAlwaysGivesWavelengthFactors)
{
    struct Case {
        int32_t l1, l2;
        const char* content;
    };
    // A factor the header leaves unset (0) is the full cycle; others are kept.
    const Case cases[] = {{0, 0, "     1     1"}, {1, 2, "     1     2"}, {2, 0, "     2     1"}};
    int n = 0;
    for (const Case& c : cases) {
        auto h = SmallV2Header();  // no flag asks for the line
        h->wavelengthFactorL1 = c.l1;
        h->wavelengthFactorL2 = c.l2;
        const std::string name = "wl" + std::to_string(n++) + ".21o";
        Start(name, h.get())->Close();
        EXPECT_EQ(Line(CrlfLines(ReadAll(dir.File(name))), "WAVELENGTH FACT L1/2"),
                  Hdr(std::string(c.content) + Blank(48), "WAVELENGTH FACT L1/2"));
    }
}

TEST_F(RinexWriterTest, Version2L2ComesFromTheCivilSignalWhenNoPCodePhase)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> phases;  // code, L2 phase (0: code only)
        double l2;                                           // expected L2 field
        double d2;                                           // expected D2 field
    };
    // Each entry's Doppler (-1e-4 x range rate) is a thousandth of its phase
    // in whole cycles, so that D2 names the entry it came from.
    const Case cases[] = {
        {"P-code and civil phase: P-code", {{"2W", 81000000.5}, {"2L", 82000000.25}}, 81000000.5, 81000.0},
        {"civil phase only", {{"2S", 82000000.25}}, 82000000.25, 82000.0},
        {"P-code code only beside a civil phase", {{"2W", 0.0}, {"2X", 83000000.75}}, 83000000.75, 83000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = SmallV2Header({"P2", "L2", "D2", "C2"});
        // The loop variable is a reference into the array, so its distance from the start is the
        // index of the row and gives each file its own name.
        const std::string name = std::string("l2") + std::to_string(&c - cases) + ".21o";
        auto f = Start(name, h.get());
        ObsEpoch e;
        e.time = GpsTime(kWeek, kSow);
        SatObs* s = e.AddSat(7);
        for (const auto& [code, phase] : c.phases) {
            ObsValue* v = AddValue(s, code);
            // The two codes differ by 1.25 m, so the P2 and C2 fields show which signal they were
            // taken from.
            v->codeTime = (code[1] == 'W' ? 21000003.5 : 21000002.25) / kC;
            v->phase = phase;
            // A phase of 81000000.5 gives a range rate of -810000000, and times -1e-4 this is a D2
            // of 81000.000.
            v->rangeRate = -10.0 * std::floor(phase);
        }
        ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
        f->Close();
        const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File(name)));
        // Four types fit on one line and there is one satellite, so the last line of the file
        // holds the whole observation.
        const std::string& data = lines.back();
        const bool hasP = c.phases[0].first[1] == 'W';
        // The P2 field stays blank without a P code; the civil code must not stand in for it,
        // although the civil phase does for L2.
        EXPECT_EQ(data.substr(0, 16), hasP ? "  21000003.500  " : Blank(16));
        EXPECT_EQ(data.substr(16, 14), text::Fixed(c.l2, 14, 3));
        EXPECT_EQ(data.substr(32, 14), text::Fixed(c.d2, 14, 3));
        EXPECT_EQ(data.substr(48, 14), "  21000002.250");  // C2: the civil code
    }
}

TEST_F(RinexWriterTest, ObservationFieldsAreWhatPrintfWrites)
{
    // Values near every rounding boundary and across the magnitudes of
    // phases, ranges and Dopplers, each checked against "%14.3f".
    std::vector<double> values = {0.0004,      -0.0004,     0.0005,       -0.0005,     0.0015,     1.0005,
                                  -2.0015,     123.4565,    999999999.9995, -99999999.9995, 1e9,  -1e9,
                                  0.1,         -0.1,        2.675,        1.00049999999, 7.0,    -12.3455};
    uint64_t x = 88172645463325252ull;  // xorshift: the same values on every run
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    while (values.size() < 4800) {
        const double mantissa = static_cast<double>(next() % 1000000007) / 1000000007.0;
        // Powers from 1e-3 to 1e9, so small values that round to 0.000 occur as well as ones that
        // fill the field.
        const double magnitude = std::pow(10.0, static_cast<double>(next() % 13) - 3.0);
        double v = mantissa * magnitude * ((next() & 1) ? -1.0 : 1.0);
        if (next() % 4 == 0) v = std::round(v * 1000.0) / 1000.0 + 0.0005;  // a tie in decimal
        // Beyond 1e9 the writer would take an offset off the phase, and the field could no longer
        // be compared with the plain printf text.
        if (std::fabs(v) <= 1e9 && v != 0.0) values.push_back(v);
    }
    auto h = SmallV2Header({"L1"});
    auto f = Start("fmt0010.21o", h.get());
    // 24 values go into each epoch, one per satellite G01 to G24, so 4800 values make 200 epochs.
    // The order in the file is the order in the vector, which the check below relies on.
    for (std::size_t k = 0; k < values.size(); k += 24) {
        ObsEpoch e;
        e.time = GpsTime(kWeek, kSow + static_cast<double>(k));
        for (std::size_t i = k; i < values.size() && i < k + 24; ++i)
            AddValue(e.AddSat(static_cast<int>(i - k) + 1), "1C")->phase = values[i];
        ASSERT_TRUE(f->WriteEpoch(&e, h.get()));
    }
    f->Close();
    const std::vector<std::string> lines = CrlfLines(ReadAll(dir.File("fmt0010.21o")));
    std::size_t i = 0;
    int checked = 0;
    for (const std::string& l : lines) {
        // The length alone is enough to pick them out: header lines have 80 columns, and the epoch
        // and continuation lines with their 12 satellites have 68.
        if (l.size() != 16) continue;  // the data lines: one phase field each
        char expected[32];
        std::snprintf(expected, sizeof expected, "%14.3f", values[i]);
        // A value wider than the field is left blank rather than shifting columns.
        const std::string field = std::strlen(expected) > 14 ? Blank(14) : expected;
        EXPECT_EQ(l.substr(0, 14), field) << std::setprecision(17) << values[i];
        ++i;
        ++checked;
    }
    // The loop only sees lines that exist, so this comparison is what reveals phases that were not
    // written at all.
    EXPECT_EQ(checked, static_cast<int>(values.size()));
}

}  // namespace rinex_rinex_obs_writer_tests
