// A static receiver through the whole PPP epoch loop for two hours, on the
// simulator's own SP3 and clock files: where the filter ends against the
// simulator's exact position and zenith delay.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/ephemeris_store.h"
#include "models/station_models.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/rtk_solver_ppp.h"
#include "support/ppp_epoch_loop.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace ppp_ppp_static_truth_tests {

namespace {

using testsupport::ScratchDir;

constexpr double kLambda1 = 299792458.0 / 1575.42e6;

struct Outcome {
    double error[3] = {0, 0, 0};  // m, filter position − truth
    double zenithError = 0.0;     // m, estimated − true zenith delay
    int solved = 0;               // epochs with a solution
};

// 2 h at 30 s on GPS; the ionosphere is the broadcast model (the engine's
// variant) of the receiver's ION file times ionoScale; the troposphere 10 %
// above the standard model, 0.24 m in the zenith; the antenna rides the
// solid-Earth tide, the truth is its mark.
Outcome RunStatic(const sim::Noise& noise, double ionoScale)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.interval = 30.0;
    s.epochs = 240;
    s.ionoScale = ionoScale;
    s.ionoExponential = true;
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    s.tropoScale = 1.1;
    s.solidTides = true;
    s.phaseWindUp = true;
    s.oneRecordPerSatellite = true;
    s.seed = 5;
    sim::ReceiverConfig r;
    r.name = "STAT";
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.clockOffset = -2e-4;
    r.noise = noise;
    const sim::ReceiverSimulator simulator(s, {r});
    ScratchDir dir;
    EXPECT_TRUE(simulator.WriteRawSet(0, dir.Path(), "STAT001.182"));
    EXPECT_TRUE(simulator.WriteProducts(dir.Path(), "sim"));

    auto ws = std::make_unique<PppWorkspace>();
    PppWorkspaceBinding binding(*ws);
    PppDataManager manager(ws->filter.activeSats);
    EXPECT_EQ(manager.AddReceiverFile(dir.File("BSTAT001.182").c_str(), true), 0);
    EXPECT_TRUE(manager.services.HasIonUtc());
    EXPECT_TRUE(manager.LoadPreciseProducts(dir.Path().c_str(), kPreciseSp3Clock));
    manager.ApplySettings(RunSettings());
    RtkSolverPpp solver(ws.get());
    SolverSettings settings;
    settings.main.kinematicsModel = 0;
    // The true troposphere lies 0.24 m, about 2.4 times the model's wet
    // zenith delay, off the model: the scale's prior must allow it.
    settings.supp.tropoScaleSigma = 5.0;
    // nep.ini's noise defaults: 2 m codes, 0.05-cycle carriers.
    const double code = 2.0 / kLambda1;
    solver.ApplySettings(settings, NoiseLevels{code * code, code * code, 0.0025, 0.0025});
    testsupport::PppEpochLoop loop(solver);
    EXPECT_EQ(loop.RunForwardPass(manager, s.epochs), s.epochs);

    Outcome o;
    for (const EpochSolutionPpp& rec : loop.records) o.solved += rec.valid;
    double pc[4];
    solver.filter.GetPosClock(pc);
    const sim::EpochTruth& truth = simulator.Truth(0, s.epochs - 1);
    for (int i = 0; i < 3; ++i) o.error[i] = pc[i] - truth.position[i];
    // The model's zenith delays at the station plus the common state's share:
    // the state scales the wet zenith delay (in L1 cycles per metre of it).
    const KalmanFilterPpp& kf = solver.filter.kalman;
    const double scale = kf.x[static_cast<std::uint16_t>(kf.CommonIndex())] * kLambda1;
    const double wet = WetZenithDelay(manager.services, solver.station.position);
    const double zenith = DryZenithDelay(manager.services, solver.station.position) + wet * scale;
    o.zenithError = zenith - truth.zenithDelay;
    return o;
}

TEST(PppStaticTruth, EndsOnTheSimulatedStation)
{
    struct Case {
        const char* name;
        sim::Noise noise;
        double bound;  // m per axis
    };
    const Case cases[] = {{"noise-free", {0.0, 0.0, 0.0}, 0.02}, {"noisy", {0.3, 0.002, 0.0}, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunStatic(c.noise, 1.0);
        std::printf("%s: end error %.4f %.4f %.4f m, zenith delay error %.4f m, %d of 240 epochs solved\n", c.name,
                    o.error[0], o.error[1], o.error[2], o.zenithError, o.solved);
        for (double e : o.error) EXPECT_LT(std::fabs(e), c.bound);
        EXPECT_LT(std::fabs(o.zenithError), 0.03);
    }
}

// The blocks on modelled ionosphere see 50 % more than the model: the end
// error is reported, not bounded.
TEST(PppStaticTruth, IonosphereAboveTheModelIsReported)
{
    const Outcome o = RunStatic({0.0, 0.0, 0.0}, 1.5);
    std::printf("ionoScale 1.5: end error %.4f %.4f %.4f m, zenith delay error %.4f m\n", o.error[0], o.error[1],
                o.error[2], o.zenithError);
    EXPECT_GT(o.solved, 0);
}

} // namespace

}  // namespace ppp_ppp_static_truth_tests
