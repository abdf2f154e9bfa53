#pragma once

// Where the batch runner gets its conversion jobs: the engine's factory, or a
// stand-in that a test scripts.

#include "nep/format_converter.h"

namespace fmconv {

class JobFactory {
public:
    virtual ~JobFactory() = default;
    // A new job, or null when none can be made.
    virtual FormatConverter* Create() = 0;
    // Releases a job that Create made.
    virtual void Destroy(FormatConverter* job) = 0;
};

// Jobs of the engine library (the factory's format-converter kind).
class EngineJobFactory : public JobFactory {
public:
    FormatConverter* Create() override;
    void Destroy(FormatConverter* job) override;
};

} // namespace fmconv
