#pragma once

#include "nep/nep_object.h"

// Interface of the multi-receiver session engine; only what the entry points use so far.
class DGPSPreProcessor : public NepObject {
public:
    DGPSPreProcessor();
    virtual int Process();
};
