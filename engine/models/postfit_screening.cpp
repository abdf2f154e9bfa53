/*
 * Screens an epoch's post-fit residuals and rejects the carriers and codes that are out.
 * ScreenPostfitRows asks the engine's judge for a verdict on each row, then applies the carrier
 * part before the code part. CheckCarrier gives a carrier's verdict from its residual and the
 * change against the residuals that KeepResiduals stored an epoch earlier. A rejected carrier may
 * zero that stored residual, and 0 means "nothing to compare with" wherever residuals are read
 * here.
 */
#include "models/postfit_screening.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFirstGlonassSlot = 64;
constexpr int kLastGlonassSlot = 94;

// Returns 0 when there is nothing to compare, and leaves *stored null then, so a caller cannot
// clear a residual that was never used.
double ChangeSincePrevious(PreviousResiduals& previous, int s, double r, double** stored)
{
    *stored = nullptr;
    const auto u = static_cast<std::uint16_t>(s);
    if (r == 0.0 || !previous.sats.Test(u) || previous.excluded.Test(u)) return 0.0;
    const int k = previous.sats.IndexOf(u);
    // The set kept from the section can hold more members than the 24 stored residuals, so a high
    // rank has no value to read.
    if (k < 0 || k >= 24) return 0.0;
    if (previous.residuals[k] == 0.0) return 0.0;
    *stored = &previous.residuals[k];
    return r - previous.residuals[k];
}

using GlonassReject = std::function<void(PostfitSignal, int)>;

void TellGlonass(const GlonassReject& glonass, PostfitSignal signal, int s)
{
    // Slot 95 is a valid row slot but lies past this range, so its rejections are not passed on.
    if (s >= kFirstGlonassSlot && s <= kLastGlonassSlot) glonass(signal, s);
}

// The row's carrier rejections, added to rejections; false when an outlier
// finds the satellite outside a carrier set, which leaves the row's codes
// unscreened.
bool ScreenCarriers(EpochBlock& epoch, EpochSatRow& row, const PostfitVerdict& v, std::uint8_t* const counters[2],
                    const GlonassReject& glonass, int& rejections)
{
    if (!v.carrierOut[0] && !v.carrierOut[1]) return true;
    const int s = row.slot;
    const auto u = static_cast<std::uint16_t>(s);
    const SvSet* sets[2] = {&epoch.carrier1Set, &epoch.carrier2Set};
    std::uint8_t* groups[2] = {row.l1Group, row.l2Group};
    const PostfitSignal signals[2] = {PostfitSignal::kCarrier1, PostfitSignal::kCarrier2};
    for (int band = 0; band < 2; ++band) {
        // Membership is tested before the band's own verdict: a satellite out only on L2 but
        // missing from the L1 set stops here. A rejection already made on L1 still counts when L2
        // stops the row.
        if (!sets[band]->Test(u)) return false;
        if (!v.carrierOut[band] || v.carrierExempt[band]) continue;
        TellGlonass(glonass, signals[band], s);
        ++groups[band][kGroupLossOfLockCount];
        IncrementSatCounter(counters[band], s, true);
        for (double* stored : v.forget[band]) {
            if (stored != nullptr) *stored = 0.0;
        }
        ++rejections;
    }
    return true;
}

// The row's code rejections: none outside the L1 code set.
int ScreenCodes(EpochBlock& epoch, int s, const PostfitVerdict& v, const GlonassReject& glonass)
{
    const auto u = static_cast<std::uint16_t>(s);
    if (!(v.codeOut[0] || v.codeOut[1]) || !epoch.code1Set.Test(u)) return 0;
    int rejections = 0;
    if (v.codeOut[0]) {
        TellGlonass(glonass, PostfitSignal::kCode1, s);
        epoch.code1Set.Reset(u);
        ++rejections;
    }
    // The L1 membership was tested on entry, so removing the satellite from code1Set just above
    // does not spare its L2 code.
    if (epoch.code2Set.Test(u) && v.codeOut[1]) {
        TellGlonass(glonass, PostfitSignal::kCode2, s);
        epoch.code2Set.Reset(u);
        ++rejections;
    }
    return rejections;
}

} // namespace

double SectionResidual(const PostfitSection& section, int s)
{
    const int k = section.sats.IndexOf(static_cast<std::uint16_t>(s));
    return k >= 0 && k < kMaxListedSatellites ? section.value[k] : 0.0;
}

void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag)
{
    if (!flag || slot < 0 || slot >= 96) return;
    counters[slot] = static_cast<std::uint8_t>(counters[slot] + 1);
}

void KeepResiduals(PreviousResiduals& kept, const PostfitSection& section, const SvSet& excluded)
{
    kept.value = section.rms;
    std::copy(section.value, section.value + std::min<std::size_t>(24, kMaxListedSatellites), kept.residuals);
    kept.sats = section.sats;
    kept.excluded = excluded;
}

CarrierCheck CheckCarrier(const PostfitSection& section, PreviousResiduals* previous, int s, double T)
{
    const double r = SectionResidual(section, s);
    double* stored = nullptr;
    const double d = previous != nullptr ? ChangeSincePrevious(*previous, s, r, &stored) : 0.0;
    CarrierCheck check;
    // With T = 0.05, a residual of 0.03 after one of -0.04 is within T itself, but its change of
    // 0.07 puts the carrier out and sets forget.
    check.out = std::fabs(r) > T || std::fabs(d) > T;
    if (std::fabs(d) > T) check.forget = stored;
    return check;
}

int ScreenPostfitRows(EpochBlock& epoch, std::uint8_t* const counters[2],
                      const std::function<PostfitVerdict(int slot)>& judge, const GlonassReject& glonass)
{
    int rejections = 0;
    const int rows = std::min(epoch.rowCount, EpochBlock::kMaxRows);
    for (int i = 0; i < rows; ++i) {
        EpochSatRow& row = epoch.rows[i];
        const int s = row.slot;
        if (s < 0 || s >= 96) continue;
        const PostfitVerdict v = judge(s);
        if (!ScreenCarriers(epoch, row, v, counters, glonass, rejections)) continue;
        rejections += ScreenCodes(epoch, s, v, glonass);
    }
    return rejections;
}
