// The second fixing algorithm: float double differences of the drawn pair,
// from code and carrier or from carrier alone, and their conditioning on the
// pair's earlier fixes.

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "vrs/vrs_correlation.h"
#include "vrs/vrs_fix_alg2.h"

namespace {

using gnss::kGammaGps;
using gnss::kLambdaL1;
using gnss::kLambdaL1Sq;
using gnss::kLambdaL2;

// Starting variance of each ambiguity, large so that the measurements and not the start decide the
// float.
constexpr double kAmbiguityVariance = 10000.0;  // cycles^2
// A variance in cycles^2, as the carrier differences are in cycles. UpdateDdFloat adds it twice on
// the diagonal and once off it: 0.01 and 0.005.
constexpr double kCarrierNoise = 0.005;
// The same for the code differences, in metres^2.
constexpr double kCodeNoise = 18.0;
// Keeps the weights 1 / sin^2 finite for a satellite whose elevation sine is 0.
constexpr double kElevFloor = 1e-9;

using Alg2Rows = Tmatrix<kVrsMaxBases, kAlg2MaxFloat, PoolStore>;
using Alg2InnovationCov = TsymMatrix<kVrsMaxBases, PoolStore>;
using Alg2FixedBlock = TsymMatrix<2 * kVrsMaxBases, PoolStore>;
using Alg2FixedGain = Tmatrix<2 * kVrsMaxBases, 2 * kVrsMaxBases, PoolStore>;

// A null result means no ionosphere correction; the caller then uses a difference of 0.
const double* IonoTable(const VrsStateBaseBlock& m, char ionoModel)
{
    switch (ionoModel) {
    case 'W': return m.ionoSbas;
    case 'G': return m.ionoMap;
    case 'K': return m.ionoBroadcast;
    default: return nullptr;
    }
}

// The members of a base set in ascending order; their number.
unsigned BaseList(const VrsSatSet& bases, int list[kVrsMaxBases])
{
    unsigned n = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (bases.Contains(b)) list[n++] = b;
    return n;
}

// Symmetric storage is packed, so n rows take n(n + 1) / 2 entries, 6 for n = 3. They are cleared
// because the callers fill only some blocks or add to what is there.
template <class Sym>
void Zero(Sym& P, unsigned n)
{
    P.Resize(n);
    std::fill(P.begin(), P.begin() + std::size_t{n} * (n + 1) / 2, 0.0);
}

// Elevation weight of the pair's ionosphere: low satellites weigh more.
double PairIonoWeight(const double elevSin[kVrsSatCount], int M, int N)
{
    // Sines of 0.5 and 1 give 4 + 1 = 5, against 2 for two satellites overhead.
    const double m = elevSin[M] + kElevFloor, n = elevSin[N] + kElevFloor;
    return 1.0 / (m * m) + 1.0 / (n * n);
}

// C scaled into the diagonal block of P starting at first.
void PutBlock(Alg2Covariance& P, unsigned first, const Alg2BaseCorrelation& C, double scale)
{
    for (unsigned i = 0; i < C.dim(); ++i)
        for (unsigned j = 0; j <= i; ++j) P(first + i, first + j) = scale * C(i, j);
}

// The codes of the four membership tests of a base, from first down.
double ModelCheck(const VrsState& st, int base, int M, int N, double first)
{
    // Both model sets of a base are its working set here.
    const VrsSatSet& setA = st.baseBlocks[base].observedSet;
    const VrsSatSet& setB = st.baseBlocks[base].observedSet;
    const bool held[4] = {setA.Contains(N), setB.Contains(N), setA.Contains(M), setB.Contains(M)};
    // The code tells which test failed first. As both sets are the same here, a base without N
    // returns first and one with N but without M returns first - 2, for example -59 and -61.
    for (int k = 0; k < 4; ++k)
        if (!held[k]) return first - k;
    return 0.0;
}

Alg2Single Minus(const Alg2Single& x, const Alg2Single& y)
{
    return {x.phi1 - y.phi1, x.phi2 - y.phi2, x.p1 - y.p1, x.p2 - y.p2};
}

bool Finite(const Alg2Single& x)
{
    return std::isfinite(x.phi1) && std::isfinite(x.phi2) && std::isfinite(x.p1) && std::isfinite(x.p2);
}

// Double differences of the bases of K u L (anchor removed from K) against
// the anchor, in ascending base order; 0 or the failed check's code.
// anchorFirst and otherFirst are the first codes of the two check groups.
double DoubleDifferences(const VrsState& st, const Alg2Models& models, Alg2Pair& pair, double anchorFirst,
                         double otherFirst, Alg2Single dd[kVrsMaxBases])
{
    // The anchor is checked before its differences are read, and each other base likewise. Call
    // this after DifferenceToAnchor, which needs the anchor still in K; the ascending order here
    // then matches the rows left in P.
    const int M = pair.M, N = pair.N, a = pair.anchor;
    if (const double code = ModelCheck(st, a, M, N, anchorFirst); code != 0.0) return code;
    const Alg2Single ref = Alg2SingleDifferences(st, a, M, N, models);
    // The anchor's difference against itself is 0 and has no row in P. The removal reaches the
    // caller's pair, so the later conditioning sees only the other bases of K.
    pair.K.Remove(a);
    const VrsSatSet bases = VrsSatSetUnion(pair.K, pair.L);
    unsigned i = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!bases.Contains(b)) continue;
        if (const double code = ModelCheck(st, b, M, N, otherFirst); code != 0.0) return code;
        dd[i++] = Minus(Alg2SingleDifferences(st, b, M, N, models), ref);
    }
    return 0.0;
}

void SplitFloat(double value, Alg2Float& f, unsigned at)
{
    // Rounds down, so negative values keep a fraction that is not negative: -1.25 splits into -2
    // and 0.75.
    f.pInt[at] = std::floor(value);
    f.frac[at] = value - f.pInt[at];
}

// Entries of bases of K move behind those of L, in P and f alike, each with
// its fixed double difference in fixed.
void MoveFixedBehind(Alg2Covariance& P, const VrsSatSet& bases, const VrsSatSet& K, Alg2Float& f, double* fixed)
{
    int list[kVrsMaxBases];
    const unsigned dim = BaseList(bases, list), total = 2 * dim;
    // Running from the end keeps the positions still to be visited in place, so list[pos % dim]
    // stays right. With bases 1, 4, 6 and K = {4}, position 4 moves to the end, then position 1,
    // leaving L1 of 1 and 6, L2 of 1 and 6, then L2 and L1 of 4. The entries of L keep their
    // order, which the storing step relies on.
    for (unsigned pos = total; pos-- > 0;) {
        if (!K.Contains(list[pos % dim])) continue;
        P.MoveRowColumn(static_cast<int>(pos), static_cast<int>(total - 1));
        for (double* v : {f.pInt, f.frac, fixed}) std::rotate(v + pos, v + pos + 1, v + total);
    }
}

bool ValidPair(int M, int N, int anchor)
{
    return M >= 0 && M < kVrsSatCount && N >= 0 && N < kVrsSatCount && anchor >= 0 && anchor < kVrsMaxBases;
}

}  // namespace

// Returns N minus M at one base, carriers in cycles and codes in metres, with the modelled delays
// taken out. The result still contains the ambiguities.
Alg2Single Alg2SingleDifferences(const VrsState& st, int base, int M, int N, const Alg2Models& models)
{
    const VrsStateBaseBlock& m = st.baseBlocks[base];
    const double* iono = IonoTable(m, models.ionoModel);
    const double I = iono ? iono[N] - iono[M] : 0.0;
    const double T = m.tropoModel[N] - m.tropoModel[M];
    const double V = models.useWaasLong == 'Y' ? m.sbasLongTerm[N] - m.sbasLongTerm[M] : 0.0;
    auto diff = [&](int slot) {
        return Alg2SlotValue(st, base, slot, N, st.time) - Alg2SlotValue(st, base, slot, M, st.time);
    };
    return {diff(kVrsStateCarrL1) + (I - T + V) / kLambdaL1,
            diff(kVrsStateCarrL2) + (kGammaGps * I - T + V) / kLambdaL2,
            diff(kVrsStateCodeL1) - I - T + V,
            diff(kVrsStateCodeL2) - kGammaGps * I - T + V};
}

// Entry (i, j) is sigma^2 times a correlation that depends on the distance between the two bases.
// Rows follow ascending base number, like the double differences.
void FillBaseCorrelation(Alg2BaseCorrelation& C, const VrsState& st, const VrsSatSet& bases, double sigma,
                         double scale)
{
    int list[kVrsMaxBases];
    const unsigned n = BaseList(bases, list);
    C.Resize(n);
    for (unsigned i = 0; i < n; ++i) {
        const VrsStateBaseBlock& bi = st.baseBlocks[list[i]];
        const double pi[2] = {bi.longitudeDeg, bi.latitudeDeg};
        for (unsigned j = 0; j <= i; ++j) {
            const VrsStateBaseBlock& bj = st.baseBlocks[list[j]];
            const double pj[2] = {bj.longitudeDeg, bj.latitudeDeg};
            C(i, j) = sigma * sigma * VrsRho(VrsIonoDistance(pi, pj, scale, scale));
        }
    }
}

// Turns the covariance of per-base differences into that of differences against the anchor. P may
// have two blocks (L1, L2) or four (with ionosphere and range), each with one row per base of K
// and L, the anchor included.
bool DifferenceToAnchor(Alg2Covariance& P, const VrsSatSet& K, const VrsSatSet& L, int anchor)
{
    const VrsSatSet bases = VrsSatSetUnion(K, L);
    const unsigned dim = static_cast<unsigned>(bases.Count());
    if (!Alg2BasesInRange(bases) || anchor < 0 || anchor >= kVrsMaxBases || !bases.Contains(anchor)) return false;
    if (P.dim() != 2 * dim && P.dim() != 4 * dim) return false;
    const unsigned blocks = P.dim() / dim;
    const unsigned at = static_cast<unsigned>(bases.Ordinal(anchor));
    // The anchor row is skipped because every other row of its block still needs it unchanged.
    for (unsigned blk = 0; blk < blocks; ++blk)
        for (unsigned i = 0; i < dim; ++i)
            if (i != at) P.SubtractRowColumn(static_cast<int>(blk * dim + i), static_cast<int>(blk * dim + at));
    // The last block goes first so that earlier indices stay valid. With three bases, two blocks
    // and the anchor at 1, rows 4 and 1 are removed and four remain.
    for (unsigned blk = blocks; blk-- > 0;) P.RemoveRowColumn(blk * dim + at);
    return true;
}

// One Kalman measurement update with n double differences of a single type. The state holds four
// blocks of n: L1 ambiguities, L2 ambiguities, ionosphere, range; h0 to h3 are their coefficients
// for the same base. On failure x and P are unchanged, but entries of z may already be altered.
bool UpdateDdFloat(Alg2Covariance& P, Alg2Vector& x, double* z, unsigned n, unsigned first, double a, double h0,
                   double h1, double h2, double h3)
{
    const unsigned dim = P.dim();
    if (n == 0 || n > kVrsMaxBases || dim != 4 * n || x.dim() != dim) return false;
    const double h[4] = {h0, h1, h2, h3};
    Alg2Rows H(n, dim);
    std::fill(H.begin(), H.begin() + std::size_t{n} * dim, 0.0);
    for (unsigned i = 0; i < n; ++i) {
        double predicted = 0.0;
        for (unsigned k = 0; k < 4; ++k) {
            H(i, k * n + i) = h[k];
            predicted += h[k] * x[k * n + i];
        }
        // The measurement is replaced by its innovation, so each part of z can serve one update
        // only. It must be formed before x changes.
        z[first + i] -= predicted;
        if (!std::isfinite(z[first + i])) return false;
    }
    // HP is kept apart from P because it is needed for the innovation covariance, the gain and the
    // final reduction of P.
    Alg2Rows HP(n, dim);
    HP.SetProduct(H, P);
    Alg2InnovationCov S(n);
    S.SetProductTransposed(HP, H);
    // Double differences against one anchor share its noise.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= i; ++j) S(i, j) += i == j ? 2.0 * a : a;
    // From here S holds its inverse.
    if (!S.Invert()) return false;
    Alg2Rows G(n, dim);  // S^-1 H P: the gain, transposed
    for (unsigned i = 0; i < n; ++i)
        for (unsigned c = 0; c < dim; ++c) {
            double sum = 0.0;
            for (unsigned k = 0; k < n; ++k) sum += S(i, k) * HP(k, c);
            G(i, c) = sum;
        }
    for (unsigned c = 0; c < dim; ++c)
        for (unsigned i = 0; i < n; ++i) x[c] += G(i, c) * z[first + i];
    // P loses (HP)^T S^-1 HP. Only the lower triangle is touched, as the storage is symmetric.
    for (unsigned r = 0; r < dim; ++r)
        for (unsigned c = 0; c <= r; ++c)
            for (unsigned i = 0; i < n; ++i) P(r, c) -= HP(i, r) * G(i, c);
    return true;
}

// Covariance in cycles^2 of the differences N minus M at each base, L1 block before L2. It still
// has to be differenced to the anchor.
void VrsFixAlg2::BuildCarrierCovariance(Alg2Covariance& P, const VrsState& st, const VrsSatSet& bases,
                                        double elevSinM, double elevSinN) const
{
    Alg2BaseCorrelation D, E;
    FillBaseCorrelation(D, st, bases, ionoSigma, ionoScale);
    FillBaseCorrelation(E, st, bases, rangeSigma, rangeScale);
    const double m = elevSinM + kElevFloor, n = elevSinN + kElevFloor;
    const double J = 1.0 / (m * m) + 1.0 / (n * n);
    const double g = kGammaGps;
    const unsigned S = D.dim();
    Zero(P, 2 * S);
    // Ionosphere and range errors are correlated between bases and common to both frequencies. The
    // ionosphere grows by g on L2, hence g squared in the L2 block and g once in the cross block.
    for (unsigned i = 0; i < S; ++i)
        for (unsigned j = 0; j < S; ++j) {
            const double iono = J * D(i, j), range = 2.0 * E(i, j);
            if (j <= i) {
                P(i, j) = (iono + range) / kLambdaL1Sq;
                P(S + i, S + j) = (iono * g * g + range) / (kLambdaL2 * kLambdaL2);
            }
            // The cross block lies wholly below the diagonal, so it is filled for all j, unlike
            // the two diagonal blocks.
            P(S + i, j) = (iono * g + range) / (kLambdaL1 * kLambdaL2);
        }
    // Carrier noise is independent between bases and frequencies, so it enters on the diagonal
    // alone; the factor 2 stands for the two satellites.
    for (unsigned i = 0; i < S; ++i) {
        P(i, i) += 2.0 * carrierSigmaL1 * carrierSigmaL1;
        P(S + i, S + i) += 2.0 * carrierSigmaL2 * carrierSigmaL2;
    }
}

// Estimates the ambiguities together with ionosphere and range, so that the codes can separate
// them. K must not be empty, since the anchor is drawn from it.
double VrsFixAlg2::CodeCarrierFloat(const VrsState& st, const Alg2Models& models,
                                    const double elevSin[kVrsSatCount], LcgRandom& rng, Alg2Pair& pair,
                                    Alg2Covariance& P, Alg2Float& f) const
{
    const VrsSatSet bases = VrsSatSetUnion(pair.K, pair.L);
    // S counts the anchor and n does not: P starts with 4S rows and has 4n once differenced.
    const unsigned S = static_cast<unsigned>(bases.Count()), n = S - 1;
    {
        Alg2BaseCorrelation C;
        Zero(P, 4 * S);
        for (unsigned i = 0; i < 2 * S; ++i) P(i, i) = kAmbiguityVariance;
        FillBaseCorrelation(C, st, bases, ionoSigma, ionoScale);
        PutBlock(P, 2 * S, C, PairIonoWeight(elevSin, pair.M, pair.N));
        FillBaseCorrelation(C, st, bases, rangeSigma, rangeScale);
        PutBlock(P, 3 * S, C, 1.0);
    }
    pair.anchor = Alg2DrawMember(pair.K, rng);
    // Must run before DoubleDifferences, which takes the anchor out of K.
    if (!DifferenceToAnchor(P, pair.K, pair.L, pair.anchor)) return kAlg2UpdateFailed;
    Alg2Single dd[kVrsMaxBases];
    // Failed checks give -59 to -62 for the anchor and -63 to -66 for another base.
    if (const double code = DoubleDifferences(st, models, pair, -59.0, -63.0, dd); code != 0.0) return code;
    double z[kAlg2MaxFloat];
    for (unsigned i = 0; i < n; ++i) {
        z[i] = dd[i].phi1;
        z[n + i] = dd[i].phi2;
        z[2 * n + i] = dd[i].p1;
        z[3 * n + i] = dd[i].p2;
    }
    Alg2Vector x(static_cast<int>(4 * n));
    // The ambiguities start at the observed carriers and the other states at 0, so the two carrier
    // updates have zero innovations. They leave x as it is but tie the ambiguities to ionosphere
    // and range in P, and through those ties the code updates then move the ambiguities.
    for (unsigned i = 0; i < 4 * n; ++i) x[i] = i < 2 * n ? z[i] : 0.0;
    const double gl1 = kGammaGps / kLambdaL2;
    // Ionosphere has a minus sign for the carriers and a plus sign for the codes, matching the
    // signs in Alg2SingleDifferences. The chain stops at the first update that fails.
    const bool updated = UpdateDdFloat(P, x, z, n, 0, kCarrierNoise, 1.0, 0.0, -1.0 / kLambdaL1, 1.0 / kLambdaL1) &&
                         UpdateDdFloat(P, x, z, n, n, kCarrierNoise, 0.0, 1.0, -gl1, 1.0 / kLambdaL2) &&
                         UpdateDdFloat(P, x, z, n, 2 * n, kCodeNoise, 0.0, 0.0, 1.0, 1.0) &&
                         UpdateDdFloat(P, x, z, n, 3 * n, kCodeNoise, 0.0, 0.0, kGammaGps, 1.0);
    if (!updated) return kAlg2UpdateFailed;
    f.count = 2 * n;
    for (unsigned m = 0; m < 2 * n; ++m) SplitFloat(x[m], f, m);
    // Dropping the ionosphere and range rows leaves the covariance of the ambiguities alone,
    // matching the 2n entries of f.
    P.Resize(2 * n);
    return 0.0;
}

// Without codes there is nothing to estimate: the corrected carrier double differences are the
// float themselves, and the model errors go into P.
double VrsFixAlg2::CarrierFloat(const VrsState& st, const Alg2Models& models, const double elevSin[kVrsSatCount],
                                LcgRandom& rng, Alg2Pair& pair, Alg2Covariance& P, Alg2Float& f) const
{
    const VrsSatSet bases = VrsSatSetUnion(pair.K, pair.L);
    const unsigned n = static_cast<unsigned>(bases.Count()) - 1;
    BuildCarrierCovariance(P, st, bases, elevSin[pair.M], elevSin[pair.N]);
    pair.anchor = Alg2DrawMember(pair.K, rng);
    if (!DifferenceToAnchor(P, pair.K, pair.L, pair.anchor)) return kAlg2UpdateFailed;
    Alg2Single dd[kVrsMaxBases];
    // Failed checks give -23 to -26 for the anchor and -27 to -30 for another base.
    if (const double code = DoubleDifferences(st, models, pair, -23.0, -27.0, dd); code != 0.0) return code;
    for (unsigned i = 0; i < n; ++i) {
        // A carrier that is not a number has nothing to fix.
        if (!Finite(dd[i])) return kAlg2UpdateFailed;
        SplitFloat(dd[i].phi1, f, i);
        SplitFloat(dd[i].phi2, f, n + i);
    }
    f.count = 2 * n;
    return 0.0;
}

// Shifts the float of L by what the known errors at K imply and shrinks its covariance
// accordingly. Expects the anchor already removed from K, so an empty K means only the anchor is
// there to lean on and P and f already cover L alone.
bool VrsFixAlg2::ConditionOnFixed(Alg2Covariance& P, VrsSatSet& K, const VrsSatSet& L, int M, int N, int anchor,
                                  Alg2Float& f) const
{
    if (K.Empty()) return true;
    const VrsSatSet bases = VrsSatSetUnion(K, L);
    const unsigned dim = static_cast<unsigned>(bases.Count()), total = 2 * dim;
    if (!Alg2BasesInRange(bases) || P.dim() != total || f.count != total || !ValidPair(M, N, anchor)) return false;
    double fixed[kAlg2MaxFloat] = {};
    for (int b = 0, i = 0; b < kVrsMaxBases; ++b) {
        if (!bases.Contains(b)) continue;
        // The same combination that StoreFixedValues solves, so stored values come back as the
        // double differences they were fixed to.
        auto dd = [&](const double (*v)[kVrsSatCount]) { return v[b][N] - v[anchor][N] - v[b][M] + v[anchor][M]; };
        fixed[i] = dd(alg2FixedValueL1);
        fixed[dim + i++] = dd(alg2FixedValueL2);
    }
    MoveFixedBehind(P, bases, K, f, fixed);
    const unsigned nK = 2 * static_cast<unsigned>(K.Count()), nL = total - nK;
    Alg2FixedBlock W(nK);
    for (unsigned i = 0; i < nK; ++i)
        for (unsigned j = 0; j <= i; ++j) W(i, j) = P(nL + i, nL + j);
    if (!W.Invert()) return false;
    double e[kAlg2MaxFloat], we[kAlg2MaxFloat];
    // The error of the float at K: its value less the fixed one.
    for (unsigned k = 0; k < nK; ++k) e[k] = f.pInt[nL + k] + f.frac[nL + k] - fixed[nL + k];
    Alg2FixedGain G(nK, nL);  // C_KK^-1 C_KL
    for (unsigned k = 0; k < nK; ++k) {
        we[k] = 0.0;
        for (unsigned j = 0; j < nK; ++j) we[k] += W(k, j) * e[j];
        for (unsigned c = 0; c < nL; ++c) {
            double sum = 0.0;
            for (unsigned j = 0; j < nK; ++j) sum += W(k, j) * P(nL + j, c);
            G(k, c) = sum;
        }
    }
    // As a scalar case, take variances 4 for both, covariance 2 and e = 0.5: we is 0.125, the
    // float drops by 0.25 and its variance falls to 4 - 2 * 0.5 = 3. Only frac moves, so it may
    // leave the range 0 to 1 while pInt + frac stays the float.
    for (unsigned r = 0; r < nL; ++r) {
        for (unsigned k = 0; k < nK; ++k) f.frac[r] -= P(r, nL + k) * we[k];
        for (unsigned c = 0; c <= r; ++c)
            for (unsigned k = 0; k < nK; ++k) P(r, c) -= P(r, nL + k) * G(k, c);
    }
    P.Resize(nL);
    f.count = nL;
    // The fixes of K are used up; clearing it keeps the set in step with the reduced P and f.
    K = {};
    return true;
}
