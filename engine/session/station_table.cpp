/*
 * Keeps stations in one vector and links those of one site name by index. A lookup scans linearly
 * for the first match and then follows the links, and appending walks the same chain to its tail.
 * Indices survive growth of the vector; references may not.
 */
#include "session/station_table.h"

#include <utility>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool SameSiteName(const char* a, const char* b)
{
    for (int i = 0; i < 4; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        // The characters matched, so both names end here; reading on would pass the terminator.
        if (a[i] == '\0') return true;
    }
    return true;
}

int32_t StationTable::FindFirst(const char* name) const
{
    for (int32_t i = 0; i < Count(); ++i)
        if (SameSiteName(stations_[static_cast<std::size_t>(i)].name, name)) return i;
    return -1;
}

int32_t StationTable::NextInChain(int32_t i) const
{
    const int32_t next = (*this)[i].nextSameName;
    return (next > i && next < Count()) ? next : -1;
}

int32_t StationTable::FindNear(const char* name, const double position[3], double maxSquaredDistance) const
{
    for (int32_t i = FindFirst(name); i >= 0; i = NextInChain(i)) {
        const double* p = (*this)[i].position;
        const double dx = p[0] - position[0];
        const double dy = p[1] - position[1];
        const double dz = p[2] - position[2];
        if (dx * dx + dy * dy + dz * dz < maxSquaredDistance) return i;
    }
    return -1;
}

int32_t StationTable::Append(PreProcStation station)
{
    const int32_t index = Count();
    // Searched before the push, so the new station cannot find itself. With a chain 2 -> 5 and
    // index 7, the walk stops at 5 with split number 2, and 5 then links to 7.
    int32_t last = FindFirst(station.name);
    station.splitNumber = 0;
    station.nextSameName = -1;
    if (last >= 0) {
        station.splitNumber = 1;
        for (int32_t next = NextInChain(last); next >= 0; next = NextInChain(last)) {
            last = next;
            ++station.splitNumber;
        }
        (*this)[last].nextSameName = index;
    }
    stations_.push_back(std::move(station));
    return index;
}
