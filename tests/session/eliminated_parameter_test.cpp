/*
 * Checks how one parameter is taken out of a symmetric normal system, how its value is recovered
 * later, and how a network registry creates the parameters. The test helpers build a
 * lower-triangular system, eliminate from it through a view, and compare the outcome with a
 * separate dense solver or with values worked by hand. Two numberings run through the code: matrix
 * rows follow the current row order, while right-hand sides, solutions and record lists follow the
 * parameter index. Eliminating a parameter changes the first numbering but not the second, so the
 * two row maps must be kept in step with the rows.
 */
#include "session/network_equations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace session_eliminated_parameter_tests {

namespace {

using Full = std::vector<double>;   // row-major n x n

// A normal system held by the test, shaped as the network keeps it.
struct TestSystem {
    // Lower triangle only: row r holds r + 1 elements, so the last row can be dropped without
    // touching the others.
    std::vector<std::vector<double>> rows;
    // Addressed by parameter, not by row. It keeps its full length when the system shrinks, and an
    // eliminated parameter's entry stays in place.
    std::vector<double> rhs;
    std::vector<int32_t> parameterOfRow;
    // Holds -1 for a parameter that has left the system, while parameterOfRow has entries for
    // active rows only.
    std::vector<int32_t> rowOfParameter;
    int32_t dimension = 0;
    // Bounds the parameter indices that a reapplied record may touch. Eliminating does not lower
    // it, unlike dimension.
    int32_t registered = 0;

    // The tests read the reduced rows, maps and dimension from this struct after passing the view
    // to Eliminate, so the view has to refer to these members and must not outlive the struct.
    NormalSystemView View()
    {
        return NormalSystemView{rows, rhs, parameterOfRow, rowOfParameter, dimension, registered};
    }
};

// Parameter q sits at row rowOf[q]; N and b are addressed by parameter.
TestSystem MakeSystem(const Full& N, const std::vector<double>& b, const std::vector<int32_t>& rowOf)
{
    const int n = static_cast<int>(b.size());
    TestSystem s;
    s.rhs = b;
    s.rowOfParameter = rowOf;
    s.parameterOfRow.assign(n, -1);
    // Inverts rowOf. It must be a permutation of 0..n-1, otherwise some row would keep -1 and the
    // lookup into N below would use a negative index.
    for (int q = 0; q < n; ++q)
        s.parameterOfRow[rowOf[q]] = q;
    s.rows.resize(n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c)
            s.rows[r].push_back(N[s.parameterOfRow[r] * n + s.parameterOfRow[c]]);
    s.dimension = n;
    s.registered = n;
    return s;
}

std::vector<int32_t> Identity(int n)
{
    std::vector<int32_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Uniform in [-1, 1): the generator yields 0 to 2^32 - 1, so 0 maps to -1, 2^31 to 0 and the
// largest value to just under 1.
double Draw(std::mt19937& rng)
{
    return static_cast<double>(rng()) / 2147483648.0 - 1.0;
}

// B B^T + I: well conditioned, every coupling present.
Full RandomSpd(std::mt19937& rng, int n)
{
    Full B(n * n);
    for (double& v : B)
        v = Draw(rng);
    Full A(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The added identity keeps the eigenvalues at 1 or above, up to rounding. Reduced
            // matrices inherit that bound, so their diagonals stay positive and an elimination
            // from such a system is not refused, whatever the order.
            double s = i == j ? 1.0 : 0.0;
            for (int k = 0; k < n; ++k)
                s += B[i * n + k] * B[j * n + k];
            A[i * n + j] = s;
        }
    return A;
}

// Gaussian elimination with partial pivoting in long double.
std::vector<double> DenseSolve(Full A, std::vector<double> b)
{
    const int n = static_cast<int>(b.size());
    std::vector<long double> M(A.begin(), A.end()), y(b.begin(), b.end());
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(static_cast<double>(M[r * n + c])) > std::fabs(static_cast<double>(M[piv * n + c])))
                piv = r;
        // When the pivot is already in place this swaps the row with itself, which changes
        // nothing. The right-hand side must follow the same swap.
        for (int j = 0; j < n; ++j)
            std::swap(M[c * n + j], M[piv * n + j]);
        std::swap(y[c], y[piv]);
        for (int r = c + 1; r < n; ++r) {
            // Taken before the inner loop, whose first step (j = c) overwrites the very element
            // the factor is computed from.
            const long double f = M[r * n + c] / M[c * n + c];
            for (int j = c; j < n; ++j)
                M[r * n + j] -= f * M[c * n + j];
            y[r] -= f * y[c];
        }
    }
    std::vector<double> x(n);
    // Runs upwards because row r needs the values x[j] of all later rows.
    for (int r = n - 1; r >= 0; --r) {
        long double s = y[r];
        for (int j = r + 1; j < n; ++j)
            s -= M[r * n + j] * x[j];
        x[r] = static_cast<double>(s / M[r * n + r]);
    }
    return x;
}

// Full matrix by row of the active rows of a system.
Full ActiveMatrix(const TestSystem& s)
{
    const int m = s.dimension;
    Full A(m * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j)
            A[i * m + j] = A[j * m + i] = s.rows[i][j];
    return A;
}

// Gives the tolerances their scale; an empty vector yields 0.
double MaxAbs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Shows that the two maps are inverse to each other. Two parameters cannot claim one row, since
// parameterOfRow[r] can equal only one q, and the final count then proves that no row is left
// without an owner. n is the original number of parameters, not the reduced one. A failed ASSERT
// here leaves only this helper, not the calling test.
void ExpectMapsConsistent(const TestSystem& s, int n)
{
    ASSERT_EQ(s.rows.size(), static_cast<std::size_t>(s.dimension));
    ASSERT_EQ(s.parameterOfRow.size(), static_cast<std::size_t>(s.dimension));
    int active = 0;
    for (int q = 0; q < n; ++q) {
        const int r = s.rowOfParameter[q];
        if (r < 0)
            continue;
        ++active;
        ASSERT_LT(r, s.dimension);
        EXPECT_EQ(s.parameterOfRow[r], q);
        EXPECT_EQ(s.rows[r].size(), static_cast<std::size_t>(r) + 1);
    }
    EXPECT_EQ(active, s.dimension);
}

// The reduced system together with its records in order of elimination. Undoing or
// back-substituting walks the records from the last to the first.
struct Elimination {
    TestSystem system;
    std::vector<std::unique_ptr<EliminatedParameter>> records;
};

// Eliminates the given parameters one by one in the network stage.
Elimination EliminateAll(TestSystem s, const std::vector<int32_t>& order)
{
    Elimination e{std::move(s), {}};
    for (int32_t p : order) {
        // Sized for the other parameters still active. The dimension is read before Eliminate
        // lowers it, so each record is one shorter than the one before.
        e.records.push_back(std::make_unique<EliminatedParameter>(e.system.dimension - 1));
        e.records.back()->Eliminate(p, 7, e.system.View(), true);
    }
    return e;
}

TEST(NetworkEliminatedParameter, ReducedSolvePlusBackSubstitutionSolvesTheOriginal)
{
    std::mt19937 rng(20261216);
    const double tolerance = 1e-9;
    for (int n : {3, 5, 8, 12}) {
        for (int trial = 0; trial < 4; ++trial) {
            const Full N = RandomSpd(rng, n);
            std::vector<double> b(n);
            for (double& v : b)
                v = 10.0 * Draw(rng);
            std::vector<int32_t> rowOf = Identity(n);
            std::shuffle(rowOf.begin(), rowOf.end(), rng);
            std::vector<int32_t> order = Identity(n);
            std::shuffle(order.begin(), order.end(), rng);
            // Leaves between 1 and n - 1 parameters to eliminate, so at least one remains to be
            // solved. For n = 3, rng() % 2 gives 0 or 1, hence one or two eliminations.
            order.resize(1 + rng() % (n - 1));

            Elimination e = EliminateAll(MakeSystem(N, b, rowOf), order);
            const TestSystem& s = e.system;
            ASSERT_EQ(s.dimension, n - static_cast<int>(order.size()));
            ExpectMapsConsistent(s, n);
            for (int32_t p : order)
                EXPECT_EQ(s.rowOfParameter[p], -1);

            std::vector<double> reducedRhs(s.dimension);
            // Gathers the right-hand side from parameter order into row order to match
            // ActiveMatrix; the solution is scattered back the same way below.
            for (int r = 0; r < s.dimension; ++r)
                reducedRhs[r] = s.rhs[s.parameterOfRow[r]];
            const std::vector<double> reduced = DenseSolve(ActiveMatrix(s), reducedRhs);
            std::vector<double> x(n, 0.0);
            for (int r = 0; r < s.dimension; ++r)
                x[s.parameterOfRow[r]] = reduced[r];
            // Newest first, because a record refers to parameters that were still active when it
            // was made. With the order {2, 0}, the record of 2 refers to 0, so 0 must have its
            // value before 2 is computed.
            for (auto it = e.records.rbegin(); it != e.records.rend(); ++it)
                (*it)->BackSubstitute(x);

            const std::vector<double> truth = DenseSolve(N, b);
            const double scale = MaxAbs(truth);
            for (int q = 0; q < n; ++q)
                EXPECT_NEAR(x[q], truth[q], tolerance * scale) << "n " << n << " trial " << trial << " q " << q;
        }
    }
}

TEST(NetworkEliminatedParameter, RestoreNormalsRebuildsTheOriginalEquations)
{
    std::mt19937 rng(7);
    for (int n : {4, 9}) {
        const Full N = RandomSpd(rng, n);
        std::vector<double> b(n);
        for (double& v : b)
            v = Draw(rng);
        std::vector<int32_t> rowOf = Identity(n);
        std::shuffle(rowOf.begin(), rowOf.end(), rng);
        // Three distinct parameters, so n = 4 is reduced to a single row and n = 9 to six.
        const std::vector<int32_t> order = {2, 0, static_cast<int32_t>(n - 1)};
        Elimination e = EliminateAll(MakeSystem(N, b, rowOf), order);

        // The reduced system addressed by parameter; eliminated rows empty.
        Full A(n * n, 0.0);
        std::vector<double> v(n, 0.0);
        const TestSystem& s = e.system;
        // Copies active parameters only. s.rhs still holds values for the eliminated ones, and
        // those have to come back from the records instead.
        for (int i = 0; i < s.dimension; ++i) {
            v[s.parameterOfRow[i]] = s.rhs[s.parameterOfRow[i]];
            for (int j = 0; j <= i; ++j) {
                A[s.parameterOfRow[i] * n + s.parameterOfRow[j]] = s.rows[i][j];
                A[s.parameterOfRow[j] * n + s.parameterOfRow[i]] = s.rows[i][j];
            }
        }
        // A is already addressed by parameter, so the map from parameter to target row is the
        // identity.
        const std::vector<int32_t> byParameter = Identity(n);
        for (auto it = e.records.rbegin(); it != e.records.rend(); ++it)
            (*it)->RestoreNormals(A.data(), v.data(), byParameter, n);

        const double tolerance = 1e-11 * MaxAbs(N);
        for (int i = 0; i < n * n; ++i)
            EXPECT_NEAR(A[i], N[i], tolerance) << "n " << n << " element " << i;
        for (int q = 0; q < n; ++q)
            EXPECT_NEAR(v[q], b[q], 1e-11 * MaxAbs(b)) << "n " << n << " q " << q;
    }
}

// Rows 0..3 are parameters 0..3; parameter 1 leaves.  Its list takes the
// last row's parameter in its slot, b_1 as the last coefficient.
TEST(NetworkEliminatedParameter, EliminationMovesTheLastRowIntoTheFreedSlot)
{
    const int n = 4;
    const Full N = {4.0, 1.0, 0.5, 0.2,  //
                    1.0, 5.0, 1.5, 2.0,  //
                    0.5, 1.5, 6.0, 0.3,  //
                    0.2, 2.0, 0.3, 7.0};
    const std::vector<double> b = {1.0, -2.0, 3.0, 0.5};
    TestSystem s = MakeSystem(N, b, Identity(n));
    EliminatedParameter record(0);   // sized too small: the lists grow
    record.Eliminate(1, 42, s.View(), true);

    // The expected reduced element, with i and j as parameters rather than rows. For (3, 3) it is
    // 7 - 2 * 2 / 5 = 6.2, and for (3, 0) it is 0.2 - 2 * 1 / 5 = -0.2.
    const auto reduced = [&](int i, int j) { return N[i * n + j] - N[i * n + 1] * N[j * n + 1] / N[1 * n + 1]; };
    EXPECT_EQ(record.parameter, 1);
    EXPECT_EQ(record.value, 42);
    EXPECT_EQ(record.diagonal, 5.0);
    EXPECT_DOUBLE_EQ(record.inverse, 0.2);
    ASSERT_EQ(record.indices.size(), 4u);
    // Parameter 3 stands second because it took over row 1. The closing -1 shares its position
    // with the right-hand side value, which is stored without being divided by the diagonal.
    EXPECT_EQ(record.indices, (std::vector<int32_t>{0, 3, 2, -1}));
    EXPECT_DOUBLE_EQ(record.coefficients[0], 1.0 / 5.0);
    EXPECT_DOUBLE_EQ(record.coefficients[1], 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(record.coefficients[2], 1.5 / 5.0);
    EXPECT_EQ(record.coefficients[3], -2.0);

    ASSERT_EQ(s.dimension, 3);
    ExpectMapsConsistent(s, n);
    EXPECT_EQ(s.parameterOfRow, (std::vector<int32_t>{0, 3, 2}));
    EXPECT_EQ(s.rowOfParameter, (std::vector<int32_t>{0, -1, 2, 1}));
    EXPECT_DOUBLE_EQ(s.rows[0][0], reduced(0, 0));
    EXPECT_DOUBLE_EQ(s.rows[1][0], reduced(3, 0));
    EXPECT_DOUBLE_EQ(s.rows[1][1], reduced(3, 3));
    EXPECT_DOUBLE_EQ(s.rows[2][0], reduced(2, 0));
    // The pair (2, 3) was stored in row 3 before. With parameter 3 now in row 1, it belongs to the
    // later row 2, so the move has to transpose this element: 0.3 - 1.5 * 2 / 5 = -0.3.
    EXPECT_DOUBLE_EQ(s.rows[2][1], reduced(2, 3));
    EXPECT_DOUBLE_EQ(s.rows[2][2], reduced(2, 2));
    // Right-hand side entries are reduced but not moved: parameter 0 gets 1 + 2 * 1 / 5 = 1.4,
    // parameter 2 gets 3.6 and parameter 3 gets 1.3.
    for (int q : {0, 2, 3})
        EXPECT_DOUBLE_EQ(s.rhs[q], b[q] - b[1] * N[q * n + 1] / 5.0);
    EXPECT_EQ(s.rhs[1], -2.0);
}

// Parameter 0 leaves a 3 x 3 system whose element (i, j) was set so that the
// reduction gives N_ij - N_i0 N_j0 (N_00 = 1, N_i0 = 1).
TEST(NetworkEliminatedParameter, CancellationNoiseAndNegativeDiagonalsBecomeZero)
{
    struct Case {
        double n11, n21, n22;
        double r11, r21, r22;   // reduced values expected
    };
    // With N_00 = 1 the reduced value is simply the old one minus 1. In the second case the
    // diagonal becomes -1e-10, well above 1e-13 in size, yet it is zeroed for its sign; the
    // off-diagonal 1e-9 passes the threshold and stays.
    const Case cases[] = {
        {1.0 + 4e-16, 1.0, 3.0, 0.0, 0.0, 2.0},               // both below 1e-13 of the old value
        {1.0 - 1e-10, 1.0 + 1e-9, 3.0, 0.0, 1e-9, 2.0},       // negative diagonal; 1e-9 is kept
        {1.5, 1.0 + 1e-12, 1.0 - 2e-12, 0.5, 1e-12, 0.0},     // kept off-diagonal; negative diagonal
    };
    for (const Case& c : cases) {
        const Full N = {1.0, 1.0, 1.0, 1.0, c.n11, c.n21, 1.0, c.n21, c.n22};
        TestSystem s = MakeSystem(N, {0.0, 0.0, 0.0}, Identity(3));
        EliminatedParameter record(2);
        record.Eliminate(0, 0, s.View(), true);
        ASSERT_EQ(s.dimension, 2);
        // Rows: parameter 2 moved into row 0, parameter 1 stays in row 1.
        EXPECT_NEAR(s.rows[1][1], c.r11, 1e-15 + 1e-6 * std::fabs(c.r11));
        EXPECT_NEAR(s.rows[1][0], c.r21, 1e-15 + 1e-3 * std::fabs(c.r21));
        EXPECT_NEAR(s.rows[0][0], c.r22, 1e-15 + 1e-6 * std::fabs(c.r22));
        // The tolerance above would accept a leftover of 4e-16, so only an exact comparison shows
        // that the noise was really set to zero.
        if (c.r11 == 0.0) {
            EXPECT_EQ(s.rows[1][1], 0.0);
        }
        if (c.r21 == 0.0) {
            EXPECT_EQ(s.rows[1][0], 0.0);
        }
        if (c.r22 == 0.0) {
            EXPECT_EQ(s.rows[0][0], 0.0);
        }
    }
}

TEST(NetworkEliminatedParameter, NegativeDiagonalLeavesTheSystemAndZeroDiagonalGivesZeroInverse)
{
    const Full negative = {2.0, 0.5, 0.1, 0.5, -1.0, 0.3, 0.1, 0.3, 4.0};
    const std::vector<double> b = {1.0, 2.0, 3.0};
    TestSystem s = MakeSystem(negative, b, Identity(3));
    // A full copy taken before the call, so that a refused elimination can be shown to leave rows,
    // maps and right-hand side unchanged.
    const TestSystem before = s;
    EliminatedParameter refused(2);
    refused.Eliminate(1, 0, s.View(), true);
    EXPECT_EQ(s.rows, before.rows);
    EXPECT_EQ(s.rhs, before.rhs);
    EXPECT_EQ(s.parameterOfRow, before.parameterOfRow);
    EXPECT_EQ(s.rowOfParameter, before.rowOfParameter);
    EXPECT_EQ(s.dimension, 3);
    // The parameter stayed in the system: its solved value is kept.
    std::vector<double> x = {0.0, 5.0, 0.0};
    refused.BackSubstitute(x);
    EXPECT_EQ(x[1], 5.0);

    // Unlike the negative case, the parameter does leave here. Its inverse of 0 makes the
    // coefficients 0, so the other equations keep their values and only the row order changes:
    // parameter 2 moves into row 1.
    const Full zero = {2.0, 0.5, 0.1, 0.5, 0.0, 0.3, 0.1, 0.3, 4.0};
    TestSystem z = MakeSystem(zero, b, Identity(3));
    EliminatedParameter record(2);
    record.Eliminate(1, 0, z.View(), true);
    EXPECT_EQ(record.inverse, 0.0);
    EXPECT_EQ(record.coefficients[0], 0.0);
    EXPECT_EQ(record.coefficients[1], 0.0);
    ASSERT_EQ(z.dimension, 2);
    EXPECT_EQ(z.rhs, b);
    EXPECT_EQ(z.rows[0][0], 2.0);
    EXPECT_EQ(z.rows[1][0], 0.1);
    EXPECT_EQ(z.rows[1][1], 4.0);
    // The record computes 0 * b_1 minus zero terms, so the earlier 9 is replaced by 0.
    std::vector<double> y = {1.0, 9.0, 1.0};
    record.BackSubstitute(y);
    EXPECT_EQ(y[1], 0.0);
}

// Maps or rows that do not fit the dimension are never followed.
TEST(NetworkEliminatedParameter, InconsistentSystemIsLeftAlone)
{
    const Full N = {2.0, 0.5, 0.5, 3.0};
    const TestSystem good = MakeSystem(N, {1.0, 2.0}, Identity(2));
    TestSystem tooLarge = good, badParameter = good, shortRow = good, rowOutside = good;
    // Each copy breaks one rule: three rows claimed but two present, an active row naming
    // parameter 5 of 2, a row one element short, and the eliminated parameter placed in row 4 of
    // 2.
    tooLarge.dimension = 3;
    badParameter.parameterOfRow[1] = 5;
    shortRow.rows[1].pop_back();
    rowOutside.rowOfParameter[0] = 4;
    for (TestSystem* s : {&tooLarge, &badParameter, &shortRow, &rowOutside}) {
        const TestSystem before = *s;
        EliminatedParameter record(1);
        record.Eliminate(0, 0, s->View(), true);
        EXPECT_EQ(s->rows, before.rows);
        EXPECT_EQ(s->rhs, before.rhs);
        EXPECT_EQ(s->dimension, before.dimension);
        EXPECT_EQ(s->rowOfParameter, before.rowOfParameter);
    }
}

// Hand-made record of parameter 0 over others 2, 1 and 3.
EliminatedParameter Record(std::vector<int32_t> indices, std::vector<double> coefficients)
{
    // The list length is read here before the vector is moved away below. One entry fewer is
    // passed, since the last slot holds the end mark and the right-hand side value.
    EliminatedParameter r(static_cast<int32_t>(indices.size()) - 1);
    r.parameter = 0;
    r.diagonal = 4.0;
    r.inverse = 0.25;
    r.indices = std::move(indices);
    r.coefficients = std::move(coefficients);
    return r;
}

TEST(NetworkEliminatedParameter, BackSubstitutionStopsAtTheEndOfTheList)
{
    struct Case {
        std::vector<int32_t> indices;
        double expected;
    };
    // x = {?, 10, 20, 30}; b_k = 8, inverse 0.25; coefficients 0.5, 0.1, 100.
    const Case cases[] = {
        {{2, 1, -1, 3}, 2.0 - 0.5 * 20.0 - 0.1 * 10.0},
        {{2, -1, 1, -1}, 2.0 - 0.5 * 20.0},
        {{-1, 2, 1, 3}, 2.0},
        {{2, 9, 1, -1}, 2.0 - 0.5 * 20.0},    // beyond the solution: the end
        {{2, -2, 1, -1}, 2.0 - 0.5 * 20.0},
    };
    for (const Case& c : cases) {
        const EliminatedParameter r = Record(c.indices, {0.5, 0.1, 100.0, 8.0});
        std::vector<double> x = {-1.0, 10.0, 20.0, 30.0};
        r.BackSubstitute(x);
        EXPECT_DOUBLE_EQ(x[0], c.expected);
        EXPECT_EQ(x[1], 10.0);
        EXPECT_EQ(x[3], 30.0);
    }
}

TEST(NetworkEliminatedParameter, ReapplyingOutsideTheNetworkStageReducesOnlyTheRightHandSide)
{
    std::mt19937 rng(3);
    const int n = 5, p = 2;
    const Full N = RandomSpd(rng, n);
    std::vector<double> b(n);
    for (double& v : b)
        v = Draw(rng);
    TestSystem s = MakeSystem(N, b, Identity(n));
    EliminatedParameter record(n - 1);
    record.Eliminate(p, 0, s.View(), true);

    // A later pass brings a new right-hand side over the same parameters.
    std::vector<double> fresh = {0.3, -1.2, 2.5, 0.8, -0.4};
    s.rhs = fresh;
    const TestSystem before = s;
    // With false the stored coefficients are reused. The rows already lack parameter p, so only
    // the right-hand side is reduced, and the record takes over the new value of p for a later
    // back-substitution.
    record.Eliminate(p, 0, s.View(), false);
    EXPECT_EQ(record.coefficients.back(), fresh[p]);
    for (int q = 0; q < n; ++q) {
        // The original N still gives the factors, because the record's coefficients were formed
        // from it in the first pass.
        const double expected = q == p ? fresh[p] : fresh[q] - fresh[p] * N[q * n + p] / N[p * n + p];
        EXPECT_NEAR(s.rhs[q], expected, 1e-14) << q;
    }
    EXPECT_EQ(s.rows, before.rows);
    EXPECT_EQ(s.dimension, before.dimension);
    EXPECT_EQ(s.rowOfParameter, before.rowOfParameter);
}

TEST(NetworkEliminatedParameter, ReapplyingStopsAtParametersNotRegistered)
{
    TestSystem s;
    s.rhs = {2.0, 1.0, 1.0, 1.0, 1.0};
    s.registered = 3;
    EliminatedParameter r = Record({1, 3, 2, -1}, {0.5, 0.5, 0.5, 0.0});
    // Parameter 1 becomes 1 - 0.5 * 2 = 0. Parameter 3 is not below the registered count of 3, and
    // the list ends there: parameter 2 stays at 1 although its index is in range.
    r.Eliminate(0, 0, s.View(), false);
    EXPECT_EQ(s.rhs, (std::vector<double>{2.0, 0.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(r.coefficients.back(), 2.0);

    // The parameter itself beyond the registered ones, or a diagonal that
    // was never positive: nothing changes.
    s.rhs = {2.0, 1.0, 1.0, 1.0, 1.0};
    s.registered = 0;
    r.Eliminate(0, 0, s.View(), false);
    s.registered = 5;
    r.diagonal = 0.0;
    r.Eliminate(0, 0, s.View(), false);
    EXPECT_EQ(s.rhs, (std::vector<double>{2.0, 1.0, 1.0, 1.0, 1.0}));
}

// Rows outside the target or missing from it are passed over, never written.
TEST(NetworkEliminatedParameter, RestoreNormalsSkipsRowsOutsideTheMatrix)
{
    EliminatedParameter r = Record({1, 2, 3, -1}, {0.5, 0.25, 2.0, 6.0});
    // Parameter 2 has no row and parameter 3 points to row 7 of a 2 x 2 target, so only parameters
    // 0 and 1 are restored: 4 on the diagonal, 2 for the coupling and 1 for the square of 0.5
    // times 4.
    const std::vector<int32_t> rowOf = {0, 1, -1, 7};
    std::vector<double> M(4, 0.0), v(2, 0.0);
    r.RestoreNormals(M.data(), v.data(), rowOf, 2);
    EXPECT_EQ(M, (std::vector<double>{4.0, 0.5 * 4.0, 0.5 * 4.0, 0.5 * 0.5 * 4.0}));
    EXPECT_EQ(v, (std::vector<double>{6.0, 0.5 * 6.0}));
}

// Cycle lengths written from the carrier frequencies, not from the code's
// constants.
TEST(NetworkRegistry, CycleLengthIsTheGpsWavelengthOfPhaseKeysElseOne)
{
    const double c = 299792458.0;
    struct Case {
        int32_t key;
        double cycle;
    };
    // The phase keys are tested at the first and last of each run of 32, and the keys right behind
    // each run must fall back to 1.
    const Case cases[] = {
        {96, c / 1575.42e6},  {127, c / 1575.42e6}, {128, 1.0}, {191, 1.0},
        {288, c / 1227.6e6},  {319, c / 1227.6e6},  {320, 1.0}, {383, 1.0},
        {session::kCoordinateKey, 1.0},
    };
    for (const Case& k : cases) {
        // A fresh network for each key, so that the new parameter gets index 0 each time.
        NetworkEquations net;
        int32_t table = -1;
        ASSERT_EQ(net.Register(k.key, 0, 10, table), 0) << k.key;
        ASSERT_EQ(table, 0);
        EXPECT_NEAR(net.records[0].cycleLength, k.cycle, 1e-12) << k.key;
    }
}

TEST(NetworkRegistry, ActiveKeyIsSharedAndCoordinatesMakeThreeParameters)
{
    NetworkEquations net;
    int32_t table = -1;
    ASSERT_EQ(net.Register(session::PhaseKey(4, 0), 0, 20, table), 0);
    EXPECT_EQ(table, 0);
    // One call creates three consecutive parameters; the return value and the table index refer to
    // the first of them.
    ASSERT_EQ(net.Register(session::kCoordinateKey, 0, 0, table), 1);
    EXPECT_EQ(table, 1);
    ASSERT_EQ(net.records.size(), 4u);
    for (int c = 0; c < 3; ++c) {
        const ParameterRecord& r = net.records[1 + c];
        EXPECT_EQ(r.key, session::kCoordinateKey + c);
        EXPECT_EQ(r.members, (std::vector<int32_t>{-1}));
        EXPECT_EQ(r.shareCount, 0);
        EXPECT_TRUE(r.active);
        EXPECT_EQ(net.tableIndexOf[1 + c], 1 + c);
        EXPECT_EQ(net.activeRowOf[1 + c], 1 + c);
    }
    EXPECT_EQ(net.total, 4);
    EXPECT_EQ(net.activeDimension, 4);

    // An active key yields -2 instead of a new index, while table still reports the existing
    // parameter. shareCount counts repeats only, so it is 1 after two registrations, but members
    // gains an entry for both.
    EXPECT_EQ(net.Register(session::PhaseKey(4, 0), 1, 30, table), -2);
    EXPECT_EQ(table, 0);
    EXPECT_EQ(net.records[0].shareCount, 1);
    EXPECT_EQ(net.records[0].members, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(net.total, 4);
    EXPECT_EQ(net.activeDimension, 4);
    EXPECT_EQ(net.rightHandSide.size(), 4u);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(net.normalRows[r], std::vector<double>(r + 1, 0.0)) << r;

    // Once the record is inactive the key makes a new parameter.
    net.records[0].active = false;
    // The old record keeps its place at index 0, so the new parameter is appended as number 4.
    EXPECT_EQ(net.Register(session::PhaseKey(4, 0), 0, 20, table), 4);
    EXPECT_EQ(table, 4);
}

// Group keys: key / 96, one more for satellites past the GPS ones, and four
// per file; the member of highest elevation leads.
TEST(NetworkRegistry, ReferenceGroupsCollectTheAmbiguitiesOfAFile)
{
    EXPECT_EQ(NetworkEquations::GroupKey(session::PhaseKey(0, 0), 0), 1);
    EXPECT_EQ(NetworkEquations::GroupKey(session::PhaseKey(31, 0), 2), 9);
    EXPECT_EQ(NetworkEquations::GroupKey(session::PhaseKey(32, 0), 0), 2);
    // key / 96 is 3 here, and file 1 adds 4, giving 7. The satellite past the GPS ones in the next
    // line adds one more, giving 8.
    EXPECT_EQ(NetworkEquations::GroupKey(session::PhaseKey(5, 1), 1), 7);
    EXPECT_EQ(NetworkEquations::GroupKey(session::PhaseKey(40, 1), 1), 8);

    NetworkEquations net;
    int32_t table = -1;
    const int32_t a = net.Register(session::PhaseKey(3, 0), 1, 25, table);
    const int32_t b = net.Register(session::PhaseKey(7, 0), 1, 60, table);
    const int32_t c = net.Register(session::PhaseKey(9, 0), 1, 40, table);
    const int32_t glonass = net.Register(session::PhaseKey(35, 0), 1, 80, table);
    net.Register(session::PhaseKey(7, 0), 1, 85, table);   // shared: counted only
    net.Register(session::kCoordinateKey, 1, 0, table);     // no group

    const int32_t g = net.FindGroup(NetworkEquations::GroupKey(session::PhaseKey(3, 0), 1));
    ASSERT_GE(g, 0);
    const ReferenceGroup& gps = net.groups[g];
    EXPECT_EQ(gps.members, (std::vector<int32_t>{a, b, c}));
    // Three new parameters plus the repeated registration. The repeat at elevation 85 does not
    // change the leader, which keeps the 60 from its first registration.
    EXPECT_EQ(gps.count, 4);
    EXPECT_EQ(gps.highestMember, 1);
    EXPECT_EQ(gps.highestElevation, 60);
    const int32_t h = net.FindGroup(NetworkEquations::GroupKey(session::PhaseKey(35, 0), 1));
    ASSERT_GE(h, 0);
    EXPECT_NE(h, g);
    EXPECT_EQ(net.groups[h].members, (std::vector<int32_t>{glonass}));
    EXPECT_EQ(net.groups.size(), 2u);
    // The same satellite in file 0 has group key 1 instead of 5, and no ambiguity was registered
    // for that file.
    EXPECT_EQ(net.FindGroup(NetworkEquations::GroupKey(session::PhaseKey(3, 0), 0)), -1);
}

// The network's own system takes the elimination like any other.
TEST(NetworkRegistry, EliminationFromTheNetworkAndNewParametersAfterIt)
{
    NetworkEquations net;
    int32_t table = -1;
    for (int sat = 0; sat < 3; ++sat)
        net.Register(session::PhaseKey(sat, 0), 0, 30, table);
    const Full N = {4.0, 1.0, 0.5, 1.0, 3.0, 0.2, 0.5, 0.2, 5.0};
    // Registering made zero rows of length r + 1, so only the lower triangle of N is written.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c <= r; ++c)
            net.normalRows[r][c] = N[r * 3 + c];
    net.rightHandSide = {1.0, 2.0, 3.0};
    net.eliminated.push_back(std::make_unique<EliminatedParameter>(net.activeDimension - 1));
    net.eliminated.back()->Eliminate(0, 0, net.System(), true);
    EXPECT_EQ(net.activeDimension, 2);
    // Parameter 2 was in the last row and moves into row 0, so normalRows[0][0] is now its
    // diagonal: 5 - 0.25 / 4 = 4.9375.
    EXPECT_EQ(net.activeRowOf, (std::vector<int32_t>{-1, 1, 0}));
    EXPECT_DOUBLE_EQ(net.normalRows[0][0], 5.0 - 0.5 * 0.5 / 4.0);
    EXPECT_DOUBLE_EQ(net.rightHandSide[2], 3.0 - 1.0 * 0.5 / 4.0);

    // Parameter numbers are not reused: the new one is 3, although only two are active. Its row is
    // the next free one, row 2, and the reduced elements already there must survive, such as 0.2 -
    // 0.5 / 4 = 0.075.
    EXPECT_EQ(net.Register(session::PhaseKey(8, 0), 0, 30, table), 3);
    EXPECT_EQ(net.activeDimension, 3);
    EXPECT_EQ(net.activeRowOf[3], 2);
    EXPECT_EQ(net.parameterOfRow[2], 3);
    EXPECT_EQ(net.normalRows[2], std::vector<double>(3, 0.0));
    EXPECT_DOUBLE_EQ(net.normalRows[1][0], 0.2 - 1.0 * 0.5 / 4.0);
}

} // namespace

}  // namespace session_eliminated_parameter_tests
