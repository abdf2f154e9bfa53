/*
 * Runs the processing engine on scratch folders and checks its settings, its site and satellite
 * lists, the exact bytes of its pass files, its trace lines and how it records file failures. Most
 * tests follow one path: option text goes into ini files, the constructor reads them, a pass is
 * opened, solutions or compare records are written, and the files are closed before their bytes
 * are read back. Lists kept in memory hold the byte offset of each record, and they link a writing
 * pass to the one that reads or rewrites it. Tests that use filter states or the trace bind the
 * engine's workspace first.
 */
#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/trace_log.h"
#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace rtk_dgps_processor_tests {

namespace {

using testsupport::OpenPassFilesOf;
using testsupport::ScratchDir;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before an engine reads it.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

constexpr auto& Bytes = testsupport::ReadBytes;

using testsupport::FieldAt;

// An engine on its own scratch ini and work folders.
struct Engine {
    // The folders are declared before the engine, so they are destroyed after it and are still
    // there while the engine closes its files.
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    // The files are written before the engine is made because its constructor reads them. An empty
    // text writes no file, which leaves the engine on its defaults; the messages about missing
    // files are captured so that they don't clutter the test output.
    explicit Engine(const std::string& nepIni = "", const std::string& mainIni = "", const std::string& kintable = "")
    {
        if (!nepIni.empty()) WriteText(ini.File("nep.ini"), nepIni);
        if (!mainIni.empty()) WriteText(ini.File("main.ini"), mainIni);
        if (!kintable.empty()) WriteText(ini.File("kintable.par"), kintable);
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    DGPSProcessor& operator*() { return *engine; }
    DGPSProcessor* operator->() { return engine.get(); }
};

// A solution with few fields set, each to a value that can be told apart in the encoded bytes. The
// seed's lowest bit decides validity, so odd seeds give valid solutions and even ones invalid; the
// seed also goes into the run count and the first baseline component.
EpochSolution Solution(uint32_t ms, int seed)
{
    EpochSolution s;
    s.valid = static_cast<uint8_t>(seed & 1);
    s.resetType = 2;
    s.resetReason = 7;
    s.solutionType = 4;
    s.timeMs = ms;
    s.runCount = seed;
    s.updateSatellites[0] = 9;
    s.updateSatellites[3] = 7;
    s.updateStatus[1] = -2;
    s.baseline[0] = 1234.5 + seed;
    s.baseline[2] = -0.125;
    s.positionSigma = 0.03;
    s.l1Ambiguities = 8;
    s.l2BasisKeys = 6;
    s.ratio = 3.5;
    s.groupFit[1] = 0.75;
    s.clock = -12.0;
    s.searchResult[1] = 1.0;
    s.quality = 2.25;
    return s;
}

// Sites are found by key: a known key is updated or returned, an unknown one is appended. The
// expected sizes after each step tell the two apart.
TEST(DGPSProcessorSitesTest, SiteListRules)
{
    Engine e;
    EXPECT_EQ(e->AddSite(7, 1.0, 2.0, 3.0), 0);
    EXPECT_EQ(e->AddSite(0, 4.0, 5.0, 6.0), 1);
    EXPECT_EQ(e->AddSite(7, 9.0, 9.0, 9.0), 0);  // existing key: its index, nothing added
    ASSERT_EQ(e->sites.size(), 2u);
    EXPECT_EQ(e->sites[0].flags, 1);
    EXPECT_EQ(e->sites[1].flags, 0);
    EXPECT_EQ(e->sites[0].x, 1.0);
    EXPECT_EQ(e->sites[0].sx, 0.05);
    EXPECT_EQ(e->sites[0].type, 3);

    // Sigmas have a floor of 0.1 here: 0.02 and 0.0 are raised to it, while 0.5 is kept. The 0.05
    // that AddSite gives lies below this floor, so the floor belongs to given coordinates.
    e->SetSiteCoord(2, 11, 10.0, 20.0, 30.0, 0.02, 0.5, 0.0);
    const SiteRecord& given = e->sites.back();
    EXPECT_EQ(given.sx, 0.1);
    EXPECT_EQ(given.sy, 0.5);
    EXPECT_EQ(given.sz, 0.1);
    EXPECT_EQ(given.type, 0);
    // Same flags and key: updated in place.
    e->SetSiteCoord(2, 11, 1.0, 2.0, 3.0, 0.3, 0.3, 0.3);
    ASSERT_EQ(e->sites.size(), 3u);
    EXPECT_EQ(e->sites[2].x, 1.0);
    EXPECT_EQ(e->sites[2].sz, 0.3);

    // A record with given coordinates keeps them.
    e->SetSiteParam(11, 5.0, 1.0);
    EXPECT_EQ(e->sites[2].type, 0);
    EXPECT_EQ(e->sites[2].distance, 0.0);

    // Angles: asin((h + 0.01) / d) in degrees.
    e->SetSiteParam(7, 2.0, 0.99);
    EXPECT_EQ(e->sites[0].type, 1);
    EXPECT_NEAR(e->sites[0].angle, 30.0, 1e-12);
    EXPECT_EQ(e->sites[0].distanceSigma, 0.01);
    // Key 99 is new, so a record is added. The height cancels the 0.01 offset and the angle is
    // exactly 0.
    e->SetSiteParam(99, 10.0, -0.01);
    ASSERT_EQ(e->sites.size(), 4u);
    EXPECT_EQ(e->sites[3].angle, 0.0);
    EXPECT_EQ(e->sites[3].sx, 0.01);
    EXPECT_EQ(e->sites[3].flags, 0);

    // Values that give no angle change nothing.
    struct Case { double distance; double height; };
    // The heights 0.995 and −1.02 give ratios of 1.005 and −1.01, just outside the domain of the
    // arcsine. An infinite distance would give a ratio of 0 and so a valid-looking angle, yet it
    // must be refused as well.
    const Case bad[] = {{0.0, 1.0}, {-3.0, 1.0}, {1.0, 0.995}, {1.0, -1.02}, {NAN, 1.0}, {INFINITY, 1.0},
                        {5.0, NAN}};
    for (const Case& c : bad) {
        // Each bad pair is tried on a known key and on an unknown one: the first must keep its 30
        // degrees and the second must not add a record.
        e->SetSiteParam(7, c.distance, c.height);
        e->SetSiteParam(123, c.distance, c.height);
        EXPECT_NEAR(e->sites[0].angle, 30.0, 1e-12) << c.distance << " " << c.height;
        EXPECT_EQ(e->sites.size(), 4u);
    }
}

TEST(DGPSProcessorSitesTest, SystemsSatellitesAndMask)
{
    Engine e;
    const GpsTime t(2100, 0.0);
    // Switching off system 2 excludes none of the 96 satellites, while system 3 excludes those
    // from 65 up and clears the sbas flag.
    e->EnableSystem(2, false);
    for (int sv = 1; sv <= 96; ++sv) EXPECT_FALSE(e->Data().IsExcluded(sv, t)) << sv;
    e->EnableSystem(3, false);
    for (int sv = 1; sv <= 96; ++sv) EXPECT_EQ(e->Data().IsExcluded(sv, t), sv >= 65) << sv;
    EXPECT_FALSE(e->systems.sbas);
    EXPECT_TRUE(e->systems.gps);
    e->EnableSystem(3, true);
    EXPECT_FALSE(e->Data().IsExcluded(70, t));
    EXPECT_TRUE(e->systems.sbas);
    e->EnableSatellite(12, false);
    EXPECT_TRUE(e->Data().IsExcluded(12, t));

    // The span excludes satellite 40 only within its times: second 99 is outside and 150 inside.
    // The null span that follows must be accepted without a crash.
    const SatelliteSpan span{2100, 100.0, 2100, 200.0, 40};
    e->AddSatelliteSpan(&span);
    EXPECT_FALSE(e->Data().IsExcluded(40, GpsTime(2100, 99.0)));
    EXPECT_TRUE(e->Data().IsExcluded(40, GpsTime(2100, 150.0)));
    e->AddSatelliteSpan(nullptr);

    struct Case { double degrees; int stored; };
    // The mask is cut toward zero, not rounded down: −3.7 is stored as −3, where a floor would
    // give −4.
    const Case masks[] = {{12.9, 12}, {-3.7, -3}, {0.0, 0}};
    for (const Case& c : masks) {
        e->SetElevationMask(c.degrees);
        EXPECT_EQ(e->mainIni.values.elevationMask, c.stored);
    }
    // Converting NaN to an integer is undefined in C++, so it must be caught before the cast. The
    // 0 expected here is also what the last case stored.
    e->SetElevationMask(NAN);
    EXPECT_EQ(e->mainIni.values.elevationMask, 0);

    // Occupations: rover ones are counted by kind, others ignored.
    TimeTaggedRecord occ;
    occ.time = GpsTime(2100, 10.0);
    e->AddOccupation(1, &occ);
    occ.flag = 1;
    e->AddOccupation(1, &occ);
    e->AddOccupation(0, &occ);
    // Index 2 names neither receiver. The counters stay at one each: the two rover records differ
    // only in their flag, and the record at index 0 goes to the base list.
    e->AddOccupation(2, &occ);
    EXPECT_EQ(e->staticOccupations, 1);
    EXPECT_EQ(e->kinematicOccupations, 1);
    EXPECT_EQ(e->baseOccupations.Count(), 1);

    // Paths are kept whole.
    const std::string longPath = "/data/" + std::string(400, 'b') + ".obs";
    // At over 400 characters the path is longer than many fixed path buffers, so any shortening
    // would show in the comparison.
    e->SetInputFile(0, longPath.c_str());
    e->SetInputFile(5, "rover.obs");
    e->SetProductPath(longPath.c_str());
    EXPECT_EQ(e->baseFile, longPath);
    EXPECT_EQ(e->roverFile, "rover.obs");
    EXPECT_EQ(e->productPath, longPath);

    e->SetMode(true);
    EXPECT_EQ(e->mode, 2);
    e->SetMode(false);
    EXPECT_EQ(e->mode, 1);

    // Time marks: ascending, no duplicates.
    for (double s : {30.0, 10.0, 20.0, 10.0}) e->AddTimeMark(GpsTime(2100, s));
    ASSERT_EQ(e->timeMarks.size(), 3u);
    EXPECT_EQ(e->timeMarks[0], GpsTime(2100, 10.0));
    EXPECT_EQ(e->timeMarks[2], GpsTime(2100, 30.0));
    EXPECT_EQ(e->lastTimeMark, GpsTime(2100, 10.0));
}

TEST(DGPSProcessorConstructionTest, ReadsTheHostsIniFolderInOrder)
{
    ScratchDir ini, work;
    testsupport::DiagCapture missing;
    { DGPSProcessor empty(EngineFolders{ini.Path(), work.Path()}); }
    // Every option file missing: one message each, in reading order.
    std::vector<std::string> order;
    // Messages are matched by the full path of each file, so the vector holds the file names in
    // the order in which their messages came. A file reported twice would appear twice and fail
    // the comparison.
    for (const std::string& t : missing.texts) {
        for (const char* name : {"main.ini", "supp.ini", "pp.tst", "nep.ini"}) {
            if (t.find(ini.File(name)) != std::string::npos) order.push_back(name);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"main.ini", "supp.ini", "pp.tst", "nep.ini"}));
    EXPECT_TRUE(testsupport::Exists(ini.File("gstparam.par")));  // made with the defaults

    struct Case { const char* nep; char debug; char p1; char supp; };
    // The first case leaves nep.ini out and so pins the defaults; the second turns each of the
    // three options the other way.
    const Case cases[] = {
        {"", 'N', 'N', 'Y'},
        {"Allow Debug Output : Y\nUse P1 slot : Y\nUse supplementary data : N\n", 'Y', 'Y', 'N'},
    };
    for (const Case& c : cases) {
        Engine e(c.nep, "Elevation cut-off angle, degrees : 17\n");
        EXPECT_EQ(e->dataIn.allowDebugOutput, c.debug);
        EXPECT_EQ(e->dataIn.useP1, c.p1);
        EXPECT_EQ(e->dataIn.useSupplementaryData, c.supp);
        EXPECT_EQ(e->dataIn.useP2, 'Y');
        EXPECT_EQ(e->mainIni.values.elevationMask, 17);
        EXPECT_EQ(e->nepIni.Path(), e.ini.File("nep.ini"));
        EXPECT_EQ(e->dataIn.mainIniFile, e.ini.File("main.ini"));
        EXPECT_EQ(e->dataIn.baselineFile, e.ini.File("baseline.in"));
        EXPECT_EQ(e->IniFolder(), e.ini.Path());
        EXPECT_EQ(e->WorkFolder(), std::filesystem::path(e.work.Path()).lexically_normal().string());
    }

    // No work folder: the current folder, absolute.
    testsupport::DiagCapture quiet;
    // The engine must keep a full path even though it was given an empty one, so the comparison is
    // with the process's current folder.
    DGPSProcessor here(EngineFolders{ini.Path(), ""});
    EXPECT_EQ(here.WorkFolder(), std::filesystem::current_path().lexically_normal().string());
}

TEST(DGPSProcessorPassFilesTest, EpochSolutionLayout)
{
    uint8_t raw[kEpochSolutionSize];
    // The buffer starts out as 0xAB, so a padding byte the encoder failed to write would not read
    // as zero below.
    std::memset(raw, 0xAB, sizeof raw);
    EncodeEpochSolution(Solution(123456, 3), raw);
    const std::vector<uint8_t> b(raw, raw + sizeof raw);
    EXPECT_EQ(b[0], 1);
    // The OR of the padding bytes is zero only if each of them is.
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    EXPECT_EQ(FieldAt<int32_t>(b, 4), 2);
    EXPECT_EQ(FieldAt<int32_t>(b, 8), 7);
    EXPECT_EQ(FieldAt<int32_t>(b, 12), 4);
    EXPECT_EQ(FieldAt<uint32_t>(b, 16), 123456u);
    EXPECT_EQ(FieldAt<int32_t>(b, 20), 3);
    EXPECT_EQ(b[24], 9);
    EXPECT_EQ(b[27], 7);
    EXPECT_EQ(static_cast<int8_t>(b[29]), -2);
    // Seed 3 gives 1234.5 + 3. The baseline's doubles start at byte 32, which puts its third
    // component at 32 + 16 = 48.
    EXPECT_EQ(FieldAt<double>(b, 32), 1237.5);
    EXPECT_EQ(FieldAt<double>(b, 48), -0.125);
    EXPECT_EQ(FieldAt<double>(b, 56), 0.03);
    EXPECT_EQ(b[64], 8);
    EXPECT_EQ(b[67], 6);
    EXPECT_EQ(b[68] | b[69] | b[70] | b[71], 0);
    EXPECT_EQ(FieldAt<double>(b, 72), 3.5);
    EXPECT_EQ(FieldAt<double>(b, 88), 0.75);
    EXPECT_EQ(FieldAt<double>(b, 112), -12.0);
    EXPECT_EQ(FieldAt<double>(b, 128), 1.0);
    EXPECT_EQ(FieldAt<double>(b, 136), 2.25);
}

TEST(DGPSProcessorPassFilesTest, BackwardPassStoresLatestFirstAndForwardPassReadsItBack)
{
    Engine e("Save Updated State : 1\n");
    DGPSProcessor& p = *e;
    // The binding and the states both use this engine's workspace: the states take their memory
    // from its arena.
    WorkspaceBinding bind(p.Workspace());
    KfState state(&p.Workspace().arena);
    // Position, clock and velocity states.
    state.posVelOn = 1;
    // Three positions, one clock and three velocities make seven states. The sizes are set before
    // the elements are filled.
    state.x.SetSize(7);
    state.scale.SetSize(7);
    state.P.Resize(7);
    for (uint16_t i = 0; i < 7; ++i) {
        state.x[i] = 0.5 * i - 1.0;
        state.scale[i] = 1.0;
        // Only the lower triangle is written. The diagonal runs from 2 to 8 and the rest is 0.1,
        // the values read back for (6, 6) and (6, 2) further down.
        for (uint16_t j = 0; j <= i; ++j) *state.P.At(i, j) = (i == j) ? 2.0 + i : 0.1;
    }

    // Pass 0 runs backward, latest epoch first.
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    const uint32_t times[] = {30000, 29000, 28000};
    for (int i = 0; i < 3; ++i) {
        p.Data().currentTime = GpsTime(2100, times[i] / 1000.0);
        // Marks each state with its index, so the read-back shows which state belongs to which
        // solution.
        state.x[0] = i;
        EXPECT_EQ(p.WriteEpochSolution(Solution(times[i], i), state, 0), 1);
    }
    ASSERT_EQ(p.backwardList.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        // The first offset points into the solution file, whose records are 144 bytes long: 0,
        // 144, 288. The second points into the state file; it starts at 0 and is only required to
        // be positive for the next epoch.
        EXPECT_EQ(p.backwardList.entries[i].first, 144 * i);
        EXPECT_EQ(p.backwardList.entries[i].time, GpsTime(2100, times[i] / 1000.0));
    }
    EXPECT_EQ(p.backwardList.entries[0].second, 0);
    EXPECT_GT(p.backwardList.entries[1].second, 0);
    // The first epoch written is at 30000 ms, which is second 30.
    EXPECT_EQ(p.autoReset.FirstSecond(), 30);

    // Pass 1 forward reads the backward records by their entries.
    p.history.savedUpdated = true;
    p.Data().direction = false;
    OpenPassFilesOf(p, 1);
    EXPECT_FALSE(testsupport::Exists(e.work.RunFile("pFILEFw.sol")));  // nothing to save
    // The list is latest first, so counting the index down visits the epochs in ascending time, as
    // a forward pass needs.
    for (int i = 2; i >= 0; --i) {
        EpochSolution got;
        // A fresh state for each read, so values left from the previous epoch cannot pass for
        // loaded ones.
        KfState back(&p.Workspace().arena);
        ASSERT_TRUE(p.ReadStoredEpoch(p.backwardList.entries[i], &got, &back)) << i;
        EXPECT_EQ(got.timeMs, times[i]);
        EXPECT_EQ(got.runCount, i);
        EXPECT_EQ(got.baseline[0], 1234.5 + i);
        ASSERT_EQ(back.x.size(), 7);
        EXPECT_EQ(back.x[0], i);
        EXPECT_EQ(back.x[6], 2.0);
        EXPECT_EQ(back.P.Get(6, 6), 8.0);
        EXPECT_EQ(back.P.Get(6, 2), 0.1);
    }
    // Updated states saved before and saved again (by the run's lists): this
    // forward pass writes nothing.
    p.settings.passes.saveUpdatedState.set(1);
    p.WriteEpochSolution(Solution(31000, 5), state, 1);
    // The epoch is not even indexed here, unlike a pass without save bits, which indexes it with
    // offsets of −1.
    EXPECT_EQ(p.forwardList.Count(), 0);
    p.CloseRunFiles();

    const std::vector<uint8_t> sol = Bytes(e.work.RunFile("pFILEBw.sol"));
    ASSERT_EQ(sol.size(), 3u * 144u);
    // The time sits at byte 16 of each 144-byte record, so the file itself is in the order of
    // writing, latest first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FieldAt<uint32_t>(sol, 144 * i + 16), times[i]);
    EXPECT_TRUE(p.FileFailures().empty());
}

TEST(DGPSProcessorPassFilesTest, PassWithoutSaveBitsWritesNothingAndReadsBackAbsent)
{
    Engine e;
    DGPSProcessor& p = *e;
    WorkspaceBinding bind(p.Workspace());
    KfState state(&p.Workspace().arena);
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    p.WriteEpochSolution(Solution(1000, 1), state, 0);
    ASSERT_EQ(p.backwardList.Count(), 1);  // an invalid solution is indexed too
    // An offset of −1 marks a part that was not saved. The list still has the epoch, and no file
    // is made for it.
    EXPECT_EQ(p.backwardList.entries[0].first, -1);
    EXPECT_EQ(p.backwardList.entries[0].second, -1);
    EXPECT_FALSE(testsupport::Exists(e.work.RunFile("pFILEBw.sol")));

    p.Data().direction = false;
    p.history.savedUpdated = true;
    // Starts as a valid solution with a time of its own, so the zeros below prove that a failed
    // read clears the output.
    EpochSolution got = Solution(5, 5);
    EXPECT_FALSE(p.ReadStoredEpoch(p.backwardList.entries[0], &got, &state));
    EXPECT_EQ(got.valid, 0);
    EXPECT_EQ(got.timeMs, 0u);
    // A position past the end of a real file is a short read.
    p.Data().direction = true;
    // Saving is switched on before the pass is opened, since the files are made at that point.
    p.nepIni.saveUpdatedState.set(2);
    OpenPassFilesOf(p, 2);
    p.WriteEpochSolution(Solution(2000, 1), state, 2);
    p.Data().direction = false;
    p.history.savedUpdated = false;
    // The file holds one record of 144 bytes, so offset 144 is its end and nothing can be read
    // there, while offset 0 succeeds. The null state asks for the solution alone.
    EXPECT_FALSE(p.ReadStoredEpoch(EpochFileIndex{144, 0, GpsTime()}, &got, nullptr));
    EXPECT_TRUE(p.ReadStoredEpoch(EpochFileIndex{0, 0, GpsTime()}, &got, nullptr));
    EXPECT_EQ(got.timeMs, 2000u);
}

TEST(DGPSProcessorPassFilesTest, CompareRecordsWithDebugPartsAndDumps)
{
    Engine e("Allow Debug Output : Y\nSmooth Solution by FP : 1,2,3\nWhole Number of Runs : 3\n");
    DGPSProcessor& p = *e;
    ASSERT_EQ(p.nepIni.numberOfRuns, 3);
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    EXPECT_TRUE(testsupport::Exists(e.work.RunFile("compare0.dat")));
    EXPECT_TRUE(testsupport::Exists(e.work.RunFile("delta0.dat")));
    EXPECT_FALSE(testsupport::Exists(e.work.RunFile("pFILEsmoothedState.LOG")));

    CompareRecord r;
    // Arrays are filled mostly at their last elements, so the byte checks at the end of this test
    // catch an array of the wrong length as well as a wrong start.
    r.time = GpsTime(2100, 345.5);
    r.referenceValid = 1;
    for (int i = 0; i < 6; ++i) r.reference[i] = 10.0 + i;
    r.afterFix[3] = -4.5;
    r.maxSatellites = 11;
    r.fixTest = 2.5;
    r.status = 3;
    r.quality = 20.0;
    r.covariance[5] = 0.25;
    r.velocityCov[5] = 0.5;
    for (int i = 0; i < 3; ++i) p.WriteCompareRecord(r, Solution(1000 + i, 1), Solution(2000 + i, 2));
    ASSERT_EQ(p.compareList.Count(), 3);
    // With debug output each record holds two solutions before the compare part: 2 · 144 + 336 =
    // 624 bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.compareList.entries[i].second, 624 * i);
    EXPECT_EQ(p.compareList.entries[2].first, 0);

    // Three passes with smoothing: the smoothed-state file comes with pass 1
    // and is only read in the last pass.
    p.Data().direction = false;
    OpenPassFilesOf(p, 1);
    EXPECT_TRUE(testsupport::Exists(e.work.RunFile("pFILEsmoothedState.LOG")));
    EXPECT_TRUE(p.smoothedWritable);
    p.Data().direction = true;
    OpenPassFilesOf(p, 2);
    EXPECT_FALSE(p.smoothedWritable);
    p.CloseRunFiles();

    const std::vector<uint8_t> b = Bytes(e.work.RunFile("compare.bin"));
    // Pass 1 and 2 made the file anew; write one record of pass 0's kind again.
    ASSERT_TRUE(b.empty());
    OpenPassFilesOf(p, 0);
    p.WriteCompareRecord(r, Solution(1000, 1), Solution(2000, 2));
    p.CloseRunFiles();
    const std::vector<uint8_t> c = Bytes(e.work.RunFile("compare.bin"));
    ASSERT_EQ(c.size(), 624u);
    EXPECT_EQ(FieldAt<uint32_t>(c, 16), 1000u);         // current solution's time
    EXPECT_EQ(FieldAt<uint32_t>(c, 144 + 16), 2000u);   // stored solution's time
    // The compare part starts behind the current and the stored solution, 2 · 144 bytes in.
    const std::size_t o = 288;
    EXPECT_EQ(FieldAt<int32_t>(c, o + 0), 2100);
    EXPECT_EQ(FieldAt<int32_t>(c, o + 4), 0);
    EXPECT_EQ(FieldAt<double>(c, o + 8), 345.5);
    EXPECT_EQ(c[o + 16], 1);
    // Seven padding bytes follow the one-byte flag, so that the doubles begin at 24, a multiple of
    // 8.
    for (std::size_t i = 17; i < 24; ++i) EXPECT_EQ(c[o + i], 0) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FieldAt<double>(c, o + 24 + 8 * i), 10.0 + i);
    EXPECT_EQ(FieldAt<double>(c, o + 128), -4.5);
    EXPECT_EQ(FieldAt<int32_t>(c, o + 140), 11);
    EXPECT_EQ(FieldAt<double>(c, o + 144), 2.5);
    // The test never sets this field; −1 is what a new CompareRecord holds there.
    EXPECT_EQ(FieldAt<double>(c, o + 152), -1.0);
    EXPECT_EQ(FieldAt<int32_t>(c, o + 200), 3);
    EXPECT_EQ(FieldAt<double>(c, o + 208), 20.0);
    // Index 5 lies 40 bytes into each array, so the two arrays start at 216 and 288, and the last
    // double ends the record at 336.
    EXPECT_EQ(FieldAt<double>(c, o + 256), 0.25);
    EXPECT_EQ(FieldAt<double>(c, o + 328), 0.5);
    // The decoder gets the address of the compare part, not of the whole debug record.
    EXPECT_EQ(DecodeCompareRecord(c.data() + o).velocityCov[5], 0.5);
}

// The trace line of each written solution, printed here with the C library
// from the line's format.
TEST(DGPSProcessorPassFilesTest, SolutionTraceLines)
{
    Engine e("Allow Debug Output : Y\nSave Updated State : 1\n");
    DGPSProcessor& p = *e;
    WorkspaceBinding bind(p.Workspace());
    KfState state(&p.Workspace().arena);
    // The trace file must be open and the workspace bound before the first solution is written, or
    // its line would have nowhere to go.
    p.OpenDebugFiles();
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    const EpochSolution solutions[] = {Solution(345678900, 3), Solution(1500, 4)};  // valid, invalid
    std::string expected;
    // Each solution is copied so that it can be given distinct satellite counts and fits. The fits
    // are also set on the invalid one, whose line must still print them as zeros.
    for (EpochSolution s : solutions) {
        s.updateSatellites[1] = 5;
        s.updateSatellites[2] = 6;
        s.groupFit[0] = 0.1234;
        s.groupFit[2] = -2.5;
        s.groupFit[3] = 1.005;
        p.WriteEpochSolution(s, state, 0);
        const bool v = s.valid != 0;
        char line[512];
        // The satellite counts are printed in the order 0, 2, 1, 3, which gives 9 6 5 7 here. Each
        // call returns the length it wrote, and that is where the next one continues.
        int n = std::snprintf(line, sizeof line, "\n%2s %.2f %d %d %d %d %d ", "##", s.timeMs * 0.001, s.runCount,
                              s.updateSatellites[0], s.updateSatellites[2], s.updateSatellites[1],
                              s.updateSatellites[3]);
        n += std::snprintf(line + n, sizeof line - n, "%.3f %.3f %.3f %.3f %.2f ", s.baseline[0], s.baseline[1],
                           s.baseline[2], s.clock, s.positionSigma);
        n += std::snprintf(line + n, sizeof line - n, "%d %d %d %d %.2f ", s.l1Ambiguities, s.l1BasisKeys,
                           s.l2Ambiguities, s.l2BasisKeys, s.ratio);
        std::snprintf(line + n, sizeof line - n, "%.3f %.2f %.3f %.2f", v ? s.groupFit[0] : 0.0,
                      v ? s.groupFit[1] : 0.0, v ? s.groupFit[2] : 0.0, v ? s.groupFit[3] : 0.0);
        expected += line;
    }
    p.CloseRunFiles();
    const std::string trace = testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG"));
    // Other lines may come before the first solution. From there on the comparison runs to the end
    // of the file, so an extra line after or between the solutions would fail it.
    const std::size_t at = trace.find("\n## ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(trace.substr(at), expected);
}

// A later pass with the replay flag rewrites compare.bin in place, each
// record over the one of its time; a record of a time the list lacks is
// dropped, and one whose place cannot be reached fails the run.  Without
// records to replay it opens nothing.
TEST(DGPSProcessorPassFilesTest, ReplayRewritesCompareRecordsInPlace)
{
    Engine e("Smooth Solution by FP : 1,2,3\nWhole Number of Runs : 3\n");
    DGPSProcessor& p = *e;
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    CompareRecord r;
    for (int i = 0; i < 3; ++i) {
        r.time = GpsTime(2100, 100.0 - i);
        r.status = i;
        p.WriteCompareRecord(r, EpochSolution(), EpochSolution());
    }
    p.CloseRunFiles();

    // The flag is set before the pass is opened. Without it a later pass makes compare.bin anew
    // and the three records would be lost.
    p.replaying = true;
    p.Data().direction = false;
    OpenPassFilesOf(p, 1);
    // Times 100, 99 and 98 are in the list; the fourth, 97, is not.
    for (int i = 0; i < 4; ++i) {  // one more than the list holds: dropped
        r.time = GpsTime(2100, 100.0 - i);
        r.status = 10 + i;
        p.WriteCompareRecord(r, EpochSolution(), EpochSolution());
    }
    p.CloseRunFiles();
    EXPECT_EQ(p.compareList.Count(), 3);
    const std::vector<uint8_t> b = Bytes(e.work.RunFile("compare.bin"));
    // Without debug output a record is the compare part alone, 336 bytes, so the status is at byte
    // 200 and the seconds at byte 8 of each.
    ASSERT_EQ(b.size(), 3u * 336u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FieldAt<int32_t>(b, 336 * i + 200), 10 + i);
        EXPECT_EQ(FieldAt<double>(b, 336 * i + 8), 100.0 - i);
    }
    EXPECT_TRUE(p.FileFailures().empty());

    // The time 99 is still found in the list, but its offset no longer points to a place in the
    // file. The write returns false, and the run records one failure.
    p.compareList.entries[1].second = -1;
    OpenPassFilesOf(p, 1);
    r.time = GpsTime(2100, 99.0);
    EXPECT_FALSE(p.WriteCompareRecord(r, EpochSolution(), EpochSolution()));
    p.CloseRunFiles();
    ASSERT_EQ(p.FileFailures().size(), 1u);
    EXPECT_EQ(p.FileFailures()[0], "compare.bin: cannot be rewritten");

    // A new engine has an empty compare list, so there is nothing to replay and neither file may
    // appear.
    Engine f("Smooth Solution by FP : 1,2,3\nWhole Number of Runs : 3\n");
    f->replaying = true;
    OpenPassFilesOf(*f, 1);
    EXPECT_FALSE(testsupport::Exists(f.work.RunFile("compare.bin")));
    EXPECT_FALSE(testsupport::Exists(f.work.RunFile("pFILEsmoothedState.LOG")));
}

TEST(DGPSProcessorPassFilesTest, UnwritableCompareFileIsRecorded)
{
    Engine e("Smooth Solution by FP : 1\n");
    // A link where compare.bin goes is not written through.
    std::filesystem::create_symlink("/dev/full", e->MakeRunFolder() + "/compare.bin");
    DGPSProcessor& p = *e;
    p.Data().direction = true;
    // The link is already in the run folder when the pass opens. Had it been followed, opening
    // /dev/full would succeed and only the writes would fail, so the message about opening shows
    // that the link itself was refused.
    OpenPassFilesOf(p, 0);
    p.WriteCompareRecord(CompareRecord(), EpochSolution(), EpochSolution());
    p.CloseRunFiles();
    p.CloseRunFiles();  // a closed file is not closed again
    ASSERT_EQ(p.FileFailures().size(), 1u);
    EXPECT_EQ(p.FileFailures()[0], "compare.bin: cannot be opened");

    // A compare file that cannot be opened at all: the pass still opens its dumps.
    Engine f("Smooth Solution by FP : 1\nAllow Debug Output : Y\n");
    // A folder of the same name cannot be opened as a file, which makes the open fail whatever
    // rights the test runs with.
    std::filesystem::create_directory(f->MakeRunFolder() + "/compare.bin");
    f->Data().direction = true;
    OpenPassFilesOf(*f, 0);
    EXPECT_TRUE(testsupport::Exists(f.work.RunFile("delta0.dat")));
    ASSERT_EQ(f->FileFailures().size(), 1u);
    EXPECT_EQ(f->FileFailures()[0], "compare.bin: cannot be opened");
    f->WriteCompareRecord(CompareRecord(), EpochSolution(), EpochSolution());
    // With no open file the record is not indexed either, so the list never points to bytes that
    // were not written.
    EXPECT_EQ(f->compareList.Count(), 0);

    // A dump that cannot be made: compare.bin is written all the same.
    Engine g("Smooth Solution by FP : 1\nAllow Debug Output : Y\n");
    std::filesystem::create_directory(g->MakeRunFolder() + "/compare0.dat");
    g->Data().direction = true;
    OpenPassFilesOf(*g, 0);
    g->WriteCompareRecord(CompareRecord(), EpochSolution(), EpochSolution());
    g->CloseRunFiles();
    ASSERT_EQ(g->FileFailures().size(), 1u);
    EXPECT_EQ(g->FileFailures()[0], "compare0.dat: cannot be opened");
    // The record keeps its debug size of 624 bytes, although one of the dumps could not be made.
    EXPECT_EQ(Bytes(g.work.RunFile("compare.bin")).size(), 624u);
}

TEST(DGPSProcessorTwoEnginesTest, EnginesShareNothing)
{
    // Held by pointer so that this engine can be destroyed while the other one is still working.
    // Its kinematic table has a single line, which replaces entry 0 and leaves entry 1 built in.
    auto a = std::make_unique<Engine>("Smooth Solution by FP : 1\n", "Elevation cut-off angle, degrees : 7\n",
                                      "2 1.5 2.5 3.5 4.5\n");
    Engine b("Smooth Solution by FP : 1\nAllow Debug Output : Y\n", "Elevation cut-off angle, degrees : 11\n");
    EXPECT_EQ((*a)->mainIni.values.elevationMask, 7);
    EXPECT_EQ(b->mainIni.values.elevationMask, 11);
    const ModelTables builtIn;
    EXPECT_EQ((*a)->tables.kin[0].order, 2);
    EXPECT_EQ((*a)->tables.kin[0].maxHorVel, 1.5);
    EXPECT_EQ((*a)->tables.kin[0].maxVerAcc, 4.5);
    EXPECT_EQ(b->tables.kin[0].order, builtIn.kin[0].order);
    EXPECT_EQ(b->tables.kin[0].maxHorVel, builtIn.kin[0].maxHorVel);
    EXPECT_EQ((*a)->tables.kin[1].maxHorVel, builtIn.kin[1].maxHorVel);

    (*a)->Data().direction = true;
    OpenPassFilesOf(**a, 0);
    b->Data().direction = true;
    OpenPassFilesOf(*b, 0);
    b->OpenDebugFiles();
    const std::string aCompare = a->work.RunFile("compare.bin");
    EXPECT_TRUE(testsupport::Exists(aCompare));
    EXPECT_TRUE(testsupport::Exists(b.work.RunFile("compare.bin")));

    // Removes the engine and its scratch folders while its pass is still open. The other engine's
    // files must remain.
    a.reset();
    EXPECT_FALSE(testsupport::Exists(aCompare));
    EXPECT_TRUE(testsupport::Exists(b.work.RunFile("compare.bin")));

    {
        // Trace lines go to the engine whose workspace is bound. The binding ends with the block,
        // so the next line reaches no engine's file.
        WorkspaceBinding bind(b->Workspace());
        TraceLog("\n[still tracing]");
    }
    TraceLog("\n[no engine bound]");
    b->CloseRunFiles();
    const std::string trace = testsupport::ReadWhole(b.work.RunFile("PC_LOG.LOG"));
    EXPECT_NE(trace.find("# FILE " + b.ini.File("nep.ini")), std::string::npos);
    EXPECT_NE(trace.find("[still tracing]"), std::string::npos);
    EXPECT_EQ(trace.find("[no engine bound]"), std::string::npos);
}

} // namespace

namespace {

// Two engines run at once on two threads: each trace gets only its own
// engine's lines and each assembly lists only its own satellites.
TEST(ThreadsDGPSProcessorTest, TwoEnginesRunSideBySide)
{
    Engine a("Allow Debug Output : Y\n"), b("Allow Debug Output : Y\n");
    a->OpenDebugFiles();
    b->OpenDebugFiles();
    // The binding is made inside the thread's own function because each thread needs its own. The
    // loop mixes trace lines with epoch assembly, so a workspace shared by both would mix up tags
    // or satellites.
    const auto run = [](DGPSProcessor* engine, const char* tag, int sat) {
        WorkspaceBinding bind(engine->Workspace());
        ObsEpoch epoch;
        epoch.Clear();
        epoch.time = GpsTime(2100, 10.0);
        ObsValue* v = epoch.AddSat(sat)->AddObs("1C");
        v->codeTime = 0.07;
        EpochBlock block;
        for (int i = 0; i < 50; ++i) {
            TraceLog(tag);
            engine->Data().AssembleEpoch(epoch, &block, false, 1);
        }
    };
    std::thread ta(run, &*a, "\n[engine a]", 3);
    std::thread tb(run, &*b, "\n[engine b]", 17);
    // Both threads must have ended before the files are closed and the workspaces are read.
    ta.join();
    tb.join();
    a->CloseRunFiles();
    b->CloseRunFiles();
    for (Engine* e : {&a, &b}) {
        const std::string trace = testsupport::ReadWhole(e->work.RunFile("PC_LOG.LOG"));
        const bool isA = e == &a;
        std::size_t own = 0;
        // Counts the engine's own tag, moving on one character after each hit. All 50 lines must
        // be there, so lost lines are noticed as well as foreign ones.
        for (std::size_t at = trace.find(isA ? "[engine a]" : "[engine b]"); at != std::string::npos;
             at = trace.find(isA ? "[engine a]" : "[engine b]", at + 1))
            ++own;
        EXPECT_EQ(own, 50u);
        EXPECT_EQ(trace.find(isA ? "[engine b]" : "[engine a]"), std::string::npos);
        const ActiveSatList& seen = (*e)->Workspace().activeSats;
        ASSERT_EQ(seen.count, 1);
        // Slots count from 0 and satellites from 1: satellite 3 is in slot 2, and 17 in slot 16.
        EXPECT_EQ(seen.slots[0], isA ? 2 : 16);
    }
}

} // namespace

}  // namespace rtk_dgps_processor_tests
