// What a conversion leaves out because the records cannot hold it: counted
// per set by reason, and told by nepconv.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "nep/format_families.h"
#include "support/test_support.h"

namespace convert_dropped_data_tests {

namespace {

using testsupport::ScratchDir;

bool NotHeldLetter(char c) { return c == 'E' || c == 'C' || c == 'J' || c == 'I'; }

int Field(const std::string& line, std::size_t col, std::size_t width)
{
    return line.size() > col ? std::atoi(line.substr(col, width).c_str()) : 0;
}

// Satellite-epochs of Galileo, BeiDou, QZSS and IRNSS in the data epochs of a
// plain RINEX 2 or 3 observation file, read from its epoch records alone.
long CountNotHeld(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    double version = 0.0;
    int types = 0;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("RINEX VERSION") != std::string::npos) version = std::atof(line.substr(0, 9).c_str());
        if (line.find("# / TYPES OF OBSERV") != std::string::npos && line[5] != ' ') types = Field(line, 0, 6);
    }
    long count = 0;
    while (std::getline(in, line)) {
        if (version >= 3.0) {
            if (line.empty() || line[0] != '>') continue;
            const int flag = Field(line, 31, 1);
            const int n = Field(line, 32, 3);
            for (int k = 0; k < n && std::getline(in, line); ++k)
                if (flag <= 1 && !line.empty() && NotHeldLetter(line[0])) ++count;
            continue;
        }
        const int flag = Field(line, 28, 1);
        const int n = Field(line, 29, 3);
        if (flag > 1) {
            for (int k = 0; k < n && std::getline(in, line);) ++k;   // event header lines
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (k > 0 && k % 12 == 0) std::getline(in, line);
            if (NotHeldLetter(line[32 + 3 * (k % 12)])) ++count;
        }
        const int linesPerSat = (types + 4) / 5;
        for (int k = 0; k < n * linesPerSat; ++k) std::getline(in, line);
    }
    return count;
}

void AddRinexToRawSet(FormatConverterJob& job, const std::string& input, const std::string& folder)
{
    const FormatFamily& from = *FindFormatFamily(kFormatRinex);
    const FormatFamily& to = *FindFormatFamily(kFormatRawSet);
    const int set = job.GetFileSetCount();
    AddConversionSet(job, from, to, input, folder);
    SetDefaultOutputs(job, from, to, set);
}

struct DroppedCase {
    const char* input;
    const char* plain;   // the same data as plain RINEX, for the count
};

class DroppedSystems : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(DroppedSystems, CountedPerSetByReason)
{
    const DroppedCase& c = GetParam();
    ScratchDir dir;
    FormatConverterJob job;
    job.SetDirection(true);
    AddRinexToRawSet(job, testsupport::DataFile(c.input), dir.Path());
    DroppedData d;
    EXPECT_FALSE(job.GetDroppedData(0, &d));   // before a run
    ASSERT_EQ(job.Run(), 1) << job.GetStatus();
    ASSERT_TRUE(job.GetDroppedData(0, &d));
    EXPECT_EQ(d.systemNotHeld, CountNotHeld(testsupport::DataFile(c.plain)));
    // Every epoch of these files fits the records otherwise.
    EXPECT_EQ(d.overCapacity, 0);
    EXPECT_EQ(d.numberNotHeld, 0);
    EXPECT_EQ(d.values, 0);
    EXPECT_FALSE(job.GetDroppedData(1, &d));
}

INSTANTIATE_TEST_SUITE_P(
    PublicFiles, DroppedSystems,
    ::testing::Values(DroppedCase{"ACOR00ESP_R_20213550000_01D_30S_MO.rnx", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx"},
                      DroppedCase{"AJAC3550.21O", "AJAC3550.21O"}, DroppedCase{"AJAC3550.21D", "AJAC3550.21O"},
                      DroppedCase{"DUTH0630.22O", "DUTH0630.22O"}, DroppedCase{"DUTH0630.22D", "DUTH0630.22O"}));

TEST(DroppedData, MultiGnssFilesDropSomething)
{
    // The parser above finds what it should: the count is not 0 = 0.
    EXPECT_EQ(CountNotHeld(testsupport::DataFile("ACOR00ESP_R_20213550000_01D_30S_MO.rnx")), 550);
    EXPECT_EQ(CountNotHeld(testsupport::DataFile("AJAC3550.21O")), 16);
}

// A RINEX 3 file of two epochs, each with 26 GPS and GLONASS satellites, two
// Galileo satellites and a GPS number outside the system's range.
std::string CrowdedFile()
{
    auto h = [](const std::string& text, const char* label) {
        std::string l = text;
        l.resize(60, ' ');
        return l + label + "\n";
    };
    std::string t = h("     3.03           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    t += h("CROW", "MARKER NAME");
    t += h("G    2 C1C L1C", "SYS / # / OBS TYPES");
    t += h("R    2 C1C L1C", "SYS / # / OBS TYPES");
    t += h("E    2 C1C L1C", "SYS / # / OBS TYPES");
    t += h("  2021     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS");
    t += h("", "END OF HEADER");
    for (int e = 0; e < 2; ++e) {
        char line[64];
        std::snprintf(line, sizeof line, "> 2021 01 01 00 00 %2d.0000000  0 29\n", 30 * e);
        t += line;
        auto sat = [&](char system, int prn) {
            char s[64];
            std::snprintf(s, sizeof s, "%c%02d  22000000.000   115000000.000 \n", system, prn);
            t += s;
        };
        for (int k = 1; k <= 14; ++k) sat('G', k);
        sat('E', 11);
        for (int k = 1; k <= 12; ++k) sat('R', k);
        sat('G', 45);
        sat('E', 12);
    }
    return t;
}

TEST(DroppedData, EveryReasonInOneFile)
{
    ScratchDir dir;
    const std::string input = dir.File("crow0010.21o");
    std::ofstream(input) << CrowdedFile();
    FormatConverterJob job;
    job.SetDirection(true);
    AddRinexToRawSet(job, input, dir.Path());
    // A second set that drops nothing keeps its own count.
    AddRinexToRawSet(job, testsupport::DataFile("DUTH0630.22O"), dir.Path());
    ASSERT_EQ(job.Run(), 1) << job.GetStatus();
    DroppedData d;
    ASSERT_TRUE(job.GetDroppedData(0, &d));
    EXPECT_EQ(d.overCapacity, 2 * (26 - 24));
    EXPECT_EQ(d.systemNotHeld, 2 * 2);
    EXPECT_EQ(d.numberNotHeld, 2 * 1);
    EXPECT_EQ(d.SatelliteEpochs(), 2 * 5);
    ASSERT_TRUE(job.GetDroppedData(1, &d));
    EXPECT_FALSE(d.Any());

    // The host's view: the same through the interface.
    FormatConverter& host = job;
    ASSERT_TRUE(host.GetDroppedData(0, &d));
    EXPECT_EQ(d.SatelliteEpochs(), 10);
}

TEST(DroppedData, NepconvSaysWhatASetDropped)
{
    ScratchDir dir;
    const std::string log = dir.File("out.txt");
    const std::string acor = testsupport::DataFile("ACOR00ESP_R_20213550000_01D_30S_MO.rnx");
    const std::string duth = testsupport::DataFile("DUTH0630.22O");
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--out-dir", dir.Path(),
                                       acor, duth},
                                      log),
              0);
    // One line per set, and one more for the set that dropped something.
    EXPECT_EQ(testsupport::ReadWhole(log), acor + ": status 0: converted\n" + acor +
                                               ": dropped 550 satellite-epochs: 550 of systems not held (Galileo, "
                                               "BeiDou, QZSS, IRNSS)\n" +
                                               duth + ": status 0: converted\n");
}

} // namespace

}  // namespace convert_dropped_data_tests
