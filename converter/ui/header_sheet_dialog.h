#pragma once

// The RINEX header-data sheet on screen: the Obs, Nav and Met pages of a
// HeaderSheet with Save, Cancel, Apply and Help.

#include "converter/core/header_sheet.h"
#include "converter/core/help_topics.h"
#include "converter/core/string_table.h"

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <map>

class wxButton;
class wxListBox;
class wxNotebook;

namespace fmconv {

class MetEditorDialog;

class HeaderSheetDialog : public wxDialog {
public:
    // title replaces the sheet's own caption when it is not empty.
    // help may be null: the Help button is then disabled.
    HeaderSheetDialog(wxWindow* parent, const dataObsNavMet& data, const StringTable& strings,
                      const std::string& title, HelpDesk* help = nullptr);

    HeaderSheet& Sheet() { return sheet_; }
    wxNotebook* Notebook() const { return notebook_; }
    wxButton* SaveButton() const { return save_; }
    wxButton* ApplyButton() const { return apply_; }
    wxButton* CancelButton() const { return cancel_; }
    wxWindow* Control(SheetPage page, int id) const;
    // The Met page's Edit: the record editor on the chosen line.
    void EditMetRecord();
    // Called with the editor before it runs (tests drive it from there).
    void SetEditorHook(std::function<void(MetEditorDialog&)> hook) { editorHook_ = std::move(hook); }

private:
    wxWindow* BuildPage(SheetPage page);
    void Sync();
    void End(int code);

    HeaderSheet sheet_;
    wxNotebook* notebook_ = nullptr;
    wxButton* save_ = nullptr;
    wxButton* apply_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxListBox* metList_ = nullptr;
    std::array<std::map<int, wxWindow*>, 3> widgets_;
    std::function<void(MetEditorDialog&)> editorHook_;
    HelpDesk* help_ = nullptr;
    bool syncing_ = false;
};

} // namespace fmconv
