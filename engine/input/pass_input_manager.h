#pragma once

// The input manager a pass engine runs over: the run's input settings and
// the direction of the pass in hand.

#include "input/epoch_source_settings.h"
#include "input/obs_input_manager.h"

class PassInputManager : public ObsInputManager {
public:
    using ObsInputManager::ObsInputManager;

    // Takes the settings, sets the processing window and excludes the
    // forbidden satellites.
    virtual void ApplySettings(const RunSettings& s);
    // A pass from the window's first (last) epoch.
    void StartForwardPass() { StartPass(false); }
    void StartBackwardPass() { StartPass(true); }

    bool direction = false;  // true in a backward pass
    RunSettings settings;

protected:
    // What an engine's input redoes each time a pass turns.
    virtual void PassTurned() {}

private:
    void StartPass(bool backward);
};
