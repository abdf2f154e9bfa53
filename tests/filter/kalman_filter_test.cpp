/*
 * Exercises a Kalman filter whose state vector grows and shrinks while it runs, and checks values,
 * covariance, bookkeeping lists and log lines after each change. The states keep a fixed order: N1
 * and N2 ambiguities, ionosphere, Code Drift, Phase Center Offset, Troposphere, Pos/Clock,
 * velocity and Clock Velocity, so adding one block shifts the index of those behind it. Log text
 * collects in trace, which tests clear before the step they look at. The workspace also holds the
 * active satellites, GLONASS channels and ratio smoothers, which outlive a single filter. Most
 * tests end with Consistent, which has to hold after every add, fix, remove or reset.
 */
#include "filter/kalman_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kalman_fixture.h"

namespace filter_kalman_filter_tests {

namespace {

using namespace kalmantest;
using KalmanFilterTest = KalmanTest;

// The L1 wavelength, about 0.1903 m. Position states are held in L1 cycles, so lengths in metres
// are divided by it and variances by its square.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// Takes the first count slots below 64 from the simulated truth; GLONASS starts at slot 64.
// Callers treat the result as ascending, since states and log lines are expected in slot order. It
// is shorter than count if the truth has too few.
std::vector<int> Gps(std::size_t count) {
    std::vector<int> out;
    for (const auto& entry : SimulatedTruth().sd[0])
        if (entry.first < 64 && out.size() < count) out.push_back(entry.first);
    return out;
}

std::string Line(const char* format, int value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

TEST_F(KalmanFilterTest, NewFilter) {
    KalmanFilter f(&Workspace());
    EXPECT_EQ(trace, "\n[-ALL]");
    ASSERT_EQ(f.P.n, 4);
    // Ten entries are the packed lower triangle of the four Pos/Clock states: 4 · 5 / 2.
    for (int e = 0; e < 10; ++e) EXPECT_EQ(f.P.data[U(e)], 0.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.x[U(i)], 0.0);
        EXPECT_EQ(f.scale[U(i)], 1.0);
        EXPECT_EQ(f.accumCorrection[U(i)], 0.0);
    }
    EXPECT_EQ(f.sinElev[95], 1e-9);
    for (const MeasBlock* b : {&f.caBlock, &f.pBlock, &f.l1Block, &f.l2Block, &f.sbfBlock, &f.ifBlock}) {
        EXPECT_EQ(b->epochTag, -1);
        EXPECT_EQ(b->rows.rowCount, 4);
        EXPECT_EQ(b->rows.dim, 4);
        // An index at or beyond dim lies outside the state vector, so a fresh row refers to no
        // common state and to no second one.
        EXPECT_GE(b->rows.commonIndex, b->rows.dim);
        EXPECT_GE(b->rows.row[3].idx2, b->rows.dim);
        EXPECT_EQ(b->values.size(), 4);
        EXPECT_EQ(b->variances.size(), 4);
    }
    // The three lists run parallel to the ambiguity states, so a filter without ambiguities has
    // them all empty.
    EXPECT_EQ(f.ambAge.size() + f.ambRejectCount.size() + f.ambIdleTime.size(), 0);
    EXPECT_EQ(f.logFiles.file[0], nullptr);
    EXPECT_TRUE(Consistent(f));
}

TEST_F(KalmanFilterTest, BlockLogLines) {
    KalmanFilter f(&Workspace());
    const int p = f.PositionIndex();
    struct Case {
        char sign;
        KfBlock block;
        int slot;
        double position;  // m, written into all four Pos/Clock states
        std::string expect;
    };
    // Slots are printed counting from 1, so slot 4 reads 5 and slot 70 reads 71. Blocks without a
    // satellite ignore the slot, and the value 10 logs nothing.
    const Case cases[] = {
        {'+', KfBlock::N1, 4, 0, "\n[+N1 :  5]"},
        {'-', KfBlock::Iono, 70, 0, "\n[-Iono : 71]"},
        {'-', KfBlock::All, 0, 0, "\n[-ALL]"},
        {'+', KfBlock::Troposphere, 0, 0, "\n[+Troposphere scaling factor]"},
        {'+', KfBlock::PosClock, 0, -12.345, "\n[+Pos/Clock : -12.35 -12.35 -12.35 -12.35]"},
        {'+', static_cast<KfBlock>(10), 0, 0, ""},
    };
    for (const Case& c : cases) {
        // The states take cycles while the line prints metres: −12.345 m is stored as about −64.87
        // and comes out as −12.35.
        for (int k = 0; k < 4; ++k) f.x[U(p + k)] = c.position / kLambda1;
        trace.clear();
        f.LogBlock(c.sign, c.block, c.slot);
        EXPECT_EQ(trace, c.expect);
    }
    // A diverged state writes a cut line, never past the buffer.
    for (int k = 0; k < 4; ++k) f.x[U(p + k)] = -1e300;
    // Each value would print with about 300 digits, so the first one alone overruns the line. What
    // remains is 255 characters that still begin with the usual text.
    trace.clear();
    f.LogBlock('+', KfBlock::PosClock, 0);
    EXPECT_EQ(trace.size(), 255u);
    EXPECT_EQ(trace.rfind("\n[+Pos/Clock : -", 0), 0u);
}

// Scales of new ambiguity states from the carrier frequencies; a GLONASS
// satellite without a plausible channel gets no state.
TEST_F(KalmanFilterTest, AmbiguityScales) {
    struct Case {
        int slot, channel, kind;
        double scale;  // 0: refused
    };
    const double f1 = 1575.42e6;
    // The scale is the GPS L1 frequency over the satellite's own carrier frequency. GLONASS
    // channel 1 transmits at 1602 + 0.5625 = 1602.5625 MHz, which gives about 0.98306 for N1; N2
    // is 9/7 of that and the half-cycle kind 9/14. Channels −7 to 24 are accepted, with −8 and 25
    // just outside. Slot 95 ignores its channel, and there the half kind equals the full one.
    const Case cases[] = {
        {3, 0, kAmbiguityN1, 1.0},
        {3, 0, kAmbiguityN2, f1 / 1227.6e6},
        {40, 0, kAmbiguityN2Half, f1 / 1227.6e6},
        {70, 1, kAmbiguityN1, 1575.42 / 1602.5625},
        {70, 1, kAmbiguityN2, 9.0 / 7.0 * 1575.42 / 1602.5625},
        {70, 1, kAmbiguityN2Half, 9.0 / 14.0 * 1575.42 / 1602.5625},
        {70, -7, kAmbiguityN1, 1575.42 / (1602.0 - 7 * 0.5625)},
        {70, 24, kAmbiguityN1, 1575.42 / (1602.0 + 24 * 0.5625)},
        {95, 5, kAmbiguityN1, 1.0},
        {95, 5, kAmbiguityN2, 9.0 / 7.0},
        {95, 5, kAmbiguityN2Half, 9.0 / 7.0},
        {70, 25, kAmbiguityN1, 0},
        {70, -8, kAmbiguityN2, 0},
        {70, 1 << 30, kAmbiguityN2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " channel " << c.channel << " kind " << c.kind);
        Workspace().activeSats.Insert(c.slot);
        // The channel table starts at slot 64, hence the subtraction.
        if (c.slot >= 64 && c.slot < 96) Workspace().glonassChannels.channel[c.slot - 64] = c.channel;
        KalmanFilter f(&Workspace());
        // An empty known set makes the satellite count as new. The value 7 in initial belongs to
        // the first measured satellite, here the only one.
        SvSet measured = Set({c.slot}), known{}, block{};
        ArenaVector initial(1, 1);
        initial[0] = 7.0;
        trace.clear();
        f.AddAmbiguityStates(&measured, &initial, &known, &block, 0, 1e6, c.kind);
        // A refusal must leave the filter as it was: four states, no slot marked and no count
        // raised. Only the refusal counter and the log line tell of it.
        if (c.scale == 0) {
            EXPECT_EQ(f.P.n, 4);
            EXPECT_FALSE(block.Any());
            EXPECT_EQ(f.refusedStates, 1u);
            EXPECT_EQ(f.n1Count + f.n2Count, 0);
            // Both N2 kinds share one text; the choice relies on kAmbiguityN1 being 0.
            EXPECT_EQ(trace, Line(c.kind ? "\n[no state for N2 : %2d]" : "\n[no state for N1 : %2d]", c.slot + 1));
            continue;
        }
        ASSERT_EQ(f.P.n, 5);
        EXPECT_DOUBLE_EQ(f.scale[0], c.scale);
        EXPECT_EQ(f.x[0], 7.0);
        EXPECT_EQ(f.P.Get(0, 0), 1e6);
        EXPECT_TRUE(block.Test(U(c.slot)));
        EXPECT_EQ(trace, Line(c.kind ? "\n[+N2 : %2d]" : "\n[+N1 : %2d]", c.slot + 1));
    }
}

// New states take their place in slot order with the initial value of their
// position among the measured satellites; bookkeeping entries go in at the
// list position.  The ratio smoothers restart only for four or more new
// ambiguities over fewer than four known.
TEST_F(KalmanFilterTest, AddingAmbiguitiesWalksTheActiveList) {
    const std::vector<int> g = Gps(9);
    struct Case {
        int known, added;
        bool smoothersReset;
    };
    const Case cases[] = {{0, 4, true}, {3, 4, true}, {0, 3, false}, {4, 4, false}, {3, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.known << " known, " << c.added << " new");
        KalmanFilter f(&Workspace());
        // Known ones at odd positions of the slot order, so new ones fall
        // between them.
        std::vector<int> known, fresh;
        // With 3 known and 4 new, the known are g[1], g[3], g[5] and the new g[0], g[2], g[4],
        // g[6], so each insertion moves states that already exist.
        for (int i = 0; i < 9; ++i)
            if (i % 2 && static_cast<int>(known.size()) < c.known) known.push_back(g[i]);
            else if (!(i % 2) && static_cast<int>(fresh.size()) < c.added) fresh.push_back(g[i]);
        AddAmbiguities(f, 0, known);
        // Marks the existing entries, so that a new one, which starts at 0, shows up at the wrong
        // position if the ages and the states drift apart.
        for (int i = 0; i < f.ambAge.size(); ++i) f.ambAge[U(i)] = 5.0;
        // The smoothers need values other than 0 here, since a restart is recognised by their
        // return to 0.
        Workspace().ratioSmoother1.Update(8.0);
        Workspace().ratioSmoother2.Update(4.0);
        trace.clear();
        std::vector<int> measured = known;
        measured.insert(measured.end(), fresh.begin(), fresh.end());
        AddAmbiguities(f, 0, measured);
        EXPECT_TRUE(Consistent(f));  // values by measured order, states in slot order
        const bool reset = Workspace().ratioSmoother1.Value() == 0.0 && Workspace().ratioSmoother2.Value() == 0.0;
        EXPECT_EQ(reset, c.smoothersReset);
        EXPECT_EQ(trace.find("[Reset Contrast Ratio Filter]") != std::string::npos, c.smoothersReset);
        for (int i = 0; i < f.n1Count; ++i) {
            const bool isNew = std::find(fresh.begin(), fresh.end(), f.n1Slots[i]) != fresh.end();
            EXPECT_EQ(f.ambAge[U(i)], isNew ? 0.0 : 5.0) << "slot " << int(f.n1Slots[i]);
        }
        // The smoothers belong to the workspace and outlast f, so the next case would otherwise
        // start with the values left by this one.
        Workspace().ratioSmoother1.Reset(0.0);
        Workspace().ratioSmoother2.Reset(0.0);
    }
}

TEST_F(KalmanFilterTest, IonosphereStatesFromTheBaselineLength) {
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Gps(5);
    AddAmbiguities(f, 0, g);
    AddAmbiguities(f, 1, {g[0], g[1]});
    f.SetPosClock(3000.0, -4000.0, 0.0, 1, 1, 1, 0);
    // Stored in cycles like the position: 12 km over the wavelength. The position set above is 5
    // km from the origin.
    f.epochDistance = 12000.0 / kLambda1;
    f.sinElev[g[1]] = 1.0;
    f.sinElev[g[3]] = 0.25;
    // Only satellites in the L1 block get an ionosphere state. The first call covers g[1] and
    // g[3].
    f.l1Block.sats = Set({g[1], g[3]});
    f.AddIonoStates(2.0, true);
    f.l1Block.sats = Set({g[1], g[2], g[3]});
    // Only g[2] is new to this call. It lands between the other two, which must keep the variances
    // of the first call.
    f.AddIonoStates(3.0, false);
    ASSERT_TRUE(Consistent(f));
    ASSERT_EQ(f.ionoCount, 3);
    EXPECT_EQ(f.ionoSlots[1], g[2]);
    // B = 1e-6 · √(5000² + 12000²) m / λ1.
    const double b = 1e-6 * 13000.0 / kLambda1;
    const int first = 7;  // after five N1 and two N2 states
    EXPECT_DOUBLE_EQ(f.P.Get(first, first), (2.0 * b) * (2.0 * b));
    EXPECT_DOUBLE_EQ(f.P.Get(first + 1, first + 1), (3.0 * b) * (3.0 * b));
    // Here the elevation weighting acts: 2b / √0.25 = 4b. At sinElev 1 it changes nothing, and
    // g[2] was added with the weighting off.
    EXPECT_DOUBLE_EQ(f.P.Get(first + 2, first + 2), (4.0 * b) * (4.0 * b));
    EXPECT_EQ(f.P.Get(first + 2, first), 0.0);
}

// Reset logs, in order.
TEST_F(KalmanFilterTest, ResetLogs) {
    const std::vector<int> g = Gps(4);
    {
        // Ambiguities and Pos/Clock: Pos/Clock first, then N2 from the last
        // list entry, then N1; the smoothers restart when the last fixed
        // ambiguity goes.
        KalmanFilter f(&Workspace());
        AddAmbiguities(f, 0, {g[0], g[1], g[2]});
        AddAmbiguities(f, 1, {g[0], g[3]});
        FixGroup(f, 0, {g[0], g[1], g[2]}, g[0]);
        f.SetPosClock(1, 2, 3, 1, 1, 1, 4);
        Workspace().ratioSmoother1.Update(3.0);
        trace.clear();
        // Flag 19 is 16 + 2 + 1 and here takes Pos/Clock, N2 and N1 together.
        f.Reset(19);
        std::string expect = "\n[+Pos/Clock : 0.00 0.00 0.00 0.00]";
        expect += Line("\n[-N2 : %2d]", g[3] + 1) + Line("\n[-N2 : %2d]", g[0] + 1);
        // g[2] leaves a group of two. With g[1] gone only the anchor g[0] is left and no fixed
        // difference remains, so the restart is logged before the line for g[0].
        expect += Line("\n[-N1 : %2d]", g[2] + 1) + Line("\n[-N1 : %2d]", g[1] + 1);
        expect += "\n[Reset Contrast Ratio Filter]";  // only the smoother that was not 0
        expect += Line("\n[-N1 : %2d]", g[0] + 1);
        EXPECT_EQ(trace, expect);
        EXPECT_EQ(f.P.n, 4);
        // The new variance is 1e4 m², a sigma of 100 m, turned into cycles² by the square of the
        // wavelength: about 2.76e5.
        EXPECT_DOUBLE_EQ(f.P.Get(0, 0), 1e4 / (kLambda1 * kLambda1));
        EXPECT_DOUBLE_EQ(f.P.Get(3, 3), 1e4 / (kLambda1 * kLambda1));
        EXPECT_EQ(f.n1ResetCount[g[1]], 1);
        EXPECT_EQ(f.n2ResetCount[g[3]], 1);
        EXPECT_TRUE(Consistent(f));
    }
    {
        // Troposphere, then ionosphere from the highest slot down.
        KalmanFilter f(&Workspace());
        f.l1Block.sats = Set({g[0], g[1], g[2]});
        f.AddIonoStates(1.0, false);
        // Adds the Troposphere state by hand: the state itself, the accumCorrection entry at the
        // same index and the flag. All three have to agree, or the lists no longer line up with
        // the state vector.
        f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);
        f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
        f.tropoOn = 1;
        trace.clear();
        f.Reset(4);
        EXPECT_EQ(trace, "\n[-Troposphere scaling factor]" + Line("\n[-Iono : %2d]", g[2] + 1) +
                             Line("\n[-Iono : %2d]", g[1] + 1) + Line("\n[-Iono : %2d]", g[0] + 1));
        EXPECT_TRUE(Consistent(f));
    }
    {
        // Code Drift and Phase Center Offset: the right states go.
        KalmanFilter f(&Workspace());
        AddAmbiguities(f, 0, {g[0]});
        f.AddCodeDrift(1, 3.0);
        f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);  // Phase Center Offset
        f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
        f.pcoOn = 1;
        // PositionIndex now lies behind the Phase Center Offset, so the Troposphere goes in after
        // it. The layout becomes N1 at 0, Code Drift at 1, Phase Center Offset at 2, Troposphere
        // at 3 and Pos/Clock from 4 to 7.
        f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);  // Troposphere
        f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
        f.tropoOn = 1;
        ASSERT_EQ(f.P.n, 8);
        // Gives each state a value that names its old index, so the survivors can be told apart:
        // 101 and 102 must go, 103 moves down to index 1.
        for (int i = 1; i < 8; ++i) f.x[U(i)] = 100.0 + i;
        trace.clear();
        f.Reset(8);
        EXPECT_EQ(trace, "\n[-Code Drift]\n[-Phase Center Offset]");
        ASSERT_EQ(f.P.n, 6);
        EXPECT_EQ(f.x[1], 103.0);  // the Troposphere state remains
        EXPECT_EQ(f.x[2], 104.0);
        EXPECT_TRUE(Consistent(f));
    }
}

// ResetSoft releases every fixed ambiguity, widens the ambiguity variances by
// 4 cycles² and counts one restart per ambiguity.
TEST_F(KalmanFilterTest, SoftReset) {
    const std::vector<int> g = Gps(5);
    for (int withFixed = 0; withFixed < 2; ++withFixed) {
        KalmanFilter f(&Workspace());
        AddAmbiguities(f, 0, g);
        AddAmbiguities(f, 1, {g[1], g[2], g[4]});
        f.l1Block.sats = Set({g[0]});
        f.AddIonoStates(1.0, false);
        if (withFixed) FixGroup(f, 1, {g[1], g[2], g[4]}, g[2]);
        const Dense before = Load(f.P);
        // Fixing g[1], g[2] and g[4] on L2 with anchor g[2] takes two states out of the vector,
        // and the release puts them back. Before the reset there are 5 N1, 1 N2, 1 ionosphere and
        // 4 Pos/Clock states, 11 in all; afterwards 13.
        const int fixedStates = withFixed ? 2 : 0;
        trace.clear();
        f.Reset(ResetSoft);
        EXPECT_TRUE(Consistent(f));
        EXPECT_FALSE(f.fixedL2.Any());
        EXPECT_EQ(f.ddValue.size(), 0);
        ASSERT_EQ(f.P.n, before.rows + fixedStates);
        const int ambiguities = 8;
        for (int i = 0; i < f.P.n; ++i) {
            // From index 5 on the returned N2 states shift the rest, so the old indices no longer
            // match. Only the N1 variances are compared in this pass.
            if (withFixed && i >= 5) continue;  // the released states are new
            const double old = static_cast<double>(before(i, i));
            // The 4 goes to the ambiguities alone; ionosphere and Pos/Clock variances must be
            // exactly the old ones.
            EXPECT_EQ(f.P.Get(U(i), U(i)), i < ambiguities ? old + 4.0 : old) << i;
        }
        if (withFixed) {
            // The released ones: the anchor's variance plus 1e-8 plus 4.
            EXPECT_DOUBLE_EQ(f.P.Get(5, 5), 1e6 + 1e-8 + 4.0);
            // States 5, 6 and 7 are the N2 ambiguities of g[1], g[2] and g[4]. State 6 is the
            // anchor, which stayed in the state vector all along, so it is not among the released
            // ones.
            EXPECT_DOUBLE_EQ(f.P.Get(7, 7), 1e6 + 1e-8 + 4.0);
        }
        for (int s : g) EXPECT_EQ(f.n1ResetCount[s], 1);
        EXPECT_EQ(f.n2ResetCount[g[4]], 1);
        // g[0] had no N2 ambiguity, so no N2 restart may be counted for it.
        EXPECT_EQ(f.n2ResetCount[g[0]], 0);
        for (int i = 0; i < f.ambAge.size(); ++i) EXPECT_EQ(f.ambAge[U(i)], 1.0);
        // Unlike the other resets, the soft one writes no log line.
        EXPECT_EQ(trace, "");
    }
}

// Every reset forgets the blocks' epochs: the SBF and iono-free blocks only
// in their own modes.
TEST_F(KalmanFilterTest, EveryResetForgetsTheBlocks) {
    for (int mode : {0, 3, 4})
        for (int flags : {1, 2, 4, 8, 16, 19, 31, 32}) {
            KalmanFilter f(&Workspace());
            f.measMode = mode;
            AddAmbiguities(f, 0, Gps(3));
            // The order matters for the check below: the first four are forgotten in each mode,
            // index 4 (SBF) only in mode 4 and index 5 (iono-free) only in mode 3. Mode 0 covers
            // neither of the last two.
            MeasBlock* blocks[] = {&f.caBlock, &f.pBlock, &f.l1Block, &f.l2Block, &f.sbfBlock, &f.ifBlock};
            for (MeasBlock* b : blocks) {
                // A tag and satellites that a forgotten block must lose and an untouched one must
                // keep.
                b->epochTag = 1000;
                b->sats = Set({1, 70});
            }
            f.epochDistance = 5.0;
            f.Reset(flags);
            for (int k = 0; k < 6; ++k) {
                const bool forgotten = k < 4 || (k == 4 && mode == 4) || (k == 5 && mode == 3);
                EXPECT_EQ(blocks[k]->epochTag, forgotten ? -1 : 1000) << mode << " " << flags << " " << k;
                EXPECT_EQ(blocks[k]->sats.Any(), !forgotten);
            }
            EXPECT_EQ(f.epochDistance, 0.0);
            EXPECT_TRUE(Consistent(f));
        }
}

// The smoothers restart when the last fixed ambiguity goes, not when a float
// one goes while fixed ones remain.
TEST_F(KalmanFilterTest, RemovingTheLastFixedAmbiguityRestartsTheSmoothers) {
    const std::vector<int> g = Gps(4);
    KalmanFilter f(&Workspace());
    AddAmbiguities(f, 0, g);
    // Leaves g[2] and g[3] as float ambiguities next to a fixed group of two with anchor g[0].
    FixGroup(f, 0, {g[0], g[1]}, g[0]);
    Workspace().ratioSmoother1.Update(3.0);
    Workspace().ratioSmoother2.Update(3.0);
    f.RemoveN1(g[3]);
    EXPECT_NE(Workspace().ratioSmoother1.Value(), 0.0);
    f.RemoveN1(g[1]);  // dissolves the group: nothing fixed remains
    EXPECT_EQ(Workspace().ratioSmoother1.Value(), 0.0);
    EXPECT_EQ(Workspace().ratioSmoother2.Value(), 0.0);
    f.RemoveN1(g[1]);  // no longer there: nothing happens
    // Still 1: the second removal of g[1] found nothing and must not count as another restart.
    EXPECT_EQ(f.n1ResetCount[g[1]], 1);
    EXPECT_TRUE(Consistent(f));
}

TEST_F(KalmanFilterTest, OptionalBlocks) {
    KalmanFilter f(&Workspace());
    AddAmbiguities(f, 0, Gps(2));
    EXPECT_TRUE(f.SetClockVelocity(2.0, 0.5));
    ArenaSymMatrix cov3(3, 3, &Arena());
    // Packed lower triangle, row by row: (4), (0.5, 5), (0.25, 0.125, 6). The velocity states sit
    // at 6 to 8, so 0.25 has to turn up at (8, 6) and 0.5 at (7, 6).
    const double c[6] = {4, 0.5, 5, 0.25, 0.125, 6};
    std::copy(c, c + 6, cov3.data.begin);
    // The Clock Velocity is already there, so the three velocity states have to be inserted in
    // front of it and it moves from index 6 to 9.
    EXPECT_TRUE(f.SetPosVelocity(cov3));
    ASSERT_EQ(f.P.n, 2 + 4 + 3 + 1);
    EXPECT_EQ(f.x[9], 0.5);  // Clock Velocity stays last
    EXPECT_EQ(f.P.Get(9, 9), 2.0);
    EXPECT_EQ(f.P.Get(8, 6), 0.25);
    EXPECT_EQ(f.P.Get(7, 6), 0.5);
    EXPECT_EQ(f.P.Get(8, 8), 6.0);
    std::mt19937 rng(4);
    // Fills the covariance with correlations between all states; otherwise the zeros checked below
    // would have been there from the start.
    Store(RandomSpd(f.P.n, rng), f.P);
    const Dense before = Load(f.P);
    // False means the state was already there and has been set again: new value and variance, and
    // its correlations with the other states cleared, while the rest of the covariance stays
    // exactly as it was.
    EXPECT_FALSE(f.SetClockVelocity(7.0, -1.0));
    EXPECT_EQ(f.P.n, 10);
    EXPECT_EQ(f.x[9], -1.0);
    EXPECT_EQ(f.accumCorrection[9], -1.0);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(f.P.Get(9, U(j)), j == 9 ? 7.0 : 0.0);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_EQ(f.P.Get(U(i), U(j)), static_cast<double>(before(i, j)));
    // Setting the velocity again works the same way: its block is taken from cov3 and its
    // correlation with the six states before it becomes 0.
    EXPECT_FALSE(f.SetPosVelocity(cov3));
    for (int j = 0; j < 6; ++j) EXPECT_EQ(f.P.Get(7, U(j)), 0.0);
    EXPECT_EQ(f.P.Get(7, 6), 0.5);
    EXPECT_TRUE(f.RemovePosVelocity());
    EXPECT_FALSE(f.RemovePosVelocity());
    EXPECT_TRUE(f.RemoveClockVelocity());
    EXPECT_EQ(f.P.n, 6);
    EXPECT_TRUE(f.AddCodeDrift(2, 2.0 * kLambda1));
    // A second Code Drift is refused and changes nothing: the variance is still that of the first
    // call, (2λ1 / λ1)² = 4 cycles².
    EXPECT_FALSE(f.AddCodeDrift(2, 1.0));
    EXPECT_DOUBLE_EQ(f.P.Get(2, 2), 4.0);
    EXPECT_TRUE(Consistent(f));
}

// Predict against F·P·Fᵀ + Q formed densely here, with diagonal factors on
// the ionosphere and Troposphere states and a dense block over the dynamic
// states; the ambiguities and the Code Drift state stay as they are.
TEST_F(KalmanFilterTest, PredictMatchesTheDenseProduct) {
    for (int withAmbiguities = 0; withAmbiguities < 2; ++withAmbiguities) {
        KalmanFilter f(&Workspace());
        const std::vector<int> g = Gps(3);
        if (withAmbiguities) AddAmbiguities(f, 0, {g[0], g[1]});
        f.l1Block.sats = Set({g[0], g[1], g[2]});
        f.AddIonoStates(1.0, false);
        // The number of ambiguity states, 2 or 0, on which every index below is based. The three
        // ionosphere states start at a, Code Drift is a + 3, Troposphere a + 4 and the eight
        // dynamic states (Pos/Clock, velocity, Clock Velocity) start at a + 5.
        const int a = f.n1Set.Count();
        f.AddCodeDrift(a + 3, 1.0);
        f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);
        f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
        f.tropoOn = 1;
        const double var[3] = {1, 1, 1};
        f.AddPosVelocity(var);
        f.SetClockVelocity(1.0, 0.0);
        const int n = f.P.n;
        ASSERT_EQ(n, a + 3 + 1 + 1 + 4 + 3 + 1);
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> u(-1, 1);
        Store(RandomSpd(n, rng), f.P);
        // The corrections get random values so that the zeros expected after Predict show they
        // were really cleared.
        for (int i = 0; i < n; ++i) f.x[U(i)] = u(rng), f.accumCorrection[U(i)] = u(rng);
        ArenaSymMatrix Q(98, U(n), &Arena());
        Store(RandomSpd(n, rng), Q);

        StateTransition F;
        F.Clear();
        // An empty ambiguity range is given as −1 for both ends.
        F.ambFirst = static_cast<std::int16_t>(withAmbiguities ? 0 : -1);
        F.ambEnd = static_cast<std::int16_t>(withAmbiguities ? a : -1);
        F.ionoFirst = static_cast<std::int16_t>(a);
        F.ionoEnd = static_cast<std::int16_t>(a + 3);
        F.codeDriftIndex = static_cast<std::int16_t>(a + 3);
        F.tropoIndex = static_cast<std::int16_t>(a + 4);
        F.dynFirst = static_cast<std::int16_t>(a + 5);
        F.stateCount = static_cast<std::int16_t>(n);
        F.factorCount = 5;
        F.factorLimit = static_cast<std::uint16_t>(n);
        F.ResetRegions();
        ArenaVector iono(3, 3, &Arena());
        iono[0] = 0.9, iono[1] = 0.8, iono[2] = 0.7;
        F.SetDiagonal(iono);
        F.SetFactor(0.95);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) F.dense[r][c] = (r == c ? 1.0 : 0.0) + 0.1 * u(rng);

        Dense Fd(n, n);
        // Starting from the identity covers the ambiguities and Code Drift, which get no factor of
        // their own.
        for (int i = 0; i < n; ++i) Fd(i, i) = 1;
        for (int k = 0; k < 3; ++k) Fd(a + k, a + k) = iono[U(k)];
        Fd(a + 4, a + 4) = 0.95;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) Fd(a + 5 + r, a + 5 + c) = F.dense[r][c];
        // Copied now, because Predict overwrites f.P and the expected result needs the covariance
        // from before.
        const Dense P0 = Load(f.P);
        Dense expect = Multiply(Multiply(Fd, P0), Transpose(Fd));
        const Dense Qd = Load(Q);
        // Q is a full matrix here, so the covariance of the ambiguities and Code Drift changes
        // too, although their values do not.
        for (std::size_t k = 0; k < expect.v.size(); ++k) expect.v[k] += Qd.v[k];
        Dense x0(n, 1);
        for (int i = 0; i < n; ++i) x0(i, 0) = f.x[U(i)];
        const Dense x1 = Multiply(Fd, x0);

        f.Predict(F, Q);
        EXPECT_TRUE(NearNormwise(Load(f.P), expect, expect, 1e-13));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(f.x[U(i)], static_cast<double>(x1(i, 0)), 1e-13) << i;
            EXPECT_EQ(f.accumCorrection[U(i)], 0.0);
        }
        // Compared exactly: these values must pass through without any arithmetic that could round
        // them.
        for (int i = 0; i < a; ++i) EXPECT_EQ(f.x[U(i)], static_cast<double>(x0(i, 0)));
        EXPECT_EQ(f.x[U(a + 3)], static_cast<double>(x0(a + 3, 0)));
    }
}

// The 30th satellite of a list and any state past 98 are refused and
// counted; the filter stays consistent at full capacity.
TEST_F(KalmanFilterTest, CapacityRefusals) {
    for (int slot = 0; slot < 64; ++slot) Workspace().activeSats.Insert(slot);
    for (int slot = 64; slot < 96; ++slot) Workspace().glonassChannels.channel[slot - 64] = 0;
    KalmanFilter f(&Workspace());
    SvSet measured{};
    // Thirty satellites, one more than a list can take, so slot 29 is the one turned away.
    for (int slot = 0; slot < 30; ++slot) measured.Set(U(slot));
    ArenaVector initial(98, 30, &Arena());
    initial.Fill(0.0);
    SvSet known{};
    f.AddAmbiguityStates(&measured, &initial, &known, &f.n1Set, 0, 1.0, kAmbiguityN1);
    EXPECT_EQ(f.n1Count, 29);
    EXPECT_EQ(f.refusedStates, 1u);
    EXPECT_FALSE(f.n1Set.Test(29));
    known = f.n2Set;
    f.AddAmbiguityStates(&measured, &initial, &known, &f.n2Set, 29, 1.0, kAmbiguityN2);
    f.l1Block.sats = measured;
    f.AddIonoStates(1.0, false);
    // One refusal from each of the N1, N2 and ionosphere lists, which now hold 29 states each.
    EXPECT_EQ(f.refusedStates, 3u);
    // Index 87 is the first place behind the three full lists: 3 · 29. From here the filter fills
    // up to its limit: Code Drift 1, Phase Center Offset 1, Troposphere 1, Pos/Clock 4, Clock
    // Velocity 1 and velocity 3 make 98.
    f.AddCodeDrift(87, 1.0);
    f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);
    f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
    f.pcoOn = 1;
    f.InsertState(f.PositionIndex(), 1.0, 0.0, 1.0);
    f.accumCorrection.Insert(U(f.PositionIndex()), 0.0);
    f.tropoOn = 1;
    f.SetClockVelocity(1.0, 0.0);
    const double var[3] = {1, 1, 1};
    f.AddPosVelocity(var);
    ASSERT_EQ(f.P.n, 98);
    EXPECT_TRUE(f.InvariantsHold());
    // A list with room left but no room in the state vector.
    f.RemoveN1(5);
    EXPECT_EQ(f.n1Count, 28);
    f.InsertState(f.P.n, 1.0, 0.0, 1.0);  // a stand-in that brings n back to 98
    measured = Set({5});
    known = f.n1Set;
    // The N1 list has a free place, 28 of 29, so this refusal comes from the limit of 98 states.
    // Nothing may be entered halfway: neither the set nor the count changes.
    f.AddAmbiguityStates(&measured, &initial, &known, &f.n1Set, 0, 1.0, kAmbiguityN1);
    EXPECT_EQ(f.P.n, 98);
    EXPECT_EQ(f.n1Count, 28);
    EXPECT_FALSE(f.n1Set.Test(5));
    EXPECT_EQ(f.refusedStates, 4u);
}

TEST_F(KalmanFilterTest, EstimateFilesOpenAndClose) {
    // Declared outside the inner block, so the folder is still there when the file is read after
    // the filter has gone.
    testsupport::ScratchDir dir;
    {
        KalmanFilter f(&Workspace());
        f.logFiles.Open(dir.Path());
        for (std::FILE* file : f.logFiles.file) EXPECT_NE(file, nullptr);
        // A single byte, left in the stream's buffer; it can be read below only if the filter's
        // end closes the file.
        std::fputs("x", f.logFiles.file[KfLogFiles::TropoEst]);
    }
    std::FILE* in = std::fopen(dir.File("tropo.est").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fgetc(in), 'x');  // flushed and closed with the filter
    std::fclose(in);
    KfLogFiles missing;
    // A folder that does not exist must leave every pointer null.
    missing.Open(dir.File("no/such/folder"));
    for (std::FILE* file : missing.file) EXPECT_EQ(file, nullptr);
}

// The same random run of add, fix, remove and reset steps.
std::vector<double> RunFilter(FilterWorkspace& w, unsigned seed) {
    // Binds w for the length of this run, so each run works on its own workspace.
    WorkspaceBinding binding(w);
    const Truth& t = SimulatedTruth();
    for (const auto& [slot, k] : t.channel) w.glonassChannels.channel[slot - 64] = k;
    for (const auto& entry : t.sd[0]) w.activeSats.Insert(entry.first);
    std::vector<double> out;
    {
        KalmanFilter f(&w);
        std::mt19937 rng(seed);
        for (int step = 0; step < 400; ++step) {
            SvSet measured{};
            for (const auto& entry : t.sd[0])
                if (rng() % 3 == 0) measured.Set(U(entry.first));
            ArenaVector initial(96, 0, &w.arena);
            // Adds one value for each measured satellite, because AddAmbiguityStates picks the
            // value by a satellite's position in the measured set.
            for (int k = 0; k < measured.Count(); ++k) initial.Insert(initial.size(), static_cast<double>(rng() % 50));
            SvSet known{};
            // Fixed ambiguities are no longer in n1Set but are known all the same; without the
            // union they would be added a second time.
            SvSet::Union(&known, &f.n1Set, &f.fixedL1);
            f.AddAmbiguityStates(&measured, &initial, &known, &f.n1Set, 0, 100.0, kAmbiguityN1);
            f.l1Block.sats = measured;
            f.AddIonoStates(2.0, false);
            SvSet slips{};
            // The count is tested first because a remainder by 0 is undefined. These draws depend
            // on the filter's contents, so a single difference between two runs changes the random
            // steps that follow.
            if (f.n1Count) slips.Set(f.n1Slots[rng() % f.n1Count]);
            f.NoteSlipsAndAge(&slips, &slips);
            if (f.n1Count) f.RemoveN1(f.n1Slots[rng() % f.n1Count]);
            // The flags run from 0 to 32, so the run also meets empty and combined resets.
            if (rng() % 5 == 0) f.Reset(static_cast<int>(rng() % 33));
        }
        // Returns the state followed by the packed covariance, copied out while the filter still
        // exists.
        out.assign(f.x.begin, f.x.end);
        out.insert(out.end(), f.P.data.begin, f.P.data.end);
    }
    return out;
}

TEST(ThreadsKalmanFilter, TwoFiltersShareNothing) {
    auto w1 = std::make_unique<FilterWorkspace>();
    auto w2 = std::make_unique<FilterWorkspace>();
    SimulatedTruth();  // built once, before the threads
    // Reference results from one run after the other. The threads below get fresh workspaces,
    // since these two keep what their runs left behind.
    const std::vector<double> serial1 = RunFilter(*w1, 1), serial2 = RunFilter(*w2, 2);
    std::vector<double> parallel1, parallel2;
    auto w3 = std::make_unique<FilterWorkspace>();
    auto w4 = std::make_unique<FilterWorkspace>();
    // Each thread writes only its own result vector, and both are read after the joins.
    std::thread a([&] { parallel1 = RunFilter(*w3, 1); });
    std::thread b([&] { parallel2 = RunFilter(*w4, 2); });
    a.join();
    b.join();
    // Exact equality: any state shared between the two threads could change a draw or a rounding
    // and show up here.
    EXPECT_EQ(parallel1, serial1);
    EXPECT_EQ(parallel2, serial2);
    // Shows that the seeds lead to different runs, so mixed-up results would not pass unnoticed.
    EXPECT_NE(serial1, serial2);
}

}  // namespace

}  // namespace filter_kalman_filter_tests
