/*
 * Turns parsed RINEX observation records into ObsEpoch values whose times lie on the sampling
 * grid. BuildRinexTypeRows lays out a list of types per satellite system, and ConvertSatellite
 * reads a record's values by their position in those lists, so the rows have to match the file
 * header in use. ReadEpoch sends a record to ReportEvent or to ConvertEpoch, which aligns the
 * time, chooses the satellites and hands the clock shift to ConvertSatellite. RinexFile keeps the
 * alignment state and the counts of dropped data between epochs, and GetDroppedData reports those
 * counts.
 */
#include "rinex/rinex_epoch_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nep/nep.h"
#include "nep/status.h"
#include "foundation/calendar.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "rinex/rinex_file.h"
#include "rinex/rinex_text_reader.h"

using namespace gnss;

// The angle runs from the east axis towards north, in radians: east 1 and north 1 give a quarter
// of pi. The axes are handled apart from atan2, and a zero offset gives 0.
double RinexEccentricityAzimuth(double east, double north)
{
    if (east != 0.0 && north != 0.0) return std::atan2(north, east);
    if (east == 0.0) return north > 0.0 ? kHalfPi : north < 0.0 ? -kHalfPi : 0.0;
    return east > 0.0 ? 0.0 : kPi;
}

// ---------------------------------------------------------------------------
// Type rows

namespace {

// Which letters a version 2 type list contains, gathered before any row is built, because the
// attribute of a phase row depends on code types that may come later in the list.
struct Version2Types {
    bool c[2] = {false, false};   // index 0: band "1", 1: any other band
    bool p[2] = {false, false};
    bool l[2] = {false, false};
    bool s[2] = {false, false};
};

// Appends one row to a system's list and advances its count. A full list drops the row silently,
// so the rows already there keep their positions.
void AddRow(ObsHeader* h, int list, char letter, char band, char attribute)
{
    int32_t& n = h->systemTypeCount[list];
    if (n < 0 || n >= ObsHeader::kMaxTypes) return;
    h->systemTypeLetter[list][n] = letter;
    h->systemTypeBand[list][n] = band;
    h->systemTypeAttribute[list][n] = attribute;
    ++n;
}

} // namespace

// Rebuilds every type row of the header from the file's type lists. Row i of a list describes
// value i of a satellite record, so a row must never be skipped or moved. listIndex goes from a
// position in kRinexSystemLetters to the list of that system and stays -1 for a system without
// one.
void BuildRinexTypeRows(const RinexObsHeaderRecord& in, ObsHeader* out, int32_t listIndex[ObsHeader::kMaxSystems],
                        bool* duplicateL1, bool* duplicateL2)
{
    ObsHeader& h = *out;
    h.typeCount = 0;
    h.systemCount = 0;
    std::memset(h.typeLetter, 0, sizeof h.typeLetter);
    std::memset(h.typeBand, 0, sizeof h.typeBand);
    std::memset(h.systemLetter, 0, sizeof h.systemLetter);
    std::memset(h.systemTypeCount, 0, sizeof h.systemTypeCount);
    std::memset(h.systemTypeLetter, 0, sizeof h.systemTypeLetter);
    std::memset(h.systemTypeBand, 0, sizeof h.systemTypeBand);
    std::memset(h.systemTypeAttribute, 0, sizeof h.systemTypeAttribute);
    for (int s = 0; s < ObsHeader::kMaxSystems; ++s) listIndex[s] = -1;
    *duplicateL1 = false;
    *duplicateL2 = false;

    // Version 3 gives each system its own three-character types, which are copied unchanged.
    // typeCount stays 0 and both duplicate flags stay false on this path.
    if (in.version >= 3.0) {
        for (int s = 0; s < kRinexSystemCount && s < ObsHeader::kMaxSystems; ++s) {
            const int count = std::clamp(in.systemTypeCount[s], 0, kRinexMaxTypes);
            if (count == 0) continue;
            const int list = h.systemCount++;
            listIndex[s] = list;
            h.systemLetter[list] = kRinexSystemLetters[s];
            for (int i = 0; i < count; ++i)
                AddRow(&h, list, in.systemTypes[s][i][0], in.systemTypes[s][i][1], in.systemTypes[s][i][2]);
        }
        return;
    }

    // Version 2 has one list of two-character types for the whole file. It is expanded into
    // three-character rows, once per system.
    const int count = std::clamp(in.typeCount, 0, kRinexMaxTypes);
    h.typeCount = count;
    Version2Types t;
    for (int i = 0; i < count; ++i) {
        const char letter = in.types[i][0];
        const char band = in.types[i][1];
        h.typeLetter[i] = letter;
        h.typeBand[i] = band;
        const int b = band == '1' ? 0 : 1;
        if (letter == 'C') t.c[b] = true;
        if (letter == 'P') t.p[b] = true;
        if (letter == 'L') t.l[b] = true;
        if (letter == 'S') t.s[b] = true;
    }
    const char system = in.satelliteSystem;
    // A blank system counts as GPS. Any letter other than G and R, such as M for mixed, gets the
    // three lists G, R and S with the same rows.
    const char* letters = (system == ' ' || system == '\0' || system == 'G') ? "G" : system == 'R' ? "R" : "GRS";
    for (int k = 0; letters[k] != '\0'; ++k) {
        const int list = h.systemCount++;
        h.systemLetter[list] = letters[k];
        listIndex[std::strchr(kRinexSystemLetters, letters[k]) - kRinexSystemLetters] = list;
        for (int i = 0; i < count; ++i) {
            const char letter = in.types[i][0];
            const char band = in.types[i][1];
            int32_t& n = h.systemTypeCount[list];
            if (letter == 'C') {
                AddRow(&h, list, 'C', band, 'C');
            } else if (letter == 'P') {
                AddRow(&h, list, 'C', band, 'P');
            } else if (letter == 'D' || letter == 'L' || letter == 'S') {
                // Phase, Doppler and strength name no code in version 2, so the attribute is taken
                // from the codes listed for the band. With C1, P2, L1 and L2, the L1 row gets C
                // and the L2 row gets P. With both C1 and P1 listed, band 1 gets C; with both C2
                // and P2, band 2 gets P.
                const bool civil = (band == '1' && (t.c[0] || !t.p[0])) || (band == '2' && t.c[1] && !t.p[1]);
                AddRow(&h, list, letter, band, civil ? 'C' : 'P');
            } else if (n < ObsHeader::kMaxTypes) {
                // A type the records do not know keeps its place with empty rows.
                h.systemTypeBand[list][n] = band;
                // The letter stays 0 from the memset, which makes ConvertSatellite pass over the
                // value while the later columns stay in step.
                ++n;
            }
        }
        // The rows added from here on have no column in the file. They stand after the file's own
        // types, and ConvertSatellite stops at the record's type count before it reaches them.
        if (t.l[0]) {
            const char a = (t.c[0] || !t.p[0]) ? 'C' : 'P';
            AddRow(&h, list, '2', '1', a);
            if (!t.s[0]) AddRow(&h, list, 'S', '1', a);
        }
        if (t.l[1]) {
            // This is the band 2 rule from above turned round: C only when C2 is listed without
            // P2.
            const char a = (t.p[1] || !t.c[1]) ? 'P' : 'C';
            AddRow(&h, list, '2', '2', a);
            if (!t.s[1]) AddRow(&h, list, 'S', '2', a);
        }
    }
    *duplicateL1 = t.l[0] && t.c[0] && t.p[0];
    *duplicateL2 = t.l[1] && t.c[1] && t.p[1];
}

// ---------------------------------------------------------------------------
// Alignment

RinexAlignedEpoch AlignRinexEpoch(int year, int month, int day, int hour, int minute, double seconds,
                                  RinexAlignState* s)
{
    // The returned shift is what was taken off the recorded time, and ConvertSatellite takes the
    // same amount off the observations. A time of 29.998 s at a 30 s interval becomes 30 s with a
    // shift of -0.002 s.
    const double interval = s->interval;
    double shift = 0.0;
    if (interval >= 1.0) {
        // Rounding can give 60 seconds, as 59.9996 does, and DateToGpsTime is then called with
        // that value.
        const double whole = std::floor(seconds + 0.5);
        shift = seconds - whole;
        seconds = whole;
    }
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(rnxtext::FullYear(year), month, day, hour, minute, seconds, &week, &sow);
    // The previous time is read before it is overwritten. What is stored is the time before the
    // grid correction below, so those corrections do not add up from epoch to epoch.
    const double previous = s->currentTime.GetSecOfWeek();
    s->currentTime = GpsTime(week, sow);

    // Moves the previous time into the week of the new one. With 604770 before and 0 now, x
    // becomes -30 and the difference comes out as 30 s.
    double x = s->firstEpoch ? sow : previous;
    if (x - sow > kHalfWeek)
        x -= kSecondsPerWeek;
    else if (x - sow < -kHalfWeek)
        x += kSecondsPerWeek;

    // The first epoch has nothing to be compared with, so only the rounding to a whole second can
    // have shifted it.
    if (s->firstEpoch) {
        s->step = interval;
        s->firstEpoch = false;
    } else {
        // Time since the previous epoch, to 0.1 ms.
        const double d = std::floor(sow * 10000.0 - x * 10000.0 + 0.5) * 0.0001;
        // At intervals of a second or more the step is the observed difference itself, so the
        // remainder below is 0 and the whole-second shift stands.
        if (interval >= 1.0) {
            s->step = d;
        } else if (interval > 0.0) {
            // The whole number of intervals nearest d (at least one); started
            // just below it so that a long gap costs no long loop.
            double k = std::max(1.0, std::floor(d / interval - 0.5) - 1.0);
            while (d - k * interval > interval / 2.0) k += 1.0;
            // With an interval of 0.2 s and d = 0.4003 s, k ends at 2 and the step is 0.4 s.
            s->step = k * interval;
        } else {
            s->step = interval;
        }
        // A repeated time gives d = 0. The interval is then used as the step, and a step that is
        // still 0 is kept out of fmod, which would give a NaN.
        if (s->step == 0.0) s->step = interval;
        const double p = s->step != 0.0 ? std::fmod(d, s->step) : 0.0;
        // The remainder tells how far the epoch lies from the grid. For a step of 0.4 s, d =
        // 0.4003 is late and gives a shift of 0.0003, while d = 0.3998 leaves more than half a
        // step and gives -0.0002.
        if (p != 0.0) {
            shift = p <= s->step / 2.0 ? std::floor(p * 10000.0 + 0.5) * 0.0001
                                       : -std::floor((s->step - p) * 10000.0 + 0.5) * 0.0001;
            sow -= shift;
        }
    }

    // A positive shift just after the start of the week can take the time below 0.
    if (sow < 0.0) sow = 0.0;
    if (interval > 0.75)
        sow = std::floor(sow + 0.5);
    else
        sow = std::floor(sow * 1000.0 + 0.5) * 0.001;
    // Rounding up at the end of the week can reach 604800 s, which is second 0 of the next week.
    while (sow >= kSecondsPerWeek) {
        sow -= kSecondsPerWeek;
        ++week;
    }
    return {GpsTime(week, sow), shift};
}

// ---------------------------------------------------------------------------
// Interval estimate

int EstimateRinexInterval(RinexObsReader* reader, RinexEpochRecord* rec, GpsTime* startTime, double* estimate)
{
    // Takes the smallest positive time difference among up to 99, so gaps in the data do not
    // lengthen the estimate: 30, 60 and 30 s give 30. The epochs are consumed from the reader, and
    // rec is left with what was read last. The estimate is written only on success.
    bool considered = false;
    double previous = 0.0;
    double minimum = 0.0;
    int collected = 0;
    while (collected < 99) {
        if (reader->ReadEpoch(rec) != 0) break;
        const int flag = rec->eventFlag;
        // Only records with observations or cycle slips have a time that counts here; other events
        // are passed over.
        if (flag != 0 && flag != 1 && flag != 6) continue;
        int week = 0;
        double sow = 0.0;
        DateToGpsTime(rnxtext::FullYear(rec->year), rec->month, rec->day, rec->hour, rec->minute, rec->seconds,
                      &week, &sow);
        if (!considered) {
            considered = true;
            // A start time that the caller already has is kept.
            if (!startTime->IsValid()) *startTime = GpsTime(week, sow);
        } else if (flag != 1) {
            // The gap before a power failure (flag 1) is not a sampling interval and is left out,
            // but its time still becomes the base for the next difference.
            double difference = sow - previous;
            // A negative difference is taken as a change of week: 604770 to 0 gives 30 s. Repeated
            // times give 0 and are not counted.
            if (difference < 0.0) difference += kSecondsPerWeek;
            if (difference > 0.0) {
                minimum = collected == 0 ? difference : std::min(minimum, difference);
                ++collected;
            }
        }
        previous = sow;
    }
    // Tells a file without a usable epoch from one whose epochs gave no difference, such as a
    // single epoch.
    if (collected == 0) return considered ? kRinexNoIntervalFound : kStatusNoObsData;
    if (minimum < 0.001) return kStatusEpochsTooClose;
    *estimate = minimum;
    return kStatusOk;
}

// ---------------------------------------------------------------------------
// RinexFile: epochs

namespace {

constexpr double kFreqGpsL1 = gnss::kFreqL1;
constexpr double kFreqGpsL2 = gnss::kFreqL2;

uint8_t ClampSnr(double v)
{
    // Written as a negated comparison so that a NaN also gives 0. Fractions are cut off: 47.8
    // becomes 47.
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

// System letter of a kept SatNumber's type list: G, R or S.
int ListLetterIndex(int sat) { return SatNumber::FromNumber(sat).system(); }

} // namespace

// With changes given, an event record is reported to the caller. Without it, NextEpoch is asked
// for a further record instead, and if there is none the epoch comes back empty with the last
// time. The flags are cleared first, so a call without a current epoch reports no change.
void RinexFile::ReadEpoch(ObsEpoch* out, ObsHeader* changes)
{
    if (changes != nullptr) changes->flags = 0;
    if (out == nullptr || !hasEpoch_) return;
    const int flag = epochRecord_->eventFlag;
    if (changes != nullptr) {
        if (flag >= 2 && flag <= 5)
            ReportEvent(out, changes);
        else
            ConvertEpoch(out);
        return;
    }
    if (flag == 0 || flag == 1) {
        ConvertEpoch(out);
        return;
    }
    NextEpoch(true);
    if (hasEpoch_) {
        ConvertEpoch(out);
        return;
    }
    out->Clear();
    out->time = currentTime_;
}

// Describes an event record in changes and leaves the epoch without satellites, at the time of the
// last epoch converted.
void RinexFile::ReportEvent(ObsEpoch* out, ObsHeader* changes)
{
    using R = RinexObsHeaderRecord;
    const RinexEpochRecord& e = *epochRecord_;
    const R& eh = e.eventHeader;
    ObsHeader& c = *changes;
    if (eh.refusedLines > 0) {
        // Tested before the count grows, so the line kept is the first one refused in any event
        // record.
        if (eventRefusedLines_ == 0) firstEventRefused_ = eh.firstRefusedLine;
        eventRefusedLines_ += eh.refusedLines;
    }
    if (e.hasTime) {
        int week = 0;
        double sow = 0.0;
        DateToGpsTime(rnxtext::FullYear(e.year), e.month, e.day, e.hour, e.minute, e.seconds, &week, &sow);
        c.firstEpochWeek = week;
        c.firstEpochSeconds = sow;
        c.flags |= ObsHeader::kFirstEpoch;
    }
    MapRinexAntenna(eh, &c);
    const bool named = (eh.flags & R::kMarkerName) != 0;
    auto newSite = [&](bool moving) {
        if (named) MapRinexMarker(eh.markerName, &c);
        c.interval = -1.0f;
        c.markerKind = ObsHeader::kMarkerNewSite;
        if (moving) {
            c.markerKind = ObsHeader::kMarkerMoving;
            if (!named) MapRinexMarker("????", &c);
        }
        c.flags |= ObsHeader::kMarker;
    };
    switch (e.eventFlag) {
    case 2: newSite(true); break;
    case 3: newSite(false); break;
    case 4:
        if (named) {
            newSite(false);
        } else if (eh.flags & R::kTypes) {
            // New observation types: the values of the following epochs follow
            // them, so the rows that label the values follow too.
            if (reader_ != nullptr) reader_->GetCurrentHeader(fileHeader_.get());
            // The rows are built from fileHeader_, so it is brought up to date first.
            // ConvertSatellite uses both together.
            BuildRinexTypeRows(*fileHeader_, header_.get(), systemListIndex_, &duplicateL1_, &duplicateL2_);
        }
        break;
    case 5:
        // An external event is an instant, so it is reported only when the record has a time.
        if ((c.flags & ObsHeader::kFirstEpoch) && !(c.flags & ObsHeader::kMarker)) {
            c.markerKind = ObsHeader::kMarkerEvent;
            StrCopyN(c.markerName, named ? eh.markerName : "????", 5);
            StrCopyN(c.markerNumber, "EXTERNAL EVENT", ObsHeader::kTextSize);
            c.flags |= ObsHeader::kMarker;
        }
        break;
    default: break;
    }
    out->Clear();
    out->time = currentTime_;
}

// Takes the first source that is not 0: the observation header, the navigation header, then the
// value for the first epoch. A 0 in a header therefore counts as not given.
int RinexFile::LeapSecondsForCodes() const
{
    if (fileHeader_->leapSeconds != 0) return fileHeader_->leapSeconds;
    if (navHeader_.leapSeconds != 0) return navHeader_.leapSeconds;
    return leapOfFirstEpoch_;
}

void RinexFile::ConvertEpoch(ObsEpoch* out)
{
    const RinexEpochRecord& e = *epochRecord_;
    // After a power failure or passed events, the time since the last epoch says nothing about the
    // grid, so alignment starts afresh.
    if (e.eventFlag == 1 || passedEvents_) firstEpoch_ = true;
    RinexAlignState state;
    state.interval = interval_;
    state.step = step_;
    state.firstEpoch = firstEpoch_;
    state.currentTime = currentTime_;
    const RinexAlignedEpoch aligned = AlignRinexEpoch(e.year, e.month, e.day, e.hour, e.minute, e.seconds, &state);
    step_ = state.step;
    firstEpoch_ = state.firstEpoch;
    currentTime_ = state.currentTime;
    passedEvents_ = false;

    out->Clear();
    out->time = aligned.time;

    // More satellites than an epoch holds: GPS first, then the others, each in
    // the file's order; the kept ones stay in the file's order.
    const int count = std::clamp(e.satCount, 0, kRinexMaxSatellites);
    bool keep[kRinexMaxSatellites] = {};
    int takeable = 0;
    SatObs probe;
    for (int i = 0; i < count; ++i) {
        // This is a trial run: it returns at the first usable value, before the probe or any
        // counter is touched.
        keep[i] = ConvertSatellite(i, 0.0, &probe, true);
        if (keep[i]) ++takeable;
    }
    if (takeable > ObsEpoch::kMaxSatellites) {
        int room = ObsEpoch::kMaxSatellites;
        // Pass 0 gives room to GPS and pass 1 to the rest. With room for 5, 3 GPS and 4 others,
        // the 3 GPS and the first 2 others stay and 2 are dropped.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count; ++i) {
                if (!keep[i]) continue;
                const bool gps = e.satellites[i] >= 1 && e.satellites[i] <= 32;
                if ((pass == 0) != gps) continue;
                if (room > 0)
                    --room;
                else
                    keep[i] = false;
            }
        }
        droppedSatellites_ += takeable - ObsEpoch::kMaxSatellites;
    }
    droppedSystems_ += e.unheldSystemSatellites;
    if (e.refusedSatellites > 0) {
        const int slot = NEP_FILE_RINEX_OBS - kFirstType;
        if (refusedRecords_[slot] == 0)
            firstRefused_[slot] = rnxtext::RecordWhere(rnxtext::SatelliteId(e.firstRefusedSatellite), e.year, e.month,
                                                       e.day, e.hour, e.minute, e.seconds, true);
        refusedRecords_[slot] += e.refusedSatellites;
    }
    // Satellites of systems not held are counted on their own above, so they are taken off here: 5
    // dropped with 3 of them unheld adds 2.
    droppedNumbers_ += e.droppedSatellites - e.unheldSystemSatellites;
    for (int i = 0; i < count; ++i) {
        if (!keep[i]) continue;
        SatObs& sat = out->sats[out->satCount];
        // The count moves on only when something was stored, so the next satellite reuses the slot
        // of one that failed.
        if (ConvertSatellite(i, aligned.shift, &sat, false)) ++out->satCount;
    }
    // The slot after the last satellite gets number 99, outside the range 1 to 96, when the array
    // has room for it.
    if (out->satCount < ObsEpoch::kMaxSatellites) {
        out->sats[out->satCount].Clear();
        out->sats[out->satCount].satellite = 99;
    }
}

DroppedData RinexFile::GetDroppedData() const
{
    DroppedData d;
    d.overCapacity = droppedSatellites_;
    d.systemNotHeld = droppedSystems_;
    d.numberNotHeld = droppedNumbers_;
    d.values = droppedValues_;
    // The file's own header lines first, then those of its event records.
    const char* firstObsLine =
        fileHeader_->refusedLines > 0 ? fileHeader_->firstRefusedLine : firstEventRefused_.c_str();
    const struct {
        int type;
        const char* kind;
        int32_t headerLines;
        const char* firstHeaderLine;
    } files[] = {
        {NEP_FILE_RINEX_OBS, "satellite records", fileHeader_->refusedLines + eventRefusedLines_, firstObsLine},
        {NEP_FILE_RINEX_NAV, "navigation records", navHeader_.refusedLines, navHeader_.firstRefusedLine},
        {NEP_FILE_RINEX_GLO_NAV, "navigation records", gloNavHeader_.refusedLines, gloNavHeader_.firstRefusedLine},
        {NEP_FILE_RINEX_GEO_NAV, "navigation records", geoNavHeader_.refusedLines, geoNavHeader_.firstRefusedLine},
        {NEP_FILE_RINEX_MET, "meteorological records", metHeader_.refusedLines, metHeader_.firstRefusedLine},
        {NEP_FILE_RINEX_SBAS, "SBAS messages", 0, ""},
    };
    for (const auto& f : files) {
        const int slot = f.type - kFirstType;
        // A file with neither refused records nor refused header lines gets no entry.
        if (refusedRecords_[slot] == 0 && f.headerLines == 0) continue;
        RefusedRecords r;
        r.file = names_[slot];
        r.recordKind = f.kind;
        r.records = refusedRecords_[slot];
        r.firstRecord = firstRefused_[slot];
        r.headerLines = f.headerLines;
        r.firstHeaderLine = f.firstHeaderLine;
        d.refused.push_back(std::move(r));
    }
    return d;
}

// Fills sat from satellite index of the current record; false when no value
// of it can be taken.  countOnly: only tells whether it would be taken.
bool RinexFile::ConvertSatellite(int index, double shift, SatObs* sat, bool countOnly)
{
    const RinexEpochRecord& e = *epochRecord_;
    const RinexObsHeaderRecord& f = *fileHeader_;
    const ObsHeader& h = *header_;
    const int number = e.satellites[index];
    if (number < 1 || number > 96) return false;
    if (number > 64 && !acceptSbasSatellites_) return false;
    const int letterIndex = ListLetterIndex(number);
    const int list = systemListIndex_[letterIndex];
    // A system without a type list has index -1, and nothing says what its values are.
    if (list < 0 || list >= h.systemCount || list >= ObsHeader::kMaxSystems) return false;
    const bool sbas = number > 64;

    // Positions that carry a value of the record.
    int positions = std::clamp(h.systemTypeCount[list], 0, ObsHeader::kMaxTypes);
    const int recordTypes = f.version >= 3.0 ? f.systemTypeCount[letterIndex] : f.typeCount;
    // Rows beyond the record's own types were added by BuildRinexTypeRows and have no value. A
    // version 2 file with C1, P2, L1 and L2 has 8 rows per list, but only 4 are read.
    positions = std::min({positions, std::clamp(recordTypes, 0, kRinexMaxTypes)});

    const char letter = kRinexSystemLetters[letterIndex];
    const int factorCount = std::clamp(f.scaleFactorCount, 0, kRinexMaxListEntries);

    if (!countOnly) {
        sat->Clear();
        sat->satellite = number;
    }
    const int leap = LeapSecondsForCodes();
    const bool glonassTime = f.firstObs.timeSystem == 2;
    double f1 = kFreqGpsL1;
    double f2 = kFreqGpsL2;
    if (number >= 33 && number <= 64) {
        // Navigation data give the channel; without them (channel 0 from the
        // store) the observation header's slot list may.
        int channel = glonassChannel_[number - 33];
        if (channel == 0 && (f.glonassChannelGiven & (1u << (number - 33))) != 0)
            channel = f.glonassChannel[number - 33];
        // Each GLONASS channel has its own carrier, which the phase correction below needs. The
        // second carrier is 7/9 of the first: 1602 MHz gives 1246 MHz.
        f1 = kGloL1Base + channel * gnss::kGloL1Step;
        f2 = f1 * 7.0 / 9.0;
    }

    bool counted = false;
    for (int i = 0; i < positions; ++i) {
        const char t = h.systemTypeLetter[list][i];
        const char band = h.systemTypeBand[list][i];
        const char attribute = h.systemTypeAttribute[list][i];
        double v = e.values[index][i];
        // A value of 0 stands for a missing observation.
        if (v == 0.0) continue;
        if (sbas && band != '1') continue;
        if (t != 'C' && t != 'D' && t != 'L' && t != 'S') continue;
        if (countOnly) return true;
        // The first SYS / SCALE FACTOR entry of the system that lists the type
        // with a factor other than 1 divides the value.
        for (int k = 0; k < factorCount; ++k) {
            const RinexScaleFactor& sf = f.scaleFactors[k];
            // A factor of 0 or less is passed over, which also keeps it out of the division.
            if (sf.system != letter || sf.factor == 1 || sf.factor <= 0) continue;
            bool lists = sf.typeCount <= 0;   // no types: every type of the system
            for (int j = 0; j < std::min(sf.typeCount, kRinexMaxTypes) && !lists; ++j)
                lists = sf.types[j][0] == t && sf.types[j][1] == band && sf.types[j][2] == attribute;
            if (lists) {
                v /= sf.factor;
                break;
            }
        }
        const char code[2] = {band, attribute};
        // Code, phase, Doppler and strength of the same signal meet in one entry, whichever column
        // comes first. When no entry can be added, the value is counted as dropped.
        ObsValue* o = sat->FindObs(code);
        if (o == nullptr) o = sat->AddObs(code);
        if (o == nullptr) {
            ++droppedValues_;
            continue;
        }
        counted = true;
        const char lli = e.lli[index][i];
        const char ssi = e.ssi[index][i];
        auto apply = [&](ObsValue* target) {
            switch (t) {
            case 'C': {
                double m = v;
                // Brings codes to one time scale. In a file in GLONASS time, the leap seconds come
                // off the GPS codes; otherwise they are added to the GLONASS codes. With 18 leap
                // seconds that is about 5.4 million km of range.
                if (leap != 0 && std::fabs(m) > 1e-5) {
                    if (glonassTime) {
                        if (number <= 32) m -= leap * kSpeedOfLight;
                    } else if (number > 32) {
                        m += leap * kSpeedOfLight;
                    }
                }
                // Codes are kept as travel time in seconds, so the clock shift below can be
                // subtracted directly.
                target->codeTime = m / kSpeedOfLight;
                break;
            }
            // The sign is turned, and ten-thousandths are kept without rounding: 1234.56789
            // becomes -12345678.
            case 'D': target->rangeRate = std::trunc(v * -10000.0); break;
            case 'L': {
                target->phase = v;
                // The low bits of an ASCII digit are its value, so the character is tested
                // directly: '5' sets both flags, and a blank (0x20) sets neither.
                const auto bits = static_cast<unsigned char>(lli);
                if (bits & 0x01) target->flags |= ObsValue::kLossOfLock;
                if (bits & 0x04) target->flags |= ObsValue::kAntiSpoofing;
                // A strength digit of 1-9 stands for a signal strength; blank
                // or 0 says it is unknown, and none is made up for it.
                if (target->snr == 0 && ssi >= '1' && ssi <= '9')
                    target->snr = static_cast<uint8_t>(5 * (ssi - '0') + 15);
                target->correctionCount = 255;
                target->phaseStatus = 5;
                break;
            }
            // A strength observation replaces the one taken from the phase digit, and the digit
            // fills only an snr that is still 0, so a positive strength wins in either column
            // order. Digit 7 alone gives 5 * 7 + 15 = 50.
            case 'S': target->snr = ClampSnr(v); break;
            default: break;
            }
        };
        // A value goes under its own code only: a copy under the band's other
        // code (L1 of a file with C1 and P1 as "1P") would later be written
        // as an observation that was never made.
        apply(o);
    }
    if (countOnly || !counted) return false;

    // The receiver-clock shift of the epoch time, taken off the observations.
    if (shift != 0.0) {
        for (int k = 0; k < sat->UsedValues(); ++k) {
            ObsValue& o = sat->obs[k];
            // A phase is in cycles, so the shift is multiplied by the carrier frequency: 0.001 s
            // on GPS L1 is 1575420 cycles. Missing values stay 0, as a correction would make them
            // look measured.
            if (o.phase != 0.0) {
                if (o.code[0] == '1') o.phase -= shift * f1;
                if (o.code[0] == '2') o.phase -= shift * f2;
            }
            if (o.codeTime != 0.0) o.codeTime -= shift;
        }
    }
    return true;
}
