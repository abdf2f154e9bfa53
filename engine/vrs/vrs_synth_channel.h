#pragma once

// What the builders of a virtual-station epoch share: which models a
// synthesised observation carries, and how a modelled channel is written.

#include <cmath>
#include <cstdint>

#include "foundation/constants.h"
#include "foundation/xyz.h"
#include "nep/obs_records.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"

// The models the synthesised values carry; a model that the correction
// switches interpolate with the network corrections is left out here.
struct VrsModelSwitches {
    char ionoSource;
    bool sbasLongTerm;
    bool dry, wet;
    char tropoModel;
};

// From the option letters: the ionosphere model letter, SBAS long-term
// corrections in use, the dry and wet troposphere models in use, the
// troposphere model letter, and the ten correction switches.
inline VrsModelSwitches VrsModelSwitchesOf(char ionoLetter, bool sbasLongTerm, bool dryTropo, bool wetTropo,
                                           char tropoModel, const char switches[kVrsStateSwitchCount])
{
    const bool tropoInterpolated = switches[kSwitchInterpolateTropo] != 'N';
    VrsModelSwitches s{};
    s.ionoSource = switches[kSwitchInterpolateIono] == 'Y' ? 'N' : ionoLetter;
    s.sbasLongTerm = sbasLongTerm && switches[kSwitchInterpolateSbasLongTerm] == 'N';
    s.dry = dryTropo && !tropoInterpolated;
    s.wet = wetTropo && !tropoInterpolated;
    s.tropoModel = tropoModel;
    return s;
}

inline bool VrsGroupOnL2(int group) { return group == kGroupL2P || group == kGroupL2Civil; }

// A value the model record cannot give (a carrier without a wavelength) is
// left out: 0 means not measured.
inline double VrsMeasuredOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

inline void VrsCopyXyz(const Xyz& p, double out[3])
{
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

// Angles in whole degrees, rounded half up.
inline std::int32_t VrsWholeDegrees(double rad) { return static_cast<std::int32_t>(rad * gnss::kRadToDeg + 0.5); }

// The channel's look angles and the satellite's state at transmission.
inline void VrsWriteChannelGeometry(SatObs& so, double elevationRad, double azimuthRad, const Xyz& satPos,
                                    const Xyz& satVel, double satClock, double groupDelay)
{
    so.elevation = VrsWholeDegrees(elevationRad);
    so.azimuth = VrsWholeDegrees(azimuthRad);
    VrsCopyXyz(satPos, so.satPosition);
    VrsCopyXyz(satVel, so.satVelocity);
    so.satClock = satClock;
    so.groupDelay = groupDelay;
}
