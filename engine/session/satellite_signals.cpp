/*
 * Gives each satellite signal a carrier wavelength and a code-range sigma. The sigma starts as a
 * sum of correction and orbit terms, is multiplied by smoothing and signal-strength factors, and
 * takes handheld penalties last, so those are never scaled. The only state is the caller's
 * SigmaMaxima, which grows as observations pass, so a sigma depends on the observations weighted
 * before it.
 */
#include "session/satellite_signals.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "foundation/user_range_accuracy.h"

namespace {

using gnss::kSpeedOfLight;

constexpr double kSbasLoadedSigma = 30.0;        // m, satellites without full SBAS corrections
constexpr double kSbasCorrectedOrbit = 2.0;      // m
constexpr double kPreciseOrbit = 1.0;            // m
constexpr uint8_t kHandheldWeakFlag = 0x10;
constexpr uint8_t kHandheldPoorFlag = 0x08;
constexpr double kHandheldWeakSigma = 400.0;     // m
constexpr double kHandheldPoorSigma = 25.0;      // m
constexpr uint8_t kHandheldSnrFloor = 30;
constexpr double kHandheldSnrStep = 30.0;        // m per unit below the floor

// Base sigma by the SBAS corrections applied to the satellite.
double CorrectionSigma(int sbasLevel)
{
    switch (sbasLevel) {
    case kSbasFast: return 22.0;
    case kSbasIonoOnly: return 8.0;
    case kSbasFastAndIono: return 5.0;
    default: return 25.0;
    }
}

// Sigma of the satellite position by where it came from.
double OrbitSigma(int positionSource, int accuracyIndex)
{
    // Only source 0 reads the accuracy index; the other sources get a fixed sigma.
    if (positionSource == 0) return UserRangeAccuracy(accuracyIndex);
    return positionSource == kSourceSbasCorrected ? kSbasCorrectedOrbit : kPreciseOrbit;
}

double HandheldPenalty(const ObsValue& obs)
{
    double sigma = 0.0;
    // The weak flag outranks the poor one: with both set, 400 m is added, not 425.
    if (obs.flags & kHandheldWeakFlag)
        sigma += kHandheldWeakSigma;
    else if (obs.flags & kHandheldPoorFlag)
        sigma += kHandheldPoorSigma;
    // The floor itself adds nothing; a value of 28 adds 60 m and 0 adds 900 m.
    if (obs.snr <= kHandheldSnrFloor) sigma += (kHandheldSnrFloor - obs.snr) * kHandheldSnrStep;
    return sigma;
}

} // namespace

double SignalWavelength(SatNumber sat, int signal, int gloChannel)
{
    if (signal != 0 && signal != 1) return 0.0;
    if (!sat.IsGlonass()) return signal == 0 ? gnss::kLambdaL1 : gnss::kLambdaL2;
    const double f1 = gnss::kGloL1Base + gloChannel * gnss::kGloL1Step;
    return kSpeedOfLight / (signal == 0 ? f1 : f1 * gnss::kGloL2OverL1);
}

bool IsHandheldReceiver(const char* receiverType)
{
    return text::StartsWithNoCase(receiverType, "PS6") || text::StartsWithNoCase(receiverType, "PocketSurvey 6");
}

double CodeSigma(const SatObs& sat, const ObsValue& obs, bool positioned, bool sbasLoaded, bool handheld,
                 SigmaMaxima& maxima)
{
    double sigma = 0.0;
    if (positioned) {
        sigma = CorrectionSigma(sat.sbasLevel) + OrbitSigma(sat.positionSource, sat.accuracy);
        if (sbasLoaded && sat.sbasLevel != kSbasFastAndIono) sigma += kSbasLoadedSigma;
        // The maximum is raised before the division, which keeps the factor at 1 or more. A base
        // of 40 m with count 15 against 30 becomes 80 m; a count of 0 is weighted like 1.
        maxima.smoothing = std::max(maxima.smoothing, obs.correctionCount);
        sigma *= obs.correctionCount != 0 ? static_cast<double>(maxima.smoothing) / obs.correctionCount
                                          : maxima.smoothing;
        maxima.snr = std::max(maxima.snr, obs.snr);
        sigma *= obs.snr != 0 ? std::sqrt(static_cast<double>(maxima.snr) / obs.snr) : std::sqrt(maxima.snr);
    }
    // Outside the positioned branch, so an unpositioned receiver that is not handheld returns 0.
    if (handheld) sigma += HandheldPenalty(obs);
    return sigma;
}
