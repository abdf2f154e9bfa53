#include "vrs/vrs_fkp_file.h"

#include <array>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/byte_order.h"
#include "foundation/constants.h"
#include "foundation/geodesy.h"
#include "vrs/vrs_sat_set.h"

namespace {

constexpr char kMagic[5] = {'f', 'F', 'i', 'l', 'e'};
// The mask is one word: GPS only.
constexpr int kMaskSatCount = 32;
constexpr std::int16_t kVersion = 2;

// One table of the entry's fields, shared by the writer, the reader and the
// size below.
template <class E, class F>
constexpr void ForEachEntryField(E& e, F f)
{
    f(e.iod);
    f(e.orbitNorth);
    f(e.orbitEast);
    f(e.ionoNorth);
    f(e.ionoEast);
}

constexpr std::size_t EntrySize()
{
    FkpEntry e;
    std::size_t n = 0;
    ForEachEntryField(e, [&n](auto& v) { n += sizeof v; });
    return n;
}

constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::int16_t);
constexpr std::size_t kStationSize = 3 * sizeof(double);
constexpr std::size_t kTimeSize = sizeof(std::int32_t) + sizeof(double);
constexpr std::size_t kStationMaskSize = sizeof(std::int16_t) + sizeof(std::uint32_t);
constexpr std::size_t kEntrySize = EntrySize();
constexpr std::size_t kCountSize = sizeof(std::int16_t);

constexpr std::size_t RecordSize(int k)
{
    return kTimeSize + kStationMaskSize + static_cast<std::size_t>(k) * kEntrySize + kCountSize;
}

static_assert(kHeaderSize == 9);
static_assert(kStationSize == 24);
static_assert(kTimeSize == 12);
static_assert(kEntrySize == 20);
static_assert(RecordSize(0) == 20);
static_assert(RecordSize(kFkpMaxEntries) == 260);

using RecordBytes = std::array<std::uint8_t, RecordSize(kFkpMaxEntries)>;

std::size_t EncodeRecord(std::int16_t station, const FkpRecord& record, int k, RecordBytes& out)
{
    le::Writer w(out.data());
    w.Put(record.week);
    w.Put(record.tow);
    w.Put(station);
    w.Put(record.mask);
    for (int i = 0; i < k; ++i) ForEachEntryField(record.entries[i], [&w](auto v) { w.Put(v); });
    w.Put(static_cast<std::int16_t>(k));
    return static_cast<std::size_t>(w.Position() - out.data());
}

// Seconds from a record's time to (week, tow); weeks in double, so that no
// week of a damaged file can overflow.
double SecondsAfter(double week, double tow, std::int32_t recordWeek, double recordTow)
{
    return (week - recordWeek) * gnss::kSecondsPerWeek + (tow - recordTow);
}

// The week of tow as seen from a record: a record half a week or more away
// in seconds lies in the neighbouring week.
double WeekNear(double tow, std::int32_t recordWeek, double recordTow)
{
    if (tow - recordTow > gnss::kHalfWeek) return recordWeek - 1.0;
    if (tow - recordTow < -gnss::kHalfWeek) return recordWeek + 1.0;
    return recordWeek;
}

// a - b reduced into (-pi, pi]: a station across the date line is near, one
// on the opposite meridian is not.
double LongitudeDifference(double a, double b)
{
    const double d = std::remainder(a - b, gnss::kTwoPi);
    return d <= -gnss::kPi ? d + gnss::kTwoPi : d;
}

}  // namespace

int FkpEntryCount(const FkpRecord& record) { return BitCount32(record.mask); }

bool AddFkpEntry(FkpRecord& record, int svId, const FkpEntry& entry)
{
    if (svId < 0 || svId >= kMaskSatCount) return false;
    const std::uint32_t bit = 1u << svId;
    const int k = FkpEntryCount(record);
    if ((record.mask & bit) != 0 || k >= kFkpMaxEntries) return false;
    const int at = BitCount32(record.mask & (bit - 1u));
    for (int i = k; i > at; --i) record.entries[i] = record.entries[i - 1];
    record.entries[at] = entry;
    record.mask |= bit;
    return true;
}

void FkpFile::Reset()
{
    file_.Close();
    stations_.clear();
    stationCount_ = 0;
    selected_ = -1;
    current_ = FkpRecord{};
    currentPos_ = -1;
}

bool FkpFile::Create(const char* path, std::int16_t n)
{
    Reset();
    if (n <= 0 || !file_.Create(path)) return false;
    std::vector<std::uint8_t> bytes(kHeaderSize + kStationSize * static_cast<std::size_t>(n), 0);
    le::Writer w(bytes.data());
    w.Bytes(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
    w.Put(kVersion);
    w.Put(n);
    if (!file_.Write(bytes.data(), bytes.size())) {
        Reset();
        return false;
    }
    stationCount_ = n;
    return true;
}

bool FkpFile::SetStation(double x, double y, double z, std::int16_t i)
{
    if (!file_.IsWriting() || !stations_.empty() || i < 0 || i >= stationCount_) return false;
    std::uint8_t bytes[kStationSize];
    le::Writer w(bytes);
    w.Put(x);
    w.Put(y);
    w.Put(z);
    return file_.WriteAt(static_cast<std::int64_t>(kHeaderSize + kStationSize * static_cast<std::size_t>(i)), bytes,
                         sizeof bytes);
}

bool FkpFile::WriteEpoch(std::int16_t station, const FkpRecord* record)
{
    if (record == nullptr || !file_.IsWriting() || !stations_.empty()) return false;
    if (station < 0 || station >= stationCount_) return false;
    const int k = FkpEntryCount(*record);
    // A time the reader could not compare would make the record unreadable.
    if (k > kFkpMaxEntries || !std::isfinite(record->tow)) return false;
    RecordBytes bytes;
    return file_.Write(bytes.data(), EncodeRecord(station, *record, k, bytes));
}

bool FkpFile::Open(const char* path)
{
    Reset();
    if (!file_.OpenRead(path) || !ReadTable()) {
        Reset();
        return false;
    }
    return true;
}

bool FkpFile::ReadTable()
{
    std::uint8_t header[kHeaderSize];
    if (file_.Read(header, sizeof header) != static_cast<std::int64_t>(sizeof header)) return false;
    le::Reader r(header + sizeof kMagic);
    const auto version = r.Get<std::int16_t>();
    const auto n = r.Get<std::int16_t>();
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || version != kVersion || n <= 0) return false;
    // n is at most 32767, so the table is under 800 kB whatever the file says.
    std::vector<std::uint8_t> table(kStationSize * static_cast<std::size_t>(n));
    if (file_.Read(table.data(), table.size()) != static_cast<std::int64_t>(table.size())) return false;
    le::Reader t(table.data());
    stations_.resize(static_cast<std::size_t>(n));
    for (Xyz& s : stations_) {
        s.x = t.Get<double>();
        s.y = t.Get<double>();
        s.z = t.Get<double>();
    }
    stationCount_ = n;
    return true;
}

bool FkpFile::SelectStationByXyz(double x, double y, double z)
{
    selected_ = -1;
    const Xyz p{x, y, z};
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        const Xyz d = stations_[i] - p;
        if (Dot(d, d) < 1.0) {
            selected_ = static_cast<std::int16_t>(i);
            return true;
        }
    }
    return false;
}

bool FkpFile::SelectStationByGeodetic(double latitude, double longitude)
{
    selected_ = -1;
    // An arc of 2 pi metres on the equator's radius.
    const double limit = gnss::kTwoPi / wgs84::kA;
    const double cosLat = std::cos(latitude);
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        double g[3];
        EcefToGeodetic(stations_[i], g);
        const double dLat = latitude - g[0];
        const double dLon = LongitudeDifference(longitude, g[1]);
        if (std::sqrt(cosLat * cosLat * dLon * dLon + dLat * dLat) < limit) {
            selected_ = static_cast<std::int16_t>(i);
            return true;
        }
    }
    return false;
}

bool FkpFile::GetStation(double xyz[3], std::int16_t i)
{
    if (xyz == nullptr || i < 0 || static_cast<std::size_t>(i) >= stations_.size()) return false;
    xyz[0] = stations_[static_cast<std::size_t>(i)].x;
    xyz[1] = stations_[static_cast<std::size_t>(i)].y;
    xyz[2] = stations_[static_cast<std::size_t>(i)].z;
    return true;
}

// A record cut inside its time is where the writer stopped (or is still
// writing): the position goes back to the record's start and reading ends
// there for now.
FkpFile::Step FkpFile::ReadTime(RecordTime& time)
{
    time.start = file_.Position();
    std::uint8_t bytes[kTimeSize];
    const std::int64_t got = time.start < 0 ? -1 : file_.Read(bytes, sizeof bytes);
    if (got < 0) return Step::Damage;
    if (got < static_cast<std::int64_t>(sizeof bytes)) return file_.Seek(time.start) ? Step::End : Step::Damage;
    le::Reader r(bytes);
    time.week = r.Get<std::int32_t>();
    time.tow = r.Get<double>();
    return std::isfinite(time.tow) ? Step::Read : Step::Damage;
}

// Everything after the time.  The writer never makes a record of a station
// outside the table, of more than 12 satellites or with a count that differs
// from its mask: such a record is damage.
FkpFile::Step FkpFile::ReadBody(std::int16_t& station, FkpRecord& body)
{
    std::uint8_t head[kStationMaskSize];
    if (file_.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return Step::Damage;
    le::Reader r(head);
    station = r.Get<std::int16_t>();
    body.mask = r.Get<std::uint32_t>();
    const int k = FkpEntryCount(body);
    if (station < 0 || station >= stationCount_ || k > kFkpMaxEntries) return Step::Damage;

    std::uint8_t rest[kFkpMaxEntries * kEntrySize + kCountSize];
    const std::size_t size = static_cast<std::size_t>(k) * kEntrySize + kCountSize;
    if (file_.Read(rest, size) != static_cast<std::int64_t>(size)) return Step::Damage;
    le::Reader e(rest);
    for (int i = 0; i < k; ++i)
        ForEachEntryField(body.entries[i], [&e](auto& v) { v = e.Get<std::remove_reference_t<decltype(v)>>(); });
    for (int i = k; i < kFkpMaxEntries; ++i) body.entries[i] = FkpEntry{};
    return e.Get<std::int16_t>() == k ? Step::Read : Step::Damage;
}

std::int16_t FkpFile::ReadNextRecord(FkpRecord* out)
{
    if (out == nullptr || !IsReading()) return -1;
    RecordTime time;
    std::int16_t station = -1;
    FkpRecord record;
    Step step = ReadTime(time);
    if (step == Step::Read) step = ReadBody(station, record);
    if (step == Step::Damage) file_.Close();
    if (step != Step::Read) return -1;
    record.week = time.week;
    record.tow = time.tow;
    *out = record;
    return station;
}

bool FkpFile::ReadEpochAt(FkpRecord* out, double tow, int week)
{
    if (out == nullptr || !IsReading() || selected_ < 0) return false;
    double requestedWeek = week;
    bool weekKnown = week >= 0;
    RecordTime time;
    Step step = ReadTime(time);
    if (step == Step::Read && !weekKnown) {
        requestedWeek = WeekNear(tow, time.week, time.tow);
        weekKnown = true;
    }
    while (step == Step::Read && SecondsAfter(requestedWeek, tow, time.week, time.tow) >= 0.0) {
        std::int16_t station = -1;
        FkpRecord body;
        if (ReadBody(station, body) == Step::Damage) {
            step = Step::Damage;
            break;
        }
        if (station == selected_) {
            body.week = time.week;
            body.tow = time.tow;
            current_ = body;
            currentPos_ = time.start;
        }
        step = ReadTime(time);
    }
    // A later record stays unread for the next call.
    if (step == Step::Damage || (step == Step::Read && !file_.Seek(time.start))) {
        file_.Close();
        return false;
    }
    if (currentPos_ < 0) return false;
    // Nothing new in the file: the week comes from the record kept before.
    if (!weekKnown) requestedWeek = WeekNear(tow, current_.week, current_.tow);
    const double age = SecondsAfter(requestedWeek, tow, current_.week, current_.tow);
    if (!(age >= 0.0 && age <= kMaxAge)) return false;
    *out = current_;
    return true;
}

FkpFile* CreateFkpFile(int kind)
{
    if (kind != 0) return nullptr;
    return new (std::nothrow) FkpFile();
}

void DeleteFkpFile(int kind, FkpFileBase* file)
{
    if (kind == 0) delete file;
}
