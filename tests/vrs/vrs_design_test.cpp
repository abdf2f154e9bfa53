/*
 * Checks the design matrix rows and residuals that VrsDesign builds for one base, mostly by
 * comparing cells with rows assembled by hand from the constants below. The Design fixture owns a
 * GLONASS channel table and a VrsDesign that points to it; its Carrier and Code helpers call
 * Prepare first, to size and clear the matrix, and then the row builder. CarrierRow computes the
 * same cells independently, so the column starts passed in the fixture and the positions written
 * in CarrierRow must change together. The remaining tests cover the carrier and ionosphere
 * factors, the edges of the channel range, the copying of residuals and the checks that stop the
 * program.
 */
#include "vrs/vrs_design.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "support/vrs_state_helpers.h"

namespace vrs_vrs_design_tests {

namespace {

using testsupport::VrsSats;

// Carriers written out in hertz: GPS from the signal definitions, GLONASS
// 1602 MHz + k * 0.5625 MHz worked out by hand for k = -7, 0 and 6.
constexpr double kC = 299792458.0;
constexpr double kGpsL1Hz = 1575420000.0;
constexpr double kGpsL2Hz = 1227600000.0;
constexpr double kGloMinus7Hz = 1598062500.0;
constexpr double kGlo0Hz = 1602000000.0;
constexpr double kGlo6Hz = 1605375000.0;
// Published L2 ionosphere factors (154/120)^2 and (9/7)^2.
constexpr double kGammaGps = 1.6469444444444448;
constexpr double kGammaGlo = 1.6530612244897962;

constexpr int kSvGps = 3;
constexpr int kSvGloMinus7 = 33;
constexpr int kSvGlo0 = 40;
constexpr int kSvGlo6 = 45;

// The table is indexed by satellite number minus 32, so sv 33 sits in slot 1, sv 40 in slot 8 and
// sv 45 in slot 13. Slots not set here hold 0, which reads as the valid channel k = 0 and not as
// an unknown one.
VrsGloChannels Channels()
{
    VrsGloChannels table{};
    table.fill(0);
    table[kSvGloMinus7 - 32] = -7;
    table[kSvGlo0 - 32] = 0;
    table[kSvGlo6 - 32] = 6;
    return table;
}

// Carrier frequency divided by the speed of light. The last branch takes whatever satellite is
// left, so only the four satellites of kRows may be passed: sv 5, though GPS, would get the k = 6
// GLONASS carrier.
double CyclesPerMetre(int sv, int signal)
{
    double hz = kGpsL1Hz;
    if (sv == kSvGps) hz = signal == 0 ? kGpsL1Hz : kGpsL2Hz;
    else if (sv == kSvGloMinus7) hz = kGloMinus7Hz;
    else if (sv == kSvGlo0) hz = kGlo0Hz;
    else hz = kGlo6Hz;
    // GLONASS L2 is 7/9 of L1 on the same channel; for k = 0 that is 1602 MHz * 7/9 = 1246 MHz.
    if (sv != kSvGps && signal != 0) return hz / kC * (7.0 / 9.0);
    return hz / kC;
}

double Gamma(int sv, int signal) { return signal == 0 ? 1.0 : (sv == kSvGps ? kGammaGps : kGammaGlo); }

// A state vector of 40 laid out by hand:
//   0-1 float (sv 3, 33), 2-4 satellite terms (sv 5, 40, 45), 5-6 receiver
//   terms (GPS, GLONASS), 7-11 ionosphere (sv 3, 5, 33, 40, 45), 12-15 one
//   orbit state or 12-27 four (sv 3, 33, 40, 45), 28 troposphere, 29 clock,
//   30-32 position residuals, 33 code bias.
constexpr int kDim = 40;
// Sv 5 appears in kIono but not in kObs: it holds an ionosphere column without having a row, so
// the tests notice a builder that counts columns by row instead of by position in the state set.
const VrsSatSet kObs = VrsSats({kSvGps, kSvGloMinus7, kSvGlo0, kSvGlo6});
const VrsSatSet kFloat = VrsSats({kSvGps, kSvGloMinus7});
const VrsSatSet kFixed = VrsSats({kSvGlo0, kSvGlo6});
const VrsSatSet kIono = VrsSats({kSvGps, 5, kSvGloMinus7, kSvGlo0, kSvGlo6});
const VrsSatSet kOrbit = VrsSats({kSvGps, kSvGloMinus7, kSvGlo0, kSvGlo6});
// Ascending, like the rows the builders produce. Entry r of the arrays below belongs to this
// satellite, or entries 3r to 3r + 2 where there are three per row.
constexpr int kRows[] = {kSvGps, kSvGloMinus7, kSvGlo0, kSvGlo6};

// Row inputs, one (or three) per row.
constexpr double kTropo[] = {1.5, 2.0, 2.5, 3.0};
constexpr double kOrbitPartials[] = {0.1, -0.2, 0.3, 0.4, 0.5, -0.6, -0.7, 0.8, 0.9, 0.11, 0.12, 0.13};
constexpr double kPosPartials[] = {-0.31, 0.32, 0.33, 0.41, -0.42, 0.43, 0.51, 0.52, -0.53, 0.61, 0.62, 0.63};
constexpr double kIonoCoeffs[] = {0.8, 0.9, 1.1, 1.2};

// The satellites with a nonzero count are those owning a satellite term column: 5, 40 and 45 at
// columns 2, 3 and 4. Sv 5 is not observed by this base but still takes column 2, which pushes sv
// 40 to column 3.
int TotalFixed(int sv) { return sv == 5 || sv == kSvGlo0 || sv == kSvGlo6 ? 2 : 0; }

// The choices that change which carrier cells are filled; signal is 0 for L1 and 1 for L2.
struct Layout {
    int signal;
    bool orbitFour;
    bool reference;  // the base is the reference of both systems: no receiver terms
};

std::string Name(const Layout& l, int sv)
{
    return "signal " + std::to_string(l.signal) + " orbitFour " + std::to_string(l.orbitFour) + " reference " +
           std::to_string(l.reference) + " sv " + std::to_string(sv);
}

// The expected carrier row of row r, column by column from the layout above.
std::array<double, kDim> CarrierRow(const Layout& l, int r)
{
    const int sv = kRows[r];
    const double f = CyclesPerMetre(sv, l.signal);
    std::array<double, kDim> row{};
    // Rows 0 and 1 are float satellites with their own ambiguity columns; rows 2 and 3 are fixed
    // ones and use satellite terms. Column 2 belongs to the unobserved sv 5 and stays zero.
    const int ambiguity[] = {0, 1, 3, 4};
    row[ambiguity[r]] = 1.0;
    // Only fixed satellites take a receiver term. The GPS satellite here is float, so the GPS
    // receiver column 5 stays zero in each row.
    if (sv == kSvGlo0 || sv == kSvGlo6) {
        if (!l.reference) row[6] = 1.0;
    }
    const int iono[] = {7, 9, 10, 11};
    // Negative because the ionosphere advances the carrier phase while it delays the code; the
    // code rows carry the same term with a plus sign. The factor f turns metres into cycles, as it
    // does for the other geometric terms.
    row[iono[r]] = -kIonoCoeffs[r] * f * Gamma(sv, l.signal);
    if (l.orbitFour) {
        // Four columns per satellite, three partials and then the factor alone. Row 2 fills
        // columns 20 to 23 and row 3 ends at 27, just before the troposphere.
        for (int k = 0; k < 3; ++k) row[12 + 4 * r + k] = kOrbitPartials[3 * r + k] * f;
        row[12 + 4 * r + 3] = f;
    } else {
        row[12 + r] = f;
    }
    row[28] = kTropo[r] * f;
    row[29] = f;
    for (int k = 0; k < 3; ++k) row[30 + k] = kPosPartials[3 * r + k] * f;
    return row;
}

// The design keeps a raw pointer to the channel table, so a test may edit the table after
// construction and the next build sees it. Since d is declared after channels it is destroyed
// first, and the pointer never outlives the table.
struct Design {
    Design() { d->gloChannels = channels.get(); }
    // Gives one zero residual to each of the four rows; the tests using this helper look only at
    // H.
    void Prepare(int dim = kDim)
    {
        const double zeros[4] = {};
        d->Prepare(kObs, dim, zeros);
    }
    // Prepares anew on each call, so one fixture can run through many layouts without cells of the
    // previous one remaining.
    void Carrier(const Layout& l)
    {
        int total[64];
        for (int s = 0; s < 64; ++s) total[s] = TotalFixed(s);
        Prepare();
        // The starts follow the layout above: floats 0, ionosphere 7, orbit 12, position 30,
        // troposphere 28, clock 29, satellite terms 2. A start of -1 means the receiver term does
        // not exist, which is how the reference base is expressed.
        d->BuildCarrierRows(kObs, kFloat, 0, kIono, 7, l.orbitFour, kOrbit, 12, true, 30, true, 28, 29, kTropo,
                            kOrbitPartials, kPosPartials, kIonoCoeffs, kFixed, l.reference ? -1 : 5,
                            l.reference ? -1 : 6, total, 2, l.signal);
    }
    void Code(int signal, bool orbitFour, bool codeBiasOn, bool withIono)
    {
        Prepare();
        d->BuildCodeRows(kObs, kIono, 7, orbitFour, kOrbit, 12, true, 30, true, 28, 29, codeBiasOn, 33, kTropo,
                         kOrbitPartials, kPosPartials, kIonoCoeffs, withIono, signal);
    }
    std::unique_ptr<VrsGloChannels> channels = std::make_unique<VrsGloChannels>(Channels());
    std::unique_ptr<VrsDesign> d = std::make_unique<VrsDesign>();
};

TEST(VrsDesignTest, ConstructedEmpty)
{
    auto d = std::make_unique<VrsDesign>();
    EXPECT_TRUE(d->rowSats.Empty());
    EXPECT_EQ(d->H.nrows(), 0u);
    EXPECT_EQ(d->H.ncols(), 0u);
    EXPECT_EQ(d->residuals.dim(), 0u);
}

TEST(VrsDesignTest, CarrierFactorsFromWholeHertz)
{
    const VrsGloChannels table = Channels();
    struct Case {
        int sv;
        int signal;
        double expected;
    };
    const Case cases[] = {
        {kSvGps, 0, kGpsL1Hz / kC},           {kSvGps, 1, kGpsL2Hz / kC},
        {kSvGloMinus7, 0, kGloMinus7Hz / kC}, {kSvGloMinus7, 1, kGloMinus7Hz / kC * 7.0 / 9.0},
        {kSvGlo0, 0, kGlo0Hz / kC},           {kSvGlo0, 1, kGlo0Hz / kC * 7.0 / 9.0},
        {kSvGlo6, 0, kGlo6Hz / kC},           {kSvGlo6, 1, kGlo6Hz / kC * 7.0 / 9.0},
    };
    // The expected values multiply and divide in another order than the helper above, so the
    // comparison allows for rounding in the last digits.
    for (const Case& c : cases) {
        double f = 0.0;
        ASSERT_TRUE(VrsCyclesPerMetre(c.sv, c.signal, &table, &f)) << c.sv;
        EXPECT_DOUBLE_EQ(f, c.expected) << "sv " << c.sv << " signal " << c.signal;
    }
    // k = 0 exactly as the channel plan reads.
    double f = 0.0;
    ASSERT_TRUE(VrsCyclesPerMetre(kSvGlo0, 0, &table, &f));
    EXPECT_EQ(f, 1602000000.0 / 299792458.0);
    EXPECT_EQ(VrsIonoSignalFactor(kSvGps, 0), 1.0);
    EXPECT_EQ(VrsIonoSignalFactor(kSvGlo0, 0), 1.0);
    EXPECT_EQ(VrsIonoSignalFactor(kSvGps, 1), kGammaGps);
    EXPECT_EQ(VrsIonoSignalFactor(kSvGlo0, 1), kGammaGlo);
}

TEST(VrsDesignTest, GlonassWithoutAKnownChannelHasNoFactor)
{
    // Slots 1 to 4 are sv 33 to 36. Channels -8 and 14 lie just outside the accepted range, 13 and
    // -7 are its two ends.
    VrsGloChannels table = Channels();
    table[1] = -8;
    table[2] = 14;
    table[3] = 13;
    table[4] = -7;
    // A value no factor can have, so the checks below show that a refused call leaves the output
    // as it was.
    double f = -1.0;
    EXPECT_FALSE(VrsCyclesPerMetre(33, 0, &table, &f));
    EXPECT_FALSE(VrsCyclesPerMetre(34, 1, &table, &f));
    EXPECT_EQ(f, -1.0);
    EXPECT_FALSE(VrsCyclesPerMetre(kSvGlo0, 0, nullptr, &f));
    EXPECT_FALSE(VrsCyclesPerMetre(64, 0, &table, &f));
    EXPECT_FALSE(VrsCyclesPerMetre(-1, 0, &table, &f));
    EXPECT_EQ(f, -1.0);
    EXPECT_TRUE(VrsCyclesPerMetre(35, 0, &table, &f));
    // 1602 MHz + 13 * 0.5625 MHz = 1609.3125 MHz.
    EXPECT_DOUBLE_EQ(f, (1602000000.0 + 13 * 562500.0) / kC);
    EXPECT_TRUE(VrsCyclesPerMetre(36, 0, &table, &f));
    EXPECT_TRUE(VrsCyclesPerMetre(5, 1, nullptr, &f));  // GPS needs no table
    EXPECT_DOUBLE_EQ(f, kGpsL2Hz / kC);
}

TEST(VrsDesignTest, CarrierRowsFollowTheLayoutForEverySignalOrbitModelAndDatum)
{
    Design design;
    for (int signal : {0, 1})
        for (bool orbitFour : {false, true})
            for (bool reference : {false, true}) {
                const Layout l{signal, orbitFour, reference};
                design.Carrier(l);
                ASSERT_EQ(design.d->H.nrows(), 4u);
                ASSERT_EQ(design.d->H.ncols(), static_cast<unsigned>(kDim));
                for (int r = 0; r < 4; ++r) {
                    const std::array<double, kDim> expected = CarrierRow(l, r);
                    // All 40 columns are compared, zeros included, so a coefficient written into a
                    // wrong column fails as surely as a missing one.
                    for (int c = 0; c < kDim; ++c)
                        EXPECT_DOUBLE_EQ(design.d->H(r, c), expected[c]) << Name(l, kRows[r]) << " column " << c;
                }
            }
}

// The cases the rows are most easily got wrong in, written out alone.
TEST(VrsDesignTest, NamedCarrierCells)
{
    Design design;
    design.Carrier({0, false, false});
    const double l1 = kGpsL1Hz / kC;
    EXPECT_EQ(design.d->H(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(design.d->H(0, 7), -0.8 * l1);
    EXPECT_DOUBLE_EQ(design.d->H(0, 29), l1);
    // The GPS satellite touches no GLONASS receiver term and no other float.
    EXPECT_EQ(design.d->H(0, 1), 0.0);
    EXPECT_EQ(design.d->H(0, 5), 0.0);
    EXPECT_EQ(design.d->H(0, 6), 0.0);

    // At the reference base the fixed GLONASS satellites have only their
    // satellite terms among the ambiguity columns.
    design.Carrier({0, false, true});
    // Row 2 (sv 40) has its 1 in column 3 and row 3 (sv 45) in column 4, hence r + 1.
    for (int r : {2, 3})
        for (int c = 0; c < 7; ++c) EXPECT_EQ(design.d->H(r, c), c == r + 1 ? 1.0 : 0.0) << r << " " << c;

    // k = 0 on L2: 7/9 of the L1 factor, ionosphere with (9/7)^2.
    design.Carrier({1, false, false});
    const double g1 = 1602000000.0 / 299792458.0;
    EXPECT_DOUBLE_EQ(design.d->H(2, 29), g1 * 7.0 / 9.0);
    EXPECT_DOUBLE_EQ(design.d->H(2, 10), -1.1 * g1 * (7.0 / 9.0) * (9.0 / 7.0) * (9.0 / 7.0));
    // One orbit state per satellite: the factor itself.
    EXPECT_DOUBLE_EQ(design.d->H(2, 14), g1 * 7.0 / 9.0);
}

TEST(VrsDesignTest, CodeRowsInMetresWithTheCodeBiasOnlyOnL2)
{
    Design design;
    struct Case {
        int signal;
        bool orbitFour;
        bool codeBiasOn;
        bool withIono;
    };
    // Includes L1 with the bias switched on and L2 with it switched off; in both, column 33 must
    // stay zero.
    const Case cases[] = {{0, false, true, true},  {1, false, true, true},  {1, true, false, true},
                          {0, true, true, false},  {1, false, true, false}, {1, true, true, true}};
    for (const Case& c : cases) {
        design.Code(c.signal, c.orbitFour, c.codeBiasOn, c.withIono);
        for (int r = 0; r < 4; ++r) {
            std::array<double, kDim> row{};
            const int iono[] = {7, 9, 10, 11};
            // Code rows are in metres, so no cycles per metre factor appears; on L2 only the
            // ionosphere term is scaled.
            if (c.withIono) row[iono[r]] = kIonoCoeffs[r] * Gamma(kRows[r], c.signal);
            if (c.orbitFour) {
                for (int k = 0; k < 3; ++k) row[12 + 4 * r + k] = kOrbitPartials[3 * r + k];
                row[12 + 4 * r + 3] = 1.0;
            } else {
                row[12 + r] = 1.0;
            }
            row[28] = kTropo[r];
            row[29] = 1.0;
            for (int k = 0; k < 3; ++k) row[30 + k] = kPosPartials[3 * r + k];
            if (c.signal == 1 && c.codeBiasOn) row[33] = 1.0;
            for (int col = 0; col < kDim; ++col)
                EXPECT_DOUBLE_EQ(design.d->H(r, col), row[col])
                    << "signal " << c.signal << " orbitFour " << c.orbitFour << " bias " << c.codeBiasOn << " iono "
                    << c.withIono << " row " << r << " column " << col;
        }
    }
}

TEST(VrsDesignTest, CodeRowsNeedNoGlonassChannel)
{
    Design design;
    (*design.channels)[kSvGlo6 - 32] = 20;
    // Channel 20 is outside the range, yet the row is built, because a code row needs no
    // wavelength. Row 3 is sv 45, whose ionosphere column is 11.
    design.Code(0, false, false, true);
    EXPECT_EQ(design.d->H(3, 29), 1.0);
    EXPECT_DOUBLE_EQ(design.d->H(3, 11), 1.2);
}

TEST(VrsDesignTest, StatesThatDoNotExistGetNoColumn)
{
    Design design;
    int total[64];
    for (int s = 0; s < 64; ++s) total[s] = TotalFixed(s);
    design.Prepare();
    // Both switches are off and the troposphere and clock starts are -1. The position start is
    // still 30, so the zeros from column 28 on show that the switch decides and not the start.
    design.d->BuildCarrierRows(kObs, kFloat, 0, kIono, 7, false, kOrbit, 12, false, 30, false, -1, -1, kTropo,
                               kOrbitPartials, kPosPartials, kIonoCoeffs, kFixed, 5, 6, total, 2, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 28; c < kDim; ++c) EXPECT_EQ(design.d->H(r, c), 0.0) << r << " " << c;
    EXPECT_EQ(design.d->H(0, 12), CyclesPerMetre(kSvGps, 0));
}

TEST(VrsDesignTest, PrepareShapesZerosAndCopiesTheValues)
{
    auto d = std::make_unique<VrsDesign>();
    const double first[3] = {7.0, 8.0, 9.0};
    d->Prepare(VrsSats({1, 2, 3}), 5, first);
    // Leaves nonzero cells behind, so the zero check after the second, differently shaped Prepare
    // proves that old content is cleared.
    for (unsigned i = 0; i < 3; ++i) d->H(i, i) = 4.0;
    const double values[2] = {1.25, -2.5};
    d->Prepare(VrsSats({4, 40}), 6, values);
    EXPECT_EQ(d->rowSats, VrsSats({4, 40}));
    ASSERT_EQ(d->H.nrows(), 2u);
    ASSERT_EQ(d->H.ncols(), 6u);
    for (unsigned r = 0; r < 2; ++r)
        for (unsigned c = 0; c < 6; ++c) EXPECT_EQ(d->H(r, c), 0.0);
    ASSERT_EQ(d->residuals.dim(), 2u);
    EXPECT_EQ(d->residuals[0], 1.25);
    EXPECT_EQ(d->residuals[1], -2.5);

    // The full batch over the full state fits the rows' own storage.
    VrsSatSet full;
    // Satellites 0, 2, ... 46: the 24 rows that are the limit, drawn from both systems.
    for (int s = 0; s < 24; ++s) full.Insert(2 * s);
    double fullValues[24] = {};
    d->Prepare(full, 1888, fullValues);
    EXPECT_EQ(d->H.nrows(), 24u);
    EXPECT_EQ(d->H.ncols(), 1888u);
    EXPECT_EQ(d->H(23, 1887), 0.0);

    Tvector<24> out(3);
    const double a[3] = {5.0, 1.0, -2.0};
    const double b[3] = {1.5, 3.0, -2.0};
    VrsDesign::Difference(out, a, b);
    EXPECT_EQ(out[0], 3.5);
    EXPECT_EQ(out[1], -2.0);
    EXPECT_EQ(out[2], 0.0);
}

TEST(VrsDesignDeathTest, CarrierRowOfAGlonassSatelliteWithoutAWavelengthStops)
{
    Design design;
    (*design.channels)[kSvGlo6 - 32] = 14;
    EXPECT_DEATH(design.Carrier({0, false, false}), "without a wavelength");
    auto big = std::make_unique<VrsDesign>();
    VrsSatSet many;
    // One satellite more than the 24 rows allowed. Each death check runs in a child process, so
    // the test goes on after the first stop.
    for (int s = 0; s < 25; ++s) many.Insert(s);
    double values[25] = {};
    EXPECT_DEATH(big->Prepare(many, 10, values), "rows <= 24");
}

}  // namespace

}  // namespace vrs_vrs_design_tests
