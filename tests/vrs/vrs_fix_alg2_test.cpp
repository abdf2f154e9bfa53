/*
 * Exercises the wide-area ambiguity fixing of VrsFixAlg2 from its single steps up to whole runs.
 * The early tests build small network states by hand and check the weighted satellite draw, the
 * upkeep of stored fixes, the negative return codes and the choice of satellites and bases. The
 * matrix steps are then compared with the same algebra written out densely. The last tests fill a
 * noise-free network with known integers and call FixAmbiguities repeatedly with one object and
 * one generator, because fixes and ratio filters carry over between calls. Stored values are
 * judged by double differences.
 */
#include "vrs/vrs_fix_alg2.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "support/dense_reference.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_fix_alg2_tests {

namespace {

using gnss::kGammaGps;
using gnss::kLambdaL1;
using gnss::kLambdaL2;
using testsupport::VrsSats;

using SatArray = std::array<double, kVrsSatCount>;

// Callers add bases after this, because AddBase copies the state's time into the slots. A default
// GpsTime counts as no valid time, so a state without this time would have its fixes dropped in
// the upkeep.
std::unique_ptr<VrsState> NewState()
{
    auto st = std::make_unique<VrsState>();
    st->time = GpsTime(2200, 345600.0);
    return st;
}

// Base b in use at (lon, lat), the satellites tracked in all four slots and
// in its model set.
void AddBase(VrsState& st, int b, double lon, double lat, const VrsSatSet& sats)
{
    // The two memberships are separate: observedSet says which satellites have model terms at the
    // base, the slot sets say which are tracked. Tests change one and leave the other to reach a
    // particular check. Slot values and model values are not set here; FillTruth does that where
    // the numbers matter.
    VrsStateBaseBlock& m = st.baseBlocks[b];
    m.baseId = 100 + b;
    m.longitudeDeg = lon;
    m.latitudeDeg = lat;
    m.observedSet = sats;
    for (VrsSmoothedSlot& slot : st.filterBlocks[b].smoothed) {
        slot.time = st.time;
        slot.set = sats;
    }
}

// The generator put where its next draw is value: the step state' = a state + c
// run backwards with the inverse of a modulo 2^32.
void PrimeNext(LcgRandom& rng, int value)
{
    // An odd a has an inverse modulo 2^32, and a * a is 1 modulo 8, so the start value already has
    // three correct bits. The steps bring that to 6, 12, 24 and 48 bits, so four would do and the
    // fifth changes nothing. Unsigned arithmetic wraps, which is the modulo.
    constexpr std::uint32_t a = 214013u, c = 2531011u;
    std::uint32_t inv = a;  // Newton's step doubles the correct low bits
    for (int i = 0; i < 5; ++i) inv *= 2u - a * inv;
    ASSERT_EQ(a * inv, 1u);
    // The step after this one gives exactly value << 16 as the state, and the draw is taken from
    // the bits above the low sixteen. The ASSERT above leaves only this helper when it fails, not
    // the calling test.
    rng.state = ((static_cast<std::uint32_t>(value) << 16) - c) * inv;
}

SatArray Filled(double x)
{
    SatArray v;
    v.fill(x);
    return v;
}

// ---------------------------------------------------------------- the draw

struct DrawCase {
    // The draw is the generator's raw output, 0 to 32767, and expected is the satellite index, or
    // -1 for no pick.
    int draw;
    int expected;
};

// Products 0.5 (sat 2), 1.0 (sat 5), 1.0 (sat 9): W = 2.5, running sums 0.5,
// 1.5, 2.5 against draw W / 32766.  Sat 20 has weight but elevSin 0, sat 40
// is GLONASS.
TEST(VrsFixAlg2Draw, PickWeightedSatelliteFollowsTheRunningSum)
{
    // Satellites 20 and 40 would change every threshold if they counted: 40 alone would add 100 to
    // a total of 2.5. Satellites 0 and 1 have no weight, so draw 0 has to pass over them and give
    // 2.
    SatArray weights{}, elev{};
    weights[2] = 1.0, elev[2] = 0.5;
    weights[5] = 2.0, elev[5] = 0.5;
    weights[9] = 1.0, elev[9] = 1.0;
    weights[20] = 3.0, elev[20] = 0.0;
    weights[40] = 100.0, elev[40] = 1.0;
    const SatArray before = weights;
    // The draws sit on both sides of each boundary. 6553 * 2.5 / 32766 = 0.49998 stays within
    // satellite 2's sum of 0.5, while 6554 gives 0.50006 and moves on to 5. In the same way 19659
    // gives 1.49995 and 19660 gives 1.50003. 32766 reaches the total exactly and still picks 9;
    // 32767 gives 2.50008, beyond the last sum, so nothing is picked.
    const DrawCase cases[] = {{0, 2},     {6553, 2},  {6554, 5},     {19659, 5},
                              {19660, 9}, {32766, 9}, {32767, -1}};
    for (const DrawCase& c : cases) {
        LcgRandom rng;
        PrimeNext(rng, c.draw);
        // The copy takes one draw on its own. It proves that the priming worked, and its state
        // afterwards is what rng must have after the pick, so a second hidden draw would show.
        LcgRandom check = rng;
        ASSERT_EQ(check.Next(), c.draw);
        EXPECT_EQ(PickWeightedSatellite(weights.data(), elev.data(), rng), c.expected) << "draw " << c.draw;
        EXPECT_EQ(rng.state, check.state) << "one draw per pick";
        EXPECT_EQ(weights, before);
    }
}

TEST(VrsFixAlg2Draw, NoPositiveGpsWeightDrawsNothing)
{
    SatArray weights{}, elev = Filled(1.0);
    weights[33] = 5.0;  // GLONASS only
    LcgRandom rng;
    rng.Seed(7);
    EXPECT_EQ(PickWeightedSatellite(weights.data(), elev.data(), rng), -1);
    // The state is still the seed. A pick that cannot succeed must not use up a draw, or later
    // picks of a seeded run would shift.
    EXPECT_EQ(rng.state, 7u);
}

// ---------------------------------------------------------------- upkeep

TEST(VrsFixAlg2Upkeep, ConsolidationKeepsTheConnectedNetwork)
{
    auto fix = std::make_unique<VrsFixAlg2>();
    // Fills one base's L1 and L2 sets separately, so that the cases below can make the two
    // frequencies disagree.
    auto set = [&](int b, std::initializer_list<int> l1, std::initializer_list<int> l2) {
        fix->alg2FixedL1[b] = VrsSats(l1);
        fix->alg2FixedL2[b] = VrsSats(l2);
    };
    set(0, {1, 2, 3, 40, 41}, {1, 2, 3, 40, 41});  // the anchor: most fixes
    set(1, {9, 10}, {9, 10});                      // tied to the anchor through base 4 only
    set(2, {5}, {5, 6});                           // one GPS fix on L1
    set(3, {7, 8}, {7, 8});                        // shares nothing
    set(4, {3, 9}, {3, 9});
    set(5, {1, 2}, {1, 3});  // L1/L2 agree on one satellite only
    set(6, {1, 2, 3}, {1, 2, 4});
    set(7, {2, 33}, {2, 33});  // one GPS and one GLONASS fix
    fix->ConsolidateFixedSets();
    // Both frequencies end with the satellites they had in common, if at least two remain and the
    // base is linked to the anchor. Base 6 goes from {1, 2, 3} and {1, 2, 4} to {1, 2}; bases 2
    // and 5 have one in common and are emptied. One shared satellite is enough for a link: base 4
    // shares 3 with the anchor and 9 with base 1, which brings in both. Base 7 shows that a GPS
    // and a GLONASS fix do not add up to two.
    const VrsSatSet expected[8] = {VrsSats({1, 2, 3, 40, 41}), VrsSats({9, 10}), {}, {}, VrsSats({3, 9}), {},
                                   VrsSats({1, 2}), {}};
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(fix->alg2FixedL1[b], expected[b]) << "base " << b;
        EXPECT_EQ(fix->alg2FixedL2[b], fix->alg2FixedL1[b]) << "base " << b;
    }
}

TEST(VrsFixAlg2Upkeep, UntrackedFixesLeaveAndBasesWithFewFixesLeaveTheBaseSets)
{
    auto st = NewState();
    AddBase(*st, 0, 10.0, 50.0, VrsSats({1, 2, 3}));
    AddBase(*st, 1, 10.1, 50.0, VrsSats({1, 2, 3}));
    // Each frequency is checked against its own carrier slot. Base 0 loses satellite 3 on L2 only,
    // and base 1 loses all its L1 fixes because that slot has no valid time, while its L2 fixes
    // stay.
    st->filterBlocks[0].smoothed[kVrsStateCarrL2].set.Remove(3);
    st->filterBlocks[1].smoothed[kVrsStateCarrL1].time = GpsTime();
    auto fix = std::make_unique<VrsFixAlg2>();
    // Base 2 gets fixes and a place in the base sets but was never added to the state, so its
    // slots still have the default time.
    for (int b = 0; b < 3; ++b) {
        fix->alg2FixedL1[b] = fix->alg2FixedL2[b] = VrsSats({1, 2, 3});
        fix->baseFixedL1.Insert(b);
        fix->baseFixedL2.Insert(b);
    }
    fix->DropUntrackedFixes(*st);
    EXPECT_EQ(fix->alg2FixedL1[0], VrsSats({1, 2, 3}));
    EXPECT_EQ(fix->alg2FixedL2[0], VrsSats({1, 2}));
    EXPECT_TRUE(fix->alg2FixedL1[1].Empty());
    EXPECT_EQ(fix->alg2FixedL2[1], VrsSats({1, 2, 3}));
    EXPECT_TRUE(fix->alg2FixedL1[2].Empty()) << "a base with no valid time keeps nothing";

    fix->alg2FixedL1[3] = VrsSats({4, 5});  // not in the base sets: only leaving happens here
    fix->alg2FixedL1[0] = VrsSats({1});
    fix->UpdateFixedBaseSets();
    // Two fixes are the least that keep a base in a set. On L1 base 0 is down to one and bases 1
    // and 2 have none, so the set is empty; base 3 has two but is not inserted. On L2 base 0 keeps
    // {1, 2} and base 1 keeps three, so both stay.
    EXPECT_EQ(fix->baseFixedL1, VrsSatSet());
    EXPECT_EQ(fix->baseFixedL2, VrsSats({0, 1}));
}

// ---------------------------------------------------------------- return codes

struct CodeCase {
    // The name also becomes part of the test name, so it must differ between cases. The build
    // function gets the two exclusion arrays, one set per base, and is a plain function pointer,
    // so the lambdas in the table cannot capture.
    const char* name;
    char useCodes;
    double expected;
    void (*build)(VrsState& st, VrsSatSet* excludeA, VrsSatSet* excludeB);
};

const CodeCase kCodeCases[] = {
    {"no bases", 'Y', kAlg2NoReference, [](VrsState&, VrsSatSet*, VrsSatSet*) {}},
    {"only GLONASS", 'Y', kAlg2NoReference,
     [](VrsState& st, VrsSatSet*, VrsSatSet*) {
         AddBase(st, 0, 10.0, 50.0, VrsSats({33, 34, 40}));
         AddBase(st, 1, 10.2, 50.0, VrsSats({33, 34, 40}));
     }},
    {"all excluded", 'Y', kAlg2NoReference,
     [](VrsState& st, VrsSatSet* exA, VrsSatSet* exB) {
         AddBase(st, 0, 10.0, 50.0, VrsSats({1, 2}));
         AddBase(st, 1, 10.2, 50.0, VrsSats({1, 2}));
         // One base is blocked through the first array and the other through the second, so the
         // case passes only if each array is honoured by itself.
         exA[0] = VrsSats({1, 2});
         exB[1] = VrsSats({1, 2});
     }},
    {"free base record", 'Y', kAlg2NoReference,
     [](VrsState& st, VrsSatSet*, VrsSatSet*) {
         AddBase(st, 0, 10.0, 50.0, VrsSats({1, 2}));
         AddBase(st, 1, 10.2, 50.0, VrsSats({1, 2}));
         // The satellites are still tracked and modelled at both bases; the id of -1 alone takes
         // them out of use.
         st.baseBlocks[0].baseId = st.baseBlocks[1].baseId = -1;
     }},
    {"one GPS satellite", 'Y', kAlg2NoAnchor,
     [](VrsState& st, VrsSatSet*, VrsSatSet*) {
         // Satellite 5 can be drawn as the first satellite, but 33 and 34 are GLONASS, so no
         // second one exists and the code moves on to the next one in the table.
         AddBase(st, 0, 10.0, 50.0, VrsSats({5, 33, 34}));
         AddBase(st, 1, 10.2, 50.0, VrsSats({5, 33, 34}));
     }},
    {"one base", 'Y', kAlg2NoBaseToFix,
     [](VrsState& st, VrsSatSet*, VrsSatSet*) { AddBase(st, 0, 10.0, 50.0, VrsSats({3, 8})); }},
};

// Two bases tracking 1 and 2 with the first draw 0: M = 1, N = 2.
void TwoBasesPair(VrsState& st, int withoutModel)
{
    for (int b = 0; b < 2; ++b) {
        AddBase(st, b, 10.0 + 0.2 * b, 50.0, VrsSats({1, 2}));
        // The satellite stays in the tracking slots, so it can still be drawn. Removing it from
        // the tracking as well would end the attempt at the selection, before the model check is
        // reached.
        st.baseBlocks[b].observedSet.Remove(withoutModel);
    }
}

class VrsFixAlg2Codes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(VrsFixAlg2Codes, NegativeReturnsLeaveEverything)
{
    const CodeCase& c = GetParam();
    auto st = NewState();
    // The sets start empty, so a case that does not touch them runs without exclusions.
    VrsSatSet exA[kVrsMaxBases], exB[kVrsMaxBases];
    c.build(*st, exA, exB);
    auto fix = std::make_unique<VrsFixAlg2>();
    const SatArray elev = Filled(0.7);
    LcgRandom rng;
    EXPECT_EQ(fix->FixAmbiguities(*st, c.useCodes, 'K', 'N', elev.data(), exA, exB, 2, rng), c.expected);
    // An attempt that ends early must leave no trace: a filter moved by a failed attempt would
    // distort the ratio of a later one.
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(fix->alg2FixedL1[b].Empty() && fix->alg2FixedL2[b].Empty());
    for (const ContrastRatioFilter& f : fix->ratioFilter) EXPECT_EQ(f.Value(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(VrsFixAlg2, VrsFixAlg2Codes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameterized test name, so the blanks are replaced.
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The anchor is checked first: a satellite without models everywhere fails
// there, with the branch's code for the missing satellite.
TEST(VrsFixAlg2Models, ModelChecksGiveTheBranchCodes)
{
    struct ModelCase {
        char useCodes;
        int withoutModel;
        double expected;
    };
    // With codes the missing second satellite gives -59 and the missing first gives -61; without
    // codes the pair is -23 and -25. The satellite lacks its model at both bases, so the result
    // does not depend on which base becomes the anchor.
    const ModelCase cases[] = {{'Y', 2, -59.0}, {'Y', 1, -61.0}, {'N', 2, -23.0}, {'N', 1, -25.0}};
    for (const ModelCase& c : cases) {
        auto st = NewState();
        TwoBasesPair(*st, c.withoutModel);
        auto fix = std::make_unique<VrsFixAlg2>();
        const SatArray elev = Filled(0.7);
        LcgRandom rng;
        // Draw 0 makes satellite 1 the first of the pair, as the lowest index with weight. Without
        // it the code returned could belong to either satellite.
        PrimeNext(rng, 0);
        EXPECT_EQ(fix->FixAmbiguities(*st, c.useCodes, 'K', 'N', elev.data(), nullptr, nullptr, 2, rng), c.expected)
            << c.useCodes << " without " << c.withoutModel;
        for (const ContrastRatioFilter& f : fix->ratioFilter) EXPECT_EQ(f.Value(), 0.0);
    }
}

// ---------------------------------------------------------------- selection

// No earlier fix, two bases using the pair: float mode, one base the anchor
// set, the other the base to fix.
TEST(VrsFixAlg2Select, FloatModeWithTwoBases)
{
    auto st = NewState();
    AddBase(*st, 0, 10.0, 50.0, VrsSats({3, 8, 14}));
    AddBase(*st, 1, 10.2, 50.1, VrsSats({3, 8, 14}));
    VrsSatSet usable[kVrsMaxBases];
    // Null exclusion arrays are allowed and mean that nothing is excluded.
    Alg2UsableSets(*st, nullptr, nullptr, usable);
    auto fix = std::make_unique<VrsFixAlg2>();
    const SatArray elev = Filled(0.6);
    // Eight seeds vary the draws. The checks below hold for whichever satellites and anchor are
    // chosen, so they do not tie the test to one random sequence.
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        LcgRandom rng;
        rng.Seed(seed);
        VrsSatSet fixedBases, floatBases, K, L;
        const int M = fix->SelectReferenceSatellite(usable, elev.data(), rng, fixedBases, floatBases);
        ASSERT_TRUE(M == 3 || M == 8 || M == 14);
        EXPECT_TRUE(fixedBases.Empty());
        EXPECT_EQ(floatBases, VrsSats({0, 1}));
        const int N = fix->SelectSecondSatellite(usable, elev.data(), M, fixedBases, floatBases, rng, K, L);
        EXPECT_TRUE(N != M && usable[0].Contains(N));
        // K is the anchor's side and L the side to be fixed. With two bases each gets one, and the
        // union check makes sure that they are not the same base.
        EXPECT_EQ(K.Count(), 1);
        EXPECT_EQ(L.Count(), 1);
        EXPECT_EQ(VrsSatSetUnion(K, L), VrsSats({0, 1}));
    }
}

// ---------------------------------------------------------------- conditioning

namespace {

// Two bases to fix, L1 and L2: a regular covariance and four float entries.
void FillFourEntries(Alg2Covariance& P, Alg2Float& f)
{
    // Only the lower triangle is written, row index at least the column index. A diagonal of 2.0
    // against three neighbours of 0.3 makes the matrix positive definite.
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j <= i; ++j) P(i, j) = i == j ? 2.0 : 0.3;
    f.count = 4;
}

} // namespace

TEST(VrsFixAlg2Condition, NoFixedBaseChangesNothing)
{
    auto fix = std::make_unique<VrsFixAlg2>();
    Alg2Covariance P(4);
    Alg2Float f;
    FillFourEntries(P, f);
    for (unsigned i = 0; i < 4; ++i) f.pInt[i] = i, f.frac[i] = 0.1 * i;
    VrsSatSet K;
    // Four rows of a lower triangle have 4 * 5 / 2 = 10 values, hence the ten compared before and
    // after.
    const std::vector<double> before(P.begin(), P.begin() + 10);
    // K is empty, so there is nothing to condition on. That counts as success, not as a refusal,
    // and even the split into whole part and fraction must come back bit for bit.
    EXPECT_TRUE(fix->ConditionOnFixed(P, K, VrsSats({1, 2}), 3, 8, 0, f));
    EXPECT_EQ(P.dim(), 4u);
    EXPECT_EQ(std::vector<double>(P.begin(), P.begin() + 10), before);
    EXPECT_EQ(f.count, 4u);
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(f.pInt[i] == i && f.frac[i] == 0.1 * i);
}

// Inputs no attempt produces are refused without a change.
TEST(VrsFixAlg2Condition, InputsOutOfRangeAreRefused)
{
    auto fix = std::make_unique<VrsFixAlg2>();
    Alg2Covariance P(4);
    Alg2Float f;
    FillFourEntries(P, f);
    struct Bad {
        VrsSatSet K, L;
        int M, N, anchor;
    };
    // Every base outside the anchor brings two entries, one for L1 and one for L2. Bases 1, 2 and
    // 3 would need six, while the other rows need four, which fits the matrix, so those are
    // refused for their indices and not for the size.
    const Bad cases[] = {{VrsSats({1}), VrsSats({2, 3}), 3, 8, 0},   // six entries, the matrix has four
                         {VrsSats({1}), VrsSats({2}), 64, 8, 0},     // satellite out of range
                         {VrsSats({1}), VrsSats({2}), 3, 8, 16},     // base out of range
                         {VrsSats({1}), VrsSats({20}), 3, 8, 0}};    // base set beyond the bases
    for (const Bad& c : cases) {
        VrsSatSet K = c.K;
        EXPECT_FALSE(fix->ConditionOnFixed(P, K, c.L, c.M, c.N, c.anchor, f));
        EXPECT_EQ(P.dim(), 4u);
        // A successful call empties K, so an unchanged K shows that the refusal came before the
        // bookkeeping was touched.
        EXPECT_EQ(K, c.K);
    }
    // One base has an L1 and an L2 entry, so two values are enough here, and each call below has a
    // single index out of range.
    const std::int32_t cand[2] = {1, 2};
    const double pInt[2] = {0.0, 0.0};
    EXPECT_FALSE(fix->StoreFixedValues(cand, pInt, VrsSats({1}), 3, 64, 0));
    EXPECT_FALSE(fix->StoreFixedValues(cand, pInt, VrsSats({1}), 3, 8, -1));
    EXPECT_FALSE(fix->StoreFixedValues(cand, pInt, VrsSats({17}), 3, 8, 0));
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(fix->alg2FixedL1[b].Empty() && fix->alg2FixedL2[b].Empty());
}

// Against the conditional Gaussian written densely: frac_L - C_LK C_KK^-1 e
// and C_LL - C_LK C_KK^-1 C_KL, e the float minus the fixed double differences.
TEST(VrsFixAlg2Condition, MatchesTheDenseConditionalGaussian)
{
    struct Case {
        VrsSatSet K, L;
    };
    const Case cases[] = {{VrsSats({1}), VrsSats({2, 4})}, {VrsSats({1, 4}), VrsSats({2})}};
    const int M = 3, N = 8, anchor = 0;
    for (const Case& c : cases) {
        auto fix = std::make_unique<VrsFixAlg2>();
        // Base 0 is the anchor and needs values too, since each double difference is taken against
        // it. With these formulas the fixed double difference of base b comes to b on L1 and 8 b
        // on L2. For base 1 on L1 it is 7 - 4 - 1 + (-1) = 1.
        for (int b : {0, 1, 2, 4}) {
            fix->alg2FixedValueL1[b][M] = 2 * b - 1, fix->alg2FixedValueL1[b][N] = 3 * b + 4;
            fix->alg2FixedValueL2[b][M] = 5 - b, fix->alg2FixedValueL2[b][N] = 7 * b + 6;
        }
        const int bases[3] = {1, 2, 4};
        const unsigned n = 6;
        testsupport::DenseRows A = testsupport::DenseZeros(n, n);
        // A product A A^T with 0.3 added to the diagonal is symmetric and positive definite, so
        // any block cut out of it for the fixed bases can be inverted.
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j) A[i][j] = 0.5 * std::sin(1.0 + 7.0 * i + 3.0 * j);
        testsupport::DenseRows C = testsupport::DenseMultiply(A, testsupport::DenseTranspose(A));
        for (unsigned i = 0; i < n; ++i) C[i][i] += 0.3;
        Alg2Covariance P(n);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j <= i; ++j) P(i, j) = C[i][j];
        Alg2Float f;
        f.count = n;
        const double pInt[n] = {5, -3, 12, 7, 0, -9}, frac[n] = {0.2, 0.45, 0.9, 0.1, 0.6, 0.35};
        std::vector<unsigned> lIdx, kIdx;
        std::vector<double> fixedDd(n);
        for (unsigned i = 0; i < n; ++i) {
            f.pInt[i] = pInt[i], f.frac[i] = frac[i];
            // The entries run through the bases in rising order for L1 and then again for L2:
            // indices 0 to 2 are bases 1, 2, 4 on L1, and 3 to 5 the same bases on L2. With K =
            // {1} the fixed entries are 0 and 3, and 1, 2, 4, 5 remain.
            const int b = bases[i % 3];
            const auto& v = i < 3 ? fix->alg2FixedValueL1 : fix->alg2FixedValueL2;
            fixedDd[i] = v[b][N] - v[anchor][N] - v[b][M] + v[anchor][M];
            (c.K.Contains(b) ? kIdx : lIdx).push_back(i);
        }
        testsupport::DenseRows Ckk = testsupport::DenseZeros(kIdx.size(), kIdx.size());
        for (size_t i = 0; i < kIdx.size(); ++i)
            for (size_t j = 0; j < kIdx.size(); ++j) Ckk[i][j] = C[kIdx[i]][kIdx[j]];
        const testsupport::DenseRows W = testsupport::ReferenceInverse(Ckk);
        VrsSatSet K = c.K;
        ASSERT_TRUE(fix->ConditionOnFixed(P, K, c.L, M, N, anchor, f));
        // The fixed bases are used up by the step. K is emptied, and the matrix and the float
        // vector shrink to the entries of L in their old order.
        EXPECT_TRUE(K.Empty());
        ASSERT_EQ(P.dim(), lIdx.size());
        ASSERT_EQ(f.count, lIdx.size());
        for (size_t r = 0; r < lIdx.size(); ++r) {
            double shift = 0.0;
            for (size_t k = 0; k < kIdx.size(); ++k)
                for (size_t j = 0; j < kIdx.size(); ++j)
                    shift += C[lIdx[r]][kIdx[k]] * W[k][j] * (pInt[kIdx[j]] + frac[kIdx[j]] - fixedDd[kIdx[j]]);
            // The whole part moves along unchanged and the entire shift goes into the fraction,
            // which may leave the range 0 to 1. For base 1 on L1 the float is 5.2 and the fixed
            // value 1, so its part of e is 4.2.
            EXPECT_EQ(f.pInt[r], pInt[lIdx[r]]);
            EXPECT_NEAR(f.frac[r], frac[lIdx[r]] - shift, 1e-9);
            for (size_t q = 0; q <= r; ++q) {
                double cut = 0.0;
                for (size_t k = 0; k < kIdx.size(); ++k)
                    for (size_t j = 0; j < kIdx.size(); ++j) cut += C[lIdx[r]][kIdx[k]] * W[k][j] * C[kIdx[j]][lIdx[q]];
                EXPECT_NEAR(P(r, q), C[lIdx[r]][lIdx[q]] - cut, 1e-9);
            }
        }
    }
}

// ---------------------------------------------------------------- zero-noise truth

constexpr int kTruthBases = 4;
// All are GPS satellites, since the GLONASS ones in these tests start at 33 and the draw passes
// over them.
constexpr int kTruthSats[] = {1, 4, 7, 12, 18, 22, 27};
constexpr double kTruthLonLat[kTruthBases][2] = {{10.0, 50.0}, {10.3, 50.1}, {9.8, 50.25}, {10.15, 49.8}};

// The integers put into the carriers, n1 for L1 and n2 for L2, by base and satellite. The fixing
// never sees them; they serve as the answer to compare with.
struct Truth {
    int n1[kVrsMaxBases][kVrsSatCount] = {};
    int n2[kVrsMaxBases][kVrsSatCount] = {};
};

struct TruthCase {
    // The letters for the ionosphere are K for the broadcast model, W for the SBAS one and G for
    // the map; any other letter applies none. The long-term correction is used for Y alone.
    char useCodes;
    char ionoModel;
    char useWaasLong;
};

// Codes are the range plus the model terms, carriers the range over the
// wavelength plus an integer plus the same terms with the carrier's sign.
// The model terms differ between bases by up to metres; the ranges'
// double differences stay below 3 mm.
double TruthRange(int b, int s) { return 2.0e7 + 1000.0 * s + 50.0 * b + 0.0015 * std::sin(1.0 + s + 3.0 * b); }

void FillTruth(VrsState& st, const TruthCase& c, Truth& truth)
{
    VrsSatSet sats;
    for (int s : kTruthSats) sats.Insert(s);
    for (int b = 0; b < kTruthBases; ++b) {
        AddBase(st, b, kTruthLonLat[b][0], kTruthLonLat[b][1], sats);
        VrsStateBaseBlock& m = st.baseBlocks[b];
        for (int s : kTruthSats) {
            // The terms in s and b alone cancel in a double difference, leaving the small sine
            // part. It keeps the ranges from being perfectly consistent while staying far below
            // the L1 wavelength of about 19 cm.
            const double range = TruthRange(b, s);
            // All model tables are filled, whichever one the case selects, so that reading the
            // wrong one gives wrong numbers. The terms matter: the broadcast values of bases 0 and
            // 3 and satellites 1 and 27 leave 0.02 * 26 * 3 = 1.56 m, about eight L1 cycles, so a
            // model left out would lead to other integers.
            m.tropoModel[s] = 2.3 + 0.01 * s * (b + 1);
            m.ionoBroadcast[s] = 1.5 + 0.02 * s * (b + 1);
            m.ionoSbas[s] = 1.1 + 0.03 * s * (b + 2);
            m.ionoMap[s] = 0.9 + 0.025 * s * (3 - b);
            m.sbasLongTerm[s] = 0.3 + 0.004 * s * (b + 2);
            const double I = c.ionoModel == 'K'   ? m.ionoBroadcast[s]
                             : c.ionoModel == 'W' ? m.ionoSbas[s]
                             : c.ionoModel == 'G' ? m.ionoMap[s]
                                                  : 0.0;
            const double T = m.tropoModel[s];
            const double V = c.useWaasLong == 'Y' ? m.sbasLongTerm[s] : 0.0;
            // The remainders give integers from -30 to 30 on L1 and from -23 to 23 on L2. Base 0
            // and satellite 1 have 2 * 6 * 37 = 444, 444 % 61 = 17 and so -13.
            truth.n1[b][s] = (b + 2) * (s + 5) * 37 % 61 - 30;
            truth.n2[b][s] = (b + 3) * (s + 7) * 53 % 47 - 23;
            VrsSmoothedSlot* slot = st.filterBlocks[b].smoothed;
            // The ionosphere delays the code and advances the carrier, so its sign turns, and on
            // L2 it is scaled by kGammaGps. The troposphere and the long-term correction have the
            // same sign and size on both frequencies. Carriers are in cycles, hence the division
            // by the wavelength.
            slot[kVrsStateCodeL1].value[s] = range + I + T - V;
            slot[kVrsStateCodeL2].value[s] = range + kGammaGps * I + T - V;
            slot[kVrsStateCarrL1].value[s] = range / kLambdaL1 + truth.n1[b][s] + (-I + T - V) / kLambdaL1;
            slot[kVrsStateCarrL2].value[s] = range / kLambdaL2 + truth.n2[b][s] + (-kGammaGps * I + T - V) / kLambdaL2;
        }
    }
}

SatArray TruthElevations()
{
    // Satellites outside the network keep 0 and so have no weight in the draw. The rest differ
    // slightly, from 0.32 for satellite 1 to 0.84 for 27.
    SatArray elev{};
    for (int s : kTruthSats) elev[s] = 0.3 + 0.02 * s;
    return elev;
}

// Every double difference between two bases of two satellites fixed at both
// equals the truth's, on L1 and L2; returns how many were compared.
int CheckStoredDoubleDifferences(const VrsFixAlg2& fix, const Truth& truth)
{
    int compared = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int a = 0; a < b; ++a) {
            std::vector<int> both;
            // Membership is read from the L1 sets alone and used for both frequencies, which
            // relies on a store leaving the two sets equal.
            for (int s = 0; s < kVrsSatCount; ++s)
                if (fix.alg2FixedL1[b].Contains(s) && fix.alg2FixedL1[a].Contains(s)) both.push_back(s);
            for (size_t i = 1; i < both.size(); ++i)
                for (size_t k = 0; k < i; ++k) {
                    const int s = both[i], m = both[k];
                    // Single stored integers cannot be compared with the truth, because an offset
                    // common to all satellites of a base, or to one satellite at all bases, fits
                    // the data equally well. The double difference removes both: adding 3 to every
                    // value of base b changes nothing here.
                    auto dd = [&](const double (*v)[kVrsSatCount]) { return v[b][s] - v[b][m] - v[a][s] + v[a][m]; };
                    EXPECT_EQ(dd(fix.alg2FixedValueL1),
                              truth.n1[b][s] - truth.n1[b][m] - truth.n1[a][s] + truth.n1[a][m])
                        << "L1 bases " << b << "-" << a << " sats " << s << "-" << m;
                    EXPECT_EQ(dd(fix.alg2FixedValueL2),
                              truth.n2[b][s] - truth.n2[b][m] - truth.n2[a][s] + truth.n2[a][m])
                        << "L2 bases " << b << "-" << a << " sats " << s << "-" << m;
                    // Three common satellites give three pairs for a pair of bases. The count goes
                    // up for mismatches as well, since EXPECT does not stop, so it tells callers
                    // only that the check had something to look at.
                    ++compared;
                }
        }
    return compared;
}

bool SameFixes(const VrsFixAlg2& x, const VrsFixAlg2& y)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!(x.alg2FixedL1[b] == y.alg2FixedL1[b] && x.alg2FixedL2[b] == y.alg2FixedL2[b])) return false;
        // Values are compared for every satellite, also those outside the sets, so a leftover
        // write of a failed attempt is noticed. The ratio filters are not part of the comparison.
        for (int s = 0; s < kVrsSatCount; ++s)
            if (x.alg2FixedValueL1[b][s] != y.alg2FixedValueL1[b][s] ||
                x.alg2FixedValueL2[b][s] != y.alg2FixedValueL2[b][s])
                return false;
    }
    return true;
}

// The model terms leave the range and, on the carriers, the integers.
TEST(VrsFixAlg2Float, SingleDifferencesRemoveTheModelTerms)
{
    const TruthCase cases[] = {{'Y', 'K', 'Y'}, {'Y', 'W', 'N'}, {'Y', 'G', 'Y'}, {'Y', 'N', 'N'}};
    for (const TruthCase& c : cases) {
        auto st = NewState();
        Truth truth;
        FillTruth(*st, c, truth);
        const Alg2Models models{c.ionoModel, c.useWaasLong};
        const int M = 4, N = 22;
        for (int b = 0; b < kTruthBases; ++b) {
            const Alg2Single sd = Alg2SingleDifferences(*st, b, M, N, models);
            const double range = TruthRange(b, N) - TruthRange(b, M);
            // The differences are satellite N minus satellite M. Doubles near 2e7 m are about 4e-9
            // apart and the carriers near 1e8 cycles about 1.5e-8, so the tolerance leaves room
            // for rounding but not for a forgotten model term.
            EXPECT_NEAR(sd.p1, range, 1e-6) << c.ionoModel << c.useWaasLong;
            EXPECT_NEAR(sd.p2, range, 1e-6) << c.ionoModel << c.useWaasLong;
            EXPECT_NEAR(sd.phi1, range / kLambdaL1 + truth.n1[b][N] - truth.n1[b][M], 1e-6);
            EXPECT_NEAR(sd.phi2, range / kLambdaL2 + truth.n2[b][N] - truth.n2[b][M], 1e-6);
        }
    }
}

// Dense symmetric test matrix: A A^T + 0.3 I with A from a sine table.
testsupport::DenseRows DenseCovariance(unsigned n)
{
    testsupport::DenseRows A = testsupport::DenseZeros(n, n);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) A[i][j] = 0.5 * std::sin(1.0 + 7.0 * i + 3.0 * j);
    testsupport::DenseRows C = testsupport::DenseMultiply(A, testsupport::DenseTranspose(A));
    for (unsigned i = 0; i < n; ++i) C[i][i] += 0.3;
    return C;
}

void Put(Alg2Covariance& P, const testsupport::DenseRows& C)
{
    // Resizing comes first, so one matrix object can take tables of different sizes.
    P.Resize(static_cast<unsigned>(C.size()));
    for (unsigned i = 0; i < C.size(); ++i)
        for (unsigned j = 0; j <= i; ++j) P(i, j) = C[i][j];
}

// Against the textbook Kalman update written densely: H with the four
// coefficients at each row's base in the four blocks, R = a (1 + delta_ij).
TEST(VrsFixAlg2Float, UpdateDdFloatIsTheKalmanUpdate)
{
    const unsigned n = 2, dim = 4 * n;
    // The second coefficient is zero and the third negative, so a block that does not take part
    // and a sign change are both covered.
    const double h[4] = {1.0, 0.0, -0.7, 0.4}, a = 0.005;
    const testsupport::DenseRows C = DenseCovariance(dim);
    Alg2Covariance P;
    Put(P, C);
    Alg2Vector x(static_cast<int>(dim));
    std::vector<double> x0(dim);
    for (unsigned i = 0; i < dim; ++i) x[i] = x0[i] = 0.1 * i - 0.3;
    // The observation vector holds three groups of n rows and the call is given the offset n. The
    // nines around the middle group reveal a write outside it.
    double z[3 * n] = {9.0, 9.0, 1.25, -0.5, 9.0, 9.0};  // rows [n, 2n) are this group's
    testsupport::DenseRows H = testsupport::DenseZeros(n, dim);
    // State entries are grouped in four blocks of n, one entry per base. Row 0 therefore reads
    // columns 0, 2, 4 and 6, and row 1 reads 1, 3, 5 and 7.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned k = 0; k < 4; ++k) H[i][k * n + i] = h[k];
    const testsupport::DenseRows HP = testsupport::DenseMultiply(H, C);
    testsupport::DenseRows S = testsupport::DenseMultiply(HP, testsupport::DenseTranspose(H));
    std::vector<double> innovation(n);
    for (unsigned i = 0; i < n; ++i) {
        // Double differences share the anchor's measurement, so their errors are correlated: 2 a
        // on the diagonal and a elsewhere.
        for (unsigned j = 0; j < n; ++j) S[i][j] += i == j ? 2.0 * a : a;
        innovation[i] = z[n + i];
        for (unsigned c = 0; c < dim; ++c) innovation[i] -= H[i][c] * x0[c];
    }
    // C is symmetric, so the transpose of H C equals C H^T, and the gain needs no further product.
    const testsupport::DenseRows gain = testsupport::DenseMultiply(testsupport::DenseTranspose(HP),
                                                                   testsupport::ReferenceInverse(S));
    ASSERT_TRUE(UpdateDdFloat(P, x, z, n, n, a, h[0], h[1], h[2], h[3]));
    // The call replaces its group of observations by the innovations, taken with the state before
    // the update.
    for (unsigned i = 0; i < n; ++i) EXPECT_NEAR(z[n + i], innovation[i], 1e-12);
    EXPECT_EQ(z[0], 9.0);
    EXPECT_EQ(z[2 * n], 9.0);
    for (unsigned r = 0; r < dim; ++r) {
        double xr = x0[r];
        for (unsigned i = 0; i < n; ++i) xr += gain[r][i] * innovation[i];
        EXPECT_NEAR(x[r], xr, 1e-9);
        for (unsigned c = 0; c <= r; ++c) {
            double cut = 0.0;
            for (unsigned i = 0; i < n; ++i) cut += gain[r][i] * HP[i][c];
            EXPECT_NEAR(P(r, c), C[r][c] - cut, 1e-9);
        }
    }
}

// T C T^T with T taking every entry minus its block's anchor entry, the
// anchor's rows then left out; two and four blocks.
TEST(VrsFixAlg2Float, DifferenceToAnchorIsTheDenseCongruence)
{
    // The rows of a block follow the union of K and L in rising order, whichever set a base comes
    // from. That puts anchor 6 at position 2.
    const VrsSatSet K = VrsSats({2, 6}), L = VrsSats({3, 9});
    const int anchor = 6, at = 2;  // bases 2, 3, 6, 9
    for (unsigned blocks : {2u, 4u}) {
        const unsigned dim = 4, total = blocks * dim;
        const testsupport::DenseRows C = DenseCovariance(total);
        testsupport::DenseRows T = testsupport::DenseZeros(blocks * (dim - 1), total);
        unsigned row = 0;
        // For each remaining base the row has +1 at its own entry and -1 at the anchor's, within
        // the same block. The order is kept: base 9 moves from position 3 to 2 once the anchor is
        // left out.
        for (unsigned blk = 0; blk < blocks; ++blk)
            for (unsigned i = 0; i < dim; ++i) {
                if (i == static_cast<unsigned>(at)) continue;
                T[row][blk * dim + i] = 1.0;
                T[row++][blk * dim + at] = -1.0;
            }
        const testsupport::DenseRows expected =
            testsupport::DenseMultiply(testsupport::DenseMultiply(T, C), testsupport::DenseTranspose(T));
        Alg2Covariance P;
        Put(P, C);
        ASSERT_TRUE(DifferenceToAnchor(P, K, L, anchor));
        ASSERT_EQ(P.dim(), blocks * (dim - 1));
        for (unsigned r = 0; r < P.dim(); ++r)
            for (unsigned c = 0; c <= r; ++c) EXPECT_NEAR(P(r, c), expected[r][c], 1e-12);
    }
    Alg2Covariance P;
    Put(P, DenseCovariance(6));
    EXPECT_FALSE(DifferenceToAnchor(P, K, L, anchor)) << "six rows are neither two nor four blocks of four";
    EXPECT_FALSE(DifferenceToAnchor(P, K, L, 5)) << "not a base of K u L";
    // A refusal must leave the matrix at its old size.
    EXPECT_EQ(P.dim(), 6u);
}

constexpr int kTruthCalls = 300;

class VrsFixAlg2Truth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(VrsFixAlg2Truth, StoredDoubleDifferencesAreTheTrueIntegers)
{
    const TruthCase c = GetParam();
    auto st = NewState();
    Truth truth;
    FillTruth(*st, c, truth);
    const SatArray elev = TruthElevations();
    auto fix = std::make_unique<VrsFixAlg2>();
    // A second object predicts what a call without a store may do. Before each call it takes a
    // copy of the real one and runs the two upkeep steps on it, nothing else.
    auto expected = std::make_unique<VrsFixAlg2>();
    LcgRandom rng;
    rng.Seed(1);
    int stores = 0, compared = 0;
    for (int call = 0; call < kTruthCalls; ++call) {
        *expected = *fix;
        // The upkeep has to run in this order, dropping untracked fixes before consolidating,
        // because a dropped fix can leave a base with too few or cut its link to the network.
        expected->DropUntrackedFixes(*st);
        expected->ConsolidateFixedSets();
        const double v =
            fix->FixAmbiguities(*st, c.useCodes, c.ionoModel, c.useWaasLong, elev.data(), nullptr, nullptr, 2, rng);
        ASSERT_TRUE(std::isfinite(v));
        // Without noise the first ratio reaches its limit, and a filter starting at 0 takes over
        // one part in kAlg2RatioSmoothing of it.
        if (call == 0) {
            EXPECT_NEAR(v, kAlg2RatioLimit / kAlg2RatioSmoothing, 1e-12) << "filters start at 0";
        }
        // A return of 1 or more means that a pair was stored. Below that, the sets and values must
        // equal the prediction made by the upkeep alone.
        if (v < 1.0) {
            EXPECT_TRUE(SameFixes(*fix, *expected)) << "call " << call << " returned " << v;
            continue;
        }
        ++stores;
        compared += CheckStoredDoubleDifferences(*fix, truth);
    }
    // Without these two counts the test could pass with nothing ever stored or compared.
    EXPECT_GT(stores, 0);
    EXPECT_GT(compared, 0);
    for (int b = 0; b < kTruthBases; ++b) EXPECT_GE(fix->alg2FixedL1[b].Count(), 2) << "base " << b;
}

// The four cases cover both code branches and every ionosphere letter. The generated names look
// like codesY_ionoK_waasN.
INSTANTIATE_TEST_SUITE_P(VrsFixAlg2, VrsFixAlg2Truth,
                         ::testing::Values(TruthCase{'Y', 'K', 'N'}, TruthCase{'Y', 'W', 'Y'},
                                           TruthCase{'N', 'G', 'Y'}, TruthCase{'N', 'N', 'N'}),
                         [](const auto& info) {
                             return std::string("codes") + info.param.useCodes + "_iono" + info.param.ionoModel +
                                    "_waas" + info.param.useWaasLong;
                         });

TEST(VrsFixAlg2Runs, EqualSeedsStoreEqualValues)
{
    const TruthCase c{'Y', 'K', 'N'};
    auto st = NewState();
    Truth truth;
    FillTruth(*st, c, truth);
    const SatArray elev = TruthElevations();
    auto one = std::make_unique<VrsFixAlg2>();
    auto two = std::make_unique<VrsFixAlg2>();
    LcgRandom rngOne, rngTwo;
    // Each object has its own generator. A shared one would give the two runs alternate draws and
    // so different satellites.
    rngOne.Seed(1), rngTwo.Seed(1);
    for (int call = 0; call < 120; ++call) {
        const double v1 = one->FixAmbiguities(*st, 'Y', 'K', 'N', elev.data(), nullptr, nullptr, 2, rngOne);
        const double v2 = two->FixAmbiguities(*st, 'Y', 'K', 'N', elev.data(), nullptr, nullptr, 2, rngTwo);
        // Exact equality is meant: the same inputs and draws must give the same bits in every
        // call, not merely the same fixes at the end.
        ASSERT_EQ(v1, v2) << "call " << call;
    }
    EXPECT_TRUE(SameFixes(*one, *two));
    EXPECT_GT(CheckStoredDoubleDifferences(*one, truth), 0);
}

// A stored pair sets both satellites' filters back to 0, one log line each
// and nothing on the console.
TEST(VrsFixAlg2Runs, StoreResetsBothFiltersWithOneLineEach)
{
    testsupport::VrsLogScratch scratch;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    // Echo is switched on, so the empty console text checked below says something about the reset
    // lines themselves.
    VrsSetEcho(true);
    auto st = NewState();
    Truth truth;
    FillTruth(*st, TruthCase{'N', 'K', 'N'}, truth);
    const SatArray elev = TruthElevations();
    auto fix = std::make_unique<VrsFixAlg2>();
    LcgRandom rng;
    rng.Seed(1);
    int call = 0;
    VrsSatSet before[kVrsMaxBases];
    for (; call < kTruthCalls; ++call) {
        // Taken before every call, so that after the loop ends it holds the state just ahead of
        // the first store.
        for (int b = 0; b < kVrsMaxBases; ++b) before[b] = fix->alg2FixedL1[b];
        if (fix->FixAmbiguities(*st, 'N', 'K', 'N', elev.data(), nullptr, nullptr, 2, rng) >= 1.0) break;
    }
    ASSERT_LT(call, kTruthCalls);
    VrsSatSet pair;
    // The pair is found from what was added at any base, since FixAmbiguities does not return the
    // satellites it chose.
    for (int b = 0; b < kVrsMaxBases; ++b) pair |= VrsSatSetMinus(fix->alg2FixedL1[b], before[b]);
    ASSERT_EQ(pair.Count(), 2);
    for (int s = 0; s < kVrsSatCount; ++s)
        if (pair.Contains(s)) {
            EXPECT_EQ(fix->ratioFilter[s].Value(), 0.0);
        }
    EXPECT_TRUE(scratch.Texts().empty());
    // The log is closed before it is read back, so that the complete text is in the file. The
    // whole content is compared, and an extra line would fail as well.
    VrsCloseLog();
    std::ifstream in("vrs.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\n[Reset Contrast Ratio Filter]\n[Reset Contrast Ratio Filter]\n\n");
}

// Satellites leave and return at the bases, by tracking and by exclusion,
// while fixes stay at bases the attempts cannot use: no stored double
// difference is ever wrong.
TEST(VrsFixAlg2Runs, ChangingTrackingNeverStoresAWrongDoubleDifference)
{
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        for (char useCodes : {'Y', 'N'}) {
            auto st = NewState();
            Truth truth;
            FillTruth(*st, TruthCase{useCodes, 'K', 'N'}, truth);
            const SatArray elev = TruthElevations();
            auto fix = std::make_unique<VrsFixAlg2>();
            LcgRandom rng;
            rng.Seed(seed);
            VrsSatSet exA[kVrsMaxBases], exB[kVrsMaxBases];
            int stores = 0;
            for (int call = 0; call < kTruthCalls; ++call) {
                // The patterns hold for 25 calls for exclusions and 40 for tracking, so the
                // filters have time to build up before the geometry changes. In the first phase
                // base 1 has 7, 12, 22 and 27 excluded, and base 0 does not track 7.
                for (int b = 0; b < kTruthBases; ++b) {
                    exA[b] = exB[b] = VrsSatSet();
                    VrsSatSet tracked;
                    for (int s : kTruthSats) {
                        // Odd bases use the first array and even bases the second. Exclusions do
                        // not reach DropUntrackedFixes, which is given the state alone, so an
                        // excluded satellite keeps its old fix while new attempts must do without
                        // it.
                        if ((call / 25 + 3 * b + s) % 5 == 0) (b % 2 ? exA : exB)[b].Insert(s);
                        if ((call / 40 + b + 2 * s) % 7 != 0) tracked.Insert(s);
                    }
                    // All four slots lose the satellite together, while its model terms stay in
                    // place.
                    for (VrsSmoothedSlot& slot : st->filterBlocks[b].smoothed) slot.set = tracked;
                }
                const double v = fix->FixAmbiguities(*st, useCodes, 'K', 'N', elev.data(), exA, exB, 2, rng);
                if (v < 1.0) continue;
                ++stores;
                CheckStoredDoubleDifferences(*fix, truth);
                // The helper's EXPECT checks do not return, so the loop stops here at the first
                // wrong value and names the call that caused it.
                if (HasFailure()) {
                    ADD_FAILURE() << "seed " << seed << " codes " << useCodes << " call " << call;
                    return;
                }
            }
            // At least three stores are required, so the run covers additions to an existing
            // network and not just a first pair.
            EXPECT_GE(stores, 3) << "seed " << seed << " codes " << useCodes;
        }
}

// A carrier that is not a number at one base never becomes a fix there, and
// the filters stay finite; the rest of the network still fixes.
TEST(VrsFixAlg2Runs, NonFiniteCarrierIsNeverFixed)
{
    for (char useCodes : {'Y', 'N'}) {
        const TruthCase c{useCodes, 'K', 'N'};
        auto st = NewState();
        Truth truth;
        FillTruth(*st, c, truth);
        // One value is spoiled, L1 of satellite 12 at base 1. The satellite stays in the tracked
        // set, so the selection can still choose it and the attempt itself has to cope with the
        // value.
        st->filterBlocks[1].smoothed[kVrsStateCarrL1].value[12] = std::numeric_limits<double>::quiet_NaN();
        const SatArray elev = TruthElevations();
        auto fix = std::make_unique<VrsFixAlg2>();
        LcgRandom rng;
        rng.Seed(1);
        int stores = 0;
        for (int call = 0; call < kTruthCalls; ++call) {
            const double v = fix->FixAmbiguities(*st, useCodes, 'K', 'N', elev.data(), nullptr, nullptr, 2, rng);
            ASSERT_TRUE(std::isfinite(v));
            if (v >= 1.0) ++stores;
            // A recursive filter that takes in a NaN once would stay NaN for good and block its
            // satellite in all later calls, so each filter is checked after every call.
            for (const ContrastRatioFilter& f : fix->ratioFilter) ASSERT_TRUE(std::isfinite(f.Value()));
        }
        EXPECT_GT(stores, 0) << useCodes;
        EXPECT_FALSE(fix->alg2FixedL1[1].Contains(12));
        // The value tables are checked over their full size, also where no fix is recorded, since
        // a NaN left there could enter a later double difference.
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                ASSERT_TRUE(std::isfinite(fix->alg2FixedValueL1[b][s]) && std::isfinite(fix->alg2FixedValueL2[b][s]));
        CheckStoredDoubleDifferences(*fix, truth);
    }
}

}  // namespace

}  // namespace vrs_vrs_fix_alg2_tests
