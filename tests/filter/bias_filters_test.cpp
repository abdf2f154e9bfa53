/*
 * Checks the receiver bias filters for SBAS, GLONASS code and GLONASS carrier against results
 * computed separately in the tests. Residuals packs per-slot values in the layout an update reads,
 * and ScalarBias replays the same epochs so that bias and variance can be compared after them. The
 * carrier tests also build a KfState with L1 ambiguities, because that filter forms its
 * measurements from ambiguity differences against a reference satellite. GLONASS entries are
 * indexed by frequency channel plus 7, SBAS entries by slot minus 32. The workspace's satellite
 * list and channel table are shared by the helpers and the filters within a test.
 */
#include "filter/bias_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filter/filter_fixture.h"
#include "filter/kf_state.h"

namespace filter_bias_filters_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Residuals in the order of the workspace's satellite list.
PostfitSection Residuals(FilterWorkspace& ws, std::vector<std::pair<int, double>> byslot)
{
    // Values carry no slot number of their own, so their order is what links them to satellites.
    // All slots must therefore be in the workspace list before the first value is written.
    PostfitSection s;
    for (auto& [slot, r] : byslot) {
        ws.activeSats.Insert(slot);
        s.sats.Set(U(slot));
    }
    int n = 0;
    // Walks the workspace list, not the argument, to give the values the list's order. Slots left
    // there by an earlier call match nothing unless they are passed again, so n advances just for
    // this call's residuals.
    for (int i = 0; i < ws.activeSats.count; ++i)
        for (auto& [slot, r] : byslot)
            if (slot == ws.activeSats.slots[i]) s.value[n++] = r;
    return s;
}

// A scalar Kalman filter of a bias that decays towards zero with a
// first-order Gauss-Markov process, written out independently.
struct ScalarBias {
    double steady, tau, measVar;
    // The initial value of last is never read: the first Predict returns before using it, and
    // Measure then stores a real time.
    double bias = 0.0, var = 0.0, last = -1.0;
    bool started = false;
    bool decayBias = true;   // the code and carrier GLONASS biases keep their value
    bool capVariance = false;

    // Folds a time difference in seconds of week into half a week either way. From 604700 to 100
    // the raw difference is -604600, which becomes 200. One correction is enough for two times
    // within the same week range.
    static double Wrap(double dt)
    {
        if (dt > 302400.0) return dt - 604800.0;
        if (dt < -302400.0) return dt + 604800.0;
        return dt;
    }
    // The first call only seeds the variance and leaves last alone, so a Measure has to follow
    // before the next Predict.
    void Predict(double t)
    {
        if (!started) {
            started = true;
            var = steady;
            return;
        }
        // A correlation time near zero counts as complete decay, which also avoids dividing by
        // zero. The variance then restarts at the steady value.
        const double f = tau < 1e-7 ? 0.0 : std::exp(-std::fabs(Wrap(t - last)) / tau);
        if (decayBias) bias *= f;
        // Blends the old variance with the steady one by f squared, so a long gap ends at the
        // steady variance whether the start was above or below it.
        var = f * f * var + (1 - f * f) * steady;
        if (capVariance && var > steady) var = steady;
        last = t;
    }
    void Measure(double t, double r)
    {
        const double k = var / (var + measVar);
        // The residual is used as the innovation itself; the present bias is not subtracted from
        // it.
        bias += k * r;
        var *= 1 - k;
        last = t;
    }
};

using BiasFilters = FilterTest;

TEST_F(BiasFilters, DecayFoldsTheWeek)
{
    // A difference of 604000 s folds to -800 s, and the magnitude is used, so both signs give the
    // same decay.
    EXPECT_DOUBLE_EQ(BiasDecay(604000.0, 100.0), std::exp(-800.0 / 100.0));
    EXPECT_DOUBLE_EQ(BiasDecay(-604000.0, 100.0), std::exp(-800.0 / 100.0));
    // Exactly half a week is not folded, since the limit itself still belongs to the direct range.
    EXPECT_DOUBLE_EQ(BiasDecay(302400.0, 1e6), std::exp(-0.3024));
    EXPECT_DOUBLE_EQ(BiasDecay(-50.0, 100.0), std::exp(-0.5));
    EXPECT_EQ(BiasDecay(1.0, 0.9e-7), 0.0);
}

TEST_F(BiasFilters, SbasFollowsAScalarFilter)
{
    WaasBiasFilter f("waasbias.cod", 1.0);
    f.header.steadyVar = 25.0;
    f.header.tau = 100.0;
    ScalarBias ref{25.0, 100.0, 1.0};
    // Times cross the week's end between the last two epochs.
    const std::vector<std::pair<double, double>> epochs = {
        {1000.0, 2.0}, {1030.0, 1.5}, {1100.0, -0.5}, {604700.0, 3.0}, {100.0, 1.0}};
    for (auto [t, r] : epochs) {
        // Slots 3 and 70 lie outside the SBAS range and carry large residuals, so taking either by
        // mistake would show in the mask or the bias. From 1100 to 604700 the folded gap is 1200
        // s, and the step to 100 is 200 s.
        f.Update(t, Residuals(Workspace(), {{3, 99.0}, {40, r}, {70, -99.0}}));
        ref.Predict(t);
        ref.Measure(t, r);
        double b = 0, v = 0;
        f.GetBias(40, &b, &v);
        EXPECT_NEAR(b, ref.bias, 1e-12) << t;
        EXPECT_NEAR(v, ref.var, 1e-12) << t;
    }
    // Only the SBAS slot got an entry.
    EXPECT_EQ(f.header.activeMask, 1u << 8);
}

TEST_F(BiasFilters, TinyCorrelationTimeRestartsTheVariance)
{
    WaasBiasFilter f("waasbias.cod", 1.0);
    f.header.steadyVar = 25.0;
    f.header.tau = 0.5e-7;
    // With no correlation each epoch starts again from bias 0 and variance 25, so three updates
    // leave the same result as one: the gain is 25 / 26.
    for (double t : {10.0, 11.0, 12.0}) f.Update(t, Residuals(Workspace(), {{33, 0.5}}));
    double b = 0, v = 0;
    f.GetBias(33, &b, &v);
    EXPECT_NEAR(v, 25.0 * 1.0 / 26.0, 1e-14);
    EXPECT_NEAR(b, 0.5 * 25.0 / 26.0, 1e-14);
}

TEST_F(BiasFilters, SbasRejectsAndCountsInAWindow)
{
    WaasBiasFilter f("waasbias.cod", 1.0);
    f.header.steadyVar = 25.0;
    f.header.tau = 100.0;
    // First residual beyond 10 sigma: an entry exists with bias 0, one reject.
    f.Update(100.0, Residuals(Workspace(), {{40, 50.001}}));
    EXPECT_EQ(f.header.activeMask, 1u << 8);
    EXPECT_EQ(f.entries[8].bias, 0.0);
    EXPECT_EQ(f.entries[8].variance, 25.0);
    EXPECT_EQ(f.entries[8].rejectCount, 1);
    struct Step {
        double t;
        int count;
    };
    // Rejections more than 600 s apart (and less than half a week) restart
    // the count.
    for (const Step s : {Step{701.0, 1}, Step{1000.0, 2}, Step{1599.0, 3}, Step{304000.0, 4}, Step{304700.0, 1}}) {
        f.Update(s.t, Residuals(Workspace(), {{40, 1e6}}));
        EXPECT_EQ(f.entries[8].rejectCount, s.count) << s.t;
        EXPECT_EQ(f.entries[8].lastRejectTime, s.t);
        EXPECT_EQ(f.entries[8].bias, 0.0);
    }
}

TEST_F(BiasFilters, GetBiasDropsEntriesWithTooManyRejects)
{
    WaasBiasFilter w("waasbias.cod", 1.0);
    w.header.steadyVar = 4.0;
    w.Update(0.0, Residuals(Workspace(), {{50, 1.0}}));
    double b = 0, v = 0;
    w.entries[18].rejectCount = 4;
    // GetBias also does the clean-up: at 5 rejects it clears the entry's mask bit and reports bias
    // 0 with the steady variance plus 62500. A read can therefore change the filter.
    w.GetBias(50, &b, &v);
    EXPECT_NE(b, 0.0);
    w.entries[18].rejectCount = 5;
    w.GetBias(50, &b, &v);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(v, 4.0 + 62500.0);
    EXPECT_EQ(w.header.activeMask, 0u);

    GlnBiasFilter g("glnbias1.cod", 1.0);
    g.header.steadyVar = 25.0;
    g.Update(0.0, Residuals(Workspace(), {{64, 1.0}}));  // channel 23 -> entry 30
    // GLONASS code entries tolerate more than SBAS ones: 19 rejects still return the bias, and the
    // twentieth makes the next GetBias drop the entry.
    for (int i = 0; i < 19; ++i) g.AddReject(64);
    g.GetBias(64, &b, &v);
    EXPECT_NE(b, 0.0);
    g.AddReject(64);
    g.GetBias(64, &b, &v);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(v, 25.0 + 62500.0);
    EXPECT_EQ(g.header.activeMask, 0u);
}

TEST_F(BiasFilters, GlonassCodeGates)
{
    struct Case {
        double r;
        bool accepted;
    };
    // First residual: up to the gate 40 plus 20 sigma.
    for (const Case c : {Case{140.0, true}, Case{-140.0, true}, Case{140.001, false}}) {
        GlnBiasFilter g("glnbias1.cod", 1.0);
        g.header.steadyVar = 25.0;
        g.header.tau = 1000.0;
        g.Update(500.0, Residuals(Workspace(), {{65, c.r}}));
        // Slot 65 is on channel 5, and adding 7 keeps negative channels at valid indices.
        const int e = 5 + 7;
        EXPECT_EQ(g.entries[e].gate, 40.0);
        EXPECT_EQ(g.entries[e].rejectCount, c.accepted ? 0 : 1) << c.r;
        EXPECT_NEAR(g.entries[e].bias, c.accepted ? c.r * 25.0 / 26.0 : 0.0, 1e-12) << c.r;
    }
    // Later residuals: within 3 sigma plus the gate as well; the variance
    // grows back towards (and not beyond) the steady state, the bias keeps.
    GlnBiasFilter g("glnbias1.cod", 1.0);
    g.header.steadyVar = 25.0;
    g.header.tau = 1000.0;
    ScalarBias ref{25.0, 1000.0, 1.0};
    // Unlike the SBAS filter, the GLONASS code bias is not pulled towards zero between epochs;
    // time affects only its variance.
    ref.decayBias = false;
    ref.capVariance = true;
    for (auto [t, r] : std::vector<std::pair<double, double>>{{500, 10}, {530, 12}, {600, 11}, {2000, 9}}) {
        g.Update(t, Residuals(Workspace(), {{65, r}}));
        ref.Predict(t);
        ref.Measure(t, r);
    }
    EXPECT_NEAR(g.entries[12].bias, ref.bias, 1e-12);
    EXPECT_NEAR(g.entries[12].variance, ref.var, 1e-12);
    ScalarBias next = ref;
    // Predicts on a copy, since the gate depends on the variance at 2100 before that epoch's
    // measurement, while ref must keep the earlier bias for the reject check.
    next.Predict(2100.0);
    const double gate = 3.0 * std::sqrt(next.var) + 40.0;
    // Copied before g sees the rejected residual, so both trials start from the same filter state.
    GlnBiasFilter inside = g;
    g.Update(2100.0, Residuals(Workspace(), {{65, gate + 0.01}}));
    EXPECT_EQ(g.entries[12].rejectCount, 1);
    EXPECT_EQ(g.entries[12].bias, ref.bias);
    inside.Update(2100.0, Residuals(Workspace(), {{65, gate - 0.01}}));
    EXPECT_EQ(inside.entries[12].rejectCount, 0);
    next.Measure(2100.0, gate - 0.01);
    EXPECT_NEAR(inside.entries[12].bias, next.bias, 1e-12);
}

TEST_F(BiasFilters, UnusableGlonassChannelsHaveNoEntry)
{
    // By the channel plus 7 rule these would be entries 32 and -1, the nearest indices outside 0
    // to 31. The channel table is indexed by slot minus 64.
    Workspace().glonassChannels.channel[70 - 64] = 25;
    Workspace().glonassChannels.channel[71 - 64] = -8;
    GlnBiasFilter g("glnbias1.cod", 1.0);
    g.header.steadyVar = 25.0;
    g.Update(10.0, Residuals(Workspace(), {{70, 1.0}, {71, 2.0}, {72, 3.0}, {95, 4.0}}));
    EXPECT_EQ(g.header.activeMask, 1u << (6 + 7));  // slot 72 has channel 6
    EXPECT_NEAR(g.entries[13].bias, 3.0 * 25.0 / 26.0, 1e-12);
    // Starts at 1 so that the first comparison proves GetBias writes the zero rather than leaving
    // the argument untouched.
    double b = 1, v = 0;
    for (int slot : {70, 71, 95, 10}) {
        g.GetBias(slot, &b, &v);
        EXPECT_EQ(b, 0.0) << slot;
        EXPECT_EQ(v, 25.0 + 62500.0) << slot;
        // A reject for a slot without an entry must be ignored; otherwise it would be counted
        // against some other channel, which the loop below would reveal.
        g.AddReject(slot);
    }
    for (const auto& e : g.entries) EXPECT_EQ(e.rejectCount, 0);
}

TEST_F(BiasFilters, CopiesTakeTheListedActiveEntries)
{
    GlnBiasFilter a("glnbias1.cod", 1.0), b("glnbias1.cod", 1.0);
    a.header.steadyVar = b.header.steadyVar = 25.0;
    a.Update(10.0, Residuals(Workspace(), {{64, 1.0}, {65, 2.0}}));
    a.entries[3].bias = 7.0;  // not active: stays behind
    // Assignment goes by the active mask, so an entry's value is copied only if its bit is set.
    // Anything stored without setting the bit is lost in the copy.
    b = a;
    EXPECT_EQ(b.header.activeMask, a.header.activeMask);
    EXPECT_EQ(b.entries[30].bias, a.entries[30].bias);
    EXPECT_EQ(b.entries[12].bias, a.entries[12].bias);
    EXPECT_EQ(b.entries[3].bias, 0.0);
}

// GLONASS carrier filter on a state with float (and fixed) L1 ambiguities.
class CarrierBias : public FilterTest {
protected:
    // The state takes its storage from the fixture's workspace. As a member of the derived class
    // it is built after the base and destroyed before it, so the arena outlives it.
    CarrierBias() : state(&Workspace().arena) {}

    // Float ambiguities of the given slots (ascending), unit scale unless set.
    void AddFloats(std::vector<std::pair<int, double>> values, double scale = 1.0)
    {
        for (auto& [slot, n] : values) {
            // Read before the slot joins n1Set, so it equals the number of ambiguities already
            // present. This matches the set's order only if slots arrive in ascending order,
            // across calls too.
            const int at = state.n1Set.Count();
            // The ambiguity goes in multiplied by its scale, with the scale passed along, so a
            // test can name the same ambiguity whatever the scale.
            state.InsertState(at, 1.0, n * scale, scale);
            state.n1Set.Set(U(slot));
            state.n1Slots[state.n1Count++] = static_cast<std::uint8_t>(slot);
        }
    }
    // Fakes the count of independent L1 ambiguities by marking pivots directly and clearing the
    // dirty mark. The carrier filter needs at least four: three leave it unchanged in the tests
    // below.
    void Independent(int count)
    {
        state.basis.pivotL1.Clear();
        for (int i = 0; i < count; ++i) state.basis.pivotL1.Set(U(i));
        state.basis.dirty = 0;
    }
    // Removes the nearest whole number and leaves a fraction from -0.5 up to but not including
    // 0.5. For example, -2.84 gives floor(-2.34) = -3 and so 0.16.
    static double Fold(double v) { return v - std::floor(v + 0.5); }

    KfState state;
};

TEST_F(CarrierBias, NewFilterTakesTheFirstCandidateAsReference)
{
    AddFloats({{64, 10.3}, {65, 7.45}, {66, -2.2}});
    Independent(4);
    GlnCarrBiasFilter f("glnbias1.car", 0.1, true);
    f.header.steadyVar = 0.01;
    f.header.tau = 1000.0;
    const double r64 = 0.01, r65 = 0.02, r66 = -0.03;
    f.UpdateFromState(100.0, Residuals(Workspace(), {{64, r64}, {65, r65}, {66, r66}, {5, 1.0}}), state);
    // The constructor's 0.1 enters squared as the measurement variance 0.01. Against a steady
    // variance of 0.01 the gain is one half.
    const double k = 0.01 / (0.01 + 0.01);
    // The ambiguity difference and the residual difference are combined before folding: -2.85 -
    // 0.01 + 0.02 = -2.84, which folds to 0.16 and gives a bias of 0.08.
    const double v65 = Fold((7.45 - 10.3) - r64 + r65);
    const double v66 = Fold((-2.2 - 10.3) - r64 + r66);
    EXPECT_NEAR(f.entries[5 + 7].bias, k * v65, 1e-12);
    EXPECT_NEAR(f.entries[21 + 7].bias, k * v66, 1e-12);
    // The reference is differenced with itself, so it gets an entry and a mask bit but its bias
    // stays at zero.
    EXPECT_NEAR(f.entries[23 + 7].bias, 0.0, 1e-12);
    EXPECT_EQ(f.entries[12].gate, 0.2);
    EXPECT_EQ(f.header.activeMask, (1u << 12) | (1u << 28) | (1u << 30));
}

TEST_F(CarrierBias, ReferenceChoice)
{
    AddFloats({{64, 10.3}, {65, 7.45}, {66, -2.2}, {67, 4.9}}, 0.98);
    Independent(4);
    const std::vector<std::pair<int, double>> resid = {{64, 0.01}, {65, 0.02}, {66, -0.03}, {67, 0.04}};
    const double N[4] = {10.3, 7.45, -2.2, 4.9};
    const int entry[4] = {30, 12, 28, 19};
    auto expect = [&](const GlnCarrBiasFilter& f, const GlnCarrBiasFilter& before, int ref, const char* why) {
        for (int i = 0; i < 4; ++i) {
            const GlnBiasFilter::Entry& e0 = before.entries[entry[i]];
            if (!(before.header.activeMask & (1u << entry[i]))) continue;
            // Residuals are divided by the scale to match the ambiguities before folding, and the
            // fraction is multiplied back afterwards. The old bias does not enter v; it is only
            // the value the correction is added to.
            const double v = Fold((N[i] - N[ref]) - resid[ref].second / 0.98 + resid[i].second / 0.98) * 0.98;
            const double k = e0.variance / (e0.variance + 0.01);
            EXPECT_NEAR(f.entries[entry[i]].bias, e0.bias + k * v, 1e-12) << why << " slot " << 64 + i;
        }
    };
    auto prepared = [&] {
        GlnCarrBiasFilter f("glnbias1.car", 0.1, true);
        f.header.steadyVar = 0.01;
        // The restart makes every gain 0.01 / 0.02 = 0.5, while the stored bias of 0.05 is kept,
        // as carrier biases do not decay.
        f.header.tau = 0.5e-7;  // every variance restarts at 0.01
        for (int e : entry) {
            f.header.activeMask |= 1u << e;
            f.entries[e].variance = 0.01;
            f.entries[e].gate = 0.2;
            f.entries[e].lastTime = 50.0;
            f.entries[e].bias = 0.05;
        }
        return f;
    };
    {
        // A fixed channel with the smallest |bias| wins.
        GlnCarrBiasFilter f = prepared();
        f.entries[28].fixedFlag = 1;
        // The signs differ on purpose: comparing signed values would choose -0.04, whereas by
        // magnitude 0.03 is smaller and slot 67 becomes the reference.
        f.entries[28].bias = -0.04;
        f.entries[19].fixedFlag = 1;
        f.entries[19].bias = 0.03;
        const GlnCarrBiasFilter before = f;
        f.UpdateFromState(100.0, Residuals(Workspace(), resid), state);
        expect(f, before, 3, "fixed channel");
    }
    {
        // No fixed channel: the state's own GLONASS reference when it is fixed.
        GlnCarrBiasFilter f = prepared();
        state.refGlnL1 = 66;
        // Naming slot 66 as the state's reference is paired with fixing it, since that rule
        // applies to a fixed reference.
        state.fixedL1.Set(66);
        f.UpdateFromState(100.0, Residuals(Workspace(), resid), state);
        // The fixed satellite itself contributes no ambiguity difference.
        for (int i : {0, 1, 3}) {
            const double v = Fold((N[i] - N[2]) - resid[2].second / 0.98 + resid[i].second / 0.98) * 0.98;
            EXPECT_NEAR(f.entries[entry[i]].bias, 0.05 + 0.5 * v, 1e-12) << i;
        }
        EXPECT_EQ(f.entries[28].fixedCount, 1);
        EXPECT_EQ(f.entries[28].fixedFlag, 1);
        // The state is shared by all the blocks of this test, so the fix and the reference are
        // undone; otherwise the next block would select slot 66 again.
        state.fixedL1.Clear();
        state.refGlnL1 = -1;
    }
    {
        // Else the active channel with the smallest variance.
        GlnCarrBiasFilter f = prepared();
        // Keeps the variances as set. With the tiny correlation time they would all restart at
        // 0.01 and the 0.004 of entry 12 would be lost before it could enter the gain of 0.004 /
        // 0.014.
        f.header.tau = 1e300;  // no decay
        f.entries[12].variance = 0.004;
        const GlnCarrBiasFilter before = f;
        f.UpdateFromState(100.0, Residuals(Workspace(), resid), state);
        expect(f, before, 1, "smallest variance");
    }
}

TEST_F(CarrierBias, NothingWithoutEnoughAmbiguitiesOrSatellites)
{
    AddFloats({{64, 10.3}, {65, 7.45}});
    GlnCarrBiasFilter f("glnbias2.car", 0.1, false);
    f.header.steadyVar = 0.01;
    Independent(4);
    // The L2 filter looks at L2 pivots.
    f.UpdateFromState(1.0, Residuals(Workspace(), {{64, 0.1}, {65, 0.1}}), state);
    EXPECT_EQ(f.header.activeMask, 0u);
    GlnCarrBiasFilter g("glnbias1.car", 0.1, true);
    g.header.steadyVar = 0.01;
    Independent(3);
    g.UpdateFromState(1.0, Residuals(Workspace(), {{64, 0.1}, {65, 0.1}}), state);
    EXPECT_EQ(g.header.activeMask, 0u);
    Independent(4);
    // There are enough pivots now, but slot 3 is not GLONASS. That leaves one usable satellite,
    // and a difference needs two.
    g.UpdateFromState(1.0, Residuals(Workspace(), {{64, 0.1}, {3, 0.1}}), state);
    EXPECT_EQ(g.header.activeMask, 0u);
}

TEST_F(CarrierBias, LongFixedChannelsStopUpdating)
{
    AddFloats({{64, 1.0}, {65, 2.0}});
    state.fixedL1.Set(65);
    Independent(4);
    GlnCarrBiasFilter f("glnbias1.car", 0.1, true);
    f.header.steadyVar = 0.01;
    f.header.tau = 1000.0;
    // Entries are set up by hand so that slot 64 is already a fixed channel and stays the
    // reference, leaving slot 65 as the one whose fixed epochs are counted.
    f.header.activeMask = (1u << 30) | (1u << 12);
    f.entries[30].fixedFlag = 1;  // slot 64: the reference
    f.entries[30].variance = f.entries[12].variance = 0.01;
    f.entries[30].gate = f.entries[12].gate = 0.2;
    for (int epoch = 1; epoch <= 61; ++epoch) {
        const double t = 100.0 + epoch;
        f.UpdateFromState(t, Residuals(Workspace(), {{64, 0.0}, {65, 0.01}}), state);
        EXPECT_EQ(f.entries[12].fixedCount, epoch);
        // Up to 60 fixed epochs still update the entry, the last at time 160. At epoch 61 the
        // count goes on rising but the entry's time stays, which shows that the measurement was
        // skipped.
        EXPECT_EQ(f.entries[12].lastTime, epoch <= 60 ? t : 160.0) << epoch;
    }
}

TEST_F(CarrierBias, UnusableChannelsAreSkipped)
{
    // Makes slots 64 and 65 unusable, so the first candidate with a valid channel is slot 66. A
    // reference chosen before the channel check would give slot 67 a different bias.
    Workspace().glonassChannels.channel[0] = 25;
    Workspace().glonassChannels.channel[1] = -8;
    AddFloats({{64, 1.0}, {65, 2.0}, {66, 3.0}, {67, 4.5}});
    Independent(4);
    GlnCarrBiasFilter f("glnbias1.car", 0.1, true);
    f.header.steadyVar = 0.01;
    f.UpdateFromState(1.0, Residuals(Workspace(), {{64, 0.1}, {65, 0.1}, {66, 0.0}, {67, 0.01}}), state);
    EXPECT_EQ(f.header.activeMask, (1u << 28) | (1u << 19));
    // Against slot 66 the difference is 4.5 - 3.0 + 0.01 = 1.51, which folds to -0.49; the gain of
    // one half makes the bias -0.245.
    EXPECT_NEAR(f.entries[19].bias, 0.5 * Fold(1.5 + 0.01), 1e-12);
}

} // namespace

}  // namespace filter_bias_filters_tests
