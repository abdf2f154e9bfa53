#pragma once

// The host's switch of a whole satellite system: system 0 GPS (satellites 1
// to 32), 1 GLONASS (33 to 64), 3 SBAS (65 to 96).  Each satellite of the
// system goes through the engine's own satellite switch, and the run
// remembers the system's switch: a system the host turned off takes no part
// in the run's rules for it (the GLONASS channels and fixing).

struct SystemSwitches {
    bool gps = true;
    bool glonass = true;
    bool sbas = true;

    // False for a number that names no system (nothing changes then).
    template <class SatelliteSwitch>
    bool Set(int system, bool enable, SatelliteSwitch&& satellite)
    {
        bool* flag = system == 0 ? &gps : system == 1 ? &glonass : system == 3 ? &sbas : nullptr;
        if (flag == nullptr) return false;
        const int first = system == 0 ? 1 : system == 1 ? 33 : 65;
        for (int sv = first; sv < first + 32; ++sv) satellite(sv, enable);
        *flag = enable;
        return true;
    }
};
