/*
 * Compares each step between epochs with the one before and turns a short gap into virtual epochs.
 * CheckStep opens the gap, NextEpoch then asks for TakeVirtual until none is left, and
 * ReturnFromGap closes it.
 */
#include "passes/epoch_timeline.h"

#include <algorithm>
#include <cmath>

void EpochTimeline::Start(const GpsTime& t) { current = previous = before = t; }

EpochTimeline::Next EpochTimeline::NextEpoch() const
{
    if (!gap_) return Next::Input;
    return virtualLeft_ > 0 ? Next::Virtual : Next::AfterGap;
}

GpsTime EpochTimeline::TakeVirtual()
{
    previous = current;
    current += gapStep_;
    --virtualLeft_;
    return current;
}

GpsTime EpochTimeline::ReturnFromGap()
{
    // Previous is set one step back, so after Shift the next CheckStep again compares with the
    // data step.
    previous = realTime_ - gapStep_;
    current = realTime_;
    gap_ = false;
    return current;
}

void EpochTimeline::TakeInput(const GpsTime& t) { current = t; }

void EpochTimeline::Shift()
{
    before = previous;
    previous = current;
}

EpochTimeline::Step EpochTimeline::CheckStep()
{
    Step step;
    const double dt = current - previous;
    const double prevStep = previous - before;
    if (dt != 0.0 && std::fabs(dt - prevStep) < 1e-6) {
        step.kind = Step::Steady;
        step.seconds = std::fabs(dt);
        step.firstSteady = !stepSettled_;
        stepSettled_ = true;
        Shift();
        return step;
    }
    int n = 0;
    // The magnitudes serve passes running back in time too. A gap may reach 60 s at a 1 s step,
    // but 90 s at 30 s, where three steps are longer.
    if (dt != 0.0 && prevStep != 0.0 && std::fabs(prevStep) < std::fabs(dt) &&
        std::fabs(dt) <= std::fabs(prevStep) * std::max(std::fabs(60.0 / prevStep), 3.0)) {
        // Steps of 1 s and then 4 s give n = 4 - 1 = 3 virtual epochs.
        n = static_cast<int>(std::trunc(std::floor(std::fabs(dt / prevStep) + 0.5) - 1.0));
        if (n * std::fabs(prevStep) > std::fabs(dt)) --n;
    }
    if (n <= 0) {
        Shift();
        stepSettled_ = false;
        return step;
    }
    // The first virtual epoch follows the previous one at the steady step.
    gap_ = true;
    realTime_ = current;
    gapStep_ = prevStep;
    before = previous;
    current = previous + prevStep;
    // One less, because the first virtual epoch is already current.
    virtualLeft_ = n - 1;
    step.kind = Step::Gap;
    step.virtualEpochs = n;
    return step;
}
