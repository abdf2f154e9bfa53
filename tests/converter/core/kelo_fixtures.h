#pragma once

// Kelo files for the page tests: the bundled RINEX sample cut to its first
// epochs, and that cut turned into a Kelo raw-data file by the engine's job.
// Made once per test run.

#include <string>

namespace kelofixtures {

struct Files {
    std::string obs, nav; // RINEX 3 observation (cut) and navigation
    std::string kelo;     // the Kelo file of the two
    int epochs = 0;       // observation epochs in the cut
};

const Files& Get();

} // namespace kelofixtures
