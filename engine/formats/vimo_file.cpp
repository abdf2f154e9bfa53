/*
 * Reads a chip's binary log through a decoder that pulls its bytes from a VimoStreamServer, and
 * turns the messages into epochs, ephemerides and ionosphere/UTC records. Open attaches the
 * decoder, loads the site items of the .crw text and reads up to the first epoch. NextEpoch
 * fetches an epoch into epoch_ and currentTime_, and ReadEpoch converts it, slipping in site items
 * by time. A full ScanFile runs through the whole log and leaves start values for ScreenChannel
 * and suspect stretches for ConvertEpoch; Rewind keeps both, and has to follow the scan before
 * epochs can be read.
 */
#include "formats/vimo_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/cut_epoch.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "services/aux_data_server.h"
#include "foundation/constants.h"

namespace {

constexpr double kC = gnss::kSpeedOfLight;
constexpr double kLambda1 = gnss::kLambdaL1ByPeriod;
constexpr double kWgsA = wgs84::kA;
constexpr double kWgsE2 = wgs84::kE2;
constexpr double kDegToRad = gnss::kDegToRad;
// The chip's datum number of WGS-84.
constexpr uint8_t kDatumWgs84 = 21;
// Travel-time rates of 1000 m/s and 60 m/s of range rate.
constexpr double kRateLimit = 1000.0 / kC;
// Both rates are seconds of travel time per second, about 3.3e-6 and 2.0e-7, so they compare
// directly with a travel-time difference divided by the elapsed time.
constexpr double kRateDeviation = 60.0 / kC;
constexpr double kCodePhaseJump = 30.0;   // m
constexpr double kLongGap = 600.0;        // s: the satellite's history is stale
// Capping the sample count keeps the running means moving: from 60 samples on, each new value
// still enters with weight 1/60.
constexpr int32_t kMaxSamples = 60;
constexpr int kMaxSat = 32;

// Geodetic latitude and longitude (degrees) and ellipsoidal height to ECEF.
void GeodeticToEcef(double latDeg, double lonDeg, double h, double out[3])
{
    const double lat = latDeg * kDegToRad, lon = lonDeg * kDegToRad;
    const double s = std::sin(lat);
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
    out[0] = (n + h) * std::cos(lat) * std::cos(lon);
    out[1] = (n + h) * std::cos(lat) * std::sin(lon);
    out[2] = (n * (1.0 - kWgsE2) + h) * s;
}

// Leading number of a field as the C library's atoi/atof read it (blanks,
// an optional sign, the longest number), but bounded to the field and
// independent of the locale; 0 when there is none.
std::string_view NumberStart(std::string_view f, bool* negative)
{
    std::size_t i = 0;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
    *negative = false;
    // from_chars refuses a leading plus, so the sign is taken off here and handed back separately.
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
        *negative = f[i] == '-';
        ++i;
    }
    return f.substr(i);
}

int32_t FieldInt(std::string_view f)
{
    bool negative = false;
    const std::string_view digits = NumberStart(f, &negative);
    int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || v > INT32_MAX) return 0;
    return static_cast<int32_t>(negative ? -v : v);
}

double FieldDouble(std::string_view f)
{
    bool negative = false;
    const std::string_view digits = NumberStart(f, &negative);
    // from_chars accepts a minus of its own, so without this test "--5" would come out as 5.
    if (!digits.empty() && digits[0] == '-') return 0.0;   // a second sign
    double v = 0.0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
    return negative ? -v : v;
}

bool Before(const VimoSiteItem& item, const GpsTime& t) { return item.Time() < t; }

} // namespace

// ---------------------------------------------------------------------------

VimoStreamServer::VimoStreamServer(const char* path)
{
    file_.OpenRead(path, BufferedFile::kModeRead);
    if (file_.IsOpen()) size_ = file_.fileSize;
}

bool VimoStreamServer::ReadByte(uint8_t* out)
{
    // A limit of 0 means none. At the limit the decoder sees the same answer as at the end of the
    // log.
    if (limit_ > 0 && file_.position >= limit_) return false;
    const int c = file_.ReadChar();
    if (c < 0) return false;
    *out = static_cast<uint8_t>(c);
    return true;
}

void VimoStreamServer::Restart()
{
    // The flags go too, or the end-of-file mark of the last pass would still stand at the start of
    // the next. The limit stays.
    file_.flags = 0;
    file_.position = 0;
}

// ---------------------------------------------------------------------------

std::vector<VimoSiteItem> ParseVimoSiteText(std::string_view text)
{
    std::vector<VimoSiteItem> items;
    VimoSiteItem previous;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > 255) line = line.substr(0, 255);
        if (const std::size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
        if (line.empty()) continue;
        // Up to nine fields; the ninth runs to the end of the line.
        std::string_view fields[9];
        std::size_t commas = 0, from = 0;
        while (commas < 8) {
            const std::size_t c = line.find(',', from);
            if (c == std::string_view::npos) break;
            fields[commas] = line.substr(from, c - from);
            from = c + 1;
            ++commas;
        }
        fields[commas] = line.substr(from);
        // A line with fewer than four commas is passed over whole and leaves previous as it was.
        if (commas < 4) continue;
        VimoSiteItem item;
        // Of these copies only the position can survive, because week and time of week are read
        // anew from every accepted line.
        item.week = previous.week;
        item.tow = previous.tow;
        item.x = previous.x;
        item.y = previous.y;
        item.z = previous.z;
        // Fields 3-8 count only when a comma follows them.
        auto taken = [&](std::size_t k) { return k < commas; };
        // The time of week is read from the text after the first comma,
        // which is never empty here.
        item.week = FieldInt(fields[0]);
        item.tow = FieldInt(fields[1]);
        // With "2100,100,1.5,2.5,3.5" there are four commas: x and y are taken, while z has no
        // comma after it and keeps the previous line's value. An empty field between two commas is
        // taken, as 0.
        if (taken(2)) item.x = FieldDouble(fields[2]);
        if (taken(3)) item.y = FieldDouble(fields[3]);
        if (taken(4)) item.z = FieldDouble(fields[4]);
        if (taken(5)) item.duration = FieldInt(fields[5]);
        if (taken(6)) item.height = FieldDouble(fields[6]);
        if (taken(7)) item.eccentricity = FieldDouble(fields[7]);
        if (commas == 8 && !fields[8].empty()) item.azimuth = FieldDouble(fields[8]);
        items.push_back(item);
        previous = item;
    }
    return items;
}

// ---------------------------------------------------------------------------

VimoFile::VimoFile() : ownStore_(std::make_unique<EphemerisStore>()), header_(std::make_unique<ObsHeader>())
{
    header_->Clear();
}

VimoFile::~VimoFile()
{
    // Close must run while library_ and source_ still exist, since the decoder goes back to its
    // maker and holds a pointer to the source; members are destroyed only after this body.
    Close();
}

void VimoFile::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    // The sinks stay the caller's. Close drops the pointers without deleting anything, so they
    // have to be set again before the next use.
    ephSink_ = eph;
    auxSink_ = aux;
}

const char* VimoFile::GetReceiverNumber() { return header_->receiverNumber; }
const char* VimoFile::GetReceiverVersion() { return header_->receiverVersion; }
const char* VimoFile::GetReceiverType() { return header_->receiverType; }

void VimoFile::SetFileName(int type, const char* name)
{
    if (type != NEP_FILE_CHIP_BINARY) return;
    path_.assign(name != nullptr ? name : "");
    const std::size_t nameStart = path_.find_last_of("/\\") == std::string::npos ? 0 : path_.find_last_of("/\\") + 1;
    // A dot counts only behind the first character of the name. "logs.d/AB12x.bin" gives the site
    // text "logs.d/AB12x.crw" and the receiver number AB12, and "logs.d/AB12x" is not cut at the
    // folder's dot.
    const std::size_t dot = path_.find_last_of('.');
    const std::string stem = dot != std::string::npos && dot > nameStart ? path_.substr(0, dot) : path_;
    sitePath_ = path_.empty() ? std::string() : stem + ".crw";
    CopyField(header_->receiverNumber, path_.substr(nameStart, 4));
    CopyField(header_->receiverType, kReceiverType);
    CopyField(header_->receiverVersion, kDefaultVersion);
    header_->flags |= ObsHeader::kReceiver;
}

const char* VimoFile::GetFileName(int type)
{
    return type == NEP_FILE_CHIP_BINARY ? path_.c_str() : nullptr;
}

bool VimoFile::EnsureLibrary()
{
    // A decoder source set on the object takes the library's place, so the library is then not
    // loaded here.
    if (decoderSource_ != nullptr || library_.IsLoaded()) return true;
    return library_.Load() == kStatusOk;
}

int VimoFile::Attach()
{
    Detach();
    source_ = std::make_unique<VimoStreamServer>(path_.c_str());
    fileSize_ = source_->FileSize();
    // The order matters: a missing or empty log is refused before the library is loaded.
    if (!source_->IsOpen() || fileSize_ == 0 || !EnsureLibrary()) {
        source_.reset();
        return kStatusChipFileOpen;
    }
    // The decoder gets a bare pointer to source_, so the stream must outlive it; Detach therefore
    // deletes the decoder first.
    decoder_ = decoderSource_ != nullptr ? decoderSource_->Create(source_.get()) : library_.CreateDecoder(source_.get());
    if (decoder_ == nullptr) {
        source_.reset();
        return kStatusChipFileOpen;
    }
    return kStatusOk;
}

void VimoFile::Detach()
{
    // Whoever made the decoder has to delete it, so decoderSource_ must not change between Attach
    // and Detach.
    if (decoder_ != nullptr) {
        if (decoderSource_ != nullptr)
            decoderSource_->Delete(decoder_);
        else
            library_.DeleteDecoder(decoder_);
    }
    decoder_ = nullptr;
    source_.reset();
}

void VimoFile::Close()
{
    Detach();
    ephSink_ = nullptr;
    auxSink_ = nullptr;
    epochAvailable_ = false;
}

void VimoFile::ClearScreens()
{
    for (Screen& s : screen_) s = Screen();
}

bool VimoFile::Open()
{
    status_ = Attach();
    if (status_ != 0) return false;
    ObsHeader& h = *header_;
    // L1 phase, code, Doppler and strength; per system also two counters of
    // epochs with phase flags ('2') and with restarts ('1').
    static const char kLetters[4] = {'L', 'C', 'D', 'S'};
    // The order of these letters is the column order of cols in ScanFile, which counts by index
    // into the same tables. A change here needs the same change there.
    h.typeCount = 4;
    for (int k = 0; k < 4; ++k) {
        h.typeLetter[k] = kLetters[k];
        h.typeBand[k] = '1';
    }
    h.systemCount = 1;
    h.systemLetter[0] = 'G';
    h.systemTypeCount[0] = 6;
    static const char kSystemLetters[6] = {'L', 'C', 'D', 'S', '2', '1'};
    for (int k = 0; k < 6; ++k) {
        h.systemTypeLetter[0][k] = kSystemLetters[k];
        h.systemTypeBand[0][k] = '1';
        h.systemTypeAttribute[0][k] = 'C';
    }
    for (int s = 1; s < ObsHeader::kMaxSystems; ++s) h.systemTypeCount[s] = 0;

    items_.clear();
    if (!sitePath_.empty()) {
        const std::string folder = plat::FolderOf(sitePath_);
        std::string found = plat::FindFileNoCase(folder, plat::FileNameOf(sitePath_));
        if (!found.empty()) {
            if (!folder.empty()) found = plat::JoinPath(folder, found);
            BufferedFile f;
            f.OpenRead(found.c_str(), BufferedFile::kModeRead);
            if (f.IsOpen()) {
                std::string text(static_cast<std::size_t>(f.fileSize), '\0');
                f.Read(text.data(), static_cast<unsigned>(text.size()));
                // Cut to the bytes really read, so that a short read leaves no run of NULs to be
                // parsed.
                text.resize(static_cast<std::size_t>(f.lastCount));
                items_ = ParseVimoSiteText(text);
            }
        }
    }
    const char* kinds = items_.empty() ? "STP" : "LSTP";
    h.epochDataCount = static_cast<int32_t>(std::strlen(kinds));
    std::memset(h.epochDataKinds, 0, sizeof h.epochDataKinds);
    std::memcpy(h.epochDataKinds, kinds, std::strlen(kinds));
    h.flags |= ObsHeader::kTypeLists;

    Rewind(true);
    if (!startTime_.IsValid()) {
        status_ = kStatusChipNoEpoch;
        Detach();
        return false;
    }
    if (!(h.flags & ObsHeader::kFirstEpoch)) {
        h.firstEpochSeconds = startTime_.GetSecOfWeek();
        h.firstEpochWeek = startTime_.GetWeek();
        h.flags |= ObsHeader::kFirstEpoch;
    }
    StartSite(&h, ObsHeader::kMarkerMoving);

    nextItem_ += 1;
    const int n = static_cast<int>(items_.size());
    while (nextItem_ < n && Before(items_[nextItem_], startTime_)) ++nextItem_;
    // An item's time is the end of its occupation. A nonzero duration, followed by an item of
    // duration above 1, announces a site; when its start falls on or before the first epoch, the
    // header already opens with a new site.
    if (nextItem_ < n && items_[nextItem_].duration != 0 && nextItem_ + 1 < n && items_[nextItem_ + 1].duration > 1) {
        nextStatic_ = NextStaticFrom(items_[nextItem_]);
        if (nextStatic_ == currentTime_) h.markerKind = ObsHeader::kMarkerNewSite;
    }
    ClearScreens();
    return true;
}

void VimoFile::StartSite(ObsHeader* h, int32_t markerKind) const
{
    h->markerKind = markerKind;
    h->markerName[0] = '\0';
    h->markerNumber[0] = '\0';
    h->flags |= ObsHeader::kMarker;
}

GpsTime VimoFile::NextStaticFrom(const VimoSiteItem& item) const
{
    GpsTime t = item.Time();
    t -= item.duration;
    // An item at 1000 s with duration 300 starts at 700. If the current epoch is already 850, 850
    // is returned, because a time in the past would never equal a later epoch in ReadEpoch.
    return t < currentTime_ ? currentTime_ : t;
}

int VimoFile::Rewind(bool dataOnly)
{
    if (decoder_ == nullptr || !source_) {
        epochAvailable_ = false;
        return 0;
    }
    decoder_->Reset();
    source_->Restart();
    logEnded_ = false;
    nextItem_ = -1;
    previousItem_ = -1;
    nextStatic_ = GpsTime();
    // An invalid current time lets TakeEpoch accept the first epoch without comparing it with an
    // earlier one.
    currentTime_ = GpsTime();
    markedIndex_ = 0;
    insideMarked_ = false;
    // hold_ must be off before NextEpoch, which would otherwise return without reading.
    hold_ = false;
    NextEpoch(dataOnly);
    if (epochAvailable_) startTime_ = currentTime_;
    return 0;
}

void VimoFile::StoreEphemeris(const VimoEphemerisRecord& r)
{
    // A chip tracks GPS only; any other id would land in another system.
    const uint32_t sat = r.sat;
    if (sat < 1 || sat > kMaxSat) return;
    EphemerisRecord e{};
    e.sat = static_cast<int32_t>(sat);
    GpsEphemeris& g = e.gps;
    g.wn = static_cast<int16_t>(r.week);
    g.tow = static_cast<int32_t>(r.tow);
    g.tgd = r.tgd;
    g.iodc = static_cast<int32_t>(r.iodc);
    g.toc = static_cast<int32_t>(r.toc);
    g.af2 = r.af2;
    g.af1 = r.af1;
    g.af0 = r.af0;
    g.iode = static_cast<int32_t>(r.iode);
    g.deltaN = r.deltaN;
    g.m0 = r.m0;
    g.e = r.e;
    g.sqrtA = r.sqrtA;
    g.toe = static_cast<int32_t>(r.toe);
    g.cic = r.cic;
    g.crc = r.crc;
    g.cis = r.cis;
    g.crs = r.crs;
    g.cuc = r.cuc;
    g.cus = r.cus;
    g.omega0 = r.omega0;
    g.omega = r.omega;
    g.i0 = r.i0;
    g.omegaDot = r.omegaDot;
    g.idot = r.idot;
    g.accuracy = static_cast<int16_t>(r.ura);
    g.health = static_cast<int16_t>(r.health);
    g.reserved = static_cast<int16_t>(r.fitInterval);
    // The records gather in the object's own store; ScanFile decides at the end of the log whether
    // they reach the sink.
    ownStore_->AddEphemeris(&e);
}

void VimoFile::NextEpoch(bool dataOnly)
{
    // ReadEpoch has just delivered a site item in place of the decoder's epoch, which is still
    // waiting to be read.
    if (hold_) return;
    epochAvailable_ = false;
    if (decoder_ == nullptr) return;
    int32_t kind = kVimoNone;
    // Every call reads at least one byte, so the loop ends with the log; the
    // cap guards a decoder that does not.
    const int64_t cap = 4 * static_cast<int64_t>(fileSize_) + 64;
    for (int64_t calls = 0; calls < cap && decoder_->ReadMessage(&kind) == 0; ++calls) {
        if (kind == kVimoEpoch) {
            if (TakeEpoch()) return;
            continue;
        }
        // The done flags keep a later pass over the same log from collecting the records a second
        // time.
        if (kind == kVimoEphemeris && !dataOnly && !ephemeridesDone_) {
            VimoEphemerisRecord r;
            if (decoder_->GetMessage(&r, sizeof r)) StoreEphemeris(r);
        } else if (kind == kVimoIonUtc && !dataOnly && !ionUtcDone_) {
            IonUtcRecord r;
            if (decoder_->GetMessage(&r, sizeof r)) {
                lastIonUtc_ = r;
                if (auxSink_ != nullptr) auxSink_->AddIonUtc(r);
            }
        }
    }
    // logEnded_ limits this to once per pass, until Rewind clears it. If the decoder stopped
    // before the end of the source, the log is not closed off.
    if (source_->AtEnd() && !logEnded_) EndOfLog();
}

bool VimoFile::TakeEpoch()
{
    VimoEpochRecord r;
    if (!decoder_->GetMessage(&r, sizeof r)) return false;
    // The negated range test refuses a NaN time of week too; the week has to fit 16 signed bits.
    if (r.week > 0x7FFF || !(r.tow >= 0.0 && r.tow <= GpsTime::kSecondsPerWeek)) return false;
    const GpsTime t(static_cast<int>(r.week), r.tow);
    // Time must move forward: a repeated or earlier epoch is dropped, and epoch_ and currentTime_
    // keep the last accepted one.
    if (!(t > currentTime_) && currentTime_.IsValid()) return false;
    epoch_ = r;
    currentTime_ = t;
    epochAvailable_ = true;
    return true;
}

void VimoFile::EndOfLog()
{
    logEnded_ = true;
    int32_t kind = kVimoNone;
    const bool cut = decoder_->EndOfStream(&kind) == 1;
    // The end of the stream can release one last epoch. It is taken before cutAfter_ is set, so
    // cutAfter_ names the last epoch accepted.
    if (kind == kVimoEpoch) TakeEpoch();
    if (cut) {
        if (status_ == 0) status_ = kStatusObsFileCut;
        cutAfter_ = currentTime_;
    }
}

bool VimoFile::GetInputCut(InputCut* cut) const
{
    if (status_ != kStatusObsFileCut) return false;
    *cut = InputCutAfter(cutAfter_);
    return true;
}

int VimoFile::ScanFile(bool full)
{
    ObsHeader& h = *header_;
    interval_ = GpsTime::kSecondsPerWeek;
    std::memset(h.obsCountSingle, 0, sizeof h.obsCountSingle);
    std::memset(h.obsCountSystem, 0, sizeof h.obsCountSystem);
    const int leap = startTime_.IsValid() ? GetLeapSeconds(startTime_.GetWeek(), startTime_.GetSecOfWeek()) : 0;
    if (full && decoder_ != nullptr) {
        const bool skipNav = ephSink_ == nullptr;
        Rewind(skipNav);
        double lastTow = 0.0;
        GpsTime lastGap = startTime_;
        double sumLat = 0, sumLon = 0, sumHeight = 0;
        int positions = 0;
        marked_.clear();
        for (; epochAvailable_; NextEpoch(skipNav)) {
            const VimoEpochRecord& e = epoch_;
            const int n = static_cast<int>(std::min<uint32_t>(uint32_t{e.count}, kVimoMaxChannels));
            for (int c = 0; c < n; ++c) {
                const VimoChannelEntry ch = e.channels[c];
                if (ch.sat < 1 || ch.sat > kMaxSat) continue;
                const int p = static_cast<int>(ch.sat);
                const bool cols[6] = {ch.phase != 0.0, ch.travelTime > 0.0 && ch.travelTime < 1.0, ch.doppler != 0.0,
                                      ch.cn0 != 0, ch.phaseFlags != 0, ch.restartCount16 != 0};
                for (int k = 0; k < 6; ++k) {
                    if (!cols[k]) continue;
                    if (k < 4) h.obsCountSingle[p][k] += 1;
                    h.obsCountSystem[p][k] += 1;
                }
                // Flagged signals are counted above but must not shape the start values of the
                // screening.
                if (ch.signalFlags != 0) continue;
                Screen& s = screen_[p];
                // Searches for the satellite's first two unflagged epochs less than 2 s apart.
                // Travel times of 0.0700000 and 0.0700010 s one second apart give a change of
                // 1.0e-6, about 300 m/s. Once found, the values stay.
                if (s.changeSamples == 0) {
                    if (s.lastTravelTime != 0.0 && currentTime_ - s.lastTime < 2.0) {
                        s.meanChange = ch.travelTime - s.lastTravelTime;
                        s.changeSamples = 1;
                        s.changeTime = currentTime_;
                    }
                    s.lastTravelTime = ch.travelTime;
                    s.lastTime = currentTime_;
                }
                if (ch.phase != 0.0 && s.codePhaseSamples == 0) {
                    // Code range minus phase range in metres stays nearly level while the phase is
                    // tracked without a break, so a step in it later reveals a jump.
                    s.meanCodePhase = kC * ch.travelTime - kLambda1 * ch.phase;
                    s.codePhaseSamples = 1;
                    s.codePhaseTime = currentTime_;
                    s.codePhaseRestart = ch.restartCount16;
                }
            }
            const double gap = e.tow - lastTow;
            // At a week change the time of week drops and the gap is negative, so it is left out
            // of the interval.
            if (gap > 0.0 && gap < interval_) interval_ = gap;
            if (gap > 5.0) lastGap = currentTime_;
            // A clock restart within 120 s of the end of a gap marks the epoch that ended the gap:
            // a gap ending at 1000 s and a restart at 1060 s store 1000, a restart at 1150 s
            // stores nothing.
            if (e.clockRestart != 0 && lastGap < currentTime_ && currentTime_ - lastGap < 120.0)
                marked_.push_back(lastGap);
            lastTow = e.tow;
            if (e.navValidity == 0 && e.mapDatum == kDatumWgs84) {
                sumLat += e.latitude;
                sumLon += e.longitude;
                sumHeight += e.heightEllipsoid;
                ++positions;
            }
        }
        h.flags |= ObsHeader::kObsCounts;
        if (positions > 0) {
            GeodeticToEcef(sumLat / positions, sumLon / positions, sumHeight / positions, h.approxPosition);
            h.flags |= ObsHeader::kApproxPosition;
        }
        h.flags |= ObsHeader::kInterval | ObsHeader::kWavelengthLine;
        h.wavelengthFactorL1 = 1;
        h.wavelengthFactorL2 = 0;
        endTime_ = currentTime_;
        h.interval = static_cast<float>(interval_);
        if (ephSink_ != nullptr) {
            // Logs of the default firmware version keep their ephemerides to
            // themselves.
            if (text::StartsWithNoCase(h.receiverVersion, kDefaultVersion)) {
                ephemeridesDone_ = false;
                ephSink_ = nullptr;
            } else {
                ephemeridesDone_ = true;
                for (const EphemerisRecord* r = ownStore_->BeginIteration(true, true, true); r != nullptr;
                     r = ownStore_->NextEphemeris())
                    ephSink_->AddEphemeris(r);
            }
        }
        if (auxSink_ != nullptr) ionUtcDone_ = true;
    }
    h.timeSystem = ObsHeader::kTimeGps;
    h.leapSeconds = leap;
    h.flags |= ObsHeader::kTimeSystem;

    // Types without any observation go, the last entry taking the place.
    auto unused = [&](int32_t (*table)[ObsHeader::kMaxTypes], int t) {
        for (int sat = 1; sat <= kMaxSat; ++sat)
            if (table[sat][t] != 0) return false;
        return true;
    };
    // Going down from the last entry means the one moved into a freed place has already been
    // tested. With L C D S and no C or S observed, S goes first, then D takes the place of C,
    // leaving L D.
    for (int t = std::clamp(h.typeCount, 0, ObsHeader::kMaxTypes) - 1; t >= 0; --t) {
        if (!unused(h.obsCountSingle, t)) continue;
        const int last = h.typeCount - 1;
        h.typeLetter[t] = h.typeLetter[last];
        h.typeBand[t] = h.typeBand[last];
        for (int sat = 0; sat <= ObsHeader::kMaxSatNumber; ++sat) h.obsCountSingle[sat][t] = h.obsCountSingle[sat][last];
        h.typeCount = last;
    }
    if (h.systemCount > 0) {
        int32_t& count = h.systemTypeCount[0];
        for (int t = std::clamp(count, 0, ObsHeader::kMaxTypes) - 1; t >= 0; --t) {
            if (!unused(h.obsCountSystem, t)) continue;
            const int last = count - 1;
            h.systemTypeLetter[0][t] = h.systemTypeLetter[0][last];
            h.systemTypeBand[0][t] = h.systemTypeBand[0][last];
            h.systemTypeAttribute[0][t] = h.systemTypeAttribute[0][last];
            for (int sat = 0; sat <= ObsHeader::kMaxSatNumber; ++sat)
                h.obsCountSystem[sat][t] = h.obsCountSystem[sat][last];
            count = last;
        }
    }
    return 0;
}

void VimoFile::ReadEpoch(ObsEpoch* out, ObsHeader* changes)
{
    if (out == nullptr) return;
    if (changes != nullptr) changes->flags = 0;
    hold_ = false;
    if (nextItem_ < 0) nextItem_ = 0;
    const int n = static_cast<int>(items_.size());
    // One item per call: with items at 100 and 200 s and the decoder's epoch at 300 s, three calls
    // return 100 and 200 without satellites and then 300.
    if (nextItem_ < n && Before(items_[nextItem_], currentTime_)) {
        // A site set up before this epoch: an empty epoch carries it, and
        // the decoder's epoch follows at the next call.
        const VimoSiteItem& item = items_[nextItem_];
        if (changes != nullptr) {
            changes->firstEpochSeconds = item.tow;
            changes->firstEpochWeek = item.week;
            StartSite(changes, ObsHeader::kMarkerEvent);
            changes->flags |= ObsHeader::kFirstEpoch;
            changes->approxPosition[0] = item.x;
            changes->approxPosition[1] = item.y;
            changes->approxPosition[2] = item.z;
            changes->flags |= ObsHeader::kApproxPosition;
            changes->slantHeight = 0.0f;
            changes->antennaRadius = 0.0f;
            changes->verticalHeight = static_cast<float>(item.height);
            changes->eccentricity = static_cast<float>(item.eccentricity);
            changes->eccentricityAzimuth = static_cast<float>(item.azimuth);
            changes->flags |= ObsHeader::kAntenna;
        }
        out->time = item.Time();
        out->satCount = 0;
        ++nextItem_;
        hold_ = true;
        return;
    }
    if (!epochAvailable_) return;
    ConvertEpoch(out);

    // Occupations: a site that starts or ends with this epoch.
    if (nextItem_ < n && previousItem_ >= 0 && previousItem_ != nextItem_) {
        const VimoSiteItem& i = items_[nextItem_];
        const VimoSiteItem& j = items_[previousItem_];
        // The last item was an occupation and the next has no duration, so the antenna is on the
        // move from here.
        if (i.duration == 0 && j.duration > 1 && changes != nullptr) {
            changes->firstEpochSeconds = currentTime_.GetSecOfWeek();
            changes->firstEpochWeek = currentTime_.GetWeek();
            StartSite(changes, ObsHeader::kMarkerMoving);
            changes->flags |= ObsHeader::kFirstEpoch;
        }
        // After a moving stretch the coming occupation is only scheduled here; the new site is
        // reported when currentTime_ reaches nextStatic_.
        if (i.duration != 0 && j.duration == 0 && nextItem_ + 1 < n && items_[nextItem_ + 1].duration > 1)
            nextStatic_ = NextStaticFrom(i);
        if (i.duration != 0 && j.duration != 0) {
            GpsTime t = i.Time();
            t -= i.duration;
            // Two occupations in a row: if the second starts at 800 s, nextStatic_ is still 500
            // and the epoch is before 800, a stretch lies between them, so moving is reported now
            // and 800 becomes the next start.
            if (t > nextStatic_) {
                if (changes != nullptr) {
                    changes->firstEpochSeconds = currentTime_.GetSecOfWeek();
                    changes->firstEpochWeek = currentTime_.GetWeek();
                    StartSite(changes, ObsHeader::kMarkerMoving);
                    changes->flags |= ObsHeader::kFirstEpoch;
                }
                nextStatic_ = NextStaticFrom(i);
            }
        }
        // Making the two equal stops this block from reporting the same change again at the next
        // epoch.
        if (out->hasNavBlock == 0) previousItem_ = nextItem_;
    }
    // An item of exactly this time went out with ConvertEpoch and is stepped over, or a later call
    // would deliver it again as an empty epoch.
    if (nextItem_ < n && items_[nextItem_].Time() == currentTime_) {
        previousItem_ = nextItem_;
        ++nextItem_;
    }
    // Tested last, so a new site replaces a moving marker set above in the same call.
    if (nextStatic_.IsValid() && nextStatic_ == currentTime_ && changes != nullptr) {
        changes->firstEpochSeconds = currentTime_.GetSecOfWeek();
        changes->firstEpochWeek = currentTime_.GetWeek();
        StartSite(changes, ObsHeader::kMarkerNewSite);
        changes->flags |= ObsHeader::kFirstEpoch;
    }
}

void VimoFile::ConvertEpoch(ObsEpoch* out)
{
    const VimoEpochRecord& e = epoch_;
    out->time = currentTime_;
    out->hasPosition = out->hasVelocity = 0;
    for (int k = 0; k < 3; ++k) out->position[k] = out->velocity[k] = 0.0;
    out->clockOffset = e.clockBias;
    out->clockDrift = e.clockDrift;
    out->hasClock = 1;
    if (e.navValidity == 0) {
        out->positionQuality = 0;
        const double course = e.course * kDegToRad;
        out->localVelocity[0] = e.speed * std::cos(course);
        out->localVelocity[1] = e.speed * std::sin(course);
        out->localVelocity[2] = e.climbRate;
        out->hasLocalVelocity = out->hasQuality = 1;
        if (e.mapDatum == kDatumWgs84) {
            GeodeticToEcef(e.latitude, e.longitude, e.heightEllipsoid, out->position);
            out->hasPosition = 1;
        }
    } else {
        out->localVelocity[0] = out->localVelocity[1] = out->localVelocity[2] = 0.0;
        out->positionQuality = ObsEpoch::kQualityNoFix;
        out->hasLocalVelocity = out->hasQuality = 0;
    }

    // The site item of this very second rides along with the epoch.
    out->hasNavBlock = 0;
    const int n = static_cast<int>(items_.size());
    const int remembered = nextItem_;
    while (nextItem_ < n && Before(items_[nextItem_], currentTime_)) ++nextItem_;
    if (nextItem_ < n && items_[nextItem_].Time() == currentTime_) {
        const VimoSiteItem& item = items_[nextItem_];
        out->hasNavBlock = 1;
        out->navBlockValue = 0;
        out->navBlockA[0] = item.x;
        out->navBlockA[1] = item.y;
        out->navBlockA[2] = item.z;
        out->navBlockFlag = item.duration;
        out->navBlockB[0] = item.height;
        out->navBlockB[1] = item.eccentricity;
        out->navBlockB[2] = item.azimuth;
        if (nextItem_ != remembered) previousItem_ = remembered;
    }

    // Between a data gap and a clock restart soon after it the observations
    // are suspect.
    if (e.clockRestart != 0) insideMarked_ = false;
    while (markedIndex_ + 1 < marked_.size() && marked_[markedIndex_ + 1] <= currentTime_) ++markedIndex_;
    // A gap ending at 1000 s with a restart at 1060 s turns the mark on at 1000 and off at 1060.
    // marked_ is in time order, so markedIndex_ only moves forward until Rewind.
    if (markedIndex_ < marked_.size() && marked_[markedIndex_] == currentTime_) insideMarked_ = true;

    out->satCount = 0;
    const int channels = static_cast<int>(std::min<uint32_t>(uint32_t{e.count}, kVimoMaxChannels));
    for (int c = 0; c < channels; ++c) {
        const VimoChannelEntry ch = e.channels[c];
        if (ch.sat < 1 || ch.sat > kMaxSat) continue;
        bool phaseFailed = false;
        // A refused channel leaves before the history below is updated, so its values do not
        // become the reference unless ScreenChannel made them so.
        if (!ScreenChannel(ch, &phaseFailed)) continue;
        const int p = static_cast<int>(ch.sat);
        Screen& s = screen_[p];
        SatObs* sat = out->AddSat(p);
        ObsValue* v = sat != nullptr ? sat->AddGroupObs(kGroupL1CA) : nullptr;
        if (v != nullptr) {
            const int32_t r = ch.restartCount16;
            v->codeTime = ch.travelTime;
            v->phase = ch.phase;
            v->phaseStatus = 1;
            // Both a restart and a detected jump change the counter, which wraps at 256: 2 jumps
            // and restart count 255 give 1.
            v->phaseCounter = static_cast<uint8_t>((s.jumps + r) & 0xFF);
            v->rangeRate = ch.doppler * 10000.0;
            v->snr = ch.cn0;
            v->satelliteStatus = ch.channel;
            v->codeCorrection = 0.0;
            v->correctionCount = static_cast<uint16_t>(r);
            uint8_t flags = ch.phaseFlags;
            if (r != s.lastRestart || phaseFailed) flags |= ObsValue::kLossOfLock;
            if (ch.signalFlags != 0 || insideMarked_) flags |= 0x0C;
            v->flags = flags;
            v->blockStatus = ch.signalFlags;
        }
        s.lastTravelTime = ch.travelTime;
        s.lastFlags = ch.signalFlags;
        s.lastTime = currentTime_;
        s.lastRestart = ch.restartCount16;
    }
}

// Compares a channel with its satellite's history and returns false when it is to be left out of
// the epoch. A flagged signal is dropped at a failed test; an unflagged one is dropped only for a
// wild rate, and a phase jump merely sets phaseFailed.
bool VimoFile::ScreenChannel(const VimoChannelEntry& ch, bool* phaseFailed)
{
    Screen& s = screen_[ch.sat];
    const GpsTime& T = currentTime_;
    const bool good = ch.signalFlags == 0;
    const double tt = ch.travelTime;
    const int32_t r = ch.restartCount16;
    bool rateFailed = false;
    *phaseFailed = false;

    if (tt != 0.0 && s.lastTravelTime != 0.0) {
        const double d = T - s.lastTime;
        // After more than 600 s the old change says nothing about the satellite; zeroing
        // lastTravelTime also keeps it out of the averaging below.
        if (good && d > kLongGap) {
            s.lastTravelTime = 0.0;
            s.changeSamples = 0;
        } else if (d != 0.0) {
            const double rate = (tt - s.lastTravelTime) / d;
            if (std::fabs(rate) > kRateLimit) {
                if (!good) return false;
                // After an unflagged epoch a lasting step costs one epoch: 1e-5 s in one second is
                // about 3 km/s and is dropped, but the next epoch is measured from the new level.
                // After a flagged one the reference itself is in doubt, so the channel stays.
                if (s.lastFlags == 0) {
                    // The new travel time is the reference of the next test.
                    s.lastTravelTime = tt;
                    s.lastTime = T;
                    return false;
                }
            }
            if ((s.changeSamples > 0 || (!good && s.meanChange != 0.0)) &&
                std::fabs(rate - s.meanChange) > kRateDeviation) {
                if (!good) return false;
                // The channel is kept; the mark only makes the mean change start over below.
                if (s.lastFlags == 0) rateFailed = true;
            }
        }
    }
    const double codePhase = kC * tt - kLambda1 * ch.phase;
    // The level is comparable only within one restart count. With a mean of 12 m, a new value of
    // 45 m is 33 m off and fails.
    if (ch.phase != 0.0 && s.codePhaseSamples > 0 && r == s.codePhaseRestart &&
        std::fabs(s.meanCodePhase - codePhase) > kCodePhaseJump) {
        if (!good) return false;
        *phaseFailed = true;
        s.jumps += 1;
    }
    if (good && tt != 0.0) {
        if (s.lastTravelTime != 0.0 && s.lastFlags == 0 && T > s.lastTime && T - s.lastTime < 2.0) {
            const double change = tt - s.lastTravelTime;
            if (s.changeSamples > 0 && !rateFailed) {
                // The count goes up before the division: after one sample of 1.0, a value of 3.0
                // gives 1 + 2/2 = 2.
                s.changeSamples = std::min(s.changeSamples + 1, kMaxSamples);
                s.meanChange += (change - s.meanChange) / s.changeSamples;
            } else {
                s.meanChange = change;
                s.changeSamples = std::min(s.changeSamples + 1, kMaxSamples);
            }
            s.changeTime = T;
        }
        if (ch.phase != 0.0) {
            if (s.codePhaseSamples > 0 && r == s.codePhaseRestart && !*phaseFailed) {
                s.codePhaseSamples = std::min(s.codePhaseSamples + 1, kMaxSamples);
                s.meanCodePhase += (codePhase - s.meanCodePhase) / s.codePhaseSamples;
            } else {
                // After a jump or restart this epoch sets the new level, so one jump is reported
                // once and not at every later epoch.
                s.meanCodePhase = codePhase;
                s.codePhaseSamples = 1;
                s.codePhaseRestart = r;
            }
            s.codePhaseTime = T;
        }
    }
    // Without a learned change, a flagged signal supplies a provisional one for testing later
    // flagged signals. changeSamples stays 0, so the first usable unflagged pair replaces it.
    if (!good && s.changeSamples == 0 && s.lastTravelTime != 0.0 && tt != 0.0) {
        const double d = T - s.lastTime;
        if (d != 0.0 && d < 2.0) s.meanChange = (tt - s.lastTravelTime) / d;
    }
    return true;
}

int VimoFile::CheckFile(int type, const char* name)
{
    if (type != NEP_FILE_CHIP_BINARY) return 0;
    // A separate object, so that this one's own log stays as it is.
    VimoFile probe;
    probe.decoderSource_ = decoderSource_;
    return probe.Probe(name);
}

int VimoFile::Probe(const char* name)
{
    SetFileName(NEP_FILE_CHIP_BINARY, name);
    status_ = Attach();
    if (status_ != 0) return status_;
    // With the limit, a foreign file is given up after kProbeLimit bytes instead of being read to
    // its end.
    source_->SetLimit(kProbeLimit);
    int32_t kind = kVimoNone;
    if (decoder_->ReadMessage(&kind) == -1) {
        status_ = kStatusChipNoEpoch;
    } else {
        // The first epoch may lie beyond the limit, so it is lifted before Rewind starts again
        // from byte 0.
        source_->SetLimit(0);
        Rewind(true);
        if (!epochAvailable_) status_ = kStatusChipNoEpoch;
    }
    decoder_->Reset();
    return status_;
}
