#pragma once

// The comment texts the converter shows for the conversion job's status codes.

// Text of a status code; empty for codes that carry no text of their own
// (0, 29, 30, 33, 34, 41, 43, codes above 44, negative codes).
const char* ConversionStatusText(int code);
