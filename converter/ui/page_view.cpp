/*
 * Builds the widgets of one page from its PageDescription and ties them to the PageModel. Build
 * creates the widgets, directly or through Make, and records those with ids in widgets_. Their
 * event handlers pass the user's action to the model, and Sync copies the model's control state
 * back into the recorded widgets. The model thus decides what is shown, and a handler whose change
 * may affect other controls has to be followed by Sync. While Sync runs, syncing_ is set so that
 * the text handlers don't send its own writes back to the model.
 */
#include "converter/ui/page_view.h"

#include "converter/core/paths.h"
#include "converter/ui/header_sheet_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

namespace fmconv {

namespace {

constexpr int kStrSetInputDir = 766;
constexpr int kStrSetOutputDir = 729;
constexpr int kStrAdditionalInfo = 778;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

// Returns a pointer into the description's own control list, or null when no control has this id;
// it stays valid only as long as that list is unchanged.
const ControlSpec* SpecOf(const PageDescription& d, int id)
{
    const auto it = std::find_if(d.controls.begin(), d.controls.end(), [id](const ControlSpec& c) { return c.id == id; });
    return it == d.controls.end() ? nullptr : &*it;
}

// A static control found by its role or text (the group boxes and labels
// that carry no id).
const ControlSpec* SpecWhere(const PageDescription& d, ControlKind kind, const char* role, const char* text)
{
    // The first control that matches by role or by text wins; a null role or text switches that
    // test off. Both are compared exactly, so an ampersand in a label counts.
    for (const ControlSpec& c : d.controls) {
        if (c.kind != kind) continue;
        if (role != nullptr && std::strcmp(c.role, role) == 0) return &c;
        if (text != nullptr && std::strcmp(c.text, text) == 0) return &c;
    }
    return nullptr;
}

// A file dialog's filter from the table's "text|pattern|...||".
wxString Wildcard(const std::string& filter)
{
    // Trailing bars are cut because wxFileDialog expects pairs of description and pattern without
    // an end mark: "Data|*.dat||" becomes "Data|*.dat". An empty filter, or one made of bars only,
    // gives "*".
    std::string w = filter;
    while (!w.empty() && w.back() == '|') w.pop_back();
    return w.empty() ? wxString("*") : W(w);
}

} // namespace

PageView::PageView(wxWindow* parent, PageModel& model, const StringTable& strings,
                   std::function<void(PageView&)> onConvert)
    : wxPanel(parent), model_(model), strings_(strings), onConvert_(std::move(onConvert))
{
    model_.SetBeeper([] { wxBell(); });
    Build();
    Sync();
}

wxWindow* PageView::Control(int id) const
{
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

std::string PageView::Text(int id) const
{
    const ControlSpec* c = SpecOf(model_.Description(), id);
    return c != nullptr ? c->text : "";
}

// Creates the widget for a control id from its description and records it in widgets_, where Sync
// and Control find it. Gives null for an id that isn't described and for kinds not handled here;
// the combo box, the choice and the list are made in Build instead.
wxWindow* PageView::Make(int id)
{
    const PageDescription& d = model_.Description();
    const ControlSpec* spec = SpecOf(d, id);
    if (spec == nullptr) return nullptr;
    wxWindow* w = nullptr;
    switch (spec->kind) {
    case ControlKind::Button: {
        auto* b = new wxButton(this, wxID_ANY, W(spec->text));
        b->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { OnButton(id); });
        w = b;
        break;
    }
    case ControlKind::ConvertButton: {
        auto* b = new wxButton(this, wxID_ANY, "&Convert");
        b->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            if (onConvert_) onConvert_(*this);
        });
        w = b;
        break;
    }
    case ControlKind::Edit:
    case ControlKind::ReadOnlyEdit: {
        const bool readOnly = spec->kind == ControlKind::ReadOnlyEdit;
        auto* t = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(readOnly ? 260 : 120, -1),
                                 readOnly ? wxTE_READONLY : 0);
        if (!readOnly) {
            t->Bind(wxEVT_TEXT, [this, id, t](wxCommandEvent&) {
                if (!syncing_) model_.Controls().SetText(id, t->GetValue().utf8_string());
            });
            t->Bind(wxEVT_SET_FOCUS, [this, id](wxFocusEvent& e) {
                model_.FocusEdit(id);
                e.Skip();
            });
            t->Bind(wxEVT_KILL_FOCUS, [this, id, t](wxFocusEvent& e) {
                // The text is stored before LeaveEdit so that the model works on what is in the
                // field now. Sync waits until the focus change is over, because it may rewrite,
                // disable and lay out widgets.
                model_.Controls().SetText(id, t->GetValue().utf8_string());
                model_.LeaveEdit(id);
                CallAfter([this] { Sync(); });
                e.Skip();
            });
        }
        w = t;
        break;
    }
    case ControlKind::CheckBox: {
        auto* c = new wxCheckBox(this, wxID_ANY, W(spec->text));
        c->Bind(wxEVT_CHECKBOX, [this, id, c](wxCommandEvent&) {
            model_.ClickBox(id, c->GetValue());
            Sync();
        });
        w = c;
        break;
    }
    case ControlKind::Label:
        w = new wxStaticText(this, wxID_ANY, W(spec->text));
        break;
    default:
        break;
    }
    if (w != nullptr) widgets_[id] = w;
    return w;
}

void PageView::Build()
{
    const PageDescription& d = model_.Description();
    const auto label = [this](const ControlSpec* s) {
        return new wxStaticText(this, wxID_ANY, W(s != nullptr ? s->text : ""));
    };
    const auto group = [&d](const char* role, const char* text) {
        const ControlSpec* s = SpecWhere(d, ControlKind::GroupBox, role, text);
        return s != nullptr ? W(s->text) : wxString();
    };
    // Name rows: button and edit, two rows of pairs side by side.
    const auto names = [&](NameRole role, int columns) {
        // Each button and edit pair takes two columns, and the edits stretch: with columns 2 the
        // grid has four columns, of which 1 and 3 grow.
        auto* grid = new wxFlexGridSizer(2 * columns, 4, 4);
        for (int c = 0; c < columns; ++c) grid->AddGrowableCol(2 * c + 1, 1);
        for (const NameField& f : d.names) {
            if (f.role != role) continue;
            grid->Add(Make(f.button), 0, wxEXPAND);
            grid->Add(Make(f.edit), 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        }
        return grid;
    };

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* in = new wxStaticBoxSizer(wxVERTICAL, this, group("input side", nullptr));
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    typeRow->Add(label(SpecWhere(d, ControlKind::Label, nullptr, "&File types")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* types = new wxComboBox(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxTE_PROCESS_ENTER);
    types->Bind(wxEVT_COMBOBOX, [this, types](wxCommandEvent&) {
        model_.SelectFileType(types->GetSelection());
        Sync();
    });
    const auto typed = [this, types] {
        // Enter and loss of focus both end here; text equal to the model's filter is ignored, so
        // leaving the field without a change does nothing.
        if (syncing_ || types->GetValue().utf8_string() == model_.FilterText()) return;
        model_.TypeFileType(types->GetValue().utf8_string());
        Sync();
    };
    types->Bind(wxEVT_TEXT_ENTER, [typed](wxCommandEvent&) { typed(); });
    types->Bind(wxEVT_KILL_FOCUS, [this, typed](wxFocusEvent& e) {
        CallAfter(typed);
        e.Skip();
    });
    widgets_[d.fileTypeCombo] = types;
    typeRow->Add(types, 1, wxEXPAND);
    in->Add(typeRow, 0, wxEXPAND | wxALL, 4);

    list_ = new OwnerList(this, model_);
    // Room for nine items at the height OwnerList::OnMeasureItem returns; the two formulas have to
    // agree.
    list_->SetMinSize(wxSize(-1, 9 * (list_->GetCharHeight() + 2)));
    // When the event carries a negative index, the caret last given to the list is kept.
    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
        // The event names the item that became the caret.
        model_.SelectItems(list_->SelectedItems(), e.GetInt() >= 0 ? e.GetInt() : list_->Caret());
        Sync();
    });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        model_.DoubleClick();
        Sync();
    });
    widgets_[d.list] = list_;
    in->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 4);
    in->Add(names(NameRole::Input, 2), 0, wxEXPAND | wxALL, 4);
    if (d.headerButton != 0) in->Add(Make(d.headerButton), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    top->Add(in, 3, wxEXPAND | wxRIGHT, 6);

    auto* out = new wxStaticBoxSizer(wxVERTICAL, this, group("output side", nullptr));
    out->Add(names(NameRole::Output, 1), 0, wxEXPAND | wxALL, 4);
    top->Add(out, 2, wxEXPAND);

    auto* dirs = new wxFlexGridSizer(3, 4, 6);
    dirs->AddGrowableCol(1, 1);
    dirs->Add(Make(d.inputDirButton), 0, wxEXPAND);
    dirs->Add(Make(d.layout.inputDirEdit), 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    // Fills the third cell of the input row; without it the output button would move up beside the
    // input folder.
    dirs->AddSpacer(0);
    dirs->Add(Make(d.outputDirButton), 0, wxEXPAND);
    dirs->Add(Make(d.layout.outputDirEdit), 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    wxWindow* same = Make(d.sameDirButton);
    same->SetMinSize(wxSize(same->GetCharHeight() * 3, -1));
    dirs->Add(same, 0);
    auto* free = new wxBoxSizer(wxHORIZONTAL);
    free->Add(Make(d.freeSpaceFolderLabel), 1, wxALIGN_CENTER_VERTICAL);
    free->Add(Make(d.freeSpaceLabel), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);

    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    auto* overwriteColumn = new wxBoxSizer(wxVERTICAL);
    overwriteColumn->Add(label(SpecWhere(d, ControlKind::Label, nullptr, "Over&write files")), 0, wxBOTTOM, 4);
    auto* overwrite = new wxChoice(this, wxID_ANY);
    overwrite->Bind(wxEVT_CHOICE, [this, overwrite, &d](wxCommandEvent&) {
        model_.Controls().At(d.overwriteCombo).selected = overwrite->GetSelection();
    });
    widgets_[d.overwriteCombo] = overwrite;
    overwriteColumn->Add(overwrite, 0, wxEXPAND);
    bottom->Add(overwriteColumn, 0, wxALIGN_BOTTOM | wxRIGHT, 8);
    auto* use = new wxStaticBoxSizer(wxHORIZONTAL, this, group(nullptr, "Use"));
    for (int id : d.useBoxes) use->Add(Make(id), 0, wxALL, 3);
    bottom->Add(use, 0, wxEXPAND | wxRIGHT, 8);
    // The caption is looked up by exact text, so both spellings are tried.
    wxString createText = group(nullptr, "Create");
    if (createText.empty()) createText = group(nullptr, "&Create");
    // A zero id in the first slot means the page has no create boxes, and the group is left out.
    if (d.createBoxes[0].box != 0) {
        auto* create = new wxStaticBoxSizer(wxVERTICAL, this, createText);
        auto* createGrid = new wxGridSizer(3, 2, 8);
        // In the order of the output names they switch.
        for (const NameField& f : d.names)
            for (const CreateBox& c : d.createBoxes)
                if (f.role == NameRole::Output && c.edit == f.edit) createGrid->Add(Make(c.box), 0);
        create->Add(createGrid, 0, wxALL, 3);
        bottom->Add(create, 0, wxEXPAND | wxRIGHT, 8);
    }
    bottom->AddStretchSpacer();
    wxWindow* convert = Make(d.convertButton);
    convert->SetMinSize(wxSize(convert->GetBestSize().x + 24, convert->GetBestSize().y + 12));
    bottom->Add(convert, 0, wxALIGN_BOTTOM);

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 1, wxEXPAND | wxALL, 8);
    all->Add(dirs, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    all->Add(free, 0, wxEXPAND | wxALL, 8);
    all->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(all);
}

void PageView::Sync()
{
    syncing_ = true;
    const PageDescription& d = model_.Description();
    const ControlState& c = model_.Controls();
    // The order of the casts matters: on some platforms wxComboBox derives from wxChoice, so it
    // has to be tested before it. Widgets that match no branch, such as the buttons, get only
    // their enabled state.
    for (const auto& [id, w] : widgets_) {
        const ControlValue& v = c.Get(id);
        if (w->IsEnabled() != v.enabled) w->Enable(v.enabled);
        if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
            // Equal text is left alone, since writing it would reset the insertion point while the
            // user types. ChangeValue, unlike SetValue, sends no text event.
            if (t->GetValue().utf8_string() != v.text) t->ChangeValue(W(v.text));
        } else if (auto* b = dynamic_cast<wxCheckBox*>(w)) {
            if (b->GetValue() != v.checked) b->SetValue(v.checked);
        } else if (auto* s = dynamic_cast<wxStaticText*>(w)) {
            // The two free space labels take their text from the model; other labels keep the text
            // Make gave them.
            if (id == d.freeSpaceLabel || id == d.freeSpaceFolderLabel) s->SetLabel(W(v.text));
        } else if (auto* combo = dynamic_cast<wxComboBox*>(w)) {
            if (combo->GetCount() != v.items.size()) {
                combo->Clear();
                for (const std::string& item : v.items) combo->Append(W(item));
            }
            // With no entry selected the box shows the model's text instead, so a typed file type
            // stays visible.
            if (v.selected >= 0) combo->SetSelection(v.selected);
            else if (combo->GetValue().utf8_string() != v.text) combo->ChangeValue(W(v.text));
        } else if (auto* choice = dynamic_cast<wxChoice*>(w)) {
            if (choice->GetCount() != v.items.size()) {
                choice->Clear();
                for (const std::string& item : v.items) choice->Append(W(item));
            }
            if (v.selected >= 0 && static_cast<unsigned>(v.selected) < choice->GetCount()) choice->SetSelection(v.selected);
        } else if (w == list_) {
            // Items go first because ShowSelection drops indexes beyond the item count: growing
            // from 2 to 5 items with item 4 selected would lose it in the other order.
            list_->ShowItems(v.items);
            list_->ShowSelection(v.selection, v.selected);
        }
    }
    syncing_ = false;
    // Label texts may have changed their width, so the sizers run again.
    Layout();
}

// Maps a button id to its action; an id that fits no branch changes nothing. The branches work on
// the model and not on the widgets, so the one Sync at the end serves them all, also after a
// cancelled dialog.
void PageView::OnButton(int id)
{
    const PageDescription& d = model_.Description();
    if (id == d.inputDirButton || id == d.outputDirButton) {
        ChooseFolder(id == d.inputDirButton);
    } else if (id == d.sameDirButton) {
        model_.SameDir();
    } else if (id == d.headerButton) {
        EditHeaderData();
    } else if (const NameField* f = d.FieldOfButton(id)) {
        ChooseName(*f);
    }
    Sync();
}

// Does nothing when the model offers no header. The return code of ShowModal isn't read: the
// sheet's Result decides, and an empty one leaves the items untouched. There is no Sync here;
// OnButton runs it afterwards.
void PageView::EditHeaderData()
{
    const std::optional<dataObsNavMet> header = model_.HeaderForSheet();
    if (!header) return;
    HeaderSheetDialog sheet(this, *header, strings_, strings_.Get(kStrAdditionalInfo), help_);
    sheet.ShowModal();
    if (const std::optional<dataObsNavMet> result = sheet.Sheet().Result()) model_.ApplyHeaderToSelected(*result);
}

void PageView::ChooseFolder(bool input)
{
    const PageDescription& d = model_.Description();
    const std::string now = model_.Controls().GetText(input ? d.layout.inputDirEdit : d.layout.outputDirEdit);
    wxDirDialog dialog(this, W(strings_.Get(input ? kStrSetInputDir : kStrSetOutputDir)), W(now),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string folder = WithSlash(dialog.GetPath().utf8_string());
    if (input) model_.ChooseInputDir(folder);
    else model_.ChooseOutputDir(folder);
}

// The role picks the start folder, input or output, and only the file name part of the shown text
// is preset, as the dialog gets the folder separately. The model receives the chosen path together
// with the button id that identifies the field; cancelling leaves it unchanged.
void PageView::ChooseName(const NameField& field)
{
    const PageDescription& d = model_.Description();
    const std::string folder =
        model_.Controls().GetText(field.role == NameRole::Input ? d.layout.inputDirEdit : d.layout.outputDirEdit);
    const std::string shown = model_.Controls().GetText(field.edit);
    long style = field.style == FileDialogStyle::Open ? wxFD_OPEN : wxFD_SAVE;
    if (field.mustExist) style |= wxFD_FILE_MUST_EXIST;
    wxFileDialog dialog(this, W(strings_.Get(field.titleString)), W(folder), W(GetFileNamePart(shown)),
                        Wildcard(strings_.Get(field.filterString)), style);
    if (dialog.ShowModal() != wxID_OK) return;
    model_.ChooseName(field.button, dialog.GetPath().utf8_string());
}

} // namespace fmconv
