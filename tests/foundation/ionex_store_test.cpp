/*
 * Tests loading of IONEX ionosphere maps and the delays and satellite biases taken from them.
 * Expected delays for the real file come from a small separate reader that picks raw integers out
 * of the text, so an error in the store's parser can't hide in the expectation. Synthetic files
 * with one constant map cover header checks, scaling and truncation. Grid values are in TECU after
 * scaling and become metres through kK; angles go in as radians.
 */
#include "foundation/ionex_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/calendar.h"
#include "support/test_support.h"

namespace foundation_ionex_store_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// 40.3e16 / f1^2 in the form the delay uses: 40.25e16 / f1^2 m per TECU.
constexpr double kK = 40.25e16 / (1575.42e6 * 1575.42e6);
// NEP_TEST_DATA_DIR is a string macro that the build has to define.
const std::string kFile = std::string(NEP_TEST_DATA_DIR) + "/igrg3380.10i";

// A file that can't be opened gives an empty list, which RawValue then reports as a missing value.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// The raw integer of a map's grid value, read from the text on its own:
// map n (1-based) of kind "TEC" or "RMS", the band at lat, the value at lon
// (grid -180..180 by 5, 16 values a line).
int RawValue(const std::vector<std::string>& lines, const std::string& kind, int n, double lat, double lon)
{
    // Counts maps of the wanted kind only, so n = 2 with "RMS" means the second RMS map, however
    // many TEC maps stand before it.
    int seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("START OF " + kind + " MAP") == std::string::npos) continue;
        if (++seen != n) continue;
        // The search runs on from the start of the chosen map and does not stop at its end, so lat
        // has to be a band that the map contains.
        for (size_t j = i; j < lines.size(); ++j) {
            if (lines[j].find("LAT/LON1/LON2/DLON/H") == std::string::npos) continue;
            // Exact comparison is fine because callers pass whole degrees, which the text
            // conversion reproduces exactly.
            if (std::stod(lines[j].substr(2, 6)) != lat) continue;
            // For longitude 10 the index is (10 + 180) / 5 = 38. With 16 values a line that is the
            // third data line (38 / 16 = 2) and place 6 in it, the five characters from column 30
            // counted from 0.
            const int idx = static_cast<int>((lon + 180.0) / 5.0);
            return std::stoi(lines[j + 1 + idx / 16].substr(static_cast<size_t>(idx % 16) * 5, 5));
        }
    }
    // Marks the test as failed but lets it run on, so a value still has to be returned.
    ADD_FAILURE() << "value not found";
    return 0;
}

// The hour may go past 23: At(30) stands for 06:00 on 5 December.
GpsTime At(int h, int m = 0, int s = 0)
{
    int week = 0;
    double sec = 0.0;
    DateToGpsTime(2010, 12, 4, h, m, s, &week, &sec);
    return GpsTime(week, sec);
}

// A small synthetic IONEX file around a grid line set.
std::string Synthetic(const std::string& versionLine, const std::string& latLine, const std::string& lonLine,
                      const std::string& exponent = "")
{
    // IONEX keeps the label from column 61 on, so the body is padded to 60 characters; a longer
    // one would be cut.
    auto label = [](std::string body, const std::string& l) {
        body.resize(60, ' ');
        return body + l + "\n";
    };
    std::ostringstream o;
    o << versionLine << "\n";
    o << label("  2010    12     4     0     0     0", "EPOCH OF FIRST MAP");
    o << label("  2010    12     4     0     0     0", "EPOCH OF LAST MAP");
    o << label("  COSZ", "MAPPING FUNCTION");
    o << label("  6371.0", "BASE RADIUS");
    o << label("     2", "MAP DIMENSION");
    o << label("   450.0 450.0   0.0", "HGT1 / HGT2 / DHGT");
    o << label(latLine, "LAT1 / LAT2 / DLAT");
    o << label(lonLine, "LON1 / LON2 / DLON");
    // The line is left out when no exponent is given, which lets a test check the default scale.
    if (!exponent.empty()) o << label(exponent, "EXPONENT");
    o << label("", "END OF HEADER");
    o << label("     1", "START OF TEC MAP");
    o << label("  2010    12     4     0     0     0", "EPOCH OF CURRENT MAP");
    // The bands are the same whatever latLine says. They fit the good header; the altered ones are
    // expected to be refused before the data count.
    for (double lat : {10.0, 5.0, 0.0}) {
        char b[64];
        std::snprintf(b, sizeof b, "  %6.1f-180.0 180.0   5.0 450.0", lat);
        o << label(b, "LAT/LON1/LON2/DLON/H");
        // From -180 to 180 by 5 makes 73 values: four lines of 16 and one of 9. All are 100, so
        // interpolation at any longitude gives 100 too.
        for (int k = 0; k < 73; ++k) {
            o << "  100";
            if (k % 16 == 15 || k == 72) o << "\n";
        }
    }
    o << label("     1", "END OF TEC MAP");
    return o.str();
}

const std::string kVersion = "     1.0            IONOSPHERE MAPS     GPS                 IONEX VERSION / TYPE";

} // namespace

TEST(IonexStore, GridValuesTimeInterpolationAndAge)
{
    const auto lines = Lines(kFile);
    IonexStore s;
    // Null for both time limits loads all maps of the file.
    s.LoadFile(kFile.c_str(), nullptr, nullptr);
    ASSERT_TRUE(s.IsLoaded());
    ASSERT_EQ(s.MapCount(), 2);

    // At a grid node, straight up, at the map's epoch: no rotation, mapping 1.
    double d = 0, rms = 0;
    // Straight up, the line of sight crosses the layer above the station itself, so the grid node
    // is hit exactly and no interpolation enters.
    ASSERT_TRUE(s.GetIonoDelay(At(0), 50 * kDeg, 10 * kDeg, kPi / 2, 0.0, &d, &rms));
    EXPECT_NEAR(d, RawValue(lines, "TEC", 1, 50, 10) * 0.1 * kK, 1e-9);
    EXPECT_NEAR(rms, RawValue(lines, "RMS", 1, 50, 10) * 0.1 * kK, 1e-9);

    // 01:00: both maps with equal weight, each turned by 15 degrees.
    ASSERT_TRUE(s.GetIonoDelay(At(1), -40 * kDeg, 10 * kDeg, kPi / 2, 0.0, &d, &rms));
    // The maps are for 00:00 and 02:00. The Earth turns 15 degrees an hour, so the earlier map is
    // read at 10 + 15 = 25 degrees and the later one at 10 - 15 = -5.
    EXPECT_NEAR(d, 0.5 * (RawValue(lines, "TEC", 1, -40, 25) + RawValue(lines, "TEC", 2, -40, -5)) * 0.1 * kK, 1e-9);

    // 03:00 is within 7200 s of the last map (02:00) and uses it alone.
    ASSERT_TRUE(s.GetIonoDelay(At(3), 20 * kDeg, 10 * kDeg, kPi / 2, 0.0, &d, &rms));
    // One hour after the last map, it is again read 15 degrees further east.
    EXPECT_NEAR(d, RawValue(lines, "TEC", 2, 20, 25) * 0.1 * kK, 1e-9);
    // 04:00 is exactly 7200 s after the last map and still accepted; one second more is refused.
    EXPECT_TRUE(s.GetIonoDelay(At(4), 20 * kDeg, 10 * kDeg, kPi / 2, 0.0, &d, &rms));
    EXPECT_FALSE(s.GetIonoDelay(At(4, 0, 1), 20 * kDeg, 10 * kDeg, kPi / 2, 0.0, &d, &rms));

    // Slant: larger than vertical by about the COSZ mapping at 20 degrees.
    double slant = 0;
    ASSERT_TRUE(s.GetIonoDelay(At(0), 50 * kDeg, 10 * kDeg, 20 * kDeg, 1.0, &slant, &rms));
    EXPECT_GT(slant, 1.5 * d * 0.5);

    // Biases: G01 2.005 ns in the file.
    double bias = 0, brms = 0;
    ASSERT_TRUE(s.GetSatDcb(At(1), 0, &bias, &brms));
    // The file's bias is divided by 1 - (77/60)², about -0.647, where 77/60 is the ratio of the
    // GPS L1 and L2 frequencies. 2.005 ns therefore becomes about -3.10 ns, given in seconds with
    // the sign turned.
    EXPECT_NEAR(bias, 2.005e-9 / (1.0 - (77.0 / 60.0) * (77.0 / 60.0)), 1e-18);
    EXPECT_NEAR(brms, 0.231e-9 / (1.0 - (77.0 / 60.0) * (77.0 / 60.0)), 1e-18);
    // 05:00 is three hours after the last map, so the bias is refused by age just as a delay would
    // be.
    EXPECT_FALSE(s.GetSatDcb(At(5), 0, &bias, &brms));
    EXPECT_FALSE(s.GetSatDcb(At(1), 96, &bias, &brms));

    s.Clear();
    EXPECT_FALSE(s.IsLoaded());
    EXPECT_FALSE(s.GetIonoDelay(At(0), 0, 0, kPi / 2, 0, &d, &rms));
}

TEST(IonexStore, TimeWindowAndFolder)
{
    testsupport::ScratchDir dir;
    {
        // The inner block closes all three streams before the folder is loaded; without it the
        // copies might still sit partly in the buffers.
        std::ifstream in(kFile, std::ios::binary);
        std::ofstream out(dir.File("a.10i"), std::ios::binary);
        out << in.rdbuf();
        std::ofstream other(dir.File("notes.txt"));
        other << "not an ionex file\n";
    }
    IonexStore s;
    // A start limit later than the file's last announced epoch must leave the store empty, even
    // though the file is readable.
    const GpsTime late = At(30);   // after the last map announced (5 Dec 00:00)
    s.LoadFolder(dir.Path().c_str(), &late, nullptr);
    EXPECT_FALSE(s.IsLoaded());
    s.LoadFolder(dir.Path().c_str(), nullptr, nullptr);
    // The count also shows that the text file in the same folder adds nothing.
    EXPECT_EQ(s.MapCount(), 2);
    // A second load of the same epochs fills the same maps.
    s.LoadFolder(dir.Path().c_str(), nullptr, nullptr);
    EXPECT_EQ(s.MapCount(), 2);
}

TEST(IonexStore, HeaderChecksAndMalformedGrids)
{
    testsupport::ScratchDir dir;
    const std::string lat = "    10.0   0.0  -5.0", lon = "  -180.0 180.0   5.0";
    // The grid steps must be non-zero and lead from the first limit to the second. The step of
    // 1e-9 would ask for about 1.8e11 bands, so it has to be refused before memory is reserved.
    // The NaN case matters because NaN makes each ordinary comparison false and can slip through a
    // range check.
    const struct {
        std::string name, text;
        bool loads;
    } cases[] = {
        {"good", Synthetic(kVersion, lat, lon), true},
        {"version 1.1", Synthetic("     1.1            IONOSPHERE MAPS     GPS                 IONEX VERSION / TYPE", lat, lon), false},
        {"type letter", Synthetic("     1.0            XONOSPHERE MAPS     GPS                 IONEX VERSION / TYPE", lat, lon), false},
        {"no version line", Synthetic("     1.0            IONOSPHERE MAPS     GPS                 COMMENT", lat, lon), false},
        {"zero lat step", Synthetic(kVersion, "    10.0   0.0   0.0", lon), false},
        {"lat step wrong sign", Synthetic(kVersion, "    10.0   0.0   5.0", lon), false},
        {"negative lon step", Synthetic(kVersion, lat, "   180.0-180.0  -5.0"), false},
        {"huge grid", Synthetic(kVersion, "    90.0 -90.0 -1e-9", lon), false},
        {"latitude out of range", Synthetic(kVersion, "  1e300   0.0  -5.0", lon), false},
        {"not a number", Synthetic(kVersion, "     nan   0.0  -5.0", lon), false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("x.10i");
        // The temporary stream is closed at the end of this statement, so LoadFile sees the
        // complete text. Each case overwrites the same file.
        std::ofstream(path, std::ios::binary) << c.text;
        IonexStore s;
        s.LoadFile(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(s.IsLoaded(), c.loads) << c.name;
        double d = 0, r = 0;
        if (c.loads) {
            // Exponent absent: 0.1 TECU a unit.
            ASSERT_TRUE(s.GetIonoDelay(At(0), 5 * kDeg, 0, kPi / 2, 0, &d, &r)) << c.name;
            // 100 units of 0.1 TECU are 10 TECU, about 1.62 m of delay.
            EXPECT_NEAR(d, 10.0 * kK, 1e-9);
            // Outside the grid's latitudes.
            EXPECT_FALSE(s.GetIonoDelay(At(0), 40 * kDeg, 0, kPi / 2, 0, &d, &r));
        }
    }
    // EXPONENT -2 scales by 0.01; a truncated band stops without harm.
    const std::string path = dir.File("y.10i");
    std::ofstream(path, std::ios::binary) << Synthetic(kVersion, lat, lon, "    -2");
    IonexStore s;
    s.LoadFile(path.c_str(), nullptr, nullptr);
    double d = 0, r = 0;
    ASSERT_TRUE(s.GetIonoDelay(At(0), 5 * kDeg, 0, kPi / 2, 0, &d, &r));
    // 100 * 0.01 = 1 TECU, a tenth of the delay with the default scale.
    EXPECT_NEAR(d, 1.0 * kK, 1e-9);
    const std::string text = Synthetic(kVersion, lat, lon);
    // The last 500 characters hold the end label (75), the data of the 0 degree band (370) and 55
    // characters of that band's header line, so its label is gone too.
    std::ofstream(path, std::ios::binary) << text.substr(0, text.size() - 500);
    IonexStore t;
    t.LoadFile(path.c_str(), nullptr, nullptr);
    // Latitude 2 lies between the bands at 5 and 0. With the second one missing there is nothing
    // to interpolate towards, and no delay may be returned.
    EXPECT_FALSE(t.GetIonoDelay(At(0), 2 * kDeg, 0, kPi / 2, 0, &d, &r));
}

TEST(IonexStore, LabelTable)
{
    // Trailing blanks must not matter here, while the next line finds a label given without
    // padding.
    EXPECT_EQ(IonexLabelIndex("PRN / BIAS / RMS    "), 31);
    EXPECT_EQ(IonexLabelIndex("END OF FILE"), 30);
    EXPECT_EQ(IonexLabelIndex("SOMETHING ELSE"), -1);
    EXPECT_STREQ(IonexLabelText(24), "LAT/LON1/LON2/DLON/H");
    // Index 32 is just past the bias label at 31, and null marks the end of the table.
    EXPECT_EQ(IonexLabelText(32), nullptr);
}

}  // namespace foundation_ionex_store_tests
