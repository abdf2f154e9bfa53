// The page "Kelo to Tavrune" as a model: Kelo files listed with the raw set
// named after each, the B-file rename, the Use and Create boxes, the batch.
#include <gtest/gtest.h>

#include <string>

#include "converter/core/page_kelo_tav.h"
#include "nep/nep.h"
#include "page_fixtures.h"

namespace converter_core_page_kelo_tav_tests {

namespace {

using namespace fmconv;
using F = CorvTavFilesData;

enum : int {
    kUseGps = 1042, kUseGlonass = 1121, kUseSbas = 1174, kCreateB = 1044, kCreateE = 1045, kCreateS = 1046,
    kCreateD = 1047, kCreateW = 1196, kCreateIon = 1195, kBEdit = 1032, kEEdit = 1033, kSEdit = 1035,
    kDEdit = 1126, kWEdit = 1036, kIonEdit = 1194, kConvert = 1,
};

using Page = pagefixtures::PageHarness<KeloToTavModel>;

TEST(KeloToTavPage, RawSetNamedAfterEachKeloFile)
{
    struct Case {
        const char* kelo;
        // Written here from the rule: the type letter in the case of the G it
        // replaces; the ION-file from the E-file's year and day.
        const char* b;
        const char* e;
        const char* s;
        const char* d;
        const char* w;
        const char* ion;
    };
    const Case cases[] = {
        {"GROOFA09.270", "BROOFA09.270", "EROOFA09.270", "SROOFA09.270", "DROOFA09.270", "WROOFA09.270",
         "ION09.270"},
        {"groofa09.270", "broofa09.270", "eroofa09.270", "sroofa09.270", "droofa09.270", "wroofa09.270",
         "ION09.270"},
    };
    for (const Case& k : cases) {
        Page p;
        pagefixtures::CopyAs(pagefixtures::Get().kelo, p.in.Path(), k.kelo);
        pagefixtures::WriteText(p.in.Path(), "GNOTKELO.270", "not a Kelo file\n");
        p.Open();
        ASSERT_EQ(p.model.ItemCount(), 1) << k.kelo; // the probe keeps the text file out
        const Names& r = p.model.Record(0);
        EXPECT_EQ(r[F::KeloIn], p.I(k.kelo));
        EXPECT_EQ(r[F::BOut], p.O(k.b));
        EXPECT_EQ(r[F::EOut], p.O(k.e));
        EXPECT_EQ(r[F::SOut], p.O(k.s));
        EXPECT_EQ(r[F::DOut], p.O(k.d));
        EXPECT_EQ(r[F::WOut], p.O(k.w));
        EXPECT_EQ(r[F::IonOut], p.O(k.ion));
        EXPECT_EQ(p.c().GetText(kBEdit), k.b);
        EXPECT_TRUE(p.c().IsEnabled(kConvert));

        // All files: the text file is listed grey, with an empty record.
        p.model.SelectFileType(1);
        ASSERT_EQ(p.model.ItemCount(), 2);
        EXPECT_TRUE(p.model.HasNothingToConvert(p.model.Record(0))) << p.model.ItemName(0);
        EXPECT_EQ(p.model.Record(1)[F::BOut], p.O(k.b));
    }
}

TEST(KeloToTavPage, BFileNameRenamesTheOthersButEmptiedOnes)
{
    Page p;
    pagefixtures::CopyAs(pagefixtures::Get().kelo, p.in.Path(), "GROOFA09.270");
    p.Open();
    p.model.Controls().SetText(kSEdit, "");
    p.model.FocusEdit(kBEdit);
    p.model.Controls().SetText(kBEdit, "BNEWS009.271");
    p.model.LeaveEdit(kBEdit);
    EXPECT_EQ(p.beeps, 0);
    EXPECT_EQ(p.c().GetText(kEEdit), "ENEWS009.271");
    EXPECT_EQ(p.c().GetText(kDEdit), "DNEWS009.271");
    EXPECT_EQ(p.c().GetText(kWEdit), "WNEWS009.271");
    EXPECT_EQ(p.c().GetText(kIonEdit), "ION09.271");
    EXPECT_EQ(p.c().GetText(kSEdit), ""); // emptied by hand: stays empty

    // Chosen in another folder: the names follow it there.
    p.model.ChooseName(1067, "/elsewhere/bx.1");
    EXPECT_EQ(p.c().GetText(kBEdit), "/elsewhere/bx.1");
    EXPECT_EQ(p.c().GetText(kEEdit), "/elsewhere/ex.1");
}

TEST(KeloToTavPage, OpensWithEveryCreateBoxWhateverTheUseBoxes)
{
    Page p;
    pagefixtures::CopyAs(pagefixtures::Get().kelo, p.in.Path(), "GROOFA09.270");
    for (UseSystem s : {UseGps, UseGlonass, UseSbas}) p.model.SetUseFlag(s, false);
    p.Open();
    for (int box : {kCreateB, kCreateE, kCreateS, kCreateD, kCreateW, kCreateIon}) {
        EXPECT_TRUE(p.c().IsChecked(box)) << box;
        EXPECT_TRUE(p.c().IsEnabled(box)) << box;
    }
    for (int edit : {kBEdit, kEEdit, kSEdit, kDEdit, kWEdit, kIonEdit}) EXPECT_TRUE(p.c().IsEnabled(edit)) << edit;

    // All Use boxes off clears every Create flag of the batch.
    const auto batch = p.model.Convert();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->inputFormat, 2);
    EXPECT_EQ(batch->outputFormat, 0);
    EXPECT_EQ(batch->statusOwnerKind, 5);
    ASSERT_EQ(batch->items.size(), 1u);
    EXPECT_EQ(batch->items[0].in, (std::array<std::string, 6>{p.I("GROOFA09.270"), "", "", "", "", ""}));
    EXPECT_EQ(batch->items[0].out, (std::array<std::string, 6>{p.O("BROOFA09.270"), p.O("EROOFA09.270"),
                                                               p.O("SROOFA09.270"), p.O("WROOFA09.270"),
                                                               p.O("ION09.270"), p.O("DROOFA09.270")}));
    BatchOptions options;
    options.useGps = options.useGlonass = options.useSbas = false;
    KeloToTavPlan().applyUseRules(options);
    EXPECT_EQ(options.create, (std::array<bool, 6>{}));
}

TEST(KeloToTavPage, UseAndCreateBoxesFollowEachOther)
{
    Page p;
    pagefixtures::CopyAs(pagefixtures::Get().kelo, p.in.Path(), "GROOFA09.270");
    p.Open();
    // B and D go together.
    p.model.ClickBox(kCreateB, false);
    EXPECT_FALSE(p.c().IsChecked(kCreateD));
    EXPECT_FALSE(p.c().IsEnabled(kDEdit));
    p.model.ClickBox(kCreateD, true);
    EXPECT_TRUE(p.c().IsChecked(kCreateB));
    EXPECT_TRUE(p.c().IsEnabled(kBEdit));

    // SBAS off: the W-file box goes; the raw set stays while GPS is on.
    p.model.ClickBox(kUseSbas, false);
    EXPECT_FALSE(p.c().IsChecked(kCreateW));
    EXPECT_FALSE(p.c().IsEnabled(kCreateW));
    EXPECT_TRUE(p.c().IsChecked(kCreateB));
    // The last system off: B, E, D and ION go too; S stays.
    p.model.ClickBox(kUseGps, false);
    p.model.ClickBox(kUseGlonass, false);
    for (int box : {kCreateB, kCreateE, kCreateD, kCreateIon}) {
        EXPECT_FALSE(p.c().IsChecked(box)) << box;
        EXPECT_FALSE(p.c().IsEnabled(box)) << box;
    }
    EXPECT_TRUE(p.c().IsChecked(kCreateS));
    // SBAS on again: W, and with no other system the raw set, come back.
    p.model.ClickBox(kUseSbas, true);
    for (int box : {kCreateW, kCreateB, kCreateE, kCreateD, kCreateIon}) EXPECT_TRUE(p.c().IsChecked(box)) << box;
    EXPECT_TRUE(p.c().IsEnabled(kWEdit));
    EXPECT_TRUE(p.c().IsEnabled(kIonEdit));
}

TEST(KeloToTavPage, UseBoxOnWithAnEmptyListOnlyStoresTheFlag)
{
    Page p;
    p.Open();
    ASSERT_EQ(p.model.ItemCount(), 0);
    p.model.ClickBox(kUseSbas, false);
    EXPECT_FALSE(p.c().IsChecked(kCreateW));
    p.model.ClickBox(kUseSbas, true);
    EXPECT_TRUE(p.model.UseFlag(UseSbas));
    EXPECT_FALSE(p.c().IsChecked(kCreateW));
    EXPECT_FALSE(p.model.Convert());
}

} // namespace

}  // namespace converter_core_page_kelo_tav_tests
