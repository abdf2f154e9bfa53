/*
 * Stores the settings or direction before acting on them; PassTurned closes each start.
 */
#include "input/pass_input_manager.h"

void PassInputManager::ApplySettings(const RunSettings& s)
{
    settings = s;
    ApplyRunSettings(*this, s);
}

void PassInputManager::StartPass(bool backward)
{
    direction = backward;
    backward ? StartBackward() : StartForward();
    PassTurned();
}
