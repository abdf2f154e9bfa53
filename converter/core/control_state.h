#pragma once

// The state of a page's controls, keyed by control id: what a window shows
// and what a page model reads and changes.  A view copies it to its widgets
// and reports the user's actions back to the model.

#include "converter/core/file_sets.h"

#include <map>
#include <string>
#include <vector>

namespace fmconv {

struct ControlValue {
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> items; // combo entries or list items
    int selected = -1;              // combo: the chosen entry; list: the caret item
    std::vector<int> selection;     // list: the selected items, ascending
};

class ControlState : public PageEdits {
public:
    std::string GetText(int id) const override;
    void SetText(int id, const std::string& text) override;

    bool IsEnabled(int id) const;
    void Enable(int id, bool on = true);
    bool IsChecked(int id) const;
    void Check(int id, bool on = true);
    // Checks (or unchecks) a box and sets whether it is enabled.
    void SetBox(int id, bool checked, bool enabled);

    const ControlValue& Get(int id) const;
    ControlValue& At(int id) { return controls_[id]; }

private:
    std::map<int, ControlValue> controls_;
};

} // namespace fmconv
