/*
 * Keeps a base receiver's recent epochs in a ring of slots shared by the satellite series and
 * evaluates a degree-seven polynomial through eight of them at a requested time. AddEpoch first
 * lets AddTime choose the slot and judge the time gap, then stores the samples there, and finally
 * closes the epoch on every series so that all stay in step with the ring. InterpolateEpoch first
 * finds the slot nearest to the requested time, since each series builds its window around it. A
 * value of 0.0 means no sample on the way in and no result on the way out.
 */
#include "input/base_obs_interpolator.h"

#include <cmath>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "foundation/sat_number.h"
#include "input/clock_jump_repair.h"
#include "nep/obs_records.h"

namespace {

// Brings a slot index back into 0 to 15, negative ones too: -3 gives 13.
int Wrap(int s) { return ((s % kHistorySize) + kHistorySize) % kHistorySize; }

} // namespace

// Wrap(head - s) is the age of the slot in epochs. With head 1 and filled 3, slots 1, 0 and 15 are
// inside.
bool HistoryRing::InHistory(int s) const { return Wrap(head - s) < filled; }

// The sample arrays keep their old contents; count 0 is what bars them, since CanInterpolate wants
// a count of at least eight.
void HistorySeries::Init(int seriesKind, int sat)
{
    kind = seriesKind;
    satNumber = sat;
    count = 0;
    missingRun = 0;
    arcCounter = 0;
    storedThisEpoch = false;
}

void HistorySeries::Store(const HistoryRing& ring, double v, int32_t flag)
{
    values[ring.slot] = v;
    // The counter moves before the slot is stamped, so a flagged sample is the first of the new
    // arc. Code series never change arc.
    if (IsPhase() && (flag != 0 || ring.gapFlag)) ++arcCounter;
    arcs[ring.slot] = arcCounter;
    if (count < kHistorySize) ++count;
    storedThisEpoch = true;
}

void HistorySeries::EndEpoch(const HistoryRing& ring)
{
    // Store leaves count at 1 or more, so zero here means that the series has not started or has
    // lapsed, and nothing came this epoch.
    if (count == 0) {
        values[ring.slot] = 0.0;
        if (IsPhase() && ring.gapFlag) ++arcCounter;
        arcs[ring.slot] = arcCounter;
        return;
    }
    if (storedThisEpoch) {
        storedThisEpoch = false;
        missingRun = 0;
        return;
    }
    // Phase samples that follow share the arc number opened here. The 0.0 stored below still makes
    // Interpolate reject a window that includes this slot.
    if (IsPhase()) ++arcCounter;
    arcs[ring.slot] = arcCounter;
    if (count < kHistorySize) ++count;
    // The ninth miss in a row empties the series, which must then build up its count again from
    // its next sample.
    if (++missingRun > kHistoryWindow) count = 0;
    values[ring.slot] = 0.0;
}

bool HistorySeries::CanInterpolate(const HistoryRing& ring, const GpsTime& t)
{
    if (count < kHistoryWindow) return false;
    const int r = ring.nearest;
    // Aims at a window with four slots before the nearest one, moving the start forward past slots
    // of another arc or with later times. The loop ends at r at the latest.
    int f = Wrap(r - 4);
    while (arcs[f] != arcs[r] || ring.timeRing[f] > ring.timeRing[r]) f = Wrap(f + 1);
    int e = Wrap(f + kHistoryWindow - 1);
    // Slides the whole window back while its end is in another arc or has wrapped round to older
    // epochs. With head 15, r 14 and a single arc, f starts at 10 and e at 1; two steps give the
    // window 8 to 15.
    while (arcs[e] != arcs[r] || ring.timeRing[e] < ring.timeRing[r]) {
        e = Wrap(e - 1);
        f = Wrap(f - 1);
    }
    windowFirst = f;
    for (int k = 0; k < kHistoryWindow; ++k) {
        const int i = Wrap(f + k);
        // Slots left from before a restart of the history are no samples.
        if (!ring.InHistory(i) || arcs[i] != arcs[f] || ring.timeRing[i] < ring.timeRing[f]) return false;
    }
    // The polynomial is never used outside its samples.
    return ring.timeRing[f] <= t && t <= ring.timeRing[e];
}

double HistorySeries::Interpolate(const HistoryRing& ring, const GpsTime& t, int16_t& arc, EphemerisStore& eph)
{
    if (!CanInterpolate(ring, t)) return 0.0;
    arc = arcs[windowFirst];
    const int r = ring.nearest;
    const bool phase = IsPhase();
    const double cyclesPerMs =
        phase ? CarrierCyclesPerMs(kind == kHistoryL1Phase ? 0 : 1, satNumber - 1, eph) : 0.0;
    double y[kHistoryWindow];
    double a[kHistoryWindow];  // t - corrected time tag, s
    for (int k = 0; k < kHistoryWindow; ++k) {
        const int i = Wrap(windowFirst + k);
        if (values[i] == 0.0) return 0.0;
        // Jumps are taken relative to the nearest slot. With totals of 3 at i and 2 at r, codeJump
        // is 1: the travel time drops by 0.001 s and the time tag is taken 0.001 s earlier. If the
        // phase total also differs by 1, carrierJump is 0 and the phase keeps its value, though
        // its tag still moves.
        const int codeJump = ring.codeJumpMs[i] - ring.codeJumpMs[r];
        if (phase) {
            // phaseJumpMs counts jumps of code minus carrier: the carrier
            // itself jumped by the difference of the two.
            const int carrierJump = codeJump - (ring.phaseJumpMs[i] - ring.phaseJumpMs[r]);
            y[k] = values[i] - carrierJump * cyclesPerMs;
        } else {
            y[k] = values[i] - codeJump * 0.001;
        }
        a[k] = (t - ring.timeRing[i]) + codeJump * 0.001;
    }
    // Neville on values relative to the first sample, for precision.
    const double base = y[0];
    double p[kHistoryWindow];
    for (int k = 0; k < kHistoryWindow; ++k) p[k] = y[k] - base;
    for (int j = 1; j < kHistoryWindow; ++j) {
        // Running k downwards keeps p[k - 1] at the previous order until it has been used. For two
        // samples 0 and 4 at 0 s and 10 s and t at 5 s, a is 5 and -5, span is 10 and the result
        // is 2.
        for (int k = kHistoryWindow - 1; k >= j; --k) {
            const double span = a[k - j] - a[k];
            // Two corrected time tags coincide, so no polynomial passes through them.
            if (span == 0.0) return 0.0;
            p[k] = (a[k - j] * p[k] - a[k] * p[k - 1]) / span;
        }
    }
    const double v = p[kHistoryWindow - 1] + base;
    return std::isfinite(v) ? v : 0.0;
}

BaseObsInterpolator::BaseObsInterpolator() { Reset(); }

void BaseObsInterpolator::Reset()
{
    // The master series only counts epochs. It is of a code kind, so it never changes arc.
    master.Init(kHistoryL1Code, 0);
    for (int s = 1; s <= kHistorySatellites; ++s)
        for (int k = 0; k < kHistoryKinds; ++k) series[4 * (s - 1) + k].Init(k, s);
    ring.head = ring.slot = kHistorySize - 1;
    ring.nearest = 0;
    ring.gapFlag = false;
    ring.filled = 0;
}

int BaseObsInterpolator::Count() const { return master.count; }

// Meaningful only with a full ring, which the caller must check. With head 15 the oldest slot is
// 0, and slots 7 and 8 are returned.
void BaseObsInterpolator::CentralInterval(GpsTime* t7, GpsTime* t8) const
{
    if (t7 != nullptr) *t7 = ring.timeRing[Wrap(ring.head - 8)];
    if (t8 != nullptr) *t8 = ring.timeRing[Wrap(ring.head - 7)];
}

// Epochs may extend the history at either end, so data can also be added backwards in time; each
// is expected to lie beyond one end, as ring order must remain time order.
void BaseObsInterpolator::AddTime(const GpsTime& t, int32_t codeJump, int32_t phaseJump)
{
    const int n = master.count;
    double dNew = 0.0, dPrev = 0.0;
    if (t > ring.timeRing[ring.head]) {
        ring.head = Wrap(ring.head + 1);
        ring.slot = ring.head;
        if (n > 2) {
            dNew = t - ring.timeRing[Wrap(ring.head - 1)];
            dPrev = ring.timeRing[Wrap(ring.head - 1)] - ring.timeRing[Wrap(ring.head - 2)];
        }
    } else {
        if (n < kHistorySize) {
            // The slot just before the oldest. With n = 0 this is head itself, so a first epoch
            // lands on head in either branch.
            ring.slot = Wrap(ring.head - n);
        } else {
            // In a full ring the newest epoch gives up its slot, which becomes the oldest once
            // head steps back.
            ring.slot = ring.head;
            ring.head = Wrap(ring.head - 1);
        }
        if (n > 2) {
            dNew = ring.timeRing[Wrap(ring.slot + 1)] - t;
            dPrev = ring.timeRing[Wrap(ring.slot + 2)] - ring.timeRing[Wrap(ring.slot + 1)];
        }
    }
    if (n > 2) {
        // At 1 s spacing, a step of 6 s sets gapFlag and so breaks the phase arcs, while one of 16
        // s empties the master count.
        if (dNew > 15.0 * dPrev) master.count = 0;   // the history restarts
        else ring.gapFlag = dNew > 5.0 * dPrev;
    }
    ring.timeRing[ring.slot] = t;
    ring.codeJumpMs[ring.slot] = codeJump;
    ring.phaseJumpMs[ring.slot] = phaseJump;
}

void BaseObsInterpolator::AddEpoch(const ObsEpoch& ep, int32_t codeJump, int32_t phaseJump,
                                   const int32_t flags[][4], double timeOffset)
{
    const GpsTime t = ep.time - timeOffset;
    for (int j = 0; j < ring.filled; ++j) {
        if (ring.timeRing[Wrap(ring.head - j)] == t) return;
    }
    AddTime(t, codeJump, phaseJump);
    master.Store(ring, timeOffset, 0);

    const int nsat = ep.UsedSatellites();
    for (int i = 0; i < nsat; ++i) {
        const SatObs& so = ep.sats[i];
        if (!SatNumber::FromNumber(so.satellite).IsValid()) continue;
        const int s = so.satellite - 1;
        HistorySeries* ss = &series[4 * s];
        const int groups[2] = {baseL1Group, baseL2Group};
        for (int band = 0; band < 2; ++band) {
            const ObsValue* v = so.FindPreferredObs(groups[band]);
            // Without a code the phase is not stored either, and both series count the epoch as
            // missing.
            if (v == nullptr || v->codeTime == 0.0) continue;
            HistorySeries& code = ss[2 * band];
            HistorySeries& phase = ss[2 * band + 1];
            // The correction is in metres and the travel time in seconds, hence the division.
            code.Store(ring, v->codeTime - v->codeCorrection / gnss::kSpeedOfLight, flags[s][2 * band]);
            phase.Store(ring, v->phase, flags[s][2 * band + 1]);
            phase.phaseValid[ring.slot] = v->phaseStatus == kPhaseStateValid;
        }
    }
    master.EndEpoch(ring);
    // Satellites absent from the epoch must be closed too, or their slot would keep the sample of
    // an epoch 16 steps back.
    for (HistorySeries& s : series) s.EndEpoch(ring);
    ring.filled = master.count;
}

void BaseObsInterpolator::FindNearest(const GpsTime& t)
{
    double best = 1e10;
    // With an empty history the previous slot stays, which does no harm because the series then
    // fail their count test.
    int bestSlot = ring.nearest;
    for (int k = 0; k < kHistorySize; ++k) {
        const int s = Wrap(ring.nearest + k);
        if (!ring.InHistory(s)) continue;
        const double d = std::fabs(t - ring.timeRing[s]);
        if (d < best) {
            best = d;
            bestSlot = s;
        }
    }
    ring.nearest = bestSlot;
}

int BaseObsInterpolator::InterpolateEpoch(ObsEpoch& out, const GpsTime& t, EphemerisStore& eph)
{
    out.time = t;
    out.satCount = 0;
    FindNearest(t);
    int leftOut = 0;
    SatObs rec;
    for (int s = 1; s <= kHistorySatellites; ++s) {
        rec.Clear();
        bool any = false;
        HistorySeries* ss = &series[4 * (s - 1)];
        for (int band = 0; band < 2; ++band) {
            // Both signals of the band carry the interpolated values.
            const int groups[2] = {band == 0 ? kGroupL1CA : kGroupL2P, band == 0 ? kGroupL1P : kGroupL2Civil};
            int16_t arc = 0;
            // Code and phase are interpolated independently, so a satellite can come out with only
            // one of them.
            const double code = ss[2 * band].Interpolate(ring, t, arc, eph);
            if (code != 0.0) {
                any = true;
                for (int g : groups) {
                    if (ObsValue* v = rec.FindOrAddPreferredObs(g)) {
                        v->codeTime = code;
                        v->codeCorrection = 0.0;
                        v->flags = 0;
                    }
                }
            }
            HistorySeries& phaseSeries = ss[2 * band + 1];
            const double phase = phaseSeries.Interpolate(ring, t, arc, eph);
            if (phase != 0.0) {
                any = true;
                // The state follows the samples the value came from.
                bool valid = true;
                for (int k = 0; k < kHistoryWindow; ++k)
                    valid = valid && phaseSeries.phaseValid[(phaseSeries.windowFirst + k) % kHistorySize] != 0;
                for (int g : groups) {
                    if (ObsValue* v = rec.FindOrAddPreferredObs(g)) {
                        v->phase = phase;
                        // The arc number goes out as the correction count, so a new arc shows
                        // there as a changed count.
                        v->correctionCount = static_cast<uint16_t>(arc);
                        v->phaseStatus = valid ? kPhaseStateValid : 0;
                    }
                }
            }
        }
        if (!any) continue;
        // Checked only after a value was found, so satellites without any result are not counted
        // as left out.
        if (out.satCount >= ObsEpoch::kMaxSatellites) {
            ++leftOut;
            continue;
        }
        rec.satellite = s;
        out.sats[out.satCount++] = rec;
    }
    return leftOut;
}
