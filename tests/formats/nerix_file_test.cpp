// The Nerix container: writing and reading back every value, the epoch walk,
// sites, the side sections, and containers built byte by byte from the
// layout tables (independent of the writer) that are odd or hostile.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/nerix_file.h"
#include "foundation/ephemeris_store.h"
#include "foundation/met.h"
#include "foundation/sbas_store.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace formats_nerix_file_tests {

using testsupport::ScratchDir;

namespace {

// ---------------------------------------------------------------- byte builder

struct Bytes {
    // Every writer appends here, so size() is also the absolute offset at which the next field
    // will land. The section bodies rely on that when they note where a table or an epoch begins.
    std::vector<uint8_t> v;
    uint32_t size() const { return static_cast<uint32_t>(v.size()); }
    Bytes& u8(unsigned x) { v.push_back(static_cast<uint8_t>(x)); return *this; }
    Bytes& u32(uint32_t x)
    {
        // Lowest byte goes out first whatever the host's byte order: 0x01020304 is stored as 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& i32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
    Bytes& f64(double d)
    {
        uint64_t x;
        // Copying the bits into an integer gives the double's exact pattern, which then goes out
        // low byte first like the integers. No rounding takes place, so tests may compare values
        // read back with ==.
        std::memcpy(&x, &d, 8);
        for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
        return *this;
    }
    // Writes a fixed-width field: a shorter string is filled up with zero bytes and a longer one
    // is cut at width. The 25-character magic written with width 26 therefore gets one closing
    // zero.
    Bytes& text(const char* s, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i) v.push_back(i < std::strlen(s) ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    Bytes& str(const std::string& s)
    {
        u8(static_cast<unsigned>(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    // The 16-byte head shared by type tables, epochs and summaries: seconds of week (8), week (4),
    // kind (1) and three zero bytes. Kind sits at byte 12 and is 0 for a type table, 1 for an
    // epoch and 0xFF for a summary in this file.
    Bytes& head(int week, double sow, unsigned kind) { return f64(sow).i32(week).u8(kind).u8(0).u8(0).u8(0); }
    void PutU32At(uint32_t at, uint32_t x)
    {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
};

// A container assembled section by section; each body writer gets the bytes
// so far (absolute offsets are their size) and returns the index block.
class Container {
public:
    explicit Container(const char* magic = "THIS IS NERIX FORMAT FILE")
    {
        // 26 bytes of magic, two zero bytes and a four-byte integer make a 32-byte file header, so
        // the first section starts at offset 32.
        b.text(magic, 26).u8(0).u8(0).i32(1);
    }
    // Appends a section: a 34-byte title (14 fixed characters and a 20-byte name), then whatever
    // the body writes. The body returns the absolute offset of its index block, or 0 when it has
    // none, as the METEO body below does. The name in the table and the one in the title are
    // separate arguments so that a test can vary them.
    template <class Body>
    void Section(const char* tableName, const char* headerName, Body body)
    {
        // The start offset has to be taken before the title is written, because the table points
        // at the title and not at the data behind it.
        Entry e{tableName, b.size(), 0};
        b.text("NERIX SECTION ", 14).text(headerName, 20);
        e.index = body(b);
        entries.push_back(e);
    }
    // Finishes the file with one 28-byte table row per section (name 20, start 4, index 4) and a
    // 12-byte trailer holding the table offset, the row count and a zero. An override changes only
    // the offset in the trailer; the table itself is still written. Call it once, as the rows are
    // appended to b.
    void Save(const std::string& path, uint32_t tableOffsetOverride = 0xFFFFFFFF)
    {
        // Must be read before the loop appends rows, or the trailer would point behind the table.
        const uint32_t table = b.size();
        for (const Entry& e : entries) b.text(e.name, 20).u32(e.start).u32(e.index);
        b.u32(tableOffsetOverride == 0xFFFFFFFF ? table : tableOffsetOverride)
            .u32(static_cast<uint32_t>(entries.size()))
            .u32(0);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.v.data()), b.v.size());
    }
    Bytes b;

private:
    // One row of the section table, held back until Save because the table follows the sections.
    // The name is kept as a pointer, so the string passed in has to outlive the container; the
    // tests pass literals.
    struct Entry {
        const char* name;
        uint32_t start, index;
    };
    std::vector<Entry> entries;
};

// One entry of a type table. width is the number of bytes this type takes per satellite in an
// epoch, which is what lets a reader step over a letter it doesn't know.
struct Type {
    char letter, band, attribute;
    uint8_t width;
};

// Writes a type table: head of kind 0, the epoch items as letter and size pairs, then per system
// its letter, a type count and four bytes per type. items and itemSizes run in parallel, so
// itemSizes needs at least as many elements as items has characters.
void TypeTable(Bytes& b, int week, double sow, const std::string& items, const std::vector<uint8_t>& itemSizes,
               const std::vector<std::pair<char, std::vector<Type>>>& systems)
{
    b.head(week, sow, 0).u8(static_cast<unsigned>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) b.u8(static_cast<unsigned char>(items[i])).u8(itemSizes[i]);
    b.i32(static_cast<int32_t>(systems.size()));
    for (const auto& [letter, types] : systems) {
        b.u8(static_cast<unsigned char>(letter)).i32(static_cast<int32_t>(types.size()));
        for (const Type& t : types)
            b.u8(static_cast<unsigned char>(t.letter)).u8(static_cast<unsigned char>(t.band))
                .u8(static_cast<unsigned char>(t.attribute)).u8(t.width);
    }
}

// Writes the index block that closes an observation section: head of kind 0xFF, the interval, then
// the counted offsets of the type tables and of the epochs. Offsets are absolute in the file, and
// both counts come from the vectors, so this helper can't produce a count that disagrees with its
// list.
void Summary(Bytes& b, int week, double sow, double interval, const std::vector<uint32_t>& tables, int systems,
             const std::vector<uint32_t>& epochs)
{
    b.head(week, sow, 0xFF).f64(interval).u32(static_cast<uint32_t>(tables.size()));
    for (uint32_t t : tables) b.u32(t);
    b.i32(0).i32(18);
    for (int s = 0; s < systems; ++s) b.u8(0);
    b.u32(static_cast<uint32_t>(epochs.size()));
    for (uint32_t e : epochs) b.u32(e);
}

// Clear is called on every new header so that a test starts from no flags and no types and sets
// only what it means to write. The header lives on the heap and is freed with the pointer.
std::unique_ptr<ObsHeader> NewHeader()
{
    auto h = std::make_unique<ObsHeader>();
    h->Clear();
    return h;
}

// ---------------------------------------------------------------- fixtures

// Every type letter the container knows, for G and R.
void AllTypesHeader(ObsHeader* h)
{
    const char* letters = "12CDILSXQ";   // Q is not a container type
    h->systemCount = 2;
    h->systemLetter[0] = 'G';
    h->systemLetter[1] = 'R';
    for (int s = 0; s < 2; ++s) {
        // Fills columns in letter order, so C of band 1 lands in column 2; the round-trip test
        // looks up its counts there. With the band-2 code added after the loop, a system has ten
        // types, of which Q is dropped on writing.
        int n = 0;
        for (const char* l = letters; *l; ++l) {
            h->systemTypeLetter[s][n] = *l;
            h->systemTypeBand[s][n] = '1';
            h->systemTypeAttribute[s][n] = 'C';
            ++n;
        }
        h->systemTypeLetter[s][n] = 'C';
        h->systemTypeBand[s][n] = '2';
        h->systemTypeAttribute[s][n] = 'P';
        h->systemTypeCount[s] = n + 1;
    }
    std::strcpy(h->epochDataKinds, "WVTLSPZ");   // Z is not a container item
    h->epochDataCount = 7;
    h->flags |= ObsHeader::kTypeLists;
}

// Gives a satellite two observations whose values depend on seed, so that a mix-up of epochs or
// satellites shows as a difference. Seed 2, for instance, gives a code time of 0.070002, a phase
// counter of 3 and an snr of 42.
void FillSat(SatObs* so, int seed)
{
    ObsValue* v = so->AddObs("1C");
    v->codeTime = 0.07 + seed * 1e-6;
    v->phase = 1.1e8 + seed;
    v->phaseStatus = static_cast<uint8_t>(seed);
    v->phaseCounter = static_cast<uint8_t>(seed + 1);
    v->rangeRate = -12345.5 + seed;
    v->snr = static_cast<uint8_t>(40 + seed);
    v->satelliteStatus = static_cast<uint8_t>(seed + 7);
    v->codeCorrection = 1.25 + seed;
    v->correctionCount = static_cast<uint16_t>(seed + 3);
    v->flags = 0x81;
    v->extraValue = 3.5 * seed;
    // Band 2 carries a code and no phase, which is why the round trip can expect a dual-frequency
    // file without an L2P phase.
    so->AddObs("2P")->codeTime = 0.0701 + seed * 1e-6;
}

// Compares exactly, doubles included, since the container has to carry values without rounding. a
// is the written side and came through FillSat, so its observations are known to exist; only those
// of b are checked for null. A failed ASSERT leaves this helper but not the calling test.
void ExpectSameSat(const SatObs& a, const SatObs& b)
{
    EXPECT_EQ(a.satellite, b.satellite);
    const ObsValue* x = a.FindObs("1C");
    const ObsValue* y = b.FindObs("1C");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->codeTime, y->codeTime);
    EXPECT_EQ(x->phase, y->phase);
    EXPECT_EQ(x->phaseStatus, y->phaseStatus);
    EXPECT_EQ(x->phaseCounter, y->phaseCounter);
    EXPECT_EQ(x->rangeRate, y->rangeRate);
    EXPECT_EQ(x->snr, y->snr);
    EXPECT_EQ(x->satelliteStatus, y->satelliteStatus);
    EXPECT_EQ(x->codeCorrection, y->codeCorrection);
    EXPECT_EQ(x->correctionCount, y->correctionCount);
    EXPECT_EQ(x->flags, y->flags);
    EXPECT_EQ(x->extraValue, y->extraValue);
    ASSERT_NE(b.FindObs("2P"), nullptr);
    EXPECT_EQ(a.FindObs("2P")->codeTime, b.FindObs("2P")->codeTime);
}

// Keeps the epochs as they were handed to the writer, in writing order, for comparison with what
// is read back.
struct Written {
    std::vector<ObsEpoch> epochs;
};

// Writes epochs at the given seconds of week 2100 with all types; epoch k has
// its optional data present when k is even.
Written WriteAllTypes(const std::string& path, const std::vector<double>& seconds, AuxDataServer* aux = nullptr)
{
    // The checks in this function are EXPECTs because gtest's ASSERT macros return without a value
    // and can't be used in a function that returns one.
    Written w;
    auto h = NewHeader();
    AllTypesHeader(h.get());
    NerixFile f;
    f.SetDataSinks(nullptr, aux);
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    EXPECT_TRUE(f.Create(h.get()));
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        ObsEpoch e;
        e.time = GpsTime(2100, seconds[k]);
        // For odd k the values are set to zero as well as the flags, so the reader's output can be
        // compared field by field without asking first whether the part was present.
        const bool present = k % 2 == 0;
        e.hasPosition = e.hasVelocity = e.hasNavBlock = e.hasLocalVelocity = present;
        for (int i = 0; i < 3; ++i) {
            e.position[i] = present ? 4e6 + i + k : 0;
            e.velocity[i] = present ? 0.5 * i + k : 0;
            e.navBlockA[i] = present ? 10.0 * i + k : 0;
            e.navBlockB[i] = present ? 0.25 * i + k : 0;
            e.localVelocity[i] = present ? -1.0 * i - k : 0;
        }
        e.clockOffset = 1e-4 * (k + 1);
        e.clockDrift = -2e-9 * (k + 1);
        e.positionQuality = static_cast<uint16_t>(150 + k);
        // The satellites are added as 5, 40, 12 on purpose: 40 is GLONASS, so reading back by
        // system must give 5, 12, 40. The seeds k, k + 2 and k + 4 keep the three apart.
        FillSat(e.AddSat(5), static_cast<int>(k));
        FillSat(e.AddSat(40), static_cast<int>(k) + 2);
        FillSat(e.AddSat(12), static_cast<int>(k) + 4);
        w.epochs.push_back(e);
        ObsHeader* none = nullptr;
        EXPECT_TRUE(f.WriteEpoch(&w.epochs.back(), none));
    }
    // Close comes before the error check because it finishes the file; a failure there would go
    // unnoticed if the status were read earlier.
    f.Close();
    EXPECT_EQ(f.GetLastError(), 0);
    return w;
}

} // namespace

// ---------------------------------------------------------------- round trips

TEST(NerixRoundTrip, EveryTypeAndEpochKindForwardsAndBackwards)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    const Written w = WriteAllTypes(path, {0, 30, 40, 70});

    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.GetLastError(), 0);
    // The smallest spacing of 0, 30, 40, 70 s.
    EXPECT_DOUBLE_EQ(f.GetInterval(), 10.0);
    EXPECT_EQ(f.GetStartTime(), GpsTime(2100, 0.0));
    EXPECT_EQ(f.GetEndTime(), GpsTime(2100, 70.0));
    const ObsHeader* h = f.GetHeader();
    ASSERT_EQ(h->systemCount, 2);
    // Q is left out; 8 letters of band 1 and the band-2 code remain.
    EXPECT_EQ(h->systemTypeCount[0], 9);
    EXPECT_EQ(std::string(h->epochDataKinds, h->epochDataCount), "WVTLSP");
    EXPECT_TRUE(f.IsDualFrequency());
    EXPECT_TRUE(f.HasPhase(kGroupL1CA));
    EXPECT_FALSE(f.HasPhase(kGroupL2P));
    // Counts of non-zero values: every epoch has satellite 5's code.
    const int codeColumn = 2;
    ASSERT_EQ(h->systemTypeLetter[0][codeColumn], 'C');
    EXPECT_EQ(h->obsCountSystem[5][codeColumn], 4);
    // Satellite 40 is GLONASS slot 8. A count kept by slot instead of by satellite number would
    // turn up here as 4, on a GPS satellite that was not written.
    EXPECT_EQ(h->obsCountSystem[8][codeColumn], 0);

    std::vector<ObsEpoch> forwards;
    // Reading doesn't move the position: ReadEpoch delivers the current epoch and NextEpoch steps
    // on. HasEpoch must be asked before each read, as it is what ends the walk.
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        forwards.emplace_back();
        f.ReadEpoch(&forwards.back(), nullptr);
    }
    ASSERT_EQ(forwards.size(), w.epochs.size());
    for (std::size_t k = 0; k < forwards.size(); ++k) {
        const ObsEpoch& a = w.epochs[k];
        const ObsEpoch& b = forwards[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.hasPosition, b.hasPosition);
        EXPECT_EQ(a.hasVelocity, b.hasVelocity);
        EXPECT_EQ(a.hasNavBlock, b.hasNavBlock);
        EXPECT_EQ(a.hasLocalVelocity, b.hasLocalVelocity);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a.position[i], b.position[i]);
            EXPECT_EQ(a.velocity[i], b.velocity[i]);
            EXPECT_EQ(a.navBlockA[i], b.navBlockA[i]);
            EXPECT_EQ(a.navBlockB[i], b.navBlockB[i]);
            EXPECT_EQ(a.localVelocity[i], b.localVelocity[i]);
        }
        // Clock and quality are carried without their presence flags.
        EXPECT_EQ(a.clockOffset, b.clockOffset);
        EXPECT_EQ(a.clockDrift, b.clockDrift);
        EXPECT_FALSE(b.hasClock);
        EXPECT_EQ(a.positionQuality, b.positionQuality);
        EXPECT_FALSE(b.hasQuality);
        // GPS first by the table's order, then GLONASS.
        ASSERT_EQ(b.satCount, 3);
        // Written order was 5, 40, 12, so written index 2 (satellite 12) is matched with read
        // index 1, and written index 1 (satellite 40) with read index 2.
        ExpectSameSat(a.sats[0], b.sats[0]);
        ExpectSameSat(a.sats[2], b.sats[1]);
        ExpectSameSat(a.sats[1], b.sats[2]);
    }

    std::vector<GpsTime> backwards;
    // The same file object is used again after running off its end, so this also checks that
    // SeekLastEpoch recovers a finished forward walk.
    for (f.SeekLastEpoch(); f.HasEpoch(); f.PrevEpoch()) {
        ObsEpoch e;
        f.ReadEpoch(&e, nullptr);
        backwards.push_back(e.time);
        EXPECT_EQ(e.satCount, 3);
    }
    ASSERT_EQ(backwards.size(), forwards.size());
    // With four epochs, backwards[0] must equal forwards[3], and so on down to backwards[3] and
    // forwards[0].
    for (std::size_t k = 0; k < forwards.size(); ++k) EXPECT_EQ(backwards[k], forwards[forwards.size() - 1 - k].time);
}

// A blank attribute takes the band's usual code: 1C before 1P, 2P before 2C.
TEST(NerixRoundTrip, BlankAttributeTakesTheUsualCode)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    auto h = NewHeader();
    h->systemCount = 1;
    h->systemLetter[0] = 'G';
    h->systemTypeCount[0] = 2;
    h->systemTypeLetter[0][0] = h->systemTypeLetter[0][1] = 'C';
    h->systemTypeBand[0][0] = '1';
    h->systemTypeBand[0][1] = '2';
    h->systemTypeAttribute[0][0] = h->systemTypeAttribute[0][1] = ' ';
    h->flags = ObsHeader::kTypeLists;
    {
        // The writer has no explicit Close here. The end of this scope destroys it and so finishes
        // the file, which has to happen before the reader opens the same path.
        NerixFile f;
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        ASSERT_TRUE(f.Create(h.get()));
        ObsEpoch e;
        e.time = GpsTime(2100, 10.0);
        SatObs* so = e.AddSat(7);
        // In both bands the code that should lose is added first: 1P before 1C and 2C before 2P.
        // Taking simply the first code of a band would give 0.071 and 0.073 instead of the
        // expected 0.072 and 0.074.
        so->AddObs("1P")->codeTime = 0.071;
        so->AddObs("1C")->codeTime = 0.072;
        so->AddObs("2C")->codeTime = 0.073;
        so->AddObs("2P")->codeTime = 0.074;
        ASSERT_TRUE(f.WriteEpoch(&e, nullptr));
        // All-GLONASS epoch into a GPS-only table: nothing, but true.
        ObsEpoch g;
        g.time = GpsTime(2100, 20.0);
        g.AddSat(40)->AddObs("1C")->codeTime = 0.07;
        EXPECT_TRUE(f.WriteEpoch(&g, nullptr));
    }
    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    f.Rewind(false);
    ObsEpoch e;
    f.ReadEpoch(&e, nullptr);
    ASSERT_EQ(e.satCount, 1);
    EXPECT_EQ(e.sats[0].FindObs("1 ")->codeTime, 0.072);
    EXPECT_EQ(e.sats[0].FindObs("2 ")->codeTime, 0.074);
    // Only one epoch is in the file, although WriteEpoch returned true twice: the GLONASS epoch
    // had no satellite that the GPS table could hold and left nothing behind.
    f.NextEpoch(false);
    EXPECT_FALSE(f.HasEpoch());
}

// Sites go in through the header changes and come back as epochs without
// satellites before the data they precede, and through the site queries.
TEST(NerixSites, ReportedBeforeTheirEpochsAndQueried)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    auto h = NewHeader();
    AllTypesHeader(h.get());
    // The flags tell the writer which parts of the header are filled in. Without kMarker,
    // kFirstEpoch and kAntenna the values set below would not count as a first site.
    h->flags |= ObsHeader::kMarker | ObsHeader::kFirstEpoch | ObsHeader::kAntenna | ObsHeader::kReceiver;
    std::strcpy(h->markerName, "SITE1 LONG NAME");
    std::strcpy(h->markerNumber, "first occupation of the day");
    h->firstEpochWeek = 2100;
    h->firstEpochSeconds = 0.0;
    h->slantHeight = 1.5f;
    h->antennaRadius = 0.2f;
    h->verticalHeight = 0.1f;
    std::strcpy(h->receiverType, "PS6 rover");
    {
        NerixFile f;
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        ASSERT_TRUE(f.Create(h.get()));
        auto changes = NewHeader();
        for (int k = 0; k < 4; ++k) {
            ObsEpoch e;
            e.time = GpsTime(2100, 30.0 * k);
            FillSat(e.AddSat(3), k);
            // Reset for every epoch, because the flags alone say that the header carries a change.
            // Left standing from k = 2, they would announce SITE2 again at k = 3.
            changes->flags = 0;
            if (k == 2) {
                // A moving site with no radius, then a third with a radius
                // above its slant height.
                changes->flags = ObsHeader::kMarker | ObsHeader::kFirstEpoch | ObsHeader::kAntenna;
                changes->markerKind = 1;
                std::strcpy(changes->markerName, "SITE2");
                changes->markerNumber[0] = '\0';
                changes->firstEpochWeek = 2100;
                // 60 s is the time of epoch k = 2, the one written in the same call, so the site
                // is due just before that epoch.
                changes->firstEpochSeconds = 60.0;
                changes->slantHeight = 1.5f;
                changes->antennaRadius = 0.0f;
                changes->verticalHeight = 0.1f;
            }
            ASSERT_TRUE(f.WriteEpoch(&e, changes.get()));
        }
        // Only some fields are set anew; the week, the vertical height of 0.1 and the empty marker
        // number remain from SITE2. The height expected for SITE3 depends on that 0.1.
        changes->flags = ObsHeader::kMarker | ObsHeader::kFirstEpoch | ObsHeader::kAntenna;
        changes->markerKind = 0;
        std::strcpy(changes->markerName, "SITE3");
        changes->firstEpochSeconds = 200.0;
        changes->slantHeight = 1.5f;
        changes->antennaRadius = 2.0f;
        // An epoch without satellites serves as a carrier for the header change: the call succeeds
        // and stores the site alone.
        ObsEpoch none;
        ASSERT_TRUE(f.WriteEpoch(&none, changes.get()));
    }
    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    ASSERT_NE(f.GetReceiverType(), nullptr);
    EXPECT_STREQ(f.GetReceiverType(), "PS6 rover");
    EXPECT_STREQ(f.GetHeader()->markerName, "SITE1 LONG NAME");

    // Forwards with a changes header: site, epoch 0, epoch 1, site, epoch 2, epoch 3.
    auto changes = NewHeader();
    std::vector<std::string> seen;
    int loops = 0;
    // The loop is capped at 20 so that a walk that fails to advance ends in a failed check instead
    // of hanging the test.
    for (f.Rewind(false); f.HasEpoch() && loops < 20; f.NextEpoch(false), ++loops) {
        ObsEpoch e;
        f.ReadEpoch(&e, changes.get());
        // Zero satellites marks a step that reports a site. The name is then taken from changes,
        // which is valid for this step and is filled anew at the next site.
        if (e.satCount == 0) {
            EXPECT_EQ(changes->flags & (ObsHeader::kMarker | ObsHeader::kFirstEpoch),
                      ObsHeader::kMarker | ObsHeader::kFirstEpoch);
            EXPECT_TRUE(changes->flags & ObsHeader::kAntenna);
            seen.push_back(std::string("site ") + changes->markerName);
        } else {
            seen.push_back("epoch " + std::to_string(static_cast<int>(e.time.GetSecOfWeek())));
        }
    }
    EXPECT_LT(loops, 20);
    const std::vector<std::string> expected = {"site SITE1 LONG NAME", "epoch 0", "epoch 30", "site SITE2", "epoch 60",
                                               "epoch 90", "site SITE3"};
    // SITE3 starts after the last epoch and is never due.
    EXPECT_EQ(seen, std::vector<std::string>(expected.begin(), expected.end() - 1));

    // Heights by the slant rule, written independently here.
    SiteOccupation o;
    char id[kSiteIdBufferSize];
    char description[kSiteDescriptionBufferSize];
    ASSERT_TRUE(f.GetFirstSite(&o, id, description));
    EXPECT_STREQ(id, "SITE1 LONG");                // cut to 10
    EXPECT_STREQ(description, "first occupation of ");   // cut to 20
    EXPECT_FALSE(o.moving);
    // 0.1 + sqrt(1.5² - 0.2²) = 0.1 + sqrt(2.21), about 1.58661. The tolerance is there because
    // the header was given float values, and 0.1f and 0.2f are not exactly 0.1 and 0.2.
    EXPECT_NEAR(o.antennaHeight, 0.1 + std::sqrt(1.5 * 1.5 - 0.2 * 0.2), 1e-6);
    ASSERT_TRUE(f.GetNextSite(&o, id, description));
    EXPECT_TRUE(o.moving);
    EXPECT_EQ(o.start, GpsTime(2100, 60.0));
    // With a radius of 0 the root is the slant height itself, so the result is 0.1 + 1.5 = 1.6.
    EXPECT_NEAR(o.antennaHeight, 1.6, 1e-6);
    ASSERT_TRUE(f.GetNextSite(&o, id, description));
    EXPECT_STREQ(id, "SITE3");
    // A radius of 2.0 above the slant height of 1.5 would put a negative number under the root
    // (2.25 - 4). The slant part is dropped and the vertical 0.1 remains.
    EXPECT_NEAR(o.antennaHeight, 0.1, 1e-6);
    // Past the last site the call returns false and also resets its outputs: moving is true, the
    // height 0 and the id empty. A caller that ignores the result therefore doesn't keep seeing
    // SITE3.
    EXPECT_FALSE(f.GetNextSite(&o, id, description));
    EXPECT_TRUE(o.moving);
    EXPECT_EQ(o.antennaHeight, 0.0);
    EXPECT_STREQ(id, "");

    const ObsHeader* sh = f.GetFirstSiteHeader();
    ASSERT_NE(sh, nullptr);
    // The comparison is exact, so a site header must not carry kReceiver, though the header given
    // to Create had it set.
    EXPECT_EQ(sh->flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna);
    int headers = 1;
    while (f.GetNextSiteHeader() != nullptr && headers < 10) ++headers;
    EXPECT_EQ(headers, 3);
}

// ---------------------------------------------------------------- side sections

TEST(NerixSections, MetOnlyContainerAndCloseWithoutEpochs)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    AuxDataServer aux;
    for (int k = 0; k < 3; ++k) {
        MetRecord m;
        m.time = GpsTime(2100, 600.0 * k);
        m.temperature = 10.5 + k;
        m.humidity = 55.0 + k;
        m.pressure = 1013.25 - k;
        aux.AddMetRecord(0, m);
    }
    auto h = NewHeader();   // no parts at all
    {
        // The met records reach the file through the sink, so SetDataSinks has to come before
        // Close; no call passes them to the writer directly.
        NerixFile f;
        f.SetDataSinks(nullptr, &aux);
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        EXPECT_FALSE(f.Create(h.get()));   // no type table, but the file is made
        f.Close();
        EXPECT_EQ(f.GetLastError(), 0);
    }
    // Layout read by hand: magic, ATTRIBUTE with an empty header block, METEO.
    const std::string bytes = testsupport::ReadWhole(path);
    // 44 is the 32-byte header plus the 12-byte trailer. The check keeps the subtractions from
    // size() below from wrapping around.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 26), std::string("THIS IS NERIX FORMAT FILE") + '\0');
    // Reads four bytes low byte first by starting at the highest one. The cast to uint8_t is
    // needed because a plain char may be signed, and a byte of 0x80 or more would then set the
    // upper bits.
    auto u32 = [&](std::size_t at) {
        uint32_t x = 0;
        for (int i = 3; i >= 0; --i) x = (x << 8) | static_cast<uint8_t>(bytes[at + i]);
        return x;
    };
    // The trailer's first field is the table offset and its second the row count. Rows are 28
    // bytes, so the second name is at table + 28, and within a row the start is at + 20 and the
    // index at + 24.
    const uint32_t table = u32(bytes.size() - 12);
    ASSERT_EQ(u32(bytes.size() - 8), 2u);
    EXPECT_EQ(std::string(bytes.c_str() + table), "ATTRIBUTE");
    EXPECT_EQ(std::string(bytes.c_str() + table + 28), "METEO");
    const uint32_t attribute = u32(table + 20);
    const uint32_t block = u32(table + 24);
    EXPECT_EQ(attribute, 32u);
    EXPECT_EQ(block, attribute + 34);                      // no site records
    EXPECT_EQ(static_cast<uint8_t>(bytes[block + 12]), 0xFF);
    EXPECT_EQ(bytes[block + 16], 0);                        // no header records
    // With the values checked here the layout is: ATTRIBUTE title at 32, its index block at 66,
    // METEO title at 83 (16 bytes of head and one count byte later), records from 117, table at
    // 237.
    EXPECT_EQ(u32(table + 28 + 20), block + 17);
    // Three records of 40 bytes: two four-byte integers and four doubles, the same shape as the
    // METEO record built by hand further down.
    EXPECT_EQ(table - (block + 17 + 34), 3u * 40u);

    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.Rewind(false), 0);
    EXPECT_FALSE(f.HasEpoch());
    EXPECT_EQ(f.GetReceiverType(), nullptr);
    AuxDataServer back;
    // The sink is exchanged after Open, which works because the side data is delivered by the
    // Transfer call and not by opening.
    f.SetDataSinks(nullptr, &back);
    f.TransferMetData(2);
    // The records were stored under 0 and come back under 0 although the transfer was called with
    // 2; nothing appears under 2.
    ASSERT_TRUE(back.HasMetData(0));
    EXPECT_FALSE(back.HasMetData(2));
    int n = 0;
    for (const MetRecord* m = back.GetFirstMetRecord(0); m != nullptr; m = back.GetNextMetRecord(0), ++n) {
        EXPECT_EQ(m->time, GpsTime(2100, 600.0 * n));
        EXPECT_EQ(m->pressure, 1013.25 - n);
    }
    EXPECT_EQ(n, 3);
}

// Messages across a week's end come back on their own weeks.
TEST(NerixSections, SbasImageAcrossTheWeekRollover)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    AuxDataServer aux;
    // A week has 604800 seconds, so 604799 is its last one and the next message falls on second 0
    // of week 2101. The two pairs lie 1 s apart across the boundary, which would show a week taken
    // from the first message only.
    const int times[][2] = {{2100, 604790}, {2100, 604799}, {2101, 0}, {2101, 9}};
    for (int k = 0; k < 4; ++k) {
        SbasRecord r{};
        r.geo = 68;
        r.week = static_cast<int16_t>(times[k][0]);
        r.timeOfWeek = times[k][1];
        for (int i = 0; i < kSbasMessageBytes; ++i) r.message[i] = static_cast<uint8_t>(k * 16 + i);
        aux.AddSbasMessage(r);
    }
    ASSERT_FALSE(aux.IsSbasLoaded());   // not from W-files: still written
    WriteAllTypes(path, {0.0}, &aux);

    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    AuxDataServer back;
    f.SetDataSinks(nullptr, &back);
    f.TransferSbasData();
    ASSERT_EQ(back.GetSbasMessageCount(), 4);
    SbasRecord r{};
    int k = 0;
    for (bool ok = back.GetFirstSbasMessage(&r); ok && k < 8; ok = back.GetNextSbasMessage(&r), ++k) {
        // The unary plus makes an int copy of the field, so gtest compares and prints a number and
        // doesn't have to bind a reference to the struct member.
        EXPECT_EQ(+r.geo, 68);
        EXPECT_EQ(+r.week, times[k][0]) << k;
        EXPECT_EQ(+r.timeOfWeek, times[k][1]) << k;
        // Byte 1 of message k is k * 16 + 1, that is 1, 17, 33 and 49, so an exchanged or shifted
        // message is noticed.
        EXPECT_EQ(+r.message[1], k * 16 + 1);
    }
    EXPECT_EQ(k, 4);
}

// ---------------------------------------------------------------- hand-built containers

namespace {

// The widths add up to 22 bytes per satellite, and Epoch below writes its values in exactly this
// order. Changing one without the other shifts every value behind the change.
const std::vector<Type> kGpsTypes = {{'C', '1', 'C', 8}, {'Q', '1', 'C', 3}, {'L', '1', 'C', 10}, {'S', '1', 'C', 1}};

// An epoch of one GPS satellite with the types above.
void Epoch(Bytes& b, double sow, int id, double code, bool withZ)
{
    // With item Z an epoch takes 45 bytes: head 16, Z 5, satellite count 1, id 1 and 22 of data.
    // withZ has to agree with the table in force, since nothing in the epoch itself says that the
    // item is there.
    b.head(2100, sow, 1);
    if (withZ) b.u8(0xAA).u8(0xAA).u8(0xAA).u8(0xAA).u8(0xAA);   // item Z, size 5
    b.u8(1).u8(static_cast<unsigned>(id)).f64(code).u8(1).u8(2).u8(3);
    b.f64(1e8 + sow).u8(4).u8(5).u8(44);
}

std::string Status(const std::string& path)
{
    // Uses a fresh file object for each check so that no earlier status or open file can influence
    // the answer. The text form is what the case table compares with.
    NerixFile f;
    return std::to_string(f.CheckFile(NEP_FILE_NERIX, path.c_str()));
}

} // namespace

// Lower-case magic and names, an unknown type letter and epoch item skipped by
// their widths, and a second type table in force for the later epochs.
TEST(NerixHandBuilt, OddButValidContainerIsRead)
{
    ScratchDir dir;
    const std::string path = dir.File("odd.nx");
    Container c("this is nerix format file");
    c.Section("observation", "Observation", [](Bytes& b) {
        // The first section starts at 32 and its title takes 34 bytes, so t1 is 66. The other
        // offsets follow as e1 = 110, e2 = 155, t2 = 200, e3 = 230 and summary = 256.
        const uint32_t t1 = b.size();
        TypeTable(b, 2100, 0, "Z", {5}, {{'G', kGpsTypes}});
        const uint32_t e1 = b.size();
        Epoch(b, 0, 3, 0.071, true);
        const uint32_t e2 = b.size();
        Epoch(b, 1, 4, 0.072, true);
        const uint32_t t2 = b.size();
        // This table lies between the second and third epoch and has the third one's time, so it
        // governs e3 only. It declares no epoch items and a single eight-byte type, and e3 is
        // written to match.
        TypeTable(b, 2100, 2, "", {}, {{'R', {{'C', '1', 'P', 8}}}});
        const uint32_t e3 = b.size();
        b.head(2100, 2, 1).u8(1).u8(7).f64(0.073);
        const uint32_t summary = b.size();
        Summary(b, 2100, 2, 1, {t1, t2}, 1, {e1, e2, e3});
        return summary;
    });
    c.Save(path);
    EXPECT_EQ(Status(path), "0");

    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Open());
    // The summary describes the last table.
    EXPECT_EQ(f.GetHeader()->systemLetter[0], 'R');
    std::vector<std::pair<int, double>> got;
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        ObsEpoch e;
        f.ReadEpoch(&e, nullptr);
        ASSERT_EQ(e.satCount, 1);
        // The two tables name their codes differently: 1P for the GLONASS satellite and 1C for the
        // GPS ones. Slot 7 of R is numbered 32 + 7 = 39.
        const ObsValue* code = e.sats[0].FindObs(e.sats[0].satellite > 32 ? "1P" : "1C");
        ASSERT_NE(code, nullptr);
        got.emplace_back(e.sats[0].satellite, code->codeTime);
        if (e.sats[0].satellite <= 32) {
            // The phase follows the unknown type Q, so it comes out right only if exactly Q's
            // three bytes were skipped; likewise the satellite id depends on skipping the five
            // bytes of Z.
            EXPECT_EQ(code->phase, 1e8 + e.time.GetSecOfWeek());
            EXPECT_EQ(code->snr, 44);
        }
    }
    const std::vector<std::pair<int, double>> expected = {{3, 0.071}, {4, 0.072}, {39, 0.073}};
    EXPECT_EQ(got, expected);
    // Backwards the second table is in force first.
    f.SeekLastEpoch();
    ObsEpoch e;
    f.ReadEpoch(&e, nullptr);
    ASSERT_EQ(e.satCount, 1);
    EXPECT_EQ(e.sats[0].satellite, 39);
    // Stepping back from e3 to e2 must bring the first table back into force. Read with the second
    // one, the epoch would not yield GPS satellite 4.
    f.PrevEpoch();
    f.ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.sats[0].satellite, 4);
    EXPECT_EQ(f.GetLastError(), 0);
}

// Damaged frames and sections: each gives its status; sanitizers watch the reads.
TEST(NerixHandBuilt, HostileContainersGiveTheirStatus)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string status;      // CheckFile
        bool observations;       // epochs readable after Open
    };
    // Returns a section body with chosen defects. The counts are written as given, while the data
    // behind them stays that of a tiny section, so a false count is larger than the bytes that
    // exist. The inner lambda captures by value because it outlives this call's parameters.
    auto obsSection = [](uint32_t indexShift, uint32_t epochCount, int32_t typeCount, uint32_t tableCount) {
        return [=](Bytes& b) {
            const uint32_t t1 = b.size();
            b.head(2100, 0, 0).u8(0).i32(1).u8('G').i32(typeCount);
            // Entries are written only for counts from 1 to 99. For 0x7FFFFFFF the table claims
            // two billion types and has none, which keeps the test file small.
            for (int k = 0; k < (typeCount > 0 && typeCount < 100 ? typeCount : 0); ++k) b.u8('C').u8('1').u8('C').u8(8);
            const uint32_t e1 = b.size();
            b.head(2100, 0, 1).u8(1).u8(5);
            for (int k = 0; k < (typeCount > 0 && typeCount < 100 ? typeCount : 0); ++k) b.f64(0.07);
            const uint32_t summary = b.size();
            // Written out here instead of through Summary, because Summary derives its counts from
            // the lists and these have to contradict them: one offset follows whatever count is
            // claimed.
            b.head(2100, 0, 0xFF).f64(1).u32(tableCount).u32(t1).i32(0).i32(18).u8(0).u32(epochCount).u32(e1);
            return summary + indexShift;
        };
    };
    const std::vector<Case> cases = {
        {"fine", "0", true},
        {"bad magic", "46", false},
        {"no table", "49", true},   // taken for cut after its epochs
        {"index block past the section", "46", false},
        {"huge epoch count", "46", false},
        {"huge type count", "46", false},
        {"huge table count", "46", false},
        {"epoch offset outside", "0", false},
        {"meteo beside a broken observation section", "0", false},
        {"missing file", "45", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = dir.File(std::string(k.what) + ".nx");
        const std::string w = k.what;
        // One changed character at the end of the magic is enough for status 46; the rest of the
        // container is intact.
        Container c(w == "bad magic" ? "THIS IS NERIX FORMAT FIL!" : "THIS IS NERIX FORMAT FILE");
        uint32_t shift = 0, epochs = 1, tables = 1;
        int32_t types = 1;
        if (w == "index block past the section") shift = 1000;
        if (w == "huge epoch count") epochs = 0xFFFFFFF0u;
        if (w == "huge type count") types = 0x7FFFFFFF;
        // Besides being far too large, 0x40000000 offsets of four bytes make 2^32 bytes, which
        // becomes 0 in 32-bit arithmetic. A bounds check done in 32 bits would let this count
        // pass.
        if (w == "huge table count") tables = 0x40000000u;
        if (w == "meteo beside a broken observation section") shift = 1000;
        if (w != "missing file") {
            c.Section("OBSERVATION", "OBSERVATION", obsSection(shift, epochs, types, tables));
            if (w == "meteo beside a broken observation section")
                c.Section("METEO", "METEO", [](Bytes& b) {
                    // One complete 40-byte record. With it the container has a readable section,
                    // so the status is 0, while the same broken index block without METEO gives
                    // 46.
                    b.i32(2100).u32(0).f64(0).f64(1).f64(2).f64(3);
                    return 0u;
                });
            if (w == "epoch offset outside") {
                // The one epoch offset points into the trailer.
                c.Save(path);
                std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
                const std::string all = testsupport::ReadWhole(path);
                // Counts back from the end: 12 bytes of trailer, one 28-byte table row and the
                // four bytes of the offset itself, the last field of the summary. In this 211-byte
                // file that is 167, and the new value 205 points into the trailer at 199 to 210.
                const std::size_t at = all.size() - 12 - 28 - 4;
                const uint32_t far = static_cast<uint32_t>(all.size() - 6);
                io.seekp(static_cast<std::streamoff>(at));
                io.write(reinterpret_cast<const char*>(&far), 4);
            } else {
                c.Save(path, w == "no table" ? 0u : 0xFFFFFFFFu);
            }
        }
        EXPECT_EQ(Status(path), k.status);
        NerixFile f;
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        if (f.Open()) {
            f.Rewind(false);
            EXPECT_EQ(f.HasEpoch(), k.observations);
            if (w == "epoch offset outside") {
                // Listed but not there: the container is damaged.
                EXPECT_EQ(f.GetLastError(), 46);
            }
        }
    }
}

TEST(NerixHandBuilt, TruncatedAnywhereNeverReadsPastTheFile)
{
    ScratchDir dir;
    const std::string path = dir.File("full.nx");
    AuxDataServer aux;
    MetRecord m;
    m.time = GpsTime(2100, 0.0);
    aux.AddMetRecord(0, m);
    WriteAllTypes(path, {0, 1, 2}, &aux);
    const std::string all = testsupport::ReadWhole(path);
    const std::string cut = dir.File("cut.nx");
    // Every length: refused before the first complete epoch, else cut, with
    // never fewer epochs than a shorter file gave; never a crash.
    int shorterGave = 0;
    // Samples the lengths 0, 29, 58 and so on, stopping short of the full size, so each file tried
    // lacks at least its last byte.
    for (std::size_t n = 0; n < all.size(); n += 29) {
        // The stream is a temporary and is closed at the end of the statement, so the bytes are on
        // disk before Open reads them.
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(all.data(), static_cast<std::streamsize>(n));
        NerixFile f;
        f.SetFileName(NEP_FILE_NERIX, cut.c_str());
        const bool opened = f.Open();
        // Two outcomes are allowed: 46 when nothing usable was found, and 49 when the file opened
        // as a cut one. A plain 0 would mean that the missing end went unnoticed.
        EXPECT_EQ(f.GetLastError(), opened ? 49 : 46) << n;
        if (!opened) continue;
        int steps = 0;
        for (f.Rewind(false); f.HasEpoch() && steps < 50; f.NextEpoch(false), ++steps) {
            ObsEpoch e;
            f.ReadEpoch(&e, nullptr);
            EXPECT_GT(e.satCount, 0) << n;
        }
        EXPECT_LT(steps, 50);
        // Opening promises at least one epoch, and a longer piece of the same file must not yield
        // fewer than a shorter one did. The maximum joins both rules, also for the first length
        // that opens, when shorterGave is still 0.
        EXPECT_GE(steps, std::max(shorterGave, 1)) << n;
        EXPECT_EQ(f.GetLastError(), 49) << n;
        shorterGave = steps;
    }
    // Guards against a loop that passes because no shortened file could be opened at all.
    EXPECT_GT(shorterGave, 0);
    // Flipped bytes inside an intact frame: walked both ways without a fault.
    auto changes = NewHeader();
    AuxDataServer sink;
    EphemerisStore eph;
    // Starts behind the 32-byte file header and stops before the 12-byte trailer, so the damage
    // falls into sections or the section table. The xor inverts all eight bits, which guarantees
    // that the byte really changes.
    for (std::size_t at = 32; at + 12 < all.size(); at += 13) {
        std::string bad = all;
        bad[at] = static_cast<char>(bad[at] ^ 0xFF);
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bad.data(), static_cast<std::streamsize>(bad.size()));
        NerixFile f;
        f.SetFileName(NEP_FILE_NERIX, cut.c_str());
        if (!f.Open()) continue;
        int steps = 0;
        for (f.Rewind(false); f.HasEpoch() && steps < 50; f.NextEpoch(false), ++steps) {
            ObsEpoch e;
            f.ReadEpoch(&e, changes.get());
        }
        EXPECT_LT(steps, 50);
        // steps goes on counting from the forward walk, so the limit of 100 covers both directions
        // together.
        for (f.SeekLastEpoch(); f.HasEpoch() && steps < 100; f.PrevEpoch(), ++steps) {
            ObsEpoch e;
            f.ReadEpoch(&e, nullptr);
        }
        EXPECT_LT(steps, 100);
        // No values are checked after this point, since a flipped byte may alter any of them. The
        // transfers only have to return, whatever the side sections contain.
        f.SetDataSinks(&eph, &sink);
        f.TransferNavData();
        f.TransferIonUtc();
        f.TransferMetData(0);
        f.TransferSbasData();
    }
}

// Writes that fail leave status 31 after Close.
TEST(NerixWrite, FailedWritesGiveStatus31)
{
    ScratchDir dir;
    const std::string path = dir.File("N.nx");
    auto h = NewHeader();
    AllTypesHeader(h.get());
    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    {
        // The limit must cover Close too, as buffered data may reach the disk only then; hence the
        // inner scope that ends after it. 400 epochs of 12 satellites with two eight-byte codes
        // are already 76800 bytes, well above 40000.
        testsupport::FileSizeLimit limit(40000);
        ASSERT_TRUE(f.Create(h.get()));
        for (int k = 0; k < 400; ++k) {
            ObsEpoch e;
            e.time = GpsTime(2100, k);
            for (int s = 1; s <= 12; ++s) FillSat(e.AddSat(s), k);
            // The result is ignored on purpose: which call meets the limit first depends on
            // buffering. What counts is the status that stays after Close.
            f.WriteEpoch(&e, nullptr);
        }
        f.Close();
    }
    EXPECT_EQ(f.GetLastError(), 31);
    // An existing file is never replaced by Create.
    NerixFile again;
    // The partly written file from above is still there, so Create refuses. The refusal shows only
    // in the return value; the status remains 0.
    again.SetFileName(NEP_FILE_NERIX, path.c_str());
    EXPECT_FALSE(again.Create(h.get()));
    EXPECT_EQ(again.GetLastError(), 0);
}

TEST(NerixFactory, KindThreeAndTheProbe)
{
    ScratchDir dir;
    // The factory hands out an untyped pointer, so the object has to go back to NepDeleteObject
    // with the same kind it was created with. The dynamic_cast shows which class is really behind
    // it.
    void* object = NepCreateObject(NEP_NERIX_FILE);
    FormatFile* file = AsFormatFile(object);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(dynamic_cast<NerixFile*>(file), nullptr);
    NepDeleteObject(NEP_NERIX_FILE, object);

    const std::string path = dir.File("N.nx");
    WriteAllTypes(path, {0});
    EXPECT_EQ(CheckNerixfile(path.c_str()), 0);
    EXPECT_EQ(CheckNerixfile(dir.File("none.nx").c_str()), 45);
    // The text is 47 bytes long, more than the 44 of file header and trailer together, so it is
    // not turned down merely for being short.
    std::ofstream(dir.File("text.nx")) << "not a container at all, not at all, not at all\n";
    EXPECT_EQ(CheckNerixfile(dir.File("text.nx").c_str()), 46);
}

// A version-2 list into per-system lists with flags and signal strength
// entries beside the phases.
TEST(NerixTypeLists, FromASingleList)
{
    struct Case {
        const char* list;       // letter band pairs
        const char* expected;   // per system: letter band attribute triples
    };
    // In the results, a P entry turns into C with attribute P, and a phase takes the attribute of
    // its band's code. Each phase gets a flags entry with letter 2 and, where the list has none, a
    // signal strength entry. So C1L1 becomes C1C, L1C, 21C, S1C, while the first list, with S1 and
    // S2 present, gains only 21C and 22P.
    const Case cases[] = {
        {"C1L1L2P2S1S2", "C1CL1CL2PC2PS1CS2P21C22P"},
        {"C1L1", "C1CL1C21CS1C"},
        {"P1P2L1L2", "C1PC2PL1PL2P21PS1P22PS2P"},
        {"C1C2L2", "C1CC2CL2C22CS2C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto h = NewHeader();
        h->typeCount = static_cast<int32_t>(std::strlen(c.list) / 2);
        for (int t = 0; t < h->typeCount; ++t) {
            h->typeLetter[t] = c.list[2 * t];
            h->typeBand[t] = c.list[2 * t + 1];
        }
        BuildNerixSystemObsTypes(h.get());
        // A single list names no system, so it is copied out to G, R and S, and the loop below
        // expects the same result for all three.
        ASSERT_EQ(h->systemCount, 3);
        EXPECT_EQ(std::string(h->systemLetter, 3), "GRS");
        for (int s = 0; s < 3; ++s) {
            std::string got;
            for (int t = 0; t < h->systemTypeCount[s]; ++t)
                got += std::string{h->systemTypeLetter[s][t], h->systemTypeBand[s][t], h->systemTypeAttribute[s][t]};
            EXPECT_EQ(got, c.expected);
        }
        // Per-system lists that have their flags entries stay as they are.
        const int before = h->systemTypeCount[0];
        // The second call works on the lists made by the first. An unchanged count shows that
        // repeating the conversion doesn't append the flags entries twice.
        BuildNerixSystemObsTypes(h.get());
        EXPECT_EQ(h->systemTypeCount[0], before);
    }
    // Per-system lists of their own: a flags entry for each phase.
    auto h = NewHeader();
    h->systemCount = 1;
    h->systemLetter[0] = 'R';
    // Four triples: C1P, L1P, L2C and S2C. The call appends 21P and 22C, one for each phase with
    // that phase's attribute. Unlike with a single list, no signal strength entry is added for
    // band 1, which has none.
    const char* types = "C1PL1PL2CS2C";
    h->systemTypeCount[0] = 4;
    for (int t = 0; t < 4; ++t) {
        h->systemTypeLetter[0][t] = types[3 * t];
        h->systemTypeBand[0][t] = types[3 * t + 1];
        h->systemTypeAttribute[0][t] = types[3 * t + 2];
    }
    BuildNerixSystemObsTypes(h.get());
    std::string got;
    for (int t = 0; t < h->systemTypeCount[0]; ++t)
        got += std::string{h->systemTypeLetter[0][t], h->systemTypeBand[0][t], h->systemTypeAttribute[0][t]};
    EXPECT_EQ(got, "C1PL1PL2CS2C21P22C");
}

}  // namespace formats_nerix_file_tests
