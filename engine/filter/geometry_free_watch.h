#pragma once

// A slip that both carriers share by whole cycles (one cycle on each, say)
// leaves the wide-lane as it was and hides in the filter's tests, but it
// moves the geometry-free carrier combination by a fixed fraction of a cycle
// (0.283 L1 cycles for one cycle on each GPS carrier).  The ionosphere moves
// that combination too, smoothly: each satellite's next value is predicted
// from the line through its last few, and a value too far from it is a slip.

#include <cstdint>

class GeometryFreeWatch {
public:
    static constexpr int kSlots = 96;
    static constexpr int kDepth = 4;              // values the line is drawn through
    static constexpr std::int32_t kMaxGapMs = 120000;
    // Steps of the line's own interval (and a half, for uneven epochs) that
    // a value may lie ahead of its last one.
    static constexpr double kMaxStepsAhead = 1.5;

    // Follows slot's geometry-free value gf (L1 cycles) at ms (GPS week
    // milliseconds); true when gf lies more than limit cycles from the
    // value predicted for ms.  A slip starts the satellite's line anew at
    // gf; so do a gap (longer than kMaxGapMs, or a missed epoch), a turn of
    // the time's direction (the passes run both ways) and a value that is
    // not finite (never a slip).  A second
    // value for the same time replaces the first (an epoch run again).
    // *jump (when given) receives gf minus the predicted value, 0 without one.
    bool Jumped(int slot, std::int32_t ms, double gf, double limit, double* jump = nullptr);
    // The value predicted for ms from the line so far; false before it has
    // two values (one tells nothing of the ionosphere's rate).
    bool Predict(int slot, std::int32_t ms, double* value) const;
    void Forget(int slot);

private:
    struct Entry {
        std::int32_t ms[kDepth] = {};
        double value[kDepth] = {};
        int count = 0;  // newest last
    };
    // The entry as it was before its latest time, for a second value at that time.
    struct Slot {
        Entry now;
        Entry before;
        bool seen = false;
        std::int32_t latestMs = 0;
    };
    static bool Valid(int slot) { return slot >= 0 && slot < kSlots; }
    void Append(Entry& e, std::int32_t ms, double gf);

    Slot slots_[kSlots];
};
