#include "models/signal_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace models_signal_statistics_tests {

namespace {

// An epoch of four L1 code rows with one strength and one smoothing count.
EpochBlock EpochOf(std::uint8_t snr, std::int32_t smoothing)
{
    EpochBlock b{};
    b.rowCount = 4;
    for (int i = 0; i < b.rowCount; ++i) {
        b.rows[i].slot = 2 * i;
        b.rows[i].snr = snr;
        b.rows[i].code1Count = smoothing;
        b.code1Set.Set(static_cast<std::uint16_t>(2 * i));
    }
    return b;
}

// The switches follow their means only where the run has them on: a switch
// a receiver rule turned off at the run start is not turned on by strong
// signals.
TEST(SignalStatistics, SwitchesFollowTheirFloorsWhereTheRunHasThemOn)
{
    const struct {
        char runSnr, runSmoothing;    // the run's settings
        char nowSnr, nowSmoothing;    // the overrides before the epochs
        std::uint8_t snr;             // dB-Hz
        std::int32_t smoothing;       // epochs
        char wantSnr, wantSmoothing;
        bool changed;
    } cases[] = {
        {'Y', 'Y', 'Y', 'Y', 45, 30, 'Y', 'Y', false},
        {'Y', 'Y', 'Y', 'Y', 6, 3, 'N', 'N', true},
        {'Y', 'Y', 'N', 'N', 45, 30, 'Y', 'Y', true},
        {'Y', 'Y', 'N', 'Y', 10, 10, 'N', 'Y', false},  // at the floor nothing turns
        {'N', 'N', 'N', 'N', 45, 30, 'N', 'N', false},
        {'Y', 'N', 'Y', 'N', 6, 30, 'N', 'N', true},
    };
    for (const auto& c : cases) {
        SolverSettings run;
        run.supp.snrInformation = c.runSnr;
        run.supp.codeSmoothing = c.runSmoothing;
        EpochOverrides o;
        o.snrInformation = c.nowSnr;
        o.codeSmoothing = c.nowSmoothing;
        o.changed = false;
        SignalStatistics s;
        for (int k = 0; k < 3; ++k) FollowSignalStatistics(s, EpochOf(c.snr, c.smoothing), run, o);
        EXPECT_EQ(s.count, 3);
        EXPECT_EQ(o.snrInformation, c.wantSnr) << int(c.snr) << ' ' << c.smoothing;
        EXPECT_EQ(o.codeSmoothing, c.wantSmoothing) << int(c.snr) << ' ' << c.smoothing;
        EXPECT_EQ(o.changed, c.changed) << int(c.snr) << ' ' << c.smoothing;
    }
}

} // namespace

}  // namespace models_signal_statistics_tests
