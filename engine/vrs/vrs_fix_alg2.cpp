// The second fixing algorithm: its ratio filters and what it reads of the
// snapshot.

#include "vrs/vrs_fix_alg2.h"

#include "vrs/vrs_log.h"

std::array<ContrastRatioFilter, kVrsSatCount> VrsFixAlg2::MakeRatioFilters()
{
    auto make = []<std::size_t... i>(std::index_sequence<i...>) {
        // The index serves only to repeat the constructor call once per satellite, so each filter
        // starts with the same smoothing.
        return std::array<ContrastRatioFilter, kVrsSatCount>{((void)i, ContrastRatioFilter(kAlg2RatioSmoothing))...};
    };
    return make(std::make_index_sequence<kVrsSatCount>{});
}

void VrsFixAlg2::ResetRatioFilters()
{
    for (ContrastRatioFilter& f : ratioFilter) {
        f.Reset(0.0);
        VrsLogMessage(ContrastRatioFilter::kResetTrace, false);
    }
}

// Extrapolates linearly: value 10 and rate 0.5 give 12 at a time difference of 4. Indexes, slot
// time and membership are not checked here; Alg2Tracked tests the last two for all slots of a
// base.
double Alg2SlotValue(const VrsState& st, int base, int slot, int s, const GpsTime& t)
{
    const VrsSmoothedSlot& v = st.filterBlocks[base].smoothed[slot];
    return v.value[s] + v.rate[s] * (t - v.time);
}

bool Alg2Tracked(const VrsState& st, int base, int s)
{
    if (base < 0 || base >= kVrsMaxBases || s < 0 || s >= kVrsSatCount) return false;
    for (const VrsSmoothedSlot& slot : st.filterBlocks[base].smoothed)
        if (!slot.time.IsValid() || !slot.set.Contains(s)) return false;
    return true;
}
