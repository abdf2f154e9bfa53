/*
 * Turns a virtual station's raw file set into printable lines, one per epoch, and supplies the
 * usage text, job code meanings and summary figures that go with them. NepvrsReadVirtualSet opens
 * the set and walks its epochs. Each epoch becomes a NepvrsEpochRow through NepvrsRowOf, with
 * distances to the master added when the caller passes the stations. The rows then go to
 * NepvrsCsvLine or NepvrsTextLine, which share one conversion to fields, and to
 * NepvrsNetworkWorkOf, which totals them. No state is kept between calls, so the rows can be
 * formatted and totalled in either order.
 */
#include "nepvrs_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host_text.h"
#include "nep/engine_rules.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/vrs_processor.h"

// The names and their order are repeated in Fields, which fills the columns. A column added,
// renamed or moved must change in both places, or the header no longer matches the lines below it.
const char* const kNepvrsCsvHeader = "week,tow,master,sats,grade5,dist_km,dheight_km";

namespace {

// Adjacent literals join into one string, so each line needs its own \n. The job code meanings and
// the 4510023.2 m radius also appear in NepvrsCodeText, and the column names in Fields; keep them
// in step.
const char* const kUsage =
    "usage: nepvrs [options] --vrs X Y Z BFILE --base BFILE X Y Z [--base ...]\n"
    "\n"
    "Runs the VRS network job: from up to 16 reference stations (bases) of known\n"
    "position it computes the observations of one virtual station and writes\n"
    "them as a raw file set, with its ephemeris file.  Each base is a raw file\n"
    "set given by its B-file; convert RINEX first with nepconv --to tavrune.\n"
    "After the run the virtual B-file is read back and printed, one line per\n"
    "epoch.  The job reads vrs.ini and flt.ini from the ini folder.\n"
    "\n"
    "  --vrs X Y Z BFILE  the virtual station: antenna reference point, ECEF\n"
    "                     metres (no antenna height is added), and the B-file to\n"
    "                     write (it must not exist); exactly one\n"
    "  --base BFILE X Y Z a base: its B-file and antenna reference point, ECEF\n"
    "                     metres (no antenna height is added); 1 to 16 of them\n"
    "  --master FILE      also write the master station's raw set ...\n"
    "  --nfile FILE       ... and the network message file (both or neither)\n"
    "  --start WEEK TOW   process from this GPS week (0 to 9999) and second of week\n"
    "  --end WEEK TOW     process up to this GPS week and second of week\n"
    "  --force            run although the virtual station lies more than 100 km\n"
    "                     from the nearest base (with a warning)\n"
    "  --force-base       run although a base position lies farther from its\n"
    "                     data's own than they allow (with a warning)\n"
    "  --ini DIR          folder of the option files (default: the \"ini\" folder\n"
    "                     beside the engine library, else its parent's)\n"
    "  --work-dir DIR     folder for the job's work files (default: the current one)\n"
    "  --format text|csv  output lines (default: text)\n"
    "  --help             this text\n"
    "\n"
    "The job needs broadcast ionosphere parameters: the ION file of a base's raw\n"
    "set, beside its B-file.  No antenna models are given; the parameter block\n"
    "the job takes holds eight values of 1.\n"
    "\n"
    "Output fields: week, tow (GPS week and second of week), master (the epoch's\n"
    "site id: the index of the master station), sats (channels with a\n"
    "satellite), grade5 (of those, the GPS ones with a code and a carrier whose\n"
    "L1 entry has grade 5: corrected from at least three bases; GLONASS gets no\n"
    "network correction), dist_km, dheight_km (distance and height\n"
    "difference to the master, computed from the positions given: the raw set\n"
    "does not store them; WGS 84 ellipsoidal heights; empty when the site id\n"
    "names no base).  In the virtual station's raw set every entry's grade byte\n"
    "is 5 when at least three bases corrected it, else 1 (fewer bases, GLONASS,\n"
    "or displacement only).\n"
    "csv: a header line, then the fields in that order.  text: the fields as\n"
    "name=value in aligned columns, empty ones left out.  Then a summary (on\n"
    "stdout for text, on stderr for csv): the job code and its meaning, the\n"
    "number of epochs, the epochs and satellites with network corrections\n"
    "(grade 5), the share of network ambiguities fixed (from the network\n"
    "messages, which the run writes to scratch files in the work folder when\n"
    "--nfile is not given), and the files written.  When no epoch has a network\n"
    "correction a warning says that the virtual station is the master station\n"
    "moved, without network corrections.\n"
    "Progress goes to stderr when it is a terminal.  Ctrl-C stops the run; the\n"
    "job then removes what it wrote.\n"
    "\n"
    "Messages go to stderr and start with \"nepvrs: \".  Before the run, each of\n"
    "these refuses it (exit 1), naming the file or position concerned:\n"
    "  - a base that cannot be opened, holds no complete epoch, or breaks off\n"
    "    before half of its epochs;\n"
    "  - an output that exists (the virtual B-, D- and E-file, the --master set\n"
    "    and its D-file, the --nfile file): outputs are never overwritten; or an\n"
    "    output whose folder does not exist;\n"
    "  - a base position that is not near the earth's surface (radius below\n"
    "    4510023.2 m; the job would leave the base out);\n"
    "  - a base position farther from the base data's own position (the median\n"
    "    of the positions its epochs store) than five times the distance at\n"
    "    which those positions lie from it as a rule, at least 30 m and at\n"
    "    most 100 m, unless --force-base;\n"
    "  - two bases less than 5 m apart: bases at one place form no network;\n"
    "  - a virtual position whose WGS 84 height lies outside -1000 to 10000 m;\n"
    "  - a virtual position more than 100 km from the nearest base, unless\n"
    "    --force;\n"
    "  - no base with ephemerides (an E-file beside its B-file);\n"
    "  - bases that share no time, or no common epoch in --start/--end.\n"
    "One base only is warned about: no network correction is possible.  A base\n"
    "file without stored positions is warned about and not checked.  A base\n"
    "without an epoch at some time is a gap of that base alone: the run goes\n"
    "on with the others; a base whose data end before the others' is named.\n"
    "With --force beyond 100 km, the summary warns how many epochs received\n"
    "network corrections all the same.\n"
    "A run that fails names the job code and its meaning, and the file\n"
    "concerned:\n"
    "  1 stopped; 2 no virtual station; 3 the virtual position is not near the\n"
    "  earth's surface; 4 the virtual B-file already exists; 5 an output file\n"
    "  could not be written; 6 the ephemeris file could not be written; 7 the\n"
    "  job is not available; 8 the parameter block is all zero; 9 no base takes\n"
    "  part; 10 no ionosphere parameters (the ION file is missing); 11 an option\n"
    "  file cannot be used: vrs.ini or flt.ini is a folder or unreadable, or a\n"
    "  value is no value of its key or lies outside the key's range (named with\n"
    "  the file, the key, the value and the range); nothing is written then.\n"
    "A run that wrote no virtual epoch fails too: most likely no master station\n"
    "had more than 5 satellites above 10 degrees, or the time window lies\n"
    "outside the bases' data.  A failed or stopped run removes the outputs it\n"
    "wrote.\n"
    "\n"
    "Exit status: 0 the run succeeded, 1 the run was refused, failed or was\n"
    "stopped, 2 usage error (the message comes first), among them a base file\n"
    "that does not exist, one base file given twice, a position that is no\n"
    "number, a second --vrs, --master, --nfile, --start or --end, a week\n"
    "beyond 9999, --master without --nfile or the reverse, and two outputs that\n"
    "name the same file.\n";

// The L1 entry of a channel: C/A first, else P.
const ObsValue* L1Entry(const SatObs& s)
{
    // P is the fallback when the channel has no C/A entry at all. A C/A entry that is present but
    // holds a zero code or carrier is still returned, so such a channel is not judged by its P
    // entry.
    const ObsValue* v = s.FindGroupObs(kGroupL1CA);
    return v != nullptr ? v : s.FindGroupObs(kGroupL1P);
}

// The grade the job gives a value corrected from enough bases.
constexpr int kFullGrade = 5;
// Satellite numbers 1 to 32 are taken as GPS in NepvrsRowOf; 0 marks an empty channel there.
constexpr int kLastGps = 32;

// Sizes the field arrays, the name list and the width list alike, so a new field needs an entry in
// each of them.
constexpr int kFieldCount = 7;

std::string RightAligned(const std::string& text, std::size_t width)
{
    // Comparing before subtracting matters because the sizes are unsigned: a text longer than the
    // width would otherwise wrap to a huge padding count. "345.5" at width 8 gets three spaces; a
    // text of 8 or more characters comes back whole, never cut.
    return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// Shared by the CSV and text lines, so both show the same values with the same rounding. The
// caller provides room for kFieldCount fields.
void Fields(const NepvrsEpochRow& row, HostField out[kFieldCount])
{
    const char* const names[kFieldCount] = {"week", "tow", "master", "sats", "grade5", "dist_km", "dheight_km"};
    for (int k = 0; k < kFieldCount; ++k) out[k].name = names[k];
    out[0].value = std::to_string(row.week);
    out[1].value = HostFixed(row.tow, 3);
    out[2].value = row.master;
    out[3].value = std::to_string(row.sats);
    out[4].value = std::to_string(row.grade5);
    // Without offsets the last two values stay empty rather than showing 0.000, which would read
    // as a master at the virtual station's own place.
    if (row.haveOffsets) {
        out[5].value = HostFixed(row.distKm, 3);
        out[6].value = HostFixed(row.dheightKm, 3);
    }
}

// Appends one row per epoch to the set. The file must already be open; the caller closes it
// afterwards.
void ReadRows(FormatFile& file, const NepvrsStations* stations, NepvrsVirtualSet* set)
{
    // One epoch buffer and one header buffer, held on the heap, serve the whole loop. NepvrsRowOf
    // copies what it needs, so reusing them does not disturb rows already stored.
    const auto epoch = std::make_unique<ObsEpoch>();
    const auto changes = std::make_unique<ObsHeader>();
    // The flags are tested after the first ReadEpoch, so they have to start from a known state.
    changes->Clear();
    std::string site;
    file.Rewind(true);
    for (; file.HasEpoch(); file.NextEpoch(true)) {
        file.ReadEpoch(epoch.get(), changes.get());
        // The site outlives the loop pass: an epoch without the marker flag keeps the name of the
        // epoch before, and epochs ahead of the first marker have an empty site. strnlen stops at
        // 4 because a name that fills all four characters need not end in a zero byte.
        if (changes->flags & ObsHeader::kMarker) site.assign(changes->markerName, strnlen(changes->markerName, 4));
        NepvrsEpochRow row = NepvrsRowOf(*epoch, site);
        // With no stations given, the row keeps its offsets unset and the lines leave the
        // distances empty.
        if (stations != nullptr)
            row.haveOffsets = NepvrsMasterOffsetKm(site, *stations, &row.distKm, &row.dheightKm);
        set->rows.push_back(row);
    }
    // Taken once the loop has ended, whatever ended it, and before the caller closes the file.
    // Rows read up to an error stay in the set, so a caller has to look at this status as well as
    // at the rows.
    set->readStatus = file.GetLastError();
}

} // namespace

std::string NepvrsUsage() { return kUsage; }

double NepvrsEllipsoidalHeight(const double xyz[3])
{
    double llh[3];
    NepGeodeticPosition(xyz, llh);
    return llh[2];
}

// Codes without a case here fall through to the text at the end, so the result is never empty.
std::string NepvrsCodeText(int code)
{
    switch (code) {
    case 0: return "run completed";
    case 1: return "stopped; the outputs were removed";
    case 2: return "no virtual station registered";
    case 3: return "the virtual station's position is not near the earth's surface (radius below 4510023.2 m)";
    case 4: return "the virtual station's B-file already exists";
    case 5: return "an output file could not be created or written; the outputs were removed";
    case 6: return "the ephemeris file could not be written; the outputs were removed";
    case 7: return "the VRS job is not available (no network core or input manager)";
    case 8: return "the parameter block is all zero";
    case 9: return "no base takes part (none could be read with a usable position)";
    case 10: return "no ionosphere/UTC parameters: the ION file is missing";
    case 11: return "an option file cannot be used";
    default: break;
    }
    return "unknown code";
}

// Reads the site id as a decimal index into the bases as the job orders them, not as the caller
// listed them. Returns false for an id that names no base, and then leaves both outputs untouched.
bool NepvrsMasterOffsetKm(const std::string& site, const NepvrsStations& stations, double* distKm,
                          double* dheightKm)
{
    const int count = static_cast<int>(stations.bases.size());
    // The limit of four characters also bounds the index at 9999, so the sum below cannot overflow
    // an int.
    if (site.empty() || site.size() > 4 || count == 0) return false;
    int index = 0;
    for (char c : site) {
        if (c < '0' || c > '9') return false;
        // For "12" the index goes 0, 1, then 1 * 10 + 2 = 12. Leading zeros do no harm: "0003"
        // gives 3.
        index = index * 10 + (c - '0');
    }
    if (index >= count) return false;
    // The ordering call takes one contiguous block of coordinate triples, so the positions are
    // copied out of the vector first.
    const auto bases = std::make_unique<double[][3]>(stations.bases.size());
    for (int k = 0; k < count; ++k) std::copy(stations.bases[k].begin(), stations.bases[k].end(), bases[k]);
    std::vector<int> order(stations.bases.size());
    NepVrsBaseOrder(bases.get(), count, stations.vrs.data(), order.data());
    // order maps a place in the job's sequence back to the caller's list. If order is {2, 0, 1},
    // site "0" means stations.bases[2].
    NepVrsMasterOffsetKm(stations.vrs.data(), stations.bases[order[index]].data(), distKm, dheightKm);
    return true;
}

// Counts satellites over the channels in use. The offsets are not set here, since they need the
// station positions.
NepvrsEpochRow NepvrsRowOf(const ObsEpoch& epoch, const std::string& site)
{
    NepvrsEpochRow row;
    row.week = epoch.time.GetWeek();
    row.tow = epoch.time.GetSecOfWeek();
    row.master = site;
    const int used = epoch.UsedSatellites();
    for (int k = 0; k < used; ++k) {
        const SatObs& s = epoch.sats[k];
        // A channel inside the used range can still be empty, so the used count itself is not the
        // satellite count.
        if (s.satellite == 0) continue;
        ++row.sats;
        // Only GPS gets network corrections, and a row without a code was
        // not moved at all: neither counts, whatever its grade byte.
        const ObsValue* l1 = L1Entry(s);
        // The null test has to precede the reads through l1. Because this runs after the satellite
        // was counted, grade5 cannot exceed sats.
        if (s.satellite <= kLastGps && l1 != nullptr && l1->codeTime != 0.0 && l1->phase != 0.0 &&
            l1->phaseStatus == kFullGrade)
            ++row.grade5;
    }
    return row;
}

// An epoch counts as corrected from its first grade 5 satellite. Two rows with sats 9 and 8 and
// grade5 7 and 0 give 2 epochs, 1 corrected, 17 satellites and 7 corrected. No rows give zero
// totals.
NepvrsNetworkWork NepvrsNetworkWorkOf(const std::vector<NepvrsEpochRow>& rows)
{
    NepvrsNetworkWork w;
    for (const NepvrsEpochRow& r : rows) {
        ++w.epochs;
        w.correctedEpochs += r.grade5 > 0 ? 1 : 0;
        w.sats += r.sats;
        w.correctedSats += r.grade5;
    }
    return w;
}

std::string NepvrsFixShareText(long fixed, long entries)
{
    // Also keeps the division below from meeting a zero count.
    if (entries <= 0) return "network ambiguities fixed: none to fix (no correction differences between bases)";
    // Converting to double first avoids integer division, which would drop the fraction. 45 fixed
    // of 60 gives "75.0 % (45 of 60)".
    return "network ambiguities fixed " + HostFixed(100.0 * static_cast<double>(fixed) / static_cast<double>(entries), 1) +
           " % (" + std::to_string(fixed) + " of " + std::to_string(entries) + ")";
}

std::string NepvrsCsvLine(const NepvrsEpochRow& row)
{
    HostField fields[kFieldCount];
    Fields(row, fields);
    return HostCsvLine(fields, kFieldCount);
}

// Pads the values so that the columns line up from epoch to epoch. A value wider than its column
// shifts the rest of its line but is printed in full.
std::string NepvrsTextLine(const NepvrsEpochRow& row)
{
    // Widths of a week, a second of week to the millisecond, a site id, two
    // channel counts and two distances in km.
    const std::size_t widths[kFieldCount] = {4, 10, 4, 2, 2, 8, 8};
    HostField fields[kFieldCount];
    Fields(row, fields);
    for (int k = 0; k < kFieldCount; ++k) {
        // An empty value must stay empty: padded with spaces it would no longer count as empty,
        // and the line would show a blank distance instead of leaving the field out.
        if (!fields[k].value.empty()) fields[k].value = RightAligned(fields[k].value, widths[k]);
    }
    return HostTextLine(fields, kFieldCount);
}

// Failure comes back in the set, not as an exception or a null: openStatus tells that the set
// could not be opened, readStatus how the reading ended. stations may be null when no distances
// are wanted.
NepvrsVirtualSet NepvrsReadVirtualSet(const std::string& bFile, const NepvrsStations* stations)
{
    NepvrsVirtualSet set;
    void* object = NepCreateObject(NEP_RAW_FILE_SET);
    FormatFile* file = AsFormatFile(object);
    if (file == nullptr) {
        // Set here because there is no file object to ask for an error; the other failure below
        // reports the file's own code.
        set.openStatus = -1;
    } else {
        file->SetFileName(NEP_FILE_B, bFile.c_str());
        file->SetFileName(NEP_FILE_D, "");
        if (!file->Open()) {
            set.openStatus = file->GetLastError();
        } else {
            ReadRows(*file, stations, &set);
            file->Close();
        }
    }
    // Every path arrives here, so the object is released after a failed open too. file refers to
    // the same object and must not be used past this point; the type given has to match the one it
    // was created with.
    NepDeleteObject(NEP_RAW_FILE_SET, object);
    return set;
}
