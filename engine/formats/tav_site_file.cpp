/*
 * Builds the site text of a session in one string from the header and the first and last
 * meteorological records, then writes it in a single call. Blank header fields are replaced first,
 * because a reader splits the lines at blanks. Small helpers turn numbers and pieces of header
 * text into fields, and a missing header is replaced by an empty one.
 */
#include "formats/tav_site_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/calendar.h"
#include "foundation/met.h"
#include "foundation/text.h"
#include "nep/obs_records.h"
#include "nep/status.h"

namespace {

// printf "%0W.Pf": zeros between the sign and the digits.  Never clamped: the
// site text is free-form and read back with whitespace-separated scans.
std::string ZeroPadded(double value, int width, int precision)
{
    // NaN and infinity are written as 0, so the field stays a plain decimal number.
    if (!std::isfinite(value)) value = 0.0;
    // The largest double has 309 digits before the point, so 400 characters hold it with the sign
    // and the few decimals asked for here.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
    if (s.empty()) s = "0";
    const bool negative = s[0] == '-';
    // At width 4, 5.0 becomes 05.0, while -5.0 already fills the width and stays.
    if (static_cast<int>(s.size()) < width) s.insert(negative ? 1 : 0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// A C string cut to its first n characters (stopping at the terminator).
std::string Prefix(const char* s, std::size_t from, std::size_t n)
{
    const std::size_t len = strnlen(s, ObsHeader::kTextSize);
    // A start at or past the end gives an empty piece, as for a receiver version of ten characters
    // asked from position 10.
    if (from >= len) return {};
    return std::string(s + from, std::min(n, len - from));
}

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
    // At 20 degrees and 50 percent g is -0.693 + 1.341 = 0.648, which gives a dew point of about
    // 9.3; at 100 percent the result is the temperature itself.
    const double g = std::log(humidity * 0.01) + 17.502 * temperature / (temperature + 240.97);
    return 240.97 / (17.502 / g - 1.0);
}

const ObsHeader& EmptyHeader()
{
    static const ObsHeader header;
    return header;
}

} // namespace

int WriteSiteFile(const MetStore& store, const char* path, const ObsHeader* header)
{
    const ObsHeader& h = header ? *header : EmptyHeader();
    std::FILE* f = path ? std::fopen(path, "w+") : nullptr;
    if (!f) return kStatusSFileOpen;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    GpsTimeToDateRounded(h.firstEpochWeek, h.firstEpochSeconds, 0.001, &year, &month, &day, &hour, &minute, &second);
    const std::string mmdd = text::Int(month, 2, true) + text::Int(day, 2, true);

    // The fields are read back as whitespace-separated tokens: a field with
    // nothing in it gets its placeholder, so no token goes missing.
    char receiverNumber[4], antennaNumber[4], operatorText[4], receiverType[7], antennaType[14];
    // The arrays hold the column width of 3, 6 or 13 characters and a terminator.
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
    // The sixth title, RCR, begins with R, which is what tavtext::IsSiteFileTitleLine looks for.
    out += "NAME  WORDS   WEEK   TIME    SES RCR ANT MMDD OPR CODE             TYPE\n";
    out += text::Right(Prefix(h.markerName, 0, 4), 4) + "       0 " + text::Int(h.firstEpochWeek, 3) + "   " +
           text::Fixed(h.firstEpochSeconds, 6, 0) + "    _  " + text::Right(receiverNumber, 3) + " " +
           text::Right(antennaNumber, 3) + " " + text::Right(mmdd, 4) + " " + text::Right(operatorText, 3) + " " +
           text::Right(Prefix(h.siteCode, 0, 13), 13) + " " + antennaType + "\n";

    out += "\n          HI   T-DRY T-WET  HUMIDITY  PRESSURE\n";
    // Without records the lines still carry the antenna height; zero values
    // are never taken for a meteorological sample when the file is read.
    MetRecord none;
    // With a single record, first and last are the same and both lines repeat it.
    const MetRecord& first = store.Count() > 0 ? *store.At(0) : none;
    const MetRecord& last = store.Count() > 0 ? *store.At(store.Count() - 1) : none;
    auto values = [&](const char* tag, const MetRecord& r) {
        return std::string(tag) + ZeroPadded(h.slantHeight, 6, 4) + "  " + ZeroPadded(r.temperature, 4, 1) + "  " +
               ZeroPadded(DewPoint(r.temperature, r.humidity), 4, 1) + "    " + ZeroPadded(r.humidity, 4, 1) +
               "      " + ZeroPadded(r.pressure, 4, 1) + "\n";
    };
    out += values("BEFORE  ", first);
    out += values("AFTER   ", last);

    out += "\nRECEIVER Type: ";
    out += receiverType;
    // Characters 1-10 of the version are the navigation part and 11-20 the channel part, the
    // layout tavtext::ComposeReceiverVersion makes.
    out += " Nav: " + text::Right(Prefix(h.receiverVersion, 0, 10), 10);
    out += " Channel: " + text::Right(Prefix(h.receiverVersion, 10, 10), 10);
    out += " Options: " + text::Right(Prefix(h.receiverOptions, 0, 10), 10) + "\n";
    out += std::string(63, '*');

    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose runs even after a short write, so the handle is released, and its result counts
    // because buffered text may reach the disk only here.
    const bool closed = std::fclose(f) == 0;
    return (written && closed) ? kStatusOk : kStatusWriteError;
}

int MetStore::WriteSiteFile(const char* path, const ObsHeader* header) const
{
    return ::WriteSiteFile(*this, path, header);
}
