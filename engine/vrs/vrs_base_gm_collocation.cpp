// Spatial interpolation of per-base network values to the record's position:
// least-squares collocation around the bases' mean, with the ionosphere's
// distance correlation as covariance.

#include <cmath>
#include <limits>

#include "foundation/constants.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_correlation.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_options.h"

namespace {

// Weight sums this close to zero cannot be normalised.
constexpr double kTinyWeightSum = 1e-12;
constexpr double kWeightSumTolerance = 0.01;

struct LonLat {
    double deg[2];  // longitude, latitude
};

LonLat BaseLonLat(const VrsState& state, int base)
{
    return {{state.baseBlocks[base].longitudeDeg, state.baseBlocks[base].latitudeDeg}};
}

double Covariance(const VrsState& state, const LonLat& a, const LonLat& b)
{
    return VrsRho(VrsIonoDistance(a.deg, b.deg, state.options.vrsXIono, state.options.vrsYIono));
}

// Plain degrees, no folding across 180 degrees and no scaling: only the order
// of these distances matters when a base must go.
double PlainDistance(const LonLat& a, const LonLat& b)
{
    return std::hypot(a.deg[0] - b.deg[0], a.deg[1] - b.deg[1]);
}

// Bases 0-15 of the set, ascending; the count.
int BaseList(const VrsSatSet& bases, int list[kVrsMaxBases])
{
    int n = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (bases.Contains(b)) list[n++] = b;
    return n;
}

// Covariance between the bases plus the noise ratio on the diagonal, then
// its inverse in place; false when it cannot be inverted.
bool InvertCovariance(TsymMatrix<kVrsGmDim>& mat, const VrsState& state, const int* list, int n, double noiseRatio)
{
    mat.Resize(static_cast<unsigned>(n));
    for (int k = 0; k < n; ++k) {
        for (int l = 0; l <= k; ++l)
            mat(k, l) = Covariance(state, BaseLonLat(state, list[k]), BaseLonLat(state, list[l]));
        mat(k, k) += noiseRatio;
    }
    return mat.Invert();
}

// The base that adds least to the set: the closest to another base, then the
// closest to the target, then the lowest index.
int BaseToDrop(const VrsState& state, const int* list, int n, const LonLat& target)
{
    int drop = -1;
    double dropNeighbour = 0.0, dropTarget = 0.0;
    for (int k = 0; k < n; ++k) {
        const LonLat pk = BaseLonLat(state, list[k]);
        double neighbour = std::numeric_limits<double>::infinity();
        for (int l = 0; l < n; ++l)
            if (l != k) neighbour = std::fmin(neighbour, PlainDistance(pk, BaseLonLat(state, list[l])));
        const double toTarget = PlainDistance(pk, target);
        if (drop < 0 || neighbour < dropNeighbour || (neighbour == dropNeighbour && toTarget < dropTarget)) {
            drop = list[k];
            dropNeighbour = neighbour;
            dropTarget = toTarget;
        }
    }
    return drop;
}

// A degraded weight sum is reported and normalised; a sum near zero cannot be
// divided by and leaves the weights as they are.
void NormaliseWeights(Tvector<kVrsGmDim>& w)
{
    double sum = 0.0;
    for (double x : w) sum += x;
    if (std::fabs(1.0 - sum) <= kWeightSumTolerance) return;
    VrsLogError(VrsFormat("\nWarning: sum of Coefs in Interpolation degradated too much: %.8lf\n", sum));
    if (std::fabs(sum) < kTinyWeightSum) {
        VrsLogMessage(VrsFormat("\nCreateVRS: sum of Coefs %.3le too small, weights not scaled", sum), false);
        return;
    }
    for (double& x : w) x /= sum;
}

}  // namespace

double VrsBaseGM::CreateVRS(const double values[16], const VrsState* state, VrsSatSet* bases, double noiseRatio)
{
    if (values == nullptr || state == nullptr || bases == nullptr) return 0.0;
    int list[kVrsMaxBases];
    int n = BaseList(*bases, list);
    if (n == 0) return 0.0;
    double mean = 0.0;
    for (int k = 0; k < n; ++k) mean += values[list[k]];
    mean /= n;

    const LonLat target{{longitude * gnss::kRadToDeg, latitude * gnss::kRadToDeg}};
    while (!InvertCovariance(ionoMat, *state, list, n, noiseRatio)) {
        VrsLogMessage(VrsFormat("\nMatDim: %d matDiag: %.12le", n, n > 0 ? ionoMat(0, 0) : 0.0), true);
        VrsLogMessage(VrsFormat("\nCreateVRS: IonoMat can't be inversed (epoch: %d)", *VrsLogEpoch()), true);
        const int drop = BaseToDrop(*state, list, n, target);
        VrsLogMessage(VrsFormat("\nDeselection: %d", drop), true);
        bases->Remove(drop);
        n = BaseList(*bases, list);
        if (n < 1) return mean;
    }

    ionoVec1.Resize(static_cast<std::size_t>(n));
    ionoVec2.Resize(static_cast<std::size_t>(n));
    for (int l = 0; l < n; ++l) {
        ionoVec1[l] = Covariance(*state, BaseLonLat(*state, list[l]), target);
        ionoVec2[l] = values[list[l]] - mean;
    }
    ionoVec3.SetProduct(ionoMat, ionoVec1);
    NormaliseWeights(ionoVec3);
    double value = mean;
    for (int l = 0; l < n; ++l) value += ionoVec3[l] * ionoVec2[l];
    return value;
}

bool HasSatAtEpoch(const GpsTime& epoch, const GpsTime& /*t*/, int sv, int /*ignored*/, const VrsSatSet* sats)
{
    return epoch.IsValid() && sats != nullptr && sats->Contains(sv);
}

bool VrsBaseActiveFor(const VrsState& state, int base, int sv)
{
    if (!VrsValidBase(base)) return false;
    const VrsStateBaseBlock& block = state.baseBlocks[base];
    return block.epochTime == state.time && block.observedSet.Contains(sv);
}

VrsSatSet VrsCorrectionBaseSet(const VrsState& state, int sv, const char switches[kVrsStateSwitchCount])
{
    VrsSatSet S;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsAmbiguityBlock& amb = state.filterBlocks[b].ambiguities;
        const bool onL1 = amb.ambFixedL1.Contains(sv) || amb.ambDatumL1.Contains(sv) || amb.ambFreeL1.Contains(sv);
        const bool onL2 = amb.ambFixedL2.Contains(sv) || amb.ambDatumL2.Contains(sv) || amb.ambFreeL2.Contains(sv);
        if (state.baseBlocks[b].baseId != -1 && onL1 && onL2 && state.correctionBlocks[b].l1Mask.Contains(sv))
            S.Insert(b);
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (switches[kSwitchOnlyActiveMeas] == 'Y' && !VrsBaseActiveFor(state, b, sv)) S.Remove(b);
        // A base in use that is not fixed on sv thins the set even when it is
        // not a member itself.
        const bool unfixedBase =
            state.baseBlocks[b].baseId != -1 && !state.correctionBlocks[b].l2Mask.Contains(sv);
        if (switches[kSwitchNotFixed] == 'Y' || S.Empty() || !unfixedBase) continue;
        if (switches[kSwitchOnlyFixedMeas] == 'Y') S.Remove(b);
        if (switches[kSwitchOnlyFixedForAll] == 'Y') S = VrsSatSet();
    }
    return S;
}

double VrsBaseIonoModel(const VrsStateBaseBlock& base, int sv)
{
    if (sv < 0 || sv >= kVrsSatCount) return 0.0;
    switch (base.ionoLetter) {
    case 'Y': return base.ionoBroadcast[sv];
    case 'W': return base.ionoSbas[sv];
    case 'G': return base.ionoMap[sv];
    default: return 0.0;
    }
}

VrsBaseCorrectionValues VrsCorrectionValues(const VrsState& state, int sv, const VrsSatSet& bases,
                                            const char switches[kVrsStateSwitchCount])
{
    VrsBaseCorrectionValues v;
    if (sv < 0 || sv >= kVrsSatCount) return v;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!bases.Contains(b)) continue;
        const VrsStateBaseBlock& base = state.baseBlocks[b];
        const VrsStateCorrectionBlock& corr = state.correctionBlocks[b];
        v.iono[b] = corr.ionoCorrection[sv];
        v.tropo[b] = corr.tropoCorrection[sv];
        v.orbit[b] = corr.orbitCorrection[sv];
        if ((base.tropoModelFlag || base.wetTropoFlag) && switches[kSwitchInterpolateTropo] == 'N')
            v.tropo[b] -= base.tropoModel[sv];
        if (switches[kSwitchInterpolateIono] == 'N') v.iono[b] -= VrsBaseIonoModel(base, sv);
        if (base.sbasLongTermFlag && switches[kSwitchInterpolateSbasLongTerm] == 'N') v.orbit[b] += base.sbasLongTerm[sv];
    }
    return v;
}
