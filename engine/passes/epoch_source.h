#pragma once

// The input manager walked in a pass's direction, and the next epoch of a
// pass taken from it and the pass's timeline.

#include <cstdint>

#include "input/obs_input_manager.h"
#include "nep/gps_time.h"
#include "passes/epoch_timeline.h"
#include "passes/pass_list.h"
#include "passes/pass_runner.h"

inline void StartInput(ObsInputManager& input, PassDirection direction)
{
    direction == PassDirection::Backward ? input.StartBackward() : input.StartForward();
}

inline void AdvanceInput(ObsInputManager& input, PassDirection direction)
{
    direction == PassDirection::Backward ? input.NextEpochBackward() : input.NextEpochForward();
}

struct TakenEpoch {
    bool filling = false;     // a virtual epoch of a gap, without observations
    bool stepChecked = true;  // false for the real epoch read again after a gap
    std::int32_t epochMs = 0;
};

// The next epoch of a pass: a virtual one of a gap (made empty by empty with
// its time), the real epoch that ended a gap (read again by read), or the
// input's next.  The input's current time follows the epoch's.
template <class Read, class Empty>
TakenEpoch TakePassEpoch(EpochTimeline& timeline, GpsTime& currentTime, Read&& read, Empty&& empty)
{
    TakenEpoch e;
    switch (timeline.NextEpoch()) {
    case EpochTimeline::Next::Virtual:
        e.filling = true;
        currentTime = timeline.TakeVirtual();
        e.epochMs = MsOfWeek(timeline.current);
        empty(e.epochMs);
        break;
    case EpochTimeline::Next::AfterGap:
        currentTime = timeline.ReturnFromGap();
        read();
        currentTime = timeline.current;
        e.epochMs = MsOfWeek(timeline.current);
        e.stepChecked = false;
        break;
    case EpochTimeline::Next::Input:
        read();
        timeline.TakeInput(currentTime);
        e.epochMs = MsOfWeek(timeline.current);
        break;
    }
    return e;
}

// The input manager as the pass runner walks it.
class ObsPassInput final : public PassInput {
public:
    explicit ObsPassInput(ObsInputManager& input) : input_(input) {}
    bool EpochAvailable() const override { return input_.epochAvailable; }
    GpsTime& Time() override { return input_.currentTime; }
    void Advance(PassDirection direction) override { AdvanceInput(input_, direction); }
    int Percent() override { return input_.GetProgressPercent(); }

private:
    ObsInputManager& input_;
};
