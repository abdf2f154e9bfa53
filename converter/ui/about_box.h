#pragma once

// The about box: the program's title and version in bold and the maker's web
// address as a link.

#include <wx/dialog.h>

class wxGenericHyperlinkCtrl;
class wxStaticText;

namespace fmconv {

inline constexpr const char* kVersionText = "Fieldfile Converter 3.18";
inline constexpr const char* kLegalNotice = "Copyright (C) the maker of this program.\nAll rights reserved.";
inline constexpr const char* kWebAddress = "https://www.example.com/";

class AboutBox : public wxDialog {
public:
    explicit AboutBox(wxWindow* parent);

    wxStaticText* VersionLabel() const { return version_; }
    wxGenericHyperlinkCtrl* Link() const { return link_; }

private:
    wxStaticText* version_ = nullptr;
    wxGenericHyperlinkCtrl* link_ = nullptr;
};

} // namespace fmconv
