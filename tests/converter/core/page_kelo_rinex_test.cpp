// The page "Kelo to Rinex" as a model: listing Kelo files, the RINEX names
// derived from them, the observation name that renames the others, and the
// header data that travel with each item.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "converter/core/page_kelo_rinex.h"
#include "kelo_fixtures.h"
#include "page_fixtures.h"

namespace converter_core_page_kelo_rinex_tests {

namespace {

using namespace fmconv;

enum : int {
    kList = 1043, kUseGps = 1042, kCreateNav = 1016, kHeaderButton = 1084, kConvert = 1,
    kObsEdit = 1122, kNavEdit = 1123, kNavgEdit = 1124, kNavhEdit = 1181, kSbasEdit = 1184, kMetEdit = 141,
    kObsButton = 1048,
};
constexpr int kOutputEdits[] = {kObsEdit, kNavEdit, kNavgEdit, kNavhEdit, kSbasEdit, kMetEdit};

using Page = pagefixtures::PageHarness<KeloToRinexModel>;

std::string PutKelo(const Page& p, const std::string& name)
{
    return pagefixtures::CopyAs(kelofixtures::Get().kelo, p.in.Path(), name);
}

TEST(KeloToRinexPage, ListsKeloFilesAndNamesTheirRinexOutputs)
{
    struct Case {
        const char* kelo;
        const char* base; // the RINEX name without its type letter; "" for none
        const char* letters;
    };
    const Case cases[] = {
        {"GSITEA07.123", "SITE1231.07", "ONGHBM"},
        {"gsitea07.123", "site1231.07", "onghbm"}, // the name's case is kept
        {"GSITEI07.123", "SITE1239.07", "ONGHBM"},
        {"GSITEZ07.123", "SITE123Z.07", "ONGHBM"}, // a session letter past I stays
        {"GLONGNAME.KEL", "", ""},                 // not a raw name: no outputs
    };
    for (const Case& c : cases) {
        Page p;
        PutKelo(p, c.kelo);
        pagefixtures::CopyAs(pagefixtures::Get().obs, p.in.Path(), "esbc1770.20o");
        pagefixtures::WriteText(p.in.Path(), "notes.txt", "no Kelo data\n");
        p.Open();
        ASSERT_EQ(p.model.ItemCount(), 1) << c.kelo;
        const Names& r = p.model.Record(0);
        EXPECT_EQ(r[kKrKeloIn], p.I(c.kelo));
        for (int k = 0; k < 6; ++k) {
            const std::string want = *c.base ? std::string(c.base) + c.letters[k] : "";
            EXPECT_EQ(r[static_cast<std::size_t>(kKrObsOut + k)], want.empty() ? "" : p.O(want)) << c.kelo << k;
            EXPECT_EQ(p.c().GetText(kOutputEdits[k]), want) << c.kelo << k;
        }
        EXPECT_EQ(p.model.Current(), 0);
        EXPECT_EQ(p.model.HasNothingToConvert(r), *c.base == 0);

        // All files: the Kelo file among the others, which have nothing to convert.
        p.model.SelectFileType(1);
        ASSERT_EQ(p.model.ItemCount(), 3) << c.kelo;
        const int kelo = p.model.ItemName(1) == c.kelo ? 1 : 0;
        EXPECT_EQ(p.model.ItemName(kelo), c.kelo);
        EXPECT_EQ(p.model.Current(), kelo);
        for (int i = 0; i < 3; ++i) {
            if (i != kelo) {
                EXPECT_TRUE(p.model.HasNothingToConvert(p.model.Record(i))) << p.model.ItemName(i);
            }
        }
    }
}

// A Kelo file's RINEX names are those of the recording it was made from,
// which often lies in the output folder: the proposal takes the first
// session character whose six files are all new there, letter case ignored.
TEST(KeloToRinexPage, ProposedNamesNeverMeetFilesOfTheOutputFolder)
{
    struct Case {
        const char* kelo;
        std::vector<std::string> there; // in the output folder
        const char* base;
    };
    const Case cases[] = {
        {"gesbc020.177", {}, "esbc1770.20"},
        {"gesbc020.177", {"esbc1770.20o", "esbc1770.20n"}, "esbc1771.20"},
        {"gesbc020.177", {"ESBC1770.20O"}, "esbc1771.20"},
        {"GESBC020.177", {"esbc1770.20o"}, "ESBC1771.20"},
        // Any of the six files counts, under every session tried.
        {"gesbcA20.177", {"esbc1771.20m", "esbc1770.20b", "esbc1772.20g"}, "esbc1773.20"},
    };
    for (const Case& c : cases) {
        Page p;
        PutKelo(p, c.kelo);
        for (const std::string& n : c.there) pagefixtures::WriteText(p.out.Path(), n, "a recording\n");
        p.Open();
        ASSERT_EQ(p.model.ItemCount(), 1) << c.kelo;
        const Names& r = p.model.Record(0);
        for (int k = 0; k < 6; ++k) {
            const std::string want = std::string(c.base) + (std::islower(c.base[0]) ? "onghbm" : "ONGHBM")[k];
            EXPECT_EQ(r[static_cast<std::size_t>(kKrObsOut + k)], p.O(want)) << c.kelo << k;
        }
    }
}

TEST(KeloToRinexPage, NoKeloFileDisablesThePage)
{
    Page p;
    pagefixtures::WriteText(p.in.Path(), "a.txt", "x\n");
    pagefixtures::WriteText(p.in.Path(), "b.txt", "y\n");
    p.Open(1);
    ASSERT_EQ(p.model.ItemCount(), 2);
    EXPECT_EQ(p.c().Get(kList).selected, 0);
    for (int id : {kList, kConvert, kHeaderButton, kObsEdit, kObsButton}) EXPECT_FALSE(p.c().IsEnabled(id)) << id;
    for (int edit : kOutputEdits) EXPECT_EQ(p.c().GetText(edit), "");
    EXPECT_FALSE(p.model.Convert().has_value());
}

TEST(KeloToRinexPage, ObservationNameRenamesTheOtherFive)
{
    struct Case {
        const char* typed;
        std::vector<std::string> others; // nav, GLONASS nav, GEO nav, SBAS, met
    };
    const Case cases[] = {
        {"OBS.07O", {"OBS.07N", "OBS.07G", "OBS.07H", "OBS.07B", "OBS.07M"}},
        {"obs.07o", {"obs.07n", "obs.07g", "obs.07h", "obs.07b", "obs.07m"}},
        {"  SITE.OBS  ", {"SITE.OBN", "SITE.OBG", "SITE.OBH", "SITE.OBB", "SITE.OBM"}},
    };
    for (const Case& c : cases) {
        Page p;
        PutKelo(p, "GSITEA07.123");
        p.Open();
        // Also the outputs switched off are renamed.
        p.model.ClickBox(kCreateNav, false);
        p.model.FocusEdit(kObsEdit);
        p.model.Controls().SetText(kObsEdit, c.typed);
        p.model.LeaveEdit(kObsEdit);
        for (int k = 1; k < 6; ++k) EXPECT_EQ(p.c().GetText(kOutputEdits[k]), c.others[k - 1]) << c.typed;
        EXPECT_EQ(p.beeps, 0);
    }

    // A chosen name in the output folder shows bare, elsewhere whole; both
    // rename the others the same way.
    Page p;
    PutKelo(p, "GSITEA07.123");
    p.Open();
    p.model.ChooseName(kObsButton, p.O("NEW1230.07O"));
    EXPECT_EQ(p.c().GetText(kObsEdit), "NEW1230.07O");
    EXPECT_EQ(p.c().GetText(kMetEdit), "NEW1230.07M");
    p.model.ChooseName(kObsButton, "/elsewhere/NEW1230.07O");
    EXPECT_EQ(p.c().GetText(kObsEdit), "/elsewhere/NEW1230.07O");
    EXPECT_EQ(p.c().GetText(kSbasEdit), "/elsewhere/NEW1230.07B");
    EXPECT_EQ(p.beeps, 0);
}

TEST(KeloToRinexPage, HeaderDataGoToTheSelectedItemsAndIntoTheBatch)
{
    Page p;
    PutKelo(p, "GSITEA07.123");
    PutKelo(p, "GSITEB07.123");
    PutKelo(p, "GSITEC07.123");
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 3);
    p.model.SelectItems({0, 2}, 2);
    const auto start = p.model.HeaderForSheet();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->met.records.size(), 1u);
    dataObsNavMet edited = *start;
    edited.obs.observer = "SURVEYOR";
    edited.nav.comments = "NAV NOTE";
    p.model.ApplyHeaderToSelected(edited);
    EXPECT_EQ(p.model.HeaderOf(0)->obs.observer, "SURVEYOR");
    EXPECT_EQ(p.model.HeaderOf(1)->obs.observer, "");
    EXPECT_EQ(p.model.HeaderOf(2)->nav.comments, "NAV NOTE");

    p.model.ClickBox(kCreateNav, false);
    p.model.Controls().SetText(kMetEdit, "TYPED.07M");
    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->inputFormat, 2);
    EXPECT_EQ(batch->outputFormat, 1);
    EXPECT_EQ(batch->statusOwnerKind, 3);
    ASSERT_EQ(batch->items.size(), 2u);
    EXPECT_EQ(batch->items[0].in[0], p.I("GSITEA07.123"));
    EXPECT_EQ(batch->items[1].out[0], p.O("SITE1233.07O"));
    EXPECT_EQ(batch->items[1].out[5], p.O("TYPED.07M")) << "the caret item's edits are saved first";
    for (const auto& item : batch->items) {
        ASSERT_TRUE(item.header.has_value());
        EXPECT_EQ(item.header->obs.observer, "SURVEYOR");
    }
    // Job output order: observation, GPS nav, GLONASS nav, GEO nav, SBAS, met.
    EXPECT_EQ(batch->create, (std::array<bool, 6>{true, false, true, true, true, true}));

    // A new listing starts every item afresh.
    p.model.BatchFinished();
    p.model.SelectFileType(0);
    EXPECT_EQ(p.model.HeaderOf(0)->obs.observer, "");
}

TEST(KeloToRinexPage, UseBoxesSwitchTheirOutputs)
{
    Page p;
    PutKelo(p, "GSITEA07.123");
    p.Open();
    EXPECT_TRUE(p.c().IsEnabled(kNavEdit));
    p.model.ClickBox(kUseGps, false);
    EXPECT_FALSE(p.c().IsChecked(kCreateNav));
    EXPECT_FALSE(p.c().IsEnabled(kNavEdit));
    EXPECT_TRUE(p.c().IsEnabled(kObsEdit)) << "GLONASS still gives observations";
    p.model.ClickBox(kUseGps, true);
    EXPECT_TRUE(p.c().IsChecked(kCreateNav));
    EXPECT_TRUE(p.c().IsEnabled(kNavEdit));
}

} // namespace

}  // namespace converter_core_page_kelo_rinex_tests
