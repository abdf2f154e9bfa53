/*
 * Pins down when a list item counts as having nothing to convert, how it is coloured and how items
 * sort. The first test goes through the record types of six pages, where the names that matter
 * differ from type to type, and then through the index check on a vector. The colour test takes
 * the same verdict as a plain flag next to the selection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "converter/core/file_lists.h"
#include "converter/core/system.h"

namespace converter_core_file_lists_tests {

namespace {

using namespace fmconv;

TEST(ConverterFileLists, WhichItemsHaveNothingToConvert)
{
    TavRinFilesData p1;
    p1.names[TavRinFilesData::WIn] = "/in/WSITEA07.123";
    p1.names[TavRinFilesData::DIn] = "/in/DSITEA07.123";
    p1.names[TavRinFilesData::IonIn] = "/in/ION07.123";
    // Blanks alone are no name on this page, so the W, D and Ion inputs are all the record holds,
    // and together they are not enough.
    p1.names[TavRinFilesData::SIn] = "   ";
    EXPECT_TRUE(HasNothingToConvert(p1));
    p1.names[TavRinFilesData::SIn] = " /in/SSITEA07.123";
    EXPECT_FALSE(HasNothingToConvert(p1));

    RinTavFilesData p2;
    p2.names[RinTavFilesData::GeoIn] = "/in/a.07h";
    p2.names[RinTavFilesData::SbasIn] = "/in/a.07b";
    EXPECT_TRUE(HasNothingToConvert(p2));
    for (int f : {RinTavFilesData::ObsIn, RinTavFilesData::NavIn, RinTavFilesData::NavgIn, RinTavFilesData::MetIn}) {
        // A fresh copy for each input shows that it suffices alone; in one shared record the first
        // name would carry the later passes.
        RinTavFilesData one = p2;
        one.names[static_cast<std::size_t>(f)] = "/in/a";
        EXPECT_FALSE(HasNothingToConvert(one)) << f;
    }

    InputOutputAdditionalData p3;
    p3.files.in[0] = "/in/G0001";
    EXPECT_TRUE(HasNothingToConvert(p3));
    p3.files.out[5] = " "; // blanks count on pages 3 and 4
    EXPECT_FALSE(HasNothingToConvert(p3));
    InputOutputFiles p4;
    p4.out[0] = "/out/G";
    // Mirror of page 3: there an input alone was not enough, here an output alone is not.
    EXPECT_TRUE(HasNothingToConvert(p4));
    p4.in[3] = " ";
    EXPECT_FALSE(HasNothingToConvert(p4));

    TavCorvFilesData p5;
    p5.names[TavCorvFilesData::KeloOut] = "/out/G";
    p5.names[TavCorvFilesData::IonIn] = "/in/ION07.123";
    EXPECT_TRUE(HasNothingToConvert(p5));
    p5.names[TavCorvFilesData::EIn] = "/in/E";
    EXPECT_FALSE(HasNothingToConvert(p5));

    CorvTavFilesData p6;
    p6.names[CorvTavFilesData::BOut] = "/out/B";
    p6.names[CorvTavFilesData::KeloIn] = "\t ";
    EXPECT_TRUE(HasNothingToConvert(p6));

    // An item beyond the records has nothing to convert.
    std::vector<TavRinFilesData> records(1);
    records[0].names[TavRinFilesData::BIn] = "/in/B";
    EXPECT_FALSE(ItemHasNothingToConvert(records, 0));
    // With one record, 1 lies just past the end and -1 before the start; both must answer true.
    EXPECT_TRUE(ItemHasNothingToConvert(records, 1));
    EXPECT_TRUE(ItemHasNothingToConvert(records, -1));
}

TEST(ConverterFileLists, ColoursOfAnItem)
{
    struct Case {
        bool selected, nothing;
        ItemColours want;
        bool deselect;
    };
    // Grey wins over the highlight: a selected item with nothing to convert looks like an
    // unselected one, and it is the one case that asks for deselection.
    const Case cases[] = {
        {false, false, {ColourRole::Black, ColourRole::Window}, false},
        {false, true, {ColourRole::Grey, ColourRole::Window}, false},
        {true, false, {ColourRole::Window, ColourRole::Highlight}, false},
        {true, true, {ColourRole::Grey, ColourRole::Window}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseItemColours(c.selected, c.nothing), c.want) << c.selected << c.nothing;
        EXPECT_EQ(DeselectAfterDrawing(c.selected, c.nothing), c.deselect);
    }
    // COLORREF 0x500000 / 0x505050 on pages 1 and 5, 0x800000 / 0x808080 elsewhere.
    for (int page = 1; page <= 6; ++page) {
        const ListPalette p = PaletteOfPage(page);
        const bool dark = page == 1 || page == 5;
        // A COLORREF is laid out as 0x00BBGGRR, so 0x500000 is pure blue, Rgb{0, 0, 0x50}.
        EXPECT_EQ(p.highlight, (Rgb{0, 0, static_cast<std::uint8_t>(dark ? 0x50 : 0x80)})) << page;
        const auto g = static_cast<std::uint8_t>(dark ? 0x50 : 0x80);
        EXPECT_EQ(p.grey, (Rgb{g, g, g})) << page;
    }
}

TEST(ConverterFileLists, ItemsSortWithoutRegardToCaseThenByBytes)
{
    // By bytes 'b' (0x62) comes after 'B' (0x42), which would give the opposite sign; without case
    // the names first differ at a against b.
    EXPECT_LT(CompareNames("bsitea07.123", "BSITEB07.123"), 0);
    EXPECT_GT(CompareNames("c", "B"), 0);
    EXPECT_LT(CompareNames("ab", "ABC"), 0);
    // Names that differ only in case keep a fixed order, upper case first.
    EXPECT_LT(CompareNames("BSITEA07.123", "bsitea07.123"), 0);
    EXPECT_GT(CompareNames("bsitea07.123", "BSITEA07.123"), 0);
    EXPECT_EQ(CompareNames("x", "x"), 0);
}

} // namespace

}  // namespace converter_core_file_lists_tests
