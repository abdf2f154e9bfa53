#pragma once

// The comment texts the converter shows for the conversion job's status codes.

#include <string>

// Text of a status code; empty for 0, negative codes and the numbers the
// job never returns (33, 34, codes above its last).
const char* ConversionStatusText(int code);

// The comment line of a non-zero code: its text, or "Unknown error." and the
// code for a code without one, never an empty line.
std::string ConversionStatusComment(int code);

// The text of an output that could not be made because its folder does not
// exist or cannot be written to: the code alone reads like one of the input.
std::string OutputFolderNotWritableText(const std::string& folder);

// The folder of an output path (".", "/" or the part before its last "/"
// or "\\") when this process cannot write into it; empty when it can.
std::string UnwritableFolderOf(const std::string& outputPath);
