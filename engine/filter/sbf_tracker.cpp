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
    if (!Valid(slot) || count_[slot] == 0) return;
    count_[slot] = 0;
    last_[slot] = 0.0;
    Untime(slot);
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
    if (Valid(slot) && Count(slot) > 0) Untime(slot);
    return o;
}

SbfTracker::Outcome SbfTracker::TrackDrift(int slot, double sbf, double timeS, double tolerance, double* aligned)
{
    if (!Valid(slot) || !std::isfinite(timeS)) return Follow(slot, sbf, 0.0, tolerance, aligned);
    const bool timed = count_[slot] > 0 && timed_[slot] != 0;
    const double dt = timed ? timeS - time_[slot] : 0.0;
    const bool near = timed && dt > 0.0 && dt <= kMaxDriftSpan;
    const double drift = near && drifting_[slot] != 0 ? rate_[slot] * dt : 0.0;
    const double before = last_[slot];
    const Outcome o = Follow(slot, sbf, drift, tolerance, aligned);
    if (count_[slot] == 0) return o;  // cleared
    if (o == Outcome::kStarted || !timed || dt < 0.0 || dt > kMaxDriftSpan) {
        Untime(slot);
        time_[slot] = timeS;
        timed_[slot] = 1;
    } else if (dt > 0.0) {
        // A second look at the same epoch (dt 0) changes nothing.
        rate_[slot] = (last_[slot] - before) / dt;
        drifting_[slot] = 1;
        time_[slot] = timeS;
    }
    return o;
}

SbfTracker::Outcome SbfTracker::Follow(int slot, double sbf, double drift, double tolerance, double* aligned)
{
    if (aligned != nullptr) *aligned = sbf;
    if (!Valid(slot)) return Outcome::kInvalid;
    if (!std::isfinite(sbf) || !std::isfinite(tolerance)) {
        Clear(slot);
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
        Clear(slot);
        return Outcome::kLongJump;
    }
    // Whole milliseconds that bring the value within half a millisecond of
    // the last one (a tie keeps the smaller move).
    const double shift = kMsCycles * std::nearbyint(d / kMsCycles);
    const double moved = sbf + shift;
    if (aligned != nullptr) *aligned = moved;
    if (std::fabs(expected - moved) < tolerance) {
        Add(slot, moved);
        return Outcome::kRealigned;
    }
    Clear(slot);
    return Outcome::kMismatch;
}
