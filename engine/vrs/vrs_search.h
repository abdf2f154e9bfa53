#pragma once

// Integer ambiguity search of the VRS network filter: the ratio-test critical
// values, the depth-first search over LDLᵀ factors (up to 768 ambiguities),
// and the lattice reduction that prepares a search.  Its own search rather
// than the RTK engine's RtkIntegerSearch, which stops at 54 levels.
//
// The matrices are the library's symmetric ones (TsymMatrix): factors are
// stored in place, unit lower L below the diagonal, D on it.

#include <cmath>
#include <cstdint>
#include <utility>

inline constexpr unsigned kVrsMaxAmbiguities = 768;
inline constexpr double kVrsSearchBound = 1e6;
inline constexpr unsigned long kVrsSearchNodeBudget = 500001;
// Ratio given when the best candidate sits on the float values: a certain
// fix, but never inf or NaN for the callers' comparisons.
inline constexpr double kVrsMaxRatio = 1e12;
inline constexpr double kVrsLovaszDelta = 0.75;
inline constexpr unsigned long kVrsReductionSteps = 1001;

// Critical value of the ratio test: n ambiguities 1 ... 16 (others use 16),
// reliability level 1 ... 4 (others use 4).
double RatioCriticalValue(unsigned n, unsigned level);

// second / best of two candidate norms, finite even when the best candidate
// sits on the floats (1 when both do).
double NormRatio(double second, double best);

struct VrsCandidate {
    std::int32_t z[kVrsMaxAmbiguities];
    double norm;
};

// The caller provides n, items and capacity (at least 2); the search sets
// count, current and bestIndex.
struct VrsCandidateList {
    unsigned count = 0;
    unsigned n = 0;
    VrsCandidate* current = nullptr;
    VrsCandidate* items = nullptr;
    unsigned capacity = 0;
    int bestIndex = -1;
};

struct VrsSearchStats {
    unsigned long nodes = 0;
};

// Working values of one search, one entry per level.  Lives on the caller's
// stack so that searches share nothing.
struct VrsSearchLevels {
    double z[kVrsMaxAmbiguities];
    double step[kVrsMaxAmbiguities];
    double cond[kVrsMaxAmbiguities];
    double resid[kVrsMaxAmbiguities];
    double term[kVrsMaxAmbiguities];
    double bound[kVrsMaxAmbiguities + 1];
};

bool VrsListUsable(const VrsCandidateList* list);
void VrsResetList(VrsCandidateList* list);
void VrsEnterLevel(VrsSearchLevels& lv, unsigned j, double cond);
void VrsNextValue(VrsSearchLevels& lv, unsigned j);
// Stores the full path as a candidate and tightens the bounds once the store
// is full; false when the path cannot be held as integers.
bool VrsStoreCandidate(VrsCandidateList* list, VrsSearchLevels& lv);
// Sets bestIndex and returns second-best norm / best norm (0 below two).
double VrsFinishSearch(VrsCandidateList* list);

template <class Sym>
double VrsConditional(const Sym& factors, const VrsSearchLevels& lv, const double* floats, unsigned j,
                      unsigned n) {
    double sum = 0.0;
    for (unsigned k = j + 1; k < n; ++k) sum += factors(k, j) * lv.resid[k];
    return floats[j] - sum;
}

// Schnorr–Euchner enumeration from the last level down.  Returns the ratio,
// or 0 for bad input, fewer than two candidates, an exhausted node budget, or
// a path with a non-finite norm or values beyond 32-bit integers.
template <class Sym>
double IntegerSearch(VrsCandidateList* list, const Sym* factors, const double* floats,
                     VrsSearchStats* stats = nullptr) {
    if (!VrsListUsable(list) || !factors || !floats || factors->dim() != list->n) return 0.0;
    VrsResetList(list);
    VrsSearchLevels lv;
    const unsigned n = list->n;
    lv.bound[n - 1] = kVrsSearchBound;
    unsigned long nodes = 0;
    unsigned j = n - 1;
    bool fresh = true, stopped = false;
    while (j < n) {
        if ((stopped = nodes == kVrsSearchNodeBudget)) break;
        ++nodes;
        if (fresh) VrsEnterLevel(lv, j, VrsConditional(*factors, lv, floats, j, n));
        else VrsNextValue(lv, j);
        lv.resid[j] = lv.z[j] - floats[j];
        const double dz = lv.z[j] - lv.cond[j];
        lv.term[j] = dz * dz * (*factors)(j, j);
        const double left = lv.bound[j] - lv.term[j];
        fresh = left >= 0.0 && j > 0;
        if (left < 0.0) ++j;
        else if (j > 0) lv.bound[--j] = left;
        else if ((stopped = !VrsStoreCandidate(list, lv))) break;
    }
    if (stats) stats->nodes = nodes;
    return stopped ? 0.0 : VrsFinishSearch(list);
}

void VrsSubtractIntegerRow(double* z, unsigned m, unsigned k, unsigned j, double mu);
void VrsSwapIntegerRows(double* z, unsigned m, unsigned a, unsigned b);

// Integer step that brings L[k][j] within ±0.5, applied to the factors ld,
// the matrix w, the floats f and the integer matrix z alike.
template <class Sym>
void VrsSizeReduce(Sym& w, Sym& ld, double* f, double* z, unsigned k, unsigned j) {
    const double mu = std::floor(ld(k, j) + 0.5);
    if (mu == 0.0) return;
    for (unsigned i = 0; i < j; ++i) ld(k, i) -= mu * ld(j, i);
    ld(k, j) -= mu;
    w.CombineRowColumn(static_cast<int>(k), static_cast<int>(j), -mu);
    f[j] += mu * f[k];
    VrsSubtractIntegerRow(z, w.dim(), k, j, mu);
}

// Exchanges k − 1 and k everywhere, updating the factors without refactorising.
template <class Sym>
void VrsExchange(Sym& w, Sym& ld, double* f, double* z, unsigned k) {
    const unsigned m = w.dim();
    const double lambda = ld(k, k - 1), d0 = ld(k - 1, k - 1), d1 = ld(k, k);
    const double newD0 = d1 + lambda * lambda * d0;
    const double newLambda = lambda * d0 / newD0;
    ld(k - 1, k - 1) = newD0;
    ld(k, k) = d0 * d1 / newD0;
    ld(k, k - 1) = newLambda;
    for (unsigned i = 0; i + 1 < k; ++i) std::swap(ld(k - 1, i), ld(k, i));
    for (unsigned r = k + 1; r < m; ++r) {
        const double t = ld(r, k - 1) - lambda * ld(r, k);
        ld(r, k - 1) = ld(r, k) + newLambda * t;
        ld(r, k) = t;
    }
    std::swap(f[k - 1], f[k]);
    VrsSwapIntegerRows(z, m, k - 1, k);
    w.SwapNeighbours(k - 1);
}

// One pass over row k; returns the row to work on next.
template <class Sym>
unsigned VrsReduceRow(Sym& w, Sym& ld, double* f, double* z, unsigned k) {
    for (unsigned j = k; j-- > 0;) {
        VrsSizeReduce(w, ld, f, z, k, j);
        if (j + 1 != k) continue;
        const double lambda = ld(k, k - 1);
        if (ld(k, k) < (kVrsLovaszDelta - lambda * lambda) * ld(k - 1, k - 1)) {
            VrsExchange(w, ld, f, z, k);
            return k > 1 ? k - 1 : k;
        }
    }
    return k + 1;
}

// Lattice reduction of w (m × m): z (row-major m × m) becomes the integer
// matrix Z, w becomes Z W Zᵀ and f the floats in the reduced coordinates;
// ld is scratch of the same dimension.  False when W is not positive
// definite, before anything is reduced.
template <class Sym>
bool ReduceLattice(Sym& w, Sym& ld, double* f, double* z) {
    const unsigned m = w.dim();
    if (ld.dim() != m) return false;
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j <= i; ++j) ld(i, j) = w(i, j);
    if (!ld.FactorLdl()) return false;
    for (unsigned i = 0; i < m * m; ++i) z[i] = i % (m + 1) == 0 ? 1.0 : 0.0;
    unsigned k = 1;
    for (unsigned long steps = 0; k < m && steps < kVrsReductionSteps; ++steps)
        k = VrsReduceRow(w, ld, f, z, k);
    return true;
}

// Reduces and factorises w in place for IntegerSearch; fReduced receives the
// floats f in the reduced coordinates (f itself is left as it was).  False
// when w cannot be factorised: the search cannot run.
template <class Sym>
bool PrepareSearch(Sym& w, Sym& ld, const double* f, double* fReduced, double* z) {
    for (unsigned i = 0; i < w.dim(); ++i) fReduced[i] = f[i];
    return ReduceLattice(w, ld, fReduced, z) && w.FactorLdl();
}

// out[i] = Σ_j Z[j][i] c[j]: a candidate back in the coordinates before the reduction.
// False when a value does not fit the integers.
bool CandidateToUnreduced(const double* z, const std::int32_t* c, unsigned m, std::int32_t* out);
