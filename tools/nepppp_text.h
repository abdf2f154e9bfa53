#pragma once

// What nepppp prints: its usage text and one row per epoch record of the PPP
// pass files, as comma-separated values or labelled text.  Numbers read the
// same under every locale.

#include <string>

#include "nep/gps_processor.h"
#include "records/epoch_solution_ppp.h"

// The first line of the comma-separated output.
extern const char* const kNepppCsvHeader;

std::string NepppUsage();

// The row of one epoch record written by pass `pass`.
std::string NepppEpochCsvLine(const EpochSolutionPpp& r, int pass);
std::string NepppEpochTextLine(const EpochSolutionPpp& r, int pass);

// The row of one final solution the engine delivered.
std::string NepppFinalCsvLine(const SolutionRecord& s);
std::string NepppFinalTextLine(const SolutionRecord& s);

// The last pass of each direction among `passCount` (even ones run
// backward, odd ones forward); -1 when none runs that way.
int LastBackwardPass(int passCount);
int LastForwardPass(int passCount);
