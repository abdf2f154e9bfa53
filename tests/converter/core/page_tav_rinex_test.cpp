// The page "Tavrune to Rinex" as a model: listing raw sets, companions and
// RINEX output names, the Use/Create coupling, folders, names and the batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_tav_rinex.h"
#include "converter/core/string_table.h"
#include "page_fixtures.h"
#include "support/test_support.h"

namespace converter_core_page_tav_rinex_tests {

namespace {

using namespace fmconv;
using F = TavRinFilesData;
using testsupport::ScratchDir;

// Control ids of the page.
enum : int {
    kList = 1043, kUseGps = 1042, kUseGlonass = 1121, kUseSbas = 1174,
    kCreateObs = 1015, kCreateNav = 1016, kCreateNavg = 1017, kCreateNavh = 1175, kCreateMet = 1018, kCreateSbas = 1176,
    kObsEdit = 1122, kNavEdit = 1123, kNavgEdit = 1124, kNavhEdit = 1181, kSbasEdit = 1182, kMetEdit = 141,
    kBEdit = 1127, kEEdit = 1128, kDEdit = 1126, kWEdit = 1035, kIonEdit = 1034, kConvert = 1,
};

// A raw set named by its case variant, in folder.
void PutRawSet(const std::string& folder, const std::string& b, const std::string& e, const std::string& d,
               const std::string& ion, const std::string& s = "")
{
    const auto& fx = pagefixtures::Get();
    if (!b.empty()) pagefixtures::CopyAs(fx.b, folder, b);
    if (!s.empty()) pagefixtures::CopyAs(fx.s, folder, s);
    if (!e.empty()) pagefixtures::CopyAs(fx.e, folder, e);
    if (!d.empty()) pagefixtures::CopyAs(fx.d, folder, d);
    if (!ion.empty()) pagefixtures::CopyAs(fx.ion, folder, ion);
}

using Page = pagefixtures::PageHarness<TavToRinexModel>;

// ---------------------------------------------------------------- listing and companions

TEST(TavToRinexPage, ListsRawSetsWithCompanionsInEveryLetterCase)
{
    struct Case {
        const char* b;
        const char* e;
        const char* d;
        const char* ion;
        const char* s;
        const char* obs; // the outputs' names, written here from the naming rule
        const char* nav;
        const char* navg;
        const char* navh;
        const char* met;
    };
    const Case cases[] = {
        {"BSITEA20.177", "ESITEA20.177", "DSITEA20.177", "ION20.177", "SSITEA20.177", "SITE1771.20O",
         "SITE1771.20N", "SITE1771.20G", "SITE1771.20H", "SITE1771.20M"},
        {"bsitea20.177", "esitea20.177", "dsitea20.177", "ion20.177", "ssitea20.177", "site1771.20o",
         "site1771.20n", "site1771.20g", "site1771.20h", "site1771.20m"},
        // Companions found whatever case their type letter or site is in;
        // output names keep the site as written.
        {"BSiteA20.177", "esItea20.177", "DSITEA20.177", "Ion20.177", "sSITEa20.177", "Site1771.20o",
         "Site1771.20n", "Site1771.20g", "Site1771.20h", "Site1771.20m"},
    };
    for (const Case& k : cases) {
        Page p;
        PutRawSet(p.in.Path(), k.b, k.e, k.d, k.ion, k.s);
        pagefixtures::CopyAs(pagefixtures::Get().b, p.in.Path(), std::string(".") + k.b); // hidden
        p.Open();
        ASSERT_EQ(p.model.ItemCount(), 1) << k.b;
        EXPECT_EQ(p.model.ItemName(0), k.b);
        const Names r = p.model.Record(0);
        EXPECT_EQ(r[F::BIn], p.I(k.b));
        EXPECT_EQ(r[F::EIn], p.I(k.e));
        EXPECT_EQ(r[F::DIn], p.I(k.d));
        EXPECT_EQ(r[F::IonIn], p.I(k.ion));
        EXPECT_EQ(r[F::SIn], p.I(k.s));
        EXPECT_EQ(r[F::WIn], "");
        EXPECT_EQ(r[F::ObsOut], p.O(k.obs));
        EXPECT_EQ(r[F::NavOut], p.O(k.nav));
        EXPECT_EQ(r[F::NavgOut], p.O(k.navg));
        EXPECT_EQ(r[F::GeoOut], p.O(k.navh));
        EXPECT_EQ(r[F::MetOut], p.O(k.met));
        EXPECT_EQ(r[F::SbasOut], "");
        // The caret item is shown: names in the page's folders bare.
        EXPECT_EQ(p.c().GetText(kBEdit), k.b);
        EXPECT_EQ(p.c().GetText(kObsEdit), k.obs);
        EXPECT_EQ(p.model.FirstValid(), 0);
        EXPECT_EQ(p.c().Get(kList).selection, std::vector<int>{0});
        EXPECT_TRUE(p.c().IsEnabled(kConvert));
        // Listed alone, the S-file finds the rest of its session (the
        // outputs are named after the S-file's own name).
        p.model.SelectFileType(2);
        ASSERT_EQ(p.c().Get(kList).items, std::vector<std::string>{k.s});
        for (const int field : {F::BIn, F::EIn, F::SIn, F::DIn, F::WIn, F::IonIn})
            EXPECT_EQ(p.model.Record(0)[field], r[field]) << k.s;
    }
}

// A new item's meteorological record stands on the day its data were
// recorded (the sample's TIME OF FIRST OBS is 2020-06-25 12:00 GPS), at
// midnight, shown with two digits per field: not at the moment of listing.
TEST(TavToRinexPage, TheMetRecordStandsOnTheDataDay)
{
    const auto expectDataDay = [](const std::optional<dataObsNavMet>& header) {
        ASSERT_TRUE(header.has_value());
        ASSERT_EQ(header->met.records.size(), 1u);
        const std::optional<std::string> line = FormatMetLine(header->met.records[0], BuiltInString(kStrMetLine));
        ASSERT_TRUE(line.has_value());
        EXPECT_NE(line->find("2020:06:25          00:00:00"), std::string::npos) << *line;
    };
    Page page1;
    PutRawSet(page1.in.Path(), "BSITEA20.177", "ESITEA20.177", "", "");
    page1.Open();
    ASSERT_EQ(page1.model.ItemCount(), 1);
    expectDataDay(page1.model.HeaderForSheet());

    pagefixtures::PageHarness<KeloToRinexModel> page3;
    pagefixtures::CopyAs(pagefixtures::Get().kelo, page3.in.Path(), "GSITEA20.177");
    page3.Open();
    ASSERT_EQ(page3.model.ItemCount(), 1);
    expectDataDay(page3.model.HeaderForSheet());
}

TEST(TavToRinexPage, FiltersChooseWhatIsListed)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "DSITEA20.177", "ION20.177");
    pagefixtures::CopyAs(pagefixtures::Get().e, p.in.Path(), "Eonly020.100"); // an E-file without B-file
    pagefixtures::WriteText(p.in.Path(), "a-notes.txt", "not a raw file\n");
    pagefixtures::WriteText(p.in.Path(), ".hidden", "x\n");
    p.Open();
    struct Case {
        int entry;        // of the file-type combo; -1: typed
        const char* typed;
        std::vector<std::string> items;
        int firstValid;
    };
    const Case cases[] = {
        {0, "", {"BSITEA20.177"}, 0},
        {1, "", {"Eonly020.100", "ESITEA20.177"}, 0},
        {4, "", {"a-notes.txt", "BSITEA20.177", "DSITEA20.177", "Eonly020.100", "ESITEA20.177", "ION20.177"}, 1},
        {-1, "Mine (e*.*;ion*.*)", {"Eonly020.100", "ESITEA20.177", "ION20.177"}, 0},
        {-1, "Mine (x*.*)", {}, -1},
    };
    for (const Case& k : cases) {
        if (k.entry >= 0)
            p.model.SelectFileType(k.entry);
        else
            p.model.TypeFileType(k.typed);
        EXPECT_EQ(p.c().Get(kList).items, k.items) << k.entry << k.typed;
        EXPECT_EQ(p.model.FirstValid(), k.firstValid) << k.entry << k.typed;
    }
    // An E-file alone: navigation outputs, no observation output, no B-file.
    p.model.SelectFileType(1);
    const Names& alone = p.model.Record(0);
    EXPECT_EQ(alone[F::EIn], p.I("Eonly020.100"));
    EXPECT_EQ(alone[F::BIn], "");
    EXPECT_EQ(alone[F::ObsOut], "");
    EXPECT_EQ(alone[F::NavOut], p.O("only1000.20n"));
    // Listed under all files, a file that is not a B-, W-, E- or S-file has
    // an empty record; an E-file's item finds its set.
    p.model.SelectFileType(4);
    EXPECT_TRUE(p.model.HasNothingToConvert(p.model.Record(0)));
    EXPECT_TRUE(p.model.HasNothingToConvert(p.model.Record(2)));
    EXPECT_EQ(p.model.Record(1)[F::DIn], p.I("DSITEA20.177"));
    EXPECT_EQ(p.model.Record(4)[F::BIn], p.I("BSITEA20.177"));
}

TEST(TavToRinexPage, NoRecognisedItemShowsItemZeroWithControlsDisabled)
{
    Page p;
    pagefixtures::WriteText(p.in.Path(), "b-notes.txt", "x\n");
    pagefixtures::WriteText(p.in.Path(), "c-notes.txt", "y\n");
    p.Open(4);
    ASSERT_EQ(p.model.ItemCount(), 2);
    EXPECT_EQ(p.model.FirstValid(), -1);
    EXPECT_EQ(p.c().Get(kList).selected, 0);
    EXPECT_TRUE(p.c().Get(kList).selection.empty()); // nothing to convert is never selected
    for (int id : {int{kList}, int{kConvert}, int{kBEdit}, int{kEEdit}, int{kObsEdit}, int{kNavEdit}, 1052, 1048})
        EXPECT_FALSE(p.c().IsEnabled(id)) << id;
    EXPECT_FALSE(p.model.Convert().has_value());
}

// ---------------------------------------------------------------- Use and Create boxes

struct BoxCase {
    const char* what;
    bool recognised; // the list holds a raw set
    std::vector<std::pair<int, bool>> clicks;
    // Expected (checked, enabled) of OBS, NAV, Nav g, Nav h, SBAS, Met, and
    // whether the observation edit is enabled.
    std::vector<std::pair<bool, bool>> boxes;
    bool obsEdit;
};

TEST(TavToRinexPage, UseAndCreateBoxesFollowEachOther)
{
    const std::pair<bool, bool> on{true, true}, off{false, false}, uncheckedOn{false, true};
    const BoxCase cases[] = {
        {"start", true, {}, {on, on, on, on, on, on}, true},
        {"GPS off", true, {{kUseGps, false}}, {on, off, on, on, on, on}, true},
        {"GPS, GLONASS off", true, {{kUseGps, false}, {kUseGlonass, false}}, {on, off, off, on, on, on}, true},
        {"all off, SBAS last", true, {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}},
         {off, off, off, off, off, on}, false},
        {"all off, GPS last", true, {{kUseSbas, false}, {kUseGlonass, false}, {kUseGps, false}},
         {off, off, off, off, off, on}, false},
        {"all off, GLONASS last", true, {{kUseGps, false}, {kUseSbas, false}, {kUseGlonass, false}},
         {off, off, off, off, off, on}, false},
        {"only SBAS on again", true,
         {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}, {kUseSbas, true}},
         {on, off, off, on, on, on}, true},
        {"GPS on from none", true, {{kUseGps, false}, {kUseGlonass, false}, {kUseSbas, false}, {kUseGps, true}},
         {on, on, off, off, off, on}, true},
        {"OBS unchecked", true, {{kCreateObs, false}}, {uncheckedOn, on, on, on, on, on}, false},
        {"OBS again", true, {{kCreateObs, false}, {kCreateObs, true}}, {on, on, on, on, on, on}, true},
        // OBS asks for GPS or GLONASS: with only SBAS its name stays disabled.
        {"OBS again, SBAS only", true,
         {{kUseGps, false}, {kUseGlonass, false}, {kCreateObs, false}, {kCreateObs, true}},
         {on, off, off, on, on, on}, false},
        {"Met off", true, {{kCreateMet, false}}, {on, on, on, on, on, uncheckedOn}, true},
        // Without a recognised item a checked box changes no name field.
        {"no item: OBS again", false, {{kCreateObs, false}, {kCreateObs, true}}, {on, on, on, on, on, on}, false},
    };
    const int boxes[] = {kCreateObs, kCreateNav, kCreateNavg, kCreateNavh, kCreateSbas, kCreateMet};
    const int edits[] = {kObsEdit, kNavEdit, kNavgEdit, kNavhEdit, kSbasEdit, kMetEdit};
    for (const BoxCase& k : cases) {
        Page p;
        if (k.recognised) PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "", "");
        p.Open();
        for (const auto& [id, on] : k.clicks) p.model.ClickBox(id, on);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(p.c().IsChecked(boxes[i]), k.boxes[i].first) << k.what << " box " << boxes[i];
            EXPECT_EQ(p.c().IsEnabled(boxes[i]), k.boxes[i].second) << k.what << " box " << boxes[i];
            // An unchecked box always leaves its name disabled.
            if (!k.boxes[i].first) {
                EXPECT_FALSE(p.c().IsEnabled(edits[i])) << k.what << " edit " << edits[i];
            }
        }
        EXPECT_EQ(p.c().IsEnabled(kObsEdit), k.obsEdit) << k.what;
        EXPECT_EQ(p.c().IsEnabled(1048), k.obsEdit) << k.what;
    }
}

// ---------------------------------------------------------------- folders, names, double-click

TEST(TavToRinexPage, OutputFolderChangeSavesTheCaretItemFirst)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "", "");
    PutRawSet(p.in.Path(), "BSITEB20.177", "", "", "");
    ScratchDir other;
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 2);
    // Typed into the caret item's edits, not yet saved.
    p.model.Controls().SetText(kObsEdit, "MINE.20O");
    p.model.Controls().SetText(kNavEdit, "/elsewhere/KEEP.20N");
    p.model.Controls().SetText(kMetEdit, "");
    p.model.ChooseOutputDir(other.Path());
    const std::string o = other.Path() + "/";
    EXPECT_EQ(p.model.Record(0)[F::ObsOut], o + "MINE.20O");
    EXPECT_EQ(p.model.Record(0)[F::NavOut], "/elsewhere/KEEP.20N");
    EXPECT_EQ(p.model.Record(0)[F::NavgOut], o + "SITE1771.20G");
    EXPECT_EQ(p.model.Record(0)[F::MetOut], ""); // empty names stay empty
    EXPECT_EQ(p.model.Record(1)[F::ObsOut], o + "SITE1772.20O");
    EXPECT_EQ(p.model.Record(0)[F::BIn], p.I("BSITEA20.177")); // inputs stay
    EXPECT_EQ(p.c().GetText(kObsEdit), "MINE.20O");
    EXPECT_EQ(p.c().GetText(1115), o);
    EXPECT_EQ(p.c().GetText(1107).back(), 'K');
    // "=" puts the outputs beside the inputs; again, nothing moves.
    p.model.SameDir();
    EXPECT_EQ(p.model.Record(1)[F::ObsOut], p.I("SITE1772.20O"));
    const Names before = p.model.Record(1);
    p.model.SameDir();
    EXPECT_EQ(p.model.Record(1), before);
}

TEST(TavToRinexPage, SelectionSavesEditsAndDoubleClickRederives)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "DSITEA20.177", "ION20.177");
    PutRawSet(p.in.Path(), "BSITEB20.177", "", "", "");
    p.Open();
    p.model.Controls().SetText(kDEdit, "");
    p.model.Controls().SetText(kObsEdit, "TYPED.20O");
    p.model.SelectItems({1}, 1);
    EXPECT_EQ(p.model.Record(0)[F::DIn], "");
    EXPECT_EQ(p.model.Record(0)[F::ObsOut], p.O("TYPED.20O"));
    EXPECT_EQ(p.c().GetText(kBEdit), "BSITEB20.177");
    p.model.SelectItems({0}, 0);
    p.model.DoubleClick();
    const Names& r = p.model.Record(0);
    EXPECT_EQ(r[F::DIn], p.I("DSITEA20.177")); // the D-file comes back too
    EXPECT_EQ(r[F::IonIn], p.I("ION20.177"));
    EXPECT_EQ(r[F::ObsOut], p.O("SITE1771.20O"));
    EXPECT_EQ(p.c().GetText(kDEdit), "DSITEA20.177");
}

// After a batch wrote into the input folder: the new sets join the list, and
// what the user did to the items that stay (names, header data, selection,
// caret) stays too.
TEST(TavToRinexPage, RefreshedListShowsNewFilesAndKeepsTheUsersItems)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEB20.177", "ESITEB20.177", "", "");
    PutRawSet(p.in.Path(), "BSITED20.177", "ESITED20.177", "", "");
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 2);
    p.model.SelectItems({0, 1}, 1);
    p.model.Controls().SetText(kObsEdit, "TYPED.20O"); // on the caret item, not yet saved
    dataObsNavMet header;
    header.obs.stationName = "KEPT";
    p.model.ApplyHeaderToSelected(header);

    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "", ""); // sorted first
    PutRawSet(p.in.Path(), "BSITEC20.177", "", "", "");
    p.model.RefreshList();
    ASSERT_EQ(p.model.ItemCount(), 4);
    EXPECT_EQ(p.model.ItemName(0), "BSITEA20.177");
    EXPECT_EQ(p.model.ItemName(2), "BSITEC20.177");
    const ControlValue& list = p.c().Get(kList);
    EXPECT_EQ(list.selection, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.selected, 3);
    EXPECT_EQ(p.model.Current(), 3);
    EXPECT_EQ(p.model.Record(3)[F::ObsOut], p.O("TYPED.20O"));
    EXPECT_EQ(p.c().GetText(kObsEdit), "TYPED.20O");
    EXPECT_EQ(p.c().GetText(kBEdit), "BSITED20.177");
    EXPECT_EQ(p.model.HeaderOf(1)->obs.stationName, "KEPT");
    EXPECT_EQ(p.model.HeaderOf(3)->obs.stationName, "KEPT");
    EXPECT_EQ(p.model.HeaderOf(0)->obs.stationName, "");
    // The new items are derived as a fresh listing derives them.
    EXPECT_EQ(p.model.Record(0)[F::ObsOut], p.O("SITE1771.20O"));
    EXPECT_EQ(p.model.Record(0)[F::EIn], p.I("ESITEA20.177"));
}

TEST(TavToRinexPage, TypedAndChosenNames)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "DSITEA20.177", "ION20.177");
    PutRawSet(p.in.Path(), "BSITEB20.177", "", "", "");
    ScratchDir elsewhere;
    p.Open();
    // A refused name beeps and the edit gets its old text back.
    p.model.FocusEdit(kBEdit);
    p.model.Controls().SetText(kBEdit, "ESITEA20.177");
    p.model.LeaveEdit(kBEdit);
    EXPECT_EQ(p.beeps, 1);
    EXPECT_EQ(p.c().GetText(kBEdit), "BSITEA20.177");
    // Another B-file rebuilds the caret item's whole record.
    p.model.FocusEdit(kBEdit);
    p.model.Controls().SetText(kBEdit, " BSITEB20.177 ");
    p.model.LeaveEdit(kBEdit);
    EXPECT_EQ(p.beeps, 1);
    EXPECT_EQ(p.model.Record(0)[F::BIn], p.I("BSITEB20.177"));
    EXPECT_EQ(p.model.Record(0)[F::EIn], "");
    EXPECT_EQ(p.c().GetText(kObsEdit), "SITE1772.20O");
    EXPECT_EQ(p.c().GetText(kNavEdit), "");
    // An E-file accepted but not of the raw form empties its outputs.
    p.model.ChooseName(1053, pagefixtures::CopyAs(pagefixtures::Get().e, elsewhere.Path(), "navdata.e"));
    EXPECT_EQ(p.c().GetText(kEEdit), elsewhere.Path() + "/navdata.e");
    EXPECT_EQ(p.c().GetText(kNavEdit), "");
    // One of the raw form names them, keeping each edit's folder.
    p.model.Controls().SetText(kNavgEdit, "/x/old.20G");
    p.model.ChooseName(1053, p.I("ESITEA20.177"));
    EXPECT_EQ(p.c().GetText(kEEdit), "ESITEA20.177");
    EXPECT_EQ(p.c().GetText(kNavEdit), "SITE1771.20N");
    EXPECT_EQ(p.c().GetText(kNavgEdit), "/x/SITE1771.20G");
    // The observation name renames the outputs that have a name, in their case.
    p.model.Controls().SetText(kMetEdit, "");
    p.model.Controls().SetText(kSbasEdit, "  ");
    p.model.FocusEdit(kObsEdit);
    p.model.Controls().SetText(kObsEdit, "walk1770.20o");
    p.model.LeaveEdit(kObsEdit);
    EXPECT_EQ(p.c().GetText(kNavEdit), "walk1770.20n");
    EXPECT_EQ(p.c().GetText(kNavhEdit), "walk1770.20h");
    EXPECT_EQ(p.c().GetText(kMetEdit), "");
    EXPECT_EQ(p.c().GetText(kSbasEdit), "  ");
    // D- and ION-files are probed; a wrong one beeps and changes nothing.
    p.model.ChooseName(1054, pagefixtures::WriteText(p.in.Path(), "short.txt", "too short for an ION-file\n"));
    EXPECT_EQ(p.beeps, 2);
    p.model.ChooseName(1054, p.I("ION20.177"));
    EXPECT_EQ(p.c().GetText(kIonEdit), "ION20.177");
    p.model.FocusEdit(kDEdit);
    p.model.Controls().SetText(kDEdit, "DMISSING.177");
    p.model.LeaveEdit(kDEdit);
    EXPECT_EQ(p.beeps, 3);
    EXPECT_EQ(p.c().GetText(kDEdit), "");
}

// ---------------------------------------------------------------- the batch

TEST(TavToRinexPage, BatchHoldsSelectionCaretEditsAndOptions)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "DSITEA20.177", "ION20.177");
    PutRawSet(p.in.Path(), "BSITEB20.177", "", "", "");
    pagefixtures::WriteText(p.in.Path(), "Bzz.txt", "not raw\n");
    p.Open(4); // all files
    ASSERT_EQ(p.model.ItemName(2), "Bzz.txt");
    p.model.SelectItems({0, 1, 2}, 1); // the third has nothing to convert
    EXPECT_EQ(p.c().Get(kList).selection, (std::vector<int>{0, 1}));
    dataObsNavMet header;
    header.obs.observer = "Surveyor";
    p.model.ApplyHeaderToSelected(header);
    p.model.Controls().SetText(kObsEdit, "EDITED.20O"); // the caret item's edit, not saved
    p.model.ClickBox(kUseGlonass, false);
    p.model.ClickBox(kCreateMet, false);
    p.model.Controls().At(1096).selected = 2;

    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->page, 1);
    EXPECT_EQ(batch->inputFormat, 0);
    EXPECT_EQ(batch->outputFormat, 1);
    EXPECT_EQ(batch->selection, (std::vector<int>{0, 1}));
    EXPECT_EQ(batch->caret, 1);
    ASSERT_EQ(batch->items.size(), 2u);
    const PageBatchItem& a = batch->items[0];
    // Job order: B, E, S, W, ION, D in; obs, nav, GLONASS nav, GEO nav, SBAS, met out.
    const std::array<std::string, 6> inA{p.I("BSITEA20.177"), p.I("ESITEA20.177"), "", "", p.I("ION20.177"),
                                         p.I("DSITEA20.177")};
    EXPECT_EQ(a.in, inA);
    EXPECT_EQ(a.out[0], p.O("SITE1771.20O"));
    EXPECT_EQ(a.out[1], p.O("SITE1771.20N"));
    EXPECT_EQ(a.out[2], p.O("SITE1771.20G"));
    EXPECT_EQ(a.out[3], p.O("SITE1771.20H"));
    ASSERT_TRUE(a.header.has_value());
    EXPECT_EQ(a.header->obs.observer, "Surveyor");
    EXPECT_EQ(batch->items[1].index, 1);
    EXPECT_EQ(batch->items[1].out[0], p.O("EDITED.20O"));
    EXPECT_EQ(batch->options.overwriteMode, 2);
    EXPECT_EQ(batch->options.useGps, 1);
    EXPECT_EQ(batch->options.useGlonass, 0);
    EXPECT_EQ(batch->options.useSbas, 1);
    // Create boxes: obs, GLONASS nav, GPS nav, GEO nav, SBAS, met; by job position obs, nav, navg, navh, sbas, met.
    EXPECT_EQ(batch->options.create, (std::array<int, 6>{1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(batch->create, (std::array<bool, 6>{true, true, false, true, true, false}));

    // One batch at a time; closing its dialog brings Convert back.
    EXPECT_FALSE(p.c().IsEnabled(kConvert));
    EXPECT_FALSE(p.model.Convert().has_value());
    p.model.BatchFinished();
    EXPECT_TRUE(p.c().IsEnabled(kConvert));
    // Without a selection the caret item alone is converted.
    p.model.SelectItems({}, 0);
    const auto single = p.model.Convert();
    ASSERT_TRUE(single.has_value());
    ASSERT_EQ(single->items.size(), 1u);
    EXPECT_EQ(single->items[0].index, 0);
    // Closing the dialog of a page whose list has no valid item any more
    // leaves Convert off.
    ScratchDir empty;
    p.model.ChooseInputDir(empty.Path());
    p.model.BatchFinished();
    EXPECT_FALSE(p.c().IsEnabled(kConvert));
    EXPECT_FALSE(p.model.Convert().has_value());
}

} // namespace

}  // namespace converter_core_page_tav_rinex_tests
