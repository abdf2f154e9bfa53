// The PPP engine's process-model tables: its own copy in its workspace, read
// by the same readers as the RTK engine's, so that a table file read by one
// engine never reaches the other.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "filter/model_table_files.h"
#include "ppp/ppp_workspace.h"
#include "support/test_support.h"

namespace ppp_ppp_model_tables_tests {

namespace {

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

} // namespace

TEST(PppModelTables, BuiltInClockRows)
{
    struct Row {
        const char* name;
        int order;
        double vel, acc;
    };
    const Row rows[kClockModelRows] = {
        {"0: stable unadjusted ", 1, 10.0, 0.01},  {"1: stable adjusted   ", 0, 10.0, 0.01},
        {"2: typical unadjusted", 1, 2000.0, 0.5}, {"3: typical           ", 0, 100.0, 0.5},
        {"4: steering          ", 0, 300.0, 0.0},
    };
    PppWorkspace ppp;
    for (int r = 0; r < kClockModelRows; ++r) {
        const ClockModel& m = ppp.filter.modelTables.clock[static_cast<std::size_t>(r)];
        EXPECT_STREQ(m.name, rows[r].name);
        EXPECT_EQ(m.order, rows[r].order);
        EXPECT_EQ(m.maxClockVel, rows[r].vel);
        EXPECT_EQ(m.maxClockAcc, rows[r].acc);
    }
    EXPECT_EQ(std::strncmp(ppp.filter.modelTables.kin[0].name, "0: static", 9), 0);
    EXPECT_EQ(std::strncmp(ppp.filter.modelTables.kin[7].name, "7: adaptive", 11), 0);
}

TEST(PppModelTables, EachEngineReadsIntoItsOwnTables)
{
    testsupport::ScratchDir dir;
    const std::string kin = dir.File("kintable.par");
    const std::string clc = dir.File("clctable.par");
    WriteText(kin, "1 11 12 13 14\n");
    WriteText(clc, "0 21 22\n");
    PppWorkspace ppp;
    FilterWorkspace rtk;
    const KinModel rtkKin = rtk.modelTables.kin[0];
    const ClockModel rtkClock = rtk.modelTables.clock[0];
    std::string error;

    // Into the PPP tables: the RTK engine's stay as they were.
    EXPECT_TRUE(ReadKinModelTable(ppp.filter.modelTables.kin, kin, nullptr, &error)) << error;
    EXPECT_TRUE(ReadClockModelTable(ppp.filter.modelTables.clock, clc, nullptr, &error)) << error;
    EXPECT_EQ(ppp.filter.modelTables.kin[0].maxHorVel, 11.0);
    EXPECT_EQ(ppp.filter.modelTables.clock[0].maxClockAcc, 22.0);
    EXPECT_EQ(rtk.modelTables.kin[0].maxHorVel, rtkKin.maxHorVel);
    EXPECT_EQ(rtk.modelTables.clock[0].maxClockAcc, rtkClock.maxClockAcc);

    // And the other way round.
    PppWorkspace fresh;
    WriteText(kin, "1 31 32 33 34\n");
    EXPECT_TRUE(ReadKinModelTable(rtk.modelTables.kin, kin, nullptr, &error)) << error;
    EXPECT_EQ(rtk.modelTables.kin[0].maxHorVel, 31.0);
    EXPECT_EQ(ppp.filter.modelTables.kin[0].maxHorVel, 11.0);
    EXPECT_EQ(fresh.filter.modelTables.kin[0].maxHorVel, rtkKin.maxHorVel);
}

}  // namespace ppp_ppp_model_tables_tests
