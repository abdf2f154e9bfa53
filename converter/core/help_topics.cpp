/*
 * Keeps the right-click help tables of the main window, the header-data sheet with its pages and
 * the met editor, and finds a control's topic in them. It also merges the contexts of these
 * tables, the conversion pages and the status windows into one sorted list. A window with a new
 * table or F1 context has to be added to that list as well, since nothing else collects them. The
 * help book's file name is derived from the built-in help file name.
 */
#include "converter/core/help_topics.h"

#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_tav_kelo.h"
#include "converter/core/status_model.h"
#include "converter/core/string_table.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace fmconv {

namespace {

constexpr int kStrHelpFile = 789;

constexpr HelpTopic kMainSheet[] = {{12321, 63}, {2, 66}, {9, 64}};
constexpr HelpTopic kHeaderSheet[] = {{1, 65}, {12321, 67}, {2, 66}, {9, 64}};
constexpr HelpTopic kObsHeader[] = {
    {1130, 68}, {1001, -1}, {1002, 69}, {1131, 69}, {1003, 70}, {1142, 70}, {1004, 71}, {1132, 71},
    {1005, 72}, {1133, 72}, {1006, 82}, {1134, 82}, {1008, 73}, {1135, 73}, {1014, 74}, {1016, 75},
    {1136, 75}, {1017, 76}, {1137, 76}, {1020, 77}, {1143, 77}, {1019, 78}, {1138, 78}, {1018, 79},
    {1139, 79}, {1021, 80}, {1140, 80}, {1022, 81}, {1141, 81},
};
// Control ids are local to a window: 1005 leads nowhere here but to topic 72 on the Obs and Met
// pages, so a lookup must use its own window's table.
constexpr HelpTopic kNavHeader[] = {{1005, -1}, {1024, -1}};
constexpr HelpTopic kMetHeader[] = {{1146, 68}, {1001, -1}, {1032, 72}, {1005, 72}, {1033, 82},
                                    {1006, 82}, {1147, 83}, {1025, 83}, {1030, 84}};
constexpr HelpTopic kMetEditor[] = {
    {1148, 85}, {1027, -1}, {1149, 86}, {1102, 86}, {1150, 87}, {1103, 87}, {1151, 88}, {1029, 88},
    {1152, 89}, {1104, 89}, {1153, 90}, {1105, 90}, {1154, 91}, {1098, 91}, {1155, 92}, {1099, 92},
    {1156, 93}, {1100, 93}, {1157, 94}, {1101, 94}, {2, 66},    {1, 112},
};

// The status window's controls that right-click help knows.
constexpr int kStatusControls[] = {2,    1108, 1109, 1111, 1089, 1158, 1094, 1,    1159,
                                   1110, 1093, 1027, 1105, 1028, 1090, 1091, 1104, 1092};

// F1 contexts of the windows whose descriptions live elsewhere: the pages
// "Kelo to Rinex" and "Rinex to Kelo", the header pages and the met editor.
constexpr int kOtherContexts[] = {2004, 2005, kHelpObsHeader, kHelpNavHeader, kHelpMetHeader, kHelpMetEditor};

} // namespace

HelpPairs MainSheetHelpTopics() { return kMainSheet; }
HelpPairs HeaderSheetHelpTopics() { return kHeaderSheet; }
HelpPairs ObsHeaderHelpTopics() { return kObsHeader; }
HelpPairs NavHeaderHelpTopics() { return kNavHeader; }
HelpPairs MetHeaderHelpTopics() { return kMetHeader; }
HelpPairs MetEditorHelpTopics() { return kMetEditor; }

// The first match wins. A listed control may carry -1, which differs from the 0 of an unlisted
// one: in the Nav table 1024 gives -1 and 1003 gives 0.
int TopicOfControl(HelpPairs pairs, int control)
{
    const auto it = std::find_if(pairs.begin(), pairs.end(), [control](const HelpTopic& t) { return t.control == control; });
    return it == pairs.end() ? 0 : it->topic;
}

std::span<const int> AllHelpContexts()
{
    // Built on the first call only; being static, it outlives the span handed out below.
    static const std::vector<int> all = [] {
        // The set drops repeats, such as topic 66, which several tables give for control 2, and
        // keeps the ids ascending.
        std::set<int> ids(std::begin(kOtherContexts), std::end(kOtherContexts));
        const auto add = [&ids](HelpPairs pairs) {
            for (const HelpTopic& t : pairs) ids.insert(t.topic);
        };
        for (const PageDescription* page : {&TavToRinexPage(), &RinexToTavPage(), &TavToKeloPage(), &KeloToTavPage()}) {
            ids.insert(page->helpContext);
            add(page->helpTopics);
        }
        for (HelpPairs pairs : {MainSheetHelpTopics(), HeaderSheetHelpTopics(), ObsHeaderHelpTopics(),
                                NavHeaderHelpTopics(), MetHeaderHelpTopics(), MetEditorHelpTopics()})
            add(pairs);
        // Counts through the owner kinds, so their values must stay consecutive between these two.
        for (int kind = kOwnerRinexToTav; kind <= kOwnerKeloToTav; ++kind) {
            ids.insert(StatusHelpContext(kind));
            for (int control : kStatusControls) ids.insert(StatusControlHelpTopic(kind, control));
        }
        // 0: the status window of a page without a context; -1: no topic.
        ids.erase(0);
        ids.erase(kNoHelpTopic);
        return std::vector<int>(ids.begin(), ids.end());
    }();
    return all;
}

std::string HelpBookName()
{
    std::string name = BuiltInString(kStrHelpFile);
    // Cuts at the last dot: app.hlp would become app.htb, and a name without a dot just gains the
    // ending.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + ".htb";
}

} // namespace fmconv
