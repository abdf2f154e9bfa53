/*
 * Builds the linear rows that tie one base's observations to the filter states. Prepare has to
 * come first: it fixes the row satellites, shapes and zeroes H and copies the residuals. The
 * builders ending in At then look up the column indices in the state space and hand them to
 * BuildCarrierRows or BuildCodeRows, which write the columns peculiar to the observable and leave
 * the rest to SharedColumns. Rows follow ascending satellite index, and a column inside a
 * per-satellite block follows the satellite's ordinal in that block's set, so the per-row inputs
 * must keep the same order.
 */
#include "vrs/vrs_design.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/constants.h"

namespace {

constexpr int kMinGloChannel = -7;
constexpr int kMaxGloChannel = 13;

// Indices from kVrsFirstGloIndex upwards are GLONASS; everything below is handled with the GPS
// frequencies.
bool IsGlonass(int svId) { return svId >= kVrsFirstGloIndex; }

}  // namespace

// On false the factor is left unwritten, so the caller must test the result before using it.
bool VrsCyclesPerMetre(int svId, int signal, const VrsGloChannels* channels, double* factor)
{
    if (svId < 0 || svId >= kVrsSatCount) return false;
    if (!IsGlonass(svId)) {
        *factor = signal == 0 ? gnss::kInvLambdaL1 : 1.0 / gnss::kLambdaL2;
        return true;
    }
    if (channels == nullptr) return false;
    // The table starts at the first GLONASS satellite, hence the offset.
    const std::int32_t k = (*channels)[static_cast<unsigned>(svId - kVrsFirstGloIndex)];
    if (k < kMinGloChannel || k > kMaxGloChannel) return false;
    // The carrier in whole hertz, as the channel plan defines it: every term
    // is a whole number, so the sum is exact.
    const double f1 = gnss::kGloL1Base + k * gnss::kGloL1Step;
    *factor = signal == 0 ? f1 / gnss::kSpeedOfLight : gnss::kGloL2OverL1 * f1 / gnss::kSpeedOfLight;
    return true;
}

// For GPS L2 the factor is about 1.647, so a delay of 2 m on L1 counts as about 3.29 m on L2.
double VrsIonoSignalFactor(int svId, int signal)
{
    if (signal == 0) return 1.0;
    return IsGlonass(svId) ? gnss::kGammaGlo : gnss::kGammaGps;
}

double VrsShellSlantFactor(double elevationRad)
{
    // 6378137 / 6728137, as the network's ionosphere model has always used it.
    constexpr double kShellRatio = 0.9479796561811984;
    // At the zenith the cosine is 0 and the factor is 1; at the horizon it reaches about 3.14. The
    // ratio is below 1, so the root never gets to zero.
    const double c = kShellRatio * std::cos(elevationRad);
    return 1.0 / std::sqrt(1.0 - c * c);
}

void VrsDesign::Prepare(const VrsSatSet& obs, int states, const double* values)
{
    const int n = obs.Count();
    VRS_CHECK(n <= kVrsMaxRows, "rows <= 24", kVrsDesignUnit, 1);
    VRS_CHECK(states >= 0 && states <= kVrsMaxStates, "states <= 1888", kVrsDesignUnit, 2);
    rowSats = obs;
    H.Resize(static_cast<unsigned>(n), static_cast<unsigned>(states));
    // The builders write only the columns that apply to a row, so every other entry relies on this
    // fill.
    std::fill(H.begin(), H.begin() + static_cast<std::ptrdiff_t>(n) * states, 0.0);
    residuals.Resize(static_cast<std::size_t>(n));
    residuals.CopyFrom(values);
}

// Skipping negative columns lets the builders pass the index of an absent single state without
// testing it. It does not cover an offset added to a negative start, which can come out as a real
// column.
void VrsDesign::Set(int row, int column, double value)
{
    if (column < 0) return;
    H(static_cast<unsigned>(row), static_cast<unsigned>(column)) = value;
}

void VrsDesign::SharedColumns(const VrsSatSet& obs, bool orbitFour, const VrsSatSet& orbitSats, int orbitStart,
                              bool hasPosRes, int posResIndex, bool tropoOn, int tropoIndex, int clockIndex,
                              const double* tropoMap, const double* orbitPartials, const double* posPartials,
                              const double* factor)
{
    int row = 0;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!obs.Contains(s)) continue;
        const double f = factor[row];
        // Partials come in threes per row, so row 2 starts at element 6.
        const double* orbit = orbitPartials + 3 * row;
        if (orbitSats.Contains(s)) {
            if (orbitFour) {
                // Each satellite owns four neighbouring columns: with a start of 100, the
                // satellite of ordinal 2 has 108 to 110 for the axes and 111 for the fourth state,
                // which takes the bare factor.
                const int o = orbitStart + 4 * orbitSats.Ordinal(s);
                for (int k = 0; k < 3; ++k) Set(row, o + k, orbit[k] * f);
                Set(row, o + 3, f);
            } else {
                Set(row, orbitStart + orbitSats.Ordinal(s), f);
            }
        }
        if (tropoOn) Set(row, tropoIndex, tropoMap[row] * f);
        Set(row, clockIndex, f);
        // The flag is needed besides the check in Set: with an index of -1, k = 1 would give
        // column 0 and overwrite another state's entry.
        for (int k = 0; hasPosRes && k < 3; ++k) Set(row, posResIndex + k, posPartials[3 * row + k] * f);
        ++row;
    }
}

// Writes the ambiguity and ionosphere columns in cycles and keeps each row's cycles per metre for
// SharedColumns. A float ambiguity is a state of its own with coefficient 1, while a fixed one is
// represented by a satellite term plus the receiver term of its constellation.
void VrsDesign::BuildCarrierRows(const VrsSatSet& obs, const VrsSatSet& floatSet, int floatStart,
                                 const VrsSatSet& ionoSet, int ionoStart, bool orbitFour, const VrsSatSet& orbitSats,
                                 int orbitStart, bool hasPosRes, int posResIndex, bool tropoOn, int tropoIndex,
                                 int clockIndex, const double* tropoMap, const double* orbitPartials,
                                 const double* posPartials, const double* ionoCoeffs, const VrsSatSet& fixedSet,
                                 int recIndexGps, int recIndexGlo, const int totalFixed[64], int satStart,
                                 int signal)
{
    double factor[kVrsMaxRows];
    int row = 0;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!obs.Contains(s)) continue;
        VRS_CHECK(row < kVrsMaxRows, "rows <= 24", kVrsDesignUnit, 3);
        const bool known = VrsCyclesPerMetre(s, signal, gloChannels, &factor[row]);
        VRS_CHECK(known, "carrier row of a satellite without a wavelength", kVrsDesignUnit, 4);
        const double f = factor[row];
        if (floatSet.Contains(s)) Set(row, floatStart + floatSet.Ordinal(s), 1.0);
        if (fixedSet.Contains(s)) {
            // Satellite terms exist only for satellites with a positive fixed count, packed in
            // ascending order. If satellites 3, 7 and 12 have counts, satellite 12 gets satStart +
            // 2. The counts must agree with the fixed sets, or the row lands on another
            // satellite's term.
            int satTerm = satStart;
            for (int t = 0; t < s; ++t) satTerm += totalFixed[t] > 0;
            Set(row, satTerm, 1.0);
            Set(row, IsGlonass(s) ? recIndexGlo : recIndexGps, 1.0);
        }
        // The sign is negative because the ionosphere advances the carrier phase by as much as it
        // delays the code; the metre coefficient is turned into cycles by f.
        if (ionoSet.Contains(s))
            Set(row, ionoStart + ionoSet.Ordinal(s), -ionoCoeffs[row] * f * VrsIonoSignalFactor(s, signal));
        ++row;
    }
    SharedColumns(obs, orbitFour, orbitSats, orbitStart, hasPosRes, posResIndex, tropoOn, tropoIndex, clockIndex,
                  tropoMap, orbitPartials, posPartials, factor);
}

// Code rows stay in metres, so the shared columns get a factor of 1 and no wavelength is needed.
// There are no ambiguity columns, and the ionosphere enters with a positive sign. Without withIono
// its columns stay zero.
void VrsDesign::BuildCodeRows(const VrsSatSet& obs, const VrsSatSet& ionoSet, int ionoStart, bool orbitFour,
                              const VrsSatSet& orbitSats, int orbitStart, bool hasPosRes, int posResIndex,
                              bool tropoOn, int tropoIndex, int clockIndex, bool codeBiasOn, int codeBiasIndex,
                              const double* tropoMap, const double* orbitPartials, const double* posPartials,
                              const double* ionoCoeffs, bool withIono, int signal)
{
    double unit[kVrsMaxRows];
    int row = 0;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!obs.Contains(s)) continue;
        VRS_CHECK(row < kVrsMaxRows, "rows <= 24", kVrsDesignUnit, 3);
        unit[row] = 1.0;
        if (withIono && ionoSet.Contains(s))
            Set(row, ionoStart + ionoSet.Ordinal(s), ionoCoeffs[row] * VrsIonoSignalFactor(s, signal));
        // The receiver's L2 code bias relative to L1; L1 codes carry none.
        if (signal != 0 && codeBiasOn) Set(row, codeBiasIndex, 1.0);
        ++row;
    }
    SharedColumns(obs, orbitFour, orbitSats, orbitStart, hasPosRes, posResIndex, tropoOn, tropoIndex, clockIndex,
                  tropoMap, orbitPartials, posPartials, unit);
}

namespace {

// The position residual columns need both the global switch and the base's membership.
bool HasPosRes(const VrsStateSpace& space, int base) { return space.posResOn && space.posResBases.Contains(base); }

}  // namespace

void VrsDesign::BuildCarrierRowsAt(const VrsStateSpace& space, int base, int signal, const VrsRowModel& model)
{
    // The base indexes the per-base arrays just below, so it is checked first.
    VRS_CHECK(VrsValidBase(base), "base < 16", kVrsDesignUnit, 5);
    BuildCarrierRows(rowSats, space.FloatSets(signal)[base], signal == 0 ? space.n1Start[base] : space.n2Start[base],
                     space.ionoSats[base], space.ionoStart[base], space.orbitFourStates, space.orbitSats,
                     space.orbitStart, HasPosRes(space, base), space.PosResIndex(base), space.tropoOn,
                     space.TropoIndex(base), space.ClockIndex(base), model.tropoMap, model.orbitPartials,
                     model.posPartials, model.ionoCoeffs, space.FixedSets(signal)[base],
                     space.RecTermIndex(signal, base, kVrsHalfGps), space.RecTermIndex(signal, base, kVrsHalfGlo),
                     space.TotalFixed(signal), signal == 0 ? space.satL1Start : space.satL2Start, signal);
}

// The satellites come from rowSats, so the model arrays must hold one entry per row of the last
// Prepare.
void VrsDesign::BuildCodeRowsAt(const VrsStateSpace& space, int base, int signal, bool withIono,
                                const VrsRowModel& model)
{
    VRS_CHECK(VrsValidBase(base), "base < 16", kVrsDesignUnit, 5);
    BuildCodeRows(rowSats, space.ionoSats[base], space.ionoStart[base], space.orbitFourStates, space.orbitSats,
                  space.orbitStart, HasPosRes(space, base), space.PosResIndex(base), space.tropoOn,
                  space.TropoIndex(base), space.ClockIndex(base), space.codeBiasOn, space.CodeBiasIndex(base),
                  model.tropoMap, model.orbitPartials, model.posPartials, model.ionoCoeffs, withIono, signal);
}
