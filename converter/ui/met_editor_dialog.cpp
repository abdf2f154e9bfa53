/*
 * Builds the form for one meteorological record and carries its values into text controls and
 * back. The constructor formats the values and lays out three groups from constant tables. Each
 * text control runs LeaveField when it loses the focus, which puts the text returned by the check
 * in place of a differing one. Accept turns the texts back into values_, while Cancel leaves
 * values_ as given.
 */
#include "converter/ui/met_editor_dialog.h"

#include "converter/ui/help_window.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace fmconv {

namespace {

struct FieldSpec {
    MetField field;
    int label; // static id
    int edit;
    const char* text;
};

// Each row ties a field to the ids of its label and its text control, and the help lookup searches
// by the same ids. Minute has no mnemonic, since &M already belongs to Month.
constexpr FieldSpec kDate[] = {{MetField::Year, 1148, 1027, "&Y"},
                               {MetField::Month, 1149, 1102, "&M"},
                               {MetField::Day, 1150, 1103, "&D"}};
constexpr FieldSpec kTime[] = {{MetField::Hour, 1151, 1029, "&H"},
                               {MetField::Minute, 1152, 1104, "M"},
                               {MetField::Second, 1153, 1105, "&S"}};
constexpr FieldSpec kValues[] = {{MetField::Pressure, 1154, 1098, "&Pressure(mbs)"},
                                 {MetField::DryTemperature, 1155, 1099, "Dry &Temp(C)"},
                                 {MetField::RelativeHumidity, 1156, 1100, "&Rel. Hum(%)"},
                                 {MetField::Zwet, 1157, 1101, "&ZWET(mm)"}};

bool IsDatePart(MetField f)
{
    return f == MetField::Year || f == MetField::Month || f == MetField::Day;
}

} // namespace

MetEditorDialog::MetEditorDialog(wxWindow* parent, const MetFields& values, HelpDesk* help)
    : wxDialog(parent, wxID_ANY, "Edit"), values_(values), beeper_([] { wxBell(); })
{
    const std::array<std::string, kMetFieldCount> texts = MetEditorTexts(values);
    const auto group = [this, &texts](const char* caption, const auto& specs, int columns) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, caption);
        auto* grid = new wxFlexGridSizer(2 * columns, 4, 6);
        for (const FieldSpec& s : specs) {
            grid->Add(new wxStaticText(box->GetStaticBox(), s.label, s.text), 0, wxALIGN_CENTER_VERTICAL);
            const std::size_t i = static_cast<std::size_t>(s.field);
            auto* edit = new wxTextCtrl(box->GetStaticBox(), s.edit, wxString::FromUTF8(texts[i]), wxDefaultPosition,
                                        wxSize(GetCharWidth() * (MetFieldLimit(s.field) + 4), -1));
            edit->SetMaxLength(static_cast<unsigned long>(MetFieldLimit(s.field)));
            // Skip lets the control finish its own focus handling, which the toolkit asks of focus
            // handlers.
            edit->Bind(wxEVT_KILL_FOCUS, [this, field = s.field](wxFocusEvent& e) {
                LeaveField(field);
                e.Skip();
            });
            // Indexed by MetField, not by creation order. The three groups together must fill
            // every slot, because Accept reads them all.
            fields_[i] = edit;
            grid->Add(edit, 0);
        }
        box->Add(grid, 0, wxALL, 4);
        return box;
    };

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(group("Date", kDate, 3), 0, wxRIGHT, 8);
    top->Add(group("Time", kTime, 3), 0);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 0, wxALL, 8);
    all->Add(group("", kValues, 2), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "&OK");
    auto* cancel = new wxButton(this, wxID_CANCEL, "&Cancel");
    ok->SetDefault();
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxRIGHT, 6);
    buttons->Add(cancel, 0);
    all->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(all);
    // This handler does not skip the event, so the built-in OK handling stays out and Accept alone
    // ends the dialog. Cancel has no handler here and is left to wxDialog.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Accept(); });
    BindHelp(this, help, [] { return kHelpMetEditor; }, [](wxWindow* w) {
        const int id = w->GetId();
        // The topic table is searched with 1 for OK and 2 for Cancel in place of the toolkit's
        // ids; other controls use their own id.
        return TopicOfControl(MetEditorHelpTopics(), id == wxID_OK ? 1 : id == wxID_CANCEL ? 2 : id);
    });
}

void MetEditorDialog::LeaveField(MetField field)
{
    wxTextCtrl* edit = Field(field);
    const FieldCheck check = CheckMetField(field, edit->GetValue().utf8_string());
    if (check.beep) Beep();
    // ChangeValue sends no text event, and an unchanged text is not set again.
    if (edit->GetValue().utf8_string() != check.text) edit->ChangeValue(wxString::FromUTF8(check.text));
    if (!IsDatePart(field)) return;
    // Each date field ends with the day-of-month check.
    wxTextCtrl* day = Field(MetField::Day);
    // A new year or month can make the day wrong, as 31 is when March becomes February, so all
    // three are read again after the correction above.
    const FieldCheck days = CheckDayOfMonth(Field(MetField::Year)->GetValue().utf8_string(),
                                            Field(MetField::Month)->GetValue().utf8_string(),
                                            day->GetValue().utf8_string());
    if (days.beep) Beep();
    if (day->GetValue().utf8_string() != days.text) day->ChangeValue(wxString::FromUTF8(days.text));
}

void MetEditorDialog::Accept()
{
    std::array<std::string, kMetFieldCount> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = fields_[i]->GetValue().utf8_string();
    MetEditorWriteBack(texts, &values_);
    // EndModal is valid only while ShowModal runs, so a dialog shown without it is hidden instead.
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}

void MetEditorDialog::Beep() const
{
    if (beeper_) beeper_();
}

} // namespace fmconv
