#pragma once

// The input manager walked in a pass's direction.

#include "input/obs_input_manager.h"
#include "passes/pass_list.h"

inline void StartInput(ObsInputManager& input, PassDirection direction)
{
    direction == PassDirection::Backward ? input.StartBackward() : input.StartForward();
}

inline void AdvanceInput(ObsInputManager& input, PassDirection direction)
{
    direction == PassDirection::Backward ? input.NextEpochBackward() : input.NextEpochForward();
}
