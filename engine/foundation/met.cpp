/*
 * Keeps meteorological records in time order and writes them out as a RINEX meteorological file or
 * as a text site file. Add builds the ordered list, and SelectNearest walks along it to the record
 * closest to a requested time. One cursor (hasCurrent and currentIndex) serves insertion,
 * nearest-record selection and the GetFirst and GetNext iteration, so an iteration also moves the
 * point from which the next selection starts. The partial water vapour pressure is cached for the
 * current record and recomputed when MakeCurrent or SelectNearest changes it. Both writers accept
 * a null header and then use an empty one.
 */
#include "foundation/met.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/obs_records.h"
#include "formats/status.h"
#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "rinex/rinex_labels.h"

namespace {

const char* const kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr const char* kProgramName = "NEP.DLL V3.00";

// Last two characters of the four-digit year.
std::string TwoDigitYear(int year)
{
    // Zero filling to four digits guarantees that substr has two characters to take: 2024 gives
    // "24".
    std::string y = text::Int(year, 4, true);
    return y.substr(y.size() - 2);
}

// printf "%0W.Pf": zeros between the sign and the digits.  Never clamped: the
// site text is free-form and read back with whitespace-separated scans.
std::string ZeroPadded(double value, int width, int precision)
{
    if (!std::isfinite(value)) value = 0.0;
    // The longest finite double in fixed notation has 309 digits before the point, so 400 bytes
    // also hold the sign, the point and the few decimals asked for here.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
    if (s.empty()) s = "0";
    const bool negative = s[0] == '-';
    // The zeros go in after a minus sign: -3.5 with width 6 and precision 1 becomes "-003.5".
    if (static_cast<int>(s.size()) < width) s.insert(negative ? 1 : 0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// A C string cut to its first n characters (stopping at the terminator).
std::string Prefix(const char* s, std::size_t from, std::size_t n)
{
    // The scan is bounded by kTextSize, so a field filled to its end without a terminator is not
    // read past that size. A start at or beyond the text gives an empty string.
    const std::size_t len = strnlen(s, ObsHeader::kTextSize);
    if (from >= len) return {};
    return std::string(s + from, std::min(n, len - from));
}

// An empty string counts as blank too, since the loop then finds nothing to reject.
bool IsBlank(const char* s)
{
    for (; *s; ++s)
        if (*s != ' ') return false;
    return true;
}

// Dew point (Magnus) of the site file; the temperature itself at or below 0.
double DewPoint(double temperature, double humidity)
{
    if (temperature <= 0.0) return temperature;
    // Humidity is in percent. At 100 the logarithm is zero and the two steps cancel out, returning
    // the temperature itself; drier air makes g smaller and the dew point lower.
    const double g = std::log(humidity * 0.01) + 17.502 * temperature / (temperature + 240.97);
    return 240.97 / (17.502 / g - 1.0);
}

// The static is built on the first call and lives until the program ends, so the writers can hold
// a reference to it when the caller passes no header.
const ObsHeader& EmptyHeader()
{
    static const ObsHeader header;
    return header;
}

} // namespace

// Goff-Gratch saturation pressure over water, written with natural logarithms. The argument works
// both ways: it enters as degrees Celsius and leaves as hPa, so callers must pass a copy of a
// temperature they still need. At 100 degrees b is 1, every term vanishes and the result is
// 1013.246.
void SatVapourPressure(double* temperature)
{
    const double t = *temperature + 273.15;
    const double b = 373.15 / t;
    const double lnRatio = 5.02808 * std::log(b) -
                           3.1813e-7 * (std::exp(26.1205 * (1.0 - t * 0.0026798874447273215)) - 1.0) +
                           0.0187265 * (std::exp(-8.03945 * (b - 1.0)) - 1.0) - 18.19728 * (b - 1.0);
    *temperature = 1013.246 * std::exp(lnRatio);
}

// Writes a number in the Fortran D form with the mantissa below one. The value is first multiplied
// by ten, which raises the exponent by one, and the point is later moved one digit to the left to
// compensate. With precision 3, 123.4 becomes 1234, then "1.234e+03" and finally ".1234D+03".
std::string FormatRinexDouble(double x, int width, int precision)
{
    if (!std::isfinite(x)) x = 0.0;
    double scaled = x * 10.0;
    // Multiplying by ten can overflow a finite value near the top of the double range; such a
    // value is written as zero.
    if (!std::isfinite(scaled)) scaled = 0.0;
    std::string out;
    // A value whose exponent needs three digits may not fit a narrow field:
    // give up mantissa digits rather than columns.
    for (int p = precision < 0 ? 0 : precision; p >= 0; --p) {
        out = text::Exp(scaled, width, p, 'e');
        if (static_cast<int>(out.size()) <= width || p == 0) break;
    }

    std::size_t start = out.find_first_not_of(' ');
    if (start == std::string::npos) return out;
    if (out[start] == '-') {
        // A negative value that rounds to zero would print as "-0.000". Only mantissa digits are
        // examined, as the exponent may hold nonzero digits, and the sign is replaced by a blank
        // so that the width stays the same.
        bool zero = true;
        for (std::size_t i = start + 1; i < out.size() && out[i] != 'e'; ++i)
            if (out[i] >= '1' && out[i] <= '9') zero = false;
        if (zero) out[start] = ' ';
    }

    const std::size_t e = out.find('e');
    if (e != std::string::npos) {
        out[e] = 'D';
        // Runtimes that print three exponent digits: drop the leading zero
        // and keep the width with a blank in front.
        if (out.size() - e >= 5 && out[e + 2] == '0') {
            out.erase(e + 2, 1);
            out.insert(out.begin(), ' ');
        }
    }

    const std::size_t point = out.find('.');
    // Swapping the point with the digit before it keeps the length, and a minus sign stays in
    // front: "-1.234" turns into "-.1234".
    if (point != std::string::npos && point > 0) std::swap(out[point], out[point - 1]);
    return out;
}

// Gives 19 characters, such as "05 - MAR - 24 09:07"; WriteRinexMet adds one blank to fill its
// 20-column field.
std::string RinexRunDateText()
{
    const UtcDateTime now = CurrentUtc();
    // A month outside 1 to 12 falls back to January, so the name table is never indexed out of
    // bounds.
    const int month = (now.month >= 1 && now.month <= 12) ? now.month : 1;
    std::string s;
    s += text::Int(now.day, 2, true);
    s += " - ";
    s += kMonthNames[month - 1];
    s += " - ";
    s += TwoDigitYear(now.year);
    s += ' ';
    s += text::Int(now.hour, 2, true);
    s += ':';
    s += text::Int(now.minute, 2, true);
    return s;
}

MetStore::MetStore()
    : currentTime(), hasCurrent(false), currentIndex(0), records(64, 64), vapourPressure(0.0),
      outFile(plat::kInvalidHandle), bytesWritten(0)
{
}

void MetStore::UpdateVapourPressure()
{
    // Cleared first, so that no current record or a temperature at or below zero leaves 0 and not
    // the previous record's value.
    vapourPressure = 0.0;
    if (!hasCurrent) return;
    const MetRecord& r = records[currentIndex];
    if (r.temperature > 0.0) {
        double e = r.temperature;
        SatVapourPressure(&e);
        vapourPressure = e * r.humidity * 0.01;
    }
}

// The index must refer to an existing record. currentTime is set to the record's own time here,
// whereas SelectNearest sets it to the requested time.
void MetStore::MakeCurrent(int32_t index)
{
    hasCurrent = true;
    currentIndex = index;
    currentTime = records[index].time;
    UpdateVapourPressure();
}

void MetStore::Add(MetRecord record)
{
    const int week = record.time.GetWeek();
    const double sow = record.time.GetSecOfWeek();
    // The range test on the seconds is negated so that a NaN, which fails both comparisons, is
    // rejected as well.
    if (week < 0 || week > 3000 || !(sow >= 0.0 && sow <= 604800.0)) return;

    const int32_t count = records.Count();
    if (count > 0) {
        // After a clear cursor, for example when GetNext has run past the end, the last record
        // becomes current, so an insertion further down still leaves a valid current record.
        if (!hasCurrent) MakeCurrent(count - 1);
        if (record.time - records[count - 1].time <= 0.0) {
            // Finds the first record not earlier than the new one. An equal time is dropped as a
            // duplicate, and so is a time closer than kMinSpacing to the neighbour on either side;
            // otherwise inserting at i keeps the list ascending.
            for (int32_t i = 0; i < count; ++i) {
                const double d = records[i].time - record.time;
                if (d == 0.0) return;
                if (d < 0.0) continue;
                if (d < kMinSpacing) return;
                if (i > 0 && record.time - records[i - 1].time < kMinSpacing) return;
                if (!records.InsertAt(i, record)) return;
                // The current record stays the one it was.
                if (hasCurrent && currentIndex >= i) ++currentIndex;
                return;
            }
            return;
        }
    }
    if (!records.Add(record)) return;
    // A record appended at the end becomes the current one, unlike one inserted earlier.
    MakeCurrent(records.Count() - 1);
}

void MetStore::SelectNearest(const GpsTime& t)
{
    const int32_t count = records.Count();
    if (!hasCurrent) {
        if (count == 0) return;
        MakeCurrent(0);
    }
    // Taken after the restart above, because MakeCurrent has already computed the vapour pressure
    // for record 0.
    const int32_t previous = currentIndex;
    const double d = t - currentTime;
    // The direction comes from the last requested time, and a change of up to 0.03 s keeps the
    // present record without a search.
    if (d > 0.03) {
        double best = std::fabs(t - records[currentIndex].time);
        // In an ordered list the distance to t falls and then rises, so the first larger distance
        // ends the walk. With records at 0, 600 and 1200 s, starting from the first, t = 1000
        // gives 1000, 400 and 200 and selects the third. An equal distance moves on, so a tie goes
        // to the later record here and to the earlier one when walking back.
        for (int32_t j = currentIndex + 1; j < count; ++j) {
            const double dj = std::fabs(t - records[j].time);
            if (dj > best) break;
            best = dj;
            currentIndex = j;
        }
        currentTime = t;
    } else if (d < -0.03) {
        double best = std::fabs(t - records[currentIndex].time);
        for (int32_t j = currentIndex - 1; j >= 0; --j) {
            const double dj = std::fabs(t - records[j].time);
            if (dj > best) break;
            best = dj;
            currentIndex = j;
        }
        currentTime = t;
    }
    if (currentIndex != previous) UpdateVapourPressure();
}

const MetRecord* MetStore::GetFirst()
{
    if (records.Count() == 0) {
        hasCurrent = false;
        return nullptr;
    }
    currentIndex = 0;
    hasCurrent = true;
    return records.At(0);
}

// Steps on from the cursor, so a full pass must begin with GetFirst. Once past the end, further
// calls keep returning null until the cursor is set again.
const MetRecord* MetStore::GetNext()
{
    const int32_t count = records.Count();
    if (count == 0) {
        hasCurrent = false;
        return nullptr;
    }
    if (currentIndex < count - 1) {
        ++currentIndex;
        hasCurrent = true;
        return records.At(currentIndex);
    }
    // Past the end; the index stays just beyond the last record.
    currentIndex = count;
    hasCurrent = false;
    return nullptr;
}

const MetRecord* MetStore::GetCurrent() const { return hasCurrent ? records.At(currentIndex) : nullptr; }

void MetStore::Clear()
{
    records.Clear();
    hasCurrent = false;
    currentIndex = 0;
    vapourPressure = 0.0;
}

uint32_t MetStore::WriteBytes(const char* text, uint32_t length)
{
    const int64_t n = plat::Write(outFile, text, length);
    // A negative result from the write counts as zero bytes, which the caller sees as a short
    // write.
    const uint32_t written = n > 0 ? static_cast<uint32_t>(n) : 0u;
    bytesWritten += written;
    return written;
}

int MetStore::WriteRinexMet(const char* path, const ObsHeader* header)
{
    // With no records, success is returned and no file is created.
    if (records.Count() == 0) return kStatusOk;
    const ObsHeader& h = header ? *header : EmptyHeader();

    outFile = path ? plat::CreateNew(path) : plat::kInvalidHandle;
    if (outFile == plat::kInvalidHandle) return kStatusMetFileOpen;

    bool ok = true;
    // The first short write clears ok and turns later calls into no-ops, so the code below can go
    // on to the close without checking each line.
    auto line = [&](const std::string& s) {
        if (!ok) return;
        if (WriteBytes(s.data(), static_cast<uint32_t>(s.size())) != s.size()) ok = false;
    };
    auto label = [](int id) { return text::Left(MetIdToLabel(id), kRinexLabelWidth) + "\n"; };

    // Each header line fills 60 columns before its label, here 9 + 11 + 20 + 20.
    line(text::Fixed(2.10, 9, 2) + std::string(11, ' ') + text::Left(kRinexMeteorologicalData, 20) +
         std::string(20, ' ') + label(kMetVersionType));
    line(text::Right(kProgramName, 20) + text::Left(h.agency, 20) + RinexRunDateText() + ' ' +
         label(kMetPgmRunByDate));
    line(text::Left(h.comments[2], 60) + label(kMetComment));
    line(text::Left(h.markerName, 60) + label(kMetMarkerName));
    line(text::Int(3, 6) + "    PR    TD    HR" + std::string(4 + 32, ' ') + label(kMetTypesOfObserv));
    line(std::string(60, ' ') + label(kMetEndOfHeader));

    for (const MetRecord& r : records) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        double second = 0.0;
        GpsTimeToDateRounded(r.time.GetWeek(), r.time.GetSecOfWeek(), 0.001, &year, &month, &day, &hour, &minute,
                             &second);
        std::string s = " " + TwoDigitYear(year);
        s += text::Int(month, 3);
        s += text::Int(day, 3);
        s += text::Int(hour, 3);
        s += text::Int(minute, 3);
        // The small addition keeps a second stored just below a whole number from being cut to the
        // one before: 29.999995 gives 30.
        s += text::Int(static_cast<long long>(second + 0.00001), 3);
        s += text::Fixed(r.pressure, 7, 1);
        s += text::Fixed(r.temperature, 7, 1);
        s += text::Fixed(r.humidity, 7, 1);
        // The blanks fill the record to 80 columns: 18 for the date and time, 21 for the three
        // values and 41 here.
        s += std::string(41, ' ');
        s += '\n';
        line(s);
        if (!ok) break;
    }

    plat::Close(outFile);
    outFile = plat::kInvalidHandle;
    return ok ? kStatusOk : kStatusWriteError;
}

int MetStore::WriteSiteFile(const char* path, const ObsHeader* header)
{
    const ObsHeader& h = header ? *header : EmptyHeader();
    std::FILE* f = path ? std::fopen(path, "w+") : nullptr;
    if (!f) return kStatusSFileOpen;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    GpsTimeToDateRounded(h.firstEpochWeek, h.firstEpochSeconds, 0.001, &year, &month, &day, &hour, &minute, &second);
    // Zero filling keeps month and day one token: 7 March gives "0307".
    const std::string mmdd = text::Int(month, 2, true) + text::Int(day, 2, true);

    // The fields are read back as whitespace-separated tokens: a field with
    // nothing in it gets its placeholder, so no token goes missing.
    char receiverNumber[4], antennaNumber[4], operatorText[4], receiverType[7], antennaType[14];
    StrCopyN(receiverNumber, h.receiverNumber, sizeof receiverNumber);
    StrCopyN(antennaNumber, h.antennaNumber, sizeof antennaNumber);
    StrCopyN(operatorText, h.operatorCode, sizeof operatorText);
    StrCopyN(receiverType, h.receiverType, sizeof receiverType);
    StrCopyN(antennaType, h.antennaType, sizeof antennaType);
    if (IsBlank(receiverNumber)) StrCopyN(receiverNumber, "___", sizeof receiverNumber);
    if (IsBlank(antennaNumber)) StrCopyN(antennaNumber, "___", sizeof antennaNumber);
    if (IsBlank(operatorText)) StrCopyN(operatorText, "___", sizeof operatorText);
    if (IsBlank(receiverType)) StrCopyN(receiverType, "??????", sizeof receiverType);
    if (IsBlank(antennaType)) StrCopyN(antennaType, "UNKNOWN", sizeof antennaType);

    std::string out;
    out += "************ SITE INFORMATION *********************************\n";
    out += "NAME  WORDS   WEEK   TIME    SES RCR ANT MMDD OPR CODE             TYPE\n";
    out += text::Right(Prefix(h.markerName, 0, 4), 4) + "       0 " + text::Int(h.firstEpochWeek, 3) + "   " +
           text::Fixed(h.firstEpochSeconds, 6, 0) + "    _  " + text::Right(receiverNumber, 3) + " " +
           text::Right(antennaNumber, 3) + " " + text::Right(mmdd, 4) + " " + text::Right(operatorText, 3) + " " +
           text::Right(Prefix(h.siteCode, 0, 13), 13) + " " + antennaType + "\n";

    out += "\n          HI   T-DRY T-WET  HUMIDITY  PRESSURE\n";
    // Without records the lines still carry the antenna height; zero values
    // are never taken for a meteorological sample when the file is read.
    MetRecord none;
    // The references point into the list or at none, which must therefore outlive them. A single
    // record serves as both first and last.
    const MetRecord& first = records.Count() > 0 ? records[0] : none;
    const MetRecord& last = records.Count() > 0 ? records[records.Count() - 1] : none;
    auto values = [&](const char* tag, const MetRecord& r) {
        return std::string(tag) + ZeroPadded(h.slantHeight, 6, 4) + "  " + ZeroPadded(r.temperature, 4, 1) + "  " +
               ZeroPadded(DewPoint(r.temperature, r.humidity), 4, 1) + "    " + ZeroPadded(r.humidity, 4, 1) +
               "      " + ZeroPadded(r.pressure, 4, 1) + "\n";
    };
    out += values("BEFORE  ", first);
    out += values("AFTER   ", last);

    out += "\nRECEIVER Type: ";
    out += receiverType;
    // The receiver version text is split by position: its first ten characters go to Nav and the
    // next ten to Channel.
    out += " Nav: " + text::Right(Prefix(h.receiverVersion, 0, 10), 10);
    out += " Channel: " + text::Right(Prefix(h.receiverVersion, 10, 10), 10);
    out += " Options: " + text::Right(Prefix(h.receiverOptions, 0, 10), 10) + "\n";
    out += std::string(63, '*');

    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close is done on its own line so that it runs even after a failed write. Its result
    // counts because buffered data may reach the disk only then.
    const bool closed = std::fclose(f) == 0;
    return (written && closed) ? kStatusOk : kStatusWriteError;
}
