#include "nepconv_text.h"

#include "converter/shared/status_text.h"

std::string NepconvStatusText(int code)
{
    switch (code) {
    case 0: return "converted";
    case 33:
    case 34: return "Error: a reader or writer failed (code " + std::to_string(code) + ").";
    default: return ConversionStatusComment(code);
    }
}
