// What the PPP solver remembers of its satellites between epochs, and how a
// reset forgets it.

#include <gtest/gtest.h>

#include "filter/sbf_tracker.h"
#include "ppp/solver_records_ppp.h"

namespace ppp_solver_records_ppp_tests {

namespace {

// A used slot of each system and both ends of the table.
TEST(SolverRecordsPpp, ClearingForgetsEverySlot) {
    struct Case {
        int slot;
        double value;
    };
    const Case cases[] = {{0, 1.5}, {31, -7.25}, {40, 1e6}, {64, 0.125}, {95, -3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const auto s = static_cast<std::uint16_t>(c.slot);

        SatBookkeepingPpp r;
        EXPECT_EQ(r.codeTimeMs, -1);
        EXPECT_EQ(r.previousSigma, 999.0);
        r.codeTimeMs = 86400000;
        r.codeSet.Set(s);
        r.codeC1[0] = c.value;
        r.lock[0][s] = 3;
        r.lock[1][s] = 4;
        r.slip[0][s] = 5;
        r.slip[1][s] = 6;
        r.previousSigma = 0.25;
        r.Clear();
        EXPECT_EQ(r.codeTimeMs, -1);
        EXPECT_FALSE(r.codeSet.Any());
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < SatBookkeepingPpp::kSlots; ++k) {
                EXPECT_EQ(r.lock[b][k], 0);
                EXPECT_EQ(r.slip[b][k], 0);
            }
        // Left as they were: the code values mean nothing without the set,
        // and the reset that clears the record sets the sigma itself.
        EXPECT_EQ(r.codeC1[0], c.value);
        EXPECT_EQ(r.previousSigma, 0.25);

        // The geometry-free table: the entry goes, the limits stay.
        SbfTracker t;
        t.Add(c.slot, c.value);
        t.Add(c.slot, c.value);
        t.Init();
        EXPECT_EQ(t.Count(c.slot), 0);
        EXPECT_EQ(t.Last(c.slot), 0.0);
        EXPECT_EQ(t.LargestCount(), 60);
        EXPECT_EQ(t.Tolerance(), 0.5);
        EXPECT_EQ(t.MinCount(), 1);
    }
}

}  // namespace

}  // namespace ppp_solver_records_ppp_tests
