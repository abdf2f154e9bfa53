/*
 * Carries vectors and covariances between the original and the decorrelated coordinates. The two
 * public functions choose the direction once and call a template that reads the mapping matrix
 * through Coefficient, so the inner loops need no runtime test of it. The leading m coordinates
 * alone are mapped. Results go into storage of the size the caller gave it, which must have room
 * for order rows.
 */
#include "filter/z_transform.h"

#include "filter/arena_matrix.h"
#include "filter/lifo_arena.h"

namespace {

std::uint16_t U16(int i) { return static_cast<std::uint16_t>(i); }

// Entry (i, k) of the mapping matrix of a direction.
template <ZDirection D>
double Coefficient(const ZTransform& t, int i, int k) {
    // Reading Z with its indices swapped gives Zᵀ without storing it.
    if constexpr (D == ZDirection::IntoSearch)
        return t.Zinv[i][k];
    else
        return t.Z[k][i];
}

template <ZDirection D>
void TransformCovarianceIn(const ZTransform& t, int m, int order, const ArenaSymMatrix& from, ArenaSymMatrix& to) {
    // Most entries of an integer transform are zero: skipping them keeps the
    // m⁴ product affordable.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            // Row i of M weights the rows of Q and row j its columns. With M rows (1, 0) and (−2,
            // 1), the new element (1, 0) is −2·Q(0, 0) + Q(1, 0).
            for (int k = 0; k < m; ++k) {
                const double mik = Coefficient<D>(t, i, k);
                if (mik == 0) continue;
                double inner = 0.0;
                for (int l = 0; l < m; ++l) {
                    const double mjl = Coefficient<D>(t, j, l);
                    if (mjl != 0) inner += mjl * from.Get(U16(k), U16(l));
                }
                sum += mik * inner;
            }
            to.rows[i][j] = sum;
        }
    // Covariances with states past m take the mapping from one side, so a single sum per element
    // is enough.
    for (int r = m; r < order; ++r) {
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += Coefficient<D>(t, j, k) * from.Get(U16(r), U16(k));
            to.rows[r][j] = sum;
        }
        for (int j = m; j <= r; ++j) to.rows[r][j] = from.rows[r][j];
    }
}

template <ZDirection D>
void TransformLeadingIn(const ZTransform& t, int m, const double* from, double* to) {
    for (int i = 0; i < m; ++i) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += Coefficient<D>(t, i, k) * from[k];
        to[i] = sum;
    }
}

}  // namespace

void ZTransform::SetIdentity() {
    // The order is checked before the first write, because the arrays have a fixed 54 rows and
    // columns.
    if (n > kMaxSearchAmbiguities) ArenaStop("transform order above 54");
    for (int i = 0; i < n; ++i) {
        Z[i][i] = Zinv[i][i] = 1;
        for (int j = 0; j < i; ++j) Z[i][j] = Z[j][i] = Zinv[i][j] = Zinv[j][i] = 0;
    }
}

void TransformCovariance(const ZTransform& t, ZDirection direction, int m, int order, const ArenaSymMatrix& from,
                         ArenaSymMatrix& to) {
    if (direction == ZDirection::IntoSearch)
        TransformCovarianceIn<ZDirection::IntoSearch>(t, m, order, from, to);
    else
        TransformCovarianceIn<ZDirection::BackFromSearch>(t, m, order, from, to);
}

void TransformLeading(const ZTransform& t, ZDirection direction, int m, const double* from, double* to) {
    if (direction == ZDirection::IntoSearch)
        TransformLeadingIn<ZDirection::IntoSearch>(t, m, from, to);
    else
        TransformLeadingIn<ZDirection::BackFromSearch>(t, m, from, to);
}
