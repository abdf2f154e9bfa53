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
}

void SbfTracker::CopyActive(const SbfTracker& other, const ActiveSatList& active)
{
    for (int i = 0; i < active.count && i < kActiveSlotCapacity; ++i) {
        const int slot = active.slots[i];
        if (!Valid(slot)) continue;
        count_[slot] = other.count_[slot];
        last_[slot] = other.last_[slot];
    }
}

SbfTracker::Outcome SbfTracker::Track(int slot, double sbf, double tolerance, double* aligned)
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
    const double d = last_[slot] - sbf;
    if (std::fabs(d) < tolerance) {
        Add(slot, sbf);
        return Outcome::kAccepted;
    }
    if (std::fabs(d) >= 10.0 * kMsCycles) {
        Clear(slot);
        return Outcome::kLongJump;
    }
    // Whole milliseconds that bring the value within half a millisecond of
    // the last one (a tie keeps the smaller move).
    const double shift = kMsCycles * std::nearbyint(d / kMsCycles);
    const double moved = sbf + shift;
    if (aligned != nullptr) *aligned = moved;
    if (std::fabs(last_[slot] - moved) < tolerance) {
        Add(slot, moved);
        return Outcome::kRealigned;
    }
    Clear(slot);
    return Outcome::kMismatch;
}
