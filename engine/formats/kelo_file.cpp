// KeloFile: time stamps, the byte source, names, probe and lifecycle.  The
// reader is in kelo_file_read.cpp, the writer in kelo_file_write.cpp.
#include "formats/kelo_file.h"

#include <cmath>
#include <cstring>

#include "foundation/ephemeris_store.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "foundation/constants.h"

// Copies the five fields from their places relative to offset, where the stamp starts in m.
// Nothing is range-checked here, so a damaged hour or day passes through.
KeloTime GetKeloTime(const KeloMessage& m, int offset)
{
    KeloTime t;
    t.fraction = m.Get<double>(offset + kelo::time::kFraction);
    t.secondOfHour = m.Get<uint16_t>(offset + kelo::time::kSecondOfHour);
    t.relative = m.Byte(offset + kelo::time::kRelative);
    t.hour = m.Byte(offset + kelo::time::kHour);
    t.day = m.Byte(offset + kelo::time::kDay);
    return t;
}

void PutKeloTime(KeloMessage& m, int offset, const KeloTime& t)
{
    m.Put<double>(offset + kelo::time::kFraction, t.fraction);
    m.Put<uint16_t>(offset + kelo::time::kSecondOfHour, t.secondOfHour);
    m.SetByte(offset + kelo::time::kRelative, t.relative);
    m.SetByte(offset + kelo::time::kHour, t.hour);
    m.SetByte(offset + kelo::time::kDay, t.day);
}

uint32_t KeloTimeToMs(const KeloTime& t, uint32_t referenceMs)
{
    // The absolute form counts whole seconds; the fraction is not used. Day 2, hour 3, second 5
    // give (2 * 24 + 3) * 3600 + 5 = 183605 s, so 183605000 ms.
    if (t.relative == 0)
        return ((static_cast<uint32_t>(t.day) * 24u + t.hour) * 3600u + t.secondOfHour) * 1000u;
    const double within = (t.secondOfHour + t.fraction) * 1000.0;
    // Taking off the remainder within the hour leaves the hour's start: referenceMs 7300000 gives
    // 7200000, and second 100 with fraction 0.25 then makes 7300250.
    const double ms = within + static_cast<double>(referenceMs - referenceMs % 3600000u);
    // A damaged fraction cannot make the conversion undefined.
    if (!(ms >= 0.0) || ms > 4294967295.0) return referenceMs - referenceMs % 3600000u;
    return static_cast<uint32_t>(ms);
}

KeloTime MsToKeloTime(uint32_t ms)
{
    KeloTime t;
    t.secondOfHour = static_cast<uint16_t>((ms % 3600000u) / 1000u);
    // Hour and day are stored just for whole seconds. 183605250 ms becomes a relative time with
    // second 5 and fraction 0.25, and whoever reads it must know the hour.
    if (ms % 1000u != 0) {
        t.relative = 1;
        t.fraction = (ms % 1000u) * 0.001;
    } else {
        const uint32_t hours = ms / 3600000u;
        t.hour = static_cast<uint8_t>(hours % 24u);
        t.day = static_cast<uint8_t>(hours / 24u);
    }
    return t;
}

double NearestMultiple(double x, double step)
{
    return std::round(x / step) * step;
}

KeloByteSource::KeloByteSource(const char* path)
{
    file.OpenRead(path, BufferedFile::kModeRead);
    // A file that does not open leaves size at 0, which StartReader rejects.
    if (file.IsOpen()) size = file.fileSize;
}

bool KeloByteSource::ReadByte(uint8_t* out)
{
    // With a limit of 10 the last byte handed out is the one at position 9.
    if (limit > 0 && file.position + 1 > limit) return false;
    const int c = file.ReadChar();
    if (c < 0) return false;
    *out = static_cast<uint8_t>(c);
    return true;
}

void KeloByteSource::Seek(int32_t position)
{
    file.flags = 0;
    file.position = position;
}

KeloFile::KeloFile() : header_(std::make_unique<ObsHeader>())
{
    header_->Clear();
}

KeloFile::~KeloFile()
{
    Close();
}

NepStatus KeloFile::UseLibrary(const std::string& path)
{
    // Set even when the load fails, so LoadLibrary will not replace the chosen library with the
    // default one.
    libraryTried_ = true;
    return library_.Load(path);
}

bool KeloFile::LoadLibrary()
{
    if (!libraryTried_) {
        libraryTried_ = true;
        library_.Load();
    }
    return library_.IsLoaded();
}

void KeloFile::SetDataSinks(EphemerisStore* eph, AuxDataServer* aux)
{
    ephSink_ = eph;
    auxSink_ = aux;
}

void KeloFile::ReleaseReader()
{
    // The decoder goes before the source it was created on, so it never outlives what it reads
    // from.
    library_.DeleteDecoder(decoder_);
    decoder_ = nullptr;
    source_.reset();
}

void KeloFile::TransferNavData()
{
    // Without a sink the channel table stays as it was, zeros at first, and SignalWavelength then
    // computes with channel 0.
    if (ephSink_ == nullptr) return;
    for (int i = 0; i < 32; ++i) gloChannel_[i] = ephSink_->GetGloChannel(SatNumber::kFirstGlonass + i);
}

double KeloFile::SignalWavelength(int sat, int group) const
{
    const bool l2 = group == kGroupL2P || group == kGroupL2Civil;
    const SatNumber s = SatNumber::FromNumber(sat);
    if (s.IsGlonass()) {
        const double k = gloChannel_[sat - SatNumber::kFirstGlonass];
        const double l1 = gnss::kSpeedOfLight / (gnss::kGloL1Base + k * gnss::kGloL1Step);
        // The GLONASS L2 carrier is 7/9 of the L1 frequency, so its wavelength is 9/7 as long.
        return l2 ? l1 * 9.0 / 7.0 : l1;
    }
    return l2 ? gnss::kLambdaL2 : gnss::kLambdaL1;
}

bool KeloFile::IsDualFrequency()
{
    // One code type on each band is enough; the counters are those Open gathered.
    return (signalCount_[kC1] != 0 || signalCount_[kP1] != 0) && (signalCount_[kP2] != 0 || signalCount_[kC2] != 0);
}

const char* KeloFile::GetReceiverNumber() { return header_->receiverNumber; }
const char* KeloFile::GetReceiverVersion() { return header_->receiverVersion; }
const char* KeloFile::GetReceiverType() { return header_->receiverType; }

void KeloFile::SetFileName(int type, const char* name)
{
    if (type != NEP_FILE_KELO) return;
    dropped_ = DroppedData();
    path_ = name != nullptr ? std::string(name) : std::string();
}

const char* KeloFile::GetFileName(int type)
{
    return type == NEP_FILE_KELO ? path_.c_str() : nullptr;
}
