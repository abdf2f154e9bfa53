#include "formats/vimo_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chipdecoder/vimo_stream.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace formats_vimo_file_tests {

namespace {

using testsupport::ScratchDir;
using namespace vimotest;

constexpr double kC = 299792458.0;
constexpr double kLambda1 = 0.1902936727983649;
constexpr int kWeek = 1590;

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A decoder that hands out prepared records, as a test wants them.
class FakeDecoder : public vimodec_EngineClass {
public:
    struct Record {
        int32_t kind;
        std::vector<uint8_t> bytes;
    };
    explicit FakeDecoder(const std::vector<Record>* records) : records_(records) {}
    virtual ~FakeDecoder() = default;
    void Reset() override { next_ = 0; }
    int32_t ReadMessage(int32_t* kind) override
    {
        if (next_ >= records_->size()) {
            *kind = kVimoNone;
            return -1;
        }
        current_ = next_++;
        *kind = (*records_)[current_].kind;
        return 0;
    }
    bool GetMessage(void* buffer, uint32_t size) override
    {
        const auto& r = (*records_)[current_];
        if (size < r.bytes.size()) return false;
        std::memcpy(buffer, r.bytes.data(), r.bytes.size());
        return true;
    }
    int32_t EndOfStream(int32_t* kind) override
    {
        *kind = kVimoNone;
        return 0;
    }

private:
    const std::vector<Record>* records_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
};

class FakeSource : public VimoDecoderSource {
public:
    vimodec_EngineClass* Create(vimodec_StreamServerClass*) override
    {
        if (failCreate) return nullptr;
        ++alive;
        return new FakeDecoder(&records);
    }
    void Delete(vimodec_EngineClass* d) override
    {
        --alive;
        delete static_cast<FakeDecoder*>(d);
    }
    template <class T>
    void Add(int32_t kind, const T& record)
    {
        std::vector<uint8_t> b(sizeof record);
        std::memcpy(b.data(), &record, sizeof record);
        records.push_back({kind, b});
    }
    std::vector<FakeDecoder::Record> records;
    bool failCreate = false;
    int alive = 0;
};

struct Channel {
    uint32_t sat;
    double travelTime;
    double phase = 0.0;
    uint8_t signalFlags = 0;
    uint16_t restarts = 1;
};

VimoEpochRecord Epoch(double tow, const std::vector<Channel>& channels, uint8_t clockRestart = 0)
{
    VimoEpochRecord e{};
    e.week = kWeek;
    e.tow = tow;
    e.navValidity = 2;
    e.clockRestart = clockRestart;
    e.count = static_cast<uint32_t>(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        VimoChannelEntry& c = e.channels[k];
        c.sat = channels[k].sat;
        c.travelTime = channels[k].travelTime;
        c.phase = channels[k].phase;
        c.one = 1;
        c.restartCount = static_cast<uint8_t>(channels[k].restarts);
        c.restartCount16 = channels[k].restarts;
        c.doppler = -1200.5;
        c.cn0 = 44;
        c.channel = static_cast<uint8_t>(k);
        c.signalFlags = channels[k].signalFlags;
    }
    return e;
}

// A steady satellite: travel time growing by 1e-7 s each second (30 m/s),
// its phase following the code exactly.
double SteadyTravelTime(double tow) { return 0.07 + 1e-7 * (tow - 100.0); }
double PhaseOf(double travelTime, double offsetCycles = 0.0)
{
    return (kC * travelTime - 1000.0) / kLambda1 + offsetCycles;
}

// One satellite's observation in the converted epochs, by time of week.
struct Seen {
    bool present = false;
    uint8_t flags = 0;
    double codeTime = 0;
    uint8_t phaseCounter = 0;
};

class VimoFileFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = dir.File("site10070101.bin");
        WriteFile(log, std::string(4096, '\x55'));
    }
    // Opens the log through the fake decoder; scans first when asked.
    void Open(VimoFile& f, bool scan)
    {
        f.SetDecoderSource(&source);
        f.SetFileName(NEP_FILE_CHIP_BINARY, log.c_str());
        ASSERT_TRUE(f.Open()) << f.GetLastError();
        if (scan) {
            EXPECT_EQ(f.ScanFile(true), 0);
        }
        f.Rewind(false);
    }
    // Every epoch of the conversion pass: satellite sat by time of week.
    std::map<double, Seen> Convert(bool scan, int sat)
    {
        VimoFile f;
        Open(f, scan);
        std::map<double, Seen> out;
        ObsEpoch e;
        ObsHeader changes;
        int guard = 0;
        while (f.HasEpoch() && ++guard < 1000) {
            e.Clear();
            f.ReadEpoch(&e, &changes);
            Seen s;
            if (SatObs* o = e.FindSat(sat)) {
                const ObsValue* v = o->FindObs("1C");
                s = {true, v->flags, v->codeTime, v->phaseCounter};
            }
            out[e.time.GetSecOfWeek()] = s;
            f.NextEpoch(false);
        }
        EXPECT_LT(guard, 1000);
        return out;
    }
    ScratchDir dir;
    std::string log;
    FakeSource source;
};

} // namespace

TEST(VimoSiteText, FieldsOfTheCompanionLines)
{
    struct Case {
        const char* text;
        size_t items;
        VimoSiteItem last;
    };
    const Case cases[] = {
        // Nine fields: every value.
        {"1590,345600,-3978241.5,3382840.25,3649900.75,60,1.5,0.25,0.75\n", 1,
         {1590, 345600, -3978241.5, 3382840.25, 3649900.75, 60, 1.5, 0.25, 0.75}},
        // Four fields (three commas) give no item.
        {"1590,345600,1,2\n", 0, {}},
        // Five fields: Z is the previous line's.
        {"1590,100,1,2,3,4,5,6,7\n1591,200,8,9,10\n", 2, {1591, 200, 8, 9, 3, 0, 0, 0, 0}},
        // Carriage returns and what follows them are cut, empty lines skipped;
        // numbers read like atoi/atof (blanks, sign, leading number) whatever the locale.
        {"\n1590, 7x,+1.5e2,-2,3.25,12,0.5,0,1.5\r,9\r\n\r\n", 1, {1590, 7, 150, -2, 3.25, 12, 0.5, 0, 1.5}},
        // A field that is no number reads 0; out-of-range integers too.
        {"abc,99999999999,x,1,2,3,4,5,6\n", 1, {0, 0, 0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto items = ParseVimoSiteText(c.text);
        ASSERT_EQ(items.size(), c.items);
        if (items.empty()) continue;
        const VimoSiteItem& i = items.back();
        EXPECT_EQ(i.week, c.last.week);
        EXPECT_EQ(i.tow, c.last.tow);
        EXPECT_DOUBLE_EQ(i.x, c.last.x);
        EXPECT_DOUBLE_EQ(i.y, c.last.y);
        EXPECT_DOUBLE_EQ(i.z, c.last.z);
        EXPECT_EQ(i.duration, c.last.duration);
        EXPECT_DOUBLE_EQ(i.height, c.last.height);
        EXPECT_DOUBLE_EQ(i.eccentricity, c.last.eccentricity);
        EXPECT_DOUBLE_EQ(i.azimuth, c.last.azimuth);
    }
}

TEST_F(VimoFileFake, TravelTimeJumpIsDroppedAndTheNextEpochTestedAgainstTheNewValue)
{
    for (int t = 100; t <= 106; ++t) {
        double tt = SteadyTravelTime(t);
        if (t >= 103) tt += 1e-5;   // 3 km at once
        source.Add(kVimoEpoch, Epoch(t, {{5, tt}, {7, SteadyTravelTime(t) + 0.001}}));
    }
    const auto seen = Convert(false, 5);
    ASSERT_EQ(seen.size(), 7u);
    for (const auto& [tow, s] : seen) EXPECT_EQ(s.present, tow != 103) << tow;
    EXPECT_DOUBLE_EQ(seen.at(104).codeTime, SteadyTravelTime(104) + 1e-5);
}

TEST_F(VimoFileFake, RateTestAgainstTheMeanChange)
{
    // A steady rate, then one epoch 90 m/s off it (above 60 m/s, below
    // 1000 m/s): a weak signal is dropped there, a good one stays.
    struct Case {
        uint8_t flagsAtJump;
        double offset;
        bool kept;
    };
    const Case cases[] = {{0, 3e-7, true}, {0x01, 3e-7, false}, {0x01, 1e-7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flagsAtJump) << " " << c.offset);
        source.records.clear();
        for (int t = 100; t <= 104; ++t) {
            const double tt = SteadyTravelTime(t) + (t == 103 ? c.offset : 0.0);
            source.Add(kVimoEpoch, Epoch(t, {{9, tt, 0.0, static_cast<uint8_t>(t == 103 ? c.flagsAtJump : 0)}}));
        }
        const auto seen = Convert(false, 9);
        EXPECT_EQ(seen.at(103).present, c.kept);
        if (c.kept && c.flagsAtJump != 0) {
            EXPECT_EQ(seen.at(103).flags & 0x0C, 0x0C);
        }
        EXPECT_TRUE(seen.at(104).present);
    }
}

TEST_F(VimoFileFake, CodeMinusPhaseJumpSetsLossOfLockAndCountsIt)
{
    // 200 cycles (38 m) of phase lost at 103 and never regained.
    for (int t = 100; t <= 105; ++t) {
        const double tt = SteadyTravelTime(t);
        source.Add(kVimoEpoch, Epoch(t, {{12, tt, PhaseOf(tt, t >= 103 ? -200.0 : 0.0)}}));
    }
    const auto seen = Convert(true, 12);
    for (const auto& [tow, s] : seen) {
        SCOPED_TRACE(tow);
        ASSERT_TRUE(s.present);
        // The first epoch starts the phase; the jump restarts it once.
        const bool lost = tow == 100 || tow == 103;
        EXPECT_EQ((s.flags & ObsValue::kLossOfLock) != 0, lost);
        // Restart counter 1 plus the jumps seen.
        EXPECT_EQ(s.phaseCounter, tow >= 103 ? 2 : 1);
    }
}

TEST_F(VimoFileFake, LongGapResetsTheTravelTimeHistory)
{
    // The travel time moves by 10 ms across the gap: after more than 600 s
    // the history is forgotten, after less it is a jump.
    for (const int gap : {700, 500}) {
        SCOPED_TRACE(gap);
        source.records.clear();
        for (int t = 100; t <= 102; ++t) source.Add(kVimoEpoch, Epoch(t, {{3, SteadyTravelTime(t)}}));
        source.Add(kVimoEpoch, Epoch(102 + gap, {{3, SteadyTravelTime(102) + 0.01}}));
        const auto seen = Convert(false, 3);
        EXPECT_EQ(seen.at(102 + gap).present, gap > 600);
    }
}

TEST_F(VimoFileFake, ObservationsBetweenAGapAndAClockRestartAreFlagged)
{
    // A 7 s gap before 112, the clock restarted at 114 (2 s later) or at 237
    // (125 s later, too late to blame the gap; epochs 5 s apart are no gap).
    for (const int restart : {114, 237}) {
        SCOPED_TRACE(restart);
        source.records.clear();
        std::vector<int> tows = {100, 101, 102, 103, 104, 105, 112, 113, 114, 115};
        if (restart == 237) {
            tows.resize(6);
            for (int t = 112; t <= 237; t += 5) tows.push_back(t);
        }
        for (int t : tows)
            source.Add(kVimoEpoch, Epoch(t, {{21, SteadyTravelTime(t)}}, t == restart ? 1 : 0));
        const auto seen = Convert(true, 21);
        for (const auto& [tow, s] : seen) {
            SCOPED_TRACE(tow);
            ASSERT_TRUE(s.present);
            const bool marked = restart == 114 && (tow == 112 || tow == 113);
            EXPECT_EQ((s.flags & 0x0C) == 0x0C, marked);
        }
    }
}

TEST_F(VimoFileFake, SiteEventsBeforeTheFirstEpochAndOccupations)
{
    // Moving at 100, a 3 s static occupation ending at 105 (so set up at
    // 102), another of 4 s ending at 110 (set up at 106); an item 10 s before
    // the first epoch is a site event of its own.
    WriteFile(dir.File("site10070101.crw"),
              "1590,90,-3978241.5,3382840.25,3649900.75,0,1.25,0.5,0.125\n"
              "1590,100,1,2,3,0,0,0,0\n"
              "1590,105,1,2,3,3,1.5,0,0\n"
              "1590,110,1,2,3,4,1.5,0,0\n");
    for (int t = 100; t <= 112; ++t) source.Add(kVimoEpoch, Epoch(t, {{5, SteadyTravelTime(t)}}));
    VimoFile f;
    Open(f, false);
    const ObsHeader* h = f.GetHeader();
    EXPECT_EQ(std::string(h->epochDataKinds), "LSTP");

    ObsEpoch e;
    ObsHeader changes;
    f.ReadEpoch(&e, &changes);
    EXPECT_EQ(e.time, GpsTime(kWeek, 90));
    EXPECT_EQ(e.satCount, 0);
    EXPECT_EQ(changes.flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kApproxPosition |
                                 ObsHeader::kAntenna);
    EXPECT_EQ(changes.markerKind, ObsHeader::kMarkerEvent);
    EXPECT_DOUBLE_EQ(changes.firstEpochSeconds, 90.0);
    EXPECT_DOUBLE_EQ(changes.approxPosition[0], -3978241.5);
    EXPECT_FLOAT_EQ(changes.verticalHeight, 1.25f);
    EXPECT_FLOAT_EQ(changes.eccentricity, 0.5f);
    EXPECT_FLOAT_EQ(changes.eccentricityAzimuth, 0.125f);
    // The decoder's epoch is held for the next call.
    f.NextEpoch(false);
    ASSERT_TRUE(f.HasEpoch());

    std::map<int, int> siteStarts;   // time of week -> marker kind
    std::vector<int> navBlocks;
    int guard = 0;
    while (f.HasEpoch() && ++guard < 100) {
        e.Clear();
        f.ReadEpoch(&e, &changes);
        const int tow = static_cast<int>(e.time.GetSecOfWeek());
        EXPECT_EQ(e.satCount, 1) << tow;
        if (changes.flags & ObsHeader::kMarker) siteStarts[tow] = changes.markerKind;
        if (e.hasNavBlock) navBlocks.push_back(tow);
        f.NextEpoch(false);
    }
    const std::map<int, int> expected = {{102, ObsHeader::kMarkerNewSite}, {106, ObsHeader::kMarkerNewSite}};
    EXPECT_EQ(siteStarts, expected);
    EXPECT_EQ(navBlocks, (std::vector<int>{100, 105, 110}));
}

TEST_F(VimoFileFake, HeaderAndEphemerisRules)
{
    VimoEphemerisRecord eph{};
    eph.sat = 17;
    eph.week = kWeek;
    eph.tow = 100;
    eph.toe = 7200;
    eph.toc = 7200;
    eph.sqrtA = 5153.6;
    eph.e = 0.01;
    VimoEphemerisRecord bad = eph;
    bad.sat = 40;   // not a GPS satellite: never stored
    source.Add(kVimoEphemeris, eph);
    source.Add(kVimoEphemeris, bad);
    for (int t = 100; t <= 103; ++t) source.Add(kVimoEpoch, Epoch(t, {{5, SteadyTravelTime(t)}}));

    auto count = [](EphemerisStore& s) {
        int n = 0;
        for (const EphemerisRecord* r = s.BeginIteration(true, true, true); r != nullptr; r = s.NextEphemeris()) ++n;
        return n;
    };
    for (const bool defaultVersion : {true, false}) {
        SCOPED_TRACE(defaultVersion);
        VimoFile f;
        EphemerisStore store;
        f.SetDecoderSource(&source);
        f.SetDataSinks(&store, nullptr);
        f.SetFileName(NEP_FILE_CHIP_BINARY, log.c_str());
        ASSERT_TRUE(f.Open());
        if (!defaultVersion) std::strcpy(f.GetHeader()->receiverVersion, "KFW 3.3.0");
        EXPECT_EQ(f.ScanFile(true), 0);
        EXPECT_EQ(count(store), defaultVersion ? 0 : 1);
        EXPECT_EQ(std::string(f.GetReceiverNumber()), "site");
        EXPECT_EQ(std::string(f.GetReceiverType()), "PocketSurvey 6");
        EXPECT_EQ(f.GetEndTime(), GpsTime(kWeek, 103));
        EXPECT_DOUBLE_EQ(f.GetInterval(), 1.0);
        // Phase never observed: only C1, D1, S1 stay.
        const ObsHeader* h = f.GetHeader();
        EXPECT_EQ(std::string(h->typeLetter, h->typeCount), "SCD");
        EXPECT_EQ(h->obsCountSingle[5][1], 4);
        EXPECT_EQ(std::string(h->epochDataKinds), "STP");
    }
    VimoFile f;
    f.SetDecoderSource(&source);
    f.SetFileName(NEP_FILE_CHIP_BINARY, log.c_str());
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.ScanFile(false), 0);
    EXPECT_EQ(f.GetHeader()->typeCount, 0);
    EXPECT_EQ(f.GetHeader()->systemTypeCount[0], 0);
    EXPECT_TRUE(f.HasCode(0));
    EXPECT_FALSE(f.HasCode(1));
    EXPECT_TRUE(f.HasPhase(0));
    EXPECT_FALSE(f.HasPhase(2));
}

TEST_F(VimoFileFake, HostileDecoderOutputStaysInBounds)
{
    // Channel counts above twelve, satellite ids 0, 33 and huge, times past
    // the week: nothing indexes outside the screen or the epoch.
    VimoEpochRecord e = Epoch(100, {{0, 0.07}, {33, 0.07}, {0xFFFFFFFFu, 0.07}, {32, 0.07}});
    e.count = 0xFFFFFFFFu;
    source.Add(kVimoEpoch, e);
    VimoEpochRecord late = Epoch(700000, {{5, 0.07}});
    source.Add(kVimoEpoch, late);
    const auto seen = Convert(true, 32);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.at(100).present);
}

// A log whose path is 300 characters long is opened under that whole path
// and read as at a short one.
TEST_F(VimoFileFake, LongPathIsOpenedWhole)
{
    const std::string deep = dir.DeepFolder(300, "site10070101.bin") + "/site10070101.bin";
    ASSERT_EQ(deep.size(), 300u);
    std::filesystem::copy_file(log, deep);
    for (int t = 100; t <= 103; ++t) source.Add(kVimoEpoch, Epoch(t, {{12, SteadyTravelTime(t), 0.0}}));
    const auto near = Convert(true, 12);
    ASSERT_EQ(near.size(), 4u);
    log = deep;
    const auto far = Convert(true, 12);
    ASSERT_EQ(far.size(), near.size());
    for (const auto& [t, s] : near) {
        ASSERT_EQ(far.count(t), 1u) << t;
        EXPECT_EQ(far.at(t).present, s.present) << t;
        EXPECT_EQ(far.at(t).codeTime, s.codeTime) << t;
    }
    VimoFile f;
    Open(f, false);
    EXPECT_EQ(std::string(f.GetPath()), deep);
    EXPECT_EQ(std::string(f.GetFileName(NEP_FILE_CHIP_BINARY)), deep);
}

TEST_F(VimoFileFake, NullDecoderGivesStatus47)
{
    source.failCreate = true;
    VimoFile f;
    f.SetDecoderSource(&source);
    f.SetFileName(NEP_FILE_CHIP_BINARY, log.c_str());
    EXPECT_FALSE(f.Open());
    EXPECT_EQ(f.GetLastError(), kStatusChipFileOpen);
    EXPECT_EQ(f.CheckFile(NEP_FILE_CHIP_BINARY, log.c_str()), kStatusChipFileOpen);
    EXPECT_EQ(source.alive, 0);
}

// The real decoder, bound from the chip library as the engine binds it.
TEST(VimoFile, StatusOfLogsThroughTheChipLibrary)
{
    ScratchDir dir;
    Clock clock;
    Meas meas;
    Nav nav;
    Bytes good;
    for (int t = 100; t <= 103; ++t) {
        clock.tow = nav.tow = meas.time = t;
        Append(good, Frame(ClockPayload(clock)));
        for (uint8_t sat : {3, 6, 9, 14}) {
            meas.sat = sat;
            meas.pseudorange = 21000000.0 + 100000.0 * sat;
            Append(good, Frame(MeasPayload(meas)));
        }
        Append(good, Frame(NavPayload(nav)));
    }
    Bytes ephemerisOnly(200, 0);
    ephemerisOnly[0] = 15;
    ephemerisOnly[1] = 9;
    ephemerisOnly.resize(91);
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    const Case cases[] = {
        {"empty", {}, kStatusChipFileOpen},
        {"noise", Bytes(5000, 0x5A), kStatusChipNoEpoch},
        {"records without an epoch", Frame(ephemerisOnly), kStatusChipNoEpoch},
        {"epochs", good, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("site10070101.bin");
        WriteBytes(path, c.bytes);
        EXPECT_EQ(CheckVimofile(path.c_str()), c.status);
        VimoFile f;
        f.SetFileName(NEP_FILE_CHIP_BINARY, path.c_str());
        EXPECT_EQ(f.Open(), c.status == 0);
        EXPECT_EQ(f.GetLastError(), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(f.GetStartTime(), GpsTime(1590, 100));
        EXPECT_EQ(f.GetHeader()->firstEpochWeek, 1590);
        int epochs = 0;
        for (f.Rewind(false); f.HasEpoch() && epochs < 100; f.NextEpoch(false)) {
            ObsEpoch e;
            f.ReadEpoch(&e, nullptr);
            EXPECT_EQ(e.satCount, 4);
            EXPECT_TRUE(e.hasPosition);
            ++epochs;
        }
        // The log's end builds its last second.
        EXPECT_EQ(epochs, 4);
        EXPECT_EQ(f.GetBytesRead(), f.GetFileSize());
    }
    EXPECT_EQ(CheckVimofile(dir.File("missing.bin").c_str()), kStatusChipFileOpen);
    // A RINEX file holds no chip record.
    EXPECT_EQ(CheckVimofile(testsupport::DataFile("delf0010.21o").c_str()), kStatusChipNoEpoch);

    // The factory's kind 4 is the chip-binary file.
    void* object = NepCreateObject(NEP_VIMO_FILE);
    FormatFile* file = AsFormatFile(object);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->CheckFile(NEP_FILE_CHIP_BINARY, dir.File("site10070101.bin").c_str()), 0);
    EXPECT_EQ(file->CheckFile(NEP_FILE_B, "anything"), 0);
    NepDeleteObject(NEP_VIMO_FILE, object);
}

}  // namespace formats_vimo_file_tests
