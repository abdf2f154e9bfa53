#include "models/engine_run_settings.h"

#include <gtest/gtest.h>

namespace models_engine_run_settings_tests {

namespace {

// The overrides every pass engine shares carry only the settings that
// change per epoch in both: what only a baseline run changes stays the
// run's, whatever the shared overrides hold.
TEST(RunSettings, SharedOverridesCarryTheirSettingsAndNoOther)
{
    EngineRunSettings run;
    run.solver.main.kinematicsModel = 3;
    run.solver.main.ionosphereEstimation = 'N';
    run.solver.supp.carr2Sigma = 0.004;
    run.solver.supp.maxCodeBiasAge = 90;
    run.solver.supp.stabilityInterval = 40;
    run.solver.supp.integersSearched = 4;
    run.solver.fixGlonass = 1;
    run.solver.arrow.length = 7.5;

    EpochOverrides o = StartingOverrides(run);
    EXPECT_EQ(o.kinematicsModel, 3);
    EXPECT_DOUBLE_EQ(o.carr2Sigma, 0.004);
    EXPECT_EQ(o.maxCodeBiasAge, 90);
    EXPECT_TRUE(o.changed);

    o.UseModel(0);
    o.snrInformation = 'N';
    o.carr2Sigma = 0.036;
    o.maxCodeBiasAge = 25;
    const SolverSettings s = SolverSettingsFor(run, o);
    EXPECT_EQ(s.main.kinematicsModel, 0);
    EXPECT_EQ(s.supp.snrInformation, 'N');
    EXPECT_DOUBLE_EQ(s.supp.carr2Sigma, 0.036);
    EXPECT_EQ(s.supp.maxCodeBiasAge, 25);
    EXPECT_EQ(s.main.ionosphereEstimation, 'N');
    EXPECT_EQ(s.supp.stabilityInterval, 40);
    EXPECT_EQ(s.supp.integersSearched, 4);
    EXPECT_EQ(s.fixGlonass, 1);
    EXPECT_DOUBLE_EQ(s.arrow.length, 7.5);
}

} // namespace

}  // namespace models_engine_run_settings_tests
