#include <gtest/gtest.h>

#include <set>
#include <string>

#include "converter/core/string_table.h"
#include "converter/shared/status_text.h"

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
    EXPECT_EQ(std::string(BuiltInString(kStrMetLine)).size(), 117u);
    EXPECT_STREQ(BuiltInString(1), "");
    EXPECT_STREQ(BuiltInString(784), "");

    // The status comments are the command-line host's texts under their ids.
    EXPECT_EQ(StatusStringId(1), 221);
    EXPECT_EQ(StatusStringId(44), 828);
    EXPECT_EQ(StatusStringId(50), 844);
    EXPECT_STREQ(BuiltInString(700), "Error opening B-File.");
    int withText = 0;
    for (int code = -2; code <= 51; ++code) {
        const int id = StatusStringId(code);
        EXPECT_EQ(id != 0, *ConversionStatusText(code) != '\0') << code;
        if (id != 0) {
            ++withText;
            EXPECT_STREQ(BuiltInString(id), ConversionStatusText(code)) << code;
        }
    }
    EXPECT_EQ(withText, 40);

    int count = 0;
    const int* ids = BuiltInStringIds(&count);
    std::set<int> unique(ids, ids + count);
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_STRNE(BuiltInString(ids[i]), "") << ids[i];
}

TEST(ConverterStrings, LanguageLibraryOverridesTextByText)
{
    const StringTable own;
    EXPECT_FALSE(own.HasLanguageLibrary());
    EXPECT_EQ(own.Get(783), "Sa&ve");

    const StringTable translated(NEP_FAKE_LANGUAGE_LIBRARY);
    ASSERT_TRUE(translated.HasLanguageLibrary());
    EXPECT_EQ(translated.Get(783), "Speichern");
    EXPECT_EQ(translated.Get(700), "Fehler beim \xC3\x96" "ffnen der B-Datei.");
    EXPECT_EQ(translated.Get(782), "&Cancel"); // the library has no text: the program's
    EXPECT_EQ(translated.Get(5), "");

    for (const std::string& path : {std::string("/nonexistent/libfmconvlang.so"), std::string(NEP_NO_LOOKUP_LIBRARY),
                                   std::string()}) {
        const StringTable fallback(path);
        EXPECT_FALSE(fallback.HasLanguageLibrary()) << path;
        EXPECT_EQ(fallback.Get(783), "Sa&ve") << path;
    }
    EXPECT_EQ(StringTable::LanguageLibraryBeside("/opt/fmconv/bin/fmconv"), "/opt/fmconv/bin/libfmconvlang.so");
}

} // namespace
