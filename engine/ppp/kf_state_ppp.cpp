/*
 * Keeps the filter's covariance, state vector, scales and corrections in step while blocks of
 * states are added, removed, copied, saved and restored. Block positions are not stored: they
 * follow from the order of P, the list counts and the two velocity flags. An edit therefore has to
 * change the matrices and the matching count or flag together, and an index taken between the two
 * steps is wrong. The add and remove methods for the velocity blocks do both, while RemoveState
 * and InsertState change the matrices alone.
 */
#include "ppp/kf_state_ppp.h"

#include <algorithm>
#include <memory>

#include "filter/block_screening.h"
#include "filter/record_io.h"
#include "ppp/ppp_workspace.h"

namespace {

// Indexed by PppBlockKind; the empty entry fills number 3, which that enum skips and LogBlock
// rejects.
constexpr const char* kBlockNames[] = {"N1", "N2", "Iono", "", "Pos/Clock", "Pos velocity", "Clock Velocity", "ALL"};

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// A state record as read, before it is checked and taken over.
struct StagedPpp {
    RecordLists lists;
    RecordCore core;
    std::int32_t posVelocity, clockVelocity;
};

bool GetStaged(RecordSource& in, StagedPpp& s) {
    if (!s.lists.Get(in) || !s.core.Get(in)) return false;
    s.posVelocity = in.Get<std::int32_t>();
    s.clockVelocity = in.Get<std::int32_t>();
    return in.ok();
}

// The flags must be exactly 0 or 1 because they are multiplied into state indices. The order must
// equal the sum of the blocks: 2 N1 and 1 N2 states with position velocity but no clock velocity
// need 2 + 1 + 0 + 5 + 3 + 0 = 11.
bool Consistent(const StagedPpp& s) {
    const RecordLists& r = s.lists;
    for (int l = 0; l < 3; ++l)
        if (!SlotsOnly(r.sets[l]) || !ListMatches(r.slots[l], r.count[l], r.sets[l])) return false;
    const auto flag = [](std::int32_t v) { return v == 0 || v == 1; };
    if (!flag(s.posVelocity) || !flag(s.clockVelocity)) return false;
    return s.core.n == r.count[0] + r.count[1] + r.count[2] + kPppPosClockStates + 3 * s.posVelocity + s.clockVelocity;
}

}  // namespace

KfStatePpp::KfStatePpp(LifoArena* arena)
    : P(kMaxFilterStates, kPppPosClockStates, arena),
      x(kMaxFilterStates, kPppPosClockStates, arena),
      scales(kMaxFilterStates, kPppPosClockStates, arena),
      epochCorrection(kMaxFilterStates, kPppPosClockStates, arena) {
    RestartStates(P, x, scales, &epochCorrection, kPppPosClockStates);
}

KfStatePpp& KfStatePpp::CopyFrom(const KfStatePpp& s) {
    if (&s == this) return *this;
    for (int l = 0; l < 3; ++l) {
        // The count goes first because the copy below takes its length from this object.
        ListCount(l) = s.ListCount(l);
        std::copy_n(s.List(l), ListCount(l), List(l));
        ListSet(l) = s.ListSet(l);
    }
    P.Assign(s.P);
    x.Assign(s.x);
    scales.Assign(s.scales);
    epochCorrection.Assign(s.epochCorrection);
    posVelocity = s.posVelocity;
    clockVelocity = s.clockVelocity;
    return *this;
}

// The slot's rank in its set gives its place in the list, so the states of a list must stand in
// set order. With 4 N1 and 3 N2 states, rank 1 in the IF set gives 4 + 3 + 1 = 8. Lists 1 and 2
// test membership first, since adding an offset to a "not found" result could point at another
// list's state.
int KfStatePpp::StateIndexOf(int list, int slot) const {
    if (slot < 0 || slot >= 128) return -1;
    switch (list) {
        case 0: return n1Set.IndexOf(U(slot));
        case 1: return n2Set.Test(U(slot)) ? n1Count + n2Set.IndexOf(U(slot)) : -1;
        case 2: return ifSet.Test(U(slot)) ? n1Count + n2Count + ifSet.IndexOf(U(slot)) : -1;
        default: return -1;
    }
}

double KfStatePpp::ScaleOf(int list, int slot) const {
    const int i = StateIndexOf(list, slot);
    return i < 0 ? 1.0 : scales[U(i)];
}

double KfStatePpp::GetN1Scale(int slot) const { return ScaleOf(0, slot); }
double KfStatePpp::GetN2Scale(int slot) const { return ScaleOf(1, slot); }
double KfStatePpp::GetIfScale(int slot) const { return ScaleOf(2, slot); }

void KfStatePpp::LogBlock(char sign, PppBlockKind block, int slot) const {
    const int b = static_cast<int>(block);
    const bool posClock = block == PppBlockKind::PosClock;
    // This must precede the lookup in kBlockNames, which b indexes directly.
    if (b < 0 || b > 7 || b == 3 || (posClock && PosIndex() < 0)) return;
    const BlockLine kind = b <= 2 ? BlockLine::Satellite : posClock ? BlockLine::PosClock : BlockLine::Plain;
    TraceBlockLine(sign, kBlockNames[b], kind, slot, x, PosIndex(), TraceLogPpp);
}

// The caller must also update the list or flag that accounts for this state, or PosIndex shifts by
// one.
void KfStatePpp::RemoveState(int i) { RemoveStates(P, x, scales, &epochCorrection, i, 1); }

void KfStatePpp::InsertState(int i, double variance, double value, double scale) {
    InsertStateAt(P, x, scales, &epochCorrection, i, variance, value, scale);
}

// The state goes even when the slot turns out not to be listed; membership in the list's set is
// left to the caller. The returned offset counts only the lists before this one, so shortening
// this list does not disturb it.
int KfStatePpp::RemoveListEntry(int stateIndex, int slot, int list) {
    RemoveState(stateIndex);
    if (list < 0 || list > 2) return -1;
    const int at = RemoveListSlot(List(list), ListCount(list), slot);
    return at < 0 ? -1 : ListOffset(list) + at;
}

void KfStatePpp::SetPosClock(double px, double py, double pz, double varX, double varY, double varZ, double clock,
                             double common) {
    const int c = CommonIndex();
    if (c < 0) return;
    const double values[5] = {common, px, py, pz, clock};
    const double var[5] = {1e4, varX, varY, varZ, 1e4};
    PlaceStates(P, x, c, 5, values, var);
    LogBlock('+', PppBlockKind::PosClock, 0);
}

void KfStatePpp::SetPosClockCov(double px, double py, double pz, double clock, double common,
                                const ArenaSymMatrix& cov3) {
    const int c = CommonIndex();
    if (c < 0 || cov3.n < 3) return;
    const double values[5] = {common, px, py, pz, clock};
    // The position variances are placeholders until PutPositionCov writes the block at c + 1, so
    // it has to run after PlaceStates.
    const double var[5] = {1e4, 0.0, 0.0, 0.0, 1e4};
    PlaceStates(P, x, c, 5, values, var);
    PutPositionCov(P, c + 1, cov3);
}

int KfStatePpp::AddPosVelocityCov(const ArenaSymMatrix& cov3) {
    // The block belongs right after the clock, at PosIndex() + 4, computed while the flag still
    // matches P. With P of order 12 and no velocity states, PosIndex is 8 and the block starts at
    // 12; afterwards 15 - 3 - 4 is 8 again, once the flag is set.
    if (PutVelocityStates(P, x, scales, &epochCorrection, posVelocity != 0, PosIndex() + 4, cov3) <= 0) return 0;
    posVelocity = 1;
    LogBlock('+', PppBlockKind::PosVelocity, 0);
    return 1;
}

int KfStatePpp::AddPosVelocity(const double var[3]) {
    ArenaSymMatrix cov3(3, 3, P.arena);
    // Zeroed first so that the three axes start uncorrelated; the loop sets only the diagonal.
    cov3.data.Fill(0.0);
    for (int k = 0; k < 3; ++k) cov3.rows[k][k] = var[k];
    return AddPosVelocityCov(cov3);
}

int KfStatePpp::AddClockVelocity(double variance, double value) {
    // A restarted state's correction since the prediction restarts too.
    if (PutClockVelocity(P, x, scales, epochCorrection, clockVelocity != 0, variance, value, 0.0) <= 0) return 0;
    clockVelocity = 1;
    LogBlock('+', PppBlockKind::ClockVelocity, 0);
    return 1;
}

int KfStatePpp::RemovePosVelocity() {
    if (!posVelocity) return 0;
    // The start index needs the flag still at 1, so the flag is cleared only after the states are
    // gone.
    RemoveStates(P, x, scales, &epochCorrection, PosIndex() + 4, 3);
    posVelocity = 0;
    LogBlock('-', PppBlockKind::PosVelocity, 0);
    return 1;
}

int KfStatePpp::RemoveClockVelocity() {
    if (!clockVelocity) return 0;
    // Clock velocity is the last state, with or without position velocity before it.
    RemoveState(P.n - 1);
    clockVelocity = 0;
    LogBlock('-', PppBlockKind::ClockVelocity, 0);
    return 1;
}

void KfStatePpp::AddClockJump(double cycles) { AddToState(x, epochCorrection, ClockIndex(), cycles); }

void KfStatePpp::GetPosClock(double out[4]) const { PosClockMetres(x, PosIndex(), out); }
double KfStatePpp::GetPositionSigma() const { return PositionSigma(P, PosIndex()); }

void KfStatePpp::ReverseVelocity() { ReverseVelocityStates(P, x, posVelocity, clockVelocity); }

void KfStatePpp::KeepPositionOnly() {
    // The velocity flags stay as they are, so their blocks remain in the smaller state. With both
    // set, n is 9 and PosIndex becomes 9 - 3 - 1 - 4 = 1, the new place of x passed below.
    const int n = kPppPosClockStates + 3 * posVelocity + clockVelocity;
    KeepPositionStates(P, x, PosIndex(), n, 1);
    n1Count = n2Count = ifCount = 0;
    n1Set.Clear();
    n2Set.Clear();
    ifSet.Clear();
    scales.SetSize(U(n));
    scales.Fill(1.0);
    epochCorrection.SetSize(U(n));
    epochCorrection.Fill(0.0);
}

// The order of the fields must match GetStaged. The corrections since the last prediction are not
// stored.
bool KfStatePpp::Write(std::FILE* f) const {
    RecordSink out;
    const std::uint8_t* lists[3] = {n1Slots, n2Slots, ifSlots};
    const std::uint8_t counts[3] = {n1Count, n2Count, ifCount};
    const SvSet* sets[3] = {&n1Set, &n2Set, &ifSet};
    RecordLists::Put(out, lists, counts, sets);
    RecordCore::Put(out, P, x, scales);
    out.Put(posVelocity);
    out.Put(clockVelocity);
    return out.WriteTo(f);
}

bool KfStatePpp::Read(std::FILE* f) {
    // Everything is read into a separate record and checked there, so a failure at any point
    // leaves this object untouched.
    auto s = std::make_unique<StagedPpp>();
    RecordSource in(f);
    if (!GetStaged(in, *s) || !Consistent(*s)) return false;
    std::uint8_t* const lists[3] = {n1Slots, n2Slots, ifSlots};
    std::uint8_t* const counts[3] = {&n1Count, &n2Count, &ifCount};
    SvSet* const sets[3] = {&n1Set, &n2Set, &ifSet};
    s->lists.CopyTo(lists, counts, sets);
    s->core.CopyTo(P, x, scales);
    epochCorrection.SetSize(s->core.n);
    epochCorrection.Fill(0.0);
    posVelocity = s->posVelocity;
    clockVelocity = s->clockVelocity;
    return true;
}
