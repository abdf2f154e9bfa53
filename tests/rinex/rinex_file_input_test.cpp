// The RINEX file class as an input: opening, header mapping, epochs with their
// alignment and units, event records, and the transfers of the companions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "services/aux_data_server.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "foundation/ephemeris_fixtures.h"
#include "support/test_support.h"

namespace rinex_rinex_file_input_tests {

using testsupport::DataFile;
using testsupport::DateAsGps;
using testsupport::ScratchDir;

namespace {

// Speed of light in m/s. Codes are written in metres and expected back as seconds, so 2.1e7 m
// reads as 2.1e7 / kC, about 0.07005 s. One leap second in a code is a whole kC of metres.
constexpr double kC = 299792458.0;
// GPS L1 carrier in Hz. It turns a time shift into cycles of phase: a shift of 0.0012345 s is
// 1944855.99 cycles.
constexpr double kF1 = 1575420000.0;

// Header lines carry their label from column 60 (counted from 0), so the content is padded to
// exactly 60 characters. Longer content would be cut there, which keeps the label in place. The
// line end is included, so results can be joined with +.
std::string H(const std::string& content, const std::string& label)
{
    std::string s = content;
    s.resize(60, ' ');
    return s + label + "\n";
}

// Hands the path back so that a file can be written inside the call that names it, as in
// OpenFile(Write(...)).
std::string Write(const std::string& path, const std::string& text)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole text is on disk before the caller opens the path. An existing file of that name is
    // replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// RINEX 2 header: version line with the system character, the types, the
// first epoch (time system text), and any further lines.
std::string Header2(char system, const std::vector<std::string>& types, const std::string& more = "",
                    const char* timeSystem = "GPS")
{
    // The count takes six columns and a type of two characters takes six more with its four
    // blanks, so five types fill 36 of the 60 content columns.
    std::string t = testsupport::Format("%6zu", types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0 && i % 9 == 0) t = H(t, "# / TYPES OF OBSERV").append(6, ' ');
        t += "    " + types[i];
    }
    // The system character lands in column 40 of the version line. The first epoch is fixed at
    // 2021-01-01 10:00:00, so the epoch lines that a test adds have to start near it for Open to
    // succeed. Lines in `more` go in as they are and need their own label and line end, as H gives
    // them.
    return H(testsupport::Format("     2.11           OBSERVATION DATA    %c", system), "RINEX VERSION / TYPE") +
           H("test                test                20210101", "PGM / RUN BY / DATE") + H(t, "# / TYPES OF OBSERV") +
           H(testsupport::Format("  2021     1     1    10     0    0.0000000     %s", timeSystem), "TIME OF FIRST OBS") + more +
           H("", "END OF HEADER");
}

// A RINEX 2 epoch line; ids like "G01R02".
std::string Epoch2(int hour, int minute, double seconds, int flag, const std::string& ids)
{
    // Columns: date to 9, hour to 12, minute to 15, seconds to 26, flag to 29, count to 32, then
    // the identifiers. The count comes from the length of ids at three characters each: "G01R02"
    // gives 2. Nothing wraps here, so more than twelve satellites need a list built by the caller.
    // With empty ids the count is 0, and event records cut the line at column 29 to put their own
    // count.
    return testsupport::Format(" 21  1  1%3d%3d%11.7f%3d%3zu%s\n", hour, minute, seconds, flag, ids.size() / 3, ids.c_str());
}

// Observation lines of one satellite: five values to a line, LLI and SSI after each.
std::string Values2(const std::vector<double>& v, const std::string& lli = "", const std::string& ssi = "")
{
    // A value takes 14 columns and its two flag characters one each, so five values make an
    // 80-column line. Callers pass the values in the order of the header's types.
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && i % 5 == 0) s += "\n";
        // 0.0 stands for "not observed" and becomes 14 blanks, so the values after it keep their
        // columns.
        s += v[i] == 0.0 ? std::string(14, ' ') : testsupport::Format("%14.3f", v[i]);
        // Flag strings may be shorter than the values; the rest is blank. "1   4" puts 1 on the
        // first value and 4 on the fifth.
        s += i < lli.size() ? lli[i] : ' ';
        s += i < ssi.size() ? ssi[i] : ' ';
    }
    return s + "\n";
}

// EXPECT is used because a function with a return value cannot hold an ASSERT, so a caller gets an
// object even when opening failed. Rewind(false) puts the file on its first record with event
// records kept in the walk; passing true leaves them out.
std::unique_ptr<RinexFile> OpenFile(const std::string& path)
{
    auto f = std::make_unique<RinexFile>();
    f->SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
    EXPECT_TRUE(f->Open()) << path << " status " << f->GetLastError();
    f->Rewind(false);
    return f;
}

// Looks up a satellite by number, where GLONASS slots follow the GPS ones: R02 is 34. The result
// points into e and changes with the next ReadEpoch into it. A satellite that is not in the epoch
// gives null.
const ObsValue* Value(const ObsEpoch& e, int sat, const char* code)
{
    for (int i = 0; i < e.satCount; ++i)
        if (e.sats[i].satellite == sat) return e.sats[i].FindObs(code);
    return nullptr;
}

// Writes one system's observation types as text, each as letter, band and attribute, such as "L1C
// C1C", so a whole list can be compared with one string and a wrong order shows.
std::string Rows(const ObsHeader& h, int list)
{
    std::string s;
    for (int i = 0; i < h.systemTypeCount[list]; ++i) {
        if (!s.empty()) s += " ";
        s += h.systemTypeLetter[list][i];
        s += h.systemTypeBand[list][i];
        s += h.systemTypeAttribute[list][i];
    }
    return s;
}

// Epoch times of a plain observation file, read with a few lines here.
std::vector<GpsTime> EpochTimesOf(const std::string& path)
{
    // The times are parsed without RinexFile, so the expected values do not depend on the class
    // under test. at(0) throws for an empty file instead of reading past the end.
    const auto lines = testsupport::ReadLines(path);
    double version = text::ReadDouble(lines.at(0), 0, 9);
    int typeCount = 0;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        // The count stands on the first types line; continuation lines leave it blank, so the
        // check for 0 stops them from overwriting it. Version 3 headers use another label:
        // typeCount stays 0 there, and the version 3 branch does not need it.
        if (lines[i].find("# / TYPES OF OBSERV") != std::string::npos && typeCount == 0)
            typeCount = static_cast<int>(text::ReadInt(lines[i], 0, 6));
        if (lines[i].find("END OF HEADER") != std::string::npos) break;
    }
    std::vector<GpsTime> times;
    // The extra ++i steps past END OF HEADER, where the loop above stopped.
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Version 3 marks an epoch line with '>', so the satellite lines can be passed over one by
        // one without counting them. Flags above 1 are events and add no time.
        if (version >= 3) {
            if (l.empty() || l[0] != '>') continue;
            const int flag = static_cast<int>(text::ReadInt(l, 29, 3));
            if (flag > 1) continue;
            times.push_back(DateAsGps(static_cast<int>(text::ReadInt(l, 2, 4)), static_cast<int>(text::ReadInt(l, 7, 2)),
                                      static_cast<int>(text::ReadInt(l, 10, 2)), static_cast<int>(text::ReadInt(l, 13, 2)),
                                      static_cast<int>(text::ReadInt(l, 16, 2)), text::ReadDouble(l, 18, 11)));
            continue;
        }
        // Version 2 epoch lines have no mark of their own. The reader has to skip exactly the
        // lines that belong to a record, or the next satellite line would be taken for an epoch.
        const int flag = static_cast<int>(text::ReadInt(l, 26, 3));
        const int n = static_cast<int>(text::ReadInt(l, 29, 3));
        if (flag <= 1) {
            const int yy = static_cast<int>(text::ReadInt(l, 0, 3));
            // Two-digit years from 80 belong to the 1900s and the rest to the 2000s: 95 becomes
            // 1995 and 21 becomes 2021.
            times.push_back(DateAsGps(yy < 80 ? 2000 + yy : 1900 + yy, static_cast<int>(text::ReadInt(l, 3, 3)),
                                      static_cast<int>(text::ReadInt(l, 6, 3)), static_cast<int>(text::ReadInt(l, 9, 3)),
                                      static_cast<int>(text::ReadInt(l, 12, 3)), text::ReadDouble(l, 15, 11)));
            // Skips the further lines of the satellite list, twelve identifiers to a line, and
            // then the value lines, five values to a line. With 14 satellites and 7 types that is
            // 1 + 14 * 2 = 29 lines. The loop's own ++i then reaches the next epoch line.
            i += static_cast<std::size_t>((n - 1) / 12 + n * ((typeCount + 4) / 5));
        } else {
            // In an event record the count field gives the number of lines that follow, not of
            // satellites.
            i += static_cast<std::size_t>(n);
        }
    }
    return times;
}

} // namespace

// ---- Public files

TEST(RinexFileInput, PublicFilesDeliverEveryEpochWithTheIntervalFound)
{
    struct Case {
        const char* file;
        const char* plain;   // the plain file of the same epochs
    };
    // EpochTimesOf reads plain text only, so a compact file is held against the plain file of the
    // same station and day. Plain files are held against their own lines.
    const Case cases[] = {
        {"AJAC3550.21O", "AJAC3550.21O"}, {"AJAC3550.21D", "AJAC3550.21O"}, {"KOSG0010.95O", "KOSG0010.95O"},
        {"KOSG0010.95D", "KOSG0010.95O"}, {"zegv0010.21o", "zegv0010.21o"}, {"delf0010.21o", "delf0010.21o"},
        {"DUTH0630.22O", "DUTH0630.22O"}, {"DUTH0630.22D", "DUTH0630.22O"}, {"VLNS0010.22O", "VLNS0010.22O"},
        {"VLNS0010.22D", "VLNS0010.22O"}, {"flrs0010.12o", "flrs0010.12o"}, {"flrs0010.12d", "flrs0010.12o"},
        {"ACOR00ESP_R_20213550000_01D_30S_MO.rnx", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<GpsTime> times = EpochTimesOf(DataFile(c.plain));
        ASSERT_GE(times.size(), 2u);
        // The expected interval is the smallest step among the first hundred epochs, so a gap does
        // not enlarge it: steps of 30, 60 and 30 s give 30. At least two times were asserted
        // above, so the starting value is replaced.
        double smallest = 1e9;
        for (std::size_t k = 1; k < times.size() && k < 100; ++k) smallest = std::min(smallest, times[k] - times[k - 1]);

        auto f = OpenFile(DataFile(c.file));
        // The found interval is in whole seconds, rounded to the nearest: a smallest step of
        // 29.9999 s is expected as 30.
        EXPECT_DOUBLE_EQ(f->GetInterval(), std::floor(smallest + 0.5));
        EXPECT_DOUBLE_EQ(f->GetHeader()->interval, std::floor(smallest + 0.5));
        EXPECT_EQ(f->GetStartTime(), times[0]);
        auto epoch = std::make_unique<ObsEpoch>();
        auto changes = std::make_unique<ObsHeader>();
        std::size_t n = 0;
        while (f->HasEpoch()) {
            f->ReadEpoch(epoch.get(), changes.get());
            // Stops the test before times[n] would be read past its end when the file delivers too
            // many epochs. Too few show up in the count after the loop.
            ASSERT_LT(n, times.size());
            EXPECT_EQ(epoch->time, times[n]) << n;
            EXPECT_GT(epoch->satCount, 0);
            EXPECT_LE(epoch->satCount, ObsEpoch::kMaxSatellites);
            ++n;
            // ReadEpoch does not move on by itself; without this call the loop would read the same
            // epoch again.
            f->NextEpoch(false);
        }
        EXPECT_EQ(n, times.size());
        EXPECT_EQ(f->GetLastError(), 0);
        // The walk has to consume the file to its last byte, so an early stop that still gave the
        // right count would show here.
        EXPECT_EQ(f->GetBytesRead(), f->GetFileSize());
    }
}

// The two forms are walked in step and compared without a tolerance, because the compact form has
// to restore the very digits, loss-of-lock and strength flags of the plain one.
TEST(RinexFileInput, CompactAndPlainGiveTheSameEpochs)
{
    for (const auto& [compact, plain] : {std::pair{"AJAC3550.21D", "AJAC3550.21O"}, std::pair{"DUTH0630.22D", "DUTH0630.22O"}}) {
        SCOPED_TRACE(compact);
        auto a = OpenFile(DataFile(compact));
        auto b = OpenFile(DataFile(plain));
        auto ea = std::make_unique<ObsEpoch>();
        auto eb = std::make_unique<ObsEpoch>();
        int epochs = 0;
        while (a->HasEpoch() && b->HasEpoch()) {
            a->ReadEpoch(ea.get(), nullptr);
            b->ReadEpoch(eb.get(), nullptr);
            // The counts and satellite numbers are asserted before they are used as loop bounds
            // and pairs; otherwise one shifted satellite would compare unrelated values.
            ASSERT_EQ(ea->satCount, eb->satCount);
            EXPECT_EQ(ea->time, eb->time);
            for (int i = 0; i < ea->satCount; ++i) {
                ASSERT_EQ(ea->sats[i].satellite, eb->sats[i].satellite);
                ASSERT_EQ(ea->sats[i].obsCount, eb->sats[i].obsCount);
                for (int k = 0; k < ea->sats[i].obsCount; ++k) {
                    const ObsValue& x = ea->sats[i].obs[k];
                    const ObsValue& y = eb->sats[i].obs[k];
                    EXPECT_EQ(x.codeTime, y.codeTime);
                    EXPECT_EQ(x.phase, y.phase);
                    EXPECT_EQ(x.snr, y.snr);
                    EXPECT_EQ(x.flags, y.flags);
                }
            }
            a->NextEpoch(false);
            b->NextEpoch(false);
            ++epochs;
        }
        // The loop ends as soon as either file ends, so both must be at their end here, or one
        // form had more epochs. The count after it keeps two empty files from passing.
        EXPECT_FALSE(a->HasEpoch());
        EXPECT_FALSE(b->HasEpoch());
        EXPECT_GT(epochs, 1);
    }
}

// More satellites than an epoch holds: GPS first, the kept ones in file order.
TEST(RinexFileInput, CrowdedEpochKeepsGpsFirst)
{
    ScratchDir dir;
    std::string ids;
    std::string body;
    // Every third satellite is GPS: k = 3 gives G01 and k = 30 gives G10, ten in all. The other
    // twenty are GLONASS with k as the slot. The value lines are added in the same order as the
    // identifiers, which is how version 2 pairs them.
    for (int k = 1; k <= 30; ++k) {
        const bool gps = k % 3 == 0;
        ids += testsupport::Format("%c%02d", gps ? 'G' : 'R', gps ? k / 3 : k);
        body += Values2({2.0e7 + k});
    }
    std::string text = Header2('M', {"C1"});
    // Satellite list continues after twelve identifiers.
    std::string epoch = testsupport::Format(" 21  1  1 10  0  0.0000000  0 30");
    // Built by hand because Epoch2 writes one line. A continuation line starts with 32 blanks so
    // that its identifiers stand under those of the first line.
    for (int k = 0; k < 30; ++k) {
        if (k > 0 && k % 12 == 0) epoch += "\n" + std::string(32, ' ');
        epoch += ids.substr(static_cast<std::size_t>(3 * k), 3);
    }
    text += epoch + "\n" + body;
    auto g = OpenFile(Write(dir.File("crowd0010.21o"), text));
    ASSERT_TRUE(g->HasEpoch());
    auto e = std::make_unique<ObsEpoch>();
    g->ReadEpoch(e.get(), nullptr);
    ASSERT_EQ(e->satCount, 24);
    // All ten GPS satellites and the first fourteen GLONASS ones, in file order.
    std::vector<int> expected;
    // The fourteenth GLONASS satellite is R20, stored as 52. R22, R23, R25, R26, R28 and R29 find
    // no room, and these are the six counted as dropped.
    int glonass = 0;
    for (int k = 1; k <= 30; ++k) {
        if (k % 3 == 0)
            expected.push_back(k / 3);
        else if (++glonass <= 14)
            expected.push_back(32 + k);
    }
    std::vector<int> got;
    for (int i = 0; i < e->satCount; ++i) got.push_back(e->sats[i].satellite);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(g->GetDroppedSatellites(), 6);
}

// ---- Header mapping

TEST(RinexFileInput, Version2HeaderMapping)
{
    ScratchDir dir;
    // There is no MARKER NUMBER line here. The name is expected as the first four characters and
    // the number as the whole text, so "ABCDEFG" gives "ABCD" and "ABCDEFG".
    const std::string more = H("ABCDEFG", "MARKER NAME") + H("123                 ANTTYPE", "ANT # / TYPE") +
                             H("RX1                 RXTYPE              1.0", "REC # / TYPE / VERS") +
                             H("  3922000.1234   299000.5678  5012000.9012", "APPROX POSITION XYZ") +
                             H("        1.5000        3.0000        4.0000", "ANTENNA: DELTA H/E/N");
    // The five values differ from one another, so a code or phase that ends up under the wrong
    // type cannot pass. The flag string puts 1 on L1 and 4 on L2, and the strength string puts 7
    // on L1 alone.
    const std::string text = Header2('M', {"L1", "C1", "P1", "P2", "L2"}, more) + Epoch2(10, 0, 0.0, 0, "G05") +
                             Values2({1.1e8, 2.1e7, 2.1000001e7, 2.1000002e7, 8.6e7}, "1   4", "7    ");
    auto f = OpenFile(Write(dir.File("abcd0010.21o"), text));
    const ObsHeader& h = *f->GetHeader();
    EXPECT_STREQ(h.markerName, "ABCD");
    EXPECT_STREQ(h.markerNumber, "ABCDEFG");
    EXPECT_STREQ(h.antennaType, "ANTTYPE");
    EXPECT_STREQ(h.antennaNumber, "123");
    EXPECT_STREQ(h.receiverType, "RXTYPE");
    EXPECT_STREQ(f->GetReceiverVersion(), "1.0");
    EXPECT_DOUBLE_EQ(h.approxPosition[0], 3922000.1234);
    EXPECT_FLOAT_EQ(h.verticalHeight, 1.5f);
    // The horizontal offsets 3 and 4 give the length 5. The angle is the arc tangent of the third
    // field over the second.
    EXPECT_FLOAT_EQ(h.eccentricity, 5.0f);
    EXPECT_FLOAT_EQ(h.eccentricityAzimuth, static_cast<float>(std::atan2(4.0, 3.0)));
    // 2021-01-01 10:00 is GPS week 2138, 432000 + 36000 s.
    EXPECT_EQ(h.firstEpochWeek, 2138);
    EXPECT_DOUBLE_EQ(h.firstEpochSeconds, 468000.0);
    EXPECT_EQ(h.flags, 0x1u | 0x2u | 0x4u | 0x20u | 0x40u | 0x200u | 0x800u);
    EXPECT_EQ(h.markerKind, ObsHeader::kMarkerNewSite);
    EXPECT_EQ(h.typeCount, 5);
    // A version 2 header has one type list for the whole file, so in a mixed file the three
    // systems get identical rows. L1 is listed as L1C because C1 is there, while P1, P2 and L2
    // become C1P, C2P and L2P.
    ASSERT_EQ(h.systemCount, 3);
    EXPECT_EQ(std::string(h.systemLetter, 3), "GRS");
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Rows(h, s), "L1C C1C C1P C2P L2P 21C S1C 22P S2P") << s;
    EXPECT_TRUE(f->IsDualFrequency());

    // L1 with C1 and P1: the phase is the C/A one; 1P holds the P1 code alone.
    auto e = std::make_unique<ObsEpoch>();
    f->ReadEpoch(e.get(), nullptr);
    ASSERT_EQ(e->satCount, 1);
    const ObsValue* l1 = Value(*e, 5, "1C");
    const ObsValue* l1p = Value(*e, 5, "1P");
    ASSERT_TRUE(l1 && l1p);
    EXPECT_DOUBLE_EQ(l1->phase, 1.1e8);
    EXPECT_EQ(l1p->phase, 0.0);
    // Loss of lock belongs to the phase, so it is set on 1C, which holds the phase, and not on 1P,
    // which holds a code alone.
    EXPECT_EQ(l1->flags, ObsValue::kLossOfLock);
    EXPECT_EQ(l1p->flags, 0);
    EXPECT_EQ(l1p->snr, 0);
    // No S1 type is in the file, so the strength is derived from the digit after the phase: 7
    // gives 5 * 7 + 15 = 50.
    EXPECT_EQ(l1->snr, 5 * 7 + 15);
    EXPECT_EQ(l1->phaseStatus, 5);
    EXPECT_EQ(l1->correctionCount, 255);
    EXPECT_DOUBLE_EQ(l1->codeTime, 2.1e7 / kC);
    EXPECT_DOUBLE_EQ(l1p->codeTime, 2.1000001e7 / kC);
    const ObsValue* l2 = Value(*e, 5, "2P");
    ASSERT_TRUE(l2);
    EXPECT_DOUBLE_EQ(l2->phase, 8.6e7);
    EXPECT_DOUBLE_EQ(l2->codeTime, 2.1000002e7 / kC);
    // The digit 4 after L2 is the anti-spoofing bit of the loss-of-lock indicator. It does not
    // count as a loss of lock.
    EXPECT_EQ(l2->flags, ObsValue::kAntiSpoofing);
    EXPECT_EQ(l2->snr, 0);  // blank strength digit: not known, none made up
    EXPECT_EQ(Value(*e, 5, "2C"), nullptr);
    EXPECT_EQ(e->sats[1].satellite, 99);  // end mark
}

TEST(RinexFileInput, OlderOwnFilesMarkAMovingAntenna)
{
    struct Case {
        const char* program;
        const char* marker;
        int kind;
    };
    const Case cases[] = {
        {"FMTIODLL  DLL V2.5", "????", ObsHeader::kMarkerMoving},
        {"FMTIODLL  DLL V2.8", "????", ObsHeader::kMarkerNewSite},
        {"FMTIODLL  DLL V2.5", "SITE", ObsHeader::kMarkerNewSite},
        {"FMTIODLL DLL V2.5", "????", ObsHeader::kMarkerNewSite},
        {"FMTIODLL  DLL", "????", ObsHeader::kMarkerNewSite},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::string text = Header2('G', {"C1"}, H(c.marker, "MARKER NAME")) + Epoch2(10, 0, 0.0, 0, "G01") +
                           Values2({2.1e7});
        // The program field is exchanged in place and padded to its 20 columns, so the fields
        // after it on that line do not move.
        const auto at = text.find("test                test");
        text.replace(at, 20, testsupport::Format("%-20s", c.program));
        auto f = OpenFile(Write(dir.File("kin.21o"), text));
        EXPECT_EQ(f->GetHeader()->markerKind, c.kind) << c.program << " " << c.marker;
    }
}

// ---- Epoch alignment

TEST(RinexEpochAlignment, TimesOnTheIntervalGrid)
{
    struct Step {
        int hour, minute;
        double seconds;
        bool restart;          // a new sequence (power failure)
        double expectSeconds;  // aligned second of the minute
        double expectShift;
    };
    struct Case {
        const char* name;
        double interval;
        std::vector<Step> steps;
    };
    // The shift is the written time minus the aligned one. At 0.2 s, 0.41 s after the previous
    // epoch is 2.05 steps and 0.39 s is 1.95; both round to 2 steps, 10.4 s, with shifts of 0.01
    // and -0.01. A first epoch starts the grid: it loses an offset of 1.2345 ms but keeps 10.41 s.
    const Case cases[] = {
        {"30 s with a 1.2345 ms offset", 30.0,
         {{10, 0, 0.0012345, false, 0.0, 0.0012345}, {10, 0, 30.0012345, false, 30.0, 0.0012345}}},
        {"1 s, 2 s after the previous", 1.0, {{10, 0, 10.0, false, 10.0, 0.0}, {10, 0, 12.0004, false, 12.0, 0.0004}}},
        {"0.2 s and 0.41 s later", 0.2, {{10, 0, 10.0, false, 10.0, 0.0}, {10, 0, 10.41, false, 10.4, 0.01}}},
        {"0.2 s, 0.39 s later", 0.2, {{10, 0, 10.0, false, 10.0, 0.0}, {10, 0, 10.39, false, 10.4, -0.01}}},
        {"power failure restarts", 0.2, {{10, 0, 10.0, false, 10.0, 0.0}, {10, 0, 10.41, true, 10.41, 0.0}}},
    };
    for (const Case& c : cases) {
        // One state serves all steps of a case, because an epoch is aligned against the one before
        // it. It is made anew for the next case, so no grid carries over.
        RinexAlignState s;
        s.interval = c.interval;
        for (const Step& st : c.steps) {
            // Marking the state as at its first epoch starts a new grid at the next time, whatever
            // the distance from the old one.
            if (st.restart) s.firstEpoch = true;
            const RinexAlignedEpoch a = AlignRinexEpoch(21, 1, 1, st.hour, st.minute, st.seconds, &s);
            const GpsTime want = DateAsGps(2021, 1, 1, st.hour, st.minute, st.expectSeconds);
            EXPECT_EQ(a.time.GetWeek(), want.GetWeek()) << c.name;
            EXPECT_NEAR(a.time.GetSecOfWeek(), want.GetSecOfWeek(), 1e-9) << c.name;
            EXPECT_NEAR(a.shift, st.expectShift, 1e-9) << c.name;
        }
    }
    // 0.4 ms before the end of a week (Saturday 2021-01-02 23:59:59.9996).
    RinexAlignState s;
    s.interval = 1.0;
    const RinexAlignedEpoch a = AlignRinexEpoch(2021, 1, 2, 23, 59, 59.9996, &s);
    // Rounding up crosses the week: second 604800 of week 2138 has to come out as second 0 of week
    // 2139. The shift is negative because the written time lies before the aligned one.
    EXPECT_EQ(a.time.GetWeek(), 2139);
    EXPECT_DOUBLE_EQ(a.time.GetSecOfWeek(), 0.0);
    EXPECT_NEAR(a.shift, -0.0004, 1e-12);
    // A gap of three days at 1 ms costs no long loop and keeps the grid.
    RinexAlignState fast;
    fast.interval = 0.001;
    AlignRinexEpoch(21, 1, 3, 0, 0, 0.0, &fast);
    const RinexAlignedEpoch b = AlignRinexEpoch(21, 1, 5, 23, 59, 59.0004, &fast);
    // 2021-01-03 is a Sunday, so 23:59:59 on the 5th is three days less one second into the week.
    // That is some 259 million steps of 1 ms, and the 0.4 ms over is less than half a step, so it
    // stays as the shift.
    EXPECT_NEAR(b.time.GetSecOfWeek(), 3 * 86400.0 - 1.0, 1e-6);
    EXPECT_NEAR(b.shift, 0.0004, 1e-9);
}

TEST(RinexFileInput, ObservationsFollowTheAlignedTime)
{
    ScratchDir dir;
    // The INTERVAL line fixes the 30 s grid, so an offset of 1.2345 ms on both epochs is taken out
    // of the time and has to reappear in the observations. LEAP SECONDS gives the 18 s used for
    // the GLONASS code.
    const std::string text = Header2('M', {"C1", "L1", "L2", "D1", "S1"}, H("    30.000", "INTERVAL") + H("    18", "LEAP SECONDS")) +
                             Epoch2(10, 0, 0.0012345, 0, "G07R02") + Values2({2.1e7, 1.1e8, 8.6e7, -1234.567, 45.75}) +
                             Values2({2.2e7, 1.2e8, 9.3e7, 0.0, 0.0}) + Epoch2(10, 0, 30.0012345, 0, "G07") +
                             Values2({2.1e7, 1.1e8, 0.0, 0.0, 0.0});
    // R02 broadcasts on channel -4: the store tells the file after the
    // navigation transfer (no navigation file here).
    EphemerisStore store;
    EphemerisRecord glo = fixtures::GloRecord(34, 2138, 5, 36000);
    glo.glo.channel = -4;
    store.AddEphemeris(&glo);
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("algn0010.21o"), text).c_str());
    // The sinks come first, then the transfer, then reading: the GLONASS phases need the channel
    // number, and the file gets it from the store during the transfer.
    f.SetDataSinks(&store, nullptr);
    f.TransferNavData();
    ASSERT_TRUE(f.Open());
    f.Rewind(false);
    EXPECT_DOUBLE_EQ(f.GetInterval(), 30.0);
    auto e = std::make_unique<ObsEpoch>();
    f.ReadEpoch(e.get(), nullptr);
    EXPECT_EQ(e->time, DateAsGps(2021, 1, 1, 10, 0, 0.0));
    const double q = 0.0012345;
    const ObsValue* v = Value(*e, 7, "1C");
    ASSERT_NE(v, nullptr);
    // Moving the epoch back by q shortens the code by q seconds and the phase by q times the
    // carrier in cycles.
    EXPECT_NEAR(v->codeTime, 2.1e7 / kC - q, 1e-15);
    EXPECT_NEAR(v->phase, 1.1e8 - q * kF1, 1e-6);
    EXPECT_DOUBLE_EQ(v->rangeRate, 12345670.0);  // -10000 x Doppler
    // The S1 value of 45.75 is cut to 45, not rounded to 46. It is used although the strength
    // digits are blank.
    EXPECT_EQ(v->snr, 45);
    // The file has L2 without a code on that frequency, and the phase is then found under 2P.
    ASSERT_NE(Value(*e, 7, "2P"), nullptr);
    EXPECT_NEAR(Value(*e, 7, "2P")->phase, 8.6e7 - q * 1227600000.0, 1e-6);
    // GLONASS satellites have their own carriers: channel -4 gives 1602 MHz - 2.25 MHz = 1599.75
    // MHz. The second frequency is 7/9 of it, 1244.25 MHz. A missing channel would leave the phase
    // wrong by q times the difference.
    const double f1 = 1602e6 - 4 * 562500.0;
    const ObsValue* r = Value(*e, 34, "1C");
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->phase, 1.2e8 - q * f1, 1e-6);
    // With epochs in GPS time, the GLONASS code gets the leap seconds added before the alignment
    // shift is taken off. The phase gets the shift alone.
    EXPECT_NEAR(r->codeTime, (2.2e7 + 18 * kC) / kC - q, 1e-15);
    EXPECT_NEAR(Value(*e, 34, "2P")->phase, 9.3e7 - q * f1 * 7.0 / 9.0, 1e-6);
    // The time as written (seconds rounded) is the current time.
    EXPECT_EQ(f.GetCurrentTime(), DateAsGps(2021, 1, 1, 10, 0, 0.0));
    f.NextEpoch(false);
    f.ReadEpoch(e.get(), nullptr);
    EXPECT_EQ(e->time, DateAsGps(2021, 1, 1, 10, 0, 30.0));
    f.NextEpoch(false);
    EXPECT_FALSE(f.HasEpoch());
}

// ---- Leap seconds of code values

TEST(RinexFileInput, LeapSecondsOfCodeValues)
{
    struct Case {
        const char* name;
        const char* timeSystem;
        const char* leapLine;   // LEAP SECONDS of the observation header, or none
        const char* navLeap;    // LEAP SECONDS of the navigation header, or none
        int gpsShift;           // multiples of c taken off GPS codes
        int glonassShift;       // multiples of c added to GLONASS codes
    };
    // The time system decides which codes move. With GLO the GPS codes lose the leap seconds; with
    // GPS the GLONASS codes gain them. The number comes from the observation header, the
    // navigation header or, with neither, the date; no row states it in both headers.
    const Case cases[] = {
        {"GLONASS time, 13 s", "GLO", "    13", nullptr, 13, 0},
        {"GPS time, 17 s", "GPS", "    17", nullptr, 0, 17},
        {"navigation header, 16 s", "GPS", nullptr, "    16", 0, 16},
        {"no leap seconds anywhere: those of 2021-01-01", "GPS", nullptr, nullptr, 0, 18},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string more = c.leapLine ? H(c.leapLine, "LEAP SECONDS") : "";
        const std::string text = Header2('M', {"C1", "L1"}, more, c.timeSystem) + Epoch2(10, 0, 0.0, 0, "G01R02S20") +
                                 Values2({2.1e7, 1.1e8}) + Values2({2.2e7, 1.2e8}) + Values2({3.8e7, 1.3e8});
        const std::string obs = Write(dir.File("leap0010.21o"), text);
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
        EphemerisStore store;
        if (c.navLeap) {
            // This navigation file has a header and no records: its leap seconds alone have to
            // reach the observations.
            Write(dir.File("leap0010.21n"), H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE") +
                                                H(c.navLeap, "LEAP SECONDS") + H("", "END OF HEADER"));
            f.SetFileName(NEP_FILE_RINEX_NAV, dir.File("leap0010.21n").c_str());
        }
        f.SetDataSinks(&store, nullptr);
        // Runs before the file is opened and read, so that the leap seconds of the navigation
        // header are known when the codes are converted.
        f.TransferNavData();
        ASSERT_TRUE(f.Open()) << c.name;
        f.Rewind(false);
        auto e = std::make_unique<ObsEpoch>();
        f.ReadEpoch(e.get(), nullptr);
        // SBAS satellites are not taken.
        ASSERT_EQ(e->satCount, 2) << c.name;
        EXPECT_DOUBLE_EQ(Value(*e, 1, "1C")->codeTime, (2.1e7 - c.gpsShift * kC) / kC) << c.name;
        EXPECT_DOUBLE_EQ(Value(*e, 34, "1C")->codeTime, (2.2e7 + c.glonassShift * kC) / kC) << c.name;
        // Leap seconds change codes only; the phase is expected as written.
        EXPECT_DOUBLE_EQ(Value(*e, 34, "1C")->phase, 1.2e8) << c.name;
        // The cases share one folder and one observation name. A navigation file left behind would
        // be found as a companion by the next case, which would then read 16 s where it expects
        // those of the date.
        if (c.navLeap) std::remove(dir.File("leap0010.21n").c_str());
    }
}

// ---- RINEX 3 scale factors

TEST(RinexFileInput, ScaleFactorsDivideTheirTypes)
{
    ScratchDir dir;
    // For GPS the factor 10 names one type, L1C, so 1.1e9 reads as 1.1e8 while C1C and S1C stay as
    // written. For GLONASS the factor 100 comes without a type list, so 2.2e9 and 1.2e10 read as
    // 2.2e7 and 1.2e8.
    const std::string text =
        H("     3.02           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + H("G    3 C1C L1C S1C", "SYS / # / OBS TYPES") +
        H("R    2 C1C L1C", "SYS / # / OBS TYPES") + H("G   10   1 L1C", "SYS / SCALE FACTOR") +
        H("R  100", "SYS / SCALE FACTOR") + H("  2021     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
        H("", "END OF HEADER") + "> 2021 01 01 00 00  0.0000000  0  2\n" +
        "G01" + testsupport::Format("%14.3f  %14.3f  %14.3f  ", 2.1e7, 1.1e9, 45.0) + "\n" + "R01" +
        testsupport::Format("%14.3f  %14.3f  ", 2.2e9, 1.2e10) + "\n";
    auto f = OpenFile(Write(dir.File("scal0010.21o"), text));
    auto e = std::make_unique<ObsEpoch>();
    f->ReadEpoch(e.get(), nullptr);
    ASSERT_EQ(e->satCount, 2);
    EXPECT_DOUBLE_EQ(Value(*e, 1, "1C")->phase, 1.1e8);
    EXPECT_DOUBLE_EQ(Value(*e, 1, "1C")->codeTime, 2.1e7 / kC);  // not listed
    EXPECT_EQ(Value(*e, 1, "1C")->snr, 45);
    // A factor without types applies to every type of its system (R01 is
    // GLONASS: its code also carries the 18 leap seconds of 2021).
    EXPECT_DOUBLE_EQ(Value(*e, 33, "1C")->phase, 1.2e8);
    EXPECT_DOUBLE_EQ(Value(*e, 33, "1C")->codeTime, (2.2e7 + 18 * kC) / kC);
}

// ---- Event records

TEST(RinexFileInput, EventRecordsBecomeHeaderChanges)
{
    ScratchDir dir;
    // Blanks in place of the date and time, up to the flag at column 26. An event record may leave
    // its time out.
    const std::string noTime = std::string(26, ' ');
    const std::string text =
        Header2('G', {"C1"}, H("SITE", "MARKER NAME")) + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}) +
        // Moving from here, no name.
        noTime + "  2  0\n" +
        // New site with its name and antenna, with a time.
        Epoch2(10, 1, 0.0, 3, "").substr(0, 29) + "  3\n" + H("NEWSITE12", "MARKER NAME") +
        H("ANT9                ANTTYPE2", "ANT # / TYPE") + H("        2.0000        0.0000       -1.0000", "ANTENNA: DELTA H/E/N") +
        // External events with and without a time.
        noTime + "  5  0\n" + Epoch2(10, 1, 30.0, 5, "").substr(0, 29) + "  0\n" + Epoch2(10, 2, 0.0, 0, "G01") +
        Values2({2.1e7});
    auto f = OpenFile(Write(dir.File("evnt0010.21o"), text));
    auto e = std::make_unique<ObsEpoch>();
    auto c = std::make_unique<ObsHeader>();
    struct Expect {
        uint32_t flags;
        int kind;
        const char* name;
        const char* number;
        int sats;
    };
    // One row for each record of the file, in order. An external event without a time reports
    // nothing but still takes its place in the walk; the one with a time becomes a marker of the
    // event kind. Event records have no satellites.
    const Expect expected[] = {
        {0x0, 0, "", "", 1},
        {0x2, ObsHeader::kMarkerMoving, "????", "????", 0},
        {0x1 | 0x2 | 0x4 | 0x40, ObsHeader::kMarkerNewSite, "NEWS", "NEWSITE12", 0},
        {0x0, 0, "", "", 0},
        {0x1 | 0x2, ObsHeader::kMarkerEvent, "????", "EXTERNAL EVENT", 0},
        {0x0, 0, "", "", 1},
    };
    for (const Expect& x : expected) {
        ASSERT_TRUE(f->HasEpoch());
        // The object is used again for each record. Clearing it first means that a flag found
        // below was set by this record and is not left from an earlier one.
        c->Clear();
        f->ReadEpoch(e.get(), c.get());
        EXPECT_EQ(c->flags, x.flags);
        // The marker fields have a meaning only when the marker flag is set, so they are not
        // compared for plain epochs.
        if (c->flags & ObsHeader::kMarker) {
            EXPECT_EQ(c->markerKind, x.kind);
            EXPECT_STREQ(c->markerName, x.name);
            EXPECT_STREQ(c->markerNumber, x.number);
        }
        EXPECT_EQ(e->satCount, x.sats);
        if (x.flags & 0x40) {
            EXPECT_STREQ(c->antennaType, "ANTTYPE2");
            EXPECT_FLOAT_EQ(c->verticalHeight, 2.0f);
            // Offsets of 0 and -1 give the length 1 and the angle atan2(-1, 0), which is minus a
            // quarter turn, written here as -acos(0).
            EXPECT_FLOAT_EQ(c->eccentricity, 1.0f);
            EXPECT_FLOAT_EQ(c->eccentricityAzimuth, static_cast<float>(-std::acos(0.0)));
            EXPECT_FLOAT_EQ(c->interval, -1.0f);
            EXPECT_EQ(c->firstEpochSeconds, DateAsGps(2021, 1, 1, 10, 1, 0).GetSecOfWeek());
        }
        f->NextEpoch(false);
    }
    EXPECT_FALSE(f->HasEpoch());

    // Read without changes, events are passed over.
    f->Rewind(true);
    int epochs = 0;
    while (f->HasEpoch()) {
        f->ReadEpoch(e.get(), nullptr);
        EXPECT_EQ(e->satCount, 1);
        ++epochs;
        f->NextEpoch(true);
    }
    EXPECT_EQ(epochs, 2);
}

// ---- Failures

TEST(RinexFileInput, OpenFailures)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        int status;
    };
    const std::string header = Header2('G', {"C1"});
    // The statuses tell how far Open got. Text that is no RINEX file and a first epoch with an
    // unknown satellite letter both make the file invalid. A cut at 200 characters falls inside
    // the third header line and makes the header invalid. A sound header with no epoch after it
    // means no data.
    const Case cases[] = {
        {"no epoch", header, kStatusNoObsData},
        {"epochs 0.5 ms apart", header + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}) + Epoch2(10, 0, 0.0005, 0, "G01") +
                                    Values2({2.1e7}),
         kStatusEpochsTooClose},
        {"not RINEX", "hello\n", kStatusInvalidObsFile},
        {"header cut", header.substr(0, 200), kStatusInvalidObsHeader},
        {"first epoch broken", header + " 21  1  1 10  0  0.0000000  0  1X01\n" + Values2({2.1e7}), kStatusInvalidObsFile},
    };
    for (const Case& c : cases) {
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("fail0010.21o"), c.text).c_str());
        EXPECT_FALSE(f.Open()) << c.name;
        EXPECT_EQ(f.GetLastError(), c.status) << c.name;
        EXPECT_FALSE(f.HasEpoch());
        // Rewind after a failed Open has to be harmless and must not make an epoch appear.
        f.Rewind(false);
        EXPECT_FALSE(f.HasEpoch());
    }
    // An object without a file name and one whose file does not exist fail with the same status.
    RinexFile none;
    EXPECT_FALSE(none.Open());
    EXPECT_EQ(none.GetLastError(), kStatusObsFileOpen);
    RinexFile missing;
    missing.SetFileName(NEP_FILE_RINEX_OBS, dir.File("none0010.21o").c_str());
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.GetLastError(), kStatusObsFileOpen);

    // A file that ends inside an epoch: the epochs before it come, then the
    // cut stays, after the last complete epoch.
    const std::string text = header + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}) + Epoch2(10, 0, 30.0, 0, "G01");
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("cut0010.21o"), text).c_str());
    ASSERT_TRUE(f.Open());
    EXPECT_DOUBLE_EQ(f.GetInterval(), 1.0);  // no second epoch: no INTERVAL either
    f.Rewind(false);
    EXPECT_TRUE(f.HasEpoch());
    // The cut is met on moving to the second epoch. The walk ends there, and the status tells it
    // apart from a normal end of file.
    f.NextEpoch(false);
    EXPECT_FALSE(f.HasEpoch());
    EXPECT_EQ(f.GetLastError(), kStatusObsFileCut);
    InputCut cut;
    ASSERT_TRUE(f.GetInputCut(&cut));
    EXPECT_EQ(cut.year, 2021);
    // Two numbers are packed into one for the comparison: January 1 is 1 * 100 + 1 = 101, and
    // 10:00 is 10 * 100 + 0 = 1000. The time is that of the complete epoch, not the 10:00:30 of
    // the broken one.
    EXPECT_EQ(cut.month * 100 + cut.day, 101);
    EXPECT_EQ(cut.hour * 100 + cut.minute, 1000);
    EXPECT_EQ(cut.seconds, 0.0);
}

// ---- Probes

TEST(RinexFileInput, ProbesOfEveryRinexType)
{
    ScratchDir dir;
    const std::string missing = dir.File("none0010.21o");
    struct Case {
        int (*probe)(const char*);
        std::string path;
        int status;
    };
    // The observation probes tell a plain file from a compact one by a status of its own, and
    // answer a missing file like one of a wrong type. CheckObsFileExt takes both forms. The
    // companion probes keep a missing file and a file of another kind apart.
    const Case cases[] = {
        {CheckObsfile, DataFile("AJAC3550.21O"), 0},
        {CheckObsfile, DataFile("AJAC3550.21D"), kStatusOtherRinexKind},
        {CheckObsfile, DataFile("brdc1820.10n"), kStatusInvalidObsFile},
        {CheckObsfile, missing, kStatusInvalidObsFile},
        {CheckCompactObsfile, DataFile("flrs0010.12d"), 0},
        {CheckCompactObsfile, DataFile("flrs0010.12o"), kStatusOtherRinexKind},
        {CheckObsFileExt, DataFile("flrs0010.12d"), 0},
        {CheckObsFileExt, DataFile("ACOR00ESP_R_20213550000_01D_30S_MO.rnx"), 0},
        {CheckNavfile, DataFile("brdc1820.10n"), 0},
        {CheckNavfile, DataFile("CBW100NLD_R_20210010000_01D_MN.rnx"), 0},
        {CheckNavfile, DataFile("brdc0910.09g"), kStatusCompanionKind},
        {CheckNavfile, missing, kStatusCompanionOpen},
        {CheckNavgfile, DataFile("brdc0910.09g"), 0},
        {CheckNavhfile, DataFile("brdc0910.09g"), kStatusCompanionKind},
        {CheckMetfile, DataFile("abvi0010.15m"), 0},
        {CheckSBASfile, DataFile("abvi0010.15m"), kStatusCompanionKind},
        {CheckSBASfile, missing, kStatusCompanionOpen},
    };
    for (const Case& c : cases) EXPECT_EQ(c.probe(c.path.c_str()), c.status) << c.path;
}

// ---- Transfers

TEST(RinexFileTransfer, MixedVersion3FileEqualsTheVersion2File)
{
    EphemerisStore mixed, single;
    for (auto [store, name] : {std::pair{&mixed, "CBW100NLD_R_20210010000_01D_MN.rnx"}, std::pair{&single, "cbw10010.21n"}}) {
        RinexFile f;
        // The transfer does not need the observation file to exist. Its name is still set first,
        // because a new observation name discards the companion names set before it.
        f.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0010.21o");
        f.SetFileName(NEP_FILE_RINEX_NAV, DataFile(name).c_str());
        f.SetDataSinks(store, nullptr);
        f.TransferNavData();
    }
    std::vector<EphemerisRecord> fromMixed;
    for (const EphemerisRecord* r = mixed.BeginIteration(true, true, true); r; r = mixed.NextEphemeris())
        fromMixed.push_back(*r);
    ASSERT_EQ(fromMixed.size(), 2u);  // G19 and G20; BeiDou and Galileo read past
    int matched = 0;
    for (const EphemerisRecord* r = single.BeginIteration(true, false, false); r; r = single.NextEphemeris()) {
        // The version 2 file holds more records than the two of the mixed file, so pairs are found
        // by satellite and clock time. The count at the end makes sure that both were found.
        for (const EphemerisRecord& m : fromMixed) {
            if (m.sat != r->sat || m.gps.toc != r->gps.toc) continue;
            ++matched;
            // Packed members are compared by value (unary plus).
            EXPECT_EQ(+m.gps.wn, +r->gps.wn);
            EXPECT_EQ(+m.gps.toe, +r->gps.toe);
            EXPECT_EQ(+m.gps.iode, +r->gps.iode);
            EXPECT_EQ(+m.gps.iodc, +r->gps.iodc);
            EXPECT_EQ(+m.gps.health, +r->gps.health);
            EXPECT_EQ(+m.gps.af0, +r->gps.af0);
            // These two are compared with a tolerance, while the members above have to agree
            // exactly.
            EXPECT_NEAR(m.gps.sqrtA, r->gps.sqrtA, 1e-8);
            EXPECT_NEAR(m.gps.m0, r->gps.m0, 1e-11);
            // Positions over the record's four hours agree to the millimetre.
            const int sat = m.sat;
            const int iode = m.gps.iode;
            // Seventeen times, from two hours before the reference time to two hours after it in
            // steps of 15 minutes. A wrong orbit term that is small at the reference time grows
            // away from it.
            for (int dt = -7200; dt <= 7200; dt += 900) {
                const GpsTime t = GpsTime(m.gps.wn, m.gps.toe) + dt;
                Xyz a, b;
                // The record number is passed by address, so each store gets its own copy and one
                // call cannot change what the other looks up.
                int ia = iode, ib = iode;
                ASSERT_TRUE(mixed.GetSatPosition(sat, t, &a, nullptr, nullptr, nullptr, nullptr, &ia, true, nullptr, nullptr));
                ASSERT_TRUE(single.GetSatPosition(sat, t, &b, nullptr, nullptr, nullptr, nullptr, &ib, true, nullptr, nullptr));
                const Xyz d = a - b;
                EXPECT_LT(std::sqrt(Dot(d, d)), 0.001) << "G" << sat << " " << dt;
            }
        }
    }
    EXPECT_EQ(matched, 2);
}

TEST(RinexFileTransfer, GlonassRecordsKeepTheirSignsThroughTheWriter)
{
    // The records go from the file into the store, out through the writer and back through a
    // reader, and are then compared with the same reader's view of the original. A sign lost on
    // either way would show.
    EphemerisStore store;
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0910.09o");
    f.SetFileName(NEP_FILE_RINEX_GLO_NAV, DataFile("brdc0910.09g").c_str());
    f.SetDataSinks(&store, nullptr);
    f.TransferNavData();
    EXPECT_TRUE(f.HasGlonassNav());
    ScratchDir dir;
    const std::string out = dir.File("back0910.09g");
    ASSERT_EQ(store.WriteRinexNav(out.c_str(), GpsTime(), GpsTime(), true, 'G', nullptr, nullptr, false, true, false), 0);

    // The records are keyed by slot, day, hour and minute, so the two files can be compared
    // whatever their order; of two records with the same key the later one stays. The header goes
    // out through the pointer because the map is the return value.
    auto readAll = [](const std::string& path, RinexGloNavHeader* header) {
        std::map<std::tuple<int, int, int, int>, RinexGloNavRecord> records;
        RinexGloNavReader r;
        EXPECT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.ReadHeader(), 0);
        *header = r.GetHeader();
        RinexGloNavRecord rec;
        while (r.ReadRecord(&rec) == 0) records[{rec.slot, rec.day, rec.hour, rec.minute}] = rec;
        return records;
    };
    RinexGloNavHeader original, written;
    const auto a = readAll(DataFile("brdc0910.09g"), &original);
    const auto b = readAll(out, &written);
    EXPECT_NEAR(written.corrToSystemTime, original.corrToSystemTime, 1e-15);
    int compared = 0;
    // The loop goes over the written records and passes over those without a partner in the
    // original. The minimum count after it keeps that from hiding a writer that lost most of them.
    for (const auto& [key, x] : b) {
        const auto it = a.find(key);
        if (it == a.end()) continue;
        const RinexGloNavRecord& y = it->second;
        // The tolerance is one part in ten million of the value. The tiny constant leaves room
        // when the value itself is 0.
        EXPECT_NEAR(x.relFrequencyBias, y.relFrequencyBias, 1e-7 * std::fabs(y.relFrequencyBias) + 1e-20);
        EXPECT_NEAR(x.clockBias, y.clockBias, 1e-7 * std::fabs(y.clockBias) + 1e-20);
        EXPECT_NEAR(x.x, y.x, 1e-6);
        // A few records write the channel as an unsigned byte (254 for -2).
        const double channel = y.frequencyNumber > 127 ? y.frequencyNumber - 256 : y.frequencyNumber;
        EXPECT_EQ(x.frequencyNumber, channel);
        ++compared;
    }
    EXPECT_GT(compared, 300);
}

TEST(RinexFileTransfer, IonUtcMetAndSbasFromTheCompanions)
{
    ScratchDir dir;
    // The observation file names its companions; the navigation file exists
    // in upper case only.
    const std::string obs = Write(dir.File("site0010.21o"),
                                  Header2('G', {"C1"}, H("    18", "LEAP SECONDS") + H("SITE", "MARKER NAME")) +
                                      Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}));
    // No lower-case name is there to find, so the lookup has to try the other case, and
    // GetFileName has to return the name as it was found.
    Write(dir.File("SITE0010.21N"), testsupport::ReadWhole(DataFile("cbw10010.21n")));
    Write(dir.File("site0010.21m"), testsupport::ReadWhole(DataFile("abvi0010.15m")));
    std::string sbas = H("     2.11           B                   SBAS", "RINEX VERSION / TYPE") + H("", "END OF HEADER");
    for (int prn : {122, 200}) {
        sbas += testsupport::Format("%3d 21  1  1  0  0  1.0  L1    32     1   SBA\n", prn);
        for (int i = 0; i < 32; ++i) {
            // Eighteen bytes go on a line, so 32 bytes make one line of 18 and one of 14, both
            // with six characters before the bytes. A byte's value is its own position, which
            // makes a shift or a swapped line visible when the message is checked.
            if (i % 18 == 0) sbas += i == 0 ? " 63   " : "      ";
            sbas += testsupport::Format(" %02X", i);
            if (i % 18 == 17 || i == 31) sbas += "\n";
        }
    }
    Write(dir.File("site0010.21b"), sbas);

    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
    EXPECT_EQ(std::string(f.GetFileName(NEP_FILE_RINEX_NAV)), dir.File("SITE0010.21N"));
    AuxDataServer aux;
    EphemerisStore store;
    f.SetDataSinks(&store, &aux);

    // Ionosphere: cbw10010.21n has ION ALPHA and BETA only; the leap seconds
    // come from the observation header.
    f.TransferIonUtc();
    ASSERT_TRUE(aux.HasIonUtc());
    const IonUtcRecord* ion = aux.GetFirstIonUtc();
    ASSERT_NE(ion, nullptr);
    EXPECT_FLOAT_EQ(+ion->alpha[0], 0.7451e-08f);
    EXPECT_FLOAT_EQ(+ion->beta[3], 0.4588e+06f);
    // The current and the future leap seconds are equal, so no change is pending.
    EXPECT_EQ(+ion->dtLs, 18);
    EXPECT_EQ(+ion->dtLsf, 18);
    // 18 s since 2017-01-01, a Sunday: GPS week 1930, day 0.
    const GpsTime lsf = DateAsGps(2017, 1, 1, 0, 0, 0);
    EXPECT_EQ(+ion->wnLsf, lsf.GetWeek());
    EXPECT_EQ(+ion->dn, static_cast<int>(lsf.GetSecOfWeek() / 86400));

    // Meteorological records, once per object.
    f.TransferMetData(0);
    const MetRecord* met = aux.GetFirstMetRecord(0);
    ASSERT_NE(met, nullptr);
    EXPECT_EQ(met->time, DateAsGps(2015, 1, 1, 0, 0, 0));
    EXPECT_DOUBLE_EQ(met->pressure, 1018.6);
    EXPECT_DOUBLE_EQ(met->temperature, 25.6);
    EXPECT_DOUBLE_EQ(met->humidity, 78.9);
    int count = 0;
    for (const MetRecord* m = aux.GetFirstMetRecord(0); m; m = aux.GetNextMetRecord(0)) ++count;
    f.TransferMetData(0);
    int again = 0;
    for (const MetRecord* m = aux.GetFirstMetRecord(0); m; m = aux.GetNextMetRecord(0)) ++again;
    EXPECT_EQ(again, count);

    // SBAS: PRN 200 has no SatNumber and is passed over.
    f.TransferSbasData();
    ASSERT_EQ(aux.GetSbasMessageCount(), 1);
    SbasRecord s;
    ASSERT_TRUE(aux.GetFirstSbasMessage(&s));
    // The satellite number is stored, not the broadcast number: PRN 122 becomes 67.
    EXPECT_EQ(+s.geo, 67);
    const GpsTime t = DateAsGps(2021, 1, 1, 0, 0, 1.0);
    EXPECT_EQ(+s.week, t.GetWeek());
    EXPECT_EQ(+s.timeOfWeek, static_cast<int32_t>(t.GetSecOfWeek()));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(+s.message[i], i) << i;

    // The transfers above ran before the observation file was opened; opening it afterwards still
    // has to work.
    ASSERT_TRUE(f.Open());
    EXPECT_STREQ(f.GetHeader()->markerName, "SITE");

    // A new observation name: nothing of the first set is left.
    const std::string other = Write(dir.File("next0010.21o"), Header2('G', {"C1"}) + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}));
    // Naming another observation file drops what was known of the first, so start time and
    // interval are empty until the next Open.
    f.SetFileName(NEP_FILE_RINEX_OBS, other.c_str());
    EXPECT_FALSE(f.GetStartTime().IsValid());
    EXPECT_EQ(f.GetInterval(), 0.0);
    ASSERT_TRUE(f.Open());
    EXPECT_STREQ(f.GetHeader()->markerName, "");
    AuxDataServer aux2;
    // The new server starts empty, so a record found in it could only come from companions kept
    // from the first set.
    f.SetDataSinks(&store, &aux2);
    f.TransferIonUtc();
    EXPECT_FALSE(aux2.HasIonUtc());
    f.TransferMetData(0);
    EXPECT_EQ(aux2.GetFirstMetRecord(0), nullptr);
}

// ---- Damaged and misdated input

TEST(RinexFileInput, FirstObsMustAgreeWithTheEpochLines)
{
    ScratchDir dir;
    const std::string good = Header2('G', {"C1"}) + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}) +
                             Epoch2(10, 0, 30.0, 0, "G01") + Values2({2.1e7});
    // This has to match the line that Header2 writes, character for character: when it is not
    // found, replace throws. The substitutes have the same width, so the time system behind them
    // keeps its column.
    const std::string stated = "  2021     1     1    10     0    0.0000000";
    struct Case {
        const char* what;
        const char* firstObs;
        int status;
        int startHour;   // of the start time: the first epoch's
    };
    // The header may state a time ten hours before the first epoch, as an excerpt of a day does,
    // but not years before it nor 86401 s after it. When it is accepted, the start time is still
    // taken from the first epoch line.
    const Case cases[] = {
        {"the first epoch", "  2021     1     1    10     0    0.0000000", 0, 10},
        {"the start of the day of an excerpt", "  2021     1     1     0     0    0.0000000", 0, 10},
        {"nine years early", "  2012     1     1    10     0    0.0000000", kStatusInvalidWeek, 0},
        {"a year of -999", "  -999     1     1    10     0    0.0000000", kStatusInvalidWeek, 0},
        {"a day and a second late", "  2021     1     2    10     0    1.0000000", kStatusInvalidWeek, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = good;
        text.replace(text.find(stated), stated.size(), c.firstObs);
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("date0010.21o"), text).c_str());
        EXPECT_EQ(f.Open(), c.status == 0);
        EXPECT_EQ(f.GetLastError(), c.status);
        if (c.status == 0) {
            EXPECT_EQ(f.GetStartTime(), DateAsGps(2021, 1, 1, c.startHour, 0, 0));
            EXPECT_EQ(f.GetHeader()->firstEpochSeconds, DateAsGps(2021, 1, 1, c.startHour, 0, 0).GetSecOfWeek());
        }
    }
}

TEST(RinexFileInput, EpochsOutOfOrderAreLeftOutAndReported)
{
    ScratchDir dir;
    // The epochs stand at 0, 30, 15 and 60 s. The one at 15 s goes back in time and is left out,
    // while the one at 60 s is still taken.
    const std::string text = Header2('G', {"C1"}) + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}) +
                             Epoch2(10, 0, 30.0, 0, "G01") + Values2({2.2e7}) + Epoch2(10, 0, 15.0, 0, "G01") +
                             Values2({2.3e7}) + Epoch2(10, 1, 0.0, 0, "G01") + Values2({2.4e7});
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("back0010.21o"), text).c_str());
    ASSERT_TRUE(f.Open());
    auto epoch = std::make_unique<ObsEpoch>();
    std::vector<double> seconds;
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        f.ReadEpoch(epoch.get(), nullptr);
        seconds.push_back(epoch->time - DateAsGps(2021, 1, 1, 10, 0, 0));
    }
    EXPECT_EQ(seconds, (std::vector<double>{0.0, 30.0, 60.0}));
    // The walk goes on to the end, but the status keeps the fact that an epoch was left out.
    EXPECT_EQ(f.GetLastError(), kStatusInvalidWeek);
    // A second pass finds the same.
    int again = 0;
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) ++again;
    EXPECT_EQ(again, 3);
}

TEST(RinexFileInput, NoTypeTheRecordsHoldConvertsNothing)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> types;
        int status;
    };
    // With types the records cannot hold, the file opens and both epochs are walked; that nothing
    // usable was in them is told by the status after the walk.
    for (const Case& c : {Case{{"C1"}, 0}, Case{{"X1", "X2"}, kStatusNoObsData}}) {
        SCOPED_TRACE(c.types[0]);
        std::vector<double> values(c.types.size(), 2.1e7);
        const std::string text = Header2('G', c.types) + Epoch2(10, 0, 0.0, 0, "G01G02") + Values2(values) +
                                 Values2(values) + Epoch2(10, 0, 30.0, 0, "G01") + Values2(values);
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("type0010.21o"), text).c_str());
        ASSERT_TRUE(f.Open());
        int n = 0;
        for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) ++n;
        EXPECT_EQ(n, 2);
        EXPECT_EQ(f.GetLastError(), c.status);
    }
}

TEST(RinexFileTransfer, UnreadableCompanionsAreReported)
{
    struct Case {
        const char* companion;
        int status;
    };
    // Each kind of companion has its own status. The first row has a navigation file alone:
    // companions that are not there are no failure.
    const Case cases[] = {
        {nullptr, 0},
        {"site0010.21n", kStatusInvalidNavFile},
        {"site0010.21g", kStatusInvalidGloNavFile},
        {"site0010.21h", kStatusInvalidGeoNavFile},
        {"site0010.21m", kStatusInvalidMetFile},
        {"site0010.21b", kStatusInvalidSbasFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.companion ? c.companion : "none");
        ScratchDir dir;
        const std::string obs =
            Write(dir.File("site0010.21o"), Header2('G', {"C1"}) + Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7}));
        // A good GPS navigation file beside, unless it is the broken one.
        if (c.companion == nullptr || c.companion[10] != 'n')
            Write(dir.File("site0010.21n"), testsupport::ReadWhole(DataFile("cbw10010.21n")));
        if (c.companion != nullptr) Write(dir.File(c.companion), "no RINEX header at all\n");
        RinexFile f;
        // The companions are looked up from this name, so they are written before it is set.
        f.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
        AuxDataServer aux;
        EphemerisStore store;
        f.SetDataSinks(&store, &aux);
        ASSERT_TRUE(f.Open());
        f.TransferNavData();
        f.TransferMetData(0);
        f.TransferSbasData();
        // Failures of companions are kept apart from those of the observation file, so one broken
        // companion does not stop the observations from being read.
        EXPECT_EQ(f.GetCompanionStatus(), c.status);
        // The observations are not what failed.
        EXPECT_EQ(f.GetLastError(), 0);
    }
}

// Navigation fields that hold no finite number read as bad fields (0), and a
// finite but absurd time converts without undefined casts.
TEST(RinexFileTransfer, NotFiniteAndAbsurdNavigationFields)
{
    ScratchDir dir;
    std::string gps = testsupport::ReadWhole(DataFile("cbw10010.21n"));
    // The search starts at the line end before the record, so + 1 gives its first column, and
    // offsets from there are the columns of the format.
    const std::size_t first = gps.find("\n 1 21  1  1  2  0  0.0") + 1;
    // The replacement has the five characters of the seconds field, so the fields after it do not
    // move. The number is finite but far outside any time that an integer could hold.
    gps.replace(first + 17, 5, "9e+99");
    const std::string toe = "4.392000000000D+05";
    gps.replace(gps.find(toe, first), toe.size(), std::string(toe.size() - 3, ' ') + "nan");
    std::string glo = testsupport::ReadWhole(DataFile("amel0010.21g"));
    // Two neighbouring GLONASS records are damaged: slot 3 gets infinite seconds, slot 4 absurd
    // seconds and a clock bias that is not a number.
    const std::size_t record = glo.find("\n 3 21  1  1 16 15  0.0") + 1;
    glo.replace(record + 17, 5, "  inf");
    const std::size_t second = glo.find("\n 4 21  1  1 16 15  0.0") + 1;
    glo.replace(second + 17, 5, "9e+99");
    glo.replace(second + 22, 19, std::string(16, ' ') + "nan");

    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0010.21o");
    f.SetFileName(NEP_FILE_RINEX_NAV, Write(dir.File("nan0010.21n"), gps).c_str());
    f.SetFileName(NEP_FILE_RINEX_GLO_NAV, Write(dir.File("nan0010.21g"), glo).c_str());
    EphemerisStore store;
    f.SetDataSinks(&store, nullptr);
    f.TransferNavData();
    EXPECT_TRUE(f.HasGlonassNav());
    // Damaged records do not make the whole file unreadable, so no companion status is set.
    EXPECT_EQ(f.GetCompanionStatus(), 0);
    // The records around the damaged ones still arrive.
    ASSERT_EQ(store.WriteRinexNav(dir.File("out0010.21g").c_str(), GpsTime(), GpsTime(), true, 'G', nullptr, nullptr,
                                  false, true, false),
              0);
    const std::string written = testsupport::ReadWhole(dir.File("out0010.21g"));
    // Slot 5 is looked for because it comes after the damaged slots 3 and 4: the reader has to
    // stay in step past them.
    EXPECT_NE(written.find("\n 5 21  1  1"), std::string::npos);
}

TEST(RinexFileInput, NotFiniteApproxPositionReadsAsABadField)
{
    ScratchDir dir;
    // One field for each way of not being finite: no number, an infinity, and an exponent beyond
    // the range of a double. The header is still accepted and the file opens.
    const std::string text = Header2('G', {"C1"}, H("           nan          -inf     1.0D+999", "APPROX POSITION XYZ")) +
                             Epoch2(10, 0, 0.0, 0, "G01") + Values2({2.1e7});
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, Write(dir.File("apx0010.21o"), text).c_str());
    ASSERT_TRUE(f.Open());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.GetHeader()->approxPosition[i], 0.0) << i;
}

}  // namespace rinex_rinex_file_input_tests
