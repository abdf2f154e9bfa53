#pragma once

// Continuity of the per-satellite L1/L2 phase combination that is free of
// range and clock ("SBF": carrier 1 − carrier 2 / r, in L1 cycles).  An entry
// follows one satellite's value from epoch to epoch; a jump it cannot explain
// restarts the entry, and a young entry tells the solver to restart that
// satellite's L2 ambiguity.

#include <cstdint>

struct ActiveSatList;

class SbfTracker {
public:
    static constexpr int kSlots = 96;

    // What Track did with a value.
    enum class Outcome {
        kStarted,     // the entry was inactive: the value starts it
        kAccepted,    // within the tolerance of the last value
        kRealigned,   // accepted after whole-millisecond realignment
        kLongJump,    // ten milliseconds or more away: entry cleared
        kMismatch,    // still off after realignment: entry cleared
        kInvalid,     // not a finite value: entry cleared
    };

    SbfTracker() { Init(); }

    // Largest count 60, tolerance 0.5 cycles, minimum count 1, all entries cleared.
    void Init();
    // count + 1 (up to the largest count); last = value.
    void Add(int slot, double value);
    // An active entry restarts: count and last become 0.
    void Clear(int slot);
    // Copies count and last of the listed slots only (the engine's save and
    // restore of the solver state).
    void CopyActive(const SbfTracker& other, const ActiveSatList& active);

    // Follows slot's value sbf (cycles) with the jump tolerance T (cycles).
    // A value that differs from the last by less than 10 ms of L1 cycles is
    // moved by whole milliseconds to within half a millisecond of it before
    // the tolerance test; *aligned receives the value as accepted.
    Outcome Track(int slot, double sbf, double tolerance, double* aligned);
    // As Track, for values taken at timeS (seconds): once an entry has
    // accepted a step, the next value is judged against the last one
    // carried on at the rate of that step, so an ionosphere that moves fast
    // but smoothly is no jump; a real jump still is, and restarts the entry
    // but not its rate.  Steps further apart than kMaxDriftSpan, forward or
    // backward, are judged as by Track.
    Outcome TrackDrift(int slot, double sbf, double timeS, double tolerance, double* aligned);
    static constexpr double kMaxDriftSpan = 300.0;

    int Count(int slot) const { return Valid(slot) ? count_[slot] : 0; }
    double Last(int slot) const { return Valid(slot) ? last_[slot] : 0.0; }
    double Tolerance() const { return tolerance_; }
    int MinCount() const { return minCount_; }
    int LargestCount() const { return largestCount_; }

private:
    static bool Valid(int slot) { return slot >= 0 && slot < kSlots; }
    // Track with the value expected at last + drift.
    Outcome Follow(int slot, double sbf, double drift, double tolerance, double* aligned);
    void Untime(int slot);
    // count and last to 0 (slot valid).
    void Restart(int slot);

    double last_[kSlots] = {};
    int32_t count_[kSlots] = {};
    int32_t largestCount_ = 60;
    double tolerance_ = 0.5;
    int32_t minCount_ = 1;
    // TrackDrift's memory: time of the last value (s), rate of the last
    // accepted step (cycles/s), and whether each is known.
    double time_[kSlots] = {};
    double rate_[kSlots] = {};
    uint8_t timed_[kSlots] = {};
    uint8_t drifting_[kSlots] = {};
};
