#pragma once

// Where a raw file that ends inside a record was cut, in the form a host
// shows: the last complete epoch's GPS date.

#include "nep/gps_time.h"
#include "nep/input_cut.h"

// The cut after the epoch at last; an invalid last: inside the first epoch.
InputCut InputCutAfter(const GpsTime& last);
