// The PPP solver's six blocks on simulated epochs: the iono-free algebra and
// the geometry-free value against the simulator's ambiguities and delays,
// rows without a second code, and the geometry-free table's continuity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter/satellite_tables.h"
#include "foundation/ephemeris_store.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/rtk_solver_ppp.h"
#include "ppp_fixture.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace ppp_rtk_solver_ppp_blocks_tests {

namespace {

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6;
constexpr double kMm = 1e-3;

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

int SlotOfSat(int sat) { return sat <= 32 ? sat - 1 : sat + 31; }

sim::ScenarioConfig Sky(bool glonass, double ionoScale, unsigned signals = sim::kDualFrequency)
{
    sim::ScenarioConfig s = sim::PublicSky(glonass);
    s.epochs = 1;
    s.troposphere = false;
    s.ionoScale = ionoScale;
    s.signals = signals;
    s.seed = 11;
    return s;
}

sim::ReceiverConfig Receiver()
{
    sim::ReceiverConfig r;
    r.name = "PPPB";
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.clockOffset = 2e-4;
    return r;
}

// The simulated receiver's first epoch as the PPP data manager assembles it.
EpochBlock FirstEpoch(const sim::ReceiverSimulator& s)
{
    testsupport::ScratchDir dir;
    EXPECT_TRUE(s.WriteRawSet(0, dir.Path(), "PPPB1.182"));
    ActiveSatList active;
    PppDataManager mgr(active);
    EXPECT_EQ(mgr.AddReceiverFile(dir.File("BPPPB1.182").c_str(), true), 0);
    mgr.ApplySettings(RunSettings());
    mgr.StartForwardPass();
    EpochBlock b;
    EXPECT_TRUE(mgr.GetEpoch(&b));
    return b;
}

class RtkSolverPppBlocksTest : public PppTest {
protected:
    // The station at the truth, so that every run sees the same geometry.
    void PlaceStation(RtkSolverPpp& s, const sim::EpochTruth& truth)
    {
        s.station.position.SetEcef(truth.position[0], truth.position[1], truth.position[2]);
        s.station.clock = kC * truth.clock;
    }

    // The measurement step from the models on, as the solver orders it.
    PppEpochWork RunSteps(RtkSolverPpp& s, const EpochBlock& b, const GpsTime& t)
    {
        s.SetEpoch(b, nullptr);
        PppEpochWork e;
        e.time = t;
        e.useSupplementary = s.settings.useSupplementaryData != 0;
        e.weighting = MeasWeighting(s.settings, s.noise);
        const SvSet none[4]{};
        s.ApplyModels(e, none);
        s.CorrectClockJump(e);
        s.ComputeCodeVariances(e);
        s.UpdateCodeIFBlock(e);
        s.UpdateIFCarrierBlock(e);
        s.UpdateCABlock(e);
        s.KeepCodeBookkeeping(e);
        s.UpdateL1Block(e);
        s.UpdatePBlock(e);
        s.UpdateL2Block(e);
        return e;
    }

    void TakeChannels(const sim::ReceiverSimulator& s)
    {
        for (int i = 0; i < GlonassChannelTable::kEntries; ++i)
            ws.filter.glonassChannels.channel[i] = s.Store().GetGloChannel(33 + i);
    }
};

// Residual (cycles) of slot in a block's rows; NaN when the block lacks it.
double Residual(const PppEpochWork::BlockRows& b, int slot)
{
    for (int i = 0; i < b.count; ++i)
        if (b.sats.NthMember(i) == slot) return b.residuals[i];
    return std::nan("");
}

struct SatValues {
    double ifCode = 0.0;          // m
    double ifCarrierLessN = 0.0;  // m
    double l1LessL2 = 0.0;        // cycles; NaN when a block lacks the satellite
};

// The same sky with the ionosphere at 0, 1 and 3 times the broadcast model:
// the iono-free rows may not move, and the geometry-free value is the
// ambiguities' combination plus the delay's.
TEST_F(RtkSolverPppBlocksTest, IonoFreeRowsDoNotSeeTheIonosphere)
{
    for (bool glonass : {false, true}) {
        std::map<int, SatValues> reference;
        for (double scale : {0.0, 1.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << "glonass " << glonass << " scale " << scale);
            const sim::ReceiverSimulator sim(Sky(glonass, scale), {Receiver()});
            TakeChannels(sim);
            const sim::EpochTruth& truth = sim.Truth(0, 0);
            RtkSolverPpp s(&ws);
            PlaceStation(s, truth);
            const PppEpochWork e = RunSteps(s, FirstEpoch(sim), truth.tag);
            ASSERT_GE(e.blocks[kPppCodeIF].count, 5);
            ASSERT_EQ(e.blocks[kPppCarrierIF].count, e.blocks[kPppCodeIF].count);

            std::vector<int> channelsSeen;
            for (const sim::SatTruth& st : truth.sats) {
                const int slot = SlotOfSat(st.sat);
                if (!e.blocks[kPppCodeIF].sats.Test(U(slot))) continue;
                const double fSat = kC / st.wavelength[0];
                const double toL1 = kF1 / fSat;   // the engine's carriers are in GPS L1 cycles
                const double r = st.wavelength[0] / st.wavelength[1];
                const double n = toL1 * (static_cast<double>(st.ambiguity[0]) - r * st.ambiguity[1]) / (1 - r * r);
                SatValues v;
                v.ifCode = Residual(e.blocks[kPppCodeIF], slot) * kLambda1;
                v.ifCarrierLessN = (Residual(e.blocks[kPppCarrierIF], slot) - n) * kLambda1;
                v.l1LessL2 = Residual(e.blocks[kPppL1], slot) - Residual(e.blocks[kPppL2], slot);

                const double gamma = 1.0 / (r * r);
                const double gf = toL1 * (static_cast<double>(st.ambiguity[0]) - st.ambiguity[1] / r) +
                                  (gamma - 1.0) * st.ionoL1 * toL1 * toL1 / kLambda1;
                EXPECT_NEAR(s.station.sbf.Last(slot) * kLambda1, gf * kLambda1, kMm) << st.sat;
                EXPECT_EQ(s.station.sbf.Count(slot), 2) << st.sat;
                // Where both carriers entered, L2 is in L1 cycles: their
                // difference is the same geometry-free value.
                if (!std::isnan(v.l1LessL2)) {
                    EXPECT_NEAR(v.l1LessL2 * kLambda1, gf * kLambda1, kMm) << st.sat;
                }

                if (scale == 0.0) {
                    reference[slot] = v;
                    // The iono-free carrier took it: no single-band carrier.
                    EXPECT_TRUE(std::isnan(v.l1LessL2)) << st.sat;
                    if (glonass) channelsSeen.push_back(static_cast<int>(std::lround((fSat - 1602e6) / 0.5625e6)));
                    continue;
                }
                ASSERT_EQ(reference.count(slot), 1u) << st.sat;
                EXPECT_NEAR(v.ifCode, reference[slot].ifCode, kMm) << st.sat;
                EXPECT_NEAR(v.ifCarrierLessN, reference[slot].ifCarrierLessN, kMm) << st.sat;
            }
            if (glonass && scale == 0.0) {
                std::sort(channelsSeen.begin(), channelsSeen.end());
                EXPECT_NE(channelsSeen.front(), channelsSeen.back());
            }
        }
    }
}

// The simulated receiver's first epochs as the PPP data manager assembles them.
std::vector<EpochBlock> FirstEpochs(const sim::ReceiverSimulator& s, int count)
{
    testsupport::ScratchDir dir;
    EXPECT_TRUE(s.WriteRawSet(0, dir.Path(), "PPPB1.182"));
    ActiveSatList active;
    PppDataManager mgr(active);
    EXPECT_EQ(mgr.AddReceiverFile(dir.File("BPPPB1.182").c_str(), true), 0);
    mgr.ApplySettings(RunSettings());
    mgr.StartForwardPass();
    std::vector<EpochBlock> out(static_cast<std::size_t>(count));
    for (EpochBlock& b : out) EXPECT_TRUE(mgr.GetEpoch(&b));
    return out;
}

// A satellite with both carriers keeps its single-band carriers out of the L1
// and L2 blocks, also when the iono-free update sets it aside: they would add
// only the broadcast ionosphere's error (here 1.5 times the model).  One that
// lost its L2 carrier has no iono-free carrier and stays in the L1 block.
TEST_F(RtkSolverPppBlocksTest, IonoFreeSatellitesLeaveTheSingleBandCarriers)
{
    sim::ScenarioConfig sky = Sky(false, 1.5);
    sky.epochs = 2;
    const sim::ReceiverSimulator sim(sky, {Receiver()});
    std::vector<EpochBlock> epochs = FirstEpochs(sim, 2);
    EpochBlock& second = epochs[1];
    const int single = second.rows[second.order[0]].slot;
    second.carrier2Set.Reset(U(single));
    RtkSolverPpp s(&ws);
    PlaceStation(s, sim.Truth(0, 0));
    RunSteps(s, epochs[0], sim.Truth(0, 0).tag);
    // A slip that the geometry-free test cannot see (the same range on both
    // carriers) makes the iono-free update set the satellite aside; it stays
    // dual-frequency all the same.
    EpochSatRow& slipped = second.rows[second.order[1]];
    const int aside = slipped.slot;
    slipped.carrier1 += 20.0;
    slipped.carrier2 += 20.0 * 60.0 / 77.0;
    const PppEpochWork e = RunSteps(s, second, sim.Truth(0, 1).tag);
    const SvSet ionoFree = e.accepted[kPppCarrierIF];
    ASSERT_GE(ionoFree.Count(), 5);
    EXPECT_FALSE(ionoFree.Test(U(single)));
    for (PppBlock block : {kPppL1, kPppL2}) {
        EXPECT_FALSE((e.blocks[block].sats & ionoFree).Any()) << block;
        EXPECT_FALSE(e.blocks[block].sats.Test(U(aside))) << block;
    }
    EXPECT_FALSE(ionoFree.Test(U(aside)));
    EXPECT_TRUE(e.blocks[kPppL1].sats.Test(U(single)));
    EXPECT_EQ(e.blocks[kPppL1].count, 1);
    EXPECT_EQ(e.blocks[kPppL2].count, 0);
    // Every satellite has both codes: their iono-free code alone enters,
    // the single-band codes would carry the ionosphere model's error.
    EXPECT_GE(e.blocks[kPppCodeIF].count, ionoFree.Count());
    EXPECT_EQ(e.blocks[kPppCA].count, 0);
    EXPECT_EQ(e.blocks[kPppP].count, 0);
}

// Without a second code a row has no iono-free or P value: a single-band
// receiver leaves both blocks empty, and a row missing P2 leaves both.
TEST_F(RtkSolverPppBlocksTest, RowsWithoutSecondCodeStayOut)
{
    {
        const sim::ReceiverSimulator sim(Sky(false, 0.0, sim::kL1CA), {Receiver()});
        const sim::EpochTruth& truth = sim.Truth(0, 0);
        RtkSolverPpp s(&ws);
        PlaceStation(s, truth);
        const EpochBlock b = FirstEpoch(sim);
        ASSERT_FALSE(b.code2Set.Any());
        s.SetEpoch(b, nullptr);
        EpochSolutionPpp out;
        ASSERT_TRUE(s.UpdateMeasurements(&out, truth.tag, nullptr));
        for (PppBlock block : {kPppCodeIF, kPppP, kPppCarrierIF, kPppL2}) {
            EXPECT_EQ(out.status[block], 254) << block;
            EXPECT_EQ(out.used[block], 0) << block;
        }
        EXPECT_GE(out.used[kPppCA], 5);
        EXPECT_EQ(out.used[kPppL1], out.used[kPppCA]);
        EXPECT_EQ(out.valid, 1);
    }

    const sim::ReceiverSimulator sim(Sky(false, 0.0), {Receiver()});
    const sim::EpochTruth& truth = sim.Truth(0, 0);
    EpochBlock b = FirstEpoch(sim);
    EpochSatRow& row = b.rows[b.order[1]];
    const int dropped = row.slot;
    row.code2 = 0.0;
    b.code2Set.Reset(U(dropped));
    RtkSolverPpp s(&ws);
    PlaceStation(s, truth);
    const PppEpochWork e = RunSteps(s, b, truth.tag);
    // The row missing P2 keeps its C1 alone; the others enter as iono-free
    // codes only.
    const int rows = e.blocks[kPppCodeIF].count + 1;
    EXPECT_FALSE(e.blocks[kPppCodeIF].sats.Test(U(dropped)));
    EXPECT_EQ(s.Solution().used[kPppCodeIF], rows - 1);
    for (int i = 0; i < e.blocks[kPppCodeIF].count; ++i)
        EXPECT_LT(std::fabs(e.blocks[kPppCodeIF].residuals[i] * kLambda1), 100.0);
    EXPECT_EQ(e.blocks[kPppCA].count, 1);
    EXPECT_TRUE(e.blocks[kPppCA].sats.Test(U(dropped)));
    EXPECT_EQ(e.blocks[kPppP].count, 0);
    // Its carriers still enter the iono-free carrier block, with a code part
    // from the first code.
    const PppEpochWork::BlockRows& c = e.blocks[kPppCarrierIF];
    ASSERT_TRUE(c.sats.Test(U(dropped)));
    EXPECT_LT(std::fabs(c.codeM[c.sats.IndexOf(U(dropped))]), 100.0);

    // The code satellites and their C1 values are kept with the epoch's time.
    EXPECT_EQ(s.bookkeeping.codeTimeMs, b.timeMs);
    int kept = 0;
    for (int r = 0; r < b.rowCount; ++r) {
        if (!s.bookkeeping.codeSet.Test(U(b.rows[r].slot))) continue;
        EXPECT_EQ(s.bookkeeping.codeC1[r], b.rows[r].code1) << r;
        ++kept;
    }
    EXPECT_EQ(kept, rows);

    // The next epoch with the second band switched off: its blocks report
    // no data, not this epoch's counts.
    ASSERT_GT(s.Solution().used[kPppCodeIF], 0);
    s.settings.main.l2Code = s.settings.main.l2Carrier = 'N';
    s.SetEpoch(b, nullptr);
    EpochSolutionPpp out;
    ASSERT_TRUE(s.UpdateMeasurements(&out, truth.tag, nullptr));
    for (PppBlock block : {kPppP, kPppL2}) {
        EXPECT_EQ(out.used[block], 0) << block;
        EXPECT_EQ(out.status[block], kPppBlockNoData) << block;
    }
    EXPECT_GT(out.used[kPppCA], 0);
}

// Hand-made rows of one GPS and one SBAS satellite for the rules of the
// carrier blocks that the simulated sky does not exercise.
class CarrierRulesTest : public RtkSolverPppBlocksTest {
protected:
    static constexpr int kGps = 4;
    static constexpr int kSbas = 40;

    static void FillRows(EpochBlock& b)
    {
        b.timeMs = 5000;
        b.rowCount = b.orderCount = 2;
        const int slots[2] = {kGps, kSbas};
        for (int i = 0; i < 2; ++i) {
            EpochSatRow& row = b.rows[i];
            row.slot = slots[i];
            b.order[i] = i;
            row.code1 = row.code2 = 2.2e7 + i;
            row.carrier1 = 2.2e7 / kLambda1;
            row.carrier2 = row.carrier1 * 60.0 / 77.0;
            row.geometricRange = 2.2e7;
            row.elevation = 0.5 + 0.3 * i;
            row.lineOfSight[i] = 1.0;
            row.l1Group[kGroupLossOfLockCount] = static_cast<std::uint8_t>(3 + i);
            row.l1Group[kGroupSlipCount] = static_cast<std::uint8_t>(7 + i);
            row.l2Group[kGroupLossOfLockCount] = static_cast<std::uint8_t>(5 + i);
            row.l2Group[kGroupSlipCount] = static_cast<std::uint8_t>(9 + i);
        }
    }

    static PppEpochWork Work(const RtkSolverPpp& s, bool usable)
    {
        PppEpochWork e;
        e.useSupplementary = true;
        e.weighting = MeasWeighting(s.settings, s.noise);
        for (int slot : {kGps, kSbas}) {
            if (usable) e.usable.Set(U(slot));
            e.l1Carrier.Set(U(slot));
            e.accepted[kPppCA].Set(U(slot));
        }
        e.l2Carrier.Set(U(kGps));
        e.l2Code.Set(U(kGps));
        e.accepted[kPppCodeIF].Set(U(kGps));
        e.accepted[kPppP].Set(U(kGps));
        return e;
    }

    void ClearResetCounts()
    {
        for (int i = 0; i < 96; ++i) ws.n1ResetCount[i] = ws.n2ResetCount[i] = ws.ifResetCount[i] = 0;
    }
};

// Interrupted carriers restart their ambiguities: a changed loss-of-lock
// count always, a slip warning only when warnings restart and the phase is
// not questionable already.  The tracking bytes of the carriers present are
// kept for the next epoch.
TEST_F(CarrierRulesTest, InterruptedCarriersRestart)
{
    enum Change { kLock, kSlip };
    struct Case {
        const char* name;
        Change change;
        int band;
        int slipWarning;
        bool questionable;
        bool supplementary;
        int n1, n2, iF;          // reset counts of the GPS satellite afterwards
        const char* trace;
    };
    const Case cases[] = {
        {"L1 lock", kLock, 0, 0, false, true, 1, 0, 1, "\ncarrIF#5: lc\ncarr1#5: lc"},
        {"L2 lock", kLock, 1, 0, false, true, 0, 1, 1, "\ncarrIF#5: lc\ncarr2#5: lc"},
        {"L1 slip, warnings restart", kSlip, 0, 1, false, true, 1, 0, 1, ""},
        {"L2 slip, warnings restart", kSlip, 1, 1, false, true, 0, 1, 1, ""},
        {"L1 slip of a questionable phase", kSlip, 0, 1, true, true, 0, 0, 0, ""},
        {"L1 slip, warnings loosen", kSlip, 0, 2, false, true, 0, 0, 0, ""},
        {"L1 lock without supplementary data", kLock, 0, 0, false, false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearResetCounts();
        RtkSolverPpp s(&ws);
        s.settings.supp.cycleSlipWarning = c.slipWarning;
        FillRows(s.rover);
        for (int l = 0; l < 3; ++l) AddStates(s.filter.kalman, l, {kGps, kSbas});
        trace.clear();
        PppEpochWork e = Work(s, false);
        e.useSupplementary = c.supplementary;
        (c.change == kLock ? e.lockChange : e.slip)[c.band].Set(U(kGps));
        if (c.questionable) (c.band == 0 ? s.l1Questionable : s.l2Questionable).Set(U(kGps));

        s.UpdateIFCarrierBlock(e);
        s.UpdateL1Block(e);
        s.UpdateL2Block(e);
        EXPECT_EQ(ws.n1ResetCount[kGps], c.n1);
        EXPECT_EQ(ws.n2ResetCount[kGps], c.n2);
        EXPECT_EQ(ws.ifResetCount[kGps], c.iF);
        EXPECT_EQ(ws.n1ResetCount[kSbas] + ws.n2ResetCount[kSbas] + ws.ifResetCount[kSbas], 0);
        EXPECT_EQ(trace, c.trace);

        EXPECT_EQ(s.bookkeeping.lock[0][kGps], 3);
        EXPECT_EQ(s.bookkeeping.slip[0][kGps], 7);
        EXPECT_EQ(s.bookkeeping.lock[0][kSbas], 4);
        EXPECT_EQ(s.bookkeeping.slip[0][kSbas], 8);
        EXPECT_EQ(s.bookkeeping.lock[1][kGps], 5);
        EXPECT_EQ(s.bookkeeping.slip[1][kGps], 9);
        // No second carrier of the SBAS satellite: nothing kept.
        EXPECT_EQ(s.bookkeeping.lock[1][kSbas], 0);
        EXPECT_EQ(s.bookkeeping.slip[1][kSbas], 0);
    }
}

// What a doubtful carrier adds to its variance (cycles²): 4 for a phase
// questionable or refused by its code block, 0.25 for a loosening slip
// warning, the SBAS bias variance (at most 0.25) for a large range sigma.
TEST_F(CarrierRulesTest, DoubtfulCarriersWeighLess)
{
    constexpr double a = 60.0 / 77.0;
    constexpr double ifScale = 1.0 / ((1 - a * a) * (1 - a * a));
    struct Case {
        const char* name;
        PppBlock block;
        int slot;
        double added;
        std::function<void(RtkSolverPpp&, PppEpochWork&)> doubt;
    };
    const Case cases[] = {
        {"L1 refused by both code blocks", kPppL1, kGps, 4.0,
         [](RtkSolverPpp&, PppEpochWork& e) {
             e.accepted[kPppCA].Reset(U(kGps));
             e.accepted[kPppCodeIF].Reset(U(kGps));
         }},
        {"L1 questionable", kPppL1, kGps, 4.0,
         [](RtkSolverPpp& s, PppEpochWork&) { s.l1Questionable.Set(U(kGps)); }},
        {"L1 slip warning, warnings loosen", kPppL1, kGps, 0.25,
         [](RtkSolverPpp& s, PppEpochWork& e) {
             s.settings.supp.cycleSlipWarning = 2;
             e.weighting = MeasWeighting(s.settings, s.noise);
             e.slip[0].Set(U(kGps));
         }},
        {"SBAS range sigma above 100 m", kPppL1, kSbas, 0.25,
         [](RtkSolverPpp& s, PppEpochWork&) { s.rover.rows[1].extraSigma = 100.5; }},
        {"L2 questionable", kPppL2, kGps, 4.0,
         [](RtkSolverPpp& s, PppEpochWork&) { s.l2Questionable.Set(U(kGps)); }},
        {"IF refused by the IF code block", kPppCarrierIF, kGps, (a * a * 4.0 + 4.0) * ifScale,
         [](RtkSolverPpp&, PppEpochWork& e) { e.accepted[kPppCodeIF].Reset(U(kGps)); }},
        {"IF with an L2 questionable phase", kPppCarrierIF, kGps, a * a * 4.0 * ifScale,
         [](RtkSolverPpp& s, PppEpochWork&) { s.l2Questionable.Set(U(kGps)); }},
    };
    auto variance = [&](const Case& c, bool doubtful) {
        RtkSolverPpp s(&ws);
        FillRows(s.rover);
        s.rover.rows[1].extraSigma = 100.0;
        PppEpochWork e = Work(s, true);
        if (doubtful) c.doubt(s, e);
        if (c.block == kPppL1) s.UpdateL1Block(e);
        if (c.block == kPppL2) s.UpdateL2Block(e);
        if (c.block == kPppCarrierIF) s.UpdateIFCarrierBlock(e);
        const PppEpochWork::BlockRows& b = e.blocks[c.block];
        EXPECT_TRUE(b.sats.Test(U(c.slot)));
        return b.variances[b.sats.IndexOf(U(c.slot))];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(variance(c, true) - variance(c, false), c.added, 1e-9);
    }
}

// One GPS satellite's carriers around a geometry-free value, epoch after
// epoch, through the iono-free carrier and L2 checks.
class GeometryFreeTest : public RtkSolverPppBlocksTest {
protected:
    static constexpr int kSlot = 4;
    static constexpr double kMsCycles = 1575420.0;

    GeometryFreeTest()
    {
        EpochBlock& b = s.rover;
        b.rowCount = b.orderCount = 1;
        b.rows[0].slot = kSlot;
        b.rows[0].lineOfSight[2] = 1.0;
    }

    // One epoch with the value g; the P update kept nothing, so the L2
    // block has no rows of its own.
    void Epoch(double g, bool withIF)
    {
        EpochSatRow& row = s.rover.rows[0];
        row.carrier1 = 2.0e7 + g;
        row.carrier2 = 2.0e7 * 60.0 / 77.0;
        PppEpochWork e;
        for (SvSet* set : {&e.usable, &e.l1Carrier, &e.l2Carrier, &e.l2Code}) set->Set(U(kSlot));
        s.rover.timeMs += 1000;
        if (withIF) s.UpdateIFCarrierBlock(e);
        s.UpdateL2Block(e);
    }

    RtkSolverPpp s{&ws};
};

TEST_F(GeometryFreeTest, JumpsAreAbsorbedOrRestartTheEntry)
{
    struct Case {
        const char* name;
        double jump;   // cycles, at the third epoch
        bool withIF;
        int count;     // after the third epoch
        const char* trace;
    };
    const Case cases[] = {
        {"steady, both checks", 0.0, true, 6, nullptr},
        {"steady, L2 alone", 0.0, false, 3, nullptr},
        {"receiver jump of 1 ms", kMsCycles, false, 3, nullptr},
        {"inside the widened tolerance", 0.50001, false, 3, nullptr},
        {"10 ms", 10 * kMsCycles, false, 0, "\n[sbf reset - long jump : 5]"},
        {"beyond the tolerance", 0.6, false, 0, "\n[sbf reset : 5]"},
        {"beyond the tolerance, restarted by the second check", 0.6, true, 1, "\n[sbf reset : 5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.station.sbf.Init();
        trace.clear();
        const double g = 123.25;
        Epoch(g, c.withIF);
        Epoch(g, c.withIF);
        Epoch(g + c.jump, c.withIF);
        EXPECT_EQ(s.station.sbf.Count(kSlot), c.count);
        EXPECT_EQ(trace.find("sbf reset") != std::string::npos, c.trace != nullptr) << trace;
        if (c.trace != nullptr) {
            EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        }
        if (c.count > 0) {
            EXPECT_NEAR(s.station.sbf.Last(kSlot), c.jump < 1.0 ? g + c.jump : g, 1e-6);
        }
    }
}

// An entry below the minimum count costs the satellite its ambiguity state
// of the checked carrier.
TEST_F(GeometryFreeTest, YoungEntryRemovesTheAmbiguity)
{
    AddStates(s.filter.kalman, 1, {kSlot});
    Epoch(50.0, false);
    Epoch(50.0, false);
    EXPECT_TRUE(s.filter.kalman.n2Set.Test(U(kSlot)));
    EXPECT_EQ(ws.n2ResetCount[kSlot], 0);
    Epoch(80.0, false);
    EXPECT_FALSE(s.filter.kalman.n2Set.Test(U(kSlot)));
    EXPECT_EQ(ws.n2ResetCount[kSlot], 1);

    AddStates(s.filter.kalman, 2, {kSlot});
    Epoch(80.0, true);
    EXPECT_EQ(ws.ifResetCount[kSlot], 0);
    Epoch(95.0, true);
    EXPECT_EQ(ws.ifResetCount[kSlot], 1);
}

} // namespace

}  // namespace ppp_rtk_solver_ppp_blocks_tests
