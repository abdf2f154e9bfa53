/*
 * Turns status codes and unwritable output folders into English text for the user. A code without
 * a text of its own gives an empty string from the table, which ConversionStatusComment replaces
 * with a line carrying the number. UnwritableFolderOf cuts the folder out of an output path and
 * tests it, and the folder it returns can be worded by OutputFolderNotWritableText.
 */
#include "converter/shared/status_text.h"

#include <unistd.h>

const char* ConversionStatusText(int code)
{
    // Each case returns a string literal, so the pointer stays valid for the whole run and must
    // not be freed.
    switch (code) {
    case 1: return "Error: unknown data type.";
    case 2: return "Error: ephemeris file is empty or incomplete.";
    case 3: return "Error: invalid observation header.";
    case 4: return "Error: interval less than 0.001 second.";
    case 5: return "Error opening B-File.";
    case 6: return "Error: invalid B-File format.";
    case 7: return "Error opening E-File.";
    case 8: return "Error: invalid E-File format.";
    case 9: return "Error opening S-File.";
    case 10: return "Error: invalid S-File format.";
    case 11: return "Error opening iono-file.";
    case 12: return "Error: invalid iono-file format.";
    case 13: return "Error opening W-File";
    case 14: return "Error: invalid W-file";
    case 15: return "Error opening observation file.";
    case 16: return "Error: invalid observation file format.";
    case 17: return "Error opening navigation file.";
    case 18: return "Error: invalid navigation file format.";
    case 19: return "Error opening GLONASS navigation file.";
    case 20: return "Error: invalid GLONASS navigation file format.";
    case 21: return "Error opening meteo data file.";
    case 22: return "Error: invalid meteo data file format.";
    case 23: return "Error opening geostationary navigation file.";
    case 24: return "Error: invalid geostationary navigation file.";
    case 25: return "Error opening geostationary broadcast data file.";
    case 26: return "Error: invalid  geostationary broadcast data file.";
    case 27: return "Error opening compact observation file.";
    case 28: return "Error: invalid compact observation file format.";
    case 29: return "Error: the Kelo data file cannot be opened or is empty.";
    case 30: return "Error: no observation with a known time.";
    case 31: return "Error writing output file.";
    case 32: return "Conversion aborted.";
    case 35: return "Cannot determine observation time system.";
    case 36: return "GLONASS navigation data not found.";
    case 37: return "Navigation data not found.";
    case 38: return "Observation data not found.";
    case 39: return "GEO SBAS broadcast data not found.";
    case 40: return "No ionosphere data";
    case 41: return "no meteorological data in the input";
    case 42: return "Unknown error.";
    case 43: return "Error: the observation file ended early.";
    case 44: return "Error: invalid week number, or epochs out of time order.";
    case 45: return "Error opening Nerix file.";
    case 46: return "Error: invalid Nerix file format.";
    case 47: return "Error opening chip-binary log.";
    case 48: return "Error: no epoch in the chip-binary log.";
    case 49: return "Error: the file ends inside an epoch; its complete epochs were converted.";
    case 50: return "Error: the observation dates disagree with the navigation data; no date was moved.";
    // An empty string and not null, because ConversionStatusComment reads the first character
    // without a null test.
    default: return "";
    }
}

std::string ConversionStatusComment(int code)
{
    const char* text = ConversionStatusText(code);
    // Code 33 gives "Unknown error. 33", while 42 has its own text and shows no number. Zero would
    // also come out as an unknown error, so callers have to sort it out first.
    return *text != '\0' ? std::string(text) : "Unknown error. " + std::to_string(code);
}

std::string OutputFolderNotWritableText(const std::string& folder)
{
    return "Error: the output folder '" + folder + "' cannot be written to.";
}

std::string UnwritableFolderOf(const std::string& outputPath)
{
    const std::size_t sep = outputPath.find_last_of("/\\");
    // A separator at index 0 is kept, so "/a.06o" gives "/" and not an empty string; "/data/a.06o"
    // gives "/data".
    const std::string folder = sep == std::string::npos ? "." : outputPath.substr(0, sep == 0 ? 1 : sep);
    // access also fails for a folder that does not exist, so that one is returned too. It tests
    // the folder alone, for the real user id, and not an existing file inside it.
    return ::access(folder.c_str(), W_OK) == 0 ? std::string() : folder;
}
