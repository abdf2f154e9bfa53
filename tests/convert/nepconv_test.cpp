// The command-line host: exit codes and messages as a user meets them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "converter/shared/status_text.h"
#include "nep/nep.h"
#include "nep/input_cut.h"
#include "nepconv_text.h"
#include "support/bad_input_edits.h"
#include "support/test_support.h"

namespace convert_nepconv_tests {

namespace {

using testsupport::ReadWhole;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

int Nepconv(std::vector<std::string> args, const std::string& out = "")
{
    args.insert(args.begin(), NEP_NEPCONV_PATH);
    return testsupport::RunProgram(args, out);
}

// One nepconv run with what it printed on each stream.
struct Said {
    int exit = -1;
    std::string out, err;
};

Said NepconvSays(const ScratchDir& dir, std::vector<std::string> args, const std::string& workDir = "")
{
    args.insert(args.begin(), NEP_NEPCONV_PATH);
    Said said;
    said.exit = testsupport::RunProgram(args, dir.File("stdout.txt"), dir.File("stderr.txt"), workDir);
    said.out = ReadWhole(dir.File("stdout.txt"));
    said.err = ReadWhole(dir.File("stderr.txt"));
    return said;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

void Put(const std::string& text, const std::string& path) { std::ofstream(path, std::ios::binary) << text; }

// The Klobuchar alpha values of an ION-file's first record (four floats at
// its start, as the raw set stores them).
std::vector<float> IonAlpha(const std::string& ionFile)
{
    const std::string bytes = ReadWhole(ionFile);
    std::vector<float> alpha(4, 0.0f);
    if (bytes.size() >= 16) std::memcpy(alpha.data(), bytes.data(), 16);
    return alpha;
}

} // namespace

TEST(Nepconv, UsageErrors)
{
    EXPECT_EQ(Nepconv({"--help"}), 0);
    EXPECT_EQ(Nepconv({}), 2);
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex"}), 2);           // no input
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "chip", "x"}), 2);      // chip is input only
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--bogus", "x"}), 2);
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--outputs", "obs,foo", "x"}), 2);
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", "/nonexistent/dir/out", "x"}), 2);
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir"}), 2);
}

// What a user meets for an output folder that cannot take the outputs, and
// for nepinfo's options.
TEST(Nepconv, OutputFolderAndNepinfoTexts)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const std::string plain = dir.File("plain");
    Put("x", plain);
    const std::string readOnly = dir.File("read_only");
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into any folder: the read-only case needs another user.
    const bool canDeny = ::geteuid() != 0;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string out, err;   // phrases; empty: none asked for
    };
    const std::vector<Case> cases = {
        {"output folder a plain file", {"--from", "tavrune", "--to", "rinex", "--out-dir", plain, sample}, 2, "",
         "nepconv: output folder '" + plain + "' is not a folder\n"},
        {"output folder and its parent missing",
         {"--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("missing/out"), sample}, 2, "",
         "nepconv: output folder '" + dir.File("missing/out") + "' cannot be made: its parent folder '" +
             dir.File("missing") + "' does not exist\n"},
        {"output folder read-only", {"--from", "tavrune", "--to", "rinex", "--out-dir", readOnly, sample}, 1,
         sample + ": status 15: Error: the output folder '" + readOnly + "' cannot be written to.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == std::string("output folder read-only") && !canDeny) continue;
        const Said said = NepconvSays(dir, c.args);
        EXPECT_EQ(said.exit, c.exit);
        if (!c.out.empty()) {
            EXPECT_NE(said.out.find(c.out), std::string::npos) << said.out;
        }
        if (!c.err.empty()) {
            EXPECT_EQ(said.err.rfind(c.err, 0), 0u) << said.err;
        }
    }

    const std::string out = dir.File("nepinfo.txt"), err = dir.File("nepinfo_err.txt");
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPINFO_PATH, "--help"}, out, err), 0);
    EXPECT_EQ(ReadWhole(out).rfind("usage: nepinfo [--help]\n", 0), 0u) << ReadWhole(out);
    EXPECT_EQ(ReadWhole(out).find("Nep engine library"), std::string::npos);
    EXPECT_EQ(testsupport::RunProgram({NEP_NEPINFO_PATH, "--bogus"}, out, err), 2);
    EXPECT_EQ(ReadWhole(out), "");
    EXPECT_EQ(ReadWhole(err), "nepinfo: unknown option '--bogus'\nTry 'nepinfo --help' for the options.\n");
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPINFO_PATH}, out, err), 0);
    EXPECT_EQ(ReadWhole(out).rfind("Nep engine library ", 0), 0u);
}

// A usage error is the cause and one line pointing at --help, on every
// program: the whole help would push the cause out of sight.
TEST(Nepconv, UsageErrorsNameTheCauseAndPointAtHelp)
{
    ScratchDir dir;
    const std::pair<const char*, const char*> programs[] = {
        {NEP_NEPCONV_PATH, "nepconv"}, {NEP_NEPRTK_PATH, "neprtk"},         {NEP_NEPPPP_PATH, "nepppp"},
        {NEP_NEPSESSION_PATH, "nepsession"}, {NEP_NEPVRS_PATH, "nepvrs"}, {NEP_NEPINFO_PATH, "nepinfo"}};
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    for (const auto& [path, name] : programs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testsupport::RunProgram({path, "--bogus-option"}, out, err), 2);
        EXPECT_EQ(ReadWhole(out), "");
        const std::string text = ReadWhole(err);
        const std::string prefix = std::string(name) + ": ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_NE(text.find("'--bogus-option'"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find('\n') + 1), "Try '" + std::string(name) + " --help' for the options.\n")
            << text;
    }
}

TEST(Nepconv, ConvertsTheSampleAndReportsFailures)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const std::string log = dir.File("out.txt");
    ASSERT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), sample}, log), 0);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 0: converted"), std::string::npos);
    EXPECT_TRUE(testsupport::Exists(dir.File("SITE1821.10O")));
    EXPECT_TRUE(testsupport::Exists(dir.File("SITE1821.10N")));
    EXPECT_FALSE(testsupport::Exists(dir.File("SITE1821.10M")));  // no S-file, no met output

    // The same again: the outputs exist, are named and are kept.
    const std::string obs = testsupport::ReadWhole(dir.File("SITE1821.10O"));
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), sample}, log), 1);
    const std::string said = testsupport::ReadWhole(log);
    EXPECT_NE(said.find("status 15: output file exists: " + dir.File("SITE1821.10O") + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("status 17: output file exists: " + dir.File("SITE1821.10N") + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Observation data not found."), std::string::npos) << said;
    EXPECT_EQ(testsupport::ReadWhole(dir.File("SITE1821.10O")), obs);

    // Asked to, it replaces them.
    std::ofstream(dir.File("SITE1821.10O")) << "old";
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--overwrite", "--out-dir", dir.Path(), sample}, log), 0);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 0: converted"), std::string::npos);
    EXPECT_GT(testsupport::ReadWhole(dir.File("SITE1821.10O")).size(), 1000u);

    // A missing file and a file of the wrong type.
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), dir.File("BNONEA10.182")}, log), 1);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 5: Error opening B-File."), std::string::npos);
    // (into a folder of its own: the outputs are checked first)
    const std::string eFile = std::string(NEP_SAMPLES_DIR) + "/rawset/ESITEA10.182";
    ScratchDir other;
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", other.Path(), eFile}, log), 1);
    EXPECT_NE(testsupport::ReadWhole(log).find(eFile + ": not converted: it is a Tavrune E-file, not a Tavrune "
                                                       "B-file\n"),
              std::string::npos);
}

// Every status gets a cause: the converter's texts where it has one, nepconv's
// own for the numbers without, and never an empty line.
TEST(Nepconv, EveryStatusHasACause)
{
    for (int code : {33, 34}) {
        EXPECT_EQ(NepconvStatusText(code), "Error: a reader or writer failed (code " + std::to_string(code) + ").");
        // The converter's table keeps these without a text of its own.
        EXPECT_STREQ(ConversionStatusText(code), "") << code;
        EXPECT_EQ(ConversionStatusComment(code), "Unknown error. " + std::to_string(code));
    }
    EXPECT_EQ(NepconvStatusText(0), "converted");
    EXPECT_EQ(NepconvStatusText(36), "GLONASS navigation data not found.");
    EXPECT_EQ(NepconvStatusText(38), "Observation data not found.");
    EXPECT_EQ(NepconvStatusText(41), "no meteorological data in the input");
    EXPECT_EQ(NepconvStatusText(1000), "Unknown error. 1000");
    for (int code = -3; code <= 60; ++code) EXPECT_FALSE(NepconvStatusText(code).empty()) << code;
}

// The line of a set whose observation file ends inside an epoch.
TEST(Nepconv, CutLine)
{
    struct Case {
        InputCut cut;
        const char* text;
    };
    const Case cases[] = {
        {{2023, 1, 8, 10, 0, 58.0, 59}, "file ends inside the epoch after 2023-01-08 10:00:58.000; 59 epochs converted"},
        {{1995, 12, 31, 23, 59, 59.9996, 1}, "file ends inside the epoch after 1995-12-31 23:59:59.999; 1 epoch converted"},
        {{2021, 1, 1, 0, 0, 0.1, 2}, "file ends inside the epoch after 2021-01-01 00:00:00.100; 2 epochs converted"},
        {{0, 0, 0, 0, 0, 0.0, 0}, "file ends inside its first epoch; 0 epochs converted"},
    };
    for (const Case& c : cases) EXPECT_EQ(InputCutText(c.cut), c.text);
}

// Kelo and Nerix files carry the template name; going from one to the other
// keeps it under the other family's letter, and the epochs survive the chain.
TEST(Nepconv, KeloToNerixChainKeepsNameAndEpochs)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";
    const std::string log = dir.File("out.txt");
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "kelo", "--out-dir", dir.Path(), sample}, log), 0);
    ASSERT_TRUE(testsupport::Exists(dir.File("Gesbc020.177")));
    ASSERT_EQ(Nepconv({"--from", "kelo", "--to", "nerix", "--out-dir", dir.Path(), dir.File("Gesbc020.177")}, log), 0);
    ASSERT_TRUE(testsupport::Exists(dir.File("Nesbc020.177")));
    const std::string back = dir.File("back");
    ASSERT_EQ(testsupport::RunProgram({"/bin/mkdir", back}, ""), 0);
    ASSERT_EQ(Nepconv({"--from", "nerix", "--to", "rinex", "--outputs", "obs", "--out-dir", back,
                       dir.File("Nesbc020.177")}, log), 0);
    auto countEpochs = [](const std::string& text, const char* start) {
        int n = 0;
        for (std::size_t p = 0; (p = text.find(start, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    const std::string in = testsupport::ReadWhole(sample);
    const std::string out = testsupport::ReadWhole(back + "/esbc1770.20o");
    EXPECT_EQ(countEpochs(in, "\n> 2020"), 120);
    EXPECT_EQ(countEpochs(out, "\n 20  6 25 "), 120);
}

// Base and rover of one day go into one folder: the second takes the ION-file
// the first wrote when it holds the same record; a receiver whose record
// differs leaves the day's file alone with a warning, unless asked to replace it.
TEST(Nepconv, ReceiversOfOneDayShareTheIonFile)
{
    ScratchDir dir;
    fs::create_directories(dir.File("in"));
    fs::create_directories(dir.File("out"));
    const std::string obs = ReadWhole(testsupport::DataFile("esbc1770_1000.20o"));
    const std::string nav = ReadWhole(testsupport::DataFile("esbc1770_gps.20n"));
    const std::string otherNav = testsupport::ReplaceOnce(nav, "GPSA   4.6566e-09", "GPSA   9.3132e-09");
    ASSERT_FALSE(otherNav.empty());
    for (const char* site : {"esba", "esbr", "esbx"}) {
        Put(obs, dir.File(std::string("in/") + site + "1770.20o"));
        Put(site == std::string("esbx") ? otherNav : nav, dir.File(std::string("in/") + site + "1770.20n"));
    }
    auto convert = [&](const char* site, bool overwrite) {
        std::vector<std::string> args = {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("out")};
        if (overwrite) args.push_back("--overwrite");
        args.push_back(dir.File(std::string("in/") + site + "1770.20o"));
        return NepconvSays(dir, args);
    };
    const std::string ion = dir.File("out/ION20.177");

    for (const char* site : {"esba", "esbr"}) {
        const Said said = convert(site, false);
        EXPECT_EQ(said.exit, 0) << said.out;
        EXPECT_NE(said.out.find("status 0: converted"), std::string::npos) << said.out;
        EXPECT_EQ(said.err, "");
    }
    EXPECT_EQ(Names(dir.File("out")), (std::set<std::string>{"Besba020.177", "Desba020.177", "Eesba020.177",
                                                             "Besbr020.177", "Desbr020.177", "Eesbr020.177",
                                                             "ION20.177"}));
    // Both sets whole: the same data gives the same files.
    EXPECT_EQ(ReadWhole(dir.File("out/Besbr020.177")), ReadWhole(dir.File("out/Besba020.177")));
    EXPECT_EQ(ReadWhole(dir.File("out/Eesbr020.177")), ReadWhole(dir.File("out/Eesba020.177")));
    // One record, the GPSA line of the navigation file.
    const std::string dayFile = ReadWhole(ion);
    EXPECT_EQ(dayFile.size(), 74u);
    EXPECT_EQ(IonAlpha(ion), (std::vector<float>{4.6566e-09f, 1.4901e-08f, -5.9605e-08f, -1.1921e-07f}));

    const Said other = convert("esbx", false);
    EXPECT_EQ(other.exit, 0) << other.out;
    EXPECT_NE(other.out.find("status 0: converted"), std::string::npos) << other.out;
    EXPECT_EQ(other.err, "warning: " + ion + " holds another ionosphere/UTC record of the day: kept as it is\n");
    EXPECT_EQ(ReadWhole(ion), dayFile);
    EXPECT_TRUE(testsupport::Exists(dir.File("out/Besbx020.177")));

    const Said replaced = convert("esbx", true);
    EXPECT_EQ(replaced.exit, 0) << replaced.out;
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(IonAlpha(ion)[0], 9.3132e-09f);
}

// The ION file follows the navigation data's ionosphere parameters alone: a
// header without its UTC lines (and an observation file without LEAP
// SECONDS) takes GPS - UTC from the table of the date, 18 s in 2020; one
// without the parameters gives no file, and says so.
TEST(Nepconv, IonFileWheneverTheNavigationHoldsIonosphere)
{
    const std::string obs = ReadWhole(testsupport::DataFile("esbc1770_1000.20o"));
    const std::string nav = ReadWhole(testsupport::DataFile("esbc1770_gps.20n"));
    const auto without = [&](std::vector<std::string> labels) {
        std::istringstream in(nav);
        std::string kept;
        for (std::string line; std::getline(in, line);) {
            const bool drop = std::any_of(labels.begin(), labels.end(),
                                          [&](const std::string& l) { return line.rfind(l, 0) == 0; });
            if (!drop) kept += line + "\n";
        }
        return kept;
    };
    struct Case {
        const char* name;
        std::string nav;
        bool ionFile;
    };
    const Case cases[] = {
        {"whole header", nav, true},
        {"no UTC lines", without({"GPUT", "    18"}), true},
        {"no ionosphere lines", without({"GPSA", "GPSB"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("out"));
        ASSERT_EQ(c.nav == nav, std::string(c.name) == "whole header");
        Put(obs, dir.File("in/esba1770.20o"));
        Put(c.nav, dir.File("in/esba1770.20n"));
        const Said said = NepconvSays(
            dir, {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("out"), dir.File("in/esba1770.20o")});
        EXPECT_EQ(said.exit, 0) << said.out << said.err;
        const std::string ion = dir.File("out/ION20.177");
        ASSERT_EQ(testsupport::Exists(ion), c.ionFile);
        if (c.ionFile) {
            EXPECT_EQ(said.err, "");
            EXPECT_EQ(IonAlpha(ion), (std::vector<float>{4.6566e-09f, 1.4901e-08f, -5.9605e-08f, -1.1921e-07f}));
            const std::string bytes = ReadWhole(ion);
            ASSERT_EQ(bytes.size(), 74u);
            int16_t leap = 0;
            std::memcpy(&leap, bytes.data() + 54, sizeof leap);  // after alpha, beta, a0, a1, tot, wnt
            EXPECT_EQ(leap, 18);
        } else {
            EXPECT_NE(said.err.find("no ION file: the navigation data hold no ionosphere parameters"),
                      std::string::npos)
                << said.err;
        }
    }
}

// RINEX 3 long names: the navigation file of the same station, start and
// period, found ignoring letter case; without one the run says so and still
// converts the observations.
TEST(Nepconv, LongNamesFindTheirNavigation)
{
    // What the short-name pair of the same data gives.
    ScratchDir ref;
    fs::copy_file(testsupport::DataFile("esbc1770_1000.20o"), ref.File("esbc1770.20o"));
    fs::copy_file(testsupport::DataFile("esbc1770_gps.20n"), ref.File("esbc1770.20n"));
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "tavrune", ref.File("esbc1770.20o")}), 0);
    const std::string eFile = ReadWhole(ref.File("Eesbc020.177"));
    ASSERT_FALSE(eFile.empty());

    struct Case {
        const char* data;
        const char* name;
        const char* nav;  // "" for none
        bool found;
    };
    // (The test data hold no compact file of a day with navigation data; the
    // names of compact files are looked up by the same rule, see
    // FormatConverterJob.LongNamesTakeTheirNavigationFiles.)
    const Case cases[] = {
        {"esbc1770_1000.20o", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx", "ESBC00DNK_R_20201770000_01D_MN.rnx", true},
        {"esbc1770_1000.20o", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx", "esbc00dnk_r_20201770000_01d_mn.RNX", true},
        {"esbc1770_1000.20o", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx", "ESBC00DNK_R_20201770000_01D_GN.rnx", true},
        {"esbc1770_1000.20o", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx", "", false},
        // Another day's file is not this one's.
        {"esbc1770_1000.20o", "ESBC00DNK_R_20201780000_01D_30S_MO.rnx", "ESBC00DNK_R_20201770000_01D_MN.rnx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + c.nav);
        ScratchDir dir;
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("out"));
        const std::string input = dir.File(std::string("in/") + c.name);
        fs::copy_file(testsupport::DataFile(c.data), input);
        if (*c.nav != '\0') fs::copy_file(testsupport::DataFile("esbc1770_gps.20n"), dir.File(std::string("in/") + c.nav));
        const Said said = NepconvSays(dir, {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("out"), input});
        EXPECT_EQ(said.exit, 0) << said.out;
        EXPECT_NE(said.out.find(input + ": status 0: converted\n"), std::string::npos) << said.out;
        std::string bFile, eName;
        for (const std::string& n : Names(dir.File("out"))) {
            if (n[0] == 'B') bFile = n;
            if (n[0] == 'E') eName = n;
        }
        EXPECT_EQ(bFile.substr(0, 5), "BESBC");
        EXPECT_EQ(bFile.substr(6), "20.177");
        const std::string missing = "no navigation data for " + input + ": no E-file written";
        if (c.found) {
            EXPECT_EQ(ReadWhole(dir.File("out/" + eName)), eFile);
            EXPECT_EQ(said.err.find(missing), std::string::npos) << said.err;
        } else {
            EXPECT_EQ(eName, "");
            EXPECT_NE(said.err.find(missing + "\n"), std::string::npos) << said.err;
        }
    }
}

// A long-named day gets one raw-set (or Kelo) name whoever names it: the
// converter asks the engine's template with the output folder, nepconv's job
// names it by the same rule, and neither depends on how many names the
// process made before.
TEST(Nepconv, TheConverterAndNepconvNameALongNamedDayAlike)
{
    using Template = void (*)(const char*, const char*, const char*, char*, int, char);
    struct Case {
        const char* to;
        Template tmpl;
        char letter; // of the written file that names the day
    };
    const Case cases[] = {{"tavrune", &GetRawSetTemplate, 'B'}, {"kelo", &GetKeloTemplate, 'G'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ScratchDir dir;
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("out"));
        const std::string name = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
        fs::copy_file(testsupport::DataFile("esbc1770_1000.20o"), dir.File("in/" + name));
        const std::string in = dir.File("in"), out = dir.File("out");
        const auto proposed = [&] {
            char buffer[100] = {};
            c.tmpl(in.c_str(), name.c_str(), out.c_str(), buffer, sizeof buffer, 'O');
            return std::string(buffer);
        };
        const auto named = [&](const char* rest) { return std::string(1, c.letter) + rest; };
        // The process-wide counter moves on with every long name templated.
        for (int k = 0; k < 3; ++k) {
            char moved[16] = {};
            GetTemplateForTavrune(in.c_str(), name.c_str(), moved, sizeof moved, 'O');
        }
        EXPECT_EQ(proposed(), "?ESBCA20.177");
        // Day 177 of 2020 from the file's first epoch; the first free letter.
        std::ofstream(dir.File("out/" + named("ESBCA20.177"))) << "another day's file";
        EXPECT_EQ(proposed(), "?ESBCB20.177");
        fs::remove(dir.File("out/" + named("ESBCA20.177")));

        ASSERT_EQ(Nepconv({"--from", "rinex", "--to", c.to, "--out-dir", out, dir.File("in/" + name)}), 0);
        std::string written;
        for (const std::string& n : Names(out))
            if (n[0] == c.letter) written = n;
        EXPECT_EQ(written, named("ESBCA20.177"));
        // Once written, the day keeps its name: a second conversion meets it.
        EXPECT_EQ(proposed(), "?ESBCA20.177");
    }
}

// Names that are not RINEX short names take the date of their data, and one
// run gives each input names of its own.
TEST(Nepconv, OtherNamesTakeTheDateOfTheirData)
{
    ScratchDir dir;
    fs::create_directories(dir.File("sim"));
    fs::create_directories(dir.File("out"));
    const char* const copies[][2] = {{"rtk_sim_base_10h00.obs", "Base-static_MO_Spirent.obs"},
                                     {"rtk_sim_rover_static_10h00.obs", "Rover-static-2km-east_MO_Spirent.obs"},
                                     {"rtk_sim_rover_dynamic_10h00.obs", "Rover-dynamic_MO_Spirent.obs"}};
    std::vector<std::string> args = {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("out")};
    for (const auto& c : copies) {
        fs::copy_file(testsupport::DataFile(c[0]), dir.File(std::string("sim/") + c[1]));
        args.push_back(c[1]);  // bare names, from the data's folder
    }
    const Said said = NepconvSays(dir, args, dir.File("sim"));
    EXPECT_EQ(said.exit, 0) << said.out;
    std::set<std::string> bFiles;
    for (const std::string& n : Names(dir.File("out")))
        if (n[0] == 'B') bFiles.insert(n);
    ASSERT_EQ(bFiles.size(), 3u);
    std::multiset<std::string> sites;
    for (const std::string& n : bFiles) {
        // The simulation ran on 2023-01-08: day 8.
        EXPECT_EQ(n.substr(6), "23.008") << n;
        sites.insert(n.substr(1, 4));
    }
    EXPECT_EQ(sites, (std::multiset<std::string>{"Base", "Rove", "Rove"}));
    EXPECT_NE(said.err.find("no navigation data for Base-static_MO_Spirent.obs: no E-file written"), std::string::npos)
        << said.err;
}

// An input whose outputs another input of the run has made is not
// converted, even where outputs may be replaced.
TEST(Nepconv, TwoInputsNeverWriteOneOutput)
{
    ScratchDir dir;
    for (const char* folder : {"a", "b", "out", "ref"}) fs::create_directories(dir.File(folder));
    fs::copy_file(testsupport::DataFile("esbc1770_1000.20o"), dir.File("a/site1770.20o"));
    fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o", dir.File("b/site1770.20o"));
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("ref"), dir.File("a/site1770.20o")}), 0);

    const Said said = NepconvSays(dir, {"--from", "rinex", "--to", "tavrune", "--overwrite", "--out-dir",
                                        dir.File("out"), dir.File("a/site1770.20o"), dir.File("b/site1770.20o")});
    EXPECT_EQ(said.exit, 1);
    EXPECT_NE(said.out.find(dir.File("a/site1770.20o") + ": status 0: converted\n"), std::string::npos) << said.out;
    EXPECT_NE(said.out.find(dir.File("b/site1770.20o") + ": not converted: its output " + dir.File("out/Bsite020.177") +
                            " is the output of " + dir.File("a/site1770.20o") + "\n"),
              std::string::npos)
        << said.out;
    EXPECT_EQ(ReadWhole(dir.File("out/Bsite020.177")), ReadWhole(dir.File("ref/Bsite020.177")));
}

namespace {

// The records of an E-file: a satellite byte and a 128-byte body each.
struct ERecord {
    int sat;
    std::string body;
};

std::vector<ERecord> EFileRecords(const std::string& path)
{
    const std::string bytes = ReadWhole(path);
    std::vector<ERecord> records;
    for (std::size_t at = 0; at + 129 <= bytes.size(); at += 129)
        records.push_back({static_cast<unsigned char>(bytes[at]), bytes.substr(at + 1, 128)});
    return records;
}

// The first value of a record's second line (x in km of a GLONASS record),
// by satellite, read from the navigation file's text.
std::map<int, double> GlonassX(const std::string& navFile)
{
    std::map<int, double> x;
    const std::vector<std::string> lines = testsupport::ReadLines(navFile);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].size() > 3 && lines[i][0] == 'R' && lines[i][4] == '2')
            x[32 + std::stoi(lines[i].substr(1, 2))] = std::stod(lines[i + 1].substr(4, 19));
    return x;
}

} // namespace

// A day folder with the GPS and the GLONASS navigation file of a station
// apart: both are read, and the E-file holds the ephemerides of both.
TEST(Nepconv, LongNamesReadEveryNavigationFile)
{
    const std::string obsName = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
    const std::string gps = testsupport::DataFile("esbc1770_gps.20n");
    const std::string glonass = testsupport::DataFile("esbc1770_glo_v3.20n");
    // GPS alone first: what its records give.
    ScratchDir ref;
    fs::copy_file(testsupport::DataFile("esbc1770_1000.20o"), ref.File(obsName));
    fs::copy_file(gps, ref.File("ESBC00DNK_R_20201770000_01D_GN.rnx"));
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "tavrune", "--out-dir", ref.File("out"), ref.File(obsName)}), 0);
    std::string gpsOnly;
    for (const std::string& n : Names(ref.File("out")))
        if (n[0] == 'E') gpsOnly = n;
    const std::vector<ERecord> gpsRecords = EFileRecords(ref.File("out/" + gpsOnly));
    ASSERT_FALSE(gpsRecords.empty());

    ScratchDir dir;
    fs::copy_file(testsupport::DataFile("esbc1770_1000.20o"), dir.File(obsName));
    fs::copy_file(gps, dir.File("ESBC00DNK_R_20201770000_01D_GN.rnx"));
    fs::copy_file(glonass, dir.File("esbc00dnk_r_20201770000_01d_rn.rnx"));
    // Another system's file and another day's mixed file are not this set's.
    Put("not read\n", dir.File("ESBC00DNK_R_20201770000_01D_EN.rnx"));
    Put("not read\n", dir.File("ESBC00DNK_R_20201780000_01D_MN.rnx"));
    const Said said = NepconvSays(dir, {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("out"),
                                        dir.File(obsName)});
    ASSERT_EQ(said.exit, 0) << said.out << said.err;
    std::string eName;
    for (const std::string& n : Names(dir.File("out")))
        if (n[0] == 'E') eName = n;
    const std::vector<ERecord> records = EFileRecords(dir.File("out/" + eName));
    std::vector<ERecord> gpsPart;
    std::map<int, double> glonassX;
    for (const ERecord& r : records) {
        if (r.sat >= 1 && r.sat <= 32) gpsPart.push_back(r);
        if (r.sat >= 33 && r.sat <= 64) {
            double x = 0.0;
            std::memcpy(&x, r.body.data() + 38, sizeof x);  // after week, tow, day, tk, tb, tauN, gammaN, tauC
            glonassX[r.sat] = x;
        }
    }
    ASSERT_EQ(gpsPart.size(), gpsRecords.size());
    for (std::size_t i = 0; i < gpsPart.size(); ++i) {
        EXPECT_EQ(gpsPart[i].sat, gpsRecords[i].sat);
        EXPECT_EQ(gpsPart[i].body, gpsRecords[i].body);
    }
    const std::map<int, double> published = GlonassX(glonass);
    ASSERT_EQ(published.size(), 10u);
    ASSERT_EQ(glonassX.size(), published.size());
    for (const auto& [sat, km] : published) EXPECT_DOUBLE_EQ(glonassX[sat], km * 1000.0) << sat;
}

// Rovers of one day converted in runs of their own into one folder: each
// run's raw-set name takes the next free session letter, while the same input
// again meets its own set.
TEST(Nepconv, SeparateRunsOfOneDayTakeTheirOwnSession)
{
    ScratchDir dir;
    fs::create_directories(dir.File("sim"));
    const char* const copies[][2] = {{"rtk_sim_rover_static_10h00.obs", "Rover-static-2km-east_MO_Spirent.obs"},
                                     {"rtk_sim_rover_dynamic_10h00.obs", "Rover-dynamic_MO_Spirent.obs"}};
    for (const auto& c : copies) fs::copy_file(testsupport::DataFile(c[0]), dir.File(std::string("sim/") + c[1]));
    auto convert = [&](const char* name, bool overwrite) {
        std::vector<std::string> args = {"--from", "rinex", "--to", "tavrune", "--outputs", "b", "--out-dir",
                                         dir.File("out")};
        if (overwrite) args.push_back("--overwrite");
        args.push_back(dir.File(std::string("sim/") + name));
        return NepconvSays(dir, args);
    };
    auto bFiles = [&] {
        std::set<std::string> b;
        for (const std::string& n : Names(dir.File("out")))
            if (n[0] == 'B') b.insert(n);
        return b;
    };
    const Said first = convert(copies[0][1], false);
    ASSERT_EQ(first.exit, 0) << first.out;
    const std::set<std::string> afterFirst = bFiles();
    ASSERT_EQ(afterFirst.size(), 1u);
    const std::string firstName = *afterFirst.begin();

    const Said second = convert(copies[1][1], false);
    EXPECT_EQ(second.exit, 0) << second.out;
    EXPECT_NE(second.out.find("status 0: converted"), std::string::npos) << second.out;
    const std::set<std::string> both = bFiles();
    ASSERT_EQ(both.size(), 2u);
    for (const std::string& n : both) {
        EXPECT_EQ(n.substr(0, 5), "BRove") << n;
        EXPECT_EQ(n.substr(6), "23.008") << n;
    }
    const std::string firstData = ReadWhole(dir.File("out/" + firstName));

    // The first rover again: its own set, kept unless replacing is asked for.
    const Said again = convert(copies[0][1], false);
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.out.find("output file exists: " + dir.File("out/" + firstName) + "\n"), std::string::npos)
        << again.out;
    const Said replaced = convert(copies[0][1], true);
    EXPECT_EQ(replaced.exit, 0) << replaced.out;
    EXPECT_EQ(bFiles(), both);
    EXPECT_EQ(ReadWhole(dir.File("out/" + firstName)), firstData);
}

// The output folder is made when its parent is there; what refuses a main
// input before anything is made, and the options the synopsis names.
TEST(Nepconv, OutputFolderAndMainInputs)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const Said made = NepconvSays(dir, {"--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("new/"), sample});
    EXPECT_EQ(made.exit, 0) << made.out << made.err;
    EXPECT_TRUE(testsupport::Exists(dir.File("new/SITE1821.10O")));
    const Said orphan =
        NepconvSays(dir, {"--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("none/new"), sample});
    EXPECT_EQ(orphan.exit, 2);
    EXPECT_EQ(orphan.err.rfind("nepconv: output folder '" + dir.File("none/new") +
                                   "' cannot be made: its parent folder '" + dir.File("none") +
                                   "' does not exist\n",
                               0),
              0u)
        << orphan.err;
    EXPECT_FALSE(testsupport::Exists(dir.File("none")));

    fs::create_directories(dir.File("in"));
    const std::string obs = ReadWhole(testsupport::DataFile("esbc1770_1000.20o"));
    Put(obs, dir.File("in/esbc1770.20o"));
    fs::copy_file(testsupport::DataFile("esbc1770_gps.20n"), dir.File("in/esbc1770.20n"));
    // The packers' signatures (RFC 1952; compress's magic bytes and bit count).
    const std::string gz = dir.File("in/esbc1770.20o.gz");
    Put(std::string("\x1f\x8b\x08\x00", 4) + "packed", gz);
    Put(std::string("\x1f\x9d\x90", 3) + "packed", dir.File("in/esbc1770.20o.Z"));
    struct Case {
        const char* from;
        std::string input;
        std::string why;
    };
    const std::string eFile = std::string(NEP_SAMPLES_DIR) + "/rawset/ESITEA10.182";
    const Case cases[] = {
        {"rinex", gz, "it is compressed with gzip (.gz): unpack it first"},
        {"rinex", dir.File("in/esbc1770.20o.Z"), "it is compressed with compress (.Z): unpack it first"},
        {"rinex", dir.File("in/esbc1770.20n"), "it is a RINEX navigation file, not a RINEX observation file"},
        {"tavrune", eFile, "it is a Tavrune E-file, not a Tavrune B-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir out;
        const char* to = c.from == std::string("rinex") ? "tavrune" : "rinex";
        const Said said = NepconvSays(dir, {"--from", c.from, "--to", to, "--out-dir", out.Path(), c.input});
        EXPECT_EQ(said.exit, 1);
        EXPECT_EQ(said.out, c.input + ": not converted: " + c.why + "\n");
        EXPECT_TRUE(Names(out.Path()).empty());
        // A folder made for the outputs is not left behind empty; one that
        // was there stays.
        const Said made = NepconvSays(dir, {"--from", c.from, "--to", to, "--out-dir", out.File("new"), c.input});
        EXPECT_EQ(made.exit, 1);
        EXPECT_FALSE(testsupport::Exists(out.File("new")));
        EXPECT_TRUE(fs::is_directory(out.Path()));
    }

    const Said help = NepconvSays(dir, {"--help"});
    for (const char* option : {"--rinex3", "--no-gps", "--no-glonass", "--no-sbas", "--outputs LIST", "--out-dir DIR",
                               "--overwrite", "--split SECONDS[,MAX]"})
        EXPECT_NE(help.out.substr(0, help.out.find("INPUT...")).find(option), std::string::npos) << option;
}

}  // namespace convert_nepconv_tests
