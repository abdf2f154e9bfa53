/*
 * Checks FkpFile from both sides: what it writes is compared with bytes laid out independently by
 * Header and ExpectRecord, and what it reads comes from its own output or from hand-built, cut and
 * damaged files. A file is a header, a table of station positions and then epoch records, each
 * naming its station by table index. Writing goes through Create, then SetStation and WriteEpoch
 * in either order; reading goes through Open, then either ReadNextRecord for every station's
 * records or a station selection followed by ReadEpochAt. The fixture gives the cases a scratch
 * folder and a shared default path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "support/byte_layout.h"
#include "support/test_support.h"
#include "vrs/vrs_fkp_file.h"

namespace vrs_vrs_fkp_file_tests {

namespace {

using testsupport::ByteLayout;

constexpr double kPi = 3.141592653589793;
// Equatorial radius in metres, also used to turn metres of arc into radians of latitude in the
// geodetic selection test.
constexpr double kA = 6378137.0;
constexpr int kWeek = 2150;

double Deg(double d) { return d * kPi / 180.0; }

// Geodetic to ECEF in closed form, e^2 from the defining flattening.
Xyz ClosedFormEcef(double lat, double lon, double h)
{
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    // Radius of curvature in the prime vertical; it equals kA on the equator and grows towards the
    // poles.
    const double n = kA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return Xyz{(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
               (n * (1.0 - e2) + h) * std::sin(lat)};
}

// A record of the given GPS satellites, entries told apart by iod.  Past
// twelve satellites only the mask grows.
FkpRecord Record(std::int32_t week, double tow, std::initializer_list<int> sats, std::int32_t iod = 1)
{
    // Satellites must be listed once each and in ascending order: entries are filled in list
    // order, while the mask alone tells which satellite an entry belongs to.
    FkpRecord r;
    r.week = week;
    r.tow = tow;
    int i = 0;
    for (int s : sats) {
        // The bit is set even when no entry slot is left, so kThirteen gives thirteen bits over
        // twelve filled entries, the overfull record a writer has to refuse. The unsigned 1u keeps
        // the shift by 31 well defined.
        r.mask |= 1u << s;
        const float f = static_cast<float>(i);
        // The third satellite (i = 2) with iod 40 gets {42, 1.0, -1.25, 0.003, -15.0}: iod,
        // orbitNorth and ionoEast vary with the slot, the other two are alike in every entry.
        if (i < kFkpMaxEntries) r.entries[i] = FkpEntry{iod + i, 0.5f * f, -1.25f, 3.0e-3f, -7.5f * f};
        ++i;
    }
    return r;
}

// Satellites 0 and 31 use both end bits of the mask. At namespace scope the arrays behind these
// lists live as long as the program, so the lists can be passed by value freely.
std::initializer_list<int> kTwelve = {0, 2, 3, 5, 8, 13, 17, 21, 22, 26, 30, 31};
std::initializer_list<int> kThirteen = {0, 1, 2, 3, 5, 8, 13, 17, 21, 22, 26, 30, 31};

// The layout table, written out here field by field.
ByteLayout Header(std::int16_t n, std::int16_t version = 2)
{
    // Le takes its width from the argument's type, so the int16_t parameters matter: 5 + 2 + 2 = 9
    // bytes, where a plain int would add four. The version comes first in the file although it is
    // the second parameter.
    ByteLayout b;
    b.Text("fFile").Le(version).Le(n);
    return b;
}

// Appends a record's expected bytes to b and asserts nothing itself. The 18 bytes up to the mask,
// 20 per entry and a closing 2-byte count make 20 + 20 k. The caller passes k; it is not taken
// from the mask.
void ExpectRecord(ByteLayout& b, std::int16_t station, const FkpRecord& r, int k)
{
    b.Le(r.week).Le(r.tow).Le(station).Le(r.mask);
    for (int i = 0; i < k; ++i) {
        const FkpEntry& e = r.entries[i];
        b.Le(e.iod).Le(e.orbitNorth).Le(e.orbitEast).Le(e.ionoNorth).Le(e.ionoEast);
    }
    b.Le(static_cast<std::int16_t>(k));
}

// Exact comparison is right here, since the values are stored in binary and never rounded. Slots
// from k on are not compared.
void ExpectSame(const FkpRecord& a, const FkpRecord& b, int k)
{
    EXPECT_EQ(a.week, b.week);
    EXPECT_EQ(a.tow, b.tow);
    EXPECT_EQ(a.mask, b.mask);
    for (int i = 0; i < k; ++i) {
        EXPECT_EQ(a.entries[i].iod, b.entries[i].iod);
        EXPECT_EQ(a.entries[i].orbitNorth, b.entries[i].orbitNorth);
        EXPECT_EQ(a.entries[i].orbitEast, b.entries[i].orbitEast);
        EXPECT_EQ(a.entries[i].ionoNorth, b.entries[i].ionoNorth);
        EXPECT_EQ(a.entries[i].ionoEast, b.entries[i].ionoEast);
    }
}

// One record and the table index it is filed under; a vector of these is in file order.
struct Written {
    std::int16_t station;
    FkpRecord record;
};

// googletest builds a new fixture for each test, so no test sees another's files. Path and Bytes
// share a default name, which lets a test write, inspect and reopen the same file without naming
// it.
class VrsFkpFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name = "fkp.ffl") const { return scratch_.File(name); }
    std::vector<std::uint8_t> Bytes() const { return testsupport::ReadBytes(Path()); }

    // Stations take their vector position as table index. The writer is destroyed on return, so a
    // reader never shares the file with it, and a second call replaces the earlier file. A failed
    // ASSERT here leaves only this helper, not the calling test.
    void Write(const std::vector<Xyz>& stations, const std::vector<Written>& records)
    {
        FkpFile file;
        ASSERT_TRUE(file.Create(Path().c_str(), static_cast<std::int16_t>(stations.size())));
        for (std::size_t i = 0; i < stations.size(); ++i)
            ASSERT_TRUE(file.SetStation(stations[i].x, stations[i].y, stations[i].z, static_cast<std::int16_t>(i)));
        for (const Written& w : records) ASSERT_TRUE(file.WriteEpoch(w.station, &w.record));
    }

    testsupport::ScratchDir scratch_;
};

// The two positions lie some 470 km apart, so a query near one cannot match the other.
const Xyz kStationA{4027893.0, 307045.0, 4919475.0};
const Xyz kStationB{3652755.3, 319574.7, 5201547.4};

}  // namespace

// Sizes are read while the writer is still open, so each successful call must have brought its
// bytes to disk before returning. The refused counts come first to show that the same object can
// still create a file afterwards.
TEST_F(VrsFkpFileTest, SizesOnDisk)
{
    FkpFile file;
    EXPECT_FALSE(file.Create(Path().c_str(), 0));
    EXPECT_FALSE(file.Create(Path().c_str(), -1));
    EXPECT_EQ(file.GetStationCount(), 0);

    ASSERT_TRUE(file.Create(Path().c_str(), 3));
    EXPECT_EQ(file.GetStationCount(), 3);
    ByteLayout expected = Header(3);
    // Create reserves the whole table, 3 * 24 bytes of zeros, so the records start at a fixed
    // offset whether or not the stations are set yet.
    expected.Append(std::vector<std::uint8_t>(72, 0));
    EXPECT_EQ(Bytes(), expected.bytes);

    const FkpRecord twelve = Record(kWeek, 1000.0, kTwelve);
    ASSERT_TRUE(file.WriteEpoch(2, &twelve));
    // 81 is the 9-byte header plus 72 of table; 260 is 20 + 12 * 20.
    EXPECT_EQ(Bytes().size(), 81u + 260u);
    const FkpRecord thirteen = Record(kWeek, 1001.0, kThirteen);
    // The refusal must come before any byte is written, or a partial record would cut off
    // everything appended after it.
    EXPECT_FALSE(file.WriteEpoch(2, &thirteen));
    EXPECT_EQ(Bytes().size(), 81u + 260u);
    const FkpRecord none = Record(kWeek, 1002.0, {});
    ASSERT_TRUE(file.WriteEpoch(0, &none));
    EXPECT_EQ(Bytes().size(), 81u + 260u + 20u);
}

TEST_F(VrsFkpFileTest, BytesFollowTheLayout)
{
    const FkpRecord first = Record(kWeek, 345600.25, {4, 9}, 40);
    const FkpRecord second = Record(kWeek + 1, 0.5, {31}, 70);
    {
        FkpFile file;
        ASSERT_TRUE(file.Create(Path().c_str(), 2));
        ASSERT_TRUE(file.WriteEpoch(0, &first));
        // A station set after a record lands in the table; the next record follows the first.
        ASSERT_TRUE(file.SetStation(kStationB.x, kStationB.y, kStationB.z, 1));
        ASSERT_TRUE(file.WriteEpoch(1, &second));
    }
    ByteLayout expected = Header(2);
    // Station 0 was never set and keeps its 24 zero bytes; only row 1 holds coordinates.
    expected.Append(std::vector<std::uint8_t>(24, 0)).Le(kStationB.x).Le(kStationB.y).Le(kStationB.z);
    ExpectRecord(expected, 0, first, 2);
    ExpectRecord(expected, 1, second, 1);
    EXPECT_EQ(Bytes(), expected.bytes);

    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // st_mode also carries the file type, hence the mask. What remains is read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VrsFkpFileTest, RecordsReadBackInOrder)
{
    const FkpRecord first = Record(kWeek, 100.0, kTwelve, 5);
    const FkpRecord second = Record(kWeek, 101.0, {}, 6);
    const FkpRecord third = Record(kWeek, 102.0, {1, 30}, 7);
    Write({kStationA, kStationB}, {{1, first}, {0, second}, {1, third}});

    FkpFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    EXPECT_EQ(file.GetStationCount(), 2);
    double xyz[3];
    ASSERT_TRUE(file.GetStation(xyz, 1));
    EXPECT_EQ(xyz[0], kStationB.x);
    EXPECT_EQ(xyz[1], kStationB.y);
    EXPECT_EQ(xyz[2], kStationB.z);
    EXPECT_FALSE(file.GetStation(xyz, 2));
    EXPECT_FALSE(file.GetStation(xyz, -1));

    FkpRecord back;
    ASSERT_EQ(file.ReadNextRecord(&back), 1);
    ExpectSame(back, first, 12);
    // The same record object is reused, so the twelve-satellite mask of the first read must be
    // overwritten by an empty one.
    ASSERT_EQ(file.ReadNextRecord(&back), 0);
    ExpectSame(back, second, 0);
    ASSERT_EQ(file.ReadNextRecord(&back), 1);
    ExpectSame(back, third, 2);
    EXPECT_EQ(file.ReadNextRecord(&back), -1);
    EXPECT_EQ(file.ReadNextRecord(&back), -1);
}

TEST_F(VrsFkpFileTest, WritesOutsideAFileBeingWrittenAreRefused)
{
    const FkpRecord one = Record(kWeek, 10.0, {3});
    FkpFile idle;
    EXPECT_FALSE(idle.WriteEpoch(0, &one));
    EXPECT_FALSE(idle.SetStation(1.0, 2.0, 3.0, 0));

    {
        FkpFile file;
        ASSERT_TRUE(file.Create(Path().c_str(), 2));
        EXPECT_FALSE(file.WriteEpoch(2, &one));
        EXPECT_FALSE(file.WriteEpoch(-1, &one));
        EXPECT_FALSE(file.WriteEpoch(0, nullptr));
        FkpRecord noTime = one;
        noTime.tow = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(file.WriteEpoch(0, &noTime));
        EXPECT_FALSE(file.SetStation(1.0, 2.0, 3.0, 2));
        EXPECT_FALSE(file.SetStation(1.0, 2.0, 3.0, -1));
        // A valid write after all the refusals shows that they neither closed the file nor moved
        // its write position.
        ASSERT_TRUE(file.WriteEpoch(1, &one));
    }
    // Header, two table rows and one single-satellite record: 9 + 48 + 40 = 97 bytes, so no
    // refused call left anything behind.
    EXPECT_EQ(Bytes().size(), 9u + 48u + 40u);

    FkpFile reader;
    ASSERT_TRUE(reader.Open(Path().c_str()));
    EXPECT_FALSE(reader.WriteEpoch(0, &one));
    EXPECT_FALSE(reader.SetStation(1.0, 2.0, 3.0, 0));
    EXPECT_EQ(Bytes().size(), 9u + 48u + 40u);
}

TEST_F(VrsFkpFileTest, FailedWritesAreReported)
{
    FkpFile file;
    const FkpRecord twelve = Record(kWeek, 10.0, kTwelve);
    // The limit is 393 bytes. Twenty stations need 9 + 480 = 489 and fail in Create; one station
    // needs 33, the first record ends at 293, and the second would end at 553. The limit holds
    // until the end of the test.
    testsupport::FileSizeLimit limit(33 + 260 + 100);
    EXPECT_FALSE(file.Create(Path("big.ffl").c_str(), 20)) << "the table does not fit";
    EXPECT_EQ(file.GetStationCount(), 0);
    ASSERT_TRUE(file.Create(Path().c_str(), 1));
    ASSERT_TRUE(file.WriteEpoch(0, &twelve));
    EXPECT_FALSE(file.WriteEpoch(0, &twelve));
}

TEST_F(VrsFkpFileTest, OpenRefusesOtherFiles)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // One table row of arbitrary bytes. It makes the bad header field the only reason for refusal
    // in the cases whose count is one, and leaves the larger counts short of data: 32767 stations
    // would need 786408 bytes.
    const std::vector<std::uint8_t> oneStation(24, 1);
    const Case cases[] = {
        {"no stations", Header(0).bytes},
        {"negative count", Header(-2).Append(oneStation).bytes},
        {"version 1", Header(1, 1).Append(oneStation).bytes},
        {"other magic", ByteLayout().Text("nFile").Le<std::int16_t>(2).Le<std::int16_t>(1).Append(oneStation).bytes},
        {"table cut", Header(2).Append(oneStation).bytes},
        {"huge count", Header(32767).Append(oneStation).bytes},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::WriteBytes(Path(), c.bytes));
        FkpFile file;
        EXPECT_FALSE(file.Open(Path().c_str()));
        // A refused file must leave the object as if nothing had been opened: no stations, no
        // selection and no records.
        EXPECT_EQ(file.GetStationCount(), 0);
        double xyz[3];
        EXPECT_FALSE(file.GetStation(xyz, 0));
        EXPECT_FALSE(file.SelectStationByXyz(1.0, 1.0, 1.0));
        FkpRecord out;
        EXPECT_EQ(file.ReadNextRecord(&out), -1);
    }
    FkpFile file;
    EXPECT_FALSE(file.Open(scratch_.File("missing.ffl").c_str()));
}

TEST_F(VrsFkpFileTest, RecordsHoldTwelveGpsSatellitesInAscendingOrder)
{
    FkpRecord r;
    // Each iod repeats its satellite number, so an entry's slot can be checked by its iod alone.
    const FkpEntry e7{7}, e2{2}, e31{31}, e40{40};
    EXPECT_FALSE(AddFkpEntry(r, 40, e40)) << "GLONASS";
    // 32 is the first number without a bit in the mask; the range has to be checked before
    // shifting, as a 32-bit shift by 32 is undefined.
    EXPECT_FALSE(AddFkpEntry(r, 32, e40)) << "GLONASS";
    EXPECT_FALSE(AddFkpEntry(r, -1, e40));
    EXPECT_EQ(r.mask, 0u);
    ASSERT_TRUE(AddFkpEntry(r, 7, e7));
    ASSERT_TRUE(AddFkpEntry(r, 31, e31));
    // Added last but lowest, so the entries of 7 and 31 have to move up one slot.
    ASSERT_TRUE(AddFkpEntry(r, 2, e2));
    EXPECT_FALSE(AddFkpEntry(r, 7, e40)) << "held already";
    EXPECT_EQ(r.mask, (1u << 2) | (1u << 7) | (1u << 31));
    EXPECT_EQ(r.entries[0].iod, 2);
    EXPECT_EQ(r.entries[1].iod, 7);
    EXPECT_EQ(r.entries[2].iod, 31);
    EXPECT_EQ(FkpEntryCount(r), 3);

    int added = 3;
    // Satellites 10 to 18 fill the nine free slots; 19 to 30 are then refused, as a full record
    // does not push out a higher satellite, and 31 is held already.
    for (int sv = 10; sv < 32; ++sv) added += AddFkpEntry(r, sv, FkpEntry{sv}) ? 1 : 0;
    EXPECT_EQ(added, 12);
    EXPECT_EQ(FkpEntryCount(r), 12);
    EXPECT_EQ(r.entries[11].iod, 31);
}

TEST_F(VrsFkpFileTest, ReadEpochAtReturnsTheLatestRecordUpToAMinuteOld)
{
    // Station 1's record at 1010 s lies between those of station 0; its iod 99 would show if the
    // selection were ignored.
    Write({kStationA, kStationB}, {{0, Record(kWeek, 1000.0, {1}, 10)},
                                   {1, Record(kWeek, 1010.0, {1}, 99)},
                                   {0, Record(kWeek, 1020.0, {1}, 20)},
                                   {0, Record(kWeek, 1100.0, {1}, 30)}});
    FkpFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    FkpRecord out;
    EXPECT_FALSE(file.ReadEpochAt(&out, 1050.0, kWeek)) << "no station selected";
    ASSERT_TRUE(file.SelectStationByXyz(kStationA.x, kStationA.y, kStationA.z));
    // The record at 1000 s has to be looked at to know it is later, yet it must still be available
    // to the next query.
    EXPECT_FALSE(file.ReadEpochAt(&out, 999.0, kWeek)) << "before the first record";
    ASSERT_TRUE(file.ReadEpochAt(&out, 1000.0, kWeek));
    EXPECT_EQ(out.entries[0].iod, 10);
    ASSERT_TRUE(file.ReadEpochAt(&out, 1080.0, kWeek)) << "60 s old";
    EXPECT_EQ(out.entries[0].iod, 20);
    EXPECT_EQ(out.tow, 1020.0);
    EXPECT_FALSE(file.ReadEpochAt(&out, 1080.5, kWeek)) << "60.5 s old";
    ASSERT_TRUE(file.ReadEpochAt(&out, 1100.0, kWeek));
    EXPECT_EQ(out.entries[0].iod, 30);
    // Same second but a week on, so the record is 604800 s old; comparing seconds alone would
    // accept it.
    EXPECT_FALSE(file.ReadEpochAt(&out, 1100.0, kWeek + 1)) << "a week later";

    FkpFile fresh;
    ASSERT_TRUE(fresh.Open(Path().c_str()));
    ASSERT_TRUE(fresh.SelectStationByXyz(kStationA.x, kStationA.y, kStationA.z));
    // Here 1020 s is passed over as too old and 1100 s is still ahead; neither failed query may
    // use up the later record.
    EXPECT_FALSE(fresh.ReadEpochAt(&out, 1080.5, kWeek));
    EXPECT_FALSE(fresh.ReadEpochAt(&out, 1099.0, kWeek)) << "79 s old";
    ASSERT_TRUE(fresh.ReadEpochAt(&out, 1100.0, kWeek)) << "the later record was left unread";
    EXPECT_EQ(out.entries[0].iod, 30);
}

TEST_F(VrsFkpFileTest, WeekMinusOneTakesTheWeekOfTheRecords)
{
    Write({kStationA}, {{0, Record(kWeek, 604790.0, {5}, 1)}, {0, Record(kWeek + 1, 100.0, {5}, 2)}});
    FkpFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    ASSERT_TRUE(file.SelectStationByXyz(kStationA.x, kStationA.y, kStationA.z));
    FkpRecord out;
    EXPECT_FALSE(file.ReadEpochAt(&out, 604789.0, -1)) << "before the first record";
    // The time is 1 s before the first record's, so there is nothing earlier to return.
    ASSERT_TRUE(file.ReadEpochAt(&out, 10.0, -1)) << "the previous week's record, 20 s old";
    EXPECT_EQ(out.week, kWeek);
    EXPECT_EQ(out.entries[0].iod, 1);
    // The record at 100 s is later; its week decides.
    ASSERT_TRUE(file.ReadEpochAt(&out, 50.0, -1));
    EXPECT_EQ(out.entries[0].iod, 1);
    EXPECT_FALSE(file.ReadEpochAt(&out, 50.5, -1)) << "60.5 s old";
    ASSERT_TRUE(file.ReadEpochAt(&out, 130.0, -1));
    EXPECT_EQ(out.entries[0].iod, 2);
    ASSERT_TRUE(file.ReadEpochAt(&out, 160.0, -1)) << "nothing left to read";
    EXPECT_EQ(out.week, kWeek + 1);
    EXPECT_FALSE(file.ReadEpochAt(&out, 160.5, -1));
}

TEST_F(VrsFkpFileTest, SelectStationByXyzWithinOneMetre)
{
    Write({kStationA, kStationB}, {});
    FkpFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    struct Case {
        Xyz offset;
        bool selects;
    };
    // The length of the offset counts, not its components' sum: (0.6, 0.6, 0.3) is 0.9 m long and
    // selects. An offset of 1 m is already outside.
    const Case cases[] = {
        {{0.9, 0.0, 0.0}, true}, {{0.0, 0.0, -0.9}, true}, {{0.6, 0.6, 0.3}, true},
        {{1.0, 0.0, 0.0}, false}, {{0.0, -1.0, 0.0}, false}, {{0.0, 0.0, 1.0}, false},
    };
    for (const Case& c : cases) {
        // Packs the offset into one number for the failure message; (0.6, 0.6, 0.3) shows as 36.6.
        SCOPED_TRACE(c.offset.x + 10 * c.offset.y + 100 * c.offset.z);
        const Xyz p = kStationB + c.offset;
        EXPECT_EQ(file.SelectStationByXyz(p.x, p.y, p.z), c.selects);
    }
    FkpFile writer;
    ASSERT_TRUE(writer.Create(Path("w.ffl").c_str(), 1));
    // The query equals the zero row that Create has just written, so only the refusal to select in
    // a file being written can make this fail.
    EXPECT_FALSE(writer.SelectStationByXyz(0.0, 0.0, 0.0)) << "no table";
}

TEST_F(VrsFkpFileTest, SelectStationByGeodeticAcrossTheDateLine)
{
    const double lat = Deg(45.0);
    // The longitudes differ by 359.99996 degrees as numbers but by 0.00004 degrees the short way
    // round, so the difference must be wrapped before it is compared.
    const double query = Deg(-179.99998);
    // About 3.2 m west across the date line; the other on the opposite meridian.
    const Xyz near = ClosedFormEcef(lat, Deg(179.99998), 120.0);
    // Half a turn away, where the sine of the longitude difference is near zero as well. It comes
    // first in the table, so a test on the sine alone would pick it and return iod 100.
    const Xyz opposite = ClosedFormEcef(lat, query + kPi, 120.0);
    Write({opposite, near}, {{0, Record(kWeek, 10.0, {1}, 100)}, {1, Record(kWeek, 10.0, {1}, 200)}});

    FkpFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    ASSERT_TRUE(file.SelectStationByGeodetic(lat, query));
    FkpRecord out;
    ASSERT_TRUE(file.ReadEpochAt(&out, 10.0, kWeek));
    EXPECT_EQ(out.entries[0].iod, 200) << "the near station";

    Write({opposite}, {});
    ASSERT_TRUE(file.Open(Path().c_str()));
    EXPECT_FALSE(file.SelectStationByGeodetic(lat, query));
    EXPECT_FALSE(file.ReadEpochAt(&out, 10.0, kWeek)) << "nothing selected";

    // The limit is an arc of 2 pi m on the equator's radius.
    for (double metres : {5.0, 7.0}) {
        SCOPED_TRACE(metres);
        Write({ClosedFormEcef(lat + metres / kA, query, -30.0)}, {});
        ASSERT_TRUE(file.Open(Path().c_str()));
        EXPECT_EQ(file.SelectStationByGeodetic(lat, query), metres < 6.0);
    }
}

TEST_F(VrsFkpFileTest, AFileCutAnywhereReadsUpToTheDamage)
{
    const std::vector<Written> records = {{0, Record(kWeek, 1000.0, {1, 2}, 10)},
                                          {1, Record(kWeek, 1010.0, {}, 90)},
                                          {0, Record(kWeek, 1020.0, kTwelve, 20)},
                                          {1, Record(kWeek, 1030.0, {7}, 91)}};
    Write({kStationA, kStationB}, records);
    const std::vector<std::uint8_t> whole = Bytes();
    // Header 9 + 2 * 24, then records of 20 + 20 k bytes.
    const std::vector<std::size_t> ends = {57, 117, 137, 397, 437};
    ASSERT_EQ(whole.size(), ends.back());

    const std::string cut = Path("cut.ffl");
    // Every length from an empty file to the whole one is tried, the last being the undamaged
    // control.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(testsupport::WriteBytes(cut, whole.data(), length));
        FkpFile file;
        if (length < ends[0]) {
            EXPECT_FALSE(file.Open(cut.c_str()));
            continue;
        }
        ASSERT_TRUE(file.Open(cut.c_str()));
        // Number of records lying wholly within the cut. At length 200 it is 2, because the second
        // ends at 137 and the third only at 397.
        std::size_t complete = 0;
        while (complete + 1 < ends.size() && ends[complete + 1] <= length) ++complete;
        std::vector<int> stations;
        FkpRecord out;
        // Four records can be read at most; the bound stops the loop should the reader never
        // report the end.
        for (int guard = 0; guard < 10; ++guard) {
            const int station = file.ReadNextRecord(&out);
            if (station < 0) break;
            stations.push_back(station);
        }
        ASSERT_LE(stations.size(), records.size());
        std::vector<int> expected;
        for (std::size_t i = 0; i < complete; ++i) expected.push_back(records[i].station);
        EXPECT_EQ(stations, expected);
        EXPECT_EQ(file.ReadNextRecord(&out), -1);

        // A cut inside a record's time reads as the end of the file; a later one is damage.
        FkpFile scan;
        ASSERT_TRUE(scan.Open(cut.c_str()));
        ASSERT_TRUE(scan.SelectStationByXyz(kStationA.x, kStationA.y, kStationA.z));
        // Week and seconds take 4 + 8 = 12 bytes. After the record ending at 137, length 148
        // leaves 11 bytes and counts as the end, while 149 gives a full time with no record behind
        // it.
        const bool damaged = length - ends[complete] >= 12;
        // Station 0 owns the first and third records, hence iod 10 from one complete record and 20
        // from three. At 1050 s both are under a minute old and every record is in the past, so
        // the scan runs on into the cut, and damage there voids the answer already found.
        const int latest = complete >= 3 ? 20 : complete >= 1 ? 10 : 0;
        const bool found = scan.ReadEpochAt(&out, 1050.0, kWeek);
        EXPECT_EQ(found, !damaged && latest != 0);
        if (found) {
            EXPECT_EQ(out.entries[0].iod, latest);
        }
    }
}

TEST_F(VrsFkpFileTest, DamagedRecordsEndReading)
{
    const FkpRecord first = Record(kWeek, 1000.0, {1}, 10);
    const FkpRecord second = Record(kWeek, 1010.0, {1}, 20);
    const ByteLayout table = Header(2).Le(kStationA.x).Le(kStationA.y).Le(kStationA.z)
                                 .Le(kStationB.x).Le(kStationB.y).Le(kStationB.z);
    struct Case {
        const char* what;
        std::int16_t station;
        FkpRecord record;
        int count;
    };
    FkpRecord thirteen = Record(kWeek, 1010.0, kThirteen, 20);
    FkpRecord noTime = second;
    noTime.tow = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"station past the table", 2, second, 1},
        {"negative station", -1, second, 1},
        {"thirteen satellites", 1, thirteen, 13},
        {"count unlike the mask", 1, second, 2},
        {"time not a number", 1, noTime, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteLayout b = table;
        ExpectRecord(b, 0, first, 1);
        const FkpRecord& r = c.record;
        b.Le(r.week).Le(r.tow).Le(c.station).Le(r.mask);
        // Entries actually written: thirteen for the overfull mask, otherwise one. The index wraps
        // at 12 below because the record has no thirteenth slot, and 16 zero bytes fill the place
        // of the four floats.
        const int k = r.mask == thirteen.mask ? 13 : 1;
        for (int i = 0; i < k; ++i) b.Le(r.entries[i % 12].iod).Append(std::vector<std::uint8_t>(16, 0));
        // Written from the case and not from k, so that the count can contradict the mask: 2 for a
        // single satellite.
        b.Le(static_cast<std::int16_t>(c.count));
        // A valid record behind the damage; reading must stop before it and not search for the
        // next good one.
        ExpectRecord(b, 0, first, 1);
        ASSERT_TRUE(testsupport::WriteBytes(Path(), b.bytes));

        FkpFile file;
        ASSERT_TRUE(file.Open(Path().c_str()));
        FkpRecord out;
        EXPECT_EQ(file.ReadNextRecord(&out), 0);
        EXPECT_EQ(file.ReadNextRecord(&out), -1);
        EXPECT_EQ(file.ReadNextRecord(&out), -1) << "reading stays ended";

        FkpFile scan;
        ASSERT_TRUE(scan.Open(Path().c_str()));
        ASSERT_TRUE(scan.SelectStationByXyz(kStationA.x, kStationA.y, kStationA.z));
        // A time that cannot be compared is damage met already on the way to 1005 s.
        EXPECT_EQ(scan.ReadEpochAt(&out, 1005.0, kWeek), std::isfinite(r.tow));
        // Now the damaged record is due and has to be read, so the query fails although the first
        // record is only 15 s old.
        EXPECT_FALSE(scan.ReadEpochAt(&out, 1015.0, kWeek));
        EXPECT_FALSE(scan.ReadEpochAt(&out, 1016.0, kWeek));
    }
}

TEST_F(VrsFkpFileTest, FactoryMakesKindZeroOnly)
{
    EXPECT_EQ(CreateFkpFile(1), nullptr);
    EXPECT_EQ(CreateFkpFile(-1), nullptr);
    // The caller owns the object and gives it back through DeleteFkpFile with the same kind it was
    // made with.
    FkpFileBase* file = CreateFkpFile(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetStationCount(), 0);
    FkpRecord out;
    EXPECT_FALSE(file->ReadEpochAt(&out, 0.0, 0));
    ASSERT_TRUE(file->Create(Path().c_str(), 1));
    // A mismatched kind deletes nothing, so the pointer is still valid for the next line and for
    // the real deletion; with kind 0 a null pointer is accepted too.
    DeleteFkpFile(1, file);
    EXPECT_EQ(file->GetStationCount(), 1) << "kind 1 leaves the object";
    DeleteFkpFile(0, file);
    DeleteFkpFile(0, nullptr);
}

}  // namespace vrs_vrs_fkp_file_tests
