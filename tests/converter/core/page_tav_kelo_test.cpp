// The page "Tavrune to Kelo" as a model: raw sets listed with their Kelo
// output name, the name setters, the Use boxes and the batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/core/page_tav_kelo.h"
#include "page_fixtures.h"

namespace converter_core_page_tav_kelo_tests {

namespace {

using namespace fmconv;
using F = TavCorvFilesData;

enum : int {
    kList = 1043, kUseGps = 1042, kUseGlonass = 1121, kUseSbas = 1174, kBEdit = 1127, kEEdit = 1128, kSEdit = 1125,
    kWEdit = 1035, kDEdit = 1126, kIonEdit = 1034, kKeloEdit = 1198, kKeloButton = 1199, kConvert = 1,
};

using Page = pagefixtures::PageHarness<TavToKeloModel>;

void PutRawSet(const std::string& folder, const std::string& b, const std::string& e, const std::string& s = "",
               const std::string& d = "", const std::string& ion = "")
{
    const auto& fx = pagefixtures::Get();
    if (!b.empty()) pagefixtures::CopyAs(fx.b, folder, b);
    if (!e.empty()) pagefixtures::CopyAs(fx.e, folder, e);
    if (!s.empty()) pagefixtures::CopyAs(fx.s, folder, s);
    if (!d.empty()) pagefixtures::CopyAs(fx.d, folder, d);
    if (!ion.empty()) pagefixtures::CopyAs(fx.ion, folder, ion);
}

TEST(TavToKeloPage, KeloNameIsGPlusTheBFilesRestInItsLetterCase)
{
    struct Case {
        const char* b;
        const char* e;
        const char* kelo; // written here from the rule: G in the case of B, the rest as the B-file has it
    };
    const Case cases[] = {
        {"BSITEA20.177", "ESITEA20.177", "GSITEA20.177"},
        {"bsitea20.177", "esitea20.177", "gsitea20.177"},
        {"bSiteA20.177", "ESITEA20.177", "gSiteA20.177"},
    };
    for (const Case& k : cases) {
        Page p;
        PutRawSet(p.in.Path(), k.b, k.e, "", "", "ION20.177");
        p.Open(4); // all files: the B- and the E-file are both items
        ASSERT_EQ(p.model.ItemCount(), 3) << k.b;
        for (int item = 0; item < 3; ++item) {
            const Names& r = p.model.Record(item);
            if (p.model.ItemName(item) == "ION20.177") {
                EXPECT_TRUE(p.model.HasNothingToConvert(r));
                continue;
            }
            // The E-file's item finds its B-file and gets the same Kelo name.
            EXPECT_EQ(r[F::KeloOut], p.O(k.kelo)) << p.model.ItemName(item);
            EXPECT_EQ(r[F::BIn], p.I(k.b));
            EXPECT_EQ(r[F::EIn], p.I(k.e));
            EXPECT_EQ(r[F::IonIn], p.I("ION20.177"));
        }
    }

    // A set without its B-file has no Kelo name.
    Page p;
    PutRawSet(p.in.Path(), "", "ESITEA20.177");
    p.Open(1); // E-files
    ASSERT_EQ(p.model.ItemCount(), 1);
    EXPECT_EQ(p.model.Record(0)[F::KeloOut], "");
    EXPECT_FALSE(p.model.HasNothingToConvert(p.model.Record(0)));
}

TEST(TavToKeloPage, TypedNamesAreCheckedByTheirProbes)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "SSITEA20.177", "DSITEA20.177");
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 1);
    ASSERT_EQ(p.c().GetText(kEEdit), "ESITEA20.177");

    struct Case {
        int edit;
        const char* typed;
        bool accepted;
        const char* shown; // what the edit shows afterwards; "=in" the typed name with the input folder in front
    };
    const Case cases[] = {
        {kEEdit, "", false, "ESITEA20.177"},             // an emptied E-file is refused
        {kSEdit, "", true, ""},                          // an emptied S-file is taken
        {kWEdit, "", true, ""},
        {kEEdit, "BSITEA20.177", false, "ESITEA20.177"}, // a B-file is no E-file
        {kSEdit, "SSITEA20.177", true, "=in"},           // typed bare: shown with its folder
        {kDEdit, "ESITEA20.177", false, "DSITEA20.177"},
        {kDEdit, "", true, ""},
    };
    for (const Case& k : cases) {
        p.model.FocusEdit(k.edit);
        const int beeps = p.beeps;
        const std::string before = p.c().GetText(k.edit);
        p.model.Controls().SetText(k.edit, k.typed);
        p.model.LeaveEdit(k.edit);
        EXPECT_EQ(p.beeps - beeps, k.accepted ? 0 : 1) << k.edit << " '" << k.typed << "'";
        const std::string expected = std::string(k.shown) == "=in" ? p.I(k.typed) : k.shown;
        EXPECT_EQ(p.c().GetText(k.edit), expected) << k.edit << " '" << k.typed << "' was " << before;
    }

    // Emptying the B-file empties the Kelo name and nothing else.
    p.model.FocusEdit(kBEdit);
    p.model.Controls().SetText(kBEdit, "");
    p.model.LeaveEdit(kBEdit);
    EXPECT_EQ(p.c().GetText(kKeloEdit), "");
    EXPECT_EQ(p.c().GetText(kEEdit), "ESITEA20.177");
}

TEST(TavToKeloPage, BFileChosenElsewhereTakesItsCompanionsFromThere)
{
    Page p;
    pagefixtures::PageHarness<TavToKeloModel> other;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177");
    PutRawSet(other.in.Path(), "BOTHER20.177", "EOTHER20.177", "SOTHER20.177", "", "ION20.177");
    p.Open();
    p.model.ChooseName(1052, other.I("BOTHER20.177"));
    EXPECT_EQ(p.beeps, 0);
    const Names& r = p.model.Record(0);
    EXPECT_EQ(r[F::BIn], other.I("BOTHER20.177"));
    EXPECT_EQ(r[F::EIn], other.I("EOTHER20.177"));
    EXPECT_EQ(r[F::SIn], other.I("SOTHER20.177"));
    EXPECT_EQ(r[F::IonIn], other.I("ION20.177"));
    EXPECT_EQ(r[F::KeloOut], p.O("GOTHER20.177")); // still in the output folder
    EXPECT_EQ(p.c().GetText(kBEdit), other.I("BOTHER20.177"));
    EXPECT_EQ(p.c().GetText(kKeloEdit), "GOTHER20.177");

    // Not a B-file: a beep and nothing changes.
    p.model.ChooseName(1052, other.I("EOTHER20.177"));
    EXPECT_EQ(p.beeps, 1);
    EXPECT_EQ(p.model.Record(0)[F::BIn], other.I("BOTHER20.177"));
    // The Kelo name is taken as chosen, unprobed.
    p.model.ChooseName(kKeloButton, p.O("G0000000.000"));
    EXPECT_EQ(p.c().GetText(kKeloEdit), "G0000000.000");
}

TEST(TavToKeloPage, UseBoxesOnlyStoreTheirFlagsAndBatchesMayOverlap)
{
    Page p;
    PutRawSet(p.in.Path(), "BSITEA20.177", "ESITEA20.177", "", "DSITEA20.177", "ION20.177");
    PutRawSet(p.in.Path(), "BSITEB20.177", "");
    p.model.SetUseFlag(UseGps, false);
    p.Open();
    EXPECT_FALSE(p.c().IsChecked(kUseGps));
    EXPECT_TRUE(p.c().IsChecked(kUseSbas));
    p.model.ClickBox(kUseGlonass, false);
    EXPECT_FALSE(p.model.UseFlag(UseGlonass));
    EXPECT_TRUE(p.c().IsEnabled(kKeloEdit));
    EXPECT_TRUE(p.c().IsEnabled(kKeloButton));

    p.model.SelectItems({0, 1}, 1);
    const auto first = p.model.Convert();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->page, 5);
    EXPECT_EQ(first->inputFormat, 0);
    EXPECT_EQ(first->outputFormat, 2);
    EXPECT_EQ(first->statusOwnerKind, 4);
    EXPECT_EQ(first->options.useGps, 0);
    EXPECT_EQ(first->options.useGlonass, 0);
    ASSERT_EQ(first->items.size(), 2u);
    const PageBatchItem& a = first->items[0];
    // Job inputs B, E, S, W, ION, D; one output, the Kelo file.
    EXPECT_EQ(a.in, (std::array<std::string, 6>{p.I("BSITEA20.177"), p.I("ESITEA20.177"), "", "", p.I("ION20.177"),
                                                p.I("DSITEA20.177")}));
    EXPECT_EQ(a.out, (std::array<std::string, 6>{p.O("GSITEA20.177"), "", "", "", "", ""}));
    EXPECT_EQ(first->items[1].out[0], p.O("GSITEB20.177"));
    EXPECT_FALSE(p.c().IsEnabled(kConvert));

    // A refill brings Convert back while the first batch runs, and a second
    // batch may start.
    p.model.SelectFileType(0);
    EXPECT_TRUE(p.c().IsEnabled(kConvert));
    EXPECT_TRUE(p.model.Convert());
    p.model.BatchFinished();
    p.model.BatchFinished();
    EXPECT_FALSE(p.model.BatchRunning());
}

} // namespace

}  // namespace converter_core_page_tav_kelo_tests
