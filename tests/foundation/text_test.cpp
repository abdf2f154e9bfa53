/*
 * Checks the text, clock and diagnostic helpers by comparing their results with literals or with
 * what snprintf produces. The number tests run in both directions, from fixed columns to values
 * and from values to fixed-width fields. The process locale, the clock and the diagnostic sink are
 * state shared by the whole process, so the tests that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"

namespace foundation_text_tests {

TEST(Text, ColumnReaderReadsFortranNumbersAndBlanks)
{
    struct Case {
        const char* field;
        // A rejected field must also give 0.0, so value is compared on the failing rows too.
        double value;
        bool ok;
    };
    // A wholly blank field is a valid zero, but a blank between digits, as in "12 34", makes the
    // field bad.
    const Case cases[] = {
        {"1.234567890123D-05", 1.234567890123e-05, true},
        {" -.5D+01", -5.0, true},
        {"   ", 0.0, true},
        {"", 0.0, true},
        {" +12.5", 12.5, true},
        {"3.25d2", 325.0, true},
        {"-0.000000000000E+00", -0.0, true},
        {"1.5E+300", 1.5e300, true},
        {"abc", 0.0, false},
        {"1.2.3", 0.0, false},
        {"12 34", 0.0, false},
        // Not finite numbers are bad fields, whatever from_chars makes of them.
        {"nan", 0.0, false},
        {"-NaN", 0.0, false},
        {"inf", 0.0, false},
        {"+Infinity", 0.0, false},
        {"-inf", 0.0, false},
        {"1.0D+999", 0.0, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so the check fails if ReadDouble leaves it
        // unwritten.
        bool ok = !c.ok;
        double v = text::ReadDouble(c.field, 0, 80, &ok);
        EXPECT_EQ(ok, c.ok) << c.field;
        EXPECT_DOUBLE_EQ(v, c.value) << c.field;
    }
    // Columns past the end of a short line read as blanks.
    EXPECT_EQ(text::ReadDouble("  12", 10, 5), 0.0);
    EXPECT_EQ(text::ReadInt("  2021 1", 0, 6), 2021);
    // The six columns from 6 hold a blank and the 1, then run past the end of the eight-character
    // line.
    EXPECT_EQ(text::ReadInt("  2021 1", 6, 6), 1);
}

TEST(Text, NumbersIgnoreTheProcessLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that old points to.
    std::string saved = old ? old : "C";
    // A failed setlocale changes nothing, so skipping here leaves no locale to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    EXPECT_DOUBLE_EQ(text::ReadDouble("  1.5D+00", 0, 9), 1.5);
    EXPECT_EQ(text::Fixed(-1.25, 8, 3), "  -1.250");
    EXPECT_EQ(text::FortranExp(1234.5, 19, 12), " 0.123450000000D+04");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Text, FormattersMatchPrintfFields)
{
    struct Case {
        double v;
        int w, p;
    };
    const Case cases[] = {{0.0, 14, 3}, {-0.0004, 14, 3}, {123456.789, 14, 3}, {-3.14159, 10, 4}, {99999.5, 14, 4}};
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%*.*f", c.w, c.p, c.v);
        EXPECT_EQ(text::Fixed(c.v, c.w, c.p), buf);
        std::snprintf(buf, sizeof buf, "%*.*E", c.w + 6, c.p, c.v);
        EXPECT_EQ(text::Exp(c.v, c.w + 6, c.p), buf);
    }
    // %g turns to an exponent below 1e-4 or from 1e6 up at its default precision, so 1e-5 gives
    // "1e-05" while 0.000123456789 stays "0.000123457".
    for (double v : {0.0, 0.5, -3.14159265, 100.0, 1234567.0, 1e-5, 0.000123456789}) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", v);
        EXPECT_EQ(text::General(v), buf) << v;
    }
    // Overflowing values are clamped so fixed-column lines keep their width.
    EXPECT_EQ(text::Fixed(123456789012.0, 14, 4), "999999999.9999");
    // The sign uses one of the 14 columns, leaving eight nines before the point instead of nine.
    EXPECT_EQ(text::Fixed(-123456789012.0, 14, 4), "-99999999.9999");
    EXPECT_EQ(text::FortranExp(-1.0, 19, 12), "-0.100000000000D+01");
    EXPECT_EQ(text::FortranExp(0.0, 19, 12), " 0.000000000000D+00");
    EXPECT_EQ(text::FortranExp(-0.0, 19, 12), "-0.000000000000D+00");
    // The mantissa starts with 0., so 1.5e-120 becomes 0.15 with exponent -119. The third exponent
    // digit takes the column of the leading blank.
    EXPECT_EQ(text::FortranExp(1.5e-120, 19, 12), "0.150000000000D-119");
    EXPECT_EQ(text::Exp(1.5e-120, 19, 12, 'D'), "1.500000000000D-120");
    EXPECT_EQ(text::Int(7, 3, true), "007");
    // The width counts the sign, and the zeros go between it and the digits.
    EXPECT_EQ(text::Int(-7, 4, true), "-007");
    EXPECT_EQ(text::Int(42, 5), "   42");
    EXPECT_EQ(text::Left("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text::Left("AB", 4), "AB  ");
    EXPECT_EQ(text::Right("AB", 4), "  AB");
}

TEST(Text, StrCopyNAndTrimmedRange)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The count includes the terminator: 4 copies "abc" plus the null and leaves buf[4] alone.
    StrCopyN(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    char guard[4] = {'g', 'g', 'g', 'g'};
    StrCopyN(guard + 1, "abc", 0);  // n < 1 writes nothing, not before the buffer
    EXPECT_EQ(guard[0], 'g');
    EXPECT_EQ(guard[1], 'g');
    int b = -1, e = -1;
    // The range is half open: b is the first nonblank and e is one past the last.
    GetTrimmedRange("  ab  ", &b, &e);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(e, 4);
    GetTrimmedRange("    ", &b, &e);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(e, 4);
    std::string longText(300, ' ');
    longText[280] = 'z';
    GetTrimmedRange(longText.c_str(), &b, &e);  // only the first 256 characters count
    EXPECT_EQ(b, 256);
    EXPECT_EQ(e, 256);
}

// A derived name's letter follows the case of the letter it replaces; a
// replaced character without case leaves the caller's letter.
TEST(Text, DerivedLetterTakesTheReplacedLettersCase)
{
    const struct {
        char replaced, letter, want;
    } cases[] = {
        {'o', 'N', 'n'}, {'O', 'N', 'N'}, {'o', 'n', 'n'}, {'O', 'n', 'N'}, {'b', 'E', 'e'}, {'B', 'e', 'E'},
        {'z', 'A', 'a'}, {'A', 'z', 'Z'}, {'5', 'N', 'N'}, {'5', 'n', 'n'}, {'?', 'O', 'O'}, {'_', 'o', 'o'},
        {'o', '1', '1'}, {'\xE9', 'N', 'N'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::InCaseOf(c.replaced, c.letter), c.want) << c.replaced << " " << c.letter;
}

TEST(Text, FixedClockAndDiagnosticSink)
{
    UtcDateTime when;
    when.year = 2021;
    when.month = 2;
    when.day = 3;
    FixClock(when);
    EXPECT_EQ(CurrentUtc().year, 2021);
    EXPECT_EQ(CurrentUtc().day, 3);
    // Without this, later tests in the same process would still see the fixed date.
    ReleaseClock();
    EXPECT_GE(CurrentUtc().year, 2024);

    std::string seen;
    auto old = SetDiagnosticSink([&](std::string_view t, DiagStream) { seen.append(t); });
    Diagnostic("Bad Line: x");
    // The lambda holds seen by reference, so it must be replaced before seen goes out of scope.
    SetDiagnosticSink(old);
    EXPECT_EQ(seen, "Bad Line: x");
}

}  // namespace foundation_text_tests
