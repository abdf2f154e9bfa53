// The virtual-station epoch built from corrections computed at the model
// record's position: channels of the corrected satellites that the model
// accepts, codes and carriers against the model written out here over fixed
// satellites and fixed service models, carriers only from fixed data, the
// ambiguity warning bits, and the base-row variant.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/aux_data_server.h"
#include "support/ephemeris_source_stub.h"
#include "support/geocentric_look.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_state.h"

namespace vrs_vrs_base_gm_epoch_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kOmegaOverC = 2.4323877909897254e-13;  // per metre
constexpr double kF1 = 1575.42e6, kF2 = 1227.6e6;
constexpr double kGammaGps = (77.0 / 60.0) * (77.0 / 60.0);
constexpr double kGammaGlo = (9.0 / 7.0) * (9.0 / 7.0);
constexpr int kGloChannel = -3;
const GpsTime kT(2100, 3600.0);

using testsupport::PointSeenAt;
using testsupport::Unit;

// Satellites that stand still, so that the light-time solution ends at the
// position written here; a satellite without a position has no ephemeris.
class StillSky : public testsupport::EphemerisSourceStub {
public:
    static constexpr double kClock = 1.2e-4, kGroupDelay = -5.6e-9;  // s
    static constexpr Xyz kVelocity{1200.0, -2500.0, 900.0};

    bool GetSatPosition(int sat, const GpsTime&, Xyz* position, Xyz* velocity, double* clock, double* groupDelay,
                        int* source, int*, bool, int16_t*, Xyz*) override
    {
        const auto it = positions.find(sat);
        if (it == positions.end()) return false;
        *position = it->second;
        *velocity = kVelocity;
        *clock = kClock;
        *groupDelay = kGroupDelay;
        *source = 0;
        return true;
    }

    std::map<int, Xyz> positions;  // by host satellite number
};

// Fixed answers of the MOPS and Hopfield troposphere and the broadcast
// ionosphere; no SBAS and no IONEX data.  Another troposphere letter reaches
// the real models.
class FixedModels : public AuxDataServer {
public:
    static constexpr double kDry = 2.31, kWet = 0.12, kBroadcast = 3.1;
    static constexpr double kHopfieldDry = 2.05;

    double SlantDelayHopfield(int, const double*, const double*, double* d, double* w, double* m) override
    {
        *d = kHopfieldDry;
        *w = kWet;
        *m = 1.7;
        return kHopfieldDry + kWet;
    }

    double TropoMopsDelay(const double*, const double*, double* d, double* w, double* m, GpsTime) override
    {
        *d = kDry;
        *w = kWet;
        *m = 1.7;
        return kDry + kWet;
    }
    double IonoDelayBroadcastEx(double, double, double, double, double, double, double*, double*) override
    {
        return kBroadcast;
    }
    bool IsSbasLoaded() override { return false; }
    bool IsIonexLoaded() override { return false; }
};

double CyclesPerMetre(int sv, bool onL2)
{
    if (sv < 32) return (onL2 ? kF2 : kF1) / kC;
    const double f1 = (kGloChannel + 2848) * 562500.0;
    return (onL2 ? f1 * 7.0 / 9.0 : f1) / kC;
}

double IonoFactor(int sv, bool onL2) { return onL2 ? (sv < 32 ? kGammaGps : kGammaGlo) : 1.0; }

// What the station observes, without corrections: range, Earth rotation,
// satellite clock less the group delay (scaled by the GPS factor on L2 for
// every system), the troposphere parts, and the L1 ionosphere scaled to the
// signal, added to codes and taken from carriers.  Codes in metres, carriers
// in cycles.
double Observed(const Xyz& station, const Xyz& sat, int sv, bool onL2, bool carrier, double dry = FixedModels::kDry,
                double wet = FixedModels::kWet, double ionoL1 = FixedModels::kBroadcast)
{
    const double range = Norm(sat - station);
    const double sagnac = kOmegaOverC * (sat.x * station.y - sat.y * station.x);
    const double m =
        range + sagnac - kC * (StillSky::kClock - (onL2 ? kGammaGps : 1.0) * StillSky::kGroupDelay) + dry + wet;
    const double iono = IonoFactor(sv, onL2) * ionoL1;
    return carrier ? (m - iono) * CyclesPerMetre(sv, onL2) : m + iono;
}

// The four corrections of one satellite: codes in metres, carriers in cycles.
struct Quad {
    double codeL1, codeL2, carrL1, carrL2;
};

// Network corrections of one base: ionosphere I, troposphere T and orbit O.
struct NetworkValues {
    double iono, tropo, orbit;
    // What the network variant makes of them with the base alone.
    Quad Corrections(int sv) const
    {
        const double G = tropo + orbit, g = IonoFactor(sv, true);
        return {G + iono, G + g * iono, (G - iono) * CyclesPerMetre(sv, false),
                (G - g * iono) * CyclesPerMetre(sv, true)};
    }
};

struct Switches {
    char s[kVrsStateSwitchCount];
};
// Letters in the options' order: displaceOnly, onlyFixedMeas,
// onlyFixedForAll, onlyActiveMeas, notFixed, warnings, variant,
// interpolateIono, interpolateTropo, interpolateSbasLongTerm.
Switches Sw(const char* letters)
{
    Switches sw{};
    for (int i = 0; i < kVrsStateSwitchCount; ++i) sw.s[i] = letters[i];
    return sw;
}

constexpr const char* kGroupCodes[4] = {"1C", "1P", "2P", "2C"};

class VrsBaseGmEpoch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const double g[3] = {50.1 * kDeg, 10.2 * kDeg, 300.0};
        GeodeticToEcefWgs84(g, station_);
        model_->SetStation(16, station_);
        model_->gloChannels = &channels_;
        channels_[40 - 32] = kGloChannel;

        VrsState& st = *state_;
        st.time = kT;
        st.options.klobucharIonoEstimation = 'Y';
        st.options.tropoModelFlag = true;
        st.options.wetTropoFlag = true;
        st.options.computationalTropoModel = 'E';
        st.options.vrsXIono = st.options.vrsYIono = 1.0;
        st.options.vrsNoise = 0.02;
        st.options.filterSigmaIono = 0.1;
        st.options.sigmaIono = 0.2;
        UseBase(0);
    }

    void UseBase(int b)
    {
        VrsStateBaseBlock& base = state_->baseBlocks[b];
        base.baseId = 100 + b;
        base.longitudeDeg = 10.2;
        base.latitudeDeg = 50.1;
        base.epochTime = kT;
        base.ionoLetter = 'N';
    }

    void See(int sv, double elevationDeg, double azimuthDeg)
    {
        sky_.positions[sv + 1] = PointSeenAt(station_, elevationDeg, azimuthDeg);
    }

    // A satellite with network corrections at base 0, fixed there or float.
    void AddNetworkSat(int sv, bool fixed, const NetworkValues& v)
    {
        VrsAmbiguityBlock& amb = state_->filterBlocks[0].ambiguities;
        VrsStateCorrectionBlock& corr = state_->correctionBlocks[0];
        state_->baseBlocks[0].observedSet.Insert(sv);
        (fixed ? amb.ambFixedL1 : amb.ambFreeL1).Insert(sv);
        (fixed ? amb.ambFixedL2 : amb.ambFreeL2).Insert(sv);
        corr.l1Mask.Insert(sv);
        if (fixed) corr.l2Mask.Insert(sv);
        corr.ionoCorrection[sv] = v.iono;
        corr.tropoCorrection[sv] = v.tropo;
        corr.orbitCorrection[sv] = v.orbit;
    }

    // Held by all four smoothers of base b at kT - 2 s.
    void Track(int b, int sv, const double value[4], const double rate[4])
    {
        for (int k = 0; k < kVrsStateSlotCount; ++k) {
            VrsSmoothedSlot& slot = state_->filterBlocks[b].smoothed[k];
            slot.time = kT - 2.0;
            slot.set.Insert(sv);
            slot.value[sv] = value[k];
            slot.rate[sv] = rate[k];
        }
    }

    int Run(const Switches& sw, int row)
    {
        return model_->CreateVrsEpoch(&epoch_, &kT, state_.get(), sw.s, &sky_, &services_, row);
    }

    std::vector<int> Numbers() const
    {
        std::vector<int> n;
        for (int i = 0; i < epoch_.UsedSatellites(); ++i) n.push_back(epoch_.sats[i].satellite);
        return n;
    }

    // Codes and carriers of the channel against the model plus q; carriers
    // 0 without fixed data.
    void ExpectValues(const SatObs& so, int sv, const Quad& q, bool carriers) const
    {
        const Xyz& sat = sky_.positions.at(sv + 1);
        ASSERT_EQ(so.obsCount, 4);
        for (int g = 0; g < 4; ++g) {
            SCOPED_TRACE(kGroupCodes[g]);
            const ObsValue* v = so.FindObs(kGroupCodes[g]);
            ASSERT_NE(v, nullptr);
            const bool onL2 = g >= 2;
            EXPECT_NEAR(v->codeTime * kC, Observed(station_, sat, sv, onL2, false) + (onL2 ? q.codeL2 : q.codeL1),
                        1e-6);
            if (carriers)
                EXPECT_NEAR(v->phase, Observed(station_, sat, sv, onL2, true) + (onL2 ? q.carrL2 : q.carrL1), 1e-6);
            else
                EXPECT_EQ(v->phase, 0.0);
            EXPECT_EQ(v->phaseStatus, 5);
        }
    }

    std::uint8_t Flags(int channel, const char* code) { return epoch_.sats[channel].FindObs(code)->flags; }

    testsupport::VrsLogScratch log_;
    Xyz station_;
    VrsGloChannels channels_{};
    StillSky sky_;
    FixedModels services_;
    std::unique_ptr<VrsState> state_ = std::make_unique<VrsState>();
    std::unique_ptr<VrsBaseGM> model_ = std::make_unique<VrsBaseGM>();
    ObsEpoch epoch_;
};

TEST_F(VrsBaseGmEpoch, ChannelsOfTheCorrectedSatellitesTheModelAccepts)
{
    const NetworkValues gps{0.8, 2.4, 0.05}, floatGps{1.1, 2.2, -0.03}, glo{0.6, 2.5, 0.02};
    AddNetworkSat(2, true, gps);
    AddNetworkSat(6, false, floatGps);
    AddNetworkSat(11, true, gps);  // no ephemeris
    AddNetworkSat(19, true, gps);  // below 10 degrees
    AddNetworkSat(40, true, glo);
    See(2, 40.3, 120.4);
    See(6, 55.0, 250.0);
    See(19, 5.0, 200.0);
    See(40, 30.2, 10.6);
    state_->satTermL1[2] = 0.25, state_->satTermL2[2] = -0.5;
    state_->satTermSetL1.Insert(2), state_->satTermSetL2.Insert(2);

    epoch_.satCount = 7;  // whatever was there goes
    ASSERT_EQ(Run(Sw("NNNNNNNNNN"), -1), 3);
    EXPECT_EQ(epoch_.satCount, 3);
    EXPECT_EQ(Numbers(), (std::vector<int>{3, 7, 41}));
    EXPECT_EQ(epoch_.time, kT);
    EXPECT_TRUE(epoch_.hasPosition);
    EXPECT_EQ(epoch_.position[0], station_.x);
    EXPECT_EQ(epoch_.position[2], station_.z);

    const SatObs& s3 = epoch_.sats[0];
    EXPECT_EQ(s3.elevation, 40);
    EXPECT_EQ(s3.azimuth, 120);
    EXPECT_EQ(epoch_.sats[2].elevation, 30);
    EXPECT_EQ(epoch_.sats[2].azimuth, 11);
    const Xyz& p = sky_.positions.at(3);
    EXPECT_EQ(s3.satPosition[0], p.x);
    EXPECT_EQ(s3.satPosition[1], p.y);
    EXPECT_EQ(s3.satVelocity[2], StillSky::kVelocity.z);
    EXPECT_EQ(s3.satClock, StillSky::kClock);
    EXPECT_EQ(s3.groupDelay, StillSky::kGroupDelay);

    Quad q = gps.Corrections(2);
    q.carrL1 += 0.25, q.carrL2 -= 0.5;  // the satellite datum terms go back on fixed data
    {
        SCOPED_TRACE("G03");
        ExpectValues(s3, 2, q, true);
    }
    {
        SCOPED_TRACE("G07 float");
        ExpectValues(epoch_.sats[1], 6, floatGps.Corrections(6), false);
    }
    {
        SCOPED_TRACE("R09");
        ExpectValues(epoch_.sats[2], 40, glo.Corrections(40), true);
    }
    for (int c = 0; c < 3; ++c)
        for (const char* code : kGroupCodes) EXPECT_EQ(Flags(c, code), 0);
}

// The models that the synthesised values carry, from the state's option
// copies and switches 7 (ionosphere) and 8 (troposphere) of the call.
TEST_F(VrsBaseGmEpoch, ModelsFromTheStateOptionsAndSwitches)
{
    constexpr int kSv = 2;
    const NetworkValues v{0.8, 2.4, 0.05};
    AddNetworkSat(kSv, true, v);
    See(kSv, 40.3, 120.4);
    const Xyz& sat = sky_.positions.at(kSv + 1);
    constexpr double D = FixedModels::kDry, W = FixedModels::kWet, B = FixedModels::kBroadcast;

    struct Case {
        const char* what;
        const char* switches;
        char iono;       // klobucharIonoEstimation
        bool dryFlag;    // the always-set troposphere flag
        bool wetFlag;    // wetTropoCompensation
        char tropo;      // computationalTropoModel
        double dry, wet, ionoL1;  // what the model then holds
    };
    const Case cases[] = {
        {"all models", "NNNNNNNNNN", 'Y', true, true, 'E', D, W, B},
        {"Hopfield", "NNNNNNNNNN", 'Y', true, true, 'H', FixedModels::kHopfieldDry, W, B},
        {"no wet", "NNNNNNNNNN", 'Y', true, false, 'E', D, 0.0, B},
        {"no dry", "NNNNNNNNNN", 'Y', false, true, 'E', 0.0, W, B},
        {"troposphere interpolated", "NNNNNNNNYN", 'Y', true, true, 'E', 0.0, 0.0, B},
        {"ionosphere interpolated", "NNNNNNNYNN", 'Y', true, true, 'E', D, W, 0.0},
        {"no ionosphere model", "NNNNNNNNNN", 'N', true, true, 'E', D, W, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_->options.klobucharIonoEstimation = c.iono;
        state_->options.tropoModelFlag = c.dryFlag;
        state_->options.wetTropoFlag = c.wetFlag;
        state_->options.computationalTropoModel = c.tropo;
        ASSERT_EQ(Run(Sw(c.switches), -1), 1);
        const Quad q = v.Corrections(kSv);
        const SatObs& so = epoch_.sats[0];
        EXPECT_NEAR(so.FindObs("1C")->codeTime * kC,
                    Observed(station_, sat, kSv, false, false, c.dry, c.wet, c.ionoL1) + q.codeL1, 1e-6);
        EXPECT_NEAR(so.FindObs("2P")->codeTime * kC,
                    Observed(station_, sat, kSv, true, false, c.dry, c.wet, c.ionoL1) + q.codeL2, 1e-6);
        EXPECT_NEAR(so.FindObs("1P")->phase, Observed(station_, sat, kSv, false, true, c.dry, c.wet, c.ionoL1) + q.carrL1,
                    1e-6);
        EXPECT_NEAR(so.FindObs("2C")->phase, Observed(station_, sat, kSv, true, true, c.dry, c.wet, c.ionoL1) + q.carrL2,
                    1e-6);
    }
}

// The warning bits of switch 5 and the datum-term rule of switch 4 'P', for
// one satellite fixed at the base.
TEST_F(VrsBaseGmEpoch, WarningBitsAndCarriersOfTheNetworkVariant)
{
    constexpr int kSv = 2;
    const NetworkValues v{0.8, 2.4, 0.05};
    AddNetworkSat(kSv, true, v);
    See(kSv, 40.3, 120.4);
    state_->satTermL1[kSv] = 0.25, state_->satTermL2[kSv] = -0.5;

    // Marker bits: ambChangedL1, ambChangedL2, ambNewL1, ambNewL2.
    struct Case {
        const char* what;
        const char* switches;
        unsigned markers;
        bool termL1, termL2;  // satTermSetL1, satTermSetL2 hold the satellite
        std::uint8_t flagsL1, flagsL2;
        bool carriers;
    };
    const Case cases[] = {
        {"warnings off", "NNNNNNNNNN", 0xF, false, false, 0x00, 0x00, true},
        {"no marker", "NNNNNYNNNN", 0x0, true, true, 0x00, 0x00, true},
        {"changed L1", "NNNNNYNNNN", 0x1, true, true, 0x80, 0x00, true},
        {"changed L2", "NNNNNYNNNN", 0x2, true, true, 0x00, 0x80, true},
        {"new L1", "NNNNNYNNNN", 0x4, true, true, 0x40, 0x00, true},
        {"new L2", "NNNNNYNNNN", 0x8, true, true, 0x00, 0x40, true},
        {"all markers", "NNNNNYNNNN", 0xF, true, true, 0xC0, 0xC0, true},
        {"no L1 datum term", "NNNNNYNNNN", 0x0, false, true, 0x40, 0x00, true},
        {"no L2 datum term, 4 P", "NNNNPYNNNN", 0x0, true, false, 0x00, 0x40, false},
        {"both datum terms, 4 P", "NNNNPYNNNN", 0x0, true, true, 0x00, 0x00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VrsSatSet* markers[4] = {&state_->ambChangedL1, &state_->ambChangedL2, &state_->ambNewL1,
                                 &state_->ambNewL2};
        for (int k = 0; k < 4; ++k) *markers[k] = (c.markers >> k) & 1u ? VrsSatSet(1u << kSv, 0u) : VrsSatSet();
        state_->satTermSetL1 = c.termL1 ? VrsSatSet(1u << kSv, 0u) : VrsSatSet();
        state_->satTermSetL2 = c.termL2 ? VrsSatSet(1u << kSv, 0u) : VrsSatSet();

        ASSERT_EQ(Run(Sw(c.switches), -1), 1);
        Quad q = v.Corrections(kSv);
        q.carrL1 += c.termL1 ? 0.25 : 0.0;
        q.carrL2 += c.termL2 ? -0.5 : 0.0;
        ExpectValues(epoch_.sats[0], kSv, q, c.carriers);
        EXPECT_EQ(Flags(0, "1C"), c.flagsL1);
        EXPECT_EQ(Flags(0, "1P"), c.flagsL1);
        EXPECT_EQ(Flags(0, "2P"), c.flagsL2);
        EXPECT_EQ(Flags(0, "2C"), c.flagsL2);
    }
}

// Base row 2 gives its own values, less its ambiguity terms, with carriers
// only where no datum ambiguity stands, and warnings from its own events.
TEST_F(VrsBaseGmEpoch, BaseRowVariant)
{
    UseBase(2);
    const double value[4] = {20.0, 21.0, 1000.0, 800.0}, rate[4] = {0.5, 0.0, 3.0, 3.0};
    Track(2, 2, value, rate);
    Track(2, 6, value, rate);
    VrsStateFilterBlock& fb = state_->filterBlocks[2];
    fb.ambiguities.ambFixedL1.Insert(2), fb.ambiguities.ambFixedL2.Insert(2);
    fb.ambiguities.ambDatumL1.Insert(6), fb.ambiguities.ambFixedL2.Insert(6);
    fb.ambiguities.ambL1[2] = 7.0, fb.ambiguities.ambL2[2] = -4.0;
    fb.ambEventsL1.Insert(2);
    fb.ambEventsL2.Insert(6);
    state_->ambNewL1.Insert(2);  // network-wide marks count only without a row
    See(2, 40.3, 120.4);
    See(6, 55.0, 250.0);
    // The network has satellite 9 only.
    AddNetworkSat(9, true, {0.8, 2.4, 0.05});
    See(9, 35.0, 300.0);

    struct Case {
        int row;
        std::vector<int> numbers;
    };
    const Case cases[] = {{2, {3, 7}}, {-1, {10}}, {64, {10}}, {63, {}}, {16, {}}, {-2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Run(Sw("NNNNNYNNNN"), c.row), static_cast<int>(c.numbers.size()));
        EXPECT_EQ(Numbers(), c.numbers);
        EXPECT_EQ(epoch_.time, kT);
    }

    ASSERT_EQ(Run(Sw("NNNNNYNNNN"), 2), 2);
    // Smoothed values at kT: code L1 21, code L2 21, carriers 1006 and 806.
    ExpectValues(epoch_.sats[0], 2, {21.0, 21.0, 1006.0 - 7.0, 806.0 + 4.0}, true);
    ExpectValues(epoch_.sats[1], 6, {21.0, 21.0, 0.0, 0.0}, false);
    EXPECT_EQ(Flags(0, "1C"), 0x80);
    EXPECT_EQ(Flags(0, "2P"), 0x00);
    EXPECT_EQ(Flags(1, "1P"), 0x00);
    EXPECT_EQ(Flags(1, "2C"), 0x80);
}

// Switch 6 names the network variant: N from the network corrections, S from
// the smoothers of satellites in the ambiguity sets, A from any smoothed one.
TEST_F(VrsBaseGmEpoch, VariantLetterChoosesTheCorrections)
{
    const double value[4] = {20.0, 21.0, 1000.0, 800.0}, rate[4] = {0.0, 0.0, 0.0, 0.0};
    AddNetworkSat(3, true, {0.8, 2.4, 0.05});
    Track(0, 5, value, rate);
    Track(0, 9, value, rate);
    state_->filterBlocks[0].ambiguities.ambFixedL1.Insert(9);
    state_->filterBlocks[0].ambiguities.ambFixedL2.Insert(9);
    for (int sv : {3, 5, 9}) See(sv, 45.0, 30.0 * sv);

    struct Case {
        char variant;
        std::vector<int> numbers;
    };
    const Case cases[] = {{'N', {4}}, {'S', {10}}, {'A', {6, 10}}, {'X', {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        Switches sw = Sw("NNNNYNNNNN");
        sw.s[6] = c.variant;
        EXPECT_EQ(Run(sw, -1), static_cast<int>(c.numbers.size()));
        EXPECT_EQ(Numbers(), c.numbers);
    }
}

TEST_F(VrsBaseGmEpoch, KeepsTheFirstSatellitesThatFit)
{
    const double value[4] = {20.0, 21.0, 1000.0, 800.0}, rate[4] = {0.0, 0.0, 0.0, 0.0};
    VrsAmbiguityBlock& amb = state_->filterBlocks[0].ambiguities;
    std::vector<int> expected;
    for (int sv = 0; sv < 30; ++sv) {
        Track(0, sv, value, rate);
        amb.ambFixedL1.Insert(sv), amb.ambFixedL2.Insert(sv);
        See(sv, 20.0 + sv, 12.0 * sv);
        if (sv < ObsEpoch::kMaxSatellites) expected.push_back(sv + 1);
    }
    EXPECT_EQ(Run(Sw("NNNNNNNNNN"), 0), ObsEpoch::kMaxSatellites);
    EXPECT_EQ(Numbers(), expected);
}

TEST_F(VrsBaseGmEpoch, MissingInputsGiveAnEmptyEpoch)
{
    AddNetworkSat(2, true, {0.8, 2.4, 0.05});
    See(2, 40.3, 120.4);
    const Switches sw = Sw("NNNNNNNNNN");
    ASSERT_EQ(Run(sw, -1), 1);
    EXPECT_EQ(model_->CreateVrsEpoch(&epoch_, &kT, nullptr, sw.s, &sky_, &services_, -1), 0);
    EXPECT_EQ(epoch_.satCount, 0);
    EXPECT_EQ(model_->CreateVrsEpoch(&epoch_, &kT, state_.get(), sw.s, nullptr, &services_, -1), 0);
    EXPECT_EQ(model_->CreateVrsEpoch(nullptr, &kT, state_.get(), sw.s, &sky_, &services_, -1), 0);
}

}  // namespace

}  // namespace vrs_vrs_base_gm_epoch_tests
