// The README's examples of the programs, run as written by a new user from the
// repository root after the main command: a README whose examples fail is the
// first thing a newcomer meets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/readme_figures.h"
#include "support/test_support.h"

namespace tools_readme_examples_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of one "## " section, without its heading.
std::string Section(const std::string& text, const std::string& heading)
{
    const std::string start = "\n## " + heading + "\n";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return "";
    const std::size_t from = at + start.size();
    const std::size_t to = text.find("\n## ", from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Every `...` span that runs one of the command-line programs.
std::vector<std::string> CommandSpans(const std::string& section)
{
    std::vector<std::string> commands;
    for (std::size_t open = section.find('`'); open != std::string::npos; open = section.find('`', open + 1)) {
        const std::size_t close = section.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::string span = section.substr(open + 1, close - open - 1);
        if (span.rfind("build/tools/", 0) == 0) commands.push_back(span);
        open = close;
    }
    return commands;
}

// A repository root as a user has it after the main command: the sources'
// samples and the build's programs and option files, nothing else.
void LayOutRoot(const fs::path& root)
{
    const fs::path tools = fs::path(NEP_NEPCONV_PATH).parent_path();
    fs::create_directories(root / "build");
    fs::create_directory_symlink(tools, root / "build" / "tools");
    fs::create_directory_symlink(NEP_REFERENCE_INI_DIR, root / "build" / "ini");
    fs::create_directory_symlink(NEP_SAMPLES_DIR, root / "samples");
}

TEST(ReadmeExamples, EveryProgramExampleRunsAsWritten)
{
    const fs::path source = fs::path(NEP_SAMPLES_DIR).parent_path();
    const std::vector<std::string> commands =
        CommandSpans(Section(ReadText(source / "README.md"), "The programs, one example each"));
    ASSERT_GE(commands.size(), 6u) << "the README's examples were not found";

    ScratchDir scratch;
    const fs::path root = scratch.Path();
    LayOutRoot(root);
    const std::string out = scratch.File("out.txt"), err = scratch.File("err.txt");
    ASSERT_EQ(testsupport::RunProgram({"/bin/sh", "samples/rtk/run.sh", "build", "build/sample-out"}, out, err,
                                      root.string()),
              0)
        << ReadText(err);
    for (const std::string& command : commands) {
        EXPECT_EQ(testsupport::RunProgram({"/bin/sh", "-c", command}, out, err, root.string()), 0)
            << command << "\n" << ReadText(err);
    }
    // The session engine's vector of the sample pair against the simulator's
    // exact positions (samples/rtk/README.md), as the README quotes it.
    ASSERT_EQ(testsupport::RunProgram({"build/tools/nepsession", "--format", "csv", "build/sample-out/base/Bsimb023.008",
                                       "build/sample-out/rover/Bsimr023.008"},
                                      out, err, root.string()),
              0)
        << ReadText(err);
    std::vector<std::vector<double>> stations;
    std::istringstream rows(ReadText(out));
    for (std::string line; std::getline(rows, line);) {
        const std::vector<std::string> f = testsupport::SplitCsv(line);
        if (f.size() > 9 && f[0] == "station") stations.push_back({std::stod(f[7]), std::stod(f[8]), std::stod(f[9])});
    }
    ASSERT_EQ(stations.size(), 2u);
    const double exact[3] = {4156857.1195929 - 4157177.06580187, 673209.028774142 - 671230.476590636, 0.0};
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (stations[1][k] - stations[0][k] - exact[k]) * (stations[1][k] - stations[0][k] - exact[k]);
    EXPECT_TRUE(testsupport::ReadmeQuotes("On the sample pair (`samples/rtk`, two minutes) the vector lands {} mm from the "
                                          "simulator's exact one",
                                          {std::sqrt(d2) * 1000.0}));
}

// The means by which a test that measures a figure holds the README to it:
// the figure is found across line breaks and compared as the README rounds it.
TEST(ReadmeExamples, AQuotedFigureIsReadAsWrittenAndComparedAsRounded)
{
    const std::string text = "the vector lands 2.4 mm from the\nsimulator's exact one (rnx2rtkp: 17 mm).";
    const std::string pattern = "lands {} mm from the simulator's exact one (rnx2rtkp: {} mm)";
    EXPECT_EQ(testsupport::QuotedFigures(text, pattern), (std::vector<std::string>{"2.4", "17"}));
    EXPECT_TRUE(testsupport::TextQuotes(text, pattern, {2.43, 16.6}));
    EXPECT_FALSE(testsupport::TextQuotes(text, pattern, {3.1, 16.6}));
    EXPECT_FALSE(testsupport::TextQuotes(text, "lands {} cm", {2.4}));
}

} // namespace

}  // namespace tools_readme_examples_tests
