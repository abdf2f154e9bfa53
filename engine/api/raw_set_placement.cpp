/*
 * Estimates where a raw file set was recorded, and how well satellites cover it, from its code
 * measurements and separately supplied navigation sets. Place first gathers ephemerides into a
 * FormatConverterJob, then walks the epochs in the time window, has the job solve each one and
 * reduces the solutions to medians. The order matters, since satellites can only be placed once
 * the ephemerides are loaded. NepSharedAboveMask runs the same pass on two sets and intersects
 * their satellites epoch by epoch.
 */
#include "nep/raw_set_placement.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "convert/format_converter_job.h"
#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "foundation/geometry.h"
#include "foundation/xyz.h"
#include "input/spp_solver.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "foundation/sat_number.h"

namespace {

using FileHandle = std::unique_ptr<FormatFile, void (*)(FormatFile*)>;

void DeleteSet(FormatFile* file)
{
    if (file != nullptr) NepDeleteObject(NEP_RAW_FILE_SET, file);
}

// Only creates the object and names its B file; opening is left to the caller. The handle is null
// when creation failed, and otherwise deletes the set when it goes out of scope.
FileHandle OpenSet(const char* bFile)
{
    FileHandle file(AsFormatFile(NepCreateObject(NEP_RAW_FILE_SET)), DeleteSet);
    if (file) file->SetFileName(NEP_FILE_B, bFile);
    return file;
}

bool HasFirstCode(const SatObs& s)
{
    for (int k = 0; k < s.UsedValues(); ++k) {
        if (s.obs[k].code[0] == '1' && s.obs[k].HasCodeMeasurement()) return true;
    }
    return false;
}

// Both ends are inclusive, and an invalid bound leaves its side open, so two invalid bounds accept
// every epoch.
bool InWindow(const GpsTime& t, const GpsTime& from, const GpsTime& to)
{
    return !(from.IsValid() && t < from) && !(to.IsValid() && to < t);
}

// Takes a copy, so sorting leaves the caller's order intact; Place still pairs the axes by index
// afterwards. The input must not be empty. {1, 3, 10} gives 3 and {1, 3, 5, 10} gives 4.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// What one epoch shows: its satellites with a first-frequency code, those of
// them the ephemerides place, and those at or above the mask seen from `at`
// (null: the epoch has no position).
struct EpochCoverage {
    int covered = 0;
    int aboveMask = 0;
};

using SatBits = std::bitset<SatNumber::kMax + 1>;
// Satellites above the mask per epoch, by milliseconds since week 0.
using AboveMaskByEpoch = std::map<long long, SatBits>;

// The returned counts cover this epoch alone, while the bit sets are only added to, so the caller
// can gather a whole file in them.
EpochCoverage CountCoverage(const ObsEpoch& epoch, EphemerisStore& store, const double* at, double maskDegrees,
                            SatBits* observed, SatBits* covered, SatBits* above)
{
    EpochCoverage c;
    for (int i = 0; i < epoch.UsedSatellites(); ++i) {
        const SatObs& s = epoch.sats[i];
        // The range test comes before any bit is set, because bitset::set throws for a position
        // outside the set.
        if (s.satellite < 1 || s.satellite > SatNumber::kMax || !HasFirstCode(s)) continue;
        observed->set(s.satellite);
        double clock = 0.0;
        Xyz sat;
        if (!store.GetSatPosition(s.satellite, epoch.time, &sat, nullptr, &clock, nullptr, nullptr, nullptr, false,
                                  nullptr, nullptr))
            continue;
        covered->set(s.satellite);
        ++c.covered;
        // Without a position no elevation can be formed, so the satellite counts as covered but
        // not as above the mask.
        if (at != nullptr &&
            ComputeElevation(at[0], at[1], at[2], sat.x, sat.y, sat.z) * gnss::kRadToDeg >= maskDegrees) {
            ++c.aboveMask;
            above->set(s.satellite);
        }
    }
    return c;
}

// Rounding to milliseconds lets two receivers' slightly different times meet on one key: seconds
// 1.4996 and 1.5004 both give 1500. Week 2, second 1.5 gives 1209601500.
long long EpochKey(const GpsTime& t)
{
    return static_cast<long long>(t.GetWeek()) * 604800000LL + std::llround(t.GetSecOfWeek() * 1000.0);
}

int Place(const char* bFile, const char* const* navSets, int navCount, GpsTime from, GpsTime to, double maskDegrees,
          RawSetPlacement* out, AboveMaskByEpoch* aboveByEpoch)
{
    *out = RawSetPlacement{};
    FormatConverterJob job;
    for (int k = 0; navSets != nullptr && k < navCount; ++k) {
        // A missing or uncreatable navigation set is passed over, not reported; it just leaves
        // fewer satellites placed.
        if (navSets[k] == nullptr) continue;
        FileHandle nav = OpenSet(navSets[k]);
        if (!nav) continue;
        nav->SetDataSinks(&job.Ephemerides(), &job.AuxData());
        // The records go into the job's stores, which outlive this handle.
        nav->TransferNavData();
    }
    FileHandle file = OpenSet(bFile);
    if (!file) return -1;
    if (!file->Open()) return file->GetLastError();
    const auto epoch = std::make_unique<ObsEpoch>();
    std::vector<double> solutions[3];
    SatBits observed, covered;
    for (; file->HasEpoch(); file->NextEpoch(true)) {
        file->ReadEpoch(epoch.get(), nullptr);
        if (!InWindow(epoch->time, from, to)) continue;
        ++out->epochs;
        // What the set stored is set aside: only the codes place it here.
        epoch->hasPosition = epoch->hasClock = epoch->hasVelocity = epoch->hasQuality = 0;
        // With the flags cleared, ApproximatePosition can't return early, and the zeroed
        // coordinates keep the stored position from passing its radius test and serving as a start
        // value.
        epoch->position[0] = epoch->position[1] = epoch->position[2] = 0.0;
        job.ApproximatePosition(epoch.get(), false);
        // The solver's own verdict is used because ApproximatePosition also fills in a position
        // from an earlier solution when this epoch has none.
        const bool solved = job.Solver().ok != 0;
        SatBits above;
        const EpochCoverage c =
            CountCoverage(*epoch, job.Ephemerides(), solved ? epoch->position : nullptr, maskDegrees, &observed,
                          &covered, &above);
        if (aboveByEpoch != nullptr) (*aboveByEpoch)[EpochKey(epoch->time)] |= above;
        out->mostCovered = std::max(out->mostCovered, c.covered);
        out->mostAboveMask = std::max(out->mostAboveMask, c.aboveMask);
        if (!solved) continue;
        for (int a = 0; a < 3; ++a) solutions[a].push_back(epoch->position[a]);
    }
    file->Close();
    out->observed = static_cast<int32_t>(observed.count());
    out->covered = static_cast<int32_t>(covered.count());
    out->solved = static_cast<int32_t>(solutions[0].size());
    // Each axis takes its own median, so single bad solutions barely move the result, which need
    // not equal any one solution. The guard keeps Median from an empty list.
    for (int a = 0; a < 3 && out->solved > 0; ++a) out->xyz[a] = Median(solutions[a]);
    std::vector<double> distances;
    for (std::size_t k = 0; k < solutions[0].size(); ++k)
        distances.push_back(std::hypot(solutions[0][k] - out->xyz[0], solutions[1][k] - out->xyz[1],
                                       solutions[2][k] - out->xyz[2]));
    // Scatter is the median distance from the placed point: distances of 1, 2 and 50 give 2.
    if (!distances.empty()) out->scatter = Median(distances);
    return 0;
}

} // namespace

int NepPlaceRawSet(const char* bFile, const char* const* navSets, int navCount, GpsTime from, GpsTime to,
                   double maskDegrees, RawSetPlacement* out)
{
    if (out == nullptr || bFile == nullptr) return -1;
    return Place(bFile, navSets, navCount, from, to, maskDegrees, out, nullptr);
}

int NepSharedAboveMask(const char* baseB, const char* roverB, const char* const* navSets, int navCount, GpsTime from,
                       GpsTime to, double maskDegrees, int32_t* mostShared)
{
    if (mostShared == nullptr || baseB == nullptr || roverB == nullptr) return -1;
    *mostShared = 0;
    RawSetPlacement placed;
    AboveMaskByEpoch base, rover;
    // The first failing set ends the call with its status, leaving the shared count at 0. The
    // placement itself is only scratch here.
    if (const int s = Place(baseB, navSets, navCount, from, to, maskDegrees, &placed, &base); s != 0) return s;
    if (const int s = Place(roverB, navSets, navCount, from, to, maskDegrees, &placed, &rover); s != 0) return s;
    for (const auto& [key, sats] : rover) {
        // Only epochs present in both sets are compared. Base satellites {3, 7, 9} and rover
        // satellites {7, 9, 12} share 2.
        const auto at = base.find(key);
        if (at != base.end())
            *mostShared = std::max(*mostShared, static_cast<int32_t>((sats & at->second).count()));
    }
    return 0;
}
