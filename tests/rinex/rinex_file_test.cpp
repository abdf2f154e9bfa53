/*
 * Checks RinexFile from outside: which companion names follow from an observation name, what an
 * object answers with nothing open, and whether another program reads the same numbers from the
 * files it writes. The read-back test fills a map of expected values from its own arithmetic while
 * it writes epochs through Create and WriteEpoch. It then has convbin convert the file, parses the
 * RINEX 3 text that comes back and compares the two maps. Both maps are keyed by epoch index,
 * satellite and three-character type, so one comparison serves the version 2 and the version 3
 * layout.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "nep/status.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "rinex_writer_support.h"

namespace rinex_rinex_file_tests {

using namespace rnxtest;

// ---- Names.

TEST(RinexFileNames, CompanionsFollowTheObservationName)
{
    // An empty string means that no name can be derived; the getter must then return "" and not
    // null, since EXPECT_STREQ tells the two apart.
    struct Case {
        const char* obs;
        const char* nav;
        const char* glo;
        const char* geo;
        const char* met;
        const char* sbas;
    };
    // A derived letter takes the case of the letter it replaces.
    const Case cases[] = {
        {"/data/site1230.07o", "/data/site1230.07n", "/data/site1230.07g", "/data/site1230.07h",
         "/data/site1230.07m", "/data/site1230.07b"},
        {"/data/SITE1230.07O", "/data/SITE1230.07N", "/data/SITE1230.07G", "/data/SITE1230.07H",
         "/data/SITE1230.07M", "/data/SITE1230.07B"},
        {"C:\\obs\\site1230.07D", "C:\\obs\\site1230.07N", "C:\\obs\\site1230.07G", "C:\\obs\\site1230.07H",
         "C:\\obs\\site1230.07M", "C:\\obs\\site1230.07B"},
        {"/data/run.obs", "/data/run.nav", "", "", "/data/run.met", ""},
        {"/data/RUN.OBS.bak", "", "", "", "", ""},  // the extension is ".bak"
        {"/data/RUN.OBS", "/data/RUN.NAV", "", "", "/data/RUN.MET", ""},
        {"/data/run.dat", "", "", "", "", ""},
        {"/data.v2o/run", "", "", "", "", ""},  // a dot of the folder is no extension
        {"run.05o", "run.05n", "run.05g", "run.05h", "run.05m", "run.05b"},
    };
    for (const Case& c : cases) {
        RinexFile f;
        // Set before the observation name on purpose: in the cases that expect "", such as
        // run.dat, this older name must have been cleared and not left in place.
        f.SetFileName(NEP_FILE_RINEX_NAV, "stale.nav");
        f.SetFileName(NEP_FILE_RINEX_OBS, c.obs);
        EXPECT_STREQ(f.GetPath(), c.obs);
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_OBS), c.obs);
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_NAV), c.nav) << c.obs;
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_GLO_NAV), c.glo) << c.obs;
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_GEO_NAV), c.geo) << c.obs;
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_MET), c.met) << c.obs;
        EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_SBAS), c.sbas) << c.obs;
    }
}

TEST(RinexFileNames, ExistingCompanionIsFoundInAnyCase)
{
    ScratchDir dir;
    { std::ofstream(dir.File("site1230.07N")) << "x"; }
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, dir.File("site1230.07o").c_str());
    // The letter rule alone would give 07n. The directory holds 07N, and that spelling has to be
    // returned, as a file system that tells case apart could not open the other.
    EXPECT_EQ(f.GetFileName(NEP_FILE_RINEX_NAV), dir.File("site1230.07N"));
    EXPECT_EQ(f.GetFileName(NEP_FILE_RINEX_GLO_NAV), dir.File("site1230.07g"));  // absent: derived
}

TEST(RinexFileNames, OtherTypesAreNotKept)
{
    RinexFile f;
    f.SetFileName(NEP_FILE_B, "x.b");
    f.SetFileName(NEP_FILE_RINEX_MET, "met.21m");
    // Null marks a type the object has no slot for. A slot that exists but was not set gives "",
    // as GetPath shows below: the met name does not count as the observation path.
    EXPECT_EQ(f.GetFileName(NEP_FILE_B), nullptr);
    EXPECT_EQ(f.GetFileName(NEP_FILE_COMPACT_OBS), nullptr);
    EXPECT_EQ(f.GetFileName(-1), nullptr);
    EXPECT_STREQ(f.GetFileName(NEP_FILE_RINEX_MET), "met.21m");
    EXPECT_STREQ(f.GetPath(), "");
    EXPECT_EQ(f.CheckFile(NEP_FILE_B, "x.b"), 0);  // not a RINEX type
    EXPECT_EQ(f.CheckFile(NEP_FILE_RINEX_NAV, "/nonexistent/x.21n"), kStatusCompanionOpen);
}

// ---- Factory and unsupported slots.

TEST(RinexFileObject, FactoryMakesKindOne)
{
    void* object = NepCreateObject(NEP_RINEX_FILE);
    ASSERT_NE(object, nullptr);
    // The factory returns void*, from which dynamic_cast cannot start, so AsFormatFile first turns
    // it into the base pointer.
    FormatFile* f = AsFormatFile(object);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(dynamic_cast<RinexFile*>(f), nullptr);
    EXPECT_FALSE(f->HasEpoch());
    EXPECT_FALSE(f->GetEndTime().IsValid());
    EXPECT_FALSE(f->GetStartTime().IsValid());
    // Moving through the epochs with no file open has to be harmless and leave HasEpoch false.
    f->SeekLastEpoch();
    f->PrevEpoch();
    EXPECT_FALSE(f->HasEpoch());
    EXPECT_EQ(f->ScanFile(true), 0);
    EXPECT_FALSE(f->HasCode(0));
    EXPECT_FALSE(f->HasPhase(0));
    EXPECT_FALSE(f->GetFirstSite(nullptr, nullptr, nullptr));
    EXPECT_EQ(f->GetFirstSiteHeader(), nullptr);
    EXPECT_EQ(f->GetHeader()->flags, 0u);
    EXPECT_EQ(f->GetLastError(), 0);
    ObsEpoch e;
    EXPECT_FALSE(f->WriteEpoch(&e, nullptr));  // nothing created
    f->Close();                                 // safe with nothing open
    // The pointer handed back is the one the factory gave, not the converted f.
    NepDeleteObject(NEP_RINEX_FILE, object);
}

// ---- Read back by an independent RINEX reader.

namespace {

bool HaveConvbin()
{
    const char* path = std::getenv("PATH");
    // Walks PATH as a shell would, with /usr/bin in its place when the variable is unset. The
    // caller uses the answer to skip the test, not to fail it, on machines without the program.
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        if (!d.empty() && ::access((d + "/convbin").c_str(), X_OK) == 0) return true;
    }
    return false;
}

// What a satellite carried, keyed by the three-character RINEX 3 type.
using SatValues = std::map<std::string, double>;
// Epoch index, satellite identifier -> values.
using FileValues = std::map<std::pair<int, std::string>, SatValues>;

// The epochs written for the read-back: GPS G03 and G14, GLONASS R08 (slot 8),
// a phase beyond 1e9 cycles, GLONASS codes carrying the leap seconds of a
// GPS-time file, and a site event in the middle.
void WriteReadBackFile(const std::string& path, bool version2, FileValues* expected)
{
    auto h = NewHeader();
    h->flags = ObsHeader::kMarker | ObsHeader::kTypeLists | ObsHeader::kTimeSystem | ObsHeader::kInterval;
    SetText(h->markerName, "RDBK");
    h->timeSystem = 0;
    h->leapSeconds = 18;
    h->interval = 30.0f;
    // The same signals in the two layouts of the type lists.
    const char* v2types[9] = {"C1", "P1", "L1", "D1", "S1", "P2", "L2", "D2", "S2"};
    // One index means one signal in all three lists: index 1 is P1 in version 2, C1W for GPS and
    // C1P for GLONASS. Version 2 has a single list without attributes for both systems; version 3
    // needs one list per system.
    const char* gTypes[9] = {"C1C", "C1W", "L1C", "D1C", "S1C", "C2W", "L2W", "D2W", "S2W"};
    const char* rTypes[9] = {"C1C", "C1P", "L1C", "D1C", "S1C", "C2P", "L2P", "D2P", "S2P"};
    if (version2) {
        h->typeCount = 9;
        for (int i = 0; i < 9; ++i) {
            h->typeLetter[i] = v2types[i][0];
            h->typeBand[i] = v2types[i][1];
        }
    } else {
        h->systemCount = 2;
        h->systemLetter[0] = 'G';
        h->systemLetter[1] = 'R';
        for (int i = 0; i < 9; ++i) {
            h->systemTypeLetter[0][i] = gTypes[i][0];
            h->systemTypeBand[0][i] = gTypes[i][1];
            h->systemTypeAttribute[0][i] = gTypes[i][2];
            h->systemTypeLetter[1][i] = rTypes[i][0];
            h->systemTypeBand[1][i] = rTypes[i][1];
            h->systemTypeAttribute[1][i] = rTypes[i][2];
        }
        h->systemTypeCount[0] = h->systemTypeCount[1] = 9;
    }
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
    // ASSERT_TRUE returns without a value, so this helper must be void and hands its expected
    // values out through a pointer.
    ASSERT_TRUE(f.Create(h.get())) << f.GetLastError();

    // Numbers above 32 are GLONASS slots, so 40 is slot 40 - 32 = 8, written R08.
    const int sats[3] = {3, 14, 40};
    for (int k = 0; k < 3; ++k) {
        // From here on the header only carries changes for an epoch. Cleared flags mean none; at k
        // = 2 the marker and antenna flags announce the new name and height.
        h->flags = 0;
        if (k == 2) {
            h->flags = ObsHeader::kMarker | ObsHeader::kAntenna;
            SetText(h->markerName, "NEWS");
            h->verticalHeight = 1.25f;
        }
        ObsEpoch e;
        // 432000 s is five whole days into week 2138, so the epochs fall at 00:00:00, 00:00:30 and
        // 00:01:00 on 1 January 2021, in step with the 30 s interval of the header.
        e.time = GpsTime(2138, 432000.0 + 30.0 * k);
        for (int s : sats) {
            const bool glo = s > 32;
            const std::string id = glo ? "R08" : (s == 3 ? "G03" : "G14");
            // The shift goes into the code times but not into the expected ranges, so the writer
            // has to take it out. Left in, 18 s would lengthen a range by about 5.4e9 m.
            const double shift = glo ? 18.0 : 0.0;  // GLONASS codes in GLONASS time
            const double c1 = 20000000.0 + 1000.0 * s + 10.0 * k + 0.125;
            const double p1 = c1 + 0.25;
            const double p2 = c1 + 3.5;
            const double l1 = (s == 14 ? 1234567890.5 : 105000000.25 + s) + 100.0 * k;
            const double l2 = 81000000.75 + s + 80.0 * k;
            SatObs* so = e.AddSat(s);
            ObsValue* v = so->AddObs("1C");
            v->codeTime = c1 / kC + shift;
            v->phase = l1;
            // For satellite 3 this is -12345673, which must come out as a Doppler of +1234.5673;
            // the second band has the opposite sign and gives -987.6543.
            v->rangeRate = -12345670.0 - s;
            v->snr = static_cast<uint8_t>(40 + k);
            so->AddObs(glo ? "1P" : "1W")->codeTime = p1 / kC + shift;
            ObsValue* w = so->AddObs(glo ? "2P" : "2W");
            w->codeTime = p2 / kC + shift;
            w->phase = l2;
            w->rangeRate = 9876540.0 + s;
            w->snr = static_cast<uint8_t>(30 + k);

            // Independent expectation: ranges in metres, phases less the whole
            // 1e9 cycles, Doppler = -1e-4 x range rate, strength in dB-Hz.
            const char p = glo ? 'P' : 'W';
            SatValues& x = (*expected)[{k, id}];
            x["C1C"] = c1;
            x[std::string("C1") + p] = p1;
            x[std::string("C2") + p] = p2;
            // At epoch 0 the phase 1234567890.5 of G14 is expected back as 234567890.5.
            x["L1C"] = s == 14 ? l1 - 1e9 : l1;
            x[std::string("L2") + p] = l2;
            x["D1C"] = (12345670.0 + s) * 1e-4;
            x[std::string("D2") + p] = -(9876540.0 + s) * 1e-4;
            x["S1C"] = 40 + k;
            x[std::string("S2") + p] = 30 + k;
        }
        ASSERT_TRUE(f.WriteEpoch(&e, h.get()));
    }
    f.Close();
    ASSERT_EQ(f.GetLastError(), 0);
}

// Parses the RINEX 3 observation file the independent reader wrote.
FileValues ParseRinex3(const std::string& bytes, int* epochs)
{
    std::map<char, std::vector<std::string>> types;
    FileValues out;
    std::istringstream in(bytes);
    std::string line;
    bool inHeader = true;
    char lastSystem = 0;
    // Starts at -1 so that the first epoch line gives index 0, the k of the writer.
    int epoch = -1;
    *epochs = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inHeader) {
            const std::string label = line.size() > 60 ? line.substr(60) : "";
            if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
                // A continuation line has a blank in the first column and adds its types to the
                // system named last.
                if (line[0] != ' ') lastSystem = line[0];
                // Types stand four columns apart from offset 7. The thirteenth starts at 7 + 4 *
                // 12 = 55 and ends at 58, the last place allowed; the line length is checked too,
                // as lines may be trimmed.
                for (std::size_t c = 7; c + 3 <= 58 && c + 3 <= line.size(); c += 4) {
                    const std::string t = line.substr(c, 3);
                    if (t != "   ") types[lastSystem].push_back(t);
                }
            }
            if (label.rfind("END OF HEADER", 0) == 0) inHeader = false;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '>') {
            ++epoch;
            ++*epochs;
            continue;
        }
        const std::string id = line.substr(0, 3);
        const auto& list = types[line[0]];
        for (std::size_t i = 0; i < list.size(); ++i) {
            // A value takes 14 characters and two flag characters follow it, so the third value (i
            // = 2) starts at 3 + 32 = 35. The check against the line length is needed because
            // substr throws when it starts past the end.
            const std::size_t col = 3 + 16 * i;
            bool ok = false;
            const std::string field = col < line.size() ? line.substr(col, 14) : "";
            // A blank field leaves no entry, so a lost value shows up as a missing key and not as
            // a zero.
            if (text::Trim(field).empty()) continue;
            const double v = text::ReadDouble(field, 0, 14, &ok);
            EXPECT_TRUE(ok) << line;
            out[{epoch, id}][list[i]] = v;
        }
    }
    return out;
}

} // namespace

TEST(RinexFileReadBack, IndependentReaderGetsTheSameValues)
{
    if (!HaveConvbin()) GTEST_SKIP() << "convbin (rtklib) is not installed";
    ScratchDir dir;
    for (const bool version2 : {true, false}) {
        SCOPED_TRACE(version2 ? "RINEX 2.11" : "RINEX 3.00");
        const std::string in = dir.File(version2 ? "rdbk0010.21o" : "rdbk0020.21o");
        const std::string out = dir.File(version2 ? "out2.obs" : "out3.obs");
        FileValues expected;
        WriteReadBackFile(in, version2, &expected);
        // The output version is fixed at 3.03 for both inputs; -od and -os ask for Doppler and
        // signal strength. Messages go to a log, which is printed if the command fails.
        const std::string cmd = "convbin -r rinex -v 3.03 -od -os -o '" + out + "' '" + in + "' > '" +
                                dir.File("log") + "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadAll(dir.File("log"));
        int epochs = 0;
        const FileValues got = ParseRinex3(ReadAll(out), &epochs);
        // The site event before the last epoch must not be counted as an epoch of its own.
        EXPECT_EQ(epochs, 3);
        ASSERT_EQ(got.size(), expected.size());
        int compared = 0;
        for (const auto& [key, values] : expected) {
            auto it = got.find(key);
            ASSERT_NE(it, got.end()) << "epoch " << key.first << " " << key.second;
            for (const auto& [type, value] : values) {
                auto v = it->second.find(type);
                ASSERT_NE(v, it->second.end()) << key.second << " " << type;
                // Values are printed with three decimals, which can cost 0.0005. The Dopplers do
                // have a fourth decimal: 1234.5684 may come back as 1234.568.
                EXPECT_NEAR(v->second, value, 0.0006) << "epoch " << key.first << " " << key.second << " " << type;
                ++compared;
            }
        }
        // 81 values in all: three epochs, three satellites, nine types. This keeps the loops from
        // passing by comparing too little.
        EXPECT_EQ(compared, 3 * 3 * 9);
    }
}

}  // namespace rinex_rinex_file_tests
