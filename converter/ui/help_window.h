#pragma once

// The program's help on screen: the HTML help book shown by the toolkit's
// help controller, and the F1 and right-click bindings that lead a window's
// keys and controls to its topics.

#include "converter/core/help_topics.h"

#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

class wxHtmlHelpController;

namespace fmconv {

class HtmlHelpDesk : public HelpDesk {
public:
    // The book at bookPath; without a readable book the desk shows nothing.
    explicit HtmlHelpDesk(const std::string& bookPath);
    ~HtmlHelpDesk() override;

    bool HasBook() const { return loaded_; }
    bool ShowTopic(int context) override;
    // The help window once a topic was shown (null before).
    wxWindow* Window() const;

    // The help book of a program: beside it (a build tree), else in the data
    // folder of its installation (<prefix>/share/fmconv/ for <prefix>/bin/).
    // Empty when neither exists.
    static std::string FindBook(const std::string& programPath);

private:
    std::unique_ptr<wxHtmlHelpController> controller_;
    bool loaded_ = false;
};

// Binds a window's help: F1 anywhere in it shows context(); a right-click on
// one of its controls shows topicOf(control) when that is a topic (not 0 or
// -1).  desk may be null: then nothing is bound.
void BindHelp(wxWindow* window, HelpDesk* desk, std::function<int()> context,
              std::function<int(wxWindow* control)> topicOf = nullptr);

} // namespace fmconv
