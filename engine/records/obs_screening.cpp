#include "records/obs_screening.h"

#include <cmath>

#include "foundation/constants.h"

namespace {
// Ten digits before the point, as "%14.3f" holds them; a writer carries
// larger phases of either sign by whole offsets up to that.
constexpr double kFieldLimit = 1e10;
constexpr double kSpeedOfLight = gnss::kSpeedOfLight;
} // namespace

bool FitsObservationField(double value)
{
    return std::isfinite(value) && std::fabs(value) < kFieldLimit;
}

int DropUnmeasurable(ObsValue& value)
{
    int dropped = 0;
    if (value.codeTime != 0.0 && (!FitsObservationField(value.codeTime * kSpeedOfLight) ||
                                  !FitsObservationField(value.codeCorrection))) {
        value.codeTime = 0.0;
        value.codeCorrection = 0.0;
        ++dropped;
    }
    if (value.phase != 0.0 && !FitsObservationField(value.phase)) {
        value.phase = 0.0;
        ++dropped;
    }
    return dropped;
}

int DropUnmeasurable(ObsEpoch& epoch)
{
    int dropped = 0;
    const int n = epoch.UsedSatellites();
    for (int i = 0; i < n; ++i) {
        SatObs& sat = epoch.sats[i];
        const int m = sat.UsedValues();
        for (int k = 0; k < m; ++k) dropped += DropUnmeasurable(sat.obs[k]);
    }
    return dropped;
}
