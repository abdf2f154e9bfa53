// The reading half of KeloFile: one pass over the stream in Open, then each
// epoch rebuilt from its compact observation message.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/cut_epoch.h"
#include "formats/kelo_file.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"
#include "nep/ion_utc_record.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "nep/status.h"
#include "services/aux_data_server.h"
#include "foundation/constants.h"

namespace {

constexpr double kC = gnss::kSpeedOfLight;
// Metres light travels in one millisecond. Compact ranges lack whole multiples of this, which
// UnpackEpoch puts back.
constexpr double kMs = 299792.458;
// Two times of week further apart than this are taken to lie on either side of a week change.
constexpr double kHalfWeek = 302400.0;
// Bytes within which Probe wants the first message to be found.
constexpr int32_t kProbeLimit = 200000;

// A stored double as a float; values a float cannot hold read as 0.
float ToFloat(double v)
{
    // The range is tested before the cast, because converting a double beyond the float range is
    // undefined.
    return std::isfinite(v) && std::fabs(v) <= 3.4e38 ? static_cast<float>(v) : 0.0f;
}

// The three validity ranges of a signal block.
bool ValidCode(double v) { return v > -327.68 && v <= 327.68; }
// The lower bound itself is excluded, so a field holding exactly -2048.0 reads as no phase. A NaN
// fails both comparisons and is refused as well, here and in the two sister checks.
bool ValidPhase(double v) { return v > -2048.0 && v <= 2048.0; }
bool ValidRate(double v) { return v > -1.6384 && v <= 1.6384; }

// A counted text field copied into a header text, always terminated.
void GetText(const KeloMessage& m, int offset, char* out, int outSize)
{
    // The byte at offset is the length and the text follows it. With outSize 8 and a length byte
    // of 20, 7 characters are copied and the eighth place takes the terminator; outSize must be at
    // least 1.
    const int n = std::min<int>(m.Byte(offset), outSize - 1);
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(m.Byte(offset + 1 + i));
    out[n] = '\0';
}

// Range in metres as the receiver would measure it: the straight distance, plus the correction for
// the Earth's turn while the signal travels, minus the satellite clock error (seconds) turned into
// metres.
double GeometricRange(const Xyz& s, const double r[3], double satClock)
{
    const double dx = s.x - r[0], dy = s.y - r[1], dz = s.z - r[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) + gnss::kEarthRotationRate / kC * (s.x * r[1] - s.y * r[0]) - kC * satClock;
}

// The clock as the reference KeloTimeToMs wants. An unknown time gives 0, the first hour of the
// week; the clamp keeps the product at 604800000 or less, which fits 32 bits.
uint32_t ReferenceMs(const GpsTime& t)
{
    if (!t.IsValid()) return 0;
    const double ms = std::clamp(t.GetSecOfWeek(), 0.0, 604800.0) * 1000.0;
    return static_cast<uint32_t>(ms);
}

// Single entry (0: none), system entry, group and quantity of each counter
// row of the type lists, in list order.
struct TypeRow {
    // A row goes into the lists when this counter is not zero.
    int counter;
    const char* single;
    // Three characters: type letter, band and attribute, which BuildTypeLists stores apart.
    const char* system;
    int group;
    int quantity;
};
// The row order is the order of the header's lists. Status, correction and flags rows borrow the
// Doppler counters, since all of these are filled from messages whose detail is 2.
constexpr TypeRow kTypeRows[] = {
    {KeloFile::kL1, "L1", "L1C", 0, KeloFile::kPhase},    {KeloFile::kL1P, nullptr, "L1P", 1, KeloFile::kPhase},
    {KeloFile::kL2, "L2", "L2P", 2, KeloFile::kPhase},    {KeloFile::kL2C, nullptr, "L2C", 3, KeloFile::kPhase},
    {KeloFile::kC1, "C1", "C1C", 0, KeloFile::kCode},     {KeloFile::kP1, "P1", "C1P", 1, KeloFile::kCode},
    {KeloFile::kP2, "P2", "C2P", 2, KeloFile::kCode},     {KeloFile::kC2, "C2", "C2C", 3, KeloFile::kCode},
    {KeloFile::kD1, "D1", "D1C", 0, KeloFile::kDoppler},  {KeloFile::kD1P, nullptr, "D1P", 1, KeloFile::kDoppler},
    {KeloFile::kD2, "D2", "D2P", 2, KeloFile::kDoppler},  {KeloFile::kD2C, nullptr, "D2C", 3, KeloFile::kDoppler},
    {KeloFile::kS1, "S1", "S1C", 0, KeloFile::kStrength}, {KeloFile::kS1P, nullptr, "S1P", 1, KeloFile::kStrength},
    {KeloFile::kS2, "S2", "S2P", 2, KeloFile::kStrength}, {KeloFile::kS2C, nullptr, "S2C", 3, KeloFile::kStrength},
    {KeloFile::kD1, nullptr, "X1C", 0, KeloFile::kStatus}, {KeloFile::kD1P, nullptr, "X1P", 1, KeloFile::kStatus},
    {KeloFile::kD2, nullptr, "X2P", 2, KeloFile::kStatus}, {KeloFile::kD2C, nullptr, "X2C", 3, KeloFile::kStatus},
    {KeloFile::kD1, nullptr, "11C", 0, KeloFile::kCorrection},
    {KeloFile::kD1P, nullptr, "11P", 1, KeloFile::kCorrection},
    {KeloFile::kD2, nullptr, "12P", 2, KeloFile::kCorrection},
    {KeloFile::kD2C, nullptr, "12C", 3, KeloFile::kCorrection},
    {KeloFile::kD1, nullptr, "21C", 0, KeloFile::kFlags},  {KeloFile::kD1P, nullptr, "21P", 1, KeloFile::kFlags},
    {KeloFile::kD2, nullptr, "22P", 2, KeloFile::kFlags},  {KeloFile::kD2C, nullptr, "22C", 3, KeloFile::kFlags},
};

} // namespace

// Picks the week that puts t within half a week of the clock. With the clock at second 604790 of
// week 2000, t = 5 falls in week 2001; with the clock at second 5, t = 604790 falls in week 1999.
// Without a clock the week is 0.
GpsTime KeloFile::NearCurrent(double t) const
{
    int week = currentTime_.IsValid() ? currentTime_.GetWeek() : 0;
    if (currentTime_.IsValid()) {
        const double s = currentTime_.GetSecOfWeek();
        if (t - s > kHalfWeek) --week;
        if (s - t > kHalfWeek) ++week;
    }
    return GpsTime(week, t);
}

bool KeloFile::StartReader()
{
    // A decoder of an earlier call must not stay bound to a source that is about to be replaced.
    ReleaseReader();
    if (!LoadLibrary()) {
        // A library that does not load, a file that is missing or empty and a decoder that cannot
        // be created all end in this same status, and each leaves no reader behind.
        status_ = kStatusKeloEmpty;
        return false;
    }
    source_ = std::make_unique<KeloByteSource>(path_.c_str());
    if (!source_->IsOpen() || source_->Size() <= 0) {
        status_ = kStatusKeloEmpty;
        ReleaseReader();
        return false;
    }
    // Kept apart from the source, so the size can still be asked for once the reader is released.
    fileSize_ = source_->Size();
    decoder_ = library_.CreateDecoder(source_.get());
    if (decoder_ == nullptr) {
        status_ = kStatusKeloEmpty;
        ReleaseReader();
        return false;
    }
    return true;
}

void KeloFile::SeekMessage(int32_t position)
{
    source_->Seek(position);
    // From here on the decoder's positions are relative to the new place, which is why callers
    // that seek pass no position pointer to NextMessage.
    decoder_->Reset();
}

void KeloFile::SeekPosition(int32_t index)
{
    // The index is not checked here: callers must keep it within messagePositions_, as ReadEpoch
    // does through epochAvailable_.
    const auto k = static_cast<std::size_t>(index);
    SeekMessage(messagePositions_[k]);
    // An invalid entry means no time was known yet when Open passed this message. The clock then
    // keeps its value, which after a Rewind is startTime_.
    if (messageClock_[k].IsValid()) currentTime_ = messageClock_[k];
}

bool KeloFile::NextMessage(KeloMessage* m, int32_t* kind, int32_t* position)
{
    // A negative result means that the decoder found no further message.
    const int32_t p = decoder_->ReadMessage(kind);
    if (p < 0) {
        *kind = 0;
        return false;
    }
    // Positions count from the last Reset: those of the one pass from the
    // start of the file are absolute.
    if (position != nullptr) *position = p;
    decoder_->GetMessage(m->data(), m->size());
    return true;
}

// Walks the whole file once, then rewinds, so a true return leaves the reader ready for ReadEpoch.
// A file cut inside its last frame still opens, but with a status set; a file without a datable
// epoch, or with contradicting dates, fails and the reader is released.
bool KeloFile::Open()
{
    status_ = 0;
    if (!StartReader()) return false;
    header_->Clear();
    messagePositions_.clear();
    messageClock_.clear();
    positionIndex_ = 0;
    startTime_ = GpsTime();
    currentTime_ = GpsTime();
    epochAvailable_ = false;
    std::memset(lockCount_, 0, sizeof lockCount_);
    std::memset(signalCount_, 0, sizeof signalCount_);
    hasGlonassObs_ = hasSbasObs_ = false;
    // First week a navigation message gives. Until it is known no observation can set startTime_.
    int week = 0;
    int sites = 0;
    bool datesDisagree = false;
    // Set when the first site record comes after the first dated epoch, so that epoch had no site
    // of its own.
    bool heldSite = false;
    // Attribute positions after the last observation would make an epoch
    // of their own with no time: they are kept only up to the last epoch.
    std::size_t lastObservation = 0;
    KeloMessage m;
    int32_t kind = 0, position = 0;
    // Where the last whole frame ends: the file may end inside the next.
    int32_t lastEnd = 0;
    while (NextMessage(&m, &kind, &position)) {
        lastEnd = source_->Position();
        if (kind == kKeloObservation) {
            messagePositions_.push_back(position);
            // In this pass just the navigation messages move currentTime_, so this stores the time
            // the latest of them left. It is pushed together with the position: both vectors share
            // one index.
            messageClock_.push_back(currentTime_);
            lastObservation = messagePositions_.size();
            const KeloTime kt = GetKeloTime(m, kelo::obs::kEpochTime);
            // A relative time needs a known hour: a time marker or an epoch before.
            if (!startTime_.IsValid() && week != 0 && (kt.relative == 0 || currentTime_.IsValid())) {
                // An absolute time ignores the reference, so 0 serves for it.
                const uint32_t ref = kt.relative != 0 ? ReferenceMs(currentTime_) : 0u;
                const double t = KeloTimeToMs(kt, ref) * 0.001;
                startTime_ = currentTime_.IsValid() ? NearCurrent(t) : GpsTime(week, t);
                epochAvailable_ = true;
                // The flag is already set when a site record before this epoch supplied a time
                // through ApplyAttribute.
                if (!(header_->flags & ObsHeader::kFirstEpoch)) {
                    header_->firstEpochWeek = startTime_.GetWeek();
                    header_->firstEpochSeconds = t;
                    header_->flags |= ObsHeader::kFirstEpoch;
                } else {
                    // A site record gave the time, with its own week.  Weeks
                    // apart, the epoch took its week from navigation of another
                    // time.  (Compared before the epoch's week replaces the site's:
                    // a site late in one week and an epoch early in the next are
                    // seconds apart.)
                    const GpsTime site(header_->firstEpochWeek, header_->firstEpochSeconds);
                    if (std::fabs(startTime_ - site) > kHalfWeek) datesDisagree = true;
                    header_->firstEpochWeek = startTime_.GetWeek();
                    // Otherwise only its week is corrected.
                    if (t - header_->firstEpochSeconds > kHalfWeek) header_->firstEpochWeek -= 1;
                    if (header_->firstEpochSeconds - t > kHalfWeek) header_->firstEpochWeek += 1;
                }
            }
            // Observations that could not be dated are counted too.
            CountSignals(m);
        } else if (kind == kKeloAttribute) {
            // Attributes share the index with observations, so ReadEpoch meets them in file order
            // and can report them with the epoch that follows.
            messagePositions_.push_back(position);
            messageClock_.push_back(currentTime_);
            ApplyAttribute(m, header_.get());
            if (m.SubType() == kelo::attr::kSite) {
                if (epochAvailable_ && sites == 0) heldSite = true;
                ++sites;
            }
        } else if (kind == kKeloNavigation) {
            const int w = HandleNavMessage(m);
            // Messages that give no week return 0, so the search goes on until one does.
            if (week == 0) week = w;
        } else if (kind == kKeloSbasMessage) {
            HandleSbasMessage(m);
        }
    }
    // Both vectors are cut to the same length. Without any observation that length is 0, and the
    // check of startTime_ below then makes Open fail.
    messagePositions_.resize(lastObservation);
    messageClock_.resize(lastObservation);
    // A marker that is an event, or one of several sites that began only after the first epoch,
    // cannot name the file as a whole. The header gets a placeholder name instead, and ReadEpoch
    // reports the sites where they occur.
    if ((header_->flags & ObsHeader::kMarker) &&
        (header_->markerKind == ObsHeader::kMarkerEvent || (heldSite && sites > 1))) {
        header_->markerKind = 2;
        StrCopyN(header_->markerName, "????", ObsHeader::kTextSize);
        header_->markerNumber[0] = '\0';
        header_->interval = 0.0f;
    }
    // Needs the counters of the complete pass, so it cannot run earlier.
    BuildTypeLists();
    header_->epochDataCount = signalCount_[kW] != 0 ? 1 : 0;
    std::memset(header_->epochDataKinds, 0, sizeof header_->epochDataKinds);
    if (signalCount_[kW] != 0) header_->epochDataKinds[0] = 'W';
    header_->flags |= ObsHeader::kTypeLists;
    // Nothing to read, or dates that cannot be trusted: the positions remain, but without a
    // decoder ReadEpoch returns at once.
    if (!startTime_.IsValid() || datesDisagree) {
        status_ = datesDisagree ? kStatusDateMismatch : kStatusKeloNoEpoch;
        ReleaseReader();
        epochAvailable_ = false;
        return false;
    }
    // Both calls move the read position, and NoteCut moves the clock as well; the Rewind below
    // restores them.
    if (EndsInsideFrame(lastEnd)) NoteCut();
    // The date gives a first value, and a broadcast record, if the sink has one, overrides it.
    // UnpackEpoch adds the result to GLONASS code times.
    leapSeconds_ = GetLeapSeconds(startTime_.GetWeek(), startTime_.GetSecOfWeek());
    if (auxSink_ != nullptr) {
        // The sink is told the start time first, so that the current record is asked for at that
        // time.
        auxSink_->SetEpoch(startTime_);
        if (const IonUtcRecord* ion = auxSink_->GetCurrentIonUtc()) leapSeconds_ = ion->dtLs;
    }
    decoder_->Reset();
    Rewind(false);
    return true;
}

// Adds to the counters by message and system block, not by satellite. What matters later is
// chiefly whether a counter is zero, which decides the type lists.
void KeloFile::CountSignals(const KeloMessage& m)
{
    using namespace kelo::obs;
    for (int s = 0; s < 2; ++s) {
        if (m.Byte(kSystemPresent0 + s) != 1) continue;
        const int blk = SystemBlock(s);
        const int l1 = m.Byte(blk + kBlockL1Mode), l2 = m.Byte(blk + kBlockL2Mode), detail = m.Byte(blk + kBlockDetail);
        const bool code = m.Byte(blk + kBlockCode) == 1, phase = m.Byte(blk + kBlockPhase) == 1;
        if (m.Byte(kPositionValid) != 0) ++signalCount_[kW];
        // Counts the band's basic signal whenever the quantity is present and the second signal
        // only in the mode that carries both.
        auto count = [&](bool on, Counter first, Counter second, bool both) {
            if (!on) return;
            ++signalCount_[first];
            if (both) ++signalCount_[second];
        };
        if (l1 == 1 || l1 == 2) {
            // L1 mode 1 is C alone and mode 2 is C with P. Mode 2 with code, phase and detail 1
            // raises kC1, kP1, kL1, kL1P, kS1 and kS1P; detail 2 adds kD1 and kD1P.
            const bool p = l1 == 2;
            count(code, kC1, kP1, p);
            count(phase, kL1, kL1P, p);
            count(detail >= 1, kS1, kS1P, p);
            count(detail == 2, kD1, kD1P, p);
        }
        if (l2 == 1 || l2 == 2) {
            // On L2 the roles are swapped: P is the basic signal and C the additional one.
            const bool c = l2 == 2;
            count(code, kP2, kC2, c);
            count(phase, kL2, kL2C, c);
            count(detail >= 1, kS2, kS2C, c);
            count(detail == 2, kD2, kD2C, c);
        }
    }
}

// Fills the header's two type lists from the counters and records in singleIndex_ and systemIndex_
// where each group and quantity landed, which ScanFile needs to count into the right column.
void KeloFile::BuildTypeLists()
{
    ObsHeader& h = *header_;
    h.systemCount = 1;
    // GPS (with SBAS) until a full scan finds the other systems.
    h.systemLetter[0] = 'G';
    h.typeCount = 0;
    h.systemTypeCount[0] = 0;
    // -1 stands for a quantity without an entry; 0 would be the first entry.
    for (auto& row : singleIndex_) std::fill(row, row + kQuantities, -1);
    for (auto& row : systemIndex_) std::fill(row, row + kQuantities, -1);
    for (const TypeRow& r : kTypeRows) {
        // If only kL1 and kC1 were counted, the single list becomes L1, C1 with indexes 0 and 1,
        // and the system list L1C, C1C likewise.
        if (signalCount_[r.counter] == 0) continue;
        if (r.single != nullptr) {
            singleIndex_[r.group][r.quantity] = h.typeCount;
            h.typeLetter[h.typeCount] = r.single[0];
            h.typeBand[h.typeCount] = r.single[1];
            ++h.typeCount;
        }
        const int k = h.systemTypeCount[0]++;
        systemIndex_[r.group][r.quantity] = k;
        h.systemTypeLetter[0][k] = r.system[0];
        h.systemTypeBand[0][k] = r.system[1];
        h.systemTypeAttribute[0][k] = r.system[2];
    }
}

// Copies one attribute message into h, which is the file header in Open and the caller's change
// record in ReadEpoch. The flags in h tell what it already holds: for most records the first one
// wins, so a caller wanting new values must clear the flags beforehand.
void KeloFile::ApplyAttribute(const KeloMessage& m, ObsHeader* h)
{
    using namespace kelo::attr;
    if (h == nullptr || m.Kind() != kKeloAttribute) return;
    switch (m.SubType()) {
    case kAntenna:
        // Later antenna records are ignored while this flag stands.
        if (h->flags & ObsHeader::kAntennaId) return;
        GetText(m, kAntennaType, h->antennaType, ObsHeader::kTextSize);
        GetText(m, kAntennaNumber, h->antennaNumber, ObsHeader::kTextSize);
        h->flags |= ObsHeader::kAntennaId;
        return;
    case kReceiver:
        if (h->flags & ObsHeader::kReceiver) return;
        GetText(m, kReceiverType, h->receiverType, ObsHeader::kTextSize);
        GetText(m, kReceiverVersion, h->receiverVersion, ObsHeader::kTextSize);
        GetText(m, kReceiverNumber, h->receiverNumber, ObsHeader::kTextSize);
        h->flags |= ObsHeader::kReceiver;
        return;
    case kComment:
        // There is no check of the flag here: a later comment overwrites the first comment line.
        GetText(m, kCommentText, h->comments[0], ObsHeader::kTextSize);
        h->flags |= ObsHeader::kComments;
        return;
    case kOffsets: {
        // Until the first epoch is dated a later record replaces an earlier one, so the header
        // ends up with the antenna valid at the start. After that the first record into h is kept.
        if ((h->flags & ObsHeader::kAntenna) && startTime_.IsValid()) return;
        const double slant = m.Get<double>(kSlant);
        double vertical = m.Get<double>(kVertical);
        // With a slant height present, a vertical offset within 0.001 of 0.04 has its sign turned:
        // 0.0402 becomes -0.0402, while 0.05 stays as it is.
        if (slant != 0.0 && std::fabs(vertical - 0.04) < 0.001) vertical = -vertical;
        h->slantHeight = ToFloat(slant);
        h->antennaRadius = ToFloat(m.Get<double>(kRadius));
        h->verticalHeight = ToFloat(vertical);
        h->eccentricity = ToFloat(m.Get<double>(kEccentricity));
        h->eccentricityAzimuth = ToFloat(m.Get<double>(kEccAzimuth));
        h->flags |= ObsHeader::kAntenna;
        return;
    }
    case kHeight:
        if ((h->flags & ObsHeader::kAntenna) && startTime_.IsValid()) return;
        // This record gives a single height, so the other antenna values must not linger from an
        // earlier kOffsets record.
        h->slantHeight = h->antennaRadius = h->verticalHeight = h->eccentricity = h->eccentricityAzimuth = 0.0f;
        if (m.Byte(kSlant) == 0)
            h->verticalHeight = ToFloat(m.Get<double>(kVertical));
        else
            h->slantHeight = ToFloat(m.Get<double>(kSlant));
        h->flags |= ObsHeader::kAntenna;
        return;
    case kSite: {
        if (!(h->flags & ObsHeader::kFirstEpoch)) {
            const KeloTime kt = GetKeloTime(m, kSiteTime);
            // A relative site time is placed in the hour of the clock, as observation times are.
            const double t = KeloTimeToMs(kt, kt.relative != 0 ? ReferenceMs(currentTime_) : 0u) * 0.001;
            const GpsTime at = NearCurrent(t);
            h->firstEpochWeek = at.GetWeek();
            h->firstEpochSeconds = t;
            h->flags |= ObsHeader::kFirstEpoch;
        }
        if (!(h->flags & ObsHeader::kMarker)) {
            const int kind = m.Byte(kMarkerKind);
            // A moving site of kind 0 or 1 is turned into kind 2; higher kinds, events among them,
            // are kept.
            h->markerKind = (m.Byte(kMoving) == 1 && kind < 2) ? 2 : kind;
            GetText(m, kMarkerName, h->markerName, ObsHeader::kTextSize);
            GetText(m, kMarkerNumber, h->markerNumber, ObsHeader::kTextSize);
            h->interval = 0.0f;
            h->flags |= ObsHeader::kMarker;
        }
        return;
    }
    default: return;
    }
}

// Passes ephemerides and ionosphere/UTC data to the sinks and runs the clock. The result is the
// week that Open may use to date epochs, or 0 if the message gives none.
int KeloFile::HandleNavMessage(const KeloMessage& m)
{
    using namespace kelo::nav;
    if (m.Kind() != kKeloNavigation) return 0;
    const int sub = m.SubType();
    // Times outside the week are damage: such a message sets no clock.
    if ((sub == kTimeMarker && m.Get<uint32_t>(kMarkerSeconds) >= 604800u) ||
        (sub == kGps && !currentTime_.IsValid() &&
         (m.Get<int32_t>(kGpsToe) < 0 || m.Get<int32_t>(kGpsToe) >= 604800)))
        return 0;
    // The clock can be started by a time marker or a GPS ephemeris, both of which carry a week.
    // Other messages that come earlier are discarded, since their records could not be given a
    // week.
    if (!currentTime_.IsValid()) {
        if (sub == kTimeMarker) {
            currentTime_ = GpsTime(m.Get<uint16_t>(kMarkerWeek), m.Get<uint32_t>(kMarkerSeconds));
            return currentTime_.GetWeek();
        }
        if (sub != kGps) return 0;
        currentTime_ = GpsTime(m.Get<uint16_t>(kGpsWeek), m.Get<int32_t>(kGpsToe));
    }
    // Records are stamped with the clock, not with times of their own.
    const int week = currentTime_.GetWeek();
    const int32_t tow = static_cast<int32_t>(currentTime_.GetSecOfWeek());
    EphemerisRecord r;
    // Fields that the message does not supply stay 0.
    std::memset(&r, 0, sizeof r);
    switch (sub) {
    case kGps: {
        const int prn = m.Byte(kGpsPrn);
        if (prn < 1 || prn > 32) return 0;
        r.sat = prn;
        GpsEphemeris g;
        std::memset(&g, 0, sizeof g);
        // The week comes from the clock even though the message has one. Just for the message that
        // started the clock are the two the same by construction.
        g.wn = static_cast<int16_t>(week);
        g.tow = tow;
        g.accuracy = static_cast<int16_t>(m.Get<uint16_t>(kGpsAccuracy));
        g.idot = m.Get<float>(kGpsIdot);
        g.iode = m.Get<int32_t>(kGpsIode);
        g.toc = m.Get<int32_t>(kGpsToc);
        g.af2 = m.Get<float>(kGpsAf2);
        g.af1 = m.Get<float>(kGpsAf1);
        g.af0 = m.Get<float>(kGpsAf0);
        g.iodc = m.Get<int32_t>(kGpsIodc);
        g.crs = m.Get<float>(kGpsCrs);
        g.deltaN = m.Get<float>(kGpsDeltaN);
        g.m0 = m.Get<double>(kGpsM0);
        g.cuc = m.Get<float>(kGpsCuc);
        g.e = m.Get<double>(kGpsE);
        g.cus = m.Get<float>(kGpsCus);
        g.sqrtA = m.Get<double>(kGpsSqrtA);
        g.toe = m.Get<int32_t>(kGpsToe);
        g.cic = m.Get<float>(kGpsCic);
        g.omega0 = m.Get<double>(kGpsOmega0);
        g.cis = m.Get<float>(kGpsCis);
        g.omega = m.Get<double>(kGpsOmega);
        g.crc = m.Get<float>(kGpsCrc);
        g.i0 = m.Get<double>(kGpsI0);
        // Stored as a double in the message but as a float in the record, hence the checked
        // narrowing.
        g.omegaDot = ToFloat(m.Get<double>(kGpsOmegaDot));
        g.tgd = m.Get<float>(kGpsTgd);
        g.health = static_cast<int16_t>(m.Get<uint16_t>(kGpsHealth));
        g.reserved = static_cast<int16_t>(m.Get<uint16_t>(kGpsReserved));
        r.gps = g;
        if (ephSink_ != nullptr) ephSink_->AddEphemeris(&r);
        return week;
    }
    case kGlonass: {
        const int slot = m.Byte(kGloSlot);
        if (slot < 1 || slot > 32) return 0;
        // GLONASS slots 1 to 32 become satellites 33 to 64, so slot 5 is 37.
        r.sat = slot + 32;
        GloEphemeris g;
        std::memset(&g, 0, sizeof g);
        // Channel numbers can be negative, so the byte has to be read as signed; as unsigned, -7
        // would turn into 249 and spoil the frequency.
        const int k = m.Get<int8_t>(kGloChannel);
        g.week = static_cast<uint16_t>(week);
        g.tow = static_cast<uint32_t>(tow);
        g.dayOfFourYears = m.Get<int16_t>(kGloDay);
        g.tk = m.Get<uint32_t>(kGloTk);
        g.tb = m.Get<uint32_t>(kGloTb);
        g.tauN = ToFloat(m.Get<double>(kGloTau));
        g.gammaN = ToFloat(m.Get<double>(kGloGamma));
        g.tauC = m.Get<double>(kGloTauC);
        // The message holds kilometres and the record metres, for position, velocity and
        // acceleration alike.
        g.x = m.Get<double>(kGloX) * 1000.0;
        g.y = m.Get<double>(kGloY) * 1000.0;
        g.z = m.Get<double>(kGloZ) * 1000.0;
        g.vx = m.Get<double>(kGloVx) * 1000.0;
        g.vy = m.Get<double>(kGloVy) * 1000.0;
        g.vz = m.Get<double>(kGloVz) * 1000.0;
        g.ax = m.Get<double>(kGloAx) * 1000.0;
        g.ay = m.Get<double>(kGloAy) * 1000.0;
        g.az = m.Get<double>(kGloAz) * 1000.0;
        g.frequencyL1 = gnss::kGloL1Base + k * gnss::kGloL1Step;
        g.channel = static_cast<int8_t>(k);
        g.age = m.Byte(kGloAge);
        g.health = m.Byte(kGloHealth);
        // Stays 0 unless the message marks its flags as valid. Bits 0-1 take the P flag, bit 2
        // flag 18 and bit 3 flag 95: values 3, 1 and 0 give 7.
        uint16_t bits = 0;
        if (m.Get<uint16_t>(kGloFlagsValid) == kGloFlagsValidMark)
            bits = static_cast<uint16_t>((m.Byte(kGloFlagP) & 3) | (m.Byte(kGloFlag18) & 1) << 2 |
                                         (m.Byte(kGloFlag95) & 1) << 3);
        g.reserved[0] = static_cast<uint8_t>(bits & 0xFF);
        g.reserved[1] = static_cast<uint8_t>(bits >> 8);
        g.reserved[2] = 1;
        r.glo = g;
        if (ephSink_ != nullptr) ephSink_->AddEphemeris(&r);
        return week;
    }
    case kGeo: {
        // Number 1 in the message is satellite 65. The sum is checked before use, so a damaged
        // number cannot name a satellite of another system or one beyond the last.
        const int sat = m.Byte(kGeoSat) + 64;
        if (sat < SatNumber::kFirstSbas || sat > SatNumber::kMax) return 0;
        r.sat = sat;
        GeoEphemeris g;
        std::memset(&g, 0, sizeof g);
        g.week = static_cast<int16_t>(week);
        g.tow = tow;
        // Unlike the GLONASS state these values are taken over without scaling.
        g.x = m.Get<double>(kGeoX);
        g.y = m.Get<double>(kGeoY);
        g.z = m.Get<double>(kGeoZ);
        g.vx = m.Get<double>(kGeoVx);
        g.vy = m.Get<double>(kGeoVy);
        g.vz = m.Get<double>(kGeoVz);
        g.ax = m.Get<double>(kGeoAx);
        g.ay = m.Get<double>(kGeoAy);
        g.az = m.Get<double>(kGeoAz);
        g.agf0 = ToFloat(m.Get<double>(kGeoAgf0));
        g.agf1 = ToFloat(m.Get<double>(kGeoAgf1));
        g.t0 = m.Get<int32_t>(kGeoT0);
        g.ura = m.Byte(kGeoUra);
        g.iodn = m.Byte(kGeoIodn);
        r.geo = g;
        if (ephSink_ != nullptr) ephSink_->AddEphemeris(&r);
        return week;
    }
    case kIonUtc: {
        IonUtcRecord ion;
        std::memset(&ion, 0, sizeof ion);
        for (int i = 0; i < 4; ++i) {
            // The coefficients lie one after another as 8-byte doubles, hence the step of 8.
            ion.alpha[i] = ToFloat(m.Get<double>(kIonAlpha + 8 * i));
            ion.beta[i] = ToFloat(m.Get<double>(kIonBeta + 8 * i));
        }
        ion.a0 = m.Get<double>(kIonA0);
        ion.a1 = m.Get<double>(kIonA1);
        ion.tot = m.Get<uint32_t>(kIonTot);
        ion.wnt = static_cast<int16_t>(m.Get<uint16_t>(kIonWnt));
        // Leap seconds are signed bytes in the message.
        ion.dtLs = m.Get<int8_t>(kIonDtLs);
        ion.wnLsf = static_cast<int16_t>(m.Get<uint16_t>(kIonWnLsf));
        ion.dn = m.Byte(kIonDn);
        ion.dtLsf = m.Get<int8_t>(kIonDtLsf);
        ion.week = ion.rxWeek = static_cast<int16_t>(week);
        // The record's seconds are unsigned, so a negative time is raised to 0 before the
        // conversion.
        ion.secondsOfWeek = ion.rxSecondsOfWeek = static_cast<uint32_t>(std::max(tow, 0));
        if (auxSink_ != nullptr) auxSink_->AddIonUtc(ion);
        return 0;
    }
    case kTimeMarker:
        // Each later marker moves the clock on. Its seconds were checked at the top, so a damaged
        // marker leaves the clock alone.
        currentTime_ = GpsTime(m.Get<uint16_t>(kMarkerWeek), m.Get<uint32_t>(kMarkerSeconds));
        return 0;
    default: return 0;
    }
}

// Hands one SBAS message to the auxiliary sink. The message has a time of week but no week, so it
// is discarded as long as the clock is unknown.
void KeloFile::HandleSbasMessage(const KeloMessage& m)
{
    using namespace kelo::sbas;
    if (auxSink_ == nullptr || m.Kind() != kKeloSbasMessage || m.SubType() != kSubTypeMessage ||
        !currentTime_.IsValid())
        return;
    const int geo = m.Byte(kGeo) + 64;
    if (geo < SatNumber::kFirstSbas || geo > SatNumber::kMax) return;
    SbasRecord r{};
    r.geo = static_cast<uint8_t>(geo);
    const uint32_t tow = m.Get<uint32_t>(kTimeOfWeek);
    // Checked before the conversion to a signed value and before the week is chosen.
    if (tow >= 604800u) return;
    r.timeOfWeek = static_cast<int32_t>(tow);
    // Near a week change the message may belong to the neighbouring week: with the clock at second
    // 10, a message of second 604795 gets the week before.
    r.week = static_cast<int16_t>(NearCurrent(tow).GetWeek());
    for (int i = 0; i < kMessageBytes; ++i) r.message[i] = m.Byte(kMessage + i);
    auxSink_->AddSbasMessage(r);
}

// Goes back to the first remembered message; the argument makes no difference. The decoder is not
// reset here, because the SeekPosition of the next read does that.
int KeloFile::Rewind(bool)
{
    if (source_) source_->Seek(0);
    positionIndex_ = 0;
    // Messages remembered without a clock are dated from this value.
    currentTime_ = startTime_;
    epochAvailable_ = !messagePositions_.empty() && startTime_.IsValid();
    // Lock counters start afresh, so a pass before gives no false slips.
    std::memset(lockCount_, 0, sizeof lockCount_);
    return 0;
}

void KeloFile::NextEpoch(bool)
{
    // The index counts remembered messages, attributes included, so it may now stand on an
    // attribute; ReadEpoch reads through these to the next observation.
    ++positionIndex_;
    epochAvailable_ = positionIndex_ < static_cast<int32_t>(messagePositions_.size());
}

// Applies the attributes met on the way to changes and unpacks the first observation after them.
// The index stays on that observation: the caller moves on with NextEpoch. Reading the same epoch
// twice gives the same ranges, but the second time no lock change, because the counters were
// already taken over.
void KeloFile::ReadEpoch(ObsEpoch* out, ObsHeader* changes)
{
    if (!epochAvailable_ || decoder_ == nullptr || out == nullptr) return;
    // Empty flags let ApplyAttribute fill every field anew and tell the caller what changed.
    if (changes != nullptr) changes->flags = 0;
    out->Clear();
    SeekPosition(positionIndex_);
    KeloMessage m;
    int32_t kind = 0;
    while (NextMessage(&m, &kind, nullptr)) {
        if (kind == kKeloObservation) {
            UnpackEpoch(m, out);
            break;
        }
        if (kind != kKeloAttribute) continue;
        if (changes != nullptr) {
            // A new site ends an event.
            if ((changes->flags & ObsHeader::kMarker) && changes->markerKind == ObsHeader::kMarkerEvent &&
                m.SubType() == kelo::attr::kSite && m.Byte(kelo::attr::kMarkerKind) < 2)
                changes->flags &= ~ObsHeader::kMarker;
            // May set the marker, antenna or other flags; several attributes before one epoch
            // gather in the same record.
            ApplyAttribute(m, changes);
            // The file header follows the antenna in force, so that a later site change without
            // antenna data can be completed from it below.
            if (changes->flags & ObsHeader::kAntenna) {
                header_->slantHeight = changes->slantHeight;
                header_->antennaRadius = changes->antennaRadius;
                header_->verticalHeight = changes->verticalHeight;
                header_->eccentricity = changes->eccentricity;
                header_->eccentricityAzimuth = changes->eccentricityAzimuth;
                header_->flags |= ObsHeader::kAntenna;
            }
        }
        NextEpoch(false);
        if (!epochAvailable_) break;
        // Jumps to the next remembered message, past navigation and SBAS data that Open has
        // already delivered; they are not delivered a second time.
        SeekPosition(positionIndex_);
    }
    if (changes != nullptr && (changes->flags & ObsHeader::kMarker) && !(changes->flags & ObsHeader::kAntenna) &&
        (header_->flags & ObsHeader::kAntenna)) {
        // A site change always carries the antenna.
        changes->slantHeight = header_->slantHeight;
        changes->antennaRadius = header_->antennaRadius;
        changes->verticalHeight = header_->verticalHeight;
        changes->eccentricity = header_->eccentricity;
        changes->eccentricityAzimuth = header_->eccentricityAzimuth;
        changes->flags |= ObsHeader::kAntenna;
    }
}

// Relative times take their hour from currentTime_, so the clock belonging to this message must be
// in place, normally through SeekPosition. With the clock in the hour starting at second 7200, a
// relative second 900 is 8100.
GpsTime KeloFile::EpochTimeOf(const KeloMessage& m) const
{
    const KeloTime kt = GetKeloTime(m, kelo::obs::kEpochTime);
    const double t = KeloTimeToMs(kt, kt.relative != 0 ? ReferenceMs(currentTime_) : 0u) * 0.001;
    return NearCurrent(t);
}

bool KeloFile::EndsInsideFrame(int32_t lastEnd)
{
    // Nothing after the last whole frame means the file ends cleanly.
    const int32_t tail = fileSize_ - lastEnd;
    if (tail <= 0) return false;
    // Sync word, length, version, kind: what the file holds of them must
    // open a frame that runs past its end.  Anything else is no frame.
    static constexpr uint8_t kSync[4] = {0xD5, 0x4B, 0x45, 0x4C};
    uint8_t head[10] = {};
    // The tail may be shorter than the ten bytes examined, so each later test looks only at bytes
    // that exist.
    const int32_t have = std::min<int32_t>(tail, sizeof head);
    source_->Seek(lastEnd);
    for (int32_t i = 0; i < have; ++i)
        if (!source_->ReadByte(&head[i])) return false;
    for (int32_t i = 0; i < std::min<int32_t>(have, 4); ++i)
        if (head[i] != kSync[i]) return false;
    // Too short to hold the length field. The sync bytes that are there did match, so this counts
    // as an opened frame.
    if (have < 8) return true;
    // Low byte first: 2C 01 00 00 is 300.
    const uint32_t length = static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                            static_cast<uint32_t>(head[6]) << 16 | static_cast<uint32_t>(head[7]) << 24;
    // A length beyond the largest possible frame shows that the sync bytes were chance or damage.
    if (length > static_cast<uint32_t>(kKeloMaxEncodedSize - kKeloFrameOverhead)) return false;
    if (have >= 10) {
        const int kind = head[9];
        if (head[8] != 1 || (kind != kKeloObservation && kind != kKeloAttribute && kind != kKeloNavigation &&
                             kind != kKeloSbasMessage))
            return false;
    }
    // A length of 300 with a tail of 200 bytes is a cut. If the whole frame is there and the
    // decoder still did not deliver it, it is damaged rather than cut, and the answer is false.
    return static_cast<int64_t>(length) + kKeloFrameOverhead > tail;
}

void KeloFile::NoteCut()
{
    // The last epoch dated as the reads will date it, clock chain and all.
    GpsTime last;
    KeloMessage m;
    int32_t kind = 0;
    for (std::size_t k = 0; k < messagePositions_.size(); ++k) {
        // Brings back the clock Open had at this message, so the epoch gets the same date as in
        // ReadEpoch.
        SeekPosition(static_cast<int32_t>(k));
        if (!NextMessage(&m, &kind, nullptr) || kind != kKeloObservation) continue;
        // Matters when the next message has no stored clock: SeekPosition then leaves this time
        // standing as the reference.
        currentTime_ = EpochTimeOf(m);
        last = currentTime_;
    }
    cutAfter_ = last;
    // A status set earlier is more important and stays.
    if (status_ == 0) status_ = kStatusObsFileCut;
}

bool KeloFile::GetInputCut(InputCut* cut) const
{
    // cutAfter_ has a meaning only together with this status.
    if (status_ != kStatusObsFileCut) return false;
    *cut = InputCutAfter(cutAfter_);
    return true;
}

// Rebuilds full values from the compact message. Each satellite has a rough range of less than the
// whole-millisecond part, which is restored first; each signal then adds its small residual for
// code, phase and rate. The epoch time is set before anything else, because the satellite
// positions depend on it.
void KeloFile::UnpackEpoch(const KeloMessage& m, ObsEpoch* e)
{
    using namespace kelo::obs;
    currentTime_ = EpochTimeOf(m);
    e->Clear();
    bool positionKnown = m.Byte(kPositionValid) == 1;
    // One coordinate that is not finite makes the whole position count as unknown, so it can reach
    // neither the epoch nor the range estimate below.
    for (int k = 0; k < 3 && positionKnown; ++k) positionKnown = std::isfinite(m.Get<double>(kPosition + 8 * k));
    if (positionKnown) {
        for (int k = 0; k < 3; ++k) e->position[k] = m.Get<double>(kPosition + 8 * k);
        e->hasPosition = 1;
    }
    for (int s = 0; s < 2; ++s) {
        // Block 0 holds GPS and SBAS, block 1 GLONASS.
        if (m.Byte(kSystemPresent0 + s) != 1) continue;
        const int blk = SystemBlock(s);
        const int l1Mode = m.Byte(blk + kBlockL1Mode), l2Mode = m.Byte(blk + kBlockL2Mode);
        const int detail = m.Byte(blk + kBlockDetail);
        const bool wholeMs = m.Byte(blk + kBlockWholeMs) != 0;
        for (int i = 0; i < kRecordsPerSystem; ++i) {
            const int rec = Record(s, i);
            const int id = m.Byte(rec + kRecId);
            // An empty record, not a fault: it is passed over without being counted as dropped.
            if (id == 0) continue;
            // In block 0 numbers 1-32 stay and 40-58 become 65-83; in block 1 numbers 1-32 become
            // 33-64. Anything else leaves 0 and is dropped.
            int sat = 0;
            if (s == 0)
                sat = (id >= 40 && id <= 58) ? id + 25 : (id <= 32 ? id : 0);
            else
                sat = id <= 32 ? id + 32 : 0;
            if (sat == 0) {
                ++dropped_.numberNotHeld;
                continue;
            }
            const double r = m.Get<double>(rec + kRecRange);
            // The rate is checked even if the message's detail does not use it.
            if (!std::isfinite(r) || !std::isfinite(m.Get<double>(rec + kRecRangeRate))) {
                ++dropped_.numberNotHeld;
                continue;
            }
            // Whole milliseconds of the range. If the message does not have them and no position
            // or ephemeris helps, n stays 0 and the range lacks them.
            double n = 0.0;
            if (wholeMs) {
                n = m.Get<uint16_t>(rec + kRecWholeMs);
            } else if (positionKnown && ephSink_ != nullptr) {
                Xyz pos{}, vel{};
                double clock = 0.0;
                int source = 0, issue = 0;
                // The satellite is wanted where it was when the signal left; 70 ms is about the
                // travel time, roughly 21000 km.
                if (ephSink_->GetSatPosition(sat, currentTime_ - 0.070, &pos, &vel, &clock, nullptr, &source, &issue,
                                             false, nullptr, nullptr)) {
                    const double rho = GeometricRange(pos, e->position, clock);
                    // Chooses the n that brings n * kMs + r closest to the computed range. For rho
                    // 22000000 and r 290000, floor gives 73; that sum is 174849 m too long, more
                    // than half a millisecond, so n becomes 72. The estimate must be right to
                    // about 150 km for this to work.
                    n = std::floor(rho / kMs);
                    const double d = rho - (n * kMs + r);
                    if (d > kMs / 2.0) n += 1;
                    if (d < -kMs / 2.0) n -= 1;
                }
            }
            // Shared by all signals of the satellite: code and phase must use the same value, or
            // they would differ by whole milliseconds.
            const double b = n * kMs + r;
            SatObs* so = e->AddSat(sat);
            if (so == nullptr) {
                // The first 24 in file order are kept.
                ++dropped_.overCapacity;
                continue;
            }
            const double rangeRate = detail == 2 ? m.Get<double>(rec + kRecRangeRate) : 0.0;
            if (detail == 2) {
                so->azimuth = m.Get<uint16_t>(rec + kRecAzimuth);
                so->elevation = m.Byte(rec + kRecElevation);
            }
            // The signal blocks lie in the order L1 C, L1 P, L2 C, L2 P, while L2 mode 1 means P
            // alone; so mode 1 turns on block 3 and mode 2 blocks 2 and 3.
            const bool blockOn[4] = {l1Mode >= 1, l1Mode >= 2, l2Mode >= 2, l2Mode >= 1};
            // Groups put L2 P before L2 C, so the last two blocks change places.
            constexpr int kGroupOfBlock[4] = {0, 1, 3, 2};
            for (int j = 0; j < 4; ++j) {
                if (!blockOn[j]) continue;
                const int group = kGroupOfBlock[j];
                ObsValue* v = so->AddGroupObs(group);
                if (v == nullptr) {
                    ++dropped_.values;
                    continue;
                }
                const int sig = Signal(s, i, j);
                const double lambda = SignalWavelength(sat, group);
                const double code = m.Get<double>(sig + kSigCode);
                const double field48 = m.Get<double>(sig + kSigCodeCorrection);
                // Seconds between the epoch and the satellite's own time. GLONASS time lacks the
                // leap seconds, which are added: 21000000 m and 18 leap seconds give about 18.070.
                // ScanFile relies on this difference, and 0 stands for no code.
                v->codeTime = ValidCode(code) ? (b + code - field48) / kC + (s == 1 ? leapSeconds_ : 0) : 0.0;
                const double rate = m.Get<double>(sig + kSigRateResidual);
                // The satellite's rate plus the signal's residual, divided by the wavelength to
                // get cycles and scaled by 10000. 0 means that there is no rate.
                v->rangeRate = detail == 2 && ValidRate(rate) ? (rangeRate + rate) * 10000.0 / lambda : 0.0;
                if (detail >= 1) {
                    v->snr = static_cast<uint8_t>(m.Get<uint16_t>(sig + kSigStrength) & 0xFF);
                    v->correctionCount = std::min<uint16_t>(m.Get<uint16_t>(sig + kSigCorrections), 255);
                }
                if (detail == 2) {
                    v->satelliteStatus = m.Byte(sig + kSigStatus);
                    // The record keeps the correction with the opposite sign to the message.
                    v->codeCorrection = -field48;
                    // Has to come before the lock test, which adds bits to these flags; afterwards
                    // it would wipe them out.
                    v->flags = m.Byte(sig + kSigFlags);
                }
                const double phase = m.Get<double>(sig + kSigPhase);
                if (ValidPhase(phase)) {
                    // The rough range in cycles plus the residual in cycles. For GLONASS the
                    // wavelength depends on the channel table, so TransferNavData has to be called
                    // before epochs are read.
                    v->phase = b / lambda + phase;
                    const int counter = m.Get<uint16_t>(sig + kSigLock);
                    // A changed counter means the phase lock was lost in between and sets the two
                    // top flag bits. After a Rewind the stored value is 0, so a satellite's first
                    // phase is marked too, unless its counter is 0. The table is indexed by block,
                    // not by group.
                    if (counter != lockCount_[sat][j]) v->flags |= 0xC0;
                    lockCount_[sat][j] = counter;
                } else {
                    // The stored lock counter is left alone, so a change during the gap is still
                    // noticed when the phase returns.
                    v->phase = 0.0;
                }
                v->phaseStatus = m.Byte(sig + kSigPhaseValid) != 0 ? 5 : 0;
            }
        }
    }
    e->time = currentTime_;
    e->positionQuality = ObsEpoch::kQualityNoFix;
}

// Without full, this clears the counts and sets the leap seconds from the date. With full, it
// unpacks each epoch to count the values by satellite and type, find the interval and judge the
// time scale, and then rewinds, so the caller starts again at the first epoch.
int KeloFile::ScanFile(bool full)
{
    // One week is the starting value for the search of the smallest gap.
    interval_ = 604800.0;
    const int leap = startTime_.IsValid() ? GetLeapSeconds(startTime_.GetWeek(), startTime_.GetSecOfWeek()) : 0;
    ObsHeader& h = *header_;
    std::memset(h.obsCountSingle, 0, sizeof h.obsCountSingle);
    std::memset(h.obsCountSystem, 0, sizeof h.obsCountSystem);
    hasGlonassObs_ = hasSbasObs_ = false;
    int32_t histogram[50] = {};
    int gpsScale = 0, gloScale = 0;
    double previous = 0.0;
    if (full && decoder_ != nullptr) {
        Rewind(false);
        auto epoch = std::make_unique<ObsEpoch>();
        KeloMessage m;
        for (std::size_t k = 0; k < messagePositions_.size(); ++k) {
            SeekPosition(static_cast<int32_t>(k));
            int32_t kind = 0;
            // Attribute messages share the index and are passed over.
            if (!NextMessage(&m, &kind, nullptr) || kind != kKeloObservation) continue;
            UnpackEpoch(m, epoch.get());
            for (int i = 0; i < epoch->UsedSatellites(); ++i) {
                const SatObs& so = epoch->sats[i];
                const SatNumber sat = SatNumber::FromNumber(so.satellite);
                if (!sat.IsValid()) continue;
                const int n = so.satellite;
                // Counts a value in the system list and, when single is set, in the two-character
                // list as well. A missing entry has index -1 and is ignored.
                auto countIn = [&](int group, int quantity, bool single) {
                    const int sys = systemIndex_[group][quantity];
                    if (sys >= 0) ++h.obsCountSystem[n][sys];
                    if (!single) return;
                    int idx = singleIndex_[group][quantity];
                    // Groups without a single entry of their own count into
                    // their band's entry when the band's first group is absent.
                    if (quantity != kCode) {
                        // Code is exempt, as C1, P1, P2 and C2 each have a single entry. For the
                        // rest, a P-only L1 phase would go into the L1 entry.
                        if (group == 1 && signalCount_[kC1] == 0) idx = singleIndex_[0][quantity];
                        if (group == 0 && signalCount_[kC1] == 0) idx = -1;
                        if (group == 3 && signalCount_[kP2] == 0) idx = singleIndex_[2][quantity];
                        if (group == 2 && signalCount_[kP2] == 0) idx = -1;
                    }
                    if (idx >= 0) ++h.obsCountSingle[n][idx];
                };
                if (sat.IsGlonass()) hasGlonassObs_ = true;
                if (sat.IsSbas()) hasSbasObs_ = true;
                for (int g = 0; g < kSignalGroupCount; ++g) {
                    const ObsValue* v = so.FindGroupObs(g);
                    if (v == nullptr) continue;
                    // The size of the code time shows the scale of the epochs. A GPS satellite
                    // gives about 0.07 s if they run on GPS time and about 0.07 - 18 = -17.93 s if
                    // they lag by 18 leap seconds.
                    if (v->codeTime != 0.0) {
                        bool count = false;
                        if (sat.IsGps()) {
                            if (v->codeTime > 0.0 && v->codeTime < 1.0) {
                                ++gpsScale;
                                count = true;
                            } else if (v->codeTime < 0.0) {
                                // floor(-17.93) is -18, so nn is 18, the leap seconds the value
                                // implies.
                                const double nn = std::fabs(std::floor(v->codeTime));
                                // Two seconds of tolerance around the table's value; the bound of
                                // 50 keeps nn inside the histogram.
                                if (nn >= leap - 2 && nn <= leap + 2 && nn < 50) {
                                    ++gloScale;
                                    ++histogram[static_cast<int>(nn)];
                                    count = true;
                                }
                            }
                        } else if (sat.IsGlonass()) {
                            // For GLONASS the reading is reversed: a plain travel time speaks for
                            // the GLONASS scale, one of about 18.07 s for GPS.
                            if (v->codeTime > 0.0 && v->codeTime < 1.0) {
                                ++gloScale;
                                count = true;
                            } else if (v->codeTime >= 1.0) {
                                const double nn = std::floor(v->codeTime);
                                if (nn >= leap - 2 && nn <= leap + 2 && nn < 50) {
                                    ++gpsScale;
                                    ++histogram[static_cast<int>(nn)];
                                    count = true;
                                }
                            }
                        } else {
                            // SBAS code is counted but has no vote on the time scale.
                            count = true;
                        }
                        // A code time that fits neither scale is left out of the counts.
                        if (count) countIn(g, kCode, true);
                    }
                    // The basic counter serves both groups of a band, as CountSignals raises it in
                    // either mode.
                    static constexpr Counter kPhaseCounter[4] = {kL1, kL1, kL2, kL2};
                    static constexpr Counter kDopplerCounter[4] = {kD1, kD1P, kD2, kD2C};
                    static constexpr Counter kStrengthCounter[4] = {kS1, kS1P, kS2, kS2C};
                    if (v->phase != 0.0 && signalCount_[kPhaseCounter[g]] != 0) countIn(g, kPhase, true);
                    if (v->rangeRate != 0.0 && signalCount_[kDopplerCounter[g]] != 0) countIn(g, kDoppler, true);
                    if (v->snr != 0 && signalCount_[kStrengthCounter[g]] != 0) countIn(g, kStrength, true);
                    // These three have entries in the system list alone, hence the false.
                    if (signalCount_[kDopplerCounter[g]] != 0) {
                        if (v->satelliteStatus != 0) countIn(g, kStatus, false);
                        if (v->codeCorrection != 0.0) countIn(g, kCorrection, false);
                        if (v->flags != 0) countIn(g, kFlags, false);
                    }
                }
            }
            const double gap = epoch->time.GetSecOfWeek() - previous;
            // Only positive gaps are considered, so a repeated epoch or the drop at a week change
            // does not alter the interval.
            if (gap > 0.0 && gap < interval_) interval_ = gap;
            previous = epoch->time.GetSecOfWeek();
        }
        // Runs once all epochs are counted, as it rearranges the columns that countIn writes to.
        FinishScan(gpsScale, gloScale);
        // Also clears the lock counters this pass has filled; the first real read would otherwise
        // be compared with the file's last epoch.
        Rewind(false);
        decoder_->Reset();
    }
    int candidate = leap;
    if (full) {
        // The most frequent value wins and the lowest of equal ones; with 3 votes for 17 and 900
        // for 18 it is 18. Without votes the value from the date stays.
        int best = -1;
        for (int k = 0; k < 50; ++k)
            if (histogram[k] > 0 && (best < 0 || histogram[k] > histogram[best])) best = k;
        if (best >= 0) candidate = best;
    }
    h.leapSeconds = candidate;
    h.flags |= ObsHeader::kTimeSystem;
    return 0;
}

// Writes the results of a full scan into the header and drops list entries that nothing was
// counted under. The counts move along with their entries, after which the index tables of
// BuildTypeLists no longer fit the header, so all counting has to be finished.
void KeloFile::FinishScan(int gpsScale, int gloScale)
{
    ObsHeader& h = *header_;
    h.interval = static_cast<float>(interval_);
    h.flags |= ObsHeader::kObsCounts | ObsHeader::kInterval | ObsHeader::kWavelengthLine;
    h.wavelengthFactorL1 = 1;
    h.wavelengthFactorL2 = signalCount_[kL2] != 0 ? 1 : 0;
    // 0 is GPS time and 1 GLONASS time; no votes or a tie give -1, undecided.
    h.timeSystem = (gpsScale > 0 && gpsScale > gloScale) ? 0 : (gloScale > 0 && gloScale > gpsScale) ? 1 : -1;

    // System lists: R and S from the entries their satellites use, then G
    // and the single list keep only the entries that have a count.
    const int entries = h.systemTypeCount[0];
    // Tells whether any satellite from first to last has a count under entry e.
    auto used = [&](int e, int first, int last, bool single) {
        for (int sat = first; sat <= last; ++sat)
            if ((single ? h.obsCountSingle[sat][e] : h.obsCountSystem[sat][e]) != 0) return true;
        return false;
    };
    const char letters[3] = {'G', 'R', 'S'};
    // Each system takes 32 consecutive satellite numbers: 1-32, 33-64 and 65-96.
    const int firstSat[3] = {1, 33, 65};
    const bool seen[3] = {true, hasGlonassObs_, hasSbasObs_};
    // Working copies are needed because all three lists derive from system list 0, which is itself
    // overwritten below.
    char typeLetter[3][ObsHeader::kMaxTypes], typeBand[3][ObsHeader::kMaxTypes], typeAttr[3][ObsHeader::kMaxTypes];
    int kept[3][ObsHeader::kMaxTypes];
    int count[3] = {0, 0, 0};
    for (int sys = 0; sys < 3; ++sys) {
        if (!seen[sys]) continue;
        for (int e = 0; e < entries; ++e) {
            if (!used(e, firstSat[sys], firstSat[sys] + 31, false)) continue;
            // Remembers the old column of each kept entry, so the counts can be moved later.
            kept[sys][count[sys]] = e;
            typeLetter[sys][count[sys]] = h.systemTypeLetter[0][e];
            typeBand[sys][count[sys]] = h.systemTypeBand[0][e];
            typeAttr[sys][count[sys]] = h.systemTypeAttribute[0][e];
            ++count[sys];
        }
    }
    // Each satellite's counts follow the entries of its own system's list.
    for (int sys = 0; sys < 3; ++sys) {
        for (int sat = firstSat[sys]; sat < firstSat[sys] + 32; ++sat) {
            // If entries 0, 2 and 5 are kept, columns 0, 1 and 2 take their counts and the rest
            // become 0. The separate row keeps a column from being overwritten before it is read.
            int32_t row[ObsHeader::kMaxTypes] = {};
            for (int k = 0; k < count[sys]; ++k) row[k] = h.obsCountSystem[sat][kept[sys][k]];
            std::memcpy(h.obsCountSystem[sat], row, sizeof row);
        }
    }
    h.systemCount = 0;
    for (int sys = 0; sys < 3; ++sys) {
        // G stays even when empty, so the header has at least one system; R and S appear only with
        // entries.
        if (sys > 0 && count[sys] == 0) continue;
        const int k = h.systemCount++;
        h.systemLetter[k] = letters[sys];
        h.systemTypeCount[k] = count[sys];
        std::memcpy(h.systemTypeLetter[k], typeLetter[sys], static_cast<std::size_t>(count[sys]));
        std::memcpy(h.systemTypeBand[k], typeBand[sys], static_cast<std::size_t>(count[sys]));
        std::memcpy(h.systemTypeAttribute[k], typeAttr[sys], static_cast<std::size_t>(count[sys]));
    }
    // The single list keeps the entries any satellite has.
    int single = 0;
    int keptSingle[ObsHeader::kMaxTypes];
    for (int e = 0; e < h.typeCount; ++e) {
        if (!used(e, 1, ObsHeader::kMaxSatNumber, true)) continue;
        keptSingle[single] = e;
        // Moving in place works because single is never ahead of e.
        h.typeLetter[single] = h.typeLetter[e];
        h.typeBand[single] = h.typeBand[e];
        ++single;
    }
    // Done for all satellites, whichever system they belong to, as they share this one list.
    for (int sat = 1; sat <= ObsHeader::kMaxSatNumber; ++sat) {
        int32_t row[ObsHeader::kMaxTypes] = {};
        for (int k = 0; k < single; ++k) row[k] = h.obsCountSingle[sat][keptSingle[k]];
        std::memcpy(h.obsCountSingle[sat], row, sizeof row);
    }
    // Set last: the loop over the old entries needs the old count.
    h.typeCount = single;
}

// A quick test for a readable file: a first message near the start, then a week from navigation
// data followed by an observation. It stops at the first such observation and leaves the reader
// open; the next StartReader releases it.
bool KeloFile::Probe()
{
    status_ = 0;
    if (!StartReader()) return false;
    // Keeps the decoder from searching through the whole of a large file of another kind.
    source_->SetLimit(kProbeLimit);
    int32_t kind = 0;
    if (decoder_->ReadMessage(&kind) < 0) {
        status_ = kStatusKeloNoEpoch;
        return false;
    }
    // The limit is lifted and reading starts over, so the message found above is examined as well.
    source_->SetLimit(0);
    SeekMessage(0);
    int week = 0;
    KeloMessage m;
    while (NextMessage(&m, &kind, nullptr)) {
        if (kind == kKeloNavigation && week == 0) {
            // Only these two messages supply a week, the same two that can start the clock in
            // HandleNavMessage.
            if (m.SubType() == kelo::nav::kGps) week = m.Get<uint16_t>(kelo::nav::kGpsWeek);
            if (m.SubType() == kelo::nav::kTimeMarker) week = m.Get<uint16_t>(kelo::nav::kMarkerWeek);
        } else if (kind == kKeloObservation && week != 0) {
            // As Open: a time within the hour is placed by the time known before it.
            return true;
        }
    }
    status_ = kStatusKeloNoEpoch;
    return false;
}

// Returns 0 for a file that passes and also for other file types, which are not examined. The name
// is taken over as the current path, and the dropped-data counts start again.
int KeloFile::CheckFile(int type, const char* name)
{
    if (type != NEP_FILE_KELO) return 0;
    SetFileName(type, name);
    Probe();
    return status_;
}
