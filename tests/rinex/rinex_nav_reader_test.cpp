// Navigation, meteorological and SBAS readers on hand-made files written from
// the RINEX format tables and on public files.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "naming/name_templates.h"
#include "rinex/rinex_met_reader.h"
#include "rinex/rinex_nav_reader.h"
#include "rinex/rinex_sbas_reader.h"
#include "support/test_support.h"

namespace rinex_rinex_nav_reader_tests {

using testsupport::DataFile;
using testsupport::ScratchDir;

namespace {

// A header line: content in columns 1-60, the label from column 61.
std::string H(const std::string& content, const std::string& label)
{
    // resize pads short content and cuts long content, so the label starts at offset 60 whatever
    // is passed in.
    std::string s = content;
    s.resize(60, ' ');
    return s + label + "\n";
}

std::string Write(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.File(name);
    // Binary mode keeps the line ends as written. The temporary stream is closed at the end of the
    // statement, so the file is complete before its path is returned, and a name used again is
    // overwritten.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The first record of cbw10010.21n as written there (RINEX 2, 3X layout).
const char* const kGpsRecordV2 =
    " 1 21  1  1  2  0  0.0 7.874774746600D-04-5.911715561520D-12 0.000000000000D+00\n"
    "    5.200000000000D+01-7.362500000000D+01 4.318037039040D-09 2.893520298160D-02\n"
    "   -3.784894943240D-06 1.022444642150D-02 1.076608896260D-06 5.153693731310D+03\n"
    "    4.392000000000D+05-2.048909664150D-08-8.087355908090D-01 1.639127731320D-07\n"
    "    9.768924307380D-01 2.808437500000D+02-1.397998286750D+00-7.989976244970D-09\n"
    "   -1.632210876520D-10 1.000000000000D+00 2.138000000000D+03 0.000000000000D+00\n"
    "    2.000000000000D+00 0.000000000000D+00 4.656612873080D-09 5.200000000000D+01\n"
    "    4.320180000000D+05 4.000000000000D+00\n";

std::string NavHeaderV2()
{
    return H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE") +
           H("test                test                20210102 00:06:44UTC", "PGM / RUN BY / DATE") +
           H("    0.7451D-08 -0.1490D-07 -0.5960D-07  0.1192D-06", "ION ALPHA") +
           H("    0.9011D+05 -0.6554D+05 -0.1311D+06  0.4588D+06", "ION BETA") +
           H("   -0.186264514923D-08-0.106581410364D-13    61440     2139", "DELTA-UTC: A0,A1,T,W") +
           H("    18", "LEAP SECONDS") + H("", "END OF HEADER");
}

std::string NavHeaderV3()
{
    // The order of the lines is part of the test. A GAL line follows GPSA, so a reader that lets
    // the last ionosphere line win ends up with wrong alpha values; GAUT precedes GPUT, so one
    // that keeps the first time correction gets a wrong a0.
    return H("     3.04           NAVIGATION DATA     MIXED", "RINEX VERSION / TYPE") +
           H("GPSA   7.4506e-09 -1.4901e-08 -5.9605e-08  1.1921e-07", "IONOSPHERIC CORR") +
           H("GAL    6.6250e+01 -1.6406e-01 -2.4719e-03  0.0000e+00", "IONOSPHERIC CORR") +
           H("GPSB   9.0112e+04 -6.5536e+04 -1.3107e+05  4.5875e+05", "IONOSPHERIC CORR") +
           H("GAUT  1.8626451492E-09-8.881784197E-16 432000 2138", "TIME SYSTEM CORR") +
           H("GPUT -3.7252902985E-09-1.065814104E-14  61440 2139", "TIME SYSTEM CORR") +
           H("    18    18  1929     7GPS", "LEAP SECONDS") + H("", "END OF HEADER");
}

// G19 of CBW100NLD_R_20210010000_01D_MN.rnx: the standard layout (4X) or the
// older one (3X) of the broadcast-orbit lines.
std::string GpsRecordV3(bool standard)
{
    // Values are 19 characters wide and a minus sign may touch the number before it, as in
    // e-09-1.57, so they can be split by column only. The indent is added below, which lets both
    // layouts share the same digits.
    const char* lines[] = {"6.000000000000e+00 1.163437500000e+02 3.970522531058e-09-1.575377666883e+00",
                           "6.401911377907e-06 8.984091808088e-03 4.652887582779e-06 5.153612680435e+03",
                           "4.823840000000e+05-9.126961231232e-08-1.761026879232e+00 1.937150955200e-07",
                           "9.812735783490e-01 3.014375000000e+02 1.765909305416e+00-7.984261147953e-09",
                           "3.285851154604e-10 1.000000000000e+00 2.138000000000e+03 0.000000000000e+00",
                           "2.000000000000e+00 0.000000000000e+00-1.536682248116e-08 6.000000000000e+00",
                           "4.794000000000e+05 0.000000000000e+00 0.000000000000e+00 0.000000000000e+00"};
    std::string s = "G19 2021 01 01 13 59 44-5.763163790107e-05 5.002220859751e-12 0.000000000000e+00\n";
    for (const char* l : lines) s += std::string(standard ? "     " : "    ") + l + "\n";
    return s;
}

std::string OtherRecordV3(const std::string& id, int lines)
{
    // Only the system letter and the number of lines matter here, because the reader is expected
    // to pass over these records without using their numbers.
    std::string s = id + " 2021 01 01 00 00 00-1.015245274175e-03-7.972289495228e-12 0.000000000000e+00\n";
    for (int i = 0; i < lines; ++i) s += "     1.000000000000e+00 1.189062500000e+01 1.053258158144e-09-2.551395311193e+00\n";
    return s;
}

// Each line holds a coordinate, its velocity, its acceleration and one further value; the 5 that
// ends the second orbit line is what frequencyNumber is checked against.
const char* const kGloRecordV3 =
    "R07 2021 01 01 11 15 00-4.201009869580e-05 0.000000000000e+00 2.880000000000e+04\n"
    "     1.817068505860e+04 8.184757232670e-01 2.793967723850e-09 0.000000000000e+00\n"
    "     1.594814404300e+04 7.562503814700e-01 9.313225746150e-10 5.000000000000e+00\n"
    "     8.090271484380e+03-3.345663070680e+00-2.793967723850e-09 0.000000000000e+00\n";

// Has the line shape of the GLONASS record but other closing values: 32767 on the second orbit
// line is read as ura, and 137 on the third as iodn.
const char* const kGeoRecordV3 =
    "S23 2021 01 01 00 01 04 0.000000000000e+00 0.000000000000e+00 8.640800000000e+04\n"
    "     3.929713920000e+04 0.000000000000e+00 0.000000000000e+00 0.000000000000e+00\n"
    "     1.496376000000e+04 0.000000000000e+00 0.000000000000e+00 3.276700000000e+04\n"
    "     0.000000000000e+00 0.000000000000e+00 0.000000000000e+00 1.370000000000e+02\n";

} // namespace

// ---- Probes

TEST(RinexCompanionProbe, FirstLineDecidesTheKind)
{
    // The values index the readers array below, so both must keep the same order.
    enum Kind { Nav, Glo, Geo, Met, Sbas };
    struct Case {
        const char* line;
        Kind kind;
        int status;
    };
    // These strings need names because the cases hold only their c_str pointers, which stay valid
    // no longer than the strings themselves.
    const std::string nav = H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE");
    // The content is 35 characters and the padding 25, so the line ends just where the label
    // should begin.
    const std::string exactly60 = std::string("     2.11           N: GPS NAV DATA").append(25, ' ') + "\n";
    // Case counts in the label, which is refused in lower case, but not in the kind letter: the
    // lower-case g further down is accepted.
    const std::string lower = H("     2.11           N: GPS NAV DATA", "rinex version / type");
    // The same version 1.0 is accepted for a meteorological file and refused for a navigation
    // file.
    const std::string met1 = H("     1.0            METEOROLOGICAL DATA", "RINEX VERSION / TYPE");
    const std::string nav1 = H("     1.0            N: GPS NAV DATA", "RINEX VERSION / TYPE");
    const std::string lowerLetter = H("     2.10           g: GLONASS NAV DATA", "RINEX VERSION / TYPE");
    const std::string geo = H("     2.10           H: GEO NAV MSG DATA", "RINEX VERSION / TYPE");
    const std::string sbas = H("     2.11           B: SBAS DATA", "RINEX VERSION / TYPE");
    // 0 means accepted and 2 means not a file of this kind. An empty file also gives 2; 1 is left
    // for a file that cannot be opened, as checked after the loop.
    const Case cases[] = {
        {nav.c_str(), Nav, 0},         {nav.c_str(), Glo, 2},        {exactly60.c_str(), Nav, 2},
        {lower.c_str(), Nav, 2},       {met1.c_str(), Met, 0},       {nav1.c_str(), Nav, 2},
        {lowerLetter.c_str(), Glo, 0}, {geo.c_str(), Geo, 0},        {sbas.c_str(), Sbas, 0},
        {sbas.c_str(), Met, 2},        {"", Nav, 2},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string path = Write(dir, "probe.txt", c.line);
        // New readers for each case, so that no result can depend on the file opened before.
        RinexNavReader n;
        RinexGloNavReader g;
        RinexGeoNavReader h;
        RinexMetReader m;
        SbasBReader b;
        RinexTextReader* readers[] = {&n, &g, &h, &m, &b};
        EXPECT_EQ(readers[c.kind]->Open(path.c_str()), c.status) << c.line;
    }
    RinexNavReader missing;
    EXPECT_EQ(missing.Open(dir.File("none.21n").c_str()), 1);
}

// ---- GPS navigation

TEST(RinexNavReader, Version2HeaderAndRecord)
{
    ScratchDir dir;
    // The second record has a blank transmission time; the third is cut.
    std::string second = kGpsRecordV2;
    // rfind finds the last line, which begins with the transmission time 4.32018e5, and everything
    // from there on is replaced by blanks. The line itself stays, so the record keeps its eight
    // lines and the next one starts where it should.
    second.replace(second.rfind("    4.32"), std::string::npos, "                       \n");
    const std::string path = Write(dir, "test0010.21n", NavHeaderV2() + kGpsRecordV2 + second + " 2 21  1  1  2  0\n");
    RinexNavReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    const RinexNavHeader& h = r.GetHeader();
    EXPECT_DOUBLE_EQ(h.version, 2.11);
    EXPECT_STREQ(h.program, "test");
    EXPECT_DOUBLE_EQ(h.alpha[0], 0.7451e-08);
    EXPECT_DOUBLE_EQ(h.alpha[3], 0.1192e-06);
    EXPECT_DOUBLE_EQ(h.beta[2], -0.1311e+06);
    EXPECT_DOUBLE_EQ(h.a0, -0.186264514923e-08);
    EXPECT_DOUBLE_EQ(h.a1, -0.106581410364e-13);
    EXPECT_EQ(h.tot, 61440);
    EXPECT_EQ(h.wnt, 2139);
    EXPECT_EQ(h.leapSeconds, 18);
    // 0xFB is 0xFF without bit 2.
    EXPECT_EQ(h.flags, 0xFBu);  // all but COMMENT
    EXPECT_GT(r.GetDataStart(), 0);

    RinexNavRecord rec;
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    const RinexGpsNavBody& g = rec.gps;
    EXPECT_EQ(rec.sat, 1);
    EXPECT_EQ(rec.system, RinexNavRecord::kGps);
    // The year stays as the file writes it, two digits here and 2021 in a version 3 record.
    // Turning it into a full year is left to the file date functions tested further down.
    EXPECT_EQ(g.year, 21);
    EXPECT_EQ(g.month, 1);
    EXPECT_EQ(g.hour, 2);
    EXPECT_DOUBLE_EQ(g.clockBias, 7.874774746600e-04);
    EXPECT_DOUBLE_EQ(g.clockDrift, -5.911715561520e-12);
    // Orbit values are numbered through at four to a line: the third value of the fifth orbit line
    // is orbit[4 * 4 + 2] = orbit[18], the week. The numbering ends at orbit[23]; the first value
    // of the seventh line goes to transmissionTime instead.
    EXPECT_DOUBLE_EQ(g.orbit[0], 52.0);                  // IODE
    EXPECT_DOUBLE_EQ(g.orbit[3], 2.893520298160e-02);    // M0
    EXPECT_DOUBLE_EQ(g.orbit[7], 5.153693731310e+03);    // sqrt(A)
    EXPECT_DOUBLE_EQ(g.orbit[8], 439200.0);              // Toe
    EXPECT_DOUBLE_EQ(g.orbit[18], 2138.0);               // week
    EXPECT_DOUBLE_EQ(g.orbit[23], 52.0);                 // IODC
    EXPECT_DOUBLE_EQ(g.transmissionTime, 432018.0);
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    // A blank field must give this marker and not 0, because 0 is a possible time of week.
    EXPECT_EQ(rec.gps.transmissionTime, RinexGpsNavBody::kNoTransmissionTime);
    // The third record has only the start of its first line. Such a remainder counts as the end of
    // the data, result 4, and not as a record with empty fields.
    EXPECT_EQ(r.ReadRecord(&rec), 4);
    // Back to the first record.
    r.Rewind();
    // The end had been reached before the rewind, so this also shows that a reader can be used
    // again after result 4.
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_DOUBLE_EQ(rec.gps.transmissionTime, 432018.0);
}

TEST(RinexNavReader, HeaderFaults)
{
    ScratchDir dir;
    struct Case {
        std::string text;
        int result;
    };
    const std::string version = H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE");
    // Two cases are valid and two are not. A file that stops before END OF HEADER is invalid even
    // if each of its lines is good, while unknown labels and comments are passed over.
    const Case cases[] = {
        {version + H("", "END OF HEADER"), 0},
        {version + H("    18", "LEAP SECONDS"), 2},                                      // no END OF HEADER
        {H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE") + version.substr(0, 20) + "G" +
             version.substr(21) + H("", "END OF HEADER"),
         2},                                                                            // a second version line of another kind
        {version + H("just a line", "SOMETHING ELSE") + H("", "COMMENT") + H("", "END OF HEADER"), 0},
    };
    for (const Case& c : cases) {
        const std::string path = Write(dir, "h.21n", c.text);
        RinexNavReader r;
        // Open has to succeed in all four cases, as they share the same good first line; the
        // faults lie further down and are for ReadHeader to find.
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.ReadHeader(), c.result) << c.text;
    }
}

TEST(RinexNavReader, Version3HeaderTakesTheGpsParameters)
{
    ScratchDir dir;
    const std::string path = Write(dir, "mixed.rnx", NavHeaderV3());
    RinexNavReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    const RinexNavHeader& h = r.GetHeader();
    EXPECT_DOUBLE_EQ(h.alpha[0], 7.4506e-09);
    EXPECT_DOUBLE_EQ(h.alpha[3], 1.1921e-07);
    EXPECT_DOUBLE_EQ(h.beta[0], 9.0112e+04);
    EXPECT_DOUBLE_EQ(h.beta[3], 4.5875e+05);
    EXPECT_DOUBLE_EQ(h.a0, -3.7252902985e-09);
    EXPECT_DOUBLE_EQ(h.a1, -1.065814104e-14);
    EXPECT_EQ(h.tot, 61440);
    EXPECT_EQ(h.wnt, 2139);
    EXPECT_EQ(h.leapSeconds, 18);
    // Tests four bits only. This header has no program line, unlike the version 2 one, so the full
    // 0xFB is not asked for.
    EXPECT_EQ(h.flags & 0x78u, 0x78u);
}

TEST(RinexNavReader, Version3RecordsOfEverySystemAndBothLayouts)
{
    ScratchDir dir;
    // G (standard), E (skipped), G (3X), C (skipped), R, S, a 3.05-style R with
    // a fifth line, then G again.
    std::string glo5 = kGloRecordV3;
    // The reader has to step over this extra line; taken for the start of a record, it would upset
    // the result list expected below.
    glo5 += "     0.000000000000e+00 0.000000000000e+00 0.000000000000e+00 0.000000000000e+00\n";
    const std::string text = NavHeaderV3() + GpsRecordV3(true) + OtherRecordV3("E01", 7) + GpsRecordV3(false) +
                             OtherRecordV3("C05", 7) + kGloRecordV3 + kGeoRecordV3 + glo5 + OtherRecordV3("J01", 7) +
                             GpsRecordV3(true);
    const std::string path = Write(dir, "mixed.rnx", text);
    RinexNavReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    std::vector<int> results;
    std::vector<RinexNavRecord> records;
    // The limit of 20 is well above the ten results expected, so a reader that does not stop fails
    // the comparison and does not hang the test.
    for (int i = 0; i < 20; ++i) {
        // Constructed anew in each turn, so a field the reader leaves unset cannot show the value
        // of an earlier record.
        RinexNavRecord rec;
        const int result = r.ReadRecord(&rec);
        results.push_back(result);
        if (result == 0) records.push_back(rec);
        if (result != 0 && result != 2) break;
    }
    // One result for each record in file order: 2 stands for the Galileo, BeiDou and QZSS records
    // read past, and 4 for the end. A skip that took a line too many or too few would disturb the
    // entries after it.
    EXPECT_EQ(results, (std::vector<int>{0, 2, 0, 2, 0, 0, 0, 2, 0, 4}));
    ASSERT_EQ(records.size(), 6u);
    // Satellites of all systems share one numbering. GLONASS slot 7 becomes 32 + 7 = 39, and S23
    // becomes 45 + 23 = 68.
    const int sats[] = {19, 19, 39, 68, 39, 19};
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].sat, sats[i]) << i;

    // Both layouts give the same values.
    for (const RinexNavRecord* g : {&records[0], &records[1], &records[5]}) {
        EXPECT_EQ(g->system, RinexNavRecord::kGps);
        EXPECT_EQ(g->gps.year, 2021);
        EXPECT_EQ(g->gps.minute, 59);
        EXPECT_DOUBLE_EQ(g->gps.second, 44.0);
        EXPECT_DOUBLE_EQ(g->gps.clockBias, -5.763163790107e-05);
        EXPECT_DOUBLE_EQ(g->gps.orbit[0], 6.0);
        EXPECT_DOUBLE_EQ(g->gps.orbit[1], 116.34375);
        EXPECT_DOUBLE_EQ(g->gps.orbit[7], 5.153612680435e+03);
        EXPECT_DOUBLE_EQ(g->gps.orbit[15], -7.984261147953e-09);
        EXPECT_DOUBLE_EQ(g->gps.orbit[23], 6.0);
        EXPECT_DOUBLE_EQ(g->gps.transmissionTime, 479400.0);
    }
    const RinexGloNavRecord& glo = records[2].glo;
    EXPECT_EQ(records[2].system, RinexNavRecord::kGlonass);
    // The slot stays 7 in the GLONASS body, whereas the common record around it gives the
    // satellite as 39.
    EXPECT_EQ(glo.slot, 7);
    EXPECT_EQ(glo.hour, 11);
    EXPECT_DOUBLE_EQ(glo.clockBias, -4.201009869580e-05);
    EXPECT_DOUBLE_EQ(glo.frameTime, 28800.0);
    EXPECT_DOUBLE_EQ(glo.x, 1.817068505860e+04);
    EXPECT_DOUBLE_EQ(glo.vz, -3.345663070680);
    EXPECT_DOUBLE_EQ(glo.frequencyNumber, 5.0);
    const RinexGeoNavRecord& geo = records[3].geo;
    EXPECT_EQ(records[3].system, RinexNavRecord::kSbas);
    EXPECT_EQ(geo.sat, 68);  // S23 is PRN 123
    EXPECT_DOUBLE_EQ(geo.transmissionTime, 86408.0);
    EXPECT_DOUBLE_EQ(geo.x, 3.929713920000e+04);
    EXPECT_DOUBLE_EQ(geo.ura, 32767.0);
    EXPECT_DOUBLE_EQ(geo.iodn, 137.0);
}

TEST(RinexNavReader, MixedPublicFileKeepsItsGpsRecords)
{
    RinexNavReader r;
    ASSERT_EQ(r.Open(DataFile("CBW100NLD_R_20210010000_01D_MN.rnx").c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    // C05, C19, E01, E33 are read past; G19 and G20 kept.
    std::vector<int> results;
    std::vector<int> sats;
    RinexNavRecord rec;
    // Goes on after a skipped record (2) as after a kept one (0), and stops at the first other
    // result, which is recorded too.
    for (int result = 0; result == 0 || result == 2;) {
        result = r.ReadRecord(&rec);
        results.push_back(result);
        if (result == 0) sats.push_back(rec.sat);
    }
    EXPECT_EQ(results, (std::vector<int>{2, 2, 2, 2, 0, 0, 4}));
    EXPECT_EQ(sats, (std::vector<int>{19, 20}));
}

// ---- GLONASS and GEO navigation

TEST(RinexGloNavReader, PublicFilesHeaderAndFirstRecord)
{
    RinexGloNavReader r;
    ASSERT_EQ(r.Open(DataFile("brdc0910.09g").c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    const RinexGloNavHeader& h = r.GetHeader();
    EXPECT_DOUBLE_EQ(h.version, 2.01);
    EXPECT_EQ(h.corrYear, 2009);
    EXPECT_EQ(h.corrMonth, 4);
    EXPECT_EQ(h.corrDay, 1);
    EXPECT_DOUBLE_EQ(h.corrToSystemTime, 0.158790498972e-06);
    EXPECT_TRUE(h.flags & RinexGloNavHeader::kCorrection);

    // A second file with a second reader: the first is used for its time correction, this one for
    // leap seconds and records.
    RinexGloNavReader a;
    ASSERT_EQ(a.Open(DataFile("amel0010.21g").c_str()), 0);
    ASSERT_EQ(a.ReadHeader(), 0);
    EXPECT_EQ(a.GetHeader().leapSeconds, 18);
    RinexGloNavRecord rec;
    ASSERT_EQ(a.ReadRecord(&rec), 0);
    // " 1 20 12 31 23 45  0.0 7.282570004460D-05 0.000000000000D+00 7.380000000000D+04"
    EXPECT_EQ(rec.slot, 1);
    EXPECT_EQ(rec.year, 20);
    EXPECT_EQ(rec.month, 12);
    EXPECT_EQ(rec.day, 31);
    EXPECT_EQ(rec.minute, 45);
    EXPECT_DOUBLE_EQ(rec.clockBias, 7.282570004460e-05);
    EXPECT_DOUBLE_EQ(rec.frameTime, 7.38e4);
    EXPECT_DOUBLE_EQ(rec.x, -1.488799804690e+03);
    EXPECT_DOUBLE_EQ(rec.vx, -2.196182250980);
    EXPECT_DOUBLE_EQ(rec.ay, 0.0);
    EXPECT_DOUBLE_EQ(rec.frequencyNumber, 1.0);
    EXPECT_DOUBLE_EQ(rec.z, 2.193169775390e+04);
    // Starts at 1 because the first record has been read above.
    int records = 1;
    while (a.ReadRecord(&rec) == 0) ++records;
    EXPECT_EQ(records, 6);
}

TEST(RinexNavFileDates, FirstRecordGivesYearAndDay)
{
    ScratchDir dir;
    const std::string glo = H("     2.01           GLONASS NAV DATA", "RINEX VERSION / TYPE") + H("", "END OF HEADER");
    // This is a format string: %02d receives the two-digit year, and nothing else in it may
    // contain a percent sign. The filled text is four lines of about 80 characters and fits the
    // buffer of 512.
    const std::string rec =
        " 3 %02d  1 15  0 15  0.0 1.000000000000D-05 0.000000000000D+00 0.000000000000D+00\n"
        "    1.000000000000D+04 1.000000000000D+00 0.000000000000D+00 0.000000000000D+00\n"
        "    1.000000000000D+04 1.000000000000D+00 0.000000000000D+00 0.000000000000D+00\n"
        "    1.000000000000D+04 1.000000000000D+00 0.000000000000D+00 0.000000000000D+00\n";
    char buf[512];
    struct Case {
        int yy;
        int year;
    };
    // One year on each side of the turn of the century: 9 has to become 2009 and 85 has to become
    // 1985.
    for (const Case c : {Case{9, 2009}, Case{85, 1985}}) {
        std::snprintf(buf, sizeof buf, rec.c_str(), c.yy);
        const std::string path = Write(dir, "date.09g", glo + buf);
        // Neither start value can be a real date, so a function that returned true without setting
        // its outputs would be noticed.
        int doy = -1, year = -1;
        ASSERT_TRUE(GetGloNavFileDate(path.c_str(), &doy, &year));
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(doy, 15);
    }
    int doy = -1, year = -1;
    ASSERT_TRUE(GetNavFileDate(DataFile("brdc1820.10n").c_str(), &doy, &year));
    EXPECT_EQ(year, 2010);
    // 1 July: the first six months of 2010 have 181 days.
    EXPECT_EQ(doy, 182);
    // The mixed file's first kept record (G19) dates it.
    ASSERT_TRUE(GetNavFileDate(DataFile("CBW100NLD_R_20210010000_01D_MN.rnx").c_str(), &doy, &year));
    EXPECT_EQ(year, 2021);
    EXPECT_EQ(doy, 1);

    // Failures leave the outputs alone.
    doy = year = -7;
    // A valid header with no record behind it has nothing to take a date from.
    const std::string headerOnly = Write(dir, "empty.09g", glo);
    EXPECT_FALSE(GetGloNavFileDate(headerOnly.c_str(), &doy, &year));
    // A GPS file offered to the GLONASS function. The lines that follow try a file that does not
    // exist and a GLONASS file read as meteorological.
    EXPECT_FALSE(GetGloNavFileDate(DataFile("brdc1820.10n").c_str(), &doy, &year));
    EXPECT_FALSE(GetGeoNavFileDate(dir.File("none.21h").c_str(), &doy, &year));
    EXPECT_FALSE(GetMetFileDate(DataFile("brdc0910.09g").c_str(), &doy, &year));
    // Checked once after all four failures; a write by any of them would have replaced the -7.
    EXPECT_EQ(doy, -7);
    EXPECT_EQ(year, -7);
    ASSERT_TRUE(GetMetFileDate(DataFile("abvi0010.15m").c_str(), &doy, &year));
    EXPECT_EQ(year, 2015);
    EXPECT_EQ(doy, 1);
}

TEST(RinexNavFileDates, NameTemplatesDateEveryCompanionKind)
{
    struct Case {
        const char* file;
        char letter;
        int year;
        int dayOfYear;
    };
    // The dates come from the first record and not from the name: amel0010.21g is named for day 1
    // of 2021, but its first record is of 31 December 2020, day 366 of a leap year.
    const Case cases[] = {
        {"brdc1820.10n", 'N', 2010, 182}, {"brdc0910.09g", 'G', 2009, 91}, {"abvi0010.15m", 'M', 2015, 1},
        {"amel0010.21g", '?', 2020, 366},  // the first probe that accepts it is the GLONASS one
    };
    for (const Case& c : cases) {
        int year = 0, doy = 0;
        // The year comes before the day here, while GetNavFileDate and its relatives take the day
        // first. Both are int pointers, so the compiler does not notice a swap.
        ASSERT_TRUE(ReadFileFirstDate(DataFile(c.file), c.letter, &year, &doy)) << c.file;
        EXPECT_EQ(year, c.year) << c.file;
        EXPECT_EQ(doy, c.dayOfYear) << c.file;
    }
    int year = 0, doy = 0;
    // A given letter limits the attempt to that kind: H does not fall back to the GPS reader,
    // although the file is a good GPS file.
    EXPECT_FALSE(ReadFileFirstDate(DataFile("brdc1820.10n"), 'H', &year, &doy));
}

TEST(RinexGeoNavReader, Version2Record)
{
    ScratchDir dir;
    const std::string text =
        H("     2.10           H: GEO NAV MSG DATA", "RINEX VERSION / TYPE") + H("    14", "LEAP SECONDS") +
        H("", "END OF HEADER") +
        "20 03  9 15  0  1  4.0 0.000000000000D+00 1.000000000000D-12 8.640800000000D+04\n"
        "    3.929713920000D+04 1.000000000000D-03 0.000000000000D+00 0.000000000000D+00\n"
        "    1.496376000000D+04 0.000000000000D+00 0.000000000000D+00 4.000000000000D+00\n"
        "    0.000000000000D+00 0.000000000000D+00 0.000000000000D+00 1.370000000000D+02\n";
    const std::string path = Write(dir, "geo.03h", text);
    RinexGeoNavReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    EXPECT_EQ(r.GetHeader().leapSeconds, 14);
    RinexGeoNavRecord rec;
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    // The record starts with 20, which becomes 45 + 20 = 65 in the common numbering.
    EXPECT_EQ(rec.sat, 65);
    EXPECT_EQ(rec.year, 3);
    EXPECT_DOUBLE_EQ(rec.second, 4.0);
    EXPECT_DOUBLE_EQ(rec.relFrequencyBias, 1e-12);
    EXPECT_DOUBLE_EQ(rec.transmissionTime, 86408.0);
    EXPECT_DOUBLE_EQ(rec.vx, 1e-3);
    EXPECT_DOUBLE_EQ(rec.ura, 4.0);
    EXPECT_DOUBLE_EQ(rec.iodn, 137.0);
    EXPECT_EQ(r.ReadRecord(&rec), 4);
    int doy = 0, year = 0;
    // The date function opens the file by its path, independently of r, which has already read to
    // the end.
    ASSERT_TRUE(GetGeoNavFileDate(path.c_str(), &doy, &year));
    EXPECT_EQ(year, 2003);
    // 15 September: 243 days to the end of August, plus 15.
    EXPECT_EQ(doy, 258);
}

TEST(RinexNavReader, HostileLinesEndCleanly)
{
    ScratchDir dir;
    // An over-long line, garbage numbers and a record cut in its orbit lines.
    std::string text = NavHeaderV2() + std::string(2000, 'x') + "\n";
    // With the line of x before it and the six garbage lines after it, this makes eight lines,
    // just one version 2 record. The good record that follows therefore starts in step.
    text += " 5 21  1  1  2  0  0.0 nan                inf                1.0D+999999999\n";
    for (int i = 0; i < 6; ++i) text += "    garbage\n";
    text += kGpsRecordV2;
    // The lines are about 80 characters long, so 200 characters end within the third of eight.
    text += std::string(kGpsRecordV2).substr(0, 200);
    const std::string path = Write(dir, "bad.21n", text);
    RinexNavReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    RinexNavRecord rec;
    // One call more than there are records, to show that reading on after the end gives 4 again.
    int results[4];
    for (int& x : results) x = r.ReadRecord(&rec);
    // The long line starts a record of number 0 whose other lines are
    // garbage: it is refused whole and counted.
    EXPECT_EQ(results[0], 5);
    EXPECT_EQ(r.GetRefusedRecords(), 1);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 4);
    EXPECT_EQ(results[3], 4);
}

// ---- Meteorological files

TEST(RinexMetReader, TwelveTypesOnTwoLinesAndSensors)
{
    ScratchDir dir;
    // Twelve types need two header lines at nine a line, and twelve values need two lines per
    // epoch, eight and then four. PR and TD occur twice in the list, so values are told apart by
    // position and not by code.
    const std::string text =
        H("     2.11           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") + H("SITE", "MARKER NAME") +
        H("12345M001", "MARKER NUMBER") +
        H("    12    PR    TD    HR    ZW    ZD    ZT    WD    WS    RI", "# / TYPES OF OBSERV") +
        H("          HI    PR    TD", "# / TYPES OF OBSERV") +
        // Model A20, type A20, 6X, accuracy F7.1, 4X, observation type A2.
        H("PAROSCIENTIFIC      740-16B                       0.1    PR", "SENSOR MOD/TYPE/ACC") +
        H("MODEL X             TYPE Y                        0.5    XX", "SENSOR MOD/TYPE/ACC") +
        H("  4789028.4701  176610.0133 4195017.0310       1234.5678 PR", "SENSOR POS XYZ/H") +
        H("", "END OF HEADER") +
        " 96  4  1  0  0 15  987.1   10.6   89.5 2345.6  123.4 2469.0  180.0    2.5\n"
        "        0.0    1.0  988.0   11.0\n"
        " 96  4  1  0 15 15  987.2   10.7   89.6 2345.7  123.5 2469.1  181.0    2.6\n"
        "        0.1    1.1  988.1\n";
    const std::string path = Write(dir, "site0920.96m", text);
    RinexMetReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    const RinexMetHeader& h = r.GetHeader();
    EXPECT_EQ(h.typeCount, 12);
    EXPECT_STREQ(h.markerName, "SITE");
    EXPECT_STREQ(h.markerNumber, "12345M001");
    const char* codes[] = {"PR", "TD", "HR", "ZW", "ZD", "ZT", "WD", "WS", "RI", "HI", "PR", "TD"};
    for (int j = 0; j < 12; ++j) EXPECT_STREQ(h.sensors[j].code, codes[j]) << j;
    EXPECT_STREQ(h.sensors[0].model, "PAROSCIENTIFIC");
    EXPECT_STREQ(h.sensors[0].type, "740-16B");
    EXPECT_DOUBLE_EQ(h.sensors[0].accuracy, 0.1);
    EXPECT_DOUBLE_EQ(h.sensors[0].position[0], 4789028.4701);
    EXPECT_DOUBLE_EQ(h.sensors[0].position[3], 1234.5678);
    EXPECT_STREQ(h.sensors[1].model, "");  // the "XX" line matched no type
    // Bits 1 and 2 are clear in 0x1F9; the header above has neither a program line nor a comment.
    EXPECT_EQ(h.flags, 0x1F9u);

    RinexMetRecord rec;
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.year, 96);
    EXPECT_EQ(rec.second, 15);
    EXPECT_DOUBLE_EQ(rec.values[0], 987.1);
    EXPECT_DOUBLE_EQ(rec.values[7], 2.5);
    // The first value of the continuation line. A reader that did not move on after the eighth
    // value would fail here.
    EXPECT_DOUBLE_EQ(rec.values[8], 0.0);
    EXPECT_DOUBLE_EQ(rec.values[9], 1.0);
    EXPECT_DOUBLE_EQ(rec.values[11], 11.0);
    // The same rec is passed again, with values[11] still at 11.0 from the first record. The 0.0
    // expected below therefore shows that a value missing at the end of the line is cleared and
    // not kept.
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.minute, 15);
    EXPECT_DOUBLE_EQ(rec.values[10], 988.1);
    EXPECT_DOUBLE_EQ(rec.values[11], 0.0);  // blank
    EXPECT_EQ(r.ReadRecord(&rec), 4);
}

TEST(RinexMetReader, PublicFileAndVersion3Records)
{
    RinexMetReader r;
    ASSERT_EQ(r.Open(DataFile("abvi0010.15m").c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    EXPECT_EQ(r.GetHeader().typeCount, 7);
    RinexMetRecord rec;
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    // " 15  1  1  0  0  0 1018.6   25.6   78.9    3.1   10.0    0.0    0.0"
    EXPECT_EQ(rec.year, 15);
    EXPECT_DOUBLE_EQ(rec.values[0], 1018.6);
    EXPECT_DOUBLE_EQ(rec.values[1], 25.6);
    EXPECT_DOUBLE_EQ(rec.values[2], 78.9);
    EXPECT_DOUBLE_EQ(rec.values[4], 10.0);

    ScratchDir dir;
    // The year has four digits in this version, which moves every later column by two; the reader
    // has to choose its columns by the version in the header.
    const std::string text = H("     3.04           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") +
                             H("     3    PR    TD    HR", "# / TYPES OF OBSERV") + H("", "END OF HEADER") +
                             " 2021 01 02 03 04 05 1013.2   12.3   45.6\n";
    const std::string path = Write(dir, "MET.rnx", text);
    RinexMetReader v3;
    ASSERT_EQ(v3.Open(path.c_str()), 0);
    ASSERT_EQ(v3.ReadHeader(), 0);
    ASSERT_EQ(v3.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.year, 2021);
    EXPECT_EQ(rec.month, 1);
    EXPECT_EQ(rec.day, 2);
    EXPECT_EQ(rec.hour, 3);
    EXPECT_EQ(rec.minute, 4);
    EXPECT_EQ(rec.second, 5);
    EXPECT_DOUBLE_EQ(rec.values[0], 1013.2);
    EXPECT_DOUBLE_EQ(rec.values[2], 45.6);
}

TEST(RinexMetReader, ImpossibleTypeCountsMakeTheHeaderInvalid)
{
    ScratchDir dir;
    // None, too many and a negative number. Such a count would set how many types are stored and
    // how many lines are read, so the header is refused before any record is touched.
    for (const char* count : {"     0", "    31", "    -2"}) {
        const std::string text = H("     2.11           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") +
                                 H(std::string(count) + "    PR", "# / TYPES OF OBSERV") + H("", "END OF HEADER");
        const std::string path = Write(dir, "bad.21m", text);
        RinexMetReader r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.ReadHeader(), 2) << count;
    }
    // Ten types announced, the continuation line missing.
    const std::string cut = H("     2.11           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") +
                            H("    10    PR    TD    HR    PR    TD    HR    PR    TD    HR", "# / TYPES OF OBSERV");
    const std::string path = Write(dir, "cut.21m", cut);
    RinexMetReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    // Nine of the ten types are there when the file ends. The header is invalid, and the reader
    // must not wait for the rest or go on with nine.
    EXPECT_EQ(r.ReadHeader(), 2);
}

// ---- SBAS broadcast files

namespace {

std::string SbasHeader()
{
    return H("     2.11           B                   SBAS", "RINEX VERSION / TYPE") +
           H("test", "PGM / RUN BY / DATE") +
           H("   1                RECEIVER X          1.2", "REC INDEX/TYPE/VERS") + H("", "END OF HEADER");
}

// A record of n message bytes (byte i = i mod 256) in lines of 18.
std::string SbasRecordText(int prn, int n)
{
    char buf[128];
    // The columns of this line matter beyond its look: the refusal test below overwrites the
    // minute at offset 15, the seconds at 18, the length at 30 and the channel at 36. Change the
    // format and those offsets must follow.
    std::snprintf(buf, sizeof buf, "%3d 03  9  2  0  0  1.0  L1   %3d     1   SBA\n", prn, n);
    std::string s = buf;
    for (int i = 0; i < n; ++i) {
        // The first message line carries the message type 2 and later ones blanks of the same
        // width, so the bytes start at offset 7 on each line.
        if (i % 18 == 0) s += i == 0 ? "   2   " : "       ";
        std::snprintf(buf, sizeof buf, "%02X ", i % 256);
        s += buf;
        // Ends a line after 18 bytes or after the last byte. With 32 bytes that gives lines of 18
        // and 14; with n = 0 the loop does not run and the record is its first line alone.
        if (i % 18 == 17 || i == n - 1) s += "\n";
    }
    return s;
}

} // namespace

TEST(SbasBReader, RecordsOfEveryLength)
{
    ScratchDir dir;
    // The lengths are chosen for their edges: two lines, none, more than a record can hold, and
    // part of one line. The last record is cut at 60 characters, after its 46-character first line
    // and within its message.
    const std::string text = SbasHeader() + SbasRecordText(122, 32) + SbasRecordText(120, 0) +
                             SbasRecordText(124, 200) + SbasRecordText(126, 3) + SbasRecordText(128, 32).substr(0, 60);
    const std::string path = Write(dir, "test2450.03b", text);
    SbasBReader r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    ASSERT_EQ(r.ReadHeader(), 0);
    ASSERT_EQ(r.GetHeader().receivers.Count(), 1);
    EXPECT_EQ(r.GetHeader().receivers[0].index, 1);
    EXPECT_STREQ(r.GetHeader().receivers[0].type, "RECEIVER X");
    EXPECT_STREQ(r.GetHeader().receivers[0].version, "1.2");

    // Hex digits without the blanks of the file, which is how the reader stores a message.
    auto expectedHex = [](int n) {
        std::string s;
        char b[4];
        for (int i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02X", i % 256);
            s += b;
        }
        return s;
    };
    SbasBRecord rec;
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.prn, 122);
    EXPECT_EQ(rec.year, 2003);
    EXPECT_EQ(rec.month, 9);
    EXPECT_EQ(rec.day, 2);
    EXPECT_DOUBLE_EQ(rec.second, 1.0);
    EXPECT_STREQ(rec.band, "L1");
    EXPECT_EQ(rec.channel, 1);
    EXPECT_STREQ(rec.source, "SBA");
    EXPECT_EQ(rec.messageType, 2);
    // 18 bytes from the first data line, 14 from the second.
    EXPECT_EQ(std::string(rec.message), expectedHex(32));
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.prn, 120);
    // The record variable still held the 32 bytes read before, so the empty text also shows that
    // the old message is removed.
    EXPECT_STREQ(rec.message, "");
    // A length beyond the record's text: the bytes that fit are kept and
    // every announced line is read past.
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.prn, 124);
    // 128 of the 200 bytes are kept, 256 hex digits. The 200 bytes fill twelve lines, and all
    // twelve have to be passed for the next record to be found as 126.
    EXPECT_EQ(std::string(rec.message), expectedHex(128));
    ASSERT_EQ(r.ReadRecord(&rec), 0);
    EXPECT_EQ(rec.prn, 126);
    EXPECT_EQ(std::string(rec.message), "000102");
    EXPECT_EQ(r.ReadRecord(&rec), 4);
}

// A record with a field that is not a number is refused whole (its message
// lines read past when its length can be read), counted and placed; the
// records around it read as before.
TEST(SbasBReader, RecordWithAFieldThatIsNotANumberRefused)
{
    struct Case {
        const char* what;
        std::size_t start, width;   // the field of the middle record's first line
        const char* text;
        // What GetFirstRefused has to return: the satellite as S and PRN - 100, then the time of
        // the record, or a remark in its place when the time itself could not be read.
        const char* first;
        int refused;
    };
    // A length read as far as it goes ("1" of "1.2") takes one message line;
    // the other one is refused as a record of its own.
    const Case cases[] = {
        {"seconds", 18, 5, "NaN", "S24 (its time is not a number)", 1},
        {"minute", 15, 3, "x", "S24 (its time is not a number)", 1},
        {"channel", 36, 3, "inf", "S24 2003-09-02 00:00:01", 1},
        {"length", 30, 3, "1.2", "S24 2003-09-02 00:00:01", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Twenty bytes take two message lines, 18 and 2, which is why a length read as 1 leaves
        // one line over.
        std::string bad = SbasRecordText(124, 20);
        // The text is set to the right of its field and padded to the full width, so the other
        // columns do not move. It must not be longer than the field, as the difference of the
        // unsigned sizes would wrap.
        bad.replace(c.start, c.width, std::string(c.width - std::strlen(c.text), ' ') + c.text);
        ScratchDir dir;
        const std::string path =
            Write(dir, "test2450.03b", SbasHeader() + SbasRecordText(122, 3) + bad + SbasRecordText(126, 3));
        SbasBReader r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        ASSERT_EQ(r.ReadHeader(), 0);
        SbasBRecord rec;
        std::vector<int> prns;
        int result = 0;
        // Only 4 ends the loop early; a refused record is passed over and reading goes on. The
        // limit of 10 is there for a reader that does not reach the end.
        for (int i = 0; i < 10 && (result = r.ReadRecord(&rec)) != 4; ++i)
            if (result == 0) prns.push_back(rec.prn);
        // Both neighbours must be found, which shows that the refused record was read past to its
        // last line in each case.
        EXPECT_EQ(prns, (std::vector<int>{122, 126}));
        EXPECT_EQ(r.GetRefusedRecords(), c.refused);
        EXPECT_EQ(r.GetFirstRefused(), c.first);
    }
}

// ---- Hostile input

namespace {

// Reads a file with every companion reader to its end; the results only
// have to come without a crash or an overrun, and every loop must end by
// itself well before its cap.
constexpr int kReadCap = 100000;

void ReadWithEveryReader(const std::string& path)
{
    RinexNavReader n;
    // A reader that refuses the file at Open or in the header is done with it; records are read
    // only after both succeed, the order the readers need.
    if (n.Open(path.c_str()) == 0 && n.ReadHeader() == 0) {
        RinexNavRecord r;
        int i = 0;
        // Result 2 keeps this loop going because the navigation reader reports records it skips.
        // The loops below stop at the first result other than 0.
        for (int result = 0; i < kReadCap && (result == 0 || result == 2); ++i) result = n.ReadRecord(&r);
        EXPECT_LT(i, kReadCap) << "navigation reader did not stop";
    }
    RinexGloNavReader g;
    if (g.Open(path.c_str()) == 0 && g.ReadHeader() == 0) {
        RinexGloNavRecord r;
        int i = 0;
        while (i < kReadCap && g.ReadRecord(&r) == 0) ++i;
        EXPECT_LT(i, kReadCap) << "GLONASS navigation reader did not stop";
    }
    RinexMetReader m;
    if (m.Open(path.c_str()) == 0 && m.ReadHeader() == 0) {
        RinexMetRecord r;
        int i = 0;
        while (i < kReadCap && m.ReadRecord(&r) == 0) ++i;
        EXPECT_LT(i, kReadCap) << "met reader did not stop";
    }
    SbasBReader b;
    if (b.Open(path.c_str()) == 0 && b.ReadHeader() == 0) {
        SbasBRecord r;
        int i = 0;
        while (i < kReadCap && b.ReadRecord(&r) == 0) ++i;
        EXPECT_LT(i, kReadCap) << "SBAS reader did not stop";
    }
}

} // namespace

TEST(RinexCompanionHostile, CutAndCorruptedFiles)
{
    ScratchDir dir;
    std::vector<std::string> sources;
    for (const char* name : {"CBW100NLD_R_20210010000_01D_MN.rnx", "amel0010.21g", "abvi0010.15m"})
        sources.push_back(testsupport::ReadWhole(DataFile(name)));
    // Limited to 6000 characters because the cutting loop below writes and reads the file again
    // for each cut, so the work grows with the square of the length. At this size there are at
    // most 114 cuts.
    sources.push_back(testsupport::ReadWhole(DataFile("brdc1820.10n")).substr(0, 6000));
    sources.push_back(SbasHeader() + SbasRecordText(122, 32) + SbasRecordText(124, 200));
    // A fixed start makes each run damage the same bytes, so a failure can be repeated. It is not
    // reset between rounds or sources, so the damage differs from one to the next.
    unsigned seed = 12345;
    for (const std::string& text : sources) {
        // Begins with an empty file. The step of 53 does not divide the usual line length of about
        // 80, so the cuts fall at changing columns and not at one place in each line.
        for (std::size_t cut = 0; cut < text.size(); cut += 53) ReadWithEveryReader(Write(dir, "cut.txt", text.substr(0, cut)));
        for (int round = 0; round < 40; ++round) {
            std::string bad = text;
            for (int k = 0; k < 20; ++k) {
                // A linear congruential step; unsigned arithmetic wraps by definition, so overflow
                // is no problem here. The position is taken from the bits above the lowest eight
                // and the new byte from the top eight, as the low bits of such a generator vary
                // little.
                seed = seed * 1103515245u + 12345u;
                bad[(seed >> 8) % bad.size()] = static_cast<char>(seed >> 24);
            }
            ReadWithEveryReader(Write(dir, "bad.txt", bad));
        }
    }
}

}  // namespace rinex_rinex_nav_reader_tests
