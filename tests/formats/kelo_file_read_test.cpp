/*
 * Checks how KeloFile probes, opens, scans and reads streams that the tests build themselves.
 * Helpers such as Observation and Site make single messages, Stream encodes and joins them, and
 * Save writes the bytes to a scratch file that a KeloFile is then pointed at. Epoch times depend
 * on a time marker, so a stream needs one ahead of the first epoch it expects back. ReadEpoch
 * copies the current epoch without moving on; NextEpoch advances, and HasEpoch tells when the
 * stream is used up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "formats/kelo_file.h"
#include "formats/kelo_test_util.h"
#include "foundation/ephemeris_store.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace formats_kelo_file_read_tests {

using namespace kelotest;
using testsupport::ScratchDir;

namespace {

constexpr double kC = 299792458.0;
// Metres that light travels in one millisecond. Ranges are sent as a count of these plus a
// remainder.
constexpr double kMsRange = 299792.458;
constexpr int kWeek = 2100;

// A Kelo stream assembled message by message.
struct Stream {
    // Public on purpose of use: the probe test also puts filler bytes in here directly, without
    // going through Add.
    Bytes bytes;
    // The frame size follows from the kind argument, not from the kind byte inside the message, so
    // the caller must pass the same kind that the message carries. A kind other than the three
    // named ones gets the SBAS size.
    void Add(const KeloMessage& m, int kind)
    {
        const int size = kind == kKeloObservation ? kKeloMessageSize
                         : kind == kKeloAttribute  ? kKeloAttributeSize
                         : kind == kKeloNavigation ? kKeloNavigationSize
                                                   : kKeloSbasSize;
        const Bytes f = Encode(m, kind, size);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    // Appends a navigation message that gives the reader its week and second of week. The seconds
    // are written as given, without a range check, which lets a test send a value outside the
    // week.
    void Marker(int week, uint32_t seconds)
    {
        KeloMessage m;
        m.SetByte(kelo::kKind, kKeloNavigation);
        m.Put<uint16_t>(kelo::kSubType, kelo::nav::kTimeMarker);
        m.Put<uint32_t>(kelo::nav::kMarkerSeconds, seconds);
        m.Put<uint16_t>(kelo::nav::kMarkerWeek, static_cast<uint16_t>(week));
        Add(m, kKeloNavigation);
    }
    void Save(const std::string& path) const
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // An empty stream still creates a file, of zero length, which the test for
        // kStatusKeloEmpty relies on.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

KeloMessage Attribute(int subType)
{
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloAttribute);
    m.Put<uint16_t>(kelo::kSubType, static_cast<uint16_t>(subType));
    return m;
}

void PutText(KeloMessage& m, int offset, const std::string& text)
{
    // The text goes in as a length byte followed by the characters, with no terminating zero. The
    // length must therefore fit in one byte and the text in the space of its field.
    m.SetByte(offset, static_cast<int>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) m.SetByte(offset + 1 + static_cast<int>(i), text[i]);
}

// Builds a site record that takes effect at the given millisecond of the week. The reader's
// treatment of it depends on kind (0 is a named marker in these tests, 3 an event) and on where it
// stands relative to the first epoch.
KeloMessage Site(uint32_t ms, int kind, const std::string& name, int moving = 0)
{
    KeloMessage m = Attribute(kelo::attr::kSite);
    PutKeloTime(m, kelo::attr::kSiteTime, MsToKeloTime(ms));
    m.SetByte(kelo::attr::kMarkerKind, kind);
    m.SetByte(kelo::attr::kMoving, moving);
    PutText(m, kelo::attr::kMarkerName, name);
    return m;
}

// An observation message of one GPS satellite (L1 C/A) with the given
// system-block options.
struct Sig {
    // Signal values are small offsets from the satellite's own: code in metres is added to the
    // range, phase in cycles to the range divided by the wavelength, and rate to the satellite's
    // range rate of -400.
    double code = 10.0, phase = 3.25, rate = 0.25;
    int lock = 0;
};
KeloMessage Observation(uint32_t ms, int id, double range = 14745.6, uint16_t whole = 70, bool wholeMs = true,
                        Sig sig = Sig(), bool position = false, int system = 0)
{
    using namespace kelo::obs;
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloObservation);
    m.SetByte(kPositionValid, position ? 1 : 0);
    // The presence flags are consecutive bytes, one per system, and must match the block and
    // record filled in below.
    m.SetByte(kSystemPresent0 + system, 1);
    PutKeloTime(m, kEpochTime, MsToKeloTime(ms));
    const int blk = SystemBlock(system);
    m.SetByte(blk + kBlockCount, 1);
    m.SetByte(blk + kBlockL1Mode, 1);
    m.SetByte(blk + kBlockDetail, 2);
    m.SetByte(blk + kBlockCode, 1);
    m.SetByte(blk + kBlockPhase, 1);
    m.SetByte(blk + kBlockWholeMs, wholeMs ? 1 : 0);
    const int rec = Record(system, 0);
    m.Put<double>(rec + kRecRange, range);
    m.Put<double>(rec + kRecRangeRate, -400.0);
    m.SetByte(rec + kRecId, id);
    m.Put<uint16_t>(rec + kRecWholeMs, whole);
    const int s = Signal(system, 0, 0);
    m.Put<double>(s + kSigCode, sig.code);
    m.Put<double>(s + kSigPhase, sig.phase);
    m.Put<double>(s + kSigRateResidual, sig.rate);
    m.Put<uint16_t>(s + kSigLock, static_cast<uint16_t>(sig.lock));
    m.SetByte(s + kSigPhaseValid, 1);
    // Both values are wider than what the reader hands out: the test expects 0x32 for the
    // strength, its low byte, and 255 for the 1000 corrections, the limit of one byte.
    m.Put<uint16_t>(s + kSigStrength, 0x132);
    m.Put<uint16_t>(s + kSigCorrections, 1000);
    if (position) {
        m.Put<double>(kPosition, 4.0e6);
        m.Put<double>(kPosition + 8, 1.0e6);
        m.Put<double>(kPosition + 16, 4.8e6);
    }
    return m;
}

class KeloReaderTest : public ::testing::Test {
protected:
    void SetUp() override { path = dir.File("KTEST177.20K"); }
    // Returns the reader even when Open fails, so that a test can look at GetLastError. Each call
    // rewrites the same path; finish with one reader before opening the next stream. The sinks are
    // members of the fixture and so outlive the readers held in a test body.
    std::unique_ptr<KeloFile> OpenFile(const Stream& s, bool expectOpen = true)
    {
        s.Save(path);
        auto f = std::make_unique<KeloFile>();
        f->SetFileName(NEP_FILE_KELO, path.c_str());
        // The sinks must be set before Open, because Open already delivers navigation records to
        // the store.
        f->SetDataSinks(&store, &aux);
        EXPECT_EQ(f->Open(), expectOpen) << "status " << f->GetLastError();
        return f;
    }
    ScratchDir dir;
    std::string path;
    EphemerisStore store;
    AuxDataServer aux;
};

} // namespace

TEST_F(KeloReaderTest, OpenNeedsNavigationBeforeTheFirstEpoch)
{
    // An observation before any navigation message gives no start time.
    Stream s;
    s.Add(Observation(3600000, 5), kKeloObservation);
    s.Marker(kWeek, 3605);
    s.Add(Observation(3610000, 5), kKeloObservation);
    auto f = OpenFile(s);
    // The epoch at 3600 s is passed over although a marker follows it; the first usable one is at
    // 3610 s, after the marker for 3605 s.
    EXPECT_EQ(f->GetStartTime(), GpsTime(kWeek, 3610.0));
    EXPECT_TRUE(f->HasEpoch());

    Stream none;
    none.Add(Observation(3600000, 5), kKeloObservation);
    auto g = OpenFile(none, false);
    EXPECT_EQ(g->GetLastError(), kStatusKeloNoEpoch);

    Stream empty;
    auto h = OpenFile(empty, false);
    EXPECT_EQ(h->GetLastError(), kStatusKeloEmpty);
}

TEST_F(KeloReaderTest, ProbeLooksForMessagesInTheFirstBytesOnly)
{
    Stream good;
    good.Marker(kWeek, 3600);
    good.Add(Observation(3600000, 5), kKeloObservation);
    good.Save(path);
    KeloFile f;
    EXPECT_EQ(f.CheckFile(NEP_FILE_KELO, path.c_str()), 0);
    // A type that is not Kelo returns 0 before the path matters, so even a file that does not
    // exist gives no error.
    EXPECT_EQ(f.CheckFile(NEP_FILE_B, "/nonexistent"), 0);   // not its type
    EXPECT_EQ(ProbeFormatFile(NEP_FILE_KELO, path.c_str()), 0);

    // 200,000 bytes of other data hide the messages from the probe.
    Stream late;
    late.bytes.assign(200001, 0x55);
    late.bytes.insert(late.bytes.end(), good.bytes.begin(), good.bytes.end());
    late.Save(path);
    EXPECT_EQ(f.CheckFile(NEP_FILE_KELO, path.c_str()), kStatusKeloNoEpoch);
    Stream soon;
    soon.bytes.assign(150000, 0x55);
    soon.bytes.insert(soon.bytes.end(), good.bytes.begin(), good.bytes.end());
    soon.Save(path);
    EXPECT_EQ(f.CheckFile(NEP_FILE_KELO, path.c_str()), 0);
    // A missing file gives the same status as an empty one.
    EXPECT_EQ(ProbeFormatFile(NEP_FILE_KELO, dir.File("missing.k").c_str()), kStatusKeloEmpty);
}

TEST_F(KeloReaderTest, UnpacksRangesPhasesAndRates)
{
    Stream s;
    s.Marker(kWeek, 3600);
    Sig a;
    s.Add(Observation(3600000, 5, 14745.6, 70, true, a), kKeloObservation);
    Sig b = a;
    // Just this count differs from the first epoch, so the slip flags in the second epoch can come
    // from nothing else.
    b.lock = 1;
    s.Add(Observation(3601000, 5, 14745.6, 70, true, b), kKeloObservation);
    Sig bad = a;
    // These three values stand for missing measurements. The reader must return exact zeros for
    // them; adding them to the range would give plausible but false results.
    bad.code = 327.69;
    bad.phase = -2048.0;
    bad.rate = 1.6385;
    s.Add(Observation(3602000, 5, 14745.6, 70, true, bad), kKeloObservation);
    auto f = OpenFile(s);
    ObsEpoch e;
    f->ReadEpoch(&e, nullptr);
    ASSERT_EQ(e.satCount, 1);
    EXPECT_EQ(e.time, GpsTime(kWeek, 3600.0));
    // 20985472.06 + 14745.6 = 21000217.66 m. The code adds 10 m to this, while the phase divides
    // it by the L1 wavelength, about 0.1903 m, and adds 3.25 cycles.
    const double base = 70 * kMsRange + 14745.6;
    const double lambda = kC / 1575.42e6;
    const ObsValue* v = e.sats[0].FindObs("1C");
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->codeTime * kC, base + 10.0, 1e-6);
    EXPECT_NEAR(v->phase, base / lambda + 3.25, 1e-6);
    // The rate is scaled by 10000 before the division: -399.75 * 10000 = -3997500, over 0.1903 m.
    EXPECT_NEAR(v->rangeRate, (-400.0 + 0.25) * 10000.0 / lambda, 1e-6);
    EXPECT_EQ(v->snr, 0x32);
    EXPECT_EQ(v->correctionCount, 255);
    EXPECT_EQ(v->phaseStatus, 5);
    // The first epoch has no earlier lock count to compare with, so neither slip flag may be set.
    EXPECT_EQ(v->flags & 0xC0, 0);
    EXPECT_EQ(e.positionQuality, ObsEpoch::kQualityNoFix);
    f->NextEpoch(false);
    f->ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.sats[0].FindObs("1C")->flags & 0xC0, 0xC0);   // the lock counter changed
    f->NextEpoch(false);
    f->ReadEpoch(&e, nullptr);
    v = e.sats[0].FindObs("1C");
    EXPECT_EQ(v->codeTime, 0.0);
    EXPECT_EQ(v->phase, 0.0);
    EXPECT_EQ(v->rangeRate, 0.0);
    f->NextEpoch(false);
    EXPECT_FALSE(f->HasEpoch());
    // Without a current epoch nothing is copied.
    e.satCount = 7;
    f->ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.satCount, 7);
}

TEST_F(KeloReaderTest, WholeMillisecondsFromTheMessageTheEphemerisOrZero)
{
    const auto records = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    // The store needs the ephemerides before the stream is read, since the reader computes the
    // satellite position from them.
    for (const EphemerisRecord& r : records) store.AddEphemeris(&r);
    // The first record the store answers with 10 minutes after it was sent.
    Xyz pos{}, vel{};
    double clock = 0.0;
    int sat = 0;
    GpsTime t;
    for (const EphemerisRecord& r : records) {
        const GpsTime sent = TransmissionTime(r);
        // Whole seconds, because the marker holds integer seconds. The 600 s put the epoch after
        // the record was sent, and a record from the future could not serve it.
        t = GpsTime(sent.GetWeek(), std::floor(sent.GetSecOfWeek()) + 600.0);
        clock = 0.0;
        // The position is taken 70 ms before reception, close to the travel time of a GPS signal.
        if (store.GetSatPosition(r.sat, t - 0.070, &pos, &vel, &clock, nullptr, nullptr, nullptr, false, nullptr,
                                 nullptr)) {
            sat = r.sat;
            break;
        }
    }
    ASSERT_NE(sat, 0);
    // A receiver on the ground; the range from the store, computed here.
    const double rx[3] = {4027893.0, 307045.0, 4919475.0};
    // Geometric distance, plus the correction for the earth's rotation during the signal's travel,
    // minus the satellite clock error in metres. The reader must arrive at the same number of
    // whole milliseconds from the position in the message.
    const double rho = std::sqrt((pos.x - rx[0]) * (pos.x - rx[0]) + (pos.y - rx[1]) * (pos.y - rx[1]) +
                                 (pos.z - rx[2]) * (pos.z - rx[2])) +
                       7.2921151467e-5 / kC * (pos.x * rx[1] - pos.y * rx[0]) - kC * clock;
    const double n = std::floor(rho / kMsRange);
    // The remainder is put on the 327.68 m grid, as the default 14745.6 = 45 * 327.68 is. The
    // checks below use this rounded value, which is why they can be as tight as 1e-6 m.
    const double r = NearestMultiple(rho - n * kMsRange, 327.68);

    Stream s;
    s.Marker(t.GetWeek(), static_cast<uint32_t>(t.GetSecOfWeek()));
    const uint32_t ms = static_cast<uint32_t>(t.GetSecOfWeek() * 1000.0);
    // Whole count 0 and wholeMs false: the count n has to come from the ephemeris and the receiver
    // position. The placeholder position set by the helper is replaced by the real one below.
    KeloMessage withPos = Observation(ms, sat, r, 0, false, Sig(), true);
    withPos.Put<double>(kelo::obs::kPosition, rx[0]);
    withPos.Put<double>(kelo::obs::kPosition + 8, rx[1]);
    withPos.Put<double>(kelo::obs::kPosition + 16, rx[2]);
    s.Add(withPos, kKeloObservation);
    s.Add(Observation(ms + 1000, sat, r, 0, false, Sig(), false), kKeloObservation);
    auto f = OpenFile(s);
    ObsEpoch e;
    f->ReadEpoch(&e, nullptr);
    ASSERT_EQ(e.satCount, 1);
    EXPECT_EQ(e.hasPosition, 1);
    EXPECT_NEAR(e.sats[0].obs[0].codeTime * kC, n * kMsRange + r + 10.0, 1e-6);
    f->NextEpoch(false);
    f->ReadEpoch(&e, nullptr);
    // No position: code times below one millisecond.
    EXPECT_NEAR(e.sats[0].obs[0].codeTime * kC, r + 10.0, 1e-6);
    EXPECT_LT(e.sats[0].obs[0].codeTime, 0.001);
}

TEST_F(KeloReaderTest, SiteRecordsAntennaAndEvents)
{
    Stream s;
    s.Marker(kWeek, 3600);
    // The antenna offsets come ahead of the first epoch and are sent once, yet later site changes
    // must repeat them.
    KeloMessage ant = Attribute(kelo::attr::kOffsets);
    ant.Put<double>(kelo::attr::kSlant, 1.5);
    ant.Put<double>(kelo::attr::kVertical, 0.04);
    s.Add(ant, kKeloAttribute);
    s.Add(Observation(3600000, 5), kKeloObservation);
    s.Add(Site(3601000, 0, "BASE"), kKeloAttribute);
    s.Add(Observation(3601000, 5), kKeloObservation);
    s.Add(Site(3602000, 0, "ROVR"), kKeloAttribute);
    s.Add(Observation(3602000, 5), kKeloObservation);
    // Trailing attributes make no epoch of their own.
    s.Add(Site(3603000, 0, "LAST"), kKeloAttribute);
    auto f = OpenFile(s);
    ObsHeader* h = f->GetHeader();
    // A first site record after the first epoch and a second one: no fixed marker.
    EXPECT_TRUE(h->flags & ObsHeader::kMarker);
    EXPECT_EQ(h->markerKind, 2);
    EXPECT_STREQ(h->markerName, "????");
    // With a slant height present the vertical offset changes sign, 0.04 to -0.04. The second
    // stream has no slant, and there it stays 0.04.
    EXPECT_NEAR(h->verticalHeight, -0.04, 1e-6);
    EXPECT_NEAR(h->slantHeight, 1.5, 1e-6);
    auto changes = std::make_unique<ObsHeader>();
    ObsEpoch e;
    int epochs = 0;
    std::vector<std::string> sites;
    // Rewind goes back to the first epoch. The header passed to ReadEpoch receives what changed at
    // that epoch: nothing about the marker at the first, BASE at the second and ROVR at the third.
    for (f->Rewind(false); f->HasEpoch(); f->NextEpoch(false)) {
        f->ReadEpoch(&e, changes.get());
        ASSERT_TRUE(e.time.IsValid());
        ++epochs;
        if (changes->flags & ObsHeader::kMarker) {
            sites.push_back(changes->markerName);
            // The antenna comes with every site change.
            EXPECT_TRUE(changes->flags & ObsHeader::kAntenna);
            EXPECT_NEAR(changes->verticalHeight, -0.04, 1e-6);
        }
    }
    EXPECT_EQ(epochs, 3);
    EXPECT_EQ(sites, (std::vector<std::string>{"BASE", "ROVR"}));

    // A first site record of kind 3 (event) is no marker either; a vertical
    // height without a slant keeps its sign.
    Stream t;
    t.Marker(kWeek, 3600);
    KeloMessage plain = Attribute(kelo::attr::kOffsets);
    plain.Put<double>(kelo::attr::kVertical, 0.04);
    t.Add(plain, kKeloAttribute);
    t.Add(Site(3600000, 3, "EVNT"), kKeloAttribute);
    t.Add(Observation(3600000, 5), kKeloObservation);
    auto g = OpenFile(t);
    EXPECT_EQ(g->GetHeader()->markerKind, 2);
    EXPECT_NEAR(g->GetHeader()->verticalHeight, 0.04, 1e-6);
}

TEST_F(KeloReaderTest, IdsOutsideTheirRangeAndSatellitesBeyond24AreDropped)
{
    using namespace kelo::obs;
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloObservation);
    PutKeloTime(m, kEpochTime, MsToKeloTime(3600000));
    for (int s = 0; s < 2; ++s) {
        m.SetByte(kSystemPresent0 + s, 1);
        m.SetByte(SystemBlock(s) + kBlockCount, 31);
        m.SetByte(SystemBlock(s) + kBlockL1Mode, 1);
        m.SetByte(SystemBlock(s) + kBlockCode, 1);
        m.SetByte(SystemBlock(s) + kBlockWholeMs, 1);
    }
    // System 0: 1-20 GPS, 33 and 59 out of range, 40-48 SBAS; system 1: 1-31.
    int k = 0;
    // Fills slots 0-19 with GPS, 20 and 21 with the two bad ids, and 22-30 with the nine SBAS ids
    // 40-48.
    for (int id = 1; id <= 20; ++id) m.SetByte(Record(0, k++) + kRecId, id);
    m.SetByte(Record(0, k++) + kRecId, 33);
    m.SetByte(Record(0, k++) + kRecId, 59);
    for (int id = 40; k < 31; ++id) m.SetByte(Record(0, k++) + kRecId, id);
    for (int i = 0; i < 31; ++i) m.SetByte(Record(1, i) + kRecId, i + 1);
    // Replaces id 31 in the last slot, leaving 30 valid GLONASS satellites.
    m.SetByte(Record(1, 30) + kRecId, 33);
    Stream s;
    s.Marker(kWeek, 3600);
    s.Add(m, kKeloObservation);
    auto f = OpenFile(s);
    ObsEpoch e;
    f->ReadEpoch(&e, nullptr);
    // 20 GPS satellites and the first four SBAS fill the 24 places. SBAS ids map to 25 more, so
    // 40-43 become 65-68.
    ASSERT_EQ(e.satCount, 24);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(e.sats[i].satellite, i + 1);
    EXPECT_EQ(e.sats[20].satellite, 65);   // id 40
    EXPECT_EQ(e.sats[23].satellite, 68);
    const DroppedData d = f->GetDroppedData();
    // The GLONASS id is counted here although the epoch is already full, so the range of an id is
    // tested before the capacity.
    EXPECT_EQ(d.numberNotHeld, 3);              // ids 33, 59 and GLONASS 33
    EXPECT_EQ(d.overCapacity, 9 - 4 + 30);     // the rest of the SBAS and all GLONASS
}

TEST_F(KeloReaderTest, ScanFileCountsTypesAndSetsTheSystemLists)
{
    Stream s;
    s.Marker(kWeek, 3600);
    s.Add(Observation(3600000, 5), kKeloObservation);
    s.Add(Observation(3630000, 5), kKeloObservation);
    // The gaps between the four epochs are 30, 15 and 45 s; the full scan must report the 15 s.
    s.Add(Observation(3630000 + 15000, 5), kKeloObservation);
    s.Add(Observation(3690000, 7, 14745.6, 70, true, Sig(), false, 1), kKeloObservation);
    auto f = OpenFile(s);
    ObsHeader* h = f->GetHeader();
    // Open announces the types of the counters.
    ASSERT_EQ(h->typeCount, 4);
    EXPECT_EQ(std::string(h->typeLetter, 4), "LCDS");
    EXPECT_EQ(f->ScanFile(false), 0);
    // Without the full scan no gap has been measured, and the interval stays at the length of a
    // week in seconds.
    EXPECT_EQ(f->GetInterval(), 604800.0);
    // The stream has no UTC record, so this is not read from the file; 18 s is the GPS to UTC
    // difference in week 2100.
    EXPECT_EQ(h->leapSeconds, 18);
    EXPECT_TRUE(h->flags & ObsHeader::kTimeSystem);
    EXPECT_FALSE(h->flags & ObsHeader::kObsCounts);

    EXPECT_EQ(f->ScanFile(true), 0);
    EXPECT_EQ(f->GetInterval(), 15.0);
    EXPECT_FLOAT_EQ(h->interval, 15.0f);
    EXPECT_TRUE(f->HasGlonassNav());
    ASSERT_EQ(h->systemCount, 2);
    EXPECT_EQ(h->systemLetter[0], 'G');
    EXPECT_EQ(h->systemLetter[1], 'R');
    // The first index is the satellite, with GLONASS offset by 32 (7 becomes 39), and the second
    // is the place in that system's type list, where L1C comes first.
    EXPECT_EQ(h->obsCountSystem[5][0], 3);    // L1C of G05
    EXPECT_EQ(h->obsCountSystem[39][0], 1);   // L1C of R07 in its own list
    EXPECT_EQ(h->timeSystem, 0);
    // The scan leaves the reader on the first epoch with no false slip.
    ASSERT_TRUE(f->HasEpoch());
    ObsEpoch e;
    f->ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.time, GpsTime(kWeek, 3600.0));
    EXPECT_EQ(e.sats[0].obs[0].flags & 0xC0, 0);
}

TEST_F(KeloReaderTest, RelativeEpochsArePlacedByTheMarkerBeforeThem)
{
    // Every epoch off the whole second, across an hour boundary.
    Stream s;
    s.Marker(kWeek, 7199);
    s.Add(Observation(7199500, 5), kKeloObservation);
    s.Marker(kWeek, 7200);
    s.Add(Observation(7200500, 5), kKeloObservation);
    auto f = OpenFile(s);
    // Half a second after the first marker. The second marker, further on in the file, must not
    // shift this epoch.
    EXPECT_EQ(f->GetStartTime(), GpsTime(kWeek, 7199.5));
    ObsEpoch e;
    f->ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.time, GpsTime(kWeek, 7199.5));
    f->NextEpoch(false);
    f->ReadEpoch(&e, nullptr);
    EXPECT_EQ(e.time, GpsTime(kWeek, 7200.5));
}

TEST_F(KeloReaderTest, DamagedValuesInValidFramesAreReadPastSafely)
{
    Stream s;
    // A week has 604800 seconds.
    s.Marker(kWeek, 4000000000u);   // outside the week: sets no clock
    s.Marker(kWeek, 3600);
    KeloMessage ion;
    ion.SetByte(kelo::kKind, kKeloNavigation);
    ion.Put<uint16_t>(kelo::kSubType, kelo::nav::kIonUtc);
    // Fills eight consecutive doubles with a value that is finite as a double but beyond the range
    // of a float.
    for (int i = 0; i < 8; ++i) ion.Put<double>(kelo::nav::kIonAlpha + 8 * i, 1e300);
    s.Add(ion, kKeloNavigation);
    KeloMessage glo;
    glo.SetByte(kelo::kKind, kKeloNavigation);
    glo.Put<uint16_t>(kelo::kSubType, kelo::nav::kGlonass);
    glo.SetByte(kelo::nav::kGloSlot, 200);   // no such slot
    s.Add(glo, kKeloNavigation);
    KeloMessage bad = Observation(3600000, 5, std::nan(""), 70, true, Sig(), true);
    // The position is flagged valid and two of its components are good; one NaN must be enough for
    // hasPosition to stay 0.
    bad.Put<double>(kelo::obs::kPosition, std::nan(""));
    s.Add(bad, kKeloObservation);
    Sig huge;
    huge.code = 1e308;
    huge.phase = -1e308;
    huge.rate = std::nan("");
    s.Add(Observation(3601000, 7, 1e5, 65535, true, huge), kKeloObservation);
    auto f = OpenFile(s);
    EXPECT_EQ(f->GetStartTime(), GpsTime(kWeek, 3600.0));
    f->ScanFile(true);
    ObsEpoch e;
    int epochs = 0;
    for (f->Rewind(false); f->HasEpoch(); f->NextEpoch(false)) {
        f->ReadEpoch(&e, nullptr);
        ++epochs;
        EXPECT_EQ(e.hasPosition, 0);
        for (int i = 0; i < e.UsedSatellites(); ++i)
            for (int k = 0; k < e.sats[i].UsedValues(); ++k) {
                EXPECT_TRUE(std::isfinite(e.sats[i].obs[k].codeTime));
                EXPECT_TRUE(std::isfinite(e.sats[i].obs[k].phase));
                EXPECT_TRUE(std::isfinite(e.sats[i].obs[k].rangeRate));
            }
    }
    // The epoch whose one satellite is dropped still counts as an epoch.
    EXPECT_EQ(epochs, 2);
    EXPECT_EQ(f->GetDroppedData().numberNotHeld, 1 * 2);   // the NaN range, read twice (scan and pass)
}

namespace {

// Keeps every record handed to it, as well as storing it.
class CapturingStore : public EphemerisStore {
public:
    bool AddEphemeris(const EphemerisRecord* r) override
    {
        // Copies the record before the base class sees it, so it is kept whatever the base class
        // makes of it and stays valid after the call.
        seen.push_back(*r);
        return EphemerisStore::AddEphemeris(r);
    }
    std::vector<EphemerisRecord> seen;
};

} // namespace

TEST_F(KeloReaderTest, GlonassFlagsChannelWavelengthAndLeapSeconds)
{
    Stream s;
    s.Marker(kWeek, 3600);
    KeloMessage ion;
    ion.SetByte(kelo::kKind, kKeloNavigation);
    ion.Put<uint16_t>(kelo::kSubType, kelo::nav::kIonUtc);
    // 17 and not the 18 that the scan test gets without a UTC record, so the code time below shows
    // which of the two was used.
    ion.Put<int8_t>(kelo::nav::kIonDtLs, 17);
    ion.Put<uint16_t>(kelo::nav::kIonWnt, 2100);
    s.Add(ion, kKeloNavigation);
    KeloMessage glo;
    glo.SetByte(kelo::kKind, kKeloNavigation);
    glo.Put<uint16_t>(kelo::kSubType, kelo::nav::kGlonass);
    glo.Put<uint16_t>(kelo::nav::kGloFlagsValid, 1020);
    glo.SetByte(kelo::nav::kGloSlot, 7);
    glo.Put<int8_t>(kelo::nav::kGloChannel, -3);
    glo.SetByte(kelo::nav::kGloFlagP, 3);
    glo.SetByte(kelo::nav::kGloFlag18, 1);
    glo.SetByte(kelo::nav::kGloFlag95, 1);
    glo.Put<double>(kelo::nav::kGloX, 12345.678);
    s.Add(glo, kKeloNavigation);
    s.Add(Observation(3600000, 7, 14745.6, 70, true, Sig(), false, 1), kKeloObservation);

    // Opens the file by hand, because OpenFile would attach the fixture's store instead of this
    // one.
    CapturingStore capture;
    s.Save(path);
    KeloFile f;
    f.SetFileName(NEP_FILE_KELO, path.c_str());
    f.SetDataSinks(&capture, &aux);
    ASSERT_TRUE(f.Open()) << f.GetLastError();
    ASSERT_EQ(capture.seen.size(), 1u);
    const EphemerisRecord r = capture.seen[0];
    EXPECT_EQ(r.sat, 39);
    const GloEphemeris g = r.glo;
    EXPECT_EQ(g.reserved[0], 0x0F);
    EXPECT_EQ(g.reserved[1], 0x00);
    EXPECT_EQ(g.reserved[2], 0x01);
    EXPECT_EQ(g.reserved[3], 0x00);
    EXPECT_EQ(g.channel, -3);
    // 1602 MHz - 3 * 0.5625 MHz = 1600.3125 MHz. The signed channel must survive the decoding, or
    // the phase and rate below would use the wrong wavelength.
    EXPECT_DOUBLE_EQ(g.frequencyL1, 1602.0e6 - 3 * 0.5625e6);
    // The message holds kilometres and the record metres.
    EXPECT_DOUBLE_EQ(g.x, 12345678.0);

    f.TransferNavData();
    ObsEpoch e;
    f.ReadEpoch(&e, nullptr);
    ASSERT_EQ(e.satCount, 1);
    EXPECT_EQ(e.sats[0].satellite, 39);
    const double base = 70 * kMsRange + 14745.6;
    const double lambda = kC / (1602.0e6 - 3 * 0.5625e6);
    const ObsValue* v = e.sats[0].FindObs("1C");
    ASSERT_NE(v, nullptr);
    // GLONASS code times carry the leap seconds of the file's UTC record.
    EXPECT_NEAR(v->codeTime, (base + 10.0) / kC + 17.0, 1e-12);
    EXPECT_NEAR(v->phase, base / lambda + 3.25, 1e-6);
    EXPECT_NEAR(v->rangeRate, (-400.0 + 0.25) * 10000.0 / lambda, 1e-6);
}

}  // namespace formats_kelo_file_read_tests
