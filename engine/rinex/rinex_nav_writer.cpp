// RINEX navigation output of the ephemeris store: GPS ("N", 2), GLONASS ("G",
// 2.01) and GEO ("H", 2.10) files, and RINEX 3.00 navigation files of one or
// several systems.  Lines end with a single LF.  Version 2 record lines carry
// a blank in column 80 (3X,4D19.12); version 3 record lines use the standard
// layout of that version (A1,I2.2 epoch fields, 4X,4D19.12), 80 columns.

#include "rinex/rinex_nav_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "foundation/ion_utc.h"
#include "foundation/met.h"
#include "foundation/orbit.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"
#include "records/program_name.h"
#include "rinex/rinex_nav_fields.h"

namespace {


// Nineteen columns per value: four of them after a three- or four-column indent end a record line
// at column 79 or 80.
std::string D(double v) { return FormatRinexDouble(v, 19, 11); }

// Header labels come from the family's table, padded into columns 61-80.
std::string Label(const char* l) { return text::Left(l, kRinexLabelWidth) + "\n"; }
// The label text already ends in the line feed, so a label has to be the last thing appended to a
// header line.
std::string NavLabel(int id) { return Label(NavIdToLabel(id)); }
std::string GloLabel(int id) { return Label(GloNavIdToLabel(id)); }
std::string GeoLabel(int id) { return Label(GeoNavIdToLabel(id)); }

// strnlen stops at the field size, so a header text that fills its array without a terminating
// zero is not read past its end.
std::string Text(const char* s, int width)
{
    return text::Left(std::string_view(s, strnlen(s, ObsHeader::kTextSize)), width);
}

std::string TwoDigitYear(int year)
{
    // Cutting the last two digits from the four-digit text keeps a leading zero: 2005 gives "05".
    const std::string y = text::Int(year, 4, true);
    return y.substr(y.size() - 2);
}

struct Date {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
};

Date DateOf(int week, double seconds)
{
    Date d;
    GpsTimeToDateRounded(week, seconds, 0.001, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second);
    return d;
}

// Epoch fields of a version 3 record line: I4,5(1X,I2.2).
std::string Rinex3Epoch(char system, int number, const Date& d)
{
    std::string s(1, system);
    s += text::Int(number, 2, true);
    s += ' ';
    s += text::Int(d.year, 4);
    // The cast drops the fraction of the second, so a time just below a whole second would print
    // one second low.
    for (int v : {d.month, d.day, d.hour, d.minute, static_cast<int>(d.second)}) {
        s += ' ';
        s += text::Int(v, 2, true);
    }
    return s;
}

// The first line's three values after its epoch.
std::string FirstValues(bool v2, const double v[])
{
    // Both versions reach column 80: 22 epoch columns, 57 of values and a blank in version 2, 23
    // and 57 in version 3.
    return D(v[0]) + D(v[1]) + D(v[2]) + (v2 ? " \n" : "\n");
}

// The broadcast-orbit lines of four values.
std::string OrbitLines(bool v2, const double values[][navfields::kValuesPerLine], int lines)
{
    std::string s;
    // Row 0 holds the values of the epoch line, which FirstValues writes, so the orbit lines start
    // at row 1 and the array needs lines + 1 rows.
    for (int k = 1; k <= lines; ++k) {
        const double* v = values[k];
        s += (v2 ? "   " : "    ") + D(v[0]) + D(v[1]) + D(v[2]) + D(v[3]) + (v2 ? " \n" : "\n");
    }
    return s;
}

// The record's week number goes with tow, while toc and toe may lie across a week boundary from
// it. Each therefore gets its own week, chosen so that it falls within half a week (302400 s) of
// tow.
std::string GpsRecord(const EphemerisRecord& r, bool v2)
{
    const GpsEphemeris& g = r.gps;
    int clockWeek = g.wn;
    // With toc 0 and tow 597618 the clock epoch belongs to the next week; with toc 597600 and tow
    // 3600 it belongs to the previous one. The sums are made in 64 bits so that adding half a week
    // cannot overflow.
    if (int64_t{g.toc} + 302400 < g.tow) ++clockWeek;
    if (g.toc > int64_t{g.tow} + 302400) --clockWeek;
    // The extra 0.01 s keeps the whole second from being cut to the one before in version 3, and
    // it vanishes in the single decimal of version 2.
    const Date d = DateOf(clockWeek, g.toc + 0.01);

    double values[navfields::kGpsOrbitLines + 1][navfields::kValuesPerLine] = {};
    // FileValues has to run before the assignments further down, which replace some of its entries
    // with adjusted ones.
    navfields::FileValues(navfields::kGpsFields, g, values);
    std::string s;
    if (v2) {
        s = text::Int(r.sat, 2) + " " + TwoDigitYear(d.year) + text::Int(d.month, 3) + text::Int(d.day, 3) +
            text::Int(d.hour, 3) + text::Int(d.minute, 3) + text::Fixed(d.second, 5, 1);
    } else {
        s = Rinex3Epoch('G', r.sat, d);
    }
    s += FirstValues(v2, values[0]);

    int toeWeek = g.wn;
    // The file's week goes with toe, not with the transmission time. For toe 597600 and tow 3600
    // the difference is 594000, so the week written is wn - 1.
    if (static_cast<double>(g.toe) - g.tow > 302400) toeWeek = g.wn - 1;
    else if (static_cast<double>(g.tow) - g.toe > 302400) toeWeek = g.wn + 1;
    double transmission = g.tow;
    // Counted from the start of the toe week, so that week and time together still name the same
    // instant. In the example above 3600 becomes 608400; with toe 0 and tow 597618 the week is wn
    // + 1 and the time is -7182, so negative values are normal here.
    if (toeWeek == g.wn - 1) transmission += 604800.0;
    else if (toeWeek == g.wn + 1) transmission -= 604800.0;

    // Row 5, column 2 is the GPS week and row 7, column 0 the transmission time, matching the
    // order listed at RinexGpsNavBody::orbit.
    values[5][2] = toeWeek;
    values[7][0] = transmission;
    return s + OrbitLines(v2, values, navfields::kGpsOrbitLines);
}

// Epoch (UTC) of a GLONASS record: the Moscow time of day tb placed on the
// day of the record's GPS time of week.
void GloEpoch(const GloEphemeris& g, int* week, double* seconds)
{
    // Moscow time is three hours ahead of UTC. A tb of 900 gives -9900, which wraps to 76500, or
    // 21:15 UTC.
    double q = g.tb - 10800.0;
    if (q < 0.0) q += 86400.0;
    const double r = std::fmod(static_cast<double>(g.tow), 86400.0);
    double s = (g.tow - r) + q;
    // The day is the one that puts the epoch within half a day of tow. With q = 900 and r = 86000
    // the epoch is just after the coming midnight, so a day is added; the opposite case takes one
    // off.
    if (q + 43200.0 < r) s += 86400.0;
    else if (q > r + 43200.0) s -= 86400.0;
    int w = g.week;
    // Moving by a day can leave the week at either end, so the week number has to follow. Exactly
    // 604800 stays as it is and names the same instant as second 0 of the next week.
    if (s < 0.0) {
        s += 604800.0;
        --w;
    } else if (s > 604800.0) {
        s -= 604800.0;
        ++w;
    }
    *week = w;
    *seconds = s;
}

std::string GloRecord(const EphemerisRecord& r, bool v2)
{
    const GloEphemeris& g = r.glo;
    int week = 0;
    double sow = 0.0;
    GloEpoch(g, &week, &sow);
    int mjd = 0;
    double fraction = 0.0;
    GpsTimeToMjd(week, sow, &mjd, &fraction);
    Date d;
    MjdToDateRounded(mjd, fraction, 0.001, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second);
    // The frame time gets the same three-hour shift as tb but remains a second of the day: tk 7200
    // gives -3600, which wraps to 82800.
    double frame = static_cast<double>(g.tk) - 10800.0;
    if (frame < 0.0) frame += 86400.0;

    // The store's satellite number covers all systems; the file wants the number within GLONASS.
    const int slot = SatNumber::FromNumber(r.sat).rinexNumber();
    double values[navfields::kStateOrbitLines + 1][navfields::kValuesPerLine] = {};
    navfields::FileValues(navfields::kGloFields, g, values);
    // Replaces whatever the field table put in the third value of the epoch line, so it must
    // follow FileValues.
    values[0][2] = frame;
    std::string s;
    if (v2) {
        // Here the year is padded with a blank, not a zero: 2005 prints as "  5", unlike in
        // GpsRecord.
        s = text::Int(slot, 2) + text::Int(d.year % 100, 3) + text::Int(d.month, 3) + text::Int(d.day, 3) +
            text::Int(d.hour, 3) + text::Int(d.minute, 3) + text::Fixed(d.second, 5, 1);
    } else {
        s = Rinex3Epoch('R', slot, d);
    }
    return s + FirstValues(v2, values[0]) + OrbitLines(v2, values, navfields::kStateOrbitLines);
}

std::string GeoRecord(const EphemerisRecord& r, bool v2)
{
    const GeoEphemeris& g = r.geo;
    // t0 is a second of the day, so it is first placed on the day of tow and then moved by a day
    // if that lands more than half a day away. With t0 86384 and tow 172805 the first result is
    // 259184, which is 86379 s ahead, so e becomes 172784.
    double e = static_cast<double>(g.t0) + std::floor(g.tow / 86400.0) * 86400.0;
    if (e - g.tow > 43200.0) e -= 86400.0;
    else if (g.tow - e > 43200.0) e += 86400.0;
    int week = g.week;
    // The day shift may have crossed a week boundary; the date below needs week and second to
    // agree.
    if (e < 0.0) {
        e += 604800.0;
        --week;
    } else if (e > 604800.0) {
        e -= 604800.0;
        ++week;
    }
    const Date d = DateOf(week, e);

    const int number = SatNumber::FromNumber(r.sat).rinexNumber();   // PRN - 100
    double values[navfields::kStateOrbitLines + 1][navfields::kValuesPerLine] = {};
    navfields::FileValues(navfields::kGeoFields, g, values);
    values[0][2] = e;
    std::string s;
    if (v2) {
        s = text::Int(number, 2) + text::Int(d.year % 100, 3) + text::Int(d.month, 3) + text::Int(d.day, 3) +
            text::Int(d.hour, 3) + text::Int(d.minute, 3) + text::Fixed(d.second, 5, 1);
    } else {
        s = Rinex3Epoch('S', number, d);
    }
    return s + FirstValues(v2, values[0]) + OrbitLines(v2, values, navfields::kStateOrbitLines);
}

// Members of the packed record are read in place: no pointer into it is formed.
std::string IonValues(const IonUtcRecord& ion, bool beta)
{
    std::string s;
    for (int i = 0; i < 4; ++i) s += FormatRinexDouble(beta ? ion.beta[i] : ion.alpha[i], 12, 3);
    return s;
}

// GPS headers right-align the program name, GLONASS and GEO headers left-align it; programLeft
// selects which.
std::string PgmLine(const ObsHeader& h, bool programLeft, const std::string& label)
{
    const std::string program = programLeft ? text::Left(kProgramName, 20) : text::Right(kProgramName, 20);
    return program + Text(h.agency, 20) + RinexRunDateText() + " " + label;
}

// Version 3 dates the file "yyyymmdd hhmmss zone".
std::string Rinex3PgmLine(const ObsHeader& h)
{
    // The clock is read once, so the date and time fields cannot straddle a change of second or
    // day.
    const UtcDateTime now = CurrentUtc();
    // Clamping to 0-99 holds each field to two columns, since a wider one would push the label out
    // of column 61.
    const auto two = [](int v) { return text::Int(v < 0 ? 0 : v > 99 ? 99 : v, 2, true); };
    return text::Right(kProgramName, 20) + Text(h.agency, 20) + text::Int(now.year, 4, true) + two(now.month) +
           two(now.day) + " " + two(now.hour) + two(now.minute) + two(now.second) + " UTC " +
           NavLabel(kNavPgmRunByDate);
}

std::string LeapLine(const IonUtcRecord& ion)
{
    return text::Int(ion.dtLs, 6) + std::string(54, ' ') + NavLabel(kNavLeapSeconds);
}

std::string Rinex2GpsHeader(const ObsHeader& h, const IonUtcRecord* ion)
{
    std::string s = text::Fixed(2.10, 9, 2) + std::string(11, ' ') + text::Left(kRinexNavigationData, 20) +
                    std::string(20, ' ') + NavLabel(kNavVersionType);
    s += PgmLine(h, false, NavLabel(kNavPgmRunByDate));
    s += Text(h.comments[1], 60) + NavLabel(kNavComment);
    // Without a record the ionosphere, UTC and leap second lines are left out altogether.
    if (ion) {
        // 2 + 4 x 12 + 10 columns make 60, which puts the label at column 61.
        s += "  " + IonValues(*ion, false) + std::string(10, ' ') + NavLabel(kNavIonAlpha);
        s += "  " + IonValues(*ion, true) + std::string(10, ' ') + NavLabel(kNavIonBeta);
        // A reference week of 0 is taken to mean that there are no UTC parameters; the line is
        // then written blank, with its label only.
        if (ion->wnt != 0)
            s += "   " + D(ion->a0) + D(ion->a1) + text::Int(ion->tot, 9) + text::Int(ion->wnt, 9) + " " +
                 NavLabel(kNavDeltaUtc);
        else
            s += std::string(60, ' ') + NavLabel(kNavDeltaUtc);
        s += LeapLine(*ion);
    }
    s += std::string(60, ' ') + NavLabel(kNavEndOfHeader);
    return s;
}

std::string Rinex2GloHeader(const ObsHeader& h, const EphemerisRecord* first)
{
    std::string s = text::Fixed(2.01f, 9, 2) + std::string(11, ' ') + text::Left(kRinexGlonassNavData, 20) +
                    std::string(20, ' ') + GloLabel(kGloNavVersionType);
    s += PgmLine(h, true, GloLabel(kGloNavPgmRunByDate));
    // The correction and its date come from the first GLONASS record in the window. The file
    // carries -tauC, hence the sign change.
    if (first) {
        const Date d = DateOf(first->glo.week, first->glo.tow + 0.1);
        s += text::Int(d.year, 6) + text::Int(d.month, 6) + text::Int(d.day, 6) + "   " + D(-first->glo.tauC) +
             std::string(20, ' ') + GloLabel(kGloNavCorrToSystemTime);
    } else {
        s += std::string(60, ' ') + GloLabel(kGloNavCorrToSystemTime);
    }
    s += std::string(60, ' ') + GloLabel(kGloNavEndOfHeader);
    return s;
}

std::string Rinex2GeoHeader(const ObsHeader& h)
{
    std::string s = text::Fixed(2.10f, 9, 2) + std::string(11, ' ') + text::Left(kRinexGeoNavData, 20) +
                    std::string(20, ' ') + GeoLabel(kGeoNavVersionType);
    s += PgmLine(h, true, GeoLabel(kGeoNavPgmRunByDate));
    s += std::string(60, ' ') + GeoLabel(kGeoNavEndOfHeader);
    return s;
}

std::string Rinex3Header(const ObsHeader& h, const IonUtcRecord* ion, char letter)
{
    // Any letter other than G, R or S gives the mixed header.
    const char* system = letter == 'G' ? "G: GPS" : letter == 'R' ? "R: GLONASS" : letter == 'S' ? "S: SBAS Payload"
                                                                                                : "M: MIXED";
    std::string s = text::Fixed(3.00, 9, 2) + std::string(11, ' ') + text::Left(kRinexGnssNavData, 20) +
                    text::Left(system, 20) + NavLabel(kNavVersionType);
    s += Rinex3PgmLine(h);
    s += Text(h.comments[1], 60) + NavLabel(kNavComment);
    if (ion) {
        s += "GPSA " + IonValues(*ion, false) + std::string(7, ' ') + NavLabel(kNavIonosphericCorr);
        s += "GPSB " + IonValues(*ion, true) + std::string(7, ' ') + NavLabel(kNavIonosphericCorr);
        // The version 2 rule for a zero week applies here too. The filled line adds up to 60
        // columns as 5 + 17 + 16 + 7 + 5 + 10.
        if (ion->wnt != 0)
            s += "GPUT " + FormatRinexDouble(ion->a0, 17, 10) + FormatRinexDouble(ion->a1, 16, 8) +
                 text::Int(ion->tot, 7) + text::Int(ion->wnt, 5) + std::string(10, ' ') +
                 NavLabel(kNavTimeSystemCorr);
        else
            s += std::string(60, ' ') + NavLabel(kNavTimeSystemCorr);
        s += LeapLine(*ion);
    }
    s += std::string(60, ' ') + NavLabel(kNavEndOfHeader);
    return s;
}

// The new last letter of a derived name in the case of the letter it replaces.
std::string WithLastLetter(const char* path, char letter)
{
    std::string p(path);
    // back() on an empty string is undefined, so an empty path is handed back unchanged.
    if (p.empty()) return p;
    p.back() = text::InCaseOf(p.back(), letter);
    return p;
}

// The name and header letter of a mixed file of the systems present.
std::string MixedPath(const char* path, const bool present[3], char* headerLetter)
{
    const int systems = int(present[kSystemGps]) + int(present[kSystemGlonass]) + int(present[kSystemSbas]);
    // The header letter is not touched here, so the caller must have set it to 'M' beforehand.
    if (systems > 1) return WithLastLetter(path, 'P');
    if (present[kSystemGps]) {
        *headerLetter = 'G';
        // Name and header use different letters: a GPS file is named N but marked G, a GLONASS
        // file is named G but marked R.
        return WithLastLetter(path, 'N');
    }
    if (present[kSystemGlonass]) {
        *headerLetter = 'R';
        return WithLastLetter(path, 'G');
    }
    *headerLetter = 'S';
    return WithLastLetter(path, 'H');
}

const ObsHeader& EmptyHeader()
{
    // Being static, it outlives the call, so the returned reference stays valid.
    static const ObsHeader header;
    return header;
}

} // namespace

// Works in stages: the type letter is turned into a set of systems, the store is checked for data
// in the window, the file is created, and the header and then the records are written. All checks
// on arguments and data come before the file is created, so a request that fails them leaves no
// file behind.
int WriteRinexNavFile(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end,
                      bool useVersion2, char type, const ObsHeader* header, const IonUtcRecord* ionUtc, bool gps,
                      bool glonass, bool sbas)
{
    // Which systems the type letter asks for, and the answer when one of
    // them has nothing in the window.
    bool want[3] = {false, false, false};
    // Version 2 GLONASS and GEO requests replace this with a code of their own; version 3 keeps it
    // for all its types.
    int createError = kStatusNavFileOpen;
    if (useVersion2) {
        switch (type) {
        case 'N': want[kSystemGps] = true; break;
        case 'G': want[kSystemGlonass] = true; createError = kStatusGloNavFileOpen; break;
        case 'H': want[kSystemSbas] = true; createError = kStatusGeoNavFileOpen; break;
        default: return 1;
        }
    } else {
        switch (type) {
        // The letters change meaning between versions: G is GLONASS in version 2 but GPS here.
        case 'G': want[kSystemGps] = true; break;
        case 'R': want[kSystemGlonass] = true; break;
        case 'S': want[kSystemSbas] = true; break;
        case 'M':
            // The three flags count only for type M; the other types ignore them.
            want[kSystemGps] = gps;
            want[kSystemGlonass] = glonass;
            want[kSystemSbas] = sbas;
            if (!gps && !glonass && !sbas) return kStatusNoNavData;
            break;
        default: return 1;
        }
    }
    // Indexed by system number, like want and current, so the order must match the kSystem
    // constants.
    const int missing[3] = {kStatusNoNavData, kStatusNoGlonassNav, kStatusNoSbasData};

    const EphemerisRecord* current[3] = {nullptr, nullptr, nullptr};
    EphemerisRecord firstGlonass{};
    int systems = 0;
    for (int s = 0; s < 3; ++s) {
        if (!want[s]) continue;
        current[s] = store.FirstInWindow(s, start, end);
        if (s == kSystemGlonass && current[s]) {
            // The GLONASS header reads this record later, so it is kept as a local copy that does
            // not depend on what further store calls do. For the other systems only the presence
            // of a record matters.
            firstGlonass = *current[s];
            current[s] = &firstGlonass;
        }
        // A single-system request without data ends here with that system's code, while a mixed
        // one carries on with the systems that have some.
        if (current[s]) ++systems;
        else if (type != 'M') return missing[s];
    }
    if (systems == 0) return kStatusNoNavData;

    std::string outPath = path ? path : "";
    char headerLetter = type;
    if (!useVersion2 && type == 'M') {
        // A mixed request is named and marked after what was found, not what was asked for: GPS,
        // GLONASS and SBAS requested with only GPS present gives a plain GPS file.
        const bool present[3] = {current[0] != nullptr, current[1] != nullptr, current[2] != nullptr};
        outPath = MixedPath(outPath.c_str(), present, &headerLetter);
    }

    const plat::FileHandle outFile = plat::CreateNew(outPath);
    if (outFile == plat::kInvalidHandle) return createError;
    uint32_t bytesWritten = 0;

    const ObsHeader& h = header ? *header : EmptyHeader();
    bool ok = true;
    // After the first failure later calls do nothing, so the code below need not test each write.
    // A short write counts as a failure too.
    auto write = [&](const std::string& text) {
        if (!ok) return;
        const int64_t n = plat::Write(outFile, text.data(), static_cast<int64_t>(text.size()));
        if (n > 0) bytesWritten += static_cast<uint32_t>(n);
        if (n != static_cast<int64_t>(text.size())) ok = false;
    };

    if (useVersion2) {
        if (type == 'N') write(Rinex2GpsHeader(h, ionUtc));
        else if (type == 'G') write(Rinex2GloHeader(h, current[kSystemGlonass]));
        else write(Rinex2GeoHeader(h));
    } else {
        write(Rinex3Header(h, ionUtc, headerLetter));
    }

    // Records merged by transmission time; equal times in GPS, GLONASS, SBAS order.
    if (ok) {
        store.VisitWindow(start, end, want, [&](int s, const EphemerisRecord& r) {
            if (s == kSystemGps) write(GpsRecord(r, useVersion2));
            else if (s == kSystemGlonass) write(GloRecord(r, useVersion2));
            else write(GeoRecord(r, useVersion2));
            // Hands the write state back to VisitWindow after each record; should further records
            // still arrive, write ignores them.
            return ok;
        });
    }
    plat::Close(outFile);

    if (!ok) return kStatusWriteError;
    if (bytesWritten > 0) return kStatusOk;
    if (useVersion2 && type == 'G') return kStatusNoGlonassNav;
    if (useVersion2 && type == 'H') return kStatusNoSbasData;
    return kStatusNoNavData;
}

int EphemerisStore::WriteRinexNav(const char* path, const GpsTime& start, const GpsTime& end, bool useVersion2,
                                  char type, const ObsHeader* header, const IonUtcRecord* ionUtc, bool gps,
                                  bool glonass, bool sbas)
{
    return WriteRinexNavFile(*this, path, start, end, useVersion2, type, header, ionUtc, gps, glonass, sbas);
}

// Makes the same presence test and uses the same naming as WriteRinexNavFile for type M, so both
// arrive at the same path as long as the arguments and the store's contents are the same. Any
// change to the naming belongs in MixedPath, which serves both.
std::string RinexMixedNavPath(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end,
                              bool gps, bool glonass, bool sbas)
{
    const bool want[3] = {gps, glonass, sbas};
    bool present[3] = {false, false, false};
    // The store is not searched for systems that were not asked for.
    for (int s = 0; s < 3; ++s) present[s] = want[s] && store.FirstInWindow(s, start, end) != nullptr;
    char headerLetter = 'M';
    return MixedPath(path ? path : "", present, &headerLetter);
}
