#pragma once

// Status codes of the precise-product readers and their interpolation
// manager.  Below kPreciseOk a failure; kPreciseOk (a centred window) and
// the two edge codes (a window at the data's edge, its outermost interval
// served from the samples at the edge) deliver a value the ephemeris store
// uses.

inline constexpr int kPreciseNotThisFormat = 0;   // or its layout is inconsistent
inline constexpr int kPreciseNoFile = 1;
inline constexpr int kPreciseOutsideSpan = 2;
inline constexpr int kPreciseBadFlag = 3;
inline constexpr int kPreciseCannotOpen = 4;
inline constexpr int kPreciseReadFailed = 5;
inline constexpr int kPreciseNoSatellite = 6;
inline constexpr int kPreciseNoInterpolation = 7;
inline constexpr int kPreciseOk = 8;
inline constexpr int kPreciseNearStart = 9;
inline constexpr int kPreciseNearEnd = 10;
inline constexpr int kPreciseNoClock = 11;
