#include "neprtk_text.h"

#include <charconv>
#include <cmath>

#include "nep/gps_processor.h"

const char* const kNeprtkCsvHeader =
    "week,tow,status,fixed,epochs,dx,dy,dz,length,sx,sy,sz,rover_x,rover_y,rover_z";

namespace {

const char* const kUsage =
    "usage: neprtk [options] BASE ROVER\n"
    "\n"
    "Runs the RTK baseline engine on two raw file sets, BASE and ROVER, given by\n"
    "their B-files (as nepconv --to tavrune writes them), and prints the final\n"
    "solutions, one line each.  The engine reads its option files from the ini\n"
    "folder and writes its scratch and output files into the work folder.\n"
    "\n"
    "  --base-xyz X Y Z   base antenna position, ECEF metres (default: base.coo of\n"
    "                     the ini folder, when there is one)\n"
    "  --mask DEG         elevation mask; whole degrees are used\n"
    "  --start WEEK TOW   process from this GPS week and second of week\n"
    "  --end WEEK TOW     process up to this GPS week and second of week\n"
    "  --kinematic        the rover moves (default: one static occupation)\n"
    "  --ini DIR          folder of the option files (default: the \"ini\" folder\n"
    "                     beside the engine library, else its parent's)\n"
    "  --work-dir DIR     folder for the engine's files (default: the current one)\n"
    "  --format text|csv  output lines (default: text)\n"
    "  --help             this text\n"
    "\n"
    "Each receiver gets one occupation from before its first epoch: the base site\n"
    "key 0, the rover key 1, antenna heights 0, no antenna models.\n"
    "\n"
    "Output fields: week, tow (GPS week and second of week), status (the engine's\n"
    "solution status: 0 fixed, 1 fixed with ambiguities left, 2 and above not\n"
    "fixed), fixed (1 for status 0 or 1), epochs (epochs averaged into the\n"
    "solution, 0 for a single epoch), dx dy dz (baseline from base to rover, ECEF\n"
    "metres), length (its length), sx sy sz (the sigmas the engine delivers with\n"
    "the baseline: with main.ini's ambiguity fixing reliability 0, three standard\n"
    "deviations plus 1 ppm of the length, else one standard deviation; 0.03 m more\n"
    "when the status is not 0), rover_x rover_y rover_z (rover mark, ECEF metres;\n"
    "empty without a base position).\n"
    "csv: a header line, then the fields in that order.  text: the fields as\n"
    "name=value, the rover fields left out when they are empty.\n"
    "Progress goes to stderr when it is a terminal, as do the engine's messages.\n"
    "Ctrl-C stops the run.\n"
    "Exit status: 0 the run succeeded, 1 the run failed or was stopped, 2 usage\n"
    "error.\n";

bool RoverKnown(const SolutionRecord& s)
{
    return s.roverMark[0] != 0.0 || s.roverMark[1] != 0.0 || s.roverMark[2] != 0.0;
}

double Length(const SolutionRecord& s)
{
    return std::sqrt(s.baseline[0] * s.baseline[0] + s.baseline[1] * s.baseline[1] + s.baseline[2] * s.baseline[2]);
}

// The fields in output order, with the rover's three last.
struct Field {
    const char* name;
    std::string value;
};

constexpr int kFieldCount = 15;
constexpr int kRoverFirst = 12;

void Fields(const SolutionRecord& s, Field out[kFieldCount])
{
    const char* const names[kFieldCount] = {"week", "tow", "status", "fixed", "epochs", "dx", "dy", "dz",
                                           "length", "sx", "sy", "sz", "rover_x", "rover_y", "rover_z"};
    for (int k = 0; k < kFieldCount; ++k) out[k].name = names[k];
    out[0].value = std::to_string(s.week);
    out[1].value = NeprtkFixed(s.secondsOfWeek, 3);
    out[2].value = std::to_string(s.status);
    out[3].value = std::to_string(s.fixed != 0 ? 1 : 0);
    out[4].value = std::to_string(s.averagedEpochs);
    for (int k = 0; k < 3; ++k) {
        out[5 + k].value = NeprtkFixed(s.baseline[k], 4);
        out[9 + k].value = NeprtkFixed(s.baselineSigma[k], 4);
        if (RoverKnown(s)) out[kRoverFirst + k].value = NeprtkFixed(s.roverMark[k], 4);
    }
    out[8].value = NeprtkFixed(Length(s), 4);
}

} // namespace

std::string NeprtkUsage() { return kUsage; }

std::string NeprtkFixed(double v, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "nan";
    std::string text(buf, r.ptr);
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string NeprtkCsvLine(const SolutionRecord& s)
{
    Field fields[kFieldCount];
    Fields(s, fields);
    std::string line;
    for (int k = 0; k < kFieldCount; ++k) {
        if (k > 0) line += ',';
        line += fields[k].value;
    }
    return line;
}

std::string NeprtkTextLine(const SolutionRecord& s)
{
    Field fields[kFieldCount];
    Fields(s, fields);
    std::string line;
    for (int k = 0; k < kFieldCount; ++k) {
        if (fields[k].value.empty()) continue;
        if (!line.empty()) line += ' ';
        line += std::string(fields[k].name) + '=' + fields[k].value;
    }
    return line;
}
