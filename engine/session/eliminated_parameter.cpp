#include "session/network_equations.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// A reduced value this far below the one it came from is rounding noise of a
// cancellation; keeping it would leave spurious couplings in the matrix.
constexpr double kCancellationFloor = 1e-13;

// Slots of the other-parameter list that are in use: up to the first index
// that is -1 or otherwise outside [0, limit).  The last slot never counts,
// its coefficient holds b_k.
std::size_t ListEnd(const std::vector<int32_t>& indices, const std::vector<double>& coefficients, std::size_t limit)
{
    const std::size_t slots = coefficients.empty() ? 0 : std::min(indices.size(), coefficients.size() - 1);
    std::size_t s = 0;
    while (s < slots && indices[s] >= 0 && static_cast<std::size_t>(indices[s]) < limit)
        ++s;
    return s;
}

// Element (i, j) of the lower-triangle rows, either order.
double& Lower(std::vector<std::vector<double>>& rows, int32_t i, int32_t j)
{
    return i >= j ? rows[i][j] : rows[j][i];
}

// Every row, map and right-hand-side index the elimination touches is in
// range; a system that fails this is left alone.
bool Consistent(const NormalSystemView& s)
{
    const int32_t m = s.dimension;
    if (m < 0 || static_cast<std::size_t>(m) > s.rows.size() || static_cast<std::size_t>(m) > s.parameterOfRow.size())
        return false;
    for (int32_t r = 0; r < m; ++r) {
        const int32_t q = s.parameterOfRow[r];
        if (s.rows[r].size() < static_cast<std::size_t>(r) + 1 || q < 0
            || static_cast<std::size_t>(q) >= s.rightHandSide.size()
            || static_cast<std::size_t>(q) >= s.rowOfParameter.size())
            return false;
    }
    return true;
}

double Reduced(double old, double reduced, bool diagonal)
{
    if (reduced != 0.0 && std::fabs(reduced) < kCancellationFloor * std::fabs(old))
        return 0.0;
    if (diagonal && reduced < 0.0)
        return 0.0;
    return reduced;
}

// N_ij -= N_ik N_jk / N_kk over the rows other than k, and b likewise.
void ReduceOthers(NormalSystemView& s, int32_t k, double inverse, double bk, const std::vector<double>& coefficientOfRow)
{
    const int32_t m = s.dimension;
    for (int32_t i = 0; i < m; ++i) {
        if (i == k)
            continue;
        s.rightHandSide[s.parameterOfRow[i]] -= bk * coefficientOfRow[i];
        const double nik = Lower(s.rows, i, k);
        for (int32_t j = 0; j <= i; ++j) {
            if (j == k)
                continue;
            double& nij = s.rows[i][j];
            nij = Reduced(nij, nij - inverse * nik * Lower(s.rows, j, k), i == j);
        }
    }
}

// Row and column m - 1 take the place of k; the last row leaves the system.
void MoveLastInto(NormalSystemView& s, int32_t k)
{
    const int32_t last = s.dimension - 1;
    if (k != last) {
        for (int32_t j = 0; j < k; ++j)
            s.rows[k][j] = s.rows[last][j];
        s.rows[k][k] = s.rows[last][last];
        for (int32_t j = k + 1; j < last; ++j)
            s.rows[j][k] = s.rows[last][j];
        const int32_t moved = s.parameterOfRow[last];
        s.parameterOfRow[k] = moved;
        s.rowOfParameter[moved] = k;
    }
    // Rows are appended as parameters are registered, so a row past the
    // dimension must not stay behind.
    if (s.rows.size() == static_cast<std::size_t>(last) + 1)
        s.rows.pop_back();
    else
        s.rows[last].assign(s.rows[last].size(), 0.0);
    if (s.parameterOfRow.size() == static_cast<std::size_t>(last) + 1)
        s.parameterOfRow.pop_back();
    else
        s.parameterOfRow[last] = -1;
    s.dimension = last;
}

// Outside the network stage the stored reduction is carried over to a new
// right-hand side; the matrix is not touched.
void ReapplyToRightHandSide(int32_t p, const std::vector<int32_t>& indices, std::vector<double>& coefficients,
                            double diagonal, NormalSystemView& system)
{
    const std::size_t registered = static_cast<std::size_t>(std::max(system.registered, 0));
    const std::size_t limit = std::min(system.rightHandSide.size(), registered);
    if (!(diagonal > 0.0) || coefficients.empty() || p < 0 || static_cast<std::size_t>(p) >= limit)
        return;
    const double bk = system.rightHandSide[p];
    coefficients.back() = bk;
    const std::size_t end = ListEnd(indices, coefficients, limit);
    for (std::size_t s = 0; s < end; ++s)
        system.rightHandSide[indices[s]] -= bk * coefficients[s];
}

} // namespace

EliminatedParameter::EliminatedParameter(int32_t others)
    : others(others < 0 ? 0 : others),
      indices(static_cast<std::size_t>(this->others) + 1, -1),
      coefficients(static_cast<std::size_t>(this->others) + 1, 0.0)
{
}

void EliminatedParameter::Eliminate(int32_t p, int32_t value, NormalSystemView system, bool networkStage)
{
    if (!networkStage) {
        ReapplyToRightHandSide(p, indices, coefficients, diagonal, system);
        return;
    }
    parameter = p;
    this->value = value;
    if (!Consistent(system) || p < 0 || static_cast<std::size_t>(p) >= system.rowOfParameter.size())
        return;
    const int32_t k = system.rowOfParameter[p];
    const int32_t m = system.dimension;
    if (k < 0 || k >= m || system.parameterOfRow[k] != p)
        return;
    diagonal = system.rows[k][k];
    if (diagonal < 0.0)
        return;
    inverse = diagonal == 0.0 ? 0.0 : 1.0 / diagonal;
    if (static_cast<int32_t>(indices.size()) < m) {
        others = m - 1;
        indices.resize(static_cast<std::size_t>(m), -1);
        coefficients.resize(static_cast<std::size_t>(m), 0.0);
    }
    std::vector<double> coefficientOfRow(static_cast<std::size_t>(m), 0.0);
    for (int32_t i = 0; i < m; ++i) {
        if (i == k)
            continue;
        coefficientOfRow[i] = Lower(system.rows, i, k) * inverse;
        indices[i] = system.parameterOfRow[i];
        coefficients[i] = coefficientOfRow[i];
    }
    indices[k] = indices[m - 1];
    coefficients[k] = coefficients[m - 1];
    const double bk = system.rightHandSide[p];
    ReduceOthers(system, k, inverse, bk, coefficientOfRow);
    MoveLastInto(system, k);
    system.rowOfParameter[p] = -1;
    indices[m - 1] = -1;
    coefficients[m - 1] = 0.0;
    coefficients.back() = bk;
}

void EliminatedParameter::BackSubstitute(std::vector<double>& x) const
{
    // A parameter whose elimination was refused is still in the system and
    // keeps the value its solve gave it.
    if (diagonal < 0.0 || parameter < 0 || static_cast<std::size_t>(parameter) >= x.size() || coefficients.empty())
        return;
    double xk = coefficients.back() * inverse;
    const std::size_t end = ListEnd(indices, coefficients, x.size());
    for (std::size_t s = 0; s < end; ++s)
        xk -= coefficients[s] * x[indices[s]];
    x[parameter] = xk;
}

void EliminatedParameter::RestoreNormals(double* matrix, double* vector, const std::vector<int32_t>& rowOf, int32_t d) const
{
    const auto rowIn = [&](int32_t q) {
        const int32_t r = rowOf[q];
        return r >= 0 && r < d ? r : -1;
    };
    if (!(diagonal > 0.0) || parameter < 0 || static_cast<std::size_t>(parameter) >= rowOf.size() || coefficients.empty())
        return;
    const int32_t rk = rowIn(parameter);
    if (rk < 0)
        return;
    const std::size_t n = static_cast<std::size_t>(d);
    const double bk = coefficients.back();
    const std::size_t end = ListEnd(indices, coefficients, rowOf.size());
    for (std::size_t s = 0; s < end; ++s) {
        const int32_t ri = rowIn(indices[s]);
        const double ci = coefficients[s];
        if (ri < 0 || ci == 0.0)
            continue;
        vector[ri] += ci * bk;
        for (std::size_t t = 0; t < end; ++t) {
            const int32_t rj = rowIn(indices[t]);
            if (rj >= 0 && coefficients[t] != 0.0)
                matrix[ri * n + rj] += ci * coefficients[t] * diagonal;
        }
        matrix[rk * n + ri] = matrix[ri * n + rk] = ci * diagonal;
    }
    matrix[rk * n + rk] = diagonal;
    vector[rk] = bk;
}
