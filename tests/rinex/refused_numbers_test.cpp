// A field that is not a finite number (NaN or infinity text, an overflow, no
// number at all) refuses its record or header line whole: nothing of it
// reaches the stores, no 0 stands in its place, and the conversion says so.
// A blank field still reads as 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nep/nep.h"
#include "nep/obs_records.h"
#include "foundation/ephemeris_store.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace rinex_refused_numbers_tests {

using testsupport::DataFile;
using testsupport::ScratchDir;

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
}

std::size_t LineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    ADD_FAILURE() << "no line with " << text;
    return 0;
}

// Line index of the first data record: after END OF HEADER, or the first
// record line that starts with prefix.
std::size_t FirstRecord(const std::vector<std::string>& lines, const char* prefix)
{
    const std::size_t data = LineWith(lines, "END OF HEADER") + 1;
    if (prefix == nullptr) return data;
    for (std::size_t i = data; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    ADD_FAILURE() << "no record " << prefix;
    return data;
}

// Columns [start, start + width) of a line become text, right-justified.
void Replace(std::string* line, std::size_t start, std::size_t width, const std::string& text)
{
    if (line->size() < start + width) line->resize(start + width, ' ');
    line->replace(start, width, std::string(width - text.size(), ' ') + text);
}

enum class Kind { kNav, kMet, kObsHeader };

struct Case {
    const char* name;
    const char* file;
    int type;               // NepFileType of the file
    const char* record;     // a record's first-line prefix; null: the first record
    const char* label;      // header line to edit instead of a record
    std::size_t line;       // line of the record
    std::size_t start, width;
    const char* first;      // where the report puts the first refusal
};

// Clock or position, then sqrtA or toe, of each record kind; the header lines.
const Case kCases[] = {
    {"GpsV2Clock", "cbw10010.21n", NEP_FILE_RINEX_NAV, nullptr, nullptr, 0, 22, 19, "G01 2021-01-01 02:00:00"},
    {"GpsV2SqrtA", "cbw10010.21n", NEP_FILE_RINEX_NAV, nullptr, nullptr, 2, 60, 19, "G01 2021-01-01 02:00:00"},
    {"GpsV2Toe", "cbw10010.21n", NEP_FILE_RINEX_NAV, nullptr, nullptr, 3, 3, 19, "G01 2021-01-01 02:00:00"},
    {"GpsV3Clock", "CBW100NLD_R_20210010000_01D_MN.rnx", NEP_FILE_RINEX_NAV, "G", nullptr, 0, 23, 19, nullptr},
    {"GpsV3SqrtA", "CBW100NLD_R_20210010000_01D_MN.rnx", NEP_FILE_RINEX_NAV, "G", nullptr, 2, 61, 19, nullptr},
    {"GlonassClock", "amel0010.21g", NEP_FILE_RINEX_GLO_NAV, nullptr, nullptr, 0, 22, 19, "R01 2020-12-31 23:45:00"},
    {"GlonassX", "amel0010.21g", NEP_FILE_RINEX_GLO_NAV, nullptr, nullptr, 1, 3, 19, "R01 2020-12-31 23:45:00"},
    {"IonAlpha", "brdc1820.10n", NEP_FILE_RINEX_NAV, nullptr, "ION ALPHA", 0, 2, 12, "ION ALPHA"},
    {"MetPressure", "abvi0010.15m", NEP_FILE_RINEX_MET, nullptr, nullptr, 0, 18, 7, "2015-01-01 00:00:00"},
    {"ApproxPosition", "esbc1770_1000.20o", NEP_FILE_RINEX_OBS, nullptr, "APPROX POSITION XYZ", 0, 0, 14,
     "APPROX POSITION XYZ"},
};

// Texts longer than a field are left out for that field.
const char* const kBadTexts[] = {"NaN", "inf", "-Infinity", "9.99D+999", "1E+9999", "1.2.3"};

// What one read of a set of files left in the stores.
struct Stored {
    std::vector<std::string> ephemerides;   // raw records, in store order
    bool ionUtc = false;
    std::vector<MetRecord> met;
    bool approxPosition = false;
    DroppedData dropped;
};

Stored ReadSet(const std::string& obs, int type, const std::string& companion)
{
    Stored s;
    EphemerisStore store;
    AuxDataServer aux;
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
    if (type != NEP_FILE_RINEX_OBS) f.SetFileName(type, companion.c_str());
    f.SetDataSinks(&store, &aux);
    f.TransferNavData();
    f.TransferIonUtc();
    f.TransferMetData(0);
    if (f.Open()) s.approxPosition = (f.GetHeader()->flags & ObsHeader::kApproxPosition) != 0;
    for (const EphemerisRecord* e = store.BeginIteration(true, true, true); e != nullptr; e = store.NextEphemeris())
        s.ephemerides.emplace_back(reinterpret_cast<const char*>(e), sizeof *e);
    s.ionUtc = aux.HasIonUtc();
    for (const MetRecord* m = aux.GetFirstMetRecord(0); m != nullptr; m = aux.GetNextMetRecord(0)) s.met.push_back(*m);
    s.dropped = f.GetDroppedData();
    return s;
}

class RefusedNumbers : public ::testing::TestWithParam<Case> {
protected:
    // The case's file copied into dir (the observation file beside it) with
    // its field set to text; the path of the edited file.
    std::string Edited(const ScratchDir& dir, const std::string& text, std::string* where = nullptr)
    {
        const Case& c = GetParam();
        std::vector<std::string> lines = Lines(DataFile(c.file));
        const std::size_t at = c.label ? LineWith(lines, c.label) : FirstRecord(lines, c.record) + c.line;
        if (where) *where = lines[FirstRecord(lines, c.record)];
        Replace(&lines[at], c.start, c.width, text);
        const std::string path = dir.File(c.type == NEP_FILE_RINEX_OBS ? "site1770.20o" : c.file);
        WriteLines(path, lines);
        return path;
    }
    std::string Obs(const ScratchDir& dir)
    {
        if (GetParam().type == NEP_FILE_RINEX_OBS) return dir.File("site1770.20o");
        const std::string path = dir.File("site1770.20o");
        WriteLines(path, Lines(DataFile("esbc1770_1000.20o")));
        return path;
    }
};

TEST_P(RefusedNumbers, RecordOrLineRefusedWholeAndReported)
{
    const Case& c = GetParam();
    ScratchDir clean;
    const std::string original = clean.File(c.type == NEP_FILE_RINEX_OBS ? "site1770.20o" : c.file);
    WriteLines(original, Lines(DataFile(c.file)));
    const Stored before = ReadSet(Obs(clean), c.type, original);
    EXPECT_TRUE(before.dropped.refused.empty());
    {
        // A blank field reads as 0 and refuses nothing.
        ScratchDir dir;
        const std::string edited = Edited(dir, "");
        const Stored blank = ReadSet(Obs(dir), c.type, edited);
        EXPECT_TRUE(blank.dropped.refused.empty());
        EXPECT_EQ(blank.approxPosition, before.approxPosition);
        EXPECT_EQ(blank.met.size(), before.met.size());
        if (std::strstr(c.name, "Clock") != nullptr) {
            EXPECT_EQ(blank.ephemerides.size(), before.ephemerides.size());
        }
    }
    int texts = 0;
    for (const char* bad : kBadTexts) {
        if (std::strlen(bad) > c.width) continue;
        ++texts;
        SCOPED_TRACE(bad);
        ScratchDir dir;
        std::string recordLine;
        const std::string edited = Edited(dir, bad, &recordLine);
        const Stored after = ReadSet(Obs(dir), c.type, edited);

        ASSERT_EQ(after.dropped.refused.size(), 1u);
        const RefusedRecords& r = after.dropped.refused[0];
        EXPECT_EQ(r.file, edited);
        std::string first = c.first ? c.first : "";
        if (first.empty()) {
            // Version 3: the satellite id and the time as the record line writes them.
            first = recordLine.substr(0, 3) + " " + recordLine.substr(4, 4) + "-" + recordLine.substr(9, 2) + "-" +
                    recordLine.substr(12, 2) + " " + recordLine.substr(15, 2) + ":" + recordLine.substr(18, 2) +
                    ":" + recordLine.substr(21, 2);
        }
        if (c.label) {
            EXPECT_EQ(r.records, 0);
            EXPECT_EQ(r.headerLines, 1);
            EXPECT_EQ(r.firstHeaderLine, first);
        } else {
            EXPECT_EQ(r.records, 1);
            EXPECT_EQ(r.headerLines, 0);
            EXPECT_EQ(r.firstRecord, first);
        }

        // Nothing else changes: every other record is stored as before.
        if (c.type == NEP_FILE_RINEX_MET) {
            ASSERT_EQ(after.met.size() + 1, before.met.size());
            for (std::size_t i = 0; i < after.met.size(); ++i) {
                EXPECT_EQ(after.met[i].time, before.met[i + 1].time);
                EXPECT_EQ(after.met[i].pressure, before.met[i + 1].pressure);
                EXPECT_EQ(after.met[i].temperature, before.met[i + 1].temperature);
                EXPECT_EQ(after.met[i].humidity, before.met[i + 1].humidity);
            }
        } else if (c.label == nullptr) {
            ASSERT_EQ(after.ephemerides.size() + 1, before.ephemerides.size());
            for (const std::string& e : after.ephemerides)
                EXPECT_NE(std::find(before.ephemerides.begin(), before.ephemerides.end(), e),
                          before.ephemerides.end());
        } else {
            EXPECT_EQ(after.ephemerides, before.ephemerides);
        }
        if (std::strcmp(c.name, "IonAlpha") == 0) {
            EXPECT_TRUE(before.ionUtc);
            EXPECT_FALSE(after.ionUtc);   // no record with zeros for the refused line
        }
        if (c.type == NEP_FILE_RINEX_OBS) {
            EXPECT_TRUE(before.approxPosition);
            EXPECT_FALSE(after.approxPosition);
        }
    }
    EXPECT_GE(texts, 4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedNumbers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// An observation value that is not a number refuses its satellite's record
// in that epoch: not a 0 that would read as "not observed" beside the other
// values.  The other satellites and epochs read as before.
TEST(RefusedNumbersObservations, SatelliteRecordRefusedWholeAndReported)
{
    auto epochs = [](const std::string& path, DroppedData* dropped) {
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
        std::vector<ObsEpoch> out;
        if (!f.Open()) return out;
        for (f.Rewind(true); f.HasEpoch(); f.NextEpoch(true)) {
            out.emplace_back();
            f.ReadEpoch(&out.back(), nullptr);
        }
        *dropped = f.GetDroppedData();
        return out;
    };
    ScratchDir clean;
    const std::vector<std::string> lines = Lines(DataFile("esbc1770_1000.20o"));
    WriteLines(clean.File("site1770.20o"), lines);
    DroppedData none;
    const std::vector<ObsEpoch> before = epochs(clean.File("site1770.20o"), &none);
    ASSERT_GT(before.size(), 2u);
    EXPECT_TRUE(none.refused.empty());
    // G05, the second satellite of the first epoch: its carrier (columns 19-32).
    const std::size_t g05 = FirstRecord(lines, nullptr) + 2;
    ASSERT_EQ(lines[g05].substr(0, 3), "G05");
    for (const char* bad : kBadTexts) {
        SCOPED_TRACE(bad);
        ScratchDir dir;
        std::vector<std::string> edited = lines;
        Replace(&edited[g05], 19, 14, bad);
        WriteLines(dir.File("site1770.20o"), edited);
        DroppedData dropped;
        const std::vector<ObsEpoch> after = epochs(dir.File("site1770.20o"), &dropped);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_EQ(dropped.refused.size(), 1u);
        EXPECT_EQ(dropped.refused[0].recordKind, "satellite records");
        EXPECT_EQ(dropped.refused[0].records, 1);
        EXPECT_EQ(dropped.refused[0].firstRecord, "G05 2020-06-25 10:00:00");
        // The first epoch without G05; every other satellite as it was.
        const ObsEpoch& a = after[0];
        const ObsEpoch& b = before[0];
        ASSERT_EQ(a.satCount + 1, b.satCount);
        for (int i = 0, j = 0; i < b.satCount; ++i) {
            if (b.sats[i].satellite == 5) continue;
            EXPECT_EQ(a.sats[j].satellite, b.sats[i].satellite);
            EXPECT_EQ(std::memcmp(&a.sats[j], &b.sats[i], sizeof a.sats[j]), 0) << "satellite " << b.sats[i].satellite;
            ++j;
        }
        EXPECT_EQ(after[1].satCount, before[1].satCount);
    }
}

// A header line of an event record is refused like one of the file's header,
// and counted with them; the event's other lines still apply.
TEST(RefusedNumbersObservations, EventHeaderLineRefusedAndCounted)
{
    std::vector<std::string> lines = Lines(DataFile("esbc1770_1000.20o"));
    const std::size_t first = FirstRecord(lines, nullptr);
    std::size_t second = first + 1;
    while (second < lines.size() && lines[second][0] != '>') ++second;
    ASSERT_LT(second, lines.size());
    // Header information follows (flag 4), two lines, before the second epoch.
    std::string event = lines[first];
    Replace(&event, 31, 1, "4");
    Replace(&event, 32, 3, "2");
    std::string marker = "NEWS";
    marker.resize(60, ' ');
    std::string position = "           NaN     3000000.0000     5000000.0000";
    position.resize(60, ' ');
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(second),
                 {event, marker + "MARKER NAME", position + "APPROX POSITION XYZ"});
    ScratchDir dir;
    WriteLines(dir.File("site1770.20o"), lines);

    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, dir.File("site1770.20o").c_str());
    ASSERT_TRUE(f.Open());
    int events = 0;
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        ObsEpoch e;
        ObsHeader changes;
        f.ReadEpoch(&e, &changes);
        if (!(changes.flags & ObsHeader::kMarker)) continue;
        ++events;
        EXPECT_STREQ(changes.markerName, "NEWS");
        EXPECT_FALSE(changes.flags & ObsHeader::kApproxPosition);
    }
    EXPECT_EQ(events, 1);
    const DroppedData d = f.GetDroppedData();
    ASSERT_EQ(d.refused.size(), 1u);
    EXPECT_EQ(d.refused[0].headerLines, 1);
    EXPECT_EQ(d.refused[0].firstHeaderLine, "APPROX POSITION XYZ");
    EXPECT_EQ(d.refused[0].records, 0);
}

// nepconv tells each file's refusals in one line and converts the rest: a
// refused record does not fail the conversion.
TEST(RefusedNumbersNepconv, OneLinePerFileAndStatusZero)
{
    ScratchDir dir;
    const std::string obs = dir.File("esbc1770.20o");
    WriteLines(obs, Lines(DataFile("esbc1770_1000.20o")));
    // The station's own navigation of the day (RINEX 3), so that the dates agree.
    std::vector<std::string> nav = Lines(DataFile("esbc1770_gps.20n"));
    const std::size_t first = FirstRecord(nav, nullptr);
    Replace(&nav[first], 23, 19, "NaN");        // G02 08:00 clock bias
    Replace(&nav[first + 8 + 3], 4, 19, "inf"); // G02 09:59:44 toe
    WriteLines(dir.File("esbc1770.20n"), nav);
    std::vector<std::string> met = Lines(DataFile("abvi0010.15m"));
    Replace(&met[FirstRecord(met, nullptr) + 2], 25, 7, "1.2.3");   // 00:02 temperature
    WriteLines(dir.File("esbc1770.20m"), met);
    // An SBAS broadcast file of two messages, the second without its seconds.
    auto label = [](std::string text, const char* l) {
        text.resize(60, ' ');
        return text + l;
    };
    std::vector<std::string> sbas = {label("     2.11           B                   SBAS", "RINEX VERSION / TYPE"),
                                     label("", "END OF HEADER")};
    for (const char* seconds : {" 1.0", " NaN"}) {
        sbas.push_back(std::string("120 20  6 25 10  0 ") + seconds + "  L1     2     1   SBA");
        sbas.push_back("  63   53 00 ");
    }
    WriteLines(dir.File("esbc1770.20b"), sbas);

    const std::string out = dir.File("out.txt");
    const std::string outDir = dir.File("out");
    ASSERT_TRUE(std::filesystem::create_directory(outDir));
    EXPECT_EQ(testsupport::RunProgram(
                  {NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--out-dir", outDir, obs}, out),
              0);
    const std::string text = testsupport::ReadWhole(out);
    EXPECT_NE(text.find(obs + ": status 0: converted\n"), std::string::npos) << text;
    EXPECT_NE(text.find(dir.File("esbc1770.20n") +
                        ": 2 navigation records with a field that is not a number refused; the first: G02 "
                        "2020-06-25 08:00:00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(dir.File("esbc1770.20m") +
                        ": 1 meteorological record with a field that is not a number refused; the first: "
                        "2015-01-01 00:02:00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(dir.File("esbc1770.20b") +
                        ": 1 SBAS message with a field that is not a number refused; the first: S20 (its time is "
                        "not a number)\n"),
              std::string::npos)
        << text;
}

} // namespace

}  // namespace rinex_refused_numbers_tests
