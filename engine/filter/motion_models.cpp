/*
 * Supplies the process-model rows that the filter's noise limits come from. A ModelTables starts
 * as a copy of the constant built-in rows; the indexed lookups read that copy, while BuiltInKin
 * reads the constants and so ignores later changes to a table.
 */
#include "filter/motion_models.h"

#include <algorithm>
#include <cstddef>

namespace {

// Eight of the 18 rows are written out; the other ten get an empty name, order 0 and zero limits.
const std::array<KinModel, kKinModelRows> kBuiltInKin = {{
    {"0: static      ", 0, 0.0, 0.0, 0.0, 0.0, {}},
    {"1: quasi-static", 0, 0.1, 0.02, 0.1, 0.02, {}},
    {"2: walking     ", 1, 2.0, 0.5, 1.0, 0.5, {}},
    {"3: ship        ", 1, 20.0, 1.0, 1.0, 0.5, {}},
    {"4: auto        ", 1, 50.0, 3.0, 10.0, 1.0, {}},
    {"5: air         ", 1, 1000.0, 1000.0, 100.0, 100.0, {}},
    {"6: unlimited   ", 1, 1000.0, 1000.0, 100.0, 100.0, {}},
    {"7: adaptive    ", 1, 1000.0, 1000.0, 100.0, 100.0, {}},
}};

const std::array<ClockModel, kClockModelRows> kBuiltInClock = {{
    {"0: stable unadjusted ", 1, 10.0, 0.01},
    {"1: stable adjusted   ", 0, 10.0, 0.01},
    {"2: typical unadjusted", 1, 2000.0, 0.5},
    {"3: typical           ", 0, 100.0, 0.5},
    {"4: steering          ", 0, 300.0, 0.0},
}};

} // namespace

const KinModel& ModelTables::KinRow(int index) const
{
    return kin[static_cast<std::size_t>(std::clamp(index, 0, kKinModelRows - 1))];
}

const ClockModel& ModelTables::ClockRow(int index) const
{
    return clock[static_cast<std::size_t>(std::clamp(index, 0, kClockModelRows - 1))];
}

void ModelTables::RestoreBuiltIn()
{
    kin = kBuiltInKin;
    clock = kBuiltInClock;
}

const KinModel& ModelTables::BuiltInKin(int row)
{
    // Unlike KinRow this does not clamp, so row must be 0 to 17.
    return kBuiltInKin[static_cast<std::size_t>(row)];
}

int KinematicModelForSpeed(double speed)
{
    static constexpr double kFrom[6] = {0.0, 0.1, 2.0, 20.0, 60.0, 90.0};
    int model = 0;
    for (double threshold : kFrom) {
        // Counts the thresholds reached: 5 m/s reaches 0, 0.1 and 2, giving model 3. The negated
        // test also stops on NaN, so NaN and negative speeds give model 1.
        if (!(threshold <= speed)) break;
        ++model;
    }
    return model < 1 ? 1 : model;
}

void SetKinValues(KinModel& row, const double values[10])
{
    row.maxHorVel = values[0];
    row.maxVertVel = values[1];
    row.maxHorAcc = values[2];
    row.maxVerAcc = values[3];
    for (int i = 0; i < 6; ++i) row.reserved[i] = values[4 + i];
}
