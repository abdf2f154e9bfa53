/*
 * Carries ambiguities fixed in one filter state over into another. InitializeAmbiguities first
 * gives both states a common reference satellite per group, then holds the target's float
 * ambiguities that agree with the other state's fixed double differences and removes those that do
 * not. Groups without a shared satellite are turned into integer rows of fixedAS instead.
 * reinitAmbiguityStructure imposes such rows: BuildSearchSystem fills the shared workspace, the
 * rows are re-expressed and screened in its coordinates, and ImposeRows conditions state and
 * covariance on them. The steps after BuildSearchSystem read that workspace, so it has to run
 * first.
 */
#include "rtk/ambiguity_init.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/ambiguity_groups.h"
#include "filter/arena_matrix.h"
#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "filter/z_transform.h"
#include "foundation/text.h"

using namespace ambiguity;

namespace {

// GPS L2 double differences enter the state in L1 cycles.
constexpr double kGpsL2ToL1 = 77.0 / 60.0;
// A row whose coefficients add up to more than this, or whose prediction
// from the state is farther than kMaxRowPrediction from its value, is not a
// relation the state can be trusted to satisfy.
constexpr std::int64_t kMaxRowCoefficients = 20;
constexpr double kMaxRowPrediction = 50.0;
constexpr double kWarningLimit = 100.0;
// Added to sigma squared in ImposeRows, so a held coordinate keeps a positive variance even when
// sigma is 0.
constexpr double kHeldVarianceFloor = 1e-5;
constexpr double kRegularisation = 10.0;
constexpr int kGroupsReversed[kGroupCount] = {3, 2, 1, 0};



double FixedValueOf(const KfState& s, int group, int slot) {
    return IsL2(group) ? s.GetFixedL2(U16(slot)) : s.GetFixedL1(U16(slot));
}

// L1 keys are 0 to 95 and L2 keys 96 to 191, so slot 5 has keys 5 and 101, and GroupOfKey gets the
// slot back as 101 % 96 = 5.
int KeyOf(int group, int slot) { return IsL2(group) ? slot + 96 : slot; }

int GroupOfKey(int key) {
    const int slot = key % 96;
    return (key >= 96 ? 2 : 0) + (slot >= kGlonassFirstSlot ? 1 : 0);
}

// O's fixed double differences of one group as rows of fixedAS: one per
// non-reference satellite, against O's reference.
void AppendGroupRows(const KfState& other, int group, AmbiguityBasis* fixedAS) {
    const int r = group == 0 ? other.refGpsL1 : group == 1 ? other.refGlnL1 : group == 2 ? other.refGpsL2 : other.refGlnL2;
    if (r < 0) return;
    const std::uint8_t* slots = Slots(other, group);
    const int count = SlotCount(other, group);
    const SvSet& fixed = FixedSet(other, group);
    const bool glonass = WordOf(group) == 1;
    for (int n = 0; n < count; ++n) {
        // Each system is read from its own end of the slot list, and the first slot outside the
        // group ends the loop. With slots 3, 7, 70, 75 and the GLONASS slots starting between 7
        // and 70, the GLONASS pass takes 75 and 70 and stops at 7.
        const int slot = glonass ? slots[count - 1 - n] : slots[n];
        if (!InGroup(group, slot)) break;
        if (!fixed.Test(U16(slot)) || slot == r) continue;
        if (!fixedAS->ClearNextRow()) return;
        const std::uint32_t cs = fixedAS->AddKey(KeyOf(group, slot));
        const std::uint32_t cr = fixedAS->AddKey(KeyOf(group, r));
        if (cs == AmbiguityBasis::kNoColumn || cr == AmbiguityBasis::kNoColumn) return;
        fixedAS->rows[fixedAS->rowCount][cs] = 1;
        fixedAS->rows[fixedAS->rowCount][cr] = -1;
        // Fixed values 14 for the satellite and 9 for the reference give the row +1, -1 with value
        // 5. The row counts only once rowCount rises, so the returns above leave no half-built
        // row.
        fixedAS->values[fixedAS->rowCount] = FixedValueOf(other, group, slot) - FixedValueOf(other, group, r);
        ++fixedAS->rowCount;
    }
}

// Zᵀ·C·Z on the leading m coordinates (with the cross terms) and Zᵀ·x: the
// way back from the search coordinates of transform t.
void TransformBack(const ZTransform& t, int m, const ArenaSymMatrix& C, const ArenaVector& xt,
                   ArenaSymMatrix& cov, ArenaVector& state) {
    const int order = C.n;
    TransformCovariance(t, ZDirection::BackFromSearch, m, order, C, cov);
    TransformLeading(t, ZDirection::BackFromSearch, m, xt.begin, state.begin);
    for (int i = m; i < order; ++i) state[U16(i)] = xt[U16(i)];
}

void HoldCoordinate(ArenaSymMatrix& C, int j, double variance) {
    // Clears the diagonal as well, so the variance has to be set after the loop.
    for (int k = 0; k < C.n; ++k) *C.At(U16(j), U16(k)) = 0.0;
    C.rows[j][j] = variance;
}

}  // namespace

// Either state may change: references can move in both, and target can lose ambiguities. Rows
// already in fixedAS on entry go to reinitAmbiguityStructure along with those added here, because
// the final test looks only at rowCount. Without other or fixedAS nothing is done.
void InitializeAmbiguities(KfState& target, KfState* other, int* flag, double sigma, double threshold,
                           AmbiguityBasis* fixedAS) {
    (void)flag;
    if (!other || !fixedAS) return;
    KfState& T = target;
    KfState& O = *other;

    const SvSet common[2] = {T.fixedL1 & O.fixedL1, T.fixedL2 & O.fixedL2};
    SvSet fresh[2] = {O.fixedL1, O.fixedL2};
    // fresh keeps what other has fixed and target has not; a group without such satellites has
    // nothing to gain and is passed over in the float loop.
    fresh[0].Subtract(T.fixedL1);
    fresh[1].Subtract(T.fixedL2);
    SvSet agreed[kGroupCount];
    for (int g = 0; g < kGroupCount; ++g) agreed[g] = WordOnly(common[IsL2(g)], g);

    // References: both states anchor a group's double differences at the
    // same satellite, or O's fixes of the group become rows.
    for (const int g : kGroupsReversed) {
        if (!WordHasMembers(FixedSet(O, g), g)) continue;
        const bool targetFixed = WordHasMembers(FixedSet(T, g), g);
        if (!targetFixed) agreed[g] = WordOnly(FloatSet(T, g) & FixedSet(O, g), g);
        const SvSet& I = agreed[g];
        if (!I.Any()) {
            AppendGroupRows(O, g, fixedAS);
            continue;
        }
        const int ro = Reference(O, g);
        const int rt = Reference(T, g);
        // Fixed values are compared as differences against one reference, so both states need the
        // same one. With shared satellites 4 and 9, references 9 in other and 4 in target move
        // target to 9; 2 and 4 move other to 4 if target has fixes in the group; 2 and 7 move both
        // to the one Chosen returns.
        if (ro >= 0 && I.Test(U16(ro))) {
            if (rt != ro) SetGroupReference(T, g, ro);
        } else if (targetFixed && rt >= 0 && I.Test(U16(rt))) {
            SetGroupReference(O, g, rt);
        } else {
            const int s = Chosen(I, g);
            SetGroupReference(T, g, s);
            SetGroupReference(O, g, s);
        }
    }

    // Float ambiguities of T against the values O's fixes imply.
    ArenaVector v(kMaxFilterStates, T.x.size());
    v = T.x;
    SvSet notHeld[2] = {};
    SvSet held[2] = {};
    for (int g = 0; g < kGroupCount; ++g) {
        const int f = IsL2(g);
        if (!agreed[g].Any() || !WordHasMembers(fresh[f], g)) {
            notHeld[f].mask[WordOf(g)] |= FloatSet(T, g).mask[WordOf(g)];
            continue;
        }
        const int r = Reference(T, g);
        // p moves on only past an entry that stays. A removal shortens the list and shifts state
        // indices, so count, slot and index are looked up afresh on each pass.
        for (int p = 0; p < SlotCount(T, g);) {
            const int slot = Slots(T, g)[p];
            const int j = StateIndex(T, g, slot);
            if (!InGroup(g, slot) || j < 0) {
                ++p;
                continue;
            }
            const int a = r >= 0 ? StateIndex(T, g, r) : -1;
            if (!FixedSet(O, g).Test(U16(slot)) || a < 0) {
                notHeld[f].Set(U16(slot));
                ++p;
                continue;
            }
            // The reference has no difference to itself to test, so it is held as it stands.
            if (slot == r) {
                held[f].Set(U16(slot));
                ++p;
                continue;
            }
            // dd is in cycles of the group's own frequency. For GPS L2 a dd of 60 adds 77 to the
            // reference state. For GLONASS the reference state is divided by its scale first: a
            // state of 20 with scale 2, dd 3 and satellite scale 4 gives (10 + 3) * 4 = 52.
            const double dd = FixedValueOf(O, g, slot) - FixedValueOf(O, g, r);
            double w = 0.0;
            if (g == 0)
                w = v[U16(a)] + dd;
            else if (g == 2)
                w = v[U16(a)] + dd * kGpsL2ToL1;
            else
                w = (v[U16(a)] / T.scale[U16(a)] + dd) * T.scale[U16(j)];
            if (std::fabs(v[U16(j)] - w) < threshold) {
                v[U16(j)] = w;
                held[f].Set(U16(slot));
                ++p;
                continue;
            }
            // Inconsistent with the other direction's fix: the ambiguity
            // starts again; the next list entry moves into its place.
            int entry = -1;
            if (f)
                T.RemoveN2(slot, &entry, nullptr);
            else
                T.RemoveN1(slot, &entry, nullptr);
            // v has to lose the same element as the state, or later indices would address another
            // ambiguity.
            v.Erase(U16(j));
        }
    }

    // A reference alone gives a count of 1 and one satellite forms no double difference, so a
    // frequency with at least two is needed.
    if (held[0].Count() > 1 || held[1].Count() > 1) {
        SvSet prefer;
        SvSet::Union(&prefer, &held[0], &held[1]);
        T.HoldAmbiguities(&prefer, &notHeld[0], &notHeld[1], sigma, &v);
    }
    if (fixedAS->rowCount >= 1) {
        SvSet prefer;
        SvSet::Union(&prefer, &T.n1Set, &T.n2Set);
        const SvSet none{};
        reinitAmbiguityStructure(T, &prefer, &none, &none, sigma, fixedAS);
    }
    T.SyncBasisRefs();
}

namespace {

// T's references become the basis's, and the basis takes T's fixed values
// into its reference columns.
void AlignBasisReferences(KfState& T, AmbiguityBasis* fixedAS) {
    for (int g = 0; g < kGroupCount; ++g) {
        const int r = Reference(T, g);
        if (r < 0 || r == BasisReference(*fixedAS, g)) continue;
        if (IsL2(g))
            fixedAS->SetL2Reference(r);
        else
            fixedAS->SetL1Reference(r);
    }
    if (fixedAS->dirty) {
        fixedAS->Normalize();
        fixedAS->dirty = 0;
    }
    // Indexed by key, so L2 values sit 96 above L1; slots that are not fixed stay 0. The merge
    // goes into T's own basis, not into fixedAS.
    double table[kBasisKeyLimit] = {};
    for (int p = 0; p < T.n1Count; ++p)
        if (T.fixedL1.Test(T.n1Slots[p])) table[T.n1Slots[p]] = T.GetFixedL1(T.n1Slots[p]);
    for (int p = 0; p < T.n2Count; ++p)
        if (T.fixedL2.Test(T.n2Slots[p])) table[T.n2Slots[p] + 96] = T.GetFixedL2(T.n2Slots[p]);
    T.basis.MergeIntoReference(&T.fixedL1, &T.fixedL2, table);
}

// The keys of the search positions: searchL1 then searchL2, by slot.
struct SearchPositions {
    // Positions follow the order L1 then L2, each by rising slot. With searchL1 {3, 8} and
    // searchL2 {3}, keyAt is 3, 8, 99, and PositionOf(99) is 2 + 0 = 2.
    explicit SearchPositions(const FilterWorkspace& w) : l1(w.searchL1), l2(w.searchL2), count1(w.searchL1.Count()) {
        int positions = 0;
        for (int slot = 0; slot < 96 && positions < kMaxSearchAmbiguities; ++slot)
            if (l1.Test(U16(slot))) keyAt[positions++] = slot;
        for (int slot = 0; slot < 96 && positions < kMaxSearchAmbiguities; ++slot)
            if (l2.Test(U16(slot))) keyAt[positions++] = slot + 96;
    }
    int PositionOf(int key) const {
        const int i = key < 96 ? l1.IndexOf(U16(key)) : l2.IndexOf(U16(key - 96));
        if (i < 0) return -1;
        return key < 96 ? i : count1 + i;
    }

    // These refer to the workspace's sets, while count1 and keyAt are taken once, so the sets must
    // not change while the object is used; ImposeRows resets bits in copies.
    const SvSet& l1;
    const SvSet& l2;
    const int count1;
    int keyAt[kMaxSearchAmbiguities];
};

bool IsReferenceKey(KfState& T, int key) { return key % 96 == Reference(T, GroupOfKey(key)); }

// Rows in the coordinates of the search: the transformed ambiguities T
// searches take the keys of the first positions, the combinations it has
// fixed already go into the row values.  A row that cannot be carried over
// is marked in dropRow.
void ExpressRowsInSearch(KfState& T, AmbiguityBasis* fixedAS, const SearchPositions& at, bool* dropRow) {
    FilterWorkspace& w = Workspace();
    const ZTransform& bt = w.basisTransform;
    const int m = bt.n;
    const int searched = static_cast<int>(w.searchCount);
    // Rows are only marked here and removed later by ScreenRows, which keeps row numbers and
    // dropRow in step.
    for (std::uint32_t r = 0; r < fixedAS->rowCount; ++r) {
        std::int64_t t[kMaxSearchAmbiguities] = {};
        for (std::uint32_t c = 0; c < fixedAS->keyCount; ++c) {
            const std::int32_t coefficient = fixedAS->rows[r][c];
            if (coefficient == 0 || IsReferenceKey(T, fixedAS->keys[c])) continue;
            const int p = at.PositionOf(fixedAS->keys[c]);
            if (p < 0 || p >= m) {
                dropRow[r] = true;
                break;
            }
            // Double difference p is the sum over k of Z[k][p] times search coordinate k, so its
            // coefficient spreads over all of them.
            for (int k = 0; k < m; ++k) t[k] += std::int64_t{coefficient} * bt.Z[k][p];
        }
        if (dropRow[r]) continue;
        for (std::uint32_t c = 0; c < fixedAS->keyCount; ++c) fixedAS->rows[r][c] = 0;
        std::int64_t groupSum[kGroupCount] = {};
        bool contributed[kGroupCount] = {};
        for (int k = 0; k < m && !dropRow[r]; ++k) {
            if (k >= searched) {
                // A coordinate from searched on is already fixed, so its term moves to the
                // right-hand side: value 7, coefficient 2 and state 3 leave 1.
                fixedAS->values[r] -= static_cast<double>(t[k]) * w.workState[U16(k)];
                continue;
            }
            const std::uint32_t col = fixedAS->AddKey(at.keyAt[k]);
            if (col == AmbiguityBasis::kNoColumn || std::llabs(t[k]) > INT32_MAX) {
                dropRow[r] = true;
                break;
            }
            fixedAS->rows[r][col] = static_cast<std::int32_t>(t[k]);
            const int g = GroupOfKey(at.keyAt[k]);
            // Coefficients 2 and -1 in a group give its reference -1, so the row's coefficients in
            // the group add up to 0.
            groupSum[g] -= t[k];
            contributed[g] = true;
        }
        for (int g = 0; g < kGroupCount && !dropRow[r]; ++g) {
            if (!contributed[g]) continue;
            const int ref = Reference(T, g);
            const std::uint32_t col = IsL2(g) ? fixedAS->SetL2Reference(ref) : fixedAS->SetL1Reference(ref);
            if (ref < 0 || col == AmbiguityBasis::kNoColumn || std::llabs(groupSum[g]) > INT32_MAX) {
                dropRow[r] = true;
                break;
            }
            fixedAS->rows[r][col] = static_cast<std::int32_t>(groupSum[g]);
        }
    }
}

// Drops the rows marked in dropRow and those the state cannot be trusted to
// satisfy.  A row re-expressed in search coordinates is predicted there (the
// double differences of its original keys give the same number); a row in
// state coordinates from T's float states.
void ScreenRows(KfState& T, AmbiguityBasis* fixedAS, const SearchPositions& at, bool* dropRow) {
    FilterWorkspace& w = Workspace();
    const int m = w.basisTransform.n;
    const int searched = static_cast<int>(w.searchCount);
    for (std::uint32_t r = 0; r < fixedAS->rowCount;) {
        bool drop = dropRow[r];
        std::int64_t total = 0;
        double pred = 0.0;
        for (std::uint32_t c = 0; c < fixedAS->keyCount && !drop; ++c) {
            const std::int32_t coefficient = fixedAS->rows[r][c];
            if (coefficient == 0) continue;
            // The reference's coefficient counts towards the total too: 11 and -11 make 22, over
            // the limit of 20, and the row goes.
            total += std::llabs(std::int64_t{coefficient});
            const int key = fixedAS->keys[c];
            if (m > 0) {
                if (IsReferenceKey(T, key)) continue;
                const int p = at.PositionOf(key);
                if (p < 0 || p >= searched) {
                    drop = true;
                    break;
                }
                pred += coefficient * w.workState[U16(p)];
            } else {
                const int i = StateIndex(T, GroupOfKey(key), key % 96);
                if (i < 0) {
                    drop = true;
                    break;
                }
                pred += coefficient * T.x[U16(i)] / T.scale[U16(i)];
            }
        }
        if (drop || total > kMaxRowCoefficients || std::fabs(pred - fixedAS->values[r]) > kMaxRowPrediction) {
            fixedAS->RemoveRow(r);
            // The last row takes the place of the removed one, so its mark moves along and r stays
            // to test it.
            dropRow[r] = dropRow[fixedAS->rowCount];
            continue;
        }
        ++r;
    }
}

// Minv := the inverse of C's leading k × k block, loaded on the diagonal
// when the block is singular; false when it still does not invert.
bool InvertLeadingBlock(const ArenaSymMatrix& C, int k, ArenaSymMatrix& Minv) {
    auto loadM = [&](ArenaSymMatrix& M) {
        for (int i = 0; i < k; ++i)
            for (int j = 0; j <= i; ++j) M.rows[i][j] = C.rows[i][j];
    };
    loadM(Minv);
    if (Minv.Invert()) return true;
    double fail = 0.0;
    {
        ArenaSymMatrix F(kMaxSearchAmbiguities, U16(k));
        loadM(F);
        F.FactorLdl(&fail);
    }
    loadM(Minv);
    // With fail = -0.2 each diagonal element grows by 2.
    for (int i = 0; i < k; ++i) Minv.rows[i][i] -= kRegularisation * fail;
    if (Minv.Invert()) return true;
    TraceLog(("\n[can't inverse search matrix in reinitAmbiguityStructure(fixedAS)] :" + text::General(fail) + "\n").c_str());
    return false;
}

// The first k coordinates take the row values; the others move by their
// gain on them and lose the covariance the rows explain.
void ConditionOnRows(ArenaSymMatrix& C, ArenaVector& xt, const ArenaSymMatrix& Minv, const double* rowValues, int k) {
    // Worked for one row and one other coordinate: a row variance of 4, covariance 2 and other
    // variance 3 give a gain of 2 / 4 = 0.5. A state of 5.2 against the row value 5 has d = 0.2,
    // so the other coordinate falls by 0.1 and its variance by 0.5 * 2 to 2. The leading block and
    // the cross terms stay as they were; HoldCoordinate clears them in ImposeRows.
    const int others = C.n - k;
    ArenaMatrix G(kMaxFilterStates, kMaxSearchAmbiguities, U16(others), U16(k));
    for (int j = 0; j < others; ++j)
        for (int i = 0; i < k; ++i) {
            double sum = 0.0;
            for (int l = 0; l < k; ++l) sum += C.Get(U16(k + j), U16(l)) * Minv.Get(U16(l), U16(i));
            G.rows[j][i] = sum;
        }

    double d[kMaxSearchAmbiguities];
    for (int i = 0; i < k; ++i) {
        d[i] = xt[U16(i)] - rowValues[i];
        xt[U16(i)] = rowValues[i];
        if (std::fabs(d[i]) > kWarningLimit)
            TraceLog(("\n[too large value for ambiguity initialization 1 : " + Fix3(d[i]) + "]\n").c_str());
    }
    for (int j = 0; j < others; ++j) {
        double e = 0.0;
        for (int i = 0; i < k; ++i) e += G.rows[j][i] * d[i];
        xt[U16(k + j)] -= e;
        if (e > kWarningLimit)
            TraceLog(("\n[too large value for ambiguity initialization 2 : " + Fix3(e) + "]\n").c_str());
    }
    for (int a = 0; a < others; ++a)
        for (int b = 0; b <= a; ++b) {
            double sum = 0.0;
            for (int i = 0; i < k; ++i) sum += G.rows[a][i] * C.Get(U16(i), U16(k + b));
            C.rows[k + a][k + b] -= sum;
        }
}

// Imposes the screened rows of fixedAS through their own transform; the
// search coordinates the basis has fixed already are held too.
int ImposeRows(KfState& T, const AmbiguityBasis& fixedAS, const SearchPositions& at, double sigma) {
    FilterWorkspace& w = Workspace();
    const int m = w.basisTransform.n;
    const int searched = static_cast<int>(w.searchCount);
    AmbiguityBasis L;
    L.CopyFrom(fixedAS);
    SvSet s1 = w.searchL1;
    SvSet s2 = w.searchL2;
    // These coordinates were fixed already and their terms moved into the row values, so the
    // second transform must leave them out.
    if (m > 0)
        for (int c = searched; c < m; ++c) {
            if (at.keyAt[c] < 96)
                s1.Reset(U16(at.keyAt[c]));
            else
                s2.Reset(U16(at.keyAt[c] - 96));
        }
    ZTransform& dt = w.decorrelationTransform;
    L.BuildZTransform(&s1, &s2, &dt, false);
    const int k = static_cast<int>(L.rowCount);
    const int md = dt.n;
    if (k == 0 || md == 0 || k > md) {
        T.SyncBasisRefs();
        return 0;
    }

    const int n = w.workCov.n;
    ArenaSymMatrix C(kMaxFilterStates, U16(n));
    TransformCovariance(dt, ZDirection::IntoSearch, md, n, w.workCov, C);
    ArenaVector xt(kMaxFilterStates, U16(n));
    TransformLeading(dt, ZDirection::IntoSearch, md, w.workState.begin, xt.begin);
    for (int i = md; i < n; ++i) xt[U16(i)] = w.workState[U16(i)];

    ArenaSymMatrix Minv(kMaxSearchAmbiguities, U16(k));
    if (!InvertLeadingBlock(C, k, Minv)) {
        T.SyncBasisRefs();
        return 0;
    }
    ConditionOnRows(C, xt, Minv, L.values, k);
    const double variance = sigma * sigma + kHeldVarianceFloor;
    // Holding comes after the conditioning, because it zeroes the covariances from which the gains
    // are computed.
    for (int i = 0; i < k; ++i) HoldCoordinate(C, i, variance);
    if (m > 0)
        for (int j = searched; j < m; ++j) HoldCoordinate(C, j, variance);

    TransformBack(dt, md, C, xt, w.workCov, w.workState);
    TraceLog(("\n[Ambiguity fixed partial : " + Int(k) + " from " + Int(searched) + "]\n").c_str());
    T.RestoreStateSpace();
    // A failed position check ends here, before any row is recorded as fixed.
    if (!T.CheckPositionJump(true)) return 0;

    int index[kMaxSearchAmbiguities];
    for (int i = 0; i < k; ++i) index[i] = i;
    T.AddFixedRows(k, index, &xt);
    T.ApplyFixedAmbiguities(nullptr);
    T.CheckBasisRows(sigma);
    return 1;
}

}  // namespace

// Returns 1 also when no row is left to impose, and 0 when the search system cannot be built or
// ImposeRows gives up.
int reinitAmbiguityStructure(KfState& target, const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2,
                             double sigma, AmbiguityBasis* fixedAS) {
    KfState& T = target;
    FilterWorkspace& w = Workspace();
    if (!T.BuildSearchSystem(prefer, excludeL1, excludeL2, nullptr)) return 0;
    AlignBasisReferences(T, fixedAS);
    fixedAS->KeepSatellites(&w.usedL1, &w.usedL2);
    if (fixedAS->rowCount == 0) return 1;

    const SearchPositions at(w);
    const bool inSearch = w.basisTransform.n > 0;
    bool dropRow[kBasisCapacity] = {};
    if (inSearch) ExpressRowsInSearch(T, fixedAS, at, dropRow);
    ScreenRows(T, fixedAS, at, dropRow);
    if (inSearch) {
        fixedAS->Normalize();
        fixedAS->dirty = 0;
    }
    if (fixedAS->rowCount == 0) return 1;
    return ImposeRows(T, *fixedAS, at, sigma);
}
