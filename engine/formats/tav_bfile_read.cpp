// Reading the B-file of the raw file set: epochs forwards and backwards, the
// statistics scan, and the site occupations that the epochs announce.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/cut_epoch.h"
#include "formats/dfile.h"
#include "formats/tav_file_set.h"
#include "formats/tav_text.h"
#include "records/obs_screening.h"
#include "foundation/calendar.h"
#include "foundation/text.h"
#include "foundation/constants.h"

namespace {

constexpr int kReadMode = 0xA1;
constexpr int64_t kFirstEpochOffset = bfile::kHeaderSize;
// One bin for each whole leap second, 0 to 49.
constexpr int kHistogramSize = 50;
// Window, in seconds of week, in which an old-style D-file line finds the
// site-change item it belongs to.
constexpr double kOldDFileWindow = 483840.0;

// Epoch times are seconds of the week; only a drop of more than half a week
// is the step into the next one (about 604800 s to about 0 s).  A rise of
// more than half a week is no gap a session has: read as one, a single
// misdated epoch would send every later one into the next week.
constexpr double kHalfWeek = 302400.0;

// A stored epoch position counts as the set's position when it lies near the
// earth's surface and its quality figure is one a RINEX header accepts.
constexpr double kEarthRadius = wgs84::kA;
constexpr uint16_t kStoredQualityLimit = 2000;

// Accepts a distance from the earth's centre of roughly 5740 to 7016 km. An all-zero position
// fails the lower bound, and a NaN fails both comparisons.
bool UsableStoredPosition(const bfile::EpochRecord& rec)
{
    const double r = std::sqrt(rec.position[0] * rec.position[0] + rec.position[1] * rec.position[1] +
                               rec.position[2] * rec.position[2]);
    return rec.quality < kStoredQualityLimit && r > 0.9 * kEarthRadius && r < 1.1 * kEarthRadius;
}

bool IsGps(int sat) { return SatNumber::FromNumber(sat).IsGps(); }
bool IsGlonass(int sat) { return SatNumber::FromNumber(sat).IsGlonass(); }
bool IsSbas(int sat) { return SatNumber::FromNumber(sat).IsSbas(); }

// The four site characters of a record as terminated text.
void SiteText(const char site[4], char out[5])
{
    std::memcpy(out, site, 4);
    out[4] = '\0';
}

int FindSingle(const ObsHeader& h, char letter, char band)
{
    for (int i = 0; i < std::min(h.typeCount, ObsHeader::kMaxTypes); ++i) {
        if (h.typeLetter[i] == letter && h.typeBand[i] == band) return i;
    }
    return -1;
}

// Searches list 0 alone, since the scan counts every satellite against that list until
// FinishTypeLists splits it by system. A result of -1 means that the mode has no such type.
int FindSystem(const ObsHeader& h, const char* name)
{
    for (int i = 0; i < std::min(h.systemTypeCount[0], ObsHeader::kMaxTypes); ++i) {
        if (h.systemTypeLetter[0][i] == name[0] && h.systemTypeBand[0][i] == name[1] &&
            h.systemTypeAttribute[0][i] == name[2])
            return i;
    }
    return -1;
}

void CopyDescription(const char* text, char* out)
{
    if (out != nullptr) StrCopyN(out, text, kSiteDescriptionBufferSize);
}

} // namespace

// Rounds to the nearest millisecond, halves upwards: 12.3457 becomes 12.346. Forward reading,
// backward reading and the scan share it, so an epoch gets the same time whichever way it is
// reached.
double TavFileSet::RoundMs(double t) { return std::floor(t * 1000.0 + 0.5) * 0.001; }
// Stays at the limit, because stepping past it would overflow a signed int.
int TavFileSet::NextWeek(int week) { return week < INT32_MAX ? week + 1 : week; }
int TavFileSet::PrevWeek(int week) { return week > INT32_MIN ? week - 1 : week; }

// Dates t by the time before it and raises *week where a new week begins. From 604790 to 20 the
// drop is over half a week, so the week goes up; from 100 to 90 the step is refused. Equal times
// pass. On refusal *week is unchanged and the caller must stop.
bool TavFileSet::StepWeek(double last, double t, int* week)
{
    if (t >= last && t - last <= kHalfWeek) return true;
    if (last - t > kHalfWeek) {
        *week = NextWeek(*week);
        return true;
    }
    // An epoch dated before the last one, or too far after it: no week would
    // date it truly.
    if (status_ == 0) status_ = kStatusInvalidWeek;
    return false;
}

TavFileSet::EpochLoad TavFileSet::Damaged(bfile::EpochRecord* out)
{
    // A record that cannot be one is cleared, so none of its values is used.
    if (out != nullptr) *out = bfile::EpochRecord();
    if (status_ == 0) status_ = kStatusInvalidBFile;
    return EpochLoad::Invalid;
}

// Unlike Damaged, this leaves the caller's record alone, so an epoch record that came whole before
// the cut can still be used.
TavFileSet::EpochLoad TavFileSet::Cut()
{
    if (status_ == 0) status_ = kStatusObsFileCut;
    return EpochLoad::Cut;
}

// Answers from the recorded status. Since the first failure stays recorded, a cut met after
// another failure is not reported here.
bool TavFileSet::GetInputCut(InputCut* cut) const
{
    if (status_ != kStatusObsFileCut) return false;
    *cut = InputCutAfter(cutAfter_);
    return true;
}

bool TavFileSet::ReadBHeader()
{
    bReader_.flags = 0;
    bReader_.position = 0;
    bReader_.Read(bHeaderBytes_, bfile::kHeaderSize);
    if (bReader_.flags != 0 || bReader_.lastCount != bfile::kHeaderSize) return false;
    bfile::Header h;
    if (!bfile::DecodeHeader(bHeaderBytes_, &h)) return false;
    // Taken over only after decoding succeeds. Until then mode_ keeps its value, and a null mode_
    // is what the other methods treat as nothing to read.
    bHeader_ = h;
    mode_ = bfile::GetModeInfo(h.mode);
    bfile::SetTypeLists(*mode_, header_.get());
    return true;
}

// The satellite count alone gives the distance to the next epoch, so a wrong count misplaces
// everything after it. The product is formed in 64 bits, so it can be compared with the file size
// before any narrowing.
int64_t TavFileSet::EpochBytes(const bfile::EpochRecord& e) const
{
    return bfile::kEpochRecordSize + static_cast<int64_t>(e.satCount) * bfile::SatRecordSize(mode_->blocks);
}

// Loads and checks the epoch record at an offset without touching the current epoch. End means
// that no epoch starts there, Cut that the file stops inside it, Invalid that its contents cannot
// be an epoch; the last two also set the status. The reader's position is moved, so callers must
// set it themselves before they read satellite data.
TavFileSet::EpochLoad TavFileSet::LoadEpochAt(int64_t offset, bfile::EpochRecord* out)
{
    // The reader's position is 32 bits wide, so an offset beyond that range counts as the end.
    if (mode_ == nullptr || !bReader_.IsOpen() || offset < 0 || offset > INT32_MAX) return EpochLoad::End;
    // The epochs end exactly at the end of the file; a shorter rest is an
    // epoch cut by damage.
    if (offset >= bFileSize_) return EpochLoad::End;
    if (offset + bfile::kEpochRecordSize > bFileSize_) {
        if (out != nullptr) *out = bfile::EpochRecord();
        return Cut();
    }
    uint8_t bytes[bfile::kEpochRecordSize];
    bReader_.flags = 0;
    bReader_.position = static_cast<int32_t>(offset);
    bReader_.Read(bytes, sizeof bytes);
    if (bReader_.flags != 0 || bReader_.lastCount != bfile::kEpochRecordSize) {
        // Open still takes the start time from a record that came whole.
        if (bReader_.lastCount == bfile::kEpochRecordSize) bfile::DecodeEpoch(bytes, out);
        // Damaged clears the record it is handed; passing null keeps the one just decoded.
        return Damaged(bReader_.lastCount == bfile::kEpochRecordSize ? nullptr : out);
    }
    bfile::DecodeEpoch(bytes, out);
    // Must come before the loop, which takes its bound from the record's satellite count.
    if (!bfile::IsPlausibleEpoch(*out)) return Damaged(out);
    // The records carry no mark to find the next epoch by: a count that is
    // wrong walks into the middle of other records.  Their satellite numbers
    // show it, and the walk stops there instead of reading garbage.  A
    // record whose satellites the file holds in part is cut, not damaged,
    // when those it holds are satellites.
    const int satSize = bfile::SatRecordSize(mode_->blocks);
    // A satellite record begins with its number, so one byte from each is enough. The loop stops
    // at the file's end, which leaves a cut epoch to be judged by the records that are present.
    for (int i = 0; i < out->satCount; ++i) {
        const int64_t at = offset + bfile::kEpochRecordSize + static_cast<int64_t>(i) * satSize;
        if (at >= bFileSize_) break;
        uint8_t sat = 0;
        bReader_.flags = 0;
        bReader_.position = static_cast<int32_t>(at);
        bReader_.Read(&sat, 1);
        if (bReader_.flags != 0 || bReader_.lastCount != 1 || sat < 1 || sat > ObsHeader::kMaxSatNumber)
            return Damaged(out);
    }
    // An epoch that ends exactly at the file's end is whole, hence the strict comparison.
    if (offset + EpochBytes(*out) > bFileSize_) {
        // More records than there are satellites: the count, not the file's end, is wrong.
        if (out->satCount > ObsHeader::kMaxSatNumber) return Damaged(out);
        // Open still takes the start time from a first record that is cut:
        // its epoch record came whole.
        bReader_.lastCount = bfile::kEpochRecordSize;
        return Cut();
    }
    // As after the record's own read: callers see from lastCount that it came whole.
    bReader_.lastCount = bfile::kEpochRecordSize;
    return EpochLoad::Ok;
}

namespace {

// The S-file's height, which every site of the set takes: known from the
// opening on, so that a site met while reading forward reports it too.
float SFileHeight(const ObsHeader* header)
{
    return header != nullptr && (header->flags & ObsHeader::kAntenna) ? header->slantHeight : 0.0f;
}

} // namespace

// Adds the first item without clearing the list; callers make sure that it is empty. The item
// begins and ends at t, and TrackSite moves the end on with later epochs.
void TavFileSet::StartSiteList(const GpsTime& t, const char site[4])
{
    char text[5];
    SiteText(site, text);
    currentSite_.Assign(text);
    SiteChange item;
    item.site = currentSite_;
    item.start = t;
    item.end = t;
    item.antennaHeight = SFileHeight(header_.get());
    sites_.Add(item);
}

void TavFileSet::TrackSite(const GpsTime& t, const char site[4])
{
    if (sites_.Count() == 0) {
        StartSiteList(t, site);
        return;
    }
    // Moved before the site is compared, so the epoch that brings a new site also closes the old
    // item. With site A at 10 and 20 s and site B at 30 s, A runs from 10 to 30 and B starts at
    // 30.
    sites_[sites_.Count() - 1].end = t;
    // Compared in the assigned form, so characters that cannot be part of an
    // identifier do not start a new item at every epoch.
    char text[5];
    SiteText(site, text);
    SiteId id;
    id.Assign(text);
    // The unnamed mark is compared as well, so a change between a named and an unnamed site starts
    // an item even when the characters agree.
    if (id.SameChars(currentSite_) && id.unnamed == currentSite_.unnamed) return;
    currentSite_ = id;
    SiteChange item;
    item.site = id;
    item.start = t;
    item.end = t;
    item.antennaHeight = SFileHeight(header_.get());
    sites_.Add(item);
}

// Ends forward reading, whether at the file's end, at a damaged record or at an epoch that cannot
// be dated. The current time is still that of the last good epoch and becomes the end time unless
// a scan has already set one.
void TavFileSet::ReachEnd()
{
    if (!endTimeKnown_) {
        endTime_ = currentTime_;
        endTimeKnown_ = true;
    }
    hasEpoch_ = false;
    // The endReached_ guard lets the site list be completed once per pass, since completing reads
    // the S-file and the D-file again.
    if (!endReached_ && trackSites_) CompleteSiteList();
    endReached_ = true;
}

// Goes back to the first epoch and loads it. The result is 0 even when that fails, so callers have
// to look at hasEpoch_ or the status. The start time must be known by now, as it dates the first
// epoch.
int TavFileSet::Rewind(bool)
{
    repeatEpoch_ = false;
    endReached_ = false;
    hasEpoch_ = false;
    epochIndex_ = 0;
    currentTime_ = startTime_;
    epochOffset_ = kFirstEpochOffset;
    satRecordsUnread_ = true;
    if (mode_ == nullptr || !bReader_.IsOpen()) return 0;
    bfile::EpochRecord rec;
    const EpochLoad load = LoadEpochAt(kFirstEpochOffset, &rec);
    // No whole epoch comes before the first one, so the time of the cut is left unset.
    if (load == EpochLoad::Cut) cutAfter_ = GpsTime();
    if (load != EpochLoad::Ok) {
        // Not one epoch: the set converts nothing.
        if (load == EpochLoad::End && status_ == 0) status_ = kStatusNoObsData;
        ReachEnd();
        return 0;
    }
    epoch_ = rec;
    hasEpoch_ = true;
    if (trackSites_) {
        // A second reading pass starts the list afresh instead of adding to it.
        sites_.Clear();
        StartSiteList(startTime_, rec.site);
    }
    return 0;
}

void TavFileSet::NextEpoch(bool)
{
    // ReadEpoch has just returned a site change without data. Staying on the epoch for this one
    // call lets the next read deliver its satellites.
    if (repeatEpoch_) {
        repeatEpoch_ = false;
        return;
    }
    if (!hasEpoch_ || mode_ == nullptr) return;
    // Past the current epoch's satellite records, read or not.
    const int64_t next = epochOffset_ + EpochBytes(epoch_);
    bfile::EpochRecord rec;
    const EpochLoad load = LoadEpochAt(next, &rec);
    // The current time has not moved yet, so this is the last epoch that came whole.
    if (load == EpochLoad::Cut) cutAfter_ = currentTime_;
    if (load != EpochLoad::Ok) {
        // One past the last epoch: PrevEpoch from here gives the last one.
        ++epochIndex_;
        ReachEnd();
        return;
    }
    const double t = RoundMs(rec.time);
    int week = currentTime_.GetWeek();
    // Refusal ends the reading as the file's end does, with the index one past the last good
    // epoch.
    if (!StepWeek(currentTime_.GetSecOfWeek(), t, &week)) {
        ++epochIndex_;
        ReachEnd();
        return;
    }
    currentTime_.Set(week, t);
    ++epochIndex_;
    epoch_ = rec;
    epochOffset_ = next;
    satRecordsUnread_ = true;
    if (trackSites_) TrackSite(currentTime_, rec.site);
}

// Delivers the current epoch, which NextEpoch, PrevEpoch or Rewind has loaded, and reads its
// satellite records. With a changes header it also reports a site change due at this epoch, from
// the D-file or from the site list; flags of 0 in that header mean that nothing changed.
void TavFileSet::ReadEpoch(ObsEpoch* out, ObsHeader* changes)
{
    if (!hasEpoch_ || out == nullptr || mode_ == nullptr) return;
    out->Clear();
    out->time = currentTime_;

    if (changes != nullptr) {
        changes->flags = 0;
        if (dRecordCurrent_) {
            StrCopyN(changes->receiverNumber, bHeader_.serial, ObsHeader::kTextSize);
            const DFileRecord& cur = dReader_->current;
            // The current D-file record is over at this epoch, so the next one is fetched. A
            // record without a valid end stays in force.
            if (cur.end.IsValid() && cur.end <= currentTime_) {
                dRecordCurrent_ = dReader_->ReadNextChange(*changes);
                const DFileRecord& next = dReader_->current;
                // When the next record starts later than this epoch, the epoch's data follow in
                // this same call.
                if (dRecordCurrent_ && next.start.IsValid() && next.start <= currentTime_) {
                    // The change comes alone; the epoch's data follow at the next read.
                    out->satCount = 0;
                    repeatEpoch_ = true;
                    return;
                }
            }
        } else if (!dFileInUse_) {
            // The item that starts at this epoch; searched, not just the last
            // one, so that a scanned file reports every change of its list.
            int found = -1;
            for (int i = sites_.Count() - 1; i >= 0; --i) {
                if (sites_[i].start == currentTime_) {
                    found = i;
                    break;
                }
            }
            if (found >= 0) {
                const SiteChange& s = sites_[found];
                changes->firstEpochSeconds = currentTime_.GetSecOfWeek();
                changes->firstEpochWeek = currentTime_.GetWeek();
                changes->flags |= ObsHeader::kFirstEpoch;
                changes->markerKind = s.site.unnamed ? ObsHeader::kMarkerMoving : ObsHeader::kMarkerNewSite;
                std::memset(changes->markerName, 0, sizeof changes->markerName);
                // The buffer was zeroed just before, so a name of four characters is still
                // terminated.
                for (int i = 0; i < 4 && epoch_.site[i] != '\0'; ++i) changes->markerName[i] = epoch_.site[i];
                changes->markerNumber[0] = '\0';
                changes->interval = 0.0f;
                changes->flags |= ObsHeader::kMarker;
                // The item's height is the site's vertical height, as the
                // occupations report it; labelled slant without a radius it
                // would read back as no height at all.
                changes->slantHeight = 0.0f;
                changes->antennaRadius = 0.0f;
                changes->verticalHeight = s.antennaHeight;
                changes->eccentricity = changes->eccentricityAzimuth = 0.0f;
                changes->flags |= ObsHeader::kAntenna;
            }
        }
    }

    for (int i = 0; i < 3; ++i) {
        out->position[i] = epoch_.position[i];
        out->velocity[i] = epoch_.velocity[i];
    }
    out->clockOffset = epoch_.clockOffset;
    out->clockDrift = epoch_.clockDrift;
    out->positionQuality = epoch_.quality;
    out->hasPosition = out->hasNavBlock = out->hasLocalVelocity = 0;
    // Velocity, clock and quality count as present when a stored value is not zero; a true zero
    // cannot be told from a missing value.
    out->hasVelocity = (epoch_.velocity[0] != 0.0f || epoch_.velocity[1] != 0.0f || epoch_.velocity[2] != 0.0f);
    out->hasClock = (epoch_.clockOffset != 0.0 || epoch_.clockDrift != 0.0);
    out->hasQuality = epoch_.quality != 0;

    const int satSize = bfile::SatRecordSize(mode_->blocks);
    const int count = epoch_.satCount;   // 0..127: checked when the record was loaded
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count) * static_cast<std::size_t>(satSize));
    int available = 0;
    if (count > 0) {
        bReader_.flags = 0;
        bReader_.position = static_cast<int32_t>(epochOffset_ + bfile::kEpochRecordSize);
        bReader_.Read(bytes.data(), static_cast<unsigned>(bytes.size()));
        // The division drops a record that was read in part.
        available = bReader_.lastCount / satSize;
    }

    // More satellites than an epoch holds: GPS satellites first, then the
    // others, each in the file's order; the kept ones stay in file order.
    std::vector<bool> keep(static_cast<std::size_t>(available), true);
    // Both passes draw on the same room. With room for three and the order R1 G1 G2 R2, the first
    // pass keeps G1 and G2, the second keeps R1, and R2 is dropped; the output order is R1 G1 G2.
    if (available > ObsEpoch::kMaxSatellites) {
        int room = ObsEpoch::kMaxSatellites;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < available; ++i) {
                const bool gps = IsGps(bytes[static_cast<std::size_t>(i) * satSize]);
                // Skips the satellites of the other pass: non-GPS ones in pass 0, GPS ones in pass
                // 1.
                if ((pass == 0) != gps) continue;
                keep[i] = room > 0;
                if (room > 0) --room;
            }
        }
    }
    for (int i = 0; i < available; ++i) {
        if (!keep[i]) {
            ++droppedSatellites_;
            continue;
        }
        const uint8_t* rec = bytes.data() + static_cast<std::size_t>(i) * satSize;
        bfile::SatHead head;
        bfile::DecodeSatHead(rec, &head);
        SatObs* sat = out->AddSat(head.satellite);
        if (sat == nullptr) {
            ++droppedSatellites_;
            continue;
        }
        sat->elevation = head.elevation;
        // The record holds half the azimuth: a stored 45 gives 90.
        sat->azimuth = 2 * head.azimuthHalf;
        for (int j = 0; j < mode_->blocks; ++j) {
            // An entry the satellite already has for the group is reused, so if two blocks shared
            // a group the later one would overwrite the earlier.
            ObsValue* v = sat->AddGroupObs(bfile::BlockGroup(*mode_, j));
            if (v == nullptr) continue;
            bfile::Block b;
            bfile::DecodeBlock(rec + bfile::kSatHeadSize + j * bfile::kBlockSize, &b);
            v->codeTime = b.codeTime;
            v->codeCorrection = b.codeCorrection;
            // Capped, so 300 becomes 255; keeping just the low byte would give 44.
            v->correctionCount = std::min<uint16_t>(b.correctionCount, 255);
            v->phaseStatus = b.phaseStatus;
            v->flags = b.flags;
            v->snr = b.snr;
            v->rangeRate = b.rangeRate;
            v->phase = b.phase;
            v->satelliteStatus = head.status;
            unmeasurable_ += DropUnmeasurable(*v);
        }
    }
    satRecordsUnread_ = false;
}

// Goes through the epochs from the first, rebuilds the offset list and the interval, and calls
// visit for each accepted epoch. It returns false when there was none, and *last then keeps its
// value. It works on a local record and leaves the current epoch alone, but it does move the
// reader and can set the status.
template <class Visit>
bool TavFileSet::WalkEpochs(GpsTime* last, Visit visit)
{
    epochOffsets_.Clear();
    // Starts at a full week and shrinks to the smallest positive step: epochs at 0, 30, 45 and 75
    // s give 15. With a single epoch the full week remains.
    interval_ = 604800.0;
    int64_t offset = kFirstEpochOffset;
    int week = startTime_.GetWeek();
    bool any = false;
    bfile::EpochRecord rec;
    EpochLoad load;
    while ((load = LoadEpochAt(offset, &rec)) == EpochLoad::Ok) {
        const double t = RoundMs(rec.time);
        // The first epoch has no predecessor to be compared with and takes the start week.
        if (any && !StepWeek(last->GetSecOfWeek(), t, &week)) break;
        if (!epochOffsets_.Add(static_cast<int32_t>(offset))) break;
        const GpsTime now(week, t);
        if (any) {
            const double d = now - *last;
            if (d > 0.0 && d < interval_) interval_ = d;
        }
        visit(rec, offset, now);
        *last = now;
        any = true;
        offset += EpochBytes(rec);
    }
    // After a break, load is still Ok, so this applies just to a walk that the cut itself ended.
    if (load == EpochLoad::Cut) cutAfter_ = any ? *last : GpsTime();
    return any;
}

// Finds the end time, the interval and the offsets in one walk and then restores the reader, so it
// can run in the middle of forward reading. It also switches site tracking off, after which
// reading on no longer adds to the site list.
bool TavFileSet::EndScan()
{
    trackSites_ = false;
    const int32_t savedPos = bReader_.position;
    const int32_t savedFlags = bReader_.flags;

    GpsTime last;
    const bool any = WalkEpochs(&last, [](const bfile::EpochRecord&, int64_t, const GpsTime&) {});
    // A file without epochs ends where it starts.
    endTime_ = any ? last : startTime_;
    endTimeKnown_ = true;
    intervalKnown_ = epochOffsets_.Count() > 0;
    offsetsBuilt_ = true;

    bReader_.flags = savedFlags;
    bReader_.position = savedPos;
    return any;
}

GpsTime TavFileSet::GetEndTime()
{
    // Scans at the first request and answers from the stored value later. The scan may set the
    // status and ends site tracking, so this getter can change the object.
    if (!endTimeKnown_ && mode_ != nullptr) EndScan();
    return endTime_;
}

double TavFileSet::GetInterval()
{
    if (!intervalKnown_ && mode_ != nullptr) EndScan();
    return interval_;
}

void TavFileSet::SeekLastEpoch()
{
    hasEpoch_ = true;
    if (mode_ == nullptr || !bReader_.IsOpen()) {
        hasEpoch_ = false;
        return;
    }
    if (!offsetsBuilt_) EndScan();
    if (epochOffsets_.Count() == 0) {
        Close();
        return;
    }
    // Places the set one past the last epoch, dated as that epoch. PrevEpoch then steps onto it,
    // finds equal seconds and keeps the week.
    currentTime_ = endTime_;
    epochIndex_ = epochOffsets_.Count();
    PrevEpoch();
}

// Steps back through the offset list, which is built on first use because the records hold no link
// to the one before. From the first epoch there is nothing to step to: the current epoch is
// dropped, and reading goes on only after Rewind or SeekLastEpoch.
void TavFileSet::PrevEpoch()
{
    repeatEpoch_ = false;
    if (mode_ == nullptr || !bReader_.IsOpen()) {
        hasEpoch_ = false;
        return;
    }
    if (!offsetsBuilt_ && !EndScan()) {
        Close();
        return;
    }
    // epochIndex_ is the current epoch (or one past the last at the end).
    epochIndex_ = std::min(epochIndex_, epochOffsets_.Count());
    if (epochIndex_ <= 0) {
        hasEpoch_ = false;
        return;
    }
    --epochIndex_;
    const int64_t offset = epochOffsets_[epochIndex_];
    bfile::EpochRecord rec;
    if (LoadEpochAt(offset, &rec) != EpochLoad::Ok) {
        hasEpoch_ = false;
        return;
    }
    const double t = RoundMs(rec.time);
    int week = currentTime_.GetWeek();
    // Going back, a larger time of week means the week before: from 30 s back to 604770 s. The
    // half-week test is not needed, because the walk that built the list accepted the order.
    if (t > currentTime_.GetSecOfWeek()) week = PrevWeek(week);
    currentTime_.Set(week, t);
    epoch_ = rec;
    epochOffset_ = offset;
    satRecordsUnread_ = true;
    hasEpoch_ = true;
}

// ---------------------------------------------------------------- scan

namespace {

// List positions that one block of a group counts under.
struct GroupEntries {
    // A position of -1 marks a type that the mode's lists do not have or that the block must not
    // count under.
    int singleCode = -1, singlePhase = -1, singleDoppler = -1;
    int code = -1, phase = -1, doppler = -1, strength = -1, correction = -1, flags = -1;
};

} // namespace

// Adds one epoch to the observation counts and collects votes on the receiver's time system. The
// counts are indexed by positions in the mode's full lists, so this has to run before
// FinishTypeLists reorders them.
void TavFileSet::ScanSatRecords(const bfile::EpochRecord& rec, int64_t offset, double expectedLeap,
                                int32_t* histogram, int32_t* gpsVotes, int32_t* gloVotes, bool* gloSeen,
                                bool* sbasSeen)
{
    ObsHeader& h = *header_;
    static constexpr char kBand[4] = {'1', '1', '2', '2'};
    static constexpr char kAttr[4] = {'C', 'P', 'P', 'C'};
    // These tables are indexed by signal group and must follow the group numbers. Group 3, for
    // instance, is band 2 with attribute C: "C2" in the single list and "C2C" in the system list.
    static constexpr char kSingleCode[4][2] = {{'C', '1'}, {'P', '1'}, {'P', '2'}, {'C', '2'}};
    GroupEntries e[4];
    for (int g = 0; g < 4; ++g) {
        auto sys = [&](char letter) {
            const char name[3] = {letter, kBand[g], kAttr[g]};
            return FindSystem(h, name);
        };
        e[g].singleCode = FindSingle(h, kSingleCode[g][0], kSingleCode[g][1]);
        e[g].code = sys('C');
        e[g].phase = sys('L');
        e[g].doppler = sys('D');
        e[g].strength = sys('S');
        e[g].correction = sys('1');
        e[g].flags = sys('2');
    }
    // The single list has one L1 and one D1 for both L1 groups. Only group 0 counts under them, so
    // a satellite with C/A and P-code phase is not counted twice.
    e[0].singlePhase = FindSingle(h, 'L', '1');
    e[0].singleDoppler = FindSingle(h, 'D', '1');
    e[2].singlePhase = FindSingle(h, 'L', '2');
    e[2].singleDoppler = FindSingle(h, 'D', '2');
    // The single L2, D2 count the civil group for satellites without a P-code phase.
    e[3].singlePhase = FindSingle(h, 'L', '2');
    e[3].singleDoppler = FindSingle(h, 'D', '2');
    const int statusEntry = FindSystem(h, "X1C");

    auto count = [&](int sat, int single, int system) {
        if (single >= 0) ++h.obsCountSingle[sat][single];
        if (system >= 0) ++h.obsCountSystem[sat][system];
    };
    // |floor(v)| when it lies within 2 s of the expected leap seconds.
    auto leapBin = [&](double v, int* bin) {
        // A value of -17.93 floors to -18 and one of 18.07 to 18, so both land in bin 18. The
        // finite test has to come first, because a NaN would pass the comparisons after it.
        const double a = std::fabs(std::floor(v));
        if (!std::isfinite(a) || std::fabs(a - expectedLeap) > 2.0 || a >= kHistogramSize) return false;
        *bin = static_cast<int>(a);
        return true;
    };

    const int satSize = bfile::SatRecordSize(mode_->blocks);
    const int n = rec.satCount;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(n) * static_cast<std::size_t>(satSize));
    if (n == 0) return;
    bReader_.flags = 0;
    bReader_.position = static_cast<int32_t>(offset + bfile::kEpochRecordSize);
    bReader_.Read(bytes.data(), static_cast<unsigned>(bytes.size()));
    const int available = bReader_.lastCount / satSize;

    for (int i = 0; i < available; ++i) {
        const uint8_t* p = bytes.data() + static_cast<std::size_t>(i) * satSize;
        bfile::SatHead head;
        bfile::DecodeSatHead(p, &head);
        const int sat = head.satellite;
        if (sat < 1 || sat > ObsHeader::kMaxSatNumber) continue;
        // Being listed is enough here, even without a single value; these flags decide whether the
        // system gets a type list at all.
        if (IsGlonass(sat)) *gloSeen = true;
        if (IsSbas(sat)) *sbasSeen = true;
        if (head.status != bfile::kSatStatusNotCounted) count(sat, -1, statusEntry);
        if (sat > 95) continue;
        // Needs a pass of its own: a civil block may come before the P-code block whose phase
        // decides how it is counted.
        bool l2pPhase = false;
        for (int j = 0; j < mode_->blocks; ++j) {
            bfile::Block b;
            bfile::DecodeBlock(p + bfile::kSatHeadSize + j * bfile::kBlockSize, &b);
            if (bfile::BlockGroup(*mode_, j) == kGroupL2P && b.phase != 0.0) l2pPhase = true;
        }
        for (int j = 0; j < mode_->blocks; ++j) {
            const int g = bfile::BlockGroup(*mode_, j);
            bfile::Block b;
            bfile::DecodeBlock(p + bfile::kSatHeadSize + j * bfile::kBlockSize, &b);
            const double v = b.codeTime;
            // Zero stands for no measurement, here and in the phase test below.
            if (v != 0.0) {
                bool counted = false;
                int bin = 0;
                if (IsGps(sat)) {
                    // A GPS travel time between 0 and 1 s shows a receiver that runs on GPS time.
                    // On GLONASS time the leap seconds are missing from it, so it comes out
                    // negative, near -18 when they are 18.
                    if (v > 0.0 && v < 1.0) {
                        ++*gpsVotes;
                        counted = true;
                    } else if (v < 0.0 && leapBin(v, &bin)) {
                        ++*gloVotes;
                        ++histogram[bin];
                        counted = true;
                    }
                } else if (IsGlonass(sat)) {
                    // The mirror image for GLONASS satellites: a plain travel time votes for
                    // GLONASS time, one too long by the leap seconds votes for GPS time.
                    if (v > 0.0 && v < 1.0) {
                        ++*gloVotes;
                        counted = true;
                    } else if (v >= 1.0 && leapBin(v, &bin)) {
                        ++*gpsVotes;
                        ++histogram[bin];
                        counted = true;
                    }
                } else {
                    // Other satellites are counted without a vote on the time system.
                    counted = true;
                }
                // A code time that fits neither time system adds nothing to the counts.
                if (counted) count(sat, e[g].singleCode, e[g].code);
            }
            // Doppler, strength, correction and flags are counted only beside a phase; a block
            // with code alone adds nothing to them.
            if (b.phase != 0.0) {
                // A satellite with both L2 phases adds one to the single L2 through its P-code
                // block. With the civil phase alone, the civil block adds it.
                const bool single = g != kGroupL2Civil || !l2pPhase;
                count(sat, single ? e[g].singlePhase : -1, e[g].phase);
                if (b.rangeRate != 0) count(sat, single ? e[g].singleDoppler : -1, e[g].doppler);
                if (b.snr != 0) count(sat, -1, e[g].strength);
                if (b.codeCorrection != 0.0f && b.correctionCount != 0) count(sat, -1, e[g].correction);
                if (b.flags != 0) count(sat, -1, e[g].flags);
            }
        }
    }
}

// Cuts the mode's full type list down to the types that were seen, in a separate list for each
// system, and moves the counts to the new positions. It must run once per scan, after the last
// epoch, because afterwards the old positions mean nothing.
void TavFileSet::FinishTypeLists(bool gloSeen, bool sbasSeen)
{
    ObsHeader& h = *header_;
    const int n = std::min(h.systemTypeCount[0], ObsHeader::kMaxTypes);
    auto used = [&](int lo, int hi, int i) {
        for (int sat = lo; sat <= hi; ++sat) {
            if (h.obsCountSystem[sat][i] != 0) return true;
        }
        return false;
    };
    std::vector<int> gps, glo, sbas;
    for (int i = 0; i < n; ++i) {
        // One type can go into several lists, since each system is judged by its own satellites.
        if (used(1, 32, i)) gps.push_back(i);
        if (used(33, 64, i)) glo.push_back(i);
        if (used(65, 96, i)) sbas.push_back(i);
    }
    // List 0 is both the source and the first list to be overwritten, so the full names are set
    // aside before.
    char letter[ObsHeader::kMaxTypes], band[ObsHeader::kMaxTypes], attr[ObsHeader::kMaxTypes];
    std::memcpy(letter, h.systemTypeLetter[0], sizeof letter);
    std::memcpy(band, h.systemTypeBand[0], sizeof band);
    std::memcpy(attr, h.systemTypeAttribute[0], sizeof attr);

    auto setList = [&](int list, char system, const std::vector<int>& entries) {
        h.systemLetter[list] = system;
        h.systemTypeCount[list] = static_cast<int32_t>(entries.size());
        std::memset(h.systemTypeLetter[list], 0, ObsHeader::kMaxTypes);
        std::memset(h.systemTypeBand[list], 0, ObsHeader::kMaxTypes);
        std::memset(h.systemTypeAttribute[list], 0, ObsHeader::kMaxTypes);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            h.systemTypeLetter[list][k] = letter[entries[k]];
            h.systemTypeBand[list][k] = band[entries[k]];
            h.systemTypeAttribute[list][k] = attr[entries[k]];
        }
    };
    // Packs a row to the kept positions: entries {0, 3} move old[3] to row[1] and leave zeros
    // behind it. The copy is needed because the row is zeroed first.
    auto remap = [](int32_t* row, const std::vector<int>& entries) {
        int32_t old[ObsHeader::kMaxTypes];
        std::memcpy(old, row, sizeof old);
        std::memset(row, 0, sizeof old);
        for (std::size_t k = 0; k < entries.size(); ++k) row[k] = old[entries[k]];
    };

    // GPS has list 0 even when it is empty. SBAS follows in list 2 after GLONASS, or in list 1
    // when no GLONASS satellite was seen.
    int lists = 1;
    setList(0, 'G', gps);
    if (gloSeen) setList(lists++, 'R', glo);
    if (sbasSeen) setList(lists++, 'S', sbas);
    h.systemCount = lists;
    // The rows may move only now, because the choice of types above read them by their old
    // positions.
    for (int sat = 1; sat <= ObsHeader::kMaxSatNumber; ++sat) {
        if (IsGps(sat)) remap(h.obsCountSystem[sat], gps);
        else if (IsGlonass(sat)) remap(h.obsCountSystem[sat], glo);
        else remap(h.obsCountSystem[sat], sbas);
    }

    std::vector<int> single;
    for (int i = 0; i < std::min(h.typeCount, ObsHeader::kMaxTypes); ++i) {
        bool any = false;
        // One satellite with a count is enough to keep the type, so the search stops there.
        for (int sat = 1; sat <= ObsHeader::kMaxSatNumber && !any; ++sat) any = h.obsCountSingle[sat][i] != 0;
        if (any) single.push_back(i);
    }
    char sLetter[ObsHeader::kMaxTypes], sBand[ObsHeader::kMaxTypes];
    std::memcpy(sLetter, h.typeLetter, sizeof sLetter);
    std::memcpy(sBand, h.typeBand, sizeof sBand);
    std::memset(h.typeLetter, 0, sizeof h.typeLetter);
    std::memset(h.typeBand, 0, sizeof h.typeBand);
    for (std::size_t k = 0; k < single.size(); ++k) {
        h.typeLetter[k] = sLetter[single[k]];
        h.typeBand[k] = sBand[single[k]];
    }
    h.typeCount = static_cast<int32_t>(single.size());
    for (int sat = 1; sat <= ObsHeader::kMaxSatNumber; ++sat) remap(h.obsCountSingle[sat], single);
}

// Reads the whole file once and fills the header's counts, type lists, interval, position, time
// system and leap seconds, together with the site list while that is still being tracked. It ends
// on the first epoch, so a caller's place in the file is lost. The result is 0 in every case.
int TavFileSet::ScanFile(bool full)
{
    if (mode_ == nullptr || !bReader_.IsOpen()) return 0;
    ObsHeader& h = *header_;
    std::memset(h.obsCountSingle, 0, sizeof h.obsCountSingle);
    std::memset(h.obsCountSystem, 0, sizeof h.obsCountSystem);
    // A second scan starts from the mode's full lists again.
    bfile::SetTypeLists(*mode_, &h);
    const double expectedLeap = GetLeapSeconds(startTime_.GetWeek(), startTime_.GetSecOfWeek());
    int32_t histogram[kHistogramSize] = {};
    int32_t gpsVotes = 0;
    int32_t gloVotes = 0;
    bool gloSeen = false;
    bool sbasSeen = false;
    // The walk below adds the sites from the first epoch on, so items from earlier reading would
    // appear twice.
    if (trackSites_) sites_.Clear();

    // The set's position is the first usable one its epochs stored; it is
    // exact when every epoch of several stores it unchanged.
    h.flags &= ~(ObsHeader::kApproxPosition | ObsHeader::kExactPosition);
    GpsTime last;
    int32_t positionEpochs = 0;
    bool unchanged = true;
    const bool any = WalkEpochs(&last, [&](const bfile::EpochRecord& rec, int64_t offset, const GpsTime& now) {
        // Epochs without satellites have no say about the position.
        if (rec.satCount > 0) {
            if (h.flags & ObsHeader::kApproxPosition) {
                unchanged = unchanged && std::equal(rec.position, rec.position + 3, h.approxPosition);
            } else if (UsableStoredPosition(rec)) {
                std::copy(rec.position, rec.position + 3, h.approxPosition);
                h.flags |= ObsHeader::kApproxPosition;
            } else {
                // An unusable position before the first usable one rules out an exact position for
                // good, even if the later ones agree.
                unchanged = false;
            }
            ++positionEpochs;
        }
        // This moves the reader, which does no harm to the walk because LoadEpochAt sets the
        // position from its own offset.
        ScanSatRecords(rec, offset, expectedLeap, histogram, &gpsVotes, &gloVotes, &gloSeen, &sbasSeen);
        if (trackSites_) TrackSite(now, rec.site);
    });
    if (trackSites_) {
        CompleteSiteList();
        // Has to be off before the Rewind below, which would otherwise clear the finished list and
        // start a new one.
        trackSites_ = false;
    }
    // A receiver's own solutions move from epoch to epoch.
    if (unchanged && positionEpochs > 1 && (h.flags & ObsHeader::kApproxPosition))
        h.flags |= ObsHeader::kExactPosition;

    h.flags |= ObsHeader::kObsCounts | ObsHeader::kInterval;
    h.interval = static_cast<float>(interval_);
    // A tie, or no vote at all, leaves the time system undecided at -1.
    if (gpsVotes > 0 && gpsVotes > gloVotes)
        h.timeSystem = ObsHeader::kTimeGps;
    else if (gloVotes > 0 && gloVotes > gpsVotes)
        h.timeSystem = ObsHeader::kTimeGlonass;
    else
        h.timeSystem = -1;
    int best = -1;
    for (int i = 0; i < kHistogramSize; ++i) {
        // The strict comparison gives the smaller value on a tie. Without a vote in the histogram,
        // the leap seconds expected for the start time are used.
        if (histogram[i] > 0 && (best < 0 || histogram[i] > histogram[best])) best = i;
    }
    h.leapSeconds = best >= 0 ? best : static_cast<int32_t>(expectedLeap);
    h.flags |= ObsHeader::kTimeSystem;
    if (full) h.flags |= ObsHeader::kWavelengthLine;
    FinishTypeLists(gloSeen, sbasSeen);

    // The same results that EndScan would store, so later questions about the end time or earlier
    // epochs need no second walk.
    endTime_ = any ? last : startTime_;
    endTimeKnown_ = true;
    intervalKnown_ = epochOffsets_.Count() > 0;
    offsetsBuilt_ = true;
    Rewind(true);
    return 0;
}

// ---------------------------------------------------------------- sites

void TavFileSet::CompleteSiteList()
{
    // The antenna height of the S-file's "BEFORE" line.
    bool haveHeight = false;
    double height = 0.0;
    if (!names_[2].empty()) {
        BufferedFile s(names_[2].c_str(), kReadMode);
        std::string line;
        int n = 0;
        while (n < 6 && tavtext::ReadLine(s, &line)) ++n;
        // The height is on the sixth line, from column 8. When the file is shorter or the number
        // unreadable, the items keep the height they were created with.
        if (n == 6) haveHeight = tavtext::Cursor(line, 8).Real(&height);
    }
    for (SiteChange& item : sites_) {
        item.description[0] = '\0';
        if (haveHeight) item.antennaHeight = static_cast<float>(height);
    }
    // Comes last, because a height or description from the D-file takes precedence over what was
    // set above.
    ApplyOldDFile();
}

// Adds descriptions and heights from an old-style D-file to the site list. Lines that begin with
// "C" set the time for those after them; the others name a site and are matched to an item by that
// time and by the four site characters. The list must be complete, as the match uses each item's
// end.
void TavFileSet::ApplyOldDFile()
{
    if (names_[3].empty() || sites_.Count() == 0) return;
    BufferedFile d(names_[3].c_str(), kReadMode);
    if (!d.IsOpen()) return;
    double now = 0.0;
    int lastUsed = 0;
    std::string line;
    while (tavtext::ReadLine(d, &line)) {
        if (!line.empty() && line[0] == 'C') {
            double t = 0.0;
            // A time that cannot be read leaves the previous one in force.
            if (tavtext::Cursor(line, 2).Real(&t)) now = t;
            continue;
        }
        std::string description;
        bool haveDescription = false;
        double height = 0.0;
        bool haveHeight = false;
        const std::string tag = line.substr(0, 2);
        if (tag == "PD") {
            // Normally the description follows the four site characters; a line too short to hold
            // both gives its text from column 2.
            const std::size_t from = line.size() < 7 ? 2 : 6;
            description = line.substr(std::min(from, line.size()), 20);
            haveDescription = true;
        } else if (tag == "MI" && line.size() >= 23) {
            description = line.substr(22, 8);
            haveDescription = true;
            if (line.size() >= 31) haveHeight = tavtext::Cursor(line, 30).Real(&height);
        } else if ((tag == "TP" || tag == "TL") && line.size() >= 31) {
            haveHeight = tavtext::Cursor(line, 30).Real(&height);
            if (line.size() >= 37) {
                description = line.substr(36, 20);
                haveDescription = true;
            }
        } else {
            continue;
        }
        int found = -1;
        // Takes the first item that ends no earlier than the line's time and within the window
        // after it. At time 1000, an item that ended at 500 is passed over and one that ends at
        // 4600 is taken. Items before the last one used are not searched.
        for (int i = std::max(lastUsed, 0); i < sites_.Count(); ++i) {
            const double d = sites_[i].end.GetSecOfWeek() - now;
            if (d >= 0.0 && d <= kOldDFileWindow) {
                found = i;
                break;
            }
        }
        if (found < 0) continue;
        auto matches = [&](int i) {
            return i >= 0 && i < sites_.Count() && line.size() >= 6 &&
                   std::memcmp(sites_[i].site.chars, line.data() + 2, 4) == 0;
        };
        int target = -1;
        // The time can point one item off, so the site characters decide: first the item found,
        // then the one after it, then the one before. A line that matches none of the three is
        // ignored.
        if (matches(found)) target = found;
        else if (matches(found + 1)) target = found + 1;
        else if (matches(found - 1)) target = found - 1;
        if (target < 0) continue;
        SiteChange& item = sites_[target];
        if (haveDescription) StrCopyN(item.description, description.c_str(), SiteChange::kDescriptionSize);
        if (haveHeight) item.antennaHeight = static_cast<float>(height);
        lastUsed = target;
    }
}

// Reports one item of the site list, and false past its end, which is what ends a caller's loop.
// An unnamed site counts as moving. The output pointers may be null; the identifier buffer needs
// five characters.
bool TavFileSet::ReportSite(int index, SiteOccupation* out, char* siteId, char* siteDescription)
{
    if (index < 0 || index >= sites_.Count()) return false;
    const SiteChange& item = sites_[index];
    if (out != nullptr) {
        out->start = item.start;
        out->moving = item.site.unnamed != 0;
        out->antennaHeight = item.antennaHeight;
    }
    if (siteId != nullptr) StrCopyN(siteId, item.site.chars, 5);
    CopyDescription(item.description, siteDescription);
    return true;
}

// The start is passed in, because the first site is reported from the start of the session even
// when its record began earlier. The record's slant height is converted to the vertical height
// that ReportSite gives as well.
bool TavFileSet::ReportDRecord(const GpsTime& start, SiteOccupation* out, char* siteId, char* siteDescription)
{
    const DFileRecord& r = dSites_->current;
    if (out != nullptr) {
        out->start = start;
        out->moving = r.kind != 0;
        out->antennaHeight = VerticalAntennaHeight(r.verticalHeight, r.slantHeight, r.antennaRadius);
    }
    if (siteId != nullptr) StrCopyN(siteId, r.site.chars, 5);
    CopyDescription(r.description, siteDescription);
    return true;
}

// Starts the listing and chooses its source, the D-file or the site list, for the GetNextSite
// calls that follow. The D-file needs a record that overlaps the session; otherwise the list
// gathered from the epochs is used.
bool TavFileSet::GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription)
{
    siteCursor_ = 0;
    sitesFromDFile_ = false;
    if (dFileInUse_) {
        // A reader of its own: the one that follows the changes while epochs
        // are read keeps its place.
        const GpsTime end = GetEndTime();
        if (!dSites_) dSites_ = std::make_unique<DFileReader>();
        if (dSites_->Open(names_[3].c_str()) != 0) {
            dSites_->Rewind();
            bool have = dSites_->Version() != 0;
            // Skips the records that were over when the session began. A record without a valid
            // end is taken as still running.
            while (have && dSites_->current.end.IsValid() && dSites_->current.end <= startTime_)
                have = dSites_->ReadNextRecord();
            const GpsTime& s = dSites_->current.start;
            // A first remaining record that starts at or after the session's end says nothing
            // about it, so the site list answers instead.
            if (have && (!s.IsValid() || s < end)) {
                sitesFromDFile_ = true;
                return ReportDRecord(startTime_, out, siteId, siteDescription);
            }
        }
    }
    return ReportSite(0, out, siteId, siteDescription);
}

// Goes on with the source that GetFirstSite chose, so that method must be called first. False
// means that there are no more sites.
bool TavFileSet::GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription)
{
    if (sitesFromDFile_) {
        if (!dSites_ || !dSites_->ReadNextRecord()) return false;
        const GpsTime start = dSites_->current.start;
        // Records from after the session belong to later work, so the listing stops at the first
        // of them.
        if (start.IsValid() && start > GetEndTime()) return false;
        return ReportDRecord(start, out, siteId, siteDescription);
    }
    // GetFirstSite reported item 0 and left the cursor there, hence the increment before use.
    return ReportSite(++siteCursor_, out, siteId, siteDescription);
}
