/*
 * Pins down how the texts of a meteorological record's ten fields are checked and converted. Two
 * table-driven tests pass typed text to CheckMetField and CheckDayOfMonth and compare the text to
 * show and whether to beep. The third follows one record through the editor: MetEditorTexts turns
 * values into texts, some are changed, and MetEditorWriteBack stores them in the same record.
 */
#include <gtest/gtest.h>

#include <string>

#include "converter/core/met_editor.h"

namespace converter_core_met_editor_tests {

namespace {

using namespace fmconv;

// An out-of-range number moves to the nearer bound with a beep, so month 13 becomes 12 and hour -1
// becomes 0, while accepted text comes back as typed, leading blank included. Empty text falls
// back to a default that need not be the lower bound: pressure gives 0, not -10000. It beeps for
// year and day but not for hour, pressure or humidity.
TEST(ConverterMetEditor, FieldCorrections)
{
    struct Case {
        MetField field;
        const char* typed;
        const char* shown;
        bool beep;
    };
    // The blanks in the expected texts count: a Zwet corrected to 300 must come back six
    // characters wide, an empty humidity five.
    const Case cases[] = {
        {MetField::Year, "2004", "2004", false},
        {MetField::Year, "1979", "1980", true},
        {MetField::Year, "2071", "2037", true}, // the last year the 32-bit time holds
        {MetField::Year, "", "1980", true},
        {MetField::Year, "abc", "1980", true},
        {MetField::Month, "0", "1", true},
        {MetField::Month, "13", "12", true},
        {MetField::Month, " 2", " 2", false},
        {MetField::Day, "32", "31", true},
        {MetField::Day, "", "1", true},
        {MetField::Hour, "", "0", false},
        {MetField::Hour, "   ", "0", false},
        {MetField::Hour, " 5", " 5", false},
        {MetField::Hour, "24", "23", true},
        {MetField::Hour, "-1", "0", true},
        {MetField::Hour, "ab", "0", true},
        {MetField::Minute, "60", "59", true},
        {MetField::Second, "59", "59", false},
        {MetField::Pressure, "990.5", "990.5", false},
        {MetField::Pressure, "200000", "100000", true},
        {MetField::Pressure, "-20000", "-10000", true},
        {MetField::Pressure, "", "     0", false},
        {MetField::Pressure, "x", "     0", true},
        {MetField::RelativeHumidity, "-5", "  0.0", true},
        {MetField::RelativeHumidity, "", "  0.0", false},
        {MetField::RelativeHumidity, "100", "100", false},
        {MetField::Zwet, "400", " 300.0", true},
        {MetField::Zwet, "", "   0.0", false},
        {MetField::DryTemperature, "-300", "-273.0", true},
        {MetField::DryTemperature, "1001", "1000.0", true},
        {MetField::DryTemperature, "", "   0.0", false},
    };
    for (const auto& c : cases) {
        const FieldCheck got = CheckMetField(c.field, c.typed);
        EXPECT_EQ(got.text, c.shown) << static_cast<int>(c.field) << " '" << c.typed << "'";
        EXPECT_EQ(got.beep, c.beep) << static_cast<int>(c.field) << " '" << c.typed << "'";
    }
}

// The last day depends on month and leap year, so February 30 becomes 29 in 2004 and February 31
// becomes 28 in 2001. When the year or month is itself out of range, as 1979 or 13, or the day is
// empty, the day passes unchanged and without a beep.
TEST(ConverterMetEditor, DayOfMonth)
{
    struct Case {
        const char *year, *month, *day, *shown;
        bool beep;
    };
    const Case cases[] = {
        {"2000", "2", "29", "29", false}, {"2004", "2", "29", "29", false}, {"2001", "2", "29", "28", true},
        {"2001", "2", "31", "28", true},  {"2004", "2", "30", "29", true},  {"2001", "4", "31", "30", true},
        {"2001", "12", "31", "31", false}, {"1979", "2", "30", "30", false}, {"2001", "13", "31", "31", false},
        {"2001", "2", "", "", false},
    };
    for (const auto& c : cases) {
        const FieldCheck got = CheckDayOfMonth(c.year, c.month, c.day);
        EXPECT_EQ(got.text, c.shown) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(got.beep, c.beep) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(ConverterMetEditor, OpeningAndWritingBack)
{
    MetFields v{2006, 12, 31, 23, 30, 0, 1010.0f, 20.0f, 50.0f, 0.0f};
    const auto texts = MetEditorTexts(v);
    const std::array<std::string, kMetFieldCount> want = {"2006", "12", "31",    "23",    "30",
                                                          " 0",   "1010.0", " 20.0", " 50.0", "  0.0"};
    EXPECT_EQ(texts, want);
    EXPECT_EQ(MetFieldLimit(MetField::Year), 4);
    EXPECT_EQ(MetFieldLimit(MetField::Second), 3);
    EXPECT_EQ(MetFieldLimit(MetField::Pressure), 7);
    EXPECT_EQ(MetFieldLimit(MetField::RelativeHumidity), 5);

    std::array<std::string, kMetFieldCount> edited = texts;
    // Reading stops at the first character that cannot belong to the number, so this stores 2001.
    edited[0] = "2001x";
    edited[3] = " 7";
    edited[6] = "abc";      // not a number: the value stays
    edited[7] = " -3.5";
    edited[9] = "";         // empty: the value stays too
    MetEditorWriteBack(edited, &v);
    EXPECT_EQ(v.year, 2001);
    EXPECT_EQ(v.hour, 7);
    EXPECT_EQ(v.pressure, 1010.0f);
    EXPECT_EQ(v.dryTemperature, -3.5f);
    EXPECT_EQ(v.zwet, 0.0f);
}

} // namespace

}  // namespace converter_core_met_editor_tests
