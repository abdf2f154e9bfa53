#pragma once

// Continuous carrier-phase arcs of one satellite and signal of a receiver
// file.  While the file's epochs are stored, every still epoch gives each
// steady signal a sample of phase - geometric range - receiver clock (m); an
// arc keeps the running mean of its samples, which later starts the arc's
// ambiguity.  Epochs are the store's epoch indices.

#include <cstdint>
#include <vector>

struct PhaseArc {
    int32_t firstEpoch = 0;
    int32_t lastEpoch = 0;
    double meanOffset = 0.0;          // m
    int32_t fixed = -1;               // 1 when fixed to an integer
    int32_t globalParameter = -1;     // -1 none, -2 shared with another arc
    int32_t localParameter = -1;
    int32_t eliminatedSlot = -1;
    int32_t tableIndex = -1;
    // Own parameter beside a shared one: the epoch's first file's parameter
    // it was formed against; it starts again when that one changes.
    int32_t pairedWith = -1;
};

struct PhaseArcList {
    int32_t cursor = 0;               // first arc the session walk may still reach
    bool active = false;              // the list has a current arc
    int32_t current = -1;             // index into arcs, -1 none
    std::vector<PhaseArc> arcs;       // in time order
    // Reference state of the kinematic passes: the still file whose record
    // was used (-2 none) with the two values copied from that record, the
    // epoch of the last single difference and its offset (m).
    int32_t referenceFile = -2;
    int32_t referenceValues[2] = {-2, -2};
    int32_t lastDifferenceEpoch = -1;
    double differenceOffset = 0.0;

    void BreakReference() { referenceFile = -2; }
    bool HasReference() const { return referenceFile >= 0; }
};

// The mean offset of the arc that holds epoch, 0 when none.  Arcs are
// visited in time order: the cursor only moves forward, and the arc found
// becomes the list's current arc.
double ArcOffsetAt(PhaseArcList& list, int epoch);

// Offers the sample of epoch to the list's current arc.  A sample that
// continues it (next epoch, IsClockJump accepts) is absorbed; otherwise an
// arc shorter than five epochs starts again from the sample, and a longer one
// is closed by a new arc.  A new or restarted arc spans the two epochs
// before the sample, which its screening already covered.
void AddArcSample(PhaseArcList& list, int epoch, double value);

// True when value continues the arc, which then absorbs it.  A difference
// from the arc's mean of between half a millisecond and two milliseconds of
// range is taken as a receiver clock reset and reduced by whole milliseconds
// first; what stays beyond 60 m either way is a slip.
bool IsClockJump(PhaseArc& arc, double value);

// Moves a range difference (m) from between half a millisecond and ten
// milliseconds of range into half a millisecond by whole milliseconds;
// other values are returned unchanged.
double WrapToHalfMillisecond(double metres);
