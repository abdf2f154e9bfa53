// The writing half of KeloFile: header messages, the epochs in the format's
// compact form, and the navigation data of the sinks interleaved in time
// order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/kelo_file.h"
#include "foundation/ephemeris_store.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"
#include "nep/ion_utc_record.h"
#include "nep/obs_records.h"
#include "nep/status.h"
#include "services/aux_data_server.h"
#include "foundation/constants.h"

namespace {

constexpr double kC = gnss::kSpeedOfLight;
constexpr double kMs = 299792.458;         // one millisecond of light travel, m
constexpr double kRangeStep = 327.68;      // the base range's resolution below a millisecond, m
// Fills both the code and the phase field of a signal the satellite does not have, so that absence
// differs from a residual of zero.
constexpr double kNoSignal = 999999999.0;
// Cycles a phase residual may reach before it has to be centred again. One step of the base range,
// 327.68 m, is about 1722 cycles of GPS L1, so a single step after a centring stays under the
// limit.
constexpr double kPhaseLimit = 2048.0;

// SBAS satellites carried by the observation message: id = SatNumber - 25,
// of which the id space maps 40-58 back.
constexpr int kLastSbasCarried = 58 + 25;

// Whole seconds (or milliseconds) of a time of week, clamped to the week.
uint32_t WholeOfWeek(double seconds, double scale = 1.0)
{
    // A value that is not finite becomes 0, since converting it to an integer is undefined. The
    // fraction is cut, not rounded: 12.9996 s gives 12, and 12999 with a scale of 1000. The upper
    // clamp keeps the result in milliseconds within 604799999, which fits 32 bits.
    const double v = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 604799.999) : 0.0;
    return static_cast<uint32_t>(v * scale);
}

// A text field: length byte, at most maxChars characters, a terminating zero.
void PutText(KeloMessage& m, int offset, const char* text, int maxChars)
{
    // The text must end in a zero, because strlen runs before the cut to maxChars. A text of n
    // characters takes n + 2 bytes: "ABC" at offset 10 puts 3 at 10, the letters at 11 to 13 and
    // the zero at 14.
    const int n = static_cast<int>(std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(maxChars)));
    m.SetByte(offset, n);
    for (int i = 0; i < n; ++i) m.SetByte(offset + 1 + i, static_cast<uint8_t>(text[i]));
    m.SetByte(offset + 1 + n, 0);
}

// Room for a text field that runs to the next field (or the end of the
// encoded message): length byte and terminator excluded.
constexpr int TextRoom(int offset, int next) { return next - offset - 2; }

// Picks the range that serves as reference for the whole satellite: the C/A code if it is there,
// else the band 1 entry with a blank attribute. Null means there is no reference, and both callers
// then pass over the satellite.
const ObsValue* L1CodeValue(const SatObs& s)
{
    const ObsValue* v = s.FindObs("1C");
    return v != nullptr ? v : s.FindObs("1 ");
}

// The L1 C/A range without its whole seconds (floor, so negative code
// times of a GLONASS-time file stay in [0, 1) s).
double RangeBelowSecond(const ObsValue& l1, double* wholeSeconds)
{
    // A code time of -0.93 s gives -1 here and leaves 0.07 s, about 20985 km of range; truncation
    // would give 0 and leave a negative range.
    const double i = std::floor(l1.codeTime);
    // PackEpoch takes these same whole seconds off the satellite's other signals. A separate floor
    // for each signal could differ by one when two code times lie on either side of a whole
    // second.
    if (wholeSeconds != nullptr) *wholeSeconds = i;
    return (l1.codeTime - i) * kC - l1.codeCorrection;
}

} // namespace

void KeloFile::Append(int32_t kind, const KeloMessage& m, int32_t size)
{
    // Without a coder or an open output, or once status_ is set, the message is dropped and the
    // caller is not told. A write error therefore silences the messages that follow it, and
    // WriteEpoch reports it through status_.
    if (coder_ == nullptr || output_ == plat::kInvalidHandle || status_ != 0) return;
    uint8_t out[kKeloMaxEncodedSize];
    const int32_t n = coder_->Encode(kind, size, m.data(), out, kKeloMaxEncodedSize, 0);
    // A result of zero or less drops this one message only; status_ stays as it is and later
    // messages still go out.
    if (n <= 0) return;
    if (plat::Write(output_, out, n) != n) status_ = kStatusWriteError;
}

// Writes one record for each header part whose flag is set, so a change set handed to WriteEpoch
// yields just the parts it names. The site record needs two flags, the first epoch and the marker,
// because it holds a time beside the names.
void KeloFile::WriteAttributes(const ObsHeader& h, bool creating)
{
    using namespace kelo::attr;
    // The records share one message buffer. Clearing it first keeps the tail of a longer text in
    // the previous record from ending up behind a shorter one.
    auto start = [](KeloMessage& m, int subType) {
        m.Clear();
        m.SetByte(kelo::kKind, kKeloAttribute);
        m.Put<uint16_t>(kelo::kSubType, static_cast<uint16_t>(subType));
    };
    KeloMessage m;
    if (h.flags & ObsHeader::kAntennaId) {
        start(m, kAntenna);
        PutText(m, kAntennaType, h.antennaType, kShortText);
        PutText(m, kAntennaNumber, h.antennaNumber, TextRoom(kAntennaNumber, kKeloAttributeSize));
        Append(kKeloAttribute, m, kKeloAttributeSize);
    }
    if (h.flags & ObsHeader::kReceiver) {
        // Decided at creation only. PackEpoch puts the mark into every observation message, and a
        // receiver change later in the file leaves it alone.
        if (creating) virtualBase_ = text::StartsWithNoCase(h.receiverType, "TETHER_VBS");
        start(m, kReceiver);
        PutText(m, kReceiverType, h.receiverType, kShortText);
        PutText(m, kReceiverVersion, h.receiverVersion, kShortText);
        PutText(m, kReceiverNumber, h.receiverNumber, TextRoom(kReceiverNumber, kKeloAttributeSize));
        Append(kKeloAttribute, m, kKeloAttributeSize);
    }
    if (h.flags & ObsHeader::kComments) {
        start(m, kComment);
        PutText(m, kCommentText, h.comments[0], TextRoom(kCommentText, kKeloAttributeSize));
        Append(kKeloAttribute, m, kKeloAttributeSize);
    }
    if (h.flags & ObsHeader::kAntenna) {
        double slant = h.slantHeight, vertical = h.verticalHeight;
        const double radius = h.antennaRadius;
        // A negative vertical offset never reaches the file. Unless it is the -0.04 case, the
        // slant height is reduced to a vertical one and the offset added: slant 1.5, radius 0.9
        // and vertical -0.1 give sqrt(2.25 - 0.81) - 0.1 = 1.1, written with a slant of 0.
        if (vertical < 0.0) {
            if (slant != 0.0 && std::fabs(vertical + 0.04) < 0.001) {
                // The reader turns this one back.
                vertical = -vertical;
            } else {
                const double d = slant * slant - radius * radius;
                if (d >= 0.0 && std::sqrt(d) + vertical >= 0.0) {
                    vertical = std::sqrt(d) + vertical;
                    slant = 0.0;
                } else {
                    // No vertical height of zero or more can be formed, so the offset is given up
                    // and the slant height is kept as measured.
                    vertical = 0.0;
                }
            }
        }
        start(m, kOffsets);
        m.Put<double>(kSlant, slant);
        m.Put<double>(kRadius, radius);
        m.Put<double>(kVertical, vertical);
        m.Put<double>(kEccAzimuth, h.eccentricityAzimuth);
        m.Put<double>(kEccentricity, h.eccentricity);
        Append(kKeloAttribute, m, kKeloAttributeSize);
    }
    const bool time = (h.flags & ObsHeader::kFirstEpoch) != 0;
    const bool marker = (h.flags & ObsHeader::kMarker) != 0;
    // Goes out ahead of the site record, so that at creation the full week and second stand in the
    // file before the site's own time field.
    if (creating && time) WriteTimeMarker(h.firstEpochWeek, WholeOfWeek(h.firstEpochSeconds));
    if (time && marker) {
        start(m, kSite);
        PutKeloTime(m, kSiteTime, MsToKeloTime(WholeOfWeek(h.firstEpochSeconds, 1000.0)));
        m.SetByte(kMarkerKind, static_cast<uint8_t>(h.markerKind));
        m.SetByte(kMoving, 0);
        // The room ends where the number's field starts. A name that is too long is cut there
        // instead of running into the marker number.
        PutText(m, kMarkerName, h.markerName, TextRoom(kMarkerName, kMarkerNumber));
        PutText(m, kMarkerNumber, h.markerNumber, TextRoom(kMarkerNumber, kKeloAttributeSize));
        Append(kKeloAttribute, m, kKeloAttributeSize);
    }
}

void KeloFile::WriteTimeMarker(int week, uint32_t seconds)
{
    // Callers ask for a marker before each record they date, and records often share a second. A
    // marker equal to the last one is left out, which is why Create has to forget the marker of an
    // earlier file.
    if (week == lastMarkerWeek_ && seconds == lastMarkerSeconds_) return;
    lastMarkerWeek_ = week;
    lastMarkerSeconds_ = seconds;
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloNavigation);
    m.Put<uint16_t>(kelo::kSubType, kelo::nav::kTimeMarker);
    m.Put<uint32_t>(kelo::nav::kMarkerSeconds, seconds);
    m.Put<uint16_t>(kelo::nav::kMarkerWeek, static_cast<uint16_t>(week));
    m.SetByte(kelo::nav::kMarkerFlag, 0);
    Append(kKeloNavigation, m, kKeloNavigationSize);
}

// Dates the record with a time marker of its transmission time, then fills the layout of its
// system. Satellite numbers that are not valid are dropped before the marker, so they leave no
// trace in the file.
void KeloFile::WriteEphemeris(const EphemerisRecord& r)
{
    using namespace kelo::nav;
    const SatNumber sat = SatNumber::FromNumber(r.sat);
    if (!sat.IsValid()) return;
    const GpsTime sent = TransmissionTime(r);
    WriteTimeMarker(sent.GetWeek(), WholeOfWeek(sent.GetSecOfWeek()));
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloNavigation);
    if (sat.IsGps()) {
        const GpsEphemeris g = r.gps;
        m.Put<uint16_t>(kelo::kSubType, kGps);
        m.SetByte(kGpsPrn, r.sat);
        // The week in the record belongs to tow, while the one written belongs to toe. When the
        // two lie more than half a week apart, the week turned between them: tow 604000 with toe 0
        // gives wn + 1, and tow 10 with toe 604000 gives wn - 1.
        int week = g.wn;
        if (g.toe - g.tow > 302400) week -= 1;
        if (g.tow - g.toe > 302400) week += 1;
        m.Put<uint16_t>(kGpsWeek, static_cast<uint16_t>(week));
        m.Put<uint16_t>(kGpsAccuracy, static_cast<uint16_t>(g.accuracy));
        m.Put<float>(kGpsIdot, g.idot);
        m.Put<int32_t>(kGpsIode, g.iode);
        m.Put<int32_t>(kGpsToc, g.toc);
        m.Put<float>(kGpsAf2, g.af2);
        m.Put<float>(kGpsAf1, g.af1);
        m.Put<float>(kGpsAf0, g.af0);
        m.Put<int32_t>(kGpsIodc, g.iodc);
        m.Put<float>(kGpsCrs, g.crs);
        m.Put<float>(kGpsDeltaN, g.deltaN);
        m.Put<double>(kGpsM0, g.m0);
        m.Put<float>(kGpsCuc, g.cuc);
        m.Put<double>(kGpsE, g.e);
        m.Put<float>(kGpsCus, g.cus);
        m.Put<double>(kGpsSqrtA, g.sqrtA);
        m.Put<int32_t>(kGpsToe, g.toe);
        m.Put<float>(kGpsCic, g.cic);
        m.Put<double>(kGpsOmega0, g.omega0);
        m.Put<float>(kGpsCis, g.cis);
        m.Put<double>(kGpsOmega, g.omega);
        m.Put<float>(kGpsCrc, g.crc);
        m.Put<double>(kGpsI0, g.i0);
        m.Put<double>(kGpsOmegaDot, g.omegaDot);
        m.Put<float>(kGpsTgd, g.tgd);
        m.Put<uint16_t>(kGpsHealth, static_cast<uint16_t>(g.health));
        m.Put<uint16_t>(kGpsReserved, static_cast<uint16_t>(g.reserved));
    } else if (sat.IsGlonass()) {
        const GloEphemeris g = r.glo;
        // Set before the test at the end of this method, so the GLONASS record carries the mark
        // too. Create, WriteEpoch and Close clear it when they start on their records.
        glonassWritten_ = true;
        m.Put<uint16_t>(kelo::kSubType, kGlonass);
        m.Put<uint16_t>(kGloFlagsValid, 0);
        // GLONASS satellites are numbered from 33 in the engine, so 33 becomes slot 1.
        m.SetByte(kGloSlot, r.sat - 32);
        m.Put<int8_t>(kGloChannel, g.channel);
        m.Put<uint32_t>(kGloTk, g.tk % 86400u);
        m.SetByte(kGloHealth, g.health & 0xFF);
        // Checked before the cast, because a negative, infinite or too large double has no defined
        // 32-bit value. The remainder below then folds the time into one day: 90000 becomes 3600.
        const double tb = std::isfinite(g.tb) && g.tb >= 0.0 && g.tb < 4294967296.0 ? g.tb : 0.0;
        m.Put<uint32_t>(kGloTb, static_cast<uint32_t>(tb) % 86400u);
        // GLONASS positions, velocities and accelerations are written at a thousandth of the
        // record's unit, so 25478000 becomes 25478. The last branch writes its vectors unscaled.
        m.Put<double>(kGloX, g.x * 0.001);
        m.Put<double>(kGloY, g.y * 0.001);
        m.Put<double>(kGloZ, g.z * 0.001);
        m.Put<double>(kGloVx, g.vx * 0.001);
        m.Put<double>(kGloVy, g.vy * 0.001);
        m.Put<double>(kGloVz, g.vz * 0.001);
        m.Put<double>(kGloAx, g.ax * 0.001);
        m.Put<double>(kGloAy, g.ay * 0.001);
        m.Put<double>(kGloAz, g.az * 0.001);
        m.Put<double>(kGloGamma, g.gammaN);
        m.Put<double>(kGloTau, g.tauN);
        m.SetByte(kGloAge, g.age);
        m.Put<int16_t>(kGloDay, static_cast<int16_t>(g.dayOfFourYears & 0xFFFF));
        m.Put<double>(kGloTauC, g.tauC);
    } else {
        // Takes the valid satellites that are neither GPS nor GLONASS; their numbers are written
        // less 64, so 65 becomes 1. The observation message uses another offset for the same
        // satellites.
        const GeoEphemeris g = r.geo;
        m.Put<uint16_t>(kelo::kSubType, kGeo);
        m.Put<double>(kGeoX, g.x);
        m.Put<double>(kGeoY, g.y);
        m.Put<double>(kGeoZ, g.z);
        m.Put<double>(kGeoVx, g.vx);
        m.Put<double>(kGeoVy, g.vy);
        m.Put<double>(kGeoVz, g.vz);
        m.Put<double>(kGeoAx, g.ax);
        m.Put<double>(kGeoAy, g.ay);
        m.Put<double>(kGeoAz, g.az);
        m.Put<double>(kGeoAgf0, g.agf0);
        m.Put<double>(kGeoAgf1, g.agf1);
        m.Put<int32_t>(kGeoT0, g.t0);
        m.SetByte(kGeoUra, g.ura);
        m.SetByte(kGeoIodn, g.iodn);
        m.SetByte(kGeoSat, r.sat - 64);
    }
    // Every ephemeris after a GLONASS one in the same call is marked.
    if (glonassWritten_) m.SetByte(kelo::kWriterByte, 1);
    Append(kKeloNavigation, m, kKeloNavigationSize);
}

void KeloFile::WriteIonUtc(const IonUtcRecord& r)
{
    using namespace kelo::nav;
    // The marker carries the record's own week and second, not the time of the epoch being
    // written.
    WriteTimeMarker(r.week, r.secondsOfWeek);
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloNavigation);
    m.Put<uint16_t>(kelo::kSubType, kIonUtc);
    for (int i = 0; i < 4; ++i) {
        m.Put<double>(kIonAlpha + 8 * i, r.alpha[i]);
        m.Put<double>(kIonBeta + 8 * i, r.beta[i]);
    }
    m.Put<double>(kIonA0, r.a0);
    m.Put<double>(kIonA1, r.a1);
    m.Put<int8_t>(kIonDtLs, static_cast<int8_t>(r.dtLs));
    m.Put<uint32_t>(kIonTot, r.tot);
    // Full weeks, as the layout defines them.
    m.Put<uint16_t>(kIonWnt, static_cast<uint16_t>(r.wnt));
    m.Put<uint16_t>(kIonWnLsf, static_cast<uint16_t>(r.wnLsf));
    m.SetByte(kIonDn, r.dn & 0xFF);
    m.Put<int8_t>(kIonDtLsf, static_cast<int8_t>(r.dtLsf));
    Append(kKeloNavigation, m, kKeloNavigationSize);
}

void KeloFile::WriteSbasMessage(const SbasRecord& r)
{
    using namespace kelo::sbas;
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloSbasMessage);
    m.Put<uint16_t>(kelo::kSubType, kSubTypeMessage);
    m.Put<uint32_t>(kTimeOfWeek, static_cast<uint32_t>(r.timeOfWeek));
    m.SetByte(kGeo, r.geo - 64);
    // Only the low byte is stored, so the count runs from 0 to 255 and the 257th message carries 0
    // again.
    m.SetByte(kCount, sbasCount_ & 0xFF);
    ++sbasCount_;
    for (int i = 0; i < kMessageBytes; ++i) m.SetByte(kMessage + i, r.message[i]);
    // An SBAS message starts with 8 bits of preamble followed by 6 bits of message type, so the
    // type fills the upper bits of the second byte: 0x64 gives 25.
    m.SetByte(kType, r.message[1] >> 2);
    Append(kKeloSbasMessage, m, kKeloSbasSize);
}

void KeloFile::AdvanceSbas()
{
    // Keeps one message read ahead in sbasRecord_ with its time in sbasTime_. An invalid time
    // means that none is left, and the loops in Create, WriteEpoch and Close end on it.
    if (auxSink_ != nullptr && auxSink_->GetNextSbasMessage(&sbasRecord_))
        sbasTime_ = GpsTime(sbasRecord_.week, sbasRecord_.timeOfWeek);
    else
        sbasTime_ = GpsTime();
}

// Prepares a new file: library and coder, output, header records, then the first record of each
// sink read ahead. It returns false without touching the file if an output is already open.
bool KeloFile::Create(ObsHeader* h)
{
    if (!LoadLibrary()) {
        status_ = kStatusKeloEmpty;
        return false;
    }
    if (coder_ == nullptr) coder_ = library_.CreateCoder();
    lastMarkerWeek_ = 0;
    lastMarkerSeconds_ = 0;
    if (output_ != plat::kInvalidHandle) return false;
    output_ = plat::CreateNew(path_);
    if (output_ == plat::kInvalidHandle || coder_ == nullptr) {
        status_ = kStatusWriteError;
        return false;
    }
    // Has to come before the first record, because Append drops everything while status_ is not 0.
    status_ = 0;
    glonassWritten_ = false;
    virtualBase_ = false;
    if (h != nullptr) WriteAttributes(*h, true);
    // -1 is written into the observation messages when the header does not state a time system.
    outTimeSystem_ = h != nullptr && (h->flags & ObsHeader::kTimeSystem) ? h->timeSystem : -1;
    nextEphemeris_ = nullptr;
    if (ephSink_ != nullptr) {
        // One ephemeris is held back with its transmission time, so WriteEpoch can compare it with
        // the epoch before taking it from the store.
        nextEphemeris_ = ephSink_->BeginIteration(true, true, true);
        if (nextEphemeris_ != nullptr) nextEphemerisTime_ = TransmissionTime(*nextEphemeris_);
    }
    sbasTime_ = GpsTime();
    sbasCount_ = 0;
    lastIonUtc_ = nullptr;
    if (auxSink_ != nullptr && auxSink_->GetSbasMessageCount() != 0 && auxSink_->GetFirstSbasMessage(&sbasRecord_))
        sbasTime_ = GpsTime(sbasRecord_.week, sbasRecord_.timeOfWeek);
    if (h != nullptr && (h->flags & ObsHeader::kFirstEpoch) && auxSink_ != nullptr) {
        // Cut to the millisecond in the same way as the site record's time, so the sinks are asked
        // for the very instant the header states.
        const GpsTime t(h->firstEpochWeek, WholeOfWeek(h->firstEpochSeconds, 1000.0) * 0.001);
        auxSink_->SetEpoch(t);
        if (const IonUtcRecord* ion = auxSink_->GetCurrentIonUtc()) {
            // WriteEpoch compares this pointer with the one the sink returns later, and writes a
            // set of parameters only when the sink points at another record.
            lastIonUtc_ = ion;
            WriteIonUtc(*ion);
        }
        while (sbasTime_.IsValid() && sbasTime_ <= t) {
            WriteTimeMarker(sbasTime_.GetWeek(), static_cast<uint32_t>(sbasRecord_.timeOfWeek));
            WriteSbasMessage(sbasRecord_);
            AdvanceSbas();
        }
    }
    return true;
}

// Order matters in the file: header changes, ephemerides, ionosphere and UTC data, SBAS messages,
// and the observations last. With a null epoch only the header changes are written. The result
// tells whether status_ is still 0, not whether this epoch went out.
bool KeloFile::WriteEpoch(ObsEpoch* e, ObsHeader* changes)
{
    if (output_ == plat::kInvalidHandle) return false;
    glonassWritten_ = false;
    if (changes != nullptr && changes->flags != 0) WriteAttributes(*changes, false);
    if (ephSink_ != nullptr && nextEphemeris_ != nullptr && e != nullptr) {
        // Ephemerides go out up to two hours ahead: an epoch at 10:00 brings those sent before
        // 12:00. The loop stops at the first record that is not earlier, and that one waits for a
        // later epoch or for Close.
        const GpsTime horizon = e->time + 7200.0;
        while (nextEphemeris_ != nullptr && nextEphemerisTime_ < horizon) {
            WriteEphemeris(*nextEphemeris_);
            nextEphemeris_ = ephSink_->NextEphemeris();
            if (nextEphemeris_ != nullptr) nextEphemerisTime_ = TransmissionTime(*nextEphemeris_);
        }
    }
    if (auxSink_ != nullptr && e != nullptr) {
        auxSink_->SetEpoch(e->time);
        const IonUtcRecord* ion = auxSink_->GetCurrentIonUtc();
        if (ion != nullptr && ion != lastIonUtc_) {
            lastIonUtc_ = ion;
            WriteIonUtc(*ion);
        }
    }
    if (auxSink_ != nullptr && e != nullptr && auxSink_->GetSbasMessageCount() != 0) {
        while (sbasTime_.IsValid() && sbasTime_ <= e->time) {
            WriteSbasMessage(sbasRecord_);
            AdvanceSbas();
        }
    }
    if (e != nullptr && e->time.IsValid()) {
        // Must run before PackEpoch, which subtracts the offsets and stores the lock counters set
        // here. In turn it acts on the resets that PackEpoch asked for at the satellite's previous
        // epoch.
        UpdatePhaseOffsets(*e);
        const double sow = e->time.GetSecOfWeek();
        // Rounded, where WholeOfWeek cuts: a time held as 12.2999999 s must become 12300 ms, not
        // 12299.
        const uint32_t ms = static_cast<uint32_t>(std::llround((std::isfinite(sow) ? std::clamp(sow, 0.0, 604799.999) : 0.0) * 1000.0));
        // A time off the whole second carries only its place in the hour:
        // a marker of its whole second lets the reader place it.
        if (ms % 1000u != 0) WriteTimeMarker(e->time.GetWeek(), ms / 1000u);
        KeloMessage m;
        PackEpoch(*e, m);
        PutKeloTime(m, kelo::obs::kEpochTime, MsToKeloTime(ms));
        Append(kKeloObservation, m, kKeloMessageSize);
    }
    return status_ == 0;
}

// Chooses for each signal the whole number of cycles that brings its phase within half a cycle of
// the satellite's base range. The choice is kept from epoch to epoch and made anew only after loss
// of lock or when PackEpoch found the residual too large.
void KeloFile::UpdatePhaseOffsets(const ObsEpoch& e)
{
    for (int i = 0; i < e.UsedSatellites(); ++i) {
        const SatObs& s = e.sats[i];
        const SatNumber sat = SatNumber::FromNumber(s.satellite);
        const ObsValue* l1 = L1CodeValue(s);
        if (!sat.IsValid() || l1 == nullptr || !std::isfinite(l1->codeTime)) continue;
        const double p = RangeBelowSecond(*l1, nullptr);
        KeloWriterSatState& st = satState_[s.satellite];
        for (int g = 0; g < kSignalGroupCount; ++g) {
            const ObsValue* v = s.FindGroupObs(g);
            if (v == nullptr || v->codeTime == 0.0) continue;
            const bool slip = (v->flags & ObsValue::kLossOfLock) != 0;
            // Without a slip the old offset has to stay, or the reader would see a jump in a phase
            // that ran on without a break.
            if (!slip && !st.resetPending[g]) continue;
            const double n = std::floor(p / kMs);
            // The base range as PackEpoch forms it. For p = 21000000 m there are 70 whole
            // milliseconds and 14527.94 m over; the nearest multiple of 327.68 is 14417.92, so b
            // is 20999889.98 m.
            const double b = n * kMs + NearestMultiple(p - n * kMs, kRangeStep);
            const double lambda = SignalWavelength(s.satellite, g);
            const double offset = std::round((lambda * v->phase - b) / lambda);
            // The bound keeps the cast inside 32 bits; a value beyond it, or one that is not
            // finite, becomes an offset of 0.
            st.phaseOffset[g] = std::isfinite(offset) && std::fabs(offset) < 2.0e9 ? static_cast<int32_t>(offset) : 0;
            // Every re-centring is a slip for the reader.
            ++st.lockCounter[g];
            st.resetPending[g] = 0;
        }
    }
}

// Splits each range into a base common to the satellite and a small residual for each signal. The
// tests that pass over a satellite match those of UpdatePhaseOffsets, apart from the SBAS limit
// and the limit on records.
void KeloFile::PackEpoch(const ObsEpoch& e, KeloMessage& m)
{
    using namespace kelo::obs;
    m.Clear();
    m.SetByte(kelo::kKind, kKeloObservation);
    m.SetByte(kelo::kWriterByte, 1);
    m.SetByte(kVirtualBase, virtualBase_ ? 1 : 0);
    m.SetByte(kPositionValid, e.hasPosition ? 1 : 0);
    m.Put<int8_t>(kTimeSystem, static_cast<int8_t>(outTimeSystem_));
    // Index 1 is GLONASS; GPS and SBAS share index 0 and its records.
    int count[2] = {0, 0};
    bool present[2][4] = {};
    for (int i = 0; i < e.UsedSatellites(); ++i) {
        const SatObs& s = e.sats[i];
        const SatNumber sat = SatNumber::FromNumber(s.satellite);
        const ObsValue* l1 = L1CodeValue(s);
        if (l1 == nullptr || !std::isfinite(l1->codeTime) || !sat.IsValid()) continue;
        if (sat.IsSbas() && s.satellite > kLastSbasCarried) continue;
        const int system = sat.IsGlonass() ? 1 : 0;
        // Satellites beyond the room of their system are left out, in the order of the epoch.
        if (count[system] >= kRecordsPerSystem) continue;
        const int index = count[system]++;
        double whole = 0.0;
        const double p = RangeBelowSecond(*l1, &whole);
        // The rate is held in ten-thousandths of a cycle per second. The rounded metric rate is
        // stored for the satellite and the rest for each signal: -512.37 becomes -512 here and
        // -0.37 in the residual of group 0.
        const double v = SignalWavelength(s.satellite, 0) * l1->rangeRate * 0.0001;
        const double nMs = std::clamp(std::trunc(p / kMs), 0.0, 65535.0);
        // With p = 21000000 m the record holds 70 ms and 14417.92 m, and the C/A code residual
        // becomes 110.02 m. Adding the three parts gives p back.
        const double r = NearestMultiple(p - nMs * kMs, kRangeStep);
        const double rv = std::isfinite(v) ? std::round(v) : 0.0;
        const double b = nMs * kMs + r;
        const int rec = Record(system, index);
        m.Put<double>(rec + kRecRange, r);
        m.Put<double>(rec + kRecRangeRate, rv);
        // GPS keeps its number, GLONASS 33 becomes 1 and SBAS 65 becomes 40.
        m.SetByte(rec + kRecId, sat.IsGps() ? s.satellite : sat.IsGlonass() ? s.satellite - 32 : s.satellite - 25);
        m.Put<uint16_t>(rec + kRecWholeMs, static_cast<uint16_t>(nMs));
        m.Put<uint16_t>(rec + kRecAzimuth, static_cast<uint16_t>(std::clamp(s.azimuth, 0, 65535)));
        m.SetByte(rec + kRecElevation, static_cast<uint8_t>(std::clamp(s.elevation, 0, 255)));
        KeloWriterSatState& st = satState_[s.satellite];
        for (int g = 0; g < kSignalGroupCount; ++g) {
            const int block = kBlockOfGroup[g];
            const int sig = Signal(system, index, block);
            m.SetByte(sig + kSigPCode, block == 1 || block == 3 ? 1 : 0);
            const ObsValue* val = s.FindGroupObs(g);
            if (val == nullptr || val->codeTime == 0.0) {
                m.Put<double>(sig + kSigCode, kNoSignal);
                m.Put<double>(sig + kSigPhase, kNoSignal);
                continue;
            }
            const double lambda = SignalWavelength(s.satellite, g);
            present[system][g] = true;
            // Uses the whole seconds of the L1 code, not this signal's own, so the difference
            // between the two codes survives in the residual.
            m.Put<double>(sig + kSigCode, (val->codeTime - whole) * kC - val->codeCorrection - b);
            const double phase = (lambda * val->phase - b) / lambda - st.phaseOffset[g];
            // The residual is still written as it is; the new centring comes with the satellite's
            // next epoch. The test is negated so that a phase that is not a number asks for it as
            // well.
            if (!(phase > -kPhaseLimit && phase <= kPhaseLimit)) st.resetPending[g] = 1;
            m.Put<double>(sig + kSigPhase, phase);
            // Only the remainder by 8 is stored, so the ninth centring carries 1 again. A reader
            // has to look for a change, not for growth.
            m.Put<uint16_t>(sig + kSigLock, static_cast<uint16_t>(st.lockCounter[g] % 8));
            m.SetByte(sig + kSigPhaseValid, 1);
            m.Put<uint16_t>(sig + kSigStrength, val->snr);
            m.SetByte(sig + kSigFlags, val->flags);
            m.Put<double>(sig + kSigRateResidual, lambda * val->rangeRate * 0.0001 - rv);
            m.Put<uint16_t>(sig + kSigCorrections, val->correctionCount < 255 ? val->correctionCount : 1000);
            // The code residual above already has the correction taken off. Subtracting this field
            // from it gives the uncorrected code.
            m.Put<double>(sig + kSigCodeCorrection, -val->codeCorrection);
            m.SetByte(sig + kSigStatus, val->satelliteStatus);
        }
    }
    for (int system = 0; system < 2; ++system) {
        if (count[system] == 0) continue;
        const int blk = SystemBlock(system);
        const bool* g = present[system];
        m.SetByte(kSystemPresent0 + system, 1);
        m.SetByte(blk + kBlockCount, count[system]);
        // One satellite with the signal is enough to set the mode for its whole system. P code
        // goes before C/A on L1, while on L2 the civil signal goes before P.
        m.SetByte(blk + kBlockL1Mode, g[kGroupL1P] ? 2 : g[kGroupL1CA] ? 1 : 0);
        m.SetByte(blk + kBlockL2Mode, g[kGroupL2Civil] ? 2 : g[kGroupL2P] ? 1 : 0);
        m.SetByte(blk + 3, 0);
        m.SetByte(blk + kBlockDetail, 2);
        m.SetByte(blk + kBlockCode, 1);
        m.SetByte(blk + kBlockPhase, 1);
        m.SetByte(blk + kBlockWholeMs, 1);
    }
    m.SetByte(kThirdSystem, 0);
    m.SetByte(kTailMarks, 1);
    m.SetByte(kTailMarks + 1, 1);
    for (int k = 0; k < 3; ++k) m.Put<double>(kPosition + 8 * k, e.position[k]);
}

// Writes what the sinks still hold, without regard to the last epoch, and then lets go of coder
// and sinks. The coder has to outlive these writes, since Append drops messages without it. Sinks
// must be set again before the next file.
void KeloFile::Close()
{
    if (output_ != plat::kInvalidHandle) {
        glonassWritten_ = false;
        if (ephSink_ != nullptr) {
            while (nextEphemeris_ != nullptr) {
                WriteEphemeris(*nextEphemeris_);
                // No transmission time is kept here, since nothing is compared with a horizon any
                // more.
                nextEphemeris_ = ephSink_->NextEphemeris();
            }
        }
        if (auxSink_ != nullptr) {
            const IonUtcRecord* ion = auxSink_->GetCurrentIonUtc();
            if (ion != nullptr && ion != lastIonUtc_) {
                lastIonUtc_ = ion;
                WriteIonUtc(*ion);
            }
            if (auxSink_->GetSbasMessageCount() != 0) {
                while (sbasTime_.IsValid()) {
                    WriteSbasMessage(sbasRecord_);
                    AdvanceSbas();
                }
            }
        }
        plat::Close(output_);
        output_ = plat::kInvalidHandle;
    }
    nextEphemeris_ = nullptr;
    lastIonUtc_ = nullptr;
    ReleaseReader();
    library_.DeleteCoder(coder_);
    coder_ = nullptr;
    ephSink_ = nullptr;
    auxSink_ = nullptr;
    epochAvailable_ = false;
}
