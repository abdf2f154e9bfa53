#pragma once

// Builds a Tavrune raw set (B- and E-file) of a static GPS station with the
// engine's own raw-set writers, from the public broadcast ephemerides of
// 2010-07-01 (brdc1820.10n): L1 C/A code and phase computed from the orbits.

#include <string>
#include <vector>

#include "nep/gps_time.h"

class EphemerisStore;

namespace testsupport {

inline constexpr double kC = 299792458.0;
inline constexpr double kLambda1 = kC / 1575.42e6;
// A station in Japan (ECEF, m) and its receiver clock offset (s).
inline constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};
inline constexpr double kReceiverClock = 1e-4;
// 2010-07-01 00:00 GPST.
inline constexpr int kSampleWeek = 1590;
inline constexpr double kSampleStartSow = 345600.0;

struct SyntheticObs {
    int sat;
    double codeTime;  // s
    double phase;     // cycles
};

// Travel times at receive time t of up to maxSats satellites above the
// elevation limit (degrees; a negative limit takes every satellite).
std::vector<SyntheticObs> Synthesize(EphemerisStore& store, const GpsTime& t, double minElevationDeg,
                                     std::size_t maxSats);

struct RawSet {
    std::string b, e;
    std::vector<std::vector<SyntheticObs>> epochs;
};

// "B" + name and "E" + name in folder.
RawSet MakeRawSet(const std::string& folder, const std::string& name, int epochs, double interval,
                  double minElevationDeg = 10.0, std::size_t maxSats = 12, bool keepEpochs = true);

} // namespace testsupport
