// The per-base step of the network core on a simulated noise-free network:
// how slip and loss-of-lock flags reach the ambiguities, a stale base fed from
// its smoothers, the code offset taken from the smoothers, and an ephemeris
// change absorbed without a restart.

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "support/ephemeris_source_stub.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_core_base_step_tests {

namespace {

constexpr int kStations = 3;
constexpr double kC = 299792458.0;

VrsOptions StepOptions() { return testsupport::ModelExactOptions(); }

VrsOptions TightOptions() { return testsupport::TightCodeOptions(); }

// A noise-free network without ionosphere whose troposphere is the filter's
// own model, run through a core base by base.
struct CoreNet {
    sim::ReferenceNetwork net;
    std::unique_ptr<AuxDataServer> models = std::make_unique<AuxDataServer>();
    std::unique_ptr<sim::ReceiverSimulator> sim;
    std::unique_ptr<AuxDataServer> services;
    std::unique_ptr<VrsCore> core = std::make_unique<VrsCore>();
    EphemerisSource* eph = nullptr;
    // Alters a base's epoch before the base takes it.
    std::function<void(int base, int epoch, ObsEpoch&)> edit;

    CoreNet(int epochs, const VrsOptions& opts, double clockOffset = 0.0, double clockDrift = 0.0,
            bool millisecondJumps = false)
    {
        sim::NetworkConfig config;
        config.stations = kStations;
        config.epochs = epochs;
        net = sim::MakeReferenceNetwork(config);
        for (sim::ReceiverConfig& rc : net.receivers) {
            rc.clockOffset = clockOffset;
            rc.clockDrift = clockDrift;
            rc.millisecondJumps = millisecondJumps;
        }
        testsupport::UseModelAtmosphere(net.scenario, *models);
        sim = std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
        services = testsupport::SimulatedServices(sim->Scenario());
        core->SetOptions(opts, FltOptions());
        core->filt.params.josephUpdate = opts.codeL1Sigma < 1e-3;
        for (int r = 0; r < kStations; ++r) {
            VrsBase& b = core->bases[r];
            b.id = r;
            const double* p = sim->Truth(r, 0).position;
            b.position = Xyz{p[0], p[1], p[2]};
            EcefToGeodetic(b.position, b.geodetic);
            core->PlaceBase(r);
        }
    }
    GpsTime TimeOf(int k) const { return sim->Truth(0, k).tag; }
    void Take(int r, int k)
    {
        ObsEpoch e = testsupport::SimulatedBaseEpoch(*sim, r, k);
        if (edit) edit(r, k, e);
        core->bases[r].SetEpoch(e, core->vrsOptions, *services);
        core->PlaceBase(r);
    }
    void Begin(int k)
    {
        core->currentTime = TimeOf(k);
        if (k > 0) core->filt.TimeUpdate(net.scenario.interval, core->Geometry(), nullptr);
    }
    void Epoch(int k)
    {
        Begin(k);
        for (int r = 0; r < kStations; ++r) {
            Take(r, k);
            ASSERT_NE(core->ProcessBase(r, eph, *services), nullptr);
        }
    }
    void Run(int first, int last)
    {
        for (int k = first; k <= last; ++k) Epoch(k);
    }
    double N1Variance(int base, int sv) const
    {
        const int i = core->filt.space.N1Index(base, sv);
        return i < 0 ? -1.0 : core->filt.space.P(static_cast<unsigned>(i), static_cast<unsigned>(i));
    }
    // Satellites of the base's stored epoch, by channel.
    int SatOfChannel(int base, int ch) const { return core->bases[base].epoch.sats[ch].satellite; }
};

ObsValue* L1(ObsEpoch& e, int satNumber)
{
    for (int i = 0; i < e.UsedSatellites(); ++i)
        if (e.sats[i].satellite == satNumber) return e.sats[i].FindGroupObs(kGroupL1CA);
    return nullptr;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A flagged slip counts as the option says; a loss of lock always starts the
// ambiguity anew.
TEST(VrsCoreBaseStep, SlipWarningsAndLossOfLock)
{
    struct Case {
        int warning;
        bool slipRestarts;
    };
    double slipVariance[3] = {};
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.warning);
        testsupport::VrsLogScratch log;
        VrsSetEcho(true);
        VrsOptions opts = TightOptions();
        opts.processCycleSlipWarning = c.warning;
        CoreNet n(7, opts);
        n.Run(0, 5);
        const int slipped = n.SatOfChannel(1, 0), lost = n.SatOfChannel(1, 1);
        ASSERT_GT(n.N1Variance(1, slipped), 0.0);
        n.edit = [&](int r, int k, ObsEpoch& e) {
            if (r != 1 || k != 6) return;
            L1(e, slipped + 1)->flags |= 0x40;
            L1(e, lost + 1)->flags |= ObsValue::kLossOfLock;
        };
        log.Take();
        n.Epoch(6);
        const auto lines = log.Take();
        const auto& continuity = n.core->filt.ambContinuity[0][1].time;
        EXPECT_EQ(continuity[lost], 0u);
        EXPECT_TRUE(HasLine(lines, "[Flags: lossOfLock: 1 unknowsPolarity: 0 cycleSlip: 0 (L1 on " +
                                       std::to_string(lost) + " rec: 1 )]"));
        EXPECT_EQ(continuity[slipped] == 0u, c.slipRestarts);
        EXPECT_EQ(HasLine(lines, "cycleSlip: 1 (L1 on " + std::to_string(slipped) + " rec: 1 )]"), c.slipRestarts);
        // The ambiguity of another base is untouched.
        EXPECT_GT(n.core->filt.ambContinuity[0][0].time[slipped], 0u);
        slipVariance[c.warning] = n.N1Variance(1, slipped);
    }
    // Warning mode 2 hands the slip to the filter as ambiguity noise; mode 0 not.
    EXPECT_GT(slipVariance[2], 2.0 * slipVariance[0]);
}

// A base whose epoch is older than the network's takes part through its
// smoothers: only satellites they still hold as fresh.
TEST(VrsCoreBaseStep, StaleBaseUsesFreshSmootherPredictionsOnly)
{
    testsupport::VrsLogScratch log;
    CoreNet n(7, StepOptions());
    n.Run(0, 5);
    // Epoch 6 for bases 0 and 1; base 2 still holds epoch 5.
    n.Begin(6);
    for (int r = 0; r < 2; ++r) {
        n.Take(r, 6);
        ASSERT_NE(n.core->ProcessBase(r, nullptr, *n.services), nullptr);
    }
    VrsCore& core = *n.core;
    ASSERT_TRUE(core.IsStale(2));
    const int old = n.SatOfChannel(2, 0);
    // One satellite's code and carrier smoothers have not seen it for too long.
    for (const int slot : {kSmootherCodeL1, kSmootherCarrL1}) core.smoothers[2].slots[slot].entries[old].age = 1e4;
    VrsSatSet selected;
    core.bases[2].SelectCodeSatellites(core.StateSats(2), core.vrsOptions, selected, kGroupL1CA);
    ASSERT_TRUE(selected.Contains(old));
    EXPECT_EQ(core.ProcessBaseCode(2, VrsSatSet(), 0), selected.Count() - 1);
    VrsSatSet none;
    VrsSatSet slips, locks;
    EXPECT_EQ(core.ProcessBaseCarrier(2, slips, none, locks, none, 0), selected.Count() - 1);
}

// Without the L1 code in the network, the carrier waits for an offset from the
// smoothers: none while the code smoother has nothing, then the mean code
// less model of the epoch.
TEST(VrsCoreBaseStep, CarrierOffsetFromSmoothersWhenL1CodeIsOff)
{
    testsupport::VrsLogScratch log;
    VrsOptions opts = StepOptions();
    opts.useL1Code = 'N';
    opts.useL2Code = 'N';
    opts.useL2Carr = 'N';
    CoreNet n(3, opts);
    n.edit = [](int, int k, ObsEpoch& e) {
        if (k != 0) return;
        for (int i = 0; i < e.UsedSatellites(); ++i)
            for (int j = 0; j < e.sats[i].obsCount; ++j) e.sats[i].obs[j].codeTime = 0.0;
    };
    n.Epoch(0);
    VrsCore& core = *n.core;
    EXPECT_FALSE(core.bases[0].carrierCodeOffsetSet);
    EXPECT_EQ(core.filt.space.n1Sets[0].Count(), 0);
    n.Epoch(1);
    const VrsBase& b = core.bases[0];
    ASSERT_TRUE(b.carrierCodeOffsetSet);
    const VrsSatSet used = core.filt.space.n1Sets[0];
    ASSERT_GT(used.Count(), 4);
    double sum = 0.0;
    for (int s = 0; s < 32; ++s) {
        if (!used.Contains(s)) continue;
        const SatObs& so = *b.ChannelOf(s);
        const double code = so.FindGroupObs(kGroupL1CA)->codeTime;  // metres in the record
        sum += code - b.rangeL1[s] - b.sagnac[s] + kC * (so.satClock - so.groupDelay) - b.pcvL1[s];
    }
    EXPECT_NEAR(b.carrierCodeOffset, sum / used.Count(), 0.01);
}

namespace {

// The broadcast store as the network knew it before the change: the
// simulator's own orbit and clock of the satellite.
class TruthEphemeris : public testsupport::EphemerisSourceStub {
public:
    explicit TruthEphemeris(const sim::ReceiverSimulator& sim) : sim_(sim) {}
    bool GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock, double* groupDelay,
                        int* source, int* issue, bool, int16_t*, Xyz*) override
    {
        ++calls;
        askedIssue = *issue;
        double p[3], v[3];
        if (!sim_.SatelliteState(sat, t, p, v, clock)) return false;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        *position = broken ? Xyz{nan, nan, nan} : Xyz{p[0], p[1], p[2]};
        *velocity = Xyz{v[0], v[1], v[2]};
        const sim::SatTruth* st = sim::FindSatTruth(sim_, 0, 0, sat);
        *groupDelay = st != nullptr ? st->groupDelay : 0.0;
        *source = 0;
        return true;
    }

    int calls = 0;
    int askedIssue = -1;
    bool broken = false;  // a damaged record: no finite position

private:
    const sim::ReceiverSimulator& sim_;
};

constexpr int kChangeEpoch = 4;
constexpr double kOrbitShift = 2.0;  // m, along the line of sight of base 0
// The new record's clock differs too (s).
constexpr double kClockShift = 3e-9;

// Every channel carries issue 1; from kChangeEpoch the satellite *changed
// (once set) issue 2, whose orbit lies kOrbitShift further from base 0 and
// whose clock (and group delay, when given) differ.
void NewIssueFrom(CoreNet& n, const int* changed, double groupDelayShift)
{
    n.edit = [&n, changed, groupDelayShift](int, int k, ObsEpoch& e) {
        for (int i = 0; i < e.UsedSatellites(); ++i) {
            SatObs& so = e.sats[i];
            so.issue = 1;
            if (so.satellite != *changed || k < kChangeEpoch) continue;
            so.issue = 2;
            const Xyz& base0 = n.core->bases[0].position;
            const Xyz sat{so.satPosition[0], so.satPosition[1], so.satPosition[2]};
            const Xyz los = (1.0 / Norm(sat - base0)) * (sat - base0);
            so.satPosition[0] += kOrbitShift * los.x;
            so.satPosition[1] += kOrbitShift * los.y;
            so.satPosition[2] += kOrbitShift * los.z;
            so.satClock += kClockShift;
            so.groupDelay += groupDelayShift;
        }
    };
}

// A logged network run up to the epoch before the first channel's satellite
// of base 0 changes its issue.
struct IssueChangeRun {
    testsupport::VrsLogScratch log;
    CoreNet n;
    TruthEphemeris eph;
    int changed = -1;  // satellite number
    int sv = -1;
    IssueChangeRun(int epochs, const VrsOptions& opts, double groupDelayShift = 0.0) : n(epochs, opts), eph(*n.sim)
    {
        VrsSetFileLog(true);
        EXPECT_GE(VrsOpenLog("vrs.log"), 0);
        n.eph = &eph;
        NewIssueFrom(n, &changed, groupDelayShift);
        n.Run(0, 0);
        sv = n.SatOfChannel(0, 0);
        changed = sv + 1;
        n.Run(1, kChangeEpoch - 1);
    }
};

} // namespace

// A new issue of a satellite the network follows moves the filter's orbit
// and the smoothers instead of restarting them.
TEST(VrsCoreBaseStep, EphemerisChangeIsAbsorbedWithoutReset)
{
    IssueChangeRun run(kChangeEpoch + 3, TightOptions());
    CoreNet& n = run.n;
    TruthEphemeris& eph = run.eph;
    const int sv = run.sv;
    VrsCore& core = *n.core;
    ASSERT_EQ(eph.calls, 0);
    ASSERT_TRUE(core.filt.space.orbitSats.Contains(sv));

    n.Run(kChangeEpoch, kChangeEpoch + 2);
    VrsCloseLog();
    const std::string text = ReadFile("vrs.log");
    EXPECT_NE(text.find("\nChanged iod (" + std::to_string(sv) + "): in KF and Smoothers"), std::string::npos);
    EXPECT_EQ(text.find("Unable to compute satCoord"), std::string::npos);
    EXPECT_EQ(eph.calls, 1);
    EXPECT_EQ(eph.askedIssue, 1);
    EXPECT_EQ(core.iodTable[sv], 2);
    EXPECT_TRUE(core.filt.space.orbitSats.Contains(sv));
    for (int r = 0; r < kStations; ++r) {
        EXPECT_TRUE(core.smoothers[r].slots[kSmootherCarrL1].active.Contains(sv)) << r;
        EXPECT_GT(core.filt.ambContinuity[0][r].time[sv], 0u) << r;
    }
    // The float double differences of the satellite stay on the true integers.
    const int last = kChangeEpoch + 2;
    int checked = 0;
    for (int t = 0; t < 32; ++t) {
        const int ids[4] = {core.filt.space.N1Index(0, sv), core.filt.space.N1Index(0, t),
                            core.filt.space.N1Index(1, sv), core.filt.space.N1Index(1, t)};
        const auto truth = sim::DdAmbiguity(*n.sim, 0, 1, sv + 1, t + 1, 1, last);
        if (t == sv || !truth || ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[3] < 0) continue;
        const auto& x = core.filt.space.x;
        const double dd = x[static_cast<unsigned>(ids[0])] - x[static_cast<unsigned>(ids[1])] -
                          x[static_cast<unsigned>(ids[2])] + x[static_cast<unsigned>(ids[3])];
        EXPECT_NEAR(dd, static_cast<double>(*truth), 0.05) << t;
        ++checked;
    }
    EXPECT_GT(checked, 4);
}

// A new issue on a stale base, or on a channel whose range must be rebuilt
// from its carrier, is taken back to the network's ephemeris in the record
// alone.
TEST(VrsCoreBaseStep, EphemerisChangeInTheRecordOnly)
{
    for (const bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale base" : "no code");
        IssueChangeRun run(kChangeEpoch + 2, StepOptions());
        CoreNet& n = run.n;
        TruthEphemeris& eph = run.eph;
        const int sv = run.sv, changed = run.changed;
        auto shifted = n.edit;
        n.edit = [&](int r, int k, ObsEpoch& e) {
            shifted(r, k, e);
            if (stale) return;
            for (int i = 0; i < e.UsedSatellites(); ++i)
                if (e.sats[i].satellite == changed)
                    for (int j = 0; j < e.sats[i].obsCount; ++j) e.sats[i].obs[j].codeTime = 0.0;
        };
        n.Begin(stale ? kChangeEpoch + 1 : kChangeEpoch);
        n.Take(0, kChangeEpoch);
        ASSERT_EQ(n.core->IsStale(0), stale);
        ASSERT_NE(n.core->ProcessBase(0, &eph, *n.services), nullptr);
        VrsCloseLog();
        const std::string text = ReadFile("vrs.log");
        EXPECT_NE(text.find("\nChanged iod (" + std::to_string(sv) + "): in baseHandler"), std::string::npos);
        EXPECT_EQ(text.find("in KF and Smoothers"), std::string::npos);
        EXPECT_EQ(n.core->iodTable[sv], 1);
        const SatObs& so = *n.core->bases[0].ChannelOf(sv);
        EXPECT_EQ(so.issue, 1);
        // The store was asked at the transmit time the pseudorange gives: the
        // true one moved by the satellite clock and the troposphere.
        const sim::SatTruth* truth = sim::FindSatTruth(*n.sim, 0, kChangeEpoch, changed);
        ASSERT_NE(truth, nullptr);
        const sim::EpochTruth& et = n.sim->Truth(0, kChangeEpoch);
        GpsTime tx = et.tag;
        tx -= et.clock + truth->range / kC - truth->satClock + truth->tropo / kC;
        double p[3], v[3], clock = 0.0;
        ASSERT_TRUE(n.sim->SatelliteState(changed, tx, p, v, &clock));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(so.satPosition[i], p[i], 0.001) << i;
    }
}

// After an ephemeris change every base's smoothers follow the new orbit and
// clock as their model terms do: range less c (clock - k group delay), k 1 on
// L1 and (77/60)^2 on L2, for code and carrier and for both systems.
TEST(VrsCoreBaseStep, ShiftSmoothersFollowTheModelOfEachBand)
{
    auto core = std::make_unique<VrsCore>();
    const int gps = 7, glo = 40;
    for (const int b : {0, 5})
        for (SlotSmoother& slot : core->smoothers[b].slots)
            for (const int sv : {gps, glo}) {
                slot.active.Insert(sv);
                slot.entries[sv].x.x0 = 100.0;
            }
    const double dc0 = 2e-9, dc1 = 5e-10, dRange = 1.5;
    core->ShiftSmoothers(gps, dc0, dc1, dRange);
    core->ShiftSmoothers(glo, dc0, 0.0, dRange);
    const double c = 299792458.0;
    const double gamma = (77.0 / 60.0) * (77.0 / 60.0);
    for (const int b : {0, 5}) {
        const auto& s = core->smoothers[b].slots;
        for (const int slot : {kSmootherCodeL1, kSmootherCarrL1}) {
            EXPECT_NEAR(s[slot].entries[gps].x.x0, 100.0 - dRange + (dc0 - dc1) * c, 1e-9) << slot;
            EXPECT_NEAR(s[slot].entries[glo].x.x0, 100.0 - dRange + dc0 * c, 1e-9) << slot;
        }
        for (const int slot : {kSmootherCodeL2, kSmootherCarrL2}) {
            EXPECT_NEAR(s[slot].entries[gps].x.x0, 100.0 - dRange + (dc0 - gamma * dc1) * c, 1e-9) << slot;
            EXPECT_NEAR(s[slot].entries[glo].x.x0, 100.0 - dRange + dc0 * c, 1e-9) << slot;
        }
    }
    // A base whose smoother does not run the satellite is left alone.
    EXPECT_EQ(core->smoothers[1].slots[kSmootherCodeL1].entries[gps].x.x0, 0.0);
}

// A cleared channel names no satellite (index 0 would be a real one) and
// takes no part in any selection.
TEST(VrsCoreBaseStep, InvalidatedChannelLeavesEverySelection)
{
    CoreNet n(1, StepOptions());
    n.Take(0, 0);
    VrsBase& b = n.core->bases[0];
    const int sv = b.epoch.sats[1].satellite;
    VrsSatSet before;
    b.SelectCodeSatellites(VrsSatSet(), n.core->vrsOptions, before, kGroupL1CA);
    ASSERT_TRUE(before.Contains(sv));
    b.InvalidateRawData(1);
    EXPECT_EQ(b.epoch.sats[1].satellite, kVrsNoSatIndex);
    EXPECT_EQ(b.epoch.sats[1].obsCount, 0);
    EXPECT_EQ(b.ChannelOf(sv), nullptr);
    VrsSatSet after;
    b.SelectCodeSatellites(VrsSatSet(), n.core->vrsOptions, after, kGroupL1CA);
    EXPECT_EQ(after, VrsSatSetMinus(before, VrsSatSet(sv < 32 ? 1u << sv : 0u, sv < 32 ? 0u : 1u << (sv - 32))));
    // Out of range, or a free record: nothing happens.
    const ObsEpoch kept = b.epoch;
    b.InvalidateRawData(-1);
    b.InvalidateRawData(kept.UsedSatellites());
    b.id = -1;
    b.InvalidateRawData(0);
    EXPECT_EQ(b.epoch.sats[0].satellite, kept.sats[0].satellite);
    EXPECT_EQ(b.epoch.sats[0].obsCount, kept.sats[0].obsCount);
}

// With matrix dumps on, every measurement step appends the state as a 1 x n
// record and its covariance.
TEST(VrsCoreBaseStep, StateDumpsPerMeasurementStep)
{
    testsupport::VrsLogScratch log;
    VrsSetMatrixDump(true);
    CoreNet n(1, StepOptions());
    n.Epoch(0);
    VrsSetMatrixDump(false);
    std::ifstream in("st_X.mat", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::int32_t head[3] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(head[0], 1);
    EXPECT_GT(head[1], 0);
    EXPECT_EQ(head[2], head[1]);
    EXPECT_TRUE(std::ifstream("st_P.mat").good());
    // Four steps per base: records follow one another, each n values and a tail.
    in.seekg(0, std::ios::end);
    EXPECT_GE(static_cast<long>(in.tellg()), 4L * kStations * (16L + 8L * head[1]));
}

// Receivers whose clocks sit far from GPS time and drift, or step by whole
// milliseconds: the base's code offset, fixed at its first epoch, and the
// steps are common to all satellites and must not look like slips to the
// smoothers.
TEST(VrsCoreBaseStep, ReceiverClockLeavesTheSmoothersAlone)
{
    struct Case {
        double offset, drift;
        bool jumps;
        char clockCoping;
    };
    for (const Case c : {Case{4e-4, 2e-8, false, 'Y'}, Case{0.0, 1.2e-5, true, 'Y'}, Case{4e-4, 0.0, false, 'N'}}) {
        SCOPED_TRACE(std::string(c.jumps ? "millisecond steps" : "offset and drift") + " coping " + c.clockCoping);
        testsupport::VrsLogScratch log;
        VrsSetEcho(true);
        VrsOptions opts = StepOptions();
        opts.smootherPerformClockCoping = c.clockCoping;
        CoreNet n(8, opts, c.offset, c.drift, c.jumps);
        // The drift alone would take the clock 2.5 ms away: the receiver stepped.
        if (c.jumps) {
            ASSERT_LT(std::fabs(n.sim->Truth(0, 7).clock), 6e-4);
        }
        n.Run(0, 7);
        for (const std::string& line : log.Take()) {
            EXPECT_EQ(line.find("Guard"), std::string::npos) << line;
            EXPECT_EQ(line.find("Flags"), std::string::npos) << line;
        }
        for (int r = 0; r < kStations; ++r) {
            EXPECT_TRUE(n.core->bases[r].carrierCodeOffsetSet);
            // The offset holds the receiver clock of the first epoch (metres).
            EXPECT_NEAR(n.core->bases[r].carrierCodeOffset, kC * n.sim->Truth(r, 0).clock, 30.0) << r;
            for (int slot = 0; slot < kSmootherSlots; ++slot)
                EXPECT_GE(n.core->smoothers[r].slots[slot].active.Count(), 5) << r << " " << slot;
        }
    }
}

// With debug files on, every measurement step writes its equations and the
// epoch's end dumps the smoothers; with them off nothing is written.
TEST(VrsCoreBaseStep, DebugFilesFollowTheSwitch)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        testsupport::VrsLogScratch log;
        VrsSetDebugFiles(on);
        CoreNet n(2, StepOptions());
        n.Run(0, 1);
        n.core->WriteSmoothers();
        VrsCloseDebugFiles();
        VrsSetDebugFiles(false);
        for (const char* name : {"L1code.out", "L2code.out", "L1carr.out", "L2carr.out", "smoothCarrL2vel.out"})
            EXPECT_EQ(std::ifstream(name).good(), on) << name;
        if (!on) continue;
        const std::string code = ReadFile("L1code.out");
        const std::string carr = ReadFile("L2carr.out");
        // Two epochs, each with one header and lines of all three bases.
        for (const std::string* text : {&code, &carr}) {
            std::size_t headers = 0;
            for (std::size_t at = text->find("##NewEstimate"); at != std::string::npos;
                 at = text->find("##NewEstimate", at + 1))
                ++headers;
            EXPECT_EQ(headers, 2u);
            EXPECT_NE(text->find("Base:  2 Sat:"), std::string::npos);
        }
        EXPECT_NE(code.find("CODE\n"), std::string::npos);
        EXPECT_NE(carr.find("CARR\n"), std::string::npos);
        EXPECT_NE(ReadFile("smoothCarrL1.out").find("Data:"), std::string::npos);
    }
}

// A stale base goes through the step again with the epoch it holds: the
// epoch's loss-of-lock flag was handed over the first time and must not
// throw away the ambiguity that started after it.
TEST(VrsCoreBaseStep, StaleBaseHandsOverItsFlagsOnce)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    CoreNet n(9, StepOptions());
    n.Run(0, 4);
    const int lost = n.SatOfChannel(1, 0);
    n.edit = [&](int r, int k, ObsEpoch& e) {
        if (r == 1 && k == 5) L1(e, lost + 1)->flags |= ObsValue::kLossOfLock;
    };
    n.Epoch(5);
    ASSERT_TRUE(HasLine(log.Take(), "lossOfLock: 1"));
    const int restarted = n.core->filt.space.N1Index(1, lost);
    ASSERT_GE(restarted, 0);
    for (int k = 6; k <= 7; ++k) {
        n.Begin(k);
        for (const int r : {0, 2}) {
            n.Take(r, k);
            ASSERT_NE(n.core->ProcessBase(r, nullptr, *n.services), nullptr);
        }
        ASSERT_NE(n.core->ProcessBase(1, nullptr, *n.services), nullptr);
        ASSERT_TRUE(n.core->IsStale(1));
        EXPECT_FALSE(HasLine(log.Take(), "lossOfLock: 1")) << k;
        EXPECT_GE(n.core->filt.space.N1Index(1, lost), 0) << k;
    }
    // A new epoch with its own flag is handed over again.
    n.edit = [&](int r, int k, ObsEpoch& e) {
        if (r == 1 && k == 8) L1(e, lost + 1)->flags |= ObsValue::kLossOfLock;
    };
    n.Epoch(8);
    EXPECT_TRUE(HasLine(log.Take(), "lossOfLock: 1"));
}

// Bases the step cannot work on get no record and change nothing.
TEST(VrsCoreBaseStep, NoStepForMissingBases)
{
    CoreNet n(1, StepOptions());
    n.Begin(0);
    VrsCore& core = *n.core;
    core.bases[3].id = 3;  // a record without an epoch
    for (const int base : {-1, 16, 3, 5}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(core.ProcessBase(base, nullptr, *n.services), nullptr);
        EXPECT_EQ(core.ProcessBaseCode(base, VrsSatSet(), 0), 0);
        VrsSatSet slips, locks;
        EXPECT_EQ(core.ProcessBaseCarrier(base, slips, VrsSatSet(), locks, VrsSatSet(), 1), 0);
        EXPECT_FALSE(core.IsStale(base));
    }
    EXPECT_EQ(core.filt.space.P.dim(), 0u);
}

// A new record whose group delay differs as well: each band's code and
// carrier smoothers take their own share of it (all on L1, (77/60)^2 on L2)
// and none of them sees a jump.
TEST(VrsCoreBaseStep, GroupDelayChangeLeavesEverySmootherRunning)
{
    IssueChangeRun run(kChangeEpoch + 3, StepOptions(), 2e-9);
    run.n.Run(kChangeEpoch, kChangeEpoch + 2);
    VrsCloseLog();
    const std::string text = ReadFile("vrs.log");
    EXPECT_NE(text.find("in KF and Smoothers"), std::string::npos);
    EXPECT_EQ(text.find("Guard"), std::string::npos);
    EXPECT_EQ(text.find("[Flags"), std::string::npos);
    for (int r = 0; r < kStations; ++r)
        for (int slot = 0; slot < kSmootherSlots; ++slot)
            EXPECT_TRUE(run.n.core->smoothers[r].slots[slot].active.Contains(run.sv)) << r << " " << slot;
}

// A damaged record (no finite position) never reaches the network: a stale
// base loses the channel and the table keeps the issue the network uses; a
// current base resets the satellite's orbit states and smoothers.
TEST(VrsCoreBaseStep, DamagedRecordNeverReachesTheNetwork)
{
    for (const bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale" : "current");
        IssueChangeRun run(kChangeEpoch + 2, StepOptions());
        CoreNet& n = run.n;
        run.eph.broken = true;
        n.Begin(stale ? kChangeEpoch + 1 : kChangeEpoch);
        n.Take(0, kChangeEpoch);
        ASSERT_EQ(n.core->IsStale(0), stale);
        ASSERT_NE(n.core->ProcessBase(0, &run.eph, *n.services), nullptr);
        VrsCloseLog();
        const std::string text = ReadFile("vrs.log");
        EXPECT_NE(text.find("\nUnable to compute satCoord (" + std::to_string(run.sv) + ") in checkIOD for recNum: 0" +
                            (stale ? " -- Invalidate" : " -- Reset")),
                  std::string::npos);
        EXPECT_EQ(n.core->bases[0].ChannelOf(run.sv) == nullptr, stale);
        EXPECT_EQ(n.core->iodTable[run.sv], stale ? 1 : 2);
        // Base 0 starts its smoothers again from this epoch; the others wait.
        for (int r = 1; r < kStations; ++r)
            EXPECT_EQ(n.core->smoothers[r].slots[kSmootherCodeL1].active.Contains(run.sv), stale) << r;
        const VrsStateSpace& space = n.core->filt.space;
        for (unsigned i = 0; i < space.x.dim(); ++i) ASSERT_TRUE(std::isfinite(space.x[i])) << i;
    }
}

}  // namespace vrs_vrs_core_base_step_tests
