#pragma once

// The comment texts the converter shows for the conversion job's status codes.

#include <string>

// Text of a status code; empty for codes that carry no text of their own
// (0, 29, 30, 33, 34, 41, 43, 45 to 48, codes above 50, negative codes).
const char* ConversionStatusText(int code);

// The comment line of a non-zero code: its text, or "Unknown error." and the
// code for a code without one, never an empty line.
std::string ConversionStatusComment(int code);
