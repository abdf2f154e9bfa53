/*
 * Finds, adds and clears entries in fixed-size observation records, and converts between the
 * header's two ways of listing observation types. Searches and additions return pointers into the
 * record's own arrays, or null when nothing matches or no room is left. The stored counts are
 * clamped before they bound a loop, so a negative or oversized count cannot lead outside an array.
 * The group functions build on the search by code, trying a group's codes in order of preference.
 */
#include "nep/obs_records.h"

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
    return const_cast<ObsValue*>(static_cast<const SatObs*>(this)->FindObs(c));
}

const ObsValue* SatObs::FindGroupObs(int group) const
{
    if (group < 0 || group >= kSignalGroupCount) return nullptr;
    const GroupCodes& g = kGroupCodes[group];
    // The outer loop runs over the codes, not the stored values, so preference beats storage
    // order: with 1W stored ahead of 1P, the 1P value is returned.
    for (int k = 0; k < g.count; ++k) {
        if (const ObsValue* v = FindObs(g.codes[k])) return v;
    }
    return nullptr;
}

ObsValue* SatObs::FindGroupObs(int group)
{
    return const_cast<ObsValue*>(static_cast<const SatObs*>(this)->FindGroupObs(group));
}

// Does not look for an existing entry. A second one with the same code would stay hidden behind
// the first in FindObs, so search before adding, as AddGroupObs does.
ObsValue* SatObs::AddObs(const char* c)
{
    if (c == nullptr) return nullptr;
    const int n = UsedValues();
    if (n >= kMaxValues) return nullptr;
    // The slot may still hold values from earlier use, so it is reset before the code is set.
    obs[n] = ObsValue();
    obs[n].code[0] = c[0];
    obs[n].code[1] = c[1];
    // Set from the clamped n, which also repairs a negative count: −2 is taken as 0 and becomes 1.
    obsCount = n + 1;
    return &obs[n];
}

ObsValue* SatObs::AddGroupObs(int group)
{
    if (group < 0 || group >= kSignalGroupCount) return nullptr;
    // Any code of the group will do, so a satellite that has only 1W gets no extra 1P entry.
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

// Like AddObs, this does not check for duplicates; FindSat would return only the first entry of a
// satellite added twice.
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

// Fills whichever type list is absent from the one that is present: the single list is expanded to
// three equal system lists, or the first system's list is reduced to a single one. The
// per-satellite counts go along. Nothing changes when both lists are present or both are empty.
void ObsHeader::BuildSystemObsTypes()
{
    const int n = typeCount < 0 ? 0 : typeCount > kMaxTypes ? kMaxTypes : typeCount;
    auto has = [&](char letter, char band) {
        for (int t = 0; t < n; ++t)
            if (typeLetter[t] == letter && typeBand[t] == band) return true;
        return false;
    };
    if (n > 0) {
        if (systemCount > 0) return;
        // These choose the attribute of types that do not name a code themselves. The list C1, P2,
        // L1, L2 makes civil1 true and civil2 false, which gives C1C, C2P, L1C and L2P. Band 1
        // leans to C when neither code is listed, band 2 to P.
        const bool civil1 = has('C', '1') || !has('P', '1');
        const bool civil2 = has('C', '2') && !has('P', '2');
        static const char systems[3] = {'G', 'R', 'S'};
        for (int k = 0; k < 3; ++k) {
            systemLetter[k] = systems[k];
            systemTypeCount[k] = n;
            for (int t = 0; t < n; ++t) {
                const char letter = typeLetter[t];
                const char band = typeBand[t];
                char outLetter = letter, attribute = 'P';
                // P1 and C1 both get the letter C, so only the attribute still tells them apart.
                if (letter == 'P') {
                    outLetter = 'C';
                    attribute = 'P';
                } else if (letter == 'C') {
                    attribute = 'C';
                } else if ((band == '1' && civil1) || (band == '2' && civil2)) {
                    attribute = 'C';
                }
                systemTypeLetter[k][t] = outLetter;
                systemTypeBand[k][t] = band;
                systemTypeAttribute[k][t] = attribute;
            }
        }
        systemCount = 3;
        // Types keep their index in this direction, so whole rows of counts can be copied.
        for (int sat = 0; sat <= kMaxSatNumber; ++sat)
            std::memcpy(obsCountSystem[sat], obsCountSingle[sat], sizeof obsCountSystem[sat]);
        return;
    }
    if (systemCount <= 0) return;
    const int m = systemTypeCount[0] < 0 ? 0 : systemTypeCount[0] > kMaxTypes ? kMaxTypes : systemTypeCount[0];
    int out = 0;
    for (int t = 0; t < m; ++t) {
        const char letter = systemTypeLetter[0][t];
        const char band = systemTypeBand[0][t];
        const char attribute = systemTypeAttribute[0][t];
        // Zero marks a type without a single-list equivalent. C1C becomes C1, C2P becomes P2 and
        // L2P becomes L2, while L2C is dropped.
        char single = 0;
        if (letter == 'C' && (band == '1' || band == '2') && (attribute == 'C' || attribute == 'P'))
            single = attribute;
        else if ((letter == 'L' || letter == 'D' || letter == 'S') &&
                 ((band == '1' && attribute == 'C') || (band == '2' && attribute == 'P')))
            single = letter;
        if (single == 0) continue;
        bool counted = false;
        // A type that no satellite has a count for is left out.
        for (int sat = 0; sat <= kMaxSatNumber && !counted; ++sat) counted = obsCountSystem[sat][t] != 0;
        if (!counted) continue;
        typeLetter[out] = single;
        typeBand[out] = band;
        // The column moves from t to out so that counts stay with their type once others are
        // dropped: if type 1 is skipped, type 2 and its counts land at index 1.
        for (int sat = 0; sat <= kMaxSatNumber; ++sat) obsCountSingle[sat][out] = obsCountSystem[sat][t];
        ++out;
    }
    typeCount = out;
}

double VerticalAntennaHeight(double vertical, double slant, double radius)
{
    // The slant height is the hypotenuse over the antenna radius: slant 1.0 and radius 0.6 add 0.8
    // to the vertical height. A slant no longer than the radius forms no such triangle, and the
    // vertical height is returned alone.
    if (slant != 0.0 && radius != 0.0 && slant > radius) {
        return vertical + std::sqrt(slant * slant - radius * radius);
    }
    return vertical;
}
