/*
 * Carries a state vector and its covariance through a block-structured transition: identity, a run
 * of diagonal factors, and a dense block of up to eight states. The setters fill the factors; the
 * apply methods first clip both regions to the size of their argument and then update it in place.
 * The dense helpers copy or finish what they must read before they write. Process noise is added
 * by a separate call.
 */
#include <algorithm>

#include "filter/arena_matrix.h"
#include "filter/row_blocks.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

struct Regions {
    int factorFirst;  // first state of the factor region
    int factorCount;
    int dynFirst;
    int dynCount;
};

// The regions clipped to the state vector at hand, so that a transition
// built for another size never reaches past it.
Regions Clip(const StateTransition& t, int n) {
    Regions r{};
    r.factorFirst = std::max(t.ambEnd - t.ambFirst, 0);
    // The upper bound is floored at zero because clamp needs its bounds in order. With n = 10,
    // factorFirst = 7 and factorCount = 5, three factors remain.
    r.factorCount = std::clamp<int>(t.factorCount, 0, std::min(32, std::max(n - r.factorFirst, 0)));
    r.dynFirst = std::clamp<int>(t.dynFirst, 0, n);
    r.dynCount = std::clamp(std::min<int>(t.stateCount, n) - r.dynFirst, 0, 8);
    return r;
}

double FactorOf(const StateTransition& t, const Regions& r, int i) {
    const int k = i - r.factorFirst;
    return k >= 0 && k < r.factorCount ? t.factors[k] : 1.0;
}

}  // namespace

void StateTransition::SetDiagonal(const ArenaVector& d) {
    const int count = std::min({ionoEnd - ionoFirst, static_cast<int>(d.size()), 32});
    for (int i = 0; i < count; ++i) factors[i] = d[U(i)];
}

// tropoIndex counts states, while factors counts from the start of the factor region: state 5 with
// three states before that region sets factors[2]. An index outside either range changes nothing.
void StateTransition::SetFactor(double f) {
    const int k = tropoIndex - std::max(ambEnd - ambFirst, 0);
    if (tropoIndex >= 0 && tropoIndex < factorLimit && k >= 0 && k < 32) factors[k] = f;
}

void DenseToVector(const double (&M)[8][8], int first, int d, ArenaVector& x) {
    double y[8];
    for (int m = 0; m < d; ++m) {
        y[m] = 0.0;
        for (int l = 0; l < d; ++l) y[m] += M[m][l] * x[static_cast<std::uint16_t>(first + l)];
    }
    for (int m = 0; m < d; ++m) x[static_cast<std::uint16_t>(first + m)] = y[m];
}

// Forms M·P·Mᵀ in two steps. M·P is finished before P is written, since later results still need
// old elements of the block; the lower triangle alone is stored.
void DenseToBlock(const double (&M)[8][8], int first, int d, ArenaSymMatrix& P) {
    double mp[8][8];
    for (int m = 0; m < d; ++m)
        for (int l = 0; l < d; ++l) {
            mp[m][l] = 0.0;
            for (int k = 0; k < d; ++k) mp[m][l] += M[m][k] * P.Get(U(first + k), U(first + l));
        }
    for (int m = 0; m < d; ++m)
        for (int l = 0; l <= m; ++l) {
            double sum = 0.0;
            for (int k = 0; k < d; ++k) sum += mp[m][k] * M[l][k];
            *P.At(U(first + m), U(first + l)) = sum;
        }
}

void DenseToCross(const double (&M)[8][8], int first, int d, ArenaSymMatrix& P, int i, double factor) {
    double row[8];
    for (int l = 0; l < d; ++l) row[l] = P.Get(U(i), U(first + l));
    for (int m = 0; m < d; ++m) {
        double sum = 0.0;
        for (int l = 0; l < d; ++l) sum += M[m][l] * row[l];
        *P.At(U(i), U(first + m)) = factor * sum;
    }
}

void AddProcessNoise(ArenaSymMatrix& P, const ArenaSymMatrix& Q) {
    // Noise of a different order is ignored and P stays as it is.
    if (Q.n == P.n)
        for (std::uint16_t e = 0; e < P.data.size(); ++e) P.data[e] += Q.data[e];
}

void StateTransition::ApplyToVector(ArenaVector& x) const {
    const Regions r = Clip(*this, x.size());
    for (int k = 0; k < r.factorCount; ++k) x[U(r.factorFirst + k)] *= factors[k];
    DenseToVector(dense, r.dynFirst, r.dynCount, x);
}

void StateTransition::ApplyToCovariance(ArenaSymMatrix& P) const {
    const Regions r = Clip(*this, P.n);
    DenseToBlock(dense, r.dynFirst, r.dynCount, P);
    // States before the dense region carry their diagonal factor (1 outside
    // the factor region).
    for (int i = 0; i < r.dynFirst; ++i) {
        const double fi = FactorOf(*this, r, i);
        for (int j = 0; j <= i; ++j) *P.At(U(i), U(j)) *= fi * FactorOf(*this, r, j);
        // Both branches give fi·row·Mᵀ. They differ in whether the factor is applied after or
        // before the dense product, which can change the last bits of the result.
        if (!factorCrossFirst) {
            DenseToCross(dense, r.dynFirst, r.dynCount, P, i, fi);
            continue;
        }
        for (int l = 0; l < r.dynCount; ++l) *P.At(U(i), U(r.dynFirst + l)) *= fi;
        DenseToCross(dense, r.dynFirst, r.dynCount, P, i, 1.0);
    }
}
