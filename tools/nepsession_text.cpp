/*
 * Turns the session rows collected by nepsession into output lines and works out where a station's
 * mark lies under its antenna. Both line functions send a row through Fields, which builds one
 * list of name and value pairs, so the comma-separated and labelled forms cannot differ in content
 * or order. The antenna functions build on one another: SiteAntennaProblem judges the raw site
 * values, SiteVerticalHeight reduces them to one height, and MarkBelowAntenna lowers the position
 * by it. The check has to come first, because the height calculation itself accepts values that
 * are negative or not finite. Nothing here keeps state between calls.
 */
#include "nepsession_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host_text.h"
#include "nep/engine_rules.h"

// These names must stay in step with the entries in Fields: the header is a separate literal, so
// the compiler notices no difference in order or number.
const char* const kNepsessionCsvHeader =
    "kind,file,site,week,tow,end_week,end_tow,x,y,z,sx,sy,sz,antenna_height,epochs,adjusted";

namespace {

// The limits quoted in this text, such as 100 m and 1 m for antenna values, are typed by hand and
// do not follow the constants when those change.
const char* const kUsage =
    "usage: nepsession [options] FILE...\n"
    "\n"
    "Runs the session engine on the receiver files, each a raw-set B-file (as\n"
    "nepconv --to tavrune writes it) or a Nerix container, and prints a row per\n"
    "static occupation, then a row per moving position.  The engine reads no\n"
    "option file and writes no file.\n"
    "\n"
    "  --no-site-files    take no site files: a container's site headers or the\n"
    "                     file's own sites (default: the d/D site files beside\n"
    "                     each FILE: its own, named as it is with D for B, or\n"
    "                     one of its receiver's serial that names its marker)\n"
    "  --ini DIR          must be a folder; nothing is read from it\n"
    "  --work-dir DIR     must be a folder (default: the current one); nothing is\n"
    "                     written to it\n"
    "  --format text|csv  output rows (default: text)\n"
    "  --help             this text\n"
    "\n"
    "Output fields: kind (station or moving), file (FILE as given), site (its\n"
    "name; blanks, commas and quotes shown as _), week, tow (GPS week and second\n"
    "of week: a station's occupation start, a moving position's time), end_week,\n"
    "end_tow (a station's occupation end), x y z (ECEF metres: a station's mark,\n"
    "its antenna position lowered along the up direction by the antenna height;\n"
    "a moving receiver's antenna position), sx sy sz (the engine's sigmas, m: by\n"
    "design 10 m or more), antenna_height (a station's vertical antenna height,\n"
    "m), epochs (epoch records averaged into a station's position), adjusted\n"
    "(session: placed by the adjustment or the kinematic passes of a session\n"
    "with other files; alone: the file's own single-point positions, for a file\n"
    "that no session placed).  Moving rows leave end_week, end_tow,\n"
    "antenna_height and epochs empty.\n"
    "The vectors between stations are float solutions: the network's carrier\n"
    "ambiguities are not fixed to integers.  The occupations of one site name\n"
    "within the spread of their code solutions (5 m at least), in any number of\n"
    "files, are one station; a name at two places farther apart is reported and\n"
    "kept as two.  A receiver seen moving gives moving rows whatever its site\n"
    "records say.  Moving receivers are tracked only below an interval of 5 s:\n"
    "a moving file recorded at 5 s or more gets no kinematic solution: its\n"
    "moving rows stay at its own single-point level (or repeat its static\n"
    "position), whatever their adjusted field says.\n"
    "Each file takes the broadcast ionosphere of its own time (its ION file's,\n"
    "or, without one, another file's of that time); an ION file of another time\n"
    "is named and not used, and a file without a record of its time is named\n"
    "and taken without an ionosphere model.  A B-file without its D-file is\n"
    "named: its antenna height is unknown and taken as 0.\n"
    "csv: a header line, then the fields in that order.  text: the fields as\n"
    "name=value, empty ones left out.\n"
    "Progress goes to stderr when it is a terminal.  Ctrl-C stops the run.\n"
    "A raw set whose codes or phases no receiver measures warns and runs on:\n"
    "  nepsession: warning: the receiver file 'F' holds N codes or phases that no\n"
    "    receiver measures (not a finite number, or beyond an observation field);\n"
    "    they were taken as missing\n"
    "\n"
    "A file that adds nothing to a session is named on stderr with the reason: it\n"
    "holds no complete epoch, none of its epochs could be placed with its\n"
    "navigation data, it shares no time with the other files, or the session\n"
    "found neither a still stretch of it long enough for a station nor moving\n"
    "epochs it could place.  A raw set that breaks off inside a record is read\n"
    "up to there, with a warning.  Two files of one receiver (serial) at one\n"
    "site that share epochs (two pieces that overlap, or one set under two\n"
    "names) are refused, naming both files and the span they share.\n"
    "\n"
    "A site record whose antenna slant height, radius or vertical height is not a\n"
    "number or lies outside 0 to 100 m (the radius 0 to 1 m) places no mark: the\n"
    "run is refused, naming the file, the site and the value.\n"
    "\n"
    "Exit status: 0 when some file was adjusted in a session; 1 when a file is\n"
    "not a receiver file that opens (or not a regular file), two files share\n"
    "epochs of one receiver, on Ctrl-C, when a site record's antenna values place\n"
    "no mark, or when no file was adjusted in a session; 2 on a usage error (a\n"
    "file given twice, a missing folder, a bad value).\n";

// Maps NaN and both infinities to exactly 0.0, the value SiteVerticalHeight compares against to
// mean "not given".
double Given(double value) { return std::isfinite(value) ? value : 0.0; }

// A site value as its file gave it: the records keep single precision.
std::string ValueText(double v)
{
    // Handled apart so that a NaN reads the same whatever its sign or payload.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0.0 ? "-inf" : "inf";
    char buf[64];
    // Back in single precision, the shortest text that reads back exactly is short again: a stored
    // 1.6 widened to double is about 1.60000002, yet prints as 1.6.
    const auto f = static_cast<float>(v);
    // Fixed notation keeps ordinary values readable: -1000000 prints in full where the plain form
    // would pick the shorter -1e+06. From 1e9 up the plain form may use an exponent. Even the
    // smallest float in fixed notation needs only about 50 characters, so the buffer is long
    // enough.
    const auto r = std::fabs(v) < 1e9 ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                                      : std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, r.ptr);
}

// Blanks, commas and quotes would break a row into the wrong fields.
std::string SiteField(const std::string& site)
{
    // Trailing padding goes first, otherwise it would turn into underscores: "AB 1  " becomes
    // "AB_1", not "AB_1__".
    std::string text = site;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
    // control characters and be replaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"' || c == 0x7f) c = '_';
    return text;
}

std::string Metres(double v) { return HostFixed(v, 4); }

// The fields of a row in the header's order.
constexpr int kFieldCount = 16;

// Fills f, which must have room for kFieldCount entries. A moving row keeps its station-only
// fields as empty strings instead of dropping them, so each value stays under its column.
void Fields(const SessionRow& r, HostField f[kFieldCount])
{
    const bool s = r.station;
    // A new field needs its entry here, a larger kFieldCount and a name in the header. With the
    // count raised but no entry added, this still compiles and leaves a blank last field.
    const HostField fields[kFieldCount] = {
        {"kind", s ? "station" : "moving"},
        {"file", r.file},
        {"site", SiteField(r.site)},
        {"week", std::to_string(r.week)},
        {"tow", HostFixed(r.tow, 3)},
        {"end_week", s ? std::to_string(r.endWeek) : ""},
        {"end_tow", s ? HostFixed(r.endTow, 3) : ""},
        {"x", Metres(r.xyz[0])},
        {"y", Metres(r.xyz[1])},
        {"z", Metres(r.xyz[2])},
        {"sx", Metres(r.sigma[0])},
        {"sy", Metres(r.sigma[1])},
        {"sz", Metres(r.sigma[2])},
        {"antenna_height", s ? Metres(r.antennaHeight) : ""},
        {"epochs", s ? std::to_string(r.epochs) : ""},
        {"adjusted", r.adjusted ? "session" : "alone"},
    };
    for (int k = 0; k < kFieldCount; ++k) f[k] = fields[k];
}

} // namespace

std::string NepsessionUsage() { return kUsage; }

std::string SessionCsvLine(const SessionRow& row)
{
    HostField f[kFieldCount];
    Fields(row, f);
    return HostCsvLine(f, kFieldCount);
}

std::string SessionTextLine(const SessionRow& row)
{
    HostField f[kFieldCount];
    Fields(row, f);
    return HostTextLine(f, kFieldCount);
}

// Pythagoras on the slant line: slant 1.5 and radius 0.9 give sqrt(2.25 - 0.81) = 1.2.
double SiteVerticalHeight(double slant, double radius, double vertical)
{
    slant = Given(slant);
    radius = Given(radius);
    vertical = Given(vertical);
    if (slant == 0.0) return vertical;
    // Comparing the squares keeps the root's argument from going negative; a slant equal to the
    // radius gives 0.
    if (slant * slant >= radius * radius) return std::sqrt(slant * slant - radius * radius);
    // Slant 0.1 with radius 0.2 forms no triangle: a vertical height of 1.3 is then returned, or
    // 0.1 when the vertical is 0.
    return vertical != 0.0 ? vertical : slant;
}

// The result is a phrase, not a sentence: the caller puts the file and site before it and the
// consequence after it.
std::string SiteAntennaProblem(double slant, double radius, double vertical)
{
    const struct {
        double value;
        const char* what;
        double limit;
    } values[] = {{slant, "an antenna slant height", kSiteMaxAntennaHeight},
                  {radius, "an antenna radius", kSiteMaxAntennaRadius},
                  {vertical, "a vertical antenna height", kSiteMaxAntennaHeight}};
    for (const auto& v : values) {
        const std::string range = "0 to " + HostFixed(v.limit, 0) + " m";
        // Must come before the range test: both comparisons are false for a NaN, which would pass
        // as valid.
        if (!std::isfinite(v.value)) return std::string(v.what) + " that is not a number (" + ValueText(v.value) +
                                            "), not one from " + range;
        // Both ends are allowed, so 0 and the limit itself pass.
        if (v.value < 0.0 || v.value > v.limit)
            return std::string(v.what) + " of " + ValueText(v.value) + " m, outside " + range;
    }
    return "";
}

// At latitude and longitude 0, up is (1, 0, 0): an antenna at (6378139, 0, 0) with height 2 gives
// the mark (6378137, 0, 0).
void MarkBelowAntenna(const double antenna[3], double height, double mark[3])
{
    double llh[3];
    // A position that is no number has no up direction: the mark is none either.
    if (NepGeodeticPosition(antenna, llh) != NEP_RULE_OK) {
        mark[0] = mark[1] = mark[2] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // The unit vector along the ellipsoid normal, from latitude llh[0] and longitude llh[1] in
    // radians; llh[2] is not needed.
    const double up[3] = {std::cos(llh[0]) * std::cos(llh[1]), std::cos(llh[0]) * std::sin(llh[1]), std::sin(llh[0])};
    for (int k = 0; k < 3; ++k) mark[k] = antenna[k] - height * up[k];
}
