#pragma once

// GNSS constants shared by every engine source, all derived from the few
// defining values so that no file carries its own rounding.
namespace gnss {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = kPi / 2.0;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kRadToDeg = 180.0 / kPi;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kSpeedOfLight = 299792458.0;
inline constexpr double kInvSpeedOfLight = 1.0 / kSpeedOfLight;
inline constexpr double kEarthRotationRate = 7.2921151467e-5;
inline constexpr double kRotationOverC = kEarthRotationRate / kSpeedOfLight;
inline constexpr double kMillisecondRange = kSpeedOfLight * 1e-3;
inline constexpr double kInvMillisecondRange = 1.0 / kMillisecondRange;
inline constexpr double kFreqL1 = 1575.42e6;
inline constexpr double kFreqL2 = 1227.6e6;
inline constexpr double kGammaGps = (154.0 / 120.0) * (154.0 / 120.0);
inline constexpr double kGammaGlo = (9.0 / 7.0) * (9.0 / 7.0);
inline constexpr double kLambdaL1 = kSpeedOfLight / kFreqL1;
inline constexpr double kInvLambdaL1 = 1.0 / kLambdaL1;
inline constexpr double kLambdaL1Sq = kLambdaL1 * kLambdaL1;
inline constexpr double kInvLambdaL1Sq = 1.0 / kLambdaL1Sq;
inline constexpr double kLambdaL2 = kSpeedOfLight / kFreqL2;
inline constexpr double kMinPseudorange = 1.5e7 - 10.0 * kMillisecondRange;
inline constexpr double kMaxPseudorange = 3.0e7 + 10.0 * kMillisecondRange;
inline constexpr double kMinTravelTime = kMinPseudorange / kSpeedOfLight;
inline constexpr double kMaxTravelTime = kMaxPseudorange / kSpeedOfLight;
inline constexpr double kL1CyclesPerMs = 1575420.0;
inline constexpr double kInvL1CyclesPerMs = 1.0 / kL1CyclesPerMs;
inline constexpr double kHalfWeek = 302400.0;
inline constexpr double kSecondsPerWeek = 604800.0;
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kGloL1Base = 1602.0e6;
inline constexpr double kGloL1Step = 0.5625e6;
inline constexpr double kGloL2OverL1 = 7.0 / 9.0;

} // namespace gnss
