/*
 * Lays out the whole dialog in its constructor: icon, text column and OK button in one row, and
 * below it a link when kWebAddress is not empty. The controls are children of the dialog, which
 * deletes them; the member pointers only let callers reach them.
 */
#include "converter/ui/about_box.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "nep/nep.h"

namespace fmconv {

std::string AboutNotice(const char* libraryVersion)
{
    // A null version counts as empty text, as a null pointer must not be appended to a string.
    return std::string("FMCONV, the converter program of the Nep GNSS survey-data toolkit.\n"
                       "Engine library Nep ") +
           (libraryVersion != nullptr ? libraryVersion : "") + ".";
}

AboutBox::AboutBox(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About Fieldfile Converter")
{
    auto* icon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX));
    version_ = new wxStaticText(this, wxID_ANY, kVersionText);
    wxFont bold = version_->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    // GetFont hands out a copy, so the bold weight shows only once the font is set back.
    version_->SetFont(bold);
    notice_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(AboutNotice(NepVersion())));
    auto* ok = new wxButton(this, wxID_OK, "OK");
    // No handler is needed: wxDialog closes itself on a button with the id wxID_OK.
    ok->SetDefault();

    auto* text = new wxBoxSizer(wxVERTICAL);
    text->Add(version_, 0, wxBOTTOM, 8);
    text->Add(notice_, 0);
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(icon, 0, wxRIGHT, 14);
    head->Add(text, 1, wxEXPAND);
    head->Add(ok, 0, wxLEFT, 20);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(head, 0, wxEXPAND | wxALL, 14);
    if (*kWebAddress != '\0') {
        auto* visit = new wxStaticText(this, wxID_ANY, "Visit us on the Web");
        // The generic control draws in the colour given; GTK's own link
        // button would follow the theme.
        link_ = new wxGenericHyperlinkCtrl(this, wxID_ANY, kWebAddress, kWebAddress, wxDefaultPosition,
                                           wxDefaultSize, wxHL_ALIGN_CENTRE | wxBORDER_NONE);
        link_->SetNormalColour(wxColour(0, 0, 255));
        link_->SetVisitedColour(wxColour(0, 0, 255));
        link_->SetHoverColour(wxColour(0, 0, 255));
        all->Add(visit, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 14);
        all->Add(link_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 6);
        all->AddSpacer(8);
    }
    // Fits the window to the controls added so far, so it follows the last Add; centring comes
    // after it because it needs the final size.
    SetSizerAndFit(all);
    CentreOnParent();
}

} // namespace fmconv
