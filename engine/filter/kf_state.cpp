/*
 * Keeps the covariance, the state vector and the scales aligned while states are inserted,
 * removed, restarted or copied. The free functions take these arrays as arguments, with a
 * correction vector in some of them, and the KfState members for single states call them without
 * one. Blocks at the end of the layout are located by counting back from the order of P, so a
 * state must enter or leave all arrays together. AddFixedRows closes the path of an ambiguity
 * search: it reads the transforms from the workspace bound to the thread, extends the basis and
 * then replaces P and x.
 */
#include "filter/kf_state.h"

#include <algorithm>
#include <cmath>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

namespace {

// An entry position in the concatenated lists, −1 kept.
int Offset(int position, int offset) { return position < 0 ? -1 : offset + position; }

}  // namespace

KfState::KfState(LifoArena* arena)
    : P(kMaxFilterStates, 4, arena),
      x(kMaxFilterStates, 4, arena),
      scale(kMaxFilterStates, 4, arena),
      ddValue(kMaxFilterStates, 0, arena),
      ddScale(kMaxFilterStates, 0, arena) {
    // Defined values, so that a state written before its first reset still
    // writes the same bytes every time.
    RestartStates(P, x, scale, nullptr, 4);
}

double PositionSigma(const ArenaSymMatrix& P, int p) {
    if (p < 0 || p + 2 >= P.n) return 0.0;
    double trace = 0.0;
    for (int i = 0; i < 3; ++i) trace += P.Get(static_cast<std::uint16_t>(p + i), static_cast<std::uint16_t>(p + i));
    return std::sqrt(trace) * gnss::kLambdaL1;
}

void PosClockMetres(const ArenaVector& x, int p, double out[4]) {
    for (int k = 0; k < 4; ++k)
        out[k] = p < 0 || p + k >= x.size() ? 0.0 : x[static_cast<std::uint16_t>(p + k)] * gnss::kLambdaL1;
}

void AddToState(ArenaVector& x, ArenaVector& correction, int i, double v) {
    // Both vectors must hold the index, otherwise the state would move without its correction.
    if (i < 0 || i >= x.size() || i >= correction.size()) return;
    x[static_cast<std::uint16_t>(i)] += v;
    correction[static_cast<std::uint16_t>(i)] += v;
}

void IsolateStates(ArenaSymMatrix& P, int from, int count, const double* var) {
    for (int i = from; i < from + count; ++i) {
        // The matrix is symmetric, so one pass over j clears row and column alike. The variance is
        // set after it, and a later i leaves the diagonal entries already written alone.
        for (int j = 0; j < P.n; ++j) *P.At(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j)) = 0.0;
        *P.At(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i)) = var[i - from];
    }
}

void RestartStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int n) {
    const auto order = static_cast<std::uint16_t>(n);
    P.Resize(order);
    // The diagonal is 0 as well, which means exactly known states until the caller sets variances.
    P.data.Fill(0.0);
    x.SetSize(order);
    x.Fill(0.0);
    if (correction) {
        correction->SetSize(order);
        correction->Fill(0.0);
    }
    scale.SetSize(order);
    scale.Fill(1.0);
}

KfState& KfState::CopyFrom(const KfState& source) {
    if (&source == this) return *this;
    n1Count = source.n1Count;
    n2Count = source.n2Count;
    ionoCount = source.ionoCount;
    // Only the listed entries are copied, using the counts taken over just before; bytes beyond
    // the count keep their old content and have no meaning.
    std::copy_n(source.n1Slots, n1Count, n1Slots);
    std::copy_n(source.n2Slots, n2Count, n2Slots);
    std::copy_n(source.ionoSlots, ionoCount, ionoSlots);
    P.Assign(source.P);
    x.Assign(source.x);
    scale.Assign(source.scale);
    n1Set = source.n1Set;
    n2Set = source.n2Set;
    ionoSet = source.ionoSet;
    codeDriftOn = source.codeDriftOn;
    pcoOn = source.pcoOn;
    tropoOn = source.tropoOn;
    posVelOn = source.posVelOn;
    clkVelOn = source.clkVelOn;
    ddValue.Assign(source.ddValue);
    ddScale.Assign(source.ddScale);
    fixedL1 = source.fixedL1;
    fixedL2 = source.fixedL2;
    refGlnL1 = source.refGlnL1;
    refGpsL1 = source.refGpsL1;
    refGlnL2 = source.refGlnL2;
    refGpsL2 = source.refGpsL2;
    basis.CopyFrom(source.basis);
    return *this;
}

int KfState::CopyTo(KfState* dst) const {
    dst->CopyFrom(*this);
    return 0;
}

void KfState::RemoveState(int i) { RemoveStates(P, x, scale, nullptr, i, 1); }

void KfState::InsertState(int i, double variance, double value, double stateScale) {
    InsertStateAt(P, x, scale, nullptr, i, variance, value, stateScale);
}

void InsertStateAt(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int i,
                   double variance, double value, double stateScale) {
    // A negative index is taken as 0, the front of the state.
    const auto at = static_cast<std::uint16_t>(std::max(i, 0));
    P.InsertRowCol(at, variance);
    x.Insert(at, value);
    scale.Insert(at, stateScale);
    if (correction) correction->Insert(at, value);
}

void RemoveStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int from,
                  int count) {
    if (from < 0 || from + count > P.n) return;
    // Going from the top down keeps the remaining indices valid: from 5 with count 3 removes 7, 6
    // and 5.
    for (int k = count - 1; k >= 0; --k) {
        const auto at = static_cast<std::uint16_t>(from + k);
        P.RemoveRowCol(at);
        x.Erase(at);
        scale.Erase(at);
        if (correction) correction->Erase(at);
    }
}

int PutVelocityStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, bool present,
                      int v, const ArenaSymMatrix& cov3) {
    const double var[3] = {cov3.Get(0, 0), cov3.Get(1, 1), cov3.Get(2, 2)};
    if (present) {
        for (int k = 0; k < 3; ++k) {
            x[static_cast<std::uint16_t>(v + k)] = 0.0;
            if (correction) (*correction)[static_cast<std::uint16_t>(v + k)] = 0.0;
        }
        IsolateStates(P, v, 3, var);
    } else {
        // Room for all three is checked before the first insertion, so a refusal changes nothing:
        // 95 states still fit, 96 do not.
        if (P.n + 3 > kMaxFilterStates) return -1;
        for (int k = 0; k < 3; ++k) InsertStateAt(P, x, scale, correction, v + k, var[k], 0.0, 1.0);
    }
    // The covariances between the velocities come last, because the isolation or insertion above
    // has just set them to 0. The lower triangle is enough for a symmetric matrix.
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j <= k; ++j)
            *P.At(static_cast<std::uint16_t>(v + k), static_cast<std::uint16_t>(v + j)) =
                cov3.Get(static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(j));
    return present ? 0 : 1;
}

void PlaceStates(ArenaSymMatrix& P, ArenaVector& x, int p, int count, const double* metres, const double* varM2) {
    double var[8];
    for (int k = 0; k < count && k < 8; ++k) {
        x[static_cast<std::uint16_t>(p + k)] = metres[k] * gnss::kInvLambdaL1;
        // Variances need the squared factor: 1 m is about 5.26 cycles, 1 m² about 27.6 cycles².
        var[k] = varM2[k] * gnss::kInvLambdaL1Sq;
    }
    IsolateStates(P, p, std::min(count, 8), var);
}

void PutPositionCov(ArenaSymMatrix& P, int p, const ArenaSymMatrix& cov3) {
    // Only this 3×3 block changes; the correlations of the position with other states stay as they
    // are.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j)
            *P.At(static_cast<std::uint16_t>(p + i), static_cast<std::uint16_t>(p + j)) =
                cov3.Get(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
}

int PutClockVelocity(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector& correction, bool present,
                     double variance, double value, double restartCorrection) {
    if (present) {
        const auto last = static_cast<std::uint16_t>(P.n - 1);
        x[last] = value;
        correction[last] = restartCorrection;
        IsolateStates(P, last, 1, &variance);
        return 0;
    }
    if (P.n >= kMaxFilterStates) return -1;
    // Inserting at P.n appends, which keeps the clock velocity last. Here the correction takes
    // value, and restartCorrection is not used.
    InsertStateAt(P, x, scale, &correction, P.n, variance, value, 1.0);
    return 1;
}

void KeepPositionStates(ArenaSymMatrix& P, ArenaVector& x, int p, int n, int keepAt) {
    // Local copies are needed because P and x are wiped before the block is written at its new
    // place.
    double position[3], cov[3][3];
    for (int i = 0; i < 3; ++i) {
        position[i] = x[static_cast<std::uint16_t>(p + i)];
        for (int j = 0; j < 3; ++j)
            cov[i][j] = P.Get(static_cast<std::uint16_t>(p + i), static_cast<std::uint16_t>(p + j));
    }
    const auto order = static_cast<std::uint16_t>(n);
    P.Resize(order);
    P.data.Fill(0.0);
    x.SetSize(order);
    x.Fill(0.0);
    // A sigma of 1000 cycles, about 190 m, leaves a restarted state practically free. The kept
    // block must be written after this loop, or its variances would be lost.
    for (int i = 0; i < n; ++i) *P.At(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i)) = 1e6;
    for (int i = 0; i < 3; ++i) {
        x[static_cast<std::uint16_t>(keepAt + i)] = position[i];
        for (int j = 0; j < 3; ++j)
            *P.At(static_cast<std::uint16_t>(keepAt + i), static_cast<std::uint16_t>(keepAt + j)) = cov[i][j];
    }
}

// Shifts larger entries up from the end until the place is found: 9 put into {3, 7, 12} moves 12
// and returns 2. The caller makes sure that the array has room and that the slot is not yet
// listed.
int InsertListSlot(std::uint8_t* entries, std::uint8_t& count, int slot) {
    int at = count;
    while (at > 0 && entries[at - 1] > slot) {
        entries[at] = entries[at - 1];
        --at;
    }
    entries[at] = static_cast<std::uint8_t>(slot);
    ++count;
    return at;
}

int RemoveListSlot(std::uint8_t* entries, std::uint8_t& count, int slot) {
    const auto end = entries + count;
    const auto it = std::find(entries, end, slot);
    if (slot < 0 || it == end) return -1;
    // Closes the gap and keeps the order: taking 7 out of {3, 7, 12} leaves {3, 12} and returns 1.
    std::copy(it + 1, end, it);
    --count;
    return static_cast<int>(it - entries);
}

// The returned index counts through the N1, N2 and ionosphere lists in turn: entry 2 of n2Slots
// with 8 entries in n1Slots gives 10. The satellite sets are not touched here and remain the
// caller's task.
int KfState::RemoveListedState(int state, int slot, char list) {
    RemoveState(state);
    switch (list) {
        case 0: return RemoveListSlot(n1Slots, n1Count, slot);
        case 1: return Offset(RemoveListSlot(n2Slots, n2Count, slot), n1Count);
        case 2: return Offset(RemoveListSlot(ionoSlots, ionoCount, slot), n1Count + n2Count);
        default: return -1;
    }
}

void ReverseVelocityStates(ArenaSymMatrix& P, ArenaVector& x, int posVel, int clkVel) {
    const int n = P.n;
    if (posVel) {
        const int v = n - 3 - clkVel;
        for (int i = v; i < v + 3; ++i) {
            const auto si = static_cast<std::uint16_t>(i);
            x[si] = -x[si];
            // Only covariances with states outside the block change sign; between two reversed
            // velocities the two signs cancel.
            for (int j = 0; j < v; ++j) *P.At(si, static_cast<std::uint16_t>(j)) *= -1.0;
            for (int r = v + 3; r < n; ++r) *P.At(static_cast<std::uint16_t>(r), si) *= -1.0;
        }
    }
    if (clkVel) {
        const auto last = static_cast<std::uint16_t>(n - 1);
        x[last] = -x[last];
        // This includes the three position velocities. Their covariance with the clock velocity
        // was already negated above if posVel is set, so 0.2 goes to −0.2 and back, as it must
        // when both states turn.
        for (int j = 0; j < n - 1; ++j) *P.At(last, static_cast<std::uint16_t>(j)) *= -1.0;
    }
}

void KfState::ReverseVelocity() { ReverseVelocityStates(P, x, posVelOn, clkVelOn); }

void KfState::GetPosition(PosState* out) const {
    const int p = PositionIndex();
    for (int k = 0; k < 3; ++k) {
        const auto i = static_cast<std::uint16_t>(p + k);
        out->position[k] = gnss::kLambdaL1 * x[i];
        const double variance = P.Get(i, i);
        // Dividing by the squared inverse wavelength gives m²: a variance of 4 cycles² becomes
        // about 0.38 m. A variance that is not positive reports 1 cm instead of a failed root.
        out->sigma[k] = variance > 0.0 ? std::sqrt(variance / gnss::kInvLambdaL1Sq) : 0.01;
    }
}

// Rewrites each fixed ambiguity as an integer combination of satellite ambiguities and stores it
// as a basis row. It relies on the transforms, search sets and working state that the last search
// left in the workspace.
void KfState::AddFixedRows(int count, const int* index, const ArenaVector* fixedValue) {
    FilterWorkspace* w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    const ZTransform& bt = w->basisTransform;
    const ZTransform& dt = w->decorrelationTransform;
    const int mb = std::min<int>(bt.n, kMaxSearchAmbiguities);
    const int md = std::min<int>(dt.n, kMaxSearchAmbiguities);
    const int m = mb > 0 ? mb : md;
    // Row t of the combined transform: transformed ambiguity t over the
    // float ambiguities of the search.
    auto combined = [&](int t, int p) -> std::int64_t {
        // With no basis transform the decorrelation alone describes the ambiguity.
        if (mb == 0) return dt.Zinv[t][p];
        // Ambiguities beyond the decorrelated ones went through the basis transform only.
        if (t >= md) return bt.Zinv[t][p];
        std::int64_t sum = 0;
        for (int k = 0; k < std::min(md, mb); ++k) sum += std::int64_t{dt.Zinv[t][k]} * bt.Zinv[k][p];
        return sum;
    };

    // Column p of the transforms belongs to the p-th searched satellite in list order, L1 before
    // L2. The key is the slot, plus 96 for L2.
    int floatKey[kMaxSearchAmbiguities];
    int floatCount = 0;
    for (int i = 0; i < n1Count && floatCount < kMaxSearchAmbiguities; ++i)
        if (w->searchL1.Test(n1Slots[i])) floatKey[floatCount++] = n1Slots[i];
    for (int i = 0; i < n2Count && floatCount < kMaxSearchAmbiguities; ++i)
        if (w->searchL2.Test(n2Slots[i])) floatKey[floatCount++] = n2Slots[i] + 96;

    basis.SetReferences(refGpsL1, refGlnL1, refGpsL2, refGlnL2);
    // Reference keys per group: GPS/SBAS L1, GLONASS L1, GPS/SBAS L2, GLONASS L2.
    const int referenceKey[4] = {refGpsL1, refGlnL1, refGpsL2 >= 0 ? refGpsL2 + 96 : -1,
                                 refGlnL2 >= 0 ? refGlnL2 + 96 : -1};
    // For example, slot 70 on L2 has key 166 and falls into group 3, while slot 5 on L2 has key
    // 101 and falls into group 2.
    auto groupOf = [](int key) { return key < 64 ? 0 : key < 96 ? 1 : key < 160 ? 2 : 3; };

    for (int f = 0; f < count; ++f) {
        const int t = index[f];
        if (t < 0 || t >= m || t >= fixedValue->size()) {
            TraceLog("\n[fixed ambiguity outside the last search]");
            continue;
        }
        // When no further row can be prepared, the rows added so far are kept and still normalised
        // below.
        if (!basis.ClearNextRow()) break;
        std::int32_t* row = basis.rows[basis.rowCount];
        std::int64_t sum[4] = {};
        bool used[4] = {};
        bool complete = true;
        for (int p = 0; p < m && complete; ++p) {
            const std::int64_t d = combined(t, p);
            if (d == 0) continue;
            // A coefficient on a column without a satellite cannot be expressed in the basis, so
            // the whole row is given up.
            if (p >= floatCount) {
                complete = false;
                break;
            }
            const int g = groupOf(floatKey[p]);
            // Without a reference the group has no double differences; a key
            // formed from −1 would name another satellite.
            if (referenceKey[g] < 0) continue;
            const std::uint32_t c = basis.AddKey(floatKey[p]);
            if (c == AmbiguityBasis::kNoColumn) {
                complete = false;
                break;
            }
            row[c] = static_cast<std::int32_t>(d);
            sum[g] += d;
            used[g] = true;
        }
        // The reference takes minus the sum of its group, so that the row consists of double
        // differences: coefficients 2 and −1 give the reference −1.
        for (int g = 0; g < 4 && complete; ++g) {
            if (!used[g]) continue;
            const std::uint32_t c = basis.AddKey(referenceKey[g]);
            if (c == AmbiguityBasis::kNoColumn)
                complete = false;
            else
                row[c] = static_cast<std::int32_t>(-sum[g]);
        }
        // An incomplete row is not counted; the columns it added are zero
        // everywhere else and the normalisation drops them.
        if (!complete) {
            TraceLog("\n[fixed ambiguity not added to the basis]");
            continue;
        }
        basis.values[basis.rowCount] = (*fixedValue)[static_cast<std::uint16_t>(t)];
        // Counted only now, so a row given up earlier is cleared and used again for the next
        // ambiguity.
        ++basis.rowCount;
    }
    basis.Normalize();
    basis.dirty = 0;

    // Runs even if no row was added. The sizes are those of this state, so the workspace must hold
    // the same states in the same order.
    std::copy_n(w->workCov.data.begin, P.data.size(), P.data.begin);
    std::copy_n(w->workState.begin, x.size(), x.begin);
}
