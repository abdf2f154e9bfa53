#pragma once

// The filter's process-model tables (kintable.par, clctable.par).  Each
// engine owns its copy of the tables, starting from the built-in rows;
// reading a file changes that copy only.

#include <array>
#include <string>

#include "filter/motion_models.h"

// Whitespace-separated numbers, row after row: "order hv vv ha va" for the
// kinematic table, "order cv ca" for the clock table.  A file that ends early
// changes the fields before its end; numbers beyond the last row are not
// read.  Every number must be one of its field (a whole order, a finite
// limit) inside the field's range (order 0 and up, limits 0 to 1e6), and a
// kinematic row of order 2 or more needs a positive maxHorVel and maxHorAcc,
// which its Gauss–Markov noise divides by.  A file that breaks one of these
// rules, or is a folder or cannot be read, leaves the table as it was and
// names in *error the file, the row, the field, the value and its range: a
// run must not start on it.  A missing file changes nothing.  With a log, a
// missing file is noted and every row is listed.  False when the file could
// not be read.
bool ReadKinModelTable(std::array<KinModel, kKinModelRows>& table, const std::string& path, std::string* log,
                       std::string* error);
bool ReadClockModelTable(std::array<ClockModel, kClockModelRows>& table, const std::string& path,
                         std::string* log, std::string* error);

// The tables as their files hold them: a row per line, the numbers in the
// order the readers take them, each written so that it reads back exactly.
std::string KinModelTableText(const std::array<KinModel, kKinModelRows>& table);
std::string ClockModelTableText(const std::array<ClockModel, kClockModelRows>& table);
