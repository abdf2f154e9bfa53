/*
 * Drives the writers of the equation and smoother dumps with hand-made input and compares what
 * lands on disk with text or numbers worked out here. A test turns the debug switch on, calls the
 * writers, closes the files and then reads them back by bare name from the working directory.
 * Switch, open files and header state outlive a single call, so the fixture closes everything
 * around each test. Smoother input is planted straight into the slots, without running a filter,
 * which makes the predicted values easy to compute by hand.
 */
#include "vrs/vrs_debug_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_debug_files_tests {

namespace {

using testsupport::ReadWhole;
using testsupport::VrsSats;

constexpr double kC = 299792458.0;
// The quarter second is there to be dropped: the epoch header shows whole seconds, 345612 for
// 345612.25. kT2 lies 30 s later and so needs a header of its own.
const GpsTime kT1(2200, 345612.25);
const GpsTime kT2(2200, 345642.25);

constexpr const char* kEquationNames[] = {"L1code.out", "L2code.out", "L1carr.out", "L2carr.out"};
constexpr const char* kSmootherNames[] = {"smoothCodeL1.out",    "smoothCodeL2.out",    "smoothCarrL1.out",
                                          "smoothCarrL2.out",    "smoothCodeL1vel.out", "smoothCodeL2vel.out",
                                          "smoothCarrL1vel.out", "smoothCarrL2vel.out"};

using Smoothers = std::array<BaseSmoothers, kVrsMaxBases>;

// A running smoother of sv last updated at `at`, `age` seconds after its
// last measurement.
void Seed(SlotSmoother& slot, const GpsTime& at, int sv, double value, double rate, double age = 0.0)
{
    // The time belongs to the slot, not to the satellite, so satellites seeded into one slot must
    // share the same `at`; a later call would move the earlier ones too.
    slot.time = at;
    slot.active.Insert(sv);
    slot.entries[sv].x = {value, rate};
    slot.entries[sv].age = age;
}

struct DataLine {
    int base;
    int sv;
    double value;
};

// The data lines of a dump file after its one epoch header.
std::vector<DataLine> DataLines(const std::string& text, const std::string& header)
{
    // EXPECT is used because ASSERT cannot return from a function with a result. A text shorter
    // than the header makes the substr below throw, which also fails the test.
    EXPECT_EQ(text.substr(0, header.size()), header);
    std::vector<DataLine> lines;
    std::istringstream in(text.substr(header.size()));
    for (std::string line; std::getline(in, line);) {
        DataLine d{};
        // Three converted fields are required, so a blank line or a second epoch header among the
        // data is reported as well.
        EXPECT_EQ(std::sscanf(line.c_str(), "Base: %d Sat: %d Data: %lf", &d.base, &d.sv, &d.value), 3) << line;
        lines.push_back(d);
    }
    return lines;
}

class VrsDebugFilesTest : public testing::Test {
protected:
    void SetUp() override { VrsCloseDebugFiles(); }
    void TearDown() override { VrsCloseDebugFiles(); }

    // As a member it is built before SetUp and destroyed after TearDown, so the dump files are
    // closed while the scratch object still exists.
    testsupport::VrsLogScratch log_;
};

TEST_F(VrsDebugFilesTest, NothingIsWrittenOrCreatedWhileTheSwitchIsOff)
{
    auto smoothers = std::make_unique<Smoothers>();
    // A satellite with no age gives the smoother writer something to write, so a missing file is
    // due to the switch and not to empty input.
    Seed((*smoothers)[0].slots[kSmootherCodeL1], kT1, 4, 1.0, 0.0);
    const double values[] = {1.0};
    for (int f = kVrsL1CodeFile; f <= kVrsL2CarrFile; ++f)
        VrsWriteEquationFile(static_cast<VrsEquationFile>(f), kT1, 0, VrsSats({4}), values);
    VrsWriteSmootherFiles(kT1, *smoothers, nullptr);
    VrsCloseDebugFiles();
    for (const char* name : kEquationNames) EXPECT_FALSE(std::filesystem::exists(name)) << name;
    for (const char* name : kSmootherNames) EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

TEST_F(VrsDebugFilesTest, EachEquationFileHeadsEveryNewEpochOnce)
{
    struct Case {
        VrsEquationFile which;
        const char* name;
        const char* kind;
    };
    const Case cases[] = {{kVrsL1CodeFile, "L1code.out", "CODE"},
                          {kVrsL2CodeFile, "L2code.out", "CODE"},
                          {kVrsL1CarrFile, "L1carr.out", "CARR"},
                          {kVrsL2CarrFile, "L2carr.out", "CARR"}};
    VrsSetDebugFiles(true);
    // Interleaved, so that one file's header state cannot stand in for another's.
    const double first[] = {1.5, -0.000123};
    // Values are matched to satellites in ascending order of the set: in `first`, 1.5 goes to
    // satellite 3 and -0.000123 to satellite 34.
    const double second[] = {123456.789};
    const double third[] = {0.0};
    for (const Case& c : cases) VrsWriteEquationFile(c.which, kT1, 2, VrsSats({3, 34}), first);
    // Another base at the same epoch must continue under the existing header; the kT2 call after
    // it must start a new one.
    for (const Case& c : cases) VrsWriteEquationFile(c.which, kT1, 7, VrsSats({63}), second);
    for (const Case& c : cases) VrsWriteEquationFile(c.which, kT2, 2, VrsSats({0}), third);
    // Closing ends the files but leaves the switch on: the writes further down work without
    // setting it again, and their text replaces the old one.
    VrsCloseDebugFiles();
    for (const Case& c : cases) {
        const std::string k = c.kind;
        // The label reads "Carr:" in the code files too; the word at the end of the line is what
        // tells the kinds apart.
        EXPECT_EQ(ReadWhole(c.name), "\n##NewEstimate: 2200 345612\n"
                                     "Base:  2 Sat:  3 Carr:  1.500000000000000e+00 " + k + "\n" +
                                     "Base:  2 Sat: 34 Carr: -1.230000000000000e-04 " + k + "\n" +
                                     "Base:  7 Sat: 63 Carr:  1.234567890000000e+05 " + k + "\n" +
                                     "\n##NewEstimate: 2200 345642\n"
                                     "Base:  2 Sat:  0 Carr:  0.000000000000000e+00 " + k + "\n")
            << c.name;
    }
    // A file started afresh gets its header again, also for the same epoch.
    for (const Case& c : cases) VrsWriteEquationFile(c.which, kT2, 2, VrsSats({0}), third);
    VrsCloseDebugFiles();
    for (const Case& c : cases)
        EXPECT_EQ(ReadWhole(c.name), "\n##NewEstimate: 2200 345642\n"
                                     "Base:  2 Sat:  0 Carr:  0.000000000000000e+00 " + std::string(c.kind) + "\n")
            << c.name;
}

TEST_F(VrsDebugFilesTest, SmootherDumpPredictsToTheEpochInMetresForCodeAndCyclesForCarrier)
{
    const GpsTime t0(2200, 345600.0);
    const GpsTime t(2200, 345610.0);  // 10 s after the smoothers' last update
    VrsGloChannels channels{};
    channels.fill(99);  // unknown
    // The table is indexed from the first GLONASS satellite, index 32, so satellite 34 sits at
    // entry 2. Satellite 40, entry 8, keeps the unknown 99.
    channels[34 - 32] = -4;
    auto smoothers = std::make_unique<Smoothers>();
    BaseSmoothers& b1 = (*smoothers)[1];
    // Prediction adds rate times elapsed time: 2.5 + 10 * 0.125 = 3.75 here, and -1.25 + 10 * 0.5
    // = 3.75 for satellite 34 on L2.
    Seed(b1.slots[kSmootherCodeL1], t0, 4, 2.5, 0.125);
    Seed(b1.slots[kSmootherCodeL1], t0, 9, 7.0, 0.0, 115.0);  // 125 s without data at t: not fresh
    Seed(b1.slots[kSmootherCodeL2], t0, 34, -1.25, 0.5);
    for (int slot : {kSmootherCarrL1, kSmootherCarrL2}) {
        // Carrier smoothers hold metres. For satellite 4 the prediction is 0.4 + 10 * 0.01 = 0.5
        // m, which at the L1 wavelength of about 0.1903 m prints as roughly 2.63 cycles.
        Seed(b1.slots[slot], t0, 4, 0.4, 0.01);
        Seed(b1.slots[slot], t0, 34, -0.3, 0.02);
    }
    BaseSmoothers& b5 = (*smoothers)[5];
    Seed(b5.slots[kSmootherCodeL1], t0, 40, 1.0, -0.25);  // code needs no wavelength
    Seed(b5.slots[kSmootherCarrL1], t0, 40, 1.0, -0.25);  // no channel: left out

    VrsSetDebugFiles(true);
    VrsWriteSmootherFiles(t, *smoothers, &channels);
    VrsCloseDebugFiles();

    const std::string header = "\n##NewEstimate: 2200 345610\n";
    // Comparing the whole text also proves that satellite 9 is absent and that bases come in
    // ascending order.
    EXPECT_EQ(ReadWhole("smoothCodeL1.out"), header + "Base:  1 Sat:  4 Data:  3.750000000000000e+00\n"
                                                      "Base:  5 Sat: 40 Data: -1.500000000000000e+00\n");
    // Rates are printed as stored, since the prediction moves the value alone.
    EXPECT_EQ(ReadWhole("smoothCodeL1vel.out"), header + "Base:  1 Sat:  4 Data:  1.250000000000000e-01\n"
                                                         "Base:  5 Sat: 40 Data: -2.500000000000000e-01\n");
    EXPECT_EQ(ReadWhole("smoothCodeL2.out"), header + "Base:  1 Sat: 34 Data:  3.750000000000000e+00\n");
    EXPECT_EQ(ReadWhole("smoothCodeL2vel.out"), header + "Base:  1 Sat: 34 Data:  5.000000000000000e-01\n");

    // Channel -4 gives 1602 - 2.25 = 1599.75 MHz on L1; the L2 carrier is 7/9 of that, 1244.25
    // MHz.
    const double gloL1 = 1602e6 - 4 * 0.5625e6;
    struct Carrier {
        const char* valueFile;
        const char* rateFile;
        double gpsHz;
        double gloHz;
    };
    const Carrier carriers[] = {{"smoothCarrL1.out", "smoothCarrL1vel.out", 1575.42e6, gloL1},
                                {"smoothCarrL2.out", "smoothCarrL2vel.out", 1227.60e6, gloL1 * 7.0 / 9.0}};
    // Rounding to 16 significant digits costs at most 5e-16 of the value, so the margin also
    // covers a different order of operations in the writer.
    constexpr double kRel = 1e-14;  // 16 printed digits
    for (const Carrier& c : carriers) {
        const std::vector<DataLine> values = DataLines(ReadWhole(c.valueFile), header);
        const std::vector<DataLine> rates = DataLines(ReadWhole(c.rateFile), header);
        // A third line would mean that satellite 40 of base 5 was written despite its unknown
        // channel. The size must hold before the loop indexes the lines.
        ASSERT_EQ(values.size(), 2u) << c.valueFile;
        ASSERT_EQ(rates.size(), 2u) << c.rateFile;
        const double lambdaGps = kC / c.gpsHz;
        const double lambdaGlo = kC / c.gloHz;
        const DataLine expectValues[] = {{1, 4, (0.4 + 10 * 0.01) / lambdaGps},
                                         {1, 34, (-0.3 + 10 * 0.02) / lambdaGlo}};
        const DataLine expectRates[] = {{1, 4, 0.01 / lambdaGps}, {1, 34, 0.02 / lambdaGlo}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(values[i].base, expectValues[i].base);
            EXPECT_EQ(values[i].sv, expectValues[i].sv);
            EXPECT_NEAR(values[i].value, expectValues[i].value, kRel * std::fabs(expectValues[i].value)) << c.valueFile;
            EXPECT_EQ(rates[i].sv, expectRates[i].sv);
            EXPECT_NEAR(rates[i].value, expectRates[i].value, kRel * std::fabs(expectRates[i].value)) << c.rateFile;
        }
    }
}

TEST_F(VrsDebugFilesTest, AFileThatCannotBeOpenedIsSkippedQuietly)
{
    ASSERT_EQ(::mkdir("L1carr.out", 0700), 0);  // a folder in the way: "w" fails
    ASSERT_EQ(::mkdir("smoothCodeL2.out", 0700), 0);
    auto smoothers = std::make_unique<Smoothers>();
    Seed((*smoothers)[0].slots[kSmootherCodeL1], kT1, 4, 1.0, 0.0);
    VrsSetDebugFiles(true);
    const double values[] = {1.0};
    // The second round repeats the epoch, so the blocked files are tried again while L1code.out
    // gains a data line but no second header.
    for (int epoch = 0; epoch < 2; ++epoch) {
        VrsWriteEquationFile(kVrsL1CarrFile, kT1, 0, VrsSats({4}), values);
        VrsWriteEquationFile(kVrsL1CodeFile, kT1, 0, VrsSats({4}), values);
        VrsWriteSmootherFiles(kT1, *smoothers, nullptr);
    }
    VrsCloseDebugFiles();
    EXPECT_TRUE(std::filesystem::is_directory("L1carr.out"));
    EXPECT_EQ(ReadWhole("L1code.out"), "\n##NewEstimate: 2200 345612\n"
                                       "Base:  0 Sat:  4 Carr:  1.000000000000000e+00 CODE\n"
                                       "Base:  0 Sat:  4 Carr:  1.000000000000000e+00 CODE\n");
    // The smoother dump is all or nothing: with one of its eight files blocked the others stay
    // empty, even smoothCodeL1.out, whose satellite is seeded. The equation files, in contrast,
    // stand alone, as L1code.out shows.
    for (const char* name : kSmootherNames) {
        if (std::string(name) != "smoothCodeL2.out") {
            EXPECT_EQ(ReadWhole(name), "") << name;
        }
    }
}

}  // namespace

}  // namespace vrs_vrs_debug_files_tests
