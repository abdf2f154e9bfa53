/*
 * Checks the search for integer double-difference ambiguities between reference stations, from
 * choosing bases and drawing satellites to committing fixed integers into the state. The draw and
 * base-choice tests call free functions on small tables, while the others share a fixture that
 * owns a state space. A fixture test opens float ambiguities, takes a working copy of state and
 * covariance, runs the set-up chain on that copy and then compares sets, integers and values.
 * State positions and expected rows have to be taken before the commit, because the commit drops
 * the searched entries and moves what follows them.
 */
#include "vrs/vrs_dd_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"

namespace vrs_vrs_dd_search_tests {

// The working copy after the set-up is checked against a dense transformation
// T written here from the datum's definition (satellite term = ambiguity at the
// first base, receiver term = reference satellite less its satellite term,
// double difference = ambiguity less both): x' = T x, P' = T P Tᵀ.  Input
// positions come from the state space's index rule; output positions from the
// block order written out row by row.

namespace {

// The values must stay 0 and 1: they are loop bounds, indices into the two-element arrays of the
// partial-fix test, and the factor of 10 * signal in TrueInt.
constexpr int kL1 = 0;
constexpr int kL2 = 1;
// Sums of a few exact values and matrix products of ~20 terms of order 10.
constexpr double kTolerance = 1e-9;

VrsSatSet Sats(std::initializer_list<int> ids) { return testsupport::VrsSats(ids); }

// Float ambiguity = integer + satellite part + base part, all exact in binary,
// so every double difference is an exact integer.
int TrueInt(int signal, int base, int sv) { return (3 * base + sv) % 7 - 3 + 10 * signal; }
// The satellite part cancels between bases and the base part between satellites. On L1, base 1 has
// 2.0 for satellite 1 and 0.0 for satellite 5, and base 0 has -1.75 and 3.25, so the double
// difference is (2.0 + 1.75) - (0.0 - 3.25) = 7.
double Amb(int signal, int base, int sv) { return TrueInt(signal, base, sv) + 0.25 * sv + 0.5 * signal + 0.75 * base; }

// Weights that always draw satellite 5 as a reference satellite.
const double* OnlySat5()
{
    // Static storage starts zeroed and outlives the call, so the returned pointer stays valid for
    // the whole search. No GLONASS satellite gets a weight here.
    static double w[kVrsSatCount] = {};
    w[5] = 1.0;
    return w;
}

using Row = std::vector<std::pair<int, double>>;  // (input position, coefficient)

// Covariance kept as a full square, not a triangle, so Transform can sum over any pair of
// positions without ordering them first.
struct Dense {
    std::vector<double> x;
    std::vector<std::vector<double>> P;
};

// Takes a snapshot that later changes to the state cannot touch. It has to be taken while the
// state still has the layout that the rows of T refer to.
Dense Capture(const VrsStateSpace& s)
{
    const unsigned n = s.x.dim();
    Dense d{std::vector<double>(n), std::vector<std::vector<double>>(n, std::vector<double>(n))};
    for (unsigned i = 0; i < n; ++i) {
        d.x[i] = s.x[i];
        for (unsigned j = 0; j < n; ++j) d.P[i][j] = s.P(i, j);
    }
    return d;
}

// The output has one entry per row of T, in row order. Rows hold only non-zero coefficients, so
// two double-difference rows of four terms cost 16 products per covariance element instead of a
// sum over all pairs of states.
Dense Transform(const Dense& in, const std::vector<Row>& T)
{
    const size_t m = T.size();
    Dense out{std::vector<double>(m, 0.0), std::vector<std::vector<double>>(m, std::vector<double>(m, 0.0))};
    for (size_t i = 0; i < m; ++i) {
        for (auto [k, a] : T[i]) out.x[i] += a * in.x[k];
        for (size_t j = 0; j < m; ++j)
            for (auto [k, a] : T[i])
                for (auto [l, b] : T[j]) out.P[i][j] += a * b * in.P[k][l];
    }
    return out;
}

// Largest deviation of the working copy from the expected dense state.
double Deviation(const Dense& expect, const VrsWorkVector& xs, const VrsWorkCovariance& Ps)
{
    // EXPECT is used because a function returning a value cannot use the ASSERT macros. The early
    // return below keeps the loops from reading past the shorter side.
    EXPECT_EQ(xs.dim(), expect.x.size());
    EXPECT_EQ(Ps.dim(), expect.x.size());
    // Infinity exceeds any tolerance, so a size mismatch also fails the caller's comparison.
    if (xs.dim() != expect.x.size() || Ps.dim() != expect.x.size()) return INFINITY;
    double worst = 0.0;
    for (unsigned i = 0; i < xs.dim(); ++i) {
        worst = std::max(worst, std::fabs(xs[i] - expect.x[i]));
        for (unsigned j = 0; j < xs.dim(); ++j) worst = std::max(worst, std::fabs(Ps(i, j) - expect.P[i][j]));
    }
    return worst;
}

// Leaves the size of the deviation visible in passing runs too, so a slow loss of accuracy can be
// seen before it reaches kTolerance.
void Report(const char* what, double deviation)
{
    std::printf("[ dense    ] %s: largest deviation %.3g\n", what, deviation);
    ::testing::Test::RecordProperty(what, std::to_string(deviation));
}

class VrsDdSearch : public ::testing::Test {
protected:
    // Each test starts from an empty state. Tests that run several cases in one body replace
    // space_ themselves, or fixed sets from one case would carry over into the next.
    void SetUp() override { space_ = std::make_unique<VrsStateSpace>(); }

    void OpenFloats(int base, std::initializer_list<int> sats, bool l1 = true, bool l2 = true)
    {
        // Values are paired with satellites by position in the list, and the callers here give the
        // numbers in ascending order; keep to that when adding one.
        const VrsSatSet set = Sats(sats);
        for (int signal = kL1; signal <= kL2; ++signal) {
            // Lets a test open a single signal, as the GLONASS test does with L2 alone.
            if ((signal == kL1 && !l1) || (signal == kL2 && !l2)) continue;
            VrsSatValues v(static_cast<int>(sats.size()));
            unsigned k = 0;
            for (int s : sats) v[k++] = Amb(signal, base, s);
            if (signal == kL1) space_->EnsureN1(base, set, v, 3.0);
            else space_->EnsureN2(base, set, v, 3.0);
        }
    }

    // A full covariance with every entry distinct: exponential kernel plus a
    // rank-one part and a growing diagonal (positive definite).
    void DenseCovariance()
    {
        // Call this after the last ambiguity or ionosphere state has been opened, since it fills
        // the matrix for the dimension it finds. Only j <= i is written, while Capture reads both
        // triangles. With 23 states P(0,0) becomes 0.5 + 0.01/23 + 1.0, about 1.500435.
        const unsigned n = space_->P.dim();
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j <= i; ++j)
                space_->P(i, j) = 0.5 * std::exp(-static_cast<double>(i - j) / 3.0) + 0.01 * (i + 1) * (j + 1) / n +
                                  (i == j ? 1.0 + 0.1 * i : 0.0);
    }

    // Gives the position in the state as laid out at the time of the call, so a number kept across
    // a commit may point at another entry.
    int N(int signal, int base, int sv) const
    {
        return signal == kL1 ? space_->N1Index(base, sv) : space_->N2Index(base, sv);
    }

    // Prepare, set up, difference and isolate with the epoch's own sets.
    // A working copy of the state and a generator seeded as a run starts.
    struct WorkCopy {
        explicit WorkCopy(const VrsStateSpace& space) : Ps(space.P.dim()), xs(static_cast<int>(space.x.dim())) {}
        // The tests unpack this struct with auto& [Ps, xs, rng], which binds by declaration order,
        // so reordering the fields would silently change what each name means.
        VrsWorkCovariance Ps;
        VrsWorkVector xs;
        LcgRandom rng;
    };
    // Callers hold references into the returned object, so the pointer must stay in scope as long
    // as Ps, xs or rng are used.
    std::unique_ptr<WorkCopy> CopyState() const
    {
        auto w = std::make_unique<WorkCopy>(*space_);
        w->Ps = space_->P;
        w->xs = space_->x;
        // The seed is part of the expected results: it fixes which reference satellites are drawn
        // when no weights decide.
        w->rng.Seed(1);
        return w;
    }

    // Each step needs the one before: the sets and reference bases are prepared from the state,
    // the search object is built from them, the datum is set up, differences are formed on it, and
    // the searched entries are moved to the front. Afterwards the first CountSearchAmbiguities()
    // entries of xs are the double differences. The chain also runs to its end when nothing could
    // be prepared, with the result kept in prepared_.
    std::unique_ptr<VrsSearch> SetUpSearch(VrsWorkCovariance& Ps, VrsWorkVector& xs, LcgRandom& rng,
                                           const double* weights = OnlySat5())
    {
        VrsBaseSets s1{}, s2{};
        const VrsBaseSets none{};
        VrsDatumRefs refs;
        prepared_ = PrepareSearchSets(s1, s2, none, none, 1, *space_, refs);
        auto search = std::make_unique<VrsSearch>(*space_, s1, s2, refs);
        search->SetUpDatum(weights, rng, Ps, xs);
        search->FormDoubleDifferences(Ps, xs);
        search->IsolateSearchBlock(Ps, xs);
        return search;
    }

    // The integers stand in the leading entries; commit them.
    void WriteAndCommit(VrsSearch& search, VrsWorkCovariance& Ps, VrsWorkVector& xs)
    {
        // Read here and not passed in, because a partial fix lowers the count, for example from 8
        // to 7 when one entry is deselected.
        const int m = search.CountSearchAmbiguities();
        for (int k = 0; k < m; ++k) {
            const unsigned u = static_cast<unsigned>(k);
            ASSERT_NEAR(xs[u], std::round(xs[u]), kTolerance) << "DD " << k << " is no integer";
            // Removes the rounding noise of the transformation. The check above has already shown
            // that it is below kTolerance, so this cannot hide a wrong value.
            xs[u] = std::round(xs[u]);
        }
        ASSERT_TRUE(search.WriteIntegers(xs));
        search.CommitFixedAmbiguities(Ps, xs);
    }

    // Every fixed ambiguity rebuilt from integer and terms equals its float value.
    void ExpectFixedRebuildFloats() const
    {
        // Counts the comparisons, so that a state with no fixed ambiguities fails instead of
        // passing without a single check.
        int checked = 0;
        for (int signal = kL1; signal <= kL2; ++signal)
            for (int b = 0; b < kVrsMaxBases; ++b)
                for (int s = 0; s < kVrsSatCount; ++s) {
                    if (!space_->FixedSets(signal)[b].Contains(s)) continue;
                    const int sat = space_->SatTermIndex(signal, s);
                    // Negative when the base has no receiver term, as for the reference base,
                    // whose ambiguities are integer plus satellite term alone.
                    const int rec = space_->RecTermIndex(signal, b, VrsHalfOf(s));
                    ASSERT_GE(sat, 0);
                    // After the first-epoch test, satellite 1 at base 1 on L1 has integer 7,
                    // satellite term -1.75 and receiver term -3.25, which add up to its float
                    // value 2.0.
                    const double v = space_->FixedInts(signal)[b][s] + space_->x[static_cast<unsigned>(sat)] +
                                     (rec >= 0 ? space_->x[static_cast<unsigned>(rec)] : 0.0);
                    EXPECT_NEAR(v, Amb(signal, b, s), kTolerance) << "signal " << signal << " base " << b << " sv " << s;
                    ++checked;
                }
        EXPECT_GT(checked, 0);
    }

    // Declared before the state space, so it is constructed first and destroyed last.
    testsupport::VrsLogScratch log_;
    std::unique_ptr<VrsStateSpace> space_;
    // Result of the latest PrepareSearchSets call made through SetUpSearch; false when no base
    // pair gives anything to search.
    bool prepared_ = false;
};

// ------------------------------------------------------------ draws

TEST(VrsWeightedRandomSatellite, DrawsFromTheGeneratorSequence)
{
    // From seed 1 the generator gives 41, 18467, ...
    double flat[kVrsSatCount] = {};
    double ones[kVrsSatCount] = {};
    for (double& w : ones) w = 1.0;
    double late[kVrsSatCount] = {};
    late[36] = 2.0;
    struct Case {
        const char* what;
        unsigned members;
        const double* weights;
        int offset;
        int draws;  // how many draws before the one checked
        int expect;
    };
    // Bit 0 of a member mask stands for the satellite numbered offset. 0x0B has bits 0, 1 and 3,
    // and 41 mod 3 = 2 takes the third of them: satellite 3, or 35 with offset 32. With even
    // weights the draw is scaled: 18467/32766 * 4 = 2.25 falls in the third share. 0x33 with
    // offset 32 means 32, 33, 36 and 37, of which only 36 has weight.
    const Case cases[] = {
        {"one member: nothing", 0x10u, ones, 0, 0, -1},
        {"no members: nothing", 0u, ones, 32, 0, -1},
        {"weights 0: 41 mod 3 is the third", 0x0Bu, flat, 0, 0, 3},
        {"weights 0, GLONASS half", 0x0Bu, flat, 32, 0, 35},
        {"weights 0: 18467 mod 3 is the third", 0x0Bu, flat, 0, 1, 3},
        {"even: 41/32766 of 4 is the first", 0x0Fu, ones, 0, 0, 0},
        {"even: 18467/32766 of 4 is 2.25, the third", 0x0Fu, ones, 0, 1, 2},
        {"one weighted member in GLONASS", 0x33u, late, 32, 0, 36},
    };
    for (const Case& c : cases) {
        LcgRandom rng;
        rng.Seed(1);
        for (int i = 0; i < c.draws; ++i) rng.Next();
        // A refused draw must not advance the generator, since that would shift each later draw
        // and change the reference satellites picked for the same seed.
        const std::uint32_t before = rng.state;
        EXPECT_EQ(WeightedRandomSatellite(c.members, c.weights, c.offset, rng), c.expect) << c.what;
        if (c.expect < 0) {
            EXPECT_EQ(rng.state, before) << c.what << ": no draw taken";
        }
    }
}

// ------------------------------------------------------------ reference bases

TEST(VrsChooseReferenceBase, NewDatumKeepsWhatTheReferenceShares)
{
    struct Case {
        const char* what;
        std::vector<VrsSatSet> search;
        int half;
        int expectRef;
        std::vector<VrsSatSet> expect;
    };
    const VrsSatSet five = Sats({1, 3, 5, 7, 9});
    // In the three-base case base 1 shares 3 satellites with base 0 and 3 with base 2, a sum of 6
    // against at most 4 for the others, so it is the reference. Base 2 then loses satellite 6,
    // which the reference does not have. In the fourth case the reference itself loses 6, because
    // no other base sees it.
    const Case cases[] = {
        {"2 bases x 5 GPS: equal sums, the first", {five, five}, kVrsHalfGps, 0, {five, five}},
        {"3 bases: the largest sum wins",
         {Sats({1, 2, 3}), Sats({1, 2, 3, 4, 5}), Sats({3, 4, 5, 6})},
         kVrsHalfGps,
         1,
         {Sats({1, 2, 3}), Sats({1, 2, 3, 4, 5}), Sats({3, 4, 5})}},
        {"one shared satellite takes no part",
         {Sats({1, 2, 3, 4}), Sats({1, 2, 3, 4}), Sats({4, 7, 8})},
         kVrsHalfGps,
         0,
         {Sats({1, 2, 3, 4}), Sats({1, 2, 3, 4}), VrsSatSet()}},
        {"the reference keeps only what others share",
         {Sats({1, 2, 3, 4, 6}), Sats({1, 2, 3}), Sats({2, 3, 4})},
         kVrsHalfGps,
         0,
         {Sats({1, 2, 3, 4}), Sats({1, 2, 3}), Sats({2, 3, 4})}},
        {"one base only: nothing", {five}, kVrsHalfGps, -1, {VrsSatSet()}},
        {"GLONASS half leaves GPS alone",
         {Sats({1, 33, 34}), Sats({2, 33, 34})},
         kVrsHalfGlo,
         0,
         {Sats({1, 33, 34}), Sats({2, 33, 34})}},
        {"GLONASS half emptied, GPS kept", {Sats({1, 33}), Sats({2, 33})}, kVrsHalfGlo, -1, {Sats({1}), Sats({2})}},
    };
    const int noFixedCounts[kVrsSatCount] = {};
    const VrsSatSet noFixed[kVrsMaxBases] = {};
    for (const Case& c : cases) {
        // Bases beyond those listed in the case stay empty and so take no part.
        VrsBaseSets search{};
        std::copy(c.search.begin(), c.search.end(), search.begin());
        // A value that no case expects, so a call that leaves ref unwritten is caught.
        int ref = 99;
        // The -1 says that no reference base exists yet, which goes with the empty fixed sets and
        // zero counts.
        const int count = ChooseReferenceBase(ref, -1, noFixedCounts, noFixed, search, c.half);
        EXPECT_EQ(ref, c.expectRef) << c.what;
        int expectCount = 0;
        for (size_t b = 0; b < c.expect.size(); ++b) {
            EXPECT_EQ(search[b], c.expect[b]) << c.what << " base " << b;
            // The returned count covers the requested half only and includes the reference base.
            // Two bases with five GPS satellites give 10; the case with 33 and 34 at both bases
            // gives 4, without the GPS satellites left in the sets.
            expectCount += VrsHalfSet(c.expect[b], c.half).Count();
        }
        EXPECT_EQ(count, expectCount) << c.what;
    }
}

TEST(VrsChooseReferenceBase, ExistingDatumStays)
{
    // Bases 0 and 1 hold the datum of 1, 2, 3 (base 0 the reference); base 2
    // joins; satellites 4 and 5 are new.
    int total[kVrsSatCount] = {};
    // Satellites 1, 2 and 3 are each fixed at two bases, in step with the fixed sets below; the
    // two tables must agree when a case is added.
    total[1] = total[2] = total[3] = 2;
    VrsSatSet fixed[kVrsMaxBases] = {Sats({1, 2, 3}), Sats({1, 2, 3})};
    struct Case {
        const char* what;
        std::vector<VrsSatSet> search;
        std::vector<VrsSatSet> expect;
    };
    // Base 2 has no fixed satellites, so it counts as joining. In the first case 5 is seen by base
    // 0 alone and goes, 4 stays at the two fixed bases, and base 2 keeps only 1, 2, 3, which
    // already have terms. In the second it has just one such satellite, 3, and loses them all. In
    // the last, 6 is seen by one fixed base and the joining one, which is not enough to start a
    // term.
    const Case cases[] = {
        {"a new satellite needs a second fixed base",
         {Sats({4, 5}), Sats({4}), Sats({1, 2, 3, 4})},
         {Sats({4}), Sats({4}), Sats({1, 2, 3})}},
        {"a joining base needs two satellites with terms",
         {VrsSatSet(), VrsSatSet(), Sats({3, 4, 5})},
         {VrsSatSet(), VrsSatSet(), VrsSatSet()}},
        {"two fixed bases keep a shared new satellite",
         {Sats({5}), Sats({5}), VrsSatSet()},
         {Sats({5}), Sats({5}), VrsSatSet()}},
        {"a joining base is no second fixed base",
         {VrsSatSet(), Sats({6}), Sats({6, 1, 2})},
         {VrsSatSet(), VrsSatSet(), Sats({1, 2})}},
    };
    for (const Case& c : cases) {
        VrsBaseSets search{};
        std::copy(c.search.begin(), c.search.end(), search.begin());
        int ref = 99;
        ChooseReferenceBase(ref, 0, total, fixed, search, kVrsHalfGps);
        EXPECT_EQ(ref, 0) << c.what;
        for (size_t b = 0; b < c.expect.size(); ++b) EXPECT_EQ(search[b], c.expect[b]) << c.what << " base " << b;
    }
}

// ------------------------------------------------------------ first epoch

TEST_F(VrsDdSearch, FirstEpochTwoBasesMatchesDenseDoubleDifferences)
{
    // Satellite 11 is opened at base 1 only, so it cannot be differenced and has to come through
    // the whole chain as a plain float.
    OpenFloats(0, {1, 3, 5, 7, 9});
    OpenFloats(1, {1, 3, 5, 7, 9, 11});
    ASSERT_TRUE(testsupport::VrsOpenIono(*space_, 0, 1, 2.0, 0.125));
    DenseCovariance();
    // Filled with a wrong value so that the zero checks below prove the set-up writes the
    // reference base's integers.
    for (int s = 0; s < kVrsSatCount; ++s) space_->fixedIntL1[0][s] = space_->fixedIntL2[0][s] = 99;

    // The rows follow the working copy's block order: 8 double differences, 2 remaining floats, 10
    // satellite terms, 2 receiver terms and 1 ionosphere state, 23 in all, as many as the state
    // has.
    std::vector<Row> T;
    for (int sig = kL1; sig <= kL2; ++sig)
        for (int s : {1, 3, 7, 9}) T.push_back({{N(sig, 1, s), 1}, {N(sig, 0, s), -1}, {N(sig, 1, 5), -1}, {N(sig, 0, 5), 1}});
    for (int sig = kL1; sig <= kL2; ++sig) T.push_back({{N(sig, 1, 11), 1}});
    for (int sig = kL1; sig <= kL2; ++sig)
        for (int s : {1, 3, 5, 7, 9}) T.push_back({{N(sig, 0, s), 1}});
    // With the integer of reference satellite 5 set to zero at base 1, the receiver term is that
    // base's ambiguity less the satellite term, which is base 0's ambiguity.
    for (int sig = kL1; sig <= kL2; ++sig) T.push_back({{N(sig, 1, 5), 1}, {N(sig, 0, 5), -1}});
    T.push_back({{space_->IonoIndex(0, 1), 1}});
    const Dense before = Capture(*space_);
    const Dense expect = Transform(before, T);

    auto copy = CopyState();
    auto& [Ps, xs, rng] = *copy;
    auto search = SetUpSearch(Ps, xs, rng);
    EXPECT_TRUE(prepared_);

    EXPECT_EQ(search->refBase.l1Gps, 0);
    EXPECT_EQ(search->refBase.l2Gps, 0);
    EXPECT_EQ(search->refBase.l1Glo, -1);
    EXPECT_EQ(search->refBase.l2Glo, -1);
    // Two signals times the four satellites left at base 1 once reference satellite 5 is taken
    // out.
    EXPECT_EQ(search->CountSearchAmbiguities(), 8);
    for (int sig = kL1; sig <= kL2; ++sig) {
        EXPECT_EQ(search->Search(sig)[1], Sats({1, 3, 7, 9}));
        EXPECT_EQ(search->Fixed(sig)[0], Sats({1, 3, 5, 7, 9})) << "five satellite terms";
        EXPECT_EQ(search->Fixed(sig)[1], Sats({5})) << "one receiver term";
        for (int s : {1, 3, 5, 7, 9}) EXPECT_EQ(space_->FixedInts(sig)[0][s], 0);
        EXPECT_EQ(space_->FixedInts(sig)[1][5], 0);
    }
    const double deviation = Deviation(expect, xs, Ps);
    Report("two bases first epoch", deviation);
    EXPECT_LE(deviation, kTolerance);

    // Commit: the terms rebuild every float, the state is the copy less its DDs.
    const Dense work{[&] {
        // Copied before WriteAndCommit, which changes xs and passes it on to the commit. Only the
        // vector of this Dense is filled; the covariance goes into reduced.
        std::vector<double> v;
        for (unsigned i = 8; i < xs.dim(); ++i) v.push_back(xs[i]);
        return v;
    }(), {}};
    VrsWorkCovariance reduced(Ps.dim() - 8);
    for (unsigned i = 8; i < Ps.dim(); ++i)
        for (unsigned j = 8; j <= i; ++j) reduced(i - 8, j - 8) = Ps(i, j);
    WriteAndCommit(*search, Ps, xs);
    ASSERT_EQ(space_->x.dim(), work.x.size());
    for (unsigned i = 0; i < space_->x.dim(); ++i) {
        // Compared for equality, not within a tolerance: the commit may only drop the eight
        // leading entries and must carry the others over unchanged.
        EXPECT_EQ(space_->x[i], work.x[i]) << i;
        for (unsigned j = 0; j <= i; ++j) EXPECT_EQ(space_->P(i, j), reduced(i, j)) << i << "," << j;
    }
    for (int sig = kL1; sig <= kL2; ++sig) {
        EXPECT_EQ(space_->FixedSets(sig)[0], Sats({1, 3, 5, 7, 9}));
        EXPECT_EQ(space_->FixedSets(sig)[1], Sats({1, 3, 5, 7, 9}));
        EXPECT_EQ(space_->FloatSets(sig)[1], Sats({11}));
        for (int s : {1, 3, 5, 7, 9}) EXPECT_EQ(space_->TotalFixed(sig)[s], 2);
        // Satellite 5 is left out because its integer is the zero that defines the receiver term;
        // the others must hold their full double difference.
        for (int s : {1, 3, 7, 9})
            EXPECT_EQ(space_->FixedInts(sig)[1][s],
                      TrueInt(sig, 1, s) - TrueInt(sig, 0, s) - TrueInt(sig, 1, 5) + TrueInt(sig, 0, 5));
    }
    EXPECT_EQ(space_->refBase.l1Gps, 0);
    EXPECT_EQ(space_->refBase.l2Gps, 0);
    EXPECT_EQ(space_->refBase.l1Glo, -1);
    ExpectFixedRebuildFloats();
    // The ionosphere state stays last, moving from position 22 to 14 as the eight searched entries
    // go.
    EXPECT_EQ(space_->IonoIndex(0, 1), static_cast<int>(space_->x.dim()) - 1);
}

// Runs the full chain with empty search sets. Writing zero integers has to count as success, and
// the commit has to return state and covariance exactly as they were, GLONASS satellites included.
TEST_F(VrsDdSearch, OneBaseOnlySearchesNothingAndCommitKeepsTheFloats)
{
    OpenFloats(0, {1, 3, 5, 7, 9, 33, 35});
    DenseCovariance();
    const Dense before = Capture(*space_);
    auto copy = CopyState();
    auto& [Ps, xs, rng] = *copy;
    auto search = SetUpSearch(Ps, xs, rng);
    EXPECT_FALSE(prepared_);
    EXPECT_EQ(search->CountSearchAmbiguities(), 0);
    EXPECT_EQ(search->refBase.l1Gps, -1);
    EXPECT_EQ(search->refBase.l2Glo, -1);
    ASSERT_TRUE(search->WriteIntegers(xs));
    search->CommitFixedAmbiguities(Ps, xs);
    const Dense after = Capture(*space_);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.P, before.P);
    EXPECT_EQ(space_->n1Sets[0], Sats({1, 3, 5, 7, 9, 33, 35}));
    EXPECT_TRUE(space_->fixedL1[0].Empty());
}

// None of these satellites has a weight in OnlySat5, so the reference satellite comes from the
// unweighted draw. The test therefore checks only the count, 3 - 1 = 2, and which of the four
// reference-base fields is set.
TEST_F(VrsDdSearch, GlonassOnlyL2ReferenceLandsInL2Glo)
{
    OpenFloats(0, {33, 35, 37}, false, true);
    OpenFloats(1, {33, 35, 37}, false, true);
    auto copy = CopyState();
    auto& [Ps, xs, rng] = *copy;
    auto search = SetUpSearch(Ps, xs, rng);
    EXPECT_EQ(search->refBase.l2Glo, 0);
    EXPECT_EQ(search->refBase.l1Gps, -1);
    EXPECT_EQ(search->refBase.l1Glo, -1);
    EXPECT_EQ(search->refBase.l2Gps, -1);
    EXPECT_EQ(search->CountSearchAmbiguities(), 2);
    WriteAndCommit(*search, Ps, xs);
    EXPECT_EQ(space_->refBase.l2Glo, 0);
    EXPECT_EQ(space_->refBase.l1Gps, -1);
    EXPECT_EQ(space_->refBase.l1Glo, -1);
    EXPECT_EQ(space_->refBase.l2Gps, -1);
    ExpectFixedRebuildFloats();
}

// ------------------------------------------------------------ later epoch

TEST_F(VrsDdSearch, LaterEpochUsesTheExistingDatum)
{
    for (int b = 0; b < 3; ++b) OpenFloats(b, {1, 3, 5, 7, 9});
    DenseCovariance();
    {
        // Scoped on its own because this copy has the old dimension after the commit; the later
        // epoch needs a fresh one.
        auto copy = CopyState();
        auto& [Ps, xs, rng] = *copy;
        auto first = SetUpSearch(Ps, xs, rng);
        EXPECT_EQ(first->CountSearchAmbiguities(), 16);
        WriteAndCommit(*first, Ps, xs);
    }
    ExpectFixedRebuildFloats();

    // Satellite 13 rises at bases 1 and 2 (not at the reference); base 3 joins.
    OpenFloats(1, {13});
    OpenFloats(2, {13});
    OpenFloats(3, {1, 3, 5, 7, 9});
    // Filled again because the state now has other entries and another size than in the first
    // epoch.
    DenseCovariance();

    {
        // Every fixed L1 GPS satellite of base 1 masked: base 1 takes no new
        // L1 GPS ambiguity, so 13 has no second fixed base on L1.
        VrsBaseSets s1{}, s2{}, mask1{}, none{};
        // Masks base 1 on L1 only, so the untouched L2 sets show that the signals are judged
        // separately.
        mask1[1] = Sats({1, 3, 5, 7, 9});
        VrsDatumRefs refs;
        EXPECT_TRUE(PrepareSearchSets(s1, s2, mask1, none, 100, *space_, refs));
        EXPECT_TRUE(s1[1].Empty());
        EXPECT_TRUE(s1[2].Empty());
        EXPECT_EQ(s2[1], Sats({13}));
        EXPECT_EQ(s2[2], Sats({13}));
    }

    // These look up terms already in the state from the first commit, so T now mixes terms with
    // floats and must be built before the next commit.
    auto t = [&](int sig, int s) { return space_->SatTermIndex(sig, s); };
    auto rho = [&](int sig, int b) { return space_->RecTermIndex(sig, b, kVrsHalfGps); };
    std::vector<Row> T;
    for (int sig = kL1; sig <= kL2; ++sig) {
        // Base 1 is met first, so the term of 13 is its ambiguity less its receiver term, and base
        // 2 is differenced against that. On L1 this gives 6.75 - 3.0 + (-3.25) - 0.5 = 0, an
        // integer as required.
        T.push_back({{N(sig, 2, 13), 1}, {N(sig, 1, 13), -1}, {rho(sig, 1), 1}, {rho(sig, 2), -1}});
        for (int s : {1, 3, 7, 9}) T.push_back({{N(sig, 3, s), 1}, {t(sig, s), -1}, {N(sig, 3, 5), -1}, {t(sig, 5), 1}});
    }
    for (int sig = kL1; sig <= kL2; ++sig) {
        for (int s : {1, 3, 5, 7, 9}) T.push_back({{t(sig, s), 1}});
        // The new satellite term joins the same signal's block, after the five terms that already
        // exist.
        T.push_back({{N(sig, 1, 13), 1}, {rho(sig, 1), -1}});
    }
    for (int sig = kL1; sig <= kL2; ++sig) {
        T.push_back({{rho(sig, 1), 1}});
        T.push_back({{rho(sig, 2), 1}});
        // Base 3 has no receiver term yet, so one is formed from reference satellite 5 and the
        // satellite term it already has.
        T.push_back({{N(sig, 3, 5), 1}, {t(sig, 5), -1}});
    }
    // Each signal gives 5 differences, 6 satellite terms and 3 receiver terms, so T has 28 rows. A
    // forgotten row stops the test here and not in the comparison.
    ASSERT_EQ(T.size(), space_->x.dim());
    const Dense expect = Transform(Capture(*space_), T);

    auto copy = CopyState();
    auto& [Ps, xs, rng] = *copy;
    auto search = SetUpSearch(Ps, xs, rng);
    EXPECT_EQ(search->refBase.l1Gps, 0);
    EXPECT_EQ(search->refBase.l2Gps, 0);
    for (int sig = kL1; sig <= kL2; ++sig) {
        EXPECT_TRUE(search->Search(sig)[1].Empty()) << "the first base met makes the term";
        EXPECT_EQ(search->Search(sig)[2], Sats({13}));
        EXPECT_EQ(search->Search(sig)[3], Sats({1, 3, 7, 9}));
        EXPECT_EQ(search->Fixed(sig)[3], Sats({5}));
        EXPECT_TRUE(search->Fixed(sig)[1].Contains(13));
        // Only base 1 holds 13 as fixed before the integers are written; the commit adds base 2
        // and raises the count to 2.
        EXPECT_EQ(search->Total(sig)[13], 1);
    }
    const double deviation = Deviation(expect, xs, Ps);
    Report("later epoch, new satellite and base", deviation);
    EXPECT_LE(deviation, kTolerance);

    WriteAndCommit(*search, Ps, xs);
    EXPECT_EQ(space_->refBase.l1Gps, 0);
    for (int sig = kL1; sig <= kL2; ++sig) {
        EXPECT_EQ(space_->TotalFixed(sig)[13], 2);
        EXPECT_EQ(space_->FixedSets(sig)[3], Sats({1, 3, 5, 7, 9}));
    }
    ExpectFixedRebuildFloats();
}

TEST_F(VrsDdSearch, WriteIntegersTakesTheNearestIntegerOrNothing)
{
    OpenFloats(0, {1, 3, 5, 7, 9});
    OpenFloats(1, {1, 3, 5, 7, 9});
    auto copy = CopyState();
    auto& [Ps, xs, rng] = *copy;
    auto search = SetUpSearch(Ps, xs, rng);
    ASSERT_EQ(search->CountSearchAmbiguities(), 8);
    // Entries 0 and 1 are L1 of base 1, satellites 1 and 3.
    for (unsigned k = 0; k < 8; ++k) xs[k] = 7.0;
    // Values just below 3 and just beyond -4 tell rounding to nearest from truncation, which would
    // give 2, and from rounding down, which would give -5.
    xs[0] = 2.9999999999;
    xs[1] = -4.0000000001;
    ASSERT_TRUE(search->WriteIntegers(xs));
    EXPECT_EQ(space_->fixedIntL1[1][1], 3);
    EXPECT_EQ(space_->fixedIntL1[1][3], -4);
    EXPECT_EQ(space_->fixedIntL2[1][9], 7);
    // Not a number, a value above the largest 32-bit integer 2147483647, and minus infinity: none
    // can be stored as an int.
    for (double bad : {std::nan(""), 3e9, -HUGE_VAL}) {
        xs[0] = 11.0;
        // The bad value stands behind a good one in entry 0, so an implementation that wrote while
        // checking would already have replaced the 3 with 11.
        xs[5] = bad;
        EXPECT_FALSE(search->WriteIntegers(xs)) << bad;
        EXPECT_EQ(space_->fixedIntL1[1][1], 3) << "nothing written for " << bad;
    }
}

TEST_F(VrsDdSearch, SameSeedSameReferenceSatellites)
{
    // Uniform draws (all weights 0) over four bases: the reference satellites
    // and the searched sets depend only on the generator's sequence.
    const double flat[kVrsSatCount] = {};
    std::vector<std::vector<VrsSatSet>> runs;
    for (int run = 0; run < 2; ++run) {
        // A new state for each run, and CopyState seeds a new generator, so both runs start alike.
        space_ = std::make_unique<VrsStateSpace>();
        for (int b = 0; b < 4; ++b) OpenFloats(b, {1, 3, 5, 7, 9, 33, 34, 36});
        auto copy = CopyState();
        auto& [Ps, xs, rng] = *copy;
        auto search = SetUpSearch(Ps, xs, rng, flat);
        std::vector<VrsSatSet> picked;
        for (int sig = kL1; sig <= kL2; ++sig)
            for (int b = 0; b < 4; ++b) picked.push_back(search->Fixed(sig)[b]);
        // Two signals, three bases besides the reference, and per base four GPS and two GLONASS
        // satellites once one reference satellite is taken from each half: 36.
        EXPECT_EQ(search->CountSearchAmbiguities(), 2 * 3 * (4 + 2));
        runs.push_back(picked);
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Four sets are stored per signal, so i % 4 is the base. Base 0 is skipped because as
    // reference it holds all its satellites as fixed, not just the reference ones.
    for (size_t i = 0; i < runs[0].size(); ++i)
        if (i % 4 != 0) {
            EXPECT_EQ(runs[0][i].Count(), 2) << "one GPS and one GLONASS reference satellite";
        }
}

// ------------------------------------------------------------ partial fix

TEST_F(VrsDdSearch, PartialFixReturnsDeselectedEntriesAndReleasesTheirTerms)
{
    // Two bases, reference 0, reference satellite 5: L1 DDs of base 1 are
    // 1, 3, 7, 9 (entries 0-3), L2 the same (entries 4-7).
    struct Case {
        const char* what;
        // One flag per searched entry, in the order of the leading block; 1 means the entry is
        // given up and returned to the floats.
        std::vector<std::uint8_t> flags;
        bool l1DatumLeft;
    };
    const Case cases[] = {
        {"one L1 entry: satellite 3 back at both bases", {0, 1, 0, 0, 0, 0, 0, 0}, true},
        {"every L1 entry: the L1 datum goes", {1, 1, 1, 1, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        space_ = std::make_unique<VrsStateSpace>();
        OpenFloats(0, {1, 3, 5, 7, 9});
        OpenFloats(1, {1, 3, 5, 7, 9, 11});
        ASSERT_TRUE(testsupport::VrsOpenIono(*space_, 0, 1, 2.0, 0.125));
        DenseCovariance();

        // Expected: kept DDs, then the floats in block order (deselected ones
        // and released terms back as plain ambiguities), then the terms left.
        const std::vector<int> dds = {1, 3, 7, 9};
        // Uses positions of the state before any set-up, because a deselected entry has to come
        // back as the original ambiguity and not as a difference.
        auto dd = [&](int sig, int s) {
            return Row{{N(sig, 1, s), 1}, {N(sig, 0, s), -1}, {N(sig, 1, 5), -1}, {N(sig, 0, 5), 1}};
        };
        std::vector<Row> T;
        VrsSatSet kept[2], back[2][2];  // kept DD satellites; floats per signal and base
        // With entry 1 deselected the rows are 7 differences, 4 floats, 9 satellite terms, 2
        // receiver terms and the ionosphere state. With all of L1 deselected they are 4, 12, 5, 1
        // and 1. Both add up to 23, since a partial fix only changes the form of entries and never
        // their number.
        for (int sig = kL1; sig <= kL2; ++sig) {
            back[sig][1].Insert(11);
            for (size_t i = 0; i < dds.size(); ++i) {
                const int s = dds[i];
                if (c.flags[sig * 4 + i]) {
                    back[sig][0].Insert(s);  // its satellite term at the reference is single
                    back[sig][1].Insert(s);
                } else {
                    kept[sig].Insert(s);
                    T.push_back(dd(sig, s));
                }
            }
            // With no difference left on a signal, its receiver term and the term of reference
            // satellite 5 have nothing to serve, so 5 returns as a float at both bases.
            if (kept[sig].Empty()) {
                back[sig][0].Insert(5);
                back[sig][1].Insert(5);
            }
        }
        for (int sig = kL1; sig <= kL2; ++sig)
            for (int b = 0; b < 2; ++b)
                for (int s = 0; s < kVrsSatCount; ++s)
                    if (back[sig][b].Contains(s)) T.push_back({{N(sig, b, s), 1}});
        for (int sig = kL1; sig <= kL2; ++sig)
            for (int s : {1, 3, 5, 7, 9})
                if (!back[sig][0].Contains(s)) T.push_back({{N(sig, 0, s), 1}});
        for (int sig = kL1; sig <= kL2; ++sig)
            if (!kept[sig].Empty()) T.push_back({{N(sig, 1, 5), 1}, {N(sig, 0, 5), -1}});
        T.push_back({{space_->IonoIndex(0, 1), 1}});
        ASSERT_EQ(T.size(), space_->x.dim());
        const Dense expect = Transform(Capture(*space_), T);

        auto copy = CopyState();
        auto& [Ps, xs, rng] = *copy;
        auto search = SetUpSearch(Ps, xs, rng);
        ASSERT_EQ(search->CountSearchAmbiguities(), 8);
        // The refused call must leave Ps and xs as they were, because the valid call below and the
        // dense comparison go on with the same copy.
        EXPECT_FALSE(search->ApplyPartialFix(std::span(c.flags).first(7), Ps, xs)) << "flags too short";
        ASSERT_TRUE(search->ApplyPartialFix(c.flags, Ps, xs));
        const double deviation = Deviation(expect, xs, Ps);
        Report(c.what, deviation);
        EXPECT_LE(deviation, kTolerance);
        for (int sig = kL1; sig <= kL2; ++sig) {
            EXPECT_EQ(search->Search(sig)[1], kept[sig]);
            EXPECT_EQ(search->Floats(sig)[0], back[sig][0]);
            EXPECT_EQ(search->Floats(sig)[1], back[sig][1]);
        }
        // Losing the last L1 difference also clears the L1 reference base, so a later epoch can
        // choose a new one; L2 keeps its own.
        EXPECT_EQ(search->stateRef.l1Gps, c.l1DatumLeft ? 0 : -1);
        EXPECT_EQ(search->stateRef.l2Gps, 0);

        WriteAndCommit(*search, Ps, xs);
        EXPECT_EQ(space_->refBase.l1Gps, c.l1DatumLeft ? 0 : -1);
        EXPECT_EQ(space_->refBase.l2Gps, 0);
        // Released ambiguities must be ordinary floats of the state again after the commit,
        // satellite 11 at base 1 among them.
        for (int b = 0; b < 2; ++b) EXPECT_EQ(space_->n1Sets[b], back[kL1][b]);
        ExpectFixedRebuildFloats();
    }
}

}  // namespace

}  // namespace vrs_vrs_dd_search_tests
