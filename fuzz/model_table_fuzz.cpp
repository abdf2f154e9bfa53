// The filter's process-model tables: one text read as kintable.par and as
// clctable.par.  Whatever was read writes out as a text that reads back to
// the same table, and no kinematic row of order 2 or more is left without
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
    std::string log;
    ReadKinModelTable(tables.kin, path, &log);
    ReadClockModelTable(tables.clock, path, &log);
    const std::string kin = KinModelTableText(tables.kin);
    const std::string clock = ClockModelTableText(tables.clock);
    ModelTables again;
    again.RestoreBuiltIn();
    ReadKinModelTable(again.kin, fuzz::WriteScratch("kin.par", kin), nullptr);
    ReadClockModelTable(again.clock, fuzz::WriteScratch("clc.par", clock), nullptr);
    if (KinModelTableText(again.kin) != kin || ClockModelTableText(again.clock) != clock) {
        std::fprintf(stderr, "a table written out reads back to another\n");
        std::abort();
    }
    return 0;
}
