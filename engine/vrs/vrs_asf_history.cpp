/*
 * Keeps a ring of integer ambiguity sets and tests each new epoch against the stored ones, newest
 * first. Before values are compared, the older entry is shifted to the newer one's datum,
 * separately for each frequency and satellite half, and only ambiguities not used up by that shift
 * serve as a check. The shifts stay in the older entry, but its alignment sets must be cleared
 * before each comparison. A contradiction empties that entry and those older still.
 */
#include "vrs/vrs_asf_history.h"

#include <cstring>

#include "vrs/vrs_log.h"

namespace {

VrsSatSet HalfOf(const VrsSatSet& set, int half) { return half == 0 ? VrsSatSet(set.lo, 0u) : VrsSatSet(0u, set.hi); }

void ShiftBase(int (&values)[kVrsSatCount], const VrsSatSet& members, int d)
{
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (members.Contains(s)) values[s] += d;
    }
}

// Adding the size keeps the dividend from going negative for ages up to 16: index 2 at age 5 gives
// 13.
int Older(int index, int age) { return (index - age + kAsfHistorySize) % kAsfHistorySize; }

}  // namespace

void AsfHistoryEntry::SetStatus(int v)
{
    const unsigned word = static_cast<unsigned>(v);
    for (VrsSatSet& set : status) set = VrsSatSet(word, word);
}

void AsfHistoryEntry::Clear()
{
    // The values stay, since comparisons read them only for satellites in the sets.
    for (int b = 0; b < kVrsMaxBases; ++b) {
        setsL1[b] = VrsSatSet();
        setsL2[b] = VrsSatSet();
    }
    SetStatus(0);
}

void AsfHistoryEntry::Store(const VrsSatSet setsL1In[kVrsMaxBases], const VrsSatSet setsL2In[kVrsMaxBases],
                            const VrsStateSpace& space)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        setsL1[b] = setsL1In[b];
        setsL2[b] = setsL2In[b];
    }
    std::memcpy(valuesL1, space.fixedIntL1, sizeof valuesL1);
    std::memcpy(valuesL2, space.fixedIntL2, sizeof valuesL2);
    SetStatus(-1);
}

int AsfHistoryEntry::CompareHalf(const AsfHistoryEntry& newer, int signal, int half)
{
    VrsSatSet* sets = signal == 0 ? setsL1 : setsL2;
    const VrsSatSet* newerSets = signal == 0 ? newer.setsL1 : newer.setsL2;
    int (*values)[kVrsSatCount] = signal == 0 ? valuesL1 : valuesL2;
    const int (*newerValues)[kVrsSatCount] = signal == 0 ? newer.valuesL1 : newer.valuesL2;
    VrsSatSet& satsAligned = status[signal];
    VrsSatSet& basesAligned = status[2 + signal + 2 * half];
    int matches = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSatSet common = HalfOf(VrsSatSetBoth(sets[b], newerSets[b]), half);
        // A single common satellite could only fix the base's shift and would leave nothing to
        // check.
        if (common.Count() < 2) continue;
        const VrsSatSet baseHalf = HalfOf(sets[b], half);
        if (!HalfOf(satsAligned, half).Empty()) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (!common.Contains(s) || !satsAligned.Contains(s)) continue;
                if (basesAligned.Contains(b)) {
                    if (newerValues[b][s] != values[b][s]) return -1;
                    ++matches;
                    continue;
                }
                // The first aligned satellite sets the base's shift, which moves all of the base's
                // satellites in this half; later ones must then match exactly.
                ShiftBase(values[b], baseHalf, newerValues[b][s] - values[b][s]);
                basesAligned.Insert(b);
            }
        }
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!common.Contains(s) || satsAligned.Contains(s)) continue;
            const int d = newerValues[b][s] - values[b][s];
            if (!basesAligned.Contains(b)) {
                ShiftBase(values[b], baseHalf, d);
                basesAligned.Insert(b);
            } else {
                // The base is already aligned, so the difference belongs to the satellite and
                // moves it in every base that has it. If a base holds 10 and 20 against newer 12
                // and 25, the base shift of 2 gives 12 and 22, and the second satellite then moves
                // by 3.
                for (int other = 0; other < kVrsMaxBases; ++other) {
                    if (sets[other].Contains(s)) values[other][s] += d;
                }
            }
            satsAligned.Insert(s);
        }
    }
    return matches;
}

int AsfHistoryEntry::Compare(const AsfHistoryEntry& newer)
{
    int sum = 0;
    bool contradicts = false;
    for (int signal = 0; signal < 2; ++signal) {
        for (int half = 0; half < 2; ++half) {
            const int rc = CompareHalf(newer, signal, half);
            if (rc < 0)
                contradicts = true;
            else
                sum += rc;
        }
    }
    return contradicts ? -1 : sum;
}

bool AsfHistoryEntry::DropSatellites(int base, const VrsSatSet& l1, const VrsSatSet& l2)
{
    if (base < 0 || base >= kVrsMaxBases) return false;
    setsL1[base] = VrsSatSetMinus(setsL1[base], l1);
    setsL2[base] = VrsSatSetMinus(setsL2[base], l2);
    return true;
}

AsfHistory::AsfHistory()
{
    for (AsfHistoryEntry& e : entries) e.Clear();
}

int AsfHistory::PushAndCheck(const VrsSatSet setsL1[kVrsMaxBases], const VrsSatSet setsL2[kVrsMaxBases],
                             const VrsStateSpace& space)
{
    index = (index + 1) % kAsfHistorySize;
    const AsfHistoryEntry& newest = entries[index];
    entries[index].Store(setsL1, setsL2, space);
    int agreeing = 0;
    for (int age = 1; age < kAsfHistorySize; ++age) {
        AsfHistoryEntry& older = entries[Older(index, age)];
        older.SetStatus(0);
        const int rc = older.Compare(newest);
        if (rc < 0) {
            VrsLogMessage(VrsFormat("\nWrong asf: %d\n", age), false);
            for (int a = age; a < kAsfHistorySize; ++a) entries[Older(index, a)].Clear();
            return -1;
        }
        // Zero means nothing could be checked, which neither counts as agreement nor ends the
        // walk.
        if (rc > 0) ++agreeing;
    }
    return agreeing;
}
