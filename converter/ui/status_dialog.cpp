/*
 * Shows the progress of a batch as status rows, a comment list and buttons, with their contents
 * read from a shared StatusModel. Buttons, close requests and clicks in the list only report to
 * the model; none of these handlers closes the window itself. Sync carries the model's state to
 * the widgets and writes only what differs, so it can run often. MeasureLines works the other way
 * and tells the model how many comment lines fit.
 */
#include "converter/ui/status_dialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace fmconv {

namespace {
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
} // namespace

StatusDialog::StatusDialog(wxWindow* parent, std::shared_ptr<StatusModel> model)
    : wxDialog(parent, wxID_ANY, "Conversion status", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      model_(std::move(model))
{
    // The columns are label, name and percent. Two spacers leave the first cells of the heading
    // row empty, so "% complete" stands above the percents.
    auto* grid = new wxFlexGridSizer(3, 4, 10);
    grid->AddGrowableCol(1, 1);
    grid->AddSpacer(0);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, "% complete"), 0, wxALIGN_RIGHT);
    const int nameWidth = GetCharWidth() * 60;
    for (RowWidgets& r : rows_) {
        // Wide enough for the longest row label ("KELO Raw Data").
        r.label = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(GetCharWidth() * 15, -1));
        // The fixed width keeps the columns still as names change. A name that is too long loses
        // its start, so the end of a path stays readable.
        r.name = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(nameWidth, -1),
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START);
        r.percent = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(GetCharWidth() * 5, -1),
                                     wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
        grid->Add(r.label, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(r.name, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        grid->Add(r.percent, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    }
    comments_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(-1, GetCharHeight() * 10), 0, nullptr,
                              wxLB_SINGLE | wxLB_NEEDED_SB | wxLB_HSCROLL);
    ok_ = new wxButton(this, wxID_OK, "&OK");
    cancelAll_ = new wxButton(this, wxID_ANY, "Cancel &All");
    cancel_ = new wxButton(this, wxID_CANCEL, "&Cancel");
    // OK takes the place of the two cancel buttons once Sync finds the batch finished; until then
    // it can't be pressed.
    ok_->Hide();
    ok_->Disable();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(ok_, 0, wxLEFT, 6);
    buttons->Add(cancelAll_, 0, wxLEFT, 6);
    buttons->Add(cancel_, 0, wxLEFT, 6);

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(grid, 0, wxEXPAND | wxALL, 10);
    all->Add(new wxStaticText(this, wxID_ANY, "Comments"), 0, wxLEFT | wxRIGHT, 10);
    all->Add(comments_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    all->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(all);
    // Comes after the fit, since the estimate divides the list's client height.
    MeasureLines();

    // These handlers don't call Skip, so wxDialog's own handling of OK and Cancel, which would end
    // the dialog, doesn't run.
    ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->PressOk(); });
    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->PressCancel(); });
    cancelAll_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->PressCancelAll(); });
    // Esc and the close box act as Cancel: they close only a finished batch.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        model_->PressCancel();
    });
    comments_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { model_->SetCaret(comments_->GetSelection()); });
    Sync();
}

int StatusDialog::HelpIdOf(const wxWindow* control) const
{
    // Label, name and percent of rows 1 to 6.
    constexpr int kRowIds[kStatusRows][3] = {{1108, 1093, 1090}, {1109, 1027, 1091}, {1110, 1105, 1104},
                                             {1185, 1191, 1189}, {1186, 1192, 1190}, {1111, 1028, 1092}};
    // The table is indexed by position in rows_, counted from 0: the percent text of the second
    // row gives 1091.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (control == rows_[row].label) return kRowIds[row][0];
        if (control == rows_[row].name) return kRowIds[row][1];
        if (control == rows_[row].percent) return kRowIds[row][2];
    }
    if (control == ok_) return 1;
    if (control == cancel_) return 2;
    if (control == cancelAll_) return 1094;
    if (control == comments_) return 1089;
    return 0;
}

bool StatusDialog::MeasureLines()
{
    if (measured_) return true;
    // The toolkit counts the lines that fit only once it has drawn some;
    // until then a line is taken as the text height with the list's padding.
    const int counted = comments_->GetCountPerPage();
    // With a client height of 200 and a character height of 16 the estimate is 200 / 20 = 10
    // lines; at least 1 is reported even for a tiny list. An estimate leaves measured_ false, so
    // the next call tries again.
    const int estimated = comments_->GetClientSize().y / (comments_->GetCharHeight() + 4);
    model_->SetVisibleLines(std::max(1, counted > 0 ? counted : estimated));
    measured_ = counted > 0;
    return measured_;
}

void StatusDialog::Sync()
{
    const StatusModel& m = *model_;
    bool layout = false;
    for (int row = 1; row <= kStatusRows; ++row) {
        const StatusRow& r = m.Row(row);
        // Model rows count from 1, the array from 0.
        RowWidgets& w = rows_[static_cast<std::size_t>(row - 1)];
        if (w.label->GetLabel() != W(r.label)) w.label->SetLabel(W(r.label));
        if (w.name->GetLabel() != W(r.name)) w.name->SetLabel(W(r.name));
        if (w.percent->GetLabel() != W(r.percent)) w.percent->SetLabel(W(r.percent));
        for (wxWindow* c : {static_cast<wxWindow*>(w.label), static_cast<wxWindow*>(w.name),
                            static_cast<wxWindow*>(w.percent)})
            if (c->IsShown() != r.shown) {
                c->Show(r.shown);
                c->Enable(r.shown);
                layout = true;
            }
    }
    const auto& lines = m.Comments();
    // Lines are only appended: with 3 shown and 5 in the model, those at index 3 and 4 are added.
    // The list scrolls to the caret only then, so a Sync without new lines leaves the user's
    // scroll position alone.
    const bool added = comments_->GetCount() < lines.size();
    for (std::size_t i = comments_->GetCount(); i < lines.size(); ++i) comments_->Append(W(lines[i]));
    if (added) {
        if (m.Caret() >= 0 && static_cast<unsigned>(m.Caret()) < comments_->GetCount())
            comments_->EnsureVisible(m.Caret());
    }
    // The visible OK button doubles as the mark that the switch was made, so the focus moves once
    // and later Syncs don't take it again.
    if (m.Finished() && !ok_->IsShown()) {
        ok_->Show();
        ok_->Enable();
        cancel_->Hide();
        cancelAll_->Disable();
        cancelAll_->Hide();
        ok_->SetDefault();
        ok_->SetFocus();
        layout = true;
    }
    if (layout) Layout();
}

} // namespace fmconv
