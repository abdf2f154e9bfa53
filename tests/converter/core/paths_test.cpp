/*
 * Pins down the string rules for raw and RINEX file names, paths, file patterns and bounded
 * copying, with no file access. Path helpers and the pattern matcher run through tables of inputs
 * and expected results, so a new rule is usually one more row. The copy and last-character helpers
 * are checked step by step because they edit a buffer or string in place and must treat a
 * multi-byte UTF-8 character as one unit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "converter/core/paths.h"
#include "converter/core/text.h"
#include "converter/shared/names.h"

namespace converter_core_paths_tests {

namespace {

using fmconv::AppendSlash;
using fmconv::GetDirectoryPart;
using fmconv::GetFileNamePart;
using fmconv::IsAbsolutePath;
using fmconv::MatchFileName;
using fmconv::StripParentheses;

// Turns a yes/no answer into text, so that predicates fit the same expected-string column as the
// other helpers.
std::string Bool(bool b)
{
    return b ? "true" : "false";
}

// AppendSlash edits its argument in place, so this works on a by-value copy and returns it,
// leaving the table's input as written.
std::string Appended(std::string s)
{
    AppendSlash(s);
    return s;
}

// The documented examples of the name and path helpers, with '/' paths in
// place of drive and backslash paths.
TEST(ConverterPaths, DocumentedExamples)
{
    using Helper = std::function<std::string(const std::string&)>;
    // BSITEA07.123 splits into site SITE, session A, year 07 and day 123. Session A becomes 1,
    // while J and 0 stay as they are. The final ? holds the place of the type letter, and a day
    // that is not three characters long gives an empty name.
    const Helper rinexName = [](const std::string& s) { return MakeRinexNameFromTav(s); };
    // A raw name is replaced by ION with the same year and day, but a name whose extension is a
    // type letter and year only has that letter changed to I. Other names come back unchanged.
    const Helper ionName = [](const std::string& s) { return MakeIonFileName(s); };
    const Helper absolute = [](const std::string& s) { return Bool(IsAbsolutePath(s)); };
    // The directory keeps its trailing slash, so directory plus file name gives back the path.
    const Helper dirPart = [](const std::string& s) { return GetDirectoryPart(s); };
    const Helper namePart = [](const std::string& s) { return GetFileNamePart(s); };
    // The text runs from the first opening to the last closing parenthesis, which is why inner
    // ones survive in "x ) and (y". An empty pair leaves the input whole.
    const Helper strip = [](const std::string& s) { return StripParentheses(s); };
    // An empty path must stay empty, since a lone slash would turn it into the root folder.
    const Helper slash = [](const std::string& s) { return Appended(s); };
    struct Case {
        const char* helper;
        const Helper* fn;
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"MakeRinexNameFromTav", &rinexName, "BSITEA07.123", "SITE1231.07?"},
        // Letter case is kept, never raised.
        {"MakeRinexNameFromTav", &rinexName, "bsitea07.123", "site1231.07?"},
        {"MakeRinexNameFromTav", &rinexName, "BSITEJ07.123", "SITE123J.07?"},
        {"MakeRinexNameFromTav", &rinexName, "BSITE007.123", "SITE1230.07?"},
        {"MakeRinexNameFromTav", &rinexName, "BSITEA07.12", ""},
        {"MakeRinexNameFromTav", &rinexName, "BSITEA07.1234", ""},
        {"MakeIonFileName", &ionName, "/data/gnss/BSITEA07.123", "/data/gnss/ION07.123"},
        {"MakeIonFileName", &ionName, "/data/gnss/site.e07", "/data/gnss/site.I07"},
        {"MakeIonFileName", &ionName, "/data/gnss/SITE.B07", "/data/gnss/SITE.I07"},
        {"MakeIonFileName", &ionName, "/d/x.txt", "/d/x.txt"},
        {"IsAbsolutePath", &absolute, "/data/x", "true"},
        {"IsAbsolutePath", &absolute, "//server/share", "true"},
        {"IsAbsolutePath", &absolute, "C:x", "false"},
        {"IsAbsolutePath", &absolute, "data/x", "false"},
        {"IsAbsolutePath", &absolute, "", "false"},
        {"GetDirectoryPart", &dirPart, "BSITEA07.123", ""},
        {"GetDirectoryPart", &dirPart, "/", "/"},
        {"GetDirectoryPart", &dirPart, "/data/gnss/BSITEA07.123", "/data/gnss/"},
        {"GetFileNamePart", &namePart, "/data/gnss/BSITEA07.123", "BSITEA07.123"},
        {"GetFileNamePart", &namePart, "BSITEA07.123", "BSITEA07.123"},
        {"GetFileNamePart", &namePart, "/data/", ""},
        {"StripParentheses", &strip, "Files (b*.*)", "b*.*"},
        {"StripParentheses", &strip, "Files ()", "Files ()"},
        {"StripParentheses", &strip, "  b*.*  ", "b*.*"},
        {"StripParentheses", &strip, "A ( x ) and (y) ", "x ) and (y"},
        {"AppendSlash", &slash, "/data", "/data/"},
        {"AppendSlash", &slash, "/data/", "/data/"},
        {"AppendSlash", &slash, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ((*c.fn)(c.in), c.want) << c.helper << "(\"" << c.in << "\")";
}

TEST(ConverterPaths, MatchFileNamePatterns)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"BSITEA07.123", "B*.*", true},
        {"b1.x", "B*.*", true},
        {"BSITEA07", "B*.*", true}, // the star fits an empty extension
        {"ESITEA07.123", "B*.*", false},
        {"BSITEA07", "B*", true},
        {"BSITEA07.123", "B*", false},
        {"SITE1230.07O", "*.??O", true},
        {"site1230.07o", "*.??O", true},
        {"site1230.07n", "*.??O", false},
        {"site1230.7o", "*.??O", false},
        {"site1230.107o", "*.??O", false},
        {"G12abc.dat", "G(D)(D)*.*", true},
        {"g12.dat", "g(d)(d)*.*", true},
        {"G1abc.dat", "G(D)(D)*.*", false},
        {"Gx2abc.dat", "G(D)(D)*.*", false},
        {"anything", "\"*", false},
        {"A\"B", "A\"B", false},
        {"AXXB.txt", "A*B*C.*", true}, // a second star cuts the part before it
        {"AXXBC.txt", "A*B*C.*", false},
        {"AB.txt", "A*B*C.*", true},
        {"  BSITEA07.123 ", " B*.* ", true},
        {"x", "*.*", true},
        {"", "*", true},
        {"ion07.123", "ION*.*", true},
        {"B.1", "?.(D)", true},
        {"B.a", "?.(D)", false},
        {"BC.1", "?.(D)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchFileName(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(ConverterText, CopyStringFillsAndNeverSplitsACharacter)
{
    char slot[261];
    // Filled with x first, so any zero found later must have been written by the copy.
    std::memset(slot, 'x', sizeof slot);
    fmconv::CopyString(slot, std::string(300, 'a'), sizeof slot);
    EXPECT_EQ(std::strlen(slot), 260u);
    EXPECT_EQ(slot[260], '\0');

    char small[8];
    std::memset(small, 'x', sizeof small);
    fmconv::CopyString(small, "ab", sizeof small);
    // The rest of the buffer is zeroed, not just the byte after the text.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(small[i], '\0') << i;

    // "aaaaa" + U+00E9 (2 bytes) + U+20AC (3 bytes): the cut falls inside each.
    const std::string text = "aaaaa\xC3\xA9\xE2\x82\xAC";
    fmconv::CopyString(small, text, 7); // room for 6 bytes: the e-acute is cut whole
    EXPECT_STREQ(small, "aaaaa");
    fmconv::CopyString(small, text, 8); // 7 bytes: the euro sign does not fit
    EXPECT_STREQ(small, "aaaaa\xC3\xA9");
}

TEST(ConverterText, SetLastCharReplacesTheWholeLastCharacter)
{
    std::string s = "SITE1231.07?";
    fmconv::SetLastChar(s, 'O');
    EXPECT_EQ(s, "SITE1231.07O");
    // The euro sign is three bytes; replacing only the last would leave a broken sequence before
    // the n.
    s = "ab\xE2\x82\xAC";
    fmconv::SetLastChar(s, 'n');
    EXPECT_EQ(s, "abn");
    // An empty string has no character to replace, and none is added.
    s.clear();
    fmconv::SetLastChar(s, 'n');
    EXPECT_EQ(s, "");
}

} // namespace

}  // namespace converter_core_paths_tests
