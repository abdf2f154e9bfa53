/*
 * Checks where a new FilterWorkspace puts its standing objects, how far SetIdentity reaches, and
 * that two threads with a workspace each do not disturb one another. For the last, RunAlgebra runs
 * a fixed chain of matrix operations on whatever workspace the thread has bound, and
 * RunInFreshWorkspace binds one first. Results from two runs in sequence serve as the reference
 * for the same seeds run on two threads.
 */
#include "filter/filter_workspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "filter_fixture.h"

namespace filter_filter_workspace_tests {

namespace {

using WorkspaceTest = FilterTest;

TEST_F(WorkspaceTest, StartsWithIdentityTransformsAndEmptySearchObjects) {
    FilterWorkspace& w = Workspace();
    for (const ZTransform* t : {&w.basisTransform, &w.decorrelationTransform}) {
        EXPECT_EQ(t->n, 54);
        // Four bytes for each of the 54 columns.
        EXPECT_EQ(t->rowBytes, 216);
        for (int i = 0; i < 54; ++i)
            for (int j = 0; j < 54; ++j) {
                ASSERT_EQ(t->Z[i][j], i == j ? 1 : 0);
                ASSERT_EQ(t->Zinv[i][j], i == j ? 1 : 0);
            }
    }
    EXPECT_EQ(w.fixGain.nrows, 0);
    EXPECT_EQ(w.fixGain.ncols, 0);
    EXPECT_EQ(w.fixGain.maxRows, 97);
    EXPECT_EQ(w.fixGain.maxCols, 54);
    EXPECT_EQ(w.searchInfo.n, 0);
    EXPECT_EQ(w.searchInfo.maxN, 54);
    EXPECT_EQ(w.workCov.n, 0);
    EXPECT_EQ(w.workCov.maxN, 98);
    EXPECT_EQ(w.workState.size(), 0);
    EXPECT_EQ(w.workState.capacity, 98);
    EXPECT_FALSE(w.searchL1.Any() || w.searchL2.Any() || w.usedL1.Any() || w.usedL2.Any());
    EXPECT_EQ(w.searchCount + w.otherCount + w.movedCount + w.basisMismatch, 0u);

    // Built in this order at the bottom of the workspace's own arena, above
    // the five work states (covariance, x, scale, ddValue, ddScale each).
    constexpr int kStateDoubles = 98 * 99 / 2 + 4 * 98;
    // Each state takes 98·99/2 = 4851 doubles for the packed covariance and 4·98 = 392 for its
    // four vectors, 5243 in total, so state k starts at 5243·k.
    double* const states = w.arena.dataStore.get();
    const KfState* work[5] = {&w.kfAmbState, &w.kfEpochSnapshot, &w.kfStoredState, &w.kfInitState1,
                              &w.kfInitState2};
    for (int k = 0; k < 5; ++k) {
        double* const at = states + k * kStateDoubles;
        EXPECT_EQ(work[k]->P.data.begin, at) << k;
        EXPECT_EQ(work[k]->P.rows, w.arena.rowStore.get() + k * 98) << k;
        EXPECT_EQ(work[k]->x.begin, at + 98 * 99 / 2) << k;
        EXPECT_EQ(work[k]->scale.begin, at + 98 * 99 / 2 + 98) << k;
        EXPECT_EQ(work[k]->ddValue.begin, at + 98 * 99 / 2 + 2 * 98) << k;
        EXPECT_EQ(work[k]->ddScale.begin, at + 98 * 99 / 2 + 3 * 98) << k;
    }
    double* const bottom = states + 5 * kStateDoubles;
    double** const rowBottom = w.arena.rowStore.get() + 5 * 98;
    EXPECT_EQ(w.fixGain.data.begin, bottom);
    // fixGain is a full 97×54 block of 5238 doubles; the two symmetric matrices that follow are
    // packed triangles.
    EXPECT_EQ(w.searchInfo.data.begin, bottom + 97 * 54);
    EXPECT_EQ(w.workCov.data.begin, bottom + 97 * 54 + 54 * 55 / 2);
    EXPECT_EQ(w.workState.begin, bottom + 97 * 54 + 54 * 55 / 2 + 98 * 99 / 2);
    EXPECT_EQ(w.arena.dataTop, w.workState.begin + 98);
    // Row pointers are used by the three matrices, 97 + 54 + 98 = 249. workState is a vector and
    // takes none.
    EXPECT_EQ(w.arena.rowTop, rowBottom + 97 + 54 + 98);
}

TEST_F(WorkspaceTest, SetIdentityTouchesOnlyTheLeadingBlock) {
    ZTransform& t = Workspace().basisTransform;
    // Filled with 5, which the identity cannot contain, so an entry written outside the leading
    // block shows up.
    for (auto* m : {&t.Z, &t.Zinv})
        for (auto& row : *m)
            for (auto& x : row) x = 5;
    t.n = 3;
    t.rowBytes = 12;
    t.SetIdentity();
    for (int i = 0; i < 54; ++i)
        for (int j = 0; j < 54; ++j) {
            const int expect = i < 3 && j < 3 ? (i == j ? 1 : 0) : 5;
            ASSERT_EQ(t.Z[i][j], expect) << i << "," << j;
            ASSERT_EQ(t.Zinv[i][j], expect) << i << "," << j;
        }
}

// A fixed sequence of filter algebra on the calling thread's workspace: its
// results, all bits of them.
std::vector<double> RunAlgebra(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> out;
    ArenaSymMatrix p(40, 0), q(20, 0), ld(20, 20);
    Store(RandomSpd(40, rng), p);
    ArenaMatrix m(20, 40, 0, 0), mp(20, 40, 0, 0);
    Dense md(20, 40);
    std::uniform_real_distribution<double> u(-1, 1);
    for (auto& x : md.v) x = u(rng);
    Store(md, m);
    // Both products have to be formed before p.Invert() below, which replaces p.
    mp.SetProductSym(m, p);
    q.SetProductNT(mp, m);  // M·P·Mᵀ, order 20
    // A failure adds a marker value instead of stopping. A run that fails where its reference did
    // not then has a different length, and SameBits rejects it.
    if (!p.Invert()) out.push_back(-1);
    p.Eliminate(7);
    p.InsertRowCol(3, 2.0);
    p.SubtractState(5, 0x8000);
    FilterWorkspace* w = BoundWorkspace();
    ZTransform& zt = w->decorrelationTransform;
    // The transform belongs to the workspace and is sized for 54, so order, row bytes (20·4 = 80)
    // and identity are set before Decorrelate works on it.
    zt.n = 20;
    zt.rowBytes = 80;
    zt.SetIdentity();
    std::vector<double> a(20, 0.5), b(20, 1.5);
    if (!ld.Decorrelate(q, zt, a.data(), b.data())) out.push_back(-2);
    out.insert(out.end(), p.data.begin, p.data.end);
    out.insert(out.end(), q.data.begin, q.data.end);
    out.insert(out.end(), ld.data.begin, ld.data.end);
    out.insert(out.end(), a.begin(), a.end());
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) out.push_back(zt.Z[i][j]);
    return out;
}

std::vector<double> RunInFreshWorkspace(unsigned seed) {
    auto w = std::make_unique<FilterWorkspace>();
    // Must precede RunAlgebra, which dereferences BoundWorkspace(). The binding is also destroyed
    // before the workspace it points to.
    WorkspaceBinding bind(*w);
    double* const top = w->arena.dataTop;
    std::vector<double> out = RunAlgebra(seed);
    // The matrices of RunAlgebra are destroyed by now, so the top has to be back where it was.
    if (w->arena.dataTop != top) out.push_back(-3);
    return out;
}

// Compares representations, not values: 0.0 and −0.0 differ here, although == calls them equal.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ThreadsFilterWorkspace, TwoEnginesRunSideBySide) {
    ASSERT_EQ(BoundWorkspace(), nullptr);
    const std::vector<double> first = RunInFreshWorkspace(1), second = RunInFreshWorkspace(2);
    // q, ld, a and Z alone give 210 + 210 + 20 + 400 = 840 values, so passing 1000 also needs the
    // entries of p. The next check makes sure that the seed matters; otherwise swapped results
    // would go unnoticed.
    ASSERT_GT(first.size(), 1000u);
    ASSERT_FALSE(SameBits(first, second));

    std::vector<double> fromThread1, fromThread2;
    std::thread t1([&] { fromThread1 = RunInFreshWorkspace(1); });
    std::thread t2([&] { fromThread2 = RunInFreshWorkspace(2); });
    // Both joins come before the captured vectors are read.
    t1.join();
    t2.join();
    EXPECT_TRUE(SameBits(fromThread1, first));
    EXPECT_TRUE(SameBits(fromThread2, second));
    // The threads' bindings and the two earlier ones on this thread have left nothing bound here.
    EXPECT_EQ(BoundWorkspace(), nullptr);
}

}  // namespace

}  // namespace filter_filter_workspace_tests
