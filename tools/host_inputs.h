#pragma once

// What the engine hosts learn of their inputs before the engine runs, through the
// library's exported file interface only, so that they can refuse a run whose
// answer would mean nothing instead of printing one.

#include <array>
#include <string>
#include <vector>

#include "nep/engine_rules.h"
#include "nep/gps_time.h"

// One raw file set as read through its B-file.
struct RawSetSurvey {
    int openStatus = 0;   // the set's status when it did not open, else 0
    int readStatus = 0;   // the set's status after its last epoch: not 0 when the rest was damaged
    std::vector<GpsTime> epochs;
    // The epochs the whole file would hold at the bytes per epoch of those
    // read: its size over the bytes up to the end of the last epoch read.
    long estimatedEpochs = 0;
    // The positions its epochs stored (solved when the set was made).
    std::vector<std::array<double, 3>> positions;
    // Codes and phases the B-file reader took as missing: not finite, or
    // beyond what a receiver measures.
    long long unmeasurable = 0;
    bool hasNav = false;  // an E-file with ephemerides beside the B-file
    std::string eFile;
    // The ION file the set names beside its B-file, and whether it holds
    // ionosphere/UTC parameters.
    std::string ionFile;
    bool hasIon = false;
};

RawSetSurvey SurveyRawSet(const std::string& bFile);

// Per axis, the median of the positions; false when there are none.
bool MedianPosition(const std::vector<std::array<double, 3>>& positions, double out[3]);
// How widely positions scatter: the median of their distances from
// `median` (m); 0 when there are none.
double PositionScatter(const std::vector<std::array<double, 3>>& positions, const double median[3]);

// base.coo of the folder the engine reads its option files from (iniDir, or
// when empty the engine's own default), read by the engine's rule: three
// numbers and nothing else.  Empty with *read false when the file is not
// there (the engine then takes no base position); empty with *read true and
// out filled when it holds the three; else why the engine refuses it (a
// folder, a FIFO, anything but three numbers).  *path receives its path.
std::string ReadEngineBaseCoo(const std::string& iniDir, double out[3], std::string* path, bool* read);

// The passes of a run with the option files of the folder the engine reads
// them from (`iniDir`, when empty the engine's own default).
NepPassList ReadEnginePasses(const std::string& iniDir);

// The elevation mask (whole degrees) the engine takes from main.ini in that
// folder, its own default without one.
int ReadEngineMask(const std::string& iniDir);
