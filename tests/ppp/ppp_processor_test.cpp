// The PPP engine object on the engine interface: its slots, its option sets
// against the RTK engine's, a rover that does not open, the products a run
// prepares with, and two engines of both kinds side by side.

#include "ppp/ppp_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "formats/tav_file_set.h"
#include "nep/nep.h"
#include "rtk/dgps_processor.h"
#include "ppp/ppp_engine_fixture.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace ppp_ppp_processor_tests {

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;
using namespace pppengine;
// Drives a PPP engine the way a host does: options and the rover file go in, Process runs, and the
// tests then read back settings, solver, data, run cause and files. The order matters, because
// Process carries the host's calls and the option files into the settings the run works with. Many
// tests use the fixture's Engine, which owns the folders and the option files given to it. Others
// build the engine bare, so that they control its folders or its deletion, or set it beside an RTK
// engine to compare defaults and show that neither changes the other's state.
TEST(PppProcessorSlots, OnlyTheRoverIsTaken)
{
    Engine e;
    GPSProcessor& slots = *e.engine;
    TimeTaggedRecord occupation{};
    occupation.time = GpsTime(kWeek, 349200.0);
    StationAntennaInfo antenna{};
    struct Row {
        int receiver;
        bool taken;
    } rows[] = {{0, false}, {2, false}, {1, true}};
    // The taken slot comes last because all rows share one engine: had receiver 1 gone first, its
    // file and counts would still be there when the refused rows are checked.
    for (const Row& r : rows) {
        slots.SetInputFile(r.receiver, "/data/BROVR001.182");
        slots.AddOccupation(r.receiver, &occupation);
        slots.SetReceiverAntenna(r.receiver, &antenna, 0);
        EXPECT_EQ(e->roverFile, r.taken ? "/data/BROVR001.182" : "") << r.receiver;
        EXPECT_EQ(e->staticOccupations, r.taken ? 1 : 0) << r.receiver;
        EXPECT_EQ(e->Solver().roverAntenna, r.taken ? 1 : 0) << r.receiver;
    }
    // The record with flag 0 went to the static count; the same record with flag 1 goes to the
    // kinematic one.
    occupation.flag = 1;
    slots.AddOccupation(1, &occupation);
    EXPECT_EQ(e->kinematicOccupations, 1);

    // Base, sites and mode belong to another engine: nothing is kept.
    slots.SetBaseCoord(1.0, 2.0, 3.0);
    EXPECT_EQ(slots.AddSite(3, 1.0, 2.0, 3.0), -1);
    // The same site again gets the same answer, so the first call left no entry behind that a
    // repeat could find.
    EXPECT_EQ(slots.AddSite(3, 1.0, 2.0, 3.0), -1);
    slots.SetSiteCoord(0, 3, 1, 2, 3, 0.1, 0.1, 0.1);
    slots.SetSiteParam(3, 10.0, 1.0);
    slots.SetMode(true);

    slots.SetPreciseProductType(3);
    slots.SetProductPath("/products");
    EXPECT_EQ(e->preciseType, 3);
    EXPECT_EQ(e->productPath, "/products");
    // A null path is accepted and clears the folder set before, instead of keeping "/products".
    slots.SetProductPath(nullptr);
    EXPECT_EQ(e->productPath, "");

    // No run has started, so progress is 0 and there is neither a solution nor a product status to
    // give out. Both status calls return false even with a null pointer.
    slots.Abort();
    EXPECT_EQ(slots.GetProgress(), 0);
    SolutionRecord out{};
    EXPECT_FALSE(slots.GetNextSolution(&out));
    EXPECT_FALSE(slots.GetFirstProductStatus(nullptr));
    EXPECT_FALSE(slots.GetNextProductStatus(nullptr));
}

// As in the RTK engine, the run remembers a system the host switched off.
TEST(PppProcessorSlots, SystemsAreSwitchedSatelliteBySatellite)
{
    const GpsTime t(kWeek, 349200.0);
    struct Row {
        int system;
        int first, last;  // excluded satellites, none when first is 0
    } rows[] = {{0, 1, 32}, {1, 33, 64}, {3, 65, 96}, {2, 0, 0}, {-1, 0, 0}};
    // A new engine for each row keeps the exclusions of one system from showing up in the next.
    // Systems 2 and -1 are accepted but switch nothing.
    for (const Row& r : rows) {
        Engine e;
        e->EnableSystem(r.system, false);
        for (int sv = 1; sv <= 96; ++sv)
            EXPECT_EQ(e->Data().IsExcluded(sv, t), sv >= r.first && sv <= r.last && r.first != 0)
                << "system " << r.system << " sat " << sv;
        // The flags follow the same rule as the satellites: system 3 clears only sbas, and for 2
        // and -1 all three flags stay true.
        EXPECT_EQ(e->systems.gps, r.system != 0) << r.system;
        EXPECT_EQ(e->systems.glonass, r.system != 1) << r.system;
        EXPECT_EQ(e->systems.sbas, r.system != 3) << r.system;
        e->EnableSystem(r.system, true);
        // Switching the system on again must lift each satellite's exclusion as well as the flag,
        // or the satellites would stay out of the next run.
        for (int sv = 1; sv <= 96; ++sv) EXPECT_FALSE(e->Data().IsExcluded(sv, t)) << sv;
        EXPECT_TRUE(e->systems.gps && e->systems.glonass && e->systems.sbas) << r.system;
    }
}

TEST(PppProcessorSlots, MarksSatellitesAndL2AsTheRtkEngineTakesThem)
{
    const SimulatedRover rover;
    Engine e;
    // Marks arrive out of order and with one repeat. They are kept sorted and without duplicates:
    // 300, 100, 300, 200 becomes 100, 200, 300.
    for (double t : {300.0, 100.0, 300.0, 200.0}) e->AddTimeMark(GpsTime(kWeek, t));
    ASSERT_EQ(e->timeMarks.size(), 3u);
    EXPECT_EQ(e->timeMarks[0], GpsTime(kWeek, 100.0));
    EXPECT_EQ(e->timeMarks[2], GpsTime(kWeek, 300.0));
    // This is the mark added last, not the latest in time: 200 was added after 300.
    EXPECT_EQ(e->lastTimeMark, GpsTime(kWeek, 200.0));

    e->EnableSatellite(5, false);
    // Excludes satellite 7 from 1000 s to 2000 s of the week only, while the call before takes
    // satellite 5 out at every time.
    const SatelliteSpan span{kWeek, 1000.0, kWeek, 2000.0, 7};
    e->AddSatelliteSpan(&span);
    // A null span is ignored and must not disturb the span just added.
    e->AddSatelliteSpan(nullptr);
    struct Row {
        int sat;
        double t;
        bool excluded;
    } rows[] = {{5, 500.0, true}, {7, 500.0, false}, {7, 1500.0, true}, {7, 2500.0, false}, {6, 1500.0, false}};
    // Satellite 7 is tried before, inside and after its span, and satellite 6 inside the same span
    // shows that the exclusion is tied to the satellite.
    for (const Row& r : rows) EXPECT_EQ(e->Data().IsExcluded(r.sat, GpsTime(kWeek, r.t)), r.excluded) << r.sat;
    e->EnableSatellite(5, true);
    EXPECT_FALSE(e->Data().IsExcluded(5, GpsTime(kWeek, 500.0)));

    e->SetUseL2(false);
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    // SetUseL2 turns off code and carrier together, and the check looks at the solver settings as
    // they stand after the run.
    EXPECT_EQ(e->settings.solver.main.l2Code, 'N');
    EXPECT_EQ(e->settings.solver.main.l2Carrier, 'N');
}

TEST(PppProcessorSlots, MaskAndWindowReachTheRun)
{
    const SimulatedRover rover;
    Engine e(Files{{"main.ini", "Elevation cut-off angle, degrees : 5\n"}});
    EXPECT_EQ(e->mainIni.values.elevationMask, 5);
    // The mask is cut to whole degrees, not rounded: 12.9 becomes 12. It must also win over the 5
    // from main.ini after Process, which goes through the option files once more.
    e->SetElevationMask(12.9);
    e->SetInputFile(1, rover.path.c_str());
    // The window runs from 349260 s to 349440 s of the week, one to four minutes after 349200 s.
    const GpsTime start(kWeek, 349200.0 + 60.0), end(kWeek, 349200.0 + 240.0);
    e->SetStartTime(start.GetWeek(), start.GetSecOfWeek());
    e->SetEndTime(end.GetWeek(), end.GetSecOfWeek());
    ASSERT_EQ(e.Process(), 1);
    EXPECT_EQ(e->mainIni.values.elevationMask, 12);
    EXPECT_EQ(e->settings.solver.main.elevationMask, 12);
    EXPECT_EQ(e->Data().windowStart, start);
    EXPECT_EQ(e->Data().windowEnd, end);
    EXPECT_EQ(e->dataIn.roverBFile, rover.path);
    // Only the B file was named; the E file is found beside it in the rover's data folder, under
    // the same name with a leading E.
    EXPECT_EQ(e->dataIn.roverEFile, rover.data.File("ESIMR001.182"));
}

TEST(PppProcessorSlots, EndBeforeStartMovesOneWeekLater)
{
    const SimulatedRover rover;
    struct Case {
        // An end before the start gains one week: 500 + 604800 = 605300. The -1 is also below the
        // start of 1000 but is kept as it is, and 2000 needs no change.
        double start, end, expected;
    } cases[] = {{1000.0, 500.0, 605300.0}, {1000.0, -1.0, -1.0}, {1000.0, 2000.0, 2000.0}};
    for (const Case& c : cases) {
        Engine e;
        e->SetInputFile(1, rover.path.c_str());
        // The times go straight into the data.in option set, so that Process itself has to apply
        // the rule; the result is then checked there and in the data settings.
        e->dataIn.startTime = c.start;
        e->dataIn.endTime = c.end;
        ASSERT_EQ(e.Process(), 1);
        EXPECT_EQ(e->dataIn.endTime, c.expected) << c.end;
        EXPECT_EQ(e->Data().settings.endSeconds, c.expected) << c.end;
    }
}

// The run's generator repeats its sequence, whatever was drawn before.
TEST(PppProcessorSlots, RunStartSeedsTheEnginesGenerator)
{
    const SimulatedRover rover;
    Engine e;
    e->SetInputFile(1, rover.path.c_str());
    FilterWorkspace reference;
    const int first = reference.NextRandom();
    // Moves the engine's generator one step on before the run. Without seeding in Process, the
    // next draw would be the second number of the sequence and the test would fail.
    e->Workspace().filter.NextRandom();
    ASSERT_EQ(e.Process(), 1);
    // x1 = 0x12345678 * 214013 + 2531011 (mod 2^32), bits 16..30.
    const std::uint32_t x1 = 0x12345678u * 214013u + 2531011u;
    // With these constants x1 is 3018423131, whose upper half is 46057; masking with 0x7FFF leaves
    // 13289. A fresh workspace gives the same first number.
    EXPECT_EQ(e->Workspace().filter.NextRandom(), static_cast<int>((x1 >> 16) & 0x7FFF));
    EXPECT_EQ(first, static_cast<int>((x1 >> 16) & 0x7FFF));
}

TEST(PppProcessorOptions, WithoutIniFilesTheDefaultsStandAndNoPassIsNamed)
{
    const SimulatedRover rover;
    ScratchDir work, none;
    const std::string ini = none.File("ini");  // never made
    // Has to exist before the engine is built, because the constructor already reads the option
    // files and reports the missing ones.
    testsupport::DiagCapture messages;
    PppEngine engine(EngineFolders{ini, work.Path()});
    // The order is part of the check: main.ini, supp.ini, pp.tst, then nep.ini. No message is
    // expected for data.in.
    const std::vector<std::string> expected = {
        "\ncan't open file " + ini + "/main.ini for reading, so exit...\n",
        "\ncan't open file " + ini + "/supp.ini for reading, so exit...\n",
        "\ncan't open file " + ini + "/pp.tst for reading, so exit...\n",
        "\ncan't open file " + ini + "/nep.ini for reading, so exit...\n"};
    EXPECT_EQ(messages.texts, expected);
    engine.SetInputFile(1, rover.path.c_str());
    // Without nep.ini no pass would run: the run is refused and says why.
    EXPECT_EQ(engine.Process(), 0);
    const char* cause = nullptr;
    EXPECT_EQ(engine.GetRunCause(&cause), RunCause::kOptionFile);
    ASSERT_NE(cause, nullptr);
    EXPECT_NE(std::string(cause).find("Whole Number of Runs"), std::string::npos) << cause;
    // Four messages come from the constructor and the same four again from Process, which reads
    // the option files a second time.
    ASSERT_EQ(messages.texts.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(messages.texts.begin() + 4, messages.texts.end()), expected);
}

TEST(PppProcessorOptions, ReferenceIniSetReadsWithoutMissingFilesOrWrites)
{
    const SimulatedRover rover;
    const std::string folder = NEP_REFERENCE_INI_DIR;
    // The names in the folder are noted before the engine exists, so that a file added or removed
    // by its construction, run or deletion shows in the last check. Changed contents would not
    // show.
    const std::set<std::string> before = testsupport::WorkFolderFiles(folder);
    ScratchDir work;
    testsupport::DiagCapture messages;
    {
        // The engine lives in an inner block so that its destructor has run before the messages
        // and the folder are looked at.
        PppEngine engine(EngineFolders{folder, work.Path()});
        engine.SetInputFile(1, rover.path.c_str());
        EXPECT_EQ(engine.Process(), 1);
        EXPECT_EQ(engine.settings.passes.passCount, 2);
    }
    for (const std::string& text : messages.texts) EXPECT_EQ(text.find("can't open file"), std::string::npos) << text;
    EXPECT_EQ(testsupport::WorkFolderFiles(folder), before);
}

// Both engines read the same option files: every option of the five sets
// has the same default, label by label.
TEST(PppProcessorOptions, DefaultsAreTheRtkEnginesOfTheSameLabel)
{
    // The ini folder exists but is empty, so both engines keep their built-in defaults and the
    // same folder gives them the same paths.
    ScratchDir ini, work;
    testsupport::DiagCapture quiet;
    const PppEngine ppp(EngineFolders{ini.Path(), work.Path()});
    const DGPSProcessor rtk(EngineFolders{ini.Path(), work.Path()});
    const std::pair<const OptionFile*, const OptionFile*> sets[] = {{&ppp.dataIn, &rtk.dataIn},
                                                                    {&ppp.mainIni, &rtk.mainIni},
                                                                    {&ppp.suppIni, &rtk.suppIni},
                                                                    {&ppp.ppTst, &rtk.ppTst},
                                                                    {&ppp.nepIni, &rtk.nepIni}};
    for (const auto& [a, b] : sets) {
        EXPECT_EQ(a->Path(), b->Path());
        EXPECT_EQ(a->Capacity(), b->Capacity());
        // An assertion, because the loop indexes both entry lists by the first one's size and
        // needs them to be equally long.
        ASSERT_EQ(a->Count(), b->Count()) << a->Path();
        int options = 0;
        for (std::size_t i = 0; i < a->Entries().size(); ++i) {
            const OptionEntry& x = a->Entries()[i];
            const OptionEntry& y = b->Entries()[i];
            EXPECT_EQ(x.label, y.label);
            // An entry without a handler has no value to compare; only its label has to match.
            if (!x.handler) continue;
            ++options;
            // Comparing the formatted text covers options of every value type with one check.
            EXPECT_EQ(x.handler->Format(), y.handler->Format()) << x.label;
        }
        // Guards against a set that holds labels only, for which the value comparison would pass
        // without comparing anything.
        EXPECT_GT(options, 0) << a->Path();
    }
    // data.in's five engine switches and its ini paths.
    EXPECT_EQ(ppp.dataIn.useP2, 'Y');
    EXPECT_EQ(ppp.dataIn.useSupplementaryData, 'Y');
    EXPECT_EQ(ppp.dataIn.mainIniFile, ini.File("main.ini"));
    EXPECT_EQ(ppp.dataIn.baselineFile, ini.File("baseline.in"));
}

TEST(PppProcessorOptions, NepIniGivesTheSolverItsNoiseAndTheRunItsSwitches)
{
    const SimulatedRover rover;
    Engine e(Files{{"nep.ini", "GPS code1 sigma noise, meter : 0.6\nGPS carr1 sigma noise, cycle L1 : 0.02\n"
                          "GPS code2 sigma noise, meter : 0.9\nGPS carr2 sigma noise, cycle L2 : 0.03\n"
                          "Whole Number of Runs : 3\nSave Updated State : 1, 3\n"
                          "Estimate Glonass Biases : Y\nUse clock steering : N\n"}});
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    const double lambda1 = 299792458.0 / 1575.42e6;
    const NoiseLevels& noise = e->Solver().noise;
    // Noise is held as a variance in cycles: 0.6 m over a wavelength of about 0.1903 m is 3.153
    // cycles, squared about 9.94.
    EXPECT_DOUBLE_EQ(noise.code1, (0.6 / lambda1) * (0.6 / lambda1));
    // The second code is divided by the L1 wavelength too, not by that of L2. The carrier sigmas
    // are in cycles already and are only squared.
    EXPECT_DOUBLE_EQ(noise.code2, (0.9 / lambda1) * (0.9 / lambda1));
    EXPECT_DOUBLE_EQ(noise.carrier1, 0.02 * 0.02);
    EXPECT_DOUBLE_EQ(noise.carrier2, 0.03 * 0.03);
    EXPECT_EQ(e->settings.passes.passCount, 3);
    // Pass n is bit n - 1, so "1, 3" sets bits 0 and 2, which is 0b101.
    EXPECT_EQ(e->settings.passes.saveUpdatedState.to_ulong(), 0b101ul);
    EXPECT_EQ(e->Solver().settings.estimateGlonassBiases, 1);
    EXPECT_EQ(e->Solver().settings.useClockSteering, 0);
}

// With debug output the run's trace is the engine's own PC_LOG.LOG: the
// option sets first, then the lines of the engine bound to the thread.
TEST(PppProcessorOptions, DebugOutputTracesIntoTheEnginesOwnLog)
{
    const SimulatedRover rover;
    Engine e(Files{{"nep.ini", "Allow Debug Output : Y\nWhole Number of Runs : 1\n"}});
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    {
        // The trace function takes no engine, so it writes to whichever is bound to the thread.
        // The binding ends with this block, and the next line of trace must not reach the log.
        PppWorkspaceBinding bind(e->Workspace());
        TraceLogPpp("\n[bound engine]");
    }
    TraceLogPpp("\n[no engine bound]");
    e->Terminate();
    const std::string trace = testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG"));
    // Position 0 shows that no other line comes before the option sets.
    EXPECT_EQ(trace.find("\n# FILE "), 0u);
    EXPECT_NE(trace.find("\n# FILE " + e.ini.File("nep.ini") + "\n"), std::string::npos);
    EXPECT_NE(trace.find("[bound engine]"), std::string::npos);
    EXPECT_EQ(trace.find("[no engine bound]"), std::string::npos);
    // Deletes the engine only; the Engine object still holds the work folder, so the log can be
    // looked for afterwards.
    e.engine.reset();  // debug output keeps the run's files
    EXPECT_TRUE(testsupport::Exists(e.work.RunFile("PC_LOG.LOG")));
}

TEST(PppProcessorOptions, CorvaneRoversFixGlonassBiases)
{
    struct Case {
        // The rule matches the start of the type, ignoring case and accepting text after it. A
        // type one digit short does not match, and null is accepted as no match.
        const char* type;
        bool rule;
    } cases[] = {{"CORVANE500", true}, {"corvane500 GG", true}, {"CORVANE50", false}, {"TAV100", false},
                 {nullptr, false}};
    for (const Case& c : cases) {
        SolverSettings s;
        // Both fields start opposite to what the rule sets, so a match has to turn 1 into 0 and 0
        // into 1, and a miss must leave both alone.
        s.estimateGlonassBiases = 1;
        s.fixGlonass = 0;
        PPPProcessor::ApplyReceiverModelRule(c.type, s);
        EXPECT_EQ(s.estimateGlonassBiases, c.rule ? 0 : 1) << (c.type ? c.type : "null");
        EXPECT_EQ(s.fixGlonass, c.rule ? 1 : 0) << (c.type ? c.type : "null");
    }
}

// A rover that does not open ends the run at once: low byte 0, its cause,
// and not one file, even with debug output on.
TEST(PppProcessorBadRover, NoRunAndNoFiles)
{
    const SimulatedRover rover;
    const std::string rinex = rover.data.File("SIMR1820.10o");
    ASSERT_TRUE(rover.simulator->WriteRinex(0, rinex, true));
    // Three ways to fail: a RINEX file that exists but is not a raw set, a raw set name with no
    // file behind it, and an empty name.
    const std::string cases[] = {rinex, rover.data.File("BNONE001.182"), ""};
    for (const std::string& path : cases) {
        ScratchDir ini, work;
        WriteText(ini.File("nep.ini"), "Allow Debug Output : Y\nWhole Number of Runs : 1\n");
        testsupport::DiagCapture quiet;
        // Goes through the exported functions as a host would. The object belongs to the caller
        // until NepDeleteObject, and the interface pointer taken from it must not be used after
        // that.
        void* object = NepCreatePPPProcessor(ini.Path().c_str(), work.Path().c_str());
        GPSProcessor* engine = AsGPSProcessor(object);
        ASSERT_NE(engine, nullptr);
        engine->SetInputFile(1, path.c_str());
        EXPECT_EQ(DGPSProcessThreadProc(object), 0u) << path;
        const char* file = nullptr;
        EXPECT_EQ(engine->GetRunCause(&file), RunCause::kReceiverFile) << path;
        // The cause names the path just as it was given, so for the empty name the file is an
        // empty string and not null.
        EXPECT_EQ(std::string(file), path);
        // Checked before deletion as well as after it: deletion may remove a run's files, which
        // would hide that the refused run had written some.
        EXPECT_TRUE(testsupport::WorkFolderFiles(work.Path()).empty()) << path;
        NepDeleteObject(NEP_DGPS_PROCESSOR, object);
        EXPECT_TRUE(testsupport::WorkFolderFiles(work.Path()).empty()) << path;
    }
}

// Files of the work folder named like a run's scratch files are none of the
// engine's: deleting it leaves them, with or without debug output.
TEST(PppProcessorBadRover, DeletionLeavesTheWorkFoldersOwnFiles)
{
    const std::set<std::string> all = {"compare.bin", "pFILEBw.sol", "pFILEstateBw.LOG", "pFILEFw.sol", "other.txt"};
    struct Case {
        const char* debug;
        std::set<std::string> left;
    } cases[] = {{"N", all}, {"Y", all}};
    for (const Case& c : cases) {
        auto e = std::make_unique<Engine>(Files{{"nep.ini", std::string("Allow Debug Output : ") + c.debug + "\n"}});
        // The files are written after the engine is built and no run follows, so the engine has
        // made none of them itself.
        for (const std::string& name : all) WriteText(e->work.File(name), "x");
        const std::string work = e->work.Path();
        // Only the engine is deleted here; the object around it keeps the work folder alive for
        // the listing.
        e->engine.reset();
        EXPECT_EQ(testsupport::WorkFolderFiles(work), c.left) << c.debug;
    }
}

// The simulator's orbit and clock files serve every satellite it
// simulated; without the clock file the orbits stay precise, the clocks
// broadcast, and the run says so.
TEST(PppProcessorProducts, SimulatedOrbitsAndClocks)
{
    const SimulatedRover rover;
    struct Case {
        bool withClock;
        int source;
        bool event12;
    } cases[] = {{true, kSourcePreciseOrbitClock, false}, {false, kSourceSp3Orbit, true}};
    for (const Case& c : cases) {
        // The file is not put back, so the case that needs the clock file has to come first.
        if (!c.withClock) fs::remove(rover.products.File("SIMR.clk"));
        Engine e;
        e->SetInputFile(1, rover.path.c_str());
        e->SetPreciseProductType(kPreciseSp3Clock);
        e->SetProductPath(rover.products.Path().c_str());
        ASSERT_EQ(e.Process(), 1);
        bool event12 = false;
        // The event must appear exactly when the clock file is missing, so a false alarm in the
        // complete case fails too.
        for (const ProductEvent& ev : e.Events()) event12 |= ev.code == kEventNoPreciseClock;
        EXPECT_EQ(event12, c.event12);
        int checked = 0;
        for (int epoch = 0; epoch < rover.simulator->EpochCount(); epoch += 3) {
            const sim::EpochTruth& truth = rover.simulator->Truth(0, epoch);
            for (const sim::SatTruth& s : truth.sats) {
                Xyz p;
                double clock = 0.0;
                int source = -1, issue = kPreciseIssue;
                // The orbit has to be found in both cases; only the source that comes back with it
                // tells precise clocks from broadcast ones.
                ASSERT_TRUE(e->Data().ephemeris.GetSatPosition(s.sat, truth.tag, &p, nullptr, &clock, nullptr,
                                                               &source, &issue, false, nullptr, nullptr));
                EXPECT_EQ(source, c.source) << "sat " << s.sat << " epoch " << epoch;
                ++checked;
            }
        }
        // Without this the test would also pass if the simulator had given no epochs or satellites
        // to check.
        EXPECT_GT(checked, 20);
    }
}

// The public final products of 2010-07-01 are found and loaded from the
// product folder of a rover simulated within the clock file's span.
TEST(PppProcessorProducts, PublicOrbitsAndClocksAreLoaded)
{
    const SimulatedRover rover(kMidnight + 300.0, 30);
    ScratchDir products;
    // By the usual IGS naming the digits are GPS week 1590 and day 4, a Thursday, which is
    // 2010-07-01.
    for (const char* name : {"igs15904.sp3", "igs15904.clk"})
        fs::copy_file(testsupport::DataFile(name), products.File(name));
    Engine e;
    e->SetInputFile(1, rover.path.c_str());
    e->SetPreciseProductType(kPreciseSp3Clock);
    e->SetProductPath(products.Path().c_str());
    ASSERT_EQ(e.Process(), 1);
    EXPECT_EQ(e->Data().ephemeris.GetPreciseKind(), kPreciseSp3Clock);
    for (const ProductEvent& ev : e.Events()) EXPECT_NE(ev.code, kEventNoOrbitFiles);
}

// The rover's epochs written again as a raw set dated 2010-12-04 01:00
// (GPS week 1612), the day of igrg3380.10i's maps.
std::string WriteRoverOnMapDay(const sim::ReceiverSimulator& s, const std::string& folder)
{
    // Day 6 of the week at 01:00 is 6 * 86400 + 3600 = 522000 s.
    const GpsTime first(1612, 6 * 86400.0 + 3600.0);
    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    header->flags = ObsHeader::kFirstEpoch;
    // The header's first epoch must agree with the time given to the first epoch written below.
    header->firstEpochWeek = first.GetWeek();
    header->firstEpochSeconds = first.GetSecOfWeek();
    const std::string b = folder + "/BMAPD338.10";
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, b.c_str());
    EXPECT_TRUE(set.Create(header.get()));
    auto epoch = std::make_unique<ObsEpoch>();
    for (int k = 0; k < s.EpochCount(); ++k) {
        s.FillEpoch(0, k, epoch.get());
        // Set after FillEpoch so that the new date stands whatever time the simulator put in. Only
        // the time is moved; the observations remain those of the simulated day.
        epoch->time = first + k * s.Scenario().interval;
        EXPECT_TRUE(set.WriteEpoch(epoch.get(), nullptr));
    }
    // The set is closed before its name is returned, since the caller hands it to an engine that
    // opens it for reading.
    set.Close();
    return b;
}

TEST(PppProcessorProducts, IonexFromTheProductFolder)
{
    const SimulatedRover rover;
    ScratchDir maps, empty, data;
    fs::copy_file(testsupport::DataFile("igrg3380.10i"), maps.File("igrg3380.10i"));
    const std::string onMapDay = WriteRoverOnMapDay(*rover.simulator, data.Path());
    struct Case {
        // Maps load only when the folder holds them and the rover's day is theirs. The second case
        // takes away the folder's file, the third the matching day.
        const std::string* rover;
        const ScratchDir* folder;
        bool loaded;
    } cases[] = {{&onMapDay, &maps, true}, {&onMapDay, &empty, false}, {&rover.path, &maps, false}};
    for (const Case& c : cases) {
        Engine e;
        e->SetInputFile(1, c.rover->c_str());
        e->SetProductPath(c.folder->Path().c_str());
        ASSERT_EQ(e.Process(), 1);
        EXPECT_EQ(e->Data().services.IsIonexLoaded(), c.loaded) << *c.rover << " " << c.folder->Path();
        EXPECT_TRUE(e.Events().empty());  // no precise products asked for
    }
}

// A kintable.par read by one engine leaves the other's table as built in,
// whichever kind reads it.
TEST(PppProcessorIsolation, ModelTablesAreEachEnginesOwn)
{
    // Default-built tables serve as the reference for the engine that reads no file.
    const ModelTables builtIn;
    const Files kin = {{"kintable.par", "2 1.5 2.5 3.5 4.5\n"}};
    for (bool pppReads : {true, false}) {
        ScratchDir rtkIni, rtkWork;
        // The RTK engine's file is written here by hand, while the PPP engine gets its copy
        // through Files. Only one of the two folders holds a table in each round.
        if (!pppReads) WriteText(rtkIni.File("kintable.par"), kin[0].second);
        Engine ppp(pppReads ? kin : Files{});
        testsupport::DiagCapture quiet;
        DGPSProcessor rtk(EngineFolders{rtkIni.Path(), rtkWork.Path()});
        {
            // The RTK engine is told to read its tables, with its workspace bound meanwhile. The
            // PPP engine needs no such call here: its table is read by the time it is built.
            WorkspaceBinding bind(rtk.Workspace());
            rtk.ReadModelTables();
        }
        const KinModel& p = ppp->Workspace().filter.modelTables.kin[0];
        const KinModel& r = rtk.Workspace().modelTables.kin[0];
        // Names the two tables by role, so the same checks serve both directions. The file's line
        // gives order 2, first limit 1.5 and last limit 4.5.
        const KinModel& reader = pppReads ? p : r;
        const KinModel& other = pppReads ? r : p;
        EXPECT_EQ(reader.order, 2);
        EXPECT_EQ(reader.maxHorVel, 1.5);
        EXPECT_EQ(reader.maxVerAcc, 4.5);
        EXPECT_EQ(other.order, builtIn.kin[0].order);
        EXPECT_EQ(other.maxHorVel, builtIn.kin[0].maxHorVel);
        EXPECT_EQ(other.maxVerAcc, builtIn.kin[0].maxVerAcc);
    }
}

// A PPP and an RTK engine built, prepared and deleted at once on two
// threads; each engine's arena is back where it started.
TEST(ThreadsPppProcessor, PppAndRtkEnginesSideBySide)
{
    const SimulatedRover rover;
    ScratchDir pppIni, pppWork, rtkIni, rtkWork;
    // The PPP engine runs its passes, the RTK engine its default run.
    WriteText(pppIni.File("nep.ini"), "Whole Number of Runs : 2\nSave Projected State : 1, 2\n");
    // Each thread writes only its own result and flag, and they are read after both joins, so no
    // lock is needed. The starting values would fail the checks if a thread had done nothing.
    int pppResult = -1, rtkResult = -1;
    bool pppArenaBack = false, rtkArenaBack = false;
    const auto runPpp = [&] {
        for (int i = 0; i < 3; ++i) {
            PppEngine engine(EngineFolders{pppIni.Path(), pppWork.Path()});
            const LifoArena& arena = engine.Workspace().filter.arena;
            // Taken after construction and before the run, so the comparison covers what the run
            // took from the arena and not what the constructor did.
            const double* top = arena.dataTop;
            engine.SetInputFile(1, rover.path.c_str());
            pppResult = engine.Process();
            // Overwritten in each round, so the final checks see the third engine, which ran in a
            // folder already used by two others.
            pppArenaBack = arena.dataTop == top;
        }
    };
    const auto runRtk = [&] {
        for (int i = 0; i < 3; ++i) {
            DGPSProcessor engine(EngineFolders{rtkIni.Path(), rtkWork.Path()});
            const LifoArena& arena = engine.Workspace().arena;
            const double* top = arena.dataTop;
            engine.SetInputFile(1, rover.path.c_str());
            rtkResult = engine.Process();
            rtkArenaBack = arena.dataTop == top;
        }
    };
    // Set up before the threads start and kept until after they have joined, so it covers the
    // messages of both engines.
    testsupport::DiagCapture quiet;
    std::thread a(runPpp), b(runRtk);
    a.join();
    b.join();
    EXPECT_EQ(pppResult, 1);
    EXPECT_EQ(rtkResult, 0);  // no base: the RTK run cannot start
    EXPECT_TRUE(pppArenaBack);
    EXPECT_TRUE(rtkArenaBack);
    // The forward pass file outlives the engine; the backward one does not.
    EXPECT_EQ(fs::file_size(pppWork.File("pFILEFw.sol")), 144u * 12u);
    // Checked after the engines are gone, as the last one's destructor has then had its chance to
    // remove files.
    EXPECT_FALSE(fs::exists(pppWork.File("pFILEBw.sol")));
}

} // namespace

}  // namespace ppp_ppp_processor_tests
