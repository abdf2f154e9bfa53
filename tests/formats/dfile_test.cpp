/*
 * Tests the reading, writing and listing of D-files, text files in which "C seconds,week" lines
 * date the % tag lines around them. Reader tests write a small file into a scratch folder and walk
 * it in one of two ways: by occupation (Rewind, then ReadNextRecord) or by change of one receiver
 * (OpenForHeader, then ReadNextChange). Both ways leave the record read in the reader's current
 * member. Writer tests create a file from an ObsHeader, then compare its text or read it back. The
 * last tests fill a DFileRecordList in memory and check how it merges, cuts and orders records.
 */
#include <gtest/gtest.h>


#include <clocale>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/dfile.h"
#include "nep/obs_records.h"
#include "support/test_support.h"

namespace formats_dfile_tests {

namespace {

// The fixture object, and dir_ with it, is built anew for each test, which is why several tests
// can write names such as D1.D or OUT.D.
class DFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write
    // below an empty path.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // Writes lines joined with CR LF (the written form) and returns the path.
    std::string WriteLines(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        return WriteRaw(name, text);
    }
    std::string WriteRaw(const std::string& name, const std::string& bytes)
    {
        // Binary mode keeps CR LF pairs and zero bytes as given. The stream is a temporary that is
        // flushed and closed at the end of its statement, so the file is complete before the path
        // reaches a reader.
        const std::string path = dir_.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Gives a path without creating the file, for tests in which the writer has to create it.
    std::string PathOf(const std::string& name) const { return dir_.File(name); }

    testsupport::ScratchDir dir_;
};

// The worked file: one receiver, an occupation of ABCD from second 100, an
// antenna change at 200 and a moving antenna from 300.
const std::vector<std::string> kWorkedFile = {
    "%VER=1",
    "%RID=R,V,O,S",
    "C 100.000000,1000",
    "%FTR=0,ABCD,Pillar,1.5",
    "C 200.000000,1000",
    "%ANT=1.500,0.000,1.200,0.000,0.000",
    "C 300.000000,1000",
    "%FTR=1,????,,",
};

// Compares the seconds exactly. That works because the times in these files, such as
// 345600.500000, have exact double values; a time like 0.1 would rest on how it was converted.
void ExpectTime(const GpsTime& t, int week, double seconds)
{
    EXPECT_EQ(t.GetWeek(), week);
    EXPECT_EQ(t.GetSecOfWeek(), seconds);
}

} // namespace

// An occupation runs from one "%FTR=" line to the next, so the antenna change at second 200 does
// not split the first record. It spans 100 to 300 and carries the antenna values given at 200.
TEST_F(DFileTest, WorkedFileGivesTwoOccupationRecords)
{
    DFileReader r(WriteLines("D1.D", kWorkedFile).c_str());
    EXPECT_EQ(r.ReadVersion(), 1);
    EXPECT_STREQ(r.ridType, "R");
    EXPECT_STREQ(r.ridVersion, "V");
    EXPECT_STREQ(r.ridOptions, "O");
    EXPECT_STREQ(r.ridSerial, "S");

    ASSERT_TRUE(r.Rewind());
    // A reference, not a copy: after each ReadNextRecord the same name shows the new record.
    const DFileRecord& c = r.current;
    ExpectTime(c.start, 1000, 100.0);
    ExpectTime(c.end, 1000, 300.0);
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.kindCopy1, 0);
    EXPECT_EQ(c.kindCopy2, 0);
    EXPECT_STREQ(c.site.chars, "ABCD");
    EXPECT_EQ(c.site.unnamed, 0);
    EXPECT_STREQ(c.siteName, "ABCD");
    EXPECT_STREQ(c.description, "Pillar");
    // The two values of 1.5 have different sources: ftrValue is the last field of
    // "%FTR=0,ABCD,Pillar,1.5", slantHeight the first field of the "%ANT=" line.
    EXPECT_EQ(c.ftrValue, 1.5f);
    EXPECT_EQ(c.slantHeight, 1.5f);
    EXPECT_EQ(c.verticalHeight, 1.2f);
    EXPECT_EQ(c.antennaRadius, 0.0f);

    ASSERT_TRUE(r.ReadNextRecord());
    ExpectTime(c.start, 1000, 300.0);
    // No time line follows second 300, so the last record has no known end.
    EXPECT_FALSE(c.end.IsValid());
    EXPECT_EQ(c.kind, 1);
    EXPECT_STREQ(c.site.chars, "????");
    EXPECT_EQ(c.site.unnamed, 1);
    EXPECT_STREQ(c.description, "");
    EXPECT_EQ(c.slantHeight, 0.0f);

    EXPECT_FALSE(r.ReadNextRecord());
    // A read past the end can be repeated and keeps giving false.
    EXPECT_FALSE(r.ReadNextRecord());
}

TEST_F(DFileTest, FindRecordAtInsideAndOutsideRecords)
{
    DFileReader r(WriteLines("D1.D", kWorkedFile).c_str());
    // One reader serves the cases in turn, so each search starts from wherever the one before it
    // stopped. The order of the rows is therefore part of the test. A record covers its start but
    // not its end, and one without an end matches no time.
    const struct {
        double seconds;
        bool found;
        double start;
    } cases[] = {
        {250.0, true, 100.0},   // inside the first record
        {100.0, true, 100.0},   // its start belongs to it
        {350.0, false, 0.0},    // in the last record, whose end is unknown
        {300.0, false, 0.0},    // the first record's end belongs to the next
        {50.0, false, 0.0},     // before every record
        {299.5, true, 100.0},   // found again after a miss (rewinds)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(r.FindRecordAt(GpsTime(1000, c.seconds)), c.found);
        if (c.found) ExpectTime(r.current.start, 1000, c.start);
    }
    // The week counts too: second 10 of week 1001 is later than every time in the file, although
    // 10 is less than 100. Just the open last record reaches that far, so nothing is found.
    EXPECT_FALSE(r.FindRecordAt(GpsTime(1001, 10.0)));
}

// The same file that gives two occupations gives three changes, at 100, 200 and 300, because here
// a time line followed by an antenna line counts on its own.
TEST_F(DFileTest, ChangeRecordsInOrderThenNone)
{
    const std::string path = WriteLines("D1.D", kWorkedFile);
    DFileReader r;
    auto header = std::make_unique<ObsHeader>();
    std::strcpy(header->receiverNumber, "s");   // case is ignored
    // The flag asks for the section whose serial matches receiverNumber. With the flag clear the
    // first section is taken.
    header->flags = ObsHeader::kReceiver;
    ASSERT_TRUE(r.OpenForHeader(path.c_str(), *header));
    EXPECT_STREQ(header->receiverType, "R");
    EXPECT_STREQ(header->receiverVersion, "V");
    EXPECT_STREQ(header->receiverOptions, "O");
    // The caller's spelling "s" stays, although the file has "S".
    EXPECT_STREQ(header->receiverNumber, "s");

    auto changes = std::make_unique<ObsHeader>();
    std::strcpy(changes->receiverNumber, "S");

    ASSERT_TRUE(r.ReadNextChange(*changes));
    ExpectTime(r.current.start, 1000, 100.0);
    ExpectTime(r.current.end, 1000, 200.0);
    // The "%RID=" line stands before the first time line and is reported with the first change.
    // The changes at 200 and 300 have no such line and lack kReceiver.
    EXPECT_EQ(changes->flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kReceiver);
    EXPECT_EQ(changes->firstEpochWeek, 1000);
    EXPECT_EQ(changes->firstEpochSeconds, 100.0);
    EXPECT_EQ(changes->markerKind, 0);
    EXPECT_STREQ(changes->markerName, "ABCD");
    EXPECT_STREQ(changes->markerNumber, "Pillar");
    // interval takes the fourth "%FTR=" field: 1.5 here, and 0 for the change at 300, whose field
    // is empty.
    EXPECT_EQ(changes->interval, 1.5f);

    // Cleared before each call, so that a flag left from the previous change cannot pass for one
    // set by this call.
    changes->flags = 0;
    ASSERT_TRUE(r.ReadNextChange(*changes));
    ExpectTime(r.current.start, 1000, 200.0);
    ExpectTime(r.current.end, 1000, 300.0);
    EXPECT_EQ(changes->flags, ObsHeader::kFirstEpoch | ObsHeader::kAntenna);
    EXPECT_EQ(changes->firstEpochSeconds, 200.0);
    // From "%ANT=1.500,0.000,1.200,0.000,0.000": the first field is the slant height, the third
    // the vertical height.
    EXPECT_EQ(changes->slantHeight, 1.5f);
    EXPECT_EQ(changes->verticalHeight, 1.2f);

    changes->flags = 0;
    ASSERT_TRUE(r.ReadNextChange(*changes));
    ExpectTime(r.current.start, 1000, 300.0);
    EXPECT_FALSE(r.current.end.IsValid());
    EXPECT_EQ(changes->flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker);
    EXPECT_EQ(changes->markerKind, 1);
    EXPECT_STREQ(changes->markerName, "????");
    EXPECT_STREQ(changes->markerNumber, "");
    EXPECT_EQ(changes->interval, 0.0f);

    changes->flags = 0;
    EXPECT_FALSE(r.ReadNextChange(*changes));
    // A call that finds no further change leaves the flags at zero.
    EXPECT_EQ(changes->flags, 0u);
}

namespace {

// Receiver A's section stands before B's, and their times interlock: 100 and 200 for A, 150 and
// 250 for B. A time taken from the wrong section therefore shows. B has no "%OPR=" line, which
// shows whether A's operator leaks into it.
const std::vector<std::string> kTwoReceivers = {
    "%VER=1",
    "%RID=TypeA,1.0,OptA,SER-A",
    "%ANI=AntA,111",
    "%OPR=OPA,Alice",
    "%MET=10.5,9.0,60.0,1000.0",
    "C 100.000000,1500",
    "%FTR=0,SITA,first,",
    "C 200.000000,1500",
    "%FTR=1,????,,",
    "%RID=TypeB,2.0,OptB,ser-b",
    "%ANI=AntB,222",
    "%MET=15.0,14.0,70.0,990.0",
    "C 150.000000,1500",
    "%FTR=0,SITB,second,",
    "C 250.000000,1500",
    "%FTR=0,SITC,third,",
};

} // namespace

TEST_F(DFileTest, HeaderOfOneReceiverMatchedBySerial)
{
    const std::string path = WriteLines("MULTI.D", kTwoReceivers);
    // Serial and bySerial are what the caller passes in, the remaining columns what must come
    // back. "SER-X" appears twice, with the flag and without it, to show that the flag alone
    // decides whether an unknown serial is a miss.
    const struct {
        const char* serial;
        bool bySerial;
        bool found;
        const char* type;
        const char* antenna;
        bool observer;
        float temperature;
        float pressure;
    } cases[] = {
        {"Ser-B", true, true, "TypeB", "AntB", false, 15.0f, 990.0f},
        {"SER-A", true, true, "TypeA", "AntA", true, 10.5f, 1000.0f},
        {"SER-X", true, false, "", "", false, 0.0f, 0.0f},
        {"SER-X", false, true, "TypeA", "AntA", true, 10.5f, 1000.0f},   // serial ignored: first section
        {"", false, true, "TypeA", "AntA", true, 10.5f, 1000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + (c.bySerial ? " by serial" : " first section"));
        auto header = std::make_unique<ObsHeader>();
        std::strcpy(header->receiverNumber, c.serial);
        if (c.bySerial) header->flags = ObsHeader::kReceiver;
        DFileReader r;
        EXPECT_EQ(r.OpenForHeader(path.c_str(), *header), c.found);
        EXPECT_STREQ(header->receiverType, c.type);
        EXPECT_STREQ(header->antennaType, c.antenna);
        // The caller's serial survives in each case, even "SER-X" when the section of SER-A was
        // taken.
        EXPECT_STREQ(header->receiverNumber, c.serial);
        if (!c.found) {
            // A miss sets no flag beyond the one the caller may have passed in, and change reading
            // afterwards has nothing to follow.
            EXPECT_EQ(header->flags & ~ObsHeader::kReceiver, 0u);
            EXPECT_EQ(r.ReadNextChange(*header), false);
            continue;
        }
        EXPECT_NE(header->flags & ObsHeader::kReceiver, 0u);
        EXPECT_NE(header->flags & ObsHeader::kAntennaId, 0u);
        // Receiver B must come out without an observer: the "%OPR=" line in the file belongs to A.
        EXPECT_EQ((header->flags & ObsHeader::kObserver) != 0, c.observer);
        EXPECT_NE(header->flags & ObsHeader::kMeteo, 0u);
        EXPECT_EQ(header->temperature, c.temperature);
        EXPECT_EQ(header->pressure, c.pressure);
        // The section found is the one change reading follows.
        EXPECT_STREQ(r.ridType, c.type);
    }
}

TEST_F(DFileTest, ChangesOfTheFirstReceiverStopAtTheNextSection)
{
    const std::string path = WriteLines("MULTI.D", kTwoReceivers);
    auto header = std::make_unique<ObsHeader>();
    std::strcpy(header->receiverNumber, "SER-A");
    header->flags = ObsHeader::kReceiver;
    DFileReader r;
    ASSERT_TRUE(r.OpenForHeader(path.c_str(), *header));
    header->flags = 0;
    ASSERT_TRUE(r.ReadNextChange(*header));
    ExpectTime(r.current.start, 1500, 100.0);
    ExpectTime(r.current.end, 1500, 200.0);
    // The same header went through OpenForHeader and ReadNextChange, so the antenna number and
    // observer checked here may have been filled by either call.
    EXPECT_STREQ(header->markerName, "SITA");
    EXPECT_STREQ(header->antennaNumber, "111");
    EXPECT_STREQ(header->observer, "Alice");
    ASSERT_TRUE(r.ReadNextChange(*header));
    ExpectTime(r.current.start, 1500, 200.0);
    // Receiver B's times are not this receiver's: the record stays open.
    EXPECT_FALSE(r.current.end.IsValid());
    EXPECT_EQ(header->markerKind, 1);
}

namespace {

// Two receivers whose sections take turns; receiver B's antenna line before
// its second time line still belongs to its first change.
const std::vector<std::string> kInterleavedReceivers = {
    "%VER=1",
    "%RID=TypeA,1.0,OptA,SER-A",
    "C 100.000000,1500",
    "%FTR=0,SITA,a1,",
    "%RID=TypeB,2.0,OptB,SER-B",
    "C 110.000000,1500",
    "%FTR=0,SITB,b1,",
    "%RID=TypeA,1.0,OptA,SER-A",
    "C 200.000000,1500",
    "%ANT=2.000,0.000,1.800,0.000,0.000",
    "%RID=TypeB,2.0,OptB,SER-B",
    "%ANT=1.000,0.000,0.900,0.000,0.000",
    "C 210.000000,1500",
    "%FTR=3,EVNT,b2,",
    "%RID=TypeA,1.0,OptA,SER-A",
    "C 300.000000,1500",
    "%FTR=1,????,,",
};

} // namespace

// ReadNextChange has to skip the other receiver's sections and pick up its own again, and the end
// of a change must come from the next time line of the same receiver.
TEST_F(DFileTest, ChangesFollowTheMatchedReceiverWhereverItsSectionsStand)
{
    constexpr uint32_t kTime = ObsHeader::kFirstEpoch;
    constexpr uint32_t kMarker = ObsHeader::kMarker;
    constexpr uint32_t kRid = ObsHeader::kReceiver;
    // One expected change. The marker fields and slant are compared just when their flag is set in
    // flags, so the values in other rows are fillers.
    struct Change {
        double start;
        double end;          // < 0: unknown
        uint32_t flags;
        const char* marker;  // markerName when kMarker is set
        int markerKind;
        float slant;         // slantHeight when kAntenna is set
    };
    // In "B interleaved" the "%ANT=1.000" line stands before "C 210" and so falls to the change
    // from 110, which explains its slant of 1.0. A repeated "%RID=" line also falls to the change
    // still open when it is met: A's third one stands between "C 200" and "C 300", so the change
    // from 200 carries kRid and the one from 300 does not.
    const struct {
        const char* name;
        const std::vector<std::string>* lines;
        const char* serial;
        const char* type;
        std::vector<Change> changes;
    } cases[] = {
        // Own section second: receiver A's identity, operator, weather, times
        // and sites are none of B's.
        {"B second", &kTwoReceivers, "Ser-B", "TypeB",
         {{150.0, 250.0, kTime | kMarker | kRid | ObsHeader::kAntennaId | ObsHeader::kMeteo, "SITB", 0, 0.0f},
          {250.0, -1.0, kTime | kMarker, "SITC", 0, 0.0f}}},
        {"B interleaved", &kInterleavedReceivers, "SER-B", "TypeB",
         {{110.0, 210.0, kTime | kMarker | kRid | ObsHeader::kAntenna, "SITB", 0, 1.0f},
          {210.0, -1.0, kTime | kMarker, "EVNT", 3, 0.0f}}},
        {"A interleaved", &kInterleavedReceivers, "ser-a", "TypeA",
         {{100.0, 200.0, kTime | kMarker | kRid, "SITA", 0, 0.0f},
          {200.0, 300.0, kTime | kRid | ObsHeader::kAntenna, "", 0, 2.0f},
          {300.0, -1.0, kTime | kMarker, "????", 1, 0.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteLines("MIX.D", *c.lines);
        auto header = std::make_unique<ObsHeader>();
        std::strcpy(header->receiverNumber, c.serial);
        header->flags = ObsHeader::kReceiver;
        DFileReader r;
        ASSERT_TRUE(r.OpenForHeader(path.c_str(), *header));
        // A separate header, so that the texts checked below come from the change records and not
        // from OpenForHeader.
        auto changes = std::make_unique<ObsHeader>();
        std::strcpy(changes->receiverNumber, c.serial);
        for (size_t i = 0; i < c.changes.size(); ++i) {
            SCOPED_TRACE(i);
            const Change& e = c.changes[i];
            changes->flags = 0;
            ASSERT_TRUE(r.ReadNextChange(*changes));
            ExpectTime(r.current.start, 1500, e.start);
            if (e.end < 0) {
                EXPECT_FALSE(r.current.end.IsValid());
            } else {
                ExpectTime(r.current.end, 1500, e.end);
            }
            EXPECT_EQ(changes->flags, e.flags);
            EXPECT_EQ(changes->firstEpochWeek, 1500);
            EXPECT_EQ(changes->firstEpochSeconds, e.start);
            if (e.flags & kMarker) {
                EXPECT_STREQ(changes->markerName, e.marker);
                EXPECT_EQ(changes->markerKind, e.markerKind);
            }
            if (e.flags & ObsHeader::kAntenna) {
                EXPECT_EQ(changes->slantHeight, e.slant);
            }
            if (e.flags & kRid) {
                EXPECT_STREQ(changes->receiverType, c.type);
            }
            // The reader's own identity fields stay with the receiver followed, even after
            // sections of the other one have been passed.
            EXPECT_STREQ(r.ridType, c.type);
        }
        changes->flags = 0;
        EXPECT_FALSE(r.ReadNextChange(*changes));
        EXPECT_EQ(changes->flags, 0u);
    }
}

// Unlike change reading, the occupation walk crosses from one receiver's section into the next,
// and ridSerial moves along with it. A's last record stays open, because B's time of 150 does not
// close it.
TEST_F(DFileTest, OccupationRecordsWalkEachReceiverSection)
{
    DFileReader r(WriteLines("MULTI.D", kTwoReceivers).c_str());
    ASSERT_EQ(r.ReadVersion(), 1);
    const struct {
        const char* serial;
        double start;
        double end;   // < 0: unknown
        const char* site;
    } expected[] = {
        {"SER-A", 100.0, 200.0, "SITA"},
        {"SER-A", 200.0, -1.0, "????"},
        {"ser-b", 150.0, 250.0, "SITB"},
        {"ser-b", 250.0, -1.0, "SITC"},
    };
    ASSERT_TRUE(r.Rewind());
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Rewind has already loaded the first record, so reading on starts with the second entry.
        if (i > 0) {
            ASSERT_TRUE(r.ReadNextRecord());
        }
        const auto& e = expected[i];
        EXPECT_STREQ(r.ridSerial, e.serial);
        ExpectTime(r.current.start, 1500, e.start);
        if (e.end < 0) {
            EXPECT_FALSE(r.current.end.IsValid());
        } else {
            ExpectTime(r.current.end, 1500, e.end);
        }
        EXPECT_STREQ(r.current.site.chars, e.site);
    }
    EXPECT_FALSE(r.ReadNextRecord());
}

// The fourth "%RID=" field is empty here, and the reader puts the file's name without its folder
// in its place.
TEST_F(DFileTest, EmptySerialStandsForTheFileName)
{
    DFileReader r(WriteLines("X.D", {"%VER=1", "%RID=T,V,O,", "C 10.0,900", "%FTR=0,AAAA,,"}).c_str());
    EXPECT_EQ(r.ReadVersion(), 1);
    EXPECT_STREQ(r.ridSerial, "X.D");
    ASSERT_TRUE(r.Rewind());
    EXPECT_STREQ(r.current.site.chars, "AAAA");
}

TEST_F(DFileTest, FilesThatAreNoDFile)
{
    // ReadVersion gives 0 for a file that is no D-file and -1 for a valid one without a "%VER="
    // line. NORID.D shows that a version line is not enough: without "%RID=" the result is 0. The
    // length 13 given for JUNK.D keeps its zero bytes, at which a plain C string would end.
    const struct {
        const char* name;
        std::string bytes;
        int version;
    } cases[] = {
        {"EMPTY.D", "", 0},
        {"NORID.D", "%VER=1\r\nC 1.0,1000\r\n%FTR=0,ABCD,,\r\n", 0},
        {"NOVER.D", "%RID=a,b,c,d\r\nC 1.0,1000\r\n", -1},   // valid: no version line
        {"JUNK.D", std::string("\0\xff\x01%R\0ID=\n\n\n\xfe", 13), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteRaw(c.name, c.bytes);
        DFileReader r(path.c_str());
        EXPECT_EQ(r.ReadVersion(), c.version);
        auto header = std::make_unique<ObsHeader>();
        // The reader already has the file open from its constructor, so this also opens it a
        // second time through the same object. A version of -1 counts as found.
        EXPECT_EQ(r.OpenForHeader(path.c_str(), *header), c.version != 0);
        // Rewind returns true even for the files with version 0, so its result does not tell a
        // D-file from other files. The next read does.
        EXPECT_TRUE(r.Rewind());
        if (c.version == 0) {
            EXPECT_FALSE(r.ReadNextRecord());
            EXPECT_FALSE(r.ReadNextChange(*header));
        }
    }
    DFileReader missing(dir_.File("none.D").c_str());
    EXPECT_EQ(missing.ReadVersion(), 0);
    EXPECT_FALSE(missing.ReadNextRecord());
    auto header = std::make_unique<ObsHeader>();
    EXPECT_FALSE(missing.OpenForHeader(dir_.File("none.D").c_str(), *header));
    // A single name of 400 characters is longer than the 255 that common file systems take, so the
    // open fails and gives 0, just as for a missing file.
    const std::string tooLong(400, 'a');
    EXPECT_EQ(missing.Open(tooLong.c_str()), 0);
}

// One file gathers overlong texts, fields that are not numbers and broken time lines. Each must be
// cut, replaced or ignored without harm to the lines after it.
TEST_F(DFileTest, BadLinesAndFieldsKeepValuesAndNeverOverrun)
{
    const std::string longComment = "%CMT=" + std::string(400, 'x');
    const std::string path = WriteLines(
        "BAD.D", {
                     "%VER=1",
                     "%RID=T,V,O,S",
                     "C 100.0,1000",
                     "%FTR=x,ABCDEFGHIJKLMNOP,a description longer than twenty,2.5",
                     "%ANT=abc,0.1,,",
                     "%MET=hot,,50",
                     longComment,
                     "%INB=Q1 extra",
                     std::string(700, '%'),
                     "C 400.0,1000",
                     // Lines without a valid time play no part: the record
                     // still ends, and the next begins, at 400.
                     "C 450.0",            // no comma
                     "C abc,1000",         // not a number
                     "C 450.0,-5",         // negative week
                     "C 450.0,",           // no week
                     "C",                  // nothing after the C
                     "%FTR=0,NEXT,,",
                 });
    DFileReader r(path.c_str());
    ASSERT_TRUE(r.Rewind());
    const DFileRecord& c = r.current;
    ExpectTime(c.start, 1000, 100.0);
    // The line of 700 percent signs stands right before "C 400.0" and must not swallow it, or the
    // record would have no end.
    ExpectTime(c.end, 1000, 400.0);
    EXPECT_EQ(c.kind, 1);   // "x" is no kind: the reset value stays
    // The 16 letters given are kept at two lengths: 10 in siteName and 4 in site.
    EXPECT_STREQ(c.siteName, "ABCDEFGHIJ");
    EXPECT_STREQ(c.site.chars, "ABCD");
    EXPECT_STREQ(c.description, "a description longer");   // first 20 characters
    EXPECT_EQ(c.ftrValue, 2.5f);
    EXPECT_TRUE(std::isnan(c.slantHeight));  // given and not a number: never 0
    // Fields are read independently: the bad first value, "abc", does not stop the second from
    // being taken.
    EXPECT_EQ(c.antennaRadius, 0.1f);
    // Bad numbers are treated differently by tag: "hot" keeps the reset value of 20, while "abc"
    // in the antenna line gives NaN.
    EXPECT_EQ(c.dryTemperature, 20.0f);    // not a number: kept
    EXPECT_EQ(c.wetTemperature, 0.0f);     // empty field reads as 0
    EXPECT_EQ(c.humidity, 50.0f);          // no comma after it: not read
    // 255 characters less the 5 of "%CMT=" leave 250 of the 400 written.
    EXPECT_EQ(std::strlen(c.comment), 250u);   // the line's first 255 characters
    EXPECT_TRUE(c.hasInbCode);
    // The code ends at the blank and is filled up to four characters with question marks.
    EXPECT_STREQ(c.inbCode.chars, "Q1??");
    ASSERT_TRUE(r.ReadNextRecord());
    EXPECT_STREQ(c.site.chars, "NEXT");
    ExpectTime(c.start, 1000, 400.0);
    EXPECT_FALSE(r.ReadNextRecord());
}

// Sets the missing, empty and malformed fields of "%ANT=" and "%MET=" side by side, since the two
// tags follow different rules.
TEST_F(DFileTest, FieldRulesOfValueLines)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    // Separates two kinds of overflow: -1e300 fits a double and turns into minus infinity as a
    // float, while 1e400 does not fit a double either and is expected as NaN.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The ant and met columns follow the order of the fields in their lines. The values 20, 20, 50
    // and 1010 are what a new record holds before a "%MET=" line is read, so they show which
    // fields were left alone: "%MET=1,2" sets just the first, as no comma follows the 2. An empty
    // antenna field or an empty one among the first three met fields reads as 0, but an empty
    // pressure keeps 1010.
    const struct {
        const char* line;
        float ant[5];
        float met[4];
    } cases[] = {
        {"%ANT=1.25", {1.25f, 0, 0, 0, 0}, {20, 20, 50, 1010}},
        {"%ANT=1.25,0.2", {1.25f, 0.2f, 0, 0, 0}, {20, 20, 50, 1010}},
        {"%ANT=1.25,0.2,1.5,0.01,2.5", {1.25f, 0.2f, 1.5f, 0.01f, 2.5f}, {20, 20, 50, 1010}},
        {"%ANT=,0.2,,,", {0, 0.2f, 0, 0, 0}, {20, 20, 50, 1010}},
        // A value given as no number is NaN, never 0; one beyond single
        // precision an infinity.
        {"%ANT=1,2,x,4,5", {1, 2, kNan, 4, 5}, {20, 20, 50, 1010}},
        {"%ANT=nan,0,0", {kNan, 0, 0, 0, 0}, {20, 20, 50, 1010}},
        {"%ANT=1e400,-1e300", {kNan, -kInf, 0, 0, 0}, {20, 20, 50, 1010}},
        {"%ANT= +1.5 ,-.5", {1.5f, -0.5f, 0, 0, 0}, {20, 20, 50, 1010}},
        // Each of the first three met values needs a comma after it, the
        // pressure any text after the third comma.
        {"%MET=1,2,3,4", {0, 0, 0, 0, 0}, {1, 2, 3, 4}},
        {"%MET=1,2,3,", {0, 0, 0, 0, 0}, {1, 2, 3, 1010}},
        {"%MET=1", {0, 0, 0, 0, 0}, {20, 20, 50, 1010}},
        {"%MET=1,2", {0, 0, 0, 0, 0}, {1, 20, 50, 1010}},
        {"%MET=-5.5,,,980", {0, 0, 0, 0, 0}, {-5.5f, 0, 0, 980}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Two lines are enough for a record: without "%FTR=" and "C" lines, Rewind still succeeds
        // and the values land in current.
        DFileReader r(WriteLines("F.D", {"%RID=a,b,c,d", c.line}).c_str());
        ASSERT_TRUE(r.Rewind());
        const DFileRecord& d = r.current;
        const float ant[5] = {d.slantHeight, d.antennaRadius, d.verticalHeight, d.eccentricity,
                              d.eccentricityAzimuth};
        const float met[4] = {d.dryTemperature, d.wetTemperature, d.humidity, d.pressure};
        // NaN compares unequal to itself, so a NaN on both sides has to be accepted explicitly.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(ant[i] == c.ant[i] || (std::isnan(ant[i]) && std::isnan(c.ant[i]))) << "antenna value " << i;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(met[i], c.met[i]) << "met value " << i;
    }
    // "%FTR=" without a third field sets only the kind.
    DFileReader r(WriteLines("F.D", {"%RID=a,b,c,d", "C 5.0,900", "%FTR=0,ABCD"}).c_str());
    ASSERT_TRUE(r.Rewind());
    EXPECT_EQ(r.current.kind, 0);
    EXPECT_STREQ(r.current.site.chars, "????");
    EXPECT_STREQ(r.current.siteName, "");
}

TEST_F(DFileTest, MetLineWithFourValuesAndNoTrailingComma)
{
    DFileReader r(WriteLines("MET.D", {"%RID=a,b,c,d", "%MET=12.5,11.0,65.5,1002.25"}).c_str());
    ASSERT_TRUE(r.Rewind());
    EXPECT_EQ(r.current.dryTemperature, 12.5f);
    EXPECT_EQ(r.current.wetTemperature, 11.0f);
    EXPECT_EQ(r.current.humidity, 65.5f);
    EXPECT_EQ(r.current.pressure, 1002.25f);
    // No "%FTR=" line: one record that holds every tag, without times.
    EXPECT_FALSE(r.current.start.IsValid());
    EXPECT_FALSE(r.current.end.IsValid());
    // The tags make up a single record, so there is nothing after the one Rewind loaded.
    EXPECT_FALSE(r.ReadNextRecord());
}

namespace {

// Header of a session as the raw-file writer hands it over.
std::unique_ptr<ObsHeader> SessionHeader()
{
    auto h = std::make_unique<ObsHeader>();
    // The blanks around the type and the serial must be gone in the file, which holds "NR-100" and
    // "00123".
    std::strcpy(h->receiverType, "  NR-100 ");
    std::strcpy(h->receiverVersion, "2.10 1.05");
    std::strcpy(h->receiverOptions, "L1L2");
    std::strcpy(h->receiverNumber, "00123  ");
    h->firstEpochWeek = 2100;
    h->firstEpochSeconds = 345600.5;
    h->markerKind = 0;
    // The name has 14 characters: the "%FTR=" line takes the first 10, "LONGSITENA", and the site
    // code the first 4, "LONG".
    std::strcpy(h->markerName, "LONGSITENAME12");
    std::strcpy(h->markerNumber, "Pillar 7");
    std::strcpy(h->antennaType, "ANT-X");
    std::strcpy(h->antennaNumber, "A123");
    h->slantHeight = 1.5f;
    h->antennaRadius = 0.095f;
    h->verticalHeight = 1.234f;
    h->eccentricity = -0.25f;
    h->eccentricityAzimuth = 3.14159f;
    // The flags decide which lines Create writes. kObserver and kMeteo are not set, so no "%OPR="
    // or "%MET=" line appears before the change.
    h->flags = ObsHeader::kReceiver | ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntennaId |
               ObsHeader::kAntenna;
    return h;
}

// Expected text written from the format table: "C %f,%d", "%.3f" values,
// names cut to 10 characters, trimmed identity texts, CR LF.
const char* const kExpectedWrite =
    "%VER=1\r\n"
    "%RID=NR-100,2.10 1.05,L1L2,00123\r\n"
    "C 345600.500000,2100\r\n"
    "%FTR=0,LONGSITENA,Pillar 7\r\n"
    "%ANI=ANT-X,A123\r\n"
    "%ANT=1.500,0.095,1.234,-0.250,3.142\r\n"
    "C 345900.000000,2100\r\n"
    "%FTR=1,????,\r\n"
    "%ANT=1.620,0.000,1.620,0.000,0.000\r\n"
    "%ANT=0.000,0.000,2.000,0.000,0.000\r\n"
    "%MET=20.000,18.500,55.250,1013.200\r\n"
    "%OPR=OP1,J. Doe\r\n"
    "%CMT=hello, world\r\n"
    "%FTR=1,ABCDEFGHIJ,\r\n"
    "%FTR=3,ABCDEFGHIJ,number text\r\n";

// Writes the whole of kExpectedWrite to path, for the tests that compare the file or read it back.
// The order of the calls is the order of the lines, so a call added here needs its line in that
// text.
void WriteSession(DFileReader& w, const std::string& path)
{
    auto h = SessionHeader();
    // Create writes the first six lines, from "%VER=1" to the first "%ANT=", and also fills the
    // writer's own rid texts and current record.
    ASSERT_TRUE(w.Create(path.c_str(), *h));
    EXPECT_STREQ(w.ridType, "NR-100");
    EXPECT_STREQ(w.ridSerial, "00123");
    ExpectTime(w.current.start, 2100, 345600.5);
    EXPECT_STREQ(w.current.site.chars, "LONG");

    // The session's own start is no change: nothing is written.
    EXPECT_TRUE(w.WriteChange(*h));

    // Three flags give three lines: the time, the marker and the antenna. The marker number,
    // radius and eccentricities are not set here and come out as an empty field and zeros.
    auto change = std::make_unique<ObsHeader>();
    change->firstEpochWeek = 2100;
    change->firstEpochSeconds = 345900.0;
    change->markerKind = 1;
    std::strcpy(change->markerName, "????");
    change->slantHeight = 1.62f;
    change->verticalHeight = 1.62f;
    change->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna;
    EXPECT_TRUE(w.WriteChange(*change));
    // The single-line writers add just their own line. No time line goes before them, so they
    // belong to the change at 345900.
    EXPECT_TRUE(w.WriteAntLine(0.0, 0.0, 2.0, 0.0, 0.0));
    EXPECT_TRUE(w.WriteMetLine(20.0, 18.5, 55.25, 1013.2));
    // The blanks at the ends of the operator and comment texts are trimmed, while the comma inside
    // the comment is written as it is.
    EXPECT_TRUE(w.WriteOprLine(" OP1", "J. Doe "));
    EXPECT_TRUE(w.WriteCmtLine("  hello, world  "));
    // Kind 2 is written as 1, whereas kind 3 on the next line stays 3. The null text becomes an
    // empty last field.
    EXPECT_TRUE(w.WriteFtrLine(2, "ABCDEFGHIJKLMN", nullptr));
    EXPECT_TRUE(w.WriteFtrLine(3, "ABCDEFGHIJKLMN", "number text"));
    EXPECT_FALSE(w.HasWriteError());
    // Closed here, because the callers read the file straight afterwards while the writer object
    // still exists.
    w.Close();
}

// Compares line by line so that a failure names the line. std::getline splits at LF and leaves the
// CR in the text, so a missing CR still shows as a difference.
void ExpectSameLines(const std::string& got, const std::string& want)
{
    std::istringstream g(got);
    std::istringstream e(want);
    std::string gl;
    std::string el;
    int n = 0;
    while (std::getline(e, el)) {
        ++n;
        // Fatal, because once a line is missing there is nothing left to compare. A line that
        // merely differs lets the loop go on.
        ASSERT_TRUE(std::getline(g, gl)) << "missing line " << n << ": " << el;
        EXPECT_EQ(gl, el) << "line " << n;
    }
    EXPECT_FALSE(std::getline(g, gl)) << "extra line: " << gl;
}

} // namespace

TEST_F(DFileTest, WriterLinesMatchTheFormatTable)
{
    const std::string path = PathOf("OUT.D");
    DFileReader w;
    WriteSession(w, path);
    ExpectSameLines(testsupport::ReadWhole(path), kExpectedWrite);
}

// A D-file whose path is 300 characters long is written and read back under
// that whole path, and nothing is written anywhere else.
TEST_F(DFileTest, LongPathIsWrittenAndReadWhole)
{
    // DeepFolder gets the file name so that it can leave room for it: folder, slash and name
    // together come to exactly 300 characters.
    const std::string path = dir_.DeepFolder(300, "OUT.D") + "/OUT.D";
    ASSERT_EQ(path.size(), 300u);
    DFileReader w;
    WriteSession(w, path);
    ExpectSameLines(testsupport::ReadWhole(path), kExpectedWrite);
    // Lists the regular files at any depth below the scratch folder. A path cut short on the way
    // would leave a second file there, or one under another name.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path()))
        if (e.is_regular_file()) files.push_back(e.path().string());
    EXPECT_EQ(files, std::vector<std::string>{path});

    DFileReader r(path.c_str());
    EXPECT_EQ(r.ReadVersion(), 1);
    EXPECT_EQ(std::string(r.FileName()), path);
    ASSERT_TRUE(r.Rewind());
    EXPECT_STREQ(r.current.site.chars, "LONG");
    EXPECT_STREQ(r.ridSerial, "00123");
}

// Locale-dependent formatting would write "C 345600,500000,2100", where the decimal comma looks
// like a field separator, and reading "1.500" would stop at the point. Both directions must use a
// point whatever the locale.
TEST_F(DFileTest, WriterAndReaderIgnoreADecimalCommaLocale)
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    // Makes sure the locale really uses a comma; otherwise the rest would pass without testing
    // anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const std::string path = PathOf("OUT.D");
    DFileReader w;
    WriteSession(w, path);
    const std::string written = testsupport::ReadWhole(path);

    // Read back under the same locale.
    DFileReader r(path.c_str());
    EXPECT_EQ(r.ReadVersion(), 1);
    auto header = std::make_unique<ObsHeader>();
    std::strcpy(header->receiverNumber, "00123");
    header->flags = ObsHeader::kReceiver;
    // The results are kept in variables and asserted further down, after the locale is restored.
    // It holds for the whole process, and a fatal assertion returning from here would leave the
    // comma to the tests that follow.
    const bool opened = r.OpenForHeader(path.c_str(), *header);
    header->flags = 0;
    // The && keeps change reading from running on a file that failed to open.
    const bool changed = opened && r.ReadNextChange(*header);
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(written, kExpectedWrite);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(changed);
    EXPECT_EQ(header->firstEpochSeconds, 345600.5);
    EXPECT_EQ(header->slantHeight, 1.5f);
    EXPECT_EQ(header->antennaRadius, 0.095f);
    EXPECT_EQ(header->eccentricity, -0.25f);
}

// Free texts holding the file's separators read back as written: every text
// field of a session with commas, equals signs, backslashes and semicolons.
TEST_F(DFileTest, TextsWithSeparatorsComeBack)
{
    auto h = std::make_unique<ObsHeader>();
    const char* const type = "RX,1=A\\B;C";
    const char* const version = "3.5 Feb,01,2019 p5";
    // This text already holds the characters \x2C. If the writer did not escape the backslash
    // itself, reading would turn them into a comma.
    const char* const options = "opt=1;%ANT=2,\\x2C";
    // The serial ends in a backslash, so its escape stands right at the end of the field and must
    // not join up with what follows it.
    const char* const serial = "SN,42\\";
    std::strcpy(h->receiverType, type);
    std::strcpy(h->receiverVersion, version);
    std::strcpy(h->receiverOptions, options);
    std::strcpy(h->receiverNumber, serial);
    h->firstEpochWeek = 2100;
    h->firstEpochSeconds = 100.0;
    std::strcpy(h->markerName, "A,B=");           // a name that stays within 10 characters escaped or not
    std::strcpy(h->markerNumber, "N=1,2;\\3");
    std::strcpy(h->antennaType, "ANT,X=;\\");
    // A value that looks like a tag: "%RID=" in the middle of a line must not begin a new receiver
    // section.
    std::strcpy(h->antennaNumber, "%RID=9,9");
    std::strcpy(h->operatorCode, "op,1=;\\");
    std::strcpy(h->observer, "Doe, J.; %CMT=x\\");
    h->flags = ObsHeader::kReceiver | ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntennaId |
               ObsHeader::kObserver;
    const std::string path = PathOf("SEP.D");
    {
        DFileReader w;
        ASSERT_TRUE(w.Create(path.c_str(), *h));
        EXPECT_TRUE(w.WriteCmtLine("one, two; a=b %OPR=c \\ end"));
        w.Close();
    }
    // Every written line keeps the tag layout: four RID fields, two ANI fields.
    const std::string bytes = testsupport::ReadWhole(path);
    // A comma is written as \x2C and a backslash as two, while equals signs and semicolons stay as
    // they are. "RX,1=A\B;C" thus becomes "RX\x2C1=A\\B;C", and splitting at commas still finds
    // the right fields.
    EXPECT_NE(bytes.find("%RID=RX\\x2C1=A\\\\B;C,3.5 Feb\\x2C01\\x2C2019 p5,"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(" \\x"), std::string::npos);

    // The header of the receiver is found by its serial and takes every text.
    auto back = std::make_unique<ObsHeader>();
    // The search takes the plain serial, so the reader has to undo the escapes before it compares.
    std::strcpy(back->receiverNumber, serial);
    back->flags = ObsHeader::kReceiver;
    DFileReader r;
    ASSERT_TRUE(r.OpenForHeader(path.c_str(), *back));
    EXPECT_STREQ(back->receiverType, type);
    EXPECT_STREQ(back->receiverVersion, version);
    EXPECT_STREQ(back->receiverOptions, options);
    EXPECT_STREQ(back->antennaType, "ANT,X=;\\");
    EXPECT_STREQ(back->antennaNumber, "%RID=9,9");
    EXPECT_STREQ(back->operatorCode, "op,1=;\\");
    EXPECT_STREQ(back->observer, "Doe, J.; %CMT=x\\");
    EXPECT_STREQ(r.ridSerial, serial);

    // The change record brings the marker and the comment back.
    auto change = std::make_unique<ObsHeader>();
    std::strcpy(change->receiverNumber, serial);
    ASSERT_TRUE(r.ReadNextChange(*change));
    EXPECT_STREQ(change->markerName, "A,B=");
    EXPECT_STREQ(change->markerNumber, "N=1,2;\\3");
    EXPECT_STREQ(change->comments[0], "one, two; a=b %OPR=c \\ end");
    EXPECT_STREQ(change->receiverVersion, version);

    // The occupation walk reads the same texts.
    DFileReader o(path.c_str());
    ASSERT_NE(o.ReadVersion(), 0);
    ASSERT_TRUE(o.Rewind());
    EXPECT_STREQ(o.ridSerial, serial);
    EXPECT_STREQ(o.aniNumber, "%RID=9,9");
    EXPECT_STREQ(o.oprObserver, "Doe, J.; %CMT=x\\");
    EXPECT_STREQ(o.current.siteName, "A,B=");
    EXPECT_STREQ(o.current.description, "N=1,2;\\3");
}

// A receiver line written before texts were escaped, its version holding
// commas, still opens its receiver's section; the other lines stay usable.
TEST_F(DFileTest, UnescapedReceiverLineKeepsItsSection)
{
    // Splitting this "%RID=" line at its commas gives six parts instead of four. The first is the
    // type and the last two are the options, here empty, and the serial. What lies between, "3.5
    // Feb", "01" and "2019 p5", is joined again with its commas as the version.
    const std::string path = WriteLines("OLD.D", {"%VER=1", "%RID=TPS ODYSSEY_E,3.5 Feb,01,2019 p5,,323-0386",
                                                  "C 432000.000000,2138", "%FTR=0,DELF,DELFT-16",
                                                  "%ANI=TRM29659.00     UNAV,0220314044", "%ANT=0.000,0.000,0.050,0.000,0.000"});
    auto h = std::make_unique<ObsHeader>();
    std::strcpy(h->receiverNumber, "323-0386");
    h->flags = ObsHeader::kReceiver;
    DFileReader r;
    ASSERT_TRUE(r.OpenForHeader(path.c_str(), *h));
    EXPECT_STREQ(h->receiverType, "TPS ODYSSEY_E");
    EXPECT_STREQ(h->receiverVersion, "3.5 Feb,01,2019 p5");
    EXPECT_STREQ(h->receiverOptions, "");
    EXPECT_STREQ(h->antennaNumber, "0220314044");
    auto change = std::make_unique<ObsHeader>();
    std::strcpy(change->receiverNumber, "323-0386");
    ASSERT_TRUE(r.ReadNextChange(*change));
    EXPECT_STREQ(change->markerNumber, "DELFT-16");
    EXPECT_FLOAT_EQ(change->verticalHeight, 0.05f);
}

TEST_F(DFileTest, FailedWritesAreReported)
{
    DFileReader w;
    auto h = SessionHeader();
    // A folder cannot be made as a file.
    EXPECT_FALSE(w.Create(dir_.Path().c_str(), *h));
    EXPECT_FALSE(w.IsWriting());
    // Without an output nothing is written and nothing fails.
    EXPECT_FALSE(w.WriteTimeLine(1, 2.0));
    // WriteChange gives true although no file is open, unlike WriteTimeLine above. A caller that
    // must know whether there is an output has to ask IsWriting.
    EXPECT_TRUE(w.WriteChange(*h));

    // On Linux /dev/full opens normally but fails writes as if the disk were full. This reaches
    // the failure after the open, where the folder above fails at the open itself.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(w.Create("/dev/full", *h));
    // The write error can still be queried after Create has failed and the writer has stopped
    // writing.
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_FALSE(w.IsWriting());
}

// ---------------------------------------------------------------- record list

namespace {

// Makes a record in week 1200; a negative end leaves the end time invalid. The tests hand the raw
// pointer to Insert and do not delete it themselves, while the one record that is merely copied
// from goes into a unique_ptr.
DFileRecord* Rec(double start, double end, const char* site, int kind = 0)
{
    auto* r = new DFileRecord();
    r->start = GpsTime(1200, start);
    r->end = end < 0 ? GpsTime() : GpsTime(1200, end);
    r->kind = r->kindCopy1 = r->kindCopy2 = kind;
    r->site.Assign(site);
    return r;
}

// An expected list entry. It has no kind, so ExpectList checks times and site but cannot tell
// records that differ in kind alone.
struct Span {
    double start;
    double end;   // < 0: none
    const char* site;
};

void ExpectList(DFileRecordList& list, const std::vector<Span>& want)
{
    // Fatal, so that At is not asked for an index beyond the list.
    ASSERT_EQ(list.Count(), static_cast<int32_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const DFileRecord* r = list.At(static_cast<int32_t>(i));
        EXPECT_EQ(r->start.GetSecOfWeek(), want[i].start);
        if (want[i].end < 0) {
            EXPECT_FALSE(r->end.IsValid());
        } else {
            EXPECT_EQ(r->end.GetSecOfWeek(), want[i].end);
        }
        EXPECT_STREQ(r->site.chars, want[i].site);
    }
}

} // namespace

// Insert may change the neighbours of the record it is given, so each block starts with an empty
// list and compares the whole list afterwards.
TEST(DFileRecordList, InsertMergesNeighboursAndKeepsTimeOrder)
{
    {
        SCOPED_TRACE("same site and kind continue the last record");
        DFileRecordList l;
        l.Insert(Rec(100, 300, "ABCD"));
        l.Insert(Rec(300, 400, "ABCD"));
        ExpectList(l, {{100, 400, "ABCD"}});
    }
    {
        SCOPED_TRACE("another site or kind is appended");
        DFileRecordList l;
        l.Insert(Rec(100, 300, "ABCD"));
        l.Insert(Rec(300, 400, "EFGH"));
        // The site is the same as before, but kind 1 instead of 0 keeps the records apart.
        l.Insert(Rec(400, 500, "EFGH", 1));
        ExpectList(l, {{100, 300, "ABCD"}, {300, 400, "EFGH"}, {400, 500, "EFGH"}});
    }
    {
        SCOPED_TRACE("records marked to pass over merge with each other");
        DFileRecordList l;
        l.Insert(Rec(100, 300, "ABCD", -1));
        // With kind -1 on both sides the sites need not match. The merged record runs from 100 to
        // 400 and takes the later site, "EFGH".
        l.Insert(Rec(300, 400, "EFGH", -1));
        ExpectList(l, {{100, 400, "EFGH"}});
    }
    {
        SCOPED_TRACE("a later start after a gap closes the gap");
        DFileRecordList l;
        l.Insert(Rec(100, 200, "ABCD"));
        // The first record ended at 200; its end moves to 300, so that no time is left between the
        // two.
        l.Insert(Rec(300, 400, "EFGH"));
        ExpectList(l, {{100, 300, "ABCD"}, {300, 400, "EFGH"}});
    }
    {
        SCOPED_TRACE("an earlier record goes before the first later one");
        DFileRecordList l;
        l.Insert(Rec(100, 300, "AAAA"));
        l.Insert(Rec(300, 500, "BBBB"));
        // The new record starts inside "AAAA", which is cut back from 300 to 200. Insert leaves
        // the gap from 250 to 300 open here; LinkRecordTimes closes it below by moving the end of
        // "CCCC" to the start of "BBBB".
        l.Insert(Rec(200, 250, "CCCC"));
        ExpectList(l, {{100, 200, "AAAA"}, {200, 250, "CCCC"}, {300, 500, "BBBB"}});
        l.LinkRecordTimes();
        ExpectList(l, {{100, 200, "AAAA"}, {200, 300, "CCCC"}, {300, 500, "BBBB"}});
    }
    {
        SCOPED_TRACE("an earlier record without end ends where the next starts");
        DFileRecordList l;
        l.Insert(Rec(300, 500, "BBBB"));
        l.Insert(Rec(100, -1, "AAAA"));
        ExpectList(l, {{100, 300, "AAAA"}, {300, 500, "BBBB"}});
    }
    {
        SCOPED_TRACE("a record that ends where it starts is dropped");
        DFileRecordList l;
        l.Insert(Rec(100, 300, "ABCD"));
        l.Insert(Rec(300, 300, "EFGH"));
        ExpectList(l, {{100, 300, "ABCD"}});
        // A null record is ignored and the count stays as it was.
        l.Insert(nullptr);
        EXPECT_EQ(l.Count(), 1);
    }
}

// The list can be walked with the same calls as the reader, Rewind and ReadNextRecord, and also
// with First and Next. Either way the record reached is found in current.
TEST(DFileRecordList, WalkAndHeaderFromReader)
{
    DFileRecordList l;
    // A mark in the current record that shows whether a failed First overwrites it.
    l.current.userIndex = 42;
    EXPECT_FALSE(l.First());
    EXPECT_EQ(l.current.userIndex, 42);   // unchanged on an empty list
    EXPECT_FALSE(l.FindRecordAt(GpsTime(1200, 1.0)));

    DFileReader reader;
    // The reader has no file open. Its members are filled by hand, which is enough because
    // AddFromReader takes the header texts and the current record from them.
    std::strcpy(reader.ridSerial, "SER-A");
    std::strcpy(reader.aniType, "AntA");
    reader.current = *std::unique_ptr<DFileRecord>(Rec(100, 200, "ABCD"));
    l.AddFromReader(reader);
    // Has a different site and starts where the first record ends, so it is appended as a second
    // entry and gives the walk below a step to take.
    l.Insert(Rec(200, 300, "EFGH"));
    EXPECT_STREQ(l.ridSerial, "SER-A");
    EXPECT_STREQ(l.aniType, "AntA");

    ASSERT_TRUE(l.Rewind());
    EXPECT_STREQ(l.current.site.chars, "ABCD");
    ASSERT_TRUE(l.ReadNextRecord());
    EXPECT_STREQ(l.current.site.chars, "EFGH");
    EXPECT_FALSE(l.Next());
    EXPECT_FALSE(l.Next());
}

}  // namespace formats_dfile_tests
