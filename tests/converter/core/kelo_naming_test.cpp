// One Kelo naming rule for nepconv and the converter program: the Kelo file
// nepconv writes carries the name the pages "Rinex to Kelo" and "Tavrune to
// Kelo" propose for the same input, and the Kelo input lists of the pages
// "Kelo to Rinex" and "Kelo to Tavrune" show it under their Kelo filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_rinex_kelo.h"
#include "converter/core/page_tav_kelo.h"
#include "page_fixtures.h"
#include "support/test_support.h"

namespace converter_core_kelo_naming_tests {

namespace {

using namespace fmconv;
namespace fs = std::filesystem;

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::vector<std::string> Items(const PageModel& m)
{
    std::vector<std::string> items;
    for (int i = 0; i < m.ItemCount(); ++i) items.push_back(m.ItemName(i));
    return items;
}

// nepconv's Kelo output of one input into an empty folder: its name.
std::string NepconvKeloName(const std::string& from, const std::string& input, const std::string& outDir)
{
    const int rc = testsupport::RunProgram(
        {NEP_NEPCONV_PATH, "--from", from, "--to", "kelo", "--out-dir", outDir, input}, outDir + "/../nepconv.txt");
    EXPECT_EQ(rc, 0) << from;
    const std::set<std::string> made = FilesIn(outDir);
    EXPECT_EQ(made.size(), 1u) << from;
    return made.empty() ? std::string() : *made.begin();
}

TEST(KeloNaming, NepconvAndThePagesNameAndListKeloFilesAlike)
{
    const auto& fx = pagefixtures::Get();
    struct Case {
        const char* from;
        const char* input;   // under this name in the input folder
        const char* partner; // its companion there ("" for none)
        const char* kelo;    // the Kelo name, written here from the rule: G, then the template's rest
    };
    const Case cases[] = {
        {"rinex", "esbc1770.20o", "esbc1770.20n", "Gesbc020.177"},
        {"tavrune", "BSITEA20.177", "ESITEA20.177", "GSITEA20.177"},
        {"tavrune", "bsitea20.177", "esitea20.177", "gsitea20.177"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        testsupport::ScratchDir dir;
        const std::string in = dir.File("in"), out = dir.File("out");
        fs::create_directories(in);
        fs::create_directories(out);
        const bool rinex = std::string(c.from) == "rinex";
        pagefixtures::CopyAs(rinex ? fx.obs : fx.b, in, c.input);
        pagefixtures::CopyAs(rinex ? fx.nav : fx.e, in, c.partner);

        const std::string made = NepconvKeloName(c.from, in + "/" + c.input, out);
        EXPECT_EQ(made, c.kelo);

        // The page of the same direction proposes that very name.
        std::string proposed;
        if (rinex) {
            RinexToKeloModel page;
            page.SetFolders(in + "/", out + "/");
            page.Open();
            ASSERT_EQ(page.ItemCount(), 1);
            proposed = page.Record(0)[kRkKeloOut];
        } else {
            TavToKeloModel page;
            page.SetFolders(in + "/", out + "/");
            page.Open();
            ASSERT_GE(page.ItemCount(), 1);
            proposed = page.Record(0)[TavCorvFilesData::KeloOut];
        }
        EXPECT_EQ(proposed, out + "/" + c.kelo);

        // nepconv's file is a Kelo file to both Kelo pages, under their first
        // filter ("KELO Raw Data files(G*.*)"), not only under "All files".
        KeloToRinexModel toRinex;
        toRinex.SetFolders(out + "/", dir.File("r/"));
        toRinex.Open();
        EXPECT_EQ(Items(toRinex), std::vector<std::string>{made});
        EXPECT_EQ(toRinex.FirstValid(), 0);
        KeloToTavModel toTav;
        toTav.SetFolders(out + "/", dir.File("t/"));
        toTav.Open();
        EXPECT_EQ(Items(toTav), std::vector<std::string>{made});
        EXPECT_EQ(toTav.FirstValid(), 0);
    }
}

} // namespace

}  // namespace converter_core_kelo_naming_tests
