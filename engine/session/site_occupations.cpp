// Site occupations of one file: which stretches were observed on a fixed
// mark, their names from the site records, the raw file's own sites or
// generated, and their stations.

#include "session/site_occupations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "nep/format_file.h"
#include "session/antenna_height.h"
#include "session/pre_proc_file.h"
#include "session/station_geodesy.h"

namespace {

// Magnus constants over water.
constexpr double kMagnusB = 17.502;
constexpr double kMagnusC = 240.97;   // deg C
// Static stretches are kept only when longer than this, or than half of a
// shorter file.
constexpr double kStaticLimit = 900.0;   // s
constexpr int32_t kMinStaticEpochs = 11;
// A stretch without a site longer than this is named all the same.
constexpr double kNamingDuration = 70.0;   // s
// Distance within which an occupation joins a station of its name: three
// times the spread of its code solutions, a few metres at least.  A name at
// two places farther apart names two marks; merged, one network point would
// be pulled between both.
constexpr double kJoinAtBuildFloor = 5.0;   // m
constexpr double kJoinAtBuild = 300.0;      // m
constexpr double kJoinSpreads = 3.0;
// A still receiver's code solutions lie within a few metres of their
// centre; a receiver whose solutions spread wider moves (a smooth drive
// that the phase screening takes for still), and averaging it would make a
// station of a track.
constexpr double kMovingSpread = 25.0;      // m, median distance
// Squared distance (m^2) within which a session-placed occupation joins.
constexpr double kJoinAfterSession = 90.0;
constexpr int kStationListCapacity = 64;
constexpr int kSegmentsOfOneOccupation = 5;

bool IsStaticLike(int32_t type) { return type == 0 || type == 3; }
bool IsMoving(int32_t type) { return type == 1 || type == 4; }

// An invalid end leaves a record open.
bool EndsNotBefore(const DFileRecord& r, const GpsTime& t) { return !r.end.IsValid() || !(r.end < t); }

std::vector<RawSite> ReadRawSites(FormatFile* file)
{
    std::vector<RawSite> sites;
    RawSite s;
    for (bool more = ReadRawSite(file, true, s); more; more = ReadRawSite(file, false, s)) {
        sites.push_back(s);
        s = RawSite();
    }
    return sites;
}

// Where the file's site information comes from, with its shape.
struct SiteInfo {
    DFileRecordList* records = nullptr;   // null: the raw sites
    std::vector<RawSite> raw;
    PatternCount pattern;
    bool singleOccupation = false;
};

bool SegmentValid(const PreProcObservations& obs, const OccupationSegment& s)
{
    const auto n = static_cast<int32_t>(obs.epochs.size());
    return s.firstEpoch >= 0 && s.firstEpoch <= s.lastEpoch && s.lastEpoch < n;
}

const GpsTime& StartOf(const PreProcObservations& obs, const OccupationSegment& s)
{
    return obs.epochs[static_cast<std::size_t>(s.firstEpoch)]->time;
}

const GpsTime& EndOf(const PreProcObservations& obs, const OccupationSegment& s)
{
    return obs.epochs[static_cast<std::size_t>(s.lastEpoch)]->time;
}

// Demotes the still segments of the run first..last that do not hold it;
// true when any was.
bool DemoteRun(PreProcObservations& obs, int first, int last, double limit)
{
    auto& segs = obs.segments;
    const bool ends = SegmentValid(obs, *segs[static_cast<std::size_t>(first)]) &&
                      SegmentValid(obs, *segs[static_cast<std::size_t>(last)]);
    const int32_t runEpochs =
        ends ? segs[static_cast<std::size_t>(last)]->lastEpoch - segs[static_cast<std::size_t>(first)]->firstEpoch : 0;
    bool demoted = false;
    for (int k = first; k <= last; ++k) {
        OccupationSegment& s = *segs[static_cast<std::size_t>(k)];
        if (s.type != 0) continue;
        const int32_t d = s.lastEpoch - s.firstEpoch;
        const bool keep = ends && SegmentValid(obs, s) && runEpochs < 2 * d && d >= kMinStaticEpochs &&
                          (EndOf(obs, s) - StartOf(obs, s)) > limit;
        if (!keep) {
            s.type = 3;
            demoted = true;
        }
    }
    return demoted;
}

struct SegmentDecision {
    bool movingFile = false;
    bool anyStaticLike = false;
};

// A run ends with a break segment or with the last segment; a run that lost
// a still segment is walked again from after its first segment.
SegmentDecision DecideSegments(PreProcObservations& obs, double span)
{
    const double limit = span <= kStaticLimit ? span / 2.0 : kStaticLimit;
    const int n = static_cast<int>(obs.segments.size());
    SegmentDecision decision;
    PatternCount count;
    int runStart = 0;
    bool walkedAgain = false;
    for (int i = 0; i < n; ++i) {
        const int32_t type = obs.segments[static_cast<std::size_t>(i)]->type;
        if (IsStaticLike(type)) count.Add(true);
        else if (IsMoving(type)) count.Add(false);
        decision.movingFile = decision.movingFile || count.stopAndGo;
        decision.anyStaticLike = decision.anyStaticLike || IsStaticLike(type);
        if (type != -4 && i != n - 1) continue;
        if (DemoteRun(obs, runStart, i, limit) && !walkedAgain) {
            count = PatternCount();
            walkedAgain = true;
            i = runStart;
            continue;
        }
        walkedAgain = false;
        runStart = i;
    }
    return decision;
}

// Mean position of the segment's epoch records first .. last - 1 that pass
// keep; their number (the mean untouched when 0).
template <class Keep>
int32_t MeanOfSegment(const PreProcObservations& obs, const OccupationSegment& s, Keep keep, double mean[3])
{
    if (!SegmentValid(obs, s)) return 0;
    double sum[3] = {};
    int32_t count = 0;
    for (int32_t i = s.firstEpoch; i < s.lastEpoch; ++i) {
        const PreProcEpoch& e = *obs.epochs[static_cast<std::size_t>(i)];
        if (!keep(e)) continue;
        for (int k = 0; k < 3; ++k) sum[k] += e.solution[k];
        ++count;
    }
    if (count > 0)
        for (int k = 0; k < 3; ++k) mean[k] = sum[k] / count;
    return count;
}

void Lower(const double from[3], const PreProcStation& station, double height, double to[3])
{
    const double* up = station.toLocal + 6;
    for (int k = 0; k < 3; ++k) to[k] = from[k] - height * up[k];
}

double SquaredDistance(const double a[3], const double b[3])
{
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

// A new station at the segment's antenna position, with the segment's mark.
int32_t NewStation(StationTable& stations, OccupationSegment& s, const char* name)
{
    PreProcStation station;
    for (int k = 0; k < 3; ++k) station.position[k] = s.antennaPosition[k];
    LocalFrameFromEcef(station.position, station.toEcef, station.toLocal);
    Lower(s.antennaPosition, station, s.verticalAntennaHeight, s.position);
    for (int k = 0; k < 3; ++k) station.position[k] = s.position[k];
    CopyField(station.name, name);
    station.epochCount = s.storedEpochCount;
    station.occupationCount = 1;
    station.epochMark = 0;
    station.occupations.reserve(kStationListCapacity);
    station.parameterIndices.reserve(kStationListCapacity);
    return stations.Append(std::move(station));
}

// Median distance (m) of the segment's positioned epochs from their
// per-axis median: the spread of its code solutions, blind to a few wild
// ones.
double SegmentSpread(const PreProcObservations& obs, const OccupationSegment& s)
{
    if (!SegmentValid(obs, s)) return 0.0;
    std::vector<std::array<double, 3>> at;
    for (int32_t i = s.firstEpoch; i < s.lastEpoch; ++i) {
        const PreProcEpoch& e = *obs.epochs[static_cast<std::size_t>(i)];
        if (e.code != 0) at.push_back({e.solution[0], e.solution[1], e.solution[2]});
    }
    if (at.empty()) return 0.0;
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double centre[3];
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<double> axis;
        for (const auto& p : at) axis.push_back(p[k]);
        centre[k] = median(axis);
    }
    std::vector<double> distance;
    for (const auto& p : at) distance.push_back(std::sqrt(SquaredDistance(p.data(), centre)));
    return median(distance);
}

// A still segment whose code solutions spread like a moving receiver's
// becomes a moving one, said once; true then.
bool MovesBySpread(const PreProcObservations& obs, OccupationSegment& s, const std::string& label)
{
    const double spread = SegmentSpread(obs, s);
    if (!(spread > kMovingSpread)) return false;
    s.type = 4;
    s.spreadMoving = true;
    Diagnostic(label + ": its positions lie " + std::to_string(static_cast<long long>(std::lround(spread))) +
               " m from their centre (median): a moving receiver, not a station");
    return true;
}

// The segment's position is its mean antenna position.  A station of the
// name farther than the join distance is reported: two places, two stations.
void PlaceInStation(StationTable& stations, OccupationSegment& s, const char* name, double join2,
                    const std::string& label)
{
    const int32_t found = stations.FindNear(name, s.position, join2);
    for (int k = 0; k < 3; ++k) s.antennaPosition[k] = s.position[k];
    if (found < 0) {
        const int32_t other = stations.FindFirst(name);
        if (other >= 0)
            Diagnostic("site " + std::string(name) + " (" + label + ") lies " +
                       std::to_string(static_cast<long long>(std::lround(
                           std::sqrt(SquaredDistance(stations[other].position, s.position))))) +
                       " m from the site of that name: not merged, a station of its own");
        s.stationIndex = NewStation(stations, s, name);
        return;
    }
    PreProcStation& station = stations[found];
    Lower(s.antennaPosition, station, s.verticalAntennaHeight, s.position);
    ++station.occupationCount;
    const double nSt = station.epochCount;
    const double nSeg = s.storedEpochCount;
    for (int k = 0; k < 3; ++k)
        station.position[k] = (nSt * station.position[k] + nSeg * s.position[k]) / (nSt + nSeg);
    station.epochCount += s.storedEpochCount;
    s.stationIndex = found;
}

std::string SegmentLabel(int fileIndex, int segmentIndex)
{
    return "file " + std::to_string(fileIndex) + " segment " + std::to_string(segmentIndex);
}

// The static site record of segment s, copied into site; false when none.
bool SiteOfSegment(SiteInfo& info, int32_t& cursor, const GpsTime& start, const GpsTime& end,
                   const MeteoDefaults* meteo, DFileRecord& site)
{
    bool found = false;
    if (info.records != nullptr) {
        const int32_t n = info.records->Count();
        if (cursor < 0 || cursor >= n) cursor = 0;
        while (cursor < n - 1 && !EndsNotBefore(*info.records->At(cursor), start)) ++cursor;
        for (int32_t i = cursor; i < n; ++i) {
            const DFileRecord& r = *info.records->At(i);
            if (!(r.start < end)) break;
            if (r.kind == DFileRecord::kNewSite) {
                site = r;
                found = true;
            }
            if (EndsNotBefore(r, end)) break;
        }
        return found;
    }
    const auto n = static_cast<int32_t>(info.raw.size());
    if (cursor < 0 || cursor >= n) cursor = 0;
    while (cursor + 1 < n && info.raw[static_cast<std::size_t>(cursor + 1)].occupation.start < start) ++cursor;
    for (int32_t i = cursor; i < n && info.raw[static_cast<std::size_t>(i)].occupation.start < end; ++i) {
        const RawSite& r = info.raw[static_cast<std::size_t>(i)];
        if (r.occupation.moving) continue;
        const GpsTime siteEnd = i + 1 < n ? info.raw[static_cast<std::size_t>(i + 1)].occupation.start : end;
        site = RecordFromRawSite(r.occupation, r.id, r.description, siteEnd, meteo);
        found = true;
    }
    return found;
}

void FindSitePattern(PreProcFile& f, DFileRecordList*& siteRecords, FormatFile* file, const GpsTime& tFirst,
                                  const GpsTime& tLast, SiteInfo& info)
{
    f.stopAndGoSeen = false;
    f.allSiteRecordsMoving = false;
    f.firstSiteRecord = f.lastSiteRecord = 0;
    if (siteRecords != nullptr && (siteRecords->Count() == 0 || tLast < siteRecords->At(0)->start))
        siteRecords = nullptr;
    info.records = siteRecords;
    if (siteRecords != nullptr) {
        const int32_t n = siteRecords->Count();
        f.firstSiteRecord = n - 1;
        for (int32_t i = 0; i < n; ++i)
            if (EndsNotBefore(*siteRecords->At(i), tFirst)) {
                f.firstSiteRecord = i;
                break;
            }
        f.lastSiteRecord = n - 1;
        for (int32_t i = f.firstSiteRecord; i < n; ++i)
            if (EndsNotBefore(*siteRecords->At(i), tLast)) {
                f.lastSiteRecord = i;
                break;
            }
        for (int32_t i = f.firstSiteRecord; i <= f.lastSiteRecord; ++i)
            info.pattern.Add(siteRecords->At(i)->kind == DFileRecord::kNewSite);
        info.singleOccupation = f.firstSiteRecord == f.lastSiteRecord;
    } else {
        info.raw = ReadRawSites(file);
        for (const RawSite& s : info.raw) info.pattern.Add(!s.occupation.moving);
        info.singleOccupation = info.raw.size() == 1 ||
                                (info.raw.size() == 2 && !info.raw[0].occupation.moving && !info.raw[1].occupation.moving);
    }
    f.stopAndGoSeen = info.pattern.stopAndGo;
    f.allSiteRecordsMoving = !f.stopAndGoSeen && info.pattern.statics == 0 &&
                           (siteRecords == nullptr || siteRecords->Count() > 0);
}

void NameSegments(PreProcFile& f, int fileIndex, const MeteoDefaults* meteo, int namingMode, SiteInfo& info,
                               StationTable& stations)
{
    int32_t cursor = info.records != nullptr ? f.firstSiteRecord : 0;
    const auto n = static_cast<int>(f.observations.segments.size());
    for (int i = 0; i < n; ++i) {
        OccupationSegment& s = *f.observations.segments[static_cast<std::size_t>(i)];
        if (s.type != 0 || !SegmentValid(f.observations, s)) continue;
        const GpsTime& start = StartOf(f.observations, s);
        const GpsTime& end = EndOf(f.observations, s);
        DFileRecord site;
        const bool found = SiteOfSegment(info, cursor, start, end, meteo, site);
        char name[5] = {};
        if (found && site.site.chars[0] != '?') CopyField(name, site.site.chars);
        else if (found || (namingMode == kGeneratedSiteNames && end - start > kNamingDuration))
            GeneratedSiteName(fileIndex, i, name);
        else continue;
        s.verticalAntennaHeight = found ? RecordVerticalHeight(site) : 0.0;
        if (s.storedEpochCount == 0) {
            Diagnostic(SegmentLabel(fileIndex, i) + ": static stretch without a positioned epoch, no station");
            continue;
        }
        const double spread = SegmentSpread(f.observations, s);
        const double join = std::clamp(kJoinSpreads * spread, kJoinAtBuildFloor, kJoinAtBuild);
        const double join2 = join * join;
        PlaceInStation(stations, s, name, join2, SegmentLabel(fileIndex, i));
    }
}

} // namespace

bool ReadRawSite(FormatFile* file, bool first, RawSite& site)
{
    if (file == nullptr) return false;
    RawSite s;
    const bool ok = first ? file->GetFirstSite(&s.occupation, s.id, s.description)
                          : file->GetNextSite(&s.occupation, s.id, s.description);
    if (!ok) return false;
    s.id[kSiteIdBufferSize - 1] = '\0';
    s.description[kSiteDescriptionBufferSize - 1] = '\0';
    site = s;
    return true;
}

MeteoDefaults MeteoDefaultsFrom(const MetRecord& record)
{
    MeteoDefaults m;
    m.temperature = record.temperature;
    m.humidity = record.humidity;
    m.pressure = record.pressure;
    return m;
}

double DewPoint(double temperature, double humidity)
{
    if (!(temperature > 0.0) || !(humidity > 0.0)) return temperature;
    const double gamma = std::log(humidity / 100.0) + kMagnusB * temperature / (temperature + kMagnusC);
    return kMagnusC / (kMagnusB / gamma - 1.0);
}

DFileRecord RecordFromRawSite(const SiteOccupation& site, const char* id, const char* description,
                              const GpsTime& end, const MeteoDefaults* meteo)
{
    DFileRecord r;
    r.kind = r.kindCopy1 = r.kindCopy2 = DFileRecord::kNewSite;
    char code[5] = {};
    CopyField(code, id != nullptr ? id : "");
    r.site.Assign(code);
    r.start = site.start;
    r.end = end;
    FillRawSiteRecord(r, site.antennaHeight, id, description, meteo);
    return r;
}

void FillRawSiteRecord(DFileRecord& r, double antennaHeight, const char* id, const char* description,
                       const MeteoDefaults* meteo)
{
    CopyField(r.siteName, id != nullptr ? id : "");
    CopyField(r.description, description != nullptr ? description : "");
    // A file reports its site's height as vertical (a RINEX header's or a
    // site file's, already reduced); reducing it again as a slant height
    // would lower the mark by centimetres.
    r.slantHeight = 0.0f;
    r.antennaRadius = 0.0f;
    r.verticalHeight = static_cast<float>(antennaHeight);
    if (meteo != nullptr && (meteo->temperature != 0.0 || meteo->humidity != 0.0 || meteo->pressure != 0.0)) {
        r.dryTemperature = static_cast<float>(meteo->temperature);
        r.wetTemperature = static_cast<float>(DewPoint(meteo->temperature, meteo->humidity));
        r.humidity = static_cast<float>(meteo->humidity);
        r.pressure = static_cast<float>(meteo->pressure);
    }
}

void GeneratedSiteName(int fileIndex, int segmentIndex, char name[5])
{
    const int letter = ((fileIndex % 23) + 23) % 23;
    const int number = (((segmentIndex + 1) % 1000) + 1000) % 1000;
    name[0] = static_cast<char>('A' + letter);
    name[1] = static_cast<char>('0' + number / 100);
    name[2] = static_cast<char>('0' + number / 10 % 10);
    name[3] = static_cast<char>('0' + number % 10);
    name[4] = '\0';
}

void PreProcFile::BuildSiteOccupations(int fileIndex, FormatFile* file, const MeteoDefaults* meteo,
                                       int namingMode, DFileRecordList* siteRecords, StationTable& stations)
{
    PreProcObservations& obs = observations;
    if (obs.epochs.empty()) return;
    const GpsTime tFirst = obs.epochs.front()->time;
    const GpsTime tLast = obs.epochs.back()->time;
    if (const ObsHeader* h = file != nullptr ? file->GetHeader() : nullptr)
        if (h->flags & ObsHeader::kAntennaId) CopyField(aniType, h->antennaType);
    if (siteRecords != nullptr) {
        CopyHeader(*siteRecords);
        current = siteRecords->current;
    }
    SiteInfo info;
    FindSitePattern(*this, siteRecords, file, tFirst, tLast, info);

    obs.movingFile = false;
    obs.hasStaticSegment = false;
    const SegmentDecision decision = DecideSegments(obs, tLast - tFirst);
    obs.movingFile = decision.movingFile || stopAndGoSeen || (allSiteRecordsMoving && !decision.anyStaticLike);
    obs.keepStaticOccupations =
        !(obs.movingFile &&
          (!stopAndGoSeen ||
           (static_cast<int>(obs.segments.size()) > kSegmentsOfOneOccupation && info.singleOccupation)));

    for (std::size_t i = 0; i < obs.segments.size(); ++i) {
        OccupationSegment* s = obs.segments[i].get();
        if (s->type != 0) continue;
        s->storedEpochCount = MeanOfSegment(obs, *s, [](const PreProcEpoch& e) { return e.code != 0; }, s->position);
        if (MovesBySpread(obs, *s, SegmentLabel(fileIndex, static_cast<int>(i)))) continue;
        obs.hasStaticSegment = true;
        if (obs.movingFile) s->type = 3;
    }
    NameSegments(*this, fileIndex, meteo, namingMode, info, stations);
    if (siteRecords != nullptr) siteRecords->At(siteRecords->Count() - 1)->end = GpsTime();
}

void PreProcFile::RegisterStation(StationTable& stations, const DFileRecord& record, int segmentIndex)
{
    if (record.kind != DFileRecord::kNewSite) return;
    if (segmentIndex < 0 || segmentIndex >= static_cast<int>(observations.segments.size())) return;
    OccupationSegment& s = *observations.segments[static_cast<std::size_t>(segmentIndex)];
    if (s.stationIndex != -2) return;
    const auto inRecord = [&record](const PreProcEpoch& e) {
        return e.code == session::kSessionSolution && !(e.time < record.start) &&
               (!record.end.IsValid() || !(record.end < e.time));
    };
    s.storedEpochCount = MeanOfSegment(observations, s, inRecord, s.antennaPosition);
    // A stretch that no session placed (a file that stood alone) has no
    // station to join: its rows say so, not a line of its own.
    if (s.storedEpochCount == 0) return;
    s.verticalAntennaHeight = RecordVerticalHeight(record, false);
    for (int32_t i = stations.FindFirst(record.site.chars); i >= 0; i = stations.NextInChain(i)) {
        PreProcStation& station = stations[i];
        Lower(s.antennaPosition, station, s.verticalAntennaHeight, s.position);
        if (SquaredDistance(station.position, s.position) < kJoinAfterSession) {
            // The occupation takes the station's mark; its antenna stands
            // above it.
            ++station.occupationCount;
            for (int k = 0; k < 3; ++k) {
                s.position[k] = station.position[k];
                s.antennaPosition[k] = station.position[k] + s.verticalAntennaHeight * station.toLocal[6 + k];
            }
            s.stationIndex = i;
            return;
        }
    }
    s.stationIndex = NewStation(stations, s, record.site.chars);
}
