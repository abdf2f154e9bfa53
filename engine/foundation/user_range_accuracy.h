#pragma once

// User range accuracy of a broadcast URA index (GPS, and SBAS geostationary
// navigation on the same scale): the upper bound of the index's range in metres,
// doubling from index 6 on.  Index 15 ("no accuracy prediction") and any
// index outside 0..15 give the table's last bound, 6144 m, so a satellite of
// unknown accuracy is weighted as the worst known one.
double UserRangeAccuracy(int index);
