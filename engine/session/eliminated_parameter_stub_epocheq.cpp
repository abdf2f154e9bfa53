// TEMPORARY stand-in so that this branch links before the real
// eliminated_parameter.cpp is merged.  Delete this file at that merge.

#include "session/network_equations.h"

EliminatedParameter::EliminatedParameter(int32_t n)
    : others(n), indices(static_cast<std::size_t>(n) + 1, -1), coefficients(static_cast<std::size_t>(n) + 1, 0.0)
{
}

void EliminatedParameter::Eliminate(int32_t p, int32_t v, NormalSystemView, bool)
{
    parameter = p;
    value = v;
}
