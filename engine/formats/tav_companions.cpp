// The raw file set's companion files: E-file ephemerides, S-file site text,
// ION-file and W-file, handed to the data sinks.

#include <cstring>
#include <string>

#include "services/aux_data_server.h"
#include "foundation/sbas_store.h"
#include "formats/tav_file_set.h"
#include "formats/tav_text.h"
#include "foundation/sbas_records.h"
#include "foundation/byte_order.h"
#include "foundation/ephemeris_store.h"
#include "foundation/met.h"
#include "foundation/text.h"
#include "nep/nep.h"

namespace {

constexpr int kReadMode = 0xA1;


} // namespace

// ---------------------------------------------------------------- E-file

int TavFileSet::RewindNav()
{
    // Opens the E-file on first use and otherwise starts it over, then loads the first record. The
    // result tells only whether the file could be opened: an empty file also gives 0, with
    // navRemains_ false.
    navRemains_ = false;
    if (!eReader_.IsOpen()) {
        if (names_[NEP_FILE_E].empty()) return kStatusEFileOpen;
        eReader_.OpenRead(names_[NEP_FILE_E].c_str(), kReadMode);
        if (!eReader_.IsOpen() || (eReader_.flags & BufferedFile::kOpenFailed)) {
            eReader_.Close();
            return kStatusEFileOpen;
        }
    } else {
        // NextNav takes a nonzero flag for the end of the data, so flags left by an earlier pass
        // would stop the new one at once.
        eReader_.flags = 0;
        eReader_.position = 0;
    }
    NextNav();
    return 0;
}

// Works one record ahead: navRemains_ says that navSat_ and its body buffer hold a record not yet
// taken. It is cleared first, so each early return, such as at the end of the file or on a record
// cut short, means there are no more.
void TavFileSet::NextNav()
{
    navRemains_ = false;
    if (!eReader_.IsOpen()) return;
    for (;;) {
        uint8_t sat = 0;
        eReader_.Read(&sat, 1);
        if (eReader_.flags != 0 || eReader_.lastCount != 1) return;
        uint8_t body[kEphemerisBodySize];
        eReader_.Read(body, sizeof body);
        if (eReader_.flags != 0 || eReader_.lastCount != static_cast<int32_t>(sizeof body)) return;
        const int system = SatNumber::FromNumber(sat).system();
        // The body has been read by now, so the next pass starts on a record boundary.
        if (system < 0) continue;   // a record of no system is passed over
        // There is one buffer per system, and a new record overwrites the last one of its system.
        // navSat_ tells which buffer is current.
        std::memcpy(navBody_[system], body, sizeof body);
        navSat_ = sat;
        if (system == kSystemGlonass) glonassNavSeen_ = true;
        if (system == kSystemSbas) sbasNavSeen_ = true;
        navRemains_ = true;
        return;
    }
}

// Decodes the current record without moving on, so repeated calls give the same one. If the
// satellite number belongs to no system, the result is zeroed apart from sat.
void TavFileSet::GetNav(EphemerisRecord* out) const
{
    if (out == nullptr) return;
    const int system = SatNumber::FromNumber(navSat_).system();
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->sat = navSat_;
    if (system >= 0) DecodeEphemerisBody(navSat_, navBody_[system], out);
}

void TavFileSet::CloseNav() { eReader_.Close(); }

// Searches from the start for the first record with a believable week and time of week. If there
// is none, refWeek_ and refTime_ keep their values, which Open relies on when it falls back to the
// header's week.
int TavFileSet::FindNavReference()
{
    const int open = RewindNav();
    if (open != 0) return open;
    for (; navRemains_; NextNav()) {
        const int system = SatNumber::FromNumber(navSat_).system();
        if (system < 0) continue;
        const uint8_t* body = navBody_[system];
        // The body begins with a two-byte week, unsigned for GLONASS and signed for the rest, then
        // the time of week at offset 2. Bytes FF FF read as 65535 or as -1, and the range test
        // below refuses both.
        const int week = system == kSystemGlonass ? le::Get<uint16_t>(body) : le::Get<int16_t>(body);
        const int32_t tow = le::Get<int32_t>(body + 2);
        if (week >= 0 && week <= 4096 && tow >= 0 && tow < 604800) {
            refWeek_ = week;
            refTime_ = tow;
            return 0;
        }
    }
    return kStatusInvalidEFile;
}

void TavFileSet::TransferNavData()
{
    if (ephSink_ == nullptr) return;
    if (RewindNav() != 0) return;
    while (navRemains_) {
        EphemerisRecord r;
        GetNav(&r);
        ephSink_->AddEphemeris(&r);
        NextNav();
    }
    // Back on the first record, so HasNavData tells whether there was one.
    RewindNav();
    // CloseNav closes the reader but leaves navRemains_ alone, so the answer from the rewind
    // outlasts the open file.
    CloseNav();
}

// ---------------------------------------------------------------- S-file

void TavFileSet::ReadSiteFileHeader()
{
    // Fills header_ as far as the S-file can be followed. A missing or malformed part ends or
    // skips the work without an error, and a flag is set only once its group of fields has been
    // stored. Open later replaces the receiver type, version and number with those of the B-file
    // header.
    if (names_[NEP_FILE_S].empty()) return;
    BufferedFile f(names_[NEP_FILE_S].c_str(), kReadMode);
    if (!f.IsOpen()) return;
    std::string line1, line2, line;
    if (!tavtext::ReadLine(f, &line1) || !tavtext::ReadLine(f, &line2)) return;
    if (!tavtext::IsSiteFileTitleLine(line2)) return;
    ObsHeader& h = *header_;

    if (!tavtext::ReadLine(f, &line)) return;
    {
        // "%4s %*lu %d %8lu  %*c  %3s %3s %*4s %3s %13s  %8s"
        tavtext::Cursor c(line);
        std::string site, receiver, antenna, op, code, antennaType;
        long long week = 0, tow = 0;
        // The chain stops at the first field that does not fit, and nothing is stored unless the
        // whole line parsed, so a damaged line cannot leave a half-filled marker.
        const bool ok = c.Token(&site, 4) && c.Integer(nullptr) && c.Integer(&week) && c.Integer(&tow, 8) &&
                        c.Literal("  ") && c.Char() && c.Token(&receiver, 3) && c.Token(&antenna, 3) &&
                        c.Token(nullptr, 4) && c.Token(&op, 3) && c.Token(&code, 13) && c.Token(&antennaType, 8);
        if (ok && week >= INT32_MIN && week <= INT32_MAX) {
            std::memset(h.markerName, 0, sizeof h.markerName);
            CopyField(h.markerName, site);
            h.markerNumber[0] = '\0';
            h.markerKind = ObsHeader::kMarkerNewSite;
            // Week and time are provisional: Open overwrites them with those of the first epoch.
            h.firstEpochWeek = static_cast<int32_t>(week);
            h.firstEpochSeconds = static_cast<double>(tow);
            CopyField(h.receiverNumber, receiver);
            CopyField(h.antennaNumber, antenna);
            CopyField(h.operatorCode, op);
            CopyField(h.siteCode, code);
            CopyField(h.antennaType, antennaType);
            // With kMarker set, Open does not fall back to the site name in the first epoch.
            h.flags |= ObsHeader::kFirstEpoch | ObsHeader::kMarker;
        }
    }
    for (int i = 4; i <= 6; ++i) {
        if (!tavtext::ReadLine(f, &line)) return;
    }
    {
        // "BEFORE %f %f %*f %f %f "
        tavtext::Cursor c(line);
        double height = 0.0;
        // Five numbers must follow, though just the first is kept. With four, kAntenna stays
        // unset, but reading still goes on to the next line.
        if (c.Literal("BEFORE ") && c.Real(&height) && c.Real(nullptr) && c.Real(nullptr) && c.Real(nullptr) &&
            c.Real(nullptr)) {
            h.slantHeight = static_cast<float>(height);
            h.flags |= ObsHeader::kAntenna;
        }
    }
    if (!tavtext::ReadLine(f, &line)) return;
    {
        // "AFTER %*f %f %*f %f %f "
        tavtext::Cursor c(line);
        // None of these values is used; the line serves as a check that the file still has the
        // expected layout before the receiver line is looked for.
        if (!(c.Literal("AFTER ") && c.Real(nullptr) && c.Real(nullptr) && c.Real(nullptr) && c.Real(nullptr) &&
              c.Real(nullptr)))
            return;
    }
    if (!tavtext::ReadLine(f, &line) || !tavtext::ReadLine(f, &line)) return;
    {
        // "RECEIVER Type: %s Nav: %s Channel: %s Options: %s"
        tavtext::Cursor c(line);
        std::string type, nav, channel, options;
        if (!(c.Literal("RECEIVER Type: ") && c.Token(&type))) return;
        // Only the type is required. Parts that are missing stay empty strings and are stored as
        // such.
        if (c.Literal(" Nav: ") && c.Token(&nav) && c.Literal(" Channel: ") && c.Token(&channel))
            if (c.Literal(" Options: ")) c.Token(&options);
        CopyField(h.receiverType, type);
        tavtext::ComposeReceiverVersion(nav.c_str(), channel.c_str(), h.receiverVersion);
        CopyField(h.receiverOptions, options);
        h.flags |= ObsHeader::kReceiver;
    }
}

void TavFileSet::TransferMetData(int station)
{
    if (auxSink_ == nullptr || names_[NEP_FILE_S].empty()) return;
    BufferedFile f(names_[NEP_FILE_S].c_str(), kReadMode);
    if (!f.IsOpen()) return;
    std::string line;
    // Both reads share one string, so the title test sees the second line.
    if (!tavtext::ReadLine(f, &line) || !tavtext::ReadLine(f, &line)) return;
    if (!tavtext::IsSiteFileTitleLine(line)) return;
    if (!tavtext::ReadLine(f, &line)) return;
    long long week = 0;
    double tow = 0.0;
    {
        tavtext::Cursor c(line, 13);   // "%d %f" from the 14th character
        if (!(c.Integer(&week) && c.Real(&tow)) || week < INT32_MIN || week > INT32_MAX) return;
    }
    for (int i = 4; i <= 6; ++i) {
        if (!tavtext::ReadLine(f, &line)) return;
    }
    double temperature = 0.0, humidity = 0.0, pressure = 0.0;
    tavtext::Cursor c(line, 8);        // "%*f %f %*f %f %f" from the 9th character
    if (!(c.Real(nullptr) && c.Real(&temperature) && c.Real(nullptr) && c.Real(&humidity) && c.Real(&pressure)))
        return;
    // One value out of range drops the whole record. The limits themselves are refused, except a
    // humidity of 0; NaN fails these comparisons as well.
    if (!(temperature > -80.0 && temperature < 80.0 && humidity >= 0.0 && humidity < 100.0 && pressure > 500.0 &&
          pressure < 2000.0))
        return;
    MetRecord record;
    record.time = GpsTime(static_cast<int>(week), tow);
    record.temperature = temperature;
    record.humidity = humidity;
    record.pressure = pressure;
    auxSink_->AddMetRecord(station, record);
}

// ---------------------------------------------------------------- ION-file

void TavFileSet::TransferIonUtc()
{
    if (auxSink_ == nullptr) return;
    const std::string& ion = names_[NEP_FILE_ION];
    // A B-file name too short for the ION rule names itself: it is no ION-file.
    if (ion.empty() || ion == names_[NEP_FILE_B]) return;
    auxSink_->ReadIonFile(ion.c_str());
}

// ---------------------------------------------------------------- W-file

void TavFileSet::TransferSbasData()
{
    // Walks the W-file's records, each led by a type and a length byte, and passes the raw
    // messages to the sink. Messages delivered before damage is met stay delivered.
    if (auxSink_ == nullptr || names_[NEP_FILE_W].empty()) return;
    BufferedFile f(names_[NEP_FILE_W].c_str(), kReadMode);
    if (!f.IsOpen()) return;
    uint8_t head[wfile::kHeaderSize];
    f.Read(head, sizeof head);
    if (f.flags != 0 || f.lastCount != wfile::kHeaderSize || !wfile::IsHeader(head)) return;
    int64_t week = wfile::HeaderWeek(head);
    bool havePrevious = false;
    int64_t previousMs = 0;
    for (;;) {
        uint8_t typeLength[2];
        f.Read(typeLength, 2);
        if (f.flags != 0 || f.lastCount != 2) break;
        // Records of another type are stepped over by their length. A length reaching past the end
        // of the file means a cut record and ends the walk without setting a status.
        if (typeLength[0] != tav_wfile::kRawMessageType || typeLength[1] != tav_wfile::kRawMessageLength) {
            const int64_t next = static_cast<int64_t>(f.position) + typeLength[1];
            if (next > f.fileSize) break;
            f.position = static_cast<int32_t>(next);
            continue;
        }
        uint8_t body[tav_wfile::kRawMessageLength];
        f.Read(body, sizeof body);
        if (f.flags != 0 || f.lastCount != static_cast<int32_t>(sizeof body)) break;
        const int geo = body[0];
        const int64_t ms = le::Get<int32_t>(body + 1);
        // Records carry milliseconds of the week but no week number, so a jump of more than half a
        // week is read as a week change. From 604799000 to 1000 the week goes up by one, and the
        // reverse brings it back down. A small step back, such as 5000 to 4000, leaves it alone.
        if (havePrevious) {
            if (previousMs - ms > wfile::kHalfWeekMs) ++week;
            else if (ms - previousMs > wfile::kHalfWeekMs) --week;
        }
        previousMs = ms;
        havePrevious = true;
        // The GEO indexes the store's per-GEO tables and the week must fit
        // the record: anything else is a damaged file.
        if (geo < kFirstSbasSat || geo > kLastSbasSat || week < 0 || week > INT16_MAX) {
            status_ = kStatusInvalidWFile;
            break;
        }
        SbasRecord record;
        record.geo = static_cast<uint8_t>(geo);
        record.week = static_cast<int16_t>(week);
        // The store's time is in whole seconds: 1999 ms becomes 1.
        record.timeOfWeek = static_cast<int32_t>(ms / 1000);   // truncated towards zero
        std::memcpy(record.message, body + 5, tav_wfile::kMessageBytes);
        auxSink_->AddSbasMessage(record);
    }
}
