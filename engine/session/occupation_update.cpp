// The occupation list of a file rebuilt after a session: the segments cut
// by the site records of the receiver, or by the sites the raw file itself
// reports, into records that tile the file's time span, then tidied.
//
// In the list a record's kind is its state (0 usable, 1 unknown site, -1
// excluded), kindCopy1 its moving flag and kindCopy2 its mode.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/text.h"
#include "nep/format_file.h"
#include "session/pre_proc_file.h"
#include "session/site_occupations.h"

namespace {

// Excluded records shorter than this are absorbed by their predecessor, s.
constexpr double kShortExcluded = 900.0;
// An unnamed static stretch longer than this is kept static, s.
constexpr double kNamedStopLength = 70.0;

bool IsMoving(const DFileRecord& r) { return r.kindCopy1 != 0; }
bool IsStatic(const DFileRecord& r) { return r.kindCopy1 == 0 && r.kindCopy2 == 0; }
bool MovingByEngine(const DFileRecord& r) { return r.kindCopy1 != 0 && r.kindCopy2 == 0; }
bool MovingBySite(const DFileRecord& r) { return r.kindCopy1 != 0 && r.kindCopy2 == 1; }
bool Unnamed(const DFileRecord& r) { return std::memcmp(r.site.chars, "????", 4) == 0; }
double Duration(const DFileRecord& r) { return r.end - r.start; }

void SetFlags(DFileRecord& r, int32_t state, int32_t moving, int32_t mode)
{
    r.kind = state;
    r.kindCopy1 = moving;
    r.kindCopy2 = mode;
}

void Unname(DFileRecord& r)
{
    r.site.Assign("????");
    CopyField(r.siteName, "????");
}

// The file's sites in order, with the current and the next one.
class RawSites {
public:
    // The first site of file; when the data begin before it, an unknown
    // kinematic site from tFirst comes first.  A file without sites gives
    // only that one.
    RawSites(FormatFile* file, const GpsTime& tFirst) : file_(file)
    {
        RawSite first;
        const bool hasFirst = Read(true, first);
        if (!hasFirst || tFirst < first.occupation.start) {
            current_.occupation.start = tFirst;
            current_.occupation.moving = true;
            CopyField(current_.id, "????");
            next_ = first;
            hasNext_ = hasFirst;
            twoKnown_ = hasFirst;
            return;
        }
        current_ = first;
        hasNext_ = Read(false, next_);
        twoKnown_ = hasNext_;
    }

    const RawSite& Current() const { return current_; }
    const RawSite* Next() const { return hasNext_ ? &next_ : nullptr; }
    bool TwoKnown() const { return twoKnown_; }
    // The next site becomes current; false (nothing changes) without one.
    bool Advance()
    {
        if (!hasNext_) return false;
        current_ = next_;
        hasNext_ = Read(false, next_);
        return true;
    }
    // Advances while the next site starts before t.
    void AdvanceBefore(const GpsTime& t)
    {
        while (hasNext_ && next_.occupation.start < t) Advance();
    }
    // The next site starts before t.
    bool NextBefore(const GpsTime& t) const { return hasNext_ && next_.occupation.start < t; }

private:
    bool Read(bool first, RawSite& site) { return ReadRawSite(file_, first, site); }

    FormatFile* file_;
    RawSite current_;
    RawSite next_;
    bool hasNext_ = false;
    bool twoKnown_ = false;
};

// What the segments of one update share.
struct UpdateWalk {
    PreProcFile& file;
    StationTable& stations;
    const MeteoDefaults* meteo;
    int namingMode;
    DFileRecordList* siteRecords;   // null when the raw sites are used
    RawSites* sites;                // null when site records are used
    int32_t recordCursor = 0;
    GpsTime runningStart;
};

GpsTime EpochTimeAt(const PreProcFile& f, int32_t i)
{
    const int32_t last = static_cast<int32_t>(f.observations.epochs.size()) - 1;
    return f.observations.epochs[static_cast<std::size_t>(std::clamp(i, 0, last))]->time;
}

GpsTime SegmentStart(const PreProcFile& f, const OccupationSegment& s) { return EpochTimeAt(f, s.firstEpoch); }
GpsTime SegmentEnd(const PreProcFile& f, const OccupationSegment& s) { return EpochTimeAt(f, s.lastEpoch); }

void FillFromSite(DFileRecord& r, const RawSite& site, const MeteoDefaults* meteo)
{
    FillRawSiteRecord(r, site.occupation.antennaHeight, site.id, site.description, meteo);
}

// A fresh record for the segment.
DFileRecord Fresh(const OccupationSegment& segment)
{
    DFileRecord r;
    r.userIndex = segment.stationIndex;
    return r;
}

// A static record enters its segment into the stations; the record then
// carries the segment's station.
void RegisterStatic(UpdateWalk& w, DFileRecord& r, int segmentIndex)
{
    if (IsMoving(r)) return;
    w.file.RegisterStation(w.stations, r, segmentIndex);
    r.userIndex = w.file.observations.segments[static_cast<std::size_t>(segmentIndex)]->stationIndex;
}

// Files r from the running start to end (never before it: the records
// tile the file's span), which becomes the running start.
void Emit(UpdateWalk& w, DFileRecord r, const GpsTime& end)
{
    r.start = w.runningStart;
    r.end = end < w.runningStart ? w.runningStart : end;
    w.runningStart = r.end;
    if (r.end == r.start) return;
    char code[5] = {};
    std::memcpy(code, r.siteName, 4);
    r.site.Assign(code);
    w.file.Insert(new DFileRecord(r));
}

bool MovingType(int32_t type) { return type == 1 || type == 4; }

// The segment cut by the site records that overlap it.
void CutBySiteRecords(UpdateWalk& w, int segmentIndex)
{
    const OccupationSegment& segment = *w.file.observations.segments[static_cast<std::size_t>(segmentIndex)];
    const GpsTime start = SegmentStart(w.file, segment);
    const GpsTime end = SegmentEnd(w.file, segment);
    DFileRecordList& list = *w.siteRecords;
    const int32_t n = list.Count();
    w.recordCursor = std::clamp(w.recordCursor, 0, n - 1);
    while (w.recordCursor < n - 1 && !(list.At(w.recordCursor)->end > start)) ++w.recordCursor;
    for (; w.recordCursor < n && list.At(w.recordCursor)->start < end; ++w.recordCursor) {
        const DFileRecord& site = *list.At(w.recordCursor);
        DFileRecord r = site;
        r.userIndex = segment.stationIndex;
        const bool reachesEnd = !(site.end < end);
        GpsTime cut = end;
        if (!reachesEnd) {
            int32_t i = segment.firstEpoch;
            while (i < segment.lastEpoch && EpochTimeAt(w.file, i) < site.end) ++i;
            cut = EpochTimeAt(w.file, i);
        }
        // A receiver the screening saw moving is no station, whatever the
        // site record says: its mean would be a point on its track.
        if (site.kind != 0 || MovingType(segment.type) || segment.spreadMoving) SetFlags(r, 0, 1, 1);
        else SetFlags(r, 0, 0, 0);
        RegisterStatic(w, r, segmentIndex);
        Emit(w, r, cut);
        if (reachesEnd) break;
    }
}

// One record per raw site that starts before the segment's end, each up to
// the next site's start or the segment's end; flagsOf(record, site, last)
// sets its flags.
template <class FlagsOf>
void CutByRawSites(UpdateWalk& w, int segmentIndex, FlagsOf flagsOf)
{
    const OccupationSegment& segment = *w.file.observations.segments[static_cast<std::size_t>(segmentIndex)];
    const GpsTime end = SegmentEnd(w.file, segment);
    RawSites& sites = *w.sites;
    sites.AdvanceBefore(SegmentStart(w.file, segment));
    while (sites.Current().occupation.start < end) {
        DFileRecord r = Fresh(segment);
        FillFromSite(r, sites.Current(), w.meteo);
        const bool last = !sites.NextBefore(end);
        flagsOf(r, sites.Current(), last);
        Emit(w, r, last ? end : sites.Next()->occupation.start);
        if (last) return;
        sites.Advance();
    }
}

// A moving segment named by the raw sites over it.
void CutMovingBySites(UpdateWalk& w, int segmentIndex)
{
    const bool excluded = w.file.observations.segments[static_cast<std::size_t>(segmentIndex)]->type < 0;
    const bool keepStatic = w.file.observations.keepStaticOccupations;
    CutByRawSites(w, segmentIndex, [&](DFileRecord& r, const RawSite& site, bool last) {
        const int32_t state = (!last || site.occupation.moving || !keepStatic) ? 0 : 1;
        SetFlags(r, excluded ? -1 : state, 1, site.occupation.moving ? 1 : 0);
    });
}

// A still segment found moving by the session: named by a static raw site
// over it.  False when the file is moving and no such site was found: the
// segment is then to be cut as any other.
bool CutMovedStillBySites(UpdateWalk& w, int segmentIndex)
{
    OccupationSegment& segment = *w.file.observations.segments[static_cast<std::size_t>(segmentIndex)];
    const GpsTime start = SegmentStart(w.file, segment);
    const GpsTime end = SegmentEnd(w.file, segment);
    RawSites& sites = *w.sites;
    sites.AdvanceBefore(start);
    DFileRecord r = Fresh(segment);
    bool found = false;
    // The walk stops at the last site that starts before the segment's end,
    // which the next segment continues from.
    while (sites.Current().occupation.start < end) {
        if (!sites.Current().occupation.moving) {
            FillFromSite(r, sites.Current(), w.meteo);
            found = true;
        }
        if (!sites.NextBefore(end)) break;
        sites.Advance();
    }
    if (found) {
        SetFlags(r, 0, 0, 0);
    } else if (w.file.observations.movingFile) {
        segment.confirmed = false;
        return false;
    } else if (w.namingMode == kGeneratedSiteNames && end - start > kNamedStopLength) {
        SetFlags(r, 0, 0, sites.TwoKnown() ? 1 : 0);
    } else {
        SetFlags(r, 0, 1, 1);
    }
    RegisterStatic(w, r, segmentIndex);
    Emit(w, r, end);
    return true;
}

// Any other segment: static or moving as the raw sites over it say.
void CutBySites(UpdateWalk& w, int segmentIndex)
{
    const bool twoKnown = w.sites->TwoKnown();
    CutByRawSites(w, segmentIndex, [&](DFileRecord& r, const RawSite& site, bool last) {
        const bool named = std::strncmp(site.id, "????", 4) != 0;
        if (site.occupation.moving && (!last || twoKnown || named)) {
            SetFlags(r, 0, 1, 1);
        } else {
            SetFlags(r, 0, 0, 0);
            RegisterStatic(w, r, segmentIndex);
        }
    });
}

void CutSegment(UpdateWalk& w, int segmentIndex)
{
    if (w.siteRecords != nullptr) {
        CutBySiteRecords(w, segmentIndex);
        return;
    }
    const OccupationSegment& segment = *w.file.observations.segments[static_cast<std::size_t>(segmentIndex)];
    if (segment.type != 0 && (segment.confirmed || segment.type == 4)) {
        CutMovingBySites(w, segmentIndex);
    } else if (segment.type == 0 && segment.confirmed) {
        if (!CutMovedStillBySites(w, segmentIndex)) CutBySites(w, segmentIndex);
    } else {
        CutBySites(w, segmentIndex);
    }
}

bool StaticLike(int32_t type) { return type == 0 || type == 3; }

// A stop after a moving stretch after a stop, or the site information's
// pattern, makes the file moving.
bool FileIsMoving(const PreProcFile& f)
{
    PatternCount count;
    for (const auto& s : f.observations.segments) {
        if (StaticLike(s->type)) count.Add(true);
        else if (MovingType(s->type)) count.Add(false);
    }
    return count.stopAndGo || f.stopAndGoSeen || (f.allSiteRecordsMoving && count.statics == 0);
}

// The site records when they reach the data, fitted to [tFirst, tLast];
// null when they are not to be used.
DFileRecordList* UsableSiteRecords(DFileRecordList* list, const GpsTime& tFirst, const GpsTime& tLast)
{
    if (list == nullptr || list->Count() == 0 || list->At(0)->start > tLast) return nullptr;
    list->At(list->Count() - 1)->end = tLast;
    if (tFirst < list->At(0)->start) {
        auto* lead = new DFileRecord();
        lead->start = tFirst;
        lead->end = list->At(0)->start;
        Unname(*lead);
        list->Insert(lead);
    }
    return list;
}

} // namespace

void PreProcFile::UpdateSiteOccupations(int /*fileIndex*/, FormatFile* file, const MeteoDefaults* meteo,
                                        int namingMode, DFileRecordList* siteRecords, StationTable& stations)
{
    if (observations.epochs.empty()) return;
    const GpsTime tFirst = observations.epochs.front()->time;
    const GpsTime tLast = observations.epochs.back()->time;
    const ObsHeader* header = file != nullptr ? file->GetHeader() : nullptr;
    if (header != nullptr && (header->flags & ObsHeader::kAntennaId)) CopyField(aniType, header->antennaType);
    if (siteRecords != nullptr) CopyHeader(*siteRecords);
    DFileRecordList* used = UsableSiteRecords(siteRecords, tFirst, tLast);

    observations.movingFile = FileIsMoving(*this);
    for (DFileRecord* r : records) delete r;
    records.Clear();
    cursor = 0;
    observations.keepStaticOccupations = !observations.movingFile || stopAndGoSeen;

    std::unique_ptr<RawSites> sites;
    if (used == nullptr) sites = std::make_unique<RawSites>(file, tFirst);
    UpdateWalk walk{*this, stations, meteo, namingMode, used, sites.get(), 0, tFirst};
    for (int i = 0; i < static_cast<int>(observations.segments.size()); ++i) CutSegment(walk, i);

    MergeShortSegments();
    if (used != nullptr) used->At(used->Count() - 1)->end = GpsTime();
}

namespace {

// A record of the pair that the engine made moving while its neighbour is
// still is usable.
void UseEngineMoving(DFileRecord& r, const DFileRecord& other)
{
    if (r.kind != 0 && MovingByEngine(r) && !IsMoving(other)) r.kind = 0;
}

} // namespace

void PreProcFile::MergeShortSegments()
{
    if (records.Count() < 2) return;
    const double span = records[records.Count() - 1]->end - records[0]->start;
    for (int32_t i = records.Count() - 1; i >= 1; --i) {
        DFileRecord& a = *records[i - 1];
        DFileRecord& b = *records[i];
        if (!observations.keepStaticOccupations) {
            for (DFileRecord* r : {&a, &b})
                if (r->kind == 0 && Duration(*r) < span / 2.0 && !r->hasInbCode) r->kindCopy1 = 1;
        }
        if (b.kind < 0) {
            if (Duration(b) < kShortExcluded) {
                a.end = b.end;
                delete &b;
                records.RemoveAt(i);
            }
            continue;
        }
        if (a.kind < 0) {
            if (Duration(a) < kShortExcluded) {
                if (i >= 2) records[i - 2]->end = a.end;
                delete &a;
                records.RemoveAt(i - 1);
            }
            continue;
        }
        UseEngineMoving(b, a);
        UseEngineMoving(a, b);
        if (a.site.SameChars(b.site)) {
            if (!MovingByEngine(b) && MovingByEngine(a)) {
                Unname(a);
                a.kind = 1;
                b.kind = 0;
            }
            if (MovingByEngine(b)) {
                Unname(b);
                b.kind = 0;
            }
        }
        if (IsStatic(a) && IsStatic(b)) {
            b.start = a.start;
            if (b.slantHeight == 0.0f && b.verticalHeight == 0.0f) {
                b.slantHeight = a.slantHeight;
                b.antennaRadius = a.antennaRadius;
                b.verticalHeight = a.verticalHeight;
                b.eccentricity = a.eccentricity;
                b.eccentricityAzimuth = a.eccentricityAzimuth;
            }
            delete &a;
            records.RemoveAt(i - 1);
        } else if (Unnamed(b) && MovingByEngine(b) && MovingBySite(a)) {
            a.end = b.end;
            delete &b;
            records.RemoveAt(i);
        } else if (Unnamed(a) && MovingByEngine(a) && MovingBySite(b)) {
            b.start = a.start;
            delete &a;
            records.RemoveAt(i - 1);
        }
    }
}
