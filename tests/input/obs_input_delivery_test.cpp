// Delivery of receiver epochs on simulated receivers with exact truth:
// loss-of-lock flags of skipped epochs in both directions, the elevation
// mask, directions a file lacks, a file with P code only, several receivers
// with a minimum, records with impossible satellite numbers, the rate test
// of the two-receiver synchroniser and a manager reused after CloseAll.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/nerix_file.h"
#include "formats/sbas_test_util.h"
#include "formats/tav_file_set.h"
#include "input/obs_input_manager.h"
#include "input/scripted_format_file.h"
#include "nep/nep.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace input_obs_input_delivery_tests {

namespace {

using testsupport::ScratchDir;

constexpr double kC = 299792458.0;
const GpsTime kStart(1590, 349200.0);  // whole ten seconds

sim::ScenarioConfig Scenario(int epochs, unsigned signals = sim::kDualFrequency)
{
    sim::ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    s.start = kStart;
    s.interval = 1.0;
    s.epochs = epochs;
    s.signals = signals;
    s.seed = 7;
    return s;
}

sim::ReceiverConfig Station(const char* name, double eastOffset)
{
    sim::ReceiverConfig r;
    r.name = name;
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.position[0] += eastOffset;
    return r;
}

// Satellites the simulated station sees at the start, by decreasing elevation.
std::vector<int> VisibleSatellites()
{
    sim::ReceiverSimulator probe(Scenario(1), {Station("PROB", 0.0)});
    std::vector<sim::SatTruth> sats = probe.Truth(0, 0).sats;
    std::sort(sats.begin(), sats.end(), [](auto& a, auto& b) { return a.elevation > b.elevation; });
    std::vector<int> out;
    for (const auto& s : sats) out.push_back(s.sat);
    return out;
}

// Rewrites the B-file of a raw set through the project's writer with each
// epoch edited (false drops the epoch).
void EditRawSet(const std::string& b, const std::function<bool(int, ObsEpoch&)>& edit)
{
    auto header = std::make_unique<ObsHeader>();
    std::vector<ObsEpoch> epochs;
    {
        TavFileSet in;
        in.SetDataSinks(nullptr, nullptr);
        in.SetFileName(NEP_FILE_B, b.c_str());
        ASSERT_TRUE(in.Open());
        *header = *in.GetHeader();
        auto e = std::make_unique<ObsEpoch>();
        for (in.Rewind(true); in.HasEpoch(); in.NextEpoch(true)) {
            in.ReadEpoch(e.get(), nullptr);
            epochs.push_back(*e);
        }
        in.Close();
    }
    std::filesystem::remove(b);
    TavFileSet out;
    out.SetFileName(NEP_FILE_B, b.c_str());
    ASSERT_TRUE(out.Create(header.get()));
    for (int k = 0; k < static_cast<int>(epochs.size()); ++k)
        if (edit(k, epochs[k])) {
            ASSERT_TRUE(out.WriteEpoch(&epochs[k], nullptr));
        }
    out.Close();
    ASSERT_EQ(out.GetLastError(), 0);
}

ObsValue* Signal(ObsEpoch& e, int sat, int group)
{
    SatObs* so = e.FindSat(sat);
    return so != nullptr ? so->FindPreferredObs(group) : nullptr;
}

// Flags of the delivered L1 C/A signal of sat, per delivered epoch time
// (seconds after the start) of one receiver.
std::map<int, uint8_t> L1Flags(ObsInputManager& m, bool forward, int receiver, int sat)
{
    std::map<int, uint8_t> out;
    forward ? m.StartForward() : m.StartBackward();
    auto e = std::make_unique<ObsEpoch>();
    for (int guard = 0; m.epochAvailable && guard < 1000; ++guard) {
        if (m.GetReceiverEpoch(receiver, e.get(), 0)) {
            const ObsValue* v = Signal(*e, sat, kGroupL1CA);
            out[static_cast<int>(std::lround(m.currentTime - kStart))] = v != nullptr ? v->flags : 0xFF;
        }
        forward ? m.NextEpochForward() : m.NextEpochBackward();
    }
    return out;
}

// Forwards, the loss of lock of an epoch removed by decimation reaches the
// next delivered epoch, of the rover and of the base; backwards, a break
// reported at t is delivered on the epoch before t, and the other bits stay.
TEST(ObsInputManagerFlags, LossOfLockReachesTheNextDeliveredEpoch)
{
    const std::vector<int> sats = VisibleSatellites();
    ASSERT_GE(sats.size(), 5u);
    const int a = sats[0], b = sats[1];
    sim::ReceiverConfig base = Station("BASE", 0.0), rover = Station("ROVR", 800.0);
    rover.slips.push_back({a, 5, 1, 3});
    base.slips.push_back({b, 15, 1, -2});
    sim::ReceiverSimulator simulator(Scenario(41), {base, rover});
    ScratchDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, dir.Path(), "ROVR1.182"));
    // Bits the receiver carries through: on the rover at epoch 5 of a.
    EditRawSet(dir.File("BROVR1.182"), [&](int k, ObsEpoch& e) {
        if (k == 5) Signal(e, a, kGroupL1CA)->flags |= 0x21;
        return true;
    });

    ObsInputManager m(2);
    m.twoReceiverSync = true;
    m.SetMinReceiversPerEpoch(2);
    ASSERT_EQ(m.AddReceiverFile(dir.File("BBASE1.182").c_str(), true), 0);
    ASSERT_EQ(m.AddReceiverFile(dir.File("BROVR1.182").c_str(), true), 1);

    // Backwards over every epoch.
    std::map<int, uint8_t> rov = L1Flags(m, false, 1, a);
    ASSERT_EQ(rov.size(), 41u);
    for (const auto& [k, flags] : rov) {
        EXPECT_EQ((flags & 0x80) != 0, k == 4) << k;
        EXPECT_EQ(flags & 0x3F, k == 5 ? 0x21 : 0) << k;
    }
    // Forwards over every epoch: where the file has it.
    rov = L1Flags(m, true, 1, a);
    ASSERT_EQ(rov.size(), 41u);
    for (const auto& [k, flags] : rov) EXPECT_EQ(flags, k == 5 ? 0xA1 : 0) << k;

    // Decimated to 10 s: epochs 0, 10, 20, 30, 40.
    m.SetDecimationInterval(10.0);
    rov = L1Flags(m, true, 1, a);
    const std::map<int, uint8_t> bas = L1Flags(m, true, 0, b);
    const std::map<int, uint8_t> rovExpect = {{0, 0}, {10, 0xA1}, {20, 0}, {30, 0}, {40, 0}};
    const std::map<int, uint8_t> basExpect = {{0, 0}, {10, 0}, {20, 0x80}, {30, 0}, {40, 0}};
    EXPECT_EQ(rov, rovExpect);
    EXPECT_EQ(bas, basExpect);
    // The same backwards: a break at 5 lies between 4 and 5, so the next
    // delivered epoch before it (0) carries it; the bits of epoch 5 reach it too.
    rov = L1Flags(m, false, 1, a);
    const std::map<int, uint8_t> rovBack = {{0, 0xA1}, {10, 0}, {20, 0}, {30, 0}, {40, 0}};
    EXPECT_EQ(rov, rovBack);
}

// The mask on whole degrees, a P-code-only receiver placed from its P code,
// and records the per-satellite arrays cannot take.
TEST(ObsInputManagerDelivery, MaskCodeGroupAndSatelliteNumbers)
{
    const std::vector<int> sats = VisibleSatellites();
    ASSERT_GE(sats.size(), 5u);
    // Raw sets always hold C/A code: a container of P codes only.
    sim::ReceiverSimulator simulator(Scenario(3, sim::kL1P | sim::kL2P), {Station("PONL", 0.0)});
    ScratchDir dir;
    const std::string path = dir.File("pcode.nrx");
    {
        ObsHeader h;
        h.Clear();
        testsupport::SetGpsTypes(h, {"C1P", "C2P", "L2P"});
        NerixFile f;
        f.SetDataSinks(nullptr, nullptr);
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        ASSERT_TRUE(f.Create(&h));
        auto e = std::make_unique<ObsEpoch>();
        for (int k = 0; k < simulator.EpochCount(); ++k) {
            simulator.FillEpoch(0, k, e.get());
            ASSERT_TRUE(f.WriteEpoch(e.get(), nullptr));
        }
        f.Close();
        ASSERT_EQ(f.GetLastError(), 0);
    }

    // The container keeps no elevations.
    ObsInputManager m(1);
    m.SetElevationMask(0);
    ASSERT_EQ(m.AddReceiverFile(path.c_str(), true), 0);
    for (const EphemerisRecord& r : Scenario(1).navigation) m.ephemeris.AddEphemeris(&r);
    EXPECT_FALSE(m.slots[0].file->HasCode(kGroupL1CA));
    EXPECT_TRUE(m.slots[0].file->HasCode(kGroupL1P));
    m.StartForward();
    ASSERT_TRUE(m.epochAvailable);
    auto e = std::make_unique<ObsEpoch>();
    ASSERT_TRUE(m.GetReceiverEpoch(0, e.get(), 0));

    // Positions and clocks at transmission time: the manager's transmission
    // time is off the true one by the satellite clock and the atmosphere
    // (code travel time less the geometric one), a few metres along the orbit;
    // reception time instead would be hundreds of metres off.
    const sim::EpochTruth& truth = simulator.Truth(0, 0);
    int kept = 0;
    for (const sim::SatTruth& t : truth.sats) {
        const SatObs* so = e->FindSat(t.sat);
        if (so == nullptr) continue;
        ASSERT_NE(so->FindObs("1P"), nullptr);
        const double offset = std::fabs(t.satClock) + (t.tropo + t.ionoL1) / kC;
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) d2 += (so->satPosition[i] - t.satPosition[i]) * (so->satPosition[i] - t.satPosition[i]);
        EXPECT_LT(std::sqrt(d2), 4000.0 * offset + 0.05) << t.sat;
        EXPECT_NEAR(so->satClock, t.satClock, 1e-9) << t.sat;
        ++kept;
    }
    EXPECT_EQ(kept, static_cast<int>(truth.sats.size()));

    // The mask on the whole degrees of a raw set's records.
    sim::ReceiverSimulator dual(Scenario(2), {Station("MASK", 0.0)});
    ASSERT_TRUE(dual.WriteRawSet(0, dir.Path(), "MASK1.182"));
    EditRawSet(dir.File("BMASK1.182"), [&](int, ObsEpoch& x) {
        x.FindSat(sats[1])->elevation = 9;
        x.FindSat(sats[2])->elevation = 10;
        return true;
    });
    for (int mask : {10, 9}) {
        ObsInputManager mm(1);
        mm.SetElevationMask(mask);
        ASSERT_EQ(mm.AddReceiverFile(dir.File("BMASK1.182").c_str(), true), 0);
        mm.StartForward();
        ASSERT_TRUE(mm.GetReceiverEpoch(0, e.get(), 0));
        EXPECT_EQ(e->FindSat(sats[1]) != nullptr, mask == 9);
        EXPECT_NE(e->FindSat(sats[2]), nullptr);
        EXPECT_NE(e->FindSat(sats[0]), nullptr);
    }

    // Satellite numbers 0 and 200 and a phase-only record are dropped in place.
    // A record with only C/A code in a P-code file has no code either.
    auto scripted = std::make_unique<inputtest::ScriptedEpochFile>();
    scripted->path = "scripted";
    scripted->phase[0] = scripted->phase[3] = false;
    scripted->phase[1] = scripted->phase[2] = true;
    ObsEpoch bad = *e;
    bad.sats[0].satellite = 0;
    bad.sats[1].satellite = 200;
    bad.sats[2].FindPreferredObs(kGroupL1P)->codeTime = 5e-5;  // below the no-code limit
    ObsValue* p = bad.sats[3].FindPreferredObs(kGroupL1P);
    p->code[0] = '1';
    p->code[1] = 'C';
    scripted->epochs.push_back(bad);
    ObsInputManager s(1);
    ASSERT_EQ(s.AddReceiverObject(std::move(scripted), true), 0);
    for (const EphemerisRecord& r : Scenario(1).navigation) s.ephemeris.AddEphemeris(&r);
    s.StartForward();
    ASSERT_TRUE(s.epochAvailable);
    ASSERT_TRUE(s.GetReceiverEpoch(0, e.get(), 0));
    EXPECT_EQ(e->satCount, bad.satCount);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e->sats[i].satellite, 0) << i;
    EXPECT_EQ(e->sats[4].satellite, bad.sats[4].satellite);
    s.PrepareSessionEpoch(0);
    const SessionStats& st = s.slots[0].sessionStats;
    EXPECT_EQ(st.satObsTotal, bad.satCount);
    EXPECT_EQ(st.noCode, 2);
    EXPECT_EQ(st.satCount, bad.satCount - 2);
    s.StartBackward();
    EXPECT_TRUE(s.epochAvailable);
    s.NextEpochBackward();
    EXPECT_FALSE(s.epochAvailable);
}

// Directions a file does not hold (elevation 0: raw sets made without
// navigation data, containers) come from where the epoch's code places the
// receiver, and the mask applies to them then; an epoch too thin to place
// the receiver keeps none of those satellites.  Against the simulator's.
TEST(ObsInputManagerDelivery, DirectionsTheFileLacks)
{
    sim::ReceiverConfig station = Station("NDIR", 0.0);
    station.elevationMask = 0.0;
    sim::ReceiverSimulator simulator(Scenario(1), {station});
    const sim::EpochTruth& truth = simulator.Truth(0, 0);
    // The sky of the scenario's start: none below 13 degrees, several below 20.
    constexpr int kMask = 20;
    ASSERT_GE(std::count_if(truth.sats.begin(), truth.sats.end(), [](auto& t) { return t.elevation < kMask - 1; }), 2);
    struct Case {
        const char* name;
        bool stored;
        int satellites;  // records kept in the epoch, 0 all
    };
    const Case cases[] = {
        {"directions stored", true, 0},
        {"directions lacking", false, 0},
        {"directions lacking, three satellites", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "NDIR1.182"));
        EditRawSet(dir.File("BNDIR1.182"), [&](int, ObsEpoch& x) {
            if (c.satellites > 0) x.satCount = c.satellites;
            for (int i = 0; i < x.UsedSatellites() && !c.stored; ++i) x.sats[i].elevation = x.sats[i].azimuth = 0;
            return true;
        });
        ObsInputManager m(1);
        m.SetElevationMask(kMask);
        ASSERT_EQ(m.AddReceiverFile(dir.File("BNDIR1.182").c_str(), true), 0);
        m.StartForward();
        auto e = std::make_unique<ObsEpoch>();
        ASSERT_TRUE(m.GetReceiverEpoch(0, e.get(), 0));
        int delivered = 0;
        for (const sim::SatTruth& t : truth.sats) {
            const SatObs* so = e->FindSat(t.sat);
            delivered += so != nullptr ? 1 : 0;
            // Whole degrees, and the geocentric horizon against the truth's.
            if (std::fabs(t.elevation - kMask) < 1.0) continue;
            EXPECT_EQ(so != nullptr, c.satellites == 0 && t.elevation > kMask) << t.sat << " at " << t.elevation;
            if (so == nullptr) continue;
            EXPECT_NEAR(so->elevation, t.elevation, 1.0) << t.sat;
            const double azimuth = std::fabs(so->azimuth - t.azimuth);
            EXPECT_LE(std::min(azimuth, 360.0 - azimuth), 2.0) << t.sat << " at " << t.azimuth;
        }
        if (c.satellites > 0) {
            EXPECT_EQ(delivered, 0);
        }
    }
}

// SBAS long-term corrections reach the satellite only when asked for, and
// only for the ephemeris they were broadcast for.
TEST(ObsInputManagerDelivery, SbasCorrectionsOnlyWhenApplied)
{
    const std::vector<int> sats = VisibleSatellites();
    ASSERT_GE(sats.size(), 2u);
    sim::ReceiverSimulator simulator(Scenario(2), {Station("SBAS", 0.0)});
    tavtest::TempDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "SBAS1.182"));
    const std::string b = dir.File("BSBAS1.182");

    auto plain = std::make_unique<ObsEpoch>();
    {
        ObsInputManager m(1);
        ASSERT_EQ(m.AddReceiverFile(b.c_str(), true), 0);
        m.StartForward();
        ASSERT_TRUE(m.GetReceiverEpoch(0, plain.get(), 0));
    }
    const SatObs* p0 = plain->FindSat(sats[0]);
    const SatObs* p1 = plain->FindSat(sats[1]);
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    ASSERT_EQ(p0->positionSource, 0);

    // sats[0] with its ephemeris' issue, sats[1] with another one.
    sbastest::LongTerm good, other;
    good.iode = p0->issue & 0xFF;
    good.delta[0] = 1.5f, good.delta[1] = -2.0f, good.delta[2] = 3.25f;
    good.daf0 = 1e-8f;
    other = good;
    other.iode = (p1->issue + 1) & 0xFF;
    const int32_t ms = static_cast<int32_t>(kStart.GetSecOfWeek() * 1000.0);
    sbastest::Bytes w = tavtest::WHeader(kStart.GetWeek());
    for (int32_t t : {ms, ms + 1000}) {
        w.Append(sbastest::WLongTerm(65, t, sats[0], good));
        w.Append(sbastest::WLongTerm(65, t, sats[1], other));
    }
    std::filesystem::create_directory(dir.File("sbas"));
    dir.Write("sbas/sbas.w82", w);

    for (bool apply : {false, true}) {
        ObsInputManager m(1);
        ASSERT_EQ(m.AddReceiverFile(b.c_str(), true), 0);
        ASSERT_TRUE(m.LoadSbasData(dir.File("sbas").c_str(), 0));
        m.applySbasCorrections = apply;
        m.StartForward();
        auto e = std::make_unique<ObsEpoch>();
        ASSERT_TRUE(m.GetReceiverEpoch(0, e.get(), 0));
        const SatObs* s0 = e->FindSat(sats[0]);
        const SatObs* s1 = e->FindSat(sats[1]);
        ASSERT_NE(s0, nullptr);
        ASSERT_NE(s1, nullptr);
        const double delta[3] = {1.5, -2.0, 3.25};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s0->satPosition[i], p0->satPosition[i] + (apply ? delta[i] : 0.0), 1e-6) << apply;
        }
        EXPECT_NEAR(s0->satClock, p0->satClock + (apply ? static_cast<double>(1e-8f) : 0.0), 1e-15) << apply;
        EXPECT_EQ(s0->positionSource, apply ? kSourceSbasCorrected : 0) << apply;
        EXPECT_EQ(s0->issue, p0->issue);
        // No ephemeris of the other issue: broadcast values stay.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s1->satPosition[i], p1->satPosition[i]) << apply;
        EXPECT_EQ(s1->positionSource, 0) << apply;
    }
}

// Three receivers, one with a long gap and one with epochs of its own: with
// a minimum of 2, epochs of one receiver only are skipped.
TEST(ObsInputManagerSync, MinimumReceiversPerEpoch)
{
    sim::ReceiverSimulator simulator(Scenario(30), {Station("AAAA", 0.0), Station("BBBB", 500.0),
                                                    Station("CCCC", 900.0)});
    ScratchDir dir;
    const char* names[3] = {"AAAA1.182", "BBBB1.182", "CCCC1.182"};
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(simulator.WriteRawSet(r, dir.Path(), names[r]));
    // B misses 10-19; C has only 5-24 and misses 12-14.
    EditRawSet(dir.File("BBBBB1.182"), [](int k, ObsEpoch&) { return k < 10 || k > 19; });
    EditRawSet(dir.File("BCCCC1.182"), [](int k, ObsEpoch&) { return k >= 5 && k <= 24 && (k < 12 || k > 14); });
    // A forward start first sets the window's start to the earliest epoch,
    // which the backward start keeps; its end becomes the common end 24.
    std::vector<int> expect, expectBack;
    for (int k = 0; k < 30; ++k) {
        const int n = 1 + (k < 10 || k > 19) + (k >= 5 && k <= 24 && (k < 12 || k > 14));
        if (n >= 2) expect.push_back(k);
        if (n >= 2 && k <= 24) expectBack.push_back(k);
    }

    for (bool closed : {false, true}) {
        ObsInputManager m(2);
        m.keepFilesClosed = closed;
        m.SetMinReceiversPerEpoch(2);
        for (int r = 0; r < 3; ++r) ASSERT_EQ(m.AddReceiverFile(dir.File(std::string("B") + names[r]).c_str(), true), r);
        for (bool forward : {true, false}) {
            std::vector<int> got;
            forward ? m.StartForward() : m.StartBackward();
            for (int guard = 0; m.epochAvailable && guard < 100; ++guard) {
                const int k = static_cast<int>(std::lround(m.currentTime - kStart));
                got.push_back(k);
                int delivered = 0;
                for (int r = 0; r < 3; ++r) delivered += m.slots[r].delivered;
                EXPECT_GE(delivered, 2) << k;
                forward ? m.NextEpochForward() : m.NextEpochBackward();
            }
            if (!forward) std::reverse(got.begin(), got.end());
            EXPECT_EQ(got, forward ? expect : expectBack) << forward << closed;
        }
    }
}

// Base and rover intervals: which pairs need the continuous base history.
TEST(ObsInputManagerSync, RateTest)
{
    struct Case {
        double base, rover;
        bool allow, differ;
    };
    const Case cases[] = {
        {1, 5, true, false},     {5, 1, true, true},      {0.5, 1, true, true}, {1, 1, true, false},
        {0.25, 0.5, true, false}, {0.5, 0.25, true, true}, {2, 3, true, true},   {5, 1, false, false},
        {1.0, 30.0, true, false},
    };
    for (const Case& c : cases) {
        ObsInputManager m(2);
        m.twoReceiverSync = true;
        m.allowBaseInterpolation = c.allow;
        auto a = std::make_unique<inputtest::ScriptedFile>();
        a->path = "a";
        a->interval = c.base;
        auto b = std::make_unique<inputtest::ScriptedFile>();
        b->path = "b";
        b->interval = c.rover;
        ASSERT_EQ(m.AddReceiverObject(std::move(a), true), 0);
        ASSERT_EQ(m.AddReceiverObject(std::move(b), true), 1);
        m.StartBackward();
        EXPECT_EQ(m.baseRatesDiffer, c.differ) << c.base << " " << c.rover;
        EXPECT_FALSE(m.epochAvailable);
    }
}

// After CloseAll the records take a pair of other signals as a fresh manager
// would, and deliver the same epochs.
TEST(ObsInputManagerReceivers, CloseAllThenOtherSignals)
{
    sim::ReceiverSimulator dual(Scenario(12), {Station("DUAL", 0.0), Station("DUAR", 300.0)});
    sim::ReceiverSimulator single(Scenario(12, sim::kL1CA), {Station("SNGL", 0.0), Station("SNGR", 300.0)});
    ScratchDir dir;
    ASSERT_TRUE(dual.WriteRawSet(0, dir.Path(), "DUAL1.182"));
    ASSERT_TRUE(dual.WriteRawSet(1, dir.Path(), "DUAR1.182"));
    ASSERT_TRUE(single.WriteRawSet(0, dir.Path(), "SNGL1.182"));
    ASSERT_TRUE(single.WriteRawSet(1, dir.Path(), "SNGR1.182"));

    auto run = [&](ObsInputManager& m) {
        m.twoReceiverSync = true;
        m.SetMinReceiversPerEpoch(2);
        EXPECT_EQ(m.AddReceiverFile(dir.File("BSNGL1.182").c_str(), true), 0);
        EXPECT_EQ(m.AddReceiverFile(dir.File("BSNGR1.182").c_str(), true), 1);
        std::vector<double> out;
        auto e = std::make_unique<ObsEpoch>();
        for (m.StartForward(); m.epochAvailable; m.NextEpochForward()) {
            for (int r = 0; r < 2; ++r) {
                EXPECT_TRUE(m.GetReceiverEpoch(r, e.get(), 0));
                for (int i = 0; i < e->satCount; ++i) {
                    out.push_back(e->sats[i].satellite);
                    if (const ObsValue* v = e->sats[i].FindPreferredObs(kGroupL1CA)) out.push_back(v->phase);
                }
            }
        }
        EXPECT_EQ(m.slots[0].clockRepair.frequencyCount, 1);
        EXPECT_EQ(m.baseFrequencyCount, 1);
        return out;
    };
    ObsInputManager reused(2);
    reused.twoReceiverSync = true;
    ASSERT_EQ(reused.AddReceiverFile(dir.File("BDUAL1.182").c_str(), true), 0);
    ASSERT_EQ(reused.AddReceiverFile(dir.File("BDUAR1.182").c_str(), true), 1);
    EXPECT_EQ(reused.slots[0].clockRepair.frequencyCount, 2);
    int n = 0;
    for (reused.StartBackward(); reused.epochAvailable; reused.NextEpochBackward()) ++n;
    EXPECT_EQ(n, 12);
    reused.CloseAll();
    ObsInputManager fresh(2);
    const std::vector<double> a = run(reused), b = run(fresh);
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 12u * 2 * 8);
}

} // namespace

}  // namespace input_obs_input_delivery_tests
