// The network core's base records and run framing: the sixteen-record table,
// what a moved base keeps, resets, the passes' first-run files in the core's
// work folder, the antenna height of a site record, creation and the GLONASS
// channel table.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "services/aux_data_server.h"
#include "support/ephemeris_source_stub.h"
#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "input/wgs84_reference.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_debug_files.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_postfit.h"

namespace vrs_vrs_core_records_tests {

namespace {

// Drives a VrsCore through its public calls, then checks the outcome in its record arrays, filter
// blocks, trace log and folders. The record tests share a fixture that creates the core in a
// scratch work folder and makes a second scratch folder the current one, so a file written to the
// wrong place shows up. A derived fixture fills two records and their filter blocks before the
// reset tests. The tests of creation and of the GLONASS table build their own cores, because they
// check the start state or need an unprepared table. Expected positions come from a separate
// geodetic conversion, so the engine is not measured against itself.
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// WGS-84 geodetic to ECEF from the tests' own conversion, not the engine's.
Xyz Ecef(double latDeg, double lonDeg, double h)
{
    Xyz p;
    wgs84ref::ToCartesian(latDeg * kDeg, lonDeg * kDeg, h, &p.x, &p.y, &p.z);
    return p;
}

// A NaN coordinate makes the result NaN, which fails EXPECT_LT and EXPECT_EQ alike, so a broken
// position cannot pass as a near one.
double Distance(const Xyz& a, const Xyz& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// A file that does not exist gives an empty string, so a missing log appears as a text not found
// or a count of 0.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap, as the search resumes behind the last match: "aa" is found
// twice in "aaaa". The searched text must not be empty, or the position would never advance.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Pairs CreateVrsCore with DeleteVrsCore, so that a core is released by its own counterpart even
// when an assertion leaves the test early.
struct CoreDeleter {
    void operator()(VrsCore* core) const { DeleteVrsCore(core); }
};
using CorePtr = std::unique_ptr<VrsCore, CoreDeleter>;

// Member order matters: core_ takes its path from work_ and so must be declared after it.
// Destruction runs backwards, so the core is gone before the services and both folders.
class VrsCoreRecords : public ::testing::Test {
protected:
    testsupport::VrsLogScratch log_;  // also the current folder
    testsupport::ScratchDir work_;
    std::unique_ptr<AuxDataServer> services_ = std::make_unique<AuxDataServer>();
    // No option file and no state ring: the tests built on this fixture start from the core's
    // default options.
    CorePtr core_{CreateVrsCore(nullptr, nullptr, false, work_.Path())};

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can use core_ without
        // checking it again.
        ASSERT_NE(core_, nullptr);
        core_->SetDebugLog(true);
    }
    // Reads the file anew at each call while the core is still alive, so a trace line has to be on
    // disk by the time the traced call returns.
    std::string Log() const { return ReadAll(work_.File("pc_test.log")); }
    // Station k of a row 20 km apart along a parallel.
    static Xyz Station(int k) { return Ecef(48.0, 11.0 + 0.27 * k, 500.0); }
    // Passes on SetBaseCoord's answer: 0 for a new base, 1 for a known id that was given a
    // position again, -1 for a refusal.
    int Add(int id, const Xyz& p) { return core_->SetBaseCoord(id, p, 0, *services_); }
};

// Ids 100 to 115 take records 0 to 15 in order. Id 200 is refused while the table is full and gets
// record 5 once id 105 has left it.
TEST_F(VrsCoreRecords, SixteenRecordsThenRefusalUntilOneIsRemoved)
{
    for (int k = 0; k < kVrsMaxBases; ++k) {
        EXPECT_EQ(Add(100 + k, Station(k)), 0);
        EXPECT_EQ(core_->RecordOf(100 + k), k);
    }
    EXPECT_EQ(Count(Log(), "] SetBaseCoord"), kVrsMaxBases);
    // The leading line break ties the match to the start of a line. Numbers are padded to two
    // places: record 5 prints as " 5", while 115 simply runs wider.
    EXPECT_NE(Log().find("\n[iBase: 115][recNum: 15] SetBaseCoord"), std::string::npos);

    EXPECT_EQ(Add(200, Station(16)), -1);
    EXPECT_NE(Log().find("\n[iBase: 200][] NoPlaceForNewBase"), std::string::npos);
    EXPECT_EQ(core_->RecordOf(200), -1);
    // The refused base must not have overwritten a record.
    for (int k = 0; k < kVrsMaxBases; ++k) EXPECT_LT(Distance(core_->bases[k].position, Station(k)), 1e-9);

    EXPECT_EQ(core_->RemoveBase(105), 0);
    EXPECT_EQ(core_->RemoveBase(105), -1);
    // 3600 degrees lies outside the range of longitudes and latitudes, so it marks a record
    // without coordinates; a new core holds the same value in each record.
    EXPECT_EQ(core_->baseLonLatDeg[5][0], 3600.0);
    EXPECT_EQ(core_->baseLonLatDeg[5][1], 3600.0);
    EXPECT_EQ(Distance(core_->baseXyz[5], Xyz()), 0.0);
    EXPECT_EQ(core_->baseHeight[5], 0.0);

    EXPECT_EQ(Add(200, Station(16)), 0);
    EXPECT_EQ(core_->RecordOf(200), 5);
    EXPECT_NE(Log().find("\n[iBase: 200][recNum:  5] SetBaseCoord"), std::string::npos);
}

// -1 marks a free record: as an id it would be found in every free slot.
TEST_F(VrsCoreRecords, FreeRecordMarkIsNoBaseId)
{
    EXPECT_EQ(Add(-1, Station(0)), -1);
    // The sixteen records are free and carry id -1 here, so a bare comparison of ids would answer
    // 0.
    EXPECT_EQ(core_->RecordOf(-1), -1);
    EXPECT_EQ(core_->RemoveBase(-1), -1);
    // The id is valid, but the position is not. The loop below shows that the refusal came before
    // a record was taken.
    EXPECT_EQ(Add(3, Xyz{NAN, 0.0, 0.0}), -1);
    for (const VrsBase& b : core_->bases) EXPECT_EQ(b.id, -1);
}

// Site data and code bias belong to the station and survive a move. The epoch flag, carrier offset
// flag, processed flag and health belong to the old position and are dropped.
TEST_F(VrsCoreRecords, KnownIdMovesAndKeepsSiteAndBias)
{
    ASSERT_EQ(Add(7, Station(0)), 0);
    SiteInfo site;
    site.header[3] = 42;
    core_->SetSiteInfo(7, site, *services_);
    core_->SetCodeBias(7, 0.4);
    core_->SetCodeBias(8, 9.0);  // no such base
    // Refers to the slot in the table, not to base 7, so the same reference shows what id 9 finds
    // there after the removal.
    VrsBase& b = core_->bases[0];
    b.hasEpoch = true;
    b.carrierCodeOffsetSet = true;
    b.processedBefore = true;
    core_->health[0].health = 3.0;

    const Xyz moved = Ecef(47.5, 12.25, 610.0);
    EXPECT_EQ(core_->SetBaseCoord(7, moved, 1, *services_), 1);
    EXPECT_NE(Log().find("\n[iBase:  7][recNum:  0] BaseCoordChanged"), std::string::npos);
    EXPECT_EQ(b.siteInfo.header[3], 42);
    EXPECT_EQ(b.codeBias, 0.4);
    EXPECT_FALSE(b.hasEpoch || b.carrierCodeOffsetSet || b.processedBefore);
    EXPECT_EQ(core_->health[0].health, 0.0);
    // The third argument of SetBaseCoord ends up here; the first call passed 0.
    EXPECT_EQ(core_->baseFlag[0], 1);
    EXPECT_LT(Distance(core_->baseXyz[0], moved), 1e-9);
    // Longitude comes first in this array, whereas Ecef takes latitude first. The tolerance of
    // 1e-8 degrees is about a millimetre on the ground.
    EXPECT_NEAR(core_->baseLonLatDeg[0][0], 12.25, 1e-8);
    EXPECT_NEAR(core_->baseLonLatDeg[0][1], 47.5, 1e-8);
    EXPECT_NEAR(core_->baseHeight[0], 610.0, 1e-4);
    // The bias sent to the unknown id 8 must not have landed in a free record.
    for (int r = 1; r < kVrsMaxBases; ++r) EXPECT_EQ(core_->bases[r].codeBias, 0.0);

    // A record freed and taken again starts with a fresh site and bias.
    ASSERT_EQ(core_->RemoveBase(7), 0);
    ASSERT_EQ(Add(9, Station(1)), 0);
    EXPECT_EQ(b.siteInfo.header[3], 0);
    EXPECT_EQ(b.codeBias, 0.0);
}

// Gives two records a value in each place a reset may clear, so that a cleared value differs from
// one that was never set.
class VrsCoreReset : public VrsCoreRecords {
protected:
    void SetUp() override
    {
        VrsCoreRecords::SetUp();
        core_->filt.space.SetCodeBias(true);
        for (int r = 0; r < 2; ++r) {
            ASSERT_EQ(Add(r, Station(r)), 0);
            VrsBase& b = core_->bases[r];
            // Set on record 0 and clear on record 1, so a reset that forced the flag either way
            // would be noticed.
            b.hasEpoch = r == 0;
            b.epoch.time = GpsTime(2000, 3600.0);
            b.epoch.satCount = 5;
            b.previousTime = GpsTime(2000, 3599.0);
            b.modelSet.Insert(4);
            core_->health[r] = VrsBaseHealth{2.5, 3};
            // Asserted because the tests later check that these blocks are gone, which would hold
            // trivially if they had never been created.
            ASSERT_TRUE(core_->filt.space.EnsureClock(r, 10.0, 1.0));
            ASSERT_TRUE(core_->filt.space.EnsureCodeBias(r, 10.0, 2.0));
        }
    }
};

TEST_F(VrsCoreReset, ZeroChangesNothing)
{
    core_->Reset(0);
    for (int r = 0; r < 2; ++r) {
        const VrsBase& b = core_->bases[r];
        EXPECT_EQ(b.epoch.satCount, 5);
        EXPECT_TRUE(b.epoch.time.IsValid() && b.previousTime.IsValid());
        EXPECT_TRUE(b.modelSet.Contains(4));
        EXPECT_EQ(core_->health[r].health, 2.5);
        EXPECT_EQ(core_->health[r].resetCount, 3);
        EXPECT_TRUE(core_->filt.space.clockBases.Contains(r));
        EXPECT_TRUE(core_->filt.space.codeBiasBases.Contains(r));
    }
}

TEST_F(VrsCoreReset, AllEmptiesBuffersAndKeepsEpochFlag)
{
    // 255 sets all eight low bits of the reset word.
    core_->Reset(255);
    for (int r = 0; r < 2; ++r) {
        const VrsBase& b = core_->bases[r];
        EXPECT_EQ(b.epoch.UsedSatellites(), 0);
        EXPECT_FALSE(b.epoch.time.IsValid() || b.previousTime.IsValid());
        EXPECT_TRUE(b.modelSet.Empty());
        EXPECT_EQ(b.hasEpoch, r == 0);
        EXPECT_EQ(core_->health[r].health, 0.0);
        EXPECT_EQ(core_->health[r].resetCount, 0);
        EXPECT_FALSE(core_->filt.space.clockBases.Contains(r));
        EXPECT_FALSE(core_->filt.space.codeBiasBases.Contains(r));
    }
}

// A per-base word reaches the filter blocks it names at every base, zeroes
// the health and leaves the buffered epochs alone.
TEST_F(VrsCoreReset, PerBaseWordActsOnItsBlocksOnly)
{
    // Bit 0x20 names the clock blocks and leaves the code biases, which bit 0x80 removes below.
    core_->Reset(0x20);
    for (int r = 0; r < 2; ++r) {
        const VrsBase& b = core_->bases[r];
        EXPECT_FALSE(core_->filt.space.clockBases.Contains(r));
        EXPECT_TRUE(core_->filt.space.codeBiasBases.Contains(r));
        EXPECT_EQ(b.epoch.satCount, 5);
        EXPECT_TRUE(b.previousTime.IsValid());
        EXPECT_TRUE(b.modelSet.Contains(4));
        EXPECT_EQ(core_->health[r].health, 0.0);
    }
    core_->Reset(0x80);
    for (int r = 0; r < 2; ++r) EXPECT_FALSE(core_->filt.space.codeBiasBases.Contains(r));
}

TEST_F(VrsCoreRecords, PassesWorkInTheWorkFolderOnly)
{
    const std::string event = work_.File(kVrsEventFileName);
    const std::string fixed = work_.File(kVrsFixedFileName);
    // The gain has to stay the same through all steps, although the smoothing interval in the
    // options goes from 5 to 1.
    const double gain = core_->filt.contrastRatio.Gain();
    struct Step {
        int pass;
        bool adjust;
        int passState;
        bool sink;
        bool filesAfter;
        int minElevation;
        int ratioInterval;
    };
    // The steps run on one core, so order counts. Pass 1 with adjust sets 15 and 5, pass 2 with
    // adjust sets 10 and 1, and the later steps without adjust keep 10 and 1, even back in pass 1.
    // Pass 3 ends in state 0 but leaves the files in place; pass 0 removes them.
    const Step steps[] = {
        {1, true, 1, true, true, 15, 5},   {2, true, 2, false, true, 10, 1},
        {1, false, 1, true, true, 10, 1},  {3, false, 0, false, true, 10, 1},
        {2, false, 2, false, true, 10, 1}, {0, false, 0, false, false, 10, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pass);
        core_->SetPass(s.pass, s.adjust);
        EXPECT_EQ(core_->passState, s.passState);
        EXPECT_EQ(core_->firstRun, s.sink ? &core_->firstRunFiles : nullptr);
        EXPECT_EQ(core_->firstRunFiles.whatToDo, s.passState);
        EXPECT_EQ(plat::FileExists(event), s.filesAfter);
        EXPECT_EQ(plat::FileExists(fixed), s.filesAfter);
        EXPECT_EQ(core_->vrsOptions.minElevationToFix, s.minElevation);
        EXPECT_EQ(core_->vrsOptions.ambigRatioSmoothInterval, s.ratioInterval);
        EXPECT_EQ(core_->filt.contrastRatio.Gain(), gain);
        // Bare names resolve against the current folder, which must stay free of both files.
        EXPECT_FALSE(plat::FileExists(kVrsEventFileName) || plat::FileExists(kVrsFixedFileName));
    }
}

// Every fixed-name file a run writes with the debug outputs on lands in the
// work folder, none in the current folder (the log scratch).
TEST_F(VrsCoreRecords, FixedNameFilesGoToTheWorkFolderOnly)
{
    // Comes before the writers, which are free functions that take neither the core nor a folder.
    core_->SetDebugFlag(true);
    VrsLogError("broken\n");
    VrsStackDump("FilterAndFix");
    VrsWritePostfitEpoch(2200, 345612.0);
    VrsWritePostfitLine(VrsPostfitStream::kCarrier1, 0, 3, 0.01);
    const double value = 1.5;
    VrsSatSet sats;
    sats.Insert(3);
    VrsWriteEquationFile(kVrsL1CarrFile, GpsTime(2200, 345612.0), 0, sats, &value);
    VrsWriteSmootherFiles(GpsTime(2200, 345612.0), core_->smoothers, &core_->gloChannels);
    VrsSetMatrixDump(true);
    EXPECT_EQ(core_->filt.TimeUpdate(1.0, core_->Geometry(), nullptr), 1);
    VrsSetMatrixDump(false);
    // Closing first puts buffered text on disk before the files are looked up and carr1.pfr is
    // read.
    VrsClosePostfitFiles();
    VrsCloseDebugFiles();
    const char* const files[] = {"pc_test.log", "---!!!-ERROR-!!!---", "stack.out", "carr1.pfr", "carr2.pfr",
                                 "code1.pfr",   "code2.pfr",           "L1carr.out", "smoothCarrL2vel.out",
                                 "q.mat",       "update.mat",          "project.mat"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(plat::FileExists(work_.File(name)));
    }
    // An empty listing also catches stray files whose names are missing from the list above.
    EXPECT_EQ(plat::ListFiles(log_.Path()), std::vector<std::string>{});
    EXPECT_NE(ReadAll(work_.File("carr1.pfr")).find("Base:  0 Sat:  3 Pfit:  0.010000"), std::string::npos);
}

// The engine's own round trip through geodetic coordinates stops within a
// centimetre step, so absolute positions are held to 0.1 mm; displacements
// between site records do not see that error.
TEST_F(VrsCoreRecords, SiteInfoLiftsPositionAlongTheNormalOnce)
{
    const Xyz marker = Ecef(48.0, 11.0, 500.0);
    // Unit vector of the ellipsoid normal at the marker, so multiplying it by a height in metres
    // gives the shift in ECEF.
    const Xyz normal{std::cos(48.0 * kDeg) * std::cos(11.0 * kDeg), std::cos(48.0 * kDeg) * std::sin(11.0 * kDeg),
                     std::sin(48.0 * kDeg)};
    ASSERT_EQ(Add(4, marker), 0);
    const VrsBase& b = core_->bases[0];
    // Taken from the core after the base is added, so later comparisons are free of the engine's
    // own conversion error.
    const double latitude = b.geodetic[0], longitude = b.geodetic[1], height = b.geodetic[2];
    const double lonLat[2] = {core_->baseLonLatDeg[0][0], core_->baseLonLatDeg[0][1]};
    struct Case {
        double height;
        double lifted;  // the height the position then includes
    };
    // Repeats must not add up; a negative or unusable height lifts nothing.
    const Case cases[] = {{1.5, 1.5}, {1.5, 1.5}, {2.0, 2.0}, {0.0, 0.0}, {-1.0, 0.0}, {NAN, 0.0}, {1.5, 1.5}};
    Xyz previous = marker;
    double previousLift = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        SiteInfo site;
        site.dAntHeight = c.height;
        core_->SetSiteInfo(4, site, *services_);
        EXPECT_LT(Distance(b.position, Ecef(48.0, 11.0, 500.0 + c.lifted)), 1e-4);
        Xyz expected = normal;
        // Only the change of height moves the position: from 1.5 to 2.0 it shifts by +0.5 m, from
        // 2.0 to 0.0 by -2.0 m.
        expected *= c.lifted - previousLift;
        expected += previous;
        // With an unchanged lift the position must stay identical to the last bit, as when -1.0
        // follows 0.0. The first case skips the tight bound below, because its starting point is
        // the marker and not the result of a site record.
        if (c.lifted == previousLift) {
            EXPECT_EQ(Distance(b.position, previous), 0.0);
        } else if (&c != &cases[0]) {
            EXPECT_LT(Distance(b.position, expected), 1e-8);
        }
        EXPECT_EQ(b.geodetic[0], latitude);
        EXPECT_EQ(b.geodetic[1], longitude);
        EXPECT_NEAR(b.geodetic[2], height + c.lifted, 1e-9);
        // The height is stored as given even when it lifts nothing, so -1.0 is found again. NAN
        // never equals itself, so both sides are false for it.
        EXPECT_EQ(b.siteInfo.dAntHeight == c.height, !std::isnan(c.height));
        // The core's own base arrays keep describing the marker; only the record's position and
        // geodetic height include the antenna.
        EXPECT_EQ(Distance(core_->baseXyz[0], marker), 0.0);
        EXPECT_EQ(core_->baseHeight[0], height);
        EXPECT_EQ(core_->baseLonLatDeg[0][0], lonLat[0]);
        EXPECT_EQ(core_->baseLonLatDeg[0][1], lonLat[1]);
        previous = b.position;
        previousLift = c.lifted;
    }
    // A new position of the base is the marker again: the kept height is
    // applied once more by the next site record.
    ASSERT_EQ(Add(4, marker), 1);
    EXPECT_EQ(Distance(b.position, marker), 0.0);
    SiteInfo site;
    site.dAntHeight = 1.5;
    core_->SetSiteInfo(4, site, *services_);
    EXPECT_LT(Distance(b.position, Ecef(48.0, 11.0, 501.5)), 1e-4);

    core_->SetSiteInfo(5, site, *services_);  // no such base
    for (int r = 1; r < kVrsMaxBases; ++r) EXPECT_EQ(core_->bases[r].siteInfo.dAntHeight, 0.0);
}

TEST(VrsCoreCreate, HolderKindOptionFilesAndStartState)
{
    testsupport::VrsLogScratch log;
    // Opened before the cores are built, because the reset lines counted at the end are written
    // during their creation.
    VrsOpenLog("start.log");
    VrsSetFileLog(true);
    const std::string ini = log.Path() + "/vrs.ini";
    {
        // The temporary stream closes at the end of the statement, so the option is on disk before
        // a core reads the file.
        std::ofstream(ini) << "<minElevationToFix> 20\n";
    }
    for (const bool ring : {false, true}) {
        SCOPED_TRACE(ring);
        CorePtr core(CreateVrsCore(ini.c_str(), nullptr, ring, "work"));
        ASSERT_NE(core, nullptr);
        EXPECT_TRUE(core->IsValid());
        // Together with the next check this shows that the holder is of exactly the requested
        // kind.
        EXPECT_EQ(dynamic_cast<VrsStateRing*>(core->stateHolder.get()) != nullptr, ring);
        EXPECT_EQ(dynamic_cast<VrsStateSingle*>(core->stateHolder.get()) != nullptr, !ring);
        EXPECT_EQ(core->workFolder, "work");
        EXPECT_EQ(core->vrsOptions.minElevationToFix, 20);
        EXPECT_EQ(core->passState, 0);
        EXPECT_FALSE(core->firstEpochDone || core->stateFilled);
        for (int r = 0; r < kVrsMaxBases; ++r) {
            EXPECT_EQ(core->bases[r].id, -1);
            EXPECT_NE(core->bases[r].longCodeSmoother, nullptr);
            EXPECT_EQ(core->baseLonLatDeg[r][0], 3600.0);
            EXPECT_EQ(core->baseLonLatDeg[r][1], 3600.0);
            for (const SlotSmoother& slot : core->smoothers[r].slots) EXPECT_EQ(slot.recNum, r);
        }
        for (const ContrastRatioFilter& f : core->fixAlg2.ratioFilter) {
            EXPECT_EQ(f.Value(), 0.0);
            EXPECT_DOUBLE_EQ(f.Gain(), 1.0 / 3.0);
        }
    }
    // One reset line for the filter's ratio filter, two for each of the
    // second algorithm's 64, per core.
    EXPECT_EQ(Count(ReadAll("start.log"), ContrastRatioFilter::kResetTrace), 2 * 129);
    // Called directly, since a unique_ptr does not invoke its deleter on a null pointer.
    DeleteVrsCore(nullptr);
}

// A GLONASS channel per host number, distinct for every entry.
class ChannelStub : public testsupport::EphemerisSourceStub {
public:
    // Host numbers 33 to 64 give -7 to 24. The 99 lies outside that range and exposes a lookup
    // with a wrong satellite number.
    int GetGloChannel(int sat) override { return sat >= 33 && sat <= 64 ? sat - 40 : 99; }
    bool GetSatPosition(int, const GpsTime&, Xyz*, Xyz*, double*, double*, int*, int*, bool, int16_t*,
                        Xyz*) override
    {
        return false;
    }
};

TEST(VrsCoreGlonass, ChannelsLoadedForAllThirtyTwoEntries)
{
    testsupport::VrsLogScratch log;
    auto core = std::make_unique<VrsCore>();
    // 77 is neither a channel of the stub nor its 99, so an entry that was never loaded can be
    // told from one loaded wrongly.
    core->gloChannels.fill(77);
    ChannelStub eph;
    core->LoadGlonassChannels(eph);
    // Entry i belongs to host number 33 + i, and 33 + i - 40 = i - 7: entry 0 holds -7 and entry
    // 31 holds 24.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(core->gloChannels[i], i - 7) << "entry " << i;
}

}  // namespace

}  // namespace vrs_vrs_core_records_tests
