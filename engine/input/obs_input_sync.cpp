// Walking the receivers' files forwards and backwards to the synchronised
// epochs: the two-receiver synchroniser that brings the base to every rover
// epoch (exactly, by a one-off interpolation over a missing base epoch, or
// from the continuous base history when the rates differ) and the general
// synchroniser for any number of receivers.

#include <algorithm>
#include <cmath>

#include "foundation/calendar.h"
#include "input/obs_input_manager.h"
#include "records/obs_screening.h"

namespace {

// Epochs of the base file on either side of the history's central interval.
constexpr int kHistoryLead = 9;
// Tolerance of the decimation test, s.
constexpr double kDecimationTolerance = 0.001;

void ZeroFlags(uint8_t (&flags)[kInputSatellites][kInputGroups])
{
    std::fill(&flags[0][0], &flags[0][0] + sizeof flags, uint8_t{0});
}

long long RoundHalfUp(double x) { return static_cast<long long>(std::trunc(x + 0.5)); }

// Base and rover intervals that need the continuous base history: the rover's
// epochs are not all base epochs.
bool RatesDiffer(double base, double rover)
{
    if (base == rover) return false;
    // An interval that is zero, negative, NaN or infinite proves nothing about shared epochs, so
    // the history is used.
    if (!(base > 0.0) || !(rover > 0.0) || !std::isfinite(base) || !std::isfinite(rover)) return true;
    if (base >= 1.0 && rover >= 1.0) {
        // The base must divide the rover's interval: base 1 s and rover 30 s give 30 % 1 = 0 and
        // no history, base 30 s and rover 1 s give 1 % 30 = 1 and need it. The cap keeps the cast
        // to long long in range.
        const long long a = RoundHalfUp(std::min(base, 1e9)), b = RoundHalfUp(std::min(rover, 1e9));
        return a == 0 || b % a != 0;
    }
    if (base < 1.0 && rover < 1.0) {
        // Below one second the rates in Hz are compared, so the base rate must be a multiple: base
        // 0.1 s and rover 0.2 s give 10 % 5 = 0, the reverse 5 % 10 = 5.
        const long long a = RoundHalfUp(std::min(1.0 / base, 1e9)), b = RoundHalfUp(std::min(1.0 / rover, 1e9));
        return b == 0 || a % b != 0;
    }
    return true;
}

// A receiver's epoch at the time of the one it just delivered is that epoch
// written twice: it is passed over, never used again.
void StepPastRepeats(FormatFile& f, const GpsTime& delivered, bool forward)
{
    while (f.HasEpoch() && SameEpochTime(f.GetCurrentTime(), delivered)) {
        if (forward)
            f.NextEpoch(true);
        else
            f.PrevEpoch();
    }
}

// Releases the handle of a file kept closed between uses when it goes out of
// scope; opens it for the scope.
class OpenForUse {
public:
    OpenForUse(FormatFile& f, bool keepClosed) : file_(f), keepClosed_(keepClosed)
    {
        if (keepClosed_) file_.SetOpen(true);
    }
    ~OpenForUse()
    {
        if (keepClosed_) file_.SetOpen(false);
    }
    OpenForUse(const OpenForUse&) = delete;
    OpenForUse& operator=(const OpenForUse&) = delete;

private:
    FormatFile& file_;
    bool keepClosed_;
};

// The file's current epoch, with every code and phase that no receiver
// measures dropped as missing, whatever the format.
void ReadScreened(ReceiverSlot& s)
{
    s.file->ReadEpoch(&s.epoch, nullptr);
    DropUnmeasurable(s.epoch);
}

} // namespace

bool ObsInputManager::HasEpoch(int receiver)
{
    FormatFile* f = slots[receiver].file.get();
    return f != nullptr && f->HasEpoch();
}

void ObsInputManager::ReadInSync(int receiver)
{
    ReceiverSlot& s = slots[receiver];
    ReadScreened(s);
    // readInSync says that s.epoch holds the file's current epoch. The backward walks of
    // SyncBaseRover test it before they add the flags of the epoch they are leaving.
    s.readInSync = true;
}

bool ObsInputManager::EndOfData()
{
    // Both synchronisers leave through here when no further epoch can be delivered; the false
    // result makes the next-epoch calls skip services.SetEpoch.
    epochAvailable = false;
    return false;
}

bool ObsInputManager::PassesDecimation(const GpsTime& t) const
{
    if (decimationInterval <= 0.0) return true;
    const double s = t.GetSecOfWeek();
    // k is the nearest multiple of the interval, counted from the start of the week and not from
    // the first epoch. At 30 s, second 30.0004 gives k = 1 and a difference of 0.0004 s, which
    // passes; second 45 gives k = 2 and 15 s, which fails.
    const double k = std::floor(s / decimationInterval + 0.5);
    return std::fabs(s - k * decimationInterval) <= kDecimationTolerance;
}

void ObsInputManager::AccumulateSlipFlags(int receiver)
{
    if (receiver < 0 || receiver >= receiverCount) return;
    ReceiverSlot& slot = slots[receiver];
    const int n = slot.epoch.UsedSatellites();
    for (int i = 0; i < n; ++i) {
        const SatObs& so = slot.epoch.sats[i];
        if (so.satellite < 1 || so.satellite > kInputSatellites) continue;
        // The flags are ORed, so a loss of lock in a skipped epoch survives until the accumulator
        // is cleared. A group without an observation leaves its entry unchanged.
        for (int g = 0; g < kInputGroups; ++g)
            if (const ObsValue* v = so.FindPreferredObs(g)) slot.slipAccumulator[so.satellite - 1][g] |= v->flags;
    }
}

// ------------------------------------------------------------------ starts

void ObsInputManager::StartForward()
{
    forward = true;
    // The two-receiver synchroniser uses slots 0 and 1 alone, so a request for it lapses with
    // another number of receivers. baseRatesDiffer is taken as it stands: StartBackward works it
    // out.
    twoReceiverSync = twoReceiverSync && receiverCount == 2;
    baseInterpolated = false;
    if (windowStart.IsValid()) {
        currentTime = windowStart;
        for (int r = 0; r < receiverCount; ++r) {
            ReceiverSlot& s = slots[r];
            if (s.file) {
                OpenForUse open(*s.file, keepFilesClosed);
                s.file->Rewind(true);
                while (s.file->HasEpoch() && s.file->GetCurrentTime() < currentTime) s.file->NextEpoch(true);
                if (s.file->HasEpoch()) ReadScreened(s);
            }
            s.delivered = false;
            s.readInSync = false;
        }
    } else {
        // Without a window start, the earliest first epoch becomes windowStart. It is stored, so
        // later passes use it too, until the times are reset.
        for (int r = 0; r < receiverCount; ++r) {
            ReceiverSlot& s = slots[r];
            s.readInSync = false;
            s.delivered = false;
            if (!s.file) continue;
            OpenForUse open(*s.file, keepFilesClosed);
            s.file->Rewind(true);
            if (s.file->HasEpoch()) {
                const GpsTime t = s.file->GetCurrentTime();
                if (!windowStart.IsValid() || t < windowStart) windowStart = t;
                ReadInSync(r);
            }
        }
        currentTime = windowStart;
    }
    epochAvailable = true;
    // The history is filled around the position the file has just been given, and must be full
    // before SyncBaseRover interpolates.
    if (baseRatesDiffer && twoReceiverSync) PrimeBaseHistory();
    NextEpochForward();
    // The first delivered epoch has no predecessor in this pass, so flags collected on the way to
    // it are dropped.
    for (int r = 0; r < receiverCount; ++r) {
        ZeroFlags(slots[r].slipAccumulator);
        ZeroFlags(slots[r].slipCarry);
    }
}

void ObsInputManager::StartBackward()
{
    forward = false;
    twoReceiverSync = twoReceiverSync && receiverCount == 2;
    baseRatesDiffer = false;
    baseInterpolated = false;

    const bool learnSpan = !dataEnd.IsValid();
    for (int r = 0; r < receiverCount; ++r) {
        FormatFile* f = slots[r].file.get();
        if (f == nullptr) continue;
        OpenForUse open(*f, keepFilesClosed);
        f->SeekLastEpoch();
        if (!learnSpan) continue;
        const GpsTime first = f->GetStartTime(), last = f->GetEndTime();
        if (r == 0) {
            dataStart = first;
            dataEnd = last;
        } else {
            // The span shrinks to what the receivers share: 08:00-12:00 and 09:00-11:00 give
            // 09:00-11:00.
            if (first > dataStart) dataStart = first;
            if (last < dataEnd) dataEnd = last;
        }
    }
    if (learnSpan) {
        if (!windowStart.IsValid()) windowStart = dataStart;
        if (!windowEnd.IsValid()) windowEnd = dataEnd;
    }

    if (twoReceiverSync && allowBaseInterpolation && slots[0].file && slots[1].file)
        baseRatesDiffer = RatesDiffer(slots[0].file->GetInterval(), slots[1].file->GetInterval());

    currentTime = windowEnd;
    for (int r = 0; r < receiverCount; ++r) {
        ReceiverSlot& s = slots[r];
        if (s.file) {
            OpenForUse open(*s.file, keepFilesClosed);
            while (s.file->HasEpoch() && s.file->GetCurrentTime() > currentTime) s.file->PrevEpoch();
            if (s.file->HasEpoch()) ReadScreened(s);
        }
        s.delivered = false;
        s.readInSync = false;
    }
    epochAvailable = true;
    if (baseRatesDiffer) PrimeBaseHistory();
    NextEpochBackward();
    for (int r = 0; r < receiverCount; ++r) {
        ZeroFlags(slots[r].slipAccumulator);
        ZeroFlags(slots[r].slipCarry);
    }
}

// ------------------------------------------------------------ next epochs

void ObsInputManager::NextEpochForward()
{
    if (!forward) {
        forward = true;
        for (int r = 0; r < receiverCount; ++r) {
            ReceiverSlot& s = slots[r];
            if (s.file) {
                OpenForUse open(*s.file, keepFilesClosed);
                FormatFile& f = *s.file;
                // A file that ran off its beginning on the backward pass has no epoch. It is
                // rewound when its start is not before currentTime. The walk then goes past
                // currentTime itself, so the epoch last delivered does not come twice.
                if (!f.HasEpoch() && f.GetStartTime() >= currentTime) f.Rewind(true);
                while (f.HasEpoch() && f.GetCurrentTime() <= currentTime) f.NextEpoch(true);
                if (f.HasEpoch()) ReadScreened(s);
            }
            // The files already stand at the next epoch due; with delivered still set the
            // synchroniser would step once more and lose it.
            s.delivered = false;
            s.readInSync = false;
        }
    }
    if (twoReceiverSync ? SyncBaseRover() : SyncAllReceivers()) services.SetEpoch(currentTime);
}

void ObsInputManager::NextEpochBackward()
{
    if (forward) {
        forward = false;
        for (int r = 0; r < receiverCount; ++r) {
            ReceiverSlot& s = slots[r];
            if (s.file) {
                OpenForUse open(*s.file, keepFilesClosed);
                FormatFile& f = *s.file;
                // The mirror case: a file that ran off its end goes back to its last epoch when
                // that is not after currentTime. With currentTime at 10:00:00 and 1 s data, the
                // next epoch read is 09:59:59.
                if (!f.HasEpoch() && currentTime >= f.GetEndTime()) f.SeekLastEpoch();
                while (f.HasEpoch() && f.GetCurrentTime() >= currentTime) f.PrevEpoch();
                if (f.HasEpoch()) ReadScreened(s);
            }
            s.delivered = false;
            s.readInSync = false;
        }
    }
    if (twoReceiverSync ? SyncBaseRover() : SyncAllReceivers()) services.SetEpoch(currentTime);
}

// ------------------------------------------------------------ base history

void ObsInputManager::SetHistoryGroups(int receiver)
{
    baseHistory.baseL1Group = receiver == 0 ? baseL1Group : slots[receiver].clockRepair.l1Group;
    baseHistory.baseL2Group = receiver == 0 ? baseL2Group : slots[receiver].clockRepair.l2Group;
}

void ObsInputManager::CopyDirectionsToInterpolated(int receiver)
{
    // The slot must hold a real epoch near the interpolated time when this runs. A satellite
    // missing from it gets elevation and azimuth 0.
    ObsEpoch& near = slots[receiver].epoch;
    const int n = interpolatedBase.UsedSatellites();
    for (int i = 0; i < n; ++i) {
        SatObs& so = interpolatedBase.sats[i];
        const SatObs* real = near.FindSat(so.satellite);
        so.elevation = real != nullptr ? real->elevation : 0;
        so.azimuth = real != nullptr ? real->azimuth : 0;
    }
}

bool ObsInputManager::HistoryHolds(const GpsTime& t) const
{
    const HistoryRing& ring = baseHistory.Ring();
    for (int k = 0; k < kHistorySize; ++k)
        if (ring.InHistory(k) && ring.timeRing[k] == t) return true;
    return false;
}

void ObsInputManager::TakeBaseEpoch(int receiver, ClockJumpRepair& repair)
{
    ReceiverSlot& s = slots[receiver];
    // An epoch already in the history (a refill after a restart or at the end
    // of the file starts from it) must not be screened twice.
    if (HistoryHolds(s.file->GetCurrentTime())) return;
    ReadInSync(receiver);
    // Apply comes before AddEpoch, so the ring gets the epoch as the repair leaves it, together
    // with the jump totals reached at it. interpolatedBase takes the clock offset of the latest
    // epoch read.
    repair.Apply(s.epoch, ephemeris);
    baseHistory.AddEpoch(s.epoch, repair.codeJumpTotalMs, repair.phaseJumpTotalMs, repair.satFlags, 0.0);
    interpolatedBase.clockOffset = s.epoch.clockOffset;
}

void ObsInputManager::PrimeBaseHistory()
{
    ReceiverSlot& base = slots[0];
    if (!base.file) return;
    base.clockRepair.EnterBaseHistoryMode();
    baseHistory.Reset();
    SetHistoryGroups(0);
    FormatFile& f = *base.file;
    // The file steps kHistoryLead = 9 epochs against the direction of the pass and then reads with
    // it, so that the start epoch has base epochs on both sides. If the file has fewer, reading
    // starts at its end on that side.
    for (int k = 0; k < kHistoryLead && f.HasEpoch(); ++k) {
        if (forward) f.PrevEpoch();
        else f.NextEpoch(true);
    }
    if (!f.HasEpoch()) {
        if (forward) f.Rewind(true);
        else f.SeekLastEpoch();
    }
    if (f.HasEpoch()) TakeBaseEpoch(0, base.clockRepair);
    while (baseHistory.Count() < kHistorySize && f.HasEpoch()) {
        if (forward) f.NextEpoch(true);
        else f.PrevEpoch();
        if (f.HasEpoch()) TakeBaseEpoch(0, base.clockRepair);
    }
}

void ObsInputManager::FillBaseHistory()
{
    ReceiverSlot& base = slots[0];
    if (!base.file) return;
    base.clockRepair.EnterBaseHistoryMode();
    SetHistoryGroups(0);
    FormatFile& f = *base.file;
    // Unlike PrimeBaseHistory this keeps the ring and the file position and adds what is lacking.
    // The current epoch is offered first; TakeBaseEpoch ignores it when the ring already holds it.
    if (f.HasEpoch()) TakeBaseEpoch(0, base.clockRepair);
    while (baseHistory.Count() < kHistorySize && f.HasEpoch()) {
        if (forward) f.NextEpoch(true);
        else f.PrevEpoch();
        if (f.HasEpoch()) TakeBaseEpoch(0, base.clockRepair);
    }
}

bool ObsInputManager::InterpolateBaseAt(const GpsTime& t, int receiver)
{
    ReceiverSlot& slot = slots[receiver];
    if (!slot.file) return false;
    FormatFile& f = *slot.file;

    // Epochs around t may already have been read by the synchroniser. A separate repair takes them
    // here, so the slot's own clockRepair and its running totals are not disturbed.
    ClockJumpRepair local;
    local.l1Group = slot.clockRepair.l1Group;
    local.l2Group = slot.clockRepair.l2Group;
    local.frequencyCount = slot.clockRepair.frequencyCount;
    local.EnterBaseHistoryMode();
    baseHistory.Reset();
    SetHistoryGroups(receiver);

    const bool hadEpoch = f.HasEpoch();
    const GpsTime s = hadEpoch ? f.GetCurrentTime() : GpsTime();
    if (!hadEpoch) f.SeekLastEpoch();
    while (f.HasEpoch() && f.GetCurrentTime() > t) f.PrevEpoch();
    // From the last epoch not after t the file goes up to 9 further back; running off the
    // beginning means starting from a rewind. Reading is forward even in a backward pass.
    for (int k = 0; k < kHistoryLead && f.HasEpoch(); ++k) f.PrevEpoch();
    if (!f.HasEpoch()) f.Rewind(true);

    while (baseHistory.Count() < kHistorySize && f.HasEpoch()) {
        f.NextEpoch(true);
        if (f.HasEpoch()) TakeBaseEpoch(receiver, local);
    }
    GpsTime t7, t8;
    // The central interval is asked for when the ring is full. It then slides one epoch at a time
    // until its end t8 reaches t: with 30 s data and t = 12:00:10, it stops at 12:00:00 to
    // 12:00:30.
    if (baseHistory.Count() >= kHistorySize) {
        baseHistory.CentralInterval(&t7, &t8);
        while (t8 < t && f.HasEpoch()) {
            f.NextEpoch(true);
            if (f.HasEpoch()) TakeBaseEpoch(receiver, local);
            baseHistory.CentralInterval(&t7, &t8);
        }
    }
    baseInterpolated = false;
    // A gap can leave t outside the interval, and a result without satellites is no epoch; in both
    // cases the caller passes this rover epoch over.
    if (baseHistory.Count() >= kHistorySize && t7 <= t && t <= t8) {
        baseHistory.InterpolateEpoch(interpolatedBase, t, ephemeris);
        baseInterpolated = interpolatedBase.UsedSatellites() > 0;
    }

    // Back to where the synchroniser left the file.
    if (hadEpoch) {
        if (!f.HasEpoch()) f.SeekLastEpoch();
        while (f.HasEpoch() && f.GetCurrentTime() > s) f.PrevEpoch();
        if (!f.HasEpoch()) f.Rewind(true);
        while (f.HasEpoch() && f.GetCurrentTime() < s) f.NextEpoch(true);
    } else {
        f.SeekLastEpoch();
        f.NextEpoch(true);
    }
    slot.readInSync = false;
    // TakeBaseEpoch has overwritten the slot's epoch, so the current one is read again; the
    // directions copied next come from it.
    if (f.HasEpoch()) ReadInSync(receiver);
    if (baseInterpolated) CopyDirectionsToInterpolated(receiver);
    return baseInterpolated;
}

// ----------------------------------------------------------- synchronisers

bool ObsInputManager::SyncBaseRover()
{
    ReceiverSlot& base = slots[0];
    ReceiverSlot& rover = slots[1];
    if (!base.file || !rover.file) return EndOfData();
    if (baseRatesDiffer && baseHistory.Count() < kHistorySize) {
        FillBaseHistory();
        if (baseHistory.Count() < kHistorySize) return EndOfData();
    }
    // Both accumulators start empty and gather flags from here to the delivered epoch. The cleared
    // readInSync marks the stored epochs as belonging to the previous call, so the backward walk
    // does not add their flags.
    for (int r = 0; r < receiverCount; ++r) {
        ZeroFlags(slots[r].slipAccumulator);
        slots[r].readInSync = false;
    }
    // n below is 0 or 2, so a minimum of 1 and one of 2 act alike.
    const int needed = std::max(minReceiversPerEpoch, 1);
    FormatFile& bf = *base.file;
    FormatFile& rf = *rover.file;

    for (;;) {
        int n = 0;
        baseInterpolated = false;
        base.delivered = false;
        // delivered means here that the rover epoch has been used up. It is set for decimated and
        // unmatched epochs too, so that the next round steps on.
        if (rover.delivered) {
            if (forward) {
                rf.NextEpoch(true);
                StepPastRepeats(rf, currentTime, true);
                if (rf.HasEpoch()) {
                    ReadInSync(1);
                    AccumulateSlipFlags(1);
                }
            } else {
                if (rf.HasEpoch() && rover.readInSync) AccumulateSlipFlags(1);
                rf.PrevEpoch();
                StepPastRepeats(rf, currentTime, false);
                if (rf.HasEpoch()) ReadInSync(1);
            }
            rover.delivered = false;
        }
        if (!rf.HasEpoch()) return EndOfData();
        currentTime = rf.GetCurrentTime();
        if (forward && windowEnd.IsValid() && windowEnd < currentTime) return EndOfData();
        if (!forward && windowStart.IsValid() && currentTime < windowStart) return EndOfData();
        rover.delivered = true;
        // A rover epoch removed by decimation still moves the base along, so
        // that the base's flags reach the next delivered epoch.
        const bool decimated = !PassesDecimation(currentTime);

        if (!baseRatesDiffer) {
            if (forward) {
                while (bf.HasEpoch() && bf.GetCurrentTime() < currentTime) {
                    bf.NextEpoch(true);
                    if (bf.HasEpoch()) {
                        ReadInSync(0);
                        AccumulateSlipFlags(0);
                    }
                }
            } else {
                while (bf.HasEpoch() && bf.GetCurrentTime() > currentTime) {
                    if (base.readInSync) AccumulateSlipFlags(0);
                    bf.PrevEpoch();
                    if (bf.HasEpoch()) ReadInSync(0);
                }
            }
            // Once the base has run out, the rover epochs still to come cannot be matched either.
            if (!bf.HasEpoch()) return EndOfData();
            if (decimated) {
                n = 0;
            } else if (bf.GetCurrentTime() == currentTime) {
                n = 2;
                base.delivered = true;
            } else if (allowBaseInterpolation && InterpolateBaseAt(currentTime, 0)) {
                n = 2;
                base.delivered = true;
                baseInterpolated = true;
            }
        } else {
            GpsTime t7, t8;
            baseHistory.CentralInterval(&t7, &t8);
            if (forward) {
                while (currentTime > t8 && bf.HasEpoch()) {
                    bf.NextEpoch(true);
                    if (bf.HasEpoch()) {
                        TakeBaseEpoch(0, base.clockRepair);
                        // A gap may have restarted the ring; it is refilled before CentralInterval
                        // is asked again.
                        if (baseHistory.Count() < kHistorySize) FillBaseHistory();
                    }
                    baseHistory.CentralInterval(&t7, &t8);
                }
                if (!bf.HasEpoch() && currentTime > t8) return EndOfData();
            } else {
                while (currentTime < t7 && bf.HasEpoch()) {
                    bf.PrevEpoch();
                    if (bf.HasEpoch()) {
                        TakeBaseEpoch(0, base.clockRepair);
                        if (baseHistory.Count() < kHistorySize) FillBaseHistory();
                    }
                    baseHistory.CentralInterval(&t7, &t8);
                }
                if (!bf.HasEpoch() && currentTime < t7) return EndOfData();
            }
            // A restart after a gap that the rest of the file cannot fill.
            if (baseHistory.Count() < kHistorySize) return EndOfData();
            // A rover epoch before t7 on a forward pass, or after t8 on a backward one, gets no
            // base epoch; n stays 0 and the next one is tried.
            if (!decimated && t7 <= currentTime && currentTime <= t8) {
                baseHistory.InterpolateEpoch(interpolatedBase, currentTime, ephemeris);
                if (interpolatedBase.UsedSatellites() > 0) {
                    CopyDirectionsToInterpolated(0);
                    n = 2;
                    base.delivered = true;
                    baseInterpolated = true;
                }
            }
        }
        if (n >= needed) return true;
    }
}

bool ObsInputManager::SyncAllReceivers()
{
    const int needed = std::max(minReceiversPerEpoch, 1);
    for (;;) {
        // The receivers that held the last epoch move on; the others wait at an epoch whose time
        // has not come.
        for (int r = 0; r < receiverCount; ++r) {
            ReceiverSlot& s = slots[r];
            if (!s.delivered) continue;
            ZeroFlags(s.slipAccumulator);
            s.readInSync = false;
            if (s.file) {
                if (forward) {
                    s.file->NextEpoch(true);
                    StepPastRepeats(*s.file, currentTime, true);
                    if (s.file->HasEpoch()) {
                        ReadInSync(r);
                        AccumulateSlipFlags(r);
                    } else if (keepFilesClosed) {
                        s.file->SetOpen(false);
                    }
                } else {
                    s.file->PrevEpoch();
                    StepPastRepeats(*s.file, currentTime, false);
                    if (s.file->HasEpoch()) ReadInSync(r);
                }
            }
            s.delivered = false;
        }

        // The next epoch is the earliest current time on a forward pass and the latest on a
        // backward one. With receivers at 10:00:00, 10:00:01 and 10:00:00 going forward, it is
        // 10:00:00, receivers 0 and 2 are delivered and receiver 1 waits.
        bool any = false;
        for (int r = 0; r < receiverCount; ++r) {
            if (!HasEpoch(r)) continue;
            const GpsTime t = slots[r].file->GetCurrentTime();
            if (!any || (forward ? t < currentTime : t > currentTime)) currentTime = t;
            any = true;
        }
        for (int r = 0; r < receiverCount; ++r) slots[r].delivered = false;
        if (!any) return EndOfData();
        if (forward && windowEnd.IsValid() && windowEnd < currentTime) return EndOfData();
        if (!forward && windowStart.IsValid() && currentTime < windowStart) return EndOfData();

        int n = 0;
        for (int r = 0; r < receiverCount; ++r) {
            if (!HasEpoch(r) || slots[r].file->GetCurrentTime() != currentTime) continue;
            if (keepFilesClosed) slots[r].file->SetOpen(true);
            slots[r].delivered = true;
            ++n;
        }
        if (n == 0) return EndOfData();
        // needed is at least 1, so n = 0 sends the loop on. The receivers stay marked as delivered
        // and therefore step past this epoch in the next round, as they do when too few took part.
        if (!PassesDecimation(currentTime)) n = 0;
        if (n >= needed) return true;
    }
}
