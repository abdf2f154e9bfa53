/*
 * Judges each new value of a satellite's phase combination against the one before it, and keeps,
 * shifts or drops the entry accordingly. Track and TrackDrift both decide through Follow;
 * TrackDrift hands it a predicted change and afterwards learns the rate from the accepted step. An
 * entry has two parts with separate lives: count and last value, dropped by Restart, and time and
 * rate, dropped by Untime.
 */
#include "filter/sbf_tracker.h"

#include <cmath>

#include "filter/satellite_tables.h"
#include "foundation/constants.h"

namespace {

// One millisecond of range in L1 cycles.
constexpr double kMsCycles = gnss::kMillisecondRange / gnss::kLambdaL1;

} // namespace

void SbfTracker::Init()
{
    largestCount_ = 60;
    tolerance_ = 0.5;
    minCount_ = 1;
    for (int i = 0; i < kSlots; ++i) {
        last_[i] = 0.0;
        count_[i] = 0;
        Untime(i);
    }
}

void SbfTracker::Add(int slot, double value)
{
    if (!Valid(slot)) return;
    if (count_[slot] < largestCount_) ++count_[slot];
    last_[slot] = value;
}

void SbfTracker::Clear(int slot)
{
    if (!Valid(slot)) return;
    Restart(slot);
    Untime(slot);
}

void SbfTracker::Restart(int slot)
{
    // The timing is left alone so that TrackDrift can carry the rate across a jump. The slot is
    // not checked here; callers do that.
    if (count_[slot] == 0) return;
    count_[slot] = 0;
    last_[slot] = 0.0;
}

void SbfTracker::Untime(int slot)
{
    time_[slot] = 0.0;
    rate_[slot] = 0.0;
    timed_[slot] = 0;
    drifting_[slot] = 0;
}

void SbfTracker::CopyActive(const SbfTracker& other, const ActiveSatList& active)
{
    // Timing and rate travel with count and last value, so a copied entry also predicts as its
    // source would. Slots not listed keep what this tracker holds.
    for (int i = 0; i < active.count && i < kActiveSlotCapacity; ++i) {
        const int slot = active.slots[i];
        if (!Valid(slot)) continue;
        count_[slot] = other.count_[slot];
        last_[slot] = other.last_[slot];
        time_[slot] = other.time_[slot];
        rate_[slot] = other.rate_[slot];
        timed_[slot] = other.timed_[slot];
        drifting_[slot] = other.drifting_[slot];
    }
}

SbfTracker::Outcome SbfTracker::Track(int slot, double sbf, double tolerance, double* aligned)
{
    const Outcome o = Follow(slot, sbf, 0.0, tolerance, aligned);
    // The value just stored came without a time, so an older time and rate must not be used to
    // predict from it.
    if (Valid(slot)) Untime(slot);
    return o;
}

SbfTracker::Outcome SbfTracker::TrackDrift(int slot, double sbf, double timeS, double tolerance, double* aligned)
{
    if (!Valid(slot) || !std::isfinite(timeS)) return Follow(slot, sbf, 0.0, tolerance, aligned);
    const double dt = timeS - time_[slot];
    const bool timed = timed_[slot] != 0;
    if (timed && dt == 0.0) return Follow(slot, sbf, 0.0, tolerance, aligned);  // a second look at the epoch
    // Either way in time: a backward pass meets the same rate.
    const bool near = timed && std::fabs(dt) <= kMaxDriftSpan;
    // Both are read before Follow, which may overwrite or clear the entry.
    const bool active = count_[slot] > 0;
    const double before = last_[slot];
    const Outcome o = Follow(slot, sbf, near && drifting_[slot] != 0 ? rate_[slot] * dt : 0.0, tolerance, aligned);
    if (o == Outcome::kInvalid) {
        Untime(slot);
        return o;
    }
    // A jump restarts the entry, not the ionosphere: the rate goes on.
    if (!near) drifting_[slot] = 0;
    if (near && active && (o == Outcome::kAccepted || o == Outcome::kRealigned)) {
        // dt cannot be 0, as that case returned above. The stored value already includes any
        // millisecond shift, so a realignment does not distort the rate: 100 to 103 cycles in 30 s
        // gives 0.1 cycles/s, and 30 s later 106 is expected.
        rate_[slot] = (last_[slot] - before) / dt;
        drifting_[slot] = 1;
    }
    // Stored after a jump too, so the span to the restarting value counts from this epoch.
    time_[slot] = timeS;
    timed_[slot] = 1;
    return o;
}

SbfTracker::Outcome SbfTracker::Follow(int slot, double sbf, double drift, double tolerance, double* aligned)
{
    if (aligned != nullptr) *aligned = sbf;
    if (!Valid(slot)) return Outcome::kInvalid;
    // Comparisons with NaN are false, and an empty entry would take it as its start value, so it
    // is stopped before either.
    if (!std::isfinite(sbf) || !std::isfinite(tolerance)) {
        Restart(slot);
        return Outcome::kInvalid;
    }
    if (count_[slot] == 0) {
        Add(slot, sbf);
        return Outcome::kStarted;
    }
    const double expected = last_[slot] + drift;
    const double d = expected - sbf;
    if (std::fabs(d) < tolerance) {
        Add(slot, sbf);
        return Outcome::kAccepted;
    }
    if (std::fabs(last_[slot] - sbf) >= 10.0 * kMsCycles) {
        Restart(slot);
        return Outcome::kLongJump;
    }
    // Whole milliseconds that bring the value within half a millisecond of
    // the last one (a tie keeps the smaller move).
    const double shift = kMsCycles * std::nearbyint(d / kMsCycles);
    // One millisecond is 1575420 cycles at L1: with 1000 expected, −1574419.8 is moved by one
    // millisecond to 1000.2 and passes a tolerance of 0.5.
    const double moved = sbf + shift;
    if (aligned != nullptr) *aligned = moved;
    if (std::fabs(expected - moved) < tolerance) {
        Add(slot, moved);
        return Outcome::kRealigned;
    }
    Restart(slot);
    return Outcome::kMismatch;
}
