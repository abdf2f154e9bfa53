#pragma once

// The process-model tables of the RTK filter: one row per kinematic model
// (kintable.par) and per clock model (clctable.par).  Each engine keeps its
// copy in its filter workspace, so that a table one engine reads or rewrites
// never reaches another.

#include <array>

struct KinModel {
    const char* name = "";
    int order = 0;
    double maxHorVel = 0.0;
    double maxVertVel = 0.0;
    double maxHorAcc = 0.0;
    double maxVerAcc = 0.0;
    double reserved[6] = {}; // not in the file; zero in the built-in rows
};

struct ClockModel {
    const char* name = "";
    int order = 0;
    double maxClockVel = 0.0;
    double maxClockAcc = 0.0;
};

inline constexpr int kKinModelRows = 18;
inline constexpr int kClockModelRows = 5;

struct ModelTables {
    ModelTables() { RestoreBuiltIn(); }
    // Every row of both tables becomes its built-in row again.
    void RestoreBuiltIn();
    static const KinModel& BuiltInKin(int row);
    // The row an index names, held to the table.
    const KinModel& KinRow(int index) const;
    const ClockModel& ClockRow(int index) const;
    std::array<KinModel, kKinModelRows> kin;
    std::array<ClockModel, kClockModelRows> clock;
};

// The kinematic model for a receiver's speed (m/s): the first speeds from
// which models 1 to 6 apply are 0, 0.1, 2, 20, 60 and 90 m/s.
int KinematicModelForSpeed(double speed);

// A row's values after its name and order: max hor vel, max vert vel, max
// hor acc, max ver acc, then the six further values.
void SetKinValues(KinModel& row, const double values[10]);

// The model a receiver without a known speed takes, and that row's values
// while its dynamics are estimated.
inline constexpr int kKinModelWithoutSpeed = 4;
inline constexpr double kKinValuesWithoutSpeed[10] = {30, 10, 3, 1, 20, 20, 10, 2, 2, 1};
