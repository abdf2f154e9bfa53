#pragma once

#include "nep/nep_object.h"

// Interface of the conversion job as hosts see it; only the run entry so far.
class FormatConverter : public NepObject {
public:
    // 1 when every file set was converted, 0 otherwise.
    virtual unsigned Run() = 0;
};
