// The rules hosts ask the engine for, reached through libnep.so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "nep/engine_rules.h"
#include "support/scratch_dir.h"

namespace engine_rules_test {

// Degrees times kDeg give radians; dividing by it turns the engine's radians back into degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Geodetic to earth-centred on WGS 84, the closed form written out here.
void ToEcef(double latDeg, double lonDeg, double h, double xyz[3])
{
    // e2 is the squared first eccentricity, derived from the flattening f.
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lat = latDeg * kDeg, lon = lonDeg * kDeg;
    // n is the length of the ellipsoid normal from the surface to the polar axis. At the equator
    // the sine is zero and n equals a.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    // The factor 1 - e2 is needed on this axis only, because the normal generally does not meet
    // the polar axis at the earth's centre.
    xyz[2] = (n * (1.0 - e2) + h) * std::sin(lat);
}

// Replaces an existing file, which lets a test write the same path again with new content. The
// temporary stream is closed at the end of the statement, so the text is on disk before the caller
// hands the path to the engine. Binary mode keeps line ends such as "\r\n" as written.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace engine_rules_test

using namespace engine_rules_test;

TEST(ExportsEngineRules, GeodeticPositionInvertsTheClosedForm)
{
    // The points cover both hemispheres, both sides of the zero meridian, a height below the
    // ellipsoid, latitudes close to each pole and a longitude just short of 180 degrees, where an
    // inverse is most likely to lose accuracy or pick a wrong quadrant.
    const struct {
        double lat, lon, h;
    } points[] = {{52.0116, 4.3571, 66.0}, {-33.9, -70.6, 150.0}, {0.0, 0.0, -900.0}, {89.99, 10.0, 8000.0},
                  {-89.5, 170.0, 0.0},      {30.0, 179.999, 2500.0}};
    for (const auto& p : points) {
        double xyz[3], llh[3];
        ToEcef(p.lat, p.lon, p.h, xyz);
        ASSERT_EQ(NepGeodeticPosition(xyz, llh), NEP_RULE_OK);
        // Latitude and longitude come back in radians. 1e-9 degrees is about 0.1 mm on the ground,
        // which matches the height tolerance of 1e-4 m.
        EXPECT_NEAR(llh[0] / kDeg, p.lat, 1e-9) << p.lat;
        EXPECT_NEAR(llh[1] / kDeg, p.lon, 1e-9) << p.lat;
        EXPECT_NEAR(llh[2], p.h, 1e-4) << p.lat;
    }
}

TEST(ExportsEngineRules, ProductFileKindByFirstLine)
{
    const testsupport::ScratchDir dir;
    // Both parts of a first line count: an SP3 file needs a known version letter after '#', and a
    // clock file needs type C as well as the RINEX label. A file of another kind is a valid
    // answer, so the status stays NEP_RULE_OK.
    const struct {
        const char* what;
        std::string first;
        int kind;
    } cases[] = {
        {"SP3 d", "#dP2020  6 25  0  0  0.00000000      96 ORBIT IGS14 HLM  IGS", NEP_PRODUCT_SP3},
        {"SP3 c, velocities", "#cV2020  6 25  0  0  0.00000000      96 ORBIT IGS14 HLM  IGS", NEP_PRODUCT_SP3},
        {"SP3 of an unknown version", "#eP2020  6 25  0  0  0.00000000      96 ORBIT", NEP_PRODUCT_OTHER},
        {"clock 3.00", "     3.00           C                   G                   RINEX VERSION / TYPE",
         NEP_PRODUCT_RINEX_CLOCK},
        {"clock 3.04", "3.04                 C                   G                       RINEX VERSION / TYPE",
         NEP_PRODUCT_RINEX_CLOCK},
        {"clock 2.00", "     2.00           C                                       RINEX VERSION / TYPE",
         NEP_PRODUCT_RINEX_CLOCK},
        {"observation 3.04", "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE",
         NEP_PRODUCT_OTHER},
        {"type C without the label", "     3.00           C", NEP_PRODUCT_OTHER},
        {"gzip", "\x1f\x8b\x08", NEP_PRODUCT_OTHER},
        {"empty", "", NEP_PRODUCT_OTHER},
    };
    for (const auto& c : cases) {
        // The name has no extension, so only the content can decide the kind.
        const std::string path = dir.File("product");
        Write(path, c.first + "\nsecond line\n");
        int kind = -7;
        EXPECT_EQ(NepProductFileKind(path.c_str(), &kind), NEP_RULE_OK) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
    }
}

TEST(ExportsEngineRules, PassListAndMaskOfAnOptionFolder)
{
    // Passes are numbered from 0 and alternate, with even ones backward and odd ones forward. Four
    // passes are 0 to 3, so the last backward is 2 and the last forward is 3; -1 means there is
    // none in that direction. A count above 128 is cut to 128 with a good status, while a negative
    // or fractional one is refused. A refused line leaves the count of an earlier good line
    // standing, which is why 2 followed by 2.5 reports 2 passes.
    const struct {
        const char* what;
        const char* nepIni;  // null: no nep.ini
        int status, passes, lastBackward, lastForward;
    } cases[] = {
        {"no nep.ini", nullptr, NEP_RULE_OK, 0, -1, -1},
        {"one pass", "Whole Number of Runs\t:\t1\n", NEP_RULE_OK, 1, 0, -1},
        {"four passes, spelled loosely", "whole number OF runs : 4\r\n", NEP_RULE_OK, 4, 2, 3},
        {"five, the last line wins", "Whole Number of Runs : 2\nWhole Number of Runs : 5\n", NEP_RULE_OK, 5, 4, 3},
        {"beyond the bound", "Whole Number of Runs : 500\n", NEP_RULE_OK, 128, 126, 127},
        {"below zero", "Whole Number of Runs : -3\n", NEP_RULE_REFUSED_VALUE, 0, -1, -1},
        {"commented out", "#Whole Number of Runs : 3\n", NEP_RULE_OK, 0, -1, -1},
        {"not a whole number", "Whole Number of Runs : 2\nWhole Number of Runs : 2.5\n", NEP_RULE_REFUSED_VALUE, 2,
         0, 1},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the nep.ini of an earlier case from answering for the
        // one that has none.
        const testsupport::ScratchDir ini;
        if (c.nepIni != nullptr) Write(ini.File("nep.ini"), c.nepIni);
        NepPassList list;
        // Starting from 99 shows that the call writes the count even when the answer is 0 or the
        // value is refused.
        list.passCount = 99;
        EXPECT_EQ(NepOptionFolderPasses(ini.Path().c_str(), &list, sizeof list), c.status) << c.what;
        EXPECT_EQ(list.passCount, c.passes) << c.what;
        EXPECT_EQ(list.lastBackward, c.lastBackward) << c.what;
        EXPECT_EQ(list.lastForward, c.lastForward) << c.what;
    }

    const testsupport::ScratchDir ini;
    // The folder has no main.ini at first, so the first call must succeed with the default. The
    // later calls read a main.ini that is rewritten each time.
    int mask = -1;
    EXPECT_EQ(NepOptionFolderMask(ini.Path().c_str(), &mask), NEP_RULE_OK);
    EXPECT_EQ(mask, 5);  // the documented default
    Write(ini.File("main.ini"), "Elevation cut-off angle, degrees :  15\n");
    EXPECT_EQ(NepOptionFolderMask(ini.Path().c_str(), &mask), NEP_RULE_OK);
    EXPECT_EQ(mask, 15);
    Write(ini.File("main.ini"), "Elevation cut-off angle, degrees :  75\n");
    EXPECT_EQ(NepOptionFolderMask(ini.Path().c_str(), &mask), NEP_RULE_REFUSED_VALUE);  // outside 0 to 59
}

TEST(ExportsEngineRules, BasePositionOfAnOptionFolder)
{
    // Spaces and line breaks separate the numbers alike, and there must be exactly three. The
    // message counts them from 1, so the x in "1 x 3" is number 2.
    const struct {
        const char* what;
        const char* baseCoo;  // null: no base.coo
        int status, found;
        const char* why;
    } cases[] = {
        {"no base.coo", nullptr, NEP_RULE_OK, 0, ""},
        {"three numbers", " 3924687.702\n301132.766   5001910.775\n", NEP_RULE_OK, 1, ""},
        {"two numbers", "3924687.702 301132.766\n", NEP_RULE_REFUSED_VALUE, 0, "it holds 2 numbers"},
        {"four numbers", "1 2 3 4\n", NEP_RULE_REFUSED_VALUE, 0, "more than the three numbers"},
        {"a word", "1 x 3\n", NEP_RULE_REFUSED_VALUE, 0, "number 2 of the base position has the value 'x'"},
    };
    for (const auto& c : cases) {
        const testsupport::ScratchDir ini;
        if (c.baseCoo != nullptr) Write(ini.File("base.coo"), c.baseCoo);
        double xyz[3] = {-1.0, -1.0, -1.0};
        int found = -1;
        // Left unset on purpose of the check below: it is read as a string after every call, so
        // the engine must terminate it on success too.
        char why[4096];
        EXPECT_EQ(NepOptionFolderBasePosition(ini.Path().c_str(), xyz, &found, why, sizeof why), c.status) << c.what;
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.what << ": " << why;
        if (c.found == 1) {
            // Exact comparison holds because the text in the file must parse to the same double as
            // the literal here.
            EXPECT_EQ(xyz[0], 3924687.702);
            EXPECT_EQ(xyz[2], 5001910.775);
        } else {
            EXPECT_EQ(xyz[0], -1.0) << c.what;  // nothing invented
        }
    }
}

// Bad arguments give their status and leave nothing half done.
TEST(ExportsEngineRules, BadArgumentsGiveAStatus)
{
    const testsupport::ScratchDir dir;
    // Folders stand where the two files are expected. An absent file is acceptable and gives
    // NEP_RULE_OK, but one that exists and cannot be read as a file must give
    // NEP_RULE_NOT_READABLE.
    std::filesystem::create_directory(dir.File("nep.ini"));
    std::filesystem::create_directory(dir.File("base.coo"));
    char why[4096];
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double point[3] = {3924687.702, 301132.766, 5001910.775};
    const double nanPoint[3] = {3924687.702, nan, 5001910.775}, infPoint[3] = {inf, 0.0, 0.0};
    double llh[3];
    int value = 0;
    NepPassList list;
    const int size = sizeof list;
    // The lambdas capture by reference and run later, in the loop, so they share llh, value, list
    // and why. A case must not rely on what an earlier one left in them.
    const struct {
        const char* what;
        std::function<int()> call;
        int status;
    } cases[] = {
        {"geodetic without a point", [&] { return NepGeodeticPosition(nullptr, llh); }, NEP_RULE_MISSING_ARGUMENT},
        {"geodetic without a result", [&] { return NepGeodeticPosition(point, nullptr); }, NEP_RULE_MISSING_ARGUMENT},
        {"geodetic of NaN", [&] { return NepGeodeticPosition(nanPoint, llh); }, NEP_RULE_NOT_FINITE},
        {"geodetic of infinity", [&] { return NepGeodeticPosition(infPoint, llh); }, NEP_RULE_NOT_FINITE},
        {"kind without a path", [&] { return NepProductFileKind(nullptr, &value); }, NEP_RULE_MISSING_ARGUMENT},
        {"kind without a result", [&] { return NepProductFileKind("/nonexistent/x.sp3", nullptr); },
         NEP_RULE_MISSING_ARGUMENT},
        {"kind of a missing file", [&] { return NepProductFileKind("/nonexistent/x.sp3", &value); },
         NEP_RULE_NOT_READABLE},
        {"kind of a folder", [&] { return NepProductFileKind(dir.Path().c_str(), &value); }, NEP_RULE_NOT_READABLE},
        {"kind of a device", [&] { return NepProductFileKind("/dev/zero", &value); }, NEP_RULE_NOT_READABLE},
        {"passes without a folder", [&] { return NepOptionFolderPasses(nullptr, &list, size); },
         NEP_RULE_MISSING_ARGUMENT},
        {"passes without a result", [&] { return NepOptionFolderPasses(dir.Path().c_str(), nullptr, size); },
         NEP_RULE_MISSING_ARGUMENT},
        {"passes into a short result", [&] { return NepOptionFolderPasses(dir.Path().c_str(), &list, size - 1); },
         NEP_RULE_SHORT_BUFFER},
        {"passes into a negative size", [&] { return NepOptionFolderPasses(dir.Path().c_str(), &list, -1); },
         NEP_RULE_SHORT_BUFFER},
        {"nep.ini a folder", [&] { return NepOptionFolderPasses(dir.Path().c_str(), &list, size); },
         NEP_RULE_NOT_READABLE},
        {"mask without a folder", [&] { return NepOptionFolderMask(nullptr, &value); }, NEP_RULE_MISSING_ARGUMENT},
        {"mask without a result", [&] { return NepOptionFolderMask(dir.Path().c_str(), nullptr); },
         NEP_RULE_MISSING_ARGUMENT},
        {"base without a folder", [&] { return NepOptionFolderBasePosition(nullptr, llh, &value, why, 64); },
         NEP_RULE_MISSING_ARGUMENT},
        {"base without a result",
         [&] { return NepOptionFolderBasePosition(dir.Path().c_str(), llh, &value, nullptr, 64); },
         NEP_RULE_MISSING_ARGUMENT},
        {"base with no room", [&] { return NepOptionFolderBasePosition(dir.Path().c_str(), llh, &value, why, 0); },
         NEP_RULE_SHORT_BUFFER},
        {"base.coo a folder", [&] { return NepOptionFolderBasePosition(dir.Path().c_str(), llh, &value, why, 4096); },
         NEP_RULE_NOT_READABLE},
        {"base.coo a folder, message cut",
         [&] { return NepOptionFolderBasePosition(dir.Path().c_str(), llh, &value, why, 12); },
         NEP_RULE_SHORT_BUFFER},
    };
    for (const auto& c : cases) {
        // Resetting to 1.0 ensures that a NaN found below was written by this call and not by the
        // case before it.
        llh[0] = llh[1] = llh[2] = 1.0;
        EXPECT_EQ(c.call(), c.status) << c.what;
        // For a point that is not finite the result is overwritten with NaN, so a caller that
        // ignores the status does not go on with an old position.
        if (c.status == NEP_RULE_NOT_FINITE) {
            EXPECT_TRUE(std::isnan(llh[0]) && std::isnan(llh[1]) && std::isnan(llh[2])) << c.what;
        }
    }
    // The kind is written even when the file cannot be read: it changes from -7 to
    // NEP_PRODUCT_OTHER.
    value = -7;
    NepProductFileKind(dir.Path().c_str(), &value);
    EXPECT_EQ(value, NEP_PRODUCT_OTHER);
    NepOptionFolderBasePosition(dir.Path().c_str(), llh, &value, why, 12);
    // A room of 12 holds 11 characters, the last of them the space, and the terminator. The table
    // above expects NEP_RULE_SHORT_BUFFER for this call, so a cut message takes precedence over
    // the unreadable file.
    EXPECT_EQ(std::string(why), "the option ");  // cut to the room given, terminated
}
