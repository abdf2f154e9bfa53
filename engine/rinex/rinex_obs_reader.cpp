#include "rinex/rinex_obs_reader.h"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "nep/status.h"
#include "foundation/calendar.h"
#include "foundation/diagnostics.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"
#include "rinex/rinex_text_reader.h"

namespace {

// Legal header lines of later RINEX 3 revisions that the records do not keep:
// read past without a diagnostic.
constexpr const char* kLabelsReadPast[] = {
    "SYS / PHASE SHIFT",
    "GLONASS SLOT / FRQ #",
    "GLONASS COD/PHS/BIS",
    "DOI",
    "LICENSE OF USE",
    "STATION INFORMATION",
};

// A type count beyond any real file; larger counts mark a broken header.
constexpr long long kMaxListedTypes = 999;
constexpr std::size_t kBufferSize = 64 * 1024;

// Columns 61 to 80 of a header line, at most 20 characters, terminated.
void LabelText(std::string_view line, char out[21])
{
    const std::string_view t = text::Column(line, 60, 20);
    if (!t.empty()) std::memcpy(out, t.data(), t.size());
    out[t.size()] = '\0';
}

int LabelId(std::string_view line)
{
    char label[21];
    LabelText(line, label);
    if (label[0] == '\0') return -1;
    return ObsLabelToId(label);
}

bool LabelStartsWith(std::string_view line, const char* label)
{
    const std::size_t n = std::strlen(label);
    const std::string_view t = text::Column(line, 60, 20);
    return t.size() >= n && std::memcmp(t.data(), label, n) == 0;
}

bool IsReadPastLabel(std::string_view line)
{
    for (const char* l : kLabelsReadPast) {
        if (LabelStartsWith(line, l)) return true;
    }
    return false;
}

// Entries "Rnn kk" of a GLONASS SLOT / FRQ # line (the first line and its
// continuations alike): eight of 7 columns from column 5.  Entries that are
// not a GLONASS slot with a channel of -7 to +6 are passed over.
void GlonassSlots(std::string_view line, RinexObsHeaderRecord* h)
{
    for (std::size_t p = 4; p + 6 <= 60 && p + 6 <= line.size(); p += 7) {
        if (line[p] != 'R') continue;
        const std::string_view slotText = text::Trim(text::Column(line, p + 1, 2));
        const std::string_view channelText = text::Trim(text::Column(line, p + 4, 2));
        long long slot = 0, channel = 0;
        if (slotText.empty() || channelText.empty() || !text::ParseInt(slotText, &slot) ||
            !text::ParseInt(channelText, &channel))
            continue;
        if (slot < 1 || slot > 32 || channel < -7 || channel > 6) continue;
        h->glonassChannel[slot - 1] = static_cast<int8_t>(channel);
        h->glonassChannelGiven |= 1u << (slot - 1);
    }
}

char Col(std::string_view line, std::size_t index)
{
    return index < line.size() ? line[index] : ' ';
}

using rnxtext::Upper;

using rnxtext::CopyField;

// The leading number of a text, as atof reads it: blanks first, then the
// number up to the next blank; no number gives 0.
double LeadingNumber(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    double v = 0.0;
    if (!text::ParseDouble(s.substr(i, j - i), &v)) {
        // Keep the longest prefix that reads as a number ("30.000abc").
        for (std::size_t k = j; k > i; --k) {
            if (text::ParseDouble(s.substr(i, k - i), &v)) return v;
        }
        return 0.0;
    }
    return v;
}

// The number a header value starts with, the first blank-ended word of s:
// false when that word is not a number.  No word reads 0.
bool LeadingWordNumber(std::string_view s, double* value)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    return text::ParseDouble(s.substr(i, j - i), value);
}

int ReadIntField(std::string_view line, std::size_t start, std::size_t width, bool* ok)
{
    bool good = true;
    const long long v = text::ReadInt(line, start, width, &good);
    if (!good && ok) *ok = false;
    if (v > 2147483647LL || v < -2147483647LL) {
        if (ok) *ok = false;
        return 0;
    }
    return static_cast<int>(v);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// An observation value (F14.3 as a rule).  Up to 15 significant digits the
// value is the exact quotient of two exactly held numbers, so it is the
// correctly rounded decimal, the same as the column reader gives; other forms
// go through the column reader.  A blank field reads 0 (not observed); text
// that is no finite number reads 0 and clears *ok.
double ObsValueField(std::string_view line, std::size_t start, bool* ok)
{
    const std::string_view f = text::Column(line, start, 14);
    std::size_t i = 0;
    const std::size_t n = f.size();
    while (i < n && f[i] == ' ') ++i;
    if (i == n) return 0.0;
    bool negative = false;
    if (f[i] == '-' || f[i] == '+') {
        negative = f[i] == '-';
        ++i;
    }
    int64_t m = 0;
    int digits = 0;
    int fraction = -1;
    std::size_t j = i;
    for (; j < n; ++j) {
        const char c = f[j];
        if (c >= '0' && c <= '9') {
            m = m * 10 + (c - '0');
            ++digits;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    std::size_t k = j;
    while (k < n && f[k] == ' ') ++k;
    if (k == n && digits > 0 && digits <= 15) {
        double v = static_cast<double>(m);
        if (fraction > 0) v /= kPow10[fraction];
        return negative ? -v : v;
    }
    double v = 0.0;
    if (!text::ParseDouble(f, &v) || !std::isfinite(v)) {
        *ok = false;
        return 0.0;
    }
    return v;
}

bool HasDigit(std::string_view line, std::size_t first, std::size_t last)
{
    for (std::size_t i = first; i <= last && i < line.size(); ++i) {
        if (line[i] >= '0' && line[i] <= '9') return true;
    }
    return false;
}

// Fields of an epoch line.  Version 2 layout (also compact 1.0) or version 3.
struct EpochFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0.0;
    int flag = 0;
    int count = 0;
    int hasTime = 0;
    double clock = 0.0;
};

bool ParseEpochFields(std::string_view line, bool v3, bool plainClock, EpochFields* e)
{
    bool ok = true;
    bool good = true;
    if (v3) {
        e->year = ReadIntField(line, 2, 4, &ok);
        e->month = ReadIntField(line, 6, 3, &ok);
        e->day = ReadIntField(line, 9, 3, &ok);
        e->hour = ReadIntField(line, 12, 3, &ok);
        e->minute = ReadIntField(line, 15, 3, &ok);
        e->seconds = text::ReadDouble(line, 18, 11, &good);
        ok = ok && good;
        e->hasTime = HasDigit(line, 2, 28) ? 1 : 0;
        e->flag = ReadIntField(line, 29, 3, &ok);
        e->count = line.size() >= 35 ? ReadIntField(line, 32, 3, &ok) : 0;
        if (plainClock) e->clock = LeadingNumber(text::Column(line, 41, std::string_view::npos));
    } else {
        e->year = ReadIntField(line, 0, 3, &ok);
        e->month = ReadIntField(line, 3, 3, &ok);
        e->day = ReadIntField(line, 6, 3, &ok);
        e->hour = ReadIntField(line, 9, 3, &ok);
        e->minute = ReadIntField(line, 12, 3, &ok);
        e->seconds = text::ReadDouble(line, 15, 11, &good);
        ok = ok && good;
        e->hasTime = HasDigit(line, 0, 25) ? 1 : 0;
        e->flag = ReadIntField(line, 26, 3, &ok);
        e->count = line.size() >= 30 ? ReadIntField(line, 29, 3, &ok) : 0;
        if (plainClock) e->clock = LeadingNumber(text::Column(line, 68, std::string_view::npos));
    }
    if (!ok || e->count < 0) return false;
    if (e->hasTime) {
        // Later stages turn the date into GPS time through month tables.
        if (e->year < 0 || e->month < 1 || e->month > 12 || e->day < 1 || e->day > 31 || e->hour < 0 ||
            e->hour > 23 || e->minute < 0 || e->minute > 59 || !(e->seconds >= 0.0 && e->seconds < 61.0))
            return false;
    }
    return true;
}

void CopyEpochFields(const EpochFields& e, RinexEpochRecord* out)
{
    out->year = e.year;
    out->month = e.month;
    out->day = e.day;
    out->hour = e.hour;
    out->minute = e.minute;
    out->seconds = e.seconds;
    out->eventFlag = e.flag;
    out->hasTime = e.hasTime;
}

// Satellite identifier at a column: letter, then a two-column number.
int SatAt(std::string_view line, std::size_t col)
{
    bool ok = true;
    const int number = ReadIntField(line, col + 1, 2, &ok);
    if (!ok) return -1;
    return RinexSatNumber(Upper(Col(line, col)), number);
}

// Kept in a satellite list for a satellite read past because the records hold
// no such system; every test of a kept satellite (> 0) passes it over.
constexpr int kUnheldSystem = -2;

// The satellite at a column as a list entry: as SatAt (-1 not readable), but
// kUnheldSystem for one of a system the records do not keep.
int ListedSatAt(std::string_view line, std::size_t col)
{
    const int sat = SatAt(line, col);
    return sat == 0 && RinexSystemNotHeld(Upper(Col(line, col))) ? kUnheldSystem : sat;
}

void RefuseSatellite(int sat, int slot, RinexEpochRecord* out)
{
    for (int k = 0; k < kRinexMaxTypes; ++k) {
        out->values[slot][k] = 0.0;
        out->lli[slot][k] = ' ';
        out->ssi[slot][k] = ' ';
    }
    if (out->refusedSatellites++ == 0) out->firstRefusedSatellite = sat;
}

void CountReadPast(int sat, RinexEpochRecord* out)
{
    ++out->droppedSatellites;
    if (sat == kUnheldSystem) ++out->unheldSystemSatellites;
}

void ClearTimeTag(RinexTimeTag* t)
{
    std::memset(t, 0, sizeof *t);
}

// The file's last line, without its line feed, may have lost characters: an
// observation line is taken whole only when it ends where a value, its
// loss-of-lock or its strength character ends (trailing blanks may be left
// out), never inside a number.
bool EndsAtField(std::string_view line, std::size_t valuesStart)
{
    if (line.size() <= valuesStart) return false;
    const std::size_t r = (line.size() - valuesStart) % 16;
    return r == 0 || r == 14 || r == 15;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

void RinexObsHeaderRecord::Clear()
{
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    for (int i = 0; i < 3; ++i) {
        approxPosition[i] = kUnset;
        antennaDeltaHen[i] = kUnset;
        antennaDeltaXyz[i] = kUnset;
        boresight[i] = kUnset;
        zeroDirection[i] = kUnset;
        centerOfMass[i] = kUnset;
    }
    zeroDirectionAzimuth = kUnset;
    wavelengthL1 = 1;
    wavelengthL2 = 1;
    clockOffsetApplied = -1;
    ClearTimeTag(&firstObs);
    ClearTimeTag(&lastObs);
}

void RinexEpochRecord::Clear()
{
    year = month = day = hour = minute = 0;
    seconds = 0.0;
    eventFlag = -1;
    satCount = 0;
    std::memset(satellites, 0, sizeof satellites);
    std::memset(values, 0, sizeof values);
    std::memset(lli, ' ', sizeof lli);
    std::memset(ssi, ' ', sizeof ssi);
    clockOffset = 0.0;
    hasTime = 0;
    droppedSatellites = 0;
    unheldSystemSatellites = 0;
    refusedSatellites = 0;
    firstRefusedSatellite = 0;
    eventHeader.Clear();
}

int RinexSatNumber(char system, int number)
{
    switch (system) {
    case ' ':
    case 'G':
    case 'R':
    case 'S':
        return SatNumber::FromRinex(system, number).number();
    default:
        return RinexSystemNotHeld(system) ? 0 : -1;
    }
}

bool RinexSystemNotHeld(char system)
{
    return system == 'E' || system == 'C' || system == 'J' || system == 'I';
}

int RinexSystemIndex(int satNumber)
{
    return SatNumber::FromNumber(satNumber).system();
}

// ---------------------------------------------------------------------------
// Reader: construction and line input

RinexObsReader::RinexObsReader()
    : buffer_(new char[kBufferSize]),
      longLine_(new char[kMaxLine]),
      fileHeader_(new RinexObsHeaderRecord),
      currentHeader_(new RinexObsHeaderRecord),
      workHeader_(new RinexObsHeaderRecord),
      satList_(new int[1000])
{
    fileHeader_->Clear();
    currentHeader_->Clear();
    workHeader_->Clear();
}

RinexObsReader::RinexObsReader(const char* name) : RinexObsReader()
{
    if (Open(name) != 0) {
        status_ = kStatusInvalidObsFile;
        return;
    }
    if (file_.fileSize <= 0) {
        status_ = kStatusInvalidObsFile;
        return;
    }
    kind_ = RinexObsReader::Detect();
    if (kind_ == kUnknown) status_ = kStatusInvalidObsFile;
}

RinexObsReader::~RinexObsReader() = default;

int RinexObsReader::Open(const char* name)
{
    name_ = name ? name : "";
    file_.OpenRead(name_.c_str(), BufferedFile::kModeRead);
    begin_ = end_ = 0;
    bufferOffset_ = 0;
    atEnd_ = false;
    inputFailed_ = false;
    dataStart_ = 0;
    kind_ = kUnknown;
    status_ = 0;
    hasLastComplete_ = false;
    if (!file_.IsOpen()) {
        status_ = kStatusObsFileOpen;
        return status_;
    }
    return 0;
}

bool RinexObsReader::FillBuffer()
{
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        bufferOffset_ += static_cast<int64_t>(begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (atEnd_ || end_ >= kBufferSize) return false;
    if (!file_.IsOpen()) {
        atEnd_ = true;
        inputFailed_ = true;
        return false;
    }
    file_.Read(buffer_.get() + end_, static_cast<unsigned>(kBufferSize - end_));
    const int32_t got = file_.lastCount;
    if (got > 0) end_ += static_cast<std::size_t>(got);
    if (file_.flags & (BufferedFile::kIoError | BufferedFile::kOpenFailed)) {
        inputFailed_ = true;
        atEnd_ = true;
    } else if (file_.flags & BufferedFile::kEof || got <= 0) {
        atEnd_ = true;
    }
    return got > 0;
}

bool RinexObsReader::ReadLine(std::string_view* line)
{
    unterminated_ = false;
    std::size_t scanned = begin_;
    for (;;) {
        const char* base = buffer_.get();
        const void* hit = scanned < end_ ? std::memchr(base + scanned, '\n', end_ - scanned) : nullptr;
        if (hit) {
            const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            std::size_t len = nl - begin_;
            if (len <= kMaxLine) {
                const std::size_t start = begin_;
                begin_ = nl + 1;
                if (len > 0 && base[start + len - 1] == '\r') --len;
                *line = std::string_view(base + start, len);
                return true;
            }
        }
        if (end_ - begin_ > kMaxLine) {
            // Over-long line: keep its head, read past the rest of it.
            std::memcpy(longLine_.get(), base + begin_, kMaxLine);
            begin_ += kMaxLine;
            for (;;) {
                const void* nlp = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_);
                if (nlp) {
                    begin_ = static_cast<std::size_t>(static_cast<const char*>(nlp) - buffer_.get()) + 1;
                    break;
                }
                begin_ = end_;
                if (!FillBuffer()) {
                    unterminated_ = true;
                    break;
                }
            }
            *line = std::string_view(longLine_.get(), kMaxLine);
            return true;
        }
        scanned = end_;
        const std::size_t before = begin_;
        if (!FillBuffer()) {
            if (begin_ < end_) {
                // Last line without a line feed.
                unterminated_ = true;
                std::size_t len = end_ - begin_;
                const std::size_t start = begin_;
                begin_ = end_;
                if (buffer_[start + len - 1] == '\r') --len;
                *line = std::string_view(buffer_.get() + start, len);
                return true;
            }
            return false;
        }
        scanned -= before - begin_;
    }
}

int64_t RinexObsReader::GetPosition() const
{
    return bufferOffset_ + static_cast<int64_t>(begin_);
}

void RinexObsReader::Seek(int64_t position)
{
    if (position >= bufferOffset_ && position <= bufferOffset_ + static_cast<int64_t>(end_)) {
        begin_ = static_cast<std::size_t>(position - bufferOffset_);
        return;
    }
    begin_ = end_ = 0;
    bufferOffset_ = position;
    atEnd_ = false;
    if (file_.IsOpen()) {
        file_.flags = 0;
        file_.position = static_cast<int32_t>(position);
    }
}

int RinexObsReader::Fail(int status)
{
    status_ = status;
    return status;
}

void RinexObsReader::BadLine(std::string_view line)
{
    std::string msg = "Bad Line:";
    msg.append(line.data(), line.size());
    Diagnostic(msg);
}

int RinexObsReader::EndInsideEpoch()
{
    return Fail(inputFailed_ ? kStatusInvalidObsFile : kStatusObsFileCut);
}

int RinexObsReader::BadEpochLine(std::string_view line)
{
    // The file's last line, cut short, need not read as anything.
    if (unterminated_ && !inputFailed_) return Fail(kStatusObsFileCut);
    BadLine(line);
    return Fail(kStatusInvalidObsFile);
}

int RinexObsReader::Completed(int result, const RinexEpochRecord& e)
{
    if (result == 0 && e.hasTime) {
        lastComplete_ = RinexTimeTag{e.year, e.month, e.day, e.hour, e.minute, e.seconds, 0};
        hasLastComplete_ = true;
    }
    return result;
}

bool RinexObsReader::GetLastCompleteEpoch(RinexTimeTag* out) const
{
    if (hasLastComplete_ && out) *out = lastComplete_;
    return hasLastComplete_;
}

// ---------------------------------------------------------------------------
// Header

int RinexObsReader::ReadHeader(int count)
{
    if (count == 0) return 0;
    return ParseHeader(count);
}

int RinexObsReader::ParseHeader(int count)
{
    workHeader_->Clear();
    workSystemsGiven_ = 0;
    const bool whole = count < 0;
    int linesRead = 0;
    for (;;) {
        std::string_view line;
        if (!ReadLine(&line)) return whole ? Fail(kStatusInvalidObsHeader) : EndInsideEpoch();
        ++linesRead;
        const int id = LabelId(line);
        // An event's line is whole once its label is: the label ends it.
        if (!whole && unterminated_ && id < 0) return EndInsideEpoch();
        // A file header opens with its version line; anything else is not an
        // observation file.
        if (whole && linesRead == 1 && id != kObsVersionType) return Fail(kStatusInvalidObsFile);
        if (id < 0) {
            if (LabelStartsWith(line, "GLONASS SLOT / FRQ #"))
                GlonassSlots(line, workHeader_.get());
            else if (!IsReadPastLabel(line))
                BadLine(line);
        } else {
            int result = 0;
            HeaderLine(line, id, &linesRead, &result);
            if (result != 0) return Fail(result);
            if (id == kObsEndOfHeader && whole) {
                dataStart_ = GetPosition();
                *fileHeader_ = *workHeader_;
                *currentHeader_ = *workHeader_;
                return 0;
            }
        }
        if (!whole) {
            if (linesRead == count) {
                MergeIntoCurrent();
                return 0;
            }
            if (linesRead > count) return Fail(kStatusInvalidObsFile);
        }
    }
}

void RinexObsReader::HeaderLine(std::string_view line, int id, int* linesRead, int* result)
{
    RinexObsHeaderRecord& h = *workHeader_;
    using H = RinexObsHeaderRecord;
    // A line with a field that is not a number gives no value: it is counted
    // and its flag stays clear.
    auto refuse = [&] {
        if (h.refusedLines++ == 0) CopyField(h.firstRefusedLine, sizeof h.firstRefusedLine, line, 60, 20);
        return false;
    };
    auto vector3 = [&](double* v) {
        text::CheckedFields f;
        double read[3];
        for (int i = 0; i < 3; ++i) read[i] = f.Double(line, 14 * static_cast<std::size_t>(i), 14);
        if (!f.AllNumbers()) return refuse();
        std::copy(read, read + 3, v);
        return true;
    };
    auto leading = [&](double* v) {
        double read = 0.0;
        if (!LeadingWordNumber(text::Column(line, 0, 60), &read)) return refuse();
        *v = read;
        return true;
    };
    // Reads the next line of a list that goes on; it must carry the list's label.
    std::string_view cont;
    auto continuation = [&](int label) -> bool {
        if (!ReadLine(&cont)) return false;
        ++*linesRead;
        return LabelId(cont) == label;
    };
    auto timeTag = [&](RinexTimeTag* t) -> bool {
        // Six numbers separated by blanks, before the time system.
        const std::string_view s = text::Column(line, 0, 48);
        long long ints[5] = {0, 0, 0, 0, 0};
        double sec = 0.0;
        std::size_t p = 0;
        for (int k = 0; k < 6; ++k) {
            while (p < s.size() && s[p] == ' ') ++p;
            std::size_t q = p;
            while (q < s.size() && s[q] != ' ') ++q;
            if (q == p) break;
            bool ok = k < 5 ? text::ParseInt(s.substr(p, q - p), &ints[k]) : text::ParseDouble(s.substr(p, q - p), &sec);
            if (!ok) return refuse();
            p = q;
        }
        auto clamp = [](long long v) { return static_cast<int32_t>(std::clamp<long long>(v, -99999, 99999)); };
        t->year = clamp(ints[0]);
        t->month = clamp(ints[1]);
        t->day = clamp(ints[2]);
        t->hour = clamp(ints[3]);
        t->minute = clamp(ints[4]);
        t->seconds = sec;
        const std::string_view sys = text::Column(line, 48, 3);
        char system = (h.flags & H::kVersion) ? h.satelliteSystem : currentHeader_->satelliteSystem;
        system = Upper(system);
        if (sys == "GPS") {
            t->timeSystem = 1;
        } else if (sys == "GLO") {
            t->timeSystem = 2;
        } else if (text::Trim(sys).empty()) {
            t->timeSystem = (system == ' ' || system == '\0' || system == 'G') ? 1 : system == 'R' ? 2 : 0;
        } else {
            t->timeSystem = 0;
        }
        return true;
    };
    // A count or flag of six columns.
    auto int6 = [&](int32_t* v) {
        bool ok = true;
        const int read = ReadIntField(line, 0, 6, &ok);
        if (!ok) return refuse();
        *v = read;
        return true;
    };

    switch (id) {
    case kObsVersionType:
        h.version = LeadingNumber(text::Column(line, 0, 20));
        h.fileType = Upper(Col(line, 20));
        h.satelliteSystem = Col(line, 40);
        h.flags |= H::kVersion;
        if (h.fileType != 'O') *result = kStatusInvalidObsFile;
        return;
    case kObsPgmRunByDate:
        CopyField(h.program, sizeof h.program, line, 0, 20);
        CopyField(h.runBy, sizeof h.runBy, line, 20, 20);
        CopyField(h.date, sizeof h.date, line, 40, 20);
        h.flags |= H::kProgram;
        return;
    case kObsComment:
        h.flags |= H::kComment;
        return;
    case kObsMarkerName:
        CopyField(h.markerName, sizeof h.markerName, line, 0, 60);
        h.flags |= H::kMarkerName;
        return;
    case kObsMarkerNumber:
        CopyField(h.markerNumber, sizeof h.markerNumber, line, 0, 20);
        h.flags |= H::kMarkerNumber;
        return;
    case kObsMarkerType:
        CopyField(h.markerType, sizeof h.markerType, line, 0, 20);
        h.flags |= H::kMarkerType;
        return;
    case kObsObserverAgency:
        CopyField(h.observer, sizeof h.observer, line, 0, 20);
        CopyField(h.agency, sizeof h.agency, line, 20, 40);
        h.flags |= H::kObserver;
        return;
    case kObsReceiver:
        CopyField(h.receiverNumber, sizeof h.receiverNumber, line, 0, 20);
        CopyField(h.receiverType, sizeof h.receiverType, line, 20, 20);
        CopyField(h.receiverVersion, sizeof h.receiverVersion, line, 40, 20);
        h.flags |= H::kReceiver;
        return;
    case kObsAntenna:
        CopyField(h.antennaNumber, sizeof h.antennaNumber, line, 0, 20);
        CopyField(h.antennaType, sizeof h.antennaType, line, 20, 20);
        h.flags |= H::kAntenna;
        return;
    case kObsApproxPosition:
        if (vector3(h.approxPosition)) h.flags |= H::kApproxPosition;
        return;
    case kObsAntennaDeltaHen:
        if (vector3(h.antennaDeltaHen)) h.flags |= H::kDeltaHen;
        return;
    case kObsAntennaDeltaXyz:
        if (vector3(h.antennaDeltaXyz)) h.flags |= H::kDeltaXyz;
        return;
    case kObsAntennaPhaseCenter: {
        text::CheckedFields f;
        const double values[3] = {f.Double(line, 5, 9), f.Double(line, 14, 14), f.Double(line, 28, 14)};
        if (!f.AllNumbers()) {
            refuse();
            return;
        }
        if (h.phaseCenterCount < kRinexMaxListEntries) {
            RinexPhaseCenter& pc = h.phaseCenters[h.phaseCenterCount++];
            pc.system = Col(line, 0);
            CopyField(pc.type, sizeof pc.type, line, 2, 3);
            std::copy(values, values + 3, pc.values);
        }
        h.flags |= H::kPhaseCenter;
        return;
    }
    case kObsAntennaBoresight:
        if (vector3(h.boresight)) h.flags |= H::kBoresight;
        return;
    case kObsAntennaZeroDirAzimuth:
        if (leading(&h.zeroDirectionAzimuth)) h.flags |= H::kZeroDirAzimuth;
        return;
    case kObsAntennaZeroDirXyz:
        if (vector3(h.zeroDirection)) h.flags |= H::kZeroDirXyz;
        return;
    case kObsCenterOfMass:
        if (vector3(h.centerOfMass)) h.flags |= H::kCenterOfMass;
        return;
    case kObsWavelengthFactors:
        if (text::ReadInt(line, 12, 6) == 0) {
            h.wavelengthL1 = ReadIntField(line, 0, 6, nullptr);
            h.wavelengthL2 = ReadIntField(line, 6, 6, nullptr);
        }
        h.flags |= H::kWavelength;
        return;
    case kObsTypesOfObserv: {
        bool ok = true;
        const long long n = text::ReadInt(line, 0, 6, &ok);
        if (!ok || n < 0 || n > kMaxListedTypes) {
            *result = kStatusInvalidObsHeader;
            return;
        }
        const int kept = static_cast<int>(std::min<long long>(n, kRinexMaxTypes));
        std::string_view cur = line;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && i % 9 == 0) {
                if (!continuation(kObsTypesOfObserv)) {
                    *result = kStatusInvalidObsHeader;
                    return;
                }
                cur = cont;
            }
            if (i < kept) {
                const std::string_view t = text::Column(cur, 10 + 6 * static_cast<std::size_t>(i % 9), 2);
                std::memset(h.types[i], 0, sizeof h.types[i]);
                if (!t.empty()) std::memcpy(h.types[i], t.data(), t.size());
            }
        }
        h.typeCount = kept;
        h.fileTypeCount = static_cast<int32_t>(n);
        h.flags |= H::kTypes;
        return;
    }
    case kObsSysObsTypes: {
        // Data lines follow the version's layout; a version-2 file has one
        // list, and per-system lists there have no line layout to match.
        const double version = (h.flags & H::kVersion) ? h.version : currentHeader_->version;
        if (version < 3.0) {
            BadLine(line);
            *result = kStatusInvalidObsFile;
            return;
        }
        const char system = Upper(Col(line, 0));
        bool ok = true;
        const long long n = text::ReadInt(line, 1, 5, &ok);
        if (!ok || n < 0 || n > kMaxListedTypes) {
            *result = kStatusInvalidObsHeader;
            return;
        }
        const char* where = std::strchr(kRinexSystemLetters, system);
        const int s = (system != '\0' && where) ? static_cast<int>(where - kRinexSystemLetters) : -1;
        const int kept = static_cast<int>(std::min<long long>(n, kRinexMaxTypes));
        std::string_view cur = line;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && i % 13 == 0) {
                if (!continuation(kObsSysObsTypes)) {
                    *result = kStatusInvalidObsHeader;
                    return;
                }
                cur = cont;
            }
            if (s >= 0 && i < kept) {
                const std::string_view t = text::Column(cur, 7 + 4 * static_cast<std::size_t>(i % 13), 3);
                std::memset(h.systemTypes[s][i], 0, sizeof h.systemTypes[s][i]);
                if (!t.empty()) std::memcpy(h.systemTypes[s][i], t.data(), t.size());
            }
        }
        if (s >= 0) {
            h.systemTypeCount[s] = kept;
            h.fileSystemTypeCount[s] = static_cast<int32_t>(n);
            workSystemsGiven_ |= 1u << s;
            CombineTypes(&h);
        }
        h.flags |= H::kTypes;
        return;
    }
    case kObsSignalStrengthUnit:
        CopyField(h.signalStrengthUnit, sizeof h.signalStrengthUnit, line, 0, 20);
        h.flags |= H::kSignalStrengthUnit;
        return;
    case kObsInterval:
        if (leading(&h.interval)) h.flags |= H::kInterval;
        return;
    case kObsTimeOfFirstObs:
        if (timeTag(&h.firstObs)) h.flags |= H::kFirstObs;
        return;
    case kObsTimeOfLastObs:
        if (timeTag(&h.lastObs)) h.flags |= H::kLastObs;
        return;
    case kObsRcvClockOffsetApplied:
        if (int6(&h.clockOffsetApplied)) h.flags |= H::kClockOffsetApplied;
        return;
    case kObsSysDcbsApplied:
    case kObsSysPcvsApplied: {
        const bool dcbs = id == kObsSysDcbsApplied;
        int32_t& count = dcbs ? h.dcbsCount : h.pcvsCount;
        RinexAppliedCorrection* list = dcbs ? h.dcbsApplied : h.pcvsApplied;
        if (count < kRinexMaxListEntries) {
            RinexAppliedCorrection& c = list[count++];
            c.system = Col(line, 0);
            CopyField(c.program, sizeof c.program, line, 2, 17);
            CopyField(c.source, sizeof c.source, line, 20, 40);
        }
        h.flags |= dcbs ? H::kDcbsApplied : H::kPcvsApplied;
        return;
    }
    case kObsSysScaleFactor: {
        bool ok = true;
        const long long n = text::ReadInt(line, 8, 2, &ok);
        const int listed = ok && n > 0 ? static_cast<int>(n) : 0;
        RinexScaleFactor* sf = h.scaleFactorCount < kRinexMaxListEntries ? &h.scaleFactors[h.scaleFactorCount] : nullptr;
        if (sf) {
            std::memset(sf, 0, sizeof *sf);
            sf->system = Col(line, 0);
            sf->factor = ReadIntField(line, 2, 4, nullptr);
            sf->count = listed;
        }
        std::string_view cur = line;
        for (int i = 0; i < listed; ++i) {
            if (i > 0 && i % 12 == 0) {
                if (!continuation(kObsSysScaleFactor)) {
                    *result = kStatusInvalidObsHeader;
                    return;
                }
                cur = cont;
            }
            if (sf && i < kRinexMaxTypes) {
                const std::string_view t = text::Column(cur, 11 + 4 * static_cast<std::size_t>(i % 12), 3);
                if (!t.empty()) std::memcpy(sf->types[i], t.data(), t.size());
                sf->typeCount = i + 1;
            }
        }
        if (sf) ++h.scaleFactorCount;
        h.flags |= H::kScaleFactor;
        return;
    }
    case kObsLeapSeconds:
        if (int6(&h.leapSeconds)) h.flags |= H::kLeapSeconds;
        return;
    case kObsNumberOfSatellites:
        if (int6(&h.satelliteCount)) h.flags |= H::kSatelliteCount;
        return;
    case kObsPrnNumberOfObs:
        h.flags |= H::kPrnObs;
        return;
    case kObsEndOfHeader:
        h.flags |= H::kEndOfHeader;
        return;
    default:
        return;
    }
}

void RinexObsReader::CombineTypes(RinexObsHeaderRecord* h)
{
    // The G, R and S lists merged without repeats.
    int n = 0;
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < h->systemTypeCount[s]; ++i) {
            const char* t = h->systemTypes[s][i];
            bool seen = false;
            for (int k = 0; k < n && !seen; ++k) seen = std::strcmp(h->types[k], t) == 0;
            if (!seen && n < kRinexMaxCombinedTypes) std::memcpy(h->types[n++], t, 4);
        }
    }
    for (int k = n; k < kRinexMaxCombinedTypes; ++k) std::memset(h->types[k], 0, 4);
    h->typeCount = n;
    h->fileTypeCount = n;
}

void RinexObsReader::MergeIntoCurrent()
{
    const RinexObsHeaderRecord& w = *workHeader_;
    RinexObsHeaderRecord& c = *currentHeader_;
    using H = RinexObsHeaderRecord;
    const uint32_t f = w.flags;
    if (f & H::kVersion) {
        c.version = w.version;
        c.fileType = w.fileType;
        c.satelliteSystem = w.satelliteSystem;
    }
    if (f & H::kProgram) {
        std::memcpy(c.program, w.program, sizeof c.program);
        std::memcpy(c.runBy, w.runBy, sizeof c.runBy);
        std::memcpy(c.date, w.date, sizeof c.date);
    }
    if (f & H::kMarkerName) std::memcpy(c.markerName, w.markerName, sizeof c.markerName);
    if (f & H::kMarkerNumber) std::memcpy(c.markerNumber, w.markerNumber, sizeof c.markerNumber);
    if (f & H::kMarkerType) std::memcpy(c.markerType, w.markerType, sizeof c.markerType);
    if (f & H::kAntenna) {
        std::memcpy(c.antennaNumber, w.antennaNumber, sizeof c.antennaNumber);
        std::memcpy(c.antennaType, w.antennaType, sizeof c.antennaType);
    }
    if (f & H::kObserver) {
        std::memcpy(c.observer, w.observer, sizeof c.observer);
        std::memcpy(c.agency, w.agency, sizeof c.agency);
    }
    if (f & H::kReceiver) {
        std::memcpy(c.receiverNumber, w.receiverNumber, sizeof c.receiverNumber);
        std::memcpy(c.receiverType, w.receiverType, sizeof c.receiverType);
        std::memcpy(c.receiverVersion, w.receiverVersion, sizeof c.receiverVersion);
    }
    if (f & H::kSignalStrengthUnit) std::memcpy(c.signalStrengthUnit, w.signalStrengthUnit, sizeof c.signalStrengthUnit);
    auto copy3 = [](double* dst, const double* src) { std::memcpy(dst, src, 3 * sizeof(double)); };
    if (f & H::kApproxPosition) copy3(c.approxPosition, w.approxPosition);
    if (f & H::kDeltaHen) copy3(c.antennaDeltaHen, w.antennaDeltaHen);
    if (f & H::kDeltaXyz) copy3(c.antennaDeltaXyz, w.antennaDeltaXyz);
    if (f & H::kBoresight) copy3(c.boresight, w.boresight);
    if (f & H::kZeroDirAzimuth) c.zeroDirectionAzimuth = w.zeroDirectionAzimuth;
    if (f & H::kZeroDirXyz) copy3(c.zeroDirection, w.zeroDirection);
    if (f & H::kCenterOfMass) copy3(c.centerOfMass, w.centerOfMass);
    for (int i = 0; i < w.phaseCenterCount && c.phaseCenterCount < kRinexMaxListEntries; ++i)
        c.phaseCenters[c.phaseCenterCount++] = w.phaseCenters[i];
    if (f & H::kWavelength) {
        c.wavelengthL1 = w.wavelengthL1;
        c.wavelengthL2 = w.wavelengthL2;
    }
    if (f & H::kTypes) {
        if (workSystemsGiven_ == 0) {
            // A version-2 list replaces the single list.
            c.typeCount = w.typeCount;
            c.fileTypeCount = w.fileTypeCount;
            std::memcpy(c.types, w.types, sizeof c.types);
        } else {
            for (int s = 0; s < kRinexSystemCount; ++s) {
                if (!(workSystemsGiven_ & (1u << s))) continue;
                c.systemTypeCount[s] = w.systemTypeCount[s];
                c.fileSystemTypeCount[s] = w.fileSystemTypeCount[s];
                std::memcpy(c.systemTypes[s], w.systemTypes[s], sizeof c.systemTypes[s]);
            }
            CombineTypes(&c);
        }
    }
    if (f & H::kInterval) c.interval = w.interval;
    if (f & H::kFirstObs) c.firstObs = w.firstObs;
    if (f & H::kLastObs) c.lastObs = w.lastObs;
    if (f & H::kClockOffsetApplied) c.clockOffsetApplied = w.clockOffsetApplied;
    for (int i = 0; i < w.dcbsCount && c.dcbsCount < kRinexMaxListEntries; ++i) c.dcbsApplied[c.dcbsCount++] = w.dcbsApplied[i];
    for (int i = 0; i < w.pcvsCount && c.pcvsCount < kRinexMaxListEntries; ++i) c.pcvsApplied[c.pcvsCount++] = w.pcvsApplied[i];
    for (int i = 0; i < w.scaleFactorCount && c.scaleFactorCount < kRinexMaxListEntries; ++i)
        c.scaleFactors[c.scaleFactorCount++] = w.scaleFactors[i];
    if (f & H::kLeapSeconds) c.leapSeconds = w.leapSeconds;
    if (f & H::kSatelliteCount) c.satelliteCount = w.satelliteCount;
    c.flags |= f;
}

int RinexObsReader::GetFileHeader(RinexObsHeaderRecord* dst) const
{
    if (status_ == 0 && dst) *dst = *fileHeader_;
    return status_;
}

int RinexObsReader::GetCurrentHeader(RinexObsHeaderRecord* dst) const
{
    if (status_ == 0 && dst) *dst = *currentHeader_;
    return status_;
}

int RinexObsReader::Rewind()
{
    Seek(dataStart_);
    hasLastComplete_ = false;
    *currentHeader_ = *fileHeader_;
    *workHeader_ = *fileHeader_;
    return status_;
}

// ---------------------------------------------------------------------------
// Epochs

void RinexObsReader::TypeListOf(int satNumber, int* kept, int* inFile) const
{
    const RinexObsHeaderRecord& h = *currentHeader_;
    if (h.version < 3.0) {
        *kept = h.typeCount;
        *inFile = h.fileTypeCount;
    } else {
        const int s = RinexSystemIndex(satNumber);
        *kept = s >= 0 ? h.systemTypeCount[s] : 0;
        *inFile = s >= 0 ? h.fileSystemTypeCount[s] : 0;
    }
    // An epoch row holds kRinexMaxTypes values whatever a header says.
    *kept = std::clamp(*kept, 0, kRinexMaxTypes);
    *inFile = std::max(*inFile, *kept);
}

int RinexObsReader::ReadEventHeader(RinexEpochRecord* out, int count)
{
    if (count <= 0) {
        // No header lines: the event says nothing about the header.
        workHeader_->Clear();
        out->eventHeader = *workHeader_;
        return 0;
    }
    const int result = ParseHeader(count);
    out->eventHeader = *workHeader_;
    return result;
}

int RinexObsReader::ReadEpoch(RinexEpochRecord* out)
{
    return Completed(ReadPlainEpoch(out), *out);
}

int RinexObsReader::ReadPlainEpoch(RinexEpochRecord* out)
{
    out->Clear();
    std::string_view line;
    // Blank lines where an epoch is due (a file that ends with one) are passed over.
    do {
        if (!ReadLine(&line)) return inputFailed_ ? Fail(kStatusInvalidObsFile) : kStatusObsFileEnd;
    } while (text::IsBlank(line));

    const bool v3 = currentHeader_->version >= 3.0;
    EpochFields e;
    if (line.size() <= 26 || (v3 && line[0] != '>') || !ParseEpochFields(line, v3, true, &e)) return BadEpochLine(line);
    // The file's last line stopping before the end of its satellite count: the
    // count read as 0 would make a whole empty epoch of a cut one.
    if (unterminated_ && line.size() < (v3 ? 35u : 32u)) return BadEpochLine(line);
    CopyEpochFields(e, out);
    out->clockOffset = e.clock;
    if (e.flag >= 2 && e.flag <= 5) return ReadEventHeader(out, e.count);
    if (e.flag < 0 || e.flag > 6) return BadEpochLine(line);

    const int n = e.count;
    if (!v3) {
        // The satellite list, twelve to a line.
        std::string_view cur = line;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && i % 12 == 0) {
                if (!ReadLine(&cur)) return EndInsideEpoch();
            }
            const std::size_t col = 32 + 3 * static_cast<std::size_t>(i % 12);
            const int sat = ListedSatAt(cur, col);
            if (sat == -1) return BadEpochLine(cur);
            satList_[i] = sat;
        }
    }
    const std::size_t valuesStart = v3 ? 3 : 0;
    std::string_view obs;
    for (int i = 0; i < n; ++i) {
        if (!ReadLine(&obs)) return EndInsideEpoch();
        int sat = 0;
        if (v3) {
            sat = ListedSatAt(obs, 0);
            if (sat == -1) return BadEpochLine(obs);
        } else {
            sat = satList_[i];
        }
        // Version 2: one list for every system, and its lines are read
        // whatever the satellite.  Version 3: a system without a list has no
        // values; its satellites are read past.
        int kept = 0;
        int inFile = 0;
        if (!v3 || sat > 0) TypeListOf(v3 ? sat : 1, &kept, &inFile);
        const bool keep = sat > 0 && (!v3 || inFile > 0) && out->satCount < kRinexMaxSatellites;
        const int slot = out->satCount;
        bool readable = true;
        for (int k = 0; k < inFile; ++k) {
            std::size_t col = valuesStart + 16 * static_cast<std::size_t>(k);
            if (!v3 && k > 0 && k % 5 == 0) {
                if (!ReadLine(&obs)) return EndInsideEpoch();
            }
            if (!v3) col = 16 * static_cast<std::size_t>(k % 5);
            if (!keep || k >= kept) {
                if (v3) break;  // one line per satellite: nothing more to read
                continue;
            }
            out->values[slot][k] = ObsValueField(obs, col, &readable);
            out->lli[slot][k] = Col(obs, col + 14);
            out->ssi[slot][k] = Col(obs, col + 15);
        }
        if (keep && !readable) {
            // Not one value of the record is taken: a 0 would read as "not
            // observed" and the others would stand without it.
            RefuseSatellite(sat, slot, out);
        } else if (keep) {
            out->satellites[slot] = sat;
            ++out->satCount;
        } else {
            CountReadPast(sat, out);
        }
    }
    if (unterminated_ && n > 0 && !EndsAtField(obs, valuesStart)) return EndInsideEpoch();
    return 0;
}

// ---------------------------------------------------------------------------
// Detection

int RinexObsReader::PlainProbe()
{
    const int64_t saved = GetPosition();
    Seek(0);
    std::string_view line;
    int kind = kUnknown;
    if (ReadLine(&line) && line.size() > 60 && LabelId(line) == kObsVersionType) {
        if (LeadingNumber(text::Column(line, 0, 20)) >= 1.0 && Upper(Col(line, 20)) == 'O') kind = kPlain;
    }
    Seek(saved);
    return kind;
}

int RinexObsReader::Detect()
{
    return PlainProbe();
}

// ---------------------------------------------------------------------------
// Compact reader

// The decoder (some 170 kB of arc state) is made when a header turns out to be
// compact: plain files and file-type checks never need it.
RinexCompactReader::RinexCompactReader() = default;

RinexCompactReader::RinexCompactReader(const char* name) : RinexCompactReader()
{
    if (Open(name) != 0 || file_.fileSize <= 0) {
        status_ = kStatusInvalidObsFile;
        return;
    }
    kind_ = Detect();
    if (kind_ == kUnknown) status_ = kStatusInvalidObsFile;
}

RinexCompactReader::~RinexCompactReader() = default;

std::unique_ptr<crinex::CompactDecoder> RinexCompactReader::ReleaseDecoder()
{
    return decoder_ != nullptr ? std::move(decoder_) : std::move(spare_);
}

void RinexCompactReader::AdoptDecoder(std::unique_ptr<crinex::CompactDecoder> decoder)
{
    if (decoder_ == nullptr) spare_ = std::move(decoder);
}

int RinexCompactReader::CompactProbe()
{
    const int64_t saved = GetPosition();
    Seek(0);
    std::string_view line;
    int kind = kUnknown;
    if (ReadLine(&line) && line.size() > 60 && LabelStartsWith(line, kCrinexVersionLabel)) {
        const double v = LeadingNumber(text::Column(line, 0, 20));
        if (v == 1.0 || (v >= 3.0 && line[0] == '3' && Upper(Col(line, 20)) == 'C')) kind = kCompact;
    }
    Seek(saved);
    return kind;
}

int RinexCompactReader::Detect()
{
    const int kind = PlainProbe();
    return kind != kUnknown ? kind : CompactProbe();
}

int RinexCompactReader::ReadHeader(int count)
{
    if (count >= 0) return RinexObsReader::ReadHeader(count);

    const int64_t start = GetPosition();
    compactVersion_ = 0.0;
    compactVersionText_[0] = compactType_[0] = compactProgram_[0] = compactDate_[0] = '\0';
    std::string first;
    std::string_view line;
    bool compactLines = false;
    int64_t headerStart = start;
    if (ReadLine(&line)) {
        first.assign(line.data(), line.size());
        const int64_t afterFirst = GetPosition();
        std::string_view second;
        const bool haveSecond = ReadLine(&second);
        if (haveSecond && first.size() > 60 && LabelStartsWith(first, kCrinexVersionLabel)) {
            compactVersion_ = LeadingNumber(text::Column(first, 0, 20));
            CopyField(compactVersionText_, sizeof compactVersionText_, first, 0, 20);
            CopyField(compactType_, sizeof compactType_, first, 20, 20);
            if (Upper(compactType_[0]) != 'C') return Fail(kStatusInvalidObsHeader);
            kind_ = kCompact;
            if (compactVersion_ == 1.0 && second.size() > 60 && LabelStartsWith(second, kCrinexProgramLabel)) {
                CopyField(compactProgram_, sizeof compactProgram_, second, 0, 40);
                CopyField(compactDate_, sizeof compactDate_, second, 40, 20);
                compactLines = true;
            } else if (compactVersion_ >= 3.0 && first[0] == '3') {
                compactLines = true;
            } else {
                // The version line is there but the rest is not as expected:
                // the RINEX header starts after the compact lines present.
                headerStart = LabelStartsWith(second, "CRINEX") ? GetPosition() : afterFirst;
            }
            if (compactLines) headerStart = GetPosition();
        }
    }
    Seek(headerStart);
    // The decoder (about 180 KB) comes with the first epoch: probes and date
    // look-ups read headers only.
    if (kind_ == kCompact) {
        decoderDue_ = true;
        if (decoder_ != nullptr) {
            decoder_->Reset();
            decoder_->SetVersion1(compactVersion_ == 1.0);
        }
    }
    const int result = ParseHeader(-1);
    if (result == 0 && kind_ != kCompact) kind_ = kPlain;
    return result;
}

int RinexCompactReader::Rewind()
{
    // Flag strings are differences against the previous epoch; the first
    // epoch after a rewind must start from blanks as at the start of the file.
    if (decoder_ != nullptr) decoder_->Reset();
    return RinexObsReader::Rewind();
}

int RinexCompactReader::ReadEpoch(RinexEpochRecord* out)
{
    if (kind_ == kCompact) return Completed(ReadCompactEpoch(out), *out);
    if (kind_ == kPlain) return Completed(ReadPlainEpoch(out), *out);
    out->Clear();
    return Fail(kStatusInvalidObsFile);
}

int RinexCompactReader::ReadCompactEpoch(RinexEpochRecord* out)
{
    out->Clear();
    if (decoder_ == nullptr) {
        if (!decoderDue_) return Fail(kStatusInvalidObsFile);
        if (spare_ != nullptr) {
            decoder_ = std::move(spare_);
            decoder_->Reset();
        } else {
            decoder_ = std::make_unique<crinex::CompactDecoder>();  // starts cleared
        }
        decoder_->SetVersion1(compactVersion_ == 1.0);
    }
    const bool v1 = decoder_->IsVersion1();
    std::string_view line;
    do {
        if (!ReadLine(&line)) return inputFailed_ ? Fail(kStatusInvalidObsFile) : kStatusObsFileEnd;
    } while (!v1 && !line.empty() && line[0] == '&');

    const std::string_view epoch = decoder_->ApplyEpochLine(line);
    EpochFields e;
    if (epoch.size() <= 26 || !ParseEpochFields(epoch, !v1, false, &e)) return BadEpochLine(epoch);
    CopyEpochFields(e, out);
    if (e.flag >= 2 && e.flag <= 5) {
        const int result = ReadEventHeader(out, e.count);
        decoder_->BlankAllFlags();
        return result;
    }
    if (e.flag < 0 || e.flag > 6) return BadEpochLine(epoch);

    const int n = e.count;
    const std::size_t base = v1 ? 32 : 41;
    bool inEpoch[crinex::kArcSatellites] = {};
    for (int i = 0; i < n; ++i) {
        const std::size_t col = base + 3 * static_cast<std::size_t>(i);
        const int sat = ListedSatAt(epoch, col);
        if (sat == -1) return BadEpochLine(epoch);
        satList_[i] = sat;
        if (sat > 0) inEpoch[sat - 1] = true;
    }
    decoder_->BlankFlagsExcept(inEpoch);

    // Every epoch has its clock line, empty when there is no clock offset.
    if (!ReadLine(&line)) return EndInsideEpoch();
    decoder_->ApplyClockLine(line);
    // The clock is written with the decimals of its plain field: F12.9 in
    // version 2 files, F15.12 in version 3 files.
    out->clockOffset = decoder_->ClockValue() / (v1 ? 1e9 : 1e12);

    for (int i = 0; i < n; ++i) {
        if (!ReadLine(&line)) return EndInsideEpoch();
        const int sat = satList_[i];
        int kept = 0;
        int inFile = 0;
        if (sat > 0) TypeListOf(sat, &kept, &inFile);
        if (sat <= 0 || (!v1 && inFile <= 0)) {
            CountReadPast(sat, out);
            continue;
        }
        decoder_->ApplyDataLine(sat, inFile, line);
        if (out->satCount >= kRinexMaxSatellites) {
            ++out->droppedSatellites;
            continue;
        }
        const int slot = out->satCount++;
        out->satellites[slot] = sat;
        for (int k = 0; k < kept; ++k) {
            // The exact quotient: the same double as the plain F14.3 text.
            out->values[slot][k] = decoder_->Value(sat, k) / 1000.0;
            out->lli[slot][k] = decoder_->Lli(sat, k);
            out->ssi[slot][k] = decoder_->Ssi(sat, k);
        }
    }
    // A compact line read short changes a difference, and nothing shows it:
    // the file's last line must end with its line feed.
    if (unterminated_) return EndInsideEpoch();
    return 0;
}

// ---------------------------------------------------------------------------

bool GetObsFileDate(const char* name, int* dayOfYear, int* year)
{
    RinexCompactReader reader(name);
    if (reader.GetStatus() != 0) return false;
    if (reader.ReadHeader(-1) != 0) return false;
    RinexObsHeaderRecord header;
    if (reader.GetFileHeader(&header) != 0) return false;
    const RinexTimeTag& t = header.firstObs;
    if (!(header.flags & RinexObsHeaderRecord::kFirstObs) || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31)
        return false;
    if (dayOfYear) *dayOfYear = DayOfYear(t.year, t.month, t.day);
    if (year) *year = t.year;
    return true;
}
