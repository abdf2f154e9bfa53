#include "ppp/solver_records_ppp.h"

#include <cstring>

void SatBookkeepingPpp::Clear() {
    codeTimeMs = -1;
    codeSet.Clear();
    std::memset(lock, 0, sizeof lock);
    std::memset(slip, 0, sizeof slip);
}
