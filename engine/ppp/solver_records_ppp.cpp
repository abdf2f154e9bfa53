/*
 * Puts the solver's between-epoch memory back to its starting values; table slots whose flag is
 * already zero are skipped.
 */
#include "ppp/solver_records_ppp.h"

#include <cstring>

void SatBookkeepingPpp::Clear() {
    codeTimeMs = -1;
    codeSet.Clear();
    std::memset(lock, 0, sizeof lock);
    std::memset(slip, 0, sizeof slip);
}

void SlotValueTablePpp::Clear()
{
    for (int s = 0; s < kSlots; ++s) {
        if (flag[s] == 0) continue;
        flag[s] = 0;
        for (auto& table : values) table[s][0] = table[s][1] = 0.0;
    }
}
