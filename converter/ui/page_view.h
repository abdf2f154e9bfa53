#pragma once

// One conversion page on screen, drawn from its page description: the view
// copies the model's control state to the widgets and hands every user
// action to the model.  The six pages share this one view.

#include "converter/core/help_topics.h"
#include "converter/core/page_model.h"
#include "converter/core/string_table.h"
#include "converter/ui/owner_list.h"

#include <wx/panel.h>

#include <functional>
#include <map>

namespace fmconv {

class PageView : public wxPanel {
public:
    PageView(wxWindow* parent, PageModel& model, const StringTable& strings, std::function<void(PageView&)> onConvert);

    PageModel& Model() { return model_; }
    OwnerList* List() { return list_; }
    // The widget of a control id, or null.
    wxWindow* Control(int id) const;
    // Model to widgets.
    void Sync();
    // "Additional info": the header-data sheet on the caret item's data; its
    // result goes to every selected item.
    void EditHeaderData();
    // Where the header-data sheet's help goes; null: none.
    void SetHelp(HelpDesk* help) { help_ = help; }

private:
    void Build();
    wxWindow* Make(int id);
    std::string Text(int id) const;
    void OnButton(int id);
    void ChooseFolder(bool input);
    void ChooseName(const NameField& field);

    PageModel& model_;
    const StringTable& strings_;
    std::function<void(PageView&)> onConvert_;
    std::map<int, wxWindow*> widgets_;
    OwnerList* list_ = nullptr;
    HelpDesk* help_ = nullptr;
    bool syncing_ = false;
};

} // namespace fmconv
