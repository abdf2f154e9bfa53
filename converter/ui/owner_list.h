#pragma once

// The input list of a page, drawn by the program: an item whose record has
// nothing to convert is drawn grey and never stays selected, so Convert
// never sees it.

#include "converter/core/page_model.h"

#include <wx/colour.h>
#include <wx/vlbox.h>

#include <string>
#include <vector>

namespace fmconv {

struct ListColours {
    wxColour highlight; // background of a selected item
    wxColour grey;      // text of an item with nothing to convert
};

// The colours of a page's list (1..6).
ListColours ListColoursOfPage(int page);

class OwnerList : public wxVListBox {
public:
    OwnerList(wxWindow* parent, const PageModel& model);

    void ShowItems(const std::vector<std::string>& items);
    void ShowSelection(const std::vector<int>& selection, int caret);
    std::vector<int> SelectedItems() const;
    const ListColours& Colours() const { return colours_; }
    int Caret() const { return caret_; }

private:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;
    wxCoord OnMeasureItem(size_t n) const override;
    bool Grey(size_t n) const;

    const PageModel& model_;
    ListColours colours_;
    std::vector<std::string> items_;
    int caret_ = -1;
};

} // namespace fmconv
