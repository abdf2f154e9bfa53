// The rule by which the readers that feed the engines drop what no receiver
// measures: finite values of fewer than ten digits before the point, for a
// code as its range in metres and for a phase in cycles.
#include "records/obs_screening.h"

#include <gtest/gtest.h>

#include <limits>

namespace records_obs_screening_tests {

namespace {

// Metres per second: dividing a range by it gives the travel time that codeTime holds.
constexpr double kC = 299792458.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ObsScreening, CodesAndPhasesBeyondAFieldAreDroppedAndCounted)
{
    // The limit is 1e10 in magnitude and is itself excluded: -9999999999.0 stays and 1e10 goes.
    // Code and phase are judged separately, so one can be dropped while the other stays.
    struct Case {
        const char* name;
        double codeTime, codeCorrection, phase;
        bool codeKept, phaseKept;
    };
    const Case cases[] = {
        {"a GPS epoch", 0.072, 1.5, 110354236.789, true, true},
        {"not measured: 0 stays 0 and is not counted", 0.0, 0.0, 0.0, true, true},
        {"phases of either sign just inside", 0.072, 0.0, -9999999999.0, true, true},
        {"a phase of ten digits", 0.072, 0.0, 1e10, true, false},
        {"absurd phase and code", 1e20, 0.0, 1e20, false, false},
        {"a code range of ten digits", 1.0001e10 / kC, 0.0, 1.0, false, true},
        {"infinite phase, NaN code", kNaN, 0.0, kInf, false, false},
        {"negative infinity", -kInf, 0.0, -kInf, false, false},
        {"a NaN correction takes the code with it", 0.072, kNaN, 5.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObsValue v;
        v.codeTime = c.codeTime;
        v.codeCorrection = c.codeCorrection;
        v.phase = c.phase;
        const int dropped = DropUnmeasurable(v);
        // Each dropped quantity counts once, so one value yields 0, 1 or 2.
        EXPECT_EQ(dropped, (c.codeKept ? 0 : 1) + (c.phaseKept ? 0 : 1));
        // A kept code must be exactly unchanged and a dropped one exactly 0. A NaN left in place
        // would fail too, since NaN equals nothing.
        EXPECT_EQ(v.codeTime, c.codeKept ? c.codeTime : 0.0);
        if (!c.codeKept) {
            EXPECT_EQ(v.codeCorrection, 0.0);
        }
        EXPECT_EQ(v.phase, c.phaseKept ? c.phase : 0.0);
        EXPECT_FALSE(v.HasCodeMeasurement() && !c.codeKept);
    }
}

TEST(ObsScreening, EveryUsedValueOfAnEpochIsScreened)
{
    ObsEpoch e;
    for (int s = 1; s <= 3; ++s) {
        SatObs* sat = e.AddSat(s);
        ASSERT_NE(sat, nullptr);
        // Three satellites with two values each; just the two phases of satellite 2, at index 1,
        // are NaN, hence the count of 2.
        for (int g = 0; g < 2; ++g) {
            ObsValue* v = sat->AddGroupObs(g);
            ASSERT_NE(v, nullptr);
            v->codeTime = 0.07;
            v->phase = s == 2 ? kNaN : 1.0e8;
        }
    }
    EXPECT_EQ(DropUnmeasurable(e), 2);
    EXPECT_EQ(e.sats[1].obs[0].phase, 0.0);
    EXPECT_EQ(e.sats[1].obs[1].phase, 0.0);
    EXPECT_EQ(e.sats[0].obs[0].phase, 1.0e8);
    // A second pass finds nothing, because the zeros left by the first mean not measured and are
    // not counted.
    EXPECT_EQ(DropUnmeasurable(e), 0);
}

} // namespace

}  // namespace records_obs_screening_tests
