/*
 * Checks the design matrix that BuildDesignRows makes for each kind of observable, and the helpers
 * that load a block's epoch values and derive initial values from them. The first test runs a
 * table of cases over one fixed state layout: it fills the filter's held satellites and references
 * and the block's satellite sets, passes them in through RowInputs, and reads the rows back
 * coefficient by coefficient. Expected rows come from short lists of terms, and a coefficient that
 * no term or position block names must be zero. The second test works on small arrays whose
 * entries show which satellite each value was taken from.
 */
#include "rtk/design_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/rtk_filter.h"

namespace rtk_design_rows_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// κ is the inverse of γ, since 60/77 = 120/154: gG is about 1.647 and kG about 0.607, and their
// product is 1.
constexpr double gG = (154.0 / 120.0) * (154.0 / 120.0); // GPS γ
constexpr double gR = (9.0 / 7.0) * (9.0 / 7.0);         // GLONASS γ
constexpr double kG = (60.0 / 77.0) * (60.0 / 77.0);     // GPS κ
constexpr double kR = (7.0 / 9.0) * (7.0 / 9.0);         // GLONASS κ

// Layout: N1 {2, 5, 66} at 0–2, N2 {2, 66} at 3–4, Iono {5, 66} at 5–6 (slot
// 2 without one before 5 with one), Code Drift 7, Phase Center Offset 8,
// Troposphere 9, Pos/Clock 10–13.  Rows for satellites 2, 5, 9 (GPS held on
// L1 and L2), 66 and 70 (GLONASS held on L1).
constexpr int kN = 14;
// The arrays below run parallel to kSlots: row i belongs to kSlots[i], with three entries of kLos
// and four of kRows4 per row. Only row 4 has a reference scale other than 1, so a scale applied to
// a wrong row, or left out, shows up.
const int kSlots[] = {2, 5, 9, 66, 70};
const double kSin[] = {0.5, 0.6, 0.7, 0.8, 0.9};
const double kTropo[] = {1.1, 1.2, 1.3, 1.4, 1.5};
const double kLos[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, -0.1, -0.2, -0.3, -0.4, -0.5, -0.6};
const double kRows4[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const double kRefScale[] = {1.0, 1.0, 1.0, 1.0, 0.9871};

// One expected coefficient. Terms are summed into a zeroed matrix, so a case lists just the states
// its rows touch.
struct Term {
    int row;
    int state;
    double coef;
};

class DesignRowsTest : public FilterTest {};

TEST_F(DesignRowsTest, RowsPerObservable)
{
    struct Case {
        const char* what;
        RowKind kind;
        bool ionoForCode, tropoForCode, glonassRef;
        std::vector<Term> terms; // besides the Pos/Clock block
        int block;               // 0 none, 1 line of sight and clock 1, 2 the caller's four
    };
    // The troposphere terms common to most cases: each row has its own factor on state 9.
    std::vector<Term> tropo;
    for (int i = 0; i < 5; ++i) tropo.push_back({i, 9, kTropo[i]});
    // Takes the first list by value, so it extends a copy and leaves the shared troposphere terms
    // as they are.
    auto with = [](std::vector<Term> a, const std::vector<Term>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A held satellite without an ambiguity state borrows its reference's. On L1, slot 9 (row 2)
    // uses state 0 of slot 2, and slot 70 (row 4) uses state 2 of slot 66 times 0.9871. The
    // iono-free case expects no such term for these two rows. The ionosphere factor of SBF is the
    // L1 row minus the L2 row: −1 − (−γ) = γ − 1, about 0.647 for GPS.
    std::vector<Case> cases = {
        {"CA", RowKind::CA, true, true, true, with({{1, 5, 1.0}, {3, 6, 1.0}}, tropo), 1},
        {"CA, ionosphere and troposphere not for code", RowKind::CA, false, false, true, {}, 1},
        {"P", RowKind::P, true, true, true,
         with({{1, 5, gG}, {3, 6, gR}, {0, 7, 1}, {1, 7, 1}, {2, 7, 1}, {3, 7, 1}, {4, 7, 1}}, tropo), 1},
        {"L1 with held GPS and GLONASS", RowKind::L1, true, true, true,
         with({{0, 0, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {3, 2, 1.0}, {4, 2, 0.9871}, {1, 5, -1.0}, {3, 6, -1.0}}, tropo),
         1},
        {"L1, GLONASS held without reference", RowKind::L1, true, true, false,
         with({{0, 0, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {3, 2, 1.0}, {1, 5, -1.0}, {3, 6, -1.0}}, tropo), 1},
        {"L2", RowKind::L2, true, true, true,
         with({{0, 3, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {1, 5, -gG}, {3, 6, -gR}, {0, 8, 0.5}, {1, 8, 0.6}, {2, 8, 0.7},
               {3, 8, 0.8}, {4, 8, 0.9}},
              tropo),
         1},
        {"iono-free", RowKind::IonoFree, true, true, true,
         with({{0, 0, 1.0}, {1, 1, 1.0}, {3, 2, 1.0}, {0, 3, -kG}, {3, 4, -kR}, {0, 8, -kG * 0.5}, {1, 8, -kG * 0.6},
               {2, 8, -kG * 0.7}, {3, 8, -kR * 0.8}, {4, 8, -kR * 0.9}},
              tropo),
         2},
        // Held satellites stand on their references in both terms, the
        // second carrier's negated.
        {"SBF", RowKind::Sbf, true, true, true,
         {{0, 0, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {3, 2, 1.0}, {4, 2, 0.9871}, {0, 3, -1.0}, {2, 3, -1.0},
          {3, 4, -1.0}, {1, 5, gG - 1}, {3, 6, gR - 1}, {0, 8, 0.5}, {1, 8, 0.6}, {2, 8, 0.7}, {3, 8, 0.8},
          {4, 8, 0.9}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtkFilter f;
        KalmanFilter& k = f.kalman;
        for (int i = 0; i < 5; ++i) k.sinElev[kSlots[i]] = kSin[i];
        k.fixedL1 = SvSet{};
        k.fixedL1.Set(9);
        k.fixedL1.Set(70);
        k.fixedL1.Set(2);
        k.fixedL1.Set(66);
        k.fixedL2 = SvSet{};
        k.fixedL2.Set(9);
        k.fixedL2.Set(2);
        k.refGpsL1 = 2;
        // With −1 there is no GLONASS reference, and row 4 must then have no ambiguity term
        // although slot 70 is still held.
        k.refGlnL1 = c.glonassRef ? 66 : -1;
        k.refGpsL2 = 2;
        k.refGlnL2 = -1;

        MeasBlock b;
        b.sats = SvSet{};
        for (int s : kSlots) b.sats.Set(U(s));
        b.n1Set = SvSet{};
        for (int s : {2, 5, 66}) b.n1Set.Set(U(s));
        b.n2Set = SvSet{};
        for (int s : {2, 66}) b.n2Set.Set(U(s));
        b.ionoSet = SvSet{};
        for (int s : {5, 66}) b.ionoSet.Set(U(s));
        b.codeDriftOn = b.pcoOn = b.tropoOn = 1;
        // With the velocity states off, the last block is three position states and a clock, which
        // makes the 14 states of kN.
        b.posVelOn = b.clkVelOn = 0;

        RowInputs in;
        in.kind = c.kind;
        in.state = &k;
        in.sinElev = k.sinElev;
        in.tropo = kTropo;
        in.los = kLos;
        in.rows4 = kRows4;
        in.refScale = kRefScale;
        in.ionoForCode = c.ionoForCode;
        in.tropoForCode = c.tropoForCode;
        BuildDesignRows(b, kN, in);
        ASSERT_EQ(b.rows.rowCount, 5);
        ASSERT_EQ(b.rows.dim, kN);

        double expected[5][kN] = {};
        for (const Term& t : c.terms) expected[t.row][t.state] += t.coef;
        for (int i = 0; i < 5; ++i) {
            // SBF has block 0, so its position and clock columns stay zero and are checked as
            // such.
            if (c.block == 1) {
                for (int m = 0; m < 3; ++m) expected[i][10 + m] = kLos[3 * i + m];
                expected[i][13] = 1.0;
            } else if (c.block == 2) {
                for (int m = 0; m < 4; ++m) expected[i][10 + m] = kRows4[4 * i + m];
            }
        }
        for (int i = 0; i < 5; ++i)
            for (int s = 0; s < kN; ++s) {
                // The coefficient as A·x and as Aᵀ·v see it: a state named twice
                // would make the two differ.
                double unit[kN] = {};
                // A unit vector over the states picks one coefficient out of row i, and a unit
                // vector over the rows picks the same one out of column s.
                unit[s] = 1.0;
                double pick[5] = {};
                pick[i] = 1.0;
                b.rows.rowCount = 5;
                EXPECT_DOUBLE_EQ(b.rows.RowDot(unit, i), expected[i][s]) << "row " << i << " state " << s;
                EXPECT_DOUBLE_EQ(b.rows.ColumnDot(pick, U(s)), expected[i][s]) << "row " << i << " state " << s;
            }
    }
}

TEST_F(DesignRowsTest, EpochValuesAndInitialValues)
{
    constexpr double lambda = 299792458.0 / 1575.42e6;
    MeasBlock b;
    SvSet measured{}, kept{};
    for (int s : {1, 4, 66, 80}) measured.Set(U(s));
    for (int s : {4, 80}) kept.Set(U(s));
    // The values follow the order of the measured satellites. The kept ones, 4 and 80, are second
    // and fourth, so 20 and 40 remain.
    const double sbf[] = {10.0, 20.0, 30.0, 40.0};
    SetSbfBlockEpoch(b, 1234, sbf, measured, kept);
    EXPECT_EQ(b.epochTag, 1234);
    ASSERT_EQ(b.values.size(), 2);
    EXPECT_EQ(b.values[0], 20.0);
    EXPECT_EQ(b.values[1], 40.0);
    EXPECT_EQ(b.sats.Count(), 2);

    // SBF: carrier 1 − code/λ − SBF value, by the eligible satellites' order.
    SvSet eligible{};
    // Slots 4 and 80 are second and fourth here too, among different neighbours. The first result
    // is 200 − 2/0.1903 − 20, about 169.49.
    for (int s : {0, 4, 70, 80}) eligible.Set(U(s));
    const double c1[] = {100.0, 200.0, 300.0, 400.0}, code[] = {1.0, 2.0, 3.0, 4.0};
    ArenaVector out(kMaxDesignRows, 0);
    SbfInitialValues(b, c1, code, eligible, out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_NEAR(out[0], 200.0 - 2.0 / lambda - 20.0, 1e-9);
    EXPECT_NEAR(out[1], 400.0 - 4.0 / lambda - 40.0, 1e-9);

    // Iono-free: ρ·carrier 2 − code/λ with ρ of the row's system.
    const double carrier2[] = {7.0, 9.0};
    // Code is now taken by the block's own rows, so the first two entries are used: row 0 gives
    // 8.983 − 5.255, about 3.728.
    IonoFreeInitialValues(b, carrier2, code, out);
    EXPECT_NEAR(out[0], 154.0 / 120.0 * 7.0 - 1.0 / lambda, 1e-9);
    EXPECT_NEAR(out[1], 9.0 / 7.0 * 9.0 - 2.0 / lambda, 1e-9);

    const double values[] = {5.0, 6.0};
    // Loading the block again replaces both values and tag; the carrier results below use 5 and 6,
    // not the SBF values.
    SetBlockEpoch(b, 99, 2, values, kept);
    CarrierInitialValues(b, code, out);
    EXPECT_NEAR(out[0], 5.0 - 1.0 / lambda, 1e-9);
    EXPECT_NEAR(out[1], 6.0 - 2.0 / lambda, 1e-9);
    EXPECT_EQ(b.epochTag, 99);
}

} // namespace

}  // namespace rtk_design_rows_tests
