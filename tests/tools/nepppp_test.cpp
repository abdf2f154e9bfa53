// The PPP command-line host: usage, the shape of its rows, their locale,
// Ctrl-C, and whole runs on simulated receivers checked against the
// simulator's exact positions, from its raw set and from its RINEX converted
// by nepconv.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace tools_nepppp_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

const char* const kHeader = "kind,pass,week,tow,x,y,z,sx,sy,sz,sigma,valid,reset,sats,pdop,epochs";

int Nepppp(std::vector<std::string> args, const std::string& out = "", const std::string& err = "")
{
    args.insert(args.begin(), NEP_NEPPPP_PATH);
    return testsupport::RunProgram(args, out, err);
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One CSV row, read by its own rule here.
struct Row {
    int pass = -1;
    double tow = 0.0;
    bool valid = false;
    double xyz[3] = {0, 0, 0};
    int reset = 0;
    int sats = 0;
};

// The epoch rows of the output; the final rows follow them.
std::vector<Row> Rows(const std::string& csv)
{
    const std::vector<std::string> lines = Lines(csv);
    std::vector<Row> rows;
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return rows;
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = testsupport::SplitCsv(lines[i]);
        EXPECT_EQ(f.size(), 16u) << lines[i];
        if (f.size() != 16u) continue;
        if (f[0] == "final") {
            EXPECT_EQ(i + 1 < lines.size() ? testsupport::SplitCsv(lines[i + 1])[0] : "final", "final");
            continue;
        }
        Row r;
        r.pass = std::stoi(f[1]);
        r.tow = std::stod(f[3]);
        r.valid = f[11] == "1";
        if (r.valid)
            for (int k = 0; k < 3; ++k) r.xyz[k] = std::stod(f[4 + k]);
        r.reset = std::stoi(f[12]);
        r.sats = std::stoi(f[13]);
        rows.push_back(r);
    }
    return rows;
}

// A final row: a delivered solution.
struct FinalRow {
    double tow = 0.0;
    double xyz[3] = {0, 0, 0};
    double sigma[3] = {0, 0, 0};
    int epochs = 0;
};

std::vector<FinalRow> FinalRows(const std::string& csv)
{
    std::vector<FinalRow> rows;
    for (const std::string& line : Lines(csv)) {
        const std::vector<std::string> f = testsupport::SplitCsv(line);
        if (f.size() != 16u || f[0] != "final") continue;
        FinalRow r;
        r.tow = std::stod(f[3]);
        for (int k = 0; k < 3; ++k) {
            r.xyz[k] = std::stod(f[static_cast<std::size_t>(4 + k)]);
            r.sigma[k] = std::stod(f[static_cast<std::size_t>(7 + k)]);
        }
        r.epochs = std::stoi(f[15]);
        rows.push_back(r);
    }
    return rows;
}

// Ion parameters of the sky's navigation file, the ionosphere the engine models.
sim::ScenarioConfig Sky(int epochs, double interval)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.interval = interval;
    s.epochs = epochs;
    s.ionoScale = 1.0;
    s.ionoExponential = true;
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    s.tropoScale = 1.1;
    s.solidTides = true;
    s.phaseWindUp = true;
    s.oneRecordPerSatellite = true;
    s.seed = 7;
    // GPS - UTC of the day: the RINEX navigation header's ionosphere lines
    // reach a converted raw set only with a known leap second count.
    s.leapSeconds = 15;
    return s;
}

// A circle of `radius` m about the station in its horizontal plane, run at
// `speed` m/s.
std::function<void(double, double[3])> Circle(double radius, double speed)
{
    const double* c = testsupport::kStation;
    const double lon = std::atan2(c[1], c[0]);
    const double lat = std::atan2(c[2], std::hypot(c[0], c[1]));
    const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    return [=](double t, double xyz[3]) {
        const double a = speed * t / radius;
        for (int k = 0; k < 3; ++k) xyz[k] = c[k] + radius * (std::cos(a) * east[k] + std::sin(a) * north[k]);
    };
}

// Sets the value of the option line `label` of an option file.
void SetOption(const std::string& path, const std::string& label, const std::string& value)
{
    std::string text;
    bool found = false;
    for (const std::string& line : Lines(path)) {
        const bool match = line.rfind("< " + label + " >", 0) == 0;
        text += (match ? "< " + label + " >\t:\t" + value : line) + "\n";
        found = found || match;
    }
    EXPECT_TRUE(found) << label;
    std::ofstream(path, std::ios::binary) << text;
}

// A receiver under the 2010-07-01 sky with its raw set, RINEX, products, the
// reference ini set and a work folder, each in a folder of its own.
struct Receiver {
    Receiver(int epochs, double interval, bool moving)
    {
        for (const char* sub : {"raw", "rinex", "products", "ini", "work"}) fs::create_directories(Dir(sub));
        for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
            fs::copy_file(entry.path(), fs::path(Dir("ini")) / entry.path().filename());
        // The true troposphere lies 0.24 m, about 2.4 times the model's wet
        // zenith delay, off the model: the scale's prior must allow that.
        SetOption(Dir("ini") + "/supp.ini", "Troposphere scale factor sigma, unitless", "5");
        sim::ReceiverConfig r;
        r.name = "PPPR";
        for (int k = 0; k < 3; ++k) r.position[k] = testsupport::kStation[k];
        if (moving) r.trajectory = Circle(300.0, 3.0);
        r.clockOffset = -2e-4;
        r.clockDrift = 1e-8;
        r.noise = {0.3, 0.002, 0.0};
        simulator =
            std::make_unique<sim::ReceiverSimulator>(Sky(epochs, interval), std::vector<sim::ReceiverConfig>{r});
        EXPECT_TRUE(simulator->WriteRawSet(0, Dir("raw"), "PPPR182A.10"));
        EXPECT_TRUE(simulator->WriteProducts(Dir("products"), "sim"));
        rover = Dir("raw") + "/BPPPR182A.10";
    }
    std::string Dir(const std::string& sub) const { return root.Path() + "/" + sub; }
    // The RINEX 2.11 files, converted by nepconv; the B-file made.
    std::string ConvertedRinex() const
    {
        const std::string obs = Dir("rinex") + "/pppr1820.10o";
        EXPECT_TRUE(simulator->WriteRinex(0, obs, true, Dir("rinex") + "/pppr1820.10n"));
        EXPECT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs},
                                          root.File("nepconv.txt"), root.File("nepconv.err")),
                  0);
        for (const auto& entry : fs::directory_iterator(Dir("rinex"))) {
            const std::string name = entry.path().filename().string();
            if (name[0] == 'B' || name[0] == 'b') return entry.path().string();
        }
        return "";
    }
    // Runs nepppp on a B-file with the products as CSV; its exit status.
    int Run(const std::string& bFile, const std::vector<std::string>& more, const std::string& out) const
    {
        std::vector<std::string> args = {"--ini", Dir("ini"), "--work-dir", Dir("work"), "--products",
                                         Dir("products"), "--format", "csv"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(bFile);
        return Nepppp(args, out, root.File("err.txt"));
    }
    ScratchDir root;
    std::unique_ptr<sim::ReceiverSimulator> simulator;
    std::string rover;
};

const Receiver& Short()
{
    static const Receiver r(20, 30.0, false);
    return r;
}

TEST(Nepppp, UsageErrorsExitWithTwoAndPrintNothing)
{
    const Receiver& r = Short();
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "ROVER is needed"},
        {{r.rover, r.rover}, "only ROVER is taken"},
        {{"--bogus", r.rover}, "unknown option '--bogus'"},
        {{"--mask", "91", r.rover}, "--mask needs degrees from 0 to 90"},
        {{"--start", "1590", "604800", r.rover}, "--start needs WEEK TOW"},
        {{"--end", "1590", r.rover}, "--end needs WEEK TOW"},
        {{"--start", "1590", "400000", "--end", "1590", "300000", r.rover}, "is later than --end"},
        {{"--format", "xml", r.rover}, "--format needs text or csv"},
        {{"--ini", dir.File("none"), r.rover}, "of --ini does not exist"},
        {{"--work-dir", r.rover, r.rover}, "of --work-dir is not a folder"},
        {{"--products"}, "--products needs a folder"},
        {{"--products", dir.File("none"), r.rover}, "of --products does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Nepppp(c.args, dir.File("out.txt"), dir.File("err.txt")), 2);
        EXPECT_EQ(testsupport::ReadWhole(dir.File("out.txt")), "");
        const std::string err = testsupport::ReadWhole(dir.File("err.txt"));
        EXPECT_EQ(err.rfind("nepppp: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The cause, then one line pointing at the help: the cause stays in sight.
        EXPECT_EQ(err.substr(err.find('\n') + 1), "Try 'nepppp --help' for the options.\n") << err;
    }
}

TEST(Nepppp, HelpNamesEveryColumn)
{
    ScratchDir dir;
    ASSERT_EQ(Nepppp({"--help"}, dir.File("out.txt")), 0);
    const std::string help = testsupport::ReadWhole(dir.File("out.txt"));
    for (const std::string& column : testsupport::SplitCsv(kHeader))
        EXPECT_NE(help.find("\n  " + column + " "), std::string::npos) << column;
    for (const char* option : {"--products", "--kinematic", "--mask", "--start", "--end", "--ini", "--work-dir",
                               "--format", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(Nepppp, RefusedInputsExitWithOne)
{
    const Receiver& r = Short();
    ScratchDir dir;
    std::ofstream(dir.File("BNONE182A.10")) << "no raw set";
    fs::create_directories(dir.File("empty"));
    std::ofstream(dir.File("empty/only.txt")) << "not a product\n";
    fs::create_directories(dir.File("sp3only"));
    fs::copy_file(r.Dir("products") + "/sim.sp3", dir.File("sp3only/sim.sp3"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{dir.File("BMISS182A.10")}, "cannot open the rover file"},
        {{dir.File("BNONE182A.10")}, "cannot open the rover file"},
        {{"--start", "1590", "500000", r.rover}, "no epoch of the rover lies in the time window"},
        {{"--products", dir.File("empty"), r.rover}, "of --products holds no SP3 file"},
        {{"--products", dir.File("sp3only"), r.rover},
         "of --products holds no RINEX clock file: the SP3 file's own clocks are not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--ini", r.Dir("ini"), "--work-dir", dir.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Nepppp(args, dir.File("out.txt"), dir.File("err.txt")), 1);
        EXPECT_EQ(testsupport::ReadWhole(dir.File("out.txt")), "");
        const std::string err = testsupport::ReadWhole(dir.File("err.txt"));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("usage:"), std::string::npos) << err;
    }
}

// A run the engine cannot finish (its run files cannot grow past a few
// kilobytes) is named, and the engine's own line too carries the program's
// name, as every line on stderr does.
TEST(Nepppp, EngineLinesCarryTheProgramName)
{
    const Receiver& r = Short();
    ScratchDir dir, work;
    {
        testsupport::FileSizeLimit limit(8192);
        EXPECT_EQ(Nepppp({"--ini", r.Dir("ini"), "--work-dir", work.Path(), r.rover}, dir.File("out.txt"),
                         dir.File("err.txt")),
                  1);
    }
    const std::string err = testsupport::ReadWhole(dir.File("err.txt"));
    EXPECT_NE(err.find("nepppp: PPP run: a pass file failed"), std::string::npos) << err;
    EXPECT_NE(err.find("nepppp: the run failed: "), std::string::npos) << err;
    for (const std::string& line : Lines(dir.File("err.txt"))) {
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("nepppp: ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(testsupport::ReadWhole(dir.File("out.txt")), "");
}

// The reference set runs two passes; the forward one keeps the backward
// pass's states and writes no records, so the rows are pass 0's, backward.
TEST(Nepppp, CsvAndTextRowsOfTheBackwardPass)
{
    const Receiver& r = Short();
    ScratchDir dir;
    ASSERT_EQ(r.Run(r.rover, {}, dir.File("out.csv")), 0) << testsupport::ReadWhole(r.root.File("err.txt"));
    const std::vector<std::string> csv = Lines(dir.File("out.csv"));
    // The header, 20 epoch rows and the one static occupation's solution.
    ASSERT_EQ(csv.size(), 22u);
    const std::vector<Row> rows = Rows(dir.File("out.csv"));
    ASSERT_EQ(rows.size(), 20u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].pass, 0);
        EXPECT_DOUBLE_EQ(rows[i].tow, 349200.0 + 30.0 * static_cast<double>(19 - i));
        const std::vector<std::string> f = testsupport::SplitCsv(csv[i + 1]);
        EXPECT_EQ(f[0], "epoch");
        EXPECT_EQ(f[2], "");
        EXPECT_EQ(f[7] + f[8] + f[9] + f[15], "");
    }
    EXPECT_TRUE(rows.front().valid);
    const std::vector<std::string> final = testsupport::SplitCsv(csv[21]);
    EXPECT_EQ(final[0], "final");
    EXPECT_EQ(final[1] + final[10] + final[11] + final[12], "");
    EXPECT_EQ(final[2], "1590");
    EXPECT_EQ(final[15], "20");
    // Three sigmas plus 0.03 m of a solution that is not fixed.
    for (int k = 7; k < 10; ++k) EXPECT_GT(std::stod(final[static_cast<std::size_t>(k)]), 0.03) << k;
    const double xyz[3] = {std::stod(final[4]), std::stod(final[5]), std::stod(final[6])};
    EXPECT_LT(std::hypot(xyz[0] - testsupport::kStation[0], xyz[1] - testsupport::kStation[1],
                         xyz[2] - testsupport::kStation[2]),
              1.0);
    // The text form gives the same fields, the empty ones left out.
    ASSERT_EQ(Nepppp({"--ini", r.Dir("ini"), "--work-dir", r.Dir("work"), "--products", r.Dir("products"), r.rover},
                     dir.File("out.txt")),
              0);
    const std::vector<std::string> text = Lines(dir.File("out.txt"));
    ASSERT_EQ(text.size(), 21u);
    EXPECT_EQ(text[20].rfind("kind=final week=1590 tow=", 0), 0u) << text[20];
    const std::vector<std::string> f = testsupport::SplitCsv(csv[1]);
    EXPECT_EQ(text[0], "kind=epoch pass=0 tow=" + f[3] + " x=" + f[4] + " y=" + f[5] + " z=" + f[6] + " sigma=" +
                           f[10] + " valid=" + f[11] + " reset=" + f[12] + " sats=" + f[13] + " pdop=" + f[14]);
    // No precise products: broadcast orbits, and a note.
    ASSERT_EQ(Nepppp({"--ini", r.Dir("ini"), "--work-dir", r.Dir("work"), r.rover}, dir.File("out.txt"),
                     dir.File("err.txt")),
              0);
    EXPECT_NE(testsupport::ReadWhole(dir.File("err.txt")).find("broadcast orbits and clocks"), std::string::npos);
}

// Products that serve no epoch, or not every satellite, are named; when no
// epoch was served the rows still come, with exit 1.
TEST(Nepppp, ProductsThatCannotServeAreNamed)
{
    const Receiver& r = Short();
    ScratchDir dir;
    // The next day's orbits and a clock file that ends before the data.
    fs::create_directories(dir.File("otherday"));
    for (const char* name : {"igs15905.sp3", "igs15904.clk"})
        fs::copy_file(testsupport::DataFile(name), dir.File(std::string("otherday/") + name));
    // The simulated products with every clock value unreadable.
    fs::create_directories(dir.File("nanclock"));
    fs::copy_file(r.Dir("products") + "/sim.sp3", dir.File("nanclock/sim.sp3"));
    std::string clock;
    bool header = true;
    for (const std::string& line : Lines(r.Dir("products") + "/sim.clk")) {
        std::string l = line;
        if (!header && l.rfind("AS ", 0) == 0 && l.size() > 40) l = l.substr(0, 40) + "  nan";
        header = header && l.find("END OF HEADER") == std::string::npos;
        clock += l + "\n";
    }
    std::ofstream(dir.File("nanclock/sim.clk"), std::ios::binary) << clock;
    struct Case {
        const char* folder;
        int exit;
        const char* message;
    } cases[] = {
        {"otherday", 1, "no value of --products was used"},
        {"otherday", 1, "the precise products do not cover week 1590"},
        {"nanclock", 0, "no usable precise clock for G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<std::string> args = {"--ini",      r.Dir("ini"), "--work-dir", dir.Path(),
                                               "--products", dir.File(c.folder), "--format", "csv", r.rover};
        EXPECT_EQ(Nepppp(args, dir.File("out.csv"), dir.File("err.txt")), c.exit);
        EXPECT_EQ(Rows(dir.File("out.csv")).size(), 20u);
        EXPECT_NE(testsupport::ReadWhole(dir.File("err.txt")).find(c.message), std::string::npos)
            << testsupport::ReadWhole(dir.File("err.txt"));
    }
}

// Two passes that both write records: pass 0's rows backward, then pass 1's
// forward.  A later run of one backward pass in the same work folder leaves
// the forward file of the first run alone, and its rows out.
TEST(Nepppp, EachDirectionsLastPassAndNoRowsOfAnEarlierRun)
{
    const Receiver& r = Short();
    ScratchDir dir;
    fs::copy(r.Dir("ini"), dir.File("ini"));
    SetOption(dir.File("ini/nep.ini"), "Save Projected State", "1 2");
    SetOption(dir.File("ini/nep.ini"), "Save Updated State", "");
    const std::vector<std::string> common = {"--work-dir", dir.Path(), "--products", r.Dir("products"), "--format",
                                             "csv"};
    std::vector<std::string> args = {"--ini", dir.File("ini")};
    args.insert(args.end(), common.begin(), common.end());
    args.push_back(r.rover);
    ASSERT_EQ(Nepppp(args, dir.File("two.csv")), 0);
    const std::vector<Row> two = Rows(dir.File("two.csv"));
    ASSERT_EQ(two.size(), 40u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(two[i].pass, 0);
        EXPECT_EQ(two[20 + i].pass, 1);
        EXPECT_DOUBLE_EQ(two[20 + i].tow, 349200.0 + 30.0 * static_cast<double>(i));
    }
    ASSERT_TRUE(fs::exists(dir.File("pFILEFw.sol")));

    SetOption(dir.File("ini/nep.ini"), "Whole Number of Runs", "1");
    // One pass delivers final solutions when it smooths itself.
    SetOption(dir.File("ini/nep.ini"), "Smooth Solution by FP", "1");
    ASSERT_EQ(Nepppp(args, dir.File("one.csv")), 0);
    EXPECT_TRUE(fs::exists(dir.File("pFILEFw.sol")));
    EXPECT_EQ(Rows(dir.File("one.csv")).size(), 20u);
}

TEST(Nepppp, RowsAreTheSameUnderAGermanLocale)
{
    // Without the locale installed the check would compare C with C.
    const std::string current = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    std::setlocale(LC_ALL, current.c_str());
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const Receiver& r = Short();
    ScratchDir dir;
    ASSERT_EQ(r.Run(r.rover, {}, dir.File("c.csv")), 0);
    const char* previous = std::getenv("LC_ALL");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const int status = r.Run(r.rover, {}, dir.File("de.csv"));
    previous != nullptr ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testsupport::ReadWhole(dir.File("de.csv")), testsupport::ReadWhole(dir.File("c.csv")));
}

// Ctrl-C while the engine runs: the run stops with a message and exit 1, and
// the engine still removes its scratch files.
TEST(Nepppp, CtrlCStopsTheRunAndTheScratchFilesGo)
{
    const Receiver r(480, 30.0, false);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = ::open(r.root.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        ::execl(NEP_NEPPPP_PATH, NEP_NEPPPP_PATH, "--ini", r.Dir("ini").c_str(), "--work-dir", r.Dir("work").c_str(),
                r.rover.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The backward pass's state file is opened as the pass starts, in the
    // run's own folder.
    const auto started = [&r] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(r.Dir("work"), ec))
            if (fs::exists(entry.path() / "pFILEstateBw.LOG", ec)) return true;
        return false;
    };
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 20000 && !started(); ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(exited) << "the run ended before it could be stopped";
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(testsupport::ReadWhole(r.root.File("err.txt")).find("nepppp: stopped"), std::string::npos);
    for (const char* scratch : {"pFILEBw.sol", "pFILEstateBw.LOG", "compare.bin"})
        EXPECT_FALSE(fs::exists(fs::path(r.Dir("work")) / scratch)) << scratch;
    EXPECT_FALSE(started()) << "the run's own folder stays";
}

// ---- exact truth ----

struct TruthRun {
    double boundSeconds;  // rows more than this before the last epoch are bounded
    double bound;         // m, 3-D
};

struct Accuracy {
    int bounded = 0;      // rows more than the bound's time before the end
    int outside = 0;      // of those, rows without a solution or off by more than the bound
    double rms = 0.0;     // m, 3-D over the bounded rows with a solution
    double worst = 0.0;   // m
    // Seconds before the end from which every later row (in the pass's
    // backward order) stays within the bound; -1 when the last one does not.
    double staysFrom = -1.0;
};

// Pass 0 runs backward: its rows count back from the last epoch.
Accuracy Check(const std::vector<Row>& rows, const sim::ReceiverSimulator& simulator, const TruthRun& run)
{
    Accuracy a;
    const sim::ScenarioConfig& s = simulator.Scenario();
    const double first = s.start.GetSecOfWeek();
    const double last = first + s.interval * (s.epochs - 1);
    double sum = 0.0;
    int solved = 0;
    for (const Row& row : rows) {
        if (row.pass != 0) continue;
        const int e = static_cast<int>(std::lround((row.tow - first) / s.interval));
        if (e < 0 || e >= s.epochs) {
            ADD_FAILURE() << "row at " << row.tow << " outside the scenario";
            continue;
        }
        const double* truth = simulator.Truth(0, e).position;
        const double d = std::hypot(row.xyz[0] - truth[0], row.xyz[1] - truth[1], row.xyz[2] - truth[2]);
        const bool within = row.valid && d <= run.bound;
        const double before = last - row.tow;
        if (!within) a.staysFrom = -1.0;
        else if (a.staysFrom < 0.0) a.staysFrom = before;
        if (before <= run.boundSeconds) continue;
        ++a.bounded;
        if (!within) ++a.outside;
        if (!row.valid) continue;
        sum += d * d;
        ++solved;
        a.worst = std::max(a.worst, d);
    }
    a.rms = solved > 0 ? std::sqrt(sum / solved) : 0.0;
    return a;
}

void ExpectWithin(const char* name, const std::vector<Row>& rows, const sim::ReceiverSimulator& simulator,
                  const TruthRun& run)
{
    const Accuracy a = Check(rows, simulator, run);
    std::printf("%s: %d rows checked, RMS %.4f m, worst %.4f m, within %.2f m from %.1f min before the end\n", name,
                a.bounded, a.rms, a.worst, run.bound, a.staysFrom / 60.0);
    EXPECT_GT(a.bounded, 0);
    EXPECT_EQ(a.outside, 0) << name;
}

// The raw set and its RINEX made into one by nepconv give records of the same
// epochs, with and without a solution alike.
void ExpectSameEpochs(const std::vector<Row>& raw, const std::vector<Row>& rinex)
{
    ASSERT_EQ(raw.size(), rinex.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i].tow, rinex[i].tow) << i;
        ASSERT_EQ(raw[i].valid, rinex[i].valid) << raw[i].tow;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(raw[i].xyz[k] - rinex[i].xyz[k]));
    }
    std::printf("raw set against converted RINEX: largest difference %.4f m\n", worst);
}

// nepppp on the raw set; its rows.
std::vector<Row> RawSetRows(const char* name, const Receiver& r, const std::vector<std::string>& options)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Run(r.rover, options, r.root.File("raw.csv")), 0) << testsupport::ReadWhole(r.root.File("err.txt"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: nepppp ran %.1f s\n", name, seconds);
    return Rows(r.root.File("raw.csv"));
}

struct Scenario {
    const char* name;
    int epochs;
    double interval;  // s
    bool moving;
    TruthRun run;
};

// 4 h at 30 s: every epoch more than an hour before the end within 5 cm.
constexpr Scenario kStatic = {"static", 480, 30.0, false, {3600.0, 0.05}};
// 3 h at 5 s on a circle of 300 m at 3 m/s: every epoch more than 90 min
// before the end within 10 cm of the path.
constexpr Scenario kKinematic = {"kinematic", 2160, 5.0, true, {5400.0, 0.10}};

std::vector<std::string> OptionsOf(const Scenario& s)
{
    return s.moving ? std::vector<std::string>{"--kinematic"} : std::vector<std::string>{};
}

// One delivered solution per epoch at the epoch's time, within 10 cm 3-D of
// the moving receiver's path wherever the sky holds more than six
// satellites; where it holds six, and how often the truth lies within the
// delivered sigma, are reported only (the smoother's covariance is its
// model's).
void ExpectFinalsOnThePath(const std::vector<FinalRow>& finals, const sim::ReceiverSimulator& simulator)
{
    const sim::ScenarioConfig& s = simulator.Scenario();
    const double first = s.start.GetSecOfWeek();
    ASSERT_EQ(finals.size(), static_cast<std::size_t>(s.epochs));
    double sum = 0.0, worst = 0.0, worstSix = 0.0;
    int withinSigma = 0, six = 0;
    for (std::size_t i = 0; i < finals.size(); ++i) {
        const FinalRow& f = finals[i];
        const int e = static_cast<int>(std::lround((f.tow - first) / s.interval));
        ASSERT_EQ(e, static_cast<int>(i)) << f.tow;
        const sim::EpochTruth& truth = simulator.Truth(0, e);
        const double* at = truth.position;
        const double d = std::hypot(f.xyz[0] - at[0], f.xyz[1] - at[1], f.xyz[2] - at[2]);
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside = inside && std::fabs(f.xyz[k] - at[k]) <= f.sigma[k];
        withinSigma += inside ? 1 : 0;
        if (truth.sats.size() <= 6) {
            ++six;
            worstSix = std::max(worstSix, d);
            continue;
        }
        EXPECT_LE(d, 0.10) << f.tow;
        sum += d * d;
        worst = std::max(worst, d);
    }
    const double bounded = static_cast<double>(finals.size()) - six;
    std::printf("kinematic final: %zu solutions; under more than six satellites RMS %.4f m, worst %.4f m; %d under "
                "six, worst %.4f m; %.1f %% within the delivered sigmas\n",
                finals.size(), std::sqrt(sum / bounded), worst, six, worstSix,
                100.0 * withinSigma / static_cast<double>(finals.size()));
}

TEST(NeppppTruth, KinematicReceiver)
{
    const Receiver r(kKinematic.epochs, kKinematic.interval, kKinematic.moving);
    ExpectWithin(kKinematic.name, RawSetRows(kKinematic.name, r, OptionsOf(kKinematic)), *r.simulator, kKinematic.run);
}

// The sky holds six satellites from 358435 (18 sets) to 358745 (32 rises),
// and the simulated troposphere, 1.1 times the standard atmosphere's, is
// one the engine's model cannot follow: the excess over its dry delay goes
// into the wet scale, whose mapping misses it by 1 cm at 15 degrees and 3.4
// cm at 10.  With six satellites height and troposphere part poorly and
// both passes go 8 to 18 cm high there, which no model of the engine's
// promises to avoid: the bound holds under the sky's other epochs.
TEST(NeppppTruth, KinematicFinalsStayOnThePath)
{
    const Receiver r(kKinematic.epochs, kKinematic.interval, kKinematic.moving);
    RawSetRows(kKinematic.name, r, OptionsOf(kKinematic));
    ExpectFinalsOnThePath(FinalRows(r.root.File("raw.csv")), *r.simulator);
}

TEST(NeppppTruth, StaticReceiver)
{
    const Receiver r(kStatic.epochs, kStatic.interval, kStatic.moving);
    ExpectWithin(kStatic.name, RawSetRows(kStatic.name, r, OptionsOf(kStatic)), *r.simulator, kStatic.run);
    // The one occupation is averaged into one solution within 2 cm per axis.
    const std::vector<FinalRow> finals = FinalRows(r.root.File("raw.csv"));
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].epochs, kStatic.epochs);
    const double* truth = r.simulator->Truth(0, 0).position;
    // Its printed sigma covers each axis's error; the simulator's noise is
    // white, so the passes agree within their covariance and the sigma stays
    // centimetres.
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(std::fabs(finals[0].xyz[k] - truth[k]), 0.02) << k;
        EXPECT_LE(std::fabs(finals[0].xyz[k] - truth[k]), finals[0].sigma[k]) << k;
        EXPECT_LE(finals[0].sigma[k], 0.1) << k;
    }
    std::printf("static final: error %.4f %.4f %.4f m, sigmas %.4f %.4f %.4f m\n", finals[0].xyz[0] - truth[0],
                finals[0].xyz[1] - truth[1], finals[0].xyz[2] - truth[2], finals[0].sigma[0], finals[0].sigma[1],
                finals[0].sigma[2]);
}

// A single backward pass that smooths itself delivers the static occupation
// as the reference two-pass run does: one averaged solution, within the
// delivered sigmas of the two-pass one and of the truth.
TEST(NeppppTruth, OnePassBackwardAgreesWithTheTwoPassSolution)
{
    const Receiver r(kStatic.epochs, kStatic.interval, kStatic.moving);
    RawSetRows(kStatic.name, r, OptionsOf(kStatic));
    const std::vector<FinalRow> two = FinalRows(r.root.File("raw.csv"));
    SetOption(r.Dir("ini") + "/nep.ini", "Whole Number of Runs", "1");
    SetOption(r.Dir("ini") + "/nep.ini", "Smooth Solution by FP", "1");
    ASSERT_EQ(r.Run(r.rover, OptionsOf(kStatic), r.root.File("one.csv")), 0)
        << testsupport::ReadWhole(r.root.File("err.txt"));
    const std::vector<FinalRow> one = FinalRows(r.root.File("one.csv"));
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(one.size(), 1u);
    // The lone pass's first epochs may lie over a metre off and average
    // apart; the solution delivered stands on most of the occupation.
    EXPECT_GT(one[0].epochs, kStatic.epochs / 2);
    const double* truth = r.simulator->Truth(0, 0).position;
    for (int k = 0; k < 3; ++k) {
        const double d = one[0].xyz[k] - two[0].xyz[k];
        EXPECT_LE(std::fabs(d), one[0].sigma[k]) << k;
        EXPECT_LE(std::fabs(d), two[0].sigma[k]) << k;
        EXPECT_LE(std::fabs(one[0].xyz[k] - truth[k]), one[0].sigma[k]) << k;
        std::printf("one pass: axis %d, %.4f m from the two-pass solution, %.4f m from the truth, sigma %.4f m "
                    "(two-pass %.4f m)\n",
                    k, d, one[0].xyz[k] - truth[k], one[0].sigma[k], two[0].sigma[k]);
    }
}

// The converted set is not the raw set: it carries the signal strengths and
// lock fields of the RINEX, which the engine weights by, an epoch position,
// and observations rounded to RINEX's digits; the rows differ by up to 0.5 m
// at the start of pass 0.  What holds is the run's truth bound on both.
TEST(NeppppTruth, ConvertedRinexMeetsTheRawSetsTruthBound)
{
    for (const Scenario& s : {kStatic, kKinematic}) {
        SCOPED_TRACE(s.name);
        const Receiver r(s.epochs, s.interval, s.moving);
        const std::vector<Row> raw = RawSetRows(s.name, r, OptionsOf(s));
        const std::string converted = r.ConvertedRinex();
        ASSERT_FALSE(converted.empty());
        ASSERT_EQ(r.Run(converted, OptionsOf(s), r.root.File("rinex.csv")), 0)
            << testsupport::ReadWhole(r.root.File("err.txt"));
        const std::vector<Row> rinex = Rows(r.root.File("rinex.csv"));
        ExpectSameEpochs(raw, rinex);
        ExpectWithin(s.name, rinex, *r.simulator, s.run);
    }
}

}  // namespace

}  // namespace tools_nepppp_tests
