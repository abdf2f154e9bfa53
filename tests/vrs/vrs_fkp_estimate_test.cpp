// FKP gradients around one base from hand-built network states: orbit and
// ionosphere values laid on planes written here (the ionosphere's plane in
// coordinates weighted by Klobuchar's obliquity), recovered by the fit; the
// geometry limits, the antimeridian, the twelve-entry record, GPS only, the
// base set under the correction switches (read back from the estimate file),
// the debug files, and the core's query with its empty answers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/geodesy.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_core_run.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_state.h"

namespace vrs_vrs_fkp_estimate_tests {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;
constexpr int kWeek = 2100;
constexpr double kTow = 345600.0;
constexpr char kDefaultSwitches[11] = "NYYYPYSNNN";

struct Site {
    double lat, lon;  // degrees
};

// Gradients in mm/km: metres per 1000 km of the offsets below.
struct Gradient {
    double north, east;
};

// The offsets of a site from the reference in units of 1000 km on a sphere
// of 6370 km, east along the reference's parallel, the short way round.
double NorthOf(const Site& s, const Site& ref) { return (s.lat - ref.lat) * kRad * 6.37; }
double EastOf(const Site& s, const Site& ref)
{
    double dLon = s.lon - ref.lon;
    if (dLon > 180.0) dLon -= 360.0;
    if (dLon < -180.0) dLon += 360.0;
    return dLon * kRad * std::cos(ref.lat * kRad) * 6.37;
}
double Obliquity(double elevation)
{
    const double x = 0.53 - elevation / kPi;
    return 1.0 + 16.0 * x * x * x;
}
double OnPlane(const Site& s, const Site& ref, const Gradient& g)
{
    return g.north * NorthOf(s, ref) + g.east * EastOf(s, ref);
}

// Distinct gradients per satellite, so that a mixed-up entry shows.
Gradient OrbitGradient(int sv) { return {1.5 + 0.25 * sv, -2.0 + 0.125 * sv}; }
Gradient IonoGradient(int sv) { return {-30.0 + sv, 12.5 - 0.5 * sv}; }
double Elevation(int base, int sv) { return (10.0 + 7.0 * base + 1.5 * sv) * kRad; }

// Every base of sites in use (ids 100 + index), every satellite of sats fixed
// on both frequencies, corrected and observed at the state's epoch; orbit and
// ionosphere values on the planes of their satellite around base ref.
std::unique_ptr<VrsState> PlanarState(const std::vector<Site>& sites, const std::vector<int>& sats, int ref = 0)
{
    auto state = std::make_unique<VrsState>();
    state->time = GpsTime(kWeek, kTow);
    std::copy_n(kDefaultSwitches, 10, state->options.correctionSwitches);
    for (int sv : sats) {
        state->satTermSetL1.Insert(sv);
        state->satTermSetL2.Insert(sv);
        state->satIod[sv] = 40 + sv;
    }
    for (int b = 0; b < static_cast<int>(sites.size()); ++b) {
        VrsStateBaseBlock& base = state->baseBlocks[b];
        VrsAmbiguityBlock& amb = state->filterBlocks[b].ambiguities;
        VrsStateCorrectionBlock& corr = state->correctionBlocks[b];
        base.baseId = 100 + b;
        base.latitudeDeg = sites[b].lat;
        base.longitudeDeg = sites[b].lon;
        base.epochTime = state->time;
        for (int sv : sats) {
            base.observedSet.Insert(sv);
            amb.ambFixedL1.Insert(sv);
            amb.ambFixedL2.Insert(sv);
            corr.l1Mask.Insert(sv);
            corr.l2Mask.Insert(sv);
            base.elevation[sv] = Elevation(b, sv);
            corr.orbitCorrection[sv] = 0.3 + OnPlane(sites[b], sites[ref], OrbitGradient(sv));
            // The fit takes -f1/f2 times the L1 delay, its offsets weighted.
            const double q = 0.8 + Obliquity(base.elevation[sv]) * OnPlane(sites[b], sites[ref], IonoGradient(sv));
            corr.ionoCorrection[sv] = q / -1.2833333333333334;
        }
    }
    return state;
}

// About 30 km apart, mid-latitude.
const std::vector<Site> kFourSites = {{48.10, 11.50}, {48.32, 11.45}, {47.95, 11.80}, {48.20, 11.90}};

FkpRecord Fkp(const VrsState& state, int row, const char* switches = kDefaultSwitches)
{
    VrsBaseGM model;
    FkpRecord record;
    record.mask = 0xFFFFFFFFu;  // must be overwritten
    model.FkpForBase(&record, &state, switches, row);
    return record;
}

void ExpectEntry(const FkpEntry& entry, int sv)
{
    EXPECT_EQ(entry.iod, 40 + sv);
    EXPECT_FLOAT_EQ(entry.orbitNorth, static_cast<float>(OrbitGradient(sv).north)) << "sv " << sv;
    EXPECT_FLOAT_EQ(entry.orbitEast, static_cast<float>(OrbitGradient(sv).east)) << "sv " << sv;
    EXPECT_FLOAT_EQ(entry.ionoNorth, static_cast<float>(IonoGradient(sv).north)) << "sv " << sv;
    EXPECT_FLOAT_EQ(entry.ionoEast, static_cast<float>(IonoGradient(sv).east)) << "sv " << sv;
}

bool AllZero(const FkpRecord& r)
{
    if (r.week != 0 || r.tow != 0.0 || r.mask != 0) return false;
    for (const FkpEntry& e : r.entries)
        if (e.iod != 0 || e.orbitNorth != 0.0f || e.orbitEast != 0.0f || e.ionoNorth != 0.0f || e.ionoEast != 0.0f)
            return false;
    return true;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The debug files of one test case in a scratch folder, closed (and so
// flushed) before they are read.
class FkpFiles {
public:
    FkpFiles() { VrsCloseFkpDebugFiles(); }
    ~FkpFiles() { VrsCloseFkpDebugFiles(); }
    std::vector<std::string> Read(const char* name)
    {
        VrsCloseFkpDebugFiles();
        return Lines(scratch.Path() + "/" + name);
    }
    // The bases other than base 0 that entered the orbit fit of sv.
    std::set<int> FittedBases(int sv)
    {
        std::set<int> bases;
        for (const std::string& line : Read("fkpOrbit.est")) {
            int base = -1, sat = -1;
            if (std::sscanf(line.c_str(), "Base: %d Sat: %d EstV:", &base, &sat) == 2 && sat == sv)
                bases.insert(base);
        }
        return bases;
    }

    testsupport::VrsLogScratch scratch;
};

// Every fit writes its debug files: they go to a scratch folder.
class VrsFkpEstimate : public ::testing::Test {
protected:
    FkpFiles files;
};

TEST_F(VrsFkpEstimate, PlanarValuesGiveTheirGradients)
{
    const std::vector<int> sats = {2, 7, 19, 31};
    for (int ref : {0, 2}) {
        SCOPED_TRACE(ref);
        const auto state = PlanarState(kFourSites, sats, ref);
        const FkpRecord record = Fkp(*state, ref);
        EXPECT_EQ(record.week, kWeek);
        EXPECT_EQ(record.tow, kTow);
        EXPECT_EQ(record.mask, (1u << 2) | (1u << 7) | (1u << 19) | (1u << 31));
        for (int k = 0; k < 4; ++k) ExpectEntry(record.entries[k], sats[k]);
    }
}

TEST_F(VrsFkpEstimate, GeometryWithoutTwoDirectionsGivesNoEntry)
{
    // Three bases on one meridian: no east direction.
    const std::vector<Site> line = {{47.0, 10.0}, {47.3, 10.0}, {47.7, 10.0}};
    const auto state = PlanarState(line, {3, 4});
    EXPECT_EQ(Fkp(*state, 0).mask, 0u);
    EXPECT_EQ(Fkp(*state, 1).mask, 0u);

    // The reference alone, or a reference outside the set, fits nothing.
    const auto lone = PlanarState({{47.0, 10.0}}, {3});
    EXPECT_EQ(Fkp(*lone, 0).mask, 0u);
    const auto four = PlanarState(kFourSites, {3});
    EXPECT_EQ(Fkp(*four, 5).mask, 0u);
    EXPECT_EQ(Fkp(*four, -1).mask, 0u);
}

TEST_F(VrsFkpEstimate, LongitudesWrapAcrossTheAntimeridian)
{
    // 179.5 E and 179.5 W are one degree apart: the planes are laid on the
    // short-way offsets, and only a wrapped fit gives their east gradients.
    const std::vector<Site> sites = {{-16.0, 179.5}, {-16.0, -179.5}, {-15.0, 179.5}, {-15.4, -179.8}};
    ASSERT_NEAR(EastOf(sites[1], sites[0]), 1.0 * kRad * std::cos(16.0 * kRad) * 6.37, 1e-12);
    const auto state = PlanarState(sites, {5});
    const FkpRecord record = Fkp(*state, 0);
    ASSERT_EQ(record.mask, 1u << 5);
    ExpectEntry(record.entries[0], 5);
    const auto fromWest = PlanarState(sites, {5}, 1);
    const FkpRecord west = Fkp(*fromWest, 1);
    ASSERT_EQ(west.mask, 1u << 5);
    ExpectEntry(west.entries[0], 5);
}

TEST_F(VrsFkpEstimate, RecordKeepsTheTwelveLowestGpsSatellites)
{
    std::vector<int> sats;
    for (int sv = 1; sv < 64; sv += 2) sats.push_back(sv);  // 16 GPS, 16 GLONASS
    const auto state = PlanarState(kFourSites, sats);
    const FkpRecord record = Fkp(*state, 0);
    EXPECT_EQ(FkpEntryCount(record), 12);
    EXPECT_EQ(record.mask, 0x00AAAAAAu);  // 1, 3, ..., 23
    for (int k = 0; k < 12; ++k) ExpectEntry(record.entries[k], 2 * k + 1);
}

TEST_F(VrsFkpEstimate, GlonassSatellitesNeverEnterTheFit)
{
    // GLONASS 35 would take the bit of GPS 3 in the record's one-word mask.
    const auto state = PlanarState(kFourSites, {3, 35, 40});
    const FkpRecord record = Fkp(*state, 0);
    EXPECT_EQ(record.mask, 1u << 3);
    ExpectEntry(record.entries[0], 3);
    EXPECT_EQ(files.FittedBases(3), (std::set<int>{1, 2, 3}));
    EXPECT_TRUE(files.FittedBases(35).empty());
    EXPECT_TRUE(files.FittedBases(40).empty());

    const auto onlyGlonass = PlanarState(kFourSites, {35, 40});
    EXPECT_EQ(Fkp(*onlyGlonass, 0).mask, 0u);
}

TEST_F(VrsFkpEstimate, EstimateAndResidualLinesOnlyAroundBaseZero)
{
    const auto state = PlanarState(kFourSites, {6}, 1);
    ASSERT_EQ(Fkp(*state, 1).mask, 1u << 6);
    for (const char* name : {"fkpOrbit.est", "fkpIono.est", "fkpOrbitResid.est", "fkpIonoResid.est"}) {
        SCOPED_TRACE(name);
        std::ifstream created(files.scratch.Path() + "/" + name);
        EXPECT_TRUE(created.good());
        EXPECT_TRUE(Lines(files.scratch.Path() + "/" + name).empty());
    }

    const auto aroundZero = PlanarState(kFourSites, {6});
    ASSERT_EQ(Fkp(*aroundZero, 0).mask, 1u << 6);
    const std::vector<std::string> orbit = files.Read("fkpOrbit.est");
    ASSERT_EQ(orbit.size(), 4u);
    EXPECT_EQ(orbit[0], "##NewEstimate: 2100 345600.0");
    for (int i = 1; i <= 3; ++i) {
        int base = -1, sat = -1;
        double value = 0.0;
        ASSERT_EQ(std::sscanf(orbit[i].c_str(), "Base: %2d Sat: %2d EstV: %le", &base, &sat, &value), 3);
        EXPECT_EQ(base, i);
        EXPECT_EQ(sat, 6);
        EXPECT_NEAR(value, OnPlane(kFourSites[i], kFourSites[0], OrbitGradient(6)), 1e-12);
    }
    for (const char* name : {"fkpOrbitResid.est", "fkpIonoResid.est"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> resid = files.Read(name);
        ASSERT_EQ(resid.size(), 4u);
        EXPECT_EQ(resid[0], "##NewEstimate: 2100 345600.0");
        for (int i = 1; i <= 3; ++i) {
            int base = -1, sat = -1;
            double value = 1.0;
            ASSERT_EQ(std::sscanf(resid[i].c_str(), "Base: %2d Sat: %2d Resd: %le", &base, &sat, &value), 3);
            EXPECT_EQ(base, i);
            EXPECT_NEAR(value, 0.0, 1e-6);  // float gradients on offsets below 0.1
        }
    }
    EXPECT_EQ(files.Read("fkpIono.est").size(), 4u);
}

TEST_F(VrsFkpEstimate, FitDoesNotNeedItsDebugFiles)
{
    VrsSetFileFolder(files.scratch.Path() + "/no/such/folder");
    const auto state = PlanarState(kFourSites, {9});
    const FkpRecord record = Fkp(*state, 0);
    ASSERT_EQ(record.mask, 1u << 9);
    ExpectEntry(record.entries[0], 9);
}

// How a case changes the planar five-base state before the fit of sv 5.
enum class Change { None, NoAmbiguitySets, NoSatTerm, Unfixed, OtherEpoch, NotObserved, UnfixedNotCorrected };

struct SwitchCase {
    const char* name;
    const char* switches;
    Change change;        // applied to base 4 (or to the state's satellite terms)
    std::set<int> bases;  // bases besides 0 in the fit; empty: no entry
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class VrsFkpSwitches : public ::testing::TestWithParam<SwitchCase> {
protected:
    FkpFiles files;
};

void ApplyChange(VrsState& s, Change change, int sv)
{
    constexpr int b = 4;
    switch (change) {
    case Change::None: break;
    case Change::NoAmbiguitySets:
        s.filterBlocks[b].ambiguities.ambFixedL1.Remove(sv);
        break;
    case Change::NoSatTerm: s.satTermSetL2.Remove(sv); break;
    case Change::Unfixed: s.correctionBlocks[b].l2Mask.Remove(sv); break;
    case Change::OtherEpoch: s.baseBlocks[b].epochTime = GpsTime(kWeek, kTow - 1.0); break;
    case Change::NotObserved: s.baseBlocks[b].observedSet.Remove(sv); break;
    case Change::UnfixedNotCorrected:
        s.correctionBlocks[b].l1Mask.Remove(sv);
        s.correctionBlocks[b].l2Mask.Remove(sv);
        break;
    }
}

TEST_P(VrsFkpSwitches, BaseSetFollowsTheSwitches)
{
    const SwitchCase& c = GetParam();
    std::vector<Site> sites = kFourSites;
    sites.push_back({48.05, 11.65});
    const auto state = PlanarState(sites, {5});
    ApplyChange(*state, c.change, 5);
    const FkpRecord record = Fkp(*state, 0, c.switches);
    if (c.bases.empty()) {
        EXPECT_EQ(record.mask, 0u);
        EXPECT_TRUE(files.FittedBases(5).empty());
        return;
    }
    ASSERT_EQ(record.mask, 1u << 5);
    ExpectEntry(record.entries[0], 5);
    EXPECT_EQ(files.FittedBases(5), c.bases);
}

const std::set<int> kAll = {1, 2, 3, 4};
const std::set<int> kNotFour = {1, 2, 3};
const std::set<int> kNone = {};

// Letters: displaceOnly, onlyFixedMeas, onlyFixedForAll, onlyActiveMeas,
// notFixed, then five the fit does not read.
INSTANTIATE_TEST_SUITE_P(
    VrsFkp, VrsFkpSwitches,
    ::testing::Values(
        SwitchCase{"AllJoin", "NYYYPYSNNN", Change::None, kAll},
        SwitchCase{"NotFixedY_NeedsAmbiguitySets", "NNNNYYSNNN", Change::NoAmbiguitySets, kNotFour},
        SwitchCase{"NotFixedY_IgnoresSatTerms", "NNNNYYSNNN", Change::NoSatTerm, kAll},
        SwitchCase{"NotFixedY_IgnoresFixing", "NYYNYYSNNN", Change::Unfixed, kAll},
        SwitchCase{"NotFixedY_ActiveOnly", "NNNYYYSNNN", Change::OtherEpoch, kNotFour},
        SwitchCase{"TermPath_IgnoresAmbiguitySets", "NNNNPYSNNN", Change::NoAmbiguitySets, kAll},
        SwitchCase{"TermPath_NeedsSatTerms", "NNNNNYSNNN", Change::NoSatTerm, kNone},
        SwitchCase{"TermPath_UnfixedJoins", "NNNNNYSNNN", Change::Unfixed, kAll},
        SwitchCase{"TermPath_OnlyFixedMeas", "NYNNNYSNNN", Change::Unfixed, kNotFour},
        SwitchCase{"TermPath_OnlyFixedForAll", "NNYNNYSNNN", Change::Unfixed, kNone},
        SwitchCase{"TermPath_ForAllCountsBasesOutsideTheSet", "NNYNNYSNNN", Change::UnfixedNotCorrected, kNone},
        SwitchCase{"TermPath_OtherEpochJoinsWhenNotActiveOnly", "NNNNNYSNNN", Change::OtherEpoch, kAll},
        SwitchCase{"TermPath_ActiveOnly", "NNNYNYSNNN", Change::NotObserved, kNotFour},
        SwitchCase{"TermPath_ActiveForAll", "NNYYNYSNNN", Change::OtherEpoch, kNone}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// --- the core's query ---

class VrsFkpQuery : public ::testing::Test {
protected:
    testsupport::VrsLogScratch scratch;
};

TEST_F(VrsFkpQuery, EmptyAnswersLeaveAZeroRecord)
{
    FkpRecord record;
    record.week = 7, record.mask = 3, record.entries[0].iod = 9;
    {
        // A ring holder before the first publication has no state.
        const auto ring = std::make_unique<VrsCore>(true, scratch.Path());
        ring->ComputeFkp(GpsTime(kWeek, kTow), &record, kDefaultSwitches, 100);
        EXPECT_TRUE(AllZero(record));
    }
    const auto core = std::make_unique<VrsCore>(false, scratch.Path());
    record.week = 7;
    core->ComputeFkp(GpsTime(kWeek, kTow), &record, kDefaultSwitches, 100);  // never filled: invalid time
    EXPECT_TRUE(AllZero(record));
    core->ComputeFkp(GpsTime(kWeek, kTow), nullptr, kDefaultSwitches, 100);

    *core->stateHolder->GetWritable() = *PlanarState(kFourSites, {4, 8});
    for (int id : {-1, 99, 104}) {
        SCOPED_TRACE(id);
        record.week = 7, record.mask = 3;
        core->ComputeFkp(GpsTime(kWeek, kTow), &record, kDefaultSwitches, id);
        EXPECT_TRUE(AllZero(record));
    }
}

TEST_F(VrsFkpQuery, FitsAroundTheBaseOfTheId)
{
    const auto core = std::make_unique<VrsCore>(false, scratch.Path());
    *core->stateHolder->GetWritable() = *PlanarState(kFourSites, {4, 8}, 3);
    FkpRecord record;
    core->ComputeFkp(GpsTime(kWeek, kTow), &record, nullptr, 103);
    EXPECT_EQ(record.week, kWeek);
    EXPECT_EQ(record.tow, kTow);
    ASSERT_EQ(record.mask, (1u << 4) | (1u << 8));
    ExpectEntry(record.entries[0], 4);
    ExpectEntry(record.entries[1], 8);
}

TEST_F(VrsFkpQuery, CallersSwitchesOverrideTheStatesForTheCall)
{
    const auto core = std::make_unique<VrsCore>(false, scratch.Path());
    VrsState& state = *core->stateHolder->GetWritable();
    state = *PlanarState(kFourSites, {4});
    state.correctionBlocks[2].l2Mask.Remove(4);  // unfixed: the state's onlyFixedForAll 'Y' vetoes it
    struct Case {
        const char* switches;
        bool entry;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"          ", false}, Case{"  n       ", false},
                          Case{"  N       ", true}, Case{"    Y     ", true}}) {
        SCOPED_TRACE(c.switches == nullptr ? "null" : c.switches);
        FkpRecord record;
        core->ComputeFkp(GpsTime(kWeek, kTow), &record, c.switches, 100);
        EXPECT_EQ(record.mask, c.entry ? 1u << 4 : 0u);
        EXPECT_EQ(std::string(state.options.correctionSwitches, 10), kDefaultSwitches);
    }
}

// --- against the simulator's truth ---

constexpr double kFkpTruthRmsBound = 0.01;  // m, rover less base, GPS

// Geodetic latitude and longitude (degrees) of a receiver's true position.
Site TrueSite(const sim::ReceiverSimulator& sim, int receiver)
{
    double llh[3];
    EcefToGeodeticWgs84(sim.Truth(receiver, 0).position, llh);
    return {llh[0] / kRad, llh[1] / kRad};
}

int NearestBase(const sim::ReceiverSimulator& sim, int stations, int rover)
{
    const double* p = sim.Truth(rover, 0).position;
    int nearest = 0;
    double best = 1e300;
    for (int b = 0; b < stations; ++b) {
        const double* q = sim.Truth(b, 0).position;
        const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        if (d < best) best = d, nearest = b;
    }
    return nearest;
}

// The truth epoch whose tag is the state's time; -1 for none.
int TruthEpochOf(const sim::ReceiverSimulator& sim, const GpsTime& t, int around)
{
    for (int k : {around, around - 1})
        if (k >= 0 && sim.Truth(0, k).tag == t) return k;
    return -1;
}

struct FkpTruthFigures {
    testsupport::ErrorStats iono, orbit;
    // The ionosphere errors less their mean over the record's satellites:
    // what a rover differencing between satellites is left with.
    testsupport::ErrorStats ionoBetweenSats;
    int records = 0;
};

// The record's gradients applied to the rover's offset from the base against
// the simulator's rover-minus-base ionosphere (L1) and orbit range errors.
void AddPredictions(const FkpRecord& record, const sim::ReceiverSimulator& sim, int base, int rover, int k,
                    FkpTruthFigures& f)
{
    const Site b = TrueSite(sim, base), r = TrueSite(sim, rover);
    const double north = NorthOf(r, b), east = EastOf(r, b);
    int entry = 0;
    std::vector<double> ionoErrors;
    for (int sv = 0; sv < 32; ++sv) {
        if ((record.mask & (1u << sv)) == 0) continue;
        const FkpEntry& e = record.entries[entry++];
        const sim::SatTruth* atRover = sim::FindSatTruth(sim, rover, k, sv + 1);
        const sim::SatTruth* atBase = sim::FindSatTruth(sim, base, k, sv + 1);
        if (atRover == nullptr || atBase == nullptr) continue;
        const double w = Obliquity(atRover->elevation * kRad);
        const double ionoL1 = w * (e.ionoNorth * north + e.ionoEast * east) / -1.2833333333333334;
        ionoErrors.push_back(ionoL1 - (atRover->ionoL1 - atBase->ionoL1));
        f.iono.Add(ionoErrors.back());
        const double orbit = e.orbitNorth * north + e.orbitEast * east;
        f.orbit.Add(orbit - (atRover->orbitRangeError - atBase->orbitRangeError));
    }
    double mean = 0.0;
    for (double e : ionoErrors) mean += e / static_cast<double>(ionoErrors.size());
    for (double e : ionoErrors) f.ionoBetweenSats.Add(e - mean);
}

// The nearest base's FKP, from the published state of every epoch after the
// first fix, predicts what the held-out station (8 km from the centre) sees
// beyond that base.  The simulated ionosphere is a vertical plane over the
// network, mapped to the slant; FKP carries no troposphere.
//
// The ionosphere is held between satellites: the published single
// differences between two bases carry one constant per base pair, alike for
// every satellite (the per-station datum the carriers cannot see; about
// 0.02-0.06 m here), and that tilts every satellite's gradients alike, which
// a rover's clock takes in any solution.  Whole-value figures are printed.
TEST(VrsFkpTruth, NearestBaseGradientsPredictTheRover)
{
    testsupport::VrsLogScratch log;
    sim::NetworkConfig config;
    config.stations = 4;
    config.epochs = 80;
    config.heldOut = true;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    sim::SetNetworkAtmosphere(net, config, 1.0, 0.0, 0.3, 0.003);
    testsupport::SetOrbitErrors(net.scenario);
    const sim::ReceiverSimulator sim(net.scenario, net.receivers);
    const int rover = net.heldOut;
    ASSERT_GE(rover, config.stations);
    const int base = NearestBase(sim, config.stations, rover);

    testsupport::VrsNetworkLoop loop(sim, config.stations, testsupport::NetworkOptions(false), FltOptions());
    loop.realCore = true;
    FkpTruthFigures f;
    bool fixed = false;
    for (int k = 0; k < sim.EpochCount(); ++k) {
        ASSERT_TRUE(loop.Step(k)) << "epoch " << k;
        fixed = fixed || loop.fixCode >= 1.0;
        if (!fixed) continue;
        const GpsTime t = loop.State().time;
        const int truthEpoch = TruthEpochOf(sim, t, k);
        if (truthEpoch < 0) continue;
        FkpRecord record;
        loop.Core().ComputeFkp(t, &record, nullptr, base);  // the loop's ids are the base indexes
        f.records += record.mask != 0;
        AddPredictions(record, sim, base, rover, truthEpoch, f);
    }
    std::printf("FKP of base %d at the held-out station: %d records; ionosphere RMS %.4f max %.4f m (%ld), "
                "between satellites RMS %.4f max %.4f m; orbit RMS %.4f max %.4f m (%ld)\n",
                base, f.records, f.iono.Rms(), f.iono.worst, f.iono.count, f.ionoBetweenSats.Rms(),
                f.ionoBetweenSats.worst, f.orbit.Rms(), f.orbit.worst, f.orbit.count);
    EXPECT_GT(f.records, 20);
    EXPECT_GT(f.iono.count, 100);
    EXPECT_LT(f.ionoBetweenSats.Rms(), kFkpTruthRmsBound);
    EXPECT_LT(f.orbit.Rms(), kFkpTruthRmsBound);
}

}  // namespace

}  // namespace vrs_vrs_fkp_estimate_tests
