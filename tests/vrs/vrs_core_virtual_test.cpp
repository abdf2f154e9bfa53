// The virtual station's epoch and the master's epoch as the core hands them
// out: host satellite numbers, codes in seconds, the change-of-master flag,
// the empty answers, the caller's buffers; then a virtual station at a
// held-out receiver of a simulated network against the simulator's truth.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "services/aux_data_server.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_core_run.h"
#include "support/vrs_network_truth.h"
#include "support/vrs_virtual_truth.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_ids.h"

namespace vrs_vrs_core_virtual_tests {

namespace {

constexpr double kC = 299792458.0;
const GpsTime kT0(2200, 7200.0);
const Xyz kMasterPos{3512000.0, 778000.0, 5250000.0};
constexpr std::uint8_t kChangeBit = 0x80;

// A buffered channel as the base records keep it: VRS index, codes in metres.
struct Entry {
    const char* code;
    double metres;
    double cycles;
};

void AddChannel(ObsEpoch& e, int vrsIndex, const std::vector<Entry>& entries)
{
    SatObs* so = e.AddSat(vrsIndex);
    ASSERT_NE(so, nullptr);
    for (const Entry& x : entries) {
        ObsValue* v = so->AddObs(x.code);
        v->codeTime = x.metres;
        v->phase = x.cycles;
    }
}

// Four group entries of a GPS channel and one no group knows.
std::vector<Entry> FullChannel(double base)
{
    return {{"1C", base, 1.1e8}, {"1W", base + 0.5, 0.0}, {"2P", base + 1.5, 8.6e7}, {"2L", base + 2.5, 8.6e7},
            {"5Q", base + 3.5, 9.0e7}};
}

class VrsCoreVirtual : public ::testing::Test {
protected:
    testsupport::VrsLogScratch log_;
    std::unique_ptr<VrsCore> core_ = std::make_unique<VrsCore>();

    // Record r is the master holding epoch e at the core's time t.
    void MakeMaster(int r, const ObsEpoch& e, const GpsTime& t)
    {
        VrsBase& b = core_->bases[static_cast<std::size_t>(r)];
        b.id = 20 + r;
        b.position = kMasterPos;
        b.epoch = e;
        b.hasEpoch = true;
        core_->currentTime = t;
        core_->generator.master = r;
    }
    static ObsEpoch Epoch(const GpsTime& t)
    {
        ObsEpoch e;
        e.time = t;
        AddChannel(e, 4, FullChannel(2.1e7));
        AddChannel(e, 9, FullChannel(2.3e7));
        AddChannel(e, 40, {{"1C", 1.9e7, 1.0e8}, {"2P", 1.9e7 + 2.0, 7.7e7}});
        return e;
    }
};

// The flags of every entry of the answer, row by row, in entry order.
std::vector<std::uint8_t> Flags(const ObsEpoch& e)
{
    std::vector<std::uint8_t> out;
    for (int r = 0; r < e.satCount; ++r)
        for (int k = 0; k < e.sats[r].obsCount; ++k) out.push_back(e.sats[r].obs[k].flags);
    return out;
}

// 0x80 on the group entries (all but the fifth of a full channel, both of
// the GLONASS one) when set, nowhere otherwise.
std::vector<std::uint8_t> ExpectedFlags(bool set)
{
    const std::uint8_t f = set ? kChangeBit : 0;
    return {f, f, f, f, 0, f, f, f, f, 0, f, f};
}

} // namespace

// Master records 3 and 5 are used by this case alone, so that it holds
// after the other cases of a process (they use record 0): the first call
// with master 3 always sees a change.
TEST_F(VrsCoreVirtual, MasterEpochFlagsAChangeOfMasterOnce)
{
    const ObsEpoch e = Epoch(kT0);
    MakeMaster(3, e, kT0);
    int master = -7;
    ObsEpoch* out = core_->GetMasterEpoch(&master);
    ASSERT_EQ(out, &core_->virtualEpoch);
    EXPECT_EQ(master, 3);
    EXPECT_EQ(Flags(*out), ExpectedFlags(true));
    out = core_->GetMasterEpoch(&master);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Flags(*out), ExpectedFlags(false));
    MakeMaster(5, e, kT0);
    ASSERT_NE(out = core_->GetMasterEpoch(nullptr), nullptr);
    EXPECT_EQ(Flags(*out), ExpectedFlags(true));
    ASSERT_NE(out = core_->GetMasterEpoch(&master), nullptr);
    EXPECT_EQ(master, 5);
    EXPECT_EQ(Flags(*out), ExpectedFlags(false));
}

// Codes leave in seconds (metres / c), carriers as they were; satellite
// numbers in host numbering; the position is the master's.
TEST_F(VrsCoreVirtual, MasterEpochInHostUnits)
{
    ObsEpoch e = Epoch(kT0);
    AddChannel(e, 12, {{"1 ", 2.2e7 + 0.25, 1.2e8}, {"1C", 0.0, 0.0}});  // "1C" wins over "1 "
    AddChannel(e, 13, {{"1 ", 2.4e7 + 0.75, 1.3e8}});                       // "1 " alone is L1 C/A
    MakeMaster(0, e, kT0);
    const ObsEpoch* out = core_->GetMasterEpoch(nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->satCount, 5);
    const int hosts[] = {5, 10, 41, 13, 14};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(out->sats[r].satellite, hosts[r]) << "row " << r;
        for (int k = 0; k < e.sats[r].obsCount; ++k) {
            const ObsValue& in = e.sats[r].obs[k];
            const ObsValue& v = out->sats[r].obs[k];
            SCOPED_TRACE(std::string(in.code, 2) + " of row " + std::to_string(r));
            const bool grouped = !in.IsCode("5Q") && !(r == 3 && in.IsCode("1 "));
            EXPECT_DOUBLE_EQ(v.codeTime, grouped ? in.codeTime / kC : in.codeTime);
            EXPECT_EQ(v.phase, in.phase);
        }
    }
    EXPECT_EQ(out->position[0], kMasterPos.x);
    EXPECT_EQ(out->position[1], kMasterPos.y);
    EXPECT_EQ(out->position[2], kMasterPos.z);
    EXPECT_EQ(out->time, kT0);
}

// A channel the core emptied (no VRS index) is "no satellite", not G01.
TEST_F(VrsCoreVirtual, EmptiedChannelIsNoSatellite)
{
    ObsEpoch e = Epoch(kT0);
    AddChannel(e, kVrsNoSatIndex, {});
    AddChannel(e, 0, FullChannel(2.0e7));
    e.sats[1].satellite = kVrsNoSatIndex;
    e.sats[1].obsCount = 0;
    MakeMaster(0, e, kT0);
    const ObsEpoch* out = core_->GetMasterEpoch(nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->satCount, 5);
    const int hosts[] = {5, kVrsNoHostSat, 41, kVrsNoHostSat, 1};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(out->sats[r].satellite, hosts[r]) << "row " << r;
    EXPECT_EQ(std::count_if(out->sats, out->sats + out->satCount, [](const SatObs& s) { return s.satellite == 1; }),
              1);
}

// A master whose buffered epoch is older than the core's epoch, and no
// master at all: null, the master index told all the same.
TEST_F(VrsCoreVirtual, MasterEpochEmptyAnswers)
{
    int master = 9;
    EXPECT_EQ(core_->GetMasterEpoch(&master), nullptr);
    EXPECT_EQ(master, -1);
    EXPECT_EQ(core_->GetMasterEpoch(nullptr), nullptr);
    MakeMaster(0, Epoch(kT0), kT0 + 1.0);
    EXPECT_EQ(core_->GetMasterEpoch(&master), nullptr);
    EXPECT_EQ(master, 0);
    // The buffer keeps the copy.
    EXPECT_EQ(core_->virtualEpoch.time, kT0);
}

namespace {

struct NoMasterCase {
    const char* name;
    bool ring;
};

class VrsCoreVirtualNoMaster : public ::testing::TestWithParam<NoMasterCase> {
protected:
    testsupport::VrsLogScratch log_;
};

} // namespace

// Before any master (with the ring: before any publication) the virtual
// epoch stays the empty one the core was built with; the caller's epoch is
// left as it was.
TEST_P(VrsCoreVirtualNoMaster, VirtualEpochStaysEmpty)
{
    auto core = std::make_unique<VrsCore>(GetParam().ring);
    AuxDataServer services;
    const double position[3] = {kMasterPos.x, kMasterPos.y, kMasterPos.z};
    int master = 4;
    const ObsEpoch* out = core->ComputeVrsEpoch(kT0, position, nullptr, nullptr, services, &master, nullptr);
    EXPECT_EQ(out, &core->virtualEpoch);
    EXPECT_EQ(out->satCount, 0);
    EXPECT_EQ(master, -1);
    ObsEpoch mine;
    mine.satCount = 3;
    master = 4;
    EXPECT_EQ(core->ComputeVrsEpochInto(kT0, position, nullptr, &mine, nullptr, services, &master, nullptr), &mine);
    EXPECT_EQ(mine.satCount, 3);
    EXPECT_EQ(master, -1);
    master = 4;
    EXPECT_EQ(core->ComputeVrsEpochForBase(kT0, 1, nullptr, nullptr, nullptr, services, &master, nullptr), nullptr);
    EXPECT_EQ(master, -1);
    EXPECT_EQ(core->ComputeVrsEpochInto(kT0, nullptr, nullptr, &mine, nullptr, services, nullptr, nullptr), &mine);
    EXPECT_EQ(core->ComputeVrsEpoch(kT0, position, nullptr, nullptr, services, nullptr, nullptr)->satCount, 0);
}

INSTANTIATE_TEST_SUITE_P(VrsCoreVirtual, VrsCoreVirtualNoMaster,
                         ::testing::Values(NoMasterCase{"SingleState", false}, NoMasterCase{"RingBeforePublication", true}),
                         [](const ::testing::TestParamInfo<NoMasterCase>& info) { return info.param.name; });

namespace {

// Bytes of a record, to see that a call left it alone.
std::vector<unsigned char> Bytes(const ObsEpoch& e)
{
    std::vector<unsigned char> out(sizeof e);
    std::memcpy(out.data(), &e, sizeof e);
    return out;
}

} // namespace

// With a master: slots 13 and 14 build into the caller's epoch and never
// touch virtualEpoch; slot 15 builds into virtualEpoch.
TEST(VrsCoreVirtualNetwork, CallersEpochAndVirtualEpochStayApart)
{
    testsupport::VrsLogScratch log;
    testsupport::NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 4;
    spec.heldOut = true;
    const auto sim = testsupport::MakeNetwork(spec);
    testsupport::CoreRun run(*sim, spec.stations, VrsOptions(), log.Path());
    run.withStore = true;
    for (int k = 0; k < spec.epochs; ++k) run.Epoch(k);
    VrsCore& core = *run.core;
    const GpsTime t = run.Time(spec.epochs - 1);
    const double* p = sim->Truth(spec.stations, spec.epochs - 1).position;
    const std::vector<unsigned char> before = Bytes(core.virtualEpoch);

    ObsEpoch mine;
    int master = -7;
    ASSERT_EQ(core.ComputeVrsEpochInto(t, p, nullptr, &mine, &sim->Store(), *run.services, &master, nullptr), &mine);
    EXPECT_GE(master, 0);
    EXPECT_LT(master, spec.stations);
    EXPECT_EQ(mine.time, t);
    EXPECT_GT(mine.satCount, 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mine.position[i], p[i]);
    EXPECT_EQ(Bytes(core.virtualEpoch), before);

    ObsEpoch atCentre;
    master = -7;
    ASSERT_EQ(core.ComputeVrsEpochForBase(t, 10, nullptr, &atCentre, &sim->Store(), *run.services, &master, nullptr),
              &atCentre);
    EXPECT_GE(master, 0);
    EXPECT_EQ(atCentre.time, t);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(atCentre.position[i], 0.0);
    EXPECT_EQ(Bytes(core.virtualEpoch), before);

    const ObsEpoch* v = core.ComputeVrsEpoch(t, p, nullptr, &sim->Store(), *run.services, &master, nullptr);
    ASSERT_EQ(v, &core.virtualEpoch);
    EXPECT_EQ(v->time, t);
    EXPECT_GT(v->satCount, 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v->position[i], p[i]);
}

namespace {

const double kMeteo[4] = {1013.0, 293.0, 10.0, 0.5};

using testsupport::GradeClass;
using testsupport::kGrade5;
using testsupport::VirtualFigures;
constexpr int kL1 = testsupport::kVirtL1;
constexpr int kL2 = testsupport::kVirtL2;
constexpr int kObservables = testsupport::kVirtObservables;
const char* const* const kObservableName = testsupport::kVirtualObservableName;

// Both passes over the network as the job runs them; in pass 2 the virtual
// station at the held-out receiver's true antenna every epoch.
VirtualFigures VirtualAgainstTruth(const testsupport::NetworkSpec& spec, const VrsOptions& options,
                                   const std::string& folder)
{
    const auto sim = testsupport::MakeNetwork(spec);
    const int rover = spec.stations;  // the held-out receiver follows the bases
    EXPECT_EQ(sim->Receiver(rover).name, "HOLD");
    testsupport::CoreRun run(*sim, spec.stations, options, folder);
    run.withStore = true;
    VrsCore& core = *run.core;
    run.StartPass(1);
    for (int k = 0; k < spec.epochs; ++k) run.Epoch(k);
    run.StartPass(2);
    VirtualFigures f;
    // The job passes the switches the core reports; the synthesis follows its own.
    const char* switches = &core.vrsOptions.displaceOnly;
    int previous = -1;
    for (int k = 0; k < spec.epochs; ++k) {
        run.Epoch(k);
        const double* p = sim->Truth(rover, k).position;
        int master = -1;
        const ObsEpoch* virt =
            core.ComputeVrsEpoch(run.Time(k), p, kMeteo, &sim->Store(), *run.services, &master, switches);
        if (master < 0 || virt->time != run.Time(k)) {
            ++f.withoutMaster;
            continue;
        }
        f.masterChanges += previous >= 0 && master != previous;
        previous = master;
        ++f.epochs;
        testsupport::AddVirtualEpoch(*sim, rover, master, k, *virt, f);
    }
    core.SetPass(0, false);
    return f;
}

void Print(const char* name, const VirtualFigures& f) { testsupport::PrintVirtualFigures(name, f); }

using testsupport::HeldOutNetwork;

class VrsCoreVirtualTruth : public ::testing::Test {
protected:
    testsupport::VrsLogScratch log_;
    std::unique_ptr<AuxDataServer> models_ = std::make_unique<AuxDataServer>();

    // The default options' atmosphere (no ionosphere, Hopfield troposphere)
    // without noise, satellite clocks or orbit errors.
    VirtualFigures ModelAtmosphereRun()
    {
        testsupport::NetworkSpec spec = HeldOutNetwork();
        testsupport::UseModelAtmosphere(spec, *models_);
        const VirtualFigures f = VirtualAgainstTruth(spec, VrsOptions(), log_.Path());
        Print("model atmosphere, no noise, no satellite clocks", f);
        EXPECT_GT(f.epochs, spec.epochs / 2);
        EXPECT_GT(f.stats[kGrade5][kL1].count, 0);
        return f;
    }
    // Differential ionosphere only: the gradient over the broadcast
    // ionosphere, the model troposphere at one scale everywhere, noise and
    // broadcast satellite clocks.
    VirtualFigures IonosphereRun(const VrsOptions& options, const char* name)
    {
        testsupport::NetworkSpec spec = HeldOutNetwork();
        testsupport::UseDifferentialIonosphere(spec, *models_);
        const VirtualFigures f = VirtualAgainstTruth(spec, options, log_.Path());
        Print(name, f);
        EXPECT_GT(f.epochs, spec.epochs / 2);
        return f;
    }
};

constexpr double kExactBound = 0.001;          // m, model atmosphere
constexpr double kCarrierRmsBoundL1 = 0.008;   // m, differential ionosphere
constexpr double kCarrierRmsBoundL2 = 0.012;

} // namespace

// Options at their defaults over the very atmosphere they model: between
// satellites (each epoch's mean over its rows taken off, as a rover's double
// differences take it) the virtual station is the rover to the millimetre on
// every code and carrier.  Row by row it is not, by design: each base's
// L2 code bias is estimated every epoch from its code ionosphere, and the
// virtual station keeps its master's like a receiver's own bias (P2 about
// 0.8 m off on every satellite alike, the carriers below a millimetre through the
// network's ionosphere datum); a term common to a receiver's satellites is
// no error a rover can see.
TEST_F(VrsCoreVirtualTruth, ModelAtmosphereBetweenSatellites)
{
    const VirtualFigures f = ModelAtmosphereRun();
    for (int o = 0; o < kObservables; ++o) {
        EXPECT_GT(f.betweenSats[o].count, 0) << kObservableName[o];
        EXPECT_LE(f.betweenSats[o].worst, kExactBound) << kObservableName[o];
    }
}

// The carriers between satellites within the noise of master and rover
// (sqrt 2 x 3 mm) and what the interpolation of the ionosphere leaves, and
// closer to the rover than the master's observations only moved to it,
// where the ionosphere between them stays.  Between satellites, because each
// base's ionosphere carries its own datum (the code-bias estimate of its
// code ionosphere, every epoch): interpolated to the rover less the master's
// it is a dispersive term common to the virtual station's satellites, about
// 25 mm on L1 and steady, which a rover's clock and double differences take
// in.
TEST_F(VrsCoreVirtualTruth, DifferentialIonosphereWithinTheNoiseBetweenSatellites)
{
    const VirtualFigures corrected = IonosphereRun(VrsOptions(), "differential ionosphere, noise, satellite clocks");
    ASSERT_GT(corrected.stats[kGrade5][kL1].count, 0);
    const testsupport::ErrorStats& l1 = corrected.betweenSats[kL1];
    const testsupport::ErrorStats& l2 = corrected.betweenSats[kL2];
    ASSERT_GT(l1.count, 0);
    ASSERT_GT(l2.count, 0);
    EXPECT_LE(l1.Rms(), kCarrierRmsBoundL1);
    EXPECT_LE(l2.Rms(), kCarrierRmsBoundL2);

    VrsOptions o;
    o.displaceOnly = 'Y';
    const VirtualFigures displaced = IonosphereRun(o, "differential ionosphere, displacement only");
    ASSERT_GT(displaced.all[kL1].count, 0);
    EXPECT_EQ(displaced.stats[kGrade5][kL1].count, 0);
    EXPECT_LT(l1.Rms(), displaced.betweenSats[kL1].Rms());
    EXPECT_LT(l2.Rms(), displaced.betweenSats[kL2].Rms());
}

// The troposphere +-2 % over the network, orbit errors of decimetres and
// troposphere states (figures reported).  Measured: grade-5 L1 15.9 mm RMS,
// 40.2 mm max, L2 31.4 mm RMS, 63.5 mm max; between satellites 8.3 mm RMS
// on either carrier, with single rows up to 144 (L1) and 161 mm (L2).
TEST_F(VrsCoreVirtualTruth, TroposphereFieldWithTroposphereStates)
{
    testsupport::NetworkSpec spec = HeldOutNetwork();
    spec.tropoTilt = 0.02;
    VrsOptions o;
    o.troposphereEstimation = 'Y';
    const VirtualFigures f = VirtualAgainstTruth(spec, o, log_.Path());
    Print("troposphere +-2 %, orbit errors, troposphere states", f);
    EXPECT_GT(f.epochs, spec.epochs / 2);
    EXPECT_GT(f.all[kL1].count, 0);
}

}  // namespace vrs_vrs_core_virtual_tests
