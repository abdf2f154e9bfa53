#pragma once

#include <cstdint>

// Which stage of a session runs; read by the equation builders.
struct SessionStage {
    bool networkStage = false;
    bool staticStage = false;
    bool passInitA = false;
    bool passInitB = false;
    bool finalPass = false;
    int32_t passNumber = -1;    // -1 outside the kinematic passes
    int32_t passCounter = 0;    // passes begun in the current session
};

// The stages of a session, in the order they run.
enum class SessionStep { StaticAdjustment, KinematicPass1, KinematicPass2, KinematicPass3 };

// stage with the flags of step set.  The pass counter is the caller's.
inline SessionStage StageOf(SessionStep step, SessionStage stage)
{
    struct Values {
        bool staticStage;
        bool networkStage;
        int8_t passInit;        // both pass initialisation flags; -1 leaves them
        bool finalPass;
        int32_t passNumber;
    };
    static constexpr Values kValues[] = {
        {true, true, -1, false, -1},    // static adjustment
        {false, true, 1, false, 0},     // kinematic pass 1
        {false, false, 0, false, 1},    // kinematic pass 2
        {false, false, 0, true, 2},     // kinematic pass 3
    };
    const Values& v = kValues[static_cast<int>(step)];
    stage.staticStage = v.staticStage;
    stage.networkStage = v.networkStage;
    if (v.passInit >= 0) stage.passInitA = stage.passInitB = v.passInit != 0;
    stage.finalPass = v.finalPass;
    stage.passNumber = v.passNumber;
    return stage;
}
