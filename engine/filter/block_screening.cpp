/*
 * Carries one block of measurements through a Kalman update and finds the jump shared by a set of
 * values. PrepareGain leaves G = H·P and the inverted S, TestOutlier may then delete rows from
 * both in place, and Commit forms the gain from whatever rows remain. The work objects are
 * references into the filter, so rows, innovations, variances, measVar, S and G must stay aligned,
 * row j belonging to the j-th member of the satellite set. Commit changes P but not G or S, so
 * another block needs its own PrepareGain first.
 */
#include "filter/block_screening.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter/kf_state.h"
#include "filter/running_mean.h"
#include "foundation/constants.h"
#include "foundation/saturated_int.h"

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what make these two, and kChiSquare99 below, visible elsewhere.
const double kJumpRadius = 100.0 * gnss::kInvLambdaL1;
const double kMsCycles = gnss::kMillisecondRange * gnss::kInvLambdaL1;

namespace {

constexpr const char* kSeparator = "\n------------------------------------------------\n";
constexpr int kMaxClusters = 25;
constexpr double kGrossLimit = 100.0 * gnss::kInvLambdaL1;  // 100 m in cycles

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Appends one number in a printf form; a diverged value is cut, never
// written past the buffer.
void AppendNumber(std::string& out, const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    out += buffer;
}

// The two overloads pick the product routine by row layout, so that PrepareGain can be written
// once for both.
void SetProductT(ArenaSymMatrix& S, const ArenaMatrix& G, const FilterRowBlock& rows) { S.SetProductRowsT(G, rows); }
void SetProductT(ArenaSymMatrix& S, const ArenaMatrix& G, const ObsRowBlock& rows) { S.SetProductObsT(G, rows); }

}  // namespace

// Entry r − 1 belongs to r degrees of freedom: 3 degrees give 11.3449. TestOutlier uses the last
// entry for anything above 36.
const float kChiSquare99[kChiSquareEntries] = {
    6.6349f,  9.2104f,  11.3449f, 13.2767f, 15.0863f, 16.8119f, 18.4753f, 20.0902f, 21.6660f,
    23.2093f, 24.7250f, 26.2170f, 27.6882f, 29.1412f, 30.5779f, 31.9999f, 33.4087f, 34.8053f,
    36.1909f, 37.5662f, 38.9322f, 40.2894f, 41.6384f, 42.9798f, 44.3141f, 45.6417f, 46.9629f,
    48.2782f, 49.5879f, 50.8922f, 52.1914f, 53.4858f, 54.7755f, 56.0609f, 57.3421f, 58.6192f};

void DumpSymMatrix(const ArenaSymMatrix& M, TraceFn trace) {
    trace(kSeparator);
    for (int i = 0; i < M.n; ++i) {
        std::string line;
        for (int j = 0; j < M.n; ++j) AppendNumber(line, "%.6f  ", M.Get(U(i), U(j)));
        line += "\n";
        trace(line.c_str());
    }
}

// slot is read only for a satellite line and p only for the position and clock line. Slots count
// from zero and are printed from one.
void TraceBlockLine(char sign, const char* name, BlockLine kind, int slot, const ArenaVector& x, int p,
                    TraceFn trace) {
    char line[256];
    if (kind == BlockLine::Satellite) {
        std::snprintf(line, sizeof line, "\n[%c%s : %2d]", sign, name, slot + 1);
    } else if (kind == BlockLine::PosClock) {
        const double l = gnss::kLambdaL1;
        // A diverged state prints long numbers; snprintf cuts the line.
        std::snprintf(line, sizeof line, "\n[%c%s : %.2f %.2f %.2f %.2f]", sign, name, x[U(p)] * l,
                      x[U(p + 1)] * l, x[U(p + 2)] * l, x[U(p + 3)] * l);
    } else {
        std::snprintf(line, sizeof line, "\n[%c%s]", sign, name);
    }
    trace(line);
}

void RefuseState(std::uint32_t& refused, const char* list, int slot, TraceFn trace) {
    ++refused;
    char line[64];
    std::snprintf(line, sizeof line, "\n[no state for %s : %2d]", list, slot + 1);
    trace(line);
}

void TraceStateLine(const ArenaVector& x, TraceFn trace) {
    trace(kSeparator);
    std::string line;
    for (int i = 0; i < x.size(); ++i) AppendNumber(line, "%.5f ", x[U(i)]);
    line += "\n";
    trace(line.c_str());
}

// On false gainValid is 0, but rows and innov already point at the refused block. The scaling for
// small blocks is written into the caller's variances, over their whole length, so a repeated call
// with the same vector scales them again.
template <class Rows>
bool BlockUpdate<Rows>::PrepareGain(ArenaVector& variances, Rows& block, ArenaVector& values, TraceFn trace) {
    rows = &block;
    innov = &values;
    gainValid = 0;
    const int m = block.rowCount;
    const int n = block.dim;
    if (m < 0 || m > kMaxDesignRows || n != P.n || variances.size() < m || values.size() < m) return false;
    if (m < 5)
        for (int i = 0; i < variances.size(); ++i) variances[U(i)] *= 10.0;
    // The copy is taken after the scaling, so S here and the noise term in Joseph use the same R.
    measVar.SetSize(U(m));
    for (int i = 0; i < m; ++i) measVar[U(i)] = variances[U(i)];
    auto build = [&] {
        block.MulSym(P, G);
        SetProductT(S, G, block);
        for (int i = 0; i < m; ++i) S.rows[i][i] += measVar[U(i)];
    };
    // Inversion replaces S, so a failed attempt leaves nothing to dump or retry; the same lambda
    // therefore builds the terms a second time below.
    build();
    gainValid = 1;
    if (S.Invert()) return true;

    build();
    std::string text;
    auto dumpRows = [&](auto value, int count, int width) {
        trace(kSeparator);
        for (int i = 0; i < count; ++i) {
            text.clear();
            for (int j = 0; j < width; ++j) AppendNumber(text, "%.6f  ", value(i, j));
            text += "\n";
            trace(text.c_str());
        }
    };
    dumpRows([&](int i, int j) { return block.Coef(U(i), U(j)); }, m, n);
    dumpRows([&](int i, int j) { return P.Get(U(i), U(j)); }, n, n);
    dumpRows([&](int i, int j) { return G.rows[i][j]; }, m, n);
    trace(kSeparator);
    text.clear();
    for (int i = 0; i < m; ++i) AppendNumber(text, "%.5f ", measVar[U(i)]);
    text += "\n";
    trace(text.c_str());
    DumpSymMatrix(S, trace);

    // The small diagonal term goes onto the freshly rebuilt S, after the dump, so the trace shows
    // the matrix that failed.
    for (int i = 0; i < m; ++i) S.rows[i][i] += 1e-10;
    if (S.Invert()) return true;
    gainValid = 0;
    return false;
}

// Expects S already inverted. For one row with H·P·Hᵀ = 9 and R = 1, S is 10, the trace 0.9 and
// the redundancy 0.1: a loose prior leaves little to check the measurement against.
template <class Rows>
double BlockRedundancy(const ArenaSymMatrix& S, const ArenaMatrix& G, const Rows& rows, int m) {
    // trace(H·K) with K = Gᵀ·S⁻¹ is Σ over rows j, k of S⁻¹(j, k)·(H·Gᵀ)(j, k).
    m = std::min<int>(m, S.n);
    double trace = 0.0;
    for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) trace += S.Get(U(j), U(k)) * rows.RowDot(G.rows[k], j);
    return m - trace;
}

template <class Rows>
double BlockUpdate<Rows>::Redundancy(int m) const { return BlockRedundancy(S, G, *rows, m); }

// Deletes row j from everything indexed by row, so the block can be tested or committed without a
// new PrepareGain. value arrives by copy because callers pass an element of a vector that is
// shortened here.
template <class Rows>
void BlockUpdate<Rows>::RemoveRow(int j, ArenaVector& variances, SvSet& sats, SvSet& removed, int kind,
                                  double value, int stage, const ScreeningStyle& style) {
    Rows& block = *rows;
    ArenaVector& v = *innov;
    const int m = block.rowCount;
    const int n = G.ncols;
    S.Eliminate(U(j));
    for (int r = j + 1; r < m; ++r) block.row[r - 1] = block.row[r];
    --block.rowCount;
    v.Erase(U(j));
    variances.Erase(U(j));
    measVar.Erase(U(j));
    // G is stored row after row with n values each, so closing the gap is one forward copy. With m
    // = 5, n = 10 and j = 2, elements 30 to 49 move to 20 to 39. The move comes before Resize,
    // while all m rows still count.
    std::copy(G.data.begin + (j + 1) * n, G.data.begin + m * n, G.data.begin + j * n);
    G.Resize(U(m - 1), U(n));
    // The slot has to be looked up before the bit is cleared, since afterwards the j-th member is
    // the next satellite.
    const int slot = sats.NthMember(j);
    sats.Reset(U(slot));
    removed.Set(U(slot));
    char line[96];
    std::snprintf(line, sizeof line, "\n[%s : %2d %.3f %2d]", style.kindNames[kind], slot + 1, value, stage);
    style.trace(line);
}

// Returns the test value T and fills q, each row's share used to choose the worst one, and shown,
// the value printed if that row goes.
template <class Rows>
double BlockUpdate<Rows>::Statistic(const ArenaVector& variances, bool useLsm, ArenaVector& q, ArenaVector& shown) {
    const Rows& block = *rows;
    const ArenaVector& v = *innov;
    const int m = block.rowCount;
    const int n = G.ncols;
    q.SetSize(U(m));
    shown.SetSize(U(m));
    // w = S⁻¹·v.
    ArenaVector w(kMaxDesignRows, U(m), P.arena);
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += S.Get(U(j), U(k)) * v[U(k)];
        w[U(j)] = sum;
    }
    double T = 0.0;
    // Here the state correction is applied first and each remaining residual is weighed by its own
    // variance alone, so T is the plain sum of q.
    if (useLsm) {
        // dx = Gᵀ·w; r = v − H·dx.
        ArenaVector dx(kMaxFilterStates, U(n), P.arena);
        for (int i = 0; i < n; ++i) dx[U(i)] = G.ColumnDot(w.begin, U(i));
        for (int j = 0; j < m; ++j) {
            const double r = v[U(j)] - block.RowDot(dx.begin, j);
            q[U(j)] = r * r / variances[U(j)];
            shown[U(j)] = r;
            T += q[U(j)];
        }
    } else {
        for (int j = 0; j < m; ++j) {
            T += v[U(j)] * w[U(j)];
            // This is the amount by which T falls if row j is deleted. With S = diag(4, 1) and v =
            // (4, 1), w is (1, 1), T is 5 and q is (4, 1); without the first row T would be 1.
            q[U(j)] = w[U(j)] * w[U(j)] / S.Get(U(j), U(j));
            shown[U(j)] = v[U(j)];
        }
    }
    return T;
}

template <class Rows>
void BlockUpdate<Rows>::GrossStage(ArenaVector& variances, SvSet& sats, SvSet& removed, int kind,
                                   const ScreeningStyle& style) {
    // Gross errors: the values far from the largest cluster go.
    const ArenaVector& v = *innov;
    const int m = rows->rowCount;
    if (m < 1) return;
    double t = kGrossLimit;
    // The limit is 100 m, 1000 m for kinds 0 and 2, and a hundred times more with fewer than four
    // rows, where a majority means little.
    if (kind == 0 || kind == 2) t *= 10.0;
    if (m < 4) t *= 100.0;
    bool far = false;
    for (int j = 0; j < m && !far; ++j) far = std::fabs(v[U(j)]) > t;
    // Clustering is skipped unless some value lies beyond the limit from zero.
    if (!far) return;
    // A cluster at zero is open from the start, empty, so that values near
    // zero gather there first.
    double mean[kMaxClusters] = {0.0};
    int count[kMaxClusters] = {0};
    const int clusters = GroupByCloseness(v.begin, m, t, MeanOrder::kSumFirst, mean, count, 1, kMaxClusters);
    if (clusters <= 1) return;
    int b = 0;
    // A cluster needs two members to win, so isolated values leave the zero cluster as reference.
    // Counts 0, 2, 5 move the choice to the second and then the third. Once the leader has three
    // members, a cluster at least as large replaces it only if its mean is nearer zero.
    for (int c = 1; c < clusters; ++c)
        if (count[c] >= count[b] && count[c] > 1 && (count[b] < 3 || std::fabs(mean[c]) < std::fabs(mean[b]))) b = c;
    const double reference = mean[b];
    // After a removal the next row has moved into position j, so j stays and the row count is read
    // again.
    for (int j = 0; j < rows->rowCount;) {
        if (std::fabs(v[U(j)] - reference) > t)
            RemoveRow(j, variances, sats, removed, kind, v[U(j)], 0, style);
        else
            ++j;
    }
}

// The stages run in the order gross errors, suspects, statistics, each seeing only the rows left
// by the one before. redundancy is written only when the statistical stage is reached.
template <class Rows>
int BlockUpdate<Rows>::TestOutlier(ArenaVector& variances, SvSet& sats, const SvSet& suspects,
                                   const OutlierTestParams& prm, int kind, const ScreeningStyle& style,
                                   int* redundancy) {
    if (kind < 0 || kind > 5 || !rows || !innov) return -1;
    Rows& block = *rows;
    ArenaVector& v = *innov;
    // Row j is matched to a satellite purely by its position in the set, so differing counts would
    // remove the wrong one.
    if (block.rowCount != sats.Count() || S.n != block.rowCount) return -1;
    SvSet removed{};
    GrossStage(variances, sats, removed, kind, style);
    if (prm.maxExclusions < 0) return 0;

    // Suspects go unconditionally when asked; one that an earlier stage
    // removed has no row any more.
    if (prm.dropSuspects) {
        for (int k = 0; k < suspects.Count(); ++k) {
            const int slot = suspects.NthMember(k);
            if (!sats.Test(U(slot))) continue;
            // The index is looked up anew for each suspect because removals shift it: in the set
            // 3, 7, 9, slot 9 moves from index 2 to 1 once slot 3 is gone.
            const int j = sats.IndexOf(U(slot));
            RemoveRow(j, variances, sats, removed, kind, v[U(j)], 1, style);
        }
    }

    // Statistical test of the innovations (or of the post-fit residuals).
    int m = sats.Count();
    int red = SaturatedInt(std::floor(Redundancy(m) + 0.5), 0);
    *redundancy = red;
    // f is fixed here from the row count before any statistical exclusion. With sigmaScale 1, no
    // extra term and redundancy 1, the limit is 6.6349 for eight rows but 121 times that, about
    // 803, for four.
    const double f = prm.sigmaScale + (m <= 4 ? 10.0 : 0.0) + style.sigmaTerm;
    auto threshold = [&](int r) { return f * f * kChiSquare99[std::min(r - 1, kChiSquareEntries - 1)]; };
    ArenaVector q(kMaxDesignRows, 0, P.arena);
    ArenaVector shown(kMaxDesignRows, 0, P.arena);
    double T = Statistic(variances, prm.useLsm != 0, q, shown);
    // Without redundancy there is nothing to test against, and the table index r − 1 would be
    // negative, so the block is accepted as it stands.
    if (red <= 0 || T <= threshold(red)) return removed.Count();
    for (int exclusions = 0; T >= threshold(red) && exclusions < prm.maxExclusions; ++exclusions) {
        int worst = -1;
        double largest = -10000.0;
        for (int j = 0; j < block.rowCount; ++j)
            if (q[U(j)] > largest) largest = q[U(j)], worst = j;
        if (worst < 0) break;
        RemoveRow(worst, variances, sats, removed, kind, shown[U(worst)], 2, style);
        // S and G have been reduced by the removal, so the redundancy, the threshold and the
        // statistic are all taken again for the smaller block.
        m = sats.Count();
        red = SaturatedInt(std::floor(Redundancy(m) + 0.5), 0);
        *redundancy = red;
        if (red <= 0) return removed.Count();
        T = Statistic(variances, prm.useLsm != 0, q, shown);
    }
    // A block still at or over the limit once the permitted exclusions are used up is refused,
    // though its rows stay removed.
    return T >= threshold(red) ? -1 : removed.Count();
}

template <class Rows>
void BlockUpdate<Rows>::Gain(ArenaMatrix& K, ArenaVector& dx) const {
    const ArenaVector& v = *innov;
    const int m = rows->rowCount;
    const int n = P.n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += G.rows[k][i] * S.Get(U(k), U(j));
            K.rows[i][j] = sum;
        }
    dx.SetSize(U(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += K.rows[i][j] * v[U(j)];
        dx[U(i)] = sum;
    }
}

// P is touched only in the last loop, from K, G and KC computed beforehand, so the order in which
// its cells are updated does not matter.
template <class Rows>
void BlockUpdate<Rows>::Joseph(ArenaVector& dx) {
    const Rows& block = *rows;
    const int m = block.rowCount;
    const int n = P.n;
    // K = Gᵀ·S⁻¹ (n × m); C = H·P·Hᵀ = H·Gᵀ.
    ArenaMatrix K(kMaxFilterStates, kMaxDesignRows, U(n), U(m), P.arena);
    ArenaMatrix KC(kMaxFilterStates, kMaxDesignRows, U(n), U(m), P.arena);
    ArenaSymMatrix C(kMaxDesignRows, U(m), P.arena);
    Gain(K, dx);
    // The measurement noise is added on the diagonal here, so C already stands for the C + R of
    // the formula below.
    for (int j = 0; j < m; ++j)
        for (int k = 0; k <= j; ++k) C.rows[j][k] = block.RowDot(G.rows[k], j) + (j == k ? measVar[U(j)] : 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += K.rows[i][k] * C.Get(U(k), U(j));
            KC.rows[i][j] = sum;
        }
    // (K·H − I)·P·(K·H − I)ᵀ + K·R·Kᵀ = P − K·G − (K·G)ᵀ + K·(C + R)·Kᵀ.
    for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) {
            double kg = 0.0, gk = 0.0, kck = 0.0;
            for (int j = 0; j < m; ++j) {
                kg += K.rows[a][j] * G.rows[j][b];
                gk += K.rows[b][j] * G.rows[j][a];
                kck += KC.rows[a][j] * K.rows[b][j];
            }
            P.rows[a][b] += kck - kg - gk;
        }
}

template <class Rows>
void BlockUpdate<Rows>::Simple(ArenaVector& dx) {
    const int m = rows->rowCount;
    const int n = P.n;
    ArenaMatrix K(kMaxFilterStates, kMaxDesignRows, U(n), U(m), P.arena);
    Gain(K, dx);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) {
            double kg = 0.0;
            for (int j = 0; j < m; ++j) kg += K.rows[a][j] * G.rows[j][b];
            P.rows[a][b] -= kg;
        }
}

// Both forms only fill dx and change P; the state and the running correction move here, by the
// same amount.
template <class Rows>
void BlockUpdate<Rows>::Commit(ArenaVector& dx, ArenaVector& x, ArenaVector& correction, bool joseph, TraceFn trace) {
    joseph ? Joseph(dx) : Simple(dx);
    x += dx;
    correction += dx;
    if (joseph) TraceStateLine(x, trace);
}

// The template bodies live in this source file, so another row layout needs its own instantiation
// here and an extern line in the header.
template struct BlockUpdate<FilterRowBlock>;
template struct BlockUpdate<ObsRowBlock>;
template double BlockRedundancy(const ArenaSymMatrix&, const ArenaMatrix&, const FilterRowBlock&, int);
template double BlockRedundancy(const ArenaSymMatrix&, const ArenaMatrix&, const ObsRowBlock&, int);

double CommonJump(const double* values, int n)
{
    double mean[kMaxClusters];
    int count[kMaxClusters];
    const int clusters =
        GroupByCloseness(values, n, kJumpRadius, MeanOrder::kFractionsFirst, mean, count, 0, kMaxClusters);
    if (clusters == 0) return 0.0;
    int best = 0;
    // Of equally large clusters the later one wins.
    for (int k = 1; k < clusters; ++k)
        if (count[k] >= count[best]) best = k;
    const double c = mean[best];
    if (std::fabs(c) <= kJumpRadius / 2.0) return 0.0;
    // A value within half a millisecond of zero gets r = 0 and falls through to the last line,
    // since it has already been found more than 50 m from zero.
    const double r = std::fabs(c) > kMsCycles / 2.0 ? std::floor(c / kMsCycles + 0.5) * kMsCycles : 0.0;
    if (std::fabs(c - r) <= kJumpRadius / 2.0) return r;
    // fmod keeps the sign of c, so the cut is towards zero: 130 m gives 100 m and −130 m gives
    // −100 m.
    return c - std::fmod(c, kJumpRadius / 2.0);
}

double TakeCommonJump(ArenaVector& values, bool wholeMilliseconds)
{
    double jump = CommonJump(values.begin, values.size());
    // Jumps under half a millisecond of range round to zero here, and the values are then left
    // untouched.
    if (wholeMilliseconds) jump = std::floor(jump / kMsCycles + 0.5) * kMsCycles;
    if (jump != 0.0) values.AddScalar(-jump);
    return jump;
}

// Four residuals of 3 with unit variance give 3 for dof = 4 and 6 for dof = 0. An empty block
// divides zero by zero, and the final check turns that into 0.
double WeightedRms(const double* values, const double* variances, int m, int dof) {
    double weighted = 0.0, weights = 0.0;
    for (int i = 0; i < m; ++i) {
        weighted += values[i] * values[i] / variances[i];
        weights += 1.0 / variances[i];
    }
    if (dof != 0) weighted /= dof;
    const double rms = std::sqrt(weighted / weights * m);
    return std::isfinite(rms) ? rms : 0.0;
}

double BlockRms(const SvSet& sats, const ArenaVector& values, const ArenaVector& variances, bool sameEpoch, int dof,
                PostfitSection& out) {
    // The satellites are stored even when 0 is returned below, while the residuals in out are then
    // left as they were.
    out.sats = sats;
    const int m = sats.Count();
    if (!sameEpoch || values.size() != m || variances.size() < m || m > kMaxDesignRows) return 0.0;
    std::copy_n(values.begin, m, out.value);
    return WeightedRms(values.begin, variances.begin, m, dof);
}
