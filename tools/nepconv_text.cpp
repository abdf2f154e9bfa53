#include "nepconv_text.h"

#include <cmath>

#include "converter/shared/status_text.h"
#include "nep/input_cut.h"

namespace {

// v with zeros in front to width digits.
std::string Digits(long long v, std::size_t width)
{
    const std::string s = std::to_string(v);
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

} // namespace

std::string NepconvStatusText(int code)
{
    switch (code) {
    case 0: return "converted";
    case 33:
    case 34: return "Error: a reader or writer failed (code " + std::to_string(code) + ").";
    default: return ConversionStatusComment(code);
    }
}

std::string InputCutText(const InputCut& cut)
{
    std::string text = "file ends inside ";
    if (cut.year == 0) {
        text += "its first epoch";
    } else {
        // Milliseconds cut off, not rounded: 59.9996 s is no minute's 60th second.
        const long long ms = static_cast<long long>(std::floor(cut.seconds * 1000.0 + 1e-6));
        text += "the epoch after " + Digits(cut.year, 4) + "-" + Digits(cut.month, 2) + "-" + Digits(cut.day, 2) +
                " " + Digits(cut.hour, 2) + ":" + Digits(cut.minute, 2) + ":" + Digits(ms / 1000, 2) + "." +
                Digits(ms % 1000, 3);
    }
    return text + "; " + std::to_string(cut.epochsConverted) + (cut.epochsConverted == 1 ? " epoch" : " epochs") +
           " converted";
}
