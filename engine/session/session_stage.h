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
