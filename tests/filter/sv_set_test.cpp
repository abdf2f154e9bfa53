/*
 * Checks a 128-slot satellite set and its 64-bit masks, first on hand-picked cases and then on
 * random sets mirrored in std::bitset. Of builds a set through Clear and Set; Bits rebuilds it
 * from the raw mask words, so comparisons made with Bits do not lean on the set's own queries. The
 * random test gives the same draws to the set and to a bitset, then compares membership, ranks,
 * set operations and mask extraction.
 */
#include "filter/sv_set.h"

#include <gtest/gtest.h>

#include <bitset>
#include <initializer_list>
#include <random>
#include <type_traits>

namespace filter_sv_set_tests {

namespace {

// Clear runs before the first Set, so the result does not depend on what the default constructor
// leaves in the words.
SvSet Of(std::initializer_list<int> slots) {
    SvSet s;
    s.Clear();
    for (int slot : slots) s.Set(static_cast<std::uint16_t>(slot));
    return s;
}

// Word w holds slots 32w to 32w + 31, two words to a mask: slot 97 is bit 1 of mask[1].word[1].
std::bitset<128> Bits(const SvSet& s) {
    std::bitset<128> b;
    for (int w = 0; w < 4; ++w)
        for (int bit = 0; bit < 32; ++bit)
            if ((s.mask[w / 2].word[w % 2] >> bit) & 1u) b.set(32 * w + bit);
    return b;
}

TEST(SvSetTest, EdgeCases) {
    const SvSet s = Of({3, 10, 64});
    // The index of a member is the number of members below it: 3 and 10 lie under 64.
    EXPECT_EQ(s.IndexOf(64), 2);
    EXPECT_EQ(s.IndexOf(5), -1);
    EXPECT_EQ(s.NthMember(2), 64);
    // Past the last member the answer is 0, which is also a valid slot, so a caller must check the
    // count to tell them apart.
    EXPECT_EQ(s.NthMember(3), 0);
    EXPECT_EQ(Of({}).NthMember(0), 0);
    EXPECT_EQ((~Of({})).Count(), 128);
    EXPECT_FALSE(Of({}).Any());
    EXPECT_TRUE(Of({127}).Any());

    // Starts with all bits set, so the out-of-range index 2 passes only if GetMask really writes
    // zeros.
    SvMask out{{0xFFFFFFFFu, 0xFFFFFFFFu}};
    EXPECT_EQ(s.GetMask(&out, 2), &out);
    EXPECT_EQ(out.word[0] | out.word[1], 0u);
    s.GetMask(&out, 1);
    EXPECT_EQ(out.word[0], 1u);  // slot 64

    // Slot 63 is the top bit of the second word.
    SvMask a{{5, 0x80000000u}};
    SvMask b = a;
    EXPECT_EQ(a != b, 0);
    b.Clear(63);
    EXPECT_EQ(a != b, 1);
    EXPECT_EQ(a.Test(63), 1);
    EXPECT_EQ(b.Test(63), 0);
    EXPECT_EQ(PopCount64(0xFFFFFFFFu, 0xFFFFFFFFu), 64);
    EXPECT_EQ(PopCount32(0x80000001u), 2);
}

TEST(SvSetTest, AssignUnionAndTheSharedEmptyMask) {
    SvSet s;
    // The one mask goes to both halves: bit 0 gives slots 0 and 64, bit 33 gives 33 and 97.
    s.Assign(SvMask{{1, 2}});  // both halves
    EXPECT_EQ(Bits(s), Bits(Of({0, 33, 64, 97})));
    s.Assign(SvMask{});
    EXPECT_FALSE(s.Any());

    SvSet u;
    const SvSet a = Of({1, 70}), b = Of({2, 70, 127});
    EXPECT_EQ(SvSet::Union(&u, &a, &b), &u);
    EXPECT_EQ(Bits(u), Bits(Of({1, 2, 70, 127})));

    // Indices other than 0 and 1 read one shared empty mask that nobody can
    // write through.
    const SvSet full = ~Of({});
    const SvMask* empty = full.Word(5);
    static_assert(std::is_same_v<decltype(full.Word(0)), const SvMask*>);
    // The other set is a temporary, so equal pointers show that the empty mask does not live
    // inside a set.
    EXPECT_EQ(empty, Of({3}).Word(-1));
    EXPECT_EQ(empty->word[0] | empty->word[1], 0u);
    EXPECT_EQ(full.Word(1), &full.mask[1]);

    // Slots above 127 are never members.
    SvSet t = Of({});
    t.Set(200);
    EXPECT_FALSE(t.Any());
    EXPECT_EQ(t.Test(200), 0);
    EXPECT_EQ(t.IndexOf(200), -1);
}

// Random sets of every density against std::bitset.
TEST(SvSetTest, AgreesWithBitset) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        // Runs from 0 to 1 in ninths, so every tenth round has empty sets and every tenth has full
        // ones.
        const double density = (round % 10) / 9.0;
        std::bernoulli_distribution pick(density);
        std::bitset<128> ref, refOther;
        SvSet s = Of({}), other = Of({});
        for (int slot = 0; slot < 128; ++slot) {
            if (pick(rng)) {
                ref.set(slot);
                s.Set(static_cast<std::uint16_t>(slot));
            }
            if (pick(rng)) {
                refOther.set(slot);
                other.Set(static_cast<std::uint16_t>(slot));
            }
        }
        ASSERT_EQ(Bits(s), ref);
        ASSERT_EQ(s.Count(), ref.count());
        // Counts the members below the current slot, which is the expected index of the next one.
        int members = 0;
        for (int slot = 0; slot < 128; ++slot) {
            ASSERT_EQ(s.Test(static_cast<std::uint16_t>(slot)), ref[slot]);
            if (ref[slot]) {
                ASSERT_EQ(s.IndexOf(static_cast<std::uint16_t>(slot)), members) << slot;
                ASSERT_EQ(s.NthMember(members), slot);
                ++members;
            } else {
                ASSERT_EQ(s.IndexOf(static_cast<std::uint16_t>(slot)), -1);
            }
        }
        ASSERT_EQ(s.NthMember(members), 0);
        ASSERT_EQ(Bits(~s), ~ref);
        ASSERT_EQ(Bits(s & other), ref & refOther);
        SvSet diff = s;
        diff.Subtract(other);
        ASSERT_EQ(Bits(diff), ref & ~refOther);
        for (int index = 0; index < 2; ++index) {
            SvMask m;
            s.GetMask(&m, index);
            // The AND drops the upper 64 bits, because to_ullong throws when a set bit does not
            // fit.
            const std::uint64_t expect = ((ref >> (64 * index)) & std::bitset<128>(~0ull)).to_ullong();
            ASSERT_EQ(m.word[0] | (std::uint64_t{m.word[1]} << 32), expect);
            ASSERT_EQ(PopCount64(m.word[0], m.word[1]), std::bitset<64>(expect).count());
        }
    }
}

}  // namespace

}  // namespace filter_sv_set_tests
