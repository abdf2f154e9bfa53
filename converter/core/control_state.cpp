/*
 * Keeps the controls' values in a map by id. Setters create a missing entry with default values
 * before changing it, while the getters go through Get and add nothing.
 */
#include "converter/core/control_state.h"

namespace fmconv {

std::string ControlState::GetText(int id) const
{
    return Get(id).text;
}

void ControlState::SetText(int id, const std::string& text)
{
    controls_[id].text = text;
}

bool ControlState::IsEnabled(int id) const
{
    return Get(id).enabled;
}

void ControlState::Enable(int id, bool on)
{
    controls_[id].enabled = on;
}

bool ControlState::IsChecked(int id) const
{
    return Get(id).checked;
}

void ControlState::Check(int id, bool on)
{
    controls_[id].checked = on;
}

void ControlState::SetBox(int id, bool checked, bool enabled)
{
    ControlValue& v = controls_[id];
    v.checked = checked;
    v.enabled = enabled;
}

const ControlValue& ControlState::Get(int id) const
{
    // One shared default stands in for unknown ids, so they read as empty, enabled and unchecked.
    static const ControlValue kNone;
    const auto it = controls_.find(id);
    return it == controls_.end() ? kNone : it->second;
}

} // namespace fmconv
