// The RTK command-line host and the first whole runs of the engine: usage,
// solution lines, and runs on a zero baseline and on a simulated 2 km pair
// checked against their truth.
#include <cstdio>
#include <array>
#include <sstream>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "neprtk_text.h"
#include "rtk/pass_records.h"
#include "support/bad_input_edits.h"
#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace tools_neprtk_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

int Neprtk(std::vector<std::string> args, const std::string& out = "", const std::string& err = "")
{
    args.insert(args.begin(), NEP_NEPRTK_PATH);
    return testsupport::RunProgram(args, out, err);
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every regular file under a folder, by its path inside it, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testsupport::ReadWhole(entry.path());
    }
    return files;
}

// A copy of the reference ini set the build puts beside the library: two
// passes, no P-file, no adaptive static detection, the L2 slot off, the other
// sets and the GST table at their defaults.
void CopyReferenceIni(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
}

// The B-file the conversion job made from `stem` (its name is the job's).
std::string BFileOf(const std::string& folder, const std::string& stem)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if ((name[0] == 'B' || name[0] == 'b') && name.find(stem) != std::string::npos) return entry.path().string();
    }
    return "";
}

// The test's RINEX excerpts as raw sets, made once per process by the
// conversion program under two names each; with its ini folder.
struct RawPairs {
    ScratchDir dir;
    std::string ini;
    std::string zeroBase, zeroRover;  // one station's data under two names
    std::string simBase, simRover;    // simulated base and the static rover 2 km east
    std::string simDynamic;           // the simulated rover driving around the base
    std::string simBaseNoNav, simRoverNoNav;  // the simulated pair converted without navigation data
};

const RawPairs& Pairs()
{
    static RawPairs pairs;
    static const bool made = [](RawPairs* p) {
        const std::string& root = p->dir.Path();
        p->ini = root + "/ini";
        fs::create_directories(p->ini);
        CopyReferenceIni(p->ini);
        struct Copy {
            const char* obs;
            const char* nav;   // null: converted without navigation data
            const char* stem;  // RINEX 2 style name: station, day, session, year
            const char* day;
            const char* folder;
        };
        const Copy copies[] = {
            {"esbc1770_1000.20o", "esbc1770_gps.20n", "esba", "1770.20", "esba"},
            {"esbc1770_1000.20o", "esbc1770_gps.20n", "esbr", "1770.20", "esbr"},
            {"rtk_sim_base_10h00.obs", "rtk_sim_nav.23n", "simb", "0080.23", "simb"},
            {"rtk_sim_rover_static_10h00.obs", "rtk_sim_nav.23n", "simr", "0080.23", "simr"},
            {"rtk_sim_rover_dynamic_10h00.obs", "rtk_sim_nav.23n", "simd", "0080.23", "simd"},
            {"rtk_sim_base_10h00.obs", nullptr, "simb", "0080.23", "simb_nonav"},
            {"rtk_sim_rover_static_10h00.obs", nullptr, "simr", "0080.23", "simr_nonav"},
        };
        // Each set in a folder of its own: the sets of one day share their ION-file name.
        std::string* bFiles[] = {&p->zeroBase, &p->zeroRover,    &p->simBase,      &p->simRover,
                                 &p->simDynamic, &p->simBaseNoNav, &p->simRoverNoNav};
        for (int k = 0; k < 7; ++k) {
            const Copy& c = copies[k];
            const std::string folder = root + "/" + c.folder;
            fs::create_directories(folder);
            const std::string obs = folder + "/" + c.stem + c.day + "o";
            fs::copy_file(testsupport::DataFile(c.obs), obs);
            if (c.nav != nullptr) fs::copy_file(testsupport::DataFile(c.nav), folder + "/" + c.stem + c.day + "n");
            if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs},
                                        root + "/nepconv.txt") != 0)
                return false;
            *bFiles[k] = BFileOf(folder, c.stem);
        }
        return true;
    }(&pairs);
    (void)made;
    return pairs;
}

// Header position of the station of the zero baseline, and the simulator's
// exact antenna positions (ECEF m).
constexpr double kZeroBase[3] = {3582105.2910, 532589.7313, 5232754.8054};
constexpr double kSimBase[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kSimRover[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};
constexpr int kZeroEpochs = 21;  // 10:00 to 10:10 at 30 s
constexpr int kSimEpochs = 121;  // 10:00:00 to 10:02:00 at 1 s
constexpr uint32_t kSimFirstMs = 36000000;  // 10:00 on the Sunday that starts the week
// rnx2rtkp (kinematic, GPS, L1+L2, mask 10) on the simulated pair fixes every epoch.
constexpr int kPeerFixedSimEpochs = 121;

using RunSetup = testsupport::HostedRun;

struct RunOutcome {
    unsigned result = 0;
    std::map<std::string, std::string> files;  // the work folder before the engine is deleted, with the run's own
    std::vector<EpochSolution> backward;       // pFILEBw.sol in file order
    std::vector<SolutionRecord> solutions;     // what the host is handed
};

// One run as a host makes it: factory, setters, one occupation per
// receiver, Process on a thread of its own.
RunOutcome RunEngine(const RunSetup& s)
{
    RunOutcome out;
    void* object = testsupport::CreateHostedEngine(s);
    if (object == nullptr) return out;
    std::thread runner([&] { out.result = DGPSProcessThreadProc(object); });
    runner.join();
    // The run's own folder within the work folder is named anew every run.
    for (auto& [name, bytes] : Snapshot(s.work)) {
        const bool own = name.rfind(".nep-run-", 0) == 0 && name.find('/') != std::string::npos;
        out.files[own ? name.substr(name.find('/') + 1) : name] = std::move(bytes);
    }
    const std::string& sol = out.files["pFILEBw.sol"];
    for (std::size_t at = 0; at + kEpochSolutionSize <= sol.size(); at += kEpochSolutionSize)
        out.backward.push_back(DecodeEpochSolution(reinterpret_cast<const uint8_t*>(sol.data() + at)));
    SolutionRecord r{};
    while (out.result == 1 && AsGPSProcessor(object)->GetNextSolution(&r)) out.solutions.push_back(r);
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    return out;
}

// Equal folders, or the names that differ.
testing::AssertionResult SameFiles(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b)
{
    std::string differ;
    for (const auto& [name, bytes] : a) {
        const auto other = b.find(name);
        if (other == b.end() || other->second != bytes) differ += " " + name;
    }
    for (const auto& [name, bytes] : b) {
        if (a.count(name) == 0) differ += " " + name;
    }
    if (differ.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "files differ:" << differ;
}

bool Fixed(const EpochSolution& s) { return s.solutionType == EpochSolution::kSolutionFixed; }

SolutionRecord SampleRecord()
{
    SolutionRecord s{};
    s.week = 2114;
    s.secondsOfWeek = 381600.2504;
    s.status = 0;
    s.fixed = 1;
    s.averagedEpochs = 60;
    s.baseline[0] = 3.0;
    s.baseline[1] = -4.00004;
    s.baseline[2] = 12.0;
    s.baselineSigma[0] = 0.00126;
    s.baselineSigma[1] = 0.0123456;
    s.baselineSigma[2] = -0.00001;
    s.roverMark[0] = 3582108.29104;
    s.roverMark[1] = 532585.7313;
    s.roverMark[2] = 5232766.80546;
    return s;
}

} // namespace

// ---- usage ----------------------------------------------------------------

TEST(Neprtk, UsageErrorsExitWithTwoAndPrintNothing)
{
    ScratchDir dir;
    const std::string file = dir.File("plain");
    WriteText(file, "x");
    const std::string out = dir.File("out.txt");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"B"},
        {"B", "R", "X"},
        {"--bogus", "B", "R"},
        {"-k", "B", "R"},
        {"--mask", "abc", "B", "R"},
        {"--mask", "12x", "B", "R"},
        {"--mask", "-1", "B", "R"},
        {"--mask", "91", "B", "R"},
        {"--mask", "nan", "B", "R"},
        {"B", "R", "--mask"},
        {"--base-xyz", "1", "2", "B", "R"},        // B is no number
        {"--base-xyz", "1", "2", "inf", "B", "R"},
        {"--base-xyz", "1,5", "2", "3", "B", "R"},  // a decimal comma is no number
        {"--start", "2244", "604800", "B", "R"},
        {"--start", "-1", "0", "B", "R"},
        {"--start", "2244.5", "0", "B", "R"},
        {"--end", "2244", "B", "R"},               // B is no second of week
        {"--end", "x", "0", "B", "R"},
        {"--ini", dir.File("missing"), "B", "R"},
        {"--ini", file, "B", "R"},
        {"--work-dir", dir.File("missing"), "B", "R"},
        {"--work-dir", "", "B", "R"},
        {"--format", "xml", "B", "R"},
        {"--format"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += " '" + a + "'";
        EXPECT_EQ(Neprtk(args, out), 2) << joined;
        EXPECT_EQ(testsupport::ReadWhole(out), "") << joined;
    }
}

TEST(Neprtk, HelpDescribesEveryOptionAndTheColumns)
{
    ScratchDir dir;
    const std::string out = dir.File("out.txt");
    ASSERT_EQ(Neprtk({"--help"}, out), 0);
    const std::string help = testsupport::ReadWhole(out);
    EXPECT_EQ(help, NeprtkUsage());
    for (const char* word : {"neprtk [options] BASE ROVER", "--base-xyz X Y Z", "--mask DEG", "--start WEEK TOW",
                             "--end WEEK TOW", "--kinematic", "--ini DIR", "--work-dir DIR", "--format text|csv",
                             "--force", "sigmas the engine delivers", "Exit status: 0", "no navigation data",
                             "share no time", "no epoch of both receivers", "read only in part",
                             "could not be checked", "same file", "is not a folder", "cannot open the"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// Files that cannot be read are a failed run, not a usage error; stdout
// stays empty and nothing is written beside the inputs.
TEST(Neprtk, UnreadableInputsFailTheRun)
{
    ScratchDir dir, work;
    fs::create_directories(dir.File("ini"));
    CopyReferenceIni(dir.File("ini"));
    const std::string out = dir.File("out.txt");
    const auto before = Snapshot(dir.Path());
    EXPECT_EQ(Neprtk({"--ini", dir.File("ini"), "--work-dir", work.Path(), "--format", "csv", dir.File("Bnone.177"),
                      dir.File("Bnone2.177")},
                     out),
              1);
    EXPECT_EQ(testsupport::ReadWhole(out), "");
    auto after = Snapshot(dir.Path());
    after.erase("out.txt");
    EXPECT_EQ(after.size(), before.size());
}

// ---- solution lines -------------------------------------------------------

TEST(Neprtk, CsvHeaderAndLines)
{
    EXPECT_STREQ(kNeprtkCsvHeader, "week,tow,status,fixed,epochs,dx,dy,dz,length,sx,sy,sz,rover_x,rover_y,rover_z");
    SolutionRecord s = SampleRecord();
    // length = sqrt(3^2 + 4.00004^2 + 12^2)
    const double length = std::sqrt(9.0 + 4.00004 * 4.00004 + 144.0);
    ASSERT_NEAR(length, 13.00001231, 1e-8);
    EXPECT_EQ(NeprtkCsvLine(s), "2114,381600.250,0,1,60,3.0000,-4.0000,12.0000,13.0000,0.0013,0.0123,0.0000,"
                                "3582108.2910,532585.7313,5232766.8055");
    // Without a base position the rover mark is 0, 0, 0: its columns stay empty.
    s.roverMark[0] = s.roverMark[1] = s.roverMark[2] = 0.0;
    s.status = 6;
    s.fixed = 0;
    s.averagedEpochs = 0;
    EXPECT_EQ(NeprtkCsvLine(s), "2114,381600.250,6,0,0,3.0000,-4.0000,12.0000,13.0000,0.0013,0.0123,0.0000,,,");
}

TEST(Neprtk, TextLinesAreLabelled)
{
    SolutionRecord s = SampleRecord();
    EXPECT_EQ(NeprtkTextLine(s), "week=2114 tow=381600.250 status=0 fixed=1 epochs=60 dx=3.0000 dy=-4.0000 dz=12.0000 "
                                 "length=13.0000 sx=0.0013 sy=0.0123 sz=0.0000 rover_x=3582108.2910 "
                                 "rover_y=532585.7313 rover_z=5232766.8055");
    s.roverMark[0] = s.roverMark[1] = s.roverMark[2] = 0.0;
    EXPECT_EQ(NeprtkTextLine(s), "week=2114 tow=381600.250 status=0 fixed=1 epochs=60 dx=3.0000 dy=-4.0000 dz=12.0000 "
                                 "length=13.0000 sx=0.0013 sy=0.0123 sz=0.0000");
}

// Calendar days counted from the GPS epoch, checked at its start and at the
// two week-number rollovers.
TEST(Neprtk, TimesInMessagesNameWeekSecondAndDate)
{
    struct Case {
        int week;
        double tow;
        const char* text;
    };
    const Case cases[] = {
        {0, 0.0, "week 0 second 0 (1980-01-06 00:00:00 GPS)"},
        {1024, 0.0, "week 1024 second 0 (1999-08-22 00:00:00 GPS)"},
        {1023, 604799.9996, "week 1024 second 0 (1999-08-22 00:00:00 GPS)"},
        {2047, 604799.5, "week 2047 second 604799.5 (2019-04-06 23:59:59.5 GPS)"},
        {2048, 0.0, "week 2048 second 0 (2019-04-07 00:00:00 GPS)"},
        {2111, 381600.25, "week 2111 second 381600.25 (2020-06-25 10:00:00.25 GPS)"},
        {2244, 36120.0, "week 2244 second 36120 (2023-01-08 10:02:00 GPS)"},
        // The last week a receiver holds is dated; beyond it and before week 0
        // no date is given, rather than one wrapped into another century.
        {9999, 0.0, "week 9999 second 0 (2171-08-25 00:00:00 GPS)"},
        {10000, 0.0, "week 10000 second 0.000"},
        {2147483647, 0.0, "week 2147483647 second 0.000"},
        {-1, 0.0, "week -1 second 0.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(NeprtkTimeText(c.week, c.tow), c.text) << c.week << " " << c.tow;
}

// A finite number of any size prints in full, never as "nan".
TEST(Neprtk, LargeFiniteNumbersPrintInFull)
{
    // printf's "%.1f" of 1e300 (the closest double), written out by Python.
    const std::string text = NeprtkFixed(1e300, 1);
    EXPECT_EQ(text.size(), 303u);
    EXPECT_EQ(text.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(text.substr(text.size() - 5), "160.0");
    EXPECT_EQ(NeprtkFixed(-1.7976931348623157e308, 0).size(), 310u);
}

TEST(Neprtk, NumbersIgnoreTheLocale)
{
    struct Case {
        double v;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.0, 4, "0.0000"},       {-0.00004, 4, "0.0000"},  {-0.00006, 4, "-0.0001"},   {-0.0, 3, "0.000"},
        {1234567.89, 4, "1234567.8900"}, {604799.9996, 3, "604800.000"}, {-2.6, 0, "-3"},
    };
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        for (const Case& c : cases) EXPECT_EQ(NeprtkFixed(c.v, c.decimals), c.text) << c.v << " " << locale;
        EXPECT_EQ(NeprtkCsvLine(SampleRecord()).find(",381600.250,"), 4u) << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// ---- whole runs -----------------------------------------------------------

TEST(NeprtkRun, TestDataConvertsToFourRawSets)
{
    const RawPairs& p = Pairs();
    EXPECT_NE(p.zeroBase, "");
    EXPECT_NE(p.zeroRover, "");
    EXPECT_NE(p.simBase, "");
    EXPECT_NE(p.simRover, "");
    EXPECT_EQ(testsupport::ReadWhole(p.zeroBase), testsupport::ReadWhole(p.zeroRover));
}

// One station's data as base and rover: every valid epoch of the backward
// pass is the zero vector within 1 mm.
TEST(NeprtkRun, ZeroBaselineStaysWithinOneMillimetre)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.zeroRover, "");
    ScratchDir work;
    const RunOutcome run = RunEngine({p.ini, work.Path(), p.zeroBase, p.zeroRover, kZeroBase, false});
    ASSERT_EQ(run.result, 1u);
    ASSERT_EQ(run.backward.size(), static_cast<std::size_t>(kZeroEpochs));
    int valid = 0;
    for (const EpochSolution& s : run.backward) {
        if (s.valid == 0) continue;
        ++valid;
        for (int k = 0; k < 3; ++k) EXPECT_LT(std::fabs(s.baseline[k]), 0.001) << s.timeMs << " axis " << k;
    }
    EXPECT_GT(valid, 0);
    std::printf("zero baseline: %d of %d backward epochs valid\n", valid, kZeroEpochs);
}

// The simulated 2 km static pair with the base at its exact position, run
// with the rover static and kinematic.
RunOutcome RunSimulatedPair(bool kinematic, const ScratchDir& work)
{
    const RawPairs& p = Pairs();
    return RunEngine({p.ini, work.Path(), p.simBase, p.simRover, kSimBase, kinematic});
}

// Every fixed epoch of the backward pass lies within 1 cm of the true
// baseline on each axis.
TEST(NeprtkRun, SimulatedPairFixesWithinOneCentimetre)
{
    ASSERT_NE(Pairs().simRover, "");
    const double truth[3] = {kSimRover[0] - kSimBase[0], kSimRover[1] - kSimBase[1], kSimRover[2] - kSimBase[2]};
    for (const bool kinematic : {false, true}) {
        ScratchDir work;
        const RunOutcome run = RunSimulatedPair(kinematic, work);
        const char* rover = kinematic ? "kinematic" : "static";
        ASSERT_EQ(run.result, 1u) << rover;
        ASSERT_EQ(run.backward.size(), static_cast<std::size_t>(kSimEpochs)) << rover;
        EXPECT_EQ(run.backward.back().timeMs, kSimFirstMs) << rover;
        int fixed = 0;
        double worst = 0.0;
        for (const EpochSolution& s : run.backward) {
            if (!Fixed(s)) continue;
            ++fixed;
            for (int k = 0; k < 3; ++k) {
                const double error = std::fabs(s.baseline[k] - truth[k]);
                worst = std::max(worst, error);
                EXPECT_LT(error, 0.01) << s.timeMs << " axis " << k << " " << rover;
            }
        }
        EXPECT_GT(fixed, 0) << rover;
        std::printf("simulated pair (%s rover): %d of %d backward epochs fixed (rnx2rtkp %d of %d), "
                    "worst axis error of a fixed epoch %.4f m\n",
                    rover, fixed, kSimEpochs, kPeerFixedSimEpochs, kSimEpochs, worst);
    }
}

// The static rover's one averaged solution: each axis within three of its
// printed sigmas of the simulator's truth, and no sigma printed as 0.
TEST(NeprtkRun, StaticSigmaCoversTheSimulatedError)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    const double truth[3] = {kSimRover[0] - kSimBase[0], kSimRover[1] - kSimBase[1], kSimRover[2] - kSimBase[2]};
    ScratchDir work;
    const RunOutcome run = RunEngine({p.ini, work.Path(), p.simBase, p.simRover, kSimBase, false});
    ASSERT_EQ(run.solutions.size(), 1u);
    const SolutionRecord& s = run.solutions[0];
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(s.baselineSigma[k], 0.0001) << k;
        EXPECT_LE(std::fabs(s.baseline[k] - truth[k]), 3.0 * s.baselineSigma[k]) << k;
    }
    std::printf("simulated pair static: error %.4f %.4f %.4f m, sigma %.4f %.4f %.4f m\n", s.baseline[0] - truth[0],
                s.baseline[1] - truth[1], s.baseline[2] - truth[2], s.baselineSigma[0], s.baselineSigma[1],
                s.baselineSigma[2]);
}

// The earliest epoch, the backward pass's last record, is fixed: a satellite
// that joins a fixed solution (G07 in the backward pass) must not undo the
// earlier fix when its own ambiguity is fixed.
TEST(NeprtkRun, SimulatedPairEarliestEpochFixed)
{
    ASSERT_NE(Pairs().simRover, "");
    for (const bool kinematic : {false, true}) {
        ScratchDir work;
        const RunOutcome run = RunSimulatedPair(kinematic, work);
        ASSERT_EQ(run.backward.size(), static_cast<std::size_t>(kSimEpochs));
        EXPECT_EQ(run.backward.back().timeMs, kSimFirstMs);
        EXPECT_TRUE(Fixed(run.backward.back())) << (kinematic ? "kinematic" : "static");
    }
}

// A run repeats byte for byte, writes only into its work folder, and leaves
// the inputs and the ini folder as they were.
TEST(NeprtkRun, RunsRepeatAndWriteOnlyIntoTheWorkFolder)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.zeroRover, "");
    const auto inputs = Snapshot(p.dir.Path());
    const auto ini = Snapshot(p.ini);
    const auto engineFileHere = [] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("pFILE", 0) == 0 || name == "compare.bin" || name == "PC_LOG.LOG") names.push_back(name);
        }
        return names;
    };
    const auto here = engineFileHere();
    ScratchDir first, second;
    const RunOutcome a = RunEngine({p.ini, first.Path(), p.zeroBase, p.zeroRover, kZeroBase, false});
    const RunOutcome b = RunEngine({p.ini, second.Path(), p.zeroBase, p.zeroRover, kZeroBase, false});
    ASSERT_EQ(a.result, 1u);
    EXPECT_EQ(a.files.count("pFILEBw.sol"), 1u);
    EXPECT_TRUE(SameFiles(a.files, b.files));
    EXPECT_TRUE(SameFiles(Snapshot(p.dir.Path()), inputs));
    EXPECT_TRUE(SameFiles(Snapshot(p.ini), ini));
    EXPECT_EQ(engineFileHere(), here) << "engine files appeared in the current folder";
}

// The program itself: a run of the zero baseline succeeds and prints the
// csv header first; its files go to the work folder.
TEST(NeprtkRun, ProgramRunsTheZeroBaseline)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.zeroRover, "");
    ScratchDir work, outDir;
    const auto inputs = Snapshot(p.dir.Path());
    const std::string out = outDir.File("out.txt");
    ASSERT_EQ(Neprtk({"--ini", p.ini, "--work-dir", work.Path(), "--format", "csv", "--mask", "10.9", "--base-xyz",
                      "3582105.2910", "532589.7313", "5232754.8054", p.zeroBase, p.zeroRover},
                     out),
              0);
    const auto lines = testsupport::ReadLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kNeprtkCsvHeader);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        EXPECT_EQ(std::count(lines[k].begin(), lines[k].end(), ','), 14) << lines[k];
    }
    EXPECT_TRUE(SameFiles(Snapshot(p.dir.Path()), inputs));
}

// The delivered solutions against the truth: a static occupation gives one
// fixed solution at the truth; a kinematic rover one solution per epoch in
// time order, every fixed one at the truth (on the zero baseline every one).
TEST(NeprtkRun, DeliveredSolutionsLieAtTheTruth)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    const double simBaseline[3] = {kSimRover[0] - kSimBase[0], kSimRover[1] - kSimBase[1], kSimRover[2] - kSimBase[2]};
    const double zero[3] = {0, 0, 0};
    struct Case {
        const char* name;
        bool sim;
        bool kinematic;
        double bound;  // m, per solution (3-D for the static mark, per axis otherwise)
        bool dynamic = false;
    };
    const Case cases[] = {
        {"simulated static", true, false, 0.005},
        {"simulated, rover kinematic", true, true, 0.01},
        {"simulated dynamic rover", true, true, 0.01, true},
        {"zero baseline static", false, false, 0.001},
        {"zero baseline kinematic", false, true, 0.001},
    };
    // The dynamic rover's truth at whole seconds: week, second of week, ECEF m.
    std::map<long, std::array<double, 3>> dynamicTruth;
    for (const std::string& line : testsupport::ReadLines(testsupport::DataFile("rtk_sim_rover_dynamic_truth_10h00.csv"))) {
        long week = 0, tow = 0;
        std::array<double, 3> x{};
        if (std::sscanf(line.c_str(), "%ld,%ld,%lf,%lf,%lf", &week, &tow, &x[0], &x[1], &x[2]) == 5)
            dynamicTruth[week * 604800 + tow] = x;
    }
    ASSERT_EQ(dynamicTruth.size(), static_cast<std::size_t>(kSimEpochs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work, outDir;
        const std::string out = outDir.File("out.csv");
        const double* base = c.sim ? kSimBase : kZeroBase;
        const double* truth = c.sim ? simBaseline : zero;
        std::vector<std::string> args = {"--ini", p.ini, "--work-dir", work.Path(), "--format", "csv", "--mask", "10",
                                         "--base-xyz", std::to_string(base[0]), std::to_string(base[1]),
                                         std::to_string(base[2])};
        if (c.kinematic) args.push_back("--kinematic");
        args.push_back(c.sim ? p.simBase : p.zeroBase);
        args.push_back(c.dynamic ? p.simDynamic : c.sim ? p.simRover : p.zeroRover);
        ASSERT_EQ(Neprtk(args, out), 0);
        const auto lines = testsupport::ReadLines(out);
        ASSERT_GE(lines.size(), 2u);
        int fixed = 0;
        double lastTow = -1.0;
        for (std::size_t k = 1; k < lines.size(); ++k) {
            std::vector<std::string> f;
            std::stringstream row(lines[k]);
            for (std::string v; std::getline(row, v, ',');) f.push_back(v);
            ASSERT_GE(f.size(), 12u) << lines[k];
            const double tow = std::stod(f[1]);
            EXPECT_GT(tow, lastTow) << lines[k];
            lastTow = tow;
            double moving[3] = {0, 0, 0};
            if (c.dynamic) {
                const auto at = dynamicTruth.find(std::stol(f[0]) * 604800 + std::lround(tow));
                ASSERT_NE(at, dynamicTruth.end()) << lines[k];
                for (int a = 0; a < 3; ++a) moving[a] = at->second[static_cast<std::size_t>(a)] - kSimBase[a];
            }
            const double* want = c.dynamic ? moving : truth;
            if (f[3] == "1") ++fixed;
            // The zero baseline holds every solution to its bound, float ones too.
            if (f[3] != "1" && c.sim) continue;
            double sq = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double e = std::stod(f[5 + a]) - want[a];
                sq += e * e;
                EXPECT_LE(std::fabs(e), c.bound) << lines[k];
            }
            if (!c.kinematic) {
                EXPECT_EQ(f[3], "1");
                EXPECT_LE(std::sqrt(sq), c.bound) << lines[k];
                EXPECT_EQ(f[2], "0");
                if (c.sim) {
                    ASSERT_GE(f.size(), 15u);
                    double rover = 0.0;
                    for (int a = 0; a < 3; ++a) rover += std::pow(std::stod(f[12 + a]) - kSimRover[a], 2);
                    EXPECT_LE(std::sqrt(rover), 0.005) << lines[k];
                }
            }
        }
        if (c.kinematic) {
            EXPECT_EQ(lines.size() - 1, static_cast<std::size_t>(c.sim ? kSimEpochs : kZeroEpochs));
            // At least as many fixed epochs as the peer program gives in kinematic mode.
            if (c.sim) {
                EXPECT_GE(fixed, kPeerFixedSimEpochs);
            }
        } else {
            EXPECT_EQ(lines.size(), 2u);
            EXPECT_EQ(fixed, 1);
        }
    }
}

namespace {

// A copy of the raw set of bFile in a folder of its own, without its E-file
// when noNav, its B-file cut `cut` bytes short; the copy's B-file.
std::string CopiedSet(const std::string& bFile, const std::string& folder, bool noNav, std::uintmax_t cut)
{
    fs::create_directories(folder);
    const std::string bName = fs::path(bFile).filename().string();
    for (const auto& entry : fs::directory_iterator(fs::path(bFile).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (noNav && name == "E" + bName.substr(1)) continue;
        fs::copy_file(entry.path(), fs::path(folder) / name);
    }
    const fs::path copy = fs::path(folder) / bName;
    if (cut > 0) fs::resize_file(copy, fs::file_size(copy) - cut);
    return copy.string();
}

std::vector<std::string> BaseXyz(const double* xyz, double east, double north)
{
    return {"--base-xyz", std::to_string(xyz[0] + east), std::to_string(xyz[1] + north), std::to_string(xyz[2])};
}

} // namespace

// Inputs whose answer would mean nothing are refused before the engine runs:
// exit 1 (2 for a usage error), the cause on stderr, no solution on stdout.
// Inputs at the edge of a rule run, and say on stderr what they lack.
TEST(NeprtkRun, RefusesWhatItCannotAnswer)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    ScratchDir dir;
    const std::string noNavBase = CopiedSet(p.simBase, dir.File("nonav_base"), true, 0);
    const std::string noNavRover = CopiedSet(p.simRover, dir.File("nonav_rover"), true, 0);
    // 10 bytes lie inside the last satellite record of the last epoch.
    const std::string cutRover = CopiedSet(p.simRover, dir.File("cut_rover"), false, 10);
    // Epoch 40's record broken off inside, the rest of the file behind it:
    // 39 of its 120 whole epochs can be read.
    const std::string brokenRover = CopiedSet(p.simRover, dir.File("broken_rover"), false, 0);
    {
        testsupport::BFileParts parts;
        ASSERT_TRUE(testsupport::SplitBFile(testsupport::ReadWhole(brokenRover), &parts));
        ASSERT_EQ(parts.epochs.size(), static_cast<std::size_t>(kSimEpochs));
        parts.epochs[39].resize(40);
        WriteText(brokenRover, parts.Join());
    }
    const std::string plain = dir.File("plain");
    WriteText(plain, "x");
    const fs::path simBase(p.simBase);
    const std::string simBaseAgain = (simBase.parent_path() / "." / simBase.filename()).string();
    const std::string missing = dir.File("Bmiss023.008");
    // The simulated pair: 121 epochs at 1 s from 10:00:00 on 8 January 2023
    // (day 8), the zero pair 21 at 30 s from 10:00:00 on 25 June 2020 (day 177).
    const std::string simSpan = "week 2244 second 36000 (2023-01-08 10:00:00 GPS) to "
                                "week 2244 second 36120 (2023-01-08 10:02:00 GPS)";
    const std::string zeroSpan = "week 2111 second 381600 (2020-06-25 10:00:00 GPS) to "
                                 "week 2111 second 382200 (2020-06-25 10:10:00 GPS)";
    const std::vector<std::string> atTruth = BaseXyz(kSimBase, 0.0, 0.0);
    const std::vector<std::string> off500 = BaseXyz(kSimBase, 300.0, 400.0);
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> phrases;  // on stderr
    };
    const std::vector<Case> cases = {
        {"window after the data", join(atTruth, {"--start", "2244", "36200", p.simBase, p.simRover}), 1,
         {"no epoch of both receivers lies in the time window", simSpan}},
        {"window before the data", join(atTruth, {"--end", "2244", "35999", p.simBase, p.simRover}), 1,
         {"no epoch of both receivers lies in the time window", simSpan}},
        {"window in another week",
         join(atTruth, {"--start", "2245", "36000", "--end", "2245", "36120", p.simBase, p.simRover}), 1,
         {"no epoch of both receivers lies in the time window", simSpan}},
        {"window inside the data",
         join(atTruth, {"--start", "2244", "36119", "--end", "2244", "36200", p.simBase, p.simRover}), 0, {}},
        {"start after end", {"--start", "2244", "36100", "--end", "2244", "36000", p.simBase, p.simRover}, 2,
         {"is later than --end"}},
        {"base 500 m off", join(off500, {p.simBase, p.simRover}), 1,
         {"from the base data's own position", "--force"}},
        {"base 500 m off, forced", join(off500, {"--force", p.simBase, p.simRover}), 0,
         {"warning: the base position", "from the base data's own position", "running anyway"}},
        {"no navigation data", join(atTruth, {noNavBase, noNavRover}), 1, {"no navigation data"}},
        {"navigation data of the rover only", join(atTruth, {noNavBase, p.simRover}), 0, {}},
        {"rover cut inside its last record", join(atTruth, {p.simBase, cutRover}), 0,
         {"warning: the rover file '" + cutRover + "' was read only in part",
          "week 2244 second 36119 (2023-01-08 10:01:59 GPS)"}},
        {"rover broken off before its middle", join(atTruth, {p.simBase, brokenRover}), 1,
         {"the rover file '" + brokenRover + "' breaks off after the epoch at week 2244 second 36038 "
          "(2023-01-08 10:00:38 GPS): only 39 of about 120 epochs"}},
        {"same file twice", {p.simBase, simBaseAgain}, 2, {"same file"}},
        {"work folder a plain file", {"--work-dir", plain, p.simBase, p.simRover}, 2,
         {"'" + plain + "' of --work-dir is not a folder"}},
        {"no time in common", {p.zeroBase, p.simRover}, 1, {"share no time", zeroSpan, simSpan}},
        {"missing base", {missing, p.simRover}, 1, {"cannot open the base file '" + missing + "'"}},
        {"missing rover", {p.simBase, missing}, 1, {"cannot open the rover file '" + missing + "'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work, outDir;
        const std::string out = outDir.File("out.txt"), err = outDir.File("err.txt");
        std::vector<std::string> args = {"--ini", p.ini};
        if (c.args[0] != "--work-dir") args.insert(args.end(), {"--work-dir", work.Path()});
        EXPECT_EQ(Neprtk(join(args, c.args), out, err), c.exit);
        const std::string message = testsupport::ReadWhole(err);
        for (const std::string& phrase : c.phrases) {
            EXPECT_NE(message.find(phrase), std::string::npos) << phrase << "\n" << message;
        }
        int solutions = 0;
        for (const std::string& line : testsupport::ReadLines(out)) solutions += line.rfind("week=", 0) == 0 ? 1 : 0;
        if (c.exit == 0) {
            EXPECT_GE(solutions, 1);
            if (c.phrases.empty()) {
                EXPECT_EQ(message.find("neprtk:"), std::string::npos) << message;
            }
        } else {
            EXPECT_EQ(solutions, 0);
            EXPECT_EQ(testsupport::ReadWhole(out), "");
        }
    }
}

// A run the engine cannot finish is reported with the engine's own cause:
// here its run files cannot grow past a few kilobytes.
TEST(NeprtkRun, SaysWhyTheEngineFailed)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    ScratchDir work, outDir;
    const std::string out = outDir.File("out.txt"), err = outDir.File("err.txt");
    const std::vector<std::string> xyz = BaseXyz(kSimBase, 0.0, 0.0);
    std::vector<std::string> args = {"--ini", p.ini, "--work-dir", work.Path()};
    args.insert(args.end(), xyz.begin(), xyz.end());
    args.insert(args.end(), {p.simBase, p.simRover});
    {
        testsupport::FileSizeLimit limit(8192);
        EXPECT_EQ(Neprtk(args, out, err), 1);
    }
    const std::string message = testsupport::ReadWhole(err);
    EXPECT_NE(message.find("neprtk: the run failed: the engine's run file '"), std::string::npos) << message;
    EXPECT_NE(message.find("' could not be written or read back"), std::string::npos) << message;
    // The engine's own lines too carry the program's name.
    for (const std::string& line : testsupport::ReadLines(err)) {
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("neprtk: ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(testsupport::ReadWhole(out), "");
}

namespace {

// A copy of a raw set whose epochs from..to (seconds of week) keep their
// satellites and phases but lose every code, so that nothing can place the
// receiver then.  The B-file's little-endian layout: a 90-byte header (block
// count at byte 47), per epoch a 67-byte record (time at 4, satellite count
// at 66) and per satellite 4 bytes and 31 per block, the block's code first.
std::string WithoutCodes(const std::string& bFile, const std::string& folder, double from, double to)
{
    const std::string copy = CopiedSet(bFile, folder, false, 0);
    std::string bytes = testsupport::ReadWhole(copy);
    const std::size_t blocks = static_cast<uint8_t>(bytes.at(47));
    const std::size_t satSize = 4 + 31 * blocks;
    for (std::size_t at = 90; at + 67 <= bytes.size();) {
        double t = 0.0;
        std::memcpy(&t, &bytes[at + 4], sizeof t);
        const std::size_t sats = static_cast<uint8_t>(bytes[at + 66]);
        for (std::size_t k = 0; k < sats && t >= from && t <= to; ++k)
            for (std::size_t j = 0; j < blocks; ++j) std::memset(&bytes.at(at + 67 + k * satSize + 4 + 31 * j), 0, 8);
        at += 67 + sats * satSize;
    }
    WriteText(copy, bytes);
    return copy;
}

} // namespace

namespace {

// The raw set the conversion program makes in `folder` (created) of the
// observation file `obs` of the test data, copied as `name` (RINEX 2 style),
// with the navigation text `nav` beside it (none when empty); the header
// position written as zeros when `zeroPosition`, so that a set made without
// navigation data stores no position of its own.  Its B-file.
std::string MadeSet(const std::string& folder, const std::string& name, const std::string& obs, const std::string& nav,
                    bool zeroPosition)
{
    fs::create_directories(folder);
    std::string text;
    for (std::string line : testsupport::ReadLines(testsupport::DataFile(obs))) {
        if (zeroPosition && line.find("APPROX POSITION XYZ") == 60)
            line.replace(0, 42, "        0.0000        0.0000        0.0000");
        text += line + "\n";
    }
    const std::string path = folder + "/" + name;
    WriteText(path, text);
    if (!nav.empty()) WriteText(path.substr(0, path.size() - 1) + "n", nav);
    if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", path}, folder + ".txt") != 0)
        return "";
    return BFileOf(folder, name.substr(0, 4));
}

// A RINEX 3 navigation text with the records of the satellites `keep` only.
std::string NavOf(const std::string& file, const std::vector<std::string>& keep)
{
    std::string text;
    bool header = true, kept = false;
    for (const std::string& line : testsupport::ReadLines(testsupport::DataFile(file))) {
        if (!header && line[0] != ' ')
            kept = std::find(keep.begin(), keep.end(), line.substr(0, 3)) != keep.end();
        if (header || kept) text += line + "\n";
        if (line.find("END OF HEADER") == 60) header = false;
    }
    return text;
}

// "lies D m" of a base check's message, or -1.
double StatedDistance(const std::string& message)
{
    const std::size_t at = message.find(" lies ");
    return at == std::string::npos ? -1.0 : std::atof(message.c_str() + at + 6);
}

} // namespace

// A base set that stores no position (made without navigation data from a
// RINEX file whose header position is zero) is placed from its own codes
// with the rover's navigation data, and a base position far from there is
// refused as for a set that stores one.
TEST(NeprtkRun, BaseWithoutStoredPositionIsPlacedFromItsCodes)
{
    ScratchDir dir;
    const std::string simNav = testsupport::ReadWhole(testsupport::DataFile("rtk_sim_nav.23n"));
    const std::string realNav = testsupport::ReadWhole(testsupport::DataFile("rtk_real_nav.05n"));
    const std::string simBase = MadeSet(dir.File("sb"), "simb0080.23o", "rtk_sim_base_10h00.obs", "", true);
    const std::string simRover = MadeSet(dir.File("sr"), "simr0080.23o", "rtk_sim_rover_static_10h00.obs", simNav, false);
    const std::string realBase = MadeSet(dir.File("rb"), "refb3040.05o", "rtk_real_base_3040.05o", "", true);
    const std::string realRover = MadeSet(dir.File("rr"), "rovr3040.05o", "rtk_real_rover_0759.05o", realNav, false);
    ASSERT_NE(simBase, "");
    ASSERT_NE(realRover, "");
    ScratchDir iniDir;
    CopyReferenceIni(iniDir.Path());
    // The real base file's own header position.
    constexpr double kRealBase[3] = {-3978242.4348, 3382841.1715, 3649902.7667};
    // The real base's codes place it 17 m from its surveyed position, along
    // this unit vector (X, Y, Z): a base given wrong by 115 m that way is
    // seen 98 m from where its codes place it.
    constexpr double kRealCodeOffset[3] = {-0.604, 0.457, 0.653};
    struct Case {
        const char* name;
        std::string base, rover;
        const double* xyz;
        double x, y, z;  // added to the position
        bool refused;
    };
    const auto along = [&](double d, int k) { return d * kRealCodeOffset[k]; };
    const Case cases[] = {
        {"simulated, at the truth", simBase, simRover, kSimBase, 0.0, 0.0, 0.0, false},
        {"simulated, 500 m off", simBase, simRover, kSimBase, 300.0, 400.0, 0.0, true},
        {"real, at the surveyed position", realBase, realRover, kRealBase, 0.0, 0.0, 0.0, false},
        {"real, 5 cm off", realBase, realRover, kRealBase, 0.03, 0.04, 0.0, false},
        {"real, 500 m off", realBase, realRover, kRealBase, -400.0, 300.0, 0.0, true},
        {"real, 115 m off towards its code position", realBase, realRover, kRealBase, along(115.0, 0),
         along(115.0, 1), along(115.0, 2), true},
        {"real, 115 m off across it", realBase, realRover, kRealBase, 0.0, 115.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
        std::vector<std::string> args = {"--base-xyz", std::to_string(c.xyz[0] + c.x),
                                         std::to_string(c.xyz[1] + c.y), std::to_string(c.xyz[2] + c.z)};
        args.insert(args.begin(), {"--ini", iniDir.Path(), "--work-dir", work.Path()});
        args.insert(args.end(), {c.base, c.rover});
        const bool off = c.refused;
        EXPECT_EQ(Neprtk(args, out, err), off ? 1 : 0);
        const std::string message = testsupport::ReadWhole(err);
        EXPECT_EQ(message.find("could not be checked"), std::string::npos) << message;
        if (!off) {
            EXPECT_EQ(testsupport::ReadLines(out).size(), 1u);
            continue;
        }
        for (const char* phrase : {"from the base data's own position", "single-point solutions from its codes",
                                   "--force to run anyway"})
            EXPECT_NE(message.find(phrase), std::string::npos) << phrase << "\n" << message;
        // Code positions from broadcast orbits lie well within 50 m of the
        // antenna, so the stated distance lies within 50 m of the offset.
        EXPECT_NEAR(StatedDistance(message), std::hypot(c.x, c.y, c.z), 50.0) << message;
        EXPECT_EQ(testsupport::ReadWhole(out), "");
    }
}

// A run that delivers nothing says so on stderr with the cause its inputs
// show, and leaves the results empty: no CSV header without a line under it.
TEST(NeprtkRun, EmptyRunNamesItsCauseAndPrintsNoHeader)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    ScratchDir dir;
    const std::string codeless = WithoutCodes(p.simRover, dir.File("codeless"), 0.0, 604800.0);
    // Navigation records of three of the twelve satellites both simulated receivers observe.
    const std::string threeNav = NavOf("rtk_sim_nav.23n", {"G05", "G07", "G08"});
    const std::string threeBase = MadeSet(dir.File("b3"), "simb0080.23o", "rtk_sim_base_10h00.obs", threeNav, false);
    const std::string threeRover =
        MadeSet(dir.File("r3"), "simr0080.23o", "rtk_sim_rover_static_10h00.obs", threeNav, false);
    // Four satellites (all above 5 degrees) give each receiver a position but
    // the filter no baseline: four double differences need a fifth satellite.
    const std::string fourNav = NavOf("rtk_sim_nav.23n", {"G05", "G07", "G08", "G13"});
    const std::string fourBase = MadeSet(dir.File("b4"), "simb0080.23o", "rtk_sim_base_10h00.obs", fourNav, false);
    const std::string fourRover =
        MadeSet(dir.File("r4"), "simr0080.23o", "rtk_sim_rover_static_10h00.obs", fourNav, false);
    // DELF and ZEGV share 00:00 to 00:09; there the CBW1 file holds records of
    // G07 and G08 for both (of G01 too, which DELF sees only from 00:49).  Their
    // epoch lines list 20 and 24 satellites in that span.
    const std::string cbw = testsupport::ReadWhole(testsupport::DataFile("cbw10010.21n"));
    const std::string delf = MadeSet(dir.File("delf"), "delf0010.21o", "delf0010.21o", cbw, false);
    const std::string zegv = MadeSet(dir.File("zegv"), "zegv0010.21o", "zegv0010.21o", cbw, false);
    constexpr double kZegv[3] = {3908910.3663, 330932.7742, 5012262.5786};
    // The simulated base without a position or a code of its own.
    const std::string bare = WithoutCodes(
        MadeSet(dir.File("bare"), "simb0080.23o", "rtk_sim_base_10h00.obs", "", true), dir.File("bare_codeless"), 0.0,
        604800.0);
    ASSERT_NE(zegv, "");
    const std::string cover = " in one epoch (4 are needed), ";
    const std::string above = "'s satellites with an ephemeris lie above the elevation mask of 90 degrees in one "
                              "epoch (4 are needed)";
    struct Case {
        const char* name;
        std::string base, rover;
        const double* xyz;
        std::vector<std::string> phrases;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"rover without codes", p.simBase, codeless, kSimBase, {"the rover file holds no code"}, {}},
        // No satellite stands at the zenith.
        {"mask of 90 degrees",
         p.simBase,
         p.simRover,
         kSimBase,
         {"at most 0 of the rover" + above, "at most 0 of the base" + above},
         {"--mask", "90"}},
        {"navigation of three satellites",
         threeBase,
         threeRover,
         kSimBase,
         {"the navigation data cover too few of the rover's satellites: at most 3" + cover + "3 of the 12 it observes",
          "the navigation data cover too few of the base's satellites: at most 3" + cover + "3 of the 12 it observes"},
         {}},
        {"navigation of four satellites",
         fourBase,
         fourRover,
         kSimBase,
         {"the rover and the base share at most 4 satellites with an ephemeris above the elevation mask of 5 "
          "degrees in one epoch (5 are needed)"},
         {"--mask", "5"}},
        {"DELF and ZEGV with the CBW1 navigation file",
         zegv,
         delf,
         kZegv,
         {"no solution from week 2138 second 432000 (2021-01-01 00:00:00 GPS) to week 2138 second 432540 "
          "(2021-01-01 00:09:00 GPS): ",
          "the navigation data cover too few of the rover's satellites: at most 2" + cover + "2 of the 20 it observes",
          "the navigation data cover too few of the base's satellites: at most 2" + cover + "2 of the 24 it observes"},
         {}},
        {"base without a position or a code",
         bare,
         p.simRover,
         kSimBase,
         {"warning: the base position could not be checked: the base file holds no position of its own, and its "
          "codes give no single-point solution",
          "the base file holds no code"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
        std::vector<std::string> args = {"--format", "csv", "--ini", p.ini, "--work-dir", work.Path()};
        const std::vector<std::string> xyz = BaseXyz(c.xyz, 0.0, 0.0);
        args.insert(args.end(), xyz.begin(), xyz.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.base, c.rover});
        EXPECT_EQ(Neprtk(args, out, err), 1);
        const std::string message = testsupport::ReadWhole(err);
        EXPECT_NE(message.find("neprtk: the run delivered no solution"), std::string::npos) << message;
        for (const std::string& phrase : c.phrases)
            EXPECT_NE(message.find(phrase), std::string::npos) << phrase << "\n" << message;
        EXPECT_EQ(testsupport::ReadWhole(out), "");
    }
}

// Sets converted without navigation data hold neither satellite directions
// nor receiver positions; with the other set's ephemerides the engine places
// the receiver itself and solves as with both.  Epochs nothing can solve
// (no ephemerides at all, base epochs without code) are not delivered: no
// rover put on the base, no drifting prediction of the filter.
TEST(NeprtkRun, SetsWithoutNavigationSolveOrDeliverNothing)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRoverNoNav, "");
    ScratchDir dir;
    constexpr double kCodeless[2] = {36050.0, 36060.0};
    const std::string codeless = WithoutCodes(p.simBase, dir.File("codeless"), kCodeless[0], kCodeless[1]);
    const double truth[3] = {kSimRover[0] - kSimBase[0], kSimRover[1] - kSimBase[1], kSimRover[2] - kSimBase[2]};
    struct Case {
        const char* name;
        std::string base, rover;
        int solutions;
        int fixedAtLeast;
    };
    const Case cases[] = {
        {"both with navigation", p.simBase, p.simRover, kSimEpochs, kPeerFixedSimEpochs},
        {"base without navigation", p.simBaseNoNav, p.simRover, kSimEpochs, kPeerFixedSimEpochs},
        {"rover without navigation", p.simBase, p.simRoverNoNav, kSimEpochs, kPeerFixedSimEpochs},
        {"neither with navigation", p.simBaseNoNav, p.simRoverNoNav, 0, 0},
        {"base epochs without code", codeless, p.simRover, kSimEpochs - 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const RunOutcome run = RunEngine({p.ini, work.Path(), c.base, c.rover, kSimBase, true});
        ASSERT_EQ(run.result, 1u);
        EXPECT_EQ(run.solutions.size(), static_cast<std::size_t>(c.solutions));
        int fixed = 0;
        for (const SolutionRecord& s : run.solutions) {
            const double tow = s.secondsOfWeek;
            EXPECT_FALSE(c.base == codeless && tow >= kCodeless[0] && tow <= kCodeless[1]) << tow;
            fixed += s.fixed != 0 ? 1 : 0;
            // A float solution within three of its sigmas, a fixed one within 1 cm.
            for (int k = 0; k < 3; ++k) {
                const double bound = s.fixed != 0 ? 0.01 : 3.0 * s.baselineSigma[k];
                EXPECT_LE(std::fabs(s.baseline[k] - truth[k]), bound) << tow << " axis " << k;
            }
        }
        EXPECT_GE(fixed, c.fixedAtLeast);
    }
}

// A rover epoch written twice is used once: the run gives the very lines it
// gives without the copy.
TEST(NeprtkRun, DuplicatedRoverEpochIsUsedOnce)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    ScratchDir dir;
    const std::string rover = CopiedSet(p.simRover, dir.File("twice"), false, 0);
    testsupport::BFileParts parts;
    ASSERT_TRUE(testsupport::SplitBFile(testsupport::ReadWhole(rover), &parts));
    ASSERT_EQ(parts.epochs.size(), static_cast<std::size_t>(kSimEpochs));
    parts.epochs.insert(parts.epochs.begin() + 60, parts.epochs[60]);
    WriteText(rover, parts.Join());
    auto solutions = [&](const std::string& roverFile) {
        ScratchDir work, outDir;
        const std::string out = outDir.File("out.txt");
        EXPECT_EQ(Neprtk({"--ini", p.ini, "--work-dir", work.Path(), p.simBase, roverFile}, out), 0);
        std::vector<std::string> lines;
        for (const std::string& line : testsupport::ReadLines(out))
            if (line.rfind("week=", 0) == 0) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> once = solutions(p.simRover);
    EXPECT_GE(once.size(), 1u);
    EXPECT_EQ(solutions(rover), once);
}

// Two engines on two threads, each in its own work folder, give the bytes
// each gives alone.
TEST(ThreadsNeprtkRun, TwoEnginesAtOnceMatchTheirRunsAlone)
{
    const RawPairs& p = Pairs();
    ASSERT_NE(p.simRover, "");
    ScratchDir zeroAlone, simAlone, zeroTogether, simTogether;
    const RunSetup zero{p.ini, zeroAlone.Path(), p.zeroBase, p.zeroRover, kZeroBase, false};
    const RunSetup sim{p.ini, simAlone.Path(), p.simBase, p.simRover, kSimBase, false};
    const RunOutcome zeroRef = RunEngine(zero);
    const RunOutcome simRef = RunEngine(sim);
    RunSetup zero2 = zero, sim2 = sim;
    zero2.work = zeroTogether.Path();
    sim2.work = simTogether.Path();
    RunOutcome zeroRun, simRun;
    std::thread a([&] { zeroRun = RunEngine(zero2); });
    std::thread b([&] { simRun = RunEngine(sim2); });
    a.join();
    b.join();
    EXPECT_EQ(zeroRef.result, 1u);
    EXPECT_EQ(simRef.result, 1u);
    EXPECT_FALSE(zeroRef.files.empty());
    EXPECT_TRUE(SameFiles(zeroRun.files, zeroRef.files));
    EXPECT_TRUE(SameFiles(simRun.files, simRef.files));
}

}  // namespace tools_neprtk_tests
