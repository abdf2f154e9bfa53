#pragma once

// GNSS and Earth constants shared by every engine source, all derived from
// the few defining values so that no file carries its own rounding.  Where a
// computation is written with a differently rounded value, that value stands
// here under its own name beside the exact one.
namespace gnss {

inline constexpr double kPi = 3.141592653589793;
// π of the navigation message, to 13 places: semicircles to radians for every
// GPS angle field, and the SBAS pierce-point geometry.
inline constexpr double kNavPi = 3.1415926535898;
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
inline constexpr double kPeriodL1 = 1.0 / kFreqL1;
inline constexpr double kLambdaL1 = kSpeedOfLight / kFreqL1;
// c times the L1 period: one unit in the last place above c / f1.  The
// network filter and the chip-stream reader form the wavelength this way.
inline constexpr double kLambdaL1ByPeriod = kSpeedOfLight * kPeriodL1;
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
// Earth's gravitational constant as the GPS broadcast orbit uses it (m³/s²).
inline constexpr double kEarthGm = 3.986005e14;

} // namespace gnss

// The WGS-84 ellipsoid.
namespace wgs84 {

inline constexpr double kA = 6378137.0;
inline constexpr double kF = 1.0 / 298.257223563;
// e² as written to 14 places (f (2 - f) lies 1.7e-17 above it); 1 - e² is
// exact.
inline constexpr double kE2 = 0.0066943799901413;
inline constexpr double kOneMinusE2 = 0.9933056200098587;
static_assert(kOneMinusE2 == 1.0 - kE2);
// Shorter roundings some computations are written with.  The session
// engine's station frames take f to 14 places (its e² differs from kE2 in
// the 12th digit); the single-point latitude step takes 1 - e² to 14 places;
// the closed height approximation of the troposphere models takes an e²
// that differs from kE2 by 8e-11.
inline constexpr double kFShort = 0.00335281066474;
inline constexpr double kOneMinusE2Short = 0.99330562000985;
inline constexpr double kE2TropoHeight = 0.00669438006998;

} // namespace wgs84
