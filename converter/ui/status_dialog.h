#pragma once

// The "Conversion status" window of one batch: a view of its status model.
// The batch's worker changes the model through the dispatcher; the sheet
// calls Sync after each pump.

#include "converter/core/status_model.h"

#include <wx/dialog.h>

#include <array>
#include <memory>

class wxButton;
class wxListBox;
class wxStaticText;

namespace fmconv {

class StatusDialog : public wxDialog {
public:
    StatusDialog(wxWindow* parent, std::shared_ptr<StatusModel> model);

    StatusModel& Model() { return *model_; }
    void Sync();
    // Tells the model how many comment lines the list shows, once it can be
    // measured; before the worker's lines are taken in.
    bool MeasureLines(); // true once measured

    wxButton* OkButton() const { return ok_; }
    wxButton* CancelButton() const { return cancel_; }
    wxButton* CancelAllButton() const { return cancelAll_; }
    wxListBox* CommentList() const { return comments_; }
    // The id a control of the window has in the help tables; 0 for others.
    int HelpIdOf(const wxWindow* control) const;

private:
    struct RowWidgets {
        wxStaticText* label;
        wxStaticText* name;
        wxStaticText* percent;
    };

    std::shared_ptr<StatusModel> model_;
    std::array<RowWidgets, kStatusRows> rows_{};
    wxListBox* comments_ = nullptr;
    wxButton* ok_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxButton* cancelAll_ = nullptr;
    bool measured_ = false;
};

} // namespace fmconv
