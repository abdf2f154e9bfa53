/*
 * Exercises ambiguity validation from the bottom up: the beta, gamma and F statistics, the rating
 * of one candidate set, the search over subsets, the selection of groups, the fix of one subset,
 * and finally the whole run. Expected values come from closed forms, tables or small loops written
 * out here, so the arithmetic is checked independently of the validation. The later tests own
 * their state in a Network or Problem and pass it in as a view. A fix therefore shows up in the
 * test's own degrees of freedom and residual sums.
 */
#include "session/ambiguity_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace session_ambiguity_validation_tests {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Statistics

struct BetaCase {
    double a, b, x, expected;
};

TEST(AmbiguityStatistics, IncompleteBetaMatchesClosedForms)
{
    std::vector<BetaCase> cases;
    for (double x : {0.01, 0.2, 0.5, 0.77, 0.999}) {
        cases.push_back({1.0, 1.0, x, x});                                  // I_x(1, 1) = x
        // With one shape equal to 1 the integral is elementary: a = 2 at x = 0.5 gives 0.25.
        for (double a : {0.5, 2.0, 3.5, 12.0})
            cases.push_back({a, 1.0, x, std::pow(x, a)});                   // I_x(a, 1) = x^a
        for (double b : {0.5, 2.0, 3.5, 12.0})
            cases.push_back({1.0, b, x, 1.0 - std::pow(1.0 - x, b)});       // I_x(1, b)
    }
    // Since I_x(a, a) = 1 - I_(1-x)(a, a), the value at x = 0.5 is one half whatever a is. This
    // allows a check at shapes as large as 150, which the closed forms above do not cover.
    for (double a : {0.5, 1.0, 2.5, 7.0, 40.0, 150.0})
        cases.push_back({a, a, 0.5, 0.5});                                  // symmetry
    for (const BetaCase& c : cases)
        EXPECT_NEAR(IncompleteBeta(c.a, c.b, c.x), c.expected, 1e-9) << "a " << c.a << " b " << c.b << " x " << c.x;
}

TEST(AmbiguityStatistics, IncompleteBetaOutsideTheUnitInterval)
{
    // Arguments at or below 0 clamp to 0 and those at or above 1 clamp to 1, compared exactly. NaN
    // gives 0 instead of spreading into the percentages built on this function.
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, 0.0), 0.0);
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, -0.5), 0.0);
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, 1.0), 1.0);
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, 4.0), 1.0);
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, kInf), 1.0);
    EXPECT_EQ(IncompleteBeta(2.0, 3.0, kNaN), 0.0);
}

TEST(AmbiguityStatistics, LogGammaMatchesStandardLibrary)
{
    // The tolerance is relative for large results and absolute for small ones. Log gamma is 0 at 1
    // and 2, where a purely relative tolerance would shrink to nothing.
    for (double x : {0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 25.5, 100.0, 171.3, 1234.5})
        EXPECT_NEAR(LogGamma(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
}

struct FTableCase {
    double numerator, denominator, critical, percent;
};

// Published critical values of the F distribution (upper 5 % and 1 %).
TEST(AmbiguityStatistics, FDistributionPercentAtTableCriticalValues)
{
    // The percentage is the upper tail, so a 5 % critical value has to give 5 and not 95. The
    // critical values carry three decimals, which the tolerance of 0.01 allows for.
    const FTableCase cases[] = {
        {5, 10, 3.326, 5.0}, {3, 20, 4.938, 1.0}, {2, 10, 4.103, 5.0}, {10, 10, 2.978, 5.0}, {4, 30, 4.018, 1.0},
    };
    for (const FTableCase& c : cases)
        EXPECT_NEAR(FDistributionPercent(c.numerator, c.denominator, c.critical), c.percent, 0.01)
            << "F(" << c.numerator << ", " << c.denominator << ")";
}

TEST(AmbiguityStatistics, FDistributionPercentEnds)
{
    // Everything lies above a statistic of 0, hence 100, and nothing lies above infinity, hence 0.
    // NaN gives 0 as well.
    EXPECT_NEAR(FDistributionPercent(4, 9, 0.0), 100.0, 1e-12);
    EXPECT_EQ(FDistributionPercent(4, 9, kInf), 0.0);
    EXPECT_EQ(FDistributionPercent(4, 9, kNaN), 0.0);
}

TEST(AmbiguityStatistics, FTestPercentAgainstTwoDegreeClosedForm)
{
    // With nu = 2 the test reads I_x(1, 1) = x at x = 1 / (F + 1).
    for (double F : {0.1, 0.5, 1.0, 3.0, 19.0, 250.0}) {
        // The larger of x and 1 - x is taken, so F and 1 / F rate the same: F = 3 gives x = 0.25
        // and F = 1 / 3 gives x = 0.75, both 75 percent.
        const double x = 1.0 / (F + 1.0);
        EXPECT_NEAR(FTestPercent(2.0, F), 100.0 * std::max(x, 1.0 - x), 1e-8) << F;
    }
    // At F = 1, x is 0.5 and the symmetric beta function gives 50 for each nu. This is the lowest
    // level a defined ratio can reach.
    for (double nu : {1.0, 3.0, 8.0, 41.0, 300.0})
        EXPECT_NEAR(FTestPercent(nu, 1.0), 50.0, 1e-8) << nu;
    // The two special inputs go opposite ways: an infinite ratio is a perfect pass, while an
    // undefined one must not reach the fix level.
    EXPECT_EQ(FTestPercent(5.0, kInf), 100.0);
    EXPECT_EQ(FTestPercent(5.0, kNaN), 0.0);
}

TEST(AmbiguityStatistics, LevelsAreInclusive)
{
    // The boundary belongs to a different side in each check: exactly 99.999 still needs a search,
    // and exactly 95 already passes. Using nextafter takes the neighbouring double, so a swap of <
    // and <= would be noticed.
    EXPECT_TRUE(NeedsExclusionSearch(99.999));
    EXPECT_FALSE(NeedsExclusionSearch(std::nextafter(99.999, 100.0)));
    EXPECT_TRUE(PassesFixLevel(95.0));
    EXPECT_FALSE(PassesFixLevel(std::nextafter(95.0, 0.0)));

    // A search that starts at exactly the level still runs, and ends with the
    // first subset that rates above it.
    double best = kExclusionLevel;
    long calls = 0;
    const auto rate = [&](std::span<const int> s) -> std::optional<double> {
        ++calls;
        return s[0] == 1 ? std::nextafter(kExclusionLevel, 100.0) : kExclusionLevel;
    };
    // Subset {0} only equals the level, so the search goes on. Subset {1} rates one double higher,
    // becomes the result and ends the search after two calls, although four candidates are given.
    EXPECT_EQ(SearchExclusion(4, best, rate), std::vector<int>({1}));
    EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------
// Candidate sets

Matrix Packed(int n, const std::vector<double>& full)
{
    // Only the lower triangle of the full matrix is read, so the caller must pass symmetric
    // values; an unequal upper triangle would go unnoticed.
    Matrix q(n, n, MatrixForm::Packed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            q.At(i, j) = full[static_cast<std::size_t>(i) * n + j];
    return q;
}

Matrix Column(const std::vector<double>& values)
{
    Matrix x(static_cast<int>(values.size()), 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        x.At(static_cast<int>(i), 0) = values[i];
    return x;
}

// Builds a set with a single ambiguity, where the norm of an integer z is (value - z)^2 / variance
// and can be worked out by hand. Search has to come first, because the test levels are formed from
// the two best norms it finds.
AmbiguityCandidateSet SearchedSet(double variance, double value, double dof, double omega)
{
    AmbiguityCandidateSet set(Packed(1, {variance}), Column({value}), dof, omega);
    EXPECT_TRUE(set.Search());
    set.ComputeTestLevels();
    return set;
}

TEST(AmbiguityCandidateSetTest, EqualNormsRateFifty)
{
    // The float 2.5 is as far from 2 as from 3, so both norms are 6.25 and the ratio is 1. The
    // order of the two integers is left open.
    const AmbiguityCandidateSet set = SearchedSet(0.04, 2.5, 6.0, 3.0);
    EXPECT_NEAR(set.best[0].norm, 0.25 / 0.04, 1e-9);
    EXPECT_NEAR(set.best[1].norm, 0.25 / 0.04, 1e-9);
    EXPECT_NEAR(set.ratioPercent, 50.0, 1e-8);
}

TEST(AmbiguityCandidateSetTest, LevelsMatchTheTwoDegreeFormulas)
{
    // m = 1 and f = 1: nu = 2, so the ratio test is I_x(1, 1) = x and the
    // F-distribution level I_y(1/2, 1) = y^(1/2) with y = 1 / (1 + 2 F).
    const double q = 0.25;
    const double omega = 1.7;
    const AmbiguityCandidateSet set = SearchedSet(q, 3.3, 1.0, omega);
    // The float 3.3 is 0.3 from 3 and 0.7 from 4, so the norms are 0.09 / 0.25 = 0.36 and 0.49 /
    // 0.25 = 1.96. The ratio test then has F = 3.66 / 2.06, about 1.78, which rates about 64
    // percent.
    const double r0 = 0.09 / q;
    const double r1 = 0.49 / q;
    EXPECT_NEAR(set.best[0].norm, r0, 1e-12);
    EXPECT_NEAR(set.best[1].norm, r1, 1e-12);
    EXPECT_EQ(set.best[0].integers.At(0, 0), 3.0);
    EXPECT_EQ(set.best[1].integers.At(0, 0), 4.0);
    const auto ratio = [](double F) {
        const double x = 1.0 / (F + 1.0);
        return 100.0 * std::max(x, 1.0 - x);
    };
    const auto upperTail = [](double F) { return 100.0 * std::sqrt(1.0 / (1.0 + 2.0 * F)); };
    const double d = omega + r0;
    EXPECT_NEAR(set.ratioPercent, ratio((omega + r1) / d), 1e-8);
    EXPECT_NEAR(set.fPercent, upperTail(d / omega), 1e-8);
    // Each candidate is rated against the best one. The second repeats the ratio of the set, while
    // the first is compared with itself, so F = 1 and the level is 50.
    EXPECT_NEAR(set.best[1].ratioPercent, ratio((omega + r1) / d), 1e-8);
    EXPECT_NEAR(set.best[0].ratioPercent, 50.0, 1e-8);
    // r0 / omega + 1 is the same number as d / omega, so the best candidate's F level agrees with
    // that of the set.
    EXPECT_NEAR(set.best[0].fPercent, upperTail(r0 / omega + 1.0), 1e-8);
    EXPECT_NEAR(set.best[1].fPercent, upperTail(r1 / omega + 1.0), 1e-8);
}

TEST(AmbiguityCandidateSetTest, ZeroResidualSumGivesDefinedPercents)
{
    for (double value : {0.3, 2.0}) {   // a positive best norm, and a best norm of 0
        const AmbiguityCandidateSet set = SearchedSet(1.0, value, 4.0, 0.0);
        const double percents[] = {set.ratioPercent,         set.fPercent,         set.best[0].ratioPercent,
                                   set.best[0].fPercent,     set.best[1].ratioPercent, set.best[1].fPercent};
        // Levels are compared with thresholds, and a NaN would make each such comparison false, so
        // even a division by zero has to end as a number from 0 to 100.
        for (double p : percents) {
            EXPECT_TRUE(std::isfinite(p)) << value;
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 100.0);
        }
        EXPECT_EQ(set.fPercent, 0.0) << value;   // d / 0: infinite, or undefined when d is 0
        EXPECT_EQ(set.best[0].fPercent, 0.0) << value;
    }
    // At 2.0 the best norm is 0 and the next, for 1 or 3, is 1. The ratio 1 / 0 is infinite and
    // rates 100.
    EXPECT_EQ(SearchedSet(1.0, 2.0, 4.0, 0.0).ratioPercent, 100.0);   // R1 / 0
}

// ---------------------------------------------------------------------------
// Exclusion search

long Binomial(int g, int s)
{
    // Multiplying before dividing keeps each division exact, since c is itself a binomial
    // coefficient after each step. For g = 14 and s = 2 it runs 13 / 1 = 13, then 13 * 14 / 2 =
    // 91.
    long c = 1;
    for (int k = 1; k <= s; ++k)
        c = c * (g - s + k) / k;
    return c;
}

TEST(AmbiguityExclusionSearch, FourteenCandidatesTrySizesOneToThreeThenElevenToThirteen)
{
    const int g = 14;
    std::map<int, long> tried;
    std::vector<int> previous;
    bool ordered = true;
    long calls = 0;
    double best = 50.0;
    const SubsetRating rate = [&](std::span<const int> subset) -> std::optional<double> {
        const std::vector<int> current(subset.begin(), subset.end());
        // Order is compared only between neighbours of equal size, so the first subset of a new
        // size is exempt. The comparison is strict, which also rules out the same subset twice in
        // a row.
        if (current.size() == previous.size())
            ordered = ordered && std::lexicographical_compare(previous.begin(), previous.end(), current.begin(),
                                                              current.end());
        previous = current;
        ++tried[static_cast<int>(current.size())];
        ++calls;
        return 10.0;
    };
    // Each rating of 10 stays below the starting 50, so no subset is accepted: the result is empty
    // and best keeps its value. No rating ends the search early either, so the counts show its
    // full extent.
    EXPECT_TRUE(SearchExclusion(g, best, rate).empty());
    EXPECT_EQ(best, 50.0);
    std::map<int, long> expected;
    // Sizes 4 to 10 are left out for 14 candidates; size 7 alone would add 3432 combinations.
    for (int s : {1, 2, 3, 11, 12, 13})
        expected[s] = Binomial(g, s);
    EXPECT_EQ(tried, expected);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(calls, 14 + 91 + 364 + 364 + 91 + 14);
}

TEST(AmbiguityExclusionSearch, SmallGroupsTryEverySize)
{
    for (int g = 1; g <= 9; ++g) {   // at most C(9, 4) = 126 combinations a size
        std::map<int, long> tried;
        double best = 0.0;
        SearchExclusion(g, best, [&](std::span<const int> s) -> std::optional<double> {
            ++tried[static_cast<int>(s.size())];
            return std::nullopt;
        });
        std::map<int, long> expected;
        // The whole group is not offered as a subset, so a group of one makes no call. Subsets
        // without a rating leave best untouched.
        for (int s = 1; s < g; ++s)
            expected[s] = Binomial(g, s);
        EXPECT_EQ(tried, expected) << g;
        EXPECT_EQ(best, 0.0);
    }
}

TEST(AmbiguityExclusionSearch, KeepsTheHighestAndStopsAbovePassLevel)
{
    // Ratings rise with the subset's first member; {3} is the first to pass.
    long calls = 0;
    double best = 60.0;
    const auto rating = [&](std::span<const int> s) -> std::optional<double> {
        ++calls;
        // Subsets {0}, {1} and {2} rate 70, 71 and 72, each better than the last but below the
        // pass level. {3} passes, so {4}, {5} and the larger sizes are not rated and the call
        // count stays at 4.
        if (s.size() == 1 && s[0] == 3)
            return 99.9995;
        return s.size() == 1 ? std::optional<double>(70.0 + s[0]) : std::optional<double>(99.0);
    };
    EXPECT_EQ(SearchExclusion(6, best, rating), std::vector<int>({3}));
    EXPECT_EQ(best, 99.9995);
    EXPECT_EQ(calls, 4);

    // Without a pass, the highest rating over all sizes is kept.
    best = 60.0;
    calls = 0;
    const auto noPass = [&](std::span<const int> s) -> std::optional<double> {
        ++calls;
        return s.size() == 2 && s[0] == 1 && s[1] == 4 ? 99.5 : 80.0;
    };
    EXPECT_EQ(SearchExclusion(6, best, noPass), std::vector<int>({1, 4}));
    EXPECT_EQ(best, 99.5);
    // 99.5 is the best rating but does not exceed 99.999, so the search continues through sizes 1
    // to 5. That makes 2^6 subsets less the empty and the full one, 62 calls.
    EXPECT_EQ(calls, (1L << 6) - 2);
}

// ---------------------------------------------------------------------------
// A network state for the validation: groups are files; the caller's arrays
// live here.

struct Network {
    std::vector<std::unique_ptr<EliminatedParameter>> eliminated;
    // Positions in the list of eliminated records, in the order in which the selection walks them.
    std::vector<int32_t> boundaries;
    // Group of each parameter, indexed by parameter number.
    std::vector<int32_t> groupOf;
    // Validation index of each parameter, which is its row in Q, X and the states; -1 marks a
    // parameter that is not validated.
    std::vector<int32_t> indexOf;
    // Degrees of freedom and, below, residual sums, both indexed by group. A fix adds to the
    // entries of its group.
    std::vector<double> dof;
    std::vector<double> omega;

    // The order here has to match the fields of ValidationNetwork. Changes to dof and omega write
    // through to this object, so it must outlive the validation that uses the view.
    ValidationNetwork View() { return {eliminated, boundaries, groupOf, indexOf, dof, omega}; }

    void AddRecord(int32_t parameter, const std::vector<int32_t>& listed)
    {
        auto record = std::make_unique<EliminatedParameter>(static_cast<int32_t>(listed.size()));
        record->parameter = parameter;
        record->indices = listed;
        // The extra -1 makes the index list one longer than the dimension given to the
        // constructor.
        record->indices.push_back(-1);
        eliminated.push_back(std::move(record));
    }
};

std::vector<int> Candidates(const AmbiguityValidation& v)
{
    std::vector<int> c;
    for (int i = 0; i < v.n; ++i)
        if (v.state[i] == AmbiguityState::Candidate)
            c.push_back(i);
    return c;
}

TEST(AmbiguityGroupSelection, WalksGroupsOfEachRecordForTwoRounds)
{
    Network net;
    // Parameters 0..5; 4 is not validated.  Files 0 and 1.
    net.groupOf = {0, 0, 1, 1, 0, 1};
    net.indexOf = {0, 1, 2, 3, -1, 4};
    net.dof = {5.0, 5.0};
    net.omega = {1.0, 1.0};
    // This record covers parameters 2, 0 and 4. Parameter 4 has validation index -1, so group 0
    // gets only ambiguity 0 from it.
    net.AddRecord(2, {0, 4});      // groups 1 and 0
    net.AddRecord(1, {3, 5});      // groups 0 and 1
    net.boundaries = {0, 1};
    AmbiguityValidation v(net.View(), 5);
    std::fill(v.state.begin(), v.state.end(), AmbiguityState::Candidate);

    struct Step {
        int round, group;
        std::vector<int> candidates;
    };
    // Groups come in ascending order within a record, so group 0 leads although the first record's
    // own parameter is in group 1. The second record yields ambiguity 1, then 3 and 4 for
    // parameters 3 and 5. Round 1 repeats the same walk.
    const std::vector<Step> expected = {
        {0, 0, {0}}, {0, 1, {2}}, {0, 0, {1}}, {0, 1, {3, 4}},
        {1, 0, {0}}, {1, 1, {2}}, {1, 0, {1}}, {1, 1, {3, 4}},
    };
    // The limit of 20 turns a selection that does not end into a failed test instead of a hang.
    std::size_t k = 0;
    for (; k < 20 && v.SelectNextGroup(); ++k) {
        ASSERT_LT(k, expected.size());
        EXPECT_EQ(v.round, expected[k].round) << k;
        EXPECT_EQ(v.group, expected[k].group) << k;
        EXPECT_EQ(Candidates(v), expected[k].candidates) << k;
        for (int i = 0; i < v.n; ++i)
            EXPECT_TRUE(v.state[i] == AmbiguityState::Candidate || v.state[i] == AmbiguityState::Excluded) << k;
        // Selecting a group sets the other candidates aside as Excluded. They have to be
        // candidates again for the next step: ambiguity 2 is set aside in the first step and is
        // the only candidate of the second.
        v.RestoreExcluded();
    }
    EXPECT_EQ(k, expected.size());
    // After two rounds the group is reset, and further calls keep returning false instead of
    // starting over.
    EXPECT_EQ(v.group, AmbiguityValidation::kNoGroup);
    EXPECT_FALSE(v.SelectNextGroup());
}

TEST(AmbiguityGroupSelection, RecordBeyondTheListStartsANewRound)
{
    Network net;
    net.groupOf = {0, 1};
    net.indexOf = {0, 1};
    net.dof = {1.0, 1.0};
    net.omega = {1.0, 1.0};
    net.AddRecord(0, {1});
    net.boundaries = {0, 7, 0};   // 7: no such record
    AmbiguityValidation v(net.View(), 2);
    std::fill(v.state.begin(), v.state.end(), AmbiguityState::Candidate);
    std::vector<std::pair<int, int>> seen;
    for (int k = 0; k < 20 && v.SelectNextGroup(); ++k) {
        seen.emplace_back(v.round, v.group);
        v.RestoreExcluded();
    }
    // The entry 7 ends the round, so the last 0 is not reached. If 7 were merely skipped, each
    // round would visit record 0 twice and give eight steps instead of four.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    EXPECT_EQ(seen, expected);
}

TEST(AmbiguityGroupSelection, FixedAmbiguitiesAndBadIndicesAreSkipped)
{
    Network net;
    // Parameter 1 is fixed; 2 has a group without statistics; 3 a validation
    // index beyond n; 9 is beyond the tables.
    net.groupOf = {0, 0, 5, 0};
    net.indexOf = {0, 1, 2, 7};
    net.dof = {1.0};
    net.omega = {1.0};
    // Of the five parameters this record covers, only parameter 0 is usable, so group 0 is
    // selected with a single candidate.
    net.AddRecord(1, {2, 3, 9, 0});
    net.boundaries = {0};
    AmbiguityValidation v(net.View(), 3);
    v.state = {AmbiguityState::Candidate, AmbiguityState::Fixed, AmbiguityState::Candidate};
    ASSERT_TRUE(v.SelectNextGroup());
    EXPECT_EQ(v.group, 0);
    // Setting aside applies to candidates only: ambiguity 2 becomes Excluded, while ambiguity 1
    // keeps its Fixed state.
    EXPECT_EQ(v.state, (std::vector<AmbiguityState>{AmbiguityState::Candidate, AmbiguityState::Fixed,
                                                    AmbiguityState::Excluded}));

    Network empty;
    // With no ambiguities there is no group, so the very first call returns false.
    AmbiguityValidation none(empty.View(), 0);
    EXPECT_FALSE(none.SelectNextGroup());
}

// ---------------------------------------------------------------------------
// FixSubset

// Inverse of a 2 x 2 matrix, written out.
std::array<double, 4> Inverse2(double a, double b, double c, double d)
{
    // Needs a non-zero determinant; for the block used below it is 0.40 * 0.60 - 0.12^2 = 0.2256.
    const double det = a * d - b * c;
    return {d / det, -b / det, -c / det, a / det};
}

TEST(AmbiguityFixSubset, ConditionsTheOthersAndZeroesTheFixed)
{
    Network net;
    net.dof = {10.0};
    net.omega = {2.0};
    AmbiguityValidation v(net.View(), 4);
    // No selection runs in this test, so the group is set by hand; FixSubset credits its degrees
    // of freedom and residual sum to this group.
    v.group = 0;
    const std::vector<double> q = {
        0.50, 0.10, 0.05, 0.20,   //
        0.10, 0.40, 0.08, 0.12,   //
        0.05, 0.08, 0.30, 0.06,   //
        0.20, 0.12, 0.06, 0.60,
    };
    v.Q = Packed(4, q);
    const std::vector<double> x = {0.31, 3.12, -0.44, -1.83};
    v.X = Column(x);
    v.Meas = Column({4.0, 6.0, 3.0, 0.5});
    v.state = {AmbiguityState::Excluded, AmbiguityState::Candidate, AmbiguityState::Excluded,
               AmbiguityState::Candidate};
    const std::vector<int> cand = {1, 3};
    const std::vector<int> others = {0, 2};
    // The integers follow the order of cand: 3 belongs to ambiguity 1 and -2 to ambiguity 3.
    const std::vector<double> z = {3.0, -2.0};
    ASSERT_TRUE(v.FixSubset(Column(z), cand, others));

    // The expected values are formed from q and x, the copies made before the call, because
    // FixSubset overwrites v.Q and v.X.
    const auto Qat = [&](int i, int j) { return q[static_cast<std::size_t>(i) * 4 + j]; };
    const auto inv = Inverse2(Qat(1, 1), Qat(1, 3), Qat(3, 1), Qat(3, 3));
    // gain = Q12 Q22^-1, rows the others.
    double gain[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            gain[r][c] = Qat(others[r], cand[0]) * inv[0 * 2 + c] + Qat(others[r], cand[1]) * inv[1 * 2 + c];
    // Distances of the floats from their integers, 0.12 and 0.17. They shift the ambiguities that
    // stay float through the gain.
    const double dx[2] = {x[1] - z[0], x[3] - z[1]};
    for (int r = 0; r < 2; ++r)
        EXPECT_NEAR(v.X.At(others[r], 0), x[others[r]] - (gain[r][0] * dx[0] + gain[r][1] * dx[1]), 1e-12);
    EXPECT_EQ(v.X.At(1, 0), 3.0);
    EXPECT_EQ(v.X.At(3, 0), -2.0);
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s) {
            // The usual conditional covariance, Q11 - Q12 Q22^-1 Q21: knowing the fixed
            // ambiguities lowers the variance of the others.
            const double reduction = gain[r][0] * Qat(others[s], cand[0]) + gain[r][1] * Qat(others[s], cand[1]);
            EXPECT_NEAR(v.Q.At(others[r], others[s]), Qat(others[r], others[s]) - reduction, 1e-12);
        }
    // A fixed ambiguity is treated as known exactly. Its zero rows and columns keep it from
    // influencing a later fix through old correlations.
    for (int f : cand)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(v.Q.At(f, j), 0.0) << f << " " << j;
    EXPECT_EQ(v.state[1], AmbiguityState::Fixed);
    EXPECT_EQ(v.state[3], AmbiguityState::Fixed);
    // FixSubset leaves ambiguities outside the subset as they were; returning them to Candidate is
    // the job of RestoreExcluded.
    EXPECT_EQ(v.state[0], AmbiguityState::Excluded);
    // Each fixed ambiguity adds one degree of freedom, 10 + 2 here.
    EXPECT_EQ(net.dof[0], 12.0);
    // Ambiguity 3 has half a measurement: its misfit counts half.
    const double w[2] = {dx[0], dx[1] * 0.5};
    // The weighted misfit is measured with the inverse covariance from before the fix. The weight
    // enters only this sum; the shift of the other floats above uses the full distances. Ambiguity
    // 1 has six measurements and still counts just once.
    const double quad = w[0] * (inv[0] * w[0] + inv[1] * w[1]) + w[1] * (inv[2] * w[0] + inv[3] * w[1]);
    EXPECT_NEAR(net.omega[0], 2.0 + quad, 1e-12);
}

TEST(AmbiguityFixSubset, CovarianceNotPositiveDefiniteFixesNothing)
{
    Network net;
    net.dof = {10.0};
    net.omega = {2.0};
    AmbiguityValidation v(net.View(), 3);
    v.group = 0;
    const std::vector<double> q = {
        0.5, 0.1, 0.1,   //
        0.1, 1.0, 2.0,   //
        0.1, 2.0, 1.0,   // the block of 1 and 2 is indefinite
    };
    v.Q = Packed(3, q);
    v.X = Column({0.2, 1.4, 2.6});
    v.Meas = Column({1.0, 1.0, 1.0});
    v.state = {AmbiguityState::Excluded, AmbiguityState::Candidate, AmbiguityState::Candidate};
    // Copies taken before the call show that a refused fix leaves no partial result: the block has
    // determinant 1 - 4 = -3, and its inversion must fail before anything is written.
    const Matrix Q0 = v.Q;
    const Matrix X0 = v.X;
    const auto states = v.state;
    EXPECT_FALSE(v.FixSubset(Column({1.0, 3.0}), std::vector<int>{1, 2}, std::vector<int>{0}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.X.At(i, 0), X0.At(i, 0));
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(v.Q.At(i, j), Q0.At(i, j));
    }
    EXPECT_EQ(v.state, states);
    EXPECT_EQ(net.dof[0], 10.0);
    EXPECT_EQ(net.omega[0], 2.0);

    // A fixed vector of the wrong length, or an index beyond n, is refused.
    EXPECT_FALSE(v.FixSubset(Column({1.0}), std::vector<int>{1, 2}, std::vector<int>{0}));
    // With n = 3 the highest valid index is 2, so 3 is refused although the length now matches.
    EXPECT_FALSE(v.FixSubset(Column({1.0}), std::vector<int>{3}, std::vector<int>{0}));
}

// ---------------------------------------------------------------------------
// The whole validation

struct Problem {
    Network net;
    // Full n x n covariance, row by row. It starts at zero, so a test fills it in before
    // validating.
    std::vector<double> covariance;
    // Float values going in; after a run the fixed entries hold their integers and the others
    // their float values.
    std::vector<double> floats;
    std::vector<double> measurements;
    std::vector<AmbiguityState> states;

    // One file (group 0) whose ambiguities 0 .. n - 1 are parameters 0 .. n - 1,
    // eliminated together.
    Problem(int n, double dof, double omega)
        : covariance(static_cast<std::size_t>(n) * n), floats(n), measurements(n, 10.0),
          states(n, AmbiguityState::Candidate)
    {
        net.dof = {dof};
        net.omega = {omega};
        for (int i = 0; i < n; ++i) {
            net.groupOf.push_back(0);
            net.indexOf.push_back(i);
        }
        // Parameter 0 owns the record and the others are listed in it, so one record covers the
        // whole file. For n = 1 the list is empty.
        std::vector<int32_t> listed;
        for (int i = 1; i < n; ++i)
            listed.push_back(i);
        net.AddRecord(0, listed);
        net.boundaries = {0};
    }

    // percent works in both directions: it carries the covariance scale in and a test level out.
    // The return value is the number of ambiguities left float, or -1 for input that is refused.
    int Validate(double& percent)
    {
        return ValidateAmbiguities(net.View(), covariance, floats, measurements, static_cast<int>(floats.size()), 0,
                                   percent, states);
    }
};

TEST(AmbiguityValidationRun, WellDeterminedGroupIsFixed)
{
    Problem p(3, 20.0, 10.0);
    p.covariance = {0.0025, 0.0005, 0.0, 0.0005, 0.0025, 0.0005, 0.0, 0.0005, 0.0025};
    p.floats = {0.02, -0.03, 1.01};
    double percent = 1.0;   // the scale
    EXPECT_EQ(p.Validate(percent), 0);
    EXPECT_EQ(p.floats, (std::vector<double>{0.0, 0.0, 1.0}));
    EXPECT_EQ(p.states, std::vector<AmbiguityState>(3, AmbiguityState::Fixed));
    EXPECT_GE(percent, 95.0);
    EXPECT_LE(percent, 100.0);
    // One degree of freedom for each of the three fixes, 20 + 3. The floats are off their
    // integers, so their misfit also raises the residual sum.
    EXPECT_EQ(p.net.dof[0], 23.0);
    EXPECT_GT(p.net.omega[0], 10.0);
}

TEST(AmbiguityValidationRun, SecondRoundDropsTheResidualSum)
{
    // m = 1, f = 1: the ratio test at F = (omega + 0.81) / (omega + 0.01)
    // fails with omega = 100 and passes once omega is 0.
    Problem p(1, 1.0, 100.0);
    p.covariance = {1.0};
    // The float is 0.1 from 0 and 0.9 from 1. The first round has F = 100.81 / 100.01 and rates
    // about 50.2; without the residual sum F = 0.81 / 0.01 = 81, which rates about 98.8.
    p.floats = {0.1};
    double percent = 1.0;
    EXPECT_EQ(p.Validate(percent), 0);
    EXPECT_EQ(p.floats[0], 0.0);
    EXPECT_EQ(p.states[0], AmbiguityState::Fixed);
    const double x = 1.0 / ((100.0 + 0.81) / (100.0 + 0.01) + 1.0);
    EXPECT_NEAR(percent, 100.0 * std::max(x, 1.0 - x), 1e-8);   // the failed first round
    // The sum restarts from 0 in the second round, so only the misfit 0.1^2 / 1 remains, not
    // 100.01. The degrees of freedom are not reset and grow from 1 to 2.
    EXPECT_NEAR(p.net.omega[0], 0.01, 1e-12);
    EXPECT_EQ(p.net.dof[0], 2.0);
}

TEST(AmbiguityValidationRun, UndecidableGroupStaysFloatAndTheRunEnds)
{
    Problem p(1, 4.0, 2.0);
    p.covariance = {0.01};
    p.floats = {0.5};
    double percent = 1.0;
    EXPECT_EQ(p.Validate(percent), 1);
    EXPECT_EQ(p.floats[0], 0.5);
    // An ambiguity that could not be fixed is returned as Candidate, not as Excluded.
    EXPECT_EQ(p.states[0], AmbiguityState::Candidate);
    EXPECT_NEAR(percent, 50.0, 1e-8);
    // The second round has cleared the residual sum even though nothing was fixed, while the
    // degrees of freedom keep their value.
    EXPECT_EQ(p.net.omega[0], 0.0);
    EXPECT_EQ(p.net.dof[0], 4.0);
}

TEST(AmbiguityValidationRun, ExcludesTheAmbiguityThatSpoilsTheTest)
{
    Problem p(3, 5.0, 1.0);
    p.covariance = {0.01, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0, 0.0, 0.01};
    // All three together have two equally near vectors, (0, 0, 0) and (0, 0, 1), and rate 50.
    // Ambiguities 0 and 1 alone have norms 0.13 and 94.13, a clear decision.
    p.floats = {0.02, -0.03, 0.5};
    double percent = 1.0;
    EXPECT_EQ(p.Validate(percent), 1);
    EXPECT_EQ(p.floats[0], 0.0);
    EXPECT_EQ(p.floats[1], 0.0);
    EXPECT_EQ(p.floats[2], 0.5);
    EXPECT_EQ(p.states, (std::vector<AmbiguityState>{AmbiguityState::Fixed, AmbiguityState::Fixed,
                                                     AmbiguityState::Candidate}));
    EXPECT_EQ(p.net.dof[0], 7.0);
}

TEST(AmbiguityValidationRun, FixesCorrelatedFloatsAcrossGroups)
{
    // File 0 holds ambiguity 0, file 1 ambiguity 1, correlated.  File 0 is
    // fixed first; ambiguity 1 is conditioned on it before its own turn.
    Problem p(2, 30.0, 5.0);
    // Problem puts everything into group 0, so the groups and both statistics are replaced for two
    // files. The single record still covers both parameters, which lets both groups come up in the
    // same round.
    p.net.groupOf = {0, 1};
    p.net.dof = {30.0, 30.0};
    p.net.omega = {5.0, 5.0};
    const double q00 = 0.002, q01 = 0.0015, q11 = 0.003;
    p.covariance = {q00, q01, q01, q11};
    p.floats = {0.04, 0.05};
    double percent = 1.0;
    EXPECT_EQ(p.Validate(percent), 0);
    EXPECT_EQ(p.floats, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(p.states, std::vector<AmbiguityState>(2, AmbiguityState::Fixed));
    // Group 1's misfit was taken after conditioning on ambiguity 0 = 0.
    const double conditioned = 0.05 - q01 / q00 * 0.04;
    // Conditioning gives 0.05 - 0.75 * 0.04 = 0.02 with variance 0.001875, a misfit of about
    // 0.213. Taken without it, the misfit would be 0.05^2 / 0.003, about 0.833.
    const double variance = q11 - q01 * q01 / q00;
    EXPECT_NEAR(p.net.omega[1], 5.0 + conditioned * conditioned / variance, 1e-9);
    EXPECT_NEAR(p.net.omega[0], 5.0 + 0.04 * 0.04 / q00, 1e-9);
}

TEST(AmbiguityValidationRun, FailedInversionLeavesEverythingFloat)
{
    // Q is singular: the search still rates it (its inverse floors the
    // pivot), but the fix cannot invert it.
    Problem p(2, 1.0, 0.0);
    p.covariance = {1.0, 1.0, 1.0, 1.0};
    p.floats = {0.1, 0.1};
    {
        // This separate set shows that the rating alone would allow the fix, so the float result
        // below comes from the inversion and not from a low level.
        AmbiguityCandidateSet set(Packed(2, p.covariance), Column(p.floats), 1.0, 0.0);
        ASSERT_TRUE(set.Search());
        set.ComputeTestLevels();
        ASSERT_GE(set.ratioPercent, kFixLevel);   // so the fix is tried
    }
    double percent = 1.0;
    EXPECT_EQ(p.Validate(percent), 2);
    EXPECT_EQ(p.floats, (std::vector<double>{0.1, 0.1}));
    EXPECT_EQ(p.states, std::vector<AmbiguityState>(2, AmbiguityState::Candidate));
    EXPECT_EQ(p.net.dof[0], 1.0);
    EXPECT_EQ(p.net.omega[0], 0.0);
}

TEST(AmbiguityValidationRun, ScaleAndBadInput)
{
    // The caller's scale multiplies the covariance, and with it the misfit
    // a fix adds to the residual sum: 0.1^2 / (0.0025 * 4).
    Problem scaled(1, 1.0, 0.0);
    scaled.covariance = {0.0025};
    scaled.floats = {0.1};
    double scale = 4.0;
    EXPECT_EQ(scaled.Validate(scale), 0);
    // Left unscaled, the same float would add 0.01 / 0.0025 = 4.
    EXPECT_NEAR(scaled.net.omega[0], 1.0, 1e-12);

    Problem shortArrays(2, 1.0, 1.0);
    // Two ambiguities need four covariance values. With three the run is refused, and the scale
    // keeps its value instead of being replaced by a level.
    shortArrays.covariance.resize(3);
    double s = 1.0;
    EXPECT_EQ(shortArrays.Validate(s), -1);
    EXPECT_EQ(s, 1.0);

    // Without eliminated parameters there are no groups: nothing is fixed.
    Problem noGroups(2, 1.0, 1.0);
    // The boundary list still names record 0, which is now beyond the end, so the selection finds
    // no group.
    noGroups.net.eliminated.clear();
    noGroups.covariance = {0.0025, 0.0, 0.0, 0.0025};
    noGroups.floats = {0.01, 0.02};
    double t = 1.0;
    EXPECT_EQ(noGroups.Validate(t), 2);
    EXPECT_EQ(noGroups.floats, (std::vector<double>{0.01, 0.02}));
}

} // namespace

}  // namespace session_ambiguity_validation_tests
