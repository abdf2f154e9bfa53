// The core's queries between network epochs: correction switches, the
// correction differences of a base against the master, the geodetic offset
// from the master, coordinates and code biases.  States are filled by hand
// and published through the core's own holder.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/aux_data_server.h"
#include "support/reference_network.h"
#include "support/test_support.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_core_run.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"
#include "input/wgs84_reference.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_ids.h"

namespace vrs_vrs_core_queries_tests {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// WGS-84 geodetic to ECEF from the tests' own conversion, not the engine's.
Xyz Ecef(double latDeg, double lonDeg, double h)
{
    Xyz p;
    wgs84ref::ToCartesian(latDeg * kDeg, lonDeg * kDeg, h, &p.x, &p.y, &p.z);
    return p;
}

struct CoreDeleter {
    void operator()(VrsCore* core) const { DeleteVrsCore(core); }
};
using CorePtr = std::unique_ptr<VrsCore, CoreDeleter>;

const GpsTime kEpoch(2200, 345600.0);

// Three bases: ids 101 (the master, record 0), 102 and 103.
class VrsCoreQueries : public ::testing::Test {
protected:
    testsupport::VrsLogScratch log_;
    testsupport::ScratchDir work_;
    std::unique_ptr<AuxDataServer> services_ = std::make_unique<AuxDataServer>();
    CorePtr core_;

    virtual bool Ring() const { return false; }
    void SetUp() override
    {
        core_.reset(CreateVrsCore(nullptr, nullptr, Ring(), work_.Path()));
        ASSERT_NE(core_, nullptr);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Add(101 + k, Ecef(48.0, 11.0 + 0.2 * k, 500.0 + 10.0 * k)), 0);
        core_->generator.master = 0;
        core_->currentTime = kEpoch;
    }
    int Add(int id, const Xyz& p) { return core_->SetBaseCoord(id, p, 0, *services_); }
    void SetSwitches(const char* letters) { core_->SetCorrectionOptions(letters); }
    std::string Switches() const
    {
        char buffer[kCorrectionSwitchCount];
        core_->GetCorrectionOptions(buffer);
        return std::string(buffer, kCorrectionSwitchCount);
    }
};

TEST_F(VrsCoreQueries, SwitchesTakeOnlyTheirAcceptedLetters)
{
    SetSwitches("NNNNNNNNNN");
    EXPECT_EQ(Switches(), "NNNNNNNNNN");
    SetSwitches("YYYYXYQYYY");
    EXPECT_EQ(Switches(), "YYYYNYNYYY");
    SetSwitches("nyPPPASNNN");  // lower case never; P and S only where accepted
    EXPECT_EQ(Switches(), "YYYYPYSNNN");
    EXPECT_EQ(core_->GetCorrectionOptions(nullptr), nullptr);
    core_->SetCorrectionOptions(nullptr);
    EXPECT_EQ(Switches(), "YYYYPYSNNN");
    // The core's own option record holds them, which the virtual station reads.
    EXPECT_EQ(core_->vrsOptions.useNotFixedCorrections, 'P');
    EXPECT_EQ(core_->vrsOptions.interpolateWaasLongCorrections, 'N');
}

// ---------------------------------------------------------------- differences

struct SatSetup {
    int sv;
    bool fixedAtBase = true;
    bool fixedAtMaster = true;
};

class VrsCoreDifferences : public VrsCoreQueries {
protected:
    VrsState& State() { return *core_->stateHolder->GetWritable(); }
    void Publish() { core_->stateHolder->Publish(&State()); }

    // Blocks of records 0-2 in use and current; corrections made large so that
    // differences taken in float would lose the centimetres.
    void SetUp() override
    {
        VrsCoreQueries::SetUp();
        VrsState& s = State();
        s.time = kEpoch;
        for (int r = 0; r < 3; ++r) {
            s.baseBlocks[r].baseId = 101 + r;
            s.baseBlocks[r].epochTime = kEpoch;
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                s.correctionBlocks[r].ionoCorrection[sv] = 3.0 + 0.0137 * sv + 0.251 * r;
                s.correctionBlocks[r].tropoCorrection[sv] = 2.4 + 0.0071 * sv - 0.113 * r;
                s.correctionBlocks[r].orbitCorrection[sv] = 2.0e7 + 1.3 * sv + 0.0372 * r * (sv + 1);
                s.satIod[sv] = 40 + sv;
            }
        }
        Publish();
    }
    // Eligible at record r: in the mask, observed, ambiguities on both
    // signals, fixed or only float (datum terms).
    void Eligible(int r, int sv, bool fixed)
    {
        VrsState& s = State();
        VrsAmbiguityBlock& a = s.filterBlocks[r].ambiguities;
        (fixed ? a.ambFixedL1 : a.ambDatumL1).Insert(sv);
        (fixed ? a.ambFixedL2 : a.ambDatumL2).Insert(sv);
        s.correctionBlocks[r].l1Mask.Insert(sv);
        s.baseBlocks[r].observedSet.Insert(sv);
    }
    void EligibleAtBoth(int r, const SatSetup& sat)
    {
        Eligible(r, sat.sv, sat.fixedAtBase);
        Eligible(0, sat.sv, sat.fixedAtMaster);
    }
    std::vector<NetMsgSat> Query(int id, bool* result)
    {
        std::uint8_t count = 99;
        NetMsgSat entries[16];
        *result = core_->GetCorrectionDifferences(id, &count, entries);
        return std::vector<NetMsgSat>(entries, entries + (*result ? count : 0));
    }
    std::vector<int> Ids(int id)
    {
        bool ok = false;
        std::vector<int> ids;
        for (const NetMsgSat& e : Query(id, &ok)) ids.push_back(e.id);
        return ids;
    }
};

TEST_F(VrsCoreDifferences, NoAnswerForTheMasterUnknownIdsOrWithoutMaster)
{
    for (int sv = 0; sv < 4; ++sv) EligibleAtBoth(1, {sv});
    bool ok = false;
    EXPECT_EQ(Query(102, &ok).size(), 4u);
    EXPECT_TRUE(ok);

    std::uint8_t count = 7;
    NetMsgSat entries[16];
    for (int id : {101, 999, -1}) {
        EXPECT_FALSE(core_->GetCorrectionDifferences(id, &count, entries)) << id;
        EXPECT_EQ(count, 7) << id;
    }
    core_->generator.master = -1;
    EXPECT_FALSE(core_->GetCorrectionDifferences(102, &count, entries));
    core_->generator.master = 0;
    EXPECT_FALSE(core_->GetCorrectionDifferences(102, nullptr, entries));
    EXPECT_FALSE(core_->GetCorrectionDifferences(102, &count, nullptr));
    // A block no longer in use at the base gives nothing.
    State().baseBlocks[1].baseId = -1;
    EXPECT_FALSE(core_->GetCorrectionDifferences(102, &count, entries));
    EXPECT_EQ(count, 0);
}

TEST_F(VrsCoreDifferences, EntriesAreTheBaseLessTheMasterPerSatellite)
{
    EligibleAtBoth(2, {0});
    EligibleAtBoth(2, {4, true, false});   // float at the master
    EligibleAtBoth(2, {9, false, true});   // float at the base
    EligibleAtBoth(2, {31, true, true});
    bool ok = false;
    const std::vector<NetMsgSat> entries = Query(103, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 4u);
    const int sv[] = {0, 4, 9, 31};
    const int status[] = {1, 3, 3, 1};
    const VrsState& s = State();
    for (int k = 0; k < 4; ++k) {
        const int j = sv[k];
        const VrsStateCorrectionBlock& b = s.correctionBlocks[2];
        const VrsStateCorrectionBlock& m = s.correctionBlocks[0];
        // Written out from the values above: 0.502 + 0 and 0.0744 (j + 1) - 0.226.
        const double iono = 0.502;
        const double geo = 0.0744 * (j + 1) - 0.226;
        SCOPED_TRACE(j);
        EXPECT_EQ(entries[k].id, j + 1);
        EXPECT_EQ(entries[k].ambiguityStatus, status[k]);
        EXPECT_EQ(entries[k].nonSyncCount, 0);
        EXPECT_EQ(entries[k].iod, 40 + j);
        EXPECT_NEAR(entries[k].ionoDiff, iono, 1e-6);
        EXPECT_NEAR(entries[k].geoDiff, geo, 1e-6);
        EXPECT_NEAR(entries[k].geoDiff,
                    (b.orbitCorrection[j] - m.orbitCorrection[j]) + (b.tropoCorrection[j] - m.tropoCorrection[j]),
                    1e-6);
    }
}

struct EligibilityCase {
    const char* name;
    char activeOnly;
    std::vector<int> hostIds;
};

// Satellites (VRS indexes) each kept out, or not, by one condition.
TEST_F(VrsCoreDifferences, EligibilityTable)
{
    for (int sv : {0, 1, 2, 3, 4, 5, 6, 40}) EligibleAtBoth(1, {sv});
    VrsState& s = State();
    s.filterBlocks[1].ambiguities.ambDatumL2.Remove(1);  // base: L1 only
    s.filterBlocks[1].ambiguities.ambFixedL2.Remove(1);
    s.filterBlocks[0].ambiguities.ambFixedL1.Remove(2);  // master: L2 only
    s.correctionBlocks[1].l1Mask.Remove(3);              // no correction at the base
    s.correctionBlocks[0].l1Mask.Remove(4);              // none at the master
    s.baseBlocks[1].observedSet.Remove(5);               // not in the base's epoch
    s.baseBlocks[0].observedSet.Remove(6);               // not in the master's
    s.filterBlocks[0].ambiguities.ambFreeL1.Insert(7);   // free ambiguities count too
    s.filterBlocks[0].ambiguities.ambFreeL2.Insert(7);
    s.filterBlocks[1].ambiguities.ambFreeL1.Insert(7);
    s.filterBlocks[1].ambiguities.ambFreeL2.Insert(7);
    s.correctionBlocks[0].l1Mask.Insert(7);
    s.correctionBlocks[1].l1Mask.Insert(7);
    s.baseBlocks[0].observedSet.Insert(7);
    s.baseBlocks[1].observedSet.Insert(7);

    const EligibilityCase cases[] = {
        {"all measurements", 'N', {1, 6, 7, 8}},  // GLONASS 40 never
        {"active only", 'Y', {1, 8}},
    };
    for (const EligibilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char letters[] = {'-', '-', '-', c.activeOnly, '-', '-', '-', '-', '-', '-'};
        SetSwitches(letters);
        EXPECT_EQ(Ids(102), c.hostIds);
    }
}

TEST_F(VrsCoreDifferences, ActiveOnlyDropsAStaleBlock)
{
    for (int sv = 0; sv < 3; ++sv) EligibleAtBoth(1, {sv});
    SetSwitches("---Y------");
    EXPECT_EQ(Ids(102).size(), 3u);
    State().baseBlocks[1].epochTime = GpsTime(2200, 345599.0);
    EXPECT_TRUE(Ids(102).empty());
    SetSwitches("---N------");
    EXPECT_EQ(Ids(102).size(), 3u);
    SetSwitches("---Y------");
    State().baseBlocks[1].epochTime = kEpoch;
    State().baseBlocks[0].epochTime = GpsTime(2200, 345599.0);  // the master's
    EXPECT_TRUE(Ids(102).empty());
}

TEST_F(VrsCoreDifferences, SixteenLowestOfSeventeen)
{
    std::vector<int> expected;
    for (int sv : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
        EligibleAtBoth(1, {sv});
        if (expected.size() < 16) expected.push_back(sv + 1);
    }
    EXPECT_EQ(Ids(102), expected);
    EXPECT_EQ(expected.back(), 20);
}

// Before the first publication a ring holds no state: the empty answer.
class VrsCoreQueriesRing : public VrsCoreQueries {
protected:
    bool Ring() const override { return true; }
};

TEST_F(VrsCoreQueriesRing, NoPublishedStateGivesNoDifferences)
{
    std::uint8_t count = 7;
    NetMsgSat entries[16];
    EXPECT_FALSE(core_->GetCorrectionDifferences(102, &count, entries));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(core_->GetCorrectionDifferences(101, &count, entries));
}

// ---------------------------------------------------------------- offsets

TEST_F(VrsCoreQueries, OffsetFromTheMasterTheShortWayRound)
{
    double dLat = 9.0, dLon = 9.0, dHeight = 9.0;
    ASSERT_TRUE(core_->GetBaseOffset(101, &dLat, &dLon, &dHeight));
    EXPECT_EQ(dLat, 0.0);
    EXPECT_EQ(dLon, 0.0);
    EXPECT_EQ(dHeight, 0.0);

    ASSERT_TRUE(core_->GetBaseOffset(103, &dLat, &dLon, &dHeight));
    EXPECT_NEAR(dLat, 0.0, 1e-8);
    EXPECT_NEAR(dLon, 0.4 * kDeg, 1e-8);
    EXPECT_NEAR(dHeight, 20.0, 0.05);

    struct Case {
        double masterLon, baseLon, dLonDeg;
    };
    const Case cases[] = {{179.9, -179.8, 0.3}, {-179.8, 179.9, -0.3}, {-0.1, 0.2, 0.3}, {170.0, -170.0, 20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.masterLon);
        ASSERT_GE(Add(101, Ecef(-33.0, c.masterLon, 40.0)), 0);
        ASSERT_GE(Add(102, Ecef(-33.2, c.baseLon, 15.0)), 0);
        ASSERT_TRUE(core_->GetBaseOffset(102, &dLat, &dLon, &dHeight));
        EXPECT_NEAR(dLat, -0.2 * kDeg, 1e-8);
        EXPECT_NEAR(dLon, c.dLonDeg * kDeg, 1e-8);
        EXPECT_NEAR(dHeight, -25.0, 0.05);
    }
}

TEST_F(VrsCoreQueries, OffsetNeedsAMasterAndPositions)
{
    double d[3] = {};
    EXPECT_FALSE(core_->GetBaseOffset(999, &d[0], &d[1], &d[2]));
    EXPECT_FALSE(core_->GetBaseOffset(102, nullptr, &d[1], &d[2]));
    core_->generator.master = -1;
    EXPECT_FALSE(core_->GetBaseOffset(102, &d[0], &d[1], &d[2]));
    core_->generator.master = 0;
    ASSERT_EQ(Add(103, Xyz{0.0, 0.0, 0.0}), 1);
    EXPECT_FALSE(core_->GetBaseOffset(103, &d[0], &d[1], &d[2]));
    ASSERT_EQ(Add(101, Xyz{0.0, 0.0, 0.0}), 1);
    EXPECT_FALSE(core_->GetBaseOffset(102, &d[0], &d[1], &d[2]));
    EXPECT_FALSE(core_->GetBaseOffset(101, &d[0], &d[1], &d[2]));
}

// ---------------------------------------------------------------- records

TEST_F(VrsCoreQueries, CoordinatesOfARecordOrZeros)
{
    double xyz[3] = {7.0, 7.0, 7.0};
    core_->GetBaseCoord(999, xyz);
    EXPECT_EQ(xyz[0], 0.0);
    EXPECT_EQ(xyz[1], 0.0);
    EXPECT_EQ(xyz[2], 0.0);
    const Xyz p = Ecef(48.0, 11.2, 510.0);
    core_->GetBaseCoord(102, xyz);
    EXPECT_EQ(xyz[0], p.x);
    EXPECT_EQ(xyz[1], p.y);
    EXPECT_EQ(xyz[2], p.z);
    core_->GetBaseCoord(102, nullptr);
}

TEST_F(VrsCoreQueries, CodeBiasAddsTheBaseState)
{
    ASSERT_EQ(Add(104, Ecef(48.2, 11.0, 500.0)), 0);
    core_->SetCodeBias(102, 0.25);
    core_->SetCodeBias(104, -0.5);
    EXPECT_EQ(core_->GetCodeBias(102), 0.25);
    EXPECT_EQ(core_->GetCodeBias(999), 0.0);

    // States for records 1 and 3, behind a clock state so that the block
    // does not start at 0.
    VrsStateSpace& space = core_->filt.space;
    space.SetCodeBias(true);
    ASSERT_TRUE(space.EnsureClock(0, 1.0, 11.0));
    ASSERT_TRUE(space.EnsureCodeBias(3, 1.0, 0.0625));
    ASSERT_TRUE(space.EnsureCodeBias(1, 1.0, 0.125));
    ASSERT_GT(space.codeBiasStart, 0);
    EXPECT_EQ(core_->GetCodeBias(102), 0.25 + 0.125);
    EXPECT_EQ(core_->GetCodeBias(104), -0.5 + 0.0625);
    EXPECT_EQ(core_->GetCodeBias(101), 0.0);
    EXPECT_EQ(core_->GetCodeBias(103), 0.0);

    space.SetCodeBias(false);
    EXPECT_EQ(core_->GetCodeBias(102), 0.25);
    EXPECT_EQ(core_->GetCodeBias(104), -0.5);
}

// ---------------------------------------------------------------- truth

// How the differences follow the truth: the slope of estimate on truth over
// every entry fixed at both stations.  A sign or an order of the stations
// turned round gives -1, the L2 delay for the L1 one 1.65, a model part left
// out of the values a slope far below 1; the network's estimate lies well
// inside these bounds.
constexpr double kSlopeLow = 0.8, kSlopeHigh = 1.25;

// Truth and estimate of one base and epoch, each less its mean over the
// satellites: a part common to every satellite of a station is the
// per-station datum the carriers cannot see, and a rover's clock takes it in
// any solution.
struct Follow {
    double truthSquares = 0.0, products = 0.0;
    long count = 0;
    testsupport::ErrorStats error;  // estimate less truth, for the record
    void Add(const std::vector<double>& truth, const std::vector<double>& estimate)
    {
        if (truth.size() < 2) return;
        const auto mean = [](const std::vector<double>& v) {
            double m = 0.0;
            for (const double x : v) m += x / static_cast<double>(v.size());
            return m;
        };
        const double mt = mean(truth), me = mean(estimate);
        for (std::size_t k = 0; k < truth.size(); ++k) {
            truthSquares += (truth[k] - mt) * (truth[k] - mt);
            products += (truth[k] - mt) * (estimate[k] - me);
            error.Add((estimate[k] - me) - (truth[k] - mt));
            ++count;
        }
    }
    double Slope() const { return truthSquares > 0.0 ? products / truthSquares : 0.0; }
    double TruthRms() const { return count > 0 ? std::sqrt(truthSquares / static_cast<double>(count)) : 0.0; }
};

int EpochOf(const sim::ReceiverSimulator& sim, const GpsTime& t)
{
    for (int k = 0; k < sim.EpochCount(); ++k)
        if (sim.Truth(0, k).tag == t) return k;
    return -1;
}

}  // namespace

// Four noise-free stations 25 km from the centre over an hour at 30 s: the
// ionosphere grows northwards by 1 mm/km, the odd stations see a 1 %
// troposphere differential, every third satellite flies decimetres off its
// broadcast orbit.  The master is chosen for the centre.  Sign: base less
// master of the delays as the stations saw them, ionoDiff the L1 ionosphere,
// geoDiff the slant troposphere plus the orbit error on each line of sight
// (true range less the range to the broadcast orbit).  The corrections carry
// the models (broadcast ionosphere, troposphere model) and the estimates
// together, so the whole truth differences are what they follow.
//
// The query answers the published state's values (the table above); what
// those are worth is the network's estimate, and nothing bounds each entry:
// the filter weights carriers down towards the mask, so near it the split
// between ionosphere and geometry is off by about a centimetre each (above
// 20 degrees, without a troposphere differential, within 3.7 mm).  What must
// hold for every run is that the differences are those of the delays, base
// less master, in sign and scale.
TEST(VrsCoreQueriesTruth, CorrectionDifferencesFollowTheTruthWhereFixed)
{
    testsupport::VrsLogScratch log;
    sim::NetworkConfig c;
    c.stations = 4;
    c.epochs = 120;
    c.interval = 30.0;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    sim::SetNetworkAtmosphere(net, c, 1.0, 0.01, 0.0, 0.0);
    testsupport::SetOrbitErrors(net.scenario);
    const sim::ReceiverSimulator sim(net.scenario, net.receivers);
    testsupport::VrsNetworkLoop loop(sim, c.stations, testsupport::NetworkOptions(), FltOptions());
    loop.realCore = true;
    VrsCore& core = loop.Core();
    const Xyz centre = Ecef(c.latitude, c.longitude, c.height);

    Follow iono, geo;
    long floatEntries = 0;
    for (int k = 0; k < sim.EpochCount(); ++k) {
        ASSERT_TRUE(loop.Step(k)) << k;
        core.generator.SelectMaster(core.currentTime, centre, core.bases.data());
        const int m = core.generator.master;
        const int tk = EpochOf(sim, loop.State().time);
        if (m < 0 || tk < 0) continue;
        for (int r = 0; r < c.stations; ++r) {
            std::uint8_t count = 0;
            NetMsgSat entries[16];
            if (r == m || !core.GetCorrectionDifferences(core.bases[r].id, &count, entries)) continue;
            std::vector<double> ionoTruth, ionoEst, geoTruth, geoEst;
            for (int e = 0; e < count; ++e) {
                if (entries[e].ambiguityStatus != 1) {
                    ++floatEntries;
                    continue;
                }
                const sim::SatTruth* ti = sim::FindSatTruth(sim, r, tk, entries[e].id);
                const sim::SatTruth* tm = sim::FindSatTruth(sim, m, tk, entries[e].id);
                ASSERT_TRUE(ti != nullptr && tm != nullptr);
                ionoTruth.push_back(ti->ionoL1 - tm->ionoL1);
                geoTruth.push_back((ti->tropo - tm->tropo) + (ti->orbitRangeError - tm->orbitRangeError));
                ionoEst.push_back(entries[e].ionoDiff);
                geoEst.push_back(entries[e].geoDiff);
            }
            iono.Add(ionoTruth, ionoEst);
            geo.Add(geoTruth, geoEst);
        }
    }
    std::printf("correction differences on the truth, fixed at both stations (%ld entries; %ld not fixed at both): "
                "ionoDiff slope %.3f (truth RMS %.4f m, error RMS %.4f max %.4f m), geoDiff slope %.3f (truth RMS "
                "%.4f m, error RMS %.4f max %.4f m)\n",
                iono.count, floatEntries, iono.Slope(), iono.TruthRms(), iono.error.Rms(), iono.error.worst, geo.Slope(),
                geo.TruthRms(), geo.error.Rms(), geo.error.worst);
    EXPECT_GT(iono.count, 500);
    EXPECT_GE(iono.Slope(), kSlopeLow);
    EXPECT_LE(iono.Slope(), kSlopeHigh);
    EXPECT_GE(geo.Slope(), kSlopeLow);
    EXPECT_LE(geo.Slope(), kSlopeHigh);
}

}  // namespace vrs_vrs_core_queries_tests
