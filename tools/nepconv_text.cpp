#include "nepconv_text.h"

#include "converter/shared/status_text.h"

std::string NepconvStatusText(int code)
{
    switch (code) {
    case 0: return "converted";
    case 29: return "Error: the Kelo data file cannot be opened or is empty.";
    case 30: return "Error: no observation with a known time.";
    case 33:
    case 34: return "Error: a reader or writer failed (code " + std::to_string(code) + ").";
    case 41: return "No meteorological data for the S-file.";
    case 43: return "Error: the observation file ended early.";
    default: return ConversionStatusComment(code);
    }
}
