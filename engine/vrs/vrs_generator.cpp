/*
 * Ranks the bases as master for one epoch by usable satellites less a distance penalty, and
 * switches only on a clear lead. SelectMaster scores them through MasterScore, which first rejects
 * a base without data for that time. The choice persists in master between calls.
 */
#include "vrs/vrs_generator.h"

#include <algorithm>

#include "vrs/vrs_base.h"
#include "vrs/vrs_state_space.h"

namespace {

// A master needs more satellites than this above the elevation limit.
constexpr int kMinMasterSatellites = 5;
constexpr int kMasterElevationDeg = 10;
constexpr double kScorePerMetre = 0.0001;
// A new master must beat the current one by more than this.
constexpr double kMasterHysteresis = 2.0;

bool HasCurrentData(const GpsTime& t, const VrsBase& base)
{
    if (base.id == -1) return false;
    if (base.position.x == 0.0 && base.position.y == 0.0 && base.position.z == 0.0) return false;
    if (!base.processedBefore || !base.processed || !base.hasEpoch) return false;
    return base.previousTime == t && base.epoch.time == t;
}

int SatellitesAboveMask(const ObsEpoch& epoch)
{
    const int rows = epoch.UsedSatellites();
    int n = 0;
    for (int i = 0; i < rows; ++i) {
        const SatObs& so = epoch.sats[i];
        // The unsigned cast turns a negative index into a huge one, so one comparison rejects both
        // ends.
        if (static_cast<unsigned>(so.satellite) < static_cast<unsigned>(kVrsSatCount) &&
            so.elevation > kMasterElevationDeg)
            ++n;
    }
    return n;
}

} // namespace

double VrsGenerator::MasterScore(const GpsTime& t, const Xyz& vrsPos, const VrsBase& base)
{
    if (!HasCurrentData(t, base)) return kVrsNoMasterScore;
    const int n = SatellitesAboveMask(base.epoch);
    if (n <= kMinMasterSatellites) return kVrsNoMasterScore;
    // Ten kilometres cost as much as one satellite: 9 satellites at 20 km score 7.
    return n - kScorePerMetre * Norm(vrsPos - base.position);
}

void VrsGenerator::SelectMaster(const GpsTime& t, const Xyz& vrsPos, const VrsBase bases[16])
{
    double best = kVrsNoMasterScore, current = kVrsNoMasterScore;
    int candidate = -1;
    for (int i = 0; i < kVrsMaxBases; ++i) {
        const double s = MasterScore(t, vrsPos, bases[i]);
        if (i == master) current = s;
        if (s > best) {
            best = s;
            candidate = i;
        }
    }
    // An unusable or unset master leaves current at -10000, so an eligible base takes over at
    // once; when no base is eligible, the old master stays.
    if (!(best > current + kMasterHysteresis)) return;
    if (candidate != master) masterChanged = true;
    master = candidate;
}
