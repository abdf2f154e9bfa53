/*
 * Turns one solution of the RTK engine into one line of output, and holds the program's help text
 * and csv header. Both line functions take the same path: they build a local array of named
 * fields, have Fields fill it from the record, and hand it to the csv or text formatter. The two
 * formats therefore agree on values, digits and order. No state lasts between calls, so they may
 * come in any order. The column order is written down more than once here, and a new or moved
 * column has to change in each place.
 */
#include "neprtk_text.h"

#include <cmath>

#include "host_text.h"
#include "nep/gps_processor.h"

// These names repeat, in order, the ones Fields assigns; nothing checks the two against each
// other. There is no newline at the end because main adds it. main prints the header just before
// the first solution, so a run that delivers none leaves no lone header behind.
const char* const kNeprtkCsvHeader =
    "week,tow,status,fixed,epochs,dx,dy,dz,length,sx,sy,sz,rover_x,rover_y,rover_z";

namespace {

// Several numbers in this text are copies of constants in neprtk.cpp: the 6300 to 6400 km of
// --base-xyz, the 4 satellites for a position and the 5 shared ones for a baseline. Change them
// together. The pieces are joined into one string, so each printed line needs its own \n.
const char* const kUsage =
    "usage: neprtk [options] BASE ROVER\n"
    "\n"
    "Runs the RTK baseline engine on two raw file sets, BASE and ROVER, given by\n"
    "their B-files (as nepconv --to tavrune writes them), and prints the final\n"
    "solutions, one line each.  The engine reads its option files from the ini\n"
    "folder and writes its scratch and output files into a folder of the run's\n"
    "own inside the work folder: runs at once in one work folder never meet.  At\n"
    "the end the scratch files go and the files it keeps move into the work folder.\n"
    "\n"
    "  --base-xyz X Y Z   base antenna position, ECEF metres, 6300 to 6400 km from\n"
    "                     the earth's centre (default: base.coo of the ini folder,\n"
    "                     when there is one)\n"
    "  --mask DEG         elevation mask; whole degrees are used\n"
    "  --start WEEK TOW   process from this GPS week (0 to 9999) and second of week\n"
    "  --end WEEK TOW     process up to this GPS week (0 to 9999) and second of week\n"
    "  --kinematic        the rover moves (default: one static occupation)\n"
    "  --ini DIR          folder of the option files (default: the \"ini\" folder\n"
    "                     beside the engine library, else its parent's)\n"
    "  --work-dir DIR     folder for the engine's files (default: the current one)\n"
    "  --format text|csv  output lines (default: text)\n"
    "  --force            run even when the base position lies farther from the\n"
    "                     base data's own one than five times their scatter, at\n"
    "                     least 30 m and at most 100 m (the warning stays)\n"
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
    "\n"
    "Before the engine starts, both raw sets are read.  Messages go to stderr and\n"
    "start with \"neprtk: \"; times in them read \"week W second S (YYYY-MM-DD\n"
    "hh:mm:ss GPS)\".  These refuse the run (exit 1, no solution printed):\n"
    "  cannot open the base|rover file 'F' (CAUSE)\n"
    "  the base|rover file 'F' holds no complete epoch\n"
    "  the base|rover file 'F' breaks off after the epoch at T: only N of about\n"
    "    M epochs (by the file's size) could be read, under half of them; no run\n"
    "    on that (M: its size over the bytes per epoch of those read)\n"
    "  the same with \"(by the base|rover file's span)\": a file read only in part\n"
    "    covers under half of the span it shares with the other receiver's file\n"
    "    (M: the other file's epochs in that span)\n"
    "  both with \"has an epoch out of time order after the epoch at T\" in place\n"
    "    of \"breaks off after the epoch at T\" when the read stopped at an epoch\n"
    "    dated before the one ahead of it\n"
    "  no navigation data: neither the base nor the rover raw set has an E-file\n"
    "    with ephemerides (looked for 'E1' and 'E2')\n"
    "  the base and rover files share no time: the base spans T1 to T2, the\n"
    "    rover T3 to T4\n"
    "  no epoch of both receivers lies in the time window from T1 to T2; the\n"
    "    data of both span T3 to T4\n"
    "  the base position X Y Z (from --base-xyz, or from the ini folder's\n"
    "    base.coo when the engine would take it) lies D m from the base data's\n"
    "    own position X Y Z (median of N epochs, or median of N single-point\n"
    "    solutions from its codes); give the right position, or --force to run\n"
    "    anyway\n"
    "The base data's own position is the median, per axis, of the positions\n"
    "stored in the base epochs when the set was made; when they store none, of\n"
    "the single-point positions of the base epochs from their own codes, with\n"
    "the ephemerides of the E-files beside both B-files.  These warn and run on:\n"
    "  warning: the base|rover file 'F' was read only in part: it breaks off\n"
    "    after the epoch at T, the last one read; the run goes on with the\n"
    "    epochs up to there (\"it has an epoch out of time order after the epoch\n"
    "    at T\" when that stopped the read)\n"
    "  warning: the base|rover file 'F' holds N codes or phases that no receiver\n"
    "    measures (not a finite number, or beyond an observation field); they\n"
    "    were taken as missing\n"
    "  warning: the base position could not be checked: the base file holds no\n"
    "    position of its own, and its codes give no single-point solution with\n"
    "    the navigation data of the run\n"
    "  warning: the base position ... ; running anyway (--force)\n"
    "After the run (exit 1): \"the run failed: \" and the engine's cause (the\n"
    "engine could not open the receiver file 'F'; the engine's run file 'F'\n"
    "could not be written or read back; no navigation data in the receiver\n"
    "files; no epoch of both receivers lies in the time window; what is wrong\n"
    "with an option file of the ini folder: the file, the option, its value and\n"
    "its range), \"the run\n"
    "delivered no solution\" or \"stopped\".  A run without a solution names\n"
    "what its inputs show, for the rover and then the base, in the span both\n"
    "receivers share (cut to the time window): \"the run delivered no solution\n"
    "from T1 to T2: \" and, joined by \"; \":\n"
    "  the rover|base file holds no code\n"
    "  the navigation data cover too few of the rover's|base's satellites: at\n"
    "    most N in one epoch (4 are needed), M of the K it observes (N: the most\n"
    "    satellites of one epoch with a code and an ephemeris; M of the K\n"
    "    satellites with a code in the span have an ephemeris at some epoch)\n"
    "  the rover's|base's codes give no single-point position in any epoch\n"
    "  at most N of the rover's|base's satellites with an ephemeris lie above\n"
    "    the elevation mask of M degrees in one epoch (4 are needed) (M: --mask\n"
    "    in whole degrees, else main.ini's, seen from each epoch's single-point\n"
    "    position)\n"
    "  and when neither receiver shows one of these: the rover and the base\n"
    "    share at most N satellites with an ephemeris above the elevation mask\n"
    "    of M degrees in one epoch (5 are needed)\n"
    "\n"
    "Exit status: 0 the run succeeded, 1 a refusal above, the run failed or was\n"
    "stopped, 2 usage error (the message comes first), among them:\n"
    "  --start T1 is later than --end T2\n"
    "  BASE and ROVER are the same file ('F'): the rover needs data of its own\n"
    "  'DIR' of --ini|--work-dir is not a folder\n"
    "  folder 'DIR' of --ini|--work-dir does not exist\n";

// Tells whether the record carries a rover position. A mark of exactly 0, 0, 0 stands for none:
// that point is the earth's centre, where no receiver can be.
bool RoverKnown(const SolutionRecord& s)
{
    // One nonzero axis is enough, so a mark of (0, 6378137, 0) counts as known. Testing a single
    // axis would lose such points on the equator.
    return s.roverMark[0] != 0.0 || s.roverMark[1] != 0.0 || s.roverMark[2] != 0.0;
}

// Straight-line length of the baseline in the unit of its components: 3, 4, 12 gives the root of 9
// + 16 + 144, which is 13.
double Length(const SolutionRecord& s)
{
    // Works on the unrounded components, so the printed length can differ in its last digit from
    // one recomputed from the printed dx, dy, dz. Three components of 0.00004 print as zeros,
    // while their length of about 0.00007 rounds to 0.0001.
    return std::sqrt(s.baseline[0] * s.baseline[0] + s.baseline[1] * s.baseline[1] + s.baseline[2] * s.baseline[2]);
}

// The fields in output order, with the rover's three last.

constexpr int kFieldCount = 15;
// Index of rover_x; the three rover fields fill 12 to 14, the end of the 15. A column added ahead
// of them shifts this index as well as the count.
constexpr int kRoverFirst = 12;

// Fills out, which must have room for kFieldCount entries; the parameter is really a pointer, so
// the compiler does not check the size. Without a rover mark the last three values are not
// touched, so the caller must pass newly made fields.
void Fields(const SolutionRecord& s, HostField out[kFieldCount])
{
    // One name too many does not compile, but one too few does and leaves a null pointer at the
    // end.
    const char* const names[kFieldCount] = {"week", "tow", "status", "fixed", "epochs", "dx", "dy", "dz",
                                           "length", "sx", "sy", "sz", "rover_x", "rover_y", "rover_z"};
    // The rover fields get their names even when they get no value, so the number of fields stays
    // the same for every record.
    for (int k = 0; k < kFieldCount; ++k) out[k].name = names[k];
    out[0].value = std::to_string(s.week);
    out[1].value = HostFixed(s.secondsOfWeek, 3);
    out[2].value = std::to_string(s.status);
    // Any nonzero flag prints as 1, which keeps the column to 0 or 1. It comes from the record's
    // own flag and is not worked out from status.
    out[3].value = std::to_string(s.fixed != 0 ? 1 : 0);
    out[4].value = std::to_string(s.averagedEpochs);
    // Each pass writes one axis into three groups: k = 1 fills 6 (dy), 10 (sy) and, with a known
    // mark, 13 (rover_y).
    for (int k = 0; k < 3; ++k) {
        out[5 + k].value = HostFixed(s.baseline[k], 4);
        out[9 + k].value = HostFixed(s.baselineSigma[k], 4);
        // The test looks at the whole mark, so the three rover fields are filled together or not
        // at all, and a zero axis of a known mark still prints as a number.
        if (RoverKnown(s)) out[kRoverFirst + k].value = HostFixed(s.roverMark[k], 4);
    }
    // Index 8 lies between dz at 7 and sx at 9; the loop leaves it out because the length has no
    // axis.
    out[8].value = HostFixed(Length(s), 4);
}

} // namespace

std::string NeprtkUsage() { return kUsage; }

std::string NeprtkCsvLine(const SolutionRecord& s)
{
    // Made anew for each row, so the rover position of one solution cannot show up in a later one
    // that has none.
    HostField fields[kFieldCount];
    Fields(s, fields);
    return HostCsvLine(fields, kFieldCount);
}

// Differs from the csv line only in the final formatter. It too comes back without a newline of
// its own, as main writes one after each row.
std::string NeprtkTextLine(const SolutionRecord& s)
{
    HostField fields[kFieldCount];
    Fields(s, fields);
    return HostTextLine(fields, kFieldCount);
}
