#include "filter/z_transform.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "filter_fixture.h"

namespace filter_z_transform_tests {

namespace {

using ZTransformTest = FilterTest;

// Integer entries keep every product exact, so the helper's results must
// equal the dense reference to the bit whatever order either sums in.
Dense RandomIntegerSymmetric(int n, std::mt19937& rng) {
    std::uniform_int_distribution<int> u(-20, 20);
    Dense d(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) d(i, j) = d(j, i) = u(rng);
    return d;
}

// Z and Zinv filled independently, about half their entries zero, so that a
// mix-up of the two, or of a matrix and its transpose, shows.
std::unique_ptr<ZTransform> RandomTransform(int m, std::mt19937& rng) {
    auto t = std::make_unique<ZTransform>();
    t->n = static_cast<std::uint16_t>(m);
    std::uniform_int_distribution<int> u(-3, 3);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) {
            t->Z[i][k] = u(rng) * (u(rng) > 0);
            t->Zinv[i][k] = u(rng) * (u(rng) > 0);
        }
    return t;
}

// The mapping of the whole state: M on the leading m coordinates, the
// identity on the rest.
Dense WholeMap(const ZTransform& t, ZDirection d, int m, int order) {
    Dense a(order, order);
    for (int i = 0; i < order; ++i) a(i, i) = 1;
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) a(i, k) = d == ZDirection::IntoSearch ? t.Zinv[i][k] : t.Z[k][i];
    return a;
}

TEST_F(ZTransformTest, CovarianceAndLeadingCoordinatesMatchTheDenseProducts) {
    std::mt19937 rng(7);
    struct Case {
        int m;
        int order;
    };
    for (const Case c : {Case{0, 4}, Case{1, 1}, Case{3, 3}, Case{4, 9}, Case{12, 20}}) {
        for (ZDirection d : {ZDirection::IntoSearch, ZDirection::BackFromSearch}) {
            SCOPED_TRACE(testing::Message() << "m " << c.m << " order " << c.order << " back "
                                            << (d == ZDirection::BackFromSearch));
            const auto t = RandomTransform(c.m, rng);
            const Dense q = RandomIntegerSymmetric(c.order, rng);
            const Dense a = WholeMap(*t, d, c.m, c.order);
            const Dense expected = Multiply(Multiply(a, q), Transpose(a));

            const auto n = static_cast<std::uint16_t>(c.order);
            ArenaSymMatrix from(n, n), to(n, n);
            Store(q, from);
            TransformCovariance(*t, d, c.m, c.order, from, to);
            const Dense got = Load(to);
            for (int i = 0; i < c.order; ++i)
                for (int j = 0; j < c.order; ++j) ASSERT_EQ(got(i, j), expected(i, j)) << i << "," << j;

            double x[kMaxSearchAmbiguities], y[kMaxSearchAmbiguities];
            for (int i = 0; i < c.m; ++i) x[i] = static_cast<double>(q(i, 0)) + i;
            TransformLeading(*t, d, c.m, x, y);
            for (int i = 0; i < c.m; ++i) {
                long double sum = 0;
                for (int k = 0; k < c.m; ++k) sum += a(i, k) * x[k];
                EXPECT_EQ(y[i], sum) << i;
            }
        }
    }
}

}  // namespace

}  // namespace filter_z_transform_tests
