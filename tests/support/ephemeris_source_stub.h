#pragma once

// An ephemeris source whose only answer is the one a test writes: every
// operation but GetSatPosition does nothing.

#include "foundation/ephemeris_store.h"

namespace testsupport {

class EphemerisSourceStub : public EphemerisSource {
public:
    bool AddEphemeris(const EphemerisRecord*) override { return false; }
    void Clear() override {}
    int GetGloChannel(int) override { return 0; }
    int WriteEphemerisFile(const char*, const GpsTime&, const GpsTime&, bool, bool, bool) override { return 0; }
    int WriteRinexNav(const char*, const GpsTime&, const GpsTime&, bool, char, const ObsHeader*, const IonUtcRecord*,
                      bool, bool, bool) override
    {
        return 0;
    }
    const EphemerisRecord* BeginIteration(bool, bool, bool) override { return nullptr; }
    const EphemerisRecord* NextEphemeris() override { return nullptr; }
};

}  // namespace testsupport
