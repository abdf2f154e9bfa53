// The core's network epoch as the job drives it: every base's epoch through
// NewBaseEpoch, then ProcessEpoch.  Order of the base epochs, the boundary
// between network epochs, the fixing masks of the passes, the health
// function, and simulated networks fixed in both passes against the
// simulator's integers and ionosphere.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_core_run.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_core_epoch_tests {

namespace {

using testsupport::CoreRun;
using testsupport::MakeNetwork;
using testsupport::NetworkOptions;
using testsupport::NetworkSpec;

constexpr int kGpsSats = 32;
constexpr double kIonoDdRmsBound = 0.005;  // m, DD of ionoCorrection against the truth

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log of the case in its scratch folder.
class LoggedCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        VrsSetFileLog(true);
        ASSERT_GT(VrsOpenLog("epoch.log"), 2);
    }
    std::string Log() const { return ReadText(log_.Path() + "/epoch.log"); }
    const std::string& Folder() const { return log_.Path(); }

private:
    testsupport::VrsLogScratch log_;
};

using VrsCoreEpoch = LoggedCase;

} // namespace

// Bases of one time form one network epoch: only the first base epoch of a
// new time closes the previous one.
TEST_F(VrsCoreEpoch, BasesOfOneTimeFormOneNetworkEpoch)
{
    NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 5;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, 3, NetworkOptions(), Folder());
    for (int k = 0; k < spec.epochs; ++k) run.Epoch(k);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "[ep: "), spec.epochs - 1);
    for (int k = 1; k < spec.epochs; ++k) {
        char closes[64];
        std::snprintf(closes, sizeof closes, "(T: %4d %7g)", run.Time(k).GetWeek(), run.Time(k).GetSecOfWeek());
        EXPECT_EQ(CountOf(log, closes), 1) << closes;
    }
    EXPECT_EQ(run.core->currentTime, run.Time(spec.epochs - 1));
    EXPECT_TRUE(run.core->stateFilled);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(run.core->bases[r].processed);
}

// Earliest first, the first record on equal times: records 1 and 2 at t0
// (in that order), then record 0 at t1, which closes the epoch at t0.
TEST_F(VrsCoreEpoch, BaseEpochsAreTakenByTimeThenByRecord)
{
    NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 2;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, 3, NetworkOptions(), Folder());
    run.Feed(2, 0);
    run.Feed(0, 1);
    run.Feed(1, 0);
    run.core->ProcessEpoch(nullptr, *run.services);
    const std::string log = Log();
    const std::size_t first = log.find("Update smoother  1");
    const std::size_t second = log.find("Update smoother  2");
    const std::size_t boundary = log.find("[ep: ");
    const std::size_t last = log.find("Update smoother  0");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(boundary, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, boundary);
    EXPECT_LT(boundary, last);
    EXPECT_EQ(CountOf(log, "[ep: "), 1);
    EXPECT_EQ(run.core->currentTime, run.Time(1));
    EXPECT_EQ(run.core->bases[1].previousTime, run.Time(0));
    EXPECT_EQ(run.core->bases[2].previousTime, run.Time(0));
    EXPECT_EQ(run.core->bases[0].previousTime, run.Time(1));
}

// Without the ionosphere and UTC record nothing is processed or published.
TEST_F(VrsCoreEpoch, NothingWithoutIonUtc)
{
    NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 3;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, 3, NetworkOptions(), Folder(), true);
    run.services = std::make_unique<AuxDataServer>();
    ASSERT_FALSE(run.services->HasIonUtc());
    for (int k = 0; k < spec.epochs; ++k) run.Epoch(k);
    EXPECT_FALSE(run.core->firstEpochDone);
    EXPECT_FALSE(run.core->stateFilled);
    EXPECT_EQ(run.core->PeekCurrentState(), nullptr);
    for (int r = 0; r < 3; ++r) EXPECT_FALSE(run.core->bases[r].processed);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Update smoother"), 0);
    EXPECT_EQ(CountOf(log, "[ep: "), 0);
}

namespace {

// One base pair over a pass: the first epoch with a fixed L1 double
// difference, and how many of the satellites with L1 ambiguities at both
// bases were fixed at both, summed over the epochs.
struct PairFigures {
    int firstFix = -1;
    long fixed = 0;
    long held = 0;
};

struct PassFigures {
    testsupport::DdCheck dd;
    testsupport::ErrorStats iono;  // DD of ionoCorrection less the truth's, m
    std::vector<PairFigures> pairs;
    int fixedEpochs = 0;           // fixing steps with a code of 1 or more
    double seconds = 0.0;
};

VrsSatSet Gps(const VrsSatSet& s) { return VrsSatSetBoth(s, VrsSatSet{0xFFFFFFFFu, 0u}); }

// (b, s) - (b, t) - (r, s) + (r, t) of a value per base and satellite.
template <class F>
double Dd(int b, int r, int s, int t, F value)
{
    return value(b, s) - value(b, t) - value(r, s) + value(r, t);
}

// The ionosphere of the snapshot against the simulator's on GPS L1: double
// differences of satellites corrected and fixed on both signals at both
// bases (the single differences keep a per-base datum).
void AddIono(const sim::ReceiverSimulator& sim, const VrsState& state, int b, int r, int k,
             testsupport::ErrorStats& iono)
{
    const VrsSatSet both = VrsSatSetBoth(Gps(state.correctionBlocks[b].l2Mask), state.correctionBlocks[r].l2Mask);
    for (int s = 0; s < kGpsSats; ++s)
        for (int t = 0; t < s; ++t) {
            if (!both.Contains(s) || !both.Contains(t)) continue;
            bool seen = true;
            for (const int base : {b, r})
                for (const int sat : {s, t}) seen = seen && sim::FindSatTruth(sim, base, k, sat + 1) != nullptr;
            if (!seen) continue;
            const double estimate =
                Dd(b, r, s, t, [&](int base, int sat) { return state.correctionBlocks[base].ionoCorrection[sat]; });
            const double truth =
                Dd(b, r, s, t, [&](int base, int sat) { return sim::FindSatTruth(sim, base, k, sat + 1)->ionoL1; });
            iono.Add(estimate - truth);
        }
}

void AddPairs(const VrsCore& core, int stations, int k, PassFigures& f)
{
    const VrsStateSpace& space = core.filt.space;
    std::size_t p = 0;
    for (int r = 0; r < stations; ++r)
        for (int b = r + 1; b < stations; ++b, ++p) {
            const VrsSatSet fixed = VrsSatSetBoth(Gps(space.fixedL1[b]), space.fixedL1[r]);
            const VrsSatSet held = VrsSatSetBoth(Gps(VrsSatSetUnion(space.fixedL1[b], space.n1Sets[b])),
                                                 VrsSatSetUnion(space.fixedL1[r], space.n1Sets[r]));
            PairFigures& pair = f.pairs[p];
            if (pair.firstFix < 0 && fixed.Count() >= 2) pair.firstFix = k;
            pair.fixed += fixed.Count();
            pair.held += held.Count();
        }
}

// Epochs first..last of one pass; every epoch's fixed double differences
// must be the simulator's.
PassFigures RunPass(const sim::ReceiverSimulator& sim, CoreRun& run, int stations, int pass, int first, int last)
{
    PassFigures f;
    f.pairs.resize(static_cast<std::size_t>(stations * (stations - 1) / 2));
    const auto start = std::chrono::steady_clock::now();
    run.StartPass(pass);
    for (int k = first; k <= last; ++k) {
        run.Epoch(k);
        const VrsCore& core = *run.core;
        const testsupport::DdCheck c = testsupport::CheckFixedAgainstTruth(sim, core.filt.space, stations, k);
        EXPECT_EQ(c.wrong, 0) << "pass " << pass << " epoch " << k;
        f.dd.checked += c.checked;
        f.dd.wrong += c.wrong;
        f.fixedEpochs += core.lastFixCode >= 1.0;
        AddPairs(core, stations, k, f);
        const VrsState* state = core.PeekCurrentState();
        EXPECT_NE(state, nullptr);
        if (state == nullptr) continue;
        for (int r = 0; r < stations; ++r)
            for (int b = r + 1; b < stations; ++b) AddIono(sim, *state, b, r, k, f.iono);
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

void Print(const std::string& name, int pass, const PassFigures& f, double interval)
{
    std::printf("%s, pass %d (%.1f s run): %d fixing steps fixed; %ld fixed DDs checked, %ld wrong; DD ionoCorrection "
                "RMS %.4f m, max %.4f m (%ld)\n",
                name.c_str(), pass, f.seconds, f.fixedEpochs, f.dd.checked, f.dd.wrong, f.iono.Rms(), f.iono.worst,
                f.iono.count);
    for (std::size_t p = 0; p < f.pairs.size(); ++p) {
        const PairFigures& pair = f.pairs[p];
        std::printf("  pair %zu: first fixed DD after %.0f s, fixed share %.3f\n", p, pair.firstFix * interval,
                    pair.held > 0 ? static_cast<double>(pair.fixed) / static_cast<double>(pair.held) : 0.0);
    }
}

// Pass 1, then pass 2 over the same data, as the job runs them; the DD
// ionosphere is held to its bound when holdIono, else reported.
void NetworkAgainstTruth(const NetworkSpec& spec, bool holdIono, const FltOptions& flt, const std::string& folder)
{
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, spec.stations, NetworkOptions(), folder, false, flt);
    run.withStore = true;
    char name[160];
    std::snprintf(name, sizeof name, "%d GPS bases, troposphere +-%.0f %%, correlation %.0f km, %d epochs at %.0f s",
                  spec.stations, spec.tropoTilt * 100.0, flt.tropoDistCorr / 1000.0, spec.epochs, spec.interval);
    double seconds = 0.0;
    std::vector<PairFigures> pass1;
    for (const int pass : {1, 2}) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const PassFigures f = RunPass(*sim, run, spec.stations, pass, 0, spec.epochs - 1);
        // Pass 2 knows the integers: no pair waits longer for them.
        if (pass == 1) pass1 = f.pairs;
        for (std::size_t p = 0; pass == 2 && p < f.pairs.size(); ++p)
            EXPECT_LE(f.pairs[p].firstFix, pass1[p].firstFix) << "pair " << p;
        Print(name, pass, f, spec.interval);
        seconds += f.seconds;
        EXPECT_EQ(f.dd.wrong, 0);
        EXPECT_GT(f.dd.checked, 0);
        EXPECT_GT(f.fixedEpochs, 0);
        for (std::size_t p = 0; p < f.pairs.size(); ++p) EXPECT_GE(f.pairs[p].firstFix, 0) << "pair " << p;
        EXPECT_GT(f.iono.count, 0);
        if (holdIono) {
            EXPECT_LT(f.iono.Rms(), kIonoDdRmsBound);
        }
    }
    run.core->SetPass(0, false);
    std::printf("%s: both passes %.1f s\n", name, seconds);
    ::testing::Test::RecordProperty("runSeconds", std::to_string(seconds));
}

struct NetworkCase {
    int stations;
    double tropoTilt;
    bool holdIono;
    double tropoDistCorr = 0.0;  // m; 0: the flt.ini default
};

void PrintTo(const NetworkCase& c, std::ostream* os)
{
    *os << c.stations << " bases, troposphere +-" << c.tropoTilt * 100.0 << " %" << (c.holdIono ? ", iono held" : "");
    if (c.tropoDistCorr > 0.0) *os << ", correlation " << c.tropoDistCorr / 1000.0 << " km";
}

} // namespace

// An hour at 1 s of 3 to 5 bases 35-60 km apart: the ionosphere grows by
// 1 mm/km northwards, the troposphere scales lie on a plane over the network
// (+-2 % at the stations), every third satellite flies a decimetre off its
// broadcast orbit; code 0.3 m, carrier 3 mm.  The DD ionosphere is held
// where the filter's between-base troposphere correlation lets its states
// follow the field: without a field, or with a correlation length of a few
// network sizes.  The default length (1000 km) ties the stations' scales
// together and leaves part of the field in the ionosphere; with three bases
// it also biased the float enough for a partial first fix to take wrong
// integers, which both passes then kept.
class VrsCoreNetwork : public LoggedCase, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(VrsCoreNetwork, FixesEqualTheTruthInBothPasses)
{
    NetworkSpec spec;
    spec.stations = GetParam().stations;
    spec.tropoTilt = GetParam().tropoTilt;
    spec.interval = 1.0;
    spec.epochs = 3600;
    FltOptions flt;
    if (GetParam().tropoDistCorr > 0.0) flt.tropoDistCorr = GetParam().tropoDistCorr;
    NetworkAgainstTruth(spec, GetParam().holdIono, flt, Folder());
}

INSTANTIATE_TEST_SUITE_P(VrsCoreEpoch, VrsCoreNetwork,
                         ::testing::Values(NetworkCase{3, 0.02, false}, NetworkCase{3, 0.02, false, 300e3},
                                           NetworkCase{4, 0.02, false},
                                           NetworkCase{5, 0.02, false}, NetworkCase{4, 0.0, true},
                                           NetworkCase{4, 0.02, true, 300e3}),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) {
                             std::string name = std::to_string(info.param.stations) + "BasesTroposphere" +
                                                std::to_string(static_cast<int>(info.param.tropoTilt * 100.0)) +
                                                "Percent";
                             if (info.param.tropoDistCorr > 0.0)
                                 name += "Correlation" + std::to_string(static_cast<int>(info.param.tropoDistCorr / 1000.0)) + "km";
                             return name;
                         });

namespace {

// Fixed ambiguities (both signals, all bases) after each epoch of a pass,
// summed; every fixed double difference must be the simulator's.
long FixedOverPass(const sim::ReceiverSimulator& sim, CoreRun& run, int stations, int pass, int epochs,
                   int minElevationToFix)
{
    run.StartPass(pass);
    run.core->vrsOptions.minElevationToFix = minElevationToFix;
    long fixed = 0;
    for (int k = 0; k < epochs; ++k) {
        run.Epoch(k);
        const VrsStateSpace& space = run.core->filt.space;
        EXPECT_EQ(testsupport::CheckFixedAgainstTruth(sim, space, stations, k).wrong, 0) << "epoch " << k;
        for (int b = 0; b < stations; ++b) fixed += space.fixedL1[b].Count() + space.fixedL2[b].Count();
    }
    return fixed;
}

} // namespace

// Pass 2 masks by the first-run file alone: after a pass 1 that fixed
// nothing (every satellite below a 90 degree mask) pass 2 fixes nothing even
// without a mask; after a pass 1 that fixed, pass 2 fixes under a 90 degree
// mask.
TEST_F(VrsCoreEpoch, PassTwoTakesItsMasksFromTheFirstRunFileOnly)
{
    NetworkSpec spec;
    spec.interval = 1.0;
    spec.epochs = 120;
    const auto sim = MakeNetwork(spec);
    {
        CoreRun run(*sim, spec.stations, NetworkOptions(), Folder());
        EXPECT_EQ(FixedOverPass(*sim, run, spec.stations, 1, spec.epochs, 90), 0);
        EXPECT_EQ(FixedOverPass(*sim, run, spec.stations, 2, spec.epochs, 0), 0);
        run.core->SetPass(0, false);
    }
    CoreRun run(*sim, spec.stations, NetworkOptions(), Folder());
    EXPECT_GT(FixedOverPass(*sim, run, spec.stations, 1, spec.epochs, 10), 0);
    EXPECT_GT(FixedOverPass(*sim, run, spec.stations, 2, spec.epochs, 90), 0);
    run.core->SetPass(0, false);
}

namespace {

// Network epoch k of a run whose boundary the test closes itself, so that
// the health step's effects show before the bases' updates.
struct HealthStep {
    std::array<VrsBaseHealth, kVrsMaxBases> before{};
    double code = 0.0;
    VrsFixReport report;
};

HealthStep CloseEpoch(CoreRun& run, int k)
{
    HealthStep h;
    h.before = run.core->health;
    run.core->FilterAndFix(run.Time(k), *run.services);
    h.code = run.core->lastFixCode;
    h.report = run.core->lastFixReport;
    return h;
}

// The health a base should have after the step, before any reset.
double ExpectedHealth(const HealthStep& h, const VrsOptions& o, int r, double dt)
{
    if (h.code >= 1.0) return 0.0;
    const double before = h.before[r].health;
    if (!(h.code > 0.0) || !(h.report.rawRatio > 0.0) || h.report.eligiblePerBase[r] <= o.maxHealthFloat)
        return before;
    return before + static_cast<double>(h.report.ddCount) / o.maxAmbigNumForSearch / h.report.rawRatio * dt;
}

VrsOptions HealthOptions(double maxHealth)
{
    VrsOptions o = NetworkOptions();
    o.useHealthFunction = 'Y';
    o.healthReset = 3;
    o.maxHealthFloat = 0;
    o.maxHealth = maxHealth;
    return o;
}

} // namespace

// Searches that do not fix charge the bases: (ddCount / maxAmbigNumForSearch)
// / rawRatio * dt per step, a fix clears them.
TEST_F(VrsCoreEpoch, HealthGrowsByTheShareOfSearchedAmbiguitiesOverTheRatio)
{
    NetworkSpec spec;
    spec.stations = 4;
    spec.interval = 1.0;
    spec.epochs = 300;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, spec.stations, HealthOptions(1e12), Folder());
    const VrsOptions& o = run.core->vrsOptions;
    int charged = 0, cleared = 0;
    run.Epoch(0);
    for (int k = 1; k < spec.epochs; ++k) {
        const HealthStep h = CloseEpoch(run, k);
        for (int r = 0; r < spec.stations; ++r) {
            const double expected = ExpectedHealth(h, o, r, spec.interval);
            EXPECT_NEAR(run.core->health[r].health, expected, 1e-9 * std::max(1.0, expected)) << "epoch " << k;
            charged += expected > h.before[r].health;
            cleared += h.code >= 1.0 && h.before[r].health > 0.0;
        }
        run.Epoch(k);
    }
    EXPECT_GT(charged, 0);
    std::printf("health: %d base charges, %d clearings by a fix\n", charged, cleared);
}

namespace {

// Failure lines of the health function, and how many of them the filter's
// reset of the contrast ratio (flag 256) follows before the next failure,
// fixing step or base step.
std::pair<int, int> HealthFailures(const std::string& log)
{
    const std::string failed = "[[HEALTH FAILED: RESET: ";
    int lines = 0, resets = 0;
    for (std::size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) {
        ++lines;
        std::size_t end = log.size();
        for (const char* next : {"[[HEALTH FAILED: RESET: ", "[ep: ", "Update smoother"})
            end = std::min(end, log.find(next, at + 1));
        resets += log.substr(at, end - at).find(ContrastRatioFilter::kResetTrace) != std::string::npos;
    }
    return {lines, resets};
}

} // namespace

// healthReset 3: a base's first failure inflates its float ambiguities by 4
// cycles squared; later ones reset it with flag 256 (fixes undone, floats
// inflated, the contrast ratio back to 0).  A fix clears the counters.
TEST_F(VrsCoreEpoch, HealthModeThreeInflatesFirstThenResets)
{
    NetworkSpec spec;
    spec.stations = 4;
    spec.interval = 1.0;
    spec.epochs = 300;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, spec.stations, HealthOptions(1e-9), Folder());
    const VrsOptions& o = run.core->vrsOptions;
    const VrsStateSpace& space = run.core->filt.space;
    int inflations = 0, resets = 0;
    run.Epoch(0);
    for (int k = 1; k < spec.epochs; ++k) {
        double variance[kVrsMaxBases][kVrsSatCount] = {};
        for (int r = 0; r < spec.stations; ++r)
            for (int s = 0; s < kVrsSatCount; ++s)
                if (space.n1Sets[r].Contains(s)) variance[r][s] = space.P(space.N1Index(r, s), space.N1Index(r, s));
        const HealthStep h = CloseEpoch(run, k);
        bool anyReset = false;
        for (int r = 0; r < spec.stations; ++r) {
            SCOPED_TRACE("epoch " + std::to_string(k) + " base " + std::to_string(r));
            if (!(ExpectedHealth(h, o, r, spec.interval) > o.maxHealth)) {
                EXPECT_EQ(run.core->health[r].resetCount, h.code >= 1.0 ? 0 : h.before[r].resetCount);
                continue;
            }
            EXPECT_EQ(run.core->health[r].health, 0.0);
            EXPECT_EQ(run.core->health[r].resetCount, h.before[r].resetCount + 1);
            const bool first = h.before[r].resetCount == 0;
            (first ? inflations : resets) += 1;
            if (!first) {
                anyReset = true;
                EXPECT_TRUE(space.fixedL1[r].Empty() && space.fixedL2[r].Empty());
            }
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (variance[r][s] == 0.0 || !space.n1Sets[r].Contains(s)) continue;
                const double grown = space.P(space.N1Index(r, s), space.N1Index(r, s)) - variance[r][s];
                EXPECT_NEAR(grown, 4.0, 1e-3) << "G" << s + 1;
            }
        }
        if (anyReset) {
            EXPECT_EQ(run.core->filt.contrastRatio.Value(), 0.0) << "epoch " << k;
        }
        run.Epoch(k);
    }
    EXPECT_GT(inflations, 0);
    EXPECT_GT(resets, 0);
    const auto [lines, resetLines] = HealthFailures(Log());
    EXPECT_EQ(lines, inflations + resets);
    EXPECT_EQ(resetLines, resets);
    std::printf("health mode 3: %d inflations, %d resets\n", inflations, resets);
}

// Both first-run files cut short between the passes (the fixed file inside
// a record, the event file, when it holds anything, inside it): pass 2 runs to the end, fixing
// only true integers.
TEST_F(VrsCoreEpoch, TruncatedFirstRunFilesBetweenThePasses)
{
    NetworkSpec spec;
    spec.interval = 1.0;
    spec.epochs = 300;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, spec.stations, NetworkOptions(), Folder());
    EXPECT_GT(FixedOverPass(*sim, run, spec.stations, 1, spec.epochs, 10), 0);
    run.core->SetPass(3, false);  // closes both files, leaves them
    ASSERT_GT(std::filesystem::file_size(Folder() + "/" + kVrsFixedFileName), 2 * VrsFixedRecordSize(0, 0));
    for (const char* name : {kVrsFixedFileName, kVrsEventFileName}) {
        const std::filesystem::path path = Folder() + "/" + name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2 + 7);
    }
    FixedOverPass(*sim, run, spec.stations, 2, spec.epochs, 10);
    EXPECT_EQ(run.core->currentTime, run.Time(spec.epochs - 1));
    EXPECT_NE(run.core->PeekCurrentState(), nullptr);
    run.core->SetPass(0, false);
}

// The first epoch of pass 2 only opens the network epoch (firstEpochDone and
// currentTime outlive the pass change): no first-run epoch begins and no
// fixing step runs until the second.
TEST_F(VrsCoreEpoch, PassTwoOpensWithoutBeginningAFirstRunEpoch)
{
    NetworkSpec spec;
    spec.stations = 3;
    spec.interval = 1.0;
    spec.epochs = 20;
    const auto sim = MakeNetwork(spec);
    CoreRun run(*sim, spec.stations, NetworkOptions(), Folder());
    run.StartPass(1);
    run.Epoch(0);
    EXPECT_EQ(run.core->firstRunFiles.runTime, run.Time(0));
    for (int k = 1; k < spec.epochs; ++k) run.Epoch(k);
    const int steps = CountOf(Log(), "[ep: ");
    EXPECT_EQ(steps, spec.epochs - 1);
    run.StartPass(2);
    run.Epoch(0);
    EXPECT_FALSE(run.core->firstRunFiles.runTime.IsValid());
    EXPECT_EQ(run.core->currentTime, run.Time(0));
    EXPECT_EQ(CountOf(Log(), "[ep: "), steps);
    run.Epoch(1);
    EXPECT_EQ(run.core->firstRunFiles.runTime, run.Time(1));
    EXPECT_EQ(CountOf(Log(), "[ep: "), steps + 1);
    run.core->SetPass(0, false);
}

}  // namespace vrs_vrs_core_epoch_tests
