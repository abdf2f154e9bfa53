#include "passes/band_smoother.h"

#include "foundation/geodesy.h"

#include <algorithm>
#include <cmath>

namespace {

// Pivots that are not positive while solutions stream in pin the unknown
// (its rows are complete, so the matrix is singular there); at the end they
// leave it free.
constexpr double kStreamingPivot = 1e7;
constexpr double kFinalPivot = 1e-7;
constexpr double kFrameReach = 100000.0;

double Det3(const double c[3][3])
{
    return c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
           c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
}

} // namespace

void BandSmoother::SetFrame(const Vec3& origin)
{
    origin_ = origin;
    double llh[3];
    EcefToGeodeticWgs84(origin.data(), llh);
    const double sp = std::sin(llh[0]), cp = std::cos(llh[0]);
    const double sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    const double r[3][3] = {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) rot_[a][b] = r[a][b];
}

void BandSmoother::Add(double t, const Vec3& position, const Cov6& covariance)
{
    const std::size_t k = times_.size();
    times_.push_back(t);
    positions_.push_back(position);
    band_.resize(band_.size() + 3, Row{});
    rhs_.resize(rhs_.size() + 3, 0.0);
    if (k == 0) SetFrame(position);
    AddObservation(k, covariance);
    if (k >= 2) {
        AddCondition(k);
        // Nothing later reaches the rows of solution k - 2.
        for (std::size_t i = 3 * (k - 2); i < 3 * (k - 1); ++i) FactorRow(i, kStreamingPivot);
        factoredRows_ = 3 * (k - 1);
    }
}

void BandSmoother::AddObservation(std::size_t k, const Cov6& cv)
{
    double c[3][3] = {{cv[0], cv[1], cv[2]}, {cv[1], cv[3], cv[4]}, {cv[2], cv[4], cv[5]}};
    double det = Det3(c);
    if (!(det > 0.0)) {
        for (int a = 0; a < 3; ++a) c[a][a] += 0.0001;
        det = Det3(c);
    }
    // A covariance that stays singular (or is not a number) is no observation.
    if (!(det > 0.0) || !std::isfinite(det)) return;
    double n[3][3];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            // Cofactor of c(b, a), over the determinant.
            const int r0 = (b + 1) % 3, r1 = (b + 2) % 3, c0 = (a + 1) % 3, c1 = (a + 2) % 3;
            n[a][b] = (c[r0][c0] * c[r1][c1] - c[r0][c1] * c[r1][c0]) / det;
        }
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) band_[3 * k + a][b - a] += n[a][b];
}

void BandSmoother::AddCondition(std::size_t k)
{
    // Solutions k - 2, k - 1, k: the earliest may have left the frame's reach.
    const Vec3& p0 = positions_[k - 2];
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(p0[a] - origin_[a]) > kFrameReach) {
            SetFrame(p0);
            break;
        }
    }
    const double dt1 = times_[k - 1] - times_[k - 2];
    const double dt2 = times_[k] - times_[k - 1];
    // Repeated or reversed times give no condition: U and the weights divide by them.
    if (!(dt1 > 0.0) || !(dt2 > 0.0) || !std::isfinite(dt1) || !std::isfinite(dt2)) return;
    const double y = std::exp(-0.05 * (dt1 + dt2));
    const double u = dt2 * y / dt1;
    const double v = u + 1.0;
    const double q = dt2 * dt2 * (1.0 - y * y);
    if (!(q > 0.0) || !std::isfinite(u)) return;
    const double w[3] = {1.0 / (900.0 * q), 1.0 / (900.0 * q), 1.0 / (100.0 * q)};

    double s[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double sum = 0.0;
            for (int m = 0; m < 3; ++m) sum += rot_[m][a] * w[m] * rot_[m][b];
            s[a][b] = sum;
        }
    const Vec3& p1 = positions_[k - 1];
    const Vec3& p2 = positions_[k];
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = p2[a] - v * p1[a] + u * p0[a];
    // The misclosure rotated into the local frame, weighted and rotated back: g = S d.
    double g[3];
    for (int a = 0; a < 3; ++a) g[a] = s[a][0] * d[0] + s[a][1] * d[1] + s[a][2] * d[2];
    if (!std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2])) return;

    const std::size_t r0 = 3 * (k - 2), r1 = 3 * (k - 1), r2 = 3 * k;
    // Upper blocks of the normal matrix: (i, j) with i <= j.
    auto addBlock = [&](std::size_t ri, std::size_t rj, double f) {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const std::size_t i = ri + a, j = rj + b;
                if (j >= i) band_[i][j - i] += f * s[a][b];
            }
    };
    addBlock(r0, r0, u * u);
    addBlock(r0, r1, -u * v);
    addBlock(r0, r2, u);
    addBlock(r1, r1, v * v);
    addBlock(r1, r2, -v);
    addBlock(r2, r2, 1.0);
    for (int a = 0; a < 3; ++a) {
        rhs_[r0 + a] += u * g[a];
        rhs_[r1 + a] -= v * g[a];
        rhs_[r2 + a] += g[a];
    }
}

void BandSmoother::FactorRow(std::size_t i, double pivotFloor)
{
    // Left-looking banded Cholesky N = UᵀU, then the forward step Uᵀy = r.
    const std::size_t n = band_.size();
    const std::size_t first = i >= kBand - 1 ? i - (kBand - 1) : 0;
    Row& row = band_[i];
    double d = row[0];
    for (std::size_t m = first; m < i; ++m) d -= band_[m][i - m] * band_[m][i - m];
    if (!(d > 0.0)) d = pivotFloor;
    const double uii = std::sqrt(d);
    row[0] = uii;
    for (std::size_t j = i + 1; j < std::min(i + kBand, n); ++j) {
        double sum = row[j - i];
        const std::size_t from = std::max(first, j >= kBand - 1 ? j - (kBand - 1) : 0);
        for (std::size_t m = from; m < i; ++m) sum -= band_[m][i - m] * band_[m][j - m];
        row[j - i] = sum / uii;
    }
    double y = rhs_[i];
    for (std::size_t m = first; m < i; ++m) y -= band_[m][i - m] * rhs_[m];
    rhs_[i] = y / uii;
}

void BandSmoother::Finish()
{
    const std::size_t n = band_.size();
    for (std::size_t i = factoredRows_; i < n; ++i) FactorRow(i, kFinalPivot);
    factoredRows_ = n;

    corrections_.assign(n, 0.0);
    for (std::size_t i = n; i-- > 0;) {
        double c = rhs_[i];
        for (std::size_t j = i + 1; j < std::min(i + kBand, n); ++j) c -= band_[i][j - i] * corrections_[j];
        corrections_[i] = c / band_[i][0];
    }

    // The inverse factor within the band: W U = I, row by row.
    std::vector<Row> inv(n, Row{});
    for (std::size_t i = 0; i < n; ++i) {
        inv[i][0] = 1.0 / band_[i][0];
        for (std::size_t j = i + 1; j < std::min(i + kBand, n); ++j) {
            double sum = 0.0;
            for (std::size_t m = i; m < j; ++m) sum += inv[i][m - i] * band_[m][j - m];
            inv[i][j - i] = -sum / band_[j][0];
        }
    }
    // Covariance = W Wᵀ, summed over the band of each solution's first row.
    covariances_.assign(times_.size(), Cov6{});
    for (std::size_t s = 0; s < times_.size(); ++s) {
        const std::size_t r = 3 * s;
        const std::size_t last = std::min(r + kBand, n);
        auto w = [&](std::size_t a, std::size_t col) { return col < a ? 0.0 : inv[a][col - a]; };
        auto c = [&](std::size_t a, std::size_t b) {
            double sum = 0.0;
            for (std::size_t col = r; col < last; ++col) sum += w(a, col) * w(b, col);
            return sum;
        };
        covariances_[s] = {c(r, r), c(r, r + 1), c(r, r + 2), c(r + 1, r + 1), c(r + 1, r + 2), c(r + 2, r + 2)};
    }
}

BandSmoother::Vec3 BandSmoother::Correction(std::size_t i) const
{
    if (3 * i + 2 >= corrections_.size()) return {};
    return {corrections_[3 * i], corrections_[3 * i + 1], corrections_[3 * i + 2]};
}

BandSmoother::Cov6 BandSmoother::Covariance(std::size_t i) const
{
    if (i >= covariances_.size()) return {};
    return covariances_[i];
}

void BandSmoother::TakeResults(std::vector<Vec3>* corrections, std::vector<Cov6>* covariances) const
{
    corrections->resize(Count());
    covariances->resize(Count());
    for (std::size_t i = 0; i < Count(); ++i) {
        (*corrections)[i] = Correction(i);
        (*covariances)[i] = Covariance(i);
    }
}
