/*
 * Checks the program's texts: the built-in table, the mapping from conversion status codes to
 * string ids, and a language library that replaces texts one by one. A status text can be reached
 * through StatusStringId and BuiltInString or through ConversionStatusText, and the tests hold the
 * two equal. The codes that must have a text are parsed at run time from the header that
 * NEP_STATUS_HEADER names, then tried on the table and on NepconvStatusText.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "converter/core/string_table.h"
#include "converter/shared/status_text.h"
#include "nep/status.h"
#include "nepconv_text.h"

namespace converter_core_string_table_tests {

namespace {

using namespace fmconv;

TEST(ConverterStrings, BuiltInTable)
{
    EXPECT_EQ(std::string(BuiltInString(kStrConfigExtension)), ".CFG");
    EXPECT_EQ(std::string(BuiltInString(kStrLogExtension)), ".LOG");
    EXPECT_EQ(std::string(BuiltInString(kStrReplaceExisting)), "File %s\n already exists.\nReplace existing file?");
    EXPECT_EQ(std::string(BuiltInString(753)) + BuiltInString(749), "Tavrune B-files(B*.*)");
    EXPECT_EQ(std::string(BuiltInString(760)) + BuiltInString(752), "All files(*.*)");
    EXPECT_EQ(std::string(BuiltInString(829)) + BuiltInString(830), "KELO Raw Data files(G*.*)");
    EXPECT_EQ(std::string(BuiltInString(kStrMetLine)).size(), 122u);
    // An id without a text gives an empty string and not null, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(BuiltInString(1), "");
    EXPECT_STREQ(BuiltInString(784), "");

    // The status comments are the command-line host's texts under their ids.
    EXPECT_EQ(StatusStringId(1), 221);
    EXPECT_EQ(StatusStringId(44), 828);
    EXPECT_EQ(StatusStringId(50), 852);
    EXPECT_STREQ(BuiltInString(700), "Error opening B-File.");
    int withText = 0;
    // The range runs past both ends of the codes that have texts, so the check works both ways: an
    // id exists exactly when the text is not empty.
    for (int code = -2; code <= 60; ++code) {
        const int id = StatusStringId(code);
        EXPECT_EQ(id != 0, *ConversionStatusText(code) != '\0') << code;
        if (id != 0) {
            ++withText;
            EXPECT_STREQ(BuiltInString(id), ConversionStatusText(code)) << code;
        }
    }
    // This total must be raised when a code in the range gains a text.
    EXPECT_EQ(withText, 48);

    int count = 0;
    const int* ids = BuiltInStringIds(&count);
    std::set<int> unique(ids, ids + count);
    // A repeated id would make the set smaller than the count.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_STRNE(BuiltInString(ids[i]), "") << ids[i];
}

// The codes the job can end with, read from the header that numbers them, so
// that a code added there is checked here without a list to keep.
std::set<int> JobStatusCodes()
{
    std::ifstream in(NEP_STATUS_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<int> codes;
    // Group 1 is the number. An enumerator without an explicit decimal value is not matched, so
    // new codes need one to be checked.
    const std::regex value(R"(\bkStatus\w+\s*=\s*(-?[0-9]+))");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), value); it != std::sregex_iterator(); ++it)
        if (const int code = std::stoi((*it)[1]); code > 0) codes.insert(code);
    return codes;
}

// Both hosts say what went wrong for every code; "Unknown error." with the
// number is left for numbers the job never gives.
TEST(ConverterStrings, EveryStatusOfTheJobHasATextInBothHosts)
{
    const std::set<int> codes = JobStatusCodes();
    // An unreadable header would give an empty set, and the loop below would then pass without
    // checking anything. Finding three known codes rules that out.
    for (int code : {kStatusUnknownDataType, kStatusNoMetStation, kStatusChipNoEpoch})
        ASSERT_TRUE(codes.count(code)) << "the header was not read: " << code;
    // A text is a code's own if it is not empty and does not fall back on "Unknown error"; only
    // kStatusUnknownError itself may say that.
    const auto isOwn = [](const std::string& text, int code) {
        return !text.empty() && (code == kStatusUnknownError || text.find("Unknown error") == std::string::npos);
    };
    for (int code : codes) {
        const int id = StatusStringId(code);
        EXPECT_NE(id, 0) << code;
        EXPECT_TRUE(isOwn(BuiltInString(id), code)) << code << ": " << BuiltInString(id);
        EXPECT_TRUE(isOwn(NepconvStatusText(code), code)) << code << ": " << NepconvStatusText(code);
    }
}

TEST(ConverterStrings, LanguageLibraryOverridesTextByText)
{
    const StringTable own;
    EXPECT_FALSE(own.HasLanguageLibrary());
    EXPECT_EQ(own.Get(783), "Sa&ve");

    const StringTable translated(NEP_FAKE_LANGUAGE_LIBRARY);
    ASSERT_TRUE(translated.HasLanguageLibrary());
    EXPECT_EQ(translated.Get(783), "Speichern");
    // The two escapes are the UTF-8 bytes of a capital O with umlaut. The literal is split because
    // the following "ff" would otherwise be read as more hex digits.
    EXPECT_EQ(translated.Get(700), "Fehler beim \xC3\x96" "ffnen der B-Datei.");
    EXPECT_EQ(translated.Get(782), "&Cancel"); // the library has no text: the program's
    EXPECT_EQ(translated.Get(5), "");

    // None of these paths may count as a library, and lookups must then give the same text as a
    // table built without a path.
    for (const std::string& path : {std::string("/nonexistent/libfmconvlang.so"), std::string(NEP_NO_LOOKUP_LIBRARY),
                                   std::string()}) {
        const StringTable fallback(path);
        EXPECT_FALSE(fallback.HasLanguageLibrary()) << path;
        EXPECT_EQ(fallback.Get(783), "Sa&ve") << path;
    }
    EXPECT_EQ(StringTable::LanguageLibraryBeside("/opt/fmconv/bin/fmconv"), "/opt/fmconv/bin/libfmconvlang.so");
}

} // namespace

}  // namespace converter_core_string_table_tests
