#pragma once

#include "nep/nep_object.h"

// Engine interface of the DGPS/RTK baseline processor.  Only what the library's
// entry points use exists so far; the engine itself replaces this class.
class GPSProcessor : public NepObject {
public:
    virtual int Process() = 0;
};

class DGPSProcessor : public GPSProcessor {
public:
    DGPSProcessor();
    // 0: the run cannot start (fewer inputs than the engine needs), 1: the passes ran.
    int Process() override;
};
