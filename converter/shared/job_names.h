#pragma once

// The twelve names of one file set of a conversion job, read back after the
// job has made its generated names.

#include <array>
#include <string>

class FormatConverter;

struct FileSetNames {
    std::array<std::string, 6> in;
    std::array<std::string, 6> out;
};

// False for a set the job does not have.
bool ReadFileSetNames(FormatConverter& job, int set, FileSetNames* names);
