// Writing the B-file of the raw file set (and the D-file beside it).  Every
// write is checked; a failed one is status 31 and the call answers false.

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/dfile.h"
#include "formats/tav_file_set.h"
#include "foundation/text.h"
#include "nep/nep.h"

namespace {

uint8_t ClampByte(long long v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Converting a double outside the int32_t range is undefined in C++, so NaN and both ends are
// settled before the cast. NaN gives 0, 3e9 gives INT32_MAX, and -7.9 gives -7.
int32_t TruncateToInt32(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);   // towards zero
}

// The site field holds four bytes without a terminator: "AB" becomes A, B, 0, 0 and "STATION" is
// cut to "STAT".
void CopySite(const char* markerName, char site[4])
{
    std::memset(site, 0, 4);
    for (int i = 0; i < 4 && markerName[i] != '\0'; ++i) site[i] = markerName[i];
}

// A short write counts as a failure, not only an error result.
bool WriteAll(plat::FileHandle h, const void* data, std::size_t n)
{
    return plat::Write(h, data, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
}

} // namespace

bool TavFileSet::Create(ObsHeader* header)
{
    // These refusals, and the one for an existing file, leave status_ as it was. A second Create
    // is refused while an output is still open.
    if (header == nullptr || names_[NEP_FILE_B].empty() || outHandle_ != plat::kInvalidHandle) return false;
    const std::string& path = names_[NEP_FILE_B];
    if (plat::FileExists(path)) return false;
    outHandle_ = plat::OpenWrite(path, false);
    if (outHandle_ == plat::kInvalidHandle) {
        status_ = kStatusWriteError;
        return false;
    }
    // The handle is closed before the removal, and CloseOutputs also ends a dWriter_ that was
    // already created, so a failed Create can be tried again.
    auto fail = [&] {
        CloseOutputs();
        plat::RemoveFile(path);
        status_ = kStatusWriteError;
        return false;
    };

    uint8_t bytes[bfile::kHeaderSize];
    // When a set is open for reading, or held closed by SetOpen, its own header bytes are written
    // unchanged, so the copy keeps the same mode and block layout. The passed header then supplies
    // just the marker name, and no D-file is started.
    if ((bReader_.IsOpen() || heldClosed_) && mode_ != nullptr) {
        std::memcpy(bytes, bHeaderBytes_, sizeof bytes);
    } else {
        bfile::Header h;
        h.formatVersion = bfile::kFormatVersion;
        if (header->flags & ObsHeader::kReceiver) {
            CopyField(h.receiverType, header->receiverType);
            // The navigation firmware is characters 1-10 of the version,
            // without the blanks that fill it up to the channel firmware.
            CopyField(h.navFirmware, header->receiverVersion);
            for (int i = static_cast<int>(std::strlen(h.navFirmware)) - 1; i >= 0 && h.navFirmware[i] == ' '; --i)
                h.navFirmware[i] = '\0';
            CopyField(h.serial, header->receiverNumber);
            // A set without a D-file name is written without its D-file.
            if (!names_[NEP_FILE_D].empty()) {
                dWriter_ = std::make_unique<DFileReader>();
                if (!dWriter_->Create(names_[NEP_FILE_D].c_str(), *header)) return fail();
            }
        } else {
            // Without receiver data the texts are placeholders and dWriter_ stays unset, so
            // WriteEpoch drops antenna and first-epoch changes without an error.
            CopyField(h.receiverType, "ACTION");
            CopyField(h.navFirmware, "0");
            CopyField(h.serial, "0");
        }
        CopyField(h.channelFirmware, "0");
        h.mode = static_cast<int16_t>(bfile::ChooseMode(*header));
        // WriteEpoch takes the number of blocks per satellite from mode_, so it must agree with
        // the mode and blockCount stored in the header.
        mode_ = bfile::GetModeInfo(h.mode);
        h.blockCount = static_cast<uint8_t>(mode_->blocks);
        h.week = header->firstEpochWeek;
        bHeader_ = h;
        bfile::EncodeHeader(h, bytes);
        std::memcpy(bHeaderBytes_, bytes, sizeof bytes);
    }
    // epoch_ outlives this call as the template for the following epochs: the site set here goes
    // into each record until a change with kMarker replaces it.
    epoch_ = bfile::EpochRecord();
    CopySite(header->markerName, epoch_.site);
    epoch_.quality = bfile::kQualityNoFix;
    if (!WriteAll(outHandle_, bytes, sizeof bytes)) return fail();
    bytesWritten_ = sizeof bytes;
    return true;
}

// Changes are applied before the epoch is written, so a new marker name already stands in this
// epoch's record. Either pointer may be null; a null epoch just passes on the changes.
bool TavFileSet::WriteEpoch(ObsEpoch* epoch, ObsHeader* changes)
{
    if (outHandle_ == plat::kInvalidHandle || mode_ == nullptr) return false;
    if (changes != nullptr) {
        if (changes->flags & ObsHeader::kMarker) CopySite(changes->markerName, epoch_.site);
        bool written = true;
        // The first-epoch flag wins: when kAntenna is set as well, one WriteChange call is made
        // and no separate antenna line follows.
        if (changes->flags & ObsHeader::kFirstEpoch) {
            if (dWriter_) written = dWriter_->WriteChange(*changes);
        } else if (changes->flags & ObsHeader::kAntenna) {
            if (dWriter_)
                written = dWriter_->WriteAntLine(changes->slantHeight, changes->antennaRadius, changes->verticalHeight,
                                                 changes->eccentricity, changes->eccentricityAzimuth);
        }
        if (!written) {
            status_ = kStatusWriteError;
            return false;
        }
    }
    // An epoch without satellites writes no record yet counts as success; the changes above have
    // still taken effect.
    if (epoch == nullptr || epoch->satCount <= 0) return true;

    const int count = epoch->UsedSatellites();
    epoch_.time = epoch->time.GetSecOfWeek();
    for (int i = 0; i < 3; ++i) {
        epoch_.position[i] = epoch->position[i];
        epoch_.velocity[i] = static_cast<float>(epoch->velocity[i]);
    }
    epoch_.clockOffset = epoch->clockOffset;
    epoch_.clockDrift = epoch->clockDrift;
    epoch_.quality = epoch->positionQuality;
    epoch_.satCount = static_cast<int8_t>(count);

    const int satSize = bfile::SatRecordSize(mode_->blocks);
    // The epoch head and its satellite records are built in one buffer and go out in a single
    // write. The size is fixed by count and the mode, since blocks without data take up room too.
    std::vector<uint8_t> bytes(bfile::kEpochRecordSize + static_cast<std::size_t>(count) * satSize, 0);
    bfile::EncodeEpoch(epoch_, bytes.data());
    for (int i = 0; i < count; ++i) {
        const SatObs& s = epoch->sats[i];
        uint8_t* p = bytes.data() + bfile::kEpochRecordSize + static_cast<std::size_t>(i) * satSize;
        bfile::SatHead head;
        head.satellite = ClampByte(s.satellite);
        head.elevation = ClampByte(s.elevation);
        // Halved because a full circle does not fit in one byte: an azimuth of 300 is stored as
        // 150.
        head.azimuthHalf = ClampByte(s.azimuth / 2);
        // The satellite status comes from the "1C" observation, else from "1 ", and is 0 when
        // neither is present.
        const ObsValue* status = s.FindObs("1C");
        if (status == nullptr) status = s.FindObs("1 ");
        head.status = status ? status->satelliteStatus : 0;
        bfile::EncodeSatHead(head, p);
        for (int j = 0; j < mode_->blocks; ++j) {
            // A group that was not observed is still encoded, from a default Block, because a
            // block's place in the record is what tells its group.
            bfile::Block b;
            if (const ObsValue* v = s.FindGroupObs(bfile::BlockGroup(*mode_, j))) {
                b.codeTime = v->codeTime;
                b.codeCorrection = static_cast<float>(v->codeCorrection);
                b.correctionCount = v->correctionCount;
                b.phaseStatus = v->phaseStatus;
                b.flags = v->flags;
                // A zero code time means no code was measured. A nonzero blockStatus then
                // overrides either choice, so an explicit status is kept as it came.
                b.status = v->codeTime == 0.0 ? bfile::kBlockStatusNoCode : bfile::kBlockStatusCode;
                if (v->blockStatus != 0) b.status = v->blockStatus;
                b.snr = v->snr;
                b.blockStatus = v->blockStatus;
                b.rangeRate = TruncateToInt32(v->rangeRate);
                b.phase = v->phase;
            }
            bfile::EncodeBlock(b, p + bfile::kSatHeadSize + j * bfile::kBlockSize);
        }
    }
    if (!WriteAll(outHandle_, bytes.data(), bytes.size())) {
        status_ = kStatusWriteError;
        return false;
    }
    bytesWritten_ += static_cast<int64_t>(bytes.size());
    return true;
}
