/*
 * Shows observation, navigation and meteorological header data on three notebook pages, with
 * sheet_ holding the state and the widgets mirroring it. What the user types or ticks goes into
 * sheet_ first, and Sync then copies the state back to the registered widgets, since one change
 * may affect others. syncing_ keeps that copying from being taken for typing. Controls are
 * registered by page and id in widgets_. Save, Cancel and the close box all leave through End.
 */
#include "converter/ui/header_sheet_dialog.h"

#include "converter/ui/help_window.h"
#include "converter/ui/met_editor_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace fmconv {

namespace {

constexpr int kStrHelp = 781;
constexpr int kStrCancel = 782;
constexpr int kStrSave = 783;

// An index into the edits of the Obs page: 0 to 6 go into the first box and the rest into the
// Antenna box. The order of that table matters, and it must hold at least seven entries.
constexpr int kObsAntennaFirst = 7; // the antenna numbers and texts follow the receiver line

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

// Picks the edits whose loss of focus BuildPage reports to the sheet; both end ids are included.
bool IsAntennaNumber(int id)
{
    return id >= 1016 && id <= 1020;
}

} // namespace

HeaderSheetDialog::HeaderSheetDialog(wxWindow* parent, const dataObsNavMet& data, const StringTable& strings,
                                     const std::string& title, HelpDesk* help)
    : wxDialog(parent, wxID_ANY, W(title.empty() ? strings.Get(kStrEditData) : title)),
      sheet_(data, strings.Get(kStrMetLine)), help_(help)
{
    sheet_.SetBeeper([] { wxBell(); });
    notebook_ = new wxNotebook(this, wxID_ANY);
    // BuildPage parents its panel to notebook_, which must exist by now. The order of these calls
    // gives the page indices 0, 1 and 2 that the help lookups below count on.
    notebook_->AddPage(BuildPage(SheetPage::Obs), "Obs");
    notebook_->AddPage(BuildPage(SheetPage::Nav), "Nav");
    notebook_->AddPage(BuildPage(SheetPage::Met), "Met");

    save_ = new wxButton(this, wxID_OK, W(strings.Get(kStrSave)));
    cancel_ = new wxButton(this, wxID_CANCEL, W(strings.Get(kStrCancel)));
    apply_ = new wxButton(this, wxID_APPLY, "&Apply");
    auto* helpButton = new wxButton(this, wxID_HELP, W(strings.Get(kStrHelp)));
    helpButton->Enable(help_ != nullptr);
    save_->SetDefault();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    for (wxButton* b : {save_, cancel_, apply_, helpButton}) buttons->Add(b, 0, wxLEFT, 6);

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(notebook_, 1, wxEXPAND | wxALL, 8);
    all->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizerAndFit(all);

    // The event is not skipped, so wxDialog's own handling of wxID_OK does not run and End alone
    // closes the sheet.
    save_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        sheet_.Save();
        End(wxID_OK);
    });
    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        sheet_.Cancel();
        End(wxID_CANCEL);
    });
    apply_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        sheet_.Apply();
        Sync();
    });
    const auto context = [this] {
        static constexpr int kPageContexts[] = {kHelpObsHeader, kHelpNavHeader, kHelpMetHeader};
        const int page = notebook_->GetSelection();
        // GetSelection gives -1 when no page is selected; the observation topic then stands in.
        return page >= 0 && page < 3 ? kPageContexts[page] : kHelpObsHeader;
    };
    helpButton->Bind(wxEVT_BUTTON, [this, context](wxCommandEvent&) {
        if (help_ != nullptr) help_->ShowTopic(context());
    });
    // The sheet's buttons answer with the dialog ids their topics are filed under.
    BindHelp(this, help_, context, [this](wxWindow* w) {
        const int id = w->GetId();
        // Translates the wx ids into the keys of the sheet's button topics. 0 marks any other
        // control, which is looked up by its own id in the table of the page in front.
        const int button = id == wxID_OK ? 1 : id == wxID_CANCEL ? 2 : id == wxID_HELP ? 9 : id == wxID_APPLY ? 12321 : 0;
        if (button != 0) return TopicOfControl(HeaderSheetHelpTopics(), button);
        const int page = notebook_->GetSelection();
        const HelpPairs pairs = page == 1 ? NavHeaderHelpTopics() : page == 2 ? MetHeaderHelpTopics() : ObsHeaderHelpTopics();
        return TopicOfControl(pairs, id);
    });
    // The close box takes the same path as the Cancel button.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        sheet_.Cancel();
        End(wxID_CANCEL);
    });
    // Comes last because it touches apply_ and the widgets of all three pages.
    Sync();
}

// Makes the panel of one page and registers its controls by id, which is how Sync and Control find
// them. The Obs page returns early with two boxes side by side; Nav and Met share the code after
// it, where Met adds its list and buttons.
wxWindow* HeaderSheetDialog::BuildPage(SheetPage page)
{
    auto* panel = new wxPanel(notebook_);
    auto& widgets = widgets_[static_cast<std::size_t>(page)];
    const auto edit = [this, panel, page, &widgets](const SheetEdit& e) {
        // A limit of 19 gets a box 14 characters wide and a limit of 20 one of 34; longer text
        // scrolls inside the box.
        const int width = GetCharWidth() * (e.limit < 20 ? 14 : 34);
        auto* t = new wxTextCtrl(panel, e.edit, "", wxDefaultPosition, wxSize(width, -1));
        t->SetMaxLength(static_cast<unsigned long>(e.limit));
        // The handler outlives this call, so it captures page, control and id by value and not the
        // local widgets reference or e.
        t->Bind(wxEVT_TEXT, [this, page, t, id = e.edit](wxCommandEvent&) {
            if (syncing_) return;
            sheet_.Page(page).SetText(id, t->GetValue().utf8_string());
            sheet_.Changed();
            Sync();
        });
        if (page == SheetPage::Obs && IsAntennaNumber(e.edit))
            t->Bind(wxEVT_KILL_FOCUS, [this, id = e.edit](wxFocusEvent& ev) {
                sheet_.LeaveAntennaEdit(id);
                // Sync waits until the focus change is over, and Skip lets the control do its own
                // focus handling, which wxWidgets needs.
                CallAfter([this] { Sync(); });
                ev.Skip();
            });
        widgets[e.edit] = t;
        return t;
    };
    const auto grid = [&](std::span<const SheetEdit> edits) {
        auto* g = new wxFlexGridSizer(2, 4, 8);
        g->AddGrowableCol(1, 1);
        for (const SheetEdit& e : edits) {
            // Labels are not put into widgets, so Sync leaves them alone and Control does not find
            // them.
            g->Add(new wxStaticText(panel, e.label, W(e.text)), 0, wxALIGN_CENTER_VERTICAL);
            g->Add(edit(e), 1, wxEXPAND);
        }
        return g;
    };

    auto* all = new wxBoxSizer(wxVERTICAL);
    const std::span<const SheetEdit> edits = SheetEdits(page);
    if (page == SheetPage::Obs) {
        auto* ident = new wxStaticBoxSizer(wxVERTICAL, panel, "");
        ident->Add(grid(edits.first(kObsAntennaFirst)), 0, wxEXPAND | wxALL, 4);
        auto* optional = new wxCheckBox(panel, kSheetAllOptionalHeaders, "All O&ptional Headers  ");
        optional->Bind(wxEVT_CHECKBOX, [this, optional](wxCommandEvent&) {
            sheet_.Page(SheetPage::Obs).Check(kSheetAllOptionalHeaders, optional->GetValue());
            sheet_.Changed();
            Sync();
        });
        widgets[kSheetAllOptionalHeaders] = optional;
        ident->Add(optional, 0, wxALL, 4);
        auto* antenna = new wxStaticBoxSizer(wxVERTICAL, panel, "Antenna");
        antenna->Add(grid(edits.subspan(kObsAntennaFirst)), 0, wxEXPAND | wxALL, 4);
        auto* columns = new wxBoxSizer(wxHORIZONTAL);
        columns->Add(ident, 1, wxEXPAND | wxRIGHT, 8);
        columns->Add(antenna, 0, wxEXPAND);
        auto* page0 = new wxBoxSizer(wxVERTICAL);
        page0->Add(columns, 1, wxEXPAND | wxALL, 8);
        panel->SetSizer(page0);
        return panel;
    }
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, "");
    box->Add(grid(edits), 0, wxEXPAND | wxALL, 4);
    all->Add(box, 0, wxEXPAND | wxALL, 8);
    if (page == SheetPage::Met) {
        auto* header = new wxStaticText(panel, kSheetMetColumns, MetColumnHeader());
        metList_ = new wxListBox(panel, kSheetMetList, wxDefaultPosition, wxSize(-1, 8 * GetCharHeight()));
        // The lines line their values up in columns.
        wxFont mono(wxFontInfo(GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
        metList_->SetFont(mono);
        header->SetFont(mono);
        // Measured after SetFont, as the width depends on the fixed-pitch font; one character is
        // added as slack.
        header->SetMinSize(wxSize(header->GetTextExtent(header->GetLabelText()).x + GetCharWidth(), -1));
        // Records only which line is chosen; EditMetRecord later asks the sheet for that record.
        metList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { sheet_.SelectMetLine(e.GetInt()); });
        metList_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EditMetRecord(); });
        widgets[kSheetMetList] = metList_;
        all->Add(header, 0, wxLEFT | wxRIGHT, 8);
        all->Add(metList_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        for (const auto& [id, text] : {std::pair{kSheetMetAdd, "&Add"}, std::pair{kSheetMetEdit, "&Edit"},
                                       std::pair{kSheetMetDelete, "&Delete"}}) {
            auto* b = new wxButton(panel, id, text);
            widgets[id] = b;
            buttons->Add(b, 0, wxRIGHT, 6);
        }
        // The list keeps the records it was opened with.
        widgets[kSheetMetAdd]->Hide();
        // Both buttons stay registered while hidden, so Sync still sets their enabled state and
        // Control still finds them.
        widgets[kSheetMetDelete]->Hide();
        widgets[kSheetMetEdit]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EditMetRecord(); });
        all->Add(buttons, 0, wxALL, 8);
    }
    panel->SetSizer(all);
    // Laid out at its own size before the notebook takes it (as the mode
    // sheet's pages): at no size the met list's scroll bar cannot be drawn.
    panel->SetSize(panel->GetBestSize());
    panel->Layout();
    return panel;
}

// Gives null for an id that the page did not register.
wxWindow* HeaderSheetDialog::Control(SheetPage page, int id) const
{
    const auto& widgets = widgets_[static_cast<std::size_t>(page)];
    const auto it = widgets.find(id);
    return it == widgets.end() ? nullptr : it->second;
}

// Copies the state of all three pages into their widgets, writing only what differs. That matters
// while the user types: setting an unchanged text again could move the caret.
void HeaderSheetDialog::Sync()
{
    syncing_ = true;
    for (const SheetPage page : {SheetPage::Obs, SheetPage::Nav, SheetPage::Met}) {
        const ControlState& c = sheet_.Page(page);
        for (const auto& [id, w] : widgets_[static_cast<std::size_t>(page)]) {
            const ControlValue& v = c.Get(id);
            if (w->IsEnabled() != v.enabled) w->Enable(v.enabled);
            if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
                // ChangeValue, unlike SetValue, sends no text event.
                if (t->GetValue().utf8_string() != v.text) t->ChangeValue(W(v.text));
            } else if (auto* b = dynamic_cast<wxCheckBox*>(w)) {
                if (b->GetValue() != v.checked) b->SetValue(v.checked);
            } else if (w == metList_) {
                // A different count rebuilds the list: with five lines shown and four records, it
                // is cleared and four are appended. With equal counts only lines whose text
                // changed are rewritten, which avoids needless redrawing.
                if (metList_->GetCount() != v.items.size()) metList_->Clear();
                for (std::size_t i = 0; i < v.items.size(); ++i) {
                    // The comparison below uses this display form, since the list never holds the
                    // stored text itself.
                    const std::string shown = MetDisplayLine(v.items[i], MetColumnHeader());
                    if (i >= metList_->GetCount()) metList_->Append(W(shown));
                    else if (metList_->GetString(static_cast<unsigned>(i)).utf8_string() != shown)
                        metList_->SetString(static_cast<unsigned>(i), W(shown));
                }
                // A negative index leaves the list's highlight as it is. SetSelection sends no
                // event, so SelectMetLine is not called from here.
                if (v.selected >= 0) metList_->SetSelection(v.selected);
            }
        }
    }
    apply_->Enable(sheet_.ApplyEnabled());
    syncing_ = false;
}

// Does nothing when no record is selected. The editor works on its own values, and they reach the
// sheet only when it ends with OK.
void HeaderSheetDialog::EditMetRecord()
{
    const std::optional<MetFields> fields = sheet_.SelectedMetFields();
    if (!fields) return;
    MetEditorDialog editor(this, *fields, help_);
    // The hook runs on the finished editor before ShowModal blocks, so it can still reach the
    // editor or prepare its input.
    if (editorHook_) editorHook_(editor);
    if (editor.ShowModal() != wxID_OK) return;
    sheet_.ReplaceSelectedMet(editor.Values());
    Sync();
}

// EndModal may only be called on a dialog running under ShowModal. One shown with Show is merely
// hidden: the code is dropped, and the object remains for its owner to destroy.
void HeaderSheetDialog::End(int code)
{
    if (IsModal()) EndModal(code);
    else Hide();
}

} // namespace fmconv
