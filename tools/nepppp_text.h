#pragma once

// What nepppp prints: its usage text and one row per epoch record of the PPP
// pass files, as comma-separated values or labelled text.  Numbers read the
// same under every locale.

#include <cstdint>
#include <string>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/product_event.h"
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

// What the engine's product events say about the precise products of a
// run: warning texts (without the program's prefix) and whether no epoch
// of `epochTimesMs` (ms of the week) was served by them.
struct NepppProductReport {
    std::vector<std::string> warnings;
    bool noneServed = false;
    bool noClockServed = false;   // no clock file was usable
};
NepppProductReport NepppReportProducts(const std::vector<ProductEvent>& events,
                                       const std::vector<std::int32_t>& epochTimesMs);
