// Where help leads: each window's F1 context and right-click topics, that the
// help book holds every one of them, and the help book's name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "converter/core/help_topics.h"
#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_tav_kelo.h"
#include "converter/core/status_model.h"
#include "converter/core/string_table.h"

namespace converter_core_help_topics_tests {

namespace {

using namespace fmconv;

TEST(ConverterHelp, ContextsOfTheWindows)
{
    const struct {
        const PageDescription* page;
        int f1;
    } pages[] = {{&TavToRinexPage(), 2002}, {&RinexToTavPage(), 2001}, {&TavToKeloPage(), 2002},
                 {&KeloToTavPage(), 2002}};
    for (const auto& p : pages) EXPECT_EQ(PageHelpContext(*p.page), p.f1) << p.page->caption;
    // Right-click help: page 1's list and "=" button; pages 5 and 6 have none.
    EXPECT_EQ(PageControlTopic(TavToRinexPage(), 1043), 30);
    EXPECT_EQ(PageControlTopic(TavToRinexPage(), 1072), 48);
    EXPECT_EQ(PageControlTopic(RinexToTavPage(), 1044), 54);
    EXPECT_EQ(PageControlTopic(TavToKeloPage(), 1043), 0);
    EXPECT_EQ(PageControlTopic(KeloToTavPage(), 1044), 0);
    // The status window of pages 5 and 6 has no context.
    EXPECT_EQ(StatusHelpContext(kOwnerTavToKelo), 0);
    EXPECT_EQ(StatusHelpContext(kOwnerKeloToTav), 0);

    const struct {
        HelpPairs pairs;
        int control, topic;
    } controls[] = {
        {MainSheetHelpTopics(), 12321, 63}, {MainSheetHelpTopics(), 2, 66},   {MainSheetHelpTopics(), 9, 64},
        {HeaderSheetHelpTopics(), 1, 65},   {ObsHeaderHelpTopics(), 1141, 81}, {NavHeaderHelpTopics(), 1024, -1},
        {MetHeaderHelpTopics(), 1030, 84},  {MetEditorHelpTopics(), 1, 112},  {MetEditorHelpTopics(), 1027, -1},
        {MetEditorHelpTopics(), 7, 0},
    };
    for (const auto& c : controls) EXPECT_EQ(TopicOfControl(c.pairs, c.control), c.topic) << c.control;
    EXPECT_EQ(ObsHeaderHelpTopics().size(), 29u);
    EXPECT_EQ(MetEditorHelpTopics().size(), 22u);
}

TEST(ConverterHelp, TheBookHoldsEveryContext)
{
    std::ifstream in(FMCONV_HELP_SOURCE_DIR "/fmconv.hhc");
    ASSERT_TRUE(in) << "no contents file";
    std::stringstream text;
    text << in.rdbuf();
    const std::string hhc = text.str();
    std::set<int> book;
    const std::regex id("<param name=\"ID\" value=\"([0-9]+)\">");
    for (auto it = std::sregex_iterator(hhc.begin(), hhc.end(), id); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(book.insert(std::stoi((*it)[1])).second) << "twice: " << (*it)[1];
    const std::span<const int> wanted = AllHelpContexts();
    for (int context : wanted) EXPECT_TRUE(book.count(context)) << "no topic " << context;
    for (int context : book)
        EXPECT_TRUE(std::find(wanted.begin(), wanted.end(), context) != wanted.end()) << "unused topic " << context;
    // The windows' F1 contexts are all among them.
    for (int context : {2001, 2002, 2003, 2004, 2005, 3000, 4000, 5000, 6000, 7000, 6, 7, 8})
        EXPECT_TRUE(book.count(context)) << context;
}

TEST(ConverterHelp, HelpFileNameStaysTheProgramsOwn)
{
    EXPECT_EQ(HelpBookName(), "fmconv.htb");
    // A language library that renames the help file changes the text, not
    // the file the program opens.
    const StringTable translated(NEP_FAKE_LANGUAGE_LIBRARY);
    ASSERT_TRUE(translated.HasLanguageLibrary());
    EXPECT_EQ(translated.Get(789), "hilfe.hlp");
    EXPECT_EQ(HelpBookName(), "fmconv.htb");
}

} // namespace

}  // namespace converter_core_help_topics_tests
