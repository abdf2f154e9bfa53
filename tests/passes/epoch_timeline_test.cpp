#include "passes/epoch_timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace passes_epoch_timeline_tests {

namespace {

constexpr int kWeek = 2100;

struct Processed {
    double t;
    bool isVirtual;
    bool intervalSet;  // a steady step that sets the interval-dependent settings
};

// Runs the real epoch times (seconds of week) through the timeline as a pass
// loop does: virtual epochs are processed between real ones, and the real
// epoch that ended a gap is taken again without a step check.
std::vector<Processed> Walk(const std::vector<double>& real)
{
    EpochTimeline timeline;
    timeline.Start(GpsTime(kWeek, real.front()));
    std::vector<Processed> out;
    std::size_t next = 0;
    const std::size_t cap = 20 * real.size() + 20;
    std::size_t turns = 0;
    for (; next < real.size() && turns < cap; ++turns) {
        switch (timeline.NextEpoch()) {
        case EpochTimeline::Next::Virtual:
            out.push_back({timeline.TakeVirtual().GetSecOfWeek(), true, false});
            continue;
        case EpochTimeline::Next::AfterGap:
            out.push_back({timeline.ReturnFromGap().GetSecOfWeek(), false, false});
            timeline.Shift();
            ++next;
            continue;
        case EpochTimeline::Next::Input:
            timeline.TakeInput(GpsTime(kWeek, real[next]));
            break;
        }
        const EpochTimeline::Step step = timeline.CheckStep();
        if (step.kind == EpochTimeline::Step::Gap) {
            EXPECT_TRUE(timeline.InGap());
            out.push_back({timeline.current.GetSecOfWeek(), true, false});
            continue;  // the real epoch comes back after the gap
        }
        out.push_back({real[next], false, step.kind == EpochTimeline::Step::Steady && step.firstSteady});
        ++next;
    }
    EXPECT_LT(turns, cap);
    return out;
}

std::string Describe(const std::vector<Processed>& v)
{
    std::string s;
    for (const Processed& p : v)
        s += std::to_string(static_cast<int>(p.t)) + (p.isVirtual ? "v" : "") + (p.intervalSet ? "*" : "") + " ";
    return s;
}

TEST(EpochTimeline, GapsAreFilledAtTheSteadyStep)
{
    struct Case {
        const char* name;
        std::vector<double> real;
        std::string expected;  // v: virtual epoch, *: interval settings set
    };
    const Case cases[] = {
        {"one missing epoch at 1 s", {100, 101, 102, 104, 105}, "100 101 102* 103v 104 105 "},
        {"61 s at 1 s data is no gap", {100, 101, 102, 163, 164}, "100 101 102* 163 164 "},
        {"90 s at 30 s data is two missing", {0, 30, 60, 150, 180}, "0 30 60* 90v 120v 150 180 "},
        // The settings follow a new step from its second occurrence.
        {"5 s then 1 s", {0, 5, 10, 11, 12, 13}, "0 5 10* 11 12* 13 "},
        // A longer step is a gap at the old one, and stays one: the step
        // after a filled gap counts as the old one.
        {"1 s then 5 s", {0, 1, 2, 7, 12},
         "0 1 2* 3v 4v 5v 6v 7 8v 9v 10v 11v 12 "},
        {"a repeated time is no step", {0, 1, 2, 2, 3}, "0 1 2* 2 3 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(Walk(c.real)), c.expected) << c.name;
}

TEST(EpochTimeline, AnEpochSteppedOverStartsTheNextStep)
{
    EpochTimeline timeline;
    timeline.Start(GpsTime(kWeek, 0.0));
    for (double t : {1.0, 2.0}) {
        timeline.TakeInput(GpsTime(kWeek, t));
        timeline.CheckStep();
    }
    // Epochs 3 to 9 are read past; the step to 10 is measured from 9.
    for (double t = 3.0; t <= 9.0; t += 1.0) timeline.SteppedOver(GpsTime(kWeek, t));
    timeline.TakeInput(GpsTime(kWeek, 10.0));
    const EpochTimeline::Step step = timeline.CheckStep();
    EXPECT_EQ(step.kind, EpochTimeline::Step::Steady);
    EXPECT_DOUBLE_EQ(step.seconds, 1.0);
}

} // namespace

}  // namespace passes_epoch_timeline_tests
