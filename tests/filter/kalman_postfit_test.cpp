// Post-fit statistics, blocks following corrections and the ambiguity
// bookkeeping.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kalman_fixture.h"

namespace filter_kalman_postfit_tests {

namespace {

using namespace kalmantest;
using Postfit = KalmanTest;

// Metres per GPS L1 cycle, about 0.1903, which turns RMS values in cycles into the reported ones.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// System 1 selects the GLONASS slots, 0 the others. The map yields slots in ascending order, so
// the position in the result matches the index in a set of the same satellites. Fewer than count
// come back if the simulation has fewer.
std::vector<int> Sats(int system, std::size_t count) {
    std::vector<int> out;
    for (const auto& entry : SimulatedTruth().sd[0])
        if ((entry.first >= 64) == (system == 1) && out.size() < count) out.push_back(entry.first);
    return out;
}

// √(m·W/Σ1/σ²) with W = Σ v²/σ² (divided by dof when given).
double ExpectedRms(const std::vector<double>& v, const std::vector<double>& var, int dof) {
    // With equal variances the weights cancel and the result is √(Σ v²), or √(Σ v² / dof). Values
    // 3 and 4 with variance 2 give w = 12.5 and s = 1, so √(2 · 12.5 / 1) = 5. The vectors must
    // not be empty, or the quotient becomes 0/0.
    double w = 0, s = 0;
    for (std::size_t i = 0; i < v.size(); ++i) w += v[i] * v[i] / var[i], s += 1.0 / var[i];
    if (dof) w /= dof;
    return std::sqrt(static_cast<double>(v.size()) * w / s);
}

// A carrier block of the filter as it is now: line of sight, clock and the
// satellite's own ambiguity state on the band.
void FillBlock(KalmanFilter& f, MeasBlock& b, int band, const std::vector<int>& slots, int epoch, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    b.epochTag = epoch;
    b.sats.Clear();
    for (int s : slots) b.sats.Set(U(s));
    // The block keeps its own copy of the sets and flags, because its row indices mean something
    // only in the layout of this moment. A later correction needs the copy to match old indices
    // with new ones.
    b.n1Set = f.n1Set;
    b.n2Set = f.n2Set;
    b.ionoSet = f.ionoSet;
    b.codeDriftOn = f.codeDriftOn;
    b.pcoOn = f.pcoOn;
    b.tropoOn = f.tropoOn;
    b.posVelOn = f.posVelOn;
    b.clkVelOn = f.clkVelOn;
    FilterRowBlock& r = b.rows;
    // 0xFFFF marks an index as unused, here and in idx2 and idx3, so the ambiguity is the one term
    // of a row outside the position and clock block.
    r.commonIndex = r.secondIndex = r.thirdIndex = 0xFFFF;
    r.blockStart = U(f.PositionIndex());
    r.rowCount = U(slots.size());
    r.dim = f.P.n;
    b.values.SetSize(U(slots.size()));
    b.variances.SetSize(U(slots.size()));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        FilterRowBlock::Row& row = r.row[i];
        for (int k = 0; k < 3; ++k) row.block[k] = u(rng);
        row.block[3] = 1.0;
        const SvSet& set = band ? f.n2Set : f.n1Set;
        // The satellite must have a float state on the band when the block is filled. Callers pass
        // slots in ascending order, so row i also belongs to the i-th member of sats.
        row.idx1 = U((band ? f.n1Set.Count() : 0) + set.IndexOf(U(slots[i])));
        row.coef1 = 1.0;
        row.idx2 = row.idx3 = 0xFFFF;
        b.values[U(i)] = u(rng);
        // Variances lie between 0.5 and 1.5, so the weights are finite and differ from row to row,
        // which an unweighted RMS would not survive.
        b.variances[U(i)] = 0.5 + std::fabs(u(rng));
    }
}

// The bookkeeping vectors hold N1 entries first and N2 entries after them. Here indices 0 to 3 are
// g[0] to g[3] on N1, while 4 and 5 are g[1] and g[3] on N2.
TEST_F(Postfit, RejectCountsIdleTimesAndAges) {
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Sats(0, 4);
    AddAmbiguities(f, 0, g);
    AddAmbiguities(f, 1, {g[1], g[3]});
    const SvSet offered = Set({g[1], g[2], g[3]}), accepted = Set({g[2]});
    // 300 rounds go past the ceiling, so the counts must stop at 255. On N2, g[2] is offered
    // without having an entry, which must not shift the counts of the others.
    for (int k = 0; k < 300; ++k) {
        f.UpdateRejectCountsN1(offered, accepted);
        f.UpdateRejectCountsN2(offered, accepted);
    }
    EXPECT_EQ(f.ambRejectCount[1], 255.0);
    EXPECT_EQ(f.ambRejectCount[2], 0.0);
    EXPECT_EQ(f.ambRejectCount[0], 0.0);  // not offered
    EXPECT_EQ(f.ambRejectCount[4 + 1], 255.0);
    EXPECT_TRUE(f.GetRejectedN1().Test(U(g[3])) && !f.GetRejectedN1().Test(U(g[2])));
    // A single accepted round clears the N1 counts from 255 and leaves N2 as it was.
    f.UpdateRejectCountsN1(offered, offered);
    EXPECT_FALSE(f.GetRejectedN1().Any());
    EXPECT_EQ(f.GetRejectedN2().Count(), 2);

    // All entries start far beyond the idle limit, so just those not marked afterwards, here g[3]
    // on N1, can be reported.
    for (int i = 0; i < f.ambIdleTime.size(); ++i) f.ambIdleTime[U(i)] = 1000.0;
    f.MarkUsedN1(Set({g[0], g[1], g[2]}));
    f.MarkUsedN2(Set({g[1], g[3]}));
    EXPECT_EQ(f.GetIdleN1().Count(), 1);
    EXPECT_FALSE(f.GetIdleN2().Any());
    // Slot 70 is put in beforehand to show that the call adds to the sets it is given and does not
    // clear them.
    SvSet stale1 = Set({70}), stale2{};
    f.GetStaleAmbiguities(stale1, stale2);
    EXPECT_EQ(stale1.Count(), 2);  // g[3] idle, plus what was there
    EXPECT_TRUE(stale1.Test(U(g[3])));
    EXPECT_EQ(stale2.Count(), 2);  // both N2 still rejected
    SvSet corrected1{}, corrected2{};
    f.GetCorrectedAmbiguities(corrected1, corrected2);
    EXPECT_EQ(corrected2.Count(), 2);

    // Ages lie on both sides of the limit of 30: 29 is dropped, 30 and 31 stay. The bands are
    // judged separately, so g[1] stays on L1 with 30 and goes on L2 with 29.
    f.ambAge[0] = 29, f.ambAge[1] = 30, f.ambAge[2] = 31, f.ambAge[3] = 0, f.ambAge[4] = 29, f.ambAge[5] = 30;
    SvSet l1 = Set({g[0], g[1], g[2], g[3]}), l2 = Set({g[1], g[3]});
    f.DropYoungAmbiguities(l1, l2, 1, 30);
    EXPECT_TRUE(l1.Test(U(g[1])) && l1.Test(U(g[2])));
    EXPECT_FALSE(l1.Test(U(g[0])) || l1.Test(U(g[3])));
    EXPECT_TRUE(l2.Test(U(g[3])) && !l2.Test(U(g[1])));
}

// Checks the RMS of single blocks first, then the sections CollectPostfit assembles from them.
// Both compare the epoch tag, so rows of another epoch must not contribute.
TEST_F(Postfit, BlockRmsAndSections) {
    std::mt19937 rng(4);
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Sats(0, 5);
    AddAmbiguities(f, 0, g);
    AddAmbiguities(f, 1, g);
    FillBlock(f, f.l1Block, 0, g, 5000, rng);
    FillBlock(f, f.l2Block, 1, {g[0], g[2], g[4]}, 5000, rng);
    std::vector<double> v1(f.l1Block.values.begin, f.l1Block.values.end);
    std::vector<double> s1(f.l1Block.variances.begin, f.l1Block.variances.end);
    std::vector<double> v2(f.l2Block.values.begin, f.l2Block.values.end);
    std::vector<double> s2(f.l2Block.variances.begin, f.l2Block.variances.end);
    PostfitSection section;
    for (int dof : {0, 3}) EXPECT_NEAR(f.l1Block.PostfitRms(dof, 5000, section), ExpectedRms(v1, s1, dof), 1e-14);
    EXPECT_EQ(section.value[4], v1[4]);
    EXPECT_EQ(f.l1Block.PostfitRms(0, 5001, section), 0.0);  // another epoch
    PostfitStats out;
    // The 3 is the divisor for L1 and the 0 after it leaves L2 undivided. The L2 figure carries
    // 60/77 (1227.6 / 1575.42) besides kLambda1, while the SBF rows below carry kLambda1 alone.
    f.CollectPostfit(0, 0, 3, 0, 5000, out);
    EXPECT_NEAR(out.l1.rms, ExpectedRms(v1, s1, 3) * kLambda1, 1e-12);
    EXPECT_NEAR(out.l2.rms, ExpectedRms(v2, s2, 0) * 60.0 / 77.0 * kLambda1, 1e-12);
    EXPECT_EQ(out.ca.rms, 0.0);
    EXPECT_EQ(out.codeDrift, 0.0);
    // Mode 4 without L2 rows: the SBF block fills the L2 section.
    f.measMode = 4;
    // Clearing sats is enough to make the L2 block count as empty, although its old values are
    // still there.
    f.l2Block.sats.Clear();
    FillBlock(f, f.sbfBlock, 1, {g[1], g[3]}, 5000, rng);
    std::vector<double> vs(f.sbfBlock.values.begin, f.sbfBlock.values.end);
    std::vector<double> ss(f.sbfBlock.variances.begin, f.sbfBlock.variances.end);
    f.CollectPostfit(0, 0, 0, 2, 5000, out);
    EXPECT_NEAR(out.l2.rms, ExpectedRms(vs, ss, 2) * kLambda1, 1e-12);
    EXPECT_EQ(out.l2.sats.Count(), 2);
}

// A correction of a later layout reaches the rows built for an earlier one:
// states that went give nothing, states that came are skipped.
TEST_F(Postfit, CorrectionsFollowLayoutChanges) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1, 1);
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Sats(0, 4);
    AddAmbiguities(f, 0, {g[0], g[1], g[2]});
    const int epoch = 3000;
    FillBlock(f, f.l1Block, 0, {g[0], g[1], g[2]}, epoch, rng);
    FillBlock(f, f.caBlock, 0, {g[0], g[1], g[2]}, epoch + 1, rng);  // another epoch
    const std::vector<double> v0(f.l1Block.values.begin, f.l1Block.values.end);
    const std::vector<double> ca0(f.caBlock.values.begin, f.caBlock.values.end);
    // After this and the next call the N1 states are g[0], g[2], g[3]. The row of g[2] was built
    // with index 2 but its state is now at 1, so using the stored index would apply the correction
    // of g[3].
    f.RemoveN1(g[1]);
    AddAmbiguities(f, 0, {g[0], g[2], g[3]});
    f.l1Block.sats = Set({g[0], g[1], g[2]});  // the rows are still those of the epoch
    SvSet keep = f.l1Block.sats;
    // The satellite set is narrowed just for AddIonoStates and restored after it, because the
    // correction must still find all three rows.
    f.l1Block.sats = Set({g[0]});
    f.AddIonoStates(1.0, false);
    f.l1Block.sats = keep;
    // The ionosphere and code drift states go in before the position, so the position block moves
    // as well and blockStart in the rows is out of date.
    f.AddCodeDrift(f.n1Set.Count() + f.ionoSet.Count(), 1.0);
    const double var[3] = {1, 1, 1};
    f.AddPosVelocity(var);
    ArenaVector dx(kMaxFilterStates, f.P.n, &Arena());
    for (int i = 0; i < f.P.n; ++i) dx[U(i)] = u(rng);
    // Taken after dx is allocated, so an equal top after the call shows that PropagateCorrection
    // gives back whatever arena space it used.
    const double* top = Arena().dataTop;
    f.PropagateCorrection(dx, epoch);
    EXPECT_EQ(Arena().dataTop, top);
    const int pc = f.PositionIndex();
    for (int i = 0; i < 3; ++i) {
        // The index comes from the present layout. For g[1] it is negative, so its row loses the
        // position and clock terms but no ambiguity term.
        const int k = f.n1Set.IndexOf(U(g[static_cast<std::size_t>(i)]));
        double e = v0[static_cast<std::size_t>(i)] - (k >= 0 ? dx[U(k)] : 0.0);
        for (int m = 0; m < 4; ++m) e -= f.l1Block.rows.row[i].block[m] * dx[U(pc + m)];
        EXPECT_NEAR(f.l1Block.values[U(i)], e, 1e-14) << i;
        // This block carries epoch + 1, so its values must stay bit for bit the same.
        EXPECT_EQ(f.caBlock.values[U(i)], ca0[static_cast<std::size_t>(i)]);
    }
}

// Held carrier values become values against the group's reference.
TEST_F(Postfit, HeldAmbiguitiesCorrectTheCarrier) {
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Sats(0, 3), r = Sats(1, 2);
    std::vector<int> all = g;
    all.insert(all.end(), r.begin(), r.end());
    AddAmbiguities(f, 0, all);
    AddAmbiguities(f, 1, all);
    // Each group has its own reference: g[0] and r[1] on L1, g[2] on L2. That puts the reference
    // first in one group and last in others, so code relying on the lowest slot would fail.
    FixGroup(f, 0, g, g[0]);
    FixGroup(f, 0, r, r[1]);
    FixGroup(f, 1, g, g[2]);
    const Truth& t = SimulatedTruth();
    // Slot 40 is never fixed, so its value must pass unchanged even though the set names it.
    const int slots[6] = {g[0], g[1], g[2], r[0], r[1], 40};
    double values[6] = {10, 10, 10, 10, 10, 10};
    double refScale[6] = {1, 1, 1, 1, 1, 1};
    f.ApplyHeldL1(6, slots, values, Set({g[0], g[1], g[2], r[0], r[1], 40}), refScale);
    EXPECT_EQ(values[0], 10.0);  // the reference itself
    EXPECT_DOUBLE_EQ(values[1], 10.0 - static_cast<double>(t.sd[0].at(g[1]) - t.sd[0].at(g[0])));
    EXPECT_DOUBLE_EQ(values[2], 10.0 - static_cast<double>(t.sd[0].at(g[2]) - t.sd[0].at(g[0])));
    EXPECT_DOUBLE_EQ(values[3], 10.0 - Scale(r[0], 0) * static_cast<double>(t.sd[0].at(r[0]) - t.sd[0].at(r[1])));
    // The reference state holds N_ref · Scale(r[1]), as GLONASS wavelengths differ. Multiplied by
    // this ratio it becomes N_ref · Scale(r[0]), and with the held difference it adds up to the
    // full ambiguity of r[0].
    EXPECT_DOUBLE_EQ(refScale[3], Scale(r[0], 0) / Scale(r[1], 0));
    EXPECT_EQ(values[4], 10.0);
    EXPECT_EQ(values[5], 10.0);
    double values2[3] = {0, 0, 0};
    f.ApplyHeldL2(3, slots, values2, Set({g[0], g[1], g[2]}), refScale);
    // 154/120 is the GPS L2 scale 77/60. Starting from 0 leaves just the correction, which is
    // minus the scaled double difference.
    EXPECT_DOUBLE_EQ(values2[0], -(154.0 / 120.0) * static_cast<double>(t.sd[1].at(g[0]) - t.sd[1].at(g[2])));
    EXPECT_EQ(values2[2], 0.0);
    // A group without a reference corrects nothing.
    f.refGpsL1 = -1;
    double values3[2] = {1, 1};
    f.ApplyHeldL1(2, slots, values3, Set({g[0], g[1]}), refScale);
    EXPECT_EQ(values3[1], 1.0);
    f.refGpsL1 = g[0];
}

// The blocks re-evaluated at a float-only copy of the own state with some
// states moved: each row loses its terms times the differences, fixed
// satellites here compare by their rebuilt values, and a difference of 300
// cycles or more counts as 0.
TEST_F(Postfit, ComputePostfitAgainstAFloatCopy) {
    std::mt19937 rng(9);
    KalmanFilter f(&Workspace());
    const std::vector<int> g = Sats(0, 3), r = Sats(1, 2);
    std::vector<int> all = g;
    all.insert(all.end(), r.begin(), r.end());
    AddAmbiguities(f, 0, all);
    AddAmbiguities(f, 1, g);
    f.SetPosClock(100, 200, 300, 1, 1, 1, 5);
    const int epoch = 7000;
    FillBlock(f, f.l1Block, 0, all, epoch, rng);
    FillBlock(f, f.l2Block, 1, g, epoch, rng);
    const std::vector<double> v1(f.l1Block.values.begin, f.l1Block.values.end);
    const std::vector<double> v2(f.l2Block.values.begin, f.l2Block.values.end);
    // The rows were built with every ambiguity float; now some are fixed.
    FixGroup(f, 0, {g[0], g[1]}, g[0]);
    FixGroup(f, 0, r, r[0]);
    FixGroup(f, 1, {g[0], g[1]}, g[0]);

    KfState& ref = Workspace().kfAmbState;
    ref.CopyFrom(f);
    // Unfixing gives the three satellites their states back in the copy alone, hence the three
    // extra states. The own filter still has them fixed, so the two layouts differ while the
    // ambiguities agree until the moves below.
    ref.UnfixN1(g[1], nullptr);
    ref.UnfixN1(r[1], nullptr);
    ref.UnfixN2(g[1], nullptr);
    ASSERT_EQ(ref.P.n, f.P.n + 3);
    // Moves: N1 g1 0.25, r1 0.5, g2 400 (ignored); N2 g1 0.75; position and clock.
    auto n1 = [&](int s) { return U(ref.n1Set.IndexOf(U(s))); };
    ref.x[n1(g[1])] += 0.25;
    ref.x[n1(r[1])] += 0.5;
    ref.x[n1(g[2])] += 400.0;
    ref.x[U(ref.n1Set.Count() + ref.n2Set.IndexOf(U(g[1])))] += 0.75;
    const int pc = ref.PositionIndex();
    const double move[4] = {0.1, -0.2, 0.3, 0.4};
    for (int k = 0; k < 4; ++k) ref.x[U(pc + k)] += move[k];

    PostfitStats out;
    f.ComputePostfit(ref, epoch, out);
    auto expectBlock = [&](const MeasBlock& b, const std::vector<double>& v0, const std::vector<double>& shift,
                           const PostfitSection& section, double factor) {
        std::vector<double> expect, var(b.variances.begin, b.variances.end);
        for (std::size_t i = 0; i < v0.size(); ++i) {
            double e = v0[i] - shift[i];
            // The clock coefficient is 1, so the clock move of 0.4 comes off each row in full.
            // Values go down by what the reference state has gained.
            for (int k = 0; k < 4; ++k) e -= b.rows.row[i].block[k] * move[k];
            expect.push_back(e);
            EXPECT_NEAR(section.value[i], e, 1e-8) << i;
        }
        EXPECT_NEAR(section.rms, ExpectedRms(expect, var, 0) * factor, 1e-9);
    };
    // Shifts follow the row order g[0], g[1], g[2], r[0], r[1]. The third is 0 although g[2] moved
    // by 400, because that lies beyond the limit of 300.
    expectBlock(f.l1Block, v1, {0, 0.25, 0, 0, 0.5}, out.l1, kLambda1);
    expectBlock(f.l2Block, v2, {0, 0.75, 0}, out.l2, 60.0 / 77.0 * kLambda1);

    // A reference state with the clock at 0 only clears the figures.
    ref.x[U(pc + 3)] = 0.0;
    // The marker 123 shows that just the RMS is reset. The value entries keep what an earlier call
    // left there.
    out.l1.value[0] = 123.0;
    f.ComputePostfit(ref, epoch, out);
    EXPECT_EQ(out.l1.rms, 0.0);
    EXPECT_EQ(out.l1.value[0], 123.0);
}

}  // namespace

}  // namespace filter_kalman_postfit_tests
