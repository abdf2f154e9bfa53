#pragma once

// Vertical antenna height of a site record: the vertical part of its slant
// height (value 1) measured to the antenna's edge at radius value 2, or its
// vertical height (value 3) when no slant height is given.

#include "formats/dfile.h"

// A slant height shorter than the radius cannot be reduced: then the
// vertical height is taken when the record gives one, else the slant height
// as it is, and a diagnostics line names the record (when `say`: a record
// read again after a session was named when first read).  Never NaN: a value
// that is not a number counts as not given.
double RecordVerticalHeight(const DFileRecord& record, bool say = true);
