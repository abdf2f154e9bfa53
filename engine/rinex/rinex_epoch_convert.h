#pragma once

// The RINEX input conversion where it needs no file: the type rows of
// the ObsHeader built from a RINEX header, the alignment of epoch times to
// the observation interval, and the interval estimate over the first epochs.

#include <cstdint>

#include "nep/obs_records.h"
#include "nep/gps_time.h"
#include "rinex/rinex_obs_reader.h"

// Angle of the antenna offset (east, north) from east towards north, radians.
double RinexEccentricityAzimuth(double east, double north);

// Per-system type rows of out from the RINEX header: version 3 takes the
// SYS / # / OBS TYPES lists in the order G, R, S, E; version 2 spreads the
// single list over the systems of the file and adds the rows of the
// half-cycle and signal-strength entries.  listIndex[0..3] receives the
// position of G, R, S, E (-1 when absent); the duplicate switches tell that
// the file lists L1 (L2) with both codes of its band.
void BuildRinexTypeRows(const RinexObsHeaderRecord& in, ObsHeader* out, int32_t listIndex[ObsHeader::kMaxSystems],
                        bool* duplicateL1, bool* duplicateL2);

// State of the epoch alignment of one input.
struct RinexAlignState {
    double interval = 0.0;   // nominal interval, s
    double step = 0.0;       // local epoch step
    bool firstEpoch = true;  // the next epoch starts a new sequence
    GpsTime currentTime;     // time of the last converted epoch as written (whole seconds at 1 s and above)
};

struct RinexAlignedEpoch {
    GpsTime time;   // epoch time on the interval grid
    double shift;   // receiver-clock shift taken off the observations, s
};

// Aligns one epoch (calendar fields as written; a two-digit year is taken
// as 1980-2079) to the interval, as a receiver with a steered clock would
// have measured it.
RinexAlignedEpoch AlignRinexEpoch(int year, int month, int day, int hour, int minute, double seconds,
                                  RinexAlignState* state);

// Result of the interval estimate when epochs were found but no positive
// difference between two of them.
inline constexpr int kRinexNoIntervalFound = -1;

// Reads epoch records forwards from the reader's position and returns the
// smallest positive difference between consecutive ones (event records
// left out; power failures start a new sequence), over at most 99
// differences.  0 with *estimate; 38 no epoch; 4 epochs closer than 1 ms;
// kRinexNoIntervalFound.  *startTime is set from the first epoch when it is
// not valid yet.  scratch receives the records read.
int EstimateRinexInterval(RinexObsReader* reader, RinexEpochRecord* scratch, GpsTime* startTime, double* estimate);
