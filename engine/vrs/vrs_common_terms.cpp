// Per-base common terms of the network: one generalised least-squares
// estimate over the bases from the smoothed L1 codes, where a satellite's
// errors are correlated between bases by their distance.

#include <algorithm>

#include "vrs/vrs_correlation.h"
#include "vrs/vrs_fix_alg2.h"
#include "vrs/vrs_log.h"

namespace {

using TermVector = Tvector<kAlg2MaxBases, PoolStore>;

constexpr double kAgeVariancePerSecond = 0.01;  // m^2 per second of smoother age
constexpr double kCodeVariance = 0.2;           // m^2

bool UsableForTerms(const VrsState& st, int b, int s)
{
    return st.baseBlocks[b].baseId != -1 && st.baseBlocks[b].observedSet.Contains(s) && Alg2Tracked(st, b, s);
}

// The bases (ascending) where s is usable, as indexes into the base list.
int BasesOf(const VrsState& st, int s, const int* bases, int count, int* positions)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (UsableForTerms(st, bases[i], s)) positions[n++] = i;
    return n;
}

// The satellite's weight matrix over its bases and their code values at t;
// false when the covariance cannot be inverted.
bool SatelliteWeights(const VrsState& st, const GpsTime& t, int s, const int* bases, const int* positions, int n,
                      Alg2BaseCorrelation& W, TermVector& v)
{
    const double sigma2 = st.options.filterSigmaIono * st.options.filterSigmaIono;
    for (int i = 0; i < n; ++i) {
        const VrsStateBaseBlock& bi = st.baseBlocks[bases[positions[i]]];
        const double lonLatI[2] = {bi.longitudeDeg, bi.latitudeDeg};
        for (int j = 0; j <= i; ++j) {
            const VrsStateBaseBlock& bj = st.baseBlocks[bases[positions[j]]];
            const double lonLatJ[2] = {bj.longitudeDeg, bj.latitudeDeg};
            const double d = VrsIonoDistance(lonLatI, lonLatJ, st.options.vrsXIono, st.options.vrsYIono);
            W(i, j) = VrsRho(d) * sigma2;
        }
        const int b = bases[positions[i]];
        const double age = t - st.filterBlocks[b].smoothed[kVrsStateCodeL1].time;
        W(i, i) += kAgeVariancePerSecond * age + kCodeVariance;
        v[i] = Alg2SlotValue(st, b, kVrsStateCodeL1, s, t);
    }
    return W.Invert();
}

}  // namespace

void EstimateBaseCommonTerms(const GpsTime& t, double out[kVrsMaxBases], const VrsState& st)
{
    std::fill(out, out + kVrsMaxBases, 0.0);
    int bases[kVrsMaxBases];
    int count = 0;
    VrsSatSet sats;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        bool any = false;
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!UsableForTerms(st, b, s)) continue;
            any = true;
            sats.Insert(s);
        }
        if (any) bases[count++] = b;
    }
    if (count == 0) return;

    Alg2BaseCorrelation N(static_cast<unsigned>(count));
    TermVector r(count);
    std::fill(N.begin(), N.begin() + count * (count + 1) / 2, 0.0);
    r.Fill(0.0);
    bool ok = true;
    for (int s = 0; s < kVrsSatCount && ok; ++s) {
        if (!sats.Contains(s)) continue;
        int positions[kVrsMaxBases];
        const int n = BasesOf(st, s, bases, count, positions);
        Alg2BaseCorrelation W(static_cast<unsigned>(n));
        TermVector v(n);
        ok = SatelliteWeights(st, t, s, bases, positions, n, W, v);
        for (int i = 0; i < n && ok; ++i)
            for (int j = 0; j < n; ++j) {
                if (j <= i) N(positions[i], positions[j]) += W(i, j);
                r[positions[i]] += W(i, j) * v[j];
            }
    }
    if (!ok || !N.Invert()) {
        VrsLogMessage("\nBase common terms: singular covariance, all terms 0", false);
        return;
    }
    for (int i = 0; i < count; ++i) {
        double x = 0.0;
        for (int j = 0; j < count; ++j) x += N(i, j) * r[j];
        out[bases[i]] = x;
    }
}
