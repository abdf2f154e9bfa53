/*
 * Reads GPS navigation files, including version 3 files of several systems, and GLONASS and GEO
 * files, and finds the date of a file's first usable record. A record's lines are collected first
 * and then cut into fields by the column tables here and in navfields; the values stay in the
 * file's units. CheckedFields objects remember whether a field was not a number, so parsing runs
 * to the end and a single test decides on refusal. Separate objects for number, time and values
 * let the report of a refused record show which parts could be read.
 */
#include "rinex/rinex_nav_reader.h"

#include "foundation/calendar.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"
#include "rinex/rinex_nav_fields.h"

namespace {

using text::CheckedFields;

// A leap-second count given as a real; one that no int holds is a bad field
// and reads 0 like one.
int32_t LeapSecondsField(const std::string& line)
{
    const double v = rnxtext::LeadingNumber(line);
    // NaN fails both comparisons and so gives 0 too. The range is tested before the cast because
    // converting a double that int32_t cannot hold is undefined; a fraction is cut toward zero.
    return v > -1e6 && v < 1e6 ? static_cast<int32_t>(v) : 0;
}

bool IsExponentLetter(char c) { return c == 'D' || c == 'E' || c == 'd' || c == 'e'; }

// Where the four values of a broadcast-orbit line start: column 5 in the
// standard layout (4X,4D19.12), column 4 in the older one (3X).  The exponent
// letter of a D19.12 field stands 15 characters after the field's start.
std::size_t OrbitStart(const std::string& line, bool version3)
{
    // Version 2 orbit lines have one layout, so nothing needs to be searched.
    if (!version3) return 3;
    // The two layouts put their exponent letters in different columns, 19, 38, 57 and 76 against
    // 18, 37, 56 and 75 (zero-based), so one letter settles the matter. Looking at all four fields
    // finds the layout even when the first ones are blank.
    for (std::size_t start : {std::size_t{4}, std::size_t{3}}) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t at = start + 19 * k + 15;
            if (at < line.size() && IsExponentLetter(line[at])) return start;
        }
    }
    // Without an exponent letter in those places, as on a blank line, the standard layout is
    // assumed.
    return 4;
}

void ReadOrbitLine(CheckedFields* f, const std::string& line, bool version3, double out[navfields::kValuesPerLine])
{
    // Found anew for each line, so a record may mix the two layouts.
    const std::size_t start = OrbitStart(line, version3);
    for (int k = 0; k < navfields::kValuesPerLine; ++k)
        out[k] = f->Double(line, navfields::OrbitColumn(start, k), navfields::kValueWidth);
}

// Tells a value left out from a written 0, which the number alone would not show.
bool FieldIsBlank(const std::string& line, std::size_t start, std::size_t width)
{
    return text::Trim(text::Column(line, start, width)).empty();
}

// Columns of the date and time on a record's first line: year, month, day,
// hour, minute, then the seconds field.
struct EpochColumns {
    // Zero-based. The last column ends where the first clock value begins: 17 + 5 = 22 in version
    // 2 and 21 + 2 = 23 in version 3, the two bases of navfields::FirstLineColumn.
    std::size_t start[6];
    std::size_t width[6];
};
// Version 2: I2 number, five I3 fields, F5.1 seconds.
constexpr EpochColumns kVersion2Epoch = {{2, 5, 8, 11, 14, 17}, {3, 3, 3, 3, 3, 5}};
// Version 3: A1,I2.2,1X,I4,5(1X,I2.2).
constexpr EpochColumns kVersion3Epoch = {{4, 9, 12, 15, 18, 21}, {4, 2, 2, 2, 2, 2}};

// Works for any record type with these six members. The year is kept as written, so a two-digit
// one is expanded only when a date is wanted, in SetDate.
template <class R>
void ReadEpochFields(CheckedFields* f, const std::string& line, const EpochColumns& c, R* r)
{
    int* const fields[5] = {&r->year, &r->month, &r->day, &r->hour, &r->minute};
    for (int k = 0; k < 5; ++k) *fields[k] = f->SmallInt(line, c.start[k], c.width[k]);
    // The seconds are read as a real in both versions, since version 2 writes them with a decimal.
    r->second = f->Double(line, c.start[5], c.width[5]);
}

// Where a record stands, for the report of a refused one.
template <class R>
std::string Where(int satNumber, const R& r, bool timeRead)
{
    return rnxtext::RecordWhere(rnxtext::SatelliteId(satNumber), r.year, r.month, r.day, r.hour, r.minute, r.second,
                                timeRead);
}

// A GLONASS or GEO record: each value where its table places it.
template <class Stored, class R, std::size_t N>
void StateFromLines(CheckedFields* c, const navfields::Field<Stored, R> (&fields)[N], const std::string& first,
                    const std::string lines[], bool version3, R* r)
{
    // Needs a file member in each table row, which the GPS table does not have; GPS records go
    // through GpsFromLines instead. Rows without get or set are read as well, so a bad number in a
    // value that is not stored still refuses the record.
    for (const auto& f : fields) {
        if (f.line == 0) {
            r->*f.file = c->Double(first, navfields::FirstLineColumn(f.slot, version3), navfields::kValueWidth);
        } else {
            // Table lines count from the record's first line as 0, while lines[] holds only the
            // orbit lines, hence the 1 less.
            const std::string& line = lines[f.line - 1];
            const std::size_t start = OrbitStart(line, version3);
            r->*f.file = c->Double(line, navfields::OrbitColumn(start, f.slot), navfields::kValueWidth);
        }
    }
}

void GloFromLines(CheckedFields* c, const std::string& first, const std::string lines[], bool version3,
                  RinexGloNavRecord* r)
{
    StateFromLines(c, navfields::kGloFields, first, lines, version3, r);
}

void GeoFromLines(CheckedFields* c, const std::string& first, const std::string lines[], bool version3,
                  RinexGeoNavRecord* r)
{
    StateFromLines(c, navfields::kGeoFields, first, lines, version3, r);
}

// Four values of 12 columns from column start: ION ALPHA, ION BETA and the
// GPSA/GPSB lines.  False, out untouched, when one is not a number.
bool IonLine(const std::string& line, std::size_t start, double out[4])
{
    CheckedFields f;
    // Collected here first, so that a bad fourth value cannot leave out with three new ones and an
    // old one.
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = f.Double(line, start + 12 * static_cast<std::size_t>(k), 12);
    if (!f.AllNumbers()) return false;
    for (int k = 0; k < 4; ++k) out[k] = v[k];
    return true;
}

// A0, A1, T and W of a UTC line at the given columns; header untouched when
// one is not a number.
bool UtcLine(const std::string& line, const std::size_t at[4][2], RinexNavHeader* h)
{
    // One checker covers the four fields: the parameters are taken together or not at all, as a0
    // without its reference time would be of no use.
    CheckedFields f;
    const double a0 = f.Double(line, at[0][0], at[0][1]);
    const double a1 = f.Double(line, at[1][0], at[1][1]);
    const int tot = f.SmallInt(line, at[2][0], at[2][1]);
    const int wnt = f.SmallInt(line, at[3][0], at[3][1]);
    if (!f.AllNumbers()) return false;
    h->a0 = a0;
    h->a1 = a1;
    h->tot = tot;
    h->wnt = wnt;
    return true;
}

// The prefix must be given in capitals, since only the line's characters are raised. A line
// shorter than the prefix does not match.
bool UpperPrefix(const std::string& line, const char* prefix)
{
    for (std::size_t i = 0; prefix[i] != '\0'; ++i)
        if (i >= line.size() || rnxtext::Upper(line[i]) != prefix[i]) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// GPS navigation files

bool RinexNavReader::Probe() { return ProbeFirstLine('N', 2.0); }
int RinexNavReader::LabelId(const char* text) const { return NavLabelToId(text); }
int RinexNavReader::EndOfHeaderId() const { return kNavEndOfHeader; }

// Returns true throughout: a refused line costs its own values and flag, but reading of the header
// goes on.
bool RinexNavReader::KindLine(int id, const std::string& line)
{
    RinexNavHeader& h = header_;
    switch (id) {
    // A refused ionosphere or UTC line leaves the header without any: the
    // parameters travel as one record, which must not carry a 0 for them.
    case kNavIonAlpha:
    case kNavIonBeta:
    case kNavIonosphericCorr: {
        // Only the GPS coefficients; the other systems' are passed over.
        const bool corr = id == kNavIonosphericCorr;
        // Both layouts end in the same two arrays: the version 2 labels tell alpha from beta by
        // themselves, the version 3 label by the word at the start of the line.
        const bool alpha = corr ? UpperPrefix(line, "GPSA") : id == kNavIonAlpha;
        if (corr && !alpha && !UpperPrefix(line, "GPSB")) break;
        // Version 3 values start at column 5, after the four-letter name and a blank; version 2
        // values at column 2.
        if (IonLine(line, corr ? 5 : 2, alpha ? h.alpha : h.beta))
            h.flags |= alpha ? RinexNavHeader::kAlpha : RinexNavHeader::kBeta;
        else
            RefuseHeaderLine(line);
        break;
    }
    case kNavDeltaUtc:
    case kNavTimeSystemCorr: {
        // Start and width of A0, A1, T and W in the order UtcLine expects. Widths of the version 3
        // integers include the blank before them: T takes columns 38 to 44 and W 45 to 49.
        static constexpr std::size_t kDeltaUtc[4][2] = {{3, 19}, {22, 19}, {41, 9}, {50, 9}};
        static constexpr std::size_t kGput[4][2] = {{5, 17}, {22, 16}, {38, 7}, {45, 5}};
        // Corrections between other time systems share this label and must not overwrite the GPS
        // to UTC values.
        if (id == kNavTimeSystemCorr && !UpperPrefix(line, "GPUT")) break;
        if (UtcLine(line, id == kNavDeltaUtc ? kDeltaUtc : kGput, &h))
            h.flags |= RinexNavHeader::kUtc;
        else
            RefuseHeaderLine(line);
        break;
    }
    case kNavLeapSeconds:
        h.leapSeconds = LeapSecondsField(line);
        h.flags |= RinexNavHeader::kLeapSeconds;
        break;
    default: break;
    }
    return true;
}

int RinexNavReader::ReadRecord(RinexNavRecord* out)
{
    *out = RinexNavRecord();
    // The versions need different readers: version 2 records have a fixed number of lines and no
    // system letter, while version 3 must look at the letter to know how many lines follow.
    return header_.version < 3.0 ? ReadVersion2(out) : ReadVersion3(out);
}

namespace {

// Places a GPS record's values in file order, so that orbit[4 * (line - 1) + slot] finds them
// again, as GpsFileValue does. The lines must hold all seven orbit lines.
void GpsFromLines(CheckedFields* f, const std::string& first, const std::string lines[], bool version3,
                  RinexGpsNavBody* g)
{
    using navfields::kValueWidth;
    g->clockBias = f->Double(first, navfields::FirstLineColumn(0, version3), kValueWidth);
    g->clockDrift = f->Double(first, navfields::FirstLineColumn(1, version3), kValueWidth);
    g->clockDriftRate = f->Double(first, navfields::FirstLineColumn(2, version3), kValueWidth);
    // Six full lines fill orbit[0] to orbit[23]; the seventh is handled apart because its fields
    // have their own rules.
    for (int k = 0; k < navfields::kGpsOrbitLines - 1; ++k)
        ReadOrbitLine(f, lines[k], version3, g->orbit + navfields::kValuesPerLine * k);
    const std::string& last = lines[navfields::kGpsOrbitLines - 1];
    const std::size_t start = OrbitStart(last, version3);
    // A blank field gets a marker of its own, so that it is not taken for a transmission at second
    // 0 of the week.
    g->transmissionTime = FieldIsBlank(last, start, kValueWidth) ? RinexGpsNavBody::kNoTransmissionTime
                                                                 : f->Double(last, start, kValueWidth);
    // The fit interval beside it is not kept, but a record is read whole.
    f->Double(last, navfields::OrbitColumn(start, 1), kValueWidth);
}

} // namespace

// Reads the eight lines of a GPS-only record. The fields are filled in before the tests, so out
// holds what was parsed even when the result is not kRecordOk.
int RinexNavReader::ReadVersion2(RinexNavRecord* out)
{
    std::string first;
    std::string lines[navfields::kGpsOrbitLines];
    const int r = ReadDataLines(&first, lines, navfields::kGpsOrbitLines);
    if (r != kRecordOk) return r;
    RinexGpsNavBody& g = out->gps;
    CheckedFields prn;
    g.prn = prn.SmallInt(first, 0, 2);
    CheckedFields time;
    ReadEpochFields(&time, first, kVersion2Epoch, &g);
    CheckedFields values;
    GpsFromLines(&values, first, lines, false, &g);
    out->system = RinexNavRecord::kGps;
    // For GPS the store's satellite number is the PRN itself.
    out->sat = g.prn;
    // A bad field is reported ahead of an unusable PRN. The place is given satellite 0 when the
    // PRN could not be read, since the parsed value means nothing then.
    if (!prn.AllNumbers() || !time.AllNumbers() || !values.AllNumbers())
        return RefuseRecord(Where(prn.AllNumbers() ? g.prn : 0, g, time.AllNumbers()));
    // A readable PRN outside the GPS range counts as another system's record. Its lines are
    // already consumed, so the caller can simply read on.
    return SatNumber::FromSystem(kSystemGps, g.prn).IsValid() ? kRecordOk : kRecordOtherSystem;
}

// Moves to the next line that starts with neither a blank nor a tab, and leaves it unread. Empty
// lines are passed over as well.
int RinexNavReader::SkipContinuation()
{
    std::string line;
    for (;;) {
        // Noted before each read, because only after reading is it known that the line belongs to
        // the next record and must be given back.
        const int32_t at = Tell();
        const LineResult r = ReadLine(&line);
        if (r == kLineError) return kRecordReadError;
        if (r == kLineEnd) {
            // The end is not an error here: the record before it may be complete. Going back lets
            // the next ReadRecord meet the end and report it.
            Seek(at);
            return kRecordOk;
        }
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            Seek(at);
            return kRecordOk;
        }
    }
}

int RinexNavReader::ReadVersion3(RinexNavRecord* out)
{
    std::string first;
    LineResult r;
    // Blank lines between records are passed over; the system letter is then taken from first[0],
    // so an empty line must not get through.
    do {
        r = ReadRecordLine(&first);
        if (r != kLineOk) return RecordResult(r);
    } while (text::IsBlank(first));

    const char system = rnxtext::Upper(first[0]);
    // A blank system letter is GPS only in version 2 names.
    CheckedFields number;
    const int prn = number.SmallInt(first, 1, 2);
    // A blank letter or an unreadable number gives an invalid satellite, which takes the path of
    // other systems below instead of being refused.
    const SatNumber sat = system == ' ' || !number.AllNumbers() ? SatNumber() : SatNumber::FromRinex(system, prn);
    // Indexed by the satellite's system number, in the order GPS, GLONASS, GEO: 7, 3 and 3 lines.
    // A new system needs an entry here and a branch below.
    static constexpr int kLineCounts[] = {navfields::kGpsOrbitLines, navfields::kStateOrbitLines,
                                          navfields::kStateOrbitLines};
    // Validity is tested first, so that only a valid satellite's system is used as an index.
    const int lineCount = sat.IsValid() ? kLineCounts[sat.system()] : 0;
    if (lineCount == 0) {
        // Another system (or a number the records cannot hold): its lines all
        // start with blanks, the next record with its system letter.
        const int skipped = SkipContinuation();
        return skipped == kRecordOk ? kRecordOtherSystem : skipped;
    }
    // Sized for GPS, the longest record; the other systems fill the first three.
    std::string lines[navfields::kGpsOrbitLines];
    for (int k = 0; k < lineCount; ++k) {
        r = ReadRecordLine(&lines[k]);
        if (r != kLineOk) return RecordResult(r);
    }
    // Lines a later format version added to a record are read past.
    const int skipped = SkipContinuation();
    // Done before parsing, so the file already stands at the next record whether this one turns
    // out good or refused.
    if (skipped != kRecordOk) return skipped;

    // Time has its own checker because the report shows the epoch only if it was readable; a bad
    // value elsewhere does not hide it.
    CheckedFields time;
    CheckedFields values;
    std::string where;
    if (sat.IsGps()) {
        RinexGpsNavBody& g = out->gps;
        g.prn = sat.prn();
        ReadEpochFields(&time, first, kVersion3Epoch, &g);
        GpsFromLines(&values, first, lines, true, &g);
        out->system = RinexNavRecord::kGps;
        out->sat = sat.number();
        where = Where(sat.number(), g, time.AllNumbers());
    } else if (sat.IsGlonass()) {
        RinexGloNavRecord& g = out->glo;
        // The slot counts within GLONASS, while out->sat below is the number across systems.
        g.slot = sat.prn();
        ReadEpochFields(&time, first, kVersion3Epoch, &g);
        GloFromLines(&values, first, lines, true, &g);
        out->system = RinexNavRecord::kGlonass;
        out->sat = sat.number();
        where = Where(sat.number(), g, time.AllNumbers());
    } else {
        RinexGeoNavRecord& g = out->geo;
        // Unlike the GPS and GLONASS bodies, this one keeps the number across systems, the same as
        // out->sat.
        g.sat = sat.number();
        ReadEpochFields(&time, first, kVersion3Epoch, &g);
        GeoFromLines(&values, first, lines, true, &g);
        out->system = RinexNavRecord::kSbas;
        out->sat = g.sat;
        where = Where(sat.number(), g, time.AllNumbers());
    }
    if (!time.AllNumbers() || !values.AllNumbers()) return RefuseRecord(where);
    return kRecordOk;
}

// ---------------------------------------------------------------------------
// GLONASS navigation files

bool RinexGloNavReader::Probe() { return ProbeFirstLine('G', 2.0); }
int RinexGloNavReader::LabelId(const char* text) const { return GloNavLabelToId(text); }
int RinexGloNavReader::EndOfHeaderId() const { return kGloNavEndOfHeader; }

// Takes the system time correction and the leap seconds; other labels change nothing. The date and
// the correction are read into locals and stored together, so a refused line leaves the earlier
// ones in place.
bool RinexGloNavReader::KindLine(int id, const std::string& line)
{
    RinexGloNavHeader& h = header_;
    if (id == kGloNavCorrToSystemTime) {
        CheckedFields f;
        const int year = f.SmallInt(line, 0, 6);
        const int month = f.SmallInt(line, 6, 6);
        const int day = f.SmallInt(line, 12, 6);
        const double correction = f.Double(line, 21, 19);
        if (!f.AllNumbers()) {
            RefuseHeaderLine(line);
            return true;
        }
        h.corrYear = year;
        h.corrMonth = month;
        h.corrDay = day;
        h.corrToSystemTime = correction;
        h.flags |= RinexGloNavHeader::kCorrection;
    } else if (id == kGloNavLeapSeconds) {
        h.leapSeconds = LeapSecondsField(line);
        h.flags |= RinexGloNavHeader::kLeapSeconds;
    }
    return true;
}

// Version 2 layout only: an epoch line and three state lines. They are taken before any field is
// looked at, so a refused record is read past whole.
int RinexGloNavReader::ReadRecord(RinexGloNavRecord* out)
{
    *out = RinexGloNavRecord();
    std::string first;
    std::string lines[navfields::kStateOrbitLines];
    const int r = ReadDataLines(&first, lines, navfields::kStateOrbitLines);
    if (r != kRecordOk) return r;
    CheckedFields slot;
    out->slot = slot.SmallInt(first, 0, 2);
    CheckedFields time;
    ReadEpochFields(&time, first, kVersion2Epoch, out);
    CheckedFields values;
    GloFromLines(&values, first, lines, false, out);
    // The report names satellites by their number across systems, so the slot is converted first,
    // or 0 is given when it was unreadable.
    if (!slot.AllNumbers() || !time.AllNumbers() || !values.AllNumbers())
        return RefuseRecord(Where(slot.AllNumbers() ? SatNumber::FromSystem(kSystemGlonass, out->slot).number() : 0,
                                  *out, time.AllNumbers()));
    return kRecordOk;
}

// ---------------------------------------------------------------------------
// GEO navigation files

bool RinexGeoNavReader::Probe() { return ProbeFirstLine('H', 2.0); }
int RinexGeoNavReader::LabelId(const char* text) const { return GeoNavLabelToId(text); }
int RinexGeoNavReader::EndOfHeaderId() const { return kGeoNavEndOfHeader; }

bool RinexGeoNavReader::KindLine(int id, const std::string& line)
{
    if (id == kGeoNavLeapSeconds) {
        header_.leapSeconds = LeapSecondsField(line);
        header_.flags |= RinexGeoNavHeader::kLeapSeconds;
    }
    return true;
}

int RinexGeoNavReader::ReadRecord(RinexGeoNavRecord* out)
{
    *out = RinexGeoNavRecord();
    std::string first;
    std::string lines[navfields::kStateOrbitLines];
    const int r = ReadDataLines(&first, lines, navfields::kStateOrbitLines);
    if (r != kRecordOk) return r;
    CheckedFields number;
    // The file's number is shifted by 45 to give the satellite number used here, so 20 becomes 65.
    // This matches the meaning of sat in GEO records from version 3 files.
    out->sat = number.SmallInt(first, 0, 2) + 45;
    CheckedFields time;
    ReadEpochFields(&time, first, kVersion2Epoch, out);
    CheckedFields values;
    GeoFromLines(&values, first, lines, false, out);
    if (!number.AllNumbers() || !time.AllNumbers() || !values.AllNumbers())
        return RefuseRecord(Where(number.AllNumbers() ? out->sat : 0, *out, time.AllNumbers()));
    return kRecordOk;
}

// ---------------------------------------------------------------------------
// Dates of the first record

namespace {

// The outputs are written after the month and day passed their ranges, so a failure leaves them
// untouched; either pointer may be null.
bool SetDate(int year, int month, int day, int* dayOfYear, int* outYear)
{
    const int y = rnxtext::FullYear(year);
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (dayOfYear) *dayOfYear = DayOfYear(y, month, day);
    if (outYear) *outYear = y;
    return true;
}

// Open must come before ReadHeader, and the && chain stops at the first step that fails. A file
// whose data start is below 1 is turned down too.
template <class Reader>
bool OpenForDate(Reader* reader, const char* path)
{
    return reader->Open(path) == RinexTextReader::kReady && reader->ReadHeader() == RinexTextReader::kHeaderValid &&
           reader->GetDataStart() >= 1;
}

// Date of the first record of a GLONASS or GEO file.
template <class Reader, class Record>
bool FirstRecordDate(const char* path, int* dayOfYear, int* year)
{
    Reader reader;
    if (!OpenForDate(&reader, path)) return false;
    Record r;
    // Starting as refused makes the loop read at least once. Each refused record is already behind
    // the reader, so the loop moves on to a good record, the end or an error.
    int result = RinexTextReader::kRecordRefused;
    while (result == RinexTextReader::kRecordRefused) result = reader.ReadRecord(&r);
    if (result != RinexTextReader::kRecordOk) return false;
    return SetDate(r.year, r.month, r.day, dayOfYear, year);
}

} // namespace

bool GetNavFileDate(const char* path, int* dayOfYear, int* year)
{
    RinexNavReader reader;
    if (!OpenForDate(&reader, path)) return false;
    RinexNavRecord r;
    int result = RinexTextReader::kRecordOtherSystem;
    // Records of systems the store does not keep, and refused ones, are read past.
    while (result == RinexTextReader::kRecordOtherSystem || result == RinexTextReader::kRecordRefused)
        result = reader.ReadRecord(&r);
    // The number is checked again before the date is taken, so a record without a valid satellite
    // does not date the file.
    if (result != RinexTextReader::kRecordOk || !SatNumber::FromNumber(r.sat).IsValid()) return false;
    // Only the body that belongs to the record's system was filled; the others still hold their
    // defaults.
    switch (r.system) {
    case RinexNavRecord::kGlonass: return SetDate(r.glo.year, r.glo.month, r.glo.day, dayOfYear, year);
    case RinexNavRecord::kSbas: return SetDate(r.geo.year, r.geo.month, r.geo.day, dayOfYear, year);
    default: return SetDate(r.gps.year, r.gps.month, r.gps.day, dayOfYear, year);
    }
}

bool GetGloNavFileDate(const char* path, int* dayOfYear, int* year)
{
    return FirstRecordDate<RinexGloNavReader, RinexGloNavRecord>(path, dayOfYear, year);
}

bool GetGeoNavFileDate(const char* path, int* dayOfYear, int* year)
{
    return FirstRecordDate<RinexGeoNavReader, RinexGeoNavRecord>(path, dayOfYear, year);
}
