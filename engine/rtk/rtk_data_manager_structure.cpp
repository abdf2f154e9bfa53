// The ambiguity structure: per satellite and band, the stretches of time over
// which the filter kept one ambiguity, with its integer relative to the
// band's reference satellite, tracked epoch by epoch and formed into the
// list that later passes re-use.

#include <cmath>
#include <cstdio>
#include <string>

#include "filter/ambiguity_search.h"
#include "filter/kalman_filter.h"
#include "filter/kf_state.h"
#include "filter/sv_set.h"
#include "foundation/text.h"
#include "platform/platform.h"
#include "rtk/pass_records.h"
#include "rtk/rtk_data_manager.h"

namespace {

// Statuses of an entry. A float that becomes fixed turns kNewlyFixed, and once tied to a reference
// it becomes kAnchoredFixed, or kCandidate while the epoch's ratio is not above one. A candidate
// can still be promoted when the structure is formed.
constexpr int kDropped = -1;
constexpr int kFloat = 0;
constexpr int kAnchoredFixed = 1;
constexpr int kNewlyFixed = 2;
constexpr int kCandidate = 3;
// Slots from here on are GLONASS: a band has one reference per system.
constexpr int kFirstGlonassSlot = 64;
// An anchored value farther than this from an integer is not trusted.
constexpr double kIntegerTolerance = 0.01;
// Neighbouring fixed segments closer than this in value are one ambiguity.
constexpr double kJoinTolerance = 0.1;
// A GPS/SBAS L1 reference takes the epoch's ratio from a fix of fewer
// ambiguities only when that fix has more than this many.
constexpr int kRatioCountFloor = 4;

int SystemOf(int slot) { return slot >= kFirstGlonassSlot ? 1 : 0; }

std::uint16_t U(int v) { return static_cast<std::uint16_t>(v); }

// The fixed ambiguities of the epoch's fix.
int FixCount(const EpochSolution& s) { return s.l1BasisKeys + s.l2BasisKeys; }

}  // namespace

// Packs the two receivers' two counters into one word, a byte each, so that one comparison notices
// a change in any of them. Receiver 1 with bit 1 lands at shift 24; counters 1, 2, 3 and 4 in loop
// order give 0x04030201. A band or slot out of range gives 0.
uint32_t RtkDataManager::AsSlipCounter(int band, int slot) const
{
    if (band < 0 || band > 1 || slot < 0 || slot >= kSlots) return 0;
    uint32_t packed = 0;
    for (int rx = 0; rx < 2; ++rx)
        for (int bit = 0; bit < 2; ++bit)
            packed |= static_cast<uint32_t>(slipCounters_[rx][band][bit][slot]) << (8 * (2 * rx + bit));
    return packed;
}

// Resets the live entries without saving them, so spans worth keeping must go through SaveAsEntry
// first. The formed list survives unless all is set, which lets a later pass start with fresh
// entries and still look up the old segments.
void RtkDataManager::ClearAmbiguityStructure(bool all)
{
    for (int band = 0; band < 2; ++band)
        for (int slot = 0; slot < kSlots; ++slot) {
            asEntries[band][slot] = AsSegment();
            asSlipSnapshot[band][slot] = 0;
            currentAs[band][slot] = AsSpan();
        }
    asSegmentIndex.fill(-1);
    if (all && !asSegments.empty()) {
        asSegments.clear();
        asInUse = false;
        asFormed = false;
    }
}

// Returns 0 when the live entry may continue and 1 when it must be restarted. Slot, slip word and
// dropped flag must all match and the value must lie within the tolerance, limit included; a NaN
// value fails the comparison and so also restarts. The band is not checked here.
int RtkDataManager::CheckEntry(int band, int slot, uint32_t slipCounter, bool dropped, double value,
                               double tolerance) const
{
    if (slot < 0 || slot >= kSlots) return 1;
    const AsSegment& e = asEntries[band][slot];
    const bool same = e.slot == slot && asSlipSnapshot[band][slot] == slipCounter && (e.status == kDropped) == dropped &&
                      std::fabs(value) <= tolerance;
    return same ? 0 : 1;
}

int RtkDataManager::CheckL1Entry(int slot, uint32_t slipCounter, bool dropped, double value, double tolerance) const
{
    return CheckEntry(0, slot, slipCounter, dropped, value, tolerance);
}

int RtkDataManager::CheckL2Entry(int slot, uint32_t slipCounter, bool dropped, double value, double tolerance) const
{
    return CheckEntry(1, slot, slipCounter, dropped, value, tolerance);
}

// The list is not kept in time order, so the earliest start is found by a full scan. On equal
// starts the lower index is kept.
int RtkDataManager::FindFirstAsSegment(int slot, int band) const
{
    int best = -1;
    for (std::size_t i = 0; i < asSegments.size(); ++i) {
        const AsSegment& s = asSegments[i];
        if (s.slot != slot || s.band != band) continue;
        if (best < 0 || s.start < asSegments[static_cast<std::size_t>(best)].start) best = static_cast<int>(i);
    }
    return best;
}

// Finds the earliest segment of the same slot and band that starts at or after this one's end.
// Segments that begin inside the span are passed over, so once a join has moved the end forward,
// whatever it now covers is no longer visited.
int RtkDataManager::FindNextAsSegment(int index) const
{
    if (index < 0 || index >= static_cast<int>(asSegments.size())) return -1;
    const AsSegment& from = asSegments[static_cast<std::size_t>(index)];
    int best = -1;
    for (std::size_t i = 0; i < asSegments.size(); ++i) {
        const AsSegment& s = asSegments[i];
        if (static_cast<int>(i) == index || s.slot != from.slot || s.band != from.band || s.start < from.end) continue;
        if (best < 0 || s.start < asSegments[static_cast<std::size_t>(best)].start) best = static_cast<int>(i);
    }
    return best;
}

// Copies a live entry into the list if it lasted longer than the minimum span; a span exactly
// equal to the minimum is not kept. An entry that already has a place in the list updates that
// segment, otherwise it is appended and remembers its new index.
void RtkDataManager::SaveAsEntry(AsSegment& entry, int pass)
{
    if (entry.slot < 0 || !(entry.end - entry.start > settings.minAmbiguitySpan)) return;
    entry.pass = pass;
    const int count = static_cast<int>(asSegments.size());
    if (!entry.inList || entry.listIndex < 0 || entry.listIndex >= count) {
        // Set before the push so that the stored copy carries the same flag and index as the live
        // entry.
        entry.inList = 1;
        entry.listIndex = count;
        asSegments.push_back(entry);
        return;
    }
    AsSegment& continued = asSegments[static_cast<std::size_t>(entry.listIndex)];
    // An entry that reaches at least as far as its listed segment replaces it. A shorter one
    // splits it: with 100 to 500 listed and an entry of 100 to 300, the listed segment becomes 300
    // to 500 and the entry is appended.
    if (!(entry.end < continued.end)) {
        continued = entry;
    } else {
        // This write must come before the push_back, which may reallocate the list and leave the
        // reference dangling.
        continued.start = entry.end;
        entry.listIndex = count;
        asSegments.push_back(entry);
    }
}

void RtkDataManager::TrackAmbiguities(const EpochSolution& solution, const KfState& state,
                                      const PostfitSection& carrierL1, const PostfitSection& carrierL2,
                                      bool continuous, const CarrierValueSet& previousL1,
                                      const CarrierValueSet& previousL2, int strategy, const SvSet& droppedL1,
                                      const SvSet& droppedL2, bool ratioAboveOne, int pass)
{
    (void)strategy;
    // An invalid solution returns before the references are cleared, so entries and references
    // stay as the last valid epoch left them.
    if (!solution.valid) return;
    for (int g = 0; g < 4; ++g) {
        asReference[g] = -1;
        asReferenceIndex[g] = -1;
    }
    TrackBand(0, solution, state, carrierL1, continuous, previousL1, droppedL1, ratioAboveOne, pass);
    TrackBand(1, solution, state, carrierL2, continuous, previousL2, droppedL2, ratioAboveOne, pass);
}

// Works in three steps: continue or restart the entry of each listed satellite, choose one
// reference per system, then anchor the newly fixed entries to it. The order matters, because the
// reference must have its status before others take values from it.
void RtkDataManager::TrackBand(int band, const EpochSolution& solution, const KfState& state,
                               const PostfitSection& carrier, bool continuous, const CarrierValueSet& previous,
                               const SvSet& dropped, bool ratioAboveOne, int pass)
{
    // The epoch of the pass; the solution's own time of week without one.
    const GpsTime now = currentTime.IsValid() ? currentTime : GpsTime(0, solution.timeMs * 0.001);
    const double* b = solution.baseline;
    // The allowed residual grows with the baseline: a length of 10000 adds 0.1 to the configured
    // threshold.
    const double tolerance = 1e-5 * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) + settings.residualsThreshold;
    const std::uint8_t* slots = band ? state.n2Slots : state.n1Slots;
    const int count = band ? state.n2Count : state.n1Count;
    const SvSet& floats = band ? state.n2Set : state.n1Set;
    const SvSet& fixed = band ? state.fixedL2 : state.fixedL1;
    auto indexKey = [band](int slot) { return static_cast<std::size_t>(slot + kSlots * band); };

    // Each of these keeps the first matching slot in list order, separately for GPS/SBAS and
    // GLONASS.
    int fromFixed[2] = {-1, -1};      // continuing anchored-and-fixed entries
    int candidate[2] = {-1, -1};      // anchored candidates still fixed
    int newlyFixed[2] = {-1, -1};
    int position[kSlots];
    for (int& p : position) p = -1;
    for (int p = 0; p < count; ++p) {
        const int slot = slots[p];
        if (slot >= kSlots) continue;
        position[slot] = p;
        const bool isFixed = fixed.Test(U(slot));
        if (!floats.Test(U(slot)) && !isFixed) continue;
        const int sys = SystemOf(slot);

        const int k = carrier.sats.IndexOf(U(slot));
        // A satellite without a carrier residual gets 0, which passes the tolerance test, so a
        // missing value alone does not end its entry.
        const double r = k >= 0 && k < kMaxListedSatellites ? carrier.value[k] : 0.0;
        double d = 0.0;
        // The jump against the previous epoch is formed only when the epochs are continuous and
        // both values exist; otherwise d stays 0 and cannot cause a restart.
        if (continuous && r != 0.0 && previous.values && previous.sats) {
            const int j = previous.sats->IndexOf(U(slot));
            if (j >= 0 && !(previous.excluded && previous.excluded->Test(U(slot)))) d = r - previous.values[j];
        }
        const double scale = band ? state.GetN2Scale(U(slot)) : state.GetN1Scale(U(slot));
        const uint32_t counter = AsSlipCounter(band, slot);
        const bool isDropped = dropped.Test(U(slot)) != 0;
        AsSegment& e = asEntries[band][slot];

        // On a slip, a changed dropped flag, a large residual or a jump, the old span is saved
        // first, because the next assignment wipes it. The new entry starts with zero length at
        // the current epoch.
        if (CheckEntry(band, slot, counter, isDropped, r / scale, tolerance) ||
            std::fabs(d) > settings.residualsThreshold) {
            SaveAsEntry(e, pass);
            e = AsSegment();
            e.slot = slot;
            e.band = static_cast<uint8_t>(band);
            e.start = now;
            e.end = now;
            if (asFormed) asSegmentIndex[indexKey(slot)] = FindAsSegment({slot, band, now});
            e.listIndex = asFormed ? asSegmentIndex[indexKey(slot)] : -1;
            // Dropped outranks fixed, so a dropped satellite is not offered as a reference even if
            // the state holds it fixed.
            e.status = isDropped ? kDropped : isFixed ? kNewlyFixed : kFloat;
            if (e.status == kNewlyFixed && newlyFixed[sys] < 0) newlyFixed[sys] = slot;
            asSlipSnapshot[band][slot] = counter;
            continue;
        }

        if (e.status == kAnchoredFixed && isFixed && fromFixed[sys] < 0) fromFixed[sys] = slot;
        // A dropped entry has no transition here; it leaves that status through the restart above,
        // once its flag no longer matches.
        if (e.status == kFloat && isFixed) {
            e.status = kNewlyFixed;
            if (newlyFixed[sys] < 0) newlyFixed[sys] = slot;
        } else if (e.status == kCandidate && isFixed) {
            // A candidate is reopened when the epoch offers better evidence than it was anchored
            // with, so that the anchoring step below computes its value again.
            if (ratioAboveOne || e.ratio < solution.ratio) e.status = kNewlyFixed;
            if (candidate[sys] < 0) candidate[sys] = slot;
        }
        // The pass may run in either direction in time, so the span grows at whichever end the
        // epoch lies beyond.
        if (e.end < now)
            e.end = now;
        else if (now < e.start)
            e.start = now;
        if (asFormed) {
            if (asSegmentIndex[indexKey(slot)] < 0) asSegmentIndex[indexKey(slot)] = FindAsSegment({slot, band, now});
            if (e.listIndex < 0) e.listIndex = asSegmentIndex[indexKey(slot)];
        }
    }

    int reference[2] = {-1, -1};
    for (int sys = 0; sys < 2; ++sys) {
        const int group = 2 * band + sys;
        // An entry that was already anchored and is still fixed is the best reference, as it keeps
        // the values consistent with earlier epochs. A remaining candidate comes next, then a
        // newly fixed entry.
        if (fromFixed[sys] >= 0) {
            reference[sys] = fromFixed[sys];
        } else {
            int ref = -1;
            if (candidate[sys] >= 0 && asEntries[band][candidate[sys]].status == kCandidate)
                ref = candidate[sys];
            else if (newlyFixed[sys] >= 0)
                ref = newlyFixed[sys];
            if (ref >= 0) {
                AsSegment& e = asEntries[band][ref];
                e.status = ratioAboveOne ? kAnchoredFixed : kCandidate;
                // Outside GPS/SBAS L1 the ratio alone decides. There, an entry recorded with 6
                // ambiguities accepts a better ratio from a fix of 5, which is above the floor,
                // but not from a fix of 4.
                const bool countAllows = band != 0 || sys != 0 || e.ambiguityCount <= FixCount(solution) ||
                                         FixCount(solution) > kRatioCountFloor;
                if (e.ratio < solution.ratio && countAllows) {
                    e.ratio = solution.ratio;
                    e.ambiguityCount = FixCount(solution);
                }
            }
            reference[sys] = ref;
        }
        asReference[group] = reference[sys];
        // Here the index is a position in the band's slot list, whereas UseAmbiguityStructure
        // fills the same array with StateIndex results. Each clears the array before filling it.
        asReferenceIndex[group] = reference[sys] >= 0 ? position[reference[sys]] : -1;
    }

    // Anchoring: a newly fixed ambiguity takes its value relative to the
    // reference entry's.  Only ambiguities fixed in this epoch's state carry
    // a double difference to anchor with.
    for (int p = 0; p < count; ++p) {
        const int slot = slots[p];
        if (slot >= kSlots || !fixed.Test(U(slot))) continue;
        AsSegment& e = asEntries[band][slot];
        const int ref = reference[SystemOf(slot)];
        if (e.slot != slot || e.status != kNewlyFixed || ref < 0 || ref == slot) continue;
        const double dd = band ? state.GetFixedL2(U(slot)) : state.GetFixedL1(U(slot));
        const double refDd = band ? state.GetFixedL2(U(ref)) : state.GetFixedL1(U(ref));
        // The reference's own value is carried over so that all entries share one origin. With dd
        // 12, a reference value of 3 and refDd 5 the result is 10.
        e.value = dd + asEntries[band][ref].value - refDd;
        // A value of 10.004 passes and 10.02 does not. The rejected entry goes back to float, so
        // the next epoch that still has it fixed makes it newly fixed and tries again.
        if (std::fabs(e.value - std::nearbyint(e.value)) > kIntegerTolerance) {
            e.status = kFloat;
            e.value = 0.0;
            e.ratio = 0.0;
            continue;
        }
        e.status = ratioAboveOne ? kAnchoredFixed : kCandidate;
        if (e.ratio < solution.ratio) {
            e.ratio = solution.ratio;
            e.ambiguityCount = FixCount(solution);
        }
    }
}

// Saves the live entries, promotes good candidates, joins neighbours, removes segments not
// belonging to this pass and renumbers the rest. Saving must come first, or spans still open at
// the end of the pass would be lost.
void RtkDataManager::FormAmbiguityStructure(int level, int pass, double threshold, bool dump)
{
    for (int i = 0; i < activeSats_.count; ++i) {
        const int slot = activeSats_.slots[i];
        if (slot < 0 || slot >= kSlots) continue;
        for (int band = 0; band < 2; ++band) SaveAsEntry(asEntries[band][slot], pass);
    }

    if (pass != 0)
        for (AsSegment& s : asSegments)
            if (s.status == kCandidate) {
                // The ratio becomes a multiple of the threshold for its ambiguity count: 4.5
                // against a threshold of 3 gives 1.5, which is then compared with the caller's
                // limit.
                s.ratio /= GetRatioThreshold(static_cast<int>(s.ambiguityCount), level);
                if (s.ratio > threshold) s.status = kAnchoredFixed;
            }

    // Joining walks each slot's and band's segments in time order; every
    // join moves the current end forward, so a walk has at most one step
    // per segment.
    const int total = static_cast<int>(asSegments.size());
    for (int slot = 0; slot < kSlots; ++slot)
        for (int band = 0; band < 2; ++band) {
            int current = FindFirstAsSegment(slot, band);
            for (int steps = 0; current >= 0 && steps <= total; ++steps) {
                const int next = FindNextAsSegment(current);
                if (next < 0) break;
                AsSegment& a = asSegments[static_cast<std::size_t>(current)];
                AsSegment& b = asSegments[static_cast<std::size_t>(next)];
                // Two anchored segments merge if their values agree and the gap is no longer than
                // the minimum span. With a minimum of 10, spans 100 to 200 and 205 to 300 become
                // 100 to 300, and the walk stays on the same segment to look for a further
                // neighbour.
                if (a.status == kAnchoredFixed && b.status == kAnchoredFixed &&
                    std::fabs(a.value - b.value) < kJoinTolerance && b.start - a.end <= settings.minAmbiguitySpan &&
                    a.end < b.end) {
                    a.end = b.end;
                    // Lowering the pass number makes an absorbed segment of this pass fail the
                    // comparison below, which then erases it. Erasing it here would shift the
                    // indices the walk is using.
                    b.pass -= 1;
                } else {
                    current = next;
                }
            }
        }

    std::FILE* f = nullptr;
    if (dump) {
        // The pass is written as one character, so the name has a proper digit for passes 0 to 9.
        // Without a dump folder no file is opened and the forming goes on as usual.
        const char name[] = {'a', 'm', 'b', 's', 't', 'r', static_cast<char>('0' + pass), '.', 'd', 'a', 't', '\0'};
        f = dumpFolder.empty() ? nullptr : plat::OpenStream(plat::JoinPath(dumpFolder, name), "wb");
    }
    // Runs backwards so that an erase moves only segments already visited. The dump therefore
    // lists the last segment first.
    for (int i = static_cast<int>(asSegments.size()) - 1; i >= 0; --i) {
        const AsSegment& s = asSegments[static_cast<std::size_t>(i)];
        if (s.pass != pass) {
            asSegments.erase(asSegments.begin() + i);
            continue;
        }
        if (!f) continue;
        const bool valued = s.status != kFloat;
        const std::string line = std::to_string(s.slot + 1) + ' ' + std::to_string(s.band) + ' ' +
                                 std::to_string(s.pass) + ' ' + std::to_string(s.status) + ' ' +
                                 text::Fixed(s.start.GetSecOfWeek(), 13, 3) + ' ' +
                                 text::Fixed(s.end.GetSecOfWeek(), 13, 3) + ' ' +
                                 text::Fixed(valued ? s.value : 0.0, 13, 3) + ' ' +
                                 text::Fixed(valued ? s.ratio : 0.0, 13, 3) + '\n';
        std::fputs(line.c_str(), f);
    }
    if (f) std::fclose(f);

    // Erasing has moved segments to lower places, so each stored index is set to match its
    // position again.
    for (std::size_t i = 0; i < asSegments.size(); ++i) asSegments[i].listIndex = static_cast<int32_t>(i);
    // From here on TrackBand looks up the formed segments and links its live entries to them.
    if (!asSegments.empty()) asFormed = true;
}
