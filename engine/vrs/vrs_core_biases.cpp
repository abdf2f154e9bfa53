// Network-wide ionosphere terms: the per-base code biases estimated from the
// code-pair ionosphere, the filter's ionosphere noise scaled by the broadcast
// model, and the diagnostics of the ionosphere and ambiguity states.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/constants.h"
#include "platform/platform.h"
#include "services/aux_data_server.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_log.h"

namespace {

// The scale parameter leaves the broadcast model neither ignored nor blown up.
constexpr double kMinIonoScale = 0.25;
constexpr double kMaxIonoScale = 1.5;
constexpr double kCodeBiasVariance = 2.0;  // m^2, each parameter's measurement variance
// The broadcast model's night-time floor, 5 ns of delay.
constexpr double kKlobucharFloor = 5e-9 * gnss::kSpeedOfLight;  // m
// Below a record with an IONEX ionosphere the filter needs little noise.
constexpr double kIonexSigmaShare = 0.1;

const VrsBase* FirstInUse(const std::array<VrsBase, kVrsMaxBases>& bases)
{
    for (const VrsBase& b : bases)
        if (b.id != -1) return &b;
    return nullptr;
}

// Variance of the sum of the given states (cross terms counted twice).
double SumVariance(const VrsStateCovariance& P, const int* index, int n)
{
    double var = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) var += P(static_cast<unsigned>(index[i]), static_cast<unsigned>(index[j]));
    return var;
}

} // namespace

void VrsCore::EstimateIonoCodeBiases()
{
    VrsIonoNormals n(kVrsIonoColumns);
    VrsIonoRhs b(static_cast<int>(kVrsIonoColumns));
    for (unsigned i = 0; i < kVrsIonoColumns; ++i) {
        b[i] = 0.0;
        for (unsigned j = 0; j <= i; ++j) n(i, j) = 0.0;
    }
    for (int i = 0; i < kVrsMaxBases; ++i)
        if (bases[i].AddIonoCodeEquations(i, n, b, vrsOptions) == 0) n(i + 2, i + 2) = 1.0;
    // Weak priors: scale 1 and offset 0 when the codes say nothing.
    b[0] += 1.0;
    n(0, 0) += 2.0;
    n(1, 1) += 2.0;
    if (!n.Invert()) return;
    VrsIonoRhs p(static_cast<int>(kVrsIonoColumns));
    p.SetProduct(n, b);
    for (unsigned k = 0; k < kVrsIonoColumns; ++k)
        if (!std::isfinite(p[k])) return;
    p[0] = std::clamp(p[0], kMinIonoScale, kMaxIonoScale);
    double smoothed[kVrsCodeBiasParams] = {};
    for (int k = 0; k < kVrsCodeBiasParams; ++k) {
        VrsWeightSmoother& s = codeBiasSmoothers[k];
        s.measurementVariance = kCodeBiasVariance;
        smoothed[k] = VrsUpdateWeightSmoother(s, p[static_cast<unsigned>(k)], currentTime);
    }
    // The estimate is in the L1 ionosphere's scale; the base's code bias is
    // the L2 code's share of it, which the base's L2 code rows take off.
    for (int k = 2; k < kVrsCodeBiasParams; ++k) bases[k - 2].codeBias = -(1.0 - gnss::kGammaGps) * smoothed[k];
}

void VrsCore::PseudoKlobucharScaling(AuxDataServerBase& services)
{
    if (vrsOptions.performPseudoKlobucharScaling != 'Y') return;
    const VrsBase* first = FirstInUse(bases);
    const double lat = first ? first->geodetic[0] : 0.0;
    const double lon = first ? first->geodetic[1] : 0.0;
    double vertical = 0.0, obliquity = 0.0;
    const double d = services.IonoDelayBroadcastEx(lat, lon, gnss::kHalfPi, gnss::kHalfPi, 0.0,
                                                   currentTime.GetSecOfWeek(), &vertical, &obliquity);
    // A model that gives no number leaves the noise as it was.
    if (!std::isfinite(d)) return;
    const FltOptions& f = fltOptions;
    double sigma = std::max(f.sigmaIono - kKlobucharFloor, 0.0) + d;
    double sigmaX = std::max(f.sigmaIonoX - kKlobucharFloor, 0.0) + d;
    double sigmaV = f.sigmaIonoV * d / kKlobucharFloor;
    if (vrsOptions.ionoXPseudoKlobucharScaling == 'N') sigmaX = f.sigmaIonoX;
    if (vrsOptions.ionoVPseudoKlobucharScaling == 'N') sigmaV = f.sigmaIonoV;
    if (first && !first->ionexSet.Empty()) sigma = kIonexSigmaShare * f.sigmaIono;
    filt.SetIonoScaling(sigma, f.tauIono, sigmaX, sigmaV, f.tauIonoForSecondOrder);
}

void VrsCore::DumpIonoEstimates(const VrsStateSpace& space, const GpsTime& t)
{
    if (!VrsIsDebugFiles()) return;
    if (!ionoEstimateFile)
        ionoEstimateFile.reset(std::fopen(plat::JoinPath(workFolder, "codeL1.prEst").c_str(), "w"));
    std::FILE* file = ionoEstimateFile.get();
    if (file == nullptr) return;
    std::fprintf(file, "\n##NewEstimate: %d %g\n", t.GetWeek(), t.GetSecOfWeek());
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!space.ionoSats[b].Contains(s)) continue;
            // The model has a base-satellite state and, when on, its rate
            // state; no satellite-common ionosphere state.
            int index[2] = {space.IonoIndex(b, s), space.Iono2Index(b, s)};
            const int n = index[1] >= 0 ? 2 : 1;
            if (index[0] < 0) continue;
            const double var = SumVariance(space.P, index, n);
            std::fprintf(file, "Base: %2d Sat: %2d Iono: %12.4lf\n", b, s, std::sqrt(std::max(var, 0.0)));
        }
    std::fflush(file);
}

void VrsCore::DumpSatCounts(const VrsStateSpace& space) const
{
    int floatL1 = 0, fixedL1 = 0, floatL2 = 0, fixedL2 = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        floatL1 += space.n1Sets[b].Count();
        fixedL1 += space.fixedL1[b].Count();
        floatL2 += space.n2Sets[b].Count();
        fixedL2 += space.fixedL2[b].Count();
    }
    VrsLogMessage(VrsFormat(" %2d %2d %2d %2d", floatL1, fixedL1, floatL2, fixedL2), false);
}

void VrsCore::DumpSatMasks(const VrsSatSet& baseSet, const VrsStateSpace& space) const
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!baseSet.Contains(b)) continue;
        const VrsSatSet* masks[4] = {&space.n1Sets[b], &space.fixedL1[b], &space.n2Sets[b], &space.fixedL2[b]};
        for (const VrsSatSet* m : masks) VrsLogMessage(VrsFormat("%08x|%08x  ", m->lo, m->hi), false);
        VrsLogMessage("  ", false);
    }
}
