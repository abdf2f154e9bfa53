// Ambiguity-state operations of the filter state against the simulator's
// exact integer ambiguities.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kalman_fixture.h"

namespace filter_kf_state_ambiguity_tests {

namespace {

using namespace kalmantest;
using AmbiguityOps = KalmanTest;

// The first `count` simulated slots of a system (0 GPS, 1 GLONASS).
std::vector<int> Slots(int system, std::size_t count) {
    // A system with fewer than `count` simulated satellites yields a shorter list, so callers that
    // index into the result depend on the sizes asserted in SimulatorGivesBothSystems.
    std::vector<int> out;
    // Slots from 64 up are GLONASS, lower ones GPS. The two boolean comparisons must agree, so
    // system 0 takes an entry only when the slot is below 64.
    for (const auto& entry : SimulatedTruth().sd[0])
        if ((entry.first >= 64) == (system == 1) && out.size() < count) out.push_back(entry.first);
    return out;
}

// Fills P with a random positive definite matrix so that covariances can be
// followed.
void RandomCovariance(KfState& s, unsigned seed) {
    // The generator starts afresh from the seed, so the matrix depends only on the seed and the
    // order of P. Call this after all states have been added, and before any row of P is saved for
    // comparison.
    std::mt19937 rng(seed);
    Store(RandomSpd(s.P.n, rng), s.P);
}

// Index in x and P of a satellite's ambiguity, or -1 when it has no state. N1 states come first
// and N2 states follow, so with five N1 states the first N2 state is at 5. A fixed satellite other
// than the reference has no state and gives -1; adding or dropping a state shifts the later
// indices, so look them up again after each edit.
int StateOf(const KfState& s, int band, int slot) {
    const int k = (band ? s.n2Set : s.n1Set).IndexOf(U(slot));
    return k < 0 ? -1 : (band ? s.n1Set.Count() : 0) + k;
}

// The other tests index up to five slots of either system, which these sizes guarantee. GLONASS
// may fall one short of the six asked for.
TEST(AmbiguityTruth, SimulatorGivesBothSystems) {
    ASSERT_GE(Slots(0, 6).size(), 6u);
    ASSERT_GE(Slots(1, 6).size(), 5u);
}

// Unfixing a three-member group's reference: the lowest other GPS slot, or
// the highest other GLONASS slot, takes the anchor over, fully correlated
// with the old anchor and 1e-8 cycles² apart.
TEST_F(AmbiguityOps, UnfixingTheReferenceHandsTheAnchorOn) {
    // refPick is the member that anchors the group and is then unfixed; expectPick is the member
    // that must take over. With GPS reference 1 the lowest other is 0; with GLONASS reference 0
    // the highest other is 2.
    struct Case {
        int system, band, refPick, expectPick;
    };
    // Picks index the group's members in slot order.
    const Case cases[] = {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 2, 1}, {1, 0, 0, 2}, {1, 1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << " band " << c.band << " ref " << c.refPick);
        KalmanFilter f(&Workspace());
        const std::vector<int> members = Slots(c.system, 3);
        // Two satellites of the other system stay float, so the covariance row also covers states
        // that have nothing to do with the group.
        const std::vector<int> others = Slots(1 - c.system, 2);
        std::vector<int> all = members;
        all.insert(all.end(), others.begin(), others.end());
        AddAmbiguities(f, 0, all);
        AddAmbiguities(f, 1, all);
        const int ref = members[c.refPick];
        FixGroup(f, c.band, members, ref);
        RandomCovariance(f, 5);
        ASSERT_TRUE(Consistent(f));
        // The anchor's row is saved before the edit, because the new state may be inserted ahead
        // of it and move every later index. anchorRow[a] is the anchor's own variance.
        const int a = StateOf(f, c.band, ref);
        std::vector<double> anchorRow(f.P.n);
        for (int j = 0; j < f.P.n; ++j) anchorRow[j] = f.P.Get(U(a), U(j));
        const double anchorCompanion = 0.25;
        // A nonzero correction on the old anchor shows whether the new state inherits it.
        f.accumCorrection[U(a)] = anchorCompanion;

        // Passing the correction vector lets the edit extend it together with x and P, so its
        // entry i belongs to the new state afterwards.
        c.band ? f.UnfixN2(ref, &f.accumCorrection) : f.UnfixN1(ref, &f.accumCorrection);

        const int t = members[c.expectPick];
        EXPECT_EQ(c.system ? (c.band ? f.refGlnL2 : f.refGlnL1) : (c.band ? f.refGpsL2 : f.refGpsL1), t);
        EXPECT_FALSE((c.band ? f.fixedL2 : f.fixedL1).Test(U(ref)));
        EXPECT_TRUE((c.band ? f.n2Set : f.n1Set).Test(U(ref)));  // stays a float state
        // Two members remain: the group lives on.
        EXPECT_EQ((c.band ? f.fixedL2 : f.fixedL1).Count(), 2);
        EXPECT_TRUE(Consistent(f));  // the new state is the true integer times its scale
        const int i = StateOf(f, c.band, t);
        const int a2 = StateOf(f, c.band, ref);
        // Maps an index after the insertion to the saved row: states behind the new one moved up
        // by one. With i = 1, index 3 reads anchorRow[2], while index 0 still reads anchorRow[0].
        auto old = [&](int j) { return anchorRow[j - (j > i ? 1 : 0)]; };
        for (int j = 0; j < f.P.n; ++j) {
            if (j == i) continue;
            // The new state copies the anchor's covariances. Against the old anchor itself that
            // means the anchor's variance, since the two differ only by a known integer.
            EXPECT_DOUBLE_EQ(f.P.Get(U(i), U(j)), j == a2 ? anchorRow[a] : old(j)) << j;
        }
        // The small extra variance keeps P from being exactly singular, which two identical rows
        // would make it.
        EXPECT_DOUBLE_EQ(f.P.Get(U(i), U(i)), anchorRow[a] + 1e-8);
        // GLONASS satellites differ in scale, so a correction carried from one to another is
        // multiplied by the ratio of their scales. GPS satellites of one band share a scale, and
        // the ratio is 1.
        const double ratio = t >= 64 ? Scale(t, c.band) / Scale(ref, c.band) : 1.0;
        EXPECT_DOUBLE_EQ(f.accumCorrection[U(i)], anchorCompanion * ratio);
    }
}

// A two-member group dissolves when either member leaves; the former
// reference keeps its float state.
TEST_F(AmbiguityOps, TwoMemberGroupDissolves) {
    // Both departures leave one member, which is no longer a group. If the reference leaves, the
    // remaining member had no state while fixed and must get one back; if the other leaves, the
    // reference just keeps its own.
    for (int system = 0; system < 2; ++system)
        for (int removeReference = 0; removeReference < 2; ++removeReference) {
            SCOPED_TRACE(testing::Message() << "system " << system << " remove reference " << removeReference);
            KalmanFilter f(&Workspace());
            const std::vector<int> pair = Slots(system, 2);
            AddAmbiguities(f, 0, pair);
            FixGroup(f, 0, pair, pair[1]);
            const int leaving = removeReference ? pair[1] : pair[0];
            const int staying = removeReference ? pair[0] : pair[1];
            f.RemoveN1(leaving);
            EXPECT_TRUE(Consistent(f));
            EXPECT_EQ(system ? f.refGlnL1 : f.refGpsL1, -1);
            EXPECT_FALSE(f.fixedL1.Any());
            // Fixed values are stored for all members, the reference included, so a dissolved
            // group must leave this vector empty rather than with one entry.
            EXPECT_EQ(f.ddValue.size(), 0);
            EXPECT_TRUE(f.n1Set.Test(U(staying)));
            EXPECT_FALSE(f.n1Set.Test(U(leaving)));
            EXPECT_EQ(f.n1Count, 1);
            // FindKey returns keyCount for a key that is absent, so this checks that the basis has
            // forgotten the remaining satellite too.
            EXPECT_EQ(f.basis.FindKey(staying), f.basis.keyCount);
        }
}

// The anchor moves to another fixed member with its variance and
// covariances; the old reference becomes an ordinary fixed member.
TEST_F(AmbiguityOps, SetReferenceMovesTheAnchor) {
    // from is the reference at the start and to the one requested, both as positions in members.
    // Moves go up and down the slot order, so the state shifts in either direction.
    struct Case {
        int system, band, from, to;
    };
    // Picks index the members; a float satellite of the same band lies
    // between the first two members, so the anchor passes over a state.
    const Case cases[] = {{0, 0, 0, 1}, {0, 0, 2, 0}, {0, 1, 1, 3}, {0, 1, 0, 2}, {1, 0, 0, 1},
                          {1, 0, 2, 0}, {1, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << " band " << c.band << " " << c.from << "→" << c.to);
        KalmanFilter f(&Workspace());
        const std::vector<int> all = Slots(c.system, 5);
        // all[1] is left out of the group and stays float. Moving the anchor from all[0] to all[2]
        // therefore takes it from before that state to behind it.
        const std::vector<int> members = {all[0], all[2], all[3], all[4]};
        AddAmbiguities(f, 0, Slots(0, 6));
        AddAmbiguities(f, c.band, all);
        // For band 1 the other system adds two N2 states, which the move must leave alone.
        if (c.band) AddAmbiguities(f, 1, Slots(1 - c.system, 2));
        FixGroup(f, c.band, members, members[c.from]);
        RandomCovariance(f, 9);
        const int a = StateOf(f, c.band, members[c.from]);
        std::vector<double> row(f.P.n);
        for (int j = 0; j < f.P.n; ++j) row[j] = f.P.Get(U(a), U(j));
        // Without the anchor, the list of values should be the same before and after the move,
        // whatever place the anchor takes.
        std::vector<double> others;  // the other states' values in order
        for (int j = 0; j < f.P.n; ++j)
            if (j != a) others.push_back(f.x[U(j)]);

        c.band ? f.SetRefN2(members[c.to], &f.accumCorrection) : f.SetRefN1(members[c.to], &f.accumCorrection);

        const int t = members[c.to];
        EXPECT_TRUE(Consistent(f));  // state at its place with the true value
        EXPECT_EQ(c.system ? (c.band ? f.refGlnL2 : f.refGlnL1) : (c.band ? f.refGpsL2 : f.refGpsL1), t);
        EXPECT_TRUE((c.band ? f.fixedL2 : f.fixedL1).Test(U(members[c.from])));
        EXPECT_EQ((c.band ? f.fixedL2 : f.fixedL1).Count(), 4);
        const int i = StateOf(f, c.band, t);
        ASSERT_GE(i, 0);
        // The new anchor takes over the variance unchanged, without the extra 1e-8 seen when a
        // reference is unfixed: here one state is renamed and none is added.
        EXPECT_DOUBLE_EQ(f.P.Get(U(i), U(i)), row[a]);
        std::vector<double> rest;
        // j runs over the new order and k counts the states other than the anchor. With a = 0 and
        // i = 1, j = 0 gives k = 0 and reads row[1], and j = 2 gives k = 1 and reads row[2].
        for (int j = 0, k = 0; j < f.P.n; ++j) {
            if (j == i) continue;
            rest.push_back(f.x[U(j)]);
            // Row of the old anchor without its own element, in order.
            const int oldJ = k < a ? k : k + 1;
            EXPECT_DOUBLE_EQ(f.P.Get(U(i), U(j)), row[oldJ]) << j;
            ++k;
        }
        // Compared bit for bit: the move may reorder the other states but must not recompute them.
        EXPECT_EQ(rest, others);
    }
}

TEST_F(AmbiguityOps, SetReferenceOfAFloatSlotOnlyRecordsIt) {
    KalmanFilter f(&Workspace());
    const std::vector<int> gps = Slots(0, 3);
    AddAmbiguities(f, 0, gps);
    // None of the satellites is fixed, so there is no anchor to move. The call notes the reference
    // and its basis key, and the order stays at 3 ambiguities plus 4 position and clock states.
    f.SetRefN1(gps[1], &f.accumCorrection);
    EXPECT_EQ(f.refGpsL1, gps[1]);
    EXPECT_NE(f.basis.FindKey(gps[1]), f.basis.keyCount);
    EXPECT_EQ(f.P.n, 7);
    EXPECT_TRUE(Consistent(f));
    f.SyncBasisRefs();  // no fixed members: the reference goes
    EXPECT_EQ(f.refGpsL1, -1);
    FixGroup(f, 0, gps, gps[0]);
    // Repeating the current reference must change nothing, so the values are compared exactly and
    // not within a tolerance.
    const std::vector<double> x(f.x.begin, f.x.end);
    f.SetRefN1(gps[0], &f.accumCorrection);  // already the reference
    EXPECT_EQ(std::vector<double>(f.x.begin, f.x.end), x);
}

TEST_F(AmbiguityOps, LookupsOfFixedAndFloatSatellites) {
    KalmanFilter f(&Workspace());
    const std::vector<int> gps = Slots(0, 3), gln = Slots(1, 2);
    std::vector<int> all = gps;
    all.insert(all.end(), gln.begin(), gln.end());
    AddAmbiguities(f, 0, all);
    AddAmbiguities(f, 1, all);
    // Only the GPS satellites on band 1 are fixed. The same satellites stay float on band 0, so
    // the lookups of the two bands have to differ.
    FixGroup(f, 1, gps, gps[0]);
    const Truth& t = SimulatedTruth();
    EXPECT_EQ(f.GetFixedL2(U(gps[2])), static_cast<double>(t.sd[1].at(gps[2])));
    // Float on this band, so there is no fixed value and the lookup answers 0.
    EXPECT_EQ(f.GetFixedL1(U(gps[2])), 0.0);
    EXPECT_DOUBLE_EQ(f.GetN2Scale(U(gps[2])), 154.0 / 120.0);  // from ddScale
    EXPECT_DOUBLE_EQ(f.GetN1Scale(U(gln[1])), Scale(gln[1], 0));
    EXPECT_EQ(f.GetN1Scale(U(40)), 1.0);
    EXPECT_DOUBLE_EQ(f.GetN2Value(U(gln[0])), TrueState(gln[0], 1));
    EXPECT_DOUBLE_EQ(f.GetN2Value(U(gps[0])), TrueState(gps[0], 1));  // the anchor
    EXPECT_EQ(f.GetN2Value(U(gps[1])), 0.0);                           // fixed, no state
}

// After KeepPositionOnly: x, y, z with their covariance; clock and
// velocities 0 with variance 1e6 and no correlation; nothing else.
TEST_F(AmbiguityOps, KeepPositionOnly) {
    for (int velocities = 0; velocities < 2; ++velocities) {
        KalmanFilter f(&Workspace());
        AddAmbiguities(f, 0, Slots(0, 4));
        FixGroup(f, 0, Slots(0, 3), Slots(0, 3)[1]);
        // The code drift state goes behind the ambiguities. There are no N2 or ionosphere states
        // here, so the N1 state count is its index.
        f.AddCodeDrift(f.n1Set.Count(), 1.0);
        if (velocities) {
            f.SetClockVelocity(3.0, 0.5);
            const double var[3] = {1, 2, 3};
            f.AddPosVelocity(var);
        }
        RandomCovariance(f, 3);
        const int p = f.PositionIndex();
        // The clock and the rates get nonzero values too; otherwise the zeros expected for them
        // later would prove nothing.
        for (int k = 0; k < 4 + 4 * velocities; ++k) f.x[U(p + k)] = 10.0 + k;
        const Dense before = Load(f.P);
        KfState& s = Workspace().kfAmbState;
        // The reduction runs on a copy in the workspace, which in the second round still holds the
        // four-state result of the first and has to grow again.
        s.CopyFrom(f);
        s.KeepPositionOnly();
        const int m = 4 + 4 * velocities;
        ASSERT_EQ(s.P.n, m);
        EXPECT_EQ(s.x.size(), m);
        EXPECT_EQ(s.scale.size(), m);
        EXPECT_EQ(s.ddValue.size(), 0);
        EXPECT_EQ(s.ddScale.size(), 0);
        EXPECT_FALSE(s.n1Set.Any() || s.fixedL1.Any());
        // One sum checks three fields: a cleared reference is -1 and cancels the 1, so the result
        // is 0 only if the count and the flag are 0 as well.
        EXPECT_EQ(s.n1Count + s.codeDriftOn + s.refGpsL1 + 1, 0);
        EXPECT_TRUE(s.InvariantsHold());
        for (int i = 0; i < m; ++i) {
            EXPECT_EQ(s.x[U(i)], i < 3 ? 10.0 + i : 0.0);
            for (int j = 0; j <= i; ++j) {
                // Within x, y, z the old covariance must survive exactly. Every other row keeps
                // only its diagonal, which also cuts the correlation between position and clock.
                const double expect = i < 3 ? static_cast<double>(before(p + i, p + j)) : (i == j ? 1e6 : 0.0);
                EXPECT_EQ(s.P.Get(U(i), U(j)), expect) << i << "," << j;
            }
        }
    }
}

// Random walks through every operation keep the structure, the exact
// values, positive semidefiniteness and the arena level.
TEST_F(AmbiguityOps, RandomStepsKeepEverythingConsistent) {
    KalmanFilter f(&Workspace());
    // Taken once the state exists. Scratch memory that an operation borrows from the arena must be
    // given back, so the top has to return here after every step.
    const double* level = Arena().dataTop;
    std::vector<int> slots;
    for (const auto& entry : SimulatedTruth().sd[0]) slots.push_back(entry.first);
    std::mt19937 rng(20261214);
    // Takes the remainder of a raw draw instead of using a library distribution, whose algorithm
    // the standard leaves open and which could turn the same draws into other picks.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The slot list of a band names fixed and float satellites alike, unlike n1Set and n2Set,
    // which name only those with a state.
    auto listed = [&](int band) {
        std::vector<int> out;
        const std::uint8_t* l = band ? f.n2Slots : f.n1Slots;
        for (int i = 0; i < (band ? f.n2Count : f.n1Count); ++i) out.push_back(l[i]);
        return out;
    };
    int fixes = 0, unfixes = 0, moves = 0, removals = 0, resets = 0, keeps = 0;
    const int kSteps = 4000;
    for (int step = 0; step < kSteps; ++step) {
        const int op = pick(12);
        const int band = pick(2);
        std::vector<int> lst = listed(band);
        if (op <= 1) {  // new satellites
            std::vector<int> measured;
            // Each satellite is measured with a chance of one in three, and may well be listed
            // already, so repeated additions are covered too.
            for (int s : slots)
                if (pick(3) == 0) measured.push_back(s);
            AddAmbiguities(f, band, measured, 10.0 + pick(100));
        } else if (op == 2) {
            f.l1Block.sats.Clear();
            for (int s : slots)
                if (pick(2)) f.l1Block.sats.Set(U(s));
            f.AddIonoStates(1.0 + pick(3), pick(2));
        } else if (op == 3) {  // fix a group of free float satellites
            const int system = pick(2);
            const SvSet& fixed = band ? f.fixedL2 : f.fixedL1;
            // A system has one reference per band, so a new group is fixed only where none exists.
            // Leaving the step here is harmless, as nothing has been changed yet.
            if (fixed.Word(system)->word[0] || fixed.Word(system)->word[1]) continue;
            std::vector<int> group;
            for (int s : lst)
                if ((s >= 64) == (system == 1) && pick(3)) group.push_back(s);
            // A group needs a reference and at least one more member.
            if (group.size() < 2) continue;
            FixGroup(f, band, group, group[static_cast<std::size_t>(pick(static_cast<int>(group.size())))]);
            ++fixes;
        } else if (op == 4 && !lst.empty()) {
            // The pick may be a float satellite, so unfixing something that is not fixed is part
            // of the walk.
            const int s = lst[static_cast<std::size_t>(pick(static_cast<int>(lst.size())))];
            band ? f.UnfixN2(s, &f.accumCorrection) : f.UnfixN1(s, &f.accumCorrection);
            ++unfixes;
        } else if (op == 5) {
            std::vector<int> fixed;
            for (int s : lst)
                if ((band ? f.fixedL2 : f.fixedL1).Test(U(s))) fixed.push_back(s);
            if (fixed.empty()) continue;
            // Only fixed satellites are picked, so each of these calls concerns a group with an
            // anchor; the float case has its own test above.
            const int s = fixed[static_cast<std::size_t>(pick(static_cast<int>(fixed.size())))];
            band ? f.SetRefN2(s, &f.accumCorrection) : f.SetRefN1(s, &f.accumCorrection);
            ++moves;
        } else if (op == 6 && !lst.empty()) {
            const int s = lst[static_cast<std::size_t>(pick(static_cast<int>(lst.size())))];
            band ? f.RemoveN2(s) : f.RemoveN1(s);
            ++removals;
        } else if (op == 7 && f.ionoCount) {
            f.RemoveIono(f.ionoSlots[pick(f.ionoCount)]);
        } else if (op == 8) {
            // Single bits and sums of them, such as 3 = 1 + 2 and 19 = 16 + 2 + 1. The value 32
            // fills three of the eleven entries and is drawn more often. The range given to pick
            // must match the number of entries.
            static const int flags[] = {1, 2, 3, 4, 8, 16, 19, 32, 32, 32, 31};
            f.Reset(flags[pick(11)]);
            ++resets;
        } else if (op == 9) {
            SvSet slips1{}, slips2{};
            // Slips are drawn separately for each band, so a satellite may slip on one, on both or
            // on neither.
            for (int s : slots) {
                if (pick(8) == 0) slips1.Set(U(s));
                if (pick(8) == 0) slips2.Set(U(s));
            }
            f.NoteSlipsAndAge(&slips1, &slips2);
        } else if (op == 10) {
            switch (pick(5)) {
                // The drift state belongs behind all N1, N2 and ionosphere states, hence the sum
                // of the three counts as its index.
                case 0: f.AddCodeDrift(f.n1Set.Count() + f.n2Set.Count() + f.ionoSet.Count(), 2.0); break;
                case 1: f.SetClockVelocity(5.0, 0.0); break;
                case 2: f.RemoveClockVelocity(); break;
                case 3: { const double var[3] = {1, 1, 1}; f.AddPosVelocity(var); break; }
                default: f.RemovePosVelocity(); break;
            }
        } else if (op == 11) {
            // Works on a copy, so the walk goes on with its ambiguities intact.
            KfState& s = Workspace().kfAmbState;
            s.CopyFrom(f);
            s.KeepPositionOnly();
            ASSERT_TRUE(s.InvariantsHold());
            ASSERT_EQ(s.P.n, 4 + 3 * f.posVelOn + f.clkVelOn);
            ++keeps;
        }
        // Asserted after each step, because later steps would build on a broken state and hide
        // which operation caused it.
        ASSERT_TRUE(f.InvariantsHold()) << "step " << step << " op " << op;
        ASSERT_TRUE(Consistent(f)) << "step " << step << " op " << op;
        ASSERT_EQ(Arena().dataTop, level) << "step " << step;
    }
    // Every operation had its turn.
    EXPECT_GT(fixes, 50);
    // Each operation is drawn about 333 times in 4000 steps, but some draws find nothing to act
    // on. The limits lie well below that and only guard against a walk that hardly exercises an
    // operation; moves need a fixed group and get the lowest one.
    EXPECT_GT(unfixes, 50);
    EXPECT_GT(moves, 20);
    EXPECT_GT(removals, 50);
    EXPECT_GT(resets, 50);
    EXPECT_GT(keeps, 50);
}

}  // namespace

}  // namespace filter_kf_state_ambiguity_tests
