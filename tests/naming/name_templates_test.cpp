#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/clock.h"
#include "naming/name_templates.h"
#include "nep/nep.h"
#include "support/bad_input_edits.h"
#include "support/test_support.h"

namespace naming_name_templates_tests {

namespace {

std::string Template(const char* folder, const char* name, char type = '?')
{
    char out[16] = {};
    GetTemplateForTavrune(folder, name, out, sizeof out, type);
    return out;
}

class NameTemplates : public ::testing::Test {
protected:
    void SetUp() override
    {
        UtcDateTime when;
        when.year = 2021;
        when.month = 2;
        when.day = 3;  // day 34
        FixClock(when);
    }
    void TearDown() override { ReleaseClock(); }
    testsupport::ScratchDir dir_;
};

} // namespace

TEST_F(NameTemplates, ShortNames)
{
    struct Case {
        const char* name;
        bool shortName;
    };
    const Case cases[] = {{"site123a.05o", true},  {"SITE1230.05N", true},  {"site1230.obs", false},
                          {"site123.05o", false},  {"site123a.05x", false}, {"site1230.05m", true},
                          {"sitexyza.05o", false}, {"site1230.0Ao", false}};
    for (const auto& c : cases) EXPECT_EQ(IsRinexShortName(c.name), c.shortName) << c.name;
    // The date comes from the name itself; session digits 1-9 become letters by the case of the type.
    EXPECT_EQ(Template("", "site1234.05o"), "?sited05.123");
    EXPECT_EQ(Template("", "SITE1230.05O"), "?SITE005.123");
    EXPECT_EQ(Template("", "SITE1239.05N"), "?SITEI05.123");
}

TEST_F(NameTemplates, OtherNamesTakeTodayAndASession)
{
    // Not a short name and no readable file: today's date (2021, day 34).
    EXPECT_EQ(Template("", "abcd.obs"), "?abcdd21.034");
    EXPECT_EQ(Template("", "ABC5.obs"), "?ABC5E21.034");
    EXPECT_EQ(Template("", ""), "?____a21.034");
    // Long names advance the process-wide counter: consecutive letters.
    const std::string a = Template("", "longsitename.obs");
    const std::string b = Template("", "longsitename.obs");
    EXPECT_EQ(a[5] + 1, b[5]);
    EXPECT_EQ(a.substr(0, 5), "?long");
    // In 2000-2009 the letter takes the place of the year's leading zero.
    UtcDateTime when;
    when.year = 2005;
    when.month = 3;
    when.day = 15;
    FixClock(when);
    const std::string c = Template("", "longsitename.obs");
    EXPECT_EQ(c[5], 'e');  // last base character kept as the session
    EXPECT_EQ(c[6], b[5] + 1);
    EXPECT_EQ(c.substr(7), "5.074");
}

TEST_F(NameTemplates, DateFromTheObservationFile)
{
    // A RINEX 2.11 header whose first epoch is day 366 of a leap year.
    const std::string name = "test.obs";
    std::ofstream f(dir_.File(name), std::ios::binary);
    auto line = [&](const std::string& body, const std::string& label) {
        std::string l = body;
        l.resize(60, ' ');
        l += label;
        l.resize(80, ' ');
        f << l << "\n";
    };
    line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    line("TEST", "MARKER NAME");
    line("     1    C1", "# / TYPES OF OBSERV");
    line("  2004    12    31     0     0    0.0000000     GPS", "TIME OF FIRST OBS");
    line("", "END OF HEADER");
    f << " 04 12 31  0  0  0.0000000  0  1G01\n";
    f << "  21000000.000  \n";
    f.close();
    EXPECT_EQ(Template(dir_.Path().c_str(), name.c_str(), 'O'), "?testt04.000");
    EXPECT_EQ(Template(dir_.Path().c_str(), name.c_str(), '?'), "?testt04.000");  // the probes choose the reader
    // Another type letter reads no file: today's date.
    EXPECT_EQ(Template(dir_.Path().c_str(), name.c_str(), 'X'), "?testt21.034");
    // A missing file keeps today's date.
    EXPECT_EQ(Template(dir_.Path().c_str(), "gone.obs", 'O'), "?gonee21.034");
}

TEST_F(NameTemplates, DateFromANavigationFile)
{
    // A navigation file probed and dated by its first record: 2010-07-01 is day 182.
    std::filesystem::copy_file(testsupport::DataFile("brdc1820.10n"), dir_.File("navfile.nav"));
    EXPECT_EQ(Template(dir_.Path().c_str(), "navfile.nav", 'N'), "?navfe10.182");
    EXPECT_EQ(Template(dir_.Path().c_str(), "navfile.nav", '?'), "?navfe10.182");
}

TEST_F(NameTemplates, SiteFromTheMarkerWhenTheNameHasNone)
{
    // ESBC00DNK, 2020-06-25 (day 177); its header without TIME OF FIRST OBS is
    // dated by its first epoch line.
    const std::string esbc = testsupport::ReadWhole(testsupport::DataFile("esbc1770_1000.20o"));
    const std::string undated =
        testsupport::ReplaceOnce(esbc, testsupport::HeaderLinesLabelled(esbc, "TIME OF FIRST OBS"), "");
    ASSERT_FALSE(undated.empty());
    std::ofstream(dir_.File("1.obs"), std::ios::binary) << esbc;
    std::ofstream(dir_.File("2.obs"), std::ios::binary) << undated;
    std::ofstream(dir_.File("station.obs"), std::ios::binary) << undated;
    // The simulator's file names no marker: the name's characters stay.
    std::filesystem::copy_file(testsupport::DataFile("rtk_sim_base_10h00.obs"), dir_.File("b.obs"));
    struct Case {
        const char* name;
        char type;
        const char* expected;
    };
    const Case cases[] = {
        {"1.obs", 'O', "?ESBCA20.177"},       {"1.obs", '?', "?ESBCA20.177"},
        {"2.obs", 'O', "?ESBCB20.177"},       {"station.obs", 'O', "?statn20.177"},
        {"b.obs", 'O', "?b.obb23.008"},       {"1.obs", 'N', "?1.obA21.034"},  // not read as observations
    };
    for (const Case& c : cases) EXPECT_EQ(Template(dir_.Path().c_str(), c.name, c.type), c.expected) << c.name;
}

TEST(RinexLongNames, NavigationCompanions)
{
    const std::vector<std::string> names = RinexLongNavigationNames("ESBC00DNK_R_20201770000_01D_30S_MO.crx");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "ESBC00DNK_R_20201770000_01D_MN.rnx");
    for (const char* expected : {"ESBC00DNK_R_20201770000_01D_GN.rnx", "ESBC00DNK_S_20201770000_01D_RN.rnx",
                                 "ESBC00DNK_U_20201770000_01D_SN.crx", "ESBC00DNK_R_20201770000_01D_EN.rnx",
                                 "ESBC00DNK_R_20201770000_01D_CN.rnx", "ESBC00DNK_R_20201770000_01D_JN.rnx"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    // Held systems before those read past.
    const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("ESBC00DNK_R_20201770000_01D_GN.rnx"), at("ESBC00DNK_R_20201770000_01D_EN.rnx"));
    EXPECT_EQ(RinexLongNavigationNames("esbc00dnk_r_20201770000_01d_30s_go.rnx").front(),
              "esbc00dnk_r_20201770000_01d_mn.rnx");
    for (const char* other : {"ESBC00DNK_R_20201770000_01D_MN.rnx", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz",
                              "ESBC00DNK_R_2020177000X_01D_30S_MO.rnx", "ESBC00DNK_R_20201770000_01D_30S_MO.obs",
                              "esbc1770.20o", "Base-static_MO_Spirent.obs", ""})
        EXPECT_TRUE(RinexLongNavigationNames(other).empty()) << other;
}

// The files a folder holds for a long observation name: the mixed file
// alone, else the GPS, GLONASS and SBAS files together, each in its slot.
TEST(RinexLongNames, NavigationFilesOfAFolder)
{
    const std::string obs = "ESBC00DNK_R_20201770000_01D_30S_MO.crx";
    struct Case {
        std::vector<std::string> files;
        std::array<const char*, 3> expected;
    };
    const Case cases[] = {
        {{"ESBC00DNK_R_20201770000_01D_GN.rnx", "esbc00dnk_s_20201770000_01d_rn.RNX",
          "ESBC00DNK_U_20201770000_01D_SN.crx", "ESBC00DNK_R_20201770000_01D_EN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_GN.rnx", "esbc00dnk_s_20201770000_01d_rn.RNX",
          "ESBC00DNK_U_20201770000_01D_SN.crx"}},
        {{"ESBC00DNK_R_20201770000_01D_MN.rnx", "ESBC00DNK_R_20201770000_01D_GN.rnx",
          "ESBC00DNK_R_20201770000_01D_RN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_MN.rnx", "", ""}},
        {{"ESBC00DNK_R_20201770000_01D_RN.rnx", "ESBC00DNK_R_20201780000_01D_GN.rnx"},
         {"", "ESBC00DNK_R_20201770000_01D_RN.rnx", ""}},
        // The receiver's own source before a stream's.
        {{"ESBC00DNK_S_20201770000_01D_GN.rnx", "ESBC00DNK_R_20201770000_01D_GN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_GN.rnx", "", ""}},
        {{"ESBC00DNK_R_20201770000_01D_EN.rnx", "ESBC00DNK_R_20201770000_01D_CN.rnx"}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        for (const std::string& f : c.files) std::ofstream(dir.File(f)) << "x\n";
        const std::array<std::string, 3> found = FindRinexLongNavigationFiles(dir.File(obs));
        char buffers[3][300];
        char* out[3] = {buffers[0], buffers[1], buffers[2]};
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const std::string want = *c.expected[k] ? dir.File(c.expected[k]) : "";
            EXPECT_EQ(found[k], want) << c.files.front() << " slot " << k;
            count += want.empty() ? 0 : 1;
        }
        // The export gives the same.
        EXPECT_EQ(FindRinexNavigationFiles(dir.File(obs).c_str(), out, 300), count);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], found[k]);
    }
    EXPECT_EQ(FindRinexLongNavigationFiles("/tmp/esbc1770.20o"), (std::array<std::string, 3>{}));
}

TEST_F(NameTemplates, OutputIsBounded)
{
    char out[6];
    GetTemplateForTavrune("", "site1234.05o", out, sizeof out, '?');
    EXPECT_STREQ(out, "?site");
}

TEST(VimoTemplate, FromLogName)
{
    char out[14];
    GetVimoTemplate("site05031515", out);
    EXPECT_STREQ(out, "Bsitep05.074");
    GetVimoTemplate("site04123130", out);  // hour 30: the two hour characters stay
    EXPECT_STREQ(out, "Bsite3004.366");
    GetVimoTemplate("short", out);
    EXPECT_STREQ(out, "");
}

}  // namespace naming_name_templates_tests
