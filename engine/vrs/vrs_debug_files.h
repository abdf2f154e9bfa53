#pragma once

// Text files of the per-base step for debugging a network run: the equations
// each base hands the filter, and the smoothers' predictions and rates at the
// network epoch.  Written only while the debug-files switch is on; a file is
// opened ("w", in the log's file folder) the first time it is wanted and then
// kept open for the process.  A file that cannot be opened is skipped silently.

#include <array>

#include "nep/gps_time.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_smoothers.h"
#include "vrs/vrs_state_space.h"

enum VrsEquationFile : int { kVrsL1CodeFile = 0, kVrsL2CodeFile = 1, kVrsL1CarrFile = 2, kVrsL2CarrFile = 3 };

// One base's equations of the epoch t: "L1code.out", "L2code.out",
// "L1carr.out", "L2carr.out".  values[u] belongs to the u-th member of sats
// (ascending index).  An epoch header heads the lines whenever t is not the
// time of the file's last header.
void VrsWriteEquationFile(VrsEquationFile which, const GpsTime& t, int base, const VrsSatSet& sats,
                          const double* values);
// The eight smoother dump files at the network epoch t for all bases: each
// slot's prediction at t ("smoothCodeL1.out" ...) and its rate
// ("smoothCodeL1vel.out" ...) for the satellites fresh at t.  Code in metres,
// carrier in cycles; a carrier without a known wavelength is left out.
// Nothing is written unless all eight files are open.
void VrsWriteSmootherFiles(const GpsTime& t, const std::array<BaseSmoothers, kVrsMaxBases>& smoothers,
                           const VrsGloChannels* channels);
// Closes every debug file of this unit, so that the next use starts them
// afresh (process exit closes them too).
void VrsCloseDebugFiles();
