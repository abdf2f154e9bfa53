#include "converter/ui/help_window.h"

#include "converter/core/paths.h"

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>

#include <filesystem>
#include <system_error>

namespace fmconv {

HtmlHelpDesk::HtmlHelpDesk(const std::string& bookPath)
{
    std::error_code ec;
    if (bookPath.empty() || !std::filesystem::is_regular_file(bookPath, ec)) return;
    // The book is a zip archive of its pages and tables.
    static const bool zipReadable = [] {
        wxFileSystem::AddHandler(new wxZipFSHandler);
        return true;
    }();
    controller_ = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
    loaded_ = zipReadable && controller_->AddBook(wxFileName(wxString::FromUTF8(bookPath)), false);
}

HtmlHelpDesk::~HtmlHelpDesk() = default;

bool HtmlHelpDesk::ShowTopic(int context)
{
    if (!loaded_ || context == 0 || context == kNoHelpTopic) return false;
    return controller_->Display(context);
}

wxWindow* HtmlHelpDesk::Window() const
{
    if (!controller_) return nullptr;
    return controller_->GetFrame() != nullptr ? static_cast<wxWindow*>(controller_->GetFrame())
                                              : static_cast<wxWindow*>(controller_->GetDialog());
}

std::string HtmlHelpDesk::FindBook(const std::string& programPath)
{
    const std::string dir = GetDirectoryPart(programPath);
    std::error_code ec;
    for (const std::string& candidate : {dir + HelpBookName(), dir + "../share/fmconv/" + HelpBookName()})
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return {};
}

void BindHelp(wxWindow* window, HelpDesk* desk, std::function<int()> context,
              std::function<int(wxWindow* control)> topicOf)
{
    if (desk == nullptr || window == nullptr) return;
    window->Bind(wxEVT_CHAR_HOOK, [desk, context](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_F1 || e.HasAnyModifiers()) {
            e.Skip();
            return;
        }
        desk->ShowTopic(context());
    });
    if (!topicOf) return;
    window->Bind(wxEVT_CONTEXT_MENU, [desk, topicOf](wxContextMenuEvent& e) {
        auto* control = dynamic_cast<wxWindow*>(e.GetEventObject());
        const int topic = control != nullptr ? topicOf(control) : 0;
        if (topic == 0 || topic == kNoHelpTopic) {
            e.Skip();
            return;
        }
        desk->ShowTopic(topic);
    });
}

} // namespace fmconv
