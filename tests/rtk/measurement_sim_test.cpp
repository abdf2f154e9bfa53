// The RTK solver's measurement step on simulated receiver pairs: what the
// second-carrier combinations carry against the simulator's exact truth,
// and short sequences with slips, code outliers and clock steps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "nep/obs_records.h"
#include "rtk/rtk_solver.h"
#include "support/epoch_pair_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_measurement_sim_tests {

namespace {

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kLambdaGps1 = kC / 1575.42e6;
constexpr double kLambdaGps2 = kC / 1227.60e6;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// One satellite's single differences (rover − base) in the simulator's truth.
struct SdTruth {
    int sat = 0;
    int slot = 0;
    double n1 = 0.0, n2 = 0.0;  // integer ambiguities, own cycles
    double iono = 0.0;          // m on the GPS L1 frequency
    double lambda1 = 0.0, lambda2 = 0.0;  // the satellite's own wavelengths
};

class SimMeasurementsTest : public FilterTest {
protected:
    using Tweak = std::function<void(sim::ScenarioConfig&, sim::ReceiverConfig&, sim::ReceiverConfig&)>;
    using Edit = std::function<void(EpochBlock& base, EpochBlock& rover)>;

    void SetUp() override
    {
        FilterTest::SetUp();
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
        settings_.supp.carriersCombination = 4;
    }
    void TearDown() override
    {
        solver_.reset();
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }

    // A noise-free pair 2.7 km apart without atmosphere, one-second epochs;
    // tweak may change it before it is generated.
    void Simulate(bool glonass, int epochs, const Tweak& tweak = {})
    {
        sim::ScenarioConfig s = sim::PublicSky(glonass);
        s.epochs = epochs;
        s.interval = 1.0;
        s.troposphere = false;
        s.ionosphere = false;
        s.seed = 45;
        sim::ReceiverConfig base, rover;
        const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
        for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = xyz[i];
        rover.position[0] += 2500.0;
        rover.position[2] -= 900.0;
        rover.name = "ROVR";
        base.clockOffset = 2.0e-4;
        rover.clockOffset = -3.0e-4;
        if (tweak) tweak(s, base, rover);
        sim_ = std::make_unique<sim::ReceiverSimulator>(s, std::vector<sim::ReceiverConfig>{base, rover});
        for (int sat = 33; sat <= 64; ++sat)
            Workspace().glonassChannels.channel[sat - 33] = sim_->Store().GetGloChannel(sat);
        std::memset(lossCount_, 0, sizeof lossCount_);
    }

    void Start()
    {
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
        solver_->ApplySettings(settings_);
        const double* b = sim_->Truth(0, 0).position;
        solver_->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 0);
        std::memset(lossCount_, 0, sizeof lossCount_);
    }

    // The pair as the engine's assembly leaves it: carrier markers, the
    // loss-of-lock counters of the flagged phases, and in receiver mode 2
    // the GLONASS second carriers doubled.
    testsupport::EpochBlockPair Pair(int epoch, int receiverMode)
    {
        testsupport::EpochBlockPair p = testsupport::BuildEpochPair(*sim_, epoch);
        for (int r = 0; r < 2; ++r) {
            EpochBlock& b = r == 0 ? p.base : p.rover;
            ObsEpoch e;
            sim_->FillEpoch(r, epoch, &e);
            for (int i = 0; i < b.rowCount; ++i) {
                EpochSatRow& row = b.rows[i];
                for (int k = 0; k < e.UsedSatellites(); ++k) {
                    if (testsupport::SlotOfSatellite(e.sats[k].satellite) != row.slot) continue;
                    const ObsValue* l1 = e.sats[k].FindObs("1C");
                    const ObsValue* l2 = e.sats[k].FindObs("2P");
                    if (l1 && (l1->flags & ObsValue::kLossOfLock)) ++lossCount_[r][0][row.slot];
                    if (l2 && (l2->flags & ObsValue::kLossOfLock)) ++lossCount_[r][1][row.slot];
                }
                row.l1Group[kGroupLossOfLockCount] = lossCount_[r][0][row.slot];
                row.l2Group[kGroupLossOfLockCount] = lossCount_[r][1][row.slot];
                row.l1Group[kGroupMarker] = b.carrier1Set.Test(U(row.slot)) ? 128 : 0;
                row.l2Group[kGroupMarker] = b.carrier2Set.Test(U(row.slot)) ? 128 : 0;
                if (receiverMode == 2 && row.slot >= 64) row.carrier2 *= 2.0;
            }
        }
        return p;
    }

    bool Run(int epoch, int receiverMode = 0, const Edit& edit = {})
    {
        testsupport::EpochBlockPair p = Pair(epoch, receiverMode);
        if (edit) edit(p.base, p.rover);
        for (int i = 0; i < p.rover.rowCount; ++i) Workspace().activeSats.Insert(p.rover.rows[i].slot);
        bool flag = true;
        solver_->SetEpoch(p.base, p.rover, &flag);
        return solver_->UpdateMeasurements(&out_, sim_->Truth(1, epoch).tag, nullptr, receiverMode, 0);
    }

    std::vector<SdTruth> Truth(int epoch) const
    {
        std::vector<SdTruth> out;
        for (const sim::SatTruth& r : sim_->Truth(1, epoch).sats)
            for (const sim::SatTruth& b : sim_->Truth(0, epoch).sats) {
                if (r.sat != b.sat) continue;
                SdTruth t;
                t.sat = r.sat;
                t.slot = testsupport::SlotOfSatellite(r.sat);
                t.n1 = static_cast<double>(r.ambiguity[0] - b.ambiguity[0]);
                t.n2 = static_cast<double>(r.ambiguity[1] - b.ambiguity[1]);
                t.iono = r.ionoL1 - b.ionoL1;
                t.lambda1 = r.wavelength[0];
                t.lambda2 = r.wavelength[1];
                out.push_back(t);
            }
        return out;
    }

    const KalmanFilter& Kalman() const { return solver_->filter.kalman; }
    double N1State(int slot) const
    {
        const int i = Kalman().n1Set.IndexOf(U(slot));
        return i < 0 ? std::numeric_limits<double>::quiet_NaN() : Kalman().x[U(i)];
    }
    double N2State(int slot) const
    {
        const int i = Kalman().n2Set.IndexOf(U(slot));
        return i < 0 ? std::numeric_limits<double>::quiet_NaN() : Kalman().x[U(Kalman().n1Set.Count() + i)];
    }
    // Baseline error of the filter's position states against the truth (m).
    double BaselineError(int epoch) const
    {
        const int pc = Kalman().PositionIndex();
        double e2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = Kalman().x[U(pc + i)] * kLambdaGps1 -
                             (sim_->Truth(1, epoch).position[i] - sim_->Truth(0, epoch).position[i]);
            e2 += d * d;
        }
        return std::sqrt(e2);
    }
    const MeasBlock& SecondCarrierBlock(int combination) const
    {
        return combination == 4 ? Kalman().sbfBlock : combination == 3 ? Kalman().ifBlock : Kalman().l2Block;
    }

    std::string trace_;
    SolverSettings settings_;
    std::unique_ptr<sim::ReceiverSimulator> sim_;
    std::unique_ptr<RtkSolver> solver_;
    EpochSolution out_{};
    std::uint8_t lossCount_[2][2][96] = {};
};

// On an exact pair the code position is the truth, so every block's rows
// are zero against states that hold the truth: N1 in L1 cycles is
// n1·λ1k/λ1, and whichever second-carrier update runs starts N2 at
// n2·λ2k/λ1 — the iono-free second residual is then N1 − a·N2 and the SBF
// value N1 − N2·f1/f2.  Receiver mode 2 doubles GLONASS second carriers at
// assembly; the SBF, plain-L2 and iono-free rows halve them back.
TEST_F(SimMeasurementsTest, SecondCarrierRowsAndStatesMatchTheTruth)
{
    struct Case {
        bool glonass;
        int combination;
        int receiverMode;
    };
    const Case cases[] = {{false, 4, 0}, {false, 0, 0}, {false, 3, 0}, {true, 4, 0},
                          {true, 0, 0},  {true, 3, 0},  {true, 4, 2}, {true, 0, 2}, {true, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.glonass ? "GLONASS" : "GPS") << " combination " << c.combination
                                        << " mode " << c.receiverMode);
        Simulate(c.glonass, 1);
        settings_.supp.carriersCombination = c.combination;
        Start();
        ASSERT_TRUE(Run(0, c.receiverMode));
        const MeasBlock& block = SecondCarrierBlock(c.combination);
        ASSERT_EQ(block.epochTag, static_cast<std::int32_t>(out_.timeMs));
        int checked = 0;
        for (const SdTruth& t : Truth(0)) {
            if (!block.sats.Test(U(t.slot))) continue;
            ++checked;
            EXPECT_NEAR(N1State(t.slot), t.n1 * t.lambda1 / kLambdaGps1, 1e-3) << t.sat;
            EXPECT_NEAR(N2State(t.slot), t.n2 * t.lambda2 / kLambdaGps1, 1e-3) << t.sat;
            EXPECT_NEAR(solver_->sbfTracker.Last(t.slot), (t.n1 * t.lambda1 - t.n2 * t.lambda2) / kLambdaGps1, 1e-3)
                << t.sat;
        }
        EXPECT_GE(checked, 5);
        EXPECT_EQ(checked, block.sats.Count());
        EXPECT_EQ(out_.updateSatellites[1], checked);
        for (int i = 0; i < block.values.size(); ++i) EXPECT_NEAR(block.values[U(i)], 0.0, 1e-3) << i;
    }
}

// The SBF value holds ambiguities and the ionosphere only: two rovers at
// different places with different clocks give what the truth's
// ambiguities and slant delays say, I2 − I1 in L1 cycles on top.
TEST_F(SimMeasurementsTest, SbfValueIsFreeOfRangeAndClock)
{
    struct Rover {
        double dx, dy, clock;
    };
    const Rover rovers[] = {{2500.0, 0.0, -3.0e-4}, {-7000.0, 9000.0, 4.5e-4}};
    struct Case {
        bool glonass;
        int receiverMode;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 2}}) {
        for (const Rover& rv : rovers) {
            SCOPED_TRACE(testing::Message() << (c.glonass ? "GLONASS" : "GPS") << " mode " << c.receiverMode
                                            << " rover " << rv.dx);
            Simulate(c.glonass, 1, [&](sim::ScenarioConfig& s, sim::ReceiverConfig& base, sim::ReceiverConfig& rover) {
                s.ionosphere = true;
                s.ionoScale = 2.0;
                rover.ionoDifferential = 0.3;
                for (int i = 0; i < 3; ++i) rover.position[i] = base.position[i];
                rover.position[0] += rv.dx;
                rover.position[1] += rv.dy;
                rover.clockOffset = rv.clock;
            });
            Start();
            ASSERT_TRUE(Run(0, c.receiverMode));
            int checked = 0;
            for (const SdTruth& t : Truth(0)) {
                if (solver_->sbfTracker.Count(t.slot) != 1) continue;
                ++checked;
                const double g1 = t.lambda1 / kLambdaGps1, g2 = t.lambda2 / kLambdaGps1;
                const double ionoCycles = t.iono * (g2 * g2 - g1 * g1) / kLambdaGps1;
                ASSERT_GT(std::fabs(ionoCycles), 0.5) << t.sat;  // the ionosphere is there to see
                EXPECT_NEAR(solver_->sbfTracker.Last(t.slot), t.n1 * g1 - t.n2 * g2 + ionoCycles, 1e-6) << t.sat;
            }
            EXPECT_GE(checked, 5);
        }
    }
}

// Carriers with an ionosphere the codes do not see: the L1 ambiguities
// take it up, but the iono-free rows stay what they are without it,
// (λ1k/λ1)·(n1 − a·n2) with a = λ1k/λ2k, so the states they leave satisfy
// N1 − a²·N2 = that value and the position does not move.
TEST_F(SimMeasurementsTest, IonoFreeRowsIgnoreAnInjectedIonosphere)
{
    settings_.supp.carriersCombination = 3;
    for (const bool glonass : {false, true}) {
        SCOPED_TRACE(glonass ? "GLONASS" : "GPS");
        Simulate(glonass, 1);
        const std::vector<SdTruth> truth = Truth(0);
        // 0.5 to 4 m of extra slant delay on GPS L1, different per satellite.
        auto delay = [](int slot) { return 0.5 + 0.5 * (slot % 8); };
        auto inject = [&](EpochBlock&, EpochBlock& rover) {
            for (int i = 0; i < rover.rowCount; ++i) {
                EpochSatRow& row = rover.rows[i];
                for (const SdTruth& t : truth) {
                    if (t.slot != row.slot) continue;
                    const double g1 = t.lambda1 / kLambdaGps1, g2 = t.lambda2 / kLambdaGps1;
                    row.carrier1 -= delay(row.slot) * g1 * g1 / t.lambda1;
                    row.carrier2 -= delay(row.slot) * g2 * g2 / t.lambda2;
                }
            }
        };
        for (const bool withIono : {false, true}) {
            SCOPED_TRACE(withIono ? "ionosphere injected" : "clean");
            Start();
            ASSERT_TRUE(Run(0, 0, withIono ? Edit(inject) : Edit()));
            const MeasBlock& b = Kalman().ifBlock;
            ASSERT_EQ(b.epochTag, static_cast<std::int32_t>(out_.timeMs));
            EXPECT_LT(BaselineError(0), 1e-3);
            int checked = 0;
            for (const SdTruth& t : truth) {
                if (!b.sats.Test(U(t.slot))) continue;
                ++checked;
                const double a = t.lambda1 / t.lambda2, scale = t.lambda1 / kLambdaGps1;
                const double i1 = withIono ? delay(t.slot) * scale * scale / kLambdaGps1 : 0.0;  // L1 cycles
                EXPECT_NEAR(N1State(t.slot), t.n1 * scale - i1, 1e-3) << t.sat;
                EXPECT_NEAR(N1State(t.slot) - a * a * N2State(t.slot), scale * (t.n1 - a * t.n2), 1e-3) << t.sat;
            }
            EXPECT_GE(checked, 5);
            for (int i = 0; i < b.values.size(); ++i) EXPECT_NEAR(b.values[U(i)], 0.0, 1e-6) << i;
        }
    }
}

// A flagged cycle slip and a code outlier on a short exact sequence: the
// slipped satellite's L1 ambiguity restarts at its new value, the outlier
// keeps its satellite out of that epoch's code block only, and the
// baseline and the other ambiguities stay on the truth throughout.
TEST_F(SimMeasurementsTest, SlipAndCodeOutliersInASequence)
{
    constexpr int kEpochs = 7;
    constexpr int kSlipEpoch = 3;
    constexpr int kOutlierEpoch = 5;
    struct Case {
        const char* name;
        int band;  // code 1 or 2
        double error;  // m
    };
    // Unsmoothed codes weigh about 10 m: 200 m fails the block's
    // statistical test, 3 km its gross-error stage.
    const Case cases[] = {{"code 1 +200 m", 1, 200.0}, {"code 2 -200 m", 2, -200.0}, {"code 1 -3 km", 1, -3000.0},
                          {"code 2 +3 km", 2, 3000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulate(false, 1);
        const std::vector<SdTruth> first = Truth(0);
        ASSERT_GE(first.size(), 6u);
        const int slipSat = first[1].sat, slipSlot = first[1].slot, outlierSlot = first[2].slot;
        Simulate(false, kEpochs, [&](sim::ScenarioConfig&, sim::ReceiverConfig&, sim::ReceiverConfig& rover) {
            rover.slips.push_back(sim::CycleSlip{slipSat, kSlipEpoch, 1, 5});
        });
        Start();
        for (int k = 0; k < kEpochs; ++k) {
            SCOPED_TRACE(k);
            trace_.clear();
            const bool outlier = k == kOutlierEpoch;
            ASSERT_TRUE(Run(k, 0, [&](EpochBlock&, EpochBlock& rover) {
                if (!outlier) return;
                for (int i = 0; i < rover.rowCount; ++i)
                    if (rover.rows[i].slot == outlierSlot) {
                        double& code = c.band == 1 ? rover.rows[i].code1 : rover.rows[i].code2;
                        code += c.error;
                    }
            }));
            EXPECT_LT(BaselineError(k), 0.005);
            const std::string lossLine = "\ncarr1#" + std::to_string(slipSlot + 1) + ": lc";
            EXPECT_EQ(Has(trace_, lossLine), k == kSlipEpoch) << trace_;
            EXPECT_EQ(solver_->l1Questionable.Test(U(slipSlot)) != 0, k == kSlipEpoch);
            // The ambiguities hold the truth, the slipped one its new value.
            for (const SdTruth& t : Truth(k)) {
                if (!Kalman().n1Set.Test(U(t.slot))) continue;
                EXPECT_NEAR(N1State(t.slot), t.n1, 1e-3) << t.sat;
            }
            const KalmanFilter& kf = Kalman();
            const MeasBlock& codeBlock = c.band == 1 ? kf.caBlock : kf.pBlock;
            EXPECT_EQ(codeBlock.sats.Test(U(outlierSlot)) != 0, !outlier) << trace_;
            EXPECT_TRUE(kf.l1Block.sats.Test(U(slipSlot)));
            EXPECT_EQ(out_.updateSatellites[2], kf.caBlock.sats.Count());
            EXPECT_EQ(out_.updateSatellites[3], kf.pBlock.sats.Count());
        }
        // The slip is in the truth the states were held against.
        for (const SdTruth& t : Truth(kEpochs - 1)) {
            if (t.sat != slipSat) continue;
            for (const SdTruth& f : first) {
                if (f.sat == slipSat) {
                    EXPECT_EQ(t.n1 - f.n1, 5.0);
                }
            }
        }
    }
}

// The rover's clock is kept within half a millisecond by whole-millisecond
// steps: codes and carriers jump together, and neither the baseline nor
// the ambiguities follow.
TEST_F(SimMeasurementsTest, MillisecondClockStepsLeaveBaselineAndAmbiguities)
{
    constexpr int kEpochs = 5;
    for (const int combination : {4, 3, 0}) {
        SCOPED_TRACE(combination);
        settings_.supp.carriersCombination = combination;
        Simulate(false, kEpochs, [](sim::ScenarioConfig&, sim::ReceiverConfig&, sim::ReceiverConfig& rover) {
            rover.millisecondJumps = true;
            rover.clockOffset = 0.4994e-3;
            rover.clockDrift = 4.0e-7;  // crosses +0.5 ms after the second epoch
        });
        const double c0 = sim_->Truth(1, 0).clock, cEnd = sim_->Truth(1, kEpochs - 1).clock;
        ASSERT_GT(std::fabs(cEnd - c0), 0.5e-3);  // the clock did step
        Start();
        for (int k = 0; k < kEpochs; ++k) {
            SCOPED_TRACE(k);
            trace_.clear();
            ASSERT_TRUE(Run(k));
            EXPECT_LT(BaselineError(k), 0.005);
            EXPECT_FALSE(Has(trace_, ": lc")) << trace_;
            EXPECT_FALSE(Has(trace_, "[sbf reset")) << trace_;
            int checked = 0;
            for (const SdTruth& t : Truth(k)) {
                if (!Kalman().n1Set.Test(U(t.slot))) continue;
                ++checked;
                EXPECT_NEAR(N1State(t.slot), t.n1, 1e-3) << t.sat;
                EXPECT_NEAR(N2State(t.slot), t.n2 * kLambdaGps2 / kLambdaGps1, 1e-3) << t.sat;
            }
            EXPECT_GE(checked, 5);
            EXPECT_EQ(out_.updateSatellites[1], SecondCarrierBlock(combination).sats.Count());
        }
    }
}

} // namespace

}  // namespace rtk_measurement_sim_tests
