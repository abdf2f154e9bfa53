#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/core/text.h"

namespace converter_core_text_tests {

namespace {

using fmconv::FieldValue;
using fmconv::FillFields;

// printf and strtof of the C library in the "C" locale are the reference.
TEST(ConverterText, NumbersAgreeWithTheCLibrary)
{
    std::setlocale(LC_NUMERIC, "C");
    const double values[] = {0.0, 1010.0, 990.45, -273.0, 100000.0, 0.05, 0.15, 2.5, -0.04, 123456.789};
    const int widths[] = {5, 6, 8, 9};
    for (double v : values)
        for (int w : widths)
            for (int p : {0, 1, 4}) {
                char ref[64];
                std::snprintf(ref, sizeof ref, "%*.*f", w, p, v);
                EXPECT_EQ(fmconv::FormatFixed(v, w, p), ref) << v << " " << w << "." << p;
            }
    const char* texts[] = {"990.5", " -5", "+2.5e2", ".5", "1e3x", "12abc", "  7"};
    for (const char* t : texts) {
        const auto got = fmconv::ScanFloat(t);
        ASSERT_TRUE(got.has_value()) << t;
        EXPECT_EQ(*got, std::strtof(t, nullptr)) << t;
    }
    for (const char* t : {"", "   ", "abc", "-", ".", "inf", "nan", "e5"}) EXPECT_FALSE(fmconv::ScanFloat(t)) << t;
    const std::pair<const char*, int> ints[] = {{"2004", 2004}, {" -12", -12},        {"+7", 7},
                                                {"31x", 31},     {"abc", 0},          {"", 0},
                                                {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const auto& [t, want] : ints) EXPECT_EQ(fmconv::ReadInt(t), want) << t;
}

TEST(ConverterText, FillFieldsNeverActsAsPrintf)
{
    // The overwrite question with a name that holds printf fields itself.
    EXPECT_EQ(FillFields("File %s\n already exists.", {FieldValue(std::string("/d/%s%n.05o"))}),
              "File /d/%s%n.05o\n already exists.");
    EXPECT_EQ(FillFields("%4d:%2d|%-4s|%6.1f|100%%", {FieldValue(7LL), FieldValue(3LL), FieldValue(std::string("ab")),
                                                       FieldValue(1010.04)}),
              "   7: 3|ab  |1010.0|100%");
    EXPECT_EQ(FillFields("%02d:%02d|%03d|%-03d", {FieldValue(7LL), FieldValue(12LL), FieldValue(-5LL), FieldValue(4LL)}),
              "07:12|-05|4  ");
    // A translation with more fields than values, or fields of another kind.
    EXPECT_EQ(FillFields("%s-%s-%d", {FieldValue(std::string("a"))}), "a--");
    EXPECT_EQ(FillFields("%d %s %f", {FieldValue(2.7), FieldValue(5LL), FieldValue(std::string("1.5"))}),
              "2 5 1.500000");
    // Conversions it does not fill stay as text; huge widths are bounded.
    EXPECT_EQ(FillFields("%n%x%", {}), "%n%x%");
    EXPECT_LE(FillFields("%99999999d", {FieldValue(1LL)}).size(), 1000u);
}

} // namespace

}  // namespace converter_core_text_tests
