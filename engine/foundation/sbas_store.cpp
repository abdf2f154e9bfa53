/*
 * Loads SBAS correction records from W-files into lists kept per GEO and answers queries for the
 * fast, long-term and ionospheric correction at a given time. LoadFolder passes the matching files
 * to ReadWFile, which checks the records, tracks their week and inserts them as runs, a run being
 * a span of time with one value. Queries look for the run around or nearest to the wanted time,
 * starting from an index remembered from the last search, so a lookup changes state too. Queries
 * over all GEOs begin with the GEO that LoadFolder found to have the most accepted records.
 */
#include "foundation/sbas_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/buffered_file.h"
#include "foundation/byte_order.h"
#include "platform/platform.h"
#include "foundation/constants.h"

namespace {

constexpr char kMagic[] = "This is w-file";   // compared with its terminator: 15 bytes
// The magic and its terminator fill bytes 0 to 14 and the version byte follows at 15. With a
// longer text BuildHeader would write the version over the magic.
static_assert(sizeof kMagic == wfile::kHeaderVersionOffset);

// Beyond this distance (s) from its run a value is not used at all.
constexpr double kMaxDistance = 1200.0;
// Age limits of the queries over all GEOs.
constexpr double kFastAgeLimit = 180.0;
// Used twice: LongTermOfList prefers a run this close over a more distant one with the wanted
// IODE, and GetLongTermCorrection turns down an age at or above it. The query for a single GEO can
// still return an older value, up to kMaxDistance.
constexpr double kLongTermAgeLimit = 360.0;
constexpr double kIonoAgeLimit = 600.0;
// UDRE and GIVE are 3.29-sigma bounds.
constexpr double kSigmaOfBound = 0.303951367781155;
// This is 0.01 rounded to float, about 0.0099999998. Writing the double 0.01 instead would change
// the reported sigmas in their last digits.
constexpr double kRateSigma = static_cast<double>(0.01f);
constexpr double kLongTermSigma = 1.0;
// Limits of plausible records.
constexpr float kMaxUdre = 150.0f;
constexpr float kMaxIonoDelay = 63.625f;
constexpr float kMaxGive = 50.0f;

constexpr double kPi = gnss::kPi;
constexpr double kDeg = gnss::kRadToDeg;
constexpr double kIonoEarthRadius = 6378136.5;
constexpr double kIonoShellHeight = 350000.0;

// Distance (s) of t from [start, end]; 0 inside.
double Distance(const GpsTime& start, const GpsTime& end, const GpsTime& t)
{
    const double before = start - t;
    if (before > 0.0) return before;
    const double after = t - end;
    return after > 0.0 ? after : 0.0;
}

// The run for t, searched from the current index: the run around t; in a gap
// the nearer run (on equal distance the one on the far side of the gap from
// where the search started); beyond either end the end run.
template <class StartOf, class EndOf>
int32_t LocateRun(int32_t n, int32_t* current, const GpsTime& t, StartOf startOf, EndOf endOf)
{
    // Only an empty list gives -1, so callers have to test for a negative result before they
    // index.
    if (n <= 0) {
        *current = -1;
        return -1;
    }
    // The remembered index is just a starting point; one outside the list starts the search at 0.
    // Queries that advance steadily in time need few steps, while a large jump walks over the runs
    // one by one.
    int32_t i = (*current < 0 || *current >= n) ? 0 : *current;
    // Example with the runs [0, 10] and [20, 30], starting at run 0: t = 14 is 4 past the end and
    // 6 before the next start, so run 0 stays; t = 17 is 7 past and 3 before, so run 1 is taken.
    if (t - endOf(i) > 0.0) {
        while (i + 1 < n && t - endOf(i) > 0.0) {
            const double toNext = startOf(i + 1) - t;
            if (toNext > 0.0) {
                // The <= here and in the backward walk makes a tie depend on the previous search:
                // with those runs t = 15 gives run 1 when coming from run 0, and run 0 when coming
                // from run 1.
                if (toNext <= t - endOf(i)) ++i;
                break;
            }
            ++i;
        }
    } else if (startOf(i) - t > 0.0) {
        while (i > 0 && startOf(i) - t > 0.0) {
            const double fromPrevious = t - endOf(i - 1);
            if (fromPrevious > 0.0) {
                if (fromPrevious <= startOf(i) - t) --i;
                break;
            }
            --i;
        }
    }
    *current = i;
    return i;
}

// Lets callers pass null for results they do not need. T is deduced from both arguments, so a call
// with a plain -1 for an int16_t has to name the type.
template <class T>
void Put(T* out, T value)
{
    if (out) *out = value;
}

bool Finite(float v) { return std::isfinite(v); }

// Case-insensitive match of a name against a pattern of literals and '*'.
bool MatchesPattern(const std::string& name, const char* pattern)
{
    // Greedy match with one fallback point: on a mismatch the latest '*' takes one more character
    // and matching resumes behind it. For the name ab.w12 and the pattern *.w* the first star
    // grows over ab, then .w matches and the last star takes 12.
    const std::size_t n = name.size();
    const std::size_t m = std::strlen(pattern);
    std::size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    while (i < n) {
        if (j < m && pattern[j] == '*') {
            star = j++;
            mark = i;
        } else if (j < m && lower(pattern[j]) == lower(name[i])) {
            ++i;
            ++j;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < m && pattern[j] == '*') ++j;
    // The name is used up here, so the pattern must be too. Trailing stars may stand for nothing,
    // which lets x.w match *.w* as well.
    return j == m;
}

// Copies a text into a fixed field: at most size - 1 characters, zero-padded.
void PutText(uint8_t* field, int size, const char* text)
{
    // Zeroing the whole field first supplies the terminator and leaves the field empty for a null
    // text. A text of 20 characters in a field of 20 loses its last one. The size must be at least
    // 1.
    std::memset(field, 0, static_cast<std::size_t>(size));
    if (text == nullptr) return;
    const std::size_t n = strnlen(text, static_cast<std::size_t>(size - 1));
    std::memcpy(field, text, n);
}

} // namespace

// ---------------------------------------------------------------- W-file layout

namespace wfile {

// The sizes include the type and length bytes, so 39 for a raw message means 37 bytes after the
// length byte. The literal body sizes 15, 44 and 16 in ReadWFile are these totals less two and
// have to change with them. An unlisted type gives 0.
int RecordSize(int type)
{
    switch (type) {
    case kRawMessage: return 39;
    case kFastCorrection: return 17;
    case kFastDegradation: return 16;
    case kRmsError: return 16;
    case kDegradationParameters: return 67;
    case kNetworkTime: return 39;
    case kLongTermCorrection: return 46;
    case kIonoGridDelay: return 18;
    default: return 0;
    }
}

void BuildHeader(uint8_t out[kHeaderSize], int32_t week, const char* receiverType, const char* receiverVersion,
                 const char* receiverNumber)
{
    // Bytes that no field below covers stay zero. The buffer must hold kHeaderSize bytes.
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    out[kHeaderVersionOffset] = 1;
    PutText(out + kReceiverTypeOffset, kReceiverTypeSize, receiverType);
    PutText(out + kReceiverVersionOffset, kReceiverVersionSize, receiverVersion);
    le::Put<int32_t>(out + kWeekOffset, week);
    PutText(out + kReceiverNumberOffset, kReceiverNumberSize, receiverNumber);
}

// The terminator is compared too, so a longer text that merely begins with the magic is refused.
// The version byte is not looked at.
bool IsHeader(const uint8_t head[kHeaderSize]) { return std::memcmp(head, kMagic, sizeof kMagic) == 0; }

int32_t HeaderWeek(const uint8_t head[kHeaderSize]) { return le::Get<int32_t>(head + kWeekOffset); }

} // namespace wfile

// ---------------------------------------------------------------- lists

bool SbasFastTraits::Equal(const SbasFastValue& a, const SbasFastValue& b)
{
    // Exact comparison: the smallest difference in either number makes Insert start a new run. A
    // NaN would never equal itself and so never extend a run, but ReadWFile drops such records
    // beforehand.
    return a.correction == b.correction && a.udre == b.udre;
}

bool SbasLongTermTraits::Equal(const SbasLongTermValue& a, const SbasLongTermValue& b)
{
    if (a.iode != b.iode || a.velocityCode != b.velocityCode || a.daf0 != b.daf0) return false;
    for (int k = 0; k < 3; ++k)
        if (a.delta[k] != b.delta[k]) return false;
    // Without velocity code 1 LongTermOfList uses neither the rates, nor daf1, nor the time of
    // applicability, so differences in them do not split a run. With code 1 a new time of
    // applicability alone is enough to start one.
    if (a.velocityCode != 1) return true;
    if (a.timeOfApplicability != b.timeOfApplicability || a.daf1 != b.daf1) return false;
    for (int k = 0; k < 3; ++k)
        if (a.rate[k] != b.rate[k]) return false;
    return true;
}

bool SbasIgpTraits::Equal(const SbasIgpValue& a, const SbasIgpValue& b)
{
    return a.delay == b.delay && a.give == b.give;
}

// Keeps the runs sorted and disjoint, which the search below and Locate rely on. A record is
// refused, extends the run before it, or becomes a run of a single instant. The first value stored
// for a time wins, so inserting the same record twice changes nothing and is not counted twice by
// the callers.
template <class V, class Traits>
bool SbasIntervalList<V, Traits>::Insert(const V& value, const GpsTime& t)
{
    // First run whose end is not before t; the one before it is the last
    // run that ended before t.
    std::size_t lo = 0, hi = entries.size();
    // Runs before lo ended before t, runs from hi on did not; the search ends when both meet.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (t - entries[mid].end > 0.0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t next = lo;
    // With a run [100, 160] a record at t = 130 is refused even if its value differs from the one
    // stored.
    if (next < entries.size() && entries[next].start - t <= 0.0) return false;   // already covered
    if (next > 0) {
        SbasInterval<V>& previous = entries[next - 1];
        // Only the earlier run can be extended, and only over a pause of at most kGap; a longer
        // pause remains a gap, which queries report as age. The extended run cannot reach the next
        // one, whose start lies after t. An equal value shortly before the next run is not joined
        // to that run.
        if (Traits::Equal(previous.value, value) && t - previous.end <= Traits::kGap) {
            previous.end = t;
            current = static_cast<int32_t>(next - 1);
            return true;
        }
    }
    // The insertion may move the entries, so references to runs do not survive it.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(next), SbasInterval<V>{value, t, t});
    current = static_cast<int32_t>(next);
    return true;
}

// Moves current as a side effect, so concurrent lookups in the same list need a lock.
template <class V, class Traits>
int32_t SbasIntervalList<V, Traits>::Locate(const GpsTime& t)
{
    return LocateRun(
        Count(), &current, t, [this](int32_t i) -> const GpsTime& { return entries[i].start; },
        [this](int32_t i) -> const GpsTime& { return entries[i].end; });
}

// The member functions are defined in this source file, so each list type used elsewhere has to be
// instantiated here; a new pair of value and traits needs its own line to link.
template class SbasIntervalList<SbasFastValue, SbasFastTraits>;
template class SbasIntervalList<SbasLongTermValue, SbasLongTermTraits>;
template class SbasIntervalList<SbasIgpValue, SbasIgpTraits>;

template <class List>
SbasSatelliteLists<List>::SbasSatelliteLists()
{
    std::fill(std::begin(listOfSatellite), std::end(listOfSatellite), -1);
}

// Satellite numbers start at 1. The table holds the position in lists, or -1 for a satellite not
// seen yet. Since lists stores pointers, a returned list keeps its address when further satellites
// are added. Queries pass create = false, so asking for an unknown satellite adds nothing.
template <class List>
List* SbasSatelliteLists<List>::ListOf(int satellite, bool create)
{
    if (satellite < 1 || satellite > kMaxSbasSatNumber) return nullptr;
    int32_t& index = listOfSatellite[satellite - 1];
    if (index < 0) {
        if (!create) return nullptr;
        lists.push_back(std::make_unique<List>());
        index = static_cast<int32_t>(lists.size() - 1);
    }
    return lists[static_cast<std::size_t>(index)].get();
}

template struct SbasSatelliteLists<SbasFastList>;
template struct SbasSatelliteLists<SbasLongTermList>;

SbasIonoGrid::SbasIonoGrid() { std::fill(std::begin(listOfIgp), std::end(listOfIgp), -1); }

// Same scheme on one flat table, but the band counts from 0 and the IGP number from 1. An index
// from LatLonToIgp counts from 0 and needs 1 added before it is passed here.
SbasIgpList* SbasIonoGrid::ListOf(int band, int igpNumber, bool create)
{
    if (band < 0 || band >= kSbasIgpBands || igpNumber < 1 || igpNumber > kSbasIgpsPerBand) return nullptr;
    int32_t& index = listOfIgp[band * kSbasIgpsPerBand + igpNumber - 1];
    if (index < 0) {
        if (!create) return nullptr;
        lists.push_back(std::make_unique<SbasIgpList>());
        index = static_cast<int32_t>(lists.size() - 1);
    }
    return lists[static_cast<std::size_t>(index)].get();
}

// ---------------------------------------------------------------- IGP numbering

int IgpPolarIndex(int band) { return band % 2 == 0 ? 50 * (band / 2) + 27 : 50 * (band / 2); }

// Bands 0 to 7 have 200 regular points and one polar point; band 8 has only the 200.
// IgpPolarIndex(8) gives 227, beyond this count, so nothing in band 8 is shifted to make room for
// a pole.
int IgpCountOfBand(int band)
{
    if (band < 0 || band > 8) return 0;
    return band == 8 ? 200 : 201;
}

bool IgpToLatLon(int band, int igpIndex, double* latitudeDeg, double* longitudeDeg)
{
    if (band < 0 || band > 8 || igpIndex < 0 || igpIndex >= IgpCountOfBand(band)) return false;
    const int west = band * 40 - 180;
    // Even bands have their polar point in the north, at index 27, 77, 127 or 177; odd bands in
    // the south, at 0, 50, 100 or 150.
    const int polar = IgpPolarIndex(band);
    if (igpIndex == polar) {
        *latitudeDeg = band % 2 == 0 ? 85.0 : -85.0;
        *longitudeDeg = west + 10 * (band / 2);
        return true;
    }
    // Without the polar point the band is made of blocks of 50, each 10 degrees of longitude wide.
    // In a block r = 0 to 26 runs north along its western meridian, at -75, -65, -55 to 55 by 5,
    // 65 and 75; r = 27 to 49 covers -55 to 55 on the meridian 5 degrees further east. Band 4,
    // index 172: b = 171, longitude -20 + 30 = 10, r = 21, latitude 105 - 65 = 40.
    const int b = igpIndex > polar ? igpIndex - 1 : igpIndex;
    int longitude = west + 10 * (b / 50);
    const int r = b % 50;
    int latitude;
    if (r >= 27) {
        latitude = 5 * r - 190;
        longitude += 5;
    } else if (r == 0) {
        latitude = -75;
    } else if (r == 1) {
        latitude = -65;
    } else if (r == 25) {
        latitude = 65;
    } else if (r == 26) {
        latitude = 75;
    } else {
        latitude = 5 * r - 65;
    }
    *latitudeDeg = latitude;
    *longitudeDeg = longitude;
    return true;
}

bool LatLonToIgp(double latitudeDeg, double longitudeDeg, int* band, int* igpIndex)
{
    // Rounding a NaN or an infinity to an integer has no defined result, so they are refused
    // first.
    if (!std::isfinite(latitudeDeg) || !std::isfinite(longitudeDeg)) return false;
    const long lat = std::lround(latitudeDeg);
    long lon = std::lround(std::fmod(longitudeDeg, 360.0));
    // Folds into -180 to 179, so 180 and -180 name the same point and a cell corner on the date
    // line is found.
    if (lon >= 180) lon -= 360;
    if (lon < -180) lon += 360;
    if (lat < -85 || lat > 85) return false;
    const int l = static_cast<int>(lon) + 180;
    const int b = l / 40;
    const int m = IgpPolarIndex(b);
    int index;
    if (lat == 85 || lat == -85) {
        index = m;
    } else {
        const int inBand = l % 40;
        int r = 50 * (inBand / 10);
        const int y = static_cast<int>(lat);
        if (inBand % 10 == 5) {
            r += (y + 75) / 5 + 23;
        } else {
            // Counts steps of 5 degrees from -75; each decrement below takes out a row this
            // meridian lacks: -70, -60, 60 and 70. For latitude 40, longitude 10: l = 190, band 4,
            // inBand 30, r = 150 + 23 - 2 = 171, and index 172 behind the polar point at 127.
            r += (y + 75) / 5;
            if (y >= -65) --r;
            if (y >= -55) --r;
            if (y > 64) --r;
            if (y > 74) --r;
        }
        index = r >= m ? r + 1 : r;
    }
    // The formula numbers any point; only real grid points map back to themselves.
    double checkLat = 0.0, checkLon = 0.0;
    // Latitude 41 gets the index of 40 and fails here, as does latitude 85 in an odd band, whose
    // polar point is at -85. The outputs are written only after both checks.
    if (!IgpToLatLon(b, index, &checkLat, &checkLon)) return false;
    if (checkLat != static_cast<double>(lat) || checkLon != static_cast<double>(lon)) return false;
    *band = b;
    *igpIndex = index;
    return true;
}

// ---------------------------------------------------------------- store

SbasStore::SbasStore() : messages(2, 100000) { ResetIndexes(); }

SbasStore::~SbasStore() { Clear(); }

bool SbasStore::CopyMessage(SbasRecord* out) const
{
    // With a null out the call just tells whether the cursor stands on a message.
    if (cursor < 0 || cursor >= messages.Count()) return false;
    if (out) *out = messages[cursor];
    return true;
}

bool SbasStore::GetFirstMessage(SbasRecord* out)
{
    cursor = 0;
    return CopyMessage(out);
}

bool SbasStore::GetNextMessage(SbasRecord* out)
{
    // The cursor stops at the count, so calls past the end keep failing. Clear leaves it at 0, so
    // a walk has to begin with GetFirstMessage, or message 0 is passed over.
    if (cursor < messages.Count()) ++cursor;
    return CopyMessage(out);
}

void SbasStore::ResetIndexes()
{
    // The two tables are inverse to each other: GEO number to dense index and back, with -1 for a
    // free slot.
    for (int k = 0; k < kMaxSbasGeos; ++k) {
        geoIndexOf[k] = -1;
        geoOfIndex[k] = -1;
    }
    std::memset(testPatternGeo, 0, sizeof testPatternGeo);
}

void SbasStore::Clear()
{
    fastGeos.clear();
    longTermGeos.clear();
    ionoGeos.clear();
    // The block stays: a cleared store is filled again, and a fresh block of
    // growBy records is megabytes to allocate and zero.
    std::fill(messages.begin(), messages.end(), SbasRecord{});
    messages.count = 0;
    cursor = 0;
    bestFastGeo = bestLongTermGeo = bestIonoGeo = 0;
    loaded = 0;
    // The choice to read fast corrections does not survive a Clear. It has to be set again before
    // loading, or ReadWFile passes over those records.
    readFastCorrections = 0;
    ResetIndexes();
}

// GEOs get dense indexes in the order they are first met. Returns -1 for a number out of range,
// for an unknown GEO when make is false, and when all kMaxSbasGeos slots are taken.
int32_t SbasStore::GeoIndex(int geo, bool make)
{
    if (geo < kFirstSbasSat || geo > kLastSbasSat) return -1;
    int32_t& index = geoIndexOf[geo - kFirstSbasSat];
    if (index < 0 && make) {
        const int32_t next = GeoCount();
        if (next >= kMaxSbasGeos) return -1;
        // The three vectors grow together, so one index addresses the same GEO in all of them.
        fastGeos.push_back(std::make_unique<SbasFastGeo>());
        longTermGeos.push_back(std::make_unique<SbasLongTermGeo>());
        ionoGeos.push_back(std::make_unique<SbasIonoGeo>());
        index = next;
        geoOfIndex[next] = geo;
    }
    return index;
}

void SbasStore::LoadFolder(const char* folder, int geo, const GpsTime* t0, const GpsTime* t1)
{
    // Loading adds to what the store holds, as nothing is cleared here. Where files overlap, the
    // value read first stays in a list, and names matching the first pattern are read before those
    // of the second.
    const std::string dir = folder ? folder : "";
    const std::vector<std::string> names = plat::ListFiles(dir);
    for (const char* pattern : {"*.w*", "w*.*"}) {
        for (const std::string& name : names) {
            if (!MatchesPattern(name, pattern)) continue;
            const std::string path = dir.empty() ? name : plat::JoinPath(dir, name);
            ReadWFile(path.c_str(), geo, t0, t1);
        }
    }
    // Strict comparison keeps the lower index on a tie: accepted counts of 10, 40 and 40 choose
    // index 1. With fewer than two GEOs the index is left as it was.
    auto best = [](const auto& geos, int32_t* bestIndex) {
        if (geos.size() < 2) return;
        int32_t chosen = 0;
        for (std::size_t i = 1; i < geos.size(); ++i)
            if (geos[i]->accepted > geos[static_cast<std::size_t>(chosen)]->accepted) chosen = static_cast<int32_t>(i);
        *bestIndex = chosen;
    };
    best(fastGeos, &bestFastGeo);
    best(longTermGeos, &bestLongTermGeo);
    best(ionoGeos, &bestIonoGeo);
}

void SbasStore::AddIonoRecord(SbasIonoGeo& geo, const GpsTime& t, int band, int igpNumber, uint8_t iodi,
                              const SbasIgpValue& value)
{
    // A grid collects the IGP lists of one IODI over a span of time. Interpolation works within a
    // single grid, so values of different IODIs are not mixed.
    SbasIonoGrid* grid = nullptr;
    const int32_t n = static_cast<int32_t>(geo.grids.size());
    const int32_t at = LocateRun(
        n, &geo.current, t, [&geo](int32_t i) -> const GpsTime& { return geo.grids[i]->start; },
        [&geo](int32_t i) -> const GpsTime& { return geo.grids[i]->end; });
    if (at >= 0 && geo.grids[static_cast<std::size_t>(at)]->iodi == iodi) {
        grid = geo.grids[static_cast<std::size_t>(at)].get();
        // Only a later time moves the end; a late record leaves the span as it is.
        if (t - grid->end > 0.0) grid->end = t;
    } else {
        auto fresh = std::make_unique<SbasIonoGrid>();
        fresh->iodi = iodi;
        fresh->start = t;
        fresh->end = t;
        grid = fresh.get();
        int32_t place = 0;
        // A new grid goes behind the located one if t is not before that grid's start, else in
        // front of it, which keeps the grids in order of their start.
        if (at >= 0) place = t - geo.grids[static_cast<std::size_t>(at)]->start >= 0.0 ? at + 1 : at;
        geo.grids.insert(geo.grids.begin() + place, std::move(fresh));
        // The next record with the same time and IODI starts its search at this grid and joins it,
        // even if an older grid also covers that time.
        geo.current = place;
    }
    SbasIgpList* list = grid->ListOf(band, igpNumber, true);
    if (list && list->Insert(value, t)) ++geo.accepted;
}

void SbasStore::ReadWFile(const char* path, int geo, const GpsTime* t0, const GpsTime* t1)
{
    // Test pattern flags hold for one file and must not carry over to the next.
    std::memset(testPatternGeo, 0, sizeof testPatternGeo);
    BufferedFile f(path, BufferedFile::kModeRead);
    if (!f.IsOpen()) return;
    uint8_t head[wfile::kHeaderSize];
    f.Read(head, sizeof head);
    if (f.flags != 0 || f.lastCount != wfile::kHeaderSize || !wfile::IsHeader(head)) return;
    // Held in 64 bits so that stepping the week cannot overflow before the range check further
    // down.
    int64_t week = wfile::HeaderWeek(head);
    // The window applies only when both ends are given. Records up to kMaxDistance outside it are
    // kept, because queries at its edges can still use them.
    const bool bounded = t0 != nullptr && t1 != nullptr;

    bool haveReference = false;
    int64_t previousMs = 0;
    for (;;) {
        uint8_t typeLength[2];
        f.Read(typeLength, 2);
        // A read error or a cut-off record ends the file; what was stored up to there stays.
        if (f.flags != 0 || f.lastCount != 2) break;
        const int type = typeLength[0];
        const int length = typeLength[1];
        // Records taken are read with their fixed sizes; the rest is passed by the length byte.
        int want = 0;
        // A raw message of another length is passed over like an unknown type.
        if (type == wfile::kRawMessage && length == wfile::RecordSize(type) - 2) want = length;
        if (type == wfile::kFastCorrection && readFastCorrections) want = 15;
        if (type == wfile::kLongTermCorrection) want = 44;
        if (type == wfile::kIonoGridDelay) want = 16;
        if (want == 0) {
            // The sum is formed in 64 bits, and a length that points past the end of the file ends
            // the reading.
            const int64_t next = static_cast<int64_t>(f.position) + length;
            if (next > f.fileSize) break;
            f.position = static_cast<int32_t>(next);
            continue;
        }
        // Large enough for the longest body, 44 bytes. Each body read here begins with the GEO
        // number in byte 0 and the time of week in milliseconds in bytes 1 to 4.
        uint8_t body[64];
        f.Read(body, static_cast<unsigned>(want));
        if (f.flags != 0 || f.lastCount != want) break;
        const int recordGeo = body[0];
        const bool geoInRange = recordGeo >= kFirstSbasSat && recordGeo <= kLastSbasSat;

        if (type == wfile::kRawMessage) {
            if (!geoInRange) continue;
            // A GEO that broadcasts empty messages: its zero fast corrections are no data.
            int zeros = 0, ones = 0, fives = 0, tens = 0;
            // GEO and time take 5 bytes, so the message starts at body[5]. Its bytes 6 to 31 are
            // tested, and 25 equal ones of these 26 are enough. The flag affects only records that
            // follow in the file.
            for (int k = 6; k < kSbasMessageBytes; ++k) {
                const uint8_t b = body[5 + k];
                zeros += b == 0x00;
                ones += b == 0xFF;
                fives += b == 0x55;
                tens += b == 0xAA;
            }
            if (zeros >= 25 || ones >= 25 || fives >= 25 || tens >= 25) testPatternGeo[recordGeo - kFirstSbasSat] = 1;
            continue;
        }
        // A geo of 0 takes every GEO. Records dropped here or by the checks below play no part in
        // the week tracking.
        if (!geoInRange || (geo != 0 && geo != recordGeo)) continue;

        SbasFastValue fast;
        SbasLongTermValue longTerm;
        SbasIgpValue igp;
        int satellite = 0;
        int band = 0, igpNumber = 0;
        uint8_t iodi = 0;
        if (type == wfile::kFastCorrection) {
            satellite = body[5];
            fast.correction = le::Get<float>(body + 6);
            fast.udre = le::Get<float>(body + 10);
            // The negated comparison also refuses NaN, which a plain test for greater would let
            // through. The same form guards the ionospheric delay and GIVE.
            if (!(fast.udre <= kMaxUdre) || !Finite(fast.correction)) continue;
            if (satellite == 0 || satellite > kMaxSbasSatNumber) continue;
            if (testPatternGeo[recordGeo - kFirstSbasSat] && fast.correction == 0.0f) continue;
        } else if (type == wfile::kLongTermCorrection) {
            satellite = body[5];
            if (satellite == 0 || satellite > kMaxSbasSatNumber) continue;
            longTerm.iode = body[6];
            longTerm.velocityCode = body[7];
            longTerm.timeOfApplicability = le::Get<int32_t>(body + 8);
            bool finite = true;
            for (int k = 0; k < 3; ++k) {
                longTerm.delta[k] = le::Get<float>(body + 12 + 4 * k);
                longTerm.rate[k] = le::Get<float>(body + 24 + 4 * k);
                finite = finite && Finite(longTerm.delta[k]) && Finite(longTerm.rate[k]);
            }
            longTerm.daf0 = le::Get<float>(body + 36);
            longTerm.daf1 = le::Get<float>(body + 40);
            if (longTerm.velocityCode > 1 || !finite || !Finite(longTerm.daf0) || !Finite(longTerm.daf1)) continue;
        } else {
            band = body[5];
            igpNumber = body[6];
            igp.delay = le::Get<float>(body + 7);
            igp.give = le::Get<float>(body + 11);
            iodi = body[15];
            if (!(std::fabs(igp.delay) <= kMaxIonoDelay) || !(igp.give <= kMaxGive)) continue;
            if (band >= kSbasIgpBands || igpNumber < 1 || igpNumber > kSbasIgpsPerBand) continue;
        }

        // Time: the first record with a time of week fixes the reference;
        // half-week jumps of the time of week change the week.
        const int64_t ms = le::Get<int32_t>(body + 1);
        if (ms < 0 || ms >= wfile::kWeekMs) continue;
        if (!haveReference) {
            // A time of 0 cannot fix the reference; once another time has, 0 is an ordinary time
            // of week.
            if (ms == 0) continue;
            haveReference = true;
            loaded = 1;
        } else if (previousMs - ms > wfile::kHalfWeekMs) {
            // A time of week of 604799 s followed by 1 s is a new week. A fall of less than half a
            // week is just a late record of the same week.
            ++week;
        } else if (ms - previousMs > wfile::kHalfWeekMs) {
            // The reverse case: 1 s followed by 604799 s is a straggler from the week before. The
            // next record at 2 s steps the week forward again.
            --week;
        }
        // Set before the checks of week and window, so the tracking continues through records that
        // are not stored.
        previousMs = ms;
        if (week < 0 || week > std::numeric_limits<int32_t>::max()) continue;
        const GpsTime t(static_cast<int>(week), static_cast<double>(ms) * 0.001);
        if (bounded && (*t0 - t > kMaxDistance || t - *t1 > kMaxDistance)) continue;

        // Made only now, so a GEO whose records all failed the checks takes up no slot.
        const int32_t index = GeoIndex(recordGeo, true);
        if (index < 0) continue;
        const std::size_t g = static_cast<std::size_t>(index);
        if (type == wfile::kFastCorrection) {
            SbasFastList* list = fastGeos[g]->ListOf(satellite, true);
            if (list && list->Insert(fast, t)) ++fastGeos[g]->accepted;
        } else if (type == wfile::kLongTermCorrection) {
            SbasLongTermList* list = longTermGeos[g]->ListOf(satellite, true);
            if (list && list->Insert(longTerm, t)) {
                // The new run may carry the IODE that an earlier query missed. Without this reset
                // LongTermOfList would go on skipping its search.
                list->missingIode = -1;
                ++longTermGeos[g]->accepted;
            }
        } else {
            AddIonoRecord(*ionoGeos[g], t, band, igpNumber, iodi, igp);
        }
    }
}

// ---------------------------------------------------------------- fast corrections

namespace {

bool FastOfGeo(SbasFastGeo& geo, int satellite, const GpsTime& t, double* age, double* correction, double* rate,
               double* sigma, double* rateSigma)
{
    SbasFastList* list = geo.ListOf(satellite, false);
    if (list == nullptr) return false;
    const int32_t i = list->Locate(t);
    if (i < 0) return false;
    const auto& e = list->entries[static_cast<std::size_t>(i)];
    // Locate gives the nearest run however far away it is, so the distance has to be checked here.
    if (e.start - t > kMaxDistance || t - e.end > kMaxDistance) return false;
    const double value = e.value.correction;
    double a = 0.0, r = 0.0, c = value;
    // In a gap the value is interpolated between the end of one run and the start of the next. If
    // a run with 1.0 ends at 100 and one with 2.0 starts at 110, t = 107 uses the later run: a =
    // 3, r = 0.1, c = 2.0 - 0.3 = 1.7. Before the first and after the last run the value is held
    // with rate 0. Runs are disjoint, so the divisor is positive.
    if (e.start - t > 0.0) {
        a = e.start - t;
        if (i > 0) {
            const auto& p = list->entries[static_cast<std::size_t>(i - 1)];
            r = (value - p.value.correction) / (e.start - p.end);
            c = value - r * a;
        }
    } else if (t - e.end > 0.0) {
        a = t - e.end;
        if (i + 1 < list->Count()) {
            const auto& n = list->entries[static_cast<std::size_t>(i + 1)];
            r = (n.value.correction - value) / (n.start - e.end);
            c = value + r * a;
        }
    }
    Put(age, a);
    Put(correction, c);
    Put(rate, r);
    Put(sigma, e.value.udre * kSigmaOfBound);
    Put(rateSigma, kRateSigma);
    return true;
}

// Long-term correction of one satellite's list; iodeOut -1 when nothing was found.
bool LongTermOfList(SbasLongTermList* list, const GpsTime& t, int iode, double dxyz[3], double rates[3],
                    double* daf0, double* daf1, double* age, int16_t* iodeOut, double* sigma, double* rateSigma)
{
    // Set first so that each early return reports that nothing was found. Later a false result can
    // also mean a run with another IODE, whose values are then in the outputs.
    Put<int16_t>(iodeOut, -1);
    if (list == nullptr || list->Count() == 0) return false;
    const auto distance = [&](int32_t i) {
        const auto& e = list->entries[static_cast<std::size_t>(i)];
        return Distance(e.start, e.end, t);
    };

    // The run with the wanted IODE around t or nearest to it.
    int32_t withIode = -1;
    // missingIode remembers the last IODE searched for in vain, which spares repeated queries the
    // walk over the whole list.
    if (list->missingIode != iode) {
        const int32_t c = list->current < 0 ? 0 : list->current;
        // Quick path for successive queries: the last run used still has the wanted IODE and
        // covers t.
        if (list->entries[static_cast<std::size_t>(c)].value.iode == iode && distance(c) == 0.0) {
            withIode = c;
        } else {
            double nearest = std::numeric_limits<double>::infinity();
            // Walking from the newest run with a strict comparison lets the later run win when two
            // are equally near.
            for (int32_t i = list->Count() - 1; i >= 0; --i) {
                if (list->entries[static_cast<std::size_t>(i)].value.iode != iode) continue;
                const double d = distance(i);
                if (d < nearest) {
                    nearest = d;
                    withIode = i;
                }
            }
            if (withIode < 0) list->missingIode = iode;
        }
    }
    int32_t use = withIode >= 0 ? withIode : list->Locate(t);
    const double d = distance(use);
    if (d > kMaxDistance) {
        use = list->Locate(t);
        if (use < 0 || distance(use) > kMaxDistance) return false;
    } else if (d > kLongTermAgeLimit) {
        // A match between 360 and 1200 s away gives way to the nearest run if that one is within
        // 360 s. With the wanted IODE 500 s away and another one 10 s away, the other is used and
        // the result is false; if the nearest is 400 s away, the match at 500 s stays.
        const int32_t plain = list->Locate(t);
        if (distance(plain) <= kLongTermAgeLimit || withIode < 0) use = plain;
    }
    list->current = use;

    const auto& e = list->entries[static_cast<std::size_t>(use)];
    const SbasLongTermValue& v = e.value;
    double af0 = v.daf0;
    for (int k = 0; k < 3; ++k) {
        // The two arrays are written without a null test, unlike the scalar outputs, so callers
        // have to supply both.
        dxyz[k] = v.delta[k];
        rates[k] = 0.0;
    }
    double af1 = 0.0;
    double a = distance(use);
    if (v.velocityCode == 1) {
        // The time of applicability is compared modulo one day and dt is brought into half a day
        // either side. Second of week 86390 with applicability 10 gives 86380, hence -20 s: the
        // value applies shortly after midnight.
        double dt = std::fmod(t.GetSecOfWeek() - v.timeOfApplicability, 86400.0);
        if (dt > 43200.0) dt -= 86400.0;
        if (dt < -43200.0) dt += 86400.0;
        for (int k = 0; k < 3; ++k) {
            rates[k] = v.rate[k];
            dxyz[k] += dt * rates[k];
        }
        af1 = v.daf1;
        af0 += dt * af1;
        // With velocity code 1 the reported age is this signed offset, not the distance from the
        // run, so it can be negative.
        a = dt;
    }
    Put(daf0, af0);
    Put(daf1, af1);
    Put(age, a);
    Put<int16_t>(iodeOut, v.iode);
    Put(sigma, kLongTermSigma);
    Put(rateSigma, kRateSigma);
    return v.iode == iode;
}

} // namespace

bool SbasStore::GetFastCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, double* age, double* correction,
                                     double* rate, double* sigma, double* rateSigma)
{
    if (geoIndex >= fastGeos.size()) return false;
    return FastOfGeo(*fastGeos[geoIndex], satellite, t, age, correction, rate, sigma, rateSigma);
}

bool SbasStore::GetFastCorrection(int satellite, GpsTime t, double* age, double* correction, double* rate,
                                  double* sigma, double* rateSigma)
{
    const int32_t n = GeoCount();
    if (n == 0) return false;
    const int32_t best = (bestFastGeo >= 0 && bestFastGeo < n) ? bestFastGeo : 0;
    double a = 0.0;
    // k = -1 stands for the best GEO; the others follow in index order. A GEO whose value is too
    // old has already written its correction, so the outputs count only when the result is true.
    // The age is written only then.
    for (int32_t k = -1; k < n; ++k) {
        const int32_t g = k < 0 ? best : k;
        if (k >= 0 && g == best) continue;
        if (GetFastCorrectionGeo(satellite, t, static_cast<unsigned>(g), &a, correction, rate, sigma, rateSigma) &&
            a < kFastAgeLimit) {
            Put(age, a);
            return true;
        }
    }
    return false;
}

bool SbasStore::GetLongTermCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, int iode, double dxyz[3],
                                         double rates[3], double* daf0, double* daf1, double* age,
                                         int16_t* iodeOut, double* sigma, double* rateSigma)
{
    Put<int16_t>(iodeOut, -1);
    if (geoIndex >= longTermGeos.size()) return false;
    SbasLongTermList* list = longTermGeos[geoIndex]->ListOf(satellite, false);
    return LongTermOfList(list, t, iode, dxyz, rates, daf0, daf1, age, iodeOut, sigma, rateSigma);
}

bool SbasStore::GetLongTermCorrection(int satellite, GpsTime t, int iode, double dxyz[3], double rates[3],
                                      double* daf0, double* daf1, double* age, int16_t* iodeOut, double* sigma,
                                      double* rateSigma)
{
    Put<int16_t>(iodeOut, -1);
    const int32_t n = GeoCount();
    if (n == 0) return false;
    const int32_t best = (bestLongTermGeo >= 0 && bestLongTermGeo < n) ? bestLongTermGeo : 0;
    double a = 0.0;
    int16_t found = -1;
    for (int32_t k = -1; k < n; ++k) {
        const int32_t g = k < 0 ? best : k;
        if (k >= 0 && g == best) continue;
        const bool ok = GetLongTermCorrectionGeo(satellite, t, static_cast<unsigned>(g), iode, dxyz, rates, daf0,
                                                 daf1, &a, &found, sigma, rateSigma);
        Put(age, a);
        Put(iodeOut, found);
        if (ok && a < kLongTermAgeLimit) return true;
        // A GEO that holds the satellite with another IODE decides.
        if (!ok && found != -1) return false;
    }
    return false;
}

// ---------------------------------------------------------------- ionosphere

SbasIonoGrid* SbasStore::LocateGrid(SbasIonoGeo& geo, const GpsTime& t)
{
    const int32_t i = LocateRun(
        static_cast<int32_t>(geo.grids.size()), &geo.current, t,
        [&geo](int32_t k) -> const GpsTime& { return geo.grids[static_cast<std::size_t>(k)]->start; },
        [&geo](int32_t k) -> const GpsTime& { return geo.grids[static_cast<std::size_t>(k)]->end; });
    if (i < 0) return nullptr;
    SbasIonoGrid* grid = geo.grids[static_cast<std::size_t>(i)].get();
    // The nearest grid may be far off in time, so its distance is checked as well as that of the
    // single point later.
    if (Distance(grid->start, grid->end, t) > kMaxDistance) return nullptr;
    return grid;
}

bool SbasStore::IonoValueOfPoint(SbasIonoGrid& grid, const GpsTime& t, int latitude, int longitude, double* delay,
                                 double* sigma, double* age)
{
    int band = 0, index = 0;
    if (!LatLonToIgp(latitude, longitude, &band, &index)) return false;
    // The index counts from 0, the IGP number from 1.
    SbasIgpList* list = grid.ListOf(band, index + 1, false);
    if (list == nullptr) return false;
    const int32_t i = list->Locate(t);
    if (i < 0) return false;
    const auto& e = list->entries[static_cast<std::size_t>(i)];
    if (e.start - t > kMaxDistance || t - e.end > kMaxDistance) return false;
    *age = Distance(e.start, e.end, t);
    *delay = e.value.delay;
    *sigma = e.value.give * kSigmaOfBound;
    return true;
}

bool SbasStore::InterpolateGrid(SbasIonoGrid& grid, const GpsTime& t, double latitude, double longitude,
                                int spacing, double* delay, double* sigma, double* age)
{
    const double g = spacing;
    // Whole cells west and south of the point.
    const double u = g * (std::trunc(longitude / g) - (longitude < 0.0 ? 1.0 : 0.0));
    double v;
    if (spacing == 5) {
        v = g * (std::trunc(latitude / g) - (latitude < 0.0 ? 1.0 : 0.0));
    } else if (latitude >= 75.0) {
        // From 55 degrees on, the rows of the wide cells lie at 55, 65 and 75, not at multiples of
        // 10, so the southern edge is chosen from fixed values instead of by division.
        v = 75.0;
    } else if (latitude >= 65.0) {
        v = 65.0;
    } else if (latitude >= 55.0) {
        v = 55.0;
    } else if (latitude <= -75.0) {
        v = -85.0;
    } else if (latitude <= -65.0) {
        v = -75.0;
    } else {
        v = -65.0;
    }
    // Corners: 0 south-west, 1 north-west, 2 north-east, 3 south-east.
    const double cornerLat[4] = {v, v + g, v + g, v};
    const double cornerLon[4] = {u, u, u + g, u + g};
    bool have[4] = {false, false, false, false};
    double d[4] = {0, 0, 0, 0}, s[4] = {0, 0, 0, 0};
    int count = 0;
    double lastAge = 0.0;
    for (int c = 0; c < 4; ++c) {
        double a = 0.0;
        have[c] = IonoValueOfPoint(grid, t, static_cast<int>(cornerLat[c]), static_cast<int>(cornerLon[c]), &d[c],
                                   &s[c], &a);
        if (have[c]) {
            ++count;
            lastAge = a;
        }
    }
    const double x = (longitude - u) / g;
    const double y = (latitude - v) / g;
    if (count == 4) {
        // Bilinear weights, which add up to 1: x = 0.25 and y = 0.5 give 0.375, 0.375, 0.125 and
        // 0.125.
        const double w[4] = {(1 - x) * (1 - y), (1 - x) * y, x * y, x * (1 - y)};
        *delay = w[0] * d[0] + w[1] * d[1] + w[2] * d[2] + w[3] * d[3];
        *sigma = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
    } else if (count == 3) {
        int missing = 0;
        while (have[missing]) ++missing;
        // p along the longitude, q along the latitude, both 0 at the missing corner.
        const bool missingWest = missing == 0 || missing == 1;
        const bool missingSouth = missing == 0 || missing == 3;
        const double p = missingWest ? x : 1.0 - x;
        const double q = missingSouth ? y : 1.0 - y;
        // Three corners span only a triangle. A point in the half next to the missing corner would
        // be extrapolated, so it gets no value.
        if (p + q < 1.0) return false;
        static constexpr int kOpposite[4] = {2, 3, 0, 1};
        static constexpr int kSameLongitude[4] = {1, 0, 3, 2};
        static constexpr int kSameLatitude[4] = {3, 2, 1, 0};
        // The weights again add up to 1. With the south-west corner missing, x = 0.8 and y = 0.6:
        // north-east gets 0.4, north-west 0.2 and south-east 0.4.
        const int o = kOpposite[missing], a = kSameLongitude[missing], b = kSameLatitude[missing];
        *delay = (p + q - 1.0) * d[o] + (1.0 - p) * d[a] + (1.0 - q) * d[b];
        *sigma = (p + q - 1.0) * s[o] + (1.0 - p) * s[a] + (1.0 - q) * s[b];
    } else {
        return false;
    }
    *age = lastAge;
    return true;
}

bool SbasStore::IonoDelayOfGeo(SbasIonoGeo& geo, const GpsTime& t, double latitude, double longitude,
                               double elevation, double azimuth, double* age, double* delay, double* sigma)
{
    SbasIonoGrid* grid = LocateGrid(geo, t);
    if (grid == nullptr) return false;
    // Pierce point on the shell at 350 km.
    const double k = kIonoEarthRadius / (kIonoEarthRadius + kIonoShellHeight) * std::cos(elevation);
    // Angle at the earth's centre between the receiver and the pierce point; all input angles are
    // in radians. At the zenith k and psi are 0 and the pierce point lies above the receiver.
    const double psi = kPi / 2.0 - elevation - std::asin(k);
    const double phi = std::asin(std::sin(latitude) * std::cos(psi) + std::cos(latitude) * std::sin(psi) * std::cos(azimuth));
    const double lambda = longitude + std::asin(std::sin(psi) * std::sin(azimuth) / std::cos(phi));
    const double phiDeg = phi * kDeg;
    // Grid longitudes run from -180 to 180: a pierce point across the date line wraps.
    double lambdaDeg = std::fmod(lambda * kDeg, 360.0);
    if (lambdaDeg >= 180.0) lambdaDeg -= 360.0;
    if (lambdaDeg < -180.0) lambdaDeg += 360.0;
    // Close to a pole the division by cos(phi) can push the argument of asin beyond 1. The
    // resulting NaN ends here.
    if (!std::isfinite(phiDeg) || !std::isfinite(lambdaDeg)) return false;
    int spacing;
    if (std::fabs(phiDeg) <= 55.0)
        spacing = 5;
    else if (std::fabs(phiDeg) <= 75.0)
        spacing = 10;
    else
        return false;
    double d = 0.0, s = 0.0, a = 0.0;
    if (!InterpolateGrid(*grid, t, phiDeg, lambdaDeg, spacing, &d, &s, &a)) return false;
    // Turns the vertical delay into the slant delay. The factor is 1 at the zenith and about 3.14
    // at elevation 0, where k is about 0.948; sigma grows by the same factor.
    const double obliquity = 1.0 / std::sqrt(1.0 - k * k);
    Put(delay, d * obliquity);
    Put(sigma, s * obliquity);
    Put(age, a);
    return true;
}

bool SbasStore::GetIonoDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                             double* age, double* delay, double* sigma)
{
    const int32_t n = GeoCount();
    if (n == 0) return false;
    const int32_t best = (bestIonoGeo >= 0 && bestIonoGeo < n) ? bestIonoGeo : 0;
    // Same order as for the fast corrections. Delay and sigma may come from a GEO that was then
    // turned down for its age, so they count only on true.
    for (int32_t k = -1; k < n; ++k) {
        const int32_t g = k < 0 ? best : k;
        if (k >= 0 && g == best) continue;
        double a = 0.0;
        if (IonoDelayOfGeo(*ionoGeos[static_cast<std::size_t>(g)], t, latitude, longitude, elevation, azimuth, &a,
                           delay, sigma) &&
            a < kIonoAgeLimit) {
            Put(age, a);
            return true;
        }
    }
    return false;
}

bool SbasStore::GetIonoDataGeo(GpsTime t, int latitude, int longitude, unsigned geoIndex, double* delay,
                               double* sigma, double* age)
{
    // Takes whole degrees, not radians, and returns the stored vertical value of one grid point
    // without interpolation or obliquity. Only kMaxDistance limits the age here, not
    // kIonoAgeLimit.
    if (geoIndex >= ionoGeos.size()) return false;
    SbasIonoGrid* grid = LocateGrid(*ionoGeos[geoIndex], t);
    if (grid == nullptr) return false;
    double d = 0.0, s = 0.0, a = 0.0;
    if (!IonoValueOfPoint(*grid, t, latitude, longitude, &d, &s, &a)) return false;
    Put(delay, d);
    Put(sigma, s);
    Put(age, a);
    return true;
}
