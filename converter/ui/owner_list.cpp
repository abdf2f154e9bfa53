/*
 * Draws the input list of a page and keeps its selection and caret equal to what the page hands
 * in. ShowItems sets the texts and the item count, and ShowSelection then applies selection and
 * caret, which it checks against that count. The drawing overrides read the same state back when
 * the toolkit paints. Whether an item is grey is asked of the model at each paint, so the list
 * stores no grey flags of its own.
 */
#include "converter/ui/owner_list.h"

#include <wx/dc.h>
#include <wx/settings.h>

namespace fmconv {

ListColours ListColoursOfPage(int page)
{
    // The raw-set input pages use a darker pair.
    if (page == 1 || page == 5) return {wxColour(0, 0, 80), wxColour(80, 80, 80)};
    return {wxColour(0, 0, 128), wxColour(128, 128, 128)};
}

OwnerList::OwnerList(wxWindow* parent, const PageModel& model)
    : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLB_MULTIPLE | wxBORDER_SUNKEN),
      model_(model), colours_(ListColoursOfPage(model.Description().page))
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

void OwnerList::ShowItems(const std::vector<std::string>& items)
{
    if (items == items_) return;
    items_ = items;
    SetItemCount(items_.size());
    Refresh();
}

void OwnerList::ShowSelection(const std::vector<int>& selection, int caret)
{
    std::vector<int> now = SelectedItems();
    if (now != selection) {
        DeselectAll();
        for (int i : selection)
            if (i >= 0 && static_cast<size_t>(i) < GetItemCount()) Select(static_cast<size_t>(i), true);
    }
    if (caret >= 0 && static_cast<size_t>(caret) < GetItemCount() && !IsCurrent(static_cast<size_t>(caret))) {
        // SetSelection would drop the others in a multiple-selection list.
        const std::vector<int> keep = SelectedItems();
        // Moving the caret also selects the item it lands on, so the saved selection is put back.
        // With items 0 and 2 selected and caret 1, the list ends with 0 and 2 selected and the
        // caret on 1.
        SetSelection(caret);
        DeselectAll();
        for (int i : keep) Select(static_cast<size_t>(i), true);
    }
    caret_ = caret;
    Refresh();
}

std::vector<int> OwnerList::SelectedItems() const
{
    std::vector<int> selected;
    for (size_t i = 0; i < GetItemCount(); ++i)
        if (IsSelected(i)) selected.push_back(static_cast<int>(i));
    return selected;
}

bool OwnerList::Grey(size_t n) const
{
    // The list and the page's records are kept in step by the page.
    return n < static_cast<size_t>(model_.ItemCount()) && model_.HasNothingToConvert(model_.Record(static_cast<int>(n)));
}

void OwnerList::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const
{
    // A grey item keeps the plain background even while it is still selected, which covers the
    // time until the deselection queued in OnDrawItem has run.
    const bool marked = IsSelected(n) && !Grey(n);
    const wxColour back = marked ? colours_.highlight : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetBrush(wxBrush(back));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    if (IsCurrent(n) && HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(marked ? *wxWHITE : *wxBLACK, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(rect);
    }
}

void OwnerList::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const
{
    const bool grey = Grey(n);
    const bool selected = IsSelected(n);
    wxColour text = *wxBLACK;
    if (grey) text = colours_.grey;
    else if (selected) text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetTextForeground(text);
    dc.SetFont(GetFont());
    if (n < items_.size()) dc.DrawText(wxString::FromUTF8(items_[n]), rect.x + 2, rect.y + 1);
    if (grey && selected) {
        // Deselected after this drawing, never during it.
        auto* self = const_cast<OwnerList*>(this);
        // Item count and selection are tested again because both may have changed before this
        // queued call runs.
        self->CallAfter([self, n] {
            if (n < self->GetItemCount() && self->IsSelected(n)) {
                self->Select(n, false);
                self->Refresh();
            }
        });
    }
}

wxCoord OwnerList::OnMeasureItem(size_t) const
{
    // Leaves one pixel above and one below the text; PageView::Build uses the same height for the
    // list's minimum size.
    return GetCharHeight() + 2;
}

} // namespace fmconv
