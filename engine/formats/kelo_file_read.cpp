// The reading half of KeloFile.
#include "formats/kelo_file.h"
#include "nep/nep.h"
#include "nep/status.h"

bool KeloFile::Open()
{
    status_ = kStatusKeloNoEpoch;
    return false;
}

int KeloFile::ScanFile(bool)
{
    return 0;
}

int KeloFile::Rewind(bool)
{
    positionIndex_ = 0;
    currentTime_ = startTime_;
    epochAvailable_ = !messagePositions_.empty();
    return 0;
}

void KeloFile::NextEpoch(bool)
{
    ++positionIndex_;
    epochAvailable_ = positionIndex_ < static_cast<int32_t>(messagePositions_.size());
}

void KeloFile::ReadEpoch(ObsEpoch*, ObsHeader*)
{
}

int KeloFile::CheckFile(int type, const char* name)
{
    if (type != NEP_FILE_KELO) return 0;
    SetFileName(type, name);
    status_ = kStatusKeloNoEpoch;
    return status_;
}
