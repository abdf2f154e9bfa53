// Prefit rows of reference stations against the exact truth of a simulated
// network whose atmosphere the models do not know: a troposphere scaled per
// station and an ionosphere with gradients over the network.  What is left
// in a prefit value must be exactly the terms the truth names.

#include <cmath>
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_options.h"

namespace vrs_vrs_base_network_tests {

namespace {

// Builds a simulated four-station network, runs each station's epochs through VrsBase and compares
// the resulting rows with values computed from the simulator's truth. NetworkCase sets up the
// network, the simulator and the GLONASS channel table that the bases point to. Both tests make a
// base, give it the channels, set an epoch, then build a group's code rows before its carrier
// rows. The first checks undifferenced rows term by term; the second differences them between
// stations and satellites so that clocks and offsets drop out. Both accept at most a millimetre of
// deviation.
constexpr double kC = 299792458.0;
constexpr double kGpsF1 = 1575.42e6;
// Squared ratio of the GPS L1 and L2 frequencies, about 1.6469: ionospheric delay grows with
// 1/f^2, so 1 m on L1 is 1.65 m on L2.
constexpr double kGammaModel = (77.0 / 60.0) * (77.0 / 60.0);

struct NetworkCase {
    sim::ReferenceNetwork net;
    std::unique_ptr<sim::ReceiverSimulator> sim;
    VrsGloChannels channels{};

    NetworkCase()
    {
        sim::NetworkConfig config;
        config.glonass = true;
        config.epochs = 3;
        config.interval = 300.0;
        net = sim::MakeReferenceNetwork(config);
        net.scenario.ionoExponential = true;   // the broadcast variant the services compute
        net.scenario.ionoField = sim::IonoField{true, 55.45, 11.80, 0.2, -0.15, 3.0};
        // No two stations get the same value, so the troposphere error does not cancel when
        // stations are differenced.
        const double tropo[4] = {0.04, -0.03, 0.0, 0.06};
        for (int r = 0; r < 4; ++r) {
            net.receivers[r].tropoDifferential = tropo[r];
            net.receivers[r].clockOffset = 1e-4 * (r - 1);
        }
        // The simulator takes the scenario and receivers here, so the settings above have to be
        // complete first.
        sim = std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
        channels.fill(99);   // unknown
        // Satellite 33 goes to slot 0 and 64 to slot 31; the tests count satellites from zero and
        // therefore index with s - 32.
        for (int sat = 33; sat <= 64; ++sat) channels[sat - 33] = sim->Store().GetGloChannel(sat);
    }
};

VrsOptions TruthOptions()
{
    // Smoothing stays off because the expected values are computed from a single epoch's truth.
    VrsOptions o;
    o.klobucharIonoEstimation = 'Y';
    o.wetTropoCompensation = 'Y';
    o.useCodeSmoothingCorrections = 'N';
    o.computationalTropoModel = 'N';
    o.useGlonass = 'Y';
    return o;
}

// Band of a group and the satellite's true frequency on it.
double TrueFrequency(const sim::SatTruth& st, int band) { return kC / st.wavelength[band]; }

// Code and carrier hold the largest absolute deviations in metres; the row count and channel set
// guard against passing on too little data.
struct Deviations {
    double code = 0, carrier = 0, dd = 0;
    int rows = 0, ddCount = 0;
    std::set<int> gloChannels;
};

} // namespace

// code - model = c dtr + (T - T_model) + (I - I_model) plus the group delay the
// model scales by (77/60)^2 for every satellite; carrier - model, in metres,
// = lambda N + c dtr - (model's group-delay term) + (T - T_model) - (I - I_model)
// - the epoch's common code offset.  Both bands, GPS and GLONASS.
TEST(VrsBaseNetwork, PrefitRowsLeaveExactlyTheTruthTerms)
{
    NetworkCase c;
    const VrsOptions opts = TruthOptions();
    auto services = testsupport::SimulatedServices(c.sim->Scenario());
    Deviations d;
    for (int r = 0; r < 4; ++r) {
        auto base = testsupport::SimulatedBase(*c.sim, r, r);
        // The base holds a pointer to the table, so c must outlive it; it is set before SetEpoch.
        base->gloChannels = &c.channels;
        for (int k = 0; k < c.sim->EpochCount(); ++k) {
            const sim::EpochTruth& et = c.sim->Truth(r, k);
            base->SetEpoch(testsupport::SimulatedBaseEpoch(*c.sim, r, k), opts, *services);
            for (const int group : {kGroupL1CA, kGroupL2P}) {
                const int band = group == kGroupL1CA ? 0 : 1;
                VrsSatSet codeSats, carrierSats;
                VrsObsRows code, carrier;
                const int nCode = base->BuildCodeObservations(VrsSatSet(), opts, codeSats, code, group, false);
                const int nCarr = base->BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, carrierSats, carrier,
                                                                 group, false);
                ASSERT_GT(nCode, 10);
                // The counts must agree because u, counted over the code satellites, also indexes
                // the carrier rows.
                ASSERT_EQ(nCarr, nCode);
                // Rows are packed in satellite order: if the set holds 2, 5 and 9, their values
                // sit at 0, 1 and 2.
                int u = 0;
                for (int s = 0; s < kVrsSatCount; ++s) {
                    if (!codeSats.Contains(s)) continue;
                    const sim::SatTruth* st = sim::FindSatTruth(*c.sim, r, k, s + 1);
                    ASSERT_NE(st, nullptr);
                    const bool glonass = s >= 32;
                    if (glonass) d.gloChannels.insert(c.channels[s - 32]);
                    const double f = TrueFrequency(*st, band);
                    const double ionoTrue = st->ionoL1 * (kGpsF1 / f) * (kGpsF1 / f);
                    // On the second band GLONASS scales by (9/7)^2, about 1.6531, rather than the
                    // GPS 1.6469.
                    const double modelScale = band == 0 ? 1.0 : glonass ? (9.0 / 7.0) * (9.0 / 7.0) : kGammaModel;
                    const double ionoModel = base->ionoKlob[s] * modelScale;
                    const double tropoModel = base->tropoDry[s] + base->tropoWet[s];
                    const double gModel = band == 0 ? 1.0 : kGammaModel;
                    // For GPS this equals the model's term and cancels in the code. For GLONASS a
                    // part remains: on channel 0 of the first band (1602 MHz) the factor is 0.967
                    // against the model's 1, leaving -0.033 of c times the delay.
                    const double groupTrue = kC * st->groupDelay * (kGpsF1 / f) * (kGpsF1 / f);
                    // Clock and troposphere do not depend on frequency and enter code and carrier
                    // with the same sign.
                    const double common = kC * et.clock + (st->tropo - tropoModel);
                    const double codeExpected =
                        common + (ionoTrue - ionoModel) + groupTrue - kC * gModel * st->groupDelay;
                    // The code value has the common offset taken out, so it is added back before
                    // comparing.
                    d.code = std::max(d.code, std::fabs(code.value[u] + base->carrierCodeOffset - codeExpected));
                    // The ionosphere changes sign because it advances the carrier while delaying
                    // the code.
                    const double carrierExpected = common - (ionoTrue - ionoModel) - kC * gModel * st->groupDelay -
                                                   base->carrierCodeOffset;
                    const double lambda = st->wavelength[band];
                    // Carrier rows are in cycles, so the true ambiguity is removed before scaling
                    // to metres.
                    const double carrierMetres =
                        (carrier.value[u] - static_cast<double>(st->ambiguity[band])) * lambda;
                    d.carrier = std::max(d.carrier, std::fabs(carrierMetres - carrierExpected));
                    ++d.rows;
                    ++u;
                }
            }
        }
    }
    EXPECT_GT(d.rows, 200);
    EXPECT_LT(d.code, 1e-3);
    EXPECT_LT(d.carrier, 1e-3);
    // Several channels must occur, since a single one would not show that wavelengths are chosen
    // per satellite.
    EXPECT_GE(d.gloChannels.size(), 3u);
    std::string channels;
    for (const int k : d.gloChannels) channels += " " + std::to_string(k);
    std::printf("%d rows: code prefit %.2e m, carrier prefit %.2e m from the truth terms; GLONASS channels%s\n",
                d.rows, d.code, d.carrier, channels.c_str());
}

// Differenced between two stations and two GPS satellites, a carrier prefit
// is the true double-difference ambiguity plus the double-differenced
// atmosphere the models missed.
TEST(VrsBaseNetwork, DoubleDifferencedCarrierPrefitIsTheTrueAmbiguity)
{
    NetworkCase c;
    const VrsOptions opts = TruthOptions();
    auto services = testsupport::SimulatedServices(c.sim->Scenario());
    const int k = 1;
    std::unique_ptr<VrsBase> bases[4];
    VrsObsRows rows[4][2];
    VrsSatSet sats[4][2];
    for (int r = 0; r < 4; ++r) {
        bases[r] = testsupport::SimulatedBase(*c.sim, r, r);
        bases[r]->gloChannels = &c.channels;
        bases[r]->SetEpoch(testsupport::SimulatedBaseEpoch(*c.sim, r, k), opts, *services);
        for (int band = 0; band < 2; ++band) {
            // The code rows are discarded; only the carrier rows and their satellite sets are used
            // below.
            VrsObsRows codeRows;
            VrsSatSet codeSats;
            const int group = band == 0 ? kGroupL1CA : kGroupL2P;
            bases[r]->BuildCodeObservations(VrsSatSet(), opts, codeSats, codeRows, group, false);
            bases[r]->BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, sats[r][band], rows[r][band], group,
                                               false);
        }
    }
    // Ordinal turns a satellite into its row position, so callers first check that the set
    // contains it.
    auto value = [&](int r, int band, int s) { return rows[r][band].value[sats[r][band].Ordinal(s)]; };
    // Leaves out clock, group delay and code offset: the station terms cancel between satellites,
    // the satellite terms between stations.
    auto modelled = [&](int r, int band, int s) {
        const VrsBase& b = *bases[r];
        return b.tropoDry[s] + b.tropoWet[s] - b.ionoKlob[s] * (band == 0 ? 1.0 : kGammaModel);
    };
    double worst = 0.0;
    int count = 0;
    for (int band = 0; band < 2; ++band)
        for (int b = 0; b < 4; ++b)
            for (int r = b + 1; r < 4; ++r)
                for (int s = 0; s < 32; ++s)
                    for (int t = s + 1; t < 32; ++t) {
                        // A double difference needs both satellites at both stations.
                        const VrsSatSet both = VrsSatSetBoth(sats[b][band], sats[r][band]);
                        if (!both.Contains(s) || !both.Contains(t)) continue;
                        const auto n = sim::DdAmbiguity(*c.sim, b, r, s + 1, t + 1, band + 1, k);
                        const auto atmosphere = sim::DdCarrierAtmosphere(*c.sim, b, r, s + 1, t + 1, band + 1, k);
                        ASSERT_TRUE(n && atmosphere);
                        // Differencing in cycles works because GPS satellites share one wavelength
                        // per band, which is why s and t stop at 32.
                        const double dd = value(b, band, s) - value(b, band, t) - value(r, band, s) + value(r, band, t);
                        const double ddModel =
                            modelled(b, band, s) - modelled(b, band, t) - modelled(r, band, s) + modelled(r, band, t);
                        const double lambda = band == 0 ? kC / kGpsF1 : kC / 1227.6e6;
                        // One wrong cycle would show as about 0.19 m on L1, far above the limit.
                        worst = std::max(worst, std::fabs((dd - static_cast<double>(*n)) * lambda -
                                                          (*atmosphere - ddModel)));
                        ++count;
                    }
    // Twelve combinations of station pair and band with five common satellites each would already
    // give 120.
    EXPECT_GT(count, 100);
    EXPECT_LT(worst, 1e-3);
    std::printf("%d GPS double differences: largest deviation from the true ambiguity and atmosphere %.2e m\n", count,
                worst);
}

}  // namespace vrs_vrs_base_network_tests
