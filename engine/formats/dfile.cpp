#include "formats/dfile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/text.h"

namespace {

constexpr int kSerialCompareLength = 20;
constexpr float kDefaultDry = 20.0f;
constexpr float kDefaultWet = 20.0f;
constexpr float kDefaultHumidity = 50.0f;
constexpr float kDefaultPressure = 1010.0f;

// ---- text helpers ----

// Value text after the tag's "=", or null when the line does not hold the tag.
const char* TagValue(const char* line, const char* tag)
{
    const char* p = std::strstr(line, tag);
    return p ? p + std::strlen(tag) : nullptr;
}

// The comma-separated fields of a tag's value: field i runs from after comma
// i - 1 up to comma i, the last one to the end of the line.
struct Fields {
    static constexpr int kMax = 8;
    std::string_view field[kMax];
    int count = 0;   // fields present (commas + 1, at most kMax)

    explicit Fields(const char* value)
    {
        std::string_view rest(value);
        while (count < kMax) {
            const std::size_t comma = rest.find(',');
            if (comma == std::string_view::npos || count == kMax - 1) {
                field[count++] = rest.substr(0, comma == std::string_view::npos ? rest.size() : comma);
                break;
            }
            field[count++] = rest.substr(0, comma);
            rest.remove_prefix(comma + 1);
        }
    }
    bool Has(int i) const { return i < count; }
};

// Bounded copy of a field; the buffer always ends terminated.
void CopyField(char* dst, int size, std::string_view src)
{
    if (size < 1) return;
    const std::size_t n = std::min<std::size_t>(src.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Free texts are written so that they read back whole: a comma (the field
// separator), a backslash, a line break and an "=" that would complete a
// "%XXX=" tag become blank-free escapes ("\x2C", "\\").  Texts without such
// characters are written unchanged.  A comment runs to the end of its line, so
// its commas stay.
std::string EscapeText(std::string_view s, bool commas = true)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const bool tagEnd = c == '=' && out.size() >= 4 && out[out.size() - 4] == '%';
        if (c == '\\') {
            out += "\\\\";
        } else if ((c == ',' && commas) || c == '\r' || c == '\n' || tagEnd) {
            const auto u = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The reverse of EscapeText; a backslash that starts no escape stays as it is.
std::string UnescapeText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            if (s[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            if (s[i + 1] == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
                out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// A text field as written: escapes undone, then the bounded copy.
void CopyText(char* dst, int size, std::string_view src) { CopyField(dst, size, UnescapeText(src)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The real number that begins the text (after blanks), read like the C
// library's prefix readers but without the locale.  Empty text reads as 0.
// False when the text begins with something that is not a finite number.
bool LeadingDouble(std::string_view s, double* value)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == s.size()) {
        *value = 0.0;
        return true;
    }
    if (s[i] == '+') ++i;
    char buf[64];
    std::size_t n = 0;
    // Copy the part that can belong to a number; a "-.5" form gets its zero.
    if (i < s.size() && s[i] == '-') buf[n++] = s[i++];
    if (i < s.size() && s[i] == '.') buf[n++] = '0';
    while (i < s.size() && n < sizeof buf - 1) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
            buf[n++] = c;
            ++i;
        } else {
            break;
        }
    }
    double v = 0.0;
    const auto res = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr == buf || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// The integer that begins the text (after blanks); empty text reads as 0.
// False when it is not an integer or does not fit 32 bits.
bool LeadingInt(std::string_view s, int32_t* value)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == s.size()) {
        *value = 0;
        return true;
    }
    if (s[i] == '+') ++i;
    long long v = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr == first) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// A time line contains "C" and no "%": the seconds begin two characters after
// the first "C", the week follows the first comma after them.  False for any
// other line and for a time line without a valid time.
bool ParseTimeLine(const char* line, GpsTime* t)
{
    if (std::strchr(line, '%') != nullptr) return false;
    const char* c = std::strchr(line, 'C');
    if (c == nullptr || c[1] == '\0') return false;
    std::string_view rest(c + 2);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    double seconds = 0.0;
    int32_t week = 0;
    if (!LeadingDouble(rest.substr(0, comma), &seconds)) return false;
    if (!LeadingInt(rest.substr(comma + 1), &week) || week < 0) return false;
    // Empty fields read as 0 elsewhere, but a time line needs both numbers.
    if (text::Trim(rest.substr(0, comma)).empty() || text::Trim(rest.substr(comma + 1)).empty()) return false;
    t->Set(week, seconds);
    return true;
}

// Receiver serials are compared on their first 20 characters, ASCII case ignored.
bool SameSerial(const char* a, const char* b)
{
    for (int i = 0; i < kSerialCompareLength; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == '\0') return true;
    }
    return true;
}

// ---- field rules ----

// "%RID=": type, version, options, serial.  A line of more than four fields
// was written before texts were escaped; its extra commas belong to the
// version (as in "3.5 Feb,01,2019 p5"), so the type is the first field and
// options and serial the last two, rather than losing the receiver's section.
struct RidFields {
    std::string_view field[4];
    int count = 0;

    explicit RidFields(const char* value)
    {
        const std::string_view v(value);
        std::size_t commas = 0;
        for (const char c : v) commas += c == ',' ? 1 : 0;
        if (commas <= 3) {
            const Fields f(value);
            count = f.count;
            for (int i = 0; i < count; ++i) field[i] = f.field[i];
            return;
        }
        const std::size_t first = v.find(',');
        const std::size_t last = v.rfind(',');
        const std::size_t second = v.rfind(',', last - 1);
        field[0] = v.substr(0, first);
        field[1] = v.substr(first + 1, second - first - 1);
        field[2] = v.substr(second + 1, last - second - 1);
        field[3] = v.substr(last + 1);
        count = 4;
    }
};

// "%MET=": dry, wet and humidity are each read when a comma follows them, the
// pressure when any text follows the third comma.
void ReadMetValues(const char* value, float out[4], bool read[4])
{
    const Fields f(value);
    for (int i = 0; i < 4; ++i) {
        read[i] = false;
        const bool present = i < 3 ? f.Has(i + 1) : (f.Has(3) && !f.field[3].empty());
        double v = 0.0;
        if (present && LeadingDouble(f.field[i], &v)) {
            out[i] = static_cast<float>(v);
            read[i] = true;
        }
    }
}

// "%ANT=": the slant height begins the value; each further value is read when
// the comma before it is present (an empty field is 0).  A field that holds
// no number is read as NaN, the records' mark of a value that was given and
// cannot be taken, so that no user places a mark with it; a number beyond
// single precision is read as an infinity of its sign.
void ReadAntValues(const char* value, float out[5], bool read[5])
{
    const Fields f(value);
    for (int i = 0; i < 5; ++i) {
        read[i] = f.Has(i);
        if (!read[i]) continue;
        double v = 0.0;
        if (!LeadingDouble(f.field[i], &v)) {
            out[i] = std::numeric_limits<float>::quiet_NaN();
        } else if (std::fabs(v) > std::numeric_limits<float>::max()) {
            const float inf = std::numeric_limits<float>::infinity();
            out[i] = v < 0.0 ? -inf : inf;
        } else {
            out[i] = static_cast<float>(v);
        }
    }
}

void ApplyAnt(const char* value, DFileRecord& r)
{
    float v[5] = {r.slantHeight, r.antennaRadius, r.verticalHeight, r.eccentricity, r.eccentricityAzimuth};
    bool read[5];
    ReadAntValues(value, v, read);
    r.slantHeight = v[0];
    r.antennaRadius = v[1];
    r.verticalHeight = v[2];
    r.eccentricity = v[3];
    r.eccentricityAzimuth = v[4];
}

void ApplyMet(const char* value, DFileRecord& r)
{
    float v[4] = {r.dryTemperature, r.wetTemperature, r.humidity, r.pressure};
    bool read[4];
    ReadMetValues(value, v, read);
    r.dryTemperature = v[0];
    r.wetTemperature = v[1];
    r.humidity = v[2];
    r.pressure = v[3];
}

// "%FTR=": kind, then (with a third field) site name and description, then
// (with a fourth) the value.  Returns the number of fields present.
int ApplyFtr(const char* value, DFileRecord& r)
{
    const Fields f(value);
    int32_t kind = 0;
    if (LeadingInt(f.field[0], &kind)) {
        r.kind = r.kindCopy1 = r.kindCopy2 = kind;
    }
    if (f.Has(2)) {
        char name[DFileReaderBase::kTextSize];
        CopyText(name, sizeof name, f.field[1]);
        r.site.Assign(name);
        CopyText(r.siteName, sizeof r.siteName, f.field[1]);
        CopyText(r.description, sizeof r.description, f.field[2]);
    }
    if (f.Has(3)) {
        double v = 0.0;
        if (LeadingDouble(f.field[3], &v)) r.ftrValue = static_cast<float>(v);
    }
    return f.count;
}

void ApplyInb(const char* value, DFileRecord& r)
{
    r.inbCode.Assign(value);
    r.hasInbCode = true;
}

// "%ANI=" and "%OPR=": the first field to the first comma (or the whole
// value), the second to a further comma (or the rest).  A second field that
// is not there leaves its text alone.
void ReadTwoTexts(const char* value, char* first, char* second, int size)
{
    const Fields f(value);
    CopyText(first, size, f.field[0]);
    if (f.Has(1)) CopyText(second, size, f.field[1]);
}

// ---- header parts set by tag lines ----
// The texts are emptied first: a second field that is not there leaves none of
// an earlier line's.

void SetAntennaId(const char* value, ObsHeader& h)
{
    h.antennaType[0] = h.antennaNumber[0] = '\0';
    ReadTwoTexts(value, h.antennaType, h.antennaNumber, ObsHeader::kTextSize);
    h.flags |= ObsHeader::kAntennaId;
}

void SetObserver(const char* value, ObsHeader& h)
{
    h.operatorCode[0] = h.observer[0] = '\0';
    ReadTwoTexts(value, h.operatorCode, h.observer, ObsHeader::kTextSize);
    h.flags |= ObsHeader::kObserver;
}

void SetReceiver(const DFileReaderBase& d, ObsHeader& h)
{
    StrCopyN(h.receiverType, d.ridType, ObsHeader::kTextSize);
    StrCopyN(h.receiverVersion, d.ridVersion, ObsHeader::kTextSize);
    StrCopyN(h.receiverOptions, d.ridOptions, ObsHeader::kTextSize);
    h.flags |= ObsHeader::kReceiver;
}

// "%MET=": the header takes every value, fields not read at their defaults
// (the wet temperature at the record's); the record keeps those read.
void SetMeteo(const char* value, ObsHeader& h, DFileRecord& r)
{
    float values[4] = {kDefaultDry, r.wetTemperature, kDefaultHumidity, kDefaultPressure};
    bool read[4];
    ReadMetValues(value, values, read);
    h.temperature = values[0];
    h.humidity = values[2];
    h.pressure = values[3];
    h.flags |= ObsHeader::kMeteo;
    float* mine[4] = {&r.dryTemperature, &r.wetTemperature, &r.humidity, &r.pressure};
    for (int i = 0; i < 4; ++i) {
        if (read[i]) *mine[i] = values[i];
    }
}

// Stores the trimmed text (at most size - 1 characters) and returns it.
const char* StoreTrimmed(char* dst, int size, const char* src)
{
    if (src == nullptr) src = "";
    int b = 0;
    int e = 0;
    GetTrimmedRange(src, &b, &e);
    const int n = std::min(e - b, size - 1);
    StrCopyN(dst, src + b, n + 1);
    return dst;
}

} // namespace

// ---------------------------------------------------------------- DFileRecord

DFileRecord::DFileRecord() { Reset(); }

void DFileRecord::Reset()
{
    kind = kMoving;
    site.Assign("????");
    hasInbCode = false;
    inbCode.Assign("????");
    siteName[0] = '\0';
    description[0] = '\0';
    comment[0] = '\0';
    ftrValue = 0.0f;
    slantHeight = antennaRadius = verticalHeight = eccentricity = eccentricityAzimuth = 0.0f;
    userIndex = -1;
}

// ------------------------------------------------------------ DFileReaderBase

DFileReaderBase::DFileReaderBase() { ClearHeader(); }

DFileReaderBase::~DFileReaderBase() = default;

bool DFileReaderBase::Rewind() { return false; }
bool DFileReaderBase::ReadNextRecord() { return false; }
bool DFileReaderBase::FindRecordAt(const GpsTime&) { return false; }

void DFileReaderBase::ClearHeader()
{
    ridType[0] = ridVersion[0] = ridOptions[0] = ridSerial[0] = '\0';
    aniType[0] = aniNumber[0] = oprCode[0] = oprObserver[0] = '\0';
}

// ---------------------------------------------------------------- DFileReader

DFileReader::DFileReader() { Reset(); }

DFileReader::DFileReader(const char* name)
{
    Reset();
    if (!SetFileName(name)) {
        version_ = 0;
        return;
    }
    file_.OpenRead(fileName_.c_str(), BufferedFile::kModeRead);
    Reset();
    version_ = file_.IsOpen() ? ReadVersion() : 0;
}

DFileReader::~DFileReader() { Close(); }

bool DFileReader::SetFileName(const char* name)
{
    fileName_ = name != nullptr ? name : "";
    return name != nullptr;
}

int DFileReader::Open(const char* name)
{
    if (!SetFileName(name)) {
        file_.Close();
        Reset();
        version_ = 0;
        return 0;
    }
    return Reopen();
}

int DFileReader::Reopen()
{
    if (file_.IsOpen()) file_.Close();
    if (!fileName_.empty()) file_.OpenRead(fileName_.c_str(), BufferedFile::kModeRead);
    Reset();
    if (!file_.IsOpen()) {
        version_ = 0;
        return 0;
    }
    return ReadVersion();
}

void DFileReader::Reset()
{
    current.start = GpsTime();
    current.end = GpsTime();
    version_ = -1;
    recordPos_ = 0;
    nextRecordPos_ = 0;
    current.dryTemperature = kDefaultDry;
    current.wetTemperature = kDefaultWet;
    current.humidity = kDefaultHumidity;
    current.pressure = kDefaultPressure;
    current.Reset();
}

void DFileReader::Close()
{
    file_.Close();
    if (writeHandle_ != plat::kInvalidHandle) {
        plat::Close(writeHandle_);
        writeHandle_ = plat::kInvalidHandle;
    }
}

bool DFileReader::NextLine(int32_t* lineStart)
{
    if (!file_.IsOpen() || file_.flags != 0) return false;
    *lineStart = file_.position;
    file_.ReadLine(line_, sizeof line_, '\n');
    if (file_.flags & (BufferedFile::kIoError | BufferedFile::kOpenFailed)) return false;
    if ((file_.flags & BufferedFile::kEof) && file_.lastCount == 0) return false;
    const std::size_t n = std::strlen(line_);
    if (n > 0 && line_[n - 1] == '\r') line_[n - 1] = '\0';
    return true;
}

void DFileReader::Restore()
{
    file_.flags = 0;
    file_.position = recordPos_;
}

bool DFileReader::RidLineSerial(const char* value, char* serial) const
{
    const RidFields f(value);
    if (f.count < 4) return false;
    CopyText(serial, kTextSize, f.field[3]);
    if (serial[0] == '\0') {
        // An empty serial stands for the D-file's own name.
        const std::string own = plat::FileNameOf(fileName_);
        CopyField(serial, kTextSize, own);
    }
    return true;
}

void DFileReader::ReadRidTexts(const char* value, bool emptyFirst, bool ownNameForEmptySerial)
{
    if (emptyFirst) ridType[0] = ridVersion[0] = ridOptions[0] = ridSerial[0] = '\0';
    const RidFields f(value);
    char* targets[4] = {ridType, ridVersion, ridOptions, ridSerial};
    for (int i = 0; i < f.count; ++i) CopyText(targets[i], kTextSize, f.field[i]);
    if (ownNameForEmptySerial && f.count == 4 && ridSerial[0] == '\0') {
        const std::string own = plat::FileNameOf(fileName_);
        CopyField(ridSerial, kTextSize, own);
    }
}

template <class OnTag>
void DFileReader::WalkHeaderTags(OnTag onTag)
{
    static constexpr const char* kTags[] = {"%RID=", "%ANI=", "%OPR=", "%MET="};
    file_.flags = 0;
    file_.position = 0;
    int32_t lineStart = 0;
    while (NextLine(&lineStart)) {
        if (std::strchr(line_, '%') == nullptr) continue;
        if (const char* v = TagValue(line_, "%VER=")) {
            if (!onTag("%VER=", v)) break;
        }
        const char* value = nullptr;
        const char* tag = nullptr;
        for (const char* t : kTags) {
            if ((value = TagValue(line_, t)) != nullptr) {
                tag = t;
                break;
            }
        }
        if (tag != nullptr && !onTag(tag, value)) break;
    }
    file_.flags = 0;
    file_.position = 0;
}

int DFileReader::ReadVersion()
{
    if (version_ != -1) return version_;
    if (!file_.IsOpen()) {
        version_ = 0;
        return 0;
    }
    bool ridSeen = false;
    bool aniSeen = false;
    bool oprSeen = false;
    bool metSeen = false;
    WalkHeaderTags([&](std::string_view tag, const char* v) {
        if (tag == "%VER=") {
            int32_t ver = 0;
            if (version_ <= 0 && LeadingInt(v, &ver)) version_ = ver;
        } else if (tag == "%RID=" && !ridSeen) {
            ridSeen = true;
            ReadRidTexts(v, false, true);
        } else if (tag == "%ANI=" && !aniSeen) {
            aniSeen = true;
            ReadTwoTexts(v, aniType, aniNumber, kTextSize);
        } else if (tag == "%OPR=" && !oprSeen) {
            oprSeen = true;
            ReadTwoTexts(v, oprCode, oprObserver, kTextSize);
        } else if (tag == "%MET=" && !metSeen) {
            metSeen = true;
            ApplyMet(v, current);
        }
        return true;
    });
    if (!ridSeen) version_ = 0;
    return version_;
}

bool DFileReader::Rewind()
{
    file_.flags = 0;
    file_.position = 0;
    nextRecordPos_ = 0;
    recordPos_ = 0;
    current.start = GpsTime();
    current.end = GpsTime();
    if (version_ != 0) version_ = -1;
    current.dryTemperature = kDefaultDry;
    current.wetTemperature = kDefaultWet;
    current.humidity = kDefaultHumidity;
    current.pressure = kDefaultPressure;
    version_ = ReadVersion();
    ReadNextRecord();
    return true;
}

template <class OnLine>
bool DFileReader::WalkRecordLines(bool byChange, OnLine onLine)
{
    char lineSerial[kTextSize];
    std::memcpy(lineSerial, ridSerial, sizeof lineSerial);
    // Change reading stays with the receiver the header matched, through all
    // of its sections; occupation reading takes each section in file order.
    char own[kTextSize];
    std::memcpy(own, ridSerial, sizeof own);
    if (own[0] == '\0') CopyField(own, kTextSize, plat::FileNameOf(fileName_));
    bool inOwn = true;
    current.end = GpsTime();
    file_.flags = 0;
    file_.position = recordPos_;
    bool otherSeen = false;
    int32_t lineStart = 0;
    GpsTime t;
    while (NextLine(&lineStart)) {
        const char* rid = TagValue(line_, "%RID=");
        char serial[kTextSize];
        if (rid && RidLineSerial(rid, serial)) {
            if (byChange) {
                inOwn = SameSerial(serial, own);
                continue;
            }
            std::memcpy(lineSerial, serial, sizeof lineSerial);
            if (lineStart == recordPos_) {
                // The record begins a receiver's section.
                std::memcpy(ridSerial, lineSerial, sizeof lineSerial);
            } else if (!SameSerial(lineSerial, ridSerial) && !otherSeen) {
                nextRecordPos_ = lineStart;
                otherSeen = true;
            }
            continue;
        }
        if (byChange ? !inOwn : !SameSerial(lineSerial, ridSerial)) continue;
        const bool timeLine = ParseTimeLine(line_, &t);
        if (timeLine) {
            current.end = t;
            if (!otherSeen) nextRecordPos_ = lineStart;
        }
        if (onLine(timeLine ? &t : nullptr)) {
            Restore();
            return true;
        }
    }
    if (!otherSeen) nextRecordPos_ = -1;
    Restore();
    return false;
}

bool DFileReader::FindRecordEnd()
{
    bool timeSeen = false;
    bool ftrSeen = false;
    bool endFound = false;
    return WalkRecordLines(false, [&](const GpsTime* time) {
        if (time != nullptr) {
            endFound = ftrSeen;
            timeSeen = true;
        } else if (TagValue(line_, "%FTR=")) {
            if (endFound) return true;
            if (timeSeen) {
                ftrSeen = true;
                current.start = current.end;
            }
        }
        return false;
    });
}

bool DFileReader::BeginNextRecord(bool byChange)
{
    current.Reset();
    if (version_ == 0 || nextRecordPos_ == -1) return false;
    recordPos_ = nextRecordPos_;
    if (current.end.IsValid()) current.start = current.end;
    if (!(byChange ? FindNextChange() : FindRecordEnd())) current.end = GpsTime();
    // Records always move forwards; anything else would read one record forever.
    if (nextRecordPos_ != -1 && nextRecordPos_ <= recordPos_) nextRecordPos_ = -1;
    return true;
}

bool DFileReader::ReadNextRecord()
{
    if (!BeginNextRecord(false)) return false;

    int32_t lineStart = 0;
    while (NextLine(&lineStart)) {
        const bool atNext = nextRecordPos_ != 0 && lineStart == nextRecordPos_;
        if (std::strchr(line_, '%') == nullptr) {
            // Time lines (and text that is no tag line) are passed over; the
            // next record begins at a time line.
            if (atNext) break;
            continue;
        }
        if (const char* v = TagValue(line_, "%FTR=")) {
            ApplyFtr(v, current);
        } else if (const char* v = TagValue(line_, "%INB=")) {
            ApplyInb(v, current);
        } else if (const char* v = TagValue(line_, "%RID=")) {
            if (atNext) break;
            ReadRidTexts(v, false, true);
        } else if (const char* v = TagValue(line_, "%ANI=")) {
            ReadTwoTexts(v, aniType, aniNumber, kTextSize);
        } else if (const char* v = TagValue(line_, "%OPR=")) {
            ReadTwoTexts(v, oprCode, oprObserver, kTextSize);
        } else if (const char* v = TagValue(line_, "%ANT=")) {
            ApplyAnt(v, current);
        } else if (const char* v = TagValue(line_, "%MET=")) {
            ApplyMet(v, current);
        } else if (const char* v = TagValue(line_, "%CMT=")) {
            CopyText(current.comment, sizeof current.comment, v);
        }
    }
    return true;
}

bool DFileReader::FindRecordAt(const GpsTime& t)
{
    auto inside = [&] { return current.start <= t && t < current.end; };
    // Reads on from the current record; 1 found, 0 not found (a record
    // without end), -1 no more records.
    auto readOn = [&]() -> int {
        while (ReadNextRecord()) {
            if (!current.end.IsValid()) return 0;
            if (inside()) return 1;
        }
        return -1;
    };
    if (current.start.IsValid() && current.end.IsValid()) {
        if (inside()) return true;
        if (t >= current.end) {
            const int r = readOn();
            if (r >= 0) return r == 1;
        }
    }
    Rewind();
    if (!current.end.IsValid()) return false;
    if (inside()) return true;
    if (t < current.end) return false;
    return readOn() == 1;
}

bool DFileReader::OpenForHeader(const char* name, ObsHeader& header)
{
    if (file_.IsOpen()) file_.Close();
    if (!SetFileName(name) || !file_.OpenRead(fileName_.c_str(), BufferedFile::kModeRead).IsOpen()) {
        file_.Close();
        version_ = 0;
        return false;
    }
    Reset();
    nextRecordPos_ = 0;
    recordPos_ = 0;
    current.start = GpsTime();
    current.end = GpsTime();

    const bool bySerial = (header.flags & ObsHeader::kReceiver) != 0;
    bool matched = false;
    bool aniSeen = false;
    bool oprSeen = false;
    bool metSeen = false;
    WalkHeaderTags([&](std::string_view tag, const char* v) {
        if (tag == "%VER=") {
            int32_t ver = 0;
            if (version_ <= 0 && LeadingInt(v, &ver)) version_ = ver;
        } else if (tag == "%RID=") {
            // Read into a scratch copy: the texts of the matched receiver stay
            // in ridType.. so that change reading follows that receiver, not
            // the one whose section ended the search.
            char saved[4][kTextSize];
            std::memcpy(saved[0], ridType, kTextSize);
            std::memcpy(saved[1], ridVersion, kTextSize);
            std::memcpy(saved[2], ridOptions, kTextSize);
            std::memcpy(saved[3], ridSerial, kTextSize);
            ReadRidTexts(v, true, false);
            const bool differs = ridSerial[0] != '\0' && !SameSerial(ridSerial, header.receiverNumber);
            bool take = false;
            bool stop = false;
            if (!matched) {
                if (!(differs && bySerial)) {
                    matched = true;
                    take = true;
                }
            } else if (differs) {
                stop = true;
            } else {
                take = true;
            }
            if (take) {
                SetReceiver(*this, header);
            } else if (matched) {
                std::memcpy(ridType, saved[0], kTextSize);
                std::memcpy(ridVersion, saved[1], kTextSize);
                std::memcpy(ridOptions, saved[2], kTextSize);
                std::memcpy(ridSerial, saved[3], kTextSize);
            }
            if (stop) return false;
        } else if (tag == "%ANI=") {
            if (matched && !aniSeen) {
                aniSeen = true;
                SetAntennaId(v, header);
            }
        } else if (tag == "%OPR=") {
            if (matched && !oprSeen) {
                oprSeen = true;
                SetObserver(v, header);
            }
        } else if (tag == "%MET=") {
            if (matched && !metSeen) {
                metSeen = true;
                SetMeteo(v, header, current);
            }
        }
        return true;
    });
    if (!matched) version_ = 0;
    return version_ != 0;
}

bool DFileReader::FindNextChange()
{
    int timesSeen = 0;
    return WalkRecordLines(true, [&](const GpsTime* time) {
        if (time == nullptr) return false;
        if (++timesSeen == 1) {
            current.start = *time;
            return false;
        }
        return true;
    });
}

bool DFileReader::ReadNextChange(ObsHeader& changes)
{
    if (!BeginNextRecord(true)) return false;

    bool matching = ridSerial[0] == '\0' || SameSerial(ridSerial, changes.receiverNumber);
    int32_t lineStart = 0;
    GpsTime t;
    while (NextLine(&lineStart)) {
        const bool atNext = nextRecordPos_ != 0 && lineStart == nextRecordPos_;
        if (std::strchr(line_, '%') == nullptr) {
            if (!ParseTimeLine(line_, &t)) continue;   // no valid time: plays no part
            if (atNext) break;
            if (!matching) continue;                   // another receiver's time
            changes.firstEpochWeek = current.start.GetWeek();
            changes.firstEpochSeconds = current.start.GetSecOfWeek();
            changes.flags |= ObsHeader::kFirstEpoch;
            continue;
        }
        if (const char* v = TagValue(line_, "%FTR=")) {
            if (!matching) continue;
            changes.markerKind = 0;
            changes.markerName[0] = changes.markerNumber[0] = '\0';
            changes.interval = 0.0f;
            changes.flags |= ObsHeader::kMarker;
            const int n = ApplyFtr(v, current);
            changes.markerKind = current.kind;
            if (n >= 3) {
                StrCopyN(changes.markerName, current.siteName, ObsHeader::kTextSize);
                StrCopyN(changes.markerNumber, current.description, ObsHeader::kTextSize);
            }
            if (n >= 4) changes.interval = current.ftrValue;
        } else if (const char* v = TagValue(line_, "%INB=")) {
            if (!matching) continue;
            changes.siteText[0] = '\0';
            changes.flags |= ObsHeader::kSiteText;
            ApplyInb(v, current);
            StrCopyN(changes.siteText, current.inbCode.chars, 5);
        } else if (const char* v = TagValue(line_, "%RID=")) {
            if (atNext) break;
            // Another receiver's line leaves the texts of this one: the next
            // record's walk follows ridSerial.
            char saved[4][kTextSize];
            char* texts[4] = {ridType, ridVersion, ridOptions, ridSerial};
            for (int i = 0; i < 4; ++i) std::memcpy(saved[i], texts[i], kTextSize);
            ReadRidTexts(v, true, false);
            const bool sameReceiver = ridSerial[0] == '\0' || SameSerial(ridSerial, changes.receiverNumber);
            if (!sameReceiver) {
                for (int i = 0; i < 4; ++i) std::memcpy(texts[i], saved[i], kTextSize);
                matching = false;
                continue;
            }
            matching = true;
            SetReceiver(*this, changes);
        } else if (const char* v = TagValue(line_, "%ANI=")) {
            if (!matching) continue;
            SetAntennaId(v, changes);
        } else if (const char* v = TagValue(line_, "%OPR=")) {
            if (!matching) continue;
            SetObserver(v, changes);
        } else if (const char* v = TagValue(line_, "%ANT=")) {
            if (!matching) continue;
            float values[5] = {0, 0, 0, 0, 0};
            bool read[5];
            ReadAntValues(v, values, read);
            changes.slantHeight = values[0];
            changes.antennaRadius = values[1];
            changes.verticalHeight = values[2];
            changes.eccentricity = values[3];
            changes.eccentricityAzimuth = values[4];
            changes.flags |= ObsHeader::kAntenna;
            float* mine[5] = {&current.slantHeight, &current.antennaRadius, &current.verticalHeight,
                              &current.eccentricity, &current.eccentricityAzimuth};
            for (int i = 0; i < 5; ++i) {
                if (read[i]) *mine[i] = values[i];
            }
        } else if (const char* v = TagValue(line_, "%MET=")) {
            if (!matching) continue;
            SetMeteo(v, changes, current);
        } else if (const char* v = TagValue(line_, "%CMT=")) {
            if (!matching) continue;
            CopyText(changes.comments[0], ObsHeader::kTextSize, v);
            changes.flags |= ObsHeader::kComments;
            CopyText(current.comment, sizeof current.comment, v);
        }
    }
    return true;
}

// -------------------------------------------------------------------- writing

bool DFileReader::WriteLine(const char* text)
{
    if (writeHandle_ == plat::kInvalidHandle || writeError_) return false;
    // A reader takes 255 characters as a line; a longer one would come back
    // as two, and its rest could read as a line of its own.
    std::string out(text, std::min<std::size_t>(std::strlen(text), kLineSize - 1));
    out += "\r\n";
    const int64_t n = static_cast<int64_t>(out.size());
    if (plat::Write(writeHandle_, out.data(), n) != n) {
        writeError_ = true;
        return false;
    }
    return true;
}

bool DFileReader::Create(const char* name, const ObsHeader& header)
{
    if (writeHandle_ != plat::kInvalidHandle) {
        plat::Close(writeHandle_);
        writeHandle_ = plat::kInvalidHandle;
    }
    writeError_ = false;
    if (name == nullptr || name[0] == '\0') return false;
    writeHandle_ = plat::OpenWrite(name, false);
    if (writeHandle_ == plat::kInvalidHandle) return false;

    bool ok = WriteLine("%VER=1");
    ok = WriteRidLine(header.receiverType, header.receiverVersion, header.receiverOptions, header.receiverNumber) && ok;
    ok = WriteTimeLine(header.firstEpochWeek, header.firstEpochSeconds) && ok;
    const bool sameText = std::strcmp(header.markerNumber, header.markerName) == 0;
    ok = WriteFtrLine(header.markerKind, header.markerName, sameText ? nullptr : header.markerNumber) && ok;
    current.start = GpsTime(header.firstEpochWeek, header.firstEpochSeconds);
    current.kind = header.markerKind;
    current.site.Assign(header.markerName);
    if (header.flags & ObsHeader::kAntennaId) {
        ok = WriteAniLine(header.antennaType, header.antennaNumber) && ok;
    }
    if (header.flags & ObsHeader::kAntenna) {
        ok = WriteAntLine(header.slantHeight, header.antennaRadius, header.verticalHeight, header.eccentricity,
                          header.eccentricityAzimuth) && ok;
    }
    // The observer has its place in the operator line (the agency has none).
    if ((header.flags & ObsHeader::kObserver) && (header.operatorCode[0] != '\0' || header.observer[0] != '\0')) {
        ok = WriteOprLine(header.operatorCode, header.observer) && ok;
    }
    if (!ok) {
        // The file is incomplete: give up on it rather than append to it.
        plat::Close(writeHandle_);
        writeHandle_ = plat::kInvalidHandle;
        writeError_ = true;
        return false;
    }
    return true;
}

bool DFileReader::WriteChange(const ObsHeader& header)
{
    if (writeHandle_ == plat::kInvalidHandle) return true;
    const GpsTime t(header.firstEpochWeek, header.firstEpochSeconds);
    if (t == current.start && header.markerKind == current.kind) return true;
    if (header.flags & ObsHeader::kFirstEpoch) WriteTimeLine(header.firstEpochWeek, header.firstEpochSeconds);
    if (header.flags & ObsHeader::kMarker) {
        const bool sameText = std::strcmp(header.markerNumber, header.markerName) == 0;
        WriteFtrLine(header.markerKind, header.markerName, sameText ? nullptr : header.markerNumber);
    }
    if (header.flags & ObsHeader::kAntennaId) WriteAniLine(header.antennaType, header.antennaNumber);
    if (header.flags & ObsHeader::kAntenna) {
        WriteAntLine(header.slantHeight, header.antennaRadius, header.verticalHeight, header.eccentricity,
                     header.eccentricityAzimuth);
    }
    return !writeError_;
}

bool DFileReader::WriteTimeLine(int week, double seconds)
{
    const std::string s = "C " + text::Fixed(seconds, 0, 6) + "," + text::Int(week, 0);
    return WriteLine(s.c_str());
}

bool DFileReader::WriteFtrLine(int kind, const char* name, const char* number)
{
    std::string s = kind == 3 ? "%FTR=3" : (kind != 0 ? "%FTR=1" : "%FTR=0");
    s += ',';
    if (name != nullptr) {
        s += EscapeText(std::string_view(name, std::min<std::size_t>(std::strlen(name), DFileRecord::kSiteNameSize - 1)));
    }
    s += ',';
    if (number != nullptr) s += EscapeText(number);
    return WriteLine(s.c_str());
}

bool DFileReader::WriteRidLine(const char* type, const char* version, const char* options, const char* serial)
{
    StoreTrimmed(ridType, kTextSize, type);
    StoreTrimmed(ridVersion, kTextSize, version);
    StoreTrimmed(ridOptions, kTextSize, options);
    StoreTrimmed(ridSerial, kTextSize, serial);
    const std::string s = "%RID=" + EscapeText(ridType) + "," + EscapeText(ridVersion) + "," +
                          EscapeText(ridOptions) + "," + EscapeText(ridSerial);
    return WriteLine(s.c_str());
}

bool DFileReader::WriteAniLine(const char* type, const char* number)
{
    StoreTrimmed(aniType, kTextSize, type);
    StoreTrimmed(aniNumber, kTextSize, number);
    const std::string s = "%ANI=" + EscapeText(aniType) + "," + EscapeText(aniNumber);
    return WriteLine(s.c_str());
}

bool DFileReader::WriteOprLine(const char* code, const char* observer)
{
    StoreTrimmed(oprCode, kTextSize, code);
    StoreTrimmed(oprObserver, kTextSize, observer);
    const std::string s = "%OPR=" + EscapeText(oprCode) + "," + EscapeText(oprObserver);
    return WriteLine(s.c_str());
}

bool DFileReader::WriteAntLine(double slantHeight, double antennaRadius, double verticalHeight, double eccentricity,
                               double eccentricityAzimuth)
{
    const double v[5] = {slantHeight, antennaRadius, verticalHeight, eccentricity, eccentricityAzimuth};
    std::string s = "%ANT=";
    for (int i = 0; i < 5; ++i) {
        if (i > 0) s += ',';
        s += text::Fixed(v[i], 0, 3);
    }
    return WriteLine(s.c_str());
}

bool DFileReader::WriteMetLine(double dryTemperature, double wetTemperature, double humidity, double pressure)
{
    const double v[4] = {dryTemperature, wetTemperature, humidity, pressure};
    std::string s = "%MET=";
    for (int i = 0; i < 4; ++i) {
        if (i > 0) s += ',';
        s += text::Fixed(v[i], 0, 3);
    }
    return WriteLine(s.c_str());
}

bool DFileReader::WriteCmtLine(const char* text)
{
    // No trailing empty field: the reader takes the rest of the line as the
    // comment, so one would come back with a comma on its end.
    StoreTrimmed(current.comment, DFileRecord::kCommentSize, text);
    const std::string s = "%CMT=" + EscapeText(current.comment, false);
    return WriteLine(s.c_str());
}

// ------------------------------------------------------------ DFileRecordList

namespace {

// Records made by the reader carry a valid end or the invalid time; other
// builders leave the zero time.  Week 0 lies before any receiver's data.
bool EndMissing(const DFileRecord& r) { return r.end.GetWeek() <= 0; }

} // namespace

DFileRecordList::DFileRecordList() : records(64, 64) {}

DFileRecordList::~DFileRecordList()
{
    for (DFileRecord* r : records) delete r;
}

bool DFileRecordList::First()
{
    cursor = 0;
    if (records.Count() == 0) return false;
    current = *records[0];
    return true;
}

bool DFileRecordList::Next()
{
    ++cursor;
    if (cursor < 0 || cursor >= records.Count()) return false;
    current = *records[cursor];
    return true;
}

void DFileRecordList::Insert(DFileRecord* r)
{
    if (r == nullptr) return;
    int32_t i = records.Count() - 1;
    while (i >= 0) {
        if (r->end == r->start) {
            delete r;
            return;
        }
        DFileRecord* item = records[i];
        if (item->end != r->start) {
            if (r->start > item->start) {
                item->end = r->start;
                if (!records.Add(r)) delete r;
                return;
            }
            int32_t j = 0;
            const int32_t n = records.Count();
            while (j < n && !(records[j]->start > r->start)) ++j;
            if (EndMissing(*r) && j != n) r->end = records[j]->start;
            if (j > 0) records[j - 1]->end = r->start;
            if (!records.InsertAt(j, r)) delete r;
            return;
        }
        const bool continues = (item->site.SameChars(r->site) && item->kindCopy1 == r->kindCopy1 &&
                                item->kindCopy2 == r->kindCopy2 && r->kind >= 0) ||
                               (item->kind < 0 && r->kind < 0);
        if (!continues) break;
        r->start = item->start;
        delete item;
        records.RemoveAt(i);
        --i;
    }
    if (!records.Add(r)) delete r;
}

void DFileRecordList::CopyHeader(const DFileReaderBase& other)
{
    if (&other == this) return;
    std::memcpy(ridType, other.ridType, kTextSize);
    std::memcpy(ridVersion, other.ridVersion, kTextSize);
    std::memcpy(ridOptions, other.ridOptions, kTextSize);
    std::memcpy(ridSerial, other.ridSerial, kTextSize);
    std::memcpy(aniType, other.aniType, kTextSize);
    std::memcpy(aniNumber, other.aniNumber, kTextSize);
    std::memcpy(oprCode, other.oprCode, kTextSize);
    std::memcpy(oprObserver, other.oprObserver, kTextSize);
}

void DFileRecordList::AddFromReader(const DFileReaderBase& reader)
{
    CopyHeader(reader);
    current = reader.current;
    Insert(new DFileRecord(reader.current));
}

void DFileRecordList::LinkRecordTimes()
{
    for (int32_t i = records.Count() - 1; i >= 1; --i) {
        if (records[i]->start != records[i - 1]->end) records[i - 1]->end = records[i]->start;
    }
}
