// The network core on two real reference stations: DELF and ZEGV (about
// 34 km apart, 2021-01-01, 30 s, GPS), read through the engine's RINEX
// intake, with the day's combined broadcast navigation.  Both passes as the
// job runs them; the input as recorded, with an epoch of ZEGV given twice and
// with a gap of five epochs at DELF.  The fixed satellites' ionosphere
// differences are held against the stations' own carriers, and a virtual
// station at ZEGV against the receiver there.
//
// What the files allow: ZEGV holds 00:00:00-00:09:00 only (19 epochs; its
// header announces the whole day), so the stations overlap for nine minutes
// and DELF runs on alone to 00:52.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "input/wgs84_reference.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_generator.h"
#include "vrs/vrs_ids.h"

namespace vrs_vrs_core_real_data_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.6e6;
// (f1/f2)^2: the L2 ionosphere delay over the L1 one.
constexpr double kGamma = (77.0 / 60.0) * (77.0 / 60.0);
constexpr std::uint8_t kStatusFixed = 1;

constexpr int kDelfId = 10;
constexpr int kZegvId = 11;

// Check 2's window and bounds, set before the first run: the second half of
// the nine minutes both stations observe (the twenty minutes first intended
// do not exist in the data).
const GpsTime kDayStart(2138, 432000.0);  // 2021-01-01 00:00 GPST
constexpr double kFixWindowStart = 300.0;  // s after kDayStart
constexpr double kMinFixedShare = 0.8;
constexpr int kMinFixedSats = 4;
constexpr double kIonoRmsBound = 0.01;  // m, check 3

struct Station {
    int id = 0;
    Xyz position;
    double antennaHeight = 0.0;
    std::vector<ObsEpoch> epochs;
};

Station ReadStation(const std::string& name, int id)
{
    Station s;
    s.id = id;
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, testsupport::DataFile(name).c_str());
    if (!f.Open()) {
        ADD_FAILURE() << name << " does not open";
        return s;
    }
    const ObsHeader* h = f.GetHeader();
    s.position = Xyz{h->approxPosition[0], h->approxPosition[1], h->approxPosition[2]};
    s.antennaHeight = h->verticalHeight;
    auto e = std::make_unique<ObsEpoch>();
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        f.ReadEpoch(e.get(), nullptr);
        s.epochs.push_back(*e);
    }
    return s;
}

// The navigation file's records into store, its ionosphere record into
// services (leap seconds from the DELF header), both through the engine's intake.
void ReadNavigation(EphemerisStore& store, AuxDataServer& services)
{
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, testsupport::DataFile("delf0010.21o").c_str());
    f.SetFileName(NEP_FILE_RINEX_NAV, testsupport::DataFile("brdc0010.21n").c_str());
    f.SetDataSinks(&store, &services);
    f.TransferNavData();
    f.TransferIonUtc();
}

enum Variant { kAsRecorded, kDuplicatedEpoch, kGap, kVariants };
const char* const kVariantName[kVariants] = {"as recorded", "ZEGV epoch given twice", "DELF gap of 5 epochs"};
constexpr int kDuplicatedIndex = 8;  // ZEGV epoch 00:04:00
constexpr int kGapFirst = 10;        // DELF 00:05:00-00:07:00 missing
constexpr int kGapLength = 5;

// One network epoch as fed: each station's epoch, or none.
struct FeedEpoch {
    GpsTime time;
    const ObsEpoch* delf = nullptr;
    const ObsEpoch* zegv = nullptr;
};

std::vector<FeedEpoch> Timeline(const Station& delf, const Station& zegv, Variant v)
{
    std::map<double, FeedEpoch> byTime;
    for (std::size_t k = 0; k < delf.epochs.size(); ++k) {
        const int index = static_cast<int>(k);
        if (v == kGap && index >= kGapFirst && index < kGapFirst + kGapLength) continue;
        FeedEpoch& f = byTime[delf.epochs[k].time - kDayStart];
        f.time = delf.epochs[k].time;
        f.delf = &delf.epochs[k];
    }
    for (const ObsEpoch& e : zegv.epochs) {
        FeedEpoch& f = byTime[e.time - kDayStart];
        f.time = e.time;
        f.zegv = &e;
    }
    std::vector<FeedEpoch> out;
    for (const auto& [t, f] : byTime) out.push_back(f);
    return out;
}

// Per pass-2 epoch with both stations: the correction differences of the
// base that is not the master, and which base that was.
struct EpochAnswer {
    GpsTime time;
    int baseId = -1;  // the base queried (base less master)
    std::vector<NetMsgSat> entries;
};

struct RunFigures {
    int epochs = 0;            // network epochs fed per pass
    int refusedIntake = 0;     // NewBaseEpoch below 0, the duplicate's second copy excepted
    int duplicateRefused = 0;  // the duplicate's second copy refused as not later
    int notProcessed = 0;      // epochs after which the state is not the epoch's
    std::vector<EpochAnswer> answers;
};

// The state published for t, and every base fed at t processed.
bool Processed(VrsCore& core, const FeedEpoch& f)
{
    const VrsState* s = core.PeekCurrentState();
    if (s == nullptr || !(s->time == f.time) || !(core.currentTime == f.time)) return false;
    for (const auto& [id, epoch] : {std::pair{kDelfId, f.delf}, std::pair{kZegvId, f.zegv}}) {
        const int r = core.RecordOf(id);
        if (epoch != nullptr && (r < 0 || !core.bases[r].processed || !(core.bases[r].epoch.time == f.time)))
            return false;
    }
    return true;
}

// Called in pass 2 after each epoch that both stations observe.
using Pass2Hook = std::function<void(VrsCore&, const FeedEpoch&, EphemerisStore&, AuxDataServer&)>;

RunFigures RunNetwork(const Station& delf, const Station& zegv, Variant v, const std::string& folder,
                      const Pass2Hook& hook = nullptr)
{
    EphemerisStore store;
    AuxDataServer services;
    ReadNavigation(store, services);
    EXPECT_TRUE(services.HasIonUtc());
    auto core = std::make_unique<VrsCore>(false, folder);
    core->SetOptions(testsupport::NetworkOptions(false), FltOptions());
    for (const Station* s : {&delf, &zegv}) {
        EXPECT_EQ(core->SetBaseCoord(s->id, s->position, 0, services), 0);
        SiteInfo info;
        info.dAntHeight = s->antennaHeight;
        core->SetSiteInfo(s->id, info, services);
    }
    const std::vector<FeedEpoch> timeline = Timeline(delf, zegv, v);
    RunFigures fig;
    fig.epochs = static_cast<int>(timeline.size());
    for (int pass = 1; pass <= 2; ++pass) {
        core->Reset(255);
        core->SetPass(pass, true);
        for (std::size_t k = 0; k < timeline.size(); ++k) {
            const FeedEpoch& f = timeline[k];
            for (const auto& [id, epoch] : {std::pair{kDelfId, f.delf}, std::pair{kZegvId, f.zegv}}) {
                if (epoch == nullptr) continue;
                fig.refusedIntake += core->NewBaseEpoch(id, *epoch, &store, services) < 0;
                if (v == kDuplicatedEpoch && id == kZegvId && epoch == &zegv.epochs[kDuplicatedIndex])
                    fig.duplicateRefused += core->NewBaseEpoch(id, *epoch, &store, services) == -2;
            }
            core->ProcessEpoch(&store, services);
            fig.notProcessed += !Processed(*core, f);
            if (pass != 2 || f.delf == nullptr || f.zegv == nullptr) continue;
            if (hook) hook(*core, f, store, services);
            // The job picks the master for a rover; one at DELF's antenna.
            const double at[3] = {delf.position.x, delf.position.y, delf.position.z};
            ObsEpoch virt;
            int master = -1;
            core->ComputeVrsEpochInto(f.time, at, nullptr, &virt, &store, services, &master, nullptr);
            EpochAnswer a;
            a.time = f.time;
            if (master >= 0) {
                a.baseId = core->bases[master].id == kDelfId ? kZegvId : kDelfId;
                std::uint8_t count = 0;
                NetMsgSat entries[16];
                if (core->GetCorrectionDifferences(a.baseId, &count, entries))
                    a.entries.assign(entries, entries + count);
            }
            fig.answers.push_back(std::move(a));
        }
    }
    return fig;
}

int FixedCount(const EpochAnswer& a)
{
    int n = 0;
    for (const NetMsgSat& e : a.entries) n += e.ambiguityStatus == kStatusFixed;
    return n;
}

// ---- check 3: the geometry-free carriers

// L1 and L2 carriers (m) of a GPS satellite as the core takes them (C/A on
// L1, the P group on L2), with any loss of lock.
struct Carriers {
    double l1 = 0.0, l2 = 0.0;
    bool lossOfLock = false;
};

bool CarriersOf(const ObsEpoch& e, int hostSat, Carriers* c)
{
    for (int i = 0; i < e.UsedSatellites(); ++i) {
        const SatObs& so = e.sats[i];
        if (so.satellite != hostSat) continue;
        const ObsValue* v1 = so.FindGroupObs(kGroupL1CA);
        const ObsValue* v2 = so.FindGroupObs(kGroupL2P);
        if (v1 == nullptr || v2 == nullptr || v1->phase == 0.0 || v2->phase == 0.0) return false;
        c->l1 = kLambda1 * v1->phase;
        c->l2 = kLambda2 * v2->phase;
        c->lossOfLock = ((v1->flags | v2->flags) & ObsValue::kLossOfLock) != 0;
        return true;
    }
    return false;
}

// With phases in the sense of ranges (RINEX), lambda*phi = rho - I + N
// lambda + ..., and I2 = gamma I1: lambda1 phi1 - lambda2 phi2 = (gamma - 1)
// I1 + constant.  Between two stations, base less master: (gamma - 1)
// SD_I1 plus a constant per continuous arc.
double GeometryFreeL1Iono(const Carriers& base, const Carriers& master)
{
    const double g = (base.l1 - base.l2) - (master.l1 - master.l2);
    return g / (kGamma - 1.0);
}

struct Sample {
    int epoch;        // index into the answers
    double carriers;  // the carriers' SD_I1, m
    double query;     // ionoDiff, m (base less master, L1, delay positive)
};

const ObsEpoch* EpochOf(const Station& s, const GpsTime& t)
{
    for (const ObsEpoch& e : s.epochs)
        if (e.time == t) return &e;
    return nullptr;
}

struct IonoFigures {
    testsupport::ErrorStats betweenSats, perSatellite;
    int arcs = 0;
};

IonoFigures CompareIono(const RunFigures& fig, const Station& delf, const Station& zegv)
{
    // Arcs per satellite: runs of consecutive answered epochs with status 1,
    // cut at a loss of lock at either station.
    std::map<int, std::vector<std::vector<Sample>>> arcs;
    std::map<int, int> lastEpoch;
    for (std::size_t k = 0; k < fig.answers.size(); ++k) {
        const EpochAnswer& a = fig.answers[k];
        const ObsEpoch* eb = EpochOf(a.baseId == kZegvId ? zegv : delf, a.time);
        const ObsEpoch* em = EpochOf(a.baseId == kZegvId ? delf : zegv, a.time);
        if (eb == nullptr || em == nullptr) continue;
        for (const NetMsgSat& e : a.entries) {
            if (e.ambiguityStatus != kStatusFixed) continue;
            Carriers cb, cm;
            if (!CarriersOf(*eb, e.id, &cb) || !CarriersOf(*em, e.id, &cm)) continue;
            const int epoch = static_cast<int>(k);
            std::vector<std::vector<Sample>>& list = arcs[e.id];
            const auto last = lastEpoch.find(e.id);
            if (list.empty() || last == lastEpoch.end() || last->second != epoch - 1 || cb.lossOfLock ||
                cm.lossOfLock)
                list.emplace_back();
            list.back().push_back({epoch, GeometryFreeL1Iono(cb, cm), e.ionoDiff});
            lastEpoch[e.id] = epoch;
        }
    }
    // Each series less its arc mean; the difference per epoch and satellite.
    IonoFigures out;
    std::map<int, std::vector<double>> byEpoch;
    for (const auto& [sat, list] : arcs) {
        for (const std::vector<Sample>& arc : list) {
            if (arc.size() < 2) continue;
            ++out.arcs;
            double mc = 0.0, mq = 0.0;
            for (const Sample& s : arc) mc += s.carriers, mq += s.query;
            mc /= static_cast<double>(arc.size());
            mq /= static_cast<double>(arc.size());
            for (const Sample& s : arc) {
                const double d = (s.query - mq) - (s.carriers - mc);
                out.perSatellite.Add(d);
                byEpoch[s.epoch].push_back(d);
            }
        }
    }
    // Less the epoch's mean over satellites: a term common to a station's
    // satellites is no ionosphere.
    for (const auto& [epoch, d] : byEpoch) {
        if (d.size() < 2) continue;
        double mean = 0.0;
        for (const double x : d) mean += x / static_cast<double>(d.size());
        for (const double x : d) out.betweenSats.Add(x - mean);
    }
    return out;
}


// ---- the virtual station against the real receiver at its point

constexpr double kOmegaEarth = 7.2921151467e-5;  // rad/s
// How much worse than the master's the virtual station's double differences
// may be: what the displacement's own models (its troposphere model against
// the one below, the broadcast ionosphere's gradient) may leave across 35 km.
constexpr double kNoWorseMargin = 0.002;  // m

// Geometric range from an antenna at x receiving at t (GPS time) to GPS
// satellite sat: the light time iterated, the earth's turn during it applied
// to the satellite.  False without an orbit.
bool Range(EphemerisStore& store, int sat, const GpsTime& t, const Xyz& x, double* range, double* satClock)
{
    double tau = 0.075;
    for (int k = 0; k < 4; ++k) {
        Xyz s;
        double clock = 0.0;
        if (!store.GetSatPosition(sat, t - tau, &s, nullptr, &clock, nullptr, nullptr, nullptr, false, nullptr,
                                  nullptr))
            return false;
        const double a = kOmegaEarth * tau;
        const Xyz r{s.x * std::cos(a) + s.y * std::sin(a) - x.x, -s.x * std::sin(a) + s.y * std::cos(a) - x.y,
                    s.z - x.z};
        *range = std::sqrt(Dot(r, r));
        if (satClock != nullptr) *satClock = clock;
        tau = *range / kC;
    }
    return true;
}

// Saastamoinen's zenith delays of a standard atmosphere (1013.25 hPa, 15 C
// and 70 % humidity at sea level) mapped by 1/sin(elevation), as a rover's
// processing models both ends of a baseline: across 35 km a satellite at
// 12 degrees stands a third of a degree higher at one end, decimetres of
// slant troposphere.
double Troposphere(double latRad, double height, double sinElevation)
{
    if (sinElevation <= 0.0) return 0.0;
    const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * height, 5.2568);    // hPa
    const double kelvin = 288.15 - 6.5e-3 * height;
    const double vapour = 0.7 * 6.108 * std::exp((17.15 * kelvin - 4684.0) / (kelvin - 38.45));  // hPa
    const double dry = 0.0022768 * pressure / (1.0 - 0.00266 * std::cos(2.0 * latRad) - 0.00028e-3 * height);
    const double wet = 0.002277 * (1255.0 / kelvin + 0.05) * vapour;
    return (dry + wet) / sinElevation;
}

// Per GPS satellite: the L1 carrier less range and troposphere at the
// receiver's own receive time, and whether it lost lock; the sine of the
// elevation.
struct CarrierRow {
    double residual = 0.0;
    bool lossOfLock = false;
    double sinElevation = 0.0;
};
using CarrierRows = std::map<int, CarrierRow>;

// The receiver clock (s) of epoch e at antenna x: the mean of its L1 C/A
// codes less range plus satellite clock, as a rover would take it.
bool ReceiverClock(EphemerisStore& store, const ObsEpoch& e, const Xyz& x, double* clock)
{
    double dt = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        double sum = 0.0;
        int n = 0;
        for (int i = 0; i < e.UsedSatellites(); ++i) {
            const SatObs& so = e.sats[i];
            const ObsValue* v = so.FindGroupObs(kGroupL1CA);
            double range = 0.0, satClock = 0.0;
            if (so.satellite < 1 || so.satellite > 32 || v == nullptr || !v->HasCodeMeasurement() ||
                !Range(store, so.satellite, e.time - dt, x, &range, &satClock))
                continue;
            sum += v->codeTime * kC - range + kC * satClock;
            ++n;
        }
        if (n < 4) return false;
        dt = sum / n / kC;
    }
    *clock = dt;
    return true;
}

CarrierRows Residuals(EphemerisStore& store, const ObsEpoch& e, const Xyz& x)
{
    CarrierRows rows;
    double dt = 0.0;
    if (!ReceiverClock(store, e, x, &dt)) return rows;
    double lat = 0.0, lon = 0.0, height = 0.0;
    wgs84ref::ToGeodetic(x.x, x.y, x.z, &lat, &lon, &height);
    const Xyz up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    for (int i = 0; i < e.UsedSatellites(); ++i) {
        const SatObs& so = e.sats[i];
        const ObsValue* v = so.FindGroupObs(kGroupL1CA);
        double range = 0.0;
        if (so.satellite < 1 || so.satellite > 32 || v == nullptr || v->phase == 0.0 ||
            !Range(store, so.satellite, e.time - dt, x, &range, nullptr))
            continue;
        Xyz s;
        store.GetSatPosition(so.satellite, e.time - dt - range / kC, &s, nullptr, nullptr, nullptr, nullptr, nullptr,
                             false, nullptr, nullptr);
        const Xyz los = s - x;
        CarrierRow& r = rows[so.satellite];
        r.sinElevation = Dot(los, up) / std::sqrt(Dot(los, los));
        r.residual = kLambda1 * v->phase - range - Troposphere(lat, height, r.sinElevation);
        r.lossOfLock = (v->flags & ObsValue::kLossOfLock) != 0;
    }
    return rows;
}

// Single differences against the real receiver, per satellite, of the
// virtual station and of the master.
struct SdRow {
    double virt = 0.0, master = 0.0;
    bool lossOfLock = false;
    double sinElevation = 0.0;
};

struct SdEpoch {
    std::map<int, SdRow> rows;
};

struct DdFigures {
    testsupport::ErrorStats virt, master;
    int epochs = 0, arcs = 0, reference = 0;
};

// Double differences against the reference satellite (the highest on
// average of those in every epoch); per arc (cut at a loss of lock or a
// gap) the ambiguity is the integer nearest the master's mean, taken off
// both.
DdFigures DoubleDifferences(const std::vector<SdEpoch>& epochs)
{
    DdFigures out;
    out.epochs = static_cast<int>(epochs.size());
    std::map<int, int> seen;
    std::map<int, double> height;
    for (const SdEpoch& e : epochs)
        for (const auto& [sat, r] : e.rows) ++seen[sat], height[sat] += r.sinElevation;
    double best = -2.0 * static_cast<double>(epochs.size());
    for (const auto& [sat, n] : seen)
        if (n == out.epochs && height[sat] > best) best = height[sat], out.reference = sat;
    if (out.reference == 0) return out;
    for (const auto& [sat, n] : seen) {
        if (sat == out.reference) continue;
        std::vector<std::vector<std::pair<double, double>>> arcs;  // (virtual, master)
        bool open = false;
        for (const SdEpoch& e : epochs) {
            const auto r = e.rows.find(sat);
            const SdRow& ref = e.rows.at(out.reference);
            if (r == e.rows.end()) {
                open = false;
                continue;
            }
            if (!open || r->second.lossOfLock || ref.lossOfLock) arcs.emplace_back();
            open = true;
            arcs.back().emplace_back(r->second.virt - ref.virt, r->second.master - ref.master);
        }
        for (const auto& arc : arcs) {
            ++out.arcs;
            double mean = 0.0;
            for (const auto& [v, m] : arc) mean += m / static_cast<double>(arc.size());
            const double ambiguity = kLambda1 * std::round(mean / kLambda1);
            for (const auto& [v, m] : arc) {
                out.virt.Add(v - ambiguity);
                out.master.Add(m - ambiguity);
            }
        }
    }
    return out;
}

class VrsCoreRealData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        delf_ = new Station(ReadStation("delf0010.21o", kDelfId));
        zegv_ = new Station(ReadStation("zegv0010.21o", kZegvId));
    }
    static void TearDownTestSuite()
    {
        delete delf_;
        delete zegv_;
        delf_ = zegv_ = nullptr;
    }
    static Station* delf_;
    static Station* zegv_;
};

Station* VrsCoreRealData::delf_ = nullptr;
Station* VrsCoreRealData::zegv_ = nullptr;

} // namespace

// The stations' files as the test expects them: DELF 00:00-00:52, ZEGV
// 00:00-00:09, both at 30 s, about 34 km apart; and every GPS satellite
// DELF tracks at 00:00 with a broadcast orbit.
TEST_F(VrsCoreRealData, StationsAsRead)
{
    ASSERT_FALSE(delf_->epochs.empty());
    ASSERT_FALSE(zegv_->epochs.empty());
    EXPECT_EQ(delf_->epochs.front().time - kDayStart, 0.0);
    EXPECT_EQ(zegv_->epochs.front().time - kDayStart, 0.0);
    EXPECT_EQ(zegv_->epochs.size(), 19u);
    EXPECT_GT(delf_->epochs.size(), 100u);
    const Xyz d = zegv_->position - delf_->position;
    EXPECT_NEAR(std::sqrt(Dot(d, d)), 34e3, 2e3);
    EXPECT_NEAR(delf_->antennaHeight, 0.05, 1e-6);  // a float in the header record

    EphemerisStore store;
    AuxDataServer services;
    ReadNavigation(store, services);
    const ObsEpoch& first = delf_->epochs.front();
    std::string tracked, withOrbit;
    for (int i = 0; i < first.UsedSatellites(); ++i) {
        const int sat = first.sats[i].satellite;
        if (sat < 1 || sat > 32) continue;
        tracked += " G" + std::to_string(sat);
        Xyz p;
        if (store.GetSatPosition(sat, first.time, &p, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                                 nullptr))
            withOrbit += " G" + std::to_string(sat);
    }
    std::printf("DELF 00:00 GPS tracked:%s; with a broadcast orbit:%s\n", tracked.c_str(), withOrbit.c_str());
    EXPECT_FALSE(tracked.empty());
    EXPECT_EQ(withOrbit, tracked);
}

// Check 1: both passes over the hour on each input variant; every epoch
// taken in and processed, the duplicate's second copy refused as not later.
TEST_F(VrsCoreRealData, BothPassesRunOnEachInputVariant)
{
    std::printf("variant                  | epochs | intake refused | duplicate refused | not processed | "
                "pass-2 epochs with both | with a master\n");
    for (int v = 0; v < kVariants; ++v) {
        SCOPED_TRACE(kVariantName[v]);
        testsupport::VrsLogScratch log;
        const RunFigures fig = RunNetwork(*delf_, *zegv_, static_cast<Variant>(v), log.Path());
        int withMaster = 0;
        for (const EpochAnswer& a : fig.answers) withMaster += a.baseId != -1;
        std::printf("%-24s | %6d | %14d | %17d | %13d | %23zu | %d\n", kVariantName[v], fig.epochs, fig.refusedIntake,
                    fig.duplicateRefused, fig.notProcessed, fig.answers.size(), withMaster);
        EXPECT_EQ(fig.refusedIntake, 0);
        EXPECT_EQ(fig.notProcessed, 0);
        EXPECT_EQ(fig.duplicateRefused, v == kDuplicatedEpoch ? 2 : 0);
    }
}

// Checks 2 and 3 (with the figures of 4) on the input as recorded.
TEST_F(VrsCoreRealData, AmbiguitiesFixAndTheIonosphereFollowsTheCarriers)
{
    testsupport::VrsLogScratch log;
    const RunFigures recorded = RunNetwork(*delf_, *zegv_, kAsRecorded, log.Path());

    // Check 2 (and 4: the fixed count per epoch).
    std::printf("pass 2, base less master: fixed / entries per epoch:");
    int window = 0, fixedEnough = 0;
    for (const EpochAnswer& a : recorded.answers) {
        std::printf(" %d/%zu", FixedCount(a), a.entries.size());
        if (a.time - kDayStart < kFixWindowStart) continue;
        ++window;
        fixedEnough += FixedCount(a) >= kMinFixedSats;
    }
    std::printf("\nepochs from %.0f s with %d or more fixed: %d of %d\n", kFixWindowStart, kMinFixedSats, fixedEnough,
                window);
    ASSERT_GT(window, 0);
    EXPECT_GE(fixedEnough, kMinFixedShare * window) << fixedEnough << " of " << window;

    // Check 3 (and 4: without the between-satellite step).
    const IonoFigures iono = CompareIono(recorded, *delf_, *zegv_);
    std::printf("ionoDiff against the carriers (arc means off), %d arcs: between satellites RMS %.4f max %.4f m "
                "(%ld); per satellite RMS %.4f max %.4f m (%ld)\n",
                iono.arcs, iono.betweenSats.Rms(), iono.betweenSats.worst, iono.betweenSats.count,
                iono.perSatellite.Rms(), iono.perSatellite.worst, iono.perSatellite.count);
    EXPECT_GT(iono.betweenSats.count, 0);
    EXPECT_LE(iono.betweenSats.Rms(), kIonoRmsBound);
}

// Each station's antenna: the marker and the antenna height up (the
// geocentric direction is enough for centimetres).
Xyz AntennaOf(const Station& s)
{
    const double norm = std::sqrt(Dot(s.position, s.position));
    return s.position + (s.antennaHeight / norm) * s.position;
}

// A virtual station at one station's antenna made from the other as master
// (the network of both behind it), held against the real receiver there:
// its L1 double differences no worse than the master's own against that
// receiver, processed as a rover would (ranges, troposphere model, each
// receiver's clock from its codes).  Two bases give no correction of grade 5
// (that takes three), so the virtual station is the master moved by the
// models with what two bases can give, and the check says the synthesis adds
// no error of its own.
TEST_F(VrsCoreRealData, VirtualStationNoWorseThanTheMasterAgainstTheRealReceiver)
{
    struct Case {
        const char* name;
        const Station* at;
        const Station* master;
    };
    for (const Case& c : {Case{"ZEGV from DELF", zegv_, delf_}, Case{"DELF from ZEGV", delf_, zegv_}}) {
        SCOPED_TRACE(c.name);
        const Xyz at = AntennaOf(*c.at);
        const Xyz masterAntenna = AntennaOf(*c.master);
        VrsGenerator generator;
        auto model = std::make_unique<VrsBaseGM>();
        std::vector<SdEpoch> epochs;
        long rows = 0, grade5 = 0;
        const Pass2Hook hook = [&](VrsCore& core, const FeedEpoch& f, EphemerisStore& store,
                                   AuxDataServer& services) {
            generator.master = core.RecordOf(c.master->id);
            ObsEpoch virt;
            ASSERT_TRUE(generator.CreateVrsEpoch(&f.time, &at, &virt, &core.vrsOptions, model.get(),
                                                 core.PeekCurrentState(), &store, &services, core.bases.data()));
            for (int i = 0; i < virt.UsedSatellites(); ++i) {
                const ObsValue* l1 = virt.sats[i].FindGroupObs(kGroupL1CA);
                if (l1 == nullptr || l1->phase == 0.0) continue;
                ++rows;
                grade5 += l1->phaseStatus == 5;
            }
            const bool masterIsDelf = c.master == delf_;
            const CarrierRows v = Residuals(store, virt, at);
            const CarrierRows m = Residuals(store, masterIsDelf ? *f.delf : *f.zegv, masterAntenna);
            const CarrierRows r = Residuals(store, masterIsDelf ? *f.zegv : *f.delf, at);
            SdEpoch e;
            for (const auto& [sat, rr] : r) {
                const auto rv = v.find(sat);
                const auto rm = m.find(sat);
                if (rv == v.end() || rm == m.end()) continue;
                e.rows[sat] = {rv->second.residual - rr.residual, rm->second.residual - rr.residual,
                               rv->second.lossOfLock || rm->second.lossOfLock || rr.lossOfLock, rr.sinElevation};
            }
            epochs.push_back(std::move(e));
        };
        testsupport::VrsLogScratch log;
        RunNetwork(*delf_, *zegv_, kAsRecorded, log.Path(), hook);

        const DdFigures dd = DoubleDifferences(epochs);
        std::printf("virtual at %s: %d epochs, %ld L1 rows (%ld of grade 5); L1 double differences against the "
                    "receiver, reference G%02d, %d arcs, %ld each: virtual RMS %.4f max %.4f m, master RMS %.4f "
                    "max %.4f m\n",
                    c.name, dd.epochs, rows, grade5, dd.reference, dd.arcs, dd.virt.count, dd.virt.Rms(),
                    dd.virt.worst, dd.master.Rms(), dd.master.worst);
        ASSERT_GE(dd.epochs, 15);
        EXPECT_GE(dd.virt.count, 4L * dd.epochs);
        EXPECT_LE(dd.virt.Rms(), dd.master.Rms() + kNoWorseMargin);
    }
}

// Grade 5 says three bases corrected the satellite; two bases never can.
// The receivers' files give every carrier the phase status 5 as read, so
// a virtual entry that kept its master's byte would claim it: with the
// network's corrections and with displacement only, no entry may.
TEST_F(VrsCoreRealData, NoVirtualEntryClaimsACorrectionFromThreeBases)
{
    for (const char displaceOnly : {'N', 'Y'}) {
        SCOPED_TRACE(displaceOnly);
        const Xyz at = AntennaOf(*zegv_);
        VrsGenerator generator;
        auto model = std::make_unique<VrsBaseGM>();
        long masterFive = 0, entries = 0, graded[256] = {};
        const Pass2Hook hook = [&](VrsCore& core, const FeedEpoch& f, EphemerisStore& store,
                                   AuxDataServer& services) {
            for (int i = 0; i < f.delf->UsedSatellites(); ++i) {
                const SatObs& so = f.delf->sats[i];
                for (int k = 0; k < so.obsCount; ++k) masterFive += so.obs[k].phaseStatus == 5;
            }
            VrsOptions opts = core.vrsOptions;
            opts.displaceOnly = displaceOnly;
            generator.master = core.RecordOf(kDelfId);
            ObsEpoch virt;
            ASSERT_TRUE(generator.CreateVrsEpoch(&f.time, &at, &virt, &opts, model.get(), core.PeekCurrentState(),
                                                 &store, &services, core.bases.data()));
            for (int i = 0; i < virt.UsedSatellites(); ++i) {
                const SatObs& so = virt.sats[i];
                if (so.satellite == 0) continue;
                for (int k = 0; k < so.obsCount; ++k, ++entries) ++graded[so.obs[k].phaseStatus];
            }
        };
        testsupport::VrsLogScratch log;
        RunNetwork(*delf_, *zegv_, kAsRecorded, log.Path(), hook);
        std::printf("virtual at ZEGV from DELF, displacement only '%c': %ld entries, grade 1: %ld, grade 5: %ld "
                    "(master entries of status 5: %ld)\n",
                    displaceOnly, entries, graded[1], graded[5], masterFive);
        ASSERT_GT(masterFive, 0);
        EXPECT_GT(entries, 100);
        EXPECT_EQ(graded[5], 0);
        EXPECT_EQ(graded[1], entries);
    }
}

}  // namespace vrs_vrs_core_real_data_tests
