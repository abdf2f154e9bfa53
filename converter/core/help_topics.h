#pragma once

// The program's help: the numbered topics of its help book and where each
// window's F1 and right-click help lead.  Windows ask a HelpDesk to show a
// topic; the program's desk opens the help book, tests record the numbers.

#include "converter/core/page_description.h"

#include <span>

namespace fmconv {

class HelpDesk {
public:
    virtual ~HelpDesk() = default;
    // Shows the topic of a help context; false when there is no such topic
    // or no help book.
    virtual bool ShowTopic(int context) = 0;
};

// A context id that leads nowhere (a control without a topic of its own).
inline constexpr int kNoHelpTopic = -1;

// F1 contexts of the windows without a page description.
inline constexpr int kHelpObsHeader = 6;
inline constexpr int kHelpNavHeader = 7;
inline constexpr int kHelpMetHeader = 8;
inline constexpr int kHelpMetEditor = 3000;

// A control and its topic in a window's right-click table.
using HelpPairs = std::span<const HelpTopic>;

// The right-click topics of the main window's buttons (About, Exit, Help),
// of the header-data sheet's buttons and pages, and of the met editor.
HelpPairs MainSheetHelpTopics();
HelpPairs HeaderSheetHelpTopics();
HelpPairs ObsHeaderHelpTopics();
HelpPairs NavHeaderHelpTopics();
HelpPairs MetHeaderHelpTopics();
HelpPairs MetEditorHelpTopics();

// The topic of a control in a table; 0 when the table has none for it.
int TopicOfControl(HelpPairs pairs, int control);

// F1 on a conversion page, and right-click on one of its controls (0: the
// page has no right-click help for it).
inline int PageHelpContext(const PageDescription& page) { return page.helpContext; }
inline int PageControlTopic(const PageDescription& page, int control) { return TopicOfControl(page.helpTopics, control); }

// Every context the program can ask for, ascending, without repeats: what
// the help book must hold.
std::span<const int> AllHelpContexts();

// The help book's file in a folder: the program's own help file name (which
// a language library never replaces) with the book's extension.
std::string HelpBookName();

} // namespace fmconv
