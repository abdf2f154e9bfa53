#include <algorithm>

#include "filter/arena_matrix.h"
#include "filter/row_blocks.h"

namespace {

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
    for (int i = 0; i < count; ++i) factors[i] = d[static_cast<std::uint16_t>(i)];
}

void StateTransition::SetFactor(double f) {
    const int k = tropoIndex - std::max(ambEnd - ambFirst, 0);
    if (tropoIndex >= 0 && tropoIndex < factorLimit && k >= 0 && k < 32) factors[k] = f;
}

void StateTransition::ApplyToVector(ArenaVector& x) const {
    const Regions r = Clip(*this, x.size());
    for (int k = 0; k < r.factorCount; ++k) x[static_cast<std::uint16_t>(r.factorFirst + k)] *= factors[k];
    double y[8];
    for (int m = 0; m < r.dynCount; ++m) {
        y[m] = 0.0;
        for (int l = 0; l < r.dynCount; ++l) y[m] += dense[m][l] * x[static_cast<std::uint16_t>(r.dynFirst + l)];
    }
    for (int m = 0; m < r.dynCount; ++m) x[static_cast<std::uint16_t>(r.dynFirst + m)] = y[m];
}

void StateTransition::ApplyToCovariance(ArenaSymMatrix& P) const {
    const Regions r = Clip(*this, P.n);
    const int d = r.dynCount;
    auto at = [&P](int i, int j) -> double& {
        return *P.At(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
    };
    // Dense block: D·P·Dᵀ.
    double dp[8][8];
    for (int m = 0; m < d; ++m)
        for (int l = 0; l < d; ++l) {
            dp[m][l] = 0.0;
            for (int k = 0; k < d; ++k) dp[m][l] += dense[m][k] * at(r.dynFirst + k, r.dynFirst + l);
        }
    for (int m = 0; m < d; ++m)
        for (int l = 0; l <= m; ++l) {
            double sum = 0.0;
            for (int k = 0; k < d; ++k) sum += dp[m][k] * dense[l][k];
            at(r.dynFirst + m, r.dynFirst + l) = sum;
        }
    // States before the dense region carry their diagonal factor (1 outside
    // the factor region).
    for (int i = 0; i < r.dynFirst; ++i) {
        const double fi = FactorOf(*this, r, i);
        for (int j = 0; j <= i; ++j) at(i, j) *= fi * FactorOf(*this, r, j);
        double row[8];
        for (int l = 0; l < d; ++l) row[l] = at(i, r.dynFirst + l);
        for (int m = 0; m < d; ++m) {
            double sum = 0.0;
            for (int l = 0; l < d; ++l) sum += dense[m][l] * row[l];
            at(i, r.dynFirst + m) = fi * sum;
        }
    }
}
