#pragma once

// The GST test parameters (gstparam.par); the process-model table files
// are read by the filter layer.

#include <array>
#include <string>

#include "filter/model_table_files.h"

struct GstParams {
    double tuneConstant = 1.0;
    double factorBase = 0.5;
    double tau = 100.0;
    double gamma = 0.035;
    int kMax = 10;
    int maxBlockAgeMs = 30000;
};

// True when the file exists.  Otherwise writes the default parameter file and
// returns false; a file that cannot be written is reported on the
// diagnostics error stream and no partial file is left behind.
bool WriteDefaultGstParams(const std::string& path);
// Takes the file's values into params; a missing file is created with the
// defaults and params keeps its values.  A value that cannot be read or lies
// outside its range keeps the default, and the first such one is named in
// *error (when given): a run must not start on it.
void ReadGstParams(const std::string& path, GstParams* params, std::string* error = nullptr);
