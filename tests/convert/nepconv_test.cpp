// The command-line host: exit codes and messages as a user meets them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "converter/shared/status_text.h"
#include "nepconv_text.h"
#include "support/test_support.h"

namespace {

using testsupport::ScratchDir;

int Nepconv(std::vector<std::string> args, const std::string& out = "")
{
    args.insert(args.begin(), NEP_NEPCONV_PATH);
    return testsupport::RunProgram(args, out);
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
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", "/nonexistent/dir", "x"}), 2);
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir"}), 2);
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
    EXPECT_NE(testsupport::ReadWhole(log).find("status 6: Error: invalid B-File format."), std::string::npos);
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

// Kelo and Nerix files carry the template name; going from one to the other
// keeps it under the other family's letter, and the epochs survive the chain.
TEST(Nepconv, KeloToNerixChainKeepsNameAndEpochs)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";
    const std::string log = dir.File("out.txt");
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "kelo", "--out-dir", dir.Path(), sample}, log), 0);
    ASSERT_TRUE(testsupport::Exists(dir.File("Kesbc020.177")));
    ASSERT_EQ(Nepconv({"--from", "kelo", "--to", "nerix", "--out-dir", dir.Path(), dir.File("Kesbc020.177")}, log), 0);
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
