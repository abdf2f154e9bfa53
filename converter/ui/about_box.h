#pragma once

// The about box: the program's title and version in bold, what the program
// is with the version of the engine library it runs on, and the maker's web
// address as a link when the program has one.

#include <wx/dialog.h>

#include <string>

class wxGenericHyperlinkCtrl;
class wxStaticText;

namespace fmconv {

inline constexpr const char* kVersionText = "Fieldfile Converter 3.18";
// No web address is published for the program; the link line shows only
// when one is set here.
inline constexpr const char* kWebAddress = "";

// The notice under the title, with the version text of the engine library.
std::string AboutNotice(const char* libraryVersion);

class AboutBox : public wxDialog {
public:
    explicit AboutBox(wxWindow* parent);

    wxStaticText* VersionLabel() const { return version_; }
    wxStaticText* NoticeLabel() const { return notice_; }
    // Null while the program has no web address.
    wxGenericHyperlinkCtrl* Link() const { return link_; }

private:
    wxStaticText* version_ = nullptr;
    wxStaticText* notice_ = nullptr;
    wxGenericHyperlinkCtrl* link_ = nullptr;
};

} // namespace fmconv
