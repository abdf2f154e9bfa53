// TEMPORARY: stands in for eliminated_parameter.cpp so that this branch
// links; delete this file when the real definitions are merged.

#include "session/network_equations.h"

EliminatedParameter::EliminatedParameter(int32_t n)
    : others(n), indices(static_cast<std::size_t>(n) + 1, -1), coefficients(static_cast<std::size_t>(n) + 1, 0.0)
{
}

void EliminatedParameter::Eliminate(int32_t, int32_t, NormalSystemView, bool) {}

void EliminatedParameter::BackSubstitute(std::vector<double>& x) const
{
    if (parameter < 0 || static_cast<std::size_t>(parameter) >= x.size()) return;
    double value = coefficients.back() * inverse;
    for (int32_t i = 0; i < others; ++i) {
        const int32_t p = indices[static_cast<std::size_t>(i)];
        if (p < 0 || static_cast<std::size_t>(p) >= x.size()) break;
        value -= coefficients[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(p)];
    }
    x[static_cast<std::size_t>(parameter)] = value;
}

void EliminatedParameter::RestoreNormals(double*, double*, const std::vector<int32_t>&, int32_t) const {}
