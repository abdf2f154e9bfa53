/*
 * Tests the Matrix class in its full, packed and diagonal forms, its in-place inversion, and the
 * free functions that select, multiply, transpose and subtract. Test data start as plain rows of
 * doubles; PackedOf and FullOf turn them into matrices, and the results are read back by element
 * or straight from storage. Expected values come from hand-worked numbers, explicit loops or
 * ReferenceInverse, so they do not rest on the class itself. The last test pins that mismatched
 * shapes end the process instead of returning an error.
 */
#include "session/matrix.h"

#include "support/dense_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace session_matrix_tests {

namespace {

using Rows = testsupport::DenseRows;
using testsupport::ReferenceInverse;

// B * B^T + n * I, B uniform in [-1, 1].
Rows RandomSpd(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Rows b(n, std::vector<double>(n));
    for (auto& row : b)
        for (double& x : row) x = u(rng);
    Rows p(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) p[i][j] += b[i][k] * b[j][k];
            // B B^T has no negative eigenvalue, so adding n to the diagonal puts them all at n or
            // above, and the inversion tests stay far from a vanishing pivot.
            if (i == j) p[i][j] += n;
        }
    return p;
}

// Reads only the lower triangle, so a has to be symmetric for the result to stand for the whole of
// it.
Matrix PackedOf(const Rows& a) {
    const int n = static_cast<int>(a.size());
    Matrix m(n, n, MatrixForm::Packed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) m.At(i, j) = a[i][j];
    return m;
}

// Takes the column count from the first row, so a needs at least one row, and all rows need the
// same length.
Matrix FullOf(const Rows& a) {
    Matrix m(static_cast<int>(a.size()), static_cast<int>(a[0].size()));
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) m.At(i, j) = a[i][j];
    return m;
}

TEST(SessionMatrix, FormsStoreAndAddressTheirElements) {
    Matrix packed(3, 3, MatrixForm::Packed);
    EXPECT_EQ(packed.Count(), 6);
    EXPECT_EQ(&packed.At(0, 2), &packed.At(2, 0));
    // The lower triangle row by row.
    const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
    // With i >= j, element (i, j) lies at i * (i + 1) / 2 + j: (2, 1) is at 3 + 1 = 4. Swapped
    // indices must lead to the same address.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(&packed.At(order[k][0], order[k][1]), packed.Data() + k) << k;
        EXPECT_EQ(&packed.At(order[k][1], order[k][0]), packed.Data() + k) << k;
    }

    Matrix full(2, 3);
    // Full matrices are stored by rows, so (1, 2) of three columns is at 1 * 3 + 2 = 5.
    EXPECT_EQ(full.Count(), 6);
    EXPECT_EQ(&full.At(1, 2), full.Data() + 5);
    EXPECT_EQ(&full.At(1, 0), full.Data() + 3);

    Matrix diagonal(4, 4, MatrixForm::Diagonal);
    EXPECT_EQ(diagonal.Count(), 4);
    // The column is ignored in this form: any At(2, j) refers to diagonal element 2, so writing to
    // an off-diagonal position changes the diagonal.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(&diagonal.At(2, j), diagonal.Data() + 2);

    const Matrix plain;
    EXPECT_EQ(plain.Rows(), 1);
    EXPECT_EQ(plain.Cols(), 1);
    EXPECT_EQ(plain.Form(), MatrixForm::Full);
    EXPECT_EQ(plain.ToScalar(), 0.0);
    EXPECT_EQ(Matrix::Size(3, 5, static_cast<MatrixForm>(7)), 0);
}

TEST(SessionMatrix, ResizeKeepsTheFirstElementsInStorageOrder) {
    struct Case {
        int rows, cols;
        MatrixForm form;
        int count;
    };
    const Case cases[] = {{2, 2, MatrixForm::Packed, 3}, {4, 1, MatrixForm::Diagonal, 4},
                          {3, 3, MatrixForm::Full, 9}, {4, 4, MatrixForm::Packed, 10}};
    for (const Case& c : cases) {
        Matrix m(2, 3);
        for (int k = 0; k < 6; ++k) m.Data()[k] = k + 1.0;
        m.Resize(c.rows, c.cols, c.form);
        ASSERT_EQ(m.Count(), c.count);
        EXPECT_EQ(m.Rows(), c.rows);
        EXPECT_EQ(m.Cols(), c.cols);
        EXPECT_EQ(m.Form(), c.form);
        // Values keep their storage index, not their row and column: the 4 at (1, 0) of the 2 by 3
        // matrix ends up at (2, 0) of a packed one. Elements past the old six are zero, as the
        // last four of the 4 by 4 packed case.
        for (int k = 0; k < c.count; ++k) EXPECT_EQ(m.Data()[k], k < 6 ? k + 1.0 : 0.0) << c.count << " " << k;
    }
}

TEST(SessionMatrix, ToPackedKeepsTheLowerTriangle) {
    // The 9s above the diagonal must vanish without being averaged into the lower values.
    Matrix m = FullOf({{1, 9, 9}, {2, 3, 9}, {4, 5, 6}});
    m.ToPacked();
    ASSERT_EQ(m.Form(), MatrixForm::Packed);
    ASSERT_EQ(m.Count(), 6);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.Data()[k], k + 1.0);
}

TEST(SessionMatrix, InvertPackedMatchesAReferenceInverse) {
    std::mt19937 rng(76);
    for (int n : {1, 2, 5, 9}) {
        const Rows a = RandomSpd(n, rng);
        const Rows inv = ReferenceInverse(a);
        Matrix m = PackedOf(a);
        // The inverse replaces the matrix in its own storage, so a keeps the original.
        ASSERT_TRUE(m.InvertPacked(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) EXPECT_NEAR(m.At(i, j), inv[i][j], 1e-12) << n << " " << i << " " << j;
    }
}

TEST(SessionMatrix, InvertPackedOfALeadingBlockLeavesTheRest) {
    std::mt19937 rng(7);
    const Rows a = RandomSpd(5, rng);
    const Rows lead(ReferenceInverse({{a[0][0], a[0][1], a[0][2]},
                                      {a[1][0], a[1][1], a[1][2]},
                                      {a[2][0], a[2][1], a[2][2]}}));
    Matrix m = PackedOf(a);
    // In packed storage the leading 3 by 3 block is simply the first six elements, so the
    // inversion can stop there and rows 3 and 4 keep their values.
    ASSERT_TRUE(m.InvertPacked(3));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j)
            EXPECT_NEAR(m.At(i, j), i < 3 ? lead[i][j] : a[i][j], 1e-12) << i << " " << j;
}

TEST(SessionMatrix, InvertPackedReportsAPivotBelowTheFloor) {
    // Second pivot 1 - 2 * 2 / 4 = 0.
    Matrix m = PackedOf({{4, 2}, {2, 1}});
    // A failed inversion leaves the matrix partly overwritten, so its old content is gone. The two
    // values below are exact in binary, hence the comparison without tolerance.
    EXPECT_FALSE(m.InvertPacked(2));
    // The first row is factored: 1 / sqrt(4), then 2 * 0.5.
    EXPECT_EQ(m.At(0, 0), 0.5);
    EXPECT_EQ(m.At(1, 0), 1.0);

    Matrix negative = PackedOf({{-1}});
    EXPECT_FALSE(negative.InvertPacked(1));
}

TEST(SessionMatrix, ChainedExpressionsGiveTheConditionedBlocks) {
    // Conditioning of block 1 on block 2 of a covariance Q, written with the
    // class and, separately, with explicit loops.
    std::mt19937 rng(3);
    const Rows q = RandomSpd(5, rng);
    Matrix Q = PackedOf(q);
    const std::vector<int> fixed = {1, 3};
    const std::vector<int> other = {0, 2, 4};

    // Equal index lists give a symmetric block in packed form; the differing lists for q12 below
    // give a full one.
    Matrix q22 = SubMatrix(Q, fixed, fixed);
    ASSERT_EQ(q22.Form(), MatrixForm::Packed);
    ASSERT_TRUE(q22.InvertPacked(2));
    Matrix q12 = SubMatrix(Q, other, fixed);
    ASSERT_EQ(q12.Form(), MatrixForm::Full);
    Matrix q11 = SubMatrix(Q, other, other);
    Matrix product = Multiply(Multiply(q12, q22), Transpose(q12));
    // Brought to packed form before it is subtracted from q11. The product is symmetric up to
    // rounding, so its lower triangle is enough.
    product.ToPacked();
    q11.SubtractAssign(product);
    const Matrix difference = Subtract(SubMatrix(Q, other, other), product);

    const Rows inv22 = ReferenceInverse({{q[1][1], q[1][3]}, {q[3][1], q[3][3]}});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) {
            // Worked element by element as q11 - q12 * inverse(q22) * q21, to check both
            // SubtractAssign and Subtract.
            double expected = q[other[i]][other[j]];
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l) expected -= q[other[i]][fixed[k]] * inv22[k][l] * q[fixed[l]][other[j]];
            EXPECT_NEAR(q11.At(i, j), expected, 1e-12) << i << " " << j;
            EXPECT_NEAR(difference.At(i, j), expected, 1e-12) << i << " " << j;
        }

    // Written back at the others' positions of a cleared Q; the fixed rows
    // and columns stay 0.
    Q.Clear();
    Q.SetSubMatrix(q11, other);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // The written positions 0, 2 and 4 are the even ones, so halving an index gives its
            // place in q11.
            const bool kept = (i % 2 == 0) && (j % 2 == 0);
            if (kept)
                EXPECT_EQ(Q.At(i, j), q11.At(i / 2, j / 2));
            else
                EXPECT_EQ(Q.At(i, j), 0.0) << i << " " << j;
        }
}

TEST(SessionMatrix, VectorsTransposeAndScalars) {
    const Matrix x = FullOf({{1}, {2}, {3}, {4}});
    const std::vector<int> rows = {3, 1};
    // Rows come out in the order of the list, not in ascending order: {3, 1} picks 4 and then 2,
    // and the product below is 16 + 4 = 20.
    const Matrix v = SubVector(x, rows);
    ASSERT_EQ(v.Rows(), 2);
    ASSERT_EQ(v.Cols(), 1);
    EXPECT_EQ(v.At(0, 0), 4.0);
    EXPECT_EQ(v.At(1, 0), 2.0);
    // x^T x as a chain of temporaries.
    EXPECT_EQ(Multiply(Transpose(SubVector(x, rows)), SubVector(x, rows)).ToScalar(), 20.0);
    const Matrix t = Transpose(FullOf({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(t.Rows(), 3);
    EXPECT_EQ(t.At(2, 1), 6.0);
    EXPECT_EQ(t.At(0, 1), 4.0);
    Matrix y = FullOf({{5}, {6}});
    y.Assign(v);
    EXPECT_EQ(y.At(1, 0), 2.0);
}

TEST(SessionMatrixDeathTest, ShapeMismatchesAbortWithTheirPlace) {
    // Runs each death statement in a freshly started copy of the test program, not just a forked
    // one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Matrix a(2, 1);
    const Matrix b(3, 1);
    const Matrix packed(2, 2, MatrixForm::Packed);
    Matrix target(2, 1);
    // The pattern is matched against the error output of the dying process. Only this line also
    // checks the source file and line number in the message.
    EXPECT_DEATH(Subtract(a, b), "matrix.cpp:[0-9]+: matrix check failed: SameShape");
    EXPECT_DEATH(target.Assign(b), "matrix check failed: SameShape");
    EXPECT_DEATH(target.SubtractAssign(packed), "matrix check failed: SameShape");
    EXPECT_DEATH(Transpose(packed), "matrix check failed: .*Full");
    // The inner sizes differ: one column against three rows.
    EXPECT_DEATH(Multiply(a, b), "matrix check failed");
    // Row 2 is the first one past the end of a matrix with two rows.
    EXPECT_DEATH(target.At(2, 0), "matrix check failed");
}

}  // namespace

}  // namespace session_matrix_tests
