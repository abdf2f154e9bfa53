/*
 * Checks the plot files of a pass, from their names and the removal of old ones to the header and
 * the points of each epoch. PFileWriter is first driven alone, then through the processor, where
 * WritePFile creates the file and its headers, WritePlotPoints adds points and ClosePFile ends it.
 * Files are read after closing and compared byte for byte, carriage returns included, with text
 * built by the C library's printf.
 */
#include "rtk/plot_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtk/dgps_processor.h"
#include "support/test_support.h"

namespace rtk_plot_files_tests {

namespace {

using testsupport::ScratchDir;

// L1 carrier wavelength in metres, speed of light over frequency, about 0.19. It converts between
// metres and cycles.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

// printf of the C library: the truth the writers' own formatting is held to.
template <class... A>
std::string Printf(const char* format, A... args)
{
    // An expected piece must fit in 255 characters, as snprintf cuts off what is longer.
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// With no ini text no nep.ini is written, so the processor runs on its defaults. The two file
// names set here give plot files named psite1rov01, the pass number and .120.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    explicit Engine(const std::string& nepIni = "")
    {
        if (!nepIni.empty()) std::ofstream(ini.File("nep.ini"), std::ios::binary) << nepIni;
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
        engine->baseFile = "/data/site/bsite1.120";
        engine->roverFile = "/data/rover/brov01.120";
    }
    DGPSProcessor* operator->() { return engine.get(); }
};

TEST(PlotFiles, NamesOfThePassFiles)
{
    // Each name loses its folder and first letter, the stems are joined behind a p, and the pass
    // number follows: bsite1 and brov01 in pass 12 give psite1rov0112. The extension comes from
    // the rover file, so the last case has none although its base ends in .05b. Both kinds of
    // slash end a folder.
    struct Case {
        const char* base;
        const char* rover;
        int pass;
        const char* name;
    } cases[] = {
        {"/a/bsite1.120", "/b/brov01.120", 0, "/w/psite1rov010.120"},
        {"bsite1.120", "brov01.120", 12, "/w/psite1rov0112.120"},
        {"C:\\raw\\Bbase.05b", "/b/Xr", 3, "/w/pbaser3"},
    };
    for (const Case& c : cases) EXPECT_EQ(PFileName("/w", c.base, c.rover, c.pass), c.name) << c.base;
}

// A file is removed only if nothing but digits, at least one, stands between the pair's stem and
// the extension. So passes 0 and 7 go, while the name with an x, the one without a number, other
// extensions and a different case stay. Folders in the base and rover paths play no part.
TEST(PlotFiles, CleanupRemovesOnlyThePairsPassFiles)
{
    ScratchDir dir;
    for (const char* name : {"psite1rov010.120", "psite1rov0117.120", "pfoo.120", "psite1rov01x.120",
                             "psite1rov01.120", "psite1rov010.121", "Psite1rov010.120", "psite1rov010.120.bak"})
        Touch(dir.File(name));
    RemovePFiles(dir.Path(), "/elsewhere/bsite1.120", "/other/brov01.120");
    EXPECT_EQ(testsupport::WorkFolderFiles(dir.Path()), (std::set<std::string>{"pfoo.120", "psite1rov01x.120", "psite1rov01.120",
                                                          "psite1rov010.121", "Psite1rov010.120",
                                                          "psite1rov010.120.bak"}));
}

TEST(PlotFiles, ColoursSkipTheirForbiddenValues)
{
    ScratchDir dir;
    PFileWriter w(dir.File("p"));
    std::vector<int> seen;
    // Twelve steps make one full round: the colour counts down, jumps from 9 to 6 and from 1 back
    // to 14.
    for (int i = 0; i < 12; ++i) {
        w.NextColor();
        seen.push_back(w.color);
    }
    EXPECT_EQ(seen, (std::vector<int>{13, 12, 11, 10, 9, 6, 5, 4, 3, 2, 1, 14}));
    for (int i = 0; i < 100; ++i) {
        w.NextColor();
        EXPECT_TRUE(w.color != 0 && w.color != 7 && w.color != 8 && w.color != 15) << w.color;
    }
}

TEST(PlotFiles, WriterLinesMatchTheirPrintfForms)
{
    ScratchDir dir;
    PFileWriter w(dir.File("p.120"));
    w.BeginLine(15, 1590);
    // The time is wrapped into the week: 604801.5 - 604800 = 1.5.
    w.WritePoint(7, 604801.5, -0.123456);  // past the week's end
    // Four digits overflow the three-character identifier field, which must widen and not cut the
    // number.
    w.WritePoint(1234, 100.0, 123456.789);
    w.color = 9;
    // Satellite index 70 is titled SV71, one higher. The gap in the line definition is one and a
    // half intervals: 30 * 1.5 = 45.
    w.WriteHeader(70, 4, 12, 30.0, false, true, true);
    // Line identifier -1 leaves out the scale and definition lines, and the negative satellite
    // index gives a title without a number.
    w.WriteHeader(-2, 0, -1, 1.0, true, false, true);
    w.Close();
    std::string expected = Printf("LINECOMP%5d wn=%5d 0\r\n", 15, 1590) +
                           Printf("%-3d %9.2f%17.5f\r\n", 7, 1.5, -0.123456) +
                           Printf("%-3d %9.2f%17.5f\r\n", 1234, 100.0, 123456.789) + "C 1.000 1.000\r\n" +
                           Printf("%d 0 1 0 0 0 0 1 0 %.2f 999.9 %d\r\n", 12, 45.0, 9) +
                           "T GLONASS  Code  Phase  Single Diff (PL2)\r\nT SV71\r\n" +
                           "X Seconds of Week (Epoch 30.00 Seconds)\r\nY Residuals (meters)\r\n" +
                           "T GLONASS Carrier Phase Single Diff (PL1)\r\nT SV\r\n" +
                           "X Seconds of Week (Epoch 1.00 Seconds)\r\nY Residuals (cycles)\r\n";
    EXPECT_EQ(testsupport::ReadWhole(dir.File("p.120")), expected);
    // One colour step from 9, over 8 and 7, for two headers: the one without a line definition
    // uses up no colour.
    EXPECT_EQ(w.color, 6);
}

TEST(PlotFiles, NoPFileWhenSwitchedOff)
{
    Engine e("Write P-file : N\n");
    e->Workspace().activeSats.Insert(0);
    e->WritePFile(0, true);
    EXPECT_EQ(e->pFile, nullptr);
    // Not even an empty file may appear, and the position of a file that does not exist is -1.
    EXPECT_TRUE(testsupport::WorkFolderFiles(e.work.Path()).empty());
    EXPECT_EQ(e->PFilePosition(), -1);
}

// One GPS satellite, no ionosphere lines: the whole header of the pass.
TEST(PlotFiles, HeaderOfOneSatellite)
{
    Engine e;
    e->Workspace().activeSats.Insert(0);
    // Left over from pass 3 of the same pair. Starting pass 0 must remove it but keep pfoo.120,
    // which belongs to no pair.
    Touch(e.work.File("psite1rov0103.120"));
    Touch(e.work.File("pfoo.120"));
    e->WritePFile(0, false);  // no ionosphere lines
    ASSERT_NE(e->pFile, nullptr);
    e->ClosePFile();
    EXPECT_EQ(testsupport::WorkFolderFiles(e.work.Path()), (std::set<std::string>{"pfoo.120", "psite1rov010.120"}));

    const double dt = e->Data().GetCommonInterval();
    const std::string def14 = "0 1 0 0 0 0 1 0 " + Printf("%.2f", dt * 1.5) + " 999.9 14\r\n";
    const std::string axes = "X Seconds of Week (Epoch " + Printf("%.2f", dt) + " Seconds)\r\n";
    const std::string plot = "C 1.000 1.000\r\n";
    // Six line definitions match the 6 in the first line. They share three identifiers, since a
    // line appears in its own plot and again in a combined one.
    const std::string expected =
        Printf("LINECOMP%5d wn=%5d 0\r\n", 6, -1) +
        // carrier L1: its own plot, then the group's combined plot
        plot + "1 " + def14 + "T GPS Carrier Phase Single Diff (C/A)\r\nT SV1\r\n" + axes + "Y Residuals (cycles)\r\n" +
        plot + "1 " + def14 + "T GPS Carrier Phase Single Diff (C/A)\r\nT SV\r\n" + axes + "Y Residuals (cycles)\r\n" +
        // code L1
        plot + "2 " + def14 + "T GPS  Code  Phase  Single Diff (C/A)\r\nT SV1\r\n" + axes + "Y Residuals (meters)\r\n" +
        plot + "2 " + def14 + "T GPS  Code  Phase  Single Diff (C/A)\r\nT SV\r\n" + axes + "Y Residuals (meters)\r\n" +
        // reference satellites
        plot + "3 " + def14 + "T GPS REFERENCE SV\r\nT SV\r\n" + axes + "Y nSV\r\n" +
        plot + "3 " + def14 + "T REFERENCE SV\r\nT SV\r\n" + axes + "Y nSV\r\n";
    EXPECT_EQ(testsupport::ReadWhole(e.work.File("psite1rov010.120")), expected);
}

TEST(PlotFiles, PointsOfAnEpoch)
{
    Engine e;
    // Inserted in reverse, yet index 0 still gets the lower identifiers: numbering follows the
    // satellite index, not the order of insertion.
    e->Workspace().activeSats.Insert(65);
    e->Workspace().activeSats.Insert(0);
    e->WritePFile(1, true);
    ASSERT_NE(e->pFile, nullptr);
    // Identifiers: carrier L1 G1 1, R 2; ionosphere 3, 4; code L1 5, 6; references 7, 8.
    EXPECT_EQ(e->pFile->lineIds[0][PFileWriter::kCarrierL1], 1);
    EXPECT_EQ(e->pFile->lineIds[65][PFileWriter::kCodeL1], 6);
    EXPECT_EQ(e->pFile->glonassReferenceLine, 8);
    // Everything in the file after this position is points, which lets the test compare them
    // without repeating the header.
    const std::int32_t headerEnd = e->PFilePosition();

    PostfitStats r;
    r.ca.rms = 1.0;
    r.ca.sats.Set(0);
    r.ca.sats.Set(65);
    // Code residuals are held in L1 cycles and plotted in metres. Values are packed in the order
    // of the set's satellites, so value[1] belongs to satellite 65, not to satellite 1.
    r.ca.value[0] = 10.0 / kLambda1;  // 10 m: plotted
    r.ca.value[1] = 61.0 / kLambda1;  // 61 m: not
    r.l1.rms = 1.0;
    r.l1.sats.Set(0);
    r.l1.sats.Set(65);
    r.l1.value[0] = 2.5;  // cycles: not plotted
    r.l1.value[1] = 0.5;
    r.p.rms = 1.0;  // no code L2 line on a single-band rover
    r.p.sats.Set(0);
    r.p.value[0] = 1.0;
    r.iono.sats.Set(0);
    r.iono.sats.Set(65);
    r.iono.value[0] = 1000.0;  // any size
    r.iono.value[1] = -3.0;
    // The result is not the number of lines, as this epoch writes four.
    EXPECT_EQ(e->WritePlotPoints(345600.0, r), 2);

    // A satellite missing from a section does not move the others' values;
    // a section whose figure is 0 is not plotted.
    PostfitStats only;
    only.ca.rms = 1.0;
    only.ca.sats.Set(65);
    only.ca.value[0] = 5.0 / kLambda1;
    only.l1.sats.Set(0);
    // Small enough to plot, but the rms of this section is left at 0, so no line may appear for
    // it.
    only.l1.value[0] = 0.25;
    e->WritePlotPoints(345601.0, only);
    e->ClosePFile();

    const std::string text = testsupport::ReadWhole(e.work.File("psite1rov011.120"));
    // substr throws if the start lies beyond the end, so a file that is too short is caught here
    // first.
    ASSERT_GE(text.size(), static_cast<std::size_t>(headerEnd));
    const std::string points = text.substr(static_cast<std::size_t>(headerEnd));
    const char* form = "%-3d %9.2f%17.5f\r\n";
    EXPECT_EQ(points, Printf(form, 5, 345600.0, 10.0) + Printf(form, 3, 345600.0, 1000.0) +
                          Printf(form, 2, 345600.0, 0.5) + Printf(form, 4, 345600.0, -3.0) +
                          Printf(form, 6, 345601.0, 5.0));
}

TEST(PlotFiles, TimeValueLine)
{
    ScratchDir dir;
    std::FILE* f = std::fopen(dir.File("codebias.est").c_str(), "w");
    ASSERT_NE(f, nullptr);
    DGPSProcessor::WriteTimeValueLine(f, 345600.126, -1.23456);
    // A null file must be accepted and write nothing, so the file ends up with a single line.
    DGPSProcessor::WriteTimeValueLine(nullptr, 1.0, 2.0);
    std::fclose(f);
    EXPECT_EQ(testsupport::ReadWhole(dir.File("codebias.est")), Printf("%.2f  %.4f\n", 345600.126, -1.23456));
}

} // namespace

}  // namespace rtk_plot_files_tests
