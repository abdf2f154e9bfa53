/*
 * Computes the variance given to each code and carrier measurement from signal strength,
 * elevation, smoothing count and quality flags. The constructor turns the solver settings into a
 * flag word and squared sigmas once, so changed settings need a new MeasWeighting. A variance is
 * receiver noise scaled by signal strength plus multipath scaled by elevation, with fixed
 * penalties added on top. The Add methods accumulate into the caller's variance, which must
 * therefore hold a value beforehand.
 */
#include "models/measurement_weighting.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "foundation/saturated_int.h"
#include "models/solver_settings.h"

namespace {

constexpr double kElevScale = 15.0 * gnss::kDegToRad;
constexpr double kLowElevation = 0.34;  // rad; below it the sine model steepens
constexpr int kGlonassPenaltyFirst = 64;
constexpr int kGlonassPenaltyLast = 94;
constexpr double kGlonassCarrierVar = 0.0004;
constexpr double kHandheldSnrLimit = 34;
// Indexed by the two-bit code quality of the group flags, so four entries cover every value.
constexpr double kCodeQualityPenalty[4] = {0.0, 25.0, 400.0, 400.0};

double ClampElevation(double el) { return std::clamp(el, 1e-9, gnss::kHalfPi); }

bool Yes(char c) { return c == 'Y' || c == 'y'; }

// An unknown strength (0) is no evidence of a weak signal.
bool WeakSignal(std::uint8_t snr) { return snr != 0 && snr < kHandheldSnrLimit; }

} // namespace

// Falls smoothly from 3.5 at the horizon to about 1.92 at 15 degrees and nearly 1 at the zenith.
double ElevWeightExp(double el) { return 1.0 + 2.5 * std::exp(-ClampElevation(el) / kElevScale); }

double ElevWeightExpRoot(double el) { return std::sqrt(1.0 + 7.5 * std::exp(-ClampElevation(el) / kElevScale)); }

// s is the sine of the cutoff elevation. The extra factor is 1 at 0.34 rad, so the curve has no
// jump there, and it reaches 16 at 0.17 rad.
double ElevWeightSin(double el, double s)
{
    double w = s / std::sin(el + 1e-9);
    if (el < kLowElevation) {
        const double q = kLowElevation / el;
        w *= q * q * q * q;
    }
    return w;
}

double SnrWeight(std::uint8_t snr, std::uint8_t ref, double el)
{
    int value = snr;
    // An unknown strength is replaced by one modelled from elevation: 55 at the zenith, about 46
    // at 30 degrees.
    if (value == 0) value = 25 + SaturatedInt(30.0 * std::sqrt(std::sin(el)), 0);
    // The clamp bounds the weight: against a reference of 50, a strength of 40 gives 10, and
    // anything from 55 up gives about 0.32.
    value = std::clamp(value, 15, 55);
    // The tenth is the single-precision one the model was tuned with.
    return std::pow(10.0, static_cast<double>(static_cast<int>(ref) - value) * static_cast<double>(0.1f));
}

double AgeWeight(double n, double interval)
{
    // A negative count means no reduction. Otherwise the weight falls from 1 at zero to one half
    // when n equals interval, and stops falling at 255.
    if (n < 0.0) return 1.0;
    return 1.0 / (std::min(n, 255.0) / interval + 1.0);
}

int MakeWeightFlags(const SolverSettings& s)
{
    int flags = 0;
    // Strength, smoothing and penalties need the supplementary data switch; elevation weighting
    // and the remaining flags do not.
    const bool supp = s.useSupplementaryData != 0;
    if (supp && Yes(s.supp.snrInformation)) flags |= kWeightSnr;
    if (Yes(s.supp.multipathByElevation)) flags |= kWeightElevation;
    if (supp && Yes(s.supp.codeSmoothing)) flags |= kWeightSmoothing;
    if (supp) flags |= kWeightPenalties;
    if (s.supp.cycleSlipWarning == 2) flags |= kWeightSlipWarning;
    if (s.useNewCovariation) flags |= kWeightNewCovariation;
    if (s.useNewSnrZ) flags |= kWeightSnrZ;
    if (s.useNewSnrZP2) flags |= kWeightSnrZP2;
    if (s.handheld1) flags |= kWeightHandheld1;
    if (s.handheld2) flags |= kWeightHandheld2;
    return flags;
}

// Both code sigmas are scaled by the L1 constant, the second band's too, while the carrier sigmas
// are only squared. The small angle added to the mask keeps the sine above zero for a mask of 0,
// which would otherwise cancel the multipath term in ElevWeightSin.
MeasWeighting::MeasWeighting(const SolverSettings& s, const NoiseLevels& levels)
    : flags(MakeWeightFlags(s)),
      sinCutoff(std::sin(s.main.elevationMask * gnss::kDegToRad + 1e-9)),
      code1MultipathVar(s.supp.code1Sigma * s.supp.code1Sigma * gnss::kInvLambdaL1Sq),
      code2MultipathVar(s.supp.code2Sigma * s.supp.code2Sigma * gnss::kInvLambdaL1Sq),
      carrier1MultipathVar(s.supp.carr1Sigma * s.supp.carr1Sigma),
      carrier2MultipathVar(s.supp.carr2Sigma * s.supp.carr2Sigma),
      noiseInterval(s.supp.noiseCorrelation),
      multipathInterval(s.supp.multipathCorrelation),
      noise(levels)
{
}

namespace {

// SNR reference of a band: 50 dB-Hz (30 with the new covariation), 13 lower
// for GPS when the band's Z-mode switch is on.
std::uint8_t SnrReference(int flags, int slot, int zFlag)
{
    // The lowest reference is 30 - 13 = 17, so the cast below cannot wrap. Taking 13 off
    // multiplies the noise by about 0.05 at the same strength.
    const int d = (slot < 32 && (flags & zFlag)) ? 13 : 0;
    return static_cast<std::uint8_t>(((flags & kWeightNewCovariation) ? 30 : 50) - d);
}

double CarrierVariance(const MeasWeighting& w, const EpochSatRow& row, int slot, int band)
{
    double noise = band == 0 ? w.noise.carrier1 : w.noise.carrier2;
    if (w.flags & kWeightSnr) {
        noise *= SnrWeight(row.snr, SnrReference(w.flags, slot, band == 0 ? kWeightSnrZ : kWeightSnrZP2),
                           row.elevation);
        // Tests the strength as received, not the modelled substitute, so an unknown one never
        // gets this factor.
        if (band == 0 && (w.flags & kWeightHandheld1) && WeakSignal(row.snr)) noise *= 10.0;
    }
    double multipath = band == 0 ? w.carrier1MultipathVar : w.carrier2MultipathVar;
    if (w.flags & kWeightElevation)
        multipath *= (w.flags & kWeightNewCovariation) ? ElevWeightExpRoot(row.elevation)
                                                        : ElevWeightSin(row.elevation, w.sinCutoff);
    double var = noise + multipath;
    if (slot >= kGlonassPenaltyFirst && slot <= kGlonassPenaltyLast) var += kGlonassCarrierVar;
    return var;
}

} // namespace

void MeasWeighting::AddL1Variance(const EpochSatRow& row, int slot, double* var) const
{
    *var += CarrierVariance(*this, row, slot, 0);
}

void MeasWeighting::AddL2Variance(const EpochSatRow& row, int slot, double* var) const
{
    *var += CarrierVariance(*this, row, slot, 1);
}

double MeasWeighting::CodeVariance(const EpochSatRow& row, int slot, int band) const
{
    double n = band == 0 ? noise.code1 : noise.code2;
    if (flags & kWeightSnr) {
        n *= SnrWeight(row.snr, SnrReference(flags, slot, band == 0 ? kWeightSnrZ : kWeightSnrZP2), row.elevation);
        if (band == 0 && (flags & kWeightHandheld1) && WeakSignal(row.snr)) n *= 10.0;
    }
    double multipath = band == 0 ? code1MultipathVar : code2MultipathVar;
    if (flags & kWeightElevation)
        multipath *= (flags & kWeightNewCovariation) ? ElevWeightExp(row.elevation)
                                                      : ElevWeightSin(row.elevation, sinCutoff);
    double extra = 0.0;
    // Noise and multipath shrink with the smoothing count at their own rates, since each has its
    // own interval.
    if (flags & kWeightSmoothing) {
        const double count = band == 0 ? row.code1Count : row.code2Count;
        n *= AgeWeight(count, noiseInterval);
        multipath *= AgeWeight(count, multipathInterval);
        // Young smoothing gets a further variance that fades with the count: 100 at 0, about 37 at
        // 5 and 17 at 9, each times the L1 scale, then nothing from 10 on.
        if (count >= 0.0 && count < 10.0) extra = std::exp(-0.2 * count) * 100.0 * gnss::kInvLambdaL1Sq;
    }
    double var = n + multipath + extra;
    if (flags & kWeightPenalties) {
        const std::uint8_t groupFlags = band == 0 ? row.l1Group[kGroupFlags] : row.l2Group[kGroupFlags];
        // Raising quality 1 to 2 lifts the penalty from 25 to 400.
        int quality = (groupFlags >> 6) & 3;
        // Only the first code is raised for the handheld receiver.
        if (quality == 1 && band == 0 && (flags & kWeightHandheld2)) quality = 2;
        var += kCodeQualityPenalty[quality];
    }
    return var;
}

void MeasWeighting::AddListPenalty(const SvSet& questionable, const SvSet& slipWarned, const EpochSatRow&, int slot,
                                   double* var) const
{
    const auto u = static_cast<std::uint16_t>(slot);
    // The questionable set takes precedence: a slot in both sets gets 4, or 104 with the second
    // handheld flag, and not the slip warning's 0.25 as well.
    if (questionable.Test(u)) {
        *var += 4.0;
        if (flags & kWeightHandheld2) *var += 100.0;
    } else if ((flags & kWeightSlipWarning) && slipWarned.Test(u)) {
        *var += 0.25;
    }
}
