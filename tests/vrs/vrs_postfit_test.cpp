/*
 * Checks the postfit residuals of a filter, which are the observations minus the design rows times
 * the state, together with the smoothed tracks that the carrier calls update and the text files
 * that log each residual. MakeFilter builds one small filter with a known index for each state, so
 * the tests can write the expected rows by hand. A call covers one base and a batch of satellites,
 * and its observations and geometry run in batch order, not by satellite number. The log streams
 * live outside the filter, so the fixture closes them before and after each test.
 */
#include "vrs/vrs_postfit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_postfit_tests {

namespace {

using testsupport::VrsSats;

constexpr double kC = 299792458.0;
// Frequency over the speed of light, in cycles per metre, about 5.255 for GPS L1. It turns metres
// into cycles in the carrier rows; the code rows stay in metres and do without it.
constexpr double kGpsL1 = 1575420000.0 / kC;
constexpr double kGpsL2 = 1227600000.0 / kC;
constexpr double kGlo1L1 = 1602562500.0 / kC;  // channel k = 1
// Squared L1 to L2 frequency ratio, by which the ionospheric delay grows from L1 to L2: (77/60)²
// for GPS and (9/7)² for GLONASS.
constexpr double kGammaGps = 1.6469444444444448;
constexpr double kGammaGlo = 1.6530612244897962;

// A filter with 20 states laid out by hand around base 1 (base 0 and base 3
// only shift the indexes; base 3 is the L1 GPS reference):
//   0-1 N1 base 0 (sv 2, 7)   2-3 N1 base 1 (sv 7, 34)   4 N2 base 1 (sv 2)
//   5 L1 satellite term sv 2  6 L1 GPS receiver term of base 1
//   7 iono base 0 sv 2        8-10 iono base 1 (sv 2, 7, 34)
//   11-12 orbit (sv 2, 34)    13-14 troposphere (bases 0, 1)   15 clock base 1
//   16-18 position residuals base 1                            19 code bias base 1
constexpr int kBase = 1;
// Must match what the sets in MakeFilter ask for: 4 N1, 1 N2, 2 terms for the fixed L1, 4
// ionosphere, 2 orbit, 2 troposphere, 1 clock, 3 position and 1 code bias.
constexpr int kDim = 20;
const VrsSatSet kSats = VrsSats({2, 7, 34});
// Troposphere and ionosphere have one factor per satellite, orbit and position three, in the order
// 2, 7, 34 for kSats. The expected rows below give an orbit state the factor 1 and take nothing
// from kOrbit.
constexpr double kTropo[] = {1.2, 1.4, 1.6};
constexpr double kOrbit[] = {0.3, -0.1, 0.2, 0.0, 0.5, 0.1, -0.4, 0.6, 0.7};
constexpr double kPos[] = {0.11, -0.12, 0.13, -0.21, 0.22, 0.23, 0.31, 0.32, -0.33};
constexpr double kIono[] = {0.7, 0.8, 0.9};

// The filter holds a bare pointer to the channel table, so the caller gets the table through
// channels and must keep it alive as long as the filter is used.
std::unique_ptr<VrsFilt> MakeFilter(std::unique_ptr<VrsGloChannels>& channels)
{
    auto f = std::make_unique<VrsFilt>();
    channels = std::make_unique<VrsGloChannels>();
    // GLONASS numbers start at 32 here, so sv 34 is slot 2. Its channel 1 gives 1602 + 0.5625 MHz,
    // the frequency in kGlo1L1.
    channels->fill(0);
    (*channels)[34 - 32] = 1;
    f->design.gloChannels = channels.get();
    VrsStateSpace& s = f->space;
    s.n1Sets[0] = VrsSats({2, 7});
    s.n1Sets[1] = VrsSats({7, 34});
    s.n2Sets[1] = VrsSats({2});
    // Sv 2 is fixed at bases 1 and 3, hence the total of 2 below. At base 1 it has no N1 state:
    // its row takes the integer 5 off the observation and uses states 5 and 6 instead.
    s.fixedL1[1] = VrsSats({2});
    s.fixedL1[3] = VrsSats({2});
    s.totalFixedL1[2] = 2;
    s.fixedIntL1[1][2] = 5;
    s.refBase.l1Gps = 3;
    s.ionoSats[0] = VrsSats({2});
    s.ionoSats[1] = VrsSats({2, 7, 34});
    s.orbitSats = VrsSats({2, 34});
    s.tropoOn = true;
    s.tropoBases = VrsSats({0, 1});
    s.clockBases = VrsSats({1});
    s.posResOn = true;
    s.posResBases = VrsSats({1});
    s.codeBiasOn = true;
    s.codeBiasBases = VrsSats({1});
    s.P.Resize(kDim);
    s.x.Resize(kDim);
    s.x.Fill(0.0);
    // Comes last, once the sets that decide the layout are all filled.
    s.UpdateStarts();
    return f;
}

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class VrsPostfitTest : public testing::Test {
protected:
    void SetUp() override
    {
        VrsClosePostfitFiles();
        f_ = MakeFilter(channels_);
    }
    // Runs before the members are destroyed, so the streams are closed while log_ still exists.
    void TearDown() override { VrsClosePostfitFiles(); }

    testsupport::VrsLogScratch log_;
    // Declared before f_ and so destroyed after it, because f_ points to this table.
    std::unique_ptr<VrsGloChannels> channels_;
    std::unique_ptr<VrsFilt> f_;
};

TEST_F(VrsPostfitTest, TracksStartAtZeroWithTheirSmoothing)
{
    for (const PostfitTrack* t : {&f_->postfitL1, &f_->postfitL2}) {
        EXPECT_EQ(t->alpha, 0.2);
        EXPECT_EQ(t->limit, 0.0);
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) ASSERT_EQ(t->value[b][s], 0.0);
    }
}

// Observation minus the rows of the layout above times x, each row written
// out term by term.
TEST_F(VrsPostfitTest, ResidualsAreObservationMinusRowsTimesState)
{
    double* x = f_->space.x.begin();
    // Gives neighbouring states values 0.05 apart, from -0.3 to 0.65, so a row that reads the
    // wrong index shows up in the residual.
    for (int i = 0; i < kDim; ++i) x[i] = 0.05 * i - 0.3;
    const double* p = x + 16;

    double l1[] = {105.25, 3.5, -2.0};
    ASSERT_EQ(f_->PostfitL1Carrier(kSats, l1, kTropo, kOrbit, kPos, kIono, kBase), 3);
    // The ionosphere advances the carrier phase, hence its minus sign in the carrier rows.
    const double e2 = (105.25 - 5) - (x[5] + x[6] - 0.7 * kGpsL1 * x[8] + kGpsL1 * x[11] + 1.2 * kGpsL1 * x[14] +
                                      kGpsL1 * x[15] + kGpsL1 * Dot3(kPos, p));
    // Sv 7 is still floating, so its N1 state x[2] enters directly and no integer is taken off. It
    // is not in the orbit set, so that term is missing.
    const double e7 = 3.5 - (x[2] - 0.8 * kGpsL1 * x[9] + 1.4 * kGpsL1 * x[14] + kGpsL1 * x[15] +
                             kGpsL1 * Dot3(kPos + 3, p));
    const double e34 = -2.0 - (x[3] - 0.9 * kGlo1L1 * x[10] + kGlo1L1 * x[12] + 1.6 * kGlo1L1 * x[14] +
                               kGlo1L1 * x[15] + kGlo1L1 * Dot3(kPos + 6, p));
    const double expectedL1[] = {e2, e7, e34};
    for (unsigned r = 0; r < 3; ++r) {
        EXPECT_NEAR(f_->design.residuals[r], expectedL1[r], 1e-12) << r;
        // The tracks start at 0, so the first residual moves them to 0.2 times its value.
        EXPECT_NEAR(f_->postfitL1.value[kBase][r == 0 ? 2 : r == 1 ? 7 : 34], 0.2 * expectedL1[r], 1e-12);
    }

    double l2[] = {-7.5};
    ASSERT_EQ(f_->PostfitL2Carrier(VrsSats({2}), l2, kTropo, kOrbit, kPos, kIono, kBase), 1);
    const double f2 = kGpsL2;
    // The ionosphere state refers to L1, so the L2 row scales it by gamma as well as by the L2
    // frequency.
    const double e2L2 = -7.5 - (x[4] - 0.7 * f2 * kGammaGps * x[8] + f2 * x[11] + 1.2 * f2 * x[14] + f2 * x[15] +
                                f2 * Dot3(kPos, p));
    EXPECT_NEAR(f_->design.residuals[0], e2L2, 1e-12);
    EXPECT_NEAR(f_->postfitL2.value[kBase][2], 0.2 * e2L2, 1e-12);

    const double code[] = {20.0, -3.0, 4.5};
    ASSERT_EQ(f_->PostfitCode(kSats, code, kTropo, kOrbit, kPos, kIono, kBase, true, 1), 3);
    // The ionosphere delays the code, so its sign is plus here. The final argument 1 selects L2,
    // which brings in gamma.
    const double c2 = 20.0 - (0.7 * kGammaGps * x[8] + x[11] + 1.2 * x[14] + x[15] + Dot3(kPos, p) + x[19]);
    const double c7 = -3.0 - (0.8 * kGammaGps * x[9] + 1.4 * x[14] + x[15] + Dot3(kPos + 3, p) + x[19]);
    const double c34 = 4.5 - (0.9 * kGammaGlo * x[10] + x[12] + 1.6 * x[14] + x[15] + Dot3(kPos + 6, p) + x[19]);
    EXPECT_NEAR(f_->design.residuals[0], c2, 1e-12);
    EXPECT_NEAR(f_->design.residuals[1], c7, 1e-12);
    EXPECT_NEAR(f_->design.residuals[2], c34, 1e-12);

    // L1 code without ionosphere: no ionosphere and no code-bias term.
    ASSERT_EQ(f_->PostfitCode(VrsSats({7}), code, kTropo, kOrbit, kPos, kIono, kBase, false, 0), 1);
    // Sv 7 is alone in this batch, so position 0 of each array applies: 20.0, 1.2 and the first
    // row of kPos, not the second values it had within kSats.
    EXPECT_NEAR(f_->design.residuals[0], 20.0 - (1.2 * x[14] + x[15] + Dot3(kPos, p)), 1e-12);
    // Codes leave the carrier tracks alone.
    EXPECT_NEAR(f_->postfitL2.value[kBase][2], 0.2 * e2L2, 1e-12);
    EXPECT_EQ(f_->postfitL2.value[kBase][7], 0.0);
}

TEST_F(VrsPostfitTest, TrackMovesAFifthOfTheWayAndNothingIsWrittenWithoutTheSwitch)
{
    // The state is zero in this test, so the residuals are the observations less the fixed
    // integer: 0.5, 0.5 and -1.0.
    double values[] = {5.5, 0.5, -1.0};  // sv 2 carries the fixed integer 5
    ASSERT_EQ(f_->PostfitL1Carrier(kSats, values, kTropo, kOrbit, kPos, kIono, kBase), 3);
    EXPECT_EQ(f_->postfitL1.value[kBase][2], 0.1);
    EXPECT_EQ(f_->postfitL1.value[kBase][7], 0.1);
    EXPECT_DOUBLE_EQ(f_->postfitL1.value[kBase][34], -0.2);
    double again[] = {0.5};
    f_->PostfitL1Carrier(VrsSats({7}), again, kTropo, kOrbit, kPos, kIono, kBase);
    // The track closes a fifth of the gap between 0.1 and the new residual 0.5, which gives 0.18.
    EXPECT_DOUBLE_EQ(f_->postfitL1.value[kBase][7], 0.1 + (0.5 - 0.1) * 0.2);
    EXPECT_EQ(f_->postfitL1.value[0][7], 0.0);
    EXPECT_EQ(f_->postfitL2.value[kBase][7], 0.0);

    const double code[] = {1.0, 2.0, 3.0};
    f_->PostfitCode(kSats, code, kTropo, kOrbit, kPos, kIono, kBase, true, 0);
    VrsWritePostfitEpoch(2200, 345612.25);
    for (const char* name : {"carr1.pfr", "carr2.pfr", "code1.pfr", "code2.pfr"})
        EXPECT_FALSE(testsupport::Exists(log_.Path() + "/" + name)) << name;
}

TEST_F(VrsPostfitTest, NothingForAnEmptyBatchOrABaseOutOfRange)
{
    double values[] = {0.5, 0.5, 0.5};
    EXPECT_EQ(f_->PostfitL1Carrier(VrsSatSet(), values, kTropo, kOrbit, kPos, kIono, kBase), 0);
    EXPECT_EQ(f_->PostfitL2Carrier(kSats, values, kTropo, kOrbit, kPos, kIono, 16), 0);
    EXPECT_EQ(f_->PostfitCode(kSats, values, kTropo, kOrbit, kPos, kIono, -1, true, 0), 0);
    EXPECT_EQ(values[0], 0.5);
    EXPECT_EQ(f_->postfitL2.value[kBase][2], 0.0);
}

TEST_F(VrsPostfitTest, FilesTakeEveryResidualLineByLine)
{
    VrsSetDebugFiles(true);
    VrsWritePostfitEpoch(2200, 345612.25);
    // The middle value rounds to zero at six decimals but keeps its minus sign in the file.
    double l1[] = {105.25, -0.0000004, 123.456789};
    f_->PostfitL1Carrier(kSats, l1, kTropo, kOrbit, kPos, kIono, kBase);
    double l2[] = {-7.5};
    f_->PostfitL2Carrier(VrsSats({2}), l2, kTropo, kOrbit, kPos, kIono, kBase);
    const double code[] = {20.0, -3.0, 4.5};
    f_->PostfitCode(kSats, code, kTropo, kOrbit, kPos, kIono, kBase, true, 0);
    // The last argument picks the file, 0 for code1.pfr and 1 for code2.pfr. With sv 34 alone in
    // the batch its line shows code[0], 20.0, not 4.5.
    f_->PostfitCode(VrsSats({34}), code, kTropo, kOrbit, kPos, kIono, kBase, true, 1);
    VrsWritePostfitEpoch(2201, 0.5);
    // Closing flushes the streams, so the reads below find all the lines.
    VrsClosePostfitFiles();

    // The time is printed with six significant digits: 345612.25 loses its fraction, 0.5 does not.
    const std::string head = "\n##NewEstimate: 2200 345612\n";
    const std::string tail = "\n##NewEstimate: 2201 0.5\n";
    EXPECT_EQ(testsupport::ReadWhole("carr1.pfr"), head +
                                                       "Base:  1 Sat:  2 Pfit:  100.250000\n"
                                                       "Base:  1 Sat:  7 Pfit: -0.000000\n"
                                                       "Base:  1 Sat: 34 Pfit:  123.456789\n" +
                                                       tail);
    EXPECT_EQ(testsupport::ReadWhole("carr2.pfr"), head + "Base:  1 Sat:  2 Pfit: -7.500000\n" + tail);
    EXPECT_EQ(testsupport::ReadWhole("code1.pfr"), head +
                                                       "Base:  1 Sat:  2 Pfit:  20.000000\n"
                                                       "Base:  1 Sat:  7 Pfit: -3.000000\n"
                                                       "Base:  1 Sat: 34 Pfit:  4.500000\n" +
                                                       tail);
    EXPECT_EQ(testsupport::ReadWhole("code2.pfr"), head + "Base:  1 Sat: 34 Pfit:  20.000000\n" + tail);
}

TEST_F(VrsPostfitTest, AStreamThatCannotOpenLosesOnlyItsLinesAndTheEpochHeads)
{
    ASSERT_EQ(::mkdir("code2.pfr", 0700), 0);  // a folder in the way: "w" fails
    VrsSetDebugFiles(true);
    // With one stream missing, the epoch head is left out of the other three files too, although
    // they are created and still take their residual lines.
    VrsWritePostfitEpoch(2200, 10.0);
    double l1[] = {0.5};
    f_->PostfitL1Carrier(VrsSats({7}), l1, kTropo, kOrbit, kPos, kIono, kBase);
    const double code[] = {1.5};
    f_->PostfitCode(VrsSats({7}), code, kTropo, kOrbit, kPos, kIono, kBase, true, 1);
    VrsClosePostfitFiles();
    EXPECT_EQ(testsupport::ReadWhole("carr1.pfr"), "Base:  1 Sat:  7 Pfit:  0.500000\n");
    EXPECT_EQ(testsupport::ReadWhole("carr2.pfr"), "");
    EXPECT_EQ(testsupport::ReadWhole("code1.pfr"), "");
    // The track moves by 0.2 * 0.5 even though a log stream failed to open.
    EXPECT_EQ(f_->postfitL1.value[kBase][7], 0.1);
}

}  // namespace

}  // namespace vrs_vrs_postfit_tests
