/*
 * Gives up ambiguity entries one at a time until the best candidate stands clear of the next
 * distinct one. PartialFix drives the rounds: FindBestDeselection fills the norm table from M and
 * picks an entry, MarginaliseEntry takes it out of M, and the norms without it become the next
 * round's current norms. Flags, norms and candidates keep the full order while M holds kept
 * entries only, so M's dimension must equal the number of zero flags.
 */
#include "vrs/vrs_partial_fix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

std::size_t NormSlot(unsigned m, int k, unsigned j) { return static_cast<std::size_t>(k) * (m + 1) + j; }
double& NormAt(double* norms, unsigned m, int k, unsigned j) { return norms[NormSlot(m, k, j)]; }
double NormAt(const double* norms, unsigned m, int k, unsigned j) { return norms[NormSlot(m, k, j)]; }

// Candidate k's norm with each kept entry removed: current − y[p]² / M[p][p]
// with y = M r and r = c − f over the kept entries.
void FillMarginalNorms(unsigned m, const VrsDdInformation& M, const double* f, const VrsCandidate& c,
                       double* row, const std::uint8_t* flags)
{
    const unsigned d = M.dim();
    std::vector<double> r(d), y(d, 0.0);
    // Maps a row of M back to the full order: with flags 0, 1, 0, rows 0 and 1 stand for entries 0
    // and 2.
    std::vector<unsigned> entry(d);
    for (unsigned j = 0, p = 0; j < m; ++j) {
        if (flags[j]) continue;
        entry[p] = j;
        r[p++] = c.z[j] - f[j];
    }
    for (unsigned p = 0; p < d; ++p)
        for (unsigned q = 0; q < d; ++q) y[p] += M(p, q) * r[q];
    // A pivot that is not positive (M not positive definite) removes nothing
    // rather than giving an infinite or undefined norm.
    for (unsigned p = 0; p < d; ++p) row[entry[p]] = M(p, p) > 0.0 ? row[m] - y[p] * y[p] / M(p, p) : row[m];
}

// The first kept entry without which all candidates have the same norm, or m.
unsigned SoleDifference(unsigned m, int K, const double* norms, const std::uint8_t* flags)
{
    for (unsigned j = 0; j < m; ++j) {
        if (flags[j]) continue;
        bool agree = true;
        for (int k = 1; k < K && agree; ++k)
            agree = std::fabs(NormAt(norms, m, k, j) - NormAt(norms, m, 0, j)) <= kVrsNormAgreement;
        if (agree) return j;
    }
    return m;
}

// best stays -1 when giving up the entry leaves no two distinct candidates; FindBestDeselection
// then passes the entry over.
struct EntryChoice {
    int best = -1;
    double ratio = 0.0;
};

// Best and second-best distinct candidates once entry j is given up.
EntryChoice ChooseForEntry(unsigned m, int K, const VrsCandidate* candidates, const double* norms, std::uint8_t* flags,
                           unsigned j)
{
    flags[j] = 1;
    // u stops at the first candidate still distinct from candidate 0 without entry j, or at K.
    int u = 1;
    while (u < K && !CandidatesDiffer(m, candidates[0], candidates[u], flags)) ++u;
    EntryChoice choice;
    if (u < K) {
        int best = 0, second = u;
        if (NormAt(norms, m, u, j) < NormAt(norms, m, 0, j)) std::swap(best, second);
        for (int t = 1; t < K; ++t) {
            if (t == u) continue;
            const double n = NormAt(norms, m, t, j);
            // A duplicate of the current best must not count as second: with norms 4, 4 and 6, the
            // first two alike, the ratio compares 6 with 4.
            if (!CandidatesDiffer(m, candidates[t], candidates[best], flags)) continue;
            if (n < NormAt(norms, m, best, j)) {
                second = best;
                best = t;
            } else if (n < NormAt(norms, m, second, j)) {
                second = t;
            }
        }
        choice = {best, NormRatio(NormAt(norms, m, second, j), NormAt(norms, m, best, j))};
    }
    // The next entry is tried on the same flags, so the mark has to come off.
    flags[j] = 0;
    return choice;
}

// Entry j sits in row j minus this count of M: flags 0, 1, 0, 0 put entry 3 in row 2.
unsigned DeselectedBefore(unsigned j, const std::uint8_t* flags)
{
    unsigned count = 0;
    for (unsigned i = 0; i < j; ++i) count += flags[i] ? 1u : 0u;
    return count;
}

}  // namespace

bool CandidatesDiffer(unsigned m, const VrsCandidate& a, const VrsCandidate& b, const std::uint8_t* flags)
{
    for (unsigned j = 0; j < m; ++j)
        if (!flags[j] && a.z[j] != b.z[j]) return true;
    return false;
}

void MarginaliseEntry(VrsDdInformation& M, unsigned i)
{
    const unsigned d = M.dim();
    VRS_CHECK(i < d, "i < M.dim()", "VrsPartFix", 1);
    // Dropping the row uncorrected matches FillMarginalNorms, which leaves the norm unchanged for
    // such a pivot.
    if (!(M(i, i) > 0.0)) {
        M.RemoveRowColumn(i);
        return;
    }
    const double s = std::sqrt(1.0 / M(i, i));
    std::vector<double> v;
    // v must be read before the row goes. For rows (4, 2) and (2, 3) with i = 0, s is 0.5, v is 1
    // and 3 − 1 = 2 remains.
    for (unsigned p = 0; p < d; ++p)
        if (p != i) v.push_back(M(p, i) * s);
    M.RemoveRowColumn(i);
    for (unsigned p = 0; p + 1 < d; ++p)
        for (unsigned q = 0; q <= p; ++q) M(p, q) -= v[p] * v[q];
}

int FindBestDeselection(unsigned m, int K, const VrsDdInformation& M, const double* f,
                        const VrsCandidate* candidates, double* norms, const std::uint8_t* flags, int* index,
                        double* ratio)
{
    *index = static_cast<int>(m);
    *ratio = 0.0;
    for (int k = 0; k < K; ++k) FillMarginalNorms(m, M, f, candidates[k], &NormAt(norms, m, k, 0), flags);
    const unsigned sole = SoleDifference(m, K, norms, flags);
    if (sole < m) {
        *index = static_cast<int>(sole);
        *ratio = kVrsSingleEntryRatio;
        return K;
    }
    std::vector<std::uint8_t> trial(flags, flags + m);
    int chosen = K;
    for (unsigned j = 0; j < m; ++j) {
        if (flags[j]) continue;
        const EntryChoice c = ChooseForEntry(m, K, candidates, norms, trial.data(), j);
        // Of equal ratios the lowest entry wins.
        if (c.best < 0 || c.ratio <= *ratio) continue;
        *index = static_cast<int>(j);
        *ratio = c.ratio;
        chosen = c.best;
    }
    return chosen;
}

int PartialFix(double factor, int level, int K, int maxIterations, VrsDdInformation& M, const double* f,
               const VrsCandidate* candidates, double* ratio, std::uint8_t* flags)
{
    if (K < 2) return K;
    const unsigned m = M.dim();
    std::fill(flags, flags + m, std::uint8_t{0});
    std::vector<double> norms(static_cast<std::size_t>(K) * (m + 1));
    for (int k = 0; k < K; ++k) NormAt(norms.data(), m, k, m) = candidates[k].norm;
    int chosen = K;
    for (int iteration = 1; iteration <= maxIterations; ++iteration) {
        int j = 0;
        double separation = 0.0;
        chosen = FindBestDeselection(m, K, M, f, candidates, norms.data(), flags, &j, &separation);
        if (j == static_cast<int>(m)) return K;
        const unsigned entry = static_cast<unsigned>(j);
        // Has to come before the critical value is looked up, which depends on the reduced
        // dimension.
        MarginaliseEntry(M, entry - DeselectedBefore(entry, flags));
        flags[entry] = 1;
        double margin = separation;
        // K means the norms agree without the entry, so candidate 0 serves and 1.1 passes at once.
        // Otherwise the bar rises each round: ratio 3, critical value 2 and factor 1.1 in round 2
        // give 3 / (2 × 1.21), about 1.24.
        if (chosen == K) chosen = 0;
        else margin /= RatioCriticalValue(M.dim(), static_cast<unsigned>(level)) * std::pow(factor, iteration);
        // The last round hands back its margin even at 1 or below, so the caller must still test
        // it.
        if (margin > 1.0 || iteration == maxIterations) {
            *ratio = margin;
            return chosen;
        }
        for (int k = 0; k < K; ++k) NormAt(norms.data(), m, k, m) = NormAt(norms.data(), m, k, entry);
    }
    return chosen;
}
