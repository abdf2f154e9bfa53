#pragma once

// The times of a pass's epochs: the step between them, and short gaps in the
// data filled with observation-free epochs at the data step.  The engine
// reads the real epochs itself; the timeline says which epoch comes next
// and what the step to it means.

#include <cmath>
#include <cstdint>

#include "nep/gps_time.h"

// An epoch's time as the engines' records carry it: ms of the GPS week.
inline std::int32_t MsOfWeek(const GpsTime& t) { return static_cast<std::int32_t>(std::llround(t.GetSecOfWeek() * 1000.0)); }

class EpochTimeline {
public:
    // The pass's first time: current, previous and the time before it.
    void Start(const GpsTime& t);

    enum class Next {
        Input,     // the input's next epoch
        Virtual,   // an observation-free epoch inside a gap
        AfterGap,  // the real epoch that ended the gap, read again
    };
    Next NextEpoch() const;
    // The next virtual epoch's time, now the current one.
    GpsTime TakeVirtual();
    // The real epoch after a gap becomes the current one; its step is not
    // checked.
    GpsTime ReturnFromGap();
    void TakeInput(const GpsTime& t);

    struct Step {
        enum Kind {
            Steady,     // the same step as before: seconds is its length
            Gap,        // virtual epochs are inserted, the first is current
            Irregular,  // a changed step or none: the next steady one counts
        } kind = Irregular;
        double seconds = 0.0;
        bool firstSteady = false;  // the first steady step since a change
        int virtualEpochs = 0;
    };
    // The step to the epoch just taken from the input.  A longer step that is
    // a whole multiple of the steady one (at most 60 s or three steps) is a
    // gap.
    Step CheckStep();
    // The real epoch after a gap is not checked: the times move on.
    void Shift();
    // An epoch read past without being processed: the next step measures
    // from it.
    void SteppedOver(const GpsTime& t)
    {
        before = previous;
        previous = t;
    }

    bool InGap() const { return gap_; }
    GpsTime current, previous, before;

private:
    bool gap_ = false;
    int virtualLeft_ = 0;
    double gapStep_ = 0.0;
    GpsTime realTime_;
    bool stepSettled_ = false;
};
