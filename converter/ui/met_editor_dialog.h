#pragma once

// The "Edit" dialog of one meteorological record: its date, time and four
// values, each checked when it loses the focus, written back on OK.

#include "converter/core/header_data.h"
#include "converter/core/help_topics.h"
#include "converter/core/met_editor.h"

#include <wx/dialog.h>

#include <array>
#include <functional>

class wxTextCtrl;

namespace fmconv {

class MetEditorDialog : public wxDialog {
public:
    // help may be null: F1 and right-click help then do nothing.
    MetEditorDialog(wxWindow* parent, const MetFields& values, HelpDesk* help = nullptr);

    // The values after OK; the ones given while the dialog is open.
    const MetFields& Values() const { return values_; }
    wxTextCtrl* Field(MetField field) const { return fields_[static_cast<std::size_t>(field)]; }
    void SetBeeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }
    // The check a field gets when it loses the focus.
    void LeaveField(MetField field);
    // OK: the fields are written back and the dialog ends.
    void Accept();

private:
    void Beep() const;

    std::array<wxTextCtrl*, kMetFieldCount> fields_{};
    MetFields values_;
    std::function<void()> beeper_;
};

} // namespace fmconv
