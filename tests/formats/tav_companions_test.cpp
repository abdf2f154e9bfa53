// The raw file set's companion files: E-file walk and reference week,
// S-file probe and meteorological transfer, ION-file and W-file.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/aux_data_server.h"
#include "formats/tav_file_set.h"
#include "formats/tav_test_util.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"

namespace formats_tav_companions_tests {

using tavtest::Bytes;
using tavtest::ERecord;
using tavtest::TempDir;

namespace {

// Keeps what the set hands over, whatever the store would think of it.
class CapturingStore : public EphemerisStore {
public:
    // Accepts every record, so the number kept equals the number the transfer handed over. A
    // skipped record therefore shows as missing here and cannot be put down to a refusal by the
    // store.
    bool AddEphemeris(const EphemerisRecord* record) override
    {
        // A copy by value, so the tests can read the record after the transfer has ended, whatever
        // becomes of the memory behind the pointer.
        records.push_back(*record);
        return true;
    }
    std::vector<EphemerisRecord> records;
};

// Names the E-file alone, with no B-file and no call to Open, so whatever the set reports about
// navigation data must come from this one file.
std::unique_ptr<TavFileSet> SetWithE(const std::string& eName)
{
    auto set = std::make_unique<TavFileSet>();
    set->SetFileName(NEP_FILE_E, eName.c_str());
    return set;
}

// In this title line RCR is the sixth word. The probe table below has a line where it is only the
// fifth, and there the file is refused with status 10, so the words before RCR must keep their
// number.
const char* kSiteTitle = "NAME  WORDS   WEEK   TIME    SES RCR ANT MMDD OPR CODE             TYPE\n";

// Builds a whole S-file in which only the BEFORE line varies. The AFTER line holds 20.0, 50.0 and
// 1010.0, none of which the tests expect, so a transfer that took its values from the wrong line
// would be noticed.
std::string SiteFile(const std::string& beforeLine)
{
    // Appended piece by piece: g++ 12 warns falsely on a chain of literals
    // and strings joined with operator+.
    std::string text = "************ SITE INFORMATION *********************************\n";
    text += kSiteTitle;
    // Week 1500 and 302400 s from this line are the time expected of the transferred
    // meteorological record, and SITE, 456 and TRM1 come back as header fields when the set opens.
    text += "SITE       0 1500   302400    _  123 456 0101 OPR          CODE TRM1\n"
            "\n"
            "          HI   T-DRY T-WET  HUMIDITY  PRESSURE\n";
    text += beforeLine;
    text += "\n"
            "AFTER   1.5000  20.0  10.0    50.0      1010.0\n"
            "\n"
            "RECEIVER Type: RXTYPE Nav: NAV1 Channel: CH2 Options: OPT\n"
            "***************************************************************";
    return text;
}

} // namespace

TEST(TavEFile, WalkSkipsRecordsOfNoSystem)
{
    TempDir dir;
    Bytes e;
    // Satellite numbers 0 and 200 belong to no system. The walk has to step over both and still
    // reach satellite 7, so a bad number must not end the reading.
    e.Append(ERecord(0, 1500, 100)).Append(ERecord(200, 1500, 100)).Append(ERecord(7, 1501, 3600, 0x11));
    e.Zeros(50);   // a record cut short ends the file
    auto set = SetWithE(dir.Write("Esitea05.123", e));
    CapturingStore store;
    set->SetDataSinks(&store, nullptr);
    set->TransferNavData();
    ASSERT_EQ(store.records.size(), 1u);
    // Copied out: the record is packed.
    const int sat = store.records[0].sat;
    const int wn = store.records[0].gps.wn;
    const int tow = store.records[0].gps.tow;
    EXPECT_EQ(sat, 7);
    EXPECT_EQ(wn, 1501);
    EXPECT_EQ(tow, 3600);
    // Number 200 was in the file, yet it counts for neither system. Only numbers inside a system's
    // range may raise these flags.
    EXPECT_FALSE(set->HasGlonassNav());
    EXPECT_FALSE(set->HasSbasNav());
    EXPECT_TRUE(set->HasNavData());   // back on the first record afterwards

    // Without a store nothing is read.
    auto quiet = SetWithE(dir.File("Esitea05.123"));
    // The file is the one written above, so it exists and has a good record. The missing data
    // comes from the missing sinks and not from a missing file.
    quiet->TransferNavData();
    EXPECT_FALSE(quiet->HasNavData());
}

TEST(TavEFile, SystemsAndReferenceWeek)
{
    TempDir dir;
    struct Case {
        const char* what;
        Bytes bytes;
        // The status expected alike from FindNavReference, CheckFile and CheckEfile: 0 when a
        // record can serve as reference, 8 when the file exists but none can. A week of -1 and a
        // time of -1.0 then stand for no reference.
        int result;
        int week;
        double tow;
        bool glonass;
        bool sbas;
    };
    Bytes implausibleFirst;
    // Week 5000 is passed over and the second record becomes the reference, so one implausible
    // record at the front does not spoil the file.
    implausibleFirst.Append(ERecord(3, 5000, 100)).Append(ERecord(4, 1500, 7200));
    Bytes glonass;
    // The reference expected is week 1501, 50 s, from the record of satellite 70. The GLONASS flag
    // is still expected to be set, so it follows the satellite numbers found and not the record
    // chosen as reference.
    glonass.Append(ERecord(40, 60000, 100)).Append(ERecord(40, 1500, 604800)).Append(ERecord(70, 1501, 50));
    Bytes negativeGps;
    // One record fails by its week, -2, the other by its time, -5 s. Either fault alone is enough
    // to rule a record out.
    negativeGps.Append(ERecord(3, -2, 100)).Append(ERecord(3, 1500, -5));
    Bytes empty;
    const Case cases[] = {
        {"week 5000 then 1500", implausibleFirst, 0, 1500, 7200, false, false},
        // GLONASS weeks are unsigned; 604800 s is out; then an SBAS record.
        {"glonass, sbas", glonass, 0, 1501, 50, true, true},
        {"nothing plausible", negativeGps, 8, -1, -1.0, false, false},
        {"empty file", empty, 8, -1, -1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("Esitea05.123", c.bytes);
        // Each case overwrites the same file but gets a new set, so no reference or flag from the
        // case before can leak into this one.
        auto set = SetWithE(path);
        EXPECT_EQ(set->FindNavReference(), c.result);
        EXPECT_EQ(set->GetReferenceWeek(), c.week);
        EXPECT_EQ(set->GetReferenceTime(), c.tow);
        EXPECT_EQ(set->HasGlonassNav(), c.glonass);
        EXPECT_EQ(set->HasSbasNav(), c.sbas);
        EXPECT_EQ(set->CheckFile(NEP_FILE_E, path.c_str()), c.result);
        EXPECT_EQ(CheckEfile(path.c_str()), c.result);
        // The status is only returned by the search and the probes. Even the cases that give 8
        // leave the stored error at 0.
        EXPECT_EQ(set->GetLastError(), 0);
    }
    auto missing = SetWithE(dir.File("none"));
    // A missing file gives 7, apart from the 8 of a file without a usable record, and rewinding
    // reports the same code as the search.
    EXPECT_EQ(missing->FindNavReference(), 7);
    EXPECT_EQ(missing->RewindNav(), 7);
}

TEST(TavSFile, ProbeAndMeteorologicalTransfer)
{
    TempDir dir;
    struct Probe {
        const char* what;
        std::string text;
        int status;
    };
    const Probe probes[] = {
        {"site file", SiteFile("BEFORE  1.5000  21.5  10.3    45.0      1013.2"), 0},
        {"R only as fifth token", "x\nA B C D RCR ANT\n", 10},
        {"one line", "only line\n", 10},
        {"empty", "", 10},
    };
    for (const Probe& p : probes) {
        const std::string path = dir.WriteText("Sprobe", p.text);
        TavFileSet set;
        EXPECT_EQ(set.CheckFile(NEP_FILE_S, path.c_str()), p.status) << p.what;
        EXPECT_EQ(CheckSfile(path.c_str()), p.status) << p.what;
    }
    EXPECT_EQ(CheckSfile(dir.File("none").c_str()), 9);

    // Transfer of the "BEFORE" values: the pressure must lie below 2000 hPa.
    struct Met {
        const char* before;
        bool transferred;
    };
    const Met mets[] = {
        {"BEFORE  1.5000  21.5  10.3    45.0      1999.9", true},
        {"BEFORE  1.5000  21.5  10.3    45.0      2000.0", false},
        {"BEFORE  1.5000  80.0  10.3    45.0      1013.0", false},
        {"BEFORE  1.5000  21.5  10.3   100.0      1013.0", false},
        {"BEFORE  1.5000  21.5  10.3", false},
    };
    for (const Met& m : mets) {
        SCOPED_TRACE(m.before);
        dir.WriteText("Ssitea05.123", SiteFile(m.before));
        TavFileSet set;
        // Only the B-file is named, and it does not exist. The transfer finds the S-file through
        // the name derived from it, Bsitea05.123 giving Ssitea05.123.
        set.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
        AuxDataServer aux;
        set.SetDataSinks(nullptr, &aux);
        // The number given here is the key under which the record is fetched again below, so the
        // two must agree.
        set.TransferMetData(2);
        const MetRecord* r = aux.GetFirstMetRecord(2);
        ASSERT_EQ(r != nullptr, m.transferred);
        if (r == nullptr) continue;
        EXPECT_EQ(r->time, GpsTime(1500, 302400.0));
        EXPECT_DOUBLE_EQ(r->temperature, 21.5);
        EXPECT_DOUBLE_EQ(r->humidity, 45.0);
        // A fixed value is enough, since only the first row, with 1999.9, gets past the check for
        // a null record.
        EXPECT_DOUBLE_EQ(r->pressure, 1999.9);
    }
}

TEST(TavSFile, HeaderPartsWhenTheSetOpens)
{
    TempDir dir;
    dir.WriteText("Ssitea05.123", SiteFile("BEFORE  1.5000  21.5  10.3    45.0      1013.2"));
    // Every text differs from its counterpart in the S-file, so each header field below shows
    // which of the two files supplied it.
    Bytes b = tavtest::BHeader(1, 1500, 1, "BTYPE", "BNAV", "BCH", "BSERIAL");
    b.Append(tavtest::BEpoch("XXXX", 302400.0, 0));
    auto set = std::make_unique<TavFileSet>();
    set->SetFileName(NEP_FILE_B, dir.Write("Bsitea05.123", b).c_str());
    ASSERT_TRUE(set->Open());
    const ObsHeader& h = *set->GetHeader();
    EXPECT_STREQ(h.markerName, "SITE");   // the S-file's site, not the epoch's
    EXPECT_STREQ(h.antennaNumber, "456");
    EXPECT_STREQ(h.antennaType, "TRM1");
    EXPECT_FLOAT_EQ(h.slantHeight, 1.5f);
    EXPECT_STREQ(h.receiverOptions, "OPT");
    // The B-file header's receiver fields come after the S-file's.
    EXPECT_STREQ(h.receiverType, "BTYPE");
    // The two parts share one field: the first is padded to ten characters, here four letters and
    // six blanks, and the second follows.
    EXPECT_STREQ(h.receiverVersion, "BNAV      BCH");
    EXPECT_STREQ(h.receiverNumber, "BSERIAL");
    // The mask requires these flags to be set together and leaves the others open.
    EXPECT_EQ(h.flags & 0x27u, 0x27u);
}

TEST(TavIonFile, ProbeAndTransfer)
{
    TempDir dir;
    struct Case {
        const char* what;
        Bytes bytes;
        int status;
    };
    Bytes shortRecord = tavtest::IonRecord(1500, 3600);
    // A record is 74 bytes long, so this one lacks a single byte and must count as short, status
    // 11, and not as implausible, status 12.
    shortRecord.data.resize(73);
    // Coefficients no broadcast carries (alpha0 at byte 0, beta3 at byte 28).
    const auto spoiled = [](std::size_t at, float v) {
        Bytes b = tavtest::IonRecord(1500, 3600);
        std::memcpy(b.data.data() + at, &v, sizeof v);
        return b;
    };
    Bytes nanThenGood = spoiled(0, std::numeric_limits<float>::quiet_NaN());
    nanThenGood.Append(tavtest::IonRecord(1500, 7200));
    Bytes nanThenHuge = spoiled(0, std::numeric_limits<float>::quiet_NaN());
    nanThenHuge.Append(spoiled(28, 1e30f));
    // Status 11 means that not one whole record could be read, 12 that whole records were read but
    // none was plausible. The limits belong to the valid range: week 3000 and 604800 s pass, 3001
    // and 604801 do not. A refused record does not end the probe, so a good one behind it gives 0.
    const Case cases[] = {
        {"alpha0 NaN", spoiled(0, std::numeric_limits<float>::quiet_NaN()), 12},
        {"beta3 1e30", spoiled(28, 1e30f), 12},
        {"alpha0 infinite", spoiled(0, std::numeric_limits<float>::infinity()), 12},
        {"a NaN record, then a good one", nanThenGood, 0},
        {"a NaN record, then one of 1e30", nanThenHuge, 12},
        {"a NaN record, then half of one", [&] { Bytes b = spoiled(0, std::numeric_limits<float>::quiet_NaN()); b.data.resize(74 + 30); return b; }(), 12},
        {"record", tavtest::IonRecord(1500, 3600), 0},
        {"week 3000, 604800 s", tavtest::IonRecord(3000, 604800), 0},
        {"week 3001", tavtest::IonRecord(3001, 3600), 12},
        {"604801 s", tavtest::IonRecord(1500, 604801), 12},
        {"negative week", tavtest::IonRecord(-1, 3600), 12},
        {"short", shortRecord, 11},
        {"empty", Bytes(), 11},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("ION05.123", c.bytes);
        TavFileSet set;
        EXPECT_EQ(set.CheckFile(NEP_FILE_ION, path.c_str()), c.status) << c.what;
        EXPECT_EQ(CheckIonfile(path.c_str()), c.status) << c.what;
    }
    EXPECT_EQ(CheckIonfile(dir.File("none").c_str()), 11);

    // The set reads its ION-file into the services.
    Bytes two = tavtest::IonRecord(1500, 3600);
    two.Append(tavtest::IonRecord(1500, 7200));
    dir.Write("ION05.123", two);
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    ASSERT_EQ(std::string(set.GetFileName(NEP_FILE_ION)), dir.File("ION05.123"));
    AuxDataServer aux;
    set.TransferIonUtc();   // no sink: nothing
    set.SetDataSinks(nullptr, &aux);
    set.TransferIonUtc();
    ASSERT_TRUE(aux.HasIonUtc());
    const IonUtcRecord* r = aux.GetFirstIonUtc();
    ASSERT_NE(r, nullptr);
    const int ionWeek = r->week;
    const unsigned ionSeconds = r->secondsOfWeek;
    EXPECT_EQ(ionWeek, 1500);
    EXPECT_EQ(ionSeconds, 3600u);
    // Both records of the file must have arrived, in file order, the one at 3600 s first.
    ASSERT_NE(aux.GetNextIonUtc(), nullptr);

    // A name too short for the ION rule names the B-file itself: not read.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // The content is a valid ION record, so if the set did open the file under this name, the
    // services would hold data and the test would fail.
    dir.Write("Bsh0a.12", tavtest::IonRecord(1500, 3600));
    TavFileSet shortSet;
    shortSet.SetFileName(NEP_FILE_B, "Bsh0a.12");
    const std::string ionName = shortSet.GetFileName(NEP_FILE_ION);
    AuxDataServer none;
    shortSet.SetDataSinks(nullptr, &none);
    shortSet.TransferIonUtc();
    // The result is kept and checked only after the directory is restored. A failing ASSERT before
    // that would return early and leave later tests running in the temporary directory.
    const bool read = none.HasIonUtc();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ionName, "Bsh0a.12");
    EXPECT_FALSE(read);
}

TEST(TavWFile, ProbeAndRawMessages)
{
    TempDir dir;
    struct Probe {
        const char* what;
        Bytes bytes;
        int status;
    };
    Bytes shortHeader = tavtest::WHeader(1500);
    shortHeader.data.resize(99);
    const Probe probes[] = {
        {"header", tavtest::WHeader(1500), 0},
        {"other magic", tavtest::WHeader(1500, "This is x-file"), 14},
        {"short", shortHeader, 13},
        {"empty", Bytes(), 13},
    };
    for (const Probe& p : probes) {
        const std::string path = dir.Write("Wprobe", p.bytes);
        TavFileSet set;
        EXPECT_EQ(set.CheckFile(NEP_FILE_W, path.c_str()), p.status) << p.what;
        EXPECT_EQ(CheckWfile(path.c_str()), p.status) << p.what;
    }

    // Two messages across the week's end, a correction record between them
    // that is passed over by its length, then a record cut short.
    Bytes w = tavtest::WHeader(1500);
    w.Append(tavtest::WRaw(66, 604799000, 1));
    Bytes fast;
    // Type 2 with a length of 15, which counts only the bytes after the first two: 17 bytes in
    // all. A reader that took 15 as the total would land two bytes early and miss the next
    // message.
    fast.U8(2).U8(15).Zeros(15);
    w.Append(fast);
    // From 604799000 ms the time falls to 1000 ms, nearly a whole week, so this message belongs to
    // week 1501.
    w.Append(tavtest::WRaw(67, 1000, 2));
    w.Append(tavtest::WRaw(67, 604799500, 3));   // back over the week's end
    w.U8(7).U8(14).Zeros(5);                     // runs past the end
    dir.Write("Wsitea05.123", w);
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    AuxDataServer aux;
    set.SetDataSinks(nullptr, &aux);
    set.TransferSbasData();
    ASSERT_EQ(aux.GetSbasMessageCount(), 3);
    SbasRecord r;
    ASSERT_TRUE(aux.GetFirstSbasMessage(&r));
    int geo = r.geo, week = r.week, tow = r.timeOfWeek;   // copied out: the record is packed
    EXPECT_EQ(geo, 66);
    EXPECT_EQ(week, 1500);
    EXPECT_EQ(tow, 604799);
    EXPECT_EQ(r.message[0], 1);
    // WRaw fills the message with bytes counting up from its last argument, 1 to 32 here, so the
    // first and last byte show that all 32 were copied in place.
    EXPECT_EQ(r.message[31], 32);
    ASSERT_TRUE(aux.GetNextSbasMessage(&r));
    geo = r.geo, week = r.week, tow = r.timeOfWeek;
    EXPECT_EQ(geo, 67);
    EXPECT_EQ(week, 1501);
    EXPECT_EQ(tow, 1);
    ASSERT_TRUE(aux.GetNextSbasMessage(&r));
    week = r.week, tow = r.timeOfWeek;
    EXPECT_EQ(week, 1500);
    EXPECT_EQ(tow, 604799);   // 604799.5 s truncated
    // A record cut off at the end of the file is an ordinary end and leaves no error, unlike the
    // bad GEO number below.
    EXPECT_EQ(set.GetLastError(), 0);

    // A GEO number outside the SBAS range ends the reading as invalid; what
    // came before it has been handed over.
    Bytes bad = tavtest::WHeader(1500);
    // The valid third message shows that reading stops at number 200: skipping it and going on
    // would give a count of 2 instead of 1.
    bad.Append(tavtest::WRaw(70, 1000, 0)).Append(tavtest::WRaw(200, 2000, 0)).Append(tavtest::WRaw(70, 3000, 0));
    dir.Write("Wsitea05.123", bad);
    TavFileSet badSet;
    badSet.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    AuxDataServer aux2;
    badSet.SetDataSinks(nullptr, &aux2);
    badSet.TransferSbasData();
    EXPECT_EQ(aux2.GetSbasMessageCount(), 1);
    EXPECT_EQ(badSet.GetLastError(), 14);
}

}  // namespace formats_tav_companions_tests
