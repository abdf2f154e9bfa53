// The page "Rinex to Kelo" as a model: RINEX items with their companions,
// the Kelo name from the name template, typed and chosen inputs.
#include <gtest/gtest.h>

#include <string>

#include "converter/core/page_rinex_kelo.h"
#include "page_fixtures.h"
#include "support/test_support.h"

namespace converter_core_page_rinex_kelo_tests {

namespace {

using namespace fmconv;

enum : int {
    kList = 1140, kObsEdit = 1037, kNavEdit = 1038, kNavgEdit = 1039, kNavhEdit = 1179, kSbasEdit = 1180,
    kMetEdit = 1040, kKeloEdit = 1198, kKeloButton = 1199, kNavgButton = 1065, kObsButton = 1063, kConvert = 1,
};

using Page = pagefixtures::PageHarness<RinexToKeloModel>;

// The recording's files under the given names ("" leaves one out).
void PutRecording(const Page& p, const std::string& obs, const std::string& nav, const std::string& glonav,
                  const std::string& met)
{
    const auto& fx = pagefixtures::Get();
    if (!obs.empty()) pagefixtures::CopyAs(fx.obs, p.in.Path(), obs);
    if (!nav.empty()) pagefixtures::CopyAs(fx.nav, p.in.Path(), nav);
    if (!glonav.empty()) pagefixtures::CopyAs(fx.glonav, p.in.Path(), glonav);
    if (!met.empty()) pagefixtures::CopyAs(fx.met, p.in.Path(), met);
}

TEST(RinexToKeloPage, ShortNamesFindTheirCompanionsByTheLastLetter)
{
    struct Case {
        int filter; // 0 observation files, 1 navigation files, 5 met files
        const char* item;
    };
    const Case cases[] = {{0, "SITE1230.05O"}, {1, "site1230.05n"}, {5, "SITE1230.05M"}};
    for (const Case& c : cases) {
        Page p;
        // Companions are found whatever the case of their last letter.
        PutRecording(p, "SITE1230.05O", "site1230.05n", "SITE1230.05g", "SITE1230.05M");
        p.Open(c.filter);
        ASSERT_EQ(p.model.ItemCount(), 1) << c.item;
        EXPECT_EQ(p.model.ItemName(0), c.item);
        const Names& r = p.model.Record(0);
        EXPECT_EQ(r[kRkObsIn], p.I("SITE1230.05O")) << c.item;
        EXPECT_EQ(r[kRkNavIn], p.I("site1230.05n")) << c.item;
        EXPECT_EQ(r[kRkNavgIn], p.I("SITE1230.05g")) << c.item;
        EXPECT_EQ(r[kRkGeoIn], "");
        EXPECT_EQ(r[kRkSbasIn], "");
        EXPECT_EQ(r[kRkMetIn], p.I("SITE1230.05M")) << c.item;
        // Site, session, year and day of year of the short name, the site as written.
        const std::string kelo = "G" + std::string(c.item).substr(0, 4) + "005.123";
        EXPECT_EQ(r[kRkKeloOut], p.O(kelo)) << c.item;
        EXPECT_EQ(p.c().GetText(kKeloEdit), kelo);
        EXPECT_EQ(p.c().GetText(kNavEdit), "site1230.05n");
    }
}

TEST(RinexToKeloPage, ObsAndNavExtensionsPairOnlyWithEachOther)
{
    for (const char* ext : {"OBS", "obs"}) {
        const std::string o = std::string("SITE1230.") + ext;
        const std::string n = std::string("SITE1230.") + (ext[0] == 'O' ? "NAV" : "nav");
        Page p;
        // A last-letter swap would find these; the extension pair does not.
        const std::string m = std::string("SITE1230.") + (ext[0] == 'O' ? "OBM" : "obm");
        PutRecording(p, o, n, "", m);
        p.Open(6); // all files: the filters' patterns take short names only
        ASSERT_EQ(p.model.ItemCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const Names& r = p.model.Record(i);
            if (p.model.ItemName(i) == m) continue;
            EXPECT_EQ(r[kRkObsIn], p.I(o)) << p.model.ItemName(i);
            EXPECT_EQ(r[kRkNavIn], p.I(n)) << p.model.ItemName(i);
            EXPECT_EQ(r[kRkMetIn], "") << p.model.ItemName(i);
            EXPECT_FALSE(r[kRkKeloOut].empty());
        }
    }
}

TEST(RinexToKeloPage, TypedAndChosenNames)
{
    Page p;
    PutRecording(p, "SITE1230.05O", "SITE1230.05N", "", "");
    PutRecording(p, "LONE1230.05O", "", "", "");
    pagefixtures::CopyAs(pagefixtures::Get().compactObs, p.in.Path(), "AJAC3550.21D");
    p.Open(0);
    ASSERT_EQ(p.model.ItemCount(), 3); // the compact file is listed too
    p.model.SelectItems({2}, 2);
    ASSERT_EQ(p.model.ItemName(2), "SITE1230.05O");

    struct Typing {
        int edit;
        const char* typed;
        bool refused;
        const char* nav; // the navigation edit afterwards
    };
    const Typing typings[] = {
        {kNavEdit, "NOPE1230.05N", true, "SITE1230.05N"},
        {kObsEdit, "AJAC3550.21D", true, "SITE1230.05N"}, // compact: not taken by the observation probe
        {kObsEdit, "LONE1230.05O", false, ""},            // no navigation file beside it
        {kObsEdit, "SITE1230.05O", false, "SITE1230.05N"},
        {kMetEdit, "SITE1230.05N", true, "SITE1230.05N"},
        {kNavgEdit, "SITE1230.05N", true, "SITE1230.05N"},
    };
    for (const Typing& t : typings) {
        const int beeps = p.beeps;
        const std::string before = p.c().GetText(t.edit);
        p.model.FocusEdit(t.edit);
        p.model.Controls().SetText(t.edit, t.typed);
        p.model.LeaveEdit(t.edit);
        EXPECT_EQ(p.beeps - beeps, t.refused ? 1 : 0) << t.typed;
        EXPECT_EQ(p.c().GetText(t.edit), t.refused ? before : std::string(t.typed)) << t.typed;
        EXPECT_EQ(p.c().GetText(kNavEdit), t.nav) << t.typed;
    }

    // Chosen names: a probe refuses with a beep; a file elsewhere shows whole.
    const int beeps = p.beeps;
    p.model.ChooseName(kNavgButton, p.I("SITE1230.05O"));
    EXPECT_EQ(p.beeps, beeps + 1);
    EXPECT_EQ(p.c().GetText(kNavgEdit), "");
    testsupport::ScratchDir other;
    const std::string glonav = pagefixtures::CopyAs(pagefixtures::Get().glonav, other.Path(), "ELSE1230.05G");
    p.model.ChooseName(kNavgButton, glonav);
    EXPECT_EQ(p.c().GetText(kNavgEdit), glonav);
    // The Kelo name is never probed; in the output folder it shows bare.
    p.model.ChooseName(kKeloButton, p.O("GNEW0001.234"));
    EXPECT_EQ(p.c().GetText(kKeloEdit), "GNEW0001.234");
    p.model.Controls().SetText(kKeloEdit, "GTYPED00.001");

    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->inputFormat, 1);
    EXPECT_EQ(batch->outputFormat, 2);
    EXPECT_EQ(batch->statusOwnerKind, 2);
    ASSERT_EQ(batch->items.size(), 1u);
    const auto& item = batch->items[0];
    EXPECT_EQ(item.in[0], p.I("SITE1230.05O"));
    EXPECT_EQ(item.in[1], p.I("SITE1230.05N"));
    EXPECT_EQ(item.in[2], glonav);
    EXPECT_EQ(item.out[0], p.O("GTYPED00.001"));
    for (int k = 1; k < 6; ++k) EXPECT_EQ(item.out[static_cast<std::size_t>(k)], "");
}

TEST(RinexToKeloPage, AnItemWithoutKeloNameStillGoesToTheBatch)
{
    Page p;
    PutRecording(p, "SITE1230.05O", "", "", "");
    p.Open(0);
    EXPECT_TRUE(p.c().IsEnabled(kKeloEdit));
    EXPECT_TRUE(p.c().IsEnabled(kConvert));
    p.model.Controls().SetText(kKeloEdit, "");
    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->items.size(), 1u);
    EXPECT_EQ(batch->items[0].out[0], ""); // the run ends this item before its job
    EXPECT_FALSE(p.c().IsEnabled(kConvert));
}

} // namespace

}  // namespace converter_core_page_rinex_kelo_tests
