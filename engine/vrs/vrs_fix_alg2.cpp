// The second fixing algorithm's ratio filters.

#include "vrs/vrs_fix_alg2.h"

#include "vrs/vrs_log.h"

std::array<ContrastRatioFilter, kVrsSatCount> VrsFixAlg2::MakeRatioFilters()
{
    auto make = []<std::size_t... i>(std::index_sequence<i...>) {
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
