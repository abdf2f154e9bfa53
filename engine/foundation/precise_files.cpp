/*
 * Reads satellite orbit and clock products in three layouts, a fixed-block binary one, SP3 text
 * and RINEX clock text, and serves single samples by epoch index and satellite number. Each
 * reader's ReadHeader has to succeed first: it fills the satellite table, the epoch grid and the
 * byte offsets or index that SeekEpoch and ReadEpoch rely on. The text readers hand the found
 * record from SeekEpoch to ReadEpoch through the shared buffer line_. Header reading also trims a
 * file that breaks off, so the epoch count may be lower than the header states. PreciseFileSet
 * runs this over a list of found files and keeps the accepted readers in time order.
 */
#include "foundation/precise_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/text.h"

namespace {

constexpr double kNoClockMark = 999999.999999;
constexpr int kBinBlock = 18;
// The header takes 44 blocks of 18 bytes, so the first data record starts at byte 792.
constexpr int kBinHeaderBlocks = 44;
constexpr int kSp3MaxListLines = 5;
constexpr long long kSp3dMaxListed = 999;   // the list count's three digits

// SP3 versions c and d carry system letters and are placed by their epoch
// lines' times; a and b by fixed record lengths.
bool EpochsByTime(char version) { return version == 'c' || version == 'd'; }
constexpr int kSp3PerListLine = 17;
// More epochs than any product holds; a header that states more is refused
// rather than indexed.
constexpr long kMaxEpochs = 2000000;

// The tolerance is one unit of the mark's sixth decimal, so a parsed value need not match the
// constant bit for bit.
bool IsNoClockMark(double v) { return std::fabs(v - kNoClockMark) <= 1e-6; }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Writes x, y, z into the caller's vector; false when it has no room.
bool WritePosition(SampleVector& v, double x, double y, double z)
{
    // Room is counted from the offset, not from the start of the buffer: capacity 5 with offset 2
    // leaves exactly the three places needed. Nothing is written when the check fails.
    if (!v.data || v.offset < 0 || v.capacity - v.offset < 3) return false;
    v.data[v.offset] = x;
    v.data[v.offset + 1] = y;
    v.data[v.offset + 2] = z;
    return true;
}

// The first n blank-separated numbers of text from start.
bool ReadFields(std::string_view text, std::size_t start, int n, double* out)
{
    std::size_t i = start;
    for (int k = 0; k < n; ++k) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t b = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // An empty word means the text ran out before n numbers were found. The entries of out
        // filled up to that point keep their new values, so callers must not use out after a false
        // result.
        if (b == i || !text::ParseDouble(text.substr(b, i - b), &out[k])) return false;
    }
    return true;
}

// First blank-delimited word of line from start, at most 39 characters.
void CopyWord(const std::string& line, std::size_t start, char (&out)[40])
{
    // The zero fill supplies the terminator, because the copy loop stops after 39 characters and
    // never writes the last byte.
    std::memset(out, 0, sizeof out);
    std::size_t i = start;
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t n = 0;
    while (i < line.size() && line[i] != ' ' && n + 1 < sizeof out) out[n++] = line[i++];
}

bool DateFromFields(const double f[6], GpsTime* t)
{
    // Year to minute must be whole numbers of modest size before they are cast to int. NaN fails
    // the comparison with its own floor and infinity fails the size limit; the seconds may have a
    // fraction and are checked for finiteness in ProductDateToGpsTime.
    for (int k = 0; k < 5; ++k)
        if (f[k] != std::floor(f[k]) || std::fabs(f[k]) > 1e5) return false;
    return ProductDateToGpsTime(static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]),
                                static_cast<int>(f[3]), static_cast<int>(f[4]), f[5], t);
}

} // namespace

bool ProductDateToGpsTime(int year, int month, int day, int hour, int minute, double second, GpsTime* out)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static const int kBefore[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                       {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    // The year range lets the day count below use the plain four-year leap rule. Within it only
    // 1900 breaks that rule, and 1900 ends in a negative day number, which is refused.
    if (year < 1900 || year > 2099 || month < 1 || month > 12) return false;
    const int monthDays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    // Day 0 is accepted and counts as the day before the first of the month.
    if (day < 0 || day > monthDays || !std::isfinite(second)) return false;
    // Days since 6 January 1980, the start of GPS week 0. The table adds the current year's leap
    // day and (year - 1901) / 4 those of earlier years. For 6 January 1980: 6 + 0 + 722700 + 19 -
    // 722725 = 0. For 1 January 2000: 1 + 0 + 730000 + 24 - 722725 = 7300, which is week 1042, day
    // 6.
    const long d = day + kBefore[year % 4 == 0 ? 1 : 0][month - 1] + 365L * year + (year - 1901) / 4 - 722725;
    // Before the GPS epoch there is no valid week.
    if (d < 0) return false;
    double s = hour * 3600.0 + minute * 60.0 + second;
    // Rounds to the whole second, so 59.7 becomes 60. Header times and epoch line times both pass
    // through here and therefore compare on the same whole-second basis.
    s = std::trunc((s * (1.0 / 86400.0)) * 86400.0 + 0.5);
    if (s < 0 || s > 10 * 86400.0) return false;
    *out = GpsTime(static_cast<int>(d / 7), s + 86400.0 * static_cast<double>(d % 7));
    return true;
}

// ---------------------------------------------------------------- common

int PreciseFile::IndexOfEpoch(const GpsTime& t) const
{
    // Without a spacing there is a single epoch, which matches only within a millisecond.
    if (interval <= 0.0) return std::fabs(t - firstEpoch) < 1e-3 ? 0 : -1;
    // The cast below truncates toward zero, so a time between two epochs gives the earlier one,
    // and a time less than one interval before the first epoch gives 0. The result is not limited
    // to epochCount; the caller has to check the range. The 2e9 bound keeps the value within int.
    const double i = (t - firstEpoch) / interval;
    if (!std::isfinite(i) || std::fabs(i) > 2e9) return -1;
    return static_cast<int>(i);
}

bool PreciseFile::IsBefore(const PreciseFile& other) const
{
    // Orders by start time; of two files that start together, the one reaching further comes
    // first. Files with equal spans are not before each other, so PreciseFileSet leaves them in
    // the order they were found.
    return firstEpoch < other.firstEpoch || (firstEpoch == other.firstEpoch && lastEpoch > other.lastEpoch);
}

bool PreciseFile::SameSpan(const PreciseFile& other) const
{
    return firstEpoch == other.firstEpoch && lastEpoch == other.lastEpoch;
}

int PreciseFile::FileSlot(int number) const
{
    // The table holds the list position plus one, so a zeroed entry means the satellite is absent
    // and comes out as -1.
    if (number < 1 || number > kProductTableSize) return -1;
    return fileSlot_[number] - 1;
}

void PreciseFile::ClearSatellites()
{
    satellites.Clear();
    std::fill(std::begin(fileSlot_), std::end(fileSlot_), 0);
    satelliteCount = listedCount = skippedSatellites = 0;
}

void PreciseFile::AddListed(int number, int position)
{
    // An entry that cannot be served, because it is out of range, repeated or beyond the list's
    // capacity, is only counted. The caller still advances its position for it, since its records
    // take up space in the file: if the second of three entries is skipped, the third keeps
    // position 2.
    if (number < 1 || number > kProductTableSize || satellites.Contains(number) ||
        satellites.count >= satellites.size) {
        ++skippedSatellites;
        return;
    }
    satellites.Add(number);
    fileSlot_[number] = position + 1;
    satelliteCount = satellites.count;
}

// ---------------------------------------------------------------- binary orbits

int BinOrbitFile::ReadHeader()
{
    recordLength = kBinBlock;
    const long size = GetSize();
    // The size is tested before the file is opened: it must be a whole number of blocks and at
    // least cover the header.
    if (size < 0 || size % kBinBlock != 0 || size < kBinBlock * kBinHeaderBlocks) return kPreciseNotThisFormat;
    if (!isOpen && !Open()) return kPreciseCannotOpen;
    const long here = Tell();
    uint8_t h[kBinBlock * kBinHeaderBlocks];
    const bool got = Rewind() && std::fread(h, 1, sizeof h, fp) == sizeof h;
    // The file position is put back before the outcome of the read is looked at, so a failed read
    // restores it too.
    Seek(here);
    if (!got) return kPreciseReadFailed;
    GpsTime first;
    if (!ProductDateToGpsTime(le::Get<uint16_t>(h), h[2], h[3], h[4], h[5], le::Get<double>(h + 6), &first))
        return kPreciseReadFailed;
    const int32_t epochs = le::Get<int32_t>(h + 14);
    const double step = le::Get<double>(h + 46);
    // The count is read as a signed byte, so a stored value above 127 turns negative and is
    // refused below. This also keeps the satellite list inside the header buffer, ending at index
    // 198 at the latest.
    const int n = static_cast<int8_t>(h[66]);
    if (n < 1 || epochs < 1 || !std::isfinite(step) || (epochs > 1 && step <= 0.0)) return kPreciseReadFailed;
    // The size must match the stated counts exactly, which rules out cut or padded files: 2
    // satellites and 3 epochs need 18 * (2 * 3 + 44) = 900 bytes. The product is formed in 64 bits
    // because the epoch count comes unchecked from the file.
    if (static_cast<long long>(size) != static_cast<long long>(kBinBlock) * (static_cast<long long>(n) * epochs + kBinHeaderBlocks))
        return kPreciseReadFailed;
    // The satellite table and epoch grid change only from here on, once the checks have passed, so
    // a refused header leaves their earlier values in place.
    ClearSatellites();
    for (int s = 0; s < n; ++s) AddListed(static_cast<int8_t>(h[72 + s]), s);
    listedCount = n;
    epochCount = epochs;
    interval = step;
    firstEpoch = first;
    lastEpoch = first + (epochs - 1) * step;
    dataOffset = kBinBlock * kBinHeaderBlocks;
    hasClock = true;
    return kPreciseOk;
}

bool BinOrbitFile::SeekEpoch(int epochIndex, int slot)
{
    // Here slot is the satellite's position in the file's list, unlike the text readers, whose
    // SeekEpoch takes the satellite number. A negative slot seeks to the start of the epoch.
    if (!isOpen || epochIndex < 0 || epochIndex >= epochCount || slot >= listedCount) return false;
    // Skips whole epochs first, then the satellites ahead in the epoch. With 2 listed satellites
    // and one line each, epoch 1 and slot 1 give 792 + 18 * 2 + 18 = 846. Listed satellites are
    // counted, not only the accepted ones, as skipped ones occupy records too.
    const long long offset = dataOffset + static_cast<long long>(recordLength) * listedCount * linesPerSatellite * epochIndex +
                             (slot >= 0 ? static_cast<long long>(recordLength) * linesPerSatellite * slot : 0);
    return Seek(static_cast<long>(offset));
}

int BinOrbitFile::ReadEpoch(int epochIndex, int number, PreciseSample* out)
{
    const int slot = FileSlot(number);
    if (slot < 0) return kPreciseNoSatellite;
    uint8_t r[kBinBlock];
    if (!out || !SeekEpoch(epochIndex, slot) || std::fread(r, 1, sizeof r, fp) != sizeof r) return kPreciseReadFailed;
    // A nonzero value in either of the first two bytes refuses the record before out is touched.
    if (r[0] != 0 || r[1] != 0) return kPreciseBadFlag;
    // Coordinates are stored as integers in steps of 0.05 and the clock in steps of 0.0001, so a
    // raw coordinate of 200 becomes 10.0.
    if (!WritePosition(out->position, 0.05 * le::Get<int32_t>(r + 2), 0.05 * le::Get<int32_t>(r + 6),
                       0.05 * le::Get<int32_t>(r + 10)))
        return kPreciseReadFailed;
    out->clock = hasClock ? 0.0001 * le::Get<int32_t>(r + 14) : 0.0;
    return kPreciseOk;
}

// ---------------------------------------------------------------- SP3

bool IsSp3FirstLine(const std::string& line)
{
    return line.size() >= 2 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'd';
}

bool IsRinexClockFirstLine(const std::string& line)
{
    // The type letter is accepted in either of two neighbouring columns, because its place differs
    // between the narrow and wide header layouts.
    const bool typeC = (line.size() > 20 && line[20] == 'C') || (line.size() > 21 && line[21] == 'C');
    return typeC && line.find("RINEX VERSION / TYPE") != std::string::npos;
}

int Sp3File::ReadHeader()
{
    if (!isOpen && !Open()) return kPreciseCannotOpen;
    const long here = Tell();
    std::string l1, l2;
    if (!Rewind() || !ReadLine(l1)) return kPreciseReadFailed;
    if (!IsSp3FirstLine(l1)) return kPreciseNotThisFormat;
    version = l1[1];
    // A velocity file gives each satellite a position line and a velocity line, which doubles the
    // stride that SeekEpoch uses for versions a and b.
    linesPerSatellite = (l1.size() > 2 && l1[2] == 'V') ? 2 : 1;
    if (l1.size() < 34) return kPreciseReadFailed;
    bool ok[6];
    const long long y = text::ReadInt(l1, 3, 4, &ok[0]), mo = text::ReadInt(l1, 8, 2, &ok[1]),
                    d = text::ReadInt(l1, 11, 2, &ok[2]), h = text::ReadInt(l1, 14, 2, &ok[3]),
                    mi = text::ReadInt(l1, 17, 2, &ok[4]);
    const double sec = text::ReadDouble(l1, 20, 11, &ok[5]);
    GpsTime first;
    if (!std::all_of(ok, ok + 6, [](bool b) { return b; }) ||
        !ProductDateToGpsTime(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h),
                              static_cast<int>(mi), sec, &first))
        return kPreciseReadFailed;
    bool countOk = false, stepOk = false;
    const long long epochs = text::ReadInt(l1, 32, 7, &countOk);
    if (!ReadLine(l2)) return kPreciseReadFailed;
    const double step = text::ReadDouble(l2, 24, 14, &stepOk);
    // A first line without an epoch count, or a count the file cannot hold.
    if (!countOk || !stepOk || epochs < 1 || epochs > kMaxEpochs || (epochs > 1 && step <= 0.0))
        return kPreciseNotThisFormat;

    // Satellite list: 17 a line on up to five lines.
    std::string list;
    if (!ReadLine(list)) return kPreciseReadFailed;
    bool listOk = false;
    const long long listed = text::ReadInt(list, 3, 3, &listOk);
    // Version d lifts the five-line limit of the list.
    const long long maxListed = version == 'd' ? kSp3dMaxListed : kSp3MaxListLines * kSp3PerListLine;
    if (!listOk || listed < 0 || listed > maxListed) return kPreciseReadFailed;
    ClearSatellites();
    for (int j = 0; j < listed; ++j) {
        // A further list line is read only when an entry needs it, at j = 17, 34 and so on, so
        // exactly 17 satellites need just one line.
        if (j > 0 && j % kSp3PerListLine == 0 && !ReadLine(list)) return kPreciseReadFailed;
        // Points at the two digits of the entry, with the system letter one column before them.
        // Entry 18 is the second on its line: 10 + 3 * 1 = 13.
        const std::size_t at = 10 + 3 * static_cast<std::size_t>(j % kSp3PerListLine);
        bool numOk = false;
        const int num = static_cast<int>(text::ReadInt(list, at, 2, &numOk));
        const char sys = at - 1 < list.size() ? list[at - 1] : ' ';
        if (!numOk) return kPreciseReadFailed;
        // A satellite that stays at -1 is passed on all the same, so AddListed counts it as
        // skipped while j keeps its place in the list. R satellites are numbered from 33 up, so
        // R05 becomes 37. In versions a and b a character other than G or R is taken as a G
        // satellite.
        int number = -1;
        if (sys == 'G' && num >= 1 && num <= 32)
            number = num;
        else if (sys == 'R' && num >= 1)
            number = num + 32;
        else if (sys != 'G' && sys != 'R' && !EpochsByTime(version) && num >= 1 && num <= 32)
            number = num;
        AddListed(number, j);
    }
    listedCount = static_cast<int32_t>(listed);
    epochCount = static_cast<int32_t>(epochs);
    // A single-epoch file may state a zero or negative step; it is held as 0, which IndexOfEpoch
    // and the epoch placement below treat as having no grid.
    interval = epochs > 1 ? step : std::max(step, 0.0);
    firstEpoch = first;
    lastEpoch = first + (epochCount - 1) * interval;
    hasClock = true;

    // Keeps the end the header promises, because ScanRecords may move lastEpoch back when the file
    // is cut short.
    statedLastEpoch = lastEpoch;
    // The order matters: ReadLayout sets dataOffset, where ScanRecords starts, and the epoch
    // offsets it then trims.
    int layout = ReadLayout();
    if (layout == kPreciseOk) layout = ScanRecords();
    if (layout != kPreciseOk) {
        Seek(here);
        return layout;
    }

    // Without clocks every satellite of the first epoch carries the mark;
    // one satellite without a clock (an unhealthy one) says nothing.
    int readable = 0, marked = 0;
    for (int s = 0; s < satellites.count; ++s) {
        double xyz[3];
        PreciseSample sample;
        sample.position = SampleVector{xyz, 3, 0, 3};
        // SeekEpoch leaves the satellite's record in line_, from which the clock field is read
        // below. If no clock can be read in the first epoch, readable stays 0 and the file is
        // still taken to have clocks.
        if (!SeekEpoch(0, satellites.GetPrn(s))) continue;
        bool clkOk = false;
        const double clk = text::ReadDouble(line_, 46, 14, &clkOk);
        if (!clkOk) continue;
        ++readable;
        if (IsNoClockMark(clk)) ++marked;
    }
    Seek(here);
    if (readable > 0 && marked == readable) {
        // The satellites, grid and offsets are already in place at this point, so ReadEpoch can
        // still serve positions; it then reports a clock of 0.
        hasClock = false;
        return kPreciseNoClock;
    }
    return kPreciseOk;
}

int Sp3File::ReadLayout()
{
    if (!Rewind()) return kPreciseReadFailed;
    std::string l;
    long start = 0;
    bool found = false;
    while (true) {
        // Noted before the line is read, so that dataOffset ends up at the start of the first
        // epoch line and not behind it.
        start = Tell();
        if (!ReadLine(l)) break;
        if (l.empty() || l[0] == '#' || l[0] == '+' || l[0] == '%') continue;
        if (l.compare(0, 2, "/*") == 0) {
            if (EpochsByTime(version) && l.compare(0, 6, "/* PCV") == 0) {
                hasPcv = true;
                CopyWord(l, 6, pcvName);
            }
            continue;
        }
        found = true;
        break;
    }
    // The first line that is neither header nor comment must be an epoch line; otherwise the data
    // section cannot be located.
    if (!found || l[0] != '*') return kPreciseReadFailed;
    dataOffset = static_cast<int32_t>(start);
    if (!EpochsByTime(version)) {
        // Both lengths are measured as file position differences, so they include the line ending.
        // SeekEpoch multiplies them, which requires the later epoch lines and records to be as
        // long as the first ones.
        epochHeaderLength = static_cast<int32_t>(Tell() - start);
        const long recordStart = Tell();
        if (!ReadLine(l)) return kPreciseReadFailed;
        recordLength = static_cast<int32_t>(Tell() - recordStart);
        return kPreciseOk;
    }
    // Epochs are placed by the times on their epoch lines, so a file that
    // misses an epoch never hands out the next one in its place.
    epochOffsets.clear();
    if (!Seek(start)) return kPreciseReadFailed;
    while (ReadLine(l)) {
        if (l.empty() || l[0] != '*') continue;
        double f[6];
        GpsTime t;
        if (!ReadFields(l, 1, 6, f) || !DateFromFields(f, &t)) continue;
        const double k = interval > 0.0 ? std::round((t - firstEpoch) / interval) : std::round(t - firstEpoch);
        if (k < 0 || k >= epochCount) continue;
        const int i = static_cast<int>(k);
        if (std::fabs(t - EpochTime(i)) > 1e-3) continue;
        // The stored offset lies behind the epoch line, on the first record. SeekEpoch stops at a
        // line starting with '*', so an offset on the epoch line itself would end its search at
        // once.
        epochOffsets.emplace(i, Tell()); // the first epoch line of a time wins
    }
    return kPreciseOk;
}

namespace {

// A record line that reaches the end of its clock field; shorter ones are
// what a download that stopped leaves.
constexpr std::size_t kSp3RecordLength = 60;

bool IsMissingPosition(double x, double y, double z)
{
    return (x == 0.0 && y == 0.0 && z == 0.0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z);
}

} // namespace

bool Sp3File::HasEpoch(int i) const
{
    if (i < 0 || i >= epochCount) return false;
    // Versions a and b are addressed by arithmetic, so an index in range counts as present;
    // versions c and d need an indexed epoch line.
    return !EpochsByTime(version) || epochOffsets.count(i) != 0;
}

// Reads the records once: the epochs a cut file holds whole, and the
// positions it marks as missing.  The epoch the file breaks off in is left
// out, as is everything after it.
int Sp3File::ScanRecords()
{
    if (!Seek(dataOffset)) return kPreciseReadFailed;
    std::map<int, int> whole;   // epoch index -> complete records
    std::set<std::pair<int, int>> missing;
    std::map<int, int> usable;   // epoch index -> positions served
    int epoch = -1, sequential = -1;
    bool ended = false;
    std::string l;
    while (ReadLine(l)) {
        if (l.compare(0, 3, "EOF") == 0) {
            ended = true;
            break;
        }
        if (!l.empty() && l[0] == '*') {
            // For versions a and b an epoch's index is simply its order in the file, which matches
            // how SeekEpoch computes their offsets. For c and d the time tag replaces it, and a
            // line whose time does not fit the grid sets epoch to -1, which makes the loop ignore
            // its records.
            ++sequential;
            epoch = sequential;
            if (EpochsByTime(version)) {
                double f[6];
                GpsTime t;
                epoch = -1;
                if (ReadFields(l, 1, 6, f) && DateFromFields(f, &t)) {
                    const double k = interval > 0.0 ? std::round((t - firstEpoch) / interval) : 0.0;
                    if (k >= 0 && k < epochCount && std::fabs(t - EpochTime(static_cast<int>(k))) <= 1e-3)
                        epoch = static_cast<int>(k);
                }
            }
            if (epoch >= epochCount) epoch = -1;
            // Enters the epoch with a count of zero, so that one which breaks off right after its
            // epoch line is still seen as the last epoch and can be dropped.
            if (epoch >= 0) whole.emplace(epoch, 0);
            continue;
        }
        if (epoch < 0 || l.size() < kSp3RecordLength || l[0] != 'P') continue;
        // Counts the record before asking whether its satellite is served, because the total is
        // compared with listedCount, which includes skipped satellites.
        ++whole[epoch];
        bool ok[4];
        int n = static_cast<int>(text::ReadInt(l, 2, 2, &ok[0]));
        if (l[1] == 'R') n += 32;
        const double x = text::ReadDouble(l, 4, 14, &ok[1]), y = text::ReadDouble(l, 18, 14, &ok[2]),
                     z = text::ReadDouble(l, 32, 14, &ok[3]);
        if (!ok[0] || FileSlot(n) < 0) continue;
        if (!ok[1] || !ok[2] || !ok[3] || IsMissingPosition(x, y, z))
            missing.emplace(n, epoch);
        else
            ++usable[epoch];
    }
    Rewind();
    if (whole.empty()) return kPreciseReadFailed;
    // The last epoch counts only when every listed satellite's record is
    // there, or the file says it ends.
    int last = whole.rbegin()->first;
    // Example: with 32 satellites listed, a final epoch of index 95 holding 20 records and no EOF
    // line, index 95 is dropped, last becomes 94 and epochCount 95. With an EOF line the short
    // epoch stays.
    if (!ended && whole.rbegin()->second < listedCount) {
        whole.erase(last);
        if (whole.empty()) return kPreciseReadFailed;
        last = whole.rbegin()->first;
    }
    // This is the number of grid places up to the last epoch, not of epochs found; gaps within it
    // are what HasEpoch reports for versions c and d.
    epochCount = last + 1;
    lastEpoch = EpochTime(last);
    // Offsets beyond the new end are removed, and missing positions are filtered the same way, so
    // that the index agrees with epochCount.
    epochOffsets.erase(epochOffsets.upper_bound(last), epochOffsets.end());
    missingPositions.clear();
    for (const auto& m : missing)
        if (m.second <= last) missingPositions.insert(m);
    usable.erase(usable.upper_bound(last), usable.end());
    // A file without one position it can serve is no orbit file.
    if (usable.empty()) return kPreciseBadFlag;
    return kPreciseOk;
}

bool Sp3File::SeekEpoch(int epochIndex, int number)
{
    if (!isOpen || epochIndex < 0 || epochIndex >= epochCount) return false;
    if (!EpochsByTime(version)) {
        const int slot = FileSlot(number);
        // With data at 1000, a 32-byte epoch line, 61-byte records, 2 satellites and positions
        // only, epoch 2 and slot 1 give 1000 + 2 * (61 * 2 + 32) + 32 + 61 = 1401. An unlisted
        // satellite lands on the epoch line, which ReadEpoch turns down because it does not start
        // with 'P'.
        const long long offset =
            dataOffset + static_cast<long long>(epochIndex) *
                             (static_cast<long long>(recordLength) * listedCount * linesPerSatellite + epochHeaderLength) +
            (slot >= 0 ? epochHeaderLength + static_cast<long long>(recordLength) * linesPerSatellite * slot : 0);
        // The bound protects the cast, as long has only 32 bits on some platforms.
        return offset < 0x7fffffffLL && Seek(static_cast<long>(offset)) && ReadLine(line_);
    }
    const auto found = epochOffsets.find(epochIndex);
    if (found == epochOffsets.end() || !Seek(found->second)) return false;
    // Searches the epoch's records by satellite number, so their order need not follow the header
    // list. Reaching the next epoch line means the satellite has no record here.
    while (ReadLine(line_)) {
        if (line_.empty()) continue;
        if (line_[0] == '*' || line_.compare(0, 3, "EOF") == 0) return false;
        if (line_[0] == 'P' && line_.size() > 1 && (line_[1] == 'G' || line_[1] == 'R')) {
            bool ok = false;
            const int n = static_cast<int>(text::ReadInt(line_, 2, 2, &ok)) + (line_[1] == 'R' ? 32 : 0);
            if (ok && n == number) return true;
        }
    }
    Rewind();
    return false;
}

int Sp3File::ReadEpoch(int epochIndex, int number, PreciseSample* out)
{
    if (!out || !SeekEpoch(epochIndex, number)) return kPreciseReadFailed;
    bool ok[5];
    int n = static_cast<int>(text::ReadInt(line_, 2, 2, &ok[0]));
    if (line_.size() > 1 && line_[1] == 'R') n += 32;
    const double x = text::ReadDouble(line_, 4, 14, &ok[1]);
    const double y = text::ReadDouble(line_, 18, 14, &ok[2]);
    const double z = text::ReadDouble(line_, 32, 14, &ok[3]);
    const double clk = text::ReadDouble(line_, 46, 14, &ok[4]);
    // The satellite number is compared again because the computed offsets of versions a and b only
    // assume which record is there. The clock field must parse as well, even when just the
    // position is wanted.
    if (!std::all_of(ok, ok + 5, [](bool b) { return b; }) || line_.size() < kSp3RecordLength || line_[0] != 'P' ||
        n != number)
        return kPreciseReadFailed;
    // An all-zero position is how SP3 marks a missing one.
    if (IsMissingPosition(x, y, z)) return kPreciseBadFlag;
    // SP3 gives kilometres; positions leave here in metres. The clock below keeps the file's unit,
    // and a marked or absent clock comes out as 0 with a good status.
    if (!WritePosition(out->position, x * 1000.0, y * 1000.0, z * 1000.0)) return kPreciseReadFailed;
    out->clock = (hasClock && !IsNoClockMark(clk)) ? clk : 0.0;
    return kPreciseOk;
}

bool Sp3File::GetPcvModel(char out[40])
{
    if (!hasPcv) return false;
    std::memcpy(out, pcvName, sizeof pcvName);
    return true;
}

// ---------------------------------------------------------------- RINEX clock

namespace {

bool HasLabelAt(const std::string& line, const char* label, std::size_t at)
{
    // The length test comes first because std::string::compare throws when its start lies beyond
    // the end of the line.
    return line.size() > at && line.compare(at, std::strlen(label), label) == 0;
}

bool HasLabel(const std::string& line, const char* label) { return HasLabelAt(line, label, 60); }

// RINEX clock 3.04 on widens the record's name to nine characters and moves
// the header labels five columns right; 3.00-3.02 share the 3.00 layout.
bool WideClockLayout(double version) { return version > 3.035; }

struct ClockColumns {
    std::size_t label;   // header labels
    std::size_t date;    // a record's epoch
    std::size_t bias;    // a record's clock bias
};

ClockColumns ClockColumnsOf(double version)
{
    // The wide layout shifts each of the three columns by five; the header reader, the record
    // index and ReadEpoch take their columns from here.
    return WideClockLayout(version) ? ClockColumns{65, 13, 45} : ClockColumns{60, 8, 40};
}

// Some 3.04 writers keep a few labels in the older columns: both are read.
bool HasClockLabel(const std::string& line, const char* label, double version)
{
    return HasLabelAt(line, label, ClockColumnsOf(version).label) || HasLabel(line, label);
}

bool IsVersion(double v, double want) { return std::fabs(v - want) < 1e-9; }

// 1.023 m of range, which version 2.00 files leave out of these satellites.
bool HasVersion2Offset(int number)
{
    switch (number) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 15: case 24: case 25: case 26: case 27: case 29: case 30:
        return true;
    default:
        return false;
    }
}
// The range offset divided by the speed of light, in seconds like the clock bias it is added to.
constexpr double kVersion2Offset = 3.4123606938771e-9;
constexpr std::size_t kClockBiasWidth = 19;   // E19.12

} // namespace

int ClockFile::ReadHeader()
{
    if (!isOpen && !Open()) return kPreciseCannotOpen;
    const long here = Tell();
    std::string l;
    if (!Rewind() || !ReadLine(l)) return kPreciseReadFailed;
    // The version decides the label column but is not known yet, so both places are tried.
    if (!HasLabel(l, "RINEX VERSION / TYPE") && !HasLabelAt(l, "RINEX VERSION / TYPE", 65)) return kPreciseNotThisFormat;
    bool vOk = false;
    version = text::ReadDouble(l, 0, 9, &vOk);
    const bool version3 = vOk && version > 2.995 && version < 3.995;
    if (!vOk || !((IsVersion(version, 2.0) && l.size() > 20 && l[20] == 'C') || version3))
        return kPreciseNotThisFormat;
    hasClock = true;
    ClearSatellites();
    long stated = 0;
    int entries = 0;
    bool ended = false;
    while (ReadLine(l)) {
        if (HasClockLabel(l, "END OF HEADER", version)) {
            ended = true;
            break;
        }
        if (HasClockLabel(l, "SYS / PCVS APPLIED", version)) {
            if (!l.empty() && l[0] == 'G') CopyWord(l, 20, pcvName);
        } else if (HasClockLabel(l, "# OF SOLN SATS", version)) {
            // This count has to precede the satellite list: while it is 0 the list loop takes no
            // entries, and the final comparison of entries with the stated number would fail.
            stated = static_cast<long>(text::ReadInt(l, 0, 6));
        } else if (HasClockLabel(l, "PRN LIST", version)) {
            // Entries are four columns apart and must end before the label, which gives up to 15 a
            // line in the narrow layout and 16 in the wide one.
            for (std::size_t at = 0; at + 3 <= ClockColumnsOf(version).label && entries < stated; at += 4) {
                const char sys = at < l.size() ? l[at] : ' ';
                if (sys == ' ') break;   // the line's list ends
                const int num = static_cast<int>(text::ReadInt(l, at + 1, 3));
                if (sys == 'G')
                    AddListed(num >= 1 && num <= 32 ? num : -1, entries);
                else if (sys == 'R')
                    AddListed(num >= 1 ? num + 32 : -1, entries);
                // Satellites of other systems count too, since the header's stated number covers
                // the whole list.
                ++entries;
            }
        }
    }
    listedCount = entries;
    const bool headerGood = ended && entries == stated;
    // Runs only after a good header, because IndexRecords starts at the current file position,
    // just behind the end-of-header line.
    const bool indexGood = headerGood && IndexRecords() == kPreciseOk;
    Seek(here);
    return headerGood && indexGood ? kPreciseOk : kPreciseReadFailed;
}

int ClockFile::IndexRecords()
{
    // A stretch of consecutive satellite records that share one time; end is the offset just
    // behind its last line.
    struct Run {
        GpsTime t;
        long start;
        long end;
    };
    std::vector<Run> runs;
    std::string l;
    // A record that stops before the end of its bias is what a download
    // that stopped leaves as the file's last line.
    const std::size_t complete = ClockColumnsOf(version).bias + kClockBiasWidth;
    bool lastComplete = true, anyComplete = false;
    while (true) {
        const long start = Tell();
        if (!ReadLine(l)) break;
        if (l.compare(0, 2, "AS") != 0) continue;
        lastComplete = l.size() >= complete;
        anyComplete = anyComplete || lastComplete;
        if (l.size() < 34) continue;
        double f[6];
        GpsTime t;
        if (!ReadFields(l, ClockColumnsOf(version).date, 6, f) || !DateFromFields(f, &t)) continue;
        // Extends the current run while the time stays the same. The times are whole seconds, so
        // an exact comparison is enough.
        if (!runs.empty() && runs.back().t == t)
            runs.back().end = Tell();
        else
            runs.push_back({t, start, Tell()});
    }
    const long size = GetSize();
    // Looks at the file's very last byte: without a closing newline the last line may be cut even
    // if it looks long enough, so its epoch is dropped below.
    const bool terminated = size > 0 && Seek(size - 1) && std::fgetc(fp) == '\n';
    Rewind();
    // The epoch the file breaks off in is left out (records all too short
    // are a file of another layout, not a cut one).
    statedLastEpoch = GpsTime();
    // A file whose only run is dropped this way ends up empty and is refused.
    if (((!lastComplete && anyComplete) || !terminated) && !runs.empty()) {
        statedLastEpoch = runs.back().t;
        runs.pop_back();
    }
    if (runs.empty()) return kPreciseReadFailed;
    // The spacing is the smallest step between epochs, so a missing epoch
    // never stretches the grid; each epoch goes where its time tag says.
    GpsTime first = runs.front().t, last = runs.front().t;
    for (const Run& r : runs) {
        if (r.t < first) first = r.t;
        if (r.t > last) last = r.t;
    }
    std::vector<GpsTime> times;
    for (const Run& r : runs) times.push_back(r.t);
    // Runs may be out of time order in the file, so the spacing is taken from a sorted copy. Times
    // of 0, 300 and 900 s give steps of 300 and 600, hence a step of 300 and a grid of 4 epochs in
    // which index 2 has no records.
    std::sort(times.begin(), times.end(), [](const GpsTime& a, const GpsTime& b) { return a < b; });
    double step = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1];
        if (d > 1e-3 && (step == 0.0 || d < step)) step = d;
    }
    const double span = last - first;
    const double count = step > 0.0 ? std::round(span / step) + 1.0 : 1.0;
    // A tiny step over a long span would give a huge count, so the limit is applied before the
    // value is cast to an integer.
    if (count > kMaxEpochs) return kPreciseReadFailed;
    epochCount = static_cast<int32_t>(count);
    interval = step;
    firstEpoch = first;
    lastEpoch = first + (epochCount - 1) * interval;
    epochRecords.clear();
    for (const Run& r : runs) {
        const int i = step > 0.0 ? static_cast<int>(std::round((r.t - first) / step)) : 0;
        if (i < 0 || i >= epochCount || std::fabs(r.t - EpochTime(i)) > 1e-3) continue;
        epochRecords.emplace(i, RecordRange{r.start, r.end}); // the first run of a time wins
    }
    return kPreciseOk;
}

bool ClockFile::SeekEpoch(int epochIndex, int number)
{
    if (!isOpen) return false;
    // The map lookup covers indexes out of range as well as epochs missing from the grid.
    const auto found = epochRecords.find(epochIndex);
    if (found == epochRecords.end()) return false;
    const long start = found->second.start;
    const long end = found->second.end;
    if (!Seek(start)) return false;
    while (ReadLine(line_)) {
        if (line_.size() > 5 && line_.compare(0, 2, "AS") == 0 && (line_[3] == 'G' || line_[3] == 'R')) {
            bool ok = false;
            const int n = static_cast<int>(text::ReadInt(line_, 4, 2, &ok)) + (line_[3] == 'R' ? 32 : 0);
            if (ok && n == number) return true;
        }
        // Tested after the line has been compared, so the last record of the run is still
        // considered before the search gives up.
        if (Tell() >= end) return false;
    }
    Rewind();
    return false;
}

int ClockFile::ReadEpoch(int epochIndex, int number, PreciseSample* out)
{
    if (!out || !SeekEpoch(epochIndex, number)) return kPreciseReadFailed;
    double bias = 0.0;
    if (line_.size() < ClockColumnsOf(version).bias + kClockBiasWidth ||
        !ReadFields(line_, ClockColumnsOf(version).bias, 1, &bias) || !std::isfinite(bias))
        return kPreciseReadFailed;
    if (IsVersion(version, 2.0) && HasVersion2Offset(number)) bias += kVersion2Offset;
    // A clock file has no positions, so zeros are written when the caller supplied a buffer; a
    // caller that wants only the clock may leave it null.
    if (out->position.data) WritePosition(out->position, 0.0, 0.0, 0.0);
    out->clock = bias;
    return kPreciseOk;
}

bool ClockFile::GetPcvModel(char out[40])
{
    if (version < 2.995) return false;
    std::memcpy(out, pcvName, sizeof pcvName);
    return true;
}

// ---------------------------------------------------------------- file sets

template <class Reader>
PreciseFileSet<Reader>::PreciseFileSet(const FileName& f) : GPSFileSearch(f)
{
    // The index advances only when a file is kept, because RemoveAt moves the next entry into
    // place i.
    for (int i = 0; i < GetCount();) {
        const std::string path = PathAt(i);
        auto reader = std::make_unique<Reader>(path.c_str());
        const int r = path.empty() ? kPreciseCannotOpen : reader->ReadHeader();
        // Closed once the header has been handled, so a large set does not hold a file handle for
        // each member.
        reader->Close();
        // Any status other than kPreciseOk takes the file out of the set, including
        // kPreciseNoClock for an orbit file without clocks; the reason is kept in rejected.
        if (r != kPreciseOk) {
            rejected.push_back({GetAt(i).name, r});
            RemoveAt(i);
            continue;
        }
        // Inserts before the first reader that comes later, which keeps readers_ in the order
        // defined by IsBefore.
        auto at = std::find_if(readers_.begin(), readers_.end(),
                               [&](const std::unique_ptr<Reader>& o) { return reader->IsBefore(*o); });
        readers_.insert(at, std::move(reader));
        ++i;
    }
}

template <class Reader>
std::unique_ptr<PreciseFile> PreciseFileSet<Reader>::CopyFileAt(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= readers_.size()) return nullptr;
    // The caller owns the clone; the set keeps its own reader. An index out of range gives null.
    return readers_[static_cast<std::size_t>(i)]->Clone();
}

template <class Reader>
void PreciseFileSet<Reader>::Drop(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= readers_.size()) return;
    // The found-file list keeps its search order while readers_ is sorted by time, so index i may
    // mean different files in the two; the entry is therefore matched by path.
    const std::string path = readers_[static_cast<std::size_t>(i)]->name.name;
    for (int j = 0; j < GetCount(); ++j)
        if (PathAt(j) == path) {
            RemoveAt(j);
            break;
        }
    readers_.erase(readers_.begin() + i);
}

// The template's members are defined in this source file, so each reader type used elsewhere needs
// its instantiation here, or linking fails.
template class PreciseFileSet<BinOrbitFile>;
template class PreciseFileSet<Sp3File>;
template class PreciseFileSet<ClockFile>;
