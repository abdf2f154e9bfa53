#include "vrs/vrs_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "support/receiver_simulator.h"
#include "support/reference_network.h"
#include "support/test_support.h"
#include "support/vrs_base_feed.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_state_space.h"

namespace vrs_vrs_generator_tests {

namespace {

const GpsTime kT(2100, 345600.0);
const Xyz kVrs{4000000.0, 1000000.0, 4800000.0};

// A base with current data at kT: `above` satellites higher than 10 degrees,
// `low` at exactly 10, `distance` metres from kVrs along x.
VrsBase CurrentBase(int id, int above, double distance, int low = 0)
{
    VrsBase b;
    b.id = id;
    b.position = kVrs + Xyz{distance, 0.0, 0.0};
    b.hasEpoch = b.processed = b.processedBefore = true;
    b.previousTime = kT;
    b.epoch.time = kT;
    for (int i = 0; i < above + low; ++i) {
        SatObs* so = b.epoch.AddSat(i);
        so->elevation = i < above ? 11 : 10;
    }
    return b;
}

TEST(VrsGeneratorMaster, ScoreRefusesBasesWithoutCurrentData)
{
    struct Case {
        const char* what;
        void (*spoil)(VrsBase&);
    };
    const Case cases[] = {
        {"free record", [](VrsBase& b) { b.id = -1; }},
        {"no position", [](VrsBase& b) { b.position = Xyz{}; }},
        {"not processed", [](VrsBase& b) { b.processed = false; }},
        {"not processed before", [](VrsBase& b) { b.processedBefore = false; }},
        {"no epoch", [](VrsBase& b) { b.hasEpoch = false; }},
        {"processed at another time", [](VrsBase& b) { b.previousTime = kT + 1.0; }},
        {"epoch at another time", [](VrsBase& b) { b.epoch.time = kT - 1.0; }},
    };
    for (const Case& c : cases) {
        VrsBase b = CurrentBase(3, 12, 0.0);
        ASSERT_DOUBLE_EQ(VrsGenerator::MasterScore(kT, kVrs, b), 12.0) << c.what;
        c.spoil(b);
        EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, b), kVrsNoMasterScore) << c.what;
    }
}

TEST(VrsGeneratorMaster, ScoreCountsSatellitesAboveTenDegreesLessDistance)
{
    // Five satellites are too few, whatever lies at exactly 10 degrees.
    EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 5, 0.0, 4)), kVrsNoMasterScore);
    EXPECT_DOUBLE_EQ(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 6, 0.0)), 6.0);
    EXPECT_NEAR(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 6, 1234.5, 3)), 6.0 - 0.12345, 1e-12);
    // A channel without a satellite index does not count.
    VrsBase b = CurrentBase(0, 6, 0.0);
    b.epoch.sats[0].satellite = kVrsNoSatIndex;
    EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, b), kVrsNoMasterScore);
}

struct SelectCase {
    const char* what;
    int master;          // before the selection
    int above[3];        // satellites of bases 0-2 (0: a free record)
    double distance[3];  // m
    int expected;
    bool changed;
};

TEST(VrsGeneratorMaster, SelectionKeepsTheMasterWithinTwoPoints)
{
    const SelectCase cases[] = {
        {"first selection, tie to the lower index", -1, {0, 8, 8}, {0, 0, 0}, 1, true},
        {"nothing current keeps no master", -1, {0, 5, 0}, {0, 0, 0}, -1, false},
        {"10 holds against 12", 0, {10, 0, 12}, {0, 0, 0}, 0, false},
        {"10 loses against 12.01", 0, {10, 0, 13}, {0, 0, 9900.0}, 2, true},
        {"a master gone stale is replaced", 0, {0, 0, 6}, {0, 0, 0}, 2, true},
        {"a current master beaten by exactly 2 stays", 1, {0, 7, 9}, {0, 0, 0}, 1, false},
        {"best is the master itself", 1, {9, 12, 0}, {0, 0, 0}, 1, false},
    };
    for (const SelectCase& c : cases) {
        std::vector<VrsBase> bases(kVrsMaxBases);
        for (int i = 0; i < 3; ++i)
            if (c.above[i] > 0) bases[i] = CurrentBase(i, c.above[i], c.distance[i]);
        VrsGenerator gen;
        gen.master = c.master;
        gen.masterChanged = false;
        gen.SelectMaster(kT, kVrs, bases.data());
        EXPECT_EQ(gen.master, c.expected) << c.what;
        EXPECT_EQ(gen.masterChanged, c.changed) << c.what;
    }
}

// ------------------------------------------------------------ network corrections

constexpr double kC = 299792458.0;
constexpr double kLambda1 = kC / 1575.42e6, kLambda2 = kC / 1227.60e6;
constexpr double kGamma = (1575.42 / 1227.60) * (1575.42 / 1227.60);

// Bases about 30-50 km apart around kVrs.
const Xyz kBasePos[4] = {kVrs + Xyz{20000.0, -15000.0, 0.0}, kVrs + Xyz{-25000.0, 5000.0, 10000.0},
                         kVrs + Xyz{5000.0, 30000.0, -12000.0}, kVrs + Xyz{-10000.0, -30000.0, 8000.0}};

// A network where sv is corrected at bases 0-2, each fixed on it unless
// left out of `fixedAt`; every base's epoch is the state's.
struct Network {
    std::unique_ptr<VrsState> state = std::make_unique<VrsState>();

    Network()
    {
        state->time = kT;
        state->options.vrsNoise = 0.0;
        state->options.filterSigmaIono = 0.5;
        state->options.sigmaIono = 0.2;
        state->options.vrsXIono = 3.0;
        state->options.vrsYIono = 2.0;
    }

    void AddBase(int b, std::initializer_list<int> sats, std::initializer_list<int> fixed)
    {
        VrsStateBaseBlock& base = state->baseBlocks[b];
        base.baseId = 100 + b;
        base.basePosition = kBasePos[b];
        double g[3];
        EcefToGeodetic(kBasePos[b], g);
        base.latitudeDeg = g[0] * 180.0 / M_PI;
        base.longitudeDeg = g[1] * 180.0 / M_PI;
        base.epochTime = kT;
        for (int sv : sats) {
            base.observedSet.Insert(sv);
            state->filterBlocks[b].ambiguities.ambDatumL1.Insert(sv);
            state->filterBlocks[b].ambiguities.ambFreeL2.Insert(sv);
            state->correctionBlocks[b].l1Mask.Insert(sv);
        }
        for (int sv : fixed) state->correctionBlocks[b].l2Mask.Insert(sv);
    }

    void Plant(int b, int sv, double iono, double tropo, double orbit)
    {
        state->correctionBlocks[b].ionoCorrection[sv] = iono;
        state->correctionBlocks[b].tropoCorrection[sv] = tropo;
        state->correctionBlocks[b].orbitCorrection[sv] = orbit;
    }
};

VrsOptions CorrectionOptions(char fixedMeas, char fixedForAll, char activeOnly, char notFixed)
{
    VrsOptions o;
    o.useOnlyFixedMeasInCorrections = fixedMeas;
    o.useOnlyFixedForAllCorrections = fixedForAll;
    o.useOnlyActiveMeasInCorrections = activeOnly;
    o.useNotFixedCorrections = notFixed;
    // Keep the models out of the values: what is planted is interpolated.
    o.interpolateKlobucharIono = 'Y';
    o.interpolateHopfieldTropo = 'Y';
    o.interpolateWaasLongCorrections = 'Y';
    return o;
}

// With no noise the interpolation reproduces a base's value at that base,
// so a master at base 0 and a virtual station at base 1 see the network's
// difference of those two bases exactly.
TEST(VrsGeneratorCorrections, DifferenceOfTheBasesUnderMasterAndVirtualStation)
{
    Network net;
    const int sv = 6;
    net.AddBase(0, {sv}, {sv});
    net.AddBase(1, {sv}, {sv});
    net.AddBase(2, {sv}, {sv});
    net.Plant(0, sv, 1.25, 0.10, -0.30);
    net.Plant(1, sv, 2.00, 0.04, 0.45);
    net.Plant(2, sv, 9.00, 0.70, 2.00);
    const VrsOptions opts = CorrectionOptions('Y', 'Y', 'Y', 'P');
    VrsBaseGM model;
    double iono = -1.0, geo = -1.0;
    const int n = VrsGenerator::InterpolateSatCorrection(sv, &kBasePos[1], &kBasePos[0], &opts, &model,
                                                         net.state.get(), &iono, &geo);
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(iono, 2.00 - 1.25, 1e-9);
    EXPECT_NEAR(geo, (0.04 - 0.10) + (0.45 + 0.30), 1e-9);
    // The record is left at the virtual station.
    EXPECT_EQ(model.position.x, kBasePos[1].x);
    EXPECT_EQ(model.station, 16);
}

struct SwitchCase {
    const char* what;
    char fixedMeas, fixedForAll, activeOnly, notFixed;
    int expected;
};

// Bases 0-2 hold sv; base 2 is not fixed on it, base 1's epoch is older than
// the network's, and base 3 is in use without sv at all.
TEST(VrsGeneratorCorrections, SwitchesChooseTheContributingBases)
{
    const SwitchCase cases[] = {
        {"every base with corrections", 'N', 'N', 'N', 'Y', 3},
        {"not-fixed corrections allowed ignore the fixed switches", 'Y', 'Y', 'N', 'Y', 3},
        {"fixed measurements only drop the unfixed base", 'Y', 'N', 'N', 'N', 2},
        {"partly fixed counts as not allowed", 'Y', 'N', 'N', 'P', 2},
        {"fixed for all: one unfixed base in use empties the set", 'N', 'Y', 'N', 'N', 0},
        {"active measurements only drop the old epoch", 'N', 'N', 'Y', 'Y', 2},
        {"active and fixed only", 'Y', 'N', 'Y', 'N', 1},
    };
    const int sv = 11;
    for (const SwitchCase& c : cases) {
        Network net;
        net.AddBase(0, {sv}, {sv});
        net.AddBase(1, {sv}, {sv});
        net.AddBase(2, {sv}, {});
        net.AddBase(3, {}, {});
        net.state->baseBlocks[1].epochTime = kT - 1.0;
        for (int b = 0; b < 3; ++b) net.Plant(b, sv, 1.0 + b, 0.5 * b, -0.2 * b);
        const VrsOptions opts = CorrectionOptions(c.fixedMeas, c.fixedForAll, c.activeOnly, c.notFixed);
        VrsBaseGM model;
        double iono = 7.0, geo = 7.0;
        const int n = VrsGenerator::InterpolateSatCorrection(sv, &kBasePos[1], &kBasePos[0], &opts, &model,
                                                             net.state.get(), &iono, &geo);
        EXPECT_EQ(n, c.expected) << c.what;
        // A single base has the same value everywhere.
        if (n <= 1) {
            EXPECT_EQ(iono, 0.0) << c.what;
            EXPECT_EQ(geo, 0.0) << c.what;
        } else {
            EXPECT_NE(iono, 0.0) << c.what;
        }
    }
}

void AddEntry(SatObs& so, const char* code, double seconds, double cycles)
{
    ObsValue* v = so.AddObs(code);
    v->codeTime = seconds;
    v->phase = cycles;
}

// A master epoch with host numbers: GPS 7 (three bases), GPS 12 (two bases),
// GPS 20 (none) and a GLONASS channel.
ObsEpoch ThreeGpsOneGlonass()
{
    ObsEpoch e;
    e.time = kT;
    for (int number : {7, 12, 20, 40}) {
        SatObs* so = e.AddSat(number);
        AddEntry(*so, "1C", 0.070, 1.1e8);
        AddEntry(*so, "1W", 0.071, 0.0);
        AddEntry(*so, "2W", 0.072, 0.9e8);
        AddEntry(*so, "2X", 0.0, 0.8e8);
        for (int k = 0; k < so->obsCount; ++k) so->obs[k].phaseStatus = 9;
    }
    return e;
}

// A satellite whose correction comes from other bases, or whose bases'
// ambiguities are fixed or lost, jumps on its carrier by the difference of
// two corrections: that epoch's carriers carry the loss-of-lock flag; a
// steady source leaves them unflagged.
TEST(VrsGeneratorCorrections, ACorrectionSourceThatChangesFlagsTheCarriers)
{
    struct Step {
        const char* what;
        std::vector<int> basesOf6, fixedOf6, basesOf11;
        bool flag7, flag12;  // host numbers 7 (sv 6) and 12 (sv 11)
    };
    const Step steps[] = {
        {"first epoch: nothing to compare", {0, 1, 2}, {0, 1, 2}, {0, 1}, false, false},
        {"the same sources", {0, 1, 2}, {0, 1, 2}, {0, 1}, false, false},
        {"base 2 loses sv 6's fix", {0, 1, 2}, {0, 1}, {0, 1}, true, false},
        {"corrections of sv 11 stop", {0, 1, 2}, {0, 1}, {}, false, true},
        {"and start again", {0, 1, 2}, {0, 1}, {0, 1}, false, true},
        {"base 2 drops sv 6", {0, 1}, {0, 1}, {0, 1}, true, false},
    };
    VrsGenerator gen;
    gen.master = 0;
    std::vector<VrsBase> bases(kVrsMaxBases);
    bases[0].id = 100;
    bases[0].position = kBasePos[0];
    const VrsOptions opts = CorrectionOptions('N', 'N', 'N', 'Y');
    VrsBaseGM model;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        Network net;
        for (int b = 0; b < 3; ++b) {
            VrsStateBaseBlock& base = net.state->baseBlocks[b];
            net.AddBase(b, {}, {});
            const auto has = [b](const std::vector<int>& v) { return std::find(v.begin(), v.end(), b) != v.end(); };
            for (int sv : {6, 11}) {
                if (!has(sv == 6 ? st.basesOf6 : st.basesOf11)) continue;
                base.observedSet.Insert(sv);
                net.state->filterBlocks[b].ambiguities.ambDatumL1.Insert(sv);
                net.state->filterBlocks[b].ambiguities.ambFreeL2.Insert(sv);
                net.state->correctionBlocks[b].l1Mask.Insert(sv);
                net.Plant(b, sv, 1.0 + b, 0.2, 0.1);
            }
            if (has(st.fixedOf6)) net.state->correctionBlocks[b].l2Mask.Insert(6);
            if (has(st.basesOf11)) net.state->correctionBlocks[b].l2Mask.Insert(11);
        }
        ObsEpoch out = ThreeGpsOneGlonass();
        ASSERT_TRUE(gen.ApplyNetworkCorrections(&kT, &kBasePos[1], &out, &opts, &model, net.state.get(), nullptr,
                                                nullptr, bases.data()));
        const bool expected[4] = {st.flag7, st.flag12, false, false};
        for (int r = 0; r < 4; ++r) {
            const SatObs& so = out.sats[r];
            for (int k = 0; k < so.obsCount; ++k) {
                const bool flagged = (so.obs[k].flags & ObsValue::kLossOfLock) != 0;
                EXPECT_EQ(flagged, expected[r] && so.obs[k].phase != 0.0) << so.satellite << " entry " << k;
            }
        }
    }
}

TEST(VrsGeneratorCorrections, SignsAndGradesOfTheAppliedCorrections)
{
    Network net;
    net.AddBase(0, {6, 11, 39}, {6, 11, 39});
    net.AddBase(1, {6, 11, 39}, {6, 11, 39});
    net.AddBase(2, {6, 39}, {6, 39});
    // An ionosphere error (iono) and an orbit error (orbit) seen at every
    // base; base 1 is where the virtual station stands.
    const double dIono = 0.80, dTropo = -0.05, dOrbit = 0.30;
    for (int sv : {6, 11, 39}) {
        net.Plant(0, sv, 1.0, 0.2, 0.1);
        net.Plant(1, sv, 1.0 + dIono, 0.2 + dTropo, 0.1 + dOrbit);
        net.Plant(2, sv, 3.0, 0.9, 0.6);
    }
    std::vector<VrsBase> bases(kVrsMaxBases);
    bases[0].id = 100;
    bases[0].position = kBasePos[0];
    VrsGenerator gen;
    gen.master = 0;
    const VrsOptions opts = CorrectionOptions('Y', 'N', 'Y', 'N');
    VrsBaseGM model;
    const ObsEpoch before = ThreeGpsOneGlonass();
    ObsEpoch out = before;
    EXPECT_TRUE(gen.ApplyNetworkCorrections(&kT, &kBasePos[1], &out, &opts, &model, net.state.get(), nullptr,
                                            nullptr, bases.data()));

    // What a receiver at the virtual station sees on top of the master's
    // displaced values: the geometric error on code and carrier, the
    // ionospheric delay on code and its advance on carrier, scaled by gamma
    // on L2.
    const double geo = dTropo + dOrbit;
    const SatObs& s7 = out.sats[0];
    EXPECT_NEAR((s7.obs[0].codeTime - 0.070) * kC, geo + dIono, 1e-6);
    EXPECT_NEAR((s7.obs[1].codeTime - 0.071) * kC, geo + dIono, 1e-6);
    EXPECT_NEAR((s7.obs[2].codeTime - 0.072) * kC, geo + kGamma * dIono, 1e-6);
    EXPECT_NEAR((s7.obs[0].phase - 1.1e8) * kLambda1, geo - dIono, 1e-6);
    EXPECT_NEAR((s7.obs[2].phase - 0.9e8) * kLambda2, geo - kGamma * dIono, 1e-6);
    EXPECT_NEAR((s7.obs[3].phase - 0.8e8) * kLambda2, geo - kGamma * dIono, 1e-6);
    // Values not measured stay unmeasured.
    EXPECT_EQ(s7.obs[1].phase, 0.0);
    EXPECT_EQ(s7.obs[3].codeTime, 0.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s7.obs[k].phaseStatus, 5) << k;

    // Two contributing bases: corrected, low grade.
    const SatObs& s12 = out.sats[1];
    EXPECT_NE(s12.obs[0].codeTime, before.sats[1].obs[0].codeTime);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s12.obs[k].phaseStatus, 1) << k;
    // No base: unchanged values, low grade.
    const SatObs& s20 = out.sats[2];
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s20.obs[k].codeTime, before.sats[2].obs[k].codeTime) << k;
        EXPECT_EQ(s20.obs[k].phase, before.sats[2].obs[k].phase) << k;
        EXPECT_EQ(s20.obs[k].phaseStatus, 1) << k;
    }
    // GLONASS: the network holds corrections for it, none are applied.
    const SatObs& glo = out.sats[3];
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(glo.obs[k].codeTime, before.sats[3].obs[k].codeTime) << k;
        EXPECT_EQ(glo.obs[k].phase, before.sats[3].obs[k].phase) << k;
        EXPECT_EQ(glo.obs[k].phaseStatus, 9) << k;
    }
}

// ------------------------------------------------------------ synthesis

TEST(VrsGeneratorEpoch, NothingWithoutMasterNoSatellitesFromAStaleMaster)
{
    std::vector<VrsBase> bases(kVrsMaxBases);
    bases[0] = CurrentBase(100, 8, 0.0);
    bases[0].epoch.time = kT - 1.0;
    VrsGenerator gen;
    const VrsOptions opts;
    VrsBaseGM model;
    VrsState* noState = nullptr;
    ObsEpoch out = bases[0].epoch;
    EXPECT_FALSE(gen.CreateVrsEpoch(&kT, &kVrs, &out, &opts, &model, noState, nullptr, nullptr, bases.data()));

    // The master's data stopped a second ago: no satellite of it is moved
    // to the requested time, and the change of master is still to come.
    gen.master = 0;
    ASSERT_TRUE(gen.CreateVrsEpoch(&kT, &kVrs, &out, &opts, &model, noState, nullptr, nullptr, bases.data()));
    EXPECT_EQ(out.satCount, 0);
    EXPECT_TRUE(out.time == kT);
    EXPECT_EQ(out.position[0], kVrs.x);
    EXPECT_EQ(out.position[2], kVrs.z);
    EXPECT_TRUE(gen.masterChanged);
}

// Rows the master cannot give: no satellite index, no L1 code of the chosen
// group, no models in the record.  They stay in the epoch, empty.
TEST(VrsGeneratorEpoch, RowsThatCannotBeDisplacedStayEmpty)
{
    std::vector<VrsBase> bases(kVrsMaxBases);
    VrsBase& m = bases[0];
    m = CurrentBase(100, 0, 0.0);
    SatObs* noIndex = m.epoch.AddSat(kVrsNoSatIndex);
    AddEntry(*noIndex, "1C", 2.2e7, 1.1e8);
    SatObs* noL1Code = m.epoch.AddSat(3);
    AddEntry(*noL1Code, "1C", 0.0, 1.1e8);
    AddEntry(*noL1Code, "2W", 2.2e7, 0.9e8);
    SatObs* onlyCa = m.epoch.AddSat(4);
    AddEntry(*onlyCa, "1C", 2.2e7, 1.1e8);
    SatObs* noModel = m.epoch.AddSat(5);
    AddEntry(*noModel, "1W", 2.2e7, 1.1e8);
    for (int r = 0; r < 4; ++r) m.epoch.sats[r].elevation = m.epoch.sats[r].azimuth = 45;
    VrsGenerator gen;
    gen.master = 0;
    VrsOptions opts;
    opts.useL1Code = 'P';
    opts.displaceOnly = 'Y';
    VrsBaseGM model;
    ObsEpoch out;
    ASSERT_TRUE(gen.CreateVrsEpoch(&kT, &kVrs, &out, &opts, &model, nullptr, nullptr, nullptr, bases.data()));
    ASSERT_EQ(out.satCount, 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(out.sats[r].satellite, 0) << r;
        EXPECT_EQ(out.sats[r].elevation, 0) << r;
        EXPECT_EQ(out.sats[r].azimuth, 0) << r;
        EXPECT_EQ(out.sats[r].obsCount, 0) << r;
    }
    EXPECT_FALSE(gen.masterChanged);
}

sim::ScenarioConfig ThreeEpochGpsSky()
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    s.ionoExponential = true;
    s.epochs = 3;
    return s;
}

std::vector<sim::ReceiverConfig> TwoReceivers()
{
    std::vector<sim::ReceiverConfig> rx(2);
    const double a[3] = {52.0 * M_PI / 180.0, 4.4 * M_PI / 180.0, 40.0};
    const double b[3] = {52.1 * M_PI / 180.0, 4.85 * M_PI / 180.0, 120.0};
    Xyz pa, pb;
    GeodeticToEcefWgs84(a, pa);
    GeodeticToEcefWgs84(b, pb);
    rx[0].position[0] = pa.x, rx[0].position[1] = pa.y, rx[0].position[2] = pa.z;
    rx[1].position[0] = pb.x, rx[1].position[1] = pb.y, rx[1].position[2] = pb.z;
    rx[1].name = "SIM2";
    return rx;
}

// Each channel's orbit and clock terms from the ephemeris store at the
// transmission its L1 code gives, as the job fills them.
ObsEpoch WithStoreOrbits(const sim::ReceiverSimulator& sim, ObsEpoch obs)
{
    for (int ch = 0; ch < obs.UsedSatellites(); ++ch) {
        SatObs& so = obs.sats[ch];
        const ObsValue* code = so.FindGroupObs(kGroupL1CA);
        if (code == nullptr) continue;
        Xyz p, v;
        double clock = 0.0, groupDelay = 0.0;
        int source = 0, issue = 0;
        if (!sim.Store().GetSatPosition(so.satellite, obs.time - code->codeTime, &p, &v, &clock, &groupDelay,
                                        &source, &issue, false, nullptr, nullptr))
            continue;
        so.satPosition[0] = p.x, so.satPosition[1] = p.y, so.satPosition[2] = p.z;
        so.satVelocity[0] = v.x, so.satVelocity[1] = v.y, so.satVelocity[2] = v.z;
        so.satClock = clock;
        so.groupDelay = groupDelay;
        so.positionSource = source;
        so.issue = issue;
    }
    return obs;
}

// Base b takes its receiver's epoch k and is marked processed for it.
void Feed(const sim::ReceiverSimulator& sim, int b, int k, const VrsOptions& opts, AuxDataServer& services,
          VrsBase& base)
{
    testsupport::PlaceSimulatedBase(sim, b, 100 + b, base);
    base.SetEpoch(WithStoreOrbits(sim, testsupport::SimulatedBaseEpoch(sim, b, k)), opts, services);
    base.processed = base.processedBefore = true;
    base.previousTime = base.epoch.time;
}

// Two simulated receivers, the virtual station on the first, displacement
// only.
struct VirtualStationOnTheMaster : ::testing::Test {
    VirtualStationOnTheMaster() { opts.displaceOnly = 'Y'; }
    // Synthesises the epoch at t into out.
    bool Create(const GpsTime& t, ObsEpoch& out)
    {
        return gen.CreateVrsEpoch(&t, &vrs, &out, &opts, &model, state.get(), &sim.Store(), services.get(),
                                  bases.data());
    }

    const sim::ReceiverSimulator sim{ThreeEpochGpsSky(), TwoReceivers()};
    std::unique_ptr<AuxDataServer> services = testsupport::SimulatedServices(sim.Scenario());
    VrsOptions opts;
    std::vector<VrsBase> bases = std::vector<VrsBase>(kVrsMaxBases);
    VrsGenerator gen;
    VrsBaseGM model;
    std::unique_ptr<VrsState> state = std::make_unique<VrsState>();
    const Xyz vrs{sim.Truth(0, 0).position[0], sim.Truth(0, 0).position[1], sim.Truth(0, 0).position[2]};
};

// With the virtual station on the master every model cancels: the epoch is
// the master's own, as the receiver delivered it.  The first epoch after a
// change of master carries the loss-of-lock bit on every entry.
TEST_F(VirtualStationOnTheMaster, GivesTheMastersEpoch)
{
    double worstCode = 0.0, worstCarrier = 0.0;
    int compared = 0;
    for (int k = 0; k < 2; ++k) {
        Feed(sim, 0, k, opts, *services, bases[0]);
        const GpsTime t = bases[0].epoch.time;
        gen.SelectMaster(t, vrs, bases.data());
        ASSERT_EQ(gen.master, 0);
        ObsEpoch out;
        ASSERT_TRUE(Create(t, out));
        const ObsEpoch master = testsupport::SimulatedBaseEpoch(sim, 0, k);
        ASSERT_EQ(out.satCount, master.satCount);
        for (int r = 0; r < out.satCount; ++r) {
            const SatObs& so = out.sats[r];
            const SatObs& ms = master.sats[r];
            const sim::SatTruth* st = sim::FindSatTruth(sim, 0, k, ms.satellite);
            ASSERT_NE(st, nullptr);
            if (st->elevation < 10.1) continue;
            ASSERT_EQ(so.satellite, ms.satellite) << "row " << r << " at " << st->elevation << " degrees";
            // Geocentric against the simulator's geodetic horizon: 0.2 degrees.
            EXPECT_NEAR(so.elevation, st->elevation, 0.5 + 0.2) << r;
            ASSERT_EQ(so.obsCount, ms.obsCount);
            for (int i = 0; i < so.obsCount; ++i) {
                worstCode = std::max(worstCode, std::fabs(so.obs[i].codeTime - ms.obs[i].codeTime) * kC);
                worstCarrier = std::max(worstCarrier, std::fabs(so.obs[i].phase - ms.obs[i].phase));
                EXPECT_EQ(so.obs[i].flags & 0x80, k == 0 ? 0x80 : 0) << "epoch " << k;
                ++compared;
            }
        }
    }
    std::printf("identity: %d entries, worst code %.1e m, worst carrier %.1e cycles\n", compared, worstCode,
                worstCarrier);
    EXPECT_GT(compared, 20);
    EXPECT_LT(worstCode, 1e-6);
    EXPECT_LT(worstCarrier, 1e-6);
}

// A change of master flags the next epoch once more.
TEST_F(VirtualStationOnTheMaster, EveryChangeOfMasterFlagsOneEpoch)
{
    std::vector<int> flaggedEpochs;
    for (int k = 0; k < 3; ++k) {
        // Base 0 stops after epoch 1; base 1 starts at epoch 2.
        if (k < 2) Feed(sim, 0, k, opts, *services, bases[0]);
        if (k == 2) Feed(sim, 1, k, opts, *services, bases[1]);
        const GpsTime t = sim.Truth(0, k).tag;
        gen.SelectMaster(t, vrs, bases.data());
        ASSERT_EQ(gen.master, k < 2 ? 0 : 1);
        ObsEpoch out;
        ASSERT_TRUE(Create(t, out));
        int flagged = 0, entries = 0;
        for (int r = 0; r < out.satCount; ++r) {
            for (int i = 0; i < out.sats[r].obsCount; ++i) {
                ++entries;
                if (out.sats[r].obs[i].flags & 0x80) ++flagged;
            }
        }
        ASSERT_GT(entries, 20);
        if (flagged > 0) {
            EXPECT_EQ(flagged, entries) << "epoch " << k;
            flaggedEpochs.push_back(k);
        }
    }
    EXPECT_EQ(flaggedEpochs, (std::vector<int>{0, 2}));
}

// Through the whole synthesis with the virtual station on the master: the
// master's smoothing term is applied once and cleared, and the network's
// corrections (nil on the master) grade every GPS entry by its bases.
TEST(VrsGeneratorEpoch, SynthesisAppliesSmoothingAndGradesEveryGpsEntry)
{
    const sim::ReceiverSimulator sim(ThreeEpochGpsSky(), TwoReceivers());
    auto services = testsupport::SimulatedServices(sim.Scenario());
    const VrsOptions opts;  // smoothing terms used, network corrections on
    ASSERT_NE(opts.displaceOnly, 'Y');
    ASSERT_NE(opts.useCodeSmoothingCorrections, 'N');
    constexpr double kSmoothing = 0.25;  // m
    ObsEpoch raw = WithStoreOrbits(sim, testsupport::SimulatedBaseEpoch(sim, 0, 0));
    Network net;
    std::vector<int> gps;
    for (int r = 0; r < raw.satCount; ++r) {
        raw.sats[r].FindGroupObs(kGroupL1CA)->codeCorrection = kSmoothing;
        gps.push_back(raw.sats[r].satellite - 1);
    }
    for (int b = 0; b < 3; ++b) {
        net.AddBase(b, {}, {});
        for (int sv : gps) {
            net.state->baseBlocks[b].observedSet.Insert(sv);
            net.state->filterBlocks[b].ambiguities.ambFixedL1.Insert(sv);
            net.state->filterBlocks[b].ambiguities.ambFixedL2.Insert(sv);
            net.state->correctionBlocks[b].l1Mask.Insert(sv);
            net.state->correctionBlocks[b].l2Mask.Insert(sv);
            net.Plant(b, sv, 1.0 + b, 0.1 * b, -0.3 * b);
        }
    }
    std::vector<VrsBase> bases(kVrsMaxBases);
    testsupport::PlaceSimulatedBase(sim, 0, 100, bases[0]);
    bases[0].SetEpoch(raw, opts, *services);
    bases[0].processed = bases[0].processedBefore = true;
    bases[0].previousTime = bases[0].epoch.time;
    const GpsTime t = bases[0].epoch.time;
    VrsGenerator gen;
    gen.SelectMaster(t, bases[0].position, bases.data());
    ASSERT_EQ(gen.master, 0);
    VrsBaseGM model;
    ObsEpoch out;
    ASSERT_TRUE(gen.CreateVrsEpoch(&t, &bases[0].position, &out, &opts, &model, net.state.get(), &sim.Store(),
                                   services.get(), bases.data()));
    const ObsEpoch master = testsupport::SimulatedBaseEpoch(sim, 0, 0);
    int graded = 0;
    for (int r = 0; r < out.satCount; ++r) {
        const SatObs& so = out.sats[r];
        if (so.satellite == 0) continue;
        const ObsValue* ca = so.FindGroupObs(kGroupL1CA);
        ASSERT_NE(ca, nullptr);
        EXPECT_NEAR(ca->codeTime * kC, master.sats[r].FindGroupObs(kGroupL1CA)->codeTime * kC - kSmoothing, 1e-6);
        EXPECT_EQ(ca->codeCorrection, 0.0);
        for (int g = 0; g < kSignalGroupCount; ++g) {
            if (const ObsValue* v = so.FindGroupObs(g)) {
                EXPECT_EQ(v->phaseStatus, 5) << "row " << r << " group " << g;
                ++graded;
            }
        }
    }
    EXPECT_GT(graded, 12);
}

// The master's entries carry its receiver's phase status (5 from a RINEX
// reader); the virtual entries carry what the network did: 5 only where
// three bases corrected a GPS satellite, 1 with fewer, on GLONASS (which gets
// no network correction) and wherever the station is only displaced.
TEST(VrsGeneratorEpoch, GradeSaysWhatTheNetworkDidForEachRow)
{
    sim::ScenarioConfig sky = sim::PublicSky2020(true);
    sky.epochs = 1;
    const sim::ReceiverSimulator sim(sky, TwoReceivers());
    auto services = testsupport::SimulatedServices(sim.Scenario());
    VrsGloChannels glo{};
    for (int i = 0; i < static_cast<int>(glo.size()); ++i) glo[i] = sim.Store().GetGloChannel(33 + i);
    ObsEpoch raw = WithStoreOrbits(sim, testsupport::SimulatedBaseEpoch(sim, 0, 0));
    for (int r = 0; r < raw.satCount; ++r)
        for (int i = 0; i < raw.sats[r].obsCount; ++i) raw.sats[r].obs[i].phaseStatus = 5;
    const struct {
        char displaceOnly;
        int bases;
        std::uint8_t gps;
    } cases[] = {{'N', 3, 5}, {'N', 2, 1}, {'Y', 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.displaceOnly) + " with " + std::to_string(c.bases) + " bases");
        Network net;
        for (int b = 0; b < c.bases; ++b) {
            net.AddBase(b, {}, {});
            for (int r = 0; r < raw.satCount; ++r) {
                const int sv = raw.sats[r].satellite - 1;
                net.state->baseBlocks[b].observedSet.Insert(sv);
                net.state->filterBlocks[b].ambiguities.ambFixedL1.Insert(sv);
                net.state->filterBlocks[b].ambiguities.ambFixedL2.Insert(sv);
                net.state->correctionBlocks[b].l1Mask.Insert(sv);
                net.state->correctionBlocks[b].l2Mask.Insert(sv);
            }
        }
        VrsOptions opts;
        opts.displaceOnly = c.displaceOnly;
        opts.useGlonass = 'Y';
        std::vector<VrsBase> bases(kVrsMaxBases);
        bases[0].gloChannels = &glo;
        testsupport::PlaceSimulatedBase(sim, 0, 100, bases[0]);
        bases[0].SetEpoch(raw, opts, *services);
        bases[0].processed = bases[0].processedBefore = true;
        bases[0].previousTime = bases[0].epoch.time;
        const GpsTime t = bases[0].epoch.time;
        VrsGenerator gen;
        gen.SelectMaster(t, bases[0].position, bases.data());
        ASSERT_EQ(gen.master, 0);
        VrsBaseGM model;
        model.gloChannels = &glo;
        ObsEpoch out;
        ASSERT_TRUE(gen.CreateVrsEpoch(&t, &bases[0].position, &out, &opts, &model, net.state.get(), &sim.Store(),
                                       services.get(), bases.data()));
        int gpsEntries = 0, glonassEntries = 0;
        for (int r = 0; r < out.satCount; ++r) {
            const SatObs& so = out.sats[r];
            const bool gps = so.satellite <= 32;
            for (int i = 0; i < so.obsCount; ++i) {
                EXPECT_EQ(so.obs[i].phaseStatus, gps ? c.gps : 1) << "satellite " << so.satellite;
                ++(gps ? gpsEntries : glonassEntries);
            }
        }
        EXPECT_GT(gpsEntries, 12);
        EXPECT_GT(glonassEntries, 8);
    }
}

// The broadcast sky with the atmosphere the services compute for the letters
// of DisplacementOptions: the standard troposphere ('N', dry and wet) and the
// broadcast ionosphere ('Y', the exponential night-time variant).  Satellite
// clock terms are zeroed: the generator takes each satellite at its clock's
// time of transmission, the simulator at the true one.
sim::ScenarioConfig DisplacementSky(AuxDataServer& models)
{
    sim::ScenarioConfig s = ThreeEpochGpsSky();
    testsupport::UseModelAtmosphere(s, models);
    s.ionosphere = true;
    for (EphemerisRecord& r : s.navigation) {
        if (r.sat < 1 || r.sat > 32) continue;
        r.gps.af0 = r.gps.af1 = r.gps.af2 = 0.0f;
        r.gps.tgd = 0.0f;
    }
    return s;
}

VrsOptions DisplacementOptions()
{
    VrsOptions o = testsupport::ModelExactOptions();
    o.klobucharIonoEstimation = 'Y';
    o.interpolateKlobucharIono = 'N';
    o.interpolateHopfieldTropo = 'N';
    o.displaceOnly = 'Y';
    return o;
}

// The master, and a receiver 6 km north and 8 km east of it with the same
// clock, so that both receive at the same instants.
std::vector<sim::ReceiverConfig> MasterAndVirtualReceiver()
{
    std::vector<sim::ReceiverConfig> rx(2);
    const double lat = 52.0 * M_PI / 180.0, lon = 4.4 * M_PI / 180.0;
    const double g[3] = {lat, lon, 40.0};
    Xyz p;
    GeodeticToEcefWgs84(g, p);
    const Xyz north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const Xyz east{-std::sin(lon), std::cos(lon), 0.0};
    const Xyz v = p + 6000.0 * north + 8000.0 * east;
    rx[0].position[0] = p.x, rx[0].position[1] = p.y, rx[0].position[2] = p.z;
    rx[1].position[0] = v.x, rx[1].position[1] = v.y, rx[1].position[2] = v.z;
    rx[1].name = "SIM2";
    for (sim::ReceiverConfig& r : rx) {
        r.clockOffset = 2.5e-4;
        r.clockDrift = 1e-9;
    }
    return rx;
}

// The integer ambiguity of receiver r's arc of sat on band (1, 2) at epoch k.
double Ambiguity(const sim::ReceiverSimulator& sim, int r, int sat, int band, int k)
{
    for (const sim::ArcTruth& a : sim.Arcs())
        if (a.receiver == r && a.sat == sat && a.band == band && a.first <= k && k <= a.last)
            return static_cast<double>(a.ambiguity);
    ADD_FAILURE() << "no arc of satellite " << sat << " band " << band << " at epoch " << k;
    return 0.0;
}

const SatObs* ChannelOf(const ObsEpoch& e, int sat)
{
    for (int ch = 0; ch < e.UsedSatellites(); ++ch)
        if (e.sats[ch].satellite == sat) return &e.sats[ch];
    return nullptr;
}

// Largest deviations, metres.
struct Worst {
    double code[2] = {0, 0};
    double carrier[2] = {0, 0};
};

// The master's epoch moved 10 km through the models equals, within a
// millimetre, what a receiver there records with the master's clock, once
// the two receivers' carrier ambiguities are told apart.
TEST(VirtualStationAwayFromTheMaster, GivesTheEpochOfAReceiverThere)
{
    AuxDataServer models;
    const sim::ReceiverSimulator sim{DisplacementSky(models), MasterAndVirtualReceiver()};
    const std::unique_ptr<AuxDataServer> services = testsupport::SimulatedServices(sim.Scenario());
    const VrsOptions opts = DisplacementOptions();
    std::vector<VrsBase> bases(kVrsMaxBases);
    VrsGenerator gen;
    VrsBaseGM model;
    const auto state = std::make_unique<VrsState>();
    const double* v = sim.Truth(1, 0).position;
    const Xyz vrs{v[0], v[1], v[2]};

    Worst worst;
    int satellites = 0;
    for (int k = 0; k < sim.EpochCount(); ++k) {
        Feed(sim, 0, k, opts, *services, bases[0]);
        const GpsTime t = bases[0].epoch.time;
        gen.SelectMaster(t, vrs, bases.data());
        ASSERT_EQ(gen.master, 0);
        ObsEpoch out;
        ASSERT_TRUE(gen.CreateVrsEpoch(&t, &vrs, &out, &opts, &model, state.get(), &sim.Store(), services.get(),
                                       bases.data()));
        const ObsEpoch there = testsupport::SimulatedBaseEpoch(sim, 1, k);
        // Zero by construction; kept so that the comparison states its terms.
        const double clockDifference = sim::kC * (sim.Truth(0, k).clock - sim.Truth(1, k).clock);
        for (int ch = 0; ch < there.UsedSatellites(); ++ch) {
            const int sat = there.sats[ch].satellite;
            const sim::SatTruth* atMaster = sim::FindSatTruth(sim, 0, k, sat);
            const sim::SatTruth* st = sim::FindSatTruth(sim, 1, k, sat);
            ASSERT_NE(st, nullptr);
            const SatObs* so = ChannelOf(out, sat);
            if (so == nullptr) {
                // Only the generator's geocentric horizon may refuse a satellite the receivers see.
                EXPECT_TRUE(atMaster == nullptr || atMaster->elevation < 10.5 || st->elevation < 10.5)
                    << "satellite " << sat << " at " << st->elevation << " degrees";
                continue;
            }
            ++satellites;
            for (int g : {kGroupL1CA, kGroupL1P, kGroupL2P}) {
                const ObsValue* synth = so->FindGroupObs(g);
                const ObsValue* rec = there.sats[ch].FindGroupObs(g);
                ASSERT_TRUE(synth && rec) << "satellite " << sat << " group " << g;
                const int band = g == kGroupL2P ? 1 : 0;
                const double code = (synth->codeTime - rec->codeTime) * sim::kC - clockDifference;
                worst.code[band] = std::max(worst.code[band], std::fabs(code));
                if (rec->phase == 0.0) continue;
                ASSERT_NE(synth->phase, 0.0);
                const double cycles = synth->phase - rec->phase -
                                      (Ambiguity(sim, 0, sat, band + 1, k) - Ambiguity(sim, 1, sat, band + 1, k));
                const double carrier = cycles * st->wavelength[band] - clockDifference;
                worst.carrier[band] = std::max(worst.carrier[band], std::fabs(carrier));
            }
        }
    }
    std::printf("displacement by 10 km: %d satellite epochs, worst code L1 %.2e m, code L2 %.2e m, "
                "carrier L1 %.2e m, carrier L2 %.2e m\n",
                satellites, worst.code[0], worst.code[1], worst.carrier[0], worst.carrier[1]);
    EXPECT_GE(satellites, 3 * 6);
    for (int b = 0; b < 2; ++b) {
        EXPECT_LT(worst.code[b], 1e-3) << "band " << b + 1;
        EXPECT_LT(worst.carrier[b], 1e-3) << "band " << b + 1;
    }
}

} // namespace

}  // namespace vrs_vrs_generator_tests
