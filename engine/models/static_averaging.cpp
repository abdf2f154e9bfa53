#include "models/static_averaging.h"

#include <algorithm>
#include <cmath>

#include "filter/running_mean.h"

AveragedSolution AveragedSolutionOf(const double position[3], const double covariance[6], std::int32_t status,
                                   std::int32_t satellites, double quality)
{
    AveragedSolution a;
    std::copy(position, position + 3, a.position);
    std::copy(covariance, covariance + 6, a.covariance);
    a.status = status;
    a.satellites = satellites;
    a.quality = quality;
    return a;
}

namespace {

constexpr double kRegularisation = 1e-4;    // m² added to the variances of a singular covariance
constexpr double kClusterReach = 1.0;       // m per axis
constexpr double kFixedClusterReach = 0.1;  // m per axis for fixed solutions
constexpr std::int32_t kStatusFixed = 0;

void Accumulate(StaticCluster& c, const AveragedSolution& s)
{
    double w[6];
    if (!InvertSym3(s.covariance, w)) return;
    double wp[3];
    MulSym3(w, s.position, wp);
    for (int i = 0; i < 3; ++i) c.wp[i] += wp[i];
    for (int i = 0; i < 6; ++i) c.w[i] += w[i];
}

}  // namespace

bool InvertSym3(const double c[6], double out[6])
{
    double m[6];
    std::copy(c, c + 6, m);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const double a = m[0], b = m[1], d = m[2], e = m[3], f = m[4], g = m[5];
        const double c00 = e * g - f * f, c01 = d * f - b * g, c02 = b * f - d * e;
        const double det = a * c00 + b * c01 + d * c02;
        if (det > 0.0 && std::isfinite(det)) {
            out[0] = c00 / det;
            out[1] = c01 / det;
            out[2] = c02 / det;
            out[3] = (a * g - d * d) / det;
            out[4] = (b * d - a * f) / det;
            out[5] = (a * e - b * b) / det;
            return true;
        }
        m[0] += kRegularisation;
        m[3] += kRegularisation;
        m[5] += kRegularisation;
    }
    return false;
}

void MulSym3(const double s[6], const double v[3], double out[3])
{
    out[0] = s[0] * v[0] + s[1] * v[1] + s[2] * v[2];
    out[1] = s[1] * v[0] + s[3] * v[1] + s[4] * v[2];
    out[2] = s[2] * v[0] + s[4] * v[1] + s[5] * v[2];
}

void AddMean(double mean[3], int n, const double p[3])
{
    for (int i = 0; i < 3; ++i) mean[i] = JoinMean(mean[i], n, p[i], MeanOrder::kScaledMeanFirst);
}

void StaticClusters::Add(const AveragedSolution& s)
{
    const double reach = s.status == kStatusFixed ? kFixedClusterReach : kClusterReach;
    for (StaticCluster& c : list_) {
        if (c.status != s.status) continue;
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::fabs(c.mean[i] - s.position[i]) <= reach;
        if (!near) continue;
        double unused[6];
        if (dropSingular_ && !InvertSym3(s.covariance, unused)) return;
        AddMean(c.mean, c.count, s.position);
        Accumulate(c, s);
        ++c.count;
        c.satellites = std::max(c.satellites, s.satellites);
        c.quality = std::min(c.quality, s.quality);
        return;
    }
    StaticCluster c;
    c.status = s.status;
    std::copy(s.position, s.position + 3, c.mean);
    Accumulate(c, s);
    c.count = 1;
    c.satellites = s.satellites;
    c.quality = s.quality;
    if (static_cast<int>(list_.size()) < kMaxClusters)
        list_.push_back(c);
    else
        list_[static_cast<std::size_t>(ReusedIndex())] = c;
}

const StaticCluster* StaticClusters::Output() const
{
    for (std::int32_t status : {0, 6, 1, 2, 4, 5, 7}) {
        const int i = Largest(status);
        if (i >= 0) return &list_[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

int StaticClusters::Largest(std::int32_t status) const
{
    int best = -1;
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].status == status && (best < 0 || list_[i].count > list_[static_cast<std::size_t>(best)].count))
            best = static_cast<int>(i);
    return best;
}

int StaticClusters::Smallest(std::int32_t status) const
{
    int best = -1;
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].status == status && (best < 0 || list_[i].count < list_[static_cast<std::size_t>(best)].count))
            best = static_cast<int>(i);
    return best;
}

// A new cluster beyond the limit replaces the smallest of the least telling
// status present.
int StaticClusters::ReusedIndex() const
{
    for (std::int32_t status : {5, 4, 3, 2, 7, 6, 1, 0}) {
        const int i = Smallest(status);
        if (i >= 0) return i;
    }
    return 0;
}

bool WeightedClusterMean(const StaticCluster& c, double scale, double position[3], double covariance[6])
{
    double inverse[6];
    if (!InvertSym3(c.w, inverse)) return false;
    MulSym3(inverse, c.wp, position);
    for (int i = 0; i < 6; ++i) covariance[i] = scale * inverse[i];
    return true;
}

void PassDisagreement::Add(double t, double distance)
{
    if (!std::isfinite(t) || !std::isfinite(distance) || !(distance > 0.0)) return;
    time_.push_back(t);
    distance_.push_back(distance);
}

double PassDisagreement::VarianceFactor(const double covariance[6], double interval) const
{
    const double trace = covariance[0] + covariance[3] + covariance[5];
    if (time_.empty() || !(trace > 0.0) || !std::isfinite(trace)) return 1.0;
    const auto [lo, hi] = std::minmax_element(time_.begin(), time_.end());
    // Each end epoch holds one interval of data in the pass that starts there.
    const double step = interval > 0.0 ? interval : 0.0;
    const double span = *hi - *lo + 2.0 * step;
    if (!(span > 0.0)) return 1.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < time_.size(); ++i) {
        const double f = (time_[i] - *lo + step) / span;
        sum += f * (1.0 - f) * distance_[i] * distance_[i];
    }
    const double factor = sum / static_cast<double>(time_.size()) / trace;
    return std::isfinite(factor) ? std::max(1.0, factor) : 1.0;
}

void SolutionCorrelations(const double covariance[6], SolutionRecord* out)
{
    const double var[3] = {covariance[0], covariance[3], covariance[5]};
    const auto rho = [](double cov, double va, double vb) {
        const double p = va * vb;
        if (!(p > 0.0) || !std::isfinite(p) || !std::isfinite(cov)) return 0.0;
        return std::clamp(cov / std::sqrt(p), -1.0, 1.0);
    };
    out->correlationXY = rho(covariance[1], var[0], var[1]);
    out->correlationYZ = rho(covariance[4], var[1], var[2]);
    out->correlationXZ = rho(covariance[2], var[0], var[2]);
}

void FillDeliveredFigures(const DeliveredFigures& f, SolutionRecord* out)
{
    constexpr double kFloatSigma = 0.03;  // m added to the sigma of a solution that is not fixed
    constexpr std::int32_t kStatusFixed = 0;
    out->week = f.time.GetWeek();
    out->secondsOfWeek = f.time.GetSecOfWeek();
    const double var[3] = {f.covariance[0], f.covariance[3], f.covariance[5]};
    for (int i = 0; i < 3; ++i) {
        double s = f.scale * std::sqrt(std::max(var[i], 0.0));
        s += f.extra;
        if (f.status != kStatusFixed && !f.isMark) s += kFloatSigma;
        out->baselineSigma[i] = s;
    }
    SolutionCorrelations(f.covariance, out);
    out->quality = f.quality;
    out->fixed = f.status <= 1 ? 1 : 0;
    out->satellites = f.satellites;
    out->status = f.status;
}
