// Screening of a measurement block (gross errors, suspects, statistical
// outliers), the gain terms and the Joseph-form update, and the correction
// of carrier measurements by held ambiguities.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter/filter_workspace.h"
#include "filter/kalman_filter.h"
#include "filter/running_mean.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

namespace {

constexpr const char* kSeparator = "\n------------------------------------------------\n";
constexpr const char* kOutlierNames[] = {"code1 outlier",   "carr1 cycle slip", "code2  outlier",
                                         "carr2 cycle slip", "sbf cycle slip",   "iono-free cycle slip"};
constexpr int kMaxClusters = 25;
constexpr double kGrossLimit = 100.0 * gnss::kInvLambdaL1;  // 100 m in cycles
constexpr double kGpsL2Scale = 154.0 / 120.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Appends one number in a printf form; a diverged value is cut, never
// written past the buffer.
void AppendNumber(std::string& out, const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    out += buffer;
}

}  // namespace

const float kChiSquare99[kChiSquareEntries] = {
    6.6349f,  9.2104f,  11.3449f, 13.2767f, 15.0863f, 16.8119f, 18.4753f, 20.0902f, 21.6660f,
    23.2093f, 24.7250f, 26.2170f, 27.6882f, 29.1412f, 30.5779f, 31.9999f, 33.4087f, 34.8053f,
    36.1909f, 37.5662f, 38.9322f, 40.2894f, 41.6384f, 42.9798f, 44.3141f, 45.6417f, 46.9629f,
    48.2782f, 49.5879f, 50.8922f, 52.1914f, 53.4858f, 54.7755f, 56.0609f, 57.3421f, 58.6192f};

void DumpSymMatrix(const ArenaSymMatrix& M) {
    TraceLog(kSeparator);
    for (int i = 0; i < M.n; ++i) {
        std::string line;
        for (int j = 0; j < M.n; ++j) AppendNumber(line, "%.6f  ", M.Get(U(i), U(j)));
        line += "\n";
        TraceLog(line.c_str());
    }
}

bool KalmanFilter::PrepareGain(ArenaVector& variances, FilterRowBlock& rows, ArenaVector& innov) {
    currentRows = &rows;
    currentInnov = &innov;
    gainValid = 0;
    const int m = rows.rowCount;
    const int n = rows.dim;
    if (m > kMaxDesignRows || n != P.n || variances.size() < m || innov.size() < m) return false;
    if (m < 5)
        for (int i = 0; i < variances.size(); ++i) variances[U(i)] *= 10.0;
    measVar.SetSize(U(m));
    for (int i = 0; i < m; ++i) measVar[U(i)] = variances[U(i)];
    auto build = [&] {
        rows.MulSym(P, gainRows);
        innovCov.SetProductRowsT(gainRows, rows);
        for (int i = 0; i < m; ++i) innovCov.rows[i][i] += measVar[U(i)];
    };
    build();
    gainValid = 1;
    if (innovCov.Invert()) return true;

    build();
    std::string text;
    auto dumpRows = [&](auto value, int count, int width) {
        TraceLog(kSeparator);
        for (int i = 0; i < count; ++i) {
            text.clear();
            for (int j = 0; j < width; ++j) AppendNumber(text, "%.6f  ", value(i, j));
            text += "\n";
            TraceLog(text.c_str());
        }
    };
    dumpRows([&](int i, int j) { return rows.Coef(U(i), U(j)); }, m, n);
    dumpRows([&](int i, int j) { return P.Get(U(i), U(j)); }, n, n);
    dumpRows([&](int i, int j) { return gainRows.rows[i][j]; }, m, n);
    TraceLog(kSeparator);
    text.clear();
    for (int i = 0; i < m; ++i) AppendNumber(text, "%.5f ", measVar[U(i)]);
    text += "\n";
    TraceLog(text.c_str());
    DumpSymMatrix(innovCov);

    for (int i = 0; i < m; ++i) innovCov.rows[i][i] += 1e-10;
    if (innovCov.Invert()) return true;
    gainValid = 0;
    return false;
}

double KalmanFilter::Redundancy(int m) const {
    // trace(H·K) with K = Gᵀ·S⁻¹ is Σ over rows j, k of S⁻¹(j, k)·(H·Gᵀ)(j, k).
    m = std::min<int>(m, innovCov.n);
    double trace = 0.0;
    for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) trace += innovCov.Get(U(j), U(k)) * currentRows->RowDot(gainRows.rows[k], j);
    return m - trace;
}

void KalmanFilter::RemoveBlockRow(int j, ArenaVector& variances, SvSet& sats, SvSet& removed, int kind, double value,
                                  int stage) {
    FilterRowBlock& rows = *currentRows;
    ArenaVector& v = *currentInnov;
    const int m = rows.rowCount;
    const int n = gainRows.ncols;
    innovCov.Eliminate(U(j));
    for (int r = j + 1; r < m; ++r) rows.row[r - 1] = rows.row[r];
    --rows.rowCount;
    v.Erase(U(j));
    variances.Erase(U(j));
    measVar.Erase(U(j));
    std::copy(gainRows.data.begin + (j + 1) * n, gainRows.data.begin + m * n, gainRows.data.begin + j * n);
    gainRows.Resize(U(m - 1), U(n));
    const int slot = sats.NthMember(j);
    sats.Reset(U(slot));
    removed.Set(U(slot));
    char line[96];
    std::snprintf(line, sizeof line, "\n[%s : %2d %.3f %2d]", kOutlierNames[kind], slot + 1, value, stage);
    TraceLog(line);
}

double KalmanFilter::BlockStatistic(const ArenaVector& variances, bool useLsm, ArenaVector& q, ArenaVector& shown) {
    const FilterRowBlock& rows = *currentRows;
    const ArenaVector& v = *currentInnov;
    const int m = rows.rowCount;
    const int n = gainRows.ncols;
    q.SetSize(U(m));
    shown.SetSize(U(m));
    // w = S⁻¹·v.
    ArenaVector w(kMaxDesignRows, U(m), P.arena);
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += innovCov.Get(U(j), U(k)) * v[U(k)];
        w[U(j)] = sum;
    }
    double T = 0.0;
    if (useLsm) {
        // dx = Gᵀ·w; r = v − H·dx.
        ArenaVector dx(kMaxFilterStates, U(n), P.arena);
        for (int i = 0; i < n; ++i) dx[U(i)] = gainRows.ColumnDot(w.begin, U(i));
        for (int j = 0; j < m; ++j) {
            const double r = v[U(j)] - rows.RowDot(dx.begin, j);
            q[U(j)] = r * r / variances[U(j)];
            shown[U(j)] = r;
            T += q[U(j)];
        }
    } else {
        for (int j = 0; j < m; ++j) {
            T += v[U(j)] * w[U(j)];
            q[U(j)] = w[U(j)] * w[U(j)] / innovCov.Get(U(j), U(j));
            shown[U(j)] = v[U(j)];
        }
    }
    return T;
}

int KalmanFilter::TestOutlier(ArenaVector& variances, SvSet& sats, const SvSet& suspects,
                              const OutlierTestParams& prm, int /*epoch*/, int kind, int* redundancy) {
    if (kind < 0 || kind > 5 || !currentRows || !currentInnov) return -1;
    FilterRowBlock& rows = *currentRows;
    ArenaVector& v = *currentInnov;
    if (rows.rowCount != sats.Count() || innovCov.n != rows.rowCount) return -1;
    SvSet removed{};

    // Gross errors: the values far from the largest cluster go.
    int m = rows.rowCount;
    if (m >= 1) {
        double t = kGrossLimit;
        if (kind == 0 || kind == 2) t *= 10.0;
        if (m < 4) t *= 100.0;
        bool far = false;
        for (int j = 0; j < m && !far; ++j) far = std::fabs(v[U(j)]) > t;
        if (far) {
            // A cluster at zero is open from the start, empty, so that values
            // near zero gather there first.
            double mean[kMaxClusters] = {0.0};
            int count[kMaxClusters] = {0};
            const int clusters = GroupByCloseness(v.begin, m, t, MeanOrder::kSumFirst, mean, count, 1, kMaxClusters);
            if (clusters > 1) {
                int b = 0;
                for (int c = 1; c < clusters; ++c)
                    if (count[c] >= count[b] && count[c] > 1 && (count[b] < 3 || std::fabs(mean[c]) < std::fabs(mean[b])))
                        b = c;
                const double reference = mean[b];
                for (int j = 0; j < rows.rowCount;) {
                    if (std::fabs(v[U(j)] - reference) > t)
                        RemoveBlockRow(j, variances, sats, removed, kind, v[U(j)], 0);
                    else
                        ++j;
                }
            }
        }
    }
    if (prm.maxExclusions < 0) return 0;

    // Suspects go unconditionally when asked; one that an earlier stage
    // removed has no row any more.
    if (prm.dropSuspects) {
        for (int k = 0; k < suspects.Count(); ++k) {
            const int slot = suspects.NthMember(k);
            if (!sats.Test(U(slot))) continue;
            const int j = sats.IndexOf(U(slot));
            RemoveBlockRow(j, variances, sats, removed, kind, v[U(j)], 1);
        }
    }

    // Statistical test of the innovations (or of the post-fit residuals).
    m = sats.Count();
    int red = static_cast<int>(std::floor(Redundancy(m) + 0.5));
    *redundancy = red;
    const int p = PositionIndex();
    const double bx = x[U(p)], by = x[U(p + 1)], bz = x[U(p + 2)];
    const double f = prm.sigmaScale + (m <= 4 ? 10.0 : 0.0) + 1e-6 * std::sqrt(bx * bx + by * by + bz * bz);
    auto threshold = [&](int r) { return f * f * kChiSquare99[std::min(r - 1, kChiSquareEntries - 1)]; };
    ArenaVector q(kMaxDesignRows, 0, P.arena);
    ArenaVector shown(kMaxDesignRows, 0, P.arena);
    double T = BlockStatistic(variances, prm.useLsm != 0, q, shown);
    if (red <= 0 || T <= threshold(red)) return removed.Count();
    for (int exclusions = 0; T >= threshold(red) && exclusions < prm.maxExclusions; ++exclusions) {
        int worst = -1;
        double largest = -10000.0;
        for (int j = 0; j < rows.rowCount; ++j)
            if (q[U(j)] > largest) largest = q[U(j)], worst = j;
        if (worst < 0) break;
        RemoveBlockRow(worst, variances, sats, removed, kind, shown[U(worst)], 2);
        m = sats.Count();
        red = static_cast<int>(std::floor(Redundancy(m) + 0.5));
        *redundancy = red;
        if (red <= 0) return removed.Count();
        T = BlockStatistic(variances, prm.useLsm != 0, q, shown);
    }
    return T >= threshold(red) ? -1 : removed.Count();
}

void KalmanFilter::UpdateJoseph(ArenaVector& dx) {
    const FilterRowBlock& rows = *currentRows;
    const ArenaVector& v = *currentInnov;
    const int m = rows.rowCount;
    const int n = P.n;
    // K = Gᵀ·S⁻¹ (n × m); C = H·P·Hᵀ = H·Gᵀ.
    ArenaMatrix K(kMaxFilterStates, kMaxDesignRows, U(n), U(m), P.arena);
    ArenaMatrix KC(kMaxFilterStates, kMaxDesignRows, U(n), U(m), P.arena);
    ArenaSymMatrix C(kMaxDesignRows, U(m), P.arena);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += gainRows.rows[k][i] * innovCov.Get(U(k), U(j));
            K.rows[i][j] = sum;
        }
    for (int j = 0; j < m; ++j)
        for (int k = 0; k <= j; ++k) C.rows[j][k] = rows.RowDot(gainRows.rows[k], j) + (j == k ? measVar[U(j)] : 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += K.rows[i][k] * C.Get(U(k), U(j));
            KC.rows[i][j] = sum;
        }
    dx.SetSize(U(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += K.rows[i][j] * v[U(j)];
        dx[U(i)] = sum;
    }
    // (K·H − I)·P·(K·H − I)ᵀ + K·R·Kᵀ = P − K·G − (K·G)ᵀ + K·(C + R)·Kᵀ.
    for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) {
            double kg = 0.0, gk = 0.0, kck = 0.0;
            for (int j = 0; j < m; ++j) {
                kg += K.rows[a][j] * gainRows.rows[j][b];
                gk += K.rows[b][j] * gainRows.rows[j][a];
                kck += KC.rows[a][j] * K.rows[b][j];
            }
            P.rows[a][b] += kck - kg - gk;
        }
    x += dx;
    accumCorrection += dx;
    TraceLog(kSeparator);
    std::string line;
    for (int i = 0; i < n; ++i) AppendNumber(line, "%.5f ", x[U(i)]);
    line += "\n";
    TraceLog(line.c_str());
}

void KalmanFilter::ApplyHeld(int band, int count, const int* slots, double* values, const SvSet& measured,
                             double* refScale) {
    const SvSet& floats = band ? n2Set : n1Set;
    const SvSet& fixed = band ? fixedL2 : fixedL1;
    SvSet held = fixed;
    held.Subtract(floats);
    held = held & measured;
    if (!held.Any() || count <= 0) return;
    const int offset = band ? fixedL1.Count() : 0;
    const int stateOffset = band ? n1Set.Count() : 0;
    for (int i = 0; i < count; ++i) {
        const int s = slots[i];
        if (s < 0 || s >= 96 || floats.Test(U(s)) || !fixed.Test(U(s))) continue;
        const int e = offset + fixed.IndexOf(U(s));
        const bool gln = s >= 64;
        const int ref = band ? (gln ? refGlnL2 : refGpsL2) : (gln ? refGlnL1 : refGpsL1);
        // Without a reference (or its anchor) there is nothing to difference against.
        if (ref < 0 || !fixed.Test(U(ref)) || !floats.Test(U(ref))) continue;
        const int er = offset + fixed.IndexOf(U(ref));
        const double dd = ddValue[U(e)] - ddValue[U(er)];
        if (!gln) {
            values[i] -= band ? dd * kGpsL2Scale : dd;
        } else {
            const int a = stateOffset + floats.IndexOf(U(ref));
            refScale[i] = ddScale[U(e)] / scale[U(a)];
            values[i] -= ddScale[U(e)] * dd;
        }
    }
}

void KalmanFilter::ApplyHeldL1(int count, const int* slots, double* values, const SvSet& measured, double* refScale) {
    ApplyHeld(0, count, slots, values, measured, refScale);
}

void KalmanFilter::ApplyHeldL2(int count, const int* slots, double* values, const SvSet& measured, double* refScale) {
    ApplyHeld(1, count, slots, values, measured, refScale);
}

double FilterRowBlock::Coef(std::uint16_t r, std::uint16_t k) const {
    if (r >= rowCount) return 0.0;
    const Row& w = row[r];
    if (k == commonIndex) return 1.0;
    if (k == secondIndex) return w.secondCoef;
    if (k == thirdIndex) return w.thirdCoef;
    if (k >= blockStart && k - blockStart < 4) return w.block[k - blockStart];
    if (k == w.idx1) return w.coef1;
    if (k == w.idx2) return w.coef2;
    if (k == w.idx3) return w.coef3;
    return 0.0;
}
