// The binary records of the filter state and its ambiguity basis
// (little-endian, no padding).  A pass writes one state record per epoch to
// its state file; later passes read records back at stored offsets.  A read
// checks the whole record before anything changes, because every count in
// it sizes a list, the covariance or the basis.

#include <algorithm>
#include <array>
#include <memory>

#include "filter/ambiguity_basis.h"
#include "filter/kf_state.h"
#include "filter/record_io.h"

namespace {

bool GroupReference(std::int32_t ref, bool glonass) {
    // The value -1 means no reference; otherwise the slot must be 64 to 95 for GLONASS and 0 to 63
    // for the other group.
    return ref == -1 || (glonass ? ref >= 64 && ref < 96 : ref >= 0 && ref < 64);
}

// The field order is the format and must match GetBasis. Only the keys and rows in use are
// written, so the record's length varies and each count has to come before the data it sizes.
void PutBasis(RecordSink& out, const AmbiguityBasis& b) {
    out.Put(b.strategy);
    out.PutSet(b.pivotL1);
    out.PutSet(b.pivotL2);
    out.PutSet(b.baseL1);
    out.PutSet(b.baseL2);
    out.Put(b.keyCount);
    for (std::uint32_t c = 0; c < b.keyCount; ++c) out.Put(b.keys[c]);
    out.Put(b.rowCount);
    out.PutDoubles(b.values, static_cast<int>(b.rowCount));
    for (std::uint32_t r = 0; r < b.rowCount; ++r)
        for (std::uint32_t c = 0; c < b.keyCount; ++c) out.Put(b.rows[r][c]);
    out.Put(b.refGpsL1);
    out.Put(b.refGlnL1);
    out.Put(b.refGpsL2);
    out.Put(b.refGlnL2);
}

// Reads a basis record into b (scratch); false for a short read or a record
// outside the capacities.
bool GetBasis(RecordSource& in, AmbiguityBasis& b) {
    b.strategy = in.Get<std::int32_t>();
    b.pivotL1 = in.GetSet();
    b.pivotL2 = in.GetSet();
    b.baseL1 = in.GetSet();
    b.baseL2 = in.GetSet();
    b.keyCount = in.Get<std::uint32_t>();
    // The count is tested before the loop uses it as an index limit, and a failed read is caught
    // first because its value means nothing.
    if (!in.ok() || b.keyCount > kBasisCapacity) return false;
    for (std::uint32_t c = 0; c < b.keyCount; ++c) {
        b.keys[c] = in.Get<std::int32_t>();
        if (b.keys[c] < 0 || b.keys[c] >= kBasisKeyLimit) return false;
        // Each key may name only one column, so a repeated one rejects the record.
        for (std::uint32_t e = 0; e < c; ++e)
            if (b.keys[e] == b.keys[c]) return false;
    }
    b.rowCount = in.Get<std::uint32_t>();
    if (!in.ok() || b.rowCount > kBasisCapacity) return false;
    in.GetDoubles(b.values, static_cast<int>(b.rowCount));
    // A short read stops the loop at the next row; the final test then reports it.
    for (std::uint32_t r = 0; r < b.rowCount && in.ok(); ++r)
        for (std::uint32_t c = 0; c < b.keyCount; ++c) b.rows[r][c] = in.Get<std::int32_t>();
    b.refGpsL1 = in.Get<std::int32_t>();
    b.refGlnL1 = in.Get<std::int32_t>();
    b.refGpsL2 = in.Get<std::int32_t>();
    b.refGlnL2 = in.Get<std::int32_t>();
    // This field is not in the record and starts cleared after a read.
    b.dirty = 0;
    return in.ok() && SlotsOnly(b.pivotL1) && SlotsOnly(b.pivotL2) && SlotsOnly(b.baseL1) &&
           SlotsOnly(b.baseL2) && GroupReference(b.refGpsL1, false) && GroupReference(b.refGlnL1, true) &&
           GroupReference(b.refGpsL2, false) && GroupReference(b.refGlnL2, true);
}

// A state record as read, before it is checked and taken over.
struct StagedState {
    RecordLists lists;
    RecordCore core;
    std::uint8_t codeDriftOn;
    std::int32_t pcoOn, tropoOn, posVelOn, clkVelOn;
    AmbiguityBasis basis;
    std::uint16_t ddSize;
    std::array<double, kMaxFilterStates> ddValue;
    std::uint16_t ddScaleSize;
    std::array<double, kMaxFilterStates> ddScale;
    SvSet fixedL1, fixedL2;
    std::int32_t refGlnL1, refGpsL1, refGlnL2, refGpsL2;
};

// Reads the fields in the order in which KfState::Write puts them. It checks only what is needed
// to go on reading; agreement between the fields is left to Consistent.
bool GetState(RecordSource& in, StagedState& s) {
    if (!s.lists.Get(in) || !s.core.Get(in)) return false;
    s.codeDriftOn = in.Get<std::uint8_t>();
    s.pcoOn = in.Get<std::int32_t>();
    s.tropoOn = in.Get<std::int32_t>();
    s.posVelOn = in.Get<std::int32_t>();
    s.clkVelOn = in.Get<std::int32_t>();
    if (!in.ok() || !GetBasis(in, s.basis)) return false;
    s.ddSize = in.Get<std::uint16_t>();
    if (!in.ok() || s.ddSize > kMaxFilterStates) return false;
    in.GetDoubles(s.ddValue.data(), s.ddSize);
    s.ddScaleSize = in.Get<std::uint16_t>();
    // Requiring equal sizes also puts the second list under the capacity limit tested for the
    // first.
    if (!in.ok() || s.ddScaleSize != s.ddSize) return false;
    in.GetDoubles(s.ddScale.data(), s.ddScaleSize);
    s.fixedL1 = in.GetSet();
    s.fixedL2 = in.GetSet();
    // GLONASS comes before GPS here, whereas the basis record stores GPS first. Swapping them
    // would make the range checks refuse valid references.
    s.refGlnL1 = in.Get<std::int32_t>();
    s.refGpsL1 = in.Get<std::int32_t>();
    s.refGlnL2 = in.Get<std::int32_t>();
    s.refGpsL2 = in.Get<std::int32_t>();
    return in.ok();
}

bool Flag(std::int32_t v) { return v == 0 || v == 1; }

// The invariants that the index arithmetic of the filter relies on.
bool Consistent(const StagedState& s) {
    const RecordLists& r = s.lists;
    for (const SvSet* set : {&r.sets[0], &r.sets[1], &r.sets[2], &s.fixedL1, &s.fixedL2})
        if (!SlotsOnly(*set)) return false;
    // The L1 and L2 slot lists cover the ambiguities still in the state together with the fixed
    // ones, so they are compared with the union. The third list has no fixed part.
    SvSet listed1, listed2;
    SvSet::Union(&listed1, &r.sets[0], &s.fixedL1);
    SvSet::Union(&listed2, &r.sets[1], &s.fixedL2);
    if (!ListMatches(r.slots[0], r.count[0], listed1) || !ListMatches(r.slots[1], r.count[1], listed2) ||
        !ListMatches(r.slots[2], r.count[2], r.sets[2]))
        return false;
    // The flags are added into the state count below, so a value such as 2 would count a block
    // twice.
    if (!Flag(s.codeDriftOn) || !Flag(s.pcoOn) || !Flag(s.tropoOn) || !Flag(s.posVelOn) || !Flag(s.clkVelOn))
        return false;
    // The stored order must equal the sum of the blocks. For example 8 + 7 ambiguities, no third
    // block, troposphere on, the 4 fixed states and both velocities give 15 + 1 + 4 + 3 + 1 = 24.
    const int layout = r.sets[0].Count() + r.sets[1].Count() + r.sets[2].Count() + s.codeDriftOn + s.pcoOn +
                       s.tropoOn + 4 + 3 * s.posVelOn + s.clkVelOn;
    if (layout != s.core.n) return false;
    // There is one value for each fixed ambiguity, so 7 on L1 and 6 on L2 need 13.
    if (s.ddSize != s.fixedL1.Count() + s.fixedL2.Count()) return false;
    return GroupReference(s.refGpsL1, false) && GroupReference(s.refGlnL1, true) &&
           GroupReference(s.refGpsL2, false) && GroupReference(s.refGlnL2, true);
}

}  // namespace

bool AmbiguityBasis::Write(std::FILE* f) const {
    // The record is assembled first and handed to the file in one call, whose result is returned.
    RecordSink out;
    PutBasis(out, *this);
    return out.WriteTo(f);
}

bool AmbiguityBasis::Read(std::FILE* f) {
    // Reading goes into a separate object because GetBasis fills its target as it goes; on failure
    // this basis keeps its old contents.
    auto staged = std::make_unique<AmbiguityBasis>();
    RecordSource in(f);
    if (!GetBasis(in, *staged)) return false;
    CopyFrom(*staged);
    return true;
}

bool KfState::Write(std::FILE* f) const {
    RecordSink out;
    // The order L1, L2, ionosphere is part of the format: Consistent and Read use the same indices
    // 0, 1 and 2.
    const std::uint8_t* lists[3] = {n1Slots, n2Slots, ionoSlots};
    const std::uint8_t counts[3] = {n1Count, n2Count, ionoCount};
    const SvSet* sets[3] = {&n1Set, &n2Set, &ionoSet};
    RecordLists::Put(out, lists, counts, sets);
    RecordCore::Put(out, P, x, scale);
    out.Put(codeDriftOn);
    out.Put(pcoOn);
    out.Put(tropoOn);
    out.Put(posVelOn);
    out.Put(clkVelOn);
    PutBasis(out, basis);
    // The reader expects 16 bits for this size and the next one, so their type must not change on
    // one side alone.
    out.Put(ddValue.size());
    out.PutDoubles(ddValue.begin, ddValue.size());
    out.Put(ddScale.size());
    out.PutDoubles(ddScale.begin, ddScale.size());
    out.PutSet(fixedL1);
    out.PutSet(fixedL2);
    out.Put(refGlnL1);
    out.Put(refGpsL1);
    out.Put(refGlnL2);
    out.Put(refGpsL2);
    return out.WriteTo(f);
}

bool KfState::Read(std::FILE* f) {
    // The staged record is large, so it lives on the heap.
    auto s = std::make_unique<StagedState>();
    RecordSource in(f);
    // Nothing in this state changes until both the reading and the consistency check have
    // succeeded. From here on no step returns false.
    if (!GetState(in, *s) || !Consistent(*s)) return false;

    std::uint8_t* const lists[3] = {n1Slots, n2Slots, ionoSlots};
    // Pointers to the members are passed, so that CopyTo can set the counts as well as the lists
    // and sets.
    std::uint8_t* const counts[3] = {&n1Count, &n2Count, &ionoCount};
    SvSet* const sets[3] = {&n1Set, &n2Set, &ionoSet};
    s->lists.CopyTo(lists, counts, sets);
    s->core.CopyTo(P, x, scale);
    codeDriftOn = s->codeDriftOn;
    pcoOn = s->pcoOn;
    tropoOn = s->tropoOn;
    posVelOn = s->posVelOn;
    clkVelOn = s->clkVelOn;
    basis.CopyFrom(s->basis);
    // The size is set before the values are copied, and GetState has already limited it to
    // kMaxFilterStates.
    ddValue.SetSize(s->ddSize);
    std::copy_n(s->ddValue.data(), s->ddSize, ddValue.begin);
    ddScale.SetSize(s->ddScaleSize);
    std::copy_n(s->ddScale.data(), s->ddScaleSize, ddScale.begin);
    fixedL1 = s->fixedL1;
    fixedL2 = s->fixedL2;
    refGlnL1 = s->refGlnL1;
    refGpsL1 = s->refGpsL1;
    refGlnL2 = s->refGlnL2;
    refGpsL2 = s->refGpsL2;
    return true;
}
