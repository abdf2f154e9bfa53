// The network filter fed with the rows of a simulated noise-free network whose
// atmosphere the models know exactly (no ionosphere; the troposphere the
// filter's own model): the float double-difference ambiguities settle on the
// true integers and no observation is rejected.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_options.h"

namespace vrs_vrs_filt_network_tests {

namespace {

constexpr int kStations = 4;

// The base tables the filter reads, kept up to date from the records.
struct BaseTables {
    double lonLat[kVrsMaxBases][2];
    Xyz ecef[kVrsMaxBases];
    double height[kVrsMaxBases] = {};
    double elevation[kVrsMaxBases][kVrsSatCount] = {};
    BaseTables()
    {
        // Marks each base as not yet placed, with a value outside any real longitude or latitude.
        for (auto& ll : lonLat) ll[0] = ll[1] = 3600.0;
    }
    // Copies the record, so it has to be called again after each SetEpoch or the filter would work
    // with the elevations of an earlier epoch. The record holds latitude before longitude in
    // radians; the table wants longitude first, in degrees.
    void Place(const VrsBase& b)
    {
        lonLat[b.id][0] = b.geodetic[1] * 180.0 / M_PI;
        lonLat[b.id][1] = b.geodetic[0] * 180.0 / M_PI;
        ecef[b.id] = b.position;
        height[b.id] = b.geodetic[2];
        for (int s = 0; s < kVrsSatCount; ++s) elevation[b.id][s] = b.elevation[s];
    }
    VrsBaseGeometry Geometry() const { return VrsBaseGeometry{lonLat, ecef, height, elevation}; }
};

VrsOptions ExactOptions() { return testsupport::TightCodeOptions(); }

} // namespace

TEST(VrsFiltNetwork, FloatDoubleDifferencesSettleOnTheTrueIntegers)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    sim::NetworkConfig config;
    config.stations = kStations;
    // Enough updates for the float ambiguities to settle within the limit checked at the end.
    config.epochs = 8;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    auto models = std::make_unique<AuxDataServer>();
    // Done before the simulator is built from the scenario, so that the simulated observations
    // follow the same atmosphere as the models.
    testsupport::UseModelAtmosphere(net.scenario, *models);
    sim::ReceiverSimulator sim(net.scenario, net.receivers);
    auto services = testsupport::SimulatedServices(sim.Scenario());
    const VrsOptions opts = ExactOptions();

    auto filter = std::make_unique<VrsFilt>();
    // Loads the full parameter set, so the single switch changed afterwards has to come after it.
    filter->SetParameters(opts, FltOptions());
    // Codes a thousand times tighter than real ones leave P with a condition
    // the simple update's subtraction cannot keep positive; the Joseph form
    // (a flt.ini switch) can.
    filter->params.josephUpdate = true;
    // Filled base by base: during epoch 0, base 1 is updated while bases 2 and 3 are still
    // unplaced.
    BaseTables tables;
    std::vector<std::unique_ptr<VrsBase>> bases;
    // The station index serves as base number too. The tables are filled by b.id and the filter is
    // called with r, so the two must agree.
    for (int r = 0; r < kStations; ++r) bases.push_back(testsupport::SimulatedBase(sim, r, r));

    log.Take();
    for (int k = 0; k < sim.EpochCount(); ++k) {
        // There is nothing to carry forward before the first epoch. Later the time step comes once
        // per epoch, ahead of the updates of all bases.
        if (k > 0) filter->TimeUpdate(net.scenario.interval, tables.Geometry(), nullptr);
        for (int r = 0; r < kStations; ++r) {
            VrsBase& b = *bases[r];
            b.SetEpoch(testsupport::SimulatedBaseEpoch(sim, r, k), opts, *services);
            tables.Place(b);
            // For each signal the code goes in before the carrier, so the clock and the other
            // shared states are already tied down when the ambiguities are estimated. Each call
            // must keep as many rows as were built; one rejected observation stops the test.
            for (const int group : {kGroupL1CA, kGroupL2P}) {
                const int signal = group == kGroupL1CA ? 0 : 1;
                VrsBatchRows code, carrier;
                const int n = b.BuildCodeObservations(VrsSatSet(), opts, code.sats, code.rows, group, false);
                ASSERT_EQ(filter->ProcessCode(code.Batch(VrsSatSet(), false), tables.Geometry(), false, true, r, true, signal), n)
                    << "epoch " << k << " base " << r << " signal " << signal;
                const int m = b.BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, carrier.sats, carrier.rows,
                                                         group, false);
                const int kept = signal == 0
                                     ? filter->ProcessL1Carrier(carrier.Batch(VrsSatSet(), true), tables.Geometry(), false, true, r)
                                     : filter->ProcessL2Carrier(carrier.Batch(VrsSatSet(), true), tables.Geometry(), false, true, r);
                ASSERT_EQ(kept, m) << "epoch " << k << " base " << r;
            }
        }
    }
    // Equal row counts do not show everything, so the log is also searched for each kind of
    // rejection text.
    for (const std::string& line : log.Take())
        EXPECT_TRUE(line.find("outlier") == std::string::npos && line.find("cycle slip") == std::string::npos &&
                    line.find("can't") == std::string::npos && line.find("No state room") == std::string::npos)
            << line;

    // Float double differences of the last epoch against the truth.
    const int last = sim.EpochCount() - 1;
    const VrsStateSpace& space = filter->space;
    double worst = 0.0;
    int count = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int r = b + 1; r < kStations; ++r)
                for (int s = 0; s < 32; ++s)
                    for (int t = s + 1; t < 32; ++t) {
                        // A negative index means the satellite has no ambiguity state at that
                        // base; such a combination is skipped below.
                        auto index = [&](int base, int sv) {
                            return signal == 0 ? space.N1Index(base, sv) : space.N2Index(base, sv);
                        };
                        const int ids[4] = {index(b, s), index(b, t), index(r, s), index(r, t)};
                        // The simulator counts satellites and signals from 1, the filter from 0.
                        const auto truth = sim::DdAmbiguity(sim, b, r, s + 1, t + 1, signal + 1, last);
                        if (!truth || ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[3] < 0) continue;
                        // Base b minus base r, satellite s minus satellite t. Offsets common to a
                        // base or to a satellite cancel, and only this combination can be compared
                        // with an integer.
                        const double dd = space.x[static_cast<unsigned>(ids[0])] -
                                          space.x[static_cast<unsigned>(ids[1])] -
                                          space.x[static_cast<unsigned>(ids[2])] + space.x[static_cast<unsigned>(ids[3])];
                        worst = std::max(worst, std::fabs(dd - static_cast<double>(*truth)));
                        ++count;
                    }
    // The largest deviation starts at 0 and would pass if nothing had been compared, so a minimum
    // number of combinations is required. Four bases give 6 pairs to draw from.
    EXPECT_GT(count, 100);
    EXPECT_LT(worst, 1e-3);
    std::printf("%d float double differences after %d epochs: largest distance from the true integer %.2e cycles "
                "(%u states)\n",
                count, sim.EpochCount(), worst, space.P.dim());
}

}  // namespace vrs_vrs_filt_network_tests
