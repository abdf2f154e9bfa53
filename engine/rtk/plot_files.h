#pragma once

// The RTK engine's residual plot file: the pair's P-file names over the
// shared writer.

#include <string>

#include "models/residual_plot_file.h"

// The P-file of a pass: the rover's folder part replaced by folder, "p", the
// base and rover names each without their first character, the pass index
// and the rover's extension.
std::string PFileName(const std::string& folder, const std::string& basePath, const std::string& roverPath,
                      int pass);
// Removes from folder the P-files of every pass of that pair (names of the
// form above with any decimal pass index); other names are left alone.
void RemovePFiles(const std::string& folder, const std::string& basePath, const std::string& roverPath);
