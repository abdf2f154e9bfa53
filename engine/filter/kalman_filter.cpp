/*
 * Keeps the state vector, covariance and per-ambiguity bookkeeping of the baseline filter in step
 * while state blocks are added, removed, predicted and reset. Satellite states come first, ordered
 * by slot, so an index is worked out from set counts and presence flags when needed and goes stale
 * after the next insertion or removal. Such a change must also reach accumCorrection and, for
 * satellites, the bookkeeping vectors, which follow list order instead. Predict zeroes
 * accumCorrection to open a new interval; Reset first forgets measurement blocks, whose rows
 * describe the earlier layout.
 */
#include "filter/kalman_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "platform/platform.h"

namespace {

// Indexed by the numeric value of KfBlock, so the order here must follow that enum.
constexpr const char* kBlockNames[] = {"N1",         "N2",
                                       "Iono",       "Code Drift",
                                       "Phase Center Offset", "Troposphere scaling factor",
                                       "Pos/Clock",  "Pos velocity",
                                       "Clock Velocity", "ALL"};

constexpr double kGpsL2Scale = 154.0 / 120.0;
constexpr double kGloL2Ratio = 9.0 / 7.0;
constexpr double kGloL2HalfRatio = 9.0 / 14.0;
constexpr double kClockVariance = 1e4;  // m²
// Added to a variance, not put in its place: 0.25 becomes 4.25, a sigma of a little over 2 cycles.
constexpr double kSoftenedVariance = 4.0;  // cycles²

// An explicit workspace wins over the one bound to the thread; having neither goes to ArenaStop.
// The constructor calls this twice, once for the base class and once for its own pointer.
FilterWorkspace* Resolve(FilterWorkspace* w) {
    if (!w) w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return w;
}

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Index of slot among the members of set once slot is one of them.
int PositionAmong(const SvSet& set, int slot) {
    // Works on a copy, so the caller's set is unchanged. For members {3, 9} and slot 5 the copy is
    // {3, 5, 9} and the result is 1.
    SvSet with = set;
    with.Set(U(slot));
    return with.IndexOf(U(slot));
}

}  // namespace

// ---------------------------------------------------------------- log files

KfLogFiles::~KfLogFiles() { Close(); }

void KfLogFiles::Close() {
    for (std::FILE*& f : file) {
        if (f) std::fclose(f);
        // Nulling the pointer makes a second Close harmless, which matters because both Open and
        // the destructor call it.
        f = nullptr;
    }
}

void KfLogFiles::Open(const std::string& folder) {
    Close();
    for (int i = 0; i < kCount; ++i) {
        // Created anew, never through a link or over a file already there.
        file[i] = folder.empty() ? nullptr : plat::OpenStream(plat::JoinPath(folder, kNames[i]), "w");
    }
}

// ---------------------------------------------------------------- blocks

MeasBlock::MeasBlock(LifoArena* arena) : values(kMaxDesignRows, 4, arena), variances(kMaxDesignRows, 4, arena) {
    rows.commonIndex = rows.secondIndex = rows.thirdIndex = 0xFFFF;
    rows.blockStart = 0;
    rows.rowCount = 4;
    rows.dim = 4;
    for (int r = 0; r < 4; ++r) rows.row[r].idx1 = rows.row[r].idx2 = rows.row[r].idx3 = 0xFFFF;
    values.Fill(0.0);
    variances.Fill(0.0);
}

// ---------------------------------------------------------------- filter

KalmanFilter::KalmanFilter(FilterWorkspace* workspace)
    : KfState(&Resolve(workspace)->arena),
      workspace_(Resolve(workspace)),
      accumCorrection(kMaxFilterStates, 4, &workspace_->arena),
      innovCov(kMaxDesignRows, 0, &workspace_->arena),
      gainRows(kMaxDesignRows, kMaxFilterStates, 0, 0, &workspace_->arena),
      measVar(kMaxDesignRows, 0, &workspace_->arena),
      caBlock(&workspace_->arena),
      pBlock(&workspace_->arena),
      l1Block(&workspace_->arena),
      l2Block(&workspace_->arena),
      sbfBlock(&workspace_->arena),
      ifBlock(&workspace_->arena),
      ambAge(kMaxFilterStates, 0, &workspace_->arena),
      ambRejectCount(kMaxFilterStates, 0, &workspace_->arena),
      ambIdleTime(kMaxFilterStates, 0, &workspace_->arena) {
    // A tiny positive value instead of zero, because AddIonoStates divides by the square root of
    // this entry.
    std::fill(std::begin(sinElev), std::end(sinElev), 1e-9);
    accumCorrection.Fill(0.0);
    // Runs after the member vectors exist, since it sets the sizes of the ambiguity vectors and
    // restarts the corrections along with the states.
    Reset(ResetAll);
    std::fill(std::begin(n1ResetCount), std::end(n1ResetCount), 0);
    std::fill(std::begin(n2ResetCount), std::end(n2ResetCount), 0);
}

void KalmanFilter::LogBlock(char sign, KfBlock block, int slot) const {
    const int b = static_cast<int>(block);
    if (b < 0 || b > 9) return TraceLog("");
    // The first three blocks belong to a satellite and use slot; the remaining callers pass slot
    // 0.
    const BlockLine kind = b <= 2                       ? BlockLine::Satellite
                           : block == KfBlock::PosClock ? BlockLine::PosClock
                                                        : BlockLine::Plain;
    TraceBlockLine(sign, kBlockNames[b], kind, slot, x, PositionIndex(), TraceLog);
}

void KalmanFilter::ResetRatioSmoothers() {
    // The trace line appears only for a smoother whose Reset reports true.
    for (ContrastRatioFilter* f : {&workspace_->ratioSmoother1, &workspace_->ratioSmoother2})
        if (f->Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

// Slots 0 to 63 take fixed GPS ratios and slot 95 the plain GLONASS ratio; slots 64 to 94 need a
// known channel. On failure out is not written. The half kind differs from N2 for the
// channel-dependent slots alone, where 9/14 is half of 9/7.
bool KalmanFilter::AmbiguityScale(int slot, int kind, double* out) const {
    if (slot < 0 || slot >= 96) return false;
    if (slot < 64) {
        *out = kind == kAmbiguityN1 ? 1.0 : kGpsL2Scale;
        return true;
    }
    if (slot == 95) {
        *out = kind == kAmbiguityN1 ? 1.0 : kGloL2Ratio;
        return true;
    }
    double ratio = 1.0;
    if (!workspace_->glonassChannels.L1Ratio(slot, &ratio)) return false;
    *out = kind == kAmbiguityN1 ? ratio : kind == kAmbiguityN2 ? kGloL2Ratio * ratio : kGloL2HalfRatio * ratio;
    return true;
}

void KalmanFilter::AddAmbiguityStates(const SvSet* measured, const ArenaVector* initial, const SvSet* known,
                                      SvSet* blockSet, int firstIndex, double variance, int kind) {
    SvSet fresh = *measured;
    fresh.Subtract(*known);
    if (!fresh.Any()) return;
    // When fewer than four ambiguities were known and at least four arrive, the set is practically
    // new, so the smoothed ratios start over.
    if (known->Count() < 4 && fresh.Count() > 3) ResetRatioSmoothers();

    const bool l1 = kind == kAmbiguityN1;
    const KfBlock block = l1 ? KfBlock::N1 : KfBlock::N2;
    std::uint8_t* list = l1 ? n1Slots : n2Slots;
    std::uint8_t& count = l1 ? n1Count : n2Count;
    SvSet withState = *blockSet;
    const ActiveSatList& active = workspace_->activeSats;
    int k = 0;
    for (int a = 0; a < active.count; ++a) {
        const int s = active.slots[a];
        if (!measured->Test(U(s))) continue;
        // Counts known satellites too, because initial has one value per measured satellite. With
        // measured {2, 5, 9} and known {2}, slot 5 reads initial[1], not initial[0].
        const int valueIndex = k++;
        if (known->Test(U(s))) continue;
        double stateScale = 1.0;
        // The scale is looked up last and fills stateScale as a side effect. A refused satellite
        // never enters withState, so the indices of later insertions count only states that exist.
        if (count >= kMaxListedSatellites || P.n >= kMaxFilterStates || !AmbiguityScale(s, kind, &stateScale)) {
            RefuseState(refusedStates, l1 ? "N1" : "N2", s, TraceLog);
            continue;
        }
        // The walk is in slot order, so this is the place among the block's
        // states that the new one takes.
        const int i = firstIndex + PositionAmong(withState, s);
        const double value = initial && valueIndex < initial->size() ? (*initial)[U(valueIndex)] : 0.0;
        LogBlock('+', block, s);
        InsertState(i, variance, value, stateScale);
        // List position and state index differ: the list also keeps fixed satellites, which may
        // have no float state. The bookkeeping vectors put N2 entries after the n1Count entries of
        // N1, hence the offset.
        const int j = InsertListSlot(list, count, s) + (l1 ? 0 : n1Count);
        InsertAmbiguityInfo(ambAge, ambRejectCount, ambIdleTime, j);
        accumCorrection.Insert(U(i), 0.0);
        withState.Set(U(s));
    }
    *blockSet = withState;
}

void KalmanFilter::AddIonoStates(double ppmFactor, bool elevationWeighted) {
    SvSet fresh = l1Block.sats;
    fresh.Subtract(ionoSet);
    if (!fresh.Any()) return;
    const int p = PositionIndex();
    const double bx = x[U(p)], by = x[U(p + 1)], bz = x[U(p + 2)];
    // Length in millions, from the position states and epochDistance combined as a root sum of
    // squares. A length of 50000 with factor 2 gives a sigma of 0.1 and a variance of 0.01.
    const double baseline = 1e-6 * std::sqrt(bx * bx + by * by + bz * bz + epochDistance * epochDistance);
    const int first = n1Set.Count() + n2Set.Count();
    SvSet withState = ionoSet;
    const ActiveSatList& active = workspace_->activeSats;
    for (int a = 0; a < active.count; ++a) {
        const int s = active.slots[a];
        if (!fresh.Test(U(s))) continue;
        if (ionoCount >= kMaxListedSatellites || P.n >= kMaxFilterStates) {
            RefuseState(refusedStates, "Iono", s, TraceLog);
            continue;
        }
        double f = ppmFactor;
        // Low satellites get a larger sigma: at sinElev 0.25 the factor doubles, so the variance
        // becomes four times as large.
        if (elevationWeighted) f /= std::sqrt(sinElev[s]);
        const int i = first + PositionAmong(withState, s);
        InsertState(i, (f * baseline) * (f * baseline), 0.0, 1.0);
        const int j = InsertListSlot(ionoSlots, ionoCount, s);
        // Ionosphere states have an idle time but no age or reject count, so only this vector
        // grows, behind the N1 and N2 entries.
        ambIdleTime.Insert(U(n1Count + n2Count + j), 0.0);
        accumCorrection.Insert(U(i), 0.0);
        LogBlock('+', KfBlock::Iono, s);
        withState.Set(U(s));
    }
    ionoSet = withState;
}

// sigma is in metres and is squared and converted to cycles². The index comes from the caller and
// must be the place right after the satellite groups, where Reset looks for the state. Returns
// false with nothing changed when the state exists or the vector is full.
bool KalmanFilter::AddCodeDrift(int index, double sigma) {
    if (codeDriftOn || P.n >= kMaxFilterStates) return false;
    InsertState(index, sigma * sigma * gnss::kInvLambdaL1Sq, 0.0, 1.0);
    accumCorrection.Insert(U(index), 0.0);
    codeDriftOn = 1;
    LogBlock('+', KfBlock::CodeDrift, 0);
    return true;
}

bool KalmanFilter::SetClockVelocity(double variance, double value) {
    // A restarted state counts its new value as corrected since the prediction.
    if (PutClockVelocity(P, x, scale, accumCorrection, clkVelOn != 0, variance, value, value) <= 0) return false;
    clkVelOn = 1;
    LogBlock('+', KfBlock::ClockVelocity, 0);
    return true;
}

bool KalmanFilter::RemoveClockVelocity() {
    if (!clkVelOn) return false;
    // The clock velocity is the last state of the vector, so its index needs no count of the
    // blocks before it.
    RemoveStates(P, x, scale, &accumCorrection, P.n - 1, 1);
    clkVelOn = 0;
    LogBlock('-', KfBlock::ClockVelocity, 0);
    return true;
}

bool KalmanFilter::SetPosVelocity(const ArenaSymMatrix& cov3) {
    // Start of the velocity block, present or about to be inserted. With 12 states including both
    // velocity blocks it is 12 − 1 − 3 = 8; with 9 states and just the clock velocity it is 8 too,
    // ahead of that state.
    const int v = P.n - clkVelOn - (posVelOn ? 3 : 0);
    if (PutVelocityStates(P, x, scale, &accumCorrection, posVelOn != 0, v, cov3) <= 0) return false;
    posVelOn = 1;
    LogBlock('+', KfBlock::PosVelocity, 0);
    return true;
}

bool KalmanFilter::AddPosVelocity(const double var[3]) {
    ArenaSymMatrix cov3(3, 3, P.arena);
    // Zeroed first so that the three velocity components start uncorrelated; the loop then sets
    // the diagonal.
    cov3.data.Fill(0.0);
    for (int k = 0; k < 3; ++k) cov3.rows[k][k] = var[k];
    return SetPosVelocity(cov3);
}

bool KalmanFilter::RemovePosVelocity() {
    if (!posVelOn) return false;
    // The three states end just before the clock velocity if there is one, otherwise at the end of
    // the vector.
    RemoveStates(P, x, scale, &accumCorrection, P.n - clkVelOn - 3, 3);
    posVelOn = 0;
    LogBlock('-', KfBlock::PosVelocity, 0);
    return true;
}

void KalmanFilter::SetPosClock(double px, double py, double pz, double varX, double varY, double varZ,
                               double clock) {
    const double value[4] = {px, py, pz, clock};
    const double variance[4] = {varX, varY, varZ, kClockVariance};
    // accumCorrection is not passed, so a restarted position does not count as a correction since
    // the last prediction.
    PlaceStates(P, x, PositionIndex(), 4, value, variance);
    LogBlock('+', KfBlock::PosClock, 0);
}

void KalmanFilter::SetPosClockCov(double px, double py, double pz, double clock, const ArenaSymMatrix& cov3) {
    const double value[4] = {px, py, pz, clock};
    const double variance[4] = {0.0, 0.0, 0.0, kClockVariance};
    // The zero position variances are placeholders that cov3 replaces in the next call, so the two
    // calls must stay in this order.
    PlaceStates(P, x, PositionIndex(), 4, value, variance);
    PutPositionCov(P, PositionIndex(), cov3);
}

// A slip counts as a restart of the ambiguity, and a fixed one is turned back into a float state
// first. The counters are eight bits wide and go from 255 to 0. Slots in the slip sets that are
// not listed have no effect.
void KalmanFilter::NoteSlipsAndAge(const SvSet* n1Slips, const SvSet* n2Slips) {
    for (int i = 0; i < n1Count; ++i) {
        const int s = n1Slots[i];
        if (!n1Slips->Test(U(s))) continue;
        ++n1ResetCount[s];
        if (fixedL1.Test(U(s))) UnfixN1(s, &accumCorrection);
    }
    for (int i = 0; i < n2Count; ++i) {
        const int s = n2Slots[i];
        if (!n2Slips->Test(U(s))) continue;
        ++n2ResetCount[s];
        if (fixedL2.Test(U(s))) UnfixN2(s, &accumCorrection);
    }
    // Ages N1 and N2 entries alike, slipped or not. An ambiguity inserted since the last call is
    // at 0 until here, which is how GetNewN1 and GetNewN2 find it.
    ambAge.AddScalar(1.0);
}

void KalmanFilter::Predict(const StateTransition& F, const ArenaSymMatrix& Q) {
    F.ApplyToVector(x);
    F.ApplyToCovariance(P);
    // Noise goes in after the covariance has been propagated (F·P·Fᵀ + Q); added earlier, it would
    // be carried through F as well.
    AddProcessNoise(P, Q);
    accumCorrection.Fill(0.0);
}

// ---------------------------------------------------------------- resets

void KalmanFilter::Reset(int flags) {
    // A forgotten block has tag −1, so later corrections for a regular epoch time skip it. The two
    // optional blocks are forgotten only in the mode that uses them.
    for (MeasBlock* b : {&caBlock, &pBlock, &l1Block, &l2Block}) b->Forget();
    if (measMode == 4) sbfBlock.Forget();
    if (measMode == 3) ifBlock.Forget();
    epochDistance = 0.0;

    // Compared as a whole value, although 31 is also the sum of the five single flags: the filter
    // is emptied in one step, down to four states for position and clock, and the reset counters
    // do not move.
    if (flags == ResetAll) {
        LogBlock('-', KfBlock::All, 0);
        posVelOn = clkVelOn = pcoOn = tropoOn = 0;
        codeDriftOn = 0;
        n1Count = n2Count = ionoCount = 0;
        n1Set.Clear();
        n2Set.Clear();
        ionoSet.Clear();
        RestartStates(P, x, scale, &accumCorrection, 4);
        ambAge.SetSize(0);
        ambRejectCount.SetSize(0);
        ambIdleTime.SetSize(0);
        basis.Clear();
        ddValue.SetSize(0);
        ddScale.SetSize(0);
        fixedL1.Clear();
        fixedL2.Clear();
        refGlnL1 = refGpsL1 = refGlnL2 = refGpsL2 = -1;
        return;
    }
    if (flags == ResetSoft) {
        // Fixed ambiguities become float first, so that each has its own diagonal element for the
        // variance that SoftenAmbiguities adds.
        for (int i = 0; i < n1Count; ++i)
            if (fixedL1.Test(n1Slots[i])) UnfixN1(n1Slots[i], &accumCorrection);
        for (int i = 0; i < n2Count; ++i)
            if (fixedL2.Test(n2Slots[i])) UnfixN2(n2Slots[i], &accumCorrection);
        SoftenAmbiguities();
        return;
    }
    // From here the word is read bit by bit: 12 drops code drift, phase center offset, troposphere
    // and ionosphere, and keeps position and ambiguities.
    if (flags & ResetPosClock) SetPosClock(0, 0, 0, 1e4, 1e4, 1e4, 0);
    if (flags & ResetDriftPco) {
        if (codeDriftOn) {
            // Code drift follows the three satellite groups: with 7 N1, 6 N2 and no ionosphere
            // states it is state 13.
            const int i = n1Set.Count() + ionoSet.Count() + n2Set.Count();
            RemoveState(i);
            accumCorrection.Erase(U(i));
            codeDriftOn = 0;
            LogBlock('-', KfBlock::CodeDrift, 0);
        }
        if (pcoOn) {
            // Counted back from the position, stepping over the troposphere state if present. The
            // index is taken before the flag is cleared and is used for both the state and its
            // correction.
            const int i = PositionIndex() - tropoOn - 1;
            RemoveState(i);
            accumCorrection.Erase(U(i));
            pcoOn = 0;
            LogBlock('-', KfBlock::PhaseCenterOffset, 0);
        }
    }
    if (flags & ResetIonoTropo) {
        if (tropoOn) {
            const int i = PositionIndex() - 1;
            RemoveState(i);
            accumCorrection.Erase(U(i));
            tropoOn = 0;
            LogBlock('-', KfBlock::Troposphere, 0);
        }
        // Walks backwards, so that a removal does not shift entries still to be visited; the bound
        // is tested again because the list shrinks inside the loop.
        for (int e = ionoCount - 1; e >= 0; --e)
            if (e < ionoCount && ionoSet.Test(ionoSlots[e])) RemoveIono(ionoSlots[e]);
    }
    if (flags & ResetN2) RemoveAllN2();
    if (flags & ResetN1) RemoveAllN1();
}

void KalmanFilter::RemoveN1(int slot) {
    // A satellite may be float, fixed or both (a group's reference is both); one that is neither
    // is ignored and its counter stays as it is.
    if (slot < 0 || slot >= 96 || (!n1Set.Test(U(slot)) && !fixedL1.Test(U(slot)))) return;
    const int fixedBefore = ddValue.size();
    int entry = -1;
    // The base class removes the state and list entry and reports both positions, negative where
    // there was none. A fixed satellite without a float state has a list entry to erase but no
    // correction.
    const int s = KfState::RemoveN1(slot, &entry, &accumCorrection);
    if (entry >= 0) EraseAmbiguityInfo(ambAge, ambRejectCount, ambIdleTime, entry);
    if (s >= 0) accumCorrection.Erase(U(s));
    LogBlock('-', KfBlock::N1, slot);
    ++n1ResetCount[slot];
    // True only when this removal took the last fixed difference away; the smoothed ratios belong
    // to the fixed set that has just ended.
    if (fixedBefore != 0 && ddValue.size() == 0) ResetRatioSmoothers();
}

void KalmanFilter::RemoveN2(int slot) {
    if (slot < 0 || slot >= 96 || (!n2Set.Test(U(slot)) && !fixedL2.Test(U(slot)))) return;
    const int fixedBefore = ddValue.size();
    int entry = -1;
    const int s = KfState::RemoveN2(slot, &entry, &accumCorrection);
    if (entry >= 0) EraseAmbiguityInfo(ambAge, ambRejectCount, ambIdleTime, entry);
    if (s >= 0) accumCorrection.Erase(U(s));
    LogBlock('-', KfBlock::N2, slot);
    ++n2ResetCount[slot];
    if (fixedBefore != 0 && ddValue.size() == 0) ResetRatioSmoothers();
}

void KalmanFilter::RemoveAllN1() {
    for (int e = n1Count - 1; e >= 0; --e) {
        // A removal can shorten the list, so an index beyond the new end is skipped.
        if (e >= n1Count) continue;
        const int s = n1Slots[e];
        if (n1Set.Test(U(s)) || fixedL1.Test(U(s))) RemoveN1(s);
    }
}

void KalmanFilter::RemoveAllN2() {
    for (int e = n2Count - 1; e >= 0; --e) {
        if (e >= n2Count) continue;
        const int s = n2Slots[e];
        if (n2Set.Test(U(s))) RemoveN2(s);
        // Catches a satellite that is still in the fixed set after the first call, as well as one
        // that was never float.
        if (fixedL2.Test(U(s))) RemoveN2(s);
    }
}

void KalmanFilter::RemoveIono(int slot) {
    if (slot < 0 || slot >= 96 || !ionoSet.Test(U(slot))) return;
    // Must be read before the slot leaves the set, because it is the satellite's place among the
    // ionosphere states.
    const int e = ionoSet.IndexOf(U(slot));
    ionoSet.Reset(U(slot));
    const int s = e + n1Set.Count() + n2Set.Count();
    accumCorrection.Erase(U(s));
    const int p = RemoveListedState(s, slot, 2);
    if (p >= 0) ambIdleTime.Erase(U(p));
    LogBlock('-', KfBlock::Iono, slot);
}

void KalmanFilter::SoftenAmbiguities() {
    SvSet listed1, listed2;
    SvSet::Union(&listed1, &n1Set, &fixedL1);
    SvSet::Union(&listed2, &n2Set, &fixedL2);
    // The unions count a satellite that is both float and fixed once. Ambiguities lead the state
    // vector, so the first m diagonal elements are theirs; the limit P.n keeps the loop inside the
    // matrix.
    const int m = std::min<int>(listed1.Count() + listed2.Count(), P.n);
    for (int i = 0; i < m; ++i) *P.At(U(i), U(i)) += kSoftenedVariance;
    // Copies, because unfixing inside the call can change the float sets while the slips are still
    // being read. Each float ambiguity is reported as slipped, so its reset count rises too.
    const SvSet slips1 = n1Set, slips2 = n2Set;
    NoteSlipsAndAge(&slips1, &slips2);
}
