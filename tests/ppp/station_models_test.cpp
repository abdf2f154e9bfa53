// The per-station observation models on a simulated epoch, against formulas
// written here: Sagnac term, dry zenith delay above the geoid, Hopfield wet
// zenith delay and Chao mapping.

#include <gtest/gtest.h>

#include <cmath>

#include "models/station_models.h"
#include "services/aux_data_server.h"
#include "support/receiver_simulator.h"

namespace ppp_station_models_tests {

namespace {

constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};
constexpr double kOmega = 7.2921151467e-5;
constexpr double kC = 299792458.0;

struct SimEpoch {
    EpochBlock block;
    StationPosition station;
    SvSet usable{};
};

// The first epoch of a GPS sky as rows: satellite positions and geometric
// ranges from the simulator's truth; every satellite usable.
SimEpoch MakeEpoch()
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.epochs = 1;
    sim::ReceiverConfig rc;
    for (int i = 0; i < 3; ++i) rc.position[i] = kStation[i];
    const sim::ReceiverSimulator simulator(s, {rc});
    SimEpoch e;
    e.station.SetEcef(kStation[0], kStation[1], kStation[2]);
    for (const sim::SatTruth& t : simulator.Truth(0, 0).sats) {
        if (e.block.rowCount == EpochBlock::kMaxRows) break;
        const int i = e.block.rowCount++;
        EpochSatRow& row = e.block.rows[i];
        row.slot = t.sat - 1;
        for (int k = 0; k < 3; ++k) row.satPosition[k] = t.satPosition[k];
        row.geometricRange = t.range;
        e.block.order[e.block.orderCount++] = i;
        e.usable.Set(static_cast<std::uint16_t>(row.slot));
    }
    return e;
}

} // namespace

TEST(StationModels, SagnacTerm)
{
    SimEpoch e = MakeEpoch();
    ASSERT_GT(e.block.rowCount, 5);
    const EpochBlock before = e.block;
    // The last row is not usable and keeps its range.
    const int last = e.block.rowCount - 1;
    SvSet usable = e.usable;
    usable.Reset(static_cast<std::uint16_t>(e.block.rows[last].slot));
    ApplySagnac(e.block, e.station, usable);
    for (int i = 0; i < last; ++i) {
        const EpochSatRow& r = before.rows[i];
        const double term = (r.satPosition[0] * kStation[1] - r.satPosition[1] * kStation[0]) * kOmega / kC;
        // A range of 2e7 m carries 4e-9 m per unit in the last place.
        EXPECT_NEAR(e.block.rows[i].geometricRange - r.geometricRange, term, 1e-8) << "row " << i;
    }
    EXPECT_EQ(e.block.rows[last].geometricRange, before.rows[last].geometricRange);
}

TEST(StationModels, TroposphereZenithDelaysAndChaoMapping)
{
    AuxDataServer services;
    SimEpoch e = MakeEpoch();
    const double h = e.station.height;
    const double geoid = services.GetGeoidUndulation(e.station.latitude, e.station.longitude);

    // The standard atmosphere's dry delay is taken at the height above the
    // geoid, not the ellipsoid.
    ASSERT_GT(std::fabs(geoid), 5.0);
    const double dry = DryZenithDelay(services, e.station);
    EXPECT_DOUBLE_EQ(dry, services.ZenithDryDelayStdAtm(h - geoid) * kC);
    EXPECT_GT(dry, 2.2);
    EXPECT_LT(dry, 2.5);
    // Hopfield wet delay of a 12000 m layer at 293 K and 10 hPa.
    const double hopfield = 1e-6 / 5.0 * (-12.96 * 10.0 / 293.0 + 3.718e5 * 10.0 / (293.0 * 293.0)) * 12000.0 *
                            std::pow(1.0 - h / 12000.0, 5.0);
    const double wet = WetZenithDelay(services, e.station);
    EXPECT_NEAR(wet, hopfield, 1e-3);

    for (bool compensation : {false, true}) {
        SimEpoch run = MakeEpoch();
        ApplyTroposphere(run.block, run.station, run.usable, dry, wet, compensation, services);
        for (int i = 0; i < run.block.rowCount; ++i) {
            // Chao's mappings of the geocentric elevation, satellite seen
            // from the station (a swapped pair looks from the satellite).
            const EpochSatRow& r = e.block.rows[i];
            const double d[3] = {r.satPosition[0] - kStation[0], r.satPosition[1] - kStation[1],
                                 r.satPosition[2] - kStation[2]};
            const double norm = std::sqrt(kStation[0] * kStation[0] + kStation[1] * kStation[1] +
                                          kStation[2] * kStation[2]);
            const double sinEl = (d[0] * kStation[0] + d[1] * kStation[1] + d[2] * kStation[2]) /
                                 (r.geometricRange * norm);
            const double tanEl = sinEl / std::sqrt(1.0 - sinEl * sinEl);
            const double md = 1.0 / (sinEl + 0.00143 / (tanEl + 0.0445));
            const double mw = 1.0 / (sinEl + 0.00035 / (tanEl + 0.017));
            const double added = run.block.rows[i].geometricRange - e.block.rows[i].geometricRange;
            EXPECT_NEAR(run.block.rows[i].wetDelay, mw * wet, 1e-9) << "row " << i;
            EXPECT_NEAR(added, md * dry + (compensation ? mw * wet : 0.0), 1e-8) << "row " << i;
        }
    }
}

namespace {

class FixedPco : public AuxDataServer {
public:
    int station = -1;
    bool GetPcoRangeCorr(int s, int, double* l1, double* l2, bool) override
    {
        station = s;
        *l1 = 0.10;
        *l2 = 0.04;
        return true;
    }
};

} // namespace

TEST(StationModels, GeometryWithSagnacMatchesTheSimulatedRange)
{
    const SimEpoch truth = MakeEpoch();
    for (bool antenna : {false, true}) {
        SimEpoch e = MakeEpoch();
        FixedPco services;
        ComputeGeometry(e.block, e.station, e.usable, antenna ? &services : nullptr);
        ApplySagnac(e.block, e.station, e.usable);
        for (int i = 0; i < e.block.rowCount; ++i) {
            const EpochSatRow& r = e.block.rows[i];
            // The simulator turns the satellite by the Earth's rotation over
            // the flight; the first-order term leaves (omega tau)^2 r, 1 mm.
            EXPECT_NEAR(r.geometricRange, truth.block.rows[i].geometricRange, 0.01) << "row " << i;
            EXPECT_NEAR(std::hypot(r.lineOfSight[0], r.lineOfSight[1], r.lineOfSight[2]), 1.0, 1e-12);
            EXPECT_NEAR(r.carrier2RangeCorrection, antenna ? 0.06 : 0.0, 1e-12);
        }
        EXPECT_EQ(services.station, antenna ? 1 : -1);
    }
}

// GLONASS rows take the conventional body offset (0.545 m against x) under
// the nominal yaw, written out here from its definition; GPS rows, rows not
// usable and a satellite with its own antenna record keep their ranges.
TEST(StationModels, ConventionalGlonassOffsetOnlyWhereNoRecordSaysOtherwise)
{
    SimEpoch e = MakeEpoch();
    ASSERT_GT(e.block.rowCount, 5);
    for (int i = 0; i < 4; ++i) {
        e.usable.Reset(static_cast<std::uint16_t>(e.block.rows[i].slot));
        e.block.rows[i].slot = 64 + i;
        e.usable.Set(static_cast<std::uint16_t>(64 + i));
    }
    e.usable.Reset(67);
    AuxDataServer services;
    SatAntennaInfo own{};
    services.SetSatAntenna(66 - 31, &own, 2);
    services.SetEpoch(GpsTime(1590, 349200.0));
    services.SetStationPosition(1, kStation[0], kStation[1], kStation[2]);
    const EpochBlock before = e.block;
    ApplyConventionalGlonassOffset(e.block, e.usable, services);

    const CorrectionModels& m = services.Models();
    ASSERT_TRUE(m.sunValid);
    for (int i = 0; i < e.block.rowCount; ++i) {
        const EpochSatRow& r = before.rows[i];
        const double moved = e.block.rows[i].geometricRange - r.geometricRange;
        if (r.slot != 64 && r.slot != 65) {
            EXPECT_EQ(moved, 0.0) << "slot " << r.slot;
            continue;
        }
        const double* p = r.satPosition;
        const double rp = std::hypot(p[0], p[1], p[2]);
        const double z[3] = {-p[0] / rp, -p[1] / rp, -p[2] / rp};
        const double t[3] = {m.sun[0] - p[0], m.sun[1] - p[1], m.sun[2] - p[2]};
        double y[3] = {z[1] * t[2] - z[2] * t[1], z[2] * t[0] - z[0] * t[2], z[0] * t[1] - z[1] * t[0]};
        const double yn = std::hypot(y[0], y[1], y[2]);
        for (double& v : y) v /= yn;
        const double x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = p[k] - 0.545 * x[k] - kStation[k];
            b[k] = p[k] - kStation[k];
        }
        EXPECT_NEAR(moved, std::hypot(a[0], a[1], a[2]) - std::hypot(b[0], b[1], b[2]), 1e-6) << "slot " << r.slot;
        EXPECT_NE(moved, 0.0);
    }
}

}  // namespace ppp_station_models_tests
