/*
 * Checks how signal strength, elevation, smoothing age and quality marks become the variances of
 * satellite measurements. The free model functions are tried at their limits first, then the flag
 * word made from the settings, then the sums MeasWeighting forms from those functions as its flag
 * bits direct. Weighting fills an object with fixed numbers, so a case can choose flag bits
 * without going through settings; the tests on shipped and on edited settings use the real
 * constructor instead. Expected values are spelled out again as formulas, so a changed model
 * constant has to be changed here as well.
 */
#include "models/measurement_weighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "models/engine_options.h"
#include "models/solver_settings.h"

namespace models_measurement_weighting_tests {

namespace {

constexpr double kPi = 3.141592653589793;
// The L1 wavelength in metres, about 0.1903. Dividing a variance in square metres by its square
// gives square cycles: 1 m² becomes about 27.6.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;
// The model's tenth is single precision.
const double kTenth = static_cast<double>(0.1f);

// The expected noise factor: 1 when snr equals ref, and ten times smaller for each 10 dB above it.
// Snr(50, 55) is about 0.316, Snr(50, 15) about 3162.
double Snr(int ref, int snr) { return std::pow(10.0, (ref - snr) * kTenth); }

TEST(MeasurementWeighting, ModelFunctionsAtTheirEdges)
{
    struct Case {
        const char* name;
        double got;
        double want;
    };
    // An SNR of 0 means unknown and is replaced by a whole number estimated from the elevation: at
    // 30 degrees 25 + int(30 * sqrt(0.5)) = 25 + 21 = 46. Measured values are held to 15..55.
    // ElevWeightExp holds its angle between 1e-9 and pi / 2, hence the rows at -0.1 and 2.0. The
    // sine model carries an extra factor of 16 at 0.17 rad that is gone at 0.5.
    const Case cases[] = {
        {"snr 0 at zenith is 55", SnrWeight(0, 50, kPi / 2), Snr(50, 55)},
        {"snr 0 at horizon is 25", SnrWeight(0, 50, 0.0), Snr(50, 25)},
        {"snr 70 clamps to 55", SnrWeight(70, 50, 0.3), Snr(50, 55)},
        {"snr 10 clamps to 15", SnrWeight(10, 50, 0.3), Snr(50, 15)},
        {"snr 0 at 30 deg", SnrWeight(0, 30, kPi / 6), Snr(30, 25 + static_cast<int>(30 * std::sqrt(0.5)))},
        {"sine model x16 at 0.17", ElevWeightSin(0.17, 2.0), 2.0 / std::sin(0.17 + 1e-9) * 16.0},
        {"sine model plain at 0.5", ElevWeightSin(0.5, 2.0), 2.0 / std::sin(0.5 + 1e-9)},
        {"age above 255 uses 255", AgeWeight(1000.0, 100.0), 1.0 / (2.55 + 1.0)},
        {"age 50", AgeWeight(50.0, 100.0), 1.0 / 1.5},
        {"negative age", AgeWeight(-1.0, 100.0), 1.0},
        {"exp model below horizon", ElevWeightExp(-0.1), 1.0 + 2.5 * std::exp(-1e-9 / (15.0 * kPi / 180.0))},
        {"exp model above zenith", ElevWeightExp(2.0), 1.0 + 2.5 * std::exp(-(kPi / 2) / (15.0 * kPi / 180.0))},
        {"exp root model", ElevWeightExpRoot(0.4), std::sqrt(1.0 + 7.5 * std::exp(-0.4 / (15.0 * kPi / 180.0)))},
    };
    // The tolerance is relative because the wanted values run from about 0.03 to over 3000. It is
    // far tighter than the 1.7e-8 by which a double-precision tenth would shift a 5 dB factor.
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-12 * std::fabs(c.want)) << c.name;
    // The single-precision tenth shows: the factor is not exactly 10^-0.5.
    EXPECT_EQ(SnrWeight(55, 50, 1.0), Snr(50, 55));
    EXPECT_NE(SnrWeight(55, 50, 1.0), std::pow(10.0, -0.5));
}

TEST(MeasurementWeighting, FlagWordFromSettings)
{
    struct Case {
        const char* name;
        std::function<void(SolverSettings&)> edit;
        int want;
    };
    // Read against the default 0xF, the rows show which bit a setting owns: SNR 0x1, elevation
    // 0x2, code smoothing 0x4. Switching the supplementary data off leaves just the elevation bit.
    // A slip warning adds 0x10 at level 2 but not at level 1.
    const std::vector<Case> cases = {
        {"defaults", [](SolverSettings&) {}, 0xF},
        {"no supplementary data", [](SolverSettings& s) { s.useSupplementaryData = 0; }, 0x2},
        {"no SNR information", [](SolverSettings& s) { s.supp.snrInformation = 'N'; }, 0xE},
        {"no elevation weighting", [](SolverSettings& s) { s.supp.multipathByElevation = 'N'; }, 0xD},
        {"no code smoothing", [](SolverSettings& s) { s.supp.codeSmoothing = 'N'; }, 0xB},
        {"slip warning 2", [](SolverSettings& s) { s.supp.cycleSlipWarning = 2; }, 0x1F},
        {"slip warning 1", [](SolverSettings& s) { s.supp.cycleSlipWarning = 1; }, 0xF},
        {"model switches and handheld",
         [](SolverSettings& s) {
             // Together these five switches add 0x3E0 to the default 0xF. Being set at once, they
             // do not show here which switch owns which bit; the variance cases below use the bits
             // one by one or in pairs.
             s.useNewCovariation = s.useNewSnrZ = s.useNewSnrZP2 = 1;
             s.handheld1 = s.handheld2 = 1;
         },
         0x3EF},
    };
    for (const Case& c : cases) {
        // Fresh settings for each row keep one edit from leaking into the next.
        SolverSettings s;
        c.edit(s);
        EXPECT_EQ(MakeWeightFlags(s), c.want) << c.name;
    }
}

// One carrier case. The wanted value is what the call adds, without the 1.0 the variance starts
// from.
struct WeightingCase {
    const char* name;
    int flags;
    int slot;
    std::uint8_t snr;
    double elevation;
    int band;  // carrier band 0/1
    double want;
};

class CarrierVariance : public ::testing::TestWithParam<WeightingCase> {};

// Carrier sigmas are given in cycles and just squared, while code sigmas are in metres and need
// the division by the squared wavelength. The noise levels stand in the order code 1, code 2,
// carrier 1, carrier 2. No smoothing interval is set, so the object keeps its initial one.
MeasWeighting Weighting(int flags)
{
    MeasWeighting w;
    w.flags = flags;
    w.sinCutoff = std::sin(5.0 * kPi / 180.0 + 1e-9);
    w.carrier1MultipathVar = 0.02 * 0.02;
    w.carrier2MultipathVar = 0.03 * 0.03;
    w.code1MultipathVar = 1.0 / (kLambda1 * kLambda1);
    w.code2MultipathVar = 4.0 / (kLambda1 * kLambda1);
    w.noise = {4.0 / (kLambda1 * kLambda1), 9.0 / (kLambda1 * kLambda1), 0.05 * 0.05, 0.06 * 0.06};
    return w;
}

TEST_P(CarrierVariance, MatchesTheModel)
{
    const WeightingCase& c = GetParam();
    const MeasWeighting w = Weighting(c.flags);
    EpochSatRow row;
    row.snr = c.snr;
    row.elevation = c.elevation;
    double var = 1.0;  // the functions add to what is there
    if (c.band == 0)
        w.AddL1Variance(row, c.slot, &var);
    else
        w.AddL2Variance(row, c.slot, &var);
    // Starting at 1.0 proves that the functions accumulate instead of assigning. The subtraction
    // costs rounding of about 1e-16, far below the tolerance.
    EXPECT_NEAR(var - 1.0, c.want, 1e-12) << c.name;
}

// These repeat the numbers in Weighting and must change together with them.
const double kSin = std::sin(5.0 * kPi / 180.0 + 1e-9);
const double kN1 = 0.05 * 0.05, kN2 = 0.06 * 0.06, kM1 = 0.02 * 0.02, kM2 = 0.03 * 0.03;

// With flags 0 the answer is plain noise plus multipath, 0.0025 + 0.0004 on L1. Bit 0x1 scales the
// noise by SNR and bit 0x2 the multipath by elevation, so a case can isolate one term. Slots 64,
// 70 and 94 gain 0.0004 square cycles, slot 95 does not. The Z mode bits change the reference SNR:
// 17 instead of 50 for GPS on L1, 30 for slot 70, and 37 on L2 with bit 0x80.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierVariance,
    ::testing::Values(
        WeightingCase{"defaults GPS", 0xF, 3, 45, 0.6, 0, kN1 * Snr(50, 45) + kM1 * kSin / std::sin(0.6 + 1e-9)},
        WeightingCase{"defaults GLONASS 64", 0xF, 64, 45, 0.6, 0,
                      kN1 * Snr(50, 45) + kM1 * kSin / std::sin(0.6 + 1e-9) + 0.0004},
        WeightingCase{"GLONASS 94 still", 0x0, 94, 45, 0.6, 0, kN1 + kM1 + 0.0004},
        WeightingCase{"slot 95 without the GLONASS term", 0x0, 95, 45, 0.6, 0, kN1 + kM1},
        WeightingCase{"handheld SNR 0 is unknown, not weak", 0x101, 3, 0, kPi / 2, 0, kN1 * Snr(50, 55) + kM1},
        WeightingCase{"handheld SNR 15 x10", 0x101, 3, 15, kPi / 2, 0, kN1 * Snr(50, 15) * 10.0 + kM1},
        WeightingCase{"handheld SNR 34 not", 0x101, 3, 34, kPi / 2, 0, kN1 * Snr(50, 34) + kM1},
        WeightingCase{"handheld rule not on L2", 0x101, 3, 20, kPi / 2, 1, kN2 * Snr(50, 20) + kM2},
        WeightingCase{"Z mode GPS L1", 0x61, 5, 40, 1.0, 0, kN1 * Snr(17, 40) + kM1},
        WeightingCase{"Z mode not for GLONASS", 0x61, 70, 40, 1.0, 0, kN1 * Snr(30, 40) + kM1 + 0.0004},
        WeightingCase{"Z mode P2 on L2 only", 0x81, 5, 40, 1.0, 1, kN2 * Snr(37, 40) + kM2},
        WeightingCase{"Z mode P2 not on L1", 0x81, 5, 40, 1.0, 0, kN1 * Snr(50, 40) + kM1},
        WeightingCase{"new covariation root model", 0x22, 5, 40, 0.3, 0,
                      kN1 + kM1 * std::sqrt(1.0 + 7.5 * std::exp(-0.3 / (15.0 * kPi / 180.0)))},
        WeightingCase{"low elevation sine model", 0x2, 5, 40, 0.17, 1,
                      kN2 + kM2 * kSin / std::sin(0.17 + 1e-9) * 16.0}));

TEST(MeasurementWeighting, CodeVarianceTerms)
{
    // The same code noise and multipath variances as in Weighting, in square cycles.
    const double n1 = 4.0 / (kLambda1 * kLambda1), m1 = 1.0 / (kLambda1 * kLambda1);
    const double n2 = 9.0 / (kLambda1 * kLambda1), m2 = 4.0 / (kLambda1 * kLambda1);
    EpochSatRow row;
    row.elevation = kPi / 2;
    row.snr = 0;

    // An unknown SNR is estimated at zenith and is no weak signal for the handheld rule.
    EXPECT_NEAR(Weighting(0x101).CodeVariance(row, 3, 0), n1 * Snr(50, 55) + m1, 1e-9);
    EXPECT_NEAR(Weighting(0x101).CodeVariance(row, 3, 1), n2 * Snr(50, 55) + m2, 1e-9);
    // A measured weak one gets the handheld x10 on code 1 only.
    row.snr = 20;
    EXPECT_NEAR(Weighting(0x101).CodeVariance(row, 3, 0), n1 * Snr(50, 20) * 10.0 + m1, 1e-9);
    EXPECT_NEAR(Weighting(0x101).CodeVariance(row, 3, 1), n2 * Snr(50, 20) + m2, 1e-9);
    row.snr = 0;

    // Smoothing count 5: both terms aged, plus the young-count term.
    row.code1Count = 5;
    // Count 5 gives 1 / 1.05, about 0.952. The young-count term then adds exp(-1) * 100 m², about
    // 1016 square cycles, which outweighs both aged terms together.
    const double age = 1.0 / (5.0 / 100.0 + 1.0);
    EXPECT_NEAR(Weighting(0x4).CodeVariance(row, 3, 0),
                n1 * age + m1 * age + std::exp(-1.0) * 100.0 / (kLambda1 * kLambda1), 1e-9);
    // At count 10 the young-count term is gone altogether, and just the ageing factor 1 / 1.1 is
    // left.
    row.code1Count = 10;
    const double age10 = 1.0 / (10.0 / 100.0 + 1.0);
    EXPECT_NEAR(Weighting(0x4).CodeVariance(row, 3, 0), n1 * age10 + m1 * age10, 1e-9);

    // Code-quality penalties (bits 6-7 of the band's flags).
    row.code1Count = 0;
    struct Q {
        int quality;
        int flags;
        double penalty;
    };
    // Bit 0x8 turns the penalty on. Quality 1 costs 25 and qualities 2 and 3 cost 400; bit 0x200
    // lifts quality 1 to 400 as well. The penalty is added in square cycles, with no wavelength
    // scaling.
    for (const Q q : {Q{0, 0x8, 0.0}, Q{1, 0x8, 25.0}, Q{2, 0x8, 400.0}, Q{3, 0x8, 400.0}, Q{1, 0x208, 400.0},
                      Q{1, 0x0, 0.0}}) {
        row.l1Group[kGroupFlags] = static_cast<std::uint8_t>(q.quality << 6);
        EXPECT_NEAR(Weighting(q.flags).CodeVariance(row, 3, 0), n1 + m1 + q.penalty, 1e-9)
            << "quality " << q.quality << " flags " << q.flags;
    }
    // The handheld switch raises quality 1 on the first code only.
    row.l2Group[kGroupFlags] = 1 << 6;
    row.code2Count = 0;
    EXPECT_NEAR(Weighting(0x208).CodeVariance(row, 3, 1), n2 + m2 + 25.0, 1e-9);
}

// The RINEX reader marks every code that has a carrier as smoothed over 255
// epochs, though nothing smoothed it: the shipped settings weigh it as the
// same code without a count, where the defaults would give it 28 % of the
// variance.
TEST(MeasurementWeighting, ShippedSettingsWeighRinexCodesAsRaw)
{
    SuppIniOptions shipped(std::string(NEP_REFERENCE_INI_DIR) + "/supp.ini");
    std::string error;
    ASSERT_TRUE(shipped.Read(&error)) << error;
    SolverSettings s;
    s.supp = shipped.values;
    SolverSettings defaults;
    // Carrier noise can be zero here because just the code variances are compared.
    const NoiseLevels noise{1.0, 1.0, 0.0, 0.0};
    EpochSatRow rinex;
    rinex.elevation = 0.4;
    rinex.snr = 45;
    rinex.code1Count = rinex.code2Count = 255;
    EpochSatRow raw = rinex;
    // A negative count stands for no smoothing: AgeWeight gives 1.0 for it, so the variance stays
    // unaged.
    raw.code1Count = raw.code2Count = -1;
    for (int band = 0; band < 2; ++band) {
        const MeasWeighting w(s, noise);
        EXPECT_DOUBLE_EQ(w.CodeVariance(rinex, 3, band), w.CodeVariance(raw, 3, band)) << band;
        const MeasWeighting d(defaults, noise);
        // 255 / 100 + 1 = 3.55. The ratio is this clean because the age factor applies to noise
        // and multipath alike and the young-count term no longer acts at 255.
        EXPECT_NEAR(d.CodeVariance(rinex, 3, band) / d.CodeVariance(raw, 3, band), 1.0 / 3.55, 1e-9) << band;
    }
}

TEST(MeasurementWeighting, ListPenalty)
{
    SvSet questionable{}, warned{};
    // Slot 4 is on both lists, slot 6 on the warned one alone and slot 7 on neither, so the cases
    // also settle which list wins.
    questionable.Set(4);
    warned.Set(4);
    warned.Set(6);
    const EpochSatRow row;
    struct Case {
        int flags;
        int slot;
        double want;
    };
    // A questionable slot costs 4, or 104 with bit 0x200. A warned slot costs 0.25, and that needs
    // bit 0x10. The penalties do not add up: slot 4 with 0x10 gives 4, not 4.25.
    for (const Case c : {Case{0x0, 4, 4.0}, Case{0x200, 4, 104.0}, Case{0x10, 4, 4.0}, Case{0x10, 6, 0.25},
                         Case{0x0, 6, 0.0}, Case{0x10, 7, 0.0}}) {
        double var = 0.0;
        Weighting(c.flags).AddListPenalty(questionable, warned, row, c.slot, &var);
        EXPECT_EQ(var, c.want) << "flags " << c.flags << " slot " << c.slot;
    }
}

TEST(MeasurementWeighting, BuiltFromSettings)
{
    SolverSettings s;
    s.main.elevationMask = 10;
    s.supp.code1Sigma = 2.0;
    s.supp.carr2Sigma = 0.04;
    s.supp.noiseCorrelation = 50;
    // Four different noise levels would reveal a swapped order. The elevation mask is in degrees
    // and becomes the sine cutoff; sigmas become variances, 2 m on code 1 giving 4 m² before the
    // change to cycles.
    const MeasWeighting w(s, NoiseLevels{1, 2, 3, 4});
    EXPECT_EQ(w.flags, 0xF);
    EXPECT_DOUBLE_EQ(w.sinCutoff, std::sin(10.0 * kPi / 180.0 + 1e-9));
    EXPECT_DOUBLE_EQ(w.code1MultipathVar, 4.0 / (kLambda1 * kLambda1));
    // Code 2 was not edited, so this pins its default sigma of 1 m.
    EXPECT_DOUBLE_EQ(w.code2MultipathVar, 1.0 / (kLambda1 * kLambda1));
    EXPECT_DOUBLE_EQ(w.carrier2MultipathVar, 0.04 * 0.04);
    EXPECT_EQ(w.noiseInterval, 50.0);
    EXPECT_EQ(w.noise.carrier2, 4.0);
}

} // namespace

}  // namespace models_measurement_weighting_tests
