// Nerix container: writing.  Epochs go out as they come; the summary, the
// other sections, the table and the trailer are written by Close.  Every
// write is checked: a failed one leaves status 31.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/nerix_file.h"
#include "foundation/byte_order.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "foundation/ion_utc.h"
#include "foundation/met.h"
#include "foundation/sbas_store.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

using namespace nerix;

namespace {

// Put collects bytes in buffer_ until this many are waiting and then has FlushOutput write them in
// one go. A single large Put can take the buffer past this size, because the test comes after the
// append.
constexpr std::size_t kFlushSize = 1 << 16;

// Gives the index of the system in the table, which is also its index in stats_. The result is -1
// for a letter the table lacks, and WriteEpoch leaves satellites of such a system out of the
// epoch.
int SystemOfLetter(const TypeTable& t, char letter)
{
    for (int s = 0; s < t.systemCount; ++s)
        if (t.systems[s].letter == letter) return s;
    return -1;
}

// The system letter of a SatNumber the container holds; 0 for none.
char LetterOfSat(int sat)
{
    // Each system owns a block of 32 numbers, so satellite 40 gives 'R' and satellite 97 gives 0.
    // WriteEpoch relies on the 0 to pass over satellites that have no place in the container.
    if (sat >= 1 && sat <= 32) return 'G';
    if (sat >= 33 && sat <= 64) return 'R';
    if (sat >= 65 && sat <= 96) return 'S';
    return 0;
}

// The value a type is written from: its own code, or for a blank attribute
// the band's usual codes.
const ObsValue* ValueForType(const SatObs& so, const TypeEntry& e)
{
    // An exact match of band and attribute wins, even for a blank attribute. Only a blank one goes
    // on to the fallbacks below; an entry that names its attribute gets null, so a value of
    // another code is not stored under it.
    const char code[2] = {e.band, e.attribute};
    if (const ObsValue* v = so.FindObs(code)) return v;
    if (e.attribute != ' ') return nullptr;
    // The order of preference differs by band: C before P on band 1, P before C on band 2.
    // BuildNerixSystemObsTypes prefers the attributes in the same order, so keep the two in step.
    if (e.band == '1') {
        if (const ObsValue* v = so.FindObs("1C")) return v;
        return so.FindObs("1P");
    }
    if (e.band == '2') {
        if (const ObsValue* v = so.FindObs("2P")) return v;
        return so.FindObs("2C");
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- bytes out

template <class T>
void NerixFile::PutLe(T value)
{
    // The size of T is the width in the file, which is why callers spell out the template
    // argument. Dropping it would let the type of the expression decide the layout.
    uint8_t b[sizeof(T)];
    le::Put(b, value);
    Put(b, sizeof b);
}

void NerixFile::Put(const void* src, uint32_t n)
{
    // A failure is sticky: once set, later calls add nothing. Callers can therefore chain many
    // Puts and test writeFailed_ once at the end.
    if (writeFailed_) return;
    // Comparing with the room left avoids the wrap that written_ + n could suffer. With written_
    // at UINT32_MAX - 10, a Put of 10 bytes still passes and one of 11 fails.
    if (n > UINT32_MAX - written_) {
        // Offsets are 32-bit: a larger container cannot be written.
        writeFailed_ = true;
        status_ = kStatusWriteError;
        return;
    }
    const auto* p = static_cast<const uint8_t*>(src);
    buffer_.insert(buffer_.end(), p, p + n);
    // written_ counts bytes accepted, including those still in buffer_, so it is the file offset
    // of the next byte at any moment. All stored offsets are taken from it, and flushing does not
    // change it.
    written_ += n;
    if (buffer_.size() >= kFlushSize) FlushOutput();
}

bool NerixFile::FlushOutput()
{
    // Without an open file the buffer is left as it is; after an earlier failure nothing more is
    // attempted.
    if (writeFailed_ || out_ == plat::kInvalidHandle) return false;
    if (!buffer_.empty()) {
        const int64_t n = static_cast<int64_t>(buffer_.size());
        // A short write counts as a failure too, since every later offset would then point to the
        // wrong place.
        if (plat::Write(out_, buffer_.data(), n) != n) {
            writeFailed_ = true;
            status_ = kStatusWriteError;
        }
        buffer_.clear();
    }
    return !writeFailed_;
}

bool NerixFile::PutHead(const GpsTime& t, uint8_t kind)
{
    // A head has 16 bytes: seconds of week (8), week (4), the kind and three zero bytes. An
    // invalid time is stored as week 0, second 0, so the layout stays the same.
    PutLe<double>(t.IsValid() ? t.GetSecOfWeek() : 0.0);
    PutLe<int32_t>(t.IsValid() ? t.GetWeek() : 0);
    const uint8_t tail[4] = {kind, 0, 0, 0};
    Put(tail, sizeof tail);
    return !writeFailed_;
}

void NerixFile::RegisterSection(int section, uint32_t index)
{
    // The start is the current offset, so this has to be called directly before PutSectionHeader.
    // The index is 0 for sections without an index block, or until CompleteOutput fills it in.
    writtenSections_.push_back(WrittenSection{section, written_, index});
}

bool NerixFile::PutSectionHeader(int section)
{
    // The header has a fixed size: prefix, then the section name, with the remainder left zero.
    // The name is copied without its terminator.
    uint8_t head[kSectionHeaderSize] = {};
    std::memcpy(head, kSectionPrefix, kSectionPrefixSize);
    std::memcpy(head + kSectionPrefixSize, kSectionNames[section], std::strlen(kSectionNames[section]));
    Put(head, sizeof head);
    return !writeFailed_;
}

bool NerixFile::PutTypeTable(const TypeTable& table, const GpsTime& t)
{
    // Counts come before the lists they describe, and the item and type sizes are stored with
    // them. A reader can thus work out the length of an epoch body from the table alone, so the
    // epochs that follow must be written with exactly this table.
    PutHead(t, kKindTypeTable);
    PutLe<uint8_t>(static_cast<uint8_t>(table.itemCount));
    for (int k = 0; k < table.itemCount; ++k) {
        const uint8_t pair[2] = {static_cast<uint8_t>(table.itemKind[k]), table.itemSize[k]};
        Put(pair, 2);
    }
    PutLe<int32_t>(table.systemCount);
    for (int s = 0; s < table.systemCount; ++s) {
        const SystemTypes& sys = table.systems[s];
        PutLe<uint8_t>(static_cast<uint8_t>(sys.letter));
        PutLe<int32_t>(sys.count);
        for (int k = 0; k < sys.count; ++k) {
            const TypeEntry& e = sys.types[k];
            const uint8_t b[kTypeEntrySize] = {static_cast<uint8_t>(e.letter), static_cast<uint8_t>(e.band),
                                               static_cast<uint8_t>(e.attribute), e.width};
            Put(b, sizeof b);
        }
    }
    return !writeFailed_;
}

// ---------------------------------------------------------------- header changes

void NerixFile::ApplyChanges(const ObsHeader& c)
{
    if (c.flags & ObsHeader::kMarker) {
        // A new marker starts a new site, so the site held so far is stored before its fields are
        // overwritten. Only a site with a marker enters the list. Whatever the change does not
        // give, such as the antenna, carries over from the previous site.
        if (currentSite_.hasMarker) sites_.push_back(currentSite_);
        currentSite_.hasMarker = true;
        currentSite_.markerKind = c.markerKind;
        currentSite_.markerName.assign(c.markerName, strnlen(c.markerName, ObsHeader::kTextSize));
        currentSite_.markerNumber.assign(c.markerNumber, strnlen(c.markerNumber, ObsHeader::kTextSize));
        // Without a first epoch in the change, the site keeps the time it had.
        if (c.flags & ObsHeader::kFirstEpoch) currentSite_.time = GpsTime(c.firstEpochWeek, c.firstEpochSeconds);
    }
    // The parts from here on amend the site in hand. When one change brings a marker as well, they
    // go to the new site, because the marker was handled first.
    if (c.flags & ObsHeader::kSiteText) {
        currentSite_.hasSiteText = true;
        currentSite_.siteText.assign(c.siteText, strnlen(c.siteText, ObsHeader::kTextSize));
    }
    if (c.flags & ObsHeader::kAntenna) {
        currentSite_.hasAntenna = true;
        const float v[5] = {c.slantHeight, c.antennaRadius, c.verticalHeight, c.eccentricity, c.eccentricityAzimuth};
        std::copy(v, v + 5, currentSite_.antenna);
    }
    if (c.flags & ObsHeader::kApproxPosition) {
        currentSite_.hasPosition = true;
        std::copy(c.approxPosition, c.approxPosition + 3, currentSite_.position);
    }
    // A meteorological record needs a time, so it is taken only when the change also gives the
    // first epoch. It goes to the sink under station 0, the station CompleteOutput writes out.
    if ((c.flags & ObsHeader::kMeteo) && (c.flags & ObsHeader::kFirstEpoch) && auxSink_ != nullptr) {
        MetRecord m;
        m.time = GpsTime(c.firstEpochWeek, c.firstEpochSeconds);
        m.temperature = c.temperature;
        m.humidity = c.humidity;
        m.pressure = c.pressure;
        auxSink_->AddMetRecord(0, m);
    }
}

// ---------------------------------------------------------------- create

bool NerixFile::Create(ObsHeader* header)
{
    if (header == nullptr) return false;
    // An object that is still reading or writing is closed first, so that pending output is
    // completed before its state is cleared.
    if (out_ != plat::kInvalidHandle || inputOpen_) Close();
    // The sinks belong to the caller and have to outlive ResetState, so they are kept aside and
    // put back afterwards.
    EphemerisStore* eph = ephSink_;
    AuxDataServer* aux = auxSink_;
    const plat::FileHandle h = plat::CreateNew(name_);
    if (h == plat::kInvalidHandle) return false;
    ResetState();
    ephSink_ = eph;
    auxSink_ = aux;
    status_ = kStatusOk;
    out_ = h;
    // This has to follow the reset, which would discard the site, and the return of the sinks,
    // since a meteorological record goes straight to auxSink_.
    ApplyChanges(*header);

    // The magic block goes through Put before anything else, so that written_ includes it and all
    // section offsets count from the start of the file.
    uint8_t magic[kMagicSize] = {};
    std::memcpy(magic, kMagicText, sizeof kMagicText);
    le::Put<int32_t>(magic + kMagicVersionOffset, 1);
    Put(magic, sizeof magic);

    ObsHeader& own = *header_;
    const uint32_t f = header->flags;
    if (f & ObsHeader::kFirstEpoch) {
        own.firstEpochWeek = header->firstEpochWeek;
        own.firstEpochSeconds = header->firstEpochSeconds;
    }
    if (f & ObsHeader::kReceiver) {
        CopyField(own.receiverType, header->receiverType);
        CopyField(own.receiverVersion, header->receiverVersion);
        CopyField(own.receiverOptions, header->receiverOptions);
        CopyField(own.receiverNumber, header->receiverNumber);
    }
    if (f & ObsHeader::kAntennaId) {
        CopyField(own.antennaType, header->antennaType);
        CopyField(own.antennaNumber, header->antennaNumber);
    }
    if (f & ObsHeader::kObserver) {
        CopyField(own.operatorCode, header->operatorCode);
        CopyField(own.observer, header->observer);
        CopyField(own.agency, header->agency);
    }
    if (f & ObsHeader::kApproxPosition) std::copy(header->approxPosition, header->approxPosition + 3, own.approxPosition);
    // Only parts copied above keep their flag. The marker is absent here because PutSiteRecords
    // takes it from the first site with a marker when the file is completed.
    own.flags = f & (ObsHeader::kFirstEpoch | ObsHeader::kReceiver | ObsHeader::kAntennaId | ObsHeader::kObserver |
                     ObsHeader::kApproxPosition);

    // The per-system lists are built in the caller's header, which is therefore modified. They
    // become the one type table that all epochs of this file are written with.
    if (f & ObsHeader::kTypeLists) {
        header->BuildSystemObsTypes();
        if (header->systemCount <= 0) return false;
        TypeTable& t = *table_;
        t.systemCount = std::min(header->systemCount, kMaxSystems);
        for (int s = 0; s < t.systemCount; ++s) {
            SystemTypes& sys = t.systems[s];
            sys.letter = header->systemLetter[s];
            const int m = std::clamp(header->systemTypeCount[s], 0, ObsHeader::kMaxTypes);
            for (int k = 0; k < m; ++k) {
                const int width = TypeWidth(header->systemTypeLetter[s][k]);
                // A type without a known width has no form in the container and is left out, so
                // sys.count can be smaller than the header's count.
                if (width == 0) continue;
                sys.types[sys.count++] = TypeEntry{header->systemTypeLetter[s][k], header->systemTypeBand[s][k],
                                                   header->systemTypeAttribute[s][k], static_cast<uint8_t>(width)};
            }
            sys.fileCount = static_cast<uint32_t>(sys.count);
        }
        const int kinds = std::clamp(header->epochDataCount, 0, ObsHeader::kTextSize);
        for (int k = 0; k < kinds && t.itemCount < kMaxItems; ++k) {
            const char kind = header->epochDataKinds[k];
            const int size = EpochItemSize(kind);
            // Epoch items of unknown size are dropped in the same way, and those beyond kMaxItems
            // are not taken.
            if (size == 0) continue;
            t.itemKind[t.itemCount] = kind;
            t.itemSize[t.itemCount] = static_cast<uint8_t>(size);
            ++t.itemCount;
        }
    }
    // An epoch cannot be laid out without at least one system, so a header without type lists
    // makes Create return false.
    return table_->systemCount >= 1 && table_->systemCount <= kMaxSystems;
}

// ---------------------------------------------------------------- epochs

bool NerixFile::WriteEpoch(ObsEpoch* epoch, ObsHeader* changes)
{
    if (out_ == plat::kInvalidHandle || epoch == nullptr) return false;
    // Changes are applied before any of the early returns, so a site change that arrives with an
    // empty epoch is not lost.
    if (changes != nullptr && changes->flags != 0) ApplyChanges(*changes);
    const int n = epoch->UsedSatellites();
    if (n == 0) return true;
    // Epoch positions are summed only while the header has none of its own; CompleteOutput turns
    // the sum into a mean. Epochs that are not written further down still contribute.
    if (!(header_->flags & ObsHeader::kApproxPosition) && epoch->hasPosition) {
        for (int k = 0; k < 3; ++k) positionSum_[k] += epoch->position[k];
        ++positionCount_;
    }
    bool anyHeld = false;
    for (int i = 0; i < n; ++i) anyHeld = anyHeld || LetterOfSat(epoch->sats[i].satellite) != 0;
    if (!anyHeld) return true;
    const TypeTable& t = *table_;
    if (!observationStarted_ && (t.systemCount < 1 || t.systemCount > kMaxSystems)) return false;
    // Counts the satellites that will really be written. With systems G and R in the table,
    // satellites 5, 40 and 70 give 2, because 70 belongs to S. An epoch with none is skipped and
    // reported as success.
    int held = 0;
    for (int i = 0; i < n; ++i) {
        const char letter = LetterOfSat(epoch->sats[i].satellite);
        if (letter != 0 && SystemOfLetter(t, letter) >= 0) ++held;
    }
    if (held == 0) return true;

    // The observation section is opened by the first epoch that has something to store, so a file
    // without such epochs has no observation section.
    if (!observationStarted_) {
        observationStarted_ = true;
        headTime_ = epoch->time;
        interval_ = 0.0;
        timeSystem_ = 0;
        // The leap seconds follow from the epoch's date unless the changes give a time system, in
        // which case both values come from there.
        leapSeconds_ = GetLeapSeconds(epoch->time.GetWeek(), epoch->time.GetSecOfWeek());
        if (changes != nullptr && (changes->flags & ObsHeader::kInterval)) interval_ = changes->interval;
        if (changes != nullptr && (changes->flags & ObsHeader::kTimeSystem)) {
            timeSystem_ = changes->timeSystem;
            leapSeconds_ = changes->leapSeconds;
        }
        // The index is still unknown, as its block comes after the last epoch; CompleteOutput sets
        // it.
        RegisterSection(kObservation, 0);
        PutSectionHeader(kObservation);
        tableOffsets_.push_back(written_);
        PutTypeTable(t, epoch->time);
        *summaryTable_ = t;
        for (int s = 0; s < kMaxSystems; ++s) stats_[s].Reset();
    }
    // The interval is the smallest positive step seen, starting from a given one if there is any.
    // Epochs at 0, 30 and 31 seconds give 30 and then 1. The first epoch yields a step of 0,
    // because headTime_ was just set to its time, and is ignored.
    const double step = epoch->time - headTime_;
    if (step > 0.0 && (interval_ == 0.0 || step < interval_)) interval_ = step;

    // The offset has to be taken before the head is written: it is what leads a reader to this
    // epoch.
    epochOffsets_.push_back(written_);
    headTime_ = epoch->time;
    // In an epoch head the kind byte carries the number of satellites, so held must equal the sum
    // of the per-system counts written below.
    PutHead(epoch->time, static_cast<uint8_t>(held));
    for (int k = 0; k < t.itemCount; ++k) {
        const char kind = t.itemKind[k];
        auto presence = [&](uint8_t present, const double* v, int count) {
            // The mark is inverted: 0 means that the values follow, 1 that nothing does. A
            // position takes 25 bytes when present and 1 when absent.
            PutLe<uint8_t>(present ? 0 : 1);
            if (present)
                for (int i = 0; i < count; ++i) PutLe<double>(v[i]);
        };
        switch (kind) {
        case 'W': presence(epoch->hasPosition, epoch->position, 3); break;
        case 'V': presence(epoch->hasVelocity, epoch->velocity, 3); break;
        case 'S': presence(epoch->hasLocalVelocity, epoch->localVelocity, 3); break;
        case 'L': {
            const double v[6] = {epoch->navBlockA[0], epoch->navBlockA[1], epoch->navBlockA[2],
                                 epoch->navBlockB[0], epoch->navBlockB[1], epoch->navBlockB[2]};
            presence(epoch->hasNavBlock, v, 6);
            break;
        }
        case 'T':
            PutLe<double>(epoch->clockOffset);
            PutLe<double>(epoch->clockDrift);
            break;
        case 'P': PutLe<double>(epoch->positionQuality); break;
        default: {
            // An item this code has no value for is filled with zeros to its size in the table;
            // leaving it out would shift everything after it.
            const std::vector<uint8_t> zeros(t.itemSize[k], 0);
            Put(zeros.data(), static_cast<uint32_t>(zeros.size()));
            break;
        }
        }
    }
    for (int s = 0; s < t.systemCount; ++s) {
        const SystemTypes& sys = t.systems[s];
        // The count stands before the satellites, hence a first pass just to count. Both passes
        // must use the same test.
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (LetterOfSat(epoch->sats[i].satellite) == sys.letter) ++count;
        PutLe<uint8_t>(static_cast<uint8_t>(count));
        SatStats& st = stats_[s];
        for (int i = 0; i < n; ++i) {
            const SatObs& so = epoch->sats[i];
            if (LetterOfSat(so.satellite) != sys.letter) continue;
            const int id = IdOfSatNumber(sys.letter, so.satellite);
            PutLe<uint8_t>(static_cast<uint8_t>(id));
            // A satellite gets its statistics row when first met, and the row is cleared only
            // then. Once all rows are taken, further satellites are still written but not counted.
            int row = st.position[id];
            if (row < 0 && st.count < kMaxStatSatellites) {
                row = st.count++;
                st.position[id] = static_cast<int8_t>(row);
                st.ids[row] = id;
                std::fill(std::begin(st.values[row]), std::end(st.values[row]), 0u);
            }
            for (int k = 0; k < sys.count; ++k) {
                const TypeEntry& e = sys.types[k];
                // Each type takes its full width for every satellite. A missing value is written
                // from a default ObsValue, so the record length does not depend on what was
                // observed.
                const ObsValue* v = ValueForType(so, e);
                const ObsValue zero;
                const ObsValue& o = v != nullptr ? *v : zero;
                // Bytes a case does not set stay zero, and e.width of them are written. A new type
                // must fit into this buffer.
                uint8_t b[16] = {};
                bool nonZero = false;
                switch (e.letter) {
                case '1':
                    le::Put<double>(b, o.codeCorrection);
                    // The count has one byte in the file, so larger ones are held at 255 instead
                    // of wrapping: 300 becomes 255, not 44.
                    b[8] = static_cast<uint8_t>(std::min<uint16_t>(o.correctionCount, 255));
                    nonZero = o.codeCorrection != 0.0;
                    break;
                case '2': b[0] = o.flags; nonZero = b[0] != 0; break;
                case 'C': le::Put<double>(b, o.codeTime); nonZero = o.codeTime != 0.0; break;
                case 'D': le::Put<double>(b, o.rangeRate); nonZero = o.rangeRate != 0.0; break;
                case 'I': le::Put<double>(b, o.extraValue); nonZero = o.extraValue != 0.0; break;
                case 'L':
                    le::Put<double>(b, o.phase);
                    b[8] = o.phaseStatus;
                    b[9] = o.phaseCounter;
                    // Only the phase decides whether the entry counts in the statistics; a status
                    // or counter beside a zero phase does not.
                    nonZero = o.phase != 0.0;
                    break;
                case 'S': b[0] = o.snr; nonZero = b[0] != 0; break;
                case 'X': b[0] = o.satelliteStatus; nonZero = b[0] != 0; break;
                default: break;
                }
                Put(b, e.width);
                if (nonZero && row >= 0) ++st.values[row][k];
            }
        }
    }
    return !writeFailed_;
}

// ---------------------------------------------------------------- completing

bool NerixFile::PutSiteRecords()
{
    // The time of the last site is handed to PutHeaderBlock through headTime_. That overwrites the
    // time of the last epoch, so the observation index block has to be written before this runs.
    GpsTime last;
    bool any = false;
    auto string = [this](const std::string& s) {
        // The length has one byte, so text is cut at 255. The record lengths computed below use
        // the same limit and must change together with it.
        const std::size_t n = std::min<std::size_t>(s.size(), 255);
        PutLe<uint8_t>(static_cast<uint8_t>(n));
        Put(s.data(), static_cast<uint32_t>(n));
    };
    for (const Site& s : sites_) {
        if (s.hasMarker) {
            PutHead(s.time, kAttrMarker);
            // The length precedes the body: 4 bytes of marker kind, two length bytes and the two
            // texts. A name of 4 characters and a number of 2 give 4 + 2 + 4 + 2 = 12.
            PutLe<uint32_t>(static_cast<uint32_t>(4 + 2 + std::min<std::size_t>(s.markerName.size(), 255) +
                                                  std::min<std::size_t>(s.markerNumber.size(), 255)));
            PutLe<int32_t>(s.markerKind);
            string(s.markerName);
            string(s.markerNumber);
            // The first site with a marker supplies the one in the header block; later sites do
            // not replace it.
            if (!(header_->flags & ObsHeader::kMarker)) {
                header_->markerKind = s.markerKind;
                CopyField(header_->markerName, s.markerName);
                CopyField(header_->markerNumber, s.markerNumber);
                header_->flags |= ObsHeader::kMarker;
            }
        }
        if (s.hasSiteText) {
            PutHead(s.time, kAttrSiteText);
            PutLe<uint32_t>(static_cast<uint32_t>(1 + std::min<std::size_t>(s.siteText.size(), 255)));
            string(s.siteText);
        }
        if (s.hasAntenna) {
            PutHead(s.time, kAttrAntenna);
            // Five doubles of 8 bytes.
            PutLe<uint32_t>(40);
            for (double v : s.antenna) PutLe<double>(v);
        }
        if (s.hasPosition) {
            PutHead(s.time, kAttrPosition);
            PutLe<uint32_t>(24);
            for (double v : s.position) PutLe<double>(v);
        }
        last = s.time;
        any = true;
    }
    // The header block carries the time of the last site record.
    if (any) headTime_ = last;
    else headTime_ = GpsTime(0, 0.0);
    return !writeFailed_;
}

bool NerixFile::PutHeaderBlock(const GpsTime& t)
{
    const ObsHeader& h = *header_;
    struct Part {
        uint32_t flag;
        uint8_t type;
    };
    static const Part kOrder[] = {{ObsHeader::kReceiver, kAttrReceiver}, {ObsHeader::kAntennaId, kAttrAntennaId},
                                  {ObsHeader::kObserver, kAttrObserver},  {ObsHeader::kApproxPosition, kAttrPosition},
                                  {ObsHeader::kMarker, kAttrMarker},      {ObsHeader::kSiteText, kAttrSiteText},
                                  {ObsHeader::kAntenna, kAttrAntenna}};
    // The number of parts is written first, so the flags are gone through twice with the same
    // test.
    uint8_t count = 0;
    for (const Part& p : kOrder)
        if (h.flags & p.flag) ++count;
    PutHead(t, kKindBlock);
    PutLe<uint8_t>(count);
    // Each part is assembled here first, because its length has to go out before its bytes. It is
    // cleared for every part.
    std::vector<uint8_t> body;
    auto text = [&body](const char* s) {
        const std::size_t n = strnlen(s, 255);
        body.push_back(static_cast<uint8_t>(n));
        body.insert(body.end(), s, s + n);
    };
    auto number = [&body](double v) {
        uint8_t b[8];
        le::Put(b, v);
        body.insert(body.end(), b, b + 8);
    };
    for (const Part& p : kOrder) {
        if (!(h.flags & p.flag)) continue;
        body.clear();
        switch (p.type) {
        case kAttrReceiver:
            text(h.receiverType);
            text(h.receiverVersion);
            text(h.receiverOptions);
            text(h.receiverNumber);
            break;
        case kAttrAntennaId:
            text(h.antennaType);
            text(h.antennaNumber);
            break;
        case kAttrObserver:
            text(h.operatorCode);
            text(h.observer);
            text(h.agency);
            break;
        case kAttrPosition:
            for (double v : h.approxPosition) number(v);
            break;
        case kAttrMarker: {
            uint8_t b[4];
            le::Put<int32_t>(b, h.markerKind);
            body.insert(body.end(), b, b + 4);
            text(h.markerName);
            text(h.markerNumber);
            break;
        }
        case kAttrSiteText: text(h.siteText); break;
        case kAttrAntenna:
            for (double v : {h.slantHeight, h.antennaRadius, h.verticalHeight, h.eccentricity, h.eccentricityAzimuth})
                number(v);
            break;
        default: break;
        }
        PutHead(t, p.type);
        PutLe<uint32_t>(static_cast<uint32_t>(body.size()));
        Put(body.data(), static_cast<uint32_t>(body.size()));
    }
    return !writeFailed_;
}

void NerixFile::CompleteOutput()
{
    // The order in this method matters: the epoch index uses headTime_ before PutSiteRecords
    // changes it, and the section table comes last, when all starts and indexes are known.
    if (observationStarted_) {
        // The index block begins at the current offset, so the entry is set before its head is
        // written.
        for (WrittenSection& w : writtenSections_)
            if (w.section == kObservation) w.index = written_;
        PutHead(headTime_, kKindBlock);
        PutLe<double>(interval_);
        PutLe<uint32_t>(static_cast<uint32_t>(tableOffsets_.size()));
        for (uint32_t o : tableOffsets_) PutLe<uint32_t>(o);
        PutLe<int32_t>(timeSystem_);
        PutLe<int32_t>(leapSeconds_);
        // Systems and types follow the order of the summary table, and satellites the order in
        // which they were first met.
        for (int s = 0; s < summaryTable_->systemCount; ++s) {
            const SatStats& st = stats_[s];
            PutLe<uint8_t>(static_cast<uint8_t>(st.count));
            for (int i = 0; i < st.count; ++i) {
                PutLe<uint32_t>(static_cast<uint32_t>(st.ids[i]));
                for (int k = 0; k < summaryTable_->systems[s].count; ++k) PutLe<uint32_t>(st.values[i][k]);
            }
        }
        PutLe<uint32_t>(static_cast<uint32_t>(epochOffsets_.size()));
        for (uint32_t o : epochOffsets_) PutLe<uint32_t>(o);
    }
    if (auxSink_ != nullptr && auxSink_->HasIonUtc()) {
        RegisterSection(kIonUtc, 0);
        PutSectionHeader(kIonUtc);
        for (const IonUtcRecord* r = auxSink_->GetFirstIonUtc(); r != nullptr; r = auxSink_->GetNextIonUtc()) {
            uint8_t b[kIonUtcRecordSize];
            EncodeIonUtcRecord(*r, b);
            Put(b, sizeof b);
        }
    }
    if (ephSink_ != nullptr) {
        // The first record is fetched before the section is registered, so an empty store leaves
        // no navigation section.
        const EphemerisRecord* r = ephSink_->BeginIteration(true, true, true);
        if (r != nullptr) {
            RegisterSection(kNavigation, 0);
            PutSectionHeader(kNavigation);
            for (; r != nullptr; r = ephSink_->NextEphemeris()) {
                // The range matches the satellite numbers LetterOfSat knows.
                if (r->sat < 1 || r->sat > 96) continue;
                uint8_t b[kNavRecordSize];
                b[0] = static_cast<uint8_t>(r->sat);
                EncodeEphemerisBody(*r, b + 1);
                Put(b, sizeof b);
            }
        }
    }
    // This section is always written, even without sites, as it carries the header block.
    RegisterSection(kAttribute, 0);
    PutSectionHeader(kAttribute);
    // The last site has not been followed by another marker, so it is still in currentSite_ and
    // must be added here.
    if (currentSite_.hasMarker) sites_.push_back(currentSite_);
    currentSite_ = Site();
    PutSiteRecords();
    for (WrittenSection& w : writtenSections_)
        if (w.section == kAttribute) w.index = written_;
    // Without a given position the mean of the epoch positions is used: sums of 24 over 2 epochs
    // give 12. This has to happen before PutHeaderBlock reads the flags.
    if (!(header_->flags & ObsHeader::kApproxPosition) && positionCount_ > 0) {
        for (int k = 0; k < 3; ++k) header_->approxPosition[k] = positionSum_[k] / positionCount_;
        header_->flags |= ObsHeader::kApproxPosition;
    }
    PutHeaderBlock(headTime_);
    // Messages handed over by any input are kept, not only those of loaded W-files.
    SbasRecord m;
    // The condition already fetches the first message into m. Its week goes into the header, and
    // the do loop writes it before asking for the next one.
    if (auxSink_ != nullptr && auxSink_->GetSbasMessageCount() != 0 && auxSink_->GetFirstSbasMessage(&m)) {
        RegisterSection(kSbasCorrection, 0);
        PutSectionHeader(kSbasCorrection);
        uint8_t head[wfile::kHeaderSize] = {};
        std::memcpy(head, "This is w-file", 15);
        le::Put<int32_t>(head + wfile::kWeekOffset, m.week);
        Put(head, sizeof head);
        do {
            uint8_t b[kSbasRawRecordSize];
            b[0] = wfile::kRawMessage;
            b[1] = kSbasRawLength;
            b[2] = m.geo;
            // Seconds become milliseconds. The largest time in a week, 604799 s, gives 604799000,
            // which fits into 32 bits.
            le::Put<int32_t>(b + 3, static_cast<int32_t>(static_cast<int64_t>(m.timeOfWeek) * 1000));
            std::memcpy(b + 7, m.message, kSbasMessageBytes);
            Put(b, sizeof b);
        } while (auxSink_->GetNextSbasMessage(&m));
    }
    if (auxSink_ != nullptr && auxSink_->HasMetData(0)) {
        RegisterSection(kMeteo, 0);
        PutSectionHeader(kMeteo);
        for (const MetRecord* r = auxSink_->GetFirstMetRecord(0); r != nullptr; r = auxSink_->GetNextMetRecord(0)) {
            // Bytes 4 to 7 are not set below and stay zero, so the doubles start at offset 8.
            uint8_t b[kMetRecordSize] = {};
            le::Put<int32_t>(b, r->time.GetWeek());
            le::Put<double>(b + 8, r->time.GetSecOfWeek());
            le::Put<double>(b + 16, r->temperature);
            le::Put<double>(b + 24, r->humidity);
            le::Put<double>(b + 32, r->pressure);
            Put(b, sizeof b);
        }
    }
    // Taken before the entries are written, because the trailer has to point to the first of them.
    const uint32_t tableOffset = written_;
    for (const WrittenSection& w : writtenSections_) {
        uint8_t e[kEntrySize] = {};
        std::memcpy(e, kSectionNames[w.section], std::strlen(kSectionNames[w.section]));
        le::Put<uint32_t>(e + kNameSize, w.start);
        le::Put<uint32_t>(e + kNameSize + 4, w.index);
        Put(e, sizeof e);
    }
    // The trailer has a fixed 12 bytes, so a reader can find it from the end of the file and go
    // from there to the table and its entry count.
    PutLe<uint32_t>(tableOffset);
    PutLe<uint32_t>(static_cast<uint32_t>(writtenSections_.size()));
    PutLe<uint32_t>(0);
}

// ---------------------------------------------------------------- type lists

void BuildNerixSystemObsTypes(ObsHeader* h)
{
    if (h == nullptr) return;
    if (h->systemCount > 0) {
        // Lists per system of their own: each phase gets its flags entry, so
        // that loss-of-lock marks are not lost in the container.
        for (int s = 0; s < std::min(h->systemCount, ObsHeader::kMaxSystems); ++s) {
            int& m = h->systemTypeCount[s];
            m = std::clamp(m, 0, ObsHeader::kMaxTypes);
            // Entries are appended while the list is walked, so the walk stops at the original
            // length. The search below covers the appended ones too, so a repeated phase does not
            // get a second flags entry, nor does a second call add any.
            const int listed = m;
            for (int t = 0; t < listed; ++t) {
                if (h->systemTypeLetter[s][t] != 'L') continue;
                bool has = false;
                for (int u = 0; u < m && !has; ++u)
                    has = h->systemTypeLetter[s][u] == '2' && h->systemTypeBand[s][u] == h->systemTypeBand[s][t] &&
                          h->systemTypeAttribute[s][u] == h->systemTypeAttribute[s][t];
                // A full list gets no more entries; the phase then stays without flags.
                if (has || m >= ObsHeader::kMaxTypes) continue;
                h->systemTypeLetter[s][m] = '2';
                h->systemTypeBand[s][m] = h->systemTypeBand[s][t];
                h->systemTypeAttribute[s][m] = h->systemTypeAttribute[s][t];
                ++m;
            }
        }
        return;
    }
    const int n = std::clamp(h->typeCount, 0, ObsHeader::kMaxTypes);
    auto has = [&](char letter, char band) {
        for (int t = 0; t < n; ++t)
            if (h->typeLetter[t] == letter && h->typeBand[t] == band) return true;
        return false;
    };
    // The questions are put to the flat version-2 list, before the per-system lists are built from
    // it.
    const bool c1 = has('C', '1'), c2 = has('C', '2'), l1 = has('L', '1'), l2 = has('L', '2');
    const bool p1 = has('P', '1'), p2 = has('P', '2'), s1 = has('S', '1'), s2 = has('S', '2');
    h->BuildSystemObsTypes();
    // Band 1 takes C unless only P1 is listed, band 2 takes P unless only C2 is. With C1, P1, C2
    // and P2 all present the result is C for band 1 and P for band 2.
    const char a1 = (c1 || !p1) ? 'C' : 'P';
    const char a2 = (c2 && !p2) ? 'C' : 'P';
    for (int s = 0; s < h->systemCount && s < ObsHeader::kMaxSystems; ++s) {
        auto append = [&](char letter, char band, char attribute) {
            int& m = h->systemTypeCount[s];
            // An entry that no longer fits is dropped without notice, which keeps the writes
            // inside the arrays.
            if (m < 0 || m >= ObsHeader::kMaxTypes) return;
            h->systemTypeLetter[s][m] = letter;
            h->systemTypeBand[s][m] = band;
            h->systemTypeAttribute[s][m] = attribute;
            ++m;
        };
        // With L1 and C1 but no S1, each system gains a flags entry and a signal-strength entry,
        // both for band 1 with attribute C. A listed S1 leaves only the flags entry to add.
        if (l1) {
            append('2', '1', a1);
            if (!s1) append('S', '1', a1);
        }
        if (l2) {
            append('2', '2', a2);
            if (!s2) append('S', '2', a2);
        }
    }
}
