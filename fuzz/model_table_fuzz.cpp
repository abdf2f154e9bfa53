// The filter's process-model tables: one text read as kintable.par and as
// clctable.par.  A refused read leaves the table as it was; whatever was
// taken lies inside the fields' ranges, writes out as a text that reads back
// to the same table, and leaves no kinematic row of order 2 or more without
// the positive velocity and acceleration its noise divides by.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter/model_table_files.h"
#include "filter/motion_models.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("table.par", data, size);
    ModelTables tables;
    tables.RestoreBuiltIn();
    const ModelTables builtIn = tables;
    std::string log, kinError, clockError;
    ReadKinModelTable(tables.kin, path, &log, &kinError);
    ReadClockModelTable(tables.clock, path, &log, &clockError);
    const std::string kin = KinModelTableText(tables.kin);
    const std::string clock = ClockModelTableText(tables.clock);
    const bool kept = (kinError.empty() || kin == KinModelTableText(builtIn.kin)) &&
                      (clockError.empty() || clock == ClockModelTableText(builtIn.clock));
    bool inRange = true;
    for (const KinModel& row : tables.kin) {
        inRange = inRange && row.order >= 0 && row.maxHorVel >= 0 && row.maxHorVel <= 1e6 && row.maxVertVel >= 0 &&
                  row.maxVertVel <= 1e6 && row.maxHorAcc >= 0 && row.maxHorAcc <= 1e6 && row.maxVerAcc >= 0 &&
                  row.maxVerAcc <= 1e6 && (row.order < 2 || (row.maxHorVel > 0 && row.maxHorAcc > 0));
    }
    for (const ClockModel& row : tables.clock)
        inRange = inRange && row.order >= 0 && row.maxClockVel >= 0 && row.maxClockVel <= 1e6 &&
                  row.maxClockAcc >= 0 && row.maxClockAcc <= 1e6;
    if (!kept || !inRange) {
        std::fprintf(stderr, "a refused table was changed, or a value outside its range was taken\n");
        std::abort();
    }
    ModelTables again;
    again.RestoreBuiltIn();
    std::string error;
    ReadKinModelTable(again.kin, fuzz::WriteScratch("kin.par", kin), nullptr, &error);
    ReadClockModelTable(again.clock, fuzz::WriteScratch("clc.par", clock), nullptr, &error);
    if (KinModelTableText(again.kin) != kin || ClockModelTableText(again.clock) != clock) {
        std::fprintf(stderr, "a table written out reads back to another\n");
        std::abort();
    }
    return 0;
}
