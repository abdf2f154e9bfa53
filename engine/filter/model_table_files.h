#pragma once

// The filter's process-model tables (kintable.par, clctable.par).  Each
// engine owns its copy of the tables, starting from the built-in rows;
// reading a file changes that copy only.

#include <array>
#include <string>

#include "filter/motion_models.h"

// Whitespace-separated numbers, row after row: "order hv vv ha va" for the
// kinematic table, "order cv ca" for the clock table.  The read stops at the
// first token that is not a number; the fields before it take the file's
// values, the rest keep theirs.  A kinematic row of order 2 or more without a
// positive maxHorVel and maxHorAcc would divide by zero in the Gauss–Markov
// noise: it becomes its built-in row again, with one line in the log (or the
// trace when there is no log).  A missing file changes nothing.  With a log,
// a missing file is noted and every row is listed.  False when the file
// could not be opened.
bool ReadKinModelTable(std::array<KinModel, kKinModelRows>& table, const std::string& path, std::string* log);
bool ReadClockModelTable(std::array<ClockModel, kClockModelRows>& table, const std::string& path,
                         std::string* log);

// The tables as their files hold them: a row per line, the numbers in the
// order the readers take them, each written so that it reads back exactly.
std::string KinModelTableText(const std::array<KinModel, kKinModelRows>& table);
std::string ClockModelTableText(const std::array<ClockModel, kClockModelRows>& table);
