#include "vrs/vrs_select.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vrs_vrs_select_tests {

namespace {

// The generator written out on 64-bit integers:
// x ← (214013 x + 2531011) mod 2³², draw = bits 16 … 30 of x.
constexpr std::uint64_t kMod = 1ull << 32;
constexpr std::uint64_t kMul = 214013, kAdd = 2531011;

std::vector<int> ReferenceDraws(std::uint64_t seed, int count)
{
    std::vector<int> out;
    std::uint64_t x = seed;
    for (int i = 0; i < count; ++i) {
        x = (kMul * x + kAdd) % kMod;
        out.push_back(static_cast<int>((x / 65536) % 32768));
    }
    return out;
}

// A state whose next draw is `draw`: the step run backwards with the inverse
// of the multiplier modulo 2³² (Newton's iteration on odd numbers).
std::uint32_t StateBeforeDraw(int draw)
{
    std::uint64_t inv = kMul;
    for (int i = 0; i < 6; ++i) inv = inv * (2 + kMod - (kMul * inv) % kMod) % kMod;
    const std::uint64_t next = static_cast<std::uint64_t>(draw) << 16;
    return static_cast<std::uint32_t>((next + kMod - kAdd) % kMod * inv % kMod);
}

TEST(VrsSelectGenerator, SeedOneGivesTheReferenceSequence)
{
    LcgRandom rng;
    rng.Seed(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected) EXPECT_EQ(rng.Next(), value);
    const std::vector<int> reference = ReferenceDraws(1, 2000);
    rng.Seed(1);
    for (int value : reference) ASSERT_EQ(rng.Next(), value);
    for (int draw : {0, 41, 32766, 32767}) {
        rng.Seed(StateBeforeDraw(draw));
        EXPECT_EQ(rng.Next(), draw);
    }
}

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet set;
    for (int id : ids) set.Insert(id);
    return set;
}

const VrsSatSet kFull(0xFFFFFFFFu, 0xFFFFFFFFu);

class VrsSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        space_ = std::make_unique<VrsStateSpace>();
        for (double& w : satWeight_) w = 1.0;
    }
    // Float N1 and N2 for the satellites at the bases.
    void Float(std::initializer_list<int> bases, const VrsSatSet& sats)
    {
        for (int b : bases) {
            space_->n1Sets[b] = sats;
            space_->n2Sets[b] = sats;
        }
    }
    void Select(int limit, char letter, std::uint32_t seed = 1)
    {
        LcgRandom rng;
        rng.Seed(seed);
        SelectAmbiguitiesToFix(*space_, l1_, l2_, satWeight_, xyz_, limit, letter, rng);
    }
    void ExpectEveryBase(const VrsSatSet& masked)
    {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            EXPECT_EQ(l1_[b], masked) << "base " << b;
            EXPECT_EQ(l2_[b], masked) << "base " << b;
        }
    }

    std::unique_ptr<VrsStateSpace> space_;
    VrsFixMasks l1_{}, l2_{};
    double satWeight_[kVrsSatCount];
    Xyz xyz_[kVrsMaxBases] = {};
};

TEST_F(VrsSelectTest, NothingEligibleMasksEverything)
{
    struct Case {
        const char* name;
        bool n2;
        bool maskedL2;
        char letter;
    };
    const Case cases[] = {
        {"no float N2", false, false, 'S'},
        {"masked on L2", true, true, 'S'},
        {"no float N2, bases", false, false, 'B'},
        {"masked on L2, bases", true, true, 'B'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        l1_ = {};
        l2_ = {};
        for (int b = 0; b < 2; ++b) {
            space_->n1Sets[b] = Sats({3, 7, 40});
            if (c.n2) space_->n2Sets[b] = Sats({3, 7, 40});
            if (c.maskedL2) l2_[b] = Sats({3, 7, 40});
            xyz_[b] = Xyz{4.0e6 + 100.0 * b, 1.0e6, 4.8e6};
        }
        Select(10, c.letter);
        ExpectEveryBase(kFull);
    }
}

// Two bases, every listed satellite eligible at both with weight 1.0, seed 1:
// the draws are 41 and 18467, so threshold = draw × total / 32766.
TEST_F(VrsSelectTest, SatelliteModePicksByHand)
{
    struct Case {
        const char* name;
        std::vector<int> sats;
        int fixedSat;  // L1 fixed at one base; -1 none
        int limit;
        VrsSatSet masked;
    };
    const Case cases[] = {
        // w = 2 each, total 6; 41 → sat 1; the GPS half ×4: sats 2, 3 weigh 8,
        // total 16; 18467 → 9.02 > 8.001, sat 3.  Two picks (count 4) are kept
        // although the limit is 1.
        {"first two kept", {1, 2, 3}, -1, 1, Sats({2})},
        // total 8; 41 → sat 0; sat 1 weighs 8, total 12; 18467 → 6.76 ≤ 8.001,
        // sat 1; count 4 reaches the limit.  Without the boost 3.38 > 2.001
        // would pick sat 32.
        {"picked half boosted", {0, 1, 32, 33}, -1, 4, Sats({32, 33})},
        // total 6; 41 → sat 0; total 4; 18467 → 2.25 > 2.001, sat 33.
        {"no fixed bonus", {0, 32, 33}, -1, 2, Sats({32})},
        // sat 32 weighs 1.5 × 2 = 3, total 7; 41 → sat 0; total 5;
        // 18467 → 2.81 ≤ 3.001, sat 32.
        {"fixed bonus", {0, 32, 33}, 32, 2, Sats({33})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        l1_ = {};
        l2_ = {};
        VrsSatSet sats;
        for (int s : c.sats) sats.Insert(s);
        Float({0, 1}, sats);
        if (c.fixedSat >= 0) space_->totalFixedL1[c.fixedSat] = 1;
        Select(c.limit, 'S');
        ExpectEveryBase(c.masked);
    }
}

// 20 GPS satellites at two bases: total 40, above 32766 × 0.001, so a first
// draw of 32767 reaches no item and nothing is picked; 32766 reaches the last.
TEST_F(VrsSelectTest, TopDrawStopsPicking)
{
    VrsSatSet sats;
    for (int s = 0; s < 20; ++s) sats.Insert(s);
    Float({0, 1}, sats);
    Select(4, 'S', StateBeforeDraw(32767));
    ExpectEveryBase(kFull);

    l1_ = {};
    l2_ = {};
    Select(4, 'S', StateBeforeDraw(32766));
    EXPECT_FALSE(l1_[0].Contains(19));
    EXPECT_FALSE(l2_[1].Contains(19));
    EXPECT_EQ(l1_[0].Count(), 18);
}

TEST(VrsSelectBaseFactor, TwiceAsMuchNearTheMean)
{
    struct Case {
        double d, f;
    };
    const Case cases[] = {{0.0, 2.0},   {9.999, 2.0}, {10.0, 2.0},  {15.0, 1.75},
                          {20.0, 1.5},  {28.0, 1.1},  {30.0, 1.0},  {1000.0, 1.0}};
    for (const Case& c : cases) EXPECT_NEAR(VrsBaseDistanceFactor(c.d), c.f, 1e-12) << c.d;
}

// Bases 0 and 2 lie 40 m either side of base 1, which sits on the mean: one
// eligible satellite each gives weights 1, 2, 1 (total 4).  Seed 1: 41 → base
// 0; total 3; 18467 → 1.69 ≤ 2.001, base 1; the limit 2 is reached and base 2
// is excluded.  With equal weights (total 2, 1.13 > 1.001) base 2 would win.
// Base 3 has float states but no position.
TEST_F(VrsSelectTest, BaseModeFavoursTheBaseAtTheMean)
{
    const Xyz mean{4.0e6, 1.0e6, 4.8e6};
    xyz_[0] = mean + Xyz{40.0, 0.0, 0.0};
    xyz_[1] = mean;
    xyz_[2] = mean - Xyz{40.0, 0.0, 0.0};
    Float({0, 1, 2, 3}, Sats({5}));
    Select(2, 'B');
    EXPECT_TRUE(l1_[0].Empty());
    EXPECT_TRUE(l2_[0].Empty());
    EXPECT_TRUE(l1_[1].Empty());
    EXPECT_TRUE(l2_[1].Empty());
    for (int b = 2; b < kVrsMaxBases; ++b) {
        EXPECT_EQ(l1_[b], kFull) << b;
        EXPECT_EQ(l2_[b], kFull) << b;
    }
}

TEST_F(VrsSelectTest, SameSeedSameSequenceOfPicks)
{
    for (int b = 0; b < 5; ++b) {
        Float({b}, Sats({1, 4, 6, 9, 12, 33, 35, 40}));
        xyz_[b] = Xyz{4.0e6 + 7.0 * b * b, 1.0e6 - 3.0 * b, 4.8e6};
    }
    for (int s = 0; s < kVrsSatCount; ++s) satWeight_[s] = 0.2 + 0.013 * s;
    for (char letter : {'S', 'B'}) {
        LcgRandom first, second;
        first.Seed(1);
        second.Seed(1);
        bool varied = false;
        VrsFixMasks previous{};
        for (int epoch = 0; epoch < 6; ++epoch) {
            VrsFixMasks a1{}, a2{}, b1{}, b2{};
            SelectAmbiguitiesToFix(*space_, a1, a2, satWeight_, xyz_, 12, letter, first);
            SelectAmbiguitiesToFix(*space_, b1, b2, satWeight_, xyz_, 12, letter, second);
            EXPECT_EQ(a1, b1);
            EXPECT_EQ(a2, b2);
            varied = varied || (epoch > 0 && a1 != previous);
            previous = a1;
        }
        EXPECT_TRUE(varied) << letter;
    }
}

}  // namespace

}  // namespace vrs_vrs_select_tests
