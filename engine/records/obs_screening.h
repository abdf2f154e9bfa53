#pragma once

// What a receiver can have measured.  Conversions write anything else as
// missing, and the readers that feed the engines drop it as missing, so no
// file value reaches a filter as a NaN or as a number beyond any orbit.

#include "nep/obs_records.h"

// A finite value of fewer than ten digits before the point, as an
// observation field ("%14.3f", metres or cycles) holds it.
bool FitsObservationField(double value);
// The value's code, as a range in metres with its correction, and its phase
// pass that rule; each that fails is set to "not measured" (code time and
// phase 0).  How many were dropped.
int DropUnmeasurable(ObsValue& value);
// The same for every used value of the epoch.
int DropUnmeasurable(ObsEpoch& epoch);
