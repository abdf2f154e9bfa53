/*
 * Checks how output names are derived from a raw file name and how status codes become text. The
 * functions are tested on strings alone, and no files are created. MakeRinexNameFromTav leaves a
 * '?' where RinexOutputName puts the type letter.
 */
#include <gtest/gtest.h>

#include "converter/shared/names.h"
#include "converter/shared/status_text.h"

namespace converter_names_tests {

TEST(ConverterNames, RinexNameFromRawName)
{
    struct Case {
        const char* raw;
        const char* base;
    };
    const Case cases[] = {
        {"BSITEA07.123", "SITE1231.07?"}, {"bsitea07.123", "site1231.07?"}, {"BSITEJ07.123", "SITE123J.07?"},
        {"BSITE007.123", "SITE1230.07?"}, {"BSITEI99.001", "SITE0019.99?"}, {"BSITEA7.123", ""},
        {"BSITEA007.123", ""},            {"BSITEA07_123", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeRinexNameFromTav(c.raw), c.base) << c.raw;
    EXPECT_EQ(RinexOutputName("BSITEA06.123", 'O'), "SITE1231.06O");
    // The type letter takes the case of the raw name, so 'N' comes out as 'n'.
    EXPECT_EQ(RinexOutputName("bsitea06.123", 'N'), "site1231.06n");
}

TEST(ConverterNames, IonFileName)
{
    EXPECT_EQ(MakeIonFileName("/data/BSITEA07.123"), "/data/ION07.123");
    // Here the type letter stands in the extension, so only that letter changes. A name of neither
    // form comes back unchanged.
    EXPECT_EQ(MakeIonFileName("/data/site.e07"), "/data/site.I07");
    EXPECT_EQ(MakeIonFileName("short.txt"), "short.txt");
}

TEST(ConverterNames, StatusTexts)
{
    EXPECT_STREQ(ConversionStatusText(5), "Error opening B-File.");
    EXPECT_STREQ(ConversionStatusText(32), "Conversion aborted.");
    EXPECT_STREQ(ConversionStatusText(44), "Error: invalid week number, or epochs out of time order.");
    EXPECT_STREQ(ConversionStatusText(41), "no meteorological data in the input");
    for (int code : {0, 33, 34, 1000, -2}) EXPECT_STREQ(ConversionStatusText(code), "") << code;
    EXPECT_STREQ(ConversionStatusText(49), "Error: the file ends inside an epoch; its complete epochs were converted.");
    EXPECT_STREQ(ConversionStatusText(50),
                 "Error: the observation dates disagree with the navigation data; no date was moved.");
    for (int code : {51, 1000}) EXPECT_STREQ(ConversionStatusText(code), "") << code;
    // A code without a text of its own is never an empty comment.
    EXPECT_EQ(ConversionStatusComment(5), "Error opening B-File.");
    for (int code : {33, 1000, -2})
        EXPECT_EQ(ConversionStatusComment(code), "Unknown error. " + std::to_string(code)) << code;
}

}  // namespace converter_names_tests
