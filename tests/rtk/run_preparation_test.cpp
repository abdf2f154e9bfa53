/*
 * Checks how a run is prepared from ini files, host settings and raw file names before its epochs
 * are processed. Most tests put option files in a scratch folder, build an engine on it, set host
 * values, call PrepareRun and compare the returned settings with the engine's own state.
 * PrepareRun reads the files again, so a file changed after construction, or between two
 * preparations, must take effect while host values stay in force. Some tests call a single step
 * directly, on prepared or on default settings. The last tests read the reference ini folder and
 * compare it with default option objects and built-in table rows.
 */
#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filter/model_table_files.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

namespace rtk_run_preparation_tests {

namespace {

using testsupport::ScratchDir;

// Binary mode keeps the line ends exactly as given on each platform. The temporary stream closes
// at the end of the statement, so the file is complete before an engine reads it, and an existing
// file is replaced.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using Files = std::vector<std::pair<std::string, std::string>>;

// The L1 wavelength, speed of light over carrier frequency, is about 0.1903 m. The noise test uses
// it to turn code noise from metres into cycles.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// An engine on scratch ini and work folders, with the given ini files.
struct Engine {
    // Declared before the engine because members are destroyed in reverse order: the engine goes
    // first, while both of its folders still exist.
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    // The files are written before the engine is built, so its constructor already finds them.
    // Without files it starts from an empty ini folder.
    explicit Engine(const Files& files = {})
    {
        for (const auto& [name, text] : files) WriteText(ini.File(name), text);
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    // With this operator, e-> reaches the engine under test, while e. reaches the folders and the
    // settings of the last preparation.
    DGPSProcessor* operator->() { return engine.get(); }
    // May be called more than once on one engine. Each call replaces run, which lets a test change
    // a file and look at the next run.
    void Prepare()
    {
        testsupport::DiagCapture quiet;
        run = engine->PrepareRun();
    }
    RtkRunSettings run;
};

// The third row has the host's 3 below the file's 7 and still expects 3, so the host's value wins
// as such and not because it is the larger one.
TEST(RunPreparation, HostElevationMaskSurvivesMainIni)
{
    struct Case {
        int hostMask;  // -1: not set
        const char* mainIni;
        int expected;
    } cases[] = {
        {12, "Elevation cut-off angle, degrees : 5\n", 12},
        {-1, "Elevation cut-off angle, degrees : 7\n", 7},
        {3, "Elevation cut-off angle, degrees : 7\n", 3},
    };
    for (const Case& c : cases) {
        Engine e;
        // Written after the engine was built: the run reads it again.
        WriteText(e.ini.File("main.ini"), c.mainIni);
        // With -1 the setter is not called at all, which leaves the engine without a host value
        // and lets the file's 7 through.
        if (c.hostMask >= 0) e->SetElevationMask(c.hostMask);
        e.Prepare();
        EXPECT_EQ(e->mainIni.values.elevationMask, c.expected) << c.mainIni;
        EXPECT_EQ(e.run.solver.main.elevationMask, c.expected) << c.mainIni;
    }
}

TEST(RunPreparation, BaseCoordinatesFromTheHostOrBaseCoo)
{
    struct Case {
        bool host;
        const char* baseCoo;  // null: no file
        // Zero means that a base position is known, whether from the host or from base.coo; -1
        // means there is none, and the coordinates then stay zero.
        int source;
        double x, y, z;
        // A file that is there and is not three numbers fails the run with its
        // cause: the run would go on without the base position it names.
        RunCause cause = RunCause::kNone;
    } cases[] = {
        {true, "1 2 3\n", 0, -10.0, -20.0, -30.0},           // the host's stay
        {true, "1 x 3\n", 0, -10.0, -20.0, -30.0},           // ... and the file is not read
        {false, "1.5 -2.25\n 3e2\n", 0, 1.5, -2.25, 300.0},  // line breaks are blanks
        {false, "1 2\n", -1, 0.0, 0.0, 0.0, RunCause::kOptionFile},  // too few numbers
        {false, "1 x 3\n", -1, 0.0, 0.0, 0.0, RunCause::kOptionFile},
        {false, "", -1, 0.0, 0.0, 0.0, RunCause::kOptionFile},
        {false, "1 2 3 4\n", -1, 0.0, 0.0, 0.0, RunCause::kOptionFile},
        {false, nullptr, -1, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Engine e;
        if (c.baseCoo != nullptr) WriteText(e.ini.File("base.coo"), c.baseCoo);
        if (c.host) e->SetBaseCoord(-10.0, -20.0, -30.0);
        const std::string label = c.baseCoo ? c.baseCoo : "none";
        {
            // As inside a run, which records its cause (the files of this
            // engine are none: only the base files are read here).
            const auto recording = e->outcome.Start();
            // ReadBaseFiles needs somewhere to put a baseline, but this test does not look at it.
            // Only the base position and the recorded cause matter here.
            VectorWithSigma baseline{};
            e->ReadBaseFiles(baseline);
            const char* file = nullptr;
            // A missing base.coo leaves the cause at kNone, since the file is optional. Only a
            // file that exists and cannot be used gives kOptionFile.
            EXPECT_EQ(e->outcome.Read(&file), c.cause) << label;
            if (c.cause == RunCause::kOptionFile) {
                // The closing quote is part of the search, so the text must carry the name in
                // quotes and the name must end in base.coo.
                EXPECT_NE(std::string(file).find("base.coo'"), std::string::npos) << file;
            }
        }
        // The whole preparation reads the base files a second time, now outside the recording
        // scope, and must arrive at the same source and coordinates.
        e.Prepare();
        EXPECT_EQ(e->baseSource, c.source) << label;
        EXPECT_DOUBLE_EQ(e->baseCoord[0], c.x) << label;
        EXPECT_DOUBLE_EQ(e->baseCoord[1], c.y) << label;
        EXPECT_DOUBLE_EQ(e->baseCoord[2], c.z) << label;
    }
}

// The first three numbers are required and the sigmas are optional: "100 200 300 0.5 0.25" gives
// sigmas 0.5, 0.25 and the default 0.01. A seventh number is ignored. With only two numbers, or
// with KPI set to N, the vector stays zero, so no half-read baseline reaches the solver.
TEST(RunPreparation, KnownBaselineNeedsThreeNumbersAndKpi)
{
    struct Case {
        const char* kpi;
        const char* baseline;
        bool read;
        double v[6];
    } cases[] = {
        {"Y", "100 200 300\n", true, {100, 200, 300, 0.01, 0.01, 0.01}},
        {"Y", "100 200 300 0.5 0.25\n", true, {100, 200, 300, 0.5, 0.25, 0.01}},
        {"Y", "1 2 3 4 5 6 7\n", true, {1, 2, 3, 4, 5, 6}},
        {"Y", "100 200\n", false, {0, 0, 0, 0.01, 0.01, 0.01}},
        {"N", "100 200 300\n", false, {0, 0, 0, 0.01, 0.01, 0.01}},
    };
    for (const Case& c : cases) {
        Engine e(Files{{"main.ini", std::string("KPI initialisation : ") + c.kpi + "\n"}, {"baseline.in", c.baseline}});
        e.Prepare();
        EXPECT_EQ(e->knownBaselineRead, c.read) << c.baseline;
        const VectorWithSigma& k = e.run.solver.knownBaseline;
        const double got[6] = {k.x, k.y, k.z, k.sx, k.sy, k.sz};
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got[i], c.v[i]) << c.baseline << " " << i;
        // PrepareRun must also hand the baseline to the solver's rover state. The pending flag is
        // set only when a baseline was read, and the two spot checks compare z and the sigma of y.
        const RoverState& rover = e->Solver().roverState;
        EXPECT_EQ(rover.knownBaselinePending, c.read ? 1 : 0);
        if (c.read) {
            EXPECT_DOUBLE_EQ(rover.knownBaseline[2], c.v[2]);
            EXPECT_DOUBLE_EQ(rover.knownBaselineSigma[1], c.v[4]);
        }
    }
}

// The match is anchored at the start and allows a tail, so "PS60" passes and "xPS6" does not. The
// long name is matched without regard to case but needs its space, which is why "Pocketsurvey6"
// fails. Null and empty types are ordinary input and give false.
TEST(RunPreparation, HandheldReceiverTypes)
{
    struct Case {
        const char* type;
        bool handheld;
    } cases[] = {
        {"pocketsurvey 6x", true}, {"PS6x", true},          {"PS60", true},        {"POCKETSURVEY 6", true},
        {"PocketSurvey 5", false}, {"PS", false},           {"xPS6", false},       {"", false},
        {nullptr, false},          {"Pocketsurvey6", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DGPSProcessor::IsHandheldReceiver(c.type), c.handheld) << (c.type ? c.type : "null");
}

TEST(RunPreparation, HandheldRulesChangeNoiseSmoothingAndThresholds)
{
    Engine e;
    e.Prepare();
    // The settings of an ordinary rover, as the option sets give them.
    EXPECT_DOUBLE_EQ(e->Workspace().noise.carrier1, 0.05 * 0.05);
    EXPECT_EQ(e.run.solver.handheld1, 0);
    // Read before the rules are applied, because they double whatever value the options gave. The
    // expected result is therefore twice this number and not a fixed constant.
    const double inflation = e->suppIni.values.outlierInflation;

    // The rules work on settings that are already prepared. They change both the engine, where
    // carrier noise rises from 0.05 to 0.5 and its variance from 0.0025 to 0.25, and the run
    // settings passed in.
    e->ApplyHandheldRules(e.run, "PocketSurvey 6 rev B");
    EXPECT_DOUBLE_EQ(e->nepIni.carr1Noise, 0.5);
    EXPECT_NEAR(e->Workspace().noise.carrier1, 0.5 * 0.5, 1e-15);
    EXPECT_EQ(e.run.solver.supp.codeSmoothing, 'N');
    EXPECT_DOUBLE_EQ(e.run.solver.supp.outlierInflation, 2.0 * inflation);
    EXPECT_EQ(e.run.solver.useNewSnrZ, 1);
    EXPECT_EQ(e.run.solver.handheld1, 1);
    EXPECT_EQ(e.run.solver.handheld2, 1);

    // A fresh engine is needed, since the first one already carries the handheld values. "Survey
    // 6" is no handheld type, so smoothing and the handheld flag keep their ordinary values.
    Engine other;
    other.Prepare();
    other->ApplyHandheldRules(other.run, "Survey 6");
    EXPECT_EQ(other.run.solver.handheld1, 0);
    EXPECT_EQ(other.run.solver.supp.codeSmoothing, 'Y');
}

// An end before the start is taken as lying in the next week: 100 + 604800 = 604900. A negative
// time means unset, so an end of -1 is not moved, and an end of 0 stays when there is no start to
// compare with.
TEST(RunPreparation, EndTimeBeforeStartMovesOneWeek)
{
    struct Case {
        double start, end, expected;
    } cases[] = {
        {5000.0, 100.0, 604900.0},
        {5000.0, -1.0, -1.0},
        {5000.0, 6000.0, 6000.0},
        {-1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Engine e;
        e->dataIn.startTime = c.start;
        e->dataIn.endTime = c.end;
        // Called without PrepareRun, on default run settings, so the times set above are the only
        // input that differs between cases. The moved end must show both in dataIn and in the data
        // settings.
        e->ApplyOptions(e.run);
        EXPECT_DOUBLE_EQ(e->dataIn.endTime, c.expected) << c.start << " " << c.end;
        EXPECT_DOUBLE_EQ(e->Data().settings.endSeconds, c.expected);
        EXPECT_EQ(e->Data().settings.endWeek, -1);
    }
}

TEST(RunPreparation, DebugFilesOnlyWithDebugOutputAndOnlyInTheRunsOwnFolder)
{
    const std::string cwd = std::filesystem::current_path().string();
    const char* debugFiles[] = {"PC_LOG.LOG", "codebias.est", "clob.LOG", "pos.cov", "vel.cov",
                                "clock.est",  "vel.est",      "tropo.est", "antoff.est"};
    // Taken before any engine exists. Files already lying in the current folder count in both
    // snapshots, so only a newly made one fails the comparison at the end.
    const std::set<std::string> before = testsupport::WorkFolderFiles(cwd);
    for (const char* debug : {"N", "Y"}) {
        Engine e(Files{{"nep.ini", std::string("Allow Debug Output : ") + debug + "\n"}});
        e.Prepare();
        // The listing finds the debug files, yet the check below wants none directly in the work
        // folder. Together they show that the files sit in a folder of the run's own beneath it.
        const std::set<std::string> made = testsupport::WorkFolderFiles(e.work.Path());
        for (const char* name : debugFiles) {
            EXPECT_EQ(made.count(name), debug[0] == 'Y' ? 1u : 0u) << name << " debug " << debug;
            // Never beside another run's files in the work folder itself.
            EXPECT_FALSE(std::filesystem::exists(e.work.File(name))) << name;
        }
        EXPECT_EQ(e->Workspace().debugOutput, debug[0] == 'Y' ? 1 : 0);
        EXPECT_EQ(e.run.solver.debugOutput, debug[0] == 'Y' ? 1 : 0);
    }
    // Nothing of the engine's appears in the process's current folder.
    const std::set<std::string> after = testsupport::WorkFolderFiles(cwd);
    for (const char* name : debugFiles) EXPECT_EQ(after.count(name), before.count(name)) << name;
}

TEST(RunPreparation, SeedsTheEnginesGenerator)
{
    Engine e;
    // Five draws move the generator away from its starting state. Without them the test would pass
    // even if PrepareRun did not set the seed.
    for (int i = 0; i < 5; ++i) e->Workspace().NextRandom();
    e.Prepare();
    // The first draw after the seed 0x12345678 of a generator x' = 214013 x + 2531011 (mod 2^32).
    const std::uint32_t next = 0x12345678u * 214013u + 2531011u;
    // Unsigned arithmetic wraps at 2^32 as the generator needs, giving 3018423131 here. Shifting
    // right by 16 gives 46057, and the mask keeps the low 15 bits, so the draw is 13289.
    EXPECT_EQ(e->Workspace().NextRandom(), static_cast<int>((next >> 16) & 0x7FFF));
}

TEST(RunPreparation, ModelTablesStartFromTheBuiltInRowsEachRun)
{
    Engine e(Files{{"kintable.par", "2 5 1 2 1\n"}});
    // A value no file gives, standing in for what an earlier run left behind. Row 3 is not in the
    // file, so only a reset to the built-in rows brings back 20.
    e->Workspace().modelTables.kin[3].maxHorVel = 77.0;
    e.Prepare();
    EXPECT_EQ(e->Workspace().modelTables.kin[0].order, 2);
    EXPECT_DOUBLE_EQ(e->Workspace().modelTables.kin[0].maxHorVel, 5.0);
    EXPECT_DOUBLE_EQ(e->Workspace().modelTables.kin[3].maxHorVel, 20.0);  // "3: ship" built in

    // With the file gone, row 0 must fall back to its built-in order 0 and speed 0 and not keep
    // the 2 and 5 that the first preparation read.
    std::filesystem::remove(e.ini.File("kintable.par"));
    e.Prepare();
    EXPECT_EQ(e->Workspace().modelTables.kin[0].order, 0);
    EXPECT_DOUBLE_EQ(e->Workspace().modelTables.kin[0].maxHorVel, 0.0);
}

TEST(RunPreparation, NepIniFillsNoiseSignalsAndPasses)
{
    Engine e(Files{{"nep.ini", "GPS code1 sigma noise, meter : 3\nGPS carr2 sigma noise, cycle L2 : 0.02\n"
                          "Whole Number of Runs : 200\nSave Updated State : 1 2\nUse P2 slot : N\n"
                          "Guard max number of iterrations : 7\n"}});
    e.Prepare();
    const FilterWorkspace::NoiseVariances& n = e->Workspace().noise;
    // Variances are kept in cycles squared: 3 m / 0.1903 m is about 15.77 cycles, and its square
    // about 248.5.
    EXPECT_NEAR(n.code1, (3.0 / kLambda1) * (3.0 / kLambda1), 1e-9);
    // The file gives no code2 noise, so the default of 2 m applies. It is divided by the L1
    // wavelength as well, although it belongs to the second code.
    EXPECT_NEAR(n.code2, (2.0 / kLambda1) * (2.0 / kLambda1), 1e-9);
    EXPECT_DOUBLE_EQ(n.carrier1, 0.05 * 0.05);
    EXPECT_DOUBLE_EQ(n.carrier2, 0.02 * 0.02);
    // The file asks for 200 passes and the count is limited to 128.
    EXPECT_EQ(e.run.passes.passCount, 128);
    // Pass numbers in the file start at 1 and bits at 0, so "1 2" sets bits 0 and 1.
    EXPECT_TRUE(e.run.passes.saveUpdatedState.test(0));
    EXPECT_TRUE(e.run.passes.saveUpdatedState.test(1));
    EXPECT_EQ(e.run.passes.saveUpdatedState.count(), 2u);
    EXPECT_DOUBLE_EQ(e.run.passes.guardMaxIterations, 7.0);
    EXPECT_TRUE(StartingOverrides(e.run, 0.0).changed);
    // Turning the P2 slot off selects group 3 for both the session and the code choice. With Y,
    // further down, the session group becomes 2.
    EXPECT_EQ(e->Data().sessionL2Group, 3);
    EXPECT_EQ(e->Data().l2CodeChoice, 3);
    EXPECT_FALSE(e->Data().preferL2P);
    EXPECT_EQ(e->Data().sessionL1Group, 0);
    EXPECT_EQ(e->dataIn.useP2, 'N');

    // A pass taken out of a list after the engine was built is gone.
    WriteText(e.ini.File("nep.ini"), "Whole Number of Runs : 3\nSave Updated State : 2\nUse P2 slot : Y\n");
    e.Prepare();
    EXPECT_EQ(e.run.passes.passCount, 3);
    // The new list holds only pass 2, which is bit 1. If the lists were merged with those of the
    // first preparation, bit 0 would remain and the count would be 2.
    EXPECT_EQ(e.run.passes.saveUpdatedState.count(), 1u);
    EXPECT_TRUE(e.run.passes.saveUpdatedState.test(1));
    EXPECT_EQ(e->Data().sessionL2Group, 2);
}

TEST(RunPreparation, OpensBaseThenRoverAndNamesTheRoversEFile)
{
    ScratchDir data;
    const testsupport::RawSet base = testsupport::MakeRawSet(data.Path(), "SITE1.120", 3, 30.0);
    const testsupport::RawSet rover = testsupport::MakeRawSet(data.Path(), "ROV01.120", 3, 30.0);
    struct Case {
        std::string base, rover;
        // Base result first, then rover. An opened file gives its receiver index, 0 or 1; -1
        // stands for a file that does not open and -2 for a rover file that is the base file
        // again.
        int result[2];
    } cases[] = {
        {base.b, rover.b, {0, 1}},
        {base.b, base.b, {0, -2}},  // one file twice
        {base.b, data.File("Bmissing.120"), {0, -1}},
    };
    for (const Case& c : cases) {
        Engine e;
        e->SetInputFile(0, c.base.c_str());
        e->SetInputFile(1, c.rover.c_str());
        e.Prepare();
        EXPECT_EQ(e->receiverOpenResult[0], c.result[0]) << c.rover;
        EXPECT_EQ(e->receiverOpenResult[1], c.result[1]) << c.rover;
        // Both names are kept as the host gave them, even when the rover file was refused or did
        // not open.
        EXPECT_EQ(e->dataIn.baseBFile, c.base);
        EXPECT_EQ(e->dataIn.roverBFile, c.rover);
    }
    Engine e;
    e->SetInputFile(0, base.b.c_str());
    e->SetInputFile(1, rover.b.c_str());
    e.Prepare();
    // Only B files are passed in. The rover's E file name comes from its B file name: the folder
    // stays and the leading B turns into E, so BROV01.120 leads to EROV01.120.
    EXPECT_EQ(e->dataIn.roverEFile, data.File("EROV01.120"));
    EXPECT_EQ(e->mode, 2);  // still unset: the second mode
    EXPECT_TRUE(e->Data().applySbasCorrections);
}

// The reference ini set the build puts beside the library.
TEST(RunPreparation, ReferenceIniSetHoldsTheDefaults)
{
    const std::string folder = NEP_REFERENCE_INI_DIR;
    // Compares a set read from its file with a default-constructed one, entry by entry. The keys
    // in except are options whose reference value differs from the default on purpose, and the
    // callers check those values themselves.
    const auto sameAsDefaults = [&](OptionFile& read, const OptionFile& defaults,
                                    const std::set<std::string>& except) {
        std::string error;
        EXPECT_TRUE(read.Read(&error)) << error;
        // Entries are paired by index below, so the counts must agree first. A failed assertion
        // leaves only this lambda, and the remaining sets are still checked.
        ASSERT_EQ(read.Count(), defaults.Count());
        int options = 0;
        for (int i = 0; i < read.Count(); ++i) {
            const OptionEntry& a = read.Entries()[static_cast<std::size_t>(i)];
            const OptionEntry& d = defaults.Entries()[static_cast<std::size_t>(i)];
            // Entries without a handler carry no value to compare, so they are skipped and not
            // counted as options.
            if (!a.handler || except.count(a.key)) continue;
            ++options;
            EXPECT_EQ(a.handler->Format(), d.handler->Format()) << read.Path() << " " << a.label;
        }
        // Guards against a comparison that passes because almost every entry was skipped.
        EXPECT_GT(options, 5);
        // Every option is written in the file, not left to the default.
        const std::string text = testsupport::ReadWhole(read.Path());
        for (const OptionEntry& d : defaults.Entries())
            if (d.handler) {
                // The separator is part of the search, so a label that merely appears inside other
                // text does not count as a written option.
                EXPECT_NE(text.find(d.label + "\t:\t"), std::string::npos) << d.label;
            }
    };
    {
        MainIniOptions read(folder + "/main.ini"), defaults;
        // Start the read from other values, so that a value the file lacks shows.
        read.values.elevationMask = 33;
        read.values.fixingStrategy = 9;
        sameAsDefaults(read, defaults, {});
    }
    {
        SuppIniOptions read(folder + "/supp.ini"), defaults;
        read.values.code2Sigma = 9.0;
        // Code smoothing is left out because the reference file turns it off, while an engine
        // without a supp.ini has it on.
        sameAsDefaults(read, defaults, {"applycodesmoothingcorrections"});
        EXPECT_EQ(read.values.codeSmoothing, 'N');
    }
    {
        PpTstOptions read(folder + "/pp.tst"), defaults;
        read.autoResetInterval = 1;
        sameAsDefaults(read, defaults, {});
    }
    {
        NepIniOptions read(folder + "/nep.ini"), defaults;
        sameAsDefaults(read, defaults,
                       {"wholenumberofruns", "saveupdatedstate", "smoothsolutionbyfp", "writepfile",
                        "useadaptivestaticdetection"});
        // Two passes, both with their state saved, but only the second one smoothed, which is bit
        // 1.
        EXPECT_EQ(read.numberOfRuns, 2);
        EXPECT_EQ(read.saveUpdatedState.count(), 2u);
        EXPECT_TRUE(read.saveUpdatedState.test(0) && read.saveUpdatedState.test(1));
        EXPECT_EQ(read.smoothSolution.count(), 1u);
        EXPECT_TRUE(read.smoothSolution.test(1));
        EXPECT_EQ(read.writePFile, 'N');
        EXPECT_EQ(read.adaptiveStaticDetection, 'N');
        EXPECT_EQ(read.useP2, 'Y');
    }
    // gstparam.par: the default text, byte for byte.
    EXPECT_EQ(testsupport::ReadWhole(folder + "/gstparam.par"),
              "\n\n# Parameters for GST estimation procedure:\t\n\n"
              "< Tune Constant( see (10.10) ) >\t:\t1\n"
              "< Factor Base b ( see (10.5) ) >\t:\t0.5\n"
              "< Correlation Time Tau ( see (10.6) ) >\t:\t100\n"
              "< Gamma ( see (10.9) ) >\t:\t0.035\n"
              "< kMax ( see (10.7) ) >\t:\t10\n"
              "< Max Block Age( msec) >\t:\t30000\n");
}

TEST(RunPreparation, ReferenceIniSetRunsWithoutMissingFilesOrWrites)
{
    const std::string folder = NEP_REFERENCE_INI_DIR;
    // Listing the folder before and after shows whether a run adds a file to the shared reference
    // set or removes one from it.
    const std::set<std::string> before = testsupport::WorkFolderFiles(folder);
    ScratchDir work;
    // Starts before the engine is built and outlives it, so messages from construction,
    // preparation and destruction are all collected. The inner block ends the engine before the
    // folder is listed again.
    testsupport::DiagCapture messages;
    {
        DGPSProcessor engine(EngineFolders{folder, work.Path()});
        EXPECT_EQ(engine.PrepareRun().passes.passCount, 2);
        EXPECT_EQ(engine.nepIni.writePFile, 'N');
    }
    for (const std::string& text : messages.texts) EXPECT_EQ(text.find("can't open file"), std::string::npos) << text;
    EXPECT_EQ(testsupport::WorkFolderFiles(folder), before);
}

// The PPP engine reads the same set with the option classes and the table
// readers: every file opens, the three signals it needs are on, and the
// tables hold the built-in rows.
TEST(RunPreparation, ReferenceIniSetServesThePppRun)
{
    const std::string folder = NEP_REFERENCE_INI_DIR;
    testsupport::DiagCapture messages;
    MainIniOptions mainIni(folder + "/main.ini");
    SuppIniOptions suppIni(folder + "/supp.ini");
    PpTstOptions ppTst(folder + "/pp.tst");
    NepIniOptions nepIni(folder + "/nep.ini");
    // Start from off, so that only the file can turn them on.
    mainIni.values.l1Carrier = mainIni.values.l2Code = mainIni.values.l2Carrier = 'N';
    // The list type is spelled out because the four addresses have different derived types, from
    // which a braced list in a range loop cannot deduce a common one.
    for (OptionFile* set : std::initializer_list<OptionFile*>{&mainIni, &suppIni, &ppTst, &nepIni}) {
        std::string error;
        EXPECT_TRUE(set->Read(&error)) << error;
    }
    EXPECT_EQ(mainIni.values.l1Carrier, 'Y');
    EXPECT_EQ(mainIni.values.l2Code, 'Y');
    EXPECT_EQ(mainIni.values.l2Carrier, 'Y');

    // Start the read from other rows, so that a field the file lacks shows.
    ModelTables read;
    // Every number gets a value unlike the built-in one, while the name is carried over from the
    // row itself. Clock rows are treated in the same way below.
    for (KinModel& row : read.kin) row = {row.name, 1, 7.0, 7.0, 7.0, 7.0, {}};
    for (ClockModel& row : read.clock) row = {row.name, 3, 7.0, 7.0};
    std::string log, error;
    EXPECT_TRUE(ReadKinModelTable(read.kin, folder + "/kintable.par", &log, &error)) << error;
    EXPECT_TRUE(ReadClockModelTable(read.clock, folder + "/clctable.par", &log, &error)) << error;
    const ModelTables builtIn;
    for (int r = 0; r < kKinModelRows; ++r) {
        const KinModel& a = read.kin[static_cast<std::size_t>(r)];
        // Kinematic rows are compared with the static built-in row and clock rows with a
        // default-constructed table. Only the numbers are compared, not the names.
        const KinModel& b = ModelTables::BuiltInKin(r);
        EXPECT_EQ(a.order, b.order) << "kinematic row " << r;
        EXPECT_EQ(a.maxHorVel, b.maxHorVel) << "kinematic row " << r;
        EXPECT_EQ(a.maxVertVel, b.maxVertVel) << "kinematic row " << r;
        EXPECT_EQ(a.maxHorAcc, b.maxHorAcc) << "kinematic row " << r;
        EXPECT_EQ(a.maxVerAcc, b.maxVerAcc) << "kinematic row " << r;
    }
    for (std::size_t r = 0; r < read.clock.size(); ++r) {
        EXPECT_EQ(read.clock[r].order, builtIn.clock[r].order) << "clock row " << r;
        EXPECT_EQ(read.clock[r].maxClockVel, builtIn.clock[r].maxClockVel) << "clock row " << r;
        EXPECT_EQ(read.clock[r].maxClockAcc, builtIn.clock[r].maxClockAcc) << "clock row " << r;
    }
    // The table readers report through their own log string and not only through captured
    // messages. Adding it to the list lets one loop search both for files that did not open.
    messages.texts.push_back(log);
    for (const std::string& text : messages.texts) EXPECT_EQ(text.find("can't open"), std::string::npos) << text;
}

} // namespace

}  // namespace rtk_run_preparation_tests
