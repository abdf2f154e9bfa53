#pragma once

#include "nep/nep_object.h"

// Interface of the VRS network job; only what the entry points use so far.
class VrsProcessor : public NepObject {
public:
    enum Result {
        kSuccess = 0,
        kAborted = 1,
        kNoVirtualStation = 2,
        kNoValidPosition = 3,
        kOutputExists = 4,
        kHeaderWriteFailed = 5,
        kEphemerisFileFailed = 6,
        kCoreMissing = 7,
        kParameterBlockZero = 8,
    };
    VrsProcessor();
    virtual int Process();
};
