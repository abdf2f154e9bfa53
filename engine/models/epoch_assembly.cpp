#include "models/epoch_assembly.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "foundation/user_range_accuracy.h"

namespace {

using gnss::kSpeedOfLight;

constexpr double kCarrierPresent = 1e-8;
constexpr double kBaseRangeSigma = 20.0;  // m
constexpr std::uint8_t kBandMarker = 128;
constexpr std::uint8_t kLossOfLockBit = 0x80;
constexpr std::uint8_t kSlipBit = 0x40;

// The first code of a family present, in the family's order of preference.
const ObsValue* FindByChoice(const SatObs& sat, int choice)
{
    static constexpr const char* kL1Ca[] = {"1C", "1 "};
    static constexpr const char* kL1P[] = {"1P", "1W", "1N", "1Y", "1M"};
    static constexpr const char* kL2P[] = {"2P", "2W", "2 ", "2N", "2Y", "2M", "2D"};
    static constexpr const char* kL2Civil[] = {"2C", "2S", "2L", "2X"};
    auto first = [&sat](const auto& codes) -> const ObsValue* {
        for (const char* c : codes) {
            if (const ObsValue* v = sat.FindObs(c)) return v;
        }
        return nullptr;
    };
    switch (choice) {
    case kGroupL1CA: return first(kL1Ca);
    case kGroupL1P: return first(kL1P);
    case kGroupL2P: return first(kL2P);
    case kGroupL2Civil: return first(kL2Civil);
    default: return nullptr;
    }
}

std::uint8_t GroupFlags(std::uint8_t flags)
{
    return static_cast<std::uint8_t>(((flags & 0xFC) << 3) | ((flags >> 1) & 0x10));
}

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The block's time, empty sets and counts, and the receiver position the
// epoch carries (the plain one).
void StartBlock(const ObsEpoch& epoch, int receiver, EpochBlock* block)
{
    block->receiver = receiver;
    // A damaged time gives no time rather than an undefined conversion.
    const double ms = epoch.time.GetSecOfWeek() * 1000.0;
    block->timeMs = (ms > -2147483648.0 && ms < 2147483648.0) ? static_cast<int32_t>(ms) : -1;
    block->code1Set.Clear();
    block->carrier1Set.Clear();
    block->code2Set.Clear();
    block->carrier2Set.Clear();
    block->rowCount = 0;
    block->orderCount = 0;
    block->positionPresent = 0;
    block->positionFromFirst = 0;
    block->centreDistance = 0.0;
    if (epoch.hasPosition) {
        block->centreDistance = Norm(epoch.position);
        for (int i = 0; i < 3; ++i) block->position[i] = epoch.position[i];
        block->positionFromFirst = block->centreDistance != 0.0 ? 1 : 0;
    }
}

// One satellite as the bands see it.
struct SatView {
    const SatObs& sat;
    SatNumber number;
    int slot;
    double offset;         // satellite clock, m
    double lambda[2];      // m
    double codeOffset[2];  // satellite clock of each band's code, m
};

// A code range of the window (SBAS ranges may lie above it), minus the
// receiver's smoothing correction when it is used.
bool CodeRange(const ObsValue& v, int band, const SatView& s, bool smoothing, double* out, int32_t* smoothCount)
{
    const double range = (v.codeTime - std::trunc(v.codeTime)) * kSpeedOfLight;
    if (range < gnss::kMinPseudorange) return false;
    if (!s.number.IsSbas() && range > gnss::kMaxPseudorange) return false;
    *out = range + s.codeOffset[band] - (smoothing ? v.codeCorrection : 0.0);
    *smoothCount = v.correctionCount;
    return true;
}

// Counts bits 7 and 6 of the band's flags and gives its group bytes.
void CountFlags(const ObsValue& v, int band, const SatView& s, const EpochAssemblyOptions& o,
                SlipCounterTables& counters, std::uint8_t group[4])
{
    const std::uint8_t flags = o.adjustFlags ? o.adjustFlags(band, s.slot, s.sat, v.flags) : v.flags;
    std::uint8_t& lossCount = counters[band][0][s.slot];
    std::uint8_t& slipCount = counters[band][1][s.slot];
    if (flags & kLossOfLockBit) lossCount = static_cast<std::uint8_t>(lossCount + 1);
    if (flags & kSlipBit) slipCount = static_cast<std::uint8_t>(slipCount + 1);
    group[kGroupLossOfLockCount] = lossCount;
    group[kGroupSlipCount] = slipCount;
    group[kGroupFlags] = GroupFlags(flags);
    group[kGroupMarker] = kBandMarker;
}

// The band's code, carrier and flags into the row and the block's sets.
void AssembleBand(const ObsValue& v, int band, const SatView& s, const EpochAssemblyOptions& o,
                  SlipCounterTables& counters, EpochSatRow& row, EpochBlock* block)
{
    const auto uslot = static_cast<std::uint16_t>(s.slot);
    double& code = band == 0 ? row.code1 : row.code2;
    int32_t& smoothCount = band == 0 ? row.code1Count : row.code2Count;
    if (CodeRange(v, band, s, o.run.codeSmoothing, &code, &smoothCount))
        (band == 0 ? block->code1Set : block->code2Set).Set(uslot);
    if (std::fabs(v.phase) >= kCarrierPresent) {
        double& carrier = band == 0 ? row.carrier1 : row.carrier2;
        carrier = v.phase + s.offset / s.lambda[band];
        if (band == 1 && s.number.IsGlonass() && o.doubleGlonassL2) carrier *= 2.0;
        (band == 0 ? block->carrier1Set : block->carrier2Set).Set(uslot);
    }
    if (band == 0) row.snr = v.snr;
    CountFlags(v, band, s, o, counters, band == 0 ? row.l1Group : row.l2Group);
}

// The row of one satellite: its bands, range sigma, signal strength and place.
void AssembleRow(const SatView& s, const EpochAssemblyOptions& o, const EpochAssemblyTables& t, EpochSatRow& row,
                 EpochBlock* block)
{
    row = EpochSatRow();
    row.slot = s.slot;
    const ObsValue* l1 = FindByChoice(s.sat, o.l1Code);
    if (l1 == nullptr && o.l1Code == kGroupL1CA && o.l1CodeFromP) l1 = FindByChoice(s.sat, kGroupL1P);
    if (l1 != nullptr) AssembleBand(*l1, 0, s, o, t.counters, row, block);
    if (const ObsValue* l2 = FindByChoice(s.sat, o.l2Code)) AssembleBand(*l2, 1, s, o, t.counters, row, block);

    const bool fixedSigma = s.sat.positionSource != 0;
    row.extraSigma = fixedSigma ? kBaseRangeSigma : kBaseRangeSigma + UserRangeAccuracy(s.sat.accuracy);
    row.satClass = s.sat.positionSource;
    // 0 says the receiver gave no strength: it stays unknown rather than
    // becoming the weakest signal the model knows.
    if (row.snr != 0) row.snr = std::clamp<std::uint8_t>(row.snr, 15, 55);
    for (int k = 0; k < 3; ++k) {
        row.satPosition[k] = s.sat.satPosition[k];
        row.satVelocity[k] = s.sat.satVelocity[k];
        row.geoCorrection[k] = s.sat.geoCorrection[k];
    }
    row.azimuth = s.sat.azimuth * gnss::kDegToRad;
    row.elevation = s.sat.elevation * gnss::kDegToRad;
}

// The view of a satellite the options use; none for one left out.
std::optional<SatView> ViewOf(const SatObs& sat, const EpochAssemblyOptions& o, EphemerisStore& ephemeris)
{
    if (sat.satellite <= 0 || sat.satellite >= 96) return std::nullopt;
    const SatNumber number = SatNumber::FromNumber(sat.satellite);
    if (number.IsGlonass() && !o.run.useGlonass) return std::nullopt;
    if (number.IsSbas() && !o.run.useSbas) return std::nullopt;
    double lambda1 = kSpeedOfLight / gnss::kFreqL1;
    double lambda2 = kSpeedOfLight / gnss::kFreqL2;
    if (number.IsGlonass()) {
        const int k = ephemeris.GetGloChannel(sat.satellite);
        lambda1 = kSpeedOfLight / (gnss::kGloL1Base + k * gnss::kGloL1Step);
        lambda2 = lambda1 * 9.0 / 7.0;
    }
    const double clock = sat.satClock * kSpeedOfLight;
    // The store gives GLONASS and SBAS satellites no group delay.
    const double delay = o.groupDelays ? sat.groupDelay * kSpeedOfLight : 0.0;
    const double gamma = (gnss::kFreqL1 / gnss::kFreqL2) * (gnss::kFreqL1 / gnss::kFreqL2);
    return SatView{sat, number, SvSlotOf(number), clock, {lambda1, lambda2}, {clock - delay, clock - gamma * delay}};
}

} // namespace

int AssembleEpochBlock(const ObsEpoch& epoch, const EpochAssemblyOptions& options, const EpochAssemblyTables& tables,
                       EpochBlock* block)
{
    StartBlock(epoch, options.receiver, block);
    int rowOfSlot[kEpochSlots];
    for (int& r : rowOfSlot) r = -1;

    const int count = epoch.UsedSatellites();
    for (int i = 0; i < count && block->rowCount < EpochBlock::kMaxRows; ++i) {
        const std::optional<SatView> view = ViewOf(epoch.sats[i], options, tables.ephemeris);
        if (!view) continue;
        AssembleRow(*view, options, tables, block->rows[block->rowCount], block);
        tables.activeSats.Insert(view->slot);
        rowOfSlot[view->slot] = block->rowCount;
        ++block->rowCount;
    }

    for (int i = 0; i < tables.activeSats.count; ++i) {
        const int row = rowOfSlot[tables.activeSats.slots[i]];
        if (row >= 0) block->order[block->orderCount++] = row;
    }
    return block->orderCount;
}
