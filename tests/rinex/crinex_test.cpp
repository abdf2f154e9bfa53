#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rinex/crinex.h"

namespace rinex_crinex_tests {

using crinex::CompactArc;
using crinex::CompactDecoder;
using crinex::DecompressField;

namespace {

// Feeds one field per epoch to a single arc, as successive data lines would.
double Feed(CompactArc* arc, const char* field)
{
    bool empty = false;
    DecompressField(field, 0, arc, &empty);
    return arc->Value();
}

} // namespace

TEST(CrinexArc, ThirdOrderArcRestoresValues)
{
    // Independent truth: x(k) rebuilt by hand from the stated differences.
    // x0 = 25000000; first difference 100; second -40 (so first diff 60);
    // third 6 (second diff -34, first 26); third 1 (second -33, first -7).
    CompactArc arc;
    arc.Clear();
    const char* fields[] = {"3&25000000", "100", "-40", "6", "1"};
    const double expected[] = {25000000, 25000100, 25000160, 25000186, 25000179};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Feed(&arc, fields[k]), expected[k]) << k;
    EXPECT_EQ(arc.Value() / 1000.0, 25000.179);
}

TEST(CrinexArc, OrdersZeroAndHigh)
{
    CompactArc arc;
    arc.Clear();
    // Order 0: every field is the value itself.
    EXPECT_EQ(Feed(&arc, "0&7"), 7);
    EXPECT_EQ(Feed(&arc, "-3"), -3);
    // Order 5 (above what older state tables held) on a quadratic: x = k^2.
    // Differences: 1, 2, then 0 for third and higher orders.
    EXPECT_EQ(Feed(&arc, "5&0"), 0);
    EXPECT_EQ(Feed(&arc, "1"), 1);
    EXPECT_EQ(Feed(&arc, "2"), 4);
    EXPECT_EQ(Feed(&arc, "0"), 9);
    EXPECT_EQ(Feed(&arc, "0"), 16);
    EXPECT_EQ(Feed(&arc, "0"), 25);
    EXPECT_EQ(Feed(&arc, "0"), 36);
    EXPECT_EQ(Feed(&arc, "0"), 49);
}

TEST(CrinexArc, MalformedInitialisationsAreHarmless)
{
    CompactArc arc;
    arc.Clear();
    Feed(&arc, "3&100");
    // "N&" without a value leaves the arc as it was.
    EXPECT_EQ(Feed(&arc, "3&"), 100);
    // A non-digit order breaks the arc: differences give 0 until a new start.
    EXPECT_EQ(Feed(&arc, "x&5"), 0);
    EXPECT_EQ(Feed(&arc, "7"), 0);
    EXPECT_EQ(Feed(&arc, "1&5"), 5);
    EXPECT_EQ(Feed(&arc, "2"), 7);
}

TEST(CrinexField, SeparatorsAndEmptyFields)
{
    CompactArc a[4];
    for (auto& x : a) x.Clear();
    const std::string line = "3&10  3&30 ";
    bool empty = false;
    std::size_t c = DecompressField(line, 0, &a[0], &empty);
    EXPECT_FALSE(empty);
    EXPECT_EQ(c, 5u);
    c = DecompressField(line, c, &a[1], &empty);
    EXPECT_TRUE(empty);
    c = DecompressField(line, c, &a[2], &empty);
    EXPECT_FALSE(empty);
    EXPECT_EQ(c, line.size());
    // Past the end of the line every field is empty and the cursor stays.
    EXPECT_EQ(DecompressField(line, c, &a[3], &empty), line.size());
    EXPECT_TRUE(empty);
    EXPECT_EQ(a[0].Value(), 10);
    EXPECT_EQ(a[1].Value(), 0);
    EXPECT_EQ(a[2].Value(), 30);
}

TEST(CrinexField, Numbers)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"-411138", -411138.0},
        {"+25", 25.0},
        {"131857102133", 131857102133.0},
        {"999999999999999999", 999999999999999999.0},   // 18 digits: integer path
        {"1234567890123456789012", 1234567890123456789012.0},  // through the column reader
        {"1.5", 1.5},
        {"2D3", 2000.0},
        {"-", 0.0},
        {"12a", 0.0},
        {"", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crinex::FieldNumber(c.text), c.value) << c.text;
        // The same number as an order-0 difference inside a data line, with a
        // following field that must stay in step.
        if (c.text[0] == '\0') continue;
        CompactArc arc[2];
        arc[0].Start(0, 7.0);
        arc[1].Clear();
        const std::string line = std::string(c.text) + " 3&42";
        bool empty = false;
        const std::size_t next = DecompressField(line, 0, &arc[0], &empty);
        EXPECT_EQ(next, std::strlen(c.text) + 1) << c.text;
        DecompressField(line, next, &arc[1], &empty);
        EXPECT_EQ(arc[0].Value(), c.value) << c.text;
        EXPECT_EQ(arc[1].Value(), 42.0) << c.text;
    }
}

TEST(CrinexEpochLine, Version1TextDifference)
{
    CompactDecoder d;
    d.SetVersion1(true);
    const std::string first = "&21 12 21  0  0  0.0000000  0  3G07G08R10";
    std::string_view e = d.ApplyEpochLine(first);
    EXPECT_EQ(e, " 21 12 21  0  0  0.0000000  0  3G07G08R10");
    // A blank and "1" changes column 2 only; '&' blanks a column; a longer
    // line extends the epoch line.
    e = d.ApplyEpochLine(" 1");
    EXPECT_EQ(e, " 11 12 21  0  0  0.0000000  0  3G07G08R10");
    std::string diff(45, ' ');
    diff[17] = '3';         // seconds 0 -> 3
    diff[32] = '&';         // first satellite letter blanked
    diff.replace(42, 3, "G11");
    e = d.ApplyEpochLine(diff);
    EXPECT_EQ(e, " 11 12 21  0  0  3.0000000  0  3 07G08R10 G11");
}

TEST(CrinexEpochLine, Version3FullLineResetsAndTruncates)
{
    CompactDecoder d;
    d.SetVersion1(false);
    d.ApplyEpochLine("> 2022 01 01  0  0  0.0000000  0  2      G08G10");
    std::string_view e = d.ApplyEpochLine("> 2022 01 01  0  0 30.0000000  0  1      R01");
    EXPECT_EQ(e, "  2022 01 01  0  0 30.0000000  0  1      R01");
    // An over-long line is cut at the buffer's size without overrun.
    std::string huge(crinex::kMaxEpochLine + 500, 'G');
    huge[0] = '>';
    EXPECT_EQ(d.ApplyEpochLine(huge).size(), static_cast<std::size_t>(crinex::kMaxEpochLine));
}

TEST(CrinexDataLine, FieldsThenFlags)
{
    // Version 1.0, ten types, taken from a real station file: the flag string
    // " 645" gives LLI blank / SSI 6 for type 0 and LLI 4 / SSI 5 for type 1.
    CompactDecoder d;
    d.SetVersion1(true);
    const std::string line =
        "3&131857102133 3&102745756542 3&25091572300   3&25091565600 3&-411138 3&-320373 3&37350 3&35300  645 7";
    d.ApplyDataLine(7, 10, line);
    EXPECT_EQ(d.Value(7, 0), 131857102133.0);
    EXPECT_EQ(d.Value(7, 1), 102745756542.0);
    EXPECT_EQ(d.Value(7, 3), 0.0);
    EXPECT_EQ(d.Value(7, 5), 25091565600.0);
    EXPECT_EQ(d.Value(7, 9), 35300.0);
    EXPECT_EQ(d.Lli(7, 0), ' ');
    EXPECT_EQ(d.Ssi(7, 0), '6');
    EXPECT_EQ(d.Lli(7, 1), '4');
    EXPECT_EQ(d.Ssi(7, 1), '5');
    EXPECT_EQ(d.Ssi(7, 2), '7');
    // Next epoch: differences 1 and 2, eight empty fields, then the flag
    // difference "&  9": '&' clears LLI 0, blanks leave SSI 0 and LLI 1, and
    // SSI 1 becomes 9.  The empty field of type 2 clears its arc and, in
    // version 1.0, its flags.
    d.ApplyDataLine(7, 10, "1 2         &  9");
    EXPECT_EQ(d.Value(7, 0), 131857102134.0);
    EXPECT_EQ(d.Value(7, 1), 102745756544.0);
    EXPECT_EQ(d.Value(7, 2), 0.0);
    EXPECT_EQ(d.Lli(7, 0), ' ');
    EXPECT_EQ(d.Ssi(7, 0), '6');
    EXPECT_EQ(d.Lli(7, 1), '4');
    EXPECT_EQ(d.Ssi(7, 1), '9');
    EXPECT_EQ(d.Ssi(7, 2), ' ');
}

TEST(CrinexDataLine, ExtraTypesAreParsedAndDropped)
{
    CompactDecoder d;
    d.SetVersion1(false);
    std::string line;
    for (int i = 0; i < 25; ++i) line += "0&" + std::to_string(i + 1) + " ";
    line += "&&&8";
    d.ApplyDataLine(96, 25, line);
    EXPECT_EQ(d.Value(96, 0), 1.0);
    EXPECT_EQ(d.Value(96, 19), 20.0);
    EXPECT_EQ(d.Ssi(96, 1), '8');
    EXPECT_EQ(d.Lli(96, 0), ' ');
}

TEST(CrinexFlags, SatellitesLeavingLoseFlagsButKeepArcs)
{
    CompactDecoder d;
    d.SetVersion1(false);
    d.ApplyDataLine(5, 1, "3&100 38");
    d.ApplyDataLine(6, 1, "3&200 18");
    bool keep[crinex::kArcSatellites] = {};
    keep[5] = true;  // SatNumber 6 stays
    d.BlankFlagsExcept(keep);
    EXPECT_EQ(d.Lli(5, 0), ' ');
    EXPECT_EQ(d.Ssi(5, 0), ' ');
    EXPECT_EQ(d.Lli(6, 0), '1');
    EXPECT_EQ(d.Value(5, 0), 100.0);
    d.Reset();
    EXPECT_EQ(d.Value(6, 0), 0.0);
    EXPECT_EQ(d.Lli(6, 0), ' ');
}

}  // namespace rinex_crinex_tests
