#pragma once

// Conversions as the command-line converter runs them, and the small SBAS
// W-file the conversion tests put beside a raw set.

#include <string>

namespace testsupport {

// One set from input to outFolder with the converter's default names and
// output switches; the run's status.
int ConvertSet(int from, int to, const std::string& input, const std::string& outFolder, bool overwrite = false);

// A W-file of five SBAS messages (GEO 65, week 2111); the writer's status.
int WriteFewSbasMessages(const std::string& path);

} // namespace testsupport
