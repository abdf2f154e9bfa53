/*
 * Checks the integer bookkeeping of resolved ambiguities: rows of integer coefficients over
 * satellite keys, each row with a known value. Small hand-made bases test single operations
 * against exact results, while random bases built from simulated ambiguities test that row values
 * stay true and that normalisation keeps the lattice. The same random bases then go through the
 * integer transform, which must be unimodular and still contain the basis rows. The last tests
 * cover capacity limits, merging into references and the writing of fixed rows into a filter
 * state, which takes its transform, search sets and working state from the shared workspace. Keys
 * are the slot for L1 and the slot plus 96 for L2 throughout.
 */
#include "filter/ambiguity_basis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "filter/kf_state.h"
#include "filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace filter_ambiguity_basis_tests {

namespace {

using Row = std::vector<int>;

SvSet Set(std::initializer_list<int> slots) {
    SvSet s{};
    for (int v : slots) s.Set(static_cast<std::uint16_t>(v));
    return s;
}

// Compares membership slot by slot over slots 0 to 127, so a failure depends only on which
// satellites are in the sets.
bool SameSet(const SvSet& a, const SvSet& b) {
    for (int i = 0; i < 128; ++i)
        if (a.Test(static_cast<std::uint16_t>(i)) != b.Test(static_cast<std::uint16_t>(i))) return false;
    return true;
}

// Fills only keys, rows and values; references, base sets and pivot sets keep their defaults, so a
// test that needs them sets them afterwards. Each row must have at least as many entries as there
// are keys, and values must have one entry per row.
AmbiguityBasis Make(std::vector<int> keys, std::vector<Row> rows, std::vector<double> values) {
    AmbiguityBasis b;
    b.keyCount = static_cast<std::uint32_t>(keys.size());
    for (std::size_t c = 0; c < keys.size(); ++c) b.keys[c] = keys[c];
    b.rowCount = static_cast<std::uint32_t>(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < keys.size(); ++c) b.rows[r][c] = rows[r][c];
        b.values[r] = values[r];
    }
    return b;
}

::testing::AssertionResult Holds(const AmbiguityBasis& b, std::vector<int> keys, std::vector<Row> rows,
                                 std::vector<double> values) {
    // The counts are compared first because the loops below index by the expected sizes. Order
    // matters too: the same keys or rows in another order count as a mismatch, which lets tests
    // pin down where a column ends up after a removal.
    if (b.keyCount != keys.size() || b.rowCount != rows.size())
        return ::testing::AssertionFailure() << "counts " << b.keyCount << "/" << b.rowCount;
    for (std::size_t c = 0; c < keys.size(); ++c)
        if (b.keys[c] != keys[c]) return ::testing::AssertionFailure() << "key " << c << " = " << b.keys[c];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (std::fabs(b.values[r] - values[r]) > 1e-9)
            return ::testing::AssertionFailure() << "value " << r << " = " << b.values[r];
        for (std::size_t c = 0; c < keys.size(); ++c)
            if (b.rows[r][c] != rows[r][c])
                return ::testing::AssertionFailure() << "row " << r << " col " << c << " = " << b.rows[r][c];
    }
    return ::testing::AssertionSuccess();
}

// Two rows reduced on one column by the schoolbook Euclid: the larger
// coefficient loses truncated multiples of the smaller until one is zero.
void Euclid(Row& a, double& va, Row& b, double& vb, int column) {
    // With equal magnitudes the first row counts as the larger and is the one reduced to zero.
    // Each pass shrinks the larger coefficient to its remainder, so the loop ends with one row
    // holding the greatest common divisor up to sign, and the other holding zero.
    while (a[column] != 0 && b[column] != 0) {
        Row& big = std::abs(a[column]) >= std::abs(b[column]) ? a : b;
        Row& small = &big == &a ? b : a;
        double& vbig = &big == &a ? va : vb;
        // Taken as a copy, while the value of the larger row is a reference, since only that one
        // changes. The value must follow the same steps as the coefficients or the row would no
        // longer state a true equation.
        const double vsmall = &big == &a ? vb : va;
        const int q = big[column] / small[column];
        for (std::size_t k = 0; k < big.size(); ++k) big[k] -= q * small[k];
        vbig -= q * vsmall;
    }
}

// ------------------------------------------------------------------ operations

TEST(AmbiguityBasisOps, TableOfOperations) {
    // Worked through on column 0: 6 − 4 gives the first row (2, −2, 0) with value 20.5; then 4 −
    // 2·2 gives the second row (0, 7, −7) with value 40 − 41 = −1. The first row keeps its
    // coefficient, so row 0 is the expected pivot.
    Row a0 = {6, 1, -7}, a1 = {4, 3, -7};
    double v0 = 60.5, v1 = 40.0;
    Euclid(a0, v0, a1, v1, 0);
    const bool firstKeeps = a0[0] != 0;

    struct Case {
        std::string name;
        std::function<::testing::AssertionResult()> check;
    };
    const std::vector<Case> cases = {
        {"PivotRow (6, …) and (4, …)",
         [&] {
             AmbiguityBasis b = Make({2, 5, 9}, {{6, 1, -7}, {4, 3, -7}}, {60.5, 40.0});
             const std::uint32_t p = b.PivotRow(0);
             if (p != (firstKeeps ? 0u : 1u)) return ::testing::AssertionFailure() << "pivot row " << p;
             return Holds(b, {2, 5, 9}, {a0, a1}, {v0, v1});
         }},
        {"PivotRow of a column without coefficients",
         [] {
             // The basis has a single row with a zero in column 0, and the expected answer is 1,
             // the row count, which stands for "no pivot row".
             AmbiguityBasis b = Make({2, 5}, {{0, 1}}, {1.0});
             return b.PivotRow(0) == 1 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        {"RemoveKey of an all-zero column keeps every row",
         [] {
             // Removing column 1 moves the last column into the gap instead of shifting the rest,
             // so the keys become 2, 11, 9. Code that holds a column index across a removal must
             // therefore look it up again.
             AmbiguityBasis b = Make({2, 5, 9, 11}, {{1, 0, -1, 0}, {0, 0, 1, -1}}, {3.0, 4.0});
             b.RemoveKey(5);
             return Holds(b, {2, 11, 9}, {{1, 0, -1}, {0, -1, 1}}, {3.0, 4.0});
         }},
        {"RemoveKey eliminates a key through its pivot row",
         [] {
             // The rows say a − b = 3 and b − c = 4. Dropping b must combine them into a − c = 7,
             // so one row is given up together with the key and the remaining information
             // survives.
             AmbiguityBasis b = Make({2, 5, 9}, {{1, -1, 0}, {0, 1, -1}}, {3.0, 4.0});
             b.RemoveKey(5);
             return Holds(b, {2, 9}, {{1, -1}}, {7.0});
         }},
        {"removing the last column empties the rows",
         [] {
             AmbiguityBasis b = Make({2}, {{1}}, {1.0});
             b.RemoveColumn(0);
             return Holds(b, {}, {}, {});
         }},
        {"removing the last row drops every key",
         [] {
             // Without rows the keys carry no information, so both go as well and the basis ends
             // completely empty.
             AmbiguityBasis b = Make({2, 5}, {{1, -1}}, {1.0});
             b.RemoveRow(0);
             return Holds(b, {}, {}, {});
         }},
        {"SetReferences keeps and drops",
         [] {
             AmbiguityBasis b = Make({2, 5}, {{1, -1}}, {1.0});
             b.refGpsL1 = 5;    // has a key: kept
             b.refGlnL1 = 70;   // neither key nor base bit: dropped
             b.refGpsL2 = 7;    // base bit: kept
             b.refGlnL2 = 80;   // replaced
             b.baseL2.Set(7);
             // An argument of −1 offers no new reference: the old one then stays only if its
             // satellite still has a key or a bit in the base set of that band. A real slot, here
             // 81, replaces the old reference outright. The arguments run GPS L1, GLONASS L1, GPS
             // L2, GLONASS L2.
             b.SetReferences(-1, -1, -1, 81);
             const bool ok = b.refGpsL1 == 5 && b.refGlnL1 == -1 && b.refGpsL2 == 7 && b.refGlnL2 == 81 &&
                             b.keyCount == 2 && b.dirty == 0;
             return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        {"SetL2Reference adds the key at slot + 96",
         [] {
             AmbiguityBasis b;
             // Slot 70 lands in the GLONASS reference, not the GPS one, and its key is 70 + 96 =
             // 166. The basis is marked dirty because its contents changed.
             const std::uint32_t c = b.SetL2Reference(70);
             const bool ok = c == 0 && b.keys[0] == 166 && b.refGlnL2 == 70 && b.dirty == 1;
             return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        {"CheckReferences of a complete and an incomplete basis",
         [] {
             // Two independent rows over three keys fix every difference between them, which makes
             // the basis complete: all three keys are reported along with base satellite 30, and
             // the dirty mark is cleared.
             AmbiguityBasis b = Make({2, 5, 9}, {{1, -1, 0}, {0, 1, -1}}, {3.0, 4.0});
             b.refGpsL1 = 9;
             b.baseL1.Set(30);
             b.dirty = 1;
             SvSet o1, o2;
             b.CheckReferences(&o1, &o2);
             const bool complete = SameSet(o1, Set({2, 5, 9, 30})) && !o2.Any() && b.dirty == 0;
             // The third row is all zero, so the row count alone would suggest a complete basis
             // for four keys. Only two rows are independent, and the expected result is just the
             // base set.
             AmbiguityBasis c = Make({2, 5, 9, 11}, {{1, -1, 0, 0}, {0, 1, -1, 0}, {0, 0, 0, 0}}, {3.0, 4.0, 0.0});
             c.rows[0][3] = 1;  // a − b + d: one key short of complete
             c.refGpsL1 = 9;
             c.baseL1.Set(30);
             c.dirty = 1;
             c.CheckReferences(&o1, &o2);
             const bool incomplete = SameSet(o1, Set({30})) && !o2.Any();
             return complete && incomplete ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        {"CountUnresolved without and with a pivot",
         [] {
             AmbiguityBasis b;
             SvSet l1 = Set({2, 5}), l2{};
             // With no pivot satellites at all the count is 0 even though two satellites are
             // passed in.
             const int none = b.CountUnresolved(&l1, &l2, 4);
             b.pivotL1 = Set({5, 9});
             // The set is filled again because the call writes its answer back into it. Of 2, 5
             // and 7 only 5 is a pivot, so 2 and 7 remain and the count is 2.
             l1 = Set({2, 5, 7});
             const int two = b.CountUnresolved(&l1, &l2, 4);
             const bool ok = none == 0 && two == 2 && SameSet(l1, Set({2, 7}));
             return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << none << " " << two;
         }},
        {"GetUnresolved classifies",
         [] {
             AmbiguityBasis b;
             b.pivotL1 = Set({1, 2, 3});
             b.pivotL2 = Set({2, 4});
             // Slot 6 is asked for on L1 but also skipped, so it appears in no output. Slots 1 and
             // 3 are resolved on L1 and open on L2, slot 4 the other way round, slot 5 is open on
             // both, and slot 2 is resolved on both without being asked for.
             const SvSet skip1 = Set({6}), skip2{}, l1 = Set({1, 4, 5, 6}), l2 = Set({1, 3, 5});
             SvSet only, half, open;
             b.GetUnresolved(&skip1, &skip2, &l1, &l2, &only, &half, &open);
             // A = {4, 5}, B = {1, 3, 5}: half = {1, 3} ∪ {4}.
             const bool ok = SameSet(half, Set({1, 3, 4})) && SameSet(open, Set({5})) && SameSet(only, Set({2}));
             return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check()) << c.name;
}

TEST(AmbiguityBasisOps, ExtendedGcdSatisfiesBezout) {
    const int pairs[][2] = {{2, 3}, {0, 7}, {7, 0}, {9, 9}, {240, 46}, {46, 240}, {1, 1}, {0, 0}, {1 << 20, 3 * 5 * 7}};
    for (const auto& p : pairs) {
        int x = 0, y = 0;
        const int g = ExtendedGcd(p[0], p[1], &x, &y);
        EXPECT_EQ(g, std::gcd(p[0], p[1])) << p[0] << "," << p[1];
        // The products are formed in 64 bits so that the check itself cannot overflow, whatever
        // int coefficients come back.
        EXPECT_EQ(std::int64_t{p[0]} * x + std::int64_t{p[1]} * y, g) << p[0] << "," << p[1];
    }
    // Bezout coefficients are not unique: (2, −1) would also solve 2x + 3y = 1. This pins the pair
    // (−1, 1), on which the exact second row of a transform such as the worked example below
    // depends.
    int x = 5, y = 5;
    EXPECT_EQ(ExtendedGcd(2, 3, &x, &y), 1);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(ExtendedGcd(-4, 6, &x, &y), -1);
    EXPECT_EQ(ExtendedGcd(4, -6, &x, &y), -1);
}

// ------------------------------------------------------------------ normalisation

TEST(AmbiguityBasisNormalize, CasesOfTheRules) {
    struct Case {
        std::string name;
        AmbiguityBasis in;
        std::vector<int> keys;
        std::vector<Row> rows;
        std::vector<double> values;
        SvSet pivotL1;
        int refGpsL1;
    };
    // The two inputs without rows differ only in the base bit. With slot 40 in the base set the
    // reference 5 must survive and 40 counts as a pivot; without it the reference is dropped to
    // −1.
    AmbiguityBasis noRowsWithBase = Make({2, 5}, {}, {});
    noRowsWithBase.refGpsL1 = 5;
    noRowsWithBase.baseL1.Set(40);
    AmbiguityBasis noRows = Make({2, 5}, {}, {});
    noRows.refGpsL1 = 5;
    AmbiguityBasis chain = Make({3, 5, 9}, {{1, -1, 0}, {0, 1, -1}}, {4.0, -2.0});
    chain.refGpsL1 = 9;
    // Dividing (2, −2) by its common factor turns 4.02 into 2.01, which is near an integer and
    // kept unrounded, whereas 4.2 becomes 2.1 and the row is discarded. In the single-key case, 70
    // is alone in GLONASS L1 and 100 is alone in L2 as slot 4, so both columns go while the two L1
    // keys stay.
    const std::vector<Case> cases = {
        {"common factor, value near an integer", Make({3, 5}, {{2, -2}}, {4.02}), {3, 5}, {{1, -1}}, {2.01},
         Set({3, 5}), 5},
        {"common factor, value off an integer", Make({3, 5}, {{2, -2}}, {4.2}), {}, {}, {}, SvSet{}, -1},
        {"single coefficient 3 and value 6", Make({3, 5}, {{3, 0}, {1, 1}}, {6.0, 5.0}), {3}, {{1}}, {2.0},
         Set({3, 5}), 5},
        {"single-key groups go, last column included",
         Make({3, 70, 5, 100}, {{1, 1, -1, 1}}, {7.0}), {3, 5}, {{1, -1}}, {7.0}, Set({3, 5}), 5},
        {"keys without rows, base set kept", noRowsWithBase, {}, {}, {}, Set({40}), 5},
        {"keys without rows", noRows, {}, {}, {}, SvSet{}, -1},
        {"a − b and b − r stay", chain, {3, 5, 9}, {{1, -1, 0}, {0, 1, -1}}, {4.0, -2.0}, Set({3, 5, 9}), 9},
    };
    // Each case is copied because Normalize works in place and the table is const.
    for (Case c : cases) {
        c.in.Normalize();
        EXPECT_TRUE(Holds(c.in, c.keys, c.rows, c.values)) << c.name;
        EXPECT_TRUE(SameSet(c.in.pivotL1, c.pivotL1)) << c.name;
        EXPECT_EQ(c.in.refGpsL1, c.refGpsL1) << c.name;
    }
}

// Single-difference ambiguities (rover − base, cycles) of the simulator, by
// key: GPS slot for L1, slot + 96 for L2.
std::map<int, std::int64_t> SimulatedAmbiguities() {
    // The simulation runs once, on the first call, and later tests share the stored map.
    static const std::map<int, std::int64_t> cached = [] {
        sim::ScenarioConfig s;
        s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
        s.start = GpsTime(1590, 349200.0);
        s.epochs = 1;
        s.seed = 11;
        sim::ReceiverConfig base, rover;
        const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
        for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = xyz[i];
        rover.position[0] += 1500.0;
        rover.name = "ROVR";
        sim::ReceiverSimulator simulator(s, {base, rover});
        std::map<int, std::int64_t> out;
        for (const sim::SatTruth& r : simulator.Truth(1, 0).sats)
            for (const sim::SatTruth& b : simulator.Truth(0, 0).sats)
                if (r.sat == b.sat && r.sat <= 32) {
                    // Satellite numbers start at 1 and slots at 0, so satellite 7 fills keys 6 and
                    // 102. Only satellites seen by both receivers get an entry, since a single
                    // difference needs both.
                    out[r.sat - 1] = r.ambiguity[0] - b.ambiguity[0];
                    out[r.sat - 1 + 96] = r.ambiguity[1] - b.ambiguity[1];
                }
        return out;
    }();
    return cached;
}

double Apply(const AmbiguityBasis& b, std::uint32_t r, const std::map<int, std::int64_t>& n) {
    double sum = 0;
    // Looking up a key that the simulation did not produce throws, so a stray key ends the test
    // instead of counting as zero.
    for (std::uint32_t c = 0; c < b.keyCount; ++c) sum += static_cast<double>(b.rows[r][c]) * n.at(b.keys[c]);
    return sum;
}

::testing::AssertionResult ValuesMatch(const AmbiguityBasis& b, const std::map<int, std::int64_t>& n) {
    // Exact comparison is sound here because all terms are integers small enough for a double to
    // hold without rounding.
    for (std::uint32_t r = 0; r < b.rowCount; ++r)
        if (b.values[r] != Apply(b, r, n))
            return ::testing::AssertionFailure() << "row " << r << ": " << b.values[r] << " vs " << Apply(b, r, n);
    return ::testing::AssertionSuccess();
}

// Row-style Hermite normal form over key-indexed columns (the textbook
// column-by-column Euclid with the entries above each pivot reduced to
// 0 ≤ a < pivot).
std::vector<std::vector<long long>> Hermite(const AmbiguityBasis& b) {
    std::vector<std::vector<long long>> m;
    for (std::uint32_t r = 0; r < b.rowCount; ++r) {
        // Columns are placed by key and not by their position in the basis. Two bases that span
        // the same lattice then give the same matrix even if their columns or rows were reordered.
        std::vector<long long> row(kBasisKeyLimit, 0);
        for (std::uint32_t c = 0; c < b.keyCount; ++c) row[b.keys[c]] = b.rows[r][c];
        m.push_back(row);
    }
    std::size_t top = 0;
    for (int c = 0; c < kBasisKeyLimit && top < m.size(); ++c) {
        for (;;) {
            // The row count serves as "none found yet". Choosing the smallest nonzero entry as
            // pivot makes the remainders shrink with each pass.
            std::size_t p = m.size();
            for (std::size_t i = top; i < m.size(); ++i)
                if (m[i][c] != 0 && (p == m.size() || std::llabs(m[i][c]) < std::llabs(m[p][c]))) p = i;
            if (p == m.size()) break;
            bool done = true;
            for (std::size_t i = top; i < m.size(); ++i) {
                if (i == p || m[i][c] == 0) continue;
                const long long q = m[i][c] / m[p][c];
                for (int k = 0; k < kBasisKeyLimit; ++k) m[i][k] -= q * m[p][k];
                done = done && m[i][c] == 0;
            }
            // A remainder is still left in the column, so a smaller pivot is chosen and the pass
            // repeats. With entries 6 and 4, the first pass leaves 2 and 4, and the second leaves
            // 2 and 0.
            if (!done) continue;
            std::swap(m[p], m[top]);
            if (m[top][c] < 0)
                for (auto& v : m[top]) v = -v;
            for (std::size_t i = 0; i < top; ++i) {
                // Integer division truncates towards zero, so a negative entry needs one step
                // more. For −3 over a pivot of 2, q starts at −1 with remainder −1, and becomes −2
                // with remainder 1, inside the required range.
                long long q = m[i][c] / m[top][c];
                if (m[i][c] - q * m[top][c] < 0) --q;
                for (int k = 0; k < kBasisKeyLimit; ++k) m[i][k] -= q * m[top][k];
            }
            ++top;
            break;
        }
    }
    // Rows from top on are zero by now; cutting them off makes dependent rows disappear, so bases
    // with different row counts can still compare equal.
    m.resize(top);
    return m;
}

// Random double-difference rows over GPS L1 and L2 groups with references,
// mixed by random unimodular steps, with a dependent and a doubled row:
// the lattice they span is saturated, so normalisation must keep it.
AmbiguityBasis RandomDdBasis(std::mt19937& rng, const std::map<int, std::int64_t>& n, int* refL1, int* refL2) {
    std::vector<int> l1, l2;
    // Splits the keys by band. Both bands must be present, because the last key of each shuffled
    // list becomes that band's reference and back() needs a non-empty list.
    for (const auto& [key, value] : n) (key < 96 ? l1 : l2).push_back(key);
    std::shuffle(l1.begin(), l1.end(), rng);
    std::shuffle(l2.begin(), l2.end(), rng);
    l1.resize(std::min<std::size_t>(l1.size(), 6));
    l2.resize(std::min<std::size_t>(l2.size(), 5));
    *refL1 = l1.back();
    *refL2 = l2.back() - 96;
    std::vector<int> keys = l1;
    keys.insert(keys.end(), l2.begin(), l2.end());
    std::vector<Row> rows;
    // The last key is the reference and gets no row of its own. Each other satellite is kept with
    // a chance of about two in three, so some keys end up in no row at all.
    for (std::size_t i = 0; i + 1 < l1.size(); ++i)
        if (rng() % 3 != 0) {
            Row r(keys.size(), 0);
            r[i] = 1, r[l1.size() - 1] = -1;
            rows.push_back(r);
        }
    for (std::size_t i = 0; i + 1 < l2.size(); ++i)
        if (rng() % 3 != 0) {
            Row r(keys.size(), 0);
            r[l1.size() + i] = 1, r[keys.size() - 1] = -1;
            rows.push_back(r);
        }
    // Few small steps: coefficients stay below 3^8 and the values exact.
    std::uniform_int_distribution<int> mu(-2, 2);
    for (int step = 0; step < 8 && rows.size() > 1; ++step) {
        const std::size_t i = rng() % rows.size(), j = rng() % rows.size();
        // Adding a multiple of a row to itself would scale it, and with m = −1 erase it, which
        // would change the lattice. Adding a multiple of a different row leaves the lattice as it
        // is.
        if (i == j) continue;
        const int m = mu(rng);
        for (std::size_t k = 0; k < keys.size(); ++k) rows[i][k] += m * rows[j][k];
    }
    if (rows.size() > 1) {
        Row dep(keys.size()), twice(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Both extra rows are integer combinations of rows already present, so they add
            // nothing to the lattice. Normalisation has to recognise the first as dependent and
            // must not take the doubled row in place of the original.
            dep[k] = 2 * rows[0][k] - rows[1][k];
            twice[k] = 2 * rows[1][k];
        }
        rows.push_back(dep);
        rows.push_back(twice);
    }
    std::vector<double> values;
    AmbiguityBasis b = Make(keys, rows, std::vector<double>(rows.size(), 0.0));
    // The values are computed from the finished rows, so each row is true for the simulated
    // ambiguities whatever mixing came before.
    for (std::uint32_t r = 0; r < b.rowCount; ++r) b.values[r] = Apply(b, r, n);
    b.refGpsL1 = *refL1;
    b.refGpsL2 = *refL2;
    return b;
}

TEST(AmbiguityBasisNormalize, KeepsTheLatticeAndTheTrueValues) {
    const auto n = SimulatedAmbiguities();
    ASSERT_GE(n.size(), 12u);
    std::mt19937 rng(17);
    for (int trial = 0; trial < 40; ++trial) {
        int refL1 = 0, refL2 = 0;
        AmbiguityBasis b = RandomDdBasis(rng, n, &refL1, &refL2);
        // The canonical form is taken before normalising, as the basis is changed in place and
        // equality of the two forms is what proves the lattice is unchanged.
        const auto before = Hermite(b);
        ASSERT_TRUE(ValuesMatch(b, n));
        b.Normalize();
        EXPECT_EQ(Hermite(b), before) << trial;
        EXPECT_TRUE(ValuesMatch(b, n)) << trial;

        // Fold two resolved satellites into their references, then drop a key.
        SvSet base1{}, base2{};
        // The loop stops as soon as the set has a member, so at most one satellite per band is
        // folded, and never the reference itself. Either set may stay empty if no such key is
        // left.
        for (std::uint32_t c = 0; c < b.keyCount && !base1.Any(); ++c)
            if (b.keys[c] < 96 && b.keys[c] != refL1) base1.Set(static_cast<std::uint16_t>(b.keys[c]));
        for (std::uint32_t c = 0; c < b.keyCount && !base2.Any(); ++c)
            if (b.keys[c] >= 96 && b.keys[c] != refL2 + 96) base2.Set(static_cast<std::uint16_t>(b.keys[c] - 96));
        // The merge takes ambiguities in an array indexed by key, so L2 values sit 96 places above
        // their slot.
        double value[kBasisKeyLimit] = {};
        for (const auto& [key, v] : n) value[key] = static_cast<double>(v);
        b.MergeIntoReference(&base1, &base2, value);
        EXPECT_TRUE(ValuesMatch(b, n)) << trial;
        for (std::uint32_t c = 0; c < b.keyCount; ++c) {
            const int k = b.keys[c];
            EXPECT_FALSE(k < 96 ? base1.Test(static_cast<std::uint16_t>(k)) : base2.Test(static_cast<std::uint16_t>(k - 96)));
        }
        if (b.keyCount > 0) {
            // Any remaining key may be drawn, a reference included. Removing it may cost a row,
            // but the rows left must stay true, both directly afterwards and after another
            // normalisation.
            b.RemoveKey(b.keys[rng() % b.keyCount]);
            EXPECT_TRUE(ValuesMatch(b, n)) << trial;
            b.Normalize();
            EXPECT_TRUE(ValuesMatch(b, n)) << trial;
        }
    }
}

// ------------------------------------------------------------------ transform

TEST(AmbiguityBasisTransform, WorkedExampleWithAndWithoutTheFlag) {
    const int a = 4, b = 9, r = 20;
    for (bool flag : {false, true}) {
        // The row sums to zero, so 2a + 3b − 5r equals 2(a − r) + 3(b − r), and the reference
        // column can be left out of the transform. That gives the first row (2, 3) of Zinv; the
        // second, (1, 1), completes it to a matrix of determinant −1.
        AmbiguityBasis basis = Make({a, b, r}, {{2, 3, -5}}, {11.0});
        basis.refGpsL1 = r;
        auto zt = std::make_unique<ZTransform>();
        const SvSet l1 = Set({a, b}), l2{};
        basis.BuildZTransform(&l1, &l2, zt.get(), flag);
        ASSERT_EQ(zt->n, 2);
        EXPECT_EQ(zt->rowBytes, 8);
        // Z is the inverse of Zinv transposed, so matching rows have product 1 and others 0: (−1,
        // 1)·(2, 3) = 1 and (−1, 1)·(1, 1) = 0.
        const int zinv[2][2] = {{2, 3}, {1, 1}}, z[2][2] = {{-1, 1}, {3, -2}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                // The flag reverses the order of the rows in both matrices and leaves the columns
                // alone.
                const int row = flag ? 1 - i : i;
                EXPECT_EQ(zt->Zinv[row][j], zinv[i][j]) << flag << i << j;
                EXPECT_EQ(zt->Z[row][j], z[i][j]) << flag << i << j;
            }
        EXPECT_EQ(basis.rowCount, 1u);
        EXPECT_EQ(basis.values[0], 11.0);
    }
}

// Exact determinant by fraction-free (Bareiss) elimination.
long long Determinant(std::vector<std::vector<__int128>> m) {
    const int n = static_cast<int>(m.size());
    __int128 prev = 1;
    int sign = 1;
    for (int k = 0; k < n - 1; ++k) {
        // A zero pivot is replaced by a row from below, and each swap flips the sign of the
        // determinant. If the whole column is zero from here down, the determinant is 0.
        if (m[k][k] == 0) {
            int s = k + 1;
            while (s < n && m[s][k] == 0) ++s;
            if (s == n) return 0;
            std::swap(m[k], m[s]);
            sign = -sign;
        }
        for (int i = k + 1; i < n; ++i)
            for (int j = k + 1; j < n; ++j) m[i][j] = (m[i][j] * m[k][k] - m[i][k] * m[k][j]) / prev;
        // The next round divides by this pivot. In the Bareiss scheme that division leaves no
        // remainder, so the elimination stays in integers; for (2, 3), (1, 1) the last entry
        // becomes (1·2 − 1·3)/1 = −1.
        prev = m[k][k];
    }
    return sign * static_cast<long long>(m[n - 1][n - 1]);
}

TEST(AmbiguityBasisTransform, RandomBasesGiveUnimodularTransformsCarryingTheValues) {
    const auto n = SimulatedAmbiguities();
    std::mt19937 rng(23);
    int built = 0;
    for (int trial = 0; trial < 40; ++trial) {
        int refL1 = 0, refL2 = 0;
        AmbiguityBasis b = RandomDdBasis(rng, n, &refL1, &refL2);
        b.Normalize();
        // Float ambiguities: every non-reference key, as double differences.
        SvSet l1{}, l2{};
        for (std::uint32_t c = 0; c < b.keyCount; ++c) {
            const int k = b.keys[c];
            if (k < 96 && k != refL1) l1.Set(static_cast<std::uint16_t>(k));
            if (k >= 96 && k != refL2 + 96) l2.Set(static_cast<std::uint16_t>(k - 96));
        }
        const int m = l1.Count() + l2.Count();
        // The differences are listed in the order of the transform's columns: the L1 satellites by
        // rising position in their set, then the L2 satellites, each against the reference of its
        // own band.
        std::vector<std::int64_t> dd(m);
        for (int p = 0; p < m; ++p) {
            const bool isL1 = p < l1.Count();
            const int slot = isL1 ? l1.NthMember(p) : l2.NthMember(p - l1.Count());
            dd[p] = isL1 ? n.at(slot) - n.at(refL1) : n.at(slot + 96) - n.at(refL2 + 96);
        }
        const bool flag = trial % 2 == 0;
        auto zt = std::make_unique<ZTransform>();
        AmbiguityBasis copy = b;
        copy.BuildZTransform(&l1, &l2, zt.get(), flag);
        ASSERT_EQ(zt->n, m) << trial;
        if (m == 0) continue;
        ++built;
        std::vector<std::vector<__int128>> zm(m, std::vector<__int128>(m));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                std::int64_t dot = 0;
                for (int k = 0; k < m; ++k) dot += std::int64_t{zt->Z[i][k]} * zt->Zinv[j][k];
                ASSERT_EQ(dot, i == j ? 1 : 0) << trial << " Z·Zinvᵀ at " << i << "," << j;
                zm[i][j] = zt->Zinv[i][j];
            }
        // An integer matrix with determinant ±1 has an integer inverse, so integer ambiguities map
        // to integers in both directions and no solution is lost or invented.
        EXPECT_EQ(std::llabs(Determinant(zm)), 1) << trial;
        for (std::uint32_t r = 0; r < copy.rowCount; ++r) {
            // With the flag the basis rows sit at the end in reverse: for m = 5, row 0 is found at
            // 4 and row 1 at 3.
            const int t = flag ? m - 1 - static_cast<int>(r) : static_cast<int>(r);
            std::int64_t z = 0;
            for (int p = 0; p < m; ++p) z += std::int64_t{zt->Zinv[t][p]} * dd[p];
            EXPECT_EQ(static_cast<double>(z), copy.values[r]) << trial << " row " << r;
        }
    }
    // Trials without float ambiguities skip the checks, so this makes sure that more than 30 of
    // the 40 really tested a transform.
    EXPECT_GT(built, 30);
}

// ------------------------------------------------------------------ capacities

struct TraceCapture {
    std::string text;
    // A static member with a context pointer fits the plain function pointer of the workspace; the
    // context must point to a living TraceCapture whenever a line is traced.
    static void Sink(void* context, const char* line) { static_cast<TraceCapture*>(context)->text += line; }
};

using AmbiguityBasisLimits = FilterTest;

TEST_F(AmbiguityBasisLimits, RefusalsAreTraced) {
    TraceCapture trace;
    Workspace().traceSink = &TraceCapture::Sink;
    Workspace().traceContext = &trace;

    AmbiguityBasis b;
    // Keys 0 to 57 are added in order to an empty basis, so each lands in the column of the same
    // number and the basis is full at 58.
    for (int k = 0; k < kBasisCapacity; ++k) ASSERT_EQ(b.AddKey(k), static_cast<std::uint32_t>(k));
    EXPECT_EQ(b.AddKey(100), AmbiguityBasis::kNoColumn);
    EXPECT_EQ(b.keyCount, 58u);
    EXPECT_NE(trace.text.find("key 100 refused"), std::string::npos) << trace.text;
    EXPECT_EQ(b.AddKey(3), 3u);  // an existing key is still found
    // The row count is set to the limit by hand; the basis is used only for the refusal that
    // follows.
    b.rowCount = kBasisCapacity;
    EXPECT_FALSE(b.ClearNextRow());
    EXPECT_NE(trace.text.find("row refused"), std::string::npos);

    // 55 float ambiguities, and a key without a float ambiguity.
    SvSet l1{}, l2{};
    for (int s = 0; s < 55; ++s) l1.Set(static_cast<std::uint16_t>(s));
    auto zt = std::make_unique<ZTransform>();
    AmbiguityBasis big = Make({1, 2}, {{1, -1}}, {1.0});
    big.BuildZTransform(&l1, &l2, zt.get(), true);
    EXPECT_EQ(zt->n, 0);
    AmbiguityBasis stray = Make({1, 2, 3}, {{1, -1, 0}, {0, 1, -1}}, {1.0, 2.0});
    stray.refGpsL1 = 3;
    const SvSet only1 = Set({1});
    // A leftover size of 5 shows that the refused build resets the transform to 0 instead of
    // leaving an old one in force. The refusal comes from key 2, which is neither the reference
    // nor in the set of float ambiguities.
    zt->n = 5;
    stray.BuildZTransform(&only1, &l2, zt.get(), true);
    EXPECT_EQ(zt->n, 0);
    EXPECT_NE(trace.text.find("more than 54"), std::string::npos);
    EXPECT_NE(trace.text.find("without a float ambiguity"), std::string::npos);
}

TEST(AmbiguityBasisLimitsMerge, GroupWithoutReferenceIsNotFolded) {
    // L1 keys a, b with reference r; L2 keys without a reference.
    AmbiguityBasis b = Make({2, 5, 9, 98, 101}, {{1, 0, -1, 1, -1}, {0, 1, -1, 0, 0}}, {0.0, 0.0});
    b.refGpsL1 = 9;
    b.refGpsL2 = -1;
    b.refGlnL2 = -1;
    double value[kBasisKeyLimit] = {};
    value[2] = 7, value[5] = 3, value[9] = 1, value[98] = 4, value[101] = 6;
    // Both values follow from the table above: row 0 is 7 − 1 + 4 − 6 = 4 and row 1 is 3 − 1 = 2,
    // so the rows are true before the merge.
    b.values[0] = 7 - 1 + 4 - 6;
    b.values[1] = 3 - 1;
    const SvSet l1 = Set({2}), l2 = Set({2});
    b.MergeIntoReference(&l1, &l2, value);
    EXPECT_EQ(b.FindKey(2), b.keyCount);  // folded into 9
    // Slot 2 on L2 had no reference to fold into: no key is formed from −1.
    EXPECT_EQ(b.FindKey(95), b.keyCount);
    EXPECT_EQ(b.rowCount, 1u);
    const std::map<int, std::int64_t> truth = {{2, 7}, {5, 3}, {9, 1}, {98, 4}, {101, 6}};
    EXPECT_TRUE(ValuesMatch(b, truth));
}

// A second fix that adds a satellite risen after the first keeps the
// satellites the first one resolved: the search covers only the new one and
// the reference, yet all of them stay resolved.
TEST(AmbiguityBasisLimitsMerge, LaterMergeKeepsEarlierResolvedSatellites) {
    AmbiguityBasis b;
    b.refGpsL1 = 5;
    b.refGpsL2 = 5;
    double value[kBasisKeyLimit] = {};
    const SvSet first = Set({2, 3, 5});
    // The reference needs its key in both bands before the merge. The reference is also a member
    // of the merged set, and the resolved count of 3 includes it.
    b.AddKey(5);
    b.AddKey(5 + 96);
    b.MergeIntoReference(&first, &first, value);
    ASSERT_EQ(b.NumOfL1(), 3);
    ASSERT_EQ(b.NumOfL2(), 3);

    const SvSet second = Set({5, 7});
    b.AddKey(5);
    b.AddKey(5 + 96);
    b.MergeIntoReference(&second, &second, value);
    const SvSet all = Set({2, 3, 5, 7});
    EXPECT_EQ(b.NumOfL1(), 4);
    EXPECT_EQ(b.NumOfL2(), 4);
    EXPECT_TRUE(SameSet(b.pivotL1, all));
    EXPECT_TRUE(SameSet(b.pivotL2, all));
    EXPECT_TRUE(SameSet(b.baseL1, all));
    EXPECT_EQ(b.refGpsL1, 5);

    // Unfixing one of them still takes it out.
    b.RemoveL1(3);
    // The pivot sets are compared after Normalize has run on the reduced basis; the removal of 3
    // must not take 2, 5 or 7 with it.
    b.Normalize();
    EXPECT_TRUE(SameSet(b.pivotL1, Set({2, 5, 7})));
}

// ------------------------------------------------------------------ fixed rows

using AddFixedRowsTest = FilterTest;

// A state with GPS L1 satellites floats (slots in order) and reference ref.
void SetUpL1(KfState& s, std::vector<int> slots, int ref) {
    // Builds a state of one element per satellite plus four more. The covariance is filled with
    // 0.5 and the state with 0, values that differ from what the tests below put in the workspace,
    // so the origin of the final contents can be told apart.
    s.n1Count = 0;
    for (int v : slots) {
        s.n1Slots[s.n1Count++] = static_cast<std::uint8_t>(v);
        s.n1Set.Set(static_cast<std::uint16_t>(v));
    }
    std::sort(s.n1Slots, s.n1Slots + s.n1Count);
    s.refGpsL1 = ref;
    const int n = s.n1Count + 4;
    s.P.Resize(static_cast<std::uint16_t>(n));
    s.P.data.Fill(0.5);
    s.x.SetSize(static_cast<std::uint16_t>(n));
    s.scale.SetSize(static_cast<std::uint16_t>(n));
    s.x.Fill(0.0);
    s.scale.Fill(1.0);
}

// Both matrices must be square and of the same size, and z must be the inverse transpose of zinv,
// as nothing here checks it. Only the decorrelating transform is set; a size of 0 marks the basis
// transform as absent.
void Install(FilterWorkspace& w, const std::vector<std::vector<int>>& zinv, const std::vector<std::vector<int>>& z) {
    ZTransform& d = w.decorrelationTransform;
    d.n = static_cast<std::uint16_t>(zinv.size());
    d.rowBytes = static_cast<std::uint16_t>(4 * d.n);
    for (std::size_t i = 0; i < zinv.size(); ++i)
        for (std::size_t j = 0; j < zinv.size(); ++j) d.Zinv[i][j] = zinv[i][j], d.Z[i][j] = z[i][j];
    w.basisTransform.n = 0;
}

TEST_F(AddFixedRowsTest, OneFixedDifference) {
    FilterWorkspace& w = Workspace();
    KfState s;
    SetUpL1(s, {4, 9, 20}, 20);
    w.searchL1 = Set({4, 9});
    Install(w, {{1, -1}, {0, 1}}, {{1, 0}, {1, 1}});
    w.workCov.Resize(s.P.n);
    for (std::uint16_t i = 0; i < w.workCov.data.size(); ++i) w.workCov.data[i] = 0.25 * i;
    w.workState.SetSize(s.x.size());
    for (std::uint16_t i = 0; i < w.workState.size(); ++i) w.workState[i] = 10.0 + i;
    ArenaVector fixed(2, 2);
    fixed[0] = 7.0;
    // Only row 0 is named in the index list, so 99 must not turn up in the basis. Row 0 is (a − r)
    // − (b − r) = a − b, where the reference cancels, which leaves the single row over keys 4 and
    // 9 with value 7.
    fixed[1] = 99.0;
    const int index[] = {0};
    s.AddFixedRows(1, index, &fixed);
    EXPECT_TRUE(Holds(s.basis, {4, 9}, {{1, -1}}, {7.0}));
    EXPECT_EQ(s.basis.dirty, 0);
    // The covariance and state must now hold the numbers prepared in the workspace: the call takes
    // those over along with the fixed rows.
    for (std::uint16_t i = 0; i < s.P.data.size(); ++i) EXPECT_EQ(s.P.data[i], 0.25 * i);
    for (std::uint16_t i = 0; i < s.x.size(); ++i) EXPECT_EQ(s.x[i], 10.0 + i);
}

// The three-dimensional example of the integer least-squares literature:
// float ambiguities (5.45, 3.10, 2.97) with their published decorrelating
// transform; the integer solution is (5, 3, 4).
TEST_F(AddFixedRowsTest, PublishedThreeDimensionalExample) {
    FilterWorkspace& w = Workspace();
    KfState s;
    SetUpL1(s, {2, 7, 11, 20}, 20);
    w.searchL1 = Set({2, 7, 11});
    const std::vector<std::vector<int>> zinv = {{-2, 3, -1}, {3, -3, 1}, {-1, 1, 0}};
    const std::vector<std::vector<int>> z = {{1, 1, 0}, {1, 1, 1}, {0, 1, 3}};
    Install(w, zinv, z);
    const double floats[3] = {5.45, 3.10, 2.97};
    const double truth[3] = {5, 3, 4};
    ArenaVector fixed(3, 3);
    for (int t = 0; t < 3; ++t) {
        double zf = 0, zi = 0;
        // For the first row the floats give −10.9 + 9.3 − 2.97 = −4.57, which rounds to −5, and
        // the truth gives −10 + 9 − 4 = −5. Rounding the original floats directly would yield (5,
        // 3, 3) and miss the third ambiguity.
        for (int p = 0; p < 3; ++p) zf += zinv[t][p] * floats[p], zi += zinv[t][p] * truth[p];
        // The decorrelated floats round to the transformed truth.
        EXPECT_EQ(std::floor(zf + 0.5), zi) << t;
        fixed[static_cast<std::uint16_t>(t)] = std::floor(zf + 0.5);
    }
    w.workCov.Resize(s.P.n);
    w.workCov.data.Fill(1.5);
    w.workState.SetSize(s.x.size());
    w.workState.Fill(-2.0);
    const int index[] = {0, 1, 2};
    s.AddFixedRows(3, index, &fixed);

    const AmbiguityBasis& b = s.basis;
    ASSERT_EQ(b.rowCount, 3u);
    EXPECT_TRUE(SameSet(b.pivotL1, Set({2, 7, 11, 20})));
    // Every row sums to zero and equals its coefficients applied to the
    // double differences (5, 3, 4) with any reference ambiguity.
    const std::map<int, std::int64_t> n = {{2, 105}, {7, 103}, {11, 104}, {20, 100}};
    EXPECT_TRUE(ValuesMatch(b, n));
    std::vector<std::vector<double>> a(3, std::vector<double>(4, 0.0));
    for (std::uint32_t r = 0; r < 3; ++r) {
        int sum = 0;
        for (std::uint32_t c = 0; c < b.keyCount; ++c) sum += b.rows[r][c];
        EXPECT_EQ(sum, 0) << r;
        const int slots[3] = {2, 7, 11};
        for (int k = 0; k < 3; ++k) {
            // FindKey returns the key count for an absent key, which must not be used as a column,
            // so the coefficient is taken as 0.
            const std::uint32_t c = b.FindKey(slots[k]);
            a[r][k] = c < b.keyCount ? b.rows[r][c] : 0;
        }
        a[r][3] = b.values[r];
    }
    // Solve the rows for the three double differences.
    for (int k = 0; k < 3; ++k) {
        // Gauss-Jordan elimination with the largest entry as pivot. The basis may hold any
        // equivalent set of rows, so the test solves them and compares the differences instead of
        // expecting particular coefficients.
        int p = k;
        for (int i = k + 1; i < 3; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        std::swap(a[k], a[p]);
        for (int i = 0; i < 3; ++i) {
            if (i == k) continue;
            const double f = a[i][k] / a[k][k];
            for (int j = 0; j < 4; ++j) a[i][j] -= f * a[k][j];
        }
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k][3] / a[k][k], truth[k], 1e-12) << k;
    EXPECT_EQ(s.P.Get(0, 0), 1.5);
    EXPECT_EQ(s.x[3], -2.0);
}

TEST_F(AddFixedRowsTest, GroupWithoutReferenceGetsNoKeys) {
    FilterWorkspace& w = Workspace();
    KfState s;
    SetUpL1(s, {4, 9, 20}, 20);
    s.n2Slots[0] = 4, s.n2Slots[1] = 9, s.n2Count = 2;
    s.refGpsL2 = -1;
    w.searchL1 = Set({4, 9});
    w.searchL2 = Set({4, 9});
    // The columns are L1 slots 4 and 9 followed by L2 slots 4 and 9, so the one fixed row involves
    // both bands although L2 has no reference.
    Install(w, {{1, -1, 1, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
            {{1, 0, 0, 0}, {1, 1, 0, 0}, {-1, 0, 1, 0}, {1, 0, 0, 1}});
    w.workCov.Resize(s.P.n);
    w.workCov.data.Fill(0.0);
    w.workState.SetSize(s.x.size());
    w.workState.Fill(0.0);
    ArenaVector fixed(1, 1);
    fixed[0] = 2.0;
    const int index[] = {0};
    s.AddFixedRows(1, index, &fixed);
    // Key 95 would arise from adding 96 to the missing reference −1, and would pass for an L1
    // slot. Keys 100 and 105 are slots 4 and 9 on L2, which must not enter either.
    EXPECT_EQ(s.basis.FindKey(95), s.basis.keyCount);
    EXPECT_EQ(s.basis.FindKey(100), s.basis.keyCount);
    EXPECT_EQ(s.basis.FindKey(105), s.basis.keyCount);
}

}  // namespace

}  // namespace filter_ambiguity_basis_tests
