// The command-line host: exit codes and messages as a user meets them.
#include <gtest/gtest.h>

#include <string>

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

    // The same again: the outputs exist and are kept.
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), sample}, log), 1);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 15: Error opening observation file."), std::string::npos);

    // A missing file and a file of the wrong type.
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), dir.File("BNONEA10.182")}, log), 1);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 5: Error opening B-File."), std::string::npos);
    const std::string eFile = std::string(NEP_SAMPLES_DIR) + "/rawset/ESITEA10.182";
    EXPECT_EQ(Nepconv({"--from", "tavrune", "--to", "rinex", "--out-dir", dir.Path(), eFile}, log), 1);
    EXPECT_NE(testsupport::ReadWhole(log).find("status 6: Error: invalid B-File format."), std::string::npos);
}
