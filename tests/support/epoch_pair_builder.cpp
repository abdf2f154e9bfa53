/*
 * Turns one simulated epoch of a receiver into the block of satellite rows the RTK solver works
 * on. The observations come from the simulator's filled epoch, while positions, clocks,
 * wavelengths and angles come from its truth for the same receiver and epoch, matched by satellite
 * number. A pair is two such blocks, built independently, so a satellite tracked by one receiver
 * alone still appears in that block.
 */
#include "support/epoch_pair_builder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "nep/obs_records.h"

namespace testsupport {

namespace {
constexpr double kDegToRad = 3.141592653589793 / 180.0;
} // namespace

// The two upper ranges change places: satellite 33 gets slot 64 and satellite 65 gets slot 32,
// while 1 gets 0. Numbers outside 1 to 96 give -1.
int SlotOfSatellite(int sat)
{
    if (sat >= 1 && sat <= 32) return sat - 1;
    if (sat >= 33 && sat <= 64) return sat + 31;
    if (sat >= 65 && sat <= 96) return sat - 33;
    return -1;
}

void BuildEpochBlock(const sim::ReceiverSimulator& simulator, int receiver, int epoch, EpochBlock* out)
{
    *out = EpochBlock();
    out->receiver = receiver;
    const sim::EpochTruth& truth = simulator.Truth(receiver, epoch);
    out->timeMs = static_cast<int32_t>(std::lround(truth.tag.GetSecOfWeek() * 1000.0));

    ObsEpoch obs;
    simulator.FillEpoch(receiver, epoch, &obs);
    std::vector<const sim::SatTruth*> sats;
    for (const sim::SatTruth& s : truth.sats) sats.push_back(&s);
    // Sorting by slot rather than by satellite number matters, because 65 to 96 come before 33 to
    // 64 in slot order.
    std::sort(sats.begin(), sats.end(),
              [](const sim::SatTruth* a, const sim::SatTruth* b) { return SlotOfSatellite(a->sat) < SlotOfSatellite(b->sat); });

    for (const sim::SatTruth* st : sats) {
        // When the block is full, the satellites with the highest slots are the ones left out.
        if (out->rowCount >= EpochBlock::kMaxRows) break;
        const SatObs* so = nullptr;
        for (int i = 0; i < obs.UsedSatellites(); ++i)
            if (obs.sats[i].satellite == st->sat) so = &obs.sats[i];
        if (!so) continue;
        const int slot = SlotOfSatellite(st->sat);
        const auto u = static_cast<uint16_t>(slot);
        EpochSatRow& row = out->rows[out->rowCount];
        row = EpochSatRow();
        row.slot = slot;
        // The satellite clock in metres is added back to the code; a clock of 1e-6 s adds about
        // 300 m. The carriers get the same amount divided by their own wavelength.
        const double clockRange = st->satClock * sim::kC;
        if (const ObsValue* v = so->FindObs("1C")) {
            row.code1 = v->codeTime * sim::kC + clockRange;
            out->code1Set.Set(u);
            // A phase of exactly 0 counts as not tracked: the code is kept, but the carrier's bit
            // stays clear.
            if (v->phase != 0.0) {
                row.carrier1 = v->phase + clockRange / st->wavelength[0];
                out->carrier1Set.Set(u);
            }
            row.snr = v->snr;
        }
        if (const ObsValue* v = so->FindObs("2P")) {
            row.code2 = v->codeTime * sim::kC + clockRange;
            out->code2Set.Set(u);
            if (v->phase != 0.0) {
                row.carrier2 = v->phase + clockRange / st->wavelength[1];
                out->carrier2Set.Set(u);
            }
        }
        for (int k = 0; k < 3; ++k) row.satPosition[k] = st->satPosition[k];
        row.elevation = st->elevation * kDegToRad;
        row.azimuth = st->azimuth * kDegToRad;
        row.extraSigma = 20.0;
        // Rows are already in slot order, so order simply lists 0, 1, 2 and so on.
        out->order[out->orderCount++] = out->rowCount;
        ++out->rowCount;
    }
}

EpochBlockPair BuildEpochPair(const sim::ReceiverSimulator& simulator, int epoch, int baseReceiver, int roverReceiver)
{
    EpochBlockPair pair;
    BuildEpochBlock(simulator, baseReceiver, epoch, &pair.base);
    BuildEpochBlock(simulator, roverReceiver, epoch, &pair.rover);
    return pair;
}

} // namespace testsupport
