// The companions of a RINEX observation file handed to the data sinks:
// ephemerides to the EphemerisStore, ionosphere/UTC parameters,
// meteorological records and SBAS messages to the AuxDataServer.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "services/aux_data_server.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "foundation/orbit.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "rinex/rinex_file.h"
#include "rinex/rinex_nav_fields.h"
#include "rinex/rinex_sbas_reader.h"

namespace {

using navfields::Truncated;

// Year of a navigation record: version 2 writes two digits, version 3 four.
int RecordYear(int year) { return rnxtext::FullYear(((year % 100) + 100) % 100); }

// Returns false, with out untouched, for a satellite outside GPS. Otherwise out is zeroed first,
// so any field the table does not set reads as 0. The record's date gives toc and its week; the
// transmission time gives tow, and the week is then moved to go with tow.
bool GpsEphemerisOf(const RinexGpsNavBody& b, int sat, EphemerisRecord* out)
{
    if (!SatNumber::FromNumber(sat).IsGps()) return false;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->sat = sat;
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(RecordYear(b.year), b.month, b.day, b.hour, b.minute, b.second, &week, &sow);
    // The small addition keeps truncation from losing a second when the date converts to just
    // under a whole one: 7199.9999999 becomes 7200, not 7199.
    const int32_t toc = Truncated<int32_t>(sow + 1e-6);
    double tow = b.transmissionTime;
    // A transmission time that is zero, marked as absent or not a number (the self-comparison
    // fails only for NaN) is replaced by toc, so tow has a usable value before the range checks.
    if (tow == 0.0 || tow == RinexGpsNavBody::kNoTransmissionTime || !(tow == tow)) tow = toc;
    // A transmission time may be counted from the neighbouring week's start. One week is added or
    // taken off: -600 becomes 604200, and 605000 becomes 200.
    if (tow > 604800.0)
        tow -= 604800.0;
    else if (tow > -604800.0 && tow < 0.0)
        tow += 604800.0;
    // Only one week is folded above. A value still outside the range is no time near this record,
    // and toc stands in for it.
    if (tow > 604800.0 || tow < -604800.0) tow = toc;
    const int32_t sent = Truncated<int32_t>(tow);
    // The week so far belongs to toc, while wn is stored beside tow. A gap over half a week means
    // the two lie on different sides of a week change: with toc 0 in week 2000 and sent 604200,
    // the difference exceeds 302400 and wn becomes 1999.
    if (toc - sent > 302400) ++week;
    if (sent - toc > 302400) --week;

    GpsEphemeris& e = out->gps;
    e.wn = Truncated<int16_t>(week);
    e.tow = sent;
    e.toc = toc;
    // The remaining values come from the field table, each found by its line and slot in the
    // record and converted by its unit. Entries without a setter are skipped.
    for (const auto& f : navfields::kGpsFields)
        if (f.set) f.set(e, navfields::FromFile(f.unit, navfields::GpsFileValue(b, f.line, f.slot)));
    return true;
}

// The values a GLONASS or GEO record's table keeps.
template <class Stored, class R, std::size_t N>
void StoreValues(const navfields::Field<Stored, R> (&fields)[N], const R& g, Stored* e)
{
    // Here a table entry names its source by a member pointer into the record, not by line and
    // slot as for GPS, so one template serves both record types.
    for (const auto& f : fields)
        if (f.set) f.set(*e, navfields::FromFile(f.unit, g.*f.file));
}

// GLONASS times of day are Moscow time (UTC + 3 h); the record's date is
// taken on the GPS week as it stands, the leap seconds being in the codes.

bool GloEphemerisOf(const RinexGloNavRecord& g, const RinexGloNavHeader& h, EphemerisRecord* out)
{
    // The slot number is checked before out is touched, so a refused record leaves the caller's
    // data as it was.
    const SatNumber sat = SatNumber::FromSystem(kSystemGlonass, g.slot);
    if (!sat.IsValid()) return false;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->sat = sat.number();
    const int year = RecordYear(g.year);
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(year, g.month, g.day, g.hour, g.minute, g.second, &week, &sow);
    // The three hours to Moscow time can carry into the next week. Saturday 22:00 is second
    // 597600; with 10800 added it is 608400, which becomes second 3600 of the following week.
    int64_t tow = static_cast<int64_t>(Truncated<int32_t>(sow + 1e-6)) + 10800;
    if (tow >= 604800) {
        tow -= 604800;
        ++week;
    }
    const double timeOfDay = g.hour * 3600.0 + g.minute * 60.0 + g.second;
    // The same shift is made on the time of day: 22:00 gives 79200 + 10800 = 90000, so tk is 3600
    // and nextDay is set. tk holds whole seconds, while tb below keeps the fraction.
    int64_t tk = static_cast<int64_t>(Truncated<int32_t>(timeOfDay)) + 10800;
    const bool nextDay = tk >= 86400;
    if (nextDay) tk -= 86400;
    double tb = timeOfDay + 10800.0;
    if (tb >= 86400.0) tb -= 86400.0;
    // Days are counted through a four-year interval that opens with a leap year, hence the extra
    // day for the three years after it. 31 December 2023 gives 365 + 1095 + 1 = 1461; at 22:00
    // nextDay makes it 1462, which wraps to 1.
    int dayOfFourYears =
        DayOfYear(year, g.month, g.day) + 365 * (year % 4) + (year % 4 != 0 ? 1 : 0) + (nextDay ? 1 : 0);
    // The last day of a four-year interval is followed by the first of the next.
    if (dayOfFourYears > 1461) dayOfFourYears -= 1461;

    GloEphemeris& e = out->glo;
    // These fields are unsigned, so a negative week or time is stored as 0 and does not wrap to a
    // huge number.
    e.week = static_cast<uint16_t>(week < 0 ? 0 : week);
    e.tow = static_cast<uint32_t>(tow < 0 ? 0 : tow);
    e.dayOfFourYears = dayOfFourYears;
    e.tk = static_cast<uint32_t>(tk < 0 ? 0 : tk);
    e.tb = tb;
    // Files of every version write +gammaN and -tauC.
    e.tauC = -h.corrToSystemTime;
    StoreValues(navfields::kGloFields, g, &e);
    out->body[124] = 2;
    return true;
}

// Refuses a satellite outside the SBAS range before writing to out. Its t0 is a time of day,
// unlike the GPS toc, which is a second of the week.
bool GeoEphemerisOf(const RinexGeoNavRecord& g, EphemerisRecord* out)
{
    if (!SatNumber::FromNumber(g.sat).IsSbas()) return false;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->sat = g.sat;
    int week = 0;
    double sow = 0.0;
    DateToGpsTime(RecordYear(g.year), g.month, g.day, g.hour, g.minute, g.second, &week, &sow);
    GeoEphemeris& e = out->geo;
    e.week = Truncated<int16_t>(week);
    // Whole days are taken off the second of the week: 90000 leaves 3600. The small addition again
    // guards the truncation.
    e.t0 = Truncated<int32_t>(sow - 86400.0 * std::floor(sow / 86400.0) + 1e-6);
    StoreValues(navfields::kGeoFields, g, &e);
    return true;
}

// A character that is no hex digit counts as 0, so a damaged message keeps its length and the
// position of its other digits.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

} // namespace

// ---- Navigation

template <class Reader, class Header>
static bool OpenNavReader(std::unique_ptr<Reader>* reader, const std::string& name, Header* copy)
{
    // The reader and the header copy are handed over only after the file has opened, its header
    // has proved valid and its data start is known. A failed attempt leaves both as they were,
    // which lets a caller try another reader type on the same name.
    if (name.empty()) return false;
    auto r = std::make_unique<Reader>();
    if (r->Open(name.c_str()) != RinexTextReader::kReady || r->ReadHeader() != RinexTextReader::kHeaderValid ||
        r->GetDataStart() <= 0)
        return false;
    *copy = r->GetHeader();
    *reader = std::move(r);
    return true;
}

void RinexFile::NoteUnreadableCompanion(int type, int status)
{
    // A derived name that names no file is an absent companion, no fault.
    const std::string& name = NameOf(type);
    // The first status noted is kept; a later unreadable companion does not replace it.
    if (companionStatus_ == 0 && !name.empty() && plat::FileExists(name)) companionStatus_ = status;
}

// The GLONASS or GEO slot's reader: a version 2 file of its kind, else a
// version 3 navigation file.
template <class Reader, class Header>
static void RewindOrOpenSlot(std::unique_ptr<Reader>* reader, std::unique_ptr<RinexNavReader>* v3,
                             const std::string& name, Header* copy, RinexNavHeader* v3Copy)
{
    // Once a slot has a reader, it is rewound and the file is not opened again. At most one of the
    // two readers is set for a slot, and the code below relies on that to tell which record is
    // current.
    if (*reader) {
        (*reader)->Rewind();
        return;
    }
    if (*v3) {
        (*v3)->Rewind();
        return;
    }
    if (OpenNavReader(reader, name, copy)) return;
    std::unique_ptr<RinexNavReader> r;
    RinexNavHeader h;
    // The version test keeps a version 2 GPS file under this name out of the slot; only a version
    // 3 file, whose records each state their system, is taken.
    if (OpenNavReader(&r, name, &h) && h.version >= 3.0) {
        *v3 = std::move(r);
        *v3Copy = h;
    }
}

// The next record a navigation file holds for the store; records of systems
// the store does not keep, and refused ones, are read past.
static bool ReadKeptRecord(RinexNavReader& reader, RinexNavRecord* out)
{
    // The starting value only lets the loop begin. Any result other than a skipped record ends it,
    // and false then means the reader has nothing more to give.
    int r = RinexTextReader::kRecordOtherSystem;
    while (r == RinexTextReader::kRecordOtherSystem || r == RinexTextReader::kRecordRefused) r = reader.ReadRecord(out);
    return r == RinexTextReader::kRecordOk;
}

// Starts a pass over the navigation files: opens or rewinds the readers, raises the pending flags
// and loads the first record. A file that cannot be opened just leaves its slot without a reader.
void RinexFile::RewindNavReaders()
{
    if (navReader_)
        navReader_->Rewind();
    else
        OpenNavReader(&navReader_, NameOf(NEP_FILE_RINEX_NAV), &navHeader_);
    RewindOrOpenSlot(&gloNavReader_, &v3NavReader_[0], NameOf(NEP_FILE_RINEX_GLO_NAV), &gloNavHeader_,
                     &v3NavHeader_[0]);
    RewindOrOpenSlot(&geoNavReader_, &v3NavReader_[1], NameOf(NEP_FILE_RINEX_GEO_NAV), &geoNavHeader_,
                     &v3NavHeader_[1]);
    // The flags must be set before the fetch, which reads only from pending slots.
    navPending_[kNavGps] = navReader_ != nullptr;
    navPending_[kNavGlonass] = gloNavReader_ != nullptr || v3NavReader_[0] != nullptr;
    navPending_[kNavGeo] = geoNavReader_ != nullptr || v3NavReader_[1] != nullptr;
    FetchNavRecord();
}

// Moves to the next record, emptying the slots in turn. The first flag still set, in the order
// GPS, GLONASS, GEO, tells which slot holds the current record. A slot that runs out clears its
// flag and the same call goes on to the next one; with no flag left the pass is over.
void RinexFile::FetchNavRecord()
{
    if (navPending_[kNavGps]) {
        // The reader is tested as well as the flag, because TransferNavData frees the readers
        // while flags are still raised.
        if (navReader_ && ReadKeptRecord(*navReader_, &navRecord_)) return;
        navPending_[kNavGps] = false;
    }
    if (navPending_[kNavGlonass]) {
        if (v3NavReader_[0]) {
            if (ReadKeptRecord(*v3NavReader_[0], &v3NavRecord_[0])) return;
        } else {
            // A version 2 file holds one system, so only refused records need skipping. Without a
            // reader the -1 ends the loop and the slot is closed.
            int r = RinexTextReader::kRecordRefused;
            while (r == RinexTextReader::kRecordRefused)
                r = gloNavReader_ ? gloNavReader_->ReadRecord(&gloNavRecord_) : -1;
            if (r == RinexTextReader::kRecordOk) return;
        }
        navPending_[kNavGlonass] = false;
    }
    if (navPending_[kNavGeo]) {
        if (v3NavReader_[1]) {
            if (ReadKeptRecord(*v3NavReader_[1], &v3NavRecord_[1])) return;
        } else {
            int r = RinexTextReader::kRecordRefused;
            while (r == RinexTextReader::kRecordRefused)
                r = geoNavReader_ ? geoNavReader_->ReadRecord(&geoNavRecord_) : -1;
            if (r == RinexTextReader::kRecordOk) return;
        }
        navPending_[kNavGeo] = false;
    }
}

// The counts are replaced, not added to, so repeated passes over a file do not count its refusals
// twice.
void RinexFile::NoteRefusedRecords(int type, const RinexTextReader& reader)
{
    refusedRecords_[type - kFirstType] = reader.GetRefusedRecords();
    firstRefused_[type - kFirstType] = reader.GetFirstRefused();
}

// Only the readers go. The header copies stay, and TransferIonUtc can still use navHeader_ after
// the ephemerides have been transferred.
void RinexFile::FreeNavReaders()
{
    navReader_.reset();
    gloNavReader_.reset();
    geoNavReader_.reset();
    for (auto& r : v3NavReader_) r.reset();
}

// Converts the current record without moving on; FetchNavRecord does that. False means the record
// has no place in the store, and the caller goes on to the next.
bool RinexFile::ConvertNavRecord(int slot, EphemerisRecord* out) const
{
    // A version 3 file can mix systems, so the record's own system picks the conversion, whichever
    // slot the file was named in.
    const auto anySystem = [&](const RinexNavRecord& r) {
        switch (r.system) {
        case RinexNavRecord::kGps: return GpsEphemerisOf(r.gps, r.sat, out);
        case RinexNavRecord::kGlonass: return GloEphemerisOf(r.glo, gloNavHeader_, out);
        case RinexNavRecord::kSbas: return GeoEphemerisOf(r.geo, out);
        default: return false;
        }
    };
    switch (slot) {
    case kNavGps: return anySystem(navRecord_);
    case kNavGlonass:
        return v3NavReader_[0] ? anySystem(v3NavRecord_[0]) : GloEphemerisOf(gloNavRecord_, gloNavHeader_, out);
    case kNavGeo: return v3NavReader_[1] ? anySystem(v3NavRecord_[1]) : GeoEphemerisOf(geoNavRecord_, out);
    default: return false;
    }
}

void RinexFile::TransferNavData()
{
    if (eph_ == nullptr) return;
    RewindNavReaders();
    // A navigation file that is there but unreadable is not passed over in
    // silence: its ephemerides are missing from every output.
    const struct {
        int type;
        bool read;
        int status;
    } navFiles[] = {{NEP_FILE_RINEX_NAV, navReader_ != nullptr, kStatusInvalidNavFile},
                    {NEP_FILE_RINEX_GLO_NAV, gloNavReader_ || v3NavReader_[0], kStatusInvalidGloNavFile},
                    {NEP_FILE_RINEX_GEO_NAV, geoNavReader_ || v3NavReader_[1], kStatusInvalidGeoNavFile}};
    for (const auto& f : navFiles) {
        if (!f.read) NoteUnreadableCompanion(f.type, f.status);
    }
    EphemerisRecord record;
    while (HasNavData()) {
        // Must follow the same slot order as FetchNavRecord, or a record other than the one just
        // read would be converted.
        const int slot = navPending_[kNavGps] ? kNavGps : navPending_[kNavGlonass] ? kNavGlonass : kNavGeo;
        if (ConvertNavRecord(slot, &record)) {
            eph_->AddEphemeris(&record);
            // The flags follow the converted satellite, not the slot, so GLONASS records in a
            // mixed file of the GPS slot count too.
            const int system = SatNumber::FromNumber(record.sat).system();
            if (system == kSystemGlonass) hasGlonassNav_ = true;
            if (system == kSystemSbas) hasSbasNav_ = true;
        }
        // Called whether or not the record converted; otherwise a refused one would hold the loop
        // forever.
        FetchNavRecord();
    }
    // Every pass reads the files whole: the last one tells what they refused.
    if (navReader_) NoteRefusedRecords(NEP_FILE_RINEX_NAV, *navReader_);
    if (gloNavReader_) NoteRefusedRecords(NEP_FILE_RINEX_GLO_NAV, *gloNavReader_);
    if (geoNavReader_) NoteRefusedRecords(NEP_FILE_RINEX_GEO_NAV, *geoNavReader_);
    if (v3NavReader_[0]) NoteRefusedRecords(NEP_FILE_RINEX_GLO_NAV, *v3NavReader_[0]);
    if (v3NavReader_[1]) NoteRefusedRecords(NEP_FILE_RINEX_GEO_NAV, *v3NavReader_[1]);
    // Rewinding once more raises the pending flags and loads the first record before the readers
    // are freed. It comes after the refusal counts are noted, which belong to the full pass.
    RewindNavReaders();
    FreeNavReaders();
    // Satellite numbers 33 to 64 fill entries 0 to 31. The channels are asked for once the store
    // has been given the files' ephemerides.
    for (int i = 0; i < kGlonassSlots; ++i) glonassChannel_[i] = eph_->GetGloChannel(33 + i);
}

// ---- Ionosphere and UTC

int RinexFile::LeapSecondsOfObservationFile()
{
    // An observation file already open answers from its parsed header. Otherwise a temporary
    // reader reads just the header, leaving this object's input state alone. A result of 0 means
    // no leap seconds were found.
    if (ReaderReady()) return (fileHeader_->flags & RinexObsHeaderRecord::kLeapSeconds) ? fileHeader_->leapSeconds : 0;
    const std::string& name = NameOf(kFirstType);
    if (name.empty()) return 0;
    RinexCompactReader reader(name.c_str());
    if (reader.GetStatus() != 0 || reader.ReadHeader(-1) != 0) return 0;
    auto header = std::make_unique<RinexObsHeaderRecord>();
    if (reader.GetFileHeader(header.get()) != 0) return 0;
    return (header->flags & RinexObsHeaderRecord::kLeapSeconds) ? header->leapSeconds : 0;
}

int RinexFile::LeapSecondsOfDataDate()
{
    GpsTime t = startTime_;
    // Without a start time the first ephemeris in the store dates the data, so this helps only
    // when ephemerides were added beforehand.
    if (!t.IsValid() && eph_ != nullptr) {
        if (const EphemerisRecord* first = eph_->BeginIteration(true, true, true)) t = TransmissionTime(*first);
    }
    return t.IsValid() ? GetLeapSeconds(t.GetWeek(), t.GetSecOfWeek()) : 0;
}

void RinexFile::TransferIonUtc()
{
    if (aux_ == nullptr) return;
    // When no navigation transfer has filled navHeader_, the file is opened just for its header;
    // the reader is dropped at the end of the block.
    if (navHeader_.flags == 0 && !navReader_ && !NameOf(NEP_FILE_RINEX_NAV).empty()) {
        std::unique_ptr<RinexNavReader> headerOnly;
        OpenNavReader(&headerOnly, NameOf(NEP_FILE_RINEX_NAV), &navHeader_);
    }
    const RinexNavHeader& h = navHeader_;
    if (!(h.flags & RinexNavHeader::kAlpha) || !(h.flags & RinexNavHeader::kBeta)) return;
    // The parameters travel as one record: one refused line leaves none of it.
    if (h.refusedLines != 0) return;

    IonUtcRecord r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    for (int k = 0; k < 4; ++k) {
        r.alpha[k] = static_cast<float>(h.alpha[k]);
        r.beta[k] = static_cast<float>(h.beta[k]);
    }
    // Both stay 0 without a UTC part, and the leap second choice below reads a zero week as no
    // reference date.
    int32_t tot = 0;
    int32_t wnt = 0;
    if (h.flags & RinexNavHeader::kUtc) {
        r.a0 = h.a0;
        r.a1 = h.a1;
        tot = h.tot;
        wnt = h.wnt;
    }
    // The sources are tried in order: the navigation header, the leap second table at the UTC
    // reference time, then the observation file's header.
    int leap = 0;
    if (h.flags & RinexNavHeader::kLeapSeconds)
        leap = h.leapSeconds;
    else if (wnt != 0)
        leap = GetLeapSeconds(wnt, tot);
    else
        leap = LeapSecondsOfObservationFile();
    // Without a UTC part the leap seconds of the data's date stand in: the
    // ionosphere parameters are no less valid for the header's silence.
    if (leap == 0) leap = LeapSecondsOfDataDate();
    // With no leap seconds from any source nothing is delivered, not even the ionosphere
    // parameters.
    if (leap == 0) return;
    const uint32_t seconds = tot < 0 ? 0u : static_cast<uint32_t>(tot);
    const int16_t week = static_cast<int16_t>(std::clamp<int32_t>(wnt, INT16_MIN, INT16_MAX));
    r.tot = seconds;
    r.wnt = week;
    // The current and the future leap seconds are given the same value, so the record announces no
    // coming change; the date filled in below is looked up from that count.
    r.dtLs = static_cast<int16_t>(leap);
    r.dtLsf = static_cast<int16_t>(leap);
    r.week = week;
    r.rxWeek = week;
    r.secondsOfWeek = seconds;
    r.rxSecondsOfWeek = seconds;
    int lsfWeek = 0;
    int day = 0;
    GetLeapSecondDate(&lsfWeek, &day, leap);
    r.wnLsf = static_cast<int16_t>(lsfWeek);
    r.dn = static_cast<int16_t>(day);
    aux_->AddIonUtc(r);
}

// ---- Meteorological records

void RinexFile::TransferMetData(int station)
{
    // Once per object: the reader stays as the mark of the transfer.
    if (aux_ == nullptr || metReader_ != nullptr || NameOf(NEP_FILE_RINEX_MET).empty()) return;
    // The reader stays local until the records are through. A file that fails here leaves
    // metReader_ empty, so a later call tries again.
    auto reader = std::make_unique<RinexMetReader>();
    if (reader->Open(NameOf(NEP_FILE_RINEX_MET).c_str()) != RinexTextReader::kReady ||
        reader->ReadHeader() != RinexTextReader::kHeaderValid ||
        !(reader->GetHeader().flags & RinexMetHeader::kTypes) || reader->GetHeader().typeCount <= 0) {
        NoteUnreadableCompanion(NEP_FILE_RINEX_MET, kStatusInvalidMetFile);
        return;
    }
    const RinexMetHeader& h = reader->GetHeader();
    metHeader_ = h;
    // Column of each sensor, -1 when the file has none. With the types TD, PR the temperature is
    // column 0, the pressure column 1, and the humidity is passed on as 0.0.
    int pressure = -1;
    int temperature = -1;
    int humidity = -1;
    for (int j = 0; j < h.typeCount && j < kRinexMetMaxTypes; ++j) {
        const char* c = h.sensors[j].code;
        // Only the first two characters are compared, and the first matching column wins.
        if (pressure < 0 && std::strncmp(c, "PR", 2) == 0) pressure = j;
        if (temperature < 0 && std::strncmp(c, "TD", 2) == 0) temperature = j;
        if (humidity < 0 && std::strncmp(c, "HR", 2) == 0) humidity = j;
    }
    RinexMetRecord rec;
    int read = RinexTextReader::kRecordOk;
    while ((read = reader->ReadRecord(&rec)) == RinexTextReader::kRecordOk || read == RinexTextReader::kRecordRefused) {
        if (read == RinexTextReader::kRecordRefused) continue;
        MetRecord m;
        m.time = DateToGpsTime(rnxtext::FullYear(rec.year), rec.month, rec.day, rec.hour, rec.minute, rec.second);
        m.temperature = temperature >= 0 ? rec.values[temperature] : 0.0;
        m.humidity = humidity >= 0 ? rec.values[humidity] : 0.0;
        m.pressure = pressure >= 0 ? rec.values[pressure] : 0.0;
        aux_->AddMetRecord(station, m);
    }
    NoteRefusedRecords(NEP_FILE_RINEX_MET, *reader);
    metReader_ = std::move(reader);
}

// ---- SBAS messages

void RinexFile::TransferSbasData()
{
    if (aux_ == nullptr || NameOf(NEP_FILE_RINEX_SBAS).empty()) return;
    // The reader is local, so each call reads the file whole and hands its messages over again;
    // the meteorological transfer, in contrast, runs once per object.
    SbasBReader reader;
    if (reader.Open(NameOf(NEP_FILE_RINEX_SBAS).c_str()) != RinexTextReader::kReady ||
        reader.ReadHeader() != RinexTextReader::kHeaderValid) {
        NoteUnreadableCompanion(NEP_FILE_RINEX_SBAS, kStatusInvalidSbasFile);
        return;
    }
    reader.Rewind();
    SbasBRecord rec;
    for (int r = reader.ReadRecord(&rec); r == RinexTextReader::kRecordOk || r == RinexTextReader::kRecordRefused;
         r = reader.ReadRecord(&rec)) {
        if (r == RinexTextReader::kRecordRefused) continue;
        // GEO PRNs 120-151 are SatNumbers 65-96; others have no place.
        const SatNumber geo = SatNumber::FromSystem(kSystemSbas, rec.prn);
        if (!geo.IsValid()) continue;
        SbasRecord s;
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.geo = static_cast<uint8_t>(geo.number());
        int week = 0;
        double sow = 0.0;
        DateToGpsTime(rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second, &week, &sow);
        s.week = static_cast<int16_t>(std::clamp(week, 0, static_cast<int>(INT16_MAX)));
        s.timeOfWeek = Truncated<int32_t>(sow);
        // Two hex digits make one byte: "9A3" gives 0x9A and then 0x30, the missing low digit
        // counting as 0. Bytes past the end of a short text stay 0 from the memset, and digits
        // beyond kSbasMessageBytes are ignored.
        const std::size_t length = std::strlen(rec.message);
        for (int i = 0; i < kSbasMessageBytes; ++i) {
            const std::size_t at = 2 * static_cast<std::size_t>(i);
            if (at >= length) break;
            const int high = HexDigit(rec.message[at]);
            const int low = at + 1 < length ? HexDigit(rec.message[at + 1]) : 0;
            s.message[i] = static_cast<uint8_t>(high << 4 | low);
        }
        aux_->AddSbasMessage(s);
    }
    NoteRefusedRecords(NEP_FILE_RINEX_SBAS, reader);
}
