/*
 * Writes a RINEX observation file as fixed-column text, in version 2.11 when the header carries a
 * plain type list and in version 3.00 otherwise. Create must succeed first: it writes the whole
 * header, with provisional lines for facts known only later, and copies the header into the object
 * behind created_. WriteEpoch then turns each epoch into optional event records, an epoch line and
 * observation fields, reading the type lists from that copy. Close goes back and overwrites the
 * provisional lines, which works because header lines have one fixed length and their line numbers
 * were noted. A write error latches in failed_ and stops further output until Close or the next
 * Create clears it.
 */
#include "rinex/rinex_obs_writer.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"
#include "records/obs_screening.h"
#include "nep/status.h"
#include "records/rinex_labels.h"
#include "records/program_name.h"

namespace {

// Version 2 dates the file with an English month abbreviation, so these are fixed text and not
// locale names.
constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kMovingComment = "***  ANTENNA IS NOW MOVING  ***";
constexpr const char* kNewSiteComment = "         -->  THIS IS THE START OF A NEW SITE  <---";
// The position of a letter here is also the system number that SystemOf returns for G, R and S (0,
// 1, 2), so systemListIndex_ can be filled by letter and read by satellite. Reordering the letters
// would attach satellites to the wrong type list.
constexpr char kSystemLetters[ObsHeader::kMaxSystems + 1] = "GRSE";

// These numbers go in the flag column of an epoch line, where 0 marks an ordinary epoch with
// observations. Flag 4 says that the given count of header-style lines follows.
constexpr int kEventMoving = 2;
constexpr int kEventNewSite = 3;
constexpr int kEventHeaderRecords = 4;
constexpr int kEventExternal = 5;

// Code travel times at or below this magnitude are "no code".
constexpr double kNoCode = ObsValue::kNoCodeTime;

// A negative count gives an empty string; converted to size_t unchecked, it would ask for an
// enormous one.
std::string Blanks(int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0u, ' '); }

// A character of a header text: anything that could break a line becomes a blank.
char CleanChar(char c)
{
    // The cast comes first because char may be signed: bytes from 0x80 up would then be negative,
    // compare below 0x20 and be blanked. As it is, they pass through unchanged.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 || u == 0x7F) ? ' ' : c;
}

// A NUL-terminated text field of at most max bytes, made safe for one line.
std::string CleanText(const char* s, std::size_t max = ObsHeader::kTextSize)
{
    // The bound is tested before the character is read, so a field filled to its last byte without
    // a NUL is not read past its end.
    std::string out;
    if (s == nullptr) return out;
    for (std::size_t i = 0; i < max && s[i] != '\0'; ++i) out += CleanChar(s[i]);
    return out;
}

// Cleaning comes before padding or cutting, and each character maps to one character, so the
// result keeps its column width.
std::string LeftText(const char* s, int width) { return text::Left(CleanText(s), width); }

// Integer right-justified in width; a value the width cannot show is clamped
// to the nearest one it can, so columns never shift.
std::string IntField(long long v, int width)
{
    // hi becomes the largest number of width digits and lo gives one digit up to the minus sign.
    // Width 6 allows -99999 to 999999, so 1234567 is written as 999999. Width 1 has no room for a
    // sign, so its lower limit is 0. The cap on hi keeps the multiplication from overflowing for
    // large widths.
    long long hi = 1;
    for (int i = 0; i < width && hi < 1000000000000000000LL; ++i) hi *= 10;
    hi -= 1;
    long long lo = width > 1 ? -(hi / 10) : 0;
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return text::Int(v, width);
}

std::string ZeroPadded2(int v) { return text::Int(v < 0 ? 0 : (v > 99 ? 99 : v), 2, true); }

// "%.3f" of v in buf by integer arithmetic; -1 when v lies so close to a
// rounding boundary (or is so large) that only the exact conversion can tell.
// Below 1e10 the product v * 1000 is off by less than 2e-3 of a unit, so a
// fraction clear of one half by 0.01 rounds as the exact value does.
int FormatMilli(double v, char* buf)
{
    // The negated comparison also catches NaN, which compares false with everything. The limit
    // keeps the scaled value well within int64_t and the text within 15 characters.
    if (!(std::fabs(v) < 1e10)) return -1;
    const double r = v * 1000.0;
    // floor rounds toward minus infinity, so the fraction is never negative and one rounding rule
    // serves both signs. 1.2346 gives whole 1234 and fraction 0.6, hence 1235; -1.2346 gives whole
    // -1235 and fraction 0.4, hence -1235.
    const double whole = std::floor(r);
    const double fraction = r - whole;
    if (std::fabs(fraction - 0.5) < 0.01) return -1;
    const auto n = static_cast<int64_t>(fraction > 0.5 ? whole + 1.0 : whole);
    const bool negative = v < 0.0;  // "-0.000" as printf writes it
    uint64_t a = static_cast<uint64_t>(n < 0 ? -n : n);
    char digits[24];
    int k = 0;
    // Digits are produced from the last one backwards: 1235 yields 5, 3, 2, the point, then 1, and
    // the final loop reverses them to "1.235". The do loop runs at least once, so a value below
    // one still gets its leading 0.
    for (int i = 0; i < 3; ++i) {
        digits[k++] = static_cast<char>('0' + a % 10);
        a /= 10;
    }
    digits[k++] = '.';
    do {
        digits[k++] = static_cast<char>('0' + a % 10);
        a /= 10;
    } while (a != 0);
    if (negative) digits[k++] = '-';
    for (int i = 0; i < k; ++i) buf[i] = digits[k - 1 - i];
    return k;
}

// Appends a value in an observation field ("%14.3f"): blank when it is not
// finite or does not fit, since a clamped measurement would be a wrong one.
// Formatting is most of the writer's work, hence the integer path.
void AppendObsNumber(std::string* out, double v)
{
    if (!std::isfinite(v)) {
        out->append(14, ' ');
        return;
    }
    // Negative zero compares equal to 0.0, so this assignment replaces it with positive zero, and
    // the exact conversion below cannot bring the sign back either.
    if (v == 0.0) v = 0.0;  // no "-0.000" for a zero Doppler
    char buf[32];
    const int n = FormatMilli(v, buf);
    // A negative result is no error, only a request for the slower exact conversion. 1.0005 takes
    // this path, since its scaled fraction is too close to one half.
    if (n < 0) {
        const std::string s = text::Fixed(v, 0, 3);
        out->append(s.size() > 14 ? 14 : 14 - s.size(), ' ');
        if (s.size() <= 14) out->append(s);
        return;
    }
    // Only long negative values get here: -1234567890.5 needs 15 characters and becomes a blank
    // field, while the same positive number fits in 14.
    if (n > 14) {
        out->append(14, ' ');
        return;
    }
    out->append(static_cast<std::size_t>(14 - n), ' ');
    out->append(buf, static_cast<std::size_t>(n));
}

const char* Label(int id)
{
    // An id without a label yields an empty string, so callers can pad the result without a null
    // test.
    const char* l = ObsIdToLabel(id);
    return l ? l : "";
}

// System of a SatNumber: 0 GPS (1-32), 1 GLONASS (33-64), 2 SBAS (65-96), -1 none.
int SystemOf(int sat)
{
    return SatNumber::FromNumber(sat).system();
}

// "G05", "R12", "S20" (PRN 120); empty for a number without a system.
std::string SatId(int sat)
{
    const SatNumber s = SatNumber::FromNumber(sat);
    // The empty result is two or three columns short in a fixed layout, so callers filter out
    // satellites without a system before using it.
    if (!s.IsValid()) return {};
    return std::string(1, s.letter()) + ZeroPadded2(s.rinexNumber());
}

int SeenBit(int sat)
{
    switch (SystemOf(sat)) {
    case 0: return RinexObsWriter::kSeenGps;
    case 1: return RinexObsWriter::kSeenGlonass;
    case 2: return RinexObsWriter::kSeenSbas;
    default: return 0;
    }
}

// Counts come from the header record and index fixed arrays. Clamping them to 0..max keeps each
// loop over types or systems inside those arrays, whatever the record holds.
int ClampCount(int32_t n, int max)
{
    if (n < 0) return 0;
    return n > max ? max : n;
}

int TypeCount(const ObsHeader& h) { return ClampCount(h.typeCount, ObsHeader::kMaxTypes); }
int SystemCount(const ObsHeader& h) { return ClampCount(h.systemCount, ObsHeader::kMaxSystems); }
int SystemTypeCount(const ObsHeader& h, int list)
{
    return ClampCount(h.systemTypeCount[list], ObsHeader::kMaxTypes);
}

// Version 3 type lists, observation lines and count lines all filter with this test. They must
// agree, or the fields of a satellite would no longer match the types announced for it.
bool IsListedLetter(char c) { return c == 'C' || c == 'D' || c == 'L' || c == 'S'; }

struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
};

// Calendar date of a GPS time at 1 ms resolution.  The seconds are brought
// into the week first; false when the time cannot be written (invalid week,
// not finite, or a year of more than four digits).
bool ToDate(int week, double seconds, DateParts* d)
{
    // Non-finite seconds are refused before floor and the integer cast, because casting NaN or
    // infinity to int is undefined.
    if (week < 0 || !std::isfinite(seconds)) return false;
    // Seconds outside the week carry into the week number. Week 2000 with -1.0 s has floor -1,
    // giving week 1999 and 604799 s. The magnitude test precedes the cast so that the sum cannot
    // overflow.
    const double weeks = std::floor(seconds / gnss::kSecondsPerWeek);
    if (std::fabs(weeks) > 100000.0) return false;
    week += static_cast<int>(weeks);
    seconds -= weeks * gnss::kSecondsPerWeek;
    if (week < 0 || week > 400000) return false;
    GpsTimeToDateRounded(week, seconds, 0.001, &d->year, &d->month, &d->day, &d->hour, &d->minute, &d->second);
    // The date parts are already stored when the year is rejected, so a caller that goes on after
    // false must reset them, as Create does.
    return d->year >= 1980 && d->year <= 9999;
}

std::string Year4(const DateParts& d) { return text::Int(d.year, 4, true); }

// "%6ld%6ld%6ld%6ld%6ld%13.7lf" of TIME OF FIRST / LAST OBS.
std::string ObsTimeFields(const DateParts& d)
{
    // The fields fill 43 columns; Close adds five blanks and a three-letter time system after
    // them.
    return IntField(d.year, 6) + IntField(d.month, 6) + IntField(d.day, 6) + IntField(d.hour, 6) +
           IntField(d.minute, 6) + text::Fixed(d.second, 13, 7);
}

// Antenna H, E, N from the five antenna values of a header.
void AntennaHen(const ObsHeader& h, double* hen)
{
    const double s = h.slantHeight;
    const double r = h.antennaRadius;
    // A slant height is the hypotenuse over the antenna radius, so the vertical part is the other
    // leg: slant 1.3 and radius 0.5 leave q = 1.44 and add 1.2. When q is not positive there is no
    // such triangle, and the slant value is added as it stands instead of taking the root of a
    // negative number.
    const double q = s * s - r * r;
    hen[0] = q > 0.0 ? h.verticalHeight + std::sqrt(q) : h.verticalHeight + s;
    hen[1] = h.eccentricity * std::cos(static_cast<double>(h.eccentricityAzimuth));
    hen[2] = h.eccentricity * std::sin(static_cast<double>(h.eccentricityAzimuth));
}

std::string ThreeFixed(const double* v)
{
    return text::Fixed(v[0], 14, 4) + text::Fixed(v[1], 14, 4) + text::Fixed(v[2], 14, 4);
}

std::string AntennaIdContent(const ObsHeader& h)
{
    return LeftText(h.antennaNumber, 20) + LeftText(h.antennaType, 20) + Blanks(20);
}

char SignalStrengthDigit(uint8_t snr)
{
    // Each entry is the highest strength that still gets the digit of its index: 15 or less gives
    // 0, 42 stops at the limit 45 and gives 6, and anything above 55 keeps the initial 9.
    static constexpr int kLimits[9] = {15, 20, 25, 30, 35, 40, 45, 50, 55};
    int digit = 9;
    for (int i = 0; i < 9; ++i) {
        if (snr <= kLimits[i]) {
            digit = i;
            break;
        }
    }
    return static_cast<char>('0' + digit);
}

// The signal group of a version-2 type (letter, band).
int GroupOfType(char letter, char band)
{
    // On band 1 only P selects the P-code group; L1, D1 and S1 take the C/A group along with C1.
    // On band 2 it is the reverse, with only C selecting the civil group. Any other band falls
    // back to L1 C/A.
    if (band == '1') return letter == 'P' ? kGroupL1P : kGroupL1CA;
    if (band == '2') return letter == 'C' ? kGroupL2Civil : kGroupL2P;
    return kGroupL1CA;
}

bool HoldsLetter(const ObsValue& v, char letter)
{
    // Zero stands for "not measured" in these three members, so a group can be present and still
    // hold nothing for a letter.
    switch (letter) {
    case 'L': return v.phase != 0.0;
    case 'D': return v.rangeRate != 0;
    case 'S': return v.snr != 0;
    default: return false;
    }
}

// The value a version-2 type takes from a satellite.  L2, D2 and S2 name no
// tracking mode: the P-code group's value, else the civil group's, so that a
// satellite that tracks only L2C keeps its L2 phase and Doppler.
const ObsValue* Version2Value(const SatObs& so, char letter, char band)
{
    const ObsValue* v = so.FindGroupObs(GroupOfType(letter, band));
    // C2 and P2 name their code, so they return here and never borrow from the other group.
    if (band != '2' || (letter != 'L' && letter != 'D' && letter != 'S')) return v;
    if (v != nullptr && HoldsLetter(*v, letter)) return v;
    const ObsValue* civil = so.FindGroupObs(kGroupL2Civil);
    if (civil != nullptr && HoldsLetter(*civil, letter)) return civil;
    // Neither group holds the letter at this point. Returning an existing group still lets its
    // flags and zero value be written; null is returned only when both are absent, and gives a
    // blank field.
    return v != nullptr ? v : civil;
}

} // namespace

// The pointer is kept but never deleted here. The object behind it must outlive the calls to
// WriteEpoch and stay unchanged between them, because the type lists are read from it and have to
// match the header already on disk.
RinexObsWriter::RinexObsWriter(ObsHeader* created) : created_(created) {}

// Destruction completes the header too, but drops the status. A caller that must know whether the
// file is whole has to call Close itself.
RinexObsWriter::~RinexObsWriter() { Close(); }

// The argument is a position in kSystemLetters, not a letter. The result is the index of that
// system's list in the header, or -1 when it has none or the position is out of range.
int RinexObsWriter::SystemListIndex(int letterIndex) const
{
    if (letterIndex < 0 || letterIndex >= ObsHeader::kMaxSystems) return -1;
    return systemListIndex_[letterIndex];
}

bool RinexObsWriter::WriteLine(const std::string& line)
{
    if (failed_ || !IsOpen()) return false;
    const auto n = static_cast<int32_t>(line.size());
    out_.Write(line.data(), static_cast<unsigned>(n));
    // The count is saved at once because the line-end write replaces lastCount. A short write of
    // either piece counts as a failure even if no flag is set.
    const bool whole = out_.lastCount == n;
    out_.Write("\r\n", 2);
    if (out_.flags != 0 || !whole || out_.lastCount != 2) {
        failed_ = true;
        return false;
    }
    // A 32-bit progress count: it saturates rather than wrap on huge files.
    bytesWritten_ = n + 2 > INT32_MAX - bytesWritten_ ? INT32_MAX : bytesWritten_ + n + 2;
    return true;
}

bool RinexObsWriter::Flush()
{
    if (failed_ || !IsOpen()) return false;
    out_.Flush();
    // Buffered output can fail as late as this, so the error is latched here just as in WriteLine.
    if (out_.flags != 0) failed_ = true;
    return !failed_;
}

// Exactly 60 characters of content and the 20-character label.
bool RinexObsWriter::WriteHeaderLine(const std::string& content, int labelId)
{
    // With the line end this makes 82 bytes, whatever the length of the content. PatchLine depends
    // on that, so any line placed before a patched one has to be written through here.
    return WriteLine(text::Left(content, 60) + text::Left(Label(labelId), 20));
}

bool RinexObsWriter::PatchLine(int lineNumber, const std::string& content, int labelId)
{
    // Line numbers start at 1. The zero that Create stores before a line has been placed is
    // therefore refused and does not become a negative position.
    if (failed_ || lineNumber < 1) return false;
    // The replacement is as long as the line it covers, so it neither leaves old characters behind
    // nor touches the next line.
    const std::string line = text::Left(content, 60) + text::Left(Label(labelId), 20) + "\r\n";
    const auto n = static_cast<int32_t>(line.size());
    // Setting the position makes the next write flush what is pending and seek.
    out_.position = (lineNumber - 1) * kHeaderLineBytes;
    out_.Write(line.data(), static_cast<unsigned>(n));
    if (out_.flags != 0 || out_.lastCount != n) {
        failed_ = true;
        return false;
    }
    return true;
}

int RinexObsWriter::Create(const std::string& path, const ObsHeader& h)
{
    // An open file is completed before its state is reset below; otherwise its provisional header
    // lines would never be filled in.
    if (IsOpen()) Close();
    failed_ = false;
    bytesWritten_ = 0;
    lineCount_ = 0;
    versionLine_ = approxLine_ = leapLine_ = firstObsLine_ = 0;
    firstEpochPending_ = true;
    firstEpoch_ = GpsTime();
    lastEpoch_ = GpsTime();
    approxPosition_[0] = approxPosition_[1] = approxPosition_[2] = 0.0;
    exactPosition_ = (h.flags & ObsHeader::kApproxPosition) && (h.flags & ObsHeader::kExactPosition);
    systemsSeen_ = 0;
    timeSystem_ = 0;
    leapSeconds_ = 0;

    // Decided before anything exists on disk, so a refusal leaves no file.
    if ((h.flags & ObsHeader::kTimeSystem) != 0) {
        if (h.timeSystem < 0) return kStatusTimeSystemUnknown;
        timeSystem_ = h.timeSystem;
        leapSeconds_ = h.leapSeconds;
    }
    // Created exclusively first, so an existing file is never overwritten.
    const plat::FileHandle created = plat::CreateNew(path);
    // An existing file at the path ends the call here. The empty file made by this step is closed
    // again, and the writer reopens it by name. If reopening fails, that file is removed, which is
    // correct only because this call created it.
    if (created == plat::kInvalidHandle) return kStatusObsFileOpen;
    plat::Close(created);
    path_ = path;
    out_.OpenWrite(path.c_str(), 0);
    if (!out_.IsOpen() || out_.flags != 0) {
        out_.Close();
        plat::RemoveFile(path_);
        return kStatusObsFileOpen;
    }

    // One or more plain types select version 2.11. With none, the lists per system are used and
    // the version is 3.00.
    version2_ = TypeCount(h) > 0;
    // A marker of any kind other than new site counts as moving from the start, which keeps Close
    // from replacing the approximate position.
    kinematic_ = (h.flags & ObsHeader::kMarker) != 0 && h.markerKind != ObsHeader::kMarkerNewSite;
    // Phase offsets belong to one file. Values left from an earlier file would shift the phases of
    // this one.
    for (auto& row : phaseOffsets_) row.reset();
    for (int& i : systemListIndex_) i = -1;
    for (int i = 0; i < SystemCount(h); ++i) {
        // strchr also finds the terminating NUL, so an empty letter would give an index one past
        // the real letters; the test for '\0' prevents that. If a letter occurs twice, the later
        // list wins.
        const char* p = std::strchr(kSystemLetters, h.systemLetter[i]);
        if (h.systemLetter[i] != '\0' && p != nullptr) systemListIndex_[p - kSystemLetters] = i;
    }

    const UtcDateTime now = CurrentUtc();
    const std::string nowYear = text::Int(now.year, 4, true);
    DateParts first;
    // An unusable start time leaves all parts zero, and the line is still written because Close
    // needs its place.
    if (!ToDate(h.firstEpochWeek, h.firstEpochSeconds + 1e-8, &first)) first = DateParts();

    bool ok = true;
    auto line = [&](const std::string& content, int label) {
        // After the first failure no more lines are attempted. The line number goes on counting,
        // which does no harm since the file is then removed.
        if (ok) ok = WriteHeaderLine(content, label);
        ++lineCount_;
    };

    versionLine_ = lineCount_ + 1;
    line(text::Right(version2_ ? "2.11" : "3.00", 9) + Blanks(11) + text::Left(kRinexObservationData, 40),
         kObsVersionType);
    if (version2_) {
        // The stamp has to be exactly 20 characters to fill its column, for example "05 - MAR - 24
        // 09:07 " with its trailing blank.
        const int m = (now.month >= 1 && now.month <= 12) ? now.month - 1 : 0;
        line(text::Left(kProgramName, 20) + LeftText(h.runBy, 20) + ZeroPadded2(now.day) + " - " + kMonthNames[m] +
                 " - " + nowYear.substr(nowYear.size() - 2) + " " + ZeroPadded2(now.hour) + ":" +
                 ZeroPadded2(now.minute) + " ",
             kObsPgmRunByDate);
    } else {
        // Version 3 dates the file "yyyymmdd hhmmss zone".
        line(text::Left(kProgramName, 20) + LeftText(h.runBy, 20) + nowYear + ZeroPadded2(now.month) +
                 ZeroPadded2(now.day) + " " + ZeroPadded2(now.hour) + ZeroPadded2(now.minute) +
                 ZeroPadded2(now.second) + " UTC ",
             kObsPgmRunByDate);
    }
    if (h.flags & ObsHeader::kComments) line(LeftText(h.comments[0], 60), kObsComment);
    if (h.flags & ObsHeader::kMarker) {
        line(LeftText(h.markerName, 60), kObsMarkerName);
        line(LeftText(h.markerNumber, 20) + Blanks(40), kObsMarkerNumber);
    }
    if (h.flags & ObsHeader::kObserver) line(LeftText(h.observer, 20) + LeftText(h.agency, 40), kObsObserverAgency);
    if (h.flags & ObsHeader::kReceiver) {
        line(LeftText(h.receiverNumber, 20) + LeftText(h.receiverType, 20) + LeftText(h.receiverVersion, 20),
             kObsReceiver);
    }
    if (h.flags & ObsHeader::kAntennaId) line(AntennaIdContent(h), kObsAntenna);
    // The number is noted before the line is written, hence the + 1. This line is written even
    // without a position in the header, as zeros, so that there is something to patch.
    approxLine_ = lineCount_ + 1;
    // The input's own position stands until an epoch brings a fix.
    if (h.flags & ObsHeader::kApproxPosition) {
        for (int i = 0; i < 3; ++i) approxPosition_[i] = h.approxPosition[i];
    }
    line(ThreeFixed(approxPosition_), kObsApproxPosition);
    if (h.flags & ObsHeader::kAntenna) {
        double hen[3];
        AntennaHen(h, hen);
        line(ThreeFixed(hen), kObsAntennaDeltaHen);
    }
    if (version2_) {
        // Required in a 2.11 header; a factor the header leaves unset is the full cycle.
        const auto factor = [](int32_t f) { return f == 0 ? 1 : f; };
        line(IntField(factor(h.wavelengthFactorL1), 6) + IntField(factor(h.wavelengthFactorL2), 6),
             kObsWavelengthFactors);
    }
    if (ok) ok = WriteTypeLists(h);
    if (h.flags & ObsHeader::kInterval) line(text::Fixed(h.interval, 10, 3), kObsInterval);
    // The leap second line stays blank unless Close has a nonzero count for it. The lines for
    // first and last observation follow and must stay adjacent, since only the number of the first
    // is kept.
    leapLine_ = lineCount_ + 1;
    line("", kObsLeapSeconds);
    firstObsLine_ = lineCount_ + 1;
    line(ObsTimeFields(first), kObsTimeOfFirstObs);
    line("", kObsTimeOfLastObs);
    // The counts are taken from the given header, not from epochs written later, and Close does
    // not revise them.
    if (ok && (h.flags & ObsHeader::kObsCounts)) ok = WriteSatelliteStatistics(h);
    line("", kObsEndOfHeader);
    if (ok) ok = Flush();

    if (!ok) {
        // A header that could not be written whole is no file at all.
        out_.Close();
        plat::RemoveFile(path_);
        failed_ = false;
        return kStatusWriteError;
    }
    // The copy is made only after success, so a failed Create leaves the caller's object as it
    // was. The address test allows the same object to be passed in both roles.
    if (created_ != nullptr && created_ != &h) *created_ = h;
    return kStatusOk;
}

// "# / TYPES OF OBSERV" (version 2) or "SYS / # / OBS TYPES" (version 3).
bool RinexObsWriter::WriteTypeLists(const ObsHeader& h)
{
    bool ok = true;
    // Emits a full or final line and starts the next with six blanks, the width of the count or
    // system prefix, so that continued types stay in their columns.
    auto finish = [&](std::string& l, int label) {
        if (ok) ok = WriteHeaderLine(l, label);
        ++lineCount_;
        l = Blanks(6);
    };
    if (version2_) {
        const int n = TypeCount(h);
        // The prefix and each type take 6 columns, so nine types fill 60 and the tenth starts a
        // new line. The count appears on the first line only.
        std::string l = IntField(n, 6);
        for (int i = 0; i < n; ++i) {
            if (l.size() >= 60) finish(l, kObsTypesOfObserv);
            l += Blanks(4);
            l += CleanChar(h.typeLetter[i]);
            l += CleanChar(h.typeBand[i]);
        }
        finish(l, kObsTypesOfObserv);
        return ok;
    }
    for (int s = 0; s < SystemCount(h); ++s) {
        const int n = SystemTypeCount(h, s);
        // Only the four systems the records know get a list; nothing else could fill it.
        if (n == 0 || h.systemLetter[s] == '\0' || std::strchr(kSystemLetters, h.systemLetter[s]) == nullptr) {
            continue;
        }
        // The announced count covers only the letters that are listed, so it can be smaller than
        // the stored one. The prefix takes 6 columns and each type 4, so 13 types reach 58 and a
        // fourteenth starts a new line.
        int listed = 0;
        for (int i = 0; i < n; ++i) listed += IsListedLetter(h.systemTypeLetter[s][i]) ? 1 : 0;
        std::string l = std::string(1, h.systemLetter[s]) + "  " + IntField(listed, 3);
        for (int i = 0; i < n; ++i) {
            if (!IsListedLetter(h.systemTypeLetter[s][i])) continue;
            if (l.size() >= 58) finish(l, kObsSysObsTypes);
            l += ' ';
            l += h.systemTypeLetter[s][i];
            l += CleanChar(h.systemTypeBand[s][i]);
            l += CleanChar(h.systemTypeAttribute[s][i]);
        }
        finish(l, kObsSysObsTypes);
    }
    return ok;
}

int RinexObsWriter::ListOfSatellite(int sat) const
{
    const int sys = SystemOf(sat);
    if (sys < 0 || created_ == nullptr) return -1;
    const int list = systemListIndex_[sys];
    // The index was built from the header given to Create, so it is checked again against the
    // present counts in created_. An empty list counts as none, and WriteEpoch leaves such
    // satellites out.
    if (list < 0 || list >= SystemCount(*created_) || SystemTypeCount(*created_, list) <= 0) return -1;
    return list;
}

// "# OF SATELLITES" and "PRN / # OF OBS".
bool RinexObsWriter::WriteSatelliteStatistics(const ObsHeader& h)
{
    // The lists of the header being written; created_ is not filled yet.
    auto listOf = [&](int sat) {
        const int sys = SystemOf(sat);
        if (sys < 0) return -1;
        const int list = systemListIndex_[sys];
        if (list < 0 || list >= SystemCount(h) || SystemTypeCount(h, list) <= 0) return -1;
        return list;
    };
    auto hasObservations = [&](int sat) {
        if (version2_) {
            for (int i = 0; i < TypeCount(h); ++i) {
                if (h.obsCountSingle[sat][i] != 0) return true;
            }
            return false;
        }
        const int list = listOf(sat);
        if (list < 0) return false;
        for (int i = 0; i < SystemTypeCount(h, list); ++i) {
            if (h.obsCountSystem[sat][i] != 0) return true;
        }
        return false;
    };

    int satellites = 0;
    // The total precedes the individual lines, so the satellites are gone through twice with the
    // same test. Using one test keeps the total equal to the number of satellites listed.
    for (int sat = 1; sat <= ObsHeader::kMaxSatNumber; ++sat) satellites += hasObservations(sat) ? 1 : 0;
    bool ok = WriteHeaderLine(IntField(satellites, 6), kObsNumberOfSatellites);
    ++lineCount_;

    auto finish = [&](std::string& l) {
        if (ok) ok = WriteHeaderLine(l, kObsPrnNumberOfObs);
        ++lineCount_;
        l = Blanks(6);
    };
    for (int sat = 1; sat <= ObsHeader::kMaxSatNumber; ++sat) {
        if (!hasObservations(sat)) continue;
        systemsSeen_ |= SeenBit(sat);
        std::string l = "   " + SatId(sat);
        // Version 2 shares one list, so -1 is only a placeholder there. In version 3
        // hasObservations has already required a valid list, so the index can be used without
        // another check.
        const int list = version2_ ? -1 : listOf(sat);
        const int n = version2_ ? TypeCount(h) : SystemTypeCount(h, list);
        for (int i = 0; i < n; ++i) {
            if (!version2_ && !IsListedLetter(h.systemTypeLetter[list][i])) continue;
            // Six columns of prefix and six per count leave room for nine counts on a line.
            if (l.size() >= 60) finish(l);
            l += IntField(version2_ ? h.obsCountSingle[sat][i] : h.obsCountSystem[sat][i], 6);
        }
        finish(l);
    }
    return ok;
}

double RinexObsWriter::AdjustCodeTime(int sat, double codeTime) const
{
    // A missing code must stay missing: shifting it by whole seconds would turn it into a huge
    // false range.
    if (leapSeconds_ == 0 || (codeTime <= kNoCode && codeTime >= -kNoCode)) return codeTime;
    const int sys = SystemOf(sat);
    // Only satellites whose system differs from the file's time system are shifted. In a GPS-time
    // file with 18 leap seconds, a GLONASS code time of 18.07 s becomes 0.07 s; in a GLONASS-time
    // file, GPS and SBAS go the other way.
    if (timeSystem_ == ObsHeader::kTimeGps && sys == 1) return codeTime - leapSeconds_;
    if (timeSystem_ == ObsHeader::kTimeGlonass && (sys == 0 || sys == 2)) return codeTime + leapSeconds_;
    return codeTime;
}

// "%14.3f" of the phase, the loss-of-lock character and the signal-strength digit.
void RinexObsWriter::AppendPhaseField(std::string* out, int sat, int entry, const ObsValue& v)
{
    char lli = (v.flags & ObsValue::kLossOfLock) ? '1' : ' ';
    double phase = v.phase;
    // A value no receiver measures is written as missing, not offset into a
    // small one.
    if (!FitsObservationField(phase)) phase = std::numeric_limits<double>::quiet_NaN();
    // 0 means "not measured": no offset may turn it into a value.
    if (phase != 0.0 && std::isfinite(phase)) {
        std::unique_ptr<double[]>& row = phaseOffsets_[sat];
        // A row is made when a satellite first has a usable phase, and make_unique sets it to
        // zero, so no offset applies at first. The entry is the type's index in its list and stays
        // below kMaxTypes because the counts are clamped.
        if (!row) row = std::make_unique<double[]>(ObsHeader::kMaxTypes);
        double& offset = row[entry];
        // The offset keeps the phase narrow enough for its field. It changes only once the phase
        // is more than one step away from it, so successive epochs stay continuous. With offset 0
        // and a phase of 2.3 steps, it becomes 2 steps and 0.3 is written. The jump is marked as
        // loss of lock so that a reader does not take it for movement.
        if (std::fabs(phase - offset) > kPhaseOffsetStep) {
            lli = '1';
            offset = kPhaseOffsetStep * std::floor(phase / kPhaseOffsetStep + 0.5);
        }
        if (offset != 0.0) phase -= offset;
    }
    // The character is a sum of bits: 1 for loss of lock and 4 for anti-spoofing. Both together
    // give 5, so this must follow the step above that may set the 1.
    if (v.flags & ObsValue::kAntiSpoofing) lli = (lli == '1') ? '5' : '4';
    AppendObsNumber(out, phase);
    out->push_back(lli);
    out->push_back(SignalStrengthDigit(v.snr));
}

// Each branch adds exactly 16 characters, 14 for the value and 2 for its indicators, including
// missing values and unknown letters. Later fields on the line would otherwise move out of their
// columns.
void RinexObsWriter::AppendValueField(std::string* out, char letter, int sat, int entry, const ObsValue* v)
{
    if (v == nullptr) {
        out->append(16, ' ');
        return;
    }
    switch (letter) {
    case 'C':
    case 'P': {
        const double t = AdjustCodeTime(sat, v->codeTime);
        // Code time is converted to metres, so 0.07 s is about 20985472 m before the correction is
        // subtracted. A missing code is written as 0.000 without the correction, which would
        // otherwise look like a short range.
        const double range = (t <= kNoCode && t >= -kNoCode) ? 0.0 : t * gnss::kSpeedOfLight - v->codeCorrection;
        AppendObsNumber(out, range);
        out->append(2, ' ');
        return;
    }
    // The sign is reversed because Doppler is positive when the range shrinks. A stored 12345678
    // is written as -1234.568.
    case 'D': AppendObsNumber(out, v->rangeRate * -0.0001); break;
    case 'S': AppendObsNumber(out, static_cast<double>(v->snr)); break;
    case 'L': AppendPhaseField(out, sat, entry, *v); return;
    default: out->append(14, ' '); break;
    }
    out->append(2, ' ');
}

bool RinexObsWriter::WriteObservations(const ObsEpoch& epoch, const int* writable, int count)
{
    const ObsHeader& h = *created_;
    for (int k = 0; k < count; ++k) {
        const SatObs& so = epoch.sats[writable[k]];
        const int sat = so.satellite;
        if (version2_) {
            const int n = TypeCount(h);
            std::string l;
            for (int i = 0; i < n; ++i) {
                const char letter = h.typeLetter[i];
                const bool known = letter == 'C' || letter == 'P' || letter == 'L' || letter == 'D' || letter == 'S';
                // An unknown letter has been announced in the version 2 header, so it still takes
                // a blank field and later types keep their place.
                const ObsValue* v = known ? Version2Value(so, letter, h.typeBand[i]) : nullptr;
                AppendValueField(&l, letter, sat, i, v);
                // Five fields of 16 fill 80 columns. The second condition ends the last line
                // early, and when the number of types is a multiple of five both hold at once, so
                // no empty line follows.
                if ((i + 1) % 5 == 0 || i + 1 == n) {
                    if (!WriteLine(l)) return false;
                    l.clear();
                }
            }
            continue;
        }
        // WriteEpoch has already dropped satellites without a list, so the index is never negative
        // here.
        const int list = ListOfSatellite(sat);
        std::string l = SatId(sat);
        for (int i = 0; i < SystemTypeCount(h, list); ++i) {
            const char letter = h.systemTypeLetter[list][i];
            // Skipped types take no column, but i still counts them. The phase offset is therefore
            // tied to the position in the stored list, not to the printed column.
            if (!IsListedLetter(letter)) continue;
            const char code[2] = {h.systemTypeBand[list][i], h.systemTypeAttribute[list][i]};
            AppendValueField(&l, letter, sat, i, so.FindObs(code));
        }
        if (!WriteLine(l)) return false;
    }
    return true;
}

bool RinexObsWriter::WriteEvents(const ObsHeader& changes, const std::string& date)
{
    const ObsHeader& created = *created_;
    // A change counts only if its flag is set and a value differs from the header in created_.
    // This method leaves that header as it is, so later calls compare with the same values.
    const bool antennaChanged =
        (changes.flags & ObsHeader::kAntenna) != 0 &&
        (changes.slantHeight != created.slantHeight || changes.antennaRadius != created.antennaRadius ||
         changes.verticalHeight != created.verticalHeight || changes.eccentricity != created.eccentricity ||
         changes.eccentricityAzimuth != created.eccentricityAzimuth);
    const bool antennaIdChanged =
        (changes.flags & ObsHeader::kAntennaId) != 0 &&
        (std::strncmp(changes.antennaNumber, created.antennaNumber, ObsHeader::kTextSize) != 0 ||
         std::strncmp(changes.antennaType, created.antennaType, ObsHeader::kTextSize) != 0);
    const bool siteChanged = (changes.flags & ObsHeader::kMarker) != 0 &&
                             (std::strncmp(changes.markerName, created.markerName, ObsHeader::kTextSize) != 0 ||
                              changes.markerKind != created.markerKind);
    // These records are written at the end of the method, but their number goes into the event
    // line before them. The count and the later conditions must change together, or a reader would
    // take data for header lines.
    const int extra = (antennaChanged ? 1 : 0) + (antennaIdChanged ? 1 : 0);

    // An event line with blank date fields.
    auto headerRecords = [&](int count) {
        // The blanks are as wide as the date text built in WriteEpoch, 26 columns for version 2
        // and 29 for version 3, so flag and count fall in the same columns.
        return WriteLine((version2_ ? Blanks(26) : ">" + Blanks(28)) + IntField(kEventHeaderRecords, 3) +
                         IntField(count, 3));
    };

    if (siteChanged) {
        const int kind = changes.markerKind;
        if (kind != ObsHeader::kMarkerNewSite && kind != ObsHeader::kMarkerEvent) {
            if (!WriteLine(date + IntField(kEventMoving, 3))) return false;
            // Start of movement is an event of its own without a count. A separate flag 4 line
            // then covers the comment, hence the + 1, and any antenna records.
            if (!headerRecords(extra + 1)) return false;
            if (!WriteLine(Blanks(15) + text::Left(kMovingComment, 45) + text::Left(Label(kObsComment), 20))) {
                return false;
            }
            // Only Create sets this back, so once movement is reported, no later epoch of the file
            // updates the approximate position.
            kinematic_ = true;
        } else {
            const int flag = kind == ObsHeader::kMarkerNewSite ? kEventNewSite : kEventExternal;
            // The two added records are the marker name and the comment written just below.
            if (!WriteLine(date + IntField(flag, 3) + IntField(extra + 2, 3))) return false;
            if (!WriteHeaderLine(text::Right(CleanText(changes.markerName, 4), 4), kObsMarkerName)) return false;
            if (!WriteHeaderLine(kNewSiteComment, kObsComment)) return false;
        }
    } else if (extra > 0) {
        if (!headerRecords(extra)) return false;
    }
    if (antennaChanged) {
        double hen[3];
        AntennaHen(changes, hen);
        if (!WriteHeaderLine(ThreeFixed(hen), kObsAntennaDeltaHen)) return false;
    }
    if (antennaIdChanged && !WriteHeaderLine(AntennaIdContent(changes), kObsAntenna)) return false;
    return true;
}

int RinexObsWriter::WriteEpoch(const ObsEpoch& epoch, const ObsHeader* changes)
{
    // -1 means nothing was written and the writer can still be used, both here and for a time
    // without a valid date. kStatusWriteError means the file itself has failed.
    if (!IsOpen() || created_ == nullptr) return -1;
    if (failed_) return kStatusWriteError;
    DateParts d;
    if (!ToDate(epoch.time.GetWeek(), epoch.time.GetSecOfWeek(), &d)) return -1;
    const std::string year = Year4(d);
    // Version 3 gives month to minute as I2.2 after a blank, version 2 as I3.
    const std::string date =
        version2_ ? " " + year.substr(2) + IntField(d.month, 3) + IntField(d.day, 3) + IntField(d.hour, 3) +
                        IntField(d.minute, 3) + text::Fixed(d.second, 11, 7)
                  : "> " + year + " " + ZeroPadded2(d.month) + " " + ZeroPadded2(d.day) + " " + ZeroPadded2(d.hour) +
                        " " + ZeroPadded2(d.minute) + text::Fixed(d.second, 11, 7);

    // Events come before the observations they apply to, and are written even if no satellite of
    // the epoch can be.
    if (changes != nullptr && !WriteEvents(*changes, date)) return kStatusWriteError;

    int writable[ObsEpoch::kMaxSatellites];
    int count = 0;
    for (int i = 0; i < epoch.UsedSatellites(); ++i) {
        const int sat = epoch.sats[i].satellite;
        // This also protects the lookups per satellite later on, which use the number directly as
        // an index.
        if (SystemOf(sat) < 0) continue;
        if (version2_ ? TypeCount(*created_) > 0 : ListOfSatellite(sat) >= 0) writable[count++] = i;
    }
    // An epoch that ends here does not count as first or last observation, and its position is
    // ignored.
    if (count == 0) return Flush() ? kStatusOk : kStatusWriteError;  // event records only

    std::string l = date + IntField(0, 3) + IntField(count, 3);
    if (version2_) {
        for (int k = 0; k < count; ++k) {
            // The date, flag and count take 32 columns and each satellite 3, with twelve to a
            // line; further ones continue below the first. Testing before the append means that
            // exactly twelve satellites leave no empty continuation line.
            if (k > 0 && k % 12 == 0) {
                if (!WriteLine(l)) return kStatusWriteError;
                l = Blanks(32);
            }
            const int sat = epoch.sats[writable[k]].satellite;
            l += SatId(sat);
            systemsSeen_ |= SeenBit(sat);
        }
    }
    if (!WriteLine(l)) return kStatusWriteError;
    // Flushing after each epoch hands it on at once and reports a write failure with the epoch it
    // concerns. The bookkeeping below runs only for an epoch written whole.
    if (!WriteObservations(epoch, writable, count) || !Flush()) return kStatusWriteError;

    // Only a real fix moves the approximate position.
    if (!kinematic_ && !exactPosition_ && epoch.hasPosition && epoch.positionQuality < kPositionQualityLimit) {
        for (int i = 0; i < 3; ++i) approxPosition_[i] = epoch.position[i];
    }
    if (firstEpochPending_) {
        firstEpoch_ = epoch.time;
        firstEpochPending_ = false;
    }
    lastEpoch_ = epoch.time;
    return kStatusOk;
}

int RinexObsWriter::Close()
{
    if (!IsOpen()) return kStatusOk;
    // Without a written epoch there are no observation times to fill in, so the header stays as
    // Create wrote it.
    if (!firstEpochPending_ && !failed_) {
        if (!kinematic_) PatchLine(approxLine_, ThreeFixed(approxPosition_), kObsApproxPosition);
        // The provisional times are replaced only when the time system is known, because the
        // patched line names it. Both dates must be valid before either line is changed, so the
        // pair always matches.
        if (timeSystem_ == ObsHeader::kTimeGps || timeSystem_ == ObsHeader::kTimeGlonass) {
            const std::string tail = Blanks(5) + (timeSystem_ == ObsHeader::kTimeGps ? "GPS" : "GLO");
            DateParts first, last;
            if (ToDate(firstEpoch_.GetWeek(), firstEpoch_.GetSecOfWeek() + 1e-8, &first) &&
                ToDate(lastEpoch_.GetWeek(), lastEpoch_.GetSecOfWeek() + 1e-8, &last)) {
                PatchLine(firstObsLine_, ObsTimeFields(first) + tail, kObsTimeOfFirstObs);
                PatchLine(firstObsLine_ + 1, ObsTimeFields(last) + tail, kObsTimeOfLastObs);
            }
        }
        if (leapSeconds_ != 0) PatchLine(leapLine_, IntField(leapSeconds_, 6), kObsLeapSeconds);
        const char* system = "M (MIXED)";
        // Each test needs the mask to equal a single bit. Any combination of systems, or an empty
        // mask, keeps the mixed label.
        if (systemsSeen_ == kSeenGps) system = "G (GPS)";
        if (systemsSeen_ == kSeenGlonass) system = "R (GLONASS)";
        if (systemsSeen_ == kSeenSbas) system = "S (GEO)";
        PatchLine(versionLine_,
                  text::Right(version2_ ? "2.11" : "3.00", 9) + Blanks(11) + text::Left(kRinexObservationData, 20) +
                      text::Left(system, 20),
                  kObsVersionType);
    }
    if (failed_) {
        out_.Close();  // what could not be written is dropped, not retried
    } else {
        out_.CloseWrite();
        // Closing writes out what is still buffered, so this is the last point where an error can
        // show.
        if (out_.flags != 0) failed_ = true;
    }
    bytesWritten_ = 0;
    // The result is saved before the flag is cleared, so the writer can be used for another file
    // while the caller still learns of the failure.
    const bool failed = failed_;
    failed_ = false;
    return failed ? kStatusWriteError : kStatusOk;
}
