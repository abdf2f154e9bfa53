#pragma once

// The stations of one session job.  Occupations of one site name that lie
// far apart become separate stations of that name, linked in a chain in the
// order they were made.

#include <cstdint>
#include <vector>

struct PreProcStation {
    double position[3] = {};      // ECEF m
    // Rotations between ECEF and the local east-north-up frame at position,
    // row-major; toLocal's rows are east, north and up, toEcef is its transpose.
    double toEcef[9] = {};
    double toLocal[9] = {};
    char name[5] = {};            // 4 characters
    int32_t splitNumber = 0;      // stations of the name made before this one
    int32_t nextSameName = -1;    // table index; -1 at the end of the chain
    int32_t epochCount = 0;       // epochs of the occupations merged into it
    int32_t occupationCount = 1;
    int32_t epochMark = 0;
    int32_t referenceOccupation = 0;
    std::vector<int32_t> occupations;
    // Per occupation the network parameter of its x coordinate (y and z
    // follow); -1 when it has none.
    std::vector<int32_t> parameterIndices;
};

// The first four characters of two site names agree, letter case ignored
// (ASCII); a name ends early at its terminator.
bool SameSiteName(const char* a, const char* b);

class StationTable {
public:
    int32_t Count() const { return static_cast<int32_t>(stations_.size()); }
    PreProcStation& operator[](int32_t i) { return stations_[static_cast<std::size_t>(i)]; }
    const PreProcStation& operator[](int32_t i) const { return stations_[static_cast<std::size_t>(i)]; }

    // First station of the name; -1 when none.
    int32_t FindFirst(const char* name) const;
    // Along the chain of the name, the first station whose squared distance
    // from position is below maxSquaredDistance (m^2); -1 when none.
    int32_t FindNear(const char* name, const double position[3], double maxSquaredDistance) const;
    // Appends station behind the last station of its name: its split number
    // is the number of stations of the name before it, and its chain ends
    // with it.  Returns its index.
    int32_t Append(PreProcStation station);
    void Clear() { stations_.clear(); }
    // The station after i in its name's chain; -1 at the end.  Links only
    // point forward, so a walk always ends.
    int32_t NextInChain(int32_t i) const;

private:
    std::vector<PreProcStation> stations_;
};
