/*
 * Runs a RINEX observation file reader over real data files and over texts built in the tests, and
 * checks headers, epochs, status codes and diagnostics. Most tests write a text to a scratch file,
 * open it, call ReadHeader(-1) once and then ReadEpoch until it returns a non-zero status, which
 * is compared with the expected ending. Expected values come from literals, from a second small
 * scanner that shares no code with the reader, or from a partner file holding the same data in the
 * other format. The tests share one scratch folder per process and a replaceable diagnostic sink,
 * so a capture object must be alive while reading if its messages are to be counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>


#include "nep/status.h"
#include "foundation/diagnostics.h"
#include "rinex/rinex_obs_reader.h"
#include "support/scratch_dir.h"

namespace rinex_rinex_obs_reader_tests {

namespace {

// The macro has to be a string literal, because it is joined to the slash at compile time.
std::string DataPath(const std::string& name)
{
    return std::string(NEP_TEST_DATA_DIR "/") + name;
}

// Binary mode keeps carriage returns and byte offsets as they are on disk, which the tests that
// cut or patch the text by position depend on. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's own scratch folder, removed at exit (a test runs alone in
// its process under ctest, together with the others of the file otherwise).
std::string TempPath(const std::string& name)
{
    // Static, so the folder is made on the first call and outlives it; with a local object the
    // returned path would point into a folder already removed.
    static const testsupport::ScratchDir scratch;
    return scratch.File(name);
}

// An existing file of the same name is replaced, so a loop can reuse one name. The stream is
// closed by its destructor before the caller gets the path, so the content is complete when a
// reader opens it.
std::string WriteTemp(const std::string& name, const std::string& content)
{
    const std::string path = TempPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

// A header line: content padded to 60 columns, then the label.
std::string H(const std::string& content, const std::string& label)
{
    std::string s = content;
    // resize also cuts content longer than 60 columns, so the label starts at column 61 whatever
    // is passed in.
    s.resize(60, ' ');
    return s + label + "\n";
}

// Collects the diagnostic texts while alive.
class DiagCapture {
public:
    // The sink holds a pointer to this object, so it must stay at one address while installed.
    // Captures that overlap have to end in reverse order, since each puts back the sink it found.
    DiagCapture()
    {
        previous_ = SetDiagnosticSink([this](std::string_view t, DiagStream) { texts.emplace_back(t); });
    }
    ~DiagCapture() { SetDiagnosticSink(previous_); }
    int BadLines() const
    {
        int n = 0;
        // Searching backwards from position 0 can match at the start of the text alone, so a
        // message with the words further inside is not counted.
        for (const auto& t : texts) n += t.rfind("Bad Line:", 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> texts;

private:
    DiagnosticSink previous_;
};

// Reads a whole file with a compact reader (plain or compact); the status that
// ended the reading goes to *end.
std::vector<std::unique_ptr<RinexEpochRecord>> ReadFile(const std::string& path, int* end,
                                                         RinexObsHeaderRecord* header = nullptr)
{
    std::vector<std::unique_ptr<RinexEpochRecord>> epochs;
    RinexCompactReader reader;
    *end = reader.Open(path.c_str());
    // A failure to open or to read the header returns an empty list, and the caller's header
    // record stays untouched.
    if (*end != 0) return epochs;
    *end = reader.ReadHeader(-1);
    if (*end != 0) return epochs;
    // Taken before the first epoch, so it shows the header as the file opens with it, not as later
    // event records change it.
    if (header) reader.GetFileHeader(header);
    // The bound keeps a reader that makes no progress from looping forever; after 100000 records
    // without an ending status the result is -1.
    for (int guard = 0; guard < 100000; ++guard) {
        // Each epoch needs a record of its own because the list keeps them all for later
        // comparison.
        auto e = std::make_unique<RinexEpochRecord>();
        const int r = reader.ReadEpoch(e.get());
        if (r != 0) {
            *end = r;
            return epochs;
        }
        epochs.push_back(std::move(e));
    }
    *end = -1;
    return epochs;
}

// An independent few-line scan of a plain file: epoch records of flags 0, 1
// and 6, and the time text of the first and last of them.
struct Scan {
    int epochs = 0;
    int events = 0;
    std::string first, last;
};

// Finds epochs by column positions and line counts alone. It reads no observation values, and it
// relies on well-formed input: a line too short for the flag or count columns is not handled.
Scan ScanPlain(const std::string& path)
{
    Scan s;
    std::ifstream in(path);
    std::string line;
    int version = 2;
    int types = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The version number is right-aligned so that its whole digit is in column 6: "     3.02"
        // has '3' at index 5.
        if (line.find("RINEX VERSION / TYPE") != std::string::npos) version = line[5] == '3' ? 3 : 2;
        // Continuation lines leave the count columns blank, so the total is taken from the first
        // line. Version 3 headers use another label and leave types at 0, which is not used for
        // them.
        if (line.find("# / TYPES OF OBSERV") != std::string::npos && line[5] != ' ') types = std::stoi(line.substr(0, 6));
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        // The flag is the last column before the three-column count: index 28 in version 2, and
        // index 31 in version 3, whose lines begin with "> " and a four-digit year.
        const int flag = line[version == 3 ? 31 : 28] - '0';
        const int n = std::stoi(line.substr(version == 3 ? 32 : 29, 3));
        int skip = n;  // event records: n header lines
        if (flag <= 1 || flag == 6) {
            // Both ranges run from the year to the end of the seconds and stop before the flag.
            const std::string t = version == 3 ? line.substr(2, 27) : line.substr(1, 25);
            if (s.epochs == 0) s.first = t;
            s.last = t;
            ++s.epochs;
            // Version 3 has one line per satellite. Version 2 has 12 satellites per epoch line and
            // 5 values per data line, both rounded up. With 26 satellites and 22 types that is 25
            // / 12 = 2 continuation lines plus 26 * 5 = 130 data lines, 132 in all.
            skip = version == 3 ? n : (n - 1) / 12 + n * std::max(1, (types + 4) / 5);
        } else {
            ++s.events;
        }
        for (int i = 0; i < skip; ++i) std::getline(in, line);
    }
    return s;
}

// The year is printed as the record holds it, two digits from a version 2 file and four from
// version 3, so that it can be set against the scanner's text.
std::string TimeText(const RinexEpochRecord& e, bool v3)
{
    char buf[64];
    if (v3) {
        std::snprintf(buf, sizeof buf, "%04d %02d %02d %02d %02d %10.7f", e.year, e.month, e.day, e.hour, e.minute,
                      e.seconds);
    } else {
        std::snprintf(buf, sizeof buf, "%2d %2d %2d %2d %2d %10.7f", e.year, e.month, e.day, e.hour, e.minute, e.seconds);
    }
    return buf;
}

// Normalise the scanned text the way the files write their times, so that
// "00.0000000" and " 0.0000000" compare alike: numbers only.
std::vector<double> Numbers(const std::string& s)
{
    // Reading stops at the first piece that is not a number, and vectors of different length
    // compare unequal, so a damaged time text cannot pass as a match. "2022 01 01 00 00
    // 0.0000000" becomes 2022, 1, 1, 0, 0, 0.
    std::vector<double> v;
    std::istringstream in(s);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

// The numbers are compared exactly, without tolerance: two ways of reading the same data must give
// identical doubles. A failed assertion returns from this helper alone, so a caller that wants to
// stop must test HasFatalFailure itself.
void ExpectSameEpoch(const RinexEpochRecord& a, const RinexEpochRecord& b, const std::string& where)
{
    ASSERT_EQ(a.year, b.year) << where;
    ASSERT_EQ(a.month, b.month) << where;
    ASSERT_EQ(a.day, b.day) << where;
    ASSERT_EQ(a.hour, b.hour) << where;
    ASSERT_EQ(a.minute, b.minute) << where;
    ASSERT_EQ(a.seconds, b.seconds) << where;
    ASSERT_EQ(a.eventFlag, b.eventFlag) << where;
    ASSERT_EQ(a.clockOffset, b.clockOffset) << where;
    // Checked before the loop, so that the satellite rows compared below are in use in both
    // records.
    ASSERT_EQ(a.satCount, b.satCount) << where;
    ASSERT_EQ(a.droppedSatellites, b.droppedSatellites) << where;
    for (int s = 0; s < a.satCount; ++s) {
        ASSERT_EQ(a.satellites[s], b.satellites[s]) << where << " sat " << s;
        // Runs over all columns, not just those the file has types for, so the reader must also
        // leave unused columns in the same state in both records.
        for (int k = 0; k < kRinexMaxTypes; ++k) {
            ASSERT_EQ(a.values[s][k], b.values[s][k]) << where << " sat " << a.satellites[s] << " type " << k;
            ASSERT_EQ(a.lli[s][k], b.lli[s][k]) << where << " sat " << a.satellites[s] << " type " << k;
            ASSERT_EQ(a.ssi[s][k], b.ssi[s][k]) << where << " sat " << a.satellites[s] << " type " << k;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Public files

TEST(RinexObsReaderFiles, PublicFilesParseCompletely)
{
    // The list mixes version 2 and version 3 files; each one must be read to its clean end without
    // a bad line.
    const char* files[] = {"AJAC3550.21O", "KOSG0010.95O", "zegv0010.21o", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx",
                           "DUTH0630.22O", "VLNS0010.22O", "flrs0010.12o"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        DiagCapture diag;
        int end = 0;
        RinexObsHeaderRecord header;
        auto epochs = ReadFile(DataPath(f), &end, &header);
        EXPECT_EQ(end, kStatusObsFileEnd);
        EXPECT_EQ(diag.BadLines(), 0) << (diag.texts.empty() ? "" : diag.texts[0]);
        const Scan scan = ScanPlain(DataPath(f));
        ASSERT_GT(scan.epochs, 0);
        // ReadEpoch hands out event records as entries of their own, so they are added to the
        // observation epochs.
        EXPECT_EQ(static_cast<int>(epochs.size()), scan.epochs + scan.events);
        const bool v3 = header.version >= 3.0;
        EXPECT_EQ(Numbers(TimeText(*epochs.front(), v3)), Numbers(scan.first));
        EXPECT_EQ(Numbers(TimeText(*epochs.back(), v3)), Numbers(scan.last));
        for (const auto& e : epochs) {
            // Holds for each record of these files, so an event record without a time or without
            // satellites would fail here.
            EXPECT_EQ(e->hasTime, 1);
            EXPECT_GT(e->satCount, 0);
        }
    }
}

TEST(RinexObsReaderFiles, Rinex2ValuesAndSystems)
{
    // First epoch of AJAC: 26 satellites of which 8 Galileo; 22 types, of
    // which 20 are kept.  Values checked against the file's text.
    DiagCapture diag;
    int end = 0;
    RinexObsHeaderRecord h;
    auto epochs = ReadFile(DataPath("AJAC3550.21O"), &end, &h);
    ASSERT_EQ(epochs.size(), 2u);
    // Two counts are kept: the types stored, limited to 20, and the number the file declares.
    // Values of the last two types are in the file but have no column in the record.
    EXPECT_EQ(h.typeCount, 20);
    EXPECT_EQ(h.fileTypeCount, 22);
    EXPECT_STREQ(h.types[0], "L1");
    EXPECT_STREQ(h.types[9], "S2");
    EXPECT_STREQ(h.types[19], "C8");
    EXPECT_EQ(h.interval, 30.0);
    EXPECT_EQ(h.leapSeconds, 18);
    // The header gives the year with four digits, while the epoch lines of the same file give two,
    // so e.year below is 21.
    EXPECT_EQ(h.firstObs.year, 2021);
    EXPECT_EQ(h.firstObs.month, 12);
    EXPECT_EQ(h.firstObs.day, 21);
    EXPECT_EQ(h.firstObs.timeSystem, 1);
    EXPECT_STREQ(h.markerName, "AJAC");
    EXPECT_STREQ(h.receiverType, "LEICA GR50");
    EXPECT_EQ(h.approxPosition[0], 4696989.6880);
    // A header item that was not set holds this marker value, which tells it apart from a real
    // offset of zero.
    EXPECT_EQ(h.antennaDeltaXyz[0], RinexObsHeaderRecord::kUnset);
    const RinexEpochRecord& e = *epochs[0];
    EXPECT_EQ(e.year, 21);
    EXPECT_EQ(e.satCount, 18);
    // The satellites that are not kept are counted, not lost: 18 stored + 8 dropped = the 26 of
    // the epoch line.
    EXPECT_EQ(e.droppedSatellites, 8);
    EXPECT_EQ(e.satellites[0], 7);
    // Satellites share one number range: GPS keeps its own number, GLONASS adds 32 and the S
    // satellites add 45. R04 becomes 36, S23 becomes 68 and S36 becomes 81, so the systems do not
    // overlap.
    EXPECT_EQ(e.satellites[9], 4 + 32);   // R04
    EXPECT_EQ(e.satellites[16], 23 + 45); // S23
    EXPECT_EQ(e.satellites[17], 36 + 45); // S36
    EXPECT_EQ(e.values[0][0], 131857102.133);
    // The two flags are kept as characters, with a space for a blank column, so a blank differs
    // from a written '0'.
    EXPECT_EQ(e.lli[0][0], ' ');
    EXPECT_EQ(e.ssi[0][0], '6');
    EXPECT_EQ(e.values[0][1], 102745756.542);
    EXPECT_EQ(e.lli[0][1], '4');
    EXPECT_EQ(e.ssi[0][1], '5');
    // A blank field reads as 0.0 and still takes up its column; the types after it must not move
    // forward.
    EXPECT_EQ(e.values[0][3], 0.0);   // C2 blank
    EXPECT_EQ(e.values[0][5], 25091565.600);
    EXPECT_EQ(e.values[0][6], -411.138);
    EXPECT_EQ(e.values[1][10], 85409382.159);   // L5 on the third line
    EXPECT_EQ(e.ssi[1][10], '8');
}

TEST(RinexObsReaderFiles, Rinex3ValuesAndHeader)
{
    DiagCapture diag;
    int end = 0;
    RinexObsHeaderRecord h;
    auto epochs = ReadFile(DataPath("VLNS0010.22O"), &end, &h);
    ASSERT_EQ(epochs.size(), 3u);
    EXPECT_DOUBLE_EQ(h.version, 3.02);
    // Version 3 gives each system its own type list; index 0 is GPS and index 1 GLONASS.
    EXPECT_EQ(h.systemTypeCount[0], 18);
    EXPECT_EQ(h.systemTypeCount[1], 9);
    EXPECT_STREQ(h.systemTypes[0][13], "S2P");
    EXPECT_STREQ(h.systemTypes[1][8], "S2P");
    // Combined list: 18 GPS types, then the GLONASS ones not already there
    // (C2C, L2C, S2C).
    EXPECT_EQ(h.typeCount, 21);
    // Index 18 is the first place after the 18 GPS types. Only 3 of the 9 GLONASS types are new,
    // which gives 18 + 3 = 21.
    EXPECT_STREQ(h.types[18], "C2C");
    const RinexEpochRecord& e = *epochs[0];
    EXPECT_EQ(e.year, 2022);
    EXPECT_EQ(e.satCount, 18);
    EXPECT_EQ(e.satellites[0], 8);
    EXPECT_EQ(e.values[0][0], 20982937.082);
    EXPECT_EQ(e.values[0][1], 110266080.971);
    EXPECT_EQ(e.ssi[0][1], '8');
    EXPECT_EQ(e.values[0][4], 20982932.182);
    EXPECT_EQ(e.values[0][9], 85921597.759);
    EXPECT_EQ(e.values[0][14], 49.250);
    EXPECT_EQ(e.clockOffset, 0.0);

    // ACOR: Galileo and BeiDou satellites are read past.
    epochs = ReadFile(DataPath("ACOR00ESP_R_20213550000_01D_30S_MO.rnx"), &end, &h);
    ASSERT_FALSE(epochs.empty());
    const RinexEpochRecord& a = *epochs[0];
    // The 38 satellites of the epoch line must be accounted for as kept or dropped. The exact
    // split is left open, but some must be dropped.
    EXPECT_EQ(a.satCount + a.droppedSatellites, 38);
    EXPECT_GT(a.droppedSatellites, 0);
    // The upper end of the shared number range; a Galileo or BeiDou satellite that slipped through
    // with a higher number would show here.
    for (int s = 0; s < a.satCount; ++s) EXPECT_LE(a.satellites[s], 96);
    EXPECT_EQ(a.values[0][0], 24600158.420);
    EXPECT_EQ(a.values[0][1], 129274705.784);
    EXPECT_EQ(a.ssi[0][1], '6');
}

// Each pair holds the same observations in compact and plain form, so the plain reading serves as
// the expected result for the decompression.
TEST(RinexObsReaderFiles, CompactEqualsPlainPartner)
{
    const char* pairs[][2] = {{"AJAC3550.21D", "AJAC3550.21O"},
                              {"KOSG0010.95D", "KOSG0010.95O"},
                              {"DUTH0630.22D", "DUTH0630.22O"},
                              {"VLNS0010.22D", "VLNS0010.22O"},
                              {"flrs0010.12d", "flrs0010.12o"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[0]);
        DiagCapture diag;
        int endC = 0, endP = 0;
        RinexObsHeaderRecord hc, hp;
        auto compact = ReadFile(DataPath(p[0]), &endC, &hc);
        auto plain = ReadFile(DataPath(p[1]), &endP, &hp);
        EXPECT_EQ(endC, kStatusObsFileEnd);
        EXPECT_EQ(endP, kStatusObsFileEnd);
        EXPECT_EQ(diag.BadLines(), 0);
        EXPECT_EQ(hc.typeCount, hp.typeCount);
        EXPECT_EQ(std::memcmp(hc.systemTypeCount, hp.systemTypeCount, sizeof hc.systemTypeCount), 0);
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(compact.size(), plain.size());
        ASSERT_FALSE(plain.empty());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ExpectSameEpoch(*compact[i], *plain[i], std::string(p[0]) + " epoch " + std::to_string(i));
            // The helper's failure does not end this test by itself; without this check every
            // later epoch would be compared and reported too.
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Kinds as detected.
        RinexCompactReader rc(DataPath(p[0]).c_str());
        RinexCompactReader rp(DataPath(p[1]).c_str());
        EXPECT_EQ(rc.GetKind(), RinexObsReader::kCompact);
        EXPECT_EQ(rp.GetKind(), RinexObsReader::kPlain);
        // The reader for plain files must refuse a compact file during construction and not try to
        // take it for plain text.
        RinexObsReader plainOnly(DataPath(p[0]).c_str());
        EXPECT_EQ(plainOnly.GetStatus(), kStatusInvalidObsFile);
    }
}

// Compact lines are differences against earlier epochs, so a rewind has to reset the decoder as
// well as the file position. The first pass is stored and the second must repeat it exactly.
TEST(RinexObsReaderFiles, RewindRepeatsTheSameEpochs)
{
    for (const char* f : {"AJAC3550.21D", "flrs0010.12d", "zegv0010.21o"}) {
        SCOPED_TRACE(f);
        RinexCompactReader r(DataPath(f).c_str());
        ASSERT_EQ(r.ReadHeader(-1), 0);
        std::vector<std::unique_ptr<RinexEpochRecord>> first;
        for (;;) {
            auto e = std::make_unique<RinexEpochRecord>();
            if (r.ReadEpoch(e.get()) != 0) break;
            first.push_back(std::move(e));
        }
        EXPECT_EQ(r.GetStatus(), 0);  // the clean end does not persist
        EXPECT_EQ(r.Rewind(), 0);
        // One record is reused for the whole second pass, so each read must overwrite everything
        // the previous epoch left in it.
        auto e = std::make_unique<RinexEpochRecord>();
        for (std::size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(r.ReadEpoch(e.get()), 0);
            ExpectSameEpoch(*e, *first[i], "after rewind " + std::to_string(i));
        }
        EXPECT_EQ(r.ReadEpoch(e.get()), kStatusObsFileEnd);
        RinexObsHeaderRecord h;
        // Reaching the end a second time must not make the header unavailable.
        EXPECT_EQ(r.GetFileHeader(&h), 0);
    }
}

// Puts a carriage return before each line feed. The epochs must match those of the unchanged file,
// so the extra character may not end up in a field at the end of a line.
TEST(RinexObsReaderFiles, CrLfLinesReadAlike)
{
    const std::string text = ReadAll(DataPath("VLNS0010.22O"));
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    int e1 = 0, e2 = 0;
    auto a = ReadFile(DataPath("VLNS0010.22O"), &e1);
    auto b = ReadFile(WriteTemp("crlf.22o", crlf), &e2);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ExpectSameEpoch(*a[i], *b[i], "crlf");
}

// The date is checked as day of year and four-digit year: 21 December 2021 is day 334 + 21 = 355.
// Plain and compact files of both header versions are covered.
TEST(RinexObsReaderFiles, ObsFileDate)
{
    struct Case {
        const char* file;
        int doy, year;
    } cases[] = {{"AJAC3550.21O", 355, 2021}, {"AJAC3550.21D", 355, 2021}, {"KOSG0010.95O", 1, 1995},
                 {"VLNS0010.22D", 1, 2022}, {"zegv0010.21o", 1, 2021}};
    for (const auto& c : cases) {
        int doy = 0, year = 0;
        EXPECT_TRUE(GetObsFileDate(DataPath(c.file).c_str(), &doy, &year)) << c.file;
        EXPECT_EQ(doy, c.doy) << c.file;
        EXPECT_EQ(year, c.year) << c.file;
    }
    int doy = 0, year = 0;
    // A navigation file and a path that does not exist both give false, not a made-up date.
    EXPECT_FALSE(GetObsFileDate(DataPath("brdc1820.10n").c_str(), &doy, &year));
    EXPECT_FALSE(GetObsFileDate(TempPath("no_such_file").c_str(), &doy, &year));
    // No TIME OF FIRST OBS: no date.
    const std::string noFirst = H("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                H("     1    C1", "# / TYPES OF OBSERV") + H("", "END OF HEADER");
    // The file name ends in .21o and still gives no date, so the name does not stand in for the
    // header line.
    EXPECT_FALSE(GetObsFileDate(WriteTemp("nofirst.21o", noFirst).c_str(), &doy, &year));
}

// ---------------------------------------------------------------------------
// Synthetic edge cases

namespace {

// The type lines go in as they are, so callers must pass whole lines made with H, including any
// continuation lines.
std::string V2Header(const std::string& typesLines)
{
    return H("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
           H("test", "PGM / RUN BY / DATE") + H("SITE", "MARKER NAME") + typesLines +
           H("  2021     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS") + H("", "END OF HEADER");
}

// F14.3 with LLI and SSI.
std::string V(double v, char lli = ' ', char ssi = ' ')
{
    char buf[32];
    // Gives 16 characters, so five values fill 80 columns. A number needing more than 14
    // characters would shift all fields after it.
    std::snprintf(buf, sizeof buf, "%14.3f%c%c", v, lli, ssi);
    return buf;
}

} // namespace

TEST(RinexObsReaderEdge, ContinuationLinesOfTypesAndSatellites)
{
    // Ten types: the tenth is read from column 11 of the continuation line.
    // Fourteen satellites: two epoch lines; ten values: two lines each.
    std::string f = V2Header(H("    10    L1    L2    C1    P1    P2    D1    D2    S1    S2", "# / TYPES OF OBSERV") +
                             H("          C2", "# / TYPES OF OBSERV"));
    std::string sats;
    for (int i = 1; i <= 14; ++i) {
        char b[8];
        // Three characters without separators, as the epoch line packs them.
        std::snprintf(b, sizeof b, "G%02d", i);
        sats += b;
    }
    // 36 characters are 12 satellites, filling columns 33 to 68, so the clock offset starts in
    // column 69.
    f += " 21  1  1  0  0  0.0000000  0 14" + sats.substr(0, 36) + "-0.000123456\n";
    // The 32 blanks put satellites 13 and 14 under the first two of the line above.
    f += std::string(32, ' ') + sats.substr(36) + "\n";
    for (int i = 1; i <= 14; ++i) {
        std::string l1, l2;
        // Each value encodes satellite and type, so a misplaced one can be traced: satellite 14,
        // type index 9 is 14 * 100 + 9 = 1409. The flags are set on the first line of each
        // satellite and left blank on the second.
        for (int k = 0; k < 5; ++k) l1 += V(i * 100 + k, k == 0 ? '1' : ' ', '7');
        for (int k = 5; k < 10; ++k) l2 += V(i * 100 + k);
        f += l1 + "\n" + l2 + "\n";
    }
    DiagCapture diag;
    int end = 0;
    RinexObsHeaderRecord h;
    auto epochs = ReadFile(WriteTemp("cont.21o", f), &end, &h);
    EXPECT_EQ(end, kStatusObsFileEnd);
    EXPECT_EQ(diag.BadLines(), 0);
    EXPECT_EQ(h.typeCount, 10);
    EXPECT_STREQ(h.types[9], "C2");
    ASSERT_EQ(epochs.size(), 1u);
    const RinexEpochRecord& e = *epochs[0];
    EXPECT_EQ(e.satCount, 14);
    EXPECT_EQ(e.satellites[13], 14);
    EXPECT_EQ(e.clockOffset, -0.000123456);
    EXPECT_EQ(e.values[13][0], 1400.0);
    EXPECT_EQ(e.lli[13][0], '1');
    EXPECT_EQ(e.ssi[13][4], '7');
    EXPECT_EQ(e.values[13][9], 1409.0);
    EXPECT_EQ(e.ssi[13][9], ' ');
}

TEST(RinexObsReaderEdge, Rinex3MoreTypesThanKeptAndOtherSystems)
{
    // 21 GPS types: the header goes on, 20 are kept, the 21st value is read past.
    std::string types;
    // Each entry is a space and three characters, and its last letter makes it unique.
    for (int i = 0; i < 21; ++i) types += " C" + std::to_string(1 + i % 9) + static_cast<char>('A' + i);
    std::string f = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    H("G   21" + types.substr(0, 52), "SYS / # / OBS TYPES") +
                    H("      " + types.substr(52), "SYS / # / OBS TYPES") +
                    H("E    2 C1C L1C", "SYS / # / OBS TYPES") + H("C    1 C2I", "SYS / # / OBS TYPES") +
                    H("    30.000", "INTERVAL") + H("", "END OF HEADER");
    std::string g5 = "G05";
    for (int k = 0; k < 21; ++k) g5 += V(1000 + k);
    // Four satellites of four systems, of which J has no type list in the header. Only G05 is
    // kept, so three count as dropped.
    f += "> 2022 01 01 00 00  0.0000000  0  4\n" + g5 + "\nE11" + V(1) + V(2) + "\nC07" + V(3) + "\nJ01" + V(4) +
         "\n";
    f += "> 2022 01 01 00 00 30.0000000  0  1\nG05" + V(5) + "\n";
    DiagCapture diag;
    int end = 0;
    RinexObsHeaderRecord h;
    auto epochs = ReadFile(WriteTemp("many.22o", f), &end, &h);
    EXPECT_EQ(end, kStatusObsFileEnd);
    EXPECT_EQ(h.systemTypeCount[0], 20);
    EXPECT_EQ(h.fileSystemTypeCount[0], 21);
    // The type list of a system whose satellites are dropped is still stored; index 3 is Galileo.
    EXPECT_EQ(h.systemTypeCount[3], 2);
    ASSERT_EQ(epochs.size(), 2u);
    EXPECT_EQ(epochs[0]->satCount, 1);
    EXPECT_EQ(epochs[0]->droppedSatellites, 3);
    // Index 19 is the last kept column and holds 1000 + 19; the value 1020 behind it has no place
    // in the record.
    EXPECT_EQ(epochs[0]->values[0][19], 1019.0);
    // The second epoch comes out right only if the reader passed over the whole long line and the
    // three dropped satellites.
    EXPECT_EQ(epochs[1]->values[0][0], 5.0);
    EXPECT_EQ(epochs[1]->seconds, 30.0);
}

// One file walks through flags 0, 2, 3, 4, 5 and 6. An event can change the header in force, so
// the type list that decodes an epoch depends on the events read before it.
TEST(RinexObsReaderEdge, EventRecords)
{
    std::string f = V2Header(H("     2    C1    L1", "# / TYPES OF OBSERV"));
    f += " 21  1  1  0  0  0.0000000  0  1G01\n" + V(1) + V(2) + "\n";
    // Flag 3: new site, two header lines.
    f += " 21  1  1  0  1  0.0000000  3  2\n" + H("NEWS", "MARKER NAME") +
         H("123                 ANTTYPE", "ANT # / TYPE");
    // Flag 4 (no time): new types with a continuation line, counted as a line.
    f += "                            4  3\n" + H("    10    L1    C1    D1    S1    L2    C2    D2    S2    P1", "# / TYPES OF OBSERV") +
         H("          P2", "# / TYPES OF OBSERV") + H("comment", "COMMENT");
    f += " 21  1  1  0  2  0.0000000  0  1G02\n";
    std::string l1, l2;
    for (int k = 0; k < 5; ++k) l1 += V(10 + k);
    for (int k = 5; k < 10; ++k) l2 += V(10 + k);
    f += l1 + "\n" + l2 + "\n";
    // Flag 5 without lines, flag 2 with one, flag 6 like an epoch.
    f += " 21  1  1  0  2 30.0000000  5  0\n";
    f += "                            2  1\n" + H("", "COMMENT");
    f += " 21  1  1  0  3  0.0000000  6  1G03\n" + l1 + "\n" + l2 + "\n";
    DiagCapture diag;
    RinexCompactReader r(WriteTemp("events.21o", f).c_str());
    ASSERT_EQ(r.ReadHeader(-1), 0);
    RinexEpochRecord e;
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.values[0][1], 2.0);
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 3);
    EXPECT_EQ(e.hasTime, 1);
    // The flags tell which header items the event itself brought, not what is known in total.
    EXPECT_EQ(e.eventHeader.flags, RinexObsHeaderRecord::kMarkerName | RinexObsHeaderRecord::kAntenna);
    EXPECT_STREQ(e.eventHeader.markerName, "NEWS");
    EXPECT_STREQ(e.eventHeader.antennaType, "ANTTYPE");
    RinexObsHeaderRecord cur;
    ASSERT_EQ(r.GetCurrentHeader(&cur), 0);
    // The event also updates the current header, which is kept apart from the file's own header.
    EXPECT_STREQ(cur.markerName, "NEWS");
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 4);
    EXPECT_EQ(e.hasTime, 0);
    EXPECT_EQ(e.eventHeader.typeCount, 10);
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 0);
    // The tenth value is 10 + 9 = 19 and stands on the second data line, which the old list of two
    // types would not have read.
    EXPECT_EQ(e.values[0][9], 19.0);   // read with the new ten types
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 5);
    // The record is reused from read to read, so this also shows that the event header is cleared
    // and nothing of the flag 4 event remains.
    EXPECT_EQ(e.eventHeader.flags, 0u);
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 2);
    EXPECT_EQ(e.eventHeader.flags, RinexObsHeaderRecord::kComment);
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    EXPECT_EQ(e.eventFlag, 6);
    // Flag 6 lists satellites and values as an ordinary epoch does, so its count means satellites
    // and not header lines.
    EXPECT_EQ(e.satellites[0], 3);
    EXPECT_EQ(e.values[0][4], 14.0);
    EXPECT_EQ(r.ReadEpoch(&e), kStatusObsFileEnd);
    EXPECT_EQ(diag.BadLines(), 0);
    // Rewind brings back the file header's types and marker.
    r.Rewind();
    ASSERT_EQ(r.GetCurrentHeader(&cur), 0);
    EXPECT_STREQ(cur.markerName, "SITE");
    EXPECT_EQ(cur.typeCount, 2);
    ASSERT_EQ(r.ReadEpoch(&e), 0);
    // With the ten types still in force the reader would expect a second data line here, so this
    // read depends on the type list being restored.
    EXPECT_EQ(e.values[0][1], 2.0);
}

// A table of broken or unusual files. Each gives the status of the header, how many epochs come
// before the end, the status that ends them and the number of bad line messages.
TEST(RinexObsReaderEdge, Failures)
{
    const std::string hdr = V2Header(H("     2    C1    L1", "# / TYPES OF OBSERV"));
    // One good epoch placed before a fault shows that what was already readable is still
    // delivered.
    const std::string ok = " 21  1  1  0  0  0.0000000  0  1G01\n" + V(1) + V(2) + "\n";
    // Per-system type lists of a version-3 file in a header read as version 2:
    // their up to 60 merged types would be the row width of an epoch.
    const std::string sysTypes = H("G   18 C1C L1C S1C C2P C2W C2S C2L C2X L2P L2W L2S L2L L2X", "SYS / # / OBS TYPES") +
                                 H("       S2P S2W S2S S2L S2X", "SYS / # / OBS TYPES") +
                                 H("R    9 C1C L1C S1C C2C C2P L2C L2P S2C S2P", "SYS / # / OBS TYPES");
    std::string delfWithSys = ReadAll(DataPath("delf0010.21o"));
    // Steps back from the label to the line feed before it and inserts behind that, so the new
    // lines stand whole, directly ahead of the END OF HEADER line.
    delfWithSys.insert(delfWithSys.rfind('\n', delfWithSys.find("END OF HEADER")) + 1, sysTypes);
    std::string vlnsAsVersion2 = ReadAll(DataPath("VLNS0010.22D"));
    // Both texts are nine characters, so the other columns of the version line stay where they
    // are.
    vlnsAsVersion2.replace(vlnsAsVersion2.find("     3.02           OBSERVATION"), 9, "     2.11");
    // The two cut cases differ in one point. 2.125 cut after 12 of its 14 columns would read as
    // 2.1, a believable wrong number, so the epoch is refused as cut. With the field whole and
    // just the line feed absent, the epoch counts and the file ends cleanly, giving 2 epochs.
    struct Case {
        const char* name;
        std::string text;
        // When this is not 0 the loop stops after the header, and the three numbers behind it are
        // not looked at.
        int header;       // status of ReadHeader(-1)
        int epochsOk;     // epochs delivered before the failure
        int last;         // status that ends the epochs
        int badLines;
    } cases[] = {
        {"flag7", hdr + ok + " 21  1  1  0  1  0.0000000  7  1G01\n" + V(1) + "\n", 0, 1, kStatusInvalidObsFile, 1},
        {"truncated", hdr + ok + " 21  1  1  0  1  0.0000000  0  2G01G02\n" + V(1) + V(2) + "\n", 0, 1,
         kStatusObsFileCut, 0},
        {"last value cut short", hdr + ok + " 21  1  1  0  1  0.0000000  0  1G01\n" + V(1) + V(2.125).substr(0, 12), 0,
         1, kStatusObsFileCut, 0},
        {"last line without its line feed", hdr + ok + " 21  1  1  0  1  0.0000000  0  1G01\n" + V(1) + V(2.125), 0, 2,
         kStatusObsFileEnd, 0},
        {"event cut before its lines", hdr + ok + "                            4  2\n" + H("", "COMMENT"), 0, 1,
         kStatusObsFileCut, 0},
        {"event line cut in its label", hdr + ok + "                            4  1\n" + H("", "COMMENT").substr(0, 64), 0,
         1, kStatusObsFileCut, 0},
        {"short epoch line", hdr + ok + " 21  1  1  0  1  0.0\n", 0, 1, kStatusInvalidObsFile, 1},
        {"bad month", hdr + " 21 13  1  0  0  0.0000000  0  1G01\n" + V(1) + "\n", 0, 0, kStatusInvalidObsFile, 1},
        {"unknown system", hdr + " 21  1  1  0  0  0.0000000  0  1X01\n" + V(1) + "\n", 0, 0, kStatusInvalidObsFile, 1},
        {"event with more lines", hdr + "                            4  1\n" +
                                      H("    10    L1    C1    D1    S1    L2    C2    D2    S2    P1", "# / TYPES OF OBSERV") +
                                      H("          P2", "# / TYPES OF OBSERV"),
         0, 0, kStatusInvalidObsFile, 0},
        {"trailing blank lines", hdr + ok + "\n   \n", 0, 1, kStatusObsFileEnd, 0},
        {"header ends early", H("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                  H("     2    C1    L1", "# / TYPES OF OBSERV"),
         kStatusInvalidObsHeader, 0, 0, 0},
        {"missing type continuation", H("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                          H("    10    L1    L2    C1    P1    P2    D1    D2    S1    S2", "# / TYPES OF OBSERV") +
                                          H("", "END OF HEADER"),
         kStatusInvalidObsHeader, 0, 0, 0},
        {"negative type count", H("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                    H("    -1", "# / TYPES OF OBSERV") + H("", "END OF HEADER"),
         kStatusInvalidObsHeader, 0, 0, 0},
        {"version-2 header with per-system lists", delfWithSys, kStatusInvalidObsFile, 0, 0, 0},
        {"version-2 compact header with per-system lists", vlnsAsVersion2, kStatusInvalidObsFile, 0, 0, 0},
        {"version-2 event with per-system lists", hdr + ok + "                            4  1\n" + sysTypes.substr(0, 81), 0, 1,
         kStatusInvalidObsFile, 1},
        {"navigation file", ReadAll(DataPath("brdc1820.10n")), kStatusInvalidObsFile, 0, 0, 0},
        {"meteorological file", ReadAll(DataPath("abvi0010.15m")), kStatusInvalidObsFile, 0, 0, 0},
        {"empty file", "", kStatusInvalidObsHeader, 0, 0, 0},
        {"unknown label", H("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                              H("x", "NO SUCH LABEL") + H("     2    C1    L1", "# / TYPES OF OBSERV") +
                              H("", "END OF HEADER") + ok,
         0, 1, kStatusObsFileEnd, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        RinexCompactReader r;
        // Open succeeds for all these texts, even the empty one; wrong content shows up in
        // ReadHeader.
        ASSERT_EQ(r.Open(WriteTemp("case.21o", c.text).c_str()), 0);
        EXPECT_EQ(r.ReadHeader(-1), c.header);
        if (c.header != 0) {
            EXPECT_EQ(r.GetStatus(), c.header);
            continue;
        }
        RinexEpochRecord e;
        // Counts successful reads only, so it equals the number of epochs delivered; the limit of
        // 100 ends the loop if no failure ever comes.
        int n = 0;
        int result = 0;
        while ((result = r.ReadEpoch(&e)) == 0 && n < 100) ++n;
        EXPECT_EQ(n, c.epochsOk);
        EXPECT_EQ(result, c.last);
        EXPECT_EQ(diag.BadLines(), c.badLines);
        // Real failures persist; the clean end does not.
        EXPECT_EQ(r.GetStatus(), c.last == kStatusObsFileEnd ? 0 : c.last);
        RinexObsHeaderRecord h;
        // GetFileHeader answers with the status that persists, so after a real failure it reports
        // that failure, although the header itself was read well.
        EXPECT_EQ(r.GetFileHeader(&h), r.GetStatus());
    }
    // Construction on files that are not observation files.
    for (const char* f : {"brdc1820.10n", "abvi0010.15m"}) {
        RinexCompactReader r(DataPath(f).c_str());
        // The constructor already examines the content, so the status is set without a call to
        // ReadHeader.
        EXPECT_EQ(r.GetStatus(), kStatusInvalidObsFile) << f;
        EXPECT_EQ(r.GetKind(), RinexObsReader::kUnknown) << f;
    }
    RinexCompactReader empty(WriteTemp("empty.21o", "").c_str());
    // Construction reports an empty file as not an observation file, whereas Open followed by
    // ReadHeader in the table above reports an invalid header.
    EXPECT_EQ(empty.GetStatus(), kStatusInvalidObsFile);
    RinexCompactReader missing;
    // A path that cannot be opened has its own status, distinct from those for wrong content.
    EXPECT_EQ(missing.Open(TempPath("no_such_file").c_str()), kStatusObsFileOpen);
}

TEST(RinexObsReaderEdge, CompactFormatLines)
{
    const std::string rinex = ReadAll(DataPath("VLNS0010.22D"));
    // The two line ends separate the compact format's own two lines from the RINEX header, which
    // starts behind the second.
    const std::size_t nl1 = rinex.find('\n');
    const std::size_t nl2 = rinex.find('\n', nl1 + 1);
    const std::string rest = rinex.substr(nl2 + 1);
    // Version 3.0 whose second line is anything: still compact.
    const std::string first = rinex.substr(0, nl1 + 1);
    {
        RinexCompactReader r(WriteTemp("other2nd.22d", first + "whatever\n" + rest).c_str());
        EXPECT_EQ(r.GetKind(), RinexObsReader::kCompact);
        EXPECT_EQ(r.ReadHeader(-1), 0);
        RinexEpochRecord e;
        EXPECT_EQ(r.ReadEpoch(&e), 0);
        EXPECT_EQ(e.satCount, 18);
    }
    {
        // A type that does not begin with "C" fails the header with 3.
        std::string bad = first;
        // The first 20 columns hold the format version, so index 20 is the first letter of the
        // type. Open still succeeds and the header read fails.
        bad[20] = 'X';
        RinexCompactReader r;
        ASSERT_EQ(r.Open(WriteTemp("badtype.22d", bad + rinex.substr(nl1 + 1)).c_str()), 0);
        EXPECT_EQ(r.ReadHeader(-1), kStatusInvalidObsHeader);
    }
    {
        // Version 1.0 without its program line: the header starts after the
        // version line.
        const std::string v1 = ReadAll(DataPath("KOSG0010.95D"));
        const std::size_t a = v1.find('\n');
        const std::size_t b = v1.find('\n', a + 1);
        DiagCapture diag;
        // Joins the text up to the first line feed with the text after the second, which removes
        // just the program line. Its absence must not cost a line of the real header, or the
        // counts below would change.
        RinexCompactReader r(WriteTemp("noprog.95d", v1.substr(0, a + 1) + v1.substr(b + 1)).c_str());
        EXPECT_EQ(r.GetKind(), RinexObsReader::kCompact);
        EXPECT_EQ(r.ReadHeader(-1), 0);
        RinexEpochRecord e;
        EXPECT_EQ(r.ReadEpoch(&e), 0);
        EXPECT_EQ(e.satCount, 7);
        EXPECT_EQ(diag.BadLines(), 0);
    }
}

TEST(RinexObsReaderEdge, CompactFlagsStartBlankAfterRewind)
{
    // Two epochs of one satellite: no flags, then LLI 1 / SSI 8.  Flag
    // strings are differences against the previous epoch, so a rewind must
    // forget them or the first epoch would come back with the last flags.
    std::string f = "3.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n"
                    "test                                    01-Jan-22 00:00     CRINEX PROG / DATE\n" +
                    H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    H("G    1 C1C", "SYS / # / OBS TYPES") + H("", "END OF HEADER");
    // The blank line is the clock line. "3&1000" starts a third-order difference sequence at 1000
    // thousandths, which is 1.000, with no flag text behind it.
    f += "> 2022 01 01 00 00  0.0000000  0  1      G01\n\n3&1000\n";
    // The epoch line is a difference by column: the 3 at index 19 turns " 0.0000000" into
    // "30.0000000" and blanks keep the old characters. In "1 18" the difference 1 gives 1001, so
    // 1.001, and the flag text 18 sets LLI to 1 and SSI to 8.
    f += std::string(19, ' ') + "3\n\n1 18\n";
    RinexCompactReader r(WriteTemp("flags.22d", f).c_str());
    ASSERT_EQ(r.ReadHeader(-1), 0);
    RinexEpochRecord e;
    // The second pass starts after a rewind, with '1' and '8' as the last flags seen, and must
    // find both blank again in the first epoch.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(r.ReadEpoch(&e), 0);
        EXPECT_EQ(e.values[0][0], 1.0);
        EXPECT_EQ(e.lli[0][0], ' ');
        EXPECT_EQ(e.ssi[0][0], ' ');
        ASSERT_EQ(r.ReadEpoch(&e), 0);
        EXPECT_EQ(e.seconds, 30.0);
        EXPECT_EQ(e.values[0][0], 1.001);
        EXPECT_EQ(e.lli[0][0], '1');
        EXPECT_EQ(e.ssi[0][0], '8');
        EXPECT_EQ(r.ReadEpoch(&e), kStatusObsFileEnd);
        r.Rewind();
    }
}

// The comment line is put together by hand because H would cut it to 60 columns. Its label lies
// far beyond column 61, where the reader finds just more of the text.
TEST(RinexObsReaderEdge, LongLinesWithoutOverrun)
{
    // A 20000-character comment line and a 10000-character observation line.
    std::string f = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    std::string(20000, 'x') + "COMMENT\n" + H("G    2 C1C L1C", "SYS / # / OBS TYPES") +
                    H("", "END OF HEADER");
    // The 9 stands far behind the last field and must be discarded with its line; if the tail were
    // taken as a line of its own, G02 would no longer be the second satellite.
    f += "> 2022 01 01 00 00  0.0000000  0  2\nG01" + V(1) + V(2) + std::string(10000, ' ') + "9\nG02" + V(3) + "\n";
    DiagCapture diag;
    int end = 0;
    auto epochs = ReadFile(WriteTemp("long.22o", f), &end);
    EXPECT_EQ(end, kStatusObsFileEnd);
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_EQ(epochs[0]->satCount, 2);
    EXPECT_EQ(epochs[0]->values[1][0], 3.0);
    EXPECT_EQ(diag.BadLines(), 1);   // the over-long line has no label where one is due
}

// ---------------------------------------------------------------------------
// Hostile inputs

TEST(RinexObsReaderHostile, RandomBytes)
{
    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        // Between 1000 and 20999 bytes.
        std::string bytes(1000 + rng() % 20000, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        if (round % 2 == 0) {
            // Start like a real file so that the epoch reader is reached.
            const std::string head = ReadAll(DataPath(round % 4 == 0 ? "VLNS0010.22D" : "AJAC3550.21O"));
            // The label has 13 characters; one more is taken so that the random bytes do not begin
            // directly against it.
            bytes = head.substr(0, head.find("END OF HEADER") + 14) + bytes;
        }
        DiagCapture diag;
        int end = 0;
        ReadFile(WriteTemp("random.dat", bytes), &end);
        // Random data has no expected content, so the check is that reading stops with one of the
        // four statuses for ended, cut or invalid files.
        EXPECT_TRUE(end == kStatusObsFileEnd || end == kStatusInvalidObsFile || end == kStatusInvalidObsHeader ||
                    end == kStatusObsFileCut)
            << end;
    }
}

// Reads each file whole to learn where every epoch ends, then reads shortened copies and predicts
// from those positions how many epochs must come out and with which status.
TEST(RinexObsReaderHostile, CompactCutAtEvery97thByte)
{
    for (const char* f : {"AJAC3550.21D", "KOSG0010.95D", "DUTH0630.22D", "VLNS0010.22D", "flrs0010.12d"}) {
        SCOPED_TRACE(f);
        const std::string whole = ReadAll(DataPath(f));
        // Full read with the end position of every epoch.
        std::vector<std::unique_ptr<RinexEpochRecord>> full;
        std::vector<int64_t> ends;
        int64_t dataStart = 0;
        {
            RinexCompactReader r(DataPath(f).c_str());
            ASSERT_EQ(r.ReadHeader(-1), 0);
            dataStart = r.GetDataStart();
            for (;;) {
                auto e = std::make_unique<RinexEpochRecord>();
                if (r.ReadEpoch(e.get()) != 0) break;
                full.push_back(std::move(e));
                // Taken right after the epoch, so it is the offset of the first byte behind it and
                // can be compared with a cut length.
                ends.push_back(r.GetPosition());
            }
        }
        ASSERT_FALSE(full.empty());
        DiagCapture diag;
        auto e = std::make_unique<RinexEpochRecord>();
        for (std::size_t cut = 97; cut < whole.size(); cut += 97) {
            // A copy of length cut holds the bytes before that offset, so an epoch ending exactly
            // at the cut is still complete, hence "less than or equal".
            std::size_t complete = 0;
            while (complete < ends.size() && ends[complete] <= static_cast<int64_t>(cut)) ++complete;
            RinexCompactReader r;
            ASSERT_EQ(r.Open(WriteTemp("cut.crx", whole.substr(0, cut)).c_str()), 0);
            int end = r.ReadHeader(-1);
            std::size_t got = 0;
            while (end == 0 && (end = r.ReadEpoch(e.get())) == 0) {
                // Epochs beyond the complete ones are not compared here; the count check at the
                // end reports them.
                if (got < complete) ExpectSameEpoch(*e, *full[got], "cut " + std::to_string(cut));
                ++got;
                // Ends the loop if a shortened copy yields more epochs than the whole file.
                ASSERT_LE(got, full.size());
            }
            const auto at = static_cast<int64_t>(cut);
            // Inside the header either status is accepted, since it depends on how much is left to
            // recognise the file by.
            if (at < dataStart) {
                EXPECT_TRUE(end == kStatusInvalidObsFile || end == kStatusInvalidObsHeader) << cut << " " << end;
            } else {
                // Between two epochs the file ends cleanly; anywhere else inside one.
                const bool between = at == dataStart || std::find(ends.begin(), ends.end(), at) != ends.end();
                EXPECT_EQ(end, between ? kStatusObsFileEnd : kStatusObsFileCut) << "cut " << cut;
            }
            // Every epoch that lies wholly before the cut is delivered, and no other.
            ASSERT_EQ(got, complete) << "cut " << cut;
        }
    }
}

}  // namespace rinex_rinex_obs_reader_tests
