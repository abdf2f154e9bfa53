#pragma once

// The names of the file sets of a conversion job as the converter's hosts
// give and read them, by the rules of the format families' table.

#include <array>
#include <string>

class FormatConverter;
struct FormatFamily;

struct FileSetNames {
    std::array<std::string, 6> in;
    std::array<std::string, 6> out;
};

// The twelve names of a set, read back after the job has made its generated
// names.  False for a set the job does not have.
bool ReadFileSetNames(FormatConverter& job, int set, FileSetNames* names);

// Appends the set of one main input file: its companions and its outputs are
// left to the job's rules, except where the converter names the outputs
// itself (RINEX outputs of a raw set follow the raw files they come from).
// Outputs go to outFolder when it is given, else beside the input.
void AddConversionSet(FormatConverter& job, const FormatFamily& from, const FormatFamily& to, const std::string& input,
                      const std::string& outFolder);

// The converter's default output switches of a set: each output is written
// when the input it comes from is there, or when the run says it had none
// (the raw set's E-file).  Nothing for a family without switches.
void SetDefaultOutputs(FormatConverter& job, const FormatFamily& from, const FormatFamily& to, int set);
