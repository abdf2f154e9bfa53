#pragma once

// The epochs the RTK engine's loop sees: the base and rover raw sets walked
// forward by the engine's data manager and assembled into epoch pairs, and
// RINEX files turned into raw sets by the project's conversion job.

#include <string>
#include <vector>

#include "nep/obs_records.h"
#include "support/epoch_pair_builder.h"

struct ActiveSatList;

namespace testsupport {

// Copies the observation and navigation files (and a GLONASS navigation
// file when one is named) into folder and converts them to a raw set there;
// the B-file's path, empty when the job failed.
std::string ConvertRinexToRawSet(const std::string& obs, const std::string& nav, const std::string& folder,
                                 const std::string& glonassNav = "");

struct PairSequence {
    int week = -1;
    std::vector<EpochBlockPair> pairs;
};

// Every epoch pair of a forward pass over the two B-files, in time order.
// active is the engine's list of satellites seen (the workspace's); the
// assembly enters every satellite in it.  l2Group is the second-band signal
// class the run assembles: the P class, or the civil class (kGroupL2Civil)
// that the engine takes when the P2 slot is not used.  False when a file
// does not open or the pass delivers nothing.
bool ReadPairSequence(const std::string& baseB, const std::string& roverB, ActiveSatList& active,
                      PairSequence* out, int l2Group = kGroupL2P);

} // namespace testsupport
