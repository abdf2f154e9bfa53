/*
 * Checks how the standard deviation of a code observation is put together, which receiver names
 * count as handheld and which wavelength a signal index has. CodeSigma adds a base for the SBAS
 * correction class and a term for the orbit source, multiplies the sum by a smoothing and a signal
 * strength factor, and puts handheld penalties on top. Both factors are taken against running
 * maxima that the caller owns and that live on between calls, so a result can depend on the
 * observations before it. Tests that need factors of 1 therefore start with fresh maxima and both
 * values at 30.
 */
#include "session/satellite_signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace session_satellite_signals_tests {

namespace {

constexpr double kC = 299792458.0;

// A broadcast-orbit GPS satellite of URA index 0 without SBAS corrections,
// observed at the starting maxima (factors 1).
struct Observation {
    SatObs sat;
    ObsValue obs;
    Observation()
    {
        sat.satellite = 5;
        obs.correctionCount = 30;
        obs.snr = 30;
    }
};

double Sigma(const Observation& o, bool sbasLoaded = false, bool handheld = false, bool positioned = true)
{
    // Fresh maxima for each call keep the calls independent of each other and of their order.
    SigmaMaxima maxima;
    return CodeSigma(o.sat, o.obs, positioned, sbasLoaded, handheld, maxima);
}

TEST(SatelliteSignals, SigmaByCorrectionClassAndSbas)
{
    struct Case {
        int sbasLevel;
        double base;   // m
    };
    // Fast, iono only, fast and iono, none or unknown.
    const Case cases[] = {{1, 22.0}, {2, 8.0}, {3, 5.0}, {0, 25.0}, {4, 25.0}, {-1, 25.0}};
    for (const Case& c : cases) {
        Observation o;
        o.sat.sbasLevel = c.sbasLevel;
        o.sat.positionSource = 1;   // precise orbit: 1 m
        EXPECT_DOUBLE_EQ(Sigma(o), c.base + 1.0) << c.sbasLevel;
        // Loaded SBAS data weigh down every satellite not fully corrected.
        EXPECT_DOUBLE_EQ(Sigma(o, true), c.base + 1.0 + (c.sbasLevel == 3 ? 0.0 : 30.0)) << c.sbasLevel;
    }
}

TEST(SatelliteSignals, SigmaByOrbitSource)
{
    // URA upper bounds of the GPS interface specification, indices 0..12.
    const double ura[13] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536};
    Observation o;
    for (int i = 0; i < 13; ++i) {
        o.sat.accuracy = static_cast<int16_t>(i);
        EXPECT_DOUBLE_EQ(Sigma(o), 25.0 + ura[i]) << i;
    }
    // Index 3 would add 6.85 m with a broadcast orbit. The sources below bring a fixed term
    // instead, 2 m or 1 m, so the index must drop out.
    o.sat.accuracy = 3;
    o.sat.positionSource = kSourceSbasCorrected;
    EXPECT_DOUBLE_EQ(Sigma(o), 27.0);
    for (int source : {1, 3, 5, kSourceNoEphemeris}) {
        o.sat.positionSource = source;
        EXPECT_DOUBLE_EQ(Sigma(o), 26.0) << source;
    }
}

TEST(SatelliteSignals, SmoothingAndSignalStrengthScaleAgainstTheirMaxima)
{
    Observation o;   // 25 + 2.4 m at factors 1
    const double base = 27.4;
    // Shared by the calls below, so their order matters: sigma(30, 15) gives base * sqrt(2) while
    // the maxima stand at 30, but base * 2 * sqrt(3) once they have risen to 60 and 45.
    SigmaMaxima maxima;
    auto sigma = [&](uint16_t count, uint8_t snr) {
        o.obs.correctionCount = count;
        o.obs.snr = snr;
        return CodeSigma(o.sat, o.obs, true, false, false, maxima);
    };
    EXPECT_DOUBLE_EQ(sigma(15, 30), base * 2.0);
    EXPECT_DOUBLE_EQ(sigma(0, 30), base * 30.0);            // no smoothing: the maximum itself
    EXPECT_DOUBLE_EQ(sigma(30, 15), base * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(sigma(30, 0), base * std::sqrt(30.0));  // no strength: the maximum's root
    EXPECT_EQ(maxima.smoothing, 30);
    EXPECT_EQ(maxima.snr, 30);
    // Values above the maxima raise them and weigh 1.
    EXPECT_DOUBLE_EQ(sigma(60, 45), base);
    EXPECT_EQ(maxima.smoothing, 60);
    EXPECT_EQ(maxima.snr, 45);
    EXPECT_DOUBLE_EQ(sigma(30, 15), base * 2.0 * std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(sigma(65535, 255), base);
    // The maxima now stand at 65535 and 255, the largest values of their types, so zero inputs
    // meet the largest factors and must not divide by zero.
    EXPECT_TRUE(std::isfinite(sigma(0, 0)));

    // A fresh job starts from 30 again.
    SigmaMaxima fresh;
    o.obs.correctionCount = 15, o.obs.snr = 30;
    EXPECT_DOUBLE_EQ(CodeSigma(o.sat, o.obs, true, false, false, fresh), base * 2.0);
}

TEST(SatelliteSignals, UnpositionedEpochsGetOnlyHandheldPenalties)
{
    Observation o;
    o.obs.correctionCount = 90;
    o.obs.snr = 20;
    SigmaMaxima maxima;
    EXPECT_EQ(CodeSigma(o.sat, o.obs, false, true, false, maxima), 0.0);
    // Strength 20 lies 10 below 30, at 30 m per unit. The count of 90 must not reach the maxima,
    // or this unpositioned epoch would weigh down later ones.
    EXPECT_EQ(CodeSigma(o.sat, o.obs, false, true, true, maxima), 300.0);
    EXPECT_EQ(maxima.smoothing, 30);
}

TEST(SatelliteSignals, HandheldPenalties)
{
    struct Case {
        uint8_t flags;
        uint8_t snr;
        double penalty;   // m
    };
    // Flag 0x10 costs 400 m and 0x08 costs 25 m, but both together cost 400, not 425. Strength 10
    // with 0x08 gives 25 + 20 * 30 = 625.
    const Case cases[] = {{0x00, 31, 0.0},   {0x10, 31, 400.0}, {0x08, 31, 25.0}, {0x18, 31, 400.0},
                          {0x00, 30, 0.0},   {0x00, 29, 30.0},  {0x08, 10, 625.0}, {0x00, 0, 900.0},
                          {0x80, 40, 0.0}};
    for (const Case& c : cases) {
        Observation o;
        o.obs.flags = c.flags;
        o.obs.snr = c.snr;
        SigmaMaxima maxima;
        const double plain = CodeSigma(o.sat, o.obs, true, false, false, maxima);
        SigmaMaxima again;
        // The penalty is added after the scaling: at strength 0 the plain value already carries
        // the factor sqrt(30), and the 900 m come on top unscaled.
        EXPECT_DOUBLE_EQ(CodeSigma(o.sat, o.obs, true, false, true, again), plain + c.penalty)
            << int(c.flags) << " " << int(c.snr);
    }
}

TEST(SatelliteSignals, HandheldReceiverTypes)
{
    // Case is ignored and the name need only begin the text, which is why "PS61 1.2" passes.
    for (const char* type : {"PS6", "ps6", "Ps6-L1", "PS61 1.2", "PocketSurvey 6", "pocketsurvey 6 pro"})
        EXPECT_TRUE(IsHandheldReceiver(type)) << type;
    for (const char* type : {"", "PS", "PS5", "XPS6", "PocketSurvey 7", "PocketSurvey6", "PocketSurvey "})
        EXPECT_FALSE(IsHandheldReceiver(type)) << type;
}

// Carriers of the GLONASS interface control document: L1 = 1602 MHz +
// k * 9/16 MHz, L2 = 1246 MHz + k * 7/16 MHz.
TEST(SatelliteSignals, Wavelengths)
{
    for (int k : {-7, 0, 6}) {
        const SatNumber r = SatNumber::FromSystem(kSystemGlonass, 9);
        EXPECT_NEAR(SignalWavelength(r, 0, k), kC / (1602e6 + k * 9e6 / 16), 1e-15) << k;
        EXPECT_NEAR(SignalWavelength(r, 1, k), kC / (1246e6 + k * 7e6 / 16), 1e-15) << k;
    }
    EXPECT_EQ(SignalWavelength(SatNumber::FromSystem(kSystemGlonass, 1), 0, 0), kC / 1602e6);
    // Channel 5 is passed on purpose: outside GLONASS it must not shift the carrier.
    for (SatNumber s : {SatNumber::FromSystem(kSystemGps, 12), SatNumber::FromSystem(kSystemSbas, 129)}) {
        EXPECT_NEAR(SignalWavelength(s, 0, 5), kC / 1575.42e6, 1e-15);
        EXPECT_NEAR(SignalWavelength(s, 1, 5), kC / 1227.6e6, 1e-15);
        EXPECT_EQ(SignalWavelength(s, 2, 5), 0.0);
    }
}

} // namespace

}  // namespace session_satellite_signals_tests
