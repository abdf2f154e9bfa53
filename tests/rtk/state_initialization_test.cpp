// Combination of the current and the stored state of one epoch: clock
// milliseconds, reference agreement, float states fixed in the other state,
// the union layout with its scales and fixed entries, checked against the
// simulator's exact integers and the carrier frequencies.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/kalman_fixture.h"
#include "rtk/state_combination.h"

namespace rtk_state_initialization_tests {

namespace {

using namespace kalmantest;

constexpr double kMsCycles = 1575420.0;  // f_L1 · 1 ms

class StateInitialization : public KalmanTest {
protected:
    // The first `count` simulated slots of a system (0 GPS, 1 GLONASS).
    static std::vector<int> Slots(int system, std::size_t count) {
        std::vector<int> out;
        for (const auto& entry : SimulatedTruth().sd[0])
            if ((entry.first >= 64) == (system == 1) && out.size() < count) out.push_back(entry.first);
        return out;
    }
    // Unit variances outside the ambiguities, so that every state is
    // observed on both sides.
    static void Observed(KfState& s) {
        const int a = s.n1Set.Count() + s.n2Set.Count() + s.ionoSet.Count();
        for (int i = a; i < s.P.n; ++i) *s.P.At(U(i), U(i)) = 1.0;
        for (int i = 0; i < a; ++i) *s.P.At(U(i), U(i)) = 0.01;
    }
    static int Clock(const KfState& s) { return s.PositionIndex() + 3; }

    int Combine(KfState& A, KfState& B, const StateCombinationOptions& options = {}, int direction = 0) {
        statistic = -1.0;
        distance = 0.0;
        flag = direction;
        count = 0;
        fixedL1 = fixedL2 = -1;
        double* top = Arena().dataTop;
        double** rowTop = Arena().rowTop;
        const int r = InitializeState(A, B, C(), &statistic, &count, &flag, &distance, &fixedL1, &fixedL2,
                                      Workspace().activeSats, options);
        EXPECT_EQ(Arena().dataTop, top);
        EXPECT_EQ(Arena().rowTop, rowTop);
        return r;
    }
    KfState& C() { return Workspace().kfInitState2; }

    double statistic = -1.0, distance = 0.0;
    int flag = 0, count = 0, fixedL1 = -1, fixedL2 = -1;
};

// One whole-millisecond step first, further steps only below 15 ms, never
// for exactly half a millisecond.  A and B share no float satellite, so no
// bias alignment moves the clock.
TEST_F(StateInitialization, ReceiverClockMilliseconds) {
    struct Case {
        double ms, expected;
    };
    const Case cases[] = {{0.6, -0.4}, {3.4, 0.4}, {-3.4, -0.4}, {20.0, 19.0}, {0.5, 0.5}, {14.9, -0.1}, {0.3, 0.3}};
    const std::vector<int> gps = Slots(0, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        KalmanFilter A(&Workspace()), B(&Workspace());
        AddAmbiguities(A, 0, {gps[0]});
        AddAmbiguities(B, 0, {gps[1]});
        Observed(A);
        Observed(B);
        B.x[U(Clock(B))] = c.ms * kMsCycles;
        const double n1 = B.x[0];
        StateCombinationOptions plain;
        plain.josephForFp = false;
        EXPECT_EQ(Combine(A, B, plain), 0);
        EXPECT_NEAR(B.x[U(Clock(B)) ] / kMsCycles, c.expected, 1e-12);
        EXPECT_NEAR(B.x[0] - n1, (c.ms - c.expected) * kMsCycles, 1e-6);  // the carrier follows the clock
        EXPECT_EQ(C().P.n, 6);
        EXPECT_EQ(C().n1Count, 2);
    }
}

// Which reference C takes, and which states A and B keep, for the four
// ways two fixed groups can meet.  Picks index the group's simulated slots.
TEST_F(StateInitialization, ReferenceAgreement) {
    struct Case {
        const char* name;
        int system;
        std::vector<int> aFixed;
        int aRef;
        std::vector<int> bFixed;
        int bRef;
        int cRef;
        bool bReleased;  // B's group is released (no shared member)
    };
    const Case cases[] = {
        {"A's reference is shared", 0, {0, 1, 2}, 0, {0, 1, 3}, 1, 0, false},
        {"B's reference is shared", 0, {0, 1, 2}, 2, {0, 1, 3}, 1, 1, false},
        {"new lowest GPS", 0, {0, 1, 2}, 2, {0, 1, 3}, 3, 0, false},
        {"new highest GLONASS", 1, {0, 1, 2}, 0, {1, 2, 3}, 3, 2, false},
        {"equal references", 0, {0, 1}, 1, {1, 2}, 1, 1, false},
        {"nothing shared", 0, {0, 1}, 1, {2, 3}, 2, 1, true},
        {"only B fixed", 0, {}, -1, {2, 3}, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> sats = Slots(c.system, 5);
        const auto pick = [&](const std::vector<int>& picks) {
            std::vector<int> out;
            for (int p : picks) out.push_back(sats[p]);
            return out;
        };
        KalmanFilter A(&Workspace()), B(&Workspace());
        AddAmbiguities(A, 0, sats);
        AddAmbiguities(B, 0, sats);
        if (!c.aFixed.empty()) FixGroup(A, 0, pick(c.aFixed), sats[c.aRef]);
        FixGroup(B, 0, pick(c.bFixed), sats[c.bRef]);
        Observed(A);
        Observed(B);

        ASSERT_EQ(Combine(A, B), 0);
        const int cRef = sats[c.cRef];
        EXPECT_EQ(c.system ? C().refGlnL1 : C().refGpsL1, cRef);
        if (!c.aFixed.empty()) {
            EXPECT_EQ(c.system ? A.refGlnL1 : A.refGpsL1, cRef);
        }
        if (c.bReleased) {
            EXPECT_FALSE(B.fixedL1.Any());
        } else {
            EXPECT_EQ(c.system ? B.refGlnL1 : B.refGpsL1, cRef);
        }

        // C's fixed set is the union of what A and B hold fixed in the end.
        SvSet expected{};
        SvSet::Union(&expected, &A.fixedL1, &B.fixedL1);
        EXPECT_EQ(C().fixedL1.Count(), expected.Count());
        EXPECT_EQ(fixedL1, expected.Count());
        EXPECT_EQ(fixedL2, 0);
        // Every satellite is listed once; its float state exists in C
        // unless it is a fixed non-reference.
        EXPECT_EQ(C().n1Count, 5);
        int floats = 0;
        for (int s : sats) {
            const bool fixedHere = C().fixedL1.Test(U(s));
            EXPECT_EQ(C().n1Set.Test(U(s)), !fixedHere || s == cRef) << s;
            floats += C().n1Set.Test(U(s));
        }
        EXPECT_EQ(C().P.n, floats + 4);
        EXPECT_EQ(C().x.size(), C().P.n);
        // Fixed entries: the exact double differences against C's
        // reference, 0 for the reference itself, scales from the carrier.
        ASSERT_EQ(C().ddValue.size(), C().fixedL1.Count());
        int e = 0;
        for (int k = 0; k < C().n1Count; ++k) {
            const int s = C().n1Slots[k];
            if (!C().fixedL1.Test(U(s))) continue;
            const long long dd = SimulatedTruth().sd[0].at(s) - SimulatedTruth().sd[0].at(cRef);
            EXPECT_EQ(C().ddValue[U(e)], static_cast<double>(dd)) << s;
            EXPECT_NEAR(C().ddScale[U(e)], Scale(s, 0), 1e-12) << s;
            ++e;
        }
        // Scales of the float states from the state that owns them.
        for (int k = 0; k < C().n1Set.Count(); ++k)
            EXPECT_NEAR(C().scale[U(k)], Scale(C().n1Set.NthMember(k), 0), 1e-12);
        for (int k = C().n1Set.Count(); k < C().P.n; ++k) EXPECT_EQ(C().scale[U(k)], 1.0);
    }
}

// A satellite fixed in B and float in A loses its float state in A, unless
// it is C's reference; the fused float states stay at the true values.
TEST_F(StateInitialization, FloatStatesFixedElsewhereAreRemoved) {
    for (int system = 0; system < 2; ++system) {
        SCOPED_TRACE(system);
        const std::vector<int> sats = Slots(system, 5);
        KalmanFilter A(&Workspace()), B(&Workspace());
        AddAmbiguities(A, 0, sats);
        AddAmbiguities(A, 1, sats);
        AddAmbiguities(B, 0, sats);
        AddAmbiguities(B, 1, sats);
        FixGroup(B, 0, {sats[0], sats[1], sats[2]}, sats[1]);
        FixGroup(B, 1, {sats[2], sats[3]}, sats[3]);
        Observed(A);
        Observed(B);

        ASSERT_EQ(Combine(A, B), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(A.n1Set.Count(), 3);  // lost sats[0] and sats[2], kept the reference
        EXPECT_TRUE(A.n1Set.Test(U(sats[1])));
        EXPECT_FALSE(A.n1Set.Test(U(sats[0])));
        EXPECT_FALSE(A.n2Set.Test(U(sats[2])));
        EXPECT_TRUE(A.n2Set.Test(U(sats[3])));
        // A agreed with B's fixes, so it holds them itself now.
        EXPECT_EQ(A.fixedL1.Count(), 3);
        EXPECT_EQ(A.fixedL2.Count(), 2);
        EXPECT_EQ(A.refGpsL1 + A.refGlnL1 + 1, sats[1]);
        EXPECT_EQ(fixedL1, 3);
        EXPECT_EQ(fixedL2, 2);
        EXPECT_EQ(C().P.n, 3 + 4 + 4);
        // The float ambiguities of C are the true values: both inputs held them.
        for (int k = 0; k < C().n1Set.Count(); ++k)
            EXPECT_NEAR(C().x[U(k)], TrueState(C().n1Set.NthMember(k), 0), 1e-6);
        for (int k = 0; k < C().n2Set.Count(); ++k)
            EXPECT_NEAR(C().x[U(C().n1Set.Count() + k)], TrueState(C().n2Set.NthMember(k), 1), 1e-6);
    }
}

// B differs from A by what a filter cannot observe: an ionosphere offset δ
// (+δ on every Iono and N1 state, +γ·δ on N2, doubled for GLONASS in mode
// 2), a common carrier offset c traded against the receiver clock, and
// GLONASS carrier offsets g1, g2.  The bias alignment must give
// back A exactly, except the GLONASS offsets when they are not estimated.
TEST_F(StateInitialization, BiasAlignmentRemovesUnobservableOffsets) {
    struct Case {
        int mode;
        bool glonassBiases;
    };
    const double delta = 0.75, c = 12.5, g1 = 3.0, g2 = -2.0;
    const double gammaGps = (154.0 / 120.0) * (154.0 / 120.0), gammaGlo = (9.0 / 7.0) * (9.0 / 7.0);
    const std::vector<int> slots = {3, 7, 70, 75};
    for (int s : slots) Workspace().activeSats.Insert(s);
    for (const Case& k : {Case{1, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " biases " << k.glonassBiases);
        KfState A(&Arena()), B(&Arena());
        for (KfState* s : {&A, &B}) {
            s->n1Set = s->n2Set = s->ionoSet = SvSet{};
            s->n1Count = s->n2Count = s->ionoCount = 0;
            for (int slot : slots) {
                s->n1Set.Set(U(slot));
                s->n2Set.Set(U(slot));
                s->ionoSet.Set(U(slot));
                s->n1Slots[s->n1Count++] = s->n2Slots[s->n2Count++] = s->ionoSlots[s->ionoCount++] =
                    static_cast<std::uint8_t>(slot);
            }
            s->P.Resize(16);
            s->P.data.Fill(0.0);
            for (int i = 0; i < 16; ++i) *s->P.At(U(i), U(i)) = 1.0;
            s->x.SetSize(16);
            s->scale.SetSize(16);
            s->scale.Fill(1.0);
            for (int i = 0; i < 16; ++i) s->x[U(i)] = 0.37 * i - 1.0;
        }
        for (int e = 0; e < 4; ++e) {
            const bool gln = slots[e] >= 64;
            B.x[U(e)] += delta + c + (gln ? g1 : 0.0);
            B.x[U(4 + e)] += (gln ? k.mode * gammaGlo : gammaGps) * delta + c + (gln ? g2 : 0.0);
            B.x[U(8 + e)] += delta;
        }
        B.x[15] -= c;
        StateCombinationOptions o;
        o.mode = k.mode;
        o.estimateGlonassBiases = k.glonassBiases;
        ASSERT_EQ(Combine(A, B, o), 0);
        for (int i = 0; i < 16; ++i) {
            const bool glonassN = (i % 4) >= 2 && i < 8;
            const double left = k.glonassBiases || !glonassN ? 0.0 : (i < 4 ? g1 : g2);
            EXPECT_NEAR(B.x[U(i)] - A.x[U(i)], left, 1e-9) << i;
            EXPECT_NEAR(C().x[U(i)], A.x[U(i)] + left / 2, 1e-9) << i;
        }
    }
}

TEST_F(StateInitialization, DumpsOnlyWithDebugOutput) {
    const std::vector<int> gps = Slots(0, 3);
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        std::FILE* log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        KalmanFilter A(&Workspace()), B(&Workspace());
        AddAmbiguities(A, 0, gps);
        AddAmbiguities(B, 0, gps);
        Observed(A);
        Observed(B);
        StateCombinationOptions o;
        o.debugOutput = debug;
        o.debugLog = log;
        o.deltaLog = log;
        EXPECT_EQ(Combine(A, B, o), 0);
        const long size = std::ftell(log);
        if (!debug) {
            EXPECT_EQ(size, 0);
        } else {
            std::string text(static_cast<std::size_t>(size), '\0');
            std::rewind(log);
            ASSERT_EQ(std::fread(text.data(), 1, text.size(), log), text.size());
            EXPECT_EQ(text.rfind("\nbefore initializeState\n", 0), 0u);
            EXPECT_NE(text.find("\n7 7 7, 7"), std::string::npos);
        }
        std::fclose(log);
    }
}

// Lists of 29 entries per direction whose union is 30 take the mismatch
// path; a full layout of 98 states on both sides combines.
TEST_F(StateInitialization, CapacityOfTheUnion) {
    auto fill = [](KfState& s, int firstSlot, int n1, int n2, int iono, bool blocks) {
        s.n1Set = s.n2Set = s.ionoSet = SvSet{};
        for (int k = 0; k < n1; ++k) s.n1Set.Set(U(firstSlot + k));
        for (int k = 0; k < n2; ++k) s.n2Set.Set(U(firstSlot + k));
        for (int k = 0; k < iono; ++k) s.ionoSet.Set(U(firstSlot + k));
        s.codeDriftOn = s.pcoOn = s.tropoOn = s.posVelOn = s.clkVelOn = blocks ? 1 : 0;
        const int n = n1 + n2 + iono + 4 + (blocks ? 7 : 0);
        s.P.Resize(U(n));
        s.P.data.Fill(0.0);
        for (int i = 0; i < n; ++i) *s.P.At(U(i), U(i)) = 1.0 + i;
        s.x.SetSize(U(n));
        s.x.Fill(0.5);
        s.scale.SetSize(U(n));
        s.scale.Fill(1.0);
        s.n1Count = s.n2Count = s.ionoCount = 0;
        for (int k = 0; k < n1; ++k) s.n1Slots[s.n1Count++] = static_cast<std::uint8_t>(firstSlot + k);
        for (int k = 0; k < n2; ++k) s.n2Slots[s.n2Count++] = static_cast<std::uint8_t>(firstSlot + k);
        for (int k = 0; k < iono; ++k) s.ionoSlots[s.ionoCount++] = static_cast<std::uint8_t>(firstSlot + k);
    };
    Workspace().activeSats.Clear();
    for (int s = 0; s < 40; ++s) Workspace().activeSats.Insert(s);
    {
        KalmanFilter A(&Workspace()), B(&Workspace());
        fill(A, 0, 29, 1, 0, false);
        fill(B, 1, 29, 1, 0, false);  // union of N1: slots 0..29
        EXPECT_EQ(Combine(A, B), -1);
        EXPECT_EQ(flag, 4);
    }
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(guarded);
        KalmanFilter A(&Workspace()), B(&Workspace());
        fill(A, 0, 29, 29, 29, true);
        fill(B, 0, 29, 29, 29, true);
        StateCombinationOptions o;
        o.josephForFp = guarded;
        EXPECT_EQ(Combine(A, B, o), 0);
        EXPECT_EQ(C().P.n, kMaxFilterStates);
        EXPECT_EQ(C().x.size(), kMaxFilterStates);
        // Equal inputs with equal variances: the value stays, the variance halves.
        EXPECT_NEAR(C().x[50], 0.5, 1e-9);
        EXPECT_NEAR(C().P.Get(50, 50), 51.0 / 2, 1e-9);
    }
}

}  // namespace

}  // namespace rtk_state_initialization_tests
