/*
 * Tests a set of the ids 0 to 63 kept in two 32-bit words, lo for 0 to 31 and hi for 32 to 63.
 * Fixed cases pin the bits at the word edges, the set operators and the aborts on ids out of
 * range. Pseudo-random words are checked against naive loops that ask Contains about one id at a
 * time.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "vrs/vrs_sat_set.h"

namespace vrs_vrs_sat_set_tests {

namespace {

// Counts and positions by enumeration of the 64 indexes, apart from the words.
int NaiveCount(const VrsSatSet& s)
{
    int n = 0;
    for (int id = 0; id < 64; ++id) n += s.Contains(id) ? 1 : 0;
    return n;
}

int NaiveOrdinal(const VrsSatSet& s, int id)
{
    int n = 0;
    for (int below = 0; below < id; ++below) n += s.Contains(below) ? 1 : 0;
    return n;
}

TEST(VrsSatSetTest, MembersAtTheWordEdgesCountAndOrder)
{
    VrsSatSet s;
    for (int id : {63, 0, 32, 31}) s.Insert(id);
    EXPECT_EQ(s.lo, 0x80000001u);
    // Id 32 is bit 0 of hi and id 63 its bit 31, so both words end up with the same value.
    EXPECT_EQ(s.hi, 0x80000001u);
    EXPECT_EQ(s.Count(), 4);
    EXPECT_EQ(s.Ordinal(0), 0);
    EXPECT_EQ(s.Ordinal(31), 1);
    EXPECT_EQ(s.Ordinal(32), 2);
    EXPECT_EQ(s.Ordinal(63), 3);
    EXPECT_EQ(s.Ordinal(40), 3);  // a non-member: the members below it
    EXPECT_FALSE(s.Contains(-1));
    EXPECT_FALSE(s.Contains(64));
    s.Remove(31);
    s.Remove(30);  // not a member: no change
    EXPECT_EQ(s, VrsSatSet(0x1u, 0x80000001u));
}

TEST(VrsSatSetTest, CountsAndOrdinalsAgreeWithEnumeration)
{
    std::uint32_t x = 12345u;
    for (int trial = 0; trial < 200; ++trial) {
        // The unsigned product wraps modulo 2^32, so the sequence is the same on every run.
        x = x * 1664525u + 1013904223u;
        const unsigned lo = x;
        x = x * 1664525u + 1013904223u;
        // Trials 0, 7, 14 and so on zero the second word, covering sets whose members all lie in
        // one word.
        const unsigned words[2] = {lo, trial % 7 == 0 ? 0u : x};
        const VrsSatSet s(words);
        EXPECT_EQ(s.Count(), NaiveCount(s)) << trial;
        for (int id = 0; id < 64; ++id) ASSERT_EQ(s.Ordinal(id), NaiveOrdinal(s, id)) << trial << " " << id;
    }
    EXPECT_EQ(BitCount32(0xFFFFFFFFu), 32);
    EXPECT_EQ(BitCount32(0u), 0);
}

TEST(VrsSatSetTest, SetAlgebra)
{
    const VrsSatSet a(0x0000FF0Fu, 0x1u);
    const VrsSatSet b(0x000F00FFu, 0x3u);
    VrsSatSet u;
    VrsSatSetUnion(u, a, b);
    EXPECT_EQ(u, VrsSatSet(0x000FFFFFu, 0x3u));
    VrsSatSet i = a;
    i &= b;
    EXPECT_EQ(i, VrsSatSet(0x0000000Fu, 0x1u));
    VrsSatSet o = a;
    o |= b;
    EXPECT_EQ(o, u);
    VrsSatSet copy;
    copy.SetWords(b);
    EXPECT_EQ(copy, b);
    EXPECT_TRUE(VrsSatSet().Empty());
}

TEST(VrsSatSetDeathTest, IdsOutsideTheRangeDie)
{
    // The threadsafe style runs the test binary afresh for each death check, so it must be set
    // before the first one.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    VrsSatSet s;
    EXPECT_DEATH(s.Insert(64), "id >= 0 && id < 64, file VrsSatSet");
    EXPECT_DEATH(s.Remove(-1), "id >= 0 && id < 64, file VrsSatSet");
    EXPECT_DEATH((void)s.Ordinal(64), "id >= 0 && id < 64, file VrsSatSet");
}

}  // namespace

}  // namespace vrs_vrs_sat_set_tests
