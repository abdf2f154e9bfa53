/*
 * Finds, adds and clears the values of an observation epoch: satellites in a fixed array, and in
 * each satellite a fixed array of values keyed by a two-character code. A signal group is a list
 * of codes in order of preference, and a group lookup tries them one by one through FindObs. The
 * add methods append behind the used count and return null when the array is full. The counts are
 * clamped before use, so a stored count out of range cannot index outside an array.
 */
#include "formats/obs_records.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// Preference order of each signal group; the first code is also the code of
// an entry a reader adds for the group.
struct GroupCodes {
    int count;
    const char* codes[7];
};

constexpr GroupCodes kGroupCodes[kSignalGroupCount] = {
    {2, {"1C", "1 "}},
    {5, {"1P", "1W", "1N", "1Y", "1M"}},
    {7, {"2P", "2W", "2 ", "2N", "2Y", "2M", "2D"}},
    {4, {"2C", "2S", "2L", "2X"}},
};

int Clamp(int n, int max)
{
    if (n < 0) return 0;
    return n > max ? max : n;
}

} // namespace

const char* SignalGroupNewCode(int group)
{
    if (group < 0 || group >= kSignalGroupCount) return nullptr;
    return kGroupCodes[group].codes[0];
}

int SatObs::UsedValues() const { return Clamp(obsCount, kMaxValues); }

const ObsValue* SatObs::FindObs(const char* c) const
{
    if (c == nullptr) return nullptr;
    const int n = UsedValues();
    for (int i = 0; i < n; ++i) {
        if (obs[i].IsCode(c)) return &obs[i];
    }
    return nullptr;
}

ObsValue* SatObs::FindObs(const char* c)
{
    // The const overload does the search. Casting const away is allowed here because this overload
    // runs on a non-const object.
    return const_cast<ObsValue*>(static_cast<const SatObs*>(this)->FindObs(c));
}

const ObsValue* SatObs::FindGroupObs(int group) const
{
    if (group < 0 || group >= kSignalGroupCount) return nullptr;
    const GroupCodes& g = kGroupCodes[group];
    for (int k = 0; k < g.count; ++k) {
        if (const ObsValue* v = FindObs(g.codes[k])) return v;
    }
    return nullptr;
}

ObsValue* SatObs::FindGroupObs(int group)
{
    return const_cast<ObsValue*>(static_cast<const SatObs*>(this)->FindGroupObs(group));
}

// Appends without looking for the code first, so a second add of one code makes an entry hidden
// behind the first in FindObs. AddGroupObs does look first.
ObsValue* SatObs::AddObs(const char* c)
{
    if (c == nullptr) return nullptr;
    const int n = UsedValues();
    if (n >= kMaxValues) return nullptr;
    obs[n] = ObsValue();
    obs[n].code[0] = c[0];
    obs[n].code[1] = c[1];
    obsCount = n + 1;
    return &obs[n];
}

ObsValue* SatObs::AddGroupObs(int group)
{
    if (group < 0 || group >= kSignalGroupCount) return nullptr;
    // An entry under another code of the group counts too: a satellite that holds "2W" gets that
    // entry back and no "2P" is added.
    if (ObsValue* v = FindGroupObs(group)) return v;
    return AddObs(kGroupCodes[group].codes[0]);
}

void ObsEpoch::Clear()
{
    time = GpsTime();
    hasPosition = hasVelocity = hasClock = hasNavBlock = hasLocalVelocity = hasQuality = 0;
    for (int i = 0; i < 3; ++i) {
        position[i] = velocity[i] = navBlockA[i] = navBlockB[i] = localVelocity[i] = 0.0;
    }
    clockOffset = clockDrift = 0.0;
    navBlockValue = 0;
    navBlockFlag = 0;
    positionQuality = 0;
    // Satellites beyond the used count are cleared as well: a reader that
    // raises satCount later must not find a previous epoch's values there.
    for (SatObs& s : sats) s.Clear();
    satCount = 0;
}

int ObsEpoch::UsedSatellites() const { return Clamp(satCount, kMaxSatellites); }

SatObs* ObsEpoch::FindSat(int satellite)
{
    const int n = UsedSatellites();
    for (int i = 0; i < n; ++i) {
        if (sats[i].satellite == satellite) return &sats[i];
    }
    return nullptr;
}

SatObs* ObsEpoch::AddSat(int satellite)
{
    const int n = UsedSatellites();
    if (n >= kMaxSatellites) return nullptr;
    sats[n].Clear();
    sats[n].satellite = satellite;
    satCount = n + 1;
    return &sats[n];
}

void ObsHeader::Clear()
{
    // Plain data only (see the static_assert), so zero bytes are the empty header.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

static_assert(std::is_trivially_copyable_v<ObsHeader>, "ObsHeader is cleared with memset");

double VerticalAntennaHeight(double vertical, double slant, double radius)
{
    // The slant is the hypotenuse and the radius the horizontal leg: slant 1.3 and radius 0.5 add
    // 1.2 to the vertical height. A slant no longer than the radius forms no triangle and is
    // ignored.
    if (slant != 0.0 && radius != 0.0 && slant > radius) {
        return vertical + std::sqrt(slant * slant - radius * radius);
    }
    return vertical;
}
