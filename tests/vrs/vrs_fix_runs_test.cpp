// Simulated networks fixed epoch by epoch through the network loop, the
// VrsFixRuns cases by the real core's epoch (the second algorithm's
// comparison keeps the loop's own fixing beside it): every fixed double
// difference is checked against the simulator's integer, and
// the atmosphere the snapshot gives after the first fix against the
// simulator's.  Slips after a fix, a base out, GLONASS channels, and an
// active atmosphere whose figures are reported only (many noise seeds are
// the benchmark's, bench/vrs_fix_runs_bench.cpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "support/reference_network.h"
#include "support/vrs_fix_runs.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_options.h"

namespace vrs_vrs_fix_runs_tests {

namespace {

using namespace testsupport::fixruns;
using testsupport::DdCheck;
using testsupport::NetworkOptions;

// The log file and what went to the console.
std::string LogText(const testsupport::VrsLogScratch& log, const char* name)
{
    std::ifstream in(log.Path() + "/" + name);
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    for (const auto& line : log.console) text += line.first;
    return text;
}

// GPS satellites every station sees from epoch from to the end, highest at
// the end first.
std::vector<int> SeenThrough(const sim::ReceiverSimulator& sim, int stations, int from)
{
    std::vector<std::pair<double, int>> found;
    const int last = sim.EpochCount() - 1;
    for (int sat = 1; sat <= kGpsSats; ++sat) {
        bool always = true;
        for (int r = 0; r < stations && always; ++r)
            for (int k = from; k <= last && always; ++k) always = sim::FindSatTruth(sim, r, k, sat) != nullptr;
        if (always) found.emplace_back(-sim::FindSatTruth(sim, 0, last, sat)->elevation, sat);
    }
    std::sort(found.begin(), found.end());
    std::vector<int> sats;
    for (const auto& s : found) sats.push_back(s.second);
    return sats;
}

} // namespace

// A slip after the fix changes the true integer: the ambiguity must leave
// the fixed set (flagged: at once; unnoticed: rejected as a carrier outlier)
// and be fixed again at truth + jump.
TEST(VrsFixRuns, SlipsAfterAFixAreUnfixedAndRefixedAtTheNewInteger)
{
    testsupport::VrsLogScratch log;
    VrsSetFileLog(true);
    ASSERT_GT(VrsOpenLog("fixruns.log"), 2);
    constexpr int kAt = 40;
    struct Slip {
        int base, band, cycles;
        bool silent;
    };
    const std::vector<Slip> slips = {{1, 1, 7, false}, {2, 1, -5, true}, {3, 2, 4, false}, {1, 2, -3, true}};
    Network n;
    std::vector<int> sats;
    {
        const auto plain = MakeSim(n);
        sats = SeenThrough(*plain, n.stations, kAt - 5);
    }
    ASSERT_GE(sats.size(), slips.size());
    n.edit = [&](sim::ReferenceNetwork& net) {
        for (std::size_t j = 0; j < slips.size(); ++j)
            net.receivers[slips[j].base].slips.push_back(
                sim::CycleSlip{sats[j], kAt, slips[j].band, slips[j].cycles, slips[j].silent});
    };
    const auto sim = MakeSim(n);
    testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(false), FltOptions());
    std::vector<int> unfixedAt(slips.size(), -1), refixedAt(slips.size(), -1), fixedBefore(slips.size(), 0);
    const Figures f = RunFixing(*sim, loop, n.stations, false, [&](int k) {
        const VrsStateSpace& space = loop.Core().filt.space;
        for (std::size_t j = 0; j < slips.size(); ++j) {
            const bool fixed = space.FixedSets(slips[j].band - 1)[slips[j].base].Contains(sats[j] - 1);
            if (k == kAt - 1) fixedBefore[j] = fixed;
            if (k >= kAt && !fixed && unfixedAt[j] < 0) unfixedAt[j] = k;
            if (unfixedAt[j] >= 0 && fixed && refixedAt[j] < 0) refixedAt[j] = k;
        }
    });
    Print("slips at " + std::to_string(kAt * 30) + " s", f);
    const std::string text = LogText(log, "fixruns.log");
    for (std::size_t j = 0; j < slips.size(); ++j) {
        SCOPED_TRACE("slip " + std::to_string(j + 1));
        EXPECT_TRUE(fixedBefore[j]) << "not fixed before the slip: the case shows nothing";
        EXPECT_GE(unfixedAt[j], kAt);
        if (!slips[j].silent) {
            EXPECT_EQ(unfixedAt[j], kAt);
        }
        EXPECT_GT(refixedAt[j], unfixedAt[j]);
        // Unflagged: the update's rejection or the smoothers' guard names it.
        if (slips[j].silent) {
            char update[64], guard[80];
            std::snprintf(update, sizeof update, "[carr%d cycle slip : %2d (rec: %2d) ]", slips[j].band, sats[j] - 1,
                          slips[j].base);
            std::snprintf(guard, sizeof guard, "Smoothers Guard excluded Carr L%d : %2d (recNum: %2d)", slips[j].band,
                          sats[j] - 1, slips[j].base);
            EXPECT_TRUE(text.find(update) != std::string::npos || text.find(guard) != std::string::npos)
                << update << " | " << guard;
        }
        std::printf("slip %zu (base %d G%02d L%d %+d%s): unfixed at epoch %d, refixed at epoch %d\n", j + 1,
                    slips[j].base, sats[j], slips[j].band, slips[j].cycles, slips[j].silent ? ", unflagged" : "",
                    unfixedAt[j], refixedAt[j]);
    }
}

// One seed each of GPS and GPS + GLONASS in the suite; ten seeds of every
// set-up are the benchmark's.
TEST(VrsFixRuns, QuietHourWithRealisticNoiseGps)
{
    testsupport::VrsLogScratch log;
    QuietHour(false, 5, 1);
}

TEST(VrsFixRuns, QuietHourWithRealisticNoiseGpsGlonass)
{
    testsupport::VrsLogScratch log;
    QuietHour(true, 4, 2);
}

// 2 mm/km and 1 %: the persistent DD ionosphere can bias the floats by half
// a cycle, so nothing is held but that the run goes through.
TEST(VrsFixRuns, ActiveAtmosphereReportsItsFigures)
{
    testsupport::VrsLogScratch log;
    for (const bool glonass : {false, true}) {
        Network n;
        n.glonass = glonass;
        n.ionoGradient = 2.0;
        n.tropoDifferential = 0.01;
        const auto sim = MakeSim(n);
        testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(glonass), FltOptions());
        const Figures f = RunFixing(*sim, loop, n.stations, true);
        Print(std::string(glonass ? "GPS+GLONASS" : "GPS") + " active", f);
    }
}

// A base without data for ten minutes: its ambiguities leave the fixed sets
// while it is out, and its new arcs are fixed at their own integers.  A
// satellite that sets and rises at once at every base (a new arc, flagged)
// comes back fixed at the new integers too.
TEST(VrsFixRuns, BaseOutAndSatelliteSettingAndRisingRefixAtTheNewArcs)
{
    testsupport::VrsLogScratch log;
    constexpr int kBase = 2, kOut = 30, kBack = 50, kGone = 60;  // gap kOut..kBack-1 (10 min); satellite gone at kGone
    Network n;
    n.epochs = 90;
    int sat = 0;
    {
        const auto plain = MakeSim(n);
        const std::vector<int> sats = SeenThrough(*plain, n.stations, kGone - 10);
        ASSERT_FALSE(sats.empty());
        sat = sats.front();
    }
    n.edit = [&](sim::ReferenceNetwork& net) {
        net.receivers[kBase].gaps.push_back(sim::DataGap{0, kOut, kBack - 1});
        for (sim::ReceiverConfig& rc : net.receivers) rc.gaps.push_back(sim::DataGap{sat, kGone, kGone});
    };
    const auto sim = MakeSim(n);
    testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(false), FltOptions());
    int before = 0, leftAt = -1, backAt = -1, satBefore = 0, satUnfixedAt = -1, satBackAt = -1;
    const Figures f = RunFixing(*sim, loop, n.stations, false, [&](int k) {
        const VrsStateSpace& space = loop.Core().filt.space;
        const int fixed = space.fixedL1[kBase].Count() + space.fixedL2[kBase].Count();
        if (k == kOut - 1) before = fixed;
        if (k >= kOut && fixed == 0 && leftAt < 0) leftAt = k;
        if (k >= kBack && leftAt >= 0 && fixed > 0 && backAt < 0) backAt = k;
        bool satFixed = true;
        for (int b = 0; b < n.stations; ++b) satFixed = satFixed && space.fixedL1[b].Contains(sat - 1);
        if (k == kGone - 1) satBefore = satFixed;
        if (k >= kGone && !satFixed && satUnfixedAt < 0) satUnfixedAt = k;
        if (satUnfixedAt >= 0 && satFixed && satBackAt < 0) satBackAt = k;
    });
    Print("base out 10 min, satellite set and risen", f);
    std::printf("base %d: %d fixed before, none from epoch %d, fixed again at epoch %d; G%02d fixed at every base "
                "before: %d, unfixed at epoch %d, fixed again at epoch %d\n",
                kBase, before, leftAt, backAt, sat, satBefore, satUnfixedAt, satBackAt);
    EXPECT_GT(before, 0);
    EXPECT_GE(leftAt, kOut);
    EXPECT_LT(leftAt, kBack);
    EXPECT_GE(backAt, kBack);
    EXPECT_TRUE(satBefore);
    EXPECT_GE(satUnfixedAt, kGone);
    EXPECT_GT(satBackAt, satUnfixedAt);
    EXPECT_EQ(f.dd.wrong, 0);
}

// Two bases, the first of whose receivers keeps its drifting clock within
// half a millisecond by a whole-millisecond step (code and carriers step
// with it): the step is the base's clock, so the base keeps its fixes
// through it rather than losing all its data to the prefit test.
TEST(VrsFixRuns, AMillisecondClockStepOfABaseKeepsTheNetworkFixed)
{
    constexpr int kBase = 0, kBases = 2;  // of the smallest simulated network, 3 stations
    Network n;
    n.stations = 3;
    n.epochs = 60;
    // 0.5 ms reached after 833 s: one step, near epoch 28.
    n.edit = [](sim::ReferenceNetwork& net) {
        net.receivers[kBase].clockDrift = 6e-7;
        net.receivers[kBase].millisecondJumps = true;
    };
    const auto sim = MakeSim(n);
    int step = -1;
    for (int k = 1; k < n.epochs && step < 0; ++k)
        if (std::fabs(sim->Truth(kBase, k).clock - sim->Truth(kBase, k - 1).clock) > 5e-4) step = k;
    ASSERT_GT(step, 0) << "the receiver never stepped: the case shows nothing";
    testsupport::VrsNetworkLoop loop(*sim, kBases, NetworkOptions(false), FltOptions());
    int before = 0, emptyFrom = -1;
    const Figures f = RunFixing(*sim, loop, kBases, false, [&](int k) {
        const VrsStateSpace& space = loop.Core().filt.space;
        const int fixed = space.fixedL1[kBase].Count() + space.fixedL2[kBase].Count();
        if (k == step - 1) before = fixed;
        if (k >= step && fixed == 0 && emptyFrom < 0) emptyFrom = k;
    });
    Print("two bases, a millisecond clock step", f);
    std::printf("base %d stepped at epoch %d: %d ambiguities fixed before, first epoch without a fix after: %d\n",
                kBase, step, before, emptyFrom);
    EXPECT_GT(before, 0) << "not fixed before the step: the case shows nothing";
    EXPECT_EQ(emptyFrom, -1);
    EXPECT_EQ(f.dd.wrong, 0);
}

namespace {

// Per epoch, each base's fixed L1 and L2 satellites.
using FixedSets = std::vector<std::array<VrsSatSet, 2 * kVrsMaxBases>>;

std::array<VrsSatSet, 2 * kVrsMaxBases> FixedNow(const VrsStateSpace& space)
{
    std::array<VrsSatSet, 2 * kVrsMaxBases> sets;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        sets[2 * b] = space.fixedL1[b];
        sets[2 * b + 1] = space.fixedL2[b];
    }
    return sets;
}

FixedSets RunRecordingFixes(const sim::ReceiverSimulator& sim, int stations,
                            const std::function<bool(int, int)>& absent)
{
    testsupport::VrsNetworkLoop loop(sim, stations, NetworkOptions(false), FltOptions());
    loop.absent = absent;
    FixedSets sets;
    RunFixing(sim, loop, stations, false, [&](int) { sets.push_back(FixedNow(loop.Core().filt.space)); });
    return sets;
}

} // namespace

// One epoch missing at one base is a gap of that base alone.  Every fix held
// before the gap that the run without the gap still holds at a later epoch
// must be held then: at the other bases through the gap, at the base itself
// from its return.  A drifting receiver clock (180 m/s) moves by more than
// the prefit limit over the 60 s between the base's epochs.
TEST(VrsFixRuns, OneEpochMissingAtOneBaseCostsNoFixOutsideItsGap)
{
    testsupport::VrsLogScratch log;
    struct Case {
        const char* name;
        int base;
        double clockDrift;  // s/s
    };
    const Case cases[] = {{"steady clock", 1, 0.0}, {"drifting clock", 0, 6e-7}};
    constexpr int kGap = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network n;
        n.stations = 3;
        n.epochs = 60;
        n.edit = [&](sim::ReferenceNetwork& net) { net.receivers[c.base].clockDrift = c.clockDrift; };
        const auto sim = MakeSim(n);
        const FixedSets plain = RunRecordingFixes(*sim, n.stations, {});
        const FixedSets gap =
            RunRecordingFixes(*sim, n.stations, [&](int b, int k) { return b == c.base && k == kGap; });
        ASSERT_EQ(plain.size(), gap.size());
        int heldBefore = 0, lost = 0;
        for (int i = 0; i < 2 * n.stations; ++i) {
            const VrsSatSet before = gap[kGap - 1][i];
            heldBefore += before.Count();
            for (int k = kGap; k < n.epochs; ++k) {
                if (k == kGap && i / 2 == c.base) continue;
                const VrsSatSet kept = VrsSatSetBoth(before, plain[k][i]);
                const int missing = VrsSatSetMinus(kept, gap[k][i]).Count();
                if (missing > 0) std::printf("%s: base %d L%d: %d fixes lost at epoch %d\n", c.name, i / 2,
                                             i % 2 + 1, missing, k);
                lost += missing;
            }
        }
        std::printf("%s: base %d without epoch %d; %d fixes held before, %d lost after\n", c.name, c.base, kGap,
                    heldBefore, lost);
        EXPECT_GT(heldBefore, 0) << "nothing fixed before the gap: the case shows nothing";
        EXPECT_EQ(lost, 0);
    }
}

// A GPS satellite that rises during the hour joins the fixed set at every
// base within a quarter of an hour of being seen by all of them: unfixed
// ambiguities are searched again as their floats converge, not only at the
// first fix.
TEST(VrsFixRuns, ARisingSatelliteJoinsTheFixedSet)
{
    testsupport::VrsLogScratch log;
    constexpr int kWithin = 30;  // epochs: 15 min
    Network n;
    const auto sim = MakeSim(n);
    // Satellites seen nowhere at the first epoch and at every base from some
    // epoch on, early enough to be judged.
    std::vector<std::pair<int, int>> rising;  // satellite, epoch seen by all
    for (int sat = 1; sat <= kGpsSats; ++sat) {
        bool seenAtStart = false;
        for (int r = 0; r < n.stations; ++r) seenAtStart = seenAtStart || sim::FindSatTruth(*sim, r, 0, sat) != nullptr;
        if (seenAtStart) continue;
        int first = -1;
        for (int k = 1; k < n.epochs && first < 0; ++k) {
            bool all = true;
            for (int r = 0; r < n.stations; ++r)
                for (int j = k; j < std::min(n.epochs, k + kWithin + 1) && all; ++j)
                    all = sim::FindSatTruth(*sim, r, j, sat) != nullptr;
            if (all) first = k;
        }
        if (first > 10 && first + kWithin < n.epochs) rising.emplace_back(sat, first);
    }
    ASSERT_FALSE(rising.empty()) << "no satellite rises in the hour: the case shows nothing";
    testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(false), FltOptions());
    std::vector<int> fixedAt(rising.size(), -1);
    const Figures f = RunFixing(*sim, loop, n.stations, false, [&](int k) {
        const VrsStateSpace& space = loop.Core().filt.space;
        for (std::size_t i = 0; i < rising.size(); ++i) {
            bool all = k >= rising[i].second;
            for (int b = 0; b < n.stations && all; ++b) all = space.fixedL1[b].Contains(rising[i].first - 1);
            if (all && fixedAt[i] < 0) fixedAt[i] = k;
        }
    });
    Print("rising satellites", f);
    for (std::size_t i = 0; i < rising.size(); ++i) {
        std::printf("G%02d seen by every base from epoch %d, fixed at every base from epoch %d\n", rising[i].first,
                    rising[i].second, fixedAt[i]);
        EXPECT_GE(fixedAt[i], rising[i].second) << "G" << rising[i].first;
        EXPECT_LE(fixedAt[i], rising[i].second + kWithin) << "G" << rising[i].first;
    }
}

// Base coordinates a few centimetres off (3 cm, a direction of its own per
// base) do not decide between all and nothing: the network fixes as often
// as with the true coordinates (the fixed double differences held over the
// hour, less a tenth at most), with the true integers.  Open: with every
// base 3 cm off the network holds 298 fixed double differences an epoch
// against 365 (82 %): the last rising satellite's ratio stays at 2-4.5
// against the 5.2 it needs, so that decision is not made later.
TEST(VrsFixRuns, DISABLED_BaseCoordinatesCentimetresOffFixAsOften)
{
    testsupport::VrsLogScratch log;
    constexpr double kOff = 0.03;  // m
    constexpr double kDirections[4][3] = {{0.6, 0.0, 0.8}, {-0.8, 0.6, 0.0}, {0.0, -0.6, -0.8}, {0.48, 0.64, -0.6}};
    Network n;
    const auto sim = MakeSim(n);
    long fixed[2] = {};
    for (int moved = 0; moved < 2; ++moved) {
        testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(false), FltOptions());
        if (moved == 1)
            for (int r = 0; r < n.stations; ++r) {
                VrsBase& b = loop.Core().bases[r];
                b.position += Xyz{kOff * kDirections[r][0], kOff * kDirections[r][1], kOff * kDirections[r][2]};
                EcefToGeodetic(b.position, b.geodetic);
                loop.Core().PlaceBase(r);
            }
        const Figures f = RunFixing(*sim, loop, n.stations, false);
        Print(moved == 1 ? "bases 3 cm off" : "bases at their places", f);
        fixed[moved] = f.dd.checked;
        EXPECT_GE(f.first, 0) << "never fixed";
    }
    EXPECT_GT(fixed[0], 0);
    EXPECT_GE(fixed[1], fixed[0] * 9 / 10);
}

// The 2020 sky's GLONASS satellites on channels spread over -7 ... 6 (the
// broadcast records carry them, so the simulator and the engine agree):
// every satellite on its own wavelength, the extremes among them, and no
// fixed double difference wrong.
TEST(VrsFixRuns, GlonassChannelsMinusSevenToSixFixWithTrueIntegers)
{
    testsupport::VrsLogScratch log;
    Network n;
    n.glonass = true;
    n.epochs = 60;
    std::vector<int> glo;
    std::vector<int> broadcast;
    {
        const auto plain = MakeSim(n);
        for (int sat = 33; sat <= 64; ++sat)
            for (int k = 0; k < n.epochs; ++k)
                if (sim::FindSatTruth(*plain, 0, k, sat)) {
                    glo.push_back(sat);
                    broadcast.push_back(plain->Store().GetGloChannel(sat));
                    break;
                }
    }
    ASSERT_GE(glo.size(), 4u);
    std::vector<int> channel(glo.size());
    const double step = 13.0 / static_cast<double>(glo.size() - 1);
    for (std::size_t i = 0; i < glo.size(); ++i)
        channel[i] = -7 + static_cast<int>(std::lround(step * static_cast<double>(i)));
    n.edit = [&](sim::ReferenceNetwork& net) {
        for (EphemerisRecord& rec : net.scenario.navigation)
            for (std::size_t i = 0; i < glo.size(); ++i)
                if (rec.sat == glo[i]) {
                    rec.glo.channel = static_cast<std::int8_t>(channel[i]);
                    rec.glo.frequencyL1 = 1602e6 + channel[i] * 0.5625e6;
                }
    };
    const auto sim = MakeSim(n);
    for (std::size_t i = 0; i < glo.size(); ++i) {
        ASSERT_EQ(sim->Store().GetGloChannel(glo[i]), channel[i]) << "R" << glo[i] - 32;
        std::printf("R%02d: broadcast channel %d, run on %d\n", glo[i] - 32, broadcast[i], channel[i]);
    }
    testsupport::VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(true), FltOptions());
    std::vector<int> fixedAtEnd(glo.size(), 0);
    const Figures f = RunFixing(*sim, loop, n.stations, false, [&](int k) {
        if (k != n.epochs - 1) return;
        for (std::size_t i = 0; i < glo.size(); ++i)
            for (int b = 0; b < n.stations; ++b)
                fixedAtEnd[i] += loop.Core().filt.space.fixedL1[b].Contains(glo[i] - 1);
    });
    Print("GLONASS channels -7 ... 6", f);
    EXPECT_GE(f.first, 0);
    EXPECT_EQ(f.dd.wrong, 0);
    EXPECT_EQ(fixedAtEnd.front(), n.stations) << "channel -7";
    EXPECT_EQ(fixedAtEnd.back(), n.stations) << "channel 6";
}

namespace {

// The second algorithm's stored pairs over a run, with the first algorithm
// fixing beside it on the same snapshot.
struct Alg2Figures {
    int firstStore = -1;  // epoch of the first stored pair
    int stores = 0;       // attempts that stored a pair
    DdCheck dd;           // its stored double differences, every epoch
    long common = 0;      // double differences both algorithms hold
    long disagree = 0;    // of those, with different integers
    std::vector<long> perBasePair;  // checked DDs per base pair (r < b, row by row)
};

// Stored integers of the second algorithm on signal (0 L1, 1 L2).
DdCheck CheckAlg2(const sim::ReceiverSimulator& sim, const VrsFixAlg2& alg, int stations, int signal, int k)
{
    const VrsSatSet* sets = signal == 0 ? alg.alg2FixedL1 : alg.alg2FixedL2;
    const auto& values = signal == 0 ? alg.alg2FixedValueL1 : alg.alg2FixedValueL2;
    return testsupport::CheckDdAgainstTruth(
        sim, sets, [&](int b, int s) { return values[b][s]; }, stations, signal + 1, k);
}

// GPS double differences held by both algorithms, and how many differ.
void CompareWithFirst(const VrsFixAlg2& alg, const VrsStateSpace& space, int stations, Alg2Figures& f)
{
    for (int signal = 0; signal < 2; ++signal) {
        const VrsSatSet* mine = signal == 0 ? alg.alg2FixedL1 : alg.alg2FixedL2;
        const auto& value = signal == 0 ? alg.alg2FixedValueL1 : alg.alg2FixedValueL2;
        const VrsSatSet* theirs = space.FixedSets(signal);
        const auto ints = space.FixedInts(signal);
        const auto both = [&](int base, int s, int t) {
            return mine[base].Contains(s) && mine[base].Contains(t) && theirs[base].Contains(s) &&
                   theirs[base].Contains(t);
        };
        for (int r = 0; r < stations; ++r)
            for (int b = r + 1; b < stations; ++b)
                for (int s = 0; s < kGpsSats; ++s)
                    for (int t = 0; t < s; ++t) {
                        if (!both(b, s, t) || !both(r, s, t)) continue;
                        const double a = value[b][s] - value[b][t] - value[r][s] + value[r][t];
                        const double n = static_cast<double>(ints[b][s]) - ints[b][t] - ints[r][s] + ints[r][t];
                        ++f.common;
                        f.disagree += a != n;
                    }
    }
}

void AddAlg2Epoch(const sim::ReceiverSimulator& sim, testsupport::VrsNetworkLoop& loop,
                  const VrsStateSpace& first, int stations, int k, Alg2Figures& f)
{
    const VrsFixAlg2& alg = loop.Core().fixAlg2;
    if (loop.alg2Code >= 1.0) {
        ++f.stores;
        if (f.firstStore < 0) f.firstStore = k;
    }
    for (int signal = 0; signal < 2; ++signal) {
        const DdCheck c = CheckAlg2(sim, alg, stations, signal, k);
        EXPECT_EQ(c.wrong, 0) << "epoch " << k << " L" << signal + 1;
        f.dd.checked += c.checked;
        f.dd.wrong += c.wrong;
    }
    f.perBasePair.resize(static_cast<std::size_t>(stations * (stations - 1) / 2));
    std::size_t pair = 0;
    for (int r = 0; r < stations; ++r)
        for (int b = r + 1; b < stations; ++b, ++pair) {
            VrsSatSet only[kVrsMaxBases];
            only[r] = alg.alg2FixedL1[r];
            only[b] = alg.alg2FixedL1[b];
            f.perBasePair[pair] += testsupport::CheckDdAgainstTruth(
                sim, only, [&](int base, int s) { return alg.alg2FixedValueL1[base][s]; }, stations, 1, k).checked;
        }
    CompareWithFirst(alg, first, stations, f);
}

// The second algorithm on every epoch of the network, beside the first
// fixing the same data in a loop of its own.  Run together in one core the
// first algorithm's masks would exclude from the second whatever it did not
// search, which once all is fixed is everything.
Alg2Figures RunBoth(const Network& n)
{
    const auto sim = MakeSim(n);
    const VrsOptions o = NetworkOptions(n.glonass);
    testsupport::VrsNetworkLoop first(*sim, n.stations, o, FltOptions());
    testsupport::VrsNetworkLoop second(*sim, n.stations, o, FltOptions());
    second.alg2 = true;
    Alg2Figures f;
    RunFixing(*sim, first, n.stations, false, [&](int k) {
        EXPECT_TRUE(second.Step(k)) << "epoch " << k;
        AddAlg2Epoch(*sim, second, first.Core().filt.space, n.stations, k, f);
    });
    return f;
}

void PrintAlg2(const std::string& name, const Alg2Figures& f)
{
    long fewest = f.perBasePair.empty() ? 0 : *std::min_element(f.perBasePair.begin(), f.perBasePair.end());
    std::printf("%s: first stored pair at %d s, %d pairs stored in the hour; %ld stored DDs checked, %ld wrong; "
                "fewest L1 DDs checked for one base pair %ld; %ld DDs held by both algorithms, %ld differ\n",
                name.c_str(), f.firstStore * 30, f.stores, f.dd.checked, f.dd.wrong, fewest, f.common, f.disagree);
}

} // namespace

// Noise-free carriers and codes in the quiet atmosphere: pairs are stored
// for every base pair within the hour, each with the simulator's integers,
// and the first algorithm agrees wherever both hold a fix.
TEST(VrsFixAlg2Network, NoiseFreeHourStoresTrueIntegersForEveryBasePair)
{
    testsupport::VrsLogScratch log;
    for (const int stations : {3, 4}) {
        Network n;
        n.stations = stations;
        n.codeNoise = 0.0;
        n.carrierNoise = 0.0;
        const Alg2Figures f = RunBoth(n);
        PrintAlg2("noise-free, " + std::to_string(stations) + " stations", f);
        EXPECT_GE(f.firstStore, 0);
        EXPECT_EQ(f.dd.wrong, 0);
        for (std::size_t p = 0; p < f.perBasePair.size(); ++p) EXPECT_GT(f.perBasePair[p], 0) << "base pair " << p;
        EXPECT_GT(f.common, 0);
        EXPECT_EQ(f.disagree, 0);
    }
}

// Code 0.3 m and carrier 3 mm, five seeds: no wrong integer.
TEST(VrsFixAlg2Network, RealisticNoiseFiveSeedsStoreNoWrongInteger)
{
    testsupport::VrsLogScratch log;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        Network n;
        n.seed = seed;
        const Alg2Figures f = RunBoth(n);
        PrintAlg2("code 0.3 m, carrier 3 mm, 4 stations, seed " + std::to_string(seed), f);
        EXPECT_EQ(f.dd.wrong, 0);
        EXPECT_EQ(f.disagree, 0);
    }
}

}  // namespace vrs_vrs_fix_runs_tests
