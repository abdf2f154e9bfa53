/*
 * Exercises the stack-like storage behind the filter's vectors and matrices. Building an object
 * advances the arena's dataTop, and for matrices rowTop too, by its full capacity; destroying it
 * sets them back to where that object began. Within that capacity the current size can change
 * without moving the elements. The fixture provides the bound workspace whose arena is the default
 * one, while the closing test runs without it to reach the unbound case.
 */
#include "filter/arena_matrix.h"

#include <gtest/gtest.h>

#include <new>
#include <type_traits>
#include <vector>

#include "filter_fixture.h"

namespace filter_arena_matrix_tests {

namespace {

using ArenaTest = FilterTest;

TEST_F(ArenaTest, VectorTakesItsCapacityAndGivesItBack) {
    double* const start = Arena().dataTop;
    {
        ArenaVector v(98, 4);
        EXPECT_EQ(v.begin, start);
        EXPECT_EQ(Arena().dataTop, start + 98);
        EXPECT_EQ(v.size(), 4);
        EXPECT_EQ(v.arena, &Arena());
    }
    EXPECT_EQ(Arena().dataTop, start);
}

TEST_F(ArenaTest, MatricesTakeElementsThenRowsAndGiveBothBack) {
    double* const data = Arena().dataTop;
    double** const rows = Arena().rowTop;
    {
        // The arena is charged for the capacity, not the size: order 98 takes 98 * 99 / 2 = 4851
        // doubles and 98 row pointers, while the current order 4 accounts for just 4 * 5 / 2 = 10
        // elements.
        ArenaSymMatrix p(98, 4);
        EXPECT_EQ(p.data.begin, data);
        EXPECT_EQ(Arena().dataTop, data + 98 * 99 / 2);
        EXPECT_EQ(p.rows, rows);
        EXPECT_EQ(Arena().rowTop, rows + 98);
        EXPECT_EQ(p.data.size(), 10);
        ArenaMatrix m(97, 54, 3, 5);
        EXPECT_EQ(m.data.begin, data + 98 * 99 / 2);
        EXPECT_EQ(Arena().dataTop, data + 98 * 99 / 2 + 97 * 54);
        EXPECT_EQ(Arena().rowTop, rows + 98 + 97);
        EXPECT_EQ(m.data.size(), 15);
    }
    EXPECT_EQ(Arena().dataTop, data);
    EXPECT_EQ(Arena().rowTop, rows);
}

TEST_F(ArenaTest, DestroyingAnEarlierObjectReleasesTheLaterOnes) {
    double* const data = Arena().dataTop;
    double** const rows = Arena().rowTop;
    // Raw storage keeps the compiler from running the destructors at scope end, so the test alone
    // decides which object is released and when.
    alignas(ArenaSymMatrix) unsigned char first[sizeof(ArenaSymMatrix)];
    auto* outer = new (first) ArenaSymMatrix(10, 3);
    // Built after outer and never destroyed on its own.
    alignas(ArenaMatrix) unsigned char second[sizeof(ArenaMatrix)];
    new (second) ArenaMatrix(4, 4, 4, 4);
    // Release sets both tops back to outer's own start instead of subtracting its size, so the 16
    // doubles and 4 rows taken afterwards go with it. An object built later must not be used once
    // an earlier one is destroyed.
    outer->~ArenaSymMatrix();
    EXPECT_EQ(Arena().dataTop, data);
    EXPECT_EQ(Arena().rowTop, rows);
}

TEST_F(ArenaTest, SymmetricElementsAreStoredOnce) {
    ArenaSymMatrix p(10, 6);
    EXPECT_EQ(p.At(2, 5), p.At(5, 2));
    // The lower triangle is packed row by row, so (i, j) with i >= j sits at i * (i + 1) / 2 + j.
    // Here that is 15 + 2 = 17, and (2, 5) is swapped to the same element.
    EXPECT_EQ(p.At(5, 2), p.data.begin + 5 * 6 / 2 + 2);
    for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(p.rows[i], p.data.begin + i * (i + 1) / 2);
    *p.At(5, 2) = 7.5;
    EXPECT_EQ(p.Get(2, 5), 7.5);
}

TEST_F(ArenaTest, ResizeReinterpretsWithoutMoving) {
    ArenaSymMatrix p(10, 2);
    // Writes six elements although order 2 covers three. This stays inside the reserved 55, and
    // the extra values show what order 3 will uncover.
    for (std::uint16_t k = 0; k < 6; ++k) p.data.begin[k] = k;
    p.Resize(3);
    EXPECT_EQ(p.data.size(), 6);
    EXPECT_EQ(p.Get(2, 1), 4.0);  // packed element 4 read at order 3

    ArenaMatrix m(4, 6, 2, 3);
    for (std::uint16_t k = 0; k < 6; ++k) m.data.begin[k] = k;
    double** const table = m.rows;
    double* const row1 = m.rows[1];
    m.Resize(2, 3);
    // With the column count unchanged the row pointers already fit, so row 1 still starts at
    // element 3.
    EXPECT_EQ(m.rows[1], row1);
    m.Resize(3, 2);
    EXPECT_EQ(m.rows, table);
    EXPECT_EQ(m.rows[1], m.data.begin + 2);  // stride is the new column count
    // The values stay in place and are regrouped as {0, 1}, {2, 3}, {4, 5}, so (2, 1) reads
    // element 2 * 2 + 1 = 5. Old row and column positions do not survive a change of column count.
    EXPECT_EQ(m.At(1, 0), 2.0);
    EXPECT_EQ(m.At(2, 1), 5.0);
    EXPECT_EQ(m.data.size(), 6);
}

TEST_F(ArenaTest, VectorElementOperations) {
    ArenaVector v(8, 3);
    v[0] = 1;
    v[1] = 2;
    v[2] = 3;
    v.Insert(7, 4);  // past the end: appended
    v.Insert(0, 0);
    ASSERT_EQ(v.size(), 5);
    EXPECT_EQ(std::vector<double>(v.begin, v.end), (std::vector<double>{0, 1, 2, 3, 4}));
    v.Erase(1);
    EXPECT_EQ(std::vector<double>(v.begin, v.end), (std::vector<double>{0, 2, 3, 4}));

    ArenaVector w(8, 4);
    w.Fill(2.0);
    // Dot pairs {0, 2, 3, 4} with twos: 0 + 4 + 6 + 8 = 18.
    EXPECT_EQ(v.Dot(w), 18.0);
    v += w;
    v *= 3.0;
    v /= 2.0;
    v.AddScalar(-1.0);
    v -= w;
    // The third element shows the chain: 3 + 2 = 5, times 3 is 15, halved is 7.5, less 1 is 6.5,
    // less 2 is 4.5.
    EXPECT_EQ(std::vector<double>(v.begin, v.end), (std::vector<double>{0, 3, 4.5, 6}));
}

TEST_F(ArenaTest, CopyAssignmentKeepsTheTargetSize) {
    ArenaVector source(10, 5);
    for (std::uint16_t k = 0; k < 5; ++k) source[k] = 10 + k;
    ArenaVector target(10, 3);
    target.Fill(-1);
    target.begin[3] = -2;  // beyond the target's size: must stay
    // Five source elements meet a target of size 3, so the first three are copied and the rest
    // dropped, even though the target's capacity of 10 could hold them.
    target = source;
    EXPECT_EQ(target.size(), 3);
    EXPECT_EQ(std::vector<double>(target.begin, target.begin + 4), (std::vector<double>{10, 11, 12, -2}));
    static_assert(!std::is_copy_constructible_v<ArenaVector>);
    static_assert(!std::is_copy_constructible_v<ArenaSymMatrix>);
    static_assert(!std::is_copy_constructible_v<ArenaMatrix>);
}

TEST_F(ArenaTest, ObjectsReleaseIntoTheirOwnArenaWithoutABinding) {
    FilterWorkspace other;
    double* const otherStart = other.arena.dataTop;
    {
        ArenaVector v(50, 0, &other.arena);
        EXPECT_EQ(other.arena.dataTop, otherStart + 50);
        FilterWorkspace third;
        // Changes the default arena while v is alive. The vector must give its 50 doubles back to
        // the arena it was built in, whatever is bound in between.
        WorkspaceBinding rebind(third);
        EXPECT_EQ(DefaultArena(), &third.arena);
    }
    EXPECT_EQ(other.arena.dataTop, otherStart);
    EXPECT_EQ(DefaultArena(), &Arena());
}

// Requests that would pass a store's end or wrap a 16-bit count stop the
// process instead of corrupting memory.
using ArenaDeathTest = FilterTest;

TEST_F(ArenaDeathTest, OverflowAndWrapStop) {
    // EXPECT_DEATH runs its statement in a child process, so the parent's arena keeps its tops and
    // the later checks start from an unused store.
    EXPECT_DEATH(
        {
            for (int k = 0; k < 16; ++k) Arena().AllocDoubles(65535);
        },
        "arena data store exhausted");
    EXPECT_DEATH(
        {
            Arena().AllocRows(65535);
            Arena().AllocRows(65535);
        },
        "arena row store exhausted");
    // Order 362 would need 362 * 363 / 2 = 65703 elements, more than a 16-bit count holds; order
    // 361 needs 65341 and still fits.
    EXPECT_DEATH({ ArenaSymMatrix p(362, 0); }, "order above 361");
    // 256 * 256 = 65536 is the smallest product that wraps a 16-bit count to zero.
    EXPECT_DEATH({ ArenaMatrix m(256, 256, 0, 0); }, "above 65535");
    EXPECT_DEATH({ ArenaVector v(4, 5); }, "size above its capacity");
    EXPECT_DEATH(
        {
            ArenaSymMatrix p(4, 4);
            p.InsertRowCol(0, 1.0);
        },
        "order above its capacity");
    EXPECT_DEATH(
        {
            ArenaMatrix m(4, 4, 4, 4);
            m.Resize(5, 2);
        },
        "shape above its capacity");
    EXPECT_DEATH(
        {
            ArenaVector v(2, 2);
            v.Insert(0, 1.0);
        },
        "insert past its capacity");
}

// Uses TEST instead of TEST_F so that no fixture binds a workspace. The assertion first makes sure
// that no binding is left on this thread, as the default arena would then exist and the death
// check would fail.
TEST(ArenaUnboundDeathTest, BuildingWithoutAWorkspaceStops) {
    ASSERT_EQ(BoundWorkspace(), nullptr);
    EXPECT_DEATH({ ArenaVector v(4, 4); }, "no filter workspace bound to this thread");
}

}  // namespace

}  // namespace filter_arena_matrix_tests
