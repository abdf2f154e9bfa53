/*
 * Checks that per-epoch overrides start from a run's settings, that edits to them reach the solver
 * settings built from both, and that the run itself stays unchanged.
 */
#include "rtk/run_settings.h"

#include <gtest/gtest.h>

namespace rtk_run_settings_tests {

namespace {

RtkRunSettings PreparedRun()
{
    RtkRunSettings run;
    run.solver.main.kinematicsModel = 3;
    run.solver.main.elevationMask = 12;
    run.solver.supp.code1Sigma = 0.7;
    run.solver.supp.code2Sigma = 0.9;
    run.solver.supp.stabilityInterval = 40;
    run.solver.supp.ionoPpmFactor = 2.5;
    run.solver.knownBaseline.x = 15.0;
    run.solver.handheld1 = 1;
    run.solver.fixGlonass = 1;
    return run;
}

TEST(RunSettings, OverridesStartAsTheRunsAndReachTheSolver)
{
    const RtkRunSettings run = PreparedRun();
    RtkEpochOverrides o = StartingOverrides(run, 2.0);
    EXPECT_EQ(o.kinematicsModel, 3);
    EXPECT_DOUBLE_EQ(o.code1Sigma, 0.7);
    EXPECT_EQ(o.stabilityInterval, 40);
    // PreparedRun sets only stabilityInterval, so both intervals are expected to start from that
    // one 40.
    EXPECT_EQ(o.freeStabilityInterval, 40);
    EXPECT_EQ(o.fixGlonass, 1);
    // This threshold comes from the second argument of StartingOverrides, not from the run.
    EXPECT_DOUBLE_EQ(o.ratioThresholdInit, 2.0);
    EXPECT_TRUE(o.changed);

    o.UseModel(0);
    // The first call already moved the model from 3 to 0. Clearing the flag by hand shows that
    // UseModel raises it even when the model stays the same.
    o.changed = false;
    o.UseModel(0);
    EXPECT_TRUE(o.changed);
    // Each value differs from the run's (0.7, 40 and 1 for the sigma, interval and GLONASS flag),
    // so a result taken from the run would fail below.
    o.code1Sigma = 6.3;
    o.stabilityInterval = 1;
    o.arrow.length = 0.2;
    o.fixGlonass = 0;
    const SolverSettings s = SolverSettingsFor(run, o);
    EXPECT_EQ(s.main.kinematicsModel, 0);
    EXPECT_DOUBLE_EQ(s.supp.code1Sigma, 6.3);
    EXPECT_EQ(s.supp.stabilityInterval, 1);
    EXPECT_DOUBLE_EQ(s.arrow.length, 0.2);
    EXPECT_EQ(s.fixGlonass, 0);
    // What the overrides do not carry is the run's.
    EXPECT_EQ(s.main.elevationMask, 12);
    EXPECT_DOUBLE_EQ(s.supp.code2Sigma, 0.9);
    EXPECT_DOUBLE_EQ(s.supp.ionoPpmFactor, 2.5);
    EXPECT_DOUBLE_EQ(s.knownBaseline.x, 15.0);
    EXPECT_EQ(s.handheld1, 1);
    // The run settings themselves stay as they were made.
    EXPECT_EQ(run.solver.main.kinematicsModel, 3);
    EXPECT_DOUBLE_EQ(run.solver.supp.code1Sigma, 0.7);
}

} // namespace

}  // namespace rtk_run_settings_tests
