/*
 * Turns float carrier ambiguities into integers and conditions the filter state on them. Both
 * methods choose candidates and exclusions, normalize the basis, build the search system in the
 * workspace and search on fractional parts; an accepted full fix is then conditioned on, taken
 * back to state space and applied. The first method smooths the quality value and can put a weaker
 * fix into a tentative state, while the second compares it with a plain threshold and counts the
 * gain among preferred satellites. The workspace carries the system between these steps, so their
 * order matters.
 */
#include <cmath>

#include "filter/ambiguity_groups.h"
#include "filter/ambiguity_search.h"
#include "filter/contrast_ratio_filter.h"
#include "filter/kf_state.h"
#include "filter/trace_log.h"

using namespace ambiguity;

namespace {

// Added to sigma squared when conditioning, so the variance of the held integers stays at least
// 1e-5 even for a sigma of zero.
constexpr double kHeldVarianceFloor = 1e-5;

bool ValidLevel(int level) { return level >= 1 && level <= 4; }

// Without both GLONASS switches the GLONASS ambiguities are neither searched
// nor fixed.
void LeaveOutGlonass(const KfState& s, SvSet* exclude1, SvSet* exclude2, SvSet* cand1, SvSet* cand2) {
    // Word 1 of a mask covers slots 64 and up. Every such ambiguity in the state becomes excluded,
    // and the candidates lose the same word, so the two views agree.
    exclude1->mask[1] = s.n1Set.mask[1];
    exclude2->mask[1] = s.n2Set.mask[1];
    cand1->mask[1] = SvMask{};
    cand2->mask[1] = SvMask{};
}

int LowestMember(const SvSet& set, int word) {
    for (int b = 0; b < 64; ++b)
        if (set.mask[word].Test(b)) return 64 * word + b;
    return -1;
}

}  // namespace

double KfState::SearchAndFixAmbiguities(const AmbiguityFixSettings* settings, const SvSet* prefer,
                                        const SvSet* excludeL1, const SvSet* excludeL2, const ArenaMatrix* axes,
                                        std::uint32_t elapsedMs, double gst, double* ratio, double* dimension,
                                        double sigma, ContrastRatioFilter* ratioFilter, bool glonass,
                                        KfState* tentative, const SearchFilterLink& link) {
    *ratio = 0.0;
    *dimension = 1.0;
    const AmbiguityFixSettings defaults;
    if (!settings) settings = &defaults;
    const int level = settings->fixingReliability;
    if (!ValidLevel(level)) return 0.0;
    const int candidates = ClampSearchCandidates(settings->integersSearched);
    FilterWorkspace& w = Workspace();
    ArenaVector* companion = link.accumCorrection;

    SvSet e1{};
    SvSet e2{};
    if (excludeL1) e1 = *excludeL1;
    if (excludeL2) e2 = *excludeL2;
    SvSet cand1 = n1Set;
    cand1.Subtract(e1);
    SvSet cand2 = n2Set;
    cand2.Subtract(e2);
    if (!(glonass && settings->fixGlonass)) LeaveOutGlonass(*this, &e1, &e2, &cand1, &cand2);
    // The callback is optional and may shrink both candidate sets; a false result ends the attempt
    // before references or basis are touched.
    if (link.dropYoungAmbiguities &&
        !link.dropYoungAmbiguities(link.filter, &cand1, &cand2, settings->minDdToSearch, settings->stabilityInterval))
        return 0.0;
    // Whatever is in the state but no longer a candidate joins the exclusions, because the
    // reference choice and the search system below see only e1 and e2.
    SvSet dropped = n1Set;
    dropped.Subtract(cand1);
    SvSet::Union(&e1, &e1, &dropped);
    dropped = n2Set;
    dropped.Subtract(cand2);
    SvSet::Union(&e2, &e2, &dropped);

    const int count1 = n1Set.Count();
    const int count2 = n2Set.Count();
    // One ambiguity per frequency serves as reference, so 8 on L1 and 7 on L2 give 7 + 6 = 13. A
    // frequency with none or one adds nothing rather than -1. Excluded ambiguities still count
    // here.
    const int ddCount = (count1 > 1 ? count1 - 1 : 0) + (count2 > 1 ? count2 - 1 : 0);

    // A reference left out of this epoch hands its group to the lowest fixed
    // member that is not.
    for (int g = 0; g < kGroupCount; ++g) {
        const SvSet& ex = IsL2(g) ? e2 : e1;
        const int ref = Reference(*this, g);
        if (ref < 0 || !ex.Test(U16(ref))) continue;
        SvSet open = FixedSet(*this, g);
        open.Subtract(ex);
        const int slot = LowestMember(open, WordOf(g));
        // With no fixed member left to take over, the group keeps its old reference.
        if (slot < 0) continue;
        if (IsL2(g))
            SetRefN2(slot, companion);
        else
            SetRefN1(slot, companion);
    }

    basis.Normalize();
    SyncBasisRefs();
    if (!BuildSearchSystem(prefer, &e1, &e2, nullptr)) return 0.0;

    const int m = static_cast<int>(w.searchCount);
    double f[kMaxSearchAmbiguities];
    double a[kMaxSearchAmbiguities];
    // The search works on fractions in [0, 1) and the whole cycles wait in f. Floor also holds for
    // negative values: -2.4 splits into -3 and 0.6.
    for (int i = 0; i < m; ++i) {
        f[i] = std::floor(w.workState[U16(i)]);
        a[i] = w.workState[U16(i)] - f[i];
    }
    // On input this flag permits a partial fix; after the call it tells whether a subset was
    // fixed. The minimum time is scaled by 1000 to compare with milliseconds, so a setting of 5
    // needs 5000 ms.
    bool partial = ddCount >= settings->minDdPartialFix &&
                   static_cast<double>(elapsedMs) >= 1000.0 * settings->minTimePartialFix &&
                   gst <= settings->maxGstPartialFix && m >= 2;
    double fullRatioNorm = 0.0;
    double q = 0.0;
    int fixInt[kMaxSearchAmbiguities];
    if (FixAmbiguitiesPartial(level, ratio, dimension, sigma, settings->partialFixInflation, candidates, &partial,
                              &fullRatioNorm, &q, fixInt, a, companion, axes, settings) == 0.0) {
        SyncBasisRefs();
        return 0.0;
    }
    if (partial) {
        // The subset is fixed already; the smoother follows the full search.
        ratioFilter->Update(fullRatioNorm);
        return 0.0;
    }
    q = ratioFilter->Update(q);
    // A smoothed value of 1 or more is accepted. One between 0 and 1, say 0.7, goes on only if
    // there is a tentative state to receive the fix; otherwise it is returned and nothing is
    // fixed.
    if (q < 1.0 && (q == 0.0 || !tentative)) {
        SyncBasisRefs();
        return q;
    }

    // The whole cycles come back and a becomes float minus integer: for -2.4 with a found integer
    // of 1, the state gets -2 and a becomes -0.4.
    for (int i = 0; i < m; ++i) {
        w.workState[U16(i)] = f[i] + fixInt[i];
        a[i] -= fixInt[i];
    }
    ConditionOnFixed(a, sigma * sigma + kHeldVarianceFloor);
    RestoreStateSpace();
    // This check comes before the basis and ambiguity updates, so a rejected fix reaches neither
    // this state's basis nor the tentative state.
    if (!CheckPositionJump(true)) {
        SyncBasisRefs();
        return 0.0;
    }
    if (q >= 1.0) {
        UpdateBasisFromSearch();
        ApplyFixedAmbiguities(companion);
        CheckBasisRows(sigma);
        if (ratioFilter->Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
    } else {
        // Below the smoothed threshold the fix goes to the tentative state
        // only; this state stays float.
        CopyTo(tentative);
        tentative->UpdateBasisFromSearch();
        tentative->ApplyFixedAmbiguities(nullptr);
        tentative->CheckBasisRows(sigma);
    }
    SyncBasisRefs();
    return q;
}

double KfState::TryFixAmbiguities(const AmbiguityFixSettings* settings, const SvSet* prefer, int minCount, int level,
                                  double* ratio, double* dimension, double sigma, double threshold, int candidates,
                                  int minPartial, int* newL1, int* newL2, int* searched, bool glonass) {
    const SvSet none{};
    if (!prefer) prefer = &none;
    const int c1 = (fixedL1 & *prefer).Count();
    const int c2 = (fixedL2 & *prefer).Count();
    *newL1 = c1;
    *newL2 = c2;
    *ratio = 0.0;
    *dimension = 1.0;
    if (!ValidLevel(level)) return 0.0;
    FilterWorkspace& w = Workspace();

    SvSet cand1 = n1Set;
    SvSet cand2 = n2Set;
    SvSet e1{};
    SvSet e2{};
    // Missing settings count as GLONASS switched off.
    if (!(glonass && settings && settings->fixGlonass)) LeaveOutGlonass(*this, &e1, &e2, &cand1, &cand2);
    SvSet open1 = cand1;
    open1.Subtract(fixedL1);
    SvSet open2 = cand2;
    open2.Subtract(fixedL2);
    const int count = open1.Count() + open2.Count();
    const bool nothingFixed = !fixedL1.Any() && !fixedL2.Any();
    // The minimum applies only to a first fix. With 3 open ambiguities and a minimum of 5 the
    // attempt stops if nothing is fixed yet, but goes on once a single one is.
    if (count == 0 || (count < minCount && nothingFixed)) return 0.0;

    basis.Normalize();
    SyncBasisRefs();
    if (!BuildSearchSystem(prefer, &e1, &e2, nullptr)) return 0.0;
    const int m = static_cast<int>(w.searchCount);
    bool partial = !(m < 2 || (m < minPartial && nothingFixed));
    double f[kMaxSearchAmbiguities];
    double a[kMaxSearchAmbiguities];
    for (int i = 0; i < m; ++i) {
        f[i] = std::floor(w.workState[U16(i)]);
        a[i] = w.workState[U16(i)] - f[i];
    }
    double fullRatioNorm = 0.0;
    double q = 0.0;
    int fixInt[kMaxSearchAmbiguities];
    if (FixAmbiguitiesPartial(level, ratio, dimension, sigma, 1.0, ClampSearchCandidates(candidates), &partial,
                              &fullRatioNorm, &q, fixInt, a, nullptr, nullptr, nullptr) == 0.0) {
        SyncBasisRefs();
        return 0.0;
    }
    if (!partial) {
        // The negated comparison refuses a value equal to the threshold and also a NaN.
        if (!(q > threshold)) {
            SyncBasisRefs();
            return q;
        }
        for (int i = 0; i < m; ++i) {
            w.workState[U16(i)] = f[i] + fixInt[i];
            a[i] -= fixInt[i];
        }
        ConditionOnFixed(a, sigma * sigma);
        RestoreStateSpace();
        if (!CheckPositionJump(true)) return 0.0;
        UpdateBasisFromSearch();
        ApplyFixedAmbiguities(nullptr);
        CheckBasisRows(sigma);
    }
    SvSet l1;
    SvSet l2;
    // The sets are read again after a full or a partial fix, and the earlier counts are subtracted
    // to give the gain. Without preferred satellites both gains are zero.
    GetFixedSets(&l1, &l2);
    *newL1 = (l1 & *prefer).Count() - c1;
    *newL2 = (l2 & *prefer).Count() - c2;
    *searched = m;
    SyncBasisRefs();
    return q;
}
