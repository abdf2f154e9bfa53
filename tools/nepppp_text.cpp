/*
 * Turns epoch records and final solutions into output rows, and the engine's product events into
 * warnings and verdicts. Both sorts of row fill one array of 16 fields by index, which is then
 * joined as csv or text, so the index alone ties a value to its name and its csv column. Product
 * events are first sorted into lists by cause, then merged and worded, so that many events of one
 * cause make few lines. The flags noneServed and noClockServed tell the caller that the run fails
 * although its rows are printed.
 */
#include "nepppp_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host_text.h"

// The names stand in the same order as those in Name, and the values are set by that index. A
// column added or moved has to change here, in Name, in both fill functions, in kFieldCount and in
// the usage text.
const char* const kNepppCsvHeader = "kind,pass,week,tow,x,y,z,sx,sy,sz,sigma,valid,reset,sats,pdop,epochs";

namespace {

// Fields and messages described here are produced by code elsewhere, some of it further down in
// the warnings. The text is fixed, so a changed wording, column or limit, such as the 17 epochs or
// the exit status, must be changed here by hand.
const char* const kUsage =
    "usage: nepppp [options] ROVER\n"
    "\n"
    "Runs the precise-point-positioning engine on one raw file set, ROVER, given\n"
    "by its B-file (as nepconv --to tavrune writes it, with its E-file and ION\n"
    "file beside it), and prints the epoch records the engine's passes wrote.\n"
    "The engine reads its option files from the ini folder (nep.ini's \"Whole\n"
    "Number of Runs\" sets the passes: even ones run backward, odd ones\n"
    "forward) and writes its scratch and pass files into a folder of the run's\n"
    "own inside the work folder: runs at once in one work folder never meet.  At\n"
    "the end the scratch files go and the files it keeps move into the work folder.\n"
    "\n"
    "  --products DIR     folder of precise products: SP3 orbits, RINEX clocks\n"
    "                     and, when there are any, IONEX maps (default: none;\n"
    "                     the run uses broadcast orbits and clocks and says so)\n"
    "  --mask DEG         elevation mask; whole degrees are used\n"
    "  --start WEEK TOW   process from this GPS week (0 to 9999) and second of week\n"
    "  --end WEEK TOW     process up to this GPS week (0 to 9999) and second of week\n"
    "  --kinematic        the receiver moves (default: one static occupation)\n"
    "  --ini DIR          folder of the option files (default: the \"ini\" folder\n"
    "                     beside the engine library, else its parent's)\n"
    "  --work-dir DIR     folder for the engine's files (default: the current one)\n"
    "  --format text|csv  output lines (default: text)\n"
    "  --help             this text\n"
    "\n"
    "The files of --products are told by their content, as the engine takes\n"
    "them: an SP3 file's first line starts with #a, #b, #c or #d, a RINEX clock\n"
    "file's first line is its \"RINEX VERSION / TYPE\" line with C in column 21\n"
    "(22 from version 3.04 on).\n"
    "A folder without both is refused (below).  The receiver gets one occupation from\n"
    "before its first epoch: site key 1, antenna height 0, no antenna models.\n"
    "\n"
    "Output: one row per epoch record of the run's pFILEBw.sol (every\n"
    "backward pass appends its records there) and then pFILEFw.sol (every\n"
    "forward pass), pass after pass, each in its pass's order of time; a file\n"
    "this run did not write is left out.\n"
    "Then one row per final solution the engine delivers (its passes must\n"
    "smooth: nep.ini \"Smooth Solution by FP\"), in time order.\n"
    "Fields, in this order:\n"
    "  kind    epoch (one row per record) or final (one row per solution)\n"
    "  pass    the pass that wrote the record (0, 2, ... backward, 1, 3, ...\n"
    "          forward); empty on final rows\n"
    "  week    empty on epoch rows: the record holds only the time of week\n"
    "  tow     GPS second of week\n"
    "  x       the filter's position, ECEF metres ...\n"
    "  y       ...\n"
    "  z       ...\n"
    "  sx      empty on epoch rows, as sy and sz: the record holds no sigma per\n"
    "          axis; on final rows three sigmas plus 0.03 m, metres\n"
    "  sy      ...\n"
    "  sz      ...\n"
    "  sigma   the position's 3-D sigma, metres; empty on final rows\n"
    "  valid   1 when the epoch has a solution, else 0; empty on final rows\n"
    "  reset   the type of the filter's last reset, 0 before any; empty on\n"
    "          final rows\n"
    "  sats    satellites of the epoch's iono-free carrier update; on final\n"
    "          rows the most satellites of one update\n"
    "  pdop    position dilution of precision\n"
    "  epochs  empty on epoch rows; on final rows the epochs averaged into\n"
    "          the solution, 0 for a single epoch\n"
    "x, y, z, sigma and pdop are empty when valid is 0: such a record carries no\n"
    "position.\n"
    "csv: a header line, then the fields in that order.  text: the fields as\n"
    "name=value, the empty ones left out.\n"
    "Progress goes to stderr when it is a terminal, as do the engine's messages.\n"
    "Ctrl-C stops the run; the engine still removes its scratch files.\n"
    "\n"
    "Before the engine starts, the raw set is read.  Messages go to stderr and\n"
    "start with \"nepppp: \"; times in them read \"week W second S (YYYY-MM-DD\n"
    "hh:mm:ss GPS)\".  These refuse the run (exit 1, no row printed):\n"
    "  cannot open the rover file 'F' (CAUSE)\n"
    "  the rover file 'F' holds no complete epoch\n"
    "  the rover file 'F' breaks off after the epoch at T: only N of about M\n"
    "    epochs (by the file's size) could be read, under half of them; no run\n"
    "    on that (M: its size over the bytes per epoch of those read); \"has an\n"
    "    epoch out of time order after the epoch at T\" in place of \"breaks off\n"
    "    after the epoch at T\" when the read stopped at an epoch dated before\n"
    "    the one ahead of it\n"
    "  no navigation data: the rover raw set has no E-file with ephemerides\n"
    "    (looked for 'E') and no --products are given\n"
    "  the ION file is missing: the rover raw set gave no ionosphere parameters\n"
    "    (looked for 'I'), also when its coefficients are not numbers or lie\n"
    "    outside the broadcast's range (NaN, 1e30)\n"
    "  no epoch of the rover lies in the time window from T1 to T2; its data\n"
    "    span T3 to T4\n"
    "  folder 'DIR' of --products holds no SP3 file|no RINEX clock file (the\n"
    "    SP3 file's own clocks are not used), or \": 'F' is compressed (gzip):\n"
    "    gunzip them first\"\n"
    "This warns and runs on:\n"
    "  warning: the rover file 'F' was read only in part: it breaks off after\n"
    "    the epoch at T, the last one read; the run goes on with the epochs up\n"
    "    to there (\"it has an epoch out of time order after the epoch at T\"\n"
    "    when that stopped the read)\n"
    "  warning: the rover file 'F' holds N codes or phases that no receiver\n"
    "    measures (not a finite number, or beyond an observation field); they\n"
    "    were taken as missing\n"
    "After the run (exit 1): \"the run failed: \" and the engine's cause (the\n"
    "engine could not open the receiver file 'F'; the engine's run file 'F'\n"
    "could not be written or read back; no navigation data in the receiver\n"
    "files; no epoch of the rover lies in the time window; what is wrong with\n"
    "an option file of the ini folder: the file, the option, its value and its\n"
    "range), \"the pass file 'F'\n"
    "does not hold whole records\", \"the run wrote no epoch record\",\n"
    "\"the engine delivered no final solution\" or \"stopped\".\n"
    "With --products, after the rows, what the products could not serve:\n"
    "  warning: the precise products do not cover T1 to T2: broadcast orbits\n"
    "    and clocks there\n"
    "  warning: no precise orbit for SATS at some epochs (not in the products,\n"
    "    or fewer than 17 of its epochs there without a gap): broadcast orbits\n"
    "    used there\n"
    "  warning: no usable precise clock for SATS from T1 to T2[, ...]: their\n"
    "    broadcast clocks used there (\"at T\" for a single epoch)\n"
    "  warning: an SP3|a RINEX clock file of --products breaks off after its\n"
    "    epoch at T (a download that stopped?): it serves up to there\n"
    "  warning: the SP3 files mark N positions as missing (0.000000 or nan):\n"
    "    SAT COUNT, ...; broadcast orbits where those are needed\n"
    "  warning: the RINEX clock file of --products that starts at T has no\n"
    "    epoch within the SP3 files' span (another day): it is not used\n"
    "  warning: precise orbit far from the broadcast one for SATS: broadcast\n"
    "    orbits used there\n"
    "  warning: a product file of --products was refused: WHY\n"
    "  warning: --products holds no SP3 file|no RINEX clock file the engine can\n"
    "    use: broadcast orbits and clocks|broadcast clocks throughout\n"
    "  no value of --products was used: every row is a broadcast solution\n"
    "    (the rows are printed, exit 1)\n"
    "  no clock of --products was used: every row mixes precise orbits with\n"
    "    broadcast clocks (the rows are printed, exit 1)\n"
    "A product file serves from its first epoch to its last whole one; files\n"
    "of consecutive days in one folder serve across midnight.\n"
    "\n"
    "Exit status: 0 epoch rows and at least one final row were printed, 1 a\n"
    "refusal above, the run failed, gave no row, used no value of --products\n"
    "or was stopped, 2 usage error (the message comes\n"
    "first), among them:\n"
    "  --start T1 is later than --end T2\n"
    "  'DIR' of --ini|--work-dir|--products is not a folder\n"
    "  folder 'DIR' of --ini|--work-dir|--products does not exist\n";

// Also the length of the arrays that the line functions pass on, so it must match the number of
// names in the header.
constexpr int kFieldCount = 16;


// Sets names only. A value that the fill functions leave alone is an empty field, which csv keeps
// as an empty column and text leaves out.
void Name(HostField out[kFieldCount])
{
    const char* const names[kFieldCount] = {"kind", "pass",  "week",  "tow",   "x",     "y",    "z",    "sx",
                                           "sy",   "sz",    "sigma", "valid", "reset", "sats", "pdop", "epochs"};
    for (int k = 0; k < kFieldCount; ++k) out[k].name = names[k];
}

// Fills an epoch row. Indexes 2 (week), 7 to 9 (sigma per axis) and 15 (averaged epochs) are left
// alone, because the record has nothing for them.
void Fields(const EpochSolutionPpp& r, int pass, HostField out[kFieldCount])
{
    Name(out);
    out[0].value = "epoch";
    out[1].value = std::to_string(pass);
    // Milliseconds of the week become seconds: 345600500 gives 345600.500. A negative time means
    // the record has none, and tow stays empty.
    if (r.timeMs >= 0) out[3].value = HostFixed(r.timeMs * 0.001, 3);
    const bool valid = r.valid != 0;
    // Without a solution the position, its sigma and the pdop are left empty, so that a reader
    // cannot take leftover numbers for a position. The valid, reset and sats columns are still
    // filled.
    if (valid) {
        // Indexes 4 to 6 are x, y and z.
        for (int k = 0; k < 3; ++k) out[4 + k].value = HostFixed(r.position[k], 4);
        out[10].value = HostFixed(r.positionSigma, 4);
        out[14].value = HostFixed(r.pdop, 2);
    }
    out[11].value = valid ? "1" : "0";
    out[12].value = std::to_string(r.resetType);
    // Of the counts kept per kind of update, only that of the iono-free carrier goes into the sats
    // column.
    out[13].value = std::to_string(r.used[kPppCarrierIF]);
}

// Fills a final row. Indexes 1 (pass) and 10 to 12 (sigma, valid, reset) are left alone: they
// belong to epoch rows only.
void FinalFields(const SolutionRecord& s, HostField out[kFieldCount])
{
    Name(out);
    out[0].value = "final";
    out[2].value = std::to_string(s.week);
    out[3].value = HostFixed(s.secondsOfWeek, 3);
    for (int k = 0; k < 3; ++k) {
        out[4 + k].value = HostFixed(s.roverMark[k], 4);
        // Indexes 7 to 9 are sx, sy and sz, each three places after its coordinate.
        out[7 + k].value = HostFixed(s.baselineSigma[k], 4);
    }
    out[13].value = std::to_string(s.satellites);
    // The solution's quality value is what the pdop column shows on final rows.
    out[14].value = HostFixed(s.quality, 2);
    out[15].value = std::to_string(s.averagedEpochs);
}

} // namespace

std::string NepppUsage() { return kUsage; }

std::string NepppFinalCsvLine(const SolutionRecord& s)
{
    HostField fields[kFieldCount];
    FinalFields(s, fields);
    return HostCsvLine(fields, kFieldCount);
}

std::string NepppFinalTextLine(const SolutionRecord& s)
{
    HostField fields[kFieldCount];
    FinalFields(s, fields);
    return HostTextLine(fields, kFieldCount);
}

std::string NepppEpochCsvLine(const EpochSolutionPpp& r, int pass)
{
    HostField fields[kFieldCount];
    Fields(r, pass, fields);
    return HostCsvLine(fields, kFieldCount);
}

std::string NepppEpochTextLine(const EpochSolutionPpp& r, int pass)
{
    HostField fields[kFieldCount];
    Fields(r, pass, fields);
    return HostTextLine(fields, kFieldCount);
}

namespace {

std::string SatelliteText(int sat)
{
    char text[16];
    // Numbers 1 to 32 are G and 33 to 64 are R counted from 1 again, so 5 gives G05 and 37 gives
    // R05. Any other number is printed whole after an S.
    if (sat >= 1 && sat <= 32) std::snprintf(text, sizeof text, "G%02d", sat);
    else if (sat >= 33 && sat <= 64) std::snprintf(text, sizeof text, "R%02d", sat - 32);
    else std::snprintf(text, sizeof text, "S%d", sat);
    return text;
}

// Why a product file was refused, by the readers' status.
std::string RefusalText(int code)
{
    // These meanings hold for events without a satellite. With a satellite, codes such as 3 and 5
    // speak of one orbit request instead, and NepppReportProducts puts them in its noOrbit list.
    switch (code) {
    case 0: return "not an SP3 or RINEX clock file this engine reads, or its layout is inconsistent";
    case 3: return "every position in it is marked missing (0.000000 or nan)";
    case 4: return "it cannot be opened";
    case 5: return "it cannot be read whole";
    case 11: return "it holds no clocks";
    default: return "status " + std::to_string(code);
    }
}

std::string SatelliteList(const std::vector<int>& sats)
{
    // Keeps the order and the repeats it is given, so the caller sorts the list and drops doubles
    // first.
    std::string text;
    for (int s : sats) text += (text.empty() ? "" : " ") + SatelliteText(s);
    return text;
}

using Span = std::pair<GpsTime, GpsTime>;

// Times found without a product, as spans: a pause of more than 15 minutes
// between two such times starts a new span.
std::vector<Span> SpansOf(std::vector<GpsTime> times)
{
    // The list is taken by value, so the caller's own order is untouched. The grouping below needs
    // rising times, as it compares each time with the end of the latest span only.
    std::sort(times.begin(), times.end(), [](const GpsTime& a, const GpsTime& b) { return a < b; });
    std::vector<Span> spans;
    for (const GpsTime& t : times) {
        // The pause is measured from the span's end, not its start: times at 0, 800 and 1600 s
        // make one span of 1600 s, and one at 2501 s, 901 s later, opens the next. A pause of
        // exactly 900 s still joins.
        if (!spans.empty() && t - spans.back().second <= 900.0) spans.back().second = t;
        else spans.emplace_back(t, t);
    }
    return spans;
}

std::string TimeText(const GpsTime& t) { return HostTimeText(t.GetWeek(), t.GetSecOfWeek()); }

std::string SpanText(const Span& s)
{
    // Ends less than half a second apart are one epoch, so a single time is worded "at T" and not
    // as a span from T to T.
    if (s.second - s.first < 0.5) return "at " + TimeText(s.first);
    return "from " + TimeText(s.first) + " to " + TimeText(s.second);
}

// A request's time is the signal's transmission, within a second before
// its epoch: the epoch of the data (ms of the week) it belongs to, else the
// time as it is.
GpsTime ToEpoch(const GpsTime& t, const std::vector<std::int32_t>& sortedMs)
{
    // Rounded, not cut, so that a second of week stored a hair below its millisecond still meets
    // the epoch's whole number.
    const auto ms = static_cast<std::int32_t>(std::llround(t.GetSecOfWeek() * 1000.0));
    // Finds the first epoch at or after the request; sortedMs must be in rising order for this. A
    // request at 29.925 s is 29925 ms, finds the epoch at 30000, 75 ms on, and becomes 30.000 s.
    const auto it = std::lower_bound(sortedMs.begin(), sortedMs.end(), ms);
    // The week is taken from the request. With no epoch at or after it, or only one more than a
    // second later, the request's own time is kept.
    if (it != sortedMs.end() && *it - ms <= 1000) return GpsTime(t.GetWeek(), *it * 0.001);
    return t;
}

// Per satellite, the count of its marked records.
std::string CountedList(const std::vector<int>& sats)
{
    std::string text;
    // Counts runs of equal neighbours, so the list must be sorted: 5, 5, 37 gives "G05 2, R05 1".
    // Unsorted, one satellite could appear several times.
    for (std::size_t i = 0; i < sats.size();) {
        std::size_t j = i;
        while (j < sats.size() && sats[j] == sats[i]) ++j;
        text += (text.empty() ? "" : ", ") + SatelliteText(sats[i]) + " " + std::to_string(j - i);
        i = j;
    }
    return text;
}

} // namespace

NepppProductReport NepppReportProducts(const std::vector<ProductEvent>& events,
                                       const std::vector<std::int32_t>& epochTimesMs)
{
    NepppProductReport r;
    // A sorted copy for the binary search in ToEpoch: the caller's times come pass after pass,
    // with backward passes among them, and so are not in rising order.
    std::vector<std::int32_t> sortedMs = epochTimesMs;
    std::sort(sortedMs.begin(), sortedMs.end());
    std::vector<int> noClock, noOrbit, farOrbit, missing;
    std::vector<GpsTime> outside, clockTimes;
    // The request times as they came, not moved to an epoch; the coverage test at the end allows
    // for the difference itself.
    std::vector<std::int32_t> outsideMs;
    // The order of the branches matters. Events with a code of their own are taken first, then
    // anything else without a satellite counts as a refused file, and only then are the plain
    // codes of a satellite read. A satellite's event with a code not listed gives no warning.
    for (const ProductEvent& e : events) {
        if (e.code == kEventNoOrbitFiles) {
            r.warnings.push_back("--products holds no SP3 file the engine can use: broadcast orbits and clocks throughout");
            // Without orbit files nothing of the products can have served, so this one event
            // settles the verdict whatever the epoch times say.
            r.noneServed = true;
        } else if (e.code == kEventNoPreciseClock && e.sat < 0) {
            // A negative satellite number makes this event speak for the whole run. It has to be
            // caught before the general test for a negative number, which would report it as a
            // refused file.
            r.warnings.push_back("--products holds no RINEX clock file the engine can use: broadcast clocks throughout");
            r.noClockServed = true;
        } else if (e.code == kEventNoPreciseClock) {
            // The satellite is listed even when the event's time is not valid; only the spans go
            // without it.
            noClock.push_back(e.sat);
            if (e.time.IsValid()) clockTimes.push_back(ToEpoch(e.time, sortedMs));
        } else if (e.code == kEventOrbitProblem) {
            farOrbit.push_back(e.sat);
        } else if (e.code == kEventOutsideSpan) {
            // An event without a valid time cannot be placed in a span or matched to an epoch, so
            // it is passed over.
            if (!e.time.IsValid()) continue;
            // Moving the request to its epoch makes the warning name times that appear in the
            // rows, and lets requests of several satellites for one epoch fall on the same time.
            outside.push_back(ToEpoch(e.time, sortedMs));
            outsideMs.push_back(static_cast<std::int32_t>(std::llround(e.time.GetSecOfWeek() * 1000.0)));
        } else if (e.code == kEventOrbitFileCut || e.code == kEventClockFileCut) {
            r.warnings.push_back(std::string(e.code == kEventOrbitFileCut ? "an SP3" : "a RINEX clock") +
                                 " file of --products breaks off after its epoch at " + TimeText(e.time) +
                                 " (a download that stopped?): it serves up to there");
        } else if (e.code == kEventMissingPosition) {
            // Repeats are kept here on purpose: each stands for one marked position, and they are
            // counted below.
            missing.push_back(e.sat);
        } else if (e.code == kEventClockOtherSpan) {
            r.warnings.push_back("the RINEX clock file of --products that starts at " + TimeText(e.time) +
                                 " has no epoch within the SP3 files' span (another day): it is not used");
        } else if (e.sat < 0) {
            r.warnings.push_back("a product file of --products was refused: " + RefusalText(e.code));
        } else if (e.code == 1 || e.code == 3 || e.code == 5 || e.code == 6 || e.code == 7) {
            // No file of its system, a marked or unreadable record, no
            // satellite, no window of 17 samples.
            noOrbit.push_back(e.sat);
        }
    }
    // Sorting brings a satellite's repeats together for CountedList. This list stays out of the
    // merging below, which would turn every count into 1.
    std::sort(missing.begin(), missing.end());
    if (!missing.empty())
        r.warnings.push_back("the SP3 files mark " + std::to_string(missing.size()) +
                             " positions as missing (0.000000 or nan): " + CountedList(missing) +
                             "; broadcast orbits where those are needed");
    // The same satellite can come up at many epochs; sorted and with doubles dropped, it is named
    // once in each list. The sort must come first, since unique drops only neighbours.
    for (std::vector<int>* list : {&noClock, &noOrbit, &farOrbit}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    if (!noClock.empty()) {
        std::string spans;
        // Times of all satellites in the list are pooled: G05 missing at one epoch and G07 ten
        // minutes later give one span for both. With no valid time the text stays empty and the
        // satellites stand alone.
        for (const Span& s : SpansOf(clockTimes)) spans += (spans.empty() ? " " : ", ") + SpanText(s);
        r.warnings.push_back("no usable precise clock for " + SatelliteList(noClock) + spans +
                             ": their broadcast clocks used there");
    }
    if (!noOrbit.empty())
        r.warnings.push_back("no precise orbit for " + SatelliteList(noOrbit) +
                             " at some epochs (not in the products, or fewer than 17 of its epochs there without a gap): "
                             "broadcast orbits used there");
    if (!farOrbit.empty())
        r.warnings.push_back("precise orbit far from the broadcast one for " + SatelliteList(farOrbit) +
                             ": broadcast orbits used there");
    // One warning for each span. SpanText is not used because its "at" and "from" would not fit
    // after "do not cover".
    for (const Span& s : SpansOf(outside))
        r.warnings.push_back("the precise products do not cover " +
                             (s.second - s.first < 0.5 ? TimeText(s.first) : TimeText(s.first) + " to " + TimeText(s.second)) +
                             ": broadcast orbits and clocks there");
    // A request's time is the signal's transmission: within a second of its epoch.
    std::sort(outsideMs.begin(), outsideMs.end());
    // True when some request outside the products lies within 1000 ms of the epoch. For an epoch
    // at 30000 the search starts at 29000; a request at 29925 is found and is below 31000, so the
    // epoch counts as uncovered. One such request is enough, whichever satellite it was for.
    const auto uncovered = [&](std::int32_t ms) {
        const auto it = std::lower_bound(outsideMs.begin(), outsideMs.end(), ms - 1000);
        return it != outsideMs.end() && *it <= ms + 1000;
    };
    // The test for an empty list is needed because all_of is true for no elements, which would
    // report unused products for a run without epochs. A single epoch with no such request near it
    // keeps the flag as the events left it.
    if (!epochTimesMs.empty() && std::all_of(epochTimesMs.begin(), epochTimesMs.end(), uncovered))
        r.noneServed = true;
    return r;
}
