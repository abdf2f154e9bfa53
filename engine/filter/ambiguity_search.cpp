/*
 * Resolves the integer ambiguities of a KfState: sets up double differences, searches for the
 * nearest integer vectors and carries a fix over to the other states. BuildSearchSystem copies
 * state and covariance into the bound workspace, reorders and differences them, takes out the
 * combinations the basis has fixed, and prepares inverse and gain. ConditionOnFixed applies the
 * effect of the chosen integers, and RestoreStateSpace undoes transform, differencing, order and
 * scaling. The three share the workspace, so they must run in that order with no other build in
 * between. RtkIntegerSearch works on factors supplied by its caller and touches only the level
 * arrays.
 */
#include "filter/ambiguity_search.h"

#include <algorithm>
#include <cmath>

#include "filter/ambiguity_groups.h"
#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/trace_log.h"
#include "foundation/ratio_table.h"

using namespace ambiguity;

namespace {

constexpr int kSearchStepLimit = 100000;
constexpr double kInitialBound = 1e14;
constexpr double kShrinkFloor = 1e-9;
// Ratio given when the best candidate sits exactly on the float values.
constexpr double kMaxRatio = 1e12;
// Beyond this a level's centre cannot be rounded into the integer arrays.
constexpr double kMaxLevelCentre = 1073741824.0;
constexpr double kDiagonalLoad = 1e-10;

// A null mask counts as empty, which lets PickRandomSatellite accept null pivots.
int MaskCount(const SvMask* m) { return m ? PopCount64(m->word[0], m->word[1]) : 0; }

// Copies the leading order × order block of from into to.
void CopyLeadingBlock(const ArenaSymMatrix& from, ArenaSymMatrix& to, int order) {
    to.Resize(U16(order));
    for (int i = 0; i < order; ++i)
        for (int j = 0; j <= i; ++j) to.rows[i][j] = from.rows[i][j];
}

}  // namespace

double GetRatioThreshold(int n, int level) {
    const int row = n >= 1 && n <= 16 ? n - 1 : 15;
    const int col = level >= 1 && level <= 4 ? level - 1 : 3;
    return static_cast<double>(kRatioCriticalTable[row][col]);
}

int ClampSearchCandidates(int value) { return std::clamp(value, kMinSearchCandidates, kMaxSearchCandidates); }

// With r = z − a the squared distance splits into Σ L(j,j)·(r[j] + Σ(k>j) L(k,j)·r[k])², the
// diagonal of factors holding D. A level's term therefore depends only on the levels above it, and
// the search starts at the last ambiguity. Every return of 0 leaves bestIndex as the caller set
// it.
double RtkIntegerSearch(CandidateList* list, const ArenaSymMatrix* factors, const double* a) {
    FilterWorkspace& w = Workspace();
    const int n = factors->n;
    if (n < 1 || n > kMaxSearchAmbiguities || list->n < 0 || list->n > n || list->capacity < kMinSearchCandidates ||
        list->capacity > kMaxSearchCandidates || !list->items || list->count < 0 || list->count > list->capacity)
        return 0.0;
    double* bound = w.levelBound;
    double* term = w.levelTerm;
    double* cond = w.levelCond;
    double* residual = w.levelResidual;
    std::int32_t* level = w.levelInt;
    std::int32_t* step = w.levelStep;
    auto L = [factors](int k, int j) { return factors->rows[k][j]; };

    bound[n - 1] = kInitialBound;
    int j = n - 1;
    bool newLevel = true;
    int steps = 0;
    while (j <= n - 1) {
        if (++steps >= kSearchStepLimit) return 0.0;
        if (newLevel) {
            double c = a[j];
            for (int k = j + 1; k < n; ++k) c -= L(k, j) * residual[k];
            // The negated comparison also rejects a NaN centre, which must not reach the cast to
            // an integer.
            if (!(std::fabs(c) < kMaxLevelCentre)) return 0.0;
            cond[j] = c;
            level[j] = static_cast<std::int32_t>(std::floor(c + 0.5));
            // The first step points to the side on which the centre lies, so the integers of a
            // level come by growing distance: centre 2.3 gives 2, 3, 1, 4, 0 with steps 1, −2, 3,
            // −4.
            step[j] = level[j] < c ? 1 : -1;
        } else {
            const std::int32_t d = step[j];
            level[j] += d;
            step[j] = d <= 0 ? 1 - d : -1 - d;
        }
        residual[j] = level[j] - a[j];
        const double e = level[j] - cond[j];
        term[j] = L(j, j) * e * e;
        const double r = bound[j] - term[j];
        // Since distances only grow within a level, the first integer beyond the bound rules out
        // the rest of that level and the search goes back up. Doing so at level n − 1 ends the
        // loop.
        if (r < 0.0) {
            ++j;
            newLevel = false;
        } else if (j > 0) {
            bound[j - 1] = r;
            --j;
            newLevel = true;
        } else {
            double norm = 0.0;
            for (int k = n - 1; k >= 0; --k) norm += term[k];
            // Leaves are appended until the list is full; after that a leaf overwrites current,
            // which the leaf before it left on the largest norm.
            if (list->count < list->capacity) list->current = &list->items[list->count++];
            std::copy_n(level, list->n, list->current->values);
            list->current->norm = norm;
            double worst = 0.0;
            if (list->count == list->capacity) {
                SearchCandidate* c = &list->items[0];
                for (int k = list->capacity - 1; k >= 1; --k)
                    if (list->items[k].norm > c->norm) c = &list->items[k];
                list->current = c;
                worst = c->norm;
            }
            if (worst > kShrinkFloor) {
                const double delta = bound[n - 1] - worst;
                bound[n - 1] = worst;
                // One common delta keeps bound[k] equal to the total bound less the terms above
                // level k. Bounds of 100 and 70 with a worst norm of 80 become 80 and 50, still 30
                // apart.
                for (int k = n - 2; k >= 0; --k) bound[k] -= delta;
            }
            newLevel = false;
        }
    }
    if (list->count < 2) return 0.0;
    int best = 0;
    for (int k = 1; k < list->count; ++k)
        if (list->items[k].norm < list->items[best].norm) best = k;
    int second = best == 0 ? 1 : 0;
    for (int k = 0; k < list->count; ++k)
        if (k != best && list->items[k].norm < list->items[second].norm) second = k;
    list->bestIndex = best;
    // A best norm of 0 makes the quotient infinite, or NaN if the second norm is 0 too; both fail
    // the comparison below and yield kMaxRatio.
    const double ratio = list->items[second].norm / list->items[best].norm;
    return ratio < kMaxRatio ? ratio : kMaxRatio;
}

int PickRandomSatellite(const SvMask* candidates, const SvMask* pivots, const SvMask* preferred, int offset) {
    if (MaskCount(candidates) < 2) return -1;
    SvMask s = *candidates;
    if (MaskCount(pivots) > 0) {
        s &= *pivots;
        if (MaskCount(&s) == 0) return -1;
    } else if (preferred) {
        SvMask p = *candidates;
        p &= *preferred;
        if (MaskCount(&p) > 0) s = p;
    }
    // Each narrowing above was checked for members, so the modulus is at least 1. Bits {2, 5, 9}
    // and a draw of 7 give k = 1 and thus bit 5, which is slot 69 with offset 64.
    const int k = Workspace().NextRandom() % MaskCount(&s);
    for (int bit = 0, seen = 0; bit < 64; ++bit) {
        if (!s.Test(bit)) continue;
        if (seen++ == k) return offset + bit;
    }
    return -1;
}

// The entry ends up at index to of the finished order, and those in between shift by one: moving 1
// to 3 turns a b c d into a c d b. State, covariance and companion must all make the same move, or
// their indices no longer match. A negative from does nothing.
void KfState::MoveSearchState(int from, int to, ArenaVector* companion) {
    if (from < 0 || from == to) return;
    FilterWorkspace& w = Workspace();
    const double v = w.workState[U16(from)];
    w.workState.Erase(U16(from));
    w.workState.Insert(U16(to), v);
    if (companion) {
        const double c = (*companion)[U16(from)];
        companion->Erase(U16(from));
        companion->Insert(U16(to), c);
    }
    if (from < to)
        w.workCov.MoveRowColDown(U16(from), U16(to));
    else
        w.workCov.MoveRowColUp(U16(from), U16(to));
}

namespace {

// References of groups that have none: the basis's if it is a candidate,
// else one drawn at random.
void ChooseMissingReferences(KfState& state, SvSet cand[2], const SvSet& prefer) {
    // A drawn reference is also set in the basis, so that both anchor the group on the same
    // satellite. If no draw is possible the reference stays −1, and OrderSearchStates then keeps
    // the whole group out of the search.
    AmbiguityBasis& basis = state.basis;
    for (int g = 0; g < kGroupCount; ++g) {
        std::int32_t& ref = Reference(state, g);
        if (ref != -1) continue;
        SvSet& c = cand[IsL2(g)];
        const int fromBasis = BasisReference(basis, g);
        if (fromBasis >= 0 && InGroup(g, fromBasis) && c.Test(U16(fromBasis))) {
            ref = fromBasis;
            continue;
        }
        const SvSet& pivots = IsL2(g) ? basis.pivotL2 : basis.pivotL1;
        const int picked = PickRandomSatellite(&c.mask[WordOf(g)], &pivots.mask[WordOf(g)],
                                               &prefer.mask[WordOf(g)], WordOf(g) ? kGlonassFirstSlot : 0);
        if (picked < 0) continue;
        ref = picked;
        if (IsL2(g))
            basis.SetL2Reference(picked);
        else
            basis.SetL1Reference(picked);
    }
}

// The state and its covariance in the workspace without the state scales;
// the companion loses them too.
void CopyUnscaled(const KfState& state, FilterWorkspace& w, ArenaVector* companion) {
    const int order = state.P.n;
    w.workCov.Resize(U16(order));
    std::copy_n(state.P.data.begin, state.P.data.size(), w.workCov.data.begin);
    // Sized first because assigning an ArenaVector copies as many elements as the destination
    // holds.
    w.workState.SetSize(U16(order));
    w.workState = state.x;
    for (int i = 0; i < order; ++i) {
        const double si = state.scale[U16(i)];
        w.workState[U16(i)] /= si;
        if (companion) (*companion)[U16(i)] /= si;
        // A covariance entry carries the scales of both its states: with scales 2 and 5, an entry
        // of 30 becomes 3.
        for (int j = 0; j <= i; ++j) w.workCov.rows[i][j] /= state.scale[U16(j)] * si;
    }
}

// Double differences first, in group order; then the ambiguities left out
// of the search, then the references, then everything else.
void OrderSearchStates(KfState& state, SvSet cand[2], ArenaVector* companion) {
    // next counts the double differences made and is also the place of the state being looked at:
    // when an excluded state is moved away, its successor drops into that place. Slots 3, 5, 7
    // with reference 5 and slot 3 excluded go from (3, 5, 7) to (3, 7, 5), then (7, 3, 5), and end
    // as (7−5, 3, 5).
    FilterWorkspace& w = Workspace();
    const int last = state.n1Set.Count() + state.n2Set.Count() - 1;
    int refsMoved = 0;
    int next = 0;
    w.movedCount = 0;
    w.searchL1.Clear();
    w.searchL2.Clear();
    for (int g = 0; g < kGroupCount; ++g) {
        const SvSet& set = FloatSet(state, g);
        if (!WordHasMembers(set, g)) continue;
        SvSet& c = cand[IsL2(g)];
        const int ref = UsableReference(state, g);
        if (ref < 0) {
            // Without a usable reference nothing here can be differenced; with its candidates
            // emptied, the loop below moves every member of the group out of the search.
            c.mask[WordOf(g)] = SvMask{};
        } else {
            // All states moved so far stood ahead of this group and now stand behind it, so the
            // reference has slipped down by that many places.
            state.MoveSearchState(StateIndex(state, g, ref) - static_cast<int>(w.movedCount) - refsMoved, last,
                                  companion);
            ++refsMoved;
        }
        SvSet& searched = IsL2(g) ? w.searchL2 : w.searchL1;
        const std::uint8_t* slots = Slots(state, g);
        for (int k = 0; k < SlotCount(state, g); ++k) {
            const int slot = slots[k];
            if (!InGroup(g, slot) || slot == ref || !set.Test(U16(slot))) continue;
            if (c.Test(U16(slot))) {
                w.workState[U16(next)] -= w.workState[U16(last)];
                if (companion) (*companion)[U16(next)] -= (*companion)[U16(last)];
                w.workCov.SubtractState(U16(next), last);
                searched.Set(U16(slot));
                ++next;
            } else {
                // The target lies just ahead of the references, so the group's own reference stays
                // at last, where the subtractions read it.
                state.MoveSearchState(next, last - refsMoved, companion);
                ++w.movedCount;
            }
        }
    }
}

// Combinations the basis has fixed already go last, holding their values,
// and leave the search.
void TransformFixedCombinations(const KfState& state, int order, int searchCount, ArenaVector* companion) {
    FilterWorkspace& w = Workspace();
    ZTransform& bt = w.basisTransform;
    // Order 0 tells ConditionOnFixed and RestoreStateSpace that no transform was applied. It is
    // set before the first return because the workspace may still hold the transform of an earlier
    // build.
    bt.n = 0;
    bt.rowBytes = 0;
    if (state.basis.rowCount < 1) return;
    // A copy, because dropping satellites and building the transform both rewrite the basis.
    AmbiguityBasis local;
    local.CopyFrom(state.basis);
    local.KeepSatellites(&w.usedL1, &w.usedL2);
    if (local.rowCount >= 1) local.BuildZTransform(&w.searchL1, &w.searchL2, &bt, true);
    const int m = bt.n;
    const int rc = static_cast<int>(local.rowCount);
    // A transform whose order differs from the search cannot be applied; the basis is then ignored
    // and all double differences are searched.
    if (m <= 0 || rc < 1 || rc > m || m != searchCount) {
        bt.n = 0;
        bt.rowBytes = 0;
        return;
    }
    ArenaSymMatrix T(kMaxFilterStates, U16(order));
    TransformCovariance(bt, ZDirection::IntoSearch, m, order, w.workCov, T);
    for (int j = m - rc; j < m; ++j)
        for (int k = 0; k < order; ++k) *T.At(U16(j), U16(k)) = 0.0;
    std::copy_n(T.data.begin, T.data.size(), w.workCov.data.begin);

    double transformed[kMaxSearchAmbiguities];
    for (int pass = 0; pass < (companion ? 2 : 1); ++pass) {
        double* v = pass == 0 ? w.workState.begin : companion->begin;
        TransformLeading(bt, ZDirection::IntoSearch, m, v, transformed);
        std::copy_n(transformed, m, v);
    }
    // Row r belongs at m − 1 − r: with m = 10 and three rows, values[0] goes to 9 and values[2] to
    // 7, leaving 7 ambiguities to search.
    for (int r = 0; r < rc; ++r) w.workState[U16(m - 1 - r)] = local.values[r];
    w.searchCount -= static_cast<std::uint32_t>(rc);
}

// The inverse of the searched block, loaded on the diagonal when it is
// singular, and the gain of the other states on the searched ones; false
// when the block does not invert.
bool PrepareFixGain(FilterWorkspace& w, int order) {
    const int s = static_cast<int>(w.searchCount);
    CopyLeadingBlock(w.workCov, w.searchInfo, s);
    if (!w.searchInfo.Invert()) {
        // The inversion works in place, so the retry has to start from the covariance again.
        CopyLeadingBlock(w.workCov, w.searchInfo, s);
        for (int i = 0; i < s; ++i) w.searchInfo.rows[i][i] += kDiagonalLoad;
        if (!w.searchInfo.Invert()) {
            TraceLog("\n[can't invert search matrix- baseState line 1604]\n");
            return false;
        }
    }

    // Combinations fixed by the basis count among the others here; their zeroed covariance gives
    // them gain rows of zero.
    const int others = order - s;
    w.otherCount = static_cast<std::uint32_t>(others);
    w.fixGain.Resize(U16(others), U16(s));
    w.fixGain.data.Fill(0.0);
    for (int j = 0; j < others; ++j)
        for (int k = 0; k < s; ++k) {
            double sum = 0.0;
            for (int l = 0; l < s; ++l) sum += w.workCov.Get(U16(s + j), U16(l)) * w.searchInfo.Get(U16(k), U16(l));
            w.fixGain.rows[j][k] = sum;
        }
    return true;
}

}  // namespace

// Works on workspace copies of x and P, but references chosen on the way stay in the state even
// when the result is false. The companion is changed in place: it comes back unscaled, reordered
// and differenced, and RestoreStateSpace does not convert it back.
bool KfState::BuildSearchSystem(const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2,
                                ArenaVector* companion) {
    FilterWorkspace& w = Workspace();
    const SvSet none{};
    if (!prefer) prefer = &none;
    if (!excludeL1) excludeL1 = &none;
    if (!excludeL2) excludeL2 = &none;

    w.usedL1 = n1Set;
    w.usedL1.Subtract(*excludeL1);
    w.usedL2 = n2Set;
    w.usedL2.Subtract(*excludeL2);
    SvSet cand[2] = {w.usedL1, w.usedL2};
    // Members of the base sets remain float states but are not searched, so OrderSearchStates
    // moves them behind the double differences.
    cand[0].Subtract(basis.baseL1);
    cand[1].Subtract(basis.baseL2);
    ChooseMissingReferences(*this, cand, *prefer);

    const int order = P.n;
    CopyUnscaled(*this, w, companion);
    OrderSearchStates(*this, cand, companion);
    for (int f = 0; f < 2; ++f) {
        SvSet& used = f ? w.usedL2 : w.usedL1;
        const SvSet& searched = f ? w.searchL2 : w.searchL1;
        // Narrowed to the searched satellites and their references, the only ones whose basis
        // constraints TransformFixedCombinations may keep. A group with a searched member has a
        // usable reference, so the slot set below is valid.
        used = searched;
        for (int g = 2 * f; g < 2 * f + 2; ++g)
            if (WordHasMembers(searched, g)) used.Set(U16(Reference(*this, g)));
    }
    const int searchCount = w.searchL1.Count() + w.searchL2.Count();
    w.searchCount = static_cast<std::uint32_t>(searchCount);
    // A candidate holds 54 integers and the transforms are of order 54.
    if (searchCount == 0 || searchCount > kMaxSearchAmbiguities) {
        if (searchCount > 0) TraceLog("\n[too many ambiguities to search]\n");
        SyncBasisRefs();
        return false;
    }
    TransformFixedCombinations(*this, order, searchCount, companion);
    if (w.searchCount == 0 || !PrepareFixGain(w, order)) {
        SyncBasisRefs();
        return false;
    }
    return true;
}

// Conditional update of the states b behind the searched ones: x_b −= G·diff and P_bb −= G·P_ab.
// For this diff must be float minus fixed value, in search order. The first s entries of workState
// are not written here.
void KfState::ConditionOnFixed(const double* diff, double variance) {
    FilterWorkspace& w = Workspace();
    const int s = static_cast<int>(w.searchCount);
    const int others = static_cast<int>(w.otherCount);
    const int m = w.basisTransform.n > 0 ? w.basisTransform.n : s;
    {
        ArenaSymMatrix T(kMaxFilterStates, U16(others));
        for (int i = 0; i < others; ++i)
            for (int c = 0; c <= i; ++c) {
                double sum = 0.0;
                for (int j = 0; j < s; ++j) sum += w.fixGain.rows[i][j] * w.workCov.Get(U16(s + c), U16(j));
                T.rows[i][c] = sum;
            }
        for (int j = 0; j < others; ++j) {
            // Combinations from the basis already hold their fixed values.
            if (s + j < m) continue;
            double sum = 0.0;
            for (int k = 0; k < s; ++k) sum += w.fixGain.rows[j][k] * diff[k];
            w.workState[U16(s + j)] -= sum;
        }
        for (int a = 0; a < others; ++a)
            for (int b = 0; b <= a; ++b) w.workCov.rows[s + a][s + b] -= T.rows[a][b];
    }
    const int order = w.workCov.n;
    // Runs to m, not s, so that combinations from the basis get the same variance as those just
    // searched.
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < order; ++j) *w.workCov.At(U16(i), U16(j)) = 0.0;
        w.workCov.rows[i][i] = variance;
    }
}

// Repeats the group walk of OrderSearchStates to undo it, so float sets and references must not
// have changed since the build. Its example (7−5, 3, 5) goes through (3, 7−5, 5) and (3, 7, 5)
// back to (3, 5, 7).
void KfState::RestoreStateSpace() {
    FilterWorkspace& w = Workspace();
    const int order = w.workCov.n;
    const ZTransform& bt = w.basisTransform;
    const int m = bt.n;
    if (m > 0) {
        ArenaSymMatrix T(kMaxFilterStates, U16(order));
        TransformCovariance(bt, ZDirection::BackFromSearch, m, order, w.workCov, T);
        std::copy_n(T.data.begin, T.data.size(), w.workCov.data.begin);
        double back[kMaxSearchAmbiguities];
        TransformLeading(bt, ZDirection::BackFromSearch, m, w.workState.begin, back);
        std::copy_n(back, m, w.workState.begin);
    }

    // Counted from the sets because searchCount has been lowered by the combinations taken from
    // the basis.
    const int searched = w.searchL1.Count() + w.searchL2.Count();
    int refAt = searched + static_cast<int>(w.movedCount);
    int movedAt = searched;
    int t = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        const SvSet& set = FloatSet(*this, g);
        if (!WordHasMembers(set, g)) continue;
        const SvSet& inSearch = IsL2(g) ? w.searchL2 : w.searchL1;
        const int ref = UsableReference(*this, g);
        const std::uint8_t* slots = Slots(*this, g);
        for (int k = 0; k < SlotCount(*this, g); ++k) {
            const int slot = slots[k];
            if (!InGroup(g, slot) || slot == ref || !set.Test(U16(slot))) continue;
            if (inSearch.Test(U16(slot))) {
                w.workState[U16(t)] += w.workState[U16(refAt)];
                w.workCov.AddState(U16(t), refAt);
            } else {
                MoveSearchState(movedAt, t, nullptr);
                ++movedAt;
            }
            ++t;
        }
        if (ref >= 0) {
            // The reference goes home only after its whole group, since the additions above read
            // it at refAt.
            const int home = StateIndex(*this, g, ref);
            MoveSearchState(refAt, home, nullptr);
            // Every entry from home up to the reference's old place moved
            // one down, the first unrestored excluded state among them.
            if (home <= movedAt) ++movedAt;
            ++refAt;
            ++t;
        }
    }

    // Comes last because scale is indexed by the original state order.
    for (int i = 0; i < order; ++i) {
        const double si = scale[U16(i)];
        w.workState[U16(i)] *= si;
        for (int j = 0; j <= i; ++j) w.workCov.rows[i][j] *= scale[U16(j)] * si;
    }
}
