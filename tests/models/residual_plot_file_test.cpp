// The shared residual plot file: the plots and lines a satellite list gives,
// and the failure of a file that cannot be written.

#include "models/residual_plot_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "passes/run_files.h"
#include "support/test_support.h"

namespace models_residual_plot_file_tests {

namespace {

using testsupport::ScratchDir;

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// G1, G5 and R2 (slots 0, 4, 65).  Counted by hand: per band a carrier and a
// code line per satellite, one ionosphere line each when asked, a reference
// line per system; a plot per line, per (type, system) group and per
// reference line, and the combined reference plot.
TEST(ResidualPlotFile, HeaderHoldsAPlotPerLineGroupAndReference)
{
    ActiveSatList list;
    for (int s : {65, 0, 4}) list.Insert(s);
    struct Case {
        int bands;
        bool ionosphere;
        int lines;  // satellite and reference lines
        int plots;  // the LINECOMP figure
    } cases[] = {
        {1, false, 3 * 2 + 2, 6 + 4 + 2 + 1},
        {2, false, 3 * 4 + 2, 12 + 8 + 2 + 1},
        {2, true, 3 * 5 + 2, 15 + 10 + 2 + 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        PFileWriter w(dir.File("p.120"));
        WritePlotHeader(w, PlotLines{&list, c.bands, c.ionosphere, 30.0, 1590});
        w.Close();
        const std::string text = testsupport::ReadWhole(dir.File("p.120"));
        char first[64];
        std::snprintf(first, sizeof first, "LINECOMP%5d wn= 1590 0\r\n", c.plots);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), first) << c.bands << c.ionosphere;
        EXPECT_EQ(Count(text, "C 1.000 1.000\r\n"), c.plots);
        // Every line is defined in its own plot and again in its group's.
        EXPECT_EQ(Count(text, " 0 1 0 0 0 0 1 0 45.00 999.9 "), 2 * c.lines);
        EXPECT_EQ(w.glonassReferenceLine, c.lines);
    }
    // Two bands: each type numbers GPS slots before GLONASS ones.
    ScratchDir dir;
    PFileWriter w(dir.File("p.120"));
    WritePlotHeader(w, PlotLines{&list, 2, false, 1.0, 1590});
    EXPECT_EQ(w.lineIds[0][PFileWriter::kCarrierL1], 1);
    EXPECT_EQ(w.lineIds[65][PFileWriter::kCarrierL1], 3);
    EXPECT_EQ(w.lineIds[4][PFileWriter::kCarrierL2], 5);
    EXPECT_EQ(w.lineIds[0][PFileWriter::kIonosphere], -1);
    EXPECT_EQ(w.lineIds[65][PFileWriter::kCodeL2], 12);
    EXPECT_EQ(w.gpsReferenceLine, 13);
}

std::string PointLine(int line, double t, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%-3d %9.2f%17.5f\r\n", line, t, v);
    return text;
}

// A later pass's points take the place of an epoch's earlier ones however
// many there are: fewer leave none of the earlier behind, more overrun
// nothing, and an epoch for which none come keeps its own.  A region among
// the plot commands (0 is what an epoch kept while no file existed), past
// the end or ending before it begins is refused.
TEST(ResidualPlotFile, ALaterPassReplacesEachEpochsPointsWhateverTheirCount)
{
    ScratchDir dir;
    PFileWriter w(dir.File("p.120"));
    ActiveSatList list;
    list.Insert(0);
    WritePlotHeader(w, PlotLines{&list, 1, false, 30.0, 1590});
    const std::int32_t commands = w.Position();
    std::int32_t starts[4];
    for (int k = 0; k < 3; ++k) {
        starts[k] = w.Position();
        for (int line = 1; line <= 2; ++line) w.WritePoint(line, 30.0 * (k + 1), 0.5 * line);
    }
    starts[3] = w.Position();
    const struct {
        std::int32_t begin, end;
    } refused[] = {{0, -1}, {commands - 1, starts[1]}, {starts[3] + 1, -1}, {-1, -1}, {starts[1], starts[0]},
                   {starts[0], starts[3] + 1}};
    for (const auto& r : refused) EXPECT_FALSE(w.ReplacePoints(r.begin, r.end)) << r.begin << " " << r.end;
    // The second epoch's two points become one, the last epoch's three.
    ASSERT_TRUE(w.ReplacePoints(starts[1], starts[2]));
    w.WritePoint(2, 60.0, -0.75);
    ASSERT_TRUE(w.ReplacePoints(starts[2], -1));
    for (int line = 1; line <= 3; ++line) w.WritePoint(line, 90.0, -1.0 * line);
    // The first epoch is selected but gets no point: it keeps its own.
    ASSERT_TRUE(w.ReplacePoints(starts[0], starts[1]));
    w.Close();
    const std::string text = testsupport::ReadWhole(dir.File("p.120"));
    EXPECT_EQ(text.rfind("LINECOMP", 0), 0u);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(commands)),
              PointLine(1, 30.0, 0.5) + PointLine(2, 30.0, 1.0) + PointLine(2, 60.0, -0.75) + PointLine(1, 90.0, -1.0) +
                  PointLine(2, 90.0, -2.0) + PointLine(3, 90.0, -3.0));
}

TEST(ResidualPlotFile, AFileThatCannotBeWrittenIsAFailureOfTheRun)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("pr0.120"));
    RunFiles files(dir.Path());
    ActiveSatList list;
    list.Insert(0);
    const PFileNames names{dir.Path(), "pr", ".120"};
    for (int pass : {0, 1}) {
        std::unique_ptr<PFileWriter> w = StartPFile(names, pass, PlotLines{&list, 1, false, 1.0, 1590});
        ReleasePFile(w, files);
        EXPECT_EQ(w, nullptr);
    }
    ASSERT_EQ(files.Failures().size(), 1u);
    EXPECT_EQ(files.Failures()[0], "pr0.120: cannot be written");
    EXPECT_FALSE(testsupport::ReadWhole(dir.File("pr1.120")).empty());
}

} // namespace

}  // namespace models_residual_plot_file_tests
