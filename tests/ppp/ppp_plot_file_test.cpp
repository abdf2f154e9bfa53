// The PPP engine's residual plot file: its name in the work folder, the
// clean-up of earlier passes' files, the points of a post-fit record and the
// file a run leaves.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ppp/ppp_engine_fixture.h"
#include "ppp/ppp_processor.h"

namespace ppp_ppp_plot_file_tests {

namespace {

using namespace pppengine;

constexpr double kStart = 349200.0;  // 01:00 GPS
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

template <class... A>
std::string Printf(const char* format, A... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct PlotPoint {
    int line;
    double t;
};

// The points after the plot commands, whose last line is the combined
// reference plot's "Y nSV".
std::vector<PlotPoint> PointsOf(const std::string& text)
{
    std::vector<PlotPoint> points;
    const std::size_t commandsEnd = text.rfind("Y nSV\r\n");
    if (commandsEnd == std::string::npos) return points;
    std::istringstream in(text.substr(commandsEnd + 7));
    std::string row;
    while (std::getline(in, row)) {
        PlotPoint p{};
        double value = 0.0;
        if (std::sscanf(row.c_str(), "%d %lf %lf", &p.line, &p.t, &value) == 3)
            points.push_back(p);
        else
            ADD_FAILURE() << "not a point: " << row;
    }
    return points;
}

std::string PFileOfRun(const SimulatedRover& rover, const std::string& passes)
{
    Engine e(Files{{"nep.ini", passes + "Write P-file : Y\n"}});
    e->SetInputFile(1, rover.path.c_str());
    EXPECT_EQ(e.Process(), 1);
    return testsupport::ReadWhole(e.work.File("pSIMR0010.182"));
}

TEST(PppPlotFile, NamedAfterTheRoverInTheWorkFolder)
{
    struct Case {
        const char* rover;
        int pass;
        const char* name;
    } cases[] = {
        {"/data/rover/BSIMR001.182", 0, "pSIMR0010.182"},
        {"BSIMR001.182", 12, "pSIMR00112.182"},
        {"C:\\raw\\Brov.x.05b", 3, "prov.x3.05b"},
        {"/data.d/Xr", 1, "pr1"},
    };
    for (const Case& c : cases) {
        Engine e;
        e->roverFile = c.rover;
        e->settings.options.writePFile = true;
        e->WritePFile(c.pass);
        ASSERT_NE(e->PFile(), nullptr) << c.rover;
        EXPECT_EQ(e->PFile()->Path(), e.work.File(c.name));
        e->ClosePFile();
        EXPECT_EQ(testsupport::WorkFolderFiles(e.work.Path()), std::set<std::string>{c.name});
    }
}

// Only the names the run writes go: the rover's stem, a decimal pass number
// and its extension.
TEST(PppPlotFile, PassZeroRemovesOnlyTheRunsOwnFiles)
{
    Engine e;
    e->roverFile = "/data/BSIMR001.182";
    const std::set<std::string> kept = {"p*.182",        "pSIMR001*.182", "pSIMR001x.182", "pSIMR001.182",
                                        "pOTHER0.182",   "pSIMR0010.183", "PSIMR0010.182", "pSIMR0010.182.bak"};
    for (const std::string& name : kept) WriteText(e.work.File(name), "decoy");
    for (const char* name : {"pSIMR0010.182", "pSIMR0013.182", "pSIMR00117.182"}) WriteText(e.work.File(name), "old");
    e->settings.options.writePFile = true;
    e->WritePFile(0);
    e->ClosePFile();
    std::set<std::string> expected = kept;
    expected.insert("pSIMR0010.182");
    EXPECT_EQ(testsupport::WorkFolderFiles(e.work.Path()), expected);
    EXPECT_NE(testsupport::ReadWhole(e.work.File("pSIMR0010.182")).rfind("LINECOMP", 0), std::string::npos);
}

// G1, G5 and G10 on a dual-phase rover: carrier L1 lines 1-3, carrier L2
// 4-6, code L1 7-9, code L2 10-12.  Each value is found by its satellite's
// rank in its own group; codes beyond 60 m and carriers beyond 2 cycles are
// left out, and so are unusable groups and the iono-free ones.
TEST(PppPlotFile, PointsOfAPostfitRecord)
{
    const SimulatedRover rover(kStart, 2);
    Engine e;
    e->SetInputFile(1, rover.path.c_str());
    PppWorkspaceBinding binding(e->Workspace());
    {
        testsupport::DiagCapture quiet;
        ASSERT_TRUE(e->PrepareRun(e->settings));
    }
    ActiveSatList& list = e->Workspace().filter.activeSats;
    list.Clear();
    for (int s : {9, 0, 4}) list.Insert(s);
    e->WritePFile(1);
    ASSERT_NE(e->PFile(), nullptr);
    ASSERT_EQ(e->PFile()->lineIds[4][PFileWriter::kCodeL2], 11);
    const std::int32_t headerEnd = e->PFile()->Position();

    PostfitRecordPpp r;
    const auto fill = [&](int group, double rms, std::initializer_list<int> slots, std::initializer_list<double> v) {
        PostfitSection& g = r.group[group];
        g.rms = rms;
        for (int s : slots) g.sats.Set(static_cast<std::uint16_t>(s));
        int i = 0;
        for (double x : v) g.value[i++] = x;
    };
    fill(kPppCA, 1.0, {0, 9}, {10.0 / kLambda1, 60.1 / kLambda1});
    fill(kPppL1, 0.5, {0, 4, 9}, {2.5, -1.25, 0.75});
    fill(kPppP, 1.0, {4}, {-59.9 / kLambda1});
    fill(kPppL2, 0.0, {0}, {0.1});
    fill(kPppCodeIF, 1.0, {0, 4, 9}, {1.0, 1.0, 1.0});
    fill(kPppCarrierIF, 1.0, {0, 4, 9}, {0.5, 0.5, 0.5});
    EXPECT_EQ(e->WritePlotPoints(kStart + 30.0, r), 3);
    e->ClosePFile();
    EXPECT_EQ(e->WritePlotPoints(kStart + 60.0, r), 0);

    const std::string text = testsupport::ReadWhole(e.work.File("pSIMR0011.182"));
    ASSERT_GE(text.size(), static_cast<std::size_t>(headerEnd));
    const char* form = "%-3d %9.2f%17.5f\r\n";
    const double t = kStart + 30.0;
    // The L2 group is not usable this epoch: its carrier lines show the
    // iono-free residuals; the L1 line keeps the L1 block's own values.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(headerEnd)),
              Printf(form, 7, t, 10.0) + Printf(form, 4, t, 0.5) + Printf(form, 2, t, -1.25) +
                  Printf(form, 11, t, -59.9) + Printf(form, 5, t, 0.5) + Printf(form, 3, t, 0.75) +
                  Printf(form, 6, t, 0.5));
}

// After a run of two passes the P-file is whole in the work folder: a
// carrier and a code line per band for each satellite the run saw.
TEST(PppPlotFile, ARunLeavesItsFileClosed)
{
    const SimulatedRover rover(kStart, 4);
    for (const char yes : {'Y', 'N'}) {
        Engine e(Files{{"nep.ini", std::string("Whole Number of Runs : 2\nWrite P-file : ") + yes + "\n"}});
        e->SetInputFile(1, rover.path.c_str());
        ASSERT_EQ(e.Process() & 0xFF, 1);
        EXPECT_EQ(e->PFile(), nullptr);
        if (yes == 'N') {
            EXPECT_EQ(testsupport::WorkFolderFiles(e.work.Path()).count("pSIMR0010.182"), 0u);
            continue;
        }
        const std::string text = testsupport::ReadWhole(e.work.File("pSIMR0010.182"));
        const ActiveSatList& list = e->Workspace().filter.activeSats;
        ASSERT_GT(list.count, 3);
        const int plots = 4 + 4 * list.count + 1 + 1;  // groups, lines, GPS reference, combined reference
        EXPECT_EQ(text.rfind(Printf("LINECOMP%5d wn=%5d 0\r\n", plots, kWeek), 0), 0u);
        EXPECT_EQ(Count(text, "C 1.000 1.000\r\n"), plots);
        for (int i = 0; i < list.count; ++i)
            EXPECT_EQ(Count(text, Printf("T SV%d\r\n", list.slots[i] + 1)), 4) << int{list.slots[i]};
        ASSERT_GE(text.size(), 7u);
        EXPECT_EQ(text.substr(text.size() - 7), "Y nSV\r\n");
    }
}

TEST(PppPlotFile, AFileThatCannotBeWrittenFailsTheRun)
{
    const SimulatedRover rover(kStart, 4);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 2\nWrite P-file : Y\n"}});
    e->SetInputFile(1, rover.path.c_str());
    std::filesystem::create_directory(e.work.File("pSIMR0010.182"));
    EXPECT_EQ(e.Process() & 0xFF, 0);
    const char* file = nullptr;
    EXPECT_EQ(e->GetRunCause(&file), RunCause::kPassFile);
    EXPECT_STREQ(file, "pSIMR0010.182");
}

// A later smoothing pass rewrites the records of compare.bin in place and
// puts each epoch's points where the earlier pass put that epoch's: the file
// holds one point per line and epoch, in time order, and the later pass's
// values, for every epoch the earlier pass plotted (the later pass may plot
// fewer or more lines of an epoch).
TEST(PppPlotFile, ALaterSmoothingPassWritesOverTheEarlierPoints)
{
    const SimulatedRover rover(kStart, 6);
    const std::string once =
        PFileOfRun(rover, "Whole Number of Runs : 2\nSave Updated State : 1, 2\nSmooth Solution by FP : 2\n");
    const std::string twice = PFileOfRun(
        rover, "Whole Number of Runs : 4\nSave Updated State : 1, 2, 3, 4\nSmooth Solution by FP : 2, 4\n");
    EXPECT_NE(twice, once);
    const std::vector<PlotPoint> points = PointsOf(twice);
    ASSERT_FALSE(points.empty());
    std::set<std::pair<int, double>> seen;
    double last = kStart;
    for (const PlotPoint& p : points) {
        EXPECT_TRUE(seen.insert({p.line, p.t}).second) << p.line << " " << p.t;
        EXPECT_GE(p.t, last);
        last = p.t;
    }
    std::set<double> epochsOnce, epochsTwice;
    for (const PlotPoint& p : PointsOf(once)) epochsOnce.insert(p.t);
    for (const PlotPoint& p : points) epochsTwice.insert(p.t);
    EXPECT_EQ(epochsTwice, epochsOnce);
}

}  // namespace

}  // namespace ppp_ppp_plot_file_tests
