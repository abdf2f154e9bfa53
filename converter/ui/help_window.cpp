/*
 * Shows pages of an HTML help book by topic number and leads F1 and right-clicks to them. FindBook
 * looks for the book file, the HtmlHelpDesk constructor loads it into a help controller, and
 * ShowTopic displays a topic only if that load succeeded. BindHelp ties a window to a HelpDesk and
 * asks the given functions for the topic at the moment of the key or click.
 */
#include "converter/ui/help_window.h"

#include "converter/core/paths.h"

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fmconv {

HtmlHelpDesk::HtmlHelpDesk(const std::string& bookPath)
{
    std::error_code ec;
    // On this return controller_ stays null and loaded_ false, which Window and ShowTopic check.
    // The error code keeps a failing file query from throwing.
    if (bookPath.empty() || !std::filesystem::is_regular_file(bookPath, ec)) return;
    // The book is a zip archive of its pages and tables.
    static const bool zipReadable = [] {
        // wxFileSystem takes ownership of the handler, and the static initializer adds it once per
        // process however many desks are made.
        wxFileSystem::AddHandler(new wxZipFSHandler);
        return true;
    }();
    controller_ = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
    loaded_ = zipReadable && controller_->AddBook(wxFileName(wxString::FromUTF8(bookPath)), false);
}

HtmlHelpDesk::~HtmlHelpDesk() = default;

namespace {

template <class T>
T* FindDescendant(wxWindow* window)
{
    if (window == nullptr) return nullptr;
    if (auto* found = dynamic_cast<T*>(window)) return found;
    for (wxWindow* child : window->GetChildren())
        if (T* found = FindDescendant<T>(child)) return found;
    return nullptr;
}

// The widest title of the contents, indented as the tree shows it.
int ContentsWidth(wxTreeCtrl& tree, const wxTreeItemId& item, int depth)
{
    int widest = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie)) {
        // Each level adds one indent: with an indent of 16, a top title 100 wide counts 116 and a
        // title of the same width below it 132. Closed branches are measured too.
        const int own = (depth + 1) * static_cast<int>(tree.GetIndent()) + tree.GetTextExtent(tree.GetItemText(child)).x;
        widest = std::max({widest, own, ContentsWidth(tree, child, depth + 1)});
    }
    return widest;
}

// The contents pane wide enough for its longest title, so that no title is
// cut; the window grows to keep the page beside it readable.
void FitContents(wxWindow* window)
{
    auto* splitter = FindDescendant<wxSplitterWindow>(window);
    auto* tree = FindDescendant<wxTreeCtrl>(window);
    if (splitter == nullptr || tree == nullptr || !tree->GetRootItem().IsOk()) return;
    // Room for the item icons, the expander and the tree's own margins.
    const int wanted = ContentsWidth(*tree, tree->GetRootItem(), 0) + 4 * static_cast<int>(tree->GetIndent());
    // The pane is only widened, so a sash already further right stays. With wanted at 300, a
    // window 700 wide grows to 780 before the sash moves; one 900 wide keeps its size.
    if (splitter->GetSashPosition() >= wanted) return;
    constexpr int kPageWidth = 480;
    const wxSize size = window->GetSize();
    if (size.x < wanted + kPageWidth) window->SetSize(wanted + kPageWidth, size.y);
    splitter->SetSashPosition(wanted);
}

} // namespace

bool HtmlHelpDesk::ShowTopic(int context)
{
    if (!loaded_ || context == 0 || context == kNoHelpTopic) return false;
    // Display comes first because the controller creates its window there; FitContents would have
    // nothing to measure before.
    if (!controller_->Display(context)) return false;
    FitContents(Window());
    return true;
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
    // The functions are captured by copy but desk as a plain pointer, so the desk must outlive
    // these bindings. Skipping other keys, and F1 with a modifier, leaves them their usual
    // handling.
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
