// The page "Rinex to Tavrune" as a model: listing RINEX files, their
// companions, the raw output names of the name template, the Use/Create
// coupling, names and the batch.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "converter/core/page_rinex_tav.h"
#include "page_fixtures.h"
#include "support/test_support.h"

namespace converter_core_page_rinex_tav_tests {

namespace {

using namespace fmconv;
using F = RinTavFilesData;
using testsupport::ScratchDir;

enum : int {
    kList = 1140, kUseGps = 1013, kUseGlonass = 1041, kUseSbas = 1170,
    kCreateB = 1044, kCreateE = 1045, kCreateS = 1046, kCreateIon = 1195, kCreateD = 1047, kCreateW = 1196,
    kBEdit = 1032, kEEdit = 1033, kSEdit = 1035, kIonEdit = 1194, kDEdit = 1126, kWEdit = 1036,
    kObsEdit = 1037, kNavEdit = 1038, kNavgEdit = 1039, kMetEdit = 1040, kConvert = 1,
};

struct Page : pagefixtures::PageHarness<RinexToTavModel> {
    void Put(const std::string& from, const std::string& name) { pagefixtures::CopyAs(from, in.Path(), name); }
};

// ---------------------------------------------------------------- listing and names

TEST(RinexToTavPage, ListsPlainAndCompactObservationsWithCompanions)
{
    struct Case {
        const char* obs;
        const char* nav;
        const char* glonav;
        const char* met;
        const char* s;
        const char* b; // raw names from the template rule: site, sequence letter, year, '.', day
        const char* d;
        const char* e;
        const char* navB; // the B-file named from the navigation item's own name
    };
    const Case cases[] = {
        {"site1771.20o", "site1771.20n", "site1771.20g", "site1771.20m", "Ssitea20.177", "Bsitea20.177",
         "Dsitea20.177", "Esitea20.177", "Bsitea20.177"},
        {"SITE1771.20O", "SITE1771.20N", "SITE1771.20G", "SITE1771.20M", "SSITEA20.177", "BSITEA20.177",
         "DSITEA20.177", "ESITEA20.177", "BSITEA20.177"},
        {"SITE1771.20O", "site1771.20n", "Site1771.20G", "site1771.20M", "SSITEA20.177", "BSITEA20.177",
         "DSITEA20.177", "ESITEA20.177", "Bsitea20.177"},
    };
    const auto& fx = pagefixtures::Get();
    for (const Case& k : cases) {
        Page p;
        p.Put(fx.obs, k.obs);
        p.Put(fx.nav, k.nav);
        p.Put(fx.glonav, k.glonav);
        p.Put(fx.met, k.met);
        p.Put(fx.compactObs, "ajac3550.21d");
        pagefixtures::WriteText(p.in.Path(), "readme.txo", "no RINEX\n");
        pagefixtures::CopyAs(fx.obs, p.in.Path(), std::string(".") + k.obs); // hidden
        p.Open();
        ASSERT_EQ(p.c().Get(kList).items, (std::vector<std::string>{"ajac3550.21d", k.obs})) << k.obs;
        EXPECT_EQ(p.model.FirstValid(), 0);
        // The compact file is an observation item with its raw names.
        const Names& compact = p.model.Record(0);
        EXPECT_EQ(compact[F::ObsIn], p.I("ajac3550.21d"));
        EXPECT_EQ(compact[F::BOut], p.O("Bajac021.355"));
        EXPECT_EQ(compact[F::DOut], p.O("Dajac021.355"));
        EXPECT_EQ(compact[F::EOut], "");
        const Names r = p.model.Record(1);
        EXPECT_EQ(r[F::ObsIn], p.I(k.obs));
        EXPECT_EQ(r[F::NavIn], p.I(k.nav));
        EXPECT_EQ(r[F::NavgIn], p.I(k.glonav));
        EXPECT_EQ(r[F::GeoIn], "");
        EXPECT_EQ(r[F::MetIn], p.I(k.met));
        EXPECT_EQ(r[F::BOut], p.O(k.b));
        EXPECT_EQ(r[F::DOut], p.O(k.d));
        EXPECT_EQ(r[F::EOut], p.O(k.e));
        EXPECT_EQ(r[F::IonOut], p.O("ION20.177"));
        EXPECT_EQ(r[F::SOut], p.O(k.s));
        EXPECT_EQ(r[F::WOut], "");
        // A navigation item finds the same set, its outputs named after itself.
        p.model.SelectFileType(1);
        ASSERT_EQ(p.c().Get(kList).items, std::vector<std::string>{k.nav});
        const Names& n = p.model.Record(0);
        for (const int field : {F::ObsIn, F::NavIn, F::NavgIn}) EXPECT_EQ(n[field], r[field]) << k.nav;
        EXPECT_EQ(n[F::BOut], p.O(k.navB));
        EXPECT_EQ(p.c().GetText(kObsEdit), k.obs);
        EXPECT_EQ(p.c().GetText(kBEdit), k.navB);
    }
}

// A RINEX 3 long name takes its separate GPS and GLONASS navigation files by
// the conversion job's rule, each in its own field.
TEST(RinexToTavPage, LongNameTakesEveryNavigationFile)
{
    Page p;
    const std::string obs = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
    p.Put(testsupport::DataFile("esbc1770_1000.20o"), obs);
    p.Put(testsupport::DataFile("esbc1770_gps.20n"), "ESBC00DNK_R_20201770000_01D_GN.rnx");
    p.Put(testsupport::DataFile("esbc1770_glo_v3.20n"), "ESBC00DNK_S_20201770000_01D_RN.rnx");
    p.Open(6);  // all files: the observation filter's patterns are those of short names
    ASSERT_EQ(p.c().Get(kList).items.front(), obs);
    const Names& r = p.model.Record(0);
    EXPECT_EQ(r[F::ObsIn], p.I(obs));
    EXPECT_EQ(r[F::NavIn], p.I("ESBC00DNK_R_20201770000_01D_GN.rnx"));
    EXPECT_EQ(r[F::NavgIn], p.I("ESBC00DNK_S_20201770000_01D_RN.rnx"));
    EXPECT_EQ(r[F::GeoIn], "");
    EXPECT_EQ(r[F::SbasIn], "");
    EXPECT_EQ(r[F::MetIn], "");
    EXPECT_EQ(r[F::EOut].substr(r[F::EOut].size() - 12, 5), "EESBC");
    EXPECT_EQ(r[F::IonOut], p.O("ION20.177"));
}

TEST(RinexToTavPage, ObsAndNavByExtensionPairOnlyWithEachOther)
{
    Page p;
    const auto& fx = pagefixtures::Get();
    p.Put(fx.obs, "SITE.OBS");
    p.Put(fx.nav, "site.nav");
    p.Put(fx.glonav, "SITE.OBG"); // the GLONASS name a letter swap would find
    p.Open(6);
    ASSERT_EQ(p.c().Get(kList).items, (std::vector<std::string>{"site.nav", "SITE.OBG", "SITE.OBS"}));
    const Names& obs = p.model.Record(2);
    EXPECT_EQ(obs[F::ObsIn], p.I("SITE.OBS"));
    EXPECT_EQ(obs[F::NavIn], p.I("site.nav"));
    EXPECT_EQ(obs[F::NavgIn], "");
    // Not a short name: the template takes the date of the file's first epoch,
    // 2020-06-25 = day 177, and the character before the dot.
    EXPECT_EQ(obs[F::BOut], p.O("BSITEE20.177"));
    EXPECT_EQ(obs[F::EOut], p.O("ESITEE20.177"));
    const Names& nav = p.model.Record(0);
    EXPECT_EQ(nav[F::NavIn], p.I("site.nav"));
    EXPECT_EQ(nav[F::ObsIn], p.I("SITE.OBS"));
    EXPECT_EQ(nav[F::NavgIn], "");
}

TEST(RinexToTavPage, DoubleClickRederivesAsTheListingDoes)
{
    Page p;
    p.Put(pagefixtures::Get().compactObs, "AJAC3550.21D");
    p.Open();
    const Names listed = p.model.Record(0);
    ASSERT_EQ(listed[F::BOut], p.O("BAJAC021.355"));
    p.model.Controls().SetText(kBEdit, "");
    p.model.DoubleClick();
    EXPECT_EQ(p.model.Record(0), listed);
    EXPECT_EQ(p.c().GetText(kBEdit), "BAJAC021.355");
    // The observation setter takes plain RINEX only.
    p.model.ChooseName(1063, p.I("AJAC3550.21D"));
    EXPECT_EQ(p.beeps, 1);
}

TEST(RinexToTavPage, TypedAndChosenNames)
{
    Page p;
    const auto& fx = pagefixtures::Get();
    p.Put(fx.obs, "site1771.20o");
    p.Put(fx.nav, "site1771.20n");
    ScratchDir elsewhere;
    p.Open();
    // The B-file name renames the other outputs that have a name.
    p.model.FocusEdit(kBEdit);
    p.model.Controls().SetText(kBEdit, "Bnewxa20.111");
    p.model.LeaveEdit(kBEdit);
    EXPECT_EQ(p.c().GetText(kEEdit), "Enewxa20.111");
    EXPECT_EQ(p.c().GetText(kDEdit), "Dnewxa20.111");
    EXPECT_EQ(p.c().GetText(kIonEdit), "ION20.111");
    EXPECT_EQ(p.c().GetText(kSEdit), "");
    EXPECT_EQ(p.c().GetText(kWEdit), "");
    p.model.ChooseName(1067, "/data/raw/bq1.x");
    EXPECT_EQ(p.c().GetText(kBEdit), "/data/raw/bq1.x");
    EXPECT_EQ(p.c().GetText(kEEdit), "/data/raw/eq1.x");
    // A GLONASS file elsewhere is shown whole; the E-file follows its name.
    p.model.Controls().SetText(kEEdit, "Esitea20.177");
    p.model.ChooseName(1065, pagefixtures::CopyAs(fx.glonav, elsewhere.Path(), "walk1772.20g"));
    EXPECT_EQ(p.c().GetText(kNavgEdit), elsewhere.Path() + "/walk1772.20g");
    EXPECT_EQ(p.c().GetText(kEEdit), "Ewalkb20.177");
    // A GPS navigation file names the E- and the ION-file.
    p.model.ChooseName(1064, p.I("site1771.20n"));
    EXPECT_EQ(p.c().GetText(kNavEdit), "site1771.20n");
    EXPECT_EQ(p.c().GetText(kEEdit), "Esitea20.177");
    EXPECT_EQ(p.c().GetText(kIonEdit), "ION20.177");
    // Refused names beep and come back as they were on focus.
    EXPECT_EQ(p.beeps, 0);
    p.model.FocusEdit(kMetEdit);
    p.model.Controls().SetText(kMetEdit, "site1771.20n");
    p.model.LeaveEdit(kMetEdit);
    EXPECT_EQ(p.beeps, 1);
    EXPECT_EQ(p.c().GetText(kMetEdit), "");
    p.model.FocusEdit(kNavEdit);
    p.model.Controls().SetText(kNavEdit, "site1771.20o");
    p.model.LeaveEdit(kNavEdit);
    EXPECT_EQ(p.beeps, 2);
    EXPECT_EQ(p.c().GetText(kNavEdit), "site1771.20n");
    // An observation name typed empty empties the B-file name only.
    p.model.FocusEdit(kObsEdit);
    p.model.Controls().SetText(kObsEdit, "   ");
    p.model.LeaveEdit(kObsEdit);
    EXPECT_EQ(p.c().GetText(kBEdit), "");
    EXPECT_EQ(p.c().GetText(kEEdit), "Esitea20.177");
    // A typed observation name rebuilds the whole record beside it.
    p.model.FocusEdit(kObsEdit);
    p.model.Controls().SetText(kObsEdit, "site1771.20o");
    p.model.LeaveEdit(kObsEdit);
    EXPECT_EQ(p.model.Record(0)[F::BOut], p.O("Bsitea20.177"));
    EXPECT_EQ(p.model.Record(0)[F::NavIn], p.I("site1771.20n"));
    EXPECT_EQ(p.beeps, 2);
}

// ---------------------------------------------------------------- Use and Create boxes

TEST(RinexToTavPage, UseAndCreateBoxesFollowEachOther)
{
    struct Case {
        const char* what;
        bool recognised;
        std::vector<std::pair<int, bool>> clicks;
        const char* checked; // B E S ION D W: '1' checked
        const char* enabled; // the boxes
        const char* names;   // their name edits
    };
    const Case cases[] = {
        {"start", true, {}, "111111", "111111", "111111"},
        {"B off takes D", true, {{kCreateB, false}}, "011101", "111111", "011101"},
        {"D on brings B", true, {{kCreateB, false}, {kCreateD, true}}, "111111", "111111", "111111"},
        {"D off takes B", true, {{kCreateD, false}}, "011101", "111111", "011101"},
        {"GPS off, others on", true, {{kUseGps, false}}, "111111", "111111", "111111"},
        {"all off", true, {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}}, "001000", "001000",
         "001000"},
        {"SBAS off", true, {{kUseSbas, false}}, "111110", "111110", "111110"},
        {"GPS on from none", true, {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}, {kUseGps, true}},
         "111110", "111110", "111110"},
        {"SBAS on from none", true,
         {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}, {kUseSbas, true}}, "111111", "111111",
         "111111"},
        // S follows no system.
        {"S again without systems", true,
         {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}, {kCreateS, false}, {kCreateS, true}},
         "001000", "001000", "001000"},
        {"E off", true, {{kCreateE, false}}, "101111", "111111", "101111"},
        {"no item: B again", false, {{kCreateB, false}, {kCreateB, true}}, "111111", "111111", "000000"},
    };
    const int boxes[] = {kCreateB, kCreateE, kCreateS, kCreateIon, kCreateD, kCreateW};
    const int edits[] = {kBEdit, kEEdit, kSEdit, kIonEdit, kDEdit, kWEdit};
    for (const Case& k : cases) {
        Page p;
        if (k.recognised) p.Put(pagefixtures::Get().obs, "site1771.20o");
        p.Open();
        for (const auto& [id, on] : k.clicks) p.model.ClickBox(id, on);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(p.c().IsChecked(boxes[i]), k.checked[i] == '1') << k.what << " box " << boxes[i];
            EXPECT_EQ(p.c().IsEnabled(boxes[i]), k.enabled[i] == '1') << k.what << " box " << boxes[i];
            EXPECT_EQ(p.c().IsEnabled(edits[i]), k.names[i] == '1') << k.what << " edit " << edits[i];
        }
    }
}

// ---------------------------------------------------------------- the batch

TEST(RinexToTavPage, BatchHoldsSelectionCaretEditsAndOptions)
{
    Page p;
    const auto& fx = pagefixtures::Get();
    p.Put(fx.obs, "site1771.20o");
    p.Put(fx.nav, "site1771.20n");
    p.Put(fx.obs, "site1772.20o");
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 2);
    p.model.SelectItems({0, 1}, 0);
    p.model.Controls().SetText(kSEdit, "Smine.x"); // typed, not yet saved
    p.model.ClickBox(kCreateIon, false);
    p.model.ClickBox(kUseSbas, false);
    p.model.Controls().At(1112).selected = 0;
    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->page, 2);
    EXPECT_EQ(batch->inputFormat, 1);
    EXPECT_EQ(batch->outputFormat, 0);
    EXPECT_EQ(batch->caret, 0);
    EXPECT_EQ(batch->selection, (std::vector<int>{0, 1}));
    ASSERT_EQ(batch->items.size(), 2u);
    const PageBatchItem& a = batch->items[0];
    // Job order: obs, nav, GLONASS nav, GEO nav, SBAS, met in; B, E, S, W, ION, D out.
    const std::array<std::string, 6> in{p.I("site1771.20o"), p.I("site1771.20n"), "", "", "", ""};
    const std::array<std::string, 6> out{p.O("Bsitea20.177"), p.O("Esitea20.177"), p.O("Smine.x"), "",
                                         p.O("ION20.177"), p.O("Dsitea20.177")};
    EXPECT_EQ(a.in, in);
    EXPECT_EQ(a.out, out);
    EXPECT_FALSE(a.header.has_value());
    EXPECT_EQ(batch->items[1].out[0], p.O("Bsiteb20.177"));
    EXPECT_EQ(batch->options.overwriteMode, 0);
    EXPECT_EQ(batch->options.useSbas, 0);
    // Boxes B, E, S, ION, D, W; by job position B, E, S, W, ION, D.
    EXPECT_EQ(batch->options.create, (std::array<int, 6>{1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(batch->create, (std::array<bool, 6>{true, true, true, false, false, true}));
    EXPECT_FALSE(p.c().IsEnabled(kConvert));
    p.model.BatchFinished();
    EXPECT_TRUE(p.c().IsEnabled(kConvert));
}

TEST(PageFilters, PatternsOfAFilterText)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Rinex Obs-files(*.*O;*.*D;*_MO.rnx;*_MO.crx)", {"*.*O", "*.*D", "*_MO.rnx", "*_MO.crx"}},
        {"All files(*.*)", {"*.*"}},
        {"Mine ( a*.* ; ;B)", {"a*.*", "B"}},
        {"b*.*", {"b*.*"}},
        {"()", {"()"}},
    };
    for (const auto& [text, patterns] : cases) EXPECT_EQ(FilterPatterns(text), patterns) << text;
}

} // namespace

}  // namespace converter_core_page_rinex_tav_tests
