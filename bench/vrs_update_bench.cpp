// One L1 carrier update of a base with 12 satellites while the network
// filter holds about 200 or 1000 states: the innovation, the test and the
// covariance update all grow with the state count.

#include <benchmark/benchmark.h>

#include <memory>

#include "vrs/vrs_filt.h"

namespace {

constexpr int kRows = 12;

// Float ambiguities at bases 1.. until the vector holds about `states`, then
// base 0's own states opened by a first update.
std::unique_ptr<VrsFilt> FilterWith(int states, VrsBaseBatch& batch, VrsBaseGeometry& geometry)
{
    auto f = std::make_unique<VrsFilt>();
    f->SetDefaultParameters();
    f->params.useCorrelatedTropo = false;
    VrsStateSpace& space = f->space;
    int n = 0;
    for (int b = 1; b < kVrsMaxBases && n < states; ++b)
        for (int s = 0; s < kVrsSatCount && n < states; ++s, ++n) space.n1Sets[b].Insert(s);
    space.P.Resize(static_cast<unsigned>(n));
    space.x.Resize(static_cast<unsigned>(n));
    for (unsigned i = 0; i < space.P.dim(); ++i) {
        space.x[i] = 0.0;
        for (unsigned j = 0; j <= i; ++j) space.P(i, j) = i == j ? 4.0 : 0.01;
    }
    space.UpdateStarts();
    for (int s = 0; s < kRows; ++s) batch.obs.Insert(2 * s);
    f->ProcessL1Carrier(batch, geometry, false, true, 0);
    return f;
}

void BM_VrsCarrierUpdate(benchmark::State& state)
{
    static double values[kRows], tropo[kRows], orbit[3 * kRows], pos[3 * kRows], iono[kRows], predicted[kRows],
        variances[kRows];
    for (int k = 0; k < kRows; ++k) {
        tropo[k] = 1.0 + 0.1 * k;
        iono[k] = 1.0;
        variances[k] = 1e-4;
        for (int i = 0; i < 3; ++i) orbit[3 * k + i] = pos[3 * k + i] = 0.1 * (i + 1);
    }
    static double lonLat[kVrsMaxBases][2], height[kVrsMaxBases], elevation[kVrsMaxBases][kVrsSatCount];
    static Xyz ecef[kVrsMaxBases];
    VrsBaseGeometry geometry{lonLat, ecef, height, elevation};
    VrsBaseBatch batch;
    batch.values = values;
    batch.tropoMap = tropo;
    batch.orbitPartials = orbit;
    batch.posPartials = pos;
    batch.ionoCoeffs = iono;
    batch.predicted = predicted;
    batch.variances = variances;
    auto f = FilterWith(static_cast<int>(state.range(0)), batch, geometry);
    for (auto _ : state) {
        for (int k = 0; k < kRows; ++k) values[k] = 0.01 * k;
        benchmark::DoNotOptimize(f->ProcessL1Carrier(batch, geometry, false, true, 0));
    }
    state.counters["states"] = f->space.P.dim();
}
BENCHMARK(BM_VrsCarrierUpdate)->Arg(170)->Arg(970)->Unit(benchmark::kMillisecond);

}  // namespace
