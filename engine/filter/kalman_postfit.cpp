// Blocks brought up to date with state corrections, post-fit residual
// statistics (also against a second state) and the per-ambiguity
// bookkeeping of ages, idle times and reject counts.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "filter/correction_map.h"
#include "filter/kalman_filter.h"
#include "foundation/constants.h"

namespace {

// Reciprocal of kGpsL2Scale, since 60/77 equals 120/154.
constexpr double kL2ToL1Units = 60.0 / 77.0;
constexpr double kGpsL2Scale = 154.0 / 120.0;
// A float ambiguity that differs this much between two states belongs to
// another arc: it contributes nothing.
constexpr double kMaxAmbiguityDifference = 300.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

}  // namespace

// ---------------------------------------------------------------- blocks

namespace {

// After the groups: Code Drift, Phase Center Offset, Troposphere, Pos/Clock
// and the two velocity blocks.
StateLayout RtkLayout(const SvSet& n1, const SvSet& n2, const SvSet& iono, int codeDrift, int pco, int tropo,
                      int posVel, int clkVel) {
    // Each pair gives presence and size, in the order of KfBlock after the satellite groups. With
    // 6 N1, 5 N2, no ionosphere and only the troposphere on, Pos/Clock starts at 6 + 5 + 1 = 12.
    return {{n1, n2, iono}, {{codeDrift, 1}, {pco, 1}, {tropo, 1}, {1, 4}, {posVel, 3}, {clkVel, 1}}, 6};
}

}  // namespace

void MeasBlock::ApplyCorrection(std::uint32_t timeMs, const StateLayout& current, const ArenaVector& dx) {
    // A block from another epoch keeps its values. The tag −1 of a forgotten block matches no
    // regular epoch time.
    if (epochTag != static_cast<std::int32_t>(timeMs)) return;
    // Rebuilt from the sets and flags stored with the rows, because the filter may have gained or
    // lost states since then; dx is indexed by the current layout instead.
    const StateLayout built = RtkLayout(n1Set, n2Set, ionoSet, codeDriftOn, pcoOn, tropoOn, posVelOn, clkVelOn);
    CorrectBlockValues(current, built, rows, values, dx);
}

double MeasBlock::PostfitRms(int dof, int epochMs, PostfitSection& s) const {
    return BlockRms(sats, values, variances, epochTag == epochMs, dof, s);
}

// ---------------------------------------------------------------- filter

void KalmanFilter::ApplyBlockCorrection(const KfState& layout, const ArenaVector& d, int epochMs) {
    const auto t = static_cast<std::uint32_t>(epochMs);
    // Taken from the layout argument and not from this filter, because ComputePostfit passes a
    // correction ordered like its second state.
    const StateLayout current = RtkLayout(layout.n1Set, layout.n2Set, layout.ionoSet, layout.codeDriftOn, layout.pcoOn,
                                          layout.tropoOn, layout.posVelOn, layout.clkVelOn);
    for (MeasBlock* b : {&l1Block, &l2Block, &caBlock, &pBlock}) b->ApplyCorrection(t, current, d);
    // Mode 4 has one extra block and mode 3 another; in other modes neither is touched.
    MeasBlock* extra = measMode == 4 ? &sbfBlock : measMode == 3 ? &ifBlock : nullptr;
    if (extra) extra->ApplyCorrection(t, current, d);
}

void KalmanFilter::PropagateCorrection(const ArenaVector& dx, int epochMs) { ApplyBlockCorrection(*this, dx, epochMs); }

void KalmanFilter::FillSections(int dofCa, int dofP, int dofL1, int dofL2, int epochMs, PostfitStats& out) {
    auto rms = [&](const MeasBlock& b, int dof, PostfitSection& s, double factor) {
        // Residuals stay in the block's own units; only the RMS is multiplied by factor to give
        // metres. An empty block yields 0 and an empty satellite set, so nothing of an earlier
        // call remains there.
        s.rms = b.sats.Any() ? b.PostfitRms(dof, epochMs, s) * factor : 0.0;
        if (!b.sats.Any()) s.sats = b.sats;
    };
    rms(caBlock, dofCa, out.ca, gnss::kLambdaL1);
    rms(l1Block, dofL1, out.l1, gnss::kLambdaL1);
    rms(pBlock, dofP, out.p, gnss::kLambdaL1);
    rms(l2Block, dofL2, out.l2, kL2ToL1Units * gnss::kLambdaL1);
    // In mode 4 the extra block reports through the L2 section, but only when the L2 block left
    // that section without satellites.
    if (measMode == 4 && !out.l2.sats.Any()) out.l2.rms = sbfBlock.PostfitRms(dofL2, epochMs, out.l2) * gnss::kLambdaL1;
    GetIonoStates(out.iono);
}

void KalmanFilter::CollectPostfit(int dofCa, int dofP, int dofL1, int dofL2, int epochMs, PostfitStats& out) {
    FillSections(dofCa, dofP, dofL1, dofL2, epochMs, out);
    // The state right after the three satellite groups, in cycles; 0 while it is absent.
    out.codeDrift = codeDriftOn ? x[U(n1Set.Count() + n2Set.Count() + ionoSet.Count())] : 0.0;
}

void KalmanFilter::GetIonoStates(PostfitSection& out) const {
    out.sats = ionoSet;
    const int first = n1Set.Count() + n2Set.Count();
    // Bounded by the list capacity. Values follow the member order of ionoSet, which is also the
    // order of the states.
    const int count = std::min<int>(ionoSet.Count(), kMaxListedSatellites);
    for (int k = 0; k < count; ++k) out.value[k] = x[U(first + k)];
}

// Moves the block values from this filter's state to ref and takes the statistics there. The
// difference ref − own is built in ref's layout, term by term, and applied through the rows. Both
// ref and the block values are changed; PostfitAt wraps this for callers that need them kept.
void KalmanFilter::ComputePostfit(KfState& ref, int epochMs, PostfitStats& out) {
    const int pcRef = ref.PositionIndex();
    // A clock of exactly 0 is taken as a state without a solution. Just the four RMS values are
    // cleared then; satellites and residuals in out stay as they were.
    if (pcRef < 0 || ref.x[U(pcRef + 3)] == 0.0) {
        out.ca.rms = out.p.rms = out.l1.rms = out.l2.rms = 0.0;
        return;
    }
    // Differences of fixed ambiguities compare only against the same reference, so ref is moved to
    // this filter's references, per system and band, where it holds them fixed.
    if (refGpsL1 != -1 && ref.fixedL1.Test(U(refGpsL1))) ref.SetRefN1(refGpsL1, nullptr);
    if (refGlnL1 != -1 && ref.fixedL1.Test(U(refGlnL1))) ref.SetRefN1(refGlnL1, nullptr);
    if (refGpsL2 != -1 && ref.fixedL2.Test(U(refGpsL2))) ref.SetRefN2(refGpsL2, nullptr);
    if (refGlnL2 != -1 && ref.fixedL2.Test(U(refGlnL2))) ref.SetRefN2(refGlnL2, nullptr);

    // Release in ref the fixed ambiguities that the blocks carry as float
    // rows, so that every row term has a state on both sides.
    for (int band = 0; band < 2; ++band) {
        const SvSet& blockSet = band ? l2Block.n2Set : l1Block.n1Set;
        for (int s = 0; s < 96; ++s) {
            const auto u = U(s);
            if (!blockSet.Test(u)) continue;
            const SvSet& refFixed = band ? ref.fixedL2 : ref.fixedL1;
            const SvSet& refFloat = band ? ref.n2Set : ref.n1Set;
            // A satellite that is already float in ref, such as a reference, is left alone.
            if (refFixed.Test(u) && !refFloat.Test(u)) band ? ref.UnfixN2(s, nullptr) : ref.UnfixN1(s, nullptr);
        }
    }

    // Starts empty and grows by appending at d.size(), so the order of the sections below must be
    // exactly ref's state order.
    ArenaVector d(kMaxFilterStates, 0, P.arena);
    // Own value of an ambiguity: its float state, or rebuilt from the fixed
    // structure; false when it has neither.
    auto ownAmbiguity = [&](int band, int s, double* value) {
        const SvSet& floats = band ? n2Set : n1Set;
        const SvSet& fixed = band ? fixedL2 : fixedL1;
        // N2 states begin after the N1 float states, so the base is the size of the float set and
        // not of the list.
        const int stateBase = band ? n1Set.Count() : 0;
        if (floats.Test(U(s))) {
            *value = x[U(stateBase + floats.IndexOf(U(s)))];
            return true;
        }
        if (!fixed.Test(U(s))) return false;
        const bool gln = s >= 64;
        const int r = band ? (gln ? refGlnL2 : refGpsL2) : (gln ? refGlnL1 : refGpsL1);
        // Rebuilding needs the reference both as a float state, for the level, and as a fixed
        // entry, for the difference.
        if (r < 0 || !floats.Test(U(r)) || !fixed.Test(U(r))) return false;
        // ddValue holds the entries of fixedL1 first, then those of fixedL2.
        const int entryBase = band ? fixedL1.Count() : 0;
        const double dOwn = ddValue[U(entryBase + fixed.IndexOf(U(s)))];
        const double dRef = ddValue[U(entryBase + fixed.IndexOf(U(r)))];
        const int a = stateBase + floats.IndexOf(U(r));
        // GLONASS states have their own scale each, so the reference is divided by its scale
        // before the difference is added and the sum takes the satellite's scale. For GPS L2 with
        // entries 7 and 4 and a reference state of 10.5 the result is 3 · 154/120 + 10.5 = 14.35.
        if (gln)
            *value = (x[U(a)] / scale[U(a)] + dOwn - dRef) * ddScale[U(entryBase + fixed.IndexOf(U(s)))];
        else
            *value = (dOwn - dRef) * (band ? kGpsL2Scale : 1.0) + x[U(a)];
        return true;
    };
    for (int band = 0; band < 2; ++band) {
        const SvSet& refFloat = band ? ref.n2Set : ref.n1Set;
        const int refBase = band ? ref.n1Set.Count() : 0;
        for (int k = 0; k < refFloat.Count(); ++k) {
            const int s = refFloat.NthMember(k);
            double own = 0.0;
            // Without an own value the term is 0, which keeps the position in d filled and leaves
            // the rows unaffected by this satellite.
            double delta = ownAmbiguity(band, s, &own) ? ref.x[U(refBase + k)] - own : 0.0;
            if (std::fabs(delta) >= kMaxAmbiguityDifference) delta = 0.0;
            d.Insert(d.size(), delta);
        }
    }
    {
        const int refBase = ref.n1Set.Count() + ref.n2Set.Count();
        const int ownBase = n1Set.Count() + n2Set.Count();
        for (int k = 0; k < ref.ionoSet.Count(); ++k) {
            const int s = ref.ionoSet.NthMember(k);
            // Looked up by slot, since the two filters may hold different ionosphere satellites; a
            // negative index means this filter has no such state.
            const int own = ionoSet.IndexOf(U(s));
            d.Insert(d.size(), own >= 0 ? ref.x[U(refBase + k)] - x[U(ownBase + own)] : 0.0);
        }
    }
    // Code Drift, Phase Center Offset, Troposphere, Pos/Clock and velocities.
    const int ownFirst = n1Set.Count() + n2Set.Count() + ionoSet.Count();
    const int refFirst = ref.n1Set.Count() + ref.n2Set.Count() + ref.ionoSet.Count();
    const int ownPc = PositionIndex();
    // One block outside the satellite groups: presence and first index on both sides, and the
    // number of states.
    struct Single {
        int refHas, ownHas, refIndex, ownIndex, count;
    };
    // Indices of absent blocks are computed but not used, because refHas and ownHas are tested
    // first. The clock velocity is addressed from the end of each state vector.
    const Single singles[] = {
        {ref.codeDriftOn, codeDriftOn, refFirst, ownFirst, 1},
        {ref.pcoOn, pcoOn, pcRef - ref.tropoOn - 1, ownPc - tropoOn - 1, 1},
        {ref.tropoOn, tropoOn, pcRef - 1, ownPc - 1, 1},
        {1, 1, pcRef, ownPc, 4},
        {ref.posVelOn, posVelOn, pcRef + 4, ownPc + 4, 3},
        {ref.clkVelOn, clkVelOn, ref.P.n - 1, P.n - 1, 1},
    };
    for (const Single& b : singles) {
        // Skipped blocks get no element, as ref's layout has none for them. A block that only ref
        // has still needs its elements, and they are 0.
        if (!b.refHas) continue;
        for (int k = 0; k < b.count; ++k)
            d.Insert(d.size(), b.ownHas ? ref.x[U(b.refIndex + k)] - x[U(b.ownIndex + k)] : 0.0);
    }
    ApplyBlockCorrection(ref, d, epochMs);
    // Residuals now refer to ref, while the ionosphere section still shows this filter's own
    // states. Code drift in out is not set here.
    FillSections(0, 0, 0, 0, epochMs, out);
}

void KalmanFilter::PostfitAt(const KfState& ref, int epochMs, PostfitStats& out) {
    // ComputePostfit changes references and unfixes ambiguities in the state it is given, so it
    // works on a copy.
    KfState probe(P.arena);
    probe.CopyFrom(ref);
    MeasBlock* const blocks[] = {&l1Block, &l2Block, &caBlock, &pBlock, &sbfBlock, &ifBlock};
    // Only the values are saved, because the correction alters nothing else in the blocks. Copying
    // back relies on each vector keeping its length in between.
    std::vector<double> kept[std::size(blocks)];
    for (std::size_t k = 0; k < std::size(blocks); ++k)
        kept[k].assign(blocks[k]->values.begin, blocks[k]->values.end);
    ComputePostfit(probe, epochMs, out);
    for (std::size_t k = 0; k < std::size(blocks); ++k) std::copy(kept[k].begin(), kept[k].end(), blocks[k]->values.begin);
}

// ---------------------------------------------------------------- bookkeeping

void RestartAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int count, int idleCount,
                          double epochsValue) {
    // Ages and reject counts have one entry per ambiguity. The idle vector takes its own count
    // because ionosphere entries follow the ambiguities there.
    epochs.SetSize(U(count));
    epochs.Fill(epochsValue);
    rejects.SetSize(U(count));
    rejects.Fill(0.0);
    idle.SetSize(U(idleCount));
    idle.Fill(0.0);
}

// The same position in all three vectors keeps them in step; later entries move up by one,
// including the ionosphere part of idle. A new ambiguity starts with age, rejects and idle time 0.
void InsertAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int at) {
    for (ArenaVector* v : {&epochs, &rejects, &idle}) v->Insert(U(at), 0.0);
}

void EraseAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int at) {
    for (ArenaVector* v : {&epochs, &rejects, &idle}) v->Erase(U(at));
}

void CopyAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, const ArenaVector& fromEpochs,
                       const ArenaVector& fromRejects, const ArenaVector& fromIdle) {
    epochs.Assign(fromEpochs);
    rejects.Assign(fromRejects);
    idle.Assign(fromIdle);
}

void CountListRejects(ArenaVector& counts, const std::uint8_t* list, int count, int offset, const SvSet& offered,
                   const SvSet& accepted) {
    for (int i = 0; i < count; ++i) {
        const int s = list[i];
        // A satellite that was not offered keeps its count: it was neither accepted nor rejected.
        if (!offered.Test(U(s))) continue;
        double& c = counts[U(offset + i)];
        if (accepted.Test(U(s)))
            c = 0.0;
        else if (c < 255.0)
            c += 1.0;
    }
}

SvSet ListNonZero(const ArenaVector& v, const std::uint8_t* list, int count, int offset) {
    SvSet out{};
    for (int i = 0; i < count; ++i)
        if (v[U(offset + i)] != 0.0) out.Set(list[i]);
    return out;
}

SvSet ListZero(const ArenaVector& v, const std::uint8_t* list, int count, int offset) {
    SvSet out{};
    for (int i = 0; i < count; ++i)
        if (v[U(offset + i)] == 0.0) out.Set(list[i]);
    return out;
}

void ClearListEntries(ArenaVector& v, const std::uint8_t* list, int count, int offset, const SvSet& used) {
    for (int i = 0; i < count; ++i)
        if (used.Test(list[i])) v[U(offset + i)] = 0.0;
}

// Removes entries that were idle too long or rejected too often. count is a reference because
// remove is expected to shorten the list that is being walked; offset is a plain value and must
// stay valid through those removals.
void AgeOutList(const std::uint8_t* entries, const std::uint8_t& count, int offset, const ArenaVector& idle,
                const ArenaVector& rejects, const SvSet* listed, const char* name, const AmbiguityAgeing& rule,
                const std::function<void(int slot)>& remove) {
    const auto say = [&](const char* form, int s) {
        char line[48];
        // Slots count from 0, the trace from 1.
        std::snprintf(line, sizeof line, form, name, s + 1);
        rule.trace(line);
    };
    for (int i = 0; i < count;) {
        const int s = entries[i];
        const int before = count;
        // Without a listed set each entry is tested.
        const bool tested = !listed || listed->Test(U(s));
        const bool old = tested && idle[U(offset + i)] > rule.maxIdle;
        // The count is stored as a double, so it is converted to an integer before masking.
        const bool wrong = tested && (static_cast<int>(rejects[U(offset + i)]) & 0xFF) > rule.maxRejects;
        if (old || wrong) {
            // When both limits are exceeded the trace says old; the second line follows only if
            // lineEach asks for it.
            say(old ? "\n[%s is old: %d]" : "\n[%s is wrong: %d]", s);
            if (old && wrong && rule.lineEach) say("\n[%s is wrong: %d]", s);
            remove(s);
        }
        // After a removal the next entry has moved to position i. With entries 4, 7, 9 and 4
        // removed, testMoved stays at 0 and tests 7; otherwise the walk goes on with 9. If the
        // count did not change, i advances in either case, so the loop ends.
        if (!rule.testMoved || count == before) ++i;
    }
}

void KalmanFilter::UpdateRejectCountsN1(const SvSet& offered, const SvSet& accepted) {
    CountListRejects(ambRejectCount, n1Slots, n1Count, 0, offered, accepted);
}

void KalmanFilter::UpdateRejectCountsN2(const SvSet& offered, const SvSet& accepted) {
    // N2 entries begin at n1Count, so this must run while the N1 list and the vectors agree.
    CountListRejects(ambRejectCount, n2Slots, n2Count, n1Count, offered, accepted);
}

SvSet KalmanFilter::GetRejectedN1() const { return ListNonZero(ambRejectCount, n1Slots, n1Count, 0); }
SvSet KalmanFilter::GetRejectedN2() const { return ListNonZero(ambRejectCount, n2Slots, n2Count, n1Count); }
// Age 0 means that NoteSlipsAndAge has not run since the ambiguity was inserted.
SvSet KalmanFilter::GetNewN1() const { return ListZero(ambAge, n1Slots, n1Count, 0); }
SvSet KalmanFilter::GetNewN2() const { return ListZero(ambAge, n2Slots, n2Count, n1Count); }
void KalmanFilter::MarkUsedN1(const SvSet& used) { ClearListEntries(ambIdleTime, n1Slots, n1Count, 0, used); }
void KalmanFilter::MarkUsedN2(const SvSet& used) { ClearListEntries(ambIdleTime, n2Slots, n2Count, n1Count, used); }
void KalmanFilter::MarkUsedIono(const SvSet& used) {
    ClearListEntries(ambIdleTime, ionoSlots, ionoCount, n1Count + n2Count, used);
}
SvSet KalmanFilter::GetIdleN1() const { return ListNonZero(ambIdleTime, n1Slots, n1Count, 0); }
SvSet KalmanFilter::GetIdleN2() const { return ListNonZero(ambIdleTime, n2Slots, n2Count, n1Count); }
SvSet KalmanFilter::GetIdleIono() const { return ListNonZero(ambIdleTime, ionoSlots, ionoCount, n1Count + n2Count); }

void AddStaleEntries(SvSet& out, const ArenaVector& idle, const ArenaVector& rejects, const std::uint8_t* list,
                     int count, int offset) {
    const SvSet idleSet = ListNonZero(idle, list, count, offset), rejected = ListNonZero(rejects, list, count, offset);
    // Adds to out without clearing it, so satellites the caller has already collected remain.
    SvSet::Union(&out, &out, &idleSet);
    SvSet::Union(&out, &out, &rejected);
}

void KalmanFilter::GetStaleAmbiguities(SvSet& l1Sats, SvSet& l2Sats) const {
    AddStaleEntries(l1Sats, ambIdleTime, ambRejectCount, n1Slots, n1Count, 0);
    AddStaleEntries(l2Sats, ambIdleTime, ambRejectCount, n2Slots, n2Count, n1Count);
}

int KalmanFilter::DropYoungAmbiguities(SvSet& l1Sats, SvSet& l2Sats, int minDd, int minAge) {
    for (int i = 0; i < n1Count; ++i)
        if (ambAge[U(i)] < minAge) l1Sats.Reset(n1Slots[i]);
    for (int j = 0; j < n2Count; ++j)
        if (ambAge[U(n1Count + j)] < minAge) l2Sats.Reset(n2Slots[j]);
    return basis.CountUnresolved(&l1Sats, &l2Sats, minDd);
}
