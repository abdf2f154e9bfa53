// Pass 2 of the first-run files: the read-ahead over the loaded fixed
// records, their pruning, merging and integer alignment.  The integers of a
// network are defined up to one constant per base and one per satellite, so
// fixes of different epochs are brought together by shifting rows and
// columns; double differences never change.  Only GPS satellites are merged.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "foundation/diagnostics.h"
#include "vrs/vrs_first_run.h"
#include "vrs/vrs_log.h"

namespace {

constexpr int kGpsSats = 32;

// Integers read from a file may be anything: shifts wrap instead of
// overflowing, which keeps every difference exact modulo 2^32.
int WrapAdd(int a, int d) { return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(d)); }
int WrapDiff(int a, int b) { return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)); }

// The index must stay within 0 to 31, since a shift by 32 or more is undefined; base and GPS
// satellite indexes both fit.
bool Has(std::uint32_t word, int i) { return ((word >> i) & 1u) != 0; }
std::uint32_t Bit(int i) { return 1u << i; }

unsigned& WordOf(VrsSatSet& set, int w) { return w == 0 ? set.lo : set.hi; }

// The whole row moves, fixed or not, because the constant belongs to the base. It cancels in the
// difference of two satellites at that base.
void ShiftRow(VrsIntRow& row, int d)
{
    for (int s = 0; s < kGpsSats; ++s) row[s] = WrapAdd(row[s], d);
}

// The column moves at all bases, aligned or not, so that differences between bases for this
// satellite stay as they were.
void ShiftColumn(VrsIntRow I[kVrsMaxBases], int s, int d)
{
    for (int b = 0; b < kVrsMaxBases; ++b) I[b][s] = WrapAdd(I[b][s], d);
}

// Grows the aligned bases and satellites from the first pair along the pairs
// (bit s of pairs[b]), shifting I onto J; aligned pairs that still differ
// join X when it is given.
VrsAlignedSets AlignPairs(const std::uint32_t pairs[kVrsMaxBases], VrsIntRow I[kVrsMaxBases],
                          const VrsIntRow J[kVrsMaxBases], VrsSatSet* X)
{
    VrsAlignedSets a;
    int first = 0;
    while (first < kVrsMaxBases && pairs[first] == 0) ++first;
    if (first == kVrsMaxBases) return a;
    const int s0 = std::countr_zero(pairs[first]);
    a.bases = Bit(first);
    a.sats = Bit(s0);
    // The first pair sets the reference. With I = 40 and J = 100 there, the row moves by 60, and a
    // neighbour of 10 in the same row becomes 70.
    ShiftRow(I[first], WrapDiff(J[first][s0], I[first][s0]));
    for (bool changed = true; changed;) {
        changed = false;
        // A pair with neither side aligned waits for a later pass, and pairs with no link to the
        // first one are never aligned.
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kGpsSats; ++s) {
                if (!Has(pairs[b], s)) continue;
                const bool inB = Has(a.bases, b), inS = Has(a.sats, s);
                if (inB && !inS) {
                    a.sats |= Bit(s);
                    // Only an unaligned column or row is shifted, so pairs already matched are not
                    // disturbed. If the neighbour is now 70 and J holds 75, its column moves by 5.
                    ShiftColumn(I, s, WrapDiff(J[b][s], I[b][s]));
                    changed = true;
                } else if (inS && !inB) {
                    a.bases |= Bit(b);
                    ShiftRow(I[b], WrapDiff(J[b][s], I[b][s]));
                    changed = true;
                } else if (inB && inS && X != nullptr && I[b][s] != J[b][s]) {
                    // Both sides are settled here, so the difference can no longer change. The
                    // last pass shifts nothing and therefore tests all tied pairs against the
                    // final values.
                    X[b].Insert(s);
                }
            }
        }
    }
    return a;
}

// A lone satellite in a word has no partner for a difference. The two words are judged separately,
// so one member in each does not make a pair.
bool DropSingleMembers(VrsSatSet& set)
{
    bool changed = false;
    for (int w = 0; w < 2; ++w) {
        if (BitCount32(WordOf(set, w)) != 1) continue;
        WordOf(set, w) = 0;
        changed = true;
    }
    return changed;
}

// A satellite fixed at no other base forms no double difference.
bool KeepShared(VrsSatSet sets[kVrsMaxBases], int b)
{
    VrsSatSet others;
    for (int c = 0; c < kVrsMaxBases; ++c)
        if (c != b) others |= sets[c];
    const VrsSatSet kept = VrsSatSetBoth(sets[b], others);
    // Reporting no change when nothing was removed is what lets the pruning loop come to an end.
    if (kept == sets[b]) return false;
    sets[b] = kept;
    return true;
}

bool KeepBothSignals(VrsSatSet& l1, VrsSatSet& l2)
{
    const VrsSatSet both = VrsSatSetBoth(l1, l2);
    const bool changed = !(both == l1 && both == l2);
    l1 = both;
    l2 = both;
    return changed;
}

// Satellites not linked through common satellites to the base with the most
// members in word w leave every set.
void KeepConnected(VrsSatSet setsL1[kVrsMaxBases], VrsSatSet setsL2[kVrsMaxBases], int w)
{
    int best = 0;
    for (int b = 1; b < kVrsMaxBases; ++b)
        if (BitCount32(WordOf(setsL1[b], w)) > BitCount32(WordOf(setsL1[best], w))) best = b;
    unsigned joined = WordOf(setsL1[best], w);
    // With sets {1,2,3}, {3,4} and {8,9}, joined starts as {1,2,3} and grows to {1,2,3,4}, so 8
    // and 9 are cleared.
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            const unsigned x = WordOf(setsL1[b], w);
            // The second test skips sets that would add nothing; without it changed would be set
            // on each pass and the loop would not end.
            if ((x & joined) == 0 || (x & ~joined) == 0) continue;
            joined |= x;
            changed = true;
        }
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        WordOf(setsL1[b], w) &= joined;
        WordOf(setsL2[b], w) &= joined;
    }
}

// Integers may be compared only within one lifetime of the ambiguity, which is what equal counts
// stand for.
std::uint32_t EqualCounts(const VrsCountRow& a, const VrsCountRow& b, std::uint32_t candidates)
{
    std::uint32_t equal = 0;
    for (int s = 0; s < kGpsSats; ++s)
        if (Has(candidates, s) && a[s] == b[s]) equal |= Bit(s);
    return equal;
}

bool NoGpsHeld(const VrsSatSet H[kVrsMaxBases])
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (H[b].lo != 0) return false;
    return true;
}

// The minority of a base, or of a satellite over the bases, is the one in
// conflict: when the conflicts outnumber the agreeing fixes, they swap roles.
bool ExchangeConflictRoles(const VrsSatSet R[kVrsMaxBases], VrsSatSet X[kVrsMaxBases])
{
    bool exchanged = false;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        // For five record fixes with three in conflict, the other two become the conflicts. A tie
        // changes nothing.
        const unsigned rest = R[b].lo & ~X[b].lo;
        if (BitCount32(X[b].lo) <= BitCount32(rest)) continue;
        X[b].lo = rest;
        exchanged = true;
    }
    // This vote over the bases runs on the sets as the vote per base left them, so the order of
    // the two loops affects the result.
    for (int s = 0; s < kGpsSats; ++s) {
        int inX = 0, inRest = 0;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            if (Has(X[b].lo, s)) ++inX;
            else if (Has(R[b].lo, s)) ++inRest;
        }
        if (inX <= inRest) continue;
        // X lies within R, so flipping the bit wherever R has the satellite swaps the conflicting
        // and the agreeing bases.
        for (int b = 0; b < kVrsMaxBases; ++b)
            if (Has(R[b].lo, s)) X[b].lo ^= Bit(s);
        exchanged = true;
    }
    return exchanged;
}

// Bundles the record's counts and integers, which are only read, with the held arrays that Hold
// writes. The record integers must be aligned to the held ones before Hold copies them.
struct RecordView {
    const VrsCountRow* RC;
    const VrsIntRow* RI;
    VrsCountRow* HC;
    VrsSatSet* H;
    VrsIntRow* I;

    void Hold(int b, int s) const
    {
        H[b].lo |= Bit(s);
        I[b][s] = RI[b][s];
        HC[b][s] = RC[b][s];
    }
};

int OtherMember(std::uint32_t word, int not_)
{
    const std::uint32_t rest = word & ~Bit(not_);
    return rest == 0 ? -1 : std::countr_zero(rest);
}

int OtherBase(std::uint32_t bases, const VrsSatSet R[kVrsMaxBases], int b, int s)
{
    for (int c = 0; c < kVrsMaxBases; ++c)
        if (c != b && Has(bases, c) && Has(R[c].lo, s)) return c;
    return -1;
}

// Record fixes join the held sets where they are tied to the aligned
// integers: an aligned pair, a new base with two aligned satellites, a new
// satellite at two aligned bases.
void AddRecordFixes(const RecordView& v, const VrsSatSet R[kVrsMaxBases], VrsAlignedSets a)
{
    // Collects the satellites held at any base, including those with no tie to the aligned sets.
    std::uint32_t held = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) held |= v.H[b].lo;
    // One addition can tie further fixes, so the scan repeats until a pass adds nothing. Each
    // addition sets a new held bit, which bounds the loop.
    for (bool added = true; added;) {
        added = false;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kGpsSats; ++s) {
                if (!Has(R[b].lo & ~v.H[b].lo, s)) continue;
                const bool inB = Has(a.bases, b), inS = Has(a.sats, s);
                if (inB && inS) {
                    v.Hold(b, s);
                    added = true;
                } else if (inS && !inB && v.H[b].lo == 0) {
                    const int k = OtherMember(a.sats & R[b].lo, s);
                    if (k < 0) continue;
                    a.bases |= Bit(b);
                    v.Hold(b, s);
                    v.Hold(b, k);
                    added = true;
                } else if (inB && !inS && !Has(held, s)) {
                    const int c = OtherBase(a.bases, R, b, s);
                    if (c < 0) continue;
                    held |= Bit(s);
                    a.sats |= Bit(s);
                    v.Hold(b, s);
                    v.Hold(c, s);
                    added = true;
                }
            }
        }
    }
}

// A record fix of another lifetime than the held one, or rejected in this
// one, is not merged.
void DropRecordFixes(VrsSatSet R[kVrsMaxBases], const VrsCountRow RC[kVrsMaxBases],
                     const VrsCountRow events[kVrsMaxBases], const VrsSatSet reject[kVrsMaxBases], bool notLater)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!R[b].Contains(s)) continue;
            const bool sameLife = RC[b][s] == events[b][s];
            // With a record count of 3 and an event count of 4, the fix is dropped from a record
            // not later than the epoch but kept from a later one, even if rejected, because the
            // rejection concerns the present lifetime.
            if ((notLater && !sameLife) || (reject[b].Contains(s) && sameLife)) R[b].Remove(s);
        }
    }
}

bool DropRejected(VrsSatSet merged[kVrsMaxBases], const VrsSatSet reject[kVrsMaxBases])
{
    bool dropped = false;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (VrsSatSetBoth(merged[b], reject[b]).Empty()) continue;
        merged[b] = VrsSatSetMinus(merged[b], reject[b]);
        dropped = true;
    }
    return dropped;
}

void ExpireSets(VrsSatSet sets[kVrsMaxBases], const VrsCountRow held[kVrsMaxBases],
                const VrsCountRow events[kVrsMaxBases])
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (sets[b].Empty()) continue;
        for (int s = 0; s < kVrsSatCount; ++s)
            if (held[b][s] != events[b][s]) sets[b].Remove(s);
    }
}

void AppendField(std::string& text, const char* format, int a, int b = 0, int c = 0)
{
    char field[48];
    // snprintf returns the length it wanted, which can exceed the buffer, so the append is capped
    // at 47 characters. A negative result appends nothing.
    const int n = std::snprintf(field, sizeof field, format, a, b, c);
    if (n > 0) text.append(field, static_cast<std::size_t>(std::min<int>(n, sizeof field - 1)));
}

}  // namespace

void VrsFirstRun::PruneFixedSets(VrsSatSet setsL1[kVrsMaxBases], VrsSatSet setsL2[kVrsMaxBases])
{
    // One removal can break another rule, hence the repetition. With L1 {4,9} and L2 {4}, L2 loses
    // its single member and then L1 is emptied as well. Sets only shrink, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            changed |= DropSingleMembers(setsL1[b]);
            changed |= DropSingleMembers(setsL2[b]);
            changed |= KeepShared(setsL1, b);
            changed |= KeepShared(setsL2, b);
            changed |= KeepBothSignals(setsL1[b], setsL2[b]);
        }
    }
    // Runs after the loop and needs no second round: it removes linked groups whole, so the
    // remaining sets keep their pairs and shared satellites.
    KeepConnected(setsL1, setsL2, 0);
    KeepConnected(setsL1, setsL2, 1);
}

void VrsFirstRun::AlignIntegers(const VrsSatSet H[kVrsMaxBases], VrsIntRow I[kVrsMaxBases],
                                const VrsSatSet C[kVrsMaxBases], const VrsIntRow J[kVrsMaxBases])
{
    std::uint32_t pairs[kVrsMaxBases];
    for (int b = 0; b < kVrsMaxBases; ++b) pairs[b] = H[b].lo & C[b].lo;
    AlignPairs(pairs, I, J, nullptr);
}

// Here the record moves and the held integers stay fixed. Only pairs held under the same count
// take part, and disagreements are added to X.
VrsAlignedSets VrsFirstRun::AlignRecordIntegers(const VrsCountRow RC[kVrsMaxBases], const VrsSatSet R[kVrsMaxBases],
                                                VrsSatSet X[kVrsMaxBases], VrsIntRow RI[kVrsMaxBases],
                                                const VrsCountRow HC[kVrsMaxBases], const VrsSatSet H[kVrsMaxBases],
                                                const VrsIntRow I[kVrsMaxBases])
{
    std::uint32_t pairs[kVrsMaxBases];
    for (int b = 0; b < kVrsMaxBases; ++b) pairs[b] = EqualCounts(RC[b], HC[b], R[b].lo & H[b].lo);
    return AlignPairs(pairs, RI, I, X);
}

void VrsFirstRun::MergeFixedRecord(const VrsCountRow RC[kVrsMaxBases], VrsSatSet R[kVrsMaxBases],
                                   VrsSatSet X[kVrsMaxBases], VrsIntRow RI[kVrsMaxBases],
                                   VrsCountRow HC[kVrsMaxBases], VrsSatSet H[kVrsMaxBases],
                                   VrsSatSet K[kVrsMaxBases], VrsIntRow I[kVrsMaxBases])
{
    DumpDD(RC, R, true, nullptr);
    // With nothing held there is no reference to align to, so the record is taken over whole,
    // counts included.
    if (NoGpsHeld(H)) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            H[b].lo = R[b].lo;
            std::copy(RI[b], RI[b] + kGpsSats, I[b]);
            std::copy(RC[b], RC[b] + kGpsSats, HC[b]);
        }
        DumpDD(HC, H, false, nullptr);
        return;
    }
    // The held fix wins where the counts differ. With H {3,5,7}, R {3,5,8} and equal counts only
    // at 3, R becomes {3,8}.
    for (int b = 0; b < kVrsMaxBases; ++b)
        R[b].lo &= ~(H[b].lo & R[b].lo & ~EqualCounts(RC[b], HC[b], H[b].lo & R[b].lo));
    VrsAlignedSets a = AlignRecordIntegers(RC, R, X, RI, HC, H, I);
    // After a swap the first alignment may have rested on a pair now judged wrong, so it is
    // repeated without the conflicts. This second run can still add to X.
    if (ExchangeConflictRoles(R, X)) {
        for (int b = 0; b < kVrsMaxBases; ++b) R[b].lo &= ~X[b].lo;
        a = AlignRecordIntegers(RC, R, X, RI, HC, H, I);
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int s = 0; s < kGpsSats; ++s) {
            if (!Has(X[b].lo, s)) continue;
            R[b].Remove(s);
            // A swap can put record fixes in X that were never compared with a held one, so the
            // count is tested before the satellite is rejected.
            if (RC[b][s] == HC[b][s]) K[b].Insert(s);
        }
    }
    AddRecordFixes(RecordView{RC, RI, HC, H, I}, R, a);
    DumpDD(HC, H, false, nullptr);
}

void VrsFirstRun::ReadAheadFixedDD()
{
    // Continues from readAheadStart and relies on the records being in time order, because the
    // walk stops at the first one too far ahead.
    if (whatToDo != kVrsReadRun || readAheadStart >= fixedRecords.size()) return;
    std::size_t saved = readAheadStart;
    ExpireHeldFixes();
    PruneFixedSets(mergedL1, mergedL2);
    for (std::size_t i = readAheadStart; i < fixedRecords.size(); ++i) {
        const double ahead = fixedRecords[i].SecondsAfter(runTime);
        if (!(ahead < kVrsReadAheadSeconds)) break;
        const bool notLater = !(ahead > 0.0);
        if (notLater) saved = i;
        MergeRecord(i, notLater);
    }
    DumpHeld();
    // Later records may have brought in fixes whose count differs from the present event count.
    // They leave here, and the pruning then removes what no longer forms double differences.
    ExpireHeldFixes();
    DumpHeld();
    PruneFixedSets(mergedL1, mergedL2);
    DumpHeld();
    // The next epoch starts again from the latest record not later than this one.
    readAheadStart = saved;
}

void VrsFirstRun::MergeRecord(std::size_t i, bool notLater)
{
    TakeRecord(i);
    // The alignment only adds conflicts, so those of the previous record must be cleared first.
    for (int b = 0; b < kVrsMaxBases; ++b) conflictL1[b] = conflictL2[b] = VrsSatSet();
    DropRecordFixes(recordL1, recordCountL1, eventCountL1, rejectL1, notLater);
    DropRecordFixes(recordL2, recordCountL2, eventCountL2, rejectL2, notLater);
    // Pruning comes after the drops, which can leave single or unshared satellites behind.
    PruneFixedSets(recordL1, recordL2);
    MergeFixedRecord(recordCountL1, recordL1, conflictL1, recordIntL1, mergedCountL1, mergedL1, rejectL1,
                     mergedIntL1);
    MergeFixedRecord(recordCountL2, recordL2, conflictL2, recordIntL2, mergedCountL2, mergedL2, rejectL2,
                     mergedIntL2);
    // A conflict found during the merge was entered in the reject sets, so the held fix goes too,
    // not just the record's. Both signals are processed before the test, so neither call is
    // skipped.
    const bool droppedL1 = DropRejected(mergedL1, rejectL1);
    const bool droppedL2 = DropRejected(mergedL2, rejectL2);
    if (droppedL1 || droppedL2) PruneFixedSets(mergedL1, mergedL2);
}

// A held fix whose ambiguity has ended since (a removal event) is gone.
void VrsFirstRun::ExpireHeldFixes()
{
    ExpireSets(mergedL1, mergedCountL1, eventCountL1);
    ExpireSets(mergedL2, mergedCountL2, eventCountL2);
}

void VrsFirstRun::DumpHeld() const
{
    DumpDD(mergedCountL1, mergedL1, false, eventCountL1);
    DumpDD(mergedCountL2, mergedL2, false, eventCountL2);
}

void VrsFirstRun::DumpDD(const VrsCountRow counts[kVrsMaxBases], const VrsSatSet sets[kVrsMaxBases], bool flag,
                         const VrsCountRow* compare)
{
    // Four dumps per record walked, thousands of records per epoch: without
    // the switch this print alone would cost most of a pass-2 day.
    if (!VrsIsDebugFiles()) return;
    std::string text = "DDD: reult: \n";
    VrsSatSet all;
    for (int b = 0; b < kVrsMaxBases; ++b) all |= sets[b];
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (sets[b].Empty()) continue;
        AppendField(text, "DDD[%02d] ", b);
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!all.Contains(s)) continue;
            const int count = counts[b][s];
            if (sets[b].Contains(s)) {
                // Satellite 7 with count 3 prints as 07-3; against an equal compare count the 3 is
                // in brackets, and against 4 it prints as 07-3 -4.
                if (compare == nullptr) AppendField(text, "%02d-%-2d ", s, count);
                else if (compare[b][s] == count) AppendField(text, "%02d-(%-2d)  ", s, count);
                else AppendField(text, "%02d-%-2d-%-2d ", s, count, compare[b][s]);
            } else if (compare != nullptr) {
                AppendField(text, "  .(%-2d   ", compare[b][s]);
            } else if (flag) {
                text += "  .   ";
            } else {
                AppendField(text, " .(%-2d ", count);
            }
        }
        text += '\n';
    }
    Diagnostic(text, DiagStream::Out);
}

void VrsFirstRun::MergeMissingMasks(VrsSatSet maskL1[kVrsMaxBases], VrsSatSet maskL2[kVrsMaxBases]) const
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        // Adds the complement of the held set, so a bit already set in the mask stays set and a
        // clear bit means the satellite is held.
        maskL1[b] |= VrsSatSet(~mergedL1[b].lo, ~mergedL1[b].hi);
        maskL2[b] |= VrsSatSet(~mergedL2[b].lo, ~mergedL2[b].hi);
    }
}

void VrsFirstRun::AlignFixedSets(const VrsSatSet curL1[kVrsMaxBases], const VrsSatSet curL2[kVrsMaxBases],
                                 const VrsIntRow curIntL1[kVrsMaxBases], const VrsIntRow curIntL2[kVrsMaxBases])
{
    AlignIntegers(mergedL1, mergedIntL1, curL1, curIntL1);
    AlignIntegers(mergedL2, mergedIntL2, curL2, curIntL2);
}

// Returns 0 for an index out of range, which is also a possible integer, and does not test whether
// the satellite is held. Any signal other than 0 reads L2.
int VrsFirstRun::FixedInteger(int signal, int base, int svId) const
{
    if (base < 0 || base >= kVrsMaxBases || svId < 0 || svId >= kVrsSatCount) return 0;
    return signal == 0 ? mergedIntL1[base][svId] : mergedIntL2[base][svId];
}
